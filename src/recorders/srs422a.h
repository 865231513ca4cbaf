// The Sony 9-pin (RS-422) deck driver: one tape deck driven as a controller over a protocol-engine
// port. It turns player actions into 9-pin commands, polls the deck's status and time while
// nothing else is queued, runs the search and cue jobs, and reports status-word and time changes
// to its owner. The deck emulator can capture a driver and relay an outside controller's bytes to
// the real deck. Also the action codes and owner hook that every deck and disk-server driver
// shares.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "framework/smpte.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"
#include "recorders/stdp.h"

// ---- shared by the deck and disk-server drivers ----

// Action codes of a driver's control entry.
enum : u32 {
  kDECK_PLAY = 1,         // value < 0 plays in reverse at normal speed
  kDECK_STOP = 2,
  kDECK_STILL = 3,
  kDECK_SHUTTLE = 4,      // value = speed in percent, -100 to 100
  kDECK_EJECT = 5,
  kDECK_FFWD = 6,
  kDECK_REWIND = 7,
  kDECK_RECORD = 8,
  kDECK_EDIT_ON = 9,
  kDECK_EDIT_OFF = 10,
  kDECK_SEARCH = 11,      // value = signed frame offset from the current time
  kDECK_CUE = 12,         // argument -> the target time code (SMPTERec)
  kDECK_ABORT = 13,       // ends the running job
  kDECK_PRESET_TC = 14,   // argument -> the time code
  kDECK_EDIT_PRESET = 15, // argument -> u32 preset flags
};
typedef u32 DeckAction;

// Results passed to completions.
enum : i32 {
  kDECK_DONE = 0,
  kDECK_FAILED = -1,        // refused, or no answer
  kDECK_ABORTED = -3300,    // a newer command, an abort or the driver's end
  kDECK_DEADLINE = -3299,   // the job's deadline passed
  kDECK_CUE_FAILED = -3298,
};

typedef std::uintptr_t DECK_REF;
typedef u32 (*DECK_COMPLETION)(i32 result, DECK_REF ref);

// hook(driver, what, which, value, data, refcon). what 1, a report: which 1 the time changed (data
// -> SMPTERec, all 0xFF = no valid time), which 3 the status word changed (data -> u32). what 2
// and 3 are the emulators' requests and queries.
typedef u32 (*DeckOwnerHook)(void* driver, u32 what, u32 which, u32 value, void* data, void* refcon);

enum : u32 {
  kDECK_REPORT = 1,
  kDECK_REQUEST = 2,
  kDECK_QUERY = 3,
  kDECK_WHICH_TIME = 1,
  kDECK_WHICH_STATUS = 3,
};

// ---- the 9-pin driver ----

// Status word bits.
enum : u32 {
  kSRS422A_PLAY = 0x001,
  kSRS422A_STOP = 0x002,
  kSRS422A_NO_TAPE = 0x004,
  kSRS422A_LOCAL = 0x008,
  kSRS422A_OFFLINE = 0x010,
  kSRS422A_SHUTTLE = 0x020,
  kSRS422A_STILL = 0x040,
  kSRS422A_FFWD = 0x080,
  kSRS422A_REWIND = 0x100,
  kSRS422A_SEARCH_JOB = 0x200,
  kSRS422A_CUE_JOB = 0x400,
  kSRS422A_RECORD = 0x800,
};

// 460 bytes, kept in the driver area of a player setup.
typedef struct Srs422aPrefs {
  CLS_ADR address;  //   0: the deck's connection
  u8 marker;        // 456: 'P' after initialisation
  u8 searchSpeed;   // 457: shuttle speed byte of search jobs; 0 means 20
  u8 unused[2];     // 458
} Srs422aPrefs;
static_assert(sizeof(Srs422aPrefs) == 460);

typedef struct SRS422A SRS422A;
struct SRS422A {
  SRS422A* next;           // gSRS422A_DEVSES
  SRS422A* prev;
  Srs422aPrefs prefs;
  CLS_PIPE* pipe;          // the head of the driver's own pipe list
  StdpPort* port;
  u8 pipeOpen;
  u8 captured;             // taken by the emulator: control is refused
  u8 relaying;             // the emulator moves the bytes; the port is not run
  DeckOwnerHook hook;
  void* refcon;
  u8 typeKnown;
  u8 dropFrame;            // bit 6 of the first time byte last received
  u8 cueComplete;          // status byte 2 bit 0
  u8 busy;                 // status byte 4 bit 0
  u8 wasBusy;
  u8 isJ;                  // a J-series deck
  u32 time;                // current time code word, kSMPTE_NO_TIME when unknown
  u32 status;              // kSRS422A_... bits
  u32 target;              // the job's target time code word
  u32 jobDeadline;         // ticks
  u32 holdDeadline;        // time replies ignored until this tick (0: none)
  u16 job;                 // 0 none, 1 search, 2 cue
  DECK_COMPLETION jobCompletion;
  DECK_REF jobRef;
  std::uint64_t dueAt;     // steady microseconds at which an action is due (0: none announced)
  std::uint64_t pollAt;    // when the poll on the line was written
  u32 roundTripUs;         // the line's poll round trip, the longest of late (decays)
};

extern SRS422A* gSRS422A_DEVSES;

void SRS422A_INIT_PREFS(Srs422aPrefs* prefs);
// The connection dialog; headless until the window layer gives it: nothing changes, false.
bool SRS422A_EDIT_PREFS(Srs422aPrefs* prefs);
SRS422A* SRS422A_NEW(const Srs422aPrefs* prefs, DeckOwnerHook hook, void* refcon);
// Ends a running job with -3300 and every queued command through its completion, then frees the
// driver and clears the pointer.
void SRS422A_KILL(SRS422A** driver);
void SRS422A_IDLE(SRS422A* driver);
// 1 accepted, 0 refused (nothing queued, the completion is not called).
u8 SRS422A_CONTROL(SRS422A* driver, DeckAction action, f32 value, void* argument, DECK_COMPLETION completion,
                   DECK_REF ref);
// Announces an action that will be handed to the driver at a steady-clock instant (a timed
// Play): from then on no poll is started whose reply could still be on the line at that instant,
// so the action finds the line free. The announcement ends with the next action sent within that
// time before the instant, or a frame after the instant; an action sent earlier leaves it.
void SRS422A_DUE(SRS422A* driver, std::uint64_t steadyUs);
// For the emulator: the first driver on that address, marked captured; NULL when none.
SRS422A* SRS422A_CAPTURE(const CLS_ADR* address);
void SRS422A_RELEASE(SRS422A** driver);

// ---- helpers ----
// Four BCD bytes, frames first, and back (the flag bits masked off).
void _SRS422A_TC2BCD(u32 time, u8* bcd);
u32 _SRS422A_BCD2TC(const u8* bcd);
// The deck's name from its device-type bytes.
void _SRS422A_DEVCODE_TO_NAME(u8 byte0, u8 byte1, StringPtr name);
