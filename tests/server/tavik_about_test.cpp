// The about window on the real window layer with the program's resources and menu bar: what it
// shows, that it opens once, not without its picture or a window layer, and how it goes (a click,
// the loss of the focus, its seconds on the stopped clock), giving the menu bar back.
#include <gtest/gtest.h>

#include <string>

#include "controls/controls_fixture.h"
#include "framework/qv_app.h"
#include "platform/os_clock.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "server/tavik_about.h"
#include "ui/qv_menu.h"
#include "ui/qv_wind.h"

namespace {

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

constexpr u32 kBOUT = 0x426F7574;

class AboutTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    ap.menuBarId = 128;
    _QV_MENU_INIT();
    ASSERT_NE(ap.menuBar, nullptr);
  }
  void TearDown() override {
    if (gTAVIK_ABOUT_WIND) QV_WIND_KILL(gTAVIK_ABOUT_WIND);
    ControlsFixture::TearDown();
  }
  static int Windows() {
    int n = 0;
    for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next) n += w->classId == kBOUT;
    return n;
  }
  static void Idle(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      Drain();
      _QV_WIND_IDLE_ALL();
    }
  }
  static u16 BarDisabled() { return ap.menuBar->disableCount; }
};

TEST_F(AboutTest, ItShowsThePictureWithTheNameAndTheVersionDrawnOverIt) {
  struct Case {
    const char* what;
    const u8* version;
    const char* shown;
  };
  const Case cases[] = {
      {"no version", nullptr, "Version 2.2"},
      {"an empty version", reinterpret_cast<const u8*>("\0"), "Version 2.2"},
      {"a version of its own", reinterpret_cast<const u8*>("\x0BVersion 3.1"), "Version 3.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAVIK_ABOUT(3301, c.version, 0);
    QVWIND* w = gTAVIK_ABOUT_WIND;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->classId, kBOUT);
    EXPECT_EQ(S(gTAVIK_ABOUT_VERSION_STRING), c.shown);
    EXPECT_EQ(gTAVIK_ABOUT_TIMEOUT, 0u) << "no seconds: it waits for a click";
    u16 width = 0, height = 0;
    QV_VIEW_GET_SIZE(w->view, &width, &height);
    EXPECT_EQ(width, 560);
    EXPECT_EQ(height, 280);
    EXPECT_TRUE(w->view->visible);
    EXPECT_EQ(BarDisabled(), 1) << "the menu bar is held off while it shows";
    // centred on the screen (800 x 600 below a 22-pixel menu bar)
    const OS_RECT r = w->view->window->content;
    EXPECT_NEAR((r.left + r.right) / 2, 400, 2);
    EXPECT_NEAR((r.top + r.bottom) / 2, (22 + 600) / 2, 12);

    Idle(3);
    OS_SURFACE* shot = nullptr;
    ASSERT_TRUE(OS_WIN_COMPOSE_WINDOW(w->view->window, &shot));
    const OS_IMAGE img = Snapshot(shot);
    OS_SURF_DISPOSE(shot);
    if (c.version == nullptr) OS_PNG_WRITE((ArtefactDir() / "about.png").string(), img);
    // The texts stand in light grey on the right half (from x = 283) at their baselines: the name
    // above 118, the version above 154, the two maker lines above 255 and 269; the left half keeps
    // the picture.
    const auto light = [&](int top, int bottom, int left, int right) {
      int n = 0;
      for (int y = top; y < bottom; ++y)
        for (int x = left; x < right && x < img.width; ++x) {
          const u32 p = img.argb[size_t(y) * size_t(img.width) + size_t(x)];
          n += ((p >> 16) & 0xFF) > 0xD0 && ((p >> 8) & 0xFF) > 0xD0 && (p & 0xFF) > 0xD0;
        }
      return n;
    };
    EXPECT_GT(light(96, 119, 283, 560), 150) << "the program's name";
    EXPECT_GT(light(140, 155, 283, 560), 40) << "the version";
    EXPECT_GT(light(245, 256, 283, 560), 20) << "the notice";
    EXPECT_GT(light(259, 270, 283, 560), 20) << "the web address";
    EXPECT_EQ(light(160, 240, 283, 560), 0) << "nothing between the version and the notice";

    // a second call opens nothing and changes nothing
    TAVIK_ABOUT(3301, reinterpret_cast<const u8*>("\x05Other"), 5);
    EXPECT_EQ(Windows(), 1);
    EXPECT_EQ(S(gTAVIK_ABOUT_VERSION_STRING), c.shown);
    EXPECT_EQ(gTAVIK_ABOUT_TIMEOUT, 0u);
    QV_WIND_KILL(w);
    EXPECT_EQ(gTAVIK_ABOUT_WIND, nullptr);
    EXPECT_EQ(gTAVIK_ABOUT_PICTURE, nullptr);
    EXPECT_EQ(BarDisabled(), 0);
  }
}

TEST_F(AboutTest, WithoutItsPictureOrAWindowLayerNothingOpens) {
  TAVIK_ABOUT(3399, nullptr, 0);
  EXPECT_EQ(gTAVIK_ABOUT_WIND, nullptr);
  EXPECT_EQ(Windows(), 0);
  EXPECT_EQ(BarDisabled(), 0);
  ap.flags |= kAP_NO_UI;
  TAVIK_ABOUT(3301, nullptr, 3);
  ap.flags &= ~kAP_NO_UI;
  EXPECT_EQ(gTAVIK_ABOUT_WIND, nullptr);
  EXPECT_EQ(gTAVIK_ABOUT_PICTURE, nullptr);
  EXPECT_EQ(Windows(), 0);
  EXPECT_EQ(BarDisabled(), 0);
}

TEST_F(AboutTest, ItClosesAfterItsSecondsOnAClickOrWhenItLosesTheFocus) {
  struct Case {
    const char* what;
    i16 seconds;
    int closeBy;  // 0 the clock, 1 a click in it, 2 the focus lost
  };
  const Case cases[] = {{"seconds 5", 5, 0}, {"a click", 0, 1}, {"a click before its seconds", 5, 1}, {"the focus lost", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAVIK_ABOUT(3301, nullptr, c.seconds);
    QVWIND* w = gTAVIK_ABOUT_WIND;
    ASSERT_NE(w, nullptr);
    if (c.closeBy == 0) {
      OS_CLOCK_ADVANCE_US(4'900'000);
      Idle(3);
      EXPECT_EQ(gTAVIK_ABOUT_WIND, w) << "still open 4.9 s after";
      OS_CLOCK_ADVANCE_US(100'000);
    } else {
      Idle(2);
      ASSERT_EQ(gTAVIK_ABOUT_WIND, w) << "nothing closes it by itself";
      if (c.closeBy == 1) Press(w, QVPOINT{140, 260});
      else _QV_WIND_CALL(w, kQVWIND_MSG_FOCUS_LOST, 0, 0, nullptr, 0);
    }
    Idle(2);
    EXPECT_EQ(gTAVIK_ABOUT_WIND, nullptr);
    EXPECT_EQ(Windows(), 0);
    EXPECT_EQ(gTAVIK_ABOUT_PICTURE, nullptr);
    EXPECT_EQ(BarDisabled(), 0) << "the menu bar is given back";
  }
}

}  // namespace
