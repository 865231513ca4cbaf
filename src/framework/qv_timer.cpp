// Tick timers, time-out marks and the stopwatch, all on the platform clock.
#include "framework/qv_timer.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "platform/os_clock.h"

namespace {

// Written from any thread by the time-out calls; a stale value only delays a check by one pass.
std::atomic<u32> gCachedTick{0};

u32 _QV_TIMERS_REFRESH() {
  const u32 now = OS_CLOCK_TICKS();
  // Relaxed order is enough because the tick stands alone: no other data is published through it.
  gCachedTick.store(now, std::memory_order_relaxed);
  return now;
}

// The unsigned difference read as signed survives the wrap: now 5 and mark 0xFFFFFFFB differ by
// 10, so the mark is reached. A mark 2^31 ticks or more ahead (about 414 days) would read as
// already past.
bool _QV_TIMER_REACHED(u32 now, u32 mark) { return i32(now - mark) >= 0; }

}  // namespace

u32 QV_TIMERS_IDLE() { return _QV_TIMERS_REFRESH(); }
u32 QV_TIMERS_CACHED_TICK() { return gCachedTick.load(std::memory_order_relaxed); }

void QV_TIMER_MARK(u32* t, u32 ticks, u32 seconds) {
  if (t) *t = QV_TIMERS_CACHED_TICK() + ticks + seconds * 60;
}

void QV_TIMER_OFFSET(u32* t, u32 ticks, u32 seconds) {
  if (t) *t += seconds * 60 + ticks;
}

QVTIMER* QV_TIMER_NEW() {
  QVTIMER* t = static_cast<QVTIMER*>(MEM_NEW_PTR(sizeof(QVTIMER), kMEM_PTR));
  if (!t) return nullptr;
  // A new timer is expired at once, since a difference of 0 counts as reached, until
  // QV_TIMER_OFFSET or QV_TIMER_MARK moves its deadline on.
  t->deadline = QV_TIMERS_CACHED_TICK();
  t->one = 1;
  return t;
}

void QV_TIMER_KILL(QVTIMER** t) {
  if (t) MEM_DISPOSE_PTR(t);
}

bool QV_TIMER_EXPIRED(const u32* t) { return !t || _QV_TIMER_REACHED(QV_TIMERS_CACHED_TICK(), *t); }

u32 TIMEOUT_MARK(u32 ticks, u32 seconds) {
  const u32 mark = _QV_TIMERS_REFRESH() + seconds * 60 + ticks;
  // 0 stands for "no time-out" and counts as expired; one tick later is the nearest honest mark.
  return mark ? mark : 1;
}

bool TIMEOUT_IS_EXPIRED(u32 mark) { return mark == 0 || _QV_TIMER_REACHED(_QV_TIMERS_REFRESH(), mark); }

void QV_STOPWATCH_MARK(QVSTOPWATCH* sw) {
  if (!sw) return;
  const u64 us = OS_CLOCK_STEADY_US();
  sw->running = 1;
  sw->seconds = u32(us / 1000000);
  sw->micros = u32(us % 1000000);
}

i64 QV_STOPWATCH_MEASURE(const QVSTOPWATCH* sw, StringPtr text, u16 unit, u8 flags) {
  if (!sw || !sw->running || unit > 1) return 0;
  const u64 us = OS_CLOCK_STEADY_US();
  const i64 seconds = i64(u32(us / 1000000)) - i64(sw->seconds);
  // May be negative; the sum below evens it out. Marked at 1 s 900000 us and measured at 3 s
  // 100000 us, it gives 2000 - 800 = 1200 ms.
  const i64 micros = i64(u32(us % 1000000)) - i64(sw->micros);
  const i64 elapsed = unit == 0 ? seconds * 1000 + micros / 1000 : seconds * 1000000 + micros;
  if (text) {
    const std::string figure = std::to_string(elapsed) + (unit == 0 ? " ms" : " us");
    if (flags & 1) {
      Str255 line;
      QV_PSTR_FROM_C(line, figure.c_str());
      QV_CORE_MESSAGE(text, 0, line, nullptr, 1, 2);
    } else {
      // The text is overwritten here, so it needs room for the longest figure with its unit and
      // length byte.
      QV_PSTR_FROM_C(text, figure.c_str());
    }
  }
  return elapsed;
}

void WAIT_FRAMES(u32 n) {
  // Rounded up so the wait is never short: n = 1 gives 33334 us. The 64-bit product keeps large n
  // from overflowing.
  const u64 us = (u64(n) * 2 * 1000000 + 59) / 60;
  if (OS_CLOCK_IS_MANUAL()) {
    OS_CLOCK_ADVANCE_US(us);
  } else {
    const u64 end = OS_CLOCK_STEADY_US() + us;
    while (OS_CLOCK_STEADY_US() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Brings the cached tick past the wait, so QV_TIMER_EXPIRED sees the time that went by.
  _QV_TIMERS_REFRESH();
}
