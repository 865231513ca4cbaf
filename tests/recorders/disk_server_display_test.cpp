// The disk-server drivers' windows on a display of the test's own (Xvfb) through the X11
// presenter, driven by XTEST like a user's mouse: a box of the VDCP setup clicked and the dialog
// confirmed with OK; a row of the emulator's ID list clicked and taken out with Remove.
#include <gtest/gtest.h>

#include <string>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "framework/mem.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_present.h"
#include "support/xvfb.h"
#include "ui/qv_desktop.h"

namespace {

class DiskServerDisplayTest : public ControlsFixture {
 protected:
  Xvfb x;
  static Xvfb* display;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
    display = &x;
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    _QV_WIND_KILL_ALL();
    OS_PRESENT_CLOSE();
    x.Stop();
    display = nullptr;
    ControlsFixture::TearDown();
  }
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  // A click on the display in the middle of an element.
  static void ClickOn(QVWIND* w, u16 element) {
    QVRECT r{};
    ASSERT_TRUE(QV_ELEMENT_GETPOS(w, element, &r));
    QVPOINT local{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
    QVPOINT global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
    display->Click(global.h, global.v);
  }
};
Xvfb* DiskServerDisplayTest::display = nullptr;

TEST_F(DiskServerDisplayTest, TheVdcpSetupTakesAClickOnABoxAndOkFromTheDisplay) {
  static bool flipped, answered;
  flipped = answered = false;
  QV_DLG_ON_MODAL(6016, [](QVWIND* d, u32 turn, void*) -> u8 {
    if (turn) return 1;
    for (int i = 0; i < 5; ++i) Turn();
    ClickOn(d, kVDCP_SETUP_STOP_AS_STILL);
    flipped = Xvfb::Until([d] { return QV_ELEMENT_GETVAL(d, kVDCP_SETUP_STOP_AS_STILL) == 1; }, Turn);
    ClickOn(d, 1);
    answered = Xvfb::Until([d] { return !QV_WIND_EXISTS(d) || !(d->flags & kQVWIND_MODAL); }, Turn);
    return 1;
  });
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  EXPECT_EQ(VDCP_EDIT_PREFS(&prefs), 1);
  EXPECT_TRUE(flipped);
  EXPECT_TRUE(answered);
  EXPECT_EQ(prefs.stopAsStill, 1);
}

TEST_F(DiskServerDisplayTest, AClickedRowOfTheEmulatorsListGoesWithRemove) {
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  VdcpEmu* e = VDCP_EMU_NEW(&prefs, [](VdcpEmu*, u32, u32, u32, void* data, void*, u32) -> u32 {
    if (data) *static_cast<u32*>(data) = 0;
    return 0;
  }, nullptr);
  ASSERT_NE(e, nullptr);
  auto* w = static_cast<QVWIND*>(e->monitor);
  ASSERT_NE(w, nullptr);
  for (const char* id : {"\x05" "First", "\x06" "Second", "\x05" "Third"})
    VDCP_EMU_ADD_FILE(e, nullptr, 0, reinterpret_cast<ConstStringPtr>(id), SMPTE_REC(SMPTE_MAKE(0, 0, 10, 0)),
                      SMPTERec{});
  for (int i = 0; i < 5; ++i) Turn();
  _QV_WIND_IDLE_ALL();
  // a click on the third row through the display selects it
  const QVRECT cell = N_RV_GETITEMRECT(static_cast<NROWVIEW*>(e->list), 0, 0, 0, 2);
  QVPOINT local{i16((cell.top + cell.bottom) / 2), i16((cell.left + cell.right) / 2)}, global{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
  display->Click(global.h, global.v);
  ASSERT_TRUE(Xvfb::Until([e] { return QV_UI()->columnListSelected(e->list) == 2; }, Turn));
  ClickOn(w, kVDCP_EMU_MON_REMOVE);
  EXPECT_TRUE(Xvfb::Until([e] { return e->ids.count == 2; }, Turn));
  ASSERT_EQ(e->deletedPending.count, 1);
  const VdcpClip* gone = MEM_DB_AT<VdcpClip>(e->deletedPending.items, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gone->id + 1), gone->id[0]), "Third");
  VDCP_EMU_KILL(&e);
}

}  // namespace
