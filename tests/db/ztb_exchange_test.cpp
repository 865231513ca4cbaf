// Import and export: native files and tab-delimited text written from a media table and read back
// into a copy of it, files of the other byte order, damaged and foreign files, failed inserts and
// writes, the export from the idle loop, the dialogs' state driven through a stand-in window layer,
// the exchange hooks and printing through a private temporary file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db/ztb_curs.h"
#include "db/ztb_exchange.h"
#include "db/ztb_swixel.h"
#include "framework/ft_file.h"
#include "framework/pp.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "framework/tools.h"
#include "platform/os_process.h"
#include "ztb_exec_fixture.h"

namespace {

constexpr u32 kMDDB = FOURCC("MDDB");
constexpr u32 kCPDB = FOURCC("CPDB");

std::string _P(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

u32 _SW(u32 v) { return __builtin_bswap32(v); }
// Appends the value in host order. To write a file of the other byte order, pass the value through
// _SW first.
void _PUT32(std::vector<u8>* out, u32 v) {
  const u8* p = reinterpret_cast<const u8*>(&v);
  out->insert(out->end(), p, p + 4);
}

// The base of the exec fixture is the source and copy is the target of most round trips. copy
// stays null until OpenCopy is called, so tests that import into the first base need no second
// one.
class ExchangeTest : public ExecTest {
 protected:
  ZTBBASE* copy = nullptr;

  void TearDown() override {
    // The second base lives in a folder below home, so it is shut down before the inherited
    // TearDown runs.
    if (copy) ZTB_BASE_KILL(&copy);
    ExecTest::TearDown();
  }

  // A second base whose media table has the same layout (or one more field) as the first one's.
  void OpenCopy(bool extraField = false) {
    std::filesystem::create_directories(home + "/copy");
    QVFSSPEC folder{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/copy", &folder, 1));
    copy = ZTB_BASE_NEW(&folder, PSTR("Copy"), kCPDB);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(copy, PSTR("Media"), kMEDIA));
    ZTB_BASE_TABLE_CREATE_FIELD(copy, kMEDIA, kNAME, PSTR("Name"), kZTB_FT_STR63, 0, kZTB_FF_INDEXED);
    ZTB_BASE_TABLE_CREATE_FIELD(copy, kMEDIA, kKIND, PSTR("Kind"), kZTB_FT_U32, 0, kZTB_FF_INDEXED);
    // The code is unique as in the first table, so the copy must not already hold the codes that a
    // test imports.
    ZTB_BASE_TABLE_CREATE_FIELD(copy, kMEDIA, kCODE, PSTR("Code"), kZTB_FT_U32, 0, kZTB_FF_INDEXED | kZTB_FF_UNIQUE);
    ZTB_BASE_TABLE_CREATE_FIELD(copy, kMEDIA, kLEN, PSTR("Length"), kZTB_FT_U32, 0, 0);
    if (extraField) ZTB_BASE_TABLE_CREATE_FIELD(copy, kMEDIA, kNOTE, PSTR("Note"), kZTB_FT_STR63, 0, 0);
    ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(copy, kMEDIA));
    ASSERT_TRUE(ZTB_BASE_MOUNT(copy));
  }
  void RunCopy() {
    // Runs the idle work until the job queue is empty. The limit of 100000 passes turns a job that
    // never ends into a failed assertion instead of a hang.
    for (int i = 0; i < 100000 && !ZTB_JOB_CUE_EMPTY(copy); i++) _ZTB_BASE_IDLE(copy);
    ASSERT_TRUE(ZTB_JOB_CUE_EMPTY(copy));
  }

  void Fill() {
    // The values are picked for their edges: a tab inside a name, characters that mean something
    // in HTML, and the lengths 0 and 4294967295, the smallest and the largest 32-bit number.
    ASSERT_TRUE(Insert({Media(101, "Opening titles", 1, 11, 250), Media(102, "Tab\tin name", 2, 12, 0),
                        Media(103, "News <live> & more", 1, 13, 4294967295u)}));
  }

  // Every record of a base's media table as its field texts (name, kind, code, length) by code,
  // with the id in front when asked.
  std::map<std::string, std::string> Contents(u32 baseId, bool withId) {
    std::map<std::string, std::string> out;
    ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(baseId, kMEDIA, nullptr, 0);
    // If no cursor can be made the result is an empty map, the same as for an empty table. Tests
    // that expect nothing should therefore check the log as well.
    if (!c) return out;
    for (u32 i = 0; i < ZTB_CURS_RECORD_COUNT(c, 0); i++) {
      std::string row;
      if (withId) row = std::to_string(ZTB_CURS_RECORD_GET_ID(c, 0, i)) + "|";
      for (u32 id : {kNAME, kKIND, kCODE, kLEN}) {
        Str255 t;
        ZTB_CURS_DATA_TO_STRING(c, 0, id, i, t);
        row += _P(t) + "|";
      }
      Str255 code;
      ZTB_CURS_DATA_TO_STRING(c, 0, kCODE, i, code);
      // The code is the key, so two bases compare equal whatever order their records come in.
      // Records with equal codes would overwrite each other.
      out[_P(code)] = row;
    }
    ZTB_CURS_DISPOSE(&c);
    return out;
  }

  QVFSSPEC Spec(const std::string& name) {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/" + name, &s, 0));
    return s;
  }
  // A file that is missing or cannot be opened gives an empty string, so use Exists where that
  // difference matters.
  std::string Bytes(const std::string& name) {
    std::ifstream in(home + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(home + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(home + "/" + name); }

  // Without a cursor it makes one over the whole table and disposes of it again; a cursor passed
  // in stays with the caller. With now set to 0 the call only starts the export, and the test has
  // to run the idle hooks to finish it.
  bool Export(u8 set, const std::string& name, u16 format, u8 now = 1, ZTBCURSOR* c = nullptr) {
    bool own = !c;
    if (own) c = ZTB_CURS_NEW_BY_ALL(kMDDB, kMEDIA, nullptr, 0);
    if (!c) return false;
    QVFSSPEC s = Spec(name);
    bool ok = ZTB_EXCHANGE_EXPORT(c, set, &s, format, now);
    if (own) ZTB_CURS_DISPOSE(&c);
    return ok;
  }
  // The last argument, 1, imports text without the mapping dialog, which these tests cannot show.
  bool Import(const std::string& name, u16 format, u32 baseId = kCPDB) {
    QVFSSPEC s = Spec(name);
    return ZTB_EXCHANGE_IMPORT(baseId, kMEDIA, nullptr, &s, format, 1);
  }

  // Walks the framework's list of open files. Tests compare the number before and after a call to
  // find files left open.
  static u32 OpenFiles() {
    u32 n = 0;
    for (FTREF* r = _FT_OPEN_LIST(); r; r = r->next) n++;
    return n;
  }
};

// ---- round trips ----

TEST_F(ExchangeTest, NativeFileBeginsWithItsByteOrderMarkAndGivesBackTheSameRecords) {
  Fill();
  OpenCopy();
  ASSERT_TRUE(Export(0, "media.ztbe", kZTB_EXCHANGE_NATIVE));
  const std::string b = Bytes("media.ztbe");
  const u32 n = t->stored.fieldCount, rs = t->stored.recordSize;
  // Three 12-byte block heads, 72 bytes per field and the records. The count includes the record
  // header, so four fields give n = 5 and the record block starts at 24 + 360 = 384.
  ASSERT_EQ(b.size(), 12 + 12 + 72u * n + 12 + 3u * rs);
  // The marks are written as 32-bit numbers in host order, so SWIX reads backwards on a
  // little-endian machine. This is how an import can tell the byte order of a file.
  EXPECT_EQ(b.substr(0, 4), std::string("XIWS"));
  EXPECT_EQ(b.substr(12, 4), std::string("LEIF"));
  EXPECT_EQ(b.substr(24 + 72 * n, 4), std::string("ATAD"));
  u32 words[3];
  std::memcpy(words, b.data() + 24 + 72 * n, 12);
  EXPECT_EQ(words[2], 3u);
  // The exported fields carry the export mark; the record header does not.
  ZTBFIELD f0, f1;
  std::memcpy(&f0, b.data() + 24, 72);
  std::memcpy(&f1, b.data() + 24 + 72, 72);
  EXPECT_EQ(f0.flags & kZTB_FF_EXPORT, 0u);
  EXPECT_NE(f1.flags & kZTB_FF_EXPORT, 0u);

  ASSERT_TRUE(Import("media.ztbe", kZTB_EXCHANGE_NATIVE));
  RunCopy();
  // Ids are part of this comparison: the native format carries whole records including their
  // headers. The text test below has to leave the ids out.
  EXPECT_EQ(Contents(kCPDB, true), Contents(kMDDB, true));
  EXPECT_EQ(Contents(kCPDB, true).size(), 3u);
}

TEST_F(ExchangeTest, TextFileHasAHeaderLineAndGivesBackTheSameValuesWithoutImportingTheHeader) {
  // Leaves out the record with a tab in its name, because that tab would shift the columns when
  // the text is read back.
  ASSERT_TRUE(Insert({Media(101, "Opening titles", 1, 11, 250), Media(103, "News <live> & more", 1, 13, 4294967295u)}));
  OpenCopy();
  ASSERT_TRUE(Export(0, "media.txt", kZTB_EXCHANGE_TEXT));
  const std::string text = Bytes("media.txt");
  // Each column is followed by a tab, also the last one, and the line ends with a carriage return
  // alone. A reader therefore sees one empty column more than there are fields.
  EXPECT_EQ(text.substr(0, text.find('\r') + 1), "Name\tKind\tCode\tLength\t\r");
  EXPECT_NE(text.find("News <live> & more\t1\t13\t4294967295\t\r"), std::string::npos);
  ASSERT_TRUE(Import("media.txt", kZTB_EXCHANGE_TEXT));
  RunCopy();
  EXPECT_EQ(Contents(kCPDB, false), Contents(kMDDB, false));
}

TEST_F(ExchangeTest, ExportOfTheSelectionWritesTheSelection) {
  Fill();
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kMDDB, kMEDIA, nullptr, 0);
  ASSERT_NE(c, nullptr);
  // Selects the second record only; set 1 then exports the selection, where 0 stands for the found
  // set.
  ASSERT_TRUE(ZTB_CURS_RECORD_TO_SELECTION(c, nullptr, 1, 0));
  ASSERT_TRUE(Export(1, "one.txt", kZTB_EXCHANGE_TEXT, 1, c));
  const std::string text = Bytes("one.txt");
  // One carriage return for the header line and one for the selected record.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2);
  ZTB_CURS_DISPOSE(&c);
}

// With no records there is nothing to leave to the idle loop, so both ways of exporting must be
// finished when the call returns. The native export answers true although it writes no file.
TEST_F(ExchangeTest, EmptyFoundSetGivesAHeaderOnlyTextFileAndNoNativeFile) {
  ZTBCURSOR* c = ZTB_CURS_NEW(kMDDB, kMEDIA, 0, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  const u32 open = OpenFiles();
  for (u8 now : {u8(1), u8(0)}) {
    SCOPED_TRACE(now);
    QVFSSPEC text = Spec("empty.txt"), native = Spec("empty.ztbe");
    EXPECT_TRUE(ZTB_EXCHANGE_EXPORT(c, 0, &text, kZTB_EXCHANGE_TEXT, now));
    EXPECT_EQ(Bytes("empty.txt"), "Name\tKind\tCode\tLength\t\r");
    EXPECT_EQ(OpenFiles(), open);  // closed, and no export left running
    EXPECT_EQ(gCORE->countedHooks, 0);
    EXPECT_TRUE(ZTB_EXCHANGE_EXPORT(c, 0, &native, kZTB_EXCHANGE_NATIVE, now));
    EXPECT_FALSE(Exists("empty.ztbe"));
    EXPECT_EQ(gCORE->countedHooks, 0);
  }
  ZTB_CURS_DISPOSE(&c);
}

// ---- the other byte order ----

TEST_F(ExchangeTest, FileOfTheOtherByteOrderIsImportedWithEveryRecordConverted) {
  Fill();
  OpenCopy();
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kMDDB, kMEDIA, nullptr, 0);
  ASSERT_NE(c, nullptr);
  const u32 n = c->desc.fieldCount, rs = c->desc.recordSize, count = c->foundCount;
  // The fields are copied before they are swapped, because the record conversion below still needs
  // the cursor's own description in host order.
  std::vector<ZTBFIELD> fields(c->desc.fields, c->desc.fields + n);
  _ZTB_SWIXEL_FIELD(fields.data(), n);
  // Takes the records as one continuous run starting at the first one. The product is computed in
  // 64 bits, and the copy keeps the cursor's data from being swapped in place.
  std::vector<u8> records(ZTB_CURS_RECORD_GET_Nth(c, 0, 0), ZTB_CURS_RECORD_GET_Nth(c, 0, 0) + u64(count) * rs);
  _ZTB_SWIXEL_RECORDS(&c->desc, records.data(), count, 0);
  std::vector<u8> file;
  // The file head and the head of the field block: the mark, the cursor's flags and a 1, then the
  // tag, the size of a field record and the number of fields.
  for (u32 w : {kZTB_EXCHANGE_SWIX, c->flags, 1u, kZTB_EXCHANGE_FIEL, 72u, n}) _PUT32(&file, _SW(w));
  const u8* fp = reinterpret_cast<const u8*>(fields.data());
  file.insert(file.end(), fp, fp + 72u * n);
  for (u32 w : {kZTB_EXCHANGE_DATA, 0u, count}) _PUT32(&file, _SW(w));
  file.insert(file.end(), records.begin(), records.end());
  ZTB_CURS_DISPOSE(&c);
  WriteBytes("big.ztbe", std::string(file.begin(), file.end()));
  // The mark reads forwards here and backwards in a file written by this machine, which proves
  // that the file really is of the other order.
  ASSERT_EQ(Bytes("big.ztbe").substr(0, 4), std::string("SWIX"));

  ASSERT_TRUE(Import("big.ztbe", kZTB_EXCHANGE_NATIVE));
  RunCopy();
  EXPECT_EQ(Contents(kCPDB, true), Contents(kMDDB, true));
}

// ---- damaged and foreign files ----

TEST_F(ExchangeTest, NativeFileOfAnotherLayoutIsRefused) {
  Fill();
  // The extra field changes both the field list and the record size, so the records cannot be
  // taken over as they are.
  OpenCopy(true);
  ASSERT_TRUE(Export(0, "media.ztbe", kZTB_EXCHANGE_NATIVE));
  Logged();
  EXPECT_FALSE(Import("media.ztbe", kZTB_EXCHANGE_NATIVE));
  RunCopy();
  EXPECT_TRUE(Contents(kCPDB, false).empty());
  EXPECT_TRUE(LoggedWith(Logged(), "fields do not match the table"));
}

// Cuts or patches one good file at known places. Each damage must be refused with its own message,
// and after all cases the copy must still be empty.
TEST_F(ExchangeTest, DamagedNativeFilesAreRefusedBeforeAnythingIsMadeForThem) {
  Fill();
  OpenCopy();
  ASSERT_TRUE(Export(0, "media.ztbe", kZTB_EXCHANGE_NATIVE));
  const std::string good = Bytes("media.ztbe");
  // The field block starts after the 12-byte file head, the record block after another 12 bytes
  // and the fields. In both, the item size is at + 4 and the count at + 8.
  const size_t fieldBlock = 12, dataBlock = 24 + 72 * size_t(t->stored.fieldCount);
  auto word = [&](size_t at, u32 v) {
    std::string b = good;
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  // The counts are chosen to overflow: 0x40000000 fields of 72 bytes are exactly 18 * 2^32, which
  // is 0 in 32-bit arithmetic and would pass a careless size check. The file must also end right
  // after the last record, so one byte less or more is refused too.
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"not an exchange file", "TEXTfile and more", "not an exchange file"},
      {"only the mark", good.substr(0, 6), "not an exchange file"},
      {"no field block", good.substr(0, 12), "no field records"},
      {"field record size", word(fieldBlock + 4, 71), "no field records"},
      {"field count past the end", word(fieldBlock + 8, 0x40000000), "pass the end"},
      {"record count past the end", word(dataBlock + 8, 0xFFFFFFFF), "record size"},
      {"one record short", good.substr(0, good.size() - 1), "record size"},
      {"bytes after the records", good + "x", "record size"},
      {"no record block", good.substr(0, dataBlock), "no record block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("bad.ztbe", c.bytes);
    Logged();
    EXPECT_FALSE(Import("bad.ztbe", kZTB_EXCHANGE_NATIVE));
    EXPECT_TRUE(LoggedWith(Logged(), c.logged));
  }
  // Runs whatever the refused imports might have queued, so that the empty table below means
  // something.
  RunCopy();
  EXPECT_TRUE(Contents(kCPDB, false).empty());
}

// The table refuses writes while the record about to go in has code 22.
ZTBTABLE* gREFUSING = nullptr;
// Called before each insert, it looks at the record on its way in and sets readOnly anew each
// time. Code 23 after code 22 thus makes the table writable again. gREFUSING has to be set before
// the hook is registered.
u32 _REFUSE_CODE_22(ZTBHOOKPARAM* p, u32) {
  u32 code = 0;
  ZTB_CURS_FIELD_GET(p->cursor, 1, kCODE, 0, &code, 4);
  gREFUSING->readOnly = code == 22;
  return 0;
}

TEST_F(ExchangeTest, TextLinesThatCannotBeInsertedAreReportedAndTheOthersImported) {
  _ZTB_HOOK_RESET();
  gREFUSING = t;
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_CURS_INS, 0, 0, 0, _REFUSE_CODE_22, 0));
  WriteBytes("lines.txt",
             "Name\tKind\tCode\tLength\t\r"
             "first\t1\t21\t5\t\r"
             "refused\t1\t22\t6\t\r"
             "\r"
             "third\t2\t23\t7\t\r");
  Logged();
  // The answer is false as soon as one line fails, although the other lines are imported.
  EXPECT_FALSE(Import("lines.txt", kZTB_EXCHANGE_TEXT, kMDDB));
  _ZTB_HOOK_RESET();
  t->readOnly = 0;
  const auto lines = Logged();
  EXPECT_TRUE(LoggedWith(lines, "could not be inserted; line (00000003)"));
  const auto got = Contents(kMDDB, false);
  ASSERT_EQ(got.size(), 2u);  // neither the header, nor the refused line, nor the empty line
  EXPECT_EQ(got.at("21"), "first|1|21|5|");
  EXPECT_EQ(got.at("23"), "third|2|23|7|");
}

