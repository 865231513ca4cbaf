// Tick timers, time-out marks and the stopwatch. A tick is 1/60 s from the platform clock; marks
// are compared by signed 32-bit difference, so they stay right across the tick-count wrap. Time-outs
// are polled from idle routines: a mark is one addition and a check one subtraction.
#pragma once

#include "framework/qv_types.h"

// A timer block from QV_TIMER_NEW; its first word works as a time-out mark.
typedef struct QVTIMER {
  u32 deadline;  // tick at which it expires
  u32 one;       // always 1
} QVTIMER;
static_assert(sizeof(QVTIMER) == 8);

// A stopwatch: marked once, measured any number of times.
typedef struct QVSTOPWATCH {
  u8 running;    // set by QV_STOPWATCH_MARK
  u32 seconds;   // system time of the mark
  u32 micros;
} QVSTOPWATCH;

// The cached tick: refreshed on every hook yield (the core calls QV_TIMERS_IDLE), by TIMEOUT_MARK
// and by TIMEOUT_IS_EXPIRED. Answers the refreshed value.
u32 QV_TIMERS_IDLE();
u32 QV_TIMERS_CACHED_TICK();

// Timers on the cached tick.
void QV_TIMER_MARK(u32* t, u32 ticks, u32 seconds);    // *t = cached tick + ticks + seconds x 60
void QV_TIMER_OFFSET(u32* t, u32 ticks, u32 seconds);  // *t += seconds x 60 + ticks
QVTIMER* QV_TIMER_NEW();                               // deadline = cached tick; NULL: no memory
void QV_TIMER_KILL(QVTIMER** t);                       // NULL and cleared pointers ignored
bool QV_TIMER_EXPIRED(const u32* t);                   // NULL counts as expired

// Time-out marks on the current tick; usable from any thread. A mark of 0 means none (expired),
// so TIMEOUT_MARK never answers 0: a mark that would land on 0 answers 1 instead.
u32 TIMEOUT_MARK(u32 ticks, u32 seconds);
bool TIMEOUT_IS_EXPIRED(u32 mark);

// Stopwatch. MEASURE answers the time since the mark in unit 0 milliseconds or 1 microseconds (0
// for other units or a stopwatch never marked). With a text: flags bit value 1 logs the figure
// (where = the text), otherwise the text is replaced by the figure followed by " ms" or " us".
void QV_STOPWATCH_MARK(QVSTOPWATCH* sw);
i64 QV_STOPWATCH_MEASURE(const QVSTOPWATCH* sw, StringPtr text, u16 unit, u8 flags);

// Blocks the calling thread for n x 2 ticks. With the clock in manual mode the clock is moved on
// instead, so code under test runs through without waiting.
void WAIT_FRAMES(u32 n);
