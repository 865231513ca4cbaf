// Time-driven and parallel work: one-shot delays, absolute timers, repeating intervals, worker
// threads and deferred calls, all finished on the main thread by the "Async" hook; mutexes,
// counting semaphores and re-entrant critical sections; cookies through which callbacks on other
// threads find objects that may have gone; and the framework clock with its optional external source.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "platform/os_thread.h"

struct QVD;  // duration (the date-time module)

// Lock handles. They are ids rather than addresses: a handle used after its lock was disposed is
// refused instead of reaching freed memory. NULL is accepted everywhere.
typedef struct QVMUTEX_* QVMUTEX;        // semaphore with maximum 1, initial count 1
typedef struct QVSEMA_* QVSEMA;          // counting semaphore
typedef struct QVCRITSECT_* QVCRITSECT;  // region re-entrant for the thread that holds it

// A u32 id under which a pointer is registered.
typedef u32 QVCOOKIE;

typedef struct QVASYNC QVASYNC;

// Entry kinds.
enum : u16 {
  kQVASYNC_DELAY = 1,
  kQVASYNC_TIMER = 2,
  kQVASYNC_INTERVAL = 3,
  kQVASYNC_THREAD = 4,
  kQVASYNC_DEFERRED = 6,
};

// Entry flags.
enum : u32 {
  kQVASYNC_HELD = 1,          // skipped by the pass while set
  kQVASYNC_START_PAUSED = 2,  // a thread waits for QV_ASYNC_THREAD_START; other kinds stay paused
};

// Code handed to the callback of an entry aborted with code 0.
constexpr u32 kQVASYNC_ABORTED = u32(-2994);

typedef void (*QVASYNCPROC)(u32 result, void* refcon);
typedef void (*QVASYNCABORTPROC)(QVASYNC* entry, u32 code, void* refcon);
typedef u32 (*QVTHREADPROC)(QVASYNC* record, void* arg);
typedef void (*QVCOMPLETIONPROC)(QVASYNC* record, u32 result, u32 out, void* refcon);
// Deferred calls take pointer-wide arguments so that an address survives the trip.
typedef void (*QVDEFERREDPROC)(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, std::uintptr_t d);

// One entry of the async list. The main thread owns the list; a thread entry is shared with its
// worker, which touches done, result and abortRequested only under the record's mutex.
struct QVASYNC {
  QVASYNC* next;                 // list links
  QVASYNC* prev;
  u32 flags;                     // kQVASYNC_HELD, kQVASYNC_START_PAUSED
  QVT due;                       // when a delay, timer or interval fires
  u8 period[16];                 // the interval of a repeating entry (a QVD)
  u16 kind;                      // kQVASYNC_DELAY ... kQVASYNC_DEFERRED
  QVASYNCPROC fn;                // callback of kinds 1 to 3
  QVASYNCABORTPROC abortFn;      // optional, called after fn by QV_ASYNC_ABORT; the creator sets it
  void* refcon;
  u8 dead;                       // removed on the next pass
  u8 paused;
  QVTHREADPROC threadFn;         // runs on the worker
  QVCOMPLETIONPROC completion;   // optional, runs once on the main thread when the thread is done
  void* arg;
  u32 out;                       // a second result the thread function may store
  u32 result;
  u8 done;                       // under mutex
  u8 notStarted;
  u8 abortRequested;             // under mutex
  u8 cancelled;                  // the worker must return without calling threadFn
  QVMUTEX mutex;
  std::uintptr_t a, b, c, d;     // deferred call arguments
  QVDEFERREDPROC deferredFn;
  u16 passes;                    // passes that reached a deferred call
  OS_TASK* task;                 // the worker thread
  QVSEMA startQueue;             // signalled once to let the worker run
};

// ---- async entries (main thread only) ----
// All answer 1 on success and 0 when a required argument is missing or memory runs out; out,
// when given, receives the entry's address.

// fn runs once after the duration (on the next pass when duration is NULL).
u8 QV_ASYNC_NEW_DELAY(QVASYNC** out, i32 flags, const QVD* duration, QVASYNCPROC fn, void* refcon);
// fn runs once at the given time (on the next pass when due is NULL).
u8 QV_ASYNC_NEW_TIMER(QVASYNC** out, i32 flags, const QVT* due, QVASYNCPROC fn, void* refcon);
// fn runs every period, measured from the pass that fired it.
u8 QV_ASYNC_NEW_INTERVAL(QVASYNC** out, i32 flags, const QVD* period, QVASYNCPROC fn, void* refcon);
// threadFn(record, arg) runs on a worker started by the next pass (or by QV_ASYNC_THREAD_START with
// kQVASYNC_START_PAUSED); completion runs on the main thread once it has returned.
u8 QV_ASYNC_NEW_THREAD(QVASYNC** out, i32 flags, QVTHREADPROC threadFn, void* arg,
                       QVCOMPLETIONPROC completion, void* refcon);
// fn(a, b, c, d) runs once on the main thread, on the second pass that reaches the entry.
u8 QV_ASYNC_NEW_DEFERRED_CALLBACK(i32 flags, std::uintptr_t a, std::uintptr_t b, std::uintptr_t c,
                                  std::uintptr_t d, QVDEFERREDPROC fn);
