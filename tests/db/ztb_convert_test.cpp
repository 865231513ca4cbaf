// Table layout conversion: fields added or changed keep every record and every other value, the
// old layout without filled bytes is brought up to date at mount, open cursors refuse it, a failed
// conversion leaves the old table whole and mounted, a crash at any file step leaves the whole old
// or the whole new table, and a mount finishes, undoes or refuses what an interrupted one left.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "db/ztb_cont.h"
#include "db/ztb_curs.h"
#include "framework/mac.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "platform/os_event.h"
#include "platform/os_files.h"
#include "ztb_base_fixture.h"
#include "ztb_check.h"
#include "ztb_crash_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kTAPE = FOURCC("Tape");
constexpr u32 kBASE = FOURCC("TPDB");
constexpr u32 kTITL = FOURCC("Titl");  // string of 31, indexed
constexpr u32 kCNT = FOURCC("Cnt ");   // u16
constexpr u32 kMEMO = FOURCC("Memo");  // string of 63
constexpr u32 kEXTR = FOURCC("Extr");  // added later

std::vector<u8> _BYTES(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}
void _WRITE(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string _TEXT(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string gAlert;
void _ALERT(ConstStringPtr text) { gAlert = _TEXT(text); }

// The ids and titles of the records a test writes; id 3 is deleted before the conversion.
struct Tape {
  u32 id;
  const char* title;
  u16 count;
};
const Tape kTAPES[] = {{1, "Evening news", 7}, {2, "Weather", 0}, {3, "Gone", 5}, {4, "Late film, part one", 65535}};

class ConvertTest : public BaseTest {
 protected:
  std::string Folder(const char* baseName = "Tapes") const { return home + "/" + baseName + "/Tapes"; }

  ZTBBASE* Open(const char* baseName = "Tapes") {
    QVFSSPEC folder = HomeSpec();
    ZTBBASE* b = ZTB_BASE_NEW(&folder, PSTR(baseName), kBASE);
    if (!b) return nullptr;
    if (!ZTB_BASE_TABLE_MOUNT(b, PSTR("Tapes"), kTAPE)) {
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(b, PSTR("Tapes"), kTAPE));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(b, kTAPE, kTITL, PSTR("Title"), kZTB_FT_STR31, 0, kZTB_FF_INDEXED));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(b, kTAPE, kCNT, PSTR("Count"), kZTB_FT_U16, 0, 0));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(b, kTAPE, kMEMO, PSTR("Memo"), kZTB_FT_STR63, 0, 0));
      EXPECT_TRUE(ZTB_BASE_TABLE_CREATE_END(b, kTAPE));
    }
    ZTB_BASE_MOUNT(b);
    return b;
  }

  static void SetField(ZTBTABLE* t, std::vector<u8>& r, u32 id, const void* v, u32 n) {
    const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&t->stored, id);
    std::memcpy(r.data() + f->offset, v, n);
    r[f->offset + f->size] = 1;
  }

  // The test's records: title, count, memo "memo <id>", a created time of its own; id 3 deleted.
  void Fill(ZTBTABLE* t) {
    std::pair<u32, std::vector<u8>> gone;
    for (const Tape& tape : kTAPES) {
      std::vector<u8> r = Record(t, tape.id, tape.title);
      SetField(t, r, kCNT, &tape.count, 2);
      Str255 memo;
      QV_PSTR_FROM_C(memo, ("memo " + std::to_string(tape.id)).c_str());
      SetField(t, r, kMEMO, memo, memo[0] + 1u);
      for (int b = 16; b < 24; b++) r[b] = u8(tape.id * 16 + b);
      u32 slot = Insert(t, r);
      if (tape.id == 3) gone = {slot, r};
    }
    // Deleted after the last insert, so that its slot stays free.
    auto& [slot, r] = gone;
    for (ZTBINDEX* i = t->indexes; i; i = i->next) ASSERT_TRUE(_ZTB_IDX_DELETE(i, r.data(), slot, 0));
    ASSERT_TRUE(_ZTB_DISK_DEL_RECORD(t, r.data(), slot));
  }

  // The stored record of that id, or none.
  static std::vector<u8> ById(ZTBTABLE* t, u32 id) {
    u32 n = _ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, id);
    u8* r = n != 0xFFFFFFFF ? _ZTB_DISK_LOAD_RECORD(t, n) : nullptr;
    std::vector<u8> out;
    if (r) out.assign(r, r + t->stored.recordSize);
    MEM_DISPOSE_PTR(&r);
    return out;
  }
  static bool Filled(ZTBTABLE* t, const std::vector<u8>& r, u32 id) {
    const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&t->stored, id);
    return f && (r[f->offset + f->size] & 1);
  }
  static std::string Str(ZTBTABLE* t, const std::vector<u8>& r, u32 id) {
    const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&t->stored, id);
    return f ? _TEXT(r.data() + f->offset) : "?";
  }

  // Nothing of a conversion is left in the table folder.
  void ExpectNoLeftovers(const std::string& folder) {
    EXPECT_FALSE(fs::exists(folder + "/temp.dat"));
    EXPECT_FALSE(fs::exists(folder + "/Conversion.~cv"));
    EXPECT_FALSE(fs::exists(folder + "/Tapes"));
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".new") << e.path();
  }
};

