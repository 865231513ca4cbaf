// Media information of a file kept in a container: the MEDIA_INFO record with its audio, video and
// metadata parts, their conversion to and from the wire, their one-line text, and the calls that
// read and write a file's audio description and metadata.
//
// The records are exchanged with clients and stored with container entries, so their layouts are
// formats: numbers are big-endian on the wire and in storage and host order in memory; texts are
// length-prefixed in fields of fixed size. Fields the conversion leaves alone travel in the byte
// order of the host that wrote them.
#pragma once

#include <cstddef>

#include "framework/qv_types.h"
#include "framework/smpte.h"

// The audio part (48 bytes).
typedef struct AUDIO_INFO {
  u32 frameHeader;      // 0: a scanned MP3 file's first frame header; else left as it was; not converted
  u16 channels;         // 4: 2 by default
  u16 bits;             // 6: bits per sample, 16 by default
  u16 fileKind;         // 8: kMEDIA_KIND_ values
  u16 frameBytes;       // 10: bytes per sample frame
  u16 variable;         // 12: 60 by default; a scanned MP3: 1 when the bit rate varies; not converted
  u8 unused14[2];       // 14
  u32 sampleRate;       // 16: unsigned 16.16, 44100 by default
  u32 compression;      // 20: 'NONE' by default; a scanned MP3: the bit rate in kbit/s as 16.16
  u32 reader24;         // 24: set by the sound-file readers
  u32 reader28;         // 28: set by the sound-file readers (the sample-frame count by default)
  u32 sampleFrames;     // 32
  u32 frames;           // 36: duration in time-code frames
  SMPTERec duration;    // 40: the duration as a time code; not converted
  u32 dataStart;        // 44: file position of the first sample
} AUDIO_INFO;
static_assert(sizeof(AUDIO_INFO) == 48);
static_assert(offsetof(AUDIO_INFO, sampleRate) == 16);
static_assert(offsetof(AUDIO_INFO, duration) == 40);

// File kinds of AUDIO_INFO.fileKind.
enum : u16 {
  kMEDIA_KIND_NONE = 0,
  kMEDIA_KIND_AIFF = 1,
  kMEDIA_KIND_SND = 2,       // a 'snd ' resource
  kMEDIA_KIND_WAVE = 3,
  kMEDIA_KIND_SD2 = 4,       // Sound Designer II
  kMEDIA_KIND_MP3_QT = 5,    // MP3 read through the movie layer
  kMEDIA_KIND_MP3_SCAN = 6,  // MP3 measured by the frame scanner
};

// The video part (32 bytes); not converted.
typedef struct MEDIA_VIDEO_INFO {
  u8 unused[24];        // 0
  u32 frames;           // 24: duration in time-code frames
  SMPTERec duration;    // 28: the duration as a time code
} MEDIA_VIDEO_INFO;
static_assert(sizeof(MEDIA_VIDEO_INFO) == 32);

// The descriptive metadata (364 bytes).
typedef struct META_INFO {
  u32 zero;             // 0: zero as built here
  Str33 title;          // 4
  Str33 artist;         // 38
  Str33 album;          // 72
  Str33 year;           // 106
  Str33 fifth;          // 140: kept only in the file's metadata resource; shown first in the text
  Str33 genre;          // 174: the genre as text
  u8 comment[100];      // 208: up to 99 characters
  u16 value308;         // 308: kept with the metadata resource
  u16 fade310;          // 310: fade setting, 1 by default
  u16 fade312;          // 312: fade setting, 1 by default
  u8 unused314[2];      // 314
  u32 fade[11];         // 316 to 356: fade settings
  f32 gain;             // 360: 1.0 by default
} META_INFO;
static_assert(sizeof(META_INFO) == 364);
static_assert(offsetof(META_INFO, genre) == 174);
static_assert(offsetof(META_INFO, value308) == 308);
static_assert(offsetof(META_INFO, gain) == 360);

// The media information of one file (516 bytes).
typedef struct MEDIA_INFO {
  Str63 name;              // 0: the file name
  u32 id;                  // 64: the entry id
  u32 parts;               // 68: kMEDIA_PART_ bits; not converted
  AUDIO_INFO audio;        // 72
  MEDIA_VIDEO_INFO video;  // 120
  META_INFO meta;          // 152
} MEDIA_INFO;
static_assert(sizeof(MEDIA_INFO) == 516);
static_assert(offsetof(MEDIA_INFO, audio) == 72);
static_assert(offsetof(MEDIA_INFO, video) == 120);
static_assert(offsetof(MEDIA_INFO, meta) == 152);

// Bits of MEDIA_INFO.parts.
enum : u32 {
  kMEDIA_PART_AUDIO = 1,
  kMEDIA_PART_VIDEO = 2,
  kMEDIA_PART_META = 4,
};

// ---- Records ----
// Zeroes everything; the fade words at 310 and 312 become 1 and the gain 1.0.
void MEDIA_INIT_META_INFO(META_INFO* meta);
// Channels 2, bits 16, rate 44100, the word at 12 60, compression 'NONE', bytes 24 to 47 zero;
// the other bytes are left as they were.
void MEDIA_INIT_AUDIO_INFO(AUDIO_INFO* audio);

// ---- Byte order (each routine serves both directions; NULL is ignored) ----
void MEDIA_SWIXEL_MEDIA_INFO(MEDIA_INFO* info);
void MEDIA_SWIXEL_AUDIO_INFO(AUDIO_INFO* audio);
void MEDIA_SWIXEL_META_INFO(META_INFO* meta);

// ---- Text (at most 255 characters) ----
// "[V] " and the video duration, "[A] " and the audio text, "[M] " and the metadata text, for
// the parts present; the container windows use the compact form.
void MEDIA_2TXT_MEDIA(const MEDIA_INFO* info, StringPtr out, bool compact);
// The file kind's name, channels, bits, " @ " and the rate in kHz, ", " and the duration.
void MEDIA_2TXT_AUDIO(const AUDIO_INFO* audio, StringPtr out, bool compact);
// The duration as time-code text.
void MEDIA_2TXT_VIDEO(const MEDIA_VIDEO_INFO* video, StringPtr out);
// The fifth text, then artist " - " title (or the title), then the genre, joined by ", ".
void MEDIA_2TXT_META(const META_INFO* meta, StringPtr out);

// ---- Files ----
// Initialises `out` and asks the sound layer to fill it; false when it cannot read the file.
bool MEDIA_GET_FILE_AUDIO_DATA(const QVFSSPEC* file, AUDIO_INFO* out);
// Initialises `out` and fills what the file keeps. Always false (callers do not use the result).
bool MEDIA_GET_FILE_META_DATA(const QVFSSPEC* file, META_INFO* out);
// Writes the metadata into the file: as its metadata resources when `resources` is set, else as
// an MP3 file's tag.
bool MEDIA_SET_FILE_META_DATA(const QVFSSPEC* file, const META_INFO* meta, bool resources);
