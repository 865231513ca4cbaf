// Time code: the format table, conversions in all nine formats, day arithmetic, rescaling and text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "framework/smpte.h"

namespace {

// Every test leaves the process-wide format as it found it.
class Smpte : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = SMPTE_GET_FORMAT(); }
  void TearDown() override { SMPTE_SET_FORMAT(saved_); }
  i16 saved_ = kSMPTE_25;
};

constexpr u32 TC(u8 h, u8 m, u8 s, u8 f) { return SMPTE_MAKE(h, m, s, f); }

std::string Text(u32 time, u8 separators) {
  Str255 s;
  SMPTE_TIME2STRING(time, s, separators);
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

u32 Parse(const char* text, u8* ok = nullptr) {
  Str255 s;
  QV_PSTR_FROM_C(s, text);
  u32 time = 0x12345678;
  const u8 r = SMPTE_STRING2TIME(&time, s);
  if (ok) *ok = r;
  return time;
}

}  // namespace

TEST_F(Smpte, RecordAndWordShareOneLayout) {
  const SMPTERec r{1, 2, 3, 4};
  u32 word;
  std::memcpy(&word, &r, 4);
  // The word is the record read little-endian: hours in the low byte, frames in the high byte.
  const u8 bytes[4] = {u8(word), u8(word >> 8), u8(word >> 16), u8(word >> 24)};
  EXPECT_EQ(SMPTE_WORD(r), SMPTE_MAKE(bytes[0], bytes[1], bytes[2], bytes[3]));
  EXPECT_EQ(SMPTE_WORD(r), 0x04030201u);
  const SMPTERec back = SMPTE_REC(0x04030201u);
  EXPECT_EQ(std::memcmp(&back, &r, 4), 0);
}

TEST_F(Smpte, FormatTableHoldsTheNearestFloatOfEachExactFigure) {
  struct Row {
    u32 ms;
    long double num, den;  // exact rate
    f32 perDay;            // as listed; drop-frame counts only the frames that exist
  };
  const Row rows[kSMPTE_FORMAT_COUNT] = {
      {41, 24, 1, 2073600},     {40, 25, 1, 2160000},    {33, 30, 1, 2592000},
      {33, 30, 1, 2589408},     {10, 100, 1, 8640000},   {16, 5994, 100, 5178816},
      {16, 60, 1, 5184000},     {20, 50, 1, 4320000},    {33, 30000, 1001, 2589410.5f},
  };
  const SMPTEFORMAT* table = SMPTE_GETIT();
  ASSERT_EQ(table, gSMTPE);
  auto nearest = [](f32 got, long double exact) {
    const long double e = std::fabs(got - exact);
    return e <= std::fabs(std::nextafter(got, 1e30f) - exact) &&
           e <= std::fabs(std::nextafter(got, -1e30f) - exact);
  };
  for (int i = 0; i < kSMPTE_FORMAT_COUNT; ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    const long double rate = r.num / r.den;
    EXPECT_EQ(table[i].msPerFrame, r.ms);
    EXPECT_TRUE(nearest(table[i].perSecond, rate));
    EXPECT_TRUE(nearest(table[i].perMinute, rate * 60));
    EXPECT_TRUE(nearest(table[i].perHour, rate * 3600));
    EXPECT_EQ(table[i].perDay, r.perDay);
    if (i != kSMPTE_30_DROP) {
      EXPECT_TRUE(nearest(table[i].perDay, rate * 86400));
    }
  }
  EXPECT_EQ(table[kSMPTE_30_DROP].perHour, 108000.0f);  // nominal, while its day drops frames
}

TEST_F(Smpte, SetFormatKeepsTheRateInStepAndIgnoresUnknownIndexes) {
  for (i16 f = 0; f < kSMPTE_FORMAT_COUNT; ++f) {
    EXPECT_EQ(SMPTE_SET_FORMAT(f), 1);
    EXPECT_EQ(SMPTE_GET_FORMAT(), f);
    EXPECT_EQ(gTFORMAT.load(), f);
    EXPECT_EQ(gFPS.load(), gSMTPE[f].perSecond);
  }
  SMPTE_SET_FORMAT(kSMPTE_50);
  for (i16 bad : {i16(-1), i16(9), i16(SHRT_MAX)}) {
    EXPECT_EQ(SMPTE_SET_FORMAT(bad), 0);
    EXPECT_EQ(SMPTE_GET_FORMAT(), kSMPTE_50);
    EXPECT_EQ(gFPS.load(), 50.0f);
    EXPECT_EQ(SMPTE_TIME2FRAMES_WF(TC(1, 0, 0, 0), bad), 0u);
    EXPECT_EQ(SMPTE_FRAMES2TIME_WF(1, bad), kSMPTE_NO_TIME);
    EXPECT_EQ(SMPTE_DAY_FRAMES_WF(bad), 0u);
  }
}

