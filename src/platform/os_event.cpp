// The host event queue: a mutex-guarded deque, an eventfd that wakes the waiting main thread, and
// one repeating timer measured on the steady clock. Signals only set a flag and poke the eventfd.
// The wait polls the event sources' descriptors beside the eventfd, so that a socket that becomes
// readable wakes the main thread itself, with no other thread in between.
#include "platform/os_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <mutex>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gLock;
std::deque<OSEVENT> gQueue;
int gWakeFd = -1;
std::atomic<bool> gInterrupt{false};
std::atomic<bool> gFireNow{false};
// Timed work came due (the deadline thread says so); its procedure runs on the waiting thread.
std::atomic<bool> gDueNow{false};
OSTIMERPROC gDueProc = nullptr;
void* gDueRefcon = nullptr;
// Threads in (or about to enter) the wait's poll. A request to fire the timer pokes the eventfd
// only when one is: a thread that is not waiting looks at the request before it polls, so a
// socket's readiness delivered by the wait itself costs no write and no drain.
std::atomic<int> gPollers{0};
volatile std::sig_atomic_t gSignalled = 0;
std::atomic<std::uint32_t> gModifiers{0};
std::atomic<bool> gUserCancel{false};

struct Timer {
  bool installed = false;
  double interval = 0;
  OSTIMERPROC proc = nullptr;
  void* refcon = nullptr;
  Clock::time_point due;
} gTimer;
bool gFailNextInstall = false;

struct Source {
  int fd = -1;
  OSSOURCEPROC proc = nullptr;
  void* refcon = nullptr;
};
constexpr std::size_t kMaxSources = 4;
std::mutex gSourceLock;
std::array<Source, kMaxSources> gSources;
std::atomic<std::size_t> gSourceCount{0};
// The wait's poll has just looked at every source and served the ready ones: the first look of
// the pass it wakes (a yield, moments later) could find only what came in between, and that
// leaves the source's descriptor readable, so the next wait's poll returns at once for it. That
// one look is skipped when it comes within kFreshPoll of the poll; every later one asks again,
// so a loop that never waits is never without its sockets.
constexpr auto kFreshPoll = std::chrono::microseconds(500);
thread_local bool tSourcesJustPolled = false;
thread_local Clock::time_point tSourcesPolledAt;

// The sources as they are now; the procedures are called outside the lock.
std::size_t _OS_SOURCES(std::array<Source, kMaxSources>* out) {
  if (gSourceCount.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard<std::mutex> g(gSourceLock);
  *out = gSources;
  return gSourceCount.load(std::memory_order_relaxed);
}

void _OS_POKE() {
  if (gWakeFd >= 0) {
    std::uint64_t one = 1;
    ssize_t rc = write(gWakeFd, &one, sizeof one);
    (void)rc;
  }
}

void _OS_DRAIN() {
  if (gWakeFd >= 0) {
    std::uint64_t v;
    ssize_t rc = read(gWakeFd, &v, sizeof v);
    (void)rc;
  }
}

void _OS_ON_SIGNAL(int) {
  gSignalled = 1;
  if (gWakeFd >= 0) {
    std::uint64_t one = 1;
    ssize_t rc = write(gWakeFd, &one, sizeof one);
    (void)rc;
  }
}

// A caught signal becomes a quit request in the queue, as a quit from the desktop would.
void _OS_TAKE_SIGNAL() {
  if (!gSignalled) return;
  gSignalled = 0;
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_APPLEEVENT;
  e.kind = 1;
  e.aeClass = 0x61657674;  // 'aevt'
  e.aeId = 0x71756974;     // 'quit'
  std::lock_guard<std::mutex> g(gLock);
  gQueue.push_back(e);
}

bool _OS_POP(OSEVENT* out) {
  std::lock_guard<std::mutex> g(gLock);
  if (gQueue.empty()) return false;
  if (out) *out = std::move(gQueue.front());
  gQueue.pop_front();
  return true;
}

// Runs the timer when it is due or was asked to fire now.
void _OS_RUN_TIMER() {
  if (!gTimer.installed) return;
  auto now = Clock::now();
  const bool asked = gFireNow.exchange(false);
  const bool due = now >= gTimer.due;
  if (!asked && !due) return;
  // Keep the rate: the next firing is one interval after the one that was due, unless the loop
  // fell more than an interval behind, in which case it starts over from now. A firing asked for
  // at once is extra: it leaves the schedule alone, or a run of them would push the next regular
  // firing as many intervals away and idle would stop for that long.
  if (due) {
    auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gTimer.interval));
    gTimer.due += step;
    if (gTimer.due + step < now) gTimer.due = now + step;
  }
  gTimer.proc(gTimer.refcon);
}

}  // namespace

