// The typed text field's layout, drawing and clicks: the rects around the text for each type and
// label, the arrows' auto-repeat on the test clock, the list pop-up, digit clicks in a time code,
// the companion scroll bar, pixel probes and goldens in the box font.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_sl.h"
#include "controls/n_tn.h"
#include "framework/qv_app.h"
#include "framework/smpte.h"
#include "platform/os_menu.h"
#include "ui/drw.h"
#include "ui/qv_drag.h"
#include "ui/qv_pen.h"
#include "ui/qv_texted.h"

namespace {



// Builds typed text fields in test windows and checks their layout rects, their reaction to
// presses and messages, and the pixels they paint. A test creates a field through Field, presses
// at points taken from the field's own rects, then compares the stored value, the editor's text
// and the calls logged in gControlCalls. As with sliders, a value message with a equal to 1 comes
// from the user and is what the stepping tests count. Time on the test clock is read from the
// ticks in that log, and drawing is forced with Redraw or Drain before pixels are sampled.
struct PStr {
  Str255 s{};
  explicit PStr(const std::string& t) {
    // The first byte is the length and the characters follow it. Callers keep the text to 255
    // bytes, which is all that the length byte and the buffer can hold.
    s[0] = u8(t.size());
    std::memcpy(s + 1, t.data(), t.size());
  }
  // The pointer leads into this object. A temporary lasts until the end of the full expression, so
  // PStr can be written inside a call but its pointer must not be stored.
  operator ConstStringPtr() const { return s; }
};

bool Same(const QVRECT& a, const QVRECT& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

::testing::AssertionResult RectIs(const QVRECT& got, const QVRECT& want) {
  // Returning an AssertionResult instead of a bool lets a failure print both rects, in the order
  // top, left, bottom, right.
  if (Same(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got {" << got.top << ", " << got.left << ", " << got.bottom << ", "
                                       << got.right << "}, want {" << want.top << ", " << want.left << ", "
                                       << want.bottom << ", " << want.right << "}";
}

class TypedFieldDraw : public ControlsFixture {
 protected:
  NTEXTFIELD* Field(QVWIND* w, u16 index, QVRECT r, u16 type, u16 style = 0, const char* label = "", f64 minimum = 0,
                    f64 maximum = 100, u16 textWidth = 0) {
    Add(w, kQVELEM_TEXTFIELD, index, r);
    NTEXTFIELD* f = N_TN_INIT_EXTENDED(nullptr, w, index, PStr(label), type, style, 12, nullptr, textWidth, minimum,
                                       maximum);
    // ASSERT_NE would need a function returning void, so this only records the failure and the
    // null goes back to the caller, who must stop there.
    EXPECT_NE(f, nullptr);
    // Presses in the tests are expected to give the field the focus, so it is made focusable here
    // once for them.
    if (f) f->element->flags |= kQVELEM_FOCUSABLE;
    return f;
  }
  static QVPOINT Centre(const QVRECT& r) { return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)}; }
  // Two rows lie above this point and, in DownArrow, two below. For arrows from 40 to 56 the
  // points are at 42 and 53, well inside either half.
  static QVPOINT UpArrow(const NTEXTFIELD* f) { return QVPOINT{i16(f->arrowsRect.top + 2), i16(f->arrowsRect.left + 5)}; }
  static QVPOINT DownArrow(const NTEXTFIELD* f) {
    return QVPOINT{i16(f->arrowsRect.bottom - 3), i16(f->arrowsRect.left + 5)};
  }
  // Holds the press for `samples` polls of one tick each.
  static void Hold(QVWIND* w, QVPOINT at, size_t samples) {
    // Samples count polls, not elapsed time: in the repeat test below, 4 of them cover the 16
    // ticks between the first step and the fourth.
    Press(w, at, std::vector<std::pair<QVPOINT, u32>>(samples, {at, 1}));
  }
  static std::string Shown(const NTEXTFIELD* f) { return f->texted->te->text; }
  static void Redraw(QVWIND* w) {
    QV_VIEW_DRAW(w->view);
    Drain();
  }
  // The colours of the arrows' pens: lit (kind 0) and off (kind 2), enabled, in colour.
  static constexpr int kLIT = 0 * 3 + 1, kOFF = 2 * 3 + 1;
  static RGBColor PenColour(int pen) { return gVIEWPENS[pen]->attr.colour; }
  // The bottom and right edges are excluded, as in the rects themselves, so a strip 6 high and 11
  // wide looks at 66 pixels.
  static u32 Count(QVWIND* w, const QVRECT& r, const RGBColor& c) {
    u32 n = 0;
    for (i16 y = r.top; y < r.bottom; ++y)
      for (i16 x = r.left; x < r.right; ++x) n += Is(Pixel(w, x, y), c);
    return n;
  }
  // Keeps the time of the value messages whose a matches, so program changes do not blur the
  // intervals between the user's steps.
  static std::vector<u32> Ticks(u16 a) {
    std::vector<u32> out;
    for (const ControlCall& c : gControlCalls)
      if (c.message == kQVWIND_MSG_VALUE && c.a == a) out.push_back(c.tick);
    return out;
  }
};

// ---- layout ----

TEST_F(TypedFieldDraw, HeightsFollowTheLinesOfTheFont) {
  QVWIND* w = Window();
  struct Case {
    u16 type;
    QVRECT element;
    // A line is 16 px here. An element 50 px high has room for three whole lines, so the text is
    // 48 high; one of 10 px is raised to a single line.
    i16 height;
  } cases[] = {
      {kNTN_INTEGER, {20, 80, 60, 160}, 16},  // numbers are one line, whatever the element
      {kNTN_TEXT, {20, 80, 70, 160}, 48},     // 50 pixels hold three lines of 16
      {kNTN_TEXT, {20, 80, 36, 160}, 16},
      {kNTN_LINES, {20, 80, 30, 160}, 16},    // less than a line still shows one
  };
  u16 index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    NTEXTFIELD* f = Field(w, index++, c.element, c.type);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->textRect.top, c.element.top);
    EXPECT_EQ(f->textRect.bottom - f->textRect.top, c.height);
    EXPECT_TRUE(RectIs(f->texted->viewRect, f->textRect));
    // The focus rect is the text rect grown by 2 px on each side, so it must follow the height
    // rounded to lines and not the element's own.
    QVRECT focus = f->textRect;
    DRW_INSETRECT(&focus, -2, -2);
    EXPECT_TRUE(RectIs(f->element->focusRect, focus));
  }
}

TEST_F(TypedFieldDraw, LabelsArrowsAndTheDrawRect) {
  QVWIND* w = Window();
  // Measured with the control library's own functions, so the table holds for whatever width and
  // size the label font has.
  const i16 label = _N_CONTROLS_TEXT_WIDTH(PStr("Gain"));
  const i16 size = i16(_N_CONTROLS_FIRST_SIZE());
  const QVRECT e{40, 100, 56, 180};
  struct Case {
    u16 type, style;
    const char* title;
    // The arrows are 11 wide and start 3 px right of the text at 180, or 4 for a list. The draw
    // rect ends 2 px past them: 183 + 11 + 2 is 196. Without arrows it is the text grown by 2 px.
    QVRECT labelRect, arrowsRect, drawRect;
  } cases[] = {
      // an integer with a label to its left: the label ends 3 pixels before the text
      {kNTN_INTEGER, 0, "Gain", {40, i16(97 - label), 56, 97}, {40, 183, 56, 194}, {38, i16(97 - label), 58, 196}},
      // the label above, the arrows of a list field a pixel further out
      {kNTN_LIST, kNTN_STYLE_LABEL_ABOVE, "Gain", {i16(36 - size), 100, 38, i16(100 + label)}, {40, 184, 56, 195},
       {i16(36 - size), 98, 58, 197}},
      // no arrows: kept off-screen; no label: an empty one and a margin of 2
      {kNTN_INTEGER, kNTN_STYLE_NO_ARROWS, "", {56, 100, 56, 180}, {-1000, -1000, -999, -999}, {38, 98, 58, 182}},
      {kNTN_TEXT, 0, "", {56, 100, 56, 180}, {-1000, -1000, -999, -999}, {38, 98, 58, 182}},
      {kNTN_PASSWORD, 0, "", {56, 100, 56, 180}, {-1000, -1000, -999, -999}, {38, 98, 58, 182}},
      {kNTN_DATE, 0, "", {56, 100, 56, 180}, {40, 183, 56, 194}, {38, 98, 58, 196}},
  };
  u16 index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    NTEXTFIELD* f = Field(w, index, e, c.type, c.style, c.title);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(RectIs(f->textRect, e));
    EXPECT_TRUE(RectIs(f->labelRect, c.labelRect));
    EXPECT_TRUE(RectIs(f->arrowsRect, c.arrowsRect));
    EXPECT_TRUE(RectIs(f->element->drawRect, c.drawRect));
    // The cases share one rect, so the field is removed before the next is made; otherwise they
    // would lie on top of one another.
    QV_ELEMENT_KILL(w, f->element);
    ++index;
  }
}

