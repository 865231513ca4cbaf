// The router's settings dialog (7031) and status panel (7030) on the window layer itself, from the
// program's resource file, with the controls installed as the program does and the box font: the
// dialog is played turn by turn through its modal loop (pop-up choices, typed numbers, double
// clicks on the level table through the event loop); the panel belongs to a simulated router
// whose owner records every crosspoint message.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/n_tv.h"
#include "framework/qv_app.h"
#include "framework/str.h"
#include "platform/os_clock.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "routers/mtx.h"
#include "routers/mtx_fixture.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

namespace {

// Reads a Pascal string: the first byte is the length and no terminating zero is needed.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The script of the running test, called with the dialog and the number of the turn. It usually
// captures the test's local variables by reference, so TearDown empties it before another dialog
// could call it.
std::function<void(QVWIND*, u32)> gTurn;
u8 Turn(QVWIND* w, u32 turn, void*) {
  // Ends the dialog without OK after 60 turns, so a script that fails to press a button cannot
  // hang the run.
  if (turn >= 60) QV_DLG_DONE(w, 0);
  else if (gTurn) gTurn(w, turn);
  return 0;
}

// Plays the dialog from inside its own modal loop. MTX_EDIT_PREFS does not return until the dialog
// ends, so the test sets gTurn beforehand, and Turn, registered for dialog 7031, calls it on each
// pass. A script acts in one turn and looks in a later one, which gives the dialog time to react;
// element 1 is OK and element 2 Cancel. The panel tests below share the helpers but need no
// script.
class MtxWindowTest : public ControlsFixture {
 protected:
  MtxSettings settings{};

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    MTX_INIT_PREFS(&settings);
    QV_PSTR_FROM_C(settings.name, "Main Router");
    QV_DLG_ON_MODAL(7031, Turn);
  }
  void TearDown() override {
    gTurn = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  static QVELEMENT* El(QVWIND* w, u16 e) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, e); }
  // An element that is missing counts as not enabled.
  static bool Enabled(QVWIND* w, u16 e) { return El(w, e) && (El(w, e)->flags & kQVELEM_ENABLED); }
  static void Choose(QVWIND* w, u16 element, u16 item) {
    // Setting the value is followed by dispatching the change, so the dialog reacts as it would to
    // a choice by hand.
    QV_ELEMENT_SETVAL(w, element, item);
    QV_ELEMENT_DISPATCH_VALCHANGED(El(w, element), 1);
  }
  static void Type(QVWIND* w, u16 element, const char* text) {
    Str255 s;
    QV_PSTR_FROM_C(s, text);
    QV_ELEMENT_SETVAL_BY_TYPE(w, element, kQVVAL_PSTR, s);
    QV_ELEMENT_DISPATCH_VALCHANGED(El(w, element), 1);
  }
  static NROWVIEW* Table(QVWIND* w) {
    QVELEMENT* e = El(w, 8);
    // The kind is checked before the cast, because controlState belongs to whatever control the
    // element holds.
    return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  static std::string CellText(QVWIND* w, u32 row, u16 column) {
    NROWVIEW* rv = Table(w);
    if (!rv) return "?";
    const auto* owner = static_cast<const QVCOLUMNLIST*>(rv->user);
    Str255 t{};
    u8 disabled = 0;
    // Asks the table's own cell callback, so the text is what the dialog supplies for drawing,
    // without reading pixels.
    if (owner && owner->cell) owner->cell(owner->user, row, column, t, &disabled);
    return S(t);
  }
  static void ClickAt(QVWIND* w, QVPOINT at) {
    // The release is scripted before the press is posted, so tracking that starts with the press
    // finds the button up again.
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
  }
  static QVPOINT Cell(QVWIND* w, u32 row, u16 column) {
    const QVRECT r = N_RV_GETITEMRECT(Table(w), 0, 0, column, row);
    // The vertical coordinate comes first in QVPOINT. The middle of the cell keeps the click clear
    // of its borders.
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
  static void WriteArtefact(QVWIND* window, const std::string& name) {
    // Lets pending events, drawing among them, run before the picture is taken, but at most 20, so
    // a window that keeps posting events cannot hold the test.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(window->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
};

// ---- the settings dialog ----

TEST_F(MtxWindowTest, TheMakePopUpStoresTheMakeOfItsItem) {
  struct Case {
    u16 item;
    u32 make;
  };
  // Item numbers and make numbers are unrelated, item 3 being make 6, so the pop-up's value must
  // be mapped before it is stored.
  static const Case kCases[] = {{3, 6}, {4, 24}, {8, 36}, {26, 23}, {29, 33}, {43, 34}, {1, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    settings.make = 1;
    gTurn = [&](QVWIND* w, u32 turn) {
      if (turn == 0) Choose(w, 3, c.item);
      if (turn == 1) QV_WIND_HIT_ELEMENT(w, 1);
    };
    ASSERT_TRUE(MTX_EDIT_PREFS(&settings));
    EXPECT_EQ(settings.make, c.make);
  }
}

TEST_F(MtxWindowTest, AMakeWithoutAnItemShowsItemOneAndCancelKeepsTheStoredMake) {
  struct Case {
    u32 make;
    u16 shown;
  };
  // Makes 12 and 99 have no item and show item 1. Cancelling must still leave 12 or 99 in the
  // record, not the make of the item shown.
  static const Case kCases[] = {{12, 1}, {6, 3}, {23, 26}, {9, 41}, {99, 1}};
  for (const Case& c : kCases) {
    settings.make = c.make;
    // Stays -1 if the script did not run, which no expected item equals.
    i32 shown = -1;
    gTurn = [&](QVWIND* w, u32 turn) {
      if (turn == 0) {
        shown = i32(QV_ELEMENT_GETVAL(w, 3));
        Choose(w, 3, 21);  // Philips
      }
      if (turn == 1) QV_WIND_HIT_ELEMENT(w, 2);
    };
    EXPECT_FALSE(MTX_EDIT_PREFS(&settings));
    EXPECT_EQ(shown, c.shown) << c.make;
    EXPECT_EQ(settings.make, c.make) << "cancelled: the stored make stays";
  }
}

TEST_F(MtxWindowTest, TheMakeEnablesConnectionPollPauseDevIdAndSelectDevice) {
  // element: 4 connection, 11 poll, 12 pause, 13 select device, 14 dev id
  for (u16 item = 1; item <= 43; ++item) {
    // The expectations below are by make, so each item is mapped first.
    const u32 make = _MTX_PREFS_ITEM_TO_MAKE(item);
    bool connection = false, poll = false, pause = false, select = false, devId = false;
    settings.make = 1;
    gTurn = [&](QVWIND* w, u32 turn) {
      // Everything happens in turn 0, and Cancel keeps one item's choice from reaching the next.
      if (turn != 0) return;
      Choose(w, 3, item);
      connection = Enabled(w, 4), poll = Enabled(w, 11), pause = Enabled(w, 12);
      select = Enabled(w, 13), devId = Enabled(w, 14);
      QV_WIND_HIT_ELEMENT(w, 2);
    };
    MTX_EDIT_PREFS(&settings);
    SCOPED_TRACE(make);
    // Make 1 is the simulated router, which has nothing to connect to.
    EXPECT_EQ(connection, make != 1);
    EXPECT_EQ(poll, make == 17 || make == 20);
    EXPECT_EQ(pause, make == 18 || make == 19 || make == 22 || make == 34);
    EXPECT_EQ(select, make == 23);
    const std::vector<u32> dev = {8, 9, 11, 25, 26, 30, 33};
    EXPECT_EQ(devId, std::find(dev.begin(), dev.end(), make) != dev.end());
  }
  // and as the dialog opens
  settings.make = 23;
  bool select = false;
  // No choice is made this time, so the button must get its state from the stored make on opening.
  gTurn = [&](QVWIND* w, u32) {
    select = Enabled(w, 13);
    QV_WIND_HIT_ELEMENT(w, 2);
  };
  MTX_EDIT_PREFS(&settings);
  EXPECT_TRUE(select);
}

TEST_F(MtxWindowTest, LoweringTheLevelCountShrinksTheTableAtOnceAndKeepsTheHiddenLevels) {
  settings.levelCount = 5;
  u32 rowsBefore = 0, rowsAfter = 0;
  std::string name5;
  gTurn = [&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      rowsBefore = Table(w)->rowCount;
      // Row 4, column 1 is the name of the fifth level.
      name5 = CellText(w, 4, 1);
      WriteArtefact(w, "router_settings");
      EXPECT_EQ(LayoutReport(LayoutProblems(w, {})), "");
      Type(w, 5, "2");
    }
    // The row count is read one turn after typing and one turn before OK, so the shrinking cannot
    // come from OK.
    if (turn == 1) rowsAfter = Table(w)->rowCount;
    if (turn == 2) QV_WIND_HIT_ELEMENT(w, 1);
  };
  ASSERT_TRUE(MTX_EDIT_PREFS(&settings));
  EXPECT_EQ(rowsBefore, 5u);
  EXPECT_EQ(name5, "A4");
  EXPECT_EQ(rowsAfter, 2u) << "at once, before OK";
  EXPECT_EQ(settings.levelCount, 2);
  // Only the count is lowered; raising it again would bring back the old names and sizes.
  EXPECT_EQ(S(settings.levels[4].name), "A4") << "the hidden level keeps its record";
  EXPECT_EQ(settings.levels[3].destinations, 64);
}

TEST_F(MtxWindowTest, TheTableShowsItsColumnsAndTheHardwareAddressStepsByDoubleClick) {
  settings.levels[0].flags = kMTX_LEVEL_MARRY_NEXT;
  settings.levels[0].inputOffset = -5;
  settings.levels[0].hwAddress = 2;
  std::vector<std::string> row0;
  std::vector<std::string> steps;
  gTurn = [&](QVWIND* w, u32 turn) {
    // The first row carries the flag, offset and address set above, so each of the eight columns
    // can be told apart.
    if (turn == 0)
      for (u16 c = 0; c < 8; ++c) row0.push_back(CellText(w, 0, c));
    // three double clicks on the "HW Address" cell of row 1 (from 0)
    if (turn <= 12 && (turn % 4 == 1 || turn % 4 == 2)) ClickAt(w, Cell(w, 1, 5));
    if (turn % 4 == 0) OS_CLOCK_ADVANCE_US(2000000);  // the next two clicks are a double click of their own
    if (turn % 4 == 3 && turn <= 15) steps.push_back(CellText(w, 1, 5));
    if (turn == 16) QV_WIND_HIT_ELEMENT(w, 1);
  };
  ASSERT_TRUE(MTX_EDIT_PREFS(&settings));
  EXPECT_EQ(row0, (std::vector<std::string>{"1", "SDi", "64", "64", "Marry next", "02 = 0000.0010", "-5", "0"}));
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0], "01 = 0000.0001");
  EXPECT_EQ(steps[1], "02 = 0000.0010");
  EXPECT_EQ(steps[2], "04 = 0000.0100");
  EXPECT_EQ(settings.levels[1].hwAddress, 4);
}

