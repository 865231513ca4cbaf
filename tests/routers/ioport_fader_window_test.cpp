// The GPI/GPO port panel and settings dialog, and the fader window and settings dialog, on the
// window layer itself with the controls and the box font: ports on the simulated I/O boards (their
// inputs from injected modifier keys), the pins' elements clicked through the event loop; a
// local-only fader whose window runs a real fade on the timer thread, waited for with a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/ft_prefs.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/str.h"
#include "platform/os_input.h"
#include "platform/os_keys.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "routers/fader.h"
#include "routers/ioport.h"
#include "routers/mtrx.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

namespace {

// A Pascal string: p[0] is the length and the text starts at p + 1, with no closing zero to rely
// on.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

struct PinEvent {
  u16 event;
  i16 pin;
  u16 state;
  bool operator==(const PinEvent&) const = default;
};
void RecordPin(IoportDevice*, u16 event, i16 pin, u16 state, void* refcon) {
  static_cast<std::vector<PinEvent>*>(refcon)->push_back({event, pin, state});
}

// The script for the dialog a test opens. Its lambdas capture the test's locals by reference, so
// TearDown empties it once those locals are gone.
std::function<void(QVWIND*, u32)> gTurn;
// Runs on the turns of a modal dialog, counted from 0. At turn 40 it ends the dialog with result
// 0, so a script that presses no closing button cannot hang the run.
u8 Turn(QVWIND* d, u32 turn, void*) {
  if (turn >= 40) QV_DLG_DONE(d, 0);
  else if (gTurn) gTurn(d, turn);
  return 0;
}

class WindowTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    // The simulated I/O boards read their inputs from the modifier keys; they are cleared before
    // and after a test so that a held key does not show up as an input edge in the next.
    OS_KEYS_SET_MODIFIER_STATE(0);
    QV_DLG_ON_MODAL(kPP_WINDOW, Turn);
  }
  void TearDown() override {
    gTurn = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    OS_KEYS_SET_MODIFIER_STATE(0);
    ControlsFixture::TearDown();
  }
  static QVELEMENT* El(QVWIND* w, u16 e) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, e); }
  // Two steps stand for a user's choice: the value is set, then dispatched as a user's change so
  // that the dialog updates the elements that depend on it.
  static void Choose(QVWIND* d, u16 element, u16 item) {
    QV_ELEMENT_SETVAL(d, element, item);
    QV_ELEMENT_DISPATCH_VALCHANGED(El(d, element), 1);
  }
  static bool Enabled(QVWIND* d, u16 e) { return El(d, e) && (El(d, e)->flags & kQVELEM_ENABLED); }
  static void Press(QVWIND* w, u16 element) {
    QVRECT r{};
    ASSERT_TRUE(QV_ELEMENT_GETPOS(w, element, &r));
    const QVPOINT at{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    // The release is scripted before the button goes down: code that tracks the mouse during the
    // press then finds it at once rather than waiting for it. Clearing first drops samples left by
    // an earlier press.
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
    Drain();
  }
  static void WriteArtefact(QVWIND* w, const std::string& name) {
    // Lets pending redraws reach the window before the snapshot; the limit of 20 keeps a steady
    // stream of events from blocking the test.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
  static void Idle() {
    _QV_WIND_IDLE_ALL();
    Drain();
  }
};

// ---- the port panel ----

class IoportWindowTest : public WindowTest {
 protected:
  IoportSettings settings{};
  IoportDevice* port = nullptr;
  std::vector<PinEvent> events;
  QVWIND* w = nullptr;

  void SetUp() override {
    WindowTest::SetUp();
    IOPORT_DEFAULT_PREFS(&settings);
  }
  void TearDown() override {
    // The panel has replaced the port's hook, so it comes off before the port is freed. A test may
    // have detached it already, which makes this a second call.
    if (port) IOPORT_PANEL_DETTACH(port);
    IOPORT_DISPOSE(&port);
    WindowTest::TearDown();
  }
  void Open(u16 kind, u32 mask) {
    settings.kind = kind;
    settings.outputMask = mask;
    Str33 n;
    QV_PSTR_FROM_C(n, "GPI");
    port = IOPORT_NEW(n, &settings, RecordPin, &events);
    ASSERT_NE(port, nullptr);
    w = static_cast<QVWIND*>(IOPORT_PANEL_ATTACH(port));
    ASSERT_NE(w, nullptr);
    QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
    Drain();
  }
  std::vector<u16> Elements() {
    std::vector<u16> out;
    for (QVELEMENT* e = w->elements; e; e = e->next) out.push_back(e->index);
    // Sorted because the tests compare which elements exist, not their order in the window's list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(IoportWindowTest, TheElementsFollowTheKindAndTheOutputGroups) {
  struct Case {
    u16 kind;
    u32 mask;
    u16 count;
    std::vector<u16> buttons;  // the others are lamps
  };
  // Bit n of the mask makes group n + 1, eight pins, an output: mask 2 turns elements 9 to 16 into
  // buttons and leaves the other 40 of the 48 as lamps.
  const Case kCases[] = {
      {kIOPORT_DUMMY, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {kIOPORT_PCL731, 2, 48, {9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    Open(c.kind, c.mask);
    std::vector<u16> want(c.count);
    for (u16 i = 0; i < c.count; ++i) want[i] = u16(i + 1);
    EXPECT_EQ(Elements(), want);
    std::vector<u16> buttons;
    for (u16 e = 1; e <= c.count; ++e)
      if (El(w, e)->kind == kQVELEM_BUTTON) buttons.push_back(e);
    EXPECT_EQ(buttons, c.buttons);
    WriteArtefact(w, "port_" + std::to_string(c.kind));
    // Open overwrites port and w, so each round has to take its own panel and port down.
    IOPORT_PANEL_DETTACH(port);
    IOPORT_DISPOSE(&port);
  }
}

TEST_F(IoportWindowTest, KindNineShowsSixteenButtonsOneToEightAndLampsNineToSixteen) {
  // the HW Group box needs a connection: one that is never answered will do for its panel
  CLS_ADR_SET_TCPIP(&settings.address, 0x7F000001u, 9);
  // The mask is 0 and eight buttons still appear: this kind fixes its own directions.
  Open(kIOPORT_HWGROUP, 0);
  ASSERT_EQ(Elements().size(), 16u);
  for (u16 e = 1; e <= 16; ++e) EXPECT_EQ(El(w, e)->kind, e <= 8 ? kQVELEM_BUTTON : kQVELEM_RADIO) << e;
}

TEST_F(IoportWindowTest, Pci1751ElementsAreLabelledAndShowTheirConnectorPins) {
  Open(kIOPORT_PCI1751, 63);
  std::vector<int> labels;
  for (u16 e = 1; e <= 48; ++e) labels.push_back(std::stoi(S(El(w, e)->title)));
  std::vector<int> want;
  // Each group of eight starts at its own connector pin: element 1 is pin 1, element 9 is pin 10
  // because pin 9 is skipped, and element 25 is pin 35.
  for (int first : {1, 10, 19, 35, 44, 53})
    for (int i = 0; i < 8; ++i) want.push_back(first + i);
  EXPECT_EQ(labels, want);
  // element 9 stands for connector pin 10: a click sets that pin and shows it
  Press(w, 9);
  EXPECT_EQ(IOPORT_GET_STATE(port, 10), 1);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 9), 1u);
  Press(w, 9);
  EXPECT_EQ(IOPORT_GET_STATE(port, 10), 0) << "a click toggles the output";
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 9), 0u);
  ASSERT_GE(events.size(), 2u) << "the owner still hears the pins";
  // The event names the connector pin, 10, and not the element, 9.
  EXPECT_EQ(events[0], (PinEvent{1010, 10, 1}));
}

TEST_F(IoportWindowTest, AnInputEdgeLightsItsLampAndTheOwnerHearsIt) {
  Open(kIOPORT_PCL731, 0);
  OS_KEYS_SET_MODIFIER_STATE(kOSKEY_SHIFT);  // the simulated board's input 1
  // With mask 0 the pins are inputs, so the elements are lamps; the new key state is picked up by
  // this call, which raises the event and updates the lamp.
  IOPORT_IDLE(port);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), 1u);
  EXPECT_EQ(events, (std::vector<PinEvent>{{1010, 1, 1}}));
  OS_KEYS_SET_MODIFIER_STATE(0);
  IOPORT_IDLE(port);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), 0u);
  // its close box only hides it; detaching gives the owner its hook back
  QV_WIND_HIT_CLOSEBOX(w);
  Drain();
  EXPECT_NE(port->hook, &RecordPin);
  IOPORT_PANEL_DETTACH(port);
  EXPECT_EQ(port->hook, &RecordPin);
  EXPECT_EQ(port->refcon, &events);
}

