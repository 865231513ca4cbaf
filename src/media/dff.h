// The media-file object: the one way the program reads and writes media files sample by sample.
// An object opens a file, has its format detected, hands it to that format's reader or writer and
// tells its owner everything through one hook: ready, failed, samples read and written, recording
// started, header due, closed. All I/O runs on the framework's asynchronous file objects, so the
// owner's hook is called on the main thread from the file layer's idle pass.
//
// DATADESCRIPTION is the record by which the program describes a stream of media data, and
// DFF_DESCRIBE answers the question "what does this file on disk hold" that containers and
// emulators ask.
//
// The record travels between programs big-endian and is kept in files, so its layout is fixed:
// every offset below is binding. It is held in host order in memory; the format tables' module
// (server/def) converts it in place before sending and after receiving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/mem_obj.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "framework/qv_types.h"
#include "framework/qvd.h"

#pragma pack(push, 4)
typedef struct DATADESCRIPTION {
  i16 size;                 // 0: always 1276
  u8 name[66];              // 2: stream name (length-prefixed); not converted
  u32 reserved;             // 68: zero, carried unchanged
  u32 baseKind;             // 72: 'ears' audio, 'eyes' video, 'muxd' multiplexed
  u32 dataFormat;           // 76: a data-format code ('radi', 'dv25', 'movi', ...); 0 = not valid
  u32 subformat;            // 80: 'sd50', 'dp25', 'qtvi', 'AIFF' ...; 0 = none
  u32 flags;                // 84: kDFF_DESC_ bits
  QVD duration;             // 88: frames in the process-wide time-code format; total 0 = unknown
  u64 sampleCount;          // 104: video frames, or audio sample frames for audio files
  u64 dataSize;             // 112: data size in bytes
  u32 bytesPerSample;       // 120
  u32 audioEncoding;        // 124: 'twos', 'sowt', 'NONE', 'dvca' or a compression type
  u32 audioFlags;           // 128: bit 0 the LF bit of a DV audio source pack
  i16 channels;             // 132
  i16 bitsPerSample;        // 134
  u32 sampleRate;           // 136: unsigned 16.16 (96000 Hz is carried as 0x77000000)
  u32 samplesPerFrame;      // 140: audio sample frames per video frame
  u32 audioBytesPerFrame;   // 144
  i16 audioCodecLength;     // 148: length of the audio codec data, 0 when none
  u8 audioCodecData[102];   // 150: not converted
  u32 codec;                // 252: video codec type ('dvcp', 'dvc ', 'dvpp', ...)
  u32 pixelFormat;          // 256: 0 when unknown
  u32 bytesPerFrame;        // 260: bytes of one video frame
  f32 frameRate;            // 264: frames per second
  i16 width;                // 268
  i16 height;               // 270
  i16 pixelKind;            // 272: 4 8 bpp, 5 16, 6 24, 7 32, 10 standard codecs, 32 DV and movies
  u16 settingsLength;       // 274: 0 to 1000
  u8 settings[1000];        // 276: codec settings; not converted
} DATADESCRIPTION;
#pragma pack(pop)
static_assert(sizeof(DATADESCRIPTION) == 1276);
static_assert(offsetof(DATADESCRIPTION, duration) == 88);
static_assert(offsetof(DATADESCRIPTION, sampleCount) == 104);
static_assert(offsetof(DATADESCRIPTION, codec) == 252);
static_assert(offsetof(DATADESCRIPTION, settings) == 276);

constexpr i16 kDFF_DESC_SIZE = 1276;

// Bits of DATADESCRIPTION.flags.
enum : u32 {
  kDFF_DESC_VIDEO = 1u << 0,        // video present
  kDFF_DESC_AUDIO = 7u << 1,        // any of bits 1 to 3: audio present
  kDFF_DESC_TIMECODE = 1u << 10,    // the movie has a time-code track
  kDFF_DESC_16_9 = 1u << 29,        // picture aspect 16:9
  kDFF_DESC_PROGRESSIVE = 1u << 30, // picture not interlaced
  kDFF_DESC_FIELD_ORDER = 1u << 31, // the DV field-order bit
};

