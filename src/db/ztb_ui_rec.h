// The record editor's dialogs that other windows of the database open: the record picker of a
// related table and the access-rights dialog. They come with the record editor: until then every
// pick is cancelled and no rights change, as in the headless program.
#pragma once

#include "db/ztb_curs.h"

// Lets the user pick a record of a table, preselecting the first whose field equals the value; on
// OK the chosen record's field goes into the value and its filled flag into *filled. False when
// cancelled (nothing is written).
bool ZTB_UI_RECORD_SELECT_BY_FIELD(void* value, u32 baseId, u32 tableId, u32 fieldId, CLS_CLIENT* client,
                                   u32 userAccess, u32 refcon, u8* filled);
// Lets the user switch the nine user access bits; false when cancelled (the bits stay).
bool ZTB_UI_ACCESS_EDIT(u32* rights);

// Edits record `index` of the cursor's found set (or, with isNew, a new record) in the record
// editor and writes it back; the id of the record written, 1 when a record-edit hook did the work,
// 0 when nothing was written.
u32 ZTB_UI_RECORD_EDIT(ZTBCURSOR* cursor, u32 index, i8 isNew, u32 userAccess);
