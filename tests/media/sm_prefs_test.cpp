// The sound layer's settings: the "Sound System" panel (its fields, their ranges, what a confirm
// writes and what it refuses), the channel panel's output pop-up and capture set-up, the dialog
// headless, and the silence keeper on the stopped clock.
#include "media/sm_prefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/pp.h"
#include "framework/smpte.h"
#include "media/sm_ui_fake.h"
#include "platform/os_clock.h"
#include "platform/os_menu.h"
#include "platform/os_res.h"
#include "platform/os_sound.h"

namespace {

// Sends set-up, accept, hit and teardown messages straight to the two panel procedures and
// compares what they ask of SmUiFake with what ends up in the settings or the channel record. A
// test first fills the record, then sends set-up so that the fake holds the shown values, scripts
// the user's answers and sends accept. The settings, the device registry, the installed window
// layer and the stream fabric are global, so SetUp puts the defaults in place and TearDown undoes
// what a test left. The last test leaves the panels aside and moves the clock to watch the silence
// channels refill.
class SmPrefsTest : public LoggedTest {
 protected:
  OS_RESFILE menus = 0;
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    ASSERT_EQ(SM_INIT(), 1);
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
    SmUiFake::Install();
  }
  void TearDown() override {
    _SM_SILENCE_KILL();
    QV_UI_INSTALL(nullptr);
    if (menus) OS_RES_CLOSE(menus);
    OS_SOUND_RESET_DEVICES();
    // The capture test expects its first set-up call to fail for want of a fabric, so none may
    // stay registered from an earlier test.
    SM_REC_SET_STREAMS(nullptr);
    LoggedTest::TearDown();
  }
  void OutputMenu() {
    menus = SmOutputMenuResource();
    ASSERT_NE(menus, 0);
  }
  static u32 System(i16 message) { return SM_PREFS(SmUiFake::Window(), message, 0, 0, nullptr, 0, nullptr); }
  static u32 Channel(i16 message, SmChannelPrefs* p, u16 a = 0) {
    return _SM_CHANNEL_PREFS(SmUiFake::Window(), message, a, 0, nullptr, 0, p);
  }
  static void Script(u16 element, i32 value) { SmUiFake::scripted[{SmUiFake::Window(), element}] = value; }
  static i32 Shown(u16 element) { return SmUiFake::values[{SmUiFake::Window(), element}]; }
};

TEST_F(SmPrefsTest, TheSoundSystemPanelShowsTheSettingsInFieldsWhoseRangesFitTheRecord) {
  SmSettings* s = SM_SETTINGS();
  s->localSeconds = 3, s->networkSeconds = 9, s->buffers = 4, s->silence = 1, s->monitor = 1, s->replay = 0;
  ASSERT_EQ(System(kPP_MSG_SETUP), 1u);
  std::vector<std::string> numbers, focus;
  // A recorded line reads "number", element, label, type, range. The first eight characters plus
  // the text from the last space keep the element and its range and drop the label and type. This
  // works while the element has one digit.
  for (const std::string& c : SmUiFake::calls) {
    if (c.rfind("number ", 0) == 0) numbers.push_back(c.substr(0, 8) + c.substr(c.rfind(' ')));
    if (c.rfind("focus ", 0) == 0) focus.push_back(c);
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"number 1 1..65535", "number 2 1..65535", "number 3 2..100"}));
  EXPECT_EQ(focus, (std::vector<std::string>{"focus 1", "focus 2", "focus 3"}));
  EXPECT_EQ(Shown(1), 3);
  EXPECT_EQ(Shown(2), 9);
  EXPECT_EQ(Shown(3), 4);
  EXPECT_EQ(Shown(4), 0);
  EXPECT_EQ(Shown(5), 1);
  EXPECT_EQ(Shown(9), 1);
}

