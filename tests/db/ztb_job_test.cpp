// The scheduler: read steps per pass and their rotation, maintenance mode, transactions and their
// messages, the long-hook log line, write jobs of the current transaction first, table events and
// kills.
#include <string>
#include <vector>

#include "platform/os_clock.h"
#include "ztb_base_fixture.h"

namespace {

// Executors receive only their job, so they reach the running test's list through this pointer; it
// is set in SetUp and null again after TearDown.
std::vector<u32>* gSteps = nullptr;

// A job that only records that it was stepped (its number is its job id).
u8 _RECORD_STEP(ZTBJOB* job) {
  gSteps->push_back(job->jobId);
  return 1;
}
// A job that records and ends at its next step.
u8 _RECORD_AND_FINISH(ZTBJOB* job) {
  gSteps->push_back(job->jobId);
  _ZTB_JOB_FINISH(job);
  return 1;
}

struct Message {
  u32 id;
  u16 message;
};
std::vector<Message>* gMessages = nullptr;
u32 gTicksForBegin = 0;
u8 gBeginAnswer = 1;

// Records each message with its request id. Only a begin moves the clock or gets gBeginAnswer
// back; the other messages are answered with 0.
u8 _TRANSACTION(ZTBTRANSREQ* request, u16 message, void*) {
  gMessages->push_back({request->id, message});
  // Moving the clock inside the hook makes the call itself seem to have lasted that long.
  if (message == kZTB_TRANSACTION_BEGIN && gTicksForBegin) OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + gTicksForBegin);
  return message == kZTB_TRANSACTION_BEGIN ? gBeginAnswer : 0;
}

class JobTest : public BaseTest {
 protected:
  std::vector<u32> steps;
  std::vector<Message> messages;
  void SetUp() override {
    BaseTest::SetUp();
    gSteps = &steps;
    gMessages = &messages;
    // These globals outlive a test, so a 0 answer or leftover ticks from one test would otherwise
    // reach the next.
    gTicksForBegin = 0;
    gBeginAnswer = 1;
    base = OpenContainers();
    ASSERT_NE(base, nullptr);
  }
  void TearDown() override {
    // The base goes down first, while the pointers are still set, so an executor or hook called
    // meanwhile would still find its list.
    BaseTest::TearDown();
    gSteps = nullptr;
    gMessages = nullptr;
  }
  // Queues a job, then replaces its id and executor with the test's own. EXPECT_NE does not leave
  // the function, hence the null check before the fields are written.
  ZTBJOB* Job(u16 type, u32 number, ZTBJOBEXECPROC exec, u32 table = kCONT) {
    ZTBJOB* job = _ZTB_JOB_CREATE(base, table, type);
    EXPECT_NE(job, nullptr);
    if (job) {
      job->jobId = number;
      job->executor = exec;
    }
    return job;
  }
  std::vector<u16> Kinds() const {
    std::vector<u16> out;
    for (const Message& m : messages) out.push_back(m.message);
    return out;
  }
};

