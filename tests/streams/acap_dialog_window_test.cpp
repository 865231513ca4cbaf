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
  static void Answers(const std::string& text) { std::ofstream(QV_DLG_ANSWERS_PATH()) << text; }
};

TEST_F(AcapDialogWindowTest, MonoClearsAndDisablesTheSplitBoxOnTheWindowLayer) {
  QV_DLG_ON_MODAL(3041, [](QVWIND* w, u32, void*) -> u8 {
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 30), 1);
    EXPECT_TRUE(QV_ELEMENT_GETSTATE(w, 30));
    QV_WIND_HIT_ELEMENT(w, 10);
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 10), 1);
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 9), 0);
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 30), 0);
    EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 30));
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
  EXPECT_EQ(settings.options, 0u);
}

TEST_F(AcapDialogWindowTest, WithoutADisplayTheAnswersFileDecides) {
  Answers("3041 1\n");
  ASSERT_TRUE(ACAP_CONFIG(&settings));
  EXPECT_TRUE(LoggedLine({"[UI] dialog 3041 answered 1: no display"}));
  EXPECT_EQ(settings.channels, 2) << "confirmed as it stood";
  EXPECT_EQ(settings.options, u32(kACAP_SPLIT));
  Answers("3041 10\n");  // mono, and the dialog is then ended unconfirmed
  const AcapSettings before = settings;
  EXPECT_FALSE(ACAP_CONFIG(&settings));
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
  std::remove(QV_DLG_ANSWERS_PATH().c_str());
  EXPECT_FALSE(ACAP_CONFIG(&settings));
  EXPECT_TRUE(LoggedLine({"[UI] dialog 3041 cancelled: no display"}));
}

}  // namespace
