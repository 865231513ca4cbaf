// Cursors: a program's window on one table, with its description, found set and selection.
// Only what the layers below the cursor module need of a cursor is declared here so far.
#pragma once

#include "db/ztb.h"

struct ZTBCURSOR;
typedef struct ZTBCURSOR ZTBCURSOR;

// What the hook calls read of a cursor: its description's table id and its base id (0 and 0 for
// none), its description, and the record at index of a set (0 found set, 1 selection), or none.
void _ZTB_CURS_HOOK_IDS(const ZTBCURSOR* cursor, u32* tableId, u32* baseId);
ZTBDESC* _ZTB_CURS_HOOK_DESC(ZTBCURSOR* cursor);
u8* _ZTB_CURS_HOOK_RECORD(ZTBCURSOR* cursor, u8 set, u32 index);