TEST_F(ExchangeTest, ColumnsAreMappedByTheirHeaderNamesAndThePreviewStepsThroughTheLines) {
  WriteBytes("cols.txt", "Code\tName\tRemark\t\r7\tseven\tx\t\r8\teight\ty\t\r");
  ZTBCURSOR* c = ZTB_CURS_NEW(kMDDB, kMEDIA, 0, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  QVFSSPEC s = Spec("cols.txt");
  ZTBIMPORTSTATE st{};
  // Reads the header line into st and maps the columns by name. The state owns memory from here on
  // and is released with _ZTB_EXCHANGE_IMPORT_FREE.
  ASSERT_TRUE(_ZTB_EXCHANGE_IMPORT_PREPARE(c, &s, &st));
  ASSERT_EQ(st.columnCount, 4);
  EXPECT_EQ(st.columns[0].fieldId, kCODE);
  EXPECT_EQ(st.columns[1].fieldId, kNAME);
  EXPECT_EQ(st.columns[2].fieldId, 0u);  // by position it would be the code, which has its column
  EXPECT_EQ(st.columns[3].fieldId, 0u);  // the empty column after the last tab
  EXPECT_EQ(_P(st.columns[2].text), "Remark");

  const u32 beeps = SYS_BEEP_COUNT();
  EXPECT_FALSE(_ZTB_EXCHANGE_IMPORT_PREVIEW(&s, &st, -1));
  EXPECT_EQ(SYS_BEEP_COUNT(), beeps + 1);
  EXPECT_EQ(st.previewLine, 0u);
  EXPECT_EQ(_P(st.columns[1].text), "Name");
  EXPECT_TRUE(_ZTB_EXCHANGE_IMPORT_PREVIEW(&s, &st, 1));
  EXPECT_TRUE(_ZTB_EXCHANGE_IMPORT_PREVIEW(&s, &st, 1));
  EXPECT_EQ(st.previewLine, 2u);
  EXPECT_EQ(_P(st.columns[1].text), "eight");
  EXPECT_FALSE(_ZTB_EXCHANGE_IMPORT_PREVIEW(&s, &st, 1));
  EXPECT_EQ(st.previewLine, 2u);

  // The number is a menu choice, not a field index: field i is item 3 + i, so the length is item
  // 7. Item 1 takes the mapping away again.
  _ZTB_EXCHANGE_IMPORT_MAP(c, &st, 2, 3 + 4);  // field 4: the length
  EXPECT_EQ(st.columns[2].fieldId, kLEN);
  _ZTB_EXCHANGE_IMPORT_MAP(c, &st, 2, 1);
  EXPECT_EQ(st.columns[2].fieldId, 0u);
  _ZTB_EXCHANGE_IMPORT_FREE(&st);
  ZTB_CURS_DISPOSE(&c);
}

// ---- write errors ----

class FileSizeLimit {
 public:
  // Makes writes fail at a chosen file size. Without ignoring SIGXFSZ the first write past the
  // limit would end the whole test program; ignored, it just returns an error. The limit holds for
  // the process, so keep the object's scope small.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    // Only the soft limit is lowered. The hard limit stays, since a process without privileges
    // could not raise it again afterwards.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    // The limit goes back first and the signal handler second, so there is no moment with the low
    // limit and the default signal action.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_;
};

TEST_F(ExchangeTest, ExportThatMeetsAWriteErrorStopsAndSaysSo) {
  Fill();
  Logged();
  {
    // The header line has 23 bytes and the first record 25, so the file would grow to 48 bytes and
    // the write error falls on the first record.
    FileSizeLimit limit(40);  // the header line fits, the records do not
    EXPECT_FALSE(Export(0, "full.txt", kZTB_EXCHANGE_TEXT, 1));
  }
  EXPECT_TRUE(LoggedWith(Logged(), "write error"));
  EXPECT_EQ(Bytes("full.txt").rfind("Name\tKind\tCode\tLength\t\r", 0), 0u);

  // Started without the limit, so the call itself succeeds. The error must then come up in an idle
  // pass, where it can only end the export and be logged.
  ASSERT_TRUE(Export(0, "idle.txt", kZTB_EXCHANGE_TEXT, 0));
  {
    FileSizeLimit limit(40);
    // The pass limit keeps the test from looping forever if the failed export never removes its
    // hook.
    for (int i = 0; i < 10 && gCORE->countedHooks; i++) QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  }
  EXPECT_EQ(gCORE->countedHooks, 0);
  EXPECT_TRUE(LoggedWith(Logged(), "write error"));
}

// ---- from the idle loop ----

const QVHOOK* _USER_HOOK() {
  // Finds the hook of a running idle export by its name. The pointer leads into the core's own
  // array, so look it up again after each pass instead of keeping it.
  for (u32 i = 0; i < gCORE->hookCount; i++) {
    if (_P(gCORE->hooks[i].name) == "User") return &gCORE->hooks[i];
  }
  return nullptr;
}

// The header line is written by the call itself, then one record per pass. The third pass writes
// the last record but leaves the hook in place; a fourth one closes the file and removes it.
TEST_F(ExchangeTest, IdleExportWritesOneRecordPerPassFromItsOwnClone) {
  Fill();
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kMDDB, kMEDIA, nullptr, 0);
  ASSERT_NE(c, nullptr);
  QVFSSPEC s = Spec("idle.txt");
  ASSERT_TRUE(ZTB_EXCHANGE_EXPORT(c, 0, &s, kZTB_EXCHANGE_TEXT, 0));
  ZTB_CURS_DISPOSE(&c);  // the caller may let its cursor go at once
  const QVHOOK* h = _USER_HOOK();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, 0x20000003u);
  auto lines = [&] {
    std::string b = Bytes("idle.txt");
    return std::count(b.begin(), b.end(), '\r');
  };
  EXPECT_EQ(lines(), 1);
  for (int pass = 1; pass <= 3; pass++) {
    QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
    EXPECT_EQ(lines(), 1 + pass);
    EXPECT_NE(_USER_HOOK(), nullptr);
  }
  QV_CORE_HOOK_CALL(kQVHOOK_FRONT);  // the closing pass
  EXPECT_EQ(_USER_HOOK(), nullptr);
  EXPECT_EQ(gCORE->countedHooks, 0);
  OpenCopy();
  ASSERT_TRUE(Import("idle.txt", kZTB_EXCHANGE_TEXT));
  auto got = Contents(kCPDB, false), want = Contents(kMDDB, false);
  // The tab inside a name is written as it is and shifts that line's columns on import.
  EXPECT_EQ(got.at("2"), "Tab|0|2|12|");
  // The line reads Tab, in name, 2, 12, 0. The kind gets a text that is no number and becomes 0,
  // the code becomes 2 and the length 12. So the record has key 2 in the copy but 12 in the
  // original, and both are taken out before comparing.
  got.erase("2");
  want.erase("12");
  EXPECT_EQ(got, want);
}

