// Weekly schedules QVS: a period from a start to an end date-time and, for each weekday, up to 24
// time slots; answers whether a date-time falls into the period and into one of its slots.
#pragma once

#include "framework/qv_types.h"
#include "framework/smpte.h"

constexpr u32 kQVS_NO_START = 0xFFFFFFFFu;  // start day: the schedule has no start (day -1)
constexpr u32 kQVS_NO_END = 0x7FFFFFFFu;    // end day: the schedule has no end
constexpr u32 kQVS_EMPTY = 0xFFFFFFFFu;     // a slot whose start or end word is this is empty
constexpr int kQVS_SLOTS = 24;              // slots per weekday

// One time slot: both ends included.
typedef struct QVSSLOT {
  SMPTERec start;
  SMPTERec end;
} QVSSLOT;
static_assert(sizeof(QVSSLOT) == 8);

// A weekly schedule (1364 bytes, stored in settings records).
typedef struct QVS {
  QVT start;                         // applies from here
  QVT end;                           // up to here
  u32 flags;                         // carried for the owner, not interpreted here
  QVSSLOT slots[7][kQVS_SLOTS];      // per weekday, index 0 = Sunday
} QVS;
static_assert(sizeof(QVS) == 1364);

// An open schedule in which every day has one slot covering the whole day.
void QVS_INIT(QVS* s);
// 1-based number of the slot holding t (weekday index x 24 + slot + 1), 0 when none.
u16 QVS_QVT_IN_SLOT(const QVT* t, const QVS* s);
// -1 before the start, 1 after the end, 0 inside a slot, 2 inside the period but in no slot.
i16 QVS_QVT_FITS(const QVT* t, const QVS* s);
// An order of two schedules: by period, otherwise by the bytes of their slot tables (any i16).
i16 QVS_COMPARE(const QVS* a, const QVS* b);
// Start day, end day and flags to and from big-endian.
void QVS_SWIXEL(QVS* s);
// The period and the weekdays that have slots: "17/12/2026 - 09:05 -> 18/12/2026 - 10:00 [Mon]".
void QVS_TO_STRING(const QVS* s, StringPtr target);
