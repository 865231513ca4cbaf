// The typed text field's values and conversions: the text each type shows for its value, and what
// a typed text commits as under every frame rate and host date order and separator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controls/n_tn.h"
#include "framework/dates_fixture.h"
#include "framework/dt.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"

namespace {

using dates::Gdn;
using dates::S;
using P = dates::PStr;

// Today is Saturday 19 December 2026 on the date tests' stopped clock.
class TypedFieldValues : public dates::DatesTest {
 protected:
  // The clock is set after the base set-up so that this date stands. Dates typed without a year or
  // with two digits are completed from it.
  void SetUp() override {
    dates::DatesTest::SetUp();
    OS_CLOCK_SET_WALL_US(dates::WallUs(2026, 12, 19, 12, 0, 0));
  }
  // The order and separator are global and are read when a date is parsed or shown, so a test sets
  // them before either.
  static void Dates(u8 order, u8 separator) {
    gDATE.order = order;
    gDATE.separator = separator;
  }
  static NTEXTFIELD Field(u16 type, f64 minimum, f64 maximum) {
    NTEXTFIELD f{};
    f.type = type;
    f.minimum = minimum;
    f.maximum = maximum;
    f.step = 1.0;
    return f;
  }
  // Takes the field's text from its stored value, so a check on it covers both what a commit
  // stored and how it is formatted.
  static std::string Shown(const NTEXTFIELD& f) {
    Str255 t;
    _N_TN_VALUE_TEXT(&f, t);
    return S(t);
  }
};

// The change answer compares the typed number, before clamping, with the old value. Typing 250
// into a field at its maximum of 100 therefore answers 1 although the value stays 100. A caller
// can't read it as "the stored value moved".
TEST_F(TypedFieldValues, NumbersCommitClampedAndReportWhetherTheTypedValueDiffered) {
  struct Case {
    u16 type;
    f64 minimum, maximum, before;
    const char* unit;
    const char* typed;
    f64 value;
    u8 changed;
    const char* shown;
  };
  // Decimals accept a comma or a point but show a point, with at least one decimal place: 10 shows
  // as "10.0" while -3.25 keeps both places. A unit is shown after one blank, whether or not it
  // was typed with one.
  const Case cases[] = {
      {kNTN_INTEGER, 0, 100, 0, "", "250", 100, 1, "100"},      // clamped, yet 250 differed from 0
      {kNTN_INTEGER, 0, 100, 100, "", "250", 100, 1, "100"},    // the typed 250 differs from 100
      {kNTN_INTEGER, 0, 100, 100, "", "100", 100, 0, "100"},
      {kNTN_INTEGER, 0, 100, 7, "", "", 0, 1, "0"},             // empty is 0
      {kNTN_INTEGER, 5, 100, 7, "", "", 5, 1, "5"},             // ... clamped into the range
      {kNTN_INTEGER, -50, 50, 0, "", "-12", -12, 1, "-12"},
      {kNTN_INTEGER, 0, 1000, 0, "ms", "40 MS", 40, 1, "40 ms"},  // the unit in any case is cut
      {kNTN_INTEGER, 0, 1000, 0, "ms", "40ms", 40, 1, "40 ms"},
      {kNTN_INTEGER, 0, 4294967295.0, 0, "", "4000000000", 4000000000.0, 1, "4000000000"},  // past 32 signed bits
      {kNTN_INTEGER, 0, 4294967295.0, 0, "", "99999999999", 4294967295.0, 1, "4294967295"},
      {kNTN_DECIMAL, -10, 10, 0, "", "2,5", 2.5, 1, "2.5"},
      {kNTN_DECIMAL, -10, 10, 0, "", "-3.25", -3.25, 1, "-3.25"},
      {kNTN_DECIMAL, -10, 10, 1, "dB", "", 0, 1, "0.0 dB"},
      {kNTN_DECIMAL, 0, 10, 1, "", "99", 10, 1, "10.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    NTEXTFIELD f = Field(c.type, c.minimum, c.maximum);
    f.value = c.before;
    // The unit is a length-prefixed string: "ms" is stored as 2, 'm', 's', with no terminator.
    f.unit[0] = u8(std::strlen(c.unit));
    std::memcpy(f.unit + 1, c.unit, f.unit[0]);
    // A preset other than the expected outcome shows up a commit that never writes it.
    u8 outcome = 9;
    EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P(c.typed), &outcome), c.changed);
    EXPECT_EQ(outcome, kNTN_COMMIT_OK);
    EXPECT_DOUBLE_EQ(f.value, c.value);
    EXPECT_EQ(Shown(f), c.shown);
  }
}

