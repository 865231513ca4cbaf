// The time code shown over a recording's picture: a recording whose kind shows its time code gets
// a time-code track sized to the zero time code measured in "Courier" bold 10 (through the window
// services when they are there, the fixed metric table without them), centred at the bottom of
// the picture, and its first frame shows the time code white on black there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "media/dff.h"
#include "media/dff_wrapper.h"
#include "media/dv_std.h"
#include "media/media_file_test.h"
#include "media/qv_qt.h"
#include "media/qv_qt_gdi.h"
#include "platform/os_movie.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "ui/qv_fonts.h"
#include "ui/qv_ui.h"

namespace {

// The parameter takes an array of exactly five chars, so a literal that isn't four characters long
// does not compile.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// Runs recordings through the real wrapper and notes the events they send. Tests wait with Drive
// until the noted events or the movie's state show that the work is done.
class DffWrapperCaptionTest : public MediaFileTest {
 protected:
  // Hook is a plain callback without a this pointer, so it finds the running test's list here. It
  // is null outside a test, and Hook then drops the event.
  static inline std::vector<u32>* gEvents = nullptr;
  std::vector<u32> events;
  void SetUp() override {
    MediaFileTest::SetUp();
    // Matches the 25 frames a second of the PAL frames that Frames makes.
    SMPTE_SET_FORMAT(kSMPTE_25);
    gEvents = &events;
  }
  void TearDown() override {
    // Movie objects can outlive the close of their recording, so wait for them before the services
    // and the event list are taken away.
    Drive([] { return QV_QT_COUNT() == 0; });
    QV_UI_INSTALL(nullptr);
    gEvents = nullptr;
    MediaFileTest::TearDown();
  }
  static u32 Hook(DFF*, u32 event, std::uintptr_t, u32, u32, std::uintptr_t, i32, std::uintptr_t, std::uintptr_t) {
    if (gEvents) gEvents->push_back(event);
    return 0;
  }
  size_t Count(u32 event) const { return size_t(std::count(events.begin(), events.end(), event)); }
  // Three PAL DV frames of ffmpeg's test picture.
  bool Frames(std::vector<std::vector<u8>>* frames) {
    const std::string file = Path("src.dv");
    // 0.12 s at 25 frames a second makes the three frames.
    const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                            "\"aevalsrc=sin(440*2*PI*t):s=48000\" -t 0.12 -target pal-dv -f dv -y '" + file + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    const std::vector<u8> all = Get("src.dv");
    // A tail shorter than a whole frame is dropped.
    for (size_t at = 0; at + kDV_FRAME_625 <= all.size(); at += kDV_FRAME_625)
      frames->emplace_back(all.begin() + long(at), all.begin() + long(at + kDV_FRAME_625));
    return frames->size() >= 2;
  }
};

TEST_F(DffWrapperCaptionTest, AShownTimeCodeSitsCentredAtTheBottomAndShowsWhiteOnBlack) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  std::vector<std::vector<u8>> frames;
  ASSERT_TRUE(Frames(&frames));
  // Pascal strings: a length byte, then the text. The literals are split because the C of Courier
  // and the zeros of the time code are hex digits and would join the escape.
  const u8 font[] = "\x07" "Courier";
  const u8 zero[] = "\x0B" "00:00:00:00";
  struct Case {
    const char* what;
    bool services;
  } cases[] = {{"through the window services", true}, {"without a user interface", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share the list, and the second would otherwise count two ready events.
    events.clear();
    _QV_FONTS_FORGET();
    QV_UI_INSTALL(c.services ? QV_UI_TABLE() : nullptr);
    i16 width = 0, ascent = 0, descent = 0;
    // These three numbers are the base of the track size and of the pixel box checked below.
    QV_UI_TEXT_MEASURE(font, 10, 1, zero, &width, &ascent, &descent);
    if (c.services) {
      // the services measure DejaVu Sans Mono Bold, as the caption is drawn
      int a = 0, d = 0, leading = 0;
      const std::int16_t courier = OS_TEXT_FAMILY_NUMBER("Courier");
      ASSERT_GT(courier, 0) << "make deps installs fonts-dejavu-core";
      OS_TEXT_METRICS(courier, 1, 10, &a, &d, &leading);
      // zero + 1 skips the length byte; 11 is the number of characters.
      EXPECT_EQ(width, OS_TEXT_WIDTH(courier, 1, 10, zero + 1, 11));
      EXPECT_EQ(ascent, a);
      EXPECT_EQ(descent, d);
    } else {
      EXPECT_EQ(width, 66);  // 0.6 em a character
      EXPECT_EQ(ascent + descent, 10);
    }
    const std::string name = std::string(c.services ? "ui" : "headless") + ".mov";
    QVFSSPEC spec = Spec(name);
    DFF* dff = DFF_NEW(&spec, 0xFF000302u, 0, Hook, 0);
    ASSERT_TRUE(dff && dff->wrapper);
    // A failure ends the wait as well, and the next check then tells the two apart.
    ASSERT_TRUE(Drive([&] { return Count(kDFF_EV_READY) + Count(kDFF_EV_FAILED) > 0; }));
    ASSERT_EQ(Count(kDFF_EV_READY), 1u);
    // The first byte is the hours, so the recording starts at 10:00:00:00.
    const u8 preset[8] = {10, 0, 0, 0, 0, 0, 0, 0};
    DFF_SET_PROPERTY(dff, F("prtc"), preset);
    for (const auto& f : frames)
      ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, f.data(), u32(f.size()), 0, nullptr, nullptr));
    ASSERT_TRUE(Drive([&] { return Count(kDFF_EV_WRITTEN) == frames.size(); }));

