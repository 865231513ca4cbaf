// The VDCP client driver: one play port (and optionally one record port) of a video disk server
// driven over the Video Disk Control Protocol on a protocol-engine port in the controller role.
// It keeps the link (pipe reopened after a break, status, position and system status polled),
// recognises the server's make from its device type, keeps the open clips and cues them into the
// port with the server's cue handshake, runs transport actions, timed plays and stills, the
// record sequence and the walk over the server's clip-ID list, and reports status and time
// changes through the deck owner hook. Main thread only; no locks.
#pragma once

#include <cstdint>

#include <cstddef>

#include "framework/qv_async.h"
#include "framework/qv_types.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"
#include "recorders/srs422a.h"
#include "recorders/stdp.h"

// ---- settings ----

// 1988 bytes, kept in the driver area of a player setup (and so in the saved settings). The
// emulator keeps its folders and options in the same record.
typedef struct VdcpPrefs {
  CLS_ADR address;          //    0: the server's connection
  u8 legacyPlayPort;        //  456: shown only while the play port is 0
  u8 pad1[3];               //  457
  f32 maxShuttle;           //  460: percent; 0 is read as 75
  u8 ownerHintOmneon;       //  464: written by the owner, not read here
  u8 trace;                 //  465: write the informational log entries
  u8 ownerHintMediaStream;  //  466: written by the owner, not read here
  u8 stopAsStill;           //  467: the stop action sends still
  u16 latencyPlaying;       //  468: frames
  u8 playPort;              //  470: play port ID, 0 none
  u8 recordPort;            //  471: record port ID, 0 none; on the wire minus 128
  SMPTERec totalStorage;    //  472: hours, minutes, seconds, frames
  u16 latencyCued;          //  476: frames
  u8 sendPreroll;           //  478: send the preroll after each port select
  u8 pad2;                  //  479
  i16 latencyFix;           //  480: frames added to either latency
  char watchFolder[500];    //  482: emulator: object URL of the watch folder
  char backupFolder[500];   //  982: emulator: object URL of the backup folder
  u8 pad3[2];               // 1482
  u32 emuOptions;           // 1484: emulator: kVDCP_EMU_OPT_ bits
  char recordFolder[500];   // 1488: emulator: object URL of the recording folder
} VdcpPrefs;
static_assert(sizeof(VdcpPrefs) == 1988);
static_assert(offsetof(VdcpPrefs, maxShuttle) == 460 && offsetof(VdcpPrefs, latencyPlaying) == 468);
static_assert(offsetof(VdcpPrefs, totalStorage) == 472 && offsetof(VdcpPrefs, latencyFix) == 480);
static_assert(offsetof(VdcpPrefs, watchFolder) == 482 && offsetof(VdcpPrefs, backupFolder) == 982);
static_assert(offsetof(VdcpPrefs, emuOptions) == 1484 && offsetof(VdcpPrefs, recordFolder) == 1488);

// ---- clips ----

constexpr u8 kVDCP_ID_MAX = 63;  // characters of an ID area (a length byte and 63 characters)

// A clip as exchanged with the owner and kept in the lists.
typedef struct VdcpClip {
  Str63 id;           // length byte, then up to 63 characters
  QVFSSPEC file;      // the emulator's movie file
  SMPTERec duration;  // all zero: none
  SMPTERec inPoint;   // all zero: none
} VdcpClip;

typedef struct VdcpOpenClip {
  struct VdcpOpenClip* next;
  struct VdcpOpenClip* prev;
  u8 recorded;  // made by a record prepare
  VdcpClip clip;
  u32 handle;
} VdcpOpenClip;

typedef struct VdcpDriver VdcpDriver;

// completion(driver, action, result, data, handle, refcon). Results: kDECK_DONE, kDECK_FAILED (no
// answer or refused), kDECK_ABORTED, kDECK_CUE_FAILED. Data: action 10 and 15 the new open clip's
// record, 18 the recorded clip with its duration, 19 the driver's ID list (copy what is needed
// during the call), otherwise none.
typedef u32 (*VDCP_COMPLETION)(VdcpDriver* driver, u32 action, i32 result, void* data, u32 handle,
                               DECK_REF refcon);

typedef struct VdcpPendingAction {
  struct VdcpPendingAction* next;
  struct VdcpPendingAction* prev;
  u32 clipHandle;  // record close: the open clip, looked up again when the reply comes
  u32 action;
  VDCP_COMPLETION completion;  // cleared by an abort; the entry stays until its command ends
  DECK_REF refcon;
} VdcpPendingAction;

typedef struct VdcpTimer VdcpTimer;  // a delayed play or still, cancelled at kill

