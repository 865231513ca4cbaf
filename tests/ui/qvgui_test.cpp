// The standard kinds: tracking with its window messages and the held menu, the drawings by pixel
// probes and goldens, geometry, values, and the images of icon, branded and picture elements.
#include <gtest/gtest.h>

#include <string>

#include "menu_fixture.h"
#include "platform/os_text.h"
#include "ui/drw.h"
#include "ui/qv_fonts.h"
#include "framework/mem.h"
#include "ui/qv_dlg.h"
#include "ui/qvgui.h"
#include "wind_fixture.h"

namespace {

// Every test runs with the menu and text state put back by TearDown. The fixed box font is pinned
// by default, so sizes and goldens do not depend on the fonts of the machine.
class GuiTest : public WindFixture {
 protected:
  MenuShell shell;
  void SetUp() override {
    // The pin comes before the base set-up and the forgetting after it. _QV_FONTS_FORGET follows
    // each change of the pin in these tests, so no font looked up under the other setting stays in
    // use.
    OS_TEXT_PIN_BOX_FONT(true);
    WindFixture::SetUp();
    _QV_FONTS_FORGET();
  }
  void TearDown() override {
    // Menus go while the window layer is still up, since WindFixture::TearDown kills the windows
    // and then the view layer.
    _QV_MENU_KILL_ALL();
    OS_MENU_RESET();
    gSTRCAPSTATE = 0;
    WindFixture::TearDown();
    _QV_FONTS_FORGET();
    OS_TEXT_PIN_BOX_FONT(false);
  }
  // Hides the fixture's Global for views: this one takes a window and answers an OS_POINT, the
  // form mouse samples need. The vertical coordinate comes first, as in QVPOINT.
  static OS_POINT Global(QVWIND* w, i16 v, i16 h) {
    QVPOINT l{v, h}, g{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &l, &g);
    return OS_POINT{g.v, g.h};
  }
  // Presses at the element's centre and plays the samples (local points) until the release.
  static u8 Track(QVELEMENT* e, std::vector<std::pair<QVPOINT, u32>> held, QVPOINT release) {
    OS_INPUT_RESET();  // what an earlier track left unread
    std::vector<OS_MOUSE_SAMPLE> s;
    // Each held point becomes a sample with the button down. The release is appended last with the
    // button up, which lets the tracking loop end.
    for (auto& [p, ticks] : held) s.push_back({Global(e->window, p.v, p.h), true, ticks});
    s.push_back({Global(e->window, release.v, release.h), false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
    const QVPOINT centre{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
    return _QV_ELEMENT_TRACK(e, &centre);
  }
  static QVPOINT Centre(const QVELEMENT* e) {
    return QVPOINT{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
  }
  // Keeps only messages 40 to 44 of this window, in the order heard, so an equality check proves
  // both order and count without other window traffic getting in the way.
  static std::vector<i16> Sequence(QVWIND* w) {
    std::vector<i16> out;
    for (const HookCall& c : gHookCalls)
      if (c.window == w && c.message >= 40 && c.message <= 44) out.push_back(c.message);
    return out;
  }
  // Takes h before v, the reverse of Global and QVPOINT; swapped arguments compile and silently
  // probe another pixel.
  static OS_RGB Pixel(QVWIND* w, i16 h, i16 v) {
    OS_RGB c{};
    OS_SURF_GET_RGB(w->view->window->port, h, v, &c);
    return c;
  }
  // Each kind has three pens in a row and state picks one of them, so kind 6 in the default state
  // is gVIEWPENS[19]. Only the high byte of each 16-bit component is compared, so a difference in
  // the low byte does not count.
  static bool PenIs(const OS_RGB& c, i16 kind, i16 state = 1) {
    const RGBColor& p = gVIEWPENS[kind * 3 + state]->attr.colour;
    return (c.red >> 8) == (p.red >> 8) && (c.green >> 8) == (p.green >> 8) && (c.blue >> 8) == (p.blue >> 8);
  }
  static void Draw(QVELEMENT* e) { QV_ELEMENT_DRAW(e); }
};

TEST_F(GuiTest, APressThatLeavesAButtonRestoresItsValueAndAnswersFalse) {
  QVWIND* w = New();
  QVELEMENT* b = Add(w, kQVELEM_BUTTON, 1, {20, 20, 40, 100}, "Go");
  Clear();
  // The button spans v 20 to 40 and h 20 to 100, so the press starts at (30, 60) and (80, 150)
  // lies outside both ways.
  EXPECT_EQ(Track(b, {{Centre(b), 1}, {QVPOINT{80, 150}, 1}}, QVPOINT{80, 150}), 0);
  EXPECT_EQ(Sequence(w), (std::vector<i16>{kQVWIND_MSG_PRESSED_IN, kQVWIND_MSG_PRESSED_OUT}));
  EXPECT_EQ(b->value, 0u);
  Clear();
  // The messages are the same as for the press that left, so only the answer of 1 tells a hit from
  // a miss.
  EXPECT_EQ(Track(b, {{Centre(b), 1}}, Centre(b)), 1);
  EXPECT_EQ(Sequence(w), (std::vector<i16>{kQVWIND_MSG_PRESSED_IN, kQVWIND_MSG_PRESSED_OUT}));
  EXPECT_EQ(b->value, 0u);
  // through the window's click handling a release inside is a hit
  Clear();
  // Only the release is scripted, because the click handed to the hook below already stands for
  // the press.
  OS_MOUSE_SAMPLE up{Global(w, Centre(b).v, Centre(b).h), false, 1};
  OS_INPUT_SCRIPT(&up, 1);
  QVPOINT p = Centre(b);
  _QV_WIND_CLICKHOOK(w->view, kQVVIEW_MSG_CLICK, &p, reinterpret_cast<std::uintptr_t>(w));
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_HIT), 1);
}

TEST_F(GuiTest, ACheckedBoxShowsFourInsideAndReportsBothWays) {
  QVWIND* w = New();
  QVELEMENT* c = Add(w, kQVELEM_CHECKBOX, 1, {20, 20, 32, 100}, "Check");
  c->value = 1;
  // The hook is a plain function pointer, so its lambda cannot capture; a static is reachable
  // without capture. It is zeroed by hand because it would keep its value if the test ran again in
  // one process.
  static u32 seenInside;
  seenInside = 0;
  gHookAnswers.clear();
  w->hook = [](QVWIND* win, i16 m, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* d) -> u32 {
    if (m == kQVWIND_MSG_PRESSED_IN && e && e->value == 4) seenInside = 1;
    // Passing the call on keeps gHookCalls filled, which Sequence reads below.
    return RecordingHook(win, m, a, b, e, x, d);
  };
  Clear();
  EXPECT_EQ(Track(c, {{Centre(c), 1}, {QVPOINT{90, 200}, 1}}, QVPOINT{90, 200}), 0);
  // Leaving a box that was checked sends PRESSED_IN a second time, where the button in the test
  // above sends PRESSED_OUT. The value goes from 1 to 4 while held and back to 1.
  EXPECT_EQ(Sequence(w), (std::vector<i16>{kQVWIND_MSG_PRESSED_IN, kQVWIND_MSG_PRESSED_IN}));
  EXPECT_EQ(seenInside, 1u);
  EXPECT_EQ(c->value, 1u);
  w->hook = RecordingHook;
}

TEST_F(GuiTest, AHeldButtonPopsItsMenuAtItsBottomLeftAndNeverSendsHeld) {
  QVWIND* w = New();
  QVELEMENT* b = Add(w, kQVELEM_BUTTON, 1, {20, 30, 40, 100}, "Menu");
  // A Pascal string: the length byte 1, then the single letter M.
  QVMENU* m = QV_MENU_NEW(650, reinterpret_cast<const u8*>("\x01M"));
  b->menu = m;
  Clear();
  // No menu choice is scripted yet, so the menu closes with item 0. The track answers 0 even
  // though the release is inside, because the menu has taken over the press.
  EXPECT_EQ(Track(b, {{Centre(b), 1}, {Centre(b), 30}}, Centre(b)), 0);
  EXPECT_EQ(Sequence(w), (std::vector<i16>{kQVWIND_MSG_PRESSED_IN, kQVWIND_MSG_MENU_SHOW}));
  // The button's rectangle is top 20, left 30, bottom 40, right 100, so its bottom left corner is
  // v 40, h 30.
  const OS_POINT corner = Global(w, 40, 30);
  EXPECT_EQ(OS_MENU_LAST_SELECT().where.v, corner.v);
  EXPECT_EQ(OS_MENU_LAST_SELECT().where.h, corner.h);
  EXPECT_EQ(OS_MENU_LAST_SELECT().item, 0);
  EXPECT_EQ(b->value, 0u);
  // The menu's id goes in the high word and the item in the low word, so this chooses item 3 of
  // menu 650, and that 3 arrives as the message's first argument.
  OS_MENU_SCRIPT(u32(650) << 16 | 3);
  Clear();
  Track(b, {{Centre(b), 31}}, Centre(b));
  auto chosen = Calls(kQVWIND_MSG_MENU_CHOSEN);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].a, 3);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_HELD), 0);
  // without a menu the same hold is reported once
  b->menu = nullptr;
  Clear();
  // Two samples of 31 ticks each still give one HELD, so the report is not repeated while the
  // button stays down.
  Track(b, {{Centre(b), 31}, {Centre(b), 31}}, Centre(b));
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_HELD), 1);
  b->menu = nullptr;
}