// A pass gives at most ten read steps. The first covers 1 to 10, the second takes the remaining 11
// and 12 without wrapping round, and the third starts at 1 again.
TEST_F(JobTest, TwelveReadJobsTakeTwoPassesInQueueOrder) {
  for (u32 i = 1; i <= 12; i++) Job(kZTB_JOB_QUERY, i, _RECORD_STEP);
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(steps, (std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  steps.clear();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(steps, (std::vector<u32>{11, 12}));
  steps.clear();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps.front(), 1u);
  // _RECORD_STEP never ends a job, so each one is aborted before RunUntilIdle. The loop reads
  // j->next after the abort and so relies on the job staying allocated until a later pass.
  for (ZTBJOB* j = base->readQueue.first; j; j = j->next) _ZTB_JOB_ABORT(j);
  RunUntilIdle();
}

TEST_F(JobTest, ReadersWaitingOnTheirConnectionOrPausedAreNotStepped) {
  ZTBJOB* paused = Job(kZTB_JOB_QUERY, 1, _RECORD_STEP);
  paused->state |= kZTB_JS_PAUSED;
  Job(kZTB_JOB_QUERY, 2, _RECORD_STEP);
  EXPECT_EQ(_ZTB_JOB_EXECUTE(paused), 0);
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(steps, (std::vector<u32>{2}));
  static int dummy;
  paused->query = &dummy;
  paused->queryBorrowed = 1;
  paused->receive = [](ZTBJOB*, void*, u32, u8, u32) {};
  ZTB_JOB_CONTINUE_CURSOR(base, 0);
  steps.clear();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(steps, (std::vector<u32>{1, 2}));
  // True means there were jobs to abort. After RunUntilIdle has cleared them, the same call finds
  // none and returns false.
  EXPECT_TRUE(ZTB_JOB_ABORT_ALL_FOR_CURSOR(base, 0, 0, nullptr));
  RunUntilIdle();
  EXPECT_FALSE(ZTB_JOB_ABORT_ALL_FOR_CURSOR(base, 0, 0, nullptr));
}

TEST_F(JobTest, MaintenanceWaitsForReadsThenHoldsBackLaterWork) {
  Job(kZTB_JOB_QUERY, 1, _RECORD_AND_FINISH);
  Job(kZTB_JOB_REINDEX, 2, _RECORD_STEP);
  _ZTB_JOB_IDLE_ALL(base);  // the read job is stepped, the reindex waits
  EXPECT_EQ(steps, (std::vector<u32>{1}));
  _ZTB_JOB_IDLE_ALL(base);  // the read job ends; maintenance not yet entered this pass
  Job(kZTB_JOB_QUERY, 3, _RECORD_STEP);
  steps.clear();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(steps, (std::vector<u32>{3}));  // the new read still comes first
  for (ZTBJOB* j = base->readQueue.first; j; j = j->next) _ZTB_JOB_ABORT(j);
  _ZTB_JOB_IDLE_ALL(base);
  steps.clear();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(base->maintenanceMode, 1);
  Job(kZTB_JOB_QUERY, 4, _RECORD_STEP);
  // The list was last cleared before the previous pass, so it covers two passes: the reindex ran
  // twice and read 4 not at all.
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(steps, (std::vector<u32>{2, 2}));  // reads wait while maintenance work is queued
  _ZTB_JOB_FINISH(base->maintenance.first);
  // What this pass steps is not checked, as the list is cleared after it; the held-back read must
  // run in the following one.
  _ZTB_JOB_IDLE_ALL(base);
  steps.clear();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(base->maintenanceMode, 0);
  EXPECT_EQ(steps, (std::vector<u32>{4}));
  _ZTB_JOB_ABORT(base->readQueue.first);
  RunUntilIdle();
}

// 1 is begin, 2 continue and 3 end. With no write jobs queued, one pass delivers the begin and
// five continues; after the end call a single 3 arrives and the request is no longer current.
TEST_F(JobTest, CurrentTransactionGetsContinueOncePerWriteTurnUntilEnded) {
  u32 id = ZTB_BASE_TRANSACTION_REQUEST(base->baseId, _TRANSACTION, nullptr, 0);
  ASSERT_NE(id, 0u);
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(Kinds(), (std::vector<u16>{1, 2, 2, 2, 2, 2}));
  messages.clear();
  ZTB_BASE_TRANSACTION_END(base->baseId, id);
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(Kinds(), (std::vector<u16>{3}));
  EXPECT_EQ(base->currentRequest, nullptr);
  messages.clear();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_TRUE(messages.empty());
}

// Request a comes first but is deferred, so b becomes current and all messages of that pass carry
// b's id.
TEST_F(JobTest, TransactionsRunOneAtATimeAndADeferredOneLetsALaterOneFirst) {
  u32 a = ZTB_BASE_TRANSACTION_REQUEST(base->baseId, _TRANSACTION, nullptr, kZTB_TR_DEFER);
  u32 b = ZTB_BASE_TRANSACTION_REQUEST(base->baseId, _TRANSACTION, nullptr, 0);
  _ZTB_JOB_IDLE_ALL(base);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].id, b);
  for (const Message& m : messages) EXPECT_EQ(m.id, b);
  ZTB_BASE_TRANSACTION_END(base->baseId, b);
  // The list is cleared after the end call, so the 3 expected below must come from the pass and
  // not from the call.
  messages.clear();
  _ZTB_JOB_IDLE_ALL(base);  // b hears its end; a is only made current on the next pass
  EXPECT_EQ(Kinds(), (std::vector<u16>{3}));
  messages.clear();
  _ZTB_JOB_IDLE_ALL(base);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].id, a);
  EXPECT_EQ(messages[0].message, kZTB_TRANSACTION_BEGIN);
}

