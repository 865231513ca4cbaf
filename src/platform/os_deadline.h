// The deadline of timed work: one instant on the steady clock, watched by a thread of its own that
// sleeps on a timerfd until it comes and then wakes the main thread's event wait (OS_EVENT_DUE_NOW).
// The work itself never runs here: the main thread asks OS_DEADLINE_REACHED and runs what is due,
// as everything else of the program runs there. The instant can be moved from any thread; moving
// it while the thread sleeps moves the sleep too.
#pragma once

#include <cstdint>

// Arms the deadline at `steadyUs` (OS_CLOCK_STEADY_US's scale); a deadline already past fires at
// once. Replaces the one armed before.
void OS_DEADLINE_SET(std::uint64_t steadyUs);
void OS_DEADLINE_CLEAR();
// Whether a deadline is armed, and when.
bool OS_DEADLINE_ARMED(std::uint64_t* steadyUs);
// The thread fired since the last call (cleared by the call). Cheap: one atomic exchange.
bool OS_DEADLINE_FIRED();
// Ends the thread (at process end, or in tests); the next OS_DEADLINE_SET starts it again.
void OS_DEADLINE_STOP();
