// The device manager window in the running server: "Device Status" is up at start; a click on its
// new button, a name typed and OK make a device that a client's device list names at once.
// Headless the answers file confirms the dialog once the script is done; on an Xvfb of the test's
// own the script clicks OK itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device_server.h"
#include "net/cls_adr.h"
#include "support/xvfb.h"
#include "window_listing.h"

namespace {

namespace fs = std::filesystem;

class UiDevmanTest : public DeviceServer {
 protected:
  std::string SettingsDir() const { return home + "/TAVIK Device Server Settings/TAVIK Device Server"; }
  void Write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> DeviceNames() {
    u32 code = 0;
    std::vector<std::string> names;
    void* list = Ask(kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY, &code);
    if (!list) return names;
    const u32 size = MEM_GET_SIZE_PTR(list);
    for (u32 i = 0; i < DEVMAN_COUNT_RECORDS(size, sizeof(MED_INFO)); ++i) {
      MED_INFO info{};
      if (DEVMAN_DECODE_MED_INFO_AT(list, size, i, &info))
        names.emplace_back(reinterpret_cast<const char*>(info.name + 1), info.name[0]);
    }
    MEM_DISPOSE_PTR(&list);
    return names;
  }
  // The script: the window at start, New, the default name erased and "Deck 2" typed.
  static std::string NewDeviceScript() {
    std::string s = "wait 20\nsnap start\nclick \"Device Status\" 4\nwait 5\n";
    for (int i = 0; i < 14; ++i) s += "key 8\n";
    for (char c : std::string("Deck 2")) s += "key " + std::to_string(int(u8(c))) + "\n";
    return s;
  }
  void ExpectStartAndDeck2() {
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("start.txt"); })) << Log();
    const ListedWindow status = FindListedWindow(Read("start.txt"), 6050);
    ASSERT_TRUE(status.found) << Read("start.txt");
    EXPECT_EQ(status.visible, 1) << "\"Device Status\" shows at start";
    ASSERT_TRUE(Connect());
    std::vector<std::string> names;
    EXPECT_TRUE(ServerProcess::WaitFor([&] {
      names = DeviceNames();
      return names.size() == 2;
    })) << Log();
    EXPECT_EQ(names, (std::vector<std::string>{"New Device", "Deck 2"}));
  }
};

TEST_F(UiDevmanTest, HeadlessTheAnswersFileConfirmsTheNewDeviceTheScriptNamed) {
  Write(SettingsDir() + "/Dialog Answers.txt", "# the device dialog: OK\n6051 1\n");
  Write(home + "/ui.txt", NewDeviceScript());
  ServerProcess server(home, port);
  server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
  ASSERT_TRUE(server.Start());
  ExpectStartAndDeck2();
  EXPECT_NE(Log().find("6051"), std::string::npos) << "the answer is logged with the dialog's id: " << Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_TRUE(Exists("TAVIK Device Server Data/Devicemanager Window.intel")) << "written at shut-down";
}

TEST_F(UiDevmanTest, OnADisplayTheScriptConfirmsTheNewDevice) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  Write(home + "/ui.txt", NewDeviceScript() + "click \"Device\" 1\nwait 10\nsnap after\n");
  ServerProcess server(home, port);
  server.SetExtraArguments({"--ui-script", home + "/ui.txt", "--display", x.Name()});
  ASSERT_TRUE(server.Start());
  ExpectStartAndDeck2();
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("after.txt"); })) << Log();
  const ListedWindow status = FindListedWindow(Read("after.txt"), 6050);
  EXPECT_TRUE(status.found);
  EXPECT_EQ(FindListedWindow(Read("after.txt"), 6051).found, false) << "the dialog is gone";
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// The whole round: New, "Deck 2" typed and OK (the script clicks it), the device list's row read
// from the snapshot, then "KOLT Connection" of the Settings dialog with "localhost" typed as the
// file-transfer server's host. The dialog stands centred on the 1024 x 768 screen (its content at
// 202, 202): the panel list's fifth row and the TCP/IP page's host field. The KOLT address starts
// as TCP/IP (its page shows the host field); the host is typed and the tab key leaves the field.
// Headless the answers file confirms the dialog once
// the script is done, on a display the script presses OK.
class UiDevmanKoltTest : public UiDevmanTest {
 protected:
  std::string KoltFile() const { return SettingsDir() + "/KOLT.intel"; }
  void TcpKolt() const {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    a.port = 3900;
    Write(KoltFile(), std::string(reinterpret_cast<const char*>(&a), sizeof a));
  }
  // The address "KOLT" holds, once the file is whole.
  bool Kolt(CLS_ADR* a) const {
    const std::string b = Read("TAVIK Device Server Settings/TAVIK Device Server/KOLT.intel");
    if (b.size() != sizeof *a) return false;
    std::memcpy(a, b.data(), sizeof *a);
    return true;
  }
  static std::string Script(bool display) {
    std::string s = NewDeviceScript() + "click \"Device\" 1\nwait 10\nsnap list\n";
    s += "menu 129 1\nwait 10\nclick 446 258\nwait 15\nsnap kolt\nclick 270 608\nwait 5\n";
    for (char c : std::string("localhost")) s += "key " + std::to_string(int(u8(c))) + "\n";
    s += "key 9\nwait 5\nsnap typed\n";  // the tab key leaves the field, which takes the text
    if (display) s += "click \"Settings\" 1000\nwait 10\n";
    return s;
  }
  void Run(const std::vector<std::string>& arguments) {
    TcpKolt();
    ServerProcess server(home, port);
    server.SetExtraArguments(arguments);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("list.txt"); })) << Log();
    // the device list's rows in the window's listing: the new device is unused
    const std::string list = Read("list.txt");
    const std::regex kRow(R"re(    row \d+ "Deck 2" "Unused".*)re");
    bool inWindow = false, found = false;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("window ", 0) == 0) inWindow = line.find("dlog=6050 ") != std::string::npos;
      found = found || (inWindow && std::regex_match(line, kRow));
    }
    EXPECT_TRUE(found) << list;
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("typed.txt"); })) << Log();
    EXPECT_NE(Read("kolt.txt").find("    row 4 \"KOLT Connection\""), std::string::npos) << Read("kolt.txt");
    CLS_ADR a{};
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Kolt(&a) && a.host[0] != 0; })) << Log();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.host + 1), a.host[0]), "localhost");
    EXPECT_EQ(a.kind, kCLS_ADR_TCPIP);
    EXPECT_EQ(u16(a.port), 3900);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"New Device", "Deck 2"}));
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
};

TEST_F(UiDevmanKoltTest, HeadlessTheScriptNamesTheDeviceAndTheKoltHostAndTheAnswersFileConfirms) {
  Write(SettingsDir() + "/Dialog Answers.txt", "# the settings dialog: OK\n2001 1000\n");
  Write(home + "/ui.txt", Script(false));
  Run({"--ui-script", home + "/ui.txt"});
}

TEST_F(UiDevmanKoltTest, OnADisplayTheScriptConfirmsBoth) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  Write(home + "/ui.txt", Script(true));
  Run({"--ui-script", home + "/ui.txt", "--display", x.Name()});
}

}  // namespace
