// The async list, worker threads, locks, cookies and the framework clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "framework/qvt.h"
#include "platform/os_clock.h"

namespace {

// Drives the async list by hand against a clock that moves on request. The fixture creates the
// list; a test adds entries with the QV_ASYNC_NEW_ calls, moves time with Advance, runs one pass
// with Pass and reads what the callbacks left in Calls or Work. Callbacks and thread completions
// run on the test's own thread, so their plain fields need no lock, while thread functions run
// beside it and share atomics with it. The lock and cookie tests need no list, and the clock tests
// use a fixture of their own that pins the time zone to UTC.
constexpr std::int64_t kWall = 1767322800LL * 1000000;  // 2 January 2026 03:00:00 UTC

QVD Seconds(u8 s, u8 frames = 0) {
  QVD d{};
  d.seconds = s;
  d.frames = frames;
  return d;
}

// The cast drops any fraction of a microsecond and takes no negative argument: Advance(1.9) moves
// the clock by 1900000 us. Moving the clock runs nothing by itself; a due entry fires at the next
// pass.
void Advance(double seconds) { OS_CLOCK_ADVANCE_US(std::uint64_t(seconds * 1e6)); }
void Pass() { _QV_ASYNC_IDLE(nullptr); }

// Drives passes until the condition holds; false when the deadline passes first.
bool PassUntil(const std::function<bool()>& cond) {
  // The limit is measured on the steady clock because the framework's clock stands still in manual
  // mode and would never reach a deadline. Ten seconds is only used up when a test fails.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Pass();
    std::this_thread::yield();
  }
  return true;
}

