// Time-code arithmetic: one table row per format, and the drop-frame fold that skips the dropped
// labels at the start of every minute not divisible by ten.
#include "clock/time_code.h"

#include <cstdio>

namespace {

// Converts between time-code labels and a running frame count, m_Frame, using one constant table
// row per format. SetFrame turns a label into a count by subtracting the labels dropped so far,
// and GetAsDHMSF adds them back, so the two must stay exact inverses for valid labels. Counts may
// be negative, meaning days before day 0. The remaining functions look up rates and names, or map
// formats to the framework's own indexes.
struct TimeCodeInfo {
  std::int32_t fps;        // labels per second
  std::int32_t drop;       // labels skipped at the start of a dropping minute
  std::int32_t fpm;        // frames in a dropping minute
  std::int32_t fp10;       // frames in ten minutes
  std::uint32_t numerator;  // rate
  std::uint32_t denominator;
  const char* name;
};

// Indexed by EFormat, so the row order must follow that enum. The columns depend on each other: at
// 29.97, fpm is 30 * 60 - 2 = 1798 and fp10 is 18000 - 9 * 2 = 17982, as one minute in ten drops
// nothing.
constexpr TimeCodeInfo kTimeCodeInfo[] = {
    {25, 0, 1500, 15000, 25, 1, "25"},
    {30, 2, 1798, 17982, 30000, 1001, "29.97"},
    {30, 0, 1800, 18000, 30, 1, "30"},
    {50, 0, 3000, 30000, 50, 1, "50"},
    {60, 4, 3596, 35964, 60000, 1001, "59.94"},
    {60, 0, 3600, 36000, 60, 1, "60"},
    {24, 0, 1440, 14400, 24, 1, "24"},
    {24, 2, 1438, 14382, 23976, 1000, "23.98"},
    {100, 0, 6000, 60000, 100, 1, "100"},
    {0, 0, 0, 0, 0, 0, "Unknown"},
    {60, 0, 3600, 36000, 60000, 1001, "59.94 NDF"},
    {30, 0, 1800, 18000, 30000, 1001, "29.97 NDF"},
};
constexpr std::size_t kRows = sizeof kTimeCodeInfo / sizeof kTimeCodeInfo[0];

// The row of a format that counts frames, or NULL.
const TimeCodeInfo* _ROW(CTimeCode::EFormat format) {
  if (format >= kRows || kTimeCodeInfo[format].fps == 0) return nullptr;
  return &kTimeCodeInfo[format];
}

std::int64_t _floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds toward zero; this makes frame -1 fall in day -1 instead of day 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Framework index -> format, in the framework's order.
constexpr CTimeCode::EFormat kFromFramework[9] = {
    CTimeCode::kFormat24,  CTimeCode::kFormat25,      CTimeCode::kFormat30,
    CTimeCode::kFormat2997, CTimeCode::kFormat100,    CTimeCode::kFormat5994NDF,
    CTimeCode::kFormat60,  CTimeCode::kFormat50,      CTimeCode::kFormat2997NDF,
};

}  // namespace

bool CTimeCode::SetFrame(long days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                         std::uint8_t frames) {
  const TimeCodeInfo* row = _ROW(m_Format);
  if (!row) return false;
  std::int64_t n = (std::int64_t(hours) * 3600 + std::int64_t(minutes) * 60 + seconds) * row->fps + frames;
  if (row->drop) {
    const std::int64_t m = n / (std::int64_t(row->fps) * 60);
    // 00:01:00:02 at 29.97 is label 1802 in minute 1, so 2 come off and the frame is 1800. At
    // minute 10, 9 * 2 come off.
    n -= (m - m / 10) * row->drop;
  }
  // A day has 144 ten-minute blocks. The wide type keeps a huge day number from overflowing before
  // the range test; on failure m_Frame is unchanged.
  const __int128 total = __int128(n) + __int128(days) * 144 * row->fp10;
  if (total < INT32_MIN || total > INT32_MAX) return false;
  m_Frame = std::int32_t(total);
  return true;
}

std::int32_t CTimeCode::NormalizeFrameNumber(const CTimeCode& tc) {
  const TimeCodeInfo* row = _ROW(tc.m_Format);
  if (!row) return 0;
  if (tc.m_Frame >= 0) return tc.m_Frame;
  const std::int64_t day = std::int64_t(row->fp10) * 144;
  // The outer remainder turns a whole number of negative days into 0 rather than a full day.
  return std::int32_t((day - (-std::int64_t(tc.m_Frame)) % day) % day);
}

bool CTimeCode::GetAsDHMSF(long& days, std::uint8_t& hours, std::uint8_t& minutes, std::uint8_t& seconds,
                           std::uint8_t& frames) const {
  days = 0;
  hours = minutes = seconds = frames = 0;
  const TimeCodeInfo* row = _ROW(m_Format);
  if (!row) return true;
  std::int64_t n = NormalizeFrameNumber(*this);
  if (row->drop) {
    const std::int64_t t = n / row->fp10;
    const std::int64_t r = n % row->fp10;
    // The first minute of each ten is longer by the undropped labels, hence the shift by drop:
    // frame 1799 adds nothing, while frame 1800 adds 2 and becomes 00:01:00:02.
    if (r >= row->drop)
      n += (9 * t + (r - row->drop) / row->fpm) * row->drop;
    else
      n += 9 * t * row->drop;
  }
  frames = std::uint8_t(n % row->fps);
  seconds = std::uint8_t(n / row->fps % 60);
  minutes = std::uint8_t(n / (std::int64_t(row->fps) * 60) % 60);
  hours = std::uint8_t(n / (std::int64_t(row->fps) * 3600) % 24);
  // Taken from the raw count, not the normalized one, so at 25 frames per second -1 reads as day
  // -1, 23:59:59:24.
  days = long(_floor_div(m_Frame, std::int64_t(row->fp10) * 144));
  return true;
}

CStdString CTimeCode::GetAsString() const {
  long days;
  std::uint8_t h, m, s, f;
  GetAsDHMSF(days, h, m, s, f);
  const TimeCodeInfo* row = _ROW(m_Format);
  char buf[16];
  // The day is left out, and a semicolon marks drop-frame formats.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u%c%02u", h, m, s, row && row->drop ? ';' : ':', f);
  return buf;
}

void CTimeCode::GetFrameRate(EFormat format, std::uint32_t& numerator, std::uint32_t& denominator) {
  // An unknown format gives 0 over 0, so test the denominator before dividing.
  numerator = format < kRows ? kTimeCodeInfo[format].numerator : 0;
  denominator = format < kRows ? kTimeCodeInfo[format].denominator : 0;
}

const char* CTimeCode::GetFormatText(EFormat format) {
  return format < kRows ? kTimeCodeInfo[format].name : "Unknown";
}

std::int32_t CTimeCode::GetFramesPerDay(EFormat format) {
  const TimeCodeInfo* row = _ROW(format);
  return row ? row->fp10 * 144 : 0;
}

CTimeCode::EFormat CTimeCode::FromFrameworkFormat(std::int16_t index) {
  return index >= 0 && index < 9 ? kFromFramework[index] : kFormatUnknown;
}

std::int16_t CTimeCode::ToFrameworkFormat(EFormat format) {
  for (std::int16_t i = 0; i < 9; ++i)
    if (kFromFramework[i] == format) return i;
  // Formats absent from kFromFramework, kFormatUnknown among them, have no index.
  return -1;
}