TEST_F(GuiTest, TheSpaceBarHitsAndModalButtonsEndTheirDialog) {
  QVWIND* w = New(kQVVIEW_CLOSE | kQVVIEW_DIALOG);
  Add(w, kQVELEM_BUTTON, 1, {80, 200, 100, 280});
  Add(w, kQVELEM_BUTTON, 2, {80, 100, 100, 180});
  QVELEMENT* c = Add(w, kQVELEM_CHECKBOX, 3, {20, 20, 32, 100}, "Box");
  Clear();
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(c, kQVELEM_MSG_KEY, ' ', 0, 0), 1u);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_HIT), 1);
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(c, kQVELEM_MSG_KEY, 'x', 0, 0), 0u);
  for (u16 index : {1, 2}) {
    // Handling the hit clears the flag, so it is set again for each button. No dialog loop runs
    // here; the flag and gDLGRESULT alone show the ending, with 1 for element 1 and 0 for element
    // 2.
    w->flags |= kQVWIND_MODAL;
    QV_WIND_HANDLE_STD_EVENT(w, kQVWIND_MSG_HIT, 0, index, QV_ELEMENT_FIND_BY_INDEX(w->elements, index), 0);
    EXPECT_FALSE(w->flags & kQVWIND_MODAL);
    EXPECT_EQ(gDLGRESULT, index == 1 ? 1 : 0);
  }
}