void OS_EVENT_INIT() {
  tSourcesJustPolled = false;
  if (gWakeFd < 0) gWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::lock_guard<std::mutex> g(gLock);
  gQueue.clear();
  gInterrupt = false;
  gFireNow = false;
}

void OS_EVENT_KILL() {
  OS_TIMER_REMOVE();
  std::lock_guard<std::mutex> g(gLock);
  gQueue.clear();
}

void OS_EVENT_POST(const OSEVENT& event) {
  {
    std::lock_guard<std::mutex> g(gLock);
    gQueue.push_back(event);
  }
  _OS_POKE();
}

bool OS_EVENT_RECEIVE(double seconds, OSEVENT* out) {
  if (gWakeFd < 0) OS_EVENT_INIT();
  const bool forever = seconds < 0;
  const auto deadline = forever ? Clock::time_point::max()
                                : Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
  for (;;) {
    _OS_TAKE_SIGNAL();
    // Timed work goes before the queue and the idle timer: it is the one thing that has a time.
    if (gDueNow.exchange(false) && gDueProc) gDueProc(gDueRefcon);
    if (_OS_POP(out)) return true;
    _OS_RUN_TIMER();
    _OS_TAKE_SIGNAL();
    if (_OS_POP(out)) return true;
    if (gInterrupt.exchange(false)) return false;
    auto now = Clock::now();
    if (!forever && now >= deadline) return false;
    auto until = deadline;
    if (gTimer.installed && gTimer.due < until) until = gTimer.due;
    int ms = -1;
    if (until != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
      ms = left <= 0 ? 0 : int((left + 999) / 1000);
    }
    std::array<Source, kMaxSources> sources;
    const std::size_t n = _OS_SOURCES(&sources);
    pollfd p[1 + kMaxSources];
    p[0] = pollfd{gWakeFd, POLLIN, 0};
    for (std::size_t i = 0; i < n; ++i) p[1 + i] = pollfd{sources[i].fd, POLLIN, 0};
    // Announced before the last look at the request (both sequentially consistent): either this
    // look sees it, or the requester sees the poller and pokes.
    gPollers.fetch_add(1);
    if (gFireNow.load() || gDueNow.load()) ms = 0;
    const int ready = poll(p, nfds_t(1 + n), ms);
    gPollers.fetch_sub(1);
    if (ready < 0) continue;
    if (ready > 0 && p[0].revents) _OS_DRAIN();
    // A ready source delivers now, so that what it wakes (a socket's readiness raising the timer)
    // is served by the pass this same wake-up runs.
    for (std::size_t i = 0; i < n; ++i)
      if (p[1 + i].revents) sources[i].proc(sources[i].refcon);
    tSourcesJustPolled = true;
    tSourcesPolledAt = Clock::now();
  }
}

bool OS_EVENT_WAIT_FD(int fd, double seconds) {
  if (gWakeFd < 0) OS_EVENT_INIT();
  const int ms = seconds <= 0 ? 0 : int(seconds * 1000 + 0.999);
  std::array<Source, kMaxSources> sources;
  std::size_t n = 0;
  {
    std::array<Source, kMaxSources> all;
    const std::size_t count = _OS_SOURCES(&all);
    for (std::size_t i = 0; i < count; ++i)
      if (all[i].fd != fd) sources[n++] = all[i];
  }
  pollfd p[2 + kMaxSources];
  p[0] = pollfd{gWakeFd, POLLIN, 0};
  p[1] = pollfd{fd, POLLIN, 0};
  for (std::size_t i = 0; i < n; ++i) p[2 + i] = pollfd{sources[i].fd, POLLIN, 0};
  gPollers.fetch_add(1);
  const int ready = poll(p, nfds_t(2 + n), ms);
  gPollers.fetch_sub(1);
  if (ready <= 0) return false;
  if (p[0].revents) _OS_DRAIN();
  for (std::size_t i = 0; i < n; ++i)
    if (p[2 + i].revents) sources[i].proc(sources[i].refcon);
  return p[1].revents != 0;
}

