// Dividers: a bar (an element of kind 22) the user drags within its window; the window hears where
// it went as message 45 (b the divider's index, x its new rectangle) and resizes what lies on both
// sides. The owner hangs the state on the element itself (controlState) and draws it with
// _N_DIV_DRAW as part of the window's drawing. Main thread only.
#pragma once

#include "framework/qv_types.h"
#include "ui/qv_element.h"

enum : u16 { kNDIV_UPRIGHT = 1 };  // moves left and right; any other orientation lies and moves up and down
enum : u32 {
  kNDIV_OUTLINE = 2,  // drag an outline, move once at the release
  kNDIV_RAISED = 4,
  kNDIV_SUNKEN = 8,
};

typedef struct NDIVIDER {
  QVELEMENT* element;
  u16 index;
  u16 orientation;
  u32 flags;
  i16 lowestLeft;
  i16 rightMargin;   // to the window's right edge
  i16 lowestTop;
  i16 bottomMargin;  // to the window's bottom edge
} NDIVIDER;

void N_DIV_HANDLE(NDIVIDER* divider);
// The bar's frame and grip, inside the window's drawing context.
void _N_DIV_DRAW(NDIVIDER* divider);
