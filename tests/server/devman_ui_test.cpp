// The device server's windows on the real window layer, from the program's resource file, with the
// controls and the box font: the device chooser over a device list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "framework/str.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "server/devman_cl.h"
#include "server/devman_msg.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"

namespace {

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::function<void(QVWIND*, u32)> gTurn;
u8 Turn(QVWIND* w, u32 turn, void*) {
  if (turn >= 60) QV_DLG_DONE(w, 0);
  else if (gTurn) gTurn(w, turn);
  return 0;
}

MED_INFO Device(u32 id, const char* name, const char* description) {
  MED_INFO d{};
  d.id = id;
  d.name[0] = u8(std::strlen(name));
  std::memcpy(d.name + 1, name, d.name[0]);
  d.description[0] = u8(std::strlen(description));
  std::memcpy(d.description + 1, description, d.description[0]);
  return d;
}

class DevmanUiTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
  }
  void TearDown() override {
    gTurn = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  static void ClickAt(QVWIND* w, QVPOINT at) {
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{ControlsFixture::Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(ControlsFixture::Global(w, at), 0);
  }
  static NROWVIEW* List(QVWIND* w, u16 element) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
    return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  static QVPOINT Cell(QVWIND* w, u16 element, u32 row, u16 column) {
    const QVRECT r = N_RV_GETITEMRECT(List(w, element), 0, 0, column, row);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
  void Shot(QVWIND* w, const std::string& name) {
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* shot = nullptr;
    if (w && w->view && OS_WIN_COMPOSE_WINDOW(w->view->window, &shot))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(shot));
    OS_SURF_DISPOSE(shot);
  }
};

// ---- the device chooser ----

TEST_F(DevmanUiTest, TheChooserListsNamesAndDescriptionsAndAnswersTheConfirmedRow) {
  const std::vector<MED_INFO> devices = {Device(11, "Deck 1", "Sony 9-pin"), Device(12, "GPI", "GPI/GPO board"),
                                         Device(13, "R2", "Dummy router")};
  const u8 title[] = "\x0D" "Select Router";
  struct Case {
    const char* what;
    std::function<void(DevmanUiTest*, QVWIND*, u32)> turn;
    i32 answer;
  };
  const Case cases[] = {
      {"OK at once takes the first row, where the selection starts",
       [](DevmanUiTest*, QVWIND* w, u32 turn) {
         if (turn == 1) QV_WIND_HIT_ELEMENT(w, 1);
       },
       0},
      {"a double click on the third row confirms it",
       [](DevmanUiTest*, QVWIND* w, u32 turn) {
         if (turn == 1 || turn == 2) ClickAt(w, Cell(w, 3, 2, 0));
       },
       2},
      {"a click on the second row, then OK",
       [](DevmanUiTest*, QVWIND* w, u32 turn) {
         if (turn == 1) ClickAt(w, Cell(w, 3, 1, 1));
         if (turn == 4) QV_WIND_HIT_ELEMENT(w, 1);
       },
       1},
      {"Cancel", [](DevmanUiTest*, QVWIND* w, u32 turn) {
         if (turn == 1) QV_WIND_HIT_ELEMENT(w, 2);
       },
       -1},
  };
  QV_DLG_ON_MODAL(6053, Turn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> cells;
    std::string shownTitle;
    gTurn = [&](QVWIND* w, u32 turn) {
      if (turn == 0) {
        shownTitle = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 5)->title);
        const QVCOLUMNLIST* owner = static_cast<const QVCOLUMNLIST*>(List(w, 3)->user);
        for (u32 row = 0; row < 3; ++row)
          for (u16 column = 0; column < 2; ++column) {
            Str255 text{};
            owner->cell(owner->user, row, column, text, nullptr);
            cells.push_back(S(text));
          }
        EXPECT_EQ(S(owner->titles[0]), "Name");
        EXPECT_EQ(S(owner->titles[1]), "Info");
        EXPECT_EQ(owner->widths[0], 100);
        EXPECT_EQ(owner->widths[1], 200);
        EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
        if (c.answer == 0) Shot(w, "device_chooser");
      }
      c.turn(this, w, turn);
    };
    EXPECT_EQ(_DEVMAN_CL_CHOOSE(devices.data(), u32(devices.size()), title), c.answer);
    EXPECT_EQ(shownTitle, "Select Router");
    EXPECT_EQ(cells, (std::vector<std::string>{"Deck 1", "Sony 9-pin", "GPI", "GPI/GPO board", "R2",
                                               "Dummy router"}));
  }
}

TEST_F(DevmanUiTest, WithoutAUserInterfaceTheChooserAnswersTheFirstRowAndAnEmptyListNothing) {
  const std::vector<MED_INFO> devices = {Device(11, "Deck 1", ""), Device(12, "GPI", "")};
  bool opened = false;
  QV_DLG_ON_MODAL(6053, Turn);
  gTurn = [&](QVWIND* w, u32) {
    opened = true;
    QV_DLG_DONE(w, 0);
  };
  ap.flags |= kAP_NO_UI;
  EXPECT_EQ(_DEVMAN_CL_CHOOSE(devices.data(), 2, nullptr), 0);
  EXPECT_EQ(_DEVMAN_CL_CHOOSE(devices.data(), 0, nullptr), -1);
  ap.flags &= ~kAP_NO_UI;
  EXPECT_FALSE(opened);
  // with the interface an empty list still opens; OK with nothing selected answers nothing
  gTurn = [&](QVWIND* w, u32 turn) {
    opened = true;
    if (turn == 1) QV_WIND_HIT_ELEMENT(w, 1);
  };
  EXPECT_EQ(_DEVMAN_CL_CHOOSE(devices.data(), 0, nullptr), -1);
  EXPECT_TRUE(opened);
}

}  // namespace