void OS_EVENT_INTERRUPT() {
  gInterrupt = true;
  _OS_POKE();
}

std::vector<OSEVENT> OS_EVENT_TAKE_ALL(std::uint32_t eventClass, std::uint32_t kind) {
  std::vector<OSEVENT> taken;
  std::lock_guard<std::mutex> g(gLock);
  for (auto it = gQueue.begin(); it != gQueue.end();) {
    if (it->eventClass == eventClass && it->kind == kind) {
      taken.push_back(std::move(*it));
      it = gQueue.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

std::size_t OS_EVENT_PENDING() {
  std::lock_guard<std::mutex> g(gLock);
  return gQueue.size();
}

bool OS_EVENT_SOURCE_ADD(int fd, OSSOURCEPROC proc, void* refcon) {
  if (fd < 0 || !proc) return false;
  std::lock_guard<std::mutex> g(gSourceLock);
  const std::size_t n = gSourceCount.load(std::memory_order_relaxed);
  if (n >= kMaxSources) return false;
  gSources[n] = Source{fd, proc, refcon};
  gSourceCount.store(n + 1, std::memory_order_release);
  _OS_POKE();  // a wait already under way starts over with the new source
  return true;
}

void OS_EVENT_SOURCE_REMOVE(int fd) {
  std::lock_guard<std::mutex> g(gSourceLock);
  std::size_t n = gSourceCount.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n;) {
    if (gSources[i].fd == fd) {
      gSources[i] = gSources[--n];
      gSources[n] = Source{};
    } else {
      ++i;
    }
  }
  gSourceCount.store(n, std::memory_order_release);
}

void OS_EVENT_POLL_SOURCES() {
  if (std::exchange(tSourcesJustPolled, false) && Clock::now() - tSourcesPolledAt < kFreshPoll) return;
  std::array<Source, kMaxSources> sources;
  const std::size_t n = _OS_SOURCES(&sources);
  for (std::size_t i = 0; i < n; ++i) sources[i].proc(sources[i].refcon);
}

bool OS_TIMER_INSTALL(double interval, OSTIMERPROC proc, void* refcon) {
  OS_TIMER_REMOVE();
  if (gFailNextInstall) {
    gFailNextInstall = false;
    return false;
  }
  if (!proc || interval <= 0) return false;
  gTimer.installed = true;
  gTimer.interval = interval;
  gTimer.proc = proc;
  gTimer.refcon = refcon;
  gTimer.due = Clock::now();  // the first firing comes at once
  _OS_POKE();
  return true;
}

void OS_TIMER_REMOVE() { gTimer = Timer{}; }
bool OS_TIMER_INSTALLED() { return gTimer.installed; }
double OS_TIMER_INTERVAL() { return gTimer.installed ? gTimer.interval : 0; }
double OS_TIMER_NEXT_IN() {
  return gTimer.installed ? std::chrono::duration<double>(gTimer.due - Clock::now()).count() : 0;
}

void OS_TIMER_FIRE_NOW() {
  gFireNow = true;
  if (gPollers.load() > 0) _OS_POKE();
}

void OS_TIMER_FAIL_NEXT_INSTALL(bool fail) { gFailNextInstall = fail; }

void OS_EVENT_SET_DUE_PROC(OSTIMERPROC proc, void* refcon) {
  gDueProc = proc;
  gDueRefcon = refcon;
}

void OS_EVENT_DUE_NOW() {
  gDueNow = true;
  if (gPollers.load() > 0) _OS_POKE();
}

void OS_EVENT_CATCH_SIGNALS(bool on) {
  if (gWakeFd < 0) OS_EVENT_INIT();
  struct sigaction sa {};
  sa.sa_handler = on ? _OS_ON_SIGNAL : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

std::uint32_t OS_EVENT_MODIFIERS() { return gModifiers.load(); }
void OS_EVENT_SET_MODIFIERS(std::uint32_t word) { gModifiers = word; }
bool OS_EVENT_USER_CANCEL() { return gUserCancel.load(); }
void OS_EVENT_SET_USER_CANCEL(bool on) { gUserCancel = on; }
