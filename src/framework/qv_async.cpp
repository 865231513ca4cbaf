// Time-driven and parallel work finished on the main thread, the three kinds of lock, cookies and
// the framework clock. The async list belongs to the main thread and takes no lock; a thread entry
// is shared with its worker only through done, result and abortRequested under the record's mutex,
// plus out and the thread's own data, which the worker writes before it sets done.
#include "framework/qv_async.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qvd.h"
#include "framework/qvt.h"
#include "framework/smpte.h"

namespace {

QVASYNC* gList = nullptr;   // head of the async list (MEM_LLD_ links)
bool gStarted = false;      // _QV_ASYNC_INIT has run
bool gThreadsReady = false; // the host can run worker threads
u32 gHookId = 0;

// The pass walks the list with a cursor, and every entry whose callback is running stands on a
// stack, so that an entry removed by a callback (a finished or killed neighbour, or the firing
// entry itself) is never touched again.
QVASYNC* gPassNext = nullptr;
std::vector<QVASYNC*> gFiring;
bool gInPass = false;

// The shell's shutdown waits this many milliseconds in all for the workers it asks to stop. A
// worker still running then (one blocked on work that will never come) is left to end on its own.
constexpr u32 kSHUTDOWN_WAIT_MS = 2000;

// The thread entries taken off the list at shutdown. They are kept, never freed: a worker left
// running still uses its entry, and what an ended one's owner handed it (its argument, its refcon)
// is the owner's to free, which at shutdown nobody does any more.
QVASYNC* gLeft = nullptr;
// Set at shutdown, before the shell's record goes: a worker's wake-up no longer reaches the shell.
// A worker counts itself in before it looks at the flag, and the shutdown waits for the count to
// drop after it set the flag, so no wake-up is under way when the record is freed.
std::atomic<bool> gShutDown{false};
std::atomic<u32> gWaking{0};

struct ClockSource {
  QVCLOCKSOURCE fn;
  void* refcon;
};
std::mutex gClockLock;
ClockSource gClock{nullptr, nullptr};

struct CookieEntry {
  u32 id;
  void* p;
};
std::once_flag gCookieOnce;
QVCRITSECT gCookieLock = nullptr;
CookieEntry* gCookies = nullptr;  // dynamic array
std::atomic<u32> gCookieCounter{0};

OS_LOCK _LOCK_ID(const void* handle) { return OS_LOCK(reinterpret_cast<std::uintptr_t>(handle)); }
template <typename H>
H _HANDLE(OS_LOCK id) {
  return reinterpret_cast<H>(std::uintptr_t(id));
}

bool _QV_ASYNC_LISTED(const QVASYNC* entry) {
  for (const QVASYNC* e = gList; e; e = e->next)
    if (e == entry) return true;
  return false;
}

QVASYNC* _QV_ASYNC_NEW_ENTRY(u16 kind, i32 flags) {
  auto* e = static_cast<QVASYNC*>(MEM_NEW_PTR(sizeof(QVASYNC), kMEM_CLEAR));
  if (!e) return nullptr;
  e->kind = kind;
  e->flags = u32(flags);
  e->paused = (u32(flags) & kQVASYNC_START_PAUSED) ? 1 : 0;
  return e;
}

void _QV_ASYNC_APPEND(QVASYNC* e, QVASYNC** out) {
  MEM_LLD_LINK_END(e, &gList);
  if (out) *out = e;
}

// Frees a thread's worker, queue and mutex; the worker has ended or is about to (it touches the
// record no more once it has set done, or once it was cancelled before starting).
void _QV_ASYNC_THREAD_RELEASE(QVASYNC* e) {
  OS_TASK_JOIN(&e->task);
  QV_ASYNC_SEMA_DISPOSE(&e->startQueue);
  QV_ASYNC_MUTEX_DISPOSE(&e->mutex);
}

// Unlinks and frees an entry, keeping the pass's cursors off it.
void _QV_ASYNC_REMOVE(QVASYNC* e) {
  if (gPassNext == e) gPassNext = e->next;
  for (QVASYNC*& f : gFiring)
    if (f == e) f = nullptr;
  MEM_LLD_UNLINK(e, &gList);
  if (e->kind == kQVASYNC_THREAD) _QV_ASYNC_THREAD_RELEASE(e);
  MEM_DISPOSE_PTR(&e);
}

// Runs a callback of the entry; answers whether the entry still exists afterwards.
template <typename F>
bool _QV_ASYNC_CALL(QVASYNC* e, F&& call) {
  gFiring.push_back(e);
  call();
  bool alive = gFiring.back() != nullptr;
  gFiring.pop_back();
  return alive;
}

bool _QV_ASYNC_FIRE(QVASYNC* e, u32 result) {
  return _QV_ASYNC_CALL(e, [&] { e->fn(result, e->refcon); });
}

// The worker: waits for its start, runs the thread function, publishes the result.
void _QV_ASYNC_THREAD_MAIN(void* arg) {
  auto* e = static_cast<QVASYNC*>(arg);
  OS_SEMA_WAIT(_LOCK_ID(e->startQueue), kOS_WAIT_FOREVER);
  QV_ASYNC_MUTEX_LOCK(e->mutex, 0, 0);
  bool cancelled = e->cancelled;
  QV_ASYNC_MUTEX_UNLOCK(e->mutex);
  u32 answer = cancelled ? 0 : e->threadFn(e, e->arg);
  QV_ASYNC_MUTEX_LOCK(e->mutex, 0, 0);
  if (e->result == 0) e->result = answer;  // an abort code stored meanwhile wins
  e->done = 1;
  QV_ASYNC_MUTEX_UNLOCK(e->mutex);
}

void _QV_ASYNC_THREAD_GO(QVASYNC* e) {
  e->notStarted = 0;
  e->paused = 0;
  QV_ASYNC_SEMA_SIGNAL(e->startQueue);
}

void _QV_ASYNC_PASS_THREAD(QVASYNC* e) {
  if (e->notStarted) {
    _QV_ASYNC_THREAD_GO(e);
    return;
  }
  QV_ASYNC_MUTEX_LOCK(e->mutex, 0, 0);
  bool done = e->done;
  QV_ASYNC_MUTEX_UNLOCK(e->mutex);
  if (!done) return;
  // Seen done: the worker has written out and its own data and touches the record no more.
  u32 result = e->result, out = e->out;
  QVCOMPLETIONPROC completion = e->completion;
  e->completion = nullptr;
  bool alive = _QV_ASYNC_CALL(e, [&] {
    if (completion) completion(e, result, out, e->refcon);
  });
  if (alive) _QV_ASYNC_REMOVE(e);
}

void _QV_ASYNC_PASS_ENTRY(QVASYNC* e, const QVT& now) {
  switch (e->kind) {
    case kQVASYNC_DELAY:
    case kQVASYNC_TIMER:
      if (QVT_AFTER(&now, &e->due)) {
        e->dead = 1;  // an abort from inside the callback must not call back a second time
        if (_QV_ASYNC_FIRE(e, e->result)) _QV_ASYNC_REMOVE(e);
      }
      break;
    case kQVASYNC_INTERVAL:
      if (QVT_AFTER(&now, &e->due) && _QV_ASYNC_FIRE(e, e->result) && !e->dead) {
        e->due = now;
        QVD period;
        std::memcpy(&period, e->period, sizeof(period));
        QVT_ADD_DURATION(&e->due, &period);
      }
      break;
    case kQVASYNC_THREAD:
      _QV_ASYNC_PASS_THREAD(e);
      break;
    case kQVASYNC_DEFERRED:
      if (++e->passes == 2) {
        e->dead = 1;
        e->deferredFn(e->a, e->b, e->c, e->d);
      }
      break;
    default:
      break;
  }
}

QVT _QV_ASYNC_NOW_PLUS(const QVD* duration) {
  QVT t;
  QV_ASYNC_CLOCK_TIME(&t);
  if (duration) {
    QVD d = *duration;
    QVT_ADD_DURATION(&t, &d);
  }
  return t;
}

void _QV_ASYNC_NOT_FOUND(const char* where, const char* text) { QV_CORE_ERROR_C(where, -1, text); }

void _QV_ASYNC_COOKIE_INIT() { gCookieLock = QV_ASYNC_CRITSECT_CREATE(); }

}  // namespace

