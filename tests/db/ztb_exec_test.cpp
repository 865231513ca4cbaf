// Job executors and query planning on a real table: planning through indexes seen in the base's
// scan counters, results in chunks and maxima, deletions during scans and unreadable records,
// inserts with unique keys and rollback, modifies that merge, refuse or fail, deleting queries,
// cascaded deletions, packs, reindexes, container packs and backups.
#include <filesystem>
#include <fstream>
#include <string>

#include "db/ztb_cont.h"
#include "db/ztb_curs_resultset.h"
#include "db/ztb_disk.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "ztb_check.h"
#include "ztb_check_idx.h"
#include "ztb_exec_fixture.h"

namespace {

namespace fs = std::filesystem;

// Drives the job executors on real files and checks both what a job returns and what it leaves
// behind: index entries, slots, file sizes, log lines and queued jobs. Tests either run a job to
// its end in one call or step it by hand and change the table between steps, to reach states a
// whole run would hide. Hooks and observers are plain functions that reach the running test
// through globals, which a test sets before it registers them. The planning tests share 30 records
// and read the scan counters to tell records delivered straight from an index from those tested
// one by one.
class PlanTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    // 30 records: kinds 0..2 in turn, codes 1..30, lengths 100..129, names "clip N".
    std::vector<std::vector<u8>> rs;
    for (u32 i = 1; i <= 30; i++) {
      std::string name = "clip " + std::to_string(i);
      rs.push_back(Media(1000 + i, name.c_str(), i % 3, i, 99 + i));
    }
    ASSERT_EQ(Insert(rs), 1);
    // Cleared after the insert, so that the counters a test reads come from its own query.
    std::memset(base->scanCounters, 0, sizeof base->scanCounters);
  }
  // Turns codes into record ids: code 7 is record 1007.
  std::vector<u32> Ids(std::initializer_list<u32> codes) {
    std::vector<u32> v;
    for (u32 c : codes) v.push_back(1000 + c);
    return v;
  }
  u32 Delivered() const { return base->scanCounters[kZTB_SCAN_DELIVERED]; }
  u32 Tested() const { return base->scanCounters[kZTB_SCAN_TESTED]; }
};

// Kind 1 belongs to codes 1, 4, 7 and so on up to 28, ten records. Ten delivered and none tested
// shows that the index alone answered the query.
TEST_F(PlanTest, AnEqualityOnAnIndexedFieldReadsOnlyItsRecordsAndTestsNone) {
  ZTBQUERY* q = NewQuery();
  u32 kind = 1;
  ZTB_QUERY_SET_KEY_VALUE(q, kKIND, 4, &kind, nullptr);
  Results r;
  EXPECT_EQ(Run(q, &r), 1);
  EXPECT_EQ(r.ids.size(), 10u);
  EXPECT_EQ(Delivered(), 10u);
  EXPECT_EQ(Tested(), 0u);
  ZTB_QUERY_DISPOSE(&q);
}

// Lengths are 99 plus the code, so 110 to 112, both ends included, are codes 11 to 13. Without an
// index for the field all 30 records have to be read and compared.
TEST_F(PlanTest, AnUnindexedKeyIsTestedOnEveryRecord) {
  ZTBQUERY* q = NewQuery();
  u32 from = 110, to = 112;
  ZTB_QUERY_SET_KEY_VALUE(q, kLEN, 1, &from, &to);
  Results r;
  EXPECT_EQ(Run(q, &r), 1);
  EXPECT_EQ(Sorted(r.ids), Ids({11, 12, 13}));
  EXPECT_EQ(Tested(), 30u);
  EXPECT_EQ(base->scanCounters[kZTB_SCAN_MATCHED], 3u);
  ZTB_QUERY_DISPOSE(&q);
}

// Kinds run from 0 to 2, so kind 7 finds nothing, while code 3 does exist. Since both keys must
// hold, the first empty set settles the answer and both counters stay at zero.
TEST_F(PlanTest, AllKeysWhoseFirstIndexedKeyFindsNothingEndWithoutAScan) {
  ZTBQUERY* q = NewQuery();
  u32 kind = 7, code = 3;
  ZTB_QUERY_SET_KEY_VALUE(q, kKIND, 4, &kind, nullptr);
  ZTB_QUERY_SET_KEY_VALUE(q, kCODE, 4, &code, nullptr);
  Results r;
  EXPECT_EQ(Run(q, &r), 1);
  EXPECT_TRUE(r.ids.empty());
  EXPECT_EQ(Delivered() + Tested(), 0u);
  ZTB_QUERY_DISPOSE(&q);
}

// Codes 5 to 20 with a remainder of 1 when divided by 3 are 7, 10, 13, 16 and 19. Both keys are
// answered by indexes, so their common records need no further test.
TEST_F(PlanTest, TwoIndexedKeysAreIntersectedAndDeliveredUntested) {
  ZTBQUERY* q = NewQuery();
  u32 kind = 1, from = 5, to = 20;
  ZTB_QUERY_SET_KEY_VALUE(q, kKIND, 4, &kind, nullptr);
  ZTB_QUERY_SET_KEY_VALUE(q, kCODE, 1, &from, &to);
  Results r;
  EXPECT_EQ(Run(q, &r), 1);
  EXPECT_EQ(Sorted(r.ids), Ids({7, 10, 13, 16, 19}));
  EXPECT_EQ(Tested(), 0u);
  ZTB_QUERY_DISPOSE(&q);
}

// Lengths 103 to 120 are codes 4 to 21, eighteen records. Code 4 comes from the index and is left
// out of the scan that follows, which is why 1 delivered and 29 tested add up to 30 and no id
// shows up twice.
TEST_F(PlanTest, AnyKeyWithAnIndexedAndAnUnindexedKeyDeliversEachMatchOnce) {
  ZTBQUERY* q = NewQuery();
  q->flags |= kZTB_QF_ANY;
  u32 code = 4, len = 103;  // code 4 has length 103: both keys find it
  u32 len2 = 120;
  ZTB_QUERY_SET_KEY_VALUE(q, kCODE, 4, &code, nullptr);
  ZTB_QUERY_SET_KEY_VALUE(q, kLEN, 1, &len, &len2);
  Results r;
  EXPECT_EQ(Run(q, &r), 1);
  std::vector<u32> want;
  for (u32 c = 4; c <= 21; c++) want.push_back(1000 + c);
  EXPECT_EQ(Sorted(r.ids), want);
  EXPECT_EQ(Delivered(), 1u);   // the indexed key's record, untested
  EXPECT_EQ(Tested(), 29u);     // every other record, against the unindexed key
  ZTB_QUERY_DISPOSE(&q);
}

