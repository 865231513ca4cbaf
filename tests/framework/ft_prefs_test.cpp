// Settings records: where they live, how their names become file names, and the read answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_apbe.h"
#include "framework/tools.h"
#include "framework/qv_app.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"

namespace fs = std::filesystem;

namespace {

class FtPrefs : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    Start();
  }
  void TearDown() override {
    OS_FILE_SET_NO_ATTRIBUTES(false);
    OS_FILE_SET_REPLACE_PROC(nullptr);
    CoreFixture::TearDown();
  }
  static std::vector<u8> Pattern(std::size_t n, u8 seed = 1) {
    std::vector<u8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = u8(i * 7 + seed);
    return v;
  }
  void Store(const char* name, std::size_t n, u8 seed = 1) {
    auto data = Pattern(n, seed);
    ASSERT_TRUE(FT_PREFS_WRITE_C(data.data(), data.size(), name));
  }
  // The record's bytes as a read answers them, or empty when it cannot be read.
  static std::vector<u8> Stored(const char* name, std::size_t n) {
    std::vector<u8> b(n);
    if (FT_PREFS_READ_C(b.data(), n, name) != 1) b.clear();
    return b;
  }
  // Every name in the settings folder as the disk holds it, sidecars and temporaries included
  // (but for the running program's crash marker).
  std::vector<std::string> RawNames() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(SettingsDir()))
      if (e.path().filename() != "Crashcheck") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  FTFINFO Info(const std::string& file, QVT* created = nullptr, u64* rsrc = nullptr) const {
    QVFSSPEC s{};
    FTFINFO info{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(SettingsDir() + "/" + file, &s, 0));
    EXPECT_TRUE(FT_GET_FINFO(&s, nullptr, created, &info, nullptr, rsrc)) << file;
    return info;
  }
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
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

// A rewrite puts a new file in the record's place: the bytes are new, everything else about the
// record is as it was, whether finder information lives in an attribute or in its sidecar.
TEST_F(FtPrefs, ARewriteReplacesTheFileAndKeepsTypeCreatorDatesAndResourceStream) {
  for (bool sidecar : {false, true}) {
    SCOPED_TRACE(sidecar ? "info sidecar" : "attribute");
    OS_FILE_SET_NO_ATTRIBUTES(sidecar);
    const std::string file = SettingsDir() + "/Kept.intel";
    Store("Kept", 40);
    FTFINFO first = Info("Kept.intel");
    EXPECT_EQ(first.type, FOURCC("pref"));
    EXPECT_EQ(first.creator, ap.creator);

    // The record as someone else left it: another creator, an old creation date, a resource
    // stream, owner-only permissions.
    QVFSSPEC s{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(file, &s, 0));
    const u32 creator = FOURCC("ABCD");
    ASSERT_TRUE(FT_SET_TYPE_CREATOR(&s, nullptr, &creator));
    QVT when{};
    FT_QVT_FROM_HOST(1000000000, &when);
    ASSERT_TRUE(FT_SET_FINFO(&s, nullptr, &when, nullptr));
    std::ofstream(SettingsDir() + "/._Kept.intel.rsrc", std::ios::binary) << "rsrc!!!";
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    QVT createdBefore{};
    Info("Kept.intel", &createdBefore);
    const ino_t before = Inode(file);

    Store("Kept", 20, 9);
    EXPECT_NE(Inode(file), before);  // replaced, not written over
    EXPECT_EQ(Stored("Kept", 20), Pattern(20, 9));
    QVT created{};
    u64 rsrc = 0;
    FTFINFO again = Info("Kept.intel", &created, &rsrc);
    EXPECT_EQ(again.type, FOURCC("pref"));
    EXPECT_EQ(again.creator, creator);
    EXPECT_EQ(FT_QVT_TO_HOST(&created), FT_QVT_TO_HOST(&createdBefore));
    EXPECT_EQ(rsrc, 7u);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> expected{"._Kept.intel.rsrc", "Kept.intel"};
    if (sidecar) expected.insert(expected.begin(), "._Kept.intel.info");
    EXPECT_EQ(RawNames(), expected);  // no temporary and no temporary's sidecar is left
    ASSERT_TRUE(FT_PREFS_WRITE_C(nullptr, 0, "Kept"));
    EXPECT_TRUE(RawNames().empty());
  }
}

namespace {
[[noreturn]] void _CRASH(const std::string&, const std::string&) { _exit(9); }
}  // namespace

