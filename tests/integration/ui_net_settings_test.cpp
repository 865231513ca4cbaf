// The message server's settings pages in the running server: the UI script opens the settings
// dialog from the menu, goes to the options page and switches message compression on. Without a
// display "Dialog Answers.txt" confirms the dialog once the script is done; on a display (Xvfb)
// the script presses OK itself. Either way "Server Settings" then holds run-length (1) for message
// compression, and a snapshot shows run-length chosen.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "server_process.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

// The options tab of the dialog as it stands centred on a 1024 x 768 screen (the window's content
// at 202, 202), and the message compression switch, element 1 of the page shown.
constexpr const char* kOPTIONS_TAB = "click 242 438\n";
constexpr const char* kMESSAGE_COMPRESSION = "click \"Settings\" 1\n";

class UiNetSettingsTest : public ServerHomeTest {
 protected:
  std::string Log() const { return Read(home + "/server.log"); }
  void Write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string ServerSettings() const {
    for (const auto& e : fs::recursive_directory_iterator(home))
      if (e.path().filename() == "Server Settings.intel") return e.path().string();
    return {};
  }
  // Message compression as the settings file holds it, -1 while there is no whole file.
  int MessageCompression() const {
    const std::string path = ServerSettings();
    if (path.empty()) return -1;
    const std::string b = Read(path);
    if (b.size() != 320) return -1;
    std::uint16_t v = 0;
    std::memcpy(&v, b.data() + 306, 2);
    return v;
  }
  // The value of a page element in a snapshot's listing: the page window of that class.
  static int PageValue(const std::string& listing, const std::string& pageClass, int element) {
    std::istringstream in(listing);
    bool inPage = false;
    int value = -1;
    static const std::regex kElement(R"re(\s+element index=(\d+) kind=\d+ value=(-?\d+) .*)re");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("window ", 0) == 0) {
        inPage = line.find("class=" + pageClass + " dlog=2001") != std::string::npos;
        continue;
      }
      std::smatch m;
      if (inPage && std::regex_match(line, m, kElement) && std::stoi(m[1]) == element) value = std::stoi(m[2]);
    }
    return value;
  }
};

TEST_F(UiNetSettingsTest, HeadlessTheAnswersFileConfirmsMessageCompressionAsRunLength) {
  Write(Dir() + "/Dialog Answers.txt", "# the settings dialog: OK\n2001 1000\n");
  Write(home + "/ui.txt", std::string("menu 129 1\nwait 5\n") + kOPTIONS_TAB + "wait 5\n" + kMESSAGE_COMPRESSION +
                              "wait 5\nsnap s\n");
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/s.txt"); })) << Log();
  const std::string listing = Read(home + "/s.txt");
  EXPECT_EQ(PageValue(listing, "0x00000004", 1), 1) << "message compression on\n" << listing;
  EXPECT_EQ(PageValue(listing, "0x00000004", 2), 1) << "run-length chosen\n" << listing;
  EXPECT_EQ(PageValue(listing, "0x00000004", 3), 0) << "not Huffman";
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return MessageCompression() == 1; })) << Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(MessageCompression(), 1) << "the quit writes it again as it is";
}

TEST_F(UiNetSettingsTest, OnADisplayTheScriptPressesOk) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start());
  Write(home + "/ui.txt", std::string("wait 30\nmenu 129 1\nwait 10\n") + kOPTIONS_TAB + "wait 10\n" +
                              kMESSAGE_COMPRESSION + "wait 10\nsnap s\nclick \"Settings\" 1000\nwait 10\nsnap done\n");
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--display", x.Name(), "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/done.txt"); }, std::chrono::seconds(60))) << Log();
  EXPECT_EQ(PageValue(Read(home + "/s.txt"), "0x00000004", 2), 1) << Read(home + "/s.txt");
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return MessageCompression() == 1; })) << Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(UiNetSettingsTest, WithoutAUserInterfaceNothingIsShownAndTheSettingsStayAsTheyWere) {
  Write(home + "/ui.txt", "menu 129 1\nwait 5\nsnap s\n");
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments({"--no-ui", "--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Started Server") != std::string::npos; })) << Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(home + "/s.txt")) << "no window layer, no script";
  EXPECT_EQ(MessageCompression(), 0) << "the defaults written at quit";
}

}  // namespace
