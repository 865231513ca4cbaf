// The movie toolkit: atom sizes checked against their parents, a reference movie into a DV file
// with a time-code track saved and read back, incremental saves in place and appended, damaged
// and unresolved movies, timelines on the stopped clock, and a saved movie read by ffprobe.
#include "platform/os_movie.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os_clock.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

TEST(OsAtoms, SizesAreCheckedAgainstTheirParent) {
  std::vector<std::uint8_t> b;
  size_t outer = OS_ATOM_BEGIN(&b, T("moov"));
  OS_PUT32(&b, 1), OS_PUT32(&b, T("mdat")), OS_PUT64(&b, 24);  // 64-bit size
  OS_PUT64(&b, 0x1122334455667788ull);
  size_t last = OS_ATOM_BEGIN(&b, T("udta"));
  OS_ATOM_END(&b, last);
  OS_ATOM_END(&b, outer);
  OS_ATOM_SOURCE src = OS_ATOM_MEMORY(b.data(), b.size());
  OS_ATOM moov, a;
  ASSERT_TRUE(OS_ATOM_AT(&src, 0, b.size(), &moov));
  ASSERT_TRUE(OS_ATOM_FIND(&src, 8, moov.size, 0, 1, &a));
  EXPECT_EQ(a.type, T("mdat"));
  EXPECT_EQ(a.size, 24u);
  EXPECT_EQ(a.header, 16u);
  ASSERT_TRUE(OS_ATOM_FIND(&src, 8, moov.size, T("udta"), 1, &a));
  EXPECT_EQ(a.offset, 32u);

  struct Case {
    const char* what;
    size_t at;
    std::uint64_t value;
    int bytes;
  } cases[] = {
      {"64-bit size beyond the parent", 16, 33, 8},
      {"64-bit size below its header", 16, 15, 8},
      {"32-bit size below its header", 32, 7, 4},
      {"32-bit size beyond the parent", 32, 9, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = b;
    for (int i = 0; i < c.bytes; i++) bad[c.at + i] = std::uint8_t(c.value >> (8 * (c.bytes - 1 - i)));
    OS_ATOM_SOURCE s = OS_ATOM_MEMORY(bad.data(), bad.size());
    const std::uint64_t child = c.at == 16 ? 8 : 32;
    EXPECT_FALSE(OS_ATOM_AT(&s, child, moov.size, &a));
  }
  // Size 0 runs to the end of the parent; a cut header is refused.
  std::vector<std::uint8_t> zero = {0, 0, 0, 0, 'f', 'r', 'e', 'e', 1, 2, 3};
  OS_ATOM_SOURCE z = OS_ATOM_MEMORY(zero.data(), zero.size());
  ASSERT_TRUE(OS_ATOM_AT(&z, 0, zero.size(), &a));
  EXPECT_EQ(a.size, zero.size());
  EXPECT_FALSE(OS_ATOM_AT(&z, 4, zero.size(), &a));
}

class OsMovie : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-movie-XXXXXX";
    dir = fs::canonical(MakeTempHome(tmpl)).string();
    OS_CLOCK_SET_MANUAL(true);
  }
  void TearDown() override {
    OS_CLOCK_SET_MANUAL(false);
    RemoveTempHome(dir);
  }
  std::string P(const std::string& n) const { return dir + "/" + n; }
  // A DV file of 25 frames of 144000 bytes, each frame filled with its number.
  std::string DvFile() {
    std::ofstream out(P("Clip.dv"), std::ios::binary);
    for (int f = 0; f < 25; f++) out << std::string(144000, char(f));
    return P("Clip.dv");
  }
  // The movie of the tests: 25 video frames referring into the DV file, and a time-code track
  // starting at frame 900000 (10:00:00:00 at 25 frames a second).
  void Build(OS_MOVIE* m) {
    OS_MOVIE_NEW(P("Show.mov"), 25, m);
    size_t v = OS_MOVIE_ADD_TRACK(m, T("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(T("dvcp"), 720, 576));
    std::uint32_t ref = OS_MOVIE_ADD_DATAREF(m, v, DvFile());
    for (int f = 0; f < 25; f++) OS_MOVIE_ADD_REFERENCE(m, v, ref, std::uint64_t(f) * 144000, 144000, 1);
    size_t tc = OS_MOVIE_ADD_TRACK(m, T("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(kOS_TMCD_24H, 25, 1, 25));
    const std::uint8_t frame[4] = {0x00, 0x0D, 0xBB, 0xA0};  // 900000
    OS_MOVIE_ADD_SAMPLE(m, tc, frame, 4, 25);
    m->userData.assign(40, 0x6E);
  }
  std::vector<std::uint32_t> TopTypes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    OS_ATOM_SOURCE src = OS_ATOM_MEMORY(b.data(), b.size());
    std::vector<std::uint32_t> types;
    OS_ATOM a;
    for (std::uint64_t at = 0; OS_ATOM_AT(&src, at, b.size(), &a); at += a.size) types.push_back(a.type);
    return types;
  }
};

TEST_F(OsMovie, AReferenceMovieComesBackAsItWasSaved) {
  OS_MOVIE m;
  Build(&m);
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  EXPECT_EQ(TopTypes(P("Show.mov")), (std::vector<std::uint32_t>{T("ftyp"), T("mdat"), T("moov")}));

  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(P("Show.mov"), &back), 0);
  EXPECT_EQ(back.timeScale, 25u);
  ASSERT_EQ(back.tracks.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    const OS_MOVIE_TRACK &a = m.tracks[i], &b = back.tracks[i];
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.handler, a.handler);
    EXPECT_EQ(b.timeScale, a.timeScale);
    EXPECT_EQ(b.description, a.description);
    ASSERT_EQ(b.samples.size(), a.samples.size());
    for (size_t s = 0; s < a.samples.size(); s++) {
      EXPECT_EQ(b.samples[s].offset, a.samples[s].offset);
      EXPECT_EQ(b.samples[s].size, a.samples[s].size);
      EXPECT_EQ(b.samples[s].duration, a.samples[s].duration);
    }
    EXPECT_EQ(OS_MOVIE_TRACK_DURATION(&back, &b), 25u);
  }
  EXPECT_EQ(back.tracks[0].width, 720);
  EXPECT_EQ(back.tracks[0].samples[24].offset, 24u * 144000);
  EXPECT_EQ(back.tracks[0].dataRefs[0].resolved, P("Clip.dv"));
  EXPECT_EQ(back.userData, m.userData);
  EXPECT_EQ(OS_MOVIE_DURATION(&back), 25u);

  // Samples are read by time: frame 7 of the DV file, and the time code at 0 and at 1 s - 1 frame.
  size_t index;
  ASSERT_TRUE(OS_MOVIE_SAMPLE_AT(&back.tracks[0], 7, &index));
  std::vector<std::uint8_t> frame;
  ASSERT_EQ(OS_MOVIE_READ_SAMPLE(&back, 0, index, &frame), 0);
  ASSERT_EQ(frame.size(), 144000u);
  EXPECT_EQ(frame[0], 7);
  EXPECT_FALSE(OS_MOVIE_SAMPLE_AT(&back.tracks[0], 25, &index));
  std::uint8_t tc[4];
  ASSERT_TRUE(OS_MOVIE_TIMECODE_AT(&back, 1, 0, tc));
  EXPECT_EQ(std::vector<int>(tc, tc + 4), (std::vector<int>{10, 0, 0, 0}));
  ASSERT_TRUE(OS_MOVIE_TIMECODE_AT(&back, 1, 24, tc));
  EXPECT_EQ(std::vector<int>(tc, tc + 4), (std::vector<int>{10, 0, 0, 24}));

  // The DV file moves with the movie: found beside it.
  fs::create_directories(P("moved"));
  fs::rename(P("Show.mov"), P("moved/Show.mov"));
  fs::rename(P("Clip.dv"), P("moved/Clip.dv"));
  ASSERT_EQ(OS_MOVIE_OPEN(P("moved/Show.mov"), &back), 0);
  EXPECT_EQ(back.tracks[0].dataRefs[0].resolved, P("moved/Clip.dv"));
  // Without it the reference is unresolved, the model still read.
  fs::remove(P("moved/Clip.dv"));
  EXPECT_EQ(OS_MOVIE_OPEN(P("moved/Show.mov"), &back), kOS_ERR_MOVIE_UNRESOLVED);
  EXPECT_EQ(back.tracks.size(), 2u);
}

