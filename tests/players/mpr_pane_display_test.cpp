// The status window's controller on a display of the test's own (Xvfb) through the X11 presenter,
// clicked with XTEST like a user's mouse: Play plays the simulation deck and the display shows the
// lit Play picture; Stop stops it and the picture goes dark again.
#include "players/pane_fixture.h"

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_event.h"
#include "platform/os_present.h"
#include "platform/os_x11.h"
#include "support/xvfb.h"
#include "ui/qv_desktop.h"

namespace {

using namespace pane_test;

class PaneDisplayTest : public PaneFixture {
 protected:
  Xvfb x;
  void SetUp() override {
    PaneFixture::SetUp();
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
  }
  void TearDown() override {
    MPR_KILL();
    OS_PRESENT_CLOSE();
    x.Stop();
    PaneFixture::TearDown();
  }
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    Idle();
    _QV_WIND_IDLE_ALL();
    OS_PRESENT_FLUSH();
  }
  // What the display shows at a point of the status window's view (0xRRGGBB), or 0 when the
  // window is not on it.
  std::uint32_t OnDisplay(QVPOINT local) {
    // the display's window is the whole window, its frame included
    const ::Window xid = OS_X11_HANDLE(status->view->window);
    int left = 0, top = 0, width = 0, height = 0;
    if (!xid || !x.Geometry(xid, &left, &top, &width, &height)) return 0;
    const OS_RECT st = OS_WIN_STRUCTURE(status->view->window);
    const OS_POINT g = Global(status, local);
    const int h = g.h - st.left, v = g.v - st.top;
    if (h < 0 || v < 0 || h >= width || v >= height) return 0;
    const std::vector<std::uint32_t> image = x.Image(xid, width, height);
    return image.empty() ? 0 : image[std::size_t(v) * std::size_t(width) + std::size_t(h)];
  }
  void ClickOnDisplay(u16 element) {
    const OS_POINT g = Global(Page(), Centre(element));
    x.Click(g.h, g.v);
  }
  static QVPOINT Spot(u16 element) {
    const QVRECT r = El(element)->rect;
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2 - 2)};
  }
};

TEST_F(PaneDisplayTest, PlayClickedOnTheDisplayPlaysAndTheDisplayShowsItLit) {
  Start();
  ASSERT_TRUE(Xvfb::Until([&] { return OS_X11_HANDLE(status->view->window) && x.Mapped(OS_X11_HANDLE(status->view->window)); },
                          Turn));
  const QVPOINT play = Spot(kMPR_PANE_PLAY);
  std::uint32_t dark = 0;
  ASSERT_TRUE(Xvfb::Until([&] { return (dark = OnDisplay(play)) != 0; }, Turn));
  ClickOnDisplay(kMPR_PANE_PLAY);
  ASSERT_TRUE(Xvfb::Until([&] { return (StateOf(kDECK) & kMPR_STATE_PLAY) != 0; }, Turn));
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_PLAY}));
  EXPECT_EQ(gSent[0].speed, 100.f);
  // the lit picture reaches the display: green over red
  std::uint32_t lit = 0;
  EXPECT_TRUE(Xvfb::Until([&] {
    lit = OnDisplay(play);
    return ((lit >> 8) & 0xFF) > ((lit >> 16) & 0xFF) + 80;
  }, Turn)) << std::hex << lit << " on the window's own surface " << ProbeAt(status, play).red << " "
             << ProbeAt(status, play).green << " " << ProbeAt(status, play).blue;
  ClickOnDisplay(kMPR_PANE_STOP);
  ASSERT_TRUE(Xvfb::Until([&] { return (StateOf(kDECK) & kMPR_STATE_PLAY) == 0; }, Turn));
  EXPECT_TRUE(Xvfb::Until([&] { return OnDisplay(play) == dark; }, Turn)) << "dark again once stopped";
  EXPECT_EQ(Cmds(), (std::vector<u16>{kMPR_PLAY, kMPR_STOP}));
}

}  // namespace
