// The "Audio Digitizer Setup:" dialog through a recording window layer: a script hits elements and
// chooses pop-up items the way the window layer reports them, and reads back what the dialog set.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/qv_ui_services.h"
#include "streams/acap.h"
#include "platform/os_sndconv.h"
#include "streams/codec.h"
#include "streams/streams_fixture.h"

namespace {

// Stands in for a window: the dialog's calls fill the maps, and the script reads them and sends
// messages back through the stored hook. Hit and Choose change no map themselves, so a value seen
// after them was written by the dialog. Reading with [] an element that was never set gives 0 or
// an empty entry.
struct FakeDialog {
  u16 id = 0;
  QVWINDHOOK hook = nullptr;
  void* userData = nullptr;
  u16 result = 0;
  std::map<u16, i32> values;
  std::map<u16, u8> enabled;
  std::map<u16, std::string> titles;
  std::map<u16, std::vector<std::string>> items;
  std::map<u16, std::vector<u8>> itemsOn;
  std::map<u16, i16> menus;

  // The handle is this object's own address in disguise, and Of turns it back. Nothing may read it
  // as a real QVWIND.
  QVWIND* Window() { return reinterpret_cast<QVWIND*>(this); }
  // Message 14 reports a hit on an element. Message 35, below, reports a changed value, with 1 in
  // the argument where a hit has 0.
  void Hit(u16 element) { hook(Window(), 14, 0, element, nullptr, 0, userData); }
  // A pop-up item or a number the user gave.
  void Choose(u16 element, u32 value) { hook(Window(), 35, 1, element, nullptr, value, userData); }
};

// The service table holds plain functions that cannot capture the fixture, and DlgDo is given no
// window, so it finds the dialog through this global.
FakeDialog* gDialog = nullptr;
std::function<void(FakeDialog&)> gScript;

FakeDialog* Of(void* w) { return static_cast<FakeDialog*>(w); }

// Runs the whole dialog inside the call: the set-up message 18 first, so the elements are filled,
// then the script, then the result that dialogDone stored. The result is reset on entry, so a run
// in which nobody ends the dialog returns 0 even after an earlier confirmed one. The maps are not
// cleared between runs.
u16 DlgDo(u16 id, u32, QVWINDHOOK hook, void* userData) {
  gDialog->id = id;
  gDialog->result = 0;
  gDialog->hook = hook;
  gDialog->userData = userData;
  // as the window layer does, a nonzero answer to the set-up message refuses the dialog
  if (hook(gDialog->Window(), 18, 0, 0, nullptr, 0, userData)) return 0;
  if (gScript) gScript(*gDialog);
  return gDialog->result;
}

class AcapSetupTest : public StreamsTest {
 protected:
  QVUISERVICES ui{};
  FakeDialog dialog;
  AcapSettings settings{};

  void SetUp() override {
    StreamsTest::SetUp();
    OS_SCOM_RESET();
    gDialog = &dialog;
    gScript = nullptr;
    ui.dlgDo = DlgDo;
    // Ending the dialog just stores the result; the script goes on to its next line, so a hit on 1
    // or 2 belongs at its end.
    ui.dialogDone = [](void* w, u16 result) { Of(w)->result = result; };
    ui.elementSetValue = [](QVWIND* w, u16 e, i32 v) { Of(w)->values[e] = v; };
    ui.elementSetState = [](QVWIND* w, u16 e, u8 on) { Of(w)->enabled[e] = on; };
    ui.elementSetTitle = [](QVWIND* w, u16 e, ConstStringPtr t) { Of(w)->titles[e] = P2S(t); };
    // A call without items records the menu and the chosen item and keeps the texts from before.
    // The texts are copied, so later checks do not depend on the caller's arrays.
    ui.popupSetItems = [](QVWIND* w, u16 e, i16 menu, const u8* const* items, const u8* on, u16 count, u16 chosen) {
      FakeDialog* d = Of(w);
      d->menus[e] = menu;
      if (items) {
        d->items[e].clear();
        d->itemsOn[e].clear();
        for (u16 i = 0; i < count; ++i) d->items[e].push_back(P2S(items[i])), d->itemsOn[e].push_back(on[i]);
      }
      d->values[e] = chosen;
    };
    QV_UI_INSTALL(&ui);
    ACAP_INIT_PREFS(&settings);
    QV_PSTR_FROM_C(settings.digitizer, "Test Tone", 63);
    settings.digitizerKind = kACAP_DEVICE;
  }
  void TearDown() override {
    QV_UI_INSTALL(nullptr);
    gDialog = nullptr;
    gScript = nullptr;
    StreamsTest::TearDown();
  }
  // The pop-up item of a text.
  static u16 Item(const FakeDialog& d, u16 element, const std::string& text) {
    const std::vector<std::string>& items = d.items.at(element);
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == text) return u16(i + 1);
    ADD_FAILURE() << "no item " << text << " in " << element;
    return 0;
  }
};

