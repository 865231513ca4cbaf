// Field comparators by type and operator, the tie-break search and the record sort.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "db/ztb_comp.h"
#include "db/ztb_hook.h"
#include "framework/tools.h"

namespace {

// Builds a length-prefixed string field: byte 0 holds the length, the characters follow from byte
// 1 and the rest stays zero. "Hello" becomes 5, 'H', 'e' and so on. The copy isn't bounded, so
// size must be at least the text length plus one.
std::vector<u8> _TEXT(const char* s, u32 size = 16) {
  std::vector<u8> v(size, 0);
  v[0] = u8(std::strlen(s));
  std::memcpy(v.data() + 1, s, v[0]);
  return v;
}
// Copies the object's raw bytes, so the field is in the machine's own byte order and T has to be
// trivially copyable.
template <typename T>
std::vector<u8> _VAL(T x) {
  std::vector<u8> v(sizeof(T));
  std::memcpy(v.data(), &x, sizeof(T));
  return v;
}

// One row of the comparison table. The expected result is matched exactly, so a comparator that
// returned 2 instead of 1 would fail even though the sign is right.
struct CompareCase {
  const char* what;
  u16 type;
  std::vector<u8> a, b;
  u16 op;
  u32 flags;     // field flags (0x1000 case-exact)
  i16 expected;
};

TEST(ZtbCompare, EveryTypeAndOperator) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f64 dnan = std::numeric_limits<f64>::quiet_NaN();
  // The unsigned rows set the top bit on purpose: 0x80000000 read as signed would sort below 1,
  // but 1 is expected. The NaN rows ask for a total order, with NaN above every number and equal
  // to itself. For operators 11 to 14, 0 means the match holds and -1 that it doesn't. The row
  // with length byte 200 must still equal the 15-character text, so the length is limited by the
  // 16-byte field.
  const std::vector<CompareCase> cases = {
      {"u32", 2, _VAL<u32>(0x80000000), _VAL<u32>(1), 4, 0, 1},
      {"i32", 5, _VAL<i32>(-1), _VAL<i32>(1), 4, 0, -1},
      {"u16", 4, _VAL<u16>(0xFFFF), _VAL<u16>(2), 4, 0, 1},
      {"i16", 6, _VAL<i16>(-5), _VAL<i16>(2), 4, 0, -1},
      {"bool signed", 16, {0xFF}, {1}, 4, 0, -1},
      {"float", 7, _VAL<f32>(1.5f), _VAL<f32>(2.5f), 4, 0, -1},
      {"float NaN after numbers", 7, _VAL<f32>(nan), _VAL<f32>(1e30f), 4, 0, 1},
      {"float number before NaN", 7, _VAL<f32>(-1.0f), _VAL<f32>(nan), 4, 0, -1},
      {"float NaN equals NaN", 7, _VAL<f32>(nan), _VAL<f32>(nan), 4, 0, 0},
      {"double NaN after numbers", 26, _VAL<f64>(dnan), _VAL<f64>(1.0), 18, 0, 1},
      {"text blind", 8, _TEXT("abc"), _TEXT("ABC"), 4, 0, 0},
      {"text exact", 8, _TEXT("abc"), _TEXT("ABC"), 4, 0x1000, 1},
      {"sort 18: 10 before 9", 9, _TEXT("10", 32), _TEXT("9", 32), 18, 0, -1},
      {"sort 19: 9 before 10", 9, _TEXT("10", 32), _TEXT("9", 32), 19, 0x800, 1},
      {"begins", 10, _TEXT("Hello world", 64), _TEXT("hello", 64), 11, 0, 0},
      {"begins not", 10, _TEXT("Hello world", 64), _TEXT("world", 64), 11, 0, -1},
      {"contains", 11, _TEXT("Hello world", 256), _TEXT("LO W", 256), 12, 0, 0},
      {"contains not", 11, _TEXT("Hello world", 256), _TEXT("xyz", 256), 13, 0, -1},
      {"ends", 8, _TEXT("Hello"), _TEXT("LLO"), 14, 0, 0},
      {"ends exact", 8, _TEXT("Hello"), _TEXT("LLO"), 14, 0x1000, -1},
      {"overlong length byte is cut", 8, [] { auto v = _TEXT("abcdefghijklmno"); v[0] = 200; return v; }(),
       _TEXT("abcdefghijklmno"), 4, 0, 0},
      {"time code", 18, {1, 2, 3, 4}, {1, 2, 3, 5}, 4, 0, -1},
      {"date-time equal", 19, _VAL(QVT{1, 2, 3, 4, 100}), _VAL(QVT{1, 2, 3, 4, 100}), 4, 0, 0},
      {"date-time later day", 19, _VAL(QVT{0, 0, 0, 0, 101}), _VAL(QVT{23, 0, 0, 0, 100}), 4, 0, 1},
      {"record header by id", 22, _VAL<u64>(7), _VAL<u64>(9), 4, 0, -1},
      {"synchro first word", 25, _VAL<u32>(9), _VAL<u32>(7), 4, 0, 1},
      {"blob without hook", 15, {1, 2}, {3, 4}, 4, 0, 0},
      {"no comparator", 0, {1}, {2}, 4, 0, 1},
  };
  for (const CompareCase& c : cases) {
    ZTBFIELD field{};
    field.type = c.type;
    // The size comes from a alone and is also passed for b, so both values of a row must have the
    // same length.
    field.size = u32(c.a.size());
    field.flags = c.flags;
    // Offsets 3 and 5 differ from each other and are odd, so a comparator that ignores one offset
    // or mixes them up reads wrong bytes. Each buffer ends exactly where its value ends.
    std::vector<u8> a(c.a.size() + 3), b(c.b.size() + 5);  // values at odd offsets
    std::memcpy(a.data() + 3, c.a.data(), c.a.size());
    std::memcpy(b.data() + 5, c.b.data(), c.b.size());
    EXPECT_EQ(_ZTB_COMPARE(c.type, a.data(), 3, b.data(), 5, u32(c.a.size()), c.op, &field), c.expected) << c.what;
  }
}

