// Civil-day arithmetic and the local and universal break-down and build-up.
#include <gtest/gtest.h>

#include "platform/os_locale.h"
#include "platform/os_time.h"

namespace {

// The table anchors both directions at 1970-01-01, day 0, with earlier days negative. Year -1 ends
// at -719529, one day before year 0 begins, so a year 0 exists.
TEST(OsTime, DaysFromCivilAndBack) {
  struct Case {
    std::int64_t year;
    std::int32_t month, day;
    std::int64_t days;
  } cases[] = {{1970, 1, 1, 0},      {1969, 12, 31, -1},  {2000, 3, 1, 11017},  {1601, 1, 1, -134774},
               {1582, 10, 15, -141427}, {2100, 3, 1, 47541}, {-1, 12, 31, -719529}};
  for (const Case& c : cases) {
    EXPECT_EQ(OS_TIME_DAYS_FROM_CIVIL(c.year, c.month, c.day), c.days) << c.year;
    std::int64_t y;
    std::int32_t m, d;
    OS_TIME_CIVIL_FROM_DAYS(c.days, &y, &m, &d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
  // Every day of 1500 to 2500 goes out and back, one after the other.
  std::int64_t expected = OS_TIME_DAYS_FROM_CIVIL(1500, 1, 1);
  // The Gregorian rule holds for the whole span, so 1500 has no 29 February and October 1582 has
  // no gap. ASSERT stops at the first day that breaks the count.
  for (std::int64_t year = 1500; year < 2500; ++year) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= lengths[month - 1]; ++day) ASSERT_EQ(OS_TIME_DAYS_FROM_CIVIL(year, month, day), expected++);
  }
  // Months and days past their range carry.
  EXPECT_EQ(OS_TIME_DAYS_FROM_CIVIL(2009, 13, 1), OS_TIME_DAYS_FROM_CIVIL(2010, 1, 1));
  EXPECT_EQ(OS_TIME_DAYS_FROM_CIVIL(2009, 0, 1), OS_TIME_DAYS_FROM_CIVIL(2008, 12, 1));
  // Day 0 is the day before the 1st, here 28 February, as 2009 is no leap year.
  EXPECT_EQ(OS_TIME_DAYS_FROM_CIVIL(2009, 3, 0), OS_TIME_DAYS_FROM_CIVIL(2009, 2, 28));
}

TEST(OsTime, BreakDownAndBuildUp) {
  OS_LOCALE_SET_FIXED_ZONE(true, -5 * 3600, 0);
  OS_TM tm{};
  OS_TIME_BREAK_DOWN(1236243600 + 3723, true, &tm);  // 5 March 2009 10:02:03 UTC, a Thursday
  EXPECT_EQ(tm.year, 2009);
  EXPECT_EQ(tm.month, 3);
  EXPECT_EQ(tm.day, 5);
  EXPECT_EQ(tm.hour, 10);
  EXPECT_EQ(tm.minute, 2);
  EXPECT_EQ(tm.second, 3);
  EXPECT_EQ(tm.weekday, 4);
  // Days of the year count from 0: 31 + 28 + 4 = 63.
  EXPECT_EQ(tm.yearDay, 63);
  EXPECT_EQ(OS_TIME_BUILD_UP(&tm, true), 1236243600 + 3723);
  // With false the fixed zone applies: 10:02:03 less five hours is 5:02:03.
  OS_TIME_BREAK_DOWN(1236243600 + 3723, false, &tm);
  EXPECT_EQ(tm.hour, 5);
  EXPECT_EQ(OS_TIME_BUILD_UP(&tm, false), 1236243600 + 3723);
  // Negative times must round down to day -1, second 86399; rounding toward zero would give day 0.
  OS_TIME_BREAK_DOWN(-1, true, &tm);  // the last second before 1970, a Wednesday
  EXPECT_EQ(tm.year, 1969);
  EXPECT_EQ(tm.second, 59);
  EXPECT_EQ(tm.weekday, 3);
  EXPECT_EQ(tm.yearDay, 364);
  // The zone outlives the test, so it is switched off again.
  OS_LOCALE_SET_FIXED_ZONE(false);
}

}  // namespace
