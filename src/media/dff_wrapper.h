// The recording wrapper: a media-file object made for writing one of the wrapped kinds (format
// codes 0xFF......) records into several essence files of its own (DV, MPEG, YUV or data video,
// an AIFF file per audio channel or channel pair, a time-code file) and keeps, while it records,
// a reference movie in the object's own file whose tracks point into those files. The essence
// files are ordinary media-file objects owned by the wrapper; the movie is a framework movie
// object whose worker adds the sample references and saves. Everything here runs on the main
// thread, from the hooks of the essence files and of the movie object.
//
// The kind is the low 24 bits of the format code: bits 0-3 the audio channels recorded into
// files, 0x10 two channels a file, 0x60 the essence folder (0x20 "media.dir", 0x40 "Media",
// else the movie's folder), 0x80 a proxy data file, 0x100 a one-sample time-code file from the
// preset time code, 0x200 the time code shown, 0xF000 the video file's format, 0x20000 audio
// not taken from the DV frames, 0x40000 left/right labels, 0x80000 the movie kept locked between
// saves, 0x100000 a time-code file written only by the owner.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/qv_types.h"
#include "media/dff.h"
#include "media/qv_qt.h"

// Kind bits.
enum : u32 {
  kDFFW_AUDIO_COUNT = 0x0000000F,
  kDFFW_PAIRS = 0x00000010,
  kDFFW_FOLDER = 0x00000060,
  kDFFW_FOLDER_MEDIADIR = 0x00000020,
  kDFFW_FOLDER_MEDIA = 0x00000040,
  kDFFW_PROXY = 0x00000080,
  kDFFW_TC_PRESET = 0x00000100,
  kDFFW_TC_SHOWN = 0x00000200,
  kDFFW_VIDEO = 0x0000F000,
  kDFFW_VIDEO_NONE = 0x0000F000,
  kDFFW_NO_DV_AUDIO = 0x00020000,
  kDFFW_LR_LABELS = 0x00040000,
  kDFFW_LOCKED = 0x00080000,
  kDFFW_TC_OWNER = 0x00100000,
};

constexpr u32 kDFFW_MAX_FILES = 20;

// Wrapper states.
enum : u16 { kDFFW_FAILED = 0, kDFFW_OPENING = 1, kDFFW_OPEN = 2, kDFFW_CLOSING = 3 };

// The time-code record handed to the time-code writer (host order).
typedef struct DFF_TC_RECORD {
  u32 real;           // 'real'
  u32 flags;          // bit 0 drop frame
  u16 hours, minutes, seconds, frames;
  u32 timeScale;
  u32 frameDuration;
  u32 zero;
} DFF_TC_RECORD;
static_assert(sizeof(DFF_TC_RECORD) == 28);

// One entry of a pre-record ring: where a write went in its file.
typedef struct DFF_PRER_ENTRY {
  u64 offset;
  u32 bytes;
} DFF_PRER_ENTRY;

typedef struct DFF_WRAPPER DFF_WRAPPER;

// One essence file.
typedef struct DFF_WRAPPER_TRACK {
  DFF_WRAPPER* wrapper;
  DFF* dff;                 // NULL once closed
  u8 open, primary, failed, recordingStarted;
  u8 video, timeCode, audio;
  u8 mono, odd;             // audio: one channel; the first channel of a DV pair
  std::vector<u8> dvAudio;  // audio taken from the DV frames: three times the first frame's bytes
  QVFSSPEC spec;
  DATADESCRIPTION description;  // copied when the first write completes
  u8 descriptionTaken;
  // Pre-record: the ring of the writes that went into the circular region at the start of the data.
  u64 sinceRewind;
  std::vector<DFF_PRER_ENTRY> ring;
  u32 ringIndex, ringFill;
  u64 writesMade;           // writes queued to the file
  u64 writesDone;           // their completions
  u64 liveFrom;             // the first write (from 1) referenced as it completes
  u8 preRecordActive;
  u8 switchRequested;       // the switch-over comes at the next write
  u8 ringPending;           // the ring is to be referenced once the track is set up
  u32 format;
  u32 channelMask;          // 1, 2, 4 ... mono files; 3, 12, 48 ... pairs
  u32 amsk;                 // the copy given to the file as its 'Amsk'
  u32 audioNumber;          // from 1
  u16 stream;               // 0 the video file, 1 the proxy
  u8 trackSetUp, trackSetUpTried, embeddedAudio, lrLabels, tcReferenced;
  i32 track;                // the movie track (and its media), -1 none
  i32 audioTrack;           // the embedded DV audio's track, -1 none
  u32 dataRef;              // of the track, from 1
  u32 timeScale, audioTimeScale, sampleDuration, audioFramesPerVideoFrame;
  u32 audioBytesPerVideoFrame, bytesPerVideoFrame;
  u64 audioFramesWritten;   // audio taken from the DV frames into this file
  DFF_TC_RECORD firstRecord;
  u8 firstRecordKept;
} DFF_WRAPPER_TRACK;

