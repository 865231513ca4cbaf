// Weekly schedules: a period and per-weekday time slots, and the test whether a date-time fits.
#include "framework/qvs.h"

#include <bit>
#include <cstring>

#include "framework/dt.h"
#include "framework/mem.h"
#include "framework/qvt.h"

namespace {

u32 _swap32(u32 v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

bool _empty(const QVSSLOT& slot) {
  return SMPTE_WORD(slot.start) == kQVS_EMPTY || SMPTE_WORD(slot.end) == kQVS_EMPTY;
}

// 0 inside the period, -1 before its start, 1 after its end.
i16 _period(const QVT* t, const QVS* s) {
  // Days compare as signed numbers, so kQVS_NO_START reads as -1 and kQVS_NO_END as the largest
  // day; open ends need no special case. A date-time equal to either end is inside.
  if (QVT_COMPARE(t, &s->start, nullptr) == -1) return -1;
  if (QVT_COMPARE(t, &s->end, nullptr) == 1) return 1;
  return 0;
}

// 1-based index of the first slot of t's weekday that holds t's time, 0 when none.
u16 _slot(const QVT* t, const QVS* s) {
  const u8 weekday = DT_DOW(i32(t->day));
  // Slots are matched by frame count within one day. A slot whose end lies before its start never
  // matches, so a span over midnight needs a slot on each of the two weekdays.
  const u32 frames = SMPTE_TIME2FRAMES(QVT_TIME_WORD(t));
  const QVSSLOT* slots = s->slots[weekday - 1];
  for (int i = 0; i < kQVS_SLOTS; ++i) {
    if (_empty(slots[i])) continue;
    if (SMPTE_TIME2FRAMES(SMPTE_WORD(slots[i].start)) <= frames &&
        frames <= SMPTE_TIME2FRAMES(SMPTE_WORD(slots[i].end)))
      return u16(i + 1);
  }
  return 0;
}

}  // namespace

void QVS_INIT(QVS* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  s->start.day = kQVS_NO_START;
  s->end.day = kQVS_NO_END;
  // The last frame depends on the format in force now: with 2160000 frames a day it is frame
  // 2159999, 23:59:59:24.
  const SMPTERec lastFrame = SMPTE_REC(SMPTE_FRAMES2TIME(SMPTE_DAY_FRAMES() - 1));
  const SMPTERec empty = SMPTE_REC(kQVS_EMPTY);
  for (auto& day : s->slots) {
    day[0].start = SMPTE_REC(0);
    day[0].end = lastFrame;
    // Unused slots must be marked explicitly, since the zeros left by memset would be a valid slot
    // holding the first frame of the day.
    for (int i = 1; i < kQVS_SLOTS; ++i) day[i].start = day[i].end = empty;
  }
}

u16 QVS_QVT_IN_SLOT(const QVT* t, const QVS* s) {
  if (!t || !s || _period(t, s) != 0) return 0;
  const u16 slot = _slot(t, s);
  if (!slot) return 0;
  // Monday's third slot gives (2 - 1) * 24 + 3 = 27; results run from 1 to 168, which leaves 0
  // free for no slot.
  return u16((DT_DOW(i32(t->day)) - 1) * kQVS_SLOTS + slot);
}

i16 QVS_QVT_FITS(const QVT* t, const QVS* s) {
  if (!t || !s) return 2;
  const i16 period = _period(t, s);
  if (period) return period;
  return _slot(t, s) ? 0 : 2;
}

i16 QVS_COMPARE(const QVS* a, const QVS* b) {
  constexpr u32 kTABLE = sizeof a->slots;
  // 7 weekdays x 24 slots x 8 bytes. The flags lie outside the table and take no part in the
  // order.
  static_assert(kTABLE == 1344);
  if (QVT_COMPARE(&a->start, &b->start, nullptr) == 0 && QVT_COMPARE(&a->end, &b->end, nullptr) == 0)
    return MEM_COMPARE(a->slots, b->slots, kTABLE);
  if (QVT_COMPARE(&a->start, &b->start, nullptr) == -1) return -1;
  if (QVT_COMPARE(&a->start, &b->end, nullptr) == 1) return 1;
  return MEM_COMPARE(a->slots, b->slots, kTABLE);
}

// Times and slots consist of single bytes and need no swap. Swapping twice restores the value, so
// one call serves both directions.
void QVS_SWIXEL(QVS* s) {
  if constexpr (std::endian::native == std::endian::big) return;
  s->start.day = _swap32(s->start.day);
  s->end.day = _swap32(s->end.day);
  s->flags = _swap32(s->flags);
}

void QVS_TO_STRING(const QVS* s, StringPtr target) {
  if (!target) return;
  target[0] = 0;
  if (!s) return;
  Str255 part;
  auto add = [&](ConstStringPtr text) {
    // The length byte cannot exceed 255, so excess text is cut: with 250 characters present, only
    // 5 more fit.
    for (u32 i = 1; i <= text[0] && target[0] < 255; ++i) target[++target[0]] = text[i];
  };
  auto addc = [&](const char* text) {
    QV_PSTR_FROM_C(part, text);
    add(part);
  };
  const bool open = s->start.day == kQVS_NO_START && s->end.day == kQVS_NO_END;
  if (!open) {
    QVT_TO_STRING(&s->start, kQVT_STYLE_SHORT, 1, 1, 0, part);
    add(part);
    // An end day of 0 ends the text after the start, without weekdays.
    if (s->end.day == 0) return;
    addc(" -> ");
    QVT_TO_STRING(&s->end, kQVT_STYLE_SHORT, 1, 1, 0, part);
    add(part);
  }
  if (s->end.day == 0) return;
  for (int weekday = 1; weekday <= 7; ++weekday) {
    bool used = false;
    // A weekday is named once however many slots it has; after QVS_INIT all seven appear.
    for (const QVSSLOT& slot : s->slots[weekday - 1])
      if (SMPTE_WORD(slot.start) != kQVS_EMPTY) used = true;
    if (!used) continue;
    addc(" [");
    DT_GETDAYNAME(weekday, part, 1);
    add(part);
    addc("]");
  }
}
