// The files a client's clips may name: bare names in the home folder, paths only into the home
// folder or a container folder, no name or path part that climbs, hides or carries control bytes,
// and a recording that replaces an older file only in the home folder.
#include "players/mpr_fixture.h"

#include "framework/ft_file.h"
#include "platform/os_alias.h"

namespace {

// Both extra folders are siblings of home whose paths begin with the text of home's own path (home
// plus "-outside"). A check that only compared leading characters would take them for part of
// home, so these tests also catch that mistake.
class ClientFileTest : public PlayerTest {
 protected:
  std::string outside, container;

  void SetUp() override {
    PlayerTest::SetUp();
    outside = home + "-outside";
    container = home + "-container";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(container + "/Sub");
    std::filesystem::create_directories(home + "/Media");
    // The files exist before each test, so a refusal of "secret" or of the container's clip cannot
    // come from a missing file.
    for (const std::string& f : {home + "/take", home + "/Media/clip", outside + "/secret", container + "/Sub/clip"})
      std::ofstream(f) << "old";
    OS_ALIAS_SET_MEDIA_ROOTS({container});
  }
  void TearDown() override {
    // The roots are set for the whole process and would otherwise reach into the next test.
    OS_ALIAS_SET_MEDIA_ROOTS({});
    std::error_code ec;
    std::filesystem::remove_all(outside, ec);
    std::filesystem::remove_all(container, ec);
    PlayerTest::TearDown();
  }

  // A clip naming a file by name, optionally with the colon path of a host folder.
  static CLIPSPEC Clip(const std::string& name, const std::string& hostFolder = "", u32 flags = kCLIPSPEC_NAME_FILE) {
    CLIPSPEC c{};
    c.flags = flags;
    // The name is a length byte followed by the characters, cut at 63. Copying by length rather
    // than as a C string lets a NUL inside the name through to the check.
    c.name[0] = u8(std::min<size_t>(name.size(), 63));
    std::memcpy(c.name + 1, name.data(), c.name[0]);
    if (!hostFolder.empty()) {
      QVFSSPEC folder{};
      EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(hostFolder, &folder, 1)) << hostFolder;
      EXPECT_EQ(FT_FSSpec2PATHNAME(&folder, c.path), 0) << hostFolder;
      c.flags |= kCLIPSPEC_PATH;
    }
    return c;
  }
  static std::string HostPath(const QVFSSPEC& f) {
    std::string p;
    EXPECT_TRUE(FT_SPEC_TO_HOST_PATH(&f, &p));
    return p;
  }
};

