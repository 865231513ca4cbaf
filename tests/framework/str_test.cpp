// Text library: limits of copy and append, comparison order, number text, dumps and patterns.
#include "framework/str.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "framework/res.h"

namespace {

// A length-prefixed copy of a C++ string for the calls under test.
struct P {
  // s[0] holds the length and the characters start at s[1], so no text here can be longer than
  // 255.
  Str255 s;
  explicit P(const std::string& text = "") {
    // The length is a single byte, so callers pass at most 255 characters. The longest text in
    // these tests has 250.
    s[0] = u8(text.size());
    // Adds no terminating zero and leaves the bytes behind the length unset, so a text must be
    // read by its length byte alone.
    text.copy(reinterpret_cast<char*>(s + 1), 255);
  }
  // Lets a temporary such as P("abc") be passed straight to a call. It lives until the end of the
  // full expression, so a pointer into it must not be kept longer.
  operator StringPtr() { return s; }
};

// Goes by the length byte, so zero bytes inside a text take part in the comparison too.
std::string S(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

TEST(StrAppend, AddDropsWholeAppendPastTheLimit) {
  // 200 + 56 is 256, one more than the length byte can hold, so nothing at all is appended. 200 +
  // 55 fills the string exactly.
  P target(std::string(200, 'a'));
  STR_ADD(target, P(std::string(56, 'b')));
  EXPECT_EQ(S(target), std::string(200, 'a'));
  STR_ADD(target, P(std::string(55, 'b')));
  EXPECT_EQ(target.s[0], 255);
  EXPECT_EQ(S(target), std::string(200, 'a') + std::string(55, 'b'));
}

TEST(StrAppend, CopyMaxAndAddMaxMarkTheCut) {
  P t;
  // The dots count towards the maximum: five characters and three dots make 8. A source of exactly
  // 8 is copied without a mark.
  STR_COPY_MAX(t, P("abcdefghij"), 8);
  EXPECT_EQ(S(t), "abcde...");
  STR_COPY_MAX(t, P("abcdefgh"), 8);
  EXPECT_EQ(S(t), "abcdefgh");

  struct Case {
    const char *target, *source;
    // Limits the whole target, not just the appended part. With "ab" and 7 there is room for 5, so
    // "uvwxyz" gives two characters and three dots.
    u8 max;
    const char* want;
  } cases[] = {
      {"abcdef", "xyz", 7, "abcdef."},  // one character of room: a single "."
      {"ab", "uvwxyz", 7, "abuv..."},
      {"ab", "uvw", 7, "abuvw"},        // fits whole
      {"abcd", "uvwxyz", 7, "abcd..."},  // exactly three of room: dots only
      {"abcdefg", "x", 7, "abcdefg"},   // already at the maximum
  };
  for (const Case& c : cases) {
    // The call appends in place, so each row starts from a fresh target.
    P target(c.target);
    STR_ADD_MAX(target, P(c.source), c.max);
    EXPECT_EQ(S(target), c.want) << c.target << " + " << c.source;
  }
}

TEST(StrParts, LeftPartRightStayInsideTheSource) {
  P t;
  STR_LEFT(t, P("hello"), 3);
  EXPECT_EQ(S(t), "hel");
  STR_LEFT(t, P("hello"), 9);
  EXPECT_EQ(S(t), "hello");
  // The start counts from 0, unlike the positions STR_INSTR returns: 1 skips the "h".
  STR_PART(t, P("hello"), 1, 3);
  EXPECT_EQ(S(t), "ell");
  STR_PART(t, P("hello"), 3, 200);  // cut at the end instead of reading past it
  EXPECT_EQ(S(t), "lo");
  STR_RIGHT(t, P("hello"), 2);
  EXPECT_EQ(S(t), "lo");
  STR_RIGHT(t, P("hello"), 9);
  EXPECT_EQ(S(t), "hello");
  P strip("a-b-c-");
  STR_STRIP_CHAR(strip, '-');
  EXPECT_EQ(S(strip), "abc");
}

TEST(StrCleanup, FlagsTrimAndClean) {
  struct Case {
    const char* in;
    // Bits combine. From the rows, 1 capitalises each word and lowers the rest, 2 trims blanks, 4
    // trims carriage returns and 8 drops the blank and the "!". With 2 and 4 together, removing
    // the return from "ab \r" exposes a blank that must go as well, so one pass for blanks
    // followed by one for returns would not do.
    u32 flags;
    const char* want;
  } cases[] = {
      {"  ab  ", 2 | 16, "ab"},
      {"hELLO wORLD", 1, "Hello World"},
      {"a b!c", 8, "abc"},
      {"x1y-z", 1, "X1Y-Z"},  // digits and "-" separate words
      {"\r\n\tab\t\r\n", 4 | 32 | 64 | 128, "ab"},
      {"ab \r", 4, "ab "},    // only the requested kinds go
      {"ab \r", 2 | 4, "ab"},
      {"   ", 2, ""},
  };
  for (const Case& c : cases) {
    P s(c.in);
    STR_CLEANUP_EXTENDED(s, c.flags);
    EXPECT_EQ(S(s), c.want) << c.in;
  }
  // The explicit length is needed because a plain literal would end at the first zero. Flag 2
  // trims zero bytes at the end like blanks.
  P nul(std::string("ab\0\0", 4));
  STR_CLEANUP_EXTENDED(nul, 2);
  EXPECT_EQ(S(nul), "ab");
}

TEST(StrZeroTerminated, ConversionsKeepTheLimits) {
  Str255 p;
  std::string longText(300, 'x');
  // -1 reports that the text was cut. The first 255 characters are still stored.
  EXPECT_EQ(STR_C2P(longText.c_str(), p), -1);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(STR_C2P("abc", p), 3);
  char c[300] = "pre-";
  // The result counts only the characters converted, not the four already standing in front of
  // them.
  EXPECT_EQ(STR_P2C(P("abc"), c + 4), 3);
  EXPECT_STREQ(c, "pre-abc");
  STR_ADDP2C(c, P("!"));
  STR_ADDC(c, "?");
  EXPECT_STREQ(c, "pre-abc!?");
  EXPECT_EQ(STR_LENC(c), 9);
  STR_COPYC(c, "z");
  EXPECT_STREQ(c, "z");
}

TEST(StrUnicode, WindowsLatin1RoundTrip) {
  P text("A\x80\xE9\x9F\x81");
  // Room for 255 units and the closing zero, the most a length-prefixed text can need.
  u16 uni[256];
  ASSERT_TRUE(STR_UNI_STR2UNI(text, uni));
  EXPECT_EQ(uni[0], 'A');
  EXPECT_EQ(uni[1], 0x20AC);  // euro sign
  EXPECT_EQ(uni[2], 0x00E9);
  EXPECT_EQ(uni[3], 0x0178);
  EXPECT_EQ(uni[4], 0x0081);  // a byte the code page leaves open survives unchanged
  EXPECT_EQ(uni[5], 0);
  P back;
  ASSERT_TRUE(STR_UNI_UNI2STR(uni, back, 255));
  EXPECT_EQ(S(back), S(text));

  ASSERT_TRUE(STR_UNI_UNI2STR(uni, back, 2));  // at most max units
  EXPECT_EQ(S(back), "A\x80");

  // Omega has no place in the code page. The call fails as a whole and leaves the target alone,
  // although the "x" before it could be converted.
  const u16 greek[] = {'x', 0x03A9, 0};
  P kept("kept");
  EXPECT_FALSE(STR_UNI_UNI2STR(greek, kept, 255));
  EXPECT_EQ(S(kept), "kept");
  std::vector<u16> tooLong(300, 'a');
  tooLong.push_back(0);
  // The two limits act differently: reaching max just ends the conversion, as with 2 above, but a
  // text that max allows and 255 characters cannot hold is refused.
  EXPECT_FALSE(STR_UNI_UNI2STR(tooLong.data(), kept, 400));
  EXPECT_EQ(S(kept), "kept");
}

TEST(StrCompare, OrderAndSigns) {
  struct Case {
    i32 (*fn)(ConstStringPtr, ConstStringPtr);
    const char *a, *b;
    // The sign does not mean the same in every function. STR_COMPARE gives -1 when a sorts first,
    // while the BEGIN pair turns this round: "abd" against "abc" gives -1. The END pair keeps the
    // usual sign, but STR_COMPARE_END wants all of a at the end of b, so a longer or empty a is
    // unequal, whereas STR_COMPARE_END_CASE compares only the length both share and returns 0 for
    // an empty a.
    i32 want;
    const char* what;
  } cases[] = {
      {STR_COMPARE, "abc", "ABD", -1, "compare"},
      {STR_COMPARE, "ab", "abc", -1, "compare prefix"},
      {STR_COMPARE, "abc", "ab", 1, "compare longer"},
      {STR_COMPARE, "ABC", "abc", 0, "compare blind"},
      {STR_COMPARE, "\xE9", "\xC9", 0, "compare folds Latin 1"},
      {STR_COMPARE_CASE, "abc", "ABC", 1, "compare exact"},
      {STR_COMPARE_BEGIN, "ab", "ABC", 0, "begin"},
      {STR_COMPARE_BEGIN, "abd", "abc", -1, "begin larger"},
      {STR_COMPARE_BEGIN, "abb", "abc", 1, "begin smaller"},
      {STR_COMPARE_BEGIN, "abc", "ab", -1, "begin b prefix of a"},
      {STR_COMPARE_BEGIN_CASE, "AB", "abc", 1, "begin exact"},
      {STR_COMPARE_END, "TXT", "file.txt", 0, "end"},
      {STR_COMPARE_END, "file.txt", "txt", 1, "end a longer"},
      {STR_COMPARE_END, "", "txt", -1, "end a empty"},
      {STR_COMPARE_END, "sxt", "file.txt", -1, "end smaller"},
      {STR_COMPARE_END_CASE, "file.txt", "txt", 0, "end exact shorter"},
      {STR_COMPARE_END_CASE, "TXT", "file.txt", -1, "end exact case"},
      {STR_COMPARE_END_CASE, "", "txt", 0, "end exact empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(P(c.a), P(c.b)), c.want) << c.what;
  EXPECT_EQ(STR_COMPAREC("abc", "ABD"), -1);
  EXPECT_EQ(STR_COMPAREC("ABC", "abc"), 0);
}

TEST(StrCompare, InstrFindsFirstOccurrence) {
  // The text sought comes first. Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(STR_INSTR(P("LO"), P("hello")), 4);
  EXPECT_EQ(STR_INSTR_CASE(P("LO"), P("hello")), 0);
  EXPECT_EQ(STR_INSTR_CASE(P("l"), P("hello")), 3);
  EXPECT_EQ(STR_INSTR(P(""), P("hello")), 1);
  EXPECT_EQ(STR_INSTR(P("helloo"), P("hello")), 0);
  // "lo" matches at the very end, but the "x" would lie past it, so a partial match there must not
  // count.
  EXPECT_EQ(STR_INSTR(P("lox"), P("hello")), 0);
}

TEST(StrChars, ClassesAndCase) {
  EXPECT_TRUE(CHAR_IS_WORDPART('-'));
  EXPECT_FALSE(CHAR_IS_WORDPART('_'));
  EXPECT_TRUE(CHAR_IS_TEXTPART('\''));
  EXPECT_TRUE(CHAR_IS_HEX('f'));
  EXPECT_FALSE(CHAR_IS_HEX('g'));
  EXPECT_FALSE(CHAR_IS_OCT('8'));
  EXPECT_FALSE(CHAR_IS_VALID(127));
  EXPECT_EQ(CHAR_TO_UPPER('q'), 'Q');
  EXPECT_EQ(CHAR_TO_UPPER(0xE9), 0xE9);  // single characters fold ASCII only
  // Folding a letter subtracts 0x20, in Latin 1 as in ASCII: 0xE9 becomes 0xC9. "[" comes right
  // after "Z" and must stay as it is.
  EXPECT_EQ(STR_FOLD(0xE9), 0xC9);
  EXPECT_EQ(STR_FOLD('['), '[');
}

TEST(StrNumbers, DecimalTextAndReading) {
  P t;
  // The smallest value has no positive counterpart in 64 bits, so simply negating it before
  // writing the digits would overflow.
  NUM_TO_STRING(INT64_MIN, t);
  EXPECT_EQ(S(t), "-9223372036854775808");
  P full(std::string(250, 'a'));
  // 250 + 6 digits is 256. A number cut short would read as a different number, so it is left out
  // entirely.
  STR_ADD_NUM(full, 123456);  // would pass 255: dropped whole
  EXPECT_EQ(full.s[0], 250);
  i32 n = 0;
  // Leading blanks are skipped and reading stops at the first character that is not a digit. The
  // value is both returned and stored.
  EXPECT_EQ(STRING_TO_NUM(P(" -42abc"), &n), -42);
  EXPECT_EQ(n, -42);
  // Too large a number stops at the largest i32 instead of wrapping, and the target may be null.
  EXPECT_EQ(STRING_TO_NUM(P("99999999999"), nullptr), INT32_MAX);
  EXPECT_EQ(STRING_TO_NUM(P("x1"), nullptr), 0);
}

TEST(StrNumbers, ByteCounts) {
  struct Case {
    u64 count;
    // Units step by 1000, and the fraction is the remainder padded to the unit's full width of 3,
    // 6 or 9 digits. 1005 leaves 5, written "005"; unpadded it would read 1.5. A remainder of zero
    // drops the fraction, and Gb is the largest unit.
    const char* want;
  } cases[] = {
      {999, "999 bytes"},         {1000, "1 Kb"},          {1500, "1.500 Kb"},
      {1005, "1.005 Kb"},         {1500000, "1.500000 Mb"}, {2000000, "2 Mb"},
      {1000000001, "1.000000001 Gb"}, {UINT64_MAX, "18446744073.709551615 Gb"},
  };
  P t;
  for (const Case& c : cases) {
    BYTECOUNT_TO_STRING(c.count, t);
    EXPECT_EQ(S(t), c.want);
  }
  Str255 zero;
  // The text for zero comes from a string list, so it is looked up instead of spelled out here.
  // The length check below keeps two empty strings from passing as equal.
  GET_IND_STRING(zero, 2054, 1);
  BYTECOUNT_TO_STRING(0, t);
  EXPECT_GT(t[0], 0);
  EXPECT_EQ(S(t), S(zero));
}

TEST(StrNumbers, VersionText) {
  struct Case {
    STR_VERSION v;
    // The bytes are read by hex digit: 0x10 is "10", and 0x23 is "2.3", whose second part is
    // dropped when it is 0, as in 0x50. The third byte picks the stage letter, and with stage 0x80
    // and a last byte of 0 nothing follows the number. The last literal with a stage sign is split
    // because a "1" directly behind \x9F would be read as part of the hex escape.
    const char* want;
  } cases[] = {
      {{0x01, 0x23, 0x40, 0x12}, "1.2.3 a12"},
      {{0x10, 0x50, 0x80, 0x00}, "10.5"},
      {{0x02, 0x10, 0x20, 0x05}, "2.1 d5"},
      {{0x02, 0x10, 0x60, 0x01}, "2.1 \xC3\x9F" "1"},
      {{0x02, 0x10, 0x30, 0x01}, "2.1 1"},  // unknown stage: no stage text
  };
  P t;
  for (const Case& c : cases) {
    VERSION2STRING(&c.v, t);
    EXPECT_EQ(S(t), c.want);
  }
}

TEST(StrNumbers, FloatText) {
  struct Case {
    f64 value;
    // An upper limit in plain form: trailing zeros go, but one digit stays after the point, so 2.5
    // at 3 gives "2.5" and 7.0 at 2 gives "7.0". The exponent form keeps its zeros. Digits are
    // cut, yet 0.29 must not become "0.28", which cutting the double product 0.29 x 100 =
    // 28.999... would give.
    i16 decimals;
    // 0 asks for the plain form, 1 for the exponent form, and 2 chooses by size: 12.5 stays plain
    // while 12345.678 and 0.001 get an exponent.
    u32 flags;
    const char* want;
  } cases[] = {
      {0.0, 2, 2, "0"},
      {12345.678, 2, 2, "1.23e+04"},
      {-0.5, 1, 0, "-0.5"},
      {3.14159, 3, 0, "3.141"},  // cut, never rounded
      {2.5, 3, 0, "2.5"},
      {7.0, 2, 0, "7.0"},
      {7.0, 0, 0, "7"},
      {1.05, 2, 0, "1.05"},
      {2.3, 1, 0, "2.3"},   // no binary error creeping into the digits
      {0.29, 2, 0, "0.29"},
      {1.9999, 2, 0, "1.99"},
      {5000000000.25, 2, 0, "5000000000.25"},  // integer part past 32 bits
      {1.8e19, 0, 0, "18000000000000000000"},  // still within 64 bits
      {-1e30, 2, 0, "-1.00e+30"},              // beyond 64 bits: exponent form
      {HUGE_VAL, 2, 0, "     inf"},
      {1.5, 2, 1, "1.50e+00"},
      {0.001, 2, 2, "1.00e-03"},
      {12.5, 2, 2, "12.5"},
  };
  P t;
  for (const Case& c : cases) {
    FLOAT_TO_PSTRING_X(c.value, t, c.decimals, c.flags);
    EXPECT_EQ(S(t), c.want) << c.value << " " << c.decimals << " " << c.flags;
  }
  FLOAT_TO_PSTRING(2.345, t);
  EXPECT_EQ(S(t), "2.34");
  FLOAT_TO_PSTRING_X(1.0, nullptr, 2, 0);  // a NULL target is ignored
}

// The comma reads as the decimal mark; the rest of the answer must be the C library's own,
// bit for bit.
double _Strtod(std::string text) {
  // In the default C locale strtod stops at a comma, so "-3,5" would come back as -3.
  for (char& c : text)
    if (c == ',') c = '.';
  return std::strtod(text.c_str(), nullptr);
}

TEST(StrNumbers, FloatReadingGivesTheNearestDouble) {
  const char* cases[] = {
      "0.3",  "-0.1",  "1.25",  "-3,5",  "42",   "0.1",  "0.7",  "2.675",  "1.005",
      "123456789.012345", "999999999999999", "0.000000000000001", "-98765.4321", "3.14159265358979",
      "+7.5", "1.5e3", "-2.5E-3", "1e+05", "   1e+05", " 5.0e+00", "-1.00e+30", "1.23e+04",
      "4.9e-324", "1.7976931348623157e308", "0,000001", "12.",  ".5",
  };
  // An exact comparison on purpose: a result one step away from the nearest double fails.
  for (const char* text : cases) EXPECT_EQ(PSTRING_TO_FLOAT(P(text)), _Strtod(text)) << text;
}

TEST(StrNumbers, FloatReadingOfShortDecimalTexts) {
  // Up to 15 significant digits with the mark anywhere, a sign now and then and an exponent now
  // and then, all compared with the C library.
  std::mt19937 rng(1234);
  for (int k = 0; k < 20000; ++k) {
    std::string digits;
    const int count = 1 + int(rng() % 15);
    for (int d = 0; d < count; ++d) digits += char('0' + rng() % 10);
    // Runs from 0 to count inclusive: 0 puts the mark in front of all digits, count leaves it out.
    // For "12345" a mark of 2 gives "12.345".
    const int mark = int(rng() % (count + 1));
    std::string text = (rng() % 3 == 0 ? "-" : "") + digits.substr(0, size_t(mark));
    if (mark < count) text += (rng() % 2 ? "." : ",") + digits.substr(size_t(mark));
    if (rng() % 4 == 0) text += "e" + std::string(rng() % 2 ? "-" : "+") + std::to_string(rng() % 40);
    ASSERT_EQ(PSTRING_TO_FLOAT(P(text)), _Strtod(text)) << text;
  }
}

TEST(StrNumbers, WrittenNumbersReadBackAsWritten) {
  std::mt19937_64 rng(99);
  P t;
  for (int k = 0; k < 5000; ++k) {
    const double value = (double(rng() % 2000000) - 1000000.0) / double(1 + rng() % 100000);
    for (u8 flags : {0, 1, 2}) {
      FLOAT_TO_PSTRING_X(value, t, u8(rng() % 7), flags);
      // Compared with the written text, not with value, because writing cuts digits that reading
      // cannot bring back.
      ASSERT_EQ(PSTRING_TO_FLOAT(t), _Strtod(S(t))) << S(t);
    }
  }
  FLOAT_TO_PSTRING_X(0.3, t, 1, 0);
  EXPECT_EQ(PSTRING_TO_FLOAT(t), 0.3);
}

TEST(StrNumbers, FloatReadingOfOddTexts) {
  EXPECT_EQ(PSTRING_TO_FLOAT(P("")), 0.0);
  EXPECT_EQ(PSTRING_TO_FLOAT(P("-")), 0.0);
  EXPECT_EQ(PSTRING_TO_FLOAT(P("1.5 ")), 1.5);   // a trailing blank ends the fraction
  EXPECT_EQ(PSTRING_TO_FLOAT(P("12ab.5")), 12.5);  // anything before the mark is passed over
  EXPECT_EQ(PSTRING_TO_FLOAT(P("2e")), 2.0);      // no exponent digits: no exponent
  EXPECT_EQ(PSTRING_TO_FLOAT(P("- 4")), -4.0);
  // Too large an exponent gives infinity and too small a one gives zero, as in the C library.
  EXPECT_TRUE(std::isinf(PSTRING_TO_FLOAT(P("1e999"))));
  EXPECT_EQ(PSTRING_TO_FLOAT(P("1e-999")), 0.0);
  // Far more digits than a 64-bit integer or a double can hold must still give the nearest double.
  EXPECT_EQ(PSTRING_TO_FLOAT(P(std::string(200, '9') + ".5")), _Strtod(std::string(200, '9') + ".5"));
  EXPECT_DOUBLE_EQ(PSTRING_TO_FLOAT_X(P("2.5e3")), 2500.0);
}

TEST(StrHex, ReadingAndWriting) {
  EXPECT_EQ(HEX_STRING2LONG(P("1A2b")), 0x1A2Bu);
  // Eight digits fill the 32 bits, so the ninth is ignored instead of pushing out the first.
  EXPECT_EQ(HEX_STRING2LONG(P("123456789")), 0x12345678u);
  // A character that is not a hex digit still takes up a place, as a zero: 1 is shifted up and 0
  // follows.
  EXPECT_EQ(HEX_STRING2LONG(P("1x")), 0x10u);
  EXPECT_EQ(HEX_STRING2LONG(P("")), 0u);
  P t;
  HEX_BYTE2STRING(0x0A, t);
  EXPECT_EQ(S(t), "0a");
  HEX_WORD2STRING_UPPER(0xBEEF, t);
  EXPECT_EQ(S(t), "BEEF");
  HEX_LONG2STRING(0x1234ABCD, t);
  EXPECT_EQ(S(t), "1234abcd");
  HEX_LONGLONG2STRING(0x0123456789ABCDEFULL, t);
  EXPECT_EQ(S(t), "0123456789abcdef");
  // Only the low four bits count, so 0x1F is treated as 0xF.
  EXPECT_EQ(HEX_NIBBLE2CHAR(0x1F), 'f');
}

TEST(StrLists, IndexedEntriesInMemory) {
  // Entries lie back to back, each behind its own length byte, so entry 3 is found by stepping
  // over the first two: from offset 2 past "ab" to 5, then past the empty entry to 6. Indexes
  // start at 1.
  const u8 list[] = {3, 0, 2, 'a', 'b', 0, 3, 'x', 'y', 'z'};  // count in host order (little end)
  ASSERT_NE(GETINDSTR(list, 3), nullptr);
  EXPECT_EQ(S(GETINDSTR(list, 3)), "xyz");
  EXPECT_EQ(S(GETINDSTR(list, 2)), "");
  EXPECT_EQ(GETINDSTR(list, 4), nullptr);
  EXPECT_EQ(GETINDSTR(list, 0), nullptr);
  // An entry missing from a resource list reads as an empty string, where GETINDSTR returns null.
  EXPECT_EQ(S(GETRESSTR(2054, 99)), "");
}

// The sink is a plain function given only a window and a text, so the captured lines have to be
// kept outside it.
std::vector<std::string> gDumped;
void _Capture(TWINDREC*, ConstStringPtr text) { gDumped.push_back(S(text)); }

TEST(StrDump, LinesAndHeading) {
  P t;
  const u8 two[] = {0x41, 0x00};
  DUMP_MAKE_LINE(two, 2, t);
  EXPECT_EQ(S(t), "41 00  A.");

  std::vector<u8> data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8('a' + i);
  gDumped.clear();
  // The sink stays set between calls. It is taken out again below so that later output does not
  // end up in gDumped.
  STR_SET_TEXT_SINK(_Capture);
  DUMP_DATA(data.data(), u32(data.size()), nullptr);
  DUMP_DATA(data.data(), 0, nullptr);
  STR_SET_TEXT_SINK(nullptr);
  // A heading and two lines for 20 bytes, 16 and then 4, and a heading alone for the empty dump.
  ASSERT_EQ(gDumped.size(), 4u);
  EXPECT_EQ(gDumped[0], "Data 20 [0014] bytes \r");
  EXPECT_EQ(gDumped[1],
            "61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70  abcdefghijklmnop\r");
  EXPECT_EQ(gDumped[2], "71 72 73 74  qrst\r");
  EXPECT_EQ(gDumped[3], "Data 0 [0000] bytes \r");
}

TEST(StrPattern, Directives) {
  struct Case {
    // A range after "#" limits the directive before it, each in its own way: for %D the digit
    // itself, for %N how many digits there are, for %V the value they form. So "123" passes %N#2-4
    // with three digits, and "15" passes %V#10-20 as a number. Letter ranges ignore case.
    const char *pattern, *text;
    // True only when the pattern and the text are both used up: "23:5" leaves a %D unmet, and
    // "abc" has a letter too many for "ab".
    bool want;
  } cases[] = {
      {"%D#0-2%D:%D#0-5%D", "23:59", true},
      {"%D#0-2%D:%D#0-5%D", "33:59", false},
      {"%D#0-2%D:%D#0-5%D", "23:69", false},
      {"%D#0-2%D:%D#0-5%D", "23:5", false},
      {"%N#2-4", "12345", false},
      {"%N#2-4", "123", true},
      {"%N#2-4", "1", false},
      {"%A#A-F%H", "c9", true},
      {"%A#A-F%H", "g9", false},
      {"%B%O", "17", true},
      {"%B%O", "28", false},
      {"%M", "ab-1", true},
      {"%T.", "it's me.", true},
      {"%V#10-20", "15", true},
      {"%V#10-20", "25", false},
      {"%V", "x", false},
      {"%%%D", "%7", true},
      {"%D%S%D", "1-2", true},
      {"%D%S%D", "1x2", false},
      {"ab", "AB", true},
      {"ab", "abc", false},
      {"ab", "ab   ", true},  // trailing blanks are dropped first
      {"a b", "ab", false},    // a blank in the pattern must be there
      {"ab", "a b", true},     // an extra blank in the text is skipped
      {"%Q", "x", false},      // unknown directive
      {"%D#5-1", "3", false},  // backward range
      {"%D#a-z", "3", false},  // range of the wrong kind
      {"%N#2", "12", false},   // range without "-"
      {"%D", "", false},
      {"", "1", false},
  };
  for (const Case& c : cases) {
    P text(c.text);
    EXPECT_EQ(STR_HAS_VALID_FORMAT(P(c.pattern), text, false), c.want)
        << c.pattern << " / " << c.text;
  }
}

TEST(StrPattern, SqueezeRemovesSkippedBlanks) {
  // A named copy, because with the last argument true the call rewrites the text itself.
  P text("1 2");
  EXPECT_TRUE(STR_HAS_VALID_FORMAT(P("%D%D"), text, true));
  EXPECT_EQ(S(text), "12");
  P kept("1 2");
  EXPECT_TRUE(STR_HAS_VALID_FORMAT(P("%D%D"), kept, false));
  EXPECT_EQ(S(kept), "1 2");
  P lone(" ");  // trimmed to empty
  // Once trimmed there is no digit left for %D, so the squeeze must cope with an empty text as
  // well.
  EXPECT_FALSE(STR_HAS_VALID_FORMAT(P("%D"), lone, true));
  EXPECT_FALSE(STR_HAS_VALID_FORMAT(nullptr, text, true));
}

}  // namespace
