// LCD displays: one element (kind 12) shows up to 16 segment digits: numbers, hexadecimal values,
// time codes with blinking colon dots, dates with dash separators and short texts on thirteen-
// segment cells. Digits are fed through typed values (or the setters below) and each cell is drawn
// again only when its code changes. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"

struct QVWIND;

enum : u8 { kNLC_NUMBER = 0, kNLC_TIMECODE = 1, kNLC_DATE = 2, kNLC_TEXT = 3 };
constexpr u8 kNLC_MAX_DIGITS = 16;
constexpr u8 kNLC_BLANK = 17;  // a code that lights nothing
constexpr u8 kNLC_DASH = 16;

// The control state. Never stored or sent: it holds pointers, so its size differs from the 206
// bytes of the 32-bit layout whose field order it keeps.
typedef struct NLCD {
  QVELEMENT* element;
  QVRECT digits[kNLC_MAX_DIGITS];
  QVRECT colons[5];
  u8 style;
  u8 digitCount;
  u8 colonCount;
  u8 codes[kNLC_MAX_DIGITS];
  QVPEN* background;
  QVPEN* unlit;
  QVPEN* lit;
  u8 blink;           // the colons' phase last drawn
  i32 offset;         // frames added to a time code before it is shown (typed value 21)
} NLCD;

// A state or NULL (allocated then, owned by the element); NULL when the element is missing, memory
// fails or no digit is asked for. More than 16 digits are cut to 16; NULL colour: green.
NLCD* N_LC_INIT(NLCD* state, struct QVWIND* window, u16 index, u16 style, u16 digits, const RGBColor* colour,
                u8 frameStyle);
void N_LC_SETVAL_BCD(NLCD* lcd, const u8* codes, i16 count);
void N_LC_SETVAL_LONG(NLCD* lcd, u32 value);
void N_LC_SETVAL_HEX(NLCD* lcd, u32 value);
// The codes as a length-prefixed string of digit-count bytes.
void N_LC_GETVAL_STR(NLCD* lcd, u8* text);

u32 _N_LC_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
// The segments a code lights in a display of the style (bit n: segment n).
u16 _N_LC_SEGMENTS(u8 code, u8 style);
