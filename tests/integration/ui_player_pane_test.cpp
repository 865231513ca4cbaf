// The player control pane in the running server: with a simulation player (type 14) stored, the
// window menu brings up "Media Player Status", a click on the player's row in its tree attaches the
// "MPR Controller" pane to it, and a click on the pane's Play button makes the player play, which a
// client subscribed over the player protocol sees in its status pushes; the snapshot shows the lit
// Play picture on the button. Once without a display and once on an Xvfb of the test's own; without
// the window layer (--no-ui) there is no status window and no pane.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "device_server.h"
#include "player_client.h"
#include "net/cls_adr.h"
#include "net/cls_server.h"
#include "platform/os_png.h"
#include "players/mpr.h"
#include "screenshots.h"
#include "support/xvfb.h"

namespace {

constexpr u32 kPLAYER = 71;

class UiPlayerPaneTest : public PlayerServerTest {
 protected:
  void Run(const std::vector<std::string>& extra) {
    WritePlayerSetup(kMPR_DUMMY, "Deck", kPLAYER);
    WriteServerSetup();
    // the status window opens at its usual place (content at 65, 2): the player's row of its tree
    // is the second, 108 pixels down the screen; the pane's page is the first of the window's
    // parts with an element 1, its Play button
    std::ofstream(home + "/ui.txt") << "wait 20\n"
                                       "key 48 command\n"
                                       "menu 2005 \"Media Player Status\"\n"
                                       "wait 10\n"
                                       "snap opened\n"
                                       "click 108 80\n"
                                       "wait 10\n"
                                       "snap selected\n"
                                       "click \"Media Player Status\" 1\n"
                                       "wait 30\n"
                                       "snap played\n"
                                       "wait 100000\n";
    ServerProcess server(home, port);
    std::vector<std::string> args{"--ui-script", home + "/ui.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    server.SetExtraArguments(args);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(Subscribe(kPLAYER)) << Log();

    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("played.txt"); })) << Log();
    KeepArtefacts({"opened.txt", "selected.txt", "selected.png", "played.txt"});
    const std::string opened = Read("opened.txt");
    EXPECT_TRUE(std::regex_search(opened, std::regex("dlog=4200 title=\"Media Player Status\".* visible=1"))) << opened;
    const std::string selected = Read("selected.txt");
    EXPECT_NE(selected.find("kind=8 value=0 title=\"Deck\""), std::string::npos) << "the pane's title names the player\n"
                                                                             << selected;
    EXPECT_TRUE(ServerProcess::WaitFor([&] {
      Pump();
      return Playing(kPLAYER);
    })) << "a click on Play plays the player\n" << Log();
    const std::string played = Read("played.txt");
    OS_IMAGE shot;
    ASSERT_TRUE(OS_PNG_READ(home + "/played.png", &shot));
    EXPECT_GT(PaneLitPlayPixels(played, shot), 20) << "the lit Play picture on the button";
    OS_IMAGE before;
    ASSERT_TRUE(OS_PNG_READ(home + "/selected.png", &before));
    EXPECT_EQ(PaneLitPlayPixels(selected, before), 0) << "no lit Play picture before";
    KeepArtefacts({"played.png"});
    CLS_CLIENT_CLOSE(client);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
};

TEST_F(UiPlayerPaneTest, PlayInTheControllerOfTheStatusWindowPlaysThePlayerHeadless) { Run({}); }

TEST_F(UiPlayerPaneTest, PlayInTheControllerOfTheStatusWindowPlaysThePlayerOnADisplay) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  Run({"--display", x.Name()});
}

TEST_F(UiPlayerPaneTest, WithoutTheWindowLayerThereIsNoStatusWindowOrPane) {
  WritePlayerSetup(kMPR_DUMMY, "Deck", kPLAYER);
  WriteServerSetup();
  std::ofstream(home + "/ui.txt") << "snap first\n";
  ServerProcess server(home, port);
  server.SetExtraArguments({"--no-ui", "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Subscribe(kPLAYER)) << "the player still serves its subscribers\n" << Log();
  EXPECT_FALSE(Exists("first.txt"));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
