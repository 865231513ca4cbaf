// Cursors: messages recorded through a test hook, field text both ways, jobs and change echoes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "db/ztb_cont.h"
#include "db/ztb_curs.h"
#include "db/ztb_curs_resultset.h"
#include "framework/dt.h"
#include "framework/ft_file.h"
#include "framework/res.h"
#include "framework/qvs.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "ztb_exec_fixture.h"

namespace {

// One message as a hook saw it: its code and a copy of the six words of its block. The words are
// pointer-sized because some carry addresses, such as the previous record in message 1; the copy
// keeps the address but not the bytes behind it.
struct Msg {
  u16 msg;
  uintptr_t w[6];
};
// Shared by the cursors whose hook records here. The receiving cursor is not stored, so a test
// with two recording cursors can only count messages across both. Tests clear it just before the
// step they measure.
std::vector<Msg> gMSGS;

// Copies the words during the call, so later checks do not depend on the caller's block still
// existing. The cursor and the refcon are ignored, and 0 is returned for every message.
u32 _RECORD(ZTBCURSOR*, u16 message, ZTBCURSMSG* block, u32) {
  Msg m{message, {}};
  for (int i = 0; i < 6; i++) m.w[i] = block->w[i];
  gMSGS.push_back(m);
  return 0;
}

// Keeps the order of arrival, so comparing the result with a literal list checks the order and the
// number of messages as well as their codes.
std::vector<u16> Codes() {
  std::vector<u16> v;
  for (auto& m : gMSGS) v.push_back(m.msg);
  return v;
}

// Turns a length-prefixed string into a std::string: byte 0 is the length and the text starts at
// byte 1. {3,'a','b','c'} gives "abc", and a length of 0 gives an empty string.
std::string P(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Base for the cursor tests. The message list is global and outlives a test, so SetUp empties it
// after the parent's setup; otherwise the first check would also see what an earlier test's
// cursors sent while being disposed.
class CursTest : public ExecTest {
 protected:
  u32 baseId = FOURCC("MDDB");
  void SetUp() override {
    ExecTest::SetUp();
    gMSGS.clear();
  }
  // The hook is in place from creation, so the mount message 14 is already in gMSGS when this
  // returns. Tests that count messages clear the list afterwards. The cursor has refcon 0.
  ZTBCURSOR* New(u32 flags = 0) { return ZTB_CURS_NEW(baseId, kMEDIA, flags, nullptr, _RECORD, 0); }
};

TEST_F(CursTest, SelectionCreateGivesConsecutiveIdsAndMessages) {
  ZTBCURSOR* c = New();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Codes(), std::vector<u16>({14}));
  gMSGS.clear();
  // The last argument 1 gives the new records their ids at once, which is why consecutive ids can
  // be checked before anything is inserted.
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 3, 1));
  ASSERT_EQ(ZTB_CURS_RECORD_COUNT(c, 1), 3u);
  u32 first = ZTB_CURS_RECORD_GET_ID(c, 1, 0);
  EXPECT_EQ(ZTB_CURS_RECORD_GET_ID(c, 1, 1), first + 1);
  EXPECT_EQ(ZTB_CURS_RECORD_GET_ID(c, 1, 2), first + 2);
  // Each new record sends message 4, then message 6 reports the selection once. In message 6 word
  // 1 is the record count, 3; in message 4 word 2 is the record index, so the second one carries
  // 1.
  EXPECT_EQ(Codes(), std::vector<u16>({4, 4, 4, 6}));
  EXPECT_EQ(gMSGS[3].w[1], 3u);
  EXPECT_EQ(gMSGS[1].w[2], 1u);
  // The found set (set 0) is still empty, as creating records fills only the selection (set 1). An
  // index outside a set gives kZTB_NO_ID, and a null cursor counts as having no records.
  EXPECT_EQ(ZTB_CURS_RECORD_GET_ID(c, 0, 0), kZTB_NO_ID);
  EXPECT_EQ(ZTB_CURS_RECORD_COUNT(nullptr, 0), 0u);
  // The header field copies only the record id, however large the target.
  u8 buf[64];
  // The filler shows where the copy ended: the id takes bytes 0 to 3, so byte 4 must still be
  // 0xEE.
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_TRUE(ZTB_CURS_FIELD_GET(c, 1, kNULLF, 0, buf, 0));
  EXPECT_EQ(buf[4], 0xEE);
  ZTB_CURS_DISPOSE(&c);
  EXPECT_EQ(c, nullptr);
}

TEST_F(CursTest, FieldSetWithUnchangedOptionSendsNoMessage) {
  ZTBCURSOR* c = New();
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 0));
  gMSGS.clear();
  // The same value is set three times. Option 0 sends message 4 even if the value is unchanged;
  // option 2 keeps quiet when the field already holds it, yet still returns true. So three calls
  // leave two messages.
  u32 v = 7;
  EXPECT_TRUE(ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kKIND, 0, &v, 4, 0));
  EXPECT_TRUE(ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kKIND, 0, &v, 4, 2));
  EXPECT_TRUE(ZTB_CURS_FIELD_SET_EXTENDED(c, 1, kKIND, 0, &v, 4, 0));
  EXPECT_EQ(Codes(), std::vector<u16>({4, 4}));
  EXPECT_TRUE(ZTB_CURS_FIELD_IS_FILLED(c, 1, kKIND, 0));
  // A field that was never set reads as "-", which keeps it apart from one holding zero.
  Str255 t;
  ZTB_CURS_DATA_TO_STRING(c, 1, kLEN, 0, t);
  EXPECT_EQ(P(t), "-");
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(CursTest, FetchByIdWithNoIdsStartsAndEndsWithoutJob) {
  ZTBCURSOR* c = New();
  gMSGS.clear();
  // An empty id list is a success, not an error: the start message 7 and the end message 9 still
  // come as a pair, so a hook waiting for the end is not left hanging, and no job stays pending.
  EXPECT_TRUE(ZTB_CURS_FETCH_BY_ID(c, nullptr, 0, 1, 0));
  EXPECT_EQ(Codes(), std::vector<u16>({7, 9}));
  EXPECT_EQ(c->pendingCount, 0u);
  ZTB_CURS_DISPOSE(&c);
}

// A free-standing cursor with one field of each type to test the text of.
struct TextCase {
  u16 type;
  u32 size;
  // May be shorter than size; the test fills the rest with zeros, so {3,'a','b','c'} stands for a
  // whole 32-byte string field.
  std::vector<u8> value;
  const char* text;
};

