// Text library: length-prefixed and zero-terminated strings, copy and append within the 255-character
// limit, case-blind and case-exact comparison and search, character classes, number text (decimal,
// floating point, hex, byte counts, version numbers), hex dumps, cleaning of typed input and the
// pattern test of typed text fields. All text is 8-bit; UTF-16 conversions use one code page.
//
// Length-prefixed strings (StringPtr) hold the length in byte 0 and the text after it; buffers that
// receive them hold 256 bytes. Positions are counted from 1. Case-blind operations fold "a" to "z"
// and bytes 192 to 255 by clearing bit 5; the single-character helpers fold ASCII letters only.
// Nothing here reports errors: operations answer 0, false or NULL, or leave the target as it was.
// Every operation may run on any thread.
#pragma once

#include "framework/qv_types.h"

// The code page of 8-bit text for conversions to and from UTF-16: Windows Latin 1.
extern const u32 gMacCodePage;

// A numeric version record as programs stamp their version: major in BCD, minor and patch nibbles,
// development stage, non-release revision in BCD.
typedef struct STR_VERSION {
  u8 major;         // major version, two BCD digits
  u8 minorAndPatch; // minor version in the high nibble, patch version in the low nibble
  u8 stage;         // 0x20 development, 0x40 alpha, 0x60 beta, 0x80 final
  u8 revision;      // non-release revision, two BCD digits; 0 = none
} STR_VERSION;
static_assert(sizeof(STR_VERSION) == 4);

// Flag bits of STR_CLEANUP_EXTENDED.
enum : u32 {
  STR_CLEAN_CAPITALIZE = 1,     // capitalise each run of ASCII letters
  STR_CLEAN_TRAIL_BLANK = 2,    // drop trailing blanks and NULs
  STR_CLEAN_TRAIL_CRLF = 4,     // drop trailing CR and LF
  STR_CLEAN_WORDPART_ONLY = 8,  // keep only letters, digits and "-"
  STR_CLEAN_LEAD_BLANK = 16,    // drop leading blanks
  STR_CLEAN_TRAIL_TAB = 32,     // drop trailing TABs
  STR_CLEAN_LEAD_CRLF = 64,     // drop leading CR and LF
  STR_CLEAN_LEAD_TAB = 128,     // drop leading TABs
};

// Flag bits of FLOAT_TO_PSTRING_X.
enum : u32 {
  STR_FLOAT_EXPONENT = 1,  // exponent form (when STR_FLOAT_AUTO is clear)
  STR_FLOAT_AUTO = 2,      // choose the form from the magnitude
};

// ---- Copy, append and parts of length-prefixed strings ----
void STR_COPY(StringPtr target, ConstStringPtr source);  // nothing when either is NULL
// Appends only when the result stays within 255 characters; otherwise the target is unchanged.
void STR_ADD(StringPtr target, ConstStringPtr source);
// Copies; a source longer than max (at least 3) becomes its first max - 3 characters and "...".
void STR_COPY_MAX(StringPtr target, ConstStringPtr source, u8 max);
// Appends the whole source when it fits within max; else cuts it and marks the cut with up to
// three "." while the length is below max. A target already at max stays as it is.
void STR_ADD_MAX(StringPtr target, ConstStringPtr source, u8 max);
void STR_LEFT(StringPtr target, ConstStringPtr source, u8 n);   // first n characters
// n characters after the first `offset` ones; cut at the end of the source.
void STR_PART(StringPtr target, ConstStringPtr source, u8 offset, u8 n);
void STR_RIGHT(StringPtr target, ConstStringPtr source, u8 n);  // last n characters
u8 STR_LEN(ConstStringPtr s);                                   // 0 for NULL
void STR_STRIP_CHAR(StringPtr s, u8 c);                          // removes every c
// Trims and cleans in place after the STR_CLEAN_ flag bits; nothing for NULL.
void STR_CLEANUP_EXTENDED(StringPtr s, u32 flags);

// ---- Zero-terminated strings (lengths counted in 16 bits) ----
i16 STR_P2C(ConstStringPtr source, char* target);  // copies and terminates; returns the length
i16 STR_C2P(const char* source, StringPtr target);  // returns the length, -1 when cut to 255
u16 STR_LENC(const char* s);
void STR_COPYC(char* target, const char* source);
void STR_ADDC(char* target, const char* source);
void STR_ADDP2C(char* target, ConstStringPtr source);  // appends a length-prefixed text

// ---- UTF-16 ----
// One UTF-16 unit per character and a terminating 0 unit (target: 256 units); false and target
// unchanged when a byte has no character in the code page.
bool STR_UNI_STR2UNI(ConstStringPtr s, u16* target);
// At most max units (stopping at a 0 unit) into a string of at most max characters; false and
// target unchanged when the result does not fit or a unit has no byte in the code page.
bool STR_UNI_UNI2STR(const u16* source, StringPtr target, u16 max);

// ---- String lists in memory (string-list resources: GETRESSTR, GETRESSTR2 in res.h) ----
// Address of entry `index` (from 1) of a list laid out as a host-order u16 count followed by that
// many length-prefixed strings; NULL when the index is outside the list.
ConstStringPtr GETINDSTR(const void* list, i16 index);

