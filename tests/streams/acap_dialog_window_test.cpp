// The capture's set-up dialog on the window layer itself, from the program's resource file: run
// modally, scripted element by element, and answered from "Dialog Answers.txt" without a display.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "framework/qv_core.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "streams/acap.h"
#include "ui/qv_desktop.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"
#include "ui/ui_fixture.h"

namespace {

// Runs the real dialog code over reset platform stubs, with the full UI table installed. Every
// test starts from the same settings: a digitizer named "Test Tone" and the split option as the
// one option set, so a test can tell a cleared split box from one that was never on.
class AcapDialogWindowTest : public UiFixture {
 protected:
  AcapSettings settings{};

  void SetUp() override {
    UiFixture::SetUp();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    OS_SCREENS_SET(nullptr, 0);
    _QV_DESKTOP_INIT();
    _QV_VIEW_INIT();
    _QV_WIND_INIT();
    ap.inFront = 1;
    QV_CORE_GET_BEHAVIOR()->windowFlags = 0;
    QV_CORE_GET_BEHAVIOR()->inputFlags = 0;
    QV_UI_INSTALL(QV_UI_TABLE());
    ACAP_INIT_PREFS(&settings);
    QV_PSTR_FROM_C(settings.digitizer, "Test Tone", 63);
    settings.digitizerKind = kACAP_DEVICE;
    settings.options = kACAP_SPLIT;
    Logged();
  }
  // Runs even after a failed assertion, so what outlives the test object is undone here: the modal
  // script, the answers file, the installed table, and the windows and views. An answers file left
  // on disk could decide a dialog in a later test. The view loop takes the head of the list afresh
  // each time, because a kill changes that list.
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    std::remove(QV_DLG_ANSWERS_PATH().c_str());
    QV_UI_INSTALL(nullptr);
    _QV_WIND_KILL_ALL();
    while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
    _QV_VIEW_KILL();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    UiFixture::TearDown();
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // ACAP_CONFIG looks for it. Opening truncates the file, so a second call replaces the first
  // answer.
  static void Answers(const std::string& text) { std::ofstream(QV_DLG_ANSWERS_PATH()) << text; }
};

TEST_F(AcapDialogWindowTest, MonoClearsAndDisablesTheSplitBoxOnTheWindowLayer) {
  QV_DLG_ON_MODAL(3041, [](QVWIND* w, u32, void*) -> u8 {
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 30), 1);
    EXPECT_TRUE(QV_ELEMENT_GETSTATE(w, 30));
    // Element 10 is the mono radio, 9 stereo and 30 the split box. One hit on mono has to change
    // all three.
    QV_WIND_HIT_ELEMENT(w, 10);
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 10), 1);
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 9), 0);
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 30), 0);
    EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 30));
    // An ASSERT macro returns without a value, which a lambda returning u8 cannot do. The pointer
    // is therefore checked with EXPECT and guarded again before the menu is used.
    QVELEMENT* digitizers = QV_ELEMENT_FIND_BY_INDEX(w->elements, 3);
    EXPECT_TRUE(digitizers && digitizers->menu) << "the digitizer pop-up has its menu";
    if (digitizers && digitizers->menu) {
      EXPECT_EQ(digitizers->maximum, 3u);
    }
    QV_WIND_HIT_ELEMENT(w, 1);
    return 1;
  });
  ASSERT_TRUE(ACAP_CONFIG(&settings));
  EXPECT_EQ(settings.channels, 1);
  // Split was the one option set, so clearing its box leaves 0.
  EXPECT_EQ(settings.options, 0u);
}

TEST_F(AcapDialogWindowTest, WithoutADisplayTheAnswersFileDecides) {
  // An answer line holds the dialog's id and then the element to hit: 3041 is this dialog and 1
  // its confirming button.
  Answers("3041 1\n");
  ASSERT_TRUE(ACAP_CONFIG(&settings));
  EXPECT_TRUE(LoggedLine({"[UI] dialog 3041 answered 1: no display"}));
  EXPECT_EQ(settings.channels, 2) << "confirmed as it stood";
  EXPECT_EQ(settings.options, u32(kACAP_SPLIT));
  Answers("3041 10\n");  // mono, and the dialog is then ended unconfirmed
  // Copied after the first, confirmed call, which may itself have written to the settings. The
  // comparison below is against the state just before the cancelled run.
  const AcapSettings before = settings;
  EXPECT_FALSE(ACAP_CONFIG(&settings));
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
  std::remove(QV_DLG_ANSWERS_PATH().c_str());
  EXPECT_FALSE(ACAP_CONFIG(&settings));
  EXPECT_TRUE(LoggedLine({"[UI] dialog 3041 cancelled: no display"}));
}

}  // namespace

// ---- with the controls: typed numbers, pop-up choices and the codec's limits ----

#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "ui/cu.h"

