// Object URLs: reading and writing fields, joining, masking, path names and file specs.
#include "framework/qv_fs_obj_objurl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "framework/ft_file.h"
#include "framework/qv_app.h"
#include "framework/qv_fs_obj.h"
#include "fs_fixture.h"

namespace {

// Checks object URLs, texts made of bracketed [key=value] fields, first as plain text and then
// against folders on disk. Get reads one field for the text tests and makes sure that the return
// value agrees with the output: true goes with a non-empty value, false with an empty one. The
// ObjUrlPaths tests first build the volumes Media and Films in a scratch tree and then resolve
// URLs to path names and file specs there.
std::string Get(const char* url, u32 id, u32 style = 0) {
  Str255 out;
  // A length that is wrong from the start exposes a reader that returns false without clearing its
  // output.
  out[0] = 77;
  bool ok = QV_FS_OBJ_OBJURL_GET_VAL(url, id, style, out);
  EXPECT_EQ(ok, out[0] != 0) << url;
  return PS(out);
}

// Style picks the separator that replaces the colons of a path: 3 a slash, 2 a backslash, while 1
// keeps the colon. The first of two equal keys wins, an inner bracket pair belongs to the value,
// and an unclosed field reads as empty.
TEST(ObjUrlFields, Read) {
  const struct {
    const char* url;
    u32 id;
    u32 style;
    const char* value;
  } cases[] = {
      {"[v=Media][l=Clips:News]", kOBJURL_VOLUME, 0, "Media"},
      {"[v=Media][l=Clips:News]", kOBJURL_LOCAL_PATH, 3, "Clips/News"},
      {"[v=Media][l=Clips:News]", kOBJURL_LOCAL_PATH, 2, "Clips\\News"},
      {"[v=Media][l=Clips:News]", kOBJURL_LOCAL_PATH, 1, "Clips:News"},
      {"[V=Media]", kOBJURL_VOLUME, 0, "Media"},
      {"[l=a=b]", kOBJURL_LOCAL_PATH, 0, "ab"},
      {"junk [h=srv] more", kOBJURL_HOST, 0, "srv"},
      {"[f=a[1]b.mov]", kOBJURL_FILE, 0, "a[1]b.mov"},
      {"[f=x][f=y]", kOBJURL_FILE, 0, "x"},
      {"[v=]", kOBJURL_VOLUME, 0, ""},
      {"[v=Media", kOBJURL_VOLUME, 0, ""},
      {"[z=1][h=h]", kOBJURL_HOST, 0, "h"},
      {"[w=pa:ss]", kOBJURL_PASSWORD, 3, "pa:ss"},  // only path keys change separators
      {"", kOBJURL_VOLUME, 0, ""},
      {"[v=Media]", 0, 0, ""},
      {"[v=Media]", 19, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.url, c.id, c.style), c.value) << c.url << " id " << c.id;
  Str255 out;
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_GET_VAL(nullptr, 6, 0, out));
  // A value stops growing at 255 characters.
  std::string url = "[f=" + std::string(300, 'n') + "]";
  EXPECT_EQ(Get(url.c_str(), kOBJURL_FILE).size(), 255u);
}

TEST(ObjUrlFields, ReadNeverPassesTheTextsRoom) {
  // No terminator anywhere: the reader stops at 499 characters.
  char buf[kOBJURL_MAX + 1];
  std::memset(buf, '[', sizeof buf);
  EXPECT_EQ(Get(buf, kOBJURL_VOLUME), "");
}

TEST(ObjUrlFields, WriteAddsReplacesAndRemoves) {
  OBJURL url = "[v=Media]";
  EXPECT_TRUE(QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_HOST, PStr("srv")));
  EXPECT_STREQ(url, "[v=Media][h=srv]");
  EXPECT_TRUE(QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_HOST, PStr("other.host")));
  EXPECT_STREQ(url, "[v=Media][h=other.host]");
  // Setting an empty value on a field that is there takes the whole field out, key and brackets
  // included.
  EXPECT_TRUE(QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_HOST, PStr("")));
  EXPECT_STREQ(url, "[v=Media]");
  EXPECT_TRUE(QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_VOLUME, PStr("Films")));
  EXPECT_STREQ(url, "[v=Films]");
  // An empty value for a field that is not there still appends one.
  EXPECT_TRUE(QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_USER, PStr("")));
  EXPECT_STREQ(url, "[v=Films][u=]");
  // Replacing keeps the key as written and the text around it.
  OBJURL upper = "x[L=a:b]y";
  EXPECT_TRUE(QV_FS_OBJ_OBJURL_SET_VAL(upper, kOBJURL_LOCAL_PATH, PStr("c")));
  EXPECT_STREQ(upper, "x[L=c]y");
}