TEST(CursText, FieldValuesAsTextAndBack) {
  // Unmounted, so it needs no base or table. The test adds the fields to its description by hand,
  // and with no hook no messages are recorded.
  ZTBCURSOR* c = ZTB_CURS_NEW(0, 0, kZTB_CF_UNMOUNTED | kZTB_CF_DAY_NUMBERS, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  auto u32b = [](u32 v) { std::vector<u8> b(4); std::memcpy(b.data(), &v, 4); return b; };
  auto u16b = [](u16 v) { std::vector<u8> b(2); std::memcpy(b.data(), &v, 2); return b; };
  auto f32b = [](f32 v) { std::vector<u8> b(4); std::memcpy(b.data(), &v, 4); return b; };
  // A day field stores the day number, not year, month and day, so the date is converted first.
  // The valid flag is checked because a failed conversion would make the expected text
  // meaningless.
  DTDATE d{};
  d.year = 2006; d.month = 3; d.day = 7;
  DT_DATE_TO_GDN(&d);
  ASSERT_TRUE(d.valid);
  // The id is at byte 0 and the flags at byte 4. The other bytes stay zero, and a change time of
  // zero is what must read as "never" further down.
  std::vector<u8> header(24, 0);
  u32 hid = 0x2A, hflags = kZTB_RF_DELETED;
  std::memcpy(header.data(), &hid, 4);
  std::memcpy(header.data() + 4, &hflags, 4);
  // Three words in a row, 1, 0xAB and 2, which appear in that order as eight hex digits each:
  // 00000001, 000000ab, 00000002.
  std::vector<u8> sync = u32b(1);
  for (u8 x : u32b(0xAB)) sync.push_back(x);
  for (u8 x : u32b(2)) sync.push_back(x);
  // The signed types print as unsigned: 0xFFFFFFFF in an I32 field reads 4294967295, and 0xFFFF in
  // an I16 field reads 65535. A password shows one 0xA5 byte per character, and day 0 gives an
  // empty text.
  const std::vector<TextCase> cases = {
      {kZTB_FT_HEX, 4, u32b(0xBEEF), "0000beef"},
      {kZTB_FT_U32, 4, u32b(42), "42"},
      {kZTB_FT_I32, 4, u32b(0xFFFFFFFF), "4294967295"},
      {kZTB_FT_I16, 2, u16b(0xFFFF), "65535"},
      {kZTB_FT_U16, 2, u16b(12), "12"},
      {kZTB_FT_FLOAT, 4, f32b(2.5f), "2.5"},
      {kZTB_FT_STR31, 32, {3, 'a', 'b', 'c'}, "abc"},
      {kZTB_FT_PASSWORD, 16, {3, 'x', 'y', 'z'}, "\xA5\xA5\xA5"},
      {kZTB_FT_DAY, 4, u32b(u32(d.gdn)), "2006-3-7"},
      {kZTB_FT_DAY, 4, u32b(0), ""},
      {kZTB_FT_ACCESS, 4, u32b(7), "Full Access"},
      {kZTB_FT_ACCESS, 4, u32b(6), "Browse Modify "},
      {kZTB_FT_SYNCHRO, 12, sync, "00000001 Dest: 000000ab/00000002"},
      {kZTB_FT_QVT, 8, std::vector<u8>(8, 0), ""},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const TextCase& k = cases[i];
    ZTB_CURS_GET_FIELD(c, 0);  // no field yet
    ZTBDESC* desc = &c->desc;
    // Each case gets an id of its own by counting up from F000. The day case at index 8 therefore
    // becomes F008, and the end of this test uses it by that id, so moving cases around changes
    // what F008 means.
    u32 id = FOURCC("F000") + u32(i);
    ASSERT_TRUE(_ZTB_BASE_FIELD_ADD(desc, id, PSTR("F"), k.type, k.size, 0));
    std::vector<u8> value(k.size, 0);
    std::memcpy(value.data(), k.value.data(), std::min<size_t>(k.value.size(), k.size));
    Str255 text;
    ASSERT_TRUE(ZTB_CURS_FIELD_DATA_TO_STRING(c, id, value.data(), text)) << i;
    EXPECT_EQ(P(text), k.text) << "case " << i;
    // Back again: the text gives the same value (types whose text is one-way are skipped).
    if (k.type == kZTB_FT_ACCESS || k.type == kZTB_FT_SYNCHRO || k.type == kZTB_FT_PASSWORD ||
        k.type == kZTB_FT_QVT || (k.type == kZTB_FT_DAY && !k.text[0]) || k.type == kZTB_FT_DAY) {
      continue;
    }
    // Starts as zeros because the whole field is compared: the unused tail of a string must equal
    // the zeros in value even if the conversion writes only the text.
    std::vector<u8> back(k.size, 0);
    ASSERT_TRUE(ZTB_CURS_STRING_TO_FIELD_DATA(c, id, text, back.data()));
    EXPECT_EQ(back, value) << "case " << i;
  }
  // The record header: id, created time, never changed, flags.
  u32 hdr = FOURCC("Hdr ");
  ASSERT_TRUE(_ZTB_BASE_FIELD_ADD(&c->desc, hdr, PSTR("H"), kZTB_FT_RECHEADER, 24, 0));
  Str255 text;
  ASSERT_TRUE(ZTB_CURS_FIELD_DATA_TO_STRING(c, hdr, header.data(), text));
  std::string s = P(text);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // The created time that follows is left unchecked; the next line tests only the tail.
  EXPECT_EQ(s.rfind("0000002a Created: ", 0), 0u) << s;
  EXPECT_NE(s.find(", Changed: never, Flags: [DELETED]"), std::string::npos) << s;
  // A text longer than a short string field is cut to the field, never past it.
  u32 shortId = FOURCC("Shrt");
  ASSERT_TRUE(_ZTB_BASE_FIELD_ADD(&c->desc, shortId, PSTR("S"), kZTB_FT_STR15, 16, 0));
  // The field has 16 bytes, a length byte and 15 characters, followed by 8 filler bytes. Of the 26
  // letters 15 may be stored, and byte 16, the first one past the field, must keep 0xCC.
  std::vector<u8> guard(16 + 8, 0xCC);
  Str255 longText;
  STR_C2P("abcdefghijklmnopqrstuvwxyz", longText);
  ASSERT_TRUE(ZTB_CURS_STRING_TO_FIELD_DATA(c, shortId, longText, guard.data()));
  EXPECT_EQ(guard[0], 15);
  EXPECT_EQ(guard[16], 0xCC);
  // A stored length byte beyond the field is not read past the field.
  std::vector<u8> bad(16, 'q');
  // A length of 200 in a field with room for 15 characters must be cut to 15 when read; otherwise
  // the text would take in memory behind the 16 bytes.
  bad[0] = 200;
  ASSERT_TRUE(ZTB_CURS_FIELD_DATA_TO_STRING(c, shortId, bad.data(), text));
  EXPECT_EQ(text[0], 15);
  Str255 dayText;
  STR_C2P("nonsense", dayText);
  // Starts at 99 so that the final 0 proves a write. Text that is no date still counts as
  // converted, and gives the empty day.
  u32 day = 99;
  ASSERT_TRUE(ZTB_CURS_STRING_TO_FIELD_DATA(c, FOURCC("F008"), dayText, &day));
  EXPECT_EQ(day, 0u);
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(CursTest, InsertEchoReachesOtherCursorAndWriterGetsItsOutcome) {
  ZTBCURSOR* a = New();
  ZTBCURSOR* b = ZTB_CURS_NEW(baseId, kMEDIA, 0, nullptr, _RECORD, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // This cursor never runs its query. Whatever appears in its found set later came through the
  // echo of the other cursor's insert.
  ZTB_CURS_SET_QUERY(b, ZTB_QUERY_NEW(&b->desc));
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(a, 3, 0));
  for (u32 i = 0; i < 3; i++) ZTB_CURS_FIELD_SET_BY_VAL(a, 1, kKIND, i, i + 1);
  gMSGS.clear();
  ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(a, 1));
  std::vector<u16> codes = Codes();
  // Both cursors record here, so these are totals: message 3 once per inserted record, message 8
  // once, and message 11 once for the end of the job, with its success in word 0.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 3), 3);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 8), 1);
  ASSERT_EQ(std::count(codes.begin(), codes.end(), 11), 1);
  for (auto& m : gMSGS) {
    if (m.msg == 11) {
      EXPECT_EQ(m.w[0], 1u);  // the job succeeded
    }
  }
  EXPECT_EQ(ZTB_CURS_RECORD_COUNT(b, 0), 3u);
  // The records were created without ids (last argument 0), so the insert must have written the
  // new ids back into the writer's selection.
  for (u32 i = 0; i < 3; i++) {
    u32 id = ZTB_CURS_RECORD_GET_ID(a, 1, i);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, kZTB_NO_ID);
  }
  // A query of all records through the first cursor finds the same three.
  ZTB_CURS_SET_QUERY(a, ZTB_QUERY_NEW(&a->desc));
  ASSERT_TRUE(ZTB_CURS_QUERY(a, nullptr, 1));
  EXPECT_EQ(ZTB_CURS_RECORD_COUNT(a, 0), 3u);
  // Deleting one reaches both found sets.
  gMSGS.clear();
  // Deleting takes two steps: the first call only puts the record on the cursor's delete list, the
  // second runs the job for the list and empties it. Message 23 then comes once for each of the
  // two found sets, and message 13 once.
  ASSERT_TRUE(ZTB_CURS_RECORD_DELETE(a, 0, 0));
  ASSERT_TRUE(ZTB_CURS_DELETED_DELETE(a, 1));
  EXPECT_EQ(a->deleteCount, 0u);
  EXPECT_EQ(ZTB_CURS_RECORD_COUNT(a, 0), 2u);
  EXPECT_EQ(ZTB_CURS_RECORD_COUNT(b, 0), 2u);
  codes = Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 23), 2);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 13), 1);
  ZTB_CURS_DISPOSE(&a);
  ZTB_CURS_DISPOSE(&b);
}

