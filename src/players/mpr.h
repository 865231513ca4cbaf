// The player system: every playout or record device is a player with one stored setup, one
// description, one live status, one command queue and one clip model, driven by the driver of its
// type through two routines (main and control). Emulators are the same records kept in a list of
// their own; they take no commands and drive a player of their choosing.
//
// The records marked "wire" travel between machines big-endian and are converted in place by the
// _MPR_SWIXEL_ routine beside them (one routine serves both directions). Setups are stored in the
// settings files as held in memory. Everything here runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/qv_types.h"
#include "framework/smpte.h"
#include "net/cls_server.h"

// ---------------------------------------------------------------------------------------------
// Clip records (wire)

// Position part of a clip: in and out points, a time code to go to, a CD track.
typedef struct CLIPSELECTION {
  u32 flags;         // kCLIPSEL_
  SMPTERec start;    // in point
  SMPTERec end;      // out point
  SMPTERec tc;       // time code to go to (or to preset with kCLIPSEL_PRESET)
  u16 track;         // CD track number, 1 to 98
  u8 pad[2];
} CLIPSELECTION;
static_assert(sizeof(CLIPSELECTION) == 20);

enum : u32 {
  kCLIPSEL_START = 0x1,
  kCLIPSEL_END = 0x2,
  kCLIPSEL_TC = 0x4,
  kCLIPSEL_KEEP_PLAYING = 0x8,
  kCLIPSEL_TRACK = 0x10,
  kCLIPSEL_LOOP = 0x20,      // driver-defined
  kCLIPSEL_PRESET = 0x200,   // driver-defined: tc is a time code to preset on the recording
};

// A clip: its name, file (path and URL), device clip id and position part.
typedef struct CLIPSPEC {
  u32 flags;               // kCLIPSPEC_
  Str63 name;
  u32 driverWord;          // driver-defined
  u32 clipId;              // clip id of the device; with kCLIPSPEC_BUFFER a handle id (MPR_HANDLE_)
  u8 reserved[4];
  Str255 path;             // colon path name of the file
  CLIPSELECTION sel;       // position part
  char url[500];           // file object URL, zero-terminated
} CLIPSPEC;
static_assert(sizeof(CLIPSPEC) == 856);
static_assert(offsetof(CLIPSPEC, clipId) == 72 && offsetof(CLIPSPEC, path) == 80);
static_assert(offsetof(CLIPSPEC, sel) == 336 && offsetof(CLIPSPEC, url) == 356);

enum : u32 {
  kCLIPSPEC_NAME_FILE = 0x1,     // name set from a file
  kCLIPSPEC_NAME_DEVICE = 0x2,   // name set by a device
  kCLIPSPEC_CLIPID = 0x4,
  kCLIPSPEC_PATH = 0x8,
  kCLIPSPEC_POSITION = 0x10,
  kCLIPSPEC_URL = 0x80,
  kCLIPSPEC_BUFFER = 0x100,      // the clip's data travels with it in a memory buffer
  kCLIPSPEC_DRIVER1 = 0x400,
  kCLIPSPEC_DRIVER2 = 0x800,
  kCLIPSPEC_GROWING = 0x1000,    // automatic clip detection: the clip's end still moves
};

// One property of a player (arrays of them are the payload of commands 27 and 28).
typedef struct PROP {
  u8 name[32];       // length-prefixed
  u32 kind;          // driver-defined
  u32 code;          // four-character code
  f32 minimum;
  f32 maximum;
  f32 value;
  u32 object;        // handle id of the property's object (MPR_HANDLE_), never an address
} PROP;
static_assert(sizeof(PROP) == 56);

// ---------------------------------------------------------------------------------------------
// Description and status (wire)

// What a player is and can do, filled by its driver when it opens.
typedef struct DEVDESC {
  Str63 name;
  Str255 label;            // type label, set by the driver
  u16 type;                // MPR_DEVTYPE
  u8 pad[2];
  u32 deviceId;
  u32 caps1, caps2, caps3; // capability words
  u16 maxPlayClips;
  u16 maxRecordClips;
  u32 playTypes[20];       // four-character file types, 0 = none
  u32 recordTypes[20];
  u8 timing[120];          // the setup's timing slots and reserved bytes; slot 6 at 528
} DEVDESC;
static_assert(sizeof(DEVDESC) == 624);
static_assert(offsetof(DEVDESC, type) == 320 && offsetof(DEVDESC, deviceId) == 324);
static_assert(offsetof(DEVDESC, maxPlayClips) == 340 && offsetof(DEVDESC, timing) == 504);

// Capability bits the player system reads itself.
enum : u32 {
  kCAPS1_CLIPLIST = 0x1,        // offers a clip list to choose from
  kCAPS1_POLLABLE = 0x800,      // its clip list can be polled
  kCAPS2_CORE_PLAY = 0x20,      // the core keeps its open play clips
  kCAPS2_FILES = 0x200,         // plays files of the playable types
  kCAPS2_TIMED_STILL = 0x800,   // with kCAPS2_TIMED_PLAY: takes Timed Play itself
  kCAPS2_TIMED_PLAY = 0x1000,
  kCAPS3_RECORD = 0x1,          // with kCAPS3_CORE_RECORD: the core keeps its open record clips
  kCAPS3_MIXED = 0x2,           // play and record clips may be open together
  kCAPS3_CORE_RECORD = 0x4,
};

