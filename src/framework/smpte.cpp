// Broadcast time code: the nine-format table, the current format and the conversions between time
// code words, frame counts and text that clocks, date-times and the database rely on.
#include "framework/smpte.h"

#include <cmath>

// The conversions round every product and every difference to a float of its own; a fused
// multiply-add, which rounds once for both, would move some cuts by a frame.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#elif defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace {

// Exact rate of each format as a fraction, so that every table figure is the nearest float of the
// true product rather than a product of already rounded floats.
struct _SMPTE_RATE {
  u32 num;
  u32 den;
};
constexpr _SMPTE_RATE kRates[kSMPTE_FORMAT_COUNT] = {
    {24, 1}, {25, 1}, {30, 1}, {30, 1}, {100, 1}, {5994, 100}, {60, 1}, {50, 1}, {30000, 1001},
};

constexpr f32 _SMPTE_FIGURE(_SMPTE_RATE r, u32 seconds) {
  return f32(double(r.num) * double(seconds) / double(r.den));
}

constexpr SMPTEFORMAT _SMPTE_ROW(i16 format) {
  const _SMPTE_RATE r = kRates[format];
  SMPTEFORMAT row{};
  row.msPerFrame = u32(1000u * r.den / r.num);
  row.perSecond = _SMPTE_FIGURE(r, 1);
  row.perMinute = _SMPTE_FIGURE(r, 60);
  row.perHour = _SMPTE_FIGURE(r, 3600);
  // Drop-frame keeps the nominal hour but its day counts only the frames that exist.
  row.perDay = format == kSMPTE_30_DROP ? 24.0f * 107892.0f : _SMPTE_FIGURE(r, 86400);
  return row;
}

// Drop-frame constants: a ten-minute block has 17982 frames, a dropping minute 1798.
constexpr u64 kDropBlock = 17982;
constexpr u64 kDropMinute = 1798;

inline bool _SMPTE_VALID(i16 format) { return format >= 0 && format < kSMPTE_FORMAT_COUNT; }

inline bool _SMPTE_FRACTIONAL(i16 format) { return format == kSMPTE_5994 || format == kSMPTE_2997; }

u32 _SMPTE_FROM_HMSF(u64 hours, u64 minutes, u64 seconds, u64 frames) {
  return SMPTE_MAKE(u8(hours % 24), u8(minutes), u8(seconds), u8(frames));
}

// What is left of x once `count` units of `per` frames are taken away, in single precision: the
// product and the difference are each rounded to a float, the rest is cut toward zero, and a
// negative rest counts as 0.
f32 _SMPTE_REST(f32 x, f32 per, f32 count) {
  const f32 used = per * count;
  const f32 rest = x - used;
  return rest > 0.0f ? std::trunc(rest) : 0.0f;
}

// Every format but drop-frame, in single precision, as the time code has always been counted:
// the fractional rates give the values their users know (19:00:00:00 at 29.97 reads back as
// itself), and every count within a day is held exactly by a float.
u32 _SMPTE_FRAMES2TIME_F32(u32 n, const SMPTEFORMAT& f) {
  const f32 x = f32(n);
  const f32 hours = std::trunc(x / f.perHour);
  const f32 r1 = _SMPTE_REST(x, f.perHour, hours);
  const f32 minutes = std::trunc(r1 / f.perMinute);
  const f32 r2 = _SMPTE_REST(r1, f.perMinute, minutes);
  const f32 seconds = std::trunc(r2 / f.perSecond);
  const f32 frames = _SMPTE_REST(r2, f.perSecond, seconds);
  return _SMPTE_FROM_HMSF(u64(hours), u64(minutes), u64(seconds), u64(frames));
}

// Drop-frame: put the skipped frame numbers back (18 per ten minutes, 2 per further minute) and
// split the nominal 30 fps count.
u32 _SMPTE_FRAMES2TIME_DROP(u64 n) {
  const u64 blocks = n / kDropBlock;
  const u64 rest = n % kDropBlock;
  u64 count = n + 18 * blocks;
  if (rest > 1) count += 2 * ((rest - 2) / kDropMinute);
  const u64 s = count / 30;
  return _SMPTE_FROM_HMSF(s / 3600, (s / 60) % 60, s % 60, count % 30);
}

