// The TX5XX transition switcher driver against an emulator of our own on a pseudo-terminal (and on
// loopback TCP for a lost link), with the clock stopped at 25 frames a second and moved on frame by
// frame; the transitions window against a recording window layer.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/smpte.h"
#include "mtx_fixture.h"
#include "routers/mtx/mtx_drvr_tx5xx.h"
#include "recording_windows.h"
#include "tx5xx_emulator.h"

namespace {

using Frames = std::vector<std::pair<long, std::string>>;

// The default types and rates all differ (7, 8, 20, 30), so a swapped field shows in the frames as
// 07, 08, 14 or 1E in the wrong place.
Tx5xxTransition Transition(u32 id, const char* name, u32 vDelay, u32 aDelay, u32 vType = 7, u32 aType = 8,
                           u32 vRate = 20, u32 aRate = 30) {
  Tx5xxTransition t{};
  t.id = id;
  QV_PSTR_FROM_C(t.name, name, 63);
  t.videoType = vType;
  t.audioType = aType;
  t.videoRate = vRate;
  t.audioRate = aRate;
  t.videoDelay = vDelay;
  t.audioDelay = aDelay;
  return t;
}

// Plays the switcher's side of the line. A test stores a transition table, opens the router, which
// reads that table, and sets crosspoints; Step then moves router, emulator and clock on together,
// and During returns what the emulator received, stamped in frames. The window calls go to
// RecordingWindows, so Hit, Select, Cell and Edit work the transitions window without a screen.
class Tx5xxTest : public MtxWireTest {
 protected:
  Tx5xxEmulator tx;
  long frame = 0;
  QVUISERVICES ui{};

  void SetUp() override {
    MtxWireTest::SetUp();
    // At 25 frames a second one frame lasts 40 ms, the 40000 microseconds that Step advances.
    SMPTE_SET_FORMAT(kSMPTE_25);
    settings.levelCount = 2;
    RecordingWindows::Install(&ui);
  }
  void TearDown() override {
    // The router goes first, while the recording window layer is still installed to take the
    // closing of its window.
    MTX_DISPOSE(&router);
    QV_UI_INSTALL(nullptr);
    MtxWireTest::TearDown();
  }
  static void Store(const std::vector<Tx5xxTransition>& table) {
    StoreBytes(table.data(), table.size() * sizeof(Tx5xxTransition));
  }
  static void StoreBytes(const void* bytes, std::size_t size) {
    // The driver looks for its table under this name, so the bytes must be stored before the
    // router opens or reconnects.
    Str255 name;
    QV_PSTR_FROM_C(name, "Main Transitions");
    ASSERT_TRUE(FT_PREFS_WRITE(bytes, size, name, ap.settingsFolder, 2, nullptr));
  }
  std::string Stored() const { return Slurp(SettingsFile("Main Transitions.intel")); }
  // The opening frames are used up here, so a following During holds only what came later.
  void OpenSwitcher() { Open(kMTX_MAKE_TX5XX, B({0xFF, 0x02, 0xFF, 0x2B, 0x01, 0x01})); }
  // One frame of the clock: the router idles and the emulator takes what came.
  void Step() {
    // The order matters: the router sends at the present time, the emulator stamps those bytes
    // with the present frame number, and only then does the clock move. Advancing earlier would
    // shift every expected time by one.
    MTX_IDLE(router);
    std::string got = ReadFarNow(far[0]);
    tx.Take(got, frame);
    OS_CLOCK_ADVANCE_US(40000);
    ++frame;
  }
  // The frames that came during the next n frames, with their arrival times from now.
  Frames During(int n) {
    // The emulator keeps its frames for the whole test, so only those added from here on are
    // returned, with times counted from the present frame.
    const std::size_t first = tx.frames.size();
    const long start = frame;
    for (int i = 0; i < n; ++i) Step();
    Frames out;
    for (std::size_t i = first; i < tx.frames.size(); ++i)
      out.emplace_back(tx.frames[i].first - start, Hex(tx.frames[i].second));
    return out;
  }
  MtxRouter* Router() { return router; }
  std::string Cell(u32 row, u16 column) {
    Str255 t;
    _MTX_TX5XX_CELL_TEXT(router, row, column, t);
    return PS(t);
  }
  bool Edit(u32 row, u16 column, const std::string& text) {
    Str255 t;
    QV_PSTR_FROM_C(t, text.c_str());
    return _MTX_TX5XX_CELL_EDIT(router, row, column, t);
  }
  static u32 Hit(u16 element) { return RecordingWindows::Send(14, element); }
  // Rows count from 0. The delete button works on the selected row, so Select comes before
  // Hit(kTX5XX_DELETE).
  static void Select(u16 row) { RecordingWindows::Send(34, kTX5XX_LIST, row); }
};

TEST_F(Tx5xxTest, OpeningSetsTheLineAndSendsTheStartAtOnce) {
  OpenSwitcher();
  const C_CON* con = Port(0);
  EXPECT_EQ(con->settings.speed, 9);
  EXPECT_EQ(con->settings.dataBits, 4);
  EXPECT_EQ(con->settings.parity, 1);
  EXPECT_EQ(con->settings.stopBits, 1);
  EXPECT_EQ(con->settings.handshake, 1);
  EXPECT_EQ(con->packetSize, 50);
  const auto lines = Logged();
  // The two frames leave together but are logged one to a line.
  EXPECT_TRUE(LoggedContains(lines, "[TX5XX] TxD - FF 02"));
  EXPECT_TRUE(LoggedContains(lines, "[TX5XX] TxD - FF 2B 01 01"));
}

TEST_F(Tx5xxTest, ACrosspointGoesOutAsFramesAtTheTransitionsTimes) {
  // Video delay 10, audio delay 4. The type and rate frames for both sides go at the smaller
  // delay, 4; each take follows eight frames after its own delay, so audio (FF 10) leaves at 12
  // and video (FF 11) at 18. The presets go at once.
  Store({Transition(0, "Mix", 10, 4)});
  OpenSwitcher();
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 25, 0, 0));
  const Frames expected = {
      {0, "FF 2B 01 01"}, {0, "FF 0B 7F 00 19"}, {0, "FF 0C 7F 00 19"}, {4, "FF 04 07 01"}, {4, "FF 05 14 01"},
      {4, "FF 04 08 02"}, {4, "FF 05 1E 02"},    {12, "FF 10"},          {18, "FF 11"},
  };
  EXPECT_EQ(During(30), expected);
  // The emulator's program sources show that both takes arrived, while Get reads the router's own
  // state.
  EXPECT_EQ(tx.program[1], 25);
  EXPECT_EQ(tx.program[2], 25);
  EXPECT_EQ(Get(1, 1), 25);
  EXPECT_EQ(Get(1, 2), 25);
}