TEST_F(GuiTest, TheClassicRadioFollowsItsPenTableAndValueOneAddsTheDot) {
  QVWIND* w = New();
  QVELEMENT* r = Add(w, kQVELEM_RADIO, 1, {20, 20, 32, 100}, "Radio");
  QV_ELEMENT_SETVARIANT(w, 1, 2);
  Draw(r);
  // One digit for each pixel of the 12 by 12 radio, whose corner is at (20, 20). Digits 1, 2 and 3
  // stand for pen kinds 0, 1 and 2, and 0 marks pixels left unchecked. Row 1, column 2 holds a 1,
  // so the pixel at h 22, v 21 must be in pen kind 0.
  static const char* kRows[12] = {"000011110000", "001133331100", "013333333320", "013333333320",
                                  "133333333332", "133333333332", "133333333332", "133333333332",
                                  "013333333320", "013333333320", "002233332200", "000022220000"};
  for (i16 row = 0; row < 12; ++row)
    for (i16 col = 0; col < 12; ++col) {
      const char code = kRows[row][col];
      if (code == '0') continue;
      const OS_RGB c = Pixel(w, i16(20 + col), i16(20 + row));
      const i16 pen = code == '1' ? 0 : code == '2' ? 1 : 2;
      EXPECT_TRUE(PenIs(c, pen)) << row << "," << col;
    }
  EXPECT_TRUE(PenIs(Pixel(w, 25, 25), 2));
  // No Draw follows, so the probe below also proves that setting the value redraws the element at
  // once.
  QV_ELEMENT_SETVAL(w, 1, 1);
  EXPECT_TRUE(PenIs(Pixel(w, 25, 25), 8));
}

