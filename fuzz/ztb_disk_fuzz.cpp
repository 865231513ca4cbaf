// A table folder from outside: any bytes become its description, record, free-slot and
// preference files, and the table is read and written through the file layer as the engine
// would (description and preferences, count, every slot, the free-slot stack, new records,
// deletions, a gap fill, a cut). Nothing may read or write out of bounds or crash. When the
// first byte asks for it, the description is made by the engine from a few field types in the
// input instead, so that the record files are read with a layout that parses.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_disk.h"
#include "framework/mem.h"
#include "platform/os_folders.h"
#include "support/tagged_seed.h"
#include "support/temp_home.h"

namespace {

std::string gDir;

void _WRITE(const char* ext, const uint8_t* data, size_t size) {
  std::string path = gDir + "/F" + ext;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Takes a part of the input: a u16 length, then that many bytes (cut to what is left).
const uint8_t* _PART(const uint8_t** data, size_t* size, size_t* length) {
  if (*size < 2) {
    *length = 0;
    return *data;
  }
  size_t n = (*data)[0] | ((*data)[1] << 8);
  *data += 2;
  *size -= 2;
  if (n > *size) n = *size;
  const uint8_t* part = *data;
  *data += n;
  *size -= n;
  *length = n;
  return part;
}

void _PUT_PART(FuzzBytes& v, const FuzzBytes& part) {
  v.push_back(u8(part.size()));
  v.push_back(u8(part.size() >> 8));
  v.insert(v.end(), part.begin(), part.end());
}

// Seeds: a table folder as the engine writes it - description, five records with one deleted,
// the free-slot stack and the preferences - taken as files (the first byte 0 or 8) and, with the
// engine's layout made from field-type bytes (2), the same records.
void _SEEDS() {
  const u8 name[] = {1, 'F'};
  ZTBTABLE* table = _ZTB_BASE_TABLE_NEW(name, FOURCC("Fuzz"));
  i16 volume = 0;
  u32 folder = 0;
  if (!table || !OS_FOLDER_ID(gDir, &volume, &folder)) std::abort();
  table->folder.volume = volume;
  table->folder.folder = folder;
  const u8 fname[] = {1, 'f'};
  const u8 types[] = {kZTB_FT_U32, kZTB_FT_STR31, kZTB_FT_QVT};
  _ZTB_BASE_FIELD_ADD(&table->stored, FOURCC("NULL"), fname, kZTB_FT_RECHEADER, 24, kZTB_FF_RECORD_HEADER);
  for (size_t i = 0; i < sizeof types; i++) {
    u32 fsize = 0;
    _ZTB_BASE_FIELD_SIZE_BY_TYPE(types[i], &fsize);
    _ZTB_BASE_FIELD_ADD(&table->stored, FOURCC("Fld0") + u32(i), fname, types[i], fsize, 0);
  }
  if (!_ZTB_DISK_SAVE_DESC(table)) std::abort();
  u8* record = static_cast<u8*>(MEM_NEW_PTR(table->stored.recordSize, kMEM_CLEAR));
  for (u32 i = 0; i < 5; i++) {
    for (u32 k = 24; k < table->stored.recordSize; k++) record[k] = u8(i * 31 + k);
    u32 slot = 0;
    _ZTB_DISK_SAVE_RECORD(table, record, &slot, 1);
    if (i == 2) _ZTB_DISK_DEL_RECORD(table, record, slot);
  }
  MEM_DISPOSE_PTR(&record);
  _ZTB_DISK_SAVE_PREF(table);
  _ZTB_DISK_CLOSE_FILES(table);
  _ZTB_BASE_TABLE_FREE(&table);
  auto file = [](const char* ext) { return FUZZ_FILE_BYTES(gDir + "/F" + ext); };
  for (u8 options : {u8(0), u8(8), u8(1 | 4)}) {
    FuzzBytes v{options};
    _PUT_PART(v, file(".des"));
    _PUT_PART(v, file(".dat"));
    _PUT_PART(v, file(".del"));
    const FuzzBytes prf = file(".prf");
    v.insert(v.end(), prf.begin(), prf.end());
    FUZZ_SEED(("table-" + std::to_string(options)).c_str(), v);
  }
  // Every count and size of the description one up and one down (the 'desc' and 'fiel' tags'
  // sizes and counts, the record size, the field count, each field's size and offset), and the
  // free-slot stack one entry longer and cut inside its last entry.
  const FuzzBytes des = file(".des"), dat = file(".dat"), del = file(".del");
  auto put = [](FuzzBytes& b, size_t at, int width, int delta) {
    u32 v = 0;
    for (int i = 0; i < width; i++) v = v << 8 | b[at + i];
    v += u32(delta);
    for (int i = width - 1; i >= 0; i--, v >>= 8) b[at + i] = u8(v);
  };
  constexpr size_t kDESC_AT = 44 + 12, kFIEL_TAG = kDESC_AT + 84, kFIELDS = kFIEL_TAG + 12;
  struct Count {
    const char* name;
    size_t at;
    int width;
  };
  std::vector<Count> counts = {{"desc-size", 44 + 4, 4}, {"desc-count", 44 + 8, 4}, {"record-size", kDESC_AT + 8, 4},
                               {"field-count", kDESC_AT + 12, 2}, {"fiel-size", kFIEL_TAG + 4, 4},
                               {"fiel-count", kFIEL_TAG + 8, 4}};
  for (size_t f = 0; f <= sizeof types; f++) {
    counts.push_back({"field-offset", kFIELDS + f * 72 + 4, 4});
    counts.push_back({"field-size", kFIELDS + f * 72 + 8, 4});
  }
  int k = 0;
  for (const Count& c : counts) {
    for (int d : {-1, 1}) {
      FuzzBytes damaged = des;
      if (c.at + c.width > damaged.size()) continue;
      put(damaged, c.at, c.width, d);
      FuzzBytes v{0};
      _PUT_PART(v, damaged);
      _PUT_PART(v, dat);
      _PUT_PART(v, del);
      FUZZ_SEED(("count-" + std::to_string(k++) + "-" + c.name + (d > 0 ? "+1" : "-1")).c_str(), v);
    }
  }
  for (size_t cut : {del.size() + 4, del.size() > 2 ? del.size() - 2 : 0}) {
    FuzzBytes longer = del;
    longer.resize(cut, 0xFF);
    FuzzBytes v{8};
    _PUT_PART(v, des);
    _PUT_PART(v, dat);
    _PUT_PART(v, longer);
    FUZZ_SEED(("free-slots-" + std::to_string(cut)).c_str(), v);
  }
  FuzzBytes made{2};
  _PUT_PART(made, FuzzBytes(types, types + sizeof types));
  _PUT_PART(made, file(".dat"));
  _PUT_PART(made, file(".del"));
  FUZZ_SEED("engine-layout", made);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/ztb-disk-fuzz-XXXXXX";
  if (!MakeTempHome(tmpl)) std::abort();
  gDir = tmpl;
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  data++;
  size--;
  std::filesystem::remove_all(gDir);
  std::filesystem::create_directories(gDir);

  const u8 name[] = {1, 'F'};
  ZTBTABLE* table = _ZTB_BASE_TABLE_NEW(name, FOURCC("Fuzz"));
  if (!table) return 0;
  i16 volume = 0;
  u32 folder = 0;
  if (!OS_FOLDER_ID(gDir, &volume, &folder)) {
    _ZTB_BASE_TABLE_FREE(&table);
    return 0;
  }
  table->folder.volume = volume;
  table->folder.folder = folder;
  table->prefs.fileCloseDelay = (options & 1) ? 5 : 0;

  size_t n = 0;
  const uint8_t* des = _PART(&data, &size, &n);
  if (options & 2) {
    // A layout the engine makes: the header, then one field per byte of the part.
    const u8 fname[] = {1, 'f'};
    _ZTB_BASE_FIELD_ADD(&table->stored, FOURCC("NULL"), fname, kZTB_FT_RECHEADER, 24, kZTB_FF_RECORD_HEADER);
    for (size_t i = 0; i < n && i < 8; i++) {
      u16 type = u16(des[i] % 28);
      u32 fsize = 0;
      if (!_ZTB_BASE_FIELD_SIZE_BY_TYPE(type, &fsize)) fsize = 1 + des[i] / 28;
      _ZTB_BASE_FIELD_ADD(&table->stored, FOURCC("Fld0") + u32(i), fname, type, fsize, 0);
    }
    _ZTB_DISK_SAVE_DESC(table);
  } else {
    _WRITE(".des", des, n);
  }
  const uint8_t* dat = _PART(&data, &size, &n);
  _WRITE(".dat", dat, n);
  const uint8_t* del = _PART(&data, &size, &n);
  _WRITE(".del", del, n);
  _WRITE(".prf", data, size);

  _ZTB_BASE_DESC_FREE(&table->stored);
  table->stored = ZTBDESC{};
  std::memcpy(table->stored.name, name, sizeof(name));
  if (_ZTB_DISK_LOAD_DESC(table)) {
    _ZTB_DISK_LOAD_PREF(table);
    table->prefs.fileCloseDelay = (options & 1) ? 5 : 0;
    if (options & 4) table->stored.flags |= kZTB_TF_SCRAMBLED;
    u32 count = _ZTB_DISK_RECORD_COUNT(table);
    for (u32 i = 0; i < count && i < 64; i++) {
      u8* r = _ZTB_DISK_LOAD_RECORD(table, i);
      if (r && (options & 8)) _ZTB_DISK_SAVE_RECORD(table, r, &i, 0);
      MEM_DISPOSE_PTR(&r);
      ZTBRECHEADER h;
      u8 filled = 0;
      _ZTB_DISK_LOAD_RECORD_HEAD(table, i, &h, &filled);
    }
    _ZTB_DISK_LOAD_RECORD(table, count);  // the first slot past the end
    u8* blank = static_cast<u8*>(MEM_NEW_PTR(table->stored.recordSize, kMEM_CLEAR));
    if (blank) {
      blank[24 % table->stored.recordSize] = 1;
      u32 slot = 0;
      for (int i = 0; i < 3; i++) _ZTB_DISK_SAVE_RECORD(table, blank, &slot, 1);
      _ZTB_DISK_DEL_RECORD(table, blank, slot);
      MEM_DISPOSE_PTR(&blank);
    }
    _ZTB_DISK_DEL_COUNT(table);
    _ZTB_DISK_FILL_ONE_GAP(table, options >> 4);
    u32 last = 0;
    _ZTB_DISK_GET_LAST_USED(table, &last);
    _ZTB_DISK_SET_COUNT(table, table->recordCount / 2);
  }
  _ZTB_DISK_CLOSE_FILES(table);
  _ZTB_BASE_TABLE_FREE(&table);
  return 0;
}
