// The time keeper on a stopped clock: the reference and how each irregularity moves it, the log
// lines it writes, an hour of codes at every framework rate, the computer-clock offset around
// midnight, and the framework clock read from another thread while the keeper logs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "clock/time_keeper.h"
#include "clock_fixture.h"
#include "platform/os_clock.h"
#include "platform/os_locale.h"

namespace {

constexpr std::int64_t kT0 = 1236243600000000;  // 5 March 2009 09:00:00 UTC, in microseconds
constexpr std::int64_t kFrame25 = 40000;        // one frame at 25 fps, in microseconds
constexpr std::int64_t kMs = 1000;

CTimeCode Code(CTimeCode::EFormat format, int h, int m, int s, int f) {
  CTimeCode tc(0, format);
  tc.SetFrame(0, std::uint8_t(h), std::uint8_t(m), std::uint8_t(s), std::uint8_t(f));
  return tc;
}
CTimeCode Plus(const CTimeCode& tc, std::int32_t frames) {
  return CTimeCode(tc.GetFrameNumber() + frames, tc.GetFormat());
}
CRealTime At(std::int64_t us) { return CRealTime(CRealTime::kUnixEpoch + std::uint64_t(us) * 10); }

class Keeper : public RouterFixture {
 protected:
  CTimeKeeper keeper{CTimeCode::kFormat25};
  RecordingListener log;
  const CTimeCode start = Code(CTimeCode::kFormat25, 10, 0, 0, 0);

  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    OS_CLOCK_SET_WALL_US(kT0);
    OS_LOCALE_SET_FIXED_ZONE(true, 0, 0);
    router.SetAllCrossPoints(kLogAll);
  }
  void TearDown() override {
    OS_LOCALE_SET_FIXED_ZONE(false);
    OS_CLOCK_SET_MANUAL(false);
    RouterFixture::TearDown();
  }
  bool FeedAt(std::int64_t us, const CTimeCode& tc, std::int64_t delayUs = 0) {
    OS_CLOCK_SET_WALL_US(us);
    return keeper.SetTimeCode(tc, CRealTimeSpan(delayUs * 10));
  }
  // The computer time at which the keeper says the current frame began.
  std::int64_t FrameStart(std::int64_t nowUs, CTimeCode* current = nullptr) {
    OS_CLOCK_SET_WALL_US(nowUs);
    CRealTime begin;
    const CTimeCode tc = keeper.GetTimeCode(CRealTimeSpan(0), nullptr, &begin);
    if (current) *current = tc;
    return std::int64_t(begin.GetTicks() - CRealTime::kUnixEpoch) / 10;
  }
  static std::string Texts(const std::vector<LoggedLine>& lines) {
    std::string all;
    for (const auto& l : lines) all += l.levels + ": " + l.text + "\n";
    return all;
  }
};

TEST_F(Keeper, FirstCodeSetsTheInitialReference) {
  CTimeCode none = keeper.GetTimeCode(CRealTimeSpan(0), nullptr, nullptr);
  EXPECT_EQ(none.GetFormat(), CTimeCode::kFormatUnknown);
  ASSERT_TRUE(FeedAt(kT0 + 7123, start));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << Texts(lines);
  EXPECT_EQ(lines[0].levels, "Info");
  EXPECT_EQ(lines[0].name, "Time Keeper");
  EXPECT_EQ(lines[0].text, "SetTimeCode: Setting initial reference timecode 10:00:00:00 at time 5-3-2009 9:00:00.007.123");

  CRealTimeSpan into;
  CRealTime begin;
  OS_CLOCK_SET_WALL_US(kT0 + 7123 + 10 * kMs);
  EXPECT_EQ(keeper.GetTimeCode(CRealTimeSpan(0), &into, &begin), start);
  EXPECT_EQ(into.GetTicks(), 10 * kMs * 10);
  EXPECT_EQ(begin, At(kT0 + 7123));
  OS_CLOCK_SET_WALL_US(kT0 + 7123 + 45 * kMs);
  EXPECT_EQ(keeper.GetTimeCode(CRealTimeSpan(0), &into, nullptr), Plus(start, 1));
  EXPECT_EQ(into.GetTicks(), 5 * kMs * 10);
  // An offset looks ahead; a moment before the reference belongs to the frame before it.
  EXPECT_EQ(keeper.GetTimeCode(CRealTimeSpan(CRealTimeSpan::kSecond), nullptr, nullptr), Plus(start, 26));
  EXPECT_EQ(keeper.GetTimeCode(CRealTimeSpan(-50 * kMs * 10), &into, nullptr), Plus(start, -1));
  EXPECT_EQ(into.GetTicks(), 35 * kMs * 10);
}