TEST(MtxHwAddress, TheCircleAndItsTexts) {
  std::vector<int> circle;
  u8 a = 0;
  // Each step doubles the value, from 0 to 1 and so on to 128, then returns to 0.
  for (int i = 0; i < 10; ++i) circle.push_back(a = _MTX_PREFS_HW_STEP(a));
  EXPECT_EQ(circle, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 0, 1}));
  EXPECT_EQ(_MTX_PREFS_HW_STEP(3), 4) << "a stored value off the circle joins it";
  struct Case {
    u8 value;
    const char* text;
  };
  // A value with a single bit shows hex and binary, zero shows a dash, and other values show hex
  // alone.
  for (const Case& c : {Case{0, "-"}, Case{4, "04 = 0000.0100"}, Case{128, "80 = 1000.0000"}, Case{3, "03"},
                        Case{0xA5, "A5"}}) {
    Str255 t;
    _MTX_PREFS_HW_TEXT(c.value, t);
    EXPECT_EQ(S(t), c.text);
  }
}

TEST_F(MtxWindowTest, OkReadsTheNumbersAndOptionsAndHoldsTheTimingsToTheirFields) {
  settings.make = 17;  // poll interval
  struct Case {
    const char* poll;
    u16 stored;
  };
  // The stored field has 16 bits. 100000 must stop at 65535; cut to its low bits it would become
  // 34464.
  for (const Case& c : {Case{"100000", 65535}, Case{"65535", 65535}, Case{"12", 12}}) {
    gTurn = [&](QVWIND* w, u32 turn) {
      if (turn == 0) {
        Type(w, 11, c.poll);
        // The device id is read as hex, so 1F is 31. Make 17 leaves this field disabled, yet OK
        // still stores its text.
        Type(w, 14, "1F");
        QV_WIND_HIT_ELEMENT(w, 7);  // wait for the router's report
      }
      if (turn == 1) QV_WIND_HIT_ELEMENT(w, 1);
    };
    // Clicking the check box turns it over, so the option must start cleared in each case, or the
    // second case would switch it off.
    settings.options = 0;
    ASSERT_TRUE(MTX_EDIT_PREFS(&settings));
    EXPECT_EQ(settings.pollInterval, c.stored) << c.poll;
    EXPECT_EQ(settings.devId, 0x1F);
    EXPECT_EQ(settings.options, u32(kMTX_OPT_WAIT_REPORT));
  }
}