// ---- async entries ----

u8 QV_ASYNC_NEW_DELAY(QVASYNC** out, i32 flags, const QVD* duration, QVASYNCPROC fn, void* refcon) {
  if (!fn) return 0;
  QVASYNC* e = _QV_ASYNC_NEW_ENTRY(kQVASYNC_DELAY, flags);
  if (!e) return 0;
  e->fn = fn;
  e->refcon = refcon;
  e->due = _QV_ASYNC_NOW_PLUS(duration);
  _QV_ASYNC_APPEND(e, out);
  return 1;
}

u8 QV_ASYNC_NEW_TIMER(QVASYNC** out, i32 flags, const QVT* due, QVASYNCPROC fn, void* refcon) {
  if (!fn) return 0;
  QVASYNC* e = _QV_ASYNC_NEW_ENTRY(kQVASYNC_TIMER, flags);
  if (!e) return 0;
  e->fn = fn;
  e->refcon = refcon;
  if (due) e->due = *due;  // all zero otherwise: long past, so the next pass fires it
  _QV_ASYNC_APPEND(e, out);
  return 1;
}

u8 QV_ASYNC_NEW_INTERVAL(QVASYNC** out, i32 flags, const QVD* period, QVASYNCPROC fn, void* refcon) {
  if (!fn || !period) return 0;
  QVASYNC* e = _QV_ASYNC_NEW_ENTRY(kQVASYNC_INTERVAL, flags);
  if (!e) return 0;
  e->fn = fn;
  e->refcon = refcon;
  static_assert(sizeof(e->period) == sizeof(QVD));
  std::memcpy(e->period, period, sizeof(QVD));
  e->due = _QV_ASYNC_NOW_PLUS(period);
  _QV_ASYNC_APPEND(e, out);
  return 1;
}

