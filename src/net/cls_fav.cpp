// The address book file: one tagged record 'ADDR' of 456-byte address records in host order. The
// file comes from the user's disk, so its tag is checked against the file's length and every
// record's text lengths are cut to their fields before anything is used.
#include "net/cls_fav.h"

#include <cstring>

#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"

namespace {

constexpr u32 kMaxEntries = 100000;  // far beyond any address book a person keeps

bool _CLS_FAV_SPEC(QVFSSPEC* spec) {
  // Beside the program's settings records.
  if (!FT_GET_SYSTEM_PATH(2, spec, ap.settingsFolder)) return false;
  QV_PSTR_FROM_C(spec->name, "Address Book");
  std::memset(spec->longName, 0, sizeof spec->longName);
  std::strcpy(spec->longName, "Address Book");
  return true;
}

// Whether a tag (host order) names an address book that the available bytes can hold.
bool _CLS_FAV_TAG_OK(const FTTAG& tag, u64 available) {
  return tag.type == kCLS_FAV_TAG && tag.size == sizeof(CLS_ADR) && tag.count != 0 && tag.count <= kMaxEntries &&
         available / sizeof(CLS_ADR) >= tag.count;
}

CLS_ADR* _CLS_FAV_NEW_ARRAY(u32 count) {
  return static_cast<CLS_ADR*>(MEM_NEW_PTR(count * u32(sizeof(CLS_ADR)), kMEM_CLEAR));
}

void _CLS_FAV_CLAMP_ALL(CLS_ADR* array, u32 count) {
  for (u32 i = 0; i < count; ++i) CLS_ADR_CLAMP(&array[i]);
}

}  // namespace

CLS_ADR* CLS_FAV_DECODE(const u8* bytes, u64 length) {
  if (!bytes || length < sizeof(FTTAG)) return nullptr;
  FTTAG tag;
  std::memcpy(&tag, bytes, sizeof tag);
  FT_TAG_SWIXEL(&tag);
  if (!_CLS_FAV_TAG_OK(tag, length - sizeof tag)) return nullptr;
  CLS_ADR* array = _CLS_FAV_NEW_ARRAY(tag.count);
  if (!array) return nullptr;
  std::memcpy(array, bytes + sizeof tag, std::size_t(tag.count) * sizeof(CLS_ADR));
  _CLS_FAV_CLAMP_ALL(array, tag.count);
  return array;
}

u8* CLS_FAV_ENCODE(const CLS_ADR* array, u32 count, u64* length) {
  if (length) *length = 0;
  if (!array || count == 0 || count > kMaxEntries) return nullptr;
  u64 n = sizeof(FTTAG) + u64(count) * sizeof(CLS_ADR);
  auto* out = static_cast<u8*>(MEM_NEW_PTR(u32(n), kMEM_CLEAR));
  if (!out) return nullptr;
  FTTAG tag{kCLS_FAV_TAG, u32(sizeof(CLS_ADR)), count};
  FT_TAG_SWIXEL(&tag);
  std::memcpy(out, &tag, sizeof tag);
  std::memcpy(out + sizeof tag, array, std::size_t(count) * sizeof(CLS_ADR));
  if (length) *length = n;
  return out;
}

CLS_ADR* CLS_FAV_READ() {
  QVFSSPEC spec;
  FTREF* ref = nullptr;
  if (!_CLS_FAV_SPEC(&spec) || !FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return nullptr;
  CLS_ADR* array = nullptr;
  FTTAG tag;
  u64 eof = FT_GET_EOF(ref);
  if (eof >= sizeof tag && FT_R_READTAG(ref, &tag) && _CLS_FAV_TAG_OK(tag, eof - sizeof tag)) {
    array = _CLS_FAV_NEW_ARRAY(tag.count);
    if (array && FT_R_READOBJ(ref, tag.count * u32(sizeof(CLS_ADR)), array))
      _CLS_FAV_CLAMP_ALL(array, tag.count);
    else
      MEM_DISPOSE_PTR(&array);
  }
  FT_R_CLOSE(&ref);
  return array;
}

bool CLS_FAV_WRITE(const CLS_ADR* array) {
  u32 count = MEM_DB_OBJCOUNT(array, sizeof(CLS_ADR));
  QVFSSPEC spec;
  FTREF* ref = nullptr;
  if (!_CLS_FAV_SPEC(&spec) || !FT_W_OPEN_EXTENDED(&spec, FOURCC("????"), FOURCC("????"), &ref, 0, 0))
    return false;
  bool ok = FT_W_WRITE(ref, kCLS_FAV_TAG, u32(sizeof(CLS_ADR)), count, count ? array : nullptr);
  ok = FT_W_CLOSE_EXTENDED(&ref, 0) && ok;
  return ok;
}
