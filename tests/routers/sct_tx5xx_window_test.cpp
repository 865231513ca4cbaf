// The title generator's settings dialog and panel, and the TX5XX switcher's transitions window, on
// the window layer itself with the controls and the box font: the dialog played through its modal
// loop (the model pop-up, the address through the host dialog, typed numbers held to their ranges);
// a TX5XX router on a pseudo-terminal port whose window lists the stored transitions, edits a cell
// in place after a double click through the event loop, and keeps its margins when sized.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "framework/ft_prefs.h"
#include "framework/qv_app.h"
#include "framework/pp.h"
#include "framework/str.h"
#include "net/c.h"
#include "platform/os_clock.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_serial.h"
#include "platform/os_windows.h"
#include "routers/mtx.h"
#include "routers/mtx/mtx_drvr_tx5xx.h"
#include "routers/sct.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

// The strings here carry their length in byte 0 and their text from byte 1, so the copy goes by
// that count and not by a terminating zero.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The running test's script for a modal dialog. The lambdas put here capture the test's locals by
// reference, so TearDown clears it before another test can call it.
std::function<void(QVWIND*, u32)> gTurn;
// Hands each turn below 40 to the script. From turn 40 on it ends the dialog with 0 instead, so a
// script that never hits OK or Cancel fails its checks rather than hanging in the modal loop.
u8 Turn(QVWIND* d, u32 turn, void*) {
  if (turn >= 40) QV_DLG_DONE(d, 0);
  else if (gTurn) gTurn(d, turn);
  return 0;
}
std::string gPrompt;
u8 PickHost(void* address, ConstStringPtr prompt) {
  gPrompt = S(prompt);
  CLS_ADR_SET_TCPIP(static_cast<CLS_ADR*>(address), 0x0A000005u, 4001);
  return 1;
}

class SctWindowTest : public ControlsFixture {
 protected:
  SctSettings settings{};
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    QV_UI_SET_SELECT_HOST(PickHost);
    QV_DLG_ON_MODAL(kPP_WINDOW, Turn);
    SCT_DEFAULT_PREFS(&settings);
    gPrompt.clear();
  }
  // The modal callback and the host picker are installed outside the fixture object, so they are
  // taken out here or they would still be in force for the next test.
  void TearDown() override {
    gTurn = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    QV_UI_SET_SELECT_HOST(nullptr);
    ControlsFixture::TearDown();
  }
  // Puts the text in as the element's value, without key events; any limit on a number shows only
  // in the settings once the dialog is accepted.
  static void Type(QVWIND* d, u16 element, const char* text) {
    Str255 s;
    QV_PSTR_FROM_C(s, text);
    QV_ELEMENT_SETVAL_BY_TYPE(d, element, kQVVAL_PSTR, s);
  }
  // Sets the item and then dispatches the value change explicitly, so that the dialog reacts as it
  // would to a pick from the pop-up.
  static void Choose(QVWIND* d, u16 element, u16 item) {
    QV_ELEMENT_SETVAL(d, element, item);
    QV_ELEMENT_DISPATCH_VALCHANGED(QV_ELEMENT_FIND_BY_INDEX(d->elements, element), 1);
  }
};

