// The status window over the real drivers rather than the simulation. A QuickTime player: a movie
// file dropped on the load button opens under the player in the tree, Play plays it with the button
// lit and the display running, the position slider spans the movie, Eject stays disabled. A Quantel
// RCP player on our own RCP emulator over loopback TCP: the clip chooser on the load button lists
// the server's clips, the transport reaches the server, the display shows the time code the player
// reports, a lost connection makes the pane alert "Device is offline" and send nothing. For both,
// the setup dialog on the existing record (simulation box and driver settings offered, the RCP
// settings dialog run from it) and the tree's icon of the type.
#include "players/pane_fixture.h"

#include <chrono>
#include <fstream>

#include "controls/n_rv.h"
#include "controls/qv_stddlg.h"
#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "media/qt.h"
#include "net/cls.h"
#include "platform/os_movie.h"
#include "platform/os_net.h"
#include "players/mpr_qrcp.h"
#include "players/qrcp_emulator.h"
#include "streams/gvr_socket.h"
#include "ui/qv_drag.h"

namespace {

using namespace pane_test;

constexpr u32 kMOVIE = 0x5102, kQUANTEL = 29;

// The tree's item texts of a kind.
std::vector<std::string> TreeTexts(u32 kind) {
  std::vector<std::string> out;
  auto* tree = static_cast<NTREEVIEW*>(_MPR_MONITOR_TREE());
  std::function<void(NTVITEM*)> walk = [&](NTVITEM* i) {
    for (; i; i = i->next) {
      if (i->kind == kind) {
        QVTREEROW row{};
        _MPR_MONITOR_TV(tree, kQV_TREE_MSG_ROW, i, &row, nullptr);
        out.push_back(S(row.cells[0]));
      }
      walk(i->children);
    }
  };
  if (tree) walk(tree->root);
  return out;
}

// What the setup dialog of an existing player offers and what its tree item shows: the dialog run
// as a double click on the player's item runs it (answered on its turns), the driver's settings
// button clicked once (its dialog, when the driver has one, recorded and cancelled).
struct SetupSeen {
  bool simulation = false, driverButton = false, typePopup = true;
  bool driverDialog = false;
  int iconFromRoot = 0;  // the player's icon less the roots' (4211)
};
u16 gDriverDialog = 0;
bool gDriverShown = false;
u8 DriverTurn(QVWIND* w, u32, void*) {
  gDriverShown = true;
  QV_DLG_DONE(w, 0);
  return 1;
}
u8 SetupTurn(QVWIND* w, u32 turn, void* seen) {
  auto* s = static_cast<SetupSeen*>(seen);
  const auto on = [&](u16 i) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, i);
    return e && (e->flags & kQVELEM_ENABLED);
  };
  if (turn == 0) {
    s->simulation = on(21);
    s->driverButton = on(4);
    s->typePopup = on(5);
    if (s->driverButton) QV_WIND_HIT_ELEMENT(w, 4);
    s->driverDialog = gDriverShown;
  }
  if (QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL)) QV_DLG_DONE(w, 0);
  return 1;
}
SetupSeen SetupOf(u32 deviceId) {
  SetupSeen seen;
  gDriverShown = false;
  if (gDriverDialog) QV_DLG_ON_MODAL(gDriverDialog, DriverTurn);
  QV_DLG_ON_MODAL(4203, SetupTurn, &seen);
  auto* tree = static_cast<NTREEVIEW*>(_MPR_MONITOR_TREE());
  NTVITEM* player = nullptr;
  NTVITEM* root = tree ? tree->root : nullptr;
  for (NTVITEM* r = root; r && !player; r = r->next)
    for (NTVITEM* i = r->children; i; i = i->next)
      if (i->kind == FOURCC("main")) player = i;
  if (!player) return seen;
  const auto icon = [&](NTVITEM* i) {
    u16 n = 0xFFFF;
    _MPR_MONITOR_TV(tree, kQV_TREE_MSG_ICON, i, &n, nullptr);
    return int(n);
  };
  seen.iconFromRoot = icon(player) - icon(root);
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, deviceId, 0);
  const DEVSETUP before = p->setup;
  EXPECT_EQ(_MPR_EDIT_PREFS(&p->setup, p), 0) << "cancelled";
  EXPECT_EQ(std::memcmp(&p->setup, &before, sizeof before), 0) << "a cancelled dialog changes nothing";
  QV_DLG_ON_MODAL(4203, nullptr);
  return seen;
}

