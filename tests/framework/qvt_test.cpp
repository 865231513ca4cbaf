// Date-times: duration and frame arithmetic with day carries, distances, the clock, seconds since
// 1904, the offset from GMT, and the picture and style texts.
#include "framework/qvt.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <cstring>

#include "dates_fixture.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"

using namespace dates;

namespace {

// Checks date-times, a day number with hour, minute, second and frame, through arithmetic,
// comparison, the clock and text. Arithmetic and distances depend on the current frame format, and
// tests that set none expect 25 frames per second. Clock tests set the wall clock in GMT and
// expect local time one hour ahead, in summer too. Reading the time also stores it in the
// application record, and an installed clock source takes the place of the built-in clock for both
// reading and setting.
class QvtTest : public DatesTest {};

// A failure in here is reported at these lines and not at the caller's, so in a table test the
// printed values are what tells the cases apart.
void ExpectQvt(const QVT& t, i32 day, u8 h, u8 m, u8 s, u8 f) {
  EXPECT_EQ(i32(t.day), day);
  EXPECT_EQ(t.hour, h);
  EXPECT_EQ(t.minute, m);
  EXPECT_EQ(t.second, s);
  EXPECT_EQ(t.frame, f);
}

void ExpectQvd(const QVD& d, u16 days, u8 h, u8 m, u8 s, u8 f) {
  EXPECT_EQ(d.days, days);
  EXPECT_EQ(d.hours, h);
  EXPECT_EQ(d.minutes, m);
  EXPECT_EQ(d.seconds, s);
  EXPECT_EQ(d.frames, f);
}

// frameTotal stays 0, so a test can see whether a call fills it in.
QVD Dur(u16 days, u8 h, u8 m, u8 s, u8 f) {
  QVD d{};
  d.days = days;
  d.hours = h;
  d.minutes = m;
  d.seconds = s;
  d.frames = f;
  return d;
}

TEST_F(QvtTest, DurationCarriesIntoTheDayBothWays) {
  QVT t = T(1000, 23, 30, 0, 0);
  QVD hour = Dur(0, 1, 0, 0, 0);
  // The result is the number of days in the duration, not the days carried: this hour crosses
  // midnight and still gives 0, while the two days below give 2.
  EXPECT_EQ(QVT_ADD_DURATION(&t, &hour), 0);
  ExpectQvt(t, 1001, 0, 30, 0, 0);
  // Adding also writes the length of the duration in frames back into it, here 3600 * 25.
  EXPECT_EQ(hour.frameTotal, 90000u);
  QVT_SUB_DURATION(&t, &hour);
  ExpectQvt(t, 1000, 23, 30, 0, 0);

  QVD twoDays = Dur(2, 0, 0, 0, 1);
  EXPECT_EQ(QVT_ADD_DURATION(&t, &twoDays), 2);
  ExpectQvt(t, 1002, 23, 30, 0, 1);
  QVT_SUB_DURATION(&t, &twoDays);
  ExpectQvt(t, 1000, 23, 30, 0, 0);

  QVT midnight = T(7, 0, 0, 0, 0);
  QVD oneFrame = Dur(0, 0, 0, 0, 1);
  // One frame before midnight borrows through every field: day 7 at 0:00 becomes day 6 at
  // 23:59:59, frame 24.
  QVT_SUB_DURATION(&midnight, &oneFrame);
  ExpectQvt(midnight, 6, 23, 59, 59, 24);
}

TEST_F(QvtTest, FrameCountsAboveTwoToTheTwentyFourStayExact) {
  // 2^24 + 1 frames is the first count a float cannot hold.
  struct Case {
    i16 format;
    u32 frames;
    i32 day;
    u8 h, m, s, f;
  };
  // At 25 frames per second 16777217 frames are 7 days of 2160000 and 1657217 over, which is
  // 18:24:48 and 17 frames. At 100 frames per second a day takes 8640000, so the same count is one
  // day and 22:36:12:17.
  const Case cases[] = {
      {kSMPTE_25, 16777217, 7, 18, 24, 48, 17},
      {kSMPTE_25, 0xFFFFFFFFu, 1988, 9, 51, 31, 20},
      {kSMPTE_100, 16777217, 1, 22, 36, 12, 17},
  };
  for (const Case& c : cases) {
    SMPTE_SET_FORMAT(c.format);
    QVT t = T(0, 0, 0, 0, 0);
    QVT_ADD_FRAMES(&t, c.frames);
    ExpectQvt(t, c.day, c.h, c.m, c.s, c.f);
    QVT_SUB_FRAMES(&t, c.frames);
    ExpectQvt(t, 0, 0, 0, 0, 0);
  }
}

TEST_F(QvtTest, AddFramesAndSecondsIgnoreNullAndZero) {
  QVT t = T(5, 1, 2, 3, 4);
  QVT_ADD_FRAMES(&t, 0);
  QVT_ADD_SECONDS(&t, 0);
  QVT_ADD_FRAMES(nullptr, 10);
  QVT_ADD_SECONDS(nullptr, 10);
  ExpectQvt(t, 5, 1, 2, 3, 4);
}

TEST_F(QvtTest, AddSecondsCarriesUpToTheDayAndKeepsFrames) {
  QVT t = T(5, 0, 0, 0, 0);
  QVT_ADD_SECONDS(&t, 3600 * 25);
  ExpectQvt(t, 6, 1, 0, 0, 0);
  QVT u = T(5, 23, 59, 59, 7);
  QVT_ADD_SECONDS(&u, 1);
  ExpectQvt(u, 6, 0, 0, 0, 7);
  QVT v = T(0, 0, 0, 0, 0);
  // The largest count is 49710 days and 23295 seconds, which is 06:28:15; the sum must not wrap on
  // its way to the day.
  QVT_ADD_SECONDS(&v, 0xFFFFFFFFu);
  ExpectQvt(v, 49710, 6, 28, 15, 0);
}

TEST_F(QvtTest, AfterAndCompareOrderByDayThenTime) {
  struct Case {
    QVT a, b;
    bool after;
    i16 order;
  };
  // QVT_AFTER is true for equal moments as well, so it means "not before"; QVT_COMPARE tells the
  // two apart with 0 and 1.
  const Case cases[] = {
      {T(10, 0, 0, 0, 0), T(9, 23, 59, 59, 24), true, 1},
      {T(9, 23, 59, 59, 24), T(10, 0, 0, 0, 0), false, -1},
      {T(10, 1, 2, 3, 4), T(10, 1, 2, 3, 4), true, 0},
      {T(10, 1, 2, 3, 4), T(10, 1, 2, 3, 5), false, -1},
      {T(10, 1, 2, 4, 0), T(10, 1, 2, 3, 24), true, 1},
      {T(-1, 0, 0, 0, 0), T(0, 0, 0, 0, 0), false, -1},  // day -1 sorts before day 0
      {T(0x7FFFFFFF, 0, 0, 0, 0), T(200000, 0, 0, 0, 0), true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QVT_AFTER(&c.a, &c.b), c.after);
    // The distance is optional, and asking for it must not change the order returned.
    EXPECT_EQ(QVT_COMPARE(&c.a, &c.b, nullptr), c.order);
    QVD d;
    EXPECT_EQ(QVT_COMPARE(&c.a, &c.b, &d), c.order);
  }
}

TEST_F(QvtTest, CompareFillsTheDistance) {
  const QVT a = T(10, 0, 0, 1, 0), b = T(9, 23, 59, 59, 0);
  QVD d;
  // The fill pattern proves that the reserved bytes are cleared and not just left alone.
  std::memset(&d, 0x55, sizeof d);
  EXPECT_EQ(QVT_COMPARE(&a, &b, &d), 1);
  ExpectQvd(d, 0, 0, 0, 2, 0);
  EXPECT_EQ(d.frameTotal, 50u);
  for (u8 r : d.reserved) EXPECT_EQ(r, 0);

  // The distance has no sign: swapping the moments changes the result to -1 and leaves the two
  // seconds as they were.
  EXPECT_EQ(QVT_COMPARE(&b, &a, &d), -1);
  ExpectQvd(d, 0, 0, 0, 2, 0);
  EXPECT_EQ(d.frameTotal, 50u);

  const QVT c = T(12, 6, 0, 0, 3), e = T(9, 5, 0, 0, 0);
  EXPECT_EQ(QVT_COMPARE(&c, &e, &d), 1);
  ExpectQvd(d, 3, 1, 0, 0, 3);
  // After a comparison frameTotal covers the time part alone: one hour and 3 frames are 90003, and
  // the three days are not in it. QVD_MAKE_FROM_FRAMES stores the full count there, days included.
  EXPECT_EQ(d.frameTotal, 90003u);

  EXPECT_EQ(QVT_COMPARE(&c, &c, &d), 0);
  ExpectQvd(d, 0, 0, 0, 0, 0);
  EXPECT_EQ(d.frameTotal, 0u);
}

TEST_F(QvtTest, CompareAcrossMidnightIsExactAtOneHundredFrames) {
  // The sum of the frames and one day passes 2^24 here; every frame must survive.
  SMPTE_SET_FORMAT(kSMPTE_100);
  // The moments are one frame short of a day apart. The time of a is the smaller one, so a day is
  // borrowed: 8639997 + 8640000 - 8639998 = 8639999.
  const QVT a = T(1, 23, 59, 59, 97), b = T(0, 23, 59, 59, 98);
  QVD d;
  EXPECT_EQ(QVT_COMPARE(&a, &b, &d), 1);
  ExpectQvd(d, 0, 23, 59, 59, 99);
  EXPECT_EQ(d.frameTotal, 8639999u);
}

TEST_F(QvtTest, SecondsSince1904) {
  struct Case {
    QVT t;
    u32 seconds;
    bool ok;
  };
  // Frames are dropped, so 23:59:59:24 is still second 86399. Before 1904 the result is 0 and past
  // the end it is the largest value, both with false.
  const Case cases[] = {
      {T(kQVT_DAY_1904, 0, 0, 1, 0), 1, true},
      {T(kQVT_DAY_1904, 23, 59, 59, 24), 86399, true},
      {T(kQVT_DAY_1904 - 1, 23, 59, 59, 0), 0, false},
      {T(-5, 0, 0, 0, 0), 0, false},
      {T(166994, 23, 59, 59, 0), 4291919999u, true},
      {T(kQVT_DAY_1904_END, 0, 0, 0, 0), 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    // The start value shows that the seconds are written on failure too.
    u32 s = 12345;
    EXPECT_EQ(QVT2APPLE(&c.t, &s), c.ok);
    EXPECT_EQ(s, c.seconds);
    // DT_QVT_TO_SYS gives the same seconds but no sign of failure, so its callers see just the
    // limit value.
    EXPECT_EQ(DT_QVT_TO_SYS(&c.t), c.seconds);
  }
  QVT t;
  EXPECT_EQ(APPLE2QVT(86399, &t), 1);
  ExpectQvt(t, 117320, 23, 59, 59, 0);
  // 49710 days after day 117320 is day 167030, and the 23295 seconds left over are 06:28:15.
  APPLE2QVT(0xFFFFFFFFu, &t);
  ExpectQvt(t, 167030, 6, 28, 15, 0);
  DT_SYS_TO_QVT(&t, 86400 * 3 + 61);
  ExpectQvt(t, 117323, 0, 1, 1, 0);
  EXPECT_EQ(DT_GDN_TO_MAC(117321), 86400u);
}

TEST_F(QvtTest, RtcReadsLocalTimeAndFramesFromTheMicroseconds) {
  OS_CLOCK_SET_WALL_US(WallUs(2026, 12, 17, 8, 5, 0, 480000));
  QVT t;
  // The result is the microseconds within the second; at 25 frames per second a frame lasts 40000
  // of them, so 480000 is frame 12.
  EXPECT_EQ(QVT_RTC_GET(&t), 480000u);
  ExpectQvt(t, Gdn(2026, 12, 17), 9, 5, 0, 12);

  // 999 ms at 41 ms per frame would be frame 24, which does not exist at 24 frames per second.
  SMPTE_SET_FORMAT(kSMPTE_24);
  OS_CLOCK_SET_WALL_US(WallUs(2026, 12, 17, 8, 5, 0, 999999));
  QVT_RTC_GET(&t);
  EXPECT_EQ(t.frame, 23);

  // The hour to local time has to carry into the date: 23:30 GMT is already 00:30 on the next day.
  OS_CLOCK_SET_WALL_US(WallUs(2026, 12, 17, 23, 30, 0, 0));
  EXPECT_EQ(QVT_RTC_GET(&t), 0u);
  ExpectQvt(t, Gdn(2026, 12, 18), 0, 30, 0, 0);
}

TEST_F(QvtTest, RtcStaysRightPast2040) {
  // Seconds since 1904 run out of 32 bits on 7 February 2040; the clock must not wrap there.
  OS_CLOCK_SET_WALL_US(WallUs(2050, 6, 1, 11, 0, 0));
  QVT t;
  QVT_RTC_GET(&t);
  ExpectQvt(t, Gdn(2050, 6, 1), 12, 0, 0, 0);
}

TEST_F(QvtTest, GetStoresTheTimeInTheApplicationRecord) {
  OS_CLOCK_SET_WALL_US(WallUs(2026, 12, 17, 8, 5, 0));
  QVT t{};
  EXPECT_EQ(QVT_GET(&t), &ap.now);
  ExpectQvt(ap.now, Gdn(2026, 12, 17), 9, 5, 0, 0);
  ExpectQvt(t, Gdn(2026, 12, 17), 9, 5, 0, 0);

  OS_CLOCK_ADVANCE_US(60 * 1000000);
  QVT last{};
  // QVT_GET_LAST hands out the stored time without reading the clock, so the minute that has
  // passed does not show.
  EXPECT_EQ(QVT_GET_LAST(&last), &ap.now);
  ExpectQvt(last, Gdn(2026, 12, 17), 9, 5, 0, 0);
  // OLD_DATETIME does read the clock, and it refreshes the stored time, as the next check shows.
  EXPECT_EQ(OLD_DATETIME(), DT_GDN_TO_MAC(Gdn(2026, 12, 17)) + 9 * 3600 + 6 * 60);
  ExpectQvt(ap.now, Gdn(2026, 12, 17), 9, 6, 0, 0);
}

// Stands in for a clock: refcon points to the QVT that holds its time, which a nonzero set
// overwrites and a zero one reads.
u32 FakeSource(QVT* time, u8 set, u32, void* refcon) {
  QVT* clock = static_cast<QVT*>(refcon);
  if (set) *clock = *time;
  else *time = *clock;
  return 0;
}

TEST_F(QvtTest, GetAndSetGoThroughTheInstalledClockSource) {
  QVT source = T(Gdn(2031, 5, 6), 7, 8, 9, 10);
  QV_ASYNC_CLOCK_SET_SOURCE(FakeSource, &source);
  QVT t;
  QVT_GET(&t);
  ExpectQvt(t, Gdn(2031, 5, 6), 7, 8, 9, 10);
  const QVT later = T(Gdn(2031, 5, 7), 1, 0, 0, 0);
  EXPECT_EQ(QVT_SET(&later), 1);
  ExpectQvt(source, Gdn(2031, 5, 7), 1, 0, 0, 0);
  // The current date comes from the same source, so it follows the day that was just set.
  DTDATE today;
  DT_GETCURRENT(&today);
  EXPECT_EQ(today.day, 7);
  // The source points at a local of this test and has to be taken out before that goes away.
  QV_ASYNC_CLOCK_SET_SOURCE(nullptr, nullptr);
}

TEST_F(QvtTest, SetMovesTheProgramsClockAndNeverTheHosts) {
  const std::int64_t host = OS_CLOCK_WALL_US();
  const QVT target = T(Gdn(2030, 1, 2), 3, 4, 5, 7);
  // Setting keeps the frame as well, so the clock must read 7 frames at once and not the start of
  // the second.
  EXPECT_EQ(QVT_SET(&target), 1);
  QVT t;
  QVT_RTC_GET(&t);
  ExpectQvt(t, Gdn(2030, 1, 2), 3, 4, 5, 7);
  EXPECT_EQ(OS_CLOCK_WALL_US(), host);
  // The clock runs on from there with the host's.
  OS_CLOCK_ADVANCE_US(40000);
  QVT_RTC_GET(&t);
  ExpectQvt(t, Gdn(2030, 1, 2), 3, 4, 5, 8);
  EXPECT_EQ(QVT_RTC_SET(nullptr), 0);

  // So on the running clock too: a few microseconds later it still reads the frame it was set to.
  OS_CLOCK_SET_MANUAL(false);
  const std::int64_t before = OS_CLOCK_WALL_US();
  EXPECT_EQ(QVT_RTC_SET(&target), 1);
  QVT_RTC_GET(&t);
  // The mask drops the frame, the lowest byte of the time word, because the running clock may move
  // on by a frame between setting and reading.
  EXPECT_EQ(QVT_TIME_WORD(&t) & 0xFFFFFF00u, QVT_TIME_WORD(&target) & 0xFFFFFF00u);
  EXPECT_EQ(t.day, target.day);
  EXPECT_LE(t.frame - target.frame, 1);
  EXPECT_LT(std::llabs(OS_CLOCK_WALL_US() - before), 10 * 1000000LL) << "the host's clock stayed where it was";
}

TEST_F(QvtTest, MillisecondCounterFollowsTheWallClock) {
  OS_CLOCK_SET_WALL_US(5000123456);
  EXPECT_EQ(QV_DATE_GET_MSEC(), 5000123u);
  // The counter is the low 32 bits of the milliseconds: 2^32 + 7 reads as 7, so it starts again
  // from 0 about every 49.7 days.
  OS_CLOCK_SET_WALL_US(std::int64_t(0x100000000) * 1000 + 7000);
  EXPECT_EQ(QV_DATE_GET_MSEC(), 7u);
}

TEST_F(QvtTest, GmtOffsetHoldsEveryZone) {
  // Offsets of 14 hours east and 12 hours west pass the 16-bit second count the zone once had.
  struct Case {
    i32 offset;
    u8 ahead;
    u8 h, m;
  };
  // The duration is the size of the offset, with its direction in ahead; GMT itself counts as
  // ahead. 20700 seconds are 5 hours 45 minutes, so minutes must survive as well.
  const Case cases[] = {
      {3600, 1, 1, 0}, {0, 1, 0, 0}, {-18000, 0, 5, 0}, {50400, 1, 14, 0},
      {-43200, 0, 12, 0}, {20700, 1, 5, 45},
  };
  for (const Case& c : cases) {
    OS_LOCALE_SET_FIXED_ZONE(true, c.offset, 0);
    // Nonzero start values make the zeros expected below visible as writes.
    i32 offset = 1;
    i16 dst = 1;
    i32 lat = 1, lon = 1;
    EXPECT_EQ(QVT_GET_WORLDWIDE_LOCATION(&lat, &lon, &dst, &offset), 1);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(dst, 0);
    EXPECT_EQ(lat, 0);
    QVD d;
    u8 ahead = 7;
    ASSERT_TRUE(QVT_GET_GMT_OFFSET(&d, &ahead));
    EXPECT_EQ(ahead, c.ahead);
    ExpectQvd(d, 0, c.h, c.m, 0, 0);
    EXPECT_EQ(d.frameTotal, u32(c.h * 90000 + c.m * 1500));
  }
  QVD d;
  u8 ahead;
  EXPECT_FALSE(QVT_GET_GMT_OFFSET(nullptr, &ahead));
  EXPECT_FALSE(QVT_GET_GMT_OFFSET(&d, nullptr));
}

TEST_F(QvtTest, SwixelMakesTheDayBigEndian) {
  QVT t = T(117320, 1, 2, 3, 4);
  QVT_SWIXEL(&t);
  const u8* b = reinterpret_cast<const u8*>(&t);
  // 117320 is 0x0001CA48. The time bytes lie hour first and do not move.
  const u8 expected[8] = {1, 2, 3, 4, 0x00, 0x01, 0xCA, 0x48};
  EXPECT_EQ(std::memcmp(b, expected, 8), 0);
  QVT_SWIXEL(&t);
  ExpectQvt(t, 117320, 1, 2, 3, 4);
}

TEST_F(QvtTest, InfoBreaksTheDateTimeIntoFields) {
  QVT t = T(Gdn(2024, 12, 30), 14, 5, 6, 7);
  QVT_INFO info;
  QVT_TO_QVT_INFO(&t, &info);
  EXPECT_EQ(info.year, 2024);
  EXPECT_EQ(info.month, 12);
  EXPECT_EQ(info.day, 30);
  EXPECT_EQ(info.weekday, 2);  // Monday
  // The week can belong to another year than the year field, which stays 2024 here, so the two
  // must not be joined without a check.
  EXPECT_EQ(info.week, 1);     // the first ISO week of 2025
  EXPECT_EQ(info.flags, kQVT_INFO_LEAP_YEAR);
  EXPECT_EQ(info.hours, 14);
  EXPECT_EQ(info.frames, 7);
}

TEST_F(QvtTest, PicturesWriteTheirFields) {
  const QVT t = T(Gdn(2026, 12, 17), 9, 5, 0, 12);  // a Thursday
  const QVT pm = T(Gdn(2026, 1, 4), 14, 0, 0, 0);
  const QVT midnight = T(Gdn(2026, 1, 4), 0, 7, 0, 0);
  // 255 in the time bytes means that there is no time; the date is still good.
  const QVT none = T(Gdn(2026, 12, 17), 255, 255, 255, 255);
  struct Case {
    const QVT* t;
    const char* picture;
    const char* text;
  };
  // Case matters: m is the month and M the minute. The length of a run picks the form, and a run
  // of five writes nothing. Commas and dots are dropped unless escaped or quoted, while dashes,
  // colons, slashes and brackets stay. A backslash inside quotes is plain text. h counts to 12
  // even without an a, so midnight is 12, and a missing time gives one dash for each letter.
  const Case cases[] = {
      {&t, "ddmmyyyy HH:MM:SS:FF", "17122026 09:05:00:12"},
      {&t, "dd-mm-yyyy HH:MM:SS:FF", "17-12-2026 09:05:00:12"},
      {&t, " ddmmyyyy HH:MM:SS", " 17122026 09:05:00"},
      {&t, "ddd d mmmm yyyy", "Thu 17 December 2026"},
      {&t, "dddd, mmm yy", "Thursday Dec 26"},
      {&t, "yymmddHH\\.MM", "26121709.05"},
      {&t, "dd.mm", "1712"},
      {&t, "\"week\" w (ww)", "week 51 (51)"},
      {&t, "H h HHH y", "9 9 0009 26"},
      {&t, "HHHHH ddddd mmmmm", "  "},
      {&t, "m/d/yyy", "12/17/2026"},
      {&t, "\"a\\b\"\\\"", "a\\b\""},
      {&pm, "A", "P"},
      {&pm, "aa", "pm"},
      {&pm, "hh AA", "02 PM"},
      {&t, "h a", "9 a"},
      {&midnight, "h:MM", "12:07"},
      {&none, "HH:MM", "--:--"},
      {&none, "H F SSSS dd", "- - ---- 17"},
  };
  for (const Case& c : cases) {
    Str255 out;
    QVT_TO_FORMAT_STRING(c.t, c.picture, out);
    EXPECT_EQ(S(out), c.text) << c.picture;
  }
}

TEST_F(QvtTest, PictureOutputStopsAt255Characters) {
  const QVT t = T(Gdn(2026, 12, 17), 9, 5, 0, 12);
  Str255 out;
  QVT_TO_FORMAT_STRING(&t, PStr(std::string(247, ' ') + "yyyyyyyy"), out);  // a run of 8: nothing
  EXPECT_EQ(out[0], 247);
  // 253 spaces and two digits fill the string exactly; its last character is at index 255 because
  // index 0 holds the length.
  QVT_TO_FORMAT_STRING(&t, PStr(std::string(253, ' ') + "yy"), out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[254], '2');
  EXPECT_EQ(out[255], '6');
  QVT_TO_FORMAT_STRING(&t, PStr(std::string(250, ' ') + "mmmm"), out);  // "December" is cut
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(S(out).substr(250), "Decem");
}

TEST_F(QvtTest, PictureOfNowReadsTheClock) {
  // 08:05 GMT is 09:05 in the local zone, which is what the picture must show.
  OS_CLOCK_SET_WALL_US(WallUs(2026, 12, 17, 8, 5, 0, 480000));
  Str255 out;
  QVT_TO_FORMAT_STRING(nullptr, "ddmmyyyy HH:MM:SS:FF", out);
  EXPECT_EQ(S(out), "17122026 09:05:00:12");
}

TEST_F(QvtTest, StylesWriteDateTimeAndZone) {
  const QVT t = T(Gdn(2026, 12, 17), 9, 5, 0, 12);
  struct Case {
    i32 zone;
    u16 style;
    u8 date, time, seconds;
    const char* text;
  };
  // The mail style writes everything whatever the switches say. The seconds switch adds seconds
  // and frames in the short and long styles, but just seconds in the HTTP style. The long style
  // names the zone unless the offset is 0.
  const Case cases[] = {
      {3600, kQVT_STYLE_MAIL, 1, 1, 1, "Thu, 17 Dec 2026 09:05:00 +0100"},
      {-18000, kQVT_STYLE_MAIL, 1, 1, 1, "Thu, 17 Dec 2026 09:05:00 -0500"},
      {0, kQVT_STYLE_MAIL, 1, 1, 1, "Thu, 17 Dec 2026 09:05:00 +0000"},
      {20700, kQVT_STYLE_MAIL, 0, 0, 0, "Thu, 17 Dec 2026 09:05:00 +0545"},
      {3600, kQVT_STYLE_HTTP, 1, 1, 1, "Thu, 17 Dec 2026 09:05:00 GMT"},
      {3600, kQVT_STYLE_HTTP, 1, 1, 0, "Thu, 17 Dec 2026 09:05 GMT"},
      {3600, kQVT_STYLE_SHORT, 1, 1, 0, "17/12/2026 - 09:05"},
      {3600, kQVT_STYLE_SHORT, 1, 1, 1, "17/12/2026 - 09:05:00:12"},
      {3600, kQVT_STYLE_SHORT, 0, 1, 0, "09:05"},
      {3600, kQVT_STYLE_SHORT, 1, 0, 0, "17/12/2026"},
      {3600, kQVT_STYLE_ABBREV, 1, 0, 0, "Thu, 17 Dec 2026"},
      {3600, kQVT_STYLE_LONG, 1, 1, 0, "Thursday, 17 December 2026 - 09:05 +0100 GMT"},
      {-36000, kQVT_STYLE_LONG, 0, 1, 1, "09:05:00:12 -1000 GMT"},
      {0, kQVT_STYLE_LONG, 1, 1, 0, "Thursday, 17 December 2026 - 09:05"},
  };
  for (const Case& c : cases) {
    // The zone has to be set before the text is made, since the mail and long styles read the
    // offset at that moment.
    OS_LOCALE_SET_FIXED_ZONE(true, c.zone, 0);
    Str255 out;
    QVT_TO_STRING(&t, c.style, c.date, c.time, c.seconds, out);
    EXPECT_EQ(S(out), c.text);
  }
}

TEST_F(QvtTest, StyleOfNowNeedsTheDate) {
  Str255 out;
  QV_PSTR_FROM_C(out, "kept");
  // Without a given time and without the date the target is left untouched, so a caller must not
  // expect an empty string.
  QVT_TO_STRING(nullptr, kQVT_STYLE_SHORT, 0, 1, 1, out);
  EXPECT_EQ(S(out), "kept");
  OS_CLOCK_SET_WALL_US(WallUs(2026, 12, 17, 8, 5, 0));
  QVT_TO_STRING(nullptr, kQVT_STYLE_SHORT, 1, 1, 0, out);
  EXPECT_EQ(S(out), "17/12/2026 - 09:05");
  QVT_TO_STRING(nullptr, kQVT_STYLE_SHORT, 1, 1, 0, nullptr);  // no target: nothing happens
}

}  // namespace
