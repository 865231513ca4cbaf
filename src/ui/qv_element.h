// Elements: the items of a window (buttons, check boxes, radio buttons, pictures, icon buttons,
// labels, group boxes, user areas the window draws itself, and the controls). Each element carries
// a kind handler that receives numbered messages and so draws, tracks, hit-tests and stores values
// for its kind; the window layer (qv_wind.h) owns the lists and routes clicks and keys to them.
// Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "ui/gdi.h"

struct QVWIND;
struct QVELEMENT;
struct QVMENU;

// handler(element, message, a, b, handler state); b is pointer-wide because it often carries one.
typedef u32 (*QVELEMHANDLER)(struct QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
typedef void (*QVELEMFOCUSDRAWER)(struct QVELEMENT* element, u8 focused);

enum : u32 {
  kQVELEM_ENABLED = 0x1,
  kQVELEM_VISIBLE = 0x2,
  kQVELEM_FOCUSED = 0x4,
  kQVELEM_FOCUSABLE = 0x8,
  kQVELEM_DEFAULT = 0x10,
  kQVELEM_CANCEL = 0x20,
  kQVELEM_FOCUS_LISTENER = 0x40,
  kQVELEM_NOT_CLICKABLE = 0x80,
  kQVELEM_FRAME_STYLE = 0x300,
  kQVELEM_FROZEN = 0x400,
  kQVELEM_FIXED_SIZE = 0x8000,
  kQVELEM_MARKED = 0x40000,
  kQVELEM_BLINK = 0x80000,
  kQVELEM_NEEDS_REDRAW = 0x100000,
  kQVELEM_MANAGED = 0x200000,
  kQVELEM_DRAG_TARGET = 0x400000,  // a drag now over the program would drop here
};

enum : u16 {
  kQVELEM_BUTTON = 1,
  kQVELEM_CHECKBOX = 2,
  kQVELEM_RADIO = 3,
  kQVELEM_CONTROL_ITEM = 4,
  kQVELEM_USER = 5,
  kQVELEM_PICTURE = 6,
  kQVELEM_ICON = 7,
  kQVELEM_LABEL = 8,
  kQVELEM_PROGRESS = 9,
  kQVELEM_SEPARATOR = 10,
  kQVELEM_GROUP = 11,
  kQVELEM_LCD = 12,
  kQVELEM_SLIDER = 13,
  kQVELEM_TEXTFIELD = 14,
  kQVELEM_ROWVIEW = 15,
  kQVELEM_POPUP = 16,
  kQVELEM_GRID = 17,
  kQVELEM_COLOURPICKER = 18,
  kQVELEM_TABS = 19,
  kQVELEM_METER = 21,
  kQVELEM_DIVIDER = 22,
  kQVELEM_BRANDED = 24,
  kQVELEM_GRADIENT_BUTTON = 25,
  kQVELEM_ICON_ONE = 100,      // creation alias: an icon button showing one colour icon
};

// Element messages.
enum : i16 {
  kQVELEM_MSG_DRAW = 1,
  kQVELEM_MSG_ERASE = 2,
  kQVELEM_MSG_FOCUS_RING = 3,
  kQVELEM_MSG_KEY = 4,
  kQVELEM_MSG_FOCUS_ON = 5,
  kQVELEM_MSG_FOCUS_OFF = 6,
  kQVELEM_MSG_TRACK = 7,
  kQVELEM_MSG_HIT = 8,
  kQVELEM_MSG_WHEEL = 9,
  kQVELEM_MSG_CREATE = 10,
  kQVELEM_MSG_DISPOSE = 11,
  kQVELEM_MSG_IDLE = 12,
  kQVELEM_MSG_CURSOR = 13,
  kQVELEM_MSG_ENABLE = 14,
  kQVELEM_MSG_VISIBILITY = 15,
  kQVELEM_MSG_SET_VALUE = 16,
  kQVELEM_MSG_GET_VALUE = 17,
  kQVELEM_MSG_TITLE = 18,
  kQVELEM_MSG_GEOMETRY = 20,
  kQVELEM_MSG_CONTEXT_MENU = 21,
  kQVELEM_MSG_CONTEXT_ITEM = 22,
  kQVELEM_MSG_LINKED_CHANGED = 23,
  kQVELEM_MSG_FILTER = 24,
  kQVELEM_MSG_PROP_SET = 25,
  kQVELEM_MSG_PROP_GET = 26,
};

// Typed value forms (a of messages 16 and 17).
enum : u16 {
  kQVVAL_I8 = 1, kQVVAL_U8 = 2, kQVVAL_I16 = 3, kQVVAL_U16 = 4, kQVVAL_I32 = 5, kQVVAL_U32 = 6,
  kQVVAL_F32 = 7, kQVVAL_TC = 8, kQVVAL_TC2 = 9, kQVVAL_HEX = 10, kQVVAL_DATE = 11, kQVVAL_DURATION = 12,
  kQVVAL_HEX2 = 13, kQVVAL_PSTR = 14, kQVVAL_COLOUR = 15, kQVVAL_CSTR = 16, kQVVAL_MAX = 17,
  kQVVAL_MIN = 18, kQVVAL_STEP = 19, kQVVAL_PAGE = 20, kQVVAL_EXTRA = 21,
};

// Property numbers the element layer handles itself; the rest go to the kind.
enum : u16 {
  kQVELEMPROP_PICTURE = 11,
  kQVELEMPROP_MENU = 12,
  kQVELEMPROP_CONTAINER = 13,
  kQVELEMPROP_VISIBLE = 14,
  kQVELEMPROP_FRAME_STYLE = 15,
  kQVELEMPROP_CLICKABLE = 16,
  kQVELEMPROP_VARIANT = 17,
  kQVELEMPROP_KIND_WORD = 18,
  kQVELEMPROP_RADIO_GROUP = 19,
  kQVELEMPROP_TITLE = 20,
  kQVELEMPROP_TOOLTIP = 28,
  kQVELEMPROP_MARKED = 29,
  kQVELEMPROP_FONT_SIZE = 30,
  kQVELEMPROP_FACE = 31,
  kQVELEMPROP_FONT_NAME = 32,
  kQVELEMPROP_MAXIMUM = 37,
  kQVELEMPROP_MANAGED = 39,
};

typedef struct QVELEMENT {
  struct QVELEMENT* next;
  struct QVELEMENT* prev;
  QVELEMFOCUSDRAWER focusDrawer;
  QVELEMHANDLER handler;       // never NULL
  struct QVWIND* window;
  struct QVELEMENT* container; // filters this element's messages
  u16 kind;
  u16 index;                   // 1-based, unique within the window
  u16 kindWord;                // user areas: cursor id; icon buttons: 1 for one colour icon
  u16 linkedIndex;             // the resource id during creation, then a linked element
  u16 radioGroup;
  u16 variant;
  u32 flags;
  u32 maximum;
  u32 value;
  u32 step;
  struct QVMENU* menu;
  QVRECT rect;
  QVRECT focusRect;            // the rect grown by 2
  QVRECT drawRect;
  Str255 title;
  RGBColor fillColour;
  RGBColor textColour;         // all zero: the appearance's
  Str63 fontName;
  u16 face;
  u16 fontSize;
  Str63 tooltip;
  void* controlState;
  void* handlerState;
  void* ownedState;
  std::uintptr_t refcon;
} QVELEMENT;

// What a container's filter (message 24) sees and may rewrite.
typedef struct QVELEMFORWARD {
  QVELEMENT* target;
  i16 message;
  u16 a;
  std::uintptr_t b;
  u32 spare;
  u32 result;
} QVELEMFORWARD;

// ---- finding and creating ----
QVELEMENT* QV_ELEMENT_FIND_BY_INDEX(QVELEMENT* list, u16 index);
u16 _QV_ELEMENT_FIND_FREE(struct QVWIND* window);
QVELEMENT* QV_ELEMENT_FIND_DEFAULT(QVELEMENT* list);
QVELEMENT* QV_ELEMENT_FIND_CANCEL(QVELEMENT* list);
QVELEMENT* QV_ELEMENT_FIND_BY_CLICK(QVELEMENT* list, QVPOINT point);
QVELEMENT* QV_ELEMENT_FIND_BY_POINT(QVELEMENT* list, QVPOINT point);
QVELEMENT* QV_ELEMENT_ADD(struct QVWIND* window, u16 kind, u16 index, const QVRECT* rect, u16 resourceId,
                          ConstStringPtr title, std::uintptr_t refcon);
void QV_ELEMENT_KILL(struct QVWIND* window, QVELEMENT* element);
void QV_ELEMENT_UNUSE(QVELEMENT* element);
u32 _QV_ELEMENT_DUMMY_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);