// Records go into the new table in batches: across their bounds every live record arrives in slot
// order, and a deleted last slot does not hold back the records before it.
TEST_F(ConvertTest, ManyRecordsKeepTheirOrderAcrossInsertBatches) {
  base = Open();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kTAPE);
  const u32 kCOUNT = 700;
  auto gone = [](u32 id) { return id % 97 == 0 || id == kCOUNT; };
  t->prefs.keepDeletedSlots = 1;  // records after a deleted one take new slots
  for (u32 id = 1; id <= kCOUNT; id++) {
    std::vector<u8> r = Record(t, id, ("title " + std::to_string(id)).c_str());
    u32 slot = Insert(t, r);
    if (!gone(id)) continue;
    for (ZTBINDEX* i = t->indexes; i; i = i->next) ASSERT_TRUE(_ZTB_IDX_DELETE(i, r.data(), slot, 0));
    ASSERT_TRUE(_ZTB_DISK_DEL_RECORD(t, r.data(), slot));
  }
  ASSERT_EQ(t->recordCount, kCOUNT);
  ASSERT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(base, kTAPE, kEXTR, PSTR("Extra"), kZTB_FT_U32, 0, 0));
  t = Table(kTAPE);
  u32 slot = 0;
  for (u32 id = 1; id <= kCOUNT; id++) {
    if (gone(id)) {
      EXPECT_EQ(_ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, id), kZTB_NO_ID) << id;
      continue;
    }
    ASSERT_EQ(_ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, id), slot++) << id;
    EXPECT_EQ(Str(t, ById(t, id), kTITL), "title " + std::to_string(id));
  }
  EXPECT_EQ(t->recordCount, slot);
}

// Each change of a field, made to a table of three live records and one deleted one: the records
// keep their ids, time stamps, slot order and every other field; the changed field takes what its
// new type can hold; the indexes are those of the new layout; a second mount reads the same.
TEST_F(ConvertTest, AddFieldKeepsEveryOtherValueAndGivesTheChangedFieldWhatItsTypeHolds) {
  struct Case {
    const char* name;
    u32 field;
    u16 type;
    u32 size;
    bool converts;  // the record file is rebuilt
  };
  const Case kCASES[] = {
      {"same type and size", kCNT, kZTB_FT_U16, 0, false},
      {"string 31 to 63", kTITL, kZTB_FT_STR63, 0, true},
      {"string 31 to 15", kTITL, kZTB_FT_STR15, 0, true},
      {"u16 to u32", kCNT, kZTB_FT_U32, 0, true},
      {"new field", kEXTR, kZTB_FT_STR63, 0, true},
      {"larger string size", kMEMO, kZTB_FT_STR63, 100, true},
  };
  int n = 0;
  for (const Case& c : kCASES) {
    SCOPED_TRACE(c.name);
    std::string baseName = "Tapes" + std::to_string(n++);
    base = Open(baseName.c_str());
    ASSERT_NE(base, nullptr);
    ZTBTABLE* t = Table(kTAPE);
    Fill(t);
    const std::vector<u8> datBefore = _BYTES(Folder(baseName.c_str()) + "/Tapes.dat");
    const u32 sizeBefore = t->stored.recordSize;
    u32 flags = c.field == kTITL ? u32(kZTB_FF_INDEXED) : 0;
    ASSERT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(base, kTAPE, c.field, PSTR("Changed"), c.type, c.size, flags));
    ZTBTABLE* now = Table(kTAPE);
    ASSERT_NE(now, nullptr);
    if (!c.converts) {
      EXPECT_EQ(now, t);
      EXPECT_EQ(now->stored.recordSize, sizeBefore);
      EXPECT_EQ(_BYTES(Folder(baseName.c_str()) + "/Tapes.dat"), datBefore);
    }
    for (int pass = 0; pass < 2; pass++) {
      SCOPED_TRACE(pass ? "after a second mount" : "after the conversion");
      t = Table(kTAPE);
      ASSERT_NE(t, nullptr);
      const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&t->stored, c.field);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->type, c.type);
      EXPECT_EQ(t->recordCount, c.converts ? 3u : 4u);  // deleted slots are not copied
      EXPECT_EQ(_ZTB_IDX_COUNT(t->indexes), 3u);
      ZTBINDEX* titles = _ZTB_BASE_TABLE_FIND_INDEX(t, kTITL);
      ASSERT_NE(titles, nullptr);
      EXPECT_EQ(_ZTB_IDX_COUNT(titles), 3u);
      u32 slot = 0;
      for (const Tape& tape : kTAPES) {
        std::vector<u8> r = ById(t, tape.id);
        if (tape.id == 3) {
          EXPECT_TRUE(r.empty());
          continue;
        }
        ASSERT_FALSE(r.empty()) << tape.id;
        if (c.converts) {
          EXPECT_EQ(_ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, tape.id), slot++);
        }
        for (int b = 16; b < 24; b++) EXPECT_EQ(r[b], u8(tape.id * 16 + b)) << "created time of " << tape.id;
        std::string title = tape.title;
        if (c.field == kTITL && c.type == kZTB_FT_STR15) title = title.substr(0, 15);
        EXPECT_EQ(Str(t, r, kTITL), title);
        EXPECT_EQ(Str(t, r, kMEMO), "memo " + std::to_string(tape.id));
        if (c.field == kCNT && c.type == kZTB_FT_U32) {
          EXPECT_FALSE(Filled(t, r, kCNT));  // no procedure converts a u16 to a u32
        } else {
          u16 count = 0;
          std::memcpy(&count, r.data() + _ZTB_BASE_FIELD_GET(&t->stored, kCNT)->offset, 2);
          EXPECT_EQ(count, tape.count);
        }
        if (c.field == kEXTR) {
          EXPECT_FALSE(Filled(t, r, kEXTR));
        }
      }
      ExpectNoLeftovers(Folder(baseName.c_str()));
      ZTBCHECK check = ZTB_CHECK_TABLE(Folder(baseName.c_str()), "Tapes");
      EXPECT_TRUE(check.problems.empty()) << ZTB_CHECK_REPORT(check);
      ASSERT_TRUE(ZTB_BASE_KILL(&base));
      if (pass == 0) {
        Logged();
        base = Open(baseName.c_str());
        ASSERT_NE(base, nullptr);
        EXPECT_FALSE(LoggedWith(Logged(), "Starting Re-Index "));
        EXPECT_TRUE(ZTB_JOB_CUE_EMPTY(base));
      }
    }
  }
}

