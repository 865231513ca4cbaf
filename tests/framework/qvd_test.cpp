// Durations: frame counts in and out, exact past 2^24 frames, order, byte order and text.
#include "framework/qvd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dates_fixture.h"

using namespace dates;

namespace {

// Splits frame counts into days, hours, minutes, seconds and frames and joins them again, then
// checks the order, stored bytes and text of the same record. Tests that set no format expect 25
// frames per second, so a day is 2160000 frames. A record holds both the split fields and the
// frame count it was made from; converting back, comparing and writing text go by the fields.
class QvdTest : public DatesTest {};

TEST_F(QvdTest, FramesRoundTripInEveryWholeRateFormat) {
  // 16777217 is the first count a float cannot hold; the largest counts span thousands of days.
  const i16 formats[] = {kSMPTE_24, kSMPTE_25, kSMPTE_30, kSMPTE_100, kSMPTE_60, kSMPTE_50};
  const u32 counts[] = {0, 1, 2159999, 2160000, 16777217, 16777219, 123456789, 0xFFFFFFFEu,
                        0xFFFFFFFFu};
  for (i16 format : formats) {
    SMPTE_SET_FORMAT(format);
    for (u32 n : counts) {
      QVD d;
      QVD_MAKE_FROM_FRAMES(&d, n);
      EXPECT_EQ(d.frameTotal, n);
      EXPECT_EQ(QVD_TO_FRAMES(&d), n) << "format " << format << " frames " << n;
    }
  }
}

TEST_F(QvdTest, MakeSplitsDaysAndTimePart) {
  QVD d;
  // The 61 seconds become one minute and one second, so each field from days down to frames gets a
  // value of its own.
  QVD_MAKE_FROM_FRAMES(&d, 2 * 2160000 + 90000 + 25 * 61 + 3);
  EXPECT_EQ(d.days, 2);
  EXPECT_EQ(d.hours, 1);
  EXPECT_EQ(d.minutes, 1);
  EXPECT_EQ(d.seconds, 1);
  EXPECT_EQ(d.frames, 3);

  // 29.97 frames per second: a day is 2589410.5 frames, so three days end half a frame early.
  SMPTE_SET_FORMAT(kSMPTE_2997);
  // Three days are 7768231.5 frames, so 7768232 is the first whole count that reaches day 3.
  QVD_MAKE_FROM_FRAMES(&d, 7768232);
  EXPECT_EQ(d.days, 3);
  EXPECT_EQ(QVD_TIME_WORD(&d), 0u);
  // frameTotal still holds 7768232 here; the result 1000 * 2589410.5 shows that the count is
  // worked out from the fields.
  d.days = 1000;
  EXPECT_EQ(QVD_TO_FRAMES(&d), 2589410500u);
}

TEST_F(QvdTest, ToFramesSaturatesAndTakesNull) {
  SMPTE_SET_FORMAT(kSMPTE_100);
  QVD d{};
  d.days = 65535;
  // 65535 days of 8640000 frames are far beyond 32 bits, so the count stops at the largest value
  // instead of wrapping.
  EXPECT_EQ(QVD_TO_FRAMES(&d), 0xFFFFFFFFu);
  EXPECT_EQ(QVD_TO_FRAMES(nullptr), 0u);
}

TEST_F(QvdTest, CompareByDaysThenTimePart) {
  QVD a{}, b{};
  a.days = 2;
  b.days = 1;
  b.hours = 23;
  EXPECT_EQ(QVD_COMPARE(&a, &b), 1);
  EXPECT_EQ(QVD_COMPARE(&b, &a), -1);
  b.days = 2;
  b.hours = 0;
  EXPECT_EQ(QVD_COMPARE(&a, &b), 0);
  b.frames = 1;
  EXPECT_EQ(QVD_COMPARE(&a, &b), -1);
  EXPECT_EQ(QVD_COMPARE(&b, &a), 1);
}

TEST_F(QvdTest, SwixelSwapsDaysAndTotal) {
  QVD d{};
  d.frames = 9;
  d.days = 0x0102;
  d.frameTotal = 0x0A0B0C0D;
  // Single-byte fields such as frames stay as they are; days and the total end up high byte first,
  // and a second swap brings the host order back.
  QVD_SWIXEL(&d);
  const u8* b = reinterpret_cast<const u8*>(&d);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(b[4], 0x01);
  EXPECT_EQ(b[5], 0x02);
  const u8 total[4] = {0x0A, 0x0B, 0x0C, 0x0D};
  EXPECT_EQ(std::memcmp(b + 12, total, 4), 0);
  QVD_SWIXEL(&d);
  EXPECT_EQ(d.days, 0x0102);
  EXPECT_EQ(d.frameTotal, 0x0A0B0C0Du);
}

TEST_F(QvdTest, TextOfDaysAndTime) {
  struct Case {
    u16 days;
    u8 h, m, s, f;
    const char* text;
  };
  // The time is left out when it is zero and there are days, but a zero duration still writes its
  // time. One day takes the singular.
  const Case cases[] = {
      {0, 0, 0, 10, 0, "00:00:10:00"},
      {2, 0, 0, 0, 0, "2 days"},
      {1, 0, 0, 0, 0, "1 day"},
      {1, 1, 0, 0, 0, "1 day, 01:00:00:00"},
      {0, 0, 0, 0, 0, "00:00:00:00"},
      {65535, 23, 59, 59, 24, "65535 days, 23:59:59:24"},
  };
  for (const Case& c : cases) {
    QVD d{};
    d.days = c.days;
    d.hours = c.h;
    d.minutes = c.m;
    d.seconds = c.s;
    d.frames = c.f;
    Str255 out;
    QVD_TO_STRING(&d, out);
    EXPECT_EQ(S(out), c.text);
  }
}

}  // namespace
