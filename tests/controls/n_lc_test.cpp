// LCD displays: the segment table, layouts, typed values as digit codes, drawing by cell, the
// colons' blink and the disabled look, and a golden of the digits.
#include <gtest/gtest.h>

#include <cstring>

#include "controls/n_lc.h"
#include "controls_fixture.h"
#include "framework/dt.h"
#include "ui/drw.h"
#include "framework/smpte.h"
#include "ui/qv_pen.h"

namespace {

// Checks LCD displays at three levels: the segment mask of one code, the digit codes a typed value
// becomes, and the pixels that reach the window. A test builds a display with Lcd, sets a value,
// and then looks at codes, pens or pixels. Snap and Changed work as a pair: the first records a
// rectangle's pixels and the second lists the points that differ later, so both must be given the
// same rectangle.
class LcdTest : public ControlsFixture {
 protected:
  // The element has to be added first: N_LC_INIT looks it up by index and answers null when there
  // is none.
  NLCD* Lcd(QVWIND* w, u16 style, u16 digits, QVRECT r = {20, 20, 60, 220}, u16 index = 1) {
    Add(w, kQVELEM_LCD, index, r);
    return N_LC_INIT(nullptr, w, index, style, digits, nullptr, 0);
  }
  // Copies only the digits in use, so a comparison also checks their number.
  static std::vector<u8> Codes(const NLCD* s) { return std::vector<u8>(s->codes, s->codes + s->digitCount); }
  static bool Colour(const QVPEN* p, RGBColor c) {
    return p->attr.colour.red == c.red && p->attr.colour.green == c.green && p->attr.colour.blue == c.blue;
  }
  // The pixels that differ between two snapshots of the window, as rectangles' worth of points.
  static std::vector<QVPOINT> Changed(QVWIND* w, const std::vector<OS_RGB>& before, const QVRECT& r) {
    std::vector<QVPOINT> out;
    // i steps through the snapshot in the row-by-row order in which Snap filled it; another loop
    // order would compare unrelated pixels.
    size_t i = 0;
    for (i16 y = r.top; y < r.bottom; ++y)
      for (i16 x = r.left; x < r.right; ++x, ++i)
        if (!Is(Pixel(w, x, y), before[i])) out.push_back(QVPOINT{y, x});
    return out;
  }
  static std::vector<OS_RGB> Snap(QVWIND* w, const QVRECT& r) {
    std::vector<OS_RGB> out;
    for (i16 y = r.top; y < r.bottom; ++y)
      for (i16 x = r.left; x < r.right; ++x) out.push_back(Pixel(w, x, y));
    return out;
  }
  static bool Inside(QVPOINT p, const QVRECT& r) { return DRW_PTINRECT(p, &r); }
};

// The same code can mean different things by style: '7' is a character in text style but gives no
// segments in number style, where codes are digit values. The masks can be checked against each
// other: 8 is 0x7F and 0 is 0x7D, and the bit between them, 0x02, is the middle bar that '-'
// lights alone.
TEST_F(LcdTest, SegmentMasksOfCodesAndCharacters) {
  struct Case {
    u8 code, style;
    u16 mask;
  } cases[] = {
      {'E', kNLC_TEXT, 0x81D}, {'e', kNLC_TEXT, 0x81D}, {8, kNLC_NUMBER, 0x7F}, {'B', kNLC_TEXT, 0xE1D},
      {0, kNLC_NUMBER, 0x7D},  {'O', kNLC_TEXT, 0x7D},  {'7', kNLC_TEXT, 0x61}, {'7', kNLC_NUMBER, 0},
      {17, kNLC_NUMBER, 0},    {' ', kNLC_TEXT, 0},     {18, kNLC_NUMBER, 0x2000}, {'-', kNLC_TEXT, 0x02},
  };
  for (const Case& c : cases) EXPECT_EQ(_N_LC_SEGMENTS(c.code, c.style), c.mask) << int(c.code);
}

TEST_F(LcdTest, CreationPensAndDigitCounts) {
  QVWIND* w = Window();
  Add(w, kQVELEM_LCD, 1, {20, 20, 60, 220});
  // Zero digits are refused even though the element exists; the next line has digits but no
  // element 7.
  EXPECT_EQ(N_LC_INIT(nullptr, w, 1, kNLC_NUMBER, 0, nullptr, 0), nullptr);
  EXPECT_EQ(N_LC_INIT(nullptr, w, 7, kNLC_NUMBER, 4, nullptr, 0), nullptr);
  NLCD* big = Lcd(w, kNLC_NUMBER, 20);
  ASSERT_NE(big, nullptr);
  // Too many digits are cut to 16, not refused.
  EXPECT_EQ(big->digitCount, 16);
  NLCD* nine = Lcd(w, kNLC_NUMBER, 9, {80, 20, 120, 220}, 2);
  EXPECT_EQ(nine->digitCount, 9);
  // green by default: unlit faded to 30 %, background to 10 %
  EXPECT_TRUE(Colour(nine->lit, RGBColor{0x1FFF, 0xEFFF, 0x1FFF}));
  RGBColor faded{};
  const RGBColor green{0x1FFF, 0xEFFF, 0x1FFF};
  // The expected colour comes from the same fade routine, so the check pins the 30 % and not its
  // rounding.
  GDI_FADE_RGB(&green, &faded, 30);
  EXPECT_TRUE(Colour(nine->unlit, faded));
  // variant 2: the fixed pens
  nine->element->variant = 2;
  // The pens are read after a draw, so that the new variant has reached them.
  QV_ELEMENT_DRAW(nine->element);
  EXPECT_TRUE(Colour(nine->lit, RGBColor{0x6B6B, 0x6B6B, 0x5A5A}));
  EXPECT_TRUE(Colour(nine->unlit, RGBColor{0xB5B5, 0xCECE, 0xBDBD}));
  EXPECT_TRUE(Colour(nine->background, RGBColor{0xD6D6, 0xDEDE, 0xBDBD}));
}

TEST_F(LcdTest, ATimeCodeLayoutOfEightDigits) {
  QVWIND* w = Window();
  NLCD* s = Lcd(w, kNLC_TIMECODE, 8, {20, 20, 60, 220});
  EXPECT_EQ(s->colonCount, 3);
  EXPECT_EQ(s->digits[0].right - s->digits[0].left, 22);
  // The element shrinks from the 200 px given to what the layout uses: 8 digits of 22 px are 176,
  // and the other 18 px go to the three colons.
  EXPECT_EQ(s->element->rect.right - s->element->rect.left, 194);
  EXPECT_EQ(s->colons[0].left, s->digits[1].right);
  EXPECT_EQ(s->digits[2].left, s->colons[0].right);
  EXPECT_EQ(Codes(s), std::vector<u8>(8, 0));
  // 8 lit: the top bar is 4 px thick inside the cell inset by 2
  u8 eight[8] = {8, 8, 8, 8, 8, 8, 8, 8};
  N_LC_SETVAL_BCD(s, eight, 8);
  QV_ELEMENT_DRAW(s->element);
  const QVRECT& c = s->digits[0];
  const i16 x = i16((c.left + c.right) / 2);
  int lit = 0;
  // Only the first 10 rows of the 40 px high display are scanned, down the middle of the cell, so
  // the count meets the top bar and not the middle one.
  for (i16 y = c.top; y < c.top + 10; ++y) lit += Is(Pixel(w, x, y), s->lit->attr.colour);
  EXPECT_EQ(lit, 4);
  EXPECT_TRUE(Is(Pixel(w, x, i16(c.top + 2)), s->lit->attr.colour));
}

TEST_F(LcdTest, TypedValuesBecomeDigitCodes) {
  QVWIND* w = Window();
  NLCD* n = Lcd(w, kNLC_NUMBER, 8, {20, 20, 60, 220}, 1);
  NLCD* tc = Lcd(w, kNLC_TIMECODE, 8, {80, 20, 120, 220}, 2);
  NLCD* date8 = Lcd(w, kNLC_DATE, 8, {140, 20, 180, 220}, 3);
  NLCD* date6 = Lcd(w, kNLC_DATE, 6, {190, 20, 230, 220}, 4);
  constexpr u8 B = kNLC_BLANK;
  // A new number display shows a single 0 at the right, while the time code display starts with
  // zeros throughout.
  EXPECT_EQ(Codes(n), (std::vector<u8>{B, B, B, B, B, B, B, 0}));
  N_LC_SETVAL_LONG(n, 42);
  EXPECT_EQ(Codes(n), (std::vector<u8>{B, B, B, B, B, B, 4, 2}));
  N_LC_SETVAL_LONG(n, 0xFFFFFFD6u);  // -42 read as unsigned: 4294967254
  // The value has ten digits and the display eight, so the leading 42 is dropped.
  EXPECT_EQ(Codes(n), (std::vector<u8>{9, 4, 9, 6, 7, 2, 5, 4}));
  N_LC_SETVAL_HEX(n, 0x1F);
  // Hex is padded with zeros, not blanks, and F is stored as the value 15, not as a character.
  EXPECT_EQ(Codes(n), (std::vector<u8>{0, 0, 0, 0, 0, 0, 1, 15}));
  u8 text[] = "\003AbC";
  QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_PSTR, text);
  EXPECT_EQ(Codes(n), (std::vector<u8>{'A', 'b', 'C', B, B, B, B, B}));
  u8 got[20]{};
  N_LC_GETVAL_STR(n, got);
  // The length is the digit count, so the five trailing blanks are included.
  EXPECT_EQ(got[0], 8);
  EXPECT_EQ(got[1], 'A');
  u32 none = kSMPTE_NO_TIME;
  QV_ELEMENT_SETVAL_BY_TYPE(w, 2, kQVVAL_TC, &none);
  EXPECT_EQ(Codes(tc), std::vector<u8>(8, kNLC_DASH));
  SMPTE_SET_FORMAT(kSMPTE_25);
  // The offset is in frames: at 25 frames a second, 10:00:00:00 less one frame shows as
  // 09:59:59:24.
  i32 offset = -1;
  QV_ELEMENT_SETVAL_BY_TYPE(w, 2, kQVVAL_EXTRA, &offset);
  u32 ten = SMPTE_MAKE(10, 0, 0, 0);
  QV_ELEMENT_SETVAL_BY_TYPE(w, 2, kQVVAL_TC, &ten);
  EXPECT_EQ(Codes(tc), (std::vector<u8>{0, 9, 5, 9, 5, 9, 2, 4}));
  // dates: 24 December 2026 is day 162 118 of the calendar
  DTDATE d{};
  d.year = 2026, d.month = 12, d.day = 24;
  DT_DATE_TO_GDN(&d);
  QVT t{};
  t.day = u32(d.gdn);
  QV_ELEMENT_SETVAL_BY_TYPE(w, 3, kQVVAL_DATE, &t);
  EXPECT_EQ(Codes(date8), (std::vector<u8>{2, 4, 1, 2, 2, 0, 2, 6}));
  EXPECT_EQ(date8->colonCount, 2);
  QV_ELEMENT_SETVAL_BY_TYPE(w, 4, kQVVAL_DATE, &t);
  // Six digits leave out the century: 24 12 26.
  EXPECT_EQ(Codes(date6), (std::vector<u8>{2, 4, 1, 2, 2, 6}));
  t.day = 0xFFFFFFFFu;
  QV_ELEMENT_SETVAL_BY_TYPE(w, 3, kQVVAL_DATE, &t);
  EXPECT_EQ(Codes(date8), std::vector<u8>(8, kNLC_DASH));
  u32 back = 0;
  EXPECT_EQ(QV_ELEMENT_GETVAL_BY_TYPE(w, 1, kQVVAL_U32, &back), 1u);
  // The text set after the hex value changed the digits but not the stored number.
  EXPECT_EQ(back, 0x1Fu);
}

