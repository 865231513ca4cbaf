// The fader device (levels, its byte on a pty, the owner's events) and the fade task on a fake
// timer (curves, periods, automation) and once on the real timer thread.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "framework/ft_types.h"
#include "routers/fader.h"
#include "routers/mtx_fixture.h"

namespace {

struct Calls {
  std::vector<u32> words;
};

// refcon must be the Calls given when the task was made; words keep the order of delivery, so a
// test can check a whole fade by index.
void Record(FaderTask*, u32 volume, void* refcon) { static_cast<Calls*>(refcon)->words.push_back(volume); }

class FadeTest : public ::testing::Test {
 protected:
  // The fake switch outlasts a single test, so TearDown turns it off again: FadeRealTimer below
  // counts on the real timer thread.
  void SetUp() override { OS_PTIMER_SET_FAKE(true); }
  void TearDown() override { OS_PTIMER_SET_FAKE(false); }
  // Fires the task's timer until it stops re-priming; the periods seen are checked on the way.
  static int Run(FaderTask* t, u32 period) {
    int n = 0;
    // A fade that ended at once has no timer, so the pointer is tested before it is fired. A fire
    // that finds nothing primed answers false, which makes the count the number of steps played.
    while (t->timer && OS_PTIMER_FAKE_FIRE(t->timer)) {
      EXPECT_EQ(OS_PTIMER_PERIOD(t->timer), period);
      ++n;
    }
    return n;
  }
  static u16 Low(u32 w) { return u16(w & 0xFFFF); }
};

TEST_F(FadeTest, TheTangentCurveRisesThroughItsKnownPointsAndFallsAsItsReverse) {
  Calls up, down;
  // Curve arguments 1 and 0 both give the tangent shape, which is why the falling table can be
  // compared with the rising one read backwards.
  FaderTask* rise = FADER_TASK_NEW(Record, kFADER_RISING, 1, 1.0f, &up);
  FaderTask* fall = FADER_TASK_NEW(Record, kFADER_FALLING, 0, 1.0f, &down);
  ASSERT_TRUE(rise && fall);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(rise->curve[i], 0u) << i;
  struct { int entry; u16 value; } points[] = {{18, 1}, {64, 13}, {128, 54}, {192, 130}, {240, 231}, {248, 255}};
  // Both halves of a curve word carry the same volume: 13 at entry 64 is stored as 0x000D000D, and
  // full volume, 256, as 0x01000100.
  for (auto p : points) EXPECT_EQ(rise->curve[p.entry], u32(p.value) << 16 | p.value) << p.entry;
  for (int i = 249; i < 257; ++i) EXPECT_EQ(rise->curve[i], 0x01000100u) << i;
  for (int i = 0; i < 257; ++i) EXPECT_EQ(fall->curve[256 - i], rise->curve[i]) << i;
  FADER_TASK_KILL(&rise);
  FADER_TASK_KILL(&fall);
}

TEST_F(FadeTest, LinearCurvesGainAndOtherModes) {
  Calls c;
  FaderTask* up = FADER_TASK_NEW(Record, kFADER_RISING, kFADER_CURVE_LINEAR, 0.5f, &c);
  FaderTask* down = FADER_TASK_NEW(Record, kFADER_FALLING, kFADER_CURVE_LINEAR, 1.0f, &c);
  FaderTask* none = FADER_TASK_NEW(Record, 7, 0, 1.0f, &c);
  EXPECT_EQ(up->curve[255], 0x007F007Fu) << "127.5 truncated";
  EXPECT_EQ(down->curve[0], 0x01000100u);
  EXPECT_EQ(down->curve[256], 0u);
  for (u32 w : none->curve) EXPECT_EQ(w, 0u);
  EXPECT_EQ(FADER_GAIN2VOLUME(2.0f, 100), 0x00C800C8u);
  FADER_TASK_KILL(&up);
  FADER_TASK_KILL(&down);
  FADER_TASK_KILL(&none);
}

TEST_F(FadeTest, AFadeOfFiftyUnitsTakes257StepsOf7782Microseconds) {
  Calls c;
  FaderTask* t = FADER_TASK_NEW(Record, kFADER_RISING, 0, 1.0f, &c);
  FADER_TASK_START(t, 50);
  EXPECT_TRUE(c.words.empty()) << "the first entry comes one period after the start";
  // One duration unit is 40 ms: 50 x 40000 us / 257 steps = 7782.1, cut to 7782. The task stores
  // the period negated, while the fake timer reports it as positive.
  EXPECT_EQ(t->period, -7782);
  EXPECT_EQ(Run(t, 7782), 257);
  ASSERT_EQ(c.words.size(), 257u);
  EXPECT_EQ(c.words.front(), 0u);
  EXPECT_EQ(c.words.back(), 0x01000100u);
  EXPECT_EQ(t->running, 1) << "a finished fade stays marked running until killed";
  FADER_TASK_KILL(&t);
  EXPECT_EQ(t, nullptr);
}

TEST_F(FadeTest, ShortDurationsApplyTheEndValueAtOnceWithoutATimer) {
  for (u16 mode : {kFADER_RISING, kFADER_FALLING}) {
    // Durations 0 and 1 skip the steps: the start itself calls the hook once with the last curve
    // entry, full volume when rising and 0 when falling.
    for (u32 d : {0u, 1u}) {
      Calls c;
      FaderTask* t = FADER_TASK_NEW(Record, mode, 0, 1.0f, &c);
      FADER_TASK_START(t, d);
      EXPECT_EQ(c.words, (std::vector<u32>{mode == kFADER_RISING ? 0x01000100u : 0u}));
      EXPECT_EQ(t->timer, nullptr);
      FADER_TASK_KILL(&t);
    }
  }
}

TEST_F(FadeTest, LongDurationsComputeTheirPeriodWithoutOverflow) {
  EXPECT_EQ(FADER_STEP_US(107374), 16711906u);
  EXPECT_EQ(FADER_STEP_US(107375), 16712062u) << "in 32 bits 107375 x 40000 wraps to a period of 127";
  EXPECT_EQ(FADER_STEP_US(4000000000u), 2147483647u) << "held to the timer's signed period";
}

TEST_F(FadeTest, AutomationPlaysWholeWordsEvery40MillisecondsAndNeedsAWord) {
  const u32 data[3] = {0x00100010, 0x00200020, 0xABCD};
  Calls c;
  // The size is in bytes: 10 bytes hold two whole 4-byte words and half of a third, so 0xABCD is
  // not played. The 3 bytes tried further down hold no whole word and yield no task.
  FaderTask* t = FADER_AUTOMATION_LOAD(Record, nullptr, data, 10, 0.5f, &c);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->wordCount, 2u);
  FADER_AUTOMATION_PLAY(t);
  EXPECT_EQ(Run(t, 40000), 2);
  EXPECT_EQ(c.words, (std::vector<u32>{0x00100010, 0x00200020})) << "words as they stand, no gain";
  FADER_TASK_KILL(&t);
  EXPECT_EQ(FADER_AUTOMATION_LOAD(Record, nullptr, data, 3, 1.0f, &c), nullptr);
  EXPECT_EQ(FADER_AUTOMATION_LOAD(Record, nullptr, nullptr, 0, 1.0f, &c), nullptr);
}

