// Timed events and the house clock. The list is walked by TIM_TIME from the device manager's
// idle, once before the device loop and once before each device, and a callback may start a
// command that runs another pass or removes other events. So nothing is unlinked while a pass
// runs: a removed event is marked done and silent, and only the outermost pass sweeps the done
// events out. An event's executing mark keeps it from firing again inside its own callback.
#include "server/tim.h"

#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_due.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "recorders/vtr/vtr.h"
#include "server/devman.h"
#include "server/devman_ui.h"
#include "server/tim_lock.h"
#include "platform/os_clock.h"

namespace {

TimManager* gTIM = nullptr;
bool gSweepOwed = false;  // an event was marked done since the last sweep that took them all

bool _LISTED(const TimEvent* event) {
  for (TimEvent* e = gTIM ? gTIM->events : nullptr; e && event; e = e->next)
    if (e == event) return true;
  return false;
}

u32 _CALL(TimEvent* e, u16 message) {
  if (e->silent || !e->callback) return 0;
  e->executing = 1;
  const u32 answer = e->callback(e, message, e->refcon);
  e->executing = 0;
  return answer;
}

// Unlinks every done event; only when no pass is running, so no walk holds a pointer to one.
bool _SWEEP() {
  if (!gTIM || gTIM->depth != 0 || !gSweepOwed) return false;
  bool changed = false, left = false;
  for (TimEvent* e = gTIM->events; e;) {
    TimEvent* next = e->next;
    if (e->done && !e->executing) {
      MEM_LLD_DELETE(e, &gTIM->events);
      changed = true;
    } else if (e->done) {
      left = true;
    }
    e = next;
  }
  gSweepOwed = left;
  return changed;
}

void _MARK_DONE(TimEvent* e, u8 done) {
  e->done = done;
  if (done) gSweepOwed = true;
}

// A pass over the list: no event is freed until the outermost one ends.
struct Pass {
  Pass() { ++gTIM->depth; }
  ~Pass() { --gTIM->depth; }
};

bool _PASS_EVENT(TimEvent* e, const QVT* now) {
  if (e->done || e->kind == kTIM_TC || e->executing) return false;
  const i16 slot = TIM_TESTTIMESLOT(now, &e->start, e->openEnded ? nullptr : &e->window);
  if (slot == kTIM_SLOT_DUE) {
    if (e->kind == kTIM_ONCE) {
      _MARK_DONE(e, 1);
      _CALL(e, kTIM_MSG_DUE);
    } else if (e->kind == kTIM_REPEAT) {
      e->executing = 1;
      if (e->callback && !e->silent) e->callback(e, kTIM_MSG_DUE, e->refcon);
      // The next start counts from when it fired, so a late pass does not make it fire twice.
      QVT fired;
      TIM_GETCURTIME(&fired);
      TIM_ADD(&fired, &e->start, &e->interval);
      e->executing = 0;
    }
    return true;
  }
  if (slot == kTIM_SLOT_MISSED && e->kind == kTIM_ONCE) {
    _MARK_DONE(e, 1);
    _CALL(e, kTIM_MSG_MISSED);
    return true;
  }
  return false;
}

// Events at a clock time come due on the timer, not on the next idle pass: it is armed at the
// earliest start of the list (time-code events wait for their player's position instead). Most
// calls find it armed already; only a new earliest start or a set clock moves it.
void _ARM(bool force) {
  if (!gTIM || !gTIM->due) return;
  const QVT* first = nullptr;
  for (const TimEvent* e = gTIM->events; e; e = e->next) {
    if (e->done || e->kind == kTIM_TC) continue;
    if (!first || QVT_COMPARE(&e->start, first, nullptr) < 0) first = &e->start;
  }
  if (!first) {
    if (gTIM->dueArmed) QV_DUE_CANCEL(gTIM->due);
    gTIM->dueArmed = 0;
    return;
  }
  const u32 epoch = OS_CLOCK_PROGRAM_EPOCH();
  if (!force && gTIM->dueArmed && gTIM->dueEpoch == epoch && std::memcmp(first, &gTIM->dueFor, sizeof(QVT)) == 0)
    return;
  gTIM->dueFor = *first;
  gTIM->dueEpoch = epoch;
  gTIM->dueArmed = 1;
  QV_DUE_AT_TIME(gTIM->due, first);
}

// The timer's procedure: the same pass as the device manager's, at the event's instant.
void _TIM_DUE(void*) {
  if (!gTIM) return;
  gTIM->dueArmed = 0;
  if (TIM_TIME()) DEVMAN_TM_REFRESH();
  // Woken a little early (a clock that follows a source drifts from the steady one): again.
  _ARM(true);
}

// ---- time-code events on the timer ----
// A time-code event is reached when its player's position reaches the time code. Waiting for
// the position report that shows it makes the event as late as the player's polls and the pass
// that reads them; while the player moves forward at a known rate, the instant is known ahead.
// Each report at position p, seen at instant t, bounds the reach from above by
// t + (code - p) frames / rate (the player was at p no later than t), so the earliest of these
// bounds is kept while the motion goes on; one more than a frame later than the kept one means
// the player fell behind (a stall, a slip), and it is taken instead. The timer fires the event
// there, and the report that shows the position later finds it done: it fires once.

f64 _FRAME_US() {
  const f32 perSecond = SMPTE_GETIT()[SMPTE_GET_FORMAT()].perSecond;
  return perSecond > 0 ? 1e6 / perSecond : 40000.0;
}

void _ARM_TC() {
  if (!gTIM || !gTIM->tcDue) return;
  bool any = false;
  std::int64_t first = 0;
  for (const TimEvent* e = gTIM->events; e; e = e->next) {
    if (e->kind != kTIM_TC || e->done || !e->tcPredicted) continue;
    if (!any || e->tcReachUs < first) first = e->tcReachUs;
    any = true;
  }
  if (!any) {
    QV_DUE_CANCEL(gTIM->tcDue);
    return;
  }
  QV_DUE_AT(gTIM->tcDue, first < 0 ? 0 : std::uint64_t(first));
}

// One report of the player's motion for one waiting event: `moved` when the position changed.
void _PREDICT(TimEvent* e, u32 position, f64 rate, std::int64_t nowUs, bool moved) {
  const u32 code = SMPTE_TIME2FRAMES(QVT_TIME_WORD(&e->start));
  const u32 at = SMPTE_TIME2FRAMES(position);
  if (!(rate > 0) || code <= at) {
    e->tcPredicted = 0;
    e->tcRate = rate;
    return;
  }
  const f64 frameUs = _FRAME_US();
  const std::int64_t reach = nowUs + std::llround(f64(code - at) * frameUs / rate);
  const bool same = e->tcPredicted && e->tcRate == rate;
  if (same && !moved) return;  // the same motion, nothing new about it
  if (!same || reach < e->tcReachUs || f64(reach - e->tcReachUs) > frameUs) e->tcReachUs = reach;
  e->tcPredicted = 1;
  e->tcRate = rate;
}

void _MOTION(DEVMAN_DEVICE* device, f64 rate, bool moved) {
  const u32 position = SMPTE_WORD(device->status.u.clips.position);
  const u32 id = device->info.id;
  const std::int64_t now = std::int64_t(OS_CLOCK_STEADY_US());
  for (TimEvent* e = gTIM->events; e; e = e->next) {
    if (e->kind != kTIM_TC || e->done || e->executing || e->watchedDevice != id) continue;
    if (position == kSMPTE_NO_TIME) {
      e->tcPredicted = 0;  // nothing loaded: no motion to count on
      continue;
    }
    _PREDICT(e, position, rate, now, moved);
  }
  _ARM_TC();
}

void _TIM_TC_DUE(void*) {
  if (!gTIM || !gTIM->enabled) return;
  const std::int64_t now = std::int64_t(OS_CLOCK_STEADY_US());
  bool fired = false;
  {
    Pass pass;
    for (TimEvent* e = gTIM->events; e; e = e->next) {
      if (e->kind != kTIM_TC || e->done || e->executing || !e->tcPredicted || e->tcReachUs > now) continue;
      e->tcPredicted = 0;
      TIM_EXECUTE(e, 1);
      fired = true;
    }
  }
  if (!gTIM) return;
  fired |= _SWEEP();
  if (fired) DEVMAN_TM_REFRESH();
  _ARM_TC();
}

}  // namespace

