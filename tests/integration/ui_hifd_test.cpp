// The HID links in the running server: with a simulation player (type 14) stored, "Media Player
// Status" attaches its controller to the player; in "HIFD Control" (from the window menu) the
// keyboard's "Spacebar" is put into the main slot of "MPR Controller - Play/Pause"; with the status
// window in front a press of the space bar makes the player play, which a client subscribed over
// the player protocol sees, the snapshot shows as the pane's lit Play picture, and the settings
// file "HIFD Links 2.0" keeps as the link. Once without a display and once on an Xvfb of the test's
// own (the space bar pressed on the display's keyboard); without the window layer (--no-ui) no
// window opens.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "device_server.h"
#include "player_client.h"
#include "net/cls_adr.h"
#include "net/cls_server.h"
#include "peripherals/hifd.h"
#include "platform/os_png.h"
#include "players/mpr.h"
#include "screenshots.h"
#include "support/xvfb.h"

namespace {

constexpr u32 kPLAYER = 71;

class UiHifdTest : public PlayerServerTest {
 protected:
  // The links the server stored.
  std::vector<HifdLink> StoredLinks() {
    std::vector<HifdLink> out;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      // the settings store gives its files the byte order's extension
      if (e.path().filename() != "HIFD Links 2.0.intel") continue;
      std::ifstream f(e.path(), std::ios::binary);
      HifdLink l;
      while (f.read(reinterpret_cast<char*>(&l), sizeof l)) out.push_back(l);
    }
    return out;
  }
  // The script: the status window attaches its controller to the player; a space pressed before
  // any link does nothing; in "HIFD Control" the keyboard is opened, the arrow keys go down to its
  // 36th control, "Spacebar", and a double click on the main slot of Play/Pause (the action list's
  // 17th row) links it; the status window is brought to the front and the space bar pressed
  // (`press`: the script's key, or nothing when the test presses it on the display).
  std::string Script(const std::string& press) {
    std::ostringstream script;
    script << "wait 20\n"
              "key 48 command\n"
              "menu 2005 \"Media Player Status\"\n"
              "wait 10\n"
              "click 108 80\n"
              "wait 10\n"
              "key 32\n"
              "wait 30\n"
              "snap unlinked\n"
              "menu 2005 \"HIFD Control\"\n"
              "wait 10\n"
              "click 89 13\n"
              "wait 5\n"
              "click 89 60\n"
              "wait 5\n";
    for (int i = 0; i < 36; ++i) script << "key 31\n";
    script << "wait 5\n"
              "click 628 260\n"
              "click 628 260\n"
              "wait 10\n"
              "snap linked\n"
              "menu 2005 \"Media Player Status\"\n"
              "wait 10\n"
              "snap front\n"
           << press
           << "wait 30\n"
              "snap played\n"
              "wait 100000\n";
    return script.str();
  }
  void Run(const std::vector<std::string>& extra, const std::string& press, Xvfb* display) {
    WritePlayerSetup(kMPR_DUMMY, "Deck", kPLAYER);
    WriteServerSetup();
    std::ofstream(home + "/ui.txt") << Script(press);
    ServerProcess server(home, port);
    std::vector<std::string> args{"--ui-script", home + "/ui.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    server.SetExtraArguments(args);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(Subscribe(kPLAYER)) << Log();

    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("front.txt"); })) << Log();
    KeepArtefacts({"unlinked.txt", "unlinked.png", "linked.txt", "linked.png"});
    OS_IMAGE unlinked;
    ASSERT_TRUE(OS_PNG_READ(home + "/unlinked.png", &unlinked));
    EXPECT_EQ(PaneLitPlayPixels(Read("unlinked.txt"), unlinked), 0) << "the space bar alone plays nothing";
    EXPECT_FALSE(Playing(kPLAYER));
    const std::string linked = Read("linked.txt");
    EXPECT_TRUE(std::regex_search(linked, std::regex("dlog=2800 title=\"HIFD Control\".* visible=1"))) << linked;
    if (display) {
      // the space bar of the display's keyboard, the pointer over the status window
      display->MoveTo(130, 300);
      display->Key(XK_space, true);
      display->Key(XK_space, false);
    }
    EXPECT_TRUE(ServerProcess::WaitFor([&] {
      Pump();
      return Playing(kPLAYER);
    })) << "the space bar plays the player\n" << Log();
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("played.txt"); })) << Log();
    KeepArtefacts({"played.png"});
    OS_IMAGE played;
    ASSERT_TRUE(OS_PNG_READ(home + "/played.png", &played));
    EXPECT_GT(PaneLitPlayPixels(Read("played.txt"), played), 20) << "the pane's lit Play picture";
    // the link is stored: Play/Pause of the controller on the keyboard's 36th control
    Str255 group, action;
    QV_PSTR_FROM_C(group, "MPR Controller");
    QV_PSTR_FROM_C(action, "Play/Pause");
    const u32 id = HIFD_ACTION_ID(group, action, 115);
    bool stored = false;
    for (const HifdLink& l : StoredLinks()) stored |= l.actionId == id && l.mainId == 0x00390000u + 36;
    EXPECT_TRUE(stored) << "\"HIFD Links 2.0\" holds the link";
    CLS_CLIENT_CLOSE(client);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
};

TEST_F(UiHifdTest, TheSpacebarLinkedToPlayPausePlaysThePlayerHeadless) { Run({}, "key 32\n", nullptr); }

TEST_F(UiHifdTest, TheSpacebarLinkedToPlayPausePlaysThePlayerOnADisplay) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  Run({"--display", x.Name()}, "", &x);
}

TEST_F(UiHifdTest, WithoutTheWindowLayerNoWindowOpens) {
  WritePlayerSetup(kMPR_DUMMY, "Deck", kPLAYER);
  WriteServerSetup();
  std::ofstream(home + "/ui.txt") << "snap first\n";
  ServerProcess server(home, port);
  server.SetExtraArguments({"--no-ui", "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Subscribe(kPLAYER)) << "the player still serves its subscribers\n" << Log();
  EXPECT_FALSE(Exists("first.txt")) << "no window layer, no snapshot";
  EXPECT_EQ(Log().find("HIFD Control"), std::string::npos);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
