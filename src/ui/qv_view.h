// Views: the framework's wrapper around one window of the window system. A view owns its window,
// a drawing context for the content, a background, a placement and zoom memory and a click hook
// through which its owner (nearly always a window record) hears of clicks, activation, showing,
// drawing and resizing. Every view belongs to one of six layers (qv_view_os.h), chosen by its
// style; the layers, not the window system, decide stacking and which views look active.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/qv_types.h"
#include "platform/os_windows.h"
#include "ui/gdi.h"

struct QVVIEW;

// hook(view, message, data, refcon); the refcon is pointer-wide because it carries the owner.
typedef u32 (*QVVIEWHOOK)(struct QVVIEW* view, u16 message, void* data, std::uintptr_t refcon);

// Style bits.
enum : u32 {
  kQVVIEW_CLOSE = 0x1,
  kQVVIEW_ZOOM = 0x2,
  kQVVIEW_GROW = 0x4,
  kQVVIEW_PALETTE = 0x8,
  kQVVIEW_DIALOG = 0x10,
  kQVVIEW_DOCUMENT = 0x20,       // also when no layer bit is given
  kQVVIEW_FLOATING = 0x40,       // floating frame; its top width counts 5 more
  kQVVIEW_PLAIN = 0x100,         // frameless, no title
  kQVVIEW_TOOLBAR_TOP = 0x200,
  kQVVIEW_TOOLBAR_BOTTOM = 0x400,
  kQVVIEW_FRONT = 0x800,
  kQVVIEW_BACKGROUND = 0x1000,
  kQVVIEW_NO_PLACE = 0x2000,     // the position is neither remembered nor restored
  kQVVIEW_PLACE_BY_TITLE = 0x4000,
  kQVVIEW_HOOK_ERASES = 0x8000,  // the hook erases (message 11)
  kQVVIEW_DRAWER = 0x10000,      // attached to another view; in no layer
};

// Hook messages.
enum : u16 {
  kQVVIEW_MSG_CLICK = 1,
  kQVVIEW_MSG_TITLE_CLICK = 2,
  kQVVIEW_MSG_CLOSE = 3,
  kQVVIEW_MSG_ZOOM = 4,
  kQVVIEW_MSG_HILITE = 5,
  kQVVIEW_MSG_UNHILITE = 6,
  kQVVIEW_MSG_WILL_SHOW = 7,
  kQVVIEW_MSG_DID_SHOW = 8,
  kQVVIEW_MSG_WILL_HIDE = 9,     // nonzero refuses
  kQVVIEW_MSG_DRAW = 10,
  kQVVIEW_MSG_ERASE = 11,
  kQVVIEW_MSG_RESIZE = 12,       // data: QVVIEWSIZE*, or NULL after docking resized the view
  kQVVIEW_MSG_CURSOR = 23,
  kQVVIEW_MSG_WHEEL = 26,
};

typedef struct QVVIEWSIZE {
  i16 height, width;
} QVVIEWSIZE;

// Zoom state and remembered places, one per zoom state (0 initial, 1 full, 2 minimal, 3 user).
// Also the record window property 10 reads and writes.
typedef struct QVVIEWPLACE {
  u16 zoomState;
  u16 hidden;
  QVPOINT position[4];  // the content's global top-left
  QVVIEWSIZE size[4];
} QVVIEWPLACE;
static_assert(sizeof(QVVIEWPLACE) == 36);

enum : u16 {
  kQVVIEW_BG_DEFAULT = 0,
  kQVVIEW_BG_COLOUR = 1,
  kQVVIEW_BG_BUFFER = 2,
  kQVVIEW_BG_PICTURE = 3,
};

typedef struct QVVIEW {
  struct QVVIEW* next;
  struct QVVIEW* previous;
  u16 dlogId;
  Str255 title;              // at most 99 characters
  GDI gdi;                   // port: the window's; bounds (0, 0, height, width)
  QVVIEWHOOK hook;           // never NULL
  std::uintptr_t refcon;     // the owning QVWIND* for window views
  u32 ownerTag;              // 'WIND' when the refcon is a window record
  u8 hilited;
  u8 visible;
  u8 hiddenBySuspend;
  u32 style;
  i16 frameLeft, frameTop, frameRight, frameBottom;
  QVVIEWPLACE place;
  QVPOINT lastClick;         // local
  u16 backgroundKind;        // kQVVIEW_BG_...
  GDI* backgroundBuffer;
  RGBColor backgroundColour;
  void* backgroundPicture;
  u16 backgroundPictId;
  OS_WINDOW* window;         // its refcon is the view
} QVVIEW;

// Per-screen loop state.
typedef struct QVVIEWLOOP {
  u16 screen;                // the next screen to look at
  QVRECT savedClip;          // the clip before the loop (all zero: none)
  u8 hadClip;
  QVRECT rect;               // local rectangle being drawn
  GDI* gdi;
} QVVIEWLOOP;

typedef void (*QVVIEWSCREENPROC)(QVVIEW* view, u8 colour, u16 depth, void* data);