TEST_F(CursTest, StoredResultSetWritesBothFilesAndDisposeRemovesThem) {
  ZTBCURSOR* w = New();
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(w, 3, 0));
  for (u32 i = 0; i < 3; i++) ZTB_CURS_FIELD_SET_BY_VAL(w, 1, kKIND, i, i + 1);
  ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(w, 1));
  ZTB_CURS_DISPOSE(&w);

  ZTBCURSOR* c = ZTB_CURS_NEW(baseId, kMEDIA, 0, nullptr, _RECORD, 5);
  ASSERT_NE(c, nullptr);
  ZTBQUERY* q = ZTB_QUERY_NEW(&c->desc);
  ASSERT_NE(q, nullptr);
  // With this flag the query writes its records to a file rather than to the found set, so the
  // count to look at is resultCount.
  q->flags |= kZTB_QF_RESULTSET;
  ZTB_CURS_SET_QUERY(c, q);
  // Local requests have connection 0; the files lie in the base's folder.
  const std::string stem = home + "/Media/00000000-" + std::to_string(c->cursorId);
  const std::string rs = stem + ".~rs";
  const std::string ds = stem + ".~ds";
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  EXPECT_EQ(ZTB_CURS_RECORD_COUNT(c, 0), 0u);  // the found set is not touched
  EXPECT_EQ(c->resultCount, 3u);
  ASSERT_TRUE(std::filesystem::exists(rs));
  ASSERT_TRUE(std::filesystem::exists(ds));
  // The file holds whole records back to back with no header of its own, so its size is exactly
  // three record sizes.
  EXPECT_EQ(std::filesystem::file_size(rs), 3u * t->stored.recordSize);
  // Reads the description back from its file by base, connection and cursor id, as a reader
  // without the cursor would. The result belongs to the caller and is freed below.
  ZTBDESC* d = _ZTB_CURS_RESULTSET_READ_DESC(baseId, 0, c->cursorId, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fieldCount, c->desc.fieldCount);
  EXPECT_EQ(d->recordSize, c->desc.recordSize);
  _ZTB_CURS_RESULTSET_FREE_DESC(&d);
  // A second query starts the set afresh rather than appending to the first one.
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  EXPECT_EQ(c->resultCount, 3u);
  EXPECT_EQ(std::filesystem::file_size(rs), 3u * t->stored.recordSize);
  // A query that finds nothing still leaves an empty set with its description.
  u32 kind = 99;
  ZTBQUERY* none = ZTB_QUERY_BY_FIELD(&c->desc, kKIND, &kind);
  ASSERT_NE(none, nullptr);
  none->flags |= kZTB_QF_RESULTSET;
  ZTB_CURS_SET_QUERY(c, none);
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  EXPECT_EQ(c->resultCount, 0u);
  EXPECT_TRUE(std::filesystem::exists(ds));
  // Either outcome is accepted for an empty set: no record file, or one of length 0. The
  // description file must exist in both cases.
  EXPECT_FALSE(std::filesystem::exists(rs) && std::filesystem::file_size(rs) != 0);
  ZTB_CURS_DISPOSE(&c);
  EXPECT_FALSE(std::filesystem::exists(rs));
  EXPECT_FALSE(std::filesystem::exists(ds));
}