// One open clip as the status shows it.
typedef struct CLIPSTATUS {
  u32 clipRef;       // 0 = empty entry
  Str63 name;
  SMPTERec in;
  SMPTERec out;
} CLIPSTATUS;
static_assert(sizeof(CLIPSTATUS) == 76);

constexpr u32 kMPR_PLAY_CLIPS = 20;  // play clip entries of the status

// What a player does now.
typedef struct DEVSTATUS {
  u32 deviceId;        // stamped by the core before publishing
  u32 state;           // kMPR_STATE_
  f32 speed;
  u32 devStatus;       // kMPR_DEVST_
  SMPTERec tc;         // current position
  SMPTERec tc2;        // driver-defined
  SMPTERec tc3;        // invalid from open on unless a driver sets it
  SMPTERec in;         // in point of the current material
  SMPTERec out;        // out point of the current material
  u16 driverShort;
  u8 driverBytes[2];
  u32 driverLong1;
  u32 driverLong2;
  u16 playClips;       // may count beyond the 20 entries
  u16 recordClips;
  CLIPSTATUS play[kMPR_PLAY_CLIPS];
  CLIPSTATUS record;
} DEVSTATUS;
static_assert(sizeof(DEVSTATUS) == 1648);
static_assert(offsetof(DEVSTATUS, tc) == 16 && offsetof(DEVSTATUS, driverShort) == 36);
static_assert(offsetof(DEVSTATUS, playClips) == 48 && offsetof(DEVSTATUS, play) == 52);
static_assert(offsetof(DEVSTATUS, record) == 1572);

enum : u32 {
  kMPR_STATE_IDLE = 0x1,
  kMPR_STATE_PLAY = 0x2,
  kMPR_STATE_STILL = 0x8,
  kMPR_STATE_SHUTTLE = 0x10,
  kMPR_STATE_REW = 0x20,
  kMPR_STATE_FFD = 0x40,
  kMPR_STATE_SEARCH = 0x80,
  kMPR_STATE_CUE = 0x100,
  kMPR_STATE_RECORD = 0x200,
  kMPR_STATE_ARMED = 0x400,
  kMPR_STATE_DRIVER = 0x800,
};

enum : u32 {
  kMPR_DEVST_OFFLINE = 0x1,
  kMPR_DEVST_LOCAL = 0x2,
  kMPR_DEVST_NO_MEDIA = 0x10,
  kMPR_DEVST_REMOVED = 0x80,
  kMPR_DEVST_UNDESCRIBED = 0x100,
  kMPR_DEVST_ADDED = 0x200,
  kMPR_DEVST_DELETED = 0x400,
  kMPR_DEVST_EMU = 0x2000,
};

// ---------------------------------------------------------------------------------------------
// Setup (stored)

constexpr u32 kMPR_DRIVER_AREA = 5000;
constexpr u32 kMPR_TIMING_SLOTS = 14;

// The stored setup of one player or emulator.
typedef struct DEVSETUP {
  u8 driver[kMPR_DRIVER_AREA];       // the driver's own settings record; unused bytes zero
  u16 type;                          // MPR_DEVTYPE
  Str63 name;
  u8 reserved1[2];
  u32 deviceId;                      // unique among players and emulators
  u32 flags;                         // kMPR_SETUP_
  SMPTERec timing[kMPR_TIMING_SLOTS];
  u8 reserved2[64];
  u32 attached;                      // emulators: device id of the attached player
  u8 reserved3[196];
} DEVSETUP;
static_assert(sizeof(DEVSETUP) == 5396);
static_assert(offsetof(DEVSETUP, type) == 5000 && offsetof(DEVSETUP, name) == 5002);
static_assert(offsetof(DEVSETUP, deviceId) == 5068 && offsetof(DEVSETUP, flags) == 5072);
static_assert(offsetof(DEVSETUP, timing) == 5076 && offsetof(DEVSETUP, attached) == 5196);

enum : u32 {
  kMPR_SETUP_PANE = 0x1,
  kMPR_SETUP_CONTROL_DISABLED = 0x2,
  kMPR_SETUP_SIMULATION = 0x4,
  kMPR_SETUP_DISABLED = 0x8,
  kMPR_SETUP_AUTODETECT = 0x10,
};

// Timing slots.
enum : u16 {
  kMPR_T_OPEN_PLAY = 0,
  kMPR_T_OPEN_RECORD = 1,
  kMPR_T_TIMED_PLAY = 2,
  kMPR_T_TIMED_STILL = 3,
  kMPR_T_PLAY = 4,
  kMPR_T_SEARCH = 5,
  kMPR_T_STILL = 6,
  kMPR_T_REC_START = 7,
  kMPR_T_REC_STOP = 8,
  kMPR_T_PREROLL = 9,
  kMPR_T_POSTROLL = 10,
  kMPR_T_FILE_AVAILABLE = 11,
  kMPR_T_FILE_UPDATE = 12,
  kMPR_T_RECORD_TC = 13,
};

