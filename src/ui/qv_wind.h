// Windows: a view plus an element list, a window hook and the owner's data. The owner hears of
// everything through numbered hook messages and passes those it does not handle to the standard
// handler (QV_WIND_HANDLE_STD_EVENT). Keyboard focus, tab order, key routing, the idle pass,
// closing and killing live here too. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"

struct QVVIEW;
struct QVELEMENT;
struct QVPANE;

typedef u8 (*QVWINDSIZEHOOK)(struct QVWIND* window, u16* width, u16* height);

typedef struct QVFOCUSENTRY {
  u16 index;
  u16 spare[3];
} QVFOCUSENTRY;
static_assert(sizeof(QVFOCUSENTRY) == 8);

typedef struct QVWIND {
  struct QVWIND* next;
  struct QVWIND* prev;
  struct QVVIEW* view;
  struct QVELEMENT* elements;
  QVWINDHOOK hook;               // never NULL
  QVWINDSIZEHOOK sizeHook;
  i32 ditlId;
  u32 flags;
  QVFOCUSENTRY* focusChain;
  u16 focusCount;
  u16 focusPosition;
  u16 rememberedFocus;
  struct QVPANE* paneSets;
  struct QVPANE* paneSet;        // page windows: the pane set they belong to
  QVWINDHOOK savedHook;
  void* userData;
  u32 userValue;
  u32 classId;
  u8 windowMenuName[36];         // P-string, up to 35 characters
  std::uintptr_t inlineData[1];  // the inline user data block follows when asked for
} QVWIND;

enum : u32 {
  kQVWIND_OWNER_BITS = 0xFFFF,
  kQVWIND_MODAL = 0x10000,
  kQVWIND_READY = 0x20000,
  kQVWIND_USER1 = 0x40000,
  kQVWIND_USER2 = 0x80000,
  kQVWIND_CLOSE_OUTSIDE = 0x100000,
  kQVWIND_POSITION_PENDING = 0x200000,
  kQVWIND_PAGE = 0x400000,
  kQVWIND_NOT_DRAWABLE = 0x800000,
  kQVWIND_SENT_CLOSE = 0x1000000,
  kQVWIND_SENT_DISPOSE = 0x2000000,
};

// Hook messages.
enum : i16 {
  kQVWIND_MSG_CLICK = 1,
  kQVWIND_MSG_TITLE_DRAG = 2,
  kQVWIND_MSG_CLOSE = 3,
  kQVWIND_MSG_ZOOM = 4,
  kQVWIND_MSG_ACTIVATE = 5,
  kQVWIND_MSG_DEACTIVATE = 6,
  kQVWIND_MSG_WILL_SHOW = 7,
  kQVWIND_MSG_DID_SHOW = 8,
  kQVWIND_MSG_MAY_HIDE = 9,
  kQVWIND_MSG_DRAW = 10,
  kQVWIND_MSG_ERASE = 11,
  kQVWIND_MSG_RESIZED = 12,
  kQVWIND_MSG_HIT = 14,
  kQVWIND_MSG_HIT_DISABLED = 15,
  kQVWIND_MSG_FOCUS_GOT = 16,
  kQVWIND_MSG_FOCUS_LOST = 17,
  kQVWIND_MSG_INIT = 18,
  kQVWIND_MSG_DISPOSE = 19,
  kQVWIND_MSG_WILL_CLOSE = 20,
  kQVWIND_MSG_MAY_CLOSE = 21,
  kQVWIND_MSG_IDLE = 22,
  kQVWIND_MSG_CURSOR = 23,
  kQVWIND_MSG_WHEEL = 26,
  kQVWIND_MSG_KEY = 27,
  kQVWIND_MSG_KEY_FILTER = 28,
  kQVWIND_MSG_BEFORE_CLICK = 29,
  kQVWIND_MSG_EDIT_KEY = 33,      // an edit-ending key in a text field: a = the key
  kQVWIND_MSG_VALUE = 35,
  kQVWIND_MSG_MENU_CHOSEN = 40,    // an element's menu: a = the item chosen
  kQVWIND_MSG_MENU_SHOW = 41,      // an element's menu is about to pop up (x = the menu)
  kQVWIND_MSG_HELD = 42,           // a button held for half a second
  kQVWIND_MSG_PRESSED_IN = 43,     // tracking: the shown value became nonzero
  kQVWIND_MSG_PRESSED_OUT = 44,    // tracking: the shown value became zero
  kQVWIND_MSG_TOP = 51,
  kQVWIND_MSG_NOT_TOP = 52,
  kQVWIND_MSG_SELECT_ALL = 56,
  kQVWIND_MSG_CONTEXT_ITEM = 62,   // a context menu's choice: a = item, x = the menu id
  kQVWIND_MSG_CONTEXT_SETUP = 63,  // a context menu is about to show: a = menu id, x = the menu; 1 shows none
};

extern QVWIND* gWINDLIST;
extern QVWIND* gFOCUSWINDOW;
extern u16 gFOCUSINDEX;
extern QVWIND* gTOPWND;
extern QVWIND* gTOPPAL;
extern QVWIND* gTOPDLG;
extern u8 gCLOSEALL;
extern u8 gKILLELEMS;
extern u8 gBLINK;                // the blink phase, toggled by the idle pass every second
extern i16 gMOUSE_WHEEL_DELTA;
extern u8 gMOUSE_WHEEL_HORIZ;

