// The resource map of a file's resource stream: strings and sound resources round-trip, partial
// reads, names, removal that leaves the others, and damaged maps refused whole and never rewritten.
#include "platform/os_resfork.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os_files.h"
#include "platform/os_movie.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// Adds, reads, updates and removes resources that live in a sidecar beside an ordinary file, then
// checks that neighbours, names and the data stream survive each change. A second group builds a
// valid map in memory, breaks one field at a time and expects the parser to refuse it. The same
// damage is then put on disk to show that reads and edits fail without rewriting it. Type codes
// are packed with the first character in the highest byte, and the five-element array parameter
// limits them to four-character literals.
constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

class OsResfork : public ::testing::Test {
 protected:
  std::string dir, file;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-resfork-XXXXXX";
    dir = MakeTempHome(tmpl);
    file = dir + "/Clip.aif";
    std::ofstream(file, std::ios::binary) << "data stream";
  }
  void TearDown() override {
    RemoveTempHome(dir);
  }
  // This must match the name the resource code derives from the file: the same directory, a "._"
  // prefix and a ".rsrc" suffix.
  std::string Sidecar() const { return dir + "/._Clip.aif.rsrc"; }
  // Reads from offset zero and expects the whole resource to fit in the buffer, so a resource over
  // 4096 bytes fails the check that got equals size.
  std::string Read(std::uint32_t type, std::int16_t id, std::string* name = nullptr) {
    char buf[4096];
    std::uint32_t got = 0, size = 0;
    EXPECT_EQ(OS_RESFORK_GET(file, type, id, 0, buf, sizeof buf, &got, &size, name), 0);
    EXPECT_EQ(got, size);
    return std::string(buf, got);
  }
};

TEST_F(OsResfork, ResourcesRoundTripWithTheirNames) {
  // The literal is split because a hex escape takes in all hex digits that follow it; joined, \x07
  // would swallow "22254". Seven is the length of the text after it.
  const std::string rate = "\x07" "22254.5";  // a length-prefixed string, as 'STR ' holds it
  ASSERT_EQ(OS_RESFORK_ADD(file, T("STR "), 1001, "Rate", rate.data(), std::uint32_t(rate.size())), 0);
  std::vector<std::uint8_t> snd(3000);
  // The pattern repeats after 256 bytes, and 1000 is not a multiple of 256, so a read that ignored
  // its offset would return different bytes.
  for (size_t i = 0; i < snd.size(); i++) snd[i] = std::uint8_t(i * 13);
  ASSERT_EQ(OS_RESFORK_ADD(file, T("snd "), 128, "", snd.data(), std::uint32_t(snd.size())), 0);
  ASSERT_EQ(OS_RESFORK_ADD(file, T("FADE"), 128, "Fades", "\x01\x02", 2), 0);
  ASSERT_EQ(OS_RESFORK_ADD(file, T("FADE"), 129, "", "\x03", 1), 0);
  EXPECT_TRUE(fs::exists(Sidecar()));
  EXPECT_EQ(OS_RESFORK_ADD(file, T("FADE"), 128, "", "x", 1), kOS_ERR_RES_ADD_FAILED);  // already there

  std::string name;
  EXPECT_EQ(Read(T("STR "), 1001, &name), rate);
  EXPECT_EQ(name, "Rate");

  // A partial read at an offset, and one that runs past the end.
  std::uint8_t part[100];
  std::uint32_t got = 0, size = 0;
  ASSERT_EQ(OS_RESFORK_GET(file, T("snd "), 128, 1000, part, sizeof part, &got, &size, nullptr), 0);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(0, std::memcmp(part, snd.data() + 1000, 100));
  // Only 3000 - 2950 = 50 bytes are left, so the read is shortened and still succeeds. At offset
  // 5000 it succeeds with zero bytes; running past the end is not an error.
  ASSERT_EQ(OS_RESFORK_GET(file, T("snd "), 128, 2950, part, sizeof part, &got, &size, nullptr), 0);
  EXPECT_EQ(got, 50u);
  ASSERT_EQ(OS_RESFORK_GET(file, T("snd "), 128, 5000, part, sizeof part, &got, &size, nullptr), 0);
  EXPECT_EQ(got, 0u);

  std::uint16_t count = 0;
  EXPECT_EQ(OS_RESFORK_COUNT(file, T("FADE"), &count), 0);
  EXPECT_EQ(count, 2);
  std::int16_t id = 0;
  char b[8];
  // Indexes count from 1: index 2 is the second FADE resource, id 129, and index 3 is past the
  // count of 2.
  ASSERT_EQ(OS_RESFORK_GET_IND(file, T("FADE"), 2, &id, b, sizeof b, &got, &size, &name), 0);
  EXPECT_EQ(id, 129);
  EXPECT_EQ(OS_RESFORK_GET_IND(file, T("FADE"), 3, &id, b, sizeof b, &got, &size, &name), kOS_ERR_RES_NOT_FOUND);

  // Removing one leaves the rest as they were.
  ASSERT_EQ(OS_RESFORK_REMOVE(file, T("FADE"), 128), 0);
  // The lookup by id must now fail while the other FADE resource, and those of other types, still
  // read back with their old bytes.
  EXPECT_EQ(OS_RESFORK_GET(file, T("FADE"), 128, 0, b, sizeof b, &got, &size, nullptr), kOS_ERR_RES_NOT_FOUND);
  EXPECT_EQ(OS_RESFORK_REMOVE(file, T("FADE"), 128), kOS_ERR_RES_NOT_FOUND);
  EXPECT_EQ(Read(T("FADE"), 129), "\x03");
  EXPECT_EQ(Read(T("STR "), 1001, &name), rate);
  EXPECT_EQ(name, "Rate");
  EXPECT_EQ(Read(T("snd "), 128), std::string(snd.begin(), snd.end()));

  // An update keeps the name; one of a missing resource adds it.
  ASSERT_EQ(OS_RESFORK_UPDATE(file, T("STR "), 1001, "\x02" "48", 3), 0);
  EXPECT_EQ(Read(T("STR "), 1001, &name), "\x02" "48");
  EXPECT_EQ(name, "Rate");
  ASSERT_EQ(OS_RESFORK_UPDATE(file, T("META"), 128, "m", 1), 0);
  EXPECT_EQ(Read(T("META"), 128), "m");

  // The data stream itself is never touched.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data stream");
}

