// A table with its indexes for the index, cache and container tests: records stored and entered
// into every index as the insert, modify and delete jobs do, the index files read back raw, and
// the index and container checkers run beside the table checker.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "db/ztb_comp.h"
#include "db/ztb_disk_cache.h"
#include "db/ztb_idx.h"
#include "framework/mem.h"
#include "ztb_check_idx.h"
#include "ztb_fixture.h"

class IndexFixture : public TableTest {
 protected:
  u32 count = 0;
  u32 nextId = 1000;
  u32 key_ = 0;

  void TearDown() override {
    if (table) {
      _ZTB_DISK_CACHE_DISPOSE(table);
      CloseIndexes();
    }
    TableTest::TearDown();
  }

  u32& Key(u32 v) {
    key_ = v;
    return key_;
  }

  // A table "T" with one indexed u32 field "Numb".
  void MakeU32(u32 blockBytes = 16384) {
    Make({{"Numb", kZTB_FT_U32, 0}}, 0);
    table->prefs.indexBlockSize = blockBytes;
    MakeIndexes();
  }
  // Every field except containers is indexed.
  void MakeIndexes() {
    for (u16 i = 0; i < table->stored.fieldCount; i++) {
      ZTBFIELD& f = table->stored.fields[i];
      if (f.type == kZTB_FT_CONTAINER) continue;
      f.flags |= kZTB_FF_INDEXED;
    }
    ASSERT_TRUE(_ZTB_DISK_SAVE_DESC(table));
    for (u16 i = 0; i < table->stored.fieldCount; i++) {
      ZTBFIELD& f = table->stored.fields[i];
      if (f.flags & kZTB_FF_INDEXED) {
        ASSERT_NE(_ZTB_IDX_CREATE(table, &f), nullptr);
      }
    }
  }
  void CloseIndexes() {
    while (table && table->indexes) {
      ZTBINDEX* x = table->indexes;
      _ZTB_IDX_DISPOSE(&x);
    }
  }
  void Reopen() {
    CloseIndexes();
    _ZTB_DISK_CLOSE_FILES(table);
    MakeIndexes();
  }
  void Reset() {
    if (!table) return;
    _ZTB_DISK_CACHE_DISPOSE(table);
    CloseIndexes();
    _ZTB_DISK_CLOSE_FILES(table);
    _ZTB_BASE_TABLE_FREE(&table);
    std::filesystem::remove_all(folder);
  }
  ZTBINDEX* Field(u32 i = 1) {
    ZTBINDEX* x = table->indexes;
    while (x && i--) x = x->next;
    return x;
  }

