// Table files: record slots, the free-slot stack, byte order, scrambling, description and
// preference files, pack moves; every sequence that changes the files ends with the checker.
#include <algorithm>
#include <cmath>

#include "db/ztb_swixel.h"
#include "ztb_fixture.h"

namespace {

using DiskTest = TableTest;

// The first count call must both answer 0 and create the file: a 44-byte header whose first four
// bytes carry values and whose other forty are zero.
TEST_F(DiskTest, MissingRecordFileCountsZeroAndGetsAHeader) {
  Make({{"Numb", kZTB_FT_U32, 0}});
  EXPECT_EQ(_ZTB_DISK_RECORD_COUNT(table), 0u);
  std::vector<u8> dat = FileBytes(".dat");
  ASSERT_EQ(dat.size(), 44u);
  // Byte 2 tells the byte order of the slots: 1 here, together with bigEndian false. Tests below
  // put 0 there to get a big-endian table.
  EXPECT_EQ(std::vector<u8>(dat.begin(), dat.begin() + 4), (std::vector<u8>{5, 0, 1, 0}));
  for (size_t i = 4; i < 44; i++) EXPECT_EQ(dat[i], 0) << i;
  EXPECT_FALSE(table->bigEndian);
}

TEST_F(DiskTest, PartialSlotIsNotCountedAndReadingItIsLogged) {
  Make({{"Numb", kZTB_FT_U32, 0}});
  ASSERT_EQ(_ZTB_DISK_RECORD_COUNT(table), 0u);
  std::vector<u8> dat = FileBytes(".dat");
  // Two and a half slots: with a 30-byte record this adds 75 bytes, so the count must round 75 /
  // 30 down to 2 and leave the 15 trailing bytes out.
  dat.resize(44 + RS() * 5 / 2, 0);
  WriteFile(".dat", dat);
  EXPECT_EQ(_ZTB_DISK_RECORD_COUNT(table), 2u);
  // The result is dropped on purpose: it clears what has been logged so far, so that the single
  // line expected below can only come from the load.
  Logged();
  // Slot 2 equals the count, so it is the first index that is out of range even though half of its
  // bytes exist in the file.
  EXPECT_EQ(_ZTB_DISK_LOAD_RECORD(table, 2), nullptr);
  std::vector<std::string> lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DISK] Corrupt Record Position"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("(no base):T: (00000002)"), std::string::npos) << lines[0];
}

// Saving a new record against a given free-slot file, in a table of 8 slots whose slots 3, 5
// and 7 are deleted.
struct FreeSlotCase {
  const char* what;
  // Raw bytes rather than slot numbers, so that a case can also describe a list whose length is
  // not a multiple of four.
  std::vector<u8> freeFile;
  u32 slot;                  // where the new record goes
  std::vector<u8> freeAfter;
};

class FreeSlotTest : public TableTest, public ::testing::WithParamInterface<FreeSlotCase> {};

// The deletes write their own list, which is then replaced by the case's bytes while the records
// in slots 3, 5 and 7 stay marked as deleted. The list and the slots can therefore disagree, and
// the save has to check an entry before it reuses the slot.
TEST_P(FreeSlotTest, NewRecordTakesTheLastFreeSlotOrAppends) {
  const FreeSlotCase& c = GetParam();
  Make({{"Numb", kZTB_FT_U32, 0}});
  _ZTB_DISK_RECORD_COUNT(table);
  for (u32 i = 0; i < 8; i++) ASSERT_EQ(Insert(100 + i), i);
  for (u32 n : {3u, 5u, 7u}) Delete(n);
  WriteFile(".del", c.freeFile);
  std::vector<u8> r = Record(999);
  u32 n = 0;
  // With 1 as the last argument the save picks the slot itself and returns it through n. The 0
  // passed in is not a target: the cases expect 3, 7 or 8.
  ASSERT_TRUE(_ZTB_DISK_SAVE_RECORD(table, r.data(), &n, 1));
  EXPECT_EQ(n, c.slot);
  EXPECT_EQ(FileBytes(".del"), c.freeAfter);
  if (c.freeAfter.size() % 4 == 0) ExpectConsistent();  // a cut-off list stays as it was
}