TEST(ObjUrlFields, WriteRefusals) {
  OBJURL url = "[v=Media]";
  for (u32 id : {0u, 9u, 10u, 15u, 19u}) EXPECT_FALSE(QV_FS_OBJ_OBJURL_SET_VAL(url, id, PStr("x"))) << id;
  // Unpaired brackets would end the field early and plant fields of their own.
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_USER, PStr("x][h=evil")));
  EXPECT_TRUE(QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_FILE, PStr("a[1].mov")));
  // Too long for the room: the text stays as it was.
  OBJURL big;
  // The text has 3 + 480 + 1 = 484 characters; the new host field needs 3 + 30 + 1 = 34 more, and
  // 518 is past the limit of 499.
  std::string b = "[m=" + std::string(480, 'm') + "]";
  std::strcpy(big, b.c_str());
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_SET_VAL(big, kOBJURL_HOST, PStr(std::string(30, 'h'))));
  EXPECT_EQ(std::string(big), b);
  EXPECT_STREQ(url, "[v=Media][f=a[1].mov]");
}

TEST(ObjUrlFields, Concat) {
  std::string a(250, 'a'), b(250, 'b');
  OBJURL out = "untouched";
  // 250 + 250 = 500 characters are one too many, and the output must keep its old text; 250 + 249
  // = 499 just fit.
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_CONCAT(a.c_str(), b.c_str(), out));
  EXPECT_STREQ(out, "untouched");
  std::string c(249, 'b');
  EXPECT_TRUE(QV_FS_OBJ_OBJURL_CONCAT(a.c_str(), c.c_str(), out));
  EXPECT_EQ(std::string(out), a + c);
}

TEST(ObjUrlFields, MaskedHidesEveryPassword) {
  OBJURL out;
  QV_FS_OBJ_OBJURL_MASKED("[h=srv][w=secret][u=bob][W=two]", out);
  // Both passwords become four stars whatever their length, and each key keeps its letter case.
  EXPECT_STREQ(out, "[h=srv][w=****][u=bob][W=****]");
  EXPECT_EQ(Get(out, kOBJURL_USER), "bob");
}

class ObjUrlPaths : public ::testing::Test {
 protected:
  FsScratch fs;
  std::string media;
  void SetUp() override {
    media = fs.volumes + "/Media";
    std::filesystem::create_directories(media + "/Clips/News");
    FsScratch::Write(media + "/Clips/News/a.mov", 3);
    std::filesystem::create_directories(fs.volumes + "/Films/Reels");
  }
  // The path is compared on failure too, so the call has to leave an empty string when the result
  // is 0.
  std::string Path(const char* url, u32 style, u8 withFile, i32* result) {
    Str255 out;
    *result = QV_FS_OBJ_OBJURL_GET_PATHNAME(url, style, out, withFile);
    return PS(out);
  }
};

// The result number goes with the way the path was found: 1 for a volume with a local path, 2 for
// a mounted share or a drive letter, 3 for a host and share written as a network path, 0 for none.
// Style 0 gives colons as style 1 does, and a separate extension field is joined to the name with
// a dot.
TEST_F(ObjUrlPaths, Styles) {
  const struct {
    const char* url;
    u32 style;
    u8 withFile;
    const char* path;
    i32 result;
  } cases[] = {
      {"[v=Media][l=Clips:News][f=a.mov]", 3, 1, "/Volumes/Media/Clips/News/a.mov", 1},
      {"[v=Media][l=Clips:News][f=a.mov]", 3, 0, "/Volumes/Media/Clips/News", 1},
      {"[v=Media][l=Clips:News][f=a][e=mov]", 1, 1, "Media:Clips:News:a.mov", 1},
      {"[v=Media][l=Clips:News][f=a.mov]", 0, 1, "Media:Clips:News:a.mov", 1},
      {"[a=Films][p=Reels][h=far.example]", 1, 0, "Films:Reels", 2},
      {"[a=Films][p=Reels][h=far.example]", 3, 0, "/Volumes/Films/Reels", 2},
      {"[a=Nowhere][p=Reels][h=far.example]", 1, 0, "", 0},
      {"[h=far.example][v=Media]", 1, 0, "Media", 1},  // a remote host whose volume is mounted
      {"[h=far.example][v=Gone]", 1, 0, "", 0},
      {"[s=share][h=srv][p=dir:sub][f=x.wav]", 2, 1, "\\\\srv\\share\\dir\\sub\\x.wav", 3},
      {"[d=C][l=Temp]", 2, 0, "C:\\Temp", 2},
      {"", 1, 0, "", 0},
  };
  for (const auto& c : cases) {
    i32 r;
    EXPECT_EQ(Path(c.url, c.style, c.withFile, &r), c.path) << c.url << " style " << c.style;
    EXPECT_EQ(r, c.result) << c.url << " style " << c.style;
  }
}

