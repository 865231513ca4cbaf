// The host selection dialog (4552) on the window layer itself, from the program's resource file,
// with the controls' text fields: reached from the DV panel's "Set Auto Switch" button, scripted
// element by element; OK stores the edited address, Cancel leaves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controls/n_controls.h"
#include "net/cls_adr.h"
#include "net/cls_gui.h"
#include "streams/fwdv.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"
#include "framework/mac.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "ui/wind_fixture.h"

namespace {

// Pascal string: the first byte is the length and the text follows it, with no closing zero
// needed.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
// Goes through the installed UI table, the same way Text reads back, so the controls' text fields
// are reached and not only the window layer's own titles.
void Set(QVWIND* w, u16 element, const std::string& text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text.c_str());
  QV_UI()->elementSetTitle(w, element, t);
}
std::string Text(QVWIND* w, u16 element) {
  Str255 t{};
  QV_UI()->elementGetText(w, element, t, 255);
  return S(t);
}

// What a scripted dialog saw and does: the kind item to pick, the texts to type, the button.
struct Script {
  // 0 leaves the address kind as the dialog shows it. In these tests 2 picks TCP/IP and 3 serial.
  u16 kindItem = 0;
  std::string host, port, serial;
  bool setHost = false, setPort = false, setSerial = false;
  u16 button = kCLS_GUI_OK;
  // seen when the dialog opened
  std::string prompt, shownHost, shownPort, shownSerial;
  u32 shownKind = 0;
  bool hostEnabled = false, serialEnabled = false, appleTalkEnabled = true, fields = false;
  // Counts how often the dialog came up, so a test can tell a dialog that never opened from one
  // that showed empty fields.
  int runs = 0;
  i16 widths[3] = {0, 0, 0};  // the host, port and serial fields
  bool shoot = false;
  // Filled by Answer when shoot is set; the test that asked for it disposes of it.
  OS_SURFACE* shot = nullptr;  // the dialog as it was drawn
};

// Plays the user's part while the dialog is up. It first records everything as shown, then makes
// the scripted changes, and presses the button last because that ends the dialog.
u8 Answer(QVWIND* w, u32, void* refcon) {
  auto* s = static_cast<Script*>(refcon);
  ++s->runs;
  s->prompt = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, kCLS_GUI_PROMPT)->title);
  s->shownHost = Text(w, kCLS_GUI_HOST);
  s->shownPort = Text(w, kCLS_GUI_PORT);
  s->shownSerial = Text(w, kCLS_GUI_SERIAL);
  s->shownKind = QV_ELEMENT_GETVAL(w, kCLS_GUI_KIND);
  s->hostEnabled = QV_ELEMENT_GETSTATE(w, kCLS_GUI_HOST);
  s->serialEnabled = QV_ELEMENT_GETSTATE(w, kCLS_GUI_SERIAL);
  s->fields = QV_ELEMENT_FIND_BY_INDEX(w->elements, kCLS_GUI_HOST)->kind == kQVELEM_TEXTFIELD;
  for (int i = 0; i < 3; ++i) {
    // Relies on host, port and serial having consecutive element numbers, in that order.
    const QVRECT r = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(kCLS_GUI_HOST + i))->rect;
    s->widths[i] = i16(r.right - r.left);
  }
  if (s->shoot) {
    // Handles waiting events so that the window is drawn before it is copied; the limit of 20
    // keeps a steady flow of events from holding the test.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_WIN_COMPOSE_WINDOW(w->view->window, &s->shot);
  }
  // The flag starts out true, so a kind element without a menu fails the check that AppleTalk is
  // off instead of passing it.
  if (QVMENU* m = QV_ELEMENT_FIND_BY_INDEX(w->elements, kCLS_GUI_KIND)->menu)
    s->appleTalkEnabled = QV_MENU_GET_ITEM_ENABLE(m, 4);
  // The kind is picked before anything is typed, since the host field is disabled while the
  // address is a loop.
  if (s->kindItem) QV_ELEMENT_SETVAL(w, kCLS_GUI_KIND, s->kindItem);
  if (s->setHost) Set(w, kCLS_GUI_HOST, s->host);
  if (s->setPort) Set(w, kCLS_GUI_PORT, s->port);
  if (s->setSerial) Set(w, kCLS_GUI_SERIAL, s->serial);
  QV_WIND_HIT_ELEMENT(w, i16(s->button));
  return 1;
}