TEST_F(CursTest, QueryTextWritesValuesAsTheCursorsFieldText) {
  ZTBCURSOR* c = New();
  ASSERT_NE(c, nullptr);
  Str255 name;
  STR_C2P("Spot", name);
  ZTBQUERY* q = ZTB_QUERY_NEW(&c->desc);
  ASSERT_NE(q, nullptr);
  u32 a = 3, b = 7;
  // A range from 3 to 7. This key is set before the name, yet the text is expected to start with
  // the name.
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_VALUE(q, kKIND, 1, &a, &b));
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_VALUE(q, kNAME, 4, name, nullptr));
  ZTB_QUERY_CHECK(&c->desc, q);
  Str255 text, expect;
  ZTB_QUERY_TO_STRING(q, c, text);
  Str255 v, part;
  STR_COPY(expect, PSTR("Name"));
  // The joining words come from string list 9205, not from literals, so the expected text follows
  // the resource when its wording changes. The value 3 to 7 ends up between quotes with string 4
  // in the middle.
  GET_IND_STRING(part, 9205, 13);
  STR_ADD(expect, part);
  ASSERT_TRUE(ZTB_CURS_FIELD_DATA_TO_STRING(c, kNAME, name, v));
  STR_ADD(expect, v);
  STR_ADD(expect, PSTR("\""));
  GET_IND_STRING(part, 9205, 3);
  STR_ADD(expect, part);
  STR_ADD(expect, PSTR("Kind: \"3"));
  GET_IND_STRING(part, 9205, 4);
  STR_ADD(expect, part);
  STR_ADD(expect, PSTR("7\""));
  EXPECT_EQ(P(text), P(expect));
  ZTB_QUERY_TO_STRING(q, nullptr, text);  // no cursor: nothing written
  ZTB_QUERY_DISPOSE(&q);
  ZTB_CURS_DISPOSE(&c);
}

// Adds records in an order that is neither rising nor falling, so that a sort in either direction
// visibly changes the found set.
class CursSortTest : public CursTest {
 protected:
  // Three records with kinds 3, 1, 2 found by a query of all records.
  ZTBCURSOR* Found(u32 flags = 0) {
    ZTBCURSOR* w = New();
    // EXPECT is used here because the ASSERT macros return without a value and cannot stand in a
    // function that returns a cursor.
    EXPECT_TRUE(ZTB_CURS_SELECTION_CREATE(w, 3, 0));
    const u32 kinds[3] = {3, 1, 2};
    for (u32 i = 0; i < 3; i++) ZTB_CURS_FIELD_SET_BY_VAL(w, 1, kKIND, i, kinds[i]);
    EXPECT_TRUE(ZTB_CURS_SELECTION_INSERT(w, 1));
    ZTB_CURS_DISPOSE(&w);
    ZTBCURSOR* c = New(flags);
    // The query is set but not run, so a test can still add sort keys first. The found set stays
    // empty until the test calls ZTB_CURS_QUERY.
    ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
    return c;
  }
  // Reads the found set in its current order. The kind is zeroed before each read, so a failed
  // read shows as 0, a value Found never stores.
  static std::vector<u32> Kinds(ZTBCURSOR* c) {
    std::vector<u32> v;
    for (u32 i = 0; i < ZTB_CURS_RECORD_COUNT(c, 0); i++) {
      u32 k = 0;
      ZTB_CURS_FIELD_GET(c, 0, kKIND, i, &k, 4);
      v.push_back(k);
    }
    return v;
  }
};

