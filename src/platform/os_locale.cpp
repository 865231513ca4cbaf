// Date conventions and time zone of the host, with a fixed zone for tests.
#include "platform/os_locale.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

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

namespace {

// The last answer of this thread: the clock is read as local time many times a second (every
// time stamp, every keep-alive look), and the zone rules cost a locked conversion each time. One
// second has one offset; a changed TZ variable (which a zone change goes through) asks again.
struct ZoneAnswer {
  std::int64_t second = INT64_MIN;
  bool hadTz = false;
  std::string tz;
  std::int32_t offset = 0;
  std::int32_t dst = 0;
};
thread_local ZoneAnswer tLast;

}  // namespace

std::int32_t OS_LOCALE_GMT_OFFSET(std::int64_t utcSeconds, std::int32_t* dstDelta) {
  if (gFixed.load(std::memory_order_acquire)) {
    if (dstDelta) *dstDelta = gFixedDst.load();
    return gFixedOffset.load();
  }
  const char* tz = std::getenv("TZ");
  if (tLast.second == utcSeconds && tLast.hadTz == (tz != nullptr) && (!tz || tLast.tz == tz)) {
    if (dstDelta) *dstDelta = tLast.dst;
    return tLast.offset;
  }
  std::time_t when = std::time_t(utcSeconds);
  std::tm local{};
  if (!localtime_r(&when, &local)) {
    if (dstDelta) *dstDelta = 0;
    return 0;
  }
  // The zone database does not say how large the summer shift is; an hour is what every zone
  // that the server is run in uses.
  tLast.second = utcSeconds;
  tLast.hadTz = tz != nullptr;
  tLast.tz = tz ? tz : "";
  tLast.offset = std::int32_t(local.tm_gmtoff);
  tLast.dst = local.tm_isdst > 0 ? 3600 : 0;
  if (dstDelta) *dstDelta = tLast.dst;
  return tLast.offset;
}

void OS_LOCALE_SET_FIXED_ZONE(bool fixed, std::int32_t gmtOffset, std::int32_t dstDelta) {
  gFixedOffset = gmtOffset;
  gFixedDst = dstDelta;
  gFixed.store(fixed, std::memory_order_release);
}