// ---- the port's settings dialog ----

TEST_F(IoportWindowTest, KindTenAndOkStoreMaskSixtyThreeAndBoardNumberIsForBoardsOnly) {
  struct Case {
    u16 item;
    bool board, connection, directions;
  };
  const Case kCases[] = {{1, false, false, false}, {2, false, true, false}, {3, true, false, true},
                         {4, true, false, false},  {5, true, false, true},  {6, false, true, false},
                         {9, false, true, false},  {10, false, true, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    bool board = false, connection = false, directions = false;
    // The enabled states are copied out to locals because the dialog exists only while
    // IOPORT_PREFS runs.
    gTurn = [&](QVWIND* d, u32 turn) {
      if (turn) return;
      Choose(d, 1, c.item);
      board = Enabled(d, 16), connection = Enabled(d, 2), directions = Enabled(d, 3) && Enabled(d, 14);
      // Cancel keeps the chosen item from being stored, so each case starts from the same
      // settings.
      QV_WIND_HIT_ELEMENT(d, kPP_CANCEL);
    };
    IOPORT_PREFS(&settings);
    EXPECT_EQ(board, c.board);
    EXPECT_EQ(connection, c.connection);
    EXPECT_EQ(directions, c.directions);
  }
  // kind 3 with groups 1 and 3 as outputs, then kind 10: OK stores 63
  settings.kind = kIOPORT_PCL731;
  settings.outputMask = 0;
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn) return;
    QV_WIND_HIT_ELEMENT(d, 4);
    QV_WIND_HIT_ELEMENT(d, 8);
    QV_WIND_HIT_ELEMENT(d, kPP_OK);
  };
  ASSERT_TRUE(IOPORT_PREFS(&settings));
  // Elements 4 and 8 make groups 1 and 3 outputs: bits 0 and 2, so 1 + 4 = 5.
  EXPECT_EQ(settings.outputMask, 5u);
  // The stored mask is 5 when this dialog opens, so the 63 found afterwards comes from the kind
  // and not from the buttons.
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn) return;
    Choose(d, 1, kIOPORT_TEXT);
    QV_WIND_HIT_ELEMENT(d, kPP_OK);
  };
  ASSERT_TRUE(IOPORT_PREFS(&settings));
  EXPECT_EQ(settings.kind, kIOPORT_TEXT);
  EXPECT_EQ(settings.outputMask, 63u) << "whatever the direction buttons show";
}

