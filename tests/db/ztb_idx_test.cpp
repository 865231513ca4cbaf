// The paged index: splits and merges, dense block numbers and the data file's length, record-number
// sets by operator and range, lazy save and unload on the program's clock, reloading and rebuilding
// from the files, unique keys, block-size changes, and long random sequences against a model.
#include <map>
#include <random>
#include <set>

#include "db/ztb_comp.h"
#include "db/ztb_idx.h"
#include "ztb_idx_fixture.h"

namespace {

using IndexTest = IndexFixture;

// Takes over v and frees it. With n passed by value, count could be copied before the find call in
// the same argument list has set it, as the order of evaluating arguments is not fixed; the
// reference puts the read into the body.
std::vector<u32> Set(u32* v, const u32& n) {  // n is read after the call filled it
  std::vector<u32> out(v, v + n);
  MEM_DISPOSE_PTR(&v);
  return out;
}

// Entry counts in block order, which is key order, so {2, 4} means two entries in the block with
// the lowest keys.
std::vector<u32> Counts(const ZTBINDEX* x) {
  std::vector<u32> c;
  for (u32 i = 0; i < x->blockCount; i++) c.push_back(x->blocks[i]->entryCount);
  return c;
}

// Inserting into a full single block of five: the old block keeps one entry, the new one four,
// and the new entry lands where its key belongs.
struct SplitCase {
  u32 key;
  std::vector<u32> counts;
};
// Starts from one full block {10, 20, 30, 40, 50} and inserts one more key, so the counts show on
// which side of the split it landed.
class SplitTest : public IndexFixture, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, FullSingleBlockSplitsIntoOneAndFour) {
  MakeU32(40);  // 40 bytes of 8-byte entries: the minimum of five a block
  ZTBINDEX* x = Field();
  ASSERT_EQ(x->maxEntries, 5u);
  for (u32 k : {10u, 20u, 30u, 40u, 50u}) Put(k);
  ASSERT_EQ(Counts(x), (std::vector<u32>{5}));
  Put(GetParam().key);
  EXPECT_EQ(Counts(x), GetParam().counts);
  ExpectOrdered(x);
}

// The split gives {10} and {20, 30, 40, 50}. Keys 5 and 15 sort before 20 and join the first
// block, giving {2, 4}; 25 and 60 sort after 20 and join the second, giving {1, 5}.
INSTANTIATE_TEST_SUITE_P(Cases, SplitTest,
                         ::testing::Values(SplitCase{5, {2, 4}}, SplitCase{15, {2, 4}}, SplitCase{25, {1, 5}},
                                           SplitCase{60, {1, 5}}));

TEST_F(IndexTest, LowerPartOfASplitJoinsTheBlockBefore) {
  MakeU32(40);
  ZTBINDEX* x = Field();
  for (u32 k = 1; k <= 6; k++) Put(k * 10);  // {1, 5}
  ASSERT_EQ(Counts(x), (std::vector<u32>{1, 5}));
  // The blocks are {10} and {20, 30, 40, 50, 60}. Key 20 moves down into the first block, which
  // has room, and 65 goes into the second: {10, 20} and {30, 40, 50, 60, 65}, with no third block.
  Put(65);  // the second block splits; its lower entry joins the first block
  EXPECT_EQ(Counts(x), (std::vector<u32>{2, 5}));
  ExpectOrdered(x);
}