// Plays the same entries twice, first ending with Cancel and then with OK, so the untouched
// settings of the first run can be set against the stored ones of the second.
TEST_F(SctWindowTest, TheModelPopUpTheAddressThroughTheHostDialogAndTheNumbersHeldToTheirRanges) {
  settings.model = kSCT_HORITA;
  settings.devId = 5;
  settings.commandDelay = 50;
  u32 shownModel = 0;
  std::string address;
  gTurn = [&](QVWIND* d, u32 turn) {
    // All entries are made on turn 0; later turns do nothing while the loop winds up.
    if (turn != 0) return;
    shownModel = QV_ELEMENT_GETVAL(d, 1);
    Choose(d, 1, kSCT_SCALA);
    QV_WIND_HIT_ELEMENT(d, 2);
    // Read while the dialog is still running, because its elements are reached through d.
    address = S(QV_ELEMENT_FIND_BY_INDEX(d->elements, 8)->title);
    Type(d, 3, "42");
    Type(d, 4, "25");
    Type(d, 5, "0");
    Type(d, 6, "401");
    QV_WIND_HIT_ELEMENT(d, kPP_CANCEL);
  };
  const SctSettings before = settings;
  EXPECT_FALSE(SCT_PREFS(&settings));
  EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0) << "a cancelled dialog changes nothing";
  EXPECT_EQ(shownModel, u32(kSCT_HORITA));
  EXPECT_EQ(gPrompt, "Select the deck's connection:") << "string 7 of list 7001";
  EXPECT_NE(address.find("10.0.0.5"), std::string::npos) << address;

  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn != 0) return;
    Choose(d, 1, kSCT_SCALA);
    QV_WIND_HIT_ELEMENT(d, 2);
    Type(d, 3, "42");
    Type(d, 4, "25");
    Type(d, 5, "0");
    Type(d, 6, "401");
    QV_WIND_HIT_ELEMENT(d, kPP_OK);
  };
  ASSERT_TRUE(SCT_PREFS(&settings));
  EXPECT_EQ(settings.model, kSCT_SCALA);
  // 42 is in range and kept; column 25 comes down to 20, row 0 goes up to 1 and delay 401 comes
  // down to 400.
  EXPECT_EQ(settings.devId, 42);
  EXPECT_EQ(settings.column, 20);
  EXPECT_EQ(settings.row, 1);
  EXPECT_EQ(settings.commandDelay, 400);
  EXPECT_EQ(settings.address.port, 4001);
}

TEST_F(SctWindowTest, ThePanelShowsTheLastTextSet) {
  SctDevice* t = nullptr;
  Str33 name;
  QV_PSTR_FROM_C(name, "Caption");
  t = SCT_NEW(name, &settings, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  auto* w = static_cast<QVWIND*>(SCT_PANEL_ATTACH(t));
  ASSERT_NE(w, nullptr);
  Str255 text;
  QV_PSTR_FROM_C(text, "NEWS AT TEN");
  ASSERT_TRUE(SCT_SET_TEXT(t, text, 0, 0));
  EXPECT_EQ(S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1)->title), "NEWS AT TEN");
  EXPECT_EQ(S(w->view->title), "Caption");
  // The device is a local of this test and the fixture's TearDown knows nothing of it, so it is
  // disposed of here.
  SCT_DISPOSE(&t);
}

// ---- the transitions window ----

class Tx5xxWindowTest : public ControlsFixture {
 protected:
  int far = -1;
  MtxSettings settings{};
  MtxRouter* router = nullptr;
  QVWIND* w = nullptr;
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    OS_SERIAL_SET_DEV_ROOT("");
    ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("ttyT0", &far));
    ASSERT_TRUE(C_INIT());
    MTX_INIT_PREFS(&settings);
    settings.make = kMTX_MAKE_TX5XX;
    settings.address.kind = kCLS_ADR_SERIAL;
    QV_PSTR_FROM_C(settings.address.serialName, "ttyT0");
    QV_PSTR_FROM_C(settings.name, "Switcher");
  }
  // The router goes first, while the connection layer and the test port it was opened on still
  // exist; the device root is put back last.
  void TearDown() override {
    MTX_DISPOSE(&router);
    _C_KILL(nullptr);
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
    ControlsFixture::TearDown();
  }
  // Stores the table before the router is made, so that its window has these transitions to list.
  // The window is then looked for after a few idle passes, by the router in its user data and by
  // its title.
  void Open(const std::vector<Tx5xxTransition>& table) {
    Str255 name;
    QV_PSTR_FROM_C(name, "Switcher Transitions");
    ASSERT_TRUE(FT_PREFS_WRITE(table.data(), table.size() * sizeof(Tx5xxTransition), name, ap.settingsFolder, 2,
                               nullptr));
    router = MTX_NEW(nullptr, &settings, 0, nullptr, nullptr);
    ASSERT_NE(router, nullptr);
    for (int i = 0; i < 5; ++i) MTX_IDLE(router);
    for (QVWIND* x = gWINDLIST; x; x = x->next)
      if (x->userData == router && S(x->view->title) == "Switcher Transitions") w = x;
    ASSERT_NE(w, nullptr);
    QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
    Drain();
  }
  // Both types are 5 and the fields not set here stay zero, so rows differ only in id, name and
  // video delay.
  static Tx5xxTransition T(u32 id, const char* name, u32 vDelay) {
    Tx5xxTransition t{};
    t.id = id;
    QV_PSTR_FROM_C(t.name, name, 63);
    t.videoType = t.audioType = 5;
    t.videoDelay = vDelay;
    return t;
  }
  // The control state is cast only once the element is known to be a row view; otherwise the
  // result is null.
  NROWVIEW* List() {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, kTX5XX_LIST);
    return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  // The release is scripted at the same point before the press is posted, so code that tracks the
  // mouse finds the button already up and does not wait for it. The event loop is held to 20
  // passes.
  void Click(QVPOINT at) {
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    Drain();
  }
  // The middle of a cell, row and column counted from 0: Cell(1, 6) is the second transition's "V
  // Offset". A QVPOINT takes the vertical coordinate first.
  QVPOINT Cell(u32 row, u16 column) {
    const QVRECT r = N_RV_GETITEMRECT(List(), 0, 0, column, row);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
};

