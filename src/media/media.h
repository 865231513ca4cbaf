// Media information of a file kept in a container: the MEDIA_INFO record with its audio, video and
// metadata parts, their conversion to and from the wire, their one-line text, and the calls that
// read and write a file's audio description and metadata. Metadata lives either in two resources
// kept with the file ('META' and 'FADE' 129) or, for MP3 files, in the ID3v1 tag at the end of
// the file; the MP3 frame scanner measures an MP3 file's rates and play time from its frame
// headers. Files are outside input: every header, tag and resource is checked against the bytes
// it came in.
//
// The records are exchanged with clients and stored with container entries, so their layouts are
// formats: numbers are big-endian on the wire and in storage and host order in memory; texts are
// length-prefixed in fields of fixed size. Fields the conversion leaves alone travel in the byte
// order of the host that wrote them.
#pragma once

#include <cstddef>

#include "framework/qv_fs_file.h"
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
// an MP3 file's tag. True when the resources, or the tag, were written.
bool MEDIA_SET_FILE_META_DATA(const QVFSSPEC* file, const META_INFO* meta, bool resources);

// ---- Metadata resources ----
// 'META' 129 (458 bytes) and 'FADE' 129 (52 bytes), named "V2"; the older 'FADE' 128 and
// 'FADC' 128 go whenever the metadata is written.
constexpr u32 kMEDIA_META_SIZE = 458;
constexpr u32 kMEDIA_FADE_SIZE = 52;
// The resources' bytes of a record, and a record from them (NULL or short bytes: as far as they
// go, over the defaults of a missing resource). Lengths the bytes claim are held to their fields.
void MEDIA_META2RES(const META_INFO* meta, u8 out[kMEDIA_META_SIZE]);
void MEDIA_FADE2RES(const META_INFO* meta, u8 out[kMEDIA_FADE_SIZE]);
void MEDIA_RES2META(const u8* bytes, u32 size, META_INFO* meta);
void MEDIA_RES2FADE(const u8* bytes, u32 size, META_INFO* meta);

// ---- MP3 frame scanner ----
// One open MP3 file: its first frame, its frame count and its ID3v1 tag.
typedef struct MEDIA_SCAN MEDIA_SCAN;

enum : u32 {
  kMEDIA_SCAN_READ_ONLY = 1,  // else opened for writing the tag, keeping the contents
  kMEDIA_SCAN_QUICK = 2,      // count frames from the first one's length instead of walking them
};

// Scan properties; 1 to 6 are the tag's fields (settable), the others are read only.
enum : u16 {
  kMEDIA_SCAN_TITLE = 1,       // Str30
  kMEDIA_SCAN_ARTIST = 2,      // Str30
  kMEDIA_SCAN_ALBUM = 3,       // Str30
  kMEDIA_SCAN_YEAR = 4,        // Str4
  kMEDIA_SCAN_COMMENT = 5,     // Str30
  kMEDIA_SCAN_GENRE = 6,       // u8 (81 to 127 read as 80)
  kMEDIA_SCAN_BIT_RATE = 7,    // u32: the first frame's, kbit/s as 16.16
  kMEDIA_SCAN_SAMPLE_RATE = 8, // u32: the first frame's, 16.16
  kMEDIA_SCAN_CHANNEL_MODE = 9,// Str255
  kMEDIA_SCAN_MODE_EXT = 10,   // Str255
  kMEDIA_SCAN_EMPHASIS = 11,   // Str255
  kMEDIA_SCAN_FRAMES = 12,     // u32
  kMEDIA_SCAN_VARIES = 13,     // u8: the bit rate varies (found by a full walk only)
  kMEDIA_SCAN_PLAY_TIME = 14,  // SMPTERec
  kMEDIA_SCAN_HEADER = 15,     // u32: the first frame header
};

// Opens an MP3 file ('Mp3 ' or 'MPG3', or a name ending ".mp3") and finds its first frame: six
// valid headers in a row. NULL when the file is missing, is not MP3, holds no such frames, or a
// full walk meets a broken frame before the end of its data.
MEDIA_SCAN* MEDIA_SCAN_OPEN(const QVFSSPEC* file, u32 flags);
void MEDIA_SCAN_CLOSE(MEDIA_SCAN* scan);  // NULL accepted
// False for an unknown property, and for the tag's fields when the file has no tag (out is left
// alone). A string property copies the length byte and the characters.
bool MEDIA_SCAN_GET_PROPERTY(MEDIA_SCAN* scan, u16 property, void* out);
// Writes a tag field (only on a scan opened for writing): a file without a tag first grows by an
// empty one (genre 80); texts are cut to their field and written zero-padded. False when the
// property is not a tag field or the write failed.
bool MEDIA_SCAN_SET_PROPERTY(MEDIA_SCAN* scan, u16 property, const void* value);
// Genre names, from the program's genre list (80 entries): an empty name for a genre outside it;
// a name not in the list gives 79 and false.
void MEDIA_SCAN_GENRE2STRING(u8 genre, StringPtr out);
bool MEDIA_SCAN_STRING2GENRE(u8* genre, ConstStringPtr name);

// One MP3 frame header (four bytes read big-endian): its bit rate in bit/s and sample rate in Hz
// (0 for reserved or invalid fields), its length in bytes and samples (0 when it cannot be
// measured). MPEG 2 and 2.5 Layer III frames hold 576 samples.
u32 MEDIA_MP3_BIT_RATE(u32 header);
u32 MEDIA_MP3_SAMPLE_RATE(u32 header);
u32 MEDIA_MP3_FRAME_BYTES(u32 header);
u32 MEDIA_MP3_FRAME_SAMPLES(u32 header);

// The first place at or after the file's current position where the pattern's bytes stand; the
// file's position is left after the match (at the end when there is none).
bool QV_FS_PATTERN_SCAN(QVFSFILE* file, const u8* pattern, u32 length, u64* position);
