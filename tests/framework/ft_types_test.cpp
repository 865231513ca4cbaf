// File types from names, codes as text, extensions and safe file names.
#include <gtest/gtest.h>

#include <string>

#include "framework/ft_types.h"

namespace {

// Reads a Pascal string, whose first byte is the length and whose text follows, so the copy goes
// by count and needs no terminator.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

u32 Ext(const char* name) {
  Str255 p;
  QV_PSTR_FROM_C(p, name);
  return FT_EXT2OSType(p);
}

TEST(FileTypes, TypeFromName) {
  const struct {
    const char* name;
    u32 type;
  } cases[] = {
      {"clip.MOV", FOURCC("MooV")}, {"notes.c", FOURCC("TEXT")},   {"noext", FOURCC("????")},
      {"", FOURCC("????")},         {".hidden", FOURCC("hidd")},   {"a.xyz", FOURCC("xyz ")},
      {"data.JSON", FOURCC("json")}, {"x.abcde", FOURCC("abcd")},  {"lib.lib", FOURCC("iLIB")},
      {"a.b.gif", FOURCC("GIFf")},  {"trailing.", FOURCC("    ")}, {"img.SGI", FOURCC(".SGI")},
  };
  for (const auto& c : cases) EXPECT_EQ(Ext(c.name), c.type) << c.name;
}

TEST(FileTypes, RegistryComesBeforeTheTableAndKeepsFirstEntry) {
  Str255 ext, desc;
  QV_PSTR_FROM_C(ext, ".qqtxt");
  QV_PSTR_FROM_C(desc, "Test Format");
  // The entries added below are not taken out again, so positions and counts are relative to this
  // one.
  u32 before = FT_FILETYPE_COUNT();
  ASSERT_EQ(FT_FILETYPE_REGISTER(FOURCC("QQT1"), ext, desc), 1);
  // A second entry for the same extension is accepted, but lookups go on answering the first,
  // 'QQT1'.
  ASSERT_EQ(FT_FILETYPE_REGISTER(FOURCC("QQT2"), ext, desc), 1);
  ASSERT_EQ(FT_FILETYPE_COUNT(), before + 2);
  EXPECT_EQ(S(FT_FILETYPE_GET(before)->extension), "qqtxt");  // the point is dropped
  EXPECT_EQ(Ext("A.QQTXT"), FOURCC("QQT1"));
  // Extensions are compared on their first five characters.
  QV_PSTR_FROM_C(ext, "tif");
  ASSERT_EQ(FT_FILETYPE_REGISTER(FOURCC("TIF2"), ext, desc), 1);
  EXPECT_EQ(Ext("scan.tif"), FOURCC("TIF2"));
  // Texts longer than their fields are cut.
  QV_PSTR_FROM_C(ext, "abcdefghijklmnopqrstuvwxyz");
  ASSERT_EQ(FT_FILETYPE_REGISTER(FOURCC("LONG"), ext, desc), 1);
  // The 26 letters are cut to 15; the last valid index is the count less one.
  EXPECT_EQ(FT_FILETYPE_GET(FT_FILETYPE_COUNT() - 1)->extension[0], 15);
  EXPECT_EQ(FT_FILETYPE_GET(FT_FILETYPE_COUNT()), nullptr);
}

TEST(FileTypes, FixFileTypeReplacesOnlyGenericTypes) {
  Str255 name;
  QV_PSTR_FROM_C(name, "movie.mov");
  for (u32 generic : {0u, FOURCC("????"), FOURCC("BINA"), FOURCC("    ")}) {
    // The first element is the type, the second the creator, which must survive the change.
    u32 info[4] = {generic, FOURCC("KeLv"), 0, 0};
    FT_FIX_FILETYPE(name, info);
    EXPECT_EQ(info[0], FOURCC("MooV"));
    EXPECT_EQ(info[1], FOURCC("KeLv"));
  }
  u32 info[4] = {FOURCC("TEXT"), 0, 0, 0};
  FT_FIX_FILETYPE(name, info);
  EXPECT_EQ(info[0], FOURCC("TEXT"));
}

TEST(FileTypes, CodesAsTextAndBack) {
  Str255 t;
  FT_OSType_TO_TEXT(FOURCC("MooV"), t);
  EXPECT_EQ(S(t), "MooV");
  QV_PSTR_FROM_C(t, "ab");
  // Short text is filled up with '?' in the caller's own string, which therefore needs room for
  // four characters.
  EXPECT_EQ(FT_TEXT_TO_OSType(t), FOURCC("ab??"));
  EXPECT_EQ(S(t), "ab??");
  QV_PSTR_FROM_C(t, "");
  EXPECT_EQ(FT_TEXT_TO_OSType(t), FOURCC("????"));
  QV_PSTR_FROM_C(t, "TEXTplus");
  EXPECT_EQ(FT_TEXT_TO_OSType(t), FOURCC("TEXT"));
  EXPECT_EQ(S(t), "TEXTplus");
}

// The extension is handed out even when the answer is false, as for "b" and "quicktime".
TEST(FileNames, Extension) {
  const struct {
    const char* name;
    const char* ext;
    bool ok;
  } cases[] = {
      {"movie.mpeg", "mpeg", true}, {"a.b", "b", false}, {"none", "", false},
      {"dot.", "", false},          {"x.tar.gz", "gz", true}, {"q.quicktime", "quicktime", false},
  };
  for (const auto& c : cases) {
    Str255 n, out;
    QV_PSTR_FROM_C(n, c.name);
    EXPECT_EQ(FT_GET_FILENAME_EXTENSION(n, out), c.ok) << c.name;
    EXPECT_EQ(S(out), c.ext) << c.name;
  }
  // At most 32 characters.
  Str255 n, out;
  QV_PSTR_FROM_C(n, ("a." + std::string(40, 'e')).c_str());
  FT_GET_FILENAME_EXTENSION(n, out);
  EXPECT_EQ(out[0], 32);
}

TEST(FileNames, FixFileName) {
  Str255 n;
  QV_PSTR_FROM_C(n, "a/b:c#d");
  FT_FIX_FILENAME(n);
  EXPECT_EQ(S(n), "a_b_c-d");
  // The leading 5 is the length byte; control and non-ASCII bytes each become '_', so the length
  // stays the same.
  const u8 raw[] = {5, 'x', 0x01, 0x7F, 0xE9, ' '};
  std::copy(std::begin(raw), std::end(raw), n);
  FT_FIX_FILENAME(n);
  EXPECT_EQ(S(n), "x___ ");
}

}  // namespace
