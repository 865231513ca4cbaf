// Query blocks and record-number sets: the block's layout and key-count flags, operators against
// record values, keys on fields a description lacks, the text form, and union, intersection and
// difference of sorted sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_query.h"
#include "db/ztb_recnums.h"
#include "framework/mem.h"
#include "framework/res.h"
#include "framework/str.h"

namespace {

constexpr u32 kNULL = FOURCC("NULL");
constexpr u32 kSIZE = FOURCC("Size");
constexpr u32 kNAME = FOURCC("Name");

// A description of the record header, a u32 and (optionally) a 15-character text.
struct Desc {
  ZTBDESC d{};
  // Every field gets the name "h", which is why the text form of a Size key starts with h.
  explicit Desc(bool withName = false) {
    Str255 n;
    QV_PSTR_FROM_C(n, "h", 255);
    _ZTB_BASE_FIELD_ADD(&d, kNULL, n, kZTB_FT_RECHEADER, 0, kZTB_FF_RECORD_HEADER);
    // Size must stay the second field, because Record finds it as fields[1].
    _ZTB_BASE_FIELD_ADD(&d, kSIZE, n, kZTB_FT_U32, 0, 0);
    if (withName) _ZTB_BASE_FIELD_ADD(&d, kNAME, n, kZTB_FT_STR15, 0, 0);
  }
  ~Desc() { _ZTB_BASE_DESC_FREE(&d); }
  std::vector<u8> Record(u32 size, bool filled = true) const {
    std::vector<u8> r(d.recordSize, 0);
    r[kZTB_RECHEADER_FILLED] = 1;
    const ZTBFIELD& f = d.fields[1];
    std::memcpy(r.data() + f.offset, &size, 4);
    // The byte right after the value holds its filled bit. A Name field, if present, stays zero
    // and so counts as empty.
    r[f.offset + f.size] = filled ? 1 : 0;
    return r;
  }
};

struct Query {
  ZTBQUERY* q;
  explicit Query(ZTBQUERY* made) : q(made) {}
  ~Query() { ZTB_QUERY_DISPOSE(&q); }
};

TEST(QueryBlock, ANewQueryOfTwoFieldsAndThirtyBytesIs128BytesAndFitsEveryRecordOnceChecked) {
  // Built by hand to fix the offsets: a 24-byte header at 0 and its filled byte at 24 put the u16
  // at 25. The fields live on the stack, so this description is not passed to _ZTB_BASE_DESC_FREE.
  ZTBFIELD fields[2]{};
  fields[0] = {kZTB_FT_RECHEADER, 0, 0, 24, kZTB_FF_RECORD_HEADER, kNULL, 0, 0, 0, 0, {}, 0};
  fields[1] = {kZTB_FT_U16, 0, 25, 2, 0, kSIZE, 0, 0, 0, 0, {}, 0};
  ZTBDESC d{};
  d.recordSize = 30;
  d.fieldCount = 2;
  d.fields = fields;
  Query q(ZTB_QUERY_NEW(&d));
  ASSERT_NE(q.q, nullptr);
  EXPECT_EQ(q.q->size, 128u);
  EXPECT_EQ(MEM_GET_SIZE_PTR(q.q), 128u);
  EXPECT_EQ(q.q->keyCount, 2);
  EXPECT_EQ(_ZTB_QUERY_GET_Nth_KEY(q.q, 1)->offset, 25u);
  ASSERT_TRUE(ZTB_QUERY_CHECK(&d, q.q));
  // 0xE masks the key-count flags, which tell apart no key, one key and more keys.
  EXPECT_EQ(q.q->flags & 0xE, u32(kZTB_QF_NO_KEY));
  std::vector<u8> r(30, 0xAB);
  EXPECT_TRUE(ZTB_QUERY_RECORD_FITS(q.q, &d, r.data()));
  EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(nullptr, &d, r.data()));
}

TEST(QueryBlock, OperatorsTestTheStoredValueAgainstTheExampleValues) {
  Desc d;
  // Operator 1 means within both ends inclusive, 2 outside them, 4 equal, 5 not equal, 6 less, 7
  // greater, 8 at most and 9 at least. Operator 3 fits neither number here, even though 7 and 8
  // lie between 7 and 9.
  struct Case {
    u16 op;
    u32 from, to;
    std::vector<u32> fit, miss;
  } cases[] = {
      {1, 10, 20, {10, 15, 20}, {9, 21}},
      {2, 10, 20, {9, 21}, {10, 15, 20}},
      {4, 7, 0, {7}, {6, 8}},
      {5, 7, 0, {6, 8}, {7}},
      {6, 7, 0, {6}, {7, 8}},
      {7, 7, 0, {8}, {6, 7}},
      {8, 7, 0, {6, 7}, {8}},
      {9, 7, 0, {7, 8}, {6}},
      {3, 7, 9, {}, {7, 8}},
  };
  for (const Case& c : cases) {
    Query q(ZTB_QUERY_NEW(&d.d));
    ASSERT_TRUE(ZTB_QUERY_SET_KEY_VALUE(q.q, kSIZE, c.op, &c.from, &c.to));
    ASSERT_TRUE(ZTB_QUERY_CHECK(&d.d, q.q));
    EXPECT_EQ(q.q->flags & 0xE, u32(kZTB_QF_ONE_KEY));
    for (u32 v : c.fit) EXPECT_TRUE(ZTB_QUERY_RECORD_FITS(q.q, &d.d, d.Record(v).data())) << c.op << " " << v;
    for (u32 v : c.miss) EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(q.q, &d.d, d.Record(v).data())) << c.op << " " << v;
  }
}