    QVQTMOVIE* movie = dff->wrapper->movie ? dff->wrapper->movie->movie : nullptr;
    ASSERT_NE(movie, nullptr);
    // the movie object's worker adds the samples' references
    ASSERT_TRUE(Drive([&] {
      std::lock_guard<std::recursive_mutex> hold(movie->lock);
      size_t pictures = 0, codes = 0;
      for (const OS_MOVIE_TRACK& t : movie->model.tracks) {
        if (t.handler == F("vide")) pictures += t.samples.size();
        if (t.handler == F("tmcd")) codes += t.samples.size();
      }
      return pictures >= frames.size() && codes >= 1;
    }));
    QVQTGDI picture{};
    {
      std::lock_guard<std::recursive_mutex> hold(movie->lock);
      int tc = -1;
      for (size_t i = 0; i < movie->model.tracks.size(); ++i)
        if (movie->model.tracks[i].handler == F("tmcd")) tc = int(i);
      ASSERT_GE(tc, 0);
      const auto& d = movie->model.tracks[size_t(tc)].timeCodeDisplay;
      // Without services: 66 + 30 = 96 wide and 10 + 10 = 20 high, so x = (720 - 96) / 2 = 312 and
      // y = 576 - 20 = 556.
      EXPECT_EQ(d.width, width + 30);
      EXPECT_EQ(d.height, ascent + descent + 10);
      EXPECT_EQ(d.x, (720 - d.width) / 2);
      EXPECT_EQ(d.y, 576 - d.height);
      EXPECT_TRUE(d.shown);
      ASSERT_TRUE(QV_QT_GDI_NEW(&picture, 720, 576, kQVQT_GDI_32BIT, 0, 0));
    }
    ASSERT_TRUE(QV_QT_GDI_DRAW_MOVIE(&picture, movie, &picture.bounds));  // frame 0: the movie stands at 0
    if (const char* dir = std::getenv("TAVIK_SHOTS")) {
      OS_IMAGE img;
      img.width = 720;
      img.height = 576;
      for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 720; ++x) {
          // Components have 16 bits; the shift keeps the upper eight for the picture file.
          OS_RGB p{};
          OS_SURF_GET_RGB(picture.world.surface, x, y, &p);
          img.argb.push_back(0xFF000000u | u32(p.red >> 8) << 16 | u32(p.green >> 8) << 8 | u32(p.blue >> 8));
        }
      OS_PNG_WRITE(std::string(dir) + "/caption_" + name + ".png", img);
    }
    // Worked out again from the measured text, in the order top, left, bottom, right: 556, 312,
    // 576, 408 without services.
    const QVRECT box{i16(576 - (ascent + descent + 10)), i16((720 - (width + 30)) / 2), 576,
                     i16((720 - (width + 30)) / 2 + width + 30)};
    int white = 0, black = 0, other = 0;
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left; x < box.right; ++x) {
        OS_RGB p{};
        ASSERT_TRUE(OS_SURF_GET_RGB(picture.world.surface, x, y, &p));
        // Smoothed digit edges are grey, with lo and hi close together, and are counted nowhere. A
        // pixel such as C0/20/20 has a spread of A0 and counts as other.
        const int lo = std::min({p.red, p.green, p.blue}) >> 8, hi = std::max({p.red, p.green, p.blue}) >> 8;
        if (lo > 0xE0) ++white;
        else if (hi < 0x10) ++black;
        else if (hi - lo > 0x10) ++other;  // anything coloured is the picture showing through
      }
    EXPECT_GT(white, 60) << "the digits";
    EXPECT_GT(black, white) << "the background";
    EXPECT_EQ(other, 0);
    // Three pixels outside the box's top left corner, (309, 553) without services, must not be
    // dark in all three components, or the black ground would reach too far.
    OS_RGB corner{};
    OS_SURF_GET_RGB(picture.world.surface, box.left - 3, box.top - 3, &corner);
    EXPECT_FALSE(corner.red < 0x1000 && corner.green < 0x1000 && corner.blue < 0x1000) << "the picture above it";
    QV_QT_GDI_DISPOSE(&picture);
    ASSERT_TRUE(DFF_CLOSE(&dff, 0));
    ASSERT_TRUE(Drive([&] { return Count(kDFF_EV_CLOSED) == 1; }));
  }
}

}  // namespace
