// Bases and tables: the server's own sequence of calls on a scratch folder and again on the folder
// it left, transactions, flags, change echoes, the record/index check and its reindex, the check
// after an unclean end, and records held back by the write-back delay.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/ztb_disk_cache.h"
#include "framework/qv_core.h"
#include "platform/os_clock.h"
#include "ztb_base_fixture.h"
#include "ztb_check.h"

namespace fs = std::filesystem;

namespace {

TEST_F(BaseTest, ServerSequenceMakesTheFoldersAndASecondRunMountsWhatItLeft) {
  int created = -1;
  base = OpenContainers(&created);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(created, 2);
  // The later field was added by converting the table, the relation shows the container's name.
  ZTBTABLE* clips = Table(kCLIP);
  ASSERT_NE(clips, nullptr);
  ASSERT_NE(ZTB_BASE_TABLE_FIELD_GET(base, kCLIP, kNOTE), nullptr);
  const ZTBFIELD* owner = _ZTB_BASE_FIELD_GET(&clips->working, kOWNR);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->type, kZTB_FT_STR63);
  EXPECT_TRUE(owner->flags & kZTB_FF_RELKEY);
  EXPECT_TRUE(clips->stored.flags & kZTB_TF_RELATIONS);
  std::vector<u8> r = Record(Table(kCONT), 0x100, "Disk A");
  Insert(Table(kCONT), r);
  std::vector<u8> c = Record(clips, 0x200, "clip");
  Insert(clips, c);
  ASSERT_TRUE(ZTB_BASE_KILL(&base));
  EXPECT_EQ(base, nullptr);
  EXPECT_FALSE(ZTB_BASE_KILL(&base));

  const std::string root = home + "/Containers";
  EXPECT_TRUE(fs::exists(root + "/Database-Setup/Base Setup.intel"));
  EXPECT_EQ(fs::file_size(root + "/Database-Setup/Base Setup.intel"), 2108u);
  for (const char* t : {"Containers", "Clips"}) {
    EXPECT_TRUE(fs::exists(root + "/" + t + "/" + t + ".des")) << t;
    EXPECT_TRUE(fs::exists(root + "/" + t + "/" + t + ".dat")) << t;
    ZTBCHECK check = ZTB_CHECK_TABLE(root + "/" + t, t);
    EXPECT_TRUE(check.problems.empty()) << ZTB_CHECK_REPORT(check);
    EXPECT_EQ(check.live, 1u) << t;
  }
  EXPECT_FALSE(fs::exists(home + "/write_test.~"));
  EXPECT_FALSE(fs::exists(root + "/Clips/temp.dat"));

  Logged();
  base = OpenContainers(&created);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(created, 0);
  EXPECT_FALSE(LoggedWith(Logged(), "Starting Re-Index "));
  EXPECT_EQ(Table(kCLIP)->recordCount, 1u);
  EXPECT_TRUE(ZTB_JOB_CUE_EMPTY(base));
}

TEST_F(BaseTest, FindListAndUnknownTables) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(ZTB_BASE_FIND(FOURCC("DSDB")), base);
  EXPECT_EQ(ZTB_BASE_GET_LIST(), base);
  EXPECT_EQ(ZTB_BASE_FIND(FOURCC("none")), nullptr);
  u16 count = 0;
  ZTBTABLELISTENTRY* list = ZTB_LIST_TABLES(0, nullptr, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].tableId, kCLIP);  // newest first
  EXPECT_EQ(list[1].tableId, kCONT);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list[1].name + 1), list[1].name[0]), "Containers");
  MEM_DISPOSE_PTR(&list);
  Logged();
  EXPECT_FALSE(ZTB_BASE_TABLE_MOUNT(base, PSTR("Missing"), FOURCC("MISS")));
  EXPECT_EQ(_ZTB_BASE_TABLE_FIND(base, FOURCC("abcd")), nullptr);
  EXPECT_TRUE(LoggedWith(Logged(), "[GENERAL] Table not found"));
  EXPECT_FALSE(ZTB_BASE_TABLE_CREATE_RELATION(base, kCLIP, kOWNR, kCONT, 0, 0));
}