// Index 0 addressing: an element passed where a window is asked for.
inline struct QVWIND* QV_ELEMENT_SELF(QVELEMENT* element) { return reinterpret_cast<struct QVWIND*>(element); }

// ---- values and state (index 0: the window argument is the element itself) ----
u16 QV_ELEMENT_GETVAL(struct QVWIND* window, u16 index);
void QV_ELEMENT_SETVAL(struct QVWIND* window, u16 index, u32 value);
u16 QV_ELEMENT_FLIP(struct QVWIND* window, u16 index);
u32 QV_ELEMENT_SETVAL_BY_TYPE(struct QVWIND* window, u16 index, u16 type, void* value);
u32 QV_ELEMENT_GETVAL_BY_TYPE(struct QVWIND* window, u16 index, u16 type, void* out);
void QV_ELEMENT_SETBAR(struct QVWIND* window, u16 index, f32 value, f32 maximum);
u8 QV_ELEMENT_GETSTATE(struct QVWIND* window, u16 index);
void QV_ELEMENT_SETSTATE(struct QVWIND* window, u16 index, u8 enable);
u8 QV_ELEMENT_GETVIS(struct QVWIND* window, u16 index);
void QV_ELEMENT_SETVIS(struct QVWIND* window, u16 index, u8 visible);
u8 QV_ELEMENT_GETPOS(struct QVWIND* window, u16 index, QVRECT* out);
void QV_ELEMENT_SETPOS_EXTENDED(struct QVWIND* window, u16 index, const QVRECT* rect, u8 redraw);
u8 QV_ELEMENT_SET_PROPERTY(struct QVWIND* window, u16 index, u16 property, void* value);
u8 QV_ELEMENT_SET_PROPERTY_BY_VAL(struct QVWIND* window, u16 index, u16 property, u16 value);
u8 QV_ELEMENT_GET_PROPERTY(struct QVWIND* window, u16 index, u16 property, void* out);
// An icon slot of an icon button (kind 7; slots 0 to 8, see QVGUIIMAGES): the set answers the icon
// that was there, which goes back to the caller, keeps the caller's icon without owning it and
// redraws the element; both answer NULL for other kinds and slots.
struct QVCICON* QV_ELEMENT_SETICON(struct QVWIND* window, u16 index, i16 slot, struct QVCICON* icon);
struct QVCICON* QV_ELEMENT_GETICON(struct QVWIND* window, u16 index, i16 slot);
u8 QV_ELEMENT_SETSHADOWICON(struct QVWIND* window, u16 index, u8 style);
u8 QV_ELEMENT_SETVARIANT(struct QVWIND* window, u16 index, u16 variant);
u8 QV_ELEMENT_SETGROUP(struct QVWIND* window, u16 index, u16 group);