u8 _TIMES_1000(u32 tableId, u32 fieldId, void* oldValue, u16 oldType, u32 oldSize, void* buffer, u16 newType,
               u32 newSize) {
  if (tableId != kTAPE || fieldId != kCNT || oldType != kZTB_FT_U16 || oldSize != 2 || newType != kZTB_FT_U32 ||
      newSize != 4) {
    return 0;
  }
  u16 v;
  std::memcpy(&v, oldValue, 2);
  if (v == 0) return 0;  // nothing to say: the field stays empty
  u32 w = u32(v) * 1000;
  std::memcpy(buffer, &w, 4);
  return 1;
}

TEST_F(ConvertTest, ConvertProcedureGivesValuesTheTypesCannotCopy) {
  base = Open();
  ASSERT_NE(base, nullptr);
  Fill(Table(kTAPE));
  ZTBDESC desc;
  ASSERT_TRUE(_ZTB_BASE_DESC_COPY(&Table(kTAPE)->stored, &desc));
  ZTBFIELD* cnt = _ZTB_BASE_FIELD_GET(&desc, kCNT);
  cnt->type = kZTB_FT_U32;
  cnt->size = 4;
  // The field keeps its place in the description; the table is made anew from its fields.
  ASSERT_TRUE(ZTB_BASE_TABLE_CONVERT(base, kTAPE, &desc, _TIMES_1000, 0, 0));
  _ZTB_BASE_DESC_FREE(&desc);
  ZTBTABLE* t = Table(kTAPE);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->stored.fields[2].id, kCNT);
  const std::map<u32, u32> want = {{1, 7000}, {4, 65535000}};
  for (u32 id : {1u, 2u, 4u}) {
    std::vector<u8> r = ById(t, id);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(Filled(t, r, kCNT), want.count(id) == 1) << id;
    if (!want.count(id)) continue;
    u32 v = 0;
    std::memcpy(&v, r.data() + _ZTB_BASE_FIELD_GET(&t->stored, kCNT)->offset, 4);
    EXPECT_EQ(v, want.at(id));
  }
}

