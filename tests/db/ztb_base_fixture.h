// A base in a temporary folder for the engine's tests: the server's own sequence of calls that makes
// (or mounts) its container database, jobs with test executors, and records written the way the
// record-change executors write them (slot, then every index).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_disk.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/mem.h"

// A length-prefixed copy of a C string, for the calls that take names.
struct PSTR {
  Str255 s;
  explicit PSTR(const char* c) { QV_PSTR_FROM_C(s, c, 255); }
  operator ConstStringPtr() const { return s; }
};

constexpr u32 kCONT = FOURCC("CONT");
constexpr u32 kCLIP = FOURCC("CLIP");
constexpr u32 kNAME = FOURCC("Name");
constexpr u32 kPATH = FOURCC("Path");
constexpr u32 kSIZE = FOURCC("Size");
constexpr u32 kOWNR = FOURCC("Ownr");
constexpr u32 kNOTE = FOURCC("Note");  // a field of a later version, added to existing tables

class BaseTest : public LoggedTest {
 protected:
  ZTBBASE* base = nullptr;

  void TearDown() override {
    if (base) ZTB_BASE_KILL(&base);
    LoggedTest::TearDown();
  }

  QVFSSPEC HomeSpec() const {
    QVFSSPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(home, &spec, 1));
    return spec;
  }

  // The server's container database: each table mounted or, when that fails, created; a field of
  // a later version added when missing; the relation declared after every mount; then the base
  // mounted. *created gets how many tables had to be created.
  ZTBBASE* OpenContainers(int* created = nullptr) {
    QVFSSPEC folder = HomeSpec();
    ZTBBASE* b = ZTB_BASE_NEW(&folder, PSTR("Containers"), FOURCC("DSDB"));
    if (!b) return nullptr;
    int made = 0;
    if (!ZTB_BASE_TABLE_MOUNT(b, PSTR("Containers"), kCONT)) {
      made++;
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(b, PSTR("Containers"), kCONT));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(b, kCONT, kNAME, PSTR("Name"), kZTB_FT_STR63, 0, kZTB_FF_INDEXED));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(b, kCONT, kPATH, PSTR("Path"), kZTB_FT_STR255, 0, 0));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_END(b, kCONT));
    }
    if (!ZTB_BASE_TABLE_MOUNT(b, PSTR("Clips"), kCLIP)) {
      made++;
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(b, PSTR("Clips"), kCLIP));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(b, kCLIP, kNAME, PSTR("Name"), kZTB_FT_STR31, 0, 0));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(b, kCLIP, kSIZE, PSTR("Size"), kZTB_FT_U32, 0, 0));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(b, kCLIP, kOWNR, PSTR("Container"), kZTB_FT_RECREF, 0, kZTB_FF_INDEXED));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_END(b, kCLIP));
    }
    if (!ZTB_BASE_TABLE_FIELD_GET(b, kCLIP, kNOTE)) {
      EXPECT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(b, kCLIP, kNOTE, PSTR("Note"), kZTB_FT_STR63, 0, 0));
    }
    EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_RELATION(b, kCLIP, kOWNR, kCONT, kNAME, 0));
    EXPECT_TRUE(ZTB_BASE_MOUNT(b));
    if (created) *created = made;
    return b;
  }

  ZTBTABLE* Table(u32 id) { return _ZTB_BASE_TABLE_FIND(base, id); }

  // A record of the table's stored layout with the id; string fields get text.
  static std::vector<u8> Record(ZTBTABLE* t, u32 id, const char* text = "x") {
    std::vector<u8> r(t->stored.recordSize, 0);
    std::memcpy(r.data(), &id, 4);
    r[kZTB_RECHEADER_FILLED] = 1;
    for (u16 i = 1; i < t->stored.fieldCount; i++) {
      const ZTBFIELD& f = t->stored.fields[i];
      if (f.type < kZTB_FT_STR15 || f.type > kZTB_FT_STR255) continue;
      QV_PSTR_FROM_C(r.data() + f.offset, text, u8(f.size - 1));
      r[f.offset + f.size] = 1;
    }
    return r;
  }
  // Stores a new record and enters it in every index, as an insert does; its slot.
  static u32 Insert(ZTBTABLE* t, std::vector<u8>& r) {
    u32 n = 0;
    EXPECT_TRUE(_ZTB_DISK_SAVE_RECORD(t, r.data(), &n, 1));
    for (ZTBINDEX* i = t->indexes; i; i = i->next) EXPECT_NE(_ZTB_IDX_INSERT(i, r.data(), n, 0, 0, 0, 1), 0);
    return n;
  }

  void RunUntilIdle() {
    for (int i = 0; i < 100000 && !ZTB_JOB_CUE_EMPTY(base); i++) _ZTB_BASE_IDLE(base);
    ASSERT_TRUE(ZTB_JOB_CUE_EMPTY(base));
  }

  static bool LoggedWith(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};
