// Level meters: refusals, the standard and zone pens, smoothing, peak hold on the test clock, the
// bar's segments by pixel, only changed segments drawn, and needle goldens.
#include <gtest/gtest.h>

#include "controls/n_vu.h"
#include "controls_fixture.h"
#include "ui/drw.h"
#include "framework/qvt.h"
#include "ui/qv_pen.h"

namespace {

// The tests drive a level meter the way the program would: a value is fed through the window's
// element services, idle messages make the meter move towards it, and element->value or the
// window's pixels then show the result. Feeding alone sets the target, so a check on the shown
// value needs an idle pass first. A full draw comes before the pixel checks because an idle pass
// repaints just the part of the bar that changed. Rectangles are written top, left, bottom, right,
// so {20, 20, 120, 30} is a bar 100 pixels high and 10 wide.
class MeterTest : public ControlsFixture {
 protected:
  // The element must be in the window before N_VU_INIT, which looks it up by index and returns
  // null if it refuses the set-up. A second meter in the same window needs its own index.
  NVUMETER* Meter(QVWIND* w, QVRECT r, i32 style, u32 minimum, u32 l1, u32 l2, u32 l3, u16 index = 1) {
    Add(w, kQVELEM_METER, index, r);
    return N_VU_INIT(nullptr, w, index, style, minimum, l1, l2, l3);
  }
  static void Feed(NVUMETER* s, u32 v) {
    QV_ELEMENT_SETVAL_BY_TYPE(s->element->window, s->element->index, kQVVAL_U32, &v);
  }
  static void Idle(NVUMETER* s) { QV_ELEMENT_DISPATCH_MESSAGE(s->element, kQVELEM_MSG_IDLE, 0, 0, 0); }
  // Records the shown value after each idle pass, so the smoothing can be checked step by step.
  static std::vector<u32> Climb(NVUMETER* s, int passes) {
    std::vector<u32> out;
    for (int i = 0; i < passes; ++i) {
      Idle(s);
      out.push_back(s->element->value);
    }
    return out;
  }
  static bool PenColour(const QVPEN* p, RGBColor c) {
    return p && p->attr.colour.red == c.red && p->attr.colour.green == c.green && p->attr.colour.blue == c.blue;
  }
  // The bar's pixel for a vertical meter's segment at offset o from the bottom.
  static OS_RGB At(QVWIND* w, const NVUMETER* s, i32 o) {
    const QVRECT& r = s->element->rect;
    return Pixel(w, i16(r.left + 2), i16(r.bottom - 1 - o));
  }
};

TEST_F(MeterTest, DegenerateSetUpsAreRefused) {
  QVWIND* w = Window();
  Add(w, kQVELEM_METER, 1, {20, 20, 120, 30});
  Add(w, kQVELEM_METER, 2, {20, 40, 20, 50});
  EXPECT_EQ(N_VU_INIT(nullptr, w, 1, 0, 0, 0, 0, 0), nullptr);       // level 1 of 0
  // The full scale is the last level given: 100 here, and 150 in the next call, where the minimum
  // of 200 lies beyond it.
  EXPECT_EQ(N_VU_INIT(nullptr, w, 1, 0, 100, 100, 0, 0), nullptr);   // minimum at the full scale
  EXPECT_EQ(N_VU_INIT(nullptr, w, 1, 0, 200, 100, 150, 0), nullptr); // minimum above it
  EXPECT_EQ(N_VU_INIT(nullptr, w, 2, 0, 0, 100, 0, 0), nullptr);     // no length
  EXPECT_EQ(N_VU_INIT(nullptr, w, 9, 0, 0, 100, 0, 0), nullptr);     // no element
  // A refused set-up must leave no state on the element, so the same element can still take the
  // valid set-up below.
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1)->controlState, nullptr);
  NVUMETER* s = N_VU_INIT(nullptr, w, 1, 0, 0, 100, 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->zoneCount, 1);
  EXPECT_EQ(s->element->maximum, 100u);
}

