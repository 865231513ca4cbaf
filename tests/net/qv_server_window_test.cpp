// The application server's connections window (1000) and the network statistics window (4572) on
// the window layer itself, from the program's resource file, with a client over loopback TCP: the
// table's rows, the status line's three seconds, closing, and the figures drawn only while shown.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "controls/controls_fixture.h"
#include "framework/mem.h"
#include "framework/qv_apbe.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_pad_snd.h"
#include "net/cls_pad_stat.h"
#include "net/qv_server.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "ui/layout_check.h"

namespace {

// Runs the server with its real connections and statistics windows and checks what they hold and
// draw. Serve gives a turn to the core, the server and the clients and then calls Drain, so that
// the windows catch up before a test looks at them. The status line follows the test clock, while
// ServeUntil gives up by real time. The statistics figures are kept in their own struct apart from
// the elements that show them, and several tests compare the two. The last fixture makes the
// server again with real fonts to check the layout.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The server needs a data hook to start; this one only disposes the data it is given.
u32 Discard(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}

class ServerWindowsTest : public ControlsFixture {
 protected:
  QV_SERVER* server = nullptr;
  std::vector<CLS_CLIENT*> clients;

  void SetUp() override {
    ControlsFixture::SetUp();
    ASSERT_TRUE(CLS_INIT());
    N_CONTROLS_INSTALL();
    // The controls and the window table must be in place before MakeServer, which expects the
    // server to come back with a real window.
    QV_UI_INSTALL(QV_UI_TABLE());
    // the figures follow the wall clock's second; start away from a minute's end
    OS_CLOCK_SET_WALL_US(1700000000LL * 1000000);
    MakeServer();
  }
  void MakeServer() {
    Str255 name, type;
    QV_PSTR_FROM_C(name, "TAVIK Device Server");
    QV_PSTR_FROM_C(type, "Kelvaros");
    // The name becomes the connections window's title. Port 0 lets the system choose, and Connect
    // asks the server for the result.
    ASSERT_TRUE(SERVER_INIT_EXTENDED(&server, name, type, 0, Discard, nullptr, nullptr));
    ASSERT_NE(server->window, nullptr);
    Drain();
  }
  void TearDown() override {
    // Clients go first, while the server they are connected to still exists.
    for (CLS_CLIENT* c : clients) CLS_CLIENT_KILL(c);
    if (server) SERVER_KILL(server);
    ControlsFixture::TearDown();
  }
  CLS_CLIENT* Connect() {
    CLS_CLIENT* c = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
    clients.push_back(c);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(SERVER_GET_PORT(server));
    EXPECT_TRUE(CLS_CLIENT_OPEN(c, &a));
    return c;
  }
  void Serve() {
    _QV_CORE_YIELD_TO_CORE(0);
    SERVER_IDLE(server);
    for (CLS_CLIENT* c : clients) CLS_CLIENT_IDLE(c);
    Drain();
  }
  template <typename F>
  bool ServeUntil(F cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Serve();
      OS_NET_READY_WAIT(1);
    }
    return true;
  }
  // Queues a configuration by hand that names Unix as the platform, so the method text does not
  // depend on the machine running the test. The packet size is the pipe's own, so the message
  // leaves that as it is.
  static void UnixConfig(CLS_CLIENT* c) {
    CLS_CONFIG cfg{};
    cfg.version = kCLS_CONFIG_VERSION;
    cfg.platform = FOURCC("UNIX");
    cfg.keepAlive = 60;
    cfg.maxPacket = c->pipe->maxPacket;
    CLS_CONFIG_SWIXEL(&cfg);
    ASSERT_TRUE(_CLS_PAD_MAKE_CONFIG_PACK(&c->pipe->outputQueue, c->pipe, &cfg, sizeof cfg));
  }
  std::string Status() { return S(QV_ELEMENT_FIND_BY_INDEX(server->window->elements, kSERVER_EL_STATUS)->title); }
  static void Write(QVWIND* w, const std::string& name) {
    // At most 20 rounds, so events that keep arriving cannot hold the test here.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
  // Builds the cells with the server's own row function, in column order: machine, program, time
  // of connecting, method.
  static std::vector<std::string> Row(const QV_SERVER_CONNECTION& c) {
    QVTREEROW r{};
    SERVER_CONNECTION_ROW(&c, &r);
    std::vector<std::string> out;
    for (u16 i = 0; i < r.cellCount; ++i) out.push_back(S(r.cells[i]));
    return out;
  }
};

TEST_F(ServerWindowsTest, TheConnectionsWindowListsALoopbackClientByItsMethodAndThenItsIdentity) {
  EXPECT_EQ(S(server->window->view->title), "TAVIK Device Server");
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(server->window->view));
  CLS_CLIENT* c = Connect();
  // Waiting for a platform as well means the client's own configuration has already arrived and
  // cannot later overwrite the one queued below.
  ASSERT_TRUE(ServeUntil([&] { return server->connectionCount == 1 && server->connections[0].pipe->peerPlatform; }));
  // a client on a Unix machine says so in its configuration
  UnixConfig(c);
  ASSERT_TRUE(ServeUntil([&] { return server->connections[0].pipe->peerPlatform == FOURCC("UNIX"); }));
  std::vector<std::string> row = Row(server->connections[0]);
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(row[0], "Waiting for info...");
  EXPECT_EQ(row[3], "Unix - TCP/IP @ 127.0.0.1");
  EXPECT_FALSE(row[2].empty()) << "since";
  Str255 machine, program;
  QV_PSTR_FROM_C(machine, "Studio 4");
  QV_PSTR_FROM_C(program, "Device Client");
  ASSERT_TRUE(CLS_PAD_SND_IDENT_MSG(c->pipe, machine, program, 0));
  ASSERT_TRUE(ServeUntil([&] { return server->connections[0].clientName[0] != 0; }));
  Serve();
  row = Row(server->connections[0]);
  EXPECT_EQ(row[0], "Studio 4");
  EXPECT_EQ(row[1], "Device Client");
  EXPECT_EQ(server->table.rows, 1u) << "the window's table holds the row";
  ASSERT_NE(server->statsWindow, nullptr);
  EXPECT_EQ(server->statsWindow->table.rows, 1u);
}

