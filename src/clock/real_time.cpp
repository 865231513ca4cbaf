// Real time: calendar conversion through the platform's civil-day arithmetic and zone offsets,
// week numbers under three rules, and the two picture formatters.
#include "clock/real_time.h"

#include <atomic>
#include <cstdio>

#include "platform/os_clock.h"
#include "platform/os_time.h"

// Converts tick counts to calendar fields and back, numbers weeks, and turns points and spans into
// text. Methods that need fields of a point first split its ticks with _BREAK and work on that
// copy. Both Format methods hand their picture to _FORMAT with a lambda that maps letters to
// values, and the text goes through _SPEC and _APPEND. The two settings here are plain shared
// variables read at each week calculation, so set them while no other thread is asking for weeks.
std::uint32_t CRealTime::m_FirstDayOfWeek = 1;
// Rule 2 starts its weeks on Monday by itself, so with these defaults m_FirstDayOfWeek has no
// effect.
std::uint32_t CRealTime::m_WeekAlgo = 2;

namespace {

constexpr std::int64_t kEpochSeconds = 11644473600;  // seconds from 1601 to 1970
constexpr std::size_t kStopAfter = 241;              // no new picture character once this long

// Entry 0 in each name table is the fall-back for an index out of range. Months count from 1 and
// index directly; weekdays count from 0 = Sunday and are looked up one higher.
const char* const DayOfWeek[] = {"Unknown", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                 "Saturday"};
const char* const ShortDayOfWeek[] = {"***", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const Month[] = {"Unknown", "January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",  "September", "October", "November", "December"};
const char* const ShortMonth[] = {"***", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const MonthNL[] = {"onbekend", "januari", "februari", "maart",     "april",   "mei",     "juni",
                               "juli",     "augustus", "september", "oktober", "november", "december"};
const char* const ShortMonthNL[] = {"***", "jan", "feb", "maa", "apr", "mei", "jun",
                                    "jul", "aug", "sep", "okt", "nov", "dec"};

#ifdef TAVIK_TEST_SEAMS
std::atomic<std::uint64_t> gReads{0};
#endif

// A broken-down point: calendar fields plus the sub-second parts.
struct Broken {
  OS_TM tm;
  int millisecond;
  int microsecond;  // within the millisecond
};

// Whole seconds go through the platform call, and the rest is split here. A remainder of 1234567
// ticks gives 123 milliseconds and 456 microseconds; the last 7 ticks are dropped.
Broken _BREAK(std::uint64_t ticks, bool utc) {
  Broken b{};
  OS_TIME_BREAK_DOWN(std::int64_t(ticks / 10000000) - kEpochSeconds, utc, &b.tm);
  b.millisecond = int(ticks % 10000000 / 10000);
  b.microsecond = int(ticks % 10000 / 10);
  return b;
}

bool _LEAP(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The count includes the placeholder, so seven weekdays pass 8 and twelve months pass 13. A
// negative index is refused before the cast to unsigned could make it large.
const char* _NAME(const char* const* table, std::size_t count, std::int64_t index) {
  return index >= 1 && std::size_t(index) < count ? table[index] : table[0];
}

// Week number and week year of a broken-down date under a rule; -1 for an unknown rule.
int _WEEK(const OS_TM& tm, std::uint32_t rule, std::uint32_t firstDay, std::int64_t* weekYear) {
  if (tm.month < 1 || tm.month > 12 || tm.day < 1 || tm.day > 31) return -1;
  const int d = tm.yearDay;
  const int w = tm.weekday;
  const int yearDays = _LEAP(tm.year) ? 366 : 365;
  std::int64_t year = tm.year;
  int week;
  switch (rule) {
    case 0:
      week = d / 7 + 1;
      break;
    case 1: {
      // p is the number of days since this week began, so d - p + 6 is the week's last day. If
      // that falls past the year's end, the week holds the next 1 January and is week 1 of that
      // year: Monday 29 December 2025 has d 362 and p 0, and 368 is not below 365.
      const int p = (w - int(firstDay % 7) + 7) % 7;
      if (d - p + 6 < yearDays) {
        // d / 7 counts full weeks since 1 January, and one more week start was passed if p is
        // smaller than the leftover days. With Monday as first day in 2025, Sunday 5 January (d 4,
        // p 6) is in week 1 and Monday 6 January (d 5, p 0) in week 2.
        week = p < d % 7 ? d / 7 + 2 : d / 7 + 1;
      } else {
        week = 1;
        ++year;
      }
      break;
    }
    case 2: {
      // The week belongs to the year that holds its Thursday.
      int thursday = d - (w + 6) % 7 + 3;
      if (thursday < 0) {
        // The year is lowered first because the length added next must be that of the previous
        // year.
        --year;
        thursday += _LEAP(year) ? 366 : 365;
      } else if (thursday >= yearDays) {
        ++year;
        thursday -= yearDays;
      }
      week = thursday / 7 + 1;
      break;
    }
    default:
      return -1;
  }
  if (weekYear) *weekYear = year;
  return week;
}

void _APPEND(CStdString& out, const char* spec, long long value) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, spec, value);
  // snprintf returns the length it wanted, not what it stored, so a width of 300 is cut to the 255
  // characters in the buffer. An error or an empty result appends nothing.
  if (n > 0) out.append(buf, std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1);
}

void _APPEND(CStdString& out, const char* spec, const char* text) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, spec, text);
  if (n > 0) out.append(buf, std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1);
}

