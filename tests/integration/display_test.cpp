// The server with a display: without --display, or with one that will not open, it serves as
// before; with its own Xvfb, a user clicks the "Server" menu and "Settings…", the settings
// dialog appears centred on the display, and its OK button saves the settings.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device_server.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

class DisplayTest : public DeviceServer {
 protected:
  std::string ServerSettings() const {
    for (const auto& e : fs::recursive_directory_iterator(home))
      if (e.path().filename() == "Server Settings.intel") return e.path().string();
    return {};
  }
};

TEST_F(DisplayTest, ADisplayThatWillNotOpenLeavesTheServerServingHeadless) {
  ServerProcess server(home, port);
  server.SetExtraArguments({"--display", "unix:65531"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Cannot open the display") != std::string::npos; }))
      << Log();
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// The top-level windows of the display that are mapped, with their geometry.
struct Shown {
  Window w;
  int x, y, width, height;
  bool override;
};
std::vector<Shown> MappedWindows(const Xvfb& x) {
  std::vector<Shown> out;
  for (Window w : x.Stacking()) {
    if (!x.Mapped(w)) continue;
    Shown s{w, 0, 0, 0, 0, x.OverrideRedirect(w)};
    x.Geometry(w, &s.x, &s.y, &s.width, &s.height);
    out.push_back(s);
  }
  return out;
}

TEST_F(DisplayTest, TheSettingsMenuOnTheDisplayOpensTheDialogWhoseOkSavesTheSettings) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  ServerProcess server(home, port);
  server.SetExtraArguments({"--display", x.Name()});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  // the menu bar: a dock window across the top, 22 pixels high
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    for (const Shown& s : MappedWindows(x))
      if (s.y == 0 && s.width == 1024 && s.height == 22) return true;
    return false;
  })) << Log();
  // the splash (the about window, 560 x 280) holds the menu bar for its three seconds, then goes
  const auto splash = [&] {
    for (const Shown& s : MappedWindows(x))
      if (s.width == 560 && s.height == 280) return true;
    return false;
  };
  EXPECT_TRUE(ServerProcess::WaitFor(splash)) << "the splash at start";
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return !splash(); })) << Log();
  // "Server" is the bar's second title: "TAVIK" from 10 in 6-pixel characters, then a 20-pixel gap
  x.MoveTo(78, 10);
  x.Button(1, true);
  Shown pulldown{};
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    for (const Shown& s : MappedWindows(x))
      if (s.override && s.y == 22 && s.x == 50) {
        pulldown = s;
        return true;
      }
    return false;
  })) << Log();
  x.MoveTo(pulldown.x + 20, pulldown.y + 10);  // "Settings…"
  x.Button(1, false);
  // the settings dialog: 620 x 400 inside its frame, centred
  Shown dialog{};
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    for (const Shown& s : MappedWindows(x))
      if (s.width == 622 && s.height == 417) {
        dialog = s;
        return true;
      }
    return false;
  })) << Log();
  EXPECT_LE(std::abs(dialog.x + dialog.width / 2 - 512), 1);
  EXPECT_GT(dialog.y, 22);
  // a probe: the title bar is drawn, the content is not the title bar's colour (the window may be
  // mapped a moment before its first picture reaches the display)
  EXPECT_TRUE(ServerProcess::WaitFor([&] {
    const std::vector<std::uint32_t> image = x.Image(dialog.w, dialog.width, dialog.height);
    return image.size() == std::size_t(dialog.width) * std::size_t(dialog.height) &&
           image[std::size_t(8) * std::size_t(dialog.width) + 300] != image[std::size_t(200) * std::size_t(dialog.width) + 300];
  })) << Log();

  const auto before = fs::file_time_type::clock::now();
  x.Click(dialog.x + 1 + 560, dialog.y + 16 + 374);  // OK
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return !x.Mapped(dialog.w); })) << Log();
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    const std::string path = ServerSettings();
    std::error_code ec;
    return !path.empty() && fs::last_write_time(path, ec) >= before && !ec;
  })) << Log();
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(DisplayTest, WhenTheDisplayGoesTheServerLogsItOnceAndServesOn) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(800, 600));
  ServerProcess server(home, port);
  server.SetExtraArguments({"--display", x.Name()});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return !MappedWindows(x).empty(); })) << Log();
  x.Stop();
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Lost the display") != std::string::npos; })) << Log();
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  const std::string log = Log();
  std::size_t lines = 0;
  for (std::size_t at = log.find("Lost the display"); at != std::string::npos; at = log.find("Lost the display", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
