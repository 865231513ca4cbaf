// Off-screen contexts of the movie objects and movie backgrounds: every pixel format made or
// refused, the YUV formats starting black, the fillers in 32-bit and '2vuy' pixels, the 'rle '
// background image, and background tracks under a movie with storage, read back by ffmpeg.
#include "media/qv_qt_gdi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/smpte.h"
#include "framework/tools.h"
#include "media/def.h"
#include "media/media_file_test.h"
#include "media/qt.h"
#include "media/qt_moviea.h"
#include "media/qv_qt.h"
#include "platform/os_movie.h"
#include "platform/os_surface.h"

namespace {

// Reads one pixel as 8-bit red, green and blue by viewing the context as a surface. The view may
// need a scratch surface, which is disposed before returning, so the caller owns nothing. Channels
// are 16 bits wide and lose their low byte: 65535 gives 255 and 0x8000 gives 128.
std::vector<int> Rgb8(QVQTGDI* g, int x, int y) {
  OS_SURFACE* scratch = nullptr;
  const OS_SURFACE* s = OS_IMGPICT_AS_SURFACE(&g->world, &scratch);
  OS_RGB c{1, 1, 1};
  if (s) OS_SURF_GET_RGB(s, x, y, &c);
  OS_SURF_DISPOSE(scratch);
  return {c.red >> 8, c.green >> 8, c.blue >> 8};
}

// Compares the first three elements, so both vectors need at least three. The limit is inclusive:
// with slack 6, 249 matches 255 and 248 does not.
bool Near(const std::vector<int>& a, const std::vector<int>& b, int slack) {
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > slack) return false;
  return true;
}

// Bars from left to right, so kBars[i] is the colour expected in the bar at position i, counted
// from 0.
const std::vector<std::vector<int>> kBars = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

TEST(QvQtGdi, EveryFormatIsMadeOrRefusedAndTheYuvFormatsStartBlack) {
  const struct {
    u16 format;
    bool made;
    u16 depth;
  } rows[] = {{1, true, 1},   {2, true, 8},   {3, true, 4},  {4, true, 8},   {5, true, 16},  {6, true, 32},
              {7, true, 32},  {8, true, 8},   {9, true, 8},  {10, true, 16}, {12, true, 20}, {0, false, 0},
              {11, false, 0}, {13, false, 0}, {99, false, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.format);
    // A zeroed context for each row keeps the result of one format from reaching the next.
    QVQTGDI g{};
    EXPECT_EQ(QV_QT_GDI_NEW(&g, 100, 50, r.format, 0, 0), r.made);
    if (r.made) {
      EXPECT_EQ(g.world.depth, r.depth);
      EXPECT_EQ(g.format, r.format);
      EXPECT_EQ(g.bounds.bottom, 50);
      EXPECT_EQ(g.bounds.right, 100);
    }
    // Runs for refused formats too, so a failed QV_QT_GDI_NEW must leave a context that can still
    // be disposed, and kind must end at 0 either way.
    QV_QT_GDI_DISPOSE(&g);
    EXPECT_EQ(g.world.kind, 0);
  }
  QVQTGDI g{};
  EXPECT_FALSE(QV_QT_GDI_NEW(&g, 0, 10, 6, 0, 0));
  EXPECT_FALSE(QV_QT_GDI_NEW(&g, 10, 0, 6, 0, 0));
  // 40000 is beyond 32767, the largest signed 16-bit value.
  EXPECT_FALSE(QV_QT_GDI_NEW(&g, 40000, 10, 6, 0, 0));
  EXPECT_FALSE(QV_QT_GDI_NEW(nullptr, 10, 10, 6, 0, 0));
  // '2vuy' starts as 80 10 80 10, kept or not
  for (u8 keep : {0, 1}) {
    ASSERT_TRUE(QV_QT_GDI_NEW(&g, 6, 2, kQVQT_GDI_2VUY, 0, keep));
    // Looks at the second row, so a fill that stopped after the first one would fail here.
    const u8* p = OS_IMGPICT_ROW(&g.world, 1);
    EXPECT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{0x80, 0x10, 0x80, 0x10}));
  }
  // 'v210' black: Cb 512, Y 64, Cr 512 in the first word
  ASSERT_TRUE(QV_QT_GDI_NEW(&g, 48, 2, kQVQT_GDI_V210, 0, 0));
  const u8* w = OS_IMGPICT_ROW(&g.world, 0);
  // The word is put together byte by byte, lowest first, so the check does not depend on the
  // host's byte order. The expected value is 0x200 | 0x10000 | 0x20000000 = 0x20010200, stored as
  // 00 02 01 20.
  EXPECT_EQ(u32(w[0]) | u32(w[1]) << 8 | u32(w[2]) << 16 | u32(w[3]) << 24, 512u | 64u << 10 | 512u << 20);
  EXPECT_TRUE(Near(Rgb8(&g, 10, 1), {0, 0, 0}, 1));
  QV_QT_GDI_DISPOSE(&g);
  QV_QT_GDI_DISPOSE(&g);  // twice is harmless
  // a 32-bit context not kept is cleared to black
  ASSERT_TRUE(QV_QT_GDI_NEW(&g, 8, 8, kQVQT_GDI_32BIT, 0, 0));
  // The last pixel of the last row shows that the clearing reaches the far corner.
  EXPECT_EQ(Rgb8(&g, 7, 7), (std::vector<int>{0, 0, 0}));
  QV_QT_GDI_DISPOSE(&g);
}

