// Timed work. A handful of entries at most (the timed-event list, a player's timed start, a deck's
// due action), so a plain list walked in full is quicker than any ordered structure.
#include "framework/qv_due.h"

#include <algorithm>
#include <vector>

#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"
#include "platform/os_deadline.h"
#include "platform/os_event.h"

struct QVDUE {
  QVDUEPROC proc;
  void* refcon;
  bool armed;
  std::uint64_t at;
};

namespace {

std::vector<QVDUE*> gEntries;
bool gRunning = false;

// Handles are checked against the list: one that the core's end has already freed does nothing.
bool _LIVE(const QVDUE* d) { return d && std::find(gEntries.begin(), gEntries.end(), d) != gEntries.end(); }

void _HAND_OVER() {
  bool any = false;
  std::uint64_t first = 0;
  for (const QVDUE* d : gEntries) {
    if (!d->armed || (any && d->at >= first)) continue;
    first = d->at;
    any = true;
  }
  // The thread is told only of a change: most passes leave the earliest instant as it was.
  std::uint64_t armed = 0;
  const bool isArmed = OS_DEADLINE_ARMED(&armed);
  if (any && !(isArmed && armed == first))
    OS_DEADLINE_SET(first);
  else if (!any && isArmed)
    OS_DEADLINE_CLEAR();
}

std::int64_t _US_OF_DAY(const QVT& t, std::int64_t subSecondUs) {
  return (std::int64_t(t.day) * 86400 + std::int64_t(t.hour) * 3600 + std::int64_t(t.minute) * 60 + t.second) *
             1000000 +
         subSecondUs;
}

}  // namespace

QVDUE* QV_DUE_NEW(QVDUEPROC proc, void* refcon) {
  if (!proc) return nullptr;
  auto* d = new (std::nothrow) QVDUE{proc, refcon, false, 0};
  if (d) gEntries.push_back(d);
  return d;
}

void QV_DUE_KILL(QVDUE** due) {
  if (!due || !*due) return;
  QVDUE* d = *due;
  *due = nullptr;
  // An entry the core's end has already freed is not freed twice.
  if (std::erase(gEntries, d) == 0) return;
  delete d;
  _HAND_OVER();
}

void QV_DUE_AT(QVDUE* due, std::uint64_t steadyUs) {
  if (!_LIVE(due)) return;
  due->armed = true;
  due->at = steadyUs;
  if (!gRunning) _HAND_OVER();
}

std::uint64_t QV_DUE_STEADY_OF(const QVT* time) {
  const std::uint64_t steady = OS_CLOCK_STEADY_US();
  if (!time) return steady;
  QVT now;
  const u32 micro = QV_ASYNC_CLOCK_TIME(&now);
  const SMPTEFORMAT& f = SMPTE_GETIT()[SMPTE_GET_FORMAT()];
  const std::int64_t ahead =
      _US_OF_DAY(*time, std::int64_t(time->frame) * f.msPerFrame * 1000) - _US_OF_DAY(now, micro);
  return ahead <= 0 ? steady : steady + std::uint64_t(ahead);
}

void QV_DUE_AT_TIME(QVDUE* due, const QVT* time) {
  if (due && time) QV_DUE_AT(due, QV_DUE_STEADY_OF(time));
}

void QV_DUE_CANCEL(QVDUE* due) {
  if (!_LIVE(due) || !due->armed) return;
  due->armed = false;
  if (!gRunning) _HAND_OVER();
}

bool QV_DUE_ARMED(const QVDUE* due, std::uint64_t* steadyUs) {
  if (!_LIVE(due)) return false;
  if (steadyUs) *steadyUs = due->at;
  return due->armed;
}

void QV_DUE_RUN() {
  if (gRunning || _QV_CORE_HOOK_DEPTH() > 0) return;
  gRunning = true;
  bool ran = false;
  // An entry may arm, cancel or even kill entries: each round takes the first one that is due.
  for (bool again = true; again;) {
    again = false;
    const std::uint64_t now = OS_CLOCK_STEADY_US();
    for (QVDUE* d : gEntries) {
      if (!d->armed || d->at > now) continue;
      d->armed = false;
      d->proc(d->refcon);
      ran = again = true;
      break;
    }
  }
  gRunning = false;
  _HAND_OVER();
  if (ran) OS_TIMER_FIRE_NOW();
}

void QV_DUE_RUN_IF_FIRED() {
  // The stopped clock of the tests has no thread to fire: the clock itself is looked at.
  if (OS_DEADLINE_FIRED() || OS_CLOCK_IS_MANUAL()) QV_DUE_RUN();
}

void _QV_DUE_KILL_ALL() {
  for (QVDUE* d : gEntries) delete d;
  gEntries.clear();
  OS_DEADLINE_STOP();
}