// The window's hook with its user data.
u32 _QV_WIND_CALL(QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x);

// ---- creation and removal ----
QVWIND* QV_WIND_NEW_EXT(u16 dlogId, u32 viewStyle, QVWINDHOOK hook, void* userData, u32 inlineSize,
                        void** inlineOut, u32 classId);
u16 QV_WIND_APPEND_DITL_EXTENDED(QVWIND* window, const QVDITEM* items, u16 itemCount, i16 ditlId, u16 firstIndex);
// Fits a dialog's standard default and cancel buttons to their titles (done at creation).
void _QV_WIND_CLEANUP_BUTTONS(QVWIND* window);
void QV_WIND_REMOVE_DITL_EXTENDED(QVWIND* window, u16 from, u16 to, u8 erase);
void QV_WIND_KILL(QVWIND* window);
void QV_WIND_KILL_ALL_BY_ID(u32 classId);
bool QV_WIND_KILL_CHECK(QVWIND* window);
bool QV_WIND_EXISTS(const QVWIND* window);
QVWIND* QV_WIND_GET_LIST_HEADER();
u32 QV_WIND_GET_FLAGS(const QVWIND* window);

// ---- showing and drawing ----
void QV_WIND_SHOW(QVWIND* window);
void QV_WIND_SHOW_PREFERED(QVWIND* window);
void QV_WIND_HIDE(QVWIND* window);
void QV_WIND_UPDATE(QVWIND* window);
void QV_WIND_REFRESH(QVWIND* window);
void QV_WIND_SELECT(QVWIND* window);
bool QV_WIND_IS_DRAWABLE(const QVWIND* window);

// ---- messages ----
u32 QV_WIND_SEND_EVENT(i16 message, i16 a, i16 b, std::uintptr_t x, u8 all, u32 classId);
u32 QV_WIND_HANDLE_STD_EVENT(QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                             std::uintptr_t x);
// The controls above the window layer (sliders, pop-ups, tab strips, dividers) take the hits of their
// kinds through here: the standard handler passes a hit element of a registered kind to its
// procedure (b as the hook had it). NULL unregisters; an unregistered kind's hit does nothing.
typedef u32 (*QVWINDKINDHIT)(struct QVELEMENT* element, u16 b);
void QV_WIND_SET_KIND_HIT(u16 kind, QVWINDKINDHIT proc);
// A row view's in-place cell edit lives above the window layer: the controls hand over the
// procedure that ends it. window NULL ends any edit, else only one shown in that window's view; a
// click on the edit field itself (clicked) ends nothing. Without a procedure no edit runs.
typedef u16 (*QVWINDCELLEDITEND)(struct QVWIND* window, struct QVELEMENT* clicked);
void QV_WIND_SET_CELL_EDIT_END(QVWINDCELLEDITEND proc);
u16 _QV_WIND_CELL_EDIT_END(QVWIND* window, struct QVELEMENT* clicked);
void QV_WIND_HIT_ELEMENT(QVWIND* window, i16 index);
void QV_WIND_HIT_CLOSEBOX(QVWIND* window);
u8 QV_WIND_HANDLE_EDIT_MENU(u16 command);
u32 _QV_WIND_CLICKHOOK(struct QVVIEW* view, u16 message, void* data, std::uintptr_t refcon);

// ---- focus and keys ----
void QV_WIND_SETFOCUS(QVWIND* window, i16 index);
QVWIND* QV_WIND_GETFOCUS(u16* index);
void QV_WIND_ADD_FOCUS(QVWIND* window, u16 index);
void QV_WIND_REMOVE_FOCUS(QVWIND* window, u16 index);
u16 QV_WIND_NEXT_FOCUS(QVWIND* window);
u16 QV_WIND_PREV_FOCUS(QVWIND* window);
u8 QV_WIND_HANDLE_AUTOKEY(QVWIND* window, u16 key);
void QV_WIND_HANDLE_KEY_EVENT(QVWIND* window, u16 key);
u8 QV_WIND_DISPATCH_KEY_FILTER_MSG(u16* key);
void _QV_WIND_KEY_ALL(u16 key);

// ---- lookups ----
QVWIND* QV_WIND_GET_TOP_WINDOW();
QVWIND* QV_WIND_GET_TOP_PALETTE();
QVWIND* QV_WIND_GET_TOP_DIALOG();
QVWIND* QV_WIND_GET_TOP_MOST_VISIBLE_BY_ID(u32 classId, i16 dlogId, u32 viewStyle);
QVWIND* QV_WIND_GET_FROM_SCREEN_LOCATION(const QVPOINT* global, struct QVVIEW** view, struct QVELEMENT** element);

// ---- properties ----
u8 QV_WIND_SET_PROPERTY(QVWIND* window, u16 property, std::intptr_t value, void* pointer);
u8 QV_WIND_GET_PROPERTY(QVWIND* window, u16 property, void* out);

// ---- framework entries ----
void _QV_WIND_INIT();
void _QV_WIND_IDLE_ALL();
void _QV_WIND_KILL_ALL();