u8 _SMPTE_DIGITS(u8* out, u8 value) {
  u8 n = 0;
  if (value >= 100) out[n++] = u8('0' + value / 100);
  out[n++] = u8('0' + (value / 10) % 10);
  out[n++] = u8('0' + value % 10);
  return n;
}

// A field of two characters: 10 x first digit + second digit, modulo 256, unvalidated.
inline u8 _SMPTE_FIELD(u8 c1, u8 c2) { return u8(10u * c1 + c2 - 528u); }

// The frame count whose time code is exactly this one. In the fractional formats the text form of
// a count read back gives up to three frames less (a second there starts part-way into a frame),
// and now and then two neighbouring counts show the same time code; stepping from the count read
// back could give the same time code again, and a clock advanced frame by frame would stand still.
// So the next few counts are searched for those that really show this time code: a step forward
// starts from the last of them, a step back from the first.
u32 _SMPTE_TIME_POSITION(u32 time, i16 format, bool last) {
  const u32 n = SMPTE_TIME2FRAMES_WF(time, format);
  if (!_SMPTE_FRACTIONAL(format)) return n;
  u32 found = n;
  bool any = false;
  for (u32 k = 0; k <= 4; ++k) {
    if (SMPTE_FRAMES2TIME_WF(n + k, format) != time) {
      if (any) break;
      continue;
    }
    found = n + k;
    any = true;
    if (!last) break;
  }
  return found;
}

}  // namespace

constinit const SMPTEFORMAT gSMTPE[kSMPTE_FORMAT_COUNT] = {
    _SMPTE_ROW(0), _SMPTE_ROW(1), _SMPTE_ROW(2), _SMPTE_ROW(3), _SMPTE_ROW(4),
    _SMPTE_ROW(5), _SMPTE_ROW(6), _SMPTE_ROW(7), _SMPTE_ROW(8),
};

constinit std::atomic<i16> gTFORMAT{kSMPTE_25};
constinit std::atomic<f32> gFPS{25.0f};

const SMPTEFORMAT* SMPTE_GETIT() { return gSMTPE; }

i16 SMPTE_GET_FORMAT() { return gTFORMAT.load(std::memory_order_relaxed); }

u8 SMPTE_SET_FORMAT(i16 format) {
  if (!_SMPTE_VALID(format)) return 0;
  gTFORMAT.store(format, std::memory_order_relaxed);
  gFPS.store(gSMTPE[format].perSecond, std::memory_order_relaxed);
  return 1;
}

u32 SMPTE_DAY_FRAMES_WF(i16 format) {
  return _SMPTE_VALID(format) ? u32(gSMTPE[format].perDay) : 0;
}

u32 SMPTE_DAY_FRAMES() { return SMPTE_DAY_FRAMES_WF(SMPTE_GET_FORMAT()); }

u32 SMPTE_TIME2FRAMES_WF(u32 time, i16 format) {
  if (!_SMPTE_VALID(format)) return 0;
  const SMPTERec t = SMPTE_REC(time);
  if (format == kSMPTE_30_DROP) {
    const i64 h = t.hours, m = t.minutes;
    const i64 n = 108000 * h + 1800 * m + 30 * i64(t.seconds) + t.frames - 2 * (54 * h + m - m / 10);
    return n < 0 ? 0 : u32(n);
  }
  const SMPTEFORMAT& f = gSMTPE[format];
  double n = double(t.hours) * double(f.perHour) + double(t.minutes) * double(f.perMinute);
  n += double(t.seconds) * double(f.perSecond);
  n += double(t.frames);
  return n <= 0.0 ? 0 : u32(n);
}

u32 SMPTE_TIME2FRAMES(u32 time) { return SMPTE_TIME2FRAMES_WF(time, SMPTE_GET_FORMAT()); }

u32 SMPTE_FRAMES2TIME_WF(u32 frames, i16 format) {
  if (!_SMPTE_VALID(format)) return kSMPTE_NO_TIME;
  if (format == kSMPTE_30_DROP) return _SMPTE_FRAMES2TIME_DROP(frames);
  return _SMPTE_FRAMES2TIME_F32(frames, gSMTPE[format]);
}

