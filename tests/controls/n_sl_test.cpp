// Sliders and scroll bars: creation, thumb geometry, presses on arrows, track and thumb through the
// event loop, keys, the wheel, typed values with their deferred drawing, and a golden.
#include <gtest/gtest.h>

#include "controls/n_sl.h"
#include "controls_fixture.h"
#include "framework/qv_core.h"

namespace {

// Drives the slider control in test windows and checks what it reports, where its thumb lies and
// what it paints. A test makes an element, attaches slider state to it, then acts through program
// calls, direct element messages or presses run by the event loop. Value reports land in the
// shared gControlCalls, where Values(0) holds changes made by the program and Values(1) those made
// by the user, so tests clear that log just before the action they measure. The thumb rect is
// recalculated before a test aims at it or samples it, because a program value is drawn only at
// idle.
class SliderTest : public ControlsFixture {
 protected:
  // The appearance record outlives a single test, and the fixed 11 px thumb is expected wherever a
  // test has not asked for proportional ones. The setting is put back before the base class tears
  // down.
  void TearDown() override {
    ap.appearance.proportionalThumbs = 0;
    ControlsFixture::TearDown();
  }
  // The element has to be in the window before N_SL_INIT, which looks it up by index. The null
  // first argument makes the control allocate its own state, which the element then owns.
  static NSLIDER* Slider(QVWIND* w, u16 index, QVRECT r, u16 style, u32 maximum, u32 mark = 0) {
    Add(w, kQVELEM_SLIDER, index, r);
    return N_SL_INIT(nullptr, w, nullptr, i16(index), style, maximum, mark, nullptr);
  }
  static void Idle(QVELEMENT* e) { QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_IDLE, 0, 0, 0); }
  static u32 Key(NSLIDER* s, u16 key) {
    return QV_ELEMENT_DISPATCH_MESSAGE(s->element, kQVELEM_MSG_KEY, key, 0, 0);
  }
};

TEST_F(SliderTest, CreationNeedsTheElementAndSizesTheBarByStyle) {
  QVWIND* w = Window();
  Add(w, kQVELEM_USER, 1);
  // Index 9 was not added to this window and the next call has no window at all; both must return
  // null without attaching anything to the element that does exist.
  EXPECT_EQ(N_SL_INIT(nullptr, w, nullptr, 9, kNSL_VSCROLL, 10, 0, nullptr), nullptr);
  EXPECT_EQ(N_SL_INIT(nullptr, nullptr, nullptr, 1, kNSL_VSCROLL, 10, 0, nullptr), nullptr);
  EXPECT_EQ(w->elements->kind, kQVELEM_USER);  // the other element is untouched
  EXPECT_EQ(w->elements->controlState, nullptr);
  struct Case {
    u16 style;
    u32 maximum;
    // Rects run top, left, bottom, right, so the element below is 80 wide and 60 high. Vertical
    // and horizontal sliders take their length from the maximum, plus 39: 100 gives 139 and 50
    // gives 89. Scroll bars keep the given length and only force the thickness to 16.
    i16 width, height;
  } cases[] = {
      {kNSL_VERTICAL, 100, 16, 139}, {kNSL_HORIZONTAL, 50, 89, 16}, {kNSL_VSCROLL, 10, 16, 60},
      {kNSL_HSCROLL, 10, 80, 16},    {kNSL_WIDE, 10, 80, 10},       {kNSL_PAD, 10, 80, 60},
  };
  u16 index = 2;
  for (const Case& c : cases) {
    NSLIDER* s = Slider(w, index, {20, 20, 80, 100}, c.style, c.maximum);
    ASSERT_NE(s, nullptr) << c.style;
    const QVRECT& r = s->element->rect;
    EXPECT_EQ(r.right - r.left, c.width) << c.style;
    EXPECT_EQ(r.bottom - r.top, c.height) << c.style;
    EXPECT_EQ(s->element->kind, kQVELEM_SLIDER);
    EXPECT_EQ(s->element->ownedState, s);
    EXPECT_EQ(s->element->step, 1u);
    EXPECT_EQ(s->secondMaximum, c.maximum);
    ++index;
  }
  // a caller's state stays the caller's
  NSLIDER mine{};
  // Set before the init call to prove that initialising a caller's state leaves its refcon alone.
  mine.refcon = 77;
  Add(w, kQVELEM_SLIDER, 20);
  ASSERT_EQ(N_SL_INIT(&mine, w, nullptr, 20, kNSL_VSCROLL, 5, 0, nullptr), &mine);
  // A null ownedState marks the memory as the caller's. Killing the element therefore only
  // detaches it, and mine can still be read afterwards to see its element pointer cleared.
  EXPECT_EQ(mine.element->ownedState, nullptr);
  EXPECT_EQ(mine.refcon, 77u);
  QV_ELEMENT_KILL(w, mine.element);
  EXPECT_EQ(mine.element, nullptr);
}

