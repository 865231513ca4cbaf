// The host event queue and its loop timer. It stands in for the desktop event manager: events are
// posted from any thread (input, commands, document and quit requests, signals) and received on the
// main thread with a wait; a repeating timer runs on the main thread inside that wait. The wait also
// watches the host's event sources (the sockets' readiness descriptor): a source that becomes ready
// is served on the waiting thread in the same wake-up, before the timer runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Event classes and kinds, as the shell dispatches them.
enum : std::uint32_t {
  kOSEV_CLASS_APPLEEVENT = 0x65707063,  // 'eppc', kind 1
  kOSEV_CLASS_KEYBOARD = 0x6B657962,    // 'keyb': 1 down, 2 repeat, 3 up, 4 modifiers changed
  kOSEV_CLASS_WINDOW = 0x77696E64,      // 'wind': 1 update, 5 activated, 83 constrain
  kOSEV_CLASS_APPLICATION = 0x6170706C, // 'appl': 1 activated, 2 deactivated, 3 quit
  kOSEV_CLASS_MOUSE = 0x6D6F7573,       // 'mous': 1 down, 2 up, 5 moved, 10 wheel
  kOSEV_CLASS_COMMAND = 0x636D6473,     // 'cmds': 1 process command, 2 update command status
};

// Modifier bits of the host modifier word.
enum : std::uint32_t {
  kOSMOD_COMMAND = 0x0100,
  kOSMOD_SHIFT = 0x0200,
  kOSMOD_CAPSLOCK = 0x0400,
  kOSMOD_OPTION = 0x0800,
  kOSMOD_CONTROL = 0x1000,
};

typedef struct OSEVENT {
  std::uint32_t eventClass;
  std::uint32_t kind;
  bool valid = true;               // false: the event's parameters cannot be read
  // keyboard
  std::uint8_t charCode = 0;
  std::uint8_t keyCode = 0;        // virtual key code
  std::uint32_t modifiers = 0;
  // mouse
  std::int16_t v = 0, h = 0;       // global location
  std::uint16_t button = 1;
  std::int16_t windowPart = 0;     // part of the window under the location
  void* window = nullptr;          // the system window concerned, if any
  bool windowIsOurs = false;
  std::int32_t wheelDelta = 0;
  std::int32_t wheelAxis = 1;      // 0 horizontal, 1 vertical, -1 unreadable
  // commands and Apple events
  std::uint32_t commandId = 0;
  std::uint32_t aeClass = 0, aeId = 0;   // 'aevt' with 'oapp', 'pdoc', 'quit' or 'odoc'
  std::vector<std::string> files;        // the documents of an open-documents request
  std::int32_t* replyError = nullptr;    // where the Apple-event answer goes, when asked
  bool hasBounds = false;                // 'wind' 83: the event carries the available bounds
} OSEVENT;

typedef void (*OSTIMERPROC)(void* refcon);

// The queue. OS_EVENT_POST may be called from any thread.
void OS_EVENT_INIT();
void OS_EVENT_KILL();
void OS_EVENT_POST(const OSEVENT& event);
// Waits up to `seconds` (negative: no limit) for an event, running the timer when it is due.
// Answers true with the event taken from the queue; false on time-out or interruption.
bool OS_EVENT_RECEIVE(double seconds, OSEVENT* out);
// Makes a waiting OS_EVENT_RECEIVE return; callable from any thread.
void OS_EVENT_INTERRUPT();
// Takes every queued event of a class and kind without waiting.
std::vector<OSEVENT> OS_EVENT_TAKE_ALL(std::uint32_t eventClass, std::uint32_t kind);
std::size_t OS_EVENT_PENDING();

// Event sources: a descriptor that reads as ready when the source has something to deliver, and
// the procedure that delivers it (without blocking). OS_EVENT_RECEIVE waits on every source and
// calls the procedure of one that is ready; OS_EVENT_POLL_SOURCES calls every source's procedure
// without waiting (the loop does it at the start of each pass, so that a thread that never sleeps
// still gets its deliveries). At most four sources; false when full or the descriptor is negative.
typedef void (*OSSOURCEPROC)(void* refcon);
bool OS_EVENT_SOURCE_ADD(int fd, OSSOURCEPROC proc, void* refcon);
// When it returns, no wait of this thread calls the procedure again; a wait on another thread that
// had already taken the source may call it once more, so the procedure tolerates a late call.
void OS_EVENT_SOURCE_REMOVE(int fd);
void OS_EVENT_POLL_SOURCES();
// The wait of a modal loop of the platform's own that reads descriptor `fd` itself (a shown menu)
// and runs the program's pass between its waits: up to `seconds`, returning early when `fd` reads
// as ready (true), when the loop is woken, or after delivering another ready source (the network's
// readiness), so that the caller's pass serves it at once. The queue's events and the loop timer
// are left for the event loop.
bool OS_EVENT_WAIT_FD(int fd, double seconds);

// The loop timer: fires every `interval` seconds (first firing at once) inside OS_EVENT_RECEIVE.
bool OS_TIMER_INSTALL(double interval, OSTIMERPROC proc, void* refcon);
void OS_TIMER_REMOVE();
bool OS_TIMER_INSTALLED();
double OS_TIMER_INTERVAL();
// Seconds until the next regular firing (0 without a timer; negative when it is overdue).
double OS_TIMER_NEXT_IN();
// Asks the timer to fire at once; callable from any thread.
void OS_TIMER_FIRE_NOW();
// Test control: makes the next timer installation fail.
void OS_TIMER_FAIL_NEXT_INSTALL(bool fail);

// Timed work: OS_EVENT_DUE_NOW (any thread; the deadline thread calls it) makes the waiting
// OS_EVENT_RECEIVE call the due procedure at once, on the waiting thread, before anything else.
void OS_EVENT_SET_DUE_PROC(OSTIMERPROC proc, void* refcon);
void OS_EVENT_DUE_NOW();

// SIGINT and SIGTERM become a quit Apple event in the queue.
void OS_EVENT_CATCH_SIGNALS(bool on);

// The current host modifier word and whether a user cancel (command-period, escape) is pending.
std::uint32_t OS_EVENT_MODIFIERS();
void OS_EVENT_SET_MODIFIERS(std::uint32_t word);
bool OS_EVENT_USER_CANCEL();
void OS_EVENT_SET_USER_CANCEL(bool on);
