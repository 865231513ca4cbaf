/*
 * Checks the framework's tool routines: number conversions, unique ids, sorting, searching, bit
 * fields and event flushing. The id tests swap the stored record for gRecord through two
 * callbacks, and running _INIT_TOOLS again plays a restart, so each run starts from what the one
 * before it wrote. Sort and search callbacks reach their data through untyped pointers. The last
 * test leaves the fake out and reads the counter from the settings file on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core_fixture.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"

TEST(Tools, ByteOrderSwaps) {
  EXPECT_EQ(M2I_S(0x8001), 0x0180);
  EXPECT_EQ(i32(M2I_S(0x0180)), i32(0xFFFF8001));  // sign-extended
  EXPECT_EQ(M2I_L(0x11223344), 0x44332211u);
  EXPECT_EQ(M2I_LL(0x1122334455667788ull), 0x8877665544332211ull);
  f32 f = 1.0f;  // 0x3F800000
  // Swaps in place. The result is no longer a meaningful float, so its bits are compared as an
  // integer.
  M2I_F(&f);
  u32 w;
  std::memcpy(&w, &f, 4);
  EXPECT_EQ(w, 0x0000803Fu);
  M2I_F(&f);
  EXPECT_EQ(f, 1.0f);
}

TEST(Tools, BcdConversions) {
  EXPECT_EQ(DEC2BCD_L(12345678), 0x12345678u);
  EXPECT_EQ(BCD2DEC_L(0x12345678), 12345678u);
  EXPECT_EQ(DEC2BCD_L(123456789), 0x23456789u);  // modulo 100000000
  EXPECT_EQ(DEC2BCD_C(59), 0x59);
  EXPECT_EQ(BCD2DEC_C(0x59), 59);
  // 200 has 20 tens; 20 * 16 is 0x140, and the cut to 8 bits leaves 0x40.
  EXPECT_EQ(DEC2BCD_C(200), u8(20 * 16));  // kept to 8 bits
  EXPECT_EQ(DEC2BCD_S(1234), 0x1234);
  EXPECT_EQ(BCD2DEC_S(0x1234), 1234);
  // 12345 / 1000 is 12, which lands in the top digit as 0xC, giving 0xC345.
  EXPECT_EQ(DEC2BCD_S(12345), u16((12 << 12) | 0x345));  // v / 1000 unreduced
  for (u32 v = 0; v < 100; ++v) EXPECT_EQ(BCD2DEC_C(DEC2BCD_C(u8(v))), v);
}

TEST(Tools, FixedPointUsesAScaleOf65535) {
  EXPECT_FLOAT_EQ(FIXED_TO_FLOAT(0x00018000), 1.0f + 32768.0f / 65535.0f);
  // Half of 65535 is 32767.5, cut to 0x7FFF. The negative case negates the whole result instead of
  // rounding down.
  EXPECT_EQ(FLOAT_TO_FIXED(1.5f), 0x00017FFFu);
  EXPECT_EQ(FLOAT_TO_FIXED(-1.5f), u32(-0x00017FFF));
  EXPECT_EQ(FLOAT_TO_FIXED(0.0f), 0u);
  EXPECT_EQ(FLOAT_TO_FIXED(65537.0f), 0x00010000u);  // the whole part keeps its low 16 bits
  EXPECT_EQ(FLOAT_TO_FIXED(std::nanf("")), 0u);
  EXPECT_EQ(FLOAT_TO_FIXED(1e30f), 0u);
}

namespace {

// Stands in for the "Last UniqueID" record.
struct UidRecord {
  bool present = false;
  u32 value = 0;
  bool failWrites = false;
  int writes = 0;
} gRecord;

bool ReadRecord(u32* v) {
  if (!gRecord.present) return false;
  *v = gRecord.value;
  return true;
}
// The attempt is counted before it can fail, so tests can see retries; a failed write leaves the
// old record in place.
bool WriteRecord(u32 v) {
  ++gRecord.writes;
  if (gRecord.failWrites) return false;
  gRecord.present = true;
  gRecord.value = v;
  return true;
}

class ToolsUid : public ::testing::Test {
 protected:
  // ap.now is global and decides when the record is renewed, so it is zeroed along with the record
  // before the callbacks go in.
  void SetUp() override {
    gRecord = UidRecord();
    ap.now = QVT{};
    _TOOLS_SET_UID_STORE(ReadRecord, WriteRecord);
  }
  void TearDown() override { _TOOLS_SET_UID_STORE(nullptr, nullptr); }
  // A restart: the process ends without _KILL_TOOLS and starts again.
  static void Restart() { _INIT_TOOLS(); }
};

}  // namespace

TEST_F(ToolsUid, BlocksOfIdsFollowTheCounter) {
  gRecord.present = true;
  gRecord.value = 41;
  Restart();
  // The stored value is itself the next id: 41 goes out alone, 42 to 51 as a block, then 52.
  EXPECT_EQ(GET_UID(), 41u);
  EXPECT_EQ(GET_UIDS(10), 42u);
  EXPECT_EQ(GET_UID(), 52u);
  EXPECT_EQ(gUID, 53u);
}

TEST_F(ToolsUid, StartsFromTheClockWithoutARecord) {
  OS_CLOCK_SET_MANUAL(true);
  OS_CLOCK_SET_WALL_US(1'700'000'000'000'000);  // 14 November 2023
  Restart();
  // The start is the wall clock in whole seconds plus a fixed offset; the sum, 3'782'844'800,
  // still fits in 32 bits.
  EXPECT_EQ(gUID, 1'700'000'000u + 2'082'844'800u);
  gRecord.present = true;
  gRecord.value = 0;  // a zero record is ignored
  Restart();
  EXPECT_EQ(gUID, 1'700'000'000u + 2'082'844'800u);
  OS_CLOCK_SET_MANUAL(false);
}

TEST_F(ToolsUid, IdsNeverRepeatAfterAnUncleanEnd) {
  gRecord.present = true;
  gRecord.value = 1000;
  Restart();
  std::vector<u32> handedOut;
  std::mt19937 rng(3);
  for (int run = 0; run < 5; ++run) {
    for (int i = 0; i < 300; ++i) {
      // About three calls in four take a single id, the others a block of 1 to 700, so both small
      // steps and big jumps meet the reservation.
      const u32 n = rng() % 4 ? 1 : 1 + rng() % 700;
      const u32 first = GET_UIDS(n);
      // By the time the ids are in the caller's hands the record lies beyond them.
      ASSERT_GE(u64(gRecord.value), u64(first) + n);
      for (u32 k = 0; k < n; ++k) handedOut.push_back(first + k);
    }
    Restart();  // crash: nothing written at the end
  }
  // Sorting brings equal ids together, so adjacent_find reaches the end only if no id was given
  // out twice in the five runs.
  std::sort(handedOut.begin(), handedOut.end());
  EXPECT_EQ(std::adjacent_find(handedOut.begin(), handedOut.end()), handedOut.end());
  // The record is not rewritten for every id.
  EXPECT_LT(gRecord.writes, 300);
}

TEST_F(ToolsUid, AFailedWriteIsTriedAgain) {
  gRecord.present = true;
  gRecord.value = 500;
  Restart();
  gRecord.failWrites = true;
  GET_UID();
  GET_UID();
  EXPECT_EQ(gRecord.writes, 2);
  gRecord.failWrites = false;
  GET_UID();
  // Ids 500 to 502 are out by now, so the record must lie at 503 or beyond; the next call then
  // needs no write.
  EXPECT_GE(gRecord.value, 503u);
  const int writes = gRecord.writes;
  GET_UID();
  EXPECT_EQ(gRecord.writes, writes);
}

TEST_F(ToolsUid, TheRecordIsRenewedFiveSecondsLater) {
  gRecord.present = true;
  gRecord.value = 10;
  ap.now = QVT{10, 0, 57, 0, 160000};
  Restart();
  GET_UID();
  const int writes = gRecord.writes;
  // At 25 frames a second this is 4 seconds and 24 frames after 10:00:57, one frame short of
  // renewal.
  ap.now = QVT{10, 1, 1, 24, 160000};  // 4.96 s later
  GET_UID();
  EXPECT_EQ(gRecord.writes, writes);
  ap.now = QVT{10, 1, 2, 0, 160000};
  GET_UID();
  EXPECT_EQ(gRecord.writes, writes + 1);
  // The time of day falls to zero while the day number rises by one, so elapsed time has to take
  // the day into account.
  ap.now = QVT{0, 0, 0, 0, 160001};  // the next day, at midnight
  GET_UID();
  EXPECT_EQ(gRecord.writes, writes + 2);
}

TEST_F(ToolsUid, TheCounterSkipsZeroAndAllOnesWhenItWraps) {
  gRecord.present = true;
  gRecord.value = 0xFFFFFFFD;
  Restart();
  EXPECT_EQ(GET_UID(), 0xFFFFFFFDu);
  EXPECT_EQ(GET_UID(), 0xFFFFFFFEu);
  EXPECT_EQ(GET_UID(), 1u);
  EXPECT_LT(gRecord.value, 0x10000u);  // the record follows the counter into the new lap
  Restart();
  EXPECT_GT(GET_UID(), 1u);

  gRecord.value = 0xFFFFFFF0;
  Restart();
  // Only 15 ids are left from 0xFFFFFFF0 to 0xFFFFFFFE, so the block of 20 moves as a whole to 1
  // to 20.
  EXPECT_EQ(GET_UIDS(20), 1u);  // a block never straddles the wrap
  EXPECT_EQ(GET_UID(), 21u);
}

TEST_F(ToolsUid, ACleanEndStoresTheCounterItself) {
  gRecord.present = true;
  gRecord.value = 77;
  Restart();
  GET_UIDS(5);
  _KILL_TOOLS();
  // 77 plus 5 ids is 82: a clean end replaces the value reserved ahead, so no ids are skipped at
  // the next start.
  EXPECT_EQ(gRecord.value, 82u);
  Restart();
  EXPECT_EQ(GET_UID(), 82u);
}

namespace {

// The sort passes element numbers, not pointers; at() throws if one falls outside the vector.
i16 CompareInts(u32 i, u32 j, void* data) {
  const auto& v = *static_cast<std::vector<int>*>(data);
  return i16(v.at(i) < v.at(j) ? -1 : v.at(i) > v.at(j) ? 1 : 0);
}
void SwapInts(u32 i, u32 j, void* data) {
  auto& v = *static_cast<std::vector<int>*>(data);
  std::swap(v.at(i), v.at(j));
}
i16 NeverCompare(u32, u32, void*) {
  ADD_FAILURE() << "compare called";
  return 0;
}
void NeverSwap(u32, u32, void*) { ADD_FAILURE() << "swap called"; }

}  // namespace

TEST(Tools, QuicksortSortsTheRangeOnly) {
  std::mt19937 rng(9);
  for (u32 size : {2u, 3u, 7u, 64u, 1000u}) {
    // A spread of 2 fills the array with equal values, while a million makes them rare.
    for (int spread : {2, 10, 1000000}) {
      std::vector<int> v(size);
      for (auto& x : v) x = int(rng() % spread);
      // For sizes above 3 the sort starts at element 2, so the full comparison also proves that
      // the first two were left alone.
      const u32 first = size > 3 ? 2 : 0;
      std::vector<int> want = v;
      std::sort(want.begin() + first, want.end());
      QSORT(i32(first), i32(size), CompareInts, SwapInts, &v);
      EXPECT_EQ(v, want) << size << " " << spread;
    }
  }
  std::vector<int> sorted(500), reversed(500);
  for (int i = 0; i < 500; ++i) sorted[i] = i, reversed[i] = 500 - i;
  QSORT(0, 500, CompareInts, SwapInts, &sorted);
  QSORT(0, 500, CompareInts, SwapInts, &reversed);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  EXPECT_TRUE(std::is_sorted(reversed.begin(), reversed.end()));

  // Ranges of one element or none must call neither callback, which is why null data will do here.
  QSORT(0, 1, NeverCompare, NeverSwap, nullptr);
  QSORT(4, 5, NeverCompare, NeverSwap, nullptr);
  QSORT(0, 0, NeverCompare, NeverSwap, nullptr);
}

namespace {

i16 CompareU32(const void* key, const void* element) {
  const u32 a = *static_cast<const u32*>(key), b = *static_cast<const u32*>(element);
  return i16(a < b ? -1 : a > b ? 1 : 0);
}
// Counts its calls through context and checks that arg arrives unchanged; the test passes this
// function's own address for it.
i16 CompareU32Ex(const void* key, const void* element, void* context, void* arg) {
  ++*static_cast<int*>(context);
  EXPECT_EQ(arg, &CompareU32Ex);
  return CompareU32(key, element);
}

}  // namespace

TEST(Tools, BinarySearchFindsTheFirstEqualOrTheInsertionPoint) {
  const u32 values[] = {1, 3, 3, 3, 7};
  // BSEARCH is given the element size, 4, but no count; the values go in as a block from
  // MEM_COPY_MEM, released at the end.
  void* array = MEM_COPY_MEM(values, sizeof(values), kMEM_CLEAR);
  struct Case {
    u32 key, start;
    u8 found;
    u32 index;
  };
  // The start is the low bound of the search. Key 1 from 2 is missed and gets insertion point 2,
  // and a start of 6 is pulled back to 5, the element count.
  const Case cases[] = {
      {3, 0, 1, 1}, {4, 0, 0, 4}, {9, 0, 0, 5}, {0, 0, 0, 0}, {1, 0, 1, 0}, {7, 0, 1, 4},
      {3, 3, 1, 1},  // a match steps back past the low bound to the first equal element
      {1, 2, 0, 2}, {9, 5, 0, 5}, {9, 6, 0, 5},
  };
  for (const Case& c : cases) {
    u32 index = c.start;
    EXPECT_EQ(BSEARCH(&c.key, &index, array, 4, CompareU32), c.found) << c.key << " from " << c.start;
    EXPECT_EQ(index, c.index) << c.key << " from " << c.start;
  }
  int calls = 0;
  u32 key = 7, index = 0;
  EXPECT_EQ(BSEARCH_EXEXTENDED(&key, &index, array, 4, CompareU32Ex, &calls, (void*)&CompareU32Ex, 4), 0);
  EXPECT_EQ(index, 4u);  // only the first four elements take part
  EXPECT_GT(calls, 0);
  index = 0;
  // A final argument of 0 sets no limit, so the fifth element, 7, is found this time.
  EXPECT_EQ(BSEARCH_EXEXTENDED(&key, &index, array, 4, CompareU32Ex, &calls, (void*)&CompareU32Ex, 0), 1);
  EXPECT_EQ(index, 4u);
  index = 3;
  // A null array is answered as not found, and the index is reset from 3 to 0.
  EXPECT_EQ(BSEARCH(&key, &index, nullptr, 4, CompareU32), 0);
  EXPECT_EQ(index, 0u);
  MEM_DISPOSE_PTR(&array);
}

TEST(Tools, BitFields) {
  // The bit comes back in its own place, not as 0 or 1; bit numbers outside the byte give 0.
  EXPECT_EQ(BB_GETBIT(0x82, 1), 0x02);
  EXPECT_EQ(BB_GETBIT(0x82, 0), 0);
  EXPECT_EQ(BB_GETBIT(0x82, 7), 0x80);
  EXPECT_EQ(BB_GETBIT(0xFF, 8), 0);
  EXPECT_EQ(BB_GETBIT(0xFF, -1), 0);
  u16 v = 0;
  BB_SETBIT(&v, 3);
  BB_SETBIT(&v, 15);
  BB_SETBIT(&v, 16);
  EXPECT_EQ(v, 0x8008);
  // Both bounds are included and bits count from the lowest: 4 to 11 are the middle digits, B and
  // C, moved down to 0xBC.
  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 4, 11), 0xBC);
  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 0, 15), 0xABCD);
  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 12, 12), 0);
  EXPECT_EQ(BB_GETBITFIELDVALUE(0xABCD, 8, 3), 0);
}

TEST(Tools, EventOdds) {
  OS_CLOCK_SET_MANUAL(true);
  OS_EVENT_INIT();
  auto post = [](u32 cls, u32 kind) {
    OSEVENT e{};
    e.eventClass = cls;
    e.kind = kind;
    OS_EVENT_POST(e);
  };
  post(kOSEV_CLASS_MOUSE, 1);
  post(kOSEV_CLASS_MOUSE, 2);
  post(kOSEV_CLASS_KEYBOARD, 1);
  post(kOSEV_CLASS_APPLICATION, 3);
  // Mouse events of kinds 1 and 2 together give 1; kind 1 alone, below, gives 0.
  EXPECT_EQ(WAIT_DBLCLICK(), 1);
  EXPECT_EQ(OS_EVENT_PENDING(), 1u);  // mouse and keys flushed, the quit request kept
  post(kOSEV_CLASS_MOUSE, 1);
  EXPECT_EQ(WAIT_DBLCLICK(), 0);
  EXPECT_EQ(OS_EVENT_PENDING(), 1u);
  post(kOSEV_CLASS_KEYBOARD, 2);
  post(kOSEV_CLASS_KEYBOARD, 3);
  FLUSH_EVENTS();
  EXPECT_EQ(OS_EVENT_PENDING(), 1u);
  OS_EVENT_KILL();

  EXPECT_EQ(TEST_KEYMODIFIER(5), 0);
  EXPECT_EQ(TEST_KEYMODIFIER(-1), 0);
  // The counter may already have moved in earlier tests, so only the difference is checked.
  const u32 beeps = SYS_BEEP_COUNT();
  SYS_BEEP(1);
  EXPECT_EQ(SYS_BEEP_COUNT(), beeps + 1);
  OS_CLOCK_SET_MANUAL(false);
}

namespace {

class ToolsUidRecord : public CoreFixture {
 protected:
  // A missing or short file reads as 0, which cannot pass for a counter that has just given out
  // three ids.
  u32 Stored() const {
    u32 v = 0;
    std::FILE* f = std::fopen((SettingsDir() + "/Last UniqueID.intel").c_str(), "rb");
    if (!f) return 0;
    if (std::fread(&v, 1, 4, f) != 4) v = 0;
    std::fclose(f);
    return v;
  }
};

}  // namespace

TEST_F(ToolsUidRecord, TheSettingsRecordCarriesTheCounterAcrossRuns) {
  Start();
  const u32 first = GET_UIDS(3);
  EXPECT_GE(Stored(), first + 3);  // reserved ahead while the program runs
  _Mac_SHUTDOWN();
  EXPECT_EQ(Stored(), first + 3);  // the counter itself after a clean end
  // The second start must take its counter from the file, so the next id directly follows the
  // three given out before the shutdown.
  Start();
  EXPECT_EQ(GET_UID(), first + 3);
}