u8 QV_ASYNC_NEW_THREAD(QVASYNC** out, i32 flags, QVTHREADPROC threadFn, void* arg,
                       QVCOMPLETIONPROC completion, void* refcon) {
  if (!gStarted || !gThreadsReady || !threadFn) return 0;
  QVASYNC* e = _QV_ASYNC_NEW_ENTRY(kQVASYNC_THREAD, flags);
  if (!e) return 0;
  e->threadFn = threadFn;
  e->arg = arg;
  e->completion = completion;
  e->refcon = refcon;
  e->notStarted = 1;
  // The mutex is made before the task: the worker takes it as soon as it is started.
  e->startQueue = QV_ASYNC_SEMA_CREATE(0, 1);
  e->mutex = e->startQueue ? QV_ASYNC_MUTEX_CREATE() : nullptr;
  e->task = e->mutex ? OS_TASK_CREATE(_QV_ASYNC_THREAD_MAIN, e) : nullptr;
  if (!e->task) {
    QV_ASYNC_MUTEX_DISPOSE(&e->mutex);
    QV_ASYNC_SEMA_DISPOSE(&e->startQueue);
    MEM_DISPOSE_PTR(&e);
    return 0;
  }
  _QV_ASYNC_APPEND(e, out);
  return 1;
}

u8 QV_ASYNC_NEW_DEFERRED_CALLBACK(i32 flags, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c,
                                  std::uintptr_t d, QVDEFERREDPROC fn) {
  if (!fn) return 0;
  QVASYNC* e = _QV_ASYNC_NEW_ENTRY(kQVASYNC_DEFERRED, flags);
  if (!e) return 0;
  e->a = a;
  e->b = b;
  e->c = c;
  e->d = d;
  e->deferredFn = fn;
  _QV_ASYNC_APPEND(e, nullptr);
  return 1;
}