// Entries are four bytes, low byte first, and the last whole one is taken: {7, 3} gives slot 3 and
// leaves {7}. An entry that is out of range (9 of 8 slots) or names a live record (2) is dropped
// and the record is appended as slot 8, without trying the entry below it. Six bytes hold one
// whole entry, 7, and the cut-off half goes with it; three bytes hold none and stay untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeSlotTest,
    ::testing::Values(FreeSlotCase{"stack", TableTest::LE({7, 3}), 3, TableTest::LE({7})},
                      FreeSlotCase{"three bytes", {7, 0, 0}, 8, {7, 0, 0}},
                      FreeSlotCase{"past the end", TableTest::LE({3, 9}), 8, TableTest::LE({3})},
                      FreeSlotCase{"live slot", TableTest::LE({3, 2}), 8, TableTest::LE({3})},
                      FreeSlotCase{"cut-off entry", {7, 0, 0, 0, 5, 0}, 7, {}}));

// Runs the four combinations of byte order and keepDeletedSlots. The list is expected low byte
// first in both byte orders, since LE({5}) is compared for big-endian tables too; with
// keepDeletedSlots the slot is marked deleted but not listed.
TEST_F(DiskTest, DeletingListsTheSlotUnlessKeptOutInBothByteOrders) {
  for (u8 bigEndian : {0, 1}) {
    for (u8 keep : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "big-endian " << int(bigEndian) << " keep " << int(keep));
      // Later rounds still hold the table of the round before. Its files are closed before the
      // table is freed, and the folder is removed so that Make starts without old slots.
      if (table) _ZTB_DISK_CLOSE_FILES(table), _ZTB_BASE_TABLE_FREE(&table);
      std::filesystem::remove_all(home + "/T");
      Make({{"Numb", kZTB_FT_U32, 0}});
      table->prefs.keepDeletedSlots = keep;
      // A header with 0 in byte 2 makes the table big-endian. It has to be in place before the
      // count call below, which reads it and sets table->bigEndian.
      if (bigEndian) {
        std::vector<u8> header(44, 0);
        header[0] = 5;
        WriteFile(".dat", header);
      }
      _ZTB_DISK_RECORD_COUNT(table);
      ASSERT_EQ(table->bigEndian, bigEndian);
      for (u32 i = 0; i < 6; i++) Insert(10 + i);
      Delete(5);
      EXPECT_EQ(FileBytes(".del"), keep ? std::vector<u8>{} : LE({5}));
      ZTBRECHEADER h;
      u8 filled = 0;
      ASSERT_TRUE(_ZTB_DISK_LOAD_RECORD_HEAD(table, 5, &h, &filled));
      // Deleting sets a flag and the change time but leaves the record's id in the slot: slot 5
      // was filled with 10 + 5 = 15.
      EXPECT_EQ(h.id, 15u);
      EXPECT_TRUE(h.flags & kZTB_RF_DELETED);
      QVT now;
      QVT_GET(&now);
      EXPECT_EQ(std::memcmp(&h.changed, &now, sizeof(QVT)), 0);
      ExpectConsistent();
    }
  }
}