// Both values are 1, so comparing by type would give 0. The results 1 and -1 can therefore only
// come from the registered procedure, which also shows that the operator reaches it through the
// context.
TEST(ZtbCompare, FieldProcedureDecidesAlone) {
  ZTBFIELD field{};
  field.type = kZTB_FT_U32;
  field.size = 4;
  field.compareSlot = ZTB_COMP_PROC_REGISTER([](const void*, const void*, ZTBCOMPCONTEXT* c, u32) -> i16 {
    return c->op == kZTB_OP_SORT ? 1 : -1;
  });
  // Slot 0 is what a zeroed field holds, as in the table test above, where the type decides. A
  // registration must therefore return something else.
  ASSERT_NE(field.compareSlot, 0u);
  u32 a = 1, b = 1;
  EXPECT_EQ(_ZTB_COMPARE(2, &a, 0, &b, 0, 4, 18, &field), 1);
  EXPECT_EQ(_ZTB_COMPARE(2, &a, 0, &b, 0, 4, 4, &field), -1);
  field.compareSlot = 999;  // a slot nothing was registered in falls back to the type
  EXPECT_EQ(_ZTB_COMPARE(2, &a, 0, &b, 0, 4, 4, &field), 0);
}

// Entries {u32 key, u32 record number}.
struct Entry {
  // The key comes first and the record number right behind it, 8 bytes in all, which is the entry
  // size given to the search.
  u32 key;
  u32 recnum;
};

