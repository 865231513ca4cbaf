// The application server over loopback TCP: a first start's settings and log lines, connections
// coming and going with their log lines, table rows and status calls, the settings file read
// over the defaults and written at quit, the idle budget it gets, class switches, a server that
// cannot be made, and the window figures through a headless window layer. Then the statistics
// figures from pipe counters.
#include <filesystem>

#include "support/free_port.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "net/cls_client.h"
#include "net/cls_pad_stat.h"
#include "framework/pp.h"
#include "framework/str.h"
#include "net/qv_server.h"
#include "pad_fixture.h"

namespace {

// Runs a whole QV_SERVER inside the test process and moves it on by hand: Init makes it, Connect
// adds clients over loopback, and ServeUntil repeats Serve until a condition holds. The
// application hooks are plain functions, so they reach the running test through gApp, which SetUp
// sets and TearDown clears. Tests about settings write the file with WritePrefs before Init, since
// the server takes its values from it at the start and writes it back when killed. Headless swaps
// in a window layer that only records. The statistics tests at the end use bare pipes and no
// server.
struct AppHooks {
  std::vector<i16> statuses;
  std::vector<u32> codes;
};
AppHooks* gApp = nullptr;

// The data belongs to the hook once it is handed over, so it is disposed here even when no test is
// recording.
u32 AppData(void*, u32 code, void* data, u32, CLS_PIPE*) {
  if (gApp) gApp->codes.push_back(code);
  MEM_DISPOSE_PTR(&data);
  return 0;
}
void AppStatus(CLS_PIPE*, i16 status, void*) {
  if (gApp) gApp->statuses.push_back(status);
}

// A window layer that makes windows and remembers what they were told.
struct FakeWindows {
  // Static, because the window layer's entries are plain functions without an object; SetUp must
  // therefore reset all four for each test.
  static inline int made = 0;
  static inline bool refuse = false;
  static inline std::map<u16, std::string> texts;
  static inline std::map<u16, i32> values;
  static QVWIND* New(u16, QVWINDHOOK, void*) {
    if (refuse) return nullptr;
    // The count goes up first, so the windows are 0x1001, 0x1002 and so on: distinct and not null,
    // but with nothing behind them. They serve as handles and must not be read through.
    return reinterpret_cast<QVWIND*>(std::uintptr_t(0x1000 + ++made));
  }
  // The title is a Pascal string: t[0] holds the length and the text starts at t + 1. A later
  // title for the same element replaces the earlier one.
  static void Title(QVWIND*, u16 element, ConstStringPtr t) {
    texts[element] = std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  static void Value(QVWIND*, u16 element, i32 v) { values[element] = v; }
  static void Kill(void*) {}
};

class AppServerTest : public PadTest {
 protected:
  // Null whenever no server is alive. A test that kills the server itself must set this back to
  // null, or TearDown would kill it a second time.
  QV_SERVER* server = nullptr;
  AppHooks app;
  std::vector<CLS_CLIENT*> clients;
  // A member, so that the table passed by address to QV_UI_INSTALL stays valid for the whole test.
  // Entries that Headless does not fill stay null.
  QVUISERVICES ui{};

