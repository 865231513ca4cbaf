// Pop-up menus: one element (kind 16) shows the chosen item of a framework menu in a labelled box
// and pops the menu up when pressed. The chosen item (1-based) is the element's value; the user's
// choice reaches the window as message 35 with a = 1, the program's with a = 0. Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "ui/qv_element.h"

struct QVWIND;
struct QVMENU;

typedef struct NPOPUP {
  QVELEMENT* element;   // cleared at dispose
  QVRECT titleRect;     // above or left of the box
  i16 menuId;
  u8 titleAbove;        // 1 above the box, 0 to its left
  struct QVMENU* menu;  // owned
} NPOPUP;

// A state or NULL (allocated then, owned by the element); NULL when the window or element is missing
// or memory fails. A menu id takes that menu resource; id 0 keeps the state's menu or makes an empty
// one.
NPOPUP* N_PU_INIT(NPOPUP* state, i16 menuId, struct QVWIND* window, u16 index, u8 titleAbove);
// After the caller changed the menu's items: size, title and value follow; optionally erased and
// drawn again.
void N_PU_MENU_CHANGED(NPOPUP* popup, u8 redraw);
// Tracks a press: the chosen item (also when it is the chosen one already), 0 when dismissed.
i16 N_PU_HANDLE(NPOPUP* popup);
u16 N_PU_GETVAL(NPOPUP* popup);
void N_PU_SETVAL(NPOPUP* popup, u16 item);

u32 _N_PU_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