// Equal keys are ordered by record number, taken from the global gSEARCH_RECNUM and not from an
// argument. The return value tells only whether the key exists; the position also depends on the
// record number.
TEST(ZtbSearch, TieBreakOnRecordNumber) {
  const std::vector<Entry> entries = {{1, 2}, {5, 3}, {5, 5}, {5, 9}, {8, 1}};
  // Index 2, the middle of five entries, already matches 5/5, so a search that stopped at its
  // first hit would answer 2 instead of 1.
  const std::vector<Entry> twice = {{5, 3}, {5, 5}, {5, 5}, {5, 5}, {5, 9}};
  gSEARCH_RECNUM = 5;
  u32 at = 0, five = 5;
  EXPECT_EQ(_ZTB_BS(kZTB_FT_U32, &at, twice.data(), 8, 0, &five, 4, 0, 4, nullptr, 5), 1);
  EXPECT_EQ(at, 1u);  // the first of the equal entries
  struct Case {
    u32 key, recnum;
    u8 found;
    u32 position;
  };
  // Key 5 fills positions 1 to 3. Record number 4 is absent, yet the key counts as found, and the
  // position is 2, where 5/4 would be inserted. Record number 10 gives 4, one past the last equal
  // key. Missing keys 0, 6 and 9 return 0 with their insertion positions 0, 4 and 5.
  for (Case c : {Case{5, 5, 1, 2}, Case{5, 4, 1, 2}, Case{5, 3, 1, 1}, Case{5, 10, 1, 4}, Case{5, 0, 1, 1},
                 Case{6, 0, 0, 4}, Case{0, 0, 0, 0}, Case{9, 0, 0, 5}, Case{1, 2, 1, 0}}) {
    gSEARCH_RECNUM = c.recnum;
    u32 pos = 0;
    EXPECT_EQ(_ZTB_BS(kZTB_FT_U32, &pos, entries.data(), 8, 0, &c.key, 4, 0, 4, nullptr, u32(entries.size())), c.found)
        << c.key << "/" << c.recnum;
    EXPECT_EQ(pos, c.position) << c.key << "/" << c.recnum;
  }
  // Starting from 7 proves that the search itself writes 0 when it can't run, instead of leaving
  // the caller's value.
  u32 pos = 7, key = 5;
  EXPECT_EQ(_ZTB_BS(kZTB_FT_U32, &pos, nullptr, 8, 0, &key, 4, 0, 4, nullptr, 3), 0);
  EXPECT_EQ(pos, 0u);
  pos = 7;
  EXPECT_EQ(_ZTB_BS(0, &pos, entries.data(), 8, 0, &key, 4, 0, 4, nullptr, 3), 0);  // no comparator
  EXPECT_EQ(pos, 0u);
}

TEST(ZtbSearch, TextSearchesAreCaseBlindAndSortedTextStaysFindable) {
  // Entries {Str15 key, u32 record number}, sorted by the comparator itself.
  struct TextEntry {
    u8 key[16];
    u32 recnum;
  };
  std::vector<TextEntry> e(3);
  // This order is ascending only when case is ignored: by byte value 'B' (66) would come before
  // 'a' (97).
  const char* keys[] = {"apple", "Banana", "cherry"};
  for (int i = 0; i < 3; i++) {
    std::memset(&e[i], 0, sizeof(TextEntry));
    e[i].key[0] = u8(std::strlen(keys[i]));
    std::memcpy(e[i].key + 1, keys[i], e[i].key[0]);
    e[i].recnum = u32(i);
  }
  u8 key[16] = {6, 'B', 'A', 'N', 'A', 'N', 'A'};
  ZTBFIELD field{};
  field.flags = kZTB_FF_CASE;  // searches ignore it
  // Matches the record number stored with "Banana", so the tie-break stays on entry 1.
  gSEARCH_RECNUM = 1;
  u32 pos = 0;
  EXPECT_EQ(_ZTB_BS(kZTB_FT_STR15, &pos, e.data(), 20, 0, key, 16, 0, 4, &field, 3), 1);
  EXPECT_EQ(pos, 1u);
}