class MoviePaneTest : public PaneFixture {
 protected:
  void SetUp() override {
    PaneFixture::SetUp();
    QT_INIT();
    _QV_DRAG_INIT();
  }
  void TearDown() override {
    MPR_KILL();
    _QV_DRAG_KILL();
    _GVR_KILL();
    PaneFixture::TearDown();
  }
  // A 25 fps movie of the given seconds.
  void Make(const std::string& name, u32 seconds) {
    OS_MOVIE m;
    OS_MOVIE_NEW(home + "/" + name, 600, &m);
    const size_t v =
        OS_MOVIE_ADD_TRACK(&m, FOURCC("vide"), 25, 320, 240, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvc "), 320, 240));
    std::vector<u8> frame(16, 0x11);
    for (u32 i = 0; i < seconds * 25; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame.data(), u32(frame.size()), 1);
    ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  }
  // The file dragged from a window of the test's own onto the load button, delivered on the
  // next asynchronous pass.
  void DropFile(const std::string& name) {
    QVWIND* source = Window(120, 80);
    Add(source, kQVELEM_USER, 1, {10, 10, 60, 100});
    QVDRAGFILE file{};
    file.fileType = FOURCC("MooV");
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/" + name, &file.spec, 0));
    QVDRAGFLAVOR f{kQVDRAG_HFS, &file, sizeof file, 0, 0, 0, nullptr, 0};
    const OS_POINT from = Global(source, QVPOINT{35, 55}), to = Global(Page(), Centre(kMPR_PANE_LOAD));
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> s{{from, true, 1}, {to, true, 1}, {to, false, 1}};
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_MOVED(from);
    ASSERT_EQ(QV_DRAG(source, 1, &f, 1, nullptr, nullptr, 0), 1);
    _QV_ASYNC_IDLE(nullptr);
    QV_WIND_KILL(source);
    Pass();
  }
  // The clock runs on frame by frame.
  void Run(u32 frames) {
    for (u32 i = 0; i < frames; ++i) {
      OS_CLOCK_ADVANCE_US(40000);
      Pass();
    }
  }
};

TEST_F(MoviePaneTest, AMovieDroppedOnLoadOpensPlaysWithItsButtonLitAndTheSliderSpansIt) {
  Make("news.mov", 8);
  StartOn(Setup(kMPR_QT, "Movie", kMOVIE));
  EXPECT_EQ(S(El(kMPR_PANE_TITLE)->title), "Movie");
  Pass();
  // nothing open: the transport waits for media, Load and Stop do not
  struct Rule {
    u16 element;
    bool before;  // enabled with no movie open
  };
  const Rule rules[] = {{kMPR_PANE_LOAD, true}, {kMPR_PANE_STOP, true}, {kMPR_PANE_TIME, true}};
  for (const Rule& r : rules) EXPECT_EQ(Enabled(r.element), r.before) << r.element;
  const OS_RGB dark = Probe(kMPR_PANE_PLAY);
  DropFile("news.mov");
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_OPEN_PLAY}));
  Pass();
  EXPECT_EQ(TreeTexts(FOURCC("clip")), (std::vector<std::string>{"news.mov"})) << "under its player in the tree";
  EXPECT_TRUE(Enabled(kMPR_PANE_PLAY));
  EXPECT_EQ(Status(kMOVIE).playClips, 1u);
  // Play: the movie runs, the button is lit and the display follows
  gSent.clear();
  Click(kMPR_PANE_PLAY);
  Run(50);
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_PLAY}));
  EXPECT_TRUE(Status(kMOVIE).state & kMPR_STATE_PLAY);
  const OS_RGB lit = Probe(kMPR_PANE_PLAY);
  EXPECT_GT(lit.green, lit.red + 20000) << "Play lit green";
  EXPECT_FALSE(lit.green == dark.green && lit.red == dark.red);
  EXPECT_NE(Shown(), "00000000") << "the time display runs with the movie";
  EXPECT_EQ(Shown().substr(0, 4), "0000");
  Screenshot(status, "movie_playing");
  // Still in the middle of the movie, then the position slider over it: 8 s less one frame, at the
  // shown position
  Click(kMPR_PANE_STILL);
  Pass();
  CLIPSELECTION middle{};
  middle.flags = kCLIPSEL_TC;
  middle.tc = SMPTE_REC(SMPTE_MAKE(0, 0, 4, 0));
  ASSERT_TRUE(Send(kMOVIE, kMPR_GOTO, &middle, nullptr, 0, Status(kMOVIE).play[0].clipRef));
  Run(3);
  OS_MENU_SCRIPT(u32(4204) << 16 | 2);
  const OS_POINT g = Global(Page(), Centre(kMPR_PANE_SLIDER));
  OS_INPUT_RESET();
  const OS_MOUSE_SAMPLE up{g, false, 1};
  OS_INPUT_SCRIPT(&up, 1);
  gMACOS->modifierWord = kOSMOD_CONTROL;  // the control key held
    OS_INPUT_MOUSE_DOWN(g, kOSMOD_CONTROL);
  Drain();
  gMACOS->modifierWord = 0;
  Pass();
  const DEVSTATUS st = Status(kMOVIE);
  const i32 at = i32(SMPTE_TIME2FRAMES(SMPTE_WORD(st.tc)) - SMPTE_TIME2FRAMES(SMPTE_WORD(st.in)));
  EXPECT_EQ(QV_UI()->elementGetValue(Page(), kMPR_PANE_SLIDER), at);
  EXPECT_EQ(El(kMPR_PANE_SLIDER)->maximum, 8 * 25 - 1);
  const QVRECT r = El(kMPR_PANE_SLIDER)->rect;
  gSent.clear();
  Press(Page(), QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)},
        {{QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left - 10)}, 1}});
  Drain();
  Pass();
  ASSERT_FALSE(gSent.empty());
  EXPECT_EQ(gSent.back().cmd, kMPR_GOTO);
  EXPECT_EQ(Tc(Status(kMOVIE).tc), Tc(st.in)) << "the slider's left end is the movie's start";
  // the movie player ejects nothing (no such capability): its Eject stays disabled
  EXPECT_FALSE(Enabled(kMPR_PANE_EJECT));
  gSent.clear();
  Click(kMPR_PANE_EJECT);
  Pass();
  EXPECT_TRUE(gSent.empty());
  // closed, the movie leaves the tree and the transport waits again
  ASSERT_TRUE(Send(kMOVIE, kMPR_CLOSE_PLAY, nullptr, nullptr, 0, Status(kMOVIE).play[0].clipRef));
  Pass();
  Pass();
  EXPECT_TRUE(TreeTexts(FOURCC("clip")).empty());
  EXPECT_EQ(Status(kMOVIE).playClips, 0u);
}