TEST_F(IoportWindowTest, TheCommandFileGoesBackOnCancelForKindTenOnlyAndNeverCarriesAnotherPortsTexts) {
  // port A (kind 10) has a command file with "GO" for pin 1 up
  u8 file[kIOPORT_CMD_FILE_SIZE] = {};
  file[0] = 2, file[1] = 'G', file[2] = 'O';
  Str33 a, b;
  QV_PSTR_FROM_C(a, "Port A");
  QV_PSTR_FROM_C(b, "Port B");
  ASSERT_TRUE(FT_PREFS_WRITE(file, sizeof file, a, ap.settingsFolder, 2, nullptr));
  // Writing no data clears whatever an earlier run left for port B, so the read further down finds
  // just what the dialog wrote.
  FT_PREFS_WRITE(nullptr, 0, b, ap.settingsFolder, 2, nullptr);
  IoportSettings pa = settings, pb = settings;
  std::memcpy(pa.name, a, a[0] + 1u);
  std::memcpy(pb.name, b, b[0] + 1u);
  pa.kind = kIOPORT_TEXT;
  pb.kind = kIOPORT_TEXT;
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) QV_WIND_HIT_ELEMENT(d, kPP_CANCEL);
  };
  EXPECT_FALSE(IOPORT_PREFS(&pa));
  EXPECT_EQ(_IOPORT_PREFS_COMMANDS()[0], 2) << "port A's texts were loaded";
  EXPECT_FALSE(IOPORT_PREFS(&pb));
  // The command block is shared by successive dialogs. If B did not start from an empty one, its
  // cancel, which writes the file for kind 10, would save A's GO under B's name.
  EXPECT_EQ(_IOPORT_PREFS_COMMANDS()[0], 0) << "port B has no file: an empty block, not port A's texts";
  u8 back[kIOPORT_CMD_FILE_SIZE] = {};
  EXPECT_EQ(FT_PREFS_READ(back, sizeof back, b, ap.settingsFolder, 2, nullptr, nullptr), 1)
      << "cancelled, kind 10 still writes its file";
  EXPECT_EQ(back[0], 0);
  // a port of another kind writes no command file
  Str33 c;
  QV_PSTR_FROM_C(c, "Port C");
  FT_PREFS_WRITE(nullptr, 0, c, ap.settingsFolder, 2, nullptr);
  IoportSettings pc = settings;
  std::memcpy(pc.name, c, c[0] + 1u);
  pc.kind = kIOPORT_PCL731;
  EXPECT_FALSE(IOPORT_PREFS(&pc));
  // The read answers 0: neither the clearing write above nor the cancelled dialog left a file.
  EXPECT_EQ(FT_PREFS_READ(back, sizeof back, c, ap.settingsFolder, 2, nullptr, nullptr), 0);
}