// Player types (MPR_DEVTYPE).
enum : u16 {
  kMPR_SM = 1, kMPR_QT = 2, kMPR_CDA = 3, kMPR_STILL = 4, kMPR_UVW = 5, kMPR_TAPE = 6, kMPR_MAV = 7,
  kMPR_VSR = 8, kMPR_VDCP = 9, kMPR_VDCP2 = 10, kMPR_TAVIK_GC = 11, kMPR_REMOTE = 13, kMPR_DUMMY = 14,
  kMPR_HUMAN = 15, kMPR_OMNEON = 17, kMPR_VDCP3 = 18, kMPR_FWDV = 19, kMPR_FWAVC = 20, kMPR_DEKO = 21,
  kMPR_TCGEN = 22, kMPR_AVSTREAM = 23, kMPR_ORMIXP = 24, kMPR_MIRRORED = 25, kMPR_PROMPTER = 26,
  kMPR_TEXT = 27, kMPR_QRCP = 29, kMPR_DUMMY_DISK = 30, kMPR_VDCP_AMP = 31,
};
typedef u16 MPR_DEVTYPE;

// ---------------------------------------------------------------------------------------------
// Commands

// Command codes (MPR_CMD).
enum : u16 {
  kMPR_OPEN_PLAY = 1, kMPR_CLOSE_PLAY = 2, kMPR_FFD = 3, kMPR_REW = 4, kMPR_PLAY = 5, kMPR_STOP = 6,
  kMPR_STILL_CMD = 7, kMPR_UPDATE_CLIP = 8, kMPR_SHUTTLE = 9, kMPR_STEP = 10, kMPR_GOTO = 11,
  kMPR_SELECT = 12, kMPR_REVIEW = 13, kMPR_TIMED_PLAY_CMD = 14, kMPR_TIMED_STILL_CMD = 15,
  kMPR_OPEN_RECORD = 16, kMPR_RECORD_ON = 17, kMPR_RECORD_OFF = 18, kMPR_CLOSE_RECORD = 19,
  kMPR_CLIPLIST = 20, kMPR_EJECT = 22, kMPR_DELETE_CLIP = 23, kMPR_STRING = 24, kMPR_SLAVE = 25,
  kMPR_SET_TIMES = 26, kMPR_GET_PROPS = 27, kMPR_SET_PROPS = 28, kMPR_CMD29 = 29,
  kMPR_EMU_CLIPLIST = 31, kMPR_EMU_REMOVED = 32, kMPR_EMU_ADDED = 33, kMPR_ABORT = 35,
};
typedef u16 MPR_CMD;

// Clip refs: 0 none, kMPR_FIRST_CLIP the player's first open clip.
constexpr u32 kMPR_FIRST_CLIP = 0xFFFFFFFFu;

// Payload of Review, Timed Play and Timed Still (wire).
typedef struct TIMED {
  u32 flags;           // kTIMED_
  u8 slot[4];          // not used by the core
  SMPTERec tc;         // Review: the in point to go to
  SMPTERec tc2;        // Review: the out point
  QVT clock;           // clock time
  u16 spare;
  u8 pad[2];
} TIMED;
static_assert(sizeof(TIMED) == 28 && offsetof(TIMED, clock) == 16 && offsetof(TIMED, spare) == 24);

enum : u32 { kTIMED_TC = 0x2, kTIMED_CLOCK = 0x8 };

// Start condition of a command: device mode waits for another player's time code, clock mode for
// a clock time and some extra milliseconds.
typedef struct MPR_WHEN {
  u32 deviceId;      // watched player, 0 = none
  QVT clock;         // day 0 = no clock time
  u32 extra;         // device mode: the SMPTERec to reach (as a word); clock mode: extra milliseconds
} MPR_WHEN;
static_assert(sizeof(MPR_WHEN) == 16);

// Completion of a command: error 0 success, else an MPR_ERROR2TEXT code or -1.
typedef u32 (*MPR_COMPLETION)(u32 deviceId, i32 error, u16 cmd, u32 clipRef, void* data, u32 size,
                              u32 refcon);

struct MPR_DEV;

// One queued command, taken from a pool shared by all players.
typedef struct MPR_ACTION {
  struct MPR_ACTION* next;
  struct MPR_ACTION* prev;
  struct MPR_DEV* player;
  struct MPR_OPENCLIP* openClip;
  u32 clipRef;
  CLIPSPEC spec;           // payload of 1, 8, 16, 23
  CLIPSELECTION sel;       // payload of 4, 11, 26
  i32 error;               // -1 while running
  u8 busy;
  u8 hasCondition;
  MPR_WHEN when;
  u32 conditionDeadline;   // 10 s after queueing
  u32 firstCheck;          // 1 s after queueing
  f32 speed;               // payload of 5, 9
  i16 count;               // payload of 10 (frames), 20 (kind)
  u8 slave[8];             // payload of 25
  TIMED timed;             // payload of 14, 15
  u16 cmd;
  PROP* props;             // 28: the action's own copy; 27: the caller's array
  void* clipList;          // reserved
  Str255 text;             // payload of 24
  MPR_COMPLETION completion;
  u32 refcon;
  u32 generation;          // bumped on every return to the pool
} MPR_ACTION;

// A reference to an action that stays safe after the action went back to the pool: late callbacks
// hold this instead of the bare pointer.
typedef struct MPR_ACTIONREF {
  MPR_ACTION* action;
  u32 generation;
} MPR_ACTIONREF;

// One clip opened by command 1 or 16 on a player whose open clips the core keeps.
typedef struct MPR_OPENCLIP {
  struct MPR_OPENCLIP* next;
  struct MPR_OPENCLIP* prev;
  struct MPR_DEV* player;
  u32 clipRef;             // unique in the program
  u32 driverClip;          // set and used by the driver
  CLIPSPEC spec;           // as given with the open command
  u8 driverArea[56];       // driver-owned
  SMPTERec clipIn;         // the clip's in and out points as the driver knows them
  SMPTERec clipOut;
  u8 record;               // 1: opened by 16
  u8 driverArea2[63];
  void* treeItem;
  u8 driverArea3[64];
} MPR_OPENCLIP;

