// Broadcast time code: hours, minutes, seconds and frames in one of nine frame rates, converted to
// and from frame counts, added within a day, rescaled between rates and written as text.
#pragma once

#include <atomic>

#include "framework/qv_types.h"

// A time code as it sits in memory: hours, minutes, seconds, frames. Procedures pass time codes as
// one u32 word that holds the hours in bits 0-7, minutes 8-15, seconds 16-23 and frames 24-31, which
// is this record read as a little-endian word. SMPTE_WORD and SMPTE_REC convert between the two
// without depending on the host's byte order.
typedef struct SMPTERec {
  u8 hours;    // 0 to 23
  u8 minutes;  // 0 to 59
  u8 seconds;  // 0 to 59
  u8 frames;   // 0 to frames per second - 1
} SMPTERec;
static_assert(sizeof(SMPTERec) == 4);

// The word that stands for "no time" (all four bytes 255); it is written as dashes.
constexpr u32 kSMPTE_NO_TIME = 0xFFFFFFFFu;

// Format indexes.
enum : i16 {
  kSMPTE_24 = 0,
  kSMPTE_25 = 1,
  kSMPTE_30 = 2,
  kSMPTE_30_DROP = 3,  // 30 drop-frame: frames 0 and 1 skipped at each minute not a multiple of 10
  kSMPTE_100 = 4,
  kSMPTE_5994 = 5,     // 59.94, not drop-frame: conversions work with the fractional rate
  kSMPTE_60 = 6,
  kSMPTE_50 = 7,
  kSMPTE_2997 = 8,     // 30000/1001, not drop-frame: conversions work with the fractional rate
  kSMPTE_FORMAT_COUNT = 9,
};

// One row of the format table: five 32-bit fields.
typedef struct SMPTEFORMAT {
  u32 msPerFrame;  // 1000 / rate, rounded down
  f32 perSecond;   // frames per second
  f32 perMinute;   // frames per minute
  f32 perHour;     // frames per hour (nominal 108000 in drop-frame)
  f32 perDay;      // frames per day (drop-frame: the frames that really exist, 24 x 107892)
} SMPTEFORMAT;
static_assert(sizeof(SMPTEFORMAT) == 20);

// The format table, filled before any code runs (constant data), readable from any thread.
extern const SMPTEFORMAT gSMTPE[kSMPTE_FORMAT_COUNT];

// The process-wide current format (index 0 to 8, 1 until set) and its frame rate (25.0 until set).
// Read from any thread; written only by SMPTE_SET_FORMAT on the main thread.
extern std::atomic<i16> gTFORMAT;
extern std::atomic<f32> gFPS;

// Word and record.
constexpr u32 SMPTE_MAKE(u8 hours, u8 minutes, u8 seconds, u8 frames) {
  return u32(hours) | (u32(minutes) << 8) | (u32(seconds) << 16) | (u32(frames) << 24);
}
constexpr u32 SMPTE_WORD(SMPTERec r) { return SMPTE_MAKE(r.hours, r.minutes, r.seconds, r.frames); }
constexpr SMPTERec SMPTE_REC(u32 time) {
  return SMPTERec{u8(time), u8(time >> 8), u8(time >> 16), u8(time >> 24)};
}

// Format table and current format.
const SMPTEFORMAT* SMPTE_GETIT();
i16 SMPTE_GET_FORMAT();
// Sets gTFORMAT and gFPS. An index outside 0 to 8 is ignored and answers 0; otherwise 1.
u8 SMPTE_SET_FORMAT(i16 format);
// Frames in one day of the current format (the per-day figure truncated), the modulus of SMPTE_TIMEADD.
u32 SMPTE_DAY_FRAMES();
u32 SMPTE_DAY_FRAMES_WF(i16 format);  // 0 for an index outside 0 to 8

// Conversions between time code words and frame counts.
u32 SMPTE_TIME2FRAMES(u32 time);                  // in the current format
u32 SMPTE_TIME2FRAMES_WF(u32 time, i16 format);   // 0 for an index outside 0 to 8
u32 SMPTE_FRAMES2TIME(u32 frames);                // in the current format, hours wrapped to 0-23
u32 SMPTE_FRAMES2TIME_WF(u32 frames, i16 format); // kSMPTE_NO_TIME for an index outside 0 to 8

// Arithmetic.
// Replaces *time by itself plus delta frames, wrapped within one day; no day is carried. Returns 0.
i16 SMPTE_TIMEADD(u32* time, i32 delta);
// Rescales the frames of source from sourceRate to targetRate (frames per second; 0 = the current
// format's rate, fractional rates truncated to 29 or 59) into *target. Returns 1.
u8 SMPTE_CONVERT_TIMEBASE(u32 source, u32* target, u16 sourceRate, u16 targetRate);
// Drop-frame only: frames 0 and 1 of second 0 of a minute not a multiple of 10 do not exist and
// become 2. Changes nothing in the other formats. Returns 1 (0 for a NULL time).
u8 SMPTE_TIME_VALIDATE(u32* time);

// Text. Texts are length-prefixed strings.
// Reads "HH:MM:SS:FF" or "HHMMSSFF" into *time; "--:--:--:--" and "--------" read as no time.
// Characters past the end of a short text count as "0"; answers 1 when the text was long enough,
// 0 when it was short (the fields that were there are still read) or NULL.
u8 SMPTE_STRING2TIME(u32* time, ConstStringPtr text);
// Writes "HH:MM:SS:FF" (separators != 0) or "HHMMSSFF"; no time gives "--:--:--:--" or "--------".
// The target holds at least 16 bytes.
void SMPTE_TIME2STRING(u32 time, StringPtr text, u8 separators);