TEST_F(TypedFieldDraw, ATimeCodeIsAsWideAsItsEightDigitCells) {
  QVWIND* w = Window();
  const QVFONT* font = QV_FONTS_FIND_BY_NAME(PStr("Monaco"));
  ASSERT_NE(font, nullptr);
  // Digit and colon widths come from the font the field uses, which leaves only the fixed gaps of
  // the layout as constants.
  const i16 w0 = i16(OS_TEXT_WIDTH(font->number, 0, 12, reinterpret_cast<const u8*>("0"), 1));
  const i16 wc = i16(OS_TEXT_WIDTH(font->number, 0, 12, reinterpret_cast<const u8*>(":"), 1));
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 300}, kNTN_TIMECODE, 0, "", 0, 0);
  ASSERT_NE(f, nullptr);
  // The cells after the first gain 2 px, and each pair of digits is followed by one colon. If
  // digits and colons were 7 px wide, digit 2 would start at 100 + 14 + 2 + 7, which is 123.
  const i16 lefts[8] = {100,
                        i16(100 + w0 + 2),
                        i16(100 + 2 * w0 + 2 + wc),
                        i16(100 + 3 * w0 + 2 + wc),
                        i16(100 + 4 * w0 + 2 + 2 * wc),
                        i16(100 + 5 * w0 + 2 + 2 * wc),
                        i16(100 + 6 * w0 + 2 + 3 * wc),
                        i16(100 + 7 * w0 + 2 + 3 * wc)};
  for (int d = 0; d < 8; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(f->digitRects[d].left, lefts[d]);
    EXPECT_EQ(f->digitRects[d].top, 40);
    EXPECT_EQ(f->digitRects[d].bottom, 56);
  }
  EXPECT_EQ(f->digitRects[7].right, lefts[6] + 2 * w0 + 3);
  // The element reaches to 300, but the text is cut back to the last digit cell.
  EXPECT_EQ(f->textRect.right, f->digitRects[7].right);
  // without frames the text ends where the frame digits would begin
  NTEXTFIELD* g = Field(w, 2, {80, 100, 96, 300}, kNTN_TIMECODE_NO_FRAMES, 0, "", 0, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->textRect.right, g->digitRects[6].left);
}

