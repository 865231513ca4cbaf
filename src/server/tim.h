// Timed events: a list of events that fire at a clock time, repeat at an interval, or fire when a
// player device reaches a time code. The command layer schedules its timed, delayed and time-code
// commands here and the device window shows the list. The house clock is read and set here too.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "framework/qvd.h"

typedef struct DEVMAN_DEVICE DEVMAN_DEVICE;
typedef struct TimEvent TimEvent;

// Messages an event's callback gets.
enum : u16 {
  kTIM_MSG_DUE = 1,      // it is time
  kTIM_MSG_REMOVED = 2,  // removed without firing
  kTIM_MSG_MISSED = 3,   // later than its start plus its window
};

// Event kinds.
enum : u16 {
  kTIM_REPEAT = 1,   // fires every interval
  kTIM_ONCE = 2,     // fires once at its start
  kTIM_TC = 3,       // fires once when the watched player's position reaches the start's time code
};

// Answers of TIM_TESTTIMESLOT.
enum : i16 {
  kTIM_SLOT_DUE = 1,
  kTIM_SLOT_MISSED = 2,
  kTIM_SLOT_EARLY = 3,
  kTIM_SLOT_ERROR = -1,
};

constexpr u32 kTIM_TAG_CMD = 0x74636D64;  // 'tcmd': the command layer's events

typedef u32 (*TIM_CALLBACK)(TimEvent* event, u16 message, void* refcon);

// One event of the list (zero-filled when made).
struct TimEvent {
  TimEvent* next;        // event list, in insertion order
  TimEvent* prev;
  QVT start;             // when it is due (kind 3: only the time code counts)
  QVD interval;          // kind 1: the repeat interval
  QVD window;            // how late it may still fire; unused when open-ended
  u8 done;               // fired for the last time (or removed): deleted at the end of the pass
  u8 openEnded;          // no window was given: it fires however late it is
  u8 executing;          // its callback runs
  u8 silent;             // removed: no callback is called any more
  TIM_CALLBACK callback;
  void* refcon;          // for the command layer: the DEVMAN_CMD block
  u32 tag;               // four-character owner tag
  u16 kind;              // kTIM_REPEAT, kTIM_ONCE, kTIM_TC
  u32 watchedDevice;     // kind 3: device id of the player whose time code is compared
  // Kind 3, while the watched player moves forward at a known rate: the steady-clock instant at
  // which it reaches the time code, from its last position and rate (tcPredicted).
  u8 tcPredicted;
  f64 tcRate;
  std::int64_t tcReachUs;
};

// The manager (one).
typedef struct TimManager {
  TimEvent* events;      // the event list
  u8 enabled;            // 1 from creation; nothing runs while 0
  u16 one;               // always 1
  u16 fps;               // frames per second of the time-code format at creation
  QVT lastPass;          // the clock time of the last TIM_TIME pass
  u16 depth;             // passes running (a callback may start another one)
  struct QVDUE* due;     // the timer that runs a pass when the earliest event comes due
  QVT dueFor;            // the start it is armed for (dueArmed)
  u8 dueArmed;
  u32 dueEpoch;          // the program clock's epoch when it was armed
  struct QVDUE* tcDue;   // the timer of the time-code events: the earliest predicted reach
} TimManager;

// ---- life ----
// Reads the time-lock settings, makes the manager and starts the time lock; 1 when it exists.
bool TIM_INIT();
// Stops the time lock; every event not yet done is told it is removed; everything is freed.
void TIM_KILL();

// ---- events ----
// A new event at the end of the list; NULL without manager or memory. start NULL: now; window
// NULL: open-ended; interval copied when given.
TimEvent* TIM_INSERT(u16 kind, TIM_CALLBACK callback, const QVT* start, const QVD* window, const QVD* interval,
                     void* refcon, u32 tag);
// When the event is listed and not done: its callback is told "removed" and it is deleted.
bool TIM_REMOVE_BY_TASK(TimEvent* event);
// Deletes a listed event without calling its callback.
bool TIM_DELETE(TimEvent* event);
// Fires the event: marks done as given, calls the callback with "due"; its answer.
u32 TIM_EXECUTE(TimEvent* event, u8 done);
// One pass over the list; true when it changed (an event fired or was deleted).
bool TIM_TIME();
TimEvent* TIM_GET_LIST();      // the first event, NULL without manager
TimManager* TIM_GET_TIM();     // NULL without manager
// 1 due, 2 missed, 3 not yet due, -1 when either time is missing.
i16 TIM_TESTTIMESLOT(const QVT* now, const QVT* start, const QVD* window);
void TIM_ADD(const QVT* time, QVT* out, const QVD* duration);
// The player's position changed: its waiting time-code events that are reached fire. When it
// moves forward at `rate` (1 = play speed; 0 when it stands or its rate is not known), the others
// are armed on the timer at the instant it reaches their time code, taken again at every change.
void DEVMAN_PLAYER_TC_CHANGE(DEVMAN_DEVICE* device, f64 rate = 0);
// The player's rate changed at the same position (it started, stopped or changed speed).
void DEVMAN_PLAYER_TC_RATE(DEVMAN_DEVICE* device, f64 rate);

// ---- the house clock ----
u32 TIM_GETCURTIME(QVT* time);  // answers the clock's sub-second value
u32 TIM_GETCURSMPTE();          // the time of day as a time-code word
u32 TIM_GETCURFRMS();           // the time of day in frames
u32 TIM_GETCURCYCLE();          // the clock's cycle count
// Sets the clock from a time source, less the time lock's offset.
void TIM_SETCURTIME(const QVT* time);
