// Movies shown through the real window layer: a DV bar movie made by ffmpeg routed into an element
// is painted letterboxed over the element's grey inside its shadow frame, read back from the
// window's pixels and compared with ffmpeg's own decoding; the poster lands in a drawing context;
// background opens show in the movie window until the user closes it; the VU window's meters and
// the reload message come from the controls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/drw_rect.h"
#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/smpte.h"
#include "media/qt.h"
#include "media/qt_moviea.h"
#include "media/qt_output.h"
#include "media/qv_qt_gdi.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_movie.h"
#include "ui/qv_wind_menu.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// ffmpeg's picture of a frame: 0RGB bytes, 720 x 576.
struct Reference {
  std::vector<u8> rgb;
  OS_RGB At(int x, int y) const {
    const u8* p = rgb.data() + (size_t(y) * 720 + size_t(x)) * 4;
    return OS_RGB{u16(p[1] * 257), u16(p[2] * 257), u16(p[3] * 257)};
  }
};

bool Near(const OS_RGB& a, const OS_RGB& b, int tolerance = 24) {
  return std::abs((a.red >> 8) - (b.red >> 8)) <= tolerance && std::abs((a.green >> 8) - (b.green >> 8)) <= tolerance &&
         std::abs((a.blue >> 8) - (b.blue >> 8)) <= tolerance;
}
bool Grey(const OS_RGB& c) { return (c.red >> 8) == 0x28 && (c.green >> 8) == 0x28 && (c.blue >> 8) == 0x28; }

class QtOutputWindowTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
  }
  void TearDown() override {
    _QT_KILL(nullptr);
    ControlsFixture::TearDown();
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  static bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }
  // One second of PAL DV colour bars, and ffmpeg's decoding of its first frame.
  bool Bars(const std::string& name, Reference* frame0) {
    const std::string clip = "'" + Path(name) + "'";
    const std::string make = "ffmpeg -v error -f lavfi -i smptebars=size=720x576:rate=25 -t 1 -c:v dvvideo "
                             "-pix_fmt yuv420p -y " + clip + " && ffmpeg -v error -i " + clip +
                             " -frames:v 1 -f rawvideo -pix_fmt 0rgb -y '" + Path(name + ".0rgb") + "'";
    if (std::system(make.c_str()) != 0) return false;
    std::ifstream in(Path(name + ".0rgb"), std::ios::binary);
    frame0->rgb.assign(std::istreambuf_iterator<char>(in), {});
    return frame0->rgb.size() == 720u * 576u * 4u;
  }
  QT_MOVIE* Open(const std::string& name, u32 flags = 0x1800) {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return QT_MOVIE_OPEN(&s, flags);
  }
  static OS_SURFACE* Port(QVWIND* w) { return w->view->window->port; }
  static std::vector<u8> Pixels(QVWIND* w) { return Port(w)->pixels; }
  // A screenshot for a person to look at, when TAVIK_SHOTS names a folder.
  static void Shot(const OS_SURFACE* s, const std::string& name) {
    if (const char* dir = std::getenv("TAVIK_SHOTS")) OS_PNG_WRITE(std::string(dir) + "/" + name + ".png", Snapshot(s));
  }
  // The element's pixels against ffmpeg's frame, the box standing for the whole 720 x 576 picture.
  static int Mismatches(QVWIND* w, const QVRECT& box, const Reference& ref) {
    int bad = 0;
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    for (int y = 2; y < bh - 2; y += 7)
      for (int x = 2; x < bw - 2; x += 7) {
        const int sx = (x * 720 + 360 / bw) / bw, sy = (y * 576 + 288 / bh) / bh;
        // bars change colour abruptly: a probe next to an edge may fall on either side
        bool edge = false;
        const int reach = 2 * 720 / bw + 2;  // two pixels of the box, in the picture
        for (int d = -reach; d <= reach && !edge; d += 2 * reach)
          edge = !Near(ref.At(std::clamp(sx + d, 0, 719), sy), ref.At(sx, sy), 8) ||
                 !Near(ref.At(sx, std::clamp(sy + d, 0, 575)), ref.At(sx, sy), 8);
        if (edge) continue;
        if (!Near(Pixel(w, i16(box.left + x), i16(box.top + y)), ref.At(sx, sy))) ++bad;
      }
    return bad;
  }
  static void Idle(QT_MOVIE* m, int passes = 2) {
    for (int i = 0; i < passes; ++i) QT_MOVIE_IDLE(m);
  }
};

