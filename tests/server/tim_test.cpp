// The timed events on the stopped clock (25 frames per second): slot tests, one-shot events in and
// beyond their window, repeating events, callbacks that run a pass or remove events from inside a
// pass, the end of the manager, and the house clock set from a source less the lock's offset.
#include <gtest/gtest.h>

#include <vector>

#include "../framework/log_capture.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_due.h"
#include "platform/os_clock.h"
#include "platform/os_deadline.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "server/tim.h"
#include "server/tim_lock.h"

namespace {

struct Fired {
  TimEvent* event;
  u16 message;
};
std::vector<Fired> gFired;
// What a callback does besides recording: nothing, run a pass, or remove the event in refcon.
enum class Then { kNothing, kPass, kRemoveOther };
Then gThen = Then::kNothing;
TimEvent* gOther = nullptr;

u32 Record(TimEvent* e, u16 message, void*) {
  gFired.push_back(Fired{e, message});
  if (message == kTIM_MSG_DUE && gThen == Then::kPass) TIM_TIME();
  if (message == kTIM_MSG_DUE && gThen == Then::kRemoveOther) TIM_REMOVE_BY_TASK(gOther);
  return 1;
}

QVD Seconds(u32 s) {
  QVD d;
  QVD_MAKE_FROM_FRAMES(&d, s * 25);
  return d;
}

QVT Now() {
  QVT t;
  TIM_GETCURTIME(&t);
  return t;
}

QVT Ago(u32 seconds) {
  QVT t = Now();
  QVT_SUB_FRAMES(&t, seconds * 25);
  return t;
}

size_t Listed() {
  size_t n = 0;
  for (TimEvent* e = TIM_GET_LIST(); e; e = e->next) ++n;
  return n;
}

class TimTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    gFired.clear();
    gThen = Then::kNothing;
    gOther = nullptr;
    ASSERT_TRUE(TIM_INIT());
  }
  void TearDown() override {
    TIM_KILL();
    LoggedTest::TearDown();
  }
};

