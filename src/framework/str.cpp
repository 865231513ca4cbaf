// Text library: length-prefixed strings, comparison, character classes, number text, dumps and the
// pattern test of typed text fields. Callers rely on the 255-character limit never being passed.
#include "framework/str.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/dt.h"
#include "framework/res.h"
#include "platform/os_text.h"

// Despite the name, the value is Windows Latin 1, the character set that the UTF-16 conversions
// below also assume.
const u32 gMacCodePage = 1252;

namespace {

// Null until STR_SET_TEXT_SINK is called, and DUMP_DATA writes nothing while it is null.
std::atomic<STR_TEXT_SINK> gTextSink{nullptr};

// The host's date separator, from the calendar module.
u8 _STR_DATE_SEP() { return DT_GETDATESEP(); }

// A null string counts as empty, which lets the comparisons, searches and number readers take null
// without a test of their own.
inline u8 _STR_LEN(ConstStringPtr s) { return s ? s[0] : 0; }

// The identity fold: handing it to the templates below gives the case-sensitive variants from the
// same code.
inline u8 _STR_EXACT(u8 c) { return c; }

// Writes len bytes of text as the whole string.
void _STR_SET(StringPtr target, const void* text, size_t len) {
  // The cut comes before the length byte is stored, since u8(256) would turn a long text into an
  // empty one.
  if (len > 255) len = 255;
  // Source and target may be the same string, as when STR_PART cuts in place, so the bytes are
  // moved with overlap allowed and the length is written last.
  std::memmove(target + 1, text, len);
  target[0] = u8(len);
}

// Appends what fits of len bytes; callers that must not cut check the room first.
void _STR_APPEND(StringPtr target, const void* text, size_t len) {
  size_t room = 255 - target[0];
  if (len > room) len = room;
  std::memmove(target + 1 + target[0], text, len);
  target[0] = u8(target[0] + len);
}

inline void _STR_APPENDC(StringPtr target, const char* text) {
  _STR_APPEND(target, text, std::strlen(text));
}

// A full string stays as it is and the character is dropped.
inline void _STR_APPEND_CHAR(StringPtr target, u8 c) {
  if (target[0] < 255) target[++target[0]] = c;
}

// Order of two byte runs under a fold: the first difference decides, then the shorter sorts first.
template <u8 (*FOLD)(u8)>
i32 _STR_ORDER(const u8* a, size_t alen, const u8* b, size_t blen) {
  // Bytes compare as unsigned values after folding. "ab" against "abc" has no difference in the
  // first two, so the length decides and the answer is -1.
  size_t n = alen < blen ? alen : blen;
  for (size_t i = 0; i < n; ++i) {
    u8 x = FOLD(a[i]), y = FOLD(b[i]);
    if (x != y) return x > y ? 1 : -1;
  }
  if (alen == blen) return 0;
  return alen < blen ? -1 : 1;
}

// The answer 0 means that a is a prefix of b, and an empty or null a counts as one. When b runs
// out first, the answer is -1.
template <u8 (*FOLD)(u8)>
i32 _STR_BEGIN(ConstStringPtr a, ConstStringPtr b) {
  u8 alen = _STR_LEN(a), blen = _STR_LEN(b);
  u8 n = alen < blen ? alen : blen;
  for (u8 i = 1; i <= n; ++i) {
    u8 x = FOLD(a[i]), y = FOLD(b[i]);
    if (x != y) return x < y ? 1 : -1;
  }
  return alen <= blen ? 0 : -1;
}

// Answers the 1-based position of the first match, or 0 for none. An empty needle is found at 1
// even in an empty haystack. "lo" in "hello" tries starts 1 to 4 and answers 4.
template <u8 (*FOLD)(u8)>
i16 _STR_FIND(ConstStringPtr needle, ConstStringPtr haystack) {
  u8 nlen = _STR_LEN(needle), hlen = _STR_LEN(haystack);
  if (nlen == 0) return 1;
  if (nlen > hlen) return 0;
  for (int start = 1; start + nlen - 1 <= hlen; ++start) {
    int i = 0;
    while (i < nlen && FOLD(haystack[start + i]) == FOLD(needle[1 + i])) ++i;
    if (i == nlen) return i16(start);
  }
  return 0;
}

// Windows Latin 1 through the platform's code-page table.
inline u16 _STR_TO_UNI(u8 c) { return u16(OS_TEXT_TO_UNICODE(c)); }

// Answers false, with *out untouched, when the code page has no byte for the unit.
bool _STR_FROM_UNI(u16 u, u8* out) {
  const int c = OS_TEXT_FROM_UNICODE(u);
  if (c < 0) return false;
  *out = u8(c);
  return true;
}

// The byte count written as whole units and the remainder with a fixed number of digits.
void _STR_UNITS(u64 count, u64 unit, int digits, const char* suffix, StringPtr target) {
  char buf[48];
  u64 rest = count % unit;
  // The remainder is padded with zeros to the digits of the unit, so digits must equal the number
  // of zeros in unit: 1005 by 1000 gives "1.005", while 2000 has no remainder and gives a plain
  // "2".
  if (rest)
    std::snprintf(buf, sizeof buf, "%llu.%0*llu%s", (unsigned long long)(count / unit), digits,
                  (unsigned long long)rest, suffix);
  else
    std::snprintf(buf, sizeof buf, "%llu%s", (unsigned long long)(count / unit), suffix);
  _STR_SET(target, buf, std::strlen(buf));
}

// Enough decimals for any double that still lets the text stay within 255 characters.
constexpr int kMaxDecimals = 200;

// The width of 8 pads short results with leading blanks: 1 with no decimals is "1e+00" after three
// blanks. The buffer has room for kMaxDecimals digits plus sign, point and exponent.
void _STR_FLOAT_EXPONENT(f64 value, StringPtr target, int decimals) {
  char buf[320];
  std::snprintf(buf, sizeof buf, "%8.*e", decimals, value);
  _STR_SET(target, buf, std::strlen(buf));
}

// Fixed form. The digits come from the shortest text that reads back as the same double, then are
// cut (never rounded) to the decimals: repeated multiplication by ten would let 2.3 print as
// "2.2". Integer parts reach 64 bits; larger magnitudes and non-numbers take the exponent form.
void _STR_FLOAT_FIXED(f64 value, StringPtr target, int decimals) {
  f64 mag = std::fabs(value);
  // Written as a negated "less than" so that a NaN, which fails every comparison, also takes the
  // exponent form. The limit is 2 to the power 64.
  if (!(mag < 18446744073709551616.0)) {
    _STR_FLOAT_EXPONENT(value, target, decimals);
    return;
  }
  // The smallest doubles need more than 320 digits after the point in fixed form, hence the
  // generous size.
  char digits[400];
  auto res = std::to_chars(digits, digits + sizeof digits, mag, std::chars_format::fixed);
  *res.ptr = 0;
  const char* dot = std::strchr(digits, '.');
  size_t intLen = dot ? size_t(dot - digits) : std::strlen(digits);
  target[0] = 0;
  // Negative zero is not below zero and therefore gets no sign.
  if (value < 0) _STR_APPEND_CHAR(target, '-');
  _STR_APPEND(target, digits, intLen);
  if (decimals == 0) return;
  _STR_APPEND_CHAR(target, '.');
  const char* frac = dot ? dot + 1 : "";
  size_t fracLen = std::strlen(frac);
  // Cut first, then strip trailing zeros: 2.305 with two decimals goes from "305" to "30" to "3"
  // and prints "2.3". If nothing is left, a single "0" is written, so 5 prints "5.0".
  if (fracLen > size_t(decimals)) fracLen = size_t(decimals);
  while (fracLen > 0 && frac[fracLen - 1] == '0') --fracLen;
  if (fracLen == 0)
    _STR_APPEND_CHAR(target, '0');
  else
    _STR_APPEND(target, frac, fracLen);
}

// Removes the blank at t (squeeze) or steps over it; false when removing it empties the text.
bool _STR_SKIP_BLANK(StringPtr text, int& t, bool squeeze) {
  if (!squeeze) {
    ++t;
    return true;
  }
  // Position t stays where it is because the next character has just moved into it. A blank at the
  // very end moves zero bytes.
  std::memmove(text + t, text + t + 1, size_t(text[0] - t));
  --text[0];
  return text[0] != 0;
}

// Reads at least one decimal digit at pattern position q, saturating; advances q.
bool _STR_READ_DECIMAL(ConstStringPtr pattern, int& q, u64& value) {
  int start = q;
  value = 0;
  while (q <= pattern[0] && CHAR_IS_NUMBER(pattern[q])) {
    // Growth stops once the value has twelve digits, so it cannot overflow, yet the remaining
    // digits are still consumed. The %V case of STR_HAS_VALID_FORMAT stops at the same limit,
    // which keeps both sides of its range test comparable.
    if (value < 100000000000ULL) value = value * 10 + u64(pattern[q] - '0');
    ++q;
  }
  return q > start;
}

// "#min-max" after a run or number directive; q points at "#" and moves past the range.
bool _STR_READ_NUM_RANGE(ConstStringPtr pattern, int& q, u64& lo, u64& hi) {
  ++q;
  if (!_STR_READ_DECIMAL(pattern, q, lo)) return false;
  if (q > pattern[0] || pattern[q] != '-') return false;
  ++q;
  if (!_STR_READ_DECIMAL(pattern, q, hi)) return false;
  // A reversed range such as "#9-3" makes the whole pattern test fail.
  return lo <= hi;
}

// One character of a class with an optional "#l-h" range of the same class.
bool _STR_MATCH_ONE_RANGED(ConstStringPtr pattern, int& q, u8 c, bool (*cls)(u8), bool fold) {
  if (!cls(c)) return false;
  // Without "#" any character of the class will do. A "#" directly after such a directive is
  // always taken as the start of a range, never as a literal.
  if (q > pattern[0] || pattern[q] != '#') return true;
  if (q + 3 > pattern[0]) return false;
  u8 lo = pattern[q + 1], dash = pattern[q + 2], hi = pattern[q + 3];
  if (!cls(lo) || dash != '-' || !cls(hi)) return false;
  // Both limits and the character are raised to upper case, so "#a-f" accepts "C" as well as "c".
  if (fold) {
    lo = CHAR_TO_UPPER(lo);
    hi = CHAR_TO_UPPER(hi);
    c = CHAR_TO_UPPER(c);
  }
  // Steps over the four characters of "#l-h", so that the caller continues behind the range.
  q += 4;
  return lo <= hi && c >= lo && c <= hi;
}

bool _STR_IS_SEPARATOR(u8 c) { return c == '-' || c == _STR_DATE_SEP(); }

}  // namespace

