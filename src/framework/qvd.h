// Durations QVD: days and a time part in the current time-code format, made from and turned into
// frame counts, compared, swapped for files and written as text.
#pragma once

#include "framework/qv_types.h"

// A duration (16 bytes). The time part is stored in the reverse order of a time code.
typedef struct QVD {
  u8 frames;
  u8 seconds;
  u8 minutes;
  u8 hours;
  u16 days;
  u8 reserved[6];   // zero when a comparison fills the duration
  u32 frameTotal;   // the time part (and, where a call says so, the days) as a frame count
} QVD;
static_assert(sizeof(QVD) == 16);

// The time part as a time-code word (hours in the low byte), and back.
u32 QVD_TIME_WORD(const QVD* d);
void QVD_SET_TIME_WORD(QVD* d, u32 time);

// Fills days and time part from a frame count of the current format and stores the count as the
// frame total. Exact for every count: whole-rate formats count in integers, the fractional ones in
// double precision.
void QVD_MAKE_FROM_FRAMES(QVD* d, u32 frames);
// days x frames per day + the time part's frames; 0 for NULL; 0xFFFFFFFF when the sum passes 32 bits.
u32 QVD_TO_FRAMES(const QVD* d);
i16 QVD_COMPARE(const QVD* a, const QVD* b);  // 1, 0 or -1
// Days as 16 bits and the frame total as 32 bits, to and from big-endian.
void QVD_SWIXEL(QVD* d);
// "2 days", "1 day, 01:00:00:00" or "00:00:10:00".
void QVD_TO_STRING(const QVD* d, StringPtr target);

// Frames per day of the current format: integral formats give an exact count in *whole and
// answer true; fractional ones answer false with the figure in *fraction.
bool _QVD_FRAMES_PER_DAY(u64* whole, f64* fraction);