// The first ten records tested all match, so the count of tested records stops at 10 instead of
// 30. The single chunk shows that the results are handed on together when the maximum is reached.
TEST_F(PlanTest, AMaximumOfTenStopsTheScanAndHandsTheTenOnAtOnce) {
  ZTBQUERY* q = NewQuery();
  u32 len = 0;
  ZTB_QUERY_SET_KEY_VALUE(q, kLEN, 9, &len, nullptr);
  q->maxResults = 10;
  Results r;
  EXPECT_EQ(Run(q, &r), 1);
  EXPECT_EQ(r.ids.size(), 10u);
  EXPECT_EQ(r.chunks, std::vector<u32>{10});
  EXPECT_EQ(Tested(), 10u);
  ZTB_QUERY_DISPOSE(&q);
}

TEST_F(PlanTest, QueriesByIdsAndByAFieldTheTableLacks) {
  Results r;
  // Without a query the id list alone selects the records. The unknown id 99999 is passed over and
  // 1005, listed twice, is delivered once.
  ZTBJOB* job = QueryJob(nullptr, &r);
  u32 ids[] = {1005, 99999, 1002, 1005};
  job->recordIds = static_cast<u32*>(MEM_COPY_MEM(ids, sizeof ids, kMEM_PTR));
  job->recordIdCount = job->recordIdCapacity = 4;
  EXPECT_EQ(_ZTB_JOB_EXECUTE_SYNC(job), 1);
  EXPECT_EQ(Sorted(r.ids), Ids({2, 5}));
  // A query whose key names a field the table does not have is refused, never run as "all".
  ZTBDESC other{};
  // A copy of the table's description gets the extra field, because a query can then be built with
  // a key that the real table does not know.
  _ZTB_BASE_DESC_COPY(&t->stored, &other);
  _ZTB_BASE_FIELD_ADD(&other, FOURCC("Xtra"), PSTR("x"), kZTB_FT_U32, 0, 0);
  ZTBQUERY* q = ZTB_QUERY_NEW(&other);
  u32 v = 1;
  ZTB_QUERY_SET_KEY_VALUE(q, FOURCC("Xtra"), 4, &v, nullptr);
  Results none;
  EXPECT_EQ(Run(q, &none), 0);
  EXPECT_TRUE(none.ids.empty());
  ZTB_QUERY_DISPOSE(&q);
  _ZTB_BASE_DESC_FREE(&other);
}

// Steps a query's planning and first scan step, then lets the given work run.
template <typename F>
u8 _PAUSE_QUERY(ExecTest* test, ZTBBASE* base, ZTBQUERY* q, Results* r, F between) {
  // This job lacks the synchronous bit, so each execute call below advances it by one step and
  // returns with the job still unfinished.
  ZTBJOB* job = test->QueryJobFor(q, r);
  _ZTB_JOB_EXECUTE(job);  // planning
  _ZTB_JOB_EXECUTE(job);  // the first ten candidates
  between();
  // The completion is a plain function pointer and cannot capture a local, hence the static. The
  // value 2 means not finished: a query that does not end within 1000 idle calls returns it and
  // fails a check for 0 as well as one for 1.
  static u8 result;
  result = 2;
  job->completion = [](ZTBJOB*, u8 ok, u32) { result = ok; };
  for (int i = 0; i < 1000 && result == 2; i++) _ZTB_BASE_IDLE(base);
  return result;
}

// Record 1025 lies in slot 24, beyond the first ten candidates, so it is already planned but not
// yet read when it goes. A vanished record is no error: the query succeeds with 29 of 30 records.
TEST_F(PlanTest, ARecordDeletedBeforeTheScanReachesItIsNotDelivered) {
  ZTBQUERY* q = NewQuery();
  ZTB_QUERY_CHECK(&t->stored, q);
  Results r;
  u8 ok = _PAUSE_QUERY(this, base, q, &r, [&] {
    // Deleted by the engine's own call, as a delete job does between scan steps.
    ZTBJOB* del = _ZTB_JOB_NEW(base, kMEDIA, kZTB_JOB_DELETE);
    EXPECT_TRUE(_ZTB_JOB_DELETE_ONE_RECORD(del, 1025));
    // The job served just to carry the delete call and was never run, so the test disposes of it
    // itself.
    _ZTB_JOB_DISPOSE(del);
  });
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(r.ids.size(), 29u);
  EXPECT_EQ(std::count(r.ids.begin(), r.ids.end(), 1025u), 0);
  ZTB_QUERY_DISPOSE(&q);
}

// Shrinking the count from 30 to 28 after planning leaves slots 28 and 29 among the candidates
// although they can no longer be loaded. Unlike a deleted record, this makes the query report
// failure.
TEST_F(PlanTest, AnUnreadableCandidateIsSkippedCountedAndTheQueryFails) {
  ZTBQUERY* q = NewQuery();
  ZTB_QUERY_CHECK(&t->stored, q);
  Results r;
  u8 ok = _PAUSE_QUERY(this, base, q, &r, [&] { _ZTB_DISK_SET_COUNT(t, 28); });  // the last two slots go
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(r.ids.size(), 28u);  // everything readable still arrives
  EXPECT_TRUE(LoggedWith(Logged(), "Query incomplete"));
  ZTB_QUERY_DISPOSE(&q);
}

