// The serial connections' dialogs on the real window layer, from the program's resource file,
// over three pseudo-terminal ports: the port set-up (3001) with its handshake controls enabled by
// what the port offers, the custom speed, OK rebuilding the flag bytes and Cancel; the connection
// list (3002) with double clicks on its cells through the event loop, the in-place edits, adding
// and deleting connections, and the port menu that follows the list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "framework/qv_apbe.h"
#include "framework/str.h"
#include "net/c.h"
#include "platform/os_event.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "platform/os_input.h"
#include "platform/os_serial.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"
#include "ui/qv_menu.h"

namespace {

// The argument is a Pascal string: p[0] is the length and the text starts at p[1], with no
// terminator to rely on.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The dialog hooks are plain functions and can't capture anything, so a test leaves its step here
// and SetupTurn or ListTurn passes the turn on to it. The steps capture the test's locals by
// reference, so they must not outlive the test.
std::function<void(QVWIND*, u32)> gSetup, gList;
// Runs the test's step with the number of the turn. From turn 60 on it ends the dialog with answer
// 0, so a step that fails to press a button gives a failed check and not a test that hangs.
u8 SetupTurn(QVWIND* w, u32 turn, void*) {
  if (turn >= 60) QV_DLG_DONE(w, 0);
  else if (gSetup) gSetup(w, turn);
  return 0;
}
// Same as SetupTurn for the connection list, with a limit of 80 turns because the list tests run
// longer scripts.
u8 ListTurn(QVWIND* w, u32 turn, void*) {
  if (turn >= 80) QV_DLG_DONE(w, 0);
  else if (gList) gList(w, turn);
  return 0;
}

// The handshake controls: enabled only by the options a port offers.
const std::set<u16> kHandshake = {6, 11, 12, 16, 17, 20, 21, 22, 23, 24, 25, 27};

// Tests built on this open a modal dialog with a blocking call. The step they left in gSetup or
// gList acts from inside that call, and the checks follow once it has returned.
class SerialDialogTest : public ControlsFixture {
 protected:
  // The far ends of the pseudo-terminals, filled in by SetUp; -1 means not opened yet.
  int far[3] = {-1, -1, -1};

  // The device root is emptied and the test ports are registered before C_INIT, which builds its
  // list from what it finds then. Done later, the list would lack ttyT0 to ttyT2.
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    OS_SERIAL_SET_DEV_ROOT("");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT(("ttyT" + std::to_string(i)).c_str(), &far[i]));
    ASSERT_TRUE(C_INIT());
    QV_DLG_ON_MODAL(kC_DLG_SETUP, SetupTurn);
    QV_DLG_ON_MODAL(kC_DLG_LIST, ListTurn);
  }
  // The steps go first, since they refer to locals of a test body that has already ended. The
  // connections are closed down before the ports under them are removed, and the device root is
  // put back for later tests.
  void TearDown() override {
    gSetup = gList = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    _C_KILL(nullptr);
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
    ControlsFixture::TearDown();
  }
  static C_CON* Port(u16 i) { return C_CON_FROM_INDEX(i); }
  // Gives the subset of kHandshake that is enabled now, so a test can compare one set and see both
  // missing and surplus controls.
  static std::set<u16> EnabledHandshake(QVWIND* w) {
    std::set<u16> on;
    for (u16 e : kHandshake)
      if (QV_ELEMENT_GETSTATE(w, e)) on.insert(e);
    return on;
  }
  // The button's release is scripted before the press is sent, so code that follows the mouse
  // after the press finds it already up. Clearing first keeps samples of an earlier click out of
  // this one.
  static void ClickAt(QVWIND* w, QVPOINT at) {
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
  }
  // Clicks 6 in from the left edge at mid-height, not in the centre, which on a wide item may lie
  // beyond its text. QVPOINT takes the vertical coordinate first.
  static void ClickElement(QVWIND* w, u16 element) {
    QVRECT r{};
    ASSERT_TRUE(QV_ELEMENT_GETPOS(w, element, &r));
    ClickAt(w, QVPOINT{i16((r.top + r.bottom) / 2), i16(r.left + 6)});
  }
  // A pop-up item chosen as the user chooses it.
  static void Choose(QVWIND* w, u16 element, u16 item) {
    // Setting the value and reporting the change are two steps. The report is what lets the dialog
    // react, such as enabling the custom speed for item 17.
    QV_ELEMENT_SETVAL(w, element, item);
    QV_ELEMENT_DISPATCH_VALCHANGED(QV_ELEMENT_FIND_BY_INDEX(w->elements, element), 1);
  }
  static NROWVIEW* List(QVWIND* w) {
    // Element 4 holds the row view. The kind is checked before the cast because controlState is
    // untyped; a missing element or one of another kind gives nullptr.
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 4);
    return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  // The middle of a cell (row, data column) of the connection list.
  static QVPOINT Cell(QVWIND* w, u32 row, u16 column) {
    // Row and column count from 0. N_RV_GETITEMRECT takes the column before the row, the reverse
    // of this helper.
    const QVRECT r = N_RV_GETITEMRECT(List(w), 0, 0, column, row);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
};

