// The player system's own windows on the window layer with the box font: the status window's tree
// (texts, icons, adding, deleting, attaching an emulator by a drop, the setup dialog opened on an
// item), the setup dialog's elements and what OK writes back, and the monitors window (its slots
// as it is sized, the black video rectangles, command-F and command-R on the first monitor player,
// the 'WIND' slots handed out at start, eight at most). Headless none of them is made.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_tn.h"
#include "controls/n_tv.h"
#include "framework/mem.h"
#include "framework/tools.h"
#include "media/qt.h"
#include "platform/os_input.h"
#include "platform/os_movie.h"
#include "platform/os_png.h"
#include "players/mpr_fixture.h"
#include "players/mpr_moni.h"
#include "ui/qv_dlg.h"

namespace {

// A null pointer gives an empty string, so a missing title fails a comparison instead of crashing
// the test.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// The running test's part in a modal dialog. The hooks often capture locals of the test by
// reference, so SetUp and TearDown both clear it and none outlives its test.
std::function<void(QVWIND*, u32)> gTurn;
// Called on each turn of a modal dialog, with the turn counted from 0. From turn 200 on it closes
// the dialog with result 0, so a hook that never presses a button makes a test fail rather than
// hang.
u8 Turn(QVWIND* w, u32 turn, void*) {
  if (turn >= 200) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  if (gTurn) gTurn(w, turn);
  return 0;
}

std::vector<std::string> gAlerts;
std::vector<bool> gAnswers;  // the answers of the yes/no questions, in turn (none left: no)
// Answers an alert on its first turn. The user data points to the text pointer, which is read
// before the window is closed. Element 1 is pressed for yes and 3 for no; if that leaves the
// window open and modal, it is ended directly with the same answer. The window's existence is
// tested before its flags because the press may already have disposed of it.
u8 AlertTurn(QVWIND* w, u32, void*) {
  const auto* text = *static_cast<ConstStringPtr*>(w->userData);
  gAlerts.push_back(S(text));
  bool yes = false;
  if (!gAnswers.empty()) {
    yes = gAnswers.front();
    gAnswers.erase(gAnswers.begin());
  }
  QV_WIND_HIT_ELEMENT(w, yes ? 1 : 3);
  if (QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL)) QV_DLG_DONE(w, yes ? 1 : 0);
  return 1;
}

constexpr u32 kDECK = 1, kEMU = 50;

// Runs the player system on the controls fixture, with windows and scripted input. Modal dialogs
// run inside the call that opens them, so a test sets gTurn or gAnswers first, makes the call, and
// checks what was recorded after it returns.
class PlayerWindowsTest : public PlayerTestOn<ControlsFixture> {
 protected:
  void SetUp() override {
    PlayerTestOn<ControlsFixture>::SetUp();
    N_CONTROLS_INSTALL();
    gTurn = nullptr;
    gAlerts.clear();
    gAnswers.clear();
    // Dialog 4203 is the setup dialog and goes to the test's hook; 2004 is the alert and is
    // answered from the queue.
    QV_DLG_ON_MODAL(4203, Turn);
    QV_DLG_ON_MODAL(2004, AlertTurn);
  }
  void TearDown() override {
    // The players go first, while the window layer their windows belong to still stands; the base
    // fixture is taken down last.
    MPR_KILL();
    QV_DLG_ON_MODAL(0, nullptr);
    gTurn = nullptr;
    PlayerTestOn<ControlsFixture>::TearDown();
  }

  // Starts the players and shows their windows (made hidden) as the window menu would.
  void StartAll(const std::vector<DEVSETUP>& players, const std::vector<DEVSETUP>& emulators = {}, u32 flags = 0x2) {
    // The emulator records must be on disk before the start, which is when they are read.
    if (!emulators.empty()) WriteSetups("MPR Emulator Setup", emulators);
    StartWith(players, flags);
    for (QVWIND* w : {_MPR_MONITOR_WINDOW(), _MPR_MOWI_WINDOW()})
      if (w) {
        EXPECT_FALSE(QV_VIEW_IS_VISIBLE(w->view)) << "made hidden";
        QV_WIND_SHOW(w);
      }
    // The players' own monitor windows have no accessor here, so they are picked out of the window
    // list by class.
    for (QVWIND* x = gWINDLIST; x; x = x->next)
      if (x->classId == FOURCC("MPRm")) QV_WIND_SHOW(x);
    Idle();
    Drain();
  }
  static NTREEVIEW* Tree() { return static_cast<NTREEVIEW*>(_MPR_MONITOR_TREE()); }
  // Asks the tree's own callback for the row, so the result is the text the tree would show now,
  // including suffixes such as the subscriber count, and not a stored name.
  static std::string Text(NTVITEM* item) {
    QVTREEROW row{};
    _MPR_MONITOR_TV(Tree(), kQV_TREE_MSG_ROW, item, &row, nullptr);
    return S(row.cells[0]);
  }
  static u16 Icon(NTVITEM* item) {
    // The start value is no real icon, so a callback that leaves the message unanswered shows up
    // in the comparison.
    u16 icon = 0xFFFF;
    _MPR_MONITOR_TV(Tree(), kQV_TREE_MSG_ICON, item, &icon, nullptr);
    return icon;
  }
  // Every item (depth first) as kind:text lines.
  static void Walk(NTVITEM* first, std::vector<NTVITEM*>* out) {
    for (NTVITEM* i = first; i; i = i->next) {
      out->push_back(i);
      Walk(i->children, out);
    }
  }
  static std::vector<NTVITEM*> Items() {
    std::vector<NTVITEM*> out;
    if (Tree()) Walk(Tree()->root, &out);
    return out;
  }
  // Returns the first match in tree order. The text has to match in full, so an item whose text
  // has gained a suffix is no longer found by its bare name.
  static NTVITEM* Find(u32 kind, const std::string& text) {
    for (NTVITEM* i : Items())
      if (i->kind == kind && Text(i) == text) return i;
    return nullptr;
  }
  static NTVITEM* FindKind(u32 kind) {
    for (NTVITEM* i : Items())
      if (i->kind == kind) return i;
    return nullptr;
  }
  // Hands a message to the tree as a click, key or drop would, but without going through the event
  // loop. The last argument carries the message's extra value, such as the target item of a drop.
  static u32 Ask(u32 message, NTVITEM* item, std::uintptr_t c = 0) { return _N_TV_CALL(Tree(), message, item, 0, 0, c); }