// Each store works out both flags afresh: 500 sets the maximum flag, -3 replaces it with the
// minimum flag, and 50 clears both. The mask keeps other state bits out of the comparison.
TEST_F(TypedFieldValues, StoringAValueSetsTheLimitFlags) {
  NTEXTFIELD f = Field(kNTN_INTEGER, 0, 100);
  _N_TN_STORE_VAL(&f, 500);
  EXPECT_EQ(f.value, 100);
  EXPECT_EQ(f.state & (kNTN_STATE_AT_MAX | kNTN_STATE_AT_MIN), kNTN_STATE_AT_MAX);
  _N_TN_STORE_VAL(&f, -3);
  EXPECT_EQ(f.state & (kNTN_STATE_AT_MAX | kNTN_STATE_AT_MIN), kNTN_STATE_AT_MIN);
  _N_TN_STORE_VAL(&f, 50);
  EXPECT_EQ(f.state & (kNTN_STATE_AT_MAX | kNTN_STATE_AT_MIN), 0);
  // a hex field's value is its hex value
  NTEXTFIELD h = Field(kNTN_HEX, 0, 65535);
  // 70000 is clamped to 65535 before it reaches hexValue, so it shows as FFFF and not as its low
  // digits.
  _N_TN_STORE_VAL(&h, 70000);
  EXPECT_EQ(h.hexValue, 65535u);
  EXPECT_EQ(h.state & kNTN_STATE_AT_MAX, kNTN_STATE_AT_MAX);
  EXPECT_EQ(Shown(h), "FFFF");
}

TEST_F(TypedFieldValues, TimeCodesCommitWithEachDigitInItsRangeForTheRate) {
  struct Case {
    i16 format;
    u16 type;
    const char* typed;
    const char* shown;
  };
  // Each digit is limited by its place, and a units digit is limited further only when its tens
  // digit is at the top. At 25 frames, 29 becomes 24 but 19 stays; hours 99 become 23 but 19
  // stays. Text is read by position and filled with zeros: a lone "7" is a tens of hours, cut to
  // 2, giving 20:00:00. Characters past the last place are dropped.
  const Case cases[] = {
      {kSMPTE_25, kNTN_TIMECODE, "99:99:99:99", "23:59:59:24"},
      {kSMPTE_24, kNTN_TIMECODE, "99:99:99:99", "23:59:59:23"},
      {kSMPTE_30, kNTN_TIMECODE, "99:99:99:99", "23:59:59:29"},
      {kSMPTE_30_DROP, kNTN_TIMECODE, "99:99:99:99", "23:59:59:29"},
      {kSMPTE_25, kNTN_TIMECODE, "10:20:30:29", "10:20:30:24"},
      {kSMPTE_25, kNTN_TIMECODE, "10:20:30:19", "10:20:30:19"},
      {kSMPTE_25, kNTN_TIMECODE, "99:00:00:00", "23:00:00:00"},
      {kSMPTE_25, kNTN_TIMECODE, "30:00:00:00", "20:00:00:00"},   // a hours tens above 2 is 2
      {kSMPTE_25, kNTN_TIMECODE, "19:00:00:00", "19:00:00:00"},
      {kSMPTE_25, kNTN_TIMECODE, "--:--:--:--", "--:--:--:--"},
      {kSMPTE_25, kNTN_TIMECODE, "12:34", "12:34:00:00"},         // a short text is completed
      {kSMPTE_25, kNTN_TIMECODE, "", "00:00:00:00"},
      {kSMPTE_25, kNTN_TIMECODE, "1x:3a:5.:0Z", "10:30:50:00"},   // letters in digits read as 0
      {kSMPTE_25, kNTN_TIMECODE, "12.34.56.11", "12:34:56:11"},   // separators become ':'
      {kSMPTE_25, kNTN_TIMECODE, "01:02:03:04:05", "01:02:03:04"},
      {kSMPTE_30_DROP, kNTN_TIMECODE, "00:01:00:00", "00:01:00:02"},  // drop-frame corrected
      {kSMPTE_30_DROP, kNTN_TIMECODE_NO_FRAMES, "00:01:00", "00:01:00"},
      {kSMPTE_25, kNTN_TIMECODE_NO_FRAMES, "99:99:99", "23:59:59"},
      {kSMPTE_25, kNTN_TIMECODE_NO_FRAMES, "--:--:--", "--:--:--"},
      {kSMPTE_25, kNTN_TIMECODE_NO_FRAMES, "7", "20:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " at format " + std::to_string(c.format));
    // The format must be set before the commit, because the frame limit and the drop-frame
    // correction depend on it.
    SMPTE_SET_FORMAT(c.format);
    // Both bounds are 0, yet times up to the end of the day commit: the field's minimum and
    // maximum don't limit time codes.
    NTEXTFIELD f = Field(c.type, 0, 0);
    _N_TN_COMMIT_TEXT(&f, P(c.typed), nullptr);
    EXPECT_EQ(Shown(f), c.shown);
  }
}

// Dashes are a value of their own, kSMPTE_NO_TIME, so going from a time to dashes counts as a
// change. The outcome pointer may be null when the caller doesn't need it.
TEST_F(TypedFieldValues, TimeCodeCommitReportsOnlyAChange) {
  NTEXTFIELD f = Field(kNTN_TIMECODE, 0, 0);
  f.timeCode = SMPTE_MAKE(1, 2, 3, 4);
  EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P("01:02:03:04"), nullptr), 0);
  EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P("--:--:--:--"), nullptr), 1);
  EXPECT_EQ(f.timeCode, kSMPTE_NO_TIME);
}