// ---- messages and drawing ----
u32 QV_ELEMENT_DISPATCH_MESSAGE(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, u32 spare);
void QV_ELEMENT_DISPATCH_VALCHANGED(QVELEMENT* element, u16 a);
void QV_ELEMENT_DRAW(QVELEMENT* element);
void QV_ELEMENT_UNDRAW(QVELEMENT* element);
void _QV_ELEMENT_DRAW_ONE(QVELEMENT* element);
void _QV_ELEMENT_DRAW_ALL(QVELEMENT* list);
void _QV_ELEMENT_DRAW_FOCUS(QVELEMENT* element);
void QV_ELEMENT_HILITESHORT(struct QVWIND* window, u16 index);
void _QV_ELEMENT_SETTEXT(struct QVWIND* window, u16 index, ConstStringPtr title);
void _QV_ELEMENT_SETFOCUS(QVELEMENT* element, u8 on);
u8 _QV_ELEMENT_KEY(QVELEMENT* element, u16 key);
u8 _QV_ELEMENT_TRACK(QVELEMENT* element, const QVPOINT* point);
u16 _QV_ELEMENT_DETERMIN_CURSOR(QVELEMENT* element, QVPOINT point);

#ifdef TAVIK_TEST_SEAMS
// Tests: the handler QV_ELEMENT_ADD installs for a kind (NULL: the standard one again).
void _QV_ELEMENT_TEST_KIND_HANDLER(u16 kind, QVELEMHANDLER handler);
#endif
