// The Quantel RCP player's windows on the window layer with the box font: the monitor (its groups,
// lamps that a click does not change, the server's texts, its buttons clicked through the event
// loop reaching the server) and the settings dialog (fields and boxes read back on OK, kept from
// their ranges, nothing kept on Cancel, the connection chosen with the host chooser).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "platform/os_input.h"
#include "platform/os_net.h"
#include "platform/os_png.h"
#include "players/mpr_fixture.h"
#include "players/mpr_qrcp.h"
#include "players/qrcp_emulator.h"
#include "ui/qv_dlg.h"
#include "ui/qv_ui.h"

namespace {

// Drives the QRCP player against an emulated server and checks its two windows by reading and
// clicking their elements. The monitor test waits by pumping the emulator and the core in turn
// until a condition holds, then works on the driver's live window. The settings test calls the
// driver's edit entry directly; a hook called on the modal dialog's turns makes the changes first
// and presses a button one turn later. That hook is file-wide state, so the fixture clears it
// before and after each test.
constexpr u32 kQRCP = 29;

// Pascal string: byte 0 holds the length and the text starts at byte 1. Null gives an empty
// string.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

std::function<void(QVWIND*, u32)> gTurn;
u8 Turn(QVWIND* w, u32 turn, void*) {
  // Bounds the modal loop: if the scripted hit never closes the dialog, turn 200 ends it with
  // answer 0 instead of letting the test hang.
  if (turn >= 200) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  if (gTurn) gTurn(w, turn);
  return 0;
}

class QrcpWindowTest : public PlayerTestOn<ControlsFixture> {
 protected:
  QrcpEmulator emu;
  unsigned short emuPort = 0;

  void SetUp() override {
    PlayerTestOn<ControlsFixture>::SetUp();
    N_CONTROLS_INSTALL();
    ASSERT_TRUE(CLS_INIT());
    // The port must be known before Prefs is called, because Prefs copies it into the server
    // address.
    emuPort = emu.Listen();
    ASSERT_NE(emuPort, 0);
    gTurn = nullptr;
    QV_DLG_ON_MODAL(kQRCP_PREFS_DIALOG, Turn);
  }
  void TearDown() override {
    // The players go first, while the emulator and the fixture's layers still exist for them to
    // close against.
    MPR_KILL();
    QV_DLG_ON_MODAL(0, nullptr);
    QV_UI_SET_SELECT_HOST(nullptr);
    gTurn = nullptr;
    PlayerTestOn<ControlsFixture>::TearDown();
  }
  QrcpPrefs Prefs() const {
    QrcpPrefs s{};
    CLS_ADR_SET_TCPIP(&s.address, INADDR_LOOPBACK, emuPort);
    s.port = 1;
    s.checksum = 1;
    s.tempNumber = 8999;
    s.control = 1;
    s.deviceId = 7;
    // 1500 frames, one minute at 25 frames a second.
    s.openRecTime = 25 * 60;
    return s;
  }
  void Start() {
    // Checksum and port have to agree with the values in Prefs, as both ends use them on the same
    // connection.
    emu.checksum = 1;
    emu.port = 1;
    DEVSETUP s = Setup(kMPR_QRCP, "Quantel", kQRCP);
    const QrcpPrefs prefs = Prefs();
    std::memcpy(s.driver, &prefs, sizeof prefs);
    StartWith({s});
  }
  static QrcpDriver* Driver() {
    MPR_DEV* p = _MPR_DEV_FIND(nullptr, kQRCP, 0);
    return p ? static_cast<QrcpDriver*>(p->driver) : nullptr;
  }
  // The emulator is polled on both sides of the network wait, so a request and its answer can each
  // move on within one step.
  void Step() {
    emu.Poll();
    _QV_CORE_YIELD_TO_CORE(0);
    OS_NET_READY_WAIT(1);
    emu.Poll();
    _QV_CORE_YIELD_TO_CORE(0);
    Drain();
  }
  // The condition is tested before the first step and before the deadline, so one that already
  // holds returns at once. The limit is ten seconds of real time, after which the result is false.
  bool Until(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Step();
    }
    return true;
  }
  static QVELEMENT* El(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  static std::string Title(QVWIND* w, u16 index) { return El(w, index) ? S(El(w, index)->title) : "<none>"; }
  // A click on the element's middle through the event loop (in a modal dialog: on its next turn).
  static void Click(QVWIND* w, u16 index, bool drain = true) {
    const QVRECT r = El(w, index)->rect;
    // Vertical middle, but only 6 in from the left edge: top 10, bottom 30, left 100 gives (20,
    // 106).
    const QVPOINT at{i16((r.top + r.bottom) / 2), i16(r.left + 6)};
    OS_INPUT_SCRIPT_CLEAR();
    // The release is scripted before the press is posted, so code that tracks the held button
    // finds it already up.
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
    if (drain) Drain();
  }
  static void SetText(QVWIND* w, u16 index, const char* text) {
    Str255 t;
    QV_PSTR_FROM_C(t, text);
    QV_ELEMENT_SETVAL_BY_TYPE(w, index, kQVVAL_PSTR, t);
  }
  static void Screenshot(QVWIND* w, const std::string& name) {
    // Lets waiting events run before the picture is taken; the cap of 20 keeps a steady stream of
    // events from blocking the test.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (!OS_WIN_COMPOSE_WINDOW(w->view->window, &into)) return;
    OS_IMAGE img;
    img.width = into->width;
    img.height = into->height;
    for (int y = 0; y < into->height; ++y)
      for (int x = 0; x < into->width; ++x) {
        OS_RGB c{};
        OS_SURF_GET_RGB(into, x, y, &c);
        // Channels are 16 bits wide and keep their high byte: red 0xFFFF, green 0x8000, blue 0
        // becomes 0xFFFF8000.
        img.argb.push_back(0xFF000000u | (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | (c.blue >> 8));
      }
    OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), img);
    OS_SURF_DISPOSE(into);
  }
};