// Status hook: exactly one of status and desc is given per call.
typedef u32 (*MPR_STATUS_HOOK)(u32 deviceId, DEVSTATUS* status, DEVDESC* desc, u32 refcon);

typedef struct MPR_HOOKENTRY {
  MPR_STATUS_HOOK hook;
  u32 refcon;
} MPR_HOOKENTRY;

// The audio levels a driver reports: one fixed size, so no driver writes past the caller's record.
constexpr u32 kMPR_VU_ENTRIES = 16;
typedef struct MPR_VULEVELS {
  u32 dataFormat;    // format the levels are measured in
  u16 count;         // entries filled
  u16 spare;
  struct {
    u16 channel;     // 1 to 8, 100, 101
    u16 spare;
    f32 level;
  } entry[kMPR_VU_ENTRIES];
} MPR_VULEVELS;

// ---------------------------------------------------------------------------------------------
// Players

typedef u32 (*MPR_MAINPROC)(struct MPR_DEV* player, i16 selector, void* argument);
typedef u8 (*MPR_CONTROLPROC)(struct MPR_DEV* player, MPR_ACTION* action);

// Main selectors.
enum : i16 {
  kMPR_SEL_OPEN = 1,
  kMPR_SEL_KILL = 2,
  kMPR_SEL_IDLE = 3,
  kMPR_SEL_DEFAULTS = 4,
  kMPR_SEL_EDIT = 5,
  kMPR_SEL_REOPEN = 6,
  kMPR_SEL_DESCRIBE = 7,
  kMPR_SEL_ABORT = 8,
  kMPR_SEL_VU = 10,
  kMPR_SEL_EMU_CLIPLIST = 11,
  kMPR_SEL_EMU_ADDED = 12,
  kMPR_SEL_EMU_REMOVED = 13,
  kMPR_SEL_DUE = 14,  // argument -> std::uint64_t: a command is due at that steady-clock instant
};

// One player or emulator.
typedef struct MPR_DEV {
  struct MPR_DEV* next;
  struct MPR_DEV* prev;
  MPR_ACTION* current;         // the action being executed
  MPR_ACTION* queue;           // waiting, oldest first
  void* subscribers;           // network subscribers
  DEVDESC desc;
  DEVSETUP setup;
  DEVSTATUS status;
  SMPTERec cueTarget;          // emulators: the tape emulator's cue target
  u8 statusChanged;
  u8 emulator;
  u8 descChanged;
  MPR_OPENCLIP* openClips;
  void* treeItem;
  void* infoItem;
  MPR_CONTROLPROC control;     // set when opened; none for emulators
  MPR_MAINPROC main;
  u8 opened;
  u8 inCompletion;
  u32 currentClipRef;
  void* driver;                // the driver's own state
  u16 scratchW;
  u32 scratch1;                // simulation: device id to follow
  u32 scratch2;                // simulation: frame offset (i32)
  u32 reconnectMark;           // remote player
  void* pending;               // remote player
  MPR_HOOKENTRY* hooks;        // dynamic array
  u32 hookCount;
  CLIPSPEC* added;             // dynamic arrays of clips reported and not yet fetched
  CLIPSPEC* removed;
  void* emuClipList;           // copy of the last clip list of command 31
  void* addedBlock;            // the caller's blocks of 33 and 32 while their selectors run
  void* removedBlock;
  CLIPSPEC* detected;          // previous result of automatic clip detection
  u32 detectMark;
  u8 detectPending;
  u8 detectPrimed;
} MPR_DEV;

// The player system (one per program).
typedef struct MPRSYS {
  void* servers[3];            // player network listeners
  MPR_DEV* players;
  MPR_DEV* emulators;
  MPR_ACTION* pool;
  void* statusWindow;
  void* tree;
  void* playersRoot;
  void* emulatorsRoot;
  void* controllerPane;
  void* audioPane;
  u32 hookId;
  u16 icons[21];
  Str255 cmdText;
  CLS_SERVER_SETTINGS serverSettings;  // of the player network listeners
  void* monitorsWindow;
  u32 firstMonitorPlayer;
  u32 statusPushMark;
  DEVSETUP* disabled;          // dynamic array: disabled setups, kept to be written back
  u32* disabledAt;             // dynamic array: the number of players written before each of them
} MPRSYS;

extern MPRSYS* gMPRSYS;

// ---------------------------------------------------------------------------------------------
// System and records

u8 MPR_INIT(u32 flags);
u8 MPR_INIT_EXT(u32 flags, u16 port);
u8 MPR_KILL();
void _MPR_IDLE(void* refcon);