// Waits like PassUntil but makes no passes, so a test can let threads finish and still assert that
// no completion has been delivered yet.
bool WaitUntil(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Reads the flag under the record's own mutex, since the worker may still be running while a test
// polls. Call it only before the pass that delivers the completion: that pass takes the entry off
// the list, and t must not be followed afterwards.
bool ThreadDone(QVASYNC* t) {
  QV_ASYNC_MUTEX_LOCK(t->mutex, 0, 0);
  bool done = t->done;
  QV_ASYNC_MUTEX_UNLOCK(t->mutex);
  return done;
}

// Records the callbacks of kinds 1 to 3.
struct Calls {
  // Holds results in call order, including the code of a final call made by an abort.
  std::vector<u32> results;
  // Stays empty unless the test sets the entry's abortFn to RecordAbort.
  std::vector<u32> aborts;
  // Optional action run from inside the callback, which lets a test change the list while a pass
  // is under way.
  std::function<void(u32)> onCall;
};

// Stores the result before running onCall. An abort made in onCall calls Record again from within,
// so the order must be this one for the outer result to come first, as in {0, kQVASYNC_ABORTED}.
void Record(u32 result, void* refcon) {
  auto* c = static_cast<Calls*>(refcon);
  c->results.push_back(result);
  if (c->onCall) c->onCall(result);
}

void RecordAbort(QVASYNC*, u32 code, void* refcon) { static_cast<Calls*>(refcon)->aborts.push_back(code); }

// Collects processed log lines; the log takes entries only while a core exists.
struct LogLines {
  std::vector<std::string> lines;
  bool madeCore = false;
  // The initializer looks at gCORE before the body calls _QV_CORE_CREATE, so madeCore tells
  // whether the core was already there. The destructor then leaves a core it found alone.
  LogLines() : madeCore(gCORE == nullptr) { _QV_CORE_CREATE(); }
  ~LogLines() {
    if (madeCore) _QV_CORE_DESTROY();
  }
  // The line is a Pascal string: byte 0 is the length and the text starts at byte 1 with no
  // terminator to rely on, so both are given to the string constructor, which copies the text.
  static void Tap(ConstStringPtr line, i32, void* refcon) {
    static_cast<LogLines*>(refcon)->lines.emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
  }
  void Drain() {
    u8 running = ap.running;
    ap.running = 1;
    // The tap holds a pointer to this object, so it is installed for the loop and removed right
    // after it; otherwise a later log line could reach an object that has gone.
    QV_CORE_ERROR_SET_TAP(Tap, this);
    // A fixed number of idle calls with no look at the queue, enough for the few lines these tests
    // log.
    for (int i = 0; i < 100; ++i) _QV_CORE_ERROR_IDLE();
    QV_CORE_ERROR_SET_TAP(nullptr, nullptr);
    ap.running = running;
  }
  // Searches the lines of all Drain calls so far, because Drain adds to the collection and does
  // not clear it.
  bool Has(const std::string& part) const {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is stopped and set before the list exists, so no entry gets a due time from the
    // host's running clock.
    OS_CLOCK_SET_MANUAL(true);
    OS_CLOCK_SET_WALL_US(kWall);
    _QV_ASYNC_INIT();
  }
  // The list goes first, while the core and the manual clock are still in place.
  void TearDown() override {
    _QV_ASYNC_KILL();
    _QV_CORE_DESTROY();
    OS_CLOCK_SET_MANUAL(false);
  }
};

// ---- delays, timers, intervals ----

TEST_F(AsyncTest, ZeroDelayAndTimerWithoutTimeFireOnceOnTheNextPass) {
  Calls delay, timer;
  QVD zero{};
  QVASYNC *d1, *d2, *t;
  // A zero duration and a null duration mean the same here: due at once. A timer with a null time
  // behaves likewise.
  ASSERT_EQ(QV_ASYNC_NEW_DELAY(&d1, 0, &zero, Record, &delay), 1);
  ASSERT_EQ(QV_ASYNC_NEW_DELAY(&d2, 0, nullptr, Record, &delay), 1);
  ASSERT_EQ(QV_ASYNC_NEW_TIMER(&t, 0, nullptr, Record, &timer), 1);
  // Creating an entry does not call back, even when it is already due; that takes a pass.
  EXPECT_TRUE(delay.results.empty());
  Pass();
  EXPECT_EQ(delay.results, (std::vector<u32>{0, 0}));
  EXPECT_EQ(timer.results, (std::vector<u32>{0}));
  // The entries have been removed, so the pointers serve as keys for the lookup and must not be
  // dereferenced.
  EXPECT_FALSE(_QV_ASYNC_IS_LISTED(d1) || _QV_ASYNC_IS_LISTED(d2) || _QV_ASYNC_IS_LISTED(t));
  Pass();
  EXPECT_EQ(delay.results.size(), 2u);
}

TEST_F(AsyncTest, DelayWaitsForItsDurationAndTimerForItsTime) {
  Calls delay, timer;
  QVD two = Seconds(2);
  ASSERT_EQ(QV_ASYNC_NEW_DELAY(nullptr, 0, &two, Record, &delay), 1);
  QVT due;
  QV_ASYNC_CLOCK_TIME(&due);
  // Adds without a carry into the minutes. That works because kWall has 0 seconds; a start at
  // second 55 or later would give a time that does not exist.
  due.second = u8(due.second + 5);
  ASSERT_EQ(QV_ASYNC_NEW_TIMER(nullptr, 0, &due, Record, &timer), 1);
  Advance(1.9);
  Pass();
  EXPECT_TRUE(delay.results.empty());
  // The clock is now at exactly 2.0 s, and the delay fires on equality, not just after its due
  // time.
  Advance(0.1);
  Pass();
  EXPECT_EQ(delay.results.size(), 1u);
  EXPECT_TRUE(timer.results.empty());
  Advance(3);
  Pass();
  EXPECT_EQ(timer.results.size(), 1u);
}

TEST_F(AsyncTest, ThePassStoresTheClockInTheApplicationRecord) {
  // Cleared first, so that matching values can only have come from the pass. The stopped clock
  // makes the second reading equal to the one the pass took.
  ap.now = QVT{};
  Pass();
  QVT now;
  QV_ASYNC_CLOCK_TIME(&now);
  EXPECT_EQ(ap.now.day, now.day);
  EXPECT_EQ(ap.now.second, now.second);
}

TEST_F(AsyncTest, IntervalIsMeasuredFromThePassThatFiredIt) {
  Calls c;
  QVD one = Seconds(1);
  QVASYNC* e;
  ASSERT_EQ(QV_ASYNC_NEW_INTERVAL(&e, 0, &one, Record, &c), 1);
  // Fires 0.5 s late, at 1.5 s, which moves the next due time to 2.5 s. Counting from the old due
  // time would have given 2.0 s.
  Advance(1.5);
  Pass();
  ASSERT_EQ(c.results.size(), 1u);
  Advance(0.6);  // 2.1 s: past the old due time + 1 s, but not 1 s after the firing pass
  Pass();
  EXPECT_EQ(c.results.size(), 1u);
  // Reaches 2.5 s, exactly one second after the firing pass.
  Advance(0.4);
  Pass();
  EXPECT_EQ(c.results.size(), 2u);
  // An interval does not end by itself. The abort marks it dead and the next pass takes it off the
  // list.
  QV_ASYNC_ABORT(e, 0);
  Pass();
  EXPECT_FALSE(_QV_ASYNC_IS_LISTED(e));
}

TEST_F(AsyncTest, IntervalAbortedFromItsCallbackFiresNoMoreAndGoesOnTheFollowingPass) {
  Calls c;
  QVD one = Seconds(1);
  QVASYNC* e = nullptr;
  // The abort calls back at once with kQVASYNC_ABORTED and so enters this lambda a second time;
  // the check for 0 lets only the interval's own call make the request.
  c.onCall = [&](u32 r) {
    if (r == 0) QV_ASYNC_ABORT(e, 0);
  };
  ASSERT_EQ(QV_ASYNC_NEW_INTERVAL(&e, 0, &one, Record, &c), 1);
  Advance(1);
  Pass();
  EXPECT_EQ(c.results, (std::vector<u32>{0, kQVASYNC_ABORTED}));
  // The entry is dead but still listed, because the pass was standing on it when it was aborted.
  EXPECT_TRUE(_QV_ASYNC_IS_LISTED(e));
  // Five seconds would be enough for another firing, so an unchanged count shows that a dead entry
  // is dropped without a call.
  Advance(5);
  Pass();
  EXPECT_EQ(c.results.size(), 2u);
  EXPECT_FALSE(_QV_ASYNC_IS_LISTED(e));
}

TEST_F(AsyncTest, AbortCallsBackWithItsCodeOnceAndThenTheAbortCallback) {
  // Code 0 is replaced by kQVASYNC_ABORTED, so that a callback can tell an abort from the ordinary
  // result 0. Other codes arrive as given: 7 stays 7.
  struct Case {
    u32 code, expected;
  } cases[] = {{0, kQVASYNC_ABORTED}, {7, 7}};
  for (const Case& k : cases) {
    Calls c;
    QVD ten = Seconds(10);
    QVASYNC* e;
    ASSERT_EQ(QV_ASYNC_NEW_DELAY(&e, 0, &ten, Record, &c), 1);
    // The abort callback is not a constructor argument and is set on the record afterwards.
    e->abortFn = RecordAbort;
    QV_ASYNC_ABORT(e, k.code);
    QV_ASYNC_ABORT(e, k.code);  // already dead: its last callback has been made
    // Checked before any pass: both callbacks are made inside QV_ASYNC_ABORT itself.
    EXPECT_EQ(c.results, (std::vector<u32>{k.expected}));
    EXPECT_EQ(c.aborts, (std::vector<u32>{k.expected}));
    Pass();
    EXPECT_FALSE(_QV_ASYNC_IS_LISTED(e));
  }
}

TEST_F(AsyncTest, EntriesNotListedAreLoggedAndLeftAlone) {
  LogLines log;
  log.Drain();
  // A record that was never put on the list. Both calls have to look it up there before touching
  // it, and they report a failed lookup to the log.
  QVASYNC stray{};
  QV_ASYNC_ABORT(&stray, 0);
  QV_ASYNC_THREAD_KILL(&stray);
  log.Drain();
  EXPECT_TRUE(log.Has("QV_ASYNC_ABORT [-1] - Async not found..."));
  EXPECT_TRUE(log.Has("QV_ASYNC_THREAD_KILL [-1] - Async Thread not found..."));
}

TEST_F(AsyncTest, FinishedCallsBackAndRemovesAtOnceEvenDuringAPass) {
  Calls first, second;
  QVASYNC *a, *b;
  ASSERT_EQ(QV_ASYNC_NEW_TIMER(&a, 0, nullptr, Record, &first), 1);
  QVD ten = Seconds(10);
  ASSERT_EQ(QV_ASYNC_NEW_DELAY(&b, 0, &ten, Record, &second), 1);
  // QV_ASYNC_FINISHED hands the callback whatever result the record holds. The ten second delay is
  // not due in this test, so the 42 can only come by that way.
  b->result = 42;
  // a was made first, so the pass calls it while b is still ahead. The pass must look up its next
  // entry after the callback returns; a pointer taken before the call would lead to the removed b.
  first.onCall = [&](u32) { QV_ASYNC_FINISHED(b); };  // removes the entry the pass goes to next
  Pass();
  EXPECT_EQ(second.results, (std::vector<u32>{42}));
  EXPECT_FALSE(_QV_ASYNC_IS_LISTED(b));
}

TEST_F(AsyncTest, HeldAndPausedEntriesAreSkipped) {
  Calls held, paused;
  QVASYNC* h;
  ASSERT_EQ(QV_ASYNC_NEW_TIMER(&h, kQVASYNC_HELD, nullptr, Record, &held), 1);
  QVASYNC* p;
  ASSERT_EQ(QV_ASYNC_NEW_TIMER(&p, kQVASYNC_START_PAUSED, nullptr, Record, &paused), 1);
  Pass();
  Pass();
  EXPECT_TRUE(held.results.empty());
  EXPECT_TRUE(paused.results.empty());
  // Clearing the flag releases the entry, and as it has no time set it is due on the very next
  // pass.
  h->flags = 0;
  Pass();
  EXPECT_EQ(held.results.size(), 1u);
  QV_ASYNC_ABORT(p, 1);
  Pass();
}

TEST_F(AsyncTest, ConstructorsRefuseMissingArguments) {
  QVD one = Seconds(1);
  QVASYNC* out = nullptr;
  EXPECT_EQ(QV_ASYNC_NEW_DELAY(&out, 0, &one, nullptr, nullptr), 0);
  EXPECT_EQ(QV_ASYNC_NEW_TIMER(&out, 0, nullptr, nullptr, nullptr), 0);
  // A delay accepts a null duration as zero, but an interval needs one and is refused.
  EXPECT_EQ(QV_ASYNC_NEW_INTERVAL(&out, 0, nullptr, Record, nullptr), 0);
  EXPECT_EQ(QV_ASYNC_NEW_THREAD(&out, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QV_ASYNC_NEW_DEFERRED_CALLBACK(0, 1, 2, 3, 4, nullptr), 0);
  // A refused constructor leaves the caller's pointer as it was.
  EXPECT_EQ(out, nullptr);
}

// ---- deferred calls ----

std::vector<std::uintptr_t> gDeferred;
// Appends the four arguments flat, so one run adds four elements and a size of 4 means exactly one
// run. The vector outlives a test, which is why users clear it first.
void Deferred(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, std::uintptr_t d) {
  gDeferred.insert(gDeferred.end(), {a, b, c, d});
}

TEST_F(AsyncTest, DeferredCallRunsOnTheSecondPassThatReachesIt) {
  gDeferred.clear();
  int local = 0;
  // The address of a local as fourth argument shows that a full pointer-width value comes through
  // unshortened.
  ASSERT_EQ(QV_ASYNC_NEW_DEFERRED_CALLBACK(0, 1, 2, 3, reinterpret_cast<std::uintptr_t>(&local), Deferred), 1);
  // The first pass that reaches the entry lets it stand; the second runs it and the third finds it
  // gone.
  Pass();
  EXPECT_TRUE(gDeferred.empty());
  Pass();
  EXPECT_EQ(gDeferred, (std::vector<std::uintptr_t>{1, 2, 3, reinterpret_cast<std::uintptr_t>(&local)}));
  Pass();
  EXPECT_EQ(gDeferred.size(), 4u);
}

TEST_F(AsyncTest, DeferredCallMadeDuringAPassRunsNoEarlierThanTheNextPass) {
  gDeferred.clear();
  Calls c;
  // The timer fires once, so exactly one deferred call is made, from inside the pass.
  c.onCall = [](u32) { QV_ASYNC_NEW_DEFERRED_CALLBACK(0, 9, 9, 9, 9, Deferred); };
  ASSERT_EQ(QV_ASYNC_NEW_TIMER(nullptr, 0, nullptr, Record, &c), 1);
  Pass();  // made here, behind the entry the pass stood on: this pass does not reach it
  EXPECT_TRUE(gDeferred.empty());
  Pass();  // first pass that reaches it
  EXPECT_TRUE(gDeferred.empty());
  Pass();
  EXPECT_EQ(gDeferred.size(), 4u);
}

// ---- threads ----

struct Work {
  int index = 0;
  // Written by the worker and read by the test, hence atomic; the plain fields below are written
  // by the completion on the test's thread.
  std::atomic<bool> ran{false};
  std::atomic<bool> waitForAbort{false};
  std::vector<int>* order = nullptr;
  std::thread::id completedOn;
  u32 result = 0, out = 0;
  int completions = 0;
};

// Returns index and leaves 100 + index in the record, so 5 gives result 5 and out 105. With
// waitForAbort set it polls until an abort is requested and then returns 0, so such a test must
// signal, kill or join the thread or it will not end.
u32 WorkFn(QVASYNC* record, void* arg) {
  auto* w = static_cast<Work*>(arg);
  w->ran = true;
  if (w->waitForAbort)
    while (!QV_ASYNC_THREAD_TASK_IS_ABORTED(record)) std::this_thread::yield();
  record->out = u32(100 + w->index);
  return w->waitForAbort ? 0 : u32(w->index);
}

// Pushes to the shared order vector without a lock, which holds because completions run on one
// thread.
void WorkDone(QVASYNC*, u32 result, u32 out, void* refcon) {
  auto* w = static_cast<Work*>(refcon);
  w->result = result;
  w->out = out;
  w->completedOn = std::this_thread::get_id();
  ++w->completions;
  if (w->order) w->order->push_back(w->index);
}

TEST_F(AsyncTest, CompletionsReachTheMainThreadInQueueOrder) {
  std::vector<int> order;
  Work w[3];
  QVASYNC* t[3];
  for (int i = 0; i < 3; ++i) {
    // Starts at 1 so that no expected result equals the 0 a Work begins with.
    w[i].index = i + 1;
    w[i].order = &order;
    ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t[i], 0, WorkFn, &w[i], WorkDone, &w[i]), 1);
  }
  Pass();  // starts them
  // Waits until the threads are done without making a pass. The threads may finish in any order;
  // the single pass below then finds three finished entries and delivers them as queued.
  ASSERT_TRUE(WaitUntil([&] { return ThreadDone(t[0]) && ThreadDone(t[1]) && ThreadDone(t[2]); }));
  EXPECT_TRUE(order.empty());
  Pass();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w[i].result, u32(i + 1));
    EXPECT_EQ(w[i].out, u32(101 + i));
    EXPECT_EQ(w[i].completedOn, std::this_thread::get_id());
    EXPECT_FALSE(_QV_ASYNC_IS_LISTED(t[i]));
  }
}