// Saves one record into a big-endian table and checks the raw slot field by field, then loads it
// again. Numbers are reversed as a whole, texts stay as they are, and a QVT is converted part by
// part.
TEST_F(DiskTest, BigEndianSlotsHoldEveryValueConvertedByType) {
  Make({{"Shrt", kZTB_FT_U16, 0}, {"Dbl ", kZTB_FT_DOUBLE, 0}, {"Text", kZTB_FT_STR15, 0}, {"When", kZTB_FT_QVT, 0}});
  WriteFile(".dat", std::vector<u8>{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(_ZTB_DISK_RECORD_COUNT(table), 0u);
  std::vector<u8> r = Record(0x01020304);
  Put<u16>(r, F(1), 0x1234);
  Put<f64>(r, F(2), 1.5);
  const u8 text[] = {3, 'a', 'b', 'c'};
  std::memcpy(r.data() + F(3).offset, text, 4);
  // The byte right after a field's value is its filled mark, so it sits at offset + size.
  r[F(3).offset + F(3).size] = 1;
  Put<QVT>(r, F(4), QVT{1, 2, 3, 4, 0x00A0B0C0});
  u32 n = 0;
  ASSERT_TRUE(_ZTB_DISK_SAVE_RECORD(table, r.data(), &n, 1));
  std::vector<u8> dat = FileBytes(".dat");
  ASSERT_EQ(dat.size(), 44 + RS());
  const u8* s = dat.data() + 44;
  // The id 0x01020304 must lie in the file with its high byte first; an unconverted little-endian
  // value would read 4, 3, 2, 1.
  EXPECT_EQ(std::vector<u8>(s, s + 4), (std::vector<u8>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<u8>(s + F(1).offset, s + F(1).offset + 2), (std::vector<u8>{0x12, 0x34}));
  f64 d = 1.5;
  u8 dbytes[8];
  std::memcpy(dbytes, &d, 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(s[F(2).offset + i], dbytes[7 - i]);
  EXPECT_EQ(std::memcmp(s + F(3).offset, text, 4), 0);
  // The first four members of a QVT are single bytes and keep their places; only the last one,
  // 0x00A0B0C0, is a 32-bit number and gets reversed. Swapping all eight bytes as one value would
  // break the order.
  EXPECT_EQ(std::vector<u8>(s + F(4).offset, s + F(4).offset + 8), (std::vector<u8>{1, 2, 3, 4, 0, 0xA0, 0xB0, 0xC0}));
  u8* back = _ZTB_DISK_LOAD_RECORD(table, 0);
  ASSERT_NE(back, nullptr);
  // r is compared after it went through the save, so this also proves that the save hands the
  // caller's buffer back in host order.
  EXPECT_EQ(std::memcmp(back, r.data(), RS()), 0);
  MEM_DISPOSE_PTR(&back);
  ExpectConsistent();
}

// The table flag decides whether a save scrambles, but a load must go by the slot itself: the flag
// is cleared before reading back, and the plain record still has to come out, in both byte orders.
TEST_F(DiskTest, ScrambledSlotsReadBackAndSurviveClearingTheFlag) {
  for (u8 bigEndian : {0, 1}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    if (table) _ZTB_DISK_CLOSE_FILES(table), _ZTB_BASE_TABLE_FREE(&table);
    std::filesystem::remove_all(home + "/T");
    Make({{"Name", kZTB_FT_STR31, 0}, {"Numb", kZTB_FT_U32, 0}});
    if (bigEndian) WriteFile(".dat", std::vector<u8>(44, 0));
    if (bigEndian) WriteFile(".dat", [] { std::vector<u8> h(44, 0); h[0] = 5; return h; }());
    _ZTB_DISK_RECORD_COUNT(table);
    table->stored.flags |= kZTB_TF_SCRAMBLED;
    std::vector<u8> r = Record(77);
    const u8 name[] = {5, 'h', 'e', 'l', 'l', 'o'};
    std::memcpy(r.data() + F(1).offset, name, sizeof(name));
    r[F(1).offset + F(1).size] = 1;
    Put<u32>(r, F(2), 0xCAFEF00D);
    u32 n = 0;
    ASSERT_TRUE(_ZTB_DISK_SAVE_RECORD(table, r.data(), &n, 1));
    std::vector<u8> dat = FileBytes(".dat");
    const u8* s = dat.data() + 44;
    // Only the bytes from 24 on are compared, because the first 24 are the record header, which is
    // not part of this check.
    EXPECT_NE(std::memcmp(s + 24, r.data() + 24, RS() - 24), 0);
    // This bit has to sit in the same byte of the slot in both byte orders, because the loop makes
    // the same check for each.
    EXPECT_TRUE(s[7] & 0x40);
    table->stored.flags &= ~kZTB_TF_SCRAMBLED;
    u8* back = _ZTB_DISK_LOAD_RECORD(table, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, r.data(), RS()), 0);
    MEM_DISPOSE_PTR(&back);
    ExpectConsistent();
  }
}

TEST_F(DiskTest, DescriptionAndPreferencesRoundTrip) {
  Make({{"Numb", kZTB_FT_U32, 0}, {"Name", kZTB_FT_STR63, 0}});
  table->prefs.cacheSize = 4096;
  table->prefs.keepDeletedSlots = 1;
  ASSERT_TRUE(_ZTB_DISK_SAVE_DESC(table));
  ASSERT_TRUE(_ZTB_DISK_SAVE_PREF(table));
  _ZTB_DISK_RECORD_COUNT(table);
  std::vector<u8> des = FileBytes(".des");
  EXPECT_EQ(std::vector<u8>(des.begin(), des.begin() + 4), (std::vector<u8>{5, 0, 1, 0}));
  // The item head after the 44-byte file header is a tag, an item size and a count. Size 84 and
  // count 1 are stored high byte first although byte 2 of the header is 1, so that byte says
  // nothing about the numbers in here.
  EXPECT_EQ(std::vector<u8>(des.begin() + 44, des.begin() + 56),
            (std::vector<u8>{'d', 'e', 's', 'c', 0, 0, 0, 84, 0, 0, 0, 1}));
  ZTBDESC saved;
  // The copy needs its own field array: the table's array is freed below, and saved.fields is
  // still compared after that.
  ASSERT_TRUE(_ZTB_BASE_DESC_COPY(&table->stored, &saved));
  ZTBPREFS prefs = table->prefs;
  // Both the preferences and the description are wiped before loading, otherwise the comparisons
  // would pass without a single byte read. Only the table's name is put back by hand.
  ZTB_PREFS_DEFAULTS(&table->prefs);
  _ZTB_BASE_DESC_FREE(&table->stored);
  table->stored = ZTBDESC{};
  QV_PSTR_FROM_C(table->stored.name, "T", 63);
  ASSERT_TRUE(_ZTB_DISK_LOAD_DESC(table));
  ASSERT_TRUE(_ZTB_DISK_LOAD_PREF(table));
  EXPECT_EQ(std::memcmp(&table->stored, &saved, kZTB_DESC_SIZE), 0);
  // Three entries for two created fields: field 0 is the record header, which is why F(1) is the
  // first field of a table's own.
  EXPECT_EQ(std::memcmp(table->stored.fields, saved.fields, 3 * sizeof(ZTBFIELD)), 0);
  EXPECT_EQ(std::memcmp(&table->prefs, &prefs, sizeof(prefs)), 0);
  _ZTB_BASE_DESC_FREE(&saved);
  ExpectConsistent();
}

// A preference item may be shorter than ZTBPREFS. The load must copy just the bytes the item has
// and leave the rest of the table's preferences as they were in memory.
TEST_F(DiskTest, ShortPreferenceItemKeepsDefaultsBeyondIt) {
  Make({});
  std::vector<u8> prf(44, 0);
  prf[0] = 5;
  // The size is stored high byte first: 0x04B0 = 4 * 256 + 176 = 1200.
  for (u8 b : std::vector<u8>{'p', 'r', 'e', 'f', 0, 0, 0x04, 0xB0, 0, 0, 0, 1}) prf.push_back(b);  // 1200 bytes
  ZTBPREFS item;
  ZTB_PREFS_DEFAULTS(&item);
  item.indexSaveDelay = 33;
  item.useDataFolder = 1;  // offset 1220: beyond the item, must not be read
  const u8* p = reinterpret_cast<const u8*>(&item);
  prf.insert(prf.end(), p, p + 1200);
  prf.push_back(0xEE);  // a stray byte past the item stays unread
  WriteFile(".prf", prf);
  // Set in the table only, while the item was built from defaults. The 9 must survive the load,
  // which shows that members beyond the item are neither overwritten nor reset.
  table->prefs.writeBackDelay = 9;
  ASSERT_TRUE(_ZTB_DISK_LOAD_PREF(table));
  EXPECT_EQ(table->prefs.indexSaveDelay, 33u);
  EXPECT_EQ(table->prefs.useDataFolder, 0);
  EXPECT_EQ(table->prefs.writeBackDelay, 9u);
  EXPECT_EQ(table->prefs.fileCloseDelay, 2u);
}

// A table written by a machine of the other byte order and an older layout: hand-made files.
std::vector<u8> _BE32(u32 v) { return {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)}; }
void _APPEND(std::vector<u8>& out, const std::vector<u8>& more) { out.insert(out.end(), more.begin(), more.end()); }
// Builds one 72-byte field record, numbers high byte first: type at 0, offset at 4, size at 8, id
// at 16, and the name from 36 as a length byte and its characters. A name may have at most 72 - 37
// = 35 characters, as nothing here checks it.
std::vector<u8> _FIELD(u16 type, u32 offset, u32 size, const char* id, const char* name) {
  std::vector<u8> f(72, 0);
  f[0] = u8(type >> 8);
  f[1] = u8(type);
  auto put = [&](size_t at, u32 v) { std::vector<u8> b = _BE32(v); std::copy(b.begin(), b.end(), f.begin() + long(at)); };
  put(4, offset);
  put(8, size);
  put(16, TableTest::FOURCC4(id));
  f[36] = u8(std::strlen(name));
  std::memcpy(f.data() + 37, name, std::strlen(name));
  return f;
}
// Builds a whole description file: 44 bytes of header, a 12-byte item head, the 84-byte
// description, a second item head and 72 bytes per field. Two fields give 44 + 12 + 84 + 12 + 144
// = 296 bytes. The field count goes into one byte, so at most 255 fields fit.
std::vector<u8> _DESCRIPTION(u32 recordSize, const std::vector<std::vector<u8>>& fields) {
  std::vector<u8> d(44, 0);
  d[0] = 5;
  d[2] = 1;
  _APPEND(d, {'d', 'e', 's', 'c', 0, 0, 0, 84, 0, 0, 0, 1});
  std::vector<u8> desc(84, 0);
  std::vector<u8> id = _BE32(FOURCC("TabT")), rs = _BE32(recordSize);
  std::copy(id.begin(), id.end(), desc.begin());
  std::copy(rs.begin(), rs.end(), desc.begin() + 8);
  desc[13] = u8(fields.size());
  desc[20] = 1;
  desc[21] = 'T';
  _APPEND(d, desc);
  _APPEND(d, {'f', 'i', 'e', 'l', 0, 0, 0, 72, 0, 0, 0, u8(fields.size())});
  for (const auto& f : fields) _APPEND(d, f);
  return d;
}

struct ForeignCase {
  const char* what;
  bool oldStyle;    // fields without filled bytes, the first right after the header
  bool bigEndian;
};
class ForeignTableTest : public TableTest, public ::testing::WithParamInterface<ForeignCase> {};

// The table is created bare, without Make, because its layout has to come from the hand-made
// description. The description is the same for both byte orders; only the slots in the record file
// differ.
TEST_P(ForeignTableTest, HandMadeFilesReadCorrectly) {
  const ForeignCase& c = GetParam();
  Str63 name;
  QV_PSTR_FROM_C(name, "T", 63);
  table = _ZTB_BASE_TABLE_NEW(name, 0);
  table->prefs.fileCloseDelay = 0;
  UseFolder("T");
  u32 gap = c.oldStyle ? 0 : 1;
  // With filled bytes the offsets are 25 and 30 and the record has 33 bytes; in the old style they
  // are 24 and 28 and the record has 30.
  u32 numOffset = 24 + gap, shortOffset = numOffset + 4 + gap, rs = shortOffset + 2 + gap;
  WriteFile(".des", _DESCRIPTION(rs, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(2, numOffset, 4, "Numb", "Number"),
                                      _FIELD(6, shortOffset, 2, "Shrt", "Short")}));
  ASSERT_TRUE(_ZTB_DISK_LOAD_DESC(table));
  EXPECT_EQ(table->stored.recordSize, rs);
  EXPECT_EQ(table->stored.fieldCount, 3);
  std::vector<u8> dat(44, 0);
  dat[0] = 5;
  dat[2] = c.bigEndian ? 0 : 1;
  for (u32 n = 0; n < 2; n++) {
    std::vector<u8> slot(rs, 0);
    u32 id = 0x11223300 + n, value = 0xA0B0C0D0 + n;
    // The values are -2 and -3, so a conversion that loses the sign or swaps the wrong bytes shows
    // up.
    i16 sv = i16(-2 - i16(n));
    auto put = [&](u32 at, const void* v, u32 size) {
      std::memcpy(slot.data() + at, v, size);
      if (c.bigEndian) std::reverse(slot.begin() + at, slot.begin() + at + size);
    };
    put(0, &id, 4);
    put(numOffset, &value, 4);
    put(shortOffset, &sv, 2);
    // One filled byte follows each value, the record header included: bytes 24, 29 and 32. The old
    // style has no room for them.
    if (!c.oldStyle) slot[24] = slot[numOffset + 4] = slot[shortOffset + 2] = 1;
    _APPEND(dat, slot);
  }
  WriteFile(".dat", dat);
  ASSERT_EQ(_ZTB_DISK_RECORD_COUNT(table), 2u);
  EXPECT_EQ(table->bigEndian, c.bigEndian);
  for (u32 n = 0; n < 2; n++) {
    u8* r = _ZTB_DISK_LOAD_RECORD(table, n);
    ASSERT_NE(r, nullptr);
    u32 id, value;
    i16 sv;
    std::memcpy(&id, r, 4);
    std::memcpy(&value, r + numOffset, 4);
    std::memcpy(&sv, r + shortOffset, 2);
    EXPECT_EQ(id, 0x11223300 + n);
    EXPECT_EQ(value, 0xA0B0C0D0 + n);
    EXPECT_EQ(sv, -2 - i16(n));
    MEM_DISPOSE_PTR(&r);
  }
  ZTBCHECK check = ZTB_CHECK_TABLE(folder, "T");
  EXPECT_TRUE(check.problems.empty()) << ZTB_CHECK_REPORT(check);
  EXPECT_EQ(check.oldStyle, c.oldStyle);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignTableTest,
                         ::testing::Values(ForeignCase{"little-endian", false, false}, ForeignCase{"big-endian", false, true},
                                           ForeignCase{"old style", true, false},
                                           ForeignCase{"old style big-endian", true, true}));

// Each case spoils one thing in a description that otherwise loads, so the offsets below follow
// the layout built by _DESCRIPTION. The good file adds up exactly: the number starts at 25, and 25
// + 4 + 1 filled byte = 30.
TEST_F(DiskTest, DamagedDescriptionsAreRefused) {
  Make({});
  auto good = [] {
    return _DESCRIPTION(30, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(2, 25, 4, "Numb", "Number")});
  };
  struct Damage {
    const char* what;
    std::vector<u8> file;
  };
  std::vector<Damage> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"header only", std::vector<u8>(44, 0)});
  std::vector<u8> f = good();
  f.resize(f.size() - 10);
  cases.push_back({"cut in the fields", f});
  f = good();
  // Byte 11 of the item head is the low byte of its count: nine fields would need 648 bytes, but
  // only 144 follow.
  f[44 + 12 + 84 + 11] = 9;  // 'fiel' claims more items than the file holds
  cases.push_back({"field count past the end", f});
  f = good();
  f[44 + 12 + 13] = 5;  // the description claims more fields than 'fiel' has
  cases.push_back({"more fields than items", f});
  // 27 + 4 + 1 = 32, two bytes more than the record has.
  f = _DESCRIPTION(30, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(2, 27, 4, "Numb", "Number")});
  cases.push_back({"field beyond the record", f});
  f = _DESCRIPTION(30, {_FIELD(2, 0, 4, "Numb", "Number"), _FIELD(22, 5, 24, "NULL", "Record")});
  cases.push_back({"no record header first", f});
  f = good();
  f[44 + 4] = 'x';
  cases.push_back({"another tag", f});
  f = _DESCRIPTION(0xFFFFFFF0, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(15, 25, 0xFFFFFF00, "Blob", "Blob")});
  cases.push_back({"huge record", f});
  // Layouts a conversion would turn into garbage.
  cases.push_back({"record size larger than the fields",
                   _DESCRIPTION(40, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(2, 25, 4, "Numb", "Number")})});
  cases.push_back({"record size smaller than the fields",
                   _DESCRIPTION(29, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(2, 25, 4, "Numb", "Number")})});
  // The record size fits the last field, 31 + 4 + 1 = 36, so only the unused byte at 30 can give
  // this layout away.
  cases.push_back({"a gap between fields", _DESCRIPTION(36, {_FIELD(22, 0, 24, "NULL", "Record"),
                                                             _FIELD(2, 25, 4, "Numb", "Number"),
                                                             _FIELD(2, 31, 4, "Two ", "Two")})});
  cases.push_back({"a field of size 0",
                   _DESCRIPTION(26, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(15, 25, 0, "Blob", "Blob")})});
  // 25 + 2 + 1 = 28 adds up; the fault is that type 2 takes four bytes.
  cases.push_back({"a number its size cannot hold",
                   _DESCRIPTION(28, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(2, 25, 2, "Numb", "Number")})});
  cases.push_back({"a text its size cannot hold",
                   _DESCRIPTION(34, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(11, 25, 8, "Text", "Text")})});
  cases.push_back({"an unknown type",
                   _DESCRIPTION(30, {_FIELD(22, 0, 24, "NULL", "Record"), _FIELD(99, 25, 4, "Numb", "Number")})});
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    WriteFile(".des", d.file);
    // Starts each round with an empty description, so a null field array afterwards shows that the
    // refused load left nothing half read behind.
    _ZTB_BASE_DESC_FREE(&table->stored);
    table->stored = ZTBDESC{};
    QV_PSTR_FROM_C(table->stored.name, "T", 63);
    Logged();
    EXPECT_FALSE(_ZTB_DISK_LOAD_DESC(table));
    EXPECT_EQ(table->stored.fields, nullptr);
    std::vector<std::string> lines = Logged();
    bool named = false;
    for (const std::string& l : lines) named = named || (l.find("table refused") != std::string::npos && l.find("T.des") != std::string::npos);
    EXPECT_TRUE(named);
  }
  // The same table must accept a good file right after a refusal, without being reset in between.
  WriteFile(".des", good());
  EXPECT_TRUE(_ZTB_DISK_LOAD_DESC(table));
}

