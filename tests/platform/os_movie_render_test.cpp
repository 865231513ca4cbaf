// The frame renderer: a frame of a DV movie made by ffmpeg drawn into 32-bit, '2vuy' and 'v210'
// pictures matches ffmpeg's own decoding of that frame; tracks are drawn back to front, through
// their edits, disabled tracks are left out and straight-alpha tracks laid over the others.
#include "platform/os_movie_render.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t F(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// Peak signal to noise over sample values of the given peak (only the positions keep() takes).
template <typename Keep>
double Psnr(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, double peak, Keep keep) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!keep(i)) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(peak * peak / (sum / double(n)));
}

std::vector<std::uint32_t> Bytes(const std::uint8_t* p, std::size_t n) { return std::vector<std::uint32_t>(p, p + n); }

// The 10-bit samples of 'v210' words, three to a little-endian word.
std::vector<std::uint32_t> V210Samples(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 3 < n; i += 4) {
    const std::uint32_t w = std::uint32_t(p[i]) | std::uint32_t(p[i + 1]) << 8 | std::uint32_t(p[i + 2]) << 16 |
                            std::uint32_t(p[i + 3]) << 24;
    for (int k = 0; k < 3; ++k) out.push_back((w >> (10 * k)) & 0x3FF);
  }
  return out;
}

// The movie at time drawn by a renderer of its own into the whole picture.
std::int32_t DrawWhole(OS_IMGPICT* pict, const OS_MOVIE& m, std::int64_t time, std::size_t count = 0,
                       const std::uint8_t* straight = nullptr) {
  OS_MOVIE_RENDERER* r = nullptr;
  std::int32_t err = OS_MOVIE_RENDERER_BEGIN(pict, OS_RECT{0, 0, pict->height, pict->width}, &r);
  if (err == kOS_IMG_OK) err = OS_MOVIE_RENDER(r, &m, time, nullptr, count, straight);
  OS_MOVIE_RENDERER_END(&r);
  return err;
}

class OsMovieRender : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-render-XXXXXX";
    dir = fs::canonical(MakeTempHome(tmpl)).string();
  }
  void TearDown() override {
    RemoveTempHome(dir);
  }
  std::string P(const std::string& n) const { return dir + "/" + n; }
  std::vector<std::uint8_t> Read(const std::string& n) const {
    std::ifstream in(P(n), std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
  }
  // The movie time where a track's sample starts.
  static std::int64_t SampleTime(const OS_MOVIE& m, std::size_t track, std::size_t sample) {
    std::uint64_t t = 0;
    for (std::size_t i = 0; i < sample; ++i) t += m.tracks[track].samples[i].duration;
    return std::int64_t(t * m.timeScale / m.tracks[track].timeScale);
  }
};

TEST_F(OsMovieRender, FrameTenOfAnFfmpegDvMovieMatchesFfmpegsDecodeInEveryFormat) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const std::string clip = "'" + P("clip.mov") + "'";
  const std::string make = "ffmpeg -v error -f lavfi -i testsrc2=size=720x576:rate=25 -t 1 -c:v dvvideo -pix_fmt yuv420p "
                           "-y " + clip + " && ffmpeg -v error -i " + clip +
                           " -vf 'select=eq(n\\,10)' -frames:v 1 -f rawvideo -pix_fmt 0rgb -y '" + P("f.0rgb") +
                           "' && ffmpeg -v error -i " + clip +
                           " -vf 'select=eq(n\\,10)' -frames:v 1 -f rawvideo -pix_fmt uyvy422 -y '" + P("f.2vuy") +
                           "' && ffmpeg -v error -i " + clip +
                           " -vf 'select=eq(n\\,10)' -frames:v 1 -c:v v210 -f rawvideo -y '" + P("f.v210") + "'";
  ASSERT_EQ(0, std::system(make.c_str()));
  OS_MOVIE m;
  ASSERT_EQ(0, OS_MOVIE_OPEN(P("clip.mov"), &m));
  ASSERT_EQ(m.tracks.size(), 1u);
  ASSERT_GT(m.tracks[0].samples.size(), 10u);
  const std::int64_t t = SampleTime(m, 0, 10);
  std::size_t shown = 0;
  ASSERT_TRUE(OS_MOVIE_SAMPLE_AT_TIME(&m, 0, t, &shown));
  EXPECT_EQ(shown, 10u);
  const struct {
    std::uint16_t kind;
    const char* file;
  } rows[] = {{kOS_PICT_32BIT, "f.0rgb"}, {kOS_PICT_2VUY, "f.2vuy"}, {kOS_PICT_V210, "f.v210"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    OS_IMGPICT pict;
    ASSERT_TRUE(OS_IMGPICT_NEW(&pict, 720, 576, r.kind, nullptr, 0, false));
    ASSERT_EQ(DrawWhole(&pict, m, t), kOS_IMG_OK);
    const std::vector<std::uint8_t> want = Read(r.file);
    ASSERT_EQ(want.size(), std::size_t(pict.rowBytes) * 576);
    const std::uint8_t* got = OS_IMGPICT_ROW(&pict, 0);
    double psnr = 0;
    if (r.kind == kOS_PICT_V210)
      psnr = Psnr(V210Samples(got, want.size()), V210Samples(want.data(), want.size()), 1023, [](std::size_t) { return true; });
    else if (r.kind == kOS_PICT_32BIT)  // the pad byte is no sample
      psnr = Psnr(Bytes(got, want.size()), Bytes(want.data(), want.size()), 255, [](std::size_t i) { return i % 4 != 0; });
    else
      psnr = Psnr(Bytes(got, want.size()), Bytes(want.data(), want.size()), 255, [](std::size_t) { return true; });
    EXPECT_GE(psnr, 40.0);
    // and not just any frame: frame 9 is further off
    if (r.kind == kOS_PICT_32BIT) {
      ASSERT_EQ(DrawWhole(&pict, m, SampleTime(m, 0, 9)), kOS_IMG_OK);
      EXPECT_LT(Psnr(Bytes(got, want.size()), Bytes(want.data(), want.size()), 255, [](std::size_t i) { return i % 4 != 0; }), psnr);
    }
    OS_IMGPICT_DISPOSE(&pict);
  }
}