TEST_F(GuiTest, CheckBoxesSizeToTheirTitle) {
  QVWIND* w = New();
  const u16 savedSize = ap.appearance.fontSizes[0];
  ap.appearance.fontSizes[0] = 12;
  // The rectangle asks for 180 by 40 but the element takes 34 by 11, measured from its title and
  // the font size set above.
  QVELEMENT* c = Add(w, kQVELEM_CHECKBOX, 1, {20, 20, 60, 200}, "Abc");
  EXPECT_EQ(c->rect.right - c->rect.left, 34);
  EXPECT_EQ(c->rect.bottom - c->rect.top, 11);
  QV_ELEMENT_SETVARIANT(w, 1, 2);
  QV_ELEMENT_SETPOS_EXTENDED(w, 1, &c->rect, 0);
  EXPECT_EQ(c->rect.bottom - c->rect.top, 12);
  // fixed size keeps what it is given
  QV_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, 47, 1);
  const QVRECT wide{20, 20, 60, 200};
  QV_ELEMENT_SETPOS_EXTENDED(w, 1, &wide, 0);
  EXPECT_EQ(c->rect.right, 200);
  // The appearance is shared by the whole program, so the size must be put back for later tests.
  // The checks above are EXPECT, not ASSERT, so a failure still reaches this line.
  ap.appearance.fontSizes[0] = savedSize;
}

TEST_F(GuiTest, TheDefaultRingIsTwoFramesOutsideInPenSix) {
  QVWIND* w = New(kQVVIEW_CLOSE | kQVVIEW_DIALOG);
  QVELEMENT* b = Add(w, kQVELEM_BUTTON, 1, {40, 40, 60, 120});
  ASSERT_TRUE(b->flags & kQVELEM_DEFAULT);
  // The drawing rectangle reaches 4 pixels beyond the button's left edge at 40, which makes room
  // for the outer frame of the ring at h 36.
  EXPECT_EQ(b->drawRect.left, 36);
  Draw(b);
  EXPECT_TRUE(PenIs(Pixel(w, 37, 50), 6));   // 3 out
  EXPECT_TRUE(PenIs(Pixel(w, 36, 50), 6));   // 4 out
  EXPECT_FALSE(PenIs(Pixel(w, 38, 50), 6));  // 2 out: not the ring
}

TEST_F(GuiTest, AProgressBarSplitsAtItsShare) {
  QVWIND* w = New();
  QV_VIEW_SET_SIZE(w->view, 200, 100, 0);
  QVELEMENT* bar = Add(w, kQVELEM_PROGRESS, 1, {20, 20, 30, 120});
  QV_ELEMENT_SETBAR(w, 1, 30, 120);
  Draw(bar);
  // The bar runs from h 20 to 120, and 30 of 120 is a quarter of its 100 pixels. The split is
  // therefore at 45: column 44 is the filled part and column 45 the rest.
  EXPECT_TRUE(PenIs(Pixel(w, 44, 25), 0));
  EXPECT_TRUE(PenIs(Pixel(w, 45, 25), 1));
  // A value above the maximum is cut to it: 200 of 120 fills the bar to its last column and is
  // stored as 120.
  QV_ELEMENT_SETBAR(w, 1, 200, 120);
  Draw(bar);
  EXPECT_TRUE(PenIs(Pixel(w, 119, 25), 0));
  EXPECT_EQ(bar->value, 120u);
  // With a maximum of 0 there is no share to work out, and the bar is drawn empty whatever the
  // value.
  QV_ELEMENT_SETBAR(w, 1, 5, 0);
  Draw(bar);
  EXPECT_TRUE(PenIs(Pixel(w, 21, 25), 1));
  u32 v = 7;
  QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_U32, &v);  // a value redraw: the bar in pen 7
  EXPECT_TRUE(PenIs(Pixel(w, 21, 25), 7));
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_VALUE), 0);
}

