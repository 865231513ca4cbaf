// Window places across runs of the real server: the connections window is closed, reopened from
// the window menu, dragged by its title with the script's drag and the server quit with
// Command-Q, which leaves its new place in "Desktop Layout"; the next run draws it there. Once
// without a display (the snapshot's listing and pixels) and once on an Xvfb of the test's own
// (the X window's place).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os_png.h"
#include "server_process.h"
#include "support/xvfb.h"
#include "window_listing.h"
#include "ui/qv_wind_pos.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDOWN = 100, kRIGHT = 50;

class UiWindowPlaceTest : public ServerHomeTest {
 protected:
  std::vector<std::string> display;  // the presenter's arguments, when the run has a display

  std::string Log() const { return Read(home + "/server.log"); }
  std::string Layout() const { return Dir() + "/Desktop Layout.intel"; }
  void WriteScript(const std::string& script) const { std::ofstream(home + "/ui.txt", std::ios::binary) << script; }
  std::vector<std::string> Arguments() const {
    std::vector<std::string> a{"--ui-script", home + "/ui.txt"};
    a.insert(a.end(), display.begin(), display.end());
    return a;
  }
  // One run of the server that the script's Command-Q ends.
  void RunScript(const std::string& script) {
    WriteScript(script);
    ServerProcess server(home, ServerProcess::FreePort());
    server.SetExtraArguments(Arguments());
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Stop(0), 0) << Log();
  }
  ListedWindow Listed(const std::string& snap) const {
    const ListedWindow w = FindListedWindow(Read(home + "/" + snap + ".txt"), 1000);
    EXPECT_TRUE(w.found) << Read(home + "/" + snap + ".txt") << Log();
    return w;
  }
  // The connections window's record (DLOG 1000) in "Desktop Layout".
  bool Record(WINDPOSREC* out) const {
    const std::string bytes = Read(Layout());
    EXPECT_EQ(bytes.size() % sizeof(WINDPOSREC), 0u);
    for (std::size_t at = 0; at + sizeof(WINDPOSREC) <= bytes.size(); at += sizeof(WINDPOSREC)) {
      WINDPOSREC r{};
      std::memcpy(&r, bytes.data() + at, sizeof r);
      if (r.dlogId == 1000) {
        *out = r;
        return true;
      }
    }
    return false;
  }

  // The first two runs: where the window opens, then closed, reopened and dragged by the middle of
  // its title bar. Answers the place it was dragged to.
  ListedWindow CloseReopenAndDrag() {
    RunScript("wait 10\nclick \"Device Status\" close\nwait 2\nsnap first\nkey 113 command\n");
    const ListedWindow first = Listed("first");
    const int v = first.top - 8, h = (first.left + first.right) / 2;
    std::ostringstream script;
    script << "wait 10\n"
              "click \"Device Status\" close\n"
              "wait 2\n"
              "click \"TAVIK Device Server\" close\n"
              "wait 2\n"
              // a command key sets the window menu up, so that its items can be named
              "key 48 command\n"
              "menu 2005 \"TAVIK Device Server\"\n"
              "wait 5\n"
              "snap reopened\n"
           << "drag " << v << ' ' << h << ' ' << v + kDOWN << ' ' << h + kRIGHT << "\n"
           << "wait 2\n"
              "snap dragged\n"
              "key 113 command\n";
    RunScript(script.str());
    const ListedWindow reopened = Listed("reopened"), dragged = Listed("dragged");
    EXPECT_EQ(reopened.visible, 1);
    EXPECT_EQ(reopened.top, first.top);
    EXPECT_EQ(reopened.left, first.left);
    EXPECT_EQ(dragged.top, first.top + kDOWN);
    EXPECT_EQ(dragged.left, first.left + kRIGHT);
    EXPECT_EQ(dragged.right - dragged.left, first.right - first.left);

    WINDPOSREC conn{};
    EXPECT_TRUE(Record(&conn)) << Log();
    EXPECT_EQ(conn.visible, 1);
    EXPECT_EQ(conn.top, dragged.top);
    EXPECT_EQ(conn.left, dragged.left);
    EXPECT_EQ(conn.width, dragged.right - dragged.left);
    EXPECT_EQ(conn.height, dragged.bottom - dragged.top);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(conn.title + 1), conn.title[0]), "TAVIK Device Server");
    return dragged;
  }
};