  void SetUp() override {
    PadTest::SetUp();
    gApp = &app;
    FakeWindows::made = 0;
    FakeWindows::refuse = false;
    FakeWindows::texts.clear();
    FakeWindows::values.clear();
  }
  void TearDown() override {
    for (CLS_CLIENT* c : clients) CLS_CLIENT_KILL(c);
    if (server) SERVER_KILL(server);
    // Cleared only after the kill, so that statuses reported while the server closes still find
    // the recorder. The member it points to goes away with the fixture.
    gApp = nullptr;
    PadTest::TearDown();
  }
  void Headless() {
    ui.windowNew = FakeWindows::New;
    ui.elementSetTitle = FakeWindows::Title;
    ui.elementSetValue = FakeWindows::Value;
    ui.windowKill = FakeWindows::Kill;
    QV_UI_INSTALL(&ui);
  }
  // The port is only the fallback for a start without a settings file; 0 lets the system choose
  // one, so tests do not compete for a fixed port.
  bool Init(i16 port = 0) {
    Str255 type;
    QV_PSTR_FROM_C(type, "Kelvaros");
    return SERVER_INIT(&server, type, port, AppData, nullptr, AppStatus);
  }
  std::string PrefsPath() const { return home + "/TAVIK Test Data/Tables/Preferences/Server Settings.intel"; }
  // Steps down one folder at a time, with the same spec as input and output of each lookup, and
  // then writes the struct as raw bytes. Call it before Init, because a running server does not
  // take its values from here.
  void WritePrefs(const QV_SERVER_PREFS& p) {
    QVFSSPEC folder{};
    Str255 name;
    ASSERT_TRUE(FT_GET_SYSTEM_PATH(11, &folder, nullptr));
    QV_PSTR_FROM_C(name, "Tables");
    ASSERT_TRUE(FT_GET_DIR_ID(&folder, name, &folder, 1));
    QV_PSTR_FROM_C(name, "Preferences");
    ASSERT_TRUE(FT_GET_DIR_ID(&folder, name, &folder, 1));
    folder.name[0] = 0;
    QV_PSTR_FROM_C(name, "Server Settings");
    ASSERT_TRUE(FT_PREFS_WRITE(&p, sizeof p, name, nullptr, 0, &folder));
  }
  CLS_CLIENT* Connect() {
    CLS_CLIENT* c = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
    // Listed before the open, so TearDown kills the client even when the open fails. The
    // connection is complete only after passes of Serve, so callers wait for connectionCount next.
    clients.push_back(c);
    CLS_ADR a = Loopback(SERVER_GET_PORT(server));
    EXPECT_TRUE(CLS_CLIENT_OPEN(c, &a));
    return c;
  }
  // Both ends live on this thread, so each pass must give time to the server and to the clients;
  // idling one side alone would leave a connection half made.
  void Serve() {
    _QV_CORE_YIELD_TO_CORE(0);
    SERVER_IDLE(server);
    for (CLS_CLIENT* c : clients) CLS_CLIENT_IDLE(c);
  }
  template <typename F>
  bool ServeUntil(F cond) {
    // Real time, not the test clock that Advance moves, so a stuck test ends after 20 seconds. The
    // condition is tried before the first pass and may return at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Serve();
      OS_NET_READY_WAIT(1);
    }
    return true;
  }
  // Closes a client's connection at once, without the flush and poll of a client close.
  void Drop(CLS_CLIENT* c) {
    // Must come before the close: a pipe still marked for reconnecting could come back and spoil
    // the wait for an empty connection list.
    c->pipe->flags &= ~u32(kCLS_PIPE_F_AUTO_RECONNECT);
    CLS_PIPE_CLOSE(c->pipe);
  }
  bool LoggedNow(const std::string& text) {
    for (const auto& l : Logged()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(AppServerTest, AFirstStartListensWithTheDefaultsAndLogsItsStart) {
  ASSERT_TRUE(Init());
  ASSERT_NE(server, nullptr);
  // In this order, whatever else the start logs around them.
  std::vector<std::string> ours;
  // The match is on a capital S and takes in both "Starting" and "Started". Any further start line
  // containing "Start" would break the count of two below.
  for (const auto& l : Logged())
    if (l.find("Start") != std::string::npos) ours.push_back(l);
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_NE(ours[0].find("Starting Server"), std::string::npos);
  EXPECT_NE(ours[1].find("Started Server in MacOS X mode"), std::string::npos);
  const CLS_SERVER_SETTINGS& st = server->prefs.cls;
  EXPECT_EQ(st.transports, u32(kCLS_SERVER_TCPIP));
  EXPECT_EQ(st.tcpPipes, 25);
  EXPECT_EQ(st.atPipes, 10);
  EXPECT_EQ(st.tcpPort, 0);  // as configured; the system chose the port it listens on
  EXPECT_EQ(st.keepAlive, 60);
  EXPECT_EQ(MEM_LLD_COUNT(server->server->pipes), 25u);
  EXPECT_NE(SERVER_GET_PORT(server), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(st.atType + 1), st.atType[0]), "Kelvaros");
  // The same defaults with the device server's port.
  QV_SERVER_PREFS defaults;
  SERVER_DEFAULT_PREFS(&defaults, nullptr, kSERVER_DEFAULT_PORT);
  EXPECT_EQ(defaults.cls.tcpPort, 8026);
  EXPECT_EQ(defaults.cls.tcpPipes, 25);
  EXPECT_EQ(defaults.cls.transports, u32(kCLS_SERVER_TCPIP));
  EXPECT_EQ(defaults.logClass3, 1);
}

TEST_F(AppServerTest, ClientsAreListedLoggedAndReportedOnceWhenTheyLeave) {
  ASSERT_TRUE(Init());
  Logged();
  CLS_CLIENT* c = Connect();
  ASSERT_TRUE(ServeUntil([&] { return server->connectionCount == 1; }));
  EXPECT_TRUE(LoggedNow("New client accepted on TCP/IP socket..."));
  // The server's end of the connection, kept because the row is gone after the client leaves; the
  // last check uses it only as a key to look up.
  CLS_PIPE* sp = server->connections[0].pipe;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(server->connections[0].machineName + 1),
                        server->connections[0].machineName[0]),
            "Waiting for info...");
  Str255 machine, program;
  QV_PSTR_FROM_C(machine, "Studio 4");
  QV_PSTR_FROM_C(program, "Device Client");
  ASSERT_TRUE(CLS_PAD_SND_IDENT_MSG(c->pipe, machine, program, 0));
  // The client name stays empty until the identity message has been handled, so it marks the
  // moment when both names can be read.
  ASSERT_TRUE(ServeUntil([&] { return server->connections[0].clientName[0] != 0; }));
  auto text = [](const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); };
  EXPECT_EQ(text(server->connections[0].machineName), "Studio 4");
  EXPECT_EQ(text(server->connections[0].clientName), "Device Client");
  ASSERT_NE(server->statsWindow, nullptr);
  EXPECT_NE(CLS_PAD_STAT_WIN_FIND(server->statsWindow, sp), nullptr);
  Drop(c);
  ASSERT_TRUE(ServeUntil([&] { return server->connectionCount == 0; }));
  EXPECT_TRUE(LoggedNow("Client disconnected from TCP/IP socket..."));
  int fours = 0;
  for (i16 s : app.statuses) fours += s == kCLS_PIPE_CLOSED;
  // One departure gives the application exactly one closed status, however many passes the server
  // made meanwhile.
  EXPECT_EQ(fours, 1);
  EXPECT_EQ(CLS_PAD_STAT_WIN_FIND(server->statsWindow, sp), nullptr);
}