// Calls fn(code) (kQVASYNC_ABORTED for 0), then the abort callback, and marks the entry dead.
// Thread entries are left alone.
void QV_ASYNC_ABORT(QVASYNC* entry, u32 code);
// Calls fn(result) of a non-thread entry and removes it at once.
void QV_ASYNC_FINISHED(QVASYNC* entry);

// ---- threads ----

void QV_ASYNC_THREAD_START(QVASYNC* thread);
// For the thread function: whether an abort was asked for (true for NULL). Any thread.
u8 QV_ASYNC_THREAD_TASK_IS_ABORTED(QVASYNC* thread);
// Asks the thread function to stop; code becomes the result unless the thread has already
// returned (its answer is kept). Any thread.
void QV_ASYNC_THREAD_SIGNAL_ABORT(QVASYNC* thread, u32 code);
// Asks for an abort, waits until the thread is done, hands out its results, runs the completion
// and deletes the entry. Answers 1.
u8 QV_ASYNC_THREAD_JOIN(QVASYNC* thread, u32* out, u32* result);
// Stops a thread without its completion: asks it to stop, waits for its end and deletes the
// entry. A thread function that never looks at QV_ASYNC_THREAD_TASK_IS_ABORTED holds this up.
void QV_ASYNC_THREAD_KILL(QVASYNC* thread);
void QV_ASYNC_THREAD_SLEEP(u32 ms);
// From a worker, after queuing results: wakes the main thread's loop at once.
void QV_ASYNC_THREAD_TASK_WAKE_MAIN();

// ---- locks (any thread) ----

QVMUTEX QV_ASYNC_MUTEX_CREATE();
void QV_ASYNC_MUTEX_DISPOSE(QVMUTEX* mutex);
// Waits for ever, or with flags bit 1 at most timeout (milliseconds when positive, microseconds
// when negative, no wait when 0). Whether the mutex was taken; NULL or a disposed mutex: false.
u8 QV_ASYNC_MUTEX_LOCK(QVMUTEX mutex, u8 flags, u32 timeout);
void QV_ASYNC_MUTEX_UNLOCK(QVMUTEX mutex);

QVSEMA QV_ASYNC_SEMA_CREATE(u32 initial, u32 maximum);
void QV_ASYNC_SEMA_DISPOSE(QVSEMA* sema);
// Waits for ever; false for NULL or a disposed semaphore.
u8 QV_ASYNC_SEMA_WAITFOR(QVSEMA sema);
void QV_ASYNC_SEMA_SIGNAL(QVSEMA sema);

QVCRITSECT QV_ASYNC_CRITSECT_CREATE();
void QV_ASYNC_CRITSECT_DISPOSE(QVCRITSECT* section);
// Waits for ever. NULL enters successfully and does nothing; a section that is or gets disposed
// answers false, so the caller does not go on as if it held it.
u8 QV_ASYNC_CRITSECT_ENTER(QVCRITSECT section);
void QV_ASYNC_CRITSECT_LEAVE(QVCRITSECT section);

// ---- cookies (any thread) ----

// Takes the next id; NULL answers 0 (the id is still used up).
QVCOOKIE QV_ASYNC_REGISTER_COOKIE(void* p);
void QV_ASYNC_UNREGISTER_COOKIE(QVCOOKIE id);
// The registered pointer, or NULL after logging that it was not found.
void* QV_ASYNC_FIND_COOKIE(QVCOOKIE id);

// ---- clock (reads from any thread) ----

// An external time source: with set 0 it stores the date-time and answers the microseconds within
// the second; with set 1 it sets its clock from the date-time.
typedef u32 (*QVCLOCKSOURCE)(QVT* time, u8 set, u32 arg, void* refcon);

// Installs (NULL removes) the process-wide source. Main thread.
void QV_ASYNC_CLOCK_SET_SOURCE(QVCLOCKSOURCE fn, void* refcon);
// The date-time from the source, or the system clock; answers the microseconds within the second.
u32 QV_ASYNC_CLOCK_TIME(QVT* time);
u32 QV_ASYNC_CLOCK_TIME2(QVT* time, u32 arg);
// Always the computer clock (local time): the host's clock plus the program's own offset.
u32 QV_ASYNC_CLOCK_RTC_TIME(QVT* time);
// Sets the source's clock, or without a source the program's own clock (QVT_RTC_SET: an offset
// over the host's clock, which a device server leaves alone); answers whether the time was set.
u8 QV_ASYNC_CLOCK_SET_TIME(const QVT* time);
// The time of day as a frame count in the current time-code format.
u32 QV_ASYNC_CLOCK_CYCLE();

// ---- module ----

// Registers the "Async" hook; called by the core's start-up.
void _QV_ASYNC_INIT();
void _QV_ASYNC_KILL();
// At the shell's shutdown, once every exit hook has run and before the shell's record goes: every
// worker still listed is asked to stop (one still waiting for its start is cancelled, its function
// never runs) and awaited, 2 s in all; no completion runs. The thread entries leave the list and
// are kept. From then on a worker's wake-up no longer reaches the shell. Answers the number of
// workers that did not end in time and were left running.
u32 _QV_ASYNC_SHUTDOWN();
// The async pass (the "Async" hook); tests call it directly.
void _QV_ASYNC_IDLE(void* refcon);
// Whether the entry is in the async list.
u8 _QV_ASYNC_IS_LISTED(const QVASYNC* entry);