TEST_F(IndexTest, RemovingALowBlockMovesTheHighestIntoItsNumberAndTheDataFileShrinks) {
  MakeU32(40);
  ZTBINDEX* x = Field();
  for (u32 k = 1; k <= 12; k++) Put(k);
  // Twelve entries at five a block need at least three blocks, so there is a low block to remove
  // and a higher number to move.
  ASSERT_GE(x->blockCount, 3u);
  ASSERT_TRUE(_ZTB_IDX_SAVE(x));
  u32 blocks = x->blockCount;
  u64 before = FileSize(IdxPath("Numb-1.idx"));
  u32 firstNumber = x->blocks[0]->number;
  u32 highestPlace = 0;
  // Block numbers run from 1 to the count, so the block whose number equals the count lies last in
  // the data file. Its place in key order can be another one.
  for (u32 i = 0; i < x->blockCount; i++) if (x->blocks[i]->number == blocks) highestPlace = i;
  // If the first block itself had the highest number, removing it would leave nothing to move.
  ASSERT_NE(highestPlace, 0u);
  // Empty the first block.
  while (x->blockCount == blocks) Remove(First(x));
  // The file length is checked only after this save, since index changes are written lazily.
  ASSERT_TRUE(_ZTB_IDX_SAVE(x));
  std::set<u32> numbers;
  for (u32 i = 0; i < x->blockCount; i++) numbers.insert(x->blocks[i]->number);
  EXPECT_EQ(numbers.size(), x->blockCount);
  // Distinct numbers whose highest equals the count leave no gap in the data file.
  EXPECT_EQ(*numbers.rbegin(), x->blockCount);
  // Removing the first block shifts the places down by one, so the moved block is now at
  // highestPlace - 1 and has taken over the freed number.
  EXPECT_EQ(x->blocks[highestPlace - 1]->number, firstNumber);
  // A block starts at its number times the block size, so the space of one block lies ahead of
  // block 1; hence the count plus one, times five entries of 8 bytes.
  EXPECT_LE(FileSize(IdxPath("Numb-1.idx")), u64(x->blockCount + 1) * 5 * 8);
  EXPECT_LT(FileSize(IdxPath("Numb-1.idx")), before);
  ExpectOrdered(x);
  ExpectIndexesConsistent();
}

TEST_F(IndexTest, DeletingTheOnlyEntryLeavesOneEmptyBlock) {
  MakeU32();
  ZTBINDEX* x = Field();
  Put(7);
  Remove(7);
  EXPECT_EQ(x->blockCount, 1u);
  EXPECT_EQ(_ZTB_IDX_COUNT(x), 0u);
  // Starts from values that are not valid results, so the walk itself must set n to 0xFFFFFFFF
  // when there is no entry.
  u32 b = 9, p = 9, id = 0, n = 0;
  EXPECT_FALSE(ZTB_IDX_WALK_FIRST(x, &b, &p, &id, &n));
  EXPECT_EQ(n, 0xFFFFFFFFu);
}

TEST_F(IndexTest, EqualKeysKeepRecordNumberOrderAndDeleteFindsTheRightOne) {
  MakeU32(40);
  ZTBINDEX* x = Field();
  std::vector<u32> ns;
  // Nine equal keys at five a block span at least two blocks, so the search has to cross a block
  // border.
  for (u32 i = 0; i < 9; i++) ns.push_back(Put(5));
  std::vector<u32> got = Set(ZTB_IDX_FIND_RECORDS(x, &Key(5), kZTB_OP_EQUAL, &count), count);
  EXPECT_EQ(got, ns);
  // The key alone fits all nine entries; the record number must select the fifth one, even when
  // the search first lands in another block.
  RemoveSlot(ns[4]);
  ns.erase(ns.begin() + 4);
  EXPECT_EQ(Set(ZTB_IDX_FIND_RECORDS(x, &Key(5), kZTB_OP_EQUAL, &count), count), ns);
  ExpectOrdered(x);
}

// A u32 field holding 1 to 10 in records 1 to 10.
struct OpCase {
  u16 op;
  u32 key;
  std::vector<u32> records;
};
// Runs each operator over an index of small blocks, so most answers have to be gathered from more
// than one block.
class OperatorTest : public IndexFixture, public ::testing::WithParamInterface<OpCase> {};

TEST_P(OperatorTest, FindRecords) {
  MakeU32(40);
  // Uses up slot 0 so that value v lands in record v and an expected list reads as values too. No
  // list contains record 0, so an empty field must not answer, not even to less than 5.
  Slot0();
  for (u32 v = 1; v <= 10; v++) ASSERT_EQ(Put(v), v);
  const OpCase& c = GetParam();
  u32 k = c.key;
  EXPECT_EQ(Set(ZTB_IDX_FIND_RECORDS(Field(), &k, c.op, &count), count), c.records);
}