TEST_F(GuiTest, GroupKindsTakeTheirShapes) {
  QVWIND* w = New();
  // A group only 2 pixels high turns into a separator when added, so its kind differs from the one
  // asked for.
  QVELEMENT* thin = Add(w, kQVELEM_GROUP, 1, {20, 20, 22, 120});
  EXPECT_EQ(thin->kind, kQVELEM_SEPARATOR);
  EXPECT_TRUE(thin->flags & kQVELEM_NOT_CLICKABLE);
  QVELEMENT* box = Add(w, kQVELEM_GROUP, 2, {40, 20, 100, 120}, "Box");
  EXPECT_EQ(box->kind, kQVELEM_GROUP);
  // Only a strip below the top edge is covered, not the 100 asked for: with a font size of 12 the
  // bottom is 40 + 4 + 1 = 45.
  EXPECT_EQ(box->drawRect.bottom, 40 + ap.appearance.fontSizes[0] / 3 + 1);
  QVELEMENT* label = Add(w, kQVELEM_LABEL, 3, {120, 20, 200, 300}, "Label");
  EXPECT_EQ(label->rect.bottom - label->rect.top, ap.appearance.fontSizes[0]);
}

TEST_F(GuiTest, AHashTitleDrawsBoldWithoutTheHash) {
  OS_TEXT_PIN_BOX_FONT(false);  // the box font draws bold as plain
  _QV_FONTS_FORGET();
  QVWIND* w = New();
  QVELEMENT* bold = Add(w, kQVELEM_BUTTON, 1, {20, 20, 40, 100}, "OK#");
  QVELEMENT* plain = Add(w, kQVELEM_BUTTON, 2, {60, 20, 80, 100}, "OK^");
  // Turns on the capture of drawn strings into gSTRCAP, a Pascal string whose first byte is the
  // length. TearDown turns it off again.
  gSTRCAPSTATE = 1;
  Draw(bold);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gSTRCAP + 1), gSTRCAP[0]), "OK");
  Draw(plain);
  // The captured text is checked on any machine, but comparing the weight of the strokes needs a
  // real font with a bold face.
  if (!OS_TEXT_FAMILY_INSTALLED("DejaVu Sans")) return;
  auto ink = [&](const QVELEMENT* e) {
    int n = 0;
    // The 3 pixel inset keeps the button's frame out of the count, so only the title's pen kind 8
    // pixels inside are compared. Both buttons are 80 by 20, so the counts cover equal areas.
    for (i16 y = i16(e->rect.top + 3); y < e->rect.bottom - 3; ++y)
      for (i16 x = i16(e->rect.left + 3); x < e->rect.right - 3; ++x) n += PenIs(Pixel(w, x, y), 8);
    return n;
  };
  EXPECT_GT(ink(bold), ink(plain));
}

TEST_F(GuiTest, ButtonGoldens) {
  QVWIND* w = New(kQVVIEW_CLOSE | kQVVIEW_DIALOG);
  Add(w, kQVELEM_BUTTON, 1, {10, 200, 30, 280});
  QVELEMENT* p0 = Add(w, kQVELEM_BUTTON, 4, {10, 10, 30, 90}, "Zero");
  QVELEMENT* p1 = Add(w, kQVELEM_BUTTON, 5, {40, 10, 60, 90}, "One");
  QVELEMENT* p4 = Add(w, kQVELEM_BUTTON, 6, {70, 10, 90, 90}, "Four");
  p1->value = 1;
  p4->value = 4;
  Add(w, kQVELEM_CHECKBOX, 7, {40, 110, 52, 200}, "Check")->value = 1;
  Add(w, kQVELEM_RADIO, 8, {70, 110, 82, 200}, "Square")->value = 1;
  QVELEMENT* classic = Add(w, kQVELEM_RADIO, 9, {90, 110, 102, 200}, "Classic");
  classic->variant = 2;
  classic->value = 1;
  QVELEMENT* led = Add(w, kQVELEM_RADIO, 10, {108, 110, 120, 200}, "Led");
  led->variant = 1;
  led->value = 1;
  (void)p0;
  QV_VIEW_SET_SIZE(w->view, 300, 130, 1);
  // Values and variants were written straight into the fields, with no setter to redraw them, so
  // the whole window has to be drawn again before it is compared.
  QV_WIND_REFRESH(w);
  QV_WIND_UPDATE(w);
  // The tolerance stays at 0, so one differing pixel fails; the pinned box font is what makes that
  // workable.
  ExpectGolden(w->view->window->port, "standard_kinds");
}