// A table written in the older layout: fields right after the 24-byte header, no filled bytes. The
// mount converts it: every field counts as filled, the first string field loses a trailing NUL
// (a later one keeps it), the deleted slot is not copied and the live ones keep their order.
TEST_F(ConvertTest, OldStyleTableIsConvertedAtMount) {
  base = Open();
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(ZTB_BASE_KILL(&base));
  for (const auto& e : fs::directory_iterator(Folder())) {
    const std::string ext = e.path().extension().string();
    if (ext == ".idx" || ext == ".dat" || ext == ".del") fs::remove(e.path());
  }
  ZTBTABLE* old = _ZTB_BASE_TABLE_NEW(PSTR("Tapes"), kTAPE);
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(Folder(), &old->folder, 1));
  old->folder.name[0] = 0;
  old->dataLocation = old->folder;
  struct F {
    u32 id;
    const char* name;
    u16 type;
    u32 size;
    u32 flags;
  };
  const F kFIELDS[] = {{FOURCC("NULL"), "Record", kZTB_FT_RECHEADER, 24, kZTB_FF_RECORD_HEADER},
                       {kTITL, "Title", kZTB_FT_STR31, 32, kZTB_FF_INDEXED},
                       {kCNT, "Count", kZTB_FT_U16, 2, 0},
                       {kMEMO, "Memo", kZTB_FT_STR15, 16, 0}};
  u32 offset = 0;
  old->stored.fields = static_cast<ZTBFIELD*>(MEM_NEW_PTR(u32(sizeof(ZTBFIELD) * std::size(kFIELDS)), kMEM_CLEAR));
  for (const F& f : kFIELDS) {
    ZTBFIELD& d = old->stored.fields[old->stored.fieldCount++];
    d.id = f.id;
    d.type = f.type;
    d.size = f.size;
    d.flags = f.flags;
    d.offset = offset;
    QV_PSTR_FROM_C(d.name, f.name, 31);
    offset += f.size;  // no filled byte after a field
  }
  old->stored.recordSize = offset;
  ASSERT_EQ(old->stored.fields[1].offset, 24u);
  ASSERT_TRUE(_ZTB_DISK_SAVE_DESC(old));
  // Slots: id 11 with a C terminator in its first text, id 12 deleted, id 13 without terminator.
  const std::vector<std::pair<u32, std::string>> kSLOTS = {
      {11, std::string("first\0", 6)}, {12, "deleted"}, {13, "third"}};
  u32 n = 0;
  for (const auto& [id, title] : kSLOTS) {
    std::vector<u8> r(offset, 0);
    std::memcpy(r.data(), &id, 4);
    if (id == 12) {
      u32 deleted = kZTB_RF_DELETED;
      std::memcpy(r.data() + 4, &deleted, 4);
    }
    r[24] = u8(title.size());
    std::memcpy(r.data() + 25, title.data(), title.size());
    u16 count = u16(id * 10);
    std::memcpy(r.data() + 56, &count, 2);
    const char memo[] = "\3ab\0";
    std::memcpy(r.data() + 58, memo, 4);
    ASSERT_TRUE(_ZTB_DISK_SAVE_RECORD_TO_FILE(old, r.data(), n++));
  }
  _ZTB_DISK_CLOSE_FILES(old);
  _ZTB_BASE_TABLE_FREE(&old);

  base = Open();
  ASSERT_NE(base, nullptr);
  RunUntilIdle();
  ZTBTABLE* t = Table(kTAPE);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->stored.recordSize, 25u + 33 + 3 + 17);
  EXPECT_EQ(t->recordCount, 2u);
  const std::map<u32, std::string> want = {{11, "first"}, {13, "third"}};
  u32 slot = 0;
  for (const auto& [id, title] : want) {
    SCOPED_TRACE(id);
    EXPECT_EQ(_ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, id), slot++);
    std::vector<u8> r = ById(t, id);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[kZTB_RECHEADER_FILLED], 1);
    for (u32 f : {kTITL, kCNT, kMEMO}) EXPECT_TRUE(Filled(t, r, f));
    EXPECT_EQ(Str(t, r, kTITL), title);
    EXPECT_EQ(Str(t, r, kMEMO), std::string("ab\0", 3));
    u16 count = 0;
    std::memcpy(&count, r.data() + _ZTB_BASE_FIELD_GET(&t->stored, kCNT)->offset, 2);
    EXPECT_EQ(count, id * 10);
  }
  EXPECT_EQ(_ZTB_IDX_COUNT(_ZTB_BASE_TABLE_FIND_INDEX(t, kTITL)), 2u);
  ExpectNoLeftovers(Folder());
}

// A cursor on the table refuses the conversion, with the alert through the window layer when it
// is there and a log line without it, unless the call forces it or the option key is held.
TEST_F(ConvertTest, OpenCursorRefusesTheConversionUnlessForcedOrOptionHeld) {
  struct Case {
    const char* name;
    bool ui, force, option, converts;
  };
  const Case kCASES[] = {{"alert", true, false, false, false},
                         {"headless", false, false, false, false},
                         {"forced", false, true, false, true},
                         {"option key", true, false, true, true}};
  Str255 text;
  GET_IND_STRING(text, 9200, 5);
  const std::string alertText = _TEXT(text);
  ASSERT_FALSE(alertText.empty());
  base = Open();
  ASSERT_NE(base, nullptr);
  Fill(Table(kTAPE));
  for (const Case& c : kCASES) {
    SCOPED_TRACE(c.name);
    QVUISERVICES ui{};
    ui.alert = _ALERT;
    QV_UI_INSTALL(c.ui ? &ui : nullptr);
    _Mac_Carbon_KeyModifiers(c.option ? u32(kOSMOD_OPTION) : 0u);
    gAlert.clear();
    ZTBCURSOR* cursor = ZTB_CURS_NEW(kBASE, kTAPE, 0, nullptr, nullptr, 0);
    ASSERT_NE(cursor, nullptr);
    const u32 before = Table(kTAPE)->stored.recordSize;
    ZTBDESC desc;
    ASSERT_TRUE(_ZTB_BASE_DESC_COPY(&Table(kTAPE)->stored, &desc));
    _ZTB_BASE_FIELD_GET(&desc, kMEMO)->size++;
    Logged();
    EXPECT_EQ(ZTB_BASE_TABLE_CONVERT(base, kTAPE, &desc, nullptr, 0, c.force), c.converts);
    _ZTB_BASE_DESC_FREE(&desc);
    std::vector<std::string> lines = Logged();
    EXPECT_EQ(gAlert, c.ui && !c.converts ? alertText : "");
    EXPECT_EQ(LoggedWith(lines, alertText), !c.ui && !c.converts);
    EXPECT_EQ(Table(kTAPE)->stored.recordSize, c.converts ? before + 1 : before);
    EXPECT_EQ(_ZTB_IDX_COUNT(Table(kTAPE)->indexes), 3u);
    ZTB_CURS_DISPOSE(&cursor);
    for (int i = 0; i < 3; i++) _ZTB_BASE_IDLE(base);  // the cursor's registry entry goes
  }
  _Mac_Carbon_KeyModifiers(0);
  QV_UI_INSTALL(nullptr);
  ExpectNoLeftovers(Folder());
}