TEST(QvQtGdi, TheFillersDrawTheSameInThirtyTwoBitAndYuvPixels) {
  for (u16 format : {kQVQT_GDI_32BIT, kQVQT_GDI_2VUY, kQVQT_GDI_V210}) {
    SCOPED_TRACE(format);
    // 32-bit pixels must match exactly. The YUV formats round on the way in and again on the way
    // back to RGB, so they get a small tolerance.
    const int slack = format == kQVQT_GDI_32BIT ? 0 : 6;
    QVQTGDI g{};
    ASSERT_TRUE(QV_QT_GDI_NEW(&g, 240, 60, format, 0, 0));
    ASSERT_TRUE(QV_QT_GDI_FILL_BACKGROUND(&g, kQVQT_BG_COLORBAR, nullptr));
    // 240 pixels over 8 bars is 30 each, and i * 30 + 15 is the middle of a bar: x = 45 for bar 1.
    // Staying off the edges matters in the YUV formats, where neighbouring pixels share chroma.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Near(Rgb8(&g, i * 30 + 15, 30), kBars[size_t(i)], slack)) << "bar " << i;
    ASSERT_TRUE(QV_QT_GDI_FILL_BACKGROUND(&g, kQVQT_BG_CHESS, nullptr));
    // 20 squares across 240: 12 pixels each, dark at the top left
    EXPECT_TRUE(Near(Rgb8(&g, 5, 5), {128, 128, 128}, slack));
    // x = 17 lies in the second square, 12 to 23, so the shade flips. At (17, 17) both directions
    // have moved on by one square and the shade is dark again.
    EXPECT_TRUE(Near(Rgb8(&g, 17, 5), {192, 192, 192}, slack));
    EXPECT_TRUE(Near(Rgb8(&g, 17, 17), {128, 128, 128}, slack));
    ASSERT_TRUE(QV_QT_GDI_FILL_BACKGROUND(&g, kQVQT_BG_WHITE, nullptr));
    EXPECT_TRUE(Near(Rgb8(&g, 100, 30), {255, 255, 255}, slack));
    // a rectangle partly outside is clipped
    const QVRECT corner{50, 230, 70, 250};
    // The rectangle is top, left, bottom, right: rows 50 to 69 and columns 230 to 249 in a context
    // of 60 rows and 240 columns. Rows 50 to 59 and columns 230 to 239 remain, so x = 235 turns
    // blue and x = 225 stays white.
    QV_QT_GDI_FILL_RGB(&g, &corner, OS_RGB{0, 0, 65535});
    EXPECT_TRUE(Near(Rgb8(&g, 235, 55), {0, 0, 255}, slack));
    EXPECT_TRUE(Near(Rgb8(&g, 225, 55), {255, 255, 255}, slack));
    ASSERT_TRUE(QV_QT_GDI_FILL_BACKGROUND(&g, kQVQT_BG_BLACK, nullptr));
    EXPECT_TRUE(Near(Rgb8(&g, 100, 30), {0, 0, 0}, slack));
    // The context is still valid here, so a refusal can only come from the arguments.
    for (u32 refused : {u32(kQVQT_BG_NONE), u32(kQVQT_BG_PICTURE), 6u}) EXPECT_FALSE(QV_QT_GDI_FILL_BACKGROUND(&g, refused, nullptr));
    QV_QT_GDI_DISPOSE(&g);
    // Black was accepted a few lines above, so this refusal comes from the disposed context.
    EXPECT_FALSE(QV_QT_GDI_FILL_BACKGROUND(&g, kQVQT_BG_BLACK, nullptr)) << "not made";
  }
}