TEST_F(MeterTest, StandardPensAndZoneColoursSurviveDisposal) {
  // The pens come in pairs, one per zone: the even index is the lit colour and the odd one its
  // half-bright form for unlit segments.
  const RGBColor want[6] = {{0, 0xFFFF, 0}, {0, 0x7FFF, 0}, {0xFFFF, 0xFFFF, 0},
                            {0x7FFF, 0x7FFF, 0}, {0xFFFF, 0, 0}, {0x7FFF, 0, 0}};
  for (u16 i = 0; i < 6; ++i) EXPECT_TRUE(PenColour(_N_VU_STD_PEN(i), want[i])) << i;
  QVWIND* w = Window();
  NVUMETER* a = Meter(w, {20, 20, 120, 30}, 0, 0, 165, 239, 255, 1);
  NVUMETER* reversed = Meter(w, {20, 40, 120, 50}, kNVU_REVERSED, 0, 165, 239, 255, 2);
  EXPECT_EQ(a->pens[0], _N_VU_STD_PEN(0));
  // Reversing swaps whole pairs, so zone 1 starts at the red pair (4) and zone 3 at the green pair
  // (0).
  EXPECT_EQ(reversed->pens[0], _N_VU_STD_PEN(4));
  EXPECT_EQ(reversed->pens[4], _N_VU_STD_PEN(0));
  // Zone 2 owns pens 2 and 3. Setting its colour also derives the unlit pen, as a 50 percent fade.
  N_VU_SET_COLOR(a, 2, RGBColor{0, 0, 0xFFFF});
  RGBColor half{};
  const RGBColor blue{0, 0, 0xFFFF};
  GDI_FADE_RGB(&blue, &half, 50);
  EXPECT_TRUE(PenColour(a->pens[2], blue));
  EXPECT_TRUE(PenColour(a->pens[3], half));
  // This meter now mixes its own blue pens with the shared standard ones, so disposal must free
  // the former and leave the latter intact.
  QV_ELEMENT_KILL(w, a->element);
  for (u16 i = 0; i < 6; ++i) EXPECT_TRUE(PenColour(_N_VU_STD_PEN(i), want[i])) << i;
  EXPECT_EQ(reversed->pens[0], _N_VU_STD_PEN(4));  // the other meter still draws with them
  // the zone property sets a colour too
  RGBColor grey{0x8000, 0x8000, 0x8000};
  QV_ELEMENT_SET_PROPERTY(w, 2, kNVU_PROP_ZONE1, &grey);
  EXPECT_TRUE(PenColour(reversed->pens[0], grey));
}

TEST_F(MeterTest, SmoothingRisesFallsAndReachesItsTarget) {
  QVWIND* w = Window();
  NVUMETER* s = Meter(w, {20, 20, 120, 30}, 0, 0, 100, 0, 0);
  u16 rise = 3, fall = 6;
  QV_ELEMENT_SET_PROPERTY(w, 1, kNVU_PROP_RISE, &rise);
  QV_ELEMENT_SET_PROPERTY(w, 1, kNVU_PROP_FALL, &fall);
  Feed(s, 100);
  const std::vector<u32> up = Climb(s, 20);
  // Each pass gives (old * rise + target) / (rise + 1), rounded down: 100 / 4 = 25, then 175 / 4 =
  // 43, then 229 / 4 = 57.
  EXPECT_EQ(std::vector<u32>(up.begin(), up.begin() + 3), (std::vector<u32>{25, 43, 57}));
  EXPECT_EQ(up.back(), 100u);
  // the last steps of the climb, one unit each
  const auto at96 = std::find(up.begin(), up.end(), 96u);
  ASSERT_NE(at96, up.end());
  // The division alone would stall at 97, since (97 * 3 + 100) / 4 is 97 again. A rising meter
  // must therefore move at least one unit a pass to reach 100.
  EXPECT_EQ(std::vector<u32>(at96, at96 + 5), (std::vector<u32>{96, 97, 98, 99, 100}));
  Feed(s, 0);
  const std::vector<u32> down = Climb(s, 2);
  // Rounded down as well: 600 / 7 = 85, then 510 / 7 = 72.
  EXPECT_EQ(down, (std::vector<u32>{85, 72}));  // six sevenths each time
  EXPECT_EQ(Climb(s, 60).back(), 0u);
  // factors 0: straight to the target
  rise = fall = 0;
  QV_ELEMENT_SET_PROPERTY(w, 1, kNVU_PROP_RISE, &rise);
  QV_ELEMENT_SET_PROPERTY(w, 1, kNVU_PROP_FALL, &fall);
  Feed(s, 77);
  EXPECT_EQ(Climb(s, 1), (std::vector<u32>{77}));
  u16 got16 = 0;
  EXPECT_EQ(QV_ELEMENT_GETVAL_BY_TYPE(w, 1, kQVVAL_U16, &got16), 1u);
  EXPECT_EQ(got16, 77);
}

TEST_F(MeterTest, ThreeZonesLightByValue) {
  QVWIND* w = Window(320, 300);
  NVUMETER* s = Meter(w, {20, 20, 275, 30}, 0, 0, 165, 239, 255);  // 255 px: one unit a pixel
  // Paints the unlit segments too; the idle pass below would not reach those above 200.
  QV_ELEMENT_DRAW(s->element);
  Feed(s, 200);
  Idle(s);
  const RGBColor green{0, 0xFFFF, 0}, yellow{0xFFFF, 0xFFFF, 0}, darkYellow{0x7FFF, 0x7FFF, 0},
      darkRed{0x7FFF, 0, 0};
  EXPECT_TRUE(Is(At(w, s, 0), green));
  EXPECT_TRUE(Is(At(w, s, 164), green));
  EXPECT_TRUE(Is(At(w, s, 1), RGBColor{0, 0, 0}));  // a gap
  EXPECT_TRUE(Is(At(w, s, 166), yellow));
  EXPECT_TRUE(Is(At(w, s, 198), yellow));
  // Segments sit on even offsets and light below the value, so at 200 the last lit one is 198.
  EXPECT_TRUE(Is(At(w, s, 200), darkYellow));
  EXPECT_TRUE(Is(At(w, s, 240), darkRed));
}