TEST_F(SliderTest, ScrollBarThumbsFixedProportionalAndOnShortTracks) {
  QVWIND* w = Window();
  NSLIDER* s = Slider(w, 1, {0, 0, 200, 16}, kNSL_VSCROLL, 100);
  N_SL_SETVAL(s, 50);
  ASSERT_TRUE(_N_SL_CALCTHUMP(s));
  // Value 50 of 100 puts the 11 px thumb at 94 to 105, around the middle of the 200 px bar. The
  // proportional one below spans 44 to 154, so the setting changes the length to 110 px but keeps
  // the centre.
  EXPECT_EQ(s->thumb.top, 94);
  EXPECT_EQ(s->thumb.left, 1);
  EXPECT_EQ(s->thumb.bottom, 105);
  EXPECT_EQ(s->thumb.right, 15);
  ap.appearance.proportionalThumbs = 1;
  ASSERT_TRUE(_N_SL_CALCTHUMP(s));
  EXPECT_EQ(s->thumb.top, 44);
  EXPECT_EQ(s->thumb.bottom, 154);
  // a track of 14 px would give a 1.7 px thumb: the fixed one stays
  NSLIDER* small = Slider(w, 2, {0, 40, 40, 56}, kNSL_VSCROLL, 100);
  N_SL_SETVAL(small, 100);
  ASSERT_TRUE(_N_SL_CALCTHUMP(small));
  EXPECT_EQ(small->thumb.bottom - small->thumb.top, 11);
  // maximum 0 or disabled: no thumb
  N_SL_SETMAX(s, 0);
  EXPECT_FALSE(_N_SL_CALCTHUMP(s));
  N_SL_SETMAX(s, 100);
  // The maximum is back at 100 here, so the missing thumb can only come from the cleared enabled
  // flag.
  s->element->flags &= ~kQVELEM_ENABLED;
  EXPECT_FALSE(_N_SL_CALCTHUMP(s));
}

// A maximum of 0 removes the thumb of a scroll bar but not that of a groove slider. The start is
// the left end for the horizontal one and the bottom for the vertical one, 1 px inside the track
// in both.
TEST_F(SliderTest, GrooveSlidersWithoutAMaximumRestAtTheStart) {
  QVWIND* w = Window();
  NSLIDER* h = Slider(w, 1, {10, 10, 26, 110}, kNSL_HGROOVE, 0);
  NSLIDER* v = Slider(w, 2, {10, 150, 110, 166}, kNSL_VGROOVE, 0);
  ASSERT_TRUE(_N_SL_CALCTHUMP(h));
  ASSERT_TRUE(_N_SL_CALCTHUMP(v));
  EXPECT_EQ(h->thumb.left, h->track.left + 1);
  EXPECT_EQ(v->thumb.bottom, v->track.bottom - 1);
}

