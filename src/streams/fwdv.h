// FireWire DV devices: DV decks and camcorders whose tape transport is driven with AV/C commands,
// and DV converters that carry a stream only. A device is opened on the platform's DV handler for
// tape control (flag 1) or DV I/O (flag 2); tape control runs a status task every frame that
// reports transport and time code to the owner, and offers the eleven tape commands with our own
// time-code search. Devices behind an auto switch get its serial control pipe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/qv_types.h"
#include "framework/smpte.h"
#include "net/cls_adr.h"

struct QVASYNC;
struct CLS_PIPE;
struct OS_FW_HANDLER;
struct OS_FW_CONTROL;

// Device types of the settings.
enum : u8 {
  kFWDV_TYPE_STREAM = 0,  // DV stream only
  kFWDV_TYPE_AVC = 1,     // an AV/C device with tape control
  kFWDV_TYPE_SWITCH = 2,  // a DV device behind an auto switch on a control pipe
};

// Device flags; the option flags of the settings share the values from 0x0004 up.
enum : u32 {
  kFWDV_TAPE_CONTROL = 0x0001,
  kFWDV_DV_IO = 0x0002,
  kFWDV_TRANSCODE = 0x0004,
  kFWDV_ORMIX = 0x0008,
  kFWDV_DECK_SEEKS = 0x0020,   // the deck seeks a time code itself; clear: our own search
  kFWDV_LOOP = 0x0040,
  kFWDV_AUDIO_METER = 0x0080,
  kFWDV_CAPTURE_AT_OPEN = 0x0100,
  kFWDV_REFERENCE_MOVIE = 0x0200,
  kFWDV_STILL_AUDIO = 0x0400,
  kFWDV_ACCEPT_MOVIES = 0x0800,
  kFWDV_EDITED = 0x1000,
  kFWDV_NO_MONITOR = 0x2000,
};

// Status bits reported to the owner.
enum : u32 {
  kFWDV_ST_PLAY = 0x001,
  kFWDV_ST_STOP = 0x002,
  kFWDV_ST_NO_MEDIUM = 0x004,
  kFWDV_ST_OFFLINE = 0x008,
  kFWDV_ST_SHUTTLE = 0x010,
  kFWDV_ST_STILL = 0x020,
  kFWDV_ST_FFWD = 0x040,
  kFWDV_ST_REWIND = 0x080,
  kFWDV_ST_RECORD = 0x200,
  kFWDV_ST_LAST_FRAME = 0x400,
};

// Tape commands.
enum : i32 {
  kFWDV_PLAY = 1,
  kFWDV_STOP = 2,
  kFWDV_PAUSE = 3,
  kFWDV_SHUTTLE = 4,
  kFWDV_EJECT = 5,
  kFWDV_FFWD = 6,
  kFWDV_REWIND = 7,
  kFWDV_RECORD = 8,
  kFWDV_JOG = 9,
  kFWDV_GOTO = 10,
  kFWDV_GIVE_UP = 11,
};

// Owner report kinds and subs.
enum : u32 {
  kFWDV_REPORT = 1,
  kFWDV_REPORT_TIME = 1,
  kFWDV_REPORT_STATUS = 2,
};

// The settings of one device (4552 bytes, stored in the player setup's driver area byte for byte,
// host order).
typedef struct FwdvPrefs {
  u64 deviceId;          //    0: the handler's unique id; 0 = the first device listed
  u32 playBuffer;        //    8: frames per play-out read block; 0 means 25
  u8 reserved0;          //   12
  u8 deviceType;         //   13: kFWDV_TYPE_*
  u8 reserved1[2];       //   14
  CLS_ADR pipe;          //   16: the auto switch's control pipe; kind 0 = none
  u32 options;           //  472: option flags
  u16 compressionSize;   //  476
  u8 compression[4000];  //  478: the stream's compression settings container
  u16 streamPort;        // 4478: streaming TCP port
  u32 captureBuffer;     // 4480: capture buffer in frames (at least 125)
  u32 recordKind;        // 4484: recording file kind for ".mov" files
  u8 mirrorPath[64];     // 4488: length-prefixed volume name of the mirror copies
} FwdvPrefs;
static_assert(sizeof(FwdvPrefs) == 4552);
static_assert(offsetof(FwdvPrefs, pipe) == 16 && offsetof(FwdvPrefs, options) == 472);
static_assert(offsetof(FwdvPrefs, compression) == 478 && offsetof(FwdvPrefs, streamPort) == 4478);
static_assert(offsetof(FwdvPrefs, captureBuffer) == 4480 && offsetof(FwdvPrefs, mirrorPath) == 4488);