MPR_DEV* _MPR_DEV_CREATE_ONE(const DEVSETUP* setup, u8 setDefaults, u8 edit, u8 emulator);
u8 _MPR_DEV_OPEN(MPR_DEV* player);
void _MPR_DEV_DISPOSE_ONE(MPR_DEV* player, u8 keep);
MPR_DEV* _MPR_DEV_FIND(ConstStringPtr name, u32 deviceId, u16 type);
MPR_DEV* _MPR_DEV_FIND_EMU(ConstStringPtr name, u32 deviceId, u16 type);
u8 _MPR_DEV_EXISTS(const MPR_DEV* player);
DEVSETUP* _MPR_GET_SETUP(u32* countOut, u8 emulators);
void _MPR_SAVE_SETUP();
u8 MPR_ATTACH_EMU2PLAYER(u32 emulatorId, u32 playerId);
// A fresh device id that no player (and no kept disabled setup) has.
u32 _MPR_NEW_DEVICE_ID();
// Reads a setup file's bytes into whole records, converting those written in the other byte
// order; names are cut to 63 characters. The count of records; the caller frees *out.
u32 _MPR_SETUPS_FROM_BYTES(const void* bytes, u32 size, DEVSETUP** out, u8 emulators);

// Setup file names (the settings layer adds ".intel").
extern const u8 kMPR_SETUP_FILE[];
extern const u8 kMPR_EMU_SETUP_FILE[];
extern const u8 kMPR_SERVER_SETUP_FILE[];

// ---------------------------------------------------------------------------------------------
// Commands

u8 MPR_CONTROL(u32 deviceId, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when,
               MPR_COMPLETION completion, u32 refcon);
// Announces that a command will be handed to the player at a steady-clock instant (a timed
// command of the server), so that its driver keeps the line free for it: no poll whose reply
// could still be coming then. 1 when the driver took it; players without a line answer 0.
u8 MPR_DUE(u32 deviceId, std::uint64_t steadyUs);
// Ends the player's current action (a driver inside its control routine or its idle).
u8 _MPR_DEV_CONTROL_END(MPR_DEV* player, i32 error, u32 clipRef, void* data, u32 size);
// Ends the action a late callback holds; refused when the action has ended or was reused since.
u8 _MPR_DEV_CONTROL_END(MPR_ACTIONREF ref, i32 error, u32 clipRef, void* data, u32 size);
void _MPR_DEV_DOYOURTHINGS(MPR_DEV* player);
// Ends the timer of the clock-mode starts (the player system's end).
void _MPR_WHEN_KILL();
u8 _MPR_DEV_CONTROL_BEGIN(MPR_DEV* player, MPR_ACTION* action);
MPR_ACTION* _MPR_ACTION_CREATE(MPR_DEV* player);
void _MPR_ACTION_PUTBACK(MPR_DEV* player, MPR_ACTION* action);
void _MPR_ACTION_FAIL(MPR_DEV* player, MPR_ACTION* action);
MPR_ACTIONREF _MPR_ACTION_REF(MPR_ACTION* action);
// The action is current or queued on some player and has not been reused since ref was taken.
u8 _MPR_ACTION_EXISTS(MPR_ACTIONREF ref);
StringPtr _MPR_DEV_GETCMDSTR(MPR_DEV* player, u16 cmd);
// The command routine the panes get: MPR_CONTROL with the same arguments.
u8 _MPR_MONITOR_CONTROL(u32 deviceId, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when,
                        MPR_COMPLETION completion, u32 refcon);

// ---------------------------------------------------------------------------------------------
// Status, description, hooks and errors

u8 MPR_GET_STATUS(u32 deviceId, DEVSTATUS* out);
u8 MPR_DESCRIBE(u32 deviceId, DEVDESC* out);
u8 MPR_ADD_STATUS_HOOK(u32 deviceId, MPR_STATUS_HOOK hook, u32 refcon);
u8 MPR_DEL_STATUS_HOOK(u32 deviceId, MPR_STATUS_HOOK hook, u32 refcon);
u8 MPR_GET_VUMETER_LEVELS(u32 deviceId, MPR_VULEVELS* levels);
u32 _MPR_DEV_MODIFY_STATUS(MPR_DEV* player, u8 side, u32 bits, u8 on);
void _MPR_DEV_MODIFY_DEV_STATUS(MPR_DEV* player, u32 bits, u8 on);
void _MPR_DEV_MODIFIED_CLIP_STATUS(MPR_DEV* player, const MPR_OPENCLIP* clip);
void _MPR_BROADCAST_STATUS(DEVSTATUS* status);
void _MPR_BROADCAST_DESCRIPTION(DEVDESC* desc);
u8 MPR_CLIPLIST_CHANGED(u32 deviceId, const CLIPSPEC* added, const CLIPSPEC* removed, u32 addedCount,
                        u32 removedCount);
void MPR_ERROR2TEXT(i32 error, StringPtr text);
u32 _MPR_DEV_AUTO_CLIPDETECT_COMPLETION(u32 deviceId, i32 error, u16 cmd, u32 clipRef, void* list, u32 size,
                                        u32 refcon);

// Error codes.
enum : i32 {
  kMPR_ERR_FAILED = -1,
  kMPR_ERR_TIMEOUT = -325,
  kMPR_ERR_DISCONNECTED = -326,
  kMPR_ERR_MAX_CLIPS = -327,
  kMPR_ERR_REFUSED = -328,
  kMPR_ERR_CD = -329,
  kMPR_ERR_VTR = -330,
  kMPR_ERR_SOUND = -331,
  kMPR_ERR_NOT_FOUND = -332,
  kMPR_ERR_NOT_OPEN = -333,
};

// ---------------------------------------------------------------------------------------------
// Clip utilities and pickers

