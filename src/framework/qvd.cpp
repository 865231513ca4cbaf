// Durations: made from frame counts, turned back into them, compared and written as text.
//
// Frame counts reach 2^32 while a float holds integers exactly only to 2^24, so counts are never
// taken through single precision: whole-rate formats count in 64-bit integers and the fractional
// ones (29.97 per day) in double precision.
#include "framework/qvd.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"

namespace {

// String list of the date texts.
constexpr i16 kDATE_TEXTS = 2051;
constexpr i16 kTEXT_ONE_DAY = 73;
constexpr i16 kTEXT_DAYS = 74;

u16 _swap16(u16 v) { return u16((v >> 8) | (v << 8)); }
u32 _swap32(u32 v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

// *whole holds the truncated figure when the answer is false, so callers use it only after true;
// *fraction is filled either way.
bool _QVD_FRAMES_PER_DAY(u64* whole, f64* fraction) {
  const f64 perDay = f64(SMPTE_GETIT()[SMPTE_GET_FORMAT()].perDay);
  *fraction = perDay;
  *whole = u64(perDay);
  return std::floor(perDay) == perDay;
}

// QVD stores frames first while a time word has hours in its low byte, so the word is built field
// by field rather than read from memory.
u32 QVD_TIME_WORD(const QVD* d) { return SMPTE_MAKE(d->hours, d->minutes, d->seconds, d->frames); }

void QVD_SET_TIME_WORD(QVD* d, u32 time) {
  const SMPTERec r = SMPTE_REC(time);
  d->hours = r.hours;
  d->minutes = r.minutes;
  d->seconds = r.seconds;
  d->frames = r.frames;
}

void QVD_MAKE_FROM_FRAMES(QVD* d, u32 frames) {
  if (!d) return;
  u64 whole;
  f64 perDay;
  u64 days, rest;
  if (_QVD_FRAMES_PER_DAY(&whole, &perDay)) {
    // At 2160000 frames a day, 2160250 frames give 1 day and a rest of 250, written 00:00:10:00. A
    // day length of 0 leaves the whole count in the rest instead of dividing by zero.
    days = whole ? frames / whole : 0;
    rest = frames - days * whole;
  } else {
    days = u64(std::trunc(f64(frames) / perDay));
    const f64 r = std::trunc(f64(frames) - f64(days) * perDay);
    rest = r > 0 ? u64(r) : 0;
  }
  d->days = u16(days);
  QVD_SET_TIME_WORD(d, SMPTE_FRAMES2TIME(u32(rest)));
  // This total includes the days, whereas QVT_ADD_DURATION and QVT_SUB_DURATION overwrite it with
  // the time part alone.
  d->frameTotal = frames;
}

// Counts from the days and time fields; frameTotal is not consulted, so it may be stale.
u32 QVD_TO_FRAMES(const QVD* d) {
  if (!d) return 0;
  u64 whole;
  f64 perDay;
  const u64 part = SMPTE_TIME2FRAMES(QVD_TIME_WORD(d));
  u64 total;
  if (_QVD_FRAMES_PER_DAY(&whole, &perDay)) {
    total = u64(d->days) * whole + part;
  } else {
    total = u64(std::trunc(f64(d->days) * perDay + f64(part)));
  }
  // The sum is 64 bits wide because 16-bit days can pass 32 bits: at 2160000 frames a day, 1989
  // days already give 4296240000 and are capped.
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(total);
}

i16 QVD_COMPARE(const QVD* a, const QVD* b) {
  if (a->days != b->days) return a->days > b->days ? 1 : -1;
  // With hours in the low byte, the words serve only to test equality; the order has to come from
  // frame counts.
  if (QVD_TIME_WORD(a) == QVD_TIME_WORD(b)) return 0;
  return SMPTE_TIME2FRAMES(QVD_TIME_WORD(a)) <= SMPTE_TIME2FRAMES(QVD_TIME_WORD(b)) ? -1 : 1;
}

void QVD_SWIXEL(QVD* d) {
  if constexpr (std::endian::native == std::endian::big) return;
  d->days = _swap16(d->days);
  d->frameTotal = _swap32(d->frameTotal);
}

void QVD_TO_STRING(const QVD* d, StringPtr target) {
  if (!target) return;
  target[0] = 0;
  if (!d) return;
  Str255 part;
  const bool daysWritten = d->days != 0;
  if (daysWritten) {
    NUM_TO_STRING(d->days, target);
    GET_IND_STRING(part, kDATE_TEXTS, d->days == 1 ? kTEXT_ONE_DAY : kTEXT_DAYS);
    STR_ADD(target, part);
  }
  const u32 time = QVD_TIME_WORD(d);
  // A zero time is dropped only after days, so an empty duration still gets a time text.
  if (time == 0 && daysWritten) return;
  if (daysWritten) {
    QV_PSTR_FROM_C(part, ", ");
    STR_ADD(target, part);
  }
  SMPTE_TIME2STRING(time, part, 1);
  STR_ADD(target, part);
}
