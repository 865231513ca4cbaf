// Basic value types every module speaks: fixed-width integers, length-prefixed strings, points,
// rectangles, four-character codes and the few records the framework shares everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint8_t u8;
typedef std::int8_t i8;
typedef std::uint16_t u16;
typedef std::int16_t i16;
typedef std::uint32_t u32;
typedef std::int32_t i32;
typedef std::uint64_t u64;
typedef std::int64_t i64;
typedef float f32;
typedef double f64;

// Length-prefixed 8-bit strings: byte 0 holds the length, the text follows. A "string n" holds at
// most n characters in n + 1 bytes.
typedef u8 Str255[256];
typedef u8 Str65[66];
typedef u8 Str63[64];
typedef u8 Str35[36];
typedef u8 Str33[34];
typedef u8 Str32[33];
typedef u8 Str31[32];
typedef u8 Str15[16];
typedef u8* StringPtr;
typedef const u8* ConstStringPtr;

// Four-character code from a literal: FOURCC("KeLv").
constexpr u32 FOURCC(const char (&s)[5]) {
  return (u32(u8(s[0])) << 24) | (u32(u8(s[1])) << 16) | (u32(u8(s[2])) << 8) | u32(u8(s[3]));
}

// A point on screen: vertical first, as the event records carry it.
typedef struct QVPOINT {
  i16 v;
  i16 h;
} QVPOINT;

typedef struct QVRECT {
  i16 top;
  i16 left;
  i16 bottom;
  i16 right;
} QVRECT;

// Date-time: hour, minute, second, frame, then the day number (day 0 = 15 October 1582).
typedef struct QVT {
  u8 hour;
  u8 minute;
  u8 second;
  u8 frame;
  u32 day;
} QVT;
static_assert(sizeof(QVT) == 8);

// File spec: a volume, a folder within it and a name; an empty name designates the folder.
typedef struct QVFSSPEC {
  i16 volume;      // volume reference, 0 = none
  u32 folder;      // folder id in the volume, 2 = the volume's root, 0 = none
  Str255 name;     // the item's name in that folder, empty for the folder itself
  char longName[260];  // optional zero-terminated long name
} __attribute__((packed)) QVFSSPEC;
static_assert(sizeof(QVFSSPEC) == 522);

// The event record the shell keeps of the event being handled.
typedef struct QVEVENTREC {
  u16 what;       // event kind: 3 key down, 4 key up, 5 key repeat, 100 modifier change, ...
  u32 message;    // key events: character code in bits 0-7, virtual key code in bits 8-15
  u32 when;       // tick count
  QVPOINT where;  // global location
  u16 modifiers;  // modifier word
} QVEVENTREC;

// Copies a C string into a length-prefixed string of at most max characters.
inline void QV_PSTR_FROM_C(StringPtr dst, const char* src, u8 max = 255) {
  u32 n = 0;
  if (src)
    while (src[n] && n < max) {
      dst[n + 1] = u8(src[n]);
      ++n;
    }
  dst[0] = u8(n);
}