TEST_F(QtOutputWindowTest, ABarMovieRoutedIntoAnElementIsDrawnLetterboxedInsideItsFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  Reference ref;
  ASSERT_TRUE(Bars("bars.mov", &ref));
  QVWIND* w = Window(800, 600);
  const QVRECT place{20, 10, 420, 410};  // 400 x 400 at (10, 20)
  ASSERT_NE(QV_ELEMENT_ADD(w, kQVELEM_USER, 1, &place, 0, nullptr, 0), nullptr);
  const QVRECT hiddenPlace{440, 500, 540, 700};
  ASSERT_NE(QV_ELEMENT_ADD(w, kQVELEM_USER, 2, &hiddenPlace, 0, nullptr, 0), nullptr);
  QV_ELEMENT_SETVIS(w, 2, 0);
  QT_MOVIE* m = Open("bars.mov");
  ASSERT_NE(m, nullptr);

  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(m, w, 1), 1);
  QV_ELEMENT_DRAW(QV_ELEMENT_FIND_BY_INDEX(w->elements, 1));  // the window layer draws the element
  Idle(m);
  Shot(Port(w), "routed");
  const QVRECT box{60, 10, 380, 410};
  QVRECT requested{};
  QT_MOVIE_GET_PROPERTY(m, 15, &requested);
  EXPECT_EQ(std::vector<i16>({requested.top, requested.left, requested.bottom, requested.right}),
            std::vector<i16>({box.top, box.left, box.bottom, box.right}));
  struct Probe {
    const char* what;
    i16 h, v;
    bool grey;
  } probes[] = {
      {"above the picture", 210, 40, true}, {"just above it", 30, 59, true},  {"below it", 210, 400, true},
      {"just below it", 400, 380, true},   {"top left of it", 11, 61, false}, {"bottom right of it", 408, 378, false},
  };
  for (const Probe& p : probes) EXPECT_EQ(Grey(Pixel(w, p.h, p.v)), p.grey) << p.what;
  EXPECT_LT(Mismatches(w, box, ref), 10) << "the bars inside (10, 60, 410, 380)";
  // the shadow frame just outside the element, not grey and not the window's paper
  const OS_RGB paper = Pixel(w, 600, 300);
  for (const auto& [h, v] : {std::pair{9, 200}, std::pair{200, 19}}) {
    EXPECT_FALSE(Grey(Pixel(w, i16(h), i16(v)))) << h << "," << v;
    EXPECT_FALSE(Near(Pixel(w, i16(h), i16(v)), paper, 0)) << h << "," << v;
  }

  // routed again to the same place: not a pixel changes
  std::vector<u8> before = Pixels(w);
  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(m, w, 1), 1);
  Idle(m);
  EXPECT_TRUE(Pixels(w) == before);

  // a hidden element binds the movie but draws nothing
  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(m, w, 2), 1);
  before = Pixels(w);
  Idle(m);
  QT_MOVIE_DO(m, 6, nullptr);
  Idle(m);
  EXPECT_TRUE(Pixels(w) == before);
  EXPECT_EQ(m->outputIndex, 2);

  // index 3 without an element 3: letterboxed into the content (800 x 600: 750 x 600 from 25)
  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(m, w, 3), 1);
  Idle(m);
  Shot(Port(w), "content");
  EXPECT_EQ(m->outputIndex, 0);
  EXPECT_LT(Mismatches(w, QVRECT{0, 25, 600, 775}, ref), 10);
  EXPECT_TRUE(Grey(Pixel(w, 10, 300)));
  EXPECT_TRUE(Grey(Pixel(w, 790, 300)));
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtOutputWindowTest, AResizedElementGetsThePictureAtItsNewSizeOnTheNextIdle) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  Reference ref;
  ASSERT_TRUE(Bars("bars.mov", &ref));
  QVWIND* w = Window(800, 600);
  const QVRECT place{20, 10, 420, 410};
  ASSERT_NE(QV_ELEMENT_ADD(w, kQVELEM_USER, 1, &place, 0, nullptr, 0), nullptr);
  QT_MOVIE* m = Open("bars.mov");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(m, w, 1), 1);
  Idle(m);
  const QVRECT wide{20, 10, 308, 730};  // 720 x 288
  QV_ELEMENT_SETPOS_EXTENDED(w, 1, &wide, 1);
  QVRECT requested{};
  QT_MOVIE_GET_PROPERTY(m, 15, &requested);
  EXPECT_EQ(requested.left, 10 + 180);
  EXPECT_EQ(requested.right, 10 + 180 + 360);
  QT_MOVIE_IDLE(m);
  Shot(Port(w), "resized");
  EXPECT_LT(Mismatches(w, QVRECT{20, 190, 308, 550}, ref), 10);
  for (const auto h : {15, 185, 555, 725}) EXPECT_TRUE(Grey(Pixel(w, i16(h), 150))) << h;
  QT_MOVIE_DISPOSE(&m);
}