TEST_F(FadeTest, AStopHaltsAFadeAndAStartBeginsItAgain) {
  Calls c;
  FaderTask* t = FADER_TASK_NEW(Record, kFADER_FALLING, kFADER_CURVE_LINEAR, 1.0f, &c);
  FADER_TASK_START(t, 100);
  for (int i = 0; i < 5; ++i) OS_PTIMER_FAKE_FIRE(t->timer);
  FADER_TASK_STOP(t);
  EXPECT_FALSE(OS_PTIMER_FAKE_FIRE(t->timer));
  EXPECT_EQ(c.words.size(), 5u);
  FADER_TASK_START(t, 100);
  // A resumed fade would take the remaining 252 steps; 257 shows that the start goes back to entry
  // 0. The period is 100 x 40000 / 257 = 15564 us.
  EXPECT_EQ(Run(t, 15564), 257);
  EXPECT_EQ(c.words[5], 0x01000100u);
  FADER_TASK_KILL(&t);
}

// On the real timer thread: a short fade ends within its deadline, and a kill in the middle of a
// fade leaves no callback behind (a late one would touch the freed task, which the sanitizer sees).
struct Live {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  std::atomic<bool> killed{false};
  std::atomic<int> late{0};
};

void LiveStep(FaderTask*, u32, void* refcon) {
  auto* l = static_cast<Live*>(refcon);
  // killed is read before the lock is taken, so it and late are atomic; calls is guarded by m,
  // which the waiting test also holds when it looks at the count.
  if (l->killed) ++l->late;
  std::lock_guard<std::mutex> g(l->m);
  ++l->calls;
  l->cv.notify_all();
}