TEST_F(AsyncTest, SignalledAbortCodeWinsOverAZeroAnswer) {
  Work w;
  w.waitForAbort = true;
  QVASYNC* t;
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t, 0, WorkFn, &w, WorkDone, &w), 1);
  Pass();
  // Makes sure the function is already running, so the signal reaches it in its polling loop and
  // not before its start.
  ASSERT_TRUE(WaitUntil([&] { return w.ran.load(); }));
  QV_ASYNC_THREAD_SIGNAL_ABORT(t, 7);
  ASSERT_TRUE(PassUntil([&] { return w.completions == 1; }));
  // The function answered 0, so the signalled 7 takes its place.
  EXPECT_EQ(w.result, 7u);
}

TEST_F(AsyncTest, PausedThreadWaitsForItsStart) {
  Work w;
  QVASYNC* t;
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t, kQVASYNC_START_PAUSED, WorkFn, &w, WorkDone, &w), 1);
  // Passes start an ordinary thread entry but not a paused one.
  for (int i = 0; i < 5; ++i) Pass();
  EXPECT_FALSE(w.ran);  // blocked on its start queue, so this cannot race
  QV_ASYNC_THREAD_START(t);
  ASSERT_TRUE(WaitUntil([&] { return ThreadDone(t); }));
  // The function has returned, yet its completion still waits for a pass.
  EXPECT_EQ(w.completions, 0);
  Pass();
  EXPECT_EQ(w.completions, 1);
}

