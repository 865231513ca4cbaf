// The window menu: the program's windows listed after the menu's own items (tool windows, then
// documents keyed "1" to "9"), and its arrangement submenu: cascade, tile, stack, side by side,
// previous and next window, automatic arrangement and the position memory. Main thread only.
#pragma once

#include <vector>

#include "framework/qv_types.h"

struct QVWIND;

typedef struct QVWNDMENENTRY {
  struct QVWIND* window;
  u16 item;  // its item in the window menu
} QVWNDMENENTRY;

extern std::vector<QVWNDMENENTRY> gWNDMENTAB;
extern u8 gWINDLISTTOOLS;  // document windows are listed (the arrangement menu applies)

// Rebuilds the window menu (2005) and sets up the arrangement menu (202).
void _QV_WIND_SETUP_WINDOWMENU();
// A choice in the window menu (2005) or the arrangement menu (202); 1 when it was one of them.
u8 _QV_WIND_HANDLE_WINDOWMENU(u16 menuId, u16 item);
// A document window with a grow box was shown or hidden: while automatic arrangement is on, the
// menu is rebuilt and the arrangement of the behaviour's window-menu mode runs again.
void _QV_WIND_AUTO_ARRANGE(struct QVWIND* window);