// A 'PICT' of 2 x 1 pixels, red and green, in a framework block.
void* TwoPixelPicture() {
  std::vector<u8> b = {0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 'T', 'P', 'I', 'X', 0, 2, 0, 1,
                       0xFF, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0};
  // The block passes to the caller, who must release it with MEM_DISPOSE_PTR.
  void* p = MEM_NEW_PTR(u32(b.size()), kMEM_PTR);
  std::memcpy(p, b.data(), b.size());
  return p;
}

TEST(QvQtGdi, TheBackgroundImageIsLosslessRleOfTheFill) {
  void* picture = TwoPixelPicture();
  // Colours expected near the left and right edges once the image is decoded. At 64 pixels wide
  // each bar takes 8, so x = 2 is in the first and x = 61 in the last. The picture's two pixels
  // stretch to 32 columns each.
  const struct {
    u32 kind;
    const void* picture;
    std::vector<int> left, right;
  } rows[] = {{kQVQT_BG_COLORBAR, nullptr, kBars[0], kBars[7]},
              {kQVQT_BG_WHITE, nullptr, {255, 255, 255}, {255, 255, 255}},
              {kQVQT_BG_PICTURE, picture, {255, 0, 0}, {0, 255, 0}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    std::vector<u8> descBytes, data;
    ASSERT_TRUE(QV_QT_BG_IMAGE(r.kind, r.picture, 64, 16, &descBytes, &data));
    ASSERT_EQ(descBytes.size(), 86u);
    OS_IMAGEDESC desc{};
    ASSERT_TRUE(OS_IMAGEDESC_PARSE(descBytes.data(), u32(descBytes.size()), &desc));
    EXPECT_EQ(desc.codecType, FOURCC("rle "));
    EXPECT_EQ(desc.spatialQuality, 0x400u);
    EXPECT_EQ(desc.width, 64);
    EXPECT_EQ(desc.height, 16);
    // Decoding into a 32-bit context allows an exact comparison, which is what shows that the
    // compression loses nothing.
    QVQTGDI out{};
    ASSERT_TRUE(QV_QT_GDI_NEW(&out, 64, 16, kQVQT_GDI_32BIT, 0, 0));
    OS_IMGDECODER* d = nullptr;
    ASSERT_EQ(OS_IMGDECODER_BEGIN(&desc, &out.world, OS_RECT{0, 0, 16, 64}, OS_RECT{0, 0, 16, 64}, 0, &d), kOS_IMG_OK);
    ASSERT_EQ(OS_IMGDECODER_FRAME(d, data.data(), u32(data.size())), kOS_IMG_OK);
    // The decoder was started on out.world, so it is ended before that context is disposed.
    OS_IMGDECODER_END(&d);
    EXPECT_EQ(Rgb8(&out, 2, 8), r.left);
    EXPECT_EQ(Rgb8(&out, 61, 8), r.right);
    QV_QT_GDI_DISPOSE(&out);
  }
  // Both vectors start with one byte in them, so finding them empty proves that a refusal clears
  // its outputs.
  std::vector<u8> descBytes{1}, data{1};
  EXPECT_FALSE(QV_QT_BG_IMAGE(kQVQT_BG_NONE, nullptr, 64, 16, &descBytes, &data));
  EXPECT_TRUE(descBytes.empty() && data.empty());
  EXPECT_FALSE(QV_QT_BG_IMAGE(kQVQT_BG_BLACK, nullptr, 0, 16, &descBytes, &data));
  EXPECT_FALSE(QV_QT_BG_IMAGE(kQVQT_BG_PICTURE, nullptr, 64, 16, &descBytes, &data)) << "no picture";
  MEM_DISPOSE_PTR(&picture);
}

TEST(QvQtGdi, CopiesGoIntoOtherContextsAndSurfacesScaled) {
  QVQTGDI from{}, to{};
  ASSERT_TRUE(QV_QT_GDI_NEW(&from, 80, 20, kQVQT_GDI_2VUY, 0, 0));
  QV_QT_GDI_COLORBAR(&from, nullptr);
  ASSERT_TRUE(QV_QT_GDI_NEW(&to, 160, 40, kQVQT_GDI_32BIT, 0, 0));
  ASSERT_TRUE(QV_QT_GDI_COPYBITS(&from, nullptr, &to, nullptr));
  // The copy doubles the size, so x = 30 comes from about x = 15 in the source. Bars there are 10
  // pixels wide, which puts it in the middle of bar 1, yellow.
  EXPECT_TRUE(Near(Rgb8(&to, 30, 20), kBars[1], 8));
  OS_SURFACE* s = OS_SURF_NEW(16, 16, 32);
  ASSERT_NE(s, nullptr);
  // Columns 10 to 19 of the source are exactly bar 1. Its 10 x 10 pixels shrink to the 8 x 8
  // square from 4 to 11, so (8, 8) is inside and (1, 1) is outside.
  const QVRECT part{0, 10, 10, 20}, into{4, 4, 12, 12};  // the yellow bar
  ASSERT_TRUE(QV_QT_GDI_COPY_TO_SURFACE(&from, &part, s, &into));
  OS_RGB c{};
  OS_SURF_GET_RGB(s, 8, 8, &c);
  EXPECT_TRUE(Near({c.red >> 8, c.green >> 8, c.blue >> 8}, kBars[1], 8));
  OS_SURF_GET_RGB(s, 1, 1, &c);
  EXPECT_EQ(c.red | c.green | c.blue, 0) << "outside the rectangle nothing changes";
  OS_SURF_DISPOSE(s);
  QV_QT_GDI_DISPOSE(&from);
  // The target is still valid, so the disposed source alone must cause the refusal.
  EXPECT_FALSE(QV_QT_GDI_COPYBITS(&from, nullptr, &to, nullptr));
  QV_QT_GDI_DISPOSE(&to);
}

// A framework movie counting in 600ths over a model in 25ths: the frame shown at its time, its
// disabled tracks left out and a track in a straight-alpha graphics mode laid over the one behind.
TEST(QvQtGdi, AFrameworkMovieIsDrawnAtItsOwnTimeWithItsTrackStates) {
  QVQTMOVIE* m = QVQT_MOVIE_NEW(600);
  ASSERT_NE(m, nullptr);
  m->model.timeScale = 25;
  // Adds a 4 x 4 track with one sample for each entry of pixels. An entry holds the bytes of a
  // single pixel, repeated 16 times to fill the frame, and each sample lasts one unit of the 25
  // scale.
  auto track = [&](std::int16_t depth, const std::vector<std::vector<u8>>& pixels) {
    std::vector<u8> desc = OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("raw "), 4, 4);
    // The depth is a big-endian 16-bit field at bytes 82 and 83 of the description; 24 and 32 fit
    // in the low byte.
    desc[83] = u8(depth);
    const size_t t = OS_MOVIE_ADD_TRACK(&m->model, FOURCC("vide"), 25, 4, 4, desc);
    for (const auto& px : pixels) {
      std::vector<u8> frame;
      for (int i = 0; i < 16; ++i) frame.insert(frame.end(), px.begin(), px.end());
      OS_MOVIE_ADD_SAMPLE(&m->model, t, frame.data(), u32(frame.size()), 1);
    }
    return t;
  };
  // Both back frames are the same red, so a change of colour over time can only come from the
  // front track.
  const size_t back = track(24, {{255, 0, 0}, {255, 0, 0}});
  // A higher layer lies further back, so this track is behind the next one although it was added
  // first.
  m->model.tracks[back].layer = 100;
  track(32, {{0, 0, 0, 255}, {255, 0, 255, 0}});  // a transparent blue, then an opaque green
  // Must follow the adding of the tracks: the loop below sets the mode and enabled state through
  // m->tracks[1], the entry of the front track.
  QVQT_MOVIE_SYNC_TRACKS(m);
  QVQTGDI g{};
  ASSERT_TRUE(QV_QT_GDI_NEW(&g, 4, 4, kQVQT_GDI_32BIT, 0, 0));
  // The front pixels carry alpha first. At time 0 alpha is 0: mode 0 ignores it and shows blue,
  // while 256 and 260 let the red through. At 24, 24 * 25 / 600 = 1 selects the second frame,
  // whose alpha of 255 gives solid green.
  const struct {
    i64 time;        // in 600ths
    u16 frontMode;
    u8 frontEnabled;
    std::vector<int> colour;
  } rows[] = {{0, 0, 1, {0, 0, 255}},       // copied over the back
              {0, 256, 1, {255, 0, 0}},     // straight alpha: the back shows through
              {0, 260, 1, {255, 0, 0}},
              {24, 256, 1, {0, 255, 0}},    // frame 1 of 25ths at 24/600
              {24, 0, 0, {255, 0, 0}}};     // the front disabled
  for (const auto& r : rows) {
    m->tracks[1].graphicsMode = r.frontMode;
    m->tracks[1].enabled = r.frontEnabled;
    QVQT_MOVIE_SET_TIME(m, r.time);
    ASSERT_TRUE(QV_QT_GDI_DRAW_MOVIE(&g, m, nullptr));
    EXPECT_EQ(Rgb8(&g, 1, 1), r.colour) << r.time << " mode " << r.frontMode;
  }
  EXPECT_FALSE(QV_QT_GDI_DRAW_MOVIE(&g, nullptr, nullptr));
  QV_QT_GDI_DISPOSE(&g);
  // The movie is still alive here, so only the disposed context can cause the refusal.
  EXPECT_FALSE(QV_QT_GDI_DRAW_MOVIE(&g, m, nullptr)) << "no context";
  QVQT_MOVIE_DISPOSE(&m);
}