// One row of the device list.
typedef struct FwdvDeviceEntry {
  Str63 name;
  u64 id;
} FwdvDeviceEntry;

typedef struct FWDV_DEVICE FWDV_DEVICE;
// The owner's hook: kind 1 with sub 1 (data = the SMPTERec) or sub 2 (data = the u32 status).
// Refcons are pointer-wide so that an owner's address survives the trip.
typedef u32 (*FwdvOwnerHook)(FWDV_DEVICE* device, u32 kind, u32 sub, void* data, u32 size, std::uintptr_t refcon);
// A command's end: 0 done, -1 failed or given up.
typedef void (*FwdvCompletion)(i32 result, std::uintptr_t refcon);

// ---- settings and the device list ----
void FWDV_INIT_PREFS(FwdvPrefs* prefs);
// The listed devices (MEM_DB_OBJCOUNT gives the count), each logged; NULL without a handler,
// without devices or without memory.
FwdvDeviceEntry* FWDV_DEVICE_LIST();
void FWDV_DEVICE_LIST_DISPOSE(FwdvDeviceEntry** list);

// ---- devices ----
FWDV_DEVICE* FWDV_DEVICE_OPEN(u32 idLow, u32 idHigh, u32 flags, FwdvOwnerHook hook, std::uintptr_t refcon,
                              ConstStringPtr name, const FwdvPrefs* prefs);
void FWDV_DEVICE_CLOSE(FWDV_DEVICE** device);
// One AV/C transaction; the response lands in the device's buffer. 1 when the device answered
// accepted, stable or interim; 0 otherwise.
u8 FWDV_DEVICE_RAW_AVC_CONTROL(FWDV_DEVICE* device, const u8* command, i16 length);
// The tape commands 1 to 11; 0 for any other, a NULL device or one without tape control.
u8 FWDV_DEVICE_VTR_CONTROL(FWDV_DEVICE* device, i32 command, f32 value, const SMPTERec* timeCode,
                           FwdvCompletion completion, std::uintptr_t refcon);
// The auto switch's direction message (0 play-out, 1 capture), written twice 30 ticks apart.
bool _FWDV_DEVICE_AUTO_SWITCH(FWDV_DEVICE* device, u8 capture);

// ---- DV capture and play-out (devices opened with kFWDV_DV_IO) ----
// One open DV file of a device: a play-out file, or a recording.
typedef struct FwdvDvFile FwdvDvFile;

// I/O modes.
enum : u32 {
  kFWDV_IO_PLAYOUT = 1,
  kFWDV_IO_CAPTURE = 2,
  kFWDV_IO_OWNER_FED = 4,  // frames come from and go to the owner hook
};

// Owner-fed kinds: kind 2 a frame read (data the frame, size its bytes); kind 3 the next frame to
// play (data points to the frame pointer, which the owner may set; size the frame size).
enum : u32 {
  kFWDV_REPORT_FRAME_IN = 2,
  kFWDV_REPORT_FRAME_OUT = 3,
};

// DV file commands.
enum : i32 {
  kFWDV_DV_START_PLAYOUT = 12,
  kFWDV_DV_START_CAPTURE = 13,
  kFWDV_DV_RECORD_ON = 14,
  kFWDV_DV_RECORD_OFF = 15,
  kFWDV_DV_PLAY = 16,
  kFWDV_DV_STOP = 17,
  kFWDV_DV_STILL = 18,
  kFWDV_DV_GOTO_START = 19,
  kFWDV_DV_GOTO_END = 20,
  kFWDV_DV_GOTO = 21,
  kFWDV_DV_STEP = 22,
  kFWDV_DV_SHUTTLE = 23,
};

// Starts the direction (stopping the other); the I/O running flag, 0 without DV I/O.
u8 FWDV_DEVICE_DV_IO_START(FWDV_DEVICE* device, u32 mode);
u8 FWDV_DEVICE_DV_IO_STOP(FWDV_DEVICE* device);
// Mode 0 opens a file for play-out (in and out optional; the length into duration; kind 1 or 2
// picks the first or second DV audio pair); modes 1 and 2 create a recording (duration the
// length asked for, kind the media-file kind, 0 by the name; header_seconds the header rewrite
// interval). NULL on failure, logged.
FwdvDvFile* FWDV_DEVICE_DV_FILE_OPEN(FWDV_DEVICE* device, const QVFSSPEC* file, u16 mode, SMPTERec* duration,
                                     const SMPTERec* in, const SMPTERec* out, u32 kind, u8 loop,
                                     u16 headerSeconds);
