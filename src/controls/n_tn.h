// The typed text field (element kind 14): a text-edit object inside an element with a typed value
// behind its text - an integer, a decimal number, a time code, a hexadecimal number, a date or a
// password, besides plain and multi-line text. This module holds the record, the types and the
// conversions between value and text. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

struct QVELEMENT;
struct QVTEXTED;
struct NTEXTFIELD;

// Field types.
enum : u16 {
  kNTN_TEXT = 0,
  kNTN_LINES = 1,
  kNTN_LIST = 2,
  kNTN_INTEGER = 3,
  kNTN_DECIMAL = 4,
  kNTN_TIMECODE = 5,
  kNTN_HEX = 6,
  kNTN_TIMECODE_NO_FRAMES = 7,
  kNTN_DATE = 8,
  kNTN_PASSWORD = 9,
  kNTN_DAY_HOLDER = 10,
};

// Style flags.
enum : u16 {
  kNTN_STYLE_LABEL_ABOVE = 0x02,
  kNTN_STYLE_SINGLE_LINE = 0x04,
  kNTN_STYLE_NO_ARROWS = 0x08,
  kNTN_STYLE_NO_FRAME = 0x10,
  kNTN_STYLE_EDIT_END_KEYS = 0x20,
  kNTN_STYLE_SCROLL_BAR = 0x40,
  kNTN_STYLE_IN_PLACE = 0x80,
};

// State flags.
enum : u16 {
  kNTN_STATE_ARROW_DOWN = 0x0001,
  kNTN_STATE_KEEP_SELECTION = 0x0002,
  kNTN_STATE_CLICKED = 0x0004,
  kNTN_STATE_IN_PLACE = 0x0008,
  kNTN_STATE_DIGIT_MASK = 0x00F0,
  kNTN_STATE_MODIFIED = 0x0100,
  kNTN_STATE_READ_ONLY = 0x0200,
  kNTN_STATE_NO_DRAG = 0x0400,
  kNTN_STATE_AT_MIN = 0x0800,
  kNTN_STATE_AT_MAX = 0x1000,
};

// The longest password the field keeps, and the most bullets it shows.
constexpr u8 kNTN_PASSWORD_MAX = 32;
constexpr u8 kNTN_BULLETS_MAX = 16;
// The bullet shown for each password character (Windows Latin 1).
constexpr u8 kNTN_BULLET = 0x95;

typedef u32 (*NTNKEYFILTER)(u16* key, NTEXTFIELD* field);
typedef void (*NTNDRAWPROC)(NTEXTFIELD* field);

typedef struct NTEXTFIELD {
  QVELEMENT* element;  // cleared at dispose
  QVRECT labelRect;
  QVRECT textRect;
  QVRECT arrowsRect;   // (-1000, -1000, -999, -999) without arrows
  NTNDRAWPROC drawProc;
  NTNKEYFILTER keyFilter;
  u16 style;
  u16 type;
  u16 textWidth;       // 0 keeps the element's width
  u16 scrollBar;       // index of the companion scroll bar, 0 = none
  u32 hexValue;        // type 6
  f64 value;           // types 3 and 4; mirrors the hex value for type 6
  f64 minimum;         // for dates a day number
  f64 maximum;         // for dates a day number; for text and passwords the length limit
  f64 step;
  u32 timeCode;        // packed SMPTE word; kSMPTE_NO_TIME is no time code
  u32 dayNumber;       // 0 = no date
  Str32 password;      // the real text of a password field
  Str15 unit;          // shown after integers and decimals
  QVTEXTED* texted;
  u8 fontName[64];
  u16 fontSize;
  u16 fontFace;
  u16 textColour[3];
  u16 state;
  QVRECT digitRects[8];
  u32 drawRefcon;
} NTEXTFIELD;