TEST_F(OsResfork, FilesWithoutAStreamOrWithoutAFile) {
  // Starting at 9 proves that the call writes the zero itself.
  std::uint16_t count = 9;
  EXPECT_EQ(OS_RESFORK_COUNT(file, T("STR "), &count), 0);  // no stream: an empty map
  EXPECT_EQ(count, 0);
  char b[4];
  std::uint32_t got, size;
  EXPECT_EQ(OS_RESFORK_GET(file, T("STR "), 1, 0, b, 4, &got, &size, nullptr), kOS_ERR_RES_NOT_FOUND);
  EXPECT_EQ(OS_RESFORK_ADD(dir + "/missing.aif", T("STR "), 1, "", "x", 1), kOS_ERR_NOT_FOUND);
  // A failed add must not leave a sidecar behind for a file that doesn't exist.
  EXPECT_FALSE(fs::exists(dir + "/._missing.aif.rsrc"));
}

TEST_F(OsResfork, DamagedMapsAreRefusedWholeAndKept) {
  std::vector<OS_RESFORK_ENTRY> entries = {
      {T("STR "), 1001, 0, "Rate", {'a', 'b'}},
      {T("FADE"), 128, 0, "", {1, 2, 3}},
  };
  std::vector<std::uint8_t> good;
  ASSERT_TRUE(OS_RESFORK_BUILD(entries, &good));
  std::vector<OS_RESFORK_ENTRY> back;
  ASSERT_TRUE(OS_RESFORK_PARSE(good.data(), good.size(), &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "Rate");
  EXPECT_EQ(back[1].data, (std::vector<std::uint8_t>{1, 2, 3}));

  // The damage is aimed at fields by their distance from the map, whose offset is read from byte 4
  // of the header. The type list starts 28 bytes into the map: a two-byte count, then eight bytes
  // per type. With two types, the first reference starts at typeList + 2 + 16, and its name offset
  // is two bytes further on.
  const std::uint32_t mapOff = OS_BE32(good.data() + 4);
  const std::uint32_t typeList = mapOff + 28;
  struct Case {
    const char* what;
    size_t at;
    std::uint32_t value;
    int bytes;
  } cases[] = {
      {"data beyond the stream", 8, 0x00FFFFFF, 4},
      {"map beyond the stream", 4, 0x7FFFFFF0, 4},
      {"map too short", 12, 10, 4},
      {"type list beyond the map", mapOff + 24, 0xFFF0, 2},
      {"too many types", typeList, 0x00FF, 2},
      {"too many of a type", typeList + 2 + 4, 0x0FFF, 2},
      {"reference list beyond the map", typeList + 2 + 6, 0xFFF0, 2},
      {"resource length beyond the data", 256, 0x00100000, 4},
      {"name beyond the map", typeList + 2 + 16 + 2, 0x7000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    // Writes the value with its highest byte first: 0xFFF0 over two bytes becomes FF then F0.
    for (int i = 0; i < c.bytes; i++) bad[c.at + i] = std::uint8_t(c.value >> (8 * (c.bytes - 1 - i)));
    // One leftover entry is planted so the check below proves that a failed parse empties the
    // output.
    back.assign(1, OS_RESFORK_ENTRY{});
    EXPECT_FALSE(OS_RESFORK_PARSE(bad.data(), bad.size(), &back));
    EXPECT_TRUE(back.empty());
  }
  // Each non-empty prefix of the good stream must be refused, wherever the cut falls. Length zero
  // is left out of this loop.
  for (size_t n = 1; n < good.size(); n++) EXPECT_FALSE(OS_RESFORK_PARSE(good.data(), n, &back)) << n;

  // On a file: reads and changes are refused, and the damaged stream stays as it was.
  std::vector<std::uint8_t> bad = good;
  // Raises the top byte of the data length, so the data claims to run far beyond the stream.
  bad[8] = 0x7F;
  std::ofstream(Sidecar(), std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), bad.size());
  char b[4];
  std::uint32_t got, size;
  EXPECT_EQ(OS_RESFORK_GET(file, T("STR "), 1001, 0, b, 4, &got, &size, nullptr), kOS_ERR_RES_BAD_MAP);
  EXPECT_EQ(OS_RESFORK_ADD(file, T("STR "), 1, "", "x", 1), kOS_ERR_RES_BAD_MAP);
  EXPECT_EQ(OS_RESFORK_REMOVE(file, T("FADE"), 128), kOS_ERR_RES_BAD_MAP);
  std::ifstream in(Sidecar(), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> after((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(after, bad);
}

}  // namespace
