// File-system objects: file spec kinds, colon paths, properties, listing and deletion.
#include "framework/qv_fs_obj.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_obj_iterator.h"
#include "fs_fixture.h"
#include "log_capture.h"
#include "platform/os_clock.h"

namespace {

// Exercises file specs, which hold a volume number, a folder number and a name, and the object
// calls built on them. The FsSpec tests make no files and check how kind, validity and equality
// follow from the fields. FsObj makes a volume Data in a scratch tree and takes specs through
// paths, properties and listings; FsOnFileLayer adds files written with the FT_ calls to show that
// both layers see the same codes, streams and names. FsDelete watches the log and moves the
// program clock, since a delayed delete goes on in the idle call once its wait has passed.
TEST(FsSpec, KindsAndValidity) {
  // The volume is judged first: 0 is invalid whatever follows. Then folder 0 means the volume even
  // with a name, an empty name means the folder, and only a full set is a file.
  const struct {
    i16 volume;
    u32 folder;
    const char* name;
    u32 kind;
  } cases[] = {
      {1, 100, "a", kQV_FS_OBJ_KIND_FILE}, {1, 100, "", kQV_FS_OBJ_KIND_FOLDER}, {1, 0, "", kQV_FS_OBJ_KIND_VOLUME},
      {1, 0, "a", kQV_FS_OBJ_KIND_VOLUME}, {0, 100, "a", kQV_FS_OBJ_KIND_INVALID}, {0, 0, "", kQV_FS_OBJ_KIND_INVALID},
  };
  for (const auto& c : cases) {
    QVFSSPEC s{};
    s.volume = c.volume;
    s.folder = c.folder;
    QV_PSTR_FROM_C(s.name, c.name);
    EXPECT_EQ(QV_FS_OBJ_KIND(&s), c.kind) << c.volume << "/" << c.folder << "/" << c.name;
  }
  QVFSSPEC s{};
  EXPECT_EQ(_QV_FS_OBJ_SPEC_VALIDATE(&s), 0u);
  s.volume = 1;
  s.folder = 9;
  QV_PSTR_FROM_C(s.name, "n");
  s.longName[0] = 'L';
  // Volume, folder, name and long name are all filled, which gives 239: every bit from 1 to 128
  // except 16.
  EXPECT_EQ(_QV_FS_OBJ_SPEC_VALIDATE(&s), 1u | 2u | 4u | 8u | 32u | 64u | 128u);
}

TEST(FsSpec, MakeAndCompare) {
  QVFSSPEC folder{};
  folder.volume = 1;
  folder.folder = 200;
  // The old name must not reach the results: a file spec takes the name passed in, and a folder
  // spec ends with an empty one.
  QV_PSTR_FROM_C(folder.name, "old");
  QVFSSPEC a, b;
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_MAKE(1, &folder, PStr("Clip.MOV"), &a));
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_MAKE(1, &folder, PStr("clip.mov"), &b));
  EXPECT_TRUE(QV_FS_OBJ_FSPEC_EQUAL(&a, &b));
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_MAKE(2, &folder, nullptr, &b));
  EXPECT_EQ(b.name[0], 0);
  EXPECT_FALSE(QV_FS_OBJ_FSPEC_EQUAL(&a, &b));
  // Only the parts named in the mask are compared. Both specs have volume 1 and folder 200 here;
  // after the folder becomes 201 the volume still matches and the folder does not.
  EXPECT_TRUE(QV_FS_OBJ_EQUAL(&a, &b, kQV_FS_OBJ_EQUAL_DIR | kQV_FS_OBJ_EQUAL_VOLUME));
  EXPECT_FALSE(QV_FS_OBJ_EQUAL(&a, &b, kQV_FS_OBJ_EQUAL_NAME));
  b.folder = 201;
  EXPECT_TRUE(QV_FS_OBJ_EQUAL(&a, &b, kQV_FS_OBJ_EQUAL_VOLUME));
  EXPECT_FALSE(QV_FS_OBJ_EQUAL(&a, &b, kQV_FS_OBJ_EQUAL_DIR));
  EXPECT_FALSE(QV_FS_OBJ_FSPEC_MAKE(3, &folder, nullptr, &b));
}