// ---- the arrows ----

TEST_F(TypedFieldDraw, AHeldArrowStepsAtOnceAfterTwelveTicksThenEveryTwo) {
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 160}, kNTN_INTEGER, 0, "", 0, 100);
  ASSERT_NE(f, nullptr);
  N_TN_SETVAL(f, 10);
  gControlCalls.clear();
  // Four polls make four steps, from 10 to 14. The first comes with the press itself, the second
  // only after the longer wait.
  Hold(w, UpArrow(f), 4);
  EXPECT_EQ(f->value, 14);
  EXPECT_EQ(Shown(f), "14");
  const std::vector<u32> ticks = Ticks(1);
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_EQ(ticks[1] - ticks[0], 12u);
  EXPECT_EQ(ticks[2] - ticks[1], 2u);
  EXPECT_EQ(ticks[3] - ticks[2], 2u);
  // The pressed state must be gone once the button is up, or the arrow would go on being drawn as
  // held.
  EXPECT_FALSE(f->state & kNTN_STATE_ARROW_DOWN);
  // the lower arrow the other way
  gControlCalls.clear();
  Hold(w, DownArrow(f), 2);
  EXPECT_EQ(f->value, 12);
  EXPECT_EQ(Ticks(1).size(), 2u);
}

TEST_F(TypedFieldDraw, AHeldArrowStopsAtTheMaximumAndIsDrawnOff) {
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 160}, kNTN_INTEGER, 0, "", 0, 100);
  ASSERT_NE(f, nullptr);
  N_TN_SETVAL(f, 98);
  Redraw(w);
  const QVRECT& a = f->arrowsRect;
  // The top and bottom 6 of 16 rows, so the 4 rows between the arrows belong to neither count.
  const QVRECT up{a.top, a.left, i16(a.top + 6), a.right}, down{i16(a.bottom - 6), a.left, a.bottom, a.right};
  // Checked before the press, so that finding no lit pixel afterwards means the arrow changed and
  // not that the probe missed it.
  EXPECT_GT(Count(w, up, PenColour(kLIT)), 0u);
  gControlCalls.clear();
  Hold(w, UpArrow(f), 10);
  EXPECT_EQ(f->value, 100);
  EXPECT_TRUE(f->state & kNTN_STATE_AT_MAX);
  EXPECT_EQ(Values(1).size(), 2u);  // 99 and 100, then the repeat stopped
  EXPECT_EQ(Count(w, up, PenColour(kLIT)), 0u);
  EXPECT_GT(Count(w, up, PenColour(kOFF)), 0u);
  EXPECT_GT(Count(w, down, PenColour(kLIT)), 0u);
  // at the maximum a press on the up arrow tries once (and says so) but does not repeat
  gControlCalls.clear();
  Hold(w, UpArrow(f), 3);
  EXPECT_EQ(f->value, 100);
  EXPECT_EQ(Values(1).size(), 1u);
}

