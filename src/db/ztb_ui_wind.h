// The database's table windows: a window showing a cursor's records in a row view, with the
// table's own name as its title unless one is given.
#pragma once

#include "db/ztb_curs.h"

// Opens a table window on the cursor, which the window then owns; none when it could not open (the
// caller keeps the cursor).
void* ZTB_UI_WIND_ATTACH(ZTBCURSOR* cursor, ConstStringPtr title, u32 accessRights, u32 options, u8 flag);
// For a table window: its cursor, and its row view and table id; none for any other window.
ZTBCURSOR* ZTB_UI_WIND_GET_INFO(void* window, void** rowView, u32* tableId);
// The front window, none when there is none.
void* ZTB_UI_WIND_FRONT();
// The selected rows of a table window's row view, in order; their number (at most max).
u32 ZTB_UI_WIND_SELECTED_ROWS(void* rowView, u32* rows, u32 max);