// The poster (frame 0) drawn into an off-screen drawing context at the natural box: within 40 dB
// of ffmpeg's decoding of that frame.
TEST_F(QtOutputWindowTest, ThePosterMatchesFfmpegsFirstFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  Reference ref;
  ASSERT_TRUE(Bars("bars.mov", &ref));
  QT_MOVIE* m = Open("bars.mov");
  ASSERT_NE(m, nullptr);
  GDI gdi{};
  ASSERT_TRUE(GDI_NEW(&gdi, 720, 576, 6, 0));
  EXPECT_EQ(QT_MOVIE_DO(m, 8, &gdi), 1);
  double squares = 0;
  for (int y = 0; y < 576; ++y)
    for (int x = 0; x < 720; ++x) {
      OS_RGB c{};
      ASSERT_TRUE(OS_SURF_GET_RGB(gdi.port, x, y, &c));
      const OS_RGB r = ref.At(x, y);
      for (const auto& [a, b] : {std::pair{c.red, r.red}, std::pair{c.green, r.green}, std::pair{c.blue, r.blue}}) {
        const double d = double(a >> 8) - double(b >> 8);
        squares += d * d;
      }
    }
  Shot(gdi.port, "poster");
  const double mse = squares / (720.0 * 576.0 * 3.0);
  const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 40.0);
  // no context: nothing drawn, still answered
  EXPECT_EQ(QT_MOVIE_DO(m, 8, nullptr), 1);
  GDI_DISPOSE(&gdi);
  QT_MOVIE_DISPOSE(&m);
}

struct Opened {
  int events = 0;
  u32 last = 99;
};
Opened gOpened[2];  // by refcon
void OnOpen(QT_MOVIE*, u32 event, u32, u32, u32, u32 refcon) {
  Opened& o = gOpened[refcon & 1];
  ++o.events;
  o.last = event;
}