TEST_F(BaseTest, FlagCallLeavesTheScrambleSwitchAndLayoutBitsAlone) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kCONT);
  u32 before = t->stored.flags;
  ASSERT_TRUE(ZTB_BASE_TABLE_SET_FLAGS(base, kCONT, 0x200, 0x200));
  EXPECT_FALSE(t->stored.flags & 0x200);
  ASSERT_TRUE(ZTB_BASE_TABLE_SET_FLAGS(base, kCONT, 0, 0xFFFFFFFF));
  EXPECT_EQ(t->stored.flags, before & ~0x3FFFFD7Fu);  // only bits 7, 9, 30 and 31 stay
  ASSERT_TRUE(ZTB_BASE_TABLE_SET_FLAGS(base, kCONT, 0x4, 0x4));
  EXPECT_TRUE(t->stored.flags & 0x4);
  EXPECT_TRUE(t->working.flags & 0x4);
  EXPECT_FALSE(ZTB_BASE_TABLE_SET_PROPERTY(base, kCONT, 7, nullptr, 1, 0));
}

TEST_F(BaseTest, TransactionRequestsIdsAndEndingAQueuedOne) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  static int calls;
  calls = 0;
  auto proc = [](ZTBTRANSREQ*, u16, void*) -> u8 {
    calls++;
    return 1;
  };
  EXPECT_EQ(ZTB_BASE_TRANSACTION_REQUEST(FOURCC("none"), proc, nullptr, 0), 0u);
  base->idSequence = 0xFFFFFFFC;
  EXPECT_EQ(ZTB_BASE_TRANSACTION_REQUEST(base->baseId, proc, nullptr, 0), 0xFFFFFFFDu);
  u32 id = ZTB_BASE_TRANSACTION_REQUEST(base->baseId, proc, nullptr, 0);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(base->requestCount, 2u);
  ZTB_BASE_TRANSACTION_END(base->baseId, 0xFFFFFFFD);
  ZTB_BASE_TRANSACTION_END(base->baseId, id);
  ZTB_BASE_TRANSACTION_END(base->baseId, 12345);  // unknown: ignored
  EXPECT_EQ(base->requestCount, 0u);
  for (int i = 0; i < 5; i++) _ZTB_BASE_IDLE(base);
  EXPECT_EQ(calls, 0);
}

// What the observer saw: cursor id, kind, layout and the record ids of each echo.
struct Echo {
  u32 cursor;
  u16 kind;
  u8 stored;
  std::vector<u32> ids;
};
std::vector<Echo>* gEchoes = nullptr;
u32 gRecordSize = 0;

void _OBSERVE(ZTBOPENCURSOR* e, u16 kind, const void* data, u32 count, u8 stored, u8) {
  Echo echo{e->cursorId, kind, stored, {}};
  for (u32 i = 0; i < count; i++) {
    u32 id = 0;
    if (kind == kZTB_ECHO_DELETE) id = static_cast<const u32*>(data)[i];
    else std::memcpy(&id, static_cast<const u8*>(data) + u64(i) * gRecordSize, 4);
    echo.ids.push_back(id);
  }
  gEchoes->push_back(echo);
}