u8 MPR_FSPEC_TO_CLIPSPEC(QVFSSPEC* fileSpec, CLIPSPEC* clipSpec);
u8 MPR_CLIPSPEC_TO_FSPEC(const CLIPSPEC* clipSpec, QVFSSPEC* fileSpec, u8 mustExist);
void MPR_CLIPSPEC_TO_TEXT(const CLIPSPEC* clipSpec, StringPtr text);
u8 MPR_DEV_CAN_DO_THIS_FILE(QVFSSPEC* fileSpec, u32 fileType, u32 deviceId);
u8 MPR_FILE_PICKER(CLIPSPEC* clipSpec, u32 deviceId);
u8 MPR_CHOOSE_CLIP(u32 deviceId, CLIPSPEC* clipSpecOut);
u32 MPR_DEVICE_PICKER(const void* address, StringPtr nameOut, u16* typeOut, u16 which);

// The file a client's clip names, for reading or for writing. A bare name (no path, no URL) lives
// in the record folder (the program's home folder); a path or URL must end in the home folder or in
// one of the container folders (the media roots, OS_ALIAS_MEDIA_ROOTS). A name or path part with
// '/', "..", NUL, a control character or a leading '.' is refused, and so is a file the rule puts
// anywhere else. Reading needs an existing file; writing replaces an older file of that name only in
// the home folder (deleted and logged), never in a container folder. 0 with *fileSpec set, else
// kMPR_ERR_NOT_FOUND (fileSpec unchanged).
enum : u8 { kMPR_CLIENT_READ = 0, kMPR_CLIENT_WRITE = 1 };
// The container folders (host paths) the rule accepts besides the home folder. The container base
// sits in the device server above, which installs its list; without one they are the media roots.
typedef std::vector<std::string> (*MPR_CONTAINER_FOLDERS)();
void MPR_SET_CONTAINER_FOLDERS(MPR_CONTAINER_FOLDERS folders);
i32 MPR_CLIENT_FILE(const CLIPSPEC* clipSpec, u8 mode, QVFSSPEC* fileSpec);
// Whether a name from a client may name a file: not empty and without '/', NUL, control characters
// or a leading '.' (so neither "." nor "..").
u8 MPR_CLIENT_NAME_OK(ConstStringPtr name);

// The file format detector of the format tables. The tables sit in the device server above this
// layer, which installs its detector at start; without one every file's format is unknown (0).
typedef u32 (*MPR_FORMAT_DETECT)(QVFSSPEC* file);
void MPR_SET_FORMAT_DETECT(MPR_FORMAT_DETECT detect);

// The graphics-server client (the device server's TavikGcClient) sits above this layer too: the
// server installs its entries at start, and without them a graphics-server player does not open.
// The client raises each outcome as an owner event (event, value) to the callback with its refcon.
struct TavikGcClient;
struct TavikGcPrefs;
typedef void (*MPR_GC_PROC)(TavikGcClient* client, u32 event, u32 value, void* refcon);
typedef struct MPR_GC_HOOKS {
  u8 (*initPref)(TavikGcPrefs* prefs);
  u8 (*editPref)(TavikGcPrefs* prefs);
  TavikGcClient* (*create)(const TavikGcPrefs* prefs, MPR_GC_PROC proc, void* refcon);
  void (*kill)(TavikGcClient** client);
  void (*idle)(TavikGcClient* client);
  u8 (*load)(TavikGcClient* client, u32 localRef, ConstStringPtr name);
  u8 (*select)(TavikGcClient* client, u32 localRef);
  u8 (*play)(TavikGcClient* client, u32 localRef, const QVT* start);
  u8 (*stop)(TavikGcClient* client, u32 localRef);
  u8 (*next)(TavikGcClient* client, u32 localRef);
  u8 (*eject)(TavikGcClient* client, u32 localRef);
  // The server's item table: how many items, and item n's name and end time code (false when
  // there is no such item).
  u32 (*itemCount)(TavikGcClient* client);
  u8 (*item)(TavikGcClient* client, u32 n, StringPtr name63, u32* end);
} MPR_GC_HOOKS;
void MPR_SET_GC_HOOKS(const MPR_GC_HOOKS* hooks);  // NULL: none
const MPR_GC_HOOKS* MPR_GC();                       // NULL when none is installed

// ---------------------------------------------------------------------------------------------
// Object handles: 32-bit object fields (PROP.object, a buffered CLIPSPEC's clip id) carry ids of
// this table, never addresses. An id resolves only to a live object of the kind asked for.

enum : u16 {
  kMPR_HANDLE_WINDOW = 1,
  kMPR_HANDLE_BUFFER = 2,   // a memory buffer holding a clip's data
  kMPR_HANDLE_FSPEC = 3,
  kMPR_HANDLE_RESULT = 4,   // an 8-byte result area
  kMPR_HANDLE_PICTURE = 5,  // a framework block holding a 'PICT' (a movie background)
  kMPR_HANDLE_MOVIE = 6,    // a QT_MOVIE a caller opened and lends to the movie player
};
u32 MPR_HANDLE_NEW(u16 kind, void* object);
void* MPR_HANDLE_GET(u32 id, u16 kind);
void MPR_HANDLE_FREE(u32 id);

// ---------------------------------------------------------------------------------------------
// Wire conversions (each its own inverse)

