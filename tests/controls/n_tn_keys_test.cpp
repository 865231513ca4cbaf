// Stepping a typed text field: numbers against their bounds, time codes by the digit under the
// cursor, and dates by a day, a week, a month or a year.
#include <gtest/gtest.h>

#include "controls/n_tn.h"
#include "framework/dates_fixture.h"
#include "framework/dt.h"
#include "framework/smpte.h"

namespace {

using dates::Gdn;

// Steps bare field records, with no window or text object, and checks the new value, the answer
// and the limit flags. A test fills a record through Field, puts the starting value in the member
// its type uses (value, hexValue, timeCode or dayNumber) and calls _N_TN_STEP. The SMPTE format is
// global and decides how time codes count, so it is saved before each test and put back
// afterwards.
class TypedFieldSteps : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = SMPTE_GET_FORMAT(); }
  void TearDown() override { SMPTE_SET_FORMAT(saved_); }
  static NTEXTFIELD Field(u16 type, f64 minimum, f64 maximum, f64 step = 1.0) {
    NTEXTFIELD f{};
    f.type = type;
    f.minimum = minimum;
    f.maximum = maximum;
    f.step = step;
    return f;
  }

 private:
  i16 saved_ = kSMPTE_25;
};

// The answer is 1 only when the whole step fits. From 8, a step of 4 would give 12, so the value
// moves to 10 and the answer is already 0.
TEST_F(TypedFieldSteps, NumbersStopAtTheirBoundAndSayWhenTheyCannotMoveOn) {
  NTEXTFIELD f = Field(kNTN_INTEGER, 0, 10, 4);
  f.value = 4;
  EXPECT_EQ(_N_TN_STEP(&f, true), 1);
  EXPECT_EQ(f.value, 8);
  EXPECT_EQ(_N_TN_STEP(&f, true), 0);  // 12 is beyond: the maximum
  EXPECT_EQ(f.value, 10);
  EXPECT_EQ(f.state & kNTN_STATE_AT_MAX, kNTN_STATE_AT_MAX);
  EXPECT_EQ(_N_TN_STEP(&f, true), 0);  // at the maximum nothing changes
  EXPECT_EQ(f.value, 10);
  EXPECT_EQ(_N_TN_STEP(&f, false), 1);
  EXPECT_EQ(f.value, 6);
  EXPECT_EQ(_N_TN_STEP(&f, false), 1);
  // The value is 2 here, and 2 - 4 falls below 0, so it lands on the minimum.
  EXPECT_EQ(_N_TN_STEP(&f, false), 0);
  EXPECT_EQ(f.value, 0);

  // 0xF5 + 16 is 261, past 255. The result goes to hexValue and is mirrored in value, so both are
  // checked.
  NTEXTFIELD h = Field(kNTN_HEX, 0, 255, 16);
  h.hexValue = 0xF5;
  EXPECT_EQ(_N_TN_STEP(&h, true), 0);
  EXPECT_EQ(h.hexValue, 0xFFu);
  EXPECT_EQ(h.value, 255.0);

  NTEXTFIELD lines = Field(kNTN_LINES, 0, 255);
  EXPECT_EQ(_N_TN_STEP(&lines, true), 0);
}

