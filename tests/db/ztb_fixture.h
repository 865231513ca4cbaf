// A table in a temporary folder for the engine's tests: the table record made as the base layer
// makes it, fields added in order, records built field by field, and the folder's files read
// back raw or checked with the consistency checker.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_disk.h"
#include "framework/mem.h"
#include "framework/qvt.h"
#include "framework/log_capture.h"
#include "platform/os_folders.h"
#include "ztb_check.h"

class TableTest : public LoggedTest {
 public:
  static u32 FOURCC4(const char* s) { return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u8(s[3]); }
  static std::vector<u8> LE(std::vector<u32> words) {
    std::vector<u8> out;
    for (u32 w : words) {
      for (int i = 0; i < 4; i++) out.push_back(u8(w >> (8 * i)));
    }
    return out;
  }

 protected:
  ZTBTABLE* table = nullptr;
  std::string folder;

  void TearDown() override {
    if (table) {
      _ZTB_DISK_CLOSE_FILES(table);
      _ZTB_BASE_TABLE_FREE(&table);
    }
    LoggedTest::TearDown();
  }

  // A table "T" with the record header and the given fields ({id, type, size}); closeDelay 0
  // closes every file after each call, so the files on disk are always current.
  struct FieldSpec {
    const char* id;
    u16 type;
    u32 size;
  };
  void Make(std::vector<FieldSpec> fields, u32 closeDelay = 0, const char* name = "T") {
    Str63 pname;
    QV_PSTR_FROM_C(pname, name, 63);
    table = _ZTB_BASE_TABLE_NEW(pname, FOURCC("TabT"));
    ASSERT_NE(table, nullptr);
    Add("NULL", kZTB_FT_RECHEADER, 24, kZTB_FF_RECORD_HEADER);
    for (const FieldSpec& f : fields) Add(f.id, f.type, f.size, 0);
    table->prefs.fileCloseDelay = closeDelay;
    UseFolder(name);
    ASSERT_TRUE(_ZTB_DISK_SAVE_DESC(table));
  }
  void Add(const char* id, u16 type, u32 size, u32 flags) {
    Str31 n;
    QV_PSTR_FROM_C(n, id, 31);
    ASSERT_TRUE(_ZTB_BASE_FIELD_ADD(&table->stored, FOURCC4(id), n, type, size, flags));
  }
  void UseFolder(const char* name) {
    folder = home + "/" + name;
    std::filesystem::create_directories(folder);
    i16 volume = 0;
    u32 id = 0;
    ASSERT_TRUE(OS_FOLDER_ID(folder, &volume, &id));
    table->folder.volume = volume;
    table->folder.folder = id;
  }

  u32 RS() const { return table->stored.recordSize; }
  const ZTBFIELD& F(u16 i) const { return table->stored.fields[i]; }
  // A live record with the id; every other field empty.
  std::vector<u8> Record(u32 id) const {
    std::vector<u8> r(RS(), 0);
    std::memcpy(r.data(), &id, 4);
    r[24] = 1;
    return r;
  }
  template <typename T>
  static void Put(std::vector<u8>& r, const ZTBFIELD& f, T v) {
    std::memcpy(r.data() + f.offset, &v, sizeof(T));
    r[f.offset + f.size] = 1;
  }
  u32 Insert(u32 id) {
    std::vector<u8> r = Record(id);
    u32 n = 0;
    EXPECT_TRUE(_ZTB_DISK_SAVE_RECORD(table, r.data(), &n, 1));
    return n;
  }
  void Delete(u32 n) {
    std::vector<u8> r = Record(0);
    ASSERT_TRUE(_ZTB_DISK_LOAD_RECORD_TO_BUF(table, n, r.data()));
    ASSERT_TRUE(_ZTB_DISK_DEL_RECORD(table, r.data(), n));
  }

  std::string Path(const char* ext) const { return folder + "/T" + std::string(ext); }
  std::vector<u8> FileBytes(const char* ext) const {
    std::ifstream in(Path(ext), std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteFile(const char* ext, const std::vector<u8>& bytes) const {
    std::ofstream out(Path(ext), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void ExpectConsistent() {
    _ZTB_DISK_CLOSE_FILES(table);
    ZTBCHECK c = ZTB_CHECK_TABLE(folder, "T");
    EXPECT_TRUE(c.problems.empty()) << ZTB_CHECK_REPORT(c);
  }
};