// Volume Data with one folder and one file of 5 bytes, made anew for each test; data is its path
// on the host.
class FsObj : public ::testing::Test {
 protected:
  FsScratch fs;
  std::string data;
  void SetUp() override {
    data = fs.volumes + "/Data";
    std::filesystem::create_directories(data + "/Docs");
    FsScratch::Write(data + "/Docs/Report", 5);
  }
};

TEST_F(FsObj, ColonPathsBothWays) {
  QVFSSPEC report = fs.File(data + "/Docs", "Report");
  u8 path[257];
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_TO_PATHNAME(&report, path));
  EXPECT_EQ(PS(path), "Data:Docs:Report");
  // The buffer has room for a length byte, 255 characters and a closing zero. Data:Docs:Report has
  // 16 characters, so byte 17 must be zero.
  EXPECT_EQ(path[path[0] + 1], 0);
  QVFSSPEC docs = fs.Folder(data + "/Docs");
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_TO_PATHNAME(&docs, path));
  EXPECT_EQ(PS(path), "Data:Docs:");

  QVFSSPEC back;
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_FROM_PATHNAME(&back, PStr("data:Docs:Report")));  // volume case ignored
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_FROM_PATHNAME(&back, PStr("Data:Docs:Report")));
  EXPECT_TRUE(QV_FS_OBJ_FSPEC_EQUAL(&back, &report));
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_FROM_PATHNAME(&back, PStr("Data:Docs:")));
  EXPECT_TRUE(QV_FS_OBJ_FSPEC_EQUAL(&back, &docs));
  // An empty path, an unknown volume, a missing folder, a step up, an empty part and a missing
  // file. The last part has to exist just as the folders before it do.
  for (const char* bad : {"", "Nope:Docs:", "Data:Missing:", "Data:Docs:..:", "Data:Docs::", "Data:Docs:Gone"})
    EXPECT_FALSE(QV_FS_OBJ_FSPEC_FROM_PATHNAME(&back, PStr(bad))) << bad;
  // A path that would pass 255 characters is refused rather than cut.
  std::string deep = data;
  // Ten names of 8 characters with their separator and twenty of 9 make 80 + 180 = 260, past 255
  // even without the volume name.
  for (int i = 0; i < 30; ++i) deep += "/folder" + std::to_string(i);
  std::filesystem::create_directories(deep);
  QVFSSPEC far = fs.Folder(deep);
  EXPECT_FALSE(QV_FS_OBJ_FSPEC_TO_PATHNAME(&far, path));
}

TEST_F(FsObj, ChildFolders) {
  QVFSSPEC root = fs.Folder(data), child;
  EXPECT_TRUE(QV_FS_OBJ_GET_CHILD(&root, &child, PStr("Docs"), 0));
  EXPECT_EQ(QV_FS_OBJ_KIND(&child), kQV_FS_OBJ_KIND_FOLDER);
  // Has to come before the creating call, while New is still missing. Option 0 only looks.
  EXPECT_FALSE(QV_FS_OBJ_GET_CHILD(&root, &child, PStr("New"), 0));
  EXPECT_TRUE(QV_FS_OBJ_GET_CHILD(&root, &child, PStr("New"), kQV_FS_OBJ_CHILD_CREATE));
  EXPECT_TRUE(std::filesystem::is_directory(data + "/New"));
  EXPECT_FALSE(QV_FS_OBJ_GET_CHILD(&root, &child, PStr(".."), kQV_FS_OBJ_CHILD_CREATE));
}