TEST_F(QrcpWindowTest, TheMonitorShowsTheServerAndItsButtonsReachIt) {
  Start();
  QrcpDriver* d = Driver();
  ASSERT_NE(d, nullptr);
  QVWIND* w = d->monitor.window;
  ASSERT_TRUE(QV_WIND_EXISTS(w));
  // The texts checked below come from the server, so the test waits for the connection, the
  // request and the idle state together.
  ASSERT_TRUE(Until([&] { return d->connected && emu.Count("FIL RES") > 0 && Title(w, 11) == "idle"; }));
  EXPECT_EQ(S(w->view->title), "Quantel") << "titled with the player's name";
  struct Group {
    u16 element;
    const char* title;
  };
  for (const Group g : {Group{1, "Device Info"}, Group{10, "Device Status"}, Group{6, "Driver Status"},
                        Group{18, "Driver Control"}}) {
    ASSERT_NE(El(w, g.element), nullptr);
    EXPECT_EQ(El(w, g.element)->kind, kQVELEM_GROUP) << g.title;
    EXPECT_EQ(Title(w, g.element), g.title);
  }
  EXPECT_EQ(Title(w, 2), "Quantel sQ Server");
  EXPECT_EQ(Title(w, 3), "4.2");
  EXPECT_EQ(Title(w, 4), "PAL");
  EXPECT_EQ(Title(w, 17), "PORT1");
  EXPECT_EQ(El(w, 7)->value, 1) << "remote control granted";
  // A lamp only shows: a click leaves it as the driver set it.
  Click(w, 7);
  Click(w, 21);
  EXPECT_EQ(El(w, 7)->value, 1);
  EXPECT_EQ(El(w, 21)->value, i32(d->active));
  Screenshot(w, "qrcp_monitor");
  // The buttons, clicked: rescan, watch again, release, reset.
  struct Button {
    u16 element;
    const char* sent;
  };
  for (const Button b : {Button{23, "DIR B"}, Button{33, "IUN 7 ALL"}, Button{34, "REL FOR"}, Button{19, "RES"}}) {
    SCOPED_TRACE(b.sent);
    // The command may already have been sent while connecting, so only a rise above this count
    // shows that the click sent it.
    const std::size_t before = emu.Count(b.sent);
    Click(w, b.element);
    EXPECT_TRUE(Until([&] { return emu.Count(b.sent) > before; }));
  }
}

