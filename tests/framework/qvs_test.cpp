// Weekly schedules: the open schedule, slots with both ends included, the period, order, byte order
// and text.
#include "framework/qvs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dates_fixture.h"
#include "framework/mem.h"

using namespace dates;

namespace {

// Checks weekly schedules: a period with a start and an end, and a table of seven weekdays from
// Sunday with 24 slots each. A moment is tested against the period first and then against the
// slots of its weekday. The slot lookup answers with a number counted from 1 through the whole
// table, or 0 for none; the fit test answers 0 for a fit, -1 before the period, 1 after it and 2
// when no slot holds the moment.
class QvsTest : public DatesTest {};

// 14 December 2026 is a Monday.
const i32 kMonday = Gdn(2026, 12, 14);

TEST_F(QvsTest, OpenScheduleHoldsEveryMomentInTheDaysFirstSlot) {
  QVS s;
  // The fill pattern makes a field that QVS_INIT leaves unset show up in the checks below.
  std::memset(&s, 0xAB, sizeof s);
  QVS_INIT(&s);
  EXPECT_EQ(s.start.day, kQVS_NO_START);
  EXPECT_EQ(s.end.day, kQVS_NO_END);
  EXPECT_EQ(s.flags, 0u);
  EXPECT_EQ(SMPTE_WORD(s.slots[3][0].end), SMPTE_MAKE(23, 59, 59, 24));
  EXPECT_EQ(SMPTE_WORD(s.slots[3][1].start), kQVS_EMPTY);
  const QVT moments[] = {T(kMonday, 0, 0, 0, 0), T(kMonday + 3, 23, 59, 59, 24),
                         T(kMonday - 1, 12, 0, 0, 0), T(-1, 0, 0, 0, 0), T(0x7FFFFFFF, 0, 0, 0, 0)};
  for (const QVT& t : moments) {
    // A weekday counts from 1 for Sunday, so a Monday moment in the first slot gives (2 - 1) * 24
    // + 1 = 25.
    EXPECT_EQ(QVS_QVT_IN_SLOT(&t, &s), (DT_DOW(i32(t.day)) - 1) * 24 + 1);
    EXPECT_EQ(QVS_QVT_FITS(&t, &s), 0);
  }
}

TEST_F(QvsTest, SlotsIncludeBothEnds) {
  QVS s;
  QVS_INIT(&s);
  // Closes the whole week, so that the one Monday slot set next is the only one that can match.
  for (auto& day : s.slots) day[0].start = day[0].end = SMPTE_REC(kQVS_EMPTY);
  s.slots[1][3].start = SMPTE_REC(SMPTE_MAKE(8, 0, 0, 0));
  s.slots[1][3].end = SMPTE_REC(SMPTE_MAKE(12, 0, 0, 0));
  // An empty slot (only one word empty) before it is skipped.
  s.slots[1][0].start = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 0));
  struct Case {
    QVT t;
    u16 slot;
    i16 fits;
  };
  // Monday is row 1 and the slot has index 3, which gives 24 + 4 = 28. One frame past noon is
  // already outside, and the slot holds again a week later.
  const Case cases[] = {
      {T(kMonday, 12, 0, 0, 0), 24 + 4, 0},
      {T(kMonday, 8, 0, 0, 0), 24 + 4, 0},
      {T(kMonday, 12, 0, 0, 1), 0, 2},
      {T(kMonday, 7, 59, 59, 24), 0, 2},
      {T(kMonday + 1, 10, 0, 0, 0), 0, 2},
      {T(kMonday + 7, 10, 0, 0, 0), 24 + 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QVS_QVT_IN_SLOT(&c.t, &s), c.slot);
    EXPECT_EQ(QVS_QVT_FITS(&c.t, &s), c.fits);
  }
}