void QV_ASYNC_ABORT(QVASYNC* entry, u32 code) {
  if (!entry || !_QV_ASYNC_LISTED(entry)) {
    _QV_ASYNC_NOT_FOUND("QV_ASYNC_ABORT", "Async not found...");
    return;
  }
  // A thread is stopped through its own calls; an entry that already fired or was aborted has
  // had its last callback.
  if (entry->kind == kQVASYNC_THREAD || entry->dead) return;
  if (code == 0) code = kQVASYNC_ABORTED;
  entry->dead = 1;
  bool alive = _QV_ASYNC_CALL(entry, [&] {
    if (entry->fn) entry->fn(code, entry->refcon);
  });
  if (alive && entry->abortFn) entry->abortFn(entry, code, entry->refcon);
}

void QV_ASYNC_FINISHED(QVASYNC* entry) {
  if (!entry || !_QV_ASYNC_LISTED(entry)) {
    _QV_ASYNC_NOT_FOUND("QV_ASYNC_FINISHED", "Async not found...");
    return;
  }
  if (entry->kind == kQVASYNC_THREAD) return;
  if (!entry->dead && entry->fn) {
    entry->dead = 1;
    if (!_QV_ASYNC_FIRE(entry, entry->result)) return;
  }
  _QV_ASYNC_REMOVE(entry);
}

// ---- threads ----

void QV_ASYNC_THREAD_START(QVASYNC* thread) {
  if (!thread || !_QV_ASYNC_LISTED(thread) || thread->kind != kQVASYNC_THREAD) return;
  if (thread->paused && thread->notStarted) _QV_ASYNC_THREAD_GO(thread);
}

u8 QV_ASYNC_THREAD_TASK_IS_ABORTED(QVASYNC* thread) {
  if (!thread) return 1;
  QV_ASYNC_MUTEX_LOCK(thread->mutex, 0, 0);
  u8 aborted = thread->abortRequested;
  QV_ASYNC_MUTEX_UNLOCK(thread->mutex);
  return aborted;
}

void QV_ASYNC_THREAD_SIGNAL_ABORT(QVASYNC* thread, u32 code) {
  if (!thread) return;
  QV_ASYNC_MUTEX_LOCK(thread->mutex, 0, 0);
  thread->abortRequested = 1;
  // A thread that has already returned was not stopped by this request: its own answer stands.
  // Otherwise a join (which asks with code 0) would hand out 0 or the answer depending on whether
  // the worker happened to finish before the join began.
  if (!thread->done) thread->result = code;
  QV_ASYNC_MUTEX_UNLOCK(thread->mutex);
}

u8 QV_ASYNC_THREAD_JOIN(QVASYNC* thread, u32* out, u32* result) {
  if (!thread || !_QV_ASYNC_LISTED(thread) || thread->kind != kQVASYNC_THREAD) return 0;
  QV_ASYNC_THREAD_SIGNAL_ABORT(thread, 0);
  // A thread that was never started would be waited for in vain; it starts, sees the abort
  // request and can answer at once.
  if (thread->notStarted) _QV_ASYNC_THREAD_GO(thread);
  OS_TASK_JOIN(&thread->task);
  QV_ASYNC_MUTEX_LOCK(thread->mutex, 0, 0);
  u32 r = thread->result, o = thread->out;
  QVCOMPLETIONPROC completion = thread->completion;
  thread->completion = nullptr;
  QV_ASYNC_MUTEX_UNLOCK(thread->mutex);
  if (out) *out = o;
  if (result) *result = r;
  bool alive = _QV_ASYNC_CALL(thread, [&] {
    if (completion) completion(thread, r, o, thread->refcon);
  });
  if (alive) _QV_ASYNC_REMOVE(thread);
  return 1;
}