  // The dialog's element as it stands.
  static QVELEMENT* El(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  // A missing element counts as disabled.
  static bool Enabled(QVWIND* w, u16 index) { return El(w, index) && (El(w, index)->flags & kQVELEM_ENABLED); }
  static void SetText(QVWIND* w, u16 index, const char* text) {
    Str255 t;
    QV_PSTR_FROM_C(t, text);
    QV_ELEMENT_SETVAL_BY_TYPE(w, index, kQVVAL_PSTR, t);
  }
  // A click on an element's middle through the event loop, taken on the dialog's next turn.
  static void Click(QVWIND* w, u16 index) {
    const QVRECT r = El(w, index)->rect;
    // Halfway down, but only 6 in from the left edge, so the click stays at the left end however
    // wide the element is.
    const QVPOINT at{i16((r.top + r.bottom) / 2), i16(r.left + 6)};
    // Samples left from an earlier click are dropped first. The one scripted sample is the
    // button's release at the same point, without which tracking the press would have no end.
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
  }
  static void Screenshot(QVWIND* w, const std::string& name) {
    // At most 20 events are handled, so a window that keeps producing events can't hold the test
    // up.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
  static OS_IMAGE Snapshot(const OS_SURFACE* s) {
    OS_IMAGE img;
    img.width = s->width;
    img.height = s->height;
    for (int y = 0; y < s->height; ++y)
      for (int x = 0; x < s->width; ++x) {
        OS_RGB c{};
        OS_SURF_GET_RGB(s, x, y, &c);
        // Colour parts have 16 bits and the image 8, so the high byte is kept: 0xFFFF becomes
        // 0xFF. Alpha is always full.
        img.argb.push_back(0xFF000000u | (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | (c.blue >> 8));
      }
    return img;
  }
  // Compares size and every pixel exactly, with no tolerance. A golden that can't be read fails
  // like one that differs, and the actual picture is written out in both cases. With
  // UPDATE_GOLDENS set, the golden is rewritten and nothing is compared.
  void ExpectGolden(QVWIND* w, const std::string& name) {
    const OS_IMAGE actual = Snapshot(w->view->window->port);
    const std::filesystem::path dir = std::filesystem::path(TAVIK_TESTS_DIR) / "players" / "goldens";
    const std::filesystem::path golden = dir / (name + ".png");
    if (std::getenv("UPDATE_GOLDENS")) {
      std::filesystem::create_directories(dir);
      ASSERT_TRUE(OS_PNG_WRITE(golden.string(), actual));
      return;
    }
    OS_IMAGE expected;
    if (OS_PNG_READ(golden.string(), &expected) && expected.width == actual.width && expected.height == actual.height &&
        expected.argb == actual.argb)
      return;
    OS_PNG_WRITE((ArtefactDir() / "actual.png").string(), actual);
    ADD_FAILURE() << "pixels differ from golden " << golden << "; see " << ArtefactDir();
  }
};

// ---- the status window and its tree ----

TEST_F(PlayerWindowsTest, HeadlessThereIsNoWindow) {
  // Has to be set before the start, since that is when the windows are made.
  ap.flags |= kAP_NO_UI;
  // The flags ask for both windows, 0x2 for the status window and 0x100 for the monitors, so their
  // absence can only come from running headless.
  StartAll({Setup(kMPR_DUMMY, "Deck", kDECK)}, {}, 0x2 | 0x100);
  EXPECT_EQ(_MPR_MONITOR_WINDOW(), nullptr);
  EXPECT_EQ(_MPR_MOWI_WINDOW(), nullptr);
  EXPECT_EQ(gMPRSYS->statusWindow, nullptr);
  ap.flags &= ~kAP_NO_UI;
}

TEST_F(PlayerWindowsTest, TheTreeShowsPlayersEmulatorsClipsAndSubscribers) {
  DEVSETUP emu = Setup(kMPR_TAPE, "Emu", kEMU);
  StartAll({Setup(kMPR_DUMMY, "Deck", kDECK), Setup(kMPR_DUMMY_DISK, "Disk", 2)}, {emu});
  QVWIND* w = _MPR_MONITOR_WINDOW();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(S(w->view->title), "Media Player Status");
  ASSERT_NE(Tree(), nullptr);
  EXPECT_NE(Find(FOURCC("plrs"), "Media Players"), nullptr);
  EXPECT_NE(Find(FOURCC("emus"), "Emulators"), nullptr);
  NTVITEM* deck = Find(FOURCC("main"), "Deck");
  ASSERT_NE(deck, nullptr);
  ASSERT_NE(deck->children, nullptr);
  EXPECT_EQ(deck->children->kind, FOURCC("info"));
  // Only the difference is compared, 4211 - 4202 = 9, so the test doesn't depend on the number the
  // icons are counted from.
  EXPECT_EQ(Icon(deck) + 9, Icon(Find(FOURCC("plrs"), "Media Players"))) << "type 14 shows icon 4202, the roots 4211";

  // an open clip under its player; unloading it from the tree asks first
  CLIPSPEC c{};
  QV_PSTR_FROM_C(c.name, "Opener");
  ASSERT_TRUE(Send(2, kMPR_OPEN_PLAY, &c));
  Idle(3);
  NTVITEM* clip = Find(FOURCC("clip"), "Opener");
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->parent, Find(FOURCC("main"), "Disk"));
  // Queued before the message, because the question is asked and answered inside the call.
  gAnswers = {true};
  Ask(kNTV_MSG_DELETE, clip);
  Idle(3);
  EXPECT_EQ(gAlerts, std::vector<std::string>{"Do you want to unload the selected Clip?"});
  EXPECT_EQ(FindKind(FOURCC("clip")), nullptr);
  gAlerts.clear();

  // two subscribers: " [2]"
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kDECK, 0);
  ASSERT_NE(p, nullptr);
  for (const char* name : {"one", "two"}) {
    // Subscribers are linked in by hand at the end of the player's list; the tree has to notice
    // them on the next idle.
    auto* s = static_cast<MPR_SUBSCRIBER*>(MEM_LLD_CREATE_END(&p->subscribers, sizeof(MPR_SUBSCRIBER), kMEM_CLEAR));
    QV_PSTR_FROM_C(s->name, name);
  }
  Idle();
  // The same item pointer is used after each change, so the tree has to update the player's row in
  // place and not rebuild it.
  EXPECT_EQ(Text(deck), "Deck [2]");
  EXPECT_NE(Find(FOURCC("user"), "two"), nullptr);
  while (p->subscribers) MEM_LLD_DELETE(p->subscribers, &p->subscribers);
  // The tree compares itself with the now empty list on idle: the user rows go, and with no
  // subscribers the count is left off.
  Idle();
  EXPECT_EQ(Text(deck), "Deck");
  EXPECT_EQ(FindKind(FOURCC("user")), nullptr) << "gone subscribers leave the tree";

  // the emulator dropped on the player
  NTVITEM* e = Find(FOURCC("ume1"), "Emu");
  ASSERT_NE(e, nullptr);
  // The message goes to the dragged emulator, and the player it lands on is passed as the extra
  // value.
  Ask(kNTV_MSG_DROPPED_ROW, e, std::uintptr_t(deck));
  EXPECT_EQ(Text(e), "Emu attached to \"Deck\"");
  EXPECT_EQ(gAlerts, std::vector<std::string>{"Emulator attached"});
  const std::vector<DEVSETUP> saved = ReadSetups("MPR Emulator Setup");
  ASSERT_EQ(saved.size(), 1u);
  // Read back from the file, so the attachment must be saved at the drop, as the player's id and
  // not its name.
  EXPECT_EQ(saved[0].attached, kDECK);
  Screenshot(w, "status");
}

TEST_F(PlayerWindowsTest, AddMakesANewPlayerOrEmulatorThroughTheSetupDialog) {
  StartAll({Setup(kMPR_DUMMY, "Deck", kDECK)});
  // Each case adds under one root and gives the name the dialog should offer, the kind of the new
  // item, its type, and the setup file it should reach.
  struct Case {
    u32 root;
    const char* name;
    u32 kind;
    u16 type;
    const char* file;
  } cases[] = {{FOURCC("plrs"), "New Player", FOURCC("main"), kMPR_DUMMY, "MPR Device Setup"},
               {FOURCC("emus"), "New Emulator", FOURCC("ume1"), kMPR_TAPE, "MPR Emulator Setup"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string offered;
    // Runs inside the Ask below. The offered name is read from the text field's own state before
    // OK is pressed, since the dialog is gone by the time Ask returns.
    gTurn = [&](QVWIND* d, u32) {
      Str255 t{};
      N_TN_GETTEXT(static_cast<NTEXTFIELD*>(El(d, 3)->controlState), t);
      offered = S(t);
      QV_WIND_HIT_ELEMENT(d, 1);
    };
    Ask(kNTV_MSG_BUTTON4, FindKind(c.root));
    EXPECT_EQ(offered, c.name);
    NTVITEM* item = Find(c.kind, c.name);
    ASSERT_NE(item, nullptr);
    bool stored = false;
    // The whole file is searched, because the new record joins those already there; name and type
    // have to match in the same record.
    for (const DEVSETUP& s : ReadSetups(c.file)) stored = stored || (S(s.name) == c.name && s.type == c.type);
    EXPECT_TRUE(stored);
  }
  // a cancelled one makes nothing
  gTurn = [](QVWIND* d, u32) { QV_WIND_HIT_ELEMENT(d, 2); };
  Ask(kNTV_MSG_BUTTON4, FindKind(FOURCC("plrs")));
  u32 players = 0;
  for (MPR_DEV* p = gMPRSYS->players; p; p = p->next) ++players;
  // The two are Deck and the New Player from the first case. The emulator is kept in another list,
  // and the cancelled add must leave no third player.
  EXPECT_EQ(players, 2u);
}

TEST_F(PlayerWindowsTest, DeletingAsksFirst) {
  StartAll({Setup(kMPR_DUMMY, "Deck", kDECK), Setup(kMPR_DUMMY, "Other", 2)});
  gAnswers = {false};
  Ask(kNTV_MSG_DELETE, Find(FOURCC("main"), "Deck"));
  EXPECT_EQ(gAlerts, std::vector<std::string>{"Do you want to delete the selected Player?"});
  EXPECT_NE(_MPR_DEV_FIND(nullptr, kDECK, 0), nullptr) << "declined";
  // The first answer has been used up, and an empty queue means no, so the second question needs
  // its own.
  gAnswers = {true};
  Ask(kNTV_MSG_DELETE, Find(FOURCC("main"), "Deck"));
  EXPECT_EQ(_MPR_DEV_FIND(nullptr, kDECK, 0), nullptr);
  EXPECT_EQ(Find(FOURCC("main"), "Deck"), nullptr);
  // Only Other is left: the deletion has reached the file and not just the running system.
  EXPECT_EQ(ReadSetups("MPR Device Setup").size(), 1u);
}

TEST_F(PlayerWindowsTest, ANameChangedInTheSetupDialogShowsAtOnce) {
  StartAll({Setup(kMPR_DUMMY, "Deck", kDECK)});
  NTVITEM* deck = Find(FOURCC("main"), "Deck");
  ASSERT_NE(deck, nullptr);
  // Element 3 is the name field and element 1 is OK.
  gTurn = [](QVWIND* d, u32) {
    SetText(d, 3, "Renamed");
    QV_WIND_HIT_ELEMENT(d, 1);
  };
  // A double click on a player's item opens its setup dialog; the call returns when the dialog is
  // closed.
  Ask(kNTV_MSG_DOUBLE, deck);
  EXPECT_EQ(Text(deck), "Renamed");
  DEVDESC desc{};
  ASSERT_TRUE(MPR_DESCRIBE(kDECK, &desc));
  EXPECT_EQ(S(desc.name), "Renamed");
  EXPECT_EQ(S(ReadSetups("MPR Device Setup")[0].name), "Renamed");
}

TEST_F(PlayerWindowsTest, TogglingSimulationAlertsAndKeepsTheDriver) {
  StartAll({Setup(kMPR_DUMMY_DISK, "Disk", kDECK)});
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kDECK, 0);
  ASSERT_NE(p, nullptr);
  // Kept so that it can be seen that changing the flag does not swap the control procedure of a
  // running player.
  const MPR_CONTROLPROC before = p->control;
  bool simulationEnabled = false;
  gTurn = [&](QVWIND* d, u32 turn) {
    // The click is only queued here and is handled before the next turn. Pressing OK in the same
    // turn would close the dialog with box 21 unchanged.
    if (turn == 0) {
      simulationEnabled = Enabled(d, 21);
      Click(d, 21);
    } else {
      QV_WIND_HIT_ELEMENT(d, 1);
    }
  };
  Ask(kNTV_MSG_DOUBLE, Find(FOURCC("main"), "Disk"));
  EXPECT_TRUE(simulationEnabled);
  EXPECT_EQ(gAlerts, std::vector<std::string>{"Please re-launch to change Simulation mode..."});
  // The new setting is stored at once, even though the running player goes on as it was.
  EXPECT_TRUE(p->setup.flags & kMPR_SETUP_SIMULATION);
  EXPECT_EQ(p->control, before) << "the driver changes at the next start";
}

// ---- the setup dialog ----

TEST_F(PlayerWindowsTest, SetupDialogEnablesItsBoxesByRecordAndPaneFlag) {
  StartAll({Setup(kMPR_DUMMY, "Deck", kDECK), Setup(kMPR_DUMMY_DISK, "Disk", 2)});
  // The four booleans are the expected states of box 21, button 4 and pop-up 5, and the visibility
  // of timing field 9. A new record may choose its type but has no driver button or timings; an
  // existing one is the other way round.
  struct Case {
    const char* what;
    u32 id;  // 0: a new record
    bool simulation, driverButton, typePopup, timing;
  } cases[] = {{"new record", 0, false, false, true, false},
               {"existing simulation player", kDECK, false, true, false, true},
               {"existing other player", 2, true, true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds one sample of box 8 per turn: as opened, after the first click on box 7, and after the
    // second. Each turn samples before it clicks, so it sees the effect of the click queued the
    // turn before.
    std::vector<bool> box8;
    bool sim = false, driver = false, popup = false, timing = false;
    gTurn = [&](QVWIND* d, u32 turn) {
      if (turn == 0) {
        sim = Enabled(d, 21);
        driver = Enabled(d, 4);
        popup = Enabled(d, 5);
        timing = QV_ELEMENT_GETVIS(d, 9);
        box8.push_back(Enabled(d, 8));
        Click(d, 7);
      } else if (turn == 1) {
        box8.push_back(Enabled(d, 8));
        Click(d, 7);
      } else {
        box8.push_back(Enabled(d, 8));
        QV_WIND_HIT_ELEMENT(d, 2);
      }
    };
    MPR_DEV* p = c.id ? _MPR_DEV_FIND(nullptr, c.id, 0) : nullptr;
    DEVSETUP fresh = Setup(kMPR_DUMMY, "New Player", 99);
    // A full copy from before the dialog; after Cancel the record must match it byte for byte.
    DEVSETUP before = p ? p->setup : fresh;
    EXPECT_EQ(_MPR_EDIT_PREFS(p ? &p->setup : &fresh, p), 0) << "cancelled";
    EXPECT_EQ(sim, c.simulation);
    EXPECT_EQ(driver, c.driverButton);
    EXPECT_EQ(popup, c.typePopup);
    EXPECT_EQ(timing, c.timing);
    EXPECT_EQ(box8, (std::vector<bool>{false, true, false})) << "8 follows 7";
    EXPECT_EQ(std::memcmp(p ? &p->setup : &fresh, &before, sizeof before), 0) << "a cancelled dialog changes nothing";
  }
}

TEST_F(PlayerWindowsTest, SetupDialogOkWritesTypeFlagsNameAndTimings) {
  StartAll({Setup(kMPR_DUMMY_DISK, "Disk", kDECK)});
  // a new record: pop-up item 18 is the Quantel server
  DEVSETUP fresh = Setup(kMPR_DUMMY, "New Player", 99);
  // Setting the pop-up's value takes effect at once, unlike a queued click, so OK can follow in
  // the same turn.
  gTurn = [](QVWIND* d, u32) {
    QV_ELEMENT_SETVAL(d, 5, 18);
    QV_WIND_HIT_ELEMENT(d, 1);
  };
  ASSERT_EQ(_MPR_EDIT_PREFS(&fresh, nullptr), 1);
  // The record came in as a dummy player, so the type can only have come from the pop-up.
  EXPECT_EQ(fresh.type, kMPR_QRCP);

  // an existing one: the timing fields, the flags and the name
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kDECK, 0);
  gTurn = [](QVWIND* d, u32 turn) {
    // Texts are set directly and can all go in one turn. The clicks on boxes 7 and 24 need a turn
    // each, because Click clears the input script and so only one can be pending.
    if (turn == 0) {
      SetText(d, 9, "00:00:02:00");
      SetText(d, 11, "00:00:05:10");
      SetText(d, 23, "00:00:00:03");
      SetText(d, 3, "Disk 2");
      Click(d, 7);
    } else if (turn == 1) {
      Click(d, 24);
    } else {
      QV_WIND_HIT_ELEMENT(d, 1);
    }
  };
  ASSERT_EQ(_MPR_EDIT_PREFS(&p->setup, p), 1);
  EXPECT_EQ(Tc(p->setup.timing[kMPR_T_OPEN_PLAY]), "00:00:02:00");
  EXPECT_EQ(Tc(p->setup.timing[kMPR_T_PREROLL]), "00:00:05:10");
  EXPECT_EQ(Tc(p->setup.timing[kMPR_T_RECORD_TC]), "00:00:00:03");
  // Compared with both bits together, so one flag without the other fails.
  EXPECT_EQ(p->setup.flags & (kMPR_SETUP_PANE | kMPR_SETUP_AUTODETECT), kMPR_SETUP_PANE | kMPR_SETUP_AUTODETECT);
  EXPECT_EQ(S(p->setup.name), "Disk 2");
  EXPECT_EQ(p->setup.type, kMPR_DUMMY_DISK) << "an existing record keeps its type";
}

TEST_F(PlayerWindowsTest, SetupDialogScreenshot) {
  StartAll({Setup(kMPR_DUMMY_DISK, "Disk", kDECK)});
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kDECK, 0);
  gTurn = [](QVWIND* d, u32 turn) {
    // Three turns pass first so that the dialog can draw itself; then it is updated, saved as a
    // picture and cancelled.
    if (turn < 3) return;
    QV_WIND_UPDATE(d);
    Screenshot(d, "setup");
    QV_WIND_HIT_ELEMENT(d, 2);
  };
  _MPR_EDIT_PREFS(&p->setup, p);
}