// Two 'raw ' tracks of one colour each: the back layer first, the front one drawn over it, a
// disabled track left out, and a track's edits deciding which sample shows when.
TEST_F(OsMovieRender, TracksAreDrawnBackToFrontThroughTheirEdits) {
  OS_MOVIE m;
  OS_MOVIE_NEW(P("two.mov"), 25, &m);
  auto solid = [&](std::int16_t layer, std::uint16_t w, std::uint16_t h, std::vector<std::uint8_t> rgbs) {
    std::vector<std::uint8_t> desc = OS_MOVIE_VIDEO_DESCRIPTION(F("raw "), w, h);
    desc[82] = 0, desc[83] = 24;  // depth
    const std::size_t t = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, w, h, desc);
    m.tracks[t].layer = layer;
    for (std::size_t s = 0; s + 2 < rgbs.size(); s += 3) {
      std::vector<std::uint8_t> frame;
      for (int i = 0; i < w * h; ++i) frame.insert(frame.end(), rgbs.begin() + long(s), rgbs.begin() + long(s) + 3);
      OS_MOVIE_ADD_SAMPLE(&m, t, frame.data(), std::uint32_t(frame.size()), 1);
    }
    return t;
  };
  // the back: red then green, shown from movie time 5 on through an edit (0..4 empty)
  const std::size_t back = solid(100, 8, 8, {255, 0, 0, 0, 255, 0});
  OS_MOVIE_ADD_EDIT(&m, back, 5, -1, 0x10000);
  OS_MOVIE_ADD_EDIT(&m, back, 2, 0, 0x10000);
  // the front: blue for 8 frames
  std::vector<std::uint8_t> blues;
  for (int i = 0; i < 8; ++i) blues.insert(blues.end(), {0, 0, 255});
  const std::size_t front = solid(0, 8, 8, blues);
  OS_IMGPICT pict;
  ASSERT_TRUE(OS_IMGPICT_NEW(&pict, 8, 8, kOS_PICT_32BIT, nullptr, 0, false));
  auto pixel = [&](int x, int y) {
    OS_RGB c{};
    OS_SURF_GET_RGB(pict.surface, x, y, &c);
    return std::vector<int>{c.red >> 8, c.green >> 8, c.blue >> 8};
  };
  OS_MOVIE_RENDERER* r = nullptr;
  ASSERT_EQ(OS_MOVIE_RENDERER_BEGIN(&pict, OS_RECT{0, 0, 8, 8}, &r), kOS_IMG_OK);
  const std::uint8_t onlyBack[2] = {1, 0};
  const struct {
    std::int64_t time;
    const std::uint8_t* enabled;
    std::vector<int> colour;
  } rows[] = {
      {0, nullptr, {0, 0, 255}},   // the front alone (the back's edit is empty there)
      {5, onlyBack, {255, 0, 0}},  // the back's first sample
      {6, onlyBack, {0, 255, 0}},  // its second
      {6, nullptr, {0, 0, 255}},   // the front over it
  };
  for (const auto& row : rows) {
    OS_SURF_FILL_RGB(pict.surface, OS_RECT{0, 0, 8, 8}, OS_RGB{0x8000, 0x8000, 0x8000});
    ASSERT_EQ(OS_MOVIE_RENDER(r, &m, row.time, row.enabled, 2), kOS_IMG_OK);
    EXPECT_EQ(pixel(3, 3), row.colour) << "at " << row.time;
  }
  // nothing shows past every track's end: the picture is left as it was
  OS_SURF_FILL_RGB(pict.surface, OS_RECT{0, 0, 8, 8}, OS_RGB{0x8000, 0x8000, 0x8000});
  ASSERT_EQ(OS_MOVIE_RENDER(r, &m, 100, nullptr, 0), kOS_IMG_OK);
  EXPECT_EQ(pixel(3, 3), (std::vector<int>{128, 128, 128}));
  // a frame that does not decode is an error, and the tracks behind it are drawn all the same
  for (auto& c : m.copied)
    if (c.track == front) c.bytes.resize(10);
  EXPECT_EQ(OS_MOVIE_RENDER(r, &m, 6, nullptr, 0), kOS_IMG_BAD_DATA);
  EXPECT_EQ(pixel(3, 3), (std::vector<int>{0, 255, 0}));
  OS_MOVIE_RENDERER_END(&r);
  OS_MOVIE_RENDERER_END(&r);  // twice is harmless
  OS_IMGPICT_DISPOSE(&pict);
}