TEST_F(AppServerTest, QuittingLogsAndWritesTheSettings) {
  ASSERT_TRUE(Init());
  ASSERT_FALSE(std::filesystem::exists(PrefsPath()));
  SERVER_KILL(server);
  server = nullptr;
  EXPECT_TRUE(LoggedNow("Closing Server"));
  ASSERT_TRUE(std::filesystem::exists(PrefsPath()));
  // The file is the settings struct byte for byte, so adding or resizing a field changes this
  // figure and the meaning of files already written.
  EXPECT_EQ(std::filesystem::file_size(PrefsPath()), 320u);
  // What a second start reads back.
  ASSERT_TRUE(Init());
  EXPECT_EQ(server->prefs.cls.tcpPipes, 25);
  EXPECT_EQ(server->prefs.logClass1, 1);
}

TEST_F(AppServerTest, TheSettingsFileDecidesThePortAndThePipesAndSoTheIdleBudget) {
  struct Case {
    i16 pipes;
    // The expected budgets are the square roots of the pipe counts: 25 gives 5, 36 gives 6 and 100
    // gives 10.
    u16 budget;
  } cases[] = {{25, 5}, {36, 6}, {100, 10}};
  for (const Case& c : cases) {
    QV_SERVER_PREFS p;
    SERVER_DEFAULT_PREFS(&p, nullptr, 0);
    p.cls.tcpPipes = c.pipes;
    // Written afresh for each case, because killing the previous server stored that server's
    // settings in the same file.
    WritePrefs(p);
    ASSERT_TRUE(Init(kSERVER_DEFAULT_PORT));  // the file's port 0 wins over the caller's
    EXPECT_NE(SERVER_GET_PORT(server), 8026);
    EXPECT_EQ(server->server->idleBudget, c.budget) << c.pipes;
    EXPECT_EQ(MEM_LLD_COUNT(server->server->pipes), u32(c.pipes));
    SERVER_KILL(server);
    server = nullptr;
  }
}

