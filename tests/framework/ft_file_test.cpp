// Files, folders and volumes: file specs over a temporary tree in the test's home folder, a
// share folder under the mount root, names crossing between Latin 1 and UTF-8, and colon paths.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qvd.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "log_capture.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"

namespace fs = std::filesystem;

namespace {

std::string P(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

struct PStr {
  Str255 s;
  explicit PStr(const std::string& t) {
    s[0] = u8(t.size());
    std::memcpy(s + 1, t.data(), t.size());
  }
  operator StringPtr() { return s; }
};

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FtFileTest : public LoggedTest {
 protected:
  std::string work;

  void SetUp() override {
    LoggedTest::SetUp();
    work = home + "/work";
    fs::create_directories(work);
    Logged();
  }
  void TearDown() override {
    OS_VOLUME_SET_MOUNTER(nullptr);
    LoggedTest::TearDown();
  }

  QVFSSPEC File(const std::string& path) {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &s, 0)) << path;
    return s;
  }
  QVFSSPEC Folder(const std::string& path) {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &s, 1)) << path;
    return s;
  }
  std::string MountRoot() {
    _FT_VOLUMES_SETUP();
    return OS_VOLUME_MOUNT_ROOT();
  }
  // A file with type and creator, made through the file layer.
  void MakeFile(QVFSSPEC* spec, const std::string& data, u32 type, u32 creator) {
    FTREF* r = nullptr;
    ASSERT_TRUE(FT_W_OPEN_EXTENDED(spec, creator, type, &r, 0, 0));
    ASSERT_TRUE(FT_W_WRITEOBJ(r, u32(data.size()), data.data()));
    ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  }
};

TEST_F(FtFileTest, NamesCrossBetweenLatin1AndUtf8) {
  struct Case {
    std::string latin1, host;
  } cases[] = {
      {"Report", "Report"},
      {"Caf\xE9", "Caf\xC3\xA9"},
      {"\x80 price", "\xE2\x82\xAC price"},  // Windows Latin 1 has the euro sign at 0x80
      {"a/b", "a:b"},                         // the host's separator stands for our colon
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_TRUE(FT_NAME_TO_HOST(PStr(c.latin1), &host));
    EXPECT_EQ(host, c.host);
    Str255 back;
    FT_NAME_FROM_HOST(c.host, back);
    EXPECT_EQ(P(back), c.latin1);
  }
  std::string host;
  for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(FT_NAME_TO_HOST(PStr(bad), &host)) << bad;
  Str255 back;
  FT_NAME_FROM_HOST("\xE4\xB8\xAD", back);  // outside the code page
  EXPECT_EQ(P(back), "?");
  FT_NAME_FROM_HOST("\xC3", back);  // cut-off sequence
  EXPECT_EQ(P(back), "?");

  QVFSSPEC s = File(work + "/x");
  STR_COPY(s.name, PStr("Caf\xE9"));
  MakeFile(&s, "abc", FOURCC("TEXT"), FOURCC("KeLv"));
  EXPECT_TRUE(fs::exists(work + "/Caf\xC3\xA9"));
}