TEST_F(FsObj, ExistsAndSizes) {
  std::string box = data + "/Box";
  std::filesystem::create_directories(box + "/Sub");
  FsScratch::Write(box + "/ten", 10);
  FsScratch::Write(box + "/twenty", 20);
  FsScratch::Write(box + "/Sub/fifty", 50);
  FsScratch::Write(box + "/.hidden", 7);
  QVFSSPEC folder = fs.Folder(box);
  u64 total = 99;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&folder, kQV_FS_OBJ_PROP_TOTAL_SIZE, &total));
  // 10 + 20: neither the 50 bytes inside Sub nor the 7 hidden ones count.
  EXPECT_EQ(total, 30u);
  // The property decides the type behind the pointer: sizes are u64, the item count is u32, a name
  // is a Str255. A variable of the wrong size would be overrun or only partly filled.
  u32 count = 0;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&folder, kQV_FS_OBJ_PROP_ITEM_COUNT, &count));
  // Unlike the size, the count takes in the hidden file and the folder: ten, twenty, Sub and
  // .hidden.
  EXPECT_EQ(count, 4u);
  QVFSSPEC twenty = fs.File(box, "twenty");
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&twenty, kQV_FS_OBJ_PROP_DATA_SIZE, &total));
  EXPECT_EQ(total, 20u);
  EXPECT_TRUE(QV_FS_OBJ_EXISTS(&twenty));
  EXPECT_TRUE(QV_FS_OBJ_EXISTS(&folder));
  QVFSSPEC sub = fs.File(box, "Sub");
  EXPECT_FALSE(QV_FS_OBJ_EXISTS(&sub));  // a folder is no file
  QVFSSPEC gone = fs.File(box, "gone");
  EXPECT_FALSE(QV_FS_OBJ_EXISTS(&gone));
  EXPECT_FALSE(QV_FS_OBJ_GET_PROPERTY(&gone, kQV_FS_OBJ_PROP_DATA_SIZE, &total));
  Str255 name;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&folder, kQV_FS_OBJ_PROP_NAME, name));
  EXPECT_EQ(PS(name), "Box");
  EXPECT_FALSE(QV_FS_OBJ_GET_PROPERTY(&folder, 21, &total));
}

// The part after the last dot counts. The overlong quicktime is cut to the five characters of
// quick and answered with false, so the output can hold text even on failure.
TEST_F(FsObj, Extension) {
  const struct {
    const char* name;
    const char* ext;
    bool ok;
  } cases[] = {{"a.mov", "mov", true}, {"a.tar.gz", "gz", true}, {"plain", "", false}, {"a.quicktime", "quick", false}};
  for (const auto& c : cases) {
    FsScratch::Write(data + "/" + c.name, 1);
    QVFSSPEC s = fs.File(data, c.name);
    Str255 out;
    EXPECT_EQ(QV_FS_OBJ_GET_PROPERTY(&s, kQV_FS_OBJ_PROP_EXTENSION, out), c.ok) << c.name;
    EXPECT_EQ(PS(out), c.ext) << c.name;
  }
}

TEST_F(FsObj, CodesLockAndDates) {
  QVFSSPEC report = fs.File(data + "/Docs", "Report");
  u32 type = 0, creator = 0;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_TYPE, &type));
  EXPECT_EQ(type, FOURCC("????"));
  u32 mooV = FOURCC("MooV");
  ASSERT_TRUE(QV_FS_OBJ_SET_PROPERTY(&report, kQV_FS_OBJ_PROP_TYPE, &mooV, 0));
  // The value may come through the pointer, as for the type above, or as the last argument when
  // the pointer is null.
  ASSERT_TRUE(QV_FS_OBJ_SET_PROPERTY(&report, kQV_FS_OBJ_PROP_CREATOR, nullptr, FOURCC("KeLv")));
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_TYPE, &type));
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_CREATOR, &creator));
  EXPECT_EQ(type, FOURCC("MooV"));
  EXPECT_EQ(creator, FOURCC("KeLv"));
  QVFSSPEC docs = fs.Folder(data + "/Docs");
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&docs, kQV_FS_OBJ_PROP_TYPE, &type));
  // A folder answers with all bits set instead of a type code.
  EXPECT_EQ(type, 0xFFFFFFFFu);

  ASSERT_TRUE(QV_FS_OBJ_SET_PROPERTY(&report, kQV_FS_OBJ_PROP_LOCKED, nullptr, 1));
  struct stat st {};
  stat((data + "/Docs/Report").c_str(), &st);
  // Locking takes the write bits of owner, group and others; unlocking is only held to giving the
  // owner's back.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_TRUE(QV_FS_OBJ_SET_PROPERTY(&report, kQV_FS_OBJ_PROP_LOCKED, nullptr, 0));
  stat((data + "/Docs/Report").c_str(), &st);
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_TRUE(QV_FS_OBJ_SET_PROPERTY(&report, 1, nullptr, 0));
  EXPECT_FALSE(QV_FS_OBJ_SET_PROPERTY(&report, 3, nullptr, 0));

  QVT fresh{}, old{};
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_MODIFIED, &fresh));
  // Both dates go back two whole days, so the day number drops by 2 and the minute stays.
  FsScratch::Age(data + "/Docs/Report", 2 * 86400);
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_MODIFIED, &old));
  EXPECT_EQ(fresh.day - old.day, 2u);
  EXPECT_EQ(fresh.minute, old.minute);
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_ACCESSED, &old));
  EXPECT_EQ(fresh.day - old.day, 2u);
}