TEST_F(OsMovie, IncrementalSavesKeepOnlyTheLastMovieLive) {
  OS_MOVIE m;
  Build(&m);
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  const auto before = fs::file_size(P("Show.mov"));
  // Smaller user data: rewritten in place, the rest of its old room turned 'free'.
  m.userData = {'n'};
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  EXPECT_EQ(fs::file_size(P("Show.mov")), before);
  EXPECT_EQ(TopTypes(P("Show.mov")), (std::vector<std::uint32_t>{T("ftyp"), T("mdat"), T("moov"), T("free")}));
  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(P("Show.mov"), &back), 0);
  EXPECT_EQ(back.userData, (std::vector<std::uint8_t>{'n'}));

  // A bigger movie no longer fits: appended after its new samples, the old one turned 'free'.
  const std::uint8_t more[4] = {0x00, 0x0D, 0xBB, 0xB9};
  OS_MOVIE_ADD_SAMPLE(&back, 1, more, 4, 25);
  for (int f = 0; f < 25; f++) OS_MOVIE_ADD_REFERENCE(&back, 0, 1, std::uint64_t(f) * 144000, 144000, 1);
  back.userData.assign(400, 'N');  // frames that follow on cost nothing in the tables: this does
  ASSERT_EQ(OS_MOVIE_SAVE(&back), 0);
  EXPECT_EQ(TopTypes(P("Show.mov")),
            (std::vector<std::uint32_t>{T("ftyp"), T("mdat"), T("free"), T("free"), T("mdat"), T("moov")}));
  OS_MOVIE again;
  ASSERT_EQ(OS_MOVIE_OPEN(P("Show.mov"), &again), 0);
  EXPECT_EQ(again.tracks[0].samples.size(), 50u);
  EXPECT_EQ(again.tracks[1].samples.size(), 2u);
  std::uint8_t tc[4];
  ASSERT_TRUE(OS_MOVIE_TIMECODE_AT(&again, 1, 25, tc));
  EXPECT_EQ(std::vector<int>(tc, tc + 4), (std::vector<int>{10, 0, 1, 0}));

  // Put at an offset: the file is cut there and the movie written after it.
  ASSERT_EQ(OS_MOVIE_PUT(&again, 20), 0);
  EXPECT_EQ(TopTypes(P("Show.mov")).back(), T("moov"));
  ASSERT_EQ(OS_MOVIE_OPEN(P("Show.mov"), &back), 0);
  EXPECT_EQ(back.tracks[0].samples.size(), 50u);
}

