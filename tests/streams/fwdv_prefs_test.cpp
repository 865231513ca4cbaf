// The FireWire DV settings panels through a recording window layer: a script hits elements the
// way the window layer reports them, and reads back what each panel shows and stores.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/qv_ui_services.h"
#include "platform/os_firewire.h"
#include "streams/fwdv.h"

namespace {

std::string S(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// What the panel shows and what it reads back are the same maps, so a script can play the operator
// by writing to values or titles directly. As in the monitor test, the object's address serves as
// the opaque window handle.
struct FakePanel {
  u16 id = 0;
  u32 style = 0;
  QVWINDHOOK hook = nullptr;
  void* userData = nullptr;
  u16 result = 0;
  std::map<u16, i32> values;
  std::map<u16, u8> enabled;
  std::map<u16, std::string> titles;
  std::map<u16, std::string> labels;
  std::map<u16, std::pair<f64, f64>> ranges;
  std::map<u16, i16> menus;
  // The list dialog: its title, its rows' texts, the row the script picks (0 none).
  int lists = 0;
  std::string listTitle;
  std::vector<std::string> rows;
  u16 preselected = 0;
  u16 pick = 0;

  QVWIND* Window() { return reinterpret_cast<QVWIND*>(this); }
  // Reports the hit and changes nothing itself. If a box flips, the panel's hook did it through
  // elementSetValue, which is what the scripts check.
  void Hit(u16 element) { hook(Window(), 14, 0, element, nullptr, 0, userData); }
  // The new item is stored before message 35 goes out, so the hook finds the same choice whether
  // it reads the element or the message's argument.
  void Choose(u16 element, u32 item) {
    values[element] = i32(item);
    hook(Window(), 35, 1, element, nullptr, item, userData);
  }
};

FakePanel* gPanel = nullptr;
std::function<void(FakePanel&)> gScript;
FakePanel* Of(void* w) { return static_cast<FakePanel*>(w); }

class FwdvPrefsTest : public LoggedTest {
 protected:
  QVUISERVICES ui{};
  FakePanel panel;
  FwdvPrefs prefs{};

  void SetUp() override {
    LoggedTest::SetUp();
    gPanel = &panel;
    gScript = nullptr;
    // Runs the whole modal dialog inside one call: the hook gets 18 to fill the panel, the script
    // acts as the operator, then the result is returned. FWDV_EDIT_PREFS therefore comes back only
    // after the script has ended, and a script that closes nothing leaves the result at 0 on a
    // fresh panel.
    ui.dlgDo = [](u16 id, u32 style, QVWINDHOOK hook, void* userData) -> u16 {
      gPanel->id = id;
      gPanel->style = style;
      gPanel->hook = hook;
      gPanel->userData = userData;
      hook(gPanel->Window(), 18, 0, 0, nullptr, 0, userData);
      if (gScript) gScript(*gPanel);
      return gPanel->result;
    };
    ui.dialogDone = [](void* w, u16 result) { Of(w)->result = result; };
    ui.elementSetValue = [](QVWIND* w, u16 e, i32 v) { Of(w)->values[e] = v; };
    ui.elementGetValue = [](QVWIND* w, u16 e) -> i32 { return Of(w)->values[e]; };
    ui.elementSetState = [](QVWIND* w, u16 e, u8 on) { Of(w)->enabled[e] = on; };
    ui.elementSetTitle = [](QVWIND* w, u16 e, ConstStringPtr t) { Of(w)->titles[e] = S(t); };
    ui.elementGetText = [](QVWIND* w, u16 e, StringPtr t, u16 max) {
      const std::string& s = Of(w)->titles[e];
      // Clips to the caller's limit and writes the length byte first: "Backup" becomes 6 followed
      // by its six letters.
      t[0] = u8(std::min<size_t>(s.size(), max));
      std::memcpy(t + 1, s.data(), t[0]);
    };
    ui.numberFieldInit = [](QVWIND* w, u16 e, ConstStringPtr label, u16, u16, f64 lo, f64 hi) -> u8 {
      Of(w)->labels[e] = S(label);
      Of(w)->ranges[e] = {lo, hi};
      return 1;
    };
    // Returns the number exactly as stored, without applying the range given to numberFieldInit,
    // so a limit seen in the saved record was enforced by the panel.
    ui.numberFieldValue = [](QVWIND* w, u16 e) -> f64 { return Of(w)->values[e]; };
    ui.textFieldInit = [](QVWIND* w, u16 e, ConstStringPtr label, u16) -> u8 {
      Of(w)->labels[e] = S(label);
      return 1;
    };
    ui.popupSetItems = [](QVWIND* w, u16 e, i16 menu, const u8* const*, const u8*, u16, u16 chosen) {
      Of(w)->menus[e] = menu;
      Of(w)->values[e] = chosen;
    };
    // Rows are asked for by index from 0, while the answer counts from 1 and 0 means nothing was
    // picked: with two decks, pick 2 is the row made for index 1.
    ui.askListItem = [](ConstStringPtr title, u16 count, u16 preselected, QVLISTROWPROC row, const void* list) -> u16 {
      ++gPanel->lists;
      gPanel->listTitle = S(title);
      gPanel->preselected = preselected;
      gPanel->rows.clear();
      for (u16 i = 0; i < count; ++i) {
        Str255 text;
        row(list, i, text);
        gPanel->rows.push_back(S(text));
      }
      return gPanel->pick;
    };
    QV_UI_INSTALL(&ui);
    FWDV_INIT_PREFS(&prefs);
  }
  void TearDown() override {
    QV_UI_INSTALL(nullptr);
    OS_FW_BUS_DESTROY();
    gPanel = nullptr;
    gScript = nullptr;
    LoggedTest::TearDown();
  }
};

TEST_F(FwdvPrefsTest, AZeroedRecordShowsTheDefaultSizesAndKeepsThemWhenCancelled) {
  // Overwrites the initialised record from SetUp, so both sizes really start at 0 and the 25 and
  // 125 shown must come from the panel code.
  std::memset(&prefs, 0, sizeof prefs);
  gScript = [](FakePanel& p) {
    EXPECT_EQ(p.values[12], 25);
    EXPECT_EQ(p.values[14], 125);
    EXPECT_EQ(p.labels[12], "Playback Buffer Size");
    EXPECT_EQ(p.ranges[12], (std::pair<f64, f64>{1, 500}));
    EXPECT_EQ(p.labels[14], "Capture Buffer Size");
    EXPECT_EQ(p.ranges[14], (std::pair<f64, f64>{125, 10000}));
    EXPECT_EQ(p.labels[17], "Streaming TCP/IP Port");
    EXPECT_EQ(p.labels[24], "Mirror Storage Path");
    EXPECT_EQ(p.titles[8], "DV Settings:");
    EXPECT_EQ(p.titles[16], "Device Type:");
    EXPECT_EQ(p.values[5], 1) << "device type 0";
    EXPECT_EQ(p.values[9], 1) << "any device with id 0";
    // A typed value that must be lost. After the cancel the record holds 25, neither the 300 typed
    // nor the original 0: the defaults are written to the record even though the edit is given up.
    p.values[12] = 300;
    p.Hit(2);  // cancelled
  };
  EXPECT_EQ(FWDV_EDIT_PREFS(&prefs, 0), 0);
  EXPECT_EQ(panel.id, 4902);
  EXPECT_EQ(panel.style, 16u);
  EXPECT_EQ(prefs.playBuffer, 25u);
  EXPECT_EQ(prefs.captureBuffer, 125u);
}

TEST_F(FwdvPrefsTest, WithoutADeviceNoListShowsAndTheIdStays) {
  const struct {
    // With id 0 the any-device box starts on; the script turns it off, but with no device to
    // choose it is on again at the end. Id 0x1234 keeps the box off and stays stored, though no
    // such device is present.
    u64 id;
    i32 anyAfter;
  } kCases[] = {{0, 1}, {0x1234, 0}};
  for (const auto& c : kCases) {
    // Assigned in place, so gPanel stays valid, while the values, list count and result of the
    // round before are wiped.
    panel = FakePanel{};
    prefs.deviceId = c.id;
    gScript = [](FakePanel& p) {
      if (p.values[9]) p.Hit(9);  // the any-device box off
      EXPECT_EQ(p.values[9], 0);
      p.Hit(3);
      EXPECT_EQ(p.lists, 0);
      p.Hit(1);
    };
    ASSERT_EQ(FWDV_EDIT_PREFS(&prefs, 0), 1);
    EXPECT_EQ(prefs.deviceId, c.id);
    EXPECT_EQ(panel.values[9], c.anyAfter);
  }
}

TEST_F(FwdvPrefsTest, TheDeviceListRowsNameEachDeviceAndItsId) {
  OS_FW_BUS_CREATE();
  ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{0x0800460102030405ull, "Deck A", false, false, ""}));
  ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{0x08004601AABBCCDDull, "Deck B", false, true, ""}));
  prefs.deviceId = 0;
  panel.pick = 2;
  gScript = [](FakePanel& p) {
    p.Hit(9);  // any device off
    p.Hit(3);
    p.Hit(1);
  };
  ASSERT_EQ(FWDV_EDIT_PREFS(&prefs, 0), 1);
  EXPECT_EQ(panel.lists, 1);
  EXPECT_EQ(panel.listTitle, "Select a FireWire DV Device");
  // Id 0 matches neither deck, and the list then opens with its first row preselected.
  EXPECT_EQ(panel.preselected, 1);
  EXPECT_EQ(panel.rows, (std::vector<std::string>{"Deck A - 0800460102030405", "Deck B - 08004601aabbccdd"}));
  EXPECT_EQ(prefs.deviceId, 0x08004601AABBCCDDull);
}

