// The FireWire DV device's monitor window on the window layer itself, with the controls and the
// virtual bus: a deck playing an ffmpeg-made tape of colour bars, captured and shown in the
// window's picture element while "Show Picture" is on, the stream lamp, the dropped lamp, the
// capture pool's meter, and the close box.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "controls/controls_fixture.h"
#include "controls/n_vu.h"
#include "framework/qv_async.h"
#include "platform/os_clock.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"
#include "streams/fwdv_private.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"

namespace {

constexpr u64 kDECK = 0x0800460102030405ull;

class FwdvWindowTest : public ControlsFixture {
 protected:
  FWDV_DEVICE* dev = nullptr;
  QVWIND* window = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    const std::filesystem::path tape = ArtefactDir() / "bars.dv";
    const std::string make = "ffmpeg -v error -y -f lavfi -i smptebars=size=720x576:rate=25 -t 2 -c:v dvvideo "
                             "-pix_fmt yuv420p -f dv '" + tape.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_TRUE(MST_INIT());
    OS_FW_BUS_CREATE();
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, false, tape.string()}));
  }
  void TearDown() override {
    if (dev) FWDV_DEVICE_CLOSE(&dev);
    for (int i = 0; i < 20 && gMSTSYS && gMSTSYS->active; ++i) _MST_IDLE_TASKS(nullptr);
    OS_FW_BUS_DESTROY();
    _MST_KILL();
    _GVR_KILL();
    ControlsFixture::TearDown();
  }
  void Open(u32 options) {
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    p.deviceType = kFWDV_TYPE_STREAM;
    p.options = options;
    Str63 name;
    QV_PSTR_FROM_C(name, "Studio DV", 63);
    dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, nullptr, 0, name, &p);
    ASSERT_NE(dev, nullptr);
    for (QVWIND* w = gWINDLIST; w; w = w->next)
      if (w->classId == FOURCC("FIRm")) window = w;
    ASSERT_TRUE(QV_WIND_EXISTS(window));
    QV_WIND_SHOW(window);
    Pass();
  }
  static void Pass() {
    _QV_ASYNC_IDLE(nullptr);
    _GVR_IDLE(nullptr);
    _MST_IDLE_TASKS(nullptr);
    _QV_WIND_IDLE_ALL();
    Drain();
  }
  // Frames of the deck on the clock, taken by the bus's thread, and passes until the condition
  // holds (at most 20 s of real time).
  bool Run(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      OS_CLOCK_ADVANCE_US(40000);
      OS_FW_BUS_SETTLE();
      Pass();
      std::this_thread::yield();
    }
    return true;
  }
  QVELEMENT* El(u16 index) const { return QV_ELEMENT_FIND_BY_INDEX(window->elements, index); }
  void Click(u16 index) {
    QVELEMENT* e = El(index);
    ASSERT_NE(e, nullptr) << index;
    Press(window, QVPOINT{i16((e->rect.top + e->rect.bottom) / 2), i16(e->rect.left + 6)});
    Pass();
  }
  // How many of a row of probes across the picture element are neither black nor grey.
  int Coloured() const {
    const QVRECT r = El(6)->rect;
    int n = 0;
    for (int i = 1; i < 8; ++i) {
      const OS_RGB c = Pixel(window, i16(r.left + (r.right - r.left) * i / 8), i16(r.top + (r.bottom - r.top) / 3));
      const int hi = std::max({c.red, c.green, c.blue}), lo = std::min({c.red, c.green, c.blue});
      if (hi - lo > 0x4000) ++n;
    }
    return n;
  }
  bool Black() const {
    const QVRECT r = El(6)->rect;
    const OS_RGB c = Pixel(window, i16((r.left + r.right) / 2), i16((r.top + r.bottom) / 2));
    return c.red < 0x1000 && c.green < 0x1000 && c.blue < 0x1000;
  }
};

TEST_F(FwdvWindowTest, CaptureShowsTheDecksBarsWhileShowPictureIsOnAndBlackWithoutIt) {
  Open(kFWDV_TRANSCODE);
  EXPECT_EQ(window->view->title[0] > 0, true);
  Click(7);  // "Show Picture" on
  EXPECT_EQ(QV_ELEMENT_GETVAL(window, 7), 1);
  EXPECT_TRUE(dev->pictureMonitor);
  Click(1);  // capture
  ASSERT_TRUE(Run([&] { return Coloured() >= 5; })) << "the bars in element 6";
  EXPECT_TRUE(Run([&] { return El(8)->value == 1; })) << "the stream lamp is lit while the stream runs";
  {
    const QVRECT r = El(8)->rect;
    const OS_RGB c = Pixel(window, i16((r.left + r.right) / 2), i16((r.top + r.bottom) / 2));
    EXPECT_TRUE(c.green > 0x8000 && c.red < 0x4000 && c.blue < 0x4000) << "green: " << c.red << " " << c.green << " " << c.blue;
  }
  OS_SURFACE* into = nullptr;
  if (OS_WIN_COMPOSE_WINDOW(window->view->window, &into)) OS_PNG_WRITE((ArtefactDir() / "firewire.png").string(), Snapshot(into));
  OS_SURF_DISPOSE(into);
  // The pool's meter: zones at 75, 100 and 125 of a pool of 125.
  NVUMETER* m = static_cast<NVUMETER*>(El(10)->controlState);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->level[0], 75u);
  EXPECT_EQ(m->level[1], 100u);
  EXPECT_EQ(m->level[2], 125u);
  Click(7);  // off: the picture stops
  EXPECT_FALSE(dev->pictureMonitor) << "the flag is kept";
  Click(3);  // stop
  EXPECT_TRUE(Run([&] { return El(8)->value == 0; })) << "and dark once it stops";
  QV_VIEW_REFRESH(window->view);
  Drain();
  EXPECT_TRUE(Black()) << "the element is black without a picture";
}

TEST_F(FwdvWindowTest, TheCloseBoxHidesTheWindow) {
  Open(0);
  OS_INPUT_MOUSE_DOWN(OS_POINT{BoxCentre(window->view, kOS_PART_CLOSE).v, BoxCentre(window->view, kOS_PART_CLOSE).h}, 0);
  Drain();
  ASSERT_TRUE(QV_WIND_EXISTS(window));
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(window->view));
}

}  // namespace