TEST_F(OsMovie, EmptyAndDamagedFilesAreRefused) {
  OS_MOVIE m;
  std::ofstream(P("empty.mov")).close();
  EXPECT_EQ(OS_MOVIE_OPEN(P("empty.mov"), &m), kOS_ERR_MOVIE_BAD);
  EXPECT_NE(OS_MOVIE_OPEN(P("missing.mov"), &m), 0);
  Build(&m);
  m.timeScale = 0;
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  EXPECT_EQ(OS_MOVIE_OPEN(P("Show.mov"), &m), kOS_ERR_MOVIE_BAD);
  // A sample table that claims more entries than it holds.
  Build(&m);
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  std::fstream f(P("Show.mov"), std::ios::in | std::ios::out | std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  for (size_t i = 0; i + 8 < b.size(); i++) {
    if (OS_BE32(b.data() + i) == T("stsz")) {
      OS_SET32(b.data() + i + 12, 0x00FFFFFF);  // the sample count
      break;
    }
  }
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  f.close();
  EXPECT_EQ(OS_MOVIE_OPEN(P("Show.mov"), &m), kOS_ERR_MOVIE_BAD);
  EXPECT_TRUE(m.tracks.empty());
}

TEST_F(OsMovie, TimelinesFollowTheClock) {
  OS_TIMELINE tl;
  OS_TIMELINE_START(&tl, 0, 1.0, 25, 0, 50, false);
  bool done = true;
  EXPECT_EQ(OS_TIMELINE_TIME(&tl, &done), 0);
  EXPECT_FALSE(done);
  OS_CLOCK_ADVANCE_US(1'000'000);
  EXPECT_EQ(OS_TIMELINE_TIME(&tl, &done), 25);
  EXPECT_FALSE(done);
  OS_CLOCK_ADVANCE_US(1'000'000);
  EXPECT_EQ(OS_TIMELINE_TIME(&tl, &done), 50);  // the segment's end: done
  EXPECT_TRUE(done);
  OS_CLOCK_ADVANCE_US(5'000'000);
  EXPECT_EQ(OS_TIMELINE_TIME(&tl, &done), 50);
  EXPECT_TRUE(done);

  OS_TIMELINE_START(&tl, 40, 1.0, 25, 0, 50, true);
  OS_CLOCK_ADVANCE_US(1'000'000);
  EXPECT_EQ(OS_TIMELINE_TIME(&tl, &done), 15);  // wrapped
  EXPECT_FALSE(done);

  OS_TIMELINE_START(&tl, 0, 0.5, 25, 0, 0, false);
  OS_CLOCK_ADVANCE_US(2'000'000);
  EXPECT_EQ(OS_TIMELINE_TIME(&tl, &done), 25);
  OS_TIMELINE_START(&tl, 50, -1.0, 25, 0, 50, false);
  OS_CLOCK_ADVANCE_US(3'000'000);
  EXPECT_EQ(OS_TIMELINE_TIME(&tl, &done), 0);  // backwards to the start
  EXPECT_TRUE(done);
}

TEST_F(OsMovie, FfprobeReadsASelfContainedMovie) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
  OS_MOVIE m;
  OS_MOVIE_NEW(P("Sound.mov"), 600, &m);
  size_t s = OS_MOVIE_ADD_TRACK(&m, T("soun"), 48000, 0, 0,
                                OS_MOVIE_SOUND_DESCRIPTION(T("twos"), 2, 16, 48000u << 16));
  std::vector<std::uint8_t> pcm(4800 * 4);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = std::uint8_t(i * 7);
  for (int k = 0; k < 10; k++) OS_MOVIE_ADD_SAMPLE(&m, s, pcm.data() + k * 1920, 1920, 480);
  size_t tc = OS_MOVIE_ADD_TRACK(&m, T("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(kOS_TMCD_24H, 25, 1, 25));
  const std::uint8_t frame[4] = {0x00, 0x0D, 0xBB, 0xA0};
  OS_MOVIE_ADD_SAMPLE(&m, tc, frame, 4, 3);
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  const std::string out = P("probe.txt");
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_type,codec_name,channels,sample_rate -of csv=p=0 '" +
                          P("Sound.mov") + "' >'" + out + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("pcm_s16be,audio,48000,2"), std::string::npos) << text;
  EXPECT_EQ(text.find("rror"), std::string::npos) << text;
}

}  // namespace
