// The container entries' table window in the running server: the Containers menu's "Files..."
// opens the window of the 'DSFi' table; an option-click on Find lists every entry; a file a client
// stores with 55/102 then shows as a row without a refresh; a double click on it opens the record
// editor, a new name is typed and confirmed, and the client's 55/109 lists the entry by that name.
// Headless the answers file confirms the editor once the script is done; on an Xvfb of the test's
// own the script clicks OK itself and a snapshot finds the name in the window's row. A first run
// of the server with the same settings shows where the window's Find button and first row are.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device_server.h"
#include "media/media.h"
#include "screenshots.h"
#include "server/devman_cont.h"
#include "support/xvfb.h"
#include "window_listing.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTABLE_WINDOW = 9201, kEDITOR = 9203;
constexpr const char* kZTBU = "0x5A544255";  // the class as the listing writes it

class UiTableWindowTest : public DeviceServer {
 protected:
  std::string media;
  void SetUp() override {
    DeviceServer::SetUp();
    media = home + "/Media";
    fs::create_directories(media);
  }
  std::string SettingsDir() const { return home + "/TAVIK Device Server Settings/TAVIK Device Server"; }
  void Write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> Arguments(const std::string& display, const std::string& script) const {
    std::vector<std::string> a{"--ui-script", home + "/" + script};
    if (!display.empty()) {
      a.push_back("--display");
      a.push_back(display);
    }
    return a;
  }
  static std::string Opening() { return "wait 30\nmenu 6053 \"Files...\"\nwait 30\n"; }
  // Where the window's Find button (element 6) and list (element 1) are, from a run that only opens
  // it; false when the window did not come.
  bool Probe(const std::string& display, OS_RECT* find, OS_RECT* list) {
    Write(home + "/probe-script.txt", Opening() + "snap probe\n");
    ServerProcess server(home, port);
    server.SetExtraArguments(Arguments(display, "probe-script.txt"));
    if (!server.Start() || !ServerProcess::WaitFor([&] { return Exists("probe.txt") && Exists("probe.png"); }))
      return false;
    const std::string listing = Read("probe.txt");
    const std::vector<OS_RECT> f = ListedElementRects(listing, kTABLE_WINDOW, kZTBU, {6});
    const std::vector<OS_RECT> l = ListedElementRects(listing, kTABLE_WINDOW, kZTBU, {1});
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    if (f.size() != 1 || l.size() != 1) {
      ADD_FAILURE() << "no table window in the probe:\n" << listing << Log();
      return false;
    }
    *find = f[0];
    *list = l[0];
    return true;
  }
  // The script: Files..., an option-click on Find, a snapshot, time for the client's file, a
  // snapshot, a double click on the first row and the new name typed over the old one.
  static std::string Script(const OS_RECT& find, const OS_RECT& list) {
    const int fv = (find.top + find.bottom) / 2, fh = (find.left + find.right) / 2;
    const int rv = list.top + 29, rh = list.left + 40;  // below the header, in the first shown column
    std::ostringstream s;
    // the option key goes down before the click and up after it, as on a keyboard (the click's own
    // modifiers do not reach what reads the keys' state while the click is handled)
    s << Opening() << "key 0 option\nclick " << fv << ' ' << fh << " option\nkey 0\nwait 30\nsnap listed\n"
      << "wait 600\nsnap added\n"
      << "click " << rv << ' ' << rh << "\nclick " << rv << ' ' << rh << "\nwait 30\nsnap editor\n";
    for (int i = 0; i < 40; ++i) s << "key 8\n";
    for (char c : std::string("renamed.dat")) s << "key " << int(u8(c)) << "\n";
    return s.str();
  }
  // The entry names 55/109 lists for the container.
  std::vector<std::string> Listed(u32 captureId, u32 container) {
    std::vector<std::string> names;
    DEVMAN_CMD* r = Container(captureId, 109, container);
    for (u32 i = 0; r && i < r->param1 && (i + 1) * kDEVMAN_PROP_SIZE <= r->extraSize; i++) {
      MEDIA_INFO info;
      std::memcpy(&info, DEVMAN_CMD_EXTRA(r) + i * kDEVMAN_PROP_SIZE, sizeof info);
      MEDIA_SWIXEL_MEDIA_INFO(&info);
      const u8* rec = reinterpret_cast<const u8*>(&info);
      names.emplace_back(reinterpret_cast<const char*>(rec + 1), rec[0]);
    }
    MEM_DISPOSE_PTR(&r);
    return names;
  }
  // The rows the snapshot lists for the table window's list, one text per row.
  static std::vector<std::string> Rows(const std::string& listing) {
    static const std::regex kWindow(R"re(window class=(\S+) dlog=(\d+) .*)re");
    static const std::regex kRow(R"re(    row \d+ (.*))re");
    std::vector<std::string> rows;
    std::istringstream in(listing);
    bool inWindow = false;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, kWindow)) {
        inWindow = m[1] == kZTBU && std::stoi(m[2]) == kTABLE_WINDOW;
        continue;
      }
      if (inWindow && std::regex_match(line, m, kRow)) rows.push_back(m[1]);
    }
    return rows;
  }
  // The whole case; display "" runs headless.
  void RunCase(const std::string& display) {
    OS_RECT find{}, list{};
    ASSERT_TRUE(Probe(display, &find, &list));
    std::string script = Script(find, list);
    if (!display.empty()) script += "wait 10\nclick \"Record\" 1\nwait 30\nsnap edited\n";
    Write(home + "/ui.txt", script);
    ServerProcess server(home, port);
    server.SetExtraArguments(Arguments(display, "ui.txt"));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(Connect(true));
    const u32 container = AddFolderContainer(media, "Media");
    ASSERT_NE(container, 0u);
    const DEV_CAP cap = CaptureThroughLibrary("New Device");
    ASSERT_NE(cap.captureId, 0u);
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("listed.txt"); }, std::chrono::seconds(60))) << Log();
    const ListedWindow files = FindListedWindow(Read("listed.txt"), kTABLE_WINDOW);
    EXPECT_EQ(files.visible, 1) << "\"Files...\" shows the table window";
    EXPECT_TRUE(Rows(Read("listed.txt")).empty()) << "no entry yet";
    DEVMAN_CMD* r = Container(cap.captureId, 102, container, 0, "news.dat", "twelve bytes");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->result, 0);
    MEM_DISPOSE_PTR(&r);
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("added.txt"); }, std::chrono::seconds(60))) << Log();
    const std::vector<std::string> added = Rows(Read("added.txt"));
    ASSERT_EQ(added.size(), 1u) << Read("added.txt");
    EXPECT_NE(added[0].find("\"news.dat\""), std::string::npos) << "the stored file's row, without a refresh";
    ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("editor.txt"); }, std::chrono::seconds(60))) << Log();
    EXPECT_TRUE(FindListedWindow(Read("editor.txt"), kEDITOR).found) << "the double click opens the editor\n"
                                                                      << Read("editor.txt");
    std::vector<std::string> names;
    EXPECT_TRUE(ServerProcess::WaitFor([&] {
      Pump();
      names = Listed(cap.captureId, container);
      return names.size() == 1 && names[0] == "renamed.dat";
    }, std::chrono::seconds(60))) << (names.empty() ? "none" : names[0]) << "\n" << Log();
    if (!display.empty()) {
      ASSERT_TRUE(ServerProcess::WaitFor([&] { return Exists("edited.txt"); }, std::chrono::seconds(60))) << Log();
      const std::vector<std::string> rows = Rows(Read("edited.txt"));
      ASSERT_EQ(rows.size(), 1u) << Read("edited.txt");
      EXPECT_NE(rows[0].find("\"renamed.dat\""), std::string::npos) << "the row shows the new name";
      EXPECT_FALSE(FindListedWindow(Read("edited.txt"), kEDITOR).found) << "the editor is gone";
    }
    EXPECT_EQ(Log().find("[UI Script]"), std::string::npos) << "every script line ran\n" << Log();
    EXPECT_EQ(server.Stop(SIGTERM), 0);
  }
};

TEST_F(UiTableWindowTest, HeadlessTheAnswersFileConfirmsTheEditorTheScriptTypedInto) {
  Write(SettingsDir() + "/Dialog Answers.txt", "# the record editor: OK\n9203 1\n");
  RunCase("");
  EXPECT_NE(Log().find("9203"), std::string::npos) << "the answer is logged with the dialog's id";
}

TEST_F(UiTableWindowTest, OnADisplayTheScriptConfirmsTheEditor) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  RunCase(x.Name());
}

}  // namespace