TEST_F(FwdvPrefsTest, RecordingKindsMapToPopUpItems) {
  // Three kinds have items of their own. Any other kind, such as 0x12345678, shows as item 1, and
  // accepting the panel then replaces it with 0 even if the operator touched nothing.
  const struct {
    u32 kind;
    u16 item;
    u32 stored;
  } kCases[] = {{0xFF000002u, 3, 0xFF000002u}, {0xFF000012u, 4, 0xFF000012u}, {0xFF000000u, 5, 0xFF000000u},
                {0x12345678u, 1, 0}, {0, 1, 0}};
  for (const auto& c : kCases) {
    panel = FakePanel{};
    prefs.recordKind = c.kind;
    gScript = [](FakePanel& p) { p.Hit(1); };
    ASSERT_EQ(FWDV_EDIT_PREFS(&prefs, 0), 1);
    EXPECT_EQ(panel.menus[20], 4900);
    EXPECT_EQ(panel.values[20], c.item) << std::hex << c.kind;
    EXPECT_EQ(prefs.recordKind, c.stored) << std::hex << c.kind;
  }
  panel = FakePanel{};
  gScript = [](FakePanel& p) {
    p.Choose(20, 4);
    p.Hit(1);
  };
  ASSERT_EQ(FWDV_EDIT_PREFS(&prefs, 0), 1);
  EXPECT_EQ(prefs.recordKind, 0xFF000012u);
}