// The header, field block and records must come out byte for byte the same whichever way the file
// is written.
TEST_F(ExchangeTest, IdleNativeExportGivesTheSameFileAsTheSynchronousOne) {
  Fill();
  ASSERT_TRUE(Export(0, "now.ztbe", kZTB_EXCHANGE_NATIVE, 1));
  ASSERT_TRUE(Export(0, "idle.ztbe", kZTB_EXCHANGE_NATIVE, 0));
  for (int i = 0; i < 10 && gCORE->countedHooks; i++) QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  EXPECT_EQ(gCORE->countedHooks, 0);
  EXPECT_EQ(Bytes("idle.ztbe"), Bytes("now.ztbe"));
}

// ---- dialogs through a stand-in window layer ----

struct FakeDialog {
  // Clicks to play back, in order, as if a user had made them.
  std::vector<std::pair<u16, std::pair<u16, u32>>> hits;  // element, (b, x)
  u16 result = 1;
  u16 shown = 0;
};
FakeDialog* gDIALOG = nullptr;

// Stands in for a modal dialog: it notes the resource, sends the setup message, plays the prepared
// clicks through the dialog's hook and returns the prepared result. The hook gets a null window,
// and gDIALOG must point to a FakeDialog.
u16 _FAKE_DLG_DO(u16 resourceId, u32, QVWINDHOOK hook, void* userData) {
  gDIALOG->shown = resourceId;
  hook(nullptr, kPP_MSG_SETUP, 0, 0, nullptr, 0, userData);
  for (auto& h : gDIALOG->hits) hook(nullptr, kPP_MSG_HIT, h.first, h.second.first, nullptr, h.second.second, userData);
  return gDIALOG->result;
}

