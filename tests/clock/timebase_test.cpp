// The frame time base in its first form: the first position report, cueing, a run at normal and
// at signed speeds measured in elapsed clock frames whatever the number of idle calls, and stop.
#include <gtest/gtest.h>

#include <vector>

#include "clock/timebase.h"
#include "framework/core_fixture.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"

namespace {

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
  static u32 Hook(TIMEBASE*, u32 message, void* data, u32, void* refcon) {
    if (message == 1) static_cast<TimebaseTest*>(refcon)->positions.push_back(*static_cast<QVT*>(data));
    return 0;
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
  EXPECT_EQ(positions[1].hour, 10);
  EXPECT_EQ(positions[1].day, 100u);
  TIMEBASE_IDLE(tb);
  EXPECT_EQ(positions.size(), 2u) << "no report without a change";
}

TEST_F(TimebaseTest, RunsByElapsedFramesTimesTheSpeed) {
  const struct {
    f32 speed;
    i32 frames;
  } cases[] = {{1.0f, 50}, {-1.0f, -50}, {2.0f, 100}, {0.5f, 25}, {-2.0f, -100}};
  for (const auto& c : cases) {
    Cue(10, 0, 0, 0);
    f32 speed = c.speed;
    ASSERT_TRUE(TIMEBASE_SET_PROPERTY(tb, 6, &speed));
    ASSERT_TRUE(TIMEBASE_CONTROL(tb, 2));
    const i32 from = i32(SMPTE_TIME2FRAMES(SMPTE_MAKE(10, 0, 0, 0)));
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
  EXPECT_NEAR(double(At()), double(SMPTE_TIME2FRAMES(SMPTE_MAKE(11, 0, 0, 0)) + 50), 1.0);
}

TEST_F(TimebaseTest, RefusesUnknownCommandsAndNull) {
  EXPECT_FALSE(TIMEBASE_CONTROL(tb, 9));
  EXPECT_FALSE(TIMEBASE_CONTROL(nullptr, 1));
  u32 v = 0;
  EXPECT_FALSE(TIMEBASE_SET_PROPERTY(tb, 7, &v));
  TIMEBASE_IDLE(nullptr);
}

}  // namespace
