// Timed work: procedures that must run at an instant, not at the next idle pass. Each entry is
// armed at an instant of the steady clock (or at the first microsecond of a frame of the program's
// date-time); the earliest armed instant is handed to the deadline thread of the platform layer,
// which wakes the main thread's wait when it comes. The procedures always run on the main thread:
// from that wait, between two hooks of a pass, or at the start of a pass, whichever comes first,
// but never inside a hook (a hook that runs a nested loop does not get timed work run under it).
#pragma once

#include <cstdint>

#include "framework/qv_types.h"

typedef struct QVDUE QVDUE;
typedef void (*QVDUEPROC)(void* refcon);

// ---- entries (main thread) ----
QVDUE* QV_DUE_NEW(QVDUEPROC proc, void* refcon);  // NULL without memory
void QV_DUE_KILL(QVDUE** due);                     // clears the pointer; NULL accepted
// Arms the entry at a steady-clock instant (OS_CLOCK_STEADY_US's scale), replacing the last one.
void QV_DUE_AT(QVDUE* due, std::uint64_t steadyUs);
// Arms it at the first microsecond of the date-time's frame on the program's clock.
void QV_DUE_AT_TIME(QVDUE* due, const QVT* time);
void QV_DUE_CANCEL(QVDUE* due);
bool QV_DUE_ARMED(const QVDUE* due, std::uint64_t* steadyUs);
// The steady-clock instant at which the program's clock reaches the date-time's frame (now, when
// that has passed).
std::uint64_t QV_DUE_STEADY_OF(const QVT* time);

// ---- running ----
// Runs every armed entry whose instant has come, each disarmed before its procedure runs (it may
// arm itself again), then hands the earliest instant left to the deadline thread. When anything
// ran, the idle timer is asked to fire at once, so that the drivers pass the work on without
// waiting for the next idle period. Does nothing inside a hook or inside itself.
void QV_DUE_RUN();
// From between the hooks of a pass: runs the timed work when the deadline thread has fired.
void QV_DUE_RUN_IF_FIRED();
// Removes every entry and stops the deadline thread (the core's end).
void _QV_DUE_KILL_ALL();
