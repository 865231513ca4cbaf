// The standard element kinds' handlers: push buttons, check boxes, radio buttons, icon buttons,
// branded buttons, pictures, labels, progress bars, separators and group boxes. Each draws through
// its window's drawing context with the view's appearance pens, tracks the mouse for button-like
// kinds, keeps the element's value and computes its focus and draw rectangles. Main thread only.
#pragma once

#include <cstdint>

#include "framework/res.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"

struct QVVIEW;

// The image set of an icon button (and of a branded button): slots normal, normal disabled, on,
// on disabled, mixed, mixed disabled, pressed off, pressed on, pressed mixed; a slot marked not
// owned is not disposed with the element. Branded buttons also keep pictures in slots 0, 2, 4, 6,
// the image size and, for pictures, an off-screen buffer of that size.
constexpr u16 kQVGUI_SLOTS = 9;
typedef struct QVGUIIMAGES {
  QVCICON* icons[kQVGUI_SLOTS];
  u8 notOwned[kQVGUI_SLOTS];
  void* pictures[kQVGUI_SLOTS];
  i16 width, height;
  GDI buffer;
  u8 hasBuffer;
} QVGUIIMAGES;

u32 QVGUI_BUT_NORMAL(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_BUT_CHECK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_BUT_RADIO(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_BUT_ICON(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_BUT_NUVRA(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_ITM_PICTURE(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
u32 QVGUI_ITM_GROUP(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);

// A drawing routine: element, view, context, colour mode, a of the draw message.
typedef void (*QVGUIDRAWPROC)(QVELEMENT* element, struct QVVIEW* view, GDI* gdi, u8 colour, u16 a);
// Runs the routine inside the window's drawing context once per screen the view spans (with that
// screen's colour mode); nothing while the window is not drawable.
void _QVGUI_BUT_DRAW(QVELEMENT* element, QVGUIDRAWPROC routine, u16 a);
// The text pen: an enabled element's own text colour when set, else pen 8 state 1; pen 8 state 0
// when disabled.
void QVGUI_ELEM_SETCOLOR(QVELEMENT* element, u8 colour);
// Tracks a press from the point at b; true when released inside.
u32 _QVGUI_BUT_TRACK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
// The image set of an icon or branded button (NULL for other kinds).
QVGUIIMAGES* _QVGUI_IMAGES(QVELEMENT* element);