// ---- the object ----

typedef struct DFF DFF;
typedef struct DFF_WRAPPER DFF_WRAPPER;  // the recording wrapper of multi-file recordings

// The owner hook. a, d and f carry addresses and are pointer-wide; b and c are the low and high
// halves of a 64-bit count; e is an error code. The answer is not used.
typedef u32 (*DFFHOOK)(DFF* dff, u32 event, std::uintptr_t a, u32 b, u32 c, std::uintptr_t d, i32 e,
                       std::uintptr_t f, std::uintptr_t refcon);

// Owner-hook events.
enum : u32 {
  kDFF_EV_READY = 1,          // the file is open and, for reading, described
  kDFF_EV_FAILED = 2,         // e = error (-1: the format's reader rejected the file)
  kDFF_EV_READ = 3,           // a = data, b/c = bytes, d = reader's value, e = error, f = MEMOBJ*
  kDFF_EV_WRITTEN = 4,        // a = data, b/c = bytes, e = error
  kDFF_EV_CLOSED = 5,         // e = error; the object is released when the hook returns
  kDFF_EV_RECORDING = 6,      // data has reached the file (once)
  kDFF_EV_BYTES = 7,          // b/c = bytes, d = u64* file position of the write (before event 4)
  kDFF_EV_HEADER_DUE = 8,     // the owner writes the header of a format this module has none for
  kDFF_EV_DV_AUDIO = 9,       // a = 16-bit samples, b = bytes, d = frame metadata (before event 3)
  kDFF_EV_CREATED = 10,       // the object exists
};

// Open flags (DFF_NEW, DFF_OPEN and their variants).
enum : u32 {
  kDFF_SYNC = 1,              // opened before the call returns; event 1 inside the call
  kDFF_APPEND = 4,            // writing: keep the contents and write at the end
  kDFF_LOCKED_BLOCKS = 8,     // sample blocks read are page-locked
  kDFF_OWN_MOVIE = 16,        // movies: read by our own atom reader, into the description
  kDFF_OWN_MOVIE_INFO = 32,   // movies: read by our own atom reader, into the movie information
  kDFF_READ_ON_WORKER = 0x200,  // sample-read completions on the file's worker thread
  kDFF_NO_RESOLVE = 0x1000,   // movies under flag 32: data references are not resolved
};

// Close flags.
enum : u32 {
  kDFF_CLOSE_NOW = 2,         // the file is closed synchronously; movies raise event 5 inside the call
  kDFF_CLOSE_DROP = 0x2000,   // no final header rewrite; queued writes are dropped
};

// One data format a reader found in a file (the movie reader adds one for DV video and one for audio).
typedef struct DFF_DATAFORMAT {
  u32 dataFormat;
  u32 value1, value2;
  u8 flag;
  DATADESCRIPTION description;  // zero when none is given
} DFF_DATAFORMAT;

// A track met by our own movie reader (open flag 32).
typedef struct DFF_MOV_TRACK {
  u32 kindOrdinal;   // kind << 16 | ordinal within the kind from 1 (1 video, 2 sound, 5 text, 6 time
                     // code, always 0x60001); 0 until the track's media header is met
  u32 trackId;       // from the track header
  u32 versionFlags;  // of the track header (bit 0: enabled)
  QVFSSPEC file;     // the first file the track's data references resolve to
  u8 stereo;         // sound: more than one channel
  u16 channels;      // sound
} DFF_MOV_TRACK;

// What our own movie reader collects besides the description (open flag 32).
typedef struct DFF_MOV_INFO {
  std::vector<QVFSSPEC> files;  // each distinct file the data references resolve to
  u16 videoTracks = 0;
  u16 videoEdits = 0;               // edit-list entries of the last video track
  u16 dataRefs = 0;                 // the largest entry count of any data-reference atom
  u16 soundTracks = 0;
  u16 soundEdits = 0;
  u16 textTracks = 0;
  u16 timeCodeTracks = 0;
  u16 disabledVideo = 0;            // 1: a video track other than the first is disabled
  std::vector<DFF_MOV_TRACK> tracks;
} DFF_MOV_INFO;