TEST_F(Keeper, RevisitWithinATenthOfAFrame) {
  FeedAt(kT0, start);
  log.Take();
  // The same code again within the window goes the normal way: a repeated code is no step of
  // one frame, so it is reported as a break, but nothing else happens.
  EXPECT_TRUE(FeedAt(kT0 + 100, start));
  auto repeated = log.Take();
  ASSERT_EQ(repeated.size(), 1u) << Texts(repeated);
  EXPECT_EQ(repeated[0].text.rfind("SetTimeCode: Non-continuous timecode detected 10:00:00:00 -> 10:00:00:00", 0), 0u);
  // Another code within the window is taken as a burst and changes no reference.
  EXPECT_TRUE(FeedAt(kT0 + 300, Plus(start, 1)));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << Texts(lines);
  EXPECT_EQ(lines[0].levels, "Warning");
  EXPECT_EQ(lines[0].text,
            "SetTimeCode: Revisit function in 0:00:00.000.200 with timecode 10:00:00:01, might be caused by burst of "
            "buffered timecodes");
  EXPECT_EQ(FrameStart(kT0 + 5 * kFrame25), kT0 + 5 * kFrame25);
}

TEST_F(Keeper, JumpBackReanchorsAndMidnightIsNoBreak) {
  const CTimeCode eleven = Plus(start, 11);
  FeedAt(kT0, eleven);
  log.Take();
  EXPECT_TRUE(FeedAt(kT0 + kFrame25, Plus(start, 10)));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u) << Texts(lines);
  EXPECT_EQ(lines[0].levels, "Error");
  EXPECT_EQ(lines[0].text,
            "SetTimeCode: Non-continuous timecode detected 10:00:00:11 -> 10:00:00:10 at time 5-3-2009 9:00:00.040.000");
  EXPECT_EQ(lines[1].levels, "Info");
  EXPECT_EQ(lines[1].text,
            "SetTimeCode: Setting jump-back reference timecode 10:00:00:10 at time 5-3-2009 9:00:00.040.000");
  CTimeCode current;
  EXPECT_EQ(FrameStart(kT0 + kFrame25 + 1, &current), kT0 + kFrame25);
  EXPECT_EQ(current, Plus(start, 10));

  // The last frame of the day and then midnight: re-anchored, not reported as a break.
  const CTimeCode last = Code(CTimeCode::kFormat25, 23, 59, 59, 24);
  FeedAt(kT0 + 10 * kFrame25, last);
  log.Take();
  EXPECT_TRUE(FeedAt(kT0 + 11 * kFrame25, CTimeCode(0, CTimeCode::kFormat25)));
  lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << Texts(lines);
  EXPECT_EQ(lines[0].text, "SetTimeCode: Setting jump-back reference timecode 00:00:00:00 at time 5-3-2009 9:00:00.440.000");
  // A skip forward is a break, but the reference line holds.
  EXPECT_TRUE(FeedAt(kT0 + 13 * kFrame25, CTimeCode(2, CTimeCode::kFormat25)));
  lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << Texts(lines);
  EXPECT_EQ(lines[0].text.rfind("SetTimeCode: Non-continuous timecode detected 00:00:00:00 -> 00:00:00:02", 0), 0u);
  keeper.SetContinuityCheck(false);
  EXPECT_TRUE(FeedAt(kT0 + 16 * kFrame25, CTimeCode(5, CTimeCode::kFormat25)));
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(Keeper, EarlyArrivalBumpsTheReferenceBack) {
  FeedAt(kT0, start);
  log.Take();
  // Valid 5 ms before its predicted frame start.
  EXPECT_TRUE(FeedAt(kT0 + kFrame25, Plus(start, 1), 5 * kMs));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << Texts(lines);
  EXPECT_EQ(lines[0].levels, "Info");
  EXPECT_EQ(lines[0].text, "SetTimeCode: Bumping back reference timecode 10:00:00:01 at time 9:00:00.035.000 by 0:00:00.005.000");
  EXPECT_EQ(FrameStart(kT0 + 2 * kFrame25), kT0 + 35 * kMs + kFrame25);
}

