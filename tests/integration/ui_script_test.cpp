// The window layer inside the running server, without a display: a script given with --ui-script
// takes snapshots of the connections window, closes it with its close box and looks again, while
// a message client keeps listing the devices.
#include <regex>

#include "device_server.h"
#include "platform/os_png.h"

namespace {

struct WindowLine {
  bool found = false;
  std::string title;
  int top = 0, left = 0, bottom = 0, right = 0;
  int visible = -1, hilited = -1;
};

// The listing's line of the window made from a window template.
WindowLine FindWindow(const std::string& listing, int dlog) {
  static const std::regex kLine(
      R"re(window class=\S+ dlog=(\d+) title="([^"]*)" layer=\S+ rect=(-?\d+) (-?\d+) (-?\d+) (-?\d+) visible=(\d) hilited=(\d))re");
  WindowLine w;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine) || std::stoi(m[1]) != dlog) continue;
    w.found = true;
    w.title = m[2];
    w.top = std::stoi(m[3]);
    w.left = std::stoi(m[4]);
    w.bottom = std::stoi(m[5]);
    w.right = std::stoi(m[6]);
    w.visible = std::stoi(m[7]);
    w.hilited = std::stoi(m[8]);
  }
  return w;
}

u32 Pixel(const OS_IMAGE& image, int v, int h) { return image.argb[size_t(v) * size_t(image.width) + size_t(h)]; }

using UiScriptTest = DeviceServer;

TEST_F(UiScriptTest, TheConnectionsWindowClosesToHiddenAndTheServerGoesOnServing) {
  {
    std::ofstream script(home + "/ui.txt");
    script << "# the connections window, drawn, once the device window in front of it is closed\n"
              "wait 10\n"
              "click \"Device Status\" close\n"
              "wait 2\n"
              "snap first\n"
              "click \"TAVIK Device Server\" close\n"
              "wait 10\n"
              "snap second\n"
              "snap ../escape\n";
  }
  ServerProcess server(home, port);
  server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(ListFirstDeviceName(), "New Device");

  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("first.txt"); })) << Log();
  const WindowLine before = FindWindow(Read("first.txt"), 1000);
  ASSERT_TRUE(before.found) << Read("first.txt");
  EXPECT_EQ(before.title, "TAVIK Device Server");
  EXPECT_EQ(before.visible, 1);
  EXPECT_EQ(before.hilited, 1);
  // the statistics window is made too, and stays hidden until asked for
  const WindowLine stats = FindWindow(Read("first.txt"), 4572);
  EXPECT_TRUE(stats.found);
  EXPECT_EQ(stats.visible, 0);
  // so is the stream router's status window
  const WindowLine router = FindWindow(Read("first.txt"), 3952);
  EXPECT_TRUE(router.found) << Read("first.txt");
  EXPECT_EQ(router.visible, 0);

  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("second.txt"); })) << Log();
  const WindowLine after = FindWindow(Read("second.txt"), 1000);
  ASSERT_TRUE(after.found) << Read("second.txt");
  EXPECT_EQ(after.visible, 0);

  OS_IMAGE first, second;
  ASSERT_TRUE(OS_PNG_READ(home + "/first.png", &first));
  ASSERT_TRUE(OS_PNG_READ(home + "/second.png", &second));
  ASSERT_EQ(first.width, second.width);
  ASSERT_GT(before.top, 12);
  // the middle of the title bar, 11 pixels above the content, against a corner of the desktop
  // that no window covers
  const int v = before.top - 11, h = (before.left + before.right) / 2;
  ASSERT_LT(h, second.width);
  const u32 desktop = Pixel(second, second.height - 2, second.width - 2);
  EXPECT_NE(Pixel(first, v, h), desktop);
  EXPECT_EQ(Pixel(second, v, h), desktop);

  // a snapshot name that would leave the script's folder is refused, and said so
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return Log().find("[UI Script]") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(home + "/../escape.png"));

  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(UiScriptTest, WithoutTheWindowLayerTheScriptDoesNotRunAndTheServerServes) {
  {
    std::ofstream script(home + "/ui.txt");
    script << "snap first\n";
  }
  ServerProcess server(home, port);
  server.SetExtraArguments({"--no-ui", "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  EXPECT_FALSE(Exists("first.txt"));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
