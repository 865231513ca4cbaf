// One window with one of each control, driven by presses and keys through the event loop: the
// controls' states show in pixel probes and in the window hook's log.
#include <gtest/gtest.h>

#include "controls/n_div.h"
#include "controls/n_lc.h"
#include "controls/n_pu.h"
#include "controls/n_sl.h"
#include "controls/n_tb.h"
#include "controls/n_vu.h"
#include "controls_fixture.h"
#include "platform/os_input.h"
#include "platform/os_menu.h"

namespace {

class PanelTest : public ControlsFixture {
 protected:
  // caller-owned states live as long as the window
  NPOPUP popState{};
  NDIVIDER divider{};
};

TEST_F(PanelTest, OneOfEachControlAnswersClicksAndKeys) {
  QVWIND* w = Window(400, 300);
  Add(w, kQVELEM_SLIDER, 1, {30, 20, 0, 0});
  NSLIDER* fader = N_SL_INIT(nullptr, w, nullptr, 1, kNSL_HORIZONTAL, 100, 0, nullptr);
  Add(w, kQVELEM_POPUP, 2, {80, 20, 0, 0});
  QVMENU* menu = QV_MENU_NEW(310, reinterpret_cast<const u8*>("\005Input"));
  for (const char* item : {"\001A", "\001B", "\001C"}) QV_MENU_APPEND_ITEM(menu, reinterpret_cast<const u8*>(item), 0, 0);
  popState.menu = menu;
  NPOPUP* pop = N_PU_INIT(&popState, 0, w, 2, 1);
  Add(w, kQVELEM_TABS, 3, {120, 20, 150, 300});
  NTABSTRIP* tabs = N_TB_INIT(nullptr, w, 3, kNTB_FOLDER, 0);
  N_TB_ADD_TAB(tabs, reinterpret_cast<const u8*>("\004Main"), 1);
  N_TB_ADD_TAB(tabs, reinterpret_cast<const u8*>("\004More"), 2);
  N_TB_SET_TAB_STATE(tabs, 1, kNTB_SELECTED);
  Add(w, kQVELEM_LCD, 4, {180, 20, 210, 140});
  NLCD* lcd = N_LC_INIT(nullptr, w, 4, kNLC_NUMBER, 4, nullptr, 1);
  Add(w, kQVELEM_METER, 5, {180, 200, 280, 210});
  NVUMETER* meter = N_VU_INIT(nullptr, w, 5, 0, 0, 60, 80, 100);
  QVELEMENT* bar = Add(w, kQVELEM_DIVIDER, 6, {290, 0, 295, 400});
  divider = NDIVIDER{bar, 6, 0, kNDIV_RAISED, 0, 0, 250, 2};
  bar->controlState = &divider;
  ASSERT_TRUE(fader && pop && tabs && lcd && meter);
  QV_WIND_ADD_FOCUS(w, 1);
  QV_WIND_ADD_FOCUS(w, 2);
  QV_WIND_REFRESH(w);
  Drain();

  // the fader's increase box, held for one pass: one step
  const QVPOINT plus{i16(fader->increaseBox.top + 4), i16(fader->increaseBox.left + 4)};
  Press(w, plus);
  EXPECT_EQ(fader->element->value, 1u);
  // the focus is on the fader now: the right arrow key steps it through the event loop
  OS_INPUT_KEY(29, 0x7C, 0);
  Drain();
  EXPECT_EQ(fader->element->value, 2u);
  // the pop-up with the menu's answer
  OS_MENU_SCRIPT(u32(310) << 16 | 2);
  Press(w, QVPOINT{i16(pop->element->rect.top + 4), i16(pop->element->rect.left + 4)});
  EXPECT_EQ(N_PU_GETVAL(pop), 2);
  // the second tab
  const QVRECT more = tabs->tabs[1].rect;
  Press(w, QVPOINT{i16((more.top + more.bottom) / 2), i16((more.left + more.right) / 2)});
  EXPECT_EQ(N_TB_GET_TAB_STATE(tabs, 2), kNTB_SELECTED);
  // the program feeds the display and the meter through the window services
  QV_UI_TABLE()->elementSetValue(w, 4, 8);
  QV_UI_TABLE()->elementSetValue(w, 5, 70);
  _QV_WIND_IDLE_ALL();
  // the divider dragged up, live
  Press(w, QVPOINT{292, 200}, {{QVPOINT{292, 200}, 1}, {QVPOINT{282, 200}, 1}});
  EXPECT_EQ(bar->rect.top, 280);
  Drain();

  // the hook's log: user changes with a = 1 from the fader (2) and pop-up (1), program changes
  // with a = 0 from nobody here, the tab strip's hit, the divider's move
  std::vector<std::pair<u16, u16>> values;
  for (const ControlCall& c : Calls(kQVWIND_MSG_VALUE)) values.push_back({c.b, c.a});
  EXPECT_EQ(values, (std::vector<std::pair<u16, u16>>{{1, 1}, {1, 1}, {2, 1}}));
  bool tabHit = false;
  for (const ControlCall& c : Calls(kQVWIND_MSG_HIT)) tabHit = tabHit || c.b == 3;
  EXPECT_TRUE(tabHit);
  EXPECT_EQ(Calls(45).size(), 1u);

  // pixels: the display's 8 lit, the meter's zone 2 lit at 70 and dark above
  const QVRECT& cell = lcd->digits[3];
  EXPECT_TRUE(Is(Pixel(w, i16((cell.left + cell.right) / 2), i16(cell.top + 2)), lcd->lit->attr.colour));
  const QVRECT& m = meter->element->rect;
  EXPECT_TRUE(Is(Pixel(w, i16(m.left + 2), i16(m.bottom - 1 - 64)), RGBColor{0xFFFF, 0xFFFF, 0}));
  EXPECT_TRUE(Is(Pixel(w, i16(m.left + 2), i16(m.bottom - 1 - 90)), RGBColor{0x7FFF, 0, 0}));
  // the pop-up shows its second item's text in the text colour somewhere in the box
  bool text = false;
  const QVRECT& pr = pop->element->rect;
  for (i16 x = i16(pr.left + 12); x < pr.left + 24; ++x)
    for (i16 y = pr.top; y < pr.bottom; ++y) text = text || Is(Pixel(w, x, y), ap.appearance.text);
  EXPECT_TRUE(text);
}

}  // namespace
