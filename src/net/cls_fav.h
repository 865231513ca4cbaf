// The user's address book: the file "Address Book" in the settings folder, one tagged record 'ADDR'
// of 456-byte address records.
#pragma once

#include "framework/qv_types.h"
#include "net/cls_adr.h"

constexpr u32 kCLS_FAV_TAG = FOURCC("ADDR");

// A MEM_DB_ array of CLS_ADR, or NULL when the file is missing, empty or of another tag or size.
CLS_ADR* CLS_FAV_READ();
bool CLS_FAV_WRITE(const CLS_ADR* array);
// Decodes the bytes of an address book (tag and records); NULL when they are not one. Every text
// length is cut to its field.
CLS_ADR* CLS_FAV_DECODE(const u8* bytes, u64 length);
// Encodes an array of count records as the file's bytes into a new block (NULL when empty).
u8* CLS_FAV_ENCODE(const CLS_ADR* array, u32 count, u64* length);
