// Pane sets: one of several pages shown inside a rectangle of a window (the container). Each page
// has its own item list and hook and, while built, a page window of its own that shares the
// container's view. A set may lie over a tab strip element whose tabs pick the pages. The set wraps
// the container window's hook, the container element's handler and the view's click hook, so that
// clicks, cursor, wheel and window messages reach the right page, and pane sets nested inside pages
// get them in turn. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"
#include "ui/qv_element.h"

struct QVVIEW;
struct QVWIND;
struct NTABSTRIP;

enum : u32 {
  kQVPANE_WHOLE_WINDOW = 1,  // the page area is the view's whole drawing area
  kQVPANE_ELEMENT_RECT = 2,  // the page area is the element's rectangle
  kQVPANE_NO_TABS = 4,
  kQVPANE_NO_FRAME = 8,
  kQVPANE_FOLDER_TABS = 16,  // a tab strip of folder tabs
  kQVPANE_KEEP_PAGES = 32,   // pages are built when added and only hidden when switching
  kQVPANE_FOLLOW_SIZE = 64,  // with 1: the area follows the container window's size
};
typedef u32 QVPANEFLAGS;

typedef struct QVPANEPAGE {
  u16 ditlId;
  u32 pageId;            // the caller's, compared for selection
  struct QVWIND* window; // NULL while the page is not built
  QVWINDHOOK hook;
  void* userData;        // handed to the hook as its user data
  u16 count;             // one past the last element index appended from the item list
  u16 index;             // the page's own index in the array
} QVPANEPAGE;

typedef struct QVPANE {
  struct QVPANE* next;
  struct QVPANE* previous;
  QVELEMENT* element;          // the element the set lies over; its handler is wrapped
  struct QVWIND* window;       // the container window
  struct NTABSTRIP* tabs;      // NULL with kQVPANE_NO_TABS
  QVELEMHANDLER savedHandler;  // the element's handler and state before the set took it over
  void* savedState;
  QVPANEFLAGS flags;
  u16 elementIndex;
  QVPANEPAGE* pages;           // a framework dynamic array
  u16 pageCount;
  u16 shown;                   // index of the shown page, 0xFFFF for none
  QVRECT area;
} QVPANE;

constexpr u16 kQVPANE_NONE = 0xFFFF;

// ---- the set ----
QVPANE* QV_PANE_NEW(struct QVWIND* window, u16 elementIndex, const QVRECT* rect, QVPANEFLAGS flags);
bool QV_PANE_ADD(QVPANE* pane, ConstStringPtr title, u32 pageId, u16 ditlId, u16 unused, QVWINDHOOK hook,
                 void* userData);
bool QV_PANE_SELECT(QVPANE* pane, u32 pageId, u8 updateTabs);
void QV_PANE_KILL(QVPANE* pane);

// ---- geometry (0xFFFF keeps a value) ----
bool QV_PANE_SET_POS(QVPANE* pane, u16 left, u16 top, u16 width, u16 height);
bool QV_PANE_GET_POS(QVPANE* pane, QVRECT* out);

// ---- lookups ----
u32 QV_PANE_GET_SELECTED(QVPANE* pane);
struct QVWIND* QV_PANE_GET_SELECTED_WIND(QVPANE* pane);
QVPANE* QV_PANE_GET_PANE(struct QVWIND* window);
// The set of a window whose view is the given one, or NULL: a view killed while a window on it still
// holds pane sets takes those sets down first.
QVPANE* _QV_PANE_FIND_VIEW(const struct QVVIEW* view);

// ---- pages and the container ----
u32 QV_PANE_SEND_CONTAINER_MSG(QVPANE* pane, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x);
bool QV_PANE_SET_TAB_STATE(QVPANE* pane, u32 pageId, u8 enable);
// The next window of a window's tab order: for a page window the first later page (of the sets
// after its own) with a focus chain, else the container; a window holding pane sets beeps and
// answers itself; any other window answers itself.
struct QVWIND* QV_PANE_WALK_FWD(struct QVWIND* window);
// The window layer asks before it kills a page window: the set disposes it as a page (true), or
// the window is no page of a live set (false).
bool _QV_PANE_KILL_PAGE_WINDOW(struct QVWIND* window);

// ---- the wrapped hooks ----
u32 _QV_PANE_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 _QV_PANE_WIND_CONTAINER_EVENTS(struct QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element,
                                   std::uintptr_t x, void* userData);
u32 _QV_PANE_WIND_CHILD_EVENTS(struct QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element,
                               std::uintptr_t x, void* userData);
u32 _QV_PANE_VIEW_EVENTS(struct QVVIEW* view, u16 message, void* data, std::uintptr_t refcon);

// ---- the tab strips ----
// The tab strips are a control above the window layer; they hand the pane sets their procedures
// (N_CONTROLS_INSTALL does). Without them a set has no tab strip.
typedef struct QVPANETABS {
  struct NTABSTRIP* (*init)(struct QVWIND* window, u16 index, u16 style);
  u8 (*addTab)(struct NTABSTRIP* strip, ConstStringPtr title, u32 id);
  void (*setState)(struct NTABSTRIP* strip, u32 id, u16 state);
  i16 (*handle)(struct NTABSTRIP* strip);
} QVPANETABS;
void QV_PANE_SET_TABS(const QVPANETABS* procs);
