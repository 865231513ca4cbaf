// The record cache (slot count, replacement, write-back and failed writes) and container heaps
// (heap layout, in-place and moved stores, repair of headers, queued stores, failed reads, scans).
#include <map>
#include <random>

#include "db/ztb_cont.h"
#include "db/ztb_disk_cache.h"
#include "ztb_idx_fixture.h"

namespace {

using CacheTest = IndexFixture;

// The slot count is the byte budget divided by the record size, plus one: 1000 / 250 + 1 = 5. A
// budget of 0 is the exception and gives no slots, not one. The second call also shows that
// creating again replaces the earlier cache.
TEST_F(CacheTest, SlotsAreBytesOverRecordSizePlusOne) {
  Make({{"Blob", kZTB_FT_BLOB, 224}}, 0);
  ASSERT_EQ(RS(), 250u);
  ASSERT_TRUE(_ZTB_DISK_CACHE_CREATE(table, 1000));
  EXPECT_EQ(table->cacheSlotCount, 5u);
  ASSERT_TRUE(_ZTB_DISK_CACHE_CREATE(table, 0));
  EXPECT_EQ(table->cacheSlotCount, 0u);
}

// With a write-back delay, saves stay in the cache until they fall due or a slot is needed. The
// file size shows when the records really reach the disk.
TEST_F(CacheTest, LeastRecentlyUsedCleanSlotIsReplacedAndDirtySlotsAreWrittenFirst) {
  MakeU32();
  table->prefs.writeBackDelay = 5;
  ASSERT_TRUE(_ZTB_DISK_CACHE_CREATE(table, 2 * RS()));  // three slots
  u32 a = Put(1), b = Put(2), c = Put(3);
  EXPECT_EQ(FileSize(Path(".dat")), 44u) << "all three wait for write-back";
  // Moves the clock on before b and c are read, so a is left with the oldest use. The step of 0.1
  // s is far below the delay of 5, so nothing falls due yet.
  OS_CLOCK_ADVANCE_US(100'000);
  ASSERT_NE(_ZTB_DISK_CACHE_GET_RECORD(table, b), nullptr);
  ASSERT_NE(_ZTB_DISK_CACHE_GET_RECORD(table, c), nullptr);
  u32 d = Put(4);  // all dirty: the cache is written, then the least recently used slot (a) reused
  // A lower bound: a, b and c must have been written, while d may still be waiting.
  EXPECT_GE(FileSize(Path(".dat")), 44u + 3 * RS());
  EXPECT_EQ(_ZTB_DISK_CACHE_GET_RECORD(table, a), nullptr);
  EXPECT_NE(_ZTB_DISK_CACHE_GET_RECORD(table, d), nullptr);
  OS_CLOCK_ADVANCE_US(5'000'000);
  _ZTB_DISK_TABLE_IDLE(table);
  EXPECT_EQ(table->writeBackPending, 0u);
  EXPECT_EQ(Load(d)[F(1).offset], 4);
  ExpectIndexesConsistent();
}

// Twenty records pass through five slots, and the file must hold them all without any idle call.
TEST_F(CacheTest, WriteThroughNeverLeavesADirtySlot) {
  MakeU32();
  ASSERT_TRUE(_ZTB_DISK_CACHE_CREATE(table, 4 * RS()));
  for (u32 v = 0; v < 20; v++) Put(v);
  EXPECT_FALSE(_ZTB_DISK_CACHE_HAS_DIRTY(table));
  EXPECT_EQ(FileSize(Path(".dat")), 44u + 20 * RS());
  ExpectIndexesConsistent();
}

TEST_F(CacheTest, FailedWritesAreAnsweredAndKeptDirty) {
  MakeU32();
  ASSERT_TRUE(_ZTB_DISK_CACHE_CREATE(table, 4 * RS()));
  u32 n = Put(1);
  // Loaded while the file is still usable; the changed value 9 is what the later saves try to
  // store.
  std::vector<u8> r = Load(n);
  Put(r, F(1), u32(9));
  // The record file can no longer be written.
  _ZTB_DISK_CLOSE_FILES(table);
  table->readOnly = 1;
  // The result is dropped so that the search below sees only lines logged from here on.
  Logged();
  EXPECT_FALSE(_ZTB_DISK_SAVE_RECORD(table, r.data(), &n, 0)) << "write-through failure answered";
  EXPECT_EQ(_ZTB_DISK_CACHE_GET_RECORD(table, n), nullptr) << "nothing the file lacks is cached";
  // With a delay the same save succeeds, since it only has to reach the cache. The failure then
  // shows up in the idle call, which must keep the record pending and dirty so that it can be
  // tried again.
  table->prefs.writeBackDelay = 2;
  EXPECT_TRUE(_ZTB_DISK_SAVE_RECORD(table, r.data(), &n, 0));
  OS_CLOCK_ADVANCE_US(2'000'000);
  _ZTB_DISK_TABLE_IDLE(table);
  EXPECT_EQ(table->writeBackPending, 1u);
  EXPECT_TRUE(_ZTB_DISK_CACHE_HAS_DIRTY(table));
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Failed to write cached record") != std::string::npos;
  }));
  table->readOnly = 0;
  // The clock has to move on again so that the retry falls due.
  OS_CLOCK_ADVANCE_US(2'000'000);
  _ZTB_DISK_TABLE_IDLE(table);
  EXPECT_EQ(table->writeBackPending, 0u);
  // With the cache gone, the 9 can't come from a cached slot.
  _ZTB_DISK_CACHE_DISPOSE(table);
  EXPECT_EQ(Load(n)[F(1).offset], 9);
}