TEST_F(FtFileTest, FinderInfoSizesAndDates) {
  OS_CLOCK_SET_MANUAL(false);
  QVFSSPEC s = File(work + "/clip.dat");
  MakeFile(&s, std::string(1234, 'x'), FOURCC("ADDR"), FOURCC("KeLv"));
  FTREF* r = nullptr;
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&s, 0, 0, &r, 1, 0));
  ASSERT_TRUE(FT_W_WRITEOBJ(r, 7, "rsrc123"));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));

  QVT modified{}, created{};
  FTFINFO info{};
  u64 data = 0, rsrc = 0;
  ASSERT_TRUE(FT_GET_FINFO(&s, &modified, &created, &info, &data, &rsrc));
  EXPECT_EQ(info.type, FOURCC("ADDR"));
  EXPECT_EQ(info.creator, FOURCC("KeLv"));
  EXPECT_EQ(data, 1234u);
  EXPECT_EQ(rsrc, 7u);
  // The date is the file's local modification time, as the 1904-based conversion gives it.
  struct stat st {};
  ASSERT_EQ(stat((work + "/clip.dat").c_str(), &st), 0);
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  QVT expect{};
  APPLE2QVT(u32(i64(st.st_mtime) + 2082844800 + tm.tm_gmtoff), &expect);
  EXPECT_EQ(modified.day, expect.day);
  EXPECT_EQ(QVT_TIME_WORD(&modified), QVT_TIME_WORD(&expect));
  EXPECT_EQ(FT_QVT_TO_HOST(&modified), i64(st.st_mtime));

  // Dates and finder information set through the layer come back as set.
  QVT when = modified;
  when.day -= 400;
  FTFINFO newInfo{FOURCC("TEXT"), FOURCC("ttxt"), 0, {3, 4}, 0};
  ASSERT_TRUE(FT_SET_FINFO(&s, &when, &when, &newInfo));
  ASSERT_TRUE(FT_GET_FINFO(&s, &modified, &created, &info, nullptr, nullptr));
  EXPECT_EQ(modified.day, when.day);
  EXPECT_EQ(created.day, when.day);
  EXPECT_EQ(info.creator, FOURCC("ttxt"));
  EXPECT_EQ(info.location.h, 4);

  // A generic type is fixed from the name; the sidecars stay out of listings.
  QVFSSPEC t = File(work + "/notes.txt");
  MakeFile(&t, "n", 0, 0);
  ASSERT_TRUE(FT_GET_FINFO(&t, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, FOURCC("TEXT"));
  QVFSSPEC dir = Folder(work);
  EXPECT_EQ(FT_COUNT_FILES_IN_DIR(&dir), 2u);
}

TEST_F(FtFileTest, FileExistsIsFalseForAFolderAndTurnsTheSpecIntoIt) {
  fs::create_directories(work + "/Docs");
  QVFSSPEC s = File(work + "/Docs");
  QVFSSPEC docs = Folder(work + "/Docs");
  FTFINFO info{};
  EXPECT_FALSE(FT_FILE_EXISTS(&s));
  EXPECT_EQ(s.name[0], 0);
  EXPECT_TRUE(FT_DIR_EQUAL(&s, &docs));
  EXPECT_TRUE(FT_DIR_EXISTS(&s));
  QVFSSPEC again = File(work + "/Docs");
  EXPECT_FALSE(FT_GET_FINFO(&again, nullptr, nullptr, &info, nullptr, nullptr));
  EXPECT_EQ(info.type, kFT_TYPE_FOLDER);
  QVFSSPEC missing = File(work + "/none");
  EXPECT_FALSE(FT_FILE_EXISTS(&missing));
  QVFSSPEC zero{};
  EXPECT_FALSE(FT_DIR_EXISTS(&zero));
}

