// Points in time and spans for the clock chain: a point counts 100-nanosecond ticks from
// 1 January 1601 00:00, a span is a signed count of the same ticks. Points convert to and from
// calendar fields in local time or UTC and format themselves with a picture ("%d-%o-%Y %h:%M:%S")
// with English and Dutch names; spans format with their own picture ("%n%h:%M:%S.%03L.%C").
#pragma once

#include <cstdint>
#include <string>

// Calendar fields in the layout the clock chain has always used; dayOfWeek 0 = Sunday.
typedef struct _SYSTEMTIME {
  std::uint16_t wYear;
  std::uint16_t wMonth;  // 1 to 12
  std::uint16_t wDayOfWeek;
  std::uint16_t wDay;  // 1 to 31
  std::uint16_t wHour;
  std::uint16_t wMinute;
  std::uint16_t wSecond;
  std::uint16_t wMilliseconds;
} _SYSTEMTIME;
static_assert(sizeof(_SYSTEMTIME) == 16);

typedef std::string CStdString;

class CRealTimeSpan {
 public:
  static constexpr std::int64_t kSecond = 10000000;
  static constexpr std::int64_t kMinute = 600000000;
  static constexpr std::int64_t kHour = 36000000000;
  static constexpr std::int64_t kDay = 864000000000;
  static constexpr std::int64_t kWeek = 6048000000000;

  constexpr CRealTimeSpan() = default;
  constexpr explicit CRealTimeSpan(std::int64_t ticks) : m_Span(ticks) {}

  constexpr std::int64_t GetTicks() const { return m_Span; }
  CStdString Format(const char* picture) const;

  constexpr CRealTimeSpan operator-() const { return CRealTimeSpan(-m_Span); }
  constexpr CRealTimeSpan operator+(CRealTimeSpan o) const { return CRealTimeSpan(m_Span + o.m_Span); }
  constexpr CRealTimeSpan operator-(CRealTimeSpan o) const { return CRealTimeSpan(m_Span - o.m_Span); }
  CRealTimeSpan& operator+=(CRealTimeSpan o) {
    m_Span += o.m_Span;
    return *this;
  }
  constexpr auto operator<=>(const CRealTimeSpan&) const = default;

 private:
  std::int64_t m_Span = 0;
};

class CRealTime {
 public:
  // Tick of 1 January 1970 00:00 UTC.
  static constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;

  constexpr CRealTime() = default;
  constexpr explicit CRealTime(std::uint64_t ticks) : m_Time(ticks) {}
  // From calendar fields in local time or UTC; fields past their range carry over. 0 when the
  // result lies before 1601.
  CRealTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
            std::uint16_t second, std::uint16_t millisecond, std::uint16_t microsecond, bool utc);
  CRealTime(const _SYSTEMTIME& time, std::uint16_t microsecond, bool utc);

  // The platform clock, always UTC. Safe on any thread.
  static CRealTime GetTheCurrentTime();

  constexpr std::uint64_t GetTicks() const { return m_Time; }
  constexpr bool IsValid() const { return m_Time != 0; }

  // Breaks the value down; always true.
  bool GetSystemTime(_SYSTEMTIME& out, std::uint16_t* microsecond, bool utc) const;
  static int GetDaysInMonth(int year, int month);  // -1 for a month outside 1 to 12
  int GetDayOfYear(bool utc) const;                // 1 for 1 January
  // Week number under the current rule, and the year the week belongs to; -1 for an unknown rule.
  int GetWeek(bool utc, int* weekYear) const;
  CStdString Format(const char* picture, bool utc) const;

  constexpr CRealTime operator+(CRealTimeSpan s) const { return CRealTime(m_Time + std::uint64_t(s.GetTicks())); }
  constexpr CRealTime operator-(CRealTimeSpan s) const { return CRealTime(m_Time - std::uint64_t(s.GetTicks())); }
  CRealTime& operator+=(CRealTimeSpan s) {
    m_Time += std::uint64_t(s.GetTicks());
    return *this;
  }
  constexpr CRealTimeSpan operator-(CRealTime o) const { return CRealTimeSpan(std::int64_t(m_Time - o.m_Time)); }
  constexpr auto operator<=>(const CRealTime&) const = default;

  // Class-wide settings: the first day of a week (0 = Sunday) for rule 1, and the week rule:
  // 0 plain seven-day blocks from 1 January, 1 weeks from m_FirstDayOfWeek holding 1 January,
  // 2 ISO 8601.
  static std::uint32_t m_FirstDayOfWeek;
  static std::uint32_t m_WeekAlgo;

#ifdef TAVIK_TEST_SEAMS
  // How often the clock was read, so tests can tell that a line nobody wanted took no time.
  static std::uint64_t GetReadCount();
#endif

 private:
  std::uint64_t m_Time = 0;
};
