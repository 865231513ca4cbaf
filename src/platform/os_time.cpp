// Civil-date arithmetic on one day count from 1970 (the era-based method: 400-year eras of 146097
// days, years counted from March so that the leap day falls last), plus local time through the
// host zone's offset at the instant in question.
#include "platform/os_time.h"

#include "platform/os_locale.h"

namespace {

std::int64_t _floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

std::int64_t OS_TIME_DAYS_FROM_CIVIL(std::int64_t year, std::int32_t month, std::int32_t day) {
  // Months outside 1 to 12 carry into the year.
  std::int64_t m0 = std::int64_t(month) - 1;
  year += _floor_div(m0, 12);
  const std::int64_t m = m0 - _floor_div(m0, 12) * 12 + 1;
  const std::int64_t y = m <= 2 ? year - 1 : year;
  const std::int64_t era = _floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;                                 // 0 to 399
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;       // 0 to 365, from 1 March
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;         // 0 to 146096
  return era * 146097 + doe - 719468 + (std::int64_t(day) - 1);
}

void OS_TIME_CIVIL_FROM_DAYS(std::int64_t days, std::int64_t* year, std::int32_t* month, std::int32_t* day) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = _floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (year) *year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  if (month) *month = std::int32_t(m);
  if (day) *day = std::int32_t(d);
}

void OS_TIME_BREAK_DOWN(std::int64_t utcSeconds, bool utc, OS_TM* out) {
  if (!out) return;
  const std::int64_t s = utc ? utcSeconds : utcSeconds + OS_LOCALE_GMT_OFFSET(utcSeconds);
  const std::int64_t days = _floor_div(s, kSecondsPerDay);
  const std::int64_t rest = s - days * kSecondsPerDay;
  OS_TIME_CIVIL_FROM_DAYS(days, &out->year, &out->month, &out->day);
  out->hour = std::int32_t(rest / 3600);
  out->minute = std::int32_t(rest / 60 % 60);
  out->second = std::int32_t(rest % 60);
  // 1 January 1970 was a Thursday.
  out->weekday = std::int32_t(days - _floor_div(days + 4, 7) * 7 + 4);
  out->yearDay = std::int32_t(days - OS_TIME_DAYS_FROM_CIVIL(out->year, 1, 1));
}

std::int64_t OS_TIME_BUILD_UP(const OS_TM* f, bool utc) {
  if (!f) return 0;
  const std::int64_t wall = OS_TIME_DAYS_FROM_CIVIL(f->year, f->month, f->day) * kSecondsPerDay +
                            std::int64_t(f->hour) * 3600 + std::int64_t(f->minute) * 60 + f->second;
  if (utc) return wall;
  // The offset depends on the instant it is asked for; two rounds settle it everywhere but in the
  // hour a summer-time change skips or repeats, where the later reading is taken.
  std::int64_t guess = wall - OS_LOCALE_GMT_OFFSET(wall);
  guess = wall - OS_LOCALE_GMT_OFFSET(guess);
  return wall - OS_LOCALE_GMT_OFFSET(guess);
}
