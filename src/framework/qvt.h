// The framework's date-time QVT: a day number and a time code of the current time-code format.
// Arithmetic with durations and frame counts, comparison, the clock, seconds since 1904, the local
// offset from GMT, and the text forms of a date-time (pictures and fixed styles).
//
// Day numbers count from 15 October 1582 (day 0) in the proleptic Gregorian calendar; 1 January
// 1904 is day 117320. The `day` field of QVT is stored unsigned but read as a signed day number
// everywhere, so that day -1 (0xFFFFFFFF) sorts before every real date. A date-time whose four
// time bytes are all 255 has no time.
#pragma once

#include "framework/qv_types.h"
#include "framework/qvd.h"

// Day number of 1 January 1904, the origin of seconds since 1904.
constexpr i32 kQVT_DAY_1904 = 117320;
// First day whose seconds since 1904 no longer fit in 32 bits (7 February 2040).
constexpr i32 kQVT_DAY_1904_END = 166995;
// The time word of a date-time without time.
constexpr u32 kQVT_NO_TIME = 0xFFFFFFFFu;

// A date-time broken into fields for the formatters.
typedef struct QVT_INFO {
  u8 frames;
  u8 seconds;
  u8 minutes;
  u8 hours;
  u16 year;
  u16 day;      // day of the month, 1 to 31
  u8 weekday;   // 1 = Sunday to 7 = Saturday
  u8 month;     // 1 to 12
  u8 week;      // ISO week number, 1 to 53
  u16 flags;    // kQVT_INFO_LEAP_YEAR
} QVT_INFO;

enum : u16 {
  kQVT_INFO_LEAP_YEAR = 1,  // the year has a 29 February
};

// Text styles of QVT_TO_STRING and DT_DATE_TO_STRING.
enum : u16 {
  kQVT_STYLE_SHORT = 0,      // host short date, time "HH:MM:SS:FF"
  kQVT_STYLE_ABBREV = 1,     // host abbreviated long date
  kQVT_STYLE_LONG = 2,       // host long date; time followed by the offset from GMT
  kQVT_STYLE_MAIL = 3,       // "Thu, 17 Dec 2026 09:05:00 +0100"
  kQVT_STYLE_HTTP = 4,       // "Thu, 17 Dec 2026 09:05:00 GMT"
};

// ---- Fields ----
u32 QVT_TIME_WORD(const QVT* t);             // the four time bytes as a time-code word
void QVT_SET_TIME_WORD(QVT* t, u32 time);
// In files and on the wire the day is big-endian; the time bytes need no swap.
void QVT_SWIXEL(QVT* t);

// ---- Arithmetic and comparison ----
// Adds (subtracts) the duration; the duration's time part is stored as frames in its frame total.
// Returns the duration's days.
u16 QVT_ADD_DURATION(QVT* t, QVD* d);
u16 QVT_SUB_DURATION(QVT* t, QVD* d);
void QVT_ADD_FRAMES(QVT* t, u32 frames);    // nothing for NULL or 0
void QVT_SUB_FRAMES(QVT* t, u32 frames);
void QVT_ADD_SECONDS(QVT* t, u32 seconds);  // frames unchanged; nothing for NULL or 0
bool QVT_AFTER(const QVT* a, const QVT* b); // a at or after b
// 1 when a is later, -1 when earlier, 0 when equal; with d, d receives the distance.
i16 QVT_COMPARE(const QVT* a, const QVT* b, QVD* d);

// ---- Clock ----
// Reads the process clock (QV_ASYNC_CLOCK_TIME2: its external source, else the host) into ap.now,
// copies it to t when given, and returns &ap.now. Main thread.
QVT* QVT_GET(QVT* t);
QVT* QVT_GET_LAST(QVT* t);                  // ap.now without reading the clock
u8 QVT_SET(const QVT* t);                   // sets the process clock (QV_ASYNC_CLOCK_SET_TIME); 1
// The program's local date-time (the host's clock plus the program's own offset, os_clock);
// returns the microseconds within the second (frames follow them).
u32 QVT_RTC_GET(QVT* t);
// Sets the program's clock to the date-time (its frame counts from the frame's first microsecond)
// by moving the program's own offset. The server never sets the host's clock: that is the time
// service's job. 0 for a date-time that cannot be held, else 1.
u8 QVT_RTC_SET(const QVT* t);
u32 QV_DATE_GET_MSEC();                     // milliseconds of the wall clock, modulo 2^32

// ---- Seconds since 1904 (local time) ----
// False (and 0, or 0xFFFFFFFF past 2040) when the day lies outside 117320 to 166994.
bool QVT2APPLE(const QVT* t, u32* seconds);
u8 APPLE2QVT(u32 seconds, QVT* t);          // frames 0; returns 1
u32 OLD_DATETIME();                         // QVT_GET as seconds since 1904

// ---- Location and offset from GMT ----
// Latitude and longitude are unknown to the server (0). The daylight-saving shift and the offset
// from GMT are in seconds; the offset is kept in 32 bits so that zones beyond +-9 hours fit.
u8 QVT_GET_WORLDWIDE_LOCATION(i32* latitude, i32* longitude, i16* dstDelta, i32* gmtOffset);
// The size of the local offset from GMT as a duration, and ahead = 1 when local time is ahead of
// GMT or equal, 0 behind. False when either address is NULL.
bool QVT_GET_GMT_OFFSET(QVD* d, u8* ahead);

// ---- Text ----
// NULL t means now (read from the clock).
void QVT_TO_QVT_INFO(const QVT* t, QVT_INFO* info);
// Writes t after a picture such as "ddmmyyyy HH:MM:SS:FF" (see qvt.cpp for the letters).
void QVT_TO_FORMAT_STRING(const QVT* t, ConstStringPtr picture, StringPtr target);
void QVT_TO_FORMAT_STRING(const QVT* t, const char* picture, StringPtr target);
// One of the kQVT_STYLE_ styles; nothing when target is NULL, or t is NULL and date is 0.
void QVT_TO_STRING(const QVT* t, u16 style, u8 date, u8 time, u8 seconds, StringPtr target);
