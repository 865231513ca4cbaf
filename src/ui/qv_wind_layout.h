// Element layout: a small token language that places a window's elements in a rectangle by
// splitting it (fixed or per-cent sizes, with or without a divider), cutting it into equal parts or
// runs of slots, centring a middle part between two sides, insetting it by margins and wrapping a
// part in a group box. Main thread only.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

#include "framework/qv_types.h"

struct QVWIND;

enum : u32 {
  kQVLAYOUT_ELEMENT = 0,  // element index
  kQVLAYOUT_GROUP = 1,    // group element index, part
  kQVLAYOUT_MARGINS = 2,  // left, top, right, bottom, part
  kQVLAYOUT_SPLIT = 3,    // direction, unit, size, [minimum for per cent], second size, part, part
  kQVLAYOUT_EQUAL = 4,    // direction, count, offset, count parts
  kQVLAYOUT_RUN = 5,      // direction, count, size, count parts
  kQVLAYOUT_CENTRE = 6,   // direction, middle size, middle part, first side, second side
  kQVLAYOUT_DIVIDED = 7,  // direction, divider index, size, second size, part, part

  kQVLAYOUT_FROM_LEFT = 8,
  kQVLAYOUT_FROM_TOP = 9,
  kQVLAYOUT_FROM_RIGHT = 10,
  kQVLAYOUT_FROM_BOTTOM = 11,

  kQVLAYOUT_PIXELS = 12,
  kQVLAYOUT_PERCENT = 13,
};

// The token list being read; reading past its end gives 0 tokens.
typedef struct QVLAYOUTCURSOR {
  std::span<const u32> tokens;
  std::size_t next;
} QVLAYOUTCURSOR;

// Lays out the elements the tokens name in the rectangle (the window's own when NULL).
void QV_WIND_LAYOUT(struct QVWIND* window, QVRECT* rect, std::span<const u32> tokens);
inline void QV_WIND_LAYOUT(struct QVWIND* window, QVRECT* rect, std::initializer_list<u32> tokens) {
  QV_WIND_LAYOUT(window, rect, std::span<const u32>(tokens.begin(), tokens.size()));
}
// Reads one operation with its parts from the cursor and lays it out in the rectangle.
void _QV_WIND_LAYOUT_RECT(struct QVWIND* window, QVRECT* rect, QVLAYOUTCURSOR* cursor);
