// The about box in the running server on an Xvfb of the test's own: the script chooses the first
// item of the program's menu, the snapshot lists the text window with its title and shows its
// text; a click on its done button on the display closes it, the script's later snapshot no longer
// lists it, and clients go on listing devices meanwhile.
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
  int top = 0, left = 0, visible = 0;
  int textTop = 0, textLeft = 0, textBottom = 0, textRight = 0;
  int done = 0;  // the done button's element index
  int doneV = 0, doneH = 0;  // its centre in the window
};

// The text window (class 'TWND') titled as the about box, with its text area and done button.
AboutWindow FindAbout(const std::string& listing) {
  static const std::regex kWindow(
      R"re(window class=0x54574E44 dlog=\d+ title="About TAVIK Device Server" layer=\S+ rect=(-?\d+) (-?\d+) (-?\d+) (-?\d+) visible=(\d) hilited=\d)re");
  static const std::regex kElement(
      R"re(  element index=(\d+) kind=(\d+) value=\d+ title="([^"]*)" rect=(-?\d+) (-?\d+) (-?\d+) (-?\d+))re");
  AboutWindow a;
  bool inside = false;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kWindow)) {
      a.found = inside = true;
      a.top = std::stoi(m[1]);
      a.left = std::stoi(m[2]);
      a.visible = std::stoi(m[5]);
      continue;
    }
    if (line.rfind("window ", 0) == 0) inside = false;
    if (!inside || !std::regex_match(line, m, kElement)) continue;
    if (std::stoi(m[1]) == 1) {
      a.textTop = std::stoi(m[4]);
      a.textLeft = std::stoi(m[5]);
      a.textBottom = std::stoi(m[6]);
      a.textRight = std::stoi(m[7]);
    }
    if (std::stoi(m[2]) == 1 && m[3] == "OK") {
      a.done = std::stoi(m[1]);
      a.doneV = (std::stoi(m[4]) + std::stoi(m[6])) / 2;
      a.doneH = (std::stoi(m[5]) + std::stoi(m[7])) / 2;
    }
  }
  return a;
}

using UiAboutTest = DeviceServer;

TEST_F(UiAboutTest, TheAboutItemShowsTheAboutTextUntilDoneClosesIt) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  // the second snapshot comes long after the first, when the box has been closed on the display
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
  EXPECT_EQ(about.done, 4) << listing;
  // while the box is up the server serves on
  EXPECT_EQ(ListFirstDeviceName(), "New Device");

  // the text is drawn: glyph pixels on the field, whose colour the area's last row shows
  OS_IMAGE shot;
  ASSERT_TRUE(OS_PNG_READ(home + "/shown.png", &shot));
  const auto pixel = [&](int v, int h) { return shot.argb[size_t(v) * size_t(shot.width) + size_t(h)]; };
  const int top = about.top + about.textTop + 3, bottom = about.top + about.textBottom - 3;
  const int left = about.left + about.textLeft + 3, right = about.left + about.textRight - 3;
  ASSERT_TRUE(top >= 0 && left >= 0 && bottom < shot.height && right < shot.width) << listing;
  const u32 field = pixel(bottom, left + 1);
  int glyphs = 0, glyphsInLastRows = 0;
  for (int v = top; v < bottom; ++v)
    for (int h = left; h < right; ++h)
      if (pixel(v, h) != field) (v > bottom - 20 ? glyphsInLastRows : glyphs)++;
  EXPECT_GT(glyphs, 200) << "no text in the about box";
  EXPECT_EQ(glyphsInLastRows, 0) << "the text is short and sits at the top";

  // done, clicked on the display (our global coordinates are the screen's), closes it
  const auto aboutShown = [&] {
    for (Window w : x.Stacking()) {
      int wx = 0, wy = 0, ww = 0, wh = 0;
      if (x.Mapped(w) && x.Geometry(w, &wx, &wy, &ww, &wh) && wx == about.left - 1 && wy < about.top &&
          wy + wh > about.top + about.textBottom)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(ServerProcess::WaitFor(aboutShown)) << Log();
  x.Click(about.left + about.doneH, about.top + about.doneV);
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return !aboutShown(); })) << Log();
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("closed.txt"); }, std::chrono::seconds(60))) << Log();
  EXPECT_FALSE(FindAbout(Read("closed.txt")).found) << Read("closed.txt");
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0) << Log();
}

}  // namespace