// The last argument of ZTB_CURS_SORT picks the action: 1 sorts by the keys, 2 adds a key, 3
// removes one, 4 sets one whether or not it exists, 5 asks whether it is there. Other values such
// as 9, unknown fields and sorting without keys are refused.
TEST_F(CursSortTest, KeysAreAddedSetRemovedAndSortTheFoundSet) {
  ZTBCURSOR* c = Found();
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  EXPECT_FALSE(ZTB_CURS_SORT(c, 0, 0, 0, 1));  // no keys yet
  EXPECT_FALSE(ZTB_CURS_SORT(c, 0, FOURCC("None"), 0, 2));
  EXPECT_FALSE(ZTB_CURS_SORT(c, 0, kKIND, 0, 5));
  ASSERT_TRUE(ZTB_CURS_SORT(c, 0, kKIND, 0, 2));
  EXPECT_TRUE(ZTB_CURS_SORT(c, 0, kKIND, 0, 5));
  EXPECT_FALSE(ZTB_CURS_SORT(c, 0, kKIND, 1, 2));  // already there: nothing changes
  EXPECT_EQ(c->sortKeys[0].descending, 0);
  EXPECT_FALSE(ZTB_CURS_SORT(c, 0, kKIND, 0, 9));
  gMSGS.clear();
  ASSERT_TRUE(ZTB_CURS_SORT(c, 0, 0, 0, 1));
  EXPECT_EQ(Kinds(c), std::vector<u32>({1, 2, 3}));
  ASSERT_EQ(Codes(), std::vector<u16>({25}));
  EXPECT_EQ(gMSGS[0].w[5], 0u);
  // Action 4 on a field that already has a key changes its direction in place, so the count stays
  // 1; on kCODE below, which has none, it appends a second key.
  ASSERT_TRUE(ZTB_CURS_SORT(c, 0, kKIND, 1, 4));
  ASSERT_EQ(c->sortKeyCount, 1);
  ASSERT_TRUE(ZTB_CURS_SORT(c, 0, 0, 0, 1));
  EXPECT_EQ(Kinds(c), std::vector<u32>({3, 2, 1}));
  // A second key follows the first; removing the first leaves the second.
  ASSERT_TRUE(ZTB_CURS_SORT(c, 0, kCODE, 0, 4));
  ASSERT_EQ(c->sortKeyCount, 2);
  ASSERT_TRUE(ZTB_CURS_SORT(c, 0, kKIND, 0, 3));
  EXPECT_FALSE(ZTB_CURS_SORT(c, 0, kKIND, 0, 3));
  ASSERT_EQ(c->sortKeyCount, 1);
  // A key holds the position of its field in the description, not the field id, hence the pointer
  // difference. After the removal the former second key must have moved to slot 0.
  EXPECT_EQ(c->sortKeys[0].field, u16(ZTB_CURS_GET_FIELD(c, kCODE) - c->desc.fields));
  ASSERT_TRUE(ZTB_CURS_UNSORT(c));
  EXPECT_FALSE(ZTB_CURS_SORT(c, 0, 0, 0, 1));
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(CursSortTest, ResortFlagSortsEveryQueryAsItEnds) {
  ZTBCURSOR* c = Found(kZTB_CF_RESORT);
  ASSERT_TRUE(ZTB_CURS_SORT(c, 0, kKIND, 0, 2));
  gMSGS.clear();
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  EXPECT_EQ(Kinds(c), std::vector<u32>({1, 2, 3}));
  std::vector<u16> codes = Codes();
  ASSERT_FALSE(codes.empty());
  // The end message 9 must come after the sort message 25, so a hook that reads the found set at
  // the end of a query sees it already sorted.
  EXPECT_EQ(codes.back(), 9);
  EXPECT_NE(std::find(codes.begin(), codes.end(), 25), codes.end());
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(CursSortTest, FirstMountTakesTheDefaultSortFieldOnce) {
  ZTBFIELD* kind = _ZTB_BASE_FIELD_GET(&t->stored, kKIND);
  ASSERT_NE(kind, nullptr);
  // The mark is put on the shared table description just for the creation of this cursor. It is
  // taken off before the first ASSERT, so a failing check cannot leave it behind.
  kind->flags |= kZTB_FF_DEFAULT_SORT;
  ZTBCURSOR* c = New(kZTB_CF_STORED);
  kind->flags &= ~kZTB_FF_DEFAULT_SORT;
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->sortKeyCount, 1);
  EXPECT_EQ(c->sortKeys[0].field, u16(ZTB_CURS_GET_FIELD(c, kKIND) - c->desc.fields));
  EXPECT_EQ(c->sortKeys[0].descending, 0);
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(CursSortTest, CloneCopiesOnlyTheAskedPartsAndMountsAsARemount) {
  ZTBCURSOR* c = Found();
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  ASSERT_TRUE(ZTB_CURS_SORT(c, 0, kKIND, 0, 2));
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 2, 0));
  // Id 77 only has to sit on the delete list so that the clone has one entry to copy; the list is
  // never carried out here.
  ASSERT_TRUE(ZTB_CURS_RECORD_DELETE_BY_ID(c, 77));
  c->desc.fields[1].flags |= kZTB_FF_EXPORT;  // a mark the clone keeps over its fresh description
  struct Case {
    u32 parts, flags;
    u32 found, selection, deletes, hooks, keys;
    bool unmounted;
  };
  // The parts are bits: 1 the found set, 2 the selection, 4 the delete list, 8 the hook, 16 the
  // sort keys. So 1 | 16 copies three found records and one key but records no messages, and 2 | 8
  // copies two selected records and the hook.
  const Case cases[] = {
      {0x1F, 0, 3, 2, 1, 1, 1, false},
      {1 | 16, 0, 3, 0, 0, 0, 1, false},
      {2 | 8, kZTB_CF_UNMOUNTED, 0, 2, 0, 1, 0, true},
      {0, kZTB_CF_UNMOUNTED, 0, 0, 0, 0, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.parts);
    gMSGS.clear();
    ZTBCURSOR* d = ZTB_CURS_CLONE(c, k.parts, k.flags);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->cursorId, c->cursorId);
    EXPECT_EQ(d, ZTB_CURS_FIND_BY_ID(d->cursorId));
    EXPECT_EQ(ZTB_CURS_RECORD_COUNT(d, 0), k.found);
    EXPECT_EQ(ZTB_CURS_RECORD_COUNT(d, 1), k.selection);
    EXPECT_EQ(d->deleteCount, k.deletes);
    EXPECT_EQ(d->hookCount, k.hooks);
    EXPECT_EQ(d->sortKeyCount, k.keys);
    EXPECT_EQ(d->pendingCount, 0u);
    // The clone needs its own field array and, when mounted, its own query, because both cursors
    // are disposed separately.
    EXPECT_NE(d->desc.fields, c->desc.fields);
    EXPECT_TRUE(d->desc.fields[1].flags & kZTB_FF_EXPORT);
    EXPECT_EQ(d->query == nullptr, k.unmounted);
    EXPECT_NE(d->query, c->query);
    // Message 14 is expected for each clone that took the hook, even one made unmounted.
    if (k.hooks) {
      ASSERT_FALSE(gMSGS.empty());
      EXPECT_EQ(gMSGS.back().msg, 14);
      EXPECT_EQ(gMSGS.back().w[5], 1u);  // the source was mounted: a remount
    }
    if (k.found) {
      std::vector<u32> kinds;
      for (u32 i = 0; i < 3; i++) {
        u32 v = 0;
        ZTB_CURS_FIELD_GET(d, 0, kKIND, i, &v, 4);
        kinds.push_back(v);
      }
      EXPECT_EQ(kinds, Kinds(c));
    }
    // The clone's sets are its own: changing them leaves the source alone.
    ZTB_CURS_DATA_DISPOSE(d, 0);
    ZTB_CURS_DATA_DISPOSE(d, 1);
    EXPECT_EQ(ZTB_CURS_RECORD_COUNT(c, 0), 3u);
    EXPECT_EQ(ZTB_CURS_RECORD_COUNT(c, 1), 2u);
    ZTB_CURS_DISPOSE(&d);
  }
  EXPECT_EQ(ZTB_CURS_CLONE(nullptr, 0x1F, 0), nullptr);
  ZTB_CURS_DISPOSE(&c);
}

TEST_F(CursSortTest, ReadyCursorByFieldWithAnOperator) {
  ZTBCURSOR* w = Found();
  // The first cursor was only needed to fill the table.
  ZTB_CURS_DISPOSE(&w);
  u32 two = 2;
  ZTBCURSOR* c = ZTB_CURS_NEW_BY_FIELD_EXTENDED(baseId, kMEDIA, nullptr, kKIND, &two, kZTB_OP_GREATER_EQUAL, 0);
  ASSERT_NE(c, nullptr);
  // The cursor comes back with its query already run. The kinds are sorted before comparing
  // because no sort key fixes the order of the found set.
  std::vector<u32> kinds = Kinds(c);
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, std::vector<u32>({2, 3}));
  ZTB_CURS_DISPOSE(&c);
  u32 nine = 9;
  // No kind reaches 9, and a cursor that would find nothing is not handed out: the result is null,
  // so callers must check it.
  EXPECT_EQ(ZTB_CURS_NEW_BY_FIELD_EXTENDED(baseId, kMEDIA, nullptr, kKIND, &nine, kZTB_OP_GREATER_EQUAL, 0), nullptr);
}

