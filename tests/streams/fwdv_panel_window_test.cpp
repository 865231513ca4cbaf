// The FireWire DV settings panels on the window layer itself, with the controls and the virtual
// bus: run modally from the program's resource file and scripted step by step, the way an operator
// would use them (typed numbers, boxes that dim their dependants, the host chooser and the device
// list opened from their buttons, the recording kind's pop-up, the tape panel's seek box).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "platform/os_firewire.h"
#include "net/cls_gui.h"
#include "streams/fwdv.h"
#include "streams/gvr_socket.h"
#include "ui/qv_dlg.h"

namespace {

constexpr u64 kDECK = 0x0800460102030405ull;

std::string Text(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The panel's script, a step a turn once the events of the step before are taken.
std::vector<std::function<void(QVWIND*)>> gSteps;
size_t gStep = 0;
u8 Steps(QVWIND* w, u32 turn, void*) {
  if (OS_EVENT_PENDING() && turn < 1000) return 0;
  if (gStep < gSteps.size()) gSteps[gStep++](w);
  else if (QV_WIND_EXISTS(w)) QV_DLG_DONE(w, 2);
  return 0;
}

// What the dialogs opened from the panel showed: every text of their elements and their titles.
std::vector<std::string> gSeen;
u8 Look(QVWIND* w, u32, void*) {
  gSeen.push_back(Text(w->view->title));
  for (QVELEMENT* e = w->elements; e; e = e->next) gSeen.push_back(Text(e->title));
  QV_DLG_DONE(w, 0);  // cancelled
  return 1;
}
// The device list: what it showed, then its first row taken.
u8 TakeFirst(QVWIND* w, u32, void*) {
  gSeen.push_back(Text(w->view->title));
  QV_WIND_HIT_ELEMENT(w, 1);
  if (QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL)) QV_DLG_DONE(w, 1);
  return 1;
}
bool Seen(const std::string& text) { return std::find(gSeen.begin(), gSeen.end(), text) != gSeen.end(); }

class FwdvPanelWindowTest : public ControlsFixture {
 protected:
  FwdvPrefs prefs{};
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    OS_FW_BUS_CREATE();
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, false, ""}));
    gSteps.clear();
    gStep = 0;
    gSeen.clear();
    QV_DLG_ON_MODAL(4902, Steps);
    QV_DLG_ON_MODAL(4903, Steps);
    QV_DLG_ON_MODAL(4552, Look);  // the host chooser
    QV_DLG_ON_MODAL(2013, TakeFirst);  // the list dialog
    QV_UI_SET_SELECT_HOST(CLS_GUI_SELECT_HOST);  // as the program installs it at start
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    QV_UI_SET_SELECT_HOST(nullptr);
    gSteps.clear();
    OS_FW_BUS_DESTROY();
    _GVR_KILL();
    ControlsFixture::TearDown();
  }
  static QVELEMENT* El(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  static bool Enabled(QVWIND* w, u16 index) { return QV_ELEMENT_GETSTATE(w, index) != 0; }
  static f64 Number(QVWIND* w, u16 index) { return QV_UI()->numberFieldValue(w, index); }
  static void Choose(QVWIND* w, u16 element, u16 item) {
    QV_ELEMENT_SETVAL(w, element, item);
    QV_ELEMENT_DISPATCH_VALCHANGED(El(w, element), 1);
  }
};

TEST_F(FwdvPanelWindowTest, TheDvPanelAsAnOperatorUsesIt) {
  gSteps = {
      [](QVWIND* w) {
        EXPECT_EQ(Number(w, 12), 25) << "a zeroed record shows the default sizes";
        EXPECT_EQ(Number(w, 14), 125);
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, 10), 0);
        for (u16 e : {11, 13, 17, 18}) EXPECT_FALSE(Enabled(w, e)) << e << " dimmed without the transcoder";
        EXPECT_FALSE(Enabled(w, 4)) << "no auto switch for a plain stream";
        QV_WIND_HIT_ELEMENT(w, 10);
      },
      [](QVWIND* w) {
        for (u16 e : {11, 18}) EXPECT_TRUE(Enabled(w, e)) << e << " with the transcoder";
        QV_WIND_HIT_ELEMENT(w, 11);  // the ORMIX stream, with its compression and port
      },
      [](QVWIND* w) {
        for (u16 e : {13, 17}) EXPECT_TRUE(Enabled(w, e)) << e << " with the ORMIX stream";
        QV_WIND_HIT_ELEMENT(w, 7);  // behind an auto switch
      },
      [](QVWIND* w) {
        EXPECT_TRUE(Enabled(w, 4));
        QV_WIND_HIT_ELEMENT(w, 4);  // the host chooser opens, and is cancelled
        EXPECT_TRUE(Seen("Set Auto Switch")) << "the host chooser's prompt";
        Choose(w, 20, 3);
        QV_WIND_HIT_ELEMENT(w, 9);  // a device of its own
      },
      [](QVWIND* w) {
        EXPECT_TRUE(Enabled(w, 3));
        QV_WIND_HIT_ELEMENT(w, 3);  // the device list opens, and its first row is taken
        EXPECT_TRUE(Seen("Select a FireWire DV Device"));
      },
      [](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, 1); },
  };
  ASSERT_EQ(FWDV_EDIT_PREFS(&prefs, 0), 1);
  EXPECT_EQ(prefs.playBuffer, 25);
  EXPECT_EQ(prefs.captureBuffer, 125);
  EXPECT_TRUE(prefs.options & kFWDV_TRANSCODE);
  EXPECT_TRUE(prefs.options & kFWDV_ORMIX);
  EXPECT_EQ(prefs.recordKind, 0xFF000002u) << "item 3 of the recording kind";
  EXPECT_EQ(prefs.deviceId, kDECK) << "the deck of the bus, from the list";
}

TEST_F(FwdvPanelWindowTest, TheTapePanelsSeekBoxDimsTheDeviceButton) {
  gSteps = {
      [](QVWIND* w) {
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, 5), 1) << "no device named: any device";
        EXPECT_FALSE(Enabled(w, 3)) << "box 5 on dims button 3";
        QV_WIND_HIT_ELEMENT(w, 5);
      },
      [](QVWIND* w) {
        EXPECT_TRUE(Enabled(w, 3));
        QV_WIND_HIT_ELEMENT(w, 5);
      },
      [](QVWIND* w) {
        EXPECT_FALSE(Enabled(w, 3));
        QV_WIND_HIT_ELEMENT(w, 1);
      },
  };
  ASSERT_EQ(FWDV_EDIT_PREFS(&prefs, 1), 1);
}

}  // namespace
