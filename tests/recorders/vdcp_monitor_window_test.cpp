// The disk-server drivers' windows on the window layer itself, from the program's resource file:
// the VDCP client's monitor boxes follow the error bytes and port statuses of the driver record
// when it is marked changed, most significant bit first, and a click puts out an error box but not
// a port status box; the VideoStore monitor's address questions send each answered address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/srs422a.h"
#include "recorders/srs422a_emu.h"
#include "recorders/uvw.h"
#include "recorders/vsr/vsr.h"
#include "ui/qv_dlg.h"
#include "ui/layout_check.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

namespace {

class VdcpMonitorWindowTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
};

TEST_F(VdcpMonitorWindowTest, TheBoxesFollowTheErrorBytesAndPortStatusesMostSignificantBitFirst) {
  VdcpDriver d{};
  QVWIND* w = QV_UI()->windowNew(6017, _VDCP_MONITOR_HOOK, &d);
  ASSERT_NE(w, nullptr);
  QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
  QV_WIND_SHOW(w);
  Drain();
  d.errA = 0x80;
  d.errB = 0x01;
  d.errC = 0x40;
  d.ps1 = 0x81;
  d.ps2 = 0x02;
  d.changed = 1;
  _QV_WIND_IDLE_ALL();
  EXPECT_EQ(d.changed, 0) << "the window took the change";
  struct Case {
    u16 box;
    u16 lit;
  };
  const Case cases[] = {{1, 1},  {2, 0},  {8, 0},  {9, 0},  {16, 1}, {17, 0}, {18, 1}, {24, 0},
                        {25, 1}, {26, 0}, {32, 1}, {33, 0}, {39, 1}, {40, 0}};
  for (const Case& c : cases) EXPECT_EQ(QV_ELEMENT_GETVAL(w, c.box), c.lit) << "box " << c.box;
  // nothing changed: an idle leaves the boxes alone
  d.errA = 0;
  _QV_WIND_IDLE_ALL();
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), 1);
  // a click puts out an error box; a port status box only shows
  QV_WIND_HIT_ELEMENT(w, 16);
  QV_WIND_HIT_ELEMENT(w, 25);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 16), 0);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 25), 1);
  EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
  for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
  OS_SURFACE* shot = nullptr;
  if (OS_WIN_COMPOSE_WINDOW(w->view->window, &shot))
    OS_PNG_WRITE((ArtefactDir() / "vdcp_monitor.png").string(), Snapshot(shot));
  OS_SURF_DISPOSE(shot);
  QV_UI()->windowClose(w);
}

// The address is cancelled, the gateway answered, the mask answered with a text that is no
// address: one macro 4C goes out, with 2 and the gateway big-endian.
TEST_F(VdcpMonitorWindowTest, TheVideoStoreMonitorSendsTheConfirmedGatewayAsMacro4C) {
  VsrPrefs prefs;
  VSR_INIT_PREFS(&prefs);
  VsrSlot* slot = VSR_NEW(&prefs, [](void*, u32, u32, u32, void*, void*) -> u32 { return 0; }, nullptr);
  ASSERT_NE(slot, nullptr);
  static std::vector<std::string> asked;
  asked.clear();
  QV_DLG_ON_MODAL(2009, [](QVWIND* q, u32, void*) -> u8 {
    static const char* kAnswers[] = {nullptr, "10.1.2.254", "not an address"};
    const char* answer = asked.size() < 3 ? kAnswers[asked.size()] : nullptr;
    asked.push_back(std::to_string(asked.size()));
    if (!answer) {
      QV_WIND_HIT_ELEMENT(q, 2);
      return 1;
    }
    Str255 text;
    QV_PSTR_FROM_C(text, answer);
    QV_ELEMENT_SETVAL_BY_TYPE(q, 4, kQVVAL_PSTR, text);
    QV_WIND_HIT_ELEMENT(q, 1);
    return 1;
  });
  EXPECT_EQ(_VSR_BASE_MONITOR_HOOK(nullptr, 14, 0, 16, nullptr, 0, slot->base), 1u);
  EXPECT_EQ(asked.size(), 3u) << "address, gateway and mask are asked in turn";
  int sent = 0;
  for (const VsrMacro& m : slot->base->macros) {
    if (!m.inUse || m.command != 0x4C) continue;
    ++sent;
    ASSERT_EQ(m.length, 5);
    EXPECT_EQ(std::vector<u8>(m.data, m.data + 5), (std::vector<u8>{2, 10, 1, 2, 254}));
  }
  EXPECT_EQ(sent, 1);
  // a click on the disk figures asks for them again
  slot->base->diskPending = 0;
  _VSR_BASE_MONITOR_HOOK(nullptr, 14, 0, 17, nullptr, 0, slot->base);
  EXPECT_EQ(slot->base->diskPending, 1);
  VSR_KILL(&slot);
}

// The host choosers of the 9-pin driver, its emulator and the UVW-1400 through the window services'
// host dialog, here one that names a TCP host after each prompt and is confirmed unless told not.
TEST_F(VdcpMonitorWindowTest, TheHostChoosersAskWithTheirPromptsAndKeepWhatWasConfirmed) {
  static std::vector<std::string> prompts;
  static bool confirm;
  prompts.clear();
  QV_UI_SET_SELECT_HOST([](void* address, ConstStringPtr prompt) -> u8 {
    prompts.emplace_back(reinterpret_cast<const char*>(prompt + 1), prompt[0]);
    if (!confirm) return 0;
    CLS_ADR_SET_TCPIP(static_cast<CLS_ADR*>(address), 0x0A000001u + u32(prompts.size()), 9000);
    return 1;
  });
  confirm = true;
  Srs422aPrefs deck{};
  EXPECT_TRUE(SRS422A_EDIT_PREFS(&deck));
  EXPECT_EQ(deck.address.kind, kCLS_ADR_TCPIP);
  UvwPrefs uvw{};
  EXPECT_TRUE(UVW_EDIT_PREFS(&uvw));
  EXPECT_EQ(uvw.kind, kCLS_ADR_TCPIP);
  Srs422aEmuPrefs emu{};
  EXPECT_EQ(SRS422A_EMU_EDIT_PREFS(&emu), 1);
  EXPECT_EQ(emu.slaveConfigured, 1);
  EXPECT_EQ(prompts, (std::vector<std::string>{"Select VTR Connection", "Device Connection", "Select VTR Emu Connection",
                                               "Select VTR Slave Connection"}));
  // both emulator dialogs cancelled: the slave is no longer configured, the addresses stay
  confirm = false;
  const CLS_ADR before = emu.address;
  EXPECT_EQ(SRS422A_EMU_EDIT_PREFS(&emu), 1);
  EXPECT_EQ(emu.slaveConfigured, 0);
  EXPECT_TRUE(CLS_ADR_COMPARE(&emu.address, &before));
  EXPECT_FALSE(SRS422A_EDIT_PREFS(&deck));
  QV_UI_SET_SELECT_HOST(nullptr);
}

}  // namespace
