// Timed work on the stopped clock: an entry runs at its instant and not a microsecond before, the
// earliest instant is what the deadline thread waits for, a pass runs due work before its hooks
// and between them, never inside one; and on the running clock the thread wakes the event wait
// itself, without an idle pass.
#include "framework/qv_due.h"

#include <gtest/gtest.h>

#include <vector>

#include "core_fixture.h"
#include "framework/qv_async.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"
#include "platform/os_deadline.h"
#include "platform/os_event.h"

namespace {

std::vector<int>* gRan = nullptr;

void Record(void* refcon) { gRan->push_back(int(reinterpret_cast<std::intptr_t>(refcon))); }

class DueTest : public CoreFixture {
 protected:
  std::vector<int> ran;
  void SetUp() override {
    CoreFixture::SetUp();
    Start();
    gRan = &ran;
  }
  void TearDown() override {
    gRan = nullptr;
    CoreFixture::TearDown();
  }
  QVDUE* New(int id) { return QV_DUE_NEW(Record, reinterpret_cast<void*>(std::intptr_t(id))); }
};

TEST_F(DueTest, EntriesRunAtTheirInstantInOrderAndTheEarliestIsWaitedFor) {
  QVDUE* a = New(1);
  QVDUE* b = New(2);
  const std::uint64_t t0 = OS_CLOCK_STEADY_US();
  QV_DUE_AT(a, t0 + 5000);
  QV_DUE_AT(b, t0 + 3000);
  std::uint64_t waited = 0;
  ASSERT_TRUE(OS_DEADLINE_ARMED(&waited));
  EXPECT_EQ(waited, t0 + 3000);
  OS_CLOCK_ADVANCE_US(2999);
  QV_DUE_RUN();
  EXPECT_TRUE(ran.empty());
  OS_CLOCK_ADVANCE_US(1);
  QV_DUE_RUN();
  EXPECT_EQ(ran, (std::vector<int>{2}));
  ASSERT_TRUE(OS_DEADLINE_ARMED(&waited));
  EXPECT_EQ(waited, t0 + 5000);
  // A pass takes it first thing: it is late by the time the clock moved on, not by an idle period.
  OS_CLOCK_ADVANCE_US(2000);
  _QV_CORE_YIELD_TO_CORE(0);
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
  EXPECT_FALSE(OS_DEADLINE_ARMED(nullptr));
  // Cancelled and killed entries never run.
  QV_DUE_AT(a, OS_CLOCK_STEADY_US());
  QV_DUE_CANCEL(a);
  QV_DUE_AT(b, OS_CLOCK_STEADY_US());
  QV_DUE_KILL(&b);
  EXPECT_EQ(b, nullptr);
  QV_DUE_RUN();
  EXPECT_EQ(ran.size(), 2u);
  QV_DUE_KILL(&a);
}

TEST_F(DueTest, ADateTimeIsDueAtTheFirstMicrosecondOfItsFrame) {
  SMPTE_SET_FORMAT(kSMPTE_25);
  QVT now;
  QV_ASYNC_CLOCK_TIME(&now);
  QVT at = now;
  QVT_ADD_FRAMES(&at, 3);
  QVDUE* d = New(7);
  QV_DUE_AT_TIME(d, &at);
  // Step through the clock in 1 ms steps: the entry runs in the step that reaches its frame.
  for (int ms = 0; ms < 200 && ran.empty(); ++ms) {
    OS_CLOCK_ADVANCE_US(1000);
    QV_DUE_RUN();
  }
  ASSERT_EQ(ran.size(), 1u);
  QVT fired;
  const u32 micro = QV_ASYNC_CLOCK_TIME(&fired);
  EXPECT_EQ(QVT_TIME_WORD(&fired), QVT_TIME_WORD(&at));
  EXPECT_LT(micro % 40000, 1000u) << "within the first millisecond of the frame";
  // A date-time already passed is due at once.
  QV_DUE_AT_TIME(d, &now);
  QV_DUE_RUN();
  EXPECT_EQ(ran.size(), 2u);
  QV_DUE_KILL(&d);
}

// Work that comes due while a hook runs goes before the next hook, but never runs inside a hook
// (a hook with a nested loop of its own).
TEST_F(DueTest, DueWorkRunsBetweenHooksAndNeverInsideOne) {
  static QVDUE* d;
  static std::vector<std::string>* order;
  std::vector<std::string> o;
  order = &o;
  d = QV_DUE_NEW([](void*) { order->push_back("due"); }, nullptr);
  const u32 first = QV_CORE_HOOK_REGISTER_EXTENDED_C(
      [](void*) {
        order->push_back("first");
        QV_DUE_AT(d, OS_CLOCK_STEADY_US());
        QV_DUE_RUN();  // inside a hook: nothing
        QV_DUE_RUN_IF_FIRED();
      },
      nullptr, kQVHOOK_IDLE, "first", 1);
  const u32 second = QV_CORE_HOOK_REGISTER_EXTENDED_C([](void*) { order->push_back("second"); }, nullptr,
                                                      kQVHOOK_IDLE, "second", 1);
  // Only these two: the others are not what this test looks at.
  QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
  QV_CORE_HOOK_UNREGISTER(first);
  QV_CORE_HOOK_UNREGISTER(second);
  std::vector<std::string> mine;
  for (const auto& s : o)
    if (s == "first" || s == "second" || s == "due") mine.push_back(s);
  EXPECT_EQ(mine, (std::vector<std::string>{"first", "due", "second"}));
  QV_DUE_KILL(&d);
}

// On the running clock the deadline thread wakes the event wait, which runs the work at once,
// with no idle timer in the loop at all.
TEST_F(DueTest, OnTheRunningClockTheDeadlineThreadWakesTheWait) {
  OS_CLOCK_SET_MANUAL(false);
  OS_TIMER_REMOVE();
  static std::uint64_t ranAt;
  ranAt = 0;
  QVDUE* d = QV_DUE_NEW(
      [](void*) {
        ranAt = OS_CLOCK_STEADY_US();
        OS_EVENT_INTERRUPT();  // ends the wait below
      },
      nullptr);
  const std::uint64_t at = OS_CLOCK_STEADY_US() + 20000;
  QV_DUE_AT(d, at);
  OSEVENT none{};
  EXPECT_FALSE(OS_EVENT_RECEIVE(5.0, &none));
  ASSERT_NE(ranAt, 0u) << "the wait ended before the work ran";
  EXPECT_GE(ranAt, at);
  QV_DUE_KILL(&d);
  OS_CLOCK_SET_MANUAL(true);
}

}  // namespace