// ---- life ----

bool TIM_INIT() {
  if (gTIM) return true;
  TIM_LOCK_PREFS_LOAD();
  gTIM = static_cast<TimManager*>(MEM_NEW_PTR(sizeof(TimManager), kMEM_CLEAR));
  if (!gTIM) return false;
  gSweepOwed = false;
  gTIM->enabled = 1;
  gTIM->one = 1;
  gTIM->fps = u16(std::lround(SMPTE_GETIT()[SMPTE_GET_FORMAT()].perSecond));
  TIM_GETCURTIME(&gTIM->lastPass);
  gTIM->due = QV_DUE_NEW(_TIM_DUE, nullptr);
  gTIM->tcDue = QV_DUE_NEW(_TIM_TC_DUE, nullptr);
  // The VTR objects sit below the server and read the house clock through this hook.
  static const VtrHouseClock kHouseClock{TIM_GETCURTIME, TIM_GETCURSMPTE, TIM_GETCURFRMS, TIM_GETCURCYCLE};
  VTR_SET_HOUSE_CLOCK(&kHouseClock);
  _TIM_LOCK_INIT();
  return true;
}

void TIM_KILL() {
  _TIM_LOCK_KILL();
  if (!gTIM) return;
  // The callbacks may not insert anew: the manager is going.
  gTIM->enabled = 0;
  for (TimEvent* e = gTIM->events; e; e = e->next) {
    if (e->done) continue;
    e->done = 1;
    _CALL(e, kTIM_MSG_REMOVED);
    e->silent = 1;
  }
  MEM_LLD_DISPOSE(&gTIM->events);
  QV_DUE_KILL(&gTIM->due);
  QV_DUE_KILL(&gTIM->tcDue);
  MEM_DISPOSE_PTR(&gTIM);
}