TEST_F(QtOutputWindowTest, BackgroundOpensShowInTheMovieWindowUntilTheUserClosesIt) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  Reference ref;
  ASSERT_TRUE(Bars("bars.mov", &ref));
  QVWIND* movies = QT_MOVIE_WINDOW();
  ASSERT_NE(movies, nullptr) << "window 2300 is made at start";
  ASSERT_NE(QV_ELEMENT_FIND_BY_INDEX(movies->elements, 1), nullptr);
  QVFSSPEC spec{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(Path("bars.mov"), &spec, 0));
  const auto open = [&](u32 which) {
    Opened* o = &gOpened[which];
    *o = Opened{};
    QT_MOVIE* m = QT_MOVIEA_CREATE(&spec, 0x1800, OnOpen, which);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m && o->events == 0 && std::chrono::steady_clock::now() < deadline) {
      _QV_ASYNC_IDLE(nullptr);
      std::this_thread::yield();
    }
    return m;
  };
  QT_MOVIE* a = open(0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(gOpened[0].last, 0u);
  EXPECT_EQ(a->outputWindow, movies);
  EXPECT_EQ(a->outputIndex, 1);
  Idle(a);
  Shot(Port(movies), "movie_window");
  QVRECT box{};
  QT_MOVIE_GET_PROPERTY(a, 15, &box);
  EXPECT_LT(Mismatches(movies, box, ref), 10);

  QV_WIND_HIT_CLOSEBOX(movies);  // the user closes it
  EXPECT_EQ(QT_MOVIE_WINDOW(), nullptr);
  EXPECT_FALSE(QV_WIND_EXISTS(movies));
  EXPECT_EQ(a->outputWindow, nullptr) << "its element let go of the movie as it went";
  QT_MOVIE* b = open(1);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(gOpened[1].last, 0u);
  EXPECT_EQ(b->outputWindow, nullptr);
  EXPECT_EQ(b->port, nullptr);
  for (QT_MOVIE** m : {&a, &b}) {
    ASSERT_TRUE(QT_MOVIEA_DISPOSE(m));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (_QT_MOVIEA_LIVE() && std::chrono::steady_clock::now() < deadline) {
    _QV_ASYNC_IDLE(nullptr);
    std::this_thread::yield();
  }
  EXPECT_EQ(_QT_MOVIEA_LIVE(), 0u);
}

// A 4 s movie with a picture track and three stereo sound tracks, the first at full scale, the
// others silent.
void MakeThreeTracks(const std::string& path) {
  OS_MOVIE m;
  OS_MOVIE_NEW(path, 600, &m);
  size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
  u8 frame[8] = {};
  for (u32 i = 0; i < 100; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame, sizeof frame, 1);
  for (int t = 0; t < 3; ++t) {
    size_t a = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
    std::vector<u8> block;
    for (u32 i = 0; i < 2 * 4800; ++i) {
      block.push_back(t == 0 ? 0x7F : 0);
      block.push_back(t == 0 ? 0xFF : 0);
    }
    for (u32 i = 0; i < 40; ++i) OS_MOVIE_ADD_SAMPLE(&m, a, block.data(), u32(block.size()), 4800);
  }
  ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
}

TEST_F(QtOutputWindowTest, ThreeSoundTracksGetANarrowVuWindowWhoseFirstTwoMetersFill) {
  MakeThreeTracks(Path("three.mov"));
  QT_MOVIE* m = Open("three.mov", 0x3800);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->trackCount, 3);
  QVWIND* vu = m->vuWindow;
  ASSERT_TRUE(QV_WIND_EXISTS(vu));
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(vu->view, &width, &height);
  EXPECT_EQ(width, 60);
  Str255 title{};
  QV_VIEW_GET_PROPERTY(vu->view, 6, title);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(title + 1), title[0]), "VU");
  for (u16 id = 1; id <= 6; ++id) {
    const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(vu->elements, id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_EQ(e->rect.left, 2 + 10 * (id - 1));
    EXPECT_EQ(e->rect.bottom, i16(height - 2));
  }
  // the window menu lists a palette beside it, not the VU window
  QVMENU* menu = QV_MENU_NEW(kQVMENU_WINDOW, reinterpret_cast<ConstStringPtr>("\x06Window"));
  ASSERT_NE(menu, nullptr);
  QV_MENU_APPEND_ITEM(menu, reinterpret_cast<ConstStringPtr>("\x07Windows"), 0, 0);
  QVWIND* tools = QV_WIND_NEW_EXT(0, kQVVIEW_PALETTE, ControlHook, nullptr, 0, nullptr, 0);
  ASSERT_NE(tools, nullptr);
  QV_VIEW_SET_PROPERTY(tools->view, 6, 0, const_cast<StringPtr>(reinterpret_cast<ConstStringPtr>("\x05Tools")));
  QV_WIND_SHOW(tools);
  _QV_WIND_SETUP_WINDOWMENU();
  std::vector<std::string> listed;
  for (u16 i = 1; i <= QV_MENU_COUNT_ITEMS(menu); ++i) {
    Str255 t{};
    QV_MENU_GET_ITEM_TEXT(menu, i16(i), t);
    listed.emplace_back(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Tools"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "VU"), listed.end()) << "listed in the window menu";

  QT_MOVIE_IDLE(m);  // the first pass puts it at its start
  QT_MOVIE_DO(m, 1, nullptr);
  for (int i = 0; i < 25; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
    _QV_WIND_IDLE_ALL();
  }
  Shot(Port(vu), "vu");
  // a lit meter: red from 230 of 255 up, lit below; the silent tracks' meters dark throughout
  const int top = 2, bottom = height - 2;
  const int red = bottom - (bottom - top) * 230 / 255;
  struct Probe {
    const char* what;
    int meter;
    int v;
    bool lit;
    bool isRed;
  } probes[] = {
      {"meter 1 near its top", 1, top + 2, true, true},     {"meter 1 low", 1, bottom - 3, true, false},
      {"meter 2 near its top", 2, top + 2, true, true},     {"meter 2 low", 2, bottom - 3, true, false},
      {"meter 1 just under red", 1, red + 3, true, false},  {"meter 3 low", 3, bottom - 3, false, false},
      {"meter 6 near its top", 6, top + 2, false, false},   {"meter 4 middle", 4, (top + bottom) / 2, false, false},
  };
  for (const Probe& p : probes) {
    // segments are a pixel high with a pixel between them: the brighter of two rows
    OS_RGB c = Pixel(vu, i16(5 + 10 * (p.meter - 1)), i16(p.v));
    const OS_RGB next = Pixel(vu, i16(5 + 10 * (p.meter - 1)), i16(p.v + 1));
    if (int(next.red) + next.green + next.blue > int(c.red) + c.green + c.blue) c = next;
    const int r = c.red >> 8, g = c.green >> 8, b = c.blue >> 8;
    const bool bright = std::max({r, g, b}) > 180;
    EXPECT_EQ(bright, p.lit) << p.what << ": " << r << "," << g << "," << b;
    if (p.lit) {
      EXPECT_EQ(r > 180 && g < 100, p.isRed) << p.what << ": " << r << "," << g << "," << b;
    }
  }
  QT_MOVIE_DISPOSE(&m);
  EXPECT_FALSE(QV_WIND_EXISTS(vu)) << "the VU window goes with its movie";
}

// The reload's message window stands while the movie reopens and is gone a second or more after
// it showed.
TEST_F(QtOutputWindowTest, TheReloadMessageShowsAndGoesASecondLater) {
  MakeThreeTracks(Path("r.mov"));
  QT_MOVIE* m = Open("r.mov");
  ASSERT_NE(m, nullptr);
  static std::string seen;
  static u32 shownAt = 0;
  seen.clear();
  shownAt = 0;
  // The reload waits out the message's second yielding to the system: each yield looks at the
  // screen as a snapshot would and lets a tick pass.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(OS_EVENT_SOURCE_ADD(fds[0],
                                  [](void*) {
                                    for (QVWIND* w = gWINDLIST; w && seen.empty(); w = w->next) {
                                      if (!w->view || !QV_VIEW_IS_VISIBLE(w->view)) continue;
                                      for (QVELEMENT* e = w->elements; e; e = e->next)
                                        if (e->title[0]) seen.assign(reinterpret_cast<const char*>(e->title + 1), e->title[0]);
                                      if (!seen.empty()) shownAt = OS_CLOCK_TICKS();
                                    }
                                    OS_CLOCK_ADVANCE_US(1000000 / 60);
                                  },
                                  nullptr));
  ap.running = 1;
  EXPECT_TRUE(QT_MOVIE_RELOAD(m, nullptr));
  ap.running = 0;
  OS_EVENT_SOURCE_REMOVE(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(seen, "Reloading Movie, please hold...");
  // the message's clock counts frames (1/25 s): the second it waits out may start up to a frame
  // before the tick it showed at
  EXPECT_GE(OS_CLOCK_TICKS() - shownAt, 60u - 3u) << "gone a second or more after it showed";
  for (QVWIND* w = gWINDLIST; w; w = w->next) {
    if (!w->view || !QV_VIEW_IS_VISIBLE(w->view)) continue;
    for (QVELEMENT* e = w->elements; e; e = e->next) {
      EXPECT_NE(std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]), seen) << "still shown";
    }
  }
  QT_MOVIE_DISPOSE(&m);
}

