// The movie model's sample tables: movies written atom by atom with the tables other programs
// write (sound of one byte a "sample", constant sizes, several runs of samples per chunk, 64-bit
// chunk offsets) give every sample its offset, size and time; the tables are kept as runs, so a
// movie with a sample per sound frame costs its chunks, not a record per frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os_movie.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

struct Tables {
  std::uint32_t handler;
  Bytes description;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stts;                 // count, duration
  std::uint32_t uniform;                                                   // stsz size field
  std::vector<std::uint32_t> sizes;                                        // when uniform is 0
  std::uint32_t count;                                                     // stsz count
  std::vector<std::array<std::uint32_t, 3>> stsc;                          // first chunk, per chunk, description
  std::vector<std::uint64_t> offsets;                                      // chunk offsets
  bool wide;                                                               // co64
};

// A movie of one track whose samples lie in the movie file itself (a self reference).
Bytes Movie(const Tables& t) {
  Bytes o;
  std::size_t moov = OS_ATOM_BEGIN(&o, T("moov"));
  std::size_t a = OS_ATOM_BEGIN(&o, T("mvhd"));
  OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, 48000), OS_PUT32(&o, 0);
  o.insert(o.end(), 80, 0);
  OS_ATOM_END(&o, a);
  std::size_t trak = OS_ATOM_BEGIN(&o, T("trak"));
  std::size_t mdia = OS_ATOM_BEGIN(&o, T("mdia"));
  a = OS_ATOM_BEGIN(&o, T("mdhd"));
  OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, 0), OS_PUT32(&o, 48000), OS_PUT32(&o, 0), OS_PUT32(&o, 0);
  OS_ATOM_END(&o, a);
  a = OS_ATOM_BEGIN(&o, T("hdlr"));
  OS_PUT32(&o, 0), OS_PUT32(&o, T("mhlr")), OS_PUT32(&o, t.handler);
  o.insert(o.end(), 13, 0);
  OS_ATOM_END(&o, a);
  std::size_t minf = OS_ATOM_BEGIN(&o, T("minf"));
  std::size_t dinf = OS_ATOM_BEGIN(&o, T("dinf"));
  a = OS_ATOM_BEGIN(&o, T("dref"));
  OS_PUT32(&o, 0), OS_PUT32(&o, 1), OS_PUT32(&o, 12), OS_PUT32(&o, T("alis")), OS_PUT32(&o, 1);
  OS_ATOM_END(&o, a);
  OS_ATOM_END(&o, dinf);
  std::size_t stbl = OS_ATOM_BEGIN(&o, T("stbl"));
  a = OS_ATOM_BEGIN(&o, T("stsd"));
  OS_PUT32(&o, 0), OS_PUT32(&o, 1);
  o.insert(o.end(), t.description.begin(), t.description.end());
  OS_ATOM_END(&o, a);
  a = OS_ATOM_BEGIN(&o, T("stts"));
  OS_PUT32(&o, 0), OS_PUT32(&o, std::uint32_t(t.stts.size()));
  for (auto [n, d] : t.stts) OS_PUT32(&o, n), OS_PUT32(&o, d);
  OS_ATOM_END(&o, a);
  a = OS_ATOM_BEGIN(&o, T("stsc"));
  OS_PUT32(&o, 0), OS_PUT32(&o, std::uint32_t(t.stsc.size()));
  for (const auto& e : t.stsc) OS_PUT32(&o, e[0]), OS_PUT32(&o, e[1]), OS_PUT32(&o, e[2]);
  OS_ATOM_END(&o, a);
  a = OS_ATOM_BEGIN(&o, T("stsz"));
  OS_PUT32(&o, 0), OS_PUT32(&o, t.uniform), OS_PUT32(&o, t.count);
  for (std::uint32_t s : t.sizes) OS_PUT32(&o, s);
  OS_ATOM_END(&o, a);
  a = OS_ATOM_BEGIN(&o, t.wide ? T("co64") : T("stco"));
  OS_PUT32(&o, 0), OS_PUT32(&o, std::uint32_t(t.offsets.size()));
  for (std::uint64_t off : t.offsets) t.wide ? OS_PUT64(&o, off) : OS_PUT32(&o, std::uint32_t(off));
  OS_ATOM_END(&o, a);
  OS_ATOM_END(&o, stbl);
  OS_ATOM_END(&o, minf);
  OS_ATOM_END(&o, mdia);
  OS_ATOM_END(&o, trak);
  OS_ATOM_END(&o, moov);
  return o;
}