// ---- the port set-up ----

TEST_F(SerialDialogTest, TheOfferedOptionsEnableTheirHandshakeControlsAndSpeed17TheCustomSpeed) {
  // Offered is a bit mask. For example 17 is 16 + 1 and enables 6 and 25, while 8 | 32 enables 11,
  // 20, 23 and 24. Control 21 turns up only with 0x3FF, the one case that also sets bits 4 and
  // 256.
  const struct {
    u32 offered;
    std::set<u16> enabled;
  } kCases[] = {
      {17, {6, 25}},  // every port found at start
      {0, {}},
      {2, {22, 27}},
      {8 | 32, {11, 20, 23, 24}},
      {64 | 128 | 512, {12, 16, 17}},
      {0x3FF, {6, 11, 12, 16, 17, 20, 21, 22, 23, 24, 25, 27}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offered);
    C_CON* con = Port(0);
    ASSERT_NE(con, nullptr);
    // Still 17 in later passes too: the mask written to port 0 below must not reach another
    // connection.
    EXPECT_EQ(Port(1)->optionsOffered, 17u);
    con->optionsOffered = c.offered;
    std::set<u16> enabled;
    // Both start as the opposite of what is expected, so a dialog that never runs its first turn
    // fails the checks.
    bool customBefore = true, customAfter = false;
    std::string name;
    // Everything is read on turn 0 and the dialog is then cancelled. Cancel matters here: the
    // speed chosen below is not stored, so the next case again starts at speed 9 with the custom
    // speed disabled.
    gSetup = [&](QVWIND* w, u32 turn) {
      if (turn) return;
      enabled = EnabledHandshake(w);
      name = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 18)->title);
      customBefore = QV_ELEMENT_GETSTATE(w, 9);
      Choose(w, 13, 17);
      customAfter = QV_ELEMENT_GETSTATE(w, 9);
      QV_WIND_HIT_ELEMENT(w, 3);
    };
    EXPECT_FALSE(C_SER_PORT_SETUP(con));
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(name, "ttyT0:");
    EXPECT_FALSE(customBefore) << "speed 9: no custom speed";
    EXPECT_TRUE(customAfter) << "speed 17 enables it at once";
  }
}