TEST_F(FtFileTest, CreateCopyRenameMoveDelete) {
  QVFSSPEC a = File(work + "/a.bin");
  MakeFile(&a, std::string(60000, 'q'), FOURCC("ADDR"), FOURCC("KeLv"));
  FTREF* r = nullptr;
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&a, 0, 0, &r, 1, 0));
  ASSERT_TRUE(FT_W_WRITEOBJ(r, 3, "res"));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  QVT old{};
  ASSERT_TRUE(FT_GET_FINFO(&a, &old, nullptr, nullptr, nullptr, nullptr));
  old.day -= 10;
  ASSERT_TRUE(FT_SET_FINFO(&a, &old, &old, nullptr));

  // Copy onto an existing longer file: the copy is exact, with type, creator and dates.
  WriteFile(work + "/b.bin", std::string(70000, 'z'));
  QVFSSPEC b = File(work + "/b.bin");
  ASSERT_TRUE(FT_COPY(&a, &b, 1, 1));
  EXPECT_EQ(ReadFile(work + "/b.bin"), std::string(60000, 'q'));
  FTFINFO info{};
  QVT mod{}, cre{};
  u64 rsrc = 0;
  ASSERT_TRUE(FT_GET_FINFO(&b, &mod, &cre, &info, nullptr, &rsrc));
  EXPECT_EQ(info.type, FOURCC("ADDR"));
  EXPECT_EQ(info.creator, FOURCC("KeLv"));
  EXPECT_EQ(rsrc, 3u);
  EXPECT_EQ(mod.day, old.day);
  EXPECT_EQ(cre.day, old.day);

  // Rename, then move into a sub-folder: the sidecars travel with the file.
  QVFSSPEC dir = Folder(work);
  QVFSSPEC in = File(work + "/x");  // a named file spec renames inside its own folder
  ASSERT_EQ(FT_RENAME(&in, PStr("b.bin"), PStr("c.bin")), 0);
  EXPECT_EQ(FT_RENAME(&in, PStr("c.bin"), PStr("a.bin")), kOS_ERR_EXISTS);
  QVFSSPEC sub{};
  ASSERT_TRUE(FT_GET_DIR_ID(&dir, PStr("Sub"), &sub, 1));
  QVFSSPEC c = File(work + "/c.bin");
  ASSERT_EQ(FT_MOVE(&c, &sub), 0);
  QVFSSPEC moved = File(work + "/Sub/c.bin");
  ASSERT_TRUE(FT_GET_FINFO(&moved, nullptr, nullptr, &info, nullptr, &rsrc));
  EXPECT_EQ(info.type, FOURCC("ADDR"));
  EXPECT_EQ(rsrc, 3u);
  EXPECT_FALSE(FT_FILE_EXISTS(&c));

  // Delete: the file and its sidecars go; a missing file is success and logs nothing.
  EXPECT_TRUE(FT_DELETE(&moved));
  EXPECT_EQ(FT_COUNT_FILES_IN_DIR(&sub), 0u);
  EXPECT_TRUE(fs::is_empty(work + "/Sub"));
  EXPECT_TRUE(FT_DELETE(&moved));
  EXPECT_TRUE(Logged().empty());
  // A folder that is not empty cannot go: that is logged.
  QVFSSPEC whole = Folder(work);
  EXPECT_FALSE(FT_DELETE(&whole));
  auto lines = Logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("HDelete Error"), std::string::npos);
  EXPECT_NE(lines[0].find("FT_DELETE"), std::string::npos);
  EXPECT_TRUE(FT_DELETE(&sub));
  EXPECT_FALSE(fs::exists(work + "/Sub"));
}

TEST_F(FtFileTest, CopyAnswersFalseWhenAnyPartFails) {
  QVFSSPEC a = File(work + "/a");
  MakeFile(&a, "data", FOURCC("TEXT"), FOURCC("KeLv"));
  FTREF* r = nullptr;
  ASSERT_TRUE(FT_W_OPEN_EXTENDED(&a, 0, 0, &r, 1, 0));
  ASSERT_TRUE(FT_W_WRITEOBJ(r, 2, "rr"));
  ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  // The destination's resource stream cannot be opened: a folder stands where it would go.
  fs::create_directories(work + "/._b.rsrc");
  QVFSSPEC b = File(work + "/b");
  EXPECT_FALSE(FT_COPY(&a, &b, 1, 1));
  EXPECT_EQ(ReadFile(work + "/b"), "data");  // the data stream still went through
  auto lines = Logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("Open Destination Error"), std::string::npos);
  EXPECT_NE(lines[0].find("FT_COPY"), std::string::npos);
  // Data only: nothing fails.
  EXPECT_TRUE(FT_COPY(&a, &b, 1, 0));
  QVFSSPEC missing = File(work + "/none");
  EXPECT_FALSE(FT_COPY(&missing, &b, 1, 1));
}

TEST_F(FtFileTest, CopyAsyncCallsBackWithTheRealStatusAfterTwoSeconds) {
  QVFSSPEC a = File(work + "/a");
  MakeFile(&a, "data", FOURCC("TEXT"), FOURCC("KeLv"));
  QVFSSPEC b = File(work + "/b");
  QVFSSPEC missing = File(work + "/none");
  static std::vector<i32> statuses;
  statuses.clear();
  auto cb = [](i32 status, void*) { statuses.push_back(status); };
  EXPECT_TRUE(FT_COPY_ASYNC(&a, &b, 1, 1, cb, nullptr));
  EXPECT_FALSE(FT_COPY_ASYNC(&missing, &b, 1, 1, cb, nullptr));
  _QV_ASYNC_IDLE(nullptr);
  EXPECT_TRUE(statuses.empty());
  OS_CLOCK_ADVANCE_US(2100000);
  _QV_ASYNC_IDLE(nullptr);
  _QV_ASYNC_IDLE(nullptr);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_LT(statuses[1], 0);
}