TEST_F(Keeper, TenLateArrivalsInARowBumpTheReferenceForward) {
  FeedAt(kT0, start);
  int n = 0;
  auto late = [&](std::int64_t lateUs) {
    ++n;
    return FeedAt(kT0 + n * kFrame25 + lateUs, Plus(start, n));
  };
  // Nine overshoots, then one arrival under a frame late: the count starts again.
  for (int i = 0; i < 9; ++i) late(50 * kMs + i * kMs);
  late(25 * kMs);
  for (int i = 0; i < 9; ++i) late(60 * kMs - i * kMs);
  auto lines = log.Take();
  for (const auto& l : lines) EXPECT_NE(l.levels, "Warning") << Texts(lines);
  EXPECT_EQ(lines.back().levels, "Debug");
  EXPECT_EQ(lines.back().text.rfind("SetTimeCode: Overshoot of 0:00:00.052.000 for timecode 10:00:00:19 at time", 0), 0u)
      << Texts(lines);
  EXPECT_NE(lines.back().text.find(", count 9"), std::string::npos);
  // The tenth in a row moves the reference by the smallest of the ten lags.
  late(45 * kMs);
  lines = log.Take();
  ASSERT_EQ(lines.size(), 2u) << Texts(lines);
  EXPECT_EQ(lines[1].levels, "Warning");
  EXPECT_EQ(lines[1].text, "SetTimeCode: Bumping overshooted reference time by 0:00:00.045.000");
  EXPECT_EQ(FrameStart(kT0 + 40 * kFrame25 + 50 * kMs), kT0 + 45 * kMs + 40 * kFrame25);
}

TEST_F(Keeper, EveryFiveHundredArrivalsMoveTheReferenceBySmallestLag) {
  keeper.SetContinuityCheck(true);
  FeedAt(kT0, start);
  log.Take();
  for (int n = 1; n <= 500; ++n) FeedAt(kT0 + n * kFrame25 + 5 * kMs + (n % 7) * kMs, Plus(start, n));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << Texts(lines);
  EXPECT_EQ(lines[0].levels, "Info");
  EXPECT_EQ(lines[0].text, "SetTimeCode: Bumping forward reference time by 0:00:00.005.000");
  EXPECT_EQ(FrameStart(kT0 + 600 * kFrame25 + 10 * kMs), kT0 + 5 * kMs + 600 * kFrame25);
  // A shorter window from the driver's settings.
  keeper.SetLagLimit(3);
  for (int n = 501; n <= 503; ++n) FeedAt(kT0 + n * kFrame25 + 7 * kMs, Plus(start, n));
  lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << Texts(lines);
  EXPECT_EQ(lines[0].text, "SetTimeCode: Bumping forward reference time by 0:00:00.002.000");
}

TEST_F(Keeper, ComputerClockRunningBackwards) {
  FeedAt(kT0, start);
  FeedAt(kT0 + kFrame25, Plus(start, 1));
  log.Take();
  EXPECT_TRUE(FeedAt(kT0 - 1000 * kMs, Plus(start, 2)));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u) << Texts(lines);
  EXPECT_EQ(lines[0].levels, "Error");
  EXPECT_EQ(lines[0].text,
            "SetTimeCode: Computer clock running backwards from 5-3-2009 9:00:00.040.000 to 5-3-2009 8:59:59.000.000");
  CTimeCode current;
  EXPECT_EQ(FrameStart(kT0 - 1000 * kMs + 1, &current), kT0 - 1000 * kMs);
  EXPECT_EQ(current, Plus(start, 2));
}