// The refused rows expect 1, 4 and 2, the defaults set at the top of each round. As a u16, 65536
// would become 0 and 100000000 would become 57600, which looks like a valid number of seconds, so
// the check has to come before the narrowing.
TEST_F(SmPrefsTest, AConfirmWritesWhatFitsAndRefusesWhatTheFieldsCannotHold) {
  struct Case {
    const char* what;
    i32 local, network, buffers;
    u16 wantLocal, wantNetwork, wantBuffers;
  } cases[] = {
      {"in range", 5, 65535, 100, 5, 65535, 100},
      {"small", 2, 7, 3, 2, 7, 3},
      {"a u16 would wrap", 65536, 100000000, 2, 1, 4, 2},
      {"one buffer", 1, 4, 1, 1, 4, 2},
      {"too many buffers", 1, 4, 101, 1, 4, 2},
      {"no seconds", 0, 0, 2, 1, 4, 2},
  };
  for (const Case& c : cases) {
    // Without this reset a refused value would leave the numbers of the case before, such as 2, 7,
    // 3, and not the defaults the table expects.
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
    System(kPP_MSG_SETUP);
    Script(1, c.local), Script(2, c.network), Script(3, c.buffers);
    // The boxes are scripted against both outcomes: replay and monitor off, the three others on.
    Script(4, 0), Script(5, 1), Script(6, 1), Script(8, 1), Script(9, 0);
    ASSERT_EQ(System(kPP_MSG_ACCEPT), 1u);
    const SmSettings* s = SM_SETTINGS();
    EXPECT_EQ(s->localSeconds, c.wantLocal) << c.what;
    EXPECT_EQ(s->networkSeconds, c.wantNetwork) << c.what;
    EXPECT_EQ(s->buffers, c.wantBuffers) << c.what;
    EXPECT_EQ(s->replay, 0) << c.what;
    // One sum covers the three boxes scripted to 1; if one of them were dropped it would come to
    // 2.
    EXPECT_EQ(s->silence + s->movieForAll + s->asyncReads, 3) << c.what;
    EXPECT_EQ(s->monitor, 0) << c.what;
  }
}

TEST_F(SmPrefsTest, TheOutputPopUpListsTheDevicesAfterTheDefaultAndSetsTheIndex) {
  OutputMenu();
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE("Speakers", kOS_SOUND_NULL));
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  // Outputs count from 0 for the system default, pop-up items from 1, so output 2 must show as
  // item 3, "Speakers".
  p.output = 2;
  ASSERT_EQ(Channel(kPP_MSG_SETUP, &p), 1u);
  EXPECT_EQ(SmUiFake::menuItems, (std::vector<std::string>{"System Default Output", kOS_SOUND_DEFAULT, "Speakers"}));
  EXPECT_EQ(Shown(kSM_PREFS_OUTPUT), 3);
  // With devices present the pop-up is left enabled, so no state call is made at all.
  EXPECT_EQ(SmUiFake::Count("state"), 0u);
  Script(kSM_PREFS_OUTPUT, 1);
  Channel(kPP_MSG_ACCEPT, &p);
  EXPECT_EQ(p.output, 0) << "the first item is the system's default output";
  Script(kSM_PREFS_OUTPUT, 4);  // no such item: no such output is stored
  Channel(kPP_MSG_ACCEPT, &p);
  EXPECT_EQ(p.output, 0);
  Channel(kPP_MSG_TEARDOWN, &p);
}

TEST_F(SmPrefsTest, WithoutOutputDevicesThePopUpShowsOneDisabledItemAndTheKeeperStartsNothing) {
  OutputMenu();
  // The default device is the one entry the registry starts with, so removing it leaves none.
  ASSERT_TRUE(OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT));
  EXPECT_EQ(SM_GET_COMPONENT_OUTPUT_COUNT(), 0);
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  Channel(kPP_MSG_SETUP, &p);
  EXPECT_EQ(SmUiFake::menuItems, std::vector<std::string>{"System Default Output"});
  EXPECT_EQ(Shown(kSM_PREFS_OUTPUT), 1);
  // The single item is still chosen, but the element is switched off, exactly once.
  EXPECT_EQ(SmUiFake::Count("state 1 0"), 1u);
  Channel(kPP_MSG_TEARDOWN, &p);
  // With no device the keeper counts 0 and has no slot, so there is no channel to feed or to free.
  _SM_SILENCE_FIX();
  EXPECT_EQ(_SM_SILENCE_DEVICES(), 0);
  EXPECT_EQ(_SM_SILENCE_SLOT(0), nullptr);
  SM_FILL_OUTPUT_MENU(nullptr);  // nothing to fill
}