// A conversion with the caller's flags, width and precision, put in the order printf defines:
// flags, width, "." and precision; whatever stands out of that order is left out, and so are the
// flags that mean nothing for the text or decimal conversion at hand.
CStdString _SPEC(const CStdString& flags, const char* type) {
  const bool text = type[0] == 's';
  CStdString spec = "%";
  std::size_t i = 0;
  // A leading 0 is taken as a flag and the digits after it as the width, so "03" becomes "%03lld".
  // For text the 0 and + are dropped, and "+5" becomes "%5s". The conversion type comes from the
  // caller and not from the picture, so it matches the argument passed.
  for (; i < flags.size() && (flags[i] == '#' || flags[i] == '+' || flags[i] == '-' || flags[i] == '0'); ++i)
    if (flags[i] == '-' || (!text && flags[i] != '#')) spec += flags[i];
  for (; i < flags.size() && flags[i] >= '0' && flags[i] <= '9'; ++i) spec += flags[i];
  if (i < flags.size() && flags[i] == '.') {
    spec += flags[i++];
    for (; i < flags.size() && flags[i] >= '0' && flags[i] <= '9'; ++i) spec += flags[i];
  }
  return spec + type;
}

bool _IS_FLAG(char c) { return c == '#' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// Walks a picture: plain characters are copied, each "%" conversion goes to `convert`, which
// appends its text and answers false for a letter it does not know (then "%", the flags and the
// letter are copied as they stand).
template <typename Convert>
CStdString _FORMAT(const char* picture, Convert convert) {
  CStdString out;
  if (!picture) return out;
  for (const char* p = picture; *p;) {
    // The length is tested only between picture elements, and the element begun before the limit
    // is written whole. The result can therefore be longer than 241 characters.
    if (out.size() >= kStopAfter) break;
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    CStdString flags;
    while (*p && _IS_FLAG(*p)) flags += *p++;
    if (!*p) break;  // a "%" at the end of the picture ends the text
    const char letter = *p++;
    // A converter must leave the output untouched when it answers false, or its text would stand
    // in front of the copied conversion.
    if (!convert(letter, flags, out)) out.append(start, std::size_t(p - start));
  }
  return out;
}

}  // namespace

CRealTime::CRealTime(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                     std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond,
                     std::uint16_t microsecond, bool utc) {
  OS_TM tm{};
  tm.year = year;
  tm.month = month;
  tm.day = day;
  tm.hour = hour;
  tm.minute = minute;
  tm.second = second;
  // The sum needs 128 bits: a 16-bit year such as 65535 lies beyond what 64-bit ticks can hold.
  const __int128 ticks = (__int128(OS_TIME_BUILD_UP(&tm, utc)) + kEpochSeconds) * 10000000 +
                         __int128(millisecond) * 10000 + __int128(microsecond) * 10;
  // A moment too late for 64 bits also becomes 0, the value IsValid refuses. The very first tick
  // of 1601 is 0 as well and so counts as not valid.
  m_Time = ticks > 0 && ticks <= __int128(UINT64_MAX) ? std::uint64_t(ticks) : 0;
}