// A record the new table cannot take (a live slot without a record id) fails the conversion: the
// old table is mounted again from its untouched files, with its relation, flags and preferences,
// and nothing of the build is left.
TEST_F(ConvertTest, FailedConversionLeavesTheOldTableWholeAndMounted) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kCLIP);
  for (u32 id : {0x10u, 0x11u}) {
    std::vector<u8> r = Record(t, id, "clip");
    Insert(t, r);
  }
  std::vector<u8> bad = Record(t, kZTB_NO_ID, "no id");
  ASSERT_TRUE(_ZTB_DISK_SAVE_RECORD_TO_FILE(t, bad.data(), t->recordCount));
  ASSERT_TRUE(ZTB_BASE_TABLE_SET_PROPERTY(base, kCLIP, kZTB_PROP_CLOSE_DELAY, nullptr, 17, 0));  // in memory only
  ASSERT_TRUE(ZTB_BASE_TABLE_SET_FLAGS(base, kCLIP, 0x10000, 0x10000));
  _ZTB_DISK_CLOSE_FILES(t);
  const std::string folder = home + "/Containers/Clips";
  std::map<std::string, std::vector<u8>> before;
  for (const char* f : {"Clips.des", "Clips.dat", "Clips.del", "Clips.prf"}) before[f] = _BYTES(folder + "/" + f);
  const u32 size = t->stored.recordSize, slots = t->recordCount;

  Logged();
  EXPECT_FALSE(ZTB_BASE_TABLE_ADD_FIELD(base, kCLIP, FOURCC("Late"), PSTR("Late"), kZTB_FT_U32, 0, 0));
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(LoggedWith(lines, "Conversion: record cannot be inserted"));
  EXPECT_TRUE(LoggedWith(lines, "Conversion failed; the table keeps its old layout"));
  t = Table(kCLIP);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->stored.recordSize, size);
  EXPECT_EQ(t->recordCount, slots);
  EXPECT_EQ(ZTB_BASE_TABLE_FIELD_GET(base, kCLIP, FOURCC("Late")), nullptr);
  EXPECT_EQ(t->prefs.fileCloseDelay, 17u);
  EXPECT_TRUE(t->stored.flags & 0x10000);
  const ZTBFIELD* owner = _ZTB_BASE_FIELD_GET(&t->working, kOWNR);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->relTable, kCONT);
  EXPECT_TRUE(owner->flags & kZTB_FF_RELKEY);
  for (u32 id : {0x10u, 0x11u}) EXPECT_FALSE(ById(t, id).empty()) << id;
  _ZTB_DISK_CLOSE_FILES(t);
  for (const auto& [name, bytes] : before) EXPECT_EQ(_BYTES(folder + "/" + name), bytes) << name;
  EXPECT_FALSE(fs::exists(folder + "/Conversion.~cv"));
  EXPECT_FALSE(fs::exists(folder + "/Clips"));

  // A conversion that succeeds keeps them the same way.
  ZTB_BASE_TABLE_SET_FLAGS(base, kCLIP, 0x10000, 0x10000);
  std::vector<u8> r = Record(t, kZTB_NO_ID);
  ASSERT_TRUE(_ZTB_DISK_DEL_RECORD(t, r.data(), slots - 1));
  ASSERT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(base, kCLIP, FOURCC("Late"), PSTR("Late"), kZTB_FT_U32, 0, 0));
  t = Table(kCLIP);
  ASSERT_NE(ZTB_BASE_TABLE_FIELD_GET(base, kCLIP, FOURCC("Late")), nullptr);
  EXPECT_EQ(t->recordCount, 2u);
  EXPECT_EQ(t->prefs.fileCloseDelay, 17u);
  EXPECT_TRUE(t->stored.flags & 0x10000);
  owner = _ZTB_BASE_FIELD_GET(&t->working, kOWNR);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->relTable, kCONT);
  EXPECT_EQ(_BYTES(folder + "/Clips.prf"), before["Clips.prf"]);
}

