// The colour picker (element kind 18): a swatch element showing an RGB colour, with three integer
// fields (red, green, blue, 0 to 65535) beside it. A click on the swatch asks the colour dialog,
// option-click copies the colour to the clipboard as 'RGBC', command-click pastes an 'RGBC' colour,
// dragging the swatch drags the colour as 'RGBA' and as text, and an 'RGBA' drop on it is taken.
// Typing in a field changes the swatch at once. The colour is the element's typed value 15 (three
// u16 components); user changes reach the window as message 35. Main thread only.
#pragma once

#include <cstdint>

#include "controls/n_tn.h"
#include "framework/qv_types.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"

struct QVWIND;

// Clipboard flavour of a colour: 6 bytes, u16 red, green, blue in the machine's byte order. A drag
// carries the same bytes as 'RGBA' and the text "R=<red>,G=<green>,B=<blue>" as 'TEXT'.
constexpr u32 kNCP_CLIP_RGBC = 0x52474243;  // 'RGBC'
// String list of the field labels (items 2 to 4: red, green, blue).
constexpr i16 kNCP_STRINGS = 2002;

typedef struct NCOLORPICKER {
  QVELEMENT* element;    // the swatch; cleared at dispose
  u16 option;            // kept for the caller; no effect
  u16 fieldIndex[3];     // element indexes of the red, green and blue fields (0: none)
  u16 colour[3];         // red, green, blue: the layout of typed value 15
  NTEXTFIELD fields[3];  // the red, green and blue fields' states
  QVPEN* pen;            // the swatch pen, a clone of standard pen 0
  u8 active;             // field edits reach the colour only while set
} NCOLORPICKER;

// Takes over the swatch element of the window with the state (or one the element owns, for NULL):
// the title goes to the swatch, the swatch accepts 'RGBA' drops, the colour is black, and each
// existing field element becomes a frozen integer field labelled from string list 2002. NULL when
// the window or swatch element is missing or memory fails; nothing changes then. A missing field
// element is skipped.
NCOLORPICKER* N_CP_INIT(NCOLORPICKER* state, struct QVWIND* window, ConstStringPtr title, u16 swatch, u16 red,
                        u16 green, u16 blue, u8 option);
// Sets the colour (fields and swatch) as the program's change: no value notice.
void N_CP_SETVAL(NCOLORPICKER* picker, const u16 colour[3]);
// A click on one of the picker's elements: a field is the field's own click; the swatch copies,
// pastes, drags or asks the colour dialog (a confirmed colour is reported as message 35, a = 1).
void N_CP_HANDLE(NCOLORPICKER* picker, i16 index);

// The picker whose swatch is the element (NULL for any other element).
NCOLORPICKER* _N_CP_OF(QVELEMENT* element);
// The kind handler of the swatch.
u32 _N_CP_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
// The fields' draw procedure: a field's change becomes the colour while the picker is active.
void _N_CP_HANDLE_PROC(NTEXTFIELD* field);