TEST_F(CursSortTest, DeleteByQueryLeavesTheFoundSetsAndTheTable) {
  ZTBCURSOR* a = Found();
  ZTBCURSOR* b = ZTB_CURS_NEW(baseId, kMEDIA, 0, nullptr, _RECORD, 1);
  ZTB_CURS_SET_QUERY(b, ZTB_QUERY_NEW(&b->desc));
  ASSERT_TRUE(ZTB_CURS_QUERY(a, nullptr, 1));
  ASSERT_TRUE(ZTB_CURS_QUERY(b, nullptr, 1));
  u32 two = 2;
  ZTBQUERY* q = ZTB_QUERY_BY_FIELD(&a->desc, kKIND, &two);
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_TYPE(q, kKIND, kZTB_OP_GREATER_EQUAL));
  gMSGS.clear();
  ASSERT_TRUE(ZTB_CURS_DELETE_BY_QUERY(a, q, 1));
  // The caller keeps this query and disposes it below. The delete flag must be off again, or a
  // later use of the same query would still carry it.
  EXPECT_EQ(q->flags & kZTB_QF_DELETE, 0u);
  EXPECT_EQ(Kinds(a), std::vector<u32>({1}));
  EXPECT_EQ(Kinds(b), std::vector<u32>({1}));  // through the delete echo
  ASSERT_FALSE(gMSGS.empty());
  EXPECT_EQ(gMSGS[0].msg, 5);
  ZTB_CURS_DISPOSE(&b);
  // Querying again reads the table itself; the earlier checks could pass if only the found sets in
  // memory had shrunk.
  ASSERT_TRUE(ZTB_CURS_QUERY(a, nullptr, 1));
  EXPECT_EQ(Kinds(a), std::vector<u32>({1}));
  EXPECT_FALSE(ZTB_CURS_DELETE_BY_QUERY(nullptr, q, 1));
  ZTB_QUERY_DISPOSE(&q);
  // With neither a query passed in nor one of its own, the cursor must refuse rather than treat
  // the lack of conditions as a match for every record.
  ZTB_CURS_SET_QUERY(a, nullptr);
  EXPECT_FALSE(ZTB_CURS_DELETE_BY_QUERY(a, nullptr, 1));
  ZTB_CURS_DISPOSE(&a);
}

TEST_F(CursSortTest, RecordMoveBetweenSetsAndCursors) {
  struct Case {
    u8 targetSet, append, copy;
    u32 j;
    bool written;
    u32 sourceLeft, targetCount;
    u16 targetMessage;  // 0: none
  };
  const Case cases[] = {
      {1, 1, 0, 0, true, 2, 3, 6},   // appended to the selection, taken from the source
      {1, 0, 1, 1, true, 3, 2, 0},   // over selection record 1, the source keeps it
      {1, 0, 1, 2, false, 3, 2, 0},  // no selection record 2
      {0, 1, 1, 0, true, 3, 1, 5},   // appended to an empty found set
      {0, 0, 1, 0, false, 3, 0, 0},  // no found record to overwrite
  };
  ZTBCURSOR* src = Found();
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.targetSet) << int(k.append) << int(k.copy) << k.j);
    // Run again for each case because the first one takes a record out of the source, and every
    // case counts on starting with three.
    ASSERT_TRUE(ZTB_CURS_QUERY(src, nullptr, 1));
    ZTBCURSOR* dst = ZTB_CURS_NEW(baseId, kMEDIA, 0, nullptr, _RECORD, 2);
    ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(dst, 2, 0));
    // Read before the move: once the record is taken out, index 1 of the source names a different
    // one.
    const u32 id = ZTB_CURS_RECORD_GET_ID(src, 0, 1);
    gMSGS.clear();
    EXPECT_EQ(ZTB_CURS_RECORD_MOVE(src, dst, 1, k.j, 0, k.targetSet, k.append, k.copy), k.written);
    EXPECT_EQ(ZTB_CURS_RECORD_COUNT(src, 0), k.sourceLeft);
    EXPECT_EQ(ZTB_CURS_RECORD_COUNT(dst, k.targetSet), k.targetCount);
    if (k.written) {
      // An appended record is the last one, so in the first case two selected records become three
      // and it lies at index 2. An overwritten record stays at the index asked for.
      const u32 at = k.append ? k.targetCount - 1 : k.j;
      EXPECT_EQ(ZTB_CURS_RECORD_GET_ID(dst, k.targetSet, at), id);
    }
    bool told = false;
    // The source records here too, so the code alone is not enough; the count in word 1 must also
    // be the target's.
    for (auto& m : gMSGS) {
      if (m.msg == k.targetMessage && m.w[1] == k.targetCount) told = true;
    }
    if (k.targetMessage) {
      EXPECT_TRUE(told);
    }
    ZTB_CURS_DISPOSE(&dst);
  }
  EXPECT_FALSE(ZTB_CURS_RECORD_MOVE(src, nullptr, 0, 0, 0, 1, 1, 1));
  // Index 9 is past the three found records, so a missing source record is refused just like a
  // missing target cursor.
  EXPECT_FALSE(ZTB_CURS_RECORD_MOVE(src, src, 9, 0, 0, 1, 1, 1));
  ZTB_CURS_DISPOSE(&src);
}

class CursContTest : public CursTest {
 protected:
  void SetUp() override {
    CursTest::SetUp();
    // The fixture's table again, this time with a container field.
    ZTB_BASE_KILL(&base);
    // The base has to be closed before its folder goes. Without the removal the existing table
    // would be opened again, and it has no container field.
    std::filesystem::remove_all(home + "/Media");
    base = OpenMedia(true);
    ASSERT_NE(base, nullptr);
    // The old table pointer belonged to the base that was just closed, so it must be fetched
    // again.
    t = Table(kMEDIA);
  }
};

