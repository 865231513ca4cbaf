// Byte order of the engine's stored and sent records: descriptions and field descriptors, record
// values field by field by type, record-id lists, query blocks and the remote protocol's headers.
// toHost 1: the data is big-endian and becomes host order (after reading or receiving); 0: host
// order becomes big-endian (before writing or sending).
#pragma once

#include "db/ztb.h"

void _ZTB_SWIXEL_HEADER();                               // the file header is never converted
void _ZTB_SWIXEL_DESC(ZTBDESC* desc);                    // the stored 84 bytes; both directions
void _ZTB_SWIXEL_FIELD(ZTBFIELD* fields, u32 count);     // both directions
// One field's bytes by its type; only the field's own size is ever touched.
void _ZTB_SWIXEL_FIELD_DATA(const ZTBFIELD* field, void* data, u32 tableId, const ZTBDESC* desc, void* record,
                            u8 toHost);
// count records one after another, every field of the description in field order. Fields that
// do not lie wholly inside the record are left alone.
void _ZTB_SWIXEL_RECORDS(const ZTBDESC* desc, void* records, u32 count, u8 toHost);
void _ZTB_SWIXEL_RECIDS(u32* ids, u32 count);
// A query block of `available` bytes: header, keys, from-image and to-image. False, with nothing
// converted, when its counts, sizes or key places do not fit the block or the description.
bool _ZTB_SWIXEL_QUERY(const ZTBDESC* desc, void* query, u32 available, u8 toHost);
// The remote protocol's 48-byte transaction header and its open-cursor block (16 bytes, then a
// ZTBDESC's 84 stored bytes).
constexpr u32 kZTB_CLS_TRANS_SIZE = 48;
constexpr u32 kZTB_CLS_CURS_SIZE = 16 + kZTB_DESC_SIZE;
void _ZTB_SWIXEL_CLS_TRANS(void* header);
void _ZTB_SWIXEL_CLS_CURS(void* block);