// ---- Copy, append and parts ----

void STR_COPY(StringPtr target, ConstStringPtr source) {
  if (!target || !source) return;
  // The extra byte is the length itself. The target needs room for source[0] + 1 bytes.
  std::memmove(target, source, size_t(source[0]) + 1);
}

void STR_ADD(StringPtr target, ConstStringPtr source) {
  if (!target || !source) return;
  // All or nothing: 250 characters plus 6 would pass 255, so the target is left unchanged.
  // STR_ADD_MAX is the variant that shortens instead.
  if (unsigned(target[0]) + source[0] > 255) return;
  _STR_APPEND(target, source + 1, source[0]);
}

void STR_COPY_MAX(StringPtr target, ConstStringPtr source, u8 max) {
  if (!target || !source) return;
  // The dots alone take three characters, and a smaller max would make max - 3 negative and the
  // move size enormous. The result can therefore be 3 long even when less was asked for.
  if (max < 3) max = 3;
  if (source[0] <= max) {
    STR_COPY(target, source);
    return;
  }
  // "Broadcast" with max 8 keeps its first five characters and becomes "Broad...".
  std::memmove(target + 1, source + 1, size_t(max - 3));
  std::memcpy(target + 1 + max - 3, "...", 3);
  target[0] = max;
}

void STR_ADD_MAX(StringPtr target, ConstStringPtr source, u8 max) {
  if (!target || !source) return;
  if (unsigned(target[0]) + source[0] <= max) {
    _STR_APPEND(target, source + 1, source[0]);
    return;
  }
  if (target[0] >= max) return;
  // With "abc" in the target, "defghij" to add and max 8, room is 5: two characters and three dots
  // give "abcde...". When fewer than three places are left, only as many dots as fit are written.
  unsigned room = unsigned(max - target[0]);
  if (room > 3) _STR_APPEND(target, source + 1, room - 3);
  for (int i = 0; i < 3 && target[0] < max; ++i) _STR_APPEND_CHAR(target, '.');
}