// Counts down the user's value messages until ClosingHook closes the window. Once it has passed 0,
// or if it starts there, the hook does not close anything.
int gClosingAfter = 0;
u32 ClosingHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  if (message == kQVWIND_MSG_VALUE && a == 1 && --gClosingAfter == 0) {
    // The window is gone after this, so the hook returns without handing w on to ControlHook. The
    // message that closes it is therefore not logged.
    QV_WIND_KILL(w);
    return 0;
  }
  return ControlHook(w, message, a, b, e, x, data);
}

TEST_F(TypedFieldDraw, AWindowClosedByItsOwnerWhileAnArrowIsHeldEndsTheRepeat) {
  // Made by hand because this test needs its own hook, which wraps the logging one.
  QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, ClosingHook, nullptr, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  QV_VIEW_SET_SIZE(w->view, 320, 240, 0);
  QV_WIND_SHOW(w);
  Drain();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 160}, kNTN_INTEGER, 0, "", 0, 100);
  ASSERT_NE(f, nullptr);
  gClosingAfter = 3;
  gControlCalls.clear();
  // The window dies on the third of up to eight steps, while the repeat is still running. From
  // then on w and f dangle: the repeat must stop without touching them, and the test only asks
  // whether w exists.
  Hold(w, UpArrow(f), 8);
  EXPECT_FALSE(QV_WIND_EXISTS(w));
  // Two messages were logged before the third closed the window.
  EXPECT_EQ(Values(1).size(), 2u);
}

TEST_F(TypedFieldDraw, FieldsWithoutArrowsOrReadOnlyDoNotStep) {
  QVWIND* w = Window();
  NTEXTFIELD* none = Field(w, 1, {40, 100, 56, 160}, kNTN_INTEGER, kNTN_STYLE_NO_ARROWS, "", 0, 100);
  NTEXTFIELD* locked = Field(w, 2, {80, 100, 96, 160}, kNTN_INTEGER, 0, "", 0, 100);
  ASSERT_TRUE(none && locked);
  // Read-only blocks the user's steps only: the N_TN_SETVAL below still stores 5.
  locked->state |= kNTN_STATE_READ_ONLY;
  N_TN_SETVAL(none, 5);
  N_TN_SETVAL(locked, 5);
  gControlCalls.clear();
  // The text ends at 160, so 170 is where the arrows would be drawn. For this field their rect is
  // parked off-screen and the press finds nothing.
  Hold(w, QVPOINT{48, 170}, 3);  // where the arrows would be
  Hold(w, UpArrow(locked), 3);
  EXPECT_EQ(none->value, 5);
  EXPECT_EQ(locked->value, 5);
  EXPECT_TRUE(Values(1).empty());
}

// ---- the list pop-up ----

class TypedFieldList : public TypedFieldDraw {
 protected:
  static constexpr i16 kMenu = 3300;
  QVMENU* Menu(std::initializer_list<std::pair<const char*, u32>> items) {
    QVMENU* m = QV_MENU_NEW(kMenu, PStr("Rates"));
    // Each pair is an item's text and a word stored with it, which the field hands over as
    // hexValue when the item is chosen.
    for (auto& [text, word] : items) QV_MENU_APPEND_ITEM(m, PStr(text), word, 0);
    return m;
  }
};