  // Stores a new record and enters it into every index; answers its slot.
  u32 Store(std::vector<u8>& r) {
    u32 n = 0;
    EXPECT_TRUE(_ZTB_DISK_SAVE_RECORD(table, r.data(), &n, 1));
    bool changed = false;
    for (ZTBINDEX* x = table->indexes; x; x = x->next) {
      u8 result = _ZTB_IDX_INSERT(x, r.data(), n, 0, 0, 0, 1);
      EXPECT_NE(result, 0);
      changed = changed || result == 2;
    }
    if (changed) {
      EXPECT_TRUE(_ZTB_DISK_SAVE_RECORD(table, r.data(), &n, 0));
    }
    return n;
  }
  u32 Put(u32 v) {
    std::vector<u8> r = Record(nextId++);
    Put(r, F(1), v);
    return Store(r);
  }
  using TableTest::Put;
  u32 PutText(const std::string& s) {
    std::vector<u8> r = Record(nextId++);
    Str255 p;
    QV_PSTR_FROM_C(p, s.c_str(), u8(std::min<u32>(255, F(1).size - 1)));
    std::memcpy(r.data() + F(1).offset, p, p[0] + 1u);
    r[F(1).offset + F(1).size] = 1;
    return Store(r);
  }
  // A record in slot 0 whose field is empty, so that the next records take slots 1, 2, ...
  void Slot0() {
    std::vector<u8> r = Record(nextId++);
    ASSERT_EQ(Store(r), 0u);
  }
  std::vector<u8> Load(u32 n) {
    std::vector<u8> r(RS(), 0);
    EXPECT_TRUE(_ZTB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data()));
    return r;
  }
  void RemoveSlot(u32 n) {
    std::vector<u8> r = Load(n);
    for (ZTBINDEX* x = table->indexes; x; x = x->next) EXPECT_EQ(_ZTB_IDX_DELETE(x, r.data(), n, 1), 1);
    ASSERT_TRUE(_ZTB_DISK_DEL_RECORD(table, r.data(), n));
  }
  void Remove(u32 value) {
    u32* v = ZTB_IDX_FIND_RECORDS(Field(), &Key(value), kZTB_OP_EQUAL, &count);
    ASSERT_GT(count, 0u);
    u32 n = v[0];
    MEM_DISPOSE_PTR(&v);
    RemoveSlot(n);
  }
  void Change(u32 n, u32 value) {
    std::vector<u8> oldR = Load(n), newR = oldR;
    Put(newR, F(1), value);
    for (ZTBINDEX* x = table->indexes; x; x = x->next) EXPECT_NE(_ZTB_IDX_MODIFY(x, oldR.data(), newR.data(), n, 0, 1), 0);
    ASSERT_TRUE(_ZTB_DISK_SAVE_RECORD(table, newR.data(), &n, 0));
  }
  u32 First(ZTBINDEX* x) {
    u8* keys = ZTB_IDX_GET_ALL_DATA(x, &count);
    u32 v = 0;
    if (keys) std::memcpy(&v, keys, 4);
    MEM_DISPOSE_PTR(&keys);
    return v;
  }
  // Record numbers in key order.
  std::vector<u32> AllInOrder(ZTBINDEX* x) {
    std::vector<u32> out;
    u32 b = 0, p = 0, id = 0, n = 0;
    for (bool ok = ZTB_IDX_WALK_FIRST(x, &b, &p, &id, &n); ok; ok = ZTB_IDX_WALK_FORWARD(x, &b, &p, &id, &n)) {
      out.push_back(n);
    }
    return out;
  }
  // The in-memory invariants: entries ascend by key and record number, each block's last-entry
  // copy is its last entry, counts add up, and block numbers run from 1 to the count.
  void ExpectOrdered(ZTBINDEX* x) {
    u32 total = 0;
    std::vector<bool> numbers(x->blockCount + 1, false);
    std::vector<u8> prev;
    for (u32 i = 0; i < x->blockCount; i++) {
      ZTBIDXBLOK* b = x->blocks[i];
      ASSERT_TRUE(b->number >= 1 && b->number <= x->blockCount && !numbers[b->number]) << "block " << i;
      numbers[b->number] = true;
      ASSERT_TRUE(_ZTB_IDX_PREPARE(x, i));
      ASSERT_TRUE(b->entryCount > 0 || x->blockCount == 1);
      ASSERT_LE(b->entryCount, x->maxEntries);
      for (u32 e = 0; e < b->entryCount; e++) {
        const u8* entry = b->entries + e * x->entrySize;
        if (!prev.empty()) {
          i16 c = _ZTB_COMPARE(x->order.type, prev.data(), 0, entry, 0, x->field.size, kZTB_OP_EQUAL, &x->order);
          u32 pn, en;
          std::memcpy(&pn, prev.data() + x->field.size, 4);
          std::memcpy(&en, entry + x->field.size, 4);
          ASSERT_TRUE(c < 0 || (c == 0 && pn < en)) << "block " << i << " entry " << e;
        }
        prev.assign(entry, entry + x->entrySize);
      }
      if (b->entryCount) {
        ASSERT_EQ(std::memcmp(b->lastKey, prev.data(), x->entrySize), 0) << "block " << i;
      }
      total += b->entryCount;
    }
    EXPECT_EQ(total, x->entryCount);
  }
  // Writes everything out and runs the file checkers.
  void ExpectIndexesConsistent() {
    for (ZTBINDEX* x = table->indexes; x; x = x->next) {
      ASSERT_TRUE(_ZTB_IDX_SAVE(x));
    }
    _ZTB_DISK_CACHE_SAVE(table);
    ExpectConsistent();
    std::vector<std::string> problems = ZTB_CHECK_INDEXES(folder, "T");
    std::vector<std::string> heaps = ZTB_CHECK_CONTAINERS(folder, folder, "T");
    problems.insert(problems.end(), heaps.begin(), heaps.end());
    std::string all;
    for (auto& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
  }

  std::string IdxPath(const std::string& name) const { return folder + "/" + name; }
  static u64 FileSize(const std::string& path) {
    std::error_code ec;
    u64 n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
  }
  static std::vector<u8> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteRaw(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};
