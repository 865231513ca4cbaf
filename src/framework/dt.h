// The calendar under the framework's date-times: day numbers from 15 October 1582 (day 0, a
// Friday) in the proleptic Gregorian calendar, calendar dates, weekdays, ISO weeks, month and day
// names, the host's date conventions, and dates as text.
//
// Every conversion computes February for the year at hand itself, so the calendar may be used from
// any thread; MONTH_LEN stays as the plain table for callers that index it.
#pragma once

#include "framework/qv_types.h"

// A calendar date.
typedef struct DTDATE {
  u16 year;
  u16 month;    // 1 to 12
  u16 day;      // 1 to 31
  u8 weekday;   // 1 = Sunday to 7 = Saturday
  i32 gdn;      // day number (day 0 = 15 October 1582)
  u8 valid;     // 1 once filled by a conversion
} DTDATE;

// Short-date orders of the host.
enum : u8 {
  kDT_ORDER_MDY = 0,
  kDT_ORDER_DMY = 1,
  kDT_ORDER_YMD = 2,
  kDT_ORDER_MYD = 3,
  kDT_ORDER_DYM = 4,
  kDT_ORDER_YDM = 5,
};

// The host's date conventions, filled once at start-up (_DTU_INIT) and read afterwards.
typedef struct DTCONVENTIONS {
  Str15 monthLong[12];   // January first
  Str15 monthShort[12];  // the long names cut to the host's abbreviation length
  Str15 dayLong[7];      // Sunday first
  Str15 dayShort[7];
  u8 separator;          // date separator
  u8 order;              // kDT_ORDER_
  u8 dayLeadingZero;     // short dates write days below 10 as two digits
  u8 monthLeadingZero;   // the same for months
  u8 fourDigitYear;      // always 1: years are written and read in full
} DTCONVENTIONS;

extern DTCONVENTIONS gDATE;

// Month lengths indexed by month 1 to 12 (entry 0 unused); February is 28 unless a caller that
// still works through the table sets it for a year with DT_SET_FEB_LENGTH.
extern u8 MONTH_LEN[13];
void DT_SET_FEB_LENGTH(i32 year);
void DT_RESET_FEB_LENGTH();

// Fills gDATE from the host's conventions.
void _DT_INIT_CONVENTIONS();

// ---- Calendar ----
u8 DT_DATE_TO_GDN(DTDATE* date);     // from year, month, day; fills gdn, weekday, valid; returns the weekday
void DT_GDN_TO_DATE(DTDATE* date);   // from gdn; fills year, month, day, weekday, valid
u8 DT_DOW(i32 gdn);                  // 1 = Sunday to 7 = Saturday
bool DT_IS_LEAP_YEAR(i32 year);
u8 DT_MONTHLEN(i32 month, i32 year); // 0 for a month outside 1 to 12
i32 DT_LFLOOR(i32 a, i32 b);         // a / b rounded toward minus infinity; 0 when b is 0
i32 DT_LABS(i32 a);
void DT_GETCURRENT(DTDATE* date);    // today, from the clock
u16 DT_GETCURRENTYEAR();
i32 DT_GETWEEK1GDN(i32 year);        // the Monday that starts ISO week 1
u8 DT_GETWEEKNUM(const DTDATE* date);  // ISO week 1 to 53 of gdn (year names its calendar year)
bool DT_WEEK53(i32 year);
// The Monday and the Sunday of ISO week `week` of `year` (week limited to the year's last week).
void DT_GETWEEKDATA(i32 week, i32 year, DTDATE* first, DTDATE* last);
i32 DT_GET_MONTH_START(DTDATE* date);  // the record becomes the first day of its month
i32 DT_GET_MONTH_END(DTDATE* date);    // the record becomes the last day of its month

// ---- Seconds since 1904 ----
u32 DT_QVT_TO_SYS(const QVT* t);
void DT_SYS_TO_QVT(QVT* t, u32 seconds);
u32 DT_GDN_TO_MAC(i32 gdn);          // seconds since 1904 at the start of that day

// ---- Conventions and names ----
void DT_GETMONTHNAME(i32 month, StringPtr target, u8 shortName);  // empty outside 1 to 12
void DT_GETDAYNAME(i32 weekday, StringPtr target, u8 shortName);  // empty outside 1 to 7
u8 DT_GETDATESEP();
u8 DT_GET_SHORTDATE_FORMAT();
// A date picture in the host's order, such as "dd/mm/yyyy"; empty for an unknown order.
void DT_GET_DATE_FORMAT_STR(StringPtr target);

// ---- Text ----
// Style 4 "Thu, 17 Dec 2026 ", style 1 the abbreviated long date, 2 the long date, others the
// short date.
void DT_DATE_TO_STRING(const DTDATE* date, u16 style, StringPtr target);
// True and the filled date when text is a valid date in the host's order and separator.
bool DT_STRING_TO_DATE(ConstStringPtr text, DTDATE* date);

// Text building shared by the calendar and date-time modules: each appends to a length-prefixed
// target and stops at 255 characters.
void _DT_PUT(StringPtr target, u8 c);
void _DT_PUTS(StringPtr target, const char* s);
void _DT_PUTP(StringPtr target, ConstStringPtr s);
void _DT_PUTNUM(StringPtr target, u32 value, int width);  // at least `width` digits
void _DT_PUTRES(StringPtr target, i16 index);             // entry `index` of string list 2051