// Every copy of a movie's picture into a port, counted on the way to the window layer.
int gCopies = 0;
decltype(QVUISERVICES::portCopyPicture) gRealCopy = nullptr;
QVUISERVICES gCounting{};
void CountCopies() {
  gCounting = *QV_UI_TABLE();
  gRealCopy = gCounting.portCopyPicture;
  gCounting.portCopyPicture = [](void* port, const OS_SURFACE* picture, const QVRECT* source, const QVRECT* destination) {
    ++gCopies;
    gRealCopy(port, picture, source, destination);
  };
  gCopies = 0;
  QV_UI_INSTALL(&gCounting);
}

// The movie players' stage (4202, the movie in element 2) and a full screen the player covers
// with its window and draws into through that window's port: the picture is drawn there, once a
// frame, and again only when the window layer draws the element.
TEST_F(QtOutputWindowTest, StagesAndFullScreensShowThePictureDrawnOnceAFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  Reference ref;
  ASSERT_TRUE(Bars("bars.mov", &ref));
  CountCopies();
  QT_MOVIE* m = Open("bars.mov");
  ASSERT_NE(m, nullptr);
  QVWIND* stage = QT_MOVIE_STAGE_NEW(0, 0, 4202, 2);
  ASSERT_NE(stage, nullptr);
  ASSERT_TRUE(QT_MOVIE_STAGE_ATTACH_MOVIE(m, stage));
  QV_WIND_SHOW(stage);
  EXPECT_EQ(m->outputIndex, 2);
  for (int i = 0; i < 3; ++i) QT_MOVIE_IDLE(m);
  Shot(Port(stage), "stage");
  EXPECT_EQ(gCopies, 1) << "a still movie is drawn once";
  QVRECT box{};
  QT_MOVIE_GET_PROPERTY(m, 15, &box);
  const QVRECT place = QV_ELEMENT_FIND_BY_INDEX(stage->elements, 2)->rect, natural0 = m->naturalBox;
  QVRECT want{};
  DRW_LETTERBOX_RECT(&natural0, &place, &want);
  EXPECT_EQ(std::vector<i16>({box.top, box.left, box.bottom, box.right}),
            std::vector<i16>({want.top, want.left, want.bottom, want.right}));
  EXPECT_LT(Mismatches(stage, box, ref), 10);
  QV_ELEMENT_DRAW(QV_ELEMENT_FIND_BY_INDEX(stage->elements, 2));
  EXPECT_EQ(gCopies, 2) << "drawing the element draws the movie anew";
  QT_MOVIE_DO(m, 1, nullptr);
  QT_MOVIE_IDLE(m);
  const int playing = gCopies;
  for (int i = 0; i < 5; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
    QT_MOVIE_IDLE(m);
  }
  EXPECT_EQ(gCopies - playing, 5) << "one drawing a frame";
  u8 still = 1;
  QT_MOVIE_DO(m, 4, &still);
  QT_MOVIE_IDLE(m);

  // full screen: the covering window's port, the box letterboxed into the screen
  QVWIND* full = nullptr;
  void* restore = nullptr;
  ASSERT_TRUE(gCounting.fullScreenBegin(0, 1280, 800, 51, &full, &restore));
  QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
  m->outputIndex = 65535;
  m->port = gCounting.windowPort(full);
  const QVRECT screen{0, 0, 600, 800}, natural = m->naturalBox;
  QVRECT fullBox{};
  DRW_LETTERBOX_RECT(&natural, &screen, &fullBox);
  QT_MOVIE_SET_PROPERTY(m, 15, &fullBox);
  QT_MOVIE_DO(m, 1, nullptr);  // play makes it active again
  const int before = gCopies;
  QT_MOVIE_IDLE(m);
  QT_MOVIE_IDLE(m);
  Shot(Port(full), "full_screen");
  EXPECT_EQ(gCopies - before, 1);
  EXPECT_LT(Mismatches(full, fullBox, ref), 10);
  QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
  m->port = nullptr;
  gCounting.fullScreenEnd(restore);
  QT_MOVIE_DISPOSE(&m);
  QV_WIND_KILL(stage);
}

