// Calendar: day numbers, dates, weekdays, ISO weeks, the host's date conventions and dates as text.
//
// Day numbers are days since 15 October 1582 in the proleptic Gregorian calendar; arithmetic runs in
// 64 bits with division rounded toward minus infinity, so negative day numbers work the same way.
#include "framework/dt.h"

#include <cstring>

#include "framework/qv_async.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/str.h"
#include "platform/os_locale.h"
#include "platform/os_time.h"

namespace {

// DT_DATE_TO_GDN adds this to the platform's civil-day count, in which 1 January 1970 is day 0,
// and DT_GDN_TO_DATE takes it off again.
constexpr i64 kGDN_1970 = 141427;  // day number of 1 January 1970

constexpr i16 kDATE_TEXTS = 2051;
constexpr i16 kTEXT_HTTP_WEEKDAY = 21;  // + weekday: "Sun" ...
constexpr i16 kTEXT_PICTURE_DAY = 69;
constexpr i16 kTEXT_PICTURE_MONTH = 70;
constexpr i16 kTEXT_PICTURE_YEAR = 71;

constexpr u8 kMONTH_LEN[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// C++ division rounds toward zero, so a quotient with a remainder and operands of opposite sign is
// lowered by one: -7 / 2 gives -3, then -4. The caller must keep b from being 0.
i64 _floor_div(i64 a, i64 b) {
  i64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool _leap(i64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads the constant table, not MONTH_LEN, so a February length set through DT_SET_FEB_LENGTH has
// no effect on the conversions here.
u8 _month_len(i64 month, i64 year) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && _leap(year) ? 29 : kMONTH_LEN[month];
}

// Builds a length-prefixed name from a C string. The fixed limit of 15 is the room in a Str15,
// whatever max asks for; "March" with max 3 becomes "Mar" with length byte 3.
void _cut_name(StringPtr target, const char* name, u32 max) {
  u32 n = 0;
  while (name[n] && n < max && n < 15) {
    target[n + 1] = u8(name[n]);
    ++n;
  }
  target[0] = u8(n);
}

// The host supplies long names only; the short ones are the same names cut to its abbreviation
// length.
DTCONVENTIONS _make_conventions() {
  DTCONVENTIONS c{};
  const OS_LOCALE_DATE* host = OS_LOCALE_GET_DATE();
  for (int i = 0; i < 12; ++i) {
    _cut_name(c.monthLong[i], host->monthNames[i], 15);
    _cut_name(c.monthShort[i], host->monthNames[i], host->abbreviationLen);
  }
  for (int i = 0; i < 7; ++i) {
    _cut_name(c.dayLong[i], host->dayNames[i], 15);
    _cut_name(c.dayShort[i], host->dayNames[i], host->abbreviationLen);
  }
  c.separator = u8(host->dateSeparator);
  c.order = host->shortDateOrder;
  c.dayLeadingZero = host->dayLeadingZero;
  c.monthLeadingZero = host->monthLeadingZero;
  c.fourDigitYear = 1;
  return c;
}


// Positions of day, month and year (0, 1, 2) among the three fields of a short date.
struct Order {
  int day, month, year;
};
// Indexed by the kDT_ORDER_ values, so the rows must stay in the order of that enum. A row holds
// positions, not the sequence of fields: month-year-day is {2, 0, 1} because the day stands third,
// the month first and the year second.
constexpr Order kORDERS[6] = {
    {1, 0, 2},  // month-day-year
    {0, 1, 2},  // day-month-year
    {2, 1, 0},  // year-month-day
    {2, 0, 1},  // month-year-day
    {0, 2, 1},  // day-year-month
    {1, 2, 0},  // year-day-month
};

}  // namespace

// Filled during static initialisation and again by _DT_INIT_CONVENTIONS. An initialiser in another
// source file may still find it zeroed.
DTCONVENTIONS gDATE = _make_conventions();
u8 MONTH_LEN[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Changes a table shared by the whole program; the new length stays until DT_RESET_FEB_LENGTH or
// the next call.
void DT_SET_FEB_LENGTH(i32 year) { MONTH_LEN[2] = _month_len(2, year); }
void DT_RESET_FEB_LENGTH() { MONTH_LEN[2] = 28; }

void _DT_INIT_CONVENTIONS() { gDATE = _make_conventions(); }

// ---- Calendar ----

u8 DT_DATE_TO_GDN(DTDATE* date) {
  if (!date) return 0;
  // One civil-day count serves this calendar and the clock's: a month below 1 counts as January, one
  // above 12 as January of the next year.
  i64 y = date->year;
  i32 m = date->month < 1 ? 1 : date->month;
  if (m > 12) {
    ++y;
    m = 1;
  }
  // Only gdn, weekday and valid are written. A month of 13 stays 13 in the record until
  // DT_GDN_TO_DATE rewrites the fields from gdn.
  date->gdn = i32(OS_TIME_DAYS_FROM_CIVIL(y, m, date->day) + kGDN_1970);
  date->weekday = DT_DOW(date->gdn);
  date->valid = 1;
  return date->weekday;
}

void DT_GDN_TO_DATE(DTDATE* date) {
  if (!date) return;
  i64 year = 0;
  i32 month = 0, day = 0;
  OS_TIME_CIVIL_FROM_DAYS(i64(date->gdn) - kGDN_1970, &year, &month, &day);
  date->year = u16(year);
  date->month = u16(month);
  date->day = u16(day);
  date->weekday = DT_DOW(date->gdn);
  date->valid = 1;
}

// The remainder runs from -6 to 6, and adding 12 keeps it positive while placing day 0 on a
// Friday: 12 % 7 + 1 = 6. Day -1 gives 11 % 7 + 1 = 5, a Thursday.
u8 DT_DOW(i32 gdn) { return u8((gdn % 7 + 12) % 7 + 1); }

bool DT_IS_LEAP_YEAR(i32 year) { return _leap(year); }

u8 DT_MONTHLEN(i32 month, i32 year) { return _month_len(month, year); }

i32 DT_LFLOOR(i32 a, i32 b) { return b ? i32(_floor_div(a, b)) : 0; }

// Negating in 64 bits avoids the signed overflow that -a would have for the smallest i32.
i32 DT_LABS(i32 a) { return a < 0 ? i32(-i64(a)) : a; }

void DT_GETCURRENT(DTDATE* date) {
  if (!date) return;
  QVT now;
  QV_ASYNC_CLOCK_TIME(&now);
  std::memset(date, 0, sizeof *date);
  date->gdn = i32(now.day);
  DT_GDN_TO_DATE(date);
}

u16 DT_GETCURRENTYEAR() {
  DTDATE date;
  DT_GETCURRENT(&date);
  return date.year;
}

i32 DT_GETWEEK1GDN(i32 year) {
  DTDATE jan1{};
  jan1.year = u16(year);
  jan1.month = 1;
  jan1.day = 1;
  DT_DATE_TO_GDN(&jan1);
  // Week 1 is the week (Monday first) that holds the year's first Thursday.
  static constexpr i32 kShift[8] = {0, 1, 0, -1, -2, -3, 3, 2};
  // The shift leads from 1 January to the Monday of week 1, indexed by weekday with Sunday as 1.
  // In 2026 that day is a Thursday, so -3 gives 29 December 2025; in 2027 it is a Friday, so +3
  // gives 4 January.
  return jan1.gdn + kShift[jan1.weekday];
}

u8 DT_GETWEEKNUM(const DTDATE* date) {
  if (!date) return 0;
  const i32 n = date->gdn;
  // Days around New Year may belong to a neighbouring year's weeks. 1 January 2027 lies before 4
  // January, so it counts from 29 December 2025: 368 / 7 + 1 = week 53. 30 December 2025 already
  // falls in week 1 of 2026.
  i32 start = DT_GETWEEK1GDN(date->year);
  if (n < start) {
    start = DT_GETWEEK1GDN(date->year - 1);
  } else {
    const i32 next = DT_GETWEEK1GDN(date->year + 1);
    if (n >= next) start = next;
  }
  return u8((n - start) / 7 + 1);
}

// A year of ISO weeks has 364 or 371 days, and 371 is 53 * 7.
bool DT_WEEK53(i32 year) { return DT_GETWEEK1GDN(year + 1) - DT_GETWEEK1GDN(year) == 371; }

void DT_GETWEEKDATA(i32 week, i32 year, DTDATE* first, DTDATE* last) {
  const i32 highest = DT_WEEK53(year) ? 53 : 52;
  if (week > highest) week = highest;
  // Week 1 yields the start of week 1 itself. Only the upper end is limited: week 0 gives the
  // Monday before it.
  const i32 monday = DT_GETWEEK1GDN(year) - 7 + 7 * week;
  if (first) {
    std::memset(first, 0, sizeof *first);
    first->gdn = monday;
    DT_GDN_TO_DATE(first);
  }
  if (last) {
    std::memset(last, 0, sizeof *last);
    last->gdn = monday + 6;
    DT_GDN_TO_DATE(last);
  }
}

i32 DT_GET_MONTH_START(DTDATE* date) {
  if (!date) return 0;
  // The input is gdn alone; year, month and day are recomputed from it before the day is replaced,
  // and the second conversion brings gdn and weekday back in step.
  DT_GDN_TO_DATE(date);
  date->day = 1;
  DT_DATE_TO_GDN(date);
  return date->gdn;
}

i32 DT_GET_MONTH_END(DTDATE* date) {
  if (!date) return 0;
  DT_GDN_TO_DATE(date);
  date->day = _month_len(date->month, date->year);
  DT_DATE_TO_GDN(date);
  return date->gdn;
}

// ---- Seconds since 1904 ----

u32 DT_QVT_TO_SYS(const QVT* t) {
  u32 s = 0;
  if (t) QVT2APPLE(t, &s);
  return s;
}

void DT_SYS_TO_QVT(QVT* t, u32 seconds) { APPLE2QVT(seconds, t); }

u32 DT_GDN_TO_MAC(i32 gdn) {
  // The time parts are zero, so the result is midnight at the start of the day.
  const QVT t{0, 0, 0, 0, u32(gdn)};
  u32 s;
  QVT2APPLE(&t, &s);
  return s;
}

// ---- Conventions and names ----

void DT_GETMONTHNAME(i32 month, StringPtr target, u8 shortName) {
  if (!target) return;
  target[0] = 0;
  if (month < 1 || month > 12) return;
  STR_COPY(target, shortName ? gDATE.monthShort[month - 1] : gDATE.monthLong[month - 1]);
}

void DT_GETDAYNAME(i32 weekday, StringPtr target, u8 shortName) {
  if (!target) return;
  target[0] = 0;
  if (weekday < 1 || weekday > 7) return;
  STR_COPY(target, shortName ? gDATE.dayShort[weekday - 1] : gDATE.dayLong[weekday - 1]);
}

u8 DT_GETDATESEP() { return gDATE.separator; }

u8 DT_GET_SHORTDATE_FORMAT() { return gDATE.order; }

void DT_GET_DATE_FORMAT_STR(StringPtr target) {
  if (!target) return;
  target[0] = 0;
  if (gDATE.order > kDT_ORDER_YDM) return;
  const Order& o = kORDERS[gDATE.order];
  // Each picture is stored at its field's position, then written from left to right. For
  // year-month-day the year lands in field[0] and the day in field[2].
  i16 field[3];
  field[o.day] = kTEXT_PICTURE_DAY;
  field[o.month] = kTEXT_PICTURE_MONTH;
  field[o.year] = kTEXT_PICTURE_YEAR;
  for (int i = 0; i < 3; ++i) {
    if (i) _DT_PUT(target, gDATE.separator);
    _DT_PUTRES(target, field[i]);
  }
}

// ---- Text ----

void DT_DATE_TO_STRING(const DTDATE* date, u16 style, StringPtr target) {
  if (!target) return;
  target[0] = 0;
  if (!date) return;
  Str255 name;
  switch (style) {
    case kQVT_STYLE_HTTP:
      // The weekday is taken from the record and not worked out here, so a conversion must have
      // filled it. Thursday (5) reads entry 26.
      _DT_PUTRES(target, i16(kTEXT_HTTP_WEEKDAY + date->weekday));
      _DT_PUTS(target, ", ");
      _DT_PUTNUM(target, date->day, gDATE.dayLeadingZero ? 2 : 1);
      _DT_PUT(target, ' ');
      DT_GETMONTHNAME(date->month, name, 1);
      _DT_PUTP(target, name);
      _DT_PUT(target, ' ');
      _DT_PUTNUM(target, date->year, 1);
      _DT_PUT(target, ' ');
      return;
    case kQVT_STYLE_ABBREV:
    case kQVT_STYLE_LONG: {
      // The host's long forms: "Thu, 17 Dec 2026" and "Thursday, 17 December 2026".
      const u8 abbreviated = style == kQVT_STYLE_ABBREV;
      DT_GETDAYNAME(date->weekday, name, abbreviated);
      _DT_PUTP(target, name);
      _DT_PUTS(target, ", ");
      _DT_PUTNUM(target, date->day, 1);
      _DT_PUT(target, ' ');
      DT_GETMONTHNAME(date->month, name, abbreviated);
      _DT_PUTP(target, name);
      _DT_PUT(target, ' ');
      _DT_PUTNUM(target, date->year, 1);
      return;
    }
    default: {
      // An unknown order is written as day-month-year here, whereas DT_GET_DATE_FORMAT_STR answers
      // it with an empty picture.
      const Order& o = kORDERS[gDATE.order <= kDT_ORDER_YDM ? gDATE.order : u8(kDT_ORDER_DMY)];
      u32 value[3];
      int width[3];
      value[o.day] = date->day;
      width[o.day] = gDATE.dayLeadingZero ? 2 : 1;
      value[o.month] = date->month;
      width[o.month] = gDATE.monthLeadingZero ? 2 : 1;
      value[o.year] = date->year;
      // The year has at least four digits: 987 is written 0987.
      width[o.year] = 4;
      for (int i = 0; i < 3; ++i) {
        if (i) _DT_PUT(target, gDATE.separator);
        _DT_PUTNUM(target, value[i], width[i]);
      }
      return;
    }
  }
}

bool DT_STRING_TO_DATE(ConstStringPtr text, DTDATE* date) {
  if (!text || !date || gDATE.order > kDT_ORDER_YDM) return false;
  const u32 len = text[0];
  const u8 sep = gDATE.separator;
  u32 cut[2];
  int cuts = 0;
  // Only the first two separators count; a third stays inside the last field. "17/12/2026" is cut
  // at 3 and 6, which gives fields starting at 1, 4 and 7 with lengths 2, 2 and 4.
  for (u32 i = 1; i <= len && cuts < 2; ++i)
    if (text[i] == sep) cut[cuts++] = i;
  if (cuts < 2) return false;

  // Each field is read as a decimal number of its own, an empty field as 0.
  const u32 from[3] = {1, cut[0] + 1, cut[1] + 1};
  const u32 to[3] = {cut[0], cut[1], len + 1};  // one past each field
  i32 value[3];
  for (int f = 0; f < 3; ++f) {
    Str255 field;
    field[0] = u8(to[f] - from[f]);
    std::memcpy(field + 1, text + from[f], field[0]);
    value[f] = field[0] ? STRING_TO_NUM(field, nullptr) : 0;
  }
  const Order& o = kORDERS[gDATE.order];
  const i32 day = value[o.day];
  const i32 month = value[o.month];
  const i32 year = value[o.year];
  // The record keeps the year in 16 bits; a year it cannot hold is no date.
  if (year < 0 || year > 0xFFFF) return false;
  if (month < 1 || month > 12) return false;
  // The length depends on the year, so 29 February passes for 2024 and fails for 2025. An empty
  // day field was read as 0 and fails here too.
  if (day < 1 || day > _month_len(month, year)) return false;
  // The record is first touched here, so rejected text leaves the caller's date as it was.
  std::memset(date, 0, sizeof *date);
  date->year = u16(year);
  date->month = u16(month);
  date->day = u16(day);
  DT_DATE_TO_GDN(date);
  return true;
}

// ---- text building shared with the date-time module ----
// Each appends to a length-prefixed target and stops at 255 characters.

void _DT_PUT(StringPtr target, u8 c) {
  // The length byte is raised first and then serves as the index. The target must therefore hold a
  // valid length beforehand, and characters past 255 are dropped silently.
  if (target[0] < 255) target[++target[0]] = c;
}

void _DT_PUTS(StringPtr target, const char* s) {
  while (*s) _DT_PUT(target, u8(*s++));
}

void _DT_PUTP(StringPtr target, ConstStringPtr s) {
  // The length of s is read on every pass, so s must not be the target itself.
  for (u32 i = 1; i <= s[0]; ++i) _DT_PUT(target, s[i]);
}

// Decimal with at least `width` digits (leading zeros).
void _DT_PUTNUM(StringPtr target, u32 value, int width) {
  // Digits come out lowest first and are written back in reverse; ten are the most a u32 needs.
  // The do loop makes 0 one digit, and 7 with width 2 becomes "07".
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = n; i < width; ++i) _DT_PUT(target, '0');
  while (n) _DT_PUT(target, u8(digits[--n]));
}

// Entry `index` of the date texts (string list 2051).
void _DT_PUTRES(StringPtr target, i16 index) {
  Str255 text;
  GET_IND_STRING(text, kDATE_TEXTS, index);
  _DT_PUTP(target, text);
}