// Kind 2 covers codes 2, 5 and so on up to 29, so ten of the 30 records go and 20 stay in the
// record-id index. The deleting query hands no records to its receiver.
TEST_F(PlanTest, AQueryOnAnEmptyTableAndADeletingQuery) {
  ZTBQUERY* q = NewQuery();
  u32 kind = 2;
  ZTB_QUERY_SET_KEY_VALUE(q, kKIND, 4, &kind, nullptr);
  q->flags |= kZTB_QF_DELETE;
  Results r;
  EXPECT_EQ(Run(q, &r), 1);
  EXPECT_TRUE(r.ids.empty());
  EXPECT_EQ(_ZTB_IDX_COUNT(t->indexes), 20u);
  // Without the delete bit the same query just reads, which proves the records are gone for later
  // queries too.
  q->flags &= ~u32(kZTB_QF_DELETE);
  Results again;
  EXPECT_EQ(Run(q, &again), 1);
  EXPECT_TRUE(again.ids.empty());
  // Everything deleted: the next query finds an empty table.
  ZTB_QUERY_CLEAR(q);
  q->flags |= kZTB_QF_DELETE;
  EXPECT_EQ(Run(q, &r), 1);
  EXPECT_EQ(_ZTB_IDX_COUNT(t->indexes), 0u);
  ZTB_QUERY_CLEAR(q);
  Results empty;
  EXPECT_EQ(Run(q, &empty), 1);
  EXPECT_TRUE(empty.ids.empty());
  ZTB_QUERY_DISPOSE(&q);
}

// Slots 0 to 4 hold records 1001 to 1005. The first row wanted is counted from zero, so a first of
// 1 with a count of 4 gives 1002 to 1005, and room for three records in a chunk splits them into 3
// and 1.
TEST_F(PlanTest, StoredResultSetsAreWrittenAndFetchedInChunks) {
  std::vector<u8> recs;
  for (u32 i = 0; i < 5; i++) {
    u8* r = _ZTB_DISK_LOAD_RECORD(t, i);
    recs.insert(recs.end(), r, r + t->stored.recordSize);
    MEM_DISPOSE_PTR(&r);
  }
  ASSERT_TRUE(_ZTB_CURS_RESULTSET_WRITE_DESC(base->baseId, 0, 7, &t->stored));
  ASSERT_TRUE(_ZTB_CURS_RESULTSET_APPEND(base->baseId, 0, 7, recs.data(), u32(recs.size())));
  ZTBDESC* d = _ZTB_CURS_RESULTSET_READ_DESC(base->baseId, 0, 7, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->recordSize, t->stored.recordSize);
  EXPECT_EQ(d->fields[2].id, t->stored.fields[2].id);
  _ZTB_CURS_RESULTSET_FREE_DESC(&d);
  Results r;
  // The fetch names no table; cursor id 7 leads it to the stored set, which is why the record size
  // has to be set by hand below.
  ZTBJOB* fetch = _ZTB_JOB_CREATE(base, 0, kZTB_JOB_FETCH);
  ASSERT_NE(fetch, nullptr);
  fetch->cursorId = 7;
  fetch->first = 1;
  fetch->count = 4;
  fetch->chunkBytes = 3 * t->stored.recordSize;
  fetch->receive = _COLLECT;
  fetch->receiveRefcon = u32(gRESULTS.size());
  fetch->resultSize = t->stored.recordSize;
  gRESULTS.push_back(&r);
  EXPECT_EQ(_ZTB_JOB_EXECUTE_SYNC(fetch), 1);
  EXPECT_EQ(r.chunks, (std::vector<u32>{3, 1}));
  EXPECT_EQ(r.ids, Ids({2, 3, 4, 5}));
  EXPECT_TRUE(_ZTB_CURS_RESULTSET_DELETE(base->baseId, 0, 7));
  EXPECT_EQ(_ZTB_CURS_RESULTSET_READ_DESC(base->baseId, 0, 7, 0), nullptr);
}

// ---- inserts and modifies ----

TEST_F(ExecTest, InsertGivesFreshIdsAndLeavesSkippedRecordsUnwritten) {
  std::vector<u8> after;
  // An id of 0 asks for a new one, while kZTB_NO_ID marks a record to pass over. The job still
  // succeeds, and the new id is read back from the first four bytes of the returned block.
  ASSERT_EQ(Insert({Media(0, "new", 1, 1, 5), Media(kZTB_NO_ID, "skipped", 1, 2, 5)}, 0, &after), 1);
  u32 id = 0;
  std::memcpy(&id, after.data(), 4);
  EXPECT_NE(id, 0u);
  EXPECT_NE(Slot(id), kZTB_NO_ID);
  EXPECT_EQ(_ZTB_IDX_COUNT(t->indexes), 1u);
}

TEST_F(ExecTest, ADuplicateUniqueKeyIsRefusedOrMadeUnique) {
  ASSERT_EQ(Insert({Media(1, "a", 1, 10, 5)}), 1);
  std::vector<u8> after;
  // The job reports success although its one record was refused. The refusal shows in the record
  // itself, as a bit in the flags at byte 4, and in the missing index entry.
  ASSERT_EQ(Insert({Media(2, "b", 1, 10, 5)}, kZTB_JS_REFUSE_DUPS, &after), 1);
  u32 flags = 0;
  std::memcpy(&flags, after.data() + 4, 4);
  EXPECT_TRUE(flags & 0x20000000);
  EXPECT_EQ(Slot(2), kZTB_NO_ID);
  // A u32 key cannot be made unique: without the refusal bit the record is rolled back.
  ASSERT_EQ(Insert({Media(3, "c", 1, 10, 5)}), 1);
  EXPECT_EQ(Slot(3), kZTB_NO_ID);
  EXPECT_TRUE(LoggedWith(Logged(), "Unique Violation: Rollback"));
}

// Hook functions reach the fixture through this pointer, so a test sets it before it registers
// one.
ExecTest* gExec = nullptr;
// With the code already planted for slot 4242, the record's own entry in this unique index is
// refused later, when the record-id index has already been served. Returning 0 lets the insert go
// on to that point.
u32 _PLANT_CODE(ZTBHOOKPARAM* p, u32) {
  // Puts the record's code into the code index under another slot after the unique check ran.
  ZTBINDEX* codes = _ZTB_BASE_TABLE_FIND_INDEX(gExec->TableOf(), kCODE);
  _ZTB_IDX_INSERT(codes, p->record, 4242, 0, 0, 0, 1);
  return 0;
}