TEST_F(Tx5xxTest, EachLevelSendsOnlyItsOwnSideAndTakesInTheOrderOfTheDelays) {
  // Level 1 is video, level 2 audio and level 0 both. With one side alone only its own delay
  // counts: video delay 3 gives types at 3 and the take at 11, whatever the audio delay. Source 20
  // fits in one byte, 14; source 200 follows 7F as two seven-bit parts, 1 x 128 + 72, hence 01 48.
  struct Case {
    u16 level, source;
    u32 vDelay, aDelay;
    Frames frames;
  } cases[] = {
      {1, 20, 3, 1, {{0, "FF 2B 01 01"}, {0, "FF 0B 14"}, {3, "FF 04 07 01"}, {3, "FF 05 14 01"}, {11, "FF 11"}}},
      {2, 3, 3, 1, {{0, "FF 2B 01 01"}, {0, "FF 0C 03"}, {1, "FF 04 08 02"}, {1, "FF 05 1E 02"}, {9, "FF 10"}}},
      {0, 200, 2, 5,
       {{0, "FF 2B 01 01"}, {0, "FF 0B 7F 01 48"}, {0, "FF 0C 7F 01 48"}, {2, "FF 04 07 01"}, {2, "FF 05 14 01"},
        {2, "FF 04 08 02"}, {2, "FF 05 1E 02"}, {10, "FF 11"}, {13, "FF 10"}}},
  };
  for (const Case& c : cases) {
    // The table is read on opening, so each case stores its own first and closes the router
    // afterwards.
    Store({Transition(0, "T", c.vDelay, c.aDelay)});
    OpenSwitcher();
    ASSERT_TRUE(MTX_SET_CROSS(router, 1, c.source, c.level, 0));
    EXPECT_EQ(During(20), c.frames) << "level " << c.level;
    Close();
  }
}