TEST_F(FtFileTest, FolderIdsParentsAndNames) {
  QVFSSPEC dir = Folder(work);
  QVFSSPEC docs{}, again{};
  EXPECT_FALSE(FT_GET_DIR_ID(&dir, PStr("Docs"), &docs, 0));
  ASSERT_TRUE(FT_GET_DIR_ID(&dir, PStr("Docs"), &docs, 1));
  ASSERT_TRUE(FT_GET_DIR_ID(&dir, PStr("Docs"), &again, 0));
  EXPECT_TRUE(FT_DIR_EQUAL(&docs, &again));
  Str255 name;
  ASSERT_EQ(FT_DIRNAME_FROM_DIRID(&docs, name), 0);
  EXPECT_EQ(P(name), "Docs");
  QVFSSPEC parent{};
  ASSERT_TRUE(FT_GET_PARENT_ID(&docs, &parent));
  EXPECT_TRUE(FT_DIR_EQUAL(&parent, &dir));

  // A renamed folder keeps its id; a folder's own file spec renames inside its parent.
  ASSERT_EQ(FT_RENAME(&docs, PStr("Docs"), PStr("Papers")), 0);
  ASSERT_EQ(FT_DIRNAME_FROM_DIRID(&docs, name), 0);
  EXPECT_EQ(P(name), "Papers");

  // The root of a volume: its parent is folder 1 and the answer false.
  QVFSSPEC root{};
  FT_GET_ROOT_FROM_DIRID(&dir, &root);
  EXPECT_EQ(root.folder, 2u);
  EXPECT_FALSE(FT_GET_PARENT_ID(&root, &parent));
  EXPECT_EQ(parent.folder, 1u);
  EXPECT_EQ(parent.volume, root.volume);
  QVFSSPEC bogus{};
  bogus.volume = 1;
  bogus.folder = 99999999;
  EXPECT_FALSE(FT_GET_PARENT_ID(&bogus, &parent));
  EXPECT_EQ(parent.volume, 0);
  EXPECT_EQ(parent.folder, 0u);
}

TEST_F(FtFileTest, ItemsOfAFolderAliasesAndLists) {
  fs::create_directories(work + "/B-folder");
  WriteFile(work + "/A-file", "a");
  WriteFile(work + "/C-file", "c");
  ASSERT_EQ(symlink((work + "/B-folder").c_str(), (work + "/D-alias").c_str()), 0);
  ASSERT_EQ(symlink((work + "/C-file").c_str(), (work + "/E-alias").c_str()), 0);
  QVFSSPEC dir = Folder(work);
  ASSERT_EQ(FT_COUNT_FILES_IN_DIR(&dir), 5u);

  QVFSSPEC out{};
  FTFINFO info{};
  ASSERT_EQ(FT_GETNTH_FILE(&dir, 1, &out, &info, 0), 0);
  EXPECT_EQ(P(out.name), "A-file");
  EXPECT_TRUE(FT_DIR_EQUAL(&out, &dir));
  ASSERT_EQ(FT_GETNTH_FILE(&dir, 2, &out, &info, 0), 0);  // a folder: the folder itself
  EXPECT_EQ(out.name[0], 0);
  EXPECT_EQ(info.type, kFT_TYPE_FOLDER);
  EXPECT_EQ(info.creator, kFT_TYPE_FOLDER);
  QVFSSPEC bFolder = Folder(work + "/B-folder");
  EXPECT_TRUE(FT_DIR_EQUAL(&out, &bFolder));
  ASSERT_EQ(FT_GETNTH_FILE(&dir, 4, &out, &info, 0), 0);  // an alias, unresolved
  EXPECT_EQ(P(out.name), "D-alias");
  EXPECT_TRUE(info.flags & kFT_FLAG_ALIAS);
  ASSERT_EQ(FT_GETNTH_FILE(&dir, 4, &out, &info, 1), 0);  // resolved: the folder it names
  EXPECT_TRUE(FT_DIR_EQUAL(&out, &bFolder));
  EXPECT_EQ(info.type, kFT_TYPE_FOLDER);
  EXPECT_FALSE(info.flags & kFT_FLAG_ALIAS);
  ASSERT_EQ(FT_GETNTH_FILE(&dir, 5, &out, &info, 1), 0);
  EXPECT_EQ(P(out.name), "C-file");
  EXPECT_NE(FT_GETNTH_FILE(&dir, 6, &out, &info, 0), 0);
  EXPECT_NE(FT_GETNTH_FILE(&dir, 0, &out, &info, 0), 0);

  QVFSSPEC* specs = nullptr;
  FTFINFO* infos = nullptr;
  ASSERT_EQ(FT_GET_FILES(&dir, &specs, &infos, 0), 5u);
  EXPECT_EQ(P(specs[4].name), "E-alias");
  EXPECT_TRUE(infos[3].flags & kFT_FLAG_ALIAS);
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
  EXPECT_EQ(FT_GET_FILES(&dir, nullptr, nullptr, 0), 0u);
}