TEST_F(ExecTest, AnInsertWhoseSecondIndexRefusesTheRecordLeavesItNowhere) {
  gExec = this;
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_INSERT_INTERCEPT, 0, kMEDIA, 0, _PLANT_CODE, 0));
  u32 before = _ZTB_DISK_RECORD_COUNT(t);
  ASSERT_EQ(Insert({Media(7, "x", 1, 77, 5)}), 1);
  // The hook comes off before the checks, so it cannot plant anything more.
  _ZTB_HOOK_RESET();
  EXPECT_EQ(Slot(7), kZTB_NO_ID);  // not in the record-id index
  EXPECT_TRUE(LoggedWith(Logged(), "Index insert failed, (Rolledback)"));
  // The record file may have grown by the slot that was tried, so the test looks at each slot's
  // header and asks that none is in use, instead of comparing counts.
  for (u32 n = 0; n < _ZTB_DISK_RECORD_COUNT(t); n++) {
    ZTBRECHEADER h;
    u8 filled = 0;
    if (_ZTB_DISK_LOAD_RECORD_HEAD(t, n, &h, &filled)) {
      EXPECT_FALSE(_ZTB_DISK_SLOT_IN_USE(&h, filled)) << n;
    }
  }
  EXPECT_GE(_ZTB_DISK_RECORD_COUNT(t), before);
}

std::vector<u16>* gEchoes = nullptr;
// Notes just the kind of each echo, in order, so a test can compare the whole sequence.
void _ECHO(ZTBOPENCURSOR*, u16 kind, const void*, u32, u8, u8) { gEchoes->push_back(kind); }

TEST_F(ExecTest, ModifyMergesKeepsCreatedTimeAndTellsOnlyOfRealChanges) {
  std::vector<u16> echoes;
  gEchoes = &echoes;
  _ZTB_BASE_SET_ECHO_OBSERVER(_ECHO);
  // Echoes are meant for open cursors, so one has to be open on the table for the observer to hear
  // of changes.
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 1, kMEDIA, nullptr, PSTR(""), 1, nullptr));
  ASSERT_EQ(Insert({Media(1, "a", 1, 10, 5)}), 1);
  u8* stored = _ZTB_DISK_LOAD_RECORD(t, Slot(1));
  std::vector<u8> same(stored, stored + t->stored.recordSize);
  MEM_DISPOSE_PTR(&stored);
  // Every field marked "keep": nothing changes and no cursor hears of it.
  std::vector<u8> keep = same;
  // Bit 2 of a field's state byte tells the merge to keep the stored value. It is added with OR,
  // so the filled mark stays as it was.
  for (u16 i = 0; i < t->stored.fieldCount; i++) keep[t->stored.fields[i].offset + t->stored.fields[i].size] |= 2;
  // Drops the echo of the insert, leaving just what the modify sends.
  echoes.clear();
  EXPECT_EQ(Write(kZTB_JOB_MODIFY, &keep, 1), 1);
  EXPECT_TRUE(echoes.empty());
  // A new kind: the kind index follows, the created time stays.
  std::vector<u8> changed = same;
  Put(changed, kKIND, 2);
  // Bytes 16 to 23 hold the created time. Zeroing them in the new record shows that the merge
  // takes them from the stored one.
  std::memset(changed.data() + 16, 0, 8);
  EXPECT_EQ(Write(kZTB_JOB_MODIFY, &changed, 1), 1);
  EXPECT_EQ(echoes, std::vector<u16>{kZTB_ECHO_MODIFY});
  u8* now = _ZTB_DISK_LOAD_RECORD(t, Slot(1));
  EXPECT_EQ(Get(now, kKIND), 2u);
  EXPECT_EQ(std::memcmp(now + 16, same.data() + 16, 8), 0);
  MEM_DISPOSE_PTR(&now);
  ZTBINDEX* kinds = _ZTB_BASE_TABLE_FIND_INDEX(t, kKIND);
  u32 n = 0;
  u32 two = 2;
  u32* found = ZTB_IDX_FIND_RECORDS(kinds, &two, 4, &n);
  EXPECT_EQ(n, 1u);
  MEM_DISPOSE_PTR(&found);
  // The observer writes into a vector local to this test, so it must be taken off before the test
  // returns.
  _ZTB_BASE_SET_ECHO_OBSERVER(nullptr);
}

// Closing the files first matters: the flag takes effect when they are opened again for the next
// access.
u32 _GO_READ_ONLY(ZTBHOOKPARAM*, u32) {
  // The record file is opened again read-only: every write from here on fails.
  _ZTB_DISK_CLOSE_FILES(gExec->TableOf());
  gExec->TableOf()->readOnly = 1;
  return 0;
}

TEST_F(ExecTest, AModifyWhoseRecordCannotBeWrittenChangesNoIndexTellsNoCursorAndFails) {
  gExec = this;
  std::vector<u16> echoes;
  gEchoes = &echoes;
  _ZTB_BASE_SET_ECHO_OBSERVER(_ECHO);
  ASSERT_TRUE(_ZTB_BASE_OPEN_CURSOR_ADD(base, 1, kMEDIA, nullptr, PSTR(""), 1, nullptr));
  ASSERT_EQ(Insert({Media(1, "a", 1, 10, 5)}), 1);
  // Same id and code with kind 2 instead of 1, so a modify that went through would have to move
  // the entry in the kind index.
  std::vector<u8> changed = Media(1, "a", 2, 10, 5);
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_PRE_MODIFY, 0, kMEDIA, 0, _GO_READ_ONLY, 0));
  echoes.clear();
  EXPECT_EQ(Write(kZTB_JOB_MODIFY, &changed, 1), 0);
  _ZTB_HOOK_RESET();
  t->readOnly = 0;
  EXPECT_TRUE(echoes.empty());
  EXPECT_TRUE(LoggedWith(Logged(), "Failed to save _new_ record"));
  ZTBINDEX* kinds = _ZTB_BASE_TABLE_FIND_INDEX(t, kKIND);
  u32 n = 0, one = 1;
  u32* found = ZTB_IDX_FIND_RECORDS(kinds, &one, 4, &n);
  // The index still finds the record under kind 1, so an index entry is changed only once the
  // record itself has been written.
  EXPECT_EQ(n, 1u);  // still under its old kind
  MEM_DISPOSE_PTR(&found);
  _ZTB_BASE_SET_ECHO_OBSERVER(nullptr);
}