class HostDialogWindowTest : public WindFixture {
 protected:
  void SetUp() override {
    WindFixture::SetUp();
    // As the program starts: the controls' text fields and the host dialog reach the services.
    N_CONTROLS_INSTALL();
    QV_UI_SET_SELECT_HOST(CLS_GUI_SELECT_HOST);
    QV_UI_INSTALL(QV_UI_TABLE());
    Logged();
  }
  void TearDown() override {
    // The hooks were given addresses of Script objects on the finished test's stack, so they must
    // not outlive it.
    QV_DLG_ON_MODAL(0, nullptr);
    std::remove(QV_DLG_ANSWERS_PATH().c_str());
    QV_UI_SET_SELECT_HOST(nullptr);
    QV_UI_INSTALL(nullptr);
    WindFixture::TearDown();
  }
  static CLS_ADR Tcp(const char* host, u16 port) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, host, 63);
    // The port is kept in a signed 16-bit field: 65534 is stored as -2, which is why the tests
    // read it back through u16.
    a.port = i16(port);
    return a;
  }
};

TEST_F(HostDialogWindowTest, TheAutoSwitchButtonEditsThePipeAddressUnderItsPrompt) {
  FwdvPrefs p;
  FWDV_INIT_PREFS(&p);
  p.deviceType = kFWDV_TYPE_SWITCH;
  Script host;
  host.kindItem = 2;
  host.host = "switch.local", host.setHost = true;
  host.port = "4001", host.setPort = true;
  QV_DLG_ON_MODAL(4552, Answer, &host);
  QV_DLG_ON_MODAL(4902, [](QVWIND* w, u32, void*) -> u8 {
    // Pressing this button runs the whole host dialog, with Answer as its user, before the call
    // returns; the next line then presses element 1 of the panel.
    QV_WIND_HIT_ELEMENT(w, 4);  // "Set Auto Switch"
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  ASSERT_EQ(FWDV_EDIT_PREFS(&p, 0), 1);
  // Exactly one run, which shows that the button really opened the host dialog and makes the
  // recorded values below meaningful.
  ASSERT_EQ(host.runs, 1);
  EXPECT_EQ(host.prompt, "Set Auto Switch");
  EXPECT_TRUE(host.fields) << "the host is a text field of the controls";
  EXPECT_EQ(host.shownKind, 1u) << "a new address is a loop";
  EXPECT_FALSE(host.hostEnabled);
  EXPECT_FALSE(host.appleTalkEnabled);
  EXPECT_EQ(p.pipe.kind, kCLS_ADR_TCPIP);
  EXPECT_EQ(S(p.pipe.host), "switch.local");
  EXPECT_EQ(u16(p.pipe.port), 4001);
  EXPECT_EQ(p.pipe.resolved, 0) << "a new host name is looked up when used";
}

TEST_F(HostDialogWindowTest, TheTypedFieldsKeepTheWidthsOfTheirLayoutItems) {
  CLS_ADR a = Tcp("old", 8026);
  Script s;
  s.button = kCLS_GUI_CANCEL;
  s.shoot = true;
  QV_DLG_ON_MODAL(4552, Answer, &s);
  CLS_SELECT_HOST(&a, nullptr);
  // The picture is kept for looking at; only the widths decide the test.
  if (s.shot) OS_PNG_WRITE((ArtefactDir() / "host-dialog.png").string(), Snapshot(s.shot));
  OS_SURF_DISPOSE(s.shot);
  ASSERT_TRUE(s.fields);
  EXPECT_EQ(s.widths[0], 270) << "the host field, not the width of the layout's empty text";
  EXPECT_EQ(s.widths[1], 70);
  EXPECT_EQ(s.widths[2], 270);
}

TEST_F(HostDialogWindowTest, CancelLeavesTheAddressAsItWas) {
  CLS_ADR a = Tcp("10.0.0.1", 8026);
  // A resolved address is set as well, so that the comparison at the end notices if Cancel clears
  // the lookup result.
  a.resolved = 1, a.ip = 0x0A000001;
  const CLS_ADR before = a;
  Script s;
  s.host = "elsewhere", s.setHost = true;
  s.button = kCLS_GUI_CANCEL;
  QV_DLG_ON_MODAL(4552, Answer, &s);
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Select MPR Host");
  EXPECT_FALSE(CLS_SELECT_HOST(&a, prompt));
  EXPECT_EQ(s.prompt, "Select MPR Host");
  EXPECT_EQ(s.shownKind, 2u);
  EXPECT_EQ(s.shownHost, "10.0.0.1");
  EXPECT_EQ(s.shownPort, "8026");
  EXPECT_TRUE(s.hostEnabled);
  EXPECT_FALSE(s.serialEnabled);
  // Compares the whole structure, including the fields that the dialog does not show.
  EXPECT_EQ(std::memcmp(&a, &before, sizeof a), 0);
}

TEST_F(HostDialogWindowTest, OkStoresWhatWasTypedAndKeepsAPortThatIsNoPort) {
  // The dotted address is converted directly: 192, 168, 1, 20 are C0, A8, 01, 14. Host names leave
  // ip and resolved at 0. Port 65534 is accepted, while 70000, "80a" and an empty text keep 8026.
  const struct {
    const char* host;
    const char* port;
    u16 wantPort;
    u8 resolved;
    u32 ip;
  } kCases[] = {
      {"192.168.1.20", "9000", 9000, 1, 0xC0A80114u},  // dotted: no lookup needed
      {"studio", "70000", 8026, 0, 0},                  // out of range: the old port stays
      {"studio", "80a", 8026, 0, 0},
      {"studio", "", 8026, 0, 0},
      {"studio", "65534", 65534, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.host) + ":" + c.port);
    CLS_ADR a = Tcp("old", 8026);
    Script s;
    s.host = c.host, s.setHost = true;
    // Set even when the text is empty, so that the empty case really clears the field instead of
    // leaving the old port in it.
    s.port = c.port, s.setPort = true;
    // Registered anew on each turn, because every case has its own Script.
    QV_DLG_ON_MODAL(4552, Answer, &s);
    ASSERT_TRUE(CLS_SELECT_HOST(&a, nullptr));
    EXPECT_EQ(S(a.host), c.host);
    EXPECT_EQ(u16(a.port), c.wantPort);
    EXPECT_EQ(a.resolved, c.resolved);
    EXPECT_EQ(a.ip, c.ip);
  }
  // A serial address takes the port name; an AppleTalk one is shown as TCP/IP.
  CLS_ADR serial = Tcp("old", 8026);
  Script s;
  s.kindItem = 3;
  s.serial = "ttyUSB0", s.setSerial = true;
  QV_DLG_ON_MODAL(4552, Answer, &s);
  ASSERT_TRUE(CLS_SELECT_HOST(&serial, nullptr));
  EXPECT_EQ(serial.kind, kCLS_ADR_SERIAL);
  EXPECT_EQ(S(serial.serialName), "ttyUSB0");
  CLS_ADR appleTalk;
  CLS_ADR_INIT(&appleTalk);
  appleTalk.kind = kCLS_ADR_APPLETALK;
  // An untouched script: it changes nothing and presses OK, so the new kind comes from the dialog
  // alone.
  Script t;
  QV_DLG_ON_MODAL(4552, Answer, &t);
  ASSERT_TRUE(CLS_SELECT_HOST(&appleTalk, nullptr));
  EXPECT_EQ(t.shownKind, 2u);
  EXPECT_EQ(appleTalk.kind, kCLS_ADR_TCPIP);
}

}  // namespace