TEST_F(SliderTest, AnArrowStepsOnceWaitsSixTicksThenStepsEveryPass) {
  QVWIND* w = Window();
  NSLIDER* s = Slider(w, 1, {10, 10, 210, 26}, kNSL_VSCROLL, 100);
  s->element->step = 5;
  // 97 lies within one step of 5 of the maximum, and there the expected values climb by single
  // units: 98, 99, 100. Going down from 100 there is room, so the decrease box takes the whole
  // step to 95.
  N_SL_SETVAL(s, 97);
  gControlCalls.clear();
  const QVPOINT box{i16(s->increaseBox.top + 5), i16(s->increaseBox.left + 5)};
  // Twelve polls of one tick outlast the wait of six and the two repeats. The polls left over at
  // the maximum must add no report.
  std::vector<std::pair<QVPOINT, u32>> held(12, {box, 1});
  Press(w, box, held);
  EXPECT_EQ(Values(1), (std::vector<u32>{98, 99, 100}));
  EXPECT_TRUE(Values(0).empty());
  std::vector<u32> ticks;
  for (const ControlCall& c : Calls(kQVWIND_MSG_VALUE)) ticks.push_back(c.tick);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[1] - ticks[0], 6u);
  EXPECT_EQ(ticks[2] - ticks[1], 1u);
  EXPECT_EQ(s->element->value, 100u);
  // the decrease box the other way
  gControlCalls.clear();
  const QVPOINT down{i16(s->decreaseBox.top + 5), i16(s->decreaseBox.left + 5)};
  Press(w, down, {{down, 1}});
  EXPECT_EQ(Values(1), (std::vector<u32>{95}));
}

TEST_F(SliderTest, ProgramValuesAreClampedReportedAndDrawnAtIdle) {
  QVWIND* w = Window();
  NSLIDER* s = Slider(w, 1, {10, 10, 210, 26}, kNSL_VSCROLL, 100);
  gControlCalls.clear();
  // 150 is clamped to 100 before it is stored and reported, so the owner sees the value in force
  // and not the one asked for.
  EXPECT_EQ(N_SL_SETVAL(s, 150), 1u);
  EXPECT_EQ(s->element->value, 100u);
  EXPECT_EQ(Values(0), (std::vector<u32>{100}));
  EXPECT_TRUE(s->element->flags & kQVELEM_NEEDS_REDRAW);
  const QVRECT thumb = s->thumb;
  _N_SL_CALCTHUMP(s);
  const i16 mid = i16((s->thumb.top + s->thumb.bottom) / 2);
  // Pixel takes the horizontal position first, unlike QVPOINT and QVRECT. 17 lies inside the bar's
  // 10 to 26, and mid is the centre of the place the thumb will move to, sampled while the old
  // picture still stands.
  const OS_RGB before = Pixel(w, 17, mid);
  Idle(s->element);
  EXPECT_FALSE(s->element->flags & kQVELEM_NEEDS_REDRAW);
  EXPECT_FALSE(Is(Pixel(w, 17, mid), before));  // the thumb moved there at idle
  (void)thumb;
  // the same value again: nothing
  gControlCalls.clear();
  N_SL_SETVAL(s, 100);
  EXPECT_TRUE(Values(0).empty());
  EXPECT_FALSE(s->element->flags & kQVELEM_NEEDS_REDRAW);
  // a lower maximum pulls the value down
  N_SL_SETMAX(s, 40);
  // Lowering the maximum from 100 to 40 has to store and report the new value, or the owner would
  // go on holding one outside the range.
  EXPECT_EQ(s->element->value, 40u);
  EXPECT_EQ(Values(0), (std::vector<u32>{40}));
  // typed values of the element layer
  u16 v16 = 7;
  EXPECT_EQ(QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_U16, &v16), 1u);
  EXPECT_EQ(s->element->value, 7u);
  f32 f = -3;
  // A negative float is clamped to 0, not wrapped into a huge unsigned value.
  QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_F32, &f);
  EXPECT_EQ(s->element->value, 0u);
  u32 page = 9, got = 0;
  N_SL_SETPAGESIZE(s, page);
  EXPECT_EQ(QV_ELEMENT_GETVAL_BY_TYPE(w, 1, kQVVAL_PAGE, &got), 1u);
  EXPECT_EQ(got, 9u);
  // A string is no value for a slider, so the call answers 0.
  EXPECT_EQ(QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_PSTR, &got), 0u);
}

