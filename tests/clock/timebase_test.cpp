// The frame time base: the first position report, cueing, runs at every speed measured in elapsed
// clock frames whatever the number of idle calls, the start and end messages and the clamps.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "clock/timebase.h"
#include "framework/core_fixture.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"

namespace {

// Drives a time base through its property, control and idle calls while stepping the platform
// clock, and checks where its position ends up. SetUp creates it with Hook as the callback and the
// fixture as refcon, so position reports collect in positions and the start and end messages in
// edges. A typical test cues a time, sets a speed, starts the run with command 2, advances the
// clock and then idles, since the tests expect the position to have caught up after an idle.
// Command 1 stops the run again.
class TimebaseTest : public CoreFixture {
 protected:
  TIMEBASE* tb = nullptr;
  std::vector<QVT> positions;

  void SetUp() override {
    CoreFixture::SetUp();
    Start();
    tb = TIMEBASE_NEW(1, Hook, this);
    ASSERT_NE(tb, nullptr);
  }
  void TearDown() override {
    TIMEBASE_KILL(&tb);
    CoreFixture::TearDown();
  }
  std::vector<u32> edges;  // messages 2 and 3
  static u32 Hook(TIMEBASE*, u32 message, void* data, u32, void* refcon) {
    auto* t = static_cast<TimebaseTest*>(refcon);
    // Stored by value, so each entry keeps the position of its own report.
    if (message == 1) t->positions.push_back(*static_cast<QVT*>(data));
    if (message == 2 || message == 3) t->edges.push_back(message);
    return 0;
  }
  void Speed(f32 speed) { ASSERT_TRUE(TIMEBASE_SET_PROPERTY(tb, 6, &speed)); }
  // Days are weighted with a day's frames, so midnight of day 101 counts one frame more than the
  // last frame of day 100.
  i64 Frames(const QVT& t) const {
    return i64(t.day) * SMPTE_DAY_FRAMES() + SMPTE_TIME2FRAMES(SMPTE_MAKE(t.hour, t.minute, t.second, t.frame));
  }
  // Frames of the position's time of day in the current format.
  u32 At() const {
    return SMPTE_TIME2FRAMES(SMPTE_MAKE(tb->position.hour, tb->position.minute, tb->position.second, tb->position.frame));
  }
  void Cue(u8 h, u8 m, u8 s, u8 f) {
    u8 t[4] = {h, m, s, f};
    ASSERT_TRUE(TIMEBASE_SET_PROPERTY(tb, 3, t));
  }
  // Two seconds of clock time (50 frames), idled ten times on the way.
  void RunTwoSeconds() {
    for (int i = 0; i < 10; ++i) {
      OS_CLOCK_ADVANCE_US(200000);
      TIMEBASE_IDLE(tb);
    }
  }
};

TEST_F(TimebaseTest, FirstIdleReportsTheStartAndCueMovesThereWithTheStartDay) {
  EXPECT_TRUE(positions.empty());
  TIMEBASE_IDLE(tb);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].day, 100u);
  Cue(10, 0, 0, 0);
  TIMEBASE_IDLE(tb);
  ASSERT_EQ(positions.size(), 2u);
  // Cue passes four bytes and no day, so day 100 has to come from the time base itself.
  EXPECT_EQ(positions[1].hour, 10);
  EXPECT_EQ(positions[1].day, 100u);
  TIMEBASE_IDLE(tb);
  EXPECT_EQ(positions.size(), 2u) << "no report without a change";
}

TEST_F(TimebaseTest, RunsByElapsedFramesTimesTheSpeed) {
  const struct {
    f32 speed;
    // Expected travel in 50 clock frames: 50 * -0.3 = -15. Speed 1.01 gives 50.5, which the
    // tolerance of one frame accepts as 50.
    i32 frames;
  } cases[] = {{1.0f, 50}, {-1.0f, -50}, {2.0f, 100}, {0.5f, 25}, {-2.0f, -100},
               {1.5f, 75}, {1.01f, 50}, {0.1f, 5}, {-0.3f, -15}, {10.0f, 500}};
  for (const auto& c : cases) {
    Cue(10, 0, 0, 0);
    f32 speed = c.speed;
    ASSERT_TRUE(TIMEBASE_SET_PROPERTY(tb, 6, &speed));
    ASSERT_TRUE(TIMEBASE_CONTROL(tb, 2));
    const i32 from = i32(SMPTE_TIME2FRAMES(SMPTE_MAKE(10, 0, 0, 0)));
    // Each idle covers 5 clock frames. At speed 0.1 that is half a frame, so dropping the fraction
    // at every idle would leave the position at 0 instead of 5.
    RunTwoSeconds();
    EXPECT_NEAR(double(i32(At()) - from), double(c.frames), 1.0) << "speed " << c.speed;
    ASSERT_TRUE(TIMEBASE_CONTROL(tb, 1));
    const u32 stopped = At();
    RunTwoSeconds();
    EXPECT_EQ(At(), stopped);
  }
}