// Slots 1 and 3 of four are free. Filling gap 1 moves the record of slot 2 (id 52) down and cuts
// the count to 2; for gap 3 there is no record behind it to move, so the answer is false, yet the
// free slot at the end is still cut off and 3 remain.
TEST_F(DiskTest, FillOneGapMovesTheLastRecordAndNeverListsACutSlot) {
  struct Case {
    u32 gap;
    bool moved;
    u32 count;
  };
  for (Case c : {Case{1, true, 2}, Case{3, false, 3}}) {
    SCOPED_TRACE(c.gap);
    if (table) _ZTB_DISK_CLOSE_FILES(table), _ZTB_BASE_TABLE_FREE(&table);
    std::filesystem::remove_all(home + "/T");
    Make({{"Numb", kZTB_FT_U32, 0}});
    _ZTB_DISK_RECORD_COUNT(table);
    for (u32 i = 0; i < 4; i++) Insert(50 + i);
    Delete(1);
    Delete(3);
    EXPECT_EQ(_ZTB_DISK_FILL_ONE_GAP(table, c.gap), c.moved);
    EXPECT_EQ(_ZTB_DISK_RECORD_COUNT(table), c.count);
    if (c.moved) {
      ZTBRECHEADER h;
      ASSERT_TRUE(_ZTB_DISK_LOAD_RECORD_HEAD(table, 1, &h, nullptr));
      EXPECT_EQ(h.id, 52u);
    }
    // The checker reads the files from disk, so they are closed first.
    ZTBCHECK check = (_ZTB_DISK_CLOSE_FILES(table), ZTB_CHECK_TABLE(folder, "T"));
    EXPECT_EQ(check.live, 2u);
    for (u32 n : check.freeSlots) EXPECT_LT(n, c.count);
    // The gap is still listed after a move; a new record must not land on the moved one.
    Insert(60);
    ExpectConsistent();
  }
}