TEST_F(FwdvPrefsTest, TheTranscoderBoxEnablesItsDependentsAndFlagsAreKept) {
  prefs.options = kFWDV_ORMIX | kFWDV_AUDIO_METER | kFWDV_LOOP;
  prefs.deviceType = kFWDV_TYPE_SWITCH;
  gScript = [](FakePanel& p) {
    EXPECT_EQ(p.values[10], 0);
    EXPECT_EQ(p.values[11], 1);
    EXPECT_EQ(p.values[18], 1);
    EXPECT_EQ(p.values[15], 1);
    // ORMIX is set in the record, yet its box and dependants are dimmed because the transcoder is
    // off. Its value is still shown as 1, so dimming doesn't clear it.
    for (u16 e : {11, 18, 13, 17}) EXPECT_EQ(p.enabled[e], 0) << e;
    EXPECT_EQ(p.enabled[4], 1) << "auto switch with type 2";
    p.Hit(10);
    for (u16 e : {11, 18, 13, 17}) EXPECT_EQ(p.enabled[e], 1) << e;
    // This hit turns ORMIX off, which dims 13 and 17. Element 18 stays enabled because it depends
    // on the transcoder alone.
    p.Hit(11);
    EXPECT_EQ(p.enabled[13], 0);
    EXPECT_EQ(p.enabled[17], 0);
    EXPECT_EQ(p.enabled[18], 1);
    p.Hit(10);  // transcoder off again
    p.Hit(6);   // type 1
    EXPECT_EQ(p.enabled[4], 0);
    // Written straight into the fake field, past its range check. The saved port must be held to
    // 65535, the largest 16-bit value, rather than wrap to 4464.
    p.values[17] = 70000;  // beyond the port's range
    p.titles[24] = "Backup";
    p.Hit(1);
  };
  ASSERT_EQ(FWDV_EDIT_PREFS(&prefs, 0), 1);
  EXPECT_EQ(prefs.options, u32(kFWDV_AUDIO_METER | kFWDV_LOOP)) << "ORMIX cleared by its hit, the meter kept";
  EXPECT_EQ(prefs.deviceType, kFWDV_TYPE_AVC);
  EXPECT_EQ(prefs.streamPort, 65535);
  EXPECT_EQ(S(prefs.mirrorPath), "Backup");
}

TEST_F(FwdvPrefsTest, TheTapePanelEditsTheIdAndTheSeekFlag) {
  prefs.deviceId = 0x42;
  gScript = [](FakePanel& p) {
    EXPECT_EQ(p.titles[4], "VTR Settings:");
    EXPECT_EQ(p.values[5], 0);
    EXPECT_EQ(p.enabled[3], 1);
    EXPECT_EQ(p.values[6], 0);
    // Turning box 5 on means any device: it dims the device button, and accepting the panel
    // replaces the stored 0x42 with 0.
    p.Hit(5);
    EXPECT_EQ(p.enabled[3], 0);
    p.Hit(6);
    p.Hit(1);
  };
  ASSERT_EQ(FWDV_EDIT_PREFS(&prefs, 1), 1);
  EXPECT_EQ(panel.id, 4903);
  EXPECT_EQ(prefs.deviceId, 0u);
  EXPECT_TRUE(prefs.options & kFWDV_DECK_SEEKS);
}

TEST_F(FwdvPrefsTest, HeadlessThereIsNoPanel) {
  QV_UI_INSTALL(nullptr);
  FwdvPrefs before = prefs;
  EXPECT_EQ(FWDV_EDIT_PREFS(&prefs, 0), 0);
  EXPECT_EQ(FWDV_EDIT_PREFS(nullptr, 1), 0);
  // Both sizes are 0 after FWDV_INIT_PREFS, so comparing the whole record also catches default
  // sizes filled in before the missing window layer is noticed.
  EXPECT_EQ(std::memcmp(&before, &prefs, sizeof prefs), 0);
}

}  // namespace