TEST_F(TimebaseTest, CueWhileRunningGoesOnFromTheCuedTime) {
  ASSERT_TRUE(TIMEBASE_CONTROL(tb, 2));
  RunTwoSeconds();
  Cue(11, 0, 0, 0);
  RunTwoSeconds();
  // Just the 50 frames after the cue count; carrying over the run before it would give 100.
  EXPECT_NEAR(double(At()), double(SMPTE_TIME2FRAMES(SMPTE_MAKE(11, 0, 0, 0)) + 50), 1.0);
}

TEST_F(TimebaseTest, PlayingPastEndSendsEndOnceAndStopsAtTheUpperClamp) {
  TIMEBASE_CONTROL(tb, 4);  // to end
  TIMEBASE_IDLE(tb);
  EXPECT_TRUE(edges.empty()) << "end itself is not past end";
  TIMEBASE_CONTROL(tb, 2);
  // One frame at 25 fps, just enough to step from end to past it.
  OS_CLOCK_ADVANCE_US(40000);
  TIMEBASE_IDLE(tb);
  ASSERT_EQ(edges, std::vector<u32>{3});
  // Twenty seconds are 500 frames, twice the 250 allowed beyond end, so the run must stop itself
  // on the way.
  for (int i = 0; i < 20; ++i) {
    OS_CLOCK_ADVANCE_US(1000000);
    TIMEBASE_IDLE(tb);
  }
  EXPECT_EQ(edges, std::vector<u32>{3}) << "no further message at the clamp";
  EXPECT_EQ(tb->running, 0);
  EXPECT_EQ(Frames(tb->position), Frames(tb->end) + 250);
}

TEST_F(TimebaseTest, BackwardsFromStartSendsStartOnceAndStopsThere) {
  TIMEBASE_IDLE(tb);
  Speed(-1.0f);
  TIMEBASE_CONTROL(tb, 2);
  OS_CLOCK_ADVANCE_US(400000);
  TIMEBASE_IDLE(tb);
  // The clock has not moved since the previous idle, so another start message here would be a
  // repeat.
  TIMEBASE_IDLE(tb);
  EXPECT_EQ(edges, std::vector<u32>{2});
  EXPECT_EQ(tb->running, 0);
  EXPECT_EQ(Frames(tb->position), Frames(tb->start));
}

TEST_F(TimebaseTest, HugeAndBrokenSpeedsStayInsideTheWindow) {
  const struct {
    f32 speed;
    bool end;
  } cases[] = {{1e30f, true}, {-1e30f, false}, {std::numeric_limits<f32>::infinity(), true},
               {std::numeric_limits<f32>::quiet_NaN(), false}};
  for (const auto& c : cases) {
    // Back to noon for each case, so a position left at a clamp by the case before cannot satisfy
    // the checks.
    Cue(12, 0, 0, 0);
    Speed(c.speed);
    TIMEBASE_CONTROL(tb, 2);
    OS_CLOCK_ADVANCE_US(200000);
    TIMEBASE_IDLE(tb);
    const i64 at = Frames(tb->position);
    EXPECT_GE(at, Frames(tb->lowerClamp)) << c.speed;
    EXPECT_LE(at, Frames(tb->upperClamp)) << c.speed;
    // For -1e30 and NaN the test asks only that the position lies between the clamps.
    if (c.end) {
      EXPECT_EQ(at, Frames(tb->upperClamp)) << c.speed;
    }
    TIMEBASE_CONTROL(tb, 1);
  }
}

TEST_F(TimebaseTest, RefusesUnknownCommandsAndNull) {
  EXPECT_FALSE(TIMEBASE_CONTROL(tb, 9));
  EXPECT_FALSE(TIMEBASE_CONTROL(nullptr, 1));
  u32 v = 0;
  EXPECT_FALSE(TIMEBASE_SET_PROPERTY(tb, 7, &v));
  TIMEBASE_IDLE(nullptr);
}

}  // namespace