TEST_F(TypedFieldList, TheArrowPopsUpTheListAndTheChoiceBecomesTheText) {
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 200}, kNTN_LIST, 0, "", 0, 0);
  ASSERT_NE(f, nullptr);
  f->element->menu = Menu({{"25 fps", 25}, {"29.97 fps", 0x2997}, {"30 fps", 30}});
  gControlCalls.clear();
  // Prepares the answer of the next pop-up: the menu's number in the high word, the item's in the
  // low one. It serves a single pop-up, so the second press below finds no answer and counts as
  // dismissed.
  OS_MENU_SCRIPT(u32(kMenu) << 16 | 2);
  Hold(w, Centre(f->arrowsRect), 1);
  const std::vector<ControlCall> shown = Calls(kQVWIND_MSG_MENU_SHOW);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].b, 1);
  const std::vector<ControlCall> chosen = Calls(kQVWIND_MSG_MENU_CHOSEN);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].a, 2);
  // The element's value is the item's position counted from 1, while hexValue is the word attached
  // to that item.
  EXPECT_EQ(f->element->value, 2u);
  EXPECT_EQ(f->hexValue, 0x2997u);
  EXPECT_EQ(Shown(f), "29.97 fps");
  EXPECT_FALSE(Values(1).empty());
  // the menu opened beside the arrow, at its top
  QVPOINT local{f->arrowsRect.top, i16(f->arrowsRect.right + 2)}, global{};
  // The menu is placed in screen coordinates, so the expected corner, 2 px right of the arrows,
  // has to be converted from the view's.
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
  EXPECT_EQ(OS_MENU_LAST_SELECT().where.v, global.v);
  EXPECT_EQ(OS_MENU_LAST_SELECT().where.h, global.h);
  // dismissed: nothing chosen, nothing changes
  gControlCalls.clear();
  Hold(w, Centre(f->arrowsRect), 1);
  EXPECT_TRUE(Calls(kQVWIND_MSG_MENU_CHOSEN).empty());
  EXPECT_EQ(Shown(f), "29.97 fps");
  EXPECT_TRUE(Values(1).empty());
}

TEST_F(TypedFieldList, AListWithoutItemsShowsNothing) {
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 200}, kNTN_LIST, 0, "", 0, 0);
  ASSERT_NE(f, nullptr);
  f->element->menu = Menu({});
  gControlCalls.clear();
  // The count runs on across pop-ups, so it is compared with its level before the press and not
  // with 0.
  const u32 asked = OS_MENU_LAST_SELECT().count;
  Hold(w, Centre(f->arrowsRect), 1);
  EXPECT_TRUE(Calls(kQVWIND_MSG_MENU_SHOW).empty());
  EXPECT_EQ(OS_MENU_LAST_SELECT().count, asked);
  EXPECT_TRUE(Values(1).empty());
}

// ---- clicks in the text ----

TEST_F(TypedFieldDraw, ASecondClickInATimeCodePicksTheDigitUnderIt) {
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 300}, kNTN_TIMECODE, 0, "", 0, 0);
  ASSERT_NE(f, nullptr);
  // At 25 frames a second, 1000 frames are 40 seconds, so the field shows 00:00:40:00.
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME_WF(1000, 1));
  Press(w, Centre(f->digitRects[1]));  // gives the focus
  Press(w, Centre(f->digitRects[4]));
  EXPECT_EQ(_N_TN_DIGIT(f), 4);
  u32 start = 0, end = 0;
  QV_TEXTED_GET_SELECTION(f->texted, &start, &end);
  // The selection counts characters, colons included. Digit 4 has two colons before it, so it is
  // character 6, and the selection runs from 6 to 7.
  EXPECT_EQ(start, 6u);
  EXPECT_EQ(end, 7u);
  // the colon between two cells picks the current digit again
  Press(w, QVPOINT{48, i16(f->digitRects[6].left - 1)});
  // One pixel left of digit 6 is still the colon. The press must leave the current digit at 4 and
  // not jump to a neighbour.
  EXPECT_EQ(_N_TN_DIGIT(f), 4);
  QV_TEXTED_GET_SELECTION(f->texted, &start, &end);
  EXPECT_EQ(start, 6u);
  EXPECT_EQ(end, 7u);
}

