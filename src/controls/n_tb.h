// Tab strips: one element (kind 19) shows a row or column of titled tabs with ids and states. In
// mode 0 one tab is selected at a time, in mode 1 each toggles on its own. A press answers the
// chosen tab's id; the element's value is the index of the tab last selected. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "ui/qv_element.h"

struct QVWIND;

enum : u16 { kNTB_DISABLED = 0, kNTB_NORMAL = 1, kNTB_SELECTED = 2 };
// Styles: 0 along the top edge, 1 the bottom, 2 the left, 3 the right, 4 folder tabs over a pane.
enum : u16 { kNTB_TOP = 0, kNTB_BOTTOM = 1, kNTB_LEFT = 2, kNTB_RIGHT = 3, kNTB_FOLDER = 4 };

typedef struct NTBTAB {
  u8 title[34];   // length-prefixed, at most 33 characters
  QVRECT rect;
  u16 state;
  u32 id;
  u16 length;     // width or height along the strip
} NTBTAB;

typedef struct NTABSTRIP {
  QVELEMENT* element;  // cleared at dispose
  u16 count;
  u16 style;
  u16 mode;            // 0 one selected, 1 toggles, other values inert
  NTBTAB* tabs;        // a dynamic array (mem.h), owned
} NTABSTRIP;

NTABSTRIP* N_TB_INIT(NTABSTRIP* state, struct QVWIND* window, u16 index, u16 style, u16 mode);
// Appends a tab in state normal; longer titles keep 30 characters and "...". 0 when the array
// cannot grow. Draws nothing.
u8 N_TB_ADD_TAB(NTABSTRIP* strip, ConstStringPtr title, u32 id);
u16 N_TB_GET_TAB_STATE(NTABSTRIP* strip, u32 id);
void N_TB_SET_TAB_STATE(NTABSTRIP* strip, u32 id, u16 state);
// The tab under the view's last click: its id (low 16 bits), or 0 when nothing changed.
i16 N_TB_HANDLE(NTABSTRIP* strip);

u32 _N_TB_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
void _N_TB_CALC_RECTS(NTABSTRIP* strip);
