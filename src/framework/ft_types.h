// File types and file names: the four-character type a file name implies (a registry that modules
// fill at start-up, then a built-in table, then a rule on the extension), codes as text and back,
// extensions, and names made safe for the file system.
#pragma once

#include "framework/qv_types.h"

// One registry entry. The registry only grows: entries are appended and never removed.
typedef struct FTFILETYPE {
  Str63 description;  // e.g. "QuickTime Format"
  u32 type;           // the four-character file type
  Str15 extension;    // without its leading point
} FTFILETYPE;

// The "no type" code.
constexpr u32 kFT_TYPE_UNKNOWN = 0x3F3F3F3Fu;  // '????'

// ---- Registry ----
// Appends {type, extension, description}; a leading point of the extension is dropped and both
// texts are cut to their fields. 0 when memory runs out, else 1.
u8 FT_FILETYPE_REGISTER(u32 type, ConstStringPtr extension, ConstStringPtr description);
// Number of registered entries and entry i (from 0); NULL past the end.
u32 FT_FILETYPE_COUNT();
const FTFILETYPE* FT_FILETYPE_GET(u32 index);

// ---- Types from names ----
// The file type a name implies: registry, then the built-in table (case ignored), then the
// extension itself padded with blanks and lower-cased ("xyz" gives 'xyz '). No point: '????'.
u32 FT_EXT2OSType(ConstStringPtr name);
// When the finder information's type (its first four bytes, host order) is 0, '????', 'BINA' or
// four blanks, replaces it by FT_EXT2OSType(name); other types are left alone.
void FT_FIX_FILETYPE(ConstStringPtr name, void* finderInfo);

// ---- Codes as text ----
// out = the four characters of the code, most significant byte first (length 4).
void FT_OSType_TO_TEXT(u32 type, StringPtr out);
// The code of the first four characters; a shorter text is first padded with '?' in place.
u32 FT_TEXT_TO_OSType(StringPtr text);

// ---- Names ----
// out = the characters after the last point (at most 32), empty without one. True for 2 to 4.
bool FT_GET_FILENAME_EXTENSION(ConstStringPtr name, StringPtr out);
// In place: '/' and ':' become '_', '#' becomes '-', anything outside 32 to 126 becomes '_'.
void FT_FIX_FILENAME(StringPtr name);