// ---- the monitors window ----

class MonitorsTest : public PlayerWindowsTest {
 protected:
  // The events caused by the new size are handled before returning, so the elements' rectangles
  // can be read straight away.
  static void SizeTo(QVWIND* w, u16 width, u16 height) {
    QV_VIEW_SET_SIZE(w->view, width, height, 1);
    Drain();
  }
  // The index must belong to an element of the window; there is no check for a missing one.
  static QVRECT Rect(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index)->rect; }
  static std::string Label(QVWIND* w, u16 index) { return S(QV_ELEMENT_FIND_BY_INDEX(w->elements, index)->title); }
};

TEST_F(MonitorsTest, SlotsFollowTheWindowsWidth) {
  StartAll({}, {}, 0x100);
  QVWIND* w = _MPR_MOWI_WINDOW();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(S(w->view->title), "MPR Monitors");
  // Rectangles are top, left, bottom, right. The expected slots lie 188 apart across and 158 down,
  // starting at 4 and 8. At 400 wide there are two columns, so slot 3 is in row 1, column 1: top 8
  // + 158 = 166, left 4 + 188 = 192. At 800 there are four, so slot 5 lands in the same place. At
  // 100 one column remains although a slot doesn't fit, and slot 3 is at top 8 + 3 * 158 = 482.
  struct Case {
    u16 width;
    u16 slot;
    QVRECT label;
  } cases[] = {{400, 3, {166, 192, 316, 376}}, {400, 0, {8, 4, 158, 188}}, {400, 7, {482, 192, 632, 376}},
               {100, 3, {482, 4, 632, 188}},   {100, 1, {166, 4, 316, 188}}, {800, 5, {166, 192, 316, 376}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " wide, slot " + std::to_string(c.slot));
    SizeTo(w, c.width, 640);
    // Slot k, counted from 0, has its video at element 2k + 1 and its label at 2k + 2; slot 3 has
    // elements 7 and 8.
    const QVRECT label = Rect(w, u16(2 * c.slot + 2)), video = Rect(w, u16(2 * c.slot + 1));
    // Spread into vectors so that a mismatch prints all four numbers. The video lies inside its
    // label, 4 from the top and 2 from the other sides: slot 0 has its label at left 4, top 8,
    // right 188, bottom 158 and its video at 6, 12, 186, 156.
    EXPECT_EQ((std::vector<i16>{label.left, label.top, label.right, label.bottom}),
              (std::vector<i16>{c.label.left, c.label.top, c.label.right, c.label.bottom}));
    EXPECT_EQ((std::vector<i16>{video.left, video.top, video.right, video.bottom}),
              (std::vector<i16>{i16(c.label.left + 2), i16(c.label.top + 4), i16(c.label.right - 2),
                                i16(c.label.bottom - 2)}));
  }
  // With no players the slots keep their numbered names, counted from 1: element 2 is slot 0 and
  // element 16 is slot 7.
  EXPECT_EQ(Label(w, 2), "Moni 1");
  EXPECT_EQ(Label(w, 16), "Moni 8");
}