// Known points, each checked in the direction(s) given.
TEST_F(Smpte, KnownTimeCodesAndFrameCounts) {
  enum Dir { kBoth, kToFrames, kToTime };
  struct Case {
    i16 format;
    u32 time;
    u32 frames;
    Dir dir;
  };
  const Case cases[] = {
      {kSMPTE_25, TC(1, 0, 0, 0), 90000, kBoth},
      {kSMPTE_25, TC(0, 0, 0, 0), 2160000, kToTime},  // a whole day wraps to midnight
      {kSMPTE_25, TC(23, 59, 59, 24), 2159999, kBoth},
      {kSMPTE_24, TC(0, 0, 1, 0), 24, kBoth},
      {kSMPTE_30, TC(0, 1, 0, 0), 1800, kBoth},
      {kSMPTE_30_DROP, TC(0, 1, 0, 2), 1800, kBoth},
      {kSMPTE_30_DROP, TC(0, 0, 59, 29), 1799, kBoth},
      {kSMPTE_30_DROP, TC(0, 10, 0, 0), 17982, kBoth},
      {kSMPTE_30_DROP, TC(0, 9, 59, 29), 17981, kBoth},
      {kSMPTE_30_DROP, TC(1, 0, 0, 0), 107892, kBoth},
      {kSMPTE_100, TC(0, 0, 0, 99), 99, kBoth},
      {kSMPTE_60, TC(2, 0, 0, 0), 432000, kBoth},
      {kSMPTE_50, TC(0, 0, 1, 49), 99, kBoth},
      {kSMPTE_2997, TC(1, 0, 0, 0), 107892, kToFrames},
      {kSMPTE_2997, TC(0, 1, 0, 0), 1798, kToFrames},
      {kSMPTE_2997, TC(0, 0, 59, 29), 1798, kToTime},  // the two directions do not meet here
      {kSMPTE_5994, TC(0, 0, 1, 0), 59, kToFrames},
      {kSMPTE_5994, TC(0, 0, 1, 0), 60, kToTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " frames " << c.frames);
    if (c.dir != kToTime) {
      EXPECT_EQ(SMPTE_TIME2FRAMES_WF(c.time, c.format), c.frames);
    }
    if (c.dir != kToFrames) {
      EXPECT_EQ(SMPTE_FRAMES2TIME_WF(c.frames, c.format), c.time);
    }
    // The variants without a format follow the current one.
    SMPTE_SET_FORMAT(c.format);
    if (c.dir != kToTime) {
      EXPECT_EQ(SMPTE_TIME2FRAMES(c.time), c.frames);
    }
    if (c.dir != kToFrames) {
      EXPECT_EQ(SMPTE_FRAMES2TIME(c.frames), c.time);
    }
  }
}

