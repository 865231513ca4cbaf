// The sound panels through the real window layer: the channel panel's output pop-up takes the
// outputs as its menu's items with the channel's output chosen, and a confirm reads the item the
// user picked back; the "Sound System" panel's check boxes show the settings and are read back.
#include <gtest/gtest.h>

#include <string>

#include "framework/pp.h"
#include "framework/smpte.h"
#include "media/sm_prefs.h"
#include "media/sm_ui_fake.h"
#include "platform/os_sound.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/wind_fixture.h"

namespace {

// Runs the same panel procedures against a real window, with elements added by hand in place of a
// layout. SetUp brings up the sound layer, installs the real service table, opens the menu
// resource and creates the window. A test then adds the elements it needs, sends set-up, changes
// element values as a user would and sends accept. The elements must exist before set-up, since
// that is when the values and the menu are put into them.
class SmPrefsWindowTest : public WindFixture {
 protected:
  OS_RESFILE menus = 0;
  QVWIND* w = nullptr;

  void SetUp() override {
    WindFixture::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    ASSERT_EQ(SM_INIT(), 1);
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
    QV_UI_INSTALL(QV_UI_TABLE());
    menus = SmOutputMenuResource();
    ASSERT_NE(menus, 0);
    w = New();
    ASSERT_NE(w, nullptr);
  }
  void TearDown() override {
    QV_UI_INSTALL(nullptr);
    WindFixture::TearDown();
    // The menu is found by its id, since the fixture keeps no pointer to it, and goes before the
    // resource file behind it is closed. Left alive, it would still be found under that id by the
    // next test.
    if (QVMENU* m = QV_MENU_GET_REF(kSM_PREFS_MENU)) QV_MENU_KILL(m);
    if (menus) OS_RES_CLOSE(menus);
    OS_SOUND_RESET_DEVICES();
  }
  // Makes an element 18 high at the given top. A failed EXPECT does not end the test, so the null
  // comes back and the caller has to assert on it.
  QVELEMENT* Element(u16 kind, u16 index, i16 top) {
    const QVRECT r{top, 10, i16(top + 18), 300};
    QVELEMENT* e = QV_ELEMENT_ADD(w, kind, index, &r, 0, nullptr, 0);
    EXPECT_NE(e, nullptr);
    return e;
  }
};

TEST_F(SmPrefsWindowTest, TheOutputPopUpListsTheOutputsAndAConfirmReadsThePickedItem) {
  QVELEMENT* output = Element(kQVELEM_USER, kSM_PREFS_OUTPUT, 10);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE("Speakers", kOS_SOUND_NULL));
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  p.output = 2;
  ASSERT_EQ(_SM_CHANNEL_PREFS(w, kPP_MSG_SETUP, 0, 0, nullptr, 0, &p), 1u);
  ASSERT_NE(output->menu, nullptr);
  ASSERT_EQ(QV_MENU_COUNT_ITEMS(output->menu), 3);
  const std::string want[] = {"System Default Output", kOS_SOUND_DEFAULT, "Speakers"};
  // Items count from 1 and the expected names from 0, hence the i - 1. The text is a Pascal
  // string: its length is in byte 0 and its characters start at byte 1.
  for (i16 i = 1; i <= 3; ++i) {
    Str255 text{};
    QV_MENU_GET_ITEM_TEXT(output->menu, i, text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]), want[i - 1]);
  }
  // Output 2 is shown as item 3, because item 1 stands for output 0.
  EXPECT_EQ(output->value, 3u);
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(w, kSM_PREFS_OUTPUT));
  // the user picks the second item
  QV_ELEMENT_SETVAL(w, kSM_PREFS_OUTPUT, 2);
  // Item 2 is read back as output 1, the first device after the system default.
  ASSERT_EQ(_SM_CHANNEL_PREFS(w, kPP_MSG_ACCEPT, 0, 0, nullptr, 0, &p), 1u);
  EXPECT_EQ(p.output, 1);
  _SM_CHANNEL_PREFS(w, kPP_MSG_TEARDOWN, 0, 0, nullptr, 0, &p);
}

TEST_F(SmPrefsWindowTest, WithoutAnOutputTheDisabledPopUpKeepsTheStoredOutput) {
  QVELEMENT* output = Element(kQVELEM_USER, kSM_PREFS_OUTPUT, 10);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT));
  ASSERT_TRUE(OS_SOUND_DEVICES().empty());
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  p.output = 3;  // an output of a machine it was set up on
  ASSERT_EQ(_SM_CHANNEL_PREFS(w, kPP_MSG_SETUP, 0, 0, nullptr, 0, &p), 1u);
  ASSERT_NE(output->menu, nullptr);
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(output->menu), 1);
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, kSM_PREFS_OUTPUT)) << "one disabled item";
  // The pop-up shows item 1, which would be read back as output 0. As it is disabled, accept
  // leaves the stored 3 alone, and the channel keeps its choice for when the device is back.
  ASSERT_EQ(_SM_CHANNEL_PREFS(w, kPP_MSG_ACCEPT, 0, 0, nullptr, 0, &p), 1u);
  EXPECT_EQ(p.output, 3) << "kept, not moved to the default output";
  _SM_CHANNEL_PREFS(w, kPP_MSG_TEARDOWN, 0, 0, nullptr, 0, &p);
}

TEST_F(SmPrefsWindowTest, TheSoundSystemCheckBoxesShowTheSettingsAndAreReadBack) {
  const u16 checks[] = {kSM_PREFS_REPLAY, kSM_PREFS_SILENCE, kSM_PREFS_MOVIE_FOR_ALL, kSM_PREFS_ASYNC_READS,
                        kSM_PREFS_MONITOR};
  i16 top = 10;
  // The top moves on by 20 before each use, giving 30, 50, 70 and so on, so boxes 18 high do not
  // overlap.
  for (u16 c : checks) ASSERT_NE(Element(kQVELEM_CHECKBOX, c, top += 20), nullptr);
  SmSettings* s = SM_SETTINGS();
  // Neighbouring settings get opposite values, so two boxes wired the wrong way round would show.
  s->replay = 1, s->silence = 0, s->movieForAll = 1, s->asyncReads = 0, s->monitor = 1;
  ASSERT_EQ(SM_PREFS(w, kPP_MSG_SETUP, 0, 0, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, kSM_PREFS_REPLAY), 1);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, kSM_PREFS_SILENCE), 0);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, kSM_PREFS_MONITOR), 1);
  // the user turns each one over
  for (u16 c : checks) QV_ELEMENT_SETVAL(w, c, QV_ELEMENT_GETVAL(w, c) ? 0 : 1);
  ASSERT_EQ(SM_PREFS(w, kPP_MSG_ACCEPT, 0, 0, nullptr, 0, nullptr), 1u);
  // SM_SETTINGS gave a pointer to the live record, so the same pointer sees what accept wrote,
  // with no second fetch.
  EXPECT_EQ(s->replay, 0);
  EXPECT_EQ(s->silence, 1);
  EXPECT_EQ(s->movieForAll, 0);
  EXPECT_EQ(s->asyncReads, 1);
  EXPECT_EQ(s->monitor, 0);
}

}  // namespace
