// Calendar arithmetic and the host's time conversions: days from a civil date and back, and the
// break-down of seconds since 1970 into local or universal calendar fields and their build-up.
// Local time follows the host's time zone (TZ), or the zone a test fixed in os_locale.
#pragma once

#include <cstdint>

// Calendar fields of one instant. Fields given to OS_TIME_BUILD_UP may lie outside their ranges:
// they carry into the next field up, so day 0 is the last day of the month before.
typedef struct OS_TM {
  std::int64_t year;  // full year, proleptic Gregorian
  std::int32_t month;  // 1 to 12
  std::int32_t day;    // 1 to 31
  std::int32_t hour;
  std::int32_t minute;
  std::int32_t second;
  std::int32_t weekday;  // 0 = Sunday (filled by the break-down only)
  std::int32_t yearDay;  // 0 = 1 January (filled by the break-down only)
} OS_TM;

// Days from 1 January 1970 to the given date (negative before it); month 1 to 12, day counted from
// 1 and free to run past the month's end.
std::int64_t OS_TIME_DAYS_FROM_CIVIL(std::int64_t year, std::int32_t month, std::int32_t day);
// The date of a day counted from 1 January 1970.
void OS_TIME_CIVIL_FROM_DAYS(std::int64_t days, std::int64_t* year, std::int32_t* month, std::int32_t* day);

// Breaks seconds since 1970 (UTC) down into universal or local calendar fields.
void OS_TIME_BREAK_DOWN(std::int64_t utcSeconds, bool utc, OS_TM* out);
// Builds seconds since 1970 (UTC) from universal or local calendar fields; in local time the zone
// decides summer time. Always succeeds for fields of a sane magnitude.
std::int64_t OS_TIME_BUILD_UP(const OS_TM* fields, bool utc);
