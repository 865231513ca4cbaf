// The record editor's dialogs. They come with the record editor: until then every pick is cancelled
// and no rights change, as in the headless program.
#include "db/ztb_ui_rec.h"

bool ZTB_UI_RECORD_SELECT_BY_FIELD(void*, u32, u32, u32, CLS_CLIENT*, u32, u32, u8*) { return false; }
bool ZTB_UI_ACCESS_EDIT(u32*) { return false; }
u32 ZTB_UI_RECORD_EDIT(ZTBCURSOR*, u32, i8, u32) { return 0; }