AcapSettings* gConfigured = nullptr;
bool Configure(AcapSettings* s) {
  gConfigured = s;
  return true;
}

TEST_F(SmPrefsTest, TheCaptureButtonOpensTheSetUpOnTheChannelsOwnSettings) {
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  EXPECT_FALSE(SM_REC_CONFIG(&p.capture)) << "no stream fabric: no set-up";
  SM_REC_STREAMS streams{};
  streams.captureConfig = Configure;
  SM_REC_SET_STREAMS(&streams);
  EXPECT_EQ(Channel(kPP_MSG_HIT, &p, kSM_PREFS_CAPTURE_SETUP), 1u);
  // The addresses must be equal: the set-up edits the capture settings inside the channel record
  // and not a copy of them.
  EXPECT_EQ(gConfigured, &p.capture);
  gConfigured = nullptr;
}

TEST_F(SmPrefsTest, HeadlessTheDialogChangesNothing) {
  QV_UI_INSTALL(nullptr);
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  // Output 7 has no device behind it here, so a dialog that corrected the record before giving up
  // would show in the comparison below.
  p.output = 7;
  const SmChannelPrefs before = p;
  EXPECT_FALSE(SM_CHANNEL_PREFS(&p));
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

TEST_F(SmPrefsTest, TheSilenceKeeperServesTheFirst32DevicesForAsLongAsItRuns) {
  // Numbers 2 to 33 add 32 null devices to the default one, which makes 33, one more than there
  // are slots.
  for (int i = 2; i <= 33; ++i) ASSERT_TRUE(OS_SOUND_ADD_DEVICE("Null " + std::to_string(i), kOS_SOUND_NULL));
  ASSERT_EQ(SM_GET_COMPONENT_OUTPUT_COUNT(), 33);
  _SM_SILENCE_FIX();
  // The device count is the full 33 although just the first 32 get a slot, so it must not be used
  // as the bound for slot numbers.
  EXPECT_EQ(_SM_SILENCE_DEVICES(), 33);
  for (u16 i = 0; i < kSM_SILENCE_SLOTS; ++i) {
    SmSilenceSlot* s = _SM_SILENCE_SLOT(i);
    ASSERT_NE(s, nullptr) << i;
    // Rates are 16.16 fixed point, with the whole hertz in the upper half.
    EXPECT_EQ(s->out->rate, 44100u << 16);
    EXPECT_EQ(s->out->frames, kSM_SILENCE_FRAMES);
    EXPECT_EQ(OS_SOUND_GET_VOLUME(s->out->channel), 0x01000100u);
  }
  EXPECT_EQ(_SM_SILENCE_SLOT(kSM_SILENCE_SLOTS), nullptr) << "the 33rd device has none";
  for (int second = 0; second < 3; ++second) {
    // One microsecond more than a second takes the clock past the second's boundary, not just up
    // to it. Each channel is then settled before the next advance, so the count read below doesn't
    // depend on timing.
    OS_CLOCK_ADVANCE_US(1000001);
    for (u16 i = 0; i < kSM_SILENCE_SLOTS; ++i) ASSERT_TRUE(OS_SOUND_SETTLE(_SM_SILENCE_SLOT(i)->out->channel));
  }
  for (u16 i = 0; i < kSM_SILENCE_SLOTS; ++i) {
    // Three advances leave four buffers queued, one more than the seconds that passed, so the
    // channel has not run dry and still counts as busy.
    EXPECT_EQ(_SM_SILENCE_SLOT(i)->queued.load(), 4u) << i;
    EXPECT_TRUE(OS_SOUND_BUSY(_SM_SILENCE_SLOT(i)->out->channel)) << i;
  }
  _SM_SILENCE_KILL();
  EXPECT_EQ(_SM_SILENCE_SLOT(0), nullptr);
}

}  // namespace