// The field's type for the text-edit objects' edit commands (installed by N_TN_INSTALL).
u16 N_TN_FIELD_TYPE(const void* field);
// Whether the field takes an edit command of the text-edit objects: a password takes no copy,
// paste, cut or clear, a read-only field no paste, cut or clear.
u8 N_TN_EDIT_ALLOWED(const void* field, u16 command);
// Installs the field-type reader and the edit check with the text-edit objects and the field's hit
// with the window layer (idempotent; every init calls it).
void N_TN_INSTALL();

// The text the field shows for its value (types 3 to 8); types without a conversion give an empty
// text. The target holds 256 bytes.
void _N_TN_VALUE_TEXT(const NTEXTFIELD* field, StringPtr target);

// Value operations on the record alone: they clamp and set the limit flags but leave the shown text.
void _N_TN_STORE_VAL(NTEXTFIELD* field, f64 value);

// A typed time code (type 5, or 7 without frames) as its packed word: a short text is completed
// with '0' digits, every character is brought into its position's range under the current frame
// rate, and "--:--:--:--" ("--:--:--") reads as no time.
u32 _N_TN_TEXT_TO_SMPTE(ConstStringPtr text, u16 type);

// Outcomes of reading a typed date.
enum : u8 {
  kNTN_DATE_OK = 0,      // *dayNumber holds the day
  kNTN_DATE_EMPTY = 1,   // no text: no date (day 0)
  kNTN_DATE_BAD = 2,     // matches no date form of the host's order
};
// Reads a typed date under the host's short-date order and separator: a trailing weekday name is
// cut, a two-digit year is taken in the current century and a missing year is the current one.
u8 _N_TN_TEXT_TO_DATE(ConstStringPtr text, u32* dayNumber);

// The commit of a typed text into the value (types 3 to 8). Answers 1 when the value changed
// (the value-changed notice with a = 1 is due), else 0; *outcome (when given) gets 1 for an
// unparsable date (the beep is due) and 2 for a date out of the range (the range text is due).
enum : u8 { kNTN_COMMIT_OK = 0, kNTN_COMMIT_BEEP = 1, kNTN_COMMIT_OUT_OF_RANGE = 2 };
u8 _N_TN_COMMIT_TEXT(NTEXTFIELD* field, ConstStringPtr text, u8* outcome);

// ---- Stepping (on the record; the element operations add the text and the notice) ----

// The digit cursor of a time code (0 to 7, 8 past the last digit) and its setter.
u8 _N_TN_DIGIT(const NTEXTFIELD* field);
void _N_TN_SET_DIGIT(NTEXTFIELD* field, u8 digit);
// Frames one arrow step of the digit under the cursor moves, at the current frame rate.
u32 _N_TN_DIGIT_UNIT(u8 digit);
// One step of the digit under the cursor up or down; a step that would leave the day changes
// nothing. No time code steps from 00:00:00:00.
void _N_TN_SMPTE_STEP(NTEXTFIELD* field, bool up);
// One step of the field's value up or down by its type and step, stopping at the bound. Answers
// whether a further step in that direction can still change the value.
u8 _N_TN_STEP(NTEXTFIELD* field, bool up);

// ---- Key filters: fn(key, field) answers 0 to let the (possibly changed) key into the text, 1 to
// keep it out. They read the field's text through its text-edit object. ----
enum : u16 {
  kNTN_KEY_FORWARD_DELETE = 6,
  kNTN_KEY_BACKSPACE = 8,
  kNTN_KEY_LEFT = 28,
  kNTN_KEY_RIGHT = 29,
};
u32 N_TN_NUM_FILTER(u16* key, NTEXTFIELD* field);    // digits, a leading '-'
u32 N_TN_FLOAT_FILTER(u16* key, NTEXTFIELD* field);  // digits, '.', ',', a leading '-'
u32 N_TN_HEX_FILTER(u16* key, NTEXTFIELD* field);    // hex digits, made upper case
u32 N_TN_DATE_FILTER(u16* key, NTEXTFIELD* field);   // digits and the host's date separator
u32 N_TN_ASCII_FILTER(u16* key, NTEXTFIELD* field);  // any text up to the maximum length
u32 N_TN_PW_FILTER(u16* key, NTEXTFIELD* field);     // typed into the stored password, shown as bullets

