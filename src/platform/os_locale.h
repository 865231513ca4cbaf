// The host's date conventions and time zone. Names, separator and date order come from a fixed
// table of our own, so that text the server writes never changes with the machine's locale; the
// offset from GMT comes from the host's time zone unless a test has fixed it.
#pragma once

#include <cstdint>

// Date conventions of the host.
typedef struct OS_LOCALE_DATE {
  const char* monthNames[12];    // long month names, January first
  const char* dayNames[7];       // long day names, Sunday first
  std::uint8_t abbreviationLen;  // short names are the long names cut to this many characters
  char dateSeparator;            // between the fields of a short date
  std::uint8_t shortDateOrder;   // 0 m-d-y, 1 d-m-y, 2 y-m-d, 3 m-y-d, 4 d-y-m, 5 y-d-m
  std::uint8_t dayLeadingZero;   // short dates write days below 10 with a leading zero
  std::uint8_t monthLeadingZero; // the same for months
} OS_LOCALE_DATE;

// The conventions the server uses (the same on every machine).
const OS_LOCALE_DATE* OS_LOCALE_GET_DATE();

// Offset of local time from GMT at the given instant (seconds since 1970, UTC), in seconds east
// of Greenwich, and the daylight-saving shift in force then (seconds, 0 outside summer time).
std::int32_t OS_LOCALE_GMT_OFFSET(std::int64_t utcSeconds, std::int32_t* dstDelta = nullptr);

// Test control: with a fixed zone the offset and shift above are these values at every instant.
void OS_LOCALE_SET_FIXED_ZONE(bool fixed, std::int32_t gmtOffset = 0, std::int32_t dstDelta = 0);
