// The container database's monitor in the running server on an X display of the test's own: the
// UI script opens it from the Window menu (it is made hidden with the base), snaps it and compares
// it with its golden (the counters, meters and lamps, which follow the server's own work, left
// out); its close box hides it again and the Window menu brings it back.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "screenshots.h"
#include "server_process.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

class UiBaseMonitorTest : public ServerHomeTest {
 protected:
  std::string Log() const { return Read(home + "/server.log"); }
  // The monitor's line of a snapshot's window listing, empty when it is not listed.
  static std::string MonitorLine(const std::string& listing) {
    static const std::regex kLine(R"re(window class=0x62617365 dlog=9200 title="Container DB" [^\n]*)re");
    std::smatch m;
    return std::regex_search(listing, m, kLine) ? m.str() : std::string();
  }
  // The live parts: the monitor's displays, meters and lamps (elements 1 to 4 and 7 to 46; the
  // table list is 5, the labels 51 on), and the device window's status lines behind it.
  static std::vector<OS_RECT> Masks(const std::string& listing) {
    std::vector<int> live = {1, 2, 3, 4};
    for (int e = 7; e <= 46; ++e) live.push_back(e);
    std::vector<OS_RECT> masks = ListedElementRects(listing, 9200, "0x62617365", live);
    for (OS_RECT r : ListedElementRects(listing, 1000, "", {2, 3, 4}))
      masks.push_back({std::int16_t(r.top - 2), std::int16_t(r.left - 2), std::int16_t(r.bottom + 3),
                       std::int16_t(r.right + 60)});
    return masks;
  }
};

TEST_F(UiBaseMonitorTest, TheWindowMenuOpensTheMonitorAndItsCloseBoxHidesIt) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  std::ofstream(home + "/ui.txt", std::ios::binary)
      << "wait 30\nclick \"Device Status\" close\nwait 5\nsnap before\n"
         "menu 2005 \"Container DB\"\nwait 30\nsnap base_monitor\n"
         "click \"Container DB\" close\nwait 10\nsnap closed\n"
         "menu 2005 \"Container DB\"\nwait 10\nsnap again\n";
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--display", x.Name(), "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/again.txt"); }, std::chrono::seconds(60))) << Log();
  EXPECT_EQ(Log().find("[UI Script]"), std::string::npos) << "every script line ran\n" << Log();

  EXPECT_NE(MonitorLine(Read(home + "/before.txt")).find("visible=0"), std::string::npos) << "made hidden";
  const std::string listing = Read(home + "/base_monitor.txt");
  EXPECT_NE(MonitorLine(listing).find("visible=1 hilited=1"), std::string::npos) << listing;
  ExpectSnapMatchesGolden(home + "/base_monitor.png", "base_monitor", Masks(listing));
  EXPECT_NE(MonitorLine(Read(home + "/closed.txt")).find("visible=0"), std::string::npos) << "the close box hides it";
  EXPECT_NE(MonitorLine(Read(home + "/again.txt")).find("visible=1"), std::string::npos) << "and it comes back";
  if (HasFailure()) {
    const fs::path keep = fs::temp_directory_path() / "tavik-ui-base-monitor";
    fs::create_directories(keep);
    for (const auto& e : fs::directory_iterator(home))
      if (e.path().extension() == ".png") fs::copy_file(e.path(), keep / e.path().filename(), fs::copy_options::overwrite_existing);
    ADD_FAILURE() << "the snapshots are kept in " << keep;
  }
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
