// Date conventions and time zone of the host, with a fixed zone for tests.
#include "platform/os_locale.h"

#include <atomic>
#include <ctime>

namespace {

const OS_LOCALE_DATE kDate = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    3,
    '/',
    1,
    1,
    1,
};

std::atomic<bool> gFixed{false};
std::atomic<std::int32_t> gFixedOffset{0};
std::atomic<std::int32_t> gFixedDst{0};

}  // namespace

const OS_LOCALE_DATE* OS_LOCALE_GET_DATE() { return &kDate; }

std::int32_t OS_LOCALE_GMT_OFFSET(std::int64_t utcSeconds, std::int32_t* dstDelta) {
  if (gFixed.load(std::memory_order_acquire)) {
    if (dstDelta) *dstDelta = gFixedDst.load();
    return gFixedOffset.load();
  }
  std::time_t when = std::time_t(utcSeconds);
  std::tm local{};
  if (!localtime_r(&when, &local)) {
    if (dstDelta) *dstDelta = 0;
    return 0;
  }
  // The zone database does not say how large the summer shift is; an hour is what every zone
  // that the server is run in uses.
  if (dstDelta) *dstDelta = local.tm_isdst > 0 ? 3600 : 0;
  return std::int32_t(local.tm_gmtoff);
}

void OS_LOCALE_SET_FIXED_ZONE(bool fixed, std::int32_t gmtOffset, std::int32_t dstDelta) {
  gFixedOffset = gmtOffset;
  gFixedDst = dstDelta;
  gFixed.store(fixed, std::memory_order_release);
}