// ---- The element, keys and focus (n_tn.cpp, n_tn_keys.cpp) ----

// Context menus of the time-code and date types, the date step sub-menu, and the text a date out
// of the range is replaced by (string list 2051).
enum : i16 {
  kNTN_MENU_TIMECODE = 2012,
  kNTN_MENU_DATE = 2009,
  kNTN_MENU_DATE_STEP = 208,
  kNTN_STRINGS = 2051,
  kNTN_STRING_OUT_OF_RANGE = 72,
};
// Properties: read-only (bit 0 of the value) and the unit text; the text length to read.
enum : u16 { kNTN_PROP_TEXT_LENGTH = 27, kNTN_PROP_READ_ONLY = 45, kNTN_PROP_UNIT = 46 };

// Takes over the element of the window as a typed field. The block (zero-filled but for its
// draw-proc refcon) or, when NULL, one the element owns. Font size 0 and an empty or NULL font name
// take the first appearance font. NULL when the window, the element, memory or the text-edit object
// is missing; the element is left as it was then.
NTEXTFIELD* N_TN_INIT_EXTENDED(NTEXTFIELD* block, struct QVWIND* window, u16 index, ConstStringPtr label, u16 type,
                               u16 style, u16 fontSize, ConstStringPtr fontName, u16 textWidth, f64 minimum,
                               f64 maximum);
NTEXTFIELD* N_TN_INIT(NTEXTFIELD* block, struct QVWIND* window, u16 index, ConstStringPtr label, u16 type, u16 style,
                      NTNKEYFILTER filter, NTNDRAWPROC drawProc, u16 textWidth, f64 minimum, f64 maximum);
// The label from entry `item` of string list `listId`.
NTEXTFIELD* N_TN_INIT_STR(NTEXTFIELD* block, struct QVWIND* window, u16 index, i16 listId, i16 item, u16 type,
                          u16 style, NTNKEYFILTER filter, NTNDRAWPROC drawProc, u16 textWidth, f64 minimum,
                          f64 maximum);
// Another type for a live field: the values are cleared (the day is today), the filter and context
// menu follow the type (a given filter replaces the type's), the field is laid out and drawn anew.
// The style, font and state stay. 0 for a NULL field.
u8 N_TN_CHANGE_TYPE(NTEXTFIELD* field, u16 type, NTNKEYFILTER filter, f64 minimum, f64 maximum);
void N_TN_SETKEYFILTER(NTEXTFIELD* field, NTNKEYFILTER filter);    // NULL changes nothing
void N_TN_SETDRAWPROC(NTEXTFIELD* field, NTNDRAWPROC proc, u32 refcon);  // refcon 0 keeps the old one

// The value operations; each writes the text from the value (a changed text is reported with
// a = 0). SETVAL clamps and sets the limit flags; SETVALHEX and SETVALSMPTE do nothing for the
// value already held.
void N_TN_SETVAL(NTEXTFIELD* field, f64 value);
void N_TN_SETVALHEX(NTEXTFIELD* field, u32 value);
void N_TN_SETVALSMPTE(NTEXTFIELD* field, u32 timeCode);
void N_TN_SETVALGDN(NTEXTFIELD* field, u32 dayNumber);
void N_TN_SETVALDATEMAC(NTEXTFIELD* field, u32 macSeconds);
u32 N_TN_GETVALDATEMAC(const NTEXTFIELD* field);  // the day at midnight; 0 for NULL
// Store a different bound and redraw; the value is not clamped again.
void N_TN_SETMIN(NTEXTFIELD* field, f64 minimum);
void N_TN_SETMAX(NTEXTFIELD* field, f64 maximum);
// At most `maximum` characters of the text (never above 255); a password field gives its stored
// password when it fits and leaves `out` alone otherwise. GETTEXT takes the field's maximum.
void N_TN_GETTEXTMAX(NTEXTFIELD* field, StringPtr out, i16 maximum);
void N_TN_GETTEXT(NTEXTFIELD* field, StringPtr out);
// The text from the value (types 3 to 8) and the commit of the text into the value (with the beep
// for a bad date, the range text for one out of range and the value notice a = 1).
void _N_TN_VALTOTEXT(NTEXTFIELD* field);
void _N_TN_TEXTTOVAL(NTEXTFIELD* field);

