// The clock driver: the program's time from time-code readers or a radio clock.
#pragma once

#include "framework/qv_types.h"

typedef struct PPDIALOG PPDIALOG;

// The clock driver's settings, kept as the settings record "RTC".
typedef struct RtcSettings {
  u8 raw[1072];  // in the clock driver's own layout
} RtcSettings;
static_assert(sizeof(RtcSettings) == 1072);

typedef struct RTC RTC;

void RTC_INIT_PREFS(RtcSettings* settings);
RTC* RTC_NEW(const RtcSettings* settings);  // NULL when no driver runs
void RTC_KILL(RTC** rtc);                   // clears the caller's pointer; NULL allowed
void RTC_APPEND_PREFS(PPDIALOG* dialog, RtcSettings* settings);
