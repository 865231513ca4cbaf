// Every window and dialog the server's menus open today, on an X display as a person sees them:
// the server under Xvfb with --display, its UI script opening the device status window's
// neighbours one by one (the settings dialog with its time-lock panel, the appearance and
// behaviour editor on each of its pages, the about window) and snapping each, compared with the
// goldens kept in goldens/ (screenshots.h says how to refresh them). Also: with no window manager
// and no window of ours left, Control-Q with the pointer on the bare desktop still quits.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screenshots.h"
#include "server_process.h"
#include "support/xvfb.h"
#include "window_listing.h"

namespace {

namespace fs = std::filesystem;

// The editor's tabs on a 1024 by 768 screen, where the dialog stands centred: one row 24 pixels
// below its content's top, each tab's centre.
constexpr int kTabRow = 211;
struct Tab {
  const char* page;
  int h;
};
constexpr Tab kTabs[] = {{"behaviour", 334}, {"fonts", 384}, {"colours", 428}, {"hot_list", 478}, {"version", 527}};

class UiScreensTest : public ServerHomeTest {
 protected:
  std::string Log() const { return Read(home + "/server.log"); }
  void WriteScript(const std::string& text) const { std::ofstream(home + "/ui.txt", std::ios::binary) << text; }
  // The texts that change between runs: the device window's status lines (its activity, the free
  // disk space) and the version page's build stamp.
  std::vector<OS_RECT> Masks(const std::string& listing) const {
    std::vector<OS_RECT> masks = ListedElementRects(listing, 1000, "", {2, 3, 4});
    for (const OS_RECT& r : ListedElementRects(listing, 2021, "0x00000006")) masks.push_back(r);
    for (OS_RECT& r : masks) r = {std::int16_t(r.top - 2), std::int16_t(r.left - 2), std::int16_t(r.bottom + 3),
                                  std::int16_t(r.right + 60)};
    return masks;
  }
};

TEST_F(UiScreensTest, EveryWindowOfTheMenusMatchesItsGolden) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  std::vector<std::string> snaps = {"device_status", "settings_time_lock", "editor_application"};
  std::string script =
      "wait 30\nclick \"Device Status\" close\nwait 5\nsnap device_status\n"
      "menu 129 1\nwait 10\nsnap settings_time_lock\n"
      "click \"Settings\" 1005\nwait 15\nsnap editor_application\n";
  for (const Tab& t : kTabs) {
    script += "click " + std::to_string(kTabRow) + " " + std::to_string(t.h) + "\nwait 10\nsnap editor_" + t.page + "\n";
    snaps.push_back(std::string("editor_") + t.page);
  }
  // Escape cancels the editor, the settings dialog's Cancel (element 1001) the dialog
  script += "key 27\nwait 10\nclick \"Settings\" 1001\nwait 10\nmenu 128 1\nwait 10\nsnap about\n";
  snaps.push_back("about");
  WriteScript(script);
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--display", x.Name(), "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/about.txt"); }, std::chrono::seconds(60))) << Log();
  for (const std::string& name : snaps) {
    SCOPED_TRACE(name);
    ExpectSnapMatchesGolden(home + "/" + name + ".png", name, Masks(Read(home + "/" + name + ".txt")));
  }
  if (HasFailure()) {
    // the pictures outlive the home folder for a look
    const fs::path keep = fs::temp_directory_path() / "tavik-ui-screens";
    fs::create_directories(keep);
    for (const auto& e : fs::directory_iterator(home))
      if (e.path().extension() == ".png") fs::copy_file(e.path(), keep / e.path().filename(), fs::copy_options::overwrite_existing);
    ADD_FAILURE() << "the snapshots are kept in " << keep;
  }
  EXPECT_EQ(Log().find("GDI is not set!"), std::string::npos) << Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(UiScreensTest, WithoutAWindowManagerCommandKeysReachTheServerOverTheBareDesktop) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  // the last document window goes: nothing of ours holds the keyboard any more
  WriteScript("wait 30\nclick \"Device Status\" close\nwait 5\nclick \"TAVIK Device Server\" close\nwait 10\nsnap closed\n");
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--display", x.Name(), "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/closed.txt"); })) << Log();
  const ListedWindow device = FindListedWindow(Read(home + "/closed.txt"), 1000);
  ASSERT_TRUE(device.found) << Read(home + "/closed.txt");
  ASSERT_EQ(device.visible, 0) << Read(home + "/closed.txt");
  x.MoveTo(900, 700);
  x.Key(XK_Control_L, true);
  x.Key(XK_q, true);
  x.Key(XK_q, false);
  x.Key(XK_Control_L, false);
  EXPECT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Closing Server") != std::string::npos; })) << Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
