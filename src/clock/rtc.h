// The real-time clock driver: the program's time of day. It keeps a time keeper fed from a
// time-code reader or a network master clock (another server answering network-time requests),
// and, when its settings ask, is the framework's clock source, so that every framework clock read,
// on any thread, answers the time code of that source on the computer's date. It also answers
// other programs' network-time requests and watches its own clock for jumps.
//
// Clock reads may come from any thread; the driver's critical section guards the keeper work and
// the answer built from it. Everything else (the idle hooks, the pipes) runs on the main thread.
// When the source falls silent (a reader quiet for 2 s, a master request left unanswered, a broken
// connection) the clock answers the computer clock until the source speaks again.
#pragma once

#include <cstddef>

#include "clock/tc100.h"
#include "framework/qv_async.h"
#include "framework/qv_timer.h"
#include "framework/qv_types.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"
#include "net/cls_server.h"

class CTimeKeeper;
typedef struct PPDIALOG PPDIALOG;
typedef struct QVWIND QVWIND;

// Settings flags.
enum : u8 {
  kRTC_F_MONITOR = 2,       // show the monitor window
  kRTC_F_CLOCK_SOURCE = 4,  // be the framework's clock source
  kRTC_F_PIN_DATE = 8,      // the date is always 1 January 2005
  kRTC_F_JUMPS = 16,        // time-jump detection
  kRTC_F_VERBOSE = 32,      // open every log crosspoint, log rejected network answers
};

// Source selectors.
enum : u16 {
  kRTC_SRC_COMPUTER = 1,
  kRTC_SRC_MASTER = 2,
  kRTC_SRC_READER = 6,
};

// The settings record "RTC", 1072 bytes in host order.
typedef struct RtcSettings {
  u8 flags;              //   0: kRTC_F_...
  u8 zero1[15];          //   1
  CLS_ADR master;        //  16: the master clock's address
  u16 selector[3];       // 472: kRTC_SRC_...
  u16 zero2;             // 478
  Tc100Settings reader;  // 480: the time-code reader
  u8 zero3[100];         // 972
} RtcSettings;
static_assert(sizeof(RtcSettings) == 1072);
static_assert(offsetof(RtcSettings, master) == 16 && offsetof(RtcSettings, selector) == 472);
static_assert(offsetof(RtcSettings, reader) == 480 && offsetof(RtcSettings, zero3) == 972);

// A network-time request is an empty message of this code; the answer, of the same code, is 20
// bytes, every word big-endian: hours, minutes, seconds, frames (one byte each), the day number,
// the microseconds within the second, the machine's hardware address word and the lock state (0
// from this driver). The device server's time lock keeps the record (NetTimeReply); this driver
// writes and reads the bytes itself, since it sits below the server. An answer of the first 8
// bytes alone is taken too.
constexpr u32 kRTC_NET_TIME_CODE = u32(-2);

typedef struct RTC {
  struct RTC* next;           // the module list gRTCS
  struct RTC* prev;
  QVT current;                // the last answer given to a clock request
  QVWIND* monitor;            // the monitor window; NULL (not made headless)
  TC100* reader;              // NULL unless a selector asks for it
  u8 timeReceived;            // the keeper follows the source; clear: the computer clock answers
  u8 error;                   // a rejected answer, a broken or silent source, a reader fault
  RtcSettings settings;
  u32 dayShown;               // the monitor's
  u32 offsetLamp, errorLamp;  // the monitor's lamp deadlines
  u32 requestDeadline;        // tick mark of the next master request (0: at once)
  u8 requestInFlight;
  u8 offsetChanged;
  CLS_CLIENT* client;         // the master-clock connection
  u32 requestHook;            // "RTC"
  u32 offset;                 // microseconds between the source and the computer clock
  u32 jumpHook;               // "RTC-JMP"
  QVT lastSample;             // the jump watch's last clock reading and its tick
  u32 lastSampleTick;
  u32 idleCount, idlePerSecond, turnaround, callbackInterval;  // microseconds for the last two
  u32 lastTimeWord;           // to see the seconds change
  QVSTOPWATCH turnaroundWatch;
  QVSTOPWATCH callbackWatch;
  CTimeKeeper* keeper;        // owned; made in the framework's current format
  QVCRITSECT section;
} RTC;

extern RTC* gRTCS;

// NULL when memory is short.
RTC* RTC_NEW(const RtcSettings* settings);
// False for NULL; disposes everything and clears the caller's pointer.
bool RTC_KILL(RTC** rtc);
// The current time (into out when given); answers the microseconds within the second, 0 to
// 999999. Any thread.
u32 RTC_GET_TIME(RTC* rtc, QVT* out);
u32 RTC_GET_TIME2(RTC* rtc, QVT* out, u32 milliseconds);
// A network-time request (code -2) is answered on that pipe with a NetTimeReply; true then, false
// for every other code. The data is not read.
bool RTC_HANDLE_SRV_MSG(CLS_SERVER* server, u32 code, void* data, CLS_PIPE* pipe);
void RTC_INIT_PREFS(RtcSettings* settings);
// Adds the clock's settings panel "RTC" (its sources, flags, the master clock's address and the
// reader's settings) to a settings dialog.
void RTC_APPEND_PREFS(PPDIALOG* dialog, RtcSettings* settings);

// The driver's hooks, reachable for tests and the fuzz program.
u32 _RTC_TIMESOURCE(QVT* time, u8 set, u32 arg, void* refcon);
u32 _RTC_TM_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe);
void _RTC_TM_STATUS(CLS_PIPE* pipe, i16 status, void* refcon);
void _RTC_TM_IDLE(void* refcon);
void _RTC_JMP_IDLE(void* refcon);
void _RTC_TC100_CALLBCK(TC100* reader, i16 event, SMPTERec* timeCode, u8 continuous, void* refcon);
// The settings panel's and the monitor window's hooks, and the monitor's opening (flag 2, with a
// window layer) and closing.
u32 _RTC_EDIT_PREFS(QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                    void* userData);
u32 _RTC_MONITOR(QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                 void* userData);
void _RTC_MONITOR_OPEN(RTC* rtc);
void _RTC_MONITOR_CLOSE(RTC* rtc);
