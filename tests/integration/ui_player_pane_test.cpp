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
#include "net/cls_adr.h"
#include "net/cls_server.h"
#include "platform/os_png.h"
#include "players/mpr.h"
#include "screenshots.h"
#include "support/xvfb.h"

namespace {

constexpr u32 kPLAYER = 71;
// The pane's page is listed with its window's layout and its own page id as its class.
constexpr int kSTATUS_WINDOW = 4200;
const char* const kCONTROL_PAGE = "0x00001069";

class UiPlayerPaneTest : public DeviceServer {
 protected:
  int playerPort = 0;

  void WriteServerSetup() {
    playerPort = ServerProcess::FreePort();
    ASSERT_GT(playerPort, 0);
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = 4;
    st.tcpPort = i16(playerPort);
    st.keepAlive = 20;
    fs::create_directories(home + "/TAVIK Device Server Settings");
    std::ofstream f(home + "/TAVIK Device Server Settings/MPR Server Setup.intel", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&st), sizeof st);
  }
  bool Subscribe() {
    client = CLS_CLIENT_INIT(InboxData, nullptr, nullptr, &inbox);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(playerPort);
    if (!ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(client, &a); })) return false;
    MPR_LISTENTRY e{};
    QV_PSTR_FROM_C(e.name, "integration");
    e.deviceId = kPLAYER;
    _MPR_SWIXEL_LISTENTRY(&e);
    if (!CLS_CLIENT_SEND(client, &e, kMPR_MSG_SUBSCRIBE, sizeof e)) return false;
    return ServerProcess::WaitFor([&] {
      Pump();
      return inbox.Count(kMPR_MSG_SUBSCRIBED) > 0;
    });
  }
  // Whether a status push shows the player playing.
  bool Playing() {
    for (const auto& [code, data] : inbox.got) {
      if (code != kMPR_MSG_STATUS || data.size() != sizeof(DEVSTATUS)) continue;
      DEVSTATUS s;
      std::memcpy(&s, data.data(), sizeof s);
      _MPR_SWIXEL_DEVSTATUS(&s);
      if (s.deviceId == kPLAYER && (s.state & kMPR_STATE_PLAY)) return true;
    }
    return false;
  }
  // Green pixels of the lit Play picture inside the pane's Play button.
  static int LitPixels(const std::string& listing, const OS_IMAGE& shot) {
    int lit = 0;
    for (const OS_RECT& r : ListedElementRects(listing, kSTATUS_WINDOW, kCONTROL_PAGE, {1}))
      for (int v = std::max<int>(r.top, 0); v < std::min<int>(r.bottom, shot.height); ++v)
        for (int h = std::max<int>(r.left, 0); h < std::min<int>(r.right, shot.width); ++h) {
          const u32 p = shot.argb[size_t(v) * size_t(shot.width) + size_t(h)];
          const u32 red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
          lit += green > 0xC0 && red < 0x60 && blue < 0x80;
        }
    return lit;
  }
  void KeepArtefact(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* root = std::getenv("TAVIK_ARTEFACTS");
    const fs::path dir = (root ? fs::path(root) : fs::current_path() / "artefacts") /
                         (std::string(info->test_suite_name()) + "." + info->name());
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::copy_file(home + "/" + name, dir / name, fs::copy_options::overwrite_existing, ec);
  }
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
    ASSERT_TRUE(Subscribe()) << Log();

    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("played.txt"); })) << Log();
    for (const char* f : {"opened.txt", "selected.txt", "selected.png", "played.txt"}) KeepArtefact(f);
    const std::string opened = Read("opened.txt");
    EXPECT_TRUE(std::regex_search(opened, std::regex("dlog=4200 title=\"Media Player Status\".* visible=1"))) << opened;
    const std::string selected = Read("selected.txt");
    EXPECT_NE(selected.find("kind=8 value=0 title=\"Deck\""), std::string::npos) << "the pane's title names the player\n"
                                                                             << selected;
    EXPECT_TRUE(ServerProcess::WaitFor([&] {
      Pump();
      return Playing();
    })) << "a click on Play plays the player\n" << Log();
    const std::string played = Read("played.txt");
    OS_IMAGE shot;
    ASSERT_TRUE(OS_PNG_READ(home + "/played.png", &shot));
    EXPECT_GT(LitPixels(played, shot), 20) << "the lit Play picture on the button";
    OS_IMAGE before;
    ASSERT_TRUE(OS_PNG_READ(home + "/selected.png", &before));
    EXPECT_EQ(LitPixels(selected, before), 0) << "no lit Play picture before";
    KeepArtefact("played.png");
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
  ASSERT_TRUE(Subscribe()) << "the player still serves its subscribers\n" << Log();
  EXPECT_FALSE(Exists("first.txt"));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