TEST_F(MoviePaneTest, TheMoviePlayersSetupOffersSimulationAndItsIconIsTheMovies) {
  StartOn(Setup(kMPR_QT, "Movie", kMOVIE));
  const SetupSeen seen = SetupOf(kMOVIE);
  EXPECT_TRUE(seen.simulation) << "not a simulation player: box 21";
  EXPECT_TRUE(seen.driverButton) << "an existing record: its driver's settings";
  EXPECT_FALSE(seen.typePopup);
  EXPECT_EQ(seen.iconFromRoot, 4201 - 4211);
}

// ---- the Quantel RCP player on the emulator ----

// The list dialog's turn: the row the test wants clicked (-1: cancelled).
int gRow = -1;
std::string gListTitle;
u8 ListTurn(QVWIND* w, u32 turn, void*) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  auto* rv = e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  if (turn == 0) gListTitle = S(w->view->title);
  if (turn >= 100 || gRow < 0 || !rv) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  if (turn == 1 || turn == 2) {
    // a double click on the row chooses it
    const QVRECT r = N_RV_GETITEMRECT(rv, 1, 0, 0, u32(gRow));
    QVPOINT local{i16((r.top + r.bottom) / 2), i16(r.left + 10)}, global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
    const OS_POINT at{global.v, global.h};
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{at, false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(at, 0);
  }
  return 0;
}