Bytes Sound(std::uint32_t format, std::uint16_t channels, std::uint16_t bits, std::uint32_t bytesPerFrame = 0) {
  Bytes d = OS_MOVIE_SOUND_DESCRIPTION(format, channels, bits, 48000u << 16);
  if (bytesPerFrame) {
    d[16] = 0, d[17] = 1;  // version 1: frames per packet, bytes per packet, per frame, per sample
    for (std::uint32_t v : {1u, bytesPerFrame, bytesPerFrame, bytesPerFrame / channels}) OS_PUT32(&d, v);
    OS_SET32(d.data(), std::uint32_t(d.size()));
  }
  return d;
}

class MovieTables : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tables-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The movie's 'moov' first, then bytes at each expected place; false when it cannot be written.
  std::string Write(const Tables& t, const std::vector<std::uint64_t>& at, const std::vector<std::uint32_t>& size) {
    const std::string path = dir + "/t.mov";
    const Bytes moov = Movie(t);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(moov.data()), std::streamsize(moov.size()));
    for (std::size_t i = 0; i < at.size(); i++) {
      out.seekp(std::streamoff(at[i]));
      for (std::uint32_t k = 0; k < size[i]; k++) out.put(char(i * 7 + k));
    }
    return path;
  }
};

TEST_F(MovieTables, EverySampleHasTheOffsetSizeAndTimeItsTablesGive) {
  struct Case {
    const char* what;
    Tables tables;
    std::vector<std::uint64_t> offsets;  // expected, sample by sample
    std::vector<std::uint32_t> sizes;
  };
  const std::vector<std::array<std::uint32_t, 3>> fourFourTwo = {{1, 4, 1}, {3, 2, 1}};
  const std::vector<std::uint64_t> three = {1000, 5000, 9000};
  auto steps = [&](std::uint32_t size) {
    std::vector<std::uint64_t> v;
    for (std::uint32_t i = 0; i < 10; i++) v.push_back(three[i < 4 ? 0 : i < 8 ? 1 : 2] + (i % 4) * size);
    return v;
  };
  const Case kCases[] = {
      {"16-bit stereo sound of one byte a sample: a frame of 4 bytes each",
       {T("soun"), Sound(T("twos"), 2, 16), {{10, 1}}, 1, {}, 10, fourFourTwo, three, false},
       steps(4), std::vector<std::uint32_t>(10, 4)},
      {"little-endian 16-bit mono of one byte a sample",
       {T("soun"), Sound(T("sowt"), 1, 16), {{10, 1}}, 1, {}, 10, fourFourTwo, three, false},
       steps(2), std::vector<std::uint32_t>(10, 2)},
      {"8-bit mono: one byte is one frame",
       {T("soun"), Sound(T("raw "), 1, 8), {{10, 1}}, 1, {}, 10, fourFourTwo, three, false},
       steps(1), std::vector<std::uint32_t>(10, 1)},
      {"a version 1 description says 6 bytes a frame (24-bit stereo)",
       {T("soun"), Sound(T("in24"), 2, 24, 6), {{10, 1}}, 1, {}, 10, fourFourTwo, three, false},
       steps(6), std::vector<std::uint32_t>(10, 6)},
      {"one constant size for every sample",
       {T("vide"), OS_MOVIE_VIDEO_DESCRIPTION(T("dvc "), 720, 480), {{10, 1001}}, 300, {}, 10, fourFourTwo, three, false},
       steps(300), std::vector<std::uint32_t>(10, 300)},
      {"a size each, added up within each chunk",
       {T("vide"), OS_MOVIE_VIDEO_DESCRIPTION(T("avc1"), 64, 64), {{4, 1}, {6, 2}}, 0, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
        10, fourFourTwo, three, false},
       {1000, 1005, 1011, 1018, 5000, 5009, 5019, 5030, 9000, 9013}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"64-bit chunk offsets past 4 GB",
       {T("soun"), Sound(T("twos"), 2, 16), {{10, 1}}, 1, {}, 10, fourFourTwo, {5000000000ull, 5000001000ull, 5000002000ull},
        true},
       {5000000000ull, 5000000004ull, 5000000008ull, 5000000012ull, 5000001000ull, 5000001004ull, 5000001008ull,
        5000001012ull, 5000002000ull, 5000002004ull},
       std::vector<std::uint32_t>(10, 4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write(c.tables, c.offsets, c.sizes);
    OS_MOVIE m;
    ASSERT_EQ(OS_MOVIE_OPEN(path, &m), 0);
    ASSERT_EQ(m.tracks.size(), 1u);
    const OS_MOVIE_TRACK& t = m.tracks[0];
    ASSERT_EQ(t.samples.size(), 10u);
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < 10; i++) {
      const OS_MOVIE_SAMPLE s = t.samples[i];
      EXPECT_EQ(s.offset, c.offsets[i]) << "sample " << i;
      EXPECT_EQ(s.size, c.sizes[i]) << "sample " << i;
      EXPECT_EQ(s.dataRef, 1u);
      EXPECT_EQ(t.samples.start_of(i), start) << "sample " << i;
      // Found by time, and its bytes are the ones written at its place.
      std::size_t found = 99;
      ASSERT_TRUE(OS_MOVIE_SAMPLE_AT(&t, start + s.duration - 1, &found));
      EXPECT_EQ(found, i);
      Bytes bytes;
      ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&m, 0, i, &bytes), 0) << "sample " << i;
      ASSERT_EQ(bytes.size(), c.sizes[i]);
      EXPECT_EQ(bytes[0], std::uint8_t(i * 7)) << "sample " << i;
      start += s.duration;
    }
    EXPECT_FALSE(OS_MOVIE_SAMPLE_AT(&t, start, nullptr));
    EXPECT_EQ(OS_MOVIE_MEDIA_DURATION(&t), start);
  }
}