// Without a user interface (--no-ui) there are no windows: a movie routed to a window plays,
// shown nowhere, and its poster draws nothing.
class QtOutputHeadlessTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    QV_UI_INSTALL(nullptr);
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
  }
  void TearDown() override {
    _QT_KILL(nullptr);
    LoggedTest::TearDown();
  }
};

TEST_F(QtOutputHeadlessTest, AMovieRoutedToAWindowPlaysShownNowhere) {
  OS_MOVIE mv;
  const std::string path = home + "/bars.mov";
  OS_MOVIE_NEW(path, 600, &mv);
  std::vector<u8> description, bars;
  ASSERT_TRUE(QV_QT_BG_IMAGE(kQVQT_BG_COLORBAR, nullptr, 64, 48, &description, &bars));
  const size_t v = OS_MOVIE_ADD_TRACK(&mv, F("vide"), 25, 64, 48, description);
  for (int i = 0; i < 25; ++i) OS_MOVIE_ADD_SAMPLE(&mv, v, bars.data(), u32(bars.size()), 1);
  ASSERT_EQ(OS_MOVIE_SAVE(&mv), 0);
  QVFSSPEC spec{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(path, &spec, 0));
  QT_MOVIE* m = QT_MOVIE_OPEN(&spec, 0x3800);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QT_MOVIE_WINDOW(), nullptr);
  EXPECT_EQ(m->vuWindow, nullptr);
  // any window the owner names: nothing to show it in
  QVWIND* someone = reinterpret_cast<QVWIND*>(std::uintptr_t(0x1000));
  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(m, someone, 1), 1);
  EXPECT_EQ(m->port, nullptr);
  EXPECT_EQ(m->outputIndex, 0);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  for (int i = 0; i < 10; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
  }
  u32 frames = 0;
  QT_MOVIE_GET_PROPERTY(m, 7, &frames);
  EXPECT_GE(frames, 9u) << "it plays";
  QVRECT box{};
  QT_MOVIE_GET_PROPERTY(m, 15, &box);
  EXPECT_EQ(std::vector<i16>({box.top, box.left, box.bottom, box.right}), std::vector<i16>({0, 0, 1, 1}));
  EXPECT_EQ(m->picture, nullptr) << "nothing was drawn";
  GDI gdi{};
  ASSERT_TRUE(GDI_NEW(&gdi, 64, 48, 6, 0));
  const std::vector<u8> blank = gdi.port->pixels;
  EXPECT_EQ(QT_MOVIE_DO(m, 8, &gdi), 1);
  EXPECT_TRUE(gdi.port->pixels == blank);
  GDI_DISPOSE(&gdi);
  QT_MOVIE_DISPOSE(&m);
}

}  // namespace