TEST_F(QvsTest, PeriodBoundsTheSlots) {
  QVS s;
  QVS_INIT(&s);
  s.start = T(kMonday, 6, 0, 0, 0);
  s.end = T(kMonday + 2, 18, 0, 0, 0);
  struct Case {
    QVT t;
    i16 fits;
  };
  const Case cases[] = {
      {T(kMonday, 5, 59, 59, 24), -1}, {T(kMonday, 6, 0, 0, 0), 0}, {T(kMonday + 2, 18, 0, 0, 0), 0},
      {T(kMonday + 2, 18, 0, 0, 1), 1}, {T(kMonday - 400, 6, 0, 0, 0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QVS_QVT_FITS(&c.t, &s), c.fits);
    // The period limits the slot lookup too: a moment outside it gets slot 0 even though its
    // weekday is open all day.
    EXPECT_EQ(QVS_QVT_IN_SLOT(&c.t, &s) != 0, c.fits == 0);
  }
  EXPECT_EQ(QVS_QVT_FITS(nullptr, &s), 2);
  EXPECT_EQ(QVS_QVT_IN_SLOT(nullptr, &s), 0);
}

TEST_F(QvsTest, CompareOrdersByPeriodThenSlotBytes) {
  QVS a, b;
  QVS_INIT(&a);
  QVS_INIT(&b);
  EXPECT_EQ(QVS_COMPARE(&a, &b), 0);
  a.flags = 5;  // the owner's flags take no part
  EXPECT_EQ(QVS_COMPARE(&a, &b), 0);
  b.slots[6][23].start = SMPTE_REC(0);
  EXPECT_NE(QVS_COMPARE(&a, &b), 0);
  // Just the sign is compared, since the size of a MEM_COMPARE result is no part of its meaning.
  EXPECT_EQ(QVS_COMPARE(&a, &b) > 0, MEM_COMPARE(a.slots, b.slots, sizeof a.slots) > 0);
  QVS_INIT(&b);

  a.start = T(100, 0, 0, 0, 0);
  a.end = T(200, 0, 0, 0, 0);
  b.start = T(150, 0, 0, 0, 0);
  b.end = T(160, 0, 0, 0, 0);
  // a starts first, which decides at once; the end days are not needed.
  EXPECT_EQ(QVS_COMPARE(&a, &b), -1);
  EXPECT_EQ(QVS_COMPARE(&b, &a), 0);  // inside the other's period: the equal slot tables decide
  b.start = T(50, 0, 0, 0, 0);
  b.end = T(60, 0, 0, 0, 0);
  // b now starts and ends before a does, so a comes later.
  EXPECT_EQ(QVS_COMPARE(&a, &b), 1);
}

TEST_F(QvsTest, SwixelSwapsPeriodDaysAndFlagsOnly) {
  QVS s;
  QVS_INIT(&s);
  s.start.day = 0x01020304;
  s.flags = 0x0A0B0C0D;
  const QVS before = s;
  QVS_SWIXEL(&s);
  // Both period records keep their four time bytes first, so their days lie at offsets 4 and 12,
  // with the flags at 16.
  const u8* b = reinterpret_cast<const u8*>(&s);
  const u8 day[4] = {1, 2, 3, 4}, end[4] = {0x7F, 0xFF, 0xFF, 0xFF}, flags[4] = {0xA, 0xB, 0xC, 0xD};
  EXPECT_EQ(std::memcmp(b + 4, day, 4), 0);
  EXPECT_EQ(std::memcmp(b + 12, end, 4), 0);
  EXPECT_EQ(std::memcmp(b + 16, flags, 4), 0);
  EXPECT_EQ(std::memcmp(s.slots, before.slots, sizeof s.slots), 0);
  QVS_SWIXEL(&s);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

TEST_F(QvsTest, TextShowsPeriodAndWeekdays) {
  QVS s;
  QVS_INIT(&s);
  Str255 out;
  QVS_TO_STRING(&s, out);
  EXPECT_EQ(S(out), " [Sun] [Mon] [Tue] [Wed] [Thu] [Fri] [Sat]");

  // Emptying the start word alone takes a weekday out of the text, although the end word is still
  // set.
  for (auto& day : s.slots) day[0].start = SMPTE_REC(kQVS_EMPTY);
  s.slots[1][5].start = SMPTE_REC(SMPTE_MAKE(8, 0, 0, 0));
  s.start = T(Gdn(2026, 12, 17), 9, 5, 0, 12);
  s.end = T(Gdn(2026, 12, 18), 10, 0, 0, 0);
  QVS_TO_STRING(&s, out);
  EXPECT_EQ(S(out), "17/12/2026 - 09:05 -> 18/12/2026 - 10:00 [Mon]");

  // With an end day of 0 the text stops after the start: no arrow, no end and no weekdays.
  s.end.day = 0;
  QVS_TO_STRING(&s, out);
  EXPECT_EQ(S(out), "17/12/2026 - 09:05");
}

}  // namespace