TEST(ZtbSort, FilledRuleKeysAndDirections) {
  // Records: header-less layout {u32 value, filled byte, Str15 text, filled byte}.
  struct Row {
    u32 value;
    bool filled;
    const char* text;
  };
  const std::vector<Row> rows = {{3, true, "10"}, {1, false, "9"}, {2, true, "9"}, {3, true, "2"}};
  // The value is at 0, its filled byte at 4, the text at 5 and its filled byte at 21, making 22
  // bytes. Each filled byte sits at its field's offset plus size.
  const u32 rs = 4 + 1 + 16 + 1;
  std::vector<u8> records(rows.size() * rs, 0), scratch(rs);
  for (size_t i = 0; i < rows.size(); i++) {
    u8* r = records.data() + i * rs;
    std::memcpy(r, &rows[i].value, 4);
    r[4] = rows[i].filled;
    r[5] = u8(std::strlen(rows[i].text));
    std::memcpy(r + 6, rows[i].text, r[5]);
    r[21] = 1;
  }
  ZTBFIELD fields[2]{};
  fields[0] = ZTBFIELD{kZTB_FT_U32, 0, 0, 4, 0, FOURCC("Numb"), 0, 0, 0, 0, {}, 0};
  fields[1] = ZTBFIELD{kZTB_FT_STR15, 0, 5, 16, kZTB_FF_LENGTH_SORT, FOURCC("Text"), 0, 0, 0, 0, {}, 0};
  // Sorts a fresh copy, so each call starts from the same unsorted records, and returns the texts
  // in their new order. In a key, the first number picks the field and a second number of 1 means
  // descending. The two rows with value 3 are told apart by text, and length sorting puts "2"
  // before "10". That stays so when only the value key is descending.
  auto order = [&](std::vector<ZTBSORTKEY> keys) {
    std::vector<u8> copy = records;
    ZTBSORTCONTEXT ctx{scratch.data(), copy.data(), rs, 0, keys.data(), i16(keys.size()), fields, 2};
    QSORT(0, i32(rows.size()), _ZTB_SORT_IT, _ZTB_SWAP_IT, &ctx);
    std::vector<std::string> out;
    for (size_t i = 0; i < rows.size(); i++) {
      const u8* r = copy.data() + i * rs;
      out.push_back(std::string(reinterpret_cast<const char*>(r + 6), r[5]));
    }
    return out;
  };
  // Ascending by value: the unfilled value first; ties broken by text, shorter first.
  EXPECT_EQ(order({{0, 0, 0}, {1, 0, 0}}), (std::vector<std::string>{"9", "9", "2", "10"}));
  // Descending by value: the unfilled value last.
  EXPECT_EQ(order({{0, 1, 0}, {1, 0, 0}}), (std::vector<std::string>{"2", "10", "9", "9"}));
  // Record-id order through its own callbacks.
  std::vector<u8> copy = records;
  ZTBRECSORTCONTEXT rctx{scratch.data(), copy.data(), rs};
  QSORT(0, i32(rows.size()), _ZTB_REC_COMPARE, _ZTB_REC_SWAP, &rctx);
  // Neighbours may be equal because value 3 occurs twice. The values are copied out since 22-byte
  // records leave them unaligned.
  for (size_t i = 1; i < rows.size(); i++) {
    u32 a, b;
    std::memcpy(&a, copy.data() + (i - 1) * rs, 4);
    std::memcpy(&b, copy.data() + i * rs, 4);
    EXPECT_LE(a, b);
  }
}

// Plain float comparisons with NaN are all false, which would give the sort contradictory answers
// and could leave the numbers out of order.
TEST(ZtbSort, NaNValuesKeepASortedArraySearchable) {
  std::vector<f32> values = {3.0f, std::numeric_limits<f32>::quiet_NaN(), -1.0f, 2.0f,
                             std::numeric_limits<f32>::quiet_NaN(), 0.5f};
  const u32 rs = 5;
  std::vector<u8> records(values.size() * rs, 0), scratch(rs);
  for (size_t i = 0; i < values.size(); i++) {
    std::memcpy(records.data() + i * rs, &values[i], 4);
    records[i * rs + 4] = 1;
  }
  ZTBFIELD field = ZTBFIELD{kZTB_FT_FLOAT, 0, 0, 4, 0, FOURCC("Flot"), 0, 0, 0, 0, {}, 0};
  ZTBSORTKEY key{0, 0, 0};
  ZTBSORTCONTEXT ctx{scratch.data(), records.data(), rs, 0, &key, 1, &field, 1};
  QSORT(0, i32(values.size()), _ZTB_SORT_IT, _ZTB_SWAP_IT, &ctx);
  std::vector<f32> sorted;
  for (size_t i = 0; i < values.size(); i++) {
    f32 v;
    std::memcpy(&v, records.data() + i * rs, 4);
    sorted.push_back(v);
  }
  // Only the four numbers are compared as a vector; NaN never equals itself, so the last two are
  // tested with isnan.
  EXPECT_EQ(std::vector<f32>(sorted.begin(), sorted.begin() + 4), (std::vector<f32>{-1.0f, 0.5f, 2.0f, 3.0f}));
  EXPECT_TRUE(std::isnan(sorted[4]) && std::isnan(sorted[5]));
}

}  // namespace