namespace {

// The first byte of a Pascal string is its length and the text follows without a terminator: the
// bytes 3, 'M', 'i', 'c' give "Mic".
std::string Text(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The dialog's script, a step a turn once the events of the step before are taken.
std::vector<std::function<void(QVWIND*)>> gSteps;
size_t gStep = 0;
// Waiting for an empty queue lets a step check what the keys of the step before have done. From
// turn 1000 on the script proceeds even with events pending, so a queue that never empties cannot
// hang the test. The index moves on before the step's body runs, so a step is not started twice.
// When the steps run out, a window still open is ended with 2, the cancel result.
u8 Steps(QVWIND* w, u32 turn, void*) {
  if (OS_EVENT_PENDING() && turn < 1000) return 0;
  if (gStep < gSteps.size()) gSteps[gStep++](w);
  else if (QV_WIND_EXISTS(w)) QV_DLG_DONE(w, 2);  // a script that forgot to end it
  return 0;
}

std::vector<u16> gCursors;
// Records the cursor and still passes it on, so the cursor changes as it would without the
// recording.
void Cursor(u16 id) {
  gCursors.push_back(id);
  CU_SET(id);
}

class AcapDialogControlsTest : public ControlsFixture {
 protected:
  AcapSettings settings{};
  QVUISERVICES ui{};
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    // The real table is copied first and one entry replaced, so the other services keep their
    // normal behaviour. The copy is a member because the table is installed by address.
    ui = *QV_UI_TABLE();
    ui.setCursor = Cursor;
    QV_UI_INSTALL(&ui);
    gCursors.clear();
    gSteps.clear();
    gStep = 0;
    ACAP_INIT_PREFS(&settings);
    QV_PSTR_FROM_C(settings.digitizer, "Test Tone", 63);
    settings.digitizerKind = kACAP_DEVICE;
    QV_DLG_ON_MODAL(3041, Steps);
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    gSteps.clear();
    ControlsFixture::TearDown();
  }
  static QVELEMENT* El(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  // A missing element or menu gives an empty list, so a comparison fails with a readable message
  // instead of a crash. Menu items count from 1.
  static std::vector<std::string> Items(QVWIND* w, u16 element) {
    std::vector<std::string> out;
    QVELEMENT* e = El(w, element);
    if (!e || !e->menu) return out;
    for (u16 i = 1; i <= QV_MENU_COUNT_ITEMS(e->menu); ++i) {
      Str255 t{};
      QV_MENU_GET_ITEM_TEXT(e->menu, i16(i), t);
      out.push_back(Text(t));
    }
    return out;
  }
  // The item of the pop-up chosen by the user, as the window layer reports a user's change.
  static void Choose(QVWIND* w, u16 element, const std::string& item) {
    const std::vector<std::string> items = Items(w, element);
    const auto at = std::find(items.begin(), items.end(), item);
    // A failed assertion here leaves Choose but not the step that called it; the step's later
    // checks still run.
    ASSERT_NE(at, items.end()) << item;
    // Positions in the vector start at 0 and pop-up values at 1: "48KHz", second in the list,
    // becomes 2. The value is set before the change is reported, so a handler reading the element
    // finds the new item.
    QV_ELEMENT_SETVAL(w, element, u32(at - items.begin() + 1));
    QV_ELEMENT_DISPATCH_VALCHANGED(El(w, element), 1);
  }
  // The keys are sent as input events and go to the focused element, so focus comes first. Check
  // the result in a later step, after Steps has seen the queue empty.
  static void Type(QVWIND* w, u16 element, const std::string& keys) {
    QV_WIND_SETFOCUS(w, i16(element));
    for (char c : keys) OS_INPUT_KEY(u8(c), 0, 0);
  }
  // An artefact for people to look at: if the window cannot be composed no picture is written, and
  // the test does not fail for it.
  static void Screenshot(QVWIND* w) {
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / "audio-digitizer-setup.png").string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
};

TEST_F(AcapDialogControlsTest, TypedGainARateAndACodecAreStoredAndTheCodecsLimitsDimTheRadios) {
  gSteps = {
      [](QVWIND* w) {
        EXPECT_EQ(Items(w, 3), (std::vector<std::string>{"Test Tone", "File Input", "Dummy"}));
        ASSERT_NE(El(w, 14), nullptr);
        EXPECT_EQ(El(w, 14)->kind, kQVELEM_TEXTFIELD) << "gain is a typed field";
        EXPECT_TRUE(El(w, 14)->flags & kQVELEM_ENABLED) << "the test tone has a gain";
        Type(w, 14, "120");
      },
      [](QVWIND* w) {
        Choose(w, 6, "48KHz");
        Choose(w, 11, "uLaw 2:1");
      },
      [](QVWIND* w) {
        EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 7)) << "mu-law takes no 8-bit input";
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, 8), 1) << "16-bit kept";
        QVELEMENT* description = El(w, 28);
        ASSERT_NE(description, nullptr);
        EXPECT_NE(Text(description->title), "") << "the codec's description shows";
        Screenshot(w);
        QV_WIND_HIT_ELEMENT(w, 1);
      },
  };
  ASSERT_TRUE(ACAP_CONFIG(&settings));
  // Gain is 16.16 fixed point: 1.2 x 65536 = 78643.2, cut to 78643, which is 0x13333.
  EXPECT_EQ(settings.gain, 0x00013333u) << "120 %";
  // The rate is fixed point too, with the whole hertz in the upper 16 bits: 48000 is 0xBB80.
  EXPECT_EQ(settings.sampleRate, 0xBB800000u);
  EXPECT_EQ(settings.compression, FOURCC("ulaw"));
  EXPECT_EQ(settings.bits, 16);
  ASSERT_GE(gCursors.size(), 2u);
  EXPECT_EQ(gCursors[0], 4) << "the watch while the digitizers are listed";
  EXPECT_EQ(gCursors.back(), 0);
}

TEST_F(AcapDialogControlsTest, CancelLeavesEveryByteOfTheSettings) {
  settings.options = kACAP_SPLIT;
  const AcapSettings before = settings;
  gSteps = {
      [](QVWIND* w) {
        Type(w, 14, "120");
        QV_WIND_HIT_ELEMENT(w, 10);  // mono: the split box is cleared and dimmed
      },
      [](QVWIND* w) {
        // Shows that the edits had reached the dialog before the cancel, so the unchanged settings
        // below are not just the result of a script that did nothing.
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, 30), 0);
        EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 30));
        QV_WIND_HIT_ELEMENT(w, 2);
      },
  };
  EXPECT_FALSE(ACAP_CONFIG(&settings));
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
}

}  // namespace