TEST_F(GuiTest, IconAndBrandedButtonsLoadTheirImages) {
  QVWIND* w = New();
  // no GSSB of that id: a framed button with the one icon
  const QVRECT r{20, 20, 60, 60};
  QVELEMENT* icon = QV_ELEMENT_ADD(w, kQVELEM_ICON, 1, &r, 4321, nullptr, 0);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ((icon->flags & kQVELEM_FRAME_STYLE) >> 8, 1u);
  // Unlike the icon element, branded and picture elements cannot exist without their image: the
  // add answers null and leaves nothing in the window's list.
  EXPECT_EQ(QV_ELEMENT_ADD(w, kQVELEM_BRANDED, 2, &r, 4321, nullptr, 0), nullptr);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, 2), nullptr);
  EXPECT_EQ(QV_ELEMENT_ADD(w, kQVELEM_PICTURE, 3, &r, 4321, nullptr, 0), nullptr);
  // icon slots: the caller keeps what it gives
  QVCICON* mine = static_cast<QVCICON*>(MEM_NEW_PTR(sizeof(QVCICON), kMEM_CLEAR));
  mine->bounds = QVRECT{0, 0, 8, 8};
  // The setter answers what the slot held before, here null, so a caller can get its earlier icon
  // back.
  QVCICON* before = QV_ELEMENT_SETICON(w, 1, 2, mine);
  EXPECT_EQ(before, nullptr);
  EXPECT_EQ(QV_ELEMENT_GETICON(w, 1, 2), mine);
  EXPECT_EQ(QV_ELEMENT_GETICON(w, 1, 9), nullptr);
  QVELEMENT* b = Add(w, kQVELEM_BUTTON, 4);
  EXPECT_EQ(QV_ELEMENT_GETICON(w, 4, 0), nullptr);
  (void)b;
  // The element still points at the icon in slot 2, so it goes first. Killing it does not free the
  // icon, which leaves the disposal to the test.
  QV_ELEMENT_KILL(w, icon);
  DISPOSECICON(mine);
}

TEST_F(GuiTest, TypedValuesOfButtonsReportChanges) {
  QVWIND* w = New();
  Add(w, kQVELEM_CHECKBOX, 1, {20, 20, 32, 100}, "Box");
  u32 v = 2;
  EXPECT_EQ(QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_U32, &v), 1u);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), 2);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_VALUE), 1);
  // The value was stored as 32 bits and is read back as 8, so the getter converts to the type
  // asked for and needs only one byte of room.
  u8 small = 0;
  EXPECT_EQ(QV_ELEMENT_GETVAL_BY_TYPE(w, 1, kQVVAL_I8, &small), 1u);
  EXPECT_EQ(small, 2);
  const RGBColor red{65535, 0, 0};
  RGBColor back{};
  EXPECT_EQ(QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_COLOUR, const_cast<RGBColor*>(&red)), 1u);
  EXPECT_EQ(QV_ELEMENT_GETVAL_BY_TYPE(w, 1, kQVVAL_COLOUR, &back), 1u);
  EXPECT_EQ(back.red, 65535);
  f32 f = 1;
  // A check box takes whole numbers and colours but refuses a float, answering 0.
  EXPECT_EQ(QV_ELEMENT_SETVAL_BY_TYPE(w, 1, kQVVAL_F32, &f), 0u);
}

}  // namespace
