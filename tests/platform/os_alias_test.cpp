// Alias records: what a record keeps, finding the target after its folder moved, in the media
// roots, once a file not yet made appears, and refusing every target outside the referring folder
// and the media roots, however the record points there.
#include "platform/os_alias.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_files.h"
#include "platform/os_movie.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

class OsAlias : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-alias-XXXXXX";
    dir = fs::canonical(MakeTempHome(tmpl)).string();
    OS_ALIAS_SET_MEDIA_ROOTS({});
  }
  void TearDown() override {
    OS_ALIAS_SET_MEDIA_ROOTS({});
    RemoveTempHome(dir);
  }
  std::string Make(const std::string& rel) {
    std::string p = dir + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << rel;
    return p;
  }
  std::vector<std::uint8_t> Alias(const std::string& target, const std::string& referring) {
    std::vector<std::uint8_t> r;
    EXPECT_TRUE(OS_ALIAS_MAKE(target, referring, &r));
    return r;
  }
  std::int16_t Resolve(const std::vector<std::uint8_t>& r, const std::string& referring, std::string* out,
                       std::vector<std::string>* refused = nullptr) {
    out->clear();
    return OS_ALIAS_RESOLVE(r.data(), r.size(), referring, out, refused);
  }
};

TEST_F(OsAlias, RecordKeepsNamesAndPaths) {
  std::vector<std::uint8_t> r = Alias(dir + "/Show/Media/Clip.dv", dir + "/Show/Movie.mov");
  ASSERT_GE(r.size(), kOS_ALIAS_FIXED);
  EXPECT_EQ(OS_BE16(r.data() + 4), r.size());
  EXPECT_EQ(OS_BE16(r.data() + 6), 2);
  OS_ALIAS_INFO a;
  ASSERT_TRUE(OS_ALIAS_PARSE(r.data(), r.size(), &a));
  EXPECT_EQ(a.fileName, "Clip.dv");
  EXPECT_EQ(a.parentName, "Media");
  EXPECT_EQ(a.posixPath, dir + "/Show/Media/Clip.dv");
  EXPECT_EQ(a.relativePath, "Media/Clip.dv");
  EXPECT_EQ(a.kind, 0);

  EXPECT_FALSE(OS_ALIAS_MAKE("relative/Clip.dv", "", &r));
  EXPECT_FALSE(OS_ALIAS_MAKE(dir + "/" + std::string(64, 'n'), "", &r));

  // Cut or stretched anywhere, a record is refused rather than read past its end.
  std::vector<std::uint8_t> good = Alias(dir + "/Clip.dv", dir + "/Movie.mov");
  for (size_t n = 0; n < good.size(); n++) EXPECT_FALSE(OS_ALIAS_PARSE(good.data(), n, &a)) << n;
  std::vector<std::uint8_t> bad = good;
  bad[kOS_ALIAS_FIXED + 3] = 0xF0;  // the first item's length beyond the record
  EXPECT_FALSE(OS_ALIAS_PARSE(bad.data(), bad.size(), &a));
  bad = good;
  bad[7] = 3;  // another version
  EXPECT_FALSE(OS_ALIAS_PARSE(bad.data(), bad.size(), &a));
  std::string out;
  EXPECT_EQ(Resolve(bad, dir + "/Movie.mov", &out), kOS_ERR_PARAM);
  bad = good;
  bad[50 + 1 + 4] = 0;  // "Clip\0dv": a name that would end early at the system
  EXPECT_FALSE(OS_ALIAS_PARSE(bad.data(), bad.size(), &a));
}

TEST_F(OsAlias, FoundBesideTheMovieAfterTheFolderMoved) {
  std::string clip = Make("Show/Clip.dv");
  std::vector<std::uint8_t> r = Alias(clip, dir + "/Show/Movie.mov");
  std::string out;
  ASSERT_EQ(Resolve(r, dir + "/Show/Movie.mov", &out), 0);
  EXPECT_EQ(out, clip);

  fs::rename(dir + "/Show", dir + "/Moved");
  ASSERT_EQ(Resolve(r, dir + "/Moved/Movie.mov", &out), 0);
  EXPECT_EQ(out, dir + "/Moved/Clip.dv");

  // By its relative path too, into a sub-folder.
  Make("Moved/Media/Take.dv");
  std::vector<std::uint8_t> sub = Alias(dir + "/Moved/Media/Take.dv", dir + "/Moved/Movie.mov");
  fs::rename(dir + "/Moved", dir + "/Again");
  ASSERT_EQ(Resolve(sub, dir + "/Again/Movie.mov", &out), 0);
  EXPECT_EQ(out, dir + "/Again/Media/Take.dv");
}

TEST_F(OsAlias, MediaRootsAndFilesNotYetMade) {
  fs::create_directories(dir + "/roots/disk1");
  OS_ALIAS_SET_MEDIA_ROOTS({dir + "/roots/disk1"});
  std::vector<std::uint8_t> r = Alias(dir + "/old/place/Clip.dv", dir + "/elsewhere/Movie.mov");
  std::string out;
  EXPECT_EQ(Resolve(r, dir + "/elsewhere/Movie.mov", &out), kOS_ERR_NOT_FOUND);  // not made yet
  EXPECT_TRUE(out.empty());
  Make("roots/disk1/place/Clip.dv");  // made later, in a media root, under its parent's name
  ASSERT_EQ(Resolve(r, dir + "/elsewhere/Movie.mov", &out), 0);
  EXPECT_EQ(out, dir + "/roots/disk1/place/Clip.dv");
  Make("roots/disk1/Clip.dv");  // by its name in the root comes first
  ASSERT_EQ(Resolve(r, dir + "/elsewhere/Movie.mov", &out), 0);
  EXPECT_EQ(out, dir + "/roots/disk1/Clip.dv");
}

TEST_F(OsAlias, TargetsOutsideTheAllowedFoldersAreRefused) {
  std::string secret = Make("private/secret.dv");
  fs::create_directories(dir + "/media");
  OS_ALIAS_SET_MEDIA_ROOTS({dir + "/media"});
  const std::string movie = dir + "/media/show/Movie.mov";
  fs::create_directories(dir + "/media/show");

  // Its recorded path, a relative path climbing out, and a link beside the movie: each refused.
  std::vector<std::uint8_t> byPath = Alias(secret, "");
  std::vector<std::uint8_t> climbing = Alias(secret, movie);
  fs::create_symlink(secret, dir + "/media/show/link.dv");
  std::vector<std::uint8_t> viaLink = Alias(dir + "/media/show/link.dv", movie);
  for (const auto* r : {&byPath, &climbing, &viaLink}) {
    std::string out;
    std::vector<std::string> refused;
    EXPECT_EQ(Resolve(*r, movie, &out, &refused), kOS_ERR_NOT_FOUND);
    EXPECT_TRUE(out.empty());
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused[0], secret);
  }
  // Inside the media root the same record's name is found instead.
  std::string good = Make("media/secret.dv");
  std::string out;
  ASSERT_EQ(Resolve(byPath, movie, &out), 0);
  EXPECT_EQ(out, good);
}

}  // namespace