class ContTest : public IndexFixture {
 protected:
  // The insert queue is shared by the whole process and not tied to a table, so it is emptied
  // before and after each test. Otherwise a store left waiting could leak into the next one.
  void SetUp() override {
    IndexFixture::SetUp();
    _ZTB_CONT_INS_QUEUE_RESET();
  }
  void TearDown() override {
    _ZTB_CONT_INS_QUEUE_RESET();
    IndexFixture::TearDown();
  }
  void MakeCont() {
    Make({{"Numb", kZTB_FT_U32, 0}, {"Data", kZTB_FT_CONTAINER, 0}}, 0);
    MakeIndexes();
  }
  const ZTBFIELD& C() const { return F(2); }
  // The record id is the first four bytes of the record, and differs from the slot number n that
  // Put returns.
  u32 IdOf(u32 n) {
    std::vector<u8> r = Load(n);
    u32 id;
    std::memcpy(&id, r.data(), 4);
    return id;
  }
  // Stores under a non-zero kind, because size 0 with kind 0 means removal. It hides the fixture's
  // own Store, which must be called by its qualified name.
  bool Store(u32 id, const std::string& data, const char* name = "clip") {
    ZTBCONTREF ref{};
    QV_PSTR_FROM_C(ref.name, name, 35);
    ref.kind = FOURCC("MOOV");
    return _ZTB_CONT_DATA_STORE(table, C().id, id, &ref, data.data(), u32(data.size()));
  }
  // Copies the data into a string before disposing of the block it was handed. A failed read and
  // empty data both give "", so a caller who needs to know the difference passes ok.
  std::string Get(u32 id, bool* ok = nullptr) {
    void* d = nullptr;
    bool got = _ZTB_CONT_DATA_GET(table, C().id, id, &d, 0);
    if (ok) *ok = got;
    std::string s;
    if (d) s.assign(static_cast<char*>(d), MEM_GET_SIZE_PTR(d));
    MEM_DISPOSE_PTR(&d);
    return s;
  }
  // Reads the reference kept in the record, not the header copy in the heap file, so tests can
  // compare the two.
  ZTBCONTREF Ref(u32 n) {
    ZTBCONTREF r;
    std::memcpy(&r, Load(n).data() + C().offset, sizeof(r));
    return r;
  }
  std::string Heap() { return folder + "/Data-1.cda"; }
};

