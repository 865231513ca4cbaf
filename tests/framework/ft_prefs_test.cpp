// Settings records: where they live, how their names become file names, and the read answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_apbe.h"
#include "framework/tools.h"
#include "framework/qv_app.h"
#include "platform/os_folders.h"

namespace fs = std::filesystem;

namespace {

class FtPrefs : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Start();
  }
  static std::vector<u8> Pattern(std::size_t n) {
    std::vector<u8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = u8(i * 7 + 1);
    return v;
  }
  void Store(const char* name, std::size_t n) {
    auto data = Pattern(n);
    ASSERT_TRUE(FT_PREFS_WRITE_C(data.data(), data.size(), name));
  }
};

}  // namespace

TEST_F(FtPrefs, RecordsAreIntelFilesInTheProgramsSettingsFolder) {
  struct Case {
    const char* record;
    const char* file;
  };
  const Case cases[] = {{"Behavior", "Behavior.intel"}, {"A/B:C#1", "A_B_C-1.intel"}, {"Last UniqueID", "Last UniqueID.intel"}};
  for (const Case& c : cases) {
    Store(c.record, 4);
    EXPECT_TRUE(SettingsFileExists(c.file)) << c.record;
    EXPECT_EQ(fs::file_size(SettingsDir() + "/" + c.file), 4u);
  }
  // A record a person placed there by hand is what a read answers.
  std::ofstream(SettingsDir() + "/Hand.intel", std::ios::binary) << "abc";
  u8 buffer[3] = {};
  EXPECT_EQ(FT_PREFS_READ_C(buffer, 3, "Hand"), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
}

TEST_F(FtPrefs, SizeZeroDeletesAndAWriteRecreates) {
  Store("Gone", 30);
  ASSERT_TRUE(SettingsFileExists("Gone.intel"));
  EXPECT_TRUE(FT_PREFS_WRITE_C(nullptr, 0, "Gone"));
  EXPECT_FALSE(SettingsFileExists("Gone.intel"));
  EXPECT_TRUE(FT_PREFS_WRITE_C(nullptr, 0, "Gone"));  // deleting a missing record succeeds
  Store("Gone", 10);
  EXPECT_EQ(fs::file_size(SettingsDir() + "/Gone.intel"), 10u);
  Store("Gone", 5);  // a shorter record leaves no tail of the old one
  EXPECT_EQ(fs::file_size(SettingsDir() + "/Gone.intel"), 5u);
}

TEST_F(FtPrefs, ReadsTellWhetherTheStoredRecordWasShorterOrLonger) {
  Store("Hundred", 100);
  const auto stored = Pattern(100);
  struct Case {
    std::size_t asked;
    u8 answer;
    std::size_t filled;
  };
  for (const Case& c : {Case{120, 2, 100}, Case{80, 3, 80}, Case{100, 1, 100}}) {
    std::vector<u8> buffer(c.asked, 0xEE);
    EXPECT_EQ(FT_PREFS_READ_C(buffer.data(), c.asked, "Hundred"), c.answer) << c.asked;
    EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + long(c.filled), buffer.begin())) << c.asked;
    for (std::size_t i = c.filled; i < c.asked; ++i) ASSERT_EQ(buffer[i], 0xEE) << c.asked;
  }
  std::vector<u8> untouched(8, 0xEE);
  EXPECT_EQ(FT_PREFS_READ_C(untouched.data(), 8, "Missing"), 0);
  EXPECT_EQ(untouched[0], 0xEE);
  EXPECT_EQ(FT_PREFS_READ_C(nullptr, 50, "Hundred"), 3);  // a NULL buffer reads nothing into it
}

TEST_F(FtPrefs, TheWholeRecordInANewBlock) {
  Store("Whole", 100);
  Str255 name;
  QV_PSTR_FROM_C(name, "Whole");
  void* whole = nullptr;
  u8 part[10];
  EXPECT_EQ(FT_PREFS_READ(part, sizeof part, name, ap.settingsFolder, 2, &whole, nullptr), 1);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(whole), 100u);
  EXPECT_EQ(static_cast<u8*>(whole)[99], Pattern(100)[99]);
  MEM_DISPOSE_PTR(&whole);
  void* var = FT_READ_PREFS_VAR(name, 0, ap.settingsFolder);
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(var), 100u);
  MEM_DISPOSE_PTR(&var);
  QV_PSTR_FROM_C(name, "Nothing");
  whole = &part;
  EXPECT_EQ(FT_PREFS_READ(nullptr, 0, name, ap.settingsFolder, 2, &whole, nullptr), 0);
  EXPECT_EQ(whole, nullptr);
  EXPECT_EQ(FT_READ_PREFS_VAR(name, 0, ap.settingsFolder), nullptr);
}

