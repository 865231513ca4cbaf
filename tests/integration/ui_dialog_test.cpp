// Menus and modal dialogs in the running server without a display: the script chooses the
// settings menu's first item, the settings dialog comes up centred and is answered from
// "Dialog Answers.txt" once the script is done, which saves the settings; Command-Q quits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/os_png.h"
#include "server_process.h"
#include "window_listing.h"

namespace {

namespace fs = std::filesystem;

class UiDialogTest : public ServerHomeTest {
 protected:
  std::string Log() const { return Read(home + "/server.log"); }
  void Write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The server's settings record wherever the server keeps it.
  std::string ServerSettings() const {
    for (const auto& e : fs::recursive_directory_iterator(home))
      if (e.path().filename() == "Server Settings.intel") return e.path().string();
    return {};
  }
};

TEST_F(UiDialogTest, TheSettingsMenuOpensTheDialogThatTheAnswersFileConfirms) {
  Write(Dir() + "/Dialog Answers.txt", "# the settings dialog: OK\n2001 1000\n");
  Write(home + "/ui.txt", "menu 129 1\nwait 5\nsnap s\n");
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/s.txt"); })) << Log();
  const auto snapped = fs::file_time_type::clock::now();
  const std::string listing = Read(home + "/s.txt");
  const ListedWindow d = FindListedWindow(listing, 2001);
  ASSERT_TRUE(d.found) << listing;
  EXPECT_EQ(d.visible, 1);
  OS_IMAGE shot;
  ASSERT_TRUE(OS_PNG_READ(home + "/s.png", &shot));
  // centred across the screen, below the menu bar
  EXPECT_LE(std::abs((d.left + d.right) / 2 - shot.width / 2), 1) << listing;
  EXPECT_GT(d.top, 20);
  // its frame is drawn there: the title bar differs from the bare desktop
  const auto pixel = [&](int v, int h) { return shot.argb[size_t(v) * size_t(shot.width) + size_t(h)]; };
  EXPECT_NE(pixel(d.top - 11, (d.left + d.right) / 2), pixel(shot.height - 2, shot.width - 2));

  ASSERT_TRUE(ServerProcess::WaitFor(
      [&] { return Log().find("[UI] dialog 2001 answered 1000: no display") != std::string::npos; }))
      << Log();
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    const std::string path = ServerSettings();
    std::error_code ec;
    return !path.empty() && fs::last_write_time(path, ec) >= snapped && !ec;
  })) << Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(UiDialogTest, CommandQQuits) {
  Write(home + "/ui.txt", "wait 5\nkey 113 command\n");
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.Stop(0), 0) << Log();  // no signal: it ends by itself
}

}  // namespace
