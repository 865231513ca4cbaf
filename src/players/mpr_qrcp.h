// The Quantel RCP player (type 29): a Quantel disk server driven with short upper-case ASCII
// command lines over a serial or TCP/IP pipe, one command outstanding at a time. The link layer
// frames each command (start byte, optional port prefix, optional checksum, CR), waits for the
// acknowledgement byte and the reply line, times out, reconnects and recovers from garbage; the
// command layer maps player commands onto RCP sequences and keeps the clip table with a
// directory scan. Everything runs on the main thread from the player's idle step.
#pragma once

#include <cstddef>

#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "net/cls_pipe.h"
#include "players/mpr.h"

// ---------------------------------------------------------------------------------------------
// Settings (stored in the setup's driver area, host order)

typedef struct QrcpPrefs {
  CLS_ADR address;       // the connection; its kind picks the pipe
  u16 port;              // 1..99: port prefix and type label
  u8 audio[4];           // audio tracks A1..A4 of new recordings
  u8 portAddressing;     // send "Pnn" before each command
  u8 checksum;           // checksum mode: 0xC9 start, two hex digits, 0xCA acknowledgements
  u8 timedBase;          // 1: now plus timedFrames; 0: the command's clock time minus timedFrames
  u8 startDelay;         // hold play and record start for delayFrames
  u16 timedFrames;       // 0..100
  u16 delayFrames;       // 0..100
  u8 scan;               // read the clip directory after connecting
  u8 log;                // driver log on
  u16 deviceId;          // 0..100: first argument of the item commands
  u8 watch;              // watch for new, modified and deleted clips
  u8 pad;
  u32 openRecTime;       // frames of a new recording whose clip gives no length
  u32 tempNumber;        // 12..8999: clip number a short recording is saved through
  u8 control;            // take remote control, poll status, run the transport
  u8 reserved[3];
} QrcpPrefs;
static_assert(sizeof(QrcpPrefs) == 488);
static_assert(offsetof(QrcpPrefs, port) == 456 && offsetof(QrcpPrefs, portAddressing) == 462);
static_assert(offsetof(QrcpPrefs, timedFrames) == 466 && offsetof(QrcpPrefs, scan) == 470);
static_assert(offsetof(QrcpPrefs, deviceId) == 472 && offsetof(QrcpPrefs, openRecTime) == 476);
static_assert(offsetof(QrcpPrefs, tempNumber) == 480 && offsetof(QrcpPrefs, control) == 484);

// ---------------------------------------------------------------------------------------------
// The driver record

// Link states.
enum : u32 {
  kQRCP_DISCONNECTED = 0,  // closed after a time-out; 3 s until the next attempt
  kQRCP_CONNECTING = 1,    // 10 s allowed
  kQRCP_READY = 2,         // the next command may go
  kQRCP_SENDING = 3,       // a frame is being written
  kQRCP_WAIT_ACK = 4,      // checksum mode: waiting for 0xCA
  kQRCP_WAIT_REPLY = 5,    // waiting for the reply line to the head of the queue
  kQRCP_SENDING_ACK = 6,   // checksum mode: our 0xCA after a reply is being written
  kQRCP_RECOVERING = 7,    // after garbage: nothing goes out for 50 frames
};

constexpr u32 kQRCP_COMMANDS = 44;
constexpr u32 kQRCP_SLOTS = 20;
constexpr u32 kQRCP_NONE = 20;           // "no slot" for the control, front and opening indices
constexpr u32 kQRCP_MAX_TEXT = 255;      // command text with its argument
constexpr u32 kQRCP_MAX_FRAME = kQRCP_MAX_TEXT + 7;

// Command indices that the link treats specially.
enum : u32 {
  kQRCP_STS_VID = 7,
  kQRCP_DIR_F = 10,
  kQRCP_DIR_S = 11,
  kQRCP_GET_DUR = 15,
  kQRCP_GET_CAT = 16,
  kQRCP_TAK = 32,
  kQRCP_REC_STA = 40,
};

typedef struct QrcpCommand {
  u32 index;                     // 0..43
  u16 length;                    // frame bytes
  u8 frame[kQRCP_MAX_FRAME];
} QrcpCommand;

typedef struct QrcpClipSlot {
  u32 number;                    // clip number on the server; 0 = free slot
  SMPTERec in;                   // 0 = none
  SMPTERec out;                  // 0 = none
  SMPTERec start;                // the clip's start time code on the server ("GET TIM")
  u32 clipRef;                   // the player's clip ref, for completions
} QrcpClipSlot;

typedef struct QrcpClipEntry {
  Str63 name;
  u32 number;
  SMPTERec duration;
  u32 seen;
  Str63 category;
} QrcpClipEntry;

typedef struct QrcpModify {
  u32 clipId;
  CLIPSPEC spec;
} QrcpModify;

// Monitor dirty parts.
enum : u32 {
  kQRCP_DIRTY_TITLE = 1,
  kQRCP_DIRTY_INFO = 2,
  kQRCP_DIRTY_DEVICE = 4,
  kQRCP_DIRTY_DRIVER = 8,
  kQRCP_DIRTY_LAMPS = 16,
  kQRCP_DIRTY_ALL = 31,
};