TEST_F(Tx5xxTest, WithNothingDueTheKeepAliveLeavesEveryFiveSeconds) {
  OpenSwitcher();
  // Five seconds are 125 frames. These steps cover frames 0 to 124, the last at 4.96 s, so the
  // keep-alive falls in the very next step.
  EXPECT_EQ(During(125), Frames{}) << "not before five seconds after the last frame";
  EXPECT_EQ(During(1), (Frames{{0, "FF 1E"}}));
  // Counting starts one frame after the first keep-alive, so the second, 125 frames later, has
  // index 124.
  EXPECT_EQ(During(125), (Frames{{124, "FF 1E"}}));
  // The keep-alive is left out of the log, unlike the opening frames.
  EXPECT_FALSE(LoggedLine("TxD - FF 1E"));
}

TEST_F(Tx5xxTest, TheSelectorChoosesTheNextTransitionByIdAndLeavesTheStateAlone) {
  Store({Transition(0, "Cut", 0, 0, 5, 5), Transition(3, "Wipe", 6, 6)});
  OpenSwitcher();
  // Destination 0 makes the source number a transition id. The call answers false although the
  // choice took effect, since no crosspoint was set.
  EXPECT_FALSE(MTX_SET_CROSS(router, 0, 3, 0, 0));
  EXPECT_TRUE(LoggedLine("[TX5XX] Next Transition", "ID 3 = Wipe"));
  // This is the row in the table, from 0, not the id: id 3 sits in row 1.
  EXPECT_EQ(_MTX_TX5XX_CURRENT(router), 1);
  EXPECT_FALSE(MTX_SET_CROSS(router, 0, 9, 0, 0));
  EXPECT_TRUE(LoggedLine("[TX5XX] Next Transition", "Unknown ID 9"));
  EXPECT_EQ(_MTX_TX5XX_CURRENT(router), 1) << "an unknown id leaves the current one";
  EXPECT_EQ(Get(1, 1), 0);
  EXPECT_EQ(Get(1, 2), 0);
  EXPECT_TRUE(owner.changes.empty());
  EXPECT_EQ(During(2), Frames{}) << "a selection sends nothing";
  ASSERT_TRUE(MTX_SET_CROSS(router, 2, 4, 1, 0));
  // Level 1 sends video only, so the last frame is its take at 6 + 8 = 14, within the 16 frames
  // watched.
  const Frames frames = During(16);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), std::make_pair(14L, std::string("FF 11"))) << "Wipe's delay of 6 frames";
}