TEST(QueryBlock, CheckingClearsTheToValueOfSingleValueOperatorsAndCountsKeys) {
  Desc d(true);
  Query q(ZTB_QUERY_NEW(&d.d));
  u32 a = 5, b = 9;
  // Operator 4 compares with one value, so the 9 passed as the second is dropped by the check and
  // reads back as 0.
  ZTB_QUERY_SET_KEY_VALUE(q.q, kSIZE, 4, &a, &b);
  ZTB_QUERY_SET_KEY_TYPE(q.q, kNAME, 17);
  ASSERT_TRUE(ZTB_QUERY_CHECK(&d.d, q.q));
  EXPECT_EQ(q.q->flags & 0xE, u32(kZTB_QF_MORE_KEYS));
  // The second variable starts at 1 so that finding 0 in it proves the call wrote it.
  u32 from = 0, to = 1;
  ASSERT_TRUE(ZTB_QUERY_GET_KEY_VALUE(q.q, kSIZE, &from, &to));
  EXPECT_EQ(from, 5u);
  EXPECT_EQ(to, 0u);
  ZTB_QUERY_CLEAR(q.q);
  EXPECT_EQ(ZTB_QUERY_GET_KEY_TYPE(q.q, kSIZE), 0);
}

TEST(QueryBlock, EmptyAndFilledReadTheFilledBit) {
  Desc d;
  Query empty(ZTB_QUERY_NEW(&d.d)), filled(ZTB_QUERY_NEW(&d.d));
  // Operator 16 asks for an empty field, 17 for a filled one. The records all hold the value 0, so
  // only the filled byte can decide.
  ZTB_QUERY_SET_KEY_TYPE(empty.q, kSIZE, 16);
  ZTB_QUERY_SET_KEY_TYPE(filled.q, kSIZE, 17);
  ZTB_QUERY_CHECK(&d.d, empty.q);
  ZTB_QUERY_CHECK(&d.d, filled.q);
  EXPECT_TRUE(ZTB_QUERY_RECORD_FITS(empty.q, &d.d, d.Record(0, false).data()));
  EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(empty.q, &d.d, d.Record(0, true).data()));
  EXPECT_TRUE(ZTB_QUERY_RECORD_FITS(filled.q, &d.d, d.Record(0, true).data()));
}

TEST(QueryBlock, AnyFieldFitsWhenOneFieldFitsAllFieldsNeedsEvery) {
  Desc d(true);
  Query q(ZTB_QUERY_NEW(&d.d));
  u32 size = 3;
  ZTB_QUERY_SET_KEY_VALUE(q.q, kSIZE, 4, &size, nullptr);
  Str255 text;
  QV_PSTR_FROM_C(text, "clip", 15);
  ZTB_QUERY_SET_KEY_VALUE(q.q, kNAME, 11, text, nullptr);
  ZTB_QUERY_CHECK(&d.d, q.q);
  std::vector<u8> r = d.Record(3);  // the name is empty: only the size fits
  EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(q.q, &d.d, r.data()));
  // Set after the check, since the mode is read when a record is tested. One fitting key is now
  // enough, while a size of 4 with an empty name fits neither.
  q.q->flags |= kZTB_QF_ANY;
  EXPECT_TRUE(ZTB_QUERY_RECORD_FITS(q.q, &d.d, r.data()));
  EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(q.q, &d.d, d.Record(4).data()));
}

TEST(QueryBlock, KeysOnFieldsADescriptionLacksNeverMatchAndMakeNoQuery) {
  Desc wide(true), narrow;
  // A Pascal string whose first byte is the length 4. The literal is split because the c would
  // otherwise be read as part of the hex escape.
  EXPECT_EQ(ZTB_QUERY_BY_FIELD(&narrow.d, kNAME, "\x04" "clip"), nullptr);
  Query q(ZTB_QUERY_NEW(&wide.d));
  ZTB_QUERY_SET_KEY_TYPE(q.q, kNAME, 17);
  ASSERT_TRUE(ZTB_QUERY_CHECK(&wide.d, q.q));
  // Tested against a description without the field, the query matches nothing, in either mode.
  EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(q.q, &narrow.d, narrow.Record(1).data()));
  q.q->flags |= kZTB_QF_ANY;
  EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(q.q, &narrow.d, narrow.Record(1).data()));
  EXPECT_FALSE(ZTB_QUERY_CHECK(&narrow.d, q.q));
}