// Actions of VDCP_PORT_CONTROL and VDCP_DISK_CONTROL.
enum : u32 {
  kVDCP_PLAY = 1,
  kVDCP_STOP = 2,
  kVDCP_STILL = 3,
  kVDCP_SHUTTLE = 4,        // speed in percent, -100 to 100
  kVDCP_JOG = 5,            // argument -> u32 time code to go to
  kVDCP_FFWD = 6,
  kVDCP_REWIND = 7,
  kVDCP_STEP = 8,           // speed = the frame count
  kVDCP_LOAD = 10,          // argument -> VdcpClip
  kVDCP_CLOSE = 11,
  kVDCP_PLAY_AT = 12,       // argument -> QVT or NULL
  kVDCP_STILL_AT = 13,      // argument -> QVT or NULL
  kVDCP_DELETE = 14,        // argument -> the ID (a length-prefixed string)
  kVDCP_RECORD_PREPARE = 15,  // argument -> VdcpClip
  kVDCP_RECORD_START = 16,
  kVDCP_RECORD_END = 17,
  kVDCP_RECORD_CLOSE = 18,
  kVDCP_LIST = 19,          // VDCP_DISK_CONTROL only
  kVDCP_HOLD_POLLING = 20,  // 3 s without status polls
};

// Status word bits (item 3 of the owner reports).
enum : u32 {
  kVDCP_ST_PLAYING = 0x0001,
  kVDCP_ST_STOPPED = 0x0002,
  kVDCP_ST_NOT_READY = 0x0008,  // only load and record prepare are taken while set
  kVDCP_ST_OFFLINE = 0x0010,
  kVDCP_ST_PS1_20 = 0x0020,
  kVDCP_ST_STILL = 0x0040,
  kVDCP_ST_PS2_10 = 0x0800,
  kVDCP_ST_PS2_20 = 0x1000,
  kVDCP_ST_RECORDING = 0x2000,
};

// Owner report items: hook(driver, 1, item, 0, value, refcon).
enum : u32 {
  kVDCP_ITEM_TIME = 1,     // u32 time code word, kSMPTE_NO_TIME when none
  kVDCP_ITEM_STATUS = 3,   // u32 status word
  kVDCP_ITEM_PORT = 4,     // u8 selected port
  kVDCP_ITEM_STORAGE = 5,  // f32 percent of the storage used
};

// Cue states.
enum : u8 { kVDCP_CUE_NONE = 0, kVDCP_CUE_WAIT_FLAG = 1, kVDCP_CUE_WAIT_DONE = 2, kVDCP_CUE_DONE = 3 };

struct VdcpDriver {
  VdcpPendingAction* pending;  // newest first
  VdcpOpenClip* clips;         // newest first
  u32 currentClip;             // handle the play port is on, 0 none
  u32 cuedClip;                // handle last cued into the port
  VdcpPrefs prefs;
  CLS_PIPE* pipe;              // owned
  StdpPort* port;              // owned
  u8 linkUp;
  u8 lastStill;                // the last transport command that completed was still
  DeckOwnerHook hook;
  void* refcon;
  void* monitor;               // the monitor window; none headless
  Str63 deviceType;
  Str63 name;                  // "VDCP @ " and the address: the text of every log entry
  u32 time;                    // kSMPTE_NO_TIME when none
  u32 status;                  // kVDCP_ST_ bits
  u32 storageRemaining;        // time code word
  u16 listMore;                // IDs still to come; 0xFFFF while a refresh starts
  VdcpClip* ids;               // MEM_DB array
  u16 idCount;
  u8 statusRequestPending;
  u8 busy;
  u8 extended;                 // the extended (A0, B0) ID commands
  u8 portOpened;
  u8 omneon;
  u8 statusReceived;
  u8 mediaStream;
  u8 changed;                  // the monitor must redraw
  u8 profile;
  u8 mediaPool;
  u8 k2;
  u8 selectedPort;             // as the server reports it
  u32 sysStatusDeadline;       // ticks
  u8 errA, errB, errC, ps1, ps2;  // the last port status reply
  VDCP_COMPLETION listCompletion;
  DECK_REF listRefcon;
  u8 listDurations;            // the walk reads durations: a refresh is running
  VDCP_COMPLETION cueCompletion;  // the one cue or record prepare in progress
  DECK_REF cueRefcon;
  u8 cueState;                 // kVDCP_CUE_
  VdcpClip cueClip;
  u32 cueAction;               // 0 a plain load, or 1, 3, 12, 13
  u32 cueHandle;               // the handle the cue is for (actions 1, 3, 12, 13)
  u8 recordMode;               // the pending operation is a record prepare
  u32 cueWatchdog;             // ticks, 0 none
  QVT nextPlay;                // a time is set when its day number is not 0
  u32 pollHold;                // ticks, 0 none
  VdcpTimer* timers;           // delayed plays and stills still to fire
  u8 dying;                    // VDCP_KILL runs: completions report the end, no owner reports
  // The AMP client's own (vdcp_amp.cpp).
  u8 amp;                      // an AMP driver: its own clip handles
  u8 openAnswered;             // the server answered the open line
  u8 listRestarts;             // list walks restarted after a failure
  u32 storageDeadline;         // ticks: the next storage request
  u32 busyDeadline;            // ticks: the end of the busy loop, 0 none
  u32 afterBusy;               // four-character code run when the busy loop ends, 0 none
  u32 lastPoll;                // clock cycle of the last status poll
  std::uint64_t dueAt;         // steady microseconds at which an action is due (0: none announced)
  std::uint64_t pollAt;        // when the poll on the line was written (0: none on the line)
  u32 roundTripUs;             // the line's poll round trip, the longest of late (decays)
};