// Frames to time code and back at the edges of every format. The integral and drop-frame formats
// meet exactly; in the fractional ones a second starts part-way into a frame, so reading the time
// code back gives the same count or up to three frames less, never more.
TEST_F(Smpte, RoundTripAtTheEdgesOfEveryFormat) {
  struct Format {
    i16 format;
    u32 day;       // frames in one day
    u32 lastTime;  // time code of the day's last frame
    bool exact;
  };
  const Format formats[] = {
      {kSMPTE_24, 2073600, TC(23, 59, 59, 23), true},
      {kSMPTE_25, 2160000, TC(23, 59, 59, 24), true},
      {kSMPTE_30, 2592000, TC(23, 59, 59, 29), true},
      {kSMPTE_30_DROP, 2589408, TC(23, 59, 59, 29), true},
      {kSMPTE_100, 8640000, TC(23, 59, 59, 99), true},
      {kSMPTE_5994, 5178816, TC(23, 59, 59, 58), false},
      {kSMPTE_60, 5184000, TC(23, 59, 59, 59), true},
      {kSMPTE_50, 4320000, TC(23, 59, 59, 49), true},
      {kSMPTE_2997, 2589410, TC(23, 59, 59, 27), false},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(::testing::Message() << "format " << f.format);
    ASSERT_EQ(SMPTE_DAY_FRAMES_WF(f.format), f.day);
    EXPECT_EQ(SMPTE_FRAMES2TIME_WF(0, f.format), TC(0, 0, 0, 0));
    EXPECT_EQ(SMPTE_FRAMES2TIME_WF(f.day - 1, f.format), f.lastTime);
    // 29.97 has half a frame more in its day than the day arithmetic counts, so only the others
    // wrap to midnight at exactly one day.
    if (f.format != kSMPTE_2997) {
      EXPECT_EQ(SMPTE_FRAMES2TIME_WF(f.day, f.format), TC(0, 0, 0, 0));
    }
    const u32 perMinute = u32(gSMTPE[f.format].perMinute), perHour = u32(gSMTPE[f.format].perHour);
    const u32 edges[] = {0,           1,           perMinute - 1, perMinute, perMinute + 1,
                         17981,       17982,       17983,         perHour - 1, perHour,
                         f.day / 2,   f.day - 2,   f.day - 1};
    for (u32 n : edges) {
      SCOPED_TRACE(n);
      const u32 back = SMPTE_TIME2FRAMES_WF(SMPTE_FRAMES2TIME_WF(n, f.format), f.format);
      if (f.exact) {
        EXPECT_EQ(back, n);
      } else {
        EXPECT_LE(back, n);
        EXPECT_GE(back + 3, n);
      }
    }
  }
}

// Through the first hour: drop-frame never shows a skipped label, counts up one label per frame and
// reads back exactly, across every minute and ten-minute boundary.
TEST_F(Smpte, DropFrameSkipsExactlyTheDroppedLabels) {
  u32 previous = SMPTE_FRAMES2TIME_WF(0, kSMPTE_30_DROP);
  for (u32 n = 1; n <= 107892; ++n) {
    const u32 t = SMPTE_FRAMES2TIME_WF(n, kSMPTE_30_DROP);
    const SMPTERec r = SMPTE_REC(t), p = SMPTE_REC(previous);
    ASSERT_FALSE(r.seconds == 0 && r.minutes % 10 != 0 && r.frames < 2) << n;
    ASSERT_EQ(SMPTE_TIME2FRAMES_WF(t, kSMPTE_30_DROP), n);
    // Next label: frame + 1, or a new second at frame 0, or a dropping minute at frame 2.
    const bool step = (r.frames == p.frames + 1 && r.seconds == p.seconds) ||
                      (p.frames == 29 && r.frames == ((r.seconds == 0 && r.minutes % 10 != 0) ? 2 : 0));
    ASSERT_TRUE(step) << n;
    previous = t;
  }
  EXPECT_EQ(previous, TC(1, 0, 0, 0));
}

// Every frame of a day in every format: the fields stay in range, the time code never runs
// backwards, and reading it back gives the count again; in the fractional formats a second starts
// part-way into a frame, so there the count read back may be up to three frames less.
TEST_F(Smpte, EveryFrameOfADayReadsBack) {
  for (i16 f = 0; f < kSMPTE_FORMAT_COUNT; ++f) {
    SCOPED_TRACE(::testing::Message() << "format " << f);
    const bool exact = f != kSMPTE_5994 && f != kSMPTE_2997;
    const u32 day = SMPTE_DAY_FRAMES_WF(f), frameLimit = u32(std::ceil(gSMTPE[f].perSecond));
    // Checked without the test macros inside the loop, which would cost more than the code under
    // test; the first count that breaks a rule is reported.
    u32 previous = 0, bad = kSMPTE_NO_TIME;
    const char* rule = "";
    for (u32 n = 0; n < day && bad == kSMPTE_NO_TIME; ++n) {
      const u32 t = SMPTE_FRAMES2TIME_WF(n, f);
      const u32 h = t & 0xFF, m = (t >> 8) & 0xFF, sec = (t >> 16) & 0xFF, fr = t >> 24;
      const u32 order = h << 24 | m << 16 | sec << 8 | fr;
      const u32 back = SMPTE_TIME2FRAMES_WF(t, f);
      if (h >= 24 || m >= 60 || sec >= 60 || fr >= frameLimit) rule = "field out of range";
      else if (order < previous) rule = "time code ran backwards";
      else if (exact ? back != n : back > n || back + 3 < n) rule = "read back as another count";
      else rule = nullptr;
      if (rule) bad = n;
      previous = order;
    }
    EXPECT_EQ(bad, kSMPTE_NO_TIME) << rule;
  }
}