// ---- events ----

TimEvent* TIM_INSERT(u16 kind, TIM_CALLBACK callback, const QVT* start, const QVD* window, const QVD* interval,
                     void* refcon, u32 tag) {
  if (!gTIM || !gTIM->enabled) return nullptr;
  auto* e = static_cast<TimEvent*>(MEM_LLD_CREATE_END(&gTIM->events, sizeof(TimEvent), kMEM_CLEAR));
  if (!e) return nullptr;
  if (start) {
    e->start = *start;
  } else {
    TIM_GETCURTIME(&e->start);
  }
  if (window) {
    e->window = *window;
  } else {
    e->openEnded = 1;
  }
  if (interval) e->interval = *interval;
  e->callback = callback;
  e->refcon = refcon;
  e->tag = tag;
  e->kind = kind;
  _ARM(false);
  return e;
}

bool TIM_REMOVE_BY_TASK(TimEvent* event) {
  if (!_LISTED(event) || event->done) return false;
  _MARK_DONE(event, 1);
  _CALL(event, kTIM_MSG_REMOVED);
  event->silent = 1;
  _SWEEP();
  _ARM(false);
  _ARM_TC();
  return true;
}

bool TIM_DELETE(TimEvent* event) {
  if (!_LISTED(event)) return false;
  _MARK_DONE(event, 1);
  event->silent = 1;
  _SWEEP();
  _ARM(false);
  _ARM_TC();
  return true;
}

u32 TIM_EXECUTE(TimEvent* event, u8 done) {
  if (!event) return 0;
  _MARK_DONE(event, done);
  return _CALL(event, kTIM_MSG_DUE);
}