TEST_F(AsyncTest, JoinHandsOutTheResultsRunsTheCompletionAndDeletes) {
  // The join's own abort request (code 0) must not cost a thread its answer, whether the thread
  // returns after the request or had already returned before the join began.
  struct Case {
    const char* what;
    i32 flags;
    bool startFirst;
    bool returnedFirst;
  } cases[] = {
      {"running when joined", 0, true, false},
      {"returned before the join", 0, true, true},
      {"never started", kQVASYNC_START_PAUSED, false, false},
  };
  for (const Case& k : cases) {
    Work w;
    w.index = 5;
    QVASYNC* t;
    ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t, k.flags, WorkFn, &w, WorkDone, &w), 1);
    // The first pass is what starts an unpaused thread, so without it the entry is still waiting
    // to start.
    if (k.startFirst) Pass();
    if (k.returnedFirst) {
      ASSERT_TRUE(WaitUntil([&] { return ThreadDone(t); })) << k.what;
    }
    u32 out = 0, result = 0;
    // The join starts a thread that has not begun, waits for it and makes the completion itself,
    // so w is filled without a further pass. With index 5 each case must give 5 and 105.
    EXPECT_EQ(QV_ASYNC_THREAD_JOIN(t, &out, &result), 1) << k.what;
    EXPECT_TRUE(w.ran) << k.what;
    EXPECT_EQ(result, 5u) << k.what;
    EXPECT_EQ(out, 105u) << k.what;
    EXPECT_EQ(w.completions, 1) << k.what;
    EXPECT_EQ(w.result, 5u) << k.what;
    EXPECT_FALSE(_QV_ASYNC_IS_LISTED(t)) << k.what;
  }
}