// NULL-safe; the file's position as a time code into position when given; clears the pointer.
void FWDV_DEVICE_DV_FILE_CLOSE(FwdvDvFile** file, SMPTERec* position);
void FWDV_DEVICE_DV_FILE_PRESET_TC(FwdvDvFile* file, const u32 preset[2]);
void FWDV_DEVICE_DV_FILE_SET_SELECTION(FwdvDvFile* file, const SMPTERec* in, const SMPTERec* out);
// The DV file commands 12 to 23; value carries an f32 for 22 and 23.
u8 FWDV_DEVICE_DV_CONTROL(FWDV_DEVICE* device, FwdvDvFile* file, i32 command, u32 value, const SMPTERec* timeCode);

// What the DV half shows (for its owner, the monitor and tests).
typedef struct FwdvDvInfo {
  u8 ioRunning, inputRunning, outputRunning, handlerOpen, streamAlive, underrun;
  u32 playState;
  i32 lastError;
  u32 completions;       // frame completions run so far
  u32 poolInUse;         // capture blocks in use
  u32 poolFree;          // capture blocks waiting
  u8 readWanted;
  u16 outNumber, inNumber, dvLevel;
  u32 transcoderId, encoderId;
  u16 crossDemuxIn[2], crossDemuxAudio[2], crossMeterIn[2], crossEncoderVideo[2];  // number, level
  struct QVWIND* monitor;
} FwdvDvInfo;
void FWDV_DEVICE_DV_INFO(FWDV_DEVICE* device, FwdvDvInfo* out);
// The frame, position, selection and block state of a file.
typedef struct FwdvDvFileInfo {
  u32 in, end, current, position, total, perBlock, blockCount;
  i32 currentBlock, nextBlock, readingBlock;
  u32 mainPending, mirrorPending;
  u8 mode, growing, loop;
  u8 ready;              // the current and the read-ahead block are read (or hold no frames)
  u32 kind;              // the main media file's kind
  u8 mirror;             // a mirror copy is written
} FwdvDvFileInfo;
void FWDV_DEVICE_DV_FILE_INFO(const FwdvDvFile* file, FwdvDvFileInfo* out);
// Play-out file records alive: a closed file counts until its media file has closed.
u32 FWDV_DEVICE_DV_PLAY_FILE_COUNT();
// Recording records alive: a closed recording counts until its main file and mirror have closed.
u32 FWDV_DEVICE_DV_RECORD_FILE_COUNT();
// The monitor window's hook (layout 4900).
u32 _FWDV_DEVICE_MONITOR(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                         std::uintptr_t x, void* userData);
// Frames read into a block (false when not read).
bool FWDV_DEVICE_DV_FILE_BLOCK_READ(const FwdvDvFile* file, u32 block);
// Zeroes the audio data of each DIF sequence of a frame (options bit 4: the first half only).
void _FWDV_SILENCE_FRAME(u8 options, u8* frame, u32 size);

// ---- the settings panels ----
// The tape panel (tape not 0) or the DV panel, modally; true when confirmed, the record changed
// in place. Without a window layer nothing is shown and 0 is answered.
u8 FWDV_EDIT_PREFS(FwdvPrefs* prefs, u8 tape);
// Called while the server's settings dialog is built: adds nothing.
void FWDV_DEVICE_APPEND_PREFS();
// One row of the device choice: the name, " - " and the id in 16 lower-case hex digits.
void _FWDV_DEVICE_PREFS_PICK(const void* list, u16 index, StringPtr text);

// ---- what a device shows (for its owner and tests) ----
u32 FWDV_DEVICE_STATUS_BITS(const FWDV_DEVICE* device);
SMPTERec FWDV_DEVICE_TIME(const FWDV_DEVICE* device);
ConstStringPtr FWDV_DEVICE_NAME(const FWDV_DEVICE* device);
u32 FWDV_DEVICE_FLAGS(const FWDV_DEVICE* device);
bool FWDV_DEVICE_SEARCHING(const FWDV_DEVICE* device);
const u8* FWDV_DEVICE_RESPONSE(const FWDV_DEVICE* device, u32* length);
u32 FWDV_DEVICE_DROPPED_FRAMES(const FWDV_DEVICE* device);
// Open devices.
u32 FWDV_DEVICE_COUNT();

// The status task's step, run every frame by the device's interval task.
void _FWDV_DEVICE_VTR_TASKS(u32 result, void* refcon);
// The exit hook: closes every device still open.
void _FWDV_KILL(void* refcon);