// One open media file. It starts with the file's QVFSSPEC, so the object serves wherever a file
// spec is expected. Zero-filled when made; owned by whoever opened it.
struct DFF {
  QVFSSPEC file;              // log entries quote its name
  u32 format;                 // the file-format code
  QVFSFILE* fs;               // the framework file object, NULL while none is open
  DFFHOOK hook;
  std::uintptr_t refcon;
  u32 flags;                  // open flags
  DFF_WRAPPER* wrapper;       // present only for kinds with the top byte 0xFF
  QVCOOKIE cookie;            // finds the object from deferred completions, or finds it gone
  u32 tcFormat;               // 'tims': the time-code format
  u64 maxDuration;            // 'maxd', kept for the wrapper
  u64 bytesWritten;           // sum of completed writes
  u64 audioFramesWritten;
  u64 writePosition;          // the file size once a file opened for writing is ready
  u64 dataStart;              // start of the sample data (the header size)
  u64 dataEnd;                // the highest position any write has reached
  void* movie;                // the movie reader's state, while a movie is open
  u32 headerTimer;            // tick mark of the next header rewrite; 0 when not running
  u8 dataWritten;             // a write completed without error (see the writers)
  u8 recordingStarted;        // event 6 sent
  u8 hasWrapper;
  u8 writeError;
  u32 channelMask;            // 'Amsk': all ones when made
  u8 presetTC[8];             // 'prtc': a time code and a second word
  u16 updateInterval;         // 'upds': header-rewrite interval in seconds, 0 = none
  u32 preRecord;              // 'prer', kept for the wrapper
  u8 descSet;                 // 'DESC' received
  u8 aiffHeaderWritten;       // the AIFF header was written once
  u8 firstWriteDone;
  u8 forWriting;
  DATADESCRIPTION description;
  std::vector<DFF_DATAFORMAT>* dataFormats;  // NULL until a reader adds one
  u32 readParams[6];          // of the last DFF_READ_SAMPLES
  u32 sampleKind;
  u32 dataType;
  u8 aviMode;                 // the AVI reader's stream mode
  void* pendingVideo;         // the LEITCH reader's pending video block
  void* index;                // a reader's index
  void* buffer;               // a reader's buffer
  MEMOBJPOOL pool;            // blocks of samples read
  u8 poolMade;
  u8 madeFile;                // the file is this object's own: it did not exist, or was cut to zero
  i32 closeError;             // reported with event 5: a movie whose save failed
  DFF_MOV_INFO* movieInfo;    // open flag 32: filled when the movie is opened
};

// Creates an object for writing `format` (0 = no file: used by the opens). NULL when the file
// cannot be opened.
DFF* DFF_NEW_EXT(const QVFSSPEC* file, u32 format, u32 flags, DFFHOOK hook, std::uintptr_t refcon, u64 maxDuration);
DFF* DFF_NEW(const QVFSSPEC* file, u32 format, u32 flags, DFFHOOK hook, std::uintptr_t refcon);
// Opens an existing file for reading; NULL for a format without a reader or a file that cannot be opened.
DFF* DFF_OPEN(const QVFSSPEC* file, u32 flags, DFFHOOK hook, std::uintptr_t refcon);
DFF* DFF_OPEN_EXT(const QVFSSPEC* file, u32 flags, DFFHOOK hook, std::uintptr_t refcon, u32 channelMask);
// Opens the file synchronously without a hook, copies its description and closes it; true when
// the description's data format is not 0. When the open fails `out` is untouched.
bool DFF_DESCRIBE(const QVFSSPEC* file, u32 flags, DATADESCRIPTION* out);

