// Time code for the clock chain: a frame number counted from 00:00:00:00 of day 0 in one of the
// broadcast formats, drop-frame counting included, converted to and from days, hours, minutes,
// seconds and frames. The formats keep their own numbering (EFormat, named in the time keeper's
// log); the framework's format index maps onto it through one pair of conversions, and time codes
// cross between the two as hours, minutes, seconds and frames, never as frame counts.
#pragma once

#include <cstdint>

#include "clock/real_time.h"

class CTimeCode {
 public:
  enum EFormat : std::uint8_t {
    kFormat25 = 0,
    kFormat2997 = 1,     // 29.97 drop frame
    kFormat30 = 2,
    kFormat50 = 3,
    kFormat5994 = 4,     // 59.94 drop frame
    kFormat60 = 5,
    kFormat24 = 6,
    kFormat2398 = 7,     // 24 labels with two dropped a minute, 23976/1000
    kFormat100 = 8,
    kFormatUnknown = 9,
    kFormat5994NDF = 10,  // 60 labels a second at 60000/1001, no frames dropped
    kFormat2997NDF = 11,  // 30 labels a second at 30000/1001, no frames dropped
  };

  constexpr CTimeCode() = default;
  constexpr CTimeCode(std::int32_t frame, EFormat format) : m_Frame(frame), m_Format(format) {}

  constexpr std::int32_t GetFrameNumber() const { return m_Frame; }
  constexpr EFormat GetFormat() const { return m_Format; }
  void SetFrameNumber(std::int32_t frame) { m_Frame = frame; }
  void SetFormat(EFormat format) { m_Format = format; }

  // From days and a time of day. False for a format without a table row, or a frame number that
  // does not fit; the time code is then unchanged.
  bool SetFrame(long days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames);
  // Days (rounded towards minus infinity) and the time of day; all 0 for a format without a row.
  bool GetAsDHMSF(long& days, std::uint8_t& hours, std::uint8_t& minutes, std::uint8_t& seconds,
                  std::uint8_t& frames) const;
  // "HH:MM:SS:FF", ";" before the frames of drop-frame formats; days are not shown. For the time
  // keeper's log only: files, lines and displays write time codes with SMPTE_TIME2STRING.
  CStdString GetAsString() const;

  // The frame number folded into one day; 0 for a format without a row.
  static std::int32_t NormalizeFrameNumber(const CTimeCode& timeCode);
  // Rate as numerator / denominator frames per second; 0/0 for a format without a rate.
  static void GetFrameRate(EFormat format, std::uint32_t& numerator, std::uint32_t& denominator);
  static const char* GetFormatText(EFormat format);  // "Unknown" for a format without a row
  static std::int32_t GetFramesPerDay(EFormat format);  // 0 for a format without a row

  // The framework's format index (0 24, 1 25, 2 30, 3 30 drop, 4 100, 5 59.94, 6 60, 7 50,
  // 8 29.97) and the format of the same labels and rate; kFormatUnknown for an index outside 0 to 8.
  static EFormat FromFrameworkFormat(std::int16_t index);
  // The other way; -1 for a format the framework has no index for (59.94 drop, 23.98, unknown).
  static std::int16_t ToFrameworkFormat(EFormat format);

  constexpr bool operator==(const CTimeCode& o) const { return m_Frame == o.m_Frame && m_Format == o.m_Format; }

 private:
  std::int32_t m_Frame = 0;
  EFormat m_Format = kFormatUnknown;
};