TEST_F(SerialDialogTest, OkRebuildsTheFlagBytesAndCancelChangesNothing) {
  C_CON* con = Port(1);
  // With the full mask the handshake controls are enabled, so the clicks on 6 and 21 below can
  // take effect.
  con->optionsOffered = 0x3FF;
  con->settings.outputLines = 0xF3;  // bits 4 to 7 are no control's: OK drops them
  con->settings.inputLines = 0xC5;
  con->settings.options = 0xE9;
  con->settings.speed = 0;           // no item: kept while the pop-up is not touched
  const C_CON before = *con;

  // The clicks fall on turns 0, 2 and 4, which leaves the event loop a turn after each to handle
  // it before the next one or the button.
  gSetup = [&](QVWIND* w, u32 turn) {
    if (turn == 0) ClickElement(w, 6);   // CTS off
    if (turn == 2) ClickElement(w, 29);  // option bit 4 on
    if (turn == 4) ClickElement(w, 21);  // RTS input flow control: the radio group's one
    if (turn == 6) {
      Choose(w, 5, 3);                   // hardware handshake
      QV_UI()->elementSetValue(w, 7, 300);  // past 255: clamped
      QV_UI()->elementSetValue(w, 10, 1500);
      QV_WIND_HIT_ELEMENT(w, 3);
    }
  };
  EXPECT_FALSE(C_SER_PORT_SETUP(con)) << "cancelled";
  // The whole structure is compared, so flag bits without a control and the speed code 0 must
  // survive a cancelled dialog as well.
  EXPECT_EQ(std::memcmp(&con->settings, &before.settings, sizeof con->settings), 0);
  EXPECT_EQ(con->packetSize, before.packetSize);

  // The same steps as before with OK in place of Cancel, so the button alone accounts for the
  // different outcome.
  gSetup = [&](QVWIND* w, u32 turn) {
    if (turn == 0) ClickElement(w, 6);
    if (turn == 2) ClickElement(w, 29);
    if (turn == 4) ClickElement(w, 21);
    if (turn == 6) {
      Choose(w, 5, 3);
      QV_UI()->elementSetValue(w, 7, 300);
      QV_UI()->elementSetValue(w, 10, 1500);
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  };
  ASSERT_TRUE(C_SER_PORT_SETUP(con));
  // From 0xF3 the upper four bits go, leaving 0x03. The two changes clear both of those bits and
  // set 0x08.
  EXPECT_EQ(con->settings.outputLines, 0x08) << "CTS off, RTS mode 1 replaced by RTS input flow, bits 4-7 gone";
  EXPECT_EQ(con->settings.inputLines, 0x05);
  // 0xE9 loses bits 5 to 7 and becomes 0x09; the click on element 29 adds 0x10, which makes 0x19.
  EXPECT_EQ(con->settings.options, 0x19);
  EXPECT_EQ(con->settings.handshake, 3);
  EXPECT_EQ(con->settings.speed, 0) << "an untouched pop-up keeps a code it has no item for";
  EXPECT_EQ(con->settings.xonChar, 255);
  EXPECT_EQ(con->packetSize, 1500);
  EXPECT_EQ(con->settings.xoffChar, before.settings.xoffChar);
}

// ---- the connection list ----

TEST_F(SerialDialogTest, DoubleClicksToggleTheModemAndDialModeAndEditTheInitStringInPlace) {
  C_CON* con = Port(1);
  ASSERT_EQ(con->modem, 0);
  ASSERT_EQ(con->dialMode, 2);
  const std::string longInit(70, 'Z');
  std::string helpLine;
  // No row has this number, so it shows up if the selection was never read.
  u32 selectedAtOpen = 99;
  bool editing = false;
  // Clicks on two successive turns make one double click. The free turns 3, 6 and 9 keep one pair
  // apart from what follows, and turn 11 lets the ended edit settle before OK.
  gList = [&](QVWIND* w, u32 turn) {
    if (turn == 0) {
      helpLine = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 7)->title);
      N_RV_GET_FIRST_SELECTED_X(List(w), &selectedAtOpen);
    }
    if (turn == 1 || turn == 2) ClickAt(w, Cell(w, 1, 1));   // modem on
    if (turn == 4 || turn == 5) ClickAt(w, Cell(w, 1, 4));   // pulse
    if (turn == 7 || turn == 8) ClickAt(w, Cell(w, 1, 2));   // edit the init string
    if (turn == 10) {
      // gEDITRV names the row view being edited. Without this check the text would go into an edit
      // object that belongs to no cell.
      editing = gEDITRV == List(w);
      if (editing) {
        Str255 t;
        QV_PSTR_FROM_C(t, longInit.c_str());
        N_TN_SETTEXT(&gEDITTEXTOBJ, t);
        // Ending the edit is what carries the text to the connection, and where 70 characters
        // become 63.
        N_RV_HANDLE_TEXT_INPUT_END();
      }
    }
    if (turn == 12) QV_WIND_HIT_ELEMENT(w, 1);
  };
  EXPECT_EQ(C_ASK_CONTYPE(1), 1);
  EXPECT_EQ(selectedAtOpen, 1u) << "the given connection is selected";
  EXPECT_EQ(helpLine, "Double-click a cell to change it.");
  EXPECT_EQ(con->modem, 1);
  EXPECT_EQ(con->dialMode, 1);
  ASSERT_TRUE(editing) << "a double click on column 2 starts the in-place edit";
  EXPECT_EQ(S(con->modemInit), longInit.substr(0, 63)) << "at most 63 characters";

  // the other way back; the dial prefix takes at most 15
  gList = [&](QVWIND* w, u32 turn) {
    if (turn == 1 || turn == 2) ClickAt(w, Cell(w, 1, 1));
    if (turn == 4 || turn == 5) ClickAt(w, Cell(w, 1, 4));
    if (turn == 7 || turn == 8) ClickAt(w, Cell(w, 1, 3));
    if (turn == 10 && gEDITRV) {
      Str255 t;
      QV_PSTR_FROM_C(t, "0,9,12345678901234");
      N_TN_SETTEXT(&gEDITTEXTOBJ, t);
      N_RV_HANDLE_TEXT_INPUT_END();
    }
    // This time the list is cancelled, yet the checks below find the new values: cell edits go
    // straight to the connection, and Cancel decides only the index that is returned.
    if (turn == 12) QV_WIND_HIT_ELEMENT(w, 2);
  };
  EXPECT_EQ(C_ASK_CONTYPE(1), 1) << "cancelled: the given index";
  EXPECT_EQ(con->modem, 0);
  EXPECT_EQ(con->dialMode, 2);
  EXPECT_EQ(S(con->dialPrefix), "0,9,12345678901") << "at most 15 characters";
}

