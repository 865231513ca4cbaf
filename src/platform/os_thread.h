// Host threads and locks: worker tasks, counting semaphores and re-entrant regions on std::thread
// and the standard locks. Lock handles are ids, not addresses, so that a handle used after its
// lock was deleted (or a waiter whose lock is deleted under it) is told so instead of touching
// freed memory.
#pragma once

#include <cstdint>

// ---- tasks ----

typedef struct OS_TASK OS_TASK;  // one host thread
typedef void (*OS_TASK_PROC)(void* arg);

// Starts a thread running fn(arg); NULL when the host refuses one.
OS_TASK* OS_TASK_CREATE(OS_TASK_PROC fn, void* arg);
// Waits until the thread has ended, then frees the task and clears the caller's pointer.
void OS_TASK_JOIN(OS_TASK** task);
// Lets the thread run on unowned; frees the task record and clears the caller's pointer.
void OS_TASK_DETACH(OS_TASK** task);
// Sleeps the calling thread.
void OS_TASK_SLEEP_MS(std::uint32_t ms);

// ---- locks ----

// A handle of a semaphore or a re-entrant region; 0 is none. A handle stays safe to use after
// the lock is deleted: every call then answers false.
typedef std::uint64_t OS_LOCK;

constexpr std::int64_t kOS_WAIT_FOREVER = -1;

// Counting semaphore with a ceiling: signals beyond the maximum are refused.
OS_LOCK OS_SEMA_NEW(std::uint32_t initial, std::uint32_t maximum);
// Takes one count, waiting at most timeoutUs (kOS_WAIT_FOREVER: no limit, 0: do not wait).
// False on time-out, or when the semaphore is or gets deleted.
bool OS_SEMA_WAIT(OS_LOCK sema, std::int64_t timeoutUs);
// Gives one count back; false when deleted or already at its maximum.
bool OS_SEMA_SIGNAL(OS_LOCK sema);

// Region re-entrant for the thread that holds it.
OS_LOCK OS_REGION_NEW();
// Waits for ever; false when the region is or gets deleted.
bool OS_REGION_ENTER(OS_LOCK region);
// False when deleted or not held by the calling thread.
bool OS_REGION_LEAVE(OS_LOCK region);

// Deletes a semaphore or region; threads waiting on it return false. Unknown handles are ignored.
void OS_LOCK_DELETE(OS_LOCK lock);
// Whether the handle designates a live lock.
bool OS_LOCK_IS_LIVE(OS_LOCK lock);