TEST_F(TypedFieldValues, HexShowsTwoFourOrEightDigitsByTheMaximum) {
  struct Case {
    f64 maximum;
    u32 value;
    const char* shown;
  };
  // Only the exact maxima 255 and 65535 give two and four digits; 1000 gets eight, though three
  // would hold it. The two-digit form is lower case and the longer ones upper case. Showing
  // doesn't clamp: 0x1234 with a maximum of 255 shows just its low byte, 34.
  const Case cases[] = {
      {255, 0xAB, "ab"}, {65535, 0xAB, "00AB"}, {4294967295.0, 0xAB, "000000AB"}, {1000, 0xAB, "000000AB"},
      {255, 0x1234, "34"},
  };
  for (const Case& c : cases) {
    NTEXTFIELD f = Field(kNTN_HEX, 0, c.maximum);
    f.hexValue = c.value;
    EXPECT_EQ(Shown(f), c.shown);
  }
  NTEXTFIELD f = Field(kNTN_HEX, 0, 4294967295.0);
  // The first eight digits are taken in either case and the trailing 77 is dropped, so ten digits
  // neither overflow nor clamp to the maximum.
  EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P("dEaDbEeF77"), nullptr), 1);
  EXPECT_EQ(f.hexValue, 0xDEADBEEFu);
  EXPECT_EQ(f.value, 3735928559.0);
}

TEST_F(TypedFieldValues, DatesParseEveryHostOrderAndItsShortForms) {
  struct Case {
    u8 order;
    u8 separator;
    const char* typed;
    int year, month, day;  // 0: refused
  };
  // The order decides which number is which: "3/2027/4" in day, year, month order is 3 April 2027.
  // Two-digit years take the clock's century even when far ahead, so 99 is 2099. A three-digit
  // year is refused.
  const Case cases[] = {
      {kDT_ORDER_DMY, '.', "3.4.2027", 2027, 4, 3},
      {kDT_ORDER_DMY, '.', "3.4", 2026, 4, 3},          // no year: the current one
      {kDT_ORDER_DMY, '.', "3.4.", 2026, 4, 3},
      {kDT_ORDER_DMY, '.', "3.4.26", 2026, 4, 3},       // two digits: the current century
      {kDT_ORDER_DMY, '.', "3.4.31", 2031, 4, 3},
      {kDT_ORDER_DMY, '.', "3-4-2027", 2027, 4, 3},     // '-' is always a separator
      {kDT_ORDER_DMY, '.', "3. 4. 2027", 2027, 4, 3},   // blanks are dropped
      {kDT_ORDER_DMY, '.', "19.12.2026 Sat", 2026, 12, 19},  // the weekday name is cut
      {kDT_ORDER_DMY, '.', "19.12.2026 Sa", 2026, 12, 19},
      {kDT_ORDER_MDY, '/', "4/3/2027", 2027, 4, 3},
      {kDT_ORDER_MDY, '/', "4/3", 2026, 4, 3},
      {kDT_ORDER_MDY, '/', "12/31/99", 2099, 12, 31},
      {kDT_ORDER_YMD, '-', "2027-04-03", 2027, 4, 3},
      {kDT_ORDER_MYD, '/', "4/2027/3", 2027, 4, 3},
      {kDT_ORDER_DYM, '/', "3/2027/4", 2027, 4, 3},
      {kDT_ORDER_YDM, '/', "2027/3/4", 2027, 4, 3},
      {kDT_ORDER_YMD, '-', "4-3", 0, 0, 0},             // the year-first orders need the full date
      {kDT_ORDER_DMY, '.', "31.2.2027", 0, 0, 0},       // no such day
      {kDT_ORDER_DMY, '.', "32.1.2027", 0, 0, 0},
      {kDT_ORDER_DMY, '.', "0.1.2027", 0, 0, 0},
      {kDT_ORDER_DMY, '.', "3.4.202", 0, 0, 0},
      {kDT_ORDER_DMY, '.', "tomorrow", 0, 0, 0},
      {kDT_ORDER_DMY, '.', "3/4/2027", 0, 0, 0},        // not the host's separator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " in order " + std::to_string(c.order));
    Dates(c.order, c.separator);
    // The preset shows that a refused text leaves the caller's day untouched.
    u32 day = 12345;
    const u8 result = _N_TN_TEXT_TO_DATE(P(c.typed), &day);
    if (c.year == 0) {
      EXPECT_EQ(result, kNTN_DATE_BAD);
      EXPECT_EQ(day, 12345u);
    } else {
      EXPECT_EQ(result, kNTN_DATE_OK);
      EXPECT_EQ(day, u32(Gdn(c.year, c.month, c.day)));
    }
  }
}