TEST_F(SerialDialogTest, AddMakesComThreeDeleteSparesTheFirstTwoRowsAndTheMenuFollows) {
  ASSERT_NE(C_SYSTEM->menu, nullptr) << "menu 3000 with the window layer";
  // Reads the menu afresh at each call, as the list may have changed it. Menu items count from 1,
  // hence the loop's bounds.
  auto menuItems = [] {
    std::vector<std::string> out;
    auto* m = static_cast<QVMENU*>(C_SYSTEM->menu);
    for (u16 i = 1; i <= QV_MENU_COUNT_ITEMS(m); ++i) {
      Str255 t{};
      QV_MENU_GET_ITEM_TEXT(m, i16(i), t);
      out.push_back(S(t));
    }
    return out;
  };
  EXPECT_EQ(menuItems(), (std::vector<std::string>{"ttyT0", "ttyT1", "ttyT2"}));
  // Each step selects the row, presses the button (6 adds, 8 deletes) and expects that many rows
  // afterwards. Deleting rows 0 and 1 leaves the count at 4.
  const struct {
    const char* what;
    u16 button;
    u32 row;
    u16 count;
  } kSteps[] = {
      {"add", 6, 0, 4}, {"delete row 0", 8, 0, 4}, {"delete row 1", 8, 1, 4}, {"delete row 2", 8, 2, 3},
  };
  std::vector<u32> counts;
  gList = [&](QVWIND* w, u32 turn) {
    if (turn < std::size(kSteps)) {
      N_RV_SELECT_ITEM(List(w), kSteps[turn].row);
      QV_WIND_HIT_ELEMENT(w, kSteps[turn].button);
      // Counted in the same turn as the press, so the list must have been rebuilt by the time the
      // press returns.
      counts.push_back(List(w)->rowCount);
    }
    if (turn == std::size(kSteps)) {
      // COM3 was added as row 3 and moved up to row 2 when ttyT2 went. Its index stayed 3, which
      // tells an answer by index from one by row.
      N_RV_SELECT_ITEM(List(w), 2);
      QV_WIND_HIT_ELEMENT(w, 1);
    }
  };
  const u16 chosen = C_ASK_CONTYPE(0);
  ASSERT_EQ(counts.size(), std::size(kSteps));
  for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], kSteps[i].count) << kSteps[i].what;
  EXPECT_EQ(C_SYSTEM->count, 3);
  std::vector<std::string> names;
  for (C_CON* c = C_SYSTEM->list; c; c = c->next) names.push_back(S(c->portName));
  EXPECT_EQ(names, (std::vector<std::string>{"ttyT0", "ttyT1", "COM3"})) << "ttyT2 deleted, COM3 kept";
  EXPECT_EQ(chosen, 3) << "OK answers the selected row's index: COM3 was numbered 3";
  EXPECT_EQ(menuItems(), names) << "the port menu follows the list";
}

TEST_F(SerialDialogTest, WithoutAUserInterfaceNoDialogIsShown) {
  ap.flags |= kAP_NO_UI;
  int shown = 0;
  // Should a dialog open after all, this counts it and closes it at once.
  gSetup = gList = [&](QVWIND* w, u32) {
    ++shown;
    QV_WIND_HIT_ELEMENT(w, 1);
  };
  EXPECT_FALSE(C_SER_PORT_SETUP(Port(0)));
  EXPECT_EQ(C_ASK_CONTYPE(2), 2);
  EXPECT_EQ(shown, 0);
  // ap is shared by the whole program, so the flag is taken back or later tests would get no
  // dialogs.
  ap.flags &= ~kAP_NO_UI;
}

}  // namespace