// The dialog's turns, as a user would make them; then OK (1) or Cancel (2).
struct DialogCase {
  const char* name;
  std::function<void(QVWIND*)> change;
  u16 end;
  std::function<void(const QrcpPrefs&, const QrcpPrefs&)> expect;  // before, after
};

TEST_F(QrcpWindowTest, TheSettingsDialogKeepsWhatItShowsOnlyOnOk) {
  // Static, because the chooser callback captures nothing; cleared since it would keep entries
  // from an earlier run.
  static std::vector<std::string> prompts;
  prompts.clear();
  QV_UI_SET_SELECT_HOST([](void* address, ConstStringPtr prompt) -> u8 {
    prompts.push_back(S(prompt));
    CLS_ADR_SET_TCPIP(static_cast<CLS_ADR*>(address), 0x0A000002u, 5000);
    return 1;
  });
  const DialogCase cases[] = {
      {"cancelled after changes",
       [](QVWIND* d) {
         SetText(d, 19, "12");
         Click(d, 10, false);
       },
       2, [](const QrcpPrefs& before, const QrcpPrefs& after) {
         EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
       }},
      {"numbers, boxes and the radio pair",
       [](QVWIND* d) {
         SetText(d, 19, "12");
         SetText(d, 5, "7");
         // 150 comes back as 100, and the 5 typed below comes back as 12, so one value is held at
         // each end.
         SetText(d, 14, "150");
         SetText(d, 22, "5");
         // Time code is stored as a frame count: 10 seconds at 25 frames is 250.
         SetText(d, 21, "00:00:10:00");
         QV_ELEMENT_SETVAL(d, 10, 1);
         QV_ELEMENT_SETVAL(d, 6, 1);
         QV_ELEMENT_SETVAL(d, 23, 0);
       },
       1, [](const QrcpPrefs&, const QrcpPrefs& after) {
         EXPECT_EQ(after.deviceId, 12);
         EXPECT_EQ(after.port, 7);
         EXPECT_EQ(after.timedFrames, 100) << "held to its range";
         EXPECT_EQ(after.tempNumber, 12u) << "held to its range";
         EXPECT_EQ(after.openRecTime, 250u) << "ten seconds of frames";
         EXPECT_EQ(after.portAddressing, 1);
         EXPECT_EQ(after.audio[0], 1);
         EXPECT_EQ(after.control, 0);
         EXPECT_EQ(after.checksum, 1) << "untouched";
       }},
      {"the connection from the host chooser",
       [](QVWIND* d) { Click(d, 4, false); }, 1,
       [](const QrcpPrefs&, const QrcpPrefs& after) {
         EXPECT_EQ(after.address.kind, kCLS_ADR_TCPIP);
         EXPECT_EQ(prompts, std::vector<std::string>{"Connection"});
       }},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    DEVSETUP s = Setup(kMPR_QRCP, "Quantel", kQRCP);
    const QrcpPrefs before = Prefs();
    std::memcpy(s.driver, &before, sizeof before);
    static const DialogCase* current;
    static std::string connection;
    current = &c;
    connection.clear();
    // Changes on turn 0, reading and the button on turn 1: the dialog needs the turn between to
    // handle a posted click.
    gTurn = [](QVWIND* d, u32 turn) {
      if (turn == 0) {
        EXPECT_EQ(El(d, 3)->kind, kQVELEM_GROUP);
        EXPECT_EQ(Title(d, 3), "Driver Settings");
        current->change(d);
      } else if (turn == 1) {
        connection = Title(d, 4);
        Screenshot(d, "qrcp_settings");
        QV_WIND_HIT_ELEMENT(d, current->end);
      }
    };
    const u32 answer = _MPR_DEV_MAIN_QRCP(nullptr, kMPR_SEL_EDIT, &s);
    EXPECT_EQ(answer, c.end == 1 ? 1u : 0u);
    QrcpPrefs after{};
    std::memcpy(&after, s.driver, sizeof after);
    c.expect(before, after);
    // The list is not cleared between cases; the chooser case stands last, so the earlier OK case
    // finds it empty and skips this check.
    if (c.end == 1 && !prompts.empty()) {
      Str255 shown;
      CLS_ADR_TO_STRING(&after.address, shown);
      EXPECT_EQ(connection, S(shown)) << "the new address is shown";
    }
  }
}

}  // namespace