TEST_F(JobTest, ABeginAnsweredWithZeroEndsTheTransactionWithoutAnEnd) {
  gBeginAnswer = 0;
  u32 id = ZTB_BASE_TRANSACTION_REQUEST(base->baseId, _TRANSACTION, nullptr, 0);
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(Kinds(), (std::vector<u16>{1}));
  EXPECT_EQ(base->currentRequest, nullptr);
  // Ending a request that was already dropped at its begin has no effect: no message follows.
  ZTB_BASE_TRANSACTION_END(base->baseId, id);
  messages.clear();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_TRUE(messages.empty());
}

TEST_F(JobTest, ABeginThatTakesTooLongIsLogged) {
  gTicksForBegin = 31;
  ZTB_BASE_TRANSACTION_REQUEST(base->baseId, _TRANSACTION, nullptr, 0);
  Logged();
  _ZTB_JOB_IDLE_ALL(base);
  std::vector<std::string> lines = Logged();
  bool found = false;
  for (const std::string& l : lines) {
    if (l.find("Hook took long kZTB_TRANSACTION_BEGIN [31] - ") != std::string::npos) {
      found = true;
      EXPECT_NE(l.find(" in ZTB5"), std::string::npos) << l;
    }
  }
  EXPECT_TRUE(found);
  gTicksForBegin = 30;  // 30 ticks is not too long
  messages.clear();
  // The first transaction has to end before the second can begin. Its id is taken from the current
  // request because the return value was not kept.
  ZTB_BASE_TRANSACTION_END(base->baseId, base->currentRequest->id);
  _ZTB_JOB_IDLE_ALL(base);
  ZTB_BASE_TRANSACTION_REQUEST(base->baseId, _TRANSACTION, nullptr, 0);
  Logged();
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_FALSE(LoggedWith(Logged(), "Hook took long"));
}

TEST_F(JobTest, WritesOfTheCurrentTransactionGoFirstAndOthersWaitUnlessLetThrough) {
  // The value is passed as the request's flags. With 0 only job 2 runs; with 1 job 1 follows it,
  // although job 1 was queued first.
  for (u32 letWrites : {0u, 1u}) {
    u32 id = ZTB_BASE_TRANSACTION_REQUEST(base->baseId, _TRANSACTION, nullptr, letWrites);
    _ZTB_JOB_IDLE_ALL(base);  // current now
    steps.clear();
    Job(kZTB_JOB_INSERT, 1, _RECORD_AND_FINISH);  // no transaction
    ZTBJOB* mine = Job(kZTB_JOB_MODIFY, 2, _RECORD_AND_FINISH);
    mine->transactionId = id;
    _ZTB_JOB_IDLE_ALL(base);
    if (letWrites) {
      EXPECT_EQ(steps, (std::vector<u32>{2, 1})) << letWrites;
    } else {
      EXPECT_EQ(steps, (std::vector<u32>{2})) << letWrites;
    }
    ZTB_BASE_TRANSACTION_END(base->baseId, id);
    RunUntilIdle();
    for (int i = 0; i < 3; i++) _ZTB_JOB_IDLE_ALL(base);
    EXPECT_EQ(base->currentRequest, nullptr);
  }
}

