// Pane sets over a real tab strip: the tabs the pages get, a press on a tab switching pages through
// the event loop, and the element turned back into a plain area when the set goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/n_tb.h"
#include "controls_fixture.h"
#include "ui/qv_pane.h"

namespace {

std::vector<u8> P(const std::string& s) {
  std::vector<u8> out(1, u8(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

constexpr u32 kA = FOURCC("PGA "), kB = FOURCC("PGB ");

u32 PageHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* data) {
  RecordingHook(w, message, a, b, e, x, data);
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

class PaneTabsTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();  // as the program does at start: the tab strips reach the pane sets
  }
};

TEST_F(PaneTabsTest, APressOnATabShowsItsPageAndKillRestoresAPlainArea) {
  QVWIND* w = Window();
  Add(w, kQVELEM_USER, 1, {10, 10, 200, 300});
  QVPANE* p = QV_PANE_NEW(w, 1, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_FOLDER_TABS);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->tabs, nullptr);
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  EXPECT_EQ(e->kind, kQVELEM_TABS);
  QVRECT area{};
  ASSERT_TRUE(QV_PANE_GET_POS(p, &area));
  EXPECT_EQ(area.top, e->rect.bottom);  // the pages lie below the strip
  ASSERT_TRUE(QV_PANE_ADD(p, P("Video").data(), kA, 0, 0, PageHook, nullptr));
  ASSERT_TRUE(QV_PANE_ADD(p, P("Audio").data(), kB, 0, 0, PageHook, nullptr));
  ASSERT_EQ(p->tabs->count, 2);
  ASSERT_TRUE(QV_PANE_SELECT(p, kA, 1));
  EXPECT_EQ(N_TB_GET_TAB_STATE(p->tabs, 1), kNTB_SELECTED);
  QVWIND* a = QV_PANE_GET_SELECTED_WIND(p);

  const QVRECT& second = p->tabs->tabs[1].rect;
  Clear();
  gControlCalls.clear();
  Press(w, QVPOINT{i16((second.top + second.bottom) / 2), i16((second.left + second.right) / 2)});
  EXPECT_EQ(QV_PANE_GET_SELECTED(p), kB);
  EXPECT_FALSE(QV_WIND_EXISTS(a));
  EXPECT_EQ(N_TB_GET_TAB_STATE(p->tabs, 2), kNTB_SELECTED);
  EXPECT_EQ(N_TB_GET_TAB_STATE(p->tabs, 1), kNTB_NORMAL);
  EXPECT_EQ(Values(0), (std::vector<u32>{kB}));  // the owner hears of the new page, not of the press

  QV_PANE_KILL(p);
  EXPECT_EQ(e->kind, kQVELEM_USER);
  EXPECT_EQ(w->hook, ControlHook);
}

}  // namespace
