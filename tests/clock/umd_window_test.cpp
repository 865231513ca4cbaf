// The display output's address dialog on the window layer itself, with the controls' text fields
// and the box font: OK stores the edited address and makes a TCP/IP address a time-code output and
// any other a text output; Cancel and a program without windows leave every byte as it was.
#include <cstring>
#include <string>

#include "clock/umd.h"
#include "controls/controls_fixture.h"
#include "platform/os_png.h"
#include "support/dialog_scripts.h"

namespace {

using dialog_scripts::Host;
using dialog_scripts::HostScript;

class UmdWindowTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    QV_UI_SET_SELECT_HOST(CLS_GUI_SELECT_HOST);
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    QV_UI_SET_SELECT_HOST(nullptr);
    ControlsFixture::TearDown();
  }
  static UmdSettings Tcp(const char* host, u16 port, u16 kind) {
    UmdSettings s;
    UMD_INIT_PREFS(&s);
    s.kind = kind;
    s.address.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(s.address.host, host, 63);
    s.address.port = i16(port);
    return s;
  }
};

TEST_F(UmdWindowTest, OkStoresTheAddressAndItsKindPicksTheOutput) {
  struct Case {
    const char* name;
    UmdSettings start;
    HostScript script;
    u16 addressKind, outputKind;
    std::string host;
  };
  UmdSettings fresh;
  UMD_INIT_PREFS(&fresh);
  Case cases[] = {
      {"a new output given a TCP/IP display", fresh, Host(2, "umd.local", "4001"), kCLS_ADR_TCPIP, kUMD_TIMECODE,
       "umd.local"},
      {"a time-code output moved to a loop", Tcp("old.local", 4001, kUMD_TIMECODE), Host(1), kCLS_ADR_LOOP, kUMD_TEXT,
       ""},
      {"a new output confirmed unchanged", fresh, Host(), u16(fresh.address.kind), kUMD_TEXT, ""},
      {"a text output given a TCP/IP address", Tcp("a", 1, kUMD_TEXT), Host(0, "b.local", "5000"), kCLS_ADR_TCPIP,
       kUMD_TIMECODE, "b.local"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    UmdSettings s = c.start;
    QV_DLG_ON_MODAL(kCLS_GUI_SELECT_HOST_DIALOG, dialog_scripts::AnswerHost, &c.script);
    EXPECT_TRUE(UMD_EDIT_PREFS(&s));
    EXPECT_EQ(c.script.runs, 1);
    EXPECT_EQ(c.script.prompt, "Select UMD Connection");
    EXPECT_EQ(s.kind, c.outputKind);
    EXPECT_EQ(u16(s.address.kind), c.addressKind);
    if (!c.host.empty()) {
      EXPECT_EQ(dialog_scripts::S(s.address.host), c.host);
      EXPECT_EQ(std::to_string(u16(s.address.port)), c.script.port);
    }
  }
}

TEST_F(UmdWindowTest, TheDialogOpensOnTheStoredAddress) {
  UmdSettings s = Tcp("studio-umd", 4001, kUMD_TIMECODE);
  HostScript script;
  script.button = kCLS_GUI_CANCEL;
  script.shoot = true;
  QV_DLG_ON_MODAL(kCLS_GUI_SELECT_HOST_DIALOG, dialog_scripts::AnswerHost, &script);
  UMD_EDIT_PREFS(&s);
  EXPECT_EQ(script.shownHost, "studio-umd");
  ASSERT_NE(script.shot, nullptr);
  OS_PNG_WRITE((ArtefactDir() / "umd-address-dialog.png").string(), Snapshot(script.shot));
  OS_SURF_DISPOSE(script.shot);
}

// Cancel after editing every field, and a program without windows (the dialog never runs), each
// from a TCP/IP address whose output kind is not yet a time code.
TEST_F(UmdWindowTest, CancelAndNoWindowsChangeNoByteAndAnswerNotConfirmed) {
  for (bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "no windows" : "cancel");
    for (u16 kind : {kUMD_NONE, kUMD_TEXT}) {
      UmdSettings s = Tcp("old.local", 4001, kind);
      const UmdSettings before = s;
      HostScript script = Host(3, "new.local", "9", "ttyS9", kCLS_GUI_CANCEL);
      QV_DLG_ON_MODAL(kCLS_GUI_SELECT_HOST_DIALOG, dialog_scripts::AnswerHost, &script);
      if (headless) QV_UI_INSTALL(nullptr);
      EXPECT_FALSE(UMD_EDIT_PREFS(&s));
      EXPECT_EQ(script.runs, headless ? 0 : 1);
      EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "kind " << kind;
      QV_UI_INSTALL(QV_UI_TABLE());
    }
  }
  EXPECT_FALSE(UMD_EDIT_PREFS(nullptr));
}

}  // namespace
