// The character generator's host chooser and the Omneon player's three questions on the window
// layer itself, with the controls and the box font: OK stores the edited address or names, Cancel
// (of any question) and a program without windows leave every byte as it was and answer not
// confirmed.
#include <cstring>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "peripherals/deko.h"
#include "peripherals/omneon.h"
#include "platform/os_png.h"
#include "support/dialog_scripts.h"

namespace {

using dialog_scripts::Host;
using dialog_scripts::HostScript;
using dialog_scripts::S;
using dialog_scripts::TextAnswer;
using dialog_scripts::TextScript;

// Each test builds a record with known contents, registers a scripted answer for the modal dialog,
// calls the edit function and then inspects the record. The base fixture is set up first and torn
// down last, so the hooks installed here exist only while its window layer does.
class SettingsDialogsTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    QV_UI_SET_SELECT_HOST(CLS_GUI_SELECT_HOST);
  }
  void TearDown() override {
    // The registered script is a local of the test body, so the handler must not outlive the test.
    QV_DLG_ON_MODAL(0, nullptr);
    QV_UI_SET_SELECT_HOST(nullptr);
    ControlsFixture::TearDown();
  }
  static DekoSettings Deko(const char* host, u16 port) {
    DekoSettings s;
    DEKO_INIT_PREFS(&s);
    s.address.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(s.address.host, host, 63);
    // The port is stored signed, so a value above 32767 turns negative; the checks cast it back to
    // u16 before comparing.
    s.address.port = i16(port);
    // A nonzero mark outside the address, so a test can tell that an edit left the rest of the
    // record alone.
    s.logFlag = 1;
    return s;
  }
  static OmneonSettings Omneon(const char* director, const char* player, const char* path) {
    OmneonSettings s;
    OMNEON_INIT_PREFS(&s);
    QV_PSTR_FROM_C(s.director, director, 63);
    QV_PSTR_FROM_C(s.player, player, 63);
    QV_PSTR_FROM_C(s.path, path, 63);
    return s;
  }
  // The assertion leaves only this helper, not the calling test. The picture is written before the
  // surface is disposed of.
  void Save(OS_SURFACE*& shot, const char* name) {
    ASSERT_NE(shot, nullptr);
    OS_PNG_WRITE((ArtefactDir() / name).string(), Snapshot(shot));
    OS_SURF_DISPOSE(shot);
  }
};

// ---- the character generator ----

TEST_F(SettingsDialogsTest, DekoOkStoresTheEditedAddress) {
  struct Case {
    const char* name;
    HostScript script;
    u16 kind;
    std::string host;
    u16 port;
  };
  // Port 70000 does not fit 16 bits; cut down to them it would become 4464, so finding 5001 shows
  // that it was rejected, while the host typed beside it is still taken.
  Case cases[] = {
      {"a new host and port", Host(0, "deko.studio", "5002"), kCLS_ADR_TCPIP, "deko.studio", 5002},
      {"the address confirmed as it was", Host(), kCLS_ADR_TCPIP, "cg-1", 5001},
      {"a port out of range keeps the old one", Host(0, "cg-2", "70000"), kCLS_ADR_TCPIP, "cg-2", 5001},
      {"a loop", Host(1), kCLS_ADR_LOOP, "", 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    DekoSettings s = Deko("cg-1", 5001);
    // Only the first case takes a picture, so the file is written once. The address comparison
    // works because the loop variable is a reference into the array.
    c.script.shoot = &c == &cases[0];
    // The script must be registered before the edit call, which returns only once the dialog has
    // been answered.
    QV_DLG_ON_MODAL(kCLS_GUI_SELECT_HOST_DIALOG, dialog_scripts::AnswerHost, &c.script);
    EXPECT_EQ(DEKO_EDIT_PREFS(&s), 1);
    EXPECT_EQ(c.script.runs, 1);
    EXPECT_EQ(c.script.prompt, "Device Connection Settings");
    EXPECT_EQ(c.script.shownHost, "cg-1");
    EXPECT_EQ(u16(s.address.kind), c.kind);
    EXPECT_EQ(s.logFlag, 1u) << "only the address is edited";
    // A loop has no host or port to compare, so the empty values in its row are never checked.
    if (c.kind == kCLS_ADR_TCPIP) {
      EXPECT_EQ(S(s.address.host), c.host);
      EXPECT_EQ(u16(s.address.port), c.port);
    }
    if (c.script.shot) Save(c.script.shot, "deko-host-dialog.png");
  }
}

TEST_F(SettingsDialogsTest, DekoCancelAndNoWindowsChangeNoByte) {
  for (bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "no windows" : "cancel");
    DekoSettings s = Deko("cg-1", 5001);
    const DekoSettings before = s;
    // The script's host and port differ from the stored ones, so an address that leaked through
    // Cancel would show in the byte comparison.
    HostScript script = Host(3, "other", "6000", "ttyS3", kCLS_GUI_CANCEL);
    QV_DLG_ON_MODAL(kCLS_GUI_SELECT_HOST_DIALOG, dialog_scripts::AnswerHost, &script);
    if (headless) QV_UI_INSTALL(nullptr);
    EXPECT_EQ(DEKO_EDIT_PREFS(&s), 0);
    EXPECT_EQ(script.runs, headless ? 0 : 1);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    // Puts the table back after the pass without windows, so the null check below and the teardown
    // run with windows again.
    QV_UI_INSTALL(QV_UI_TABLE());
  }
  EXPECT_EQ(DEKO_EDIT_PREFS(nullptr), 0);
}