struct DragSeen {
  u16 index = 0;
  u32 type = 0;
  std::string text;
  QVRECT rect{};
  int count = 0;
};
// Shared between the recorder, a plain function without a context argument, and the test that
// reads it. The test resets it before use.
DragSeen gDrag;
void RecordDrag(QVWIND*, u16 index, const QVDRAGFLAVOR* flavours, u16 count, const OS_REGION*, const QVRECT* rect, u16) {
  ++gDrag.count;
  gDrag.index = index;
  if (count) {
    gDrag.type = flavours[0].type;
    // The text and the rect are copied, so the test can look at them after the press has returned.
    // Only the first flavour is kept, and only if there is one.
    gDrag.text.assign(static_cast<const char*>(flavours[0].data), flavours[0].size);
  }
  if (rect) gDrag.rect = *rect;
}

TEST_F(TypedFieldDraw, ATimeCodeThatMayBeDraggedGoesOutAsItsText) {
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 300}, kNTN_TIMECODE, 0, "", 0, 0);
  ASSERT_NE(f, nullptr);
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME_WF(((1 * 60 + 2) * 60 + 3) * 25 + 4, 1));
  gDrag = {};
  QV_DRAG_TEST_SET_RECORDER(RecordDrag);
  // The second point is 6 px to the side at the same height, far enough for a held press to count
  // as a drag.
  const QVPOINT at = Centre(f->digitRects[2]), away{at.v, i16(at.h + 6)};
  // This first press gives the focus, so that the next ones are clicks within a focused time code.
  Press(w, at);
  Press(w, at, {{at, 1}, {away, 1}});
  EXPECT_EQ(gDrag.count, 0);  // time codes are kept in their field unless the owner allows it
  f->state &= u16(~kNTN_STATE_NO_DRAG);
  Press(w, at, {{at, 1}, {away, 1}});
  // Removed before the assertions, because a failing ASSERT_EQ leaves the test at once and would
  // keep the recorder installed for later ones.
  QV_DRAG_TEST_SET_RECORDER(nullptr);
  ASSERT_EQ(gDrag.count, 1);
  EXPECT_EQ(gDrag.index, 1);
  EXPECT_EQ(gDrag.type, 0x54455854u);
  EXPECT_EQ(gDrag.text, "01:02:03:04");
  EXPECT_TRUE(RectIs(gDrag.rect, f->textRect));
  // The press that began the drag also picked the digit under it.
  EXPECT_EQ(_N_TN_DIGIT(f), 2);
}

TEST_F(TypedFieldDraw, TheClickThatFocusesSelectsAndTheNextPlacesTheCaret) {
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 200}, kNTN_INTEGER, 0, "", 0, 100000);
  ASSERT_NE(f, nullptr);
  N_TN_SETVAL(f, 12345);
  const QVPOINT at{48, 102};
  Press(w, at);
  // Started at 9, outside the five characters, so the results below can only come from the call.
  u32 start = 9, end = 9;
  QV_TEXTED_GET_SELECTION(f->texted, &start, &end);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 5u);
  EXPECT_TRUE(f->state & kNTN_STATE_CLICKED);
  Press(w, at);
  QV_TEXTED_GET_SELECTION(f->texted, &start, &end);
  // The second press turns the full selection into a caret. The point is 2 px into the text, so
  // the caret lands before the first digit.
  EXPECT_EQ(start, end);
  EXPECT_EQ(start, 0u);
  // a disabled field takes no click
  QV_ELEMENT_SETSTATE(w, 1, 0);
  // Cleared by hand, since the earlier presses had set it. Otherwise the last check could not tell
  // whether the disabled field took the click.
  f->state &= u16(~kNTN_STATE_CLICKED);
  EXPECT_EQ(N_TN_HANDLE(f), 0);
  EXPECT_FALSE(f->state & kNTN_STATE_CLICKED);
}