// Shared by every VDCP driver of the process: the last clip handle given out.
extern u32 gVDCP_CLIPREF;
// The same for the AMP drivers, which count their own (vdcp_amp.cpp).
extern u32 gVDCP_AMP_CLIPREF;

// ---- settings ----
void VDCP_INIT_PREFS(VdcpPrefs* prefs);
// The setup dialog (6016, "VDCP Setup:"), run on a copy: 1 and the settings written back when OK
// was hit; 0 and nothing changed when cancelled or headless (vdcp_setup.cpp).
u8 VDCP_EDIT_PREFS(VdcpPrefs* prefs);
// The setup dialog's items.
enum : u16 {
  kVDCP_SETUP_CONNECTION = 3,  // the host chooser, "Select VDCP Connection:"
  kVDCP_SETUP_TITLE = 4,
  kVDCP_SETUP_ADDRESS = 5,
  kVDCP_SETUP_MAX_SHUTTLE = 6,  // 1 to 100 %, then 7 the unit
  kVDCP_SETUP_LATENCY_PLAYING = 8,
  kVDCP_SETUP_LATENCY_CUED = 9,
  kVDCP_SETUP_LATENCY_FIX = 10,
  kVDCP_SETUP_PLAY_PORT = 11,
  kVDCP_SETUP_RECORD_PORT = 12,
  kVDCP_SETUP_STORAGE_HOURS = 13,
  kVDCP_SETUP_STORAGE_MINUTES = 14,
  kVDCP_SETUP_TRACE = 15,
  kVDCP_SETUP_STOP_AS_STILL = 16,
  kVDCP_SETUP_SEND_PREROLL = 17,
  kVDCP_SETUP_LEGACY_PORT = 18,  // shown while the play port is 0
};

// ---- the driver ----
VdcpDriver* VDCP_NEW(const VdcpPrefs* prefs, DeckOwnerHook ownerHook, void* ownerRefcon);
// Ends every pending action and command through its completion, cancels the timers, frees the
// driver and clears the pointer. NULL is ignored.
void VDCP_KILL(VdcpDriver** driver);
void VDCP_IDLE(VdcpDriver* driver);
// Announces an action that will be handed to the driver at a steady-clock instant: no poll is
// started whose reply could still be on the line then. Ends with the next action taken within that
// time before the instant, or a frame after the instant.
void VDCP_DUE(VdcpDriver* driver, std::uint64_t steadyUs);

// ---- actions ----
// 1 accepted (the completion will be called, or already was), 0 refused (no completion call).
u8 VDCP_PORT_CONTROL(VdcpDriver* driver, u32 action, f32 speed, void* argument, u32 handle,
                     VDCP_COMPLETION completion, DECK_REF refcon);
// Only kVDCP_LIST: reads the server's ID list with each ID's duration. 1 started, 0 refused (a
// refresh is already running).
u8 VDCP_DISK_CONTROL(VdcpDriver* driver, u32 action, void* unused, VDCP_COMPLETION completion, DECK_REF refcon);
// Every pending action and the cue in progress end with kDECK_ABORTED. Answers 1.
u8 VDCP_ABORT_ALL(VdcpDriver* driver);

// ---- for the fuzz program ----
// The reply handling of one command, as the port hands it over (for the fuzz program).
u32 _VDCP_STDP_GENERAL_COMPLETION(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length,
                                  STDP_REF ref);

// The monitor window's hook (window 6017): boxes 1 to 40 show the bits of error bytes A, B and C and
// of both port statuses, most significant bit first; a click puts out an error box.
struct QVWIND;
struct QVELEMENT;
u32 _VDCP_MONITOR_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                       void* userData);
// The setup dialog's hook; its user data is the VdcpPrefs being edited.
u32 _VDCP_EDIT_PREFS_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                          std::uintptr_t x, void* userData);
