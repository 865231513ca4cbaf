// The UVW-1400 deck driver: a Sony UVW-1400 tape deck over its RS-232C single-byte protocol. It
// runs its own byte loop on a pipe (no protocol engine): one command byte at a time, each waiting
// for the deck's acknowledge, and a fixed poll cycle of status, time code, local and a further
// value whenever no action waits. Changes of the status word, the time code and the poll value go
// to the owner. Main thread only; no locks.
#pragma once

#include "framework/qvt.h"
#include "framework/smpte.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"
#include "recorders/srs422a.h"

// The settings: the deck's connection, kept in the driver area of a player setup.
typedef CLS_ADR UvwPrefs;

// Status word.
enum : u32 {
  kUVW_LOCAL = 0x00001,
  kUVW_OFFLINE = 0x00002,
  kUVW_NO_TAPE = 0x00004,
  kUVW_PLAY = 0x00400,
  kUVW_SHUTTLE = 0x00800,
  kUVW_STILL = 0x01000,
  kUVW_REWIND = 0x02000,
  kUVW_FFWD = 0x04000,
  kUVW_CUE = 0x10000,
  kUVW_STOP = 0x20000,
};

// Owner reports: hook(driver, 0, which, data, refcon); which 0 the status word (u32), 1 the time
// code (SMPTERec), 2 the poll value (u32).
typedef u32 (*UVW_HOOK)(void* driver, u32 zero, u32 which, void* data, void* refcon);
enum : u32 { kUVW_WHICH_STATUS = 0, kUVW_WHICH_TIME = 1, kUVW_WHICH_POLL = 2 };

// completion(result, ref): 0 done, 1 failed (negative acknowledge, error, wrong answer, no answer,
// abort, or replaced before it was sent).
typedef u32 (*UVW_COMPLETION)(i32 result, DECK_REF ref);

// Deck answers.
constexpr u8 kUVW_ACK = 0x0A;
constexpr u8 kUVW_NAK = 0x0B;
constexpr u8 kUVW_ERROR = 0x02;
constexpr u32 kUVW_BYTE_FRAMES = 75;     // a deck silent this long is off-line
constexpr u32 kUVW_SEARCH_FRAMES = 3000;  // the search's end may take this long

typedef struct UvwCommand {
  u32 action;  // 0 none (a poll)
  UVW_COMPLETION completion;
  DECK_REF ref;
  f32 value;
  SMPTERec target;
} UvwCommand;

typedef struct UvwDriver {
  UVW_HOOK hook;
  void* refcon;
  CLS_PIPE* pipe;  // owned
  u32 status, lastStatus;
  SMPTERec time, lastTime;
  u32 poll, lastPoll;
  UvwCommand current;
  UvwCommand pending;
  u8 hasPending;
  u8 state;         // byte loop: 0 idle, 1 send, 2 await acknowledge, 3 await reply, 4 done
  u16 pollCount;    // 1 to 9, then 0
  u16 sent;         // bytes of the command written so far
  u16 replyCount;   // reply bytes expected after the last byte (0: only the acknowledge)
  u8 bytes[16];     // length-prefixed: the command's bytes
  u8 reply[256];    // length-prefixed: the reply
  u8 success;
  u8 finished;      // the current command's completion already ran (abort)
  QVT deadline;     // of the awaited byte
} UvwDriver;

void UVW_INIT_PREFS(UvwPrefs* prefs);
// The connection chooser; headless until the window layer gives one: nothing changes, false.
bool UVW_EDIT_PREFS(UvwPrefs* prefs);
UvwDriver* UVW_NEW(const UvwPrefs* prefs, UVW_HOOK hook, void* refcon);
// Ends the current and the waiting command with 1, closes the pipe, frees the driver and clears
// the pointer. NULL is ignored.
void UVW_KILL(UvwDriver** driver);
void UVW_IDLE(UvwDriver* driver);
// Actions 1 to 12 wait for the current exchange (a waiting one not yet started is replaced and
// ends with 1); 13 aborts the current command. 1 accepted, 0 refused.
u8 UVW_CONTROL(UvwDriver* driver, u32 action, f32 value, void* argument, UVW_COMPLETION completion, DECK_REF ref);

// ---- for the fuzz program ----
// Bytes from the deck, through the byte loop's parser.
void _UVW_PARSE(UvwDriver* driver, const u8* bytes, u16 count);
// Ends the exchange (state 4): decodes the reply, completes the command.
void _UVW_COMMAND_DONE(UvwDriver* driver);