TEST_F(AsyncTest, KillStopsTheThreadWithoutItsCompletion) {
  Work running, waiting;
  running.waitForAbort = true;
  QVASYNC *r, *p;
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&r, 0, WorkFn, &running, WorkDone, &running), 1);
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&p, kQVASYNC_START_PAUSED, WorkFn, &waiting, WorkDone, &waiting), 1);
  Pass();
  ASSERT_TRUE(WaitUntil([&] { return running.ran.load(); }));
  QV_ASYNC_THREAD_KILL(r);  // returns once the thread has seen the request and ended
  QV_ASYNC_THREAD_KILL(p);
  EXPECT_FALSE(_QV_ASYNC_IS_LISTED(r));
  EXPECT_FALSE(_QV_ASYNC_IS_LISTED(p));
  EXPECT_FALSE(waiting.ran);  // never started, so its function never ran
  // A pass after the kills would deliver any completion still pending, so the zero count covers
  // late ones too.
  Pass();
  EXPECT_EQ(running.completions + waiting.completions, 0);
}

TEST_F(AsyncTest, AbortLeavesThreadEntriesToTheirOwnCalls) {
  Work w;
  w.waitForAbort = true;
  QVASYNC* t;
  ASSERT_EQ(QV_ASYNC_NEW_THREAD(&t, 0, WorkFn, &w, WorkDone, &w), 1);
  // A plain abort does not even set the abort request on a thread entry, as the check below shows.
  QV_ASYNC_ABORT(t, 3);
  EXPECT_TRUE(_QV_ASYNC_IS_LISTED(t));
  EXPECT_FALSE(QV_ASYNC_THREAD_TASK_IS_ABORTED(t));
  // A null record counts as aborted, so a polling loop given one ends at once.
  EXPECT_TRUE(QV_ASYNC_THREAD_TASK_IS_ABORTED(nullptr));
  // No pass has run, so the join has to start the thread; its own abort request then ends the
  // polling loop. It must come before the test returns, because the thread uses the local w.
  QV_ASYNC_THREAD_JOIN(t, nullptr, nullptr);
}