class QuantelPaneTest : public PaneFixture {
 protected:
  QrcpEmulator emu;
  unsigned short port = 0;
  u32 pump = 0;

  void SetUp() override {
    PaneFixture::SetUp();
    ASSERT_TRUE(CLS_INIT());
    port = emu.Listen();
    ASSERT_NE(port, 0);
    emu.checksum = 1;
    emu.port = 1;
    gRow = -1;
    gListTitle.clear();
    QV_DLG_ON_MODAL(kQVSTDDLG_LIST, ListTurn);
    // the server answers from the program's own idle passes too (the clip chooser waits in one)
    pump = QV_CORE_HOOK_REGISTER_EXTENDED_C([](void* r) { static_cast<QrcpEmulator*>(r)->Poll(); }, &emu, 1 | 2 | 16,
                                           "RCP emulator", 1);
  }
  void TearDown() override {
    MPR_KILL();
    if (pump) QV_CORE_HOOK_UNREGISTER(pump);
    PaneFixture::TearDown();
  }
  void Step() {
    emu.Poll();
    _QV_CORE_YIELD_TO_CORE(0);
    OS_NET_READY_WAIT(1);
    emu.Poll();
    _QV_CORE_YIELD_TO_CORE(0);
    _QV_WIND_IDLE_ALL();
    Drain();
  }
  bool Until(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Step();
    }
    return true;
  }
  void Run(u32 frames) {
    for (u32 i = 0; i < frames; ++i) {
      OS_CLOCK_ADVANCE_US(40000);
      for (int k = 0; k < 3; ++k) Step();
    }
  }
  void StartQuantel() {
    emu.clips[1] = QrcpEmuClip{"Headlines", "News", "00:01:00:00", "1.2.1", "10:00:00:00"};
    emu.clips[2] = QrcpEmuClip{"Weather", "News", "00:00:30:00", "2.2.1", "11:00:00:00"};
    emu.order = {1, 2};
    QrcpPrefs prefs{};
    CLS_ADR_SET_TCPIP(&prefs.address, INADDR_LOOPBACK, port);
    prefs.port = 1;
    prefs.checksum = 1;
    prefs.tempNumber = 8999;
    prefs.control = 1;
    prefs.deviceId = 7;
    prefs.scan = 1;  // the server's clips are scanned into the player's clip list
    prefs.watch = 1;
    DEVSETUP s = Setup(kMPR_QRCP, "Quantel", kQUANTEL);
    std::memcpy(s.driver, &prefs, sizeof prefs);
    StartOn(s);
    auto* d = static_cast<QrcpDriver*>(Player()->driver);
    ASSERT_TRUE(Until([&] { return d->connected && emu.Count("FIL RES") > 0 && d->scan >= 101; }));
    Run(5);
  }
};