TEST(FadeRealTimer, AFadeRunsToItsEndOnTheTimerThreadAndKillLeavesNoCallback) {
  Live live;
  FaderTask* t = FADER_TASK_NEW(LiveStep, kFADER_RISING, 0, 1.0f, &live);
  FADER_TASK_START(t, 2);  // 257 steps of 311 us
  {
    std::unique_lock<std::mutex> lk(live.m);
    EXPECT_TRUE(live.cv.wait_for(lk, std::chrono::seconds(20), [&] { return live.calls == 257; }));
  }
  FADER_TASK_START(t, 5000);  // 778 ms steps: killed after the first
  {
    std::unique_lock<std::mutex> lk(live.m);
    EXPECT_TRUE(live.cv.wait_for(lk, std::chrono::seconds(20), [&] { return live.calls >= 258; }));
  }
  FADER_TASK_KILL(&t);
  // Set after the kill has returned: a step that was finishing during the kill is legitimate, and
  // one that starts after this point counts as late.
  live.killed = true;
  EXPECT_EQ(live.late, 0);
  EXPECT_EQ(t, nullptr);
}

struct Levels {
  std::vector<u32> levels;
};
void RecordLevel(FADER*, u32 code, u32 zero, u32 level, void* refcon) {
  EXPECT_EQ(code, kFADER_EVENT_LEVEL);
  EXPECT_EQ(zero, 0u);
  static_cast<Levels*>(refcon)->levels.push_back(level);
}

class FaderDeviceTest : public SerialTest {
 protected:
  FaderSettings settings{};
  FADER* fader = nullptr;
  Levels owner;
  void SetUp() override {
    SerialTest::SetUp();
    FADER_DEFAULT_PREFS(&settings);
  }
  void TearDown() override {
    // The fader goes first, while the fixture's serial side still exists. Tests that make no fader
    // pass a null one here.
    FADER_DISPOSE(&fader);
    SerialTest::TearDown();
  }
};

TEST_F(FaderDeviceTest, DefaultsAreLocalOnASerialConnection) {
  const auto* raw = reinterpret_cast<const u8*>(&settings);
  // Read as raw little-endian bytes at fixed offsets, so a field that moves in the settings layout
  // fails here even though code using member names still compiles.
  EXPECT_EQ(raw[34] | raw[35] << 8, 1);
  EXPECT_EQ(raw[490] | raw[491] << 8, kCLS_ADR_SERIAL);
}

TEST_F(FaderDeviceTest, ByteOutputSendsEachNewLevelOnceAndTellsTheOwner) {
  settings.output = kFADER_BYTE;
  SetP(settings.address.serialName, "ttyT0");
  u8 name[34];
  QV_PSTR_FROM_C(name, "Fader 1");
  fader = FADER_NEW(name, &settings, RecordLevel, &owner);
  ASSERT_NE(fader, nullptr);
  EXPECT_EQ(PS(settings.name), "Fader 1");
  // The byte comes from the low half, held to 255: 256 goes out as FF and 0x40 as 40. The repeated
  // level returns 0, sends no byte and raises no event.
  EXPECT_EQ(FADER_SET(fader, 0x01000100), 1);
  EXPECT_EQ(FADER_SET(fader, 0x00400040), 1);
  EXPECT_EQ(FADER_SET(fader, 0x00400040), 0);
  EXPECT_EQ(Hex(ReadFar(far[0], 2)), "FF 40");
  EXPECT_EQ(Hex(ReadFarNow(far[0])), "");
  EXPECT_EQ(owner.levels, (std::vector<u32>{0x01000100, 0x00400040}));
}

TEST_F(FaderDeviceTest, AConnectionThatCannotOpenLeavesNoFader) {
  settings.output = kFADER_BYTE;
  SetP(settings.address.serialName, "ttyNone");
  fader = FADER_NEW(nullptr, &settings, RecordLevel, &owner);
  EXPECT_EQ(fader, nullptr);
  settings.output = 0;
  fader = FADER_NEW(nullptr, &settings, RecordLevel, &owner);
  ASSERT_NE(fader, nullptr);
  // Output 0 is rewritten in the caller's settings to the local kind. The unusable port name is
  // still set, but a local fader opens no connection.
  EXPECT_EQ(settings.output, kFADER_LOCAL);
  EXPECT_EQ(fader->pipe, nullptr);
}

}  // namespace