void _MPR_SWIXEL_DEVSETUP(DEVSETUP* setup, u8 emulator);
void _MPR_SWIXEL_DEVDESC(DEVDESC* desc);
void _MPR_SWIXEL_DEVSTATUS(DEVSTATUS* status);
void _MPR_SWIXEL_CLIPSTATUS(CLIPSTATUS* clip);
void _MPR_SWIXEL_CLIPSPEC(CLIPSPEC* spec);
void _MPR_SWIXEL_CLIPSELECTION(CLIPSELECTION* sel);
void _MPR_SWIXEL_PROP(PROP* prop);
void _MPR_SWIXEL_TIMED(TIMED* timed);

// ---------------------------------------------------------------------------------------------
// Drivers: the two routines of every player type (the emulators of types 6 and 9/10/18 have an
// emulator main routine and no control routine).

#define MPR_DRIVER(NAME)                                                     \
  u32 _MPR_DEV_MAIN_##NAME(MPR_DEV* player, i16 selector, void* argument); \
  u8 _MPR_DEV_CONTROL_##NAME(MPR_DEV* player, MPR_ACTION* action);
MPR_DRIVER(SM)
MPR_DRIVER(QT)
MPR_DRIVER(CDA)
MPR_DRIVER(STILL)
MPR_DRIVER(UVW)
MPR_DRIVER(TAPE)
MPR_DRIVER(MAV)
MPR_DRIVER(VSR)
MPR_DRIVER(VDCP)
MPR_DRIVER(TAVIK_GC)
MPR_DRIVER(REMOTE)
MPR_DRIVER(DUMMY)
MPR_DRIVER(HUMAN)
MPR_DRIVER(OMNEON)
MPR_DRIVER(FWDV)
MPR_DRIVER(FWAVC)
MPR_DRIVER(DEKO)
MPR_DRIVER(TCGEN)
MPR_DRIVER(AVSTREAM)
MPR_DRIVER(ORMIXP)
MPR_DRIVER(MIRRORED)
MPR_DRIVER(PROMPTER)
MPR_DRIVER(TEXT)
MPR_DRIVER(QRCP)
MPR_DRIVER(VDCP_AMP)
#undef MPR_DRIVER
u32 _MPR_DEV_EMU_MAIN_TAPE(MPR_DEV* player, i16 selector, void* argument);
u32 _MPR_DEV_EMU_MAIN_VDCP(MPR_DEV* player, i16 selector, void* argument);

// The human-operated deck's request windows (class 'MPRu').
constexpr u32 kMPR_HUMAN_CLASS = FOURCC("MPRu");
u8 _MPR_DEV_HUMAN_ASK(MPR_ACTION* action, MPR_DEV* player, ConstStringPtr message);
// Element hit (message 14, element number in a): item 3 done, item 4 failed.
u32 _MPR_DEV_HUMAN_ASK_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element, std::uintptr_t x,
                            void* userData);

// One open request. Without a window layer the request is a hidden window of our own: it is kept
// here, and its items are clicked through the hook with the request as user data.
typedef struct MPR_HUMAN_REQUEST {
  struct MPR_HUMAN_REQUEST* next;
  struct MPR_HUMAN_REQUEST* prev;
  u32 windowClass;         // kMPR_HUMAN_CLASS
  MPR_ACTIONREF action;    // the command waiting on the operator
  u32 deviceId;
  Str255 title;
  Str255 message;          // text field 1
  Str255 playerName;       // text field 2
  struct QVWIND* window;   // the window layer's window, when there is one
} MPR_HUMAN_REQUEST;
MPR_HUMAN_REQUEST* _MPR_DEV_HUMAN_REQUESTS();
// Closes the requests of one player (0: all of them); answers how many were closed.
u32 _MPR_DEV_HUMAN_CLOSE_ALL(u32 deviceId);

// ---------------------------------------------------------------------------------------------
// The player network server and the remote player (listeners, subscribers, the remote protocol)

// Message codes of the player protocol.
enum : u32 {
  kMPR_MSG_LIST = 0x6D707220,         // 'mpr ': optional i16, 1 = emulators
  kMPR_MSG_LIST_REPLY = 0x6D707221,   // array of MPR_LISTENTRY
  kMPR_MSG_SUBSCRIBE = 0x6D707222,    // one MPR_LISTENTRY
  kMPR_MSG_SUBSCRIBED = 0x6D707223,   // DEVDESC then DEVSTATUS, empty when refused
  kMPR_MSG_UNSUBSCRIBE = 0x6D707224,  // one MPR_LISTENTRY
  kMPR_MSG_UNSUBSCRIBED = 0x6D707225,
  kMPR_MSG_STATUS = 0x6D707226,       // DEVSTATUS push
  kMPR_MSG_COMMAND = 0x6D707227,      // RMTACTION; the acknowledgement returns it unchanged
  kMPR_MSG_COMPLETION = 0x6D707228,   // RMTACTION header with the result
  kMPR_MSG_DESCRIPTION = 0x6D707229,  // DEVDESC push
};

// One player in a list reply, or the subscriber and the player of a (un)subscribe (wire).
typedef struct MPR_LISTENTRY {
  Str63 name;          // player name, or the subscriber's user name
  u32 deviceId;
  u32 flags;           // setup flags
  i16 type;
  u8 pad[2];
} MPR_LISTENTRY;
static_assert(sizeof(MPR_LISTENTRY) == 76);
void _MPR_SWIXEL_LISTENTRY(MPR_LISTENTRY* entry);