bool TIM_TIME() {
  if (!gTIM || !gTIM->enabled) return false;
  QVT now;
  TIM_GETCURTIME(&now);
  // The timer stands at the earliest start of the list: before it no event can be due or missed,
  // and the device manager's idle calls this once for every device.
  if (gTIM->depth == 0 && gTIM->dueArmed && QVT_COMPARE(&now, &gTIM->dueFor, nullptr) < 0) {
    const bool swept = _SWEEP();
    gTIM->lastPass = now;
    return swept;
  }
  bool changed = false;
  {
    Pass pass;
    // Events appended by a callback are seen by this same pass.
    for (TimEvent* e = gTIM->events; e; e = e->next) changed |= _PASS_EVENT(e, &now);
  }
  changed |= _SWEEP();
  if (gTIM) gTIM->lastPass = now;
  if (gTIM && gTIM->depth == 0) _ARM(false);
  return changed;
}

TimEvent* TIM_GET_LIST() { return gTIM ? gTIM->events : nullptr; }
TimManager* TIM_GET_TIM() { return gTIM; }

i16 TIM_TESTTIMESLOT(const QVT* now, const QVT* start, const QVD* window) {
  if (!now || !start) return kTIM_SLOT_ERROR;
  // The order alone first: most events are still ahead, and the distance (frame counts both ways)
  // is what every pass over a long list would otherwise spend its time on.
  const i16 cmp = QVT_COMPARE(now, start, nullptr);
  if (cmp == 0) return kTIM_SLOT_DUE;
  if (cmp < 0) return kTIM_SLOT_EARLY;
  if (!window) return kTIM_SLOT_DUE;
  QVD difference;
  QVT_COMPARE(now, start, &difference);
  return QVD_COMPARE(&difference, window) <= 0 ? kTIM_SLOT_DUE : kTIM_SLOT_MISSED;
}

void TIM_ADD(const QVT* time, QVT* out, const QVD* duration) {
  if (!time || !out) return;
  QVT t = *time;
  if (duration) {
    QVD d = *duration;
    QVT_ADD_DURATION(&t, &d);
  }
  *out = t;
}

void DEVMAN_PLAYER_TC_CHANGE(DEVMAN_DEVICE* device, f64 rate) {
  if (!gTIM || !gTIM->enabled || !device) return;
  const u32 position = SMPTE_WORD(device->status.u.clips.position);
  const u32 id = device->info.id;
  // Nothing loaded is no position at all: it must not count as a time past every other.
  if (position != kSMPTE_NO_TIME) {
    QVT now{};
    QVT_SET_TIME_WORD(&now, position);
    now.day = 0;
    Pass pass;
    for (TimEvent* e = gTIM->events; e; e = e->next) {
      if (e->kind != kTIM_TC || e->done || e->executing || e->watchedDevice != id) continue;
      e->start.day = 0;
      if (TIM_TESTTIMESLOT(&now, &e->start, e->openEnded ? nullptr : &e->window) == kTIM_SLOT_DUE) {
        e->tcPredicted = 0;
        TIM_EXECUTE(e, 1);
      }
    }
  }
  // A callback may have ended the manager (the server's end).
  if (gTIM && gTIM->enabled) _MOTION(device, rate, true);
}

void DEVMAN_PLAYER_TC_RATE(DEVMAN_DEVICE* device, f64 rate) {
  if (!gTIM || !gTIM->enabled || !device) return;
  _MOTION(device, rate, false);
}

// ---- the house clock ----

u32 TIM_GETCURTIME(QVT* time) { return QV_ASYNC_CLOCK_TIME(time); }

u32 TIM_GETCURSMPTE() {
  QVT now;
  TIM_GETCURTIME(&now);
  return QVT_TIME_WORD(&now);
}

u32 TIM_GETCURFRMS() { return SMPTE_TIME2FRAMES(TIM_GETCURSMPTE()); }

u32 TIM_GETCURCYCLE() { return QV_ASYNC_CLOCK_CYCLE(); }

void TIM_SETCURTIME(const QVT* time) {
  if (!time) return;
  QVT t = *time;
  const i32 offset = TIM_LOCK_OFFSET();
  if (offset > 0) QVT_SUB_FRAMES(&t, u32(offset));
  if (offset < 0) QVT_ADD_FRAMES(&t, u32(-i64(offset)));
  QV_ASYNC_CLOCK_SET_TIME(&t);
  // The instants of the waiting events moved with the clock.
  _ARM(true);
}