TEST_F(MonitorsTest, VideoRectanglesPaintBlackAndLookAsTheGoldenDoes) {
  StartAll({}, {}, 0x100);
  QVWIND* w = _MPR_MOWI_WINDOW();
  ASSERT_NE(w, nullptr);
  // The golden was taken at a fixed size, and a picture of any other size counts as different.
  SizeTo(w, 400, 640);
  QV_WIND_UPDATE(w);
  Drain();
  for (u16 k = 0; k < 8; ++k) {
    const QVRECT v = Rect(w, u16(2 * k + 1));
    EXPECT_TRUE(Is(Pixel(w, i16((v.left + v.right) / 2), i16((v.top + v.bottom) / 2)), RGBColor{0, 0, 0})) << k;
  }
  ExpectGolden(w, "mpr_monitors");
  Screenshot(w, "monitors");
}

TEST_F(MonitorsTest, MoviePlayersTakeTheSlotsInSetupOrderEightAtMost) {
  QT_INIT();
  std::vector<DEVSETUP> setups;
  // Deck comes first in setup order but is no movie player, so it must not use up the first slot.
  setups.push_back(Setup(kMPR_DUMMY, "Deck", kDECK));
  // Nine players with ids 100 to 108, one more than there are slots.
  for (u32 i = 0; i < 9; ++i) setups.push_back(Setup(kMPR_QT, ("Movie " + std::to_string(i + 1)).c_str(), 100 + i));
  StartAll(setups, {}, 0x100);
  QVWIND* w = _MPR_MOWI_WINDOW();
  ASSERT_NE(w, nullptr);
  for (u16 k = 0; k < 8; ++k) EXPECT_EQ(Label(w, u16(2 * k + 2)), "Movie " + std::to_string(k + 1));
  // The first movie player, not the first player in the list, which is Deck with id 1.
  EXPECT_EQ(gMPRSYS->firstMonitorPlayer, 100u);

  // command-F: full screen on the first monitor player and a beep; command-R ends it
  auto fullScreen = [] {
    // Visibility is part of the test, so a full-screen window that is merely hidden counts as
    // ended.
    for (QVWIND* x = gWINDLIST; x; x = x->next)
      if (x->classId == FOURCC("FULL") && x->view && QV_VIEW_IS_VISIBLE(x->view)) return true;
    return false;
  };
  // The keys go to the selected window, so the monitors window has to be in front.
  QV_WIND_SELECT(w);
  Drain();
  // The count runs on from earlier use, so the beeps are checked relative to it.
  const u32 beeps = SYS_BEEP_COUNT();
  OS_INPUT_KEY('f', 3, kOSMOD_COMMAND);
  Drain();
  Idle(3);
  EXPECT_EQ(SYS_BEEP_COUNT(), beeps + 1);
  EXPECT_TRUE(fullScreen());
  // Full screen may have come to the front, so the monitors window is selected again before the
  // second key.
  QV_WIND_SELECT(w);
  OS_INPUT_KEY('r', 15, kOSMOD_COMMAND);
  Drain();
  Idle(3);
  // Two more than at the start: each of the two commands beeps once.
  EXPECT_EQ(SYS_BEEP_COUNT(), beeps + 2);
  EXPECT_FALSE(fullScreen());
}