TEST_F(MtxWindowTest, SelectDeviceStoresTheChosenRouterOfTheServerAtTheAddress) {
  // Static because the callbacks below are plain function pointers and cannot capture local
  // variables.
  static std::string started, title;
  static const MtxRemoteSelect kSelect = {
      [](ConstStringPtr name) {
        started = S(name);
        return true;
      },
      [](CLS_ADR* address, ConstStringPtr t) -> u32 {
        title = S(t);
        // Answers with a device only for the port set below, which proves that the dialog passes
        // on its own address.
        return address->port == 8026 ? 0x2A : 0;
      },
  };
  MTX_SET_REMOTE_SELECT(&kSelect);
  settings.make = kMTX_MAKE_DEVSRV;
  CLS_ADR_SET_TCPIP(&settings.address, 0x7F000001u, 8026);
  gTurn = [&](QVWIND* w, u32 turn) {
    if (turn == 0) QV_WIND_HIT_ELEMENT(w, 13);
    if (turn == 1) QV_WIND_HIT_ELEMENT(w, 1);
  };
  ASSERT_TRUE(MTX_EDIT_PREFS(&settings));
  // The callbacks are registered for the whole program, so they are taken out again for later
  // tests.
  MTX_SET_REMOTE_SELECT(nullptr);
  EXPECT_EQ(started, "MTX") << "the device client started under its name";
  EXPECT_EQ(settings.remoteDeviceId, 0x2Au) << "stored at offset 1448";
  EXPECT_FALSE(title.empty());
}