TEST_F(BaseTest, ModifyEchoSkipsRecordsWithoutIdAndServesEachRemoteClientOnce) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kCONT);
  std::vector<Echo> echoes;
  gEchoes = &echoes;
  gRecordSize = t->stored.recordSize;
  _ZTB_BASE_SET_ECHO_OBSERVER(_OBSERVE);
  int pipeA = 0;
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 5, kCONT, nullptr, nullptr, 0, nullptr));   // local, working layout
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 6, kCONT, nullptr, nullptr, 1, nullptr));   // local, stored layout
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 7, kCONT, nullptr, nullptr, 2, nullptr));   // no echo
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 8, kCLIP, nullptr, nullptr, 0, nullptr));   // another table
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 20, kCONT, &pipeA, nullptr, 0, nullptr));   // remote client A
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 21, kCONT, &pipeA, nullptr, 0, nullptr));   // same client, same table
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 22, kCONT, &pipeA, nullptr, 1, nullptr));   // same client, stored
  std::vector<u8> block;
  for (u32 id : {11u, kZTB_NO_ID, 13u}) {
    std::vector<u8> r = Record(t, id);
    block.insert(block.end(), r.begin(), r.end());
  }
  _ZTB_BASE_OPEN_CURSOR_TELL_MOD(base, kCONT, block.data(), 3);
  ASSERT_EQ(echoes.size(), 4u);
  std::vector<u32> cursors;
  for (const Echo& e : echoes) {
    cursors.push_back(e.cursor);
    EXPECT_EQ(e.kind, kZTB_ECHO_MODIFY);
    EXPECT_EQ(e.ids, (std::vector<u32>{11, 13}));
    EXPECT_EQ(e.stored, e.cursor == 6 || e.cursor == 22);
  }
  EXPECT_EQ(cursors, (std::vector<u32>{5, 20, 6, 22}));

  echoes.clear();
  u32 ids[] = {11, 13};
  _ZTB_BASE_OPEN_CURSOR_TELL_DEL(base, kCONT, ids, 2, 0);
  ASSERT_EQ(echoes.size(), 3u);  // 5, 6 and one message for client A
  EXPECT_EQ(echoes[2].cursor, 20u);
  _ZTB_BASE_OPEN_CURSOR_TELL_DEL(base, kCONT, ids, 0, 0);
  EXPECT_EQ(echoes.size(), 3u);

  // Cleared entries are skipped at once and removed by the idle hook.
  EXPECT_TRUE(_ZTB_BASE_OPEN_CURSOR_DEL(base, 5, nullptr));
  EXPECT_FALSE(_ZTB_BASE_OPEN_CURSOR_DEL(base, 5, nullptr));
  _ZTB_BASE_OPEN_CURSOR_DEL_CLS(&pipeA);
  _ZTB_BASE_IDLE(base);
  EXPECT_EQ(base->openCursorCount, 3u);
  echoes.clear();
  _ZTB_BASE_OPEN_CURSOR_TELL_INS(base, kCONT, block.data(), 1);
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].cursor, 6u);
  _ZTB_BASE_SET_ECHO_OBSERVER(nullptr);
  gEchoes = nullptr;
}

TEST_F(BaseTest, RecordAndIndexCountsThatDifferQueueOneReindexThatMendsThem) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kCONT);
  std::vector<std::vector<u8>> records;
  for (u32 id = 1; id <= 10; id++) {
    records.push_back(Record(t, id));
    Insert(t, records.back());
  }
  // Slots 3 and 7 deleted; the record-header index loses one more entry than that.
  for (u32 n : {3u, 7u, 8u}) {
    ASSERT_TRUE(_ZTB_IDX_DELETE(t->indexes, records[n].data(), n, 0));
    if (n != 8) {
      ASSERT_TRUE(_ZTB_DISK_DEL_RECORD(t, records[n].data(), n));
    }
  }
  Logged();
  EXPECT_FALSE(ZTB_BASE_TABLE_CHECK(base, kCONT));
  std::vector<std::string> lines = Logged();
  ASSERT_TRUE(LoggedWith(lines, "[TABLE] Starting Re-Index "));
  EXPECT_TRUE(LoggedWith(lines, "T=8 , I=7"));
  EXPECT_EQ(base->maintenance.count, 1u);
  EXPECT_FALSE(ZTB_BASE_TABLE_CHECK(base, kCONT));
  EXPECT_EQ(base->maintenance.count, 1u);
  RunUntilIdle();
  EXPECT_EQ(_ZTB_IDX_COUNT(t->indexes), 8u);
  EXPECT_EQ(_ZTB_DISK_DEL_COUNT(t), 2u);
  Logged();
  EXPECT_TRUE(ZTB_BASE_TABLE_CHECK(base, kCONT));
  EXPECT_EQ(_ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, 9), 8u);
}