void STR_LEFT(StringPtr target, ConstStringPtr source, u8 n) {
  if (!target || !source) return;
  _STR_SET(target, source + 1, n < source[0] ? n : source[0]);
}

// The offset counts from 0, unlike the positions STR_INSTR answers. From "abcdef", offset 4 and n
// 5 give from 4 and count 2, hence "ef".
void STR_PART(StringPtr target, ConstStringPtr source, u8 offset, u8 n) {
  if (!target || !source) return;
  // A part reaching past the source is cut there rather than read from beyond it.
  unsigned len = source[0];
  unsigned from = offset < len ? offset : len;
  unsigned count = n < len - from ? n : len - from;
  _STR_SET(target, source + 1 + from, count);
}

void STR_RIGHT(StringPtr target, ConstStringPtr source, u8 n) {
  if (!target || !source) return;
  u8 count = n < source[0] ? n : source[0];
  // The last count characters start at index 1 + length - count: two from "abcdef" begin at index
  // 5, the "e".
  _STR_SET(target, source + 1 + source[0] - count, count);
}

u8 STR_LEN(ConstStringPtr s) { return _STR_LEN(s); }

void STR_STRIP_CHAR(StringPtr s, u8 c) {
  if (!s) return;
  u8 out = 0;
  // Compacts in place: out never gets ahead of i, so no character is overwritten before it has
  // been read.
  for (unsigned i = 1; i <= s[0]; ++i)
    if (s[i] != c) s[++out] = s[i];
  s[0] = out;
}