TEST_F(CursContTest, ContentIsStoredReadBackAndCleared) {
  ZTBCURSOR* c = New(kZTB_CF_STORED);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE(c, 1, 1));
  ASSERT_TRUE(ZTB_CURS_SELECTION_INSERT(c, 1));
  // The sizes below use sizeof, so the closing zero is stored as well: 16 bytes for 15 characters.
  const char bytes[] = "container bytes";
  Str255 name;
  STR_C2P("A name much longer than thirty-two characters", name);
  gMSGS.clear();
  ASSERT_TRUE(ZTB_CURS_CONTAINER_SET_CONTENT(c, 1, kDATA, 0, const_cast<char*>(bytes), sizeof bytes, name,
                                             FOURCC("TEXT"), 0, 1));
  EXPECT_EQ(Codes(), std::vector<u16>({4}));
  // The record itself holds only this reference; the bytes lie elsewhere and are fetched by
  // ZTB_CURS_CONTAINER_GET_CONTENT. Offset 0 means no content, and a longer name is cut to 32
  // characters.
  ZTBCONTREF ref{};
  ASSERT_TRUE(ZTB_CURS_FIELD_GET(c, 1, kDATA, 0, &ref, sizeof ref));
  EXPECT_EQ(ref.size, sizeof bytes);
  EXPECT_EQ(ref.kind, FOURCC("TEXT"));
  EXPECT_NE(ref.offset, 0u);
  EXPECT_EQ(ref.name[0], 32);
  void* data = nullptr;
  ASSERT_TRUE(ZTB_CURS_CONTAINER_GET_CONTENT(c, 1, kDATA, 0, &data, 0));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::memcmp(data, bytes, sizeof bytes), 0);
  // The content comes in a block the caller owns. The refused reads below must leave the pointer
  // null.
  MEM_DISPOSE_PTR(&data);
  // Size 0 and kind 0 clear the field, here without a field message.
  gMSGS.clear();
  ASSERT_TRUE(ZTB_CURS_CONTAINER_SET_CONTENT_EXT(c, 1, kDATA, 0, nullptr, 0, nullptr, 0, 0, 1, 0));
  EXPECT_TRUE(gMSGS.empty());
  ASSERT_TRUE(ZTB_CURS_FIELD_GET(c, 1, kDATA, 0, &ref, sizeof ref));
  EXPECT_EQ(ref.size, 0u);
  EXPECT_EQ(ref.offset, 0u);
  // Refused: data missing for a size, a field that is no container, a record without an id.
  EXPECT_FALSE(ZTB_CURS_CONTAINER_SET_CONTENT(c, 1, kDATA, 0, nullptr, 4, nullptr, 0, 0, 1));
  EXPECT_FALSE(ZTB_CURS_CONTAINER_SET_CONTENT(c, 1, kKIND, 0, const_cast<char*>(bytes), 4, nullptr, 0, 0, 1));
  EXPECT_FALSE(ZTB_CURS_CONTAINER_GET_CONTENT(c, 1, kKIND, 0, &data, 0));
  EXPECT_FALSE(ZTB_CURS_CONTAINER_GET_CONTENT(c, 1, kDATA, 5, &data, 0));
  EXPECT_EQ(data, nullptr);
  ASSERT_TRUE(ZTB_CURS_SELECTION_CREATE_MORE(c, 1, 0));
  EXPECT_FALSE(ZTB_CURS_CONTAINER_SET_CONTENT(c, 1, kDATA, 1, const_cast<char*>(bytes), 4, nullptr, 0, 0, 1));
  ZTB_CURS_DISPOSE(&c);
}

// Addresses, durations, weekly schedules and container references read as their own modules write
// them, from any offset of a record.
TEST(CursText, AddressDurationAndScheduleUseTheirOwnText) {
  ZTBCURSOR* c = ZTB_CURS_NEW(0, 0, kZTB_CF_UNMOUNTED, nullptr, nullptr, 0);
  ASSERT_NE(c, nullptr);
  CLS_ADR adr{};
  adr.resolved = 1;
  STR_C2P("media.example", adr.host);
  adr.port = 4242;
  adr.ip = 0x7F000001;
  QVD dur{};
  dur.hours = 1;
  dur.minutes = 2;
  dur.seconds = 3;
  dur.frames = 4;
  dur.days = 2;
  QVS sched{};
  sched.slots[1][0].start.hours = 9;
  sched.slots[1][0].end.hours = 17;
  Str255 a, d, w;
  // The expected texts come from the modules' own functions, so this checks that the cursor passes
  // the value through unchanged, not how the text is worded.
  CLS_ADR_TO_STRING(&adr, a);
  QVD_TO_STRING(&dur, d);
  QVS_TO_STRING(&sched, w);
  struct Case {
    u16 type;
    u32 size;
    const void* value;
    ConstStringPtr expect;
  };
  ZTBCONTREF cont{};
  cont.size = 2048;
  STR_C2P("clip", cont.name);
  Str255 c1;
  STR_C2P("clip, ", c1);
  Str255 bytes;
  BYTECOUNT_TO_STRING(2048, bytes);
  STR_ADD(c1, bytes);
  const Case cases[] = {
      {kZTB_FT_CONTAINER, sizeof cont, &cont, c1},
      {kZTB_FT_ADDRESS, sizeof adr, &adr, a},
      {kZTB_FT_QVD, sizeof dur, &dur, d},
      {kZTB_FT_SCHEDULE, sizeof sched, &sched, w},
  };
  u32 id = FOURCC("G000");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    // Guards against a hollow pass: two empty texts would also be equal.
    ASSERT_GT(k.expect[0], 0);
    ASSERT_TRUE(_ZTB_BASE_FIELD_ADD(&c->desc, ++id, PSTR("F"), k.type, k.size, 0));
    // One byte longer than the value, which is then placed at offset 1. The conversion has to cope
    // with a value that is not aligned, as fields in a record may lie at any offset.
    std::vector<u8> rec(k.size + 1, 0);
    std::memcpy(rec.data() + 1, k.value, k.size);
    Str255 text;
    ASSERT_TRUE(ZTB_CURS_FIELD_DATA_TO_STRING(c, id, rec.data() + 1, text));
    EXPECT_EQ(P(text), P(k.expect));
  }
  ZTB_CURS_DISPOSE(&c);
}

// The previous record of message 1 lives only during the call: its kind is read there.
u32 gKIND_OFFSET = 0;
std::vector<u32> gPREVIOUS;
// Picks the old kind out of the previous record while it still exists, then records the message as
// usual. Word 0 is null for cursors that did not ask for the previous record. gKIND_OFFSET must be
// set before the message arrives.
u32 _RECORD_PREVIOUS(ZTBCURSOR* c, u16 message, ZTBCURSMSG* block, u32 refcon) {
  if (message == 1 && block->w[0]) {
    u32 old = 0;
    std::memcpy(&old, reinterpret_cast<const u8*>(block->w[0]) + gKIND_OFFSET, 4);
    gPREVIOUS.push_back(old);
  }
  return _RECORD(c, message, block, refcon);
}