void QV_ASYNC_THREAD_KILL(QVASYNC* thread) {
  if (!thread || !_QV_ASYNC_LISTED(thread) || thread->kind != kQVASYNC_THREAD) {
    _QV_ASYNC_NOT_FOUND("QV_ASYNC_THREAD_KILL", "Async Thread not found...");
    return;
  }
  // Terminating a thread by force would leave its locks held and its memory half written. It
  // is asked to stop instead (a thread still waiting for its start never runs its function),
  // and its end is awaited; its result and completion are dropped.
  QV_ASYNC_MUTEX_LOCK(thread->mutex, 0, 0);
  thread->abortRequested = 1;
  thread->cancelled = thread->notStarted;
  QV_ASYNC_MUTEX_UNLOCK(thread->mutex);
  if (thread->notStarted) _QV_ASYNC_THREAD_GO(thread);
  _QV_ASYNC_REMOVE(thread);
}

void QV_ASYNC_THREAD_SLEEP(u32 ms) { OS_TASK_SLEEP_MS(ms); }

void QV_ASYNC_THREAD_TASK_WAKE_MAIN() {
  gWaking.fetch_add(1);
  if (!gShutDown.load()) _OS_APP_WAKEUP();
  gWaking.fetch_sub(1);
}

// ---- locks ----

QVMUTEX QV_ASYNC_MUTEX_CREATE() {
  OS_LOCK id = OS_SEMA_NEW(1, 1);
  if (!id) QV_CORE_MESSAGE_C("QV_ASYNC_MUTEX_CREATE", -108, "Can't create Mutex", "QV_ASYNC", 0, 2);
  return _HANDLE<QVMUTEX>(id);
}

void QV_ASYNC_MUTEX_DISPOSE(QVMUTEX* mutex) {
  if (!mutex || !*mutex) return;
  OS_LOCK_DELETE(_LOCK_ID(*mutex));
  *mutex = nullptr;
}

u8 QV_ASYNC_MUTEX_LOCK(QVMUTEX mutex, u8 flags, u32 timeout) {
  if (!mutex) return 0;
  std::int64_t us = kOS_WAIT_FOREVER;
  if (flags & 1) {
    // A host wait duration: milliseconds when positive, microseconds when negative.
    i32 t = i32(timeout);
    us = t > 0 ? std::int64_t(t) * 1000 : t < 0 ? -std::int64_t(t) : 0;
  }
  return OS_SEMA_WAIT(_LOCK_ID(mutex), us) ? 1 : 0;
}

void QV_ASYNC_MUTEX_UNLOCK(QVMUTEX mutex) {
  if (mutex) OS_SEMA_SIGNAL(_LOCK_ID(mutex));
}

QVSEMA QV_ASYNC_SEMA_CREATE(u32 initial, u32 maximum) {
  return _HANDLE<QVSEMA>(OS_SEMA_NEW(initial, maximum));
}

void QV_ASYNC_SEMA_DISPOSE(QVSEMA* sema) {
  if (!sema || !*sema) return;
  OS_LOCK_DELETE(_LOCK_ID(*sema));
  *sema = nullptr;
}

u8 QV_ASYNC_SEMA_WAITFOR(QVSEMA sema) {
  return sema && OS_SEMA_WAIT(_LOCK_ID(sema), kOS_WAIT_FOREVER) ? 1 : 0;
}

void QV_ASYNC_SEMA_SIGNAL(QVSEMA sema) {
  if (sema) OS_SEMA_SIGNAL(_LOCK_ID(sema));
}

QVCRITSECT QV_ASYNC_CRITSECT_CREATE() { return _HANDLE<QVCRITSECT>(OS_REGION_NEW()); }

void QV_ASYNC_CRITSECT_DISPOSE(QVCRITSECT* section) {
  if (!section || !*section) return;
  OS_LOCK_DELETE(_LOCK_ID(*section));
  *section = nullptr;
}

u8 QV_ASYNC_CRITSECT_ENTER(QVCRITSECT section) {
  if (!section) return 1;
  return OS_REGION_ENTER(_LOCK_ID(section)) ? 1 : 0;
}