// wDayOfWeek is not passed on, so a wrong weekday in the input does not matter.
CRealTime::CRealTime(const _SYSTEMTIME& t, std::uint16_t microsecond, bool utc)
    : CRealTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, microsecond, utc) {}

CRealTime CRealTime::GetTheCurrentTime() {
#ifdef TAVIK_TEST_SEAMS
  gReads.fetch_add(1, std::memory_order_relaxed);
#endif
  return CRealTime(std::uint64_t(OS_CLOCK_WALL_US() * 10 + std::int64_t(kUnixEpoch)));
}

#ifdef TAVIK_TEST_SEAMS
std::uint64_t CRealTime::GetReadCount() { return gReads.load(); }
#endif

// A point of 0 is not refused but broken down like any other, so callers test IsValid themselves.
// The 16-bit year is wide enough, as the largest tick count falls near the year 60000.
bool CRealTime::GetSystemTime(_SYSTEMTIME& out, std::uint16_t* microsecond, bool utc) const {
  const Broken b = _BREAK(m_Time, utc);
  out.wYear = std::uint16_t(b.tm.year);
  out.wMonth = std::uint16_t(b.tm.month);
  out.wDayOfWeek = std::uint16_t(b.tm.weekday);
  out.wDay = std::uint16_t(b.tm.day);
  out.wHour = std::uint16_t(b.tm.hour);
  out.wMinute = std::uint16_t(b.tm.minute);
  out.wSecond = std::uint16_t(b.tm.second);
  out.wMilliseconds = std::uint16_t(b.millisecond);
  if (microsecond) *microsecond = std::uint16_t(b.microsecond);
  return true;
}

int CRealTime::GetDaysInMonth(int year, int month) {
  static constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return -1;
  return month == 2 && _LEAP(year) ? 29 : kDaysInMonth[month - 1];
}

int CRealTime::GetDayOfYear(bool utc) const {
  const Broken b = _BREAK(m_Time, utc);
  if (b.tm.month < 1 || b.tm.month > 12 || b.tm.day < 1 || b.tm.day > 31) return -1;
  return b.tm.yearDay + 1;
}

int CRealTime::GetWeek(bool utc, int* weekYear) const {
  std::int64_t year = 0;
  const int week = _WEEK(_BREAK(m_Time, utc).tm, m_WeekAlgo, m_FirstDayOfWeek, &year);
  // On -1 the caller's weekYear keeps its old value.
  if (week >= 0 && weekYear) *weekYear = int(year);
  return week;
}

CStdString CRealTime::Format(const char* picture, bool utc) const {
  const Broken b = _BREAK(m_Time, utc);
  const OS_TM& t = b.tm;
  bool weekDone = false;
  int week = -1;
  std::int64_t weekYear = 0;
  // The week is worked out at the first letter that needs it and kept for the rest of the picture,
  // so %W and %G in one text agree.
  auto needWeek = [&] {
    if (!weekDone) week = _WEEK(t, m_WeekAlgo, m_FirstDayOfWeek, &weekYear);
    weekDone = true;
  };
  return _FORMAT(picture, [&](char letter, const CStdString& flags, CStdString& out) {
    auto text = [&](const char* s) { _APPEND(out, _SPEC(flags, "s").c_str(), s); };
    auto number = [&](long long v) { _APPEND(out, _SPEC(flags, "lld").c_str(), v); };
    // These letters have a set width and ignore the caller's flags: at 7 o'clock "%5H" gives "07",
    // while "%5h" pads the 7 to five places.
    auto fixed = [&](const char* spec, long long v) { _APPEND(out, spec, v); };
    switch (letter) {
      case 'A': text(_NAME(DayOfWeek, 8, t.weekday + 1)); break;
      case 'a': text(_NAME(ShortDayOfWeek, 8, t.weekday + 1)); break;
      case 'B': text(_NAME(Month, 13, t.month)); break;
      case 'b': text(_NAME(ShortMonth, 13, t.month)); break;
      case 'N': text(_NAME(MonthNL, 13, t.month)); break;
      case 'n': text(_NAME(ShortMonthNL, 13, t.month)); break;
      case 'Y': fixed("%04lld", t.year); break;
      case 'y': fixed("%02lld", t.year % 100); break;
      case 'O': fixed("%02lld", t.month); break;
      case 'o': number(t.month); break;
      case 'D': fixed("%02lld", t.day); break;
      case 'd': number(t.day); break;
      case 'H': fixed("%02lld", t.hour); break;
      case 'h': number(t.hour); break;
      case 'M': fixed("%02lld", t.minute); break;
      case 'm': number(t.minute); break;
      case 'S': fixed("%02lld", t.second); break;
      case 's': number(t.second); break;
      case 'L': number(b.millisecond); break;
      // Hundredths are rounded, so 126 ms gives 13. From 995 ms on the result would be 100, and it
      // is held at 99 because the seconds do not carry.
      case 'l': fixed("%02lld", (b.millisecond + 5) / 10 > 99 ? 99 : (b.millisecond + 5) / 10); break;
      case 'C': fixed("%03lld", b.microsecond); break;
      case 'c': number(b.microsecond); break;
      case 'W': needWeek(); fixed("%02lld", week); break;
      case 'w': needWeek(); number(week); break;
      case 'G': needWeek(); fixed("%04lld", weekYear); break;
      case 'g': needWeek(); fixed("%02lld", weekYear % 100); break;
      case 'X': number(t.yearDay + 1); break;
      case 'x': number(GetDaysInMonth(int(t.year), t.month)); break;
      case '%': out += '%'; break;
      default: return false;
    }
    return true;
  });
}