// ---- the fader window ----

class FaderWindowTest : public WindowTest {
 protected:
  FaderSettings settings{};
  FADER* fader = nullptr;
  std::vector<u32> levels;
  QVWIND* w = nullptr;

  static void Record(FADER*, u32 code, u32, u32 level, void* refcon) {
    if (code == kFADER_EVENT_LEVEL) static_cast<std::vector<u32>*>(refcon)->push_back(level);
  }
  void SetUp() override {
    WindowTest::SetUp();
    FADER_DEFAULT_PREFS(&settings);
    Str33 n;
    QV_PSTR_FROM_C(n, "Fader 1");
    fader = FADER_NEW(n, &settings, Record, &levels);
    ASSERT_NE(fader, nullptr);
    w = static_cast<QVWIND*>(FADER_PANEL_ATTACH(fader));
    ASSERT_NE(w, nullptr);
    QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
    Drain();
  }
  void TearDown() override {
    // Detaching first ends a fade still running and returns the hook, so the fader is not freed
    // under a live panel.
    if (fader) FADER_PANEL_DETTACH(fader);
    FADER_DISPOSE(&fader);
    WindowTest::TearDown();
  }
  // The slider runs from 0 to 64 against a volume of 0 to 256, so one position is worth 4: 16
  // stands for 64 (0x40) and 32 for 128 (0x80).
  u32 Slider() { return QV_ELEMENT_GETVAL(w, 1); }
};

TEST_F(FaderWindowTest, TheSliderAtSixteenSetsTheLevelWordThatSendsTheByteSixtyFour) {
  WriteArtefact(w, "fader");
  // the user drags the slider to 16: a click on it, then its value reported as the user's
  _QV_WIND_CALL(w, 29, 0, 1, El(w, 1), 0);  // the press begins on the slider
  QV_ELEMENT_SETVAL(w, 1, 16);
  QV_ELEMENT_DISPATCH_VALCHANGED(El(w, 1), 1);
  EXPECT_EQ(fader->level, 0x00400040u);
  ASSERT_EQ(levels, (std::vector<u32>{0x00400040u}));
  EXPECT_EQ(0x00400040u & 0xFFFF, 64u) << "below 256 the low half is the byte";
  // a change not made by a drag does not reach the fader
  QV_WIND_HIT_ELEMENT(w, 1);  // the press ends
  // Position 40 would mean a level of 0xA0 in both halves; outside a press the panel does not take
  // the change for the user's and passes nothing on.
  QV_ELEMENT_SETVAL(w, 1, 40);
  QV_ELEMENT_DISPATCH_VALCHANGED(El(w, 1), 1);
  EXPECT_EQ(fader->level, 0x00400040u);
}

TEST_F(FaderWindowTest, FadeUpRunsItsStepsAndTheSliderFollowsOnlyFromIdle) {
  QV_WIND_HIT_ELEMENT(w, 2);
  auto* task = static_cast<FaderTask*>(_FADER_PANEL_WINDOW_TASK(fader));
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->period, -i32(50 * 40000 / 257)) << "257 steps in two seconds";
  EXPECT_EQ(Slider(), 0u);
  EXPECT_TRUE(levels.empty()) << "the timer's steps wait for the window's idle";
  // The fade takes two seconds; ten leaves room for a slow machine, and the loop ends at the
  // deadline rather than hanging. No events are pumped meanwhile, so the window gets no idle.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (task->step < kFADER_STEPS && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(task->step, kFADER_STEPS);
  EXPECT_EQ(Slider(), 0u) << "nothing moved the slider but the idle";
  // One idle catches up with the steps taken meanwhile. Only the last level is checked below,
  // since the number of intermediate ones that reach the owner is not fixed here.
  Idle();
  EXPECT_EQ(Slider(), 64u);
  EXPECT_EQ(fader->level, 0x01000100u);
  EXPECT_EQ(levels.back(), 0x01000100u);
}