// ---- background tracks ----

class QtBackgroundTest : public MediaFileTest {
 protected:
  void SetUp() override {
    MediaFileTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
  }
  void TearDown() override {
    // The SMPTE format is set without any object and so outlives a test. One test switches to
    // 29.97, and this puts 25 back for whatever runs next.
    SMPTE_SET_FORMAT(kSMPTE_25);
    MediaFileTest::TearDown();
  }
  // Finds background tracks by their layer alone and returns indices into model->tracks, not track
  // ids.
  static std::vector<size_t> BackgroundTracks(QT_MOVIE* m) {
    std::vector<size_t> out;
    OS_MOVIE* model = QT_MOVIE_MODEL(m);
    for (size_t i = 0; i < model->tracks.size(); ++i)
      if (model->tracks[i].layer == i16(kQVQT_BACKGROUND_LAYER)) out.push_back(i);
    return out;
  }
};

TEST_F(QtBackgroundTest, RefusedKindsAndMoviesWithoutStorageAreLeftUnchanged) {
  QVFSSPEC s = Spec("plain.mov");
  QT_MOVIE* storage = QT_MOVIE_NEW(&s, kQT_OPEN_STORAGE);
  QVFSSPEC p = Spec("nostorage.mov");
  QT_MOVIE* plain = QT_MOVIE_NEW(&p, 0);
  ASSERT_NE(storage, nullptr);
  ASSERT_NE(plain, nullptr);
  // The first two rows vary the kind; the others keep kind 4 and change the enable flag, the movie
  // or the width.
  const struct {
    QT_MOVIE* movie;
    std::uintptr_t kind;
    u32 width;
    u8 enable;
  } rows[] = {{storage, 5, 64, 1}, {storage, 0, 64, 1}, {storage, 4, 64, 0}, {plain, 4, 64, 1},
              {storage, 4, 0, 1} /* no size and no box to take one from */, {nullptr, 4, 64, 1}};
  for (const auto& r : rows) {
    // The two movies are reused from row to row, so a track left behind by one refused call would
    // also fail the rows after it.
    EXPECT_FALSE(QT_MOVIE_SET_BACKGROUND(r.movie, r.kind, r.width, 16, 25, r.enable)) << r.kind;
    if (r.movie) {
      EXPECT_TRUE(QT_MOVIE_MODEL(r.movie)->tracks.empty());
    }
  }
  QT_MOVIE_DISPOSE(&storage);
  QT_MOVIE_DISPOSE(&plain);
}