CStdString CRealTimeSpan::Format(const char* picture) const {
  const bool negative = m_Span < 0;
  // The magnitude, kept unsigned so that the most negative span still has one.
  const std::uint64_t v = negative ? 0 - std::uint64_t(m_Span) : std::uint64_t(m_Span);
  // Weeks, days and hours are each totals of the whole span, not remainders of one another. For 10
  // days and 2 hours %W gives 1, %D gives 10, %T gives 242 and %H gives 02.
  const std::uint64_t weeks = v / std::uint64_t(kWeek);
  const std::uint64_t days = v / std::uint64_t(kDay);
  const std::uint64_t hours = v / std::uint64_t(kHour);
  // The fractions are cut, not rounded as in the point's %l: 1234567 ticks give %L 123, %l 12, %i
  // 1 and %C 456.
  const std::uint64_t inSecond = v % std::uint64_t(kSecond);
  return _FORMAT(picture, [&](char letter, const CStdString& flags, CStdString& out) {
    auto number = [&](long long n) { _APPEND(out, _SPEC(flags, "lld").c_str(), n); };
    auto fixed = [&](const char* spec, long long n) { _APPEND(out, spec, n); };
    switch (letter) {
      case 'W': number((long long)weeks); break;
      case 'w':
        // Zero weeks write neither number nor space, so an absent part leaves no gap in the text;
        // %d does the same for days.
        if (weeks) {
          number((long long)weeks);
          out += ' ';
        }
        break;
      case 'D': number((long long)days); break;
      case 'd':
        if (days) {
          number((long long)days);
          out += ' ';
        }
        break;
      case 'T': fixed("%02lld", (long long)hours); break;
      case 'H': fixed("%02lld", (long long)(hours % 24)); break;
      case 'h': number((long long)(hours % 24)); break;
      case 'M': fixed("%02lld", (long long)(v / std::uint64_t(kMinute) % 60)); break;
      case 'm': number((long long)(v / std::uint64_t(kMinute) % 60)); break;
      case 'S': fixed("%02lld", (long long)(v / std::uint64_t(kSecond) % 60)); break;
      case 's': number((long long)(v / std::uint64_t(kSecond) % 60)); break;
      case 'L': number((long long)(inSecond / 10000)); break;
      case 'l': fixed("%02lld", (long long)(inSecond / 100000)); break;
      case 'i': fixed("%01lld", (long long)(inSecond / 1000000)); break;
      case 'C': fixed("%03lld", (long long)(inSecond % 10000 / 10)); break;
      case 'c': number((long long)(inSecond % 10000 / 10)); break;
      // The other letters print the magnitude, so a picture without %N or %n shows -5 and 5
      // seconds alike. A zero span gets "+" from %N and nothing from %n.
      case 'N': out += negative ? '-' : '+'; break;
      case 'n': if (negative) out += '-'; break;
      case '%': out += '%'; break;
      default: return false;
    }
    return true;
  });
}