extern QVVIEW* gVIEWLIST;
extern QVPEN* gVIEWPENS[27];
extern GDIPIXPAT* gVIEWGRANITEPP;
extern GDIPIXPAT* gVIEWWOODPP;

// ---- creation ----
QVVIEW* QV_VIEW_NEW(i16 dlogId, u32 style, QVVIEWHOOK hook, std::uintptr_t refcon);
void QV_VIEW_KILL(QVVIEW* view);
bool QV_VIEW_EXISTS(QVVIEW** view);
bool QV_VIEW_IS_LIVE(const void* view);   // the same test without clearing anything
u32 _QV_VIEW_SEND(QVVIEW* view, u16 message, void* data);

// ---- showing and state ----
void QV_VIEW_SHOW(QVVIEW* view);
void QV_VIEW_HIDE(QVVIEW* view);
bool QV_VIEW_IS_VISIBLE(QVVIEW* view);
bool QV_VIEW_IS_HILITED(QVVIEW* view);
bool QV_VIEW_IS_ACTIVE(QVVIEW* view);
bool QV_VIEW_IS_COLOR(QVVIEW* view);
bool QV_VIEW_IS_MINIMIZED(QVVIEW* view);
void QV_VIEW_MINIMIZE(QVVIEW* view, u8 collapse);
GDI* QV_VIEW_GET_GDI(QVVIEW* view);
bool QV_VIEW_GET_PROPERTY(QVVIEW* view, u16 property, void* out);
bool QV_VIEW_SET_PROPERTY(QVVIEW* view, u16 property, std::intptr_t a, void* b);

// ---- geometry ----
void QV_VIEW_GET_SIZE(QVVIEW* view, u16* width, u16* height);
void QV_VIEW_GET_POS(QVVIEW* view, u16* h, u16* v);
void QV_VIEW_SET_POS_EXTENDED(QVVIEW* view, i16 h, i16 v, u8 keep);
void QV_VIEW_SET_SIZE(QVVIEW* view, u16 width, u16 height, u8 redraw);
void QV_VIEW_CENTRE(QVVIEW* view);
void QV_VIEW_RECT_TO_GLOBAL(QVVIEW* view, QVRECT* rect);
void QV_VIEW_RECT_TO_LOCAL(QVVIEW* view, QVRECT* rect);
void QV_VIEW_LOCAL_TO_GLOBAL_POINT(QVVIEW* view, const QVPOINT* in, QVPOINT* out);
void QV_VIEW_GLOBAL_TO_LOCAL_POINT(QVVIEW* view, const QVPOINT* in, QVPOINT* out);
bool QV_VIEW_GET_LOCAL_MOUSE(QVVIEW* view, QVPOINT* out, const QVPOINT* global);
void QV_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(QVVIEW* view, QVPOINT* out);
void QV_VIEW_GET_GLOBAL_MOUSE(QVVIEW* view, QVPOINT* out);

// ---- placement and zoom ----
void QV_VIEW_GET_PREF(QVVIEW* view, QVVIEWPLACE* place);
void QV_VIEW_SET_PREF(QVVIEW* view, const QVVIEWPLACE* place);
void QV_VIEW_ZOOM(QVVIEW* view, u16 state);
bool QV_VIEW_DRAG(QVVIEW* view, const QVPOINT* start);
void _QV_VIEW_TRACK_GROW(QVVIEW* view, QVPOINT start);

// ---- drawing ----
void QV_VIEW_DRAW(QVVIEW* view);
void QV_VIEW_REFRESH(QVVIEW* view);
void QV_VIEW_UPDATE(QVVIEW* view);
void QV_VIEW_DRAW_GROW(QVVIEW* view);
void QV_VIEW_APPEARANCE_ERASE_RECT_EXT(QVVIEW* view, const QVRECT* rect, GDI* gdi);
void QV_VIEW_APPEARANCE_SET_PEN_EXT(QVVIEW* view, i16 kind, u8 colour, i16 state, GDI* gdi);
void QV_VIEW_APPEARANCE_DIM_RECT_EXT(QVVIEW* view, const QVRECT* rect, GDI* gdi);
void QV_VIEW_APPEARANCE_SHADOWRECT_EXT(QVVIEW* view, const QVRECT* rect, u16 n, u8 raised, u8 outside, u8 colour,
                                       u16 state, GDI* gdi);
void QV_VIEW_SHADOWRECT(QVVIEW* view, const QVRECT* rect, u16 n, u8 raised, u8 outside);
void QV_VIEW_MULTI_MONITOR_DRAW(QVVIEW* view, QVRECT rect, QVVIEWSCREENPROC proc, void* data);
bool QV_VIEW_START_DEVICE_LOOP(QVVIEWLOOP* loop);
// 2 screen skipped, 1 a screen of 4 bits or more, 0 a shallower one, -1 finished.
i16 QV_VIEW_DEVICE_LOOP(QVRECT rect, QVVIEWLOOP* loop);
void QV_VIEW_CHANGE_COLORS();

// ---- framework start and exit ----
void _QV_VIEW_INIT();
void _QV_VIEW_KILL();