// ---- cascaded deletions ----

u32 gRefuse = 0;
// A nonzero answer vetoes the deletion of that one record; 0 lets the others pass.
u32 _REFUSE(ZTBHOOKPARAM* p, u32) { return p->recordId == gRefuse ? 1 : 0; }

// Sets up one record, id 1, that two clips, 11 and 12, refer to through their owner field.
// Deleting record 1 therefore has to take both clips along or leave all three.
class CascadeTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    base = OpenContainers();
    ASSERT_NE(base, nullptr);
    ZTBTABLE* cont = Table(kCONT);
    ZTBTABLE* clips = Table(kCLIP);
    std::vector<u8> c = Record(cont, 1, "box");
    Insert(cont, c);
    for (u32 id : {11u, 12u}) {
      std::vector<u8> r = Record(clips, id, "clip");
      const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(&clips->stored, kOWNR);
      u32 owner = 1;
      std::memcpy(r.data() + f->offset, &owner, 4);
      // The reference counts only with the field marked as filled, as for any other value.
      r[f->offset + f->size] = 1;
      Insert(clips, r);
    }
  }
  void TearDown() override {
    // Done here as well as in the fixture's normal course, so a test that stops at a failed
    // assertion leaves no refusing hook behind for the next.
    _ZTB_HOOK_RESET();
    BaseTest::TearDown();
  }
  // Runs just the first two steps by hand. The cascaded deletes are then still waiting in the
  // write queue, where a test can count them before they run.
  u8 DeleteContainer() {
    ZTBJOB* job = _ZTB_JOB_CREATE(base, kCONT, kZTB_JOB_DELETE);
    job->recordIds = static_cast<u32*>(MEM_NEW_PTR(4, kMEM_PTR));
    job->recordIds[0] = 1;
    job->recordIdCount = job->recordIdCapacity = 1;
    _ZTB_JOB_EXECUTE(job);  // sub-jobs made
    _ZTB_JOB_EXECUTE(job);  // the delete check
    return 1;
  }
  u32 Live(u32 table) {
    ZTBTABLE* tt = Table(table);
    return _ZTB_IDX_COUNT(tt->indexes);
  }
};

TEST_F(CascadeTest, DeletingARecordReferredToTwiceQueuesTwoCascadedDeletes) {
  DeleteContainer();
  u32 cascaded = 0;
  // Both clips lie in the same table, yet each gets a delete job of its own holding a single id.
  for (ZTBJOB* j = base->writeQueue.first; j; j = j->next) {
    if (j->state & kZTB_JS_CASCADED) {
      cascaded++;
      EXPECT_EQ(j->recordIdCount, 1u);
    }
  }
  EXPECT_EQ(cascaded, 2u);
  RunUntilIdle();
  EXPECT_EQ(Live(kCONT), 0u);
  EXPECT_EQ(Live(kCLIP), 0u);
}

// Clip 11 alone could be deleted, but the veto on clip 12 has to come before anything is removed.
// No cascaded job may be queued, and record 1 and both clips stay.
TEST_F(CascadeTest, ARefusedReferringRecordKeepsTheWholeDeletion) {
  gRefuse = 12;
  ASSERT_TRUE(ZTB_HOOK_REGISTER(kZTB_HOOK_DELETE_INTERCEPT, 0, kCLIP, 0, _REFUSE, 0));
  DeleteContainer();
  for (ZTBJOB* j = base->writeQueue.first; j; j = j->next) EXPECT_FALSE(j->state & kZTB_JS_CASCADED);
  RunUntilIdle();
  EXPECT_EQ(Live(kCONT), 1u);
  EXPECT_EQ(Live(kCLIP), 2u);
}

// ---- packs, fills, reindexes ----

class PackTest : public ExecTest {
 protected:
  // On an empty table record 100 + i lands in slot i, so the tests can work out slots from ids.
  // Codes start at 1 because 0 would leave the field empty.
  void Fill(u32 n) {
    std::vector<std::vector<u8>> rs;
    for (u32 i = 0; i < n; i++) rs.push_back(Media(100 + i, "r", i, i + 1, 0));
    ASSERT_EQ(Insert(rs), 1);
  }
  // Reads the header straight from the slot without asking an index. A deleted slot still shows
  // its old id; 0 means the header could not be loaded.
  u32 IdAt(u32 slot) {
    ZTBRECHEADER h;
    return _ZTB_DISK_LOAD_RECORD_HEAD(t, slot, &h, nullptr) ? h.id : 0;
  }
};

// The last record goes to the first free slot: 107 moves from slot 7 to 2, then 106 from slot 6 to
// 5, and the file is cut from eight slots to six. Looking up each id afterwards proves that the
// record-id index followed the moves.
TEST_F(PackTest, FreeSlotsTwoAndFiveOfEightTakeRecordsSevenAndSix) {
  Fill(8);
  ASSERT_EQ(Delete({102, 105}), 1);
  ASSERT_TRUE(ZTB_BASE_TABLE_PACK(base, kMEDIA, 0));
  RunUntilIdle();
  EXPECT_EQ(_ZTB_DISK_RECORD_COUNT(t), 6u);
  EXPECT_EQ(IdAt(2), 107u);
  EXPECT_EQ(IdAt(5), 106u);
  for (u32 id : {100u, 101u, 103u, 104u, 106u, 107u}) EXPECT_EQ(IdAt(Slot(id)), id);
  EXPECT_EQ(_ZTB_DISK_DEL_COUNT(t), 0u);
  EXPECT_TRUE(ZTB_CHECK_REPORT(ZTB_CHECK_TABLE(home + "/Media/Media", "Media")).empty());
}