// The field's callback from its text-edit object: message 1 before a key (the low byte 0 lets the
// key in, 1 leaves it to the window layer), message 2 after a change.
u32 _N_TN_HANDLE_FILTER(QVTEXTED* object, u16 message, u16* key, std::uintptr_t field);
// Time codes: a '-' sets no time (shown as dashes) and is refused; digits and backspace pass.
u32 N_TN_SMPTE_FILTER(u16* key, NTEXTFIELD* field);
// One step of the digit under the cursor with the value notice (a = 1).
void _N_TN_SMPTE_ARROW_UP(NTEXTFIELD* field);
void _N_TN_SMPTE_ARROW_DOWN(NTEXTFIELD* field);
// Selects the digit under the cursor (0 to 7) in the text.
void _N_TN_SELECT_DIGIT(NTEXTFIELD* field);
// The element messages of the keys side: 5, 6, 9, 21, 22 and 23.
u32 _N_TN_KEYS_MESSAGE(NTEXTFIELD* field, i16 message, u16 a, std::uintptr_t b);

// The field's text as a Pascal string (at most 255 characters) and its change; SETTEXT redraws the
// text only.
void N_TN_SETTEXT(NTEXTFIELD* field, ConstStringPtr text);
// One step up or down by the field's type with the value-changed notice (a = 1, none for type 1).
// Answers 1 while a further step in that direction can change the value, 0 at the limit.
u8 N_TN_INCREMENT(NTEXTFIELD* field);
u8 N_TN_DECREMENT(NTEXTFIELD* field);
// The focus steps: run by element messages 5 and 6 and around the arrows. Focus gained colours and
// focuses the text-edit object and selects; focus lost commits the text and draws.
void _N_TN_HANDLE_FOCUS(NTEXTFIELD* field);
void _N_TN_HANDLE_DEFOCUS(NTEXTFIELD* field);
// The element hook of kind 14 (the element's control state is the field).
u32 _N_TN_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);

// ---- drawing and clicks (n_tn_draw.cpp) ----

// The click handler, from the window's standard handler for every hit on the field: the chosen item
// of a list field's pop-up, else 0.
u16 N_TN_HANDLE(NTEXTFIELD* field);
// The layout: label, text, arrows, digit and draw rects, the text-edit object's view rect and the
// companion scroll bar's place.
void _N_TN_CALCRECTS(NTEXTFIELD* field);
// Draws the whole field now; _N_TN_DRAW_UPDATE redraws the text only. Both update the scroll bar.
void _N_TN_DRAW(NTEXTFIELD* field);
void _N_TN_DRAW_UPDATE(NTEXTFIELD* field);
// With style 0x40: the scroll bar's maximum and value follow the text's vertical scroll.
void _N_TN_UPDATE_SLIDER(NTEXTFIELD* field);
// The element messages of the drawing side, passed on by _N_TN_ELEMENT_HOOK: 1 draw, 3 focus ring,
// 7 track, 8 hit test, 12 idle, 13 cursor, 14 enable, 15 visibility, 18 title and 20 geometry.
// Answers 1 when it took the message, with the message's answer in *answer; 0 leaves the message to
// the hook (for 12 the hook does its own idle work in any case).
u8 _N_TN_DRAW_MESSAGE(NTEXTFIELD* field, i16 message, u16 a, std::uintptr_t b, u32* answer);