TEST_F(MovieTables, TablesThatDoNotAddUpAreRefused) {
  const Tables good = {T("soun"), Sound(T("twos"), 2, 16), {{10, 1}}, 1, {}, 10, {{1, 5, 1}}, {100, 200}, false};
  struct Case {
    const char* what;
    Tables tables;
  } kCases[] = {
      {"durations for fewer samples than there are", [&] { Tables t = good; t.stts = {{9, 1}}; return t; }()},
      {"durations for more samples", [&] { Tables t = good; t.stts = {{10, 1}, {1, 1}}; return t; }()},
      {"chunks that hold fewer samples", [&] { Tables t = good; t.offsets = {100}; return t; }()},
      {"a chunk numbered 0", [&] { Tables t = good; t.stsc = {{0, 5, 1}}; return t; }()},
      {"sizes for fewer samples than counted", [&] { Tables t = good; t.uniform = 0; t.sizes = {4, 4}; return t; }()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    OS_MOVIE m;
    EXPECT_EQ(OS_MOVIE_OPEN(Write(c.tables, {}, {}), &m), kOS_ERR_MOVIE_BAD);
  }
  OS_MOVIE m;
  EXPECT_EQ(OS_MOVIE_OPEN(Write(good, {}, {}), &m), 0);
}

// Two hours of 48 kHz sound with a sample per frame, in chunks of half a second: the tables are
// 14400 chunks and a run or two, and the model keeps them as such (it is saved and read back
// the same).
TEST_F(MovieTables, TwoHoursOfOneFrameSamplesAreKeptAsTheirChunks) {
  constexpr std::uint32_t kFrames = 48000u * 7200, kPerChunk = 24000, kChunks = kFrames / kPerChunk;
  Tables t{T("soun"), Sound(T("twos"), 2, 16), {{kFrames, 1}}, 1, {}, kFrames, {{1, kPerChunk, 1}}, {}, false};
  // Each chunk's 96000 bytes, with 4000 bytes of something else (a picture) between chunks.
  for (std::uint32_t c = 0; c < kChunks; c++) t.offsets.push_back(100000 + std::uint64_t(c) * 100000);
  const std::string path = Write(t, {}, {});
  OS_MOVIE m;
  ASSERT_EQ(OS_MOVIE_OPEN(path, &m), 0);
  const OS_MOVIE_SAMPLES& s = m.tracks[0].samples;
  EXPECT_EQ(s.size(), kFrames);
  EXPECT_EQ(s.chunks().size(), kChunks);
  EXPECT_EQ(s.time_runs().size(), 1u);
  EXPECT_TRUE(s.uniform());
  EXPECT_EQ(OS_MOVIE_MEDIA_DURATION(&m.tracks[0]), kFrames);
  // 1:59:00 is sample frame 342,720,000: chunk 14280, its first frame.
  std::size_t at = 0;
  ASSERT_TRUE(OS_MOVIE_SAMPLE_AT(&m.tracks[0], 342720000ull, &at));
  EXPECT_EQ(at, 342720000u);
  EXPECT_EQ(s[at].offset, 100000 + 14280ull * 100000);
  EXPECT_EQ(s[at + 23999].offset, 100000 + 14280ull * 100000 + 23999 * 4);
  std::uint64_t bytes = 0;
  EXPECT_EQ(s.span(at + 10, 1u << 20, &bytes), 23990u) << "a read stops at the chunk's end";
  EXPECT_EQ(bytes, 23990u * 4);
  // Saved again (over the same file), the tables come back as they were.
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(path, &back), 0);
  EXPECT_EQ(back.tracks[0].samples.size(), kFrames);
  EXPECT_EQ(back.tracks[0].samples.chunks().size(), kChunks);
  EXPECT_EQ(back.tracks[0].samples[at].offset, s[at].offset);
}

