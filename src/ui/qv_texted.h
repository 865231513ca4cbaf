// Text-edit objects: an editable, scrollable, styled text shown in a rectangle of a view and owned
// by one element of a window, wrapped around one record of the styled text engine
// (platform/os_textedit). The object applies its own text and back colours around every engine
// call and gives the port's colours back afterwards; at most one object in the program has the
// text focus; keys reach the owner's callback before and after the engine sees them; the
// application may translate every text shown (hook event 17) or read (event 18); a selection can
// be dragged away. All objects are in one list, newest first. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "platform/os_textedit.h"
#include "ui/gdi.h"

struct QVVIEW;
struct QVELEMENT;
struct QVWIND;
struct QVTEXTED;

// callback(object, message, key or NULL, refcon): message 1 before a key (1 in the low byte: the
// object does not take it), message 2 after a change (the key for a typed key, else NULL).
typedef u32 (*QVTEXTEDPROC)(struct QVTEXTED* object, u16 message, u16* key, std::uintptr_t refcon);

enum : u16 {
  kQVTEXTED_MSG_KEY = 1,
  kQVTEXTED_MSG_CHANGED = 2,
};

typedef struct QVTEXTED {
  struct QVTEXTED* next;
  struct QVTEXTED* prev;
  QVRECT viewRect;            // the visible rectangle, in the view's coordinates
  struct QVVIEW* view;
  struct QVELEMENT* owner;
  u8 focused;                 // 1 while it has the program's text focus
  QVTEXTEDPROC callback;
  Str63 fontName;             // the font at creation
  u16 fontSize;
  u16 face;
  RGBColor textColour;        // the port's fore colour around every engine call
  RGBColor backColour;        // the port's back colour around every engine call
  std::uintptr_t refcon;      // the owner's value (a typed text field passes itself)
  u16 lineHeight;             // ascent + descent + 1 of the font at creation
  OS_TEXTEDIT* te;
} QVTEXTED;

// The style argument of QV_TEXTED_SET_STYLE and the result of QV_TEXTED_GET_STYLE.
typedef struct QVTEXTSTYLE {
  Str63 fontName;
  u16 size;
  u16 face;
  RGBColor colour;
} QVTEXTSTYLE;

// Style modes.
enum : u16 {
  kQVTEXTED_STYLE_FONT = 1,   // by name, through the font list
  kQVTEXTED_STYLE_SIZE = 2,
  kQVTEXTED_STYLE_FACE = 4,
  kQVTEXTED_STYLE_COLOUR = 8,
  kQVTEXTED_STYLE_NO_DRAW = 16,
};

// Edit commands (the window layer's edit menu).
enum : u16 {
  kQVTEXTED_COPY = 53,
  kQVTEXTED_PASTE = 54,
  kQVTEXTED_CUT = 55,
  kQVTEXTED_SELECT_ALL = 56,
  kQVTEXTED_CLEAR = 57,
  kQVTEXTED_UNDO = 58,
  kQVTEXTED_REDO = 59,
};

extern QVTEXTED* gTEXTEDS;

// ---- lifetime and lookup ----
// NULL when the font list is empty or memory runs out; the memory kind gets the zero-fill bit.
QVTEXTED* QV_TEXTED_NEW(struct QVVIEW* view, struct QVELEMENT* owner, QVRECT viewRect, ConstStringPtr fontName,
                        u16 face, u16 size, u32 memoryKind, QVTEXTEDPROC callback, std::uintptr_t refcon);
void QV_TEXTED_KILL(QVTEXTED* object);  // NULL accepted
QVTEXTED* QV_TEXTED_FIND_BY_ELEMENT(const struct QVELEMENT* element);
// The focused object or NULL; with an out pointer and an owner, the owner's window goes there.
QVTEXTED* QV_TEXTED_GET_THE_ONE(struct QVWIND** window);

// ---- text ----
u32 QV_TEXTED_COUNT_TEXT(QVTEXTED* object);
// Copies count bytes from offset (only those the text has), then lets the application translate
// them in place (event 18).
void QV_TEXTED_GET_TEXT(QVTEXTED* object, void* dest, i32 count, i32 offset);
void QV_TEXTED_SET_TEXT(QVTEXTED* object, const void* text, u32 length);
void QV_TEXTED_SET_TEXT_NO_DRAW(QVTEXTED* object, const void* text, u32 length);
// Inserts at a position; a text of more than 32000 characters loses as many from its start.
void QV_TEXTED_SET_INSERT_TEXT(QVTEXTED* object, const void* text, u32 length, u32 position);
// Appends a text with the runs of a 'styl' scrap; a text longer than trimAbove first loses as many
// characters from its start as the new text holds. With ownFont the runs keep only their faces and
// sizes and take the object's font and text colour (a scrap from the resource file, whose font
// numbers mean nothing on another machine). False (nothing changed) when the scrap does not read
// for the text.
bool QV_TEXTED_INSERT_STYLED(QVTEXTED* object, const void* text, u32 length, const void* scrap, u32 scrapSize,
                             u32 trimAbove, u8 ownFont);
void QV_TEXTED_SET_STYLE(QVTEXTED* object, u32 start, u32 end, QVTEXTSTYLE style, u16 mode);
// Size, face and colour of the style at the offset (the font name is left as it is).
void QV_TEXTED_GET_STYLE(QVTEXTED* object, i16 offset, QVTEXTSTYLE* style);
void QV_TEXTED_SET_ALIGNMENT(QVTEXTED* object, i16 alignment);

// ---- selection, focus, editing ----
bool QV_TEXTED_GET_SELECTION(QVTEXTED* object, u32* start, u32* end);
void QV_TEXTED_SET_SELECTION(QVTEXTED* object, u32 start, u32 end);
void QV_TEXTED_FOCUS(QVTEXTED* object);
void QV_TEXTED_DEFOCUS(QVTEXTED* object);
u32 QV_TEXTED_CLICK(QVTEXTED* object, QVPOINT where);
void QV_TEXTED_EDIT(QVTEXTED* object, u16 command);
bool _QV_TEXTED_KEY(u16* key);
i16 _QV_TEXTED_CMD(i16 command);
void _QV_TEXTED_IDLE();
// Kills whatever objects are left (the window layer's exit).
void _QV_TEXTED_KILL_ALL();

// The typed text field's type for an owner of kind 14 whose control state is the refcon (the edit
// commands select a whole time code, type 5, first). The field module installs the reader; without
// one no field type is known.
typedef u16 (*QVTEXTEDFIELDTYPE)(const void* field);
void QV_TEXTED_SET_FIELD_TYPE_READER(QVTEXTEDFIELDTYPE reader);
// Whether such a field takes an edit command (a read-only field or a password refuses some); the
// field module installs it; without one every command runs.
typedef bool (*QVTEXTEDFIELDEDIT)(const void* field, u16 command);
void QV_TEXTED_SET_FIELD_EDIT_CHECK(QVTEXTEDFIELDEDIT check);

// ---- geometry and scrolling ----
void QV_TEXTED_SET_VIEW_RECT(QVTEXTED* object, const QVRECT* rect);
void QV_TEXTED_DRAW(QVTEXTED* object);
void QV_TEXTED_GET_SCROLL_MAX(QVTEXTED* object, u16* horizontal, u16* vertical);
void QV_TEXTED_GET_SCROLL(QVTEXTED* object, u16* horizontal, u16* vertical);
void QV_TEXTED_SET_SCROLL(QVTEXTED* object, u16 horizontal, u16 vertical);
void QV_TEXTED_GET_BOX_SIZE(QVTEXTED* object, u16* width, u16* height);