// A movie player given a slot shows its clip there and makes no stage; the ninth, without a slot,
// gets the stage with the movie in its element 2.
TEST_F(MonitorsTest, ASlottedMoviePlaysInItsSlotTheOthersOnAStage) {
  QT_INIT();
  {
    OS_MOVIE m;
    OS_MOVIE_NEW(home + "/a.mov", 600, &m);
    const size_t v = OS_MOVIE_ADD_TRACK(&m, FOURCC("vide"), 25, 320, 240, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvc "), 320, 240));
    // The sample data is filler and no real picture. The test looks only at where the movie is
    // placed, never at what it shows.
    std::vector<u8> frame(16, 0x11);
    // Fifty samples of one unit each, at 25 units a second, make a movie of two seconds.
    for (u32 i = 0; i < 50; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame.data(), u32(frame.size()), 1);
    ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  }
  std::vector<DEVSETUP> setups;
  for (u32 i = 0; i < 9; ++i) setups.push_back(Setup(kMPR_QT, ("Movie " + std::to_string(i + 1)).c_str(), 100 + i));
  StartAll(setups, {}, 0x100);
  QVWIND* monitors = _MPR_MOWI_WINDOW();
  ASSERT_NE(monitors, nullptr);
  auto stages = [] {
    std::vector<QVWIND*> out;
    for (QVWIND* x = gWINDLIST; x; x = x->next)
      if (x->classId == FOURCC("qtst")) out.push_back(x);
    return out;
  };
  // Opens a.mov on the player; the movie's box as the player reports it.
  auto open = [&](u32 id) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_FILE;
    QV_PSTR_FROM_C(c.name, "a.mov", 63);
    // Cleared before each command, so the last recorded end belongs to this one.
    done.clear();
    EXPECT_TRUE(Send(id, kMPR_OPEN_PLAY, &c));
    Idle(3);
    // The reference is 0 if no end came or the open failed, which the next line reports.
    const u32 clip = done.empty() || done.back().error ? 0 : done.back().clipRef;
    EXPECT_NE(clip, 0u);
    QVRECT box{};
    auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    prop->code = FOURCC("PBOX");
    // The handle wraps the address of the local box, and the player fills the box through it. The
    // box must therefore stay in scope until the command has ended, and the handle is freed before
    // the property that holds it.
    prop->object = MPR_HANDLE_NEW(kMPR_HANDLE_RESULT, &box);
    done.clear();
    EXPECT_TRUE(Send(id, kMPR_GET_PROPS, prop, nullptr, 0, clip));
    Idle(2);
    MPR_HANDLE_FREE(prop->object);
    MEM_DISPOSE_PTR(&prop);
    return box;
  };
  auto inside = [](const QVRECT& box, const QVRECT& area) {
    // The box must also have a real height and width; otherwise the empty one that is left when
    // the player doesn't answer could pass.
    return box.top >= area.top && box.left >= area.left && box.bottom <= area.bottom && box.right <= area.right &&
           box.bottom > box.top && box.right > box.left;
  };
  // slot 3 (video element 7) belongs to the fourth player
  const QVRECT inSlot = open(103);
  EXPECT_TRUE(inSlot.bottom - inSlot.top > 1) << "shown";
  EXPECT_TRUE(inside(inSlot, Rect(monitors, 7))) << inSlot.top << "," << inSlot.left << "," << inSlot.bottom << ","
                                                  << inSlot.right;
  EXPECT_TRUE(stages().empty()) << "no stage for a slotted player";
  const QVRECT onStage = open(108);
  // Id 108 is the ninth movie player and finds all eight slots taken, so exactly one stage
  // appears.
  ASSERT_EQ(stages().size(), 1u);
  QVWIND* stage = stages().front();
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(stage->view));
  EXPECT_EQ(S(stage->view->title), "Movie 9");
  EXPECT_TRUE(inside(onStage, Rect(stage, 2)));
  Screenshot(stage, "stage");
  Screenshot(monitors, "monitors_playing");
  // Called here, ahead of TearDown, so that the stage's removal can be checked.
  MPR_KILL();
  EXPECT_TRUE(stages().empty()) << "gone with its player";
}

}  // namespace