TEST_F(MtxWindowTest, WithoutAUserInterfaceTheDialogChangesNothing) {
  ap.flags |= kAP_NO_UI;
  bool asked = false;
  gTurn = [&](QVWIND*, u32) { asked = true; };
  const MtxSettings before = settings;
  EXPECT_FALSE(MTX_EDIT_PREFS(&settings));
  EXPECT_FALSE(asked);
  // The whole record is compared, not single fields, so any stray write shows.
  EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
  MtxOwner owner;
  MtxRouter* r = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  ASSERT_NE(r, nullptr);
  // A router without a user interface gets no panel, so nothing takes over its owner's hook.
  EXPECT_EQ(r->panel, nullptr);
  EXPECT_EQ(r->hook, &RecordOwner) << "the router keeps its owner's hook";
  MTX_DISPOSE(&r);
  // The flag lives in the shared program record and would silence the dialogs of later tests.
  ap.flags &= ~kAP_NO_UI;
}

// ---- the status panel ----

class MtxPanelTest : public MtxWindowTest {
 protected:
  MtxOwner owner;
  MtxRouter* router = nullptr;
  QVWIND* w = nullptr;

  void TearDown() override {
    // The router is disposed of while the window layer still stands, since its panel is a window
    // there.
    MTX_DISPOSE(&router);
    MtxWindowTest::TearDown();
  }
  void Open(MtxOwnerHook hook = RecordOwner) {
    settings.levelCount = 2;
    settings.levels[0].destinations = 8;
    settings.levels[1].destinations = 8;
    router = MTX_NEW(nullptr, &settings, 0, hook, &owner);
    ASSERT_NE(router, nullptr);
    w = static_cast<QVWIND*>(router->panel);
    ASSERT_NE(w, nullptr);
    Idle();
  }
  void Idle() {
    _QV_WIND_IDLE_ALL();
    Drain();
  }
  NTREEVIEW* Tree() { return static_cast<NTREEVIEW*>(_MTX_PANEL_TREE(router)); }
  std::string Text(NTVITEM* item) {
    QVTREEROW row{};
    // Sends the message the tree uses to ask for a row, so the text is made afresh from the
    // router's state at each call.
    _MTX_PANEL_TREE_HOOK(Tree(), kQV_TREE_MSG_ROW, item, &row, w->userData);
    return S(row.cells[0]);
  }
  NTVITEM* Item(u16 level, u16 destination) {  // from 1; destination 0 the level's item
    NTVITEM* l = Tree() ? Tree()->root : nullptr;
    // Walks the sibling lists, and gives null when a level or output lies beyond their end.
    for (u16 i = 1; l && i < level; ++i) l = l->next;
    if (!l || !destination) return l;
    NTVITEM* d = l->children;
    for (u16 i = 1; d && i < destination; ++i) d = d->next;
    return d;
  }
};