// The fractional formats count in single precision, and these are the values that gives: whole
// hours at 29.97 mostly read back a frame short, 19:00:00:00 reads back as itself.
TEST_F(Smpte, FractionalFormatsCountInSinglePrecision) {
  struct Case {
    i16 format;
    u32 time, frames, back;
  } cases[] = {
      {kSMPTE_2997, TC(19, 0, 0, 0), 2049950, TC(19, 0, 0, 0)},
      {kSMPTE_2997, TC(1, 0, 0, 0), 107892, TC(0, 59, 59, 29)},
      {kSMPTE_2997, TC(0, 1, 0, 0), 1798, TC(0, 0, 59, 29)},
      {kSMPTE_2997, TC(10, 0, 0, 0), 1078921, TC(9, 59, 59, 29)},
      {kSMPTE_5994, TC(19, 0, 0, 0), 4099896, TC(19, 0, 0, 0)},
      {kSMPTE_5994, TC(0, 0, 1, 0), 59, TC(0, 0, 0, 59)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " frames " << c.frames);
    EXPECT_EQ(SMPTE_TIME2FRAMES_WF(c.time, c.format), c.frames);
    EXPECT_EQ(SMPTE_FRAMES2TIME_WF(c.frames, c.format), c.back);
  }
  // Two neighbouring counts show 19:00:00:00: stepping on from it must still move, both ways.
  SMPTE_SET_FORMAT(kSMPTE_2997);
  u32 t = TC(19, 0, 0, 0);
  SMPTE_TIMEADD(&t, 1);
  EXPECT_EQ(t, TC(19, 0, 0, 1));
  SMPTE_TIMEADD(&t, -1);
  EXPECT_EQ(t, TC(19, 0, 0, 0));
  SMPTE_TIMEADD(&t, -1);
  EXPECT_EQ(t, TC(18, 59, 59, 28));  // no count of the day shows 18:59:59:29
}

// A clock stepped a frame at a time through a whole day at 29.97 and 59.94 shows a new time code
// on every step and is back at midnight after exactly as many steps as the day has time codes.
TEST_F(Smpte, FractionalClockNeverStandsStillInADay) {
  for (i16 f : {kSMPTE_2997, kSMPTE_5994}) {
    SCOPED_TRACE(::testing::Message() << "format " << f);
    SMPTE_SET_FORMAT(f);
    const u32 day = SMPTE_DAY_FRAMES();
    u32 shown = 0;
    for (u32 n = 0, last = kSMPTE_NO_TIME; n < day; ++n) {
      const u32 t = SMPTE_FRAMES2TIME(n);
      if (t != last) ++shown;
      last = t;
    }
    u32 t = TC(0, 0, 0, 0), steps = 0, stood = kSMPTE_NO_TIME;
    do {
      const u32 before = t;
      SMPTE_TIMEADD(&t, 1);
      if (t == before) stood = before;
      ++steps;
    } while (t != TC(0, 0, 0, 0) && stood == kSMPTE_NO_TIME && steps <= day);
    EXPECT_EQ(stood, kSMPTE_NO_TIME) << "the clock stood still";
    EXPECT_EQ(steps, shown);
  }
}