// Samples added one by one join their chunk when they follow its bytes; a copied sample gets
// its place at the save, and the chunks join again.
TEST_F(MovieTables, AppendedSamplesJoinTheChunkTheyFollow) {
  OS_MOVIE m;
  OS_MOVIE_NEW(dir + "/new.mov", 25, &m);
  const std::size_t v = OS_MOVIE_ADD_TRACK(&m, T("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(T("dvcp"), 720, 576));
  const std::uint32_t ref = OS_MOVIE_ADD_DATAREF(&m, v, dir + "/clip.dv");
  for (int f = 0; f < 1000; f++) OS_MOVIE_ADD_REFERENCE(&m, v, ref, std::uint64_t(f) * 144000, 144000, 1);
  OS_MOVIE_ADD_REFERENCE(&m, v, ref, 5000u * 144000, 144000, 1);  // a jump: a chunk of its own
  const OS_MOVIE_SAMPLES& s = m.tracks[v].samples;
  EXPECT_EQ(s.chunks().size(), 2u);
  EXPECT_EQ(s[999].offset, 999u * 144000);
  EXPECT_EQ(s[1000].offset, 5000u * 144000);
  // A different size: sizes become one each, the offsets stay.
  OS_MOVIE_ADD_REFERENCE(&m, v, ref, 5001u * 144000, 1000, 1);
  EXPECT_FALSE(s.uniform());
  EXPECT_EQ(s[500].offset, 500u * 144000);
  EXPECT_EQ(s[1001].offset, 5001u * 144000);
  EXPECT_EQ(s[1001].size, 1000u);

  const std::size_t a = OS_MOVIE_ADD_TRACK(&m, T("soun"), 48000, 0, 0, Sound(T("twos"), 2, 16));
  const std::uint8_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 3; i++) OS_MOVIE_ADD_SAMPLE(&m, a, pcm, 8, 2);
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  EXPECT_EQ(m.tracks[a].samples.chunks().size(), 1u) << "copied one after another";
  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(dir + "/new.mov", &back), kOS_ERR_MOVIE_UNRESOLVED);  // clip.dv is not there
  ASSERT_EQ(back.tracks.size(), 2u);
  EXPECT_EQ(back.tracks[v].samples.size(), 1002u);
  EXPECT_EQ(back.tracks[v].samples[1000].offset, 5000u * 144000);
  for (std::size_t i = 0; i < 3; i++) {
    Bytes b;
    ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&back, a, i, &b), 0);
    EXPECT_EQ(b, Bytes(pcm, pcm + 8));
  }
}

