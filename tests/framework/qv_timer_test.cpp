/*
 * Runs the timing code on a clock that the tests set by hand, so every expected figure is exact.
 * Timeout marks are compared with the live tick, while timers use a copy that the idle pass
 * refreshes, so moving the clock has no effect on a timer until that pass has run. The stopwatch
 * measures on the microsecond clock and can put its figure in a text or in the log.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/qv_timer.h"
#include "log_capture.h"
#include "platform/os_clock.h"

namespace {

class QvTimer : public ::testing::Test {
 protected:
  void SetUp() override { OS_CLOCK_SET_MANUAL(true); }
  void TearDown() override { OS_CLOCK_SET_MANUAL(false); }
  static void Tick(u32 ticks) { OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + ticks); }
};

std::string Text(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

}  // namespace

TEST_F(QvTimer, TimeoutMarksSurviveTheTickWrap) {
  // 32 ticks from here pass the end of the 32-bit range: 0xFFFFFFF0 + 0x20 wraps to 0x10. A plain
  // "now >= mark" would call the mark expired at once.
  OS_CLOCK_SET_TICKS(0xFFFFFFF0);
  const u32 mark = TIMEOUT_MARK(32, 0);
  EXPECT_EQ(mark, 0x10u);
  EXPECT_FALSE(TIMEOUT_IS_EXPIRED(mark));
  OS_CLOCK_SET_TICKS(0x0F);
  EXPECT_FALSE(TIMEOUT_IS_EXPIRED(mark));
  OS_CLOCK_SET_TICKS(0x10);
  EXPECT_TRUE(TIMEOUT_IS_EXPIRED(mark));
  // The distance from 0x10 is 0x7FFFFFE0, just under half the range. Beyond half, a passed mark
  // could not be told from one still ahead.
  OS_CLOCK_SET_TICKS(0x7FFFFFF0);  // half the range later it still counts as passed
  EXPECT_TRUE(TIMEOUT_IS_EXPIRED(mark));

  OS_CLOCK_SET_TICKS(1000);
  // Ticks and seconds are added up at 60 ticks a second: 1000 + 30 + 2 * 60 = 1150.
  EXPECT_EQ(TIMEOUT_MARK(30, 2), 1150u);
  EXPECT_TRUE(TIMEOUT_IS_EXPIRED(0));
}

TEST_F(QvTimer, AMarkThatWouldLandOnZeroIsOneTickLater) {
  // 0xFFFFFFF0 + 16 wraps to exactly 0, and a mark of 0 counts as expired. Moving it to 1 keeps
  // the timeout from ending before it has begun.
  OS_CLOCK_SET_TICKS(0xFFFFFFF0);
  const u32 mark = TIMEOUT_MARK(16, 0);
  EXPECT_EQ(mark, 1u);
  EXPECT_FALSE(TIMEOUT_IS_EXPIRED(mark));
  OS_CLOCK_SET_TICKS(0);
  EXPECT_FALSE(TIMEOUT_IS_EXPIRED(mark));
  OS_CLOCK_SET_TICKS(1);
  EXPECT_TRUE(TIMEOUT_IS_EXPIRED(mark));
}

TEST_F(QvTimer, TimersRunOnTheCachedTick) {
  OS_CLOCK_SET_TICKS(500);
  EXPECT_EQ(QV_TIMERS_IDLE(), 500u);
  QVTIMER* t = QV_TIMER_NEW();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->deadline, 500u);
  EXPECT_EQ(t->one, 1u);
  // Counts from the cached tick: 500 + 10 + 60 = 570. The offset below counts from the deadline
  // itself: 570 + 5 + 60 = 635.
  QV_TIMER_MARK(&t->deadline, 10, 1);
  EXPECT_EQ(t->deadline, 570u);
  QV_TIMER_OFFSET(&t->deadline, 5, 1);
  EXPECT_EQ(t->deadline, 635u);

  OS_CLOCK_SET_TICKS(700);
  EXPECT_FALSE(QV_TIMER_EXPIRED(&t->deadline));  // not until the idle pass refreshes the tick
  QV_TIMERS_IDLE();
  EXPECT_TRUE(QV_TIMER_EXPIRED(&t->deadline));
  EXPECT_TRUE(QV_TIMER_EXPIRED(nullptr));
  QV_TIMER_MARK(nullptr, 1, 1);

  QV_TIMER_KILL(&t);
  EXPECT_EQ(t, nullptr);
  // The first kill cleared the pointer, so a second one has nothing to free.
  QV_TIMER_KILL(&t);
  QV_TIMER_KILL(nullptr);
}

TEST_F(QvTimer, StopwatchMeasuresAndReports) {
  QVSTOPWATCH never{};
  Str255 text;
  QV_PSTR_FROM_C(text, "unchanged");
  // A stopwatch that was not marked has no start to measure from, so it gives 0 and leaves the
  // text alone.
  EXPECT_EQ(QV_STOPWATCH_MEASURE(&never, text, 0, 0), 0);
  EXPECT_EQ(Text(text), "unchanged");

  OS_CLOCK_SET_STEADY_US(10'000'000);
  QVSTOPWATCH sw{};
  QV_STOPWATCH_MARK(&sw);
  OS_CLOCK_ADVANCE_US(1'234'567);
  // Unit 0 is milliseconds with the rest cut off, and unit 1 is microseconds. Unit 2 is unknown
  // and gives 0 without touching the text.
  EXPECT_EQ(QV_STOPWATCH_MEASURE(&sw, nullptr, 0, 0), 1234);
  EXPECT_EQ(QV_STOPWATCH_MEASURE(&sw, nullptr, 1, 0), 1234567);
  EXPECT_EQ(QV_STOPWATCH_MEASURE(&sw, text, 2, 0), 0);
  EXPECT_EQ(Text(text), "unchanged");

  EXPECT_EQ(QV_STOPWATCH_MEASURE(&sw, text, 0, 0), 1234);
  EXPECT_EQ(Text(text), "1234 ms");
}

class QvStopwatchLog : public LoggedTest {};

TEST_F(QvStopwatchLog, LogsTheFigureUnderTheText) {
  QVSTOPWATCH sw{};
  QV_STOPWATCH_MARK(&sw);
  OS_CLOCK_ADVANCE_US(1'234'567);
  Str255 where;
  QV_PSTR_FROM_C(where, "Scan");
  // When logging, the text is the heading of the line and stays as it was, whereas without logging
  // it is replaced by the figure.
  EXPECT_EQ(QV_STOPWATCH_MEASURE(&sw, where, 1, 1), 1234567);
  EXPECT_EQ(Text(where), "Scan");
  const std::vector<std::string> logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(" - Scan - 1234567 us"), std::string::npos) << logged[0];
}

TEST_F(QvTimer, WaitFramesMovesAStoppedClockOn) {
  OS_CLOCK_SET_TICKS(100);
  WAIT_FRAMES(15);
  // 15 frames take 30 ticks, two to a frame, with one tick of slack allowed. The wait must move
  // the stopped clock itself, or it would not end.
  EXPECT_GE(OS_CLOCK_TICKS(), 130u);
  EXPECT_LE(OS_CLOCK_TICKS(), 131u);
  EXPECT_EQ(QV_TIMERS_CACHED_TICK(), OS_CLOCK_TICKS());
}
