// File types and file names.
#include "framework/ft_types.h"

#include <cstring>

#include "framework/mem.h"

namespace {

// FT_FILETYPE_REGISTER hands the address of this pointer to the array code, which may change it,
// so entry addresses should not be kept across a registration.
FTFILETYPE* gFT_TYPES = nullptr;  // dynamic array, only grows
u32 gFT_TYPE_COUNT = 0;

struct FT_BUILTIN {
  const char* extension;
  u32 type;
};

// Consulted after the registry; extensions compare case-blind.
constexpr FT_BUILTIN kFT_BUILTIN[] = {
    {"bmp", FOURCC("BMP ")},  {"txt", FOURCC("TEXT")},  {"wav", FOURCC("WAVE")},
    {"tga", FOURCC("TPIC")},  {"ps", FOURCC("8BIM")},   {"nvr", FOURCC("nvqm")},
    {"pict", FOURCC("PICT")}, {"gif", FOURCC("GIFf")},  {"mov", FOURCC("MooV")},
    {"exe", FOURCC("APPL")},  {"c", FOURCC("TEXT")},    {"h", FOURCC("TEXT")},
    {"LIB", FOURCC("iLIB")},  {"aiff", FOURCC("AIFF")}, {"tex", FOURCC("ZTBE")},
    {"txtp", FOURCC("TXTP")}, {"trns", FOURCC("TRNS")}, {"ttx", FOURCC("TTPD")},
    {"tto", FOURCC("TTFP")},  {"txtc", FOURCC("TXTC")}, {"jpg", FOURCC("JPEG")},
    {"tif", FOURCC("TIFF")},  {"sgi", FOURCC(".SGI")},  {"png", FOURCC("PNGf")},
    {"pke", FOURCC("PKE ")},  {"tpo", FOURCC("TPO ")},
};

u8 _FT_LOWER(u8 c) { return (c >= 'A' && c <= 'Z') ? u8(c + 32) : c; }

// Case-blind (ASCII) equality of a length-prefixed text and a C text.
bool _FT_EQUAL_C(ConstStringPtr p, const char* c) {
  // The length is compared first, so the loop never runs past the end of either text.
  std::size_t n = std::strlen(c);
  if (p[0] != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (_FT_LOWER(p[i + 1]) != _FT_LOWER(u8(c[i]))) return false;
  return true;
}

bool _FT_EQUAL_P(ConstStringPtr a, ConstStringPtr b) {
  if (a[0] != b[0]) return false;
  for (u32 i = 1; i <= a[0]; ++i)
    if (_FT_LOWER(a[i]) != _FT_LOWER(b[i])) return false;
  return true;
}

// Built by shifts, so the first character is the most significant byte whatever the host's byte
// order: "TEXT" gives 0x54455854.
u32 _FT_CODE(const u8* c) { return (u32(c[0]) << 24) | (u32(c[1]) << 16) | (u32(c[2]) << 8) | u32(c[3]); }

// src is bare characters without a length byte. dst needs max + 1 bytes, which is why callers pass
// the field size less one.
void _FT_COPY_CUT(StringPtr dst, const u8* src, u32 n, u32 max) {
  if (n > max) n = max;
  dst[0] = u8(n);
  if (n) std::memcpy(dst + 1, src, n);
}

}  // namespace

u8 FT_FILETYPE_REGISTER(u32 type, ConstStringPtr extension, ConstStringPtr description) {
  if (!MEM_DB_ADD_AT_END(&gFT_TYPES, sizeof(FTFILETYPE), kMEM_CLEAR)) return 0;
  // The count rises only after the array has grown, so it never covers an entry that does not
  // exist. Duplicates are not looked for; FT_EXT2OSType takes the earliest match.
  FTFILETYPE* e = MEM_DB_AT<FTFILETYPE>(gFT_TYPES, gFT_TYPE_COUNT++);
  e->type = type;
  if (extension) {
    const u8* s = extension + 1;
    u32 n = extension[0];
    // Only one point goes: ".txt" is stored as "txt" with n going from 4 to 3.
    if (n && s[0] == '.') ++s, --n;
    _FT_COPY_CUT(e->extension, s, n, sizeof(e->extension) - 1);
  }
  if (description) _FT_COPY_CUT(e->description, description + 1, description[0], sizeof(e->description) - 1);
  return 1;
}

u32 FT_FILETYPE_COUNT() { return gFT_TYPE_COUNT; }

const FTFILETYPE* FT_FILETYPE_GET(u32 index) {
  return index < gFT_TYPE_COUNT ? MEM_DB_AT<FTFILETYPE>(gFT_TYPES, index) : nullptr;
}

namespace {
// Index of the name's last point, searched from the end down to the first character; 0 for none.
u32 _FT_LAST_POINT(ConstStringPtr name) {
  // A point in first place counts too, so ".abc" has the extension "abc". Counting down to 1 keeps
  // the length byte out of the search.
  for (u32 i = name[0]; i >= 1; --i)
    if (name[i] == '.') return i;
  return 0;
}
}  // namespace

u32 FT_EXT2OSType(ConstStringPtr name) {
  if (!name || !name[0]) return kFT_TYPE_UNKNOWN;
  u32 dot = _FT_LAST_POINT(name);
  if (!dot) return kFT_TYPE_UNKNOWN;
  // The extension: at most five characters after the point.
  Str15 ext;
  // With "a.b.jpeg2000" the last point is at 4, eight characters follow it, and ext becomes
  // "jpeg2".
  _FT_COPY_CUT(ext, name + dot + 1, name[0] - dot, 5);
  for (u32 i = 0; i < gFT_TYPE_COUNT; ++i) {
    const FTFILETYPE* e = MEM_DB_AT<FTFILETYPE>(gFT_TYPES, i);
    if (_FT_EQUAL_P(e->extension, ext)) return e->type;
  }
  for (const FT_BUILTIN& b : kFT_BUILTIN)
    if (_FT_EQUAL_C(ext, b.extension)) return b.type;
  // The rule: the extension itself, blank-padded and lower-cased.
  u8 code[4] = {' ', ' ', ' ', ' '};
  for (u32 i = 0; i < 4 && i < ext[0]; ++i) code[i] = _FT_LOWER(ext[i + 1]);
  return _FT_CODE(code);
}

void FT_FIX_FILETYPE(ConstStringPtr name, void* finderInfo) {
  if (!finderInfo) return;
  u32 type;
  // Copied with memcpy because finderInfo is an untyped pointer that need not be aligned for a
  // u32.
  std::memcpy(&type, finderInfo, 4);
  if (type == 0 || type == kFT_TYPE_UNKNOWN || type == FOURCC("BINA") || type == FOURCC("    ")) {
    type = FT_EXT2OSType(name);
    std::memcpy(finderInfo, &type, 4);
  }
}

void FT_OSType_TO_TEXT(u32 type, StringPtr out) {
  if (!out) return;
  out[0] = 4;
  out[1] = u8(type >> 24);
  out[2] = u8(type >> 16);
  out[3] = u8(type >> 8);
  out[4] = u8(type);
}

u32 FT_TEXT_TO_OSType(StringPtr text) {
  if (!text) return kFT_TYPE_UNKNOWN;
  while (text[0] < 4) text[++text[0]] = '?';
  return _FT_CODE(text + 1);
}

bool FT_GET_FILENAME_EXTENSION(ConstStringPtr name, StringPtr out) {
  if (!out) return false;
  out[0] = 0;
  if (!name) return false;
  u32 dot = _FT_LAST_POINT(name);
  if (!dot) return false;
  // out needs 33 bytes. It is filled even when the answer is false, so "main.c" gives "c" and
  // false.
  _FT_COPY_CUT(out, name + dot + 1, name[0] - dot, 32);
  return out[0] >= 2 && out[0] <= 4;
}

void FT_FIX_FILENAME(StringPtr name) {
  if (!name) return;
  // Works byte by byte and keeps the length, so a character stored as two bytes above 126 becomes
  // two underscores.
  for (u32 i = 1; i <= name[0]; ++i) {
    u8& c = name[i];
    if (c == '/' || c == ':')
      c = '_';
    else if (c == '#')
      c = '-';
    else if (c < 32 || c > 126)
      c = '_';
  }
}