namespace {

// Both dialogs in the real text layer's fonts, filled, as a person sees them: nothing runs outside
// its item or over another, and the pictures are kept beside the test's artefacts.
class SerialDialogLookTest : public SerialDialogTest {
 protected:
  // The base set-up comes first, and its choices are then replaced: the box font is released,
  // fonts already looked up are forgotten, and the default appearance is applied over them.
  void SetUp() override {
    SerialDialogTest::SetUp();
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
  }
  static void Picture(QVWIND* w, const std::string& name) {
    // Lets waiting events, drawing among them, be handled before the picture is taken. The limit
    // of 20 keeps events that beget new ones from holding the test here.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
};

TEST_F(SerialDialogLookTest, TheFilledDialogsFitTheirTexts) {
  if (OS_TEXT_FAMILY_NUMBER("Geneva") <= 0) GTEST_SKIP() << "DejaVu Sans is not installed";
  Port(1)->modem = 1;
  Port(1)->dialMode = 1;
  // The literal is split after the length byte because a hex escape takes as many digits as
  // follow: "\x020," would begin with the single character 0x20.
  STR_COPY(Port(1)->dialPrefix, reinterpret_cast<ConstStringPtr>("\x02" "0,"));
  // An empty report means no problems, so the starting text has to be something else or a dialog
  // that never opened would pass.
  std::string setupReport = "not shown", listReport = "not shown";
  gSetup = [&](QVWIND* w, u32 turn) {
    // Two turns pass first so that the dialog has been drawn before it is measured.
    if (turn < 2) return;
    setupReport = LayoutReport(LayoutProblems(w));
    Picture(w, "serial_setup_3001");
    QV_WIND_HIT_ELEMENT(w, 3);
  };
  C_SER_PORT_SETUP(Port(0));
  gList = [&](QVWIND* w, u32 turn) {
    if (turn < 2) return;
    listReport = LayoutReport(LayoutProblems(w));
    Picture(w, "serial_list_3002");
    QV_WIND_HIT_ELEMENT(w, 2);
  };
  C_ASK_CONTYPE(1);
  EXPECT_EQ(setupReport, "");
  EXPECT_EQ(listReport, "");
}

}  // namespace

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_present.h"
#include "support/xvfb.h"
#include "ui/qv_desktop.h"

namespace {

// The connection list on a display of the test's own (Xvfb) through the X11 presenter, driven by
// XTEST: a click on Add, a double click on a modem cell, OK.
class SerialDialogDisplayTest : public SerialDialogTest {
 protected:
  Xvfb x;
  void SetUp() override {
    SerialDialogTest::SetUp();
    // googletest runs TearDown even after a skip, so TearDown has to cope with a display that was
    // not started.
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
  }
  // Undoes SetUp in reverse: the windows go while the presenter can still reach the display, then
  // the presenter closes, then the server stops.
  void TearDown() override {
    gList = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    _QV_WIND_KILL_ALL();
    OS_PRESENT_CLOSE();
    x.Stop();
    SerialDialogTest::TearDown();
  }
  // One round of the program's loop: take input from the display, handle at most 50 waiting
  // events, then send the drawing out. Xvfb::Until repeats it while it waits.
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  static QVPOINT ToDisplay(QVWIND* w, QVPOINT local) {
    QVPOINT global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
    return global;
  }
};

TEST_F(SerialDialogDisplayTest, AddADoubleClickAndOkThroughTheDisplay) {
  // Static because the step and the conditions below use these without capturing them. The flags
  // are reset by hand since statics keep their values when the test is repeated in one process.
  static Xvfb* display;
  display = &x;
  static bool added, toggled, answered;
  added = toggled = answered = false;
  // the dialog's own turns are the test's: it is driven from its first turn
  gList = [](QVWIND* w, u32 turn) {
    if (turn) return;
    // Gives the window a few rounds to appear on the display before it is clicked.
    for (int i = 0; i < 5; ++i) Turn();
    QVRECT r{};
    QV_ELEMENT_GETPOS(w, 6, &r);
    const QVPOINT add = ToDisplay(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
    display->Click(add.h, add.v);
    // Waits for the new connection before the cell's position is worked out, as adding changes the
    // list.
    added = Xvfb::Until([] { return C_SYSTEM->count == 4; }, Turn);
    const QVPOINT cell = ToDisplay(w, Cell(w, 0, 1));
    display->Click(cell.h, cell.v);
    display->Click(cell.h, cell.v);
    toggled = Xvfb::Until([] { return Port(0)->modem == 1; }, Turn);
    QV_ELEMENT_GETPOS(w, 1, &r);
    const QVPOINT ok = ToDisplay(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
    display->Click(ok.h, ok.v);
    // The window's existence is tested first, since the flags of a window already disposed of must
    // not be read.
    answered = Xvfb::Until([w] { return !QV_WIND_EXISTS(w) || !(w->flags & kQVWIND_MODAL); }, Turn);
  };
  EXPECT_EQ(C_ASK_CONTYPE(2), 0) << "OK answers the row the double click selected";
  EXPECT_TRUE(added);
  EXPECT_TRUE(toggled);
  EXPECT_TRUE(answered);
  EXPECT_EQ(C_SYSTEM->count, 4);
}

}  // namespace