class ExchangeDialogTest : public ExchangeTest {
 protected:
  QVUISERVICES ui{};
  FakeDialog dialog;
  u32 savedFlags = 0;
  void SetUp() override {
    ExchangeTest::SetUp();
    ui.dlgDo = _FAKE_DLG_DO;
    gDIALOG = &dialog;
    // ap is global, so its flags are kept here and put back in TearDown, where later tests rely on
    // them.
    savedFlags = ap.flags;
  }
  void TearDown() override {
    ap.flags = savedFlags;
    gDIALOG = nullptr;
    ExchangeTest::TearDown();
  }
  void WithUi() {
    ap.flags &= ~kAP_NO_UI;
    QV_UI_INSTALL(&ui);
  }
};

// A missing file choice, an unknown format or the mapping dialog each need a user. Without a
// window layer these calls must answer false at once, open no dialog and leave no file.
TEST_F(ExchangeDialogTest, HeadlessCallsThatNeedADialogOrAPickerAnswerFalse) {
  Fill();
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kMDDB, kMEDIA, nullptr, 0);
  QVFSSPEC s = Spec("x.txt");
  EXPECT_FALSE(ZTB_EXCHANGE_EXPORT(c, 0, nullptr, kZTB_EXCHANGE_TEXT, 1));
  EXPECT_FALSE(ZTB_EXCHANGE_EXPORT(c, 0, &s, kZTB_EXCHANGE_ASK, 1));
  EXPECT_FALSE(ZTB_EXCHANGE_EXPORT(c, 0, &s, kZTB_EXCHANGE_FORMAT2, 1));
  EXPECT_FALSE(Exists("x.txt"));
  // Creates a real file first, so that the refused imports below cannot be failing just because
  // there is nothing to read.
  ASSERT_TRUE(Export(0, "x.txt", kZTB_EXCHANGE_TEXT));
  EXPECT_FALSE(ZTB_EXCHANGE_IMPORT(kMDDB, kMEDIA, nullptr, nullptr, kZTB_EXCHANGE_TEXT, 1));
  EXPECT_FALSE(ZTB_EXCHANGE_IMPORT(kMDDB, kMEDIA, nullptr, &s, kZTB_EXCHANGE_TEXT, 0));  // the mapping dialog
  EXPECT_FALSE(ZTB_EXCHANGE_IMPORT(kMDDB, kMEDIA, nullptr, &s, kZTB_EXCHANGE_ASK, 1));   // the format list
  EXPECT_FALSE(ZTB_EXCHANGE_IMPORT(kMDDB, kMEDIA, nullptr, &s, kZTB_EXCHANGE_FORMAT2, 1));
  EXPECT_EQ(dialog.shown, 0);
  ZTB_CURS_DISPOSE(&c);
}