TEST_F(ServerWindowsTest, ALoggedLineShowsForThreeSecondsThenIdleAndClosingOnlyHides) {
  SERVER_LOG_C(server, 4, "Device 3 captured", 0);
  // Logging sets the line at once, without an idle pass; the passes below are needed only to take
  // it away.
  EXPECT_EQ(Status(), "Device 3 captured");
  // The two steps sit on either side of the three seconds: 2.9 s still shows the line, and 2.9 +
  // 0.2 = 3.1 s shows "Idle...".
  OS_CLOCK_ADVANCE_US(2900000);
  Serve();
  EXPECT_EQ(Status(), "Device 3 captured");
  OS_CLOCK_ADVANCE_US(200000);
  Serve();
  EXPECT_EQ(Status(), "Idle...");
  // the close box hides the window; the server goes on
  QVWIND* w = server->window;
  // Sent as the window's close message rather than a kill, so the pointer stays valid and the
  // server can go on writing to the hidden status line.
  _QV_WIND_CALL(w, kQVWIND_MSG_CLOSE, 0, 0, nullptr, 0);
  Drain();
  EXPECT_TRUE(QV_WIND_EXISTS(w));
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(w->view));
  SERVER_LOG_C(server, 4, "still logging", 0);
  EXPECT_EQ(Status(), "still logging");
}

