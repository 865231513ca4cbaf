// The controls' common ground: the route from the window layer's standard handler to the control
// that owns a hit element, and what every control does alike when it takes over an element, draws
// through the window's context and lets go of its state. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/qv_types.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"

struct QVWIND;
struct QVVIEW;

// Registers the hit procedures of kinds 13, 15 to 19 and 22 with the window layer and the row
// view's procedures of the window services (idempotent); each control's init calls it, and the
// program calls it once at start, before anything asks the window services for a row view. It
// also hands over the message log's window and the standard message.
void N_CONTROLS_INSTALL();
// The appearance and behaviour editor's controls (N_CONTROLS_INSTALL calls it).
void _N_APBE_INSTALL();
// The window services' column lists (N_CONTROLS_INSTALL calls it).
void _N_COLLIST_INSTALL();
// The window services' row views of several columns, displays, question, slot editor and progress
// windows (n_ui_entries.cpp; N_CONTROLS_INSTALL calls it).
void _N_UI_ENTRIES_INSTALL();

// Takes over the element of the window for a control: the element's old kind lets go of its states,
// then the given state (or a zero-filled block of `size`, owned by the element) is hung on it with
// the kind and handler. NULL when the window or element is missing or memory fails; nothing changes
// then.
void* _N_CONTROLS_TAKE(struct QVWIND* window, u16 index, void* state, std::size_t size, u16 kind,
                       QVELEMHANDLER handler);
// At dispose: clears the element's states and frees the state when the element owns it.
void _N_CONTROLS_RELEASE(QVELEMENT* element, void* state);

// Whether the element can be drawn now: visible, in a drawable window whose view is shown (or a
// drawing override is on).
bool _N_CONTROLS_CAN_DRAW(const QVELEMENT* element);
// Runs the routine in the window's drawing context once per screen the element's view spans, with
// that screen's colour mode, when the element can be drawn.
typedef void (*NCONTROLDRAWPROC)(QVELEMENT* element, struct QVVIEW* view, GDI* gdi, u8 colour, u16 what);
void _N_CONTROLS_DRAW(QVELEMENT* element, NCONTROLDRAWPROC routine, u16 what);

// The first appearance font (name, size) selected into the context, and widths in it.
void _N_CONTROLS_FIRST_FONT(GDI* gdi, u16 face, u16 size);
u16 _N_CONTROLS_FIRST_SIZE();
// A cell's text of a list whose owner gives its cells (the column lists and the row views of
// several columns the window services make); false for any other row view.
struct NROWVIEW;
bool _N_COLLIST_CELL_TEXT(const struct NROWVIEW* rv, u32 row, u16 column, StringPtr text);
bool _N_ROWS_CELL_TEXT(const struct NROWVIEW* rv, u32 row, u16 column, StringPtr text);
i16 _N_CONTROLS_TEXT_WIDTH(ConstStringPtr text, u16 face = 0, u16 size = 0);
// Draws a length-prefixed text with its baseline at (h, v).
void _N_CONTROLS_TEXT_AT(GDI* gdi, i16 h, i16 v, ConstStringPtr text);
// Tracking: takes one sample of the polled mouse; its point in the window's view into *local and
// whether the button is still held.
bool _N_CONTROLS_MOUSE(struct QVWIND* window, QVPOINT* local);
// Sets a typed value through the element's handler (message 16); its answer, 0 without element.
u32 _N_CONTROLS_SET_TYPED(QVELEMENT* element, u16 type, const void* value);
// Reads a 16- or 32-bit typed value (types 3 to 6) at b; false for other types or no pointer.
bool _N_CONTROLS_READ_NUMBER(u16 type, std::uintptr_t b, u32* value);
bool _N_CONTROLS_WRITE_NUMBER(u16 type, std::uintptr_t b, u32 value);