TEST_F(Keeper, ClockOffsetTakesTheNearestDay) {
  OS_LOCALE_SET_FIXED_ZONE(true, 3600, 0);  // local time one hour ahead
  struct Case {
    std::int64_t localSecondsOfDay;  // of 5 March 2009, local time; may step into a neighbour day
    int h, m, s, f;
    std::int64_t offsetMs;
  } cases[] = {
      {10 * 3600, 10, 0, 2, 0, 2000},
      {10 * 3600, 9, 59, 59, 12, -520},
      {1, 23, 59, 59, 0, -2000},              // just after midnight, a code from just before it
      {86400 - 1, 0, 0, 1, 0, 2000},          // just before midnight, a code from just after it
      {12 * 3600, 0, 0, 0, 0, -12 * 3600000}, // half a day either way: the same day is meant
  };
  for (const Case& c : cases) {
    CTimeKeeper k(CTimeCode::kFormat25);
    const std::int64_t localMidnightUtc = 1236211200000000 - 3600 * 1000000ll;  // 5 March 2009 00:00 local
    OS_CLOCK_SET_WALL_US(localMidnightUtc + c.localSecondsOfDay * 1000000);
    EXPECT_EQ(k.GetComputerClockOffset().GetTicks(), 0);
    k.SetTimeCode(Code(CTimeCode::kFormat25, c.h, c.m, c.s, c.f), CRealTimeSpan(0));
    EXPECT_EQ(k.GetComputerClockOffset().GetTicks(), c.offsetMs * 10000) << c.h << ":" << c.m << ":" << c.s;
  }
  // Days carried by the code count in full.
  CTimeKeeper k(CTimeCode::kFormat25);
  OS_CLOCK_SET_WALL_US(1236211200000000 - 3600 * 1000000ll + 10 * 3600 * 1000000ll);
  CTimeCode tomorrow(0, CTimeCode::kFormat25);
  tomorrow.SetFrame(1, 10, 0, 0, 0);
  k.SetTimeCode(tomorrow, CRealTimeSpan(0));
  EXPECT_EQ(k.GetComputerClockOffset().GetTicks(), CRealTimeSpan::kDay);
}

// An hour of codes, each fed at the microsecond its frame begins, at every framework rate.
class KeeperHour : public ::testing::TestWithParam<std::int16_t> {
 protected:
  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    CLogRouter::Get().SetAllCrossPoints(kLogAll);
  }
  void TearDown() override {
    OS_CLOCK_SET_MANUAL(false);
    CLogRouter::Get().SetAllCrossPoints(kLogError);
  }
};

TEST_P(KeeperHour, NoBreaksAndNoReanchoring) {
  const CTimeCode::EFormat format = CTimeCode::FromFrameworkFormat(GetParam());
  ASSERT_NE(format, CTimeCode::kFormatUnknown);
  CTimeKeeper keeper(format);
  RecordingListener log;
  CLogRouter::Get().SetAllCrossPoints(kLogAll);
  std::uint32_t num, den;
  CTimeCode::GetFrameRate(format, num, den);
  const CTimeCode first = Code(format, 10, 0, 0, 0);
  const std::int64_t frames = std::int64_t(3600) * num / den;
  for (std::int64_t n = 0; n < frames; ++n) {
    const std::int64_t beginTicks = std::int64_t(__int128(n) * CRealTimeSpan::kSecond * den / num);
    OS_CLOCK_SET_WALL_US(kT0 + (beginTicks + 9) / 10);
    ASSERT_TRUE(keeper.SetTimeCode(Plus(first, std::int32_t(n)), CRealTimeSpan(0)));
  }
  const auto lines = log.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text.rfind("SetTimeCode: Setting initial reference", 0), 0u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].levels == "Info" && lines[i].text.rfind("SetTimeCode: Bumping forward", 0) == 0)
        << lines[i].levels << ": " << lines[i].text;
  }
  EXPECT_EQ(keeper.GetTimeCode(CRealTimeSpan(0), nullptr, nullptr), Plus(first, std::int32_t(frames - 1)));
}

