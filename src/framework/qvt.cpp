// Date-times: arithmetic on day number plus time code, the clock, seconds since 1904, the offset
// from GMT and the text forms (picture strings and fixed styles).
#include "framework/qvt.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "framework/dt.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "platform/os_clock.h"
#include "platform/os_locale.h"

namespace {

constexpr i64 kSECONDS_PER_DAY = 86400;
// Seconds from 1 January 1904 to 1 January 1970.
constexpr i64 kSECONDS_1904_TO_1970 = 2082844800;

// Entries of the date texts' string list (2051, read through the date layer's resource helper).
constexpr i16 kTEXT_MAIL_WEEKDAY = 1;  // + weekday: "Sun, " ...
constexpr i16 kTEXT_MAIL_MONTH = 8;    // + month: "Jan " ...
constexpr i16 kTEXT_ZONE = 21;

i32 _day(const QVT* t) { return i32(t->day); }

i64 _floor_div(i64 a, i64 b) {
  i64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Seconds since 1904 of local time, 64 bits wide so that the clock stays right past 2040.
void _from_seconds_1904(i64 seconds, QVT* t) {
  const i64 days = _floor_div(seconds, kSECONDS_PER_DAY);
  const i64 rest = seconds - days * kSECONDS_PER_DAY;
  t->day = u32(i32(days + kQVT_DAY_1904));
  t->hour = u8(rest / 3600);
  t->minute = u8(rest / 60 % 60);
  t->second = u8(rest % 60);
  t->frame = 0;
}

i32 _current_gmt_offset(i16* dstDelta) {
  i32 dst = 0;
  const i32 offset = OS_LOCALE_GMT_OFFSET(_floor_div(OS_CLOCK_WALL_US(), 1000000), &dst);
  if (dstDelta) *dstDelta = i16(dst);
  return offset;
}

u32 _swap32(u32 v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}


// A number field of a picture after the length of its run: 1 plain, 2 two digits, 3 or 4 four.
void _putfield(StringPtr target, u32 value, u32 run) {
  if (run == 1) _DT_PUTNUM(target, value, 1);
  else if (run == 2) _DT_PUTNUM(target, value, 2);
  else if (run <= 4) _DT_PUTNUM(target, value, 4);
}

void _putdashes(StringPtr target, u32 run) {
  if (run == 1) _DT_PUTS(target, "-");
  else if (run == 2) _DT_PUTS(target, "--");
  else if (run <= 4) _DT_PUTS(target, "----");
}

// "+HHMM" style offset after the sign text; negative offsets get " -" (an offset of 0 counts as ahead).
void _putoffset(StringPtr target) {
  QVD d;
  u8 ahead = 1;
  QVT_GET_GMT_OFFSET(&d, &ahead);
  _DT_PUTS(target, ahead ? " +" : " -");
  _DT_PUTNUM(target, u32(d.days) * 24 + d.hours, 2);
  _DT_PUTNUM(target, d.minutes, 2);
}

}  // namespace

// ---- Fields ----

u32 QVT_TIME_WORD(const QVT* t) { return SMPTE_MAKE(t->hour, t->minute, t->second, t->frame); }

void QVT_SET_TIME_WORD(QVT* t, u32 time) {
  const SMPTERec r = SMPTE_REC(time);
  t->hour = r.hours;
  t->minute = r.minutes;
  t->second = r.seconds;
  t->frame = r.frames;
}

void QVT_SWIXEL(QVT* t) {
  if constexpr (std::endian::native == std::endian::little) t->day = _swap32(t->day);
}

// ---- Arithmetic and comparison ----

u16 QVT_ADD_DURATION(QVT* t, QVD* d) {
  const u32 f = SMPTE_TIME2FRAMES(QVD_TIME_WORD(d));
  d->frameTotal = f;
  u32 time = QVT_TIME_WORD(t);
  const u32 before = SMPTE_TIME2FRAMES(time);
  SMPTE_TIMEADD(&time, i32(f));
  if (SMPTE_TIME2FRAMES(time) < before) t->day += 1;
  QVT_SET_TIME_WORD(t, time);
  t->day += d->days;
  return d->days;
}

u16 QVT_SUB_DURATION(QVT* t, QVD* d) {
  const u32 f = SMPTE_TIME2FRAMES(QVD_TIME_WORD(d));
  d->frameTotal = f;
  u32 time = QVT_TIME_WORD(t);
  const u32 before = SMPTE_TIME2FRAMES(time);
  SMPTE_TIMEADD(&time, -i32(f));
  if (SMPTE_TIME2FRAMES(time) > before) t->day -= 1;
  QVT_SET_TIME_WORD(t, time);
  t->day -= d->days;
  return d->days;
}

void QVT_ADD_FRAMES(QVT* t, u32 frames) {
  if (!t || !frames) return;
  QVD d;
  QVD_MAKE_FROM_FRAMES(&d, frames);
  QVT_ADD_DURATION(t, &d);
}

void QVT_SUB_FRAMES(QVT* t, u32 frames) {
  if (!t || !frames) return;
  QVD d;
  QVD_MAKE_FROM_FRAMES(&d, frames);
  QVT_SUB_DURATION(t, &d);
}

void QVT_ADD_SECONDS(QVT* t, u32 seconds) {
  if (!t || !seconds) return;
  u64 sum = u64(t->second) + seconds;
  t->second = u8(sum % 60);
  sum = u64(t->minute) + sum / 60;
  t->minute = u8(sum % 60);
  sum = u64(t->hour) + sum / 60;
  t->hour = u8(sum % 24);
  t->day += u32(sum / 24);
}

bool QVT_AFTER(const QVT* a, const QVT* b) {
  if (_day(a) != _day(b)) return _day(a) > _day(b);
  if (a->hour != b->hour) return a->hour > b->hour;
  if (a->minute != b->minute) return a->minute > b->minute;
  if (a->second != b->second) return a->second > b->second;
  return a->frame >= b->frame;
}

i16 QVT_COMPARE(const QVT* a, const QVT* b, QVD* d) {
  const bool equal = a->day == b->day && QVT_TIME_WORD(a) == QVT_TIME_WORD(b);
  if (!d) {
    if (equal) return 0;
    return QVT_AFTER(b, a) ? -1 : 1;
  }
  std::memset(d, 0, sizeof *d);
  if (equal) return 0;

  // The later one is "hi"; the distance is hi - lo in whole days and the frames left over.
  const bool aLater = _day(a) > _day(b) ||
                      (_day(a) == _day(b) && SMPTE_TIME2FRAMES(QVT_TIME_WORD(a)) >
                                                 SMPTE_TIME2FRAMES(QVT_TIME_WORD(b)));
  const QVT* hi = aLater ? a : b;
  const QVT* lo = aLater ? b : a;
  const u64 fh = SMPTE_TIME2FRAMES(QVT_TIME_WORD(hi));
  const u64 fl = SMPTE_TIME2FRAMES(QVT_TIME_WORD(lo));
  i64 days = i64(_day(hi)) - i64(_day(lo));
  u64 frames;
  if (fh < fl) {
    u64 whole;
    f64 perDay;
    if (_QVD_FRAMES_PER_DAY(&whole, &perDay)) frames = fh + whole - fl;
    else frames = u64(std::trunc(f64(fh) + perDay - f64(fl)));
    days -= 1;
  } else {
    frames = fh - fl;
  }
  d->days = u16(days);
  d->frameTotal = u32(frames);
  QVD_SET_TIME_WORD(d, SMPTE_FRAMES2TIME(u32(frames)));
  return aLater ? 1 : -1;
}

// ---- Clock ----

QVT* QVT_GET(QVT* t) {
  QV_ASYNC_CLOCK_TIME2(&ap.now, 0);
  if (t) *t = ap.now;
  return &ap.now;
}

QVT* QVT_GET_LAST(QVT* t) {
  if (t) *t = ap.now;
  return &ap.now;
}

u8 QVT_SET(const QVT* t) {
  if (t) QV_ASYNC_CLOCK_SET_TIME(t);
  return 1;
}

u32 QVT_RTC_GET(QVT* t) {
  if (!t) return 0;
  const i64 wall = OS_CLOCK_PROGRAM_US();
  const i64 utc = _floor_div(wall, 1000000);
  const u32 micro = u32(wall - utc * 1000000);
  const i64 local = utc + OS_LOCALE_GMT_OFFSET(utc) + kSECONDS_1904_TO_1970;
  _from_seconds_1904(local, t);
  if (micro) {
    const SMPTEFORMAT& f = SMPTE_GETIT()[SMPTE_GET_FORMAT()];
    const u32 highest = u32(std::ceil(f.perSecond)) - 1;
    u32 frame = f.msPerFrame ? (micro / 1000) / f.msPerFrame : 0;
    if (frame > highest) frame = highest;
    t->frame = u8(frame);
  }
  return micro;
}

u8 QVT_RTC_SET(const QVT* t) {
  u32 local;
  if (!t || !QVT2APPLE(t, &local)) return 0;
  const i64 localSince1970 = i64(local) - kSECONDS_1904_TO_1970;
  const i64 utc = localSince1970 - OS_LOCALE_GMT_OFFSET(localSince1970);
  // The frame counts from its first microsecond, as QVT_RTC_GET reads it back.
  const SMPTEFORMAT& f = SMPTE_GETIT()[SMPTE_GET_FORMAT()];
  i64 micro = i64(t->frame) * f.msPerFrame * 1000;
  if (micro > 999999) micro = 999999;
  // The program's clock moves, never the host's.
  OS_CLOCK_SET_PROGRAM_US(utc * 1000000 + micro);
  return 1;
}

u32 QV_DATE_GET_MSEC() { return u32(u64(_floor_div(OS_CLOCK_WALL_US(), 1000))); }

// ---- Seconds since 1904 ----

bool QVT2APPLE(const QVT* t, u32* seconds) {
  u32 s = 0;
  bool ok = false;
  if (_day(t) >= kQVT_DAY_1904_END) {
    s = 0xFFFFFFFFu;
  } else if (_day(t) >= kQVT_DAY_1904) {
    const u64 v = u64(_day(t) - kQVT_DAY_1904) * kSECONDS_PER_DAY + u64(t->hour) * 3600 +
                  u64(t->minute) * 60 + t->second;
    // A date-time without time (bytes of 255) on the last days would pass 32 bits.
    if (v <= 0xFFFFFFFFu) {
      s = u32(v);
      ok = true;
    } else {
      s = 0xFFFFFFFFu;
    }
  }
  if (seconds) *seconds = s;
  return ok;
}

u8 APPLE2QVT(u32 seconds, QVT* t) {
  if (t) _from_seconds_1904(i64(seconds), t);
  return 1;
}

u32 OLD_DATETIME() {
  QVT now;
  QVT_GET(&now);
  u32 s;
  QVT2APPLE(&now, &s);
  return s;
}

// ---- Location and offset from GMT ----

u8 QVT_GET_WORLDWIDE_LOCATION(i32* latitude, i32* longitude, i16* dstDelta, i32* gmtOffset) {
  i16 dst = 0;
  const i32 offset = _current_gmt_offset(&dst);
  if (latitude) *latitude = 0;
  if (longitude) *longitude = 0;
  if (dstDelta) *dstDelta = dst;
  if (gmtOffset) *gmtOffset = offset;
  return 1;
}

bool QVT_GET_GMT_OFFSET(QVD* d, u8* ahead) {
  if (!d || !ahead) return false;
  i32 offset = 0;
  QVT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, &offset);
  *ahead = 1;
  i64 size = offset;
  if (size < 0) {
    size = -size;
    *ahead = 0;
  }
  const QVT origin{0, 0, 0, 0, 0};
  QVT at = origin;
  QVT_ADD_SECONDS(&at, u32(size));
  QVT_COMPARE(&at, &origin, d);
  return true;
}