u32 SMPTE_FRAMES2TIME(u32 frames) { return SMPTE_FRAMES2TIME_WF(frames, SMPTE_GET_FORMAT()); }

i16 SMPTE_TIMEADD(u32* time, i32 delta) {
  if (!time) return 0;
  // One read of the format, so that a change from another thread cannot mix two formats.
  const i16 format = SMPTE_GET_FORMAT();
  const i64 day = SMPTE_DAY_FRAMES_WF(format);
  const i64 n = _SMPTE_TIME_POSITION(*time, format, delta >= 0) % day;
  // Widened before negating: -delta of the most negative i32 does not fit an i32.
  const i64 d = delta;
  const i64 amount = d >= 0 ? d % day : day - ((-d) % day);
  *time = SMPTE_FRAMES2TIME_WF(u32((n + amount) % day), format);
  return 0;
}

u8 SMPTE_CONVERT_TIMEBASE(u32 source, u32* target, u16 sourceRate, u16 targetRate) {
  if (!target) return 0;
  // The fractional rates count as their whole part: 29.97 as 29, 59.94 as 59.
  const u16 current = u16(gFPS.load(std::memory_order_relaxed));
  if (sourceRate == 0) sourceRate = current;
  if (targetRate == 0) targetRate = current;
  if (sourceRate == targetRate || sourceRate == 0) {
    *target = source;
    return 1;
  }
  SMPTERec t = SMPTE_REC(source);
  const f32 scaled = f32(targetRate) / f32(sourceRate) * f32(t.frames);
  t.frames = u8(u32(scaled));  // at most 65535 x 255, so the u32 holds it before the cut to 8 bits
  *target = SMPTE_WORD(t);
  return 1;
}

u8 SMPTE_TIME_VALIDATE(u32* time) {
  if (!time) return 0;
  if (SMPTE_GET_FORMAT() != kSMPTE_30_DROP) return 1;
  SMPTERec t = SMPTE_REC(*time);
  if (t.seconds == 0 && t.minutes % 10 != 0 && t.frames < 2) {
    t.frames = 2;
    *time = SMPTE_WORD(t);
  }
  return 1;
}

u8 SMPTE_STRING2TIME(u32* time, ConstStringPtr text) {
  if (!time || !text) return 0;
  const u8 length = text[0];
  // Reads stop at the text's own length: a short text is padded with "0", never read past.
  auto at = [&](u8 position) -> u8 { return position <= length ? text[position] : u8('0'); };
  const bool separators = at(3) == ':';
  const u8 needed = separators ? 11 : 8;
  static const char kDashes[] = "--:--:--:--";
  static const char kDashesCompact[] = "--------";
  const char* dashes = separators ? kDashes : kDashesCompact;
  if (length >= needed) {
    u8 i = 0;
    while (i < needed && text[i + 1] == u8(dashes[i])) ++i;
    if (i == needed) {  // what SMPTE_TIME2STRING writes for no time reads back as no time
      *time = kSMPTE_NO_TIME;
      return 1;
    }
  }
  const u8 step = separators ? 3 : 2;
  u8 fields[4];
  for (u8 k = 0; k < 4; ++k) fields[k] = _SMPTE_FIELD(at(u8(1 + k * step)), at(u8(2 + k * step)));
  *time = SMPTE_MAKE(fields[0], fields[1], fields[2], fields[3]);
  return length >= needed ? 1 : 0;
}

void SMPTE_TIME2STRING(u32 time, StringPtr text, u8 separators) {
  if (!text) return;
  if (time == kSMPTE_NO_TIME) {
    QV_PSTR_FROM_C(text, separators ? "--:--:--:--" : "--------");
    return;
  }
  const SMPTERec t = SMPTE_REC(time);
  const u8 fields[4] = {t.hours, t.minutes, t.seconds, t.frames};
  u8 n = 0;
  for (u8 k = 0; k < 4; ++k) {
    if (k > 0 && separators) text[1 + n++] = ':';
    n = u8(n + _SMPTE_DIGITS(text + 1 + n, fields[k]));
  }
  text[0] = n;
}