TEST_F(AsyncTest, TheCoreHookRunsThePass) {
  Calls c;
  ASSERT_EQ(QV_ASYNC_NEW_TIMER(nullptr, 0, nullptr, Record, &c), 1);
  // The test registers nothing itself: after the fixture's _QV_ASYNC_INIT the idle hook already
  // leads to the pass.
  QV_CORE_HOOK_CALL(kQVHOOK_IDLE);
  EXPECT_EQ(c.results.size(), 1u);
}

// ---- locks ----

TEST(AsyncLocks, NullHandles) {
  EXPECT_EQ(QV_ASYNC_MUTEX_LOCK(nullptr, 0, 0), 0);
  // Entering a null section reports success, while locking a null mutex and waiting on a null
  // semaphore are refused.
  EXPECT_EQ(QV_ASYNC_CRITSECT_ENTER(nullptr), 1);
  EXPECT_EQ(QV_ASYNC_SEMA_WAITFOR(nullptr), 0);
  QV_ASYNC_MUTEX_UNLOCK(nullptr);
  QV_ASYNC_CRITSECT_LEAVE(nullptr);
  QV_ASYNC_SEMA_SIGNAL(nullptr);
  QVMUTEX m = nullptr;
  QV_ASYNC_MUTEX_DISPOSE(&m);
  QV_ASYNC_MUTEX_DISPOSE(nullptr);
}

TEST(AsyncLocks, MutexTimedLockGivesUpWhileHeld) {
  QVMUTEX m = QV_ASYNC_MUTEX_CREATE();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QV_ASYNC_MUTEX_LOCK(m, 0, 0), 1);
  // The holder itself is refused: unlike the critical section, this mutex is not reentrant. A
  // second argument of 1 asks for a limited wait, whose length is the third.
  EXPECT_EQ(QV_ASYNC_MUTEX_LOCK(m, 1, 0), 0);          // no wait
  EXPECT_EQ(QV_ASYNC_MUTEX_LOCK(m, 1, 5), 0);          // 5 ms
  // A negative wait counts microseconds where a positive one counts milliseconds: -500 is 500 us,
  // passed through the unsigned parameter.
  EXPECT_EQ(QV_ASYNC_MUTEX_LOCK(m, 1, u32(-500)), 0);  // 500 us
  QV_ASYNC_MUTEX_UNLOCK(m);
  EXPECT_EQ(QV_ASYNC_MUTEX_LOCK(m, 1, 0), 1);
  QV_ASYNC_MUTEX_UNLOCK(m);
  // Dispose sets the caller's handle to null, so a copy is kept to try the old value.
  QVMUTEX stale = m;
  QV_ASYNC_MUTEX_DISPOSE(&m);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(QV_ASYNC_MUTEX_LOCK(stale, 0, 0), 0);  // disposed: refused, not waited on
}

TEST(AsyncLocks, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  QVCRITSECT cs = QV_ASYNC_CRITSECT_CREATE();
  ASSERT_NE(cs, nullptr);
  ASSERT_EQ(QV_ASYNC_CRITSECT_ENTER(cs), 1);
  ASSERT_EQ(QV_ASYNC_CRITSECT_ENTER(cs), 1);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    if (QV_ASYNC_CRITSECT_ENTER(cs)) {
      entered = true;
      QV_ASYNC_CRITSECT_LEAVE(cs);
    }
  });
  // Two entries need two leaves. This one lowers the depth from 2 to 1, and the other thread stays
  // out.
  QV_ASYNC_CRITSECT_LEAVE(cs);
  EXPECT_FALSE(entered);  // still held once by this thread
  // Must come before the join, or the other thread would wait for the section while this one waits
  // for the thread.
  QV_ASYNC_CRITSECT_LEAVE(cs);
  other.join();
  EXPECT_TRUE(entered);
  QV_ASYNC_CRITSECT_DISPOSE(&cs);
}

TEST(AsyncLocks, CriticalSectionKeepsContendingThreadsApart) {
  QVCRITSECT cs = QV_ASYNC_CRITSECT_CREATE();
  constexpr int kThreads = 4, kRounds = 20000;
  long counter = 0;  // plain on purpose: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(QV_ASYNC_CRITSECT_ENTER(cs), 1);
        // The nested entry tests reentrancy under contention: the section must stay held after the
        // first of the two leaves.
        ASSERT_EQ(QV_ASYNC_CRITSECT_ENTER(cs), 1);
        ++counter;
        QV_ASYNC_CRITSECT_LEAVE(cs);
        QV_ASYNC_CRITSECT_LEAVE(cs);
      }
    });
  for (auto& th : threads) th.join();
  // 4 threads times 20000 rounds is 80000; a lost increment would make it less.
  EXPECT_EQ(counter, long(kThreads) * kRounds);
  QV_ASYNC_CRITSECT_DISPOSE(&cs);
}