// Conversions that cannot start answer false and change nothing: the table stays the same record
// with the same files.
TEST_F(ConvertTest, RefusedConversionsChangeNothing) {
  base = Open();
  ASSERT_NE(base, nullptr);
  Fill(Table(kTAPE));
  _ZTB_DISK_CLOSE_FILES(Table(kTAPE));
  const std::vector<u8> dat = _BYTES(Folder() + "/Tapes.dat"), des = _BYTES(Folder() + "/Tapes.des");
  struct Case {
    const char* name;
    std::function<bool(ZTBDESC*)> call;
  };
  const Case kCASES[] = {
      {"unknown table", [&](ZTBDESC* d) { return ZTB_BASE_TABLE_CONVERT(base, FOURCC("None"), d, nullptr, 0, 0); }},
      {"no description", [&](ZTBDESC*) { return ZTB_BASE_TABLE_CONVERT(base, kTAPE, nullptr, nullptr, 0, 0); }},
      {"no record header first",
       [&](ZTBDESC* d) {
         std::swap(d->fields[0], d->fields[1]);
         return ZTB_BASE_TABLE_CONVERT(base, kTAPE, d, nullptr, 0, 0);
       }},
      {"another table's name",
       [&](ZTBDESC* d) {
         QV_PSTR_FROM_C(d->name, "Other");
         return ZTB_BASE_TABLE_CONVERT(base, kTAPE, d, nullptr, 0, 0);
       }},
      {"cancelled while jobs wait",
       [&](ZTBDESC* d) {
         EXPECT_NE(_ZTB_JOB_CREATE(base, kTAPE, kZTB_JOB_REINDEX), nullptr);
         OS_EVENT_SET_USER_CANCEL(true);
         bool ok = ZTB_BASE_TABLE_CONVERT(base, kTAPE, d, nullptr, 0, 0);
         OS_EVENT_SET_USER_CANCEL(false);
         RunUntilIdle();
         return ok;
       }},
      {"read-only table",
       [&](ZTBDESC* d) {
         EXPECT_TRUE(ZTB_BASE_TABLE_UNMOUNT(base, kTAPE));
         EXPECT_TRUE(ZTB_BASE_TABLE_MOUNT_EXT(base, PSTR("Tapes"), kTAPE, 1));
         return ZTB_BASE_TABLE_CONVERT(base, kTAPE, d, nullptr, 0, 0);
       }},
  };
  for (const Case& c : kCASES) {
    SCOPED_TRACE(c.name);
    ZTBTABLE* t = Table(kTAPE);
    ZTBDESC desc;
    ASSERT_TRUE(_ZTB_BASE_DESC_COPY(&t->stored, &desc));
    ASSERT_TRUE(_ZTB_BASE_FIELD_ADD(&desc, kEXTR, PSTR("Extra"), kZTB_FT_U32, 0, 0));
    EXPECT_FALSE(c.call(&desc));
    _ZTB_BASE_DESC_FREE(&desc);
    if (std::string(c.name) != "read-only table") {
      EXPECT_EQ(Table(kTAPE), t);
    }
    EXPECT_EQ(ZTB_BASE_TABLE_FIELD_GET(base, kTAPE, kEXTR), nullptr);
    _ZTB_DISK_CLOSE_FILES(Table(kTAPE));
    EXPECT_EQ(_BYTES(Folder() + "/Tapes.dat"), dat);
    EXPECT_EQ(_BYTES(Folder() + "/Tapes.des"), des);
    ExpectNoLeftovers(Folder());
  }
}

// A table whose preferences scramble its records: the old slots are read unscrambled and the new
// ones are written scrambled again.
TEST_F(ConvertTest, ScrambledRecordsStayScrambled) {
  base = Open();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kTAPE);
  t->prefs.scrambled = 1;
  _ZTB_BASE_TABLE_APPLY_PREFS(t);
  ASSERT_TRUE(_ZTB_DISK_SAVE_PREF(t));
  Fill(t);
  ASSERT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(base, kTAPE, kEXTR, PSTR("Extra"), kZTB_FT_U32, 0, 0));
  t = Table(kTAPE);
  for (u32 id : {1u, 2u, 4u}) {
    std::vector<u8> r = ById(t, id);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(Str(t, r, kMEMO), "memo " + std::to_string(id));
  }
  _ZTB_DISK_CLOSE_FILES(t);
  std::vector<u8> dat = _BYTES(Folder() + "/Tapes.dat");
  ASSERT_EQ(dat.size(), kZTB_FILE_HEADER_SIZE + 3u * t->stored.recordSize);
  for (u32 n = 0; n < 3; n++) EXPECT_TRUE(dat[kZTB_FILE_HEADER_SIZE + n * t->stored.recordSize + 7] & 0x40) << n;
}