// A loopback port that was free a moment ago.
u16 FreePort() { return u16(FreeLoopbackPort()); }

TEST_F(AppServerTest, APortOptionWinsOnEveryStartAndIsNeverStored) {
  const u16 stored = FreePort();
  ASSERT_NE(stored, 0);
  QV_SERVER_PREFS p;
  // The settings hold the port as i16, so one above 32767 is stored negative: 50000 becomes
  // -15536, and the u16 cast on reading gives 50000 again.
  SERVER_DEFAULT_PREFS(&p, nullptr, i16(stored));
  WritePrefs(p);
  // Two starts with the option, then one without: that one listens on the stored port again.
  const u16 options[] = {FreePort(), FreePort(), 0};
  for (u16 option : options) {
    SERVER_SET_PORT_OPTION(option);
    ASSERT_TRUE(Init(kSERVER_DEFAULT_PORT));
    EXPECT_EQ(SERVER_GET_PORT(server), option ? option : stored);
    // The settings are written during the kill, so the file is read only after it; an option that
    // had leaked into the settings would show up there.
    SERVER_KILL(server);
    server = nullptr;
    QV_SERVER_PREFS back{};
    ASSERT_TRUE(std::filesystem::exists(PrefsPath()));
    EXPECT_EQ(std::filesystem::file_size(PrefsPath()), sizeof back);
    std::FILE* f = std::fopen(PrefsPath().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(&back, sizeof back, 1, f), 1u);
    std::fclose(f);
    EXPECT_EQ(u16(back.cls.tcpPort), stored) << "after a start with " << option;
  }
  // The option is set without naming a server and outlives each one, so it is taken back before
  // other tests start theirs.
  SERVER_SET_PORT_OPTION(0);
}

TEST_F(AppServerTest, WithConnectionLinesOffOnlyTheServersOwnLinesAreLogged) {
  QV_SERVER_PREFS p;
  SERVER_DEFAULT_PREFS(&p, nullptr, 0);
  p.logClass3 = 0;
  WritePrefs(p);
  ASSERT_TRUE(Init());
  EXPECT_TRUE(LoggedNow("Starting Server"));
  CLS_CLIENT* c = Connect();
  ASSERT_TRUE(ServeUntil([&] { return server->connectionCount == 1; }));
  Drop(c);
  ASSERT_TRUE(ServeUntil([&] { return server->connectionCount == 0; }));
  const auto lines = Logged();
  for (const auto& l : lines) EXPECT_EQ(l.find("client"), std::string::npos) << l;
  SERVER_KILL(server);
  server = nullptr;
  EXPECT_TRUE(LoggedNow("Closing Server"));
}

TEST_F(AppServerTest, NoServerIsMadeWithoutAMessageServerOrAWindowTheLayerCannotMake) {
  Str255 type;
  QV_PSTR_FROM_C(type, "Kelvaros");
  // Without a data hook the start fails, and the pointer must stay null because TearDown kills
  // whatever it finds there.
  EXPECT_FALSE(SERVER_INIT(&server, type, 0, nullptr, nullptr, AppStatus));
  EXPECT_EQ(server, nullptr);
  Headless();
  FakeWindows::refuse = true;
  EXPECT_FALSE(Init());
  EXPECT_EQ(server, nullptr);
}

TEST_F(AppServerTest, TheWindowsFiguresFollowTheLogAndTheClock) {
  // The figures follow the wall clock's second; a test that froze the clock at second 59 would see
  // the same second (0, the server's starting value) after advancing one, so start at second 20.
  OS_CLOCK_SET_WALL_US(1700000000LL * 1000000);
  // Installed before Init, because the server makes its windows while starting.
  Headless();
  ASSERT_TRUE(Init());
  EXPECT_EQ(FakeWindows::made, 2);  // connections and statistics
  EXPECT_EQ(FakeWindows::texts[kSERVER_EL_STATUS], "Started Server in MacOS X mode");
  Advance(1);
  SERVER_IDLE(server);
  const std::string free = FakeWindows::texts[kSERVER_EL_FREE];
  EXPECT_GT(free.size(), 5u);
  EXPECT_EQ(free.substr(free.size() - 5), " free");
  // Four seconds have now passed since the start line was logged, more than the three it stays up.
  Advance(3);
  SERVER_IDLE(server);
  EXPECT_EQ(FakeWindows::texts[kSERVER_EL_STATUS], "Idle...");
}

