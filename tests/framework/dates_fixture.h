// Shared set-up of the date tests: a stopped clock, a fixed time zone, 25 frames per second and
// the default date conventions, all put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framework/dt.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"
#include "platform/os_locale.h"

namespace dates {

inline QVT T(i32 day, u8 h, u8 m, u8 s, u8 f) { return QVT{h, m, s, f, u32(day)}; }

inline i32 Gdn(int year, int month, int day) {
  DTDATE d{};
  d.year = u16(year);
  d.month = u16(month);
  d.day = u16(day);
  DT_DATE_TO_GDN(&d);
  return d.gdn;
}

inline std::string S(ConstStringPtr s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

struct PStr {
  Str255 s;
  explicit PStr(const std::string& text) {
    s[0] = u8(text.size());
    text.copy(reinterpret_cast<char*>(s + 1), 255);
  }
  operator ConstStringPtr() const { return s; }
};

// Microseconds since 1970 (UTC) of a calendar date and time.
inline std::int64_t WallUs(int year, int month, int day, int h, int m, int s, int us = 0) {
  const std::int64_t days = Gdn(year, month, day) - Gdn(1970, 1, 1);
  return ((days * 86400 + h * 3600 + m * 60 + s) * 1000000) + us;
}

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFormat_ = SMPTE_GET_FORMAT();
    SMPTE_SET_FORMAT(kSMPTE_25);
    OS_CLOCK_SET_MANUAL(true);
    OS_LOCALE_SET_FIXED_ZONE(true, 3600, 0);
    _DT_INIT_CONVENTIONS();
  }
  void TearDown() override {
    SMPTE_SET_FORMAT(savedFormat_);
    OS_CLOCK_SET_MANUAL(false);
    OS_LOCALE_SET_FIXED_ZONE(false);
    _DT_INIT_CONVENTIONS();
  }

 private:
  i16 savedFormat_ = kSMPTE_25;
};

}  // namespace dates
