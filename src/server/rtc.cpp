// The clock driver. Until it is built the computer's clock is the only time source: the defaults
// are zeros and no driver is made; the clock module replaces these bodies.
#include "server/rtc.h"

#include <cstring>

void RTC_INIT_PREFS(RtcSettings* settings) {
  if (settings) std::memset(settings, 0, sizeof *settings);
}
RTC* RTC_NEW(const RtcSettings*) { return nullptr; }
void RTC_KILL(RTC** rtc) {
  if (rtc) *rtc = nullptr;
}
void RTC_APPEND_PREFS(PPDIALOG*, RtcSettings*) {}