TEST_F(ObjUrlPaths, HomeFolder) {
  // The home folder is global state, so it is put back at the end. EXPECT lets the test run on
  // after a mismatch and still reach that line.
  QVFSSPEC saved = ap.homeFolder;
  ap.homeFolder = fs.Folder(media);
  i32 r;
  // With o=1 the path starts at the home folder and the volume field Other plays no part; with o=0
  // only the file name after a colon is left.
  EXPECT_EQ(Path("[o=1][v=Other][l=Clips:News][f=a.mov]", 1, 1, &r), "Media:Clips:News:a.mov");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Path("[o=0][v=Other][l=Clips][f=a.mov]", 1, 1, &r), ":a.mov");
  ap.homeFolder = saved;
}

TEST_F(ObjUrlPaths, ToSpecAndBack) {
  QVFSSPEC spec;
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=Media][l=Clips:News][f=a.mov]", &spec, kOBJURL_TO_FSPEC_MUST_EXIST, 1));
  EXPECT_EQ(QV_FS_OBJ_KIND(&spec), kQV_FS_OBJ_KIND_FILE);
  EXPECT_EQ(PS(spec.name), "a.mov");
  EXPECT_TRUE(QV_FS_OBJ_EXISTS(&spec));
  // On the share's own volume, in the folder the path names.
  i16 share = 0;
  ASSERT_TRUE(FT_FIND_VOL(PStr("Media"), &share));
  EXPECT_GT(share, 2);
  EXPECT_EQ(spec.volume, share);
  QVFSSPEC news{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(media + "/Clips/News", &news, 1));
  EXPECT_TRUE(FT_DIR_EQUAL(&spec, &news));

  OBJURL url;
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&spec, url, 1));
  // The last argument selects the parts: 1 writes the file name as well, 3 leaves it out.
  EXPECT_STREQ(url, "[f=a.mov][v=Media][l=Clips:News]");
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&spec, url, 3));
  EXPECT_STREQ(url, "[v=Media][l=Clips:News]");

  // Kind 2: the folder.
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=Media][l=Clips:News][f=a.mov]", &spec, 0, 2));
  EXPECT_EQ(QV_FS_OBJ_KIND(&spec), kQV_FS_OBJ_KIND_FOLDER);
  // The alternative volume key.
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=No][b=Media][l=Clips]", &spec, kOBJURL_TO_FSPEC_ALT_VOLUME, 2));
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=No][b=Media][l=Clips]", &spec, 0, 2));
  // Missing items.
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=Media][l=Clips][f=b.mov]", &spec, kOBJURL_TO_FSPEC_MUST_EXIST, 1));
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=Media][l=Nope]", &spec, 0, 2));
  // A failed conversion leaves the spec with no validity bits set, so old contents cannot be taken
  // for a result.
  EXPECT_EQ(_QV_FS_OBJ_SPEC_VALIDATE(&spec), 0u);
}

TEST_F(ObjUrlPaths, ValuesCannotLeaveTheirVolume) {
  FsScratch::Write(fs.root + "/outside.txt", 1);
  QVFSSPEC spec;
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=Media][l=..:..]", &spec, 0, 2));
  EXPECT_FALSE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=..][l=outside.txt]", &spec, 0, 2));
  // The conversion itself succeeds here. Three steps up from Clips lead past Media and the volumes
  // folder, and the spec still must not find outside.txt.
  ASSERT_TRUE(QV_FS_OBJ_OBJURL_TO_FSPEC("[v=Media][l=Clips][f=../../../outside.txt]", &spec, 0, 1));
  EXPECT_FALSE(QV_FS_OBJ_EXISTS(&spec));
}

}  // namespace