// The dialogs' choices through the real window layer: tests/db/ztb_ui_exchange_test.cpp.

// ---- exchange hooks ----

struct HookSeen {
  int tests = 0, imports = 0;
  u32 cursorFlags = 0;
  u16 answer = 0;
};
HookSeen gSEEN;

// Names the format set in gSEEN.answer, both in the parameter block and as the return value.
u32 _TEST_HOOK(ZTBHOOKPARAM* p, u32) {
  gSEEN.tests++;
  p->answer = gSEEN.answer;
  return p->answer;
}
// Returns 1 to say that it handled the import, which is why the import calls in the test answer
// true without a record being read.
u32 _IMPORT_HOOK(ZTBHOOKPARAM* p, u32) {
  gSEEN.imports++;
  gSEEN.cursorFlags = p->cursor ? p->cursor->flags : 0;
  return 1;
}

TEST_F(ExchangeTest, OtherFormatsGoToTheExchangeHooks) {
  _ZTB_HOOK_RESET();
  gSEEN = HookSeen{};
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_EXCHANGE_TEST, 0, 0, 0, _TEST_HOOK, 0));
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_EXCHANGE_IMPORT, 0, 0, 0, _IMPORT_HOOK, 0));
  WriteBytes("other.dat", "anything");
  // 7 is neither the native nor the text format, so the file goes to the import hook, which also
  // gets a cursor with the no-echo flag set.
  EXPECT_TRUE(Import("other.dat", 7, kMDDB));
  EXPECT_EQ(gSEEN.imports, 1);
  EXPECT_NE(gSEEN.cursorFlags & kZTB_CF_NO_ECHO, 0u);
  EXPECT_TRUE(Import("other.dat", 0x8001, kMDDB));
  EXPECT_NE(gSEEN.cursorFlags & kZTB_CF_NO_ECHO, 0u);
  EXPECT_EQ(gSEEN.imports, 2);
  // Format 0: the test hook names the format, here native; the file is no exchange file.
  gSEEN.answer = kZTB_EXCHANGE_NATIVE;
  EXPECT_FALSE(Import("other.dat", kZTB_EXCHANGE_ASK, kMDDB));
  EXPECT_EQ(gSEEN.tests, 1);
  EXPECT_EQ(gSEEN.imports, 2);  // it went to the native reader, not to the hooks
  gSEEN.answer = 9;
  // With 0 as the format the test hook answers 9, which no built-in reader takes, so this time the
  // import hook is called.
  EXPECT_TRUE(Import("other.dat", kZTB_EXCHANGE_ASK, kMDDB));
  EXPECT_EQ(gSEEN.imports, 3);
  _ZTB_HOOK_RESET();
}