void STR_CLEANUP_EXTENDED(StringPtr s, u32 flags) {
  if (!s) return;
  unsigned first = 1, last = s[0];
  // Each pass removes one character from one end and then tests again, so mixed runs of blanks,
  // tabs and line ends disappear in any order, as far as their flags are set. A zero byte counts
  // as a blank at the tail only.
  while (first <= last) {
    u8 head = s[first], tail = s[last];
    if ((flags & STR_CLEAN_TRAIL_CRLF) && (tail == '\r' || tail == '\n')) --last;
    else if ((flags & STR_CLEAN_TRAIL_BLANK) && (tail == ' ' || tail == 0)) --last;
    else if ((flags & STR_CLEAN_TRAIL_TAB) && tail == '\t') --last;
    else if ((flags & STR_CLEAN_LEAD_BLANK) && head == ' ') ++first;
    else if ((flags & STR_CLEAN_LEAD_CRLF) && (head == '\r' || head == '\n')) ++first;
    else if ((flags & STR_CLEAN_LEAD_TAB) && head == '\t') ++first;
    else break;
  }
  unsigned len = first <= last ? last - first + 1 : 0;
  std::memmove(s + 1, s + first, len);
  s[0] = u8(len);

  // This runs before capitalizing and removes the blanks between words, so with both flags "new
  // york" becomes "Newyork". A hyphen is kept and still separates words.
  if (flags & STR_CLEAN_WORDPART_ONLY) {
    u8 out = 0;
    for (unsigned i = 1; i <= s[0]; ++i)
      if (CHAR_IS_WORDPART(s[i])) s[++out] = s[i];
    s[0] = out;
  }
  // Anything but A-Z and a-z ends a word, digits included: "abc2def" becomes "Abc2Def".
  if (flags & STR_CLEAN_CAPITALIZE) {
    bool inWord = false;
    for (unsigned i = 1; i <= s[0]; ++i) {
      if (!CHAR_IS_ALPHA(s[i])) {
        inWord = false;
        continue;
      }
      s[i] = inWord ? CHAR_TO_LOWER(s[i]) : CHAR_TO_UPPER(s[i]);
      inWord = true;
    }
  }
}

// ---- Zero-terminated strings ----

i16 STR_P2C(ConstStringPtr source, char* target) {
  if (!target) return 0;
  u8 len = _STR_LEN(source);
  // The terminator goes in after the move, so the target needs length + 1 bytes, at most 256. A
  // null source leaves an empty C string.
  if (len) std::memmove(target, source + 1, len);
  target[len] = 0;
  return len;
}

i16 STR_C2P(const char* source, StringPtr target) {
  if (!target) return 0;
  // Looking at 256 bytes is enough to tell a text that fits from one that must be cut, without
  // scanning a long source to its end.
  size_t len = source ? strnlen(source, 256) : 0;
  bool cut = len > 255;
  _STR_SET(target, source ? source : "", cut ? 255 : len);
  // The answer -1 reports a cut, but the first 255 characters have been stored all the same.
  return cut ? -1 : i16(len);
}

u16 STR_LENC(const char* s) { return s ? u16(strnlen(s, 65535)) : 0; }

void STR_COPYC(char* target, const char* source) {
  if (!target || !source) return;
  // The added byte carries the terminator along. No limit is checked, so the caller must supply a
  // target large enough.
  std::memmove(target, source, std::strlen(source) + 1);
}

void STR_ADDC(char* target, const char* source) {
  if (!target || !source) return;
  std::memmove(target + std::strlen(target), source, std::strlen(source) + 1);
}

void STR_ADDP2C(char* target, ConstStringPtr source) {
  if (!target) return;
  STR_P2C(source, target + std::strlen(target));
}

// ---- UTF-16 ----

bool STR_UNI_STR2UNI(ConstStringPtr s, u16* target) {
  if (!s || !target) return false;
  // Each character becomes exactly one unit, so the target needs length + 1 units, counting the
  // closing zero.
  for (unsigned i = 1; i <= s[0]; ++i) target[i - 1] = _STR_TO_UNI(s[i]);
  target[s[0]] = 0;
  return true;
}

bool STR_UNI_UNI2STR(const u16* source, StringPtr target, u16 max) {
  if (!source || !target) return false;
  // The text is built here and copied only on success, so a unit without a counterpart or a text
  // over 255 characters leaves the target untouched.
  Str255 out;
  unsigned n = 0;
  for (; n < max && source[n]; ++n) {
    if (n >= 255) return false;
    if (!_STR_FROM_UNI(source[n], &out[n + 1])) return false;
  }
  out[0] = u8(n);
  STR_COPY(target, out);
  return true;
}

// ---- String lists ----

ConstStringPtr GETINDSTR(const void* list, i16 index) {
  if (!list) return nullptr;
  u16 count;
  // The count is copied out bytewise because the list need not be aligned for a u16.
  std::memcpy(&count, list, sizeof count);
  if (index < 1 || index > count) return nullptr;
  ConstStringPtr p = static_cast<const u8*>(list) + sizeof count;
  // The strings lie end to end, so reaching one means stepping over all before it, each by its
  // length byte plus its text. The answer points into the list and is valid only as long as the
  // list is.
  for (i16 i = 1; i < index; ++i) p += p[0] + 1;
  return p;
}

// ---- Comparison and search ----

i32 STR_COMPARE(ConstStringPtr a, ConstStringPtr b) {
  return _STR_ORDER<STR_FOLD>(a ? a + 1 : nullptr, _STR_LEN(a), b ? b + 1 : nullptr, _STR_LEN(b));
}

i32 STR_COMPARE_CASE(ConstStringPtr a, ConstStringPtr b) {
  return _STR_ORDER<_STR_EXACT>(a ? a + 1 : nullptr, _STR_LEN(a), b ? b + 1 : nullptr,
                                _STR_LEN(b));
}