// Slots 2 to 5 are free and no live record follows them, so nothing has to move and the file is
// just cut from six slots to two.
TEST_F(PackTest, FreeSlotsAfterTheFirstTwoAreCutOff) {
  Fill(6);
  ASSERT_EQ(Delete({102, 103, 104, 105}), 1);
  ZTB_BASE_TABLE_PACK(base, kMEDIA, 0);
  RunUntilIdle();
  EXPECT_EQ(_ZTB_DISK_RECORD_COUNT(t), 2u);
  EXPECT_EQ(IdAt(0), 100u);
  EXPECT_EQ(IdAt(1), 101u);
}

TEST_F(PackTest, APackWaitsForARunningScanAndAReindexForAQueuedPack) {
  Fill(4);
  ASSERT_EQ(Delete({101}), 1);
  t->runningScans++;  // as a scan in progress holds it
  ZTBJOB* pack = _ZTB_JOB_CREATE(base, kMEDIA, kZTB_JOB_PACK);
  ZTBJOB* reindex = _ZTB_JOB_CREATE(base, kMEDIA, kZTB_JOB_REINDEX);
  // Twenty idle calls give both jobs ample chance to start. Their step stays 0: the pack is held
  // back by the scan count and the reindex by the pack queued before it.
  for (int i = 0; i < 20; i++) _ZTB_BASE_IDLE(base);
  EXPECT_EQ(pack->step, 0);
  EXPECT_EQ(reindex->step, 0);
  EXPECT_EQ(_ZTB_DISK_RECORD_COUNT(t), 4u);
  t->runningScans--;
  RunUntilIdle();
  // With the scan count released the pack runs first and closes the gap left by record 101, then
  // the reindex works on the packed file.
  EXPECT_EQ(_ZTB_DISK_RECORD_COUNT(t), 3u);
  EXPECT_EQ(IdAt(Slot(103)), 103u);
}

std::vector<std::string>* gTitles = nullptr;
void _PROGRESS(ConstStringPtr title, u64, u64, u8) {
  // The title is a Pascal string with its length in the first byte, and may be null when just the
  // numbers change.
  if (title && gTitles) gTitles->push_back(std::string(reinterpret_cast<const char*>(title + 1), title[0]));
}

TEST_F(PackTest, AReindexAfterTheIndexFilesAreGoneFindsEveryRecordAndExactlyTheFreeSlots) {
  Fill(6);
  ASSERT_EQ(Delete({101, 104}), 1);
  std::vector<u32> freeSlots;
  for (u32 n = 0; n < 6; n++) {
    // Deleted slots keep their ids in the record file, so the two free slots can be found by them
    // here, before the base is closed.
    if (!IdAt(n) || (IdAt(n) != 101 && IdAt(n) != 104)) continue;
    freeSlots.push_back(n);
  }
  // The base has to be closed before its index files are removed, or it would go on using the open
  // ones.
  ZTB_BASE_KILL(&base);
  for (const auto& e : fs::directory_iterator(home + "/Media/Media")) {
    if (e.path().string().find(".idx") != std::string::npos) fs::remove(e.path());
  }
  std::vector<std::string> titles;
  gTitles = &titles;
  // Installed before the base is opened again, so that no title of the reindex is missed.
  _ZTB_JOB_SET_PROGRESS_OBSERVER(_PROGRESS);
  base = OpenMedia();
  t = Table(kMEDIA);
  ASSERT_TRUE(ZTB_BASE_TABLE_REINDEX(base, kMEDIA));
  RunUntilIdle();
  _ZTB_JOB_SET_PROGRESS_OBSERVER(nullptr);
  gTitles = nullptr;
  for (u32 id : {100u, 102u, 103u, 105u}) EXPECT_EQ(IdAt(Slot(id)), id) << id;
  EXPECT_EQ(Slot(101), kZTB_NO_ID);
  // The list of free slots is restored from the record file alone, since the index files were
  // gone.
  EXPECT_EQ(_ZTB_DISK_DEL_COUNT(t), 2u);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Re-Indexing table Media"), titles.end());
  // The listed slots are exactly the deleted ones: two new records take them, the file stays.
  ASSERT_EQ(Insert({Media(200, "n", 0, 50, 0), Media(201, "m", 0, 51, 0)}), 1);
  std::vector<u32> taken = {Slot(200), Slot(201)};
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, freeSlots);
  EXPECT_EQ(_ZTB_DISK_RECORD_COUNT(t), 6u);
}

// The mount rebuilds an unusable index from the records itself, saying so; only a unique key
// held twice would need the reindex job, which changes records.
TEST_F(PackTest, AnUnusableIndexAtMountIsRebuiltFromTheRecordsWithALogLine) {
  Fill(5);
  ZTB_BASE_KILL(&base);
  // Closed first, then each index file is cut to nothing and filled with text that is no index.
  for (const auto& e : fs::directory_iterator(home + "/Media/Media")) {
    if (e.path().string().find(".idx") != std::string::npos) {
      std::ofstream(e.path(), std::ios::trunc) << "junk";
    }
  }
  Logged();
  base = OpenMedia();
  t = Table(kMEDIA);
  // The line gives five records in the table against none in the index, the difference that sets
  // off the rebuild.
  EXPECT_TRUE(LoggedWith(Logged(), "Record: T=5 , I=0"));
  // The rebuild has happened within the mount itself, so no reindex job may be waiting afterwards.
  EXPECT_FALSE(_ZTB_JOB_QUEUED(base, kMEDIA, kZTB_JOB_REINDEX));
  RunUntilIdle();
  for (u32 i = 0; i < 5; i++) EXPECT_EQ(IdAt(Slot(100 + i)), 100 + i);
}

// ---- container packs ----

