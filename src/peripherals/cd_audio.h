// The CD audio back end under the CD player: it finds a mounted audio CD (a locked volume whose
// first root item is a 'trak' file), keeps the disc's table of contents, the drive's audio status
// and the position, tells its owner of every change, lists the tracks and runs the transport.
// It reaches the drive through one request procedure in the manner of a CD-ROM driver's audio
// control calls. No drive layer is on this host yet, so by default every request fails; tests and
// a later drive layer install their own (CD_AUDIO_SET_DRIVE). Disc times are minutes, seconds and
// frames of 1/75 s; towards the owner they are time codes in the process format.
#pragma once

#include "framework/qv_types.h"
#include "framework/smpte.h"

// Drive request codes.
enum : i16 {
  kCD_REQ_STATUS = 8,          // answer word 0 bit 0: a disc is in the drive
  kCD_REQ_READ_TOC = 100,      // word 0 the type: 1 first, last track; 2 lead-out; 3 start addresses
  kCD_REQ_READ_Q = 101,        // sub-channel Q: control, track, index, track time, disc time
  kCD_REQ_TRACK_SEARCH = 103,  // word 0 address type (1 m:s:f, 2 track), 1-3 address, 4 play, 5 mode
  kCD_REQ_PLAY = 104,          // word 0 address type, 1-3 stop address, 4 flag, 5 mode
  kCD_REQ_PAUSE = 105,         // word 0: 1 pause, 0 resume
  kCD_REQ_STOP = 106,          // word 0 address type, 1-3 address
  kCD_REQ_AUDIO_STATUS = 107,  // status, play mode, control, disc time
  kCD_REQ_READ_VOLUME = 112,   // words 0, 1: left and right level 0-255
};

// The drive request block: cleared before every request. Every number in parameters and answers is
// BCD except the volume levels. Read answers:
//  - table of contents type 1: words 0, 1 first and last track; type 2: words 0-2 the lead-out
//    m, s, f; type 3 (word 1 the first track wanted): 4 bytes per track into the buffer (a byte
//    without meaning, m, s, f);
//  - sub-channel Q: word 0 control, 1 track, 2 index, 3-5 track time m, s, f;
//  - audio status: word 0 status, 1 play mode, 2 control, 3-5 disc time m, s, f.
typedef struct CdRequest {
  i16 code;
  u16 param[11];
  u8* buffer;       // type-3 reads
  u32 bufferSize;
} CdRequest;

struct CdAudio;
// The drive layer: carries out one request on the drive, true when it did; a failure sets *error
// (0 when no drive layer answers, else a code of the error table).
typedef bool (*CD_AUDIO_DRIVE)(CdAudio* cd, CdRequest* request, i16* error);
// NULL puts back the default, which fails every request with error 0.
void CD_AUDIO_SET_DRIVE(CD_AUDIO_DRIVE drive);

// Owner messages.
enum : u32 {
  kCD_MSG_OPENED = 1,
  kCD_MSG_CLOSING = 2,
  kCD_MSG_INSERTED = 3,
  kCD_MSG_REMOVED = 4,
  kCD_MSG_ERROR = 5,          // data: the u32 error code; answer 1 to keep it out of the log
  kCD_MSG_STATUS = 6,         // u32
  kCD_MSG_PLAY_MODE = 7,      // u32
  kCD_MSG_CONTROL = 8,        // u8
  kCD_MSG_DISC_TIME = 9,      // SMPTERec
  kCD_MSG_TRACK_TIME = 10,    // SMPTERec
  kCD_MSG_TRACK = 11,         // u8
  kCD_MSG_INDEX = 12,         // u8
};

// Audio status values of the drive.
enum : u32 { kCD_PLAYING = 0, kCD_PAUSED = 1, kCD_STOPPED = 3, kCD_IDLE = 5 };

typedef u32 (*CD_AUDIO_HOOK)(CdAudio* cd, u32 message, void* data, void* refcon);

// One opened drive, zero-filled at creation. Times and tracks are kept in binary.
typedef struct CdAudio {
  CdRequest request;
  u16 volume;          // the CD's volume reference
  u16 driver;          // the drive's reference (the volume's, on this host)
  u32 hookId;          // the polling idle hook, 0 when the owner polls
  CD_AUDIO_HOOK callback;
  void* refcon;
  u8 discPresent;
  u32 audioStatus;     // initially kCD_IDLE
  u32 playMode;        // initially 9
  u8 control;
  u8 discMin, discSec, discFrame;
  u8 firstTrack, lastTrack;
  u8 leadMin, leadSec, leadFrame;
  u8 track, index;
  u8 trackMin, trackSec, trackFrame;
} CdAudio;

// An entry of CD_AUDIO_LIST_DRIVES.
typedef struct CdDriveEntry {
  u8 name[64];   // volume name, length-prefixed
  u16 drive;     // 1-based
  u16 volume;
  u8 spare;
} CdDriveEntry;

// An entry of CD_AUDIO_LIST_TRACKS.
typedef struct CdTrackEntry {
  u8 name[64];   // the track file's name, length-prefixed
  u16 track;     // 1-based
  SMPTERec duration;
  u8 startMin, startSec, startFrame;
  QVFSSPEC file;
} CdTrackEntry;

// Flags bit 0: poll from an idle hook "CD Audio". Drive 0 means 1. NULL on failure, reported.
CdAudio* CD_AUDIO_INIT(CD_AUDIO_HOOK callback, i16 drive, u8 flags, void* refcon);
void CD_AUDIO_KILL(CdAudio* cd);
// One poll of the drive; 0 for NULL or when a request failed.
u8 CD_AUDIO_IDLE(CdAudio* cd);
// The audio CD volumes; the array (a MEM_DB_ block of CdDriveEntry) goes to the caller when asked.
u8 CD_AUDIO_LIST_DRIVES(CdDriveEntry** drives);
// The tracks of the disc (a MEM_DB_ block of CdTrackEntry); 0 without a disc or table of contents.
u8 CD_AUDIO_LIST_TRACKS(CdAudio* cd, CdTrackEntry** tracks);
// Selectors 0 track, 1 index, 2 last track, 3 disc time, 4 track time, 5 total time, 6 status,
// 7 play mode, 8 control, 9 volume (two bytes, percent), 10 disc present.
u8 CD_AUDIO_GET_PROPERTY(CdAudio* cd, u32 selector, void* out);
// Operations 0 play, 1 play range, 2 stop, 3 pause toggle, 4 eject, 5 previous, 6 next, 7 cue range.
u8 CD_AUDIO_TRANSPORT(CdAudio* cd, u32 operation, u16 track1, u16 track2, const SMPTERec* time1,
                      const SMPTERec* time2);

// BCD and the disc-time conversions (exposed for the drive layers and tests).
u8 CD_AUDIO_TO_BCD(u8 value);
u8 CD_AUDIO_FROM_BCD(u8 bcd);
SMPTERec CD_AUDIO_TIME_TO_SMPTE(u8 minutes, u8 seconds, u8 frames);
void CD_AUDIO_SMPTE_TO_TIME(const SMPTERec* time, u8* minutes, u8* seconds, u8* frames);
