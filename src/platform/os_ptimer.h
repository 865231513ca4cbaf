// Periodic timers: a procedure called on a timer thread, primed with a period in microseconds and
// re-primed by the procedure itself for the next step. Each step is due one period after the last
// one was due (absolute times on the monotonic clock), so lateness does not add up over a fade.
// Tests can switch the layer to fake timers, which have no thread and fire only when told.
#pragma once

#include <cstdint>

typedef struct OS_PTIMER OS_PTIMER;
typedef void (*OS_PTIMER_PROC)(OS_PTIMER* timer, void* refcon);

// A stopped timer; NULL when no thread can be made.
OS_PTIMER* OS_PTIMER_NEW(OS_PTIMER_PROC proc, void* refcon);
// Arms the timer: the procedure runs once, one period after now (after the last due time when
// called from the procedure itself).
void OS_PTIMER_PRIME(OS_PTIMER* timer, std::uint32_t periodUs);
// Disarms it. Called from another thread it also waits for a running procedure to return.
void OS_PTIMER_STOP(OS_PTIMER* timer);
// Stops the timer, ends its thread and frees it; no procedure call comes after this returns.
// Must not be called from the timer's own procedure.
void OS_PTIMER_KILL(OS_PTIMER** timer);

// ---- test control ----
// Timers made while fake mode is on have no thread; they fire only through OS_PTIMER_FAKE_FIRE.
void OS_PTIMER_SET_FAKE(bool fake);
// Runs the procedure once when the timer is armed (disarming it first); false when not armed.
bool OS_PTIMER_FAKE_FIRE(OS_PTIMER* timer);
// The period of the last priming (0 when never primed).
std::uint32_t OS_PTIMER_PERIOD(const OS_PTIMER* timer);
// The monotonic due time of the pending step in microseconds and whether one is pending.
bool OS_PTIMER_DUE_US(const OS_PTIMER* timer, std::uint64_t* due);
