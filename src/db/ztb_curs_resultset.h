// Stored result sets: a query can write its results into two files instead of a found set, and
// fetch jobs read them back in chunks. Both lie in the base's folder (the application's folder when
// the base is not found) and are named after the requester's connection number in 8 hex digits, "-",
// the cursor id and ".~rs" (the records, appended as they come) or ".~ds" (the description: the
// 84-byte ZTBDESC and its fields, host order, rewritten whole). Connection 0 is a local cursor.
#pragma once

#include "db/ztb.h"

void _ZTB_CURS_RESULTSET_FILE_NAME(u32 baseId, u32 connection, u32 cursorId, QVFSSPEC* out, u8 description);
bool _ZTB_CURS_RESULTSET_WRITE_DESC(u32 baseId, u32 connection, u32 cursorId, const ZTBDESC* desc);
bool _ZTB_CURS_RESULTSET_APPEND(u32 baseId, u32 connection, u32 cursorId, const void* data, u32 bytes);
bool _ZTB_CURS_RESULTSET_DELETE(u32 baseId, u32 connection, u32 cursorId);
// False when the file cannot be opened or holds fewer bytes than asked for.
bool _ZTB_CURS_RESULTSET_FETCH(u32 baseId, u32 connection, u32 cursorId, u64 offset, void* block, u32 bytes);
// A new 84-byte description block (withFields: its fields in a second new block it points to),
// or none when the file cannot be read or its counts do not agree with its length.
ZTBDESC* _ZTB_CURS_RESULTSET_READ_DESC(u32 baseId, u32 connection, u32 cursorId, u8 withFields);
void _ZTB_CURS_RESULTSET_FREE_DESC(ZTBDESC** desc);