// The process dies after the new record was written to its temporary and flushed, right before
// the rename: the old record (or none) is what the next start reads, listings do not show the
// temporary, and the next write or delete of the record clears it away.
TEST_F(FtPrefs, ACrashBeforeTheRenameLeavesTheOldRecordWhole) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must go on in this test's folder
  struct Case {
    bool hadRecord;
    bool sidecar;
    bool thenDelete;
  };
  const Case cases[] = {{true, false, false}, {true, true, false}, {false, false, false}, {true, false, true},
                        {false, true, true}};
  const std::string file = SettingsDir() + "/Cut.intel";
  const std::string temp = OS_FILE_TEMP_PATH(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "had " << c.hadRecord << " sidecar " << c.sidecar << " delete "
                                      << c.thenDelete);
    OS_FILE_SET_NO_ATTRIBUTES(c.sidecar);
    if (c.hadRecord) Store("Cut", 100, 3);
    const auto next = Pattern(60, 5);
    EXPECT_EXIT(
        {
          OS_FILE_SET_REPLACE_PROC(_CRASH);
          FT_PREFS_WRITE_C(next.data(), next.size(), "Cut");
        },
        ::testing::ExitedWithCode(9), "");
    // The temporary was whole and on disk; the record was not touched.
    ASSERT_TRUE(fs::exists(temp));
    EXPECT_EQ(fs::file_size(temp), 60u);
    if (c.hadRecord) {
      EXPECT_EQ(Stored("Cut", 100), Pattern(100, 3));
      EXPECT_EQ(Info("Cut.intel").type, FOURCC("pref"));
    } else {
      EXPECT_EQ(FT_PREFS_READ_C(nullptr, 0, "Cut"), 0);
    }
    std::vector<std::string> listed;
    ASSERT_EQ(OS_DIR_LIST(SettingsDir(), &listed), 0);
    listed.erase(std::remove(listed.begin(), listed.end(), "Crashcheck"), listed.end());
    EXPECT_EQ(listed, c.hadRecord ? std::vector<std::string>{"Cut.intel"} : std::vector<std::string>{});

    if (c.thenDelete) {
      ASSERT_TRUE(FT_PREFS_WRITE_C(nullptr, 0, "Cut"));
      EXPECT_TRUE(RawNames().empty());
      continue;
    }
    Store("Cut", 30, 7);
    EXPECT_EQ(Stored("Cut", 30), Pattern(30, 7));
    EXPECT_EQ(Info("Cut.intel").creator, ap.creator);
    std::vector<std::string> expected{"Cut.intel"};
    if (c.sidecar) expected.insert(expected.begin(), "._Cut.intel.info");
    EXPECT_EQ(RawNames(), expected);
    ASSERT_TRUE(FT_PREFS_WRITE_C(nullptr, 0, "Cut"));
  }
}

TEST_F(FtPrefs, LongestNamesLinksAndFoldersInTheWay) {
  // The longest record name fills a whole file name; its temporary is cut to fit beside it.
  const std::string longName(300, 'x');
  const std::string longFile = std::string(249, 'x') + ".intel";
  Store(longName.c_str(), 8);
  Store(longName.c_str(), 8, 2);
  EXPECT_EQ(Stored(longName.c_str(), 8), Pattern(8, 2));
  EXPECT_EQ(RawNames(), std::vector<std::string>{longFile});
  ASSERT_TRUE(FT_PREFS_WRITE_C(nullptr, 0, longName.c_str()));

  // A record that is a link to settings kept elsewhere stays a link; the file it names is replaced.
  fs::create_directories(home + "/shared");
  std::ofstream(home + "/shared/Linked.intel", std::ios::binary) << "old";
  fs::create_symlink(home + "/shared/Linked.intel", SettingsDir() + "/Linked.intel");
  Store("Linked", 12, 4);
  EXPECT_TRUE(fs::is_symlink(SettingsDir() + "/Linked.intel"));
  EXPECT_EQ(fs::file_size(home + "/shared/Linked.intel"), 12u);
  EXPECT_EQ(Stored("Linked", 12), Pattern(12, 4));
  EXPECT_EQ(RawNames(), std::vector<std::string>{"Linked.intel"});
  fs::remove(SettingsDir() + "/Linked.intel");

  // A folder by the record's name is never replaced, and nothing is left beside it.
  fs::create_directories(SettingsDir() + "/Dir.intel/inner");
  u8 b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(FT_PREFS_WRITE_C(b, sizeof b, "Dir"));
  EXPECT_TRUE(fs::is_directory(SettingsDir() + "/Dir.intel/inner"));
  EXPECT_EQ(RawNames(), std::vector<std::string>{"Dir.intel"});
}
