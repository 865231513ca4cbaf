// The VTR control window in the running server: the default device "New Device" is a dummy VTR,
// whose window is made hidden when the device opens and brought up through the window menu; a
// click on its play button makes the deck play, which a client capturing the device sees in its
// status pushes (message 10, state bit 0x0001), and the snapshot shows the lit play icon on the
// button. Once without a display and once on an Xvfb of the test's own; without the window layer
// (--no-ui) no window is made and the deck stays still.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "device_server.h"
#include "platform/os_png.h"
#include "screenshots.h"
#include "server/devman_cmd.h"
#include "support/xvfb.h"

namespace {

constexpr int kVTR_WINDOW = 7005;
constexpr size_t kSTATE = 8 + 148;  // the state word of a status push

class UiVtrTest : public DeviceServer {
 protected:
  u32 captureId = 0;

  static u32 BE(const std::vector<u8>& b, size_t at) {
    return (u32(b[at]) << 24) | (u32(b[at + 1]) << 16) | (u32(b[at + 2]) << 8) | b[at + 3];
  }
  // Whether a status push from `from` on shows the deck playing.
  bool PlayingSince(size_t from) {
    return ServerProcess::WaitFor([&] {
      Pump();
      for (size_t i = from; i < inbox.got.size(); ++i) {
        const auto& [code, data] = inbox.got[i];
        if (code == kDEVMAN_MSG_STATUS && data.size() >= kSTATE + 4 && (BE(data, kSTATE) & 0x0001)) return true;
      }
      return false;
    });
  }
  // Whether the play button (element 11 of the window's control page) shows the lit icon: green
  // pixels inside its rectangle on the composed screen.
  static int LitPixels(const std::string& listing, const OS_IMAGE& shot) {
    const std::vector<OS_RECT> rects = ListedElementRects(listing, kVTR_WINDOW, "", {11});
    int lit = 0;
    for (const OS_RECT& r : rects)
      for (int v = std::max<int>(r.top, 0); v < std::min<int>(r.bottom, shot.height); ++v)
        for (int h = std::max<int>(r.left, 0); h < std::min<int>(r.right, shot.width); ++h) {
          const u32 p = shot.argb[size_t(v) * size_t(shot.width) + size_t(h)];
          const u32 red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
          lit += green > 0xA0 && red < 0x40 && blue < 0x40;
        }
    return lit;
  }
  void Run(const std::vector<std::string>& extra) {
    std::ofstream(home + "/ui.txt") << "wait 20\n"
                                       "snap hidden\n"
                                       // a command key sets the window menu up, so that its items can be named
                                       "key 48 command\n"
                                       "menu 2005 \"New Device\"\n"
                                       "wait 10\n"
                                       "click \"New Device\" 11\n"
                                       "wait 30\n"
                                       "snap played\n"
                                       "wait 100000\n";
    ServerProcess server(home, port);
    std::vector<std::string> args{"--ui-script", home + "/ui.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    server.SetExtraArguments(args);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(Connect());
    captureId = CaptureDevice(0, "New Device").captureId;
    ASSERT_NE(captureId, 0u);
    const size_t from = inbox.got.size();

    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("played.txt"); })) << Log();
    const std::string hidden = Read("hidden.txt");
    EXPECT_NE(hidden.find("dlog=7005 title=\"New Device\" layer=document rect"), std::string::npos) << hidden;
    EXPECT_TRUE(std::regex_search(hidden, std::regex("dlog=7005 title=\"New Device\".* visible=0"))) << hidden;

    EXPECT_TRUE(PlayingSince(from)) << "the play button's deck plays\n" << Log();
    const std::string played = Read("played.txt");
    EXPECT_TRUE(std::regex_search(played, std::regex("dlog=7005 title=\"New Device\".* visible=1"))) << played;
    OS_IMAGE shot;
    ASSERT_TRUE(OS_PNG_READ(home + "/played.png", &shot));
    EXPECT_GT(LitPixels(played, shot), 20) << "the lit play icon on the button";
    KeepArtefacts({"played.png"});
    OS_IMAGE before;
    ASSERT_TRUE(OS_PNG_READ(home + "/hidden.png", &before));
    EXPECT_EQ(LitPixels(hidden, before), 0) << "no lit play button before";
    CLS_CLIENT_CLOSE(client);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
};

TEST_F(UiVtrTest, ThePlayButtonOfTheWindowMenusVtrWindowPlaysTheDeckHeadless) { Run({}); }

TEST_F(UiVtrTest, ThePlayButtonOfTheWindowMenusVtrWindowPlaysTheDeckOnADisplay) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  Run({"--display", x.Name()});
}

TEST_F(UiVtrTest, WithoutTheWindowLayerThereIsNoVtrWindow) {
  std::ofstream(home + "/ui.txt") << "snap first\n";
  ServerProcess server(home, port);
  server.SetExtraArguments({"--no-ui", "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(ListFirstDeviceName(), "New Device");
  EXPECT_FALSE(Exists("first.txt"));
  EXPECT_EQ(Log().find("[UI]"), std::string::npos) << Log();
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