TEST_F(FsObj, InUseFollowsTheFilesDates) {
  OS_CLOCK_SET_MANUAL(true);
  // The manual clock starts at the host's present time, so that it agrees with the date of the
  // file just written. It counts microseconds, hence the factor.
  OS_CLOCK_SET_WALL_US(i64(time(nullptr)) * 1000000);
  QVFSSPEC report = fs.File(data + "/Docs", "Report");
  u8 inUse = 0;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_IN_USE, &inUse));
  EXPECT_EQ(inUse, 1);  // just written
  FsScratch::AgeByProgramClock(data + "/Docs/Report", 100);
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_IN_USE, &inUse));
  EXPECT_EQ(inUse, 1);  // within the settle time of 120 s
  FsScratch::AgeByProgramClock(data + "/Docs/Report", 121);
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&report, kQV_FS_OBJ_PROP_IN_USE, &inUse));
  EXPECT_EQ(inUse, 0);
  // The clock is shared by the whole test program, so the manual setting must not outlive this
  // test.
  OS_CLOCK_SET_MANUAL(false);
}

TEST_F(FsObj, ListingOrderAndFilters) {
  std::string box = data + "/List";
  std::filesystem::create_directories(box + "/sub");
  // Written out of order so that the listing has to sort. The order follows byte values: the dot,
  // then the capital C, then the small letters.
  for (const char* n : {"b.txt", "a.txt", ".hidden", "C.txt"}) FsScratch::Write(box + "/" + n, 1);
  QVFSSPEC folder = fs.Folder(box);
  const struct {
    u32 options;
    std::vector<std::string> names;
  } cases[] = {
      {0, {"C.txt", "a.txt", "b.txt", "sub"}},
      {kQV_FS_OBJ_ITER_HIDDEN, {".hidden", "C.txt", "a.txt", "b.txt", "sub"}},
      {kQV_FS_OBJ_ITER_FILES_ONLY, {"C.txt", "a.txt", "b.txt"}},
      {kQV_FS_OBJ_ITER_FOLDERS_ONLY, {"sub"}},
  };
  for (const auto& c : cases) {
    u32 count = 0;
    QV_FS_OBJ_ITERATOR* it = QV_FS_OBJ_ITERATOR_BEGIN(&folder, c.options, &count, 0, 0);
    ASSERT_NE(it, nullptr);
    // The count is that of the whole folder, hidden file and subfolder included, and stays 5 under
    // each filter in the table; it does not tell how many items the loop will deliver.
    EXPECT_EQ(count, 5u);
    std::vector<std::string> names;
    QVFSSPEC s;
    QV_FS_OBJ_ITEMINFO info;
    u32 kind;
    Str255 name;
    while (QV_FS_OBJ_ITERATOR_NEXT(it, &s, &info, nullptr, &kind)) {
      ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&s, kQV_FS_OBJ_PROP_NAME, name));
      names.push_back(PS(name));
      EXPECT_EQ(kind == 2, info.type == 0xFFFFFFFFu);
      EXPECT_EQ(QV_FS_OBJ_KIND(&s), kind);
    }
    EXPECT_EQ(names, c.names) << c.options;
    QV_FS_OBJ_ITERATOR_END(&it);
    EXPECT_EQ(it, nullptr);
  }
  QVFSSPEC* specs = nullptr;
  QV_FS_OBJ_ITEMINFO* infos = nullptr;
  // Hands over two blocks that the caller has to dispose of. The block of specs is exactly as long
  // as the returned count needs.
  ASSERT_EQ(QV_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, &infos, kQV_FS_OBJ_ITER_FILES_ONLY, nullptr), 3u);
  EXPECT_EQ(PS(specs[2].name), "b.txt");
  EXPECT_EQ(MEM_GET_SIZE_PTR(specs), 3 * sizeof(QVFSSPEC));
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
  // The spec is taken while the folder exists; once the folder is gone, beginning a listing
  // answers null.
  QVFSSPEC gone = fs.Folder(box + "/sub");
  std::filesystem::remove(box + "/sub");
  EXPECT_EQ(QV_FS_OBJ_ITERATOR_BEGIN(&gone, 0, nullptr, 0, 0), nullptr);
}