TEST_F(QuantelPaneTest, TheChosenServerClipPlaysFromThePaneAndTheDisplayShowsTheReportedTimeCode) {
  StartQuantel();
  EXPECT_EQ(S(El(kMPR_PANE_TITLE)->title), "Quantel");
  // Load: the server's clips in the chooser; the second opens
  gRow = 1;
  gSent.clear();
  Click(kMPR_PANE_LOAD);
  EXPECT_EQ(gListTitle, "Select Clip");
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_CLIPLIST, kMPR_OPEN_PLAY}));
  EXPECT_EQ(gSent[1].specName, "Weather");
  ASSERT_TRUE(Until([&] { return Status(kQUANTEL).playClips == 1; }));
  Run(5);
  EXPECT_EQ(TreeTexts(FOURCC("clip")), (std::vector<std::string>{"Weather"})) << "under its player in the tree";
  EXPECT_TRUE(Enabled(kMPR_PANE_PLAY));
  // Play reaches the server, which plays from the clip's start; the display follows it
  gSent.clear();
  Click(kMPR_PANE_PLAY);
  ASSERT_TRUE(Until([&] { return emu.word == "playing"; }));
  Run(30);
  EXPECT_TRUE(Status(kQUANTEL).state & kMPR_STATE_PLAY);
  // the display shows the player's time code as the server reports it, running
  std::string tc = Tc(Status(kQUANTEL).tc);
  tc.erase(std::remove(tc.begin(), tc.end(), ':'), tc.end());
  EXPECT_EQ(Shown(), tc);
  EXPECT_NE(Shown(), "00000000");
  const OS_RGB lit = Probe(kMPR_PANE_PLAY);
  EXPECT_GT(lit.green, lit.red + 20000) << "Play lit green";
  Screenshot(status, "quantel_playing");
  // Stop aborts on the server
  Click(kMPR_PANE_STOP);
  ASSERT_TRUE(Until([&] { return emu.word == "stopped"; }));
  // the shuttle slider dragged to the left end shuttles back at full speed
  const QVRECT r = El(kMPR_PANE_SLIDER)->rect;
  const i16 v = i16((r.top + r.bottom) / 2);
  Press(Page(), QVPOINT{v, i16((r.left + r.right) / 2)}, {{QVPOINT{v, i16(r.left - 10)}, 1}});
  Drain();
  ASSERT_TRUE(Until([&] { return emu.IndexOf("SHU", true) >= 0; }));
  EXPECT_TRUE(Until([&] { return emu.Count("SHU 0") > 0 && emu.word == "stopped"; }))
      << "released: shuttle 0 stops it again";
}

TEST_F(QuantelPaneTest, TheQuantelPlayersSetupRunsItsOwnSettingsDialogAndItsIconIsTheQuantels) {
  StartQuantel();
  gDriverDialog = kQRCP_PREFS_DIALOG;
  const SetupSeen seen = SetupOf(kQUANTEL);
  gDriverDialog = 0;
  EXPECT_TRUE(seen.simulation);
  EXPECT_TRUE(seen.driverButton);
  EXPECT_TRUE(seen.driverDialog) << "button 4 runs the RCP settings (dialog 4211)";
  EXPECT_EQ(seen.iconFromRoot, 4219 - 4211);
}

TEST_F(QuantelPaneTest, ALostConnectionAlertsThatTheDeviceIsOfflineAndSendsNothing) {
  StartQuantel();
  emu.silent = true;  // the server stops answering
  ASSERT_TRUE(Until([&] {
    OS_CLOCK_ADVANCE_US(200000);
    return (Status(kQUANTEL).devStatus & kMPR_DEVST_OFFLINE) != 0;
  }));
  Run(3);
  const std::size_t before = emu.received.size();
  gSent.clear();
  gAlertsShown.clear();
  Click(kMPR_PANE_PLAY);
  ASSERT_EQ(gAlertsShown.size(), 1u);
  EXPECT_EQ(gAlertsShown[0].text, "Device is offline");
  EXPECT_TRUE(gSent.empty());
  EXPECT_LT(emu.IndexOf("TAK", false, before), 0) << "no play reached the server";
  EXPECT_EQ(El(kMPR_PANE_BUSY)->value, 0u);
}

}  // namespace