INSTANTIATE_TEST_SUITE_P(FrameworkFormats, KeeperHour, ::testing::Range<std::int16_t>(0, 9));

using KeeperInCore = CoreLogFixture;

TEST_F(KeeperInCore, WrongFormatIsRefusedWithAnError) {
  CTimeKeeper keeper(CTimeCode::kFormat2997);
  CQvCoreLogListener forward;
  EXPECT_FALSE(keeper.SetTimeCode(Code(CTimeCode::kFormat25, 10, 0, 0, 0), CRealTimeSpan(0)));
  Drain();
  ASSERT_GT(gCORE->ringCount, 0);
  EXPECT_EQ(S(Last().where), "Time Keeper, SetTimeCode: Wrong timecode format 25, expected 29.97");
  EXPECT_EQ(Last().code, -1);
  EXPECT_EQ(Last().level, 0u);
  EXPECT_EQ(keeper.GetTimeCode(CRealTimeSpan(0), nullptr, nullptr).GetFormat(), CTimeCode::kFormatUnknown);
  // Only errors pass the keeper's default crosspoint: the initial reference stays quiet.
  const u16 before = gCORE->ringCount;
  EXPECT_TRUE(keeper.SetTimeCode(Code(CTimeCode::kFormat2997, 10, 0, 0, 0), CRealTimeSpan(0)));
  Drain();
  EXPECT_EQ(gCORE->ringCount, before);
}

// The framework clock served by the keeper: what the clock driver installs.
u32 KeeperClock(QVT* time, u8, u32, void* refcon) {
  const auto* keeper = static_cast<const CTimeKeeper*>(refcon);
  CRealTimeSpan into;
  const CTimeCode tc = keeper->GetTimeCode(CRealTimeSpan(0), &into, nullptr);
  long days;
  std::uint8_t h, m, s, f;
  tc.GetAsDHMSF(days, h, m, s, f);
  time->hour = h;
  time->minute = m;
  time->second = s;
  time->frame = f;
  time->day = u32(i32(154211 + 1524 + days));
  return u32(into.GetTicks() / 10);
}

TEST_F(KeeperInCore, ClockReadOnAnotherThreadWhileTheKeeperLogs) {
  CTimeKeeper keeper(CTimeCode::kFormat25);
  CQvCoreLogListener forward;
  CLogRouter::Get().SetAllCrossPoints(kLogAll);
  QV_ASYNC_CLOCK_SET_SOURCE(KeeperClock, &keeper);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  auto reader = std::async(std::launch::async, [&] {
    while (!stop.load()) {
      QVT t;
      QV_ASYNC_CLOCK_TIME(&t);
      ++reads;
    }
  });
  // Every code jumps back: each one logs an Error and an Info line from inside the keeper.
  const CTimeCode base = Code(CTimeCode::kFormat25, 10, 0, 0, 0);
  for (int i = 0; i < 3000; ++i) {
    OS_CLOCK_ADVANCE_US(kFrame25);
    keeper.SetTimeCode(Plus(base, 3000 - i), CRealTimeSpan(0));
    if (i % 100 == 0) Drain();
  }
  stop = true;
  if (reader.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the clock reader is stuck";
    std::_Exit(1);
  }
  EXPECT_GT(reads.load(), 0);
  Drain();
  ASSERT_GT(gCORE->ringCount, 0);
  EXPECT_EQ(S(Last().where).rfind("Time Keeper, SetTimeCode: Setting jump-back reference timecode 10:00:00:01", 0), 0u)
      << S(Last().where);
  QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
}

}  // namespace