// A free-slot list naming a slot in use instead of the deleted one: the counts still agree, so only
// the file checks after an unclean end find it, and the repair at mount mends it.
TEST_F(BaseTest, MountAfterAnUncleanEndRepairsTheFilesAndRebuildsAStaleIndex) {
  for (bool crashed : {false, true}) {
    std::filesystem::remove_all(home + "/Containers");
    base = OpenContainers();
    ASSERT_NE(base, nullptr);
    ZTBTABLE* t = Table(kCONT);
    std::vector<std::vector<u8>> records;
    for (u32 id = 1; id <= 4; id++) {
      records.push_back(Record(t, id));
      Insert(t, records.back());
    }
    ASSERT_TRUE(_ZTB_IDX_DELETE(t->indexes, records[3].data(), 3, 0));
    ASSERT_TRUE(_ZTB_DISK_DEL_RECORD(t, records[3].data(), 3));
    ASSERT_TRUE(ZTB_BASE_KILL(&base));
    {
      std::ofstream del(home + "/Containers/Containers/Containers.del", std::ios::binary | std::ios::trunc);
      const char one[4] = {1, 0, 0, 0};
      del.write(one, 4);
    }
    if (crashed) QV_CORE_VAR_REGISTER(PSTR("Crashcheck"), 9, 1);
    Logged();
    base = OpenContainers();
    ASSERT_NE(base, nullptr);
    std::vector<std::string> lines = Logged();
    EXPECT_EQ(LoggedWith(lines, "Table damaged by an unclean end"), crashed);
    // The fixture left the deleted record in the name index: every mount holds every index
    // against the records, and it rebuilds that one inside the mount.
    EXPECT_TRUE(LoggedWith(lines, "Name: T=3 , I=4"));
    EXPECT_FALSE(LoggedWith(lines, "Record: T="));
    EXPECT_EQ(base->maintenance.count, 0u);
    EXPECT_EQ(_ZTB_IDX_COUNT(Table(kCONT)->indexes->next), 3u);
    RunUntilIdle();
    ASSERT_TRUE(ZTB_BASE_KILL(&base));
    ZTBCHECK check = ZTB_CHECK_TABLE(home + "/Containers/Containers", "Containers");
    EXPECT_EQ(check.problems.empty(), crashed) << ZTB_CHECK_REPORT(check);
    if (crashed) {
      EXPECT_EQ(check.freeSlots, (std::vector<u32>{3}));
    }
    QV_CORE_VAR_UNREGISTER(9);
  }
}

TEST_F(BaseTest, WrittenBackRecordReachesTheFileOnePassAfterTheDelay) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kCONT);
  t->prefs.writeBackDelay = 5;
  ASSERT_TRUE(ZTB_BASE_TABLE_SET_CACHE_SIZE(base, kCONT, 4 * t->stored.recordSize));
  if (!t->cacheSlotCount) GTEST_SKIP() << "no record cache in this build";
  std::vector<u8> r = Record(t, 0x77, "before");
  u32 n = Insert(t, r);
  _ZTB_DISK_CACHE_SAVE(t);
  QV_PSTR_FROM_C(r.data() + t->stored.fields[1].offset, "after", 63);
  ASSERT_TRUE(_ZTB_DISK_SAVE_RECORD(t, r.data(), &n, 0));
  auto onDisk = [&]() {
    _ZTB_BASE_IDLE(base);
    std::ifstream in(home + "/Containers/Containers/Containers.dat", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find("after") != std::string::npos;
  };
  EXPECT_FALSE(onDisk());
  OS_CLOCK_ADVANCE_US(4900000);
  EXPECT_FALSE(onDisk());  // a pass just before the delay ends
  OS_CLOCK_ADVANCE_US(600000);
  EXPECT_TRUE(onDisk());   // the next pass, after it
}

}  // namespace