// A movie's description from its bytes: read(offset, buffer, count, refcon) answers the bytes it
// could read. Every atom's size is checked against its container and the file. The last whole
// 'moov' gives data format 'movi', base kind 'muxd', the duration and frame count in the
// process-wide time-code format (0 without a time scale), and from its tracks the video, sound,
// time-code and text flags and the first sample descriptions' video and sound formats. True when
// it has frames or tracks; `out` is untouched otherwise.
typedef u32 (*DFF_READ_FN)(u64 offset, void* buffer, u32 count, void* refcon);
bool _DFF_MOVIE_DESCRIBE(DFF_READ_FN read, u64 fileSize, void* refcon, DATADESCRIPTION* out);
// The same walk collecting the tracks and the files the data references name into info (may be
// NULL), resolving aliases relative to the movie's file when resolve is set. A data-reference
// entry must hold its 12-byte header and fit the rest of its atom, else the atom's walk ends.
bool _DFF_MOV_PARSE(DFF_READ_FN read, u64 fileSize, void* refcon, const QVFSSPEC* movie, DATADESCRIPTION* out,
                    DFF_MOV_INFO* info, bool resolve);
// Ends the object and clears the caller's pointer; false for NULL. Later events come through the
// hook until event 5.
bool DFF_CLOSE(DFF** dff, u32 flags);

bool DFF_GET_PROPERTY(DFF* dff, u32 code, void* out);
bool DFF_SET_PROPERTY(DFF* dff, u32 code, const void* value);
// Op 1 moves the write position to the end of the written data, op 2 back to the start of the
// sample data; other ops do nothing. True, false for NULL.
bool DFF_CONTROL(DFF* dff, u32 op, u32 a, u32 b, u32 c);

// Reads samples through the format's reader; the data arrives with event 3. False for formats
// without a sample reader.
bool DFF_READ_SAMPLES(DFF* dff, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 kind, u32 dataType);

bool DFF_WRITE_AUDIO_SAMPLES(DFF* dff, const void* data, u32 bytes, u32 sampleFrames, MEMOBJ* block,
                             u32 channelMask, const DATADESCRIPTION* description);
bool DFF_WRITE_TC_SAMPLES(DFF* dff, const void* data, u32 bytes, u32 value3, MEMOBJ* block, u32 value5,
                          const DATADESCRIPTION* description);
bool DFF_WRITE_VIDEO_SAMPLES2(DFF* dff, u32 a1, u32 a2, u32 countLo, u32 countHi, const void* data, u64 bytes,
                              MEMOBJ* block, const DATADESCRIPTION* description, i16 extra);
bool DFF_WRITE_VIDEO_SAMPLES(DFF* dff, u32 a1, u32 a2, u32 countLo, u32 countHi, const void* data, u32 bytesLo,
                             u32 bytesHi, MEMOBJ* block, const DATADESCRIPTION* description);

// Fills a description from a standard-compression settings container of `size` bytes.
void _DFF_OPAQQTSETTINGS2DESC(DATADESCRIPTION* description, const void* settings, unsigned short size);

// ---- shared with the format readers and writers ----
// Calls the owner's hook when there is one; 1 without.
u32 _DFF_CALL_HOOK(DFF* dff, u32 event, std::uintptr_t a = 0, u32 b = 0, u32 c = 0, std::uintptr_t d = 0, i32 e = 0,
                   std::uintptr_t f = 0);
// The common handling of file-layer events for readers; for event 1 an error of -1 says the
// reader could not describe the file.
u32 _DFF_FILE_READ_MSG(QVFSFILE* file, i32 event, void* data, u32 bytes, std::uintptr_t d, i32 error, DFF* dff);
// A writer's completed write as the object handles it: events 7, 6 and 4, the header at the first
// completion and the header-rewrite timer. d is the u64* file position of the write.
void _DFF_WRITE_COMPLETED(DFF* dff, void* data, u32 bytes, std::uintptr_t d, i32 error);
// Ends an object that has no file open: event 5 with the error and the object released, at
// once or on a later pass of the asynchronous idle.
void _DFF_END(DFF* dff, i32 error, bool now);
void _DFF_ADD_DATAFORMAT(DFF* dff, u32 dataFormat, u32 value1, u32 value2, u8 flag,
                         const DATADESCRIPTION* description);
// Queues a write of bytes at the write position (from the block's memory when one is given).
bool _DFF_QUEUE_WRITE(DFF* dff, const void* data, u64 bytes, MEMOBJ* block);