// Flashing lamps.
enum : u32 { kQRCP_LAMP_ERROR = 0, kQRCP_LAMP_TIMEOUT = 1, kQRCP_LAMP_NAK = 2 };

typedef struct QrcpLamp {
  u32 on;
  u32 deadline;                  // tick mark 1 s after the last event
} QrcpLamp;

typedef struct QrcpMonitor {
  struct QVWIND* window;         // none headless
  u32 dirty;                     // kQRCP_DIRTY_
  Str63 status;                  // last status word or a link text
  SMPTERec tc;                   // last device time code (all ones: invalid)
  u32 diskSize, diskUsed, files;
  u32 freeTime;                  // frames
  QrcpLamp lamps[3];
} QrcpMonitor;

struct QrcpQueue;                // the command queue (a deque of QrcpCommand, head first)
struct QrcpLists;                // modify and delete lists and the clip table

typedef struct QrcpDriver {
  MPR_DEV* player;
  QrcpPrefs prefs;
  // link
  CLS_PIPE* pipe;
  QVTIMER* linkTimer;
  u32 state;                     // kQRCP_
  u8 pipeLost;                   // the pipe closed or failed to connect: reconnect on the next step
  QrcpQueue* queue;
  Str255 line;                   // receive line
  u8 lineOverlong;               // more than 255 characters came since the start of the line
  QrcpMonitor monitor;
  // connection facts
  u8 connected;
  Str63 deviceName;
  Str63 version;
  u8 ntsc;                       // 525 lines
  u8 evenDominance;              // F2
  Str15 portName;                // at most 10 characters
  // transport
  u32 mode;                      // 0 none, 1 play, 2 record
  u8 remote;                     // remote control granted
  u8 waitingReady;
  QVT readyDeadline;
  QrcpClipSlot slots[kQRCP_SLOTS];
  u32 control, front, opening;   // slot indices, kQRCP_NONE = none
  QrcpLists* lists;
  u8 playWanted, timedPlay, active, cueNeeded, moveInFlight, standbyDue, unexpected, attention, imminent;
  QVT attentionEnd, playTime, recoveryEnd;
  i32 shuttleSent, shuttleWanted, gotoSent, gotoWanted, pendingJog;
  QVTIMER* diskTimer;
  // record block
  u32 recClipRef;                // 0: no record clip
  CLIPSPEC recSpec;
  SMPTERec recStart;             // reference of positions while recording
  u32 recNumber;
  u32 recRequested;              // frames
  u32 recFrames;                 // frames the server says it recorded
  Str63 recFileId;
  u8 recStarted;
  u8 renumberPending;
  // scan
  u16 scan;                      // scan state
  QVTIMER* watchTimers[3];       // new, modified, deleted
  Str63 lastFileId;
  u32 currentEntry;
} QrcpDriver;

// ---------------------------------------------------------------------------------------------
// Link layer

// Builds the frame of command `index` with the argument appended and queues it; none above 43.
QrcpCommand* _MPR_QRCP_PARSE_QUEUE_CMD(QrcpDriver* d, u32 index, ConstStringPtr argument);
QrcpCommand* _MPR_QRCP_PARSE_QUEUE_CMD(QrcpDriver* d, u32 index, const char* argument = nullptr);
// The frame bytes of a command text as the settings would send it (tests and tools).
u16 _MPR_QRCP_BUILD_FRAME(const QrcpPrefs* prefs, ConstStringPtr text, u8* frame);
// Feeds received bytes to the byte parser.
void _MPR_QRCP_PARSE_DATA(QrcpDriver* d, const u8* bytes, u32 length);
void _MPR_QRCP_DRV_IDLE(QrcpDriver* d);
void _MPR_QRCP_DRV_PIPE(CLS_PIPE* pipe, i16 status, void* refcon);
void _MPR_QRCP_DRV_LOG(QrcpDriver* d, const char* tag, const char* format, ...);

// Queue access for tests and the fuzz program.
u32 _MPR_QRCP_QUEUE_COUNT(const QrcpDriver* d);
const QrcpCommand* _MPR_QRCP_QUEUE_AT(const QrcpDriver* d, u32 i);
// Number of entries of the clip table.
u32 _MPR_QRCP_TABLE_COUNT(const QrcpDriver* d);

// A driver record of its own for a player record, without monitor window or pipe (the fuzz
// program and tests drive the parser with it); freed with _MPR_QRCP_DRV_KILL.
QrcpDriver* _MPR_QRCP_DRV_INIT(MPR_DEV* player, const QrcpPrefs* prefs);
void _MPR_QRCP_DRV_KILL(QrcpDriver** d);

// The monitor window's hook and the settings dialog's hook.
u32 _MPR_QRCP_MONI_WIND(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                        void* userData);
u32 _MPR_QRCP_DRV_PREF_DLG(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                           void* userData);

constexpr u16 kQRCP_MONITOR_WINDOW = 4212;
constexpr u16 kQRCP_PREFS_DIALOG = 4211;