struct DFF_WRAPPER {
  DFF_WRAPPER_TRACK tracks[kDFFW_MAX_FILES];
  u16 count;
  u16 state;
  u16 opened, failed;
  u8 headerReady, recordingStarted, tcWritten, preRecordOn;
  DFF* owner;
  u32 kind;
  u32 preRecord;            // the owner's 'prer' at creation, 0 = none
  QVQTTHING* movie;
  QVCOOKIE cookie;          // the movie object's refcon
  u8 saved;                 // a save of the movie succeeded
  u8 saveFailed;
  u8 closing;               // the owner has closed
  u8 closeNow;              // closed with close flag 2
  u8 inClose;               // the essence files are being closed
  u8 ended;                 // the end of the recording has begun
  u8 creating;              // the essence files are being made
  u8 touched;               // essence files were made (the owner's file is ours to replace)
  u8 abandoned;             // a synchronous creation failed: the files' events are ignored
  u64 lastPosition;         // the primary file's last completed write position, for the owner's event 7
};

// The kind of a format code, 0 for codes whose top byte is not 0xFF.
u32 DFF_WRAPPER_KIND(u32 format);

bool _DFF_WRAPPER_NEW(DFF** dff);
bool _DFF_WRAPPER_CONTROL(DFF* dff, u32 op);
bool _DFF_WRAPPER_WRITE_HEADER(DFF* dff);
bool _DFF_WRAPPER_CLOSE(DFF** dff, u32 flags);
void _DFF_WRAPPER_CLOSE_CHECK(DFF_WRAPPER* wrapper);
bool _DFF_WRAPPER_WRITE_VIDEO_SAMPLES(DFF* dff, u32 a1, u32 a2, u32 countLo, u32 countHi, const void* data,
                                      u32 bytesLo, u32 bytesHi, MEMOBJ* block, const DATADESCRIPTION* description,
                                      u16 stream);
bool _DFF_WRAPPER_WRITE_AUDIO_SAMPLES(DFF* dff, const void* data, u32 bytes, u32 sampleFrames, MEMOBJ* block,
                                      u32 channelMask, const DATADESCRIPTION* description);
// data is a DFF_TC_RECORD.
bool _DFF_WRAPPER_WRITE_TC_SAMPLES(DFF* dff, const void* data, u32 bytes, u32 value3, MEMOBJ* block, u32 value5,
                                   const DATADESCRIPTION* description);
void _DFF_WRAPPER_CHECK_TC_SAMPLE(DFF* dff);
void _DFF_WRAPPER_RESET_TCPRESET(DFF* dff);
u32 _DFF_WRAPPER_PER_FILE_HOOK(DFF* dff, u32 event, std::uintptr_t a, u32 b, u32 c, std::uintptr_t d, i32 e,
                               std::uintptr_t f, std::uintptr_t refcon);
u32 _DFF_WRAPPER_QT_HOOK(QVQTTHING* object, u32 event, u32 detail, i32 result, void* data, u32 size, u32 refcon);
bool _DFF_WRAPPER_TRACK_INIT(DFF_WRAPPER_TRACK* track, QVQTTHING* movie, DFF_WRAPPER* wrapper);
bool _DFF_WRAPPER_TRACK_APPEND_SAMPLE(DFF_WRAPPER_TRACK* track, QVQTTHING* movie, u32 bytes, u64 offset);
bool _DFF_WRAPPER_TRACK_CLOSE(DFF_WRAPPER_TRACK* track);
void _DFF_WRAPPER_WRITE_CHECK_PRE_RECORD(DFF_WRAPPER* wrapper, DFF_WRAPPER_TRACK* track, u32 bytes);
bool _DFF_WRAPPER_TEST_PRE_RECORD(DFF_WRAPPER* wrapper, DFF_WRAPPER_TRACK* track);

// The frame number of a time code in a time-code definition of fps frames a second (drop frame
// counts 30 or 60 a second less the dropped numbers).
u32 DFF_WRAPPER_TC_FRAME_NUMBER(const DFF_TC_RECORD* record, u32 fps);