TEST_F(ContTest, HeapStartsWithItsHeaderAndSameSizeStoresStayInPlace) {
  MakeCont();
  u32 n = Put(1), id = IdOf(n);
  ASSERT_TRUE(Store(id, "hello world"));
  std::vector<u8> h = ReadFile(Heap());
  // A 44-byte file header, a 96-byte entry header and 11 data bytes, 151 in all. The reference's
  // offset names the entry header at 44, not the data at 140.
  ASSERT_EQ(h.size(), 44u + 96 + 11);
  EXPECT_EQ(std::vector<u8>(h.begin(), h.begin() + 4), (std::vector<u8>{5, 0, 1, 0}));
  EXPECT_EQ(Ref(n).offset, 44u);
  EXPECT_EQ(Get(id), "hello world");
  ASSERT_TRUE(Store(id, "HELLO WORLD"));
  EXPECT_EQ(FileSize(Heap()), 44u + 96 + 11) << "same size: overwritten in place";
  EXPECT_EQ(Get(id), "HELLO WORLD");
  ExpectIndexesConsistent();
}

TEST_F(ContTest, ASizeChangeLeavesAFreeHeaderAndAppends) {
  MakeCont();
  u32 n = Put(1), id = IdOf(n);
  ASSERT_TRUE(Store(id, "short"));
  ASSERT_TRUE(Store(id, "a good deal longer"));
  std::vector<u8> h = ReadFile(Heap());
  // The old entry keeps its 96 + 5 bytes and the new one follows with 96 + 18, so the file has 259
  // bytes and the new entry starts at 145.
  ASSERT_EQ(h.size(), 44u + 96 + 5 + 96 + 18);
  ZTBCONTREF freed;
  std::memcpy(&freed, h.data() + 44, 96);
  EXPECT_EQ(freed.size, 0u);
  EXPECT_EQ(freed.recordId, 0u);
  // The size is cleared, but the allocated length still tells how many data bytes lie before the
  // next entry.
  EXPECT_EQ(freed.allocated, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(freed.name + 1), freed.name[0]), "#FREE#");
  EXPECT_EQ(Ref(n).offset, 44u + 96 + 5);
  EXPECT_EQ(Get(id), "a good deal longer");
  ExpectIndexesConsistent();
  // Size 0 with kind 0 removes the container.
  ZTBCONTREF none{};
  ASSERT_TRUE(_ZTB_CONT_DATA_STORE(table, C().id, id, &none, nullptr, 0));
  bool ok = true;
  Get(id, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ContTest, AHeaderDifferingOnlyInItsChangedTimeIsRepairedOnce) {
  MakeCont();
  u32 n = Put(1), id = IdOf(n);
  ASSERT_TRUE(Store(id, "payload"));
  std::vector<u8> h = ReadFile(Heap());
  h[44 + 32] ^= 0x11;  // the changed time's hour
  WriteRaw(Heap(), h);
  Logged();
  EXPECT_EQ(Get(id), "payload");
  EXPECT_EQ(Get(id), "payload");
  std::vector<std::string> lines = Logged();
  // Two reads but one message: the first read repairs the difference, so the second finds both
  // headers identical.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
              return l.find("ContRead: Container and table not identical (fixed)") != std::string::npos;
            }),
            1);
}