TEST_F(AppServerTest, TheLoggingPageTogglesItsSwitchesAndACancelPutsThemBack) {
  ASSERT_TRUE(Init());
  // The setup message comes first so that the page has the old values to return to. Hitting item 4
  // turns logClass3 from 1 to 0, and the cancel restores the 1.
  _SERVER_LOG_PREFS(nullptr, kPP_MSG_SETUP, 0, 0, nullptr, 0, server);
  _SERVER_LOG_PREFS(nullptr, kPP_MSG_HIT, 4, 0, nullptr, 0, server);
  EXPECT_EQ(server->prefs.logClass3, 0);
  _SERVER_LOG_PREFS(nullptr, kPP_MSG_CANCEL, 0, 0, nullptr, 0, server);
  EXPECT_EQ(server->prefs.logClass3, 1);
}

// ---- statistics ----

TEST(StatFigures, SavingsAndTheMethodColumn) {
  // The saving is a percentage of the plain size: 1000 down to 500 gives 50. A plain size of 0
  // gives 0 instead of a division by zero.
  EXPECT_EQ(CLS_PAD_STAT_SAVING(0, 0), 0);
  EXPECT_EQ(CLS_PAD_STAT_SAVING(1000, 1000), 0);
  EXPECT_EQ(CLS_PAD_STAT_SAVING(1000, 500), 50);
  CLS_PIPE p{};
  p.kind = kCLS_PIPE_TCPIP;
  p.peerPlatform = FOURCC("WIN ");
  // The address has its first number in the highest byte, so 0x7F000001 reads 127.0.0.1. A count
  // of 0 is left out of the text, as both calls show.
  p.peerIp = 0x7F000001;
  Str255 t;
  CLS_PAD_STAT_METHOD_TEXT(&p, 2, 0, t);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 1), t[0]), "Windows - TCP/IP @ 127.0.0.1 (in: 2)");
  p.flags |= kCLS_PIPE_F_SAME_MACHINE;
  CLS_PAD_STAT_METHOD_TEXT(&p, 0, 3, t);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 1), t[0]), "Local (out: 3)");
}

class StatWinTest : public PadTest {};

TEST_F(StatWinTest, UpdatesTakeThePipesCountersIntoTotalsAndRates) {
  CLS_PIPE* a = nullptr;
  CLS_PIPE* b = nullptr;
  Pair(&a, &b);
  CLS_PAD_STAT_WIN* w = CLS_PAD_STAT_WIN_NEW(&pipes, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->rowCount, 2u);  // both pipes were open already
  // This first update takes whatever the pipes counted so far and starts the interval, so the next
  // one measures only the 2000 bytes and the one second.
  CLS_PAD_STAT_WIN_UPDATE(w);
  ASSERT_TRUE(Send(a, FOURCC("data"), std::vector<u8>(2000, 1)));
  Settle({a, b});
  Advance(1);  // 60 ticks
  CLS_PAD_STAT_WIN_UPDATE(w);
  EXPECT_EQ(a->stats[kCLS_STAT_PACKETS_SENT], 0u);  // taken by the window
  EXPECT_EQ(w->totals[kCLS_STAT_BYTES_DELIVERED], 2000u);
  EXPECT_EQ(w->figures.fastBytesIn, 2000u);  // over one second
  EXPECT_EQ(w->figures.compressionIn, 0);
  // Half the plain size arriving coded shows a saving of 50.
  a->stats[kCLS_STAT_CODED_IN_BEFORE] = 500;
  a->stats[kCLS_STAT_CODED_IN_AFTER] = 1000;
  CLS_PAD_STAT_WIN_UPDATE(w);
  EXPECT_EQ(w->figures.compressionIn, 50);
  // Only the status is reported here; the pipe itself stays open. The status alone must remove the
  // row, from two to one.
  CLS_PAD_STAT_STATUS_UPDATE(w, a, kCLS_PIPE_CLOSED);
  EXPECT_EQ(w->rowCount, 1u);
  CLS_PAD_STAT_WIN_KILL(w);
}

}  // namespace