// ---- Text ----

void QVT_TO_QVT_INFO(const QVT* t, QVT_INFO* info) {
  if (!info) return;
  QVT now;
  if (!t) {
    QV_ASYNC_CLOCK_TIME(&now);
    t = &now;
  }
  DTDATE date{};
  date.gdn = _day(t);
  DT_GDN_TO_DATE(&date);
  info->frames = t->frame;
  info->seconds = t->second;
  info->minutes = t->minute;
  info->hours = t->hour;
  info->year = date.year;
  info->day = date.day;
  info->weekday = date.weekday;
  info->month = u8(date.month);
  info->week = DT_GETWEEKNUM(&date);
  info->flags = DT_IS_LEAP_YEAR(date.year) ? kQVT_INFO_LEAP_YEAR : 0;
}

// Picture letters, each run of one letter being one field of n = the run's length:
//   H hour 0-23, h hour 1-12, M minute, S second, F frame, w ISO week;
//   d day of month (ddd short day name, dddd long), m month (mmm short name, mmmm long),
//   y year (y, yy the year modulo 100; yyy, yyyy in full);
//   A, a "A"/"P" ("a"/"p") by the hour, followed by "M" ("m") when n >= 2.
// Numbers: n = 1 plain, 2 two digits, 3 or 4 four digits, 5 or more nothing. Time letters of a
// date-time without time write "-", "--" or "----". Blank, TAB, "(", ")", "/", ":" and "-" are
// copied as they stand; a double quote opens and closes literal text, a backslash copies the next
// character; everything else is dropped.
void QVT_TO_FORMAT_STRING(const QVT* t, ConstStringPtr picture, StringPtr target) {
  if (!target) return;
  target[0] = 0;
  if (!picture) return;
  QVT now;
  if (!t) {
    QV_ASYNC_CLOCK_TIME(&now);
    t = &now;
  }
  QVT_INFO info;
  QVT_TO_QVT_INFO(t, &info);
  const bool noTime = QVT_TIME_WORD(t) == kQVT_NO_TIME;
  Str255 name;

  const u32 len = picture[0];
  bool literal = false;
  u32 i = 1;
  while (i <= len) {
    const u8 c = picture[i];
    if (c == '"') {
      literal = !literal;
      ++i;
      continue;
    }
    if (literal) {
      _DT_PUT(target, c);
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 <= len) _DT_PUT(target, picture[i + 1]);
      i += 2;
      continue;
    }
    u32 run = 1;
    while (i + run <= len && picture[i + run] == c) ++run;
    i += run;
    switch (c) {
      case 'H': case 'h': case 'M': case 'S': case 'F':
        if (noTime) {
          _putdashes(target, run);
          break;
        }
        if (c == 'H') _putfield(target, info.hours, run);
        else if (c == 'h') _putfield(target, info.hours % 12 ? info.hours % 12 : 12, run);
        else if (c == 'M') _putfield(target, info.minutes, run);
        else if (c == 'S') _putfield(target, info.seconds, run);
        else _putfield(target, info.frames, run);
        break;
      case 'd':
        if (run == 3 || run == 4) {
          DT_GETDAYNAME(info.weekday, name, run == 3);
          _DT_PUTP(target, name);
        } else {
          _putfield(target, info.day, run);
        }
        break;
      case 'm':
        if (run == 3 || run == 4) {
          DT_GETMONTHNAME(info.month, name, run == 3);
          _DT_PUTP(target, name);
        } else {
          _putfield(target, info.month, run);
        }
        break;
      case 'y':
        _putfield(target, run <= 2 ? info.year % 100u : info.year, run);
        break;
      case 'w':
        _putfield(target, info.week, run);
        break;
      case 'A': case 'a': {
        const bool upper = c == 'A';
        _DT_PUT(target, info.hours >= 12 ? (upper ? 'P' : 'p') : (upper ? 'A' : 'a'));
        if (run >= 2) _DT_PUT(target, upper ? 'M' : 'm');
        break;
      }
      case ' ': case '\t': case '(': case ')': case '/': case ':': case '-':
        for (u32 k = 0; k < run; ++k) _DT_PUT(target, c);
        break;
      default:
        break;
    }
  }
}