// Deleting 4, 1 and 5 puts the surviving entry between two that fall away. With the count at 4
// only slot 1 is left to reuse, so the next record goes there and the one after it is appended as
// slot 4.
TEST_F(DiskTest, SettingTheCountDropsFreeSlotsBeyondIt) {
  Make({{"Numb", kZTB_FT_U32, 0}}, 5);
  _ZTB_DISK_RECORD_COUNT(table);
  for (u32 i = 0; i < 6; i++) Insert(i + 1);
  for (u32 n : {4u, 1u, 5u}) Delete(n);
  ASSERT_TRUE(_ZTB_DISK_SET_COUNT(table, 4));
  EXPECT_EQ(_ZTB_DISK_DEL_COUNT(table), 1u);
  EXPECT_EQ(Insert(9), 1u);
  EXPECT_EQ(Insert(10), 4u);
  ExpectConsistent();
  EXPECT_EQ(ZTB_CHECK_TABLE(folder, "T").slots, 5u);
}

TEST_F(DiskTest, GetLastUsedSkipsFreeSlotsAtTheEnd) {
  Make({{"Numb", kZTB_FT_U32, 0}});
  _ZTB_DISK_RECORD_COUNT(table);
  for (u32 i = 0; i < 5; i++) Insert(i + 1);
  Delete(4);
  Delete(3);
  u32 n = 0;
  EXPECT_TRUE(_ZTB_DISK_GET_LAST_USED(table, &n));
  EXPECT_EQ(n, 2u);
}

