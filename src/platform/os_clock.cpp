// Steady and wall clocks with a manual mode for tests.
#include "platform/os_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
// Serves a steady and a wall time, either from the host's clocks or, in manual mode, from two
// atomics that the setters move. Ticks and the program's clock are computed from those readings on
// demand. Threads waiting for a steady time sleep on a condition variable; changes of the manual
// steady time, calls that set the mode and explicit wakes raise an epoch under its mutex. A waiter
// must read that epoch before testing its own stop condition, so that a wake in between is not
// lost.
const auto kStart = std::chrono::steady_clock::now();
std::atomic<bool> gManual{false};
std::atomic<std::uint64_t> gSteadyUs{0};
std::atomic<std::int64_t> gWallUs{0};
std::atomic<std::int64_t> gProgramOffsetUs{0};
std::atomic<std::uint32_t> gProgramEpoch{0};

// Waiters on the clock: the epoch moves whenever the manual clock changes or someone wakes them.
std::mutex gWaitLock;
std::condition_variable gWaitCv;
std::uint64_t gEpoch = 0;

void _BUMP() {
  {
    // Raising the epoch under the lock means a waiter cannot miss it between testing the epoch and
    // going to sleep.
    std::lock_guard<std::mutex> l(gWaitLock);
    ++gEpoch;
  }
  gWaitCv.notify_all();
}
}  // namespace

std::uint64_t OS_CLOCK_STEADY_US() {
  if (gManual.load(std::memory_order_acquire)) return gSteadyUs.load();
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - kStart)
          .count());
}

std::int64_t OS_CLOCK_WALL_US() {
  if (gManual.load(std::memory_order_acquire)) return gWallUs.load();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint32_t OS_CLOCK_TICKS() { return std::uint32_t(OS_CLOCK_STEADY_US() * 60 / 1000000); }

std::int64_t OS_CLOCK_PROGRAM_US() { return OS_CLOCK_WALL_US() + gProgramOffsetUs.load(std::memory_order_acquire); }

void OS_CLOCK_SET_PROGRAM_US(std::int64_t us) {
  // With the wall clock at 1000 and us 5000 the offset is 4000, so at wall time 1500 the program's
  // clock reads 5500.
  gProgramOffsetUs.store(us - OS_CLOCK_WALL_US(), std::memory_order_release);
  gProgramEpoch.fetch_add(1);
}

std::int64_t OS_CLOCK_PROGRAM_OFFSET_US() { return gProgramOffsetUs.load(std::memory_order_acquire); }
std::uint32_t OS_CLOCK_PROGRAM_EPOCH() { return gProgramEpoch.load(); }

void OS_CLOCK_SET_MANUAL(bool manual) {
  // Only the change into manual mode takes the host's time; repeating the call keeps values
  // already set.
  if (manual && !gManual.load()) {
    // Freeze at the present so that a test starts from believable values.
    gSteadyUs = std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - kStart)
                                  .count());
    gWallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  }
  // Stored after the frozen values, so a reader that sees manual mode also sees them.
  gManual.store(manual, std::memory_order_release);
  gProgramOffsetUs.store(0);
  gProgramEpoch.fetch_add(1);
  _BUMP();
}

bool OS_CLOCK_IS_MANUAL() { return gManual.load(); }
void OS_CLOCK_SET_STEADY_US(std::uint64_t us) {
  gSteadyUs = us;
  _BUMP();
}
void OS_CLOCK_SET_WALL_US(std::int64_t us) { gWallUs = us; }

void OS_CLOCK_ADVANCE_US(std::uint64_t us) {
  gSteadyUs += us;
  gWallUs += std::int64_t(us);
  _BUMP();
}

// Rounds up: tick 1 gives 16667 us, which reads back as 1, while 16666 us would read back as 0.
void OS_CLOCK_SET_TICKS(std::uint32_t ticks) {
  // The smallest steady time that reads back as this tick count.
  gSteadyUs = (std::uint64_t(ticks) * 1000000 + 59) / 60;
  _BUMP();
}

std::uint64_t OS_CLOCK_WAIT_EPOCH() {
  std::lock_guard<std::mutex> l(gWaitLock);
  return gEpoch;
}

bool OS_CLOCK_WAIT_STEADY_US(std::uint64_t until, std::uint64_t epoch) {
  std::unique_lock<std::mutex> l(gWaitLock);
  // If the epoch has already moved since the caller read it, there is no sleep at all.
  while (gEpoch == epoch) {
    const std::uint64_t now = OS_CLOCK_STEADY_US();
    if (now >= until) return true;
    if (gManual.load()) {
      // No timeout here: manual time passes only through calls that bump the epoch.
      gWaitCv.wait(l);
    } else {
      gWaitCv.wait_for(l, std::chrono::microseconds(until - now));
    }
  }
  // The bump that ended the loop may itself have moved the clock to the target, so the time is
  // compared once more.
  return OS_CLOCK_STEADY_US() >= until;
}

void OS_CLOCK_WAKE_WAITERS() { _BUMP(); }