TEST_F(SliderTest, TrackPressesPageAndReportEvenWithoutAChange) {
  QVWIND* w = Window();
  // The bottom of 0 is a placeholder: this style computes its length from the maximum, here 139 px
  // from the top at 10.
  NSLIDER* s = Slider(w, 1, {10, 10, 0, 26}, kNSL_VERTICAL, 100);
  N_SL_SETVAL(s, 4);
  _N_SL_CALCTHUMP(s);
  gControlCalls.clear();
  const QVPOINT below{i16(s->thumb.bottom + 3), 18};
  Press(w, below);
  EXPECT_EQ(s->element->value, 0u);
  // The press from 4 ends at 0, the lower limit. At 100 a press above the thumb cannot raise the
  // value, yet it still reports 100 once.
  EXPECT_EQ(Values(1), (std::vector<u32>{0}));
  N_SL_SETVAL(s, 100);
  _N_SL_CALCTHUMP(s);
  gControlCalls.clear();
  const QVPOINT above{i16(s->thumb.top - 1), 18};
  Press(w, above);
  EXPECT_EQ(s->element->value, 100u);
  EXPECT_EQ(Values(1), (std::vector<u32>{100}));
  // a scroll bar pages by its page size, up above the thumb
  NSLIDER* bar = Slider(w, 2, {10, 100, 210, 116}, kNSL_VSCROLL, 100);
  N_SL_SETPAGESIZE(bar, 30);
  N_SL_SETVAL(bar, 50);
  _N_SL_CALCTHUMP(bar);
  Press(w, QVPOINT{i16(bar->thumb.top - 5), 108});
  // 50 less the page of 30 gives 20, and the press near the lower end of the track brings it back
  // to 50. A scroll bar grows downwards, the fader above upwards.
  EXPECT_EQ(bar->element->value, 20u);
  Press(w, QVPOINT{i16(bar->track.bottom - 3), 108});
  EXPECT_EQ(bar->element->value, 50u);
}

TEST_F(SliderTest, DraggingTheThumbFollowsThePointer) {
  QVWIND* w = Window();
  NSLIDER* s = Slider(w, 1, {10, 10, 0, 26}, kNSL_VERTICAL, 100);
  N_SL_SETVAL(s, 50);
  _N_SL_CALCTHUMP(s);
  gControlCalls.clear();
  const QVPOINT grab{i16(s->thumb.top + 5), 18};
  // The first poll stays on the grab point and reports nothing, so taking hold 5 px into the thumb
  // does not make it jump. Moving 20 px up gives 70, one unit a pixel, and 500 px up stops at 100.
  Press(w, grab, {{grab, 1}, {QVPOINT{i16(grab.v - 20), 18}, 1}, {QVPOINT{i16(grab.v - 500), 18}, 1}});
  EXPECT_EQ(Values(1), (std::vector<u32>{70, 100}));
}