// ---- Omneon ----

TEST_F(SettingsDialogsTest, OmneonAsksForTheThreeNamesInTurnAndOkStoresThem) {
  OmneonSettings s = Omneon("Director", "Player", "/old");
  TextScript script;
  script.answers = {{"10.0.0.7"}, {"P1"}, {"/media/clips"}};
  script.shoot = true;
  QV_DLG_ON_MODAL(dialog_scripts::kTEXT_DIALOG, dialog_scripts::AnswerText, &script);
  EXPECT_EQ(OMNEON_EDIT_PREFS(&s), 1);
  EXPECT_EQ(script.prompts, (std::vector<std::string>{"Director Name/IP?:", "Player Name?:", "Player Path?:"}));
  EXPECT_EQ(script.shown, (std::vector<std::string>{"Director", "Player", "/old"})) << "each opens on its field";
  EXPECT_EQ(S(s.director), "10.0.0.7");
  EXPECT_EQ(S(s.player), "P1");
  EXPECT_EQ(S(s.path), "/media/clips");
  // Nothing of the old names is left behind the new ones.
  OmneonSettings expected;
  // The player's name is the one that gets shorter: "Player" becomes "P1", and a leftover "ayer"
  // would differ from the zeroes here.
  std::memset(&expected, 0, sizeof expected);
  QV_PSTR_FROM_C(expected.director, "10.0.0.7");
  QV_PSTR_FROM_C(expected.player, "P1");
  QV_PSTR_FROM_C(expected.path, "/media/clips");
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
  Save(script.shot, "omneon-director-question.png");
}

TEST_F(SettingsDialogsTest, OmneonAnswersLongerThanAFieldKeepTheirFirst63Characters) {
  OmneonSettings s = Omneon("Director", "Player", "");
  const std::string longName(200, 'd');
  TextScript script;
  // The empty last answer is confirmed with OK, so it counts as a valid path and not as a cancel.
  script.answers = {{longName}, {"P"}, {""}};
  QV_DLG_ON_MODAL(dialog_scripts::kTEXT_DIALOG, dialog_scripts::AnswerText, &script);
  EXPECT_EQ(OMNEON_EDIT_PREFS(&s), 1);
  EXPECT_EQ(S(s.director), longName.substr(0, 63));
  EXPECT_EQ(S(s.player), "P") << "the long name did not run into the next field";
  EXPECT_EQ(s.path[0], 0);
}

// A Cancel on any of the three questions ends the edit there; the answers before it are dropped.
TEST_F(SettingsDialogsTest, OmneonCancelOfAnyQuestionAndNoWindowsChangeNoByte) {
  struct Case {
    const char* name;
    std::vector<TextAnswer> answers;
    // Counts the questions opened, including the one that is cancelled.
    size_t asked;
    bool headless;
  };
  // The 2 picks Cancel; answers without it are confirmed. The third row accepts two new names
  // before cancelling, so storing each name as it is answered would fail the comparison. The last
  // row has answers ready for all three questions, yet none may be asked.
  const Case cases[] = {
      {"the director's cancelled", {{"x", 2}}, 1, false},
      {"the player's cancelled", {{"new-director"}, {"x", 2}}, 2, false},
      {"the path's cancelled", {{"new-director"}, {"new-player"}, {"/new", 2}}, 3, false},
      {"no windows", {{"new-director"}, {"new-player"}, {"/new"}}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OmneonSettings s = Omneon("Director", "Player", "/clips");
    const OmneonSettings before = s;
    TextScript script;
    script.answers = c.answers;
    QV_DLG_ON_MODAL(dialog_scripts::kTEXT_DIALOG, dialog_scripts::AnswerText, &script);
    if (c.headless) QV_UI_INSTALL(nullptr);
    EXPECT_EQ(OMNEON_EDIT_PREFS(&s), 0);
    EXPECT_EQ(script.prompts.size(), c.asked);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    QV_UI_INSTALL(QV_UI_TABLE());
  }
  EXPECT_EQ(OMNEON_EDIT_PREFS(nullptr), 0);
}

}  // namespace