void QVT_TO_FORMAT_STRING(const QVT* t, const char* picture, StringPtr target) {
  Str255 p;
  QV_PSTR_FROM_C(p, picture);
  QVT_TO_FORMAT_STRING(t, p, target);
}

void QVT_TO_STRING(const QVT* t, u16 style, u8 date, u8 time, u8 seconds, StringPtr target) {
  if (!target) return;
  if (!t && !date) return;
  target[0] = 0;
  QVT now;
  if (!t) {
    QV_ASYNC_CLOCK_TIME(&now);
    t = &now;
  }
  DTDATE d{};
  d.gdn = _day(t);
  DT_GDN_TO_DATE(&d);
  Str255 part;

  if (style == kQVT_STYLE_MAIL) {
    _DT_PUTRES(target, i16(kTEXT_MAIL_WEEKDAY + d.weekday));
    _DT_PUTNUM(target, d.day, 2);
    _DT_PUT(target, ' ');
    _DT_PUTRES(target, i16(kTEXT_MAIL_MONTH + d.month));
    _DT_PUTNUM(target, d.year, 1);
    _DT_PUT(target, ' ');
    SMPTE_TIME2STRING(QVT_TIME_WORD(t), part, 1);
    if (part[0] > 8) part[0] = 8;
    _DT_PUTP(target, part);
    _putoffset(target);
    return;
  }

  bool dateWritten = false;
  if (date) {
    DT_DATE_TO_STRING(&d, style, part);
    _DT_PUTP(target, part);
    dateWritten = true;
  }
  if (!time) return;
  if (dateWritten && style != kQVT_STYLE_HTTP) _DT_PUTS(target, " - ");
  SMPTE_TIME2STRING(QVT_TIME_WORD(t), part, 1);
  if (!seconds) part[0] = part[0] > 5 ? 5 : part[0];
  else if (style == kQVT_STYLE_HTTP && part[0] > 8) part[0] = 8;
  _DT_PUTP(target, part);
  if (style == kQVT_STYLE_LONG) {
    if (_current_gmt_offset(nullptr) != 0) {
      _putoffset(target);
      _DT_PUTRES(target, kTEXT_ZONE);
    }
  } else if (style == kQVT_STYLE_HTTP) {
    _DT_PUTRES(target, kTEXT_ZONE);
  }
}