// A 32-bit 'raw ' picture, transparent on its left half and opaque blue on the right, over a red
// back: with straight alpha the red shows through on the left, without it the blue covers all;
// the same in a '2vuy' picture, blended through 32-bit pixels.
TEST_F(OsMovieRender, StraightAlphaTracksShowWhatIsBehindThem) {
  OS_MOVIE m;
  OS_MOVIE_NEW(P("alpha.mov"), 25, &m);
  std::vector<std::uint8_t> back = OS_MOVIE_VIDEO_DESCRIPTION(F("raw "), 8, 8), front = back;
  back[83] = 24, front[83] = 32;
  const std::size_t b = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 8, 8, back);
  m.tracks[b].layer = 31660;
  std::vector<std::uint8_t> red;
  for (int i = 0; i < 64; ++i) red.insert(red.end(), {255, 0, 0});
  OS_MOVIE_ADD_SAMPLE(&m, b, red.data(), std::uint32_t(red.size()), 1);
  const std::size_t f = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 8, 8, front);
  std::vector<std::uint8_t> half;
  for (int i = 0; i < 64; ++i) half.insert(half.end(), {std::uint8_t(i % 8 < 4 ? 0 : 255), 0, 0, 255});
  OS_MOVIE_ADD_SAMPLE(&m, f, half.data(), std::uint32_t(half.size()), 1);
  const std::uint8_t alpha[2] = {0, 1};
  const struct {
    std::uint16_t kind;
    const std::uint8_t* straight;
    std::vector<int> left, right;
  } rows[] = {{kOS_PICT_32BIT, alpha, {255, 0, 0}, {0, 0, 255}},
              {kOS_PICT_32BIT, nullptr, {0, 0, 255}, {0, 0, 255}},
              {kOS_PICT_2VUY, alpha, {255, 0, 0}, {0, 0, 255}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    OS_IMGPICT pict;
    ASSERT_TRUE(OS_IMGPICT_NEW(&pict, 16, 8, r.kind, nullptr, 0, false));
    ASSERT_EQ(DrawWhole(&pict, m, 0, 2, r.straight), kOS_IMG_OK);
    OS_SURFACE* scratch = nullptr;
    const OS_SURFACE* s = OS_IMGPICT_AS_SURFACE(&pict, &scratch);
    ASSERT_NE(s, nullptr);
    auto near = [&](int x, const std::vector<int>& want) {
      OS_RGB c{};
      OS_SURF_GET_RGB(s, x, 4, &c);
      const int got[3] = {c.red >> 8, c.green >> 8, c.blue >> 8};
      for (int k = 0; k < 3; ++k)
        if (std::abs(got[k] - want[size_t(k)]) > 24) return false;
      return true;
    };
    EXPECT_TRUE(near(2, r.left));
    EXPECT_TRUE(near(13, r.right));
    OS_SURF_DISPOSE(scratch);
    OS_IMGPICT_DISPOSE(&pict);
  }
}

}  // namespace