TEST(QueryBlock, ByRecordIdAsksForOneRecord) {
  Desc d;
  Query q(ZTB_QUERY_BY_RECID(&d.d, 77));
  ASSERT_NE(q.q, nullptr);
  EXPECT_EQ(q.q->maxResults, 1u);
  // The record id is the first four bytes of the record, so the copies below change nothing else.
  std::vector<u8> r = d.Record(0);
  u32 id = 77;
  std::memcpy(r.data(), &id, 4);
  EXPECT_TRUE(ZTB_QUERY_RECORD_FITS(q.q, &d.d, r.data()));
  id = 78;
  std::memcpy(r.data(), &id, 4);
  EXPECT_FALSE(ZTB_QUERY_RECORD_FITS(q.q, &d.d, r.data()));
}

TEST(QueryBlock, TextOfAQueryWithoutKeysAndOfOneKey) {
  Desc d;
  Query q(ZTB_QUERY_NEW(&d.d));
  ZTB_QUERY_CHECK(&d.d, q.q);
  Str255 text, all;
  _ZTB_QUERY_TO_STRING_DESC(q.q, &d.d, text);
  // Without keys the text comes from a string resource, so it is compared with that resource and
  // not with a literal.
  GET_IND_STRING(all, 9205, 5);
  EXPECT_EQ(STR_COMPARE_CASE(text, all), 0);
  u32 a = 10, b = 20;
  ZTB_QUERY_SET_KEY_VALUE(q.q, kSIZE, 1, &a, &b);
  // The key count from the first check no longer holds once a key is set, so the query is checked
  // again.
  ZTB_QUERY_CHECK(&d.d, q.q);
  _ZTB_QUERY_TO_STRING_DESC(q.q, &d.d, text);
  char c[256];
  STR_P2C(text, c);
  EXPECT_STREQ(c, "h: \"10 - 20\"");
}

std::vector<u32> _SET(u32* p, u32 n) { return p ? std::vector<u32>(p, p + n) : std::vector<u32>(); }

// An empty set is a null pointer, not a zero-length block. The caller owns the result and disposes
// it.
u32* _MAKE(const std::vector<u32>& v) {
  if (v.empty()) return nullptr;
  u32* p = static_cast<u32*>(MEM_NEW_PTR(u32(v.size() * 4), kMEM_PTR));
  std::memcpy(p, v.data(), v.size() * 4);
  return p;
}

TEST(RecordNumberSets, UnionIntersectionAndDifference) {
  enum Op { U, I, S };
  struct Case {
    Op op;
    std::vector<u32> a, b, want;
  } cases[] = {
      {U, {2, 5, 9}, {1, 5, 7, 12, 13}, {1, 2, 5, 7, 9, 12, 13}},
      {U, {}, {3, 4}, {3, 4}},
      {U, {3}, {}, {3}},
      {I, {1, 2, 5, 7, 9}, {2, 7, 8}, {2, 7}},
      {I, {1, 2}, {}, {}},
      {I, {5, 6}, {1, 2}, {}},
      {S, {1, 2, 5, 7, 9}, {2, 7, 8}, {1, 5, 9}},
      {S, {1, 2}, {1, 2}, {}},
  };
  // The result replaces set and count through their addresses, while other stays the test's to
  // dispose. In the first case 5 occurs in both sets, so three and five numbers give seven.
  for (const Case& c : cases) {
    u32* set = _MAKE(c.a);
    u32 count = u32(c.a.size());
    u32* other = _MAKE(c.b);
    bool ok = c.op == U   ? _ZTB_RECNUMS_UNION(&set, &count, other, u32(c.b.size()))
              : c.op == I ? _ZTB_RECNUMS_INTERSECT(&set, &count, other, u32(c.b.size()))
                          : _ZTB_RECNUMS_SUBSTRACT(&set, &count, other, u32(c.b.size()));
    EXPECT_TRUE(ok);
    EXPECT_EQ(_SET(set, count), c.want) << int(c.op);
    // An empty result must leave a null pointer, the same form _MAKE uses for an empty set.
    if (c.want.empty()) {
      EXPECT_EQ(set, nullptr) << int(c.op);
    }
    MEM_DISPOSE_PTR(&set);
    MEM_DISPOSE_PTR(&other);
  }
}

}  // namespace
