// Points and spans: calendar conversion in UTC and local time, week rules against the framework
// calendar, and the two picture formatters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "clock/real_time.h"
#include "framework/dt.h"

namespace {

// Builds points in time from calendar fields and checks the way back through ticks, broken-down
// time, week numbers and formatted text. A point counts 100-nanosecond ticks from 1 January 1601
// UTC, so a day is 864000000000 ticks. Calls that pass true work in UTC and do not depend on the
// machine's zone; those that pass false run under the LocalZone fixture. The week rule and first
// weekday are static members shared by the tests, so whoever changes them has to put them back.
// Utc also accepts fields beyond their range, which the carry tests need.
CRealTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int us = 0) {
  return CRealTime(std::uint16_t(y), std::uint16_t(mo), std::uint16_t(d), std::uint16_t(h), std::uint16_t(mi),
                   std::uint16_t(s), std::uint16_t(ms), std::uint16_t(us), true);
}

// Runs a test under a POSIX zone rule (Central European time with its summer rule) and puts the
// previous zone back afterwards.
class LocalZone : public ::testing::Test {
 protected:
  // A copy, because setenv may invalidate the text that getenv returned.
  std::string saved;
  // Tells a zone that was unset from one set to an empty text, since the two are restored
  // differently.
  bool had = false;
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      had = true;
      saved = tz;
    }
    // One hour ahead of UTC, with summer time from the last Sunday of March at 02:00 to the last
    // Sunday of October at 03:00. Spelling the rule out avoids any need for installed zone data.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // The C library picks up the changed variable here; the restore below needs the same call.
    tzset();
  }
  void TearDown() override {
    if (had)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

TEST(RealTime, UnixEpochAndItsWeekday) {
  const CRealTime epoch = Utc(1970, 1, 1);
  // 134774 days lie between 1601 and 1970, and 134774 times 864000000000 gives this count.
  EXPECT_EQ(epoch.GetTicks(), 116444736000000000ull);
  _SYSTEMTIME st{};
  // Starts at a wrong value, so the zero expected below must really have been written.
  std::uint16_t us = 99;
  EXPECT_TRUE(epoch.GetSystemTime(st, &us, true));
  EXPECT_EQ(st.wYear, 1970);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wDayOfWeek, 4);  // Thursday
  EXPECT_EQ(us, 0);
}

TEST(RealTime, BreakDownKeepsMillisecondsAndMicroseconds) {
  const CRealTime t = Utc(2009, 3, 5, 9, 7, 5, 7, 123);
  _SYSTEMTIME st{};
  std::uint16_t us = 0;
  t.GetSystemTime(st, &us, true);
  EXPECT_EQ(st.wHour, 9);
  EXPECT_EQ(st.wMinute, 7);
  EXPECT_EQ(st.wSecond, 5);
  EXPECT_EQ(st.wMilliseconds, 7);
  EXPECT_EQ(us, 123);
  // The broken-down record stops at milliseconds, so the microseconds travel beside it in both
  // directions.
  EXPECT_EQ(CRealTime(st, 123, true), t);
}

TEST(RealTime, FieldsPastTheirRangeCarryAndTimesBefore1601Fail) {
  // 2009 is no leap year, so 29 February is one day past the end. Month 13 becomes January of the
  // next year, and day 0 the last day of the month before.
  EXPECT_EQ(Utc(2009, 2, 29), Utc(2009, 3, 1));
  EXPECT_EQ(Utc(2009, 13, 1), Utc(2010, 1, 1));
  EXPECT_EQ(Utc(2009, 3, 0), Utc(2009, 2, 28));
  // One microsecond after the start of the count is 10 ticks. Anything before that start has no
  // valid value.
  EXPECT_EQ(Utc(1601, 1, 1, 0, 0, 0, 0, 1).GetTicks(), 10u);
  EXPECT_FALSE(Utc(1600, 12, 31).IsValid());
  EXPECT_FALSE(Utc(1500, 6, 1).IsValid());
}