TEST_F(FaderWindowTest, AnOutsideLevelMovesTheSliderUnlessItIsDragged) {
  FADER_SET(fader, 0x00800080u);
  Idle();
  EXPECT_EQ(Slider(), 32u);
  _QV_WIND_CALL(w, 29, 0, 1, El(w, 1), 0);  // dragging
  // 0x20 is 32, slider position 8: the fader takes the level at once, but moving the slider there
  // would pull it from under the user's hand.
  FADER_SET(fader, 0x00200020u);
  Idle();
  EXPECT_EQ(Slider(), 32u) << "not while dragged";
  EXPECT_EQ(levels, (std::vector<u32>{0x00800080u, 0x00200020u})) << "the owner hears both";
}

TEST_F(FaderWindowTest, ClosingTheWindowDuringAFadeGivesTheFaderItsHookBack) {
  QV_WIND_HIT_ELEMENT(w, 3);
  ASSERT_NE(_FADER_PANEL_WINDOW_TASK(fader), nullptr);
  FADER_PANEL_DETTACH(fader);
  EXPECT_EQ(fader->hook, &Record);
  EXPECT_EQ(fader->refcon, &levels);
  EXPECT_EQ(_FADER_PANEL_WINDOW_TASK(fader), nullptr);
  // Beyond the pointer comparison, this shows that a level still reaches the owner through the
  // restored hook with the window gone.
  FADER_SET(fader, 0x00100010u);
  EXPECT_EQ(levels.back(), 0x00100010u);
}

TEST_F(FaderWindowTest, TheSettingsPanelStoresTheOutputKindOnOkOnly) {
  FaderSettings s = settings;
  // Cancel runs first on the same settings: had it stored the byte output, the second dialog would
  // open with its connection enabled and fail the first check.
  for (bool ok : {false, true}) {
    gTurn = [&](QVWIND* d, u32 turn) {
      if (turn) return;
      EXPECT_FALSE(Enabled(d, 2)) << "no connection for a local fader";
      Choose(d, 1, kFADER_BYTE);
      EXPECT_TRUE(Enabled(d, 2));
      QV_WIND_HIT_ELEMENT(d, ok ? kPP_OK : kPP_CANCEL);
    };
    EXPECT_EQ(FADER_PREFS(&s), ok);
    EXPECT_EQ(s.output, ok ? kFADER_BYTE : kFADER_LOCAL);
  }
}