TEST_F(TypedFieldSteps, TimeCodeArrowsStepTheDigitUnderTheCursorWithinTheDay) {
  struct Case {
    i16 format;
    u8 digit;
    bool up;
    u32 before, after;
  };
  // Digits count from the left without the colons: 0 is the tens of hours, 7 the units of frames.
  // Digit 6 down takes ten frames: 1 second 5 frames at 25 is 30 frames, leaving 20. In drop-frame
  // the minute starts at frame 2, so one frame after 00:00:59:29 is 00:01:00:02.
  const Case cases[] = {
      {kSMPTE_25, 0, true, SMPTE_MAKE(12, 0, 0, 0), SMPTE_MAKE(22, 0, 0, 0)},
      {kSMPTE_25, 0, true, SMPTE_MAKE(15, 0, 0, 0), SMPTE_MAKE(15, 0, 0, 0)},  // would pass the day
      {kSMPTE_25, 5, true, SMPTE_MAKE(0, 0, 59, 24), SMPTE_MAKE(0, 1, 0, 24)},
      {kSMPTE_25, 7, true, SMPTE_MAKE(23, 59, 59, 24), SMPTE_MAKE(23, 59, 59, 24)},
      {kSMPTE_25, 7, false, SMPTE_MAKE(0, 0, 0, 0), SMPTE_MAKE(0, 0, 0, 0)},
      {kSMPTE_25, 6, false, SMPTE_MAKE(0, 0, 1, 5), SMPTE_MAKE(0, 0, 0, 20)},
      {kSMPTE_25, 3, false, SMPTE_MAKE(1, 0, 0, 0), SMPTE_MAKE(0, 59, 0, 0)},
      {kSMPTE_24, 5, true, SMPTE_MAKE(0, 0, 0, 23), SMPTE_MAKE(0, 0, 1, 23)},
      {kSMPTE_30_DROP, 7, true, SMPTE_MAKE(0, 0, 59, 29), SMPTE_MAKE(0, 1, 0, 2)},
      {kSMPTE_25, 1, true, kSMPTE_NO_TIME, SMPTE_MAKE(1, 0, 0, 0)},  // no time steps from zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "digit " << int(c.digit) << (c.up ? " up" : " down"));
    SMPTE_SET_FORMAT(c.format);
    NTEXTFIELD f = Field(kNTN_TIMECODE, 0, 0);
    f.timeCode = c.before;
    _N_TN_SET_DIGIT(&f, c.digit);
    // Unlike a number at its bound, a time code that cannot move still answers 1.
    EXPECT_EQ(_N_TN_STEP(&f, c.up), 1);
    EXPECT_EQ(f.timeCode, c.after);
    EXPECT_EQ(_N_TN_DIGIT(&f), c.digit);
  }
  SMPTE_SET_FORMAT(kSMPTE_25);
  NTEXTFIELD f = Field(kNTN_TIMECODE_NO_FRAMES, 0, 0);
  f.timeCode = SMPTE_MAKE(23, 59, 59, 0);
  // No digit is chosen for this type, and it wraps at midnight where the full time code stays put.
  _N_TN_STEP(&f, true);  // a second on, around the day
  EXPECT_EQ(f.timeCode, SMPTE_MAKE(0, 0, 0, 0));
}

// The step is a code as well as a count: 1 and 7 are days, 2 is a month and 365 a calendar year. A
// day the target month lacks becomes its last day, so 31 January goes to 28 or 29 February. 10
// January 2024 to 10 January 2025 is 366 days, so adding 365 would miss it.
TEST_F(TypedFieldSteps, DatesStepByDayWeekMonthAndYear) {
  struct Case {
    f64 step;
    bool up;
    int y, m, d;
    int ny, nm, nd;
  };
  const Case cases[] = {
      {1, true, 2026, 12, 31, 2027, 1, 1},
      {7, false, 2026, 3, 3, 2026, 2, 24},
      {2, true, 2025, 1, 31, 2025, 2, 28},
      {2, true, 2024, 1, 31, 2024, 2, 29},
      {2, false, 2025, 3, 31, 2025, 2, 28},
      {2, false, 2024, 3, 31, 2024, 2, 29},
      {2, true, 2026, 12, 15, 2027, 1, 15},
      {2, false, 2026, 1, 15, 2025, 12, 15},
      {365, true, 2024, 2, 29, 2025, 2, 28},
      {365, false, 2025, 1, 15, 2024, 1, 15},
      {365, true, 2023, 3, 1, 2024, 3, 1},
      {365, true, 2024, 1, 10, 2025, 1, 10},
      {365, false, 2024, 3, 1, 2023, 3, 1},
      {365, false, 2024, 2, 29, 2023, 2, 28},
      {365, true, 2026, 6, 1, 2027, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.y << "-" << c.m << "-" << c.d << " step " << c.step);
    NTEXTFIELD f = Field(kNTN_DATE, -2147483647.0, 2147483647.0, c.step);
    f.dayNumber = u32(Gdn(c.y, c.m, c.d));
    EXPECT_EQ(_N_TN_STEP(&f, c.up), 1);
    EXPECT_EQ(f.dayNumber, u32(Gdn(c.ny, c.nm, c.nd)));
    // The step must survive the call, since it selects the unit for the next one.
    EXPECT_EQ(f.step, c.step);
  }
  // beyond the bound: the bound, and no further step
  NTEXTFIELD f = Field(kNTN_DATE, Gdn(2026, 1, 1), Gdn(2026, 12, 20), 7);
  f.dayNumber = u32(Gdn(2026, 12, 18));
  // 18 December plus 7 is the 25th, past the bound of the 20th.
  EXPECT_EQ(_N_TN_STEP(&f, true), 0);
  EXPECT_EQ(f.dayNumber, u32(Gdn(2026, 12, 20)));
  EXPECT_EQ(f.state & kNTN_STATE_AT_MAX, kNTN_STATE_AT_MAX);
  EXPECT_EQ(_N_TN_STEP(&f, true), 0);
  EXPECT_EQ(f.dayNumber, u32(Gdn(2026, 12, 20)));
}

}  // namespace