TEST_F(ClientFileTest, NamesAndPathsTable) {
  struct Case {
    const char* what;
    CLIPSPEC clip;
    u8 mode;
    i32 result;
    std::string file;  // host path expected on success
  };
  auto withPath = [](CLIPSPEC c, const char* path) {
    c.path[0] = u8(std::strlen(path));
    std::memcpy(c.path + 1, path, c.path[0]);
    return c;
  };
  std::string control = "a";
  control += char(0x07);
  // The explicit length keeps all three bytes; built from the literal alone the string would end
  // at the NUL and be a plain "a".
  std::string nul("a\0b", 3);
  // "Volume:...:Media::::" would climb out of the home folder one folder at a time.
  CLIPSPEC climbing = Clip("secret", home + "/Media");
  // The colons go in behind the present end before the length is raised. With a path of 20
  // characters they fill bytes 21 to 23, and the length then becomes 23.
  std::memcpy(climbing.path + 1 + climbing.path[0], ":::", 3);
  climbing.path[0] = u8(climbing.path[0] + 3);
  // A missing file is an error for reading but the normal case for writing: "none" is refused,
  // while "new" gives the path of the file to be made. The rows accepted for writing name files
  // that do not exist yet, so no row depends on an older file being replaced.
  const std::vector<Case> cases = {
      {"bare name reads from home", Clip("take"), kMPR_CLIENT_READ, 0, home + "/take"},
      {"bare name missing", Clip("none"), kMPR_CLIENT_READ, kMPR_ERR_NOT_FOUND, ""},
      {"bare name for a new recording", Clip("new", "", kCLIPSPEC_NAME_DEVICE), kMPR_CLIENT_WRITE, 0, home + "/new"},
      {"path into a home sub-folder", Clip("clip", home + "/Media"), kMPR_CLIENT_READ, 0, home + "/Media/clip"},
      {"path into a container folder", Clip("clip", container + "/Sub"), kMPR_CLIENT_READ, 0, container + "/Sub/clip"},
      {"new file in a container folder", Clip("fresh", container), kMPR_CLIENT_WRITE, 0, container + "/fresh"},
      {"path outside", Clip("secret", outside), kMPR_CLIENT_READ, kMPR_ERR_NOT_FOUND, ""},
      {"write outside", Clip("x", outside), kMPR_CLIENT_WRITE, kMPR_ERR_NOT_FOUND, ""},
      {"slash in the name", Clip("a/b"), kMPR_CLIENT_WRITE, kMPR_ERR_NOT_FOUND, ""},
      {"dot-dot name", Clip(".."), kMPR_CLIENT_READ, kMPR_ERR_NOT_FOUND, ""},
      {"leading dot", Clip(".hidden"), kMPR_CLIENT_WRITE, kMPR_ERR_NOT_FOUND, ""},
      {"control character", Clip(control), kMPR_CLIENT_WRITE, kMPR_ERR_NOT_FOUND, ""},
      {"NUL in the name", Clip(nul), kMPR_CLIENT_WRITE, kMPR_ERR_NOT_FOUND, ""},
      {"empty name", Clip(""), kMPR_CLIENT_WRITE, kMPR_ERR_NOT_FOUND, ""},
      {"climbing colon path", climbing, kMPR_CLIENT_READ, kMPR_ERR_NOT_FOUND, ""},
      {"dot-dot path part", withPath(Clip("x"), ":..:"), kMPR_CLIENT_WRITE, kMPR_ERR_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    CLIPSPEC clip = c.clip;
    QVFSSPEC out{};
    // A marker value: a refused call must leave it in place, so a caller's spec is not half filled
    // in.
    out.volume = 99;
    EXPECT_EQ(MPR_CLIENT_FILE(&clip, c.mode, &out), c.result) << c.what;
    if (c.result == 0)
      EXPECT_EQ(HostPath(out), c.file) << c.what;
    else
      EXPECT_EQ(out.volume, 99) << c.what << ": the file spec stays as it was";
  }
  // Nothing outside was touched.
  EXPECT_TRUE(std::filesystem::exists(outside + "/secret"));
}

TEST_F(ClientFileTest, ARecordingReplacesAnOlderFileOnlyInTheHomeFolder) {
  CLIPSPEC inHome = Clip("take");
  QVFSSPEC out{};
  ASSERT_EQ(MPR_CLIENT_FILE(&inHome, kMPR_CLIENT_WRITE, &out), 0);
  // The older file is already gone when the call returns, before anything is recorded. Asking for
  // write access therefore has an effect on the disk, unlike asking for read access.
  EXPECT_FALSE(std::filesystem::exists(home + "/take"));
  EXPECT_TRUE(LoggedContains("Replaced an older file"));

  CLIPSPEC inContainer = Clip("clip", container + "/Sub");
  // The same folder takes a new file in the table above; here it is the existing "clip" that makes
  // the write fail, and the file must survive.
  EXPECT_EQ(MPR_CLIENT_FILE(&inContainer, kMPR_CLIENT_WRITE, &out), kMPR_ERR_NOT_FOUND);
  EXPECT_TRUE(std::filesystem::exists(container + "/Sub/clip"));
  // Reading it is fine.
  EXPECT_EQ(MPR_CLIENT_FILE(&inContainer, kMPR_CLIENT_READ, &out), 0);
}

TEST_F(ClientFileTest, AnInstalledContainerListTakesThePlaceOfTheMediaRoots) {
  // The lambda below captures nothing and so cannot see the test's locals; a static pointer hands
  // it the folder.
  static std::string* gFolder = nullptr;
  std::string other = outside;
  gFolder = &other;
  MPR_SET_CONTAINER_FOLDERS([] { return std::vector<std::string>{*gFolder}; });
  QVFSSPEC out{};
  CLIPSPEC inOther = Clip("secret", outside);
  CLIPSPEC inRoot = Clip("clip", container + "/Sub");
  EXPECT_EQ(MPR_CLIENT_FILE(&inOther, kMPR_CLIENT_READ, &out), 0);
  // The container is still a media root at this point, so its refusal shows that the installed
  // list replaces the roots instead of adding to them.
  EXPECT_EQ(MPR_CLIENT_FILE(&inRoot, kMPR_CLIENT_READ, &out), kMPR_ERR_NOT_FOUND);
  // The list is taken out before the pointer is cleared, since the lambda dereferences it and a
  // later call would read through null.
  MPR_SET_CONTAINER_FOLDERS(nullptr);
  gFolder = nullptr;
  EXPECT_EQ(MPR_CLIENT_FILE(&inRoot, kMPR_CLIENT_READ, &out), 0);
}

TEST_F(ClientFileTest, ALinkOutOfTheHomeFolderIsOutside) {
  // As text the path home/Link/secret lies inside home, so only following the link shows where it
  // leads.
  std::filesystem::create_directory_symlink(outside, home + "/Link");
  CLIPSPEC c = Clip("secret", home + "/Link");
  QVFSSPEC out{};
  EXPECT_EQ(MPR_CLIENT_FILE(&c, kMPR_CLIENT_READ, &out), kMPR_ERR_NOT_FOUND);
  // If the link counted as home, this write would delete the older file outside, which is why the
  // file is checked afterwards.
  EXPECT_EQ(MPR_CLIENT_FILE(&c, kMPR_CLIENT_WRITE, &out), kMPR_ERR_NOT_FOUND);
  EXPECT_TRUE(std::filesystem::exists(outside + "/secret"));
}

}  // namespace