// A file with bytes after its last atom that are no atom: what would be appended could not be
// found again (and the old movie would be turned 'free'), so such a save is refused and the file
// keeps its movie; a save that fits in place still goes.
TEST_F(MovieTables, NothingIsAppendedAfterBytesThatAreNoAtom) {
  OS_MOVIE m;
  OS_MOVIE_NEW(dir + "/tail.mov", 25, &m);
  const std::size_t a = OS_MOVIE_ADD_TRACK(&m, T("soun"), 48000, 0, 0, Sound(T("twos"), 2, 16));
  const std::uint8_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  OS_MOVIE_ADD_SAMPLE(&m, a, pcm, 8, 2);
  m.userData.assign(64, 'u');
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  {
    std::ofstream out(dir + "/tail.mov", std::ios::binary | std::ios::app);
    out << "\x7f\xff\xff\xffjunk";  // claims 2 GB
  }
  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(dir + "/tail.mov", &back), 0);
  back.userData.assign(8, 'v');  // smaller: in place
  EXPECT_EQ(OS_MOVIE_SAVE(&back), 0);
  OS_MOVIE_ADD_SAMPLE(&back, a, pcm, 8, 2);  // copied samples go after the file's end
  EXPECT_EQ(OS_MOVIE_SAVE(&back), kOS_ERR_MOVIE_BAD);
  OS_MOVIE grown;
  ASSERT_EQ(OS_MOVIE_OPEN(dir + "/tail.mov", &grown), 0);
  grown.userData.assign(4000, 'w');  // no longer fits its room
  EXPECT_EQ(OS_MOVIE_SAVE(&grown), kOS_ERR_MOVIE_BAD);
  OS_MOVIE again;
  ASSERT_EQ(OS_MOVIE_OPEN(dir + "/tail.mov", &again), 0);
  EXPECT_EQ(again.userData, Bytes(8, 'v'));
  EXPECT_EQ(again.tracks[a].samples.size(), 1u);
  // An atom of size 0 at the end runs over anything appended after it.
  fs::resize_file(dir + "/tail.mov", fs::file_size(dir + "/tail.mov") - 8);
  {
    std::ofstream out(dir + "/tail.mov", std::ios::binary | std::ios::app);
    out.write("\0\0\0\0skip", 8);
  }
  ASSERT_EQ(OS_MOVIE_OPEN(dir + "/tail.mov", &again), 0);
  again.userData.assign(4000, 'w');
  EXPECT_EQ(OS_MOVIE_SAVE(&again), kOS_ERR_MOVIE_BAD);
  ASSERT_EQ(OS_MOVIE_OPEN(dir + "/tail.mov", &again), 0);
  EXPECT_EQ(again.userData, Bytes(8, 'v'));
}

}  // namespace