// Less than 1 and greater than 10 check that the search ends cleanly at both edges. The last case
// expects all ten records for operator number 17.
INSTANTIATE_TEST_SUITE_P(Cases, OperatorTest,
                         ::testing::Values(OpCase{kZTB_OP_EQUAL, 5, {5}}, OpCase{kZTB_OP_EQUAL, 11, {}},
                                           OpCase{kZTB_OP_NOT_EQUAL, 5, {1, 2, 3, 4, 6, 7, 8, 9, 10}},
                                           OpCase{kZTB_OP_LESS, 5, {1, 2, 3, 4}},
                                           OpCase{kZTB_OP_LESS_EQUAL, 5, {1, 2, 3, 4, 5}},
                                           OpCase{kZTB_OP_GREATER, 5, {6, 7, 8, 9, 10}},
                                           OpCase{kZTB_OP_GREATER_EQUAL, 5, {5, 6, 7, 8, 9, 10}},
                                           OpCase{kZTB_OP_LESS, 1, {}}, OpCase{kZTB_OP_GREATER, 10, {}},
                                           OpCase{17, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}));

TEST_F(IndexTest, RangesAreInclusive) {
  MakeU32(40);
  Slot0();
  for (u32 v = 1; v <= 10; v++) Put(v);
  struct R {
    u32 from, to;
    std::vector<u32> want;
  };
  // The ranges cover the middle, one overlap at each edge, and one wholly above the keys. The
  // reversed range 7 to 3 gives nothing; the ends are not swapped.
  for (const R& r : {R{3, 7, {3, 4, 5, 6, 7}}, R{0, 1, {1}}, R{10, 20, {10}}, R{11, 20, {}}, R{7, 3, {}}}) {
    EXPECT_EQ(Set(ZTB_IDX_FIND_RECORDS_BY_RANGE(Field(), &r.from, &r.to, &count), count), r.want) << r.from;
  }
}

TEST_F(IndexTest, TextOperatorsAndWalks) {
  Make({{"Name", kZTB_FT_STR31, 0}}, 0);
  // An entry is the 32-byte string plus a 4-byte record number, so the seven names need at least
  // two blocks.
  table->prefs.indexBlockSize = 180;  // five 36-byte entries a block
  MakeIndexes();
  std::vector<std::string> names = {"alpha", "beta", "alphabet", "gamma", "delta", "Alpine", "omega"};
  std::vector<u32> slots;
  for (const auto& s : names) slots.push_back(PutText(s));
  Str31 v;
  auto q = [&](const char* t, u16 op) {
    QV_PSTR_FROM_C(v, t, 31);
    return Set(ZTB_IDX_FIND_RECORDS(Field(), v, op, &count), count);
  };
  // The lowercase prefix also finds "Alpine", so the comparison ignores case.
  EXPECT_EQ(q("alp", kZTB_OP_BEGINS), (std::vector<u32>{slots[0], slots[2], slots[5]}));
  EXPECT_EQ(q("ta", kZTB_OP_ENDS), (std::vector<u32>{slots[1], slots[4]}));
  EXPECT_EQ(q("ph", kZTB_OP_CONTAINS).size(), 2u);
  // The two text operators are complements: "ph" is in alpha and alphabet, which leaves five of
  // the seven names.
  EXPECT_EQ(q("ph", kZTB_OP_NOT_CONTAINS).size(), 5u);
  // A forward walk meets every entry in order, a backward walk the same in reverse.
  std::vector<u32> fwd, back;
  // Both walks share this position. The forward walk ends past the last entry, and the backward
  // walk goes on from there, so its first step must deliver the last entry again.
  u32 b = 0, p = 0, id = 0, n = 0;
  for (bool ok = ZTB_IDX_WALK_FIRST(Field(), &b, &p, &id, &n); ok; ok = ZTB_IDX_WALK_FORWARD(Field(), &b, &p, &id, &n)) {
    fwd.push_back(n);
  }
  ASSERT_EQ(fwd.size(), names.size());
  while (ZTB_IDX_WALK_BACKWARD(Field(), &b, &p, &id, &n)) back.push_back(n);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, fwd);
  ExpectOrdered(Field());
}