TEST_F(LcdTest, OnlyChangedDigitsAreDrawn) {
  QVWIND* w = Window();
  NLCD* s = Lcd(w, kNLC_NUMBER, 4, {20, 20, 60, 120});
  N_LC_SETVAL_LONG(s, 1234);
  QV_ELEMENT_DRAW(s->element);
  const QVRECT area = s->element->rect;
  std::vector<OS_RGB> before = Snap(w, area);
  N_LC_SETVAL_LONG(s, 1234);
  // Setting a value paints by itself, with no draw call, so an equal value must leave every pixel
  // alone.
  EXPECT_TRUE(Changed(w, before, area).empty());
  N_LC_SETVAL_LONG(s, 1284);
  const std::vector<QVPOINT> changed = Changed(w, before, area);
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(changed.empty());
  for (const QVPOINT& p : changed) EXPECT_TRUE(Inside(p, s->digits[2])) << p.v << "," << p.h;
}

TEST_F(LcdTest, MarkedColonsBlinkWithTheFramesAndOnlyTheyRedraw) {
  QVWIND* w = Window();
  SMPTE_SET_FORMAT(kSMPTE_25);
  NLCD* s = Lcd(w, kNLC_TIMECODE, 8, {20, 20, 60, 220});
  s->element->flags |= kQVELEM_MARKED;
  QV_ELEMENT_DRAW(s->element);
  const QVRECT area = s->element->rect;
  // The values lie at both ends of each half: at 25 frames a second the colons are lit for frames
  // 0 to 12 and unlit for 13 to 24.
  for (u8 frame : {0, 12, 13, 24}) {
    u32 tc = SMPTE_MAKE(1, 2, 3, frame);
    QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_TC, &tc);
    // Taken after the new time is set, so changed digits don't count as changes made by the idle
    // message.
    const std::vector<OS_RGB> before = Snap(w, area);
    const u8 phase = s->blink;
    QV_ELEMENT_DISPATCH_MESSAGE(s->element, kQVELEM_MSG_IDLE, 0, 0, 0);
    const bool on = frame < 13;
    EXPECT_EQ(s->blink, on ? 1 : 0) << int(frame);
    const QVRECT& c = s->colons[0];
    // A quarter of the way down is the middle of the colon's upper half, where its upper dot is.
    const QVPOINT centre{i16(c.top + (c.bottom - c.top) / 4), i16((c.left + c.right) / 2)};
    EXPECT_TRUE(Is(Pixel(w, centre.h, centre.v), on ? s->lit->attr.colour : s->unlit->attr.colour)) << int(frame);
    for (const QVPOINT& p : Changed(w, before, area)) {
      // A changed pixel is allowed only if the phase turned, so going from frame 0 to 12 must
      // paint nothing.
      EXPECT_NE(phase, s->blink);
      EXPECT_TRUE(Inside(p, s->colons[0]) || Inside(p, s->colons[1]) || Inside(p, s->colons[2]));
    }
  }
}