TEST_F(Tx5xxTest, AStoredTableOfBrokenSizeBecomesTheSingleCut) {
  // The test needs 300 to be no multiple of sizeof(Tx5xxTransition); check this when the record
  // changes size.
  const std::string junk(300, '\x11');
  StoreBytes(junk.data(), junk.size());
  OpenSwitcher();
  u32 count = 0;
  const Tx5xxTransition* t = _MTX_TX5XX_TABLE(router, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(t->id, 0u);
  EXPECT_EQ(PS(t->name), "Cut");
  EXPECT_EQ(t->videoType, 5u);
  EXPECT_EQ(t->audioType, 5u);
  EXPECT_EQ(t->videoDelay + t->audioDelay + t->videoRate + t->audioRate, 0u);
}

TEST_F(Tx5xxTest, TheAckIsSilentARequestForThePresetIsAnsweredAndOtherInputIsLogged) {
  OpenSwitcher();
  // Takes away the lines logged while opening, so the checks below see only what the fed bytes
  // cause.
  Logged();
  Feed(Tx5xxEmulator::Ack());
  EXPECT_FALSE(LoggedLine("[TX5XX] RxD"));
  Feed(Tx5xxEmulator::AskPreset());
  EXPECT_TRUE(LoggedLine("[TX5XX] RxD - FF 6B 01 00"));
  // The answer leaves in the first idle after the request.
  EXPECT_EQ(During(1), (Frames{{0, "FF 2B 01 01"}}));
  // A long answer in one read (the line hands over 50 bytes at a time); the log line holds 255
  // characters, so the hex of its first bytes is what shows.
  std::string junk = "\xFF" + std::string(99, '\x41');
  router->driver(router, kMTX_DRV_BYTES, &router->settings, 0, 0, 0, junk.data(), u32(junk.size()), router->priv);
  // Sixty bytes make 180 characters, which fit the log line together with its prefix.
  std::string hex = " FF";
  for (int i = 1; i < 60; ++i) hex += " 41";
  EXPECT_TRUE(LoggedLine("[TX5XX] RxD -" + hex));
}

TEST_F(Tx5xxTest, TheWindowShowsTheTableAndItsEditsAreStored) {
  Store({Transition(0, "Cut", 0, 0, 5, 5), Transition(3, "Wipe", 6, 2)});
  OpenSwitcher();
  EXPECT_EQ(RecordingWindows::resource, kTX5XX_WINDOW);
  EXPECT_EQ(RecordingWindows::title, "Main Transitions");
  EXPECT_EQ(RecordingWindows::rows, 2u);
  EXPECT_EQ(RecordingWindows::refcon, router);
  const char* columns[] = {"ID", "Name", "V Type", "A Type", "V Rate", "A Rate", "V Offset", "A Offset"};
  std::vector<std::string> row;
  for (u16 c = 0; c < kTX5XX_COLUMNS; ++c) {
    EXPECT_STREQ(_MTX_TX5XX_COLUMN(c), columns[c]);
    row.push_back(Cell(1, c));
  }
  EXPECT_EQ(_MTX_TX5XX_COLUMN(kTX5XX_COLUMNS), nullptr);
  // The row read is the second one, Wipe, with the types and rates that Transition fills in.
  EXPECT_EQ(row, (std::vector<std::string>{"3", "Wipe", "7", "8", "20", "30", "6", "2"}));

  // A new row goes to the end of the table, with id 0 and an empty name.
  EXPECT_EQ(Hit(kTX5XX_ADD), 1u);
  EXPECT_EQ(RecordingWindows::rows, 3u);
  EXPECT_EQ(Cell(2, 0), "0");
  EXPECT_EQ(Cell(2, 1), "");

  // A refused edit leaves the cell as it was. The largest delay is 999, so 1000 fails and 999
  // passes just below.
  for (const char* bad : {"1000", "-1", "abc", "", "9999"}) EXPECT_FALSE(Edit(2, 6, bad)) << bad;
  EXPECT_EQ(Cell(2, 6), "0");
  EXPECT_TRUE(Edit(2, 6, "999"));
  EXPECT_TRUE(Edit(2, 1, "Fade"));
  EXPECT_TRUE(Edit(2, 0, "12"));
  // The file already holds all three rows while the window is still open; nothing waits for Close.
  ASSERT_EQ(Stored().size(), 3 * sizeof(Tx5xxTransition));
  Tx5xxTransition stored;
  // The new row is the third record, so it starts two record sizes into the file.
  std::memcpy(&stored, Stored().data() + 2 * sizeof stored, sizeof stored);
  EXPECT_EQ(stored.id, 12u);
  EXPECT_EQ(PS(stored.name), "Fade");
  EXPECT_EQ(stored.videoDelay, 999u);

  Select(0);
  EXPECT_EQ(Hit(kTX5XX_DELETE), 1u);
  EXPECT_EQ(RecordingWindows::rows, 2u);
  EXPECT_EQ(Stored().size(), 2 * sizeof(Tx5xxTransition));
  // Wipe moved up from row 1 to row 0.
  EXPECT_EQ(Cell(0, 1), "Wipe");
  Close();
  EXPECT_EQ(RecordingWindows::killed, 1);
}

// The current transition is held by its id: deleting other rows keeps it, deleting it makes the
// first current, and with no row left a crosspoint is dropped with a log line instead of holding
// the queue.
TEST_F(Tx5xxTest, DeletingRowsKeepsTheCurrentTransitionAndAnEmptyTableDropsCommands) {
  Store({Transition(0, "Cut", 0, 0), Transition(3, "Wipe", 1, 1), Transition(7, "Fade", 2, 2)});
  OpenSwitcher();
  MTX_SET_CROSS(router, 0, 7, 0, 0);
  Select(0);
  Hit(kTX5XX_DELETE);
  // Fade was row 2; with Cut deleted it is row 1 and still current, so the index has to follow the
  // id.
  EXPECT_EQ(_MTX_TX5XX_CURRENT(router), 1);
  EXPECT_EQ(Cell(u32(_MTX_TX5XX_CURRENT(router)), 1), "Fade");
  Select(1);
  Hit(kTX5XX_DELETE);
  EXPECT_EQ(_MTX_TX5XX_CURRENT(router), 0);
  EXPECT_EQ(Cell(0, 1), "Wipe");
  Select(0);
  Hit(kTX5XX_DELETE);
  // No row left is -1, which is why Cell must not be asked for the current row here.
  EXPECT_EQ(_MTX_TX5XX_CURRENT(router), -1);
  Logged();
  MTX_SET_CROSS(router, 1, 5, 0, 0);
  EXPECT_EQ(router->queueCount, 0) << "dropped, not held";
  EXPECT_TRUE(LoggedLine("[MTX] Command not sent"));
  EXPECT_EQ(Get(1, 1), 0) << "not recorded";
  EXPECT_EQ(During(20), Frames{});
  Hit(kTX5XX_ADD);
  EXPECT_TRUE(MTX_SET_CROSS(router, 1, 5, 1, 0)) << "a new row becomes current";
  EXPECT_EQ(Get(1, 1), 5);
}

// ---- a lost link, on loopback TCP ----

class Tx5xxLinkTest : public Tx5xxTest {};

TEST_F(Tx5xxLinkTest, FramesDueWhileTheLinkIsDownAreDroppedAndAReconnectionReloadsTheTable) {
  u16 port = 0;
  const int listener = RawBound(true, &port);
  settings.address = Loopback(port);
  settings.make = kMTX_MAKE_TX5XX;
  Store({Transition(0, "Mix", 10, 10)});
  router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  ASSERT_NE(router, nullptr);
  int peer = -1;
  ASSERT_TRUE(PumpUntil([&] {
    MTX_IDLE(router);
    if (peer < 0) peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    // Both ends must be ready: the peer may be accepted before the router has seen its own pipe
    // open.
    return peer >= 0 && CLS_PIPE_IS_OPEN(router->pipe);
  }));
  std::string got;
  // Idles until the peer has n bytes; answers them and starts afresh.
  auto received = [&](std::size_t n) {
    // Each call returns only bytes that came since the last one. A wait that runs out is not
    // reported here; the comparison of the text fails instead.
    got.clear();
    PumpUntil([&] {
      MTX_IDLE(router);
      char buf[256];
      for (ssize_t k; (k = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, std::size_t(k));
      return got.size() >= n;
    });
    return Hex(got);
  };
  ASSERT_EQ(received(6), "FF 02 FF 2B 01 01");
  ASSERT_TRUE(MTX_SET_CROSS(router, 1, 9, 0, 0));
  // Ten bytes: four of FF 2B 01 01 and three for each preset. The timed frames have a delay of 10
  // and wait, since the clock stands still.
  ASSERT_EQ(received(10), "FF 2B 01 01 FF 0B 09 FF 0C 09") << "the presets go at once";
  close(peer);
  ASSERT_TRUE(PumpUntil([&] {
    MTX_IDLE(router);
    return !CLS_PIPE_IS_OPEN(router->pipe);
  }));
  Logged();
  // One second is 25 frames, past the takes due at 10 + 8 = 18.
  OS_CLOCK_ADVANCE_US(1000000);  // every timed frame falls due while the link is down
  MTX_IDLE(router);
  EXPECT_FALSE(LoggedLine("TxD - FF 04"));
  // Two rows instead of one, so the count at the end tells a fresh read from the old table.
  Store({Transition(0, "Cut", 0, 0), Transition(5, "Dip", 1, 1)});
  Advance(10);
  peer = -1;
  ASSERT_TRUE(PumpUntil([&] {
    MTX_IDLE(router);
    if (peer < 0) peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    return peer >= 0 && CLS_PIPE_IS_OPEN(router->pipe);
  }));
  rawSockets.push_back(peer);
  EXPECT_EQ(received(6), "FF 02 FF 2B 01 01") << "the dropped frames never come";
  EXPECT_EQ(RecordingWindows::made, 1) << "the window is reused";
  u32 count = 0;
  _MTX_TX5XX_TABLE(router, &count);
  EXPECT_EQ(count, 2u) << "the table is read again";
}

}  // namespace