// The object layer and the file layer see one item the same way: one finder-information store,
// one resource stream, one listing rule and one name conversion.
class FsOnFileLayer : public FsObj {
 protected:
  // A file written through the file layer with both streams.
  void MakeWithResource(const QVFSSPEC& at, u32 dataBytes, u32 resourceBytes, u32 type, u32 creator) {
    QVFSSPEC s = at;
    std::string data(dataBytes, 'd'), rsrc(resourceBytes, 'r');
    FTREF* r = nullptr;
    // The fifth argument chooses the stream: 0 opens the data, 1 the resource. The data stream is
    // closed before the second opening, which has to leave its bytes alone.
    ASSERT_TRUE(FT_W_OPEN_EXTENDED(&s, creator, type, &r, 0, 0));
    ASSERT_TRUE(FT_W_WRITEOBJ(r, dataBytes, data.data()));
    ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
    ASSERT_TRUE(FT_W_OPEN_EXTENDED(&s, creator, type, &r, 1, 0));
    ASSERT_TRUE(FT_W_WRITEOBJ(r, resourceBytes, rsrc.data()));
    ASSERT_TRUE(FT_W_CLOSE_EXTENDED(&r, 0));
  }
};

TEST_F(FsOnFileLayer, CodesAndStreamsAreTheFileLayers) {
  std::string box = data + "/Streams";
  std::filesystem::create_directories(box);
  QVFSSPEC clip = fs.File(box, "clip.mov");
  MakeWithResource(clip, 10, 7, FOURCC("MooV"), FOURCC("TVIK"));
  u32 type = 0, creator = 0;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&clip, kQV_FS_OBJ_PROP_TYPE, &type));
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&clip, kQV_FS_OBJ_PROP_CREATOR, &creator));
  EXPECT_EQ(type, FOURCC("MooV"));
  EXPECT_EQ(creator, FOURCC("TVIK"));
  // Set here, seen there; only the code asked for changes.
  ASSERT_TRUE(QV_FS_OBJ_SET_PROPERTY(&clip, kQV_FS_OBJ_PROP_CREATOR, nullptr, FOURCC("KeLv")));
  FTFINFO fi{};
  QVFSSPEC probe = clip;
  ASSERT_TRUE(FT_GET_FINFO(&probe, nullptr, nullptr, &fi, nullptr, nullptr));
  EXPECT_EQ(fi.type, FOURCC("MooV"));
  EXPECT_EQ(fi.creator, FOURCC("KeLv"));

  u64 size = 0;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&clip, kQV_FS_OBJ_PROP_DATA_SIZE, &size));
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&clip, kQV_FS_OBJ_PROP_RSRC_SIZE, &size));
  EXPECT_EQ(size, 7u);
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&clip, kQV_FS_OBJ_PROP_TOTAL_SIZE, &size));
  EXPECT_EQ(size, 17u);

  // The resource stream's sidecar is no item of the folder, but its bytes count for the folder.
  FsScratch::Write(box + "/plain", 5);
  QVFSSPEC folder = fs.Folder(box);
  u32 count = 0;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&folder, kQV_FS_OBJ_PROP_ITEM_COUNT, &count));
  EXPECT_EQ(count, 2u);
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&folder, kQV_FS_OBJ_PROP_TOTAL_SIZE, &size));
  // 10 data and 7 resource bytes of clip.mov plus 5 of plain make 22.
  EXPECT_EQ(size, 22u);
  std::vector<std::string> names;
  QV_FS_OBJ_ITERATOR* it = QV_FS_OBJ_ITERATOR_BEGIN(&folder, kQV_FS_OBJ_ITER_HIDDEN, &count, 0, 0);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(count, 2u);
  QVFSSPEC s;
  QV_FS_OBJ_ITEMINFO info;
  while (QV_FS_OBJ_ITERATOR_NEXT(it, &s, &info, nullptr, nullptr)) {
    names.push_back(PS(s.name));
    if (PS(s.name) == "clip.mov") {
      EXPECT_EQ(info.creator, FOURCC("KeLv"));
    }
  }
  QV_FS_OBJ_ITERATOR_END(&it);
  EXPECT_EQ(names, (std::vector<std::string>{"clip.mov", "plain"}));

  // Deleting the file takes its sidecars along.
  ASSERT_TRUE(QV_FS_OBJ_DELETE(&clip, 0));
  std::vector<std::string> left;
  // Reads the directory itself, because the object listing would leave out a sidecar that was
  // still there.
  for (const auto& e : std::filesystem::directory_iterator(box)) left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"plain"}));
}

