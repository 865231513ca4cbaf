// Cursors. Until the cursor record is built, a cursor answers as an absent one: no ids, no
// description, no records; the cursor module fills these in.
#include "db/ztb_curs.h"

void _ZTB_CURS_HOOK_IDS(const ZTBCURSOR*, u32* tableId, u32* baseId) {
  if (tableId) *tableId = 0;
  if (baseId) *baseId = 0;
}

ZTBDESC* _ZTB_CURS_HOOK_DESC(ZTBCURSOR*) { return nullptr; }

u8* _ZTB_CURS_HOOK_RECORD(ZTBCURSOR*, u8, u32) { return nullptr; }