TEST_F(Tx5xxWindowTest, TheWindowListsTheTransitionsEditsACellInPlaceAndKeepsItsMargins) {
  Open({T(0, "Cut", 0), T(7, "Wipe", 12)});
  ASSERT_NE(List(), nullptr);
  EXPECT_EQ(List()->rowCount, 2u);
  std::vector<std::string> titles;
  for (u16 c = 0; c < kTX5XX_COLUMNS; ++c) titles.push_back(_MTX_TX5XX_COLUMN(c));
  EXPECT_EQ(titles, (std::vector<std::string>{"ID", "Name", "V Type", "A Type", "V Rate", "A Rate", "V Offset",
                                              "A Offset"}));
  // a double click on row 2's "V Offset" edits it in place; 250 is taken and stored
  QV_WIND_SELECT(w);
  Drain();
  Click(Cell(1, 6));
  Click(Cell(1, 6));
  ASSERT_EQ(gEDITRV, List()) << "the double click starts the in-place edit";
  Str255 t;
  QV_PSTR_FROM_C(t, "250");
  // The text goes straight into the shared edit object; ending the input is what carries it into
  // the table and the file.
  N_TN_SETTEXT(&gEDITTEXTOBJ, t);
  N_RV_HANDLE_TEXT_INPUT_END();
  Drain();
  u32 count = 0;
  const Tx5xxTransition* table = _MTX_TX5XX_TABLE(router, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(table[1].videoDelay, 250u);
  Str255 name;
  QV_PSTR_FROM_C(name, "Switcher Transitions");
  // Read back with the same name, folder and number that Open wrote with, so this checks the file
  // itself and not the router's table.
  Tx5xxTransition stored[2]{};
  EXPECT_EQ(FT_PREFS_READ(stored, sizeof stored, name, ap.settingsFolder, 2, nullptr, nullptr), 1);
  EXPECT_EQ(stored[1].videoDelay, 250u) << "the edit wrote the file";
  // New appends a row; sized, the list keeps 2 pixels top and left, 20 bottom and right
  QV_WIND_HIT_ELEMENT(w, kTX5XX_ADD);
  EXPECT_EQ(List()->rowCount, 3u);
  QV_VIEW_SET_SIZE(w->view, 640, 300, 1);
  _QV_WIND_IDLE_ALL();
  Drain();
  QVRECT r{};
  ASSERT_TRUE(QV_ELEMENT_GETPOS(w, kTX5XX_LIST, &r));
  i16 width = 0, height = 0;
  QV_UI()->viewSize(w, &width, &height);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.left, 2);
  // the row view ends on a whole row
  EXPECT_GE(height - r.bottom, 20);
  // Ending on a whole row can leave up to 15 pixels more than the margin, so the gap below may be
  // 20 to 35; the right margin has no such slack and must be exact.
  EXPECT_LT(height - r.bottom, 20 + 16);
  EXPECT_EQ(width - r.right, 20);
  for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
  // The picture is kept for looking at; no check depends on it.
  OS_SURFACE* into = nullptr;
  if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
    OS_PNG_WRITE((ArtefactDir() / "transitions.png").string(), Snapshot(into));
  OS_SURF_DISPOSE(into);
}

}  // namespace