TEST_F(ServerWindowsTest, TheStatisticsWindowShowsCompressionSavingsOnlyWhileVisible) {
  CLS_PAD_STAT_WIN* stats = server->statsWindow;
  ASSERT_NE(stats, nullptr);
  ASSERT_NE(stats->window, nullptr);
  Connect();
  ASSERT_TRUE(ServeUntil([&] { return server->connectionCount == 1; }));
  CLS_PIPE* pipe = server->connections[0].pipe;
  // Reads the value held by the element on the window, as opposed to stats->figures, which an
  // update works out whether or not the window is shown.
  auto shown = [&](u16 e) { return QV_UI()->elementGetValue(stats->window, e); };
  // a meter eases to its level over the window layer's idle passes
  auto Settle = [&] {
    // Enough passes for the meter to come to rest; a value read earlier could lie anywhere between
    // the old level and the new one.
    for (int i = 0; i < 400; ++i) _QV_WIND_IDLE_ALL();
    Drain();
  };
  // hidden: the figures are kept, nothing is drawn
  CLS_PAD_STAT_COMPRESSION(pipe, 1, 2000, 1000);
  CLS_PAD_STAT_WIN_UPDATE(stats);
  Settle();
  EXPECT_EQ(stats->figures.compressionOut, 50);
  EXPECT_EQ(shown(kCLS_STAT_EL_COMPRESSION_OUT), 0);
  QV_UI()->windowShow(stats->window);
  Drain();
  ASSERT_TRUE(QV_UI()->windowVisible(stats->window));
  // Showing the window does not by itself bring the meter up to date here; the update after it
  // passes the kept figure on.
  CLS_PAD_STAT_WIN_UPDATE(stats);
  Settle();
  EXPECT_EQ(shown(kCLS_STAT_EL_COMPRESSION_OUT), 50);
  EXPECT_EQ(shown(kCLS_STAT_EL_COMPRESSION_IN), 0) << "nothing coded coming in";
  EXPECT_EQ(S(QV_ELEMENT_FIND_BY_INDEX(stats->window->elements, kCLS_STAT_EL_TOTALS)->title), "Delivered: 0 KB   Sent: 0 KB");
  QV_UI()->windowRedraw(stats->window);
  Drain();
  Write(stats->window, "half");
  // the bar of 50 % fills half its meter
  const QVRECT r = QV_ELEMENT_FIND_BY_INDEX(stats->window->elements, kCLS_STAT_EL_COMPRESSION_OUT)->rect;
  const i16 mid = i16((r.top + r.bottom) / 2);
  // With half the meter filled, the point at one quarter lies in the bar and the one at three
  // quarters outside it, so their colours must differ in at least one channel.
  const OS_RGB quarter = Pixel(stats->window, i16(r.left + (r.right - r.left) / 4), mid);
  const OS_RGB threeQuarters = Pixel(stats->window, i16(r.left + 3 * (r.right - r.left) / 4), mid);
  EXPECT_FALSE(quarter.red == threeQuarters.red && quarter.green == threeQuarters.green &&
               quarter.blue == threeQuarters.blue);
  // hidden again, a change is counted but not drawn
  QV_UI()->windowHide(stats->window);
  CLS_PAD_STAT_COMPRESSION(pipe, 1, 2000, 2000);
  CLS_PAD_STAT_WIN_UPDATE(stats);
  Settle();
  // Earlier traffic still counts: 4000 plain bytes against 3000 sent save 1000, or 25 %. The
  // hidden meter keeps the 50 it last showed.
  EXPECT_EQ(stats->figures.compressionOut, 25);
  EXPECT_EQ(shown(kCLS_STAT_EL_COMPRESSION_OUT), 50);
}

TEST_F(ServerWindowsTest, ClosingTheStatisticsWindowEndsItsFigures) {
  ASSERT_NE(server->statsWindow, nullptr);
  QVWIND* w = server->statsWindow->window;
  QV_WIND_KILL(w);
  // Killing the window must also clear the server's pointer to the statistics; the server then has
  // to accept a connection with no statistics window to list it in.
  EXPECT_EQ(server->statsWindow, nullptr);
  // the server goes on without it
  Connect();
  EXPECT_TRUE(ServeUntil([&] { return server->connectionCount == 1; }));
}

class ServerWindowsLookTest : public ServerWindowsTest {
 protected:
  void SetUp() override {
    ServerWindowsTest::SetUp();
    // the windows made again in the real text layer's fonts
    SERVER_KILL(server);
    server = nullptr;
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
    MakeServer();
  }
};

TEST_F(ServerWindowsLookTest, BothWindowsFitTheirText) {
  // Without the font, the text widths would not be the ones the layout is meant for, so the test
  // is skipped rather than failed.
  if (OS_TEXT_FAMILY_NUMBER("Geneva") <= 0) GTEST_SKIP() << "DejaVu Sans is not installed";
  CLS_CLIENT* c = Connect();
  ASSERT_TRUE(ServeUntil([&] { return server->connectionCount == 1 && server->connections[0].pipe->peerPlatform; }));
  Str255 machine, program;
  QV_PSTR_FROM_C(machine, "Studio 4");
  QV_PSTR_FROM_C(program, "Device Client");
  ASSERT_TRUE(CLS_PAD_SND_IDENT_MSG(c->pipe, machine, program, 0));
  ASSERT_TRUE(ServeUntil([&] { return server->connections[0].clientName[0] != 0; }));
  CLS_PAD_STAT_COMPRESSION(server->connections[0].pipe, 1, 2000, 1000);
  QV_UI()->windowShow(server->statsWindow->window);
  Serve();
  CLS_PAD_STAT_WIN_UPDATE(server->statsWindow);
  for (int i = 0; i < 400; ++i) _QV_WIND_IDLE_ALL();
  // Logged just before the pictures and the layout check, so this long status text is still on the
  // line when its fit is judged.
  SERVER_LOG_C(server, 4, "Started Server in MacOS X mode", 0);
  Serve();
  Write(server->window, "connections");
  Write(server->statsWindow->window, "statistics");
  // Comparing the report with an empty text, rather than testing a flag, makes a failure print the
  // problems found.
  EXPECT_EQ(LayoutReport(LayoutProblems(server->window)), "");
  EXPECT_EQ(LayoutReport(LayoutProblems(server->statsWindow->window)), "");
}

}  // namespace