TEST_F(CursSortTest, ModifyEchoReplacesFoundAndSelectedRecordsOrOnlyReports) {
  ZTBCURSOR* made = Found();
  ZTB_CURS_DISPOSE(&made);
  // The writer has no hook, so every message recorded is the watching cursor's.
  ZTBCURSOR* a = ZTB_CURS_NEW(baseId, kMEDIA, 0, nullptr, nullptr, 0);
  ZTB_CURS_SET_QUERY(a, ZTB_QUERY_NEW(&a->desc));
  ASSERT_TRUE(ZTB_CURS_QUERY(a, nullptr, 1));
  struct Case {
    u32 flags;
    bool applied, previous, selection;
  };
  const Case cases[] = {
      {0, true, false, false},
      {kZTB_CF_PREVIOUS | kZTB_CF_ECHO_SELECTION, true, true, true},
      {kZTB_CF_ECHO_REPORT, false, false, false},
  };
  // New kinds count up from 10, so they never equal a kind already stored, and an unchanged record
  // cannot be mistaken for an updated one.
  u32 next = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    ZTBCURSOR* b = ZTB_CURS_NEW(baseId, kMEDIA, k.flags, nullptr, _RECORD_PREVIOUS, 1);
    ZTB_CURS_SET_QUERY(b, ZTB_QUERY_NEW(&b->desc));
    ASSERT_TRUE(ZTB_CURS_QUERY(b, nullptr, 1));
    // The last argument 1 takes the whole found set, so index 1 is the same record in both sets of
    // this cursor. The writer's call below passes 0 and takes only record n.
    ASSERT_TRUE(ZTB_CURS_RECORD_TO_SELECTION(b, nullptr, 0, 1));
    gKIND_OFFSET = ZTB_CURS_GET_FIELD(b, kKIND)->offset;
    gPREVIOUS.clear();
    const std::vector<u32> before = Kinds(b);
    // The writer changes the kind of the record that the other cursor holds at index 1.
    ZTB_CURS_DATA_DISPOSE(a, 1);
    const u32 id = ZTB_CURS_RECORD_GET_ID(b, 0, 1);
    // The two found sets need not have the same order, so the record is looked up by its id rather
    // than by index.
    u32 n = 0;
    while (ZTB_CURS_RECORD_GET_ID(a, 0, n) != id) n++;
    ASSERT_TRUE(ZTB_CURS_RECORD_TO_SELECTION(a, nullptr, n, 0));
    const u32 kind = next++;
    ASSERT_TRUE(ZTB_CURS_FIELD_SET_BY_VAL(a, 1, kKIND, 0, kind));
    gMSGS.clear();
    ASSERT_TRUE(ZTB_CURS_SELECTION_MODIFY(a, 1));
    u32 got = 0;
    ZTB_CURS_FIELD_GET(b, 0, kKIND, 1, &got, 4);
    EXPECT_EQ(got, k.applied ? kind : before[1]);
    EXPECT_EQ(ZTB_CURS_RECORD_COUNT(b, 0), 3u);
    std::vector<u16> codes = Codes();
    // Message 19 stands for a change that is only reported, 21 for one applied to the found set,
    // 22 for one applied to the selection. A cursor gets either 19 or 21 here, never both.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 19), k.applied ? 0 : 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 21), k.applied ? 1 : 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 22), k.selection ? 1 : 0);
    for (auto& m : gMSGS) {
      if (m.msg != 1) continue;
      EXPECT_EQ(m.w[2], 1u);  // the index in the found set
      EXPECT_EQ(m.w[0] != 0, k.previous);
    }
    EXPECT_EQ(gPREVIOUS, k.previous ? std::vector<u32>({before[1]}) : std::vector<u32>());
    if (k.selection) {
      u32 sel = 0;
      ZTB_CURS_FIELD_GET(b, 1, kKIND, 1, &sel, 4);
      EXPECT_EQ(sel, kind);
    }
    ZTB_CURS_DISPOSE(&b);
  }
  ZTB_CURS_DISPOSE(&a);
}

TEST_F(CursSortTest, FetchByIdsTakesTheCursorQueryOnlyWithTheFilter) {
  ZTBCURSOR* c = Found();
  ASSERT_TRUE(ZTB_CURS_QUERY(c, nullptr, 1));
  std::vector<u32> ids;
  u32 kindOne = 0;
  for (u32 i = 0; i < 3; i++) {
    ids.push_back(ZTB_CURS_RECORD_GET_ID(c, 0, i));
    u32 k = 0;
    ZTB_CURS_FIELD_GET(c, 0, kKIND, i, &k, 4);
    if (k == 1) kindOne = ids.back();
  }
  ASSERT_NE(kindOne, 0u);
  u32 two = 2;
  ZTBQUERY* q = ZTB_QUERY_BY_FIELD(&c->desc, kKIND, &two);
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(ZTB_QUERY_SET_KEY_TYPE(q, kKIND, kZTB_OP_GREATER_EQUAL));
  // The new query is only set, not run, so the ids fetched below are the sole source of records.
  ZTB_CURS_SET_QUERY(c, q);
  for (u8 filter : {0, 1}) {
    SCOPED_TRACE(int(filter));
    // Emptied in each round so that the kinds compared come from this fetch alone.
    ZTB_CURS_DATA_DISPOSE(c, 0);
    gMSGS.clear();
    ASSERT_TRUE(ZTB_CURS_FETCH_BY_ID(c, ids.data(), u32(ids.size()), 1, filter));
    std::vector<u32> kinds = Kinds(c);
    std::sort(kinds.begin(), kinds.end());
    // All three ids are asked for both times. Without the filter the query is ignored and kinds 1,
    // 2 and 3 arrive; with it kind 1 fails the test for at least 2 and is dropped.
    EXPECT_EQ(kinds, filter ? std::vector<u32>({2, 3}) : std::vector<u32>({1, 2, 3}));
    std::vector<u16> codes = Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 7);
    EXPECT_EQ(codes.back(), 9);
    EXPECT_EQ(c->pendingCount, 0u);
  }
  // A fetch whose only id does not fit ends without records.
  ZTB_CURS_DATA_DISPOSE(c, 0);
  // Finding nothing is still a success, so callers must look at the record count and not at the
  // return value.
  ASSERT_TRUE(ZTB_CURS_FETCH_BY_ID(c, &kindOne, 1, 1, 1));
  EXPECT_EQ(ZTB_CURS_RECORD_COUNT(c, 0), 0u);
  ZTB_CURS_DISPOSE(&c);
}

}  // namespace