TEST_F(FsOnFileLayer, NamesAreLatin1AndPathsName) {
  std::string box = data + "/Caf\xC3\xA9";  // UTF-8 on disk
  std::filesystem::create_directories(box);
  FsScratch::Write(box + "/\xE2\x82\xAC.txt", 1);
  QVFSSPEC folder = fs.Folder(box);
  Str255 name;
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&folder, kQV_FS_OBJ_PROP_NAME, name));
  // The two UTF-8 bytes C3 A9 become the single byte E9; below, the three bytes E2 82 AC become
  // 80. The round trip through a colon path has to keep these bytes.
  EXPECT_EQ(PS(name), "Caf\xE9");
  QVFSSPEC* specs = nullptr;
  ASSERT_EQ(QV_FS_OBJ_ITERATOR_GET_ALL(nullptr, &folder, &specs, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(PS(specs[0].name), "\x80.txt");  // the euro sign of Windows Latin 1
  EXPECT_TRUE(QV_FS_OBJ_EXISTS(&specs[0]));
  u8 path[257];
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_TO_PATHNAME(&specs[0], path));
  EXPECT_EQ(PS(path), "Data:Caf\xE9:\x80.txt");
  QVFSSPEC back;
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_FROM_PATHNAME(&back, path));
  EXPECT_TRUE(QV_FS_OBJ_FSPEC_EQUAL(&back, &specs[0]));
  MEM_DISPOSE_PTR(&specs);
}

TEST_F(FsOnFileLayer, ShareFoldersAreVolumes) {
  QVFSSPEC docs = fs.Folder(data + "/Docs");
  i16 v = 0;
  ASSERT_TRUE(_QV_FS_OBJ_MAC_FINDVOLUME(PStr("DATA"), &v));
  EXPECT_EQ(docs.volume, v);
  Str255 name;
  QVFSSPEC root = fs.Folder(data);
  EXPECT_EQ(root.folder, 2u);  // a volume's root folder
  ASSERT_TRUE(QV_FS_OBJ_GET_PROPERTY(&root, kQV_FS_OBJ_PROP_NAME, name));
  EXPECT_EQ(PS(name), "Data");
  QVFSSPEC vol;
  ASSERT_TRUE(QV_FS_OBJ_FSPEC_FROM_PATHNAME(&vol, PStr("Data")));
  EXPECT_TRUE(FT_DIR_EQUAL(&vol, &root));
  EXPECT_FALSE(_QV_FS_OBJ_MAC_FINDVOLUME(PStr("Nowhere"), &v));

  // Without a folder: the mounted volumes come first, as 'disk' items.
  QVFSSPEC* specs = nullptr;
  QV_FS_OBJ_ITEMINFO* infos = nullptr;
  u32 n = QV_FS_OBJ_ITERATOR_GET_ALL(nullptr, nullptr, &specs, &infos, 0, nullptr);
  ASSERT_GE(n, 2u);
  EXPECT_EQ(PS(specs[0].name), "Root");
  EXPECT_EQ(infos[0].type, FOURCC("disk"));
  bool listed = false;
  // The entry must carry the volume number found by name above, so that both ways lead to the same
  // volume.
  for (u32 i = 0; i < n; ++i)
    if (PS(specs[i].name) == "Data") listed = specs[i].volume == v && infos[i].type == FOURCC("disk");
  EXPECT_TRUE(listed);
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
}

class FsDelete : public LoggedTest {
 protected:
  std::unique_ptr<FsScratch> fs;
  void SetUp() override {
    LoggedTest::SetUp();
    fs = std::make_unique<FsScratch>();
    // Reading the log empties it, so each test starts without the lines of the setup.
    Logged();
  }
  void TearDown() override {
    fs.reset();
    LoggedTest::TearDown();
  }
};