TEST_F(TimTest, ASlotIsDueFromItsStartUntilItsWindowHasPassed) {
  const QVT start = Now();
  QVT early = start, late = start;
  QVT_SUB_FRAMES(&early, 1);
  QVT_ADD_FRAMES(&late, 4 * 25);
  const QVD two = Seconds(2), five = Seconds(5);
  struct Case {
    const QVT* now;
    const QVD* window;
    i16 expected;
  } cases[] = {
      {&start, &two, kTIM_SLOT_DUE},  {&early, nullptr, kTIM_SLOT_EARLY}, {&late, nullptr, kTIM_SLOT_DUE},
      {&late, &five, kTIM_SLOT_DUE},  {&late, &two, kTIM_SLOT_MISSED},    {nullptr, nullptr, kTIM_SLOT_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(TIM_TESTTIMESLOT(c.now, &start, c.window), c.expected) << &c - cases;
  EXPECT_EQ(TIM_TESTTIMESLOT(&start, nullptr, nullptr), kTIM_SLOT_ERROR);
}

TEST_F(TimTest, AOneShotFiresInsideItsWindowAndIsMissedBeyondIt) {
  const QVD window = Seconds(5);
  QVT fourLate = Ago(4), sixLate = Ago(6);
  TimEvent* in = TIM_INSERT(kTIM_ONCE, Record, &fourLate, &window, nullptr, nullptr, 1);
  TimEvent* out = TIM_INSERT(kTIM_ONCE, Record, &sixLate, &window, nullptr, nullptr, 2);
  QVT ahead = Now();
  QVT_ADD_FRAMES(&ahead, 25);
  TIM_INSERT(kTIM_ONCE, Record, &ahead, nullptr, nullptr, nullptr, 3);
  EXPECT_TRUE(TIM_TIME());
  ASSERT_EQ(gFired.size(), 2u);
  EXPECT_EQ(gFired[0].event, in);
  EXPECT_EQ(gFired[0].message, kTIM_MSG_DUE);
  EXPECT_EQ(gFired[1].event, out);
  EXPECT_EQ(gFired[1].message, kTIM_MSG_MISSED);
  EXPECT_EQ(Listed(), 1u) << "both are deleted; the one ahead waits";
  EXPECT_FALSE(TIM_TIME());
  OS_CLOCK_ADVANCE_US(1000000);
  EXPECT_TRUE(TIM_TIME());
  EXPECT_EQ(gFired.size(), 3u);
  EXPECT_EQ(TIM_GET_LIST(), nullptr);
}

// Passes before the earliest start of the list do not walk it, yet miss nothing: an insert with
// an earlier start, a clock set ahead, and an event fired from outside a pass (a time-code event
// its player reached) that the next pass must still delete and report.
TEST_F(TimTest, PassesBeforeTheEarliestStartMissNothingThatComesDueOrIsDone) {
  QVT tenAhead = Now(), twoAhead = Now();
  QVT_ADD_FRAMES(&tenAhead, 10 * 25);
  QVT_ADD_FRAMES(&twoAhead, 2 * 25);
  TimEvent* late = TIM_INSERT(kTIM_ONCE, Record, &tenAhead, nullptr, nullptr, nullptr, 1);
  EXPECT_FALSE(TIM_TIME());
  TimEvent* early = TIM_INSERT(kTIM_ONCE, Record, &twoAhead, nullptr, nullptr, nullptr, 2);
  OS_CLOCK_ADVANCE_US(3000000);
  EXPECT_TRUE(TIM_TIME());
  ASSERT_EQ(gFired.size(), 1u);
  EXPECT_EQ(gFired[0].event, early);

  TimEvent* code = TIM_INSERT(kTIM_TC, Record, &twoAhead, nullptr, nullptr, nullptr, 3);
  EXPECT_FALSE(TIM_TIME());
  TIM_EXECUTE(code, 1);
  EXPECT_EQ(Listed(), 2u);
  EXPECT_TRUE(TIM_TIME()) << "the fired time-code event is deleted by the next pass";
  EXPECT_EQ(Listed(), 1u);
  EXPECT_FALSE(TIM_TIME());

  QVT set = Now();
  QVT_ADD_FRAMES(&set, 20 * 25);
  TIM_SETCURTIME(&set);
  EXPECT_TRUE(TIM_TIME());
  ASSERT_EQ(gFired.size(), 3u);
  EXPECT_EQ(gFired[2].event, late);
  EXPECT_EQ(gFired[2].message, kTIM_MSG_DUE);
  EXPECT_EQ(TIM_GET_LIST(), nullptr);
}

TEST_F(TimTest, ARepeatingEventFiresOncePerPassAndCountsItsNextStartFromTheFiring) {
  const QVD interval = Seconds(10);
  QVT long_ago = Ago(60);
  TimEvent* e = TIM_INSERT(kTIM_REPEAT, Record, &long_ago, nullptr, &interval, nullptr, 1);
  EXPECT_TRUE(TIM_TIME());
  EXPECT_EQ(gFired.size(), 1u);
  QVT next = Now();
  QVT_ADD_FRAMES(&next, 250);
  EXPECT_EQ(QVT_COMPARE(&e->start, &next, nullptr), 0);
  EXPECT_FALSE(TIM_TIME());
  OS_CLOCK_ADVANCE_US(10 * 1000000);
  EXPECT_TRUE(TIM_TIME());
  EXPECT_EQ(gFired.size(), 2u);
  // A missed repeating event does nothing: it stays.
  const QVD window = Seconds(1);
  QVT old = Ago(30);
  TIM_INSERT(kTIM_REPEAT, Record, &old, &window, &interval, nullptr, 2);
  TIM_TIME();
  EXPECT_EQ(gFired.size(), 2u);
  EXPECT_EQ(Listed(), 2u);
}

TEST_F(TimTest, CallbacksThatRunPassesOrRemoveEventsLeaveEveryEventFiringOnce) {
  gThen = Then::kPass;
  TIM_INSERT(kTIM_ONCE, Record, nullptr, nullptr, nullptr, nullptr, 1);
  const QVD interval = Seconds(1);
  TIM_INSERT(kTIM_REPEAT, Record, nullptr, nullptr, &interval, nullptr, 2);
  TIM_TIME();
  EXPECT_EQ(gFired.size(), 2u) << "the nested passes fire nothing again";

  TIM_KILL();
  ASSERT_TRUE(TIM_INIT());
  gFired.clear();
  gThen = Then::kRemoveOther;
  TIM_INSERT(kTIM_ONCE, Record, nullptr, nullptr, nullptr, nullptr, 1);
  gOther = TIM_INSERT(kTIM_ONCE, Record, nullptr, nullptr, nullptr, nullptr, 2);
  TIM_INSERT(kTIM_ONCE, Record, nullptr, nullptr, nullptr, nullptr, 3);
  TIM_TIME();
  ASSERT_EQ(gFired.size(), 3u);
  EXPECT_EQ(gFired[1].event, gOther);
  EXPECT_EQ(gFired[1].message, kTIM_MSG_REMOVED);
  EXPECT_EQ(gFired[2].message, kTIM_MSG_DUE);
  EXPECT_EQ(TIM_GET_LIST(), nullptr);
  EXPECT_FALSE(TIM_REMOVE_BY_TASK(gOther)) << "gone from the list";
}

TEST_F(TimTest, TheEndOfTheManagerTellsEveryWaitingEventItIsRemoved) {
  QVT later = Now();
  QVT_ADD_FRAMES(&later, 1000);
  TIM_INSERT(kTIM_ONCE, Record, &later, nullptr, nullptr, nullptr, 1);
  TIM_INSERT(kTIM_TC, Record, &later, nullptr, nullptr, nullptr, 2);
  TIM_KILL();
  ASSERT_EQ(gFired.size(), 2u);
  for (const Fired& f : gFired) EXPECT_EQ(f.message, kTIM_MSG_REMOVED);
  EXPECT_EQ(TIM_INSERT(kTIM_ONCE, Record, nullptr, nullptr, nullptr, nullptr, 3), nullptr);
  EXPECT_FALSE(TIM_TIME());
  ASSERT_TRUE(TIM_INIT());
}

TEST_F(TimTest, ATimeFromTheSourceSetsTheClockLessTheOffset) {
  struct Case {
    i32 offset;
    u32 received;
    u32 expected;
  } cases[] = {
      {25, SMPTE_MAKE(10, 0, 1, 0), SMPTE_MAKE(10, 0, 0, 0)},
      {100, SMPTE_MAKE(10, 0, 1, 0), SMPTE_MAKE(9, 59, 57, 0)},
      {-50, SMPTE_MAKE(10, 0, 1, 0), SMPTE_MAKE(10, 0, 3, 0)},
      {0, SMPTE_MAKE(23, 59, 59, 0), SMPTE_MAKE(23, 59, 59, 0)},
  };
  for (const Case& c : cases) {
    TIM_LOCK_PREFS()->offset = c.offset;
    QVT t = Now();
    QVT_SET_TIME_WORD(&t, c.received);
    TIM_SETCURTIME(&t);
    EXPECT_EQ(TIM_GETCURSMPTE(), c.expected) << c.offset;
    EXPECT_EQ(TIM_GETCURFRMS(), SMPTE_TIME2FRAMES(c.expected));
  }
  TIM_LOCK_PREFS()->offset = 0;
}

// An event at a clock time does not wait for an idle pass: the timer is armed at the first
// microsecond of its frame and fires it there, not a microsecond before; the earliest of several
// events is the one waited for, and a clock set by the time lock moves the wait with it.
TEST_F(TimTest, AnEventAtAClockTimeFiresOnTheTimerAtTheEdgeOfItsFrame) {
  // The clock stands at the start of a second, so that frames begin at known instants.
  OS_CLOCK_SET_WALL_US((OS_CLOCK_WALL_US() / 1000000 + 1) * 1000000);
  const std::uint64_t t0 = OS_CLOCK_STEADY_US();
  QVT later = Now(), sooner = Now();
  QVT_ADD_FRAMES(&later, 10);
  QVT_ADD_FRAMES(&sooner, 5);
  TimEvent* b = TIM_INSERT(kTIM_ONCE, Record, &later, nullptr, nullptr, nullptr, kTIM_TAG_CMD);
  TimEvent* a = TIM_INSERT(kTIM_ONCE, Record, &sooner, nullptr, nullptr, nullptr, kTIM_TAG_CMD);
  std::uint64_t waited = 0;
  ASSERT_TRUE(OS_DEADLINE_ARMED(&waited));
  EXPECT_EQ(waited, t0 + 5 * 40000);
  OS_CLOCK_ADVANCE_US(5 * 40000 - 1);
  QV_DUE_RUN();
  EXPECT_TRUE(gFired.empty());
  OS_CLOCK_ADVANCE_US(1);
  QV_DUE_RUN();  // what the deadline thread's wake-up runs, outside any idle pass
  ASSERT_EQ(gFired.size(), 1u);
  EXPECT_EQ(gFired[0].event, a);
  ASSERT_TRUE(OS_DEADLINE_ARMED(&waited));
  EXPECT_EQ(waited, t0 + 10 * 40000);

  // The time lock sets the clock 2 frames on: the rest of the wait is 2 frames shorter.
  QVT now = Now();
  QVT_ADD_FRAMES(&now, 2);
  TIM_SETCURTIME(&now);
  ASSERT_TRUE(OS_DEADLINE_ARMED(&waited));
  EXPECT_EQ(waited, t0 + 8 * 40000);
  OS_CLOCK_ADVANCE_US(3 * 40000);
  _QV_CORE_YIELD_TO_CORE(0);  // a pass takes due work first, whatever its hooks do
  ASSERT_EQ(gFired.size(), 2u);
  EXPECT_EQ(gFired[1].event, b);
  EXPECT_FALSE(OS_DEADLINE_ARMED(nullptr)) << "nothing left to wait for";
}

}  // namespace
