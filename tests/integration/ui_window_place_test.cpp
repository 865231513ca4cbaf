// Window places across runs of the real server without a display: the connections window is
// closed, reopened from the window menu and the server quit with Command-Q, which leaves its place
// in "Desktop Layout"; moved there (as a drag of its title would), the next run draws it there.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/os_png.h"
#include "server_process.h"
#include "window_listing.h"
#include "ui/qv_wind_pos.h"

namespace {

namespace fs = std::filesystem;

class UiWindowPlaceTest : public ServerHomeTest {
 protected:
  std::string Log() const { return Read(home + "/server.log"); }
  std::string Layout() const { return Dir() + "/Desktop Layout.intel"; }
  void Write(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void RunScript(const std::string& script) {
    Write(home + "/ui.txt", script);
    ServerProcess server(home, ServerProcess::FreePort());
    server.SetExtraArguments({"--ui-script", home + "/ui.txt"});
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Stop(0), 0) << Log();  // the script's Command-Q ends it
  }
  // The records of the file, and the one of the connections window (DLOG 1000).
  std::vector<WINDPOSREC> Records() const {
    const std::string bytes = Read(Layout());
    std::vector<WINDPOSREC> out(bytes.size() / sizeof(WINDPOSREC));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(WINDPOSREC));
    return out;
  }
};

TEST_F(UiWindowPlaceTest, TheConnectionsWindowComesBackWhereItWasLeft) {
  // a command key sets the window menu up, so that its items can be named
  RunScript(
      "wait 10\n"
      "click \"TAVIK Device Server\" close\n"
      "wait 2\n"
      "key 48 command\n"
      "menu 2005 \"TAVIK Device Server\"\n"
      "wait 5\n"
      "snap reopened\n"
      "key 113 command\n");
  const ListedWindow reopened = FindListedWindow(Read(home + "/reopened.txt"), 1000);
  ASSERT_TRUE(reopened.found) << Read(home + "/reopened.txt") << Log();
  EXPECT_EQ(reopened.visible, 1);

  std::vector<WINDPOSREC> records = Records();
  ASSERT_EQ(Read(Layout()).size() % 104, 0u);
  WINDPOSREC* conn = nullptr;
  for (WINDPOSREC& r : records)
    if (r.dlogId == 1000) conn = &r;
  ASSERT_NE(conn, nullptr) << Log();
  EXPECT_EQ(conn->visible, 1);
  EXPECT_EQ(conn->top, reopened.top);
  EXPECT_EQ(conn->left, reopened.left);
  EXPECT_EQ(conn->width, reopened.right - reopened.left);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(conn->title + 1), conn->title[0]), "TAVIK Device Server");

  // 100 down and 50 right, where a drag by the title would have left it
  conn->top = i16(conn->top + 100);
  conn->left = i16(conn->left + 50);
  {
    std::ofstream out(Layout(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(records.data()), std::streamsize(records.size() * sizeof(WINDPOSREC)));
  }
  fs::remove(home + "/reopened.txt");
  RunScript("wait 10\nsnap moved\nkey 113 command\n");
  const ListedWindow moved = FindListedWindow(Read(home + "/moved.txt"), 1000);
  ASSERT_TRUE(moved.found) << Read(home + "/moved.txt") << Log();
  EXPECT_EQ(moved.visible, 1);
  EXPECT_EQ(moved.top, reopened.top + 100);
  EXPECT_EQ(moved.left, reopened.left + 50);
  // drawn there: the title bar above the new place is not the bare desktop any more
  OS_IMAGE shot;
  ASSERT_TRUE(OS_PNG_READ(home + "/moved.png", &shot));
  const int v = moved.top - 11, h = (moved.left + moved.right) / 2;
  ASSERT_TRUE(v > 0 && h < shot.width && v < shot.height);
  const u32 desktop = shot.argb[size_t(shot.height - 2) * size_t(shot.width) + size_t(shot.width - 2)];
  EXPECT_NE(shot.argb[size_t(v) * size_t(shot.width) + size_t(h)], desktop);
}

}  // namespace