// Time moves only when the test advances the clock, and nothing is written or dropped until an
// idle pass runs, so each advance is followed by one.
TEST_F(IndexTest, BlocksAreWrittenAfterTheSaveDelayAndDroppedAfterTheUnloadDelay) {
  MakeU32();
  ZTBINDEX* x = Field();
  Put(42);
  EXPECT_TRUE(x->blocks[0]->dirty);
  EXPECT_EQ(FileSize(IdxPath("Numb-1.idx")), 0u);
  OS_CLOCK_ADVANCE_US(9'000'000);
  _ZTB_DISK_TABLE_IDLE(table);
  EXPECT_TRUE(x->blocks[0]->dirty) << "written before the save delay";
  // Completes ten seconds since the insert, the point at which the idle pass writes the block.
  OS_CLOCK_ADVANCE_US(1'000'000);
  _ZTB_DISK_TABLE_IDLE(table);
  EXPECT_FALSE(x->blocks[0]->dirty);
  // The file ends right after the last used entry, not at the end of the block: 16384 / 8 gives
  // 2048 entries, so block 1 starts at byte 16384 and one entry makes 16392.
  EXPECT_EQ(FileSize(IdxPath("Numb-1.idx")), u64(x->blocks[0]->number) * x->maxEntries * 8 + 8);
  EXPECT_GT(FileSize(IdxPath("Numb-Main.idx")), 44u);
  // Saving alone keeps the entries in memory; dropping them is a separate step with its own longer
  // delay.
  ASSERT_NE(x->blocks[0]->entries, nullptr);
  OS_CLOCK_ADVANCE_US(120'000'000);
  _ZTB_DISK_TABLE_IDLE(table);
  OS_CLOCK_ADVANCE_US(100'000);
  _ZTB_DISK_TABLE_IDLE(table);
  EXPECT_EQ(x->blocks[0]->entries, nullptr);
  // Only the entries were dropped, the block's description stays. The next search must load them
  // again, and exactly once.
  u32 loads = x->counters[kZTB_IDX_LOADS];
  EXPECT_EQ(Set(ZTB_IDX_FIND_RECORDS(x, &Key(42), kZTB_OP_EQUAL, &count), count).size(), 1u);
  EXPECT_EQ(x->counters[kZTB_IDX_LOADS], loads + 1);
  EXPECT_NE(x->blocks[0]->entries, nullptr);
}

TEST_F(IndexTest, ReopenedIndexAnswersAsBefore) {
  MakeU32(64);
  std::mt19937 rng(7);
  for (int i = 0; i < 300; i++) Put(rng() % 1000);
  std::vector<u32> before = AllInOrder(Field());
  Reopen();
  EXPECT_EQ(AllInOrder(Field()), before);
  // An empty log shows that the files were accepted as they are.
  EXPECT_EQ(Logged().size(), 0u);
  ExpectOrdered(Field());
}

// Damaged main or data files are not used: the index is rebuilt from the records.
struct DamageCase {
  const char* what;
  const char* file;
  size_t offset;  // byte to change, or beyond the end to cut the file there
  int value;      // -1: cut
};
// Damages one index file between closing and opening the index, then expects the same record order
// as before.
class DamageTest : public IndexFixture, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, UnusableFilesAreRebuiltFromTheRecords) {
  MakeU32(64);
  // 101 is prime, so the 100 values are all different and arrive out of order, which spreads the
  // inserts over many blocks.
  for (u32 v = 0; v < 100; v++) Put(v * 7 % 101);
  std::vector<u32> before = AllInOrder(Field());
  const DamageCase& c = GetParam();
  // Closing comes first so that the index has finished with its files; otherwise a later write
  // could cover the damage.
  CloseIndexes();
  std::vector<u8> bytes = ReadFile(IdxPath(c.file));
  // The minimum keeps a file that is already shorter than the offset from being lengthened with
  // zeros.
  if (c.value < 0) bytes.resize(std::min(bytes.size(), c.offset));
  else if (c.offset < bytes.size()) bytes[c.offset] = u8(c.value);
  WriteRaw(IdxPath(c.file), bytes);
  MakeIndexes();
  EXPECT_EQ(AllInOrder(Field()), before);
  ExpectOrdered(Field());
}