TEST_F(LcdTest, ADisabledDisplayDrawsLitSegmentsUnlit) {
  QVWIND* w = Window();
  NLCD* s = Lcd(w, kNLC_NUMBER, 1, {20, 20, 60, 50});
  N_LC_SETVAL_LONG(s, 8);
  QV_ELEMENT_SETSTATE(w, 1, 0);
  QV_ELEMENT_DRAW(s->element);
  const QVRECT& c = s->digits[0];
  const i16 x = i16((c.left + c.right) / 2);
  EXPECT_TRUE(Is(Pixel(w, x, i16(c.top + 2)), s->unlit->attr.colour));
  // One pixel in from the corner lies outside the segments, which are inset by 2, so the
  // background shows.
  EXPECT_TRUE(Is(Pixel(w, i16(c.left + 1), i16(c.top + 1)), s->background->attr.colour));
}

TEST_F(LcdTest, DigitsZeroToNineAndEMatchTheGolden) {
  QVWIND* w = Window();
  NLCD* s = Lcd(w, kNLC_TEXT, 11, {20, 10, 50, 230});
  // In text style the digits are given as characters, not as values 0 to 9.
  const u8 codes[11] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'E'};
  N_LC_SETVAL_BCD(s, codes, 11);
  QV_ELEMENT_DRAW(s->element);
  ExpectControlGolden(w, s->element->rect, "lcd_digits");
}

}  // namespace