TEST_F(TypedFieldDraw, AnInPlaceEditorSitsInsideItsCellOnEveryLayout) {
  QVWIND* w = Window();
  NTEXTFIELD* text = Field(w, 1, {40, 100, 56, 200}, kNTN_TEXT, kNTN_STYLE_IN_PLACE);
  NTEXTFIELD* code = Field(w, 2, {80, 100, 96, 300}, kNTN_TIMECODE, kNTN_STYLE_IN_PLACE, "", 0, 0);
  ASSERT_TRUE(text && code);
  for (int layout = 0; layout < 2; ++layout) {
    SCOPED_TRACE(layout);
    // The text moves in by 2 px at the top and 1 px at the left, while the bottom and right stay.
    EXPECT_TRUE(RectIs(text->textRect, QVRECT{42, 101, 56, 200}));
    EXPECT_EQ(code->textRect.top, 83);
    EXPECT_EQ(code->textRect.left, 101);
    // Both messages lay the field out again. The second pass of the loop then proves that the
    // inset starts from the element's rect: taken from the previous text rect, it would have grown
    // to 44 and 102.
    QV_ELEMENT_DISPATCH_MESSAGE(text->element, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
    QV_ELEMENT_DISPATCH_MESSAGE(code->element, kQVELEM_MSG_TITLE, 0, 0, 0);
  }
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(text->element, kQVELEM_MSG_FOCUS_RING, 0, 0, 0), 1u);
}

// ---- messages ----

TEST_F(TypedFieldDraw, FocusRingCursorAndHitByMessage) {
  QVWIND* w = Window();
  NTEXTFIELD* framed = Field(w, 1, {40, 100, 56, 160}, kNTN_INTEGER);
  NTEXTFIELD* bare = Field(w, 2, {80, 100, 96, 160}, kNTN_INTEGER, kNTN_STYLE_NO_FRAME);
  ASSERT_TRUE(framed && bare);
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(framed->element, kQVELEM_MSG_FOCUS_RING, 0, 0, 0), 0u);
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(bare->element, kQVELEM_MSG_FOCUS_RING, 0, 0, 0), 1u);
  QVPOINT inText{48, 120}, onArrow = UpArrow(framed), outside{48, 300};
  auto cursor = [&](QVPOINT p) {
    // The message carries the address of the point. p is the lambda's own copy and lives until the
    // dispatch has returned.
    return QV_ELEMENT_DISPATCH_MESSAGE(framed->element, kQVELEM_MSG_CURSOR, 0, reinterpret_cast<std::uintptr_t>(&p), 0);
  };
  auto hit = [&](QVPOINT p) {
    return QV_ELEMENT_DISPATCH_MESSAGE(framed->element, kQVELEM_MSG_HIT, 0, reinterpret_cast<std::uintptr_t>(&p), 0);
  };
  EXPECT_EQ(cursor(inText), 0u);  // not focused
  QV_WIND_SETFOCUS(w, 1);
  // The text claims the cursor only while the field has the focus; over the arrows it is left
  // alone even then.
  EXPECT_EQ(cursor(inText), 1u);
  EXPECT_EQ(cursor(onArrow), 0u);
  // The element's rect ends at 160 and the arrows start beyond it, so the field has to answer the
  // hit test itself to receive presses there.
  EXPECT_EQ(hit(onArrow), 1u);
  EXPECT_EQ(hit(outside), 0u);
}

TEST_F(TypedFieldDraw, TheScrollBarSitsBesideTheTextAndFollowsTheField) {
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 104, 200}, kNTN_LINES, kNTN_STYLE_SCROLL_BAR);
  ASSERT_NE(f, nullptr);
  // scrollBar holds the index of a separate element, with 0 for none, so the bar is looked up in
  // the window.
  ASSERT_NE(f->scrollBar, 0);
  QVELEMENT* bar = QV_ELEMENT_FIND_BY_INDEX(w->elements, f->scrollBar);
  ASSERT_NE(bar, nullptr);
  // made beside the element, then placed by each layout from 2 pixels right of the text, a pixel
  // beyond it at the top and the bottom (the bar keeps its own thickness)
  EXPECT_TRUE(RectIs(bar->rect, QVRECT{39, 184, 104, 200}));
  QV_ELEMENT_DISPATCH_MESSAGE(f->element, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
  // The bar takes its 16 px and a gap of 2 from the right of the element, which leaves the text
  // ending at 182 instead of 200.
  EXPECT_TRUE(RectIs(f->textRect, QVRECT{40, 100, 104, 182}));
  EXPECT_EQ(bar->rect.top, 39);
  EXPECT_EQ(bar->rect.left, 184);
  EXPECT_EQ(bar->rect.bottom, 105);
  // more lines than it shows: the bar's range is the text's scroll range
  std::string many;
  for (int i = 0; i < 12; ++i) many += "line\r";
  QV_TEXTED_SET_TEXT(f->texted, many.data(), u32(many.size()));
  // The text went straight into the editor, past the field. Drawing the field is what brings the
  // bar's maximum up to date.
  _N_TN_DRAW(f);
  u16 range = 0;
  QV_TEXTED_GET_SCROLL_MAX(f->texted, nullptr, &range);
  // Twelve lines in a field that shows four must leave something to scroll; without this check the
  // equality below could hold with two zeros.
  EXPECT_GT(range, 0);
  EXPECT_EQ(bar->maximum, range);
  // The bar is an element of its own, so hiding, showing and disabling the field must be passed on
  // to it.
  QV_ELEMENT_SETVIS(w, 1, 0);
  EXPECT_FALSE(bar->flags & kQVELEM_VISIBLE);
  QV_ELEMENT_SETVIS(w, 1, 1);
  EXPECT_TRUE(bar->flags & kQVELEM_VISIBLE);
  QV_ELEMENT_SETSTATE(w, 1, 0);
  EXPECT_FALSE(bar->flags & kQVELEM_ENABLED);
}