TEST_F(FsDelete, MissingFileIsDoneAndSilent) {
  QVFSSPEC s = fs->File(fs->root, "never-there");
  // Success means the item is gone afterwards, so a missing file counts as deleted.
  EXPECT_TRUE(QV_FS_OBJ_DELETE(&s, 0));
  EXPECT_TRUE(Logged().empty());
  FsScratch::Write(fs->root + "/there", 1);
  s = fs->File(fs->root, "there");
  EXPECT_TRUE(QV_FS_OBJ_DELETE(&s, 0));
  EXPECT_FALSE(std::filesystem::exists(fs->root + "/there"));
  std::filesystem::create_directories(fs->root + "/empty");
  s = fs->Folder(fs->root + "/empty");
  EXPECT_TRUE(QV_FS_OBJ_DELETE(&s, 0));
  EXPECT_FALSE(std::filesystem::exists(fs->root + "/empty"));
  EXPECT_TRUE(Logged().empty());
}

TEST_F(FsDelete, RetriesBackOffAndStop) {
  std::filesystem::create_directories(fs->root + "/full");
  FsScratch::Write(fs->root + "/full/x", 1);
  QVFSSPEC s = fs->Folder(fs->root + "/full");
  // A folder with a file in it cannot be removed, which keeps the delete failing for the whole
  // test.
  EXPECT_FALSE(QV_FS_OBJ_DELETE(&s, 0));
  auto first = Logged();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("OS FSDeleteObject Directory Error"), std::string::npos) << first[0];

  // With the retry option, true means the delete has been taken on; the folder is still there and
  // one entry is pending.
  EXPECT_TRUE(QV_FS_OBJ_DELETE(&s, kQV_FS_OBJ_DELETE_RETRY));
  EXPECT_EQ(_QV_FS_OBJ_DELETE_PENDING(), 1u);
  Logged();
  // Nothing happens before the wait is over; each wait doubles.
  u32 wait = kQV_FS_OBJ_DELETE_FIRST_WAIT_S;
  u32 failures = 0;
  for (u32 i = 0; i < kQV_FS_OBJ_DELETE_MAX_RETRIES; ++i) {
    // For a wait of, say, 30 s the clock moves 29 s with nothing due, then 2 s more to 31, where
    // the retry runs. The next wait counts from that retry, so each round again stops 1 s short
    // first.
    OS_CLOCK_ADVANCE_US(u64(wait - 1) * 1000000);
    _QV_ASYNC_IDLE(nullptr);
    EXPECT_EQ(Logged().size(), 0u) << "retry " << i << " came early";
    OS_CLOCK_ADVANCE_US(2000000);
    _QV_ASYNC_IDLE(nullptr);
    failures += u32(Logged().size());
    wait *= 2;
  }
  EXPECT_EQ(_QV_FS_OBJ_DELETE_PENDING(), 0u);
  EXPECT_EQ(failures, kQV_FS_OBJ_DELETE_MAX_RETRIES + 1);  // each retry, then the give-up line
  // A long time later nothing is logged: the entry was dropped and not merely put off.
  OS_CLOCK_ADVANCE_US(u64(100000) * 1000000);
  _QV_ASYNC_IDLE(nullptr);
  EXPECT_TRUE(Logged().empty());
}

TEST_F(FsDelete, RetrySucceedsOnceTheFolderEmpties) {
  std::filesystem::create_directories(fs->root + "/full");
  FsScratch::Write(fs->root + "/full/x", 1);
  QVFSSPEC s = fs->Folder(fs->root + "/full");
  EXPECT_TRUE(QV_FS_OBJ_DELETE(&s, kQV_FS_OBJ_DELETE_RETRY));
  std::filesystem::remove(fs->root + "/full/x");
  // 31 s takes the clock past the first wait. The clock must move before the idle call, which does
  // the retry.
  OS_CLOCK_ADVANCE_US(31000000);
  _QV_ASYNC_IDLE(nullptr);
  EXPECT_FALSE(std::filesystem::exists(fs->root + "/full"));
  EXPECT_EQ(_QV_FS_OBJ_DELETE_PENDING(), 0u);
}

TEST_F(FsDelete, NamesThatLeaveTheirFolderAreRefused) {
  FsScratch::Write(fs->root + "/keep", 1);
  std::filesystem::create_directories(fs->root + "/inner");
  QVFSSPEC s = fs->File(fs->root + "/inner", "../keep");
  // The answer is not checked; what counts is that keep, which inner/../keep would lead to, still
  // exists.
  QV_FS_OBJ_DELETE(&s, 0);
  EXPECT_TRUE(std::filesystem::exists(fs->root + "/keep"));
}

}  // namespace
