// Movie pictures on a display of the test's own (Xvfb) through the X11 presenter: a bar movie
// routed into an element shows on the display letterboxed over the element's grey, and a playing
// movie's VU window shows its first two meters lit and the others dark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/ft_file.h"
#include "framework/smpte.h"
#include "media/qt.h"
#include "media/qt_output.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"
#include "ui/qv_element.h"
#include "ui/qv_wind.h"

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_present.h"
#include "platform/os_x11.h"
#include "support/xvfb.h"
#include "ui/qv_desktop.h"

namespace {

// Takes a literal of exactly four characters and its terminator; another length does not compile.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

class QtOutputDisplayTest : public ControlsFixture {
 protected:
  Xvfb x;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    // A skip leaves SetUp here and the test body does not run, but gtest still calls TearDown,
    // which therefore also runs with no display open.
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
  }
  void TearDown() override {
    // Movies go first, then the windows, then the connection to the display, and the server last,
    // so each is taken down while what it draws on still exists.
    _QT_KILL(nullptr);
    _QV_WIND_KILL_ALL();
    OS_PRESENT_CLOSE();
    x.Stop();
    ControlsFixture::TearDown();
  }
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    // The limit of 50 keeps a stream of events that feed one another from holding the turn
    // forever.
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  QT_MOVIE* Open(const std::string& name, u32 flags) {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return QT_MOVIE_OPEN(&s, flags);
  }
  // What the display shows at a point of the window's content, 0xRRGGBB.
  std::uint32_t Shown(QVWIND* w, i16 h, i16 v) {
    const ::Window xid = OS_X11_HANDLE(w->view->window);
    const OS_RECT st = OS_WIN_STRUCTURE(w->view->window);
    QVPOINT local{v, h}, global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
    const int width = st.right - st.left, height = st.bottom - st.top;
    const std::vector<std::uint32_t> image = x.Image(xid, width, height);
    // The image starts at the corner of the window's whole structure, not of its content, so the
    // point goes through global coordinates and the structure's origin is taken off.
    const int ix = global.h - st.left, iy = global.v - st.top;
    // A point outside the image, or an image of another size, gives a value that Close reads as
    // white, too far from each probe colour to match.
    if (image.size() != size_t(width) * size_t(height) || ix < 0 || iy < 0 || ix >= width || iy >= height) return 0xFFFFFFFF;
    return image[size_t(iy) * size_t(width) + size_t(ix)];
  }
  bool ShownOnTheDisplay(QVWIND* w) {
    return Xvfb::Until([&] { return OS_X11_HANDLE(w->view->window) != 0 && x.Mapped(OS_X11_HANDLE(w->view->window)); },
                       Turn);
  }
};

// Compares channel by channel, since DV coding and colour conversion shift the values a little.
// With a tolerance of 24, 0xA8 passes for 0xBF (23 apart) and 0xA6 does not (25 apart).
bool Close(std::uint32_t a, std::uint32_t b, int tolerance = 24) {
  for (int s : {16, 8, 0})
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
  return true;
}

TEST_F(QtOutputDisplayTest, ARoutedBarMovieShowsOnTheDisplayLetterboxed) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const std::string make = "ffmpeg -v error -f lavfi -i smptebars=size=720x576:rate=25 -t 1 -c:v dvvideo -pix_fmt yuv420p -y '" +
                           Path("bars.mov") + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  QVWIND* w = Window(500, 460);
  // A square of 400 by 400. Even with square pixels a 720x576 picture is only 320 high at that
  // width, from 60 to 380, so the grey probes at 40 and 400 lie outside it. Seven bars of about 57
  // each put 30 in the first, 95 in the second and 390 in the last.
  const QVRECT place{20, 10, 420, 410};
  ASSERT_NE(QV_ELEMENT_ADD(w, kQVELEM_USER, 1, &place, 0, nullptr, 0), nullptr);
  QT_MOVIE* m = Open("bars.mov", 0x1800);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(m, w, 1), 1);
  QV_ELEMENT_DRAW(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1));
  QT_MOVIE_IDLE(m);
  ASSERT_TRUE(ShownOnTheDisplay(w));
  // the first bar (75% white), the yellow and the blue one, and the grey above and below
  struct Probe {
    const char* what;
    i16 h, v;
    std::uint32_t colour;
  } probes[] = {
      {"grey above", 210, 40, 0x282828},  {"grey below", 210, 400, 0x282828}, {"first bar", 30, 150, 0xBFBFBF},
      {"yellow bar", 95, 150, 0xBFBF00}, {"blue bar", 390, 150, 0x0000BF},
  };
  for (const Probe& p : probes) {
    std::uint32_t shown = 0;
    // The predicate stores each reading in shown, so a failure prints the last colour seen.
    EXPECT_TRUE(Xvfb::Until([&] { return Close(shown = Shown(w, p.h, p.v), p.colour); }, Turn))
        << p.what << ": " << std::hex << shown;
  }
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtOutputDisplayTest, APlayingMoviesVuWindowShowsItsFirstTrackLit) {
  OS_MOVIE mv;
  OS_MOVIE_NEW(Path("three.mov"), 600, &mv);
  const size_t v = OS_MOVIE_ADD_TRACK(&mv, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
  u8 frame[8] = {};
  for (int i = 0; i < 100; ++i) OS_MOVIE_ADD_SAMPLE(&mv, v, frame, sizeof frame, 1);
  for (int t = 0; t < 3; ++t) {
    const size_t a = OS_MOVIE_ADD_TRACK(&mv, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
    std::vector<u8> block;
    // Big-endian 16-bit samples: 0x7FFF, full scale, in the first track and silence in the other
    // two. A block is 4800 stereo frames, a tenth of a second, so 40 blocks last four seconds, as
    // long as the 100 pictures.
    for (u32 i = 0; i < 2 * 4800; ++i) block.push_back(t == 0 ? 0x7F : 0), block.push_back(t == 0 ? 0xFF : 0);
    for (int i = 0; i < 40; ++i) OS_MOVIE_ADD_SAMPLE(&mv, a, block.data(), u32(block.size()), 4800);
  }
  ASSERT_EQ(OS_MOVIE_SAVE(&mv), 0);
  QT_MOVIE* m = Open("three.mov", 0x3800);
  ASSERT_NE(m, nullptr);
  QVWIND* vu = m->vuWindow;
  ASSERT_TRUE(QV_WIND_EXISTS(vu));
  ASSERT_TRUE(ShownOnTheDisplay(vu));
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  // 25 steps of 40 ms play one second of the four, so the movie has not ended when the meters are
  // read.
  for (int i = 0; i < 25; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
    _QV_WIND_IDLE_ALL();
  }
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(vu->view, &width, &height);
  const i16 low = i16(height - 5);
  // the brighter of two rows: segments are a pixel high with a pixel between them
  const auto lit = [&](int meter) {
    const std::uint32_t a = Shown(vu, i16(5 + 10 * (meter - 1)), low), b = Shown(vu, i16(5 + 10 * (meter - 1)), i16(low + 1));
    return ((a >> 8) & 0xFF) > 180 || ((b >> 8) & 0xFF) > 180;  // the green of a lit segment
  };
  EXPECT_TRUE(Xvfb::Until([&] { return lit(1) && lit(2); }, Turn));
  // Read only after the first two are seen lit: by then the window has been painted, so a dark
  // meter means silence and not a picture still to come.
  for (int meter = 3; meter <= 6; ++meter) EXPECT_FALSE(lit(meter)) << meter;
  QT_MOVIE_DISPOSE(&m);
}

}  // namespace
