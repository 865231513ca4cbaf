// The deadline thread. It blocks reading a timerfd armed at an absolute time on the monotonic
// clock, which is the steady clock's own; re-arming from the main thread takes effect in the read
// that is under way. With the manual clock of the tests the thread is not needed: the main thread's
// passes compare the deadline with the stopped clock themselves.
#include "platform/os_deadline.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/os_clock.h"
#include "platform/os_event.h"

namespace {

std::mutex gLock;                 // guards the fields below
// Held by pointer: a process that ends without stopping the thread (exit from anywhere) must not
// have a joinable thread destroyed under it.
std::thread* gThread = nullptr;
int gFd = -1;
bool gQuit = false;
bool gArmed = false;
std::uint64_t gDue = 0;
std::atomic<bool> gFired{false};

// The monotonic instant of a steady-clock reading: the steady clock counts from the process start.
timespec _MONOTONIC_OF(std::uint64_t steadyUs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  const std::int64_t delta = (std::int64_t(steadyUs) - std::int64_t(OS_CLOCK_STEADY_US())) * 1000;
  std::int64_t at = nowNs + delta;
  if (at < 1) at = 1;  // 0 would disarm the timerfd: a past instant fires at once
  return timespec{time_t(at / 1000000000), long(at % 1000000000)};
}

void _RUN(int fd) {
  for (;;) {
    std::uint64_t expirations = 0;
    const ssize_t n = read(fd, &expirations, sizeof expirations);
    {
      std::lock_guard<std::mutex> g(gLock);
      if (gQuit) return;
      if (n != sizeof expirations || !gArmed) continue;
      gArmed = false;
    }
    gFired.store(true);
    OS_EVENT_DUE_NOW();
  }
}

// Inside the lock.
bool _START() {
  if (gFd >= 0) return true;
  gFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (gFd < 0) return false;
  gQuit = false;
  try {
    gThread = new std::thread(_RUN, gFd);
  } catch (...) {
    close(gFd);
    gFd = -1;
    return false;
  }
  return true;
}

}  // namespace

void OS_DEADLINE_SET(std::uint64_t steadyUs) {
  std::lock_guard<std::mutex> g(gLock);
  gArmed = true;
  gDue = steadyUs;
  if (OS_CLOCK_IS_MANUAL() || !_START()) return;
  itimerspec spec{};
  spec.it_value = _MONOTONIC_OF(steadyUs);
  timerfd_settime(gFd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void OS_DEADLINE_CLEAR() {
  std::lock_guard<std::mutex> g(gLock);
  gArmed = false;
  if (gFd < 0) return;
  itimerspec none{};
  timerfd_settime(gFd, 0, &none, nullptr);
}

bool OS_DEADLINE_ARMED(std::uint64_t* steadyUs) {
  std::lock_guard<std::mutex> g(gLock);
  if (steadyUs) *steadyUs = gDue;
  return gArmed;
}

bool OS_DEADLINE_FIRED() { return gFired.exchange(false); }

void OS_DEADLINE_STOP() {
  std::thread* t = nullptr;
  {
    std::lock_guard<std::mutex> g(gLock);
    if (gFd < 0) return;
    gQuit = true;
    // An instant in the past ends the read under way.
    itimerspec spec{};
    spec.it_value = timespec{0, 1};
    timerfd_settime(gFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    t = gThread;
    gThread = nullptr;
  }
  if (t && t->joinable()) t->join();
  delete t;
  std::lock_guard<std::mutex> g(gLock);
  close(gFd);
  gFd = -1;
  gArmed = false;
}
