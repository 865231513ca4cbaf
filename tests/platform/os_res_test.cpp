// The resource store: the file layout is checked whole before any of it is used, and lookups walk
// the chain from the current file towards the files opened before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_res.h"

namespace {

// Builds resource files in memory, then parses them, opens them and looks resources up through the
// store's current file. The store is shared by the whole process, so the fixture closes all files
// around each test. Handles are nonzero on success, and zero means both a refused open and no
// current file.
constexpr std::uint32_t kTEXT = 0x54455854u;  // 'TEXT'

std::vector<std::uint8_t> Image(std::vector<OS_RESOURCE> list) { return OS_RES_BUILD(list); }
OS_RESOURCE Res(std::uint32_t type, std::int16_t id, std::string text) {
  return {type, id, std::vector<std::uint8_t>(text.begin(), text.end())};
}
// A missing resource gives a marker text, so it can't be mistaken for one that exists with no
// bytes.
std::string Get(std::uint32_t type, std::int16_t id) {
  std::vector<std::uint8_t> d;
  if (!OS_RES_GET(type, id, &d)) return "<none>";
  return std::string(d.begin(), d.end());
}

class OsRes : public ::testing::Test {
 protected:
  void SetUp() override { OS_RES_CLOSE_ALL(); }
  void TearDown() override { OS_RES_CLOSE_ALL(); }
};

}  // namespace

TEST_F(OsRes, RoundTripKeepsTypesIdsAndBytes) {
  // The list covers a negative id, which must keep its sign through the file, and a resource of
  // zero length, which must come back as present.
  auto image = Image({Res(kTEXT, -5, "neg"), Res(kTEXT, 128, ""), Res(0x53545223u, 2050, "list")});
  std::vector<OS_RESOURCE> back;
  ASSERT_TRUE(OS_RES_PARSE(image.data(), image.size(), &back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].id, -5);
  EXPECT_EQ(std::string(back[0].data.begin(), back[0].data.end()), "neg");
  EXPECT_TRUE(back[1].data.empty());
  EXPECT_EQ(back[2].type, 0x53545223u);
}

// One good image holding a single four-byte resource is damaged in one place per case. Both the
// parser and the opener must refuse it, and no refused open may become the current file.
TEST_F(OsRes, MalformedImagesAreRefusedWhole) {
  const auto good = Image({Res(kTEXT, 1, "abcd")});
  struct Case {
    const char* what;
    std::size_t at;      // byte to change (SIZE_MAX: cut the image to `value` bytes)
    // A cut length has to fit in this one byte, so the good image must not grow past 256 bytes.
    std::uint8_t value;
  };
  // The count ends at byte 11, so an 11-byte image cuts the header one byte short. Setting the low
  // length byte at 27 to 5 claims one byte more than the four stored.
  const Case cases[] = {
      {"cut header", SIZE_MAX, 11},
      {"bad magic", 0, 'X'},
      {"bad version", 5, 9},
      {"count beyond the entries", 11, 2},
      {"count with the high byte set", 8, 0x80},
      {"offset beyond the end", 20, 0xFF},
      {"length beyond the end", 27, 5},
      {"length overflowing the offset", 24, 0xFF},
      {"cut data", SIZE_MAX, std::uint8_t(good.size() - 1)},
  };
  for (const Case& c : cases) {
    auto bad = good;
    if (c.at == SIZE_MAX) bad.resize(c.value);
    else bad[c.at] = c.value;
    std::vector<OS_RESOURCE> out;
    EXPECT_FALSE(OS_RES_PARSE(bad.data(), bad.size(), &out)) << c.what;
    EXPECT_EQ(OS_RES_OPEN_MEMORY(bad.data(), bad.size(), c.what), 0) << c.what;
  }
  EXPECT_FALSE(OS_RES_PARSE(nullptr, 0, nullptr));
  EXPECT_EQ(OS_RES_CURRENT(), 0);
}

TEST_F(OsRes, LookupsWalkFromTheCurrentFileToEarlierOnes) {
  auto a = Image({Res(kTEXT, 1, "a1"), Res(kTEXT, 2, "a2")});
  auto b = Image({Res(kTEXT, 1, "b1"), Res(kTEXT, 3, "b3")});
  OS_RESFILE fa = OS_RES_OPEN_MEMORY(a.data(), a.size(), "a");
  OS_RESFILE fb = OS_RES_OPEN_MEMORY(b.data(), b.size(), "b");
  ASSERT_NE(fa, 0);
  ASSERT_NE(fb, 0);
  // Opening a file makes it current, so the second one is searched first and its id 1 hides the
  // first file's.
  EXPECT_EQ(OS_RES_CURRENT(), fb);
  EXPECT_EQ(Get(kTEXT, 1), "b1");
  EXPECT_EQ(Get(kTEXT, 2), "a2");  // from the earlier file
  EXPECT_EQ(Get(kTEXT, 3), "b3");
  ASSERT_TRUE(OS_RES_USE(fa));
  EXPECT_EQ(Get(kTEXT, 1), "a1");
  EXPECT_EQ(Get(kTEXT, 3), "<none>");  // a later file is not searched
  EXPECT_FALSE(OS_RES_USE(99));
  EXPECT_EQ(OS_RES_CURRENT(), fa);
  OS_RES_USE(fb);
  OS_RES_CLOSE(fb);
  // Closing the current file hands the role to the one opened before it.
  EXPECT_EQ(OS_RES_CURRENT(), fa);
  EXPECT_EQ(Get(kTEXT, 1), "a1");
}

TEST_F(OsRes, FilesOpenOnceAndMissingOrForeignFilesAreRefused) {
  std::string path = ::testing::TempDir() + "os_res_test.qvr";
  auto image = Image({Res(kTEXT, 7, "seven")});
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened below.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  OS_RESFILE f = OS_RES_OPEN(path);
  ASSERT_NE(f, 0);
  // A second open of the same path returns the existing handle and adds no second link to the
  // chain.
  EXPECT_EQ(OS_RES_OPEN(path), f);
  EXPECT_EQ(OS_RES_PATH(f), path);
  EXPECT_EQ(Get(kTEXT, 7), "seven");
  EXPECT_EQ(OS_RES_OPEN(path + ".missing"), 0);
  std::ofstream(path + ".txt") << "STR# 1 { \"not compiled\" }";
  EXPECT_EQ(OS_RES_OPEN(path + ".txt"), 0);
  std::remove(path.c_str());
  std::remove((path + ".txt").c_str());
}
