// Index and heap files from outside: any bytes become an index's main and data files and a
// container heap, with a record file of records naming entries in that heap. The index is loaded
// (or found unusable and rebuilt), walked, searched, changed and saved; the heap is read, written
// and scanned. Nothing may read or write out of bounds or crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/ztb_base.h"
#include "db/ztb_comp.h"
#include "db/ztb_cont.h"
#include "db/ztb_disk.h"
#include "db/ztb_idx.h"
#include "framework/mem.h"
#include "platform/os_folders.h"
#include "support/tagged_seed.h"
#include "support/temp_home.h"

namespace {

std::string gDir;

void _WRITE(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen((gDir + "/" + name).c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Seeds: the index files the engine saves after a run with no files given (it builds the indexes,
// inserts and deletes keys and saves them), for the number and the text index, plain and scrambled,
// in small and large blocks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/ztb-idx-fuzz-XXXXXX";
  if (!MakeTempHome(tmpl)) std::abort();
  gDir = tmpl;
  FUZZ_SEEDS_RUN([] {
    for (u8 options : {u8(0), u8(4), u8(4 | 2), u8(0x40), u8(8 | 0x20)}) {
      LLVMFuzzerTestOneInput(&options, 1);
      const char* key = (options & 4) ? "S" : "K";
      FuzzBytes v{options};
      _PUT_PART(v, FUZZ_FILE_BYTES(gDir + "/" + key + "-Main.idx"));
      _PUT_PART(v, FUZZ_FILE_BYTES(gDir + "/" + key + "-1.idx"));
      _PUT_PART(v, FUZZ_FILE_BYTES(gDir + "/F.dat"));
      FUZZ_SEED(("index-" + std::to_string(options)).c_str(), v);
    }
    // The text index in small blocks with each count of its main file one up and one down: the
    // tags' sizes and counts, max entries, and every block's number and entry count.
    const u8 options = 4;
    LLVMFuzzerTestOneInput(&options, 1);
    const FuzzBytes main = FUZZ_FILE_BYTES(gDir + "/S-Main.idx"), data = FUZZ_FILE_BYTES(gDir + "/S-1.idx"),
                    records = FUZZ_FILE_BYTES(gDir + "/F.dat");
    constexpr size_t kIDXM_TAG = 44, kMAX = 44 + 12 + 96, kIDXB_TAG = 44 + 12 + 680, kBLOCKS = kIDXB_TAG + 12;
    if (main.size() < kBLOCKS) std::abort();
    const u32 blocks = u32(main[kIDXB_TAG + 8]) << 24 | u32(main[kIDXB_TAG + 9]) << 16 | u32(main[kIDXB_TAG + 10]) << 8 |
                       main[kIDXB_TAG + 11];
    struct Count {
      size_t at;
      bool bigEndian;
    };
    std::vector<Count> counts = {{kIDXM_TAG + 4, true}, {kIDXM_TAG + 8, true}, {kMAX, false}, {kIDXB_TAG + 4, true},
                                 {kIDXB_TAG + 8, true}};
    for (u32 b = 0; b < blocks; b++) {
      counts.push_back({kBLOCKS + b * 56, false});
      counts.push_back({kBLOCKS + b * 56 + 12, false});
    }
    int k = 0;
    for (const Count& c : counts) {
      for (int d : {-1, 1}) {
        FuzzBytes damaged = main;
        if (c.at + 4 > damaged.size()) continue;
        u32 v32 = 0;
        if (c.bigEndian) {
          for (int i = 0; i < 4; i++) v32 = v32 << 8 | damaged[c.at + i];
          v32 += u32(d);
          for (int i = 3; i >= 0; i--, v32 >>= 8) damaged[c.at + i] = u8(v32);
        } else {
          std::memcpy(&v32, &damaged[c.at], 4);
          v32 += u32(d);
          std::memcpy(&damaged[c.at], &v32, 4);
        }
        FuzzBytes v{options};
        _PUT_PART(v, damaged);
        _PUT_PART(v, data);
        _PUT_PART(v, records);
        FUZZ_SEED(("count-" + std::to_string(k++) + (d > 0 ? "+1" : "-1")).c_str(), v);
      }
    }
  });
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
  table->prefs.indexBlockSize = 40u << (options >> 5);
  const u8 hname[] = {4, 'N', 'U', 'L', 'L'}, kname[] = {1, 'K'}, tname[] = {1, 'S'}, cname[] = {1, 'C'};
  _ZTB_BASE_FIELD_ADD(&table->stored, FOURCC("NULL"), hname, kZTB_FT_RECHEADER, 24, kZTB_FF_RECORD_HEADER);
  _ZTB_BASE_FIELD_ADD(&table->stored, FOURCC("KKKK"), kname, kZTB_FT_U32, 4, kZTB_FF_INDEXED);
  _ZTB_BASE_FIELD_ADD(&table->stored, FOURCC("SSSS"), tname, kZTB_FT_STR31, 32, kZTB_FF_INDEXED);
  _ZTB_BASE_FIELD_ADD(&table->stored, FOURCC("CCCC"), cname, kZTB_FT_CONTAINER, 96, 0);
  if (options & 2) table->stored.flags |= kZTB_TF_SCRAMBLED;
  _ZTB_DISK_SAVE_DESC(table);

  size_t n = 0;
  const uint8_t* part = _PART(&data, &size, &n);
  _WRITE((options & 4) ? "S-Main.idx" : "K-Main.idx", part, n);
  part = _PART(&data, &size, &n);
  _WRITE((options & 4) ? "S-1.idx" : "K-1.idx", part, n);
  part = _PART(&data, &size, &n);
  _WRITE("F.dat", part, n);
  _WRITE("C-1.cda", data, size);

  for (u16 i = 0; i < 3; i++) _ZTB_IDX_CREATE_EXT(table, &table->stored.fields[i], (options & 8) ? 1 : 0, 0);
  for (ZTBINDEX* x = table->indexes; x; x = x->next) {
    u32 b = 0, p = 0, id = 0, num = 0, count = 0;
    for (int steps = 0; steps < 256 && (steps ? ZTB_IDX_WALK_FORWARD(x, &b, &p, &id, &num)
                                             : ZTB_IDX_WALK_FIRST(x, &b, &p, &id, &num));
         steps++) {
    }
    u8 key[32] = {3, 'a', 'b', 'c'};
    for (u16 op : {4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17}) {
      u32* v = ZTB_IDX_FIND_RECORDS(x, key, op, &count);
      MEM_DISPOSE_PTR(&v);
    }
    u32* v = ZTB_IDX_FIND_RECORDS_BY_RANGE(x, key, key, &count);
    MEM_DISPOSE_PTR(&v);
    u8* all = ZTB_IDX_GET_ALL_DATA(x, &count);
    MEM_DISPOSE_PTR(&all);
    std::vector<u8> r(table->stored.recordSize, 0);
    r[24] = 1;
    for (u32 k = 0; k < 12; k++) {
      std::memcpy(r.data(), &k, 4);
      std::memcpy(r.data() + x->field.offset, &k, 4);
      r[x->field.offset + x->field.size] = 1;
      _ZTB_IDX_INSERT(x, r.data(), k * 3, 0, 0, 0, 1);
      if (k % 3 == 0) _ZTB_IDX_DELETE(x, r.data(), k * 3, 1);
    }
    _ZTB_IDX_SET_MAX_BLOK_SIZE(x, 80);
    _ZTB_IDX_IDLE(x);
    _ZTB_IDX_SAVE(x);
  }
  // The mount's proof of every index against the records (which rebuilds what differs).
  _ZTB_BASE_TABLE_CHECK_INDEXES(table);
  // Records of the record file name heap entries; read them and scan the heap.
  u32 count = _ZTB_DISK_RECORD_COUNT(table);
  for (u32 i = 0; i < count && i < 16; i++) {
    u8* r = _ZTB_DISK_LOAD_RECORD(table, i);
    if (!r) continue;
    u32 id = 0;
    std::memcpy(&id, r, 4);
    MEM_DISPOSE_PTR(&r);
    void* d = nullptr;
    _ZTB_CONT_DATA_GET(table, FOURCC("CCCC"), id, &d, 0);
    MEM_DISPOSE_PTR(&d);
    if (options & 16) {
      ZTBCONTREF ref{};
      _ZTB_CONT_DATA_STORE(table, FOURCC("CCCC"), id, &ref, "data", 4);
    }
  }
  ZTB_CONT_FIX(table);
  _ZTB_CONT_INS_QUEUE_RESET();
  while (table->indexes) {
    ZTBINDEX* x = table->indexes;
    _ZTB_IDX_DISPOSE(&x);
  }
  _ZTB_DISK_CLOSE_FILES(table);
  _ZTB_BASE_TABLE_FREE(&table);
  return 0;
}
