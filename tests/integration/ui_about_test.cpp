// The about window in the running server on an Xvfb of the test's own: the script chooses the first
// item of the program's menu, the snapshot lists the about window (2016, class 'Bout') the size of
// its picture and shows the program's name and version drawn over it; a click in it on the display
// closes it, the script's later snapshot no longer lists it, and clients go on listing devices
// meanwhile. Headless the same item opens the window too, which waits for its click.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "device_server.h"
#include "platform/os_png.h"
#include "support/xvfb.h"

namespace {

struct AboutWindow {
  bool found = false;
  int top = 0, left = 0, bottom = 0, right = 0, visible = 0;
};

AboutWindow FindAbout(const std::string& listing) {
  static const std::regex kWindow(
      R"re(window class=0x426F7574 dlog=2016 title="[^"]*" layer=\S+ rect=(-?\d+) (-?\d+) (-?\d+) (-?\d+) visible=(\d) hilited=\d)re");
  AboutWindow a;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kWindow)) continue;
    a.found = true;
    a.top = std::stoi(m[1]);
    a.left = std::stoi(m[2]);
    a.bottom = std::stoi(m[3]);
    a.right = std::stoi(m[4]);
    a.visible = std::stoi(m[5]);
  }
  return a;
}

using UiAboutTest = DeviceServer;

TEST_F(UiAboutTest, TheAboutItemShowsTheAboutWindowUntilAClickClosesIt) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  // the second snapshot comes long after the first, when the window has been clicked away
  std::ofstream(home + "/ui.txt") << "wait 10\n"
                                     "menu 128 1\n"
                                     "wait 10\n"
                                     "snap shown\n"
                                     "wait 900\n"
                                     "snap closed\n"
                                     "wait 100000\n";
  ServerProcess server(home, port);
  server.SetExtraArguments({"--ui-script", home + "/ui.txt", "--display", x.Name()});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("shown.txt"); })) << Log();
  const std::string listing = Read("shown.txt");
  const AboutWindow about = FindAbout(listing);
  ASSERT_TRUE(about.found) << listing;
  EXPECT_EQ(about.visible, 1);
  EXPECT_EQ(about.bottom - about.top, 280) << "the picture's height";
  EXPECT_EQ(about.right - about.left, 560) << "the picture's width";
  EXPECT_NEAR((about.left + about.right) / 2, 512, 2) << "centred";
  // while it is up the server serves on
  EXPECT_EQ(ListFirstDeviceName(), "New Device");

  // the name and the version are drawn in light grey on the right half of the picture
  OS_IMAGE shot;
  ASSERT_TRUE(OS_PNG_READ(home + "/shown.png", &shot));
  const auto light = [&](int top, int bottom) {
    int n = 0;
    for (int v = about.top + top; v < about.top + bottom; ++v)
      for (int h = about.left + 283; h < about.right; ++h) {
        const u32 p = shot.argb[size_t(v) * size_t(shot.width) + size_t(h)];
        n += ((p >> 16) & 0xFF) > 0xD0 && ((p >> 8) & 0xFF) > 0xD0 && (p & 0xFF) > 0xD0;
      }
    return n;
  };
  ASSERT_TRUE(about.bottom < shot.height && about.right <= shot.width) << listing;
  EXPECT_GT(light(96, 119), 150) << "the program's name";
  EXPECT_GT(light(140, 155), 40) << "\"Version 2.2\"";
  EXPECT_EQ(light(160, 240), 0) << "nothing between the version and the maker's lines";

  // a click in it on the display (our global coordinates are the screen's) closes it
  const auto aboutShown = [&] {
    for (Window w : x.Stacking()) {
      int wx = 0, wy = 0, ww = 0, wh = 0;
      if (x.Mapped(w) && x.Geometry(w, &wx, &wy, &ww, &wh) && ww == 560 && wh == 280) return true;
    }
    return false;
  };
  ASSERT_TRUE(ServerProcess::WaitFor(aboutShown)) << Log();
  x.Click(about.left + 100, about.top + 100);
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return !aboutShown(); })) << Log();
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("closed.txt"); }, std::chrono::seconds(60))) << Log();
  EXPECT_FALSE(FindAbout(Read("closed.txt")).found) << Read("closed.txt");
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0) << Log();
}

}  // namespace
