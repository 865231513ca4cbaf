// The one clock of the process. Every tick count and wall-clock reading comes from here, so that
// tests can stop time, set it and advance it instead of sleeping.
#pragma once

#include <cstdint>

// Microseconds of the steady clock since the process started (or the manual value).
std::uint64_t OS_CLOCK_STEADY_US();
// Microseconds since 1 January 1970 00:00 UTC (or the manual value).
std::int64_t OS_CLOCK_WALL_US();
// Ticks (1/60 s) since the process started; wraps at 2^32.
std::uint32_t OS_CLOCK_TICKS();

// The program's own clock: the wall clock plus an offset of the program's own, which a time source
// sets, so that the program follows its house clock while the host's clock stays as it is.
// Every date-time the program reads or stamps comes from here. The offset starts at 0 and is
// cleared whenever the manual mode is switched.
std::int64_t OS_CLOCK_PROGRAM_US();
// Moves the program's clock to `us` (microseconds since 1970, UTC) by changing the offset only.
void OS_CLOCK_SET_PROGRAM_US(std::int64_t us);
std::int64_t OS_CLOCK_PROGRAM_OFFSET_US();
// Counts the changes of the program's clock, so that deadlines taken from it can be taken again.
std::uint32_t OS_CLOCK_PROGRAM_EPOCH();

// Test control: with manual time on, both clocks stand still until advanced.
void OS_CLOCK_SET_MANUAL(bool manual);
bool OS_CLOCK_IS_MANUAL();
void OS_CLOCK_SET_STEADY_US(std::uint64_t us);
void OS_CLOCK_SET_WALL_US(std::int64_t us);
void OS_CLOCK_ADVANCE_US(std::uint64_t us);
// Sets the manual tick count directly (the steady clock follows).
void OS_CLOCK_SET_TICKS(std::uint32_t ticks);

// Waiting on the clock from a worker thread. A waiter reads the epoch, checks its own stop
// condition, then waits until the steady clock reaches `until` (moved on by hand in manual mode)
// or until anything bumps the epoch: every change of the manual clock and OS_CLOCK_WAKE_WAITERS.
// Answers whether the time was reached.
std::uint64_t OS_CLOCK_WAIT_EPOCH();
bool OS_CLOCK_WAIT_STEADY_US(std::uint64_t until, std::uint64_t epoch);
void OS_CLOCK_WAKE_WAITERS();
