// Periodic timers on a thread of their own that sleeps with clock_nanosleep to absolute due times.
// Long sleeps are cut into slices so that a stop or kill is seen within a few milliseconds; the
// last slice always ends exactly at the due time.
#include "platform/os_ptimer.h"

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> gFake{false};
constexpr std::uint64_t kSliceUs = 5000;

std::uint64_t _NOW_US() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::uint64_t(t.tv_sec) * 1000000u + std::uint64_t(t.tv_nsec) / 1000u;
}

void _SLEEP_UNTIL(std::uint64_t us) {
  timespec t{};
  t.tv_sec = time_t(us / 1000000u);
  t.tv_nsec = long(us % 1000000u) * 1000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

}  // namespace

struct OS_PTIMER {
  OS_PTIMER_PROC proc = nullptr;
  void* refcon = nullptr;
  bool fake = false;
  std::mutex lock;                // guards the fields below
  std::condition_variable armedCv;
  bool armed = false;
  bool quit = false;
  std::uint64_t due = 0;          // monotonic microseconds
  std::uint64_t lastDue = 0;      // due time of the step being run (re-priming counts from it)
  std::uint32_t period = 0;
  std::mutex running;             // held while the procedure runs
  std::thread thread;
  std::thread::id threadId;
  bool inProc = false;            // the procedure is running (so PRIME counts from lastDue)
};

namespace {

void _RUN(OS_PTIMER* t) {
  std::unique_lock<std::mutex> lk(t->lock);
  for (;;) {
    t->armedCv.wait(lk, [t] { return t->quit || t->armed; });
    if (t->quit) return;
    const std::uint64_t due = t->due;
    lk.unlock();
    for (;;) {
      const std::uint64_t now = _NOW_US();
      if (now >= due) break;
      _SLEEP_UNTIL(due - now > kSliceUs ? now + kSliceUs : due);
      std::lock_guard<std::mutex> g(t->lock);
      if (t->quit || !t->armed || t->due != due) break;
    }
    std::unique_lock<std::mutex> run(t->running);
    lk.lock();
    if (t->quit) return;
    if (!t->armed || t->due != due || _NOW_US() < due) continue;  // stopped or re-primed meanwhile
    t->armed = false;
    t->lastDue = due;
    t->inProc = true;
    lk.unlock();
    t->proc(t, t->refcon);
    lk.lock();
    t->inProc = false;
  }
}

}  // namespace

OS_PTIMER* OS_PTIMER_NEW(OS_PTIMER_PROC proc, void* refcon) {
  if (!proc) return nullptr;
  auto* t = new OS_PTIMER;
  t->proc = proc;
  t->refcon = refcon;
  t->fake = gFake.load();
  if (!t->fake) {
    try {
      t->thread = std::thread(_RUN, t);
    } catch (...) {
      delete t;
      return nullptr;
    }
    t->threadId = t->thread.get_id();
  }
  return t;
}

void OS_PTIMER_PRIME(OS_PTIMER* t, std::uint32_t periodUs) {
  if (!t) return;
  std::lock_guard<std::mutex> g(t->lock);
  const bool fromProc = t->inProc && (t->fake || std::this_thread::get_id() == t->threadId);
  const std::uint64_t base = fromProc ? t->lastDue : (t->fake ? t->lastDue : _NOW_US());
  t->period = periodUs;
  t->due = base + periodUs;
  t->armed = true;
  t->armedCv.notify_all();
}

void OS_PTIMER_STOP(OS_PTIMER* t) {
  if (!t) return;
  {
    std::lock_guard<std::mutex> g(t->lock);
    t->armed = false;
  }
  if (!t->fake && std::this_thread::get_id() != t->threadId) {
    std::lock_guard<std::mutex> wait(t->running);  // a procedure under way has returned
  }
}

void OS_PTIMER_KILL(OS_PTIMER** pt) {
  if (!pt || !*pt) return;
  OS_PTIMER* t = *pt;
  *pt = nullptr;
  {
    std::lock_guard<std::mutex> g(t->lock);
    t->armed = false;
    t->quit = true;
    t->armedCv.notify_all();
  }
  if (t->thread.joinable()) t->thread.join();
  delete t;
}

void OS_PTIMER_SET_FAKE(bool fake) { gFake.store(fake); }

bool OS_PTIMER_FAKE_FIRE(OS_PTIMER* t) {
  if (!t) return false;
  {
    std::lock_guard<std::mutex> g(t->lock);
    if (!t->armed) return false;
    t->armed = false;
    t->lastDue = t->due;
    t->inProc = true;
  }
  t->proc(t, t->refcon);
  std::lock_guard<std::mutex> g(t->lock);
  t->inProc = false;
  return true;
}

std::uint32_t OS_PTIMER_PERIOD(const OS_PTIMER* t) { return t ? t->period : 0; }

bool OS_PTIMER_DUE_US(const OS_PTIMER* t, std::uint64_t* due) {
  if (!t) return false;
  auto* m = const_cast<OS_PTIMER*>(t);
  std::lock_guard<std::mutex> g(m->lock);
  if (due) *due = m->due;
  return m->armed;
}