namespace {

// A field added with a larger size rebuilds the record file: every record and every other field
// keeps its value, and the indexes find the records again.
TEST_F(BaseTest, AddingAFieldConvertsTheRecordFileAndKeepsTheValues) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kCONT);
  for (u32 id = 1; id <= 3; id++) {
    std::vector<u8> r = Record(t, id, ("disk " + std::to_string(id)).c_str());
    Insert(t, r);
  }
  std::vector<u8> gone = Record(t, 4);
  u32 slot = Insert(t, gone);
  ASSERT_TRUE(_ZTB_IDX_DELETE(t->indexes, gone.data(), slot, 0));
  ASSERT_TRUE(_ZTB_DISK_DEL_RECORD(t, gone.data(), slot));
  u32 oldSize = t->stored.recordSize;
  // The same type and size again changes nothing.
  ASSERT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(base, kCONT, kPATH, PSTR("Path"), kZTB_FT_STR255, 0, 0));
  EXPECT_EQ(Table(kCONT), t);
  // The name grows from 63 to 255 characters.
  ASSERT_TRUE(ZTB_BASE_TABLE_ADD_FIELD(base, kCONT, kNAME, PSTR("Name"), kZTB_FT_STR255, 0, kZTB_FF_INDEXED));
  t = Table(kCONT);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->stored.recordSize, oldSize + 256 - 64);
  EXPECT_EQ(t->recordCount, 3u);  // the deleted slot is not copied
  const ZTBFIELD* name = _ZTB_BASE_FIELD_GET(&t->stored, kNAME);
  const ZTBFIELD* path = _ZTB_BASE_FIELD_GET(&t->stored, kPATH);
  ASSERT_TRUE(name && path);
  for (u32 id = 1; id <= 3; id++) {
    u32 n = _ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, id);
    ASSERT_NE(n, 0xFFFFFFFFu) << id;
    u8* r = _ZTB_DISK_LOAD_RECORD(t, n);
    ASSERT_NE(r, nullptr);
    std::string want = "disk " + std::to_string(id);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + name->offset + 1), r[name->offset]), want);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + path->offset + 1), r[path->offset]), want);
    EXPECT_EQ(r[name->offset + name->size], 1);
    MEM_DISPOSE_PTR(&r);
  }
  EXPECT_FALSE(std::filesystem::exists(home + "/Containers/Containers/temp.dat"));
  ZTBCHECK check = ZTB_CHECK_TABLE(home + "/Containers/Containers", "Containers");
  EXPECT_TRUE(check.problems.empty()) << ZTB_CHECK_REPORT(check);
}


TEST_F(BaseTest, ScheduledBackupIsRequestedWhenTheSlotChangesAndOnlyWithAFolder) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  base->settings.scheduled = 1;
  base->settings.lastSlot = 0;
  OS_CLOCK_ADVANCE_US(1000000);
  _ZTB_BASE_IDLE(base);  // no backup folder: nothing is requested
  EXPECT_EQ(base->backupTransaction, 0u);
  EXPECT_EQ(base->requests, nullptr);
  QVFSSPEC folder{};
  std::filesystem::create_directories(home + "/Backups");
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/Backups", &folder, 1));
  FT_FSPEC_MAKE(&base->settings.backupFolder, &folder);
  base->settings.lastSlot = 0;  // as if the day had changed
  OS_CLOCK_ADVANCE_US(1000000);
  _ZTB_BASE_IDLE(base);
  u32 id = base->backupTransaction;
  EXPECT_NE(id, 0u);
  EXPECT_NE(base->settings.lastSlot, 0);
  // While the backup is pending, a changed slot requests none: only one transaction id is given.
  base->settings.lastSlot = 0;
  OS_CLOCK_ADVANCE_US(1000000);
  _ZTB_BASE_IDLE(base);
  EXPECT_EQ(base->idSequence, id);
  RunUntilIdle();
  for (int i = 0; i < 3; i++) _ZTB_BASE_IDLE(base);
  EXPECT_EQ(base->backupTransaction, 0u);
  EXPECT_NE(base->settings.lastBackup.day, 0u);
  EXPECT_EQ(base->currentRequest, nullptr);
}

}  // namespace