TEST(RealTime, DaysInMonth) {
  struct Case {
    // 1900 divides by 100 but not by 400, so it has no leap day, while 2000 has one. Months
    // outside 1 to 12 give -1.
    int year, month, days;
  } cases[] = {{2000, 2, 29}, {2004, 2, 29}, {1900, 2, 28}, {2009, 2, 28}, {2009, 1, 31},
               {2009, 4, 30}, {2009, 12, 31}, {2009, 13, -1}, {2009, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(CRealTime::GetDaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(RealTime, DayOfYear) {
  EXPECT_EQ(Utc(2009, 1, 1).GetDayOfYear(true), 1);
  EXPECT_EQ(Utc(2008, 12, 31).GetDayOfYear(true), 366);
  // 31 days of January, 28 of February and 1 of March.
  EXPECT_EQ(Utc(2009, 3, 1).GetDayOfYear(true), 60);
}

// For every day of two centuries the day count, the weekday and the ISO week agree with the
// framework's calendar.
TEST(RealTime, AgreesWithTheFrameworkCalendar) {
  for (int year = 1900; year <= 2100; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= CRealTime::GetDaysInMonth(year, month); ++day) {
        // Noon keeps the point away from both edges of the day, and the division by a day's ticks
        // below drops the half day.
        const CRealTime t = Utc(year, month, day, 12);
        DTDATE date{};
        date.year = u16(year);
        date.month = u16(month);
        date.day = u16(day);
        DT_DATE_TO_GDN(&date);
        // Tick day 0 is 1 January 1601, whose gdn is 6653, so the two counts differ by that
        // constant.
        ASSERT_EQ(std::int64_t(t.GetTicks() / 864000000000ull) + 6653, date.gdn) << year << "-" << month << "-" << day;
        _SYSTEMTIME st{};
        t.GetSystemTime(st, nullptr, true);
        // One calendar counts Sunday as 0, the other as 1.
        ASSERT_EQ(st.wDayOfWeek + 1, date.weekday);
        int weekYear = 0;
        // Uses whatever week rule is set at the moment, so it relies on the other tests restoring
        // it.
        ASSERT_EQ(t.GetWeek(true, &weekYear), DT_GETWEEKNUM(&date)) << year << "-" << month << "-" << day;
        // Days at either end of a year can belong to a week of the neighbouring one: 1 January
        // 2010 falls in week 53 of 2009.
        ASSERT_NEAR(weekYear, year, 1);
      }
    }
  }
  struct Known {
    int year, month, day;
    // Fixed values catch an error that both calendars share. For 1970, 134774 days plus 6653 is
    // 141427.
    i32 gdn;
  } known[] = {{1601, 1, 1, 6653}, {1970, 1, 1, 141427}, {2005, 1, 1, 154211}};
  for (const Known& k : known) {
    DTDATE date{};
    date.year = u16(k.year);
    date.month = u16(k.month);
    date.day = u16(k.day);
    DT_DATE_TO_GDN(&date);
    EXPECT_EQ(date.gdn, k.gdn);
    EXPECT_EQ(std::int64_t(Utc(k.year, k.month, k.day).GetTicks() / 864000000000ull) + 6653, k.gdn);
  }
}

TEST(RealTime, WeekRules) {
  // Rule 0 counts blocks of seven days from 1 January, so the 7th is in week 1 and the 8th in week
  // 2. Rule 2 is the ISO rule, where week 1 holds at least four days of the year. With firstDay 0
  // weeks start on Sunday, which moves Sunday 4 January 2009 into week 2 under rule 1.
  struct Case {
    std::uint32_t rule, firstDay;
    CRealTime when;
    int week, weekYear;
  } cases[] = {
      {2, 1, Utc(2008, 12, 31), 1, 2009},  {2, 1, Utc(2010, 1, 1), 53, 2009}, {2, 1, Utc(2009, 1, 5), 2, 2009},
      {0, 1, Utc(2009, 1, 7), 1, 2009},    {0, 1, Utc(2009, 1, 8), 2, 2009},  {0, 1, Utc(2008, 12, 31), 53, 2008},
      // Monday weeks holding 1 January: Thursday 1 January 2009 is in week 1, Monday 5 January
      // starts week 2, and Wednesday 31 December 2008 already belongs to week 1 of 2009.
      {1, 1, Utc(2009, 1, 1), 1, 2009},    {1, 1, Utc(2009, 1, 4), 1, 2009},  {1, 1, Utc(2009, 1, 5), 2, 2009},
      {1, 1, Utc(2008, 12, 31), 1, 2009},  {1, 0, Utc(2009, 1, 4), 2, 2009},  {1, 1, Utc(2009, 12, 27), 52, 2009},
  };
  const std::uint32_t savedRule = CRealTime::m_WeekAlgo, savedFirst = CRealTime::m_FirstDayOfWeek;
  for (const Case& c : cases) {
    CRealTime::m_WeekAlgo = c.rule;
    CRealTime::m_FirstDayOfWeek = c.firstDay;
    int weekYear = 0;
    EXPECT_EQ(c.when.GetWeek(true, &weekYear), c.week) << c.when.Format("rule %Y-%O-%D", true) << " " << c.rule;
    EXPECT_EQ(weekYear, c.weekYear);
  }
  // An unknown rule gives -1, which the formatter prints as it stands.
  CRealTime::m_WeekAlgo = 3;
  EXPECT_EQ(Utc(2009, 1, 1).GetWeek(true, nullptr), -1);
  EXPECT_EQ(Utc(2009, 1, 1).Format("%W", true), "-1");
  CRealTime::m_WeekAlgo = savedRule;
  CRealTime::m_FirstDayOfWeek = savedFirst;
}

TEST(RealTime, PictureFormatting) {
  const CRealTime t = Utc(2009, 3, 5, 9, 7, 5, 7, 123);
  // Lower case numbers are bare and upper case ones padded, as in 5 and 05 for the day. %X is the
  // day of the year, 31 + 28 + 5 = 64, and %x the days in the month. Unknown conversions are
  // copied whole with their width, while one cut off by the end of the picture disappears.
  struct Case {
    const char* picture;
    const char* text;
  } cases[] = {
      {"%d-%o-%Y %h:%M:%S.%03L.%C", "5-3-2009 9:07:05.007.123"},
      {"%A %a %B %b %N %n", "Thursday Thu March Mar maart maa"},
      {"%D/%O/%y %H:%m:%s", "05/03/09 09:7:5"},
      {"%X of %x", "64 of 31"},
      {"%W %w %G %g", "10 10 2009 09"},
      {"%c|%5c|%-5L|", "123|  123|7    |"},
      {"[%-10B]", "[March     ]"},
      {"%.3A", "Thu"},
      {"%+05d|%#-3o|%05a|%3.1-9b", "+0005|3  |  Thu|  M"},
      {"%l", "01"},
      {"100%%", "100%"},
      {"%q and %12q", "%q and %12q"},
      {"ends with %", "ends with "},
      {"ends with %07", "ends with "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(t.Format(c.picture, true), c.text) << c.picture;
  // Hundredths are rounded but held at 99: 996 ms is 99.6 and would become 100, while 984 ms is
  // 98.4 and gives 98.
  EXPECT_EQ(Utc(2009, 3, 5, 0, 0, 0, 996).Format("%l", true), "99");
  EXPECT_EQ(Utc(2009, 3, 5, 0, 0, 0, 994).Format("%l", true), "99");
  EXPECT_EQ(Utc(2009, 3, 5, 0, 0, 0, 984).Format("%l", true), "98");
  EXPECT_EQ(t.Format(nullptr, true), "");
}

TEST(RealTime, PictureOutputStopsAfter241Characters) {
  const CRealTime t = Utc(2009, 3, 5);
  EXPECT_EQ(t.Format(std::string(300, 'x').c_str(), true).size(), 241u);
  // A conversion begun before the limit is written whole.
  EXPECT_EQ(t.Format((std::string(240, 'x') + "%Yzz").c_str(), true), std::string(240, 'x') + "2009");
  // A huge width is cut to one conversion buffer, not written out in full.
  EXPECT_LE(t.Format("%999999d", true).size(), 255u);
}

TEST_F(LocalZone, LocalTimeFollowsTheZoneAndItsSummerRule) {
  // Winter: one hour ahead of UTC; summer: two.
  EXPECT_EQ(CRealTime(2009, 1, 15, 12, 0, 0, 0, 0, false), Utc(2009, 1, 15, 11));
  EXPECT_EQ(CRealTime(2009, 7, 15, 12, 0, 0, 0, 0, false), Utc(2009, 7, 15, 10));
  EXPECT_EQ(Utc(2009, 7, 15, 23, 30).Format("%D-%O-%Y %H:%M", false), "16-07-2009 01:30");
  EXPECT_EQ(Utc(2009, 7, 15, 23, 30).Format("%D-%O-%Y %H:%M", true), "15-07-2009 23:30");
  // 23:30 UTC on 31 December is already 00:30 on 1 January locally.
  EXPECT_EQ(Utc(2008, 12, 31, 23, 30).GetDayOfYear(false), 1);
  _SYSTEMTIME st{};
  Utc(2009, 3, 29, 1, 0).GetSystemTime(st, nullptr, false);  // the summer change itself
  // At 01:00 UTC local clocks jump from 02:00 to 03:00, so hour 2 does not occur that day.
  EXPECT_EQ(st.wHour, 3);
}

TEST(RealTimeSpan, PictureFormatting) {
  const std::int64_t s = CRealTimeSpan::kSecond;
  // %n prints a sign only for negative spans, %N for positive ones too. %d and %w print nothing
  // when their count is zero and otherwise add a space, so 5 seconds give "0:00" and two days and
  // three hours "2 03:00". %T is the total in hours, 2 * 24 + 3 = 51, where %h is what the days
  // leave over.
  struct Case {
    std::int64_t ticks;
    const char* picture;
    const char* text;
  } cases[] = {
      {-90 * s, "%n%h:%M:%S", "-0:01:30"},
      {90 * s, "%n%h:%M:%S", "0:01:30"},
      {90 * s, "%N%h:%M:%S", "+0:01:30"},
      {-90 * s, "%N%H:%M:%S", "-00:01:30"},
      {-(s / 1000 * 7 + 1230), "%n%h:%M:%S.%03L.%C", "-0:00:00.007.123"},
      {5 * s, "%d%h:%M", "0:00"},
      {2 * CRealTimeSpan::kDay + 3 * CRealTimeSpan::kHour, "%d%H:%M", "2 03:00"},
      {2 * CRealTimeSpan::kDay + 3 * CRealTimeSpan::kHour, "%D %T %h", "2 51 3"},
      {8 * CRealTimeSpan::kDay, "%w%W|%3D", "1 1|  8"},
      {6 * CRealTimeSpan::kDay, "[%w]", "[]"},
      {s / 1000 * 996, "%l %i %L", "99 9 996"},
      {61 * s + s / 2, "%m:%s.%i", "1:1.5"},
      {s / 100000 * 3, "%c %C", "30 030"},
      {0, "%q%%", "%q%"},
  };
  for (const Case& c : cases) EXPECT_EQ(CRealTimeSpan(c.ticks).Format(c.picture), c.text) << c.picture;
  // The most negative span still has a magnitude.
  EXPECT_EQ(CRealTimeSpan(INT64_MIN).Format("%n%W"), "-1525028");
}

}  // namespace
