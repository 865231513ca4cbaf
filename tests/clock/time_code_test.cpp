// Time codes: drop-frame counting, a whole day of frames round-tripped in every format, negative
// frame numbers, the format table and the bridge to the framework's format index.
#include <gtest/gtest.h>

#include <cmath>

#include "clock/time_code.h"
#include "framework/smpte.h"

namespace {

using F = CTimeCode::EFormat;

// Builds a time code from its fields, starting from frame 0. EXPECT is used because ASSERT cannot
// stand in a function that returns a value.
CTimeCode Make(F format, long days, int h, int m, int s, int f) {
  CTimeCode tc(0, format);
  EXPECT_TRUE(tc.SetFrame(days, std::uint8_t(h), std::uint8_t(m), std::uint8_t(s), std::uint8_t(f)));
  return tc;
}

TEST(TimeCode, DropFrameCounting) {
  // At 29.97 the labels ;00 and ;01 are left out at the start of each minute except every tenth.
  // The first minute has 60 * 30 = 1800 frames, so frame 1800 is labelled 00:01:00;02. Ten minutes
  // have 18000 - 9 * 2 = 17982 frames, and a day has 144 times that, 2589408.
  EXPECT_EQ(Make(CTimeCode::kFormat2997, 0, 0, 1, 0, 2).GetFrameNumber(), 1800);
  EXPECT_EQ(Make(CTimeCode::kFormat2997, 0, 0, 10, 0, 0).GetFrameNumber(), 17982);
  EXPECT_EQ(CTimeCode(1800, CTimeCode::kFormat2997).GetAsString(), "00:01:00;02");
  EXPECT_EQ(CTimeCode(1799, CTimeCode::kFormat2997).GetAsString(), "00:00:59;29");
  EXPECT_EQ(CTimeCode(17982, CTimeCode::kFormat2997).GetAsString(), "00:10:00;00");
  EXPECT_EQ(CTimeCode(CTimeCode::GetFramesPerDay(CTimeCode::kFormat2997) - 1, CTimeCode::kFormat2997).GetAsString(),
            "23:59:59;29");
  EXPECT_EQ(CTimeCode::GetFramesPerDay(CTimeCode::kFormat2997), 2589408);
  EXPECT_EQ(CTimeCode::GetFramesPerDay(CTimeCode::kFormat25), 2160000);
  EXPECT_EQ(CTimeCode(1, CTimeCode::kFormat25).GetAsString(), "00:00:00:01");
  EXPECT_EQ(CTimeCode(90000, CTimeCode::kFormat25).GetAsString(), "01:00:00:00");
}

// Every frame of a day goes out as a time of day and comes back as the same frame number; the
// labels climb strictly (none repeats) and no dropped label ever comes out.
class WholeDay : public ::testing::TestWithParam<F> {};

TEST_P(WholeDay, EveryFrameRoundTrips) {
  const F format = GetParam();
  const std::int32_t day = CTimeCode::GetFramesPerDay(format);
  ASSERT_GT(day, 0);
  const bool drop = format == CTimeCode::kFormat2997 || format == CTimeCode::kFormat5994 ||
                    format == CTimeCode::kFormat2398;
  // Labels left out at the start of a minute: four at 59.94, two for the other drop formats. The
  // value matters only when drop is set.
  const int dropped = format == CTimeCode::kFormat5994 ? 4 : 2;
  std::uint32_t previous = 0;
  // At 100 fps this runs through 8640000 frames. The checks are ASSERTs so that a broken format
  // stops at its first bad frame instead of reporting each one.
  for (std::int32_t n = 0; n < day; ++n) {
    const CTimeCode tc(n, format);
    long days = -1;
    std::uint8_t h, m, s, f;
    ASSERT_TRUE(tc.GetAsDHMSF(days, h, m, s, f));
    ASSERT_EQ(days, 0);
    ASSERT_FALSE(drop && s == 0 && f < dropped && m % 10 != 0) << tc.GetAsString();
    // One byte per field with the hours on top, so comparing the numbers compares the times.
    // 00:00:59;29 gives 0x00003B1D and the next label, 00:01:00;02, gives 0x00010002, which is
    // larger although its seconds and frames are smaller.
    const std::uint32_t label = (std::uint32_t(h) << 24) | (std::uint32_t(m) << 16) | (std::uint32_t(s) << 8) | f;
    ASSERT_TRUE(n == 0 || label > previous) << n;
    previous = label;
    CTimeCode back(0, format);
    ASSERT_TRUE(back.SetFrame(0, h, m, s, f));
    ASSERT_EQ(back.GetFrameNumber(), n) << tc.GetAsString();
  }
  // Only the first eight characters are compared, because the separator and the last frame differ
  // from format to format.
  EXPECT_EQ(CTimeCode(day - 1, format).GetAsString().substr(0, 8), "23:59:59");
}

// WholeDay runs only for the formats listed here, so a new format gets the check only once it is
// added.
INSTANTIATE_TEST_SUITE_P(Formats, WholeDay,
                         ::testing::Values(CTimeCode::kFormat25, CTimeCode::kFormat2997, CTimeCode::kFormat30,
                                           CTimeCode::kFormat50, CTimeCode::kFormat5994, CTimeCode::kFormat60,
                                           CTimeCode::kFormat24, CTimeCode::kFormat2398, CTimeCode::kFormat100,
                                           CTimeCode::kFormat5994NDF, CTimeCode::kFormat2997NDF));

TEST(TimeCode, NegativeAndMultiDayFrameNumbers) {
  long days;
  std::uint8_t h, m, s, f;
  // Days round downwards: one frame before zero is the last frame of day -1, not a negative time
  // in day 0.
  CTimeCode(-1, CTimeCode::kFormat25).GetAsDHMSF(days, h, m, s, f);
  EXPECT_EQ(days, -1);
  EXPECT_EQ(CTimeCode(-1, CTimeCode::kFormat25).GetAsString(), "23:59:59:24");
  EXPECT_EQ(CTimeCode::NormalizeFrameNumber(CTimeCode(-1, CTimeCode::kFormat25)), 2159999);
  // An exact number of days must come out as 0, not as 2160000, which would lie one past the last
  // frame of the day.
  EXPECT_EQ(CTimeCode::NormalizeFrameNumber(CTimeCode(-2160000, CTimeCode::kFormat25)), 0);
  // The negation is done in 64 bits because 2147483648 does not fit in 32. The remainder by a day
  // is 443648, so the expected frame is 2160000 - 443648 = 1716352.
  EXPECT_EQ(CTimeCode::NormalizeFrameNumber(CTimeCode(INT32_MIN, CTimeCode::kFormat25)),
            2160000 - std::int32_t((-std::int64_t(INT32_MIN)) % 2160000));

  const CTimeCode later = Make(CTimeCode::kFormat2997, 2, 1, 2, 3, 4);
  EXPECT_EQ(later.GetFrameNumber(), 2 * 2589408 + Make(CTimeCode::kFormat2997, 0, 1, 2, 3, 4).GetFrameNumber());
  later.GetAsDHMSF(days, h, m, s, f);
  EXPECT_EQ(days, 2);
  EXPECT_EQ(later.GetAsString(), "01:02:03;04");
  // The time of day counts forward even in a negative day: -2160000 + 12 hours of 90000 frames is
  // -1080000.
  const CTimeCode before = Make(CTimeCode::kFormat25, -1, 12, 0, 0, 0);
  EXPECT_EQ(before.GetFrameNumber(), -1080000);
  before.GetAsDHMSF(days, h, m, s, f);
  EXPECT_EQ(days, -1);
  EXPECT_EQ(h, 12);
}

TEST(TimeCode, FormatsWithoutARowAndFramesThatDoNotFit) {
  for (F format : {CTimeCode::kFormatUnknown, F(12), F(200)}) {
    // The number 77 shows that a refused SetFrame leaves the object as it was. Normalising gives 0
    // here, since there is no day length to reduce by.
    CTimeCode tc(77, format);
    EXPECT_FALSE(tc.SetFrame(0, 1, 2, 3, 4));
    EXPECT_EQ(tc.GetFrameNumber(), 77);
    EXPECT_EQ(CTimeCode::NormalizeFrameNumber(tc), 0);
    long days = 5;
    // The fields start away from zero so that the sum below proves they were written. The call
    // reports success even for a format without a row.
    std::uint8_t h = 1, m = 1, s = 1, f = 1;
    EXPECT_TRUE(tc.GetAsDHMSF(days, h, m, s, f));
    EXPECT_EQ(days + h + m + s + f, 0);
    EXPECT_STREQ(CTimeCode::GetFormatText(format), "Unknown");
  }
  CTimeCode tc(5, CTimeCode::kFormat100);
  // A day at 100 fps has 8640000 frames, so 300 days would be 2592000000. The -248 days accepted
  // below come to -2142720000, just inside the 32-bit range.
  EXPECT_FALSE(tc.SetFrame(300, 0, 0, 0, 0));  // 300 days of 100 fps pass 2^31 frames
  EXPECT_FALSE(tc.SetFrame(-300, 0, 0, 0, 0));
  EXPECT_EQ(tc.GetFrameNumber(), 5);
  EXPECT_TRUE(tc.SetFrame(-248, 0, 0, 0, 0));
}

TEST(TimeCode, RatesAndNames) {
  struct Case {
    F format;
    std::uint32_t numerator, denominator;
    const char* name;
  } cases[] = {
      {CTimeCode::kFormat25, 25, 1, "25"},          {CTimeCode::kFormat2997, 30000, 1001, "29.97"},
      {CTimeCode::kFormat2398, 23976, 1000, "23.98"}, {CTimeCode::kFormat100, 100, 1, "100"},
      {CTimeCode::kFormatUnknown, 0, 0, "Unknown"}, {CTimeCode::kFormat5994NDF, 60000, 1001, "59.94 NDF"},
      {CTimeCode::kFormat2997NDF, 30000, 1001, "29.97 NDF"}, {F(12), 0, 0, "Unknown"},
  };
  for (const Case& c : cases) {
    // Starting from 9 shows that an unknown format has 0 and 0 written to it rather than being
    // left alone.
    std::uint32_t n = 9, d = 9;
    CTimeCode::GetFrameRate(c.format, n, d);
    EXPECT_EQ(n, c.numerator) << c.name;
    EXPECT_EQ(d, c.denominator) << c.name;
    EXPECT_STREQ(CTimeCode::GetFormatText(c.format), c.name);
  }
}

// The framework's index and the clock's format name the same labels at the same rate, both ways.
TEST(TimeCode, FrameworkFormatBridge) {
  struct Case {
    std::int16_t index;
    F format;
  } cases[] = {{kSMPTE_24, CTimeCode::kFormat24},       {kSMPTE_25, CTimeCode::kFormat25},
               {kSMPTE_30, CTimeCode::kFormat30},       {kSMPTE_30_DROP, CTimeCode::kFormat2997},
               {kSMPTE_100, CTimeCode::kFormat100},     {kSMPTE_5994, CTimeCode::kFormat5994NDF},
               {kSMPTE_60, CTimeCode::kFormat60},       {kSMPTE_50, CTimeCode::kFormat50},
               {kSMPTE_2997, CTimeCode::kFormat2997NDF}};
  // Each pair is checked in both directions, so two formats sharing one index would fail here.
  for (const Case& c : cases) {
    EXPECT_EQ(CTimeCode::FromFrameworkFormat(c.index), c.format) << c.index;
    EXPECT_EQ(CTimeCode::ToFrameworkFormat(c.format), c.index) << c.index;
    std::uint32_t n, d;
    CTimeCode::GetFrameRate(c.format, n, d);
    // Same labels a second; the same rate too, but for 30 drop frame, whose framework row counts
    // its 30 labels while the clock runs it at 30000/1001.
    EXPECT_EQ(std::ceil(gSMTPE[c.index].perSecond - 0.001), std::ceil(double(n) / d - 0.001)) << c.index;
    // The 30 of the drop-frame row is about 0.03 away from 30000/1001, more than the 0.01 allowed.
    if (c.index != kSMPTE_30_DROP) {
      EXPECT_NEAR(gSMTPE[c.index].perSecond, double(n) / d, 0.01) << c.index;
    }
    // The last label of a second and the first of the next minute name the same frame in both.
    for (u32 label : {SMPTE_MAKE(10, 0, 0, u8(std::lround(gSMTPE[c.index].perSecond) - 1)), SMPTE_MAKE(10, 1, 0, 2)}) {
      // At 29.97 the rate rounds to 30, so the first label ends in frame 29. The second uses frame
      // 2 because frames 0 and 1 of that minute do not exist in drop frame.
      const SMPTERec r = SMPTE_REC(label);
      CTimeCode tc(0, c.format);
      ASSERT_TRUE(tc.SetFrame(0, r.hours, r.minutes, r.seconds, r.frames));
      long days;
      std::uint8_t h, m, s, f;
      tc.GetAsDHMSF(days, h, m, s, f);
      EXPECT_EQ(SMPTE_MAKE(h, m, s, f), label) << c.index;
    }
  }
  // These formats have no framework index. The -1 they give is no index either: passed back in
  // below, it yields the unknown format.
  for (F unmapped : {CTimeCode::kFormat5994, CTimeCode::kFormat2398, CTimeCode::kFormatUnknown, F(12)})
    EXPECT_EQ(CTimeCode::ToFrameworkFormat(unmapped), -1);
  EXPECT_EQ(CTimeCode::FromFrameworkFormat(-1), CTimeCode::kFormatUnknown);
  EXPECT_EQ(CTimeCode::FromFrameworkFormat(9), CTimeCode::kFormatUnknown);
}

}  // namespace