TEST_F(ExecTest, AContainerHeapWithAFreeEntryBeforeALiveOneEndsShorterByIt) {
  // The fixture has already opened a table without the container field. Base and folder are
  // removed so that the next open creates the table anew with it.
  ZTB_BASE_KILL(&base);
  fs::remove_all(home + "/Media");
  base = OpenMedia(true);
  t = Table(kMEDIA);
  ASSERT_EQ(Insert({Media(1, "a", 1, 1, 0), Media(2, "b", 1, 2, 0)}), 1);
  std::vector<u8> big(300, 7), small(100, 9);
  ZTBCONTREF ref{};
  QV_PSTR_FROM_C(ref.name, "one", 35);
  ASSERT_TRUE(_ZTB_CONT_DATA_STORE(t, kDATA, 1, &ref, big.data(), u32(big.size())));
  ZTBCONTREF ref2{};
  QV_PSTR_FROM_C(ref2.name, "two", 35);
  ASSERT_TRUE(_ZTB_CONT_DATA_STORE(t, kDATA, 2, &ref2, small.data(), u32(small.size())));
  std::string heap = home + "/Media/Media/Data-1.cda";
  // Measured before the third store, with the heap holding the 300-byte and the 100-byte entry: 44
  // + 396 + 196 = 636 bytes.
  u64 before = fs::file_size(heap);
  ZTBCONTREF gone{};
  QV_PSTR_FROM_C(gone.name, "one", 35);
  // A store of another size frees the first entry and appends a new one at the end.
  ASSERT_TRUE(_ZTB_CONT_DATA_STORE(t, kDATA, 1, &gone, small.data(), u32(small.size())));
  // The store itself just frees and appends; giving the space back is left to a pack job that it
  // queues.
  EXPECT_TRUE(_ZTB_JOB_QUEUED(base, kMEDIA, kZTB_JOB_CONTPACK));
  RunUntilIdle();
  u64 after = fs::file_size(heap);
  EXPECT_EQ(before, 44u + (96 + 300) + (96 + 100));
  // Two entries of 196 bytes behind the 44 at the start make 436 bytes. Both data blocks are read
  // back next, because both entries changed their place.
  EXPECT_EQ(after, 44u + 2 * (96 + 100));  // the freed entry is gone, the new one moved down
  void* data = nullptr;
  ASSERT_TRUE(_ZTB_CONT_DATA_GET(t, kDATA, 2, &data, 0));
  EXPECT_EQ(std::memcmp(data, small.data(), small.size()), 0);
  MEM_DISPOSE_PTR(&data);
  ASSERT_TRUE(_ZTB_CONT_DATA_GET(t, kDATA, 1, &data, 0));
  EXPECT_EQ(std::memcmp(data, small.data(), small.size()), 0);
  MEM_DISPOSE_PTR(&data);
  // The checker reads the files from disk, so the base is closed first.
  ZTB_BASE_KILL(&base);
  std::vector<std::string> p = ZTB_CHECK_CONTAINERS(home + "/Media/Media", home + "/Media/Media", "Media");
  EXPECT_TRUE(p.empty()) << p.front();
}

// An entry whose owner is not in the index looks like a leftover, but that holds only when the
// index is known to be complete. While it is being rebuilt, dropping the entry would lose the data
// of a living record, so the pack must leave it.
TEST_F(ExecTest, AContainerPackKeepsAnEntryWhoseOwnerAnIncompleteIndexCannotFind) {
  ZTB_BASE_KILL(&base);
  fs::remove_all(home + "/Media");
  base = OpenMedia(true);
  t = Table(kMEDIA);
  ASSERT_EQ(Insert({Media(1, "a", 1, 1, 0), Media(2, "b", 1, 2, 0)}), 1);
  std::vector<u8> first(300, 7), second(100, 9);
  ZTBCONTREF ref{};
  ASSERT_TRUE(_ZTB_CONT_DATA_STORE(t, kDATA, 1, &ref, first.data(), u32(first.size())));
  ASSERT_TRUE(_ZTB_CONT_DATA_STORE(t, kDATA, 2, &ref, second.data(), u32(second.size())));
  // Record 2 drops out of the record-id index, which is then being rebuilt: not known complete.
  u8* r2 = _ZTB_DISK_LOAD_RECORD(t, Slot(2));
  // Looked up while the index still knows record 2; the same slot number is needed below to put
  // the entry back.
  u32 slot2 = Slot(2);
  ASSERT_TRUE(_ZTB_IDX_DELETE(t->indexes, r2, slot2, 1));
  t->indexes->rebuilding = 1;
  ZTBCONTREF none{};
  ASSERT_TRUE(_ZTB_CONT_DATA_STORE(t, kDATA, 1, &none, nullptr, 0));  // frees the first entry
  EXPECT_TRUE(_ZTB_JOB_QUEUED(base, kMEDIA, kZTB_JOB_CONTPACK));
  RunUntilIdle();
  // The entry stays where it was: the heap keeps the free entry before it and the entry itself.
  EXPECT_EQ(fs::file_size(home + "/Media/Media/Data-1.cda"), 44u + (96 + 300) + (96 + 100));
  t->indexes->rebuilding = 0;
  // The record itself never left its slot, so putting its index entry back is enough to find its
  // data by id again.
  ASSERT_EQ(_ZTB_IDX_INSERT(t->indexes, r2, slot2, 0, 0, 0, 1), 1);
  MEM_DISPOSE_PTR(&r2);
  void* data = nullptr;
  ASSERT_TRUE(_ZTB_CONT_DATA_GET(t, kDATA, 2, &data, 0));
  EXPECT_EQ(std::memcmp(data, second.data(), second.size()), 0);
  MEM_DISPOSE_PTR(&data);
}

// ---- backups ----