// ---- print ----

struct Printed {
  std::vector<std::vector<std::string>> runs;
  std::string page;
};
Printed* gPRINTED = nullptr;

// Replaces starting a process: it keeps the arguments and reads the file named by the last one. It
// must read it right here, because the file is removed once printing returns. 0 reports success.
int _FAKE_RUN(const std::vector<std::string>& argv, const std::string&, int*, void*) {
  gPRINTED->runs.push_back(argv);
  std::ifstream in(argv.back(), std::ios::binary);
  gPRINTED->page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return 0;
}

TEST_F(ExchangeTest, PrintWritesAnEscapedPageIntoAPrivateTemporaryFile) {
  Fill();
  Printed printed;
  gPRINTED = &printed;
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = oldTmp ? oldTmp : "";
  // Sends the temporary file into the test's own folder, where its place and name can be checked.
  setenv("TMPDIR", home.c_str(), 1);
  OS_PROCESS_SET_RUNNER(_FAKE_RUN, nullptr);
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_ALL(kMDDB, kMEDIA, nullptr, 0);
  ASSERT_NE(c, nullptr);
  // A file with a fixed name that belongs to someone else; printing must use a name of its own and
  // leave this one alone.
  WriteBytes("tempdeleteme.html", "someone else's");
  EXPECT_TRUE(ZTB_EXCHANGE_PRINT(c, 0, PSTR("Media & <more>")));
  OS_PROCESS_SET_RUNNER(nullptr, nullptr);
  if (oldTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  ZTB_CURS_DISPOSE(&c);
  gPRINTED = nullptr;

  ASSERT_EQ(printed.runs.size(), 1u);
  const std::string path = printed.runs[0].back();
  EXPECT_NE(printed.runs[0][0].find("lp"), std::string::npos);
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(home));
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("tavik-print-", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));  // handed to the spooler, then removed
  EXPECT_EQ(Bytes("tempdeleteme.html"), "someone else's");
  const std::string& page = printed.page;
  // The title and the cell texts must be escaped separately; rfind with position 0 checks that the
  // page begins with this text.
  EXPECT_EQ(page.rfind("<HTML>\r<HEAD>\r<TITLE>Media &amp; &lt;more&gt;</TITLE>", 0), 0u);
  EXPECT_NE(page.find("<TH ALIGN = \"LEFT\"><FONT size = \"2\">Name</FONT></TH>"), std::string::npos);
  EXPECT_NE(page.find("<TD><FONT size = \"2\">News &lt;live&gt; &amp; more</FONT></TD>"), std::string::npos);
  EXPECT_EQ(page.find("<live>"), std::string::npos);
  EXPECT_EQ(page.find("BORDER"), std::string::npos);
}