TEST(AsyncLocks, DisposedCriticalSectionRefusesEntryAlsoToAWaiter) {
  QVCRITSECT cs = QV_ASYNC_CRITSECT_CREATE();
  ASSERT_EQ(QV_ASYNC_CRITSECT_ENTER(cs), 1);
  std::atomic<int> answer{-1};
  // The handle is captured by value because dispose sets cs to null, and entering a null section
  // answers 1 instead of the expected 0.
  std::thread waiter([&answer, cs] { answer = QV_ASYNC_CRITSECT_ENTER(cs); });
  QVCRITSECT stale = cs;
  // Disposed while still held. Whether the waiter is already blocked or has yet to call, its
  // answer must be 0.
  QV_ASYNC_CRITSECT_DISPOSE(&cs);
  waiter.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(QV_ASYNC_CRITSECT_ENTER(stale), 0);
  // A new section may take the old one's place; the stale handle still does not reach it.
  QVCRITSECT fresh = QV_ASYNC_CRITSECT_CREATE();
  EXPECT_EQ(QV_ASYNC_CRITSECT_ENTER(stale), 0);
  EXPECT_EQ(QV_ASYNC_CRITSECT_ENTER(fresh), 1);
  QV_ASYNC_CRITSECT_LEAVE(fresh);
  QV_ASYNC_CRITSECT_DISPOSE(&fresh);
}

TEST(AsyncLocks, SemaphoreCountsAndHandsOverBetweenThreads) {
  // The count starts at 2, so the first two waits return at once and later ones need a signal.
  QVSEMA s = QV_ASYNC_SEMA_CREATE(2, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(QV_ASYNC_SEMA_WAITFOR(s), 1);
  EXPECT_EQ(QV_ASYNC_SEMA_WAITFOR(s), 1);
  std::atomic<int> got{0};
  std::thread consumer([&] {
    // Adds up the answers: three successful waits give 3, matched by the three signals below.
    for (int i = 0; i < 3; ++i) got += QV_ASYNC_SEMA_WAITFOR(s);
  });
  for (int i = 0; i < 3; ++i) QV_ASYNC_SEMA_SIGNAL(s);
  consumer.join();
  EXPECT_EQ(got, 3);
  std::atomic<int> afterDispose{-1};
  // The result is the same whether the wait begins before or after the dispose. The handle is
  // copied because dispose clears the variable.
  std::thread blocked([&afterDispose, s] { afterDispose = QV_ASYNC_SEMA_WAITFOR(s); });
  QV_ASYNC_SEMA_DISPOSE(&s);
  blocked.join();
  EXPECT_EQ(afterDispose, 0);
}

// ---- cookies ----

TEST(AsyncCookies, RegisterFindUnregister) {
  int a = 0, b = 0;
  QVCOOKIE ia = QV_ASYNC_REGISTER_COOKIE(&a);
  // 0 is the id of a failed registration, so a real cookie must differ from it.
  ASSERT_NE(ia, 0u);
  EXPECT_EQ(QV_ASYNC_REGISTER_COOKIE(nullptr), 0u);
  QVCOOKIE ib = QV_ASYNC_REGISTER_COOKIE(&b);
  EXPECT_EQ(ib, ia + 2);  // the NULL registration used up an id
  EXPECT_EQ(QV_ASYNC_FIND_COOKIE(ia), &a);
  EXPECT_EQ(QV_ASYNC_FIND_COOKIE(ib), &b);
  QV_ASYNC_UNREGISTER_COOKIE(ia);
  // Created before the failing lookup, because the log needs a core at the moment the message is
  // made.
  LogLines log;
  log.Drain();
  EXPECT_EQ(QV_ASYNC_FIND_COOKIE(ia), nullptr);
  EXPECT_EQ(QV_ASYNC_FIND_COOKIE(ib), &b);
  log.Drain();
  EXPECT_TRUE(log.Has("[QV Async] Cookie not found [-1]"));
  QV_ASYNC_UNREGISTER_COOKIE(ib);
}

TEST(AsyncCookies, ConcurrentRegistrationsGetDistinctIds) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<QVCOOKIE>> ids(kThreads);
  std::vector<std::thread> threads;
  static int target;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends to its own vector, and the outer one was sized beforehand, so no lock
      // is needed. The same pointer is registered 800 times and must get a new id every time.
      for (int i = 0; i < kEach; ++i) ids[t].push_back(QV_ASYNC_REGISTER_COOKIE(&target));
    });
  for (auto& th : threads) th.join();
  std::vector<QVCOOKIE> all;
  for (auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // After sorting, equal ids would stand next to each other, so finding no equal neighbours means
  // no duplicates.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (QVCOOKIE id : all) {
    EXPECT_EQ(QV_ASYNC_FIND_COOKIE(id), &target);
    QV_ASYNC_UNREGISTER_COOKIE(id);
  }
}