void QV_ASYNC_CRITSECT_LEAVE(QVCRITSECT section) {
  if (section) OS_REGION_LEAVE(_LOCK_ID(section));
}

// ---- cookies ----

QVCOOKIE QV_ASYNC_REGISTER_COOKIE(void* p) {
  u32 id = ++gCookieCounter;
  if (!p) return 0;
  std::call_once(gCookieOnce, _QV_ASYNC_COOKIE_INIT);
  if (!QV_ASYNC_CRITSECT_ENTER(gCookieLock)) return 0;
  bool added = MEM_DB_ADD_AT_END(&gCookies, sizeof(CookieEntry), kMEM_PTR);
  if (added) {
    u32 n = MEM_DB_OBJCOUNT(gCookies, sizeof(CookieEntry));
    *MEM_DB_AT<CookieEntry>(gCookies, n - 1) = CookieEntry{id, p};
  }
  QV_ASYNC_CRITSECT_LEAVE(gCookieLock);
  return added ? id : 0;
}

void QV_ASYNC_UNREGISTER_COOKIE(QVCOOKIE id) {
  std::call_once(gCookieOnce, _QV_ASYNC_COOKIE_INIT);
  if (!QV_ASYNC_CRITSECT_ENTER(gCookieLock)) return;
  u32 n = MEM_DB_OBJCOUNT(gCookies, sizeof(CookieEntry));
  for (u32 i = 0; i < n; ++i)
    if (MEM_DB_AT<CookieEntry>(gCookies, i)->id == id) {
      MEM_DB_DELETE_BY_INDEX(&gCookies, sizeof(CookieEntry), i);
      break;
    }
  QV_ASYNC_CRITSECT_LEAVE(gCookieLock);
}

void* QV_ASYNC_FIND_COOKIE(QVCOOKIE id) {
  std::call_once(gCookieOnce, _QV_ASYNC_COOKIE_INIT);
  void* found = nullptr;
  if (QV_ASYNC_CRITSECT_ENTER(gCookieLock)) {
    u32 n = MEM_DB_OBJCOUNT(gCookies, sizeof(CookieEntry));
    for (u32 i = 0; i < n && !found; ++i) {
      const CookieEntry* c = MEM_DB_AT<CookieEntry>(gCookies, i);
      if (c->id == id) found = c->p;
    }
    QV_ASYNC_CRITSECT_LEAVE(gCookieLock);
  }
  if (!found) QV_CORE_ERROR_C("[QV Async] Cookie not found", -1, nullptr);
  return found;
}

// ---- clock ----

void QV_ASYNC_CLOCK_SET_SOURCE(QVCLOCKSOURCE fn, void* refcon) {
  std::lock_guard<std::mutex> g(gClockLock);
  gClock = ClockSource{fn, fn ? refcon : nullptr};
}

static ClockSource _QV_ASYNC_SOURCE() {
  std::lock_guard<std::mutex> g(gClockLock);
  return gClock;
}

u32 QV_ASYNC_CLOCK_TIME(QVT* time) { return QV_ASYNC_CLOCK_TIME2(time, 0); }

u32 QV_ASYNC_CLOCK_TIME2(QVT* time, u32 arg) {
  QVT local;
  QVT* t = time ? time : &local;
  ClockSource s = _QV_ASYNC_SOURCE();
  return s.fn ? s.fn(t, 0, arg, s.refcon) : QVT_RTC_GET(t);
}

u32 QV_ASYNC_CLOCK_RTC_TIME(QVT* time) {
  QVT local;
  return QVT_RTC_GET(time ? time : &local);
}

u8 QV_ASYNC_CLOCK_SET_TIME(const QVT* time) {
  if (!time) return 0;
  ClockSource s = _QV_ASYNC_SOURCE();
  if (s.fn) {
    QVT t = *time;
    s.fn(&t, 1, 0, s.refcon);
    return 1;
  }
  return QVT_RTC_SET(time);
}

