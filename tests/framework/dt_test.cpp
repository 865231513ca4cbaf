// Calendar: day numbers both ways, weekdays, leap years, ISO weeks, month bounds, names, date
// pictures, and typed dates in each of the host's orders.
#include "framework/dt.h"

#include <gtest/gtest.h>

#include "dates_fixture.h"
#include "framework/dtu.h"
#include "framework/qv_app.h"

using namespace dates;

namespace {

// Checks the calendar routines against known dates, mostly through tables of cases. Most tests
// turn a calendar date into a day number with Gdn, expand it with FromGdn and compare the fields
// through ExpectDate, so a fault in either conversion shows up in many tests at once. Several
// tests write to the shared conventions in gDATE and leave them changed; the fixture's set-up and
// tear-down reinitialise them, which keeps the tests independent of their order.
class DtTest : public DatesTest {};

// Only the day number goes in; the conversion has to fill in year, month, day, weekday and the
// valid mark from it.
DTDATE FromGdn(i32 gdn) {
  DTDATE d{};
  d.gdn = gdn;
  DT_GDN_TO_DATE(&d);
  return d;
}

// Weekdays count from 1 for Sunday to 7 for Saturday. The day number itself is not compared here.
void ExpectDate(const DTDATE& d, int year, int month, int day, int weekday) {
  EXPECT_EQ(d.year, year);
  EXPECT_EQ(d.month, month);
  EXPECT_EQ(d.day, day);
  EXPECT_EQ(d.weekday, weekday);
  EXPECT_EQ(d.valid, 1);
}

// Day 0 is Friday 15 October 1582. Day -1 is 14 October, so the Gregorian rules simply run on
// backwards with no gap of skipped days. Weekdays must also wrap correctly below zero: day -5 is a
// Sunday (1), day -6 a Saturday (7).
TEST_F(DtTest, KnownDays) {
  ExpectDate(FromGdn(0), 1582, 10, 15, 6);
  ExpectDate(FromGdn(-1), 1582, 10, 14, 5);
  ExpectDate(FromGdn(117320), 1904, 1, 1, 6);
  ExpectDate(FromGdn(-577735), 1, 1, 1, 2);
  EXPECT_EQ(Gdn(1904, 1, 1), 117320);
  EXPECT_EQ(Gdn(1582, 10, 15), 0);
  EXPECT_EQ(DT_DOW(0), 6);
  EXPECT_EQ(DT_DOW(-1), 5);
  EXPECT_EQ(DT_DOW(-6), 7);
  EXPECT_EQ(DT_DOW(-7), 6);
  EXPECT_EQ(DT_DOW(Gdn(2026, 12, 17)), 5);
  DTDATE d{};
  d.year = 2026;
  d.month = 12;
  d.day = 17;
  // The return value is the weekday, here 5 for Thursday; the day number is left in the gdn field.
  EXPECT_EQ(DT_DATE_TO_GDN(&d), 5);
  EXPECT_EQ(d.valid, 1);
}

TEST_F(DtTest, EveryDayFollowsTheOneBefore) {
  // Walk day by day through four centuries around the leap-year exceptions and back to year 1;
  // each day must be the successor of the one before and convert back to its own number.
  DTDATE prev = FromGdn(-577736);
  // The walk needs a checked starting point, since every later day is judged only against its
  // predecessor. This is Sunday, 31 December of year 0.
  ExpectDate(prev, 0, 12, 31, 1);
  for (i32 n = -577735; n <= Gdn(2101, 3, 1); ++n) {
    const DTDATE d = FromGdn(n);
    const bool nextDay = d.year == prev.year && d.month == prev.month && d.day == prev.day + 1;
    const bool nextMonth = d.year == prev.year && d.month == prev.month + 1 && d.day == 1 &&
                           prev.day == DT_MONTHLEN(prev.month, prev.year);
    const bool nextYear = d.year == prev.year + 1 && d.month == 1 && d.day == 1 &&
                          prev.month == 12 && prev.day == 31;
    // Exactly one kind of step can apply: within a month, into the next month, or into the next
    // year. An assertion that stops at the first bad day avoids a flood of follow-on failures over
    // some 767,000 days.
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << n;
    // Weekday 7 wraps to 1: 7 % 7 + 1 = 1, while 6 % 7 + 1 = 7.
    ASSERT_EQ(d.weekday, prev.weekday % 7 + 1) << n;
    DTDATE back = d;
    // Cleared so that the comparison below sees a freshly computed number and not the one copied
    // from d.
    back.gdn = 0;
    DT_DATE_TO_GDN(&back);
    ASSERT_EQ(back.gdn, n);
    prev = d;
  }
}

TEST_F(DtTest, LeapYearsAndMonthLengths) {
  struct Case {
    i32 year;
    bool leap;
  };
  // Century years are leap only when divisible by 400, hence 2000 and 1600 but not 1900 or 2100.
  // Year 0 exists and counts as leap, and the four-year rule continues into negative years.
  const Case cases[] = {{2000, true}, {1900, false}, {2100, false}, {2024, true},
                        {2023, false}, {1600, true}, {0, true}, {-4, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(DT_IS_LEAP_YEAR(c.year), c.leap) << c.year;
    EXPECT_EQ(DT_MONTHLEN(2, c.year), c.leap ? 29 : 28);
  }
  EXPECT_EQ(DT_MONTHLEN(4, 2024), 30);
  EXPECT_EQ(DT_MONTHLEN(12, 2024), 31);
  // Months outside 1 to 12 have length 0.
  EXPECT_EQ(DT_MONTHLEN(0, 2024), 0);
  EXPECT_EQ(DT_MONTHLEN(13, 2024), 0);
  // This changes the shared MONTH_LEN table, so the reset below must follow or February would keep
  // 29 days for later users of the table.
  DT_SET_FEB_LENGTH(2024);
  EXPECT_EQ(MONTH_LEN[2], 29);
  DT_RESET_FEB_LENGTH();
  EXPECT_EQ(MONTH_LEN[2], 28);
}

// Division rounds towards minus infinity, unlike the C++ operator: -7 / 2 truncates to -3, but the
// floor is -4. A zero divisor yields 0.
TEST_F(DtTest, FloorAndAbs) {
  EXPECT_EQ(DT_LFLOOR(7, 2), 3);
  EXPECT_EQ(DT_LFLOOR(-7, 2), -4);
  EXPECT_EQ(DT_LFLOOR(-8, 2), -4);
  EXPECT_EQ(DT_LFLOOR(7, -2), -4);
  EXPECT_EQ(DT_LFLOOR(7, 0), 0);
  EXPECT_EQ(DT_LABS(-5), 5);
  EXPECT_EQ(DT_LABS(5), 5);
}

// Week 1 is the Monday-based week that contains 4 January, so it may begin in the old year: 1
// January 2026 is a Thursday, which puts the start at 29 December 2025.
TEST_F(DtTest, IsoWeeks) {
  EXPECT_EQ(DT_GETWEEK1GDN(2021), Gdn(2021, 1, 4));
  EXPECT_EQ(DT_GETWEEK1GDN(2026), Gdn(2025, 12, 29));
  EXPECT_EQ(DT_GETWEEK1GDN(2023), Gdn(2023, 1, 2));   // 1 January 2023 is a Sunday
  EXPECT_EQ(DT_GETWEEK1GDN(2022), Gdn(2022, 1, 3));   // a Saturday
  EXPECT_EQ(DT_GETWEEK1GDN(2019), Gdn(2018, 12, 31)); // a Tuesday
  struct Case {
    int y, m, d;
    int week;
  };
  // Days near New Year can belong to a neighbouring year's week: Friday 1 January 2021 is still in
  // week 53 of 2020, and Monday 30 December 2024 is already in week 1 of 2025.
  const Case cases[] = {{2021, 1, 1, 53}, {2021, 1, 4, 1}, {2020, 12, 31, 53}, {2024, 12, 30, 1},
                        {2026, 12, 17, 51}, {2021, 12, 31, 52}, {2027, 1, 3, 53}};
  for (const Case& c : cases) {
    DTDATE d = FromGdn(Gdn(c.y, c.m, c.d));
    EXPECT_EQ(DT_GETWEEKNUM(&d), c.week) << c.y << "-" << c.m << "-" << c.d;
  }
  // A year has 53 weeks when 1 January is a Thursday, as in 2015 and 2026, or when it is a leap
  // year starting on a Wednesday, as in 2020.
  EXPECT_TRUE(DT_WEEK53(2020));
  EXPECT_FALSE(DT_WEEK53(2021));
  EXPECT_TRUE(DT_WEEK53(2015));
  EXPECT_TRUE(DT_WEEK53(2026));
  EXPECT_FALSE(DT_WEEK53(2024));
}

TEST_F(DtTest, WeekDataGivesMondayToSunday) {
  DTDATE first, last;
  DT_GETWEEKDATA(1, 2021, &first, &last);
  ExpectDate(first, 2021, 1, 4, 2);
  ExpectDate(last, 2021, 1, 10, 1);
  // A week number past the end of the year falls back to its last week, here 52; week 60 of 2020
  // below becomes 53.
  DT_GETWEEKDATA(53, 2021, &first, &last);  // 2021 has 52 weeks
  ExpectDate(first, 2021, 12, 27, 2);
  ExpectDate(last, 2022, 1, 2, 1);
  DT_GETWEEKDATA(60, 2020, &first, &last);
  ExpectDate(first, 2020, 12, 28, 2);
  ExpectDate(last, 2021, 1, 3, 1);
}

TEST_F(DtTest, MonthStartAndEnd) {
  DTDATE d = FromGdn(Gdn(2024, 2, 15));
  EXPECT_EQ(DT_GET_MONTH_START(&d), Gdn(2024, 2, 1));
  ExpectDate(d, 2024, 2, 1, 5);
  // The call above moved d itself to the first of the month, so the date is built afresh.
  d = FromGdn(Gdn(2024, 2, 15));
  EXPECT_EQ(DT_GET_MONTH_END(&d), Gdn(2024, 2, 29));
  d = FromGdn(Gdn(2023, 12, 1));
  EXPECT_EQ(DT_GET_MONTH_END(&d), Gdn(2023, 12, 31));
}

TEST_F(DtTest, CurrentDateComesFromTheClock) {
  OS_CLOCK_SET_WALL_US(WallUs(2026, 12, 31, 23, 30, 0));  // 00:30 on New Year's day locally
  DTDATE d;
  DT_GETCURRENT(&d);
  ExpectDate(d, 2027, 1, 1, 6);
  EXPECT_EQ(DT_GETCURRENTYEAR(), 2027);
}

TEST_F(DtTest, StartFillsConventionsAndTheApplicationTime) {
  OS_CLOCK_SET_WALL_US(WallUs(2026, 12, 17, 8, 5, 0));
  // A wrong separator and an empty time make sure that the values checked below come from the
  // initialisation.
  gDATE.separator = '?';
  ap.now = QVT{};
  EXPECT_EQ(_DTU_INIT(), 1);
  EXPECT_EQ(DT_GETDATESEP(), '/');
  EXPECT_EQ(DT_GET_SHORTDATE_FORMAT(), kDT_ORDER_DMY);
  // The application time is local: the fixture's zone is one hour ahead of UTC, so 08:05 becomes
  // hour 9.
  EXPECT_EQ(i32(ap.now.day), Gdn(2026, 12, 17));
  EXPECT_EQ(ap.now.hour, 9);
}

TEST_F(DtTest, NamesOfMonthsAndDays) {
  struct Case {
    bool month;
    i32 index;
    u8 shortName;
    const char* name;
  };
  // An index outside 1 to 12 for months or 1 to 7 for days gives an empty string, in the long and
  // the short form alike.
  const Case cases[] = {{true, 12, 0, "December"}, {true, 12, 1, "Dec"}, {true, 1, 1, "Jan"},
                        {true, 0, 0, ""},          {true, 13, 1, ""},    {false, 1, 0, "Sunday"},
                        {false, 7, 1, "Sat"},      {false, 0, 1, ""},    {false, 8, 0, ""}};
  for (const Case& c : cases) {
    Str255 out;
    if (c.month) DT_GETMONTHNAME(c.index, out, c.shortName);
    else DT_GETDAYNAME(c.index, out, c.shortName);
    EXPECT_EQ(S(out), c.name);
  }
}

TEST_F(DtTest, DatePictureFollowsTheOrder) {
  // The position in this array is the numeric value of the order, so both must change together.
  // Order 6 is one past the last valid value and gives an empty picture.
  const char* expected[] = {"mm/dd/yyyy", "dd/mm/yyyy", "yyyy/mm/dd", "mm/yyyy/dd",
                            "dd/yyyy/mm", "yyyy/dd/mm", ""};
  for (u8 order = 0; order <= 6; ++order) {
    gDATE.order = order;
    Str255 out;
    DT_GET_DATE_FORMAT_STR(out);
    EXPECT_EQ(S(out), expected[order]);
  }
}

TEST_F(DtTest, DateTextStyles) {
  const DTDATE d = FromGdn(Gdn(2026, 2, 5));  // a Thursday
  struct Case {
    u8 order, dayZero, monthZero;
    u16 style;
    const char* text;
  };
  // Style 0 follows the order and both leading-zero settings. Styles 1 and 2 write the day without
  // a zero even when it is switched on, whereas style 4 obeys the day setting and ends in a space.
  const Case cases[] = {
      {kDT_ORDER_DMY, 1, 1, 0, "05/02/2026"},
      {kDT_ORDER_DMY, 0, 0, 0, "5/2/2026"},
      {kDT_ORDER_MDY, 1, 0, 0, "2/05/2026"},
      {kDT_ORDER_YMD, 1, 1, 0, "2026/02/05"},
      {kDT_ORDER_DYM, 1, 1, 0, "05/2026/02"},
      {kDT_ORDER_DMY, 1, 1, 1, "Thu, 5 Feb 2026"},
      {kDT_ORDER_DMY, 1, 1, 2, "Thursday, 5 February 2026"},
      {kDT_ORDER_DMY, 1, 1, 4, "Thu, 05 Feb 2026 "},
      {kDT_ORDER_DMY, 0, 1, 4, "Thu, 5 Feb 2026 "},
  };
  for (const Case& c : cases) {
    gDATE.order = c.order;
    gDATE.dayLeadingZero = c.dayZero;
    gDATE.monthLeadingZero = c.monthZero;
    Str255 out;
    DT_DATE_TO_STRING(&d, c.style, out);
    EXPECT_EQ(S(out), c.text);
  }
}

TEST_F(DtTest, TypedDatesAreCheckedAgainstTheCalendar) {
  struct Case {
    u8 order;
    char sep;
    const char* text;
    bool ok;
    int y, m, d;
  };
  // The text must use the current separator and supply three fields, read in the current order; a
  // fourth is ignored. Thus 17/12/2026 fails in month-day-year order because 17 is no month, and
  // 70000 is refused as a year, being too large for the 16-bit field.
  const Case cases[] = {
      {kDT_ORDER_DMY, '.', "17.12.2026", true, 2026, 12, 17},
      {kDT_ORDER_DMY, '.', "31.02.2026", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "29.02.2000", true, 2000, 2, 29},
      {kDT_ORDER_DMY, '.', "29.02.1900", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "29.02.2100", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "1.1.2026", true, 2026, 1, 1},
      {kDT_ORDER_DMY, '.', "17.12", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "17/12/2026", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "0.12.2026", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "17.13.2026", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "..2026", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "17.12.", true, 0, 12, 17},  // an empty year reads as year 0
      {kDT_ORDER_DMY, '.', "17.12.-5", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "17.12.70000", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "17.12.2026.5", true, 2026, 12, 17},
      {kDT_ORDER_MDY, '/', "12/17/2026", true, 2026, 12, 17},
      {kDT_ORDER_YMD, '-', "2026-12-17", true, 2026, 12, 17},
      {kDT_ORDER_MYD, '/', "12/2026/17", true, 2026, 12, 17},
      {kDT_ORDER_YDM, '/', "2026/17/12", true, 2026, 12, 17},
      {kDT_ORDER_DYM, '/', "17/2026/12", true, 2026, 12, 17},
      {kDT_ORDER_MDY, '/', "17/12/2026", false, 0, 0, 0},
      {kDT_ORDER_DMY, '.', "", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    gDATE.order = c.order;
    gDATE.separator = u8(c.sep);
    DTDATE d{};
    EXPECT_EQ(DT_STRING_TO_DATE(PStr(c.text), &d), c.ok) << c.text;
    // After a refusal only the return value is checked, so nothing is assumed about what d then
    // holds.
    if (!c.ok) continue;
    EXPECT_EQ(d.year, c.y);
    EXPECT_EQ(d.month, c.m);
    EXPECT_EQ(d.day, c.d);
    EXPECT_EQ(d.gdn, Gdn(c.y, c.m, c.d));
    EXPECT_EQ(d.valid, 1);
  }
  DTDATE d;
  EXPECT_FALSE(DT_STRING_TO_DATE(nullptr, &d));
  EXPECT_FALSE(DT_STRING_TO_DATE(PStr("1/1/2026"), nullptr));
}

}  // namespace