// ---- pixels ----

TEST_F(TypedFieldDraw, AnIntegerFieldWithArrowsFocusedAndNotMatchesItsGoldens) {
  QVWIND* w = Window(240, 120);
  NTEXTFIELD* f = Field(w, 1, {30, 60, 46, 120}, kNTN_INTEGER, 0, "Gain", 0, 100);
  NTEXTFIELD* other = Field(w, 2, {70, 60, 86, 120}, kNTN_INTEGER, 0, "Trim", 0, 100);
  ASSERT_TRUE(f && other);
  N_TN_SETVAL(f, 42);
  N_TN_SETVAL(other, 0);
  Redraw(w);
  const QVRECT box{24, 8, 92, 150};
  // unfocused: the field colour behind the text
  EXPECT_TRUE(Is(Pixel(w, 118, 38), ap.appearance.field));
  ExpectControlGolden(w, box, "integer_field_unfocused");
  QV_WIND_SETFOCUS(w, 1);
  // Lets the drawing that follows the change of focus happen before the pixel and the golden are
  // read.
  Drain();
  EXPECT_TRUE(Is(Pixel(w, 118, 38), ap.appearance.focusedField));
  ExpectControlGolden(w, box, "integer_field_focused");
}

TEST_F(TypedFieldDraw, OnAOneBitScreenTheTextKeepsItsStyle) {
  const OS_SCREEN mono{{0, 0, 600, 800}, {22, 0, 600, 800}, 1, 1};
  OS_SCREENS_SET(&mono, 1);
  // The framework is told about the one-bit screen before the window is made, so that the field is
  // created and drawn on it.
  QV_DESKTOP_CHANGED();
  QVWIND* w = Window();
  NTEXTFIELD* f = Field(w, 1, {40, 100, 56, 160}, kNTN_INTEGER, 0, "", 0, 100);
  ASSERT_NE(f, nullptr);
  // A marker colour: if drawing restyled the text as it does in colour, this value would be
  // overwritten.
  f->textColour[0] = 0x1234;
  N_TN_SETVAL(f, 7);
  Redraw(w);
  // drawn, but neither restyled nor given the colour-mode field colour
  EXPECT_EQ(f->textColour[0], 0x1234);
  EXPECT_EQ(Shown(f), "7");
}

TEST_F(TypedFieldDraw, ATimeCodeMatchesItsGolden) {
  QVWIND* w = Window(240, 80);
  NTEXTFIELD* f = Field(w, 1, {30, 20, 46, 200}, kNTN_TIMECODE, 0, "", 0, 0);
  ASSERT_NE(f, nullptr);
  N_TN_SETVALSMPTE(f, SMPTE_FRAMES2TIME_WF(((10 * 60 + 25) * 60 + 13) * 25 + 7, 1));
  Redraw(w);
  // Checked ahead of the golden, so a wrong conversion from frames shows up as text and not just
  // as differing pixels.
  EXPECT_EQ(Shown(f), "10:25:13:07");
  // The right edge follows the draw rect, because a time code's width depends on its digit cells
  // and not on the element's 200.
  ExpectControlGolden(w, {24, 14, 52, i16(f->element->drawRect.right + 4)}, "time_code_field");
}

}  // namespace
