// The disk-server players' driver settings on the window layer: "Driver Settings..." of the player
// setup dialog opens the driver's own dialog (VDCP and MediaStream and Omneon via VDCP: 6016, AMP:
// the same, VideoStore: 4630), and what is confirmed there reaches the player's stored settings
// once the setup dialog is confirmed too; the VDCP emulator's settings open its dialog 6019.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "players/mpr_fixture.h"
#include "players/mpr_moni.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_amp.h"
#include "recorders/vdcp/vdcp_emu.h"
#include "recorders/vsr/vsr.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"

namespace {

// The driver dialog's answer: what is typed where, then OK.
u16 gDriverElement = 0;
const char* gTyped = nullptr;
u32 gDriverDialogs = 0;
u8 DriverTurn(QVWIND* d, u32, void*) {
  ++gDriverDialogs;
  Str255 text;
  QV_PSTR_FROM_C(text, gTyped);
  QV_ELEMENT_SETVAL_BY_TYPE(d, gDriverElement, kQVVAL_PSTR, text);
  QV_WIND_HIT_ELEMENT(d, 1);
  return 1;
}

// The player setup dialog: "Driver Settings..." first, then OK.
u8 SetupTurn(QVWIND* d, u32, void*) {
  QV_WIND_HIT_ELEMENT(d, 4);
  QV_WIND_HIT_ELEMENT(d, 1);
  return 1;
}

class DiskServerSetupTest : public PlayerTestOn<ControlsFixture> {
 protected:
  void SetUp() override {
    PlayerTestOn<ControlsFixture>::SetUp();
    N_CONTROLS_INSTALL();
    gDriverDialogs = 0;
    QV_DLG_ON_MODAL(4203, SetupTurn);
    for (u16 id : {6016, 6019, 4630}) QV_DLG_ON_MODAL(id, DriverTurn);
  }
  void TearDown() override {
    MPR_KILL();
    QV_DLG_ON_MODAL(0, nullptr);
    PlayerTestOn<ControlsFixture>::TearDown();
  }
};

TEST_F(DiskServerSetupTest, DriverSettingsOfTheSetupDialogReachThePlayersStoredSettings) {
  struct Case {
    u16 type;
    const char* what;
    u16 element;
    const char* typed;
  };
  static const Case kCASES[] = {
      {kMPR_VDCP2, "VDCP", kVDCP_SETUP_PLAY_PORT, "7"},
      {kMPR_VDCP, "Omneon via VDCP", kVDCP_SETUP_PLAY_PORT, "8"},
      {kMPR_VDCP3, "MediaStream", kVDCP_SETUP_PLAY_PORT, "9"},
      {kMPR_VDCP_AMP, "AMP", kVDCP_SETUP_PLAY_PORT, "4"},
      {kMPR_VSR, "VideoStore", kVSR_SETUP_SLOT, "3"},
  };
  std::vector<DEVSETUP> setups;
  u32 id = 10;
  for (const Case& c : kCASES) {
    DEVSETUP s = Setup(c.type, c.what, id++);
    if (c.type == kMPR_VSR) VSR_INIT_PREFS(reinterpret_cast<VsrPrefs*>(s.driver));
    else if (c.type == kMPR_VDCP_AMP) VDCP_AMP_INIT_PREFS(reinterpret_cast<VdcpPrefs*>(s.driver));
    else VDCP_INIT_PREFS(reinterpret_cast<VdcpPrefs*>(s.driver));
    setups.push_back(s);
  }
  StartWith(setups);
  id = 10;
  for (const Case& c : kCASES) {
    SCOPED_TRACE(c.what);
    MPR_DEV* p = _MPR_DEV_FIND(nullptr, id++, 0);
    ASSERT_NE(p, nullptr);
    gDriverElement = c.element;
    gTyped = c.typed;
    const u32 before = gDriverDialogs;
    ASSERT_EQ(_MPR_EDIT_PREFS(&p->setup, p), 1);
    EXPECT_EQ(gDriverDialogs, before + 1) << "the driver's own dialog opened";
    if (c.type == kMPR_VSR)
      EXPECT_EQ(reinterpret_cast<const VsrPrefs*>(p->setup.driver)->slot, u16(std::atoi(c.typed)));
    else
      EXPECT_EQ(reinterpret_cast<const VdcpPrefs*>(p->setup.driver)->playPort, u8(std::atoi(c.typed)));
  }
}

TEST_F(DiskServerSetupTest, TheVdcpEmulatorsSettingsOpenItsOwnDialog) {
  DEVSETUP s = Setup(kMPR_VDCP2, "Automation", 60);
  VDCP_INIT_PREFS(reinterpret_cast<VdcpPrefs*>(s.driver));
  WriteSetups("MPR Emulator Setup", {s});
  StartWith({});
  MPR_DEV* e = gMPRSYS->emulators;
  ASSERT_NE(e, nullptr);
  // the emulator's options: box 14 is bit 0x04 (trace)
  QV_DLG_ON_MODAL(6019, [](QVWIND* d, u32, void*) -> u8 {
    ++gDriverDialogs;
    QV_WIND_HIT_ELEMENT(d, 14);
    QV_WIND_HIT_ELEMENT(d, 1);
    return 1;
  });
  ASSERT_EQ(e->main(e, kMPR_SEL_EDIT, &e->setup), 1u);
  EXPECT_EQ(gDriverDialogs, 1u);
  EXPECT_EQ(reinterpret_cast<const VdcpPrefs*>(e->setup.driver)->emuOptions & kVDCP_EMU_OPT_TRACE, kVDCP_EMU_OPT_TRACE);
}

}  // namespace