// ---- clock ----

struct Source {
  QVT time{};
  u32 micros = 0;
  std::vector<std::pair<u8, u32>> calls;  // set, arg
};

// Acts as a settable clock: a set request copies the time in, a read copies it out, and both are
// noted with their argument.
u32 SourceFn(QVT* t, u8 set, u32 arg, void* refcon) {
  auto* s = static_cast<Source*>(refcon);
  s->calls.emplace_back(set, arg);
  if (set)
    s->time = *t;
  else
    *t = s->time;
  return s->micros;
}

class AsyncClock : public ::testing::Test {
 protected:
  std::string savedTz;
  bool hadTz = false;
  void SetUp() override {
    // The comma joins both assignments under the if. The value is copied before setenv can change
    // the environment, and hadTz tells an unset variable from an empty one.
    if (const char* tz = std::getenv("TZ")) savedTz = tz, hadTz = true;
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed variable.
    tzset();
    OS_CLOCK_SET_MANUAL(true);
  }
  void TearDown() override {
    // The source points to a local of the test, so it is removed before anything else can read the
    // clock.
    QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
    OS_CLOCK_SET_MANUAL(false);
    if (hadTz)
      setenv("TZ", savedTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

TEST_F(AsyncClock, SystemClockGivesDayNumberTimeAndFrames) {
  SMPTE_SET_FORMAT(kSMPTE_25);
  OS_CLOCK_SET_WALL_US(kWall + (4 * 60 + 5) * 1000000LL + 480000);  // 03:04:05.48
  QVT t;
  EXPECT_EQ(QV_ASYNC_CLOCK_TIME(&t), 480000u);
  EXPECT_EQ(t.day, 141427u + 20455u);  // 1 January 1970 is day 141427; 2 January 2026 is 20455 later
  EXPECT_EQ(t.hour, 3);
  EXPECT_EQ(t.minute, 4);
  EXPECT_EQ(t.second, 5);
  // At 25 frames a second a frame lasts 40000 us, and 480000 / 40000 is 12.
  EXPECT_EQ(t.frame, 12);
  // Counts frames since midnight: 90000 an hour, 1500 a minute and 25 a second, here 276137.
  EXPECT_EQ(QV_ASYNC_CLOCK_CYCLE(), 3u * 90000 + 4 * 1500 + 5 * 25 + 12);
}

TEST_F(AsyncClock, ExternalSourceServesReadsAndSetsUntilRemoved) {
  Source s;
  // The order is hour, minute, second, frame, day.
  s.time = QVT{10, 20, 30, 4, 150000};
  s.micros = 160000;
  QV_ASYNC_CLOCK_SET_SOURCE(SourceFn, &s);
  QVT t;
  EXPECT_EQ(QV_ASYNC_CLOCK_TIME2(&t, 9), 160000u);
  EXPECT_EQ(t.day, 150000u);
  EXPECT_EQ(t.hour, 10);
  QVT set{1, 2, 3, 0, 150001};
  EXPECT_EQ(QV_ASYNC_CLOCK_SET_TIME(&set), 1);
  EXPECT_EQ(s.time.day, 150001u);
  // The 9 given to the read is handed on as the source's argument; setting the time passes 0.
  EXPECT_EQ(s.calls, (std::vector<std::pair<u8, u32>>{{0, 9}, {1, 0}}));
  QV_ASYNC_CLOCK_RTC_TIME(&t);  // always the system clock
  EXPECT_EQ(s.calls.size(), 2u);
  QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
  OS_CLOCK_SET_WALL_US(kWall);
  QV_ASYNC_CLOCK_TIME(&t);
  EXPECT_EQ(t.day, 141427u + 20455u);
}

TEST_F(AsyncClock, SettingTheTimeWithoutASourceMovesTheProgramsClockOverTheHosts) {
  OS_CLOCK_SET_WALL_US(kWall);
  QVT t;
  QV_ASYNC_CLOCK_TIME(&t);
  t.hour = 5;
  t.frame = 0;
  EXPECT_EQ(QV_ASYNC_CLOCK_SET_TIME(&t), 1);
  // The machine's clock is not the server's to set: only the program's own offset moved.
  EXPECT_EQ(OS_CLOCK_WALL_US(), kWall);
  // From 03:00 to 05:00 is 7200 s, so the offset is 7200000000 us.
  EXPECT_EQ(OS_CLOCK_PROGRAM_OFFSET_US(), 2 * 3600 * 1000000LL);
  QVT now;
  EXPECT_EQ(QV_ASYNC_CLOCK_TIME(&now), 0u);
  EXPECT_EQ(QVT_TIME_WORD(&now), QVT_TIME_WORD(&t));
  // This reading ignores an external source but does include the program's offset.
  QV_ASYNC_CLOCK_RTC_TIME(&now);
  EXPECT_EQ(now.hour, 5);
}

}  // namespace