u32 QV_ASYNC_CLOCK_CYCLE() {
  QVT now;
  QV_ASYNC_CLOCK_TIME(&now);
  return SMPTE_TIME2FRAMES(QVT_TIME_WORD(&now));
}

// ---- module ----

void _QV_ASYNC_INIT() {
  gThreadsReady = true;  // std::thread is always there
  gStarted = true;
  gShutDown.store(false);
  if (!gHookId) gHookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_QV_ASYNC_IDLE, nullptr, kQVHOOK_IDLE, "Async", 1);
}

// Only the hook goes, so that a core brought up again in the same process gets the pass
// registered anew. The modules' exit hooks still come after this and may join their own workers;
// the workers left after them are ended by _QV_ASYNC_SHUTDOWN.
void _QV_ASYNC_KILL() {
  if (gHookId) QV_CORE_HOOK_UNREGISTER(gHookId);
  gHookId = 0;
}

namespace {

// Asks a worker to stop, as a join does; one still waiting for its start is cancelled instead, so
// that its function never runs.
void _QV_ASYNC_SHUTDOWN_ASK(QVASYNC* e) {
  QV_ASYNC_THREAD_SIGNAL_ABORT(e, 0);
  if (!e->notStarted) return;
  QV_ASYNC_MUTEX_LOCK(e->mutex, 0, 0);
  e->cancelled = 1;
  QV_ASYNC_MUTEX_UNLOCK(e->mutex);
  _QV_ASYNC_THREAD_GO(e);
}

// Whether the worker is done, waiting while *budget milliseconds are left (spent as it waits).
bool _QV_ASYNC_SHUTDOWN_WAIT(QVASYNC* e, u32* budget) {
  for (;;) {
    QV_ASYNC_MUTEX_LOCK(e->mutex, 0, 0);
    const bool done = e->done;
    QV_ASYNC_MUTEX_UNLOCK(e->mutex);
    if (done) return true;
    if (*budget == 0) return false;
    --*budget;
    OS_TASK_SLEEP_MS(1);
  }
}

}  // namespace

u32 _QV_ASYNC_SHUTDOWN() {
  gShutDown.store(true);
  // All are asked first, so that they wind down side by side.
  for (QVASYNC* e = gList; e; e = e->next)
    if (e->kind == kQVASYNC_THREAD) _QV_ASYNC_SHUTDOWN_ASK(e);
  u32 budget = kSHUTDOWN_WAIT_MS, left = 0;
  for (QVASYNC *e = gList, *next; e; e = next) {
    next = e->next;
    if (e->kind != kQVASYNC_THREAD) continue;
    MEM_LLD_UNLINK(e, &gList);
    MEM_LLD_LINK_END(e, &gLeft);
    // No completion runs: the modules it would call back have had their exit hooks, as with
    // QV_ASYNC_THREAD_KILL.
    e->completion = nullptr;
    if (_QV_ASYNC_SHUTDOWN_WAIT(e, &budget)) {
      _QV_ASYNC_THREAD_RELEASE(e);
    } else {
      OS_TASK_DETACH(&e->task);
      ++left;
    }
  }
  while (gWaking.load()) std::this_thread::yield();
  return left;
}

void _QV_ASYNC_IDLE(void*) {
  if (gInPass) return;
  gInPass = true;
  QVT now;
  QV_ASYNC_CLOCK_TIME(&now);
  ap.now = now;
  for (QVASYNC* e = gList; e; e = gPassNext) {
    gPassNext = e->next;
    if (e->dead)
      _QV_ASYNC_REMOVE(e);
    else if (!(e->flags & kQVASYNC_HELD) && !e->paused)
      _QV_ASYNC_PASS_ENTRY(e, now);
  }
  gPassNext = nullptr;
  gInPass = false;
}

u8 _QV_ASYNC_IS_LISTED(const QVASYNC* entry) { return entry && _QV_ASYNC_LISTED(entry) ? 1 : 0; }