TEST_F(MeterTest, OnlyTheSegmentsBetweenOldAndNewAreDrawn) {
  QVWIND* w = Window();
  NVUMETER* s = Meter(w, {20, 20, 120, 30}, 0, 0, 100, 0, 0);
  QV_ELEMENT_DRAW(s->element);
  Feed(s, 60);
  Idle(s);
  // paint a marker over a segment below and one above the change; only 60..80 may be touched
  const QVRECT& r = s->element->rect;
  GDISAVE save{};
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDI_ENTER(g, &save);
  GDI_SET_FORE_RGB(g, 0, 0, 0xFFFF);
  // Both offsets are even, so they fall on segments rather than gaps, and a redraw of either
  // segment would paint over its blue marker.
  for (i32 o : {40, 90}) {
    DRW_MOVETO(g, r.left, i16(r.bottom - 1 - o));
    DRW_LINETO(g, i16(r.right - 1), i16(r.bottom - 1 - o));
  }
  GDI_LEAVE(g, &save);
  Feed(s, 80);
  Idle(s);
  EXPECT_TRUE(Is(At(w, s, 40), RGBColor{0, 0, 0xFFFF}));
  EXPECT_TRUE(Is(At(w, s, 90), RGBColor{0, 0, 0xFFFF}));
  EXPECT_TRUE(Is(At(w, s, 70), RGBColor{0, 0xFFFF, 0}));
}

TEST_F(MeterTest, APeakHoldsTwoSecondsThenDropsToTheShownValue) {
  QVWIND* w = Window(320, 300);
  NVUMETER* s = Meter(w, {20, 20, 275, 30}, kNVU_PEAK_HOLD, 0, 165, 239, 255);
  EXPECT_EQ(s->holdSeconds, 2u);
  QV_ELEMENT_DRAW(s->element);
  Feed(s, 200);
  Idle(s);
  Feed(s, 0);
  Idle(s);
  EXPECT_EQ(s->peak, 200u);
  // The bar alone leaves offset 200 unlit even at value 200, so a lit pixel here can come only
  // from the peak.
  EXPECT_TRUE(Is(At(w, s, 200), RGBColor{0xFFFF, 0xFFFF, 0}));  // the peak line, lit
  OS_CLOCK_ADVANCE_US(1'900'000);
  Idle(s);
  EXPECT_EQ(s->peak, 200u);
  // Brings the time since the peak to 2.1 seconds, past the 2 second hold; the earlier step
  // stopped at 1.9.
  OS_CLOCK_ADVANCE_US(200'000);
  Idle(s);  // the hold has passed: the peak drops
  EXPECT_EQ(s->peak, 0u);
  Idle(s);  // and is drawn at the next idle
  EXPECT_TRUE(Is(At(w, s, 200), RGBColor{0x7FFF, 0x7FFF, 0}));
}

TEST_F(MeterTest, ABarOf101PixelsCapsThePeakAtOffset100) {
  QVWIND* w = Window();
  NVUMETER* s = Meter(w, {20, 20, 30, 121}, kNVU_HORIZONTAL | kNVU_PEAK_HOLD, 0, 1010, 0, 0);
  // With 1010 units over 101 pixels, one pixel is 10 units and the last offset is 100, which gives
  // 1000. An uncapped peak of 1010 would land on offset 101, outside the bar.
  EXPECT_EQ(s->peakCap, 1000u);
  Feed(s, 1010);
  // The rise factor acts during the idle pass, so it can still be cleared after the value is fed;
  // the full 1010 is then reached in one pass.
  u16 zero = 0;
  QV_ELEMENT_SET_PROPERTY(w, 1, kNVU_PROP_RISE, &zero);
  Idle(s);
  EXPECT_EQ(s->peak, 1000u);
}

TEST_F(MeterTest, NeedleMetersMatchTheirGoldens) {
  QVWIND* w = Window();
  NVUMETER* s = Meter(w, {20, 20, 80, 100}, kNVU_NEEDLE, 0, 70, 100, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->hasPicture);
  // Needle meters start with smoothing on, unlike the bars above, which reach their target in one
  // idle pass without setting a factor.
  EXPECT_EQ(s->fall, 6);
  EXPECT_EQ(s->rise, 3);
  EXPECT_LT(s->startAngle, 0);
  // The sweep is symmetric about angle zero.
  EXPECT_DOUBLE_EQ(s->endAngle, -s->startAngle);
  // Without smoothing, one idle pass puts the needle at its final position, so each golden shows
  // the exact value and not a step on the way.
  u16 zero = 0;
  QV_ELEMENT_SET_PROPERTY(w, 1, kNVU_PROP_RISE, &zero);
  QV_ELEMENT_SET_PROPERTY(w, 1, kNVU_PROP_FALL, &zero);
  struct Case {
    u32 value;
    const char* golden;
  } cases[] = {{0, "needle_minimum"}, {50, "needle_half"}, {100, "needle_full"}};
  QV_ELEMENT_DRAW(s->element);
  for (const Case& c : cases) {
    Feed(s, c.value);
    Idle(s);
    QV_ELEMENT_DRAW(s->element);
    ExpectControlGolden(w, s->element->rect, c.golden);
  }
}

}  // namespace
