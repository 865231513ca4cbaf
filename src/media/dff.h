// The media-file object's description of what a file or stream holds (DATADESCRIPTION) and the
// question "what does this file on disk hold" (DFF_DESCRIBE) that containers and emulators ask.
//
// The record travels between programs big-endian and is kept in files, so its layout is fixed:
// every offset below is binding. It is held in host order in memory; the format tables' module
// (server/def) converts it in place before sending and after receiving.
#pragma once

#include <cstddef>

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

// Opens the media file read-only, copies its description into `out` and closes it; true when the
// description is valid (data format not 0). The media-file readers are not in yet: only a
// QuickTime movie is described, by our own walk to its movie header (data format 'movi', its
// duration and frame count in the process-wide time-code format); every other file answers false
// with a zeroed description whose size field is set. The reader layer replaces this body.
bool DFF_DESCRIBE(const QVFSSPEC* file, u32 flags, DATADESCRIPTION* out);

// The movie walk over a file's bytes: read(offset, buffer, count, refcon) answers the bytes it
// could read. Every atom's size is checked against its container and the file. True when a movie
// header was found; `out` is then filled as above.
typedef u32 (*DFF_READ_FN)(u64 offset, void* buffer, u32 count, void* refcon);
bool _DFF_MOVIE_DESCRIBE(DFF_READ_FN read, u64 fileSize, void* refcon, DATADESCRIPTION* out);