TEST_F(SliderTest, KeysRunTheOtherWayOnAFader) {
  QVWIND* w = Window();
  NSLIDER* fader = Slider(w, 1, {10, 10, 0, 26}, kNSL_VERTICAL, 100);
  NSLIDER* bar = Slider(w, 2, {10, 100, 210, 116}, kNSL_VSCROLL, 100);
  N_SL_SETVAL(fader, 50);
  N_SL_SETVAL(bar, 50);
  gControlCalls.clear();
  struct Case {
    NSLIDER* s;
    u16 key;
    u32 expected;
  } cases[] = {
      {fader, 30, 51}, {fader, 31, 50}, {fader, 1, 100}, {fader, 4, 0}, {fader, 'a', 0},
      {bar, 30, 49},   {bar, 31, 50},   {bar, 1, 0},     {bar, 4, 100}, {bar, 11, 99},
  };
  // The cases depend on their order, since each starts from the value its predecessor left: the
  // fader goes 50, 51, 50, 100, 0 and the letter leaves it at 0.
  for (const Case& c : cases) {
    Key(c.s, c.key);
    EXPECT_EQ(c.s->element->value, c.expected) << c.key;
    // No idle pass runs in this loop, so the flag stays set from earlier changes and also holds
    // for the letter.
    EXPECT_TRUE(c.s->element->flags & kQVELEM_NEEDS_REDRAW);
  }
  EXPECT_EQ(Values(1).size(), 9u);  // the letter changed nothing
  // the wheel: a positive delta lowers a vertical bar, raises a horizontal one
  i16 delta = 2;
  QV_ELEMENT_DISPATCH_MESSAGE(bar->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
  // The keys left the bar at 99, and a delta of 2 at the default wheel step takes off 2. With the
  // wheel step at 3, a delta of -1 then adds 3 to reach 100.
  EXPECT_EQ(bar->element->value, 97u);
  i16 wheel = 3;
  QV_ELEMENT_SET_PROPERTY(w, 2, kNSL_PROP_WHEEL_STEP, &wheel);
  delta = -1;
  QV_ELEMENT_DISPATCH_MESSAGE(bar->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
  EXPECT_EQ(bar->element->value, 100u);
}

TEST_F(SliderTest, AScrollBarWithoutMaximumIgnoresEverythingUntilItGetsOne) {
  QVWIND* w = Window();
  NSLIDER* s = Slider(w, 1, {10, 10, 210, 26}, kNSL_VSCROLL, 0);
  QV_ELEMENT_DRAW(s->element);
  const i16 mid = 110;
  // Sampled after an explicit draw, so it is the colour of the bare track, to be compared with the
  // thumb once there is one.
  const OS_RGB empty = Pixel(w, 17, mid);
  gControlCalls.clear();
  Press(w, QVPOINT{mid, 17});
  Press(w, QVPOINT{i16(s->increaseBox.top + 4), 17});
  Key(s, 31);
  i16 delta = -1;
  QV_ELEMENT_DISPATCH_MESSAGE(s->element, kQVELEM_MSG_WHEEL, 0, reinterpret_cast<std::uintptr_t>(&delta), 0);
  EXPECT_TRUE(Values(1).empty());
  EXPECT_EQ(s->element->value, 0u);
  // a maximum draws it whole at once, thumb included
  N_SL_SETMAX(s, 10);
  ASSERT_TRUE(_N_SL_CALCTHUMP(s));
  EXPECT_FALSE(Is(Pixel(w, 17, i16(s->thumb.top + 5)), empty));
  // Setting a maximum on an empty bar paints at once, unlike N_SL_SETVAL, so no idle message is
  // sent before the pixel is read.
  EXPECT_FALSE(s->element->flags & kQVELEM_NEEDS_REDRAW);
}

TEST_F(SliderTest, APadDraggedPastItsLeftEdgeKeepsThatPassHorizontalValue) {
  QVWIND* w = Window();
  NSLIDER* s = Slider(w, 1, {10, 10, 110, 110}, kNSL_PAD, 83);
  N_SL_SETVAL(s, 40);
  // Written straight into the state, so the vertical axis starts at 20 without a report. The main
  // value is the horizontal axis.
  s->secondValue = 20;
  _N_SL_CALCTHUMP(s);
  gControlCalls.clear();
  const QVPOINT grab{i16(s->thumb.top + 7), i16(s->thumb.left + 7)};
  // the grab point itself reads one pixel on (the thumb starts 1 px into the track)
  Press(w, grab, {{grab, 1}, {QVPOINT{i16(grab.v + 10), i16(grab.h - 100)}, 1}});
  EXPECT_EQ(s->element->value, 41u);  // past the left edge: what the pass began with
  EXPECT_EQ(s->secondValue, 31u);     // while the vertical axis followed (21 on the grab, then 10 px down)
  // The second pass reports 41 again because only the vertical value moved, from 21 to 31; the
  // message carries the horizontal one.
  EXPECT_EQ(Values(1), (std::vector<u32>{41, 41}));
}

TEST_F(SliderTest, AProportionalScrollBarMatchesTheGolden) {
  // Must be set before the draw, as the thumb's length is worked out from it. The golden's rect
  // leaves 2 px of window around the bar.
  ap.appearance.proportionalThumbs = 1;
  QVWIND* w = Window();
  NSLIDER* s = Slider(w, 1, {10, 10, 130, 26}, kNSL_VSCROLL, 40);
  N_SL_SETVAL(s, 10);
  QV_ELEMENT_DRAW(s->element);
  ExpectControlGolden(w, {8, 8, 132, 28}, "proportional_scroll_bar");
}

}  // namespace