// Null counts as empty, and at most 65535 characters of each text take part, the limit of
// STR_LENC.
i32 STR_COMPAREC(const char* a, const char* b) {
  return _STR_ORDER<STR_FOLD>(reinterpret_cast<const u8*>(a), STR_LENC(a),
                              reinterpret_cast<const u8*>(b), STR_LENC(b));
}

i32 STR_COMPARE_BEGIN(ConstStringPtr a, ConstStringPtr b) { return _STR_BEGIN<STR_FOLD>(a, b); }

i32 STR_COMPARE_BEGIN_CASE(ConstStringPtr a, ConstStringPtr b) {
  return _STR_BEGIN<_STR_EXACT>(a, b);
}

// Tests whether a is the ending of b, walking back from the last characters. An empty a answers -1
// and an a longer than b answers 1, before any character is compared.
i32 STR_COMPARE_END(ConstStringPtr a, ConstStringPtr b) {
  u8 alen = _STR_LEN(a), blen = _STR_LEN(b);
  if (alen == 0) return -1;
  if (alen > blen) return 1;
  for (unsigned i = 0; i < alen; ++i) {
    u8 x = STR_FOLD(a[alen - i]), y = STR_FOLD(b[blen - i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

i32 STR_COMPARE_END_CASE(ConstStringPtr a, ConstStringPtr b) {
  u8 alen = _STR_LEN(a), blen = _STR_LEN(b);
  if (alen == 0 || blen == 0) return 0;
  // Only the length of the shorter string is compared, so 0 means that either string ends with the
  // other.
  u8 n = alen < blen ? alen : blen;
  for (unsigned i = 0; i < n; ++i) {
    u8 x = a[alen - i], y = b[blen - i];
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

i16 STR_INSTR(ConstStringPtr needle, ConstStringPtr haystack) {
  return _STR_FIND<STR_FOLD>(needle, haystack);
}

i16 STR_INSTR_CASE(ConstStringPtr needle, ConstStringPtr haystack) {
  return _STR_FIND<_STR_EXACT>(needle, haystack);
}

// ---- Characters ----

bool CHAR_IS_NUMBER(u8 c) { return c >= '0' && c <= '9'; }
bool CHAR_IS_UPPER(u8 c) { return c >= 'A' && c <= 'Z'; }
bool CHAR_IS_LOWER(u8 c) { return c >= 'a' && c <= 'z'; }
bool CHAR_IS_ALPHA(u8 c) { return CHAR_IS_UPPER(c) || CHAR_IS_LOWER(c); }
bool CHAR_IS_HEX(u8 c) {
  return CHAR_IS_NUMBER(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool CHAR_IS_BIN(u8 c) { return c == '0' || c == '1'; }
bool CHAR_IS_OCT(u8 c) { return c >= '0' && c <= '7'; }
bool CHAR_IS_VALID(u8 c) { return c >= 32 && c <= 126; }
// The hyphen belongs to a word here, which STR_CLEAN_WORDPART_ONLY and the %W and %M directives
// depend on.
bool CHAR_IS_WORDPART(u8 c) { return CHAR_IS_ALPHA(c) || CHAR_IS_NUMBER(c) || c == '-'; }
bool CHAR_IS_TEXTPART(u8 c) {
  return CHAR_IS_WORDPART(c) || c == '_' || c == ' ' || c == '\'';
}
u8 CHAR_TO_UPPER(u8 c) { return CHAR_IS_LOWER(c) ? u8(c - 32) : c; }
u8 CHAR_TO_LOWER(u8 c) { return CHAR_IS_UPPER(c) ? u8(c + 32) : c; }
// Clearing bit 0x20 raises a-z and also the upper range of Windows Latin 1, where 0xE9 becomes
// 0xC9. CHAR_TO_UPPER, in contrast, changes ASCII letters only.
u8 STR_FOLD(u8 c) { return (CHAR_IS_LOWER(c) || c >= 192) ? u8(c & ~0x20) : c; }

// ---- Number text ----

void NUM_TO_STRING(i64 value, StringPtr target) {
  if (!target) return;
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", (long long)value);
  _STR_SET(target, buf, size_t(n));
}

void STR_ADD_NUM(StringPtr target, i64 value) {
  if (!target) return;
  Str255 num;
  NUM_TO_STRING(value, num);
  // STR_ADD adds the number whole or not at all, so a nearly full target never ends in a truncated
  // number.
  STR_ADD(target, num);
}

i32 STRING_TO_NUM(ConstStringPtr s, i32* result) {
  i64 value = 0;
  unsigned i = 1, len = _STR_LEN(s);
  while (i <= len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  // At most one sign is accepted, and a second one ends the number with the value 0.
  if (i <= len && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  for (; i <= len && CHAR_IS_NUMBER(s[i]); ++i)
    if (value <= i64(INT32_MAX) + 1) value = value * 10 + (s[i] - '0');
  // The loop lets the value pass INT32_MAX before it stops growing, so -2147483648 reads exactly
  // and longer numbers are clamped to the nearer limit below. The i64 cannot overflow on the way.
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  if (result) *result = i32(value);
  return i32(value);
}

void BYTECOUNT_TO_STRING(u64 count, StringPtr target) {
  if (!target) return;
  if (count == 0) GET_IND_STRING(target, 2054, 1);
  else if (count >= 1000000000ULL) _STR_UNITS(count, 1000000000ULL, 9, " Gb", target);
  else if (count >= 1000000ULL) _STR_UNITS(count, 1000000ULL, 6, " Mb", target);
  else if (count >= 1000ULL) _STR_UNITS(count, 1000ULL, 3, " Kb", target);
  else _STR_UNITS(count, 1, 0, " bytes", target);
}

void VERSION2STRING(const STR_VERSION* version, StringPtr target) {
  if (!target) return;
  target[0] = 0;
  if (!version) return;
  // The two halves of major are decimal digits, and a zero tens digit is left out: 0x12 gives "12"
  // and 0x02 gives "2".
  if (version->major >> 4) STR_ADD_NUM(target, version->major >> 4);
  STR_ADD_NUM(target, version->major & 15);
  _STR_APPEND_CHAR(target, '.');
  STR_ADD_NUM(target, version->minorAndPatch >> 4);
  if (version->minorAndPatch & 15) {
    _STR_APPEND_CHAR(target, '.');
    STR_ADD_NUM(target, version->minorAndPatch & 15);
  }
  // Without a revision the stage letter is dropped too. Major 0x01, minorAndPatch 0x20, stage 0x40
  // and revision 0x03 give "1.2 a3", the same with revision 0 just "1.2".
  if (version->revision == 0) return;
  _STR_APPEND_CHAR(target, ' ');
  switch (version->stage & 0xF0) {
    case 0x20: _STR_APPENDC(target, "d"); break;
    case 0x40: _STR_APPENDC(target, "a"); break;
    case 0x60: _STR_APPENDC(target, "\xC3\x9F"); break;  // sharp s in UTF-8, as peers expect it
    case 0x80: _STR_APPENDC(target, "f"); break;
    default: break;
  }
  STR_ADD_NUM(target, (version->revision >> 4) * 10 + (version->revision & 15));
}

void FLOAT_TO_PSTRING_X(f64 value, StringPtr target, i16 decimals, u32 flags) {
  if (!target) return;
  int d = decimals < 0 ? 0 : (decimals > kMaxDecimals ? kMaxDecimals : decimals);
  bool exponent;
  if (flags & STR_FLOAT_AUTO) {
    // The logarithm below has no finite value for these, so they are answered here.
    if (value == 0 || std::isinf(value)) {
      _STR_SET(target, "0", 1);
      return;
    }
    f64 e = std::log10(std::fabs(value));
    // Fixed form covers magnitudes from 10^-d to 10^d: with two decimals 100 stays fixed, while
    // 150 has a logarithm of about 2.18 and becomes "1.50e+02". The negation sends a NaN to the
    // exponent form.
    exponent = !(e >= -d && e <= d);
  } else {
    exponent = flags & STR_FLOAT_EXPONENT;
  }
  if (exponent)
    _STR_FLOAT_EXPONENT(value, target, d);
  else
    _STR_FLOAT_FIXED(value, target, d);
}

void FLOAT_TO_PSTRING(f64 value, StringPtr target) { FLOAT_TO_PSTRING_X(value, target, 2, 0); }

// Follows the C library's rules, including its locale's decimal mark, and reads up to the first
// character that does not fit. PSTRING_TO_FLOAT takes both point and comma.
f64 PSTRING_TO_FLOAT_X(ConstStringPtr s) {
  char buf[256];
  STR_P2C(s, buf);
  return std::strtod(buf, nullptr);
}

// The sign, the digits before the mark, the digits after it and an exponent the float writers
// may have put there are gathered into one plain number text that is read once, so the answer is
// the double nearest the number written: "0.3" reads as that double, not as 3 x 0.1 with the
// error of each step added up. Other characters end a part, as the C library's integer reading
// does; anything between the integer digits and the mark is passed over.
f64 PSTRING_TO_FLOAT(ConstStringPtr s) {
  const unsigned len = _STR_LEN(s);
  unsigned i = 1;
  char text[2 * 256 + 8];
  size_t n = 0;
  auto blanks = [&] {
    while (i <= len && s[i] == ' ') ++i;
  };
  auto digits = [&] {
    while (i <= len && CHAR_IS_NUMBER(s[i])) text[n++] = char(s[i++]);
  };
  // "e" or "E", an optional sign and at least one digit; anything less is no exponent.
  auto exponent = [&] {
    // The look ahead uses a copy of the position, so an "e" that starts no exponent leaves i and
    // the gathered text as they were.
    unsigned j = i;
    if (j > len || (s[j] != 'e' && s[j] != 'E')) return false;
    ++j;
    const bool sign = j <= len && (s[j] == '+' || s[j] == '-');
    if (sign) ++j;
    if (j > len || !CHAR_IS_NUMBER(s[j])) return false;
    text[n++] = 'e';
    if (sign) text[n++] = char(s[j - 1]);
    i = j;
    digits();
    return true;
  };
  blanks();
  bool negative = false;
  if (i <= len && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  blanks();
  // The leading zero gives the parser a digit to start with, so ".5" reads as 0.5 and an empty
  // text as 0.
  text[n++] = '0';
  digits();
  // An exponent right after the integer digits completes the number. Otherwise a mark is sought:
  // "- 12,5e1" is gathered as "012.5e1", reads as 125 and is negated at the end.
  if (!exponent()) {
    while (i <= len && s[i] != '.' && s[i] != ',') ++i;
    if (i <= len) {
      ++i;
      text[n++] = '.';
      digits();
      exponent();
    }
  }
  f64 value = 0;
  const auto [end, ec] = std::from_chars(text, text + n, value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: the C library's answer, infinity or the nearest tiny value.
    text[n] = 0;
    value = std::strtod(text, nullptr);
  }
  return negative ? -value : value;
}

// ---- Hex ----

u8 HEX_CHAR2NIBBLE(u8 c) {
  if (CHAR_IS_NUMBER(c)) return u8(c - '0');
  if (c >= 'a' && c <= 'f') return u8(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return u8(c - 'A' + 10);
  return 0;
}

u32 HEX_STRING2LONG(ConstStringPtr s) {
  u32 value = 0;
  unsigned n = _STR_LEN(s) < 8 ? _STR_LEN(s) : 8;
  // Each character shifts in four bits, and one that is no hex digit counts as 0 rather than
  // ending the number: "1G" gives 0x10. Characters after the eighth are ignored.
  for (unsigned i = 1; i <= n; ++i) value = (value << 4) | HEX_CHAR2NIBBLE(s[i]);
  return value;
}

// The mask lets callers pass a whole byte to get its low half, as DUMP_MAKE_LINE and
// _HEX_TO_STRING do.
u8 HEX_NIBBLE2CHAR(u8 value) { return u8("0123456789abcdef"[value & 15]); }
u8 HEX_NIBBLE2CHAR_UPPER(u8 value) { return u8("0123456789ABCDEF"[value & 15]); }

namespace {
void _HEX_TO_STRING(u64 value, int digits, bool upper, StringPtr target) {
  if (!target) return;
  for (int i = 0; i < digits; ++i) {
    // Digits come out highest first: with four digits the shifts are 12, 8, 4 and 0. Leading zeros
    // are kept, so the text always has the requested width.
    u8 nibble = u8(value >> (4 * (digits - 1 - i)));
    target[1 + i] = upper ? HEX_NIBBLE2CHAR_UPPER(nibble) : HEX_NIBBLE2CHAR(nibble);
  }
  target[0] = u8(digits);
}
}  // namespace

void HEX_BYTE2STRING(u8 value, StringPtr target) { _HEX_TO_STRING(value, 2, false, target); }
void HEX_WORD2STRING(u16 value, StringPtr target) { _HEX_TO_STRING(value, 4, false, target); }
void HEX_LONG2STRING(u32 value, StringPtr target) { _HEX_TO_STRING(value, 8, false, target); }
void HEX_LONGLONG2STRING(u64 value, StringPtr target) {
  _HEX_TO_STRING(value, 16, false, target);
}
void HEX_BYTE2STRING_UPPER(u8 value, StringPtr target) { _HEX_TO_STRING(value, 2, true, target); }
void HEX_WORD2STRING_UPPER(u16 value, StringPtr target) {
  _HEX_TO_STRING(value, 4, true, target);
}
void HEX_LONG2STRING_UPPER(u32 value, StringPtr target) {
  _HEX_TO_STRING(value, 8, true, target);
}

// ---- Dump ----

void STR_SET_TEXT_SINK(STR_TEXT_SINK sink) { gTextSink.store(sink); }

void DUMP_MAKE_LINE(const void* bytes, u16 count, StringPtr target) {
  if (!target) return;
  target[0] = 0;
  if (!bytes) return;
  // Sixteen bytes make 47 characters of hex, two blanks and 16 of text, 65 in all, which leaves
  // DUMP_DATA room for its line end.
  if (count > 16) count = 16;
  const u8* b = static_cast<const u8*>(bytes);
  for (u16 i = 0; i < count; ++i) {
    if (i) _STR_APPEND_CHAR(target, ' ');
    _STR_APPEND_CHAR(target, HEX_NIBBLE2CHAR_UPPER(b[i] >> 4));
    _STR_APPEND_CHAR(target, HEX_NIBBLE2CHAR_UPPER(b[i]));
  }
  _STR_APPENDC(target, "  ");
  // Unprintable bytes appear as dots, so a carriage return in the data cannot break the line. The
  // bytes 0x41 0x0A give "41 0A  A.".
  for (u16 i = 0; i < count; ++i) _STR_APPEND_CHAR(target, CHAR_IS_VALID(b[i]) ? b[i] : '.');
}

void DUMP_DATA(const void* bytes, u32 length, TWINDREC* window) {
  // Loaded once, so that the whole dump goes to one sink even if another thread replaces it
  // meanwhile.
  STR_TEXT_SINK sink = gTextSink.load();
  if (!sink) return;
  Str255 line, hex;
  QV_PSTR_FROM_C(line, "Data ");
  STR_ADD_NUM(line, length);
  _STR_APPENDC(line, " [");
  // Only the low 16 bits are shown in hex: a length of 70000 is written as "Data 70000 [1170]
  // bytes".
  HEX_WORD2STRING(u16(length & 0xFFFF), hex);
  STR_ADD(line, hex);
  _STR_APPENDC(line, "] bytes \r");
  sink(window, line);
  if (!bytes) return;
  const u8* b = static_cast<const u8*>(bytes);
  for (u32 at = 0; at < length; at += 16) {
    u32 n = length - at < 16 ? length - at : 16;
    DUMP_MAKE_LINE(b + at, u16(n), line);
    _STR_APPEND_CHAR(line, '\r');
    sink(window, line);
  }
}

// ---- Pattern test ----

bool STR_HAS_VALID_FORMAT(ConstStringPtr pattern, StringPtr text, bool squeeze) {
  if (!pattern || !text || pattern[0] == 0) return false;
  // This changes the caller's text even when squeeze is false, and even when the test then fails.
  STR_CLEANUP_EXTENDED(text, STR_CLEAN_TRAIL_BLANK);
  if (text[0] == 0) return false;
  const int plen = pattern[0];
  int p = 1, t = 1;
  for (;;) {
    // Pattern and text must run out together, since a rest on either side is a mismatch.
    if (p > plen || t > text[0]) return p > plen && t > text[0];
    u8 pc = pattern[p], tc = text[t];
    if (pc != '%') {
      if (STR_FOLD(pc) == STR_FOLD(tc)) {
        ++p;
        ++t;
        continue;
      }
      // A blank in the pattern demands a blank in the text, but a blank in the text that the
      // pattern does not expect is passed over, or removed when squeezing.
      if (pc == ' ' || tc != ' ') return false;
      if (!_STR_SKIP_BLANK(text, t, squeeze)) return false;
      continue;
    }
    // Blanks before a directive are skipped too, so a %T run can contain blanks but never begin
    // with one.
    if (tc == ' ') {
      if (!_STR_SKIP_BLANK(text, t, squeeze)) return false;
      continue;
    }
    if (p + 1 > plen) return false;
    u8 directive = CHAR_TO_UPPER(pattern[p + 1]);
    // The range readers advance q past a "#" part, and p follows only after the directive has
    // matched.
    int q = p + 2;
    switch (directive) {
      case '%':
        if (tc != '%') return false;
        ++t;
        break;
      case 'A':
        if (!_STR_MATCH_ONE_RANGED(pattern, q, tc, CHAR_IS_ALPHA, true)) return false;
        ++t;
        break;
      case 'D':
        if (!_STR_MATCH_ONE_RANGED(pattern, q, tc, CHAR_IS_NUMBER, false)) return false;
        ++t;
        break;
      // These four take no range, so a "#" after them is an ordinary literal.
      case 'B':
      case 'O':
      case 'H':
      case 'W': {
        bool (*cls)(u8) = directive == 'B'   ? CHAR_IS_BIN
                          : directive == 'O' ? CHAR_IS_OCT
                          : directive == 'H' ? CHAR_IS_HEX
                                             : CHAR_IS_WORDPART;
        if (!cls(tc)) return false;
        ++t;
        break;
      }
      case 'S':
        if (!_STR_IS_SEPARATOR(tc)) return false;
        ++t;
        break;
      case 'N':
      case 'T':
      case 'M':
      case 'V': {
        bool (*cls)(u8) = directive == 'T'   ? CHAR_IS_TEXTPART
                          : directive == 'M' ? CHAR_IS_WORDPART
                                             : CHAR_IS_NUMBER;
        // For %N, %T and %M the limits apply to the run's length, and 256 is more than any text
        // can hold. For %V they apply to the number's value, so "%V#1-31" accepts "07" as 7.
        u64 lo = directive == 'V' ? 0 : 1, hi = directive == 'V' ? UINT64_MAX : 256;
        bool ranged = q <= plen && pattern[q] == '#';
        if (ranged && !_STR_READ_NUM_RANGE(pattern, q, lo, hi)) return false;
        int run = 0;
        u64 value = 0;
        // The run takes all it can and gives nothing back: "%N%D" fails on "123" because %N leaves
        // no digit for %D, and "%N#2-3" refuses "1234" instead of stopping after three.
        while (t + run <= text[0] && cls(text[t + run])) {
          if (directive == 'V' && value < 100000000000ULL)
            value = value * 10 + u64(text[t + run] - '0');
          ++run;
        }
        // At least one character is required, even when the range starts at 0.
        if (run == 0) return false;
        u64 measured = directive == 'V' ? value : u64(run);
        if (measured < lo || measured > hi) return false;
        t += run;
        break;
      }
      default:
        return false;
    }
    p = q;
  }
}