TEST_F(MtxPanelTest, TheTreeShowsLevelsAndOutputsWithTheirSourceAndTime) {
  Open();
  EXPECT_EQ(S(w->view->title), "Main Router");
  EXPECT_EQ(Text(Item(1, 0)), " Level 1 \"SDi\"");
  EXPECT_EQ(Text(Item(2, 0)), " Level 2 \"A1\"");
  EXPECT_EQ(Text(Item(1, 5)), " Output 005 = Off");
  ASSERT_TRUE(MTX_SET_CROSS(router, 5, 3, 1, 0));
  MTX_IDLE(router);
  const std::string shown = Text(Item(1, 5));
  // Only the start is compared, because the time after it varies; the next check asks that
  // something follows.
  EXPECT_EQ(shown.rfind(" Output 005 = 003 - Last updated @ ", 0), 0u) << shown;
  EXPECT_GT(shown.size(), std::string(" Output 005 = 003 - Last updated @ ").size()) << "and the time";
  ASSERT_EQ(owner.changes.size(), 1u) << "the owner still hears the change";
  EXPECT_EQ(owner.changes[0].destination, 5);
  // an unnamed level shows its id alone
  router->settings.levels[1].name[0] = 0;
  EXPECT_EQ(Text(Item(2, 0)), " Level 2");
  Idle();
  WriteArtefact(w, "router_status");
}

TEST_F(MtxPanelTest, TheLampsFollowTheBusyWord) {
  Open();
  struct Case {
    u32 busy;
    u32 command, status;
  };
  // Bit 2 of the busy word lights the command lamp, element 6, and bit 1 the status lamp, element
  // 7; a value of 3 lights both. The word is written directly, and idling the windows carries it
  // to the lamps.
  for (const Case& c : {Case{2, 1, 0}, Case{1, 0, 1}, Case{3, 1, 1}, Case{0, 0, 0}}) {
    router->busy = c.busy;
    Idle();
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 6), c.command) << c.busy;
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 7), c.status) << c.busy;
  }
}

