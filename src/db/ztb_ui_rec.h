// The record editor and the dialogs other windows of the database open: the record picker of a
// related table, the access rights and the synchronisation values. Without a user interface every
// dialog answers as cancelled and nothing is written.
#pragma once

#include <cstdint>

#include "db/ztb_curs.h"

struct QVWIND;
struct QVELEMENT;

// Lets the user pick a record of a table, preselecting the first whose field equals the value; on
// OK the chosen record's field goes into the value and its filled flag into *filled. False when
// cancelled (nothing is written).
bool ZTB_UI_RECORD_SELECT_BY_FIELD(void* value, u32 baseId, u32 tableId, u32 fieldId, CLS_CLIENT* client,
                                   u32 userAccess, u32 refcon, u8* filled);
// The same with the field whose value OK copies (0: fieldId) and a cursor to use and keep (NULL:
// one of its own). The value is as large as field fieldId (4 bytes, the id, for the record header):
// at most that much is written.
bool _ZTB_UI_RECORD_SELECT_FIELD_BY_FIELD_EXT(void* value, u32 returnField, u32 baseId, u32 tableId, u32 fieldId,
                                              CLS_CLIENT* client, u32 userAccess, u32 refcon, u8* filled,
                                              ZTBCURSOR* cursor);
// Lets the user switch the nine user access bits; false when cancelled (the bits stay).
bool ZTB_UI_ACCESS_EDIT(u32* rights);
// The second and third synchronisation values edited (the first shown); false when cancelled.
bool _ZTB_UI_SYNCHRO_EDIT(u32 values[3]);

// Edits record `index` of the cursor's found set (or, with isNew, a new record) in the record
// editor and writes it back; the id of the record written, 1 when a record-edit hook did the work,
// 0 when nothing was written.
u32 ZTB_UI_RECORD_EDIT(ZTBCURSOR* cursor, u32 index, i8 isNew, u32 userAccess);
// Options: 1 a new record, 2 the record moves between the cursor and the editor instead of being
// copied, 4 the write waits, 8 the editor's clone gets the cursor's hooks.
u32 ZTB_UI_RECORD_EDIT_EXTENDED(ZTBCURSOR* cursor, u32 index, u32 userAccess, u32 options);

// The dialogs' procedures (public for the tests and the fuzz programs).
u32 _ZTB_UI_RECORD_EDIT_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                             std::uintptr_t x, void* userData);
u8 _ZTB_UI_RECORD_EDIT_CLEANUP(struct QVWIND* window, u16* width, u16* height);
bool _ZTB_UI_RECORD_EDIT_CONTAINER(ZTBCURSOR* cursor, const ZTBFIELD* field, u32 record, struct QVWIND* window);
u32 _ZTB_UI_RECORD_SELECT_BY_FIELD_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                                        std::uintptr_t x, void* userData);
u32 _ZTB_UI_ACCESS_EDIT_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                             std::uintptr_t x, void* userData);
u32 _ZTB_UI_SYNCHRO_EDIT_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                              std::uintptr_t x, void* userData);