// A cache size from a caller or from the preference file is bounded by 1 GiB and by the table:
// the larger of its records' bytes and its size limit.
TEST_F(BaseTest, CacheSizesBeyondTheTableAreClampedWithALogLine) {
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  ZTBTABLE* t = Table(kCONT);
  const u32 limit = t->prefs.sizeLimit;
  struct Case {
    u32 asked;
    u32 kept;
  };
  for (const Case& c : {Case{4096, 4096}, Case{limit, limit}, Case{limit + 1, limit}, Case{0xFFFFFFFF, limit}}) {
    Logged();
    ASSERT_TRUE(ZTB_BASE_TABLE_SET_PROPERTY(base, kCONT, kZTB_PROP_CACHE_SIZE, nullptr, c.asked, 1));
    EXPECT_EQ(t->prefs.cacheSize, c.kept) << c.asked;
    EXPECT_EQ(LoggedWith(Logged(), "Record cache size clamped"), c.asked != c.kept) << c.asked;
  }
  EXPECT_EQ(_ZTB_BASE_CACHE_BOUND(t, 0xFFFFFFFF), limit);
  t->prefs.sizeLimit = 0xFFFFFFFF;
  EXPECT_EQ(_ZTB_BASE_CACHE_BOUND(t, 0xFFFFFFFF), kZTB_CACHE_MAX);

  // A preference file naming 4 GiB: the mount keeps the bound.
  t->prefs.sizeLimit = limit;
  t->prefs.cacheSize = 0xFFFFFFF0;
  ASSERT_TRUE(_ZTB_DISK_SAVE_PREF(t));
  ASSERT_TRUE(ZTB_BASE_KILL(&base));
  Logged();
  base = OpenContainers();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(Table(kCONT)->prefs.cacheSize, limit);
  EXPECT_TRUE(LoggedWith(Logged(), "Record cache size clamped"));
}

// A secondary index whose main file lost one entry or one block (the id index and the record
// files are whole, so the counts of the clean check agree): the check after an unclean end holds
// it against the records, logs it and rebuilds it inside the mount.
TEST_F(BaseTest, ADamagedSecondaryIndexIsFoundAndRebuiltAfterAnUncleanEnd) {
  constexpr u32 kRECORDS = 300;  // two blocks of name entries
  constexpr size_t kBLOCKS_AT = kZTB_FILE_HEADER_SIZE + 12 + kZTB_IDX_MAIN_SIZE + 8;  // the 'idxb' count
  constexpr size_t kFIRST_COUNT_AT = kBLOCKS_AT + 4 + 12;                            // block 1's entries
  struct Damage {
    const char* what;
    size_t at;
  };
  for (const Damage& d : {Damage{"an entry count one short", kFIRST_COUNT_AT}, Damage{"a block count one short", kBLOCKS_AT}}) {
    SCOPED_TRACE(d.what);
    std::filesystem::remove_all(home + "/Containers");
    base = OpenContainers();
    ASSERT_NE(base, nullptr);
    ZTBTABLE* t = Table(kCONT);
    for (u32 id = 1; id <= kRECORDS; id++) {
      std::vector<u8> r = Record(t, id, ("clip " + std::to_string(id)).c_str());
      Insert(t, r);
    }
    ASSERT_GE(t->indexes->next->blockCount, 2u);
    ASSERT_TRUE(ZTB_BASE_KILL(&base));
    const std::string main = home + "/Containers/Containers/Name-Main.idx";
    std::vector<u8> bytes;
    {
      std::ifstream in(main, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), kFIRST_COUNT_AT + 4);
    u32 v;
    std::memcpy(&v, &bytes[d.at], 4);
    ASSERT_GT(v, 1u);
    v--;
    std::memcpy(&bytes[d.at], &v, 4);
    {
      std::ofstream out(main, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    QV_CORE_VAR_REGISTER(PSTR("Crashcheck"), 9, 1);
    Logged();
    base = OpenContainers();
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(LoggedWith(Logged(), "Starting Re-Index  - Containers:Containers:Name: T=300 , I="));
    t = Table(kCONT);
    ZTBINDEX* names = t->indexes->next;
    EXPECT_EQ(_ZTB_IDX_COUNT(names), kRECORDS);
    for (u32 n = 0; n < kRECORDS; n++) {
      u8* r = _ZTB_DISK_LOAD_RECORD(t, n);
      ASSERT_NE(r, nullptr);
      u32 b = 0, p = 0;
      EXPECT_TRUE(_ZTB_IDX_FIND_WITH_RECORD(names, r, n, &b, &p)) << n;
      MEM_DISPOSE_PTR(&r);
    }
    ASSERT_TRUE(ZTB_BASE_KILL(&base));
    QV_CORE_VAR_UNREGISTER(9);
  }
}