TEST_F(AcapSetupTest, MonoClearsAndDisablesTheSplitBox) {
  // The VU option is set as well, to show that clearing split leaves the other bit alone.
  settings.options = kACAP_SPLIT | kACAP_VU;
  gScript = [](FakeDialog& d) {
    EXPECT_EQ(d.enabled[30], 1);
    EXPECT_EQ(d.values[30], 1);
    d.Hit(10);
    EXPECT_EQ(d.values[10], 1);
    EXPECT_EQ(d.values[9], 0);
    EXPECT_EQ(d.enabled[30], 0) << "split only while stereo is chosen";
    EXPECT_EQ(d.values[30], 0);
    d.Hit(9);
    EXPECT_EQ(d.enabled[30], 1);
    EXPECT_EQ(d.values[30], 0) << "cleared, not remembered";
    // Back to mono after the detour through stereo, so the confirmed settings have one channel.
    d.Hit(10);
    d.Hit(1);
  };
  ASSERT_TRUE(ACAP_CONFIG(&settings));
  EXPECT_EQ(dialog.id, 3041);
  EXPECT_EQ(settings.channels, 1);
  EXPECT_EQ(settings.options, u32(kACAP_VU));
}

TEST_F(AcapSetupTest, ACodecWithoutEightBitInputDisablesTheEightBitRadio) {
  settings.bits = 8;
  // Static, so the script's lambda can use it without a capture. It therefore outlives the test
  // and is emptied before the search.
  static CodecEntry compressor;
  CodecEntry* list = nullptr;
  u16 count = 0;
  ASSERT_TRUE(CODEC_GET_LIST(1, &list, &count));
  compressor = CodecEntry{};
  // Keeps a copy of the entry, because the list is disposed of right after the loop. With several
  // matches the last one wins.
  for (u16 i = 0; i < count; ++i)
    if (list[i].type == kCODEC_COMPRESSOR && !(list[i].flags & kCODEC_ALLOWS_8BIT)) compressor = list[i];
  CODEC_DISPOSE_LIST(&list);
  ASSERT_NE(compressor.code, 0u) << "the registry has a 16-bit-only compressor";
  gScript = [](FakeDialog& d) {
    EXPECT_EQ(d.enabled[7], 1);
    EXPECT_EQ(d.values[7], 1) << "8-bit as the settings have it";
    EXPECT_EQ(d.titles[28], "No Compression");
    d.Choose(11, Item(d, 11, P2S(compressor.name)));
    EXPECT_EQ(d.enabled[7], 0);
    EXPECT_EQ(d.values[7], 0) << "a disabled radio is off";
    EXPECT_EQ(d.values[8], 1) << "the one left is on";
    EXPECT_EQ(d.titles[28], P2S(compressor.description));
    d.Choose(11, 2);  // the separator: nothing changes
    EXPECT_EQ(d.enabled[7], 0);
    d.Hit(1);
  };
  ASSERT_TRUE(ACAP_CONFIG(&settings));
  // The settings came in with 8 bits. Disabling that radio moved the choice to 16, and this is
  // what gets stored.
  EXPECT_EQ(settings.bits, 16);
  EXPECT_EQ(settings.compression, compressor.code);
  EXPECT_EQ(settings.codecKind, kCODEC_COMPRESSOR);
}