// Black, then colour bars: one background track at the back, one 'rle ' sample in the time
// base's scale over the duration given; saved, ffmpeg's own decoder sees the bars.
TEST_F(QtBackgroundTest, ASecondBackgroundReplacesTheMediaOfTheSameTrackAndFfmpegDecodesIt) {
  // Set before the background is made, because the track takes its scale from the time base. The
  // duration of 3003 used below is three frames of 1001 units at 30000 per second.
  SMPTE_SET_FORMAT(kSMPTE_2997);
  QVFSSPEC s = Spec("bg.mov");
  QT_MOVIE* m = QT_MOVIE_NEW(&s, kQT_OPEN_STORAGE);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(QT_MOVIE_SET_BACKGROUND(m, kQVQT_BG_BLACK, 160, 32, 3003, 1));
  ASSERT_EQ(BackgroundTracks(m).size(), 1u);
  const size_t track = BackgroundTracks(m)[0];
  // Kept from before the second call, to show that the track itself survives and only its media is
  // exchanged.
  const u32 id = QT_MOVIE_MODEL(m)->tracks[track].id;
  ASSERT_TRUE(QT_MOVIE_SET_BACKGROUND(m, kQVQT_BG_COLORBAR, 160, 32, 3003, 1));
  OS_MOVIE* model = QT_MOVIE_MODEL(m);
  ASSERT_EQ(BackgroundTracks(m), std::vector<size_t>{track});
  ASSERT_EQ(model->tracks.size(), 1u);
  const OS_MOVIE_TRACK& t = model->tracks[track];
  EXPECT_EQ(t.id, id);
  u32 scale = 0, frameDuration = 0;
  ASSERT_TRUE(DEF_DATAFORMATS_TIMEBASE_INFO(kSMPTE_2997, nullptr, nullptr, &scale, &frameDuration));
  EXPECT_EQ(t.timeScale, scale) << "30000 for 29.97, not 29";
  ASSERT_EQ(t.samples.size(), 1u);
  // The still image needs just one unit of media. The track nevertheless lasts 3003, so its length
  // does not come from adding up sample durations.
  EXPECT_EQ(t.samples[0].duration, 1u);
  EXPECT_EQ(OS_MOVIE_TRACK_DURATION(model, &t), 3003u);
  ASSERT_EQ(model->copied.size(), 1u) << "the black image went with its media";
  // shown over the whole duration by the renderer
  QVQTGDI g{};
  ASSERT_TRUE(QV_QT_GDI_NEW(&g, 160, 32, kQVQT_GDI_32BIT, 0, 0));
  // Start, middle and last unit: 3002 is the last time inside a track of 3003. The times are in
  // the track's scale and are converted to the movie's scale for drawing.
  for (i64 at : {i64(0), i64(1500), i64(3002)}) {
    // Grey is painted first so that a draw that leaves the context untouched cannot pass on the
    // bars of the previous round.
    QV_QT_GDI_FILL_RGB(&g, nullptr, OS_RGB{0x8000, 0x8000, 0x8000});
    ASSERT_TRUE(QV_QT_GDI_DRAW_MODEL(&g, model, at * model->timeScale / scale, nullptr, nullptr, 0));
    EXPECT_EQ(Rgb8(&g, 30, 16), kBars[1]) << at;
  }
  QV_QT_GDI_DISPOSE(&g);
  ASSERT_EQ(QT_MOVIE_SAVE(m), 1);
  // Disposed before the file is opened again, so what follows is read from the saved file and not
  // from the movie in memory.
  QT_MOVIE_DISPOSE(&m);
  // read back: our reader keeps the layer, ffmpeg's decoder sees the bars
  OS_MOVIE back;
  ASSERT_EQ(OS_MOVIE_OPEN(Path("bg.mov"), &back), 0);
  ASSERT_EQ(back.tracks.size(), 1u);
  EXPECT_EQ(back.tracks[0].layer, i16(kQVQT_BACKGROUND_LAYER));
  // Comes after the checks with the framework's own reader, so those still run on a machine
  // without ffmpeg.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const std::string run = "ffmpeg -v error -i '" + Path("bg.mov") + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -y '" +
                          Path("bg.rgb") + "'";
  ASSERT_EQ(0, std::system(run.c_str()));
  std::ifstream in(Path("bg.rgb"), std::ios::binary);
  std::vector<u8> rgb((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(rgb.size(), 160u * 32 * 3);
  for (int i = 0; i < 8; ++i) {
    // Row 16, middle of each 20-pixel bar, three bytes a pixel: bar 1 starts at (16 * 160 + 30) *
    // 3 = 7770. No tolerance is needed, since the image is lossless RGB.
    const u8* px = rgb.data() + (size_t(16) * 160 + size_t(i * 20 + 10)) * 3;
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), kBars[size_t(i)]) << "bar " << i;
  }
}