TEST_F(JobTest, OnlyTheLastWriteJobOfATableClearsItsPendingWrites) {
  ZTBJOB* first = Job(kZTB_JOB_INSERT, 1, _RECORD_STEP);
  ZTBJOB* second = Job(kZTB_JOB_INSERT, 2, _RECORD_STEP);
  ZTBTABLE* t = Table(kCONT);
  // A flag and not a count: two inserts are queued and it still reads 1.
  EXPECT_EQ(t->writesPending, 1);
  ZTBJOB* reader = Job(kZTB_JOB_QUERY, 3, _RECORD_STEP);
  // A read created while writes are pending on its table is marked stale.
  EXPECT_TRUE(reader->state & kZTB_JS_STALE);
  EXPECT_EQ(_ZTB_JOB_KILL(first), 1);  // the write queue still holds the second
  EXPECT_EQ(t->writesPending, 1);
  _ZTB_JOB_KILL(second);
  EXPECT_EQ(t->writesPending, 0);
  _ZTB_JOB_KILL(reader);
  EXPECT_TRUE(ZTB_JOB_CUE_EMPTY(base));
}

TEST_F(JobTest, JobsAreRefusedForUnknownTypesTablesAndQueryOnlyTables) {
  Logged();
  EXPECT_EQ(_ZTB_JOB_CREATE(base, kCONT, 7), nullptr);
  EXPECT_EQ(_ZTB_JOB_CREATE(base, FOURCC("none"), kZTB_JOB_QUERY), nullptr);
  EXPECT_TRUE(LoggedWith(Logged(), "Table not found"));
  EXPECT_EQ(_ZTB_JOB_CREATE(base, kCONT, kZTB_JOB_SUB_SCAN), nullptr);  // sub-jobs are never queued
  Table(kCONT)->stored.flags |= kZTB_TF_QUERY_ONLY;
  EXPECT_EQ(_ZTB_JOB_CREATE(base, kCONT, kZTB_JOB_INSERT), nullptr);
  ZTBJOB* q = _ZTB_JOB_CREATE(base, kCONT, kZTB_JOB_QUERY);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->jobClass, kZTB_CLASS_READ);
  _ZTB_JOB_KILL(q);
  EXPECT_STREQ(_ZTB_JOB_LABEL(16), "contpack");
  EXPECT_STREQ(_ZTB_JOB_LABEL(9), "(job?)");
}

TEST_F(JobTest, SynchronousExecutionRunsTheBaseUntilTheJobEnds) {
  ZTBJOB* other = Job(kZTB_JOB_QUERY, 1, _RECORD_STEP);
  ZTBJOB* job = Job(kZTB_JOB_QUERY, 2, [](ZTBJOB* j) -> u8 {
    gSteps->push_back(j->jobId);
    // The list also holds the other job's steps, so this job may finish after fewer than three of
    // its own; the test below therefore sets only a lower bound.
    if (gSteps->size() >= 3) _ZTB_JOB_FINISH(j);
    return 1;
  });
  EXPECT_EQ(_ZTB_JOB_EXECUTE_SYNC(job), 1);
  EXPECT_GE(steps.size(), 3u);
  _ZTB_JOB_ABORT(other);
  ZTBJOB* failing = Job(kZTB_JOB_QUERY, 3, [](ZTBJOB* j) -> u8 {
    _ZTB_JOB_ABORT(j);
    return 1;
  });
  // The result tells how the job ended: 1 for a finish, 0 for an abort.
  EXPECT_EQ(_ZTB_JOB_EXECUTE_SYNC(failing), 0);
  RunUntilIdle();
}

TEST_F(JobTest, SubJobsRunBeforeTheirParentAndGoWithIt) {
  ZTBJOB* parent = Job(kZTB_JOB_QUERY, 1, _RECORD_STEP);
  ZTBJOB* sub = _ZTB_JOB_SUB_CREATE(parent, kZTB_JOB_SUB_SCAN);
  ASSERT_NE(sub, nullptr);
  sub->jobId = 9;
  sub->executor = _RECORD_STEP;
  EXPECT_EQ(base->runningScans, 1u);
  EXPECT_EQ(Table(kCONT)->runningScans, 1u);
  _ZTB_JOB_IDLE_ALL(base);
  EXPECT_EQ(steps, (std::vector<u32>{9}));
  // The parent has not been stepped yet; killing it takes the sub-job along, and both scan counts
  // return to 0.
  _ZTB_JOB_KILL(parent);
  EXPECT_EQ(base->runningScans, 0u);
  EXPECT_EQ(Table(kCONT)->runningScans, 0u);
}

}  // namespace