TEST_F(Smpte, TimeAddWrapsWithinOneDay) {
  struct Case {
    i16 format;
    u32 time;
    i32 delta;
    u32 expected;
  };
  const Case cases[] = {
      {kSMPTE_25, TC(0, 0, 0, 0), -1, TC(23, 59, 59, 24)},
      {kSMPTE_25, TC(23, 59, 59, 24), 1, TC(0, 0, 0, 0)},
      {kSMPTE_25, TC(10, 0, 0, 0), 2160000, TC(10, 0, 0, 0)},
      {kSMPTE_25, TC(10, 0, 0, 0), -2160000, TC(10, 0, 0, 0)},
      {kSMPTE_25, TC(10, 0, 0, 0), 90000 * 30, TC(16, 0, 0, 0)},
      {kSMPTE_25, TC(0, 0, 0, 0), INT32_MIN, SMPTE_FRAMES2TIME_WF(2160000 - 2147483648u % 2160000, 1)},
      {kSMPTE_25, TC(0, 0, 0, 0), INT32_MAX, SMPTE_FRAMES2TIME_WF(2147483647u % 2160000, 1)},
      {kSMPTE_30_DROP, TC(0, 0, 59, 29), 1, TC(0, 1, 0, 2)},
      {kSMPTE_30_DROP, TC(0, 1, 0, 2), -1, TC(0, 0, 59, 29)},
      {kSMPTE_30_DROP, TC(0, 0, 0, 0), -1, TC(23, 59, 59, 29)},
      {kSMPTE_30_DROP, TC(0, 9, 59, 29), 1, TC(0, 10, 0, 0)},
      {kSMPTE_5994, TC(0, 0, 0, 59), 1, TC(0, 0, 1, 0)},
      {kSMPTE_5994, TC(0, 0, 1, 0), 1, TC(0, 0, 1, 1)},
      {kSMPTE_2997, TC(0, 0, 59, 29), 1, TC(0, 1, 0, 0)},
      {kSMPTE_2997, TC(0, 0, 0, 0), -1, TC(23, 59, 59, 27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " delta " << c.delta);
    SMPTE_SET_FORMAT(c.format);
    u32 t = c.time;
    EXPECT_EQ(SMPTE_TIMEADD(&t, c.delta), 0);
    EXPECT_EQ(t, c.expected);
  }
  EXPECT_EQ(SMPTE_TIMEADD(nullptr, 1), 0);
}

// Stepping a frame at a time walks through every time code of the day in order, in every format:
// in the fractional ones, where reading a time code back can give a smaller count, a step must
// still move on rather than show the same time code again.
TEST_F(Smpte, TimeAddStepsFrameByFrame) {
  for (i16 f = 0; f < kSMPTE_FORMAT_COUNT; ++f) {
    SCOPED_TRACE(f);
    SMPTE_SET_FORMAT(f);
    const u32 day = SMPTE_DAY_FRAMES();
    const u32 starts[] = {0, u32(gSMTPE[f].perMinute) - 5, u32(gSMTPE[f].perHour) - 5, day - 5};
    for (u32 start : starts) {
      u32 t = SMPTE_FRAMES2TIME(start);
      for (u32 k = 1; k <= 400; ++k) {
        SMPTE_TIMEADD(&t, 1);
        ASSERT_EQ(t, SMPTE_FRAMES2TIME((start + k) % day)) << start << "+" << k;
      }
      for (u32 k = 399; k + 1 > 0; --k) {
        SMPTE_TIMEADD(&t, -1);
        ASSERT_EQ(t, SMPTE_FRAMES2TIME((start + k) % day)) << start << "+" << k;
      }
    }
  }
}

TEST_F(Smpte, ValidateMovesDroppedLabelsInDropFrameOnly) {
  struct Case {
    u32 time;
    u32 dropFrame;  // expected in format 3; every other format leaves the time alone
  };
  const Case cases[] = {
      {TC(0, 1, 0, 0), TC(0, 1, 0, 2)},   {TC(0, 1, 0, 1), TC(0, 1, 0, 2)},
      {TC(5, 59, 0, 0), TC(5, 59, 0, 2)}, {TC(0, 1, 0, 2), TC(0, 1, 0, 2)},
      {TC(0, 10, 0, 0), TC(0, 10, 0, 0)}, {TC(0, 0, 0, 1), TC(0, 0, 0, 1)},
      {TC(0, 1, 1, 0), TC(0, 1, 1, 0)},
  };
  for (i16 f = 0; f < kSMPTE_FORMAT_COUNT; ++f) {
    SMPTE_SET_FORMAT(f);
    for (const Case& c : cases) {
      u32 t = c.time;
      EXPECT_EQ(SMPTE_TIME_VALIDATE(&t), 1);
      EXPECT_EQ(t, f == kSMPTE_30_DROP ? c.dropFrame : c.time) << "format " << f;
    }
  }
  EXPECT_EQ(SMPTE_TIME_VALIDATE(nullptr), 0);
}

TEST_F(Smpte, ConvertTimebaseRescalesOnlyTheFrames) {
  struct Case {
    i16 format;  // current format, for rates given as 0
    u8 frames;
    u16 from, to;
    u8 expected;
  };
  const Case cases[] = {
      {kSMPTE_25, 12, 25, 30, 14},  {kSMPTE_25, 24, 25, 30, 28}, {kSMPTE_25, 29, 30, 25, 24},
      {kSMPTE_25, 24, 25, 50, 48},  {kSMPTE_25, 12, 0, 30, 14},  // 0 is the current 25
      {kSMPTE_2997, 20, 0, 30, 20}, // 29.97 counts as 29: 30 / 29 x 20 = 20.7
      {kSMPTE_5994, 58, 0, 25, 24}, // 59.94 counts as 59
      {kSMPTE_25, 13, 30, 30, 13},  {kSMPTE_25, 13, 0, 25, 13},  // equal rates copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " frames " << int(c.frames));
    SMPTE_SET_FORMAT(c.format);
    u32 target = 0;
    EXPECT_EQ(SMPTE_CONVERT_TIMEBASE(TC(7, 8, 9, c.frames), &target, c.from, c.to), 1);
    EXPECT_EQ(target, TC(7, 8, 9, c.expected));
  }
  // Out-of-range frames from a foreign source wrap in the byte instead of overflowing.
  u32 target = 0;
  EXPECT_EQ(SMPTE_CONVERT_TIMEBASE(TC(1, 2, 3, 255), &target, 1, 65535), 1);
  EXPECT_EQ(SMPTE_REC(target).hours, 1);
  EXPECT_EQ(SMPTE_CONVERT_TIMEBASE(0, nullptr, 25, 30), 0);
}

TEST_F(Smpte, TextInBothPicturesAndBack) {
  EXPECT_EQ(Text(TC(1, 2, 3, 4), 1), "01:02:03:04");
  EXPECT_EQ(Text(TC(1, 2, 3, 4), 0), "01020304");
  EXPECT_EQ(Text(TC(23, 59, 10, 99), 1), "23:59:10:99");
  EXPECT_EQ(Text(TC(255, 0, 0, 0), 1), "255:00:00:00");  // no field is ever cut
  EXPECT_EQ(Text(kSMPTE_NO_TIME, 1), "--:--:--:--");
  EXPECT_EQ(Text(kSMPTE_NO_TIME, 0), "--------");

  u8 ok = 0;
  EXPECT_EQ(Parse("10:20:30:15", &ok), TC(10, 20, 30, 15));
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Parse("10203015", &ok), TC(10, 20, 30, 15));
  EXPECT_EQ(ok, 1);
  // Any separator but ":" in third place means the compact picture; characters are not checked.
  EXPECT_EQ(Parse("10.20.30.15"), TC(10, u8(10 * ('.' - '0') + 2), u8(10 * ('0' - '0') + ('.' - '0')), 30));
  EXPECT_EQ(Parse("10:2x:30:15"), TC(10, u8(20 + 'x' - '0'), 30, 15));

  for (u32 t : {TC(0, 0, 0, 0), TC(23, 59, 59, 29), TC(12, 34, 56, 78), kSMPTE_NO_TIME})
    for (u8 sep : {u8(0), u8(1)}) EXPECT_EQ(Parse(Text(t, sep).c_str()), t) << Text(t, sep);
}

// Texts come from imports and peers: a short one is read only as far as it goes.
TEST_F(Smpte, ShortTextsAreNeverReadPastTheirLength) {
  struct Case {
    const char* text;
    u32 expected;
  };
  const Case cases[] = {
      {"", TC(0, 0, 0, 0)},
      {"1", TC(10, 0, 0, 0)},
      {"10:20", TC(10, 20, 0, 0)},
      {"10:20:30:1", TC(10, 20, 30, 10)},
      {"1020301", TC(10, 20, 30, 10)},
      {"--:--", TC(u8(-33), u8(-33), 0, 0)},  // not the whole no-time text: read as digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The bytes behind the length are poisoned so that a read past it would show.
    Str255 s;
    std::memset(s, '9', sizeof s);
    s[0] = u8(std::strlen(c.text));
    std::memcpy(s + 1, c.text, s[0]);
    u32 time = 0;
    EXPECT_EQ(SMPTE_STRING2TIME(&time, s), 0);
    EXPECT_EQ(time, c.expected);
  }
  u32 time = 7;
  EXPECT_EQ(SMPTE_STRING2TIME(&time, nullptr), 0);
  EXPECT_EQ(time, 7u);
}