TEST_F(AcapSetupTest, ThePopUpsOfferTheDigitizersTheirSourcesAndRates) {
  gScript = [](FakeDialog& d) {
    EXPECT_EQ(d.items[3], (std::vector<std::string>{"Test Tone", "File Input", "Dummy"}));
    EXPECT_EQ(d.values[3], 1);
    EXPECT_EQ(d.items[4], (std::vector<std::string>{"Line", "Mic"}));
    EXPECT_EQ(d.values[4], 2) << "the settings' source";
    EXPECT_EQ(d.items[6], (std::vector<std::string>{"44.1KHz", "48KHz"}));
    EXPECT_EQ(d.values[6], 1);
    EXPECT_EQ(d.items[11].front(), "None");
    EXPECT_EQ(d.items[11][1], "-");
    EXPECT_EQ(d.itemsOn[11][1], 0);
    EXPECT_EQ(d.menus[25], 3045);
    EXPECT_EQ(d.values[25], 1) << "play-through off";
    EXPECT_EQ(d.titles[18], "Audio Digitizer Setup:");
    EXPECT_EQ(d.enabled[14], 1) << "the test tone has gain";
    // Rate and source are chosen before the digitizer, so the change to the dummy has to replace
    // choices already made for the test tone.
    d.Choose(6, 2);
    d.Choose(4, 1);
    d.Choose(3, 3);  // the dummy: no sources, no rates
    EXPECT_EQ(d.items[4], std::vector<std::string>{"Default"});
    EXPECT_EQ(d.itemsOn[4], std::vector<u8>{0});
    EXPECT_EQ(d.enabled[4], 0);
    EXPECT_EQ(d.items[6], std::vector<std::string>{"None"});
    EXPECT_EQ(d.enabled[14], 0);
    d.Hit(1);
  };
  ASSERT_TRUE(ACAP_CONFIG(&settings));
  EXPECT_EQ(P2S(settings.digitizer), "Dummy");
  EXPECT_EQ(settings.digitizerKind, kACAP_DUMMY);
  EXPECT_EQ(settings.sampleRate, 48000u << 16) << "no table: 48 kHz";
}

TEST_F(AcapSetupTest, ConfirmedNumbersAreKeptWithinTheirRanges) {
  gScript = [](FakeDialog& d) {
    // Above the range: 300 is cut to 150 %, stored as 1.5 x 65536 = 0x18000. The three zeros that
    // follow are below theirs and come back as 1.
    d.Choose(14, 300);  // gain in percent
    d.Choose(26, 0);    // buffer frames
    d.Choose(20, 0);    // start above
    d.Choose(24, 0);    // repeat
    // The first item means off, so the level is the item number less one: item 4 gives 3.
    d.Choose(25, 4);    // play-through level 3
    d.Choose(6, 2);     // 48 kHz
    // Element 31 is the VU box. The hit turns it on, and VU is then the one option stored.
    d.Hit(31);
    d.Hit(1);
  };
  ASSERT_TRUE(ACAP_CONFIG(&settings));
  EXPECT_EQ(settings.gain, 0x18000u) << "150 %";
  EXPECT_EQ(settings.blockFrames, 1);
  EXPECT_EQ(settings.voxStart, 1);
  EXPECT_EQ(settings.voxRepeat, 1);
  EXPECT_EQ(settings.playThrough, 3);
  EXPECT_EQ(settings.sampleRate, 48000u << 16);
  EXPECT_EQ(settings.options, u32(kACAP_VU));
}

TEST_F(AcapSetupTest, CancelAndNoWindowLayerLeaveTheSettingsAlone) {
  settings.options = kACAP_SPLIT;
  // Compared byte for byte after three different refusals: a cancel following real edits, a dialog
  // nobody answers, and no window layer at all.
  const AcapSettings before = settings;
  gScript = [](FakeDialog& d) {
    d.Hit(10);
    d.Choose(3, 3);
    d.Hit(2);
  };
  EXPECT_FALSE(ACAP_CONFIG(&settings));
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
  // Without a script dialogDone is not called by a hit, so the result stays at the 0 set on entry.
  gScript = nullptr;  // nobody answers: the layer ends the dialog with 0
  EXPECT_FALSE(ACAP_CONFIG(&settings));
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
  QV_UI_INSTALL(nullptr);
  EXPECT_FALSE(ACAP_CONFIG(&settings));
  EXPECT_FALSE(ACAP_CONFIG(nullptr));
}

}  // namespace
