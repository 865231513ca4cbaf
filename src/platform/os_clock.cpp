// Steady and wall clocks with a manual mode for tests.
#include "platform/os_clock.h"

#include <atomic>
#include <chrono>

namespace {
const auto kStart = std::chrono::steady_clock::now();
std::atomic<bool> gManual{false};
std::atomic<std::uint64_t> gSteadyUs{0};
std::atomic<std::int64_t> gWallUs{0};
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

void OS_CLOCK_SET_MANUAL(bool manual) {
  if (manual && !gManual.load()) {
    // Freeze at the present so that a test starts from believable values.
    gSteadyUs = std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - kStart)
                                  .count());
    gWallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  }
  gManual.store(manual, std::memory_order_release);
}

bool OS_CLOCK_IS_MANUAL() { return gManual.load(); }
void OS_CLOCK_SET_STEADY_US(std::uint64_t us) { gSteadyUs = us; }
void OS_CLOCK_SET_WALL_US(std::int64_t us) { gWallUs = us; }

void OS_CLOCK_ADVANCE_US(std::uint64_t us) {
  gSteadyUs += us;
  gWallUs += std::int64_t(us);
}

void OS_CLOCK_SET_TICKS(std::uint32_t ticks) {
  // The smallest steady time that reads back as this tick count.
  gSteadyUs = (std::uint64_t(ticks) * 1000000 + 59) / 60;
}