// Container data lies in heap files beside the table's files; a conversion leaves them alone and
// the copied references still find each record's data.
TEST_F(ConvertTest, ContainerDataStaysWithItsRecords) {
  constexpr u32 kDATA = FOURCC("Data");
  QVFSSPEC folder = HomeSpec();
  base = ZTB_BASE_NEW(&folder, PSTR("Media"), kBASE);
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, PSTR("Tapes"), kTAPE));
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kTAPE, kTITL, PSTR("Title"), kZTB_FT_STR31, 0, 0));
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_FIELD(base, kTAPE, kDATA, PSTR("Data"), kZTB_FT_CONTAINER, 0, 0));
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, kTAPE));
  ASSERT_TRUE(ZTB_BASE_MOUNT(base));
  const std::map<u32, std::string> kDATAS = {{0x21, "first clip's bytes"}, {0x22, std::string(5000, 'x')}};
  for (const auto& [id, data] : kDATAS) {
    std::vector<u8> r = Record(Table(kTAPE), id, "clip");
    Insert(Table(kTAPE), r);
    ZTBCONTREF ref{};
    QV_PSTR_FROM_C(ref.name, "clip", 35);
    ref.kind = FOURCC("MOOV");
    ASSERT_TRUE(_ZTB_CONT_DATA_STORE(Table(kTAPE), kDATA, id, &ref, data.data(), u32(data.size())));
  }
  ASSERT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(base, kTAPE, kEXTR, PSTR("Extra"), kZTB_FT_U32, 0, 0));
  ASSERT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(base, kTAPE, kTITL, PSTR("Title"), kZTB_FT_STR63, 0, 0));
  for (const auto& [id, data] : kDATAS) {
    void* d = nullptr;
    ASSERT_TRUE(_ZTB_CONT_DATA_GET(Table(kTAPE), kDATA, id, &d, 0)) << id;
    EXPECT_EQ(std::string(static_cast<char*>(d), MEM_GET_SIZE_PTR(d)), data);
    MEM_DISPOSE_PTR(&d);
  }
  ExpectNoLeftovers(home + "/Media/Tapes");
}

// ---- what a mount finds ----

class RecoverTest : public ConvertTest {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    base = Open();
    ASSERT_NE(base, nullptr);
    Fill(Table(kTAPE));
    ASSERT_TRUE(ZTB_BASE_KILL(&base));
  }
  // The old table as the test left it: three live records in the first layout.
  void ExpectOldTable() {
    ZTBTABLE* t = Table(kTAPE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ZTB_BASE_TABLE_FIELD_GET(base, kTAPE, kEXTR), nullptr);
    EXPECT_EQ(_ZTB_IDX_COUNT(t->indexes), 3u);
    for (u32 id : {1u, 2u, 4u}) EXPECT_FALSE(ById(t, id).empty()) << id;
  }
};

