// The movie walk behind a movie's description: a movie header found at the top level or after other atoms,
// its two versions, 64-bit atom sizes, and headers whose sizes do not fit their container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/smpte.h"
#include "media/dff.h"

namespace {

using Bytes = std::vector<u8>;

void Be(Bytes& b, u64 v, int bytes) {
  for (int s = (bytes - 1) * 8; s >= 0; s -= 8) b.push_back(u8(v >> s));
}

Bytes Atom(const char* type, const Bytes& body, bool wide = false) {
  Bytes a;
  if (wide) {
    Be(a, 1, 4);
    a.insert(a.end(), type, type + 4);
    Be(a, 16 + body.size(), 8);
  } else {
    Be(a, 8 + body.size(), 4);
    a.insert(a.end(), type, type + 4);
  }
  a.insert(a.end(), body.begin(), body.end());
  return a;
}

Bytes Mvhd(u8 version, u32 scale, u64 duration) {
  Bytes b{version, 0, 0, 0};
  if (version == 1) {
    Be(b, 0, 8), Be(b, 0, 8), Be(b, scale, 4), Be(b, duration, 8);
  } else {
    Be(b, 0, 4), Be(b, 0, 4), Be(b, scale, 4), Be(b, duration, 4);
  }
  b.resize(b.size() + 80, 0);
  return Atom("mvhd", b);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

u32 Read(u64 offset, void* buffer, u32 count, void* refcon) {
  const Bytes& b = *static_cast<const Bytes*>(refcon);
  if (offset >= b.size()) return 0;
  const u32 n = u32(std::min<u64>(count, b.size() - offset));
  std::memcpy(buffer, b.data() + offset, n);
  return n;
}

bool Describe(const Bytes& file, DATADESCRIPTION* d) {
  return _DFF_MOVIE_DESCRIBE(Read, file.size(), const_cast<Bytes*>(&file), d);
}

class DffMovie : public ::testing::Test {
 protected:
  void SetUp() override { SMPTE_SET_FORMAT(kSMPTE_25); }
};

TEST_F(DffMovie, DurationAndFramesFromTheMovieHeader) {
  const struct {
    const char* name;
    Bytes file;
  } kCases[] = {
      {"plain", Atom("moov", Mvhd(0, 600, 6000))},
      {"after media data", Cat(Atom("ftyp", Bytes(12, 'x')), Cat(Atom("mdat", Bytes(50, 0)), Atom("moov", Mvhd(0, 600, 6000))))},
      {"version 1", Atom("moov", Mvhd(1, 1000, 10000))},
      {"64-bit sizes", Cat(Atom("mdat", Bytes(20, 0), true), Atom("moov", Cat(Atom("udta", {}), Mvhd(0, 25, 250)), true))},
  };
  for (const auto& c : kCases) {
    DATADESCRIPTION d;
    ASSERT_TRUE(Describe(c.file, &d)) << c.name;
    EXPECT_EQ(d.size, kDFF_DESC_SIZE);
    EXPECT_EQ(d.dataFormat, FOURCC("movi")) << c.name;
    EXPECT_EQ(d.sampleCount, 250u) << c.name;
    EXPECT_EQ(d.duration.frameTotal, 250u) << c.name;
    EXPECT_EQ(d.duration.seconds, 10) << c.name;
    EXPECT_EQ(d.duration.frames, 0) << c.name;
  }
}

TEST_F(DffMovie, DamagedFilesAreNotDescribed) {
  const Bytes good = Atom("moov", Mvhd(0, 600, 6000));
  Bytes tooBig = good;
  tooBig[3] = 0xFF;  // the movie atom claims more than the file holds
  Bytes childTooBig = good;
  childTooBig[11] = 0xFF;  // the header claims more than its movie atom
  Bytes tiny = Atom("moov", Atom("mvhd", {0, 0, 0, 0}));
  const struct {
    const char* name;
    Bytes file;
  } kCases[] = {{"empty", {}},
                {"cut header", Bytes(good.begin(), good.begin() + 6)},
                {"cut file", Bytes(good.begin(), good.end() - 10)},
                {"too big", tooBig},
                {"child too big", childTooBig},
                {"short header", tiny},
                {"no scale", Atom("moov", Mvhd(0, 0, 6000))},
                {"zero size child", Atom("moov", Bytes{0, 0, 0, 4, 'x', 'x', 'x', 'x'})},
                {"no movie", Atom("mdat", Bytes(30, 0))}};
  for (const auto& c : kCases) {
    DATADESCRIPTION d;
    EXPECT_FALSE(Describe(c.file, &d)) << c.name;
  }
}

}  // namespace