// A movie with a picture track: the background takes its size from the natural box and its
// duration from the movie, and is drawn behind the picture.
TEST_F(QtBackgroundTest, TheSizeAndDurationComeFromTheMovieWhenNotGiven) {
  QVFSSPEC s = Spec("pic.mov");
  QT_MOVIE* m = QT_MOVIE_NEW(&s, kQT_OPEN_STORAGE);
  ASSERT_NE(m, nullptr);
  OS_MOVIE* model = QT_MOVIE_MODEL(m);
  std::vector<u8> desc = OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("raw "), 32, 16);
  desc[82] = 0, desc[83] = 24;
  const size_t v = OS_MOVIE_ADD_TRACK(model, FOURCC("vide"), 25, 32, 16, desc);
  std::vector<u8> frame(32 * 16 * 3, 0xFF);
  // 50 samples of one unit at 25 per second make a movie of two seconds.
  for (int i = 0; i < 50; ++i) OS_MOVIE_ADD_SAMPLE(model, v, frame.data(), u32(frame.size()), 1);
  // The track was added straight to the model, so the framework movie has to be told about it
  // before it is used further.
  QT_MOVIE_TRACKS_ADDED(m);
  // Top, left, bottom, right: 16 high and 32 wide, the size expected of the background below.
  m->naturalBox = QVRECT{0, 0, 16, 32};
  // Zero width, height and duration ask for the movie's own values.
  ASSERT_TRUE(QT_MOVIE_SET_BACKGROUND(m, kQVQT_BG_CHESS, 0, 0, 0, 1));
  ASSERT_EQ(BackgroundTracks(m).size(), 1u);
  // The reference is taken only after the background has been added, because adding a track can
  // move the elements of model->tracks.
  const OS_MOVIE_TRACK& bg = model->tracks[BackgroundTracks(m)[0]];
  EXPECT_EQ(bg.width, 32);
  EXPECT_EQ(bg.height, 16);
  EXPECT_EQ(OS_MOVIE_TRACK_DURATION(model, &bg), OS_MOVIE_DURATION(model));
  EXPECT_EQ(QT_MOVIE_TRACK_ENABLED(m, bg.id), 1);
  QT_MOVIE_DISPOSE(&m);
}

}  // namespace