TEST_F(FtFileTest, TreeWalk) {
  fs::create_directories(work + "/a/b");
  WriteFile(work + "/a/b/deep", "d");
  WriteFile(work + "/a/one", "1");
  WriteFile(work + "/z", "z");
  ASSERT_EQ(symlink(work.c_str(), (work + "/a/loop").c_str()), 0);  // leads back up
  QVFSSPEC dir = Folder(work);
  static std::vector<std::string> seen;
  seen.clear();
  auto record = [](QVFSSPEC*, QVFSSPEC* item, FTFINFO*, u8 isFolder, u8 isAlias, void*) -> u8 {
    std::string n = item->name[0] ? P(item->name) : std::string(item->longName);
    seen.push_back(n + (isFolder ? "/" : "") + (isAlias ? "@" : ""));
    return 1;
  };
  ASSERT_TRUE(FT_TREE_WALK(&dir, 1, record, nullptr));
  // The alias resolves to the folder it names (work itself), which is not walked again.
  std::vector<std::string> expect = {"a/", "b/", "deep", "work/@", "one", "z"};
  EXPECT_EQ(seen, expect);

  seen.clear();
  auto stop = [](QVFSSPEC*, QVFSSPEC*, FTFINFO*, u8, u8, void*) -> u8 {
    seen.push_back("x");
    return 0;
  };
  EXPECT_FALSE(FT_TREE_WALK(&dir, 1, stop, nullptr));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(FtFileTest, VolumesShareAndColonPaths) {
  std::string data = MountRoot() + "/Data";
  fs::create_directories(data + "/Docs");
  WriteFile(data + "/Docs/Report", "r");

  FTVOLUME* vols = nullptr;
  u32 n = FT_GET_VOLUMES(&vols);
  std::vector<std::string> names;
  for (u32 i = 0; i < n; ++i) names.push_back(P(vols[i].nameColon));
  MEM_DISPOSE_PTR(&vols);
  EXPECT_EQ(names, (std::vector<std::string>{"Root:", "Home:", "Data:"}));
  i16 v = 0;
  ASSERT_TRUE(FT_FIND_VOL(PStr("dATA"), &v));
  u8 network = 0;
  ASSERT_TRUE(FT_GETV_INFO(&v, nullptr, &network, nullptr));
  EXPECT_EQ(network, 1);
  u64 free = 0, total = 0, used = 0;
  ASSERT_TRUE(FT_GETV_SPACE_INFO(&v, &free, &total, &used, nullptr, nullptr));
  EXPECT_GE(total, free);
  EXPECT_EQ(used, total - free);

  QVFSSPEC report = File(data + "/Docs/Report");
  Str255 path;
  ASSERT_EQ(FT_FSSpec2PATHNAME(&report, path), 0);
  EXPECT_EQ(P(path), "Data:Docs:Report");
  QVFSSPEC docs = Folder(data + "/Docs");
  ASSERT_EQ(FT_FSSpec2PATHNAME(&docs, path), 0);
  EXPECT_EQ(P(path), "Data:Docs:");

  struct Case {
    const char* path;
    i16 volume;
    bool ok;
    const char* name;  // NULL: designates the folder Docs
  } cases[] = {
      {"Data:Docs:Report", 0, true, "Report"},
      {"data:Docs:New", 0, true, "New"},  // the file need not exist
      {"Data:Docs:", 0, true, nullptr},
      {":Docs:Report", v, true, "Report"},
      {":Docs:Report", 0, false, nullptr},  // a relative path needs a volume
      {"Nowhere:Docs:Report", 0, false, nullptr},
      {"Data:Gone:Report", 0, false, nullptr},
      {"", 0, false, nullptr},
  };
  for (const Case& c : cases) {
    QVFSSPEC out{};
    bool ok = FT_PATHNAME2FSSpec(PStr(c.path), &out, c.volume);
    ASSERT_EQ(ok, c.ok) << c.path;
    if (!ok) continue;
    EXPECT_TRUE(FT_DIR_EQUAL(&out, &docs)) << c.path;
    EXPECT_EQ(P(out.name), c.name ? c.name : "") << c.path;
  }

  // A path that would pass 255 characters is an error, not a shortened path.
  std::string deep = data;
  for (int i = 0; i < 7; ++i) deep += "/" + std::string(40, char('a' + i));
  fs::create_directories(deep);
  QVFSSPEC deepSpec = Folder(deep);
  path[0] = 7;
  EXPECT_NE(FT_FSSpec2PATHNAME(&deepSpec, path), 0);
  EXPECT_EQ(path[0], 0);

  // Without a folder: the volumes come first, as 'disk' items.
  QVFSSPEC* specs = nullptr;
  FTFINFO* infos = nullptr;
  u32 count = FT_GET_FILES(nullptr, &specs, &infos, 0);
  ASSERT_GE(count, 3u);
  EXPECT_EQ(P(specs[2].name), "Data");
  EXPECT_STREQ(specs[2].longName, "Data:");
  EXPECT_EQ(infos[0].type, FOURCC("disk"));
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
}

TEST_F(FtFileTest, ExtendedSpecFindsAShareMountedAgain) {
  std::string data = MountRoot() + "/Data";
  fs::create_directories(data + "/Docs");
  WriteFile(data + "/Docs/Report", "r");
  QVFSSPEC report = File(data + "/Docs/Report");
  QVFSSPECEX x{};
  FT_FSPEC_MAKE(&x, &report);
  EXPECT_EQ(P(x.volumeName), "Data");
  EXPECT_EQ(x.flags, u32(kFT_SPECEX_NETWORK));
  EXPECT_EQ(P(x.zone), "*");

  // Unmounted and mounted again: a new reference, found by name, the same answer twice.
  fs::rename(data, home + "/parked");
  EXPECT_FALSE(FT_FILE_EXISTS(&report));
  fs::rename(home + "/parked", data);
  i16 now = 0;
  ASSERT_TRUE(FT_FIND_VOL(PStr("Data"), &now));
  EXPECT_NE(now, report.volume);
  ASSERT_TRUE(FT_FSPEC_RESOLVE(&x));
  EXPECT_EQ(x.spec.volume, now);
  QVFSSPECEX y = x;
  ASSERT_TRUE(FT_FSPEC_RESOLVE(&y));
  EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);

  // Missing altogether: the share is mounted through the mounter, as guest without a user.
  fs::remove_all(data);
  static std::string mountRoot;
  static std::vector<u8> record;
  mountRoot = MountRoot();
  OS_VOLUME_SET_MOUNTER([](const std::string& share, const void* rec, u32 size) -> int {
    record.assign(static_cast<const u8*>(rec), static_cast<const u8*>(rec) + size);
    fs::create_directories(mountRoot + "/" + share + "/Docs");
    WriteFile(mountRoot + "/" + share + "/Docs/Report", "r");
    return 0;
  });
  ASSERT_TRUE(FT_FSPEC_RESOLVE(&x));
  ASSERT_EQ(record.size(), 168u);
  EXPECT_EQ(record[0] << 8 | record[1], 168);
  EXPECT_EQ(std::string(record.begin() + 2, record.begin() + 6), "afpm");
  EXPECT_EQ(record[10] << 8 | record[11], 1);  // guest
  u32 volumeAt = u32(record[16] << 8 | record[17]);
  ASSERT_LT(volumeAt, 168u);
  EXPECT_EQ(std::string(record.begin() + volumeAt + 1, record.begin() + volumeAt + 1 + record[volumeAt]), "Data");
  EXPECT_EQ(record[12] << 8 | record[13], 24);  // the zone comes first, at 24

  // A field too long for the record is refused rather than cut.
  u8 rec[168];
  EXPECT_FALSE(FT_AFP_BUILD_RECORD(rec, PStr("u"), PStr("a-long-password"), PStr("Data"), PStr("srv"),
                                   PStr("*"), 0));
}

}  // namespace