// ---- Comparison and search: -1, 0 or 1 ----
i32 STR_COMPARE(ConstStringPtr a, ConstStringPtr b);       // case-blind order; prefix sorts first
i32 STR_COMPARE_CASE(ConstStringPtr a, ConstStringPtr b);  // the same on raw bytes
i32 STR_COMPAREC(const char* a, const char* b);            // case-blind, zero-terminated
// 0 when a begins b; else 1 when a's byte is smaller at the first difference, -1 when larger or
// when b is a proper prefix of a (the reverse sign of STR_COMPARE).
i32 STR_COMPARE_BEGIN(ConstStringPtr a, ConstStringPtr b);
i32 STR_COMPARE_BEGIN_CASE(ConstStringPtr a, ConstStringPtr b);
// 0 when b ends with a; -1 for an empty a, 1 when a is longer than b; else the order at the first
// difference counted from the end (case-blind).
i32 STR_COMPARE_END(ConstStringPtr a, ConstStringPtr b);
// 0 when either is empty or the shorter is the end of the longer; else the order at the first
// difference counted from the end (case-exact).
i32 STR_COMPARE_END_CASE(ConstStringPtr a, ConstStringPtr b);
// 1-based position of needle in haystack, 0 when absent, 1 for an empty needle.
i16 STR_INSTR(ConstStringPtr needle, ConstStringPtr haystack);
i16 STR_INSTR_CASE(ConstStringPtr needle, ConstStringPtr haystack);

// ---- Characters ----
bool CHAR_IS_NUMBER(u8 c);    // "0" to "9"
bool CHAR_IS_ALPHA(u8 c);     // ASCII letters
bool CHAR_IS_UPPER(u8 c);     // "A" to "Z"
bool CHAR_IS_LOWER(u8 c);     // "a" to "z"
bool CHAR_IS_HEX(u8 c);       // digits, "A" to "F", "a" to "f"
bool CHAR_IS_BIN(u8 c);       // "0", "1"
bool CHAR_IS_OCT(u8 c);       // "0" to "7"
bool CHAR_IS_VALID(u8 c);     // printable ASCII, 32 to 126
bool CHAR_IS_WORDPART(u8 c);  // letters, digits, "-"
bool CHAR_IS_TEXTPART(u8 c);  // letters, digits, "_", "-", blank, apostrophe
u8 CHAR_TO_UPPER(u8 c);
u8 CHAR_TO_LOWER(u8 c);
u8 STR_FOLD(u8 c);  // the case-blind fold: "a"-"z" and 192-255 lose bit 5

// ---- Number text ----
void NUM_TO_STRING(i64 value, StringPtr target);
void STR_ADD_NUM(StringPtr target, i64 value);  // appends under the rule of STR_ADD
// Leading decimal digits with an optional sign, saturated to 32 bits; stored (when result is not
// NULL) and returned.
i32 STRING_TO_NUM(ConstStringPtr s, i32* result);
// "999 bytes", "1 Kb", "1.500 Kb", "2 Mb", "1.000000001 Gb"; 0 gives entry 1 of string list 2054.
void BYTECOUNT_TO_STRING(u64 count, StringPtr target);
void VERSION2STRING(const STR_VERSION* version, StringPtr target);  // "1.2.3 a12", "10.5"
// Fixed form with at most `decimals` truncated decimals, or exponent form "%8.<decimals>e"; see the
// STR_FLOAT_ flags. Nothing for a NULL target.
void FLOAT_TO_PSTRING_X(f64 value, StringPtr target, i16 decimals, u32 flags);
void FLOAT_TO_PSTRING(f64 value, StringPtr target);  // 2 decimals, fixed form
f64 PSTRING_TO_FLOAT_X(ConstStringPtr s);  // the C library's reading of the text
f64 PSTRING_TO_FLOAT(ConstStringPtr s);    // "." or "," as the decimal mark

// ---- Hex ----
u8 HEX_CHAR2NIBBLE(u8 c);            // 0 to 15; 0 for a non-hex character
u32 HEX_STRING2LONG(ConstStringPtr s);  // the first (at most) 8 characters as hex digits
u8 HEX_NIBBLE2CHAR(u8 value);        // low 4 bits as "0"-"9", "a"-"f"
u8 HEX_NIBBLE2CHAR_UPPER(u8 value);  // low 4 bits as "0"-"9", "A"-"F"
void HEX_BYTE2STRING(u8 value, StringPtr target);       // 2 lower-case digits
void HEX_WORD2STRING(u16 value, StringPtr target);      // 4
void HEX_LONG2STRING(u32 value, StringPtr target);      // 8
void HEX_LONGLONG2STRING(u64 value, StringPtr target);  // 16
void HEX_BYTE2STRING_UPPER(u8 value, StringPtr target);
void HEX_WORD2STRING_UPPER(u16 value, StringPtr target);
void HEX_LONG2STRING_UPPER(u32 value, StringPtr target);

// ---- Dump ----
// The text window of the controls layer; the framework only passes it on.
typedef struct TWINDREC TWINDREC;
// Appends a text to a text window: the text-window module installs its TW_ADD_STRING here at start,
// since the framework cannot call up into the controls layer. Until then dumps go nowhere.
typedef void (*STR_TEXT_SINK)(TWINDREC* window, ConstStringPtr text);
void STR_SET_TEXT_SINK(STR_TEXT_SINK sink);
// "41 00  A.": up to 16 bytes as upper-case hex pairs, two blanks, then the printable characters.
void DUMP_MAKE_LINE(const void* bytes, u16 count, StringPtr target);
// A heading "Data <n> [<hex>] bytes " and one line per 16 bytes, each ended by a CR.
void DUMP_DATA(const void* bytes, u32 length, TWINDREC* window);

// ---- Pattern test of typed text ----
// True when text matches the pattern of literal characters and "%" directives (%A letter, %D digit,
// %B %O %H %W, %S separator, %N %T %M runs, %V number, ranges after "#"). Trailing blanks are
// removed from text; with squeeze, blanks skipped in the text are removed from it too.
bool STR_HAS_VALID_FORMAT(ConstStringPtr pattern, StringPtr text, bool squeeze);