namespace {

// ---- the human-operated deck's request window ----

TEST_F(PlayerWindowsTest, TheRequestWindowEndsItsCommandByItsButtons) {
  constexpr u32 kHUMAN = 7;
  StartAll({Setup(kMPR_HUMAN, "Human", kHUMAN)}, {}, 0);
  // Each case gives the button to press, the error the PLAY command should end with, and whether
  // the deck then counts as playing. Failing and aborting end with different errors, -330 and -1.
  struct Case {
    const char* what;
    u16 click;  // 0: the player's command is aborted
    i32 error;
    bool playing;
  } cases[] = {{"done", 3, 0, true}, {"failed", 4, -330, false}, {"aborted", 0, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    done.clear();
    ASSERT_TRUE(Send(kHUMAN, kMPR_PLAY));
    Idle(2);
    MPR_HUMAN_REQUEST* r = _MPR_DEV_HUMAN_REQUESTS();
    ASSERT_NE(r, nullptr);
    // Kept because the request is gone once answered; afterwards the pointer is only looked up in
    // the window list, not followed.
    QVWIND* w = r->window;
    ASSERT_NE(w, nullptr);
    Drain();
    EXPECT_EQ(w->classId, kMPR_HUMAN_CLASS);
    EXPECT_EQ(S(El(w, 1)->title), "Please put the VTR in PLAY mode...");
    EXPECT_EQ(S(El(w, 2)->title), "Human");
    if (c.what == std::string("done")) Screenshot(w, "request");
    if (c.click) {
      const QVRECT b = El(w, c.click)->rect;
      Press(w, QVPOINT{i16((b.top + b.bottom) / 2), i16((b.left + b.right) / 2)});
    } else {
      // The abort has no end procedure, so the recorded end checked below is that of the PLAY
      // command it cut short.
      ASSERT_EQ(MPR_CONTROL(kHUMAN, kMPR_ABORT, 0, nullptr, nullptr, nullptr, 0), 1);
    }
    Idle(2);
    Drain();
    EXPECT_EQ(_MPR_DEV_HUMAN_REQUESTS(), nullptr);
    EXPECT_FALSE(QV_WIND_EXISTS(w)) << "the window closes";
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().cmd, kMPR_PLAY);
    EXPECT_EQ(done.back().error, c.error);
    EXPECT_EQ((Status(kHUMAN).state & kMPR_STATE_PLAY) != 0, c.playing);
    // The deck is stopped so that the next case starts from a deck that isn't playing. The stop
    // raises a request of its own, which is answered as done through the hook; left open, it would
    // be taken for the next case's request.
    if (c.playing) {
      ASSERT_TRUE(Send(kHUMAN, kMPR_STOP));
      Idle(2);
      if (MPR_HUMAN_REQUEST* s = _MPR_DEV_HUMAN_REQUESTS()) _MPR_DEV_HUMAN_ASK_HOOK(nullptr, 14, 3, 0, nullptr, 0, s);
      Idle(2);
    }
  }
}

}  // namespace