// Marker files that are not a marker of this build: the mount leaves the folder as it found it
// (a wrong guess could delete the only copy of a table) and says so.
TEST_F(RecoverTest, UnreadableMarkerLeavesEverythingAsItIs) {
  auto head = [](u32 tag, u16 version, u16 phase, u32 count) {
    std::vector<u8> b;
    for (u32 v : {tag}) for (int i = 0; i < 4; i++) b.push_back(u8(v >> (8 * i)));
    b.push_back(u8(version));
    b.push_back(u8(version >> 8));
    b.push_back(u8(phase));
    b.push_back(u8(phase >> 8));
    for (int i = 0; i < 4; i++) b.push_back(u8(count >> (8 * i)));
    return b;
  };
  auto with = [](std::vector<u8> b, const std::string& tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const u32 kTAG = FOURCC("ZTcv");
  struct Case {
    const char* name;
    std::vector<u8> bytes;
  };
  const Case kCASES[] = {
      {"empty", {}},
      {"short head", {0x76, 0x63, 0x54}},
      {"other tag", head(FOURCC("ZTxx"), 1, 2, 0)},
      {"other version", head(kTAG, 2, 2, 0)},
      {"unknown phase", head(kTAG, 1, 3, 0)},
      {"more names than the file holds", head(kTAG, 1, 2, 1)},
      {"name past the end", with(head(kTAG, 1, 2, 1), std::string("\x09Tapes.des", 10).substr(0, 6))},
      {"empty name", with(head(kTAG, 1, 2, 1), std::string("\0", 1))},
      {"name leaving the folder", with(head(kTAG, 1, 2, 1), "\x0c../Tapes.des")},
      {"bytes after the names", with(head(kTAG, 1, 2, 1), "\x09Tapes.desX")},
      {"too many names", head(kTAG, 1, 2, 5000)},
  };
  const std::string marker = Folder() + "/Conversion.~cv";
  fs::create_directories(Folder() + "/Tapes");
  _WRITE(Folder() + "/Tapes/Tapes.des", {1, 2, 3});
  for (const Case& c : kCASES) {
    SCOPED_TRACE(c.name);
    _WRITE(marker, c.bytes);
    Logged();
    base = Open();
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(LoggedWith(Logged(), "Conversion marker unreadable"));
    ExpectOldTable();
    EXPECT_EQ(_BYTES(marker), c.bytes);
    EXPECT_TRUE(fs::exists(Folder() + "/Tapes/Tapes.des"));
    ASSERT_TRUE(ZTB_BASE_KILL(&base));
  }
}

// The earlier way of converting moved the old record file to "temp.dat" first: one left behind
// next to a description it fits gets its name back; one that does not fit is kept, never used.
TEST_F(RecoverTest, LeftoverTempDatIsGivenBackWhenItFitsAndKeptOtherwise) {
  fs::rename(Folder() + "/Tapes.dat", Folder() + "/temp.dat");
  fs::remove(Folder() + "/Tapes.del");
  for (const auto& e : fs::directory_iterator(Folder())) {
    if (e.path().extension() == ".idx") fs::remove(e.path());
  }
  Logged();
  base = Open();
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(LoggedWith(Logged(), "Records of an interrupted conversion given back from temp.dat"));
  RunUntilIdle();
  ExpectOldTable();
  EXPECT_FALSE(fs::exists(Folder() + "/temp.dat"));
  ASSERT_TRUE(ZTB_BASE_KILL(&base));

  // Records of another layout (a slot size the description does not divide into) stay put.
  std::vector<u8> other = _BYTES(Folder() + "/Tapes.dat");
  other.push_back(0);
  _WRITE(Folder() + "/temp.dat", other);
  fs::remove(Folder() + "/Tapes.dat");
  Logged();
  base = Open();
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(LoggedWith(Logged(), "temp.dat of an interrupted conversion does not fit the table and is kept"));
  EXPECT_EQ(_BYTES(Folder() + "/temp.dat"), other);
  EXPECT_EQ(Table(kTAPE)->recordCount, 0u);
}

// ---- crashes ----

int gReportFd = -1;
u32 gOps = 0;
u32 gCrashAt = 0;
void _COUNT_OP() {
  if (++gOps == gCrashAt) kill(getpid(), SIGKILL);
}

class ConvertCrashTest : public ConvertTest {
 protected:
  [[noreturn]] void Workload(int fd, u32 crashAt) {
    gReportFd = fd;
    fs::remove_all(home + "/Tapes");
    base = Open();
    if (!base) _exit(2);
    Fill(Table(kTAPE));
    // The table is whole on disk before the conversions start: its index files hold its records.
    ZTB_BASE_KILL(&base);
    base = Open();
    if (!base) _exit(2);
    gOps = 0;
    gCrashAt = crashAt;
    OS_FILE_SET_MUTATE_PROC(_COUNT_OP);
    bool ok = ZTB_BASE_TABLE_ADD_FIELD(base, kTAPE, kTITL, PSTR("Title"), kZTB_FT_STR63, 0, kZTB_FF_INDEXED) &&
              ZTB_BASE_TABLE_ADD_FIELD(base, kTAPE, kEXTR, PSTR("Extra"), kZTB_FT_U32, 0, 0);
    ZTB_BASE_KILL(&base);
    OS_FILE_SET_MUTATE_PROC(nullptr);
    if (!ok) _exit(3);
    u8 end[9] = {'N'};
    std::memcpy(end + 1, &gOps, 4);
    (void)!write(fd, end, sizeof end);
    _exit(0);
  }

  // A fresh process: the table is one of its three layouts, whole, with every record and value.
  std::string Verify(const std::vector<u8>& reports) {
    std::string problems;
    base = Open();
    if (!base) return "the base does not open\n";
    ZTBTABLE* t = Table(kTAPE);
    if (!t) return "the table does not mount\n";
    const ZTBFIELD* title = _ZTB_BASE_FIELD_GET(&t->stored, kTITL);
    const bool extra = _ZTB_BASE_FIELD_GET(&t->stored, kEXTR) != nullptr;
    if (!title || (extra && title->type != kZTB_FT_STR63)) problems += "layout mixed\n";
    if (!reports.empty() && !extra) problems += "the conversions ended but the table has the old layout\n";
    if (_ZTB_IDX_COUNT(t->indexes) != 3 || _ZTB_IDX_COUNT(_ZTB_BASE_TABLE_FIND_INDEX(t, kTITL)) != 3) {
      problems += "index counts " + std::to_string(_ZTB_IDX_COUNT(t->indexes)) + "\n";
    }
    RunUntilIdle();
    t = Table(kTAPE);
    for (const Tape& tape : kTAPES) {
      std::vector<u8> r = ById(t, tape.id);
      if (tape.id == 3) {
        if (!r.empty()) problems += "deleted record is back\n";
        continue;
      }
      if (r.empty() || Str(t, r, kTITL) != tape.title || Str(t, r, kMEMO) != "memo " + std::to_string(tape.id)) {
        problems += "record " + std::to_string(tape.id) + " lost or changed\n";
      }
    }
    for (const char* leftover : {"/Conversion.~cv", "/Tapes", "/temp.dat"}) {
      if (fs::exists(Folder() + leftover)) problems += std::string("left behind: ") + leftover + "\n";
    }
    ZTB_BASE_KILL(&base);
    problems += ZTB_CHECK_REPORT(ZTB_CHECK_TABLE(Folder(), "Tapes"));
    return problems;
  }
};

TEST_F(ConvertCrashTest, EveryCrashPointLeavesTheWholeOldOrTheWholeNewTable) {
  ZTB_CRASH_EVERY_POINT([&](int fd, u32 k) { Workload(fd, k); },
                        [&](const std::vector<u8>& r) { return Verify(r); }, 40);
}

}  // namespace