// With 64-byte blocks, block 9 starts at byte 576, so cutting the data file at 600 leaves part of
// that block and nothing of the later ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamageTest,
    ::testing::Values(DamageCase{"old version", "Numb-Main.idx", 7, 0}, DamageCase{"cut main", "Numb-Main.idx", 100, -1},
                      DamageCase{"max entries", "Numb-Main.idx", 44 + 12 + 96 + 3, 0x7f},
                      DamageCase{"block number", "Numb-Main.idx", 44 + 12 + 680 + 12, 0x55},
                      DamageCase{"block count", "Numb-Main.idx", 44 + 12 + 680 + 12 + 12, 0xff},
                      DamageCase{"cut data", "Numb-1.idx", 600, -1}));

TEST_F(IndexTest, FifteenCharacterTextMadeUniqueKeepsFiveCharacters) {
  Make({{"Name", kZTB_FT_STR15, 0}}, 0);
  MakeIndexes();
  std::vector<u8> r = Record(42);
  Str15 s;
  QV_PSTR_FROM_C(s, "abcdefghijklmno", 15);
  std::memcpy(r.data() + F(1).offset, s, 16);
  // The suffix " #0000002a" is the record id 42 in hexadecimal and takes ten characters. Fifteen
  // less ten leaves five of the old text, so the text is shortened to make room and the field does
  // not overflow.
  EXPECT_TRUE(_ZTB_IDX_MAKE_FIELD_UNIQUE(Field(), r.data()));
  std::string got(reinterpret_cast<const char*>(r.data() + F(1).offset + 1), r[F(1).offset]);
  EXPECT_EQ(got, "abcde #0000002a");
}

// A unique key that is made unique sorts elsewhere; the entry must go where the new key belongs.
TEST_F(IndexTest, KeysMadeUniqueAreInsertedWhereTheyNowSort) {
  struct C {
    const char* what;
    u16 type;
  };
  for (C c : {C{"date-time", kZTB_FT_QVT}, C{"text", kZTB_FT_STR31}}) {
    SCOPED_TRACE(c.what);
    // Each pass builds a table of the same name, so the one before must be closed and its folder
    // removed.
    Reset();
    Make({{"Uniq", c.type, 0}}, 0);
    // Set before MakeIndexes, which saves the table description and creates the index from this
    // field.
    table->stored.fields[1].flags |= kZTB_FF_UNIQUE;
    table->prefs.indexBlockSize = 40;
    MakeIndexes();
    std::vector<u32> slots;
    for (u32 i = 0; i < 12; i++) {
      std::vector<u8> r = Record(100 + i);
      if (c.type == kZTB_FT_QVT) {
        // Twelve records share three values, so nine of them must be changed on insert. A changed
        // time can lie far from the original, in another block.
        QVT t{0, 0, u8(i % 3), 0, 100};  // only three distinct values, all long before now
        std::memcpy(r.data() + F(1).offset, &t, 8);
      } else {
        Str31 s;
        // Plain "Hello" sorts before "Hello !", but with a suffix it becomes "Hello #...", and #
        // follows ! in ASCII. The changed key therefore belongs behind entries that the original
        // key preceded.
        QV_PSTR_FROM_C(s, i % 2 ? "Hello" : "Hello !", 31);
        std::memcpy(r.data() + F(1).offset, s, 32);
      }
      r[F(1).offset + F(1).size] = 1;
      // Store saves the record again when the index changed its key; without that the file check
      // below would find keys that differ from the records.
      slots.push_back(Store(r));
    }
    EXPECT_EQ(_ZTB_IDX_COUNT(Field()), 12u);
    ExpectOrdered(Field());
    ExpectIndexesConsistent();
  }
}