TEST_F(FtPrefs, FlagOneKeepsTheNameAsItIs) {
  std::ofstream(SettingsDir() + "/Marker#1", std::ios::binary) << "x";
  Str255 name;
  QV_PSTR_FROM_C(name, "Marker#1");
  u8 b = 0;
  EXPECT_EQ(FT_PREFS_READ_EX(&b, 1, name, ap.settingsFolder, 2, nullptr, nullptr, 1), 1);
  EXPECT_EQ(b, 'x');
  EXPECT_EQ(FT_PREFS_READ_EX(&b, 1, name, ap.settingsFolder, 2, nullptr, nullptr, 0), 0);
}

TEST_F(FtPrefs, FoldersByCodeAndGivenFolders) {
  QVFSSPEC f{};
  std::string path;
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(10, &f, nullptr));
  ASSERT_TRUE(OS_FOLDER_PATH(f.volume, f.folder, &path));
  EXPECT_EQ(fs::path(path), fs::path(home) / "TAVIK Test Settings");
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(11, &f, nullptr));
  ASSERT_TRUE(OS_FOLDER_PATH(f.volume, f.folder, &path));
  EXPECT_EQ(fs::path(path), fs::path(home) / "TAVIK Test Data");
  Str255 sub;
  QV_PSTR_FROM_C(sub, "Inner");
  ASSERT_TRUE(FT_GET_SYSTEM_PATH(11, &f, sub));
  EXPECT_TRUE(fs::is_directory(fs::path(home) / "TAVIK Test Data" / "Inner"));
  for (u16 code : {0, 1, 8, 12, 999}) EXPECT_FALSE(FT_GET_SYSTEM_PATH(code, &f, nullptr)) << code;

  // A given folder takes the place of the code's.
  QVFSSPEC given{};
  fs::create_directories(home + "/Elsewhere");
  i16 volume = 0;
  u32 folder = 0;
  ASSERT_TRUE(OS_FOLDER_ID(home + "/Elsewhere", &volume, &folder));
  given.volume = volume;
  given.folder = folder;
  Str255 name;
  QV_PSTR_FROM_C(name, "Rec");
  u32 v = 0xA1B2C3D4;
  ASSERT_TRUE(FT_PREFS_WRITE(&v, 4, name, sub, 2, &given));
  EXPECT_TRUE(fs::exists(home + "/Elsewhere/Inner/Rec.intel"));
  u32 back = 0;
  EXPECT_EQ(FT_PREFS_READ(&back, 4, name, sub, 0, nullptr, &given), 1);
  EXPECT_EQ(back, v);  // host order, exactly as it lay in memory
  EXPECT_FALSE(FT_PREFS_WRITE(&v, 4, reinterpret_cast<const u8*>(""), sub, 2, &given));
}

TEST_F(FtPrefs, WithoutTheFlagSettingsGoToTheMakerFolderInThePreferences) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ap.flags &= ~kAP_PREFS_BESIDE_APP;
  u16 v = 7;
  EXPECT_TRUE(FT_PREFS_WRITE_C(&v, 2, "Elsewhere"));
  ap.flags |= kAP_PREFS_BESIDE_APP;
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(fs::exists(home + "/config/NUVRA/TAVIK Test/Elsewhere.intel"));
  EXPECT_FALSE(SettingsFileExists("Elsewhere.intel"));
}

// Under the server's own names every framework setting is a ".intel" record in the sub-folder of
// "TAVIK Device Server Settings" inside the home folder.
TEST_F(FtPrefs, TheServersSettingsAreIntelRecordsInItsSettingsFolder) {
  QV_PSTR_FROM_C(ap.programName, "TAVIK Device Server", 63);
  QV_PSTR_FROM_C(ap.settingsFolder, "TAVIK Device Server", 33);
  QVAPPEARANCE a{};
  QVBEHAVIOR b{};
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_BEHA_DEFAULT(&b);
  QV_APBE_STORE(&a, &b);
  QV_APBE_READ(&a, &b);
  GET_UID();
  u32 uid = 5;
  ASSERT_TRUE(FT_PREFS_WRITE_C(&uid, 4, "Last UniqueID"));
  const fs::path dir = fs::path(home) / "TAVIK Device Server Settings" / "TAVIK Device Server";
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("._", 0) != 0) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Appearance.intel", "Behavior.intel", "Last UniqueID.intel"}));
  EXPECT_EQ(fs::file_size(dir / "Behavior.intel"), sizeof(QVBEHAVIOR));
  EXPECT_EQ(fs::file_size(dir / "Appearance.intel"), sizeof(QVAPPEARANCE));
  QV_PSTR_FROM_C(ap.programName, "TAVIK Test", 63);
  QV_PSTR_FROM_C(ap.settingsFolder, "TAVIK Test", 33);
}