TEST_F(UiWindowPlaceTest, WithoutADisplayTheDraggedWindowComesBackWhereItWasLeft) {
  const ListedWindow dragged = CloseReopenAndDrag();
  if (HasFatalFailure() || HasFailure()) return;
  RunScript("wait 10\nclick \"Device Status\" close\nwait 2\nsnap moved\nkey 113 command\n");
  const ListedWindow moved = Listed("moved");
  EXPECT_EQ(moved.visible, 1);
  EXPECT_EQ(moved.top, dragged.top);
  EXPECT_EQ(moved.left, dragged.left);
  // drawn there: the title bar above the new place is not the bare desktop
  OS_IMAGE shot;
  ASSERT_TRUE(OS_PNG_READ(home + "/moved.png", &shot));
  const int v = moved.top - 8, h = (moved.left + moved.right) / 2;
  ASSERT_TRUE(v > 0 && h < shot.width && v < shot.height);
  const u32 desktop = shot.argb[size_t(shot.height - 2) * size_t(shot.width) + size_t(shot.width - 2)];
  EXPECT_NE(shot.argb[size_t(v) * size_t(shot.width) + size_t(h)], desktop);
}

TEST_F(UiWindowPlaceTest, OnADisplayTheDraggedWindowComesBackWhereItWasLeft) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_TRUE(x.Start(1024, 768));
  display = {"--display", x.Name()};
  const ListedWindow dragged = CloseReopenAndDrag();
  if (HasFatalFailure() || HasFailure()) return;
  // The last run stays up until the X window has been looked at.
  WriteScript("wait 10\nsnap moved\nwait 100000\n");
  ServerProcess server(home, ServerProcess::FreePort());
  server.SetExtraArguments(Arguments());
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return fs::exists(home + "/moved.txt"); })) << Log();
  const ListedWindow moved = Listed("moved");
  EXPECT_EQ(moved.top, dragged.top);
  EXPECT_EQ(moved.left, dragged.left);
  // Our frame is one pixel wide below and beside the content: the X window ends a pixel past it,
  // and its title bar is above the content.
  const int width = moved.right - moved.left + 2;
  int height = 0;
  Window shown = 0;
  EXPECT_TRUE(ServerProcess::WaitFor([&] {
    for (Window w : x.Stacking()) {
      int wx = 0, wy = 0, ww = 0, wh = 0;
      if (x.Mapped(w) && x.Geometry(w, &wx, &wy, &ww, &wh) && ww == width && wx == moved.left - 1 &&
          wx + ww == moved.right + 1 && wy + wh == moved.bottom + 1 && wy < moved.top) {
        shown = w;
        height = wh;
        return true;
      }
    }
    return false;
  })) << [&] {
    std::ostringstream out;
    for (Window w : x.Stacking()) {
      int wx = 0, wy = 0, ww = 0, wh = 0;
      if (x.Mapped(w) && x.Geometry(w, &wx, &wy, &ww, &wh)) out << wx << ',' << wy << ' ' << ww << 'x' << wh << '\n';
    }
    return out.str() + Read(home + "/moved.txt");
  }();
  // and drawn (the pixels may follow the mapping by a moment): the title bar is not the content's colour
  EXPECT_TRUE(shown && ServerProcess::WaitFor([&] {
    const std::vector<std::uint32_t> image = x.Image(shown, width, height);
    return image.size() == std::size_t(width) * std::size_t(height) &&
           image[std::size_t(8) * std::size_t(width) + std::size_t(width / 2)] !=
               image[std::size_t(height - 10) * std::size_t(width) + std::size_t(width / 2)];
  })) << Log();
  EXPECT_EQ(server.Stop(SIGTERM), 0) << Log();
}

}  // namespace