TEST_F(IndexTest, ModifyMovesTheEntryAndRefusesADuplicateOfAUniqueKey) {
  MakeU32(40);
  table->stored.fields[1].flags |= kZTB_FF_UNIQUE;
  // The flag was set after MakeU32 had made the index, so the index is created again with the
  // field now unique.
  CloseIndexes();
  MakeIndexes();
  u32 a = Put(1), b = Put(2);
  std::vector<u8> oldR = Load(b), newR = oldR;
  u32 v = 3;
  std::memcpy(newR.data() + F(1).offset, &v, 4);
  EXPECT_EQ(_ZTB_IDX_MODIFY(Field(), oldR.data(), newR.data(), b, 1, 1), 1);
  EXPECT_EQ(Set(ZTB_IDX_FIND_RECORDS(Field(), &Key(3), kZTB_OP_EQUAL, &count), count), (std::vector<u32>{b}));
  v = 1;
  std::vector<u8> dup = newR;
  std::memcpy(dup.data() + F(1).offset, &v, 4);
  // Discards the lines logged so far, so that the count below covers the refused change alone.
  Logged();
  // Value 1 belongs to record a. The modify takes the old entry out, meets the duplicate and puts
  // the old entry back, as the logged line says.
  EXPECT_EQ(_ZTB_IDX_MODIFY(Field(), newR.data(), dup.data(), b, 1, 1), 0);
  std::vector<std::string> lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Unique Violation (Re-Inserted old record)"), std::string::npos);
  EXPECT_EQ(Set(ZTB_IDX_FIND_RECORDS(Field(), &Key(1), kZTB_OP_EQUAL, &count), count), (std::vector<u32>{a}));
}

TEST_F(IndexTest, ChangingTheBlockSizeMovesEveryBlockAndRefusesTooSmallBlocks) {
  MakeU32(80);  // ten entries a block
  for (u32 v = 0; v < 60; v++) Put(v);
  ASSERT_TRUE(_ZTB_IDX_SAVE(Field()));
  std::vector<u32> before = AllInOrder(Field());
  u32 fullest = 0;
  for (u32 c : Counts(Field())) fullest = std::max(fullest, c);
  // One entry fewer than the fullest block holds would not fit that block, so the call must refuse
  // and leave the limit at ten.
  EXPECT_FALSE(_ZTB_IDX_SET_MAX_BLOK_SIZE(Field(), (fullest - 1) * 8));
  EXPECT_EQ(Field()->maxEntries, 10u);
  ASSERT_TRUE(_ZTB_IDX_SET_MAX_BLOK_SIZE(Field(), 400));
  EXPECT_EQ(Field()->maxEntries, 50u);
  // The reopened index takes its size from the preferences; they must agree with the size just set
  // for the files to be reused as they are.
  table->prefs.indexBlockSize = 400;
  Reopen();
  EXPECT_EQ(Field()->maxEntries, 50u);
  EXPECT_EQ(AllInOrder(Field()), before);
  EXPECT_EQ(Logged().size(), 0u);
}

TEST_F(IndexTest, RandomInsertModifyDeleteMatchesAModel) {
  MakeU32(48);
  std::mt19937 rng(20240611);
  std::map<u32, u32> model;  // slot -> value
  for (int step = 0; step < 3000; step++) {
    // Half of the steps insert, three in ten modify and two in ten delete. An empty model always
    // inserts, since the other branches need a record to pick.
    u32 what = rng() % 10;
    if (what < 5 || model.empty()) {
      u32 v = rng() % 200;
      // Keyed by slot, because a deleted record's slot can be given to a later one.
      model[Put(v)] = v;
    } else if (what < 8) {
      auto it = std::next(model.begin(), rng() % model.size());
      u32 v = rng() % 200;
      Change(it->first, v);
      it->second = v;
    } else {
      auto it = std::next(model.begin(), rng() % model.size());
      RemoveSlot(it->first);
      model.erase(it);
    }
    if (step % 500 == 0) {
      // Passes both the 10-second save delay and the 120-second unload delay, so later steps also
      // work on blocks that have been written out.
      OS_CLOCK_ADVANCE_US(200'000'000);
      _ZTB_DISK_TABLE_IDLE(table);
    }
  }
  // Pairs sort by value and then by slot, the same order the index keeps. Values below 200 make
  // equal keys common, so the second part matters.
  std::multiset<std::pair<u32, u32>> want;
  for (auto& [slot, v] : model) want.insert({v, slot});
  std::vector<u32> order;
  for (auto& e : want) order.push_back(e.second);
  EXPECT_EQ(AllInOrder(Field()), order);
  ExpectOrdered(Field());
  ExpectIndexesConsistent();
  // Repeats the checks on an index read back from its files, which finds errors that the copy in
  // memory would hide.
  Reopen();
  EXPECT_EQ(AllInOrder(Field()), order);
  ExpectIndexesConsistent();
}

}  // namespace