// Bad text and a valid date outside the range both answer 0 and keep the day, and so does retyping
// the same day. Only the outcome tells these apart, so a caller has to look at it to know whether
// the text was refused.
TEST_F(TypedFieldValues, DateCommitKeepsTheDayOnBadOrOutOfRangeText) {
  Dates(kDT_ORDER_DMY, '.');
  NTEXTFIELD f = Field(kNTN_DATE, Gdn(2026, 1, 1), Gdn(2026, 12, 31));
  f.dayNumber = u32(Gdn(2026, 6, 1));
  u8 outcome = 0;
  EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P("nonsense"), &outcome), 0);
  EXPECT_EQ(outcome, kNTN_COMMIT_BEEP);
  EXPECT_EQ(f.dayNumber, u32(Gdn(2026, 6, 1)));
  // This is one day past the maximum of 31 December 2026.
  EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P("1.1.2027"), &outcome), 0);
  EXPECT_EQ(outcome, kNTN_COMMIT_OUT_OF_RANGE);
  EXPECT_EQ(f.dayNumber, u32(Gdn(2026, 6, 1)));
  EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P("1.6.2026"), &outcome), 0);  // the same day
  EXPECT_EQ(outcome, kNTN_COMMIT_OK);
  // Without a year the clock's 2026 is used, which puts the day inside the range.
  EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P("2.6"), &outcome), 1);
  EXPECT_EQ(f.dayNumber, u32(Gdn(2026, 6, 2)));
  // an empty text is no date, and no change to report
  EXPECT_EQ(_N_TN_COMMIT_TEXT(&f, P(""), &outcome), 0);
  EXPECT_EQ(outcome, kNTN_COMMIT_OK);
  // Day 0 stands for no date and is stored although it lies below the minimum. The answer was 0
  // even though 2 June was cleared, so clearing can't be detected from the answer.
  EXPECT_EQ(f.dayNumber, 0u);
  EXPECT_EQ(Shown(f), "");
}

TEST_F(TypedFieldValues, ADateShowsTheShortDateAndTheShortDayName) {
  Dates(kDT_ORDER_DMY, '.');
  NTEXTFIELD f = Field(kNTN_DATE, -2147483647.0, 2147483647.0);
  f.dayNumber = u32(Gdn(2026, 12, 19));
  const std::string shown = Shown(f);
  Str255 day;
  // Day names count from Sunday as 1, so the Saturday set above is 7.
  DT_GETDAYNAME(7, day, 1);
  // The first byte of day is its length, and one more character covers the blank before the name.
  // A three-letter name means comparing the last four characters.
  EXPECT_EQ(shown.substr(shown.size() - day[0] - 1), " " + S(day));
  // what it shows commits as the same day
  u32 back = 0;
  // Text that is shown and then committed unedited must keep its day, which relies on the parser
  // cutting the weekday name that the display adds.
  EXPECT_EQ(_N_TN_TEXT_TO_DATE(P(shown), &back), kNTN_DATE_OK);
  EXPECT_EQ(back, f.dayNumber);
}

TEST_F(TypedFieldValues, TheEditCommandsReadTheFieldType) {
  NTEXTFIELD f = Field(kNTN_TIMECODE, 0, 0);
  EXPECT_EQ(N_TN_FIELD_TYPE(&f), kNTN_TIMECODE);
  // A null field answers type 0, so a command can ask without checking for a field first.
  EXPECT_EQ(N_TN_FIELD_TYPE(nullptr), 0);
}

}  // namespace
