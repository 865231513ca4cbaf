// The VDCP client's monitor window on the window layer itself, from the program's resource file:
// its boxes follow the error bytes and port statuses of the driver record when it is marked
// changed, most significant bit first; a click puts out an error box but not a port status box.
#include <gtest/gtest.h>

#include "controls/controls_fixture.h"
#include "recorders/vdcp/vdcp.h"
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

}  // namespace