TEST_F(DiskTest, FieldSizesByType) {
  struct Case {
    u16 type;
    bool known;
    u32 size;
  };
  for (Case c : {Case{1, true, 4}, Case{4, true, 2}, Case{11, true, 256}, Case{13, true, 456}, Case{14, true, 522},
                 Case{15, false, 77}, Case{0, false, 77}, Case{24, true, 1364}, Case{26, true, 8}, Case{27, false, 77}}) {
    // 77 is a marker: for a type without a fixed size the function must answer false and leave the
    // caller's value alone.
    u32 size = 77;
    EXPECT_EQ(_ZTB_BASE_FIELD_SIZE_BY_TYPE(c.type, &size), c.known) << c.type;
    EXPECT_EQ(size, c.size) << c.type;
  }
  u8 text[64] = {40};
  // A length byte of 40 cannot be true in a 32-byte field, so it is cut to 31 in place and 32
  // bytes count as used. A length of 10 gives 11, the characters and the length byte.
  EXPECT_EQ(_ZTB_BASE_FIELD_LIMIT_SIZE(9, text, 32), 32u);
  EXPECT_EQ(text[0], 31);
  text[0] = 10;
  EXPECT_EQ(_ZTB_BASE_FIELD_LIMIT_SIZE(9, text, 32), 11u);
  EXPECT_EQ(_ZTB_BASE_FIELD_LIMIT_SIZE(22, text, 24), 4u);
  EXPECT_EQ(_ZTB_BASE_FIELD_LIMIT_SIZE(2, text, 4), 4u);
}

