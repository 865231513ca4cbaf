// The time lock: keeps the house clock in step with a time source (a DCF77 receiver or a serial
// clock on a serial line, or another server over the network), and answers other programs' time
// requests (message -2). It polls from its own idle hook, "Timeman Lock", on every 50th pass (on
// every pass for a DCF77 receiver, whose frames come unasked).
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"
#include "net/cls_server.h"

typedef struct PPDIALOG PPDIALOG;

// Time sources.
enum : u16 {
  kTIM_SOURCE_NONE = 1,
  kTIM_SOURCE_NETWORK = 2,  // another server answering message -2
  kTIM_SOURCE_DCF77 = 4,    // a DCF77 receiver on a serial line
  kTIM_SOURCE_SERIAL = 7,   // a serial clock answering "T" and "D" queries
};

constexpr i32 kTIM_OFFSET_MAX = 8000;     // frames, either way
constexpr u32 kTIM_FIRST_POLL_SECONDS = 10;
constexpr u16 kTIM_LOCK_DIVIDER = 50;     // the hook runs on every 50th idle pass (DCF77: every pass)

// The settings record "Time Lock" (476 bytes, host order as held).
typedef struct TimLockSettings {
  i32 offset;           //   0: frames subtracted from every time the source gives (-8000 to 8000)
  u8 reserved4[4];      //   4
  CLS_ADR address;      //   8: the source's serial line or network server
  u16 source;           // 464: kTIM_SOURCE_
  u16 reserved466;      // 466
  u32 pollSeconds;      // 468: seconds between polls
  u32 flag;             // 472: the panel's check box; nothing else reads it
} TimLockSettings;
static_assert(sizeof(TimLockSettings) == 476);
static_assert(offsetof(TimLockSettings, address) == 8 && offsetof(TimLockSettings, source) == 464);
static_assert(offsetof(TimLockSettings, pollSeconds) == 468 && offsetof(TimLockSettings, flag) == 472);

// The 20-byte answer to message -2; every number travels big-endian. An 8-byte answer (time code
// and day) is accepted from older servers.
typedef struct NetTimeReply {
  u8 time[4];           //  0: hours, minutes, seconds, frames
  u32 day;              //  4: day number of the date
  u32 subSecond;        //  8: the clock's sub-second value
  u32 hardware;         // 12: hardware address word of the answering machine
  i32 offset;           // 16: the answering server's time-lock offset in frames
} NetTimeReply;
static_assert(sizeof(NetTimeReply) == 20);
void _TIM_SWIXEL_NET_TIME_REPLY(NetTimeReply* reply);  // the numbers; its own inverse

// ---- settings ----
void TIM_LOCK_PREFS_DEFAULT(TimLockSettings* prefs);
// The defaults, then "Time Lock" from the settings folder (offset clamped, texts cut to their slots).
void TIM_LOCK_PREFS_LOAD();
bool TIM_LOCK_PREFS_SAVE(const TimLockSettings* prefs);
TimLockSettings* TIM_LOCK_PREFS();  // the settings the lock runs with
i32 TIM_LOCK_OFFSET();
// Adds the "Time Lock" panel to a settings dialog; confirming it writes the record.
void TIM_APPEND_PREFS(PPDIALOG* dialog);

// ---- the lock ----
// Opens the source's line or client and registers the idle hook; nothing when the hook exists.
void _TIM_LOCK_INIT();
void _TIM_LOCK_KILL();
void _TIM_LOCK_IDLE(void* refcon);
// Answers message -2 with a NetTimeReply; false for every other code (the caller frees the data).
bool TIM_LOCK_HANDLE_SERVER_MESSAGE(CLS_SERVER* server, i32 code, void* data, CLS_PIPE* pipe);

// ---- frames from the sources (exposed for the tests and the fuzzers) ----
// A DCF77 frame: 0x02, twelve ASCII digits (seconds, minutes, hours, day, month, year, each least
// significant digit first), the receiver's status byte, 0x03. True when the frame and its date are
// valid: out gets the date and time (frames 0), locked the status byte's lock bit.
bool TIM_LOCK_DCF_PARSE(const u8* frame, u32 size, QVT* out, u8* locked);
// A serial clock's 22-byte time answer: hours, minutes and seconds (tens first) at 15 to 20 and a
// carriage return at 14. True when valid; out gets the time code word.
bool TIM_LOCK_SERIAL_TIME_PARSE(const u8* answer, u32 size, u32* timeWord);
// Its 7-byte date answer "YYMMDD\r": true when it is a valid date from 1999 to 2098; day number out.
bool TIM_LOCK_SERIAL_DATE_PARSE(const u8* answer, u32 size, u32* day);
// The serial source's line (NULL for the other sources).
CLS_PIPE* TIM_LOCK_PIPE();
// The network source's hooks.
u32 _TIN_TN_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);
void _TIN_TN_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);
