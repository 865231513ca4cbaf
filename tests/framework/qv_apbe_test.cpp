// Appearance and behaviour settings: the stored layouts, the defaults and presets, what applying
// them puts in `ap`, the one-time conversion of the older " Look" record, and values from files
// brought back into range.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/ft_prefs.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/smpte.h"
#include "log_capture.h"
#include "platform/os_text.h"

namespace fs = std::filesystem;

namespace {

bool SameRgb(const OS_RGB& a, const OS_RGB& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

std::string Name(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

class Apbe : public LoggedTest {
 protected:
  void SetUp() override {
    OS_TEXT_PIN_BOX_FONT(true);
    LoggedTest::SetUp();
  }
  void TearDown() override {
    LoggedTest::TearDown();
    OS_TEXT_PIN_BOX_FONT(false);
  }
  std::vector<u8> File(const std::string& name) const {
    std::ifstream in(SettingsDir() + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void WriteFile(const std::string& name, const void* data, std::size_t n) const {
    std::ofstream out(SettingsDir() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(n));
  }
  // An older combined record with every field set to something the defaults do not have.
  static std::vector<u8> OldLook() {
    std::vector<u8> old(kQVAPBE_OLD_SIZE, 0);
    const u16 a[3] = {1000, 2000, 3000}, b[3] = {4000, 5000, 6000}, c[3] = {7000, 8000, 9000};
    std::memcpy(&old[0], a, 6);
    std::memcpy(&old[6], b, 6);
    std::memcpy(&old[12], c, 6);
    const u32 flags = (1u << 31) | (1u << 30) | (1u << 23);  // arrange, dialog focus, desktop window
    std::memcpy(&old[18], &flags, 4);
    const u16 mode = 2, style = 2, size1 = 10, size2 = 14, tc = 3, idle = 50, extra = 2;
    std::memcpy(&old[22], &mode, 2);
    std::memcpy(&old[24], &style, 2);
    std::memcpy(&old[26], &size1, 2);
    std::memcpy(&old[28], &size2, 2);
    old[30] = 6;
    std::memcpy(&old[31], "Monaco", 6);
    old[94] = 7;
    std::memcpy(&old[95], "Chicago", 7);
    old[158] = 1;  // dragging off
    std::memcpy(&old[160], &tc, 2);
    std::memcpy(&old[162], &idle, 2);
    std::memcpy(&old[164], &extra, 2);
    return old;
  }
};

TEST_F(Apbe, DefaultsThenPresetNineAreTheServersLook) {
  QVAPPEARANCE a;
  QV_APBE_APPE_DEFAULT(&a);
  EXPECT_EQ(a.flags, 1u);
  EXPECT_EQ(a.style, 1);
  EXPECT_EQ(Name(a.fontNames[0]), "Geneva");
  EXPECT_EQ(Name(a.fontNames[1]), "Chicago");  // no "Osaka" on the pinned list
  EXPECT_EQ(Name(a.fontNames[3]), "Geneva");   // nor "Verdana"
  EXPECT_EQ(a.fontSizes[1], 12);
  EXPECT_TRUE(SameRgb(a.tooltipColour, {65535, 65535, 52942}));
  QV_APBE_PRESET(&a, 9);
  EXPECT_EQ(a.flags, 48u);
  EXPECT_EQ(a.style, 1);
  const u8* bytes = reinterpret_cast<const u8*>(&a);
  const u8 grey[6] = {0x8B, 0xB3, 0x8B, 0xB3, 0x8B, 0xB3};
  EXPECT_EQ(std::memcmp(bytes + 336, grey, 6), 0);
  // Numbers outside 1 to 9 leave the record as it is.
  QVAPPEARANCE before = a;
  QV_APBE_PRESET(&a, 0);
  QV_APBE_PRESET(&a, 10);
  EXPECT_EQ(std::memcmp(&before, &a, sizeof a), 0);
}

TEST_F(Apbe, BehaviourDefaults) {
  QVBEHAVIOR b;
  QV_APBE_BEHA_DEFAULT(&b);
  EXPECT_EQ(b.optionFlags, 1u);
  EXPECT_EQ(b.windowFlags, 6u);
  EXPECT_EQ(b.controlFlags, 2u);
  EXPECT_EQ(b.fileFlags, 2u);
  EXPECT_EQ(b.logFlags, 4u);
  EXPECT_EQ(b.beamSync, 1u);
  EXPECT_EQ(b.windowMenuMode, 4);
  EXPECT_EQ(b.timeCodeFormat, 1);
  EXPECT_EQ(b.idleSetting, 86);
  EXPECT_EQ(Name(b.mainLog), "Main Log");
}

// The shades of the face colour, the field colours by the text colour's lightness, the hilite
// colour by flag 1 and the background by style.
TEST_F(Apbe, ApplyingFillsTheCurrentAppearance) {
  struct Case {
    const char* what;
    OS_RGB text;
    u16 style;
    OS_RGB focused, field, background;
  } cases[] = {
      {"dark text: lighter focus", {0, 0, 0}, 1, {60000, 60000, 60000}, {40000, 40000, 40000}, {14600, 14600, 14600}},
      {"light text: darker field", {65535, 65535, 65535}, 1, {40000, 40000, 40000}, {20000, 20000, 20000},
       {14600, 14600, 14600}},
      {"style 2: colour F", {0, 0, 0}, 2, {60000, 60000, 60000}, {40000, 40000, 40000}, {1, 2, 3}},
      {"style 3: grey", {0, 0, 0}, 3, {60000, 60000, 60000}, {40000, 40000, 40000}, {45055, 45055, 45055}},
      {"style 4: white", {0, 0, 0}, 4, {60000, 60000, 60000}, {40000, 40000, 40000}, {65535, 65535, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVAPPEARANCE a;
    QV_APBE_APPE_DEFAULT(&a);
    a.textColour = c.text;
    a.fieldColour = {40000, 40000, 40000};
    a.faceColour = {20000, 20000, 20000};
    a.backColour = {1, 2, 3};
    a.style = c.style;
    QV_APBE_APPE_APPLY(&a);
    EXPECT_TRUE(SameRgb(ap.appearance.focusedField, c.focused));
    EXPECT_TRUE(SameRgb(ap.appearance.field, c.field));
    EXPECT_TRUE(SameRgb(ap.appearance.shades[4], c.background));
    EXPECT_TRUE(SameRgb(ap.appearance.shades[0], {6600, 6600, 6600}));
    EXPECT_TRUE(SameRgb(ap.appearance.shades[3], {12200, 12200, 12200}));
    EXPECT_TRUE(SameRgb(ap.appearance.text, c.text));
    EXPECT_EQ(ap.appearance.style, c.style);
  }
  // 150 % of a light field is clamped at full intensity.
  QVAPPEARANCE a;
  QV_APBE_APPE_DEFAULT(&a);
  a.fieldColour = {50000, 10000, 65535};
  QV_APBE_APPE_APPLY(&a);
  EXPECT_TRUE(SameRgb(ap.appearance.focusedField, {65535, 15000, 65535}));
}

TEST_F(Apbe, PresetsEightAndNineKeepTheirHiliteAndTheOthersTakeTheSystems) {
  const OS_RGB system = OS_SURF_SYS_HILITE_COLOR();
  struct Case {
    u16 preset;
    OS_RGB hilite;
    u32 managed;
  } cases[] = {{1, system, 0}, {7, system, 0}, {8, {63535, 46272, 838}, 0}, {9, {58122, 56505, 38017}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    QVAPPEARANCE a;
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_PRESET(&a, c.preset);
    QV_APBE_APPE_APPLY(&a);
    EXPECT_TRUE(SameRgb(ap.appearance.hilite, c.hilite));
    EXPECT_EQ(ap.appearance.managed, c.managed);
  }
  // Preset 7 stores its own hilite colour, but leaves flag 1, which takes the system's.
  QVAPPEARANCE a;
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_PRESET(&a, 7);
  EXPECT_TRUE(SameRgb(a.hiliteColour, {65535, 62708, 43690}));
  EXPECT_EQ(a.flags & 1, 1u);
}

TEST_F(Apbe, BehaviourApplySetsFormatThumbsAndLogsBeamSyncEveryTime) {
  QVBEHAVIOR b;
  QV_APBE_BEHA_DEFAULT(&b);
  b.timeCodeFormat = 3;
  b.controlFlags = 1;
  b.idleSetting = 0;
  b.burstCount = 7;
  Logged();
  QV_APBE_BEHA_APPLY(&b);
  EXPECT_EQ(gTFORMAT, 3);
  EXPECT_EQ(ap.appearance.proportionalThumbs, 1);
  EXPECT_EQ(ap.idleSetting, 0);
  EXPECT_EQ(ap.burstCount, 7);
  EXPECT_TRUE(Logged().empty());  // beam sync on: nothing to say
  b.beamSync = 0;
  for (int i = 0; i < 2; ++i) {
    QV_APBE_BEHA_APPLY(&b);
    auto lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Beam Sync Disabled"), std::string::npos);
    EXPECT_NE(lines[0].find("QV"), std::string::npos);
  }
  b.timeCodeFormat = 1;
  QV_APBE_BEHA_APPLY(&b);
}

TEST_F(Apbe, TheOlderLookRecordIsConvertedStoredAndThenDeleted) {
  const std::vector<u8> old = OldLook();
  WriteFile("TAVIK Test Look.intel", old.data(), old.size());
  QVAPPEARANCE a;
  QVBEHAVIOR b;
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_BEHA_DEFAULT(&b);
  EXPECT_EQ(QV_APBE_READ(&a, &b), 1);
  EXPECT_FALSE(SettingsFileExists("TAVIK Test Look.intel"));
  EXPECT_EQ(File("Appearance.intel").size(), 440u);
  EXPECT_EQ(File("Behavior.intel").size(), 1416u);
  EXPECT_EQ(a.style, 3);
  EXPECT_TRUE(SameRgb(a.textColour, {1000, 2000, 3000}));
  EXPECT_TRUE(SameRgb(a.dimmedColour, {4000, 5000, 6000}));
  EXPECT_TRUE(SameRgb(a.faceColour, {7000, 8000, 9000}));
  EXPECT_EQ(Name(a.fontNames[0]), "Monaco");
  EXPECT_EQ(Name(a.fontNames[1]), "Chicago");
  for (int i = 2; i < 5; ++i) EXPECT_EQ(Name(a.fontNames[i]), "Monaco");
  EXPECT_EQ(a.fontSizes[0], 10);
  EXPECT_EQ(a.fontSizes[1], 14);
  EXPECT_EQ(a.fontSizes[4], 10);
  // bits 31, 23 and the dragging byte set window flags 1, 16 and 32; bit 29 and 26 are clear.
  EXPECT_EQ(b.windowFlags, 4u | 1u | 16u | 32u);
  EXPECT_EQ(b.inputFlags, 2u);
  EXPECT_EQ(b.fileFlags, 0u);
  EXPECT_EQ(b.windowMenuMode, 2);
  EXPECT_EQ(b.timeCodeFormat, 3);
  EXPECT_EQ(b.idleSetting, 50);
  EXPECT_EQ(b.extraPasses, 2);
  // What was stored is what a later start reads.
  QVAPPEARANCE a2;
  QVBEHAVIOR b2;
  QV_APBE_APPE_DEFAULT(&a2);
  QV_APBE_BEHA_DEFAULT(&b2);
  EXPECT_EQ(QV_APBE_READ(&a2, &b2), 1);
  EXPECT_EQ(std::memcmp(&a, &a2, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&b, &b2, sizeof b), 0);
}

// A store that cannot be made keeps the old record for the next start.
TEST_F(Apbe, AFailedStoreKeepsTheLookRecord) {
  const std::vector<u8> old = OldLook();
  WriteFile("TAVIK Test Look.intel", old.data(), old.size());
  fs::remove(SettingsDir() + "/Behavior.intel");
  fs::create_directory(SettingsDir() + "/Behavior.intel");  // no file can be written there
  QVAPPEARANCE a;
  QVBEHAVIOR b;
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_BEHA_DEFAULT(&b);
  EXPECT_EQ(QV_APBE_READ(&a, &b), 0);
  EXPECT_EQ(File("TAVIK Test Look.intel"), old);
  fs::remove(SettingsDir() + "/Behavior.intel");
}

TEST_F(Apbe, ValuesFromFilesAreBroughtIntoRange) {
  QVAPPEARANCE a;
  QVBEHAVIOR b;
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_BEHA_DEFAULT(&b);
  std::vector<u8> ra(sizeof a, 0xFF), rb(sizeof b, 0xFF);
  WriteFile("Appearance.intel", ra.data(), ra.size());
  WriteFile("Behavior.intel", rb.data(), rb.size());
  EXPECT_EQ(QV_APBE_READ(&a, &b), 1);
  for (const auto& name : a.fontNames) EXPECT_EQ(name[0], 63);
  EXPECT_EQ(a.style, 1);
  EXPECT_EQ(b.windowMenuMode, 4);
  EXPECT_EQ(b.timeCodeFormat, 1);
  // A short file leaves the defaults in the part it does not reach.
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_BEHA_DEFAULT(&b);
  WriteFile("Behavior.intel", rb.data(), 100);
  EXPECT_EQ(QV_APBE_READ(&a, &b), 2);
  EXPECT_EQ(b.windowFlags, 0xFFFFFFFFu);
  EXPECT_EQ(b.idleSetting, 86);
  // In range, a value stays as stored.
  QV_APBE_BEHA_DEFAULT(&b);
  b.windowMenuMode = 1;
  b.timeCodeFormat = 0;
  a.style = 6;
  QV_APBE_STORE(&a, &b);
  QV_APBE_READ(&a, &b);
  EXPECT_EQ(b.windowMenuMode, 1);
  EXPECT_EQ(b.timeCodeFormat, 0);
  EXPECT_EQ(a.style, 6);
}

}  // namespace
