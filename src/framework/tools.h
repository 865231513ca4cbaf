// Small services the whole program leans on: byte-order swaps between the big-endian form of files
// and wire messages and the host's, BCD and fixed-point conversions, the persistent unique-id
// counter, an index-based quicksort, a binary search over dynamic arrays, bit fields, and a few
// user-interface odds (modifier keys, double-click wait, beep, sound, event flush).
#pragma once

#include "framework/qv_types.h"

// Byte order ("M2I": big-endian to host and back; each swap is its own inverse).
i16 M2I_S(u16 v);   // answered sign-extended when widened
u32 M2I_L(u32 v);
u64 M2I_LL(u64 v);
void M2I_F(f32* p);  // swaps the 4 bytes of a float in place

// BCD: two, four or eight digits.
u8 BCD2DEC_C(u8 v);
u8 DEC2BCD_C(u8 v);     // (v / 10) x 16 + v % 10, kept to 8 bits
u16 BCD2DEC_S(u16 v);
u16 DEC2BCD_S(u16 v);   // v / 1000 goes into the top nibble unreduced (kept to 16 bits)
u32 BCD2DEC_L(u32 v);
u32 DEC2BCD_L(u32 v);   // of v modulo 100000000

// 16.16 fixed point with a fraction scale of 65535 (not 65536) both ways.
f32 FIXED_TO_FLOAT(u32 v);
u32 FLOAT_TO_FIXED(f32 f);

// Unique ids: never 0 nor 0xFFFFFFFF, and never repeated across restarts, also after an unclean
// end. Before ids are handed out the settings record "Last UniqueID" (4 bytes, host order) is
// made to hold a value beyond them, so a restart continues above anything already handed out.
extern u32 gUID;                 // the next id to hand out
u32 GET_UID();                   // answers the counter and adds 1
u32 GET_UIDS(u32 n);             // answers the first of n consecutive ids
void _INIT_TOOLS();              // core start-up: counter from "Last UniqueID" or the clock
void _KILL_TOOLS();              // core shutdown: stores the counter itself
// Test seam for the record: NULL restores the settings store.
typedef bool (*TOOLSUIDREAD)(u32* value);
typedef bool (*TOOLSUIDWRITE)(u32 value);
void _TOOLS_SET_UID_STORE(TOOLSUIDREAD read, TOOLSUIDWRITE write);

// Index-based quicksort over first to count - 1 through callbacks; nothing happens unless
// count > 1 and count - 1 > first.
typedef i16 (*QSORTCOMPARE)(u32 i, u32 j, void* data);  // negative, 0, positive
typedef void (*QSORTSWAP)(u32 i, u32 j, void* data);
void QSORT(i32 first, i32 count, QSORTCOMPARE compare, QSORTSWAP swap, void* data);

// Binary search in a sorted dynamic array (a MEM_DB_ block) of elements of `size` bytes, starting
// at *index as the low bound. Answers 1 with *index on the first equal element, or 0 with *index
// at the insertion point. The extended form passes context and arg on; count 0 means the array's
// own count.
typedef i16 (*BSEARCHCOMPARE)(const void* key, const void* element);
typedef i16 (*BSEARCHCOMPAREEX)(const void* key, const void* element, void* context, void* arg);
u8 BSEARCH(const void* key, u32* index, const void* array, u32 size, BSEARCHCOMPARE compare);
u8 BSEARCH_EXEXTENDED(const void* key, u32* index, const void* array, u32 size, BSEARCHCOMPAREEX compare,
                      void* context, void* arg, u32 count);

// Bits.
u8 BB_GETBIT(u8 v, i16 n);                      // v and (1 << n)
void BB_SETBIT(u16* v, i16 n);
u16 BB_GETBITFIELDVALUE(u16 v, u16 lo, u16 hi);  // bits lo to hi, shifted down

// User-interface odds.
u8 TEST_KEYMODIFIER(i16 which);  // 0 option, 1 command, 2 control, 3 shift, 4 caps lock
u8 WAIT_DBLCLICK();              // 1: a second press and release within the double-click time
void FLUSH_EVENTS();             // drops pending mouse and key events
void SYS_BEEP(i16 duration);
u32 SYS_BEEP_COUNT();            // beeps so far (the server usually has no one to hear them)
void PLAY_SND(i16 id);           // the sound resource of that id, synchronously, when it exists
