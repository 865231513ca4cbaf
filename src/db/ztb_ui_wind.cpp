// The database's table windows. They come with the window layer: until then no window opens and
// there is no front window, as in the headless program.
#include "db/ztb_ui_wind.h"

void* ZTB_UI_WIND_ATTACH(ZTBCURSOR*, ConstStringPtr, u32, u32, u8) { return nullptr; }
ZTBCURSOR* ZTB_UI_WIND_GET_INFO(void*, void**, u32*) { return nullptr; }
void* ZTB_UI_WIND_FRONT() { return nullptr; }
u32 ZTB_UI_WIND_SELECTED_ROWS(void*, u32*, u32) { return 0; }