// Declared outside the unnamed namespace, since inside it the name would mean a separate function
// local to this file.
u8 _MPR_DEV_REMOTE_CHOSEN(DEVSETUP* setup, u32 deviceId, ConstStringPtr name, u16 type);

namespace {

TEST_F(PlayerWindowsTest, ChoosingARemotePlayerForARemotePlayerAlerts) {
  // No players are running, so the refusal has to come from the type passed in and not from
  // looking up device 12.
  StartAll({});
  DEVSETUP s = Setup(kMPR_REMOTE, "Alias", 9);
  Str255 name;
  QV_PSTR_FROM_C(name, "Far Alias");
  EXPECT_EQ(_MPR_DEV_REMOTE_CHOSEN(&s, 12, name, kMPR_REMOTE), 0);
  EXPECT_EQ(gAlerts, std::vector<std::string>{"You may not create an alias of an Alias"});
  gAlerts.clear();
  EXPECT_EQ(_MPR_DEV_REMOTE_CHOSEN(&s, 12, name, kMPR_DUMMY), 1);
  EXPECT_TRUE(gAlerts.empty());
}

}  // namespace

namespace {

// ---- the mirrored player's monitor and settings ----

TEST_F(PlayerWindowsTest, TheMirrorsMonitorShowsBothSidesAndItsDialogCancels) {
  constexpr u32 kMAIN = 11, kBACKUP = 12, kMIRROR = 13;
  DEVSETUP m = Setup(kMPR_MIRRORED, "Mirror", kMIRROR);
  // The two ids fill the first 8 bytes of the driver area. The sides' names follow as Pascal
  // strings at 8 and 72, 64 bytes apart.
  const u32 ids[2] = {kMAIN, kBACKUP};
  std::memcpy(m.driver, ids, sizeof ids);
  QV_PSTR_FROM_C(m.driver + 8, "Main");
  QV_PSTR_FROM_C(m.driver + 72, "Backup");
  StartAll({Setup(kMPR_DUMMY_DISK, "Main", kMAIN, kMPR_SETUP_SIMULATION),
            Setup(kMPR_DUMMY_DISK, "Backup", kBACKUP, kMPR_SETUP_SIMULATION), m},
           {}, 0);
  QVWIND* monitor = nullptr;
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->classId == FOURCC("MPRm")) monitor = x;
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(S(monitor->view->title), "Mirror");
  Idle(3);
  Drain();
  std::vector<QVWIND*> pages;
  // Each side's page is a window of its own that shares the monitor's view, so pages are
  // recognised by their item list and that view.
  for (QVWIND* x = gWINDLIST; x; x = x->next)
    if (x->ditlId == 4209 && x->view == monitor->view) pages.push_back(x);
  ASSERT_EQ(pages.size(), 2u);
  // The order of the pages is not assumed; each is matched to its player by the name in element 1.
  for (QVWIND* page : pages) {
    const std::string name = S(El(page, 1)->title);
    const u32 id = name == "Main" ? kMAIN : kBACKUP;
    SCOPED_TRACE(name);
    EXPECT_TRUE(name == "Main" || name == "Backup");
    EXPECT_EQ(S(El(page, 5)->title), Tc(Status(id).tc));
    // Lamps 3 and 4 are opposites: 1 and 0 on the main side's page, 0 and 1 on the backup's.
    EXPECT_EQ(QV_ELEMENT_GETVAL(page, 3), name == "Main" ? 1 : 0) << "the active side's active lamp";
    EXPECT_EQ(QV_ELEMENT_GETVAL(page, 4), name == "Main" ? 0 : 1);
  }
  Screenshot(monitor, "mirror");

