// The appearance and behaviour editor in the running server without a display: the script chooses
// the settings menu's first item, presses the settings dialog's standard-panels button and, on the
// editor's application page, the log-file check box; both dialogs are then confirmed from "Dialog
// Answers.txt" headless, or by the script's Return key and a click on a display. The behaviour
// settings on disk then ask for the log file and a "Main Log" file appears.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server_process.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

class UiApbeTest : public ServerHomeTest {
 protected:
  std::string Log() const { return Read(home + "/server.log"); }
  void Write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  bool HasMainLogFile() const {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Dir(), ec))
      if (e.path().filename().string().rfind("Main Log_", 0) == 0) return true;
    return false;
  }
  // The value of element `index` of the page window with that class in the listing of dialog
  // `dlog`; -1 when it is not listed.
  static long ListedValue(const std::string& listing, int dlog, const std::string& cls, int index) {
    std::istringstream in(listing);
    bool inPage = false;
    const std::string head = "window class=" + cls + " dlog=" + std::to_string(dlog) + " ";
    const std::string element = "  element index=" + std::to_string(index) + " ";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("window ", 0) == 0) inPage = line.rfind(head, 0) == 0;
      else if (inPage && line.rfind(element, 0) == 0) {
        const std::size_t at = line.find(" value=");
        if (at != std::string::npos) return std::stol(line.substr(at + 7));
      }
    }
    return -1;
  }
  // After the script: both dialogs confirmed, the log-file switch on disk and its file written.
  void ExpectLogFileOn(ServerProcess& server) {
    EXPECT_EQ(ListedValue(Read(home + "/before.txt"), 2021, "0x00000002", 5), 0) << Read(home + "/before.txt");
    EXPECT_EQ(ListedValue(Read(home + "/after.txt"), 2021, "0x00000002", 5), 1) << Read(home + "/after.txt");
    ASSERT_TRUE(ServerProcess::WaitFor([&] {
      const std::string b = Read(Dir() + "/Behavior.intel");
      std::uint32_t logFlags = 0;
      if (b.size() == 1416) std::memcpy(&logFlags, b.data() + 24, 4);
      return (logFlags & 2) != 0;
    })) << Log();
    // the quit's own lines reach the file at the latest
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    EXPECT_TRUE(HasMainLogFile()) << Log();
  }
  static constexpr const char* kScript =
      "menu 129 1\nwait 5\nclick \"Settings\" 1005\nwait 5\nsnap before\n"
      "click \"Appearance and Behaviour\" 5\nwait 5\nsnap after\n";
};

TEST_F(UiApbeTest, OnADisplayTheScriptsClicksAndKeysConfirmBothDialogs) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  // Return presses the editor's OK; the settings dialog's OK is its element 1000
  Write(home + "/ui.txt", std::string(kScript) + "key 13\nwait 5\nclick \"Settings\" 1000\nwait 5\n");
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--display", x.Name(), "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/after.txt"); })) << Log();
  ExpectLogFileOn(server);
}

TEST_F(UiApbeTest, TheLogFileBoxOfTheApplicationPageTurnsTheMainLogOn) {
  Write(Dir() + "/Dialog Answers.txt", "# the editor: OK; the settings dialog: OK\n2021 1\n2001 1000\n");
  Write(home + "/ui.txt", kScript);
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/after.txt"); })) << Log();
  ASSERT_TRUE(ServerProcess::WaitFor(
      [&] { return Log().find("[UI] dialog 2001 answered 1000: no display") != std::string::npos; }))
      << Log();
  EXPECT_NE(Log().find("[UI] dialog 2021 answered 1: no display"), std::string::npos) << Log();
  ExpectLogFileOn(server);
}

}  // namespace
