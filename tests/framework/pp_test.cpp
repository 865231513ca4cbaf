// Preference panels: which messages each panel's hook gets, in which order, as the dialog is set
// up, switched, accepted, cancelled and closed. A scripted window layer plays the user.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "platform/os_event.h"
#include "platform/os_res.h"

namespace {

// One message as a panel's hook received it; panel is the letter its user pointer leads to.
struct Seen {
  char panel;
  i16 message;
  u16 a;
};
// Points into the running fixture and is null between tests, when PanelHook records nothing.
std::vector<Seen>* gSeen = nullptr;
std::function<void(QVWINDHOOK, void*)> gScript;
u16 gResult = 0;
int gEditorRuns = 0;
std::vector<std::string> gTitles;
std::vector<std::pair<u16, u8>> gVisibility;
QVWIND* const kWindow = reinterpret_cast<QVWIND*>(0x1000);

// Records first and then answers. The 5 for message 77 lets a test see that a panel's answer
// travels back through the dialog's hook.
u32 PanelHook(QVWIND*, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t, void* user) {
  if (gSeen) gSeen->push_back({*static_cast<char*>(user), message, a});
  return message == 77 ? 5 : 0;  // answers one message of its own
}

// The lambdas capture nothing, so what they record goes to the variables above. Those outlive a
// test, which is why SetUp has to clear them.
QVUISERVICES Services() {
  QVUISERVICES s{};
  // Plays a whole dialog in one call: setup, the test's script, close. dialogDone merely stores
  // the result, so the script runs on after it and the close message still follows. A result of
  // 0xFFFF means that nobody ended the dialog.
  s.dlgDo = [](u16 id, u32, QVWINDHOOK hook, void* user) -> u16 {
    EXPECT_EQ(id, kPP_WINDOW);
    gResult = 0xFFFF;
    hook(kWindow, kPP_MSG_SETUP, 0, 0, nullptr, 0, user);
    if (gScript) gScript(hook, user);
    hook(kWindow, kPP_MSG_CLOSE, 0, 0, nullptr, 0, user);
    return gResult;
  };
  s.dialogDone = [](void*, u16 result) { gResult = result; };
  s.apbeEdit = []() -> u8 { return ++gEditorRuns, 1; };
  // Titles are Pascal strings: t[0] is the length and the text starts at t + 1.
  s.elementSetTitle = [](QVWIND*, u16 e, ConstStringPtr t) {
    gTitles.push_back(std::to_string(e) + "=" + std::string(reinterpret_cast<const char*>(t + 1), t[0]));
  };
  s.elementSetVis = [](QVWIND*, u16 e, u8 v) { gVisibility.push_back({e, v}); };
  return s;
}

// Builds an item list with one item whose rectangle starts at 0, 0, so bottom and right are the
// panel's size. Numbers are stored high byte first: 300 becomes 1, 44.
OS_RESOURCE ItemList(i16 id, int bottom, int right) {
  std::vector<u8> b = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // one item: count - 1, placeholder, top, left
  b.push_back(u8(bottom >> 8));
  b.push_back(u8(bottom));
  b.push_back(u8(right >> 8));
  b.push_back(u8(right));
  b.push_back(8);
  b.push_back(0);
  return {FOURCC("DITL"), id, b};
}

class Panels : public ::testing::Test {
 protected:
  std::vector<Seen> seen;
  QVUISERVICES services = Services();
  char a = 'A', b = 'B';
  PPDIALOG* d = nullptr;
  OS_RESFILE file = 0;

  void SetUp() override {
    ap.hook = nullptr;
    gSeen = &seen;
    gScript = nullptr;
    gEditorRuns = 0;
    gTitles.clear();
    gVisibility.clear();
    std::vector<u8> image = OS_RES_BUILD({ItemList(9101, 120, 300), ItemList(9102, 200, 250)});
    _RES_INIT();  // the program's file, below the panels' test items
    file = OS_RES_OPEN_MEMORY(image.data(), image.size(), "panels");
    ASSERT_NE(file, 0);
    QV_UI_INSTALL(&services);
    d = PP_INIT(1, 2, reinterpret_cast<const u8*>("\x05Prefs"));
    ASSERT_NE(d, nullptr);
  }
  // Also runs after a SetUp that stopped early, when d is still null; PP_KILL accepts that. gSeen
  // is cleared before the vector it points to goes away with the fixture.
  void TearDown() override {
    PP_KILL(d);
    QV_UI_INSTALL(nullptr);
    gSeen = nullptr;
    gScript = nullptr;
    OS_RES_CLOSE(file);
  }
  void AddBoth() {
    // The literal is split because a hex escape takes every hex digit that follows: "\x01A" would
    // be the single byte 0x1A. A is added first and is therefore the panel shown when the dialog
    // opens.
    ASSERT_EQ(PP_ADD_PANEL(d, reinterpret_cast<const u8*>("\x01" "A"), 9101, 0, PanelHook, &a, 0), 1);
    ASSERT_EQ(PP_ADD_PANEL(d, reinterpret_cast<const u8*>("\x01" "B"), 9102, 0, PanelHook, &b, 0), 1);
  }
  std::string Trace() {
    std::string t;
    for (const Seen& s : seen) t += std::string(1, s.panel) + std::to_string(s.message) + " ";
    return t;
  }
};

}  // namespace