  MPR_DEV* p = _MPR_DEV_FIND(nullptr, kMIRROR, 0);
  ASSERT_NE(p, nullptr);
  const DEVSETUP before = p->setup;
  // Cancel (2) comes before OK (1), because the comparison with the earlier copy only holds while
  // nothing has been saved.
  for (u16 button : {2, 1}) {
    // The mirror's settings are dialog 4210, which SetUp does not route, so it is sent to the same
    // hook here.
    QV_DLG_ON_MODAL(4210, Turn);
    gTurn = [button](QVWIND* d, u32 turn) {
      if (turn == 0) {
        SetText(d, 6, "Spare");
        return;
      }
      QV_WIND_HIT_ELEMENT(d, i16(button));
    };
    // The edit goes through the player's own main procedure, which runs the dialog to its end and
    // returns 1 for OK and 0 for Cancel.
    const u32 r = p->main(p, kMPR_SEL_EDIT, &p->setup);
    if (button == 2) {
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(std::memcmp(&before, &p->setup, sizeof before), 0) << "Cancel leaves the settings";
    } else {
      EXPECT_EQ(r, 1u);
      // Field 6 is the backup volume, stored as a Pascal string at offset 200 of the driver area.
      EXPECT_EQ(S(p->setup.driver + 200), "Spare");
    }
  }
}

}  // namespace