TEST_F(DiskTest, LogLinesNameTheirKindAndObject) {
  Make({});
  struct Case {
    const char* text;
    const char* detail;
    u32 number;
    u16 kind;
    const void* object;
    const char* where;
    const char* message;
  };
  // The number is added as eight hex digits only when it is not 0: 255 becomes (000000FF).
  for (const Case& c : {Case{"Table not found", "abcd", 0, 6, nullptr, "[GENERAL] Table not found", "abcd"},
                        Case{"Table not found", "abcd", 255, 6, nullptr, "[GENERAL] Table not found", "abcd (000000FF)"},
                        Case{"Failed to open file", nullptr, 0, 4, table, "[DISK] Failed to open file", "(no base):T:"},
                        Case{"x", "d", 1, 5, table, "[TABLE] x", "(no base):T:d (00000001)"},
                        Case{"y", nullptr, 0, 2, table, "[CURS] y", ""}}) {
    Str255 where, message;
    _ZTB_LOG_TEXTS(c.text, c.detail, c.number, c.kind, c.object, where, message);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(where + 1), where[0]), c.where);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(message + 1), message[0]), c.message);
  }
  Logged();
  ZTB_LOG_MESSAGE("Table not found", "abcd", 0, -1, 6, nullptr);
  std::vector<std::string> lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[GENERAL] Table not found"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("ZTB5"), std::string::npos) << lines[0];
}