TEST_F(Panels, SwitchingFromAToBHidesAcceptsAndTearsDownA) {
  AddBoth();
  // The two maxima are taken separately: 200 is B's bottom and 300 is A's right edge, so the area
  // fits both panels.
  EXPECT_EQ(d->maxBottom, 200);
  EXPECT_EQ(d->maxRight, 300);
  gScript = [](QVWINDHOOK hook, void* user) {
    hook(kWindow, kPP_MSG_SELECTION, kPP_LIST, 1, nullptr, 0, user);
    hook(kWindow, kPP_MSG_HIT, kPP_OK, 0, nullptr, 0, user);
  };
  EXPECT_EQ(PP_HANDLE_PANEL(d), 1);
  // On the switch A gets 9, 38 and 19 before B gets its 18 and 8. On OK the 38 comes first, and 9
  // and 19 follow with the close. A panel's hook must therefore handle 38 both before and after 9.
  EXPECT_EQ(Trace(), "A18 A8 A9 A38 A19 B18 B8 B38 B9 B19 ");
  EXPECT_EQ(gTitles.front(), "1002=Panels");   // the list's title
  EXPECT_EQ(gTitles.back(), "1004=Prefs");     // several panels: the frame has the dialog's title
}

TEST_F(Panels, CancelTellsThePanelAndEndsWithZero) {
  AddBoth();
  gScript = [](QVWINDHOOK hook, void* user) {
    hook(kWindow, kPP_MSG_SELECTION, kPP_LIST, 0, nullptr, 0, user);  // the panel shown: no switch
    hook(kWindow, kPP_MSG_HIT, 3, 0, nullptr, 0, user);               // a panel item
    hook(kWindow, kPP_MSG_SELECTION, 3, 0, nullptr, 0, user);         // another element's selection
    EXPECT_EQ(hook(kWindow, 77, 0, 0, nullptr, 0, user), 5u);         // offered to the panel first
    hook(kWindow, kPP_MSG_HIT, kPP_STANDARD, 0, nullptr, 0, user);
    hook(kWindow, kPP_MSG_HIT, kPP_CANCEL, 0, nullptr, 0, user);
  };
  EXPECT_EQ(PP_HANDLE_PANEL(d), 0);
  // The hit and the selection on item 3 reach the panel as 14 and 34. Choosing the row already
  // shown and pressing the standard button send it nothing, and cancel sends 39 in place of 38.
  EXPECT_EQ(Trace(), "A18 A8 A14 A34 A77 A39 A9 A19 ");
  EXPECT_EQ(gEditorRuns, 1);
}

TEST_F(Panels, ASinglePanelHidesTheListAndTitlesTheFrame) {
  ASSERT_EQ(PP_ADD_PANEL(d, reinterpret_cast<const u8*>("\x01" "A"), 9101, 0, PanelHook, &a, 0), 1);
  // Has to come before PP_HANDLE_PANEL, as the standard button's visibility is set while that call
  // runs the dialog.
  PP_ADD_STD_PREFS(d);
  PP_HANDLE_PANEL(d);
  EXPECT_EQ(gTitles.back(), "1004=A:");
  bool listHidden = false, standardShown = false;
  // Visibility may be set for several elements and more than once, so a single matching entry is
  // enough.
  for (auto& [e, v] : gVisibility) {
    listHidden |= e == kPP_LIST && v == 0;
    standardShown |= e == kPP_STANDARD && v == 1;
  }
  EXPECT_TRUE(listHidden);
  EXPECT_TRUE(standardShown);
}

TEST_F(Panels, WithoutPanelsTheEditorRunsAndWithoutAWindowLayerNothing) {
  EXPECT_EQ(PP_ADD_PANEL(d, reinterpret_cast<const u8*>("\x01X"), 9999, 0, PanelHook, &a, 0), 0);  // no item list
  EXPECT_EQ(d->count, 0);
  // No panel was added, so the editor runs in place of the dialog and its 1 is the answer.
  EXPECT_EQ(PP_HANDLE_PANEL(d), 1);
  EXPECT_EQ(gEditorRuns, 1);
  EXPECT_TRUE(seen.empty());
  QV_UI_INSTALL(nullptr);
  EXPECT_EQ(PP_HANDLE_PANEL(d), 0);
  // Panels can be added without a window layer, but the dialog then answers 0 and no hook is
  // called.
  AddBoth();
  EXPECT_EQ(PP_HANDLE_PANEL(d), 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(PP_HANDLE_PANEL(nullptr), 0);
  PP_KILL(nullptr);
}

namespace {
class SettingsCommand : public CoreFixture {};
}  // namespace

// The shell's settings command opens the standard settings: without panels, the appearance and
// behaviour editor, once per command.
TEST_F(SettingsCommand, OpensTheAppearanceAndBehaviourEditor) {
  // Static because a lambda without captures can use it only then. The assignment below resets it
  // when the test is repeated in one process, where the initialiser does not run again.
  static int runs = 0;
  runs = 0;
  QVUISERVICES ui{};
  ui.apbeEdit = []() -> u8 { return ++runs, 1; };
  QV_UI_INSTALL(&ui);
  Start();
  OSEVENT pref{};
  pref.eventClass = kOSEV_CLASS_COMMAND;
  pref.kind = 1;
  pref.commandId = FOURCC("pref");
  EXPECT_EQ(_Mac_DISPATCH_EVENT(pref), 0);
  EXPECT_EQ(runs, 1);
  // The table is a local of this test and must not stay installed after it. The second command
  // also answers 0, so only the unchanged count shows that no editor ran.
  QV_UI_INSTALL(nullptr);
  EXPECT_EQ(_Mac_DISPATCH_EVENT(pref), 0);  // headless: nothing to show, still handled
  EXPECT_EQ(runs, 1);
}