// A read that finds no matching entry must fail without touching the record's reference, because
// the later scan needs it to match the data it finds in the heap.
TEST_F(ContTest, AFailedReadKeepsTheReferenceSoAScanRecoversTheData) {
  MakeCont();
  u32 n1 = Put(1), n2 = Put(2), id1 = IdOf(n1), id2 = IdOf(n2);
  ASSERT_TRUE(Store(id1, "first entry"));
  ASSERT_TRUE(Store(id2, "second entry"));
  ZTBCONTREF before = Ref(n2);
  // Another program moved the second entry 20 bytes on; the record still names the old place.
  std::vector<u8> h = ReadFile(Heap());
  // The second entry is the last, so it runs to the end of the file. It starts at 44 + 96 + 11 =
  // 151 and is written back at 171, behind 20 zero bytes.
  std::vector<u8> entry(h.begin() + long(before.offset), h.end());
  h.resize(before.offset);
  h.insert(h.end(), 20, 0);
  h.insert(h.end(), entry.begin(), entry.end());
  WriteRaw(Heap(), h);
  Logged();
  bool ok = true;
  Get(id2, &ok);
  EXPECT_FALSE(ok);
  ZTBCONTREF after = Ref(n2);
  EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0) << "the reference stays as it was";
  EXPECT_NE(after.kind, FOURCC("LOST"));
  std::vector<std::string> lines = Logged();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Failed to read container data") != std::string::npos; }));
  ASSERT_TRUE(ZTB_CONT_FIX(table));
  lines = Logged();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Found 1 by Scan!") != std::string::npos; }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Container Scan Done missing:") != std::string::npos;
  }));
  EXPECT_EQ(Get(id1), "first entry");
  EXPECT_EQ(Get(id2), "second entry");
  // No sibling files ending in "+" or "-" may be left next to the heap after the scan.
  EXPECT_FALSE(std::filesystem::exists(Heap() + "+"));
  EXPECT_FALSE(std::filesystem::exists(Heap() + "-"));
  ExpectIndexesConsistent();
}

TEST_F(ContTest, AStoreForARecordNotYetStoredWaitsForIt) {
  MakeCont();
  // Succeeds although no record has id 777 yet; the data waits in the queue.
  ASSERT_TRUE(Store(777, "early"));
  EXPECT_FALSE(_ZTB_CONT_INS_QUEUE_EMPTY());
  std::vector<u8> r = Record(777);
  u32 n = IndexFixture::Store(r);
  // This call hands over the waiting data. It comes after the record is stored, since the
  // reference has to be written into that record.
  _ZTB_CONT_RECORD_INSERT(table, r.data());
  EXPECT_TRUE(_ZTB_CONT_INS_QUEUE_EMPTY());
  EXPECT_EQ(Get(777), "early");
  EXPECT_EQ(Ref(n).size, 5u);
}

TEST_F(ContTest, RandomStoresModifiesAndDeletesStayConsistent) {
  MakeCont();
  // A fixed seed repeats the same steps on every run, so a failure can be reproduced.
  std::mt19937 rng(99);
  std::map<u32, std::pair<u32, std::string>> live;  // slot -> id, data
  for (int step = 0; step < 2000; step++) {
    u32 what = rng() % 10;
    // Of ten outcomes, three insert, three store data, two change the number and two delete. With
    // no live record the step always inserts, which keeps the later modulo from dividing by zero.
    if (what < 3 || live.empty()) {
      u32 n = Put(rng() % 50);
      live[n] = {IdOf(n), ""};
    } else if (what < 6) {
      auto it = std::next(live.begin(), rng() % live.size());
      // The length is 1 to 40, never 0, so an empty string in the map always means that nothing
      // was stored.
      std::string d(rng() % 40 + 1, char('a' + rng() % 26));
      ASSERT_TRUE(Store(it->second.first, d));
      it->second.second = d;
    } else if (what < 8) {
      auto it = std::next(live.begin(), rng() % live.size());
      // Only the number changes; the map entry stays as it is because the container data must
      // survive the change.
      Change(it->first, rng() % 50);
    } else {
      auto it = std::next(live.begin(), rng() % live.size());
      // The record is loaded and its container deleted before the slot goes, since the reference
      // to the heap entry is in the record. The map entry is erased last because the iterator is
      // still needed until then.
      std::vector<u8> r = Load(it->first);
      ASSERT_TRUE(_ZTB_CONT_RECORD_DELETE(table, r.data()));
      RemoveSlot(it->first);
      live.erase(it);
    }
  }
  for (auto& [n, v] : live) {
    if (!v.second.empty()) {
      EXPECT_EQ(Get(v.first), v.second) << n;
    }
  }
  ExpectIndexesConsistent();
}

}  // namespace