TEST_F(ExchangeTest, PrintTakesTheFirstThirtyVisibleFields) {
  // The fixture's base is replaced by one with a wider table. It is stored in the same member, so
  // the rest of the test works on the new one.
  ZTB_BASE_KILL(&base);
  std::filesystem::create_directories(home + "/wide");
  QVFSSPEC folder{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/wide", &folder, 1));
  base = ZTB_BASE_NEW(&folder, PSTR("Wide"), FOURCC("WIDE"));
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_BEGIN(base, PSTR("Wide"), kMEDIA));
  for (int i = 0; i < 33; i++) {
    char id[5] = {'F', char('0' + i / 10), char('0' + i % 10), 'x', 0};
    char name[8];
    std::snprintf(name, sizeof name, "F%02d", i);
    // Packs the four characters with the first one in the top byte: field 12 gets the id F12x.
    const u32 fid = (u32(u8(id[0])) << 24) | (u32(u8(id[1])) << 16) | (u32(u8(id[2])) << 8) | u8(id[3]);
    // One of 33 fields is hidden, which leaves 32 visible. The first thirty are F00, F01 and F03
    // to F30, so a limit that counted the hidden field would stop at F29.
    const u32 flags = i == 2 ? u32(kZTB_FF_HIDDEN) : 0u;
    ZTB_BASE_TABLE_CREATE_FIELD(base, kMEDIA, fid, PSTR(name), kZTB_FT_U32, 0, flags);
  }
  ASSERT_TRUE(ZTB_BASE_TABLE_CREATE_END(base, kMEDIA));
  ASSERT_TRUE(ZTB_BASE_MOUNT(base));
  ZTBCURSOR* c = ZTB_CURS_NEW(FOURCC("WIDE"), kMEDIA, 0, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
  ZTB_CURS_RECORD_MOVE(c, c, 0, 0, 1, 0, 1, 1);
  Printed printed;
  gPRINTED = &printed;
  OS_PROCESS_SET_RUNNER(_FAKE_RUN, nullptr);
  EXPECT_TRUE(ZTB_EXCHANGE_PRINT(c, 0, PSTR("Wide")));
  OS_PROCESS_SET_RUNNER(nullptr, nullptr);
  gPRINTED = nullptr;
  ZTB_CURS_DISPOSE(&c);
  const std::string& page = printed.page;
  size_t headers = 0;
  // Moves on by one character after each hit, otherwise the same header cell would be found
  // forever.
  for (size_t at = 0; (at = page.find("<TH", at)) != std::string::npos; at++) headers++;
  EXPECT_EQ(headers, 30u);
  EXPECT_EQ(page.find(">F02<"), std::string::npos);  // hidden
  EXPECT_NE(page.find(">F30<"), std::string::npos);  // the thirtieth visible one
  EXPECT_EQ(page.find(">F31<"), std::string::npos);
}

}  // namespace