// The block is a 20-byte head, one 24-byte key and two record images from byte 44 on. The last
// argument gives the direction: 0 converts from host order, 1 back to it.
TEST_F(DiskTest, QueryBlocksConvertOnlyWhenTheyFit) {
  Make({{"Numb", kZTB_FT_U32, 0}});
  const u32 rs = RS();
  std::vector<u8> q(20 + 24 + 2 * rs, 0);
  auto put32 = [&](size_t at, u32 v) { std::memcpy(q.data() + at, &v, 4); };
  put32(4, u32(q.size()));
  put32(8, rs);
  u16 keys = 1;
  std::memcpy(q.data() + 16, &keys, 2);
  put32(20 + 4, F(1).offset);
  put32(20 + 8, 4);
  put32(20 + 16, F(1).id);
  put32(44 + F(1).offset, 0x01020304);
  put32(44 + rs + F(1).offset, 0x05060708);
  std::vector<u8> host = q;
  ASSERT_TRUE(_ZTB_SWIXEL_QUERY(&table->stored, q.data(), u32(q.size()), 0));
  EXPECT_EQ(q[44 + F(1).offset], 1);
  EXPECT_EQ(q[44 + rs + F(1).offset], 5);
  // The key count is a 16-bit number at 16, so its 1 moves to byte 17. On the way back it has to
  // be converted before it can be used to walk the keys.
  EXPECT_EQ(q[17], 1);
  ASSERT_TRUE(_ZTB_SWIXEL_QUERY(&table->stored, q.data(), u32(q.size()), 1));
  EXPECT_EQ(q, host);
  // A key whose value would lie past the images, and a block shorter than it says.
  std::vector<u8> bad = q;
  std::memcpy(bad.data() + 20 + 4, &rs, 4);
  EXPECT_FALSE(_ZTB_SWIXEL_QUERY(&table->stored, bad.data(), u32(bad.size()), 0));
  // The low byte of 0x01020304 is still in front, so the block was refused before any image was
  // converted.
  EXPECT_EQ(bad[44 + F(1).offset], 4);
  EXPECT_FALSE(_ZTB_SWIXEL_QUERY(&table->stored, q.data(), u32(q.size()) - 1, 0));
}

}  // namespace