TEST_F(MtxPanelTest, TheSwitchButtonSetsTheCrosspointOfItsFields) {
  Open();
  // Field 2 is the level, 3 the destination and 4 the source, so this sets source 4 to destination
  // 7 on level 2.
  Type(w, 2, "2");
  Type(w, 3, "7");
  Type(w, 4, "4");
  QV_WIND_HIT_ELEMENT(w, 5);
  MTX_IDLE(router);
  u16 source = 0;
  ASSERT_TRUE(MTX_GET_CROSS(router, 7, &source, 2));
  EXPECT_EQ(source, 4);
  ASSERT_TRUE(MTX_GET_CROSS(router, 7, &source, 1));
  EXPECT_EQ(source, 0) << "only the level asked for";
}

TEST_F(MtxPanelTest, ARouterWithoutAHookStillUpdatesItsPanel) {
  Open(nullptr);
  // With no owner behind it the panel must not pass messages on, and the switch below would show
  // if it tried.
  ASSERT_NE(router->hook, nullptr) << "the panel is the hook";
  MTX_SET_CROSS(router, 2, 9, 1, 0);
  MTX_IDLE(router);
  EXPECT_EQ(Text(Item(1, 2)).rfind(" Output 002 = 009", 0), 0u);
  Idle();
}

TEST_F(MtxPanelTest, WhenItsWindowCannotBeMadeTheRouterRunsWithoutAPanelUntilOneIsAttached) {
  const QVUISERVICES* real = QV_UI();
  // A copy with one function replaced. It is installed only while MTX_NEW runs, and the real
  // services return before any check can leave the test early.
  QVUISERVICES failing = *real;
  failing.windowNewExt = [](i16, u32, QVWINDHOOK, void*, u32) -> QVWIND* { return nullptr; };
  QV_UI_INSTALL(&failing);
  router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  QV_UI_INSTALL(real);
  ASSERT_NE(router, nullptr);
  EXPECT_EQ(router->panel, nullptr);
  // A failed panel must leave both hook and refcon alone, since they belong together.
  EXPECT_EQ(router->hook, &RecordOwner);
  EXPECT_EQ(router->refcon, &owner);
  w = static_cast<QVWIND*>(MTX_PANEL_ATTACH(router));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(router->panel, w);
  // Attaching exchanges the hook and detaching restores it with its refcon, as the last lines
  // check.
  EXPECT_NE(router->hook, &RecordOwner);
  EXPECT_NE(Tree(), nullptr) << "the tree is made and filled";
  MTX_PANEL_DETTACH(router);
  EXPECT_FALSE(QV_WIND_EXISTS(w));
  EXPECT_EQ(router->panel, nullptr);
  EXPECT_EQ(router->hook, &RecordOwner);
  EXPECT_EQ(router->refcon, &owner);
}

TEST_F(MtxPanelTest, ClosedByHandTheOwnersHookGetsEverySwitchAndTheRouterOutlivesIt) {
  Open();
  QV_WIND_HIT_CLOSEBOX(w);
  Drain();
  EXPECT_EQ(router->panel, nullptr);
  EXPECT_EQ(router->hook, &RecordOwner);
  EXPECT_EQ(router->refcon, &owner);
  MTX_SET_CROSS(router, 3, 5, 1, 0);
  MTX_IDLE(router);
  // Exactly one message: the owner is called directly now, and not a second time through the
  // closed panel.
  ASSERT_EQ(owner.changes.size(), 1u);
  EXPECT_EQ(owner.changes[0].source, 5);
  // a second panel after the first was closed
  EXPECT_NE(MTX_PANEL_ATTACH(router), nullptr);
  EXPECT_EQ(router->hook != &RecordOwner, true);
}

}  // namespace