// A window layer that cannot make the window: each panel answers none and leaves its device the
// owner's hook and refcon; with the layer back the panel opens and takes the hook, and detached it
// closes and gives the hook back.
TEST_F(WindowTest, APanelWhoseWindowCannotBeMadeLeavesTheOwnersHookAndAttachesLater) {
  const QVUISERVICES* real = QV_UI();
  // A copy of the working services with window creation alone replaced, so the attach fails at
  // exactly that point. It has to live as long as it is installed.
  QVUISERVICES failing = *real;
  failing.windowNewExt = [](i16, u32, QVWINDHOOK, void*, u32) -> QVWIND* { return nullptr; };
  Str33 n;
  QV_PSTR_FROM_C(n, "Panel");
  int owner = 0;
  void* const refcon = &owner;
  IoportSettings ps;
  IOPORT_DEFAULT_PREFS(&ps);
  IoportDevice* port = IOPORT_NEW(n, &ps, RecordPin, refcon);
  FaderSettings fs;
  FADER_DEFAULT_PREFS(&fs);
  const FaderHook faderHook = [](FADER*, u32, u32, u32, void*) {};
  FADER* fader = FADER_NEW(n, &fs, faderHook, refcon);
  MtrxSettings ms;
  MTRX_DEFAULT_PREFS(&ms);
  ms.protocol = kMTRX_DUMMY;
  const MtrxHook mtrxHook = [](MtrxDevice*, u16, i16, i16, i16, i16, u32, void*) {};
  MtrxDevice* mtrx = MTRX_NEW(n, &ms, mtrxHook, refcon);
  ASSERT_TRUE(port && fader && mtrx);
  // one panel through its whole life; attach and detach are the panel's entry points
  auto check = [&](const char* name, auto* d, auto hook, auto attach, auto detach) {
    SCOPED_TRACE(name);
    QV_UI_INSTALL(&failing);
    EXPECT_EQ(attach(d), nullptr);
    EXPECT_TRUE(d->hook == hook && d->refcon == refcon) << "the owner keeps its hook";
    QV_UI_INSTALL(real);
    auto* w = static_cast<QVWIND*>(attach(d));
    // A failure here leaves the lambda only, so the checks for the other panels still run.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(attach(d), w) << "an open panel is answered as it is";
    EXPECT_TRUE(d->hook != hook && d->refcon != refcon) << "the panel is the owner hook";
    detach(d);
    EXPECT_FALSE(QV_WIND_EXISTS(w));
    EXPECT_TRUE(d->hook == hook && d->refcon == refcon) << "the owner has its hook back";
  };
  check("port", port, &RecordPin, IOPORT_PANEL_ATTACH, IOPORT_PANEL_DETTACH);
  check("fader", fader, faderHook, FADER_PANEL_ATTACH, FADER_PANEL_DETTACH);
  check("matrix", mtrx, mtrxHook, MTRX_PANEL_ATTACH, MTRX_PANEL_DETTACH);
  QV_UI_INSTALL(real);
  IOPORT_DISPOSE(&port);
  FADER_DISPOSE(&fader);
  MTRX_DISPOSE(&mtrx);
}

TEST_F(WindowTest, UnderNoUiNoPanelIsAttachedTheDialogsChangeNothingAndTheOwnersKeepTheirHooks) {
  // ap is shared with the other tests in the program, so the flag is cleared again at the end.
  ap.flags |= kAP_NO_UI;
  IoportSettings ps;
  IOPORT_DEFAULT_PREFS(&ps);
  std::vector<PinEvent> pins;
  Str33 n;
  QV_PSTR_FROM_C(n, "Quiet");
  IoportDevice* port = IOPORT_NEW(n, &ps, RecordPin, &pins);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(IOPORT_PANEL_ATTACH(port), nullptr);
  EXPECT_EQ(port->hook, &RecordPin);
  // Comparing the whole struct with this copy catches a change in any field, not just in those a
  // dialog is known to edit.
  const IoportSettings beforePort = ps;
  EXPECT_FALSE(IOPORT_PREFS(&ps));
  EXPECT_EQ(std::memcmp(&beforePort, &ps, sizeof ps), 0);
  IOPORT_DISPOSE(&port);
  FaderSettings fs;
  FADER_DEFAULT_PREFS(&fs);
  FADER* f = FADER_NEW(n, &fs, [](FADER*, u32, u32, u32, void*) {}, nullptr);
  ASSERT_NE(f, nullptr);
  // Read back from the fader because the lambda passed in has no name to compare with.
  const FaderHook hook = f->hook;
  EXPECT_EQ(FADER_PANEL_ATTACH(f), nullptr);
  EXPECT_EQ(f->hook, hook);
  const FaderSettings beforeFader = fs;
  EXPECT_FALSE(FADER_PREFS(&fs));
  EXPECT_EQ(std::memcmp(&beforeFader, &fs, sizeof fs), 0);
  FADER_DISPOSE(&f);
  MtrxSettings ms;
  MTRX_DEFAULT_PREFS(&ms);
  ms.protocol = kMTRX_DUMMY;
  MtrxDevice* m = MTRX_NEW(n, &ms, [](MtrxDevice*, u16, i16, i16, i16, i16, u32, void*) {}, nullptr);
  ASSERT_NE(m, nullptr);
  const MtrxHook mhook = m->hook;
  EXPECT_EQ(MTRX_PANEL_ATTACH(m), nullptr);
  EXPECT_EQ(m->hook, mhook);
  const MtrxSettings beforeMtrx = ms;
  EXPECT_FALSE(MTRX_PREFS(&ms));
  EXPECT_EQ(std::memcmp(&beforeMtrx, &ms, sizeof ms), 0);
  MTRX_DISPOSE(&m);
  ap.flags &= ~kAP_NO_UI;
}

}  // namespace
