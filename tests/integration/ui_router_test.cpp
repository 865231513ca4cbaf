// The Rudodud crosspoint panel in the running server: two Dummy Rudodud routers in the devices file
// and a rule that makes output 5 of the second follow output 3 of the first. The first router's
// panel comes up through the window menu and a click in its grid (whose middle cell is output 3,
// source 5: five outputs by nine sources) switches it: a client capturing both routers sees the
// pair in the first router's status push (message 10), the rule switches the second router, and the
// snapshots show the switched cell's oval in both panels. Once without a display and once on an
// Xvfb of the test's own; without the window layer (--no-ui) no panel is made.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device_server.h"
#include "platform/os_png.h"
#include "routers/mtrx.h"
#include "screenshots.h"
#include "server/devman_cmd.h"
#include "server/devman_ext.h"
#include "support/xvfb.h"

namespace {

constexpr u32 kFIRST = 4101, kSECOND = 4102;
constexpr int kPANEL = 7050;

class UiRouterTest : public DeviceServer {
 protected:
  static MED_INFO Rudodud(const char* name, u32 id, u16 inputs, u16 outputs) {
    MED_INFO i{};
    i.id = id;
    QV_PSTR_FROM_C(i.name, name, 63);
    i.type = kMED_TYPE_RUDODUD;
    auto* s = reinterpret_cast<MtrxSettings*>(i.settings);
    MTRX_DEFAULT_PREFS(s);
    s->inputs = inputs;
    s->outputs = outputs;
    s->layers = 2;
    return i;
  }
  bool WriteSetup() {
    std::string folder;
    if (!ReplaceDefaultDevices({Rudodud("Router A", kFIRST, 9, 5), Rudodud("Router B", kSECOND, 8, 8)}, &folder))
      return false;
    DEVTRIGGER r{};
    r.kind = kDEVTRIGGER_EVENT;
    QVS_INIT(&r.slots);
    r.sourceDevice = kFIRST;
    r.sourcePin = 2;  // output 3, reported 0-based
    r.sourceLevel = 1;
    r.targetDevice = kSECOND;
    r.param1 = 5;
    r.param3 = 1;
    std::ofstream(folder + "/Device Triggers v3.intel", std::ios::binary)
        .write(reinterpret_cast<const char*>(&r), sizeof r);
    return true;
  }
  // The grid of the panel with `outputs` columns, in global coordinates.
  static bool Grid(const std::string& listing, u16 outputs, u16 inputs, OS_RECT* grid) {
    for (const OS_RECT& r : ListedElementRects(listing, kPANEL, "", {1}))
      if ((r.right - r.left) * inputs == (r.bottom - r.top) * outputs) {
        *grid = r;
        return true;
      }
    return false;
  }
  // Whether the cell (output, source) holds something the empty cells of its column do not.
  static bool OvalAt(const OS_IMAGE& shot, const OS_RECT& grid, u16 outputs, u16 output, u16 source, u16 empty) {
    const int cell = (grid.right - grid.left) / outputs;
    auto at = [&](u16 o, u16 s) {
      const int x = grid.left + (o - 1) * cell + cell / 2, y = grid.top + (s - 1) * cell + cell / 2;
      return x >= 0 && y >= 0 && x < shot.width && y < shot.height ? shot.argb[size_t(y) * size_t(shot.width) + size_t(x)]
                                                                   : 0u;
    };
    return at(output, source) != at(output, empty);
  }
  void Run(const std::vector<std::string>& extra) {
    ASSERT_TRUE(WriteSetup());
    std::ofstream(home + "/ui.txt") << "wait 20\n"
                                       "key 48 command\n"
                                       "menu 2005 \"Router A\"\n"
                                       "wait 10\n"
                                       "click \"Router A\" 1\n"
                                       "wait 30\n"
                                       "snap switched\n"
                                       "key 48 command\n"
                                       "menu 2005 \"Router B\"\n"
                                       "wait 20\n"
                                       "snap followed\n"
                                       "wait 100000\n";
    ServerProcess server(home, port);
    std::vector<std::string> args{"--ui-script", home + "/ui.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    server.SetExtraArguments(args);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(Connect());
    const u32 first = CaptureDevice(kFIRST).captureId, second = CaptureDevice(kSECOND).captureId;
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    bool pair = false, followed = false;
    ASSERT_TRUE(ServerProcess::WaitFor([&] {
      Pump();
      for (const auto& [code, data] : inbox.got) {
        DEVMAN_STATUS_MSG s;
        if (code != kDEVMAN_MSG_STATUS || !DEVMAN_DECODE_STATUS(data.data(), u32(data.size()), &s)) continue;
        if (s.captureId == first && s.status.u.router.xpt[2][0] == 5) pair = true;
        if (s.captureId == second && s.status.u.router.xpt[4][0] == 5) followed = true;
      }
      return pair && followed && Exists("followed.txt");
    })) << "pair " << pair << " followed " << followed << "\n" << Log();
    OS_IMAGE shot;
    OS_RECT grid{};
    ASSERT_TRUE(OS_PNG_READ(home + "/switched.png", &shot));
    ASSERT_TRUE(Grid(Read("switched.txt"), 5, 9, &grid)) << Read("switched.txt");
    EXPECT_TRUE(OvalAt(shot, grid, 5, 3, 5, 1)) << "the oval at output 3, source 5 of the first panel";
    ASSERT_TRUE(OS_PNG_READ(home + "/followed.png", &shot));
    ASSERT_TRUE(Grid(Read("followed.txt"), 8, 8, &grid)) << Read("followed.txt");
    EXPECT_TRUE(OvalAt(shot, grid, 8, 5, 5, 1)) << "the oval at output 5, source 5 of the second panel";
    KeepArtefacts({"switched.png", "followed.png"});
    CLS_CLIENT_CLOSE(client);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
};

TEST_F(UiRouterTest, AClickInTheFirstPanelSwitchesBothRoutersAndBothPanelsShowItHeadless) { Run({}); }

TEST_F(UiRouterTest, AClickInTheFirstPanelSwitchesBothRoutersAndBothPanelsShowItOnADisplay) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  Run({"--display", x.Name()});
}

TEST_F(UiRouterTest, WithoutTheWindowLayerThereIsNoPanel) {
  ASSERT_TRUE(WriteSetup());
  std::ofstream(home + "/ui.txt") << "snap first\n";
  ServerProcess server(home, port);
  server.SetExtraArguments({"--no-ui", "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  EXPECT_NE(CaptureDevice(kFIRST).captureId, 0u);
  EXPECT_FALSE(Exists("first.txt"));
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