// A command over the network: this header, the payload, a 4-byte gap, and for Open Clip (Play)
// with kCLIPSPEC_BUFFER the clip's data up to the end of the message (wire).
typedef struct RMTACTION {
  u8 links[8];         // the sender's own, no meaning on the wire
  u32 deadline;        // the sender's own
  u32 sequence;        // the sender's request number, returned as sent
  u32 deviceId;        // the player on the server
  u16 cmd;
  u8 pad[2];
  u32 clipRef;         // request: the caller's; completion: the result's
  u32 whenDevice;      // condition: watched player
  SMPTERec whenTime;   // condition: clock time, time part
  u32 whenDay;         // condition: clock time, day number
  u32 whenExtra;       // condition: time code or extra milliseconds (travels unconverted)
  i32 error;           // completion: the result
  u32 senderId;        // the remote player's own device id, returned as sent
  u32 completion;      // the sender's completion token, 0 = none wanted; returned as sent
  u32 refcon;          // the sender's refcon token, returned as sent
  u8 scratch[8];       // the server's own
  u32 size;            // payload bytes
} RMTACTION;
static_assert(sizeof(RMTACTION) == 72);
constexpr u32 kMPR_RMT_HEADER = 76;  // header and gap: no command message is shorter

// Header fields, and the payload of commands below 36 (request 1 or completion 0) when payload is
// given, size bytes of it as the header says; toWire says the header is in host order now.
// Whole records only, never past size.
void _MPR_SWIXEL_RMTACTION(RMTACTION* action, u8* payload, u8 request, u8 toWire);
void _MPR_SWIXEL_RMTACTION_CNTXT(u16 cmd, u8* payload, u32 size, u8 request);
// The payload size a command sends when its caller gave data (0 for none or cmd 34 and above).
u32 _MPR_DEV_ACTIONCONTEXTSIZE(u16 cmd, const void* data);
// Checks a payload as received: 0 when it fits its command, else kMPR_ERR_REFUSED.
i32 _MPR_RMT_CHECK_PAYLOAD(u16 cmd, const u8* payload, u32 size, u8 request);

// One subscriber of a player.
typedef struct MPR_SUBSCRIBER {
  struct MPR_SUBSCRIBER* next;
  struct MPR_SUBSCRIBER* prev;
  void* treeItem;
  Str63 name;
  u32 pipeId;          // the pipe's registry handle, never its address
  u8 listener;         // index of the listener in the system block
  u8 statusPending;
  u8 descPending;
} MPR_SUBSCRIBER;

// Who may use the player server: peers by address and mask, each read-only (list, subscribe) or
// read-write (commands too), and the one local address its listeners take connections on (0 every
// address of this machine). Kept in the settings record "MPR Server Access"; a record written
// before the address was kept reads as every address.
constexpr u32 kMPR_ACCESS_ENTRIES = 16;
enum : u8 { kMPR_ACCESS_READ = 1, kMPR_ACCESS_WRITE = 2 };
typedef struct MPR_SRV_ACCESS {
  u32 count;
  struct {
    u32 ip;            // host order
    u32 mask;
    u8 rights;         // kMPR_ACCESS_
    u8 pad[3];
  } entry[kMPR_ACCESS_ENTRIES];
  u32 listenIp;        // host order
} MPR_SRV_ACCESS;
static_assert(sizeof(MPR_SRV_ACCESS) == 8 + 12 * kMPR_ACCESS_ENTRIES);
extern const u8 kMPR_SERVER_ACCESS_FILE[];
// The partner server, known to the device server, gets read-write access (0: none).
void MPR_SRV_SET_PARTNER(u32 ip);
// The same by its address record (null: none): a host name is resolved now and again whenever the
// access list loads; until it resolves the partner has no more rights than the list gives.
void MPR_SRV_SET_PARTNER_ADR(const CLS_ADR* partner);
// What the peer of a pipe may do (0 nothing).
u8 _MPR_SRV_RIGHTS(CLS_PIPE* pipe);

u8 _MPR_SRV_INIT(MPRSYS* system, CLS_SERVER_SETTINGS* settings);
u8 MPR_CLS_SRV_MSG(CLS_SERVER* listener, u32 code, void* data, u32 size, CLS_PIPE* pipe);
void MPR_CLS_SRV_STATUS(CLS_PIPE* pipe, i16 status);
void _MPR_SRV_KILL(MPRSYS* system);
void _MPR_SRV_IDLE(MPRSYS* system);
void _MPR_SRV_DEV_STATUS_CHANGED(MPRSYS* system, DEVSTATUS* status);
void _MPR_SRV_DEV_DESC_CHANGED(MPRSYS* system, DEVDESC* desc);
u8 _MPR_DEV_CONTROL_REMOTE_IMMED(MPR_DEV* player, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when,
                                 MPR_COMPLETION completion, u32 refcon);
// The remote player's message hook (it frees data); and, for the fuzz program, a request the
// remote player waits for as if sent (sequence 0 drops them all).
u32 _MPR_DEV_REMOTE_PIPE_DATA(void* player, u32 code, void* data, u32 size, CLS_PIPE* pipe);
void _MPR_DEV_REMOTE_EXPECT(MPR_DEV* player, u32 sequence, u16 cmd, MPR_COMPLETION completion, u32 refcon);

// ---------------------------------------------------------------------------------------------
// The player panes

void MPR_PANE_UPDATE_STATUS(DEVSTATUS* status);
void MPR_PANE_UPDATE_DESCRIPTION(DEVDESC* desc);
void MPR_PANE_DEVICE_REMOVED(u32 deviceId);