TEST_F(ExecTest, ABackupCopiesAndChecksEveryFileIntoADatedFolder) {
  ASSERT_EQ(Insert({Media(1, "a", 1, 1, 0)}), 1);
  fs::create_directories(home + "/Backups");
  QVFSSPEC folder{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/Backups", &folder, 1));
  FT_FSPEC_MAKE(&base->settings.backupFolder, &folder);
  base->settings.copyInPlace = 0;
  // A zero day stands for no backup yet, so any other day afterwards shows that the time was
  // recorded.
  base->settings.lastBackup = QVT{};
  ZTB_BASE_BACKUP(base);
  // The call only starts the backup. The number stays nonzero while the copying goes on in idle
  // calls and returns to 0 at its end; the loop is bounded so that a stuck backup fails the test
  // instead of hanging it.
  ASSERT_NE(base->backupTransaction, 0u);
  for (int i = 0; i < 1000 && base->backupTransaction; i++) _ZTB_BASE_IDLE(base);
  EXPECT_NE(base->settings.lastBackup.day, 0u);
  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(home + "/Backups")) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  std::string name = made[0].filename().string();
  // "Media ddmmyyyy HH_MM_SS"
  ASSERT_EQ(name.size(), std::string("Media ddmmyyyy HH_MM_SS").size()) << name;
  EXPECT_EQ(name.substr(0, 6), "Media ");
  // Six characters of name and space, eight of date and one space put the hour at 15, so the
  // underscores fall on 17 and 20 and the whole name has 23 characters.
  EXPECT_EQ(name[17], '_');
  EXPECT_EQ(name[20], '_');
  std::vector<std::string> copied;
  for (const auto& e : fs::directory_iterator(made[0] / "Media")) copied.push_back(e.path().filename().string());
  std::sort(copied.begin(), copied.end());
  // Every file of the table that holds anything is in the backup, byte for byte.
  u32 compared = 0;
  for (const auto& e : fs::directory_iterator(home + "/Media/Media")) {
    // Empty files hold nothing to restore and are not required in the copy.
    if (fs::file_size(e.path()) == 0) continue;
    std::string n = e.path().filename().string();
    ASSERT_NE(std::find(copied.begin(), copied.end(), n), copied.end()) << n;
    std::ifstream a(e.path(), std::ios::binary), b(made[0] / "Media" / n, std::ios::binary);
    std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(sa, sb) << n;
    compared++;
  }
  // One record file, one description and two files for each of the record-id, name, kind and code
  // indexes make 10. The lower bound keeps the loop from passing on an empty folder.
  EXPECT_GE(compared, 10u);  // records, description, and both files of four indexes
  EXPECT_TRUE(ZTB_CHECK_REPORT(ZTB_CHECK_TABLE((made[0] / "Media").string(), "Media")).empty());
}

TEST_F(ExecTest, ABackupThatCannotCopyRecordsNoTimeAndLogsAnError) {
  ASSERT_EQ(Insert({Media(1, "a", 1, 1, 0)}), 1);
  fs::create_directories(home + "/Backups");
  QVFSSPEC folder{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/Backups", &folder, 1));
  FT_FSPEC_MAKE(&base->settings.backupFolder, &folder);
  // A file where the table's folder of the backup goes: nothing can be copied.
  std::ofstream(home + "/Backups/Media") << "in the way";
  base->settings.lastBackup = QVT{};
  ZTB_BASE_BACKUP(base);
  ASSERT_NE(base->backupTransaction, 0u);
  for (int i = 0; i < 1000 && base->backupTransaction; i++) _ZTB_BASE_IDLE(base);
  // The time stays unset, so a failed backup cannot pass for a recent one.
  EXPECT_EQ(base->settings.lastBackup.day, 0u);
  // A failed backup has to clear its number too, or it would count as still running.
  EXPECT_EQ(base->backupTransaction, 0u);
  EXPECT_TRUE(LoggedWith(Logged(), "Backup failed"));
}

}  // namespace

namespace {
// Counts operations that change a file, through the same callback the file layer calls before each
// of them.
u32 gFileChanges = 0;
void _COUNT_CHANGE() { gFileChanges++; }
}  // namespace

// An insert of many records gathers the new slots at the end of the record file and writes them
// a megabyte at a time: every record reads back, the file holds exactly its slots, and the file
// changes are a small fraction of the records. A free slot is still taken first.
TEST_F(ExecTest, ALargeInsertWritesItsNewSlotsTogetherAndEveryRecordReadsBack) {
  // The two records take slots 0 and 1, and deleting record 1 leaves slot 0 free with a live
  // record behind it.
  ASSERT_TRUE(Insert({Media(1, "first", 1, 0, 1), Media(2, "second", 1, 0, 2)}));
  ASSERT_TRUE(Delete({1}));
  const u32 rs = t->stored.recordSize;
  // Three full megabytes of records and seven more, so several full blocks and a last partial one
  // have to be written.
  const u32 n = 3 * ((1u << 20) / rs) + 7;
  std::vector<std::vector<u8>> rs_;
  for (u32 i = 0; i < n; i++) rs_.push_back(Media(100 + i, ("clip " + std::to_string(i)).c_str(), i % 3, 0, i));
  // Counting starts just before the large insert and stops right after it, leaving out the two
  // small jobs above.
  gFileChanges = 0;
  OS_FILE_SET_MUTATE_PROC(_COUNT_CHANGE);
  ASSERT_TRUE(Insert(rs_));
  OS_FILE_SET_MUTATE_PROC(nullptr);
  // Writing each record by itself would need at least n changes; fewer than one for a hundred
  // records shows that the slots went out in blocks, index writes included.
  EXPECT_LT(gFileChanges, n / 100);
  // No slot may still wait in memory once the job has ended, and appending must no longer be held
  // back.
  EXPECT_EQ(t->appendCount, 0u);
  EXPECT_EQ(t->appendsHeld, 0);
  EXPECT_EQ(Slot(100), 0u);  // the freed slot of record 1
  // Two slots existed and one was reused, so n - 1 new ones were added: 2 + n - 1 = n + 1 slots
  // behind the file header.
  EXPECT_EQ(std::filesystem::file_size(home + "/Media/Media/Media.dat"), kZTB_FILE_HEADER_SIZE + u64(n + 1) * rs);
  const ZTBFIELD& nf = F(kNAME);
  for (u32 i = 0; i < n; i++) {
    u32 slot = Slot(100 + i);
    // Stops at the first missing record, since a slot of kZTB_NO_ID could not be loaded.
    ASSERT_NE(slot, kZTB_NO_ID) << i;
    u8* r = _ZTB_DISK_LOAD_RECORD(t, slot);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r + nf.offset, rs_[i].data() + nf.offset, nf.size), 0) << i;
    EXPECT_EQ(Get(r, kLEN), i);
    MEM_DISPOSE_PTR(&r);
  }
  ZTB_BASE_KILL(&base);
  ZTBCHECK check = ZTB_CHECK_TABLE(home + "/Media/Media", "Media");
  EXPECT_TRUE(check.problems.empty()) << ZTB_CHECK_REPORT(check);
  // The n new records and record 2, which was there before, are alive.
  EXPECT_EQ(check.live, n + 1);
}
