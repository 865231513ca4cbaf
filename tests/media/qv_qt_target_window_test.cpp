// Framework movies in their display targets through the real window layer: an element drawn by
// the window layer asks the owner (event 10) whether to paint the grey and the frame; a full
// screen over a screen of the screen list shared by its users; backgrounds under straight-alpha
// video drawn by the window layer's own drawings, read back through ffmpeg's own decoder; the
// worker of an object that runs its movie calls drawing its pictures inside the drawing section;
// and without a window layer, window targets show nothing. On a display of the test's own
// (Xvfb), the X11 presenter's full-screen grant and a window showing a movie.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "media/movie_frames.h"
#include "media/qt.h"
#include "media/qt_moviea.h"
#include "media/qv_qt.h"
#include "platform/os_fullscreen.h"
#include "platform/os_movie.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "support/temp_home.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_ui.h"
#include "ui/wind_fixture.h"

namespace {

constexpr u16 kGREY = 10240;
constexpr OS_RGB kPAPER{0x1234, 0x5678, 0x9ABC};

bool White(const OS_RGB& c) { return c.red > 0xF000 && c.green > 0xF000 && c.blue > 0xF000; }
bool Same(const OS_RGB& a, const OS_RGB& b) {
  return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
}
std::string Rs(const QVRECT& r) {
  return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
         std::to_string(r.right);
}
OS_RGB At(const OS_SURFACE* s, int x, int y) {
  OS_RGB c{1, 2, 3};
  EXPECT_TRUE(s && OS_SURF_GET_RGB(s, x, y, &c)) << x << "," << y;
  return c;
}

// The full-screen grant as the X11 presenter gives it: a frameless black window of its own in
// the front layer over the screen, marked as covering it.
std::vector<int> gBegun;
std::vector<OS_WINDOW*> gCovers, gEnded;
bool GrantBegin(int screen, u32, OS_WINDOW** window, void** restore) {
  OS_SCREEN list[kOS_SCREENS_MAX];
  const int n = OS_SCREENS_GET(list, kOS_SCREENS_MAX);
  if (screen < 0 || screen >= n) return false;
  OS_WINDOW* w = OS_WIN_NEW(kOS_WIN_PLAIN, 0, list[screen].rect);
  w->layer = kOS_LAYER_FRONT;
  OS_WIN_SET_CONTENT_COLOUR(w, OS_RGB{0, 0, 0});
  OS_FULLSCREEN_MARK(w, screen);
  OS_WIN_SHOW(w);
  *window = w;
  *restore = w;
  gBegun.push_back(screen);
  gCovers.push_back(w);
  return true;
}
void GrantEnd(void* restore) {
  gEnded.push_back(static_cast<OS_WINDOW*>(restore));
  OS_WIN_DISPOSE(static_cast<OS_WINDOW*>(restore));
}

// What the owner answers to event 10, and the drawing section as the table's users see it.
u32 gElementAnswer = 1;
thread_local int tDrawingDepth = 0;
std::atomic<int> gCopiesOnMain{0}, gCopiesOnWorker{0}, gCopiesOutside{0}, gFills{0};
std::thread::id gMain;
const QVUISERVICES* gReal = nullptr;
QVUISERVICES gWatched{};

u32 OwnerHook(QVQTTHING*, u32 event, u32, i32, void*, u32, u32) { return event == kQVQT_EV_ELEMENT ? gElementAnswer : 0; }

class MovieTargetWindowTest : public WindFixture {
 protected:
  std::vector<QVQTTHING*> objects;
  std::string folder;

  void SetUp() override {
    WindFixture::SetUp();
    gMain = std::this_thread::get_id();
    gReal = QV_UI_TABLE();
    // The real table, with the drawing section and the pictures' copies into windows watched.
    gWatched = *gReal;
    gWatched.drawingEnter = [] {
      gReal->drawingEnter();
      ++tDrawingDepth;
    };
    gWatched.drawingLeave = [] {
      --tDrawingDepth;
      gReal->drawingLeave();
    };
    gWatched.viewCopyPicture = [](QVWIND* w, const OS_SURFACE* p, const QVRECT* from, const QVRECT* to) {
      ++(std::this_thread::get_id() == gMain ? gCopiesOnMain : gCopiesOnWorker);
      if (tDrawingDepth <= 0) ++gCopiesOutside;
      gReal->viewCopyPicture(w, p, from, to);
    };
    gWatched.fillBackground = [](OS_SURFACE* surface, u32 kind, const void* picture) -> u8 {
      ++gFills;
      return gReal->fillBackground(surface, kind, picture);
    };
    QV_UI_INSTALL(&gWatched);
    gCopiesOnMain = gCopiesOnWorker = gCopiesOutside = gFills = 0;
    gElementAnswer = 1;
    gBegun.clear();
    gCovers.clear();
    gEnded.clear();
    char tmpl[] = "/tmp/tavik-movie-target-XXXXXX";
    folder = MakeTempHome(tmpl);
  }
  void TearDown() override {
    for (QVQTTHING* o : objects) QV_QT_DISPOSE(&o, 0);
    EXPECT_TRUE(Drive([] { return QV_QT_COUNT() == 0; }));
    OS_FULLSCREEN_SET_PRESENTER(nullptr, nullptr);
    OS_SCREENS_SET(nullptr, 0);
    QV_CORE_GET_BEHAVIOR()->logFlags &= ~0x20u;
    QV_UI_INSTALL(nullptr);
    RemoveTempHome(folder);
    WindFixture::TearDown();
  }
  // The worker's completions and the movie objects' passes until done, within a generous deadline.
  static bool Drive(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      _QV_ASYNC_IDLE(nullptr);
      _QV_QT_IDLE(nullptr);
      std::this_thread::yield();
    }
    return true;
  }
  static void Idle(int passes = 6) {
    for (int i = 0; i < passes; ++i) _QV_QT_IDLE(nullptr);
  }
  // An active object whose movie is still frames of a kind (white unless told), its calls on its
  // worker when asked.
  QVQTTHING* Object(u16 width = 720, u16 height = 576, u32 frame = kQVQT_BG_WHITE, bool onWorker = false) {
    QVQTTHING* o = QV_QT_CREATE(onWorker ? kQVQT_CREATE_ON_WORKER : 0, nullptr, OwnerHook, 0);
    EXPECT_NE(o, nullptr);
    objects.push_back(o);
    AddStillFrames(&o->movie->model, width, height, std::vector<u32>(25, frame), o->movie->model.timeScale);
    QVQT_MOVIE_SYNC_TRACKS(o->movie);
    QV_QT_SET_PROPERTY(o, 2, nullptr, 1);  // carried out once a target is in place
    return o;
  }
  static bool Placed(QVQTTHING* o) { return (o->state & kQVQT_HAS_TARGET) && !(o->requests & kQVQT_REQ_TARGET); }
  static bool Pending(QVQTTHING* o) { return !(o->state & kQVQT_HAS_TARGET) && (o->requests & kQVQT_REQ_TARGET); }
  static void Target(QVQTTHING* o, const QVQTVISUAL& v) {
    QV_QT_SET_PROPERTY(o, 5, &v, 0);
    Idle();
  }
  static QVQTVISUAL Element(QVWIND* w, u16 element, u32 background = kQVQT_BG_NONE, const void* picture = nullptr) {
    QVQTVISUAL v{};
    v.kind = kQVQT_TARGET_WINDOW;
    v.window = w;
    v.element = element;
    v.background = background;
    v.picture = picture;
    return v;
  }
  static QVQTVISUAL Screen(u16 screen) {
    QVQTVISUAL v{};
    v.kind = kQVQT_TARGET_FULL_SCREEN;
    v.screen = screen;
    return v;
  }
  // A shown window of 500 x 500 on paper with a user element of 400 x 400 at (10, 20).
  QVWIND* Host(QVELEMENT** element = nullptr) {
    QVWIND* host = New();
    EXPECT_NE(host, nullptr);
    QV_VIEW_SET_SIZE(host->view, 500, 500, 0);
    QVELEMENT* e = Add(host, kQVELEM_USER, 1, QVRECT{20, 10, 420, 410});
    EXPECT_NE(e, nullptr);
    if (element) *element = e;
    OS_SURF_FILL_RGB(host->view->window->port, OS_RECT{0, 0, 500, 500}, kPAPER);
    return host;
  }
  static void StraightAlpha(QVQTTHING* o) {
    o->movie->tracks[0].graphicsMode = 256;
    _QV_QT_TRACK_UPDATE_TRACK_INFOS(o);
    ASSERT_TRUE(o->state & kQVQT_STRAIGHT_ALPHA);
  }
  static std::vector<size_t> BackgroundTracks(QVQTTHING* o) {
    std::vector<size_t> out;
    for (size_t i = 0; i < o->movie->model.tracks.size(); ++i)
      if (o->movie->model.tracks[i].layer == i16(kQVQT_BACKGROUND_LAYER)) out.push_back(i);
    return out;
  }
};

// The window layer draws the element: the owner says whether the movie layer paints it (the
// grey and the view's sunken frame) or leaves it to the owner; the picture is drawn anew either way.
TEST_F(MovieTargetWindowTest, AnElementIsPaintedGreyInItsFrameOnlyWhenTheOwnerSaysSo) {
  QV_CORE_GET_BEHAVIOR()->logFlags |= 0x20;
  const struct {
    u32 answer;
    bool grey;
    bool logged;
  } rows[] = {{1, true, false}, {0, false, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer);
    QVELEMENT* e = nullptr;
    QVWIND* host = Host(&e);
    OS_SURFACE* port = host->view->window->port;
    QVQTTHING* o = Object();
    Target(o, Element(host, 1));
    ASSERT_TRUE(Placed(o));
    ASSERT_TRUE(White(At(port, 210, 220)));
    OS_SURF_FILL_RGB(port, OS_RECT{0, 0, 500, 500}, kPAPER);
    gElementAnswer = r.answer;
    Logged();
    QV_ELEMENT_DRAW(e);
    EXPECT_EQ(LoggedLine({"Custom Drawn Movie Background"}), r.logged);
    // above the letterboxed picture, inside the element; the frame just left of the element
    const OS_RGB inside = At(port, 210, 40), frame = At(port, 9, 200);
    if (r.grey) {
      EXPECT_EQ(inside.red >> 8, kGREY >> 8);
      EXPECT_EQ(inside.green >> 8, kGREY >> 8);
      EXPECT_EQ(inside.blue >> 8, kGREY >> 8);
      EXPECT_FALSE(Same(frame, kPAPER));
    } else {
      EXPECT_TRUE(Same(inside, kPAPER));
      EXPECT_TRUE(Same(frame, kPAPER));
    }
    EXPECT_TRUE(Same(At(port, 450, 220), kPAPER)) << "nothing outside the element";
    ASSERT_TRUE(Drive([&] { return White(At(port, 210, 220)); })) << "the picture drawn anew";
    QV_QT_DISPOSE(&o, 0);
    objects.clear();
    ASSERT_TRUE(Drive([] { return QV_QT_COUNT() == 0; }));
    QV_WIND_KILL(host);
  }
}

// A click injected over the movie is the element's: the movie's handler answers the window
// layer's hit test inside the element only.
TEST_F(MovieTargetWindowTest, AClickOnTheMovieIsItsElements) {
  QVELEMENT* e = nullptr;
  QVWIND* host = Host(&e);
  QVQTTHING* o = Object();
  Target(o, Element(host, 1));
  ASSERT_TRUE(Placed(o));
  const struct {
    i16 v, h;
    bool hit;
  } rows[] = {{220, 210, true}, {22, 12, true}, {419, 409, true}, {220, 450, false}, {450, 210, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.v) + "," + std::to_string(r.h));
    Clear();
    const QVPOINT g = Global(host->view, r.v, r.h);
    const OS_POINT at{g.v, g.h};
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{at, false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(at, 0);
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    bool hit = false;
    for (const HookCall& c : Calls(kQVWIND_MSG_HIT)) hit = hit || c.element == e;
    EXPECT_EQ(hit, r.hit);
  }
}

// Screen numbers of a screen list with one screen: above 9 is screen 0, a screen that is not in
// the list waits.
TEST_F(MovieTargetWindowTest, AFullScreenTargetTakesAScreenOfTheListOrWaits) {
  const OS_SCREEN screen{OS_RECT{0, 0, 576, 1024}, OS_RECT{22, 0, 576, 1024}, 32, 1};
  OS_SCREENS_SET(&screen, 1);
  OS_FULLSCREEN_SET_PRESENTER(GrantBegin, GrantEnd);
  const struct {
    u16 screen;
    bool placed;
  } rows[] = {{0, true}, {12, true}, {1, false}, {9, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.screen);
    gBegun.clear();
    QVQTTHING* o = Object();
    Target(o, Screen(r.screen));
    if (!r.placed) {
      EXPECT_TRUE(Pending(o));
      EXPECT_TRUE(gBegun.empty());
      Idle();
      EXPECT_TRUE(Pending(o)) << "tried again, still waiting";
    } else {
      ASSERT_TRUE(Placed(o));
      EXPECT_EQ(gBegun, std::vector<int>{0});
      QVRECT box{};
      QV_QT_GET_PROPERTY(o, 12, &box);
      EXPECT_EQ(Rs(box), "0,152,576,872");  // 5:4 letterboxed into 1024 x 576
    }
    QV_QT_DISPOSE(&o, 0);
    objects.clear();
    ASSERT_TRUE(Drive([] { return QV_QT_COUNT() == 0; }));
    EXPECT_EQ(gEnded.size(), gBegun.size()) << "an object that goes lets go of its screen";
    gEnded.clear();
  }
}

// Two objects on screen 0 share the one frameless front window over it, which goes once both
// have changed target.
TEST_F(MovieTargetWindowTest, AFullScreenCoversItsScreenUntilBothOfItsUsersLeave) {
  const OS_SCREEN screen{OS_RECT{0, 0, 576, 1024}, OS_RECT{22, 0, 576, 1024}, 32, 1};
  OS_SCREENS_SET(&screen, 1);
  OS_FULLSCREEN_SET_PRESENTER(GrantBegin, GrantEnd);
  QVQTTHING* a = Object();
  QVQTTHING* b = Object(720, 576, kQVQT_BG_BLACK);
  Target(a, Screen(0));
  Target(b, Screen(0));
  ASSERT_TRUE(Placed(a));
  ASSERT_TRUE(Placed(b));
  ASSERT_EQ(gBegun, std::vector<int>{0});
  ASSERT_EQ(gCovers.size(), 1u);
  OS_WINDOW* cover = gCovers[0];
  ASSERT_TRUE(OS_WIN_EXISTS(cover));
  EXPECT_EQ(OS_FULLSCREEN_SCREEN_OF(cover), 0);
  EXPECT_EQ(cover->layer, kOS_LAYER_FRONT);
  EXPECT_EQ(cover->kind, kOS_WIN_PLAIN);
  QV_QT_DO(a, 5, nullptr);
  Idle();
  EXPECT_TRUE(White(At(cover->port, 512, 288)));
  EXPECT_TRUE(Same(At(cover->port, 100, 288), OS_RGB{0, 0, 0})) << "black beside the letterboxed picture";

  QVQTVISUAL hidden{};
  hidden.kind = kQVQT_TARGET_HIDDEN;
  Target(a, hidden);
  EXPECT_TRUE(OS_WIN_EXISTS(cover)) << "b still shows on it";
  EXPECT_TRUE(gEnded.empty());
  Target(b, hidden);
  EXPECT_EQ(gEnded, std::vector<OS_WINDOW*>{cover});
  EXPECT_FALSE(OS_WIN_EXISTS(cover));
}

// The background track's image is the window layer's own drawing of the movie's size, pixel for
// pixel, as ffmpeg's qtrle decoder reads it from the saved movie; a kind above 5 is refused and
// changes nothing.
TEST_F(MovieTargetWindowTest, BackgroundsOfStraightAlphaVideoAreTheWindowLayersDrawings) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  // a 3 x 2 picture: a red pixel among green ones
  std::vector<u8> pict = {0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 'T', 'P', 'I', 'X', 0, 3, 0, 2};
  for (int i = 0; i < 6; ++i) {
    const u32 v = i == 4 ? 0xFFFF0000u : 0xFF00FF00u;
    for (int sh = 24; sh >= 0; sh -= 8) pict.push_back(u8(v >> sh));
  }
  void* picture = MEM_COPY_MEM(pict.data(), u32(pict.size()), kMEM_PTR);
  constexpr int kW = 170, kH = 96;  // neither a multiple of 20 squares nor of 8 bars
  const struct {
    u32 kind;
    const void* picture;
    void (*reference)(GDI*, const QVRECT&, const void*);
  } rows[] = {
      {kQVQT_BG_CHESS, nullptr, [](GDI* g, const QVRECT& r, const void*) { DRW_CHESS_RECT(g, &r, 0, 20); }},
      {kQVQT_BG_COLORBAR, nullptr, [](GDI* g, const QVRECT& r, const void*) { DRW_COLORBAR(g, r, 0, 1); }},
      {kQVQT_BG_PICTURE, picture, [](GDI* g, const QVRECT& r, const void* p) { DRW_DRAW_PICTURE(g, r, p); }},
  };
  QVWIND* host = Host();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    QVQTTHING* o = Object(kW, kH, kQVQT_BG_BLACK);
    StraightAlpha(o);
    gFills = 0;
    Target(o, Element(host, 1, r.kind, r.picture));
    ASSERT_TRUE(Placed(o));
    EXPECT_EQ(gFills.load(), 1) << "drawn by the window layer";
    ASSERT_EQ(BackgroundTracks(o).size(), 1u);
    const size_t bg = BackgroundTracks(o)[0];
    // saved as a movie file, its background track decoded by ffmpeg
    const std::string mov = folder + "/bg.mov", rgb = folder + "/bg.rgb";
    OS_MOVIE copy = o->movie->model;
    copy.path = mov;
    copy.saved = false;
    copy.moovOffset = copy.moovRoom = 0;
    ASSERT_EQ(OS_MOVIE_SAVE(&copy), 0);
    const std::string run = "ffmpeg -v error -i '" + mov + "' -map 0:v:" + std::to_string(bg) +
                            " -frames:v 1 -f rawvideo -pix_fmt rgb24 -y '" + rgb + "'";
    ASSERT_EQ(0, std::system(run.c_str()));
    std::ifstream in(rgb, std::ios::binary);
    const std::vector<u8> decoded((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(decoded.size(), size_t(kW) * kH * 3);
    GDI expected{};
    ASSERT_TRUE(GDI_NEW_EXT(&expected, kW, kH, kGDI_32BIT, 0, 0));
    GDISAVE save{};
    GDI_ENTER(&expected, &save);
    r.reference(&expected, expected.bounds, r.picture);
    GDI_LEAVE(&expected, &save);
    int differ = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const OS_RGB c = At(expected.port, x, y);
        const u8* p = decoded.data() + (size_t(y) * kW + size_t(x)) * 3;
        differ += p[0] != (c.red >> 8) || p[1] != (c.green >> 8) || p[2] != (c.blue >> 8);
      }
    EXPECT_EQ(differ, 0);
    GDI_DISPOSE(&expected);

    // A kind above 5 (what a picture handle would be) is refused: target and background stay.
    const size_t samples = o->movie->model.tracks[bg].samples.size();
    QVQTVISUAL wrong = Element(host, 1, 6, picture);
    QV_QT_SET_PROPERTY(o, 5, &wrong, 0);
    Idle();
    EXPECT_TRUE(o->state & kQVQT_HAS_TARGET);
    EXPECT_EQ(o->visual.background, r.kind);
    EXPECT_EQ(BackgroundTracks(o), std::vector<size_t>{bg});
    EXPECT_EQ(o->movie->model.tracks[bg].samples.size(), samples);
    QV_QT_DISPOSE(&o, 0);
    objects.clear();
    ASSERT_TRUE(Drive([] { return QV_QT_COUNT() == 0; }));
  }
  MEM_DISPOSE_PTR(&picture);
}

// The movie layer's own background track (a movie with storage) is the window layer's drawing as
// well: the colour bars of its image, as the renderer decodes it, are DRW_COLORBAR's pixel for pixel.
TEST_F(MovieTargetWindowTest, TheMovieLayersBackgroundIsTheWindowLayersDrawingToo) {
  QT_INIT();
  QVFSSPEC spec{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(folder + "/bars.mov", &spec, 0));
  QT_MOVIE* m = QT_MOVIE_NEW(&spec, kQT_OPEN_STORAGE);
  ASSERT_NE(m, nullptr);
  constexpr int kW = 170, kH = 96;
  ASSERT_TRUE(QT_MOVIE_SET_BACKGROUND(m, kQVQT_BG_COLORBAR, kW, kH, 25, 1));
  EXPECT_EQ(gFills.load(), 1);
  QVQTGDI drawn{};
  ASSERT_TRUE(QV_QT_GDI_NEW(&drawn, kW, kH, kQVQT_GDI_32BIT, 0, 0));
  ASSERT_TRUE(QV_QT_GDI_DRAW_MODEL(&drawn, QT_MOVIE_MODEL(m), 0, nullptr, nullptr, 0));
  GDI expected{};
  ASSERT_TRUE(GDI_NEW_EXT(&expected, kW, kH, kGDI_32BIT, 0, 0));
  GDISAVE save{};
  GDI_ENTER(&expected, &save);
  DRW_COLORBAR(&expected, expected.bounds, 0, 1);
  GDI_LEAVE(&expected, &save);
  int differ = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) differ += !Same(PixelOf(&drawn, x, y), At(expected.port, x, y));
  EXPECT_EQ(differ, 0);
  GDI_DISPOSE(&expected);
  QV_QT_GDI_DISPOSE(&drawn);
  QT_MOVIE_DISPOSE(&m);
}

// An object whose movie calls run on its worker is drawn by that worker, inside the drawing
// section, and never by the main thread's passes; playing, every frame reaches the window.
TEST_F(MovieTargetWindowTest, AWorkersPicturesAreDrawnInsideTheDrawingSection) {
  QVWIND* host = Host();
  OS_SURFACE* port = host->view->window->port;
  QVQTTHING* o = QV_QT_CREATE(kQVQT_CREATE_ON_WORKER, nullptr, OwnerHook, 0);
  ASSERT_NE(o, nullptr);
  objects.push_back(o);
  std::vector<u32> frames(25, kQVQT_BG_BLACK);
  frames[12] = kQVQT_BG_WHITE;
  AddStillFrames(&o->movie->model, 720, 576, frames, o->movie->model.timeScale);
  QVQT_MOVIE_SYNC_TRACKS(o->movie);
  QV_QT_SET_PROPERTY(o, 2, nullptr, 1);
  const QVQTVISUAL target = Element(host, 1);
  QV_QT_SET_PROPERTY(o, 5, &target, 0);
  ASSERT_TRUE(Drive([&] { return Placed(o) && Same(At(port, 210, 220), OS_RGB{0, 0, 0}); }));
  const SMPTERec twelve = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 12));
  QV_QT_DO(o, 8, &twelve);
  ASSERT_TRUE(Drive([&] { return White(At(port, 210, 220)); }));
  EXPECT_GT(gCopiesOnWorker.load(), 0);
  EXPECT_EQ(gCopiesOnMain.load(), 0);
  EXPECT_EQ(gCopiesOutside.load(), 0);
  EXPECT_TRUE(Same(At(port, 210, 40), kPAPER)) << "letterboxed";
}

// Without a window layer (as under --no-ui) a window target shows the movie nowhere: hidden in a
// box of one pixel, the element's handler and the window's pixels left alone.
TEST_F(MovieTargetWindowTest, WithoutAWindowLayerWindowTargetsShowNothing) {
  QVELEMENT* e = nullptr;
  QVWIND* host = Host(&e);
  const auto handler = e->handler;
  QV_UI_INSTALL(nullptr);
  ap.flags |= kAP_NO_UI;
  QVQTTHING* o = Object();
  Target(o, Element(host, 1));
  ASSERT_TRUE(Placed(o));
  EXPECT_EQ(o->visual.kind, kQVQT_TARGET_HIDDEN);
  QVRECT box{};
  QV_QT_GET_PROPERTY(o, 12, &box);
  EXPECT_EQ(Rs(box), "0,0,1,1");
  QV_QT_DO(o, 5, nullptr);
  Idle();
  EXPECT_EQ(e->handler, handler);
  EXPECT_TRUE(Same(At(host->view->window->port, 210, 220), kPAPER));
  QV_QT_DISPOSE(&o, 0);
  objects.clear();
  EXPECT_TRUE(Drive([] { return QV_QT_COUNT() == 0; }));
  ap.flags &= ~kAP_NO_UI;
}

}  // namespace

// ---- on a display of the test's own (Xvfb) through the X11 presenter ----

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_event.h"
#include "platform/os_present.h"
#include "platform/os_x11.h"
#include "support/xvfb.h"
#include "ui/qv_desktop.h"

namespace {

class MovieTargetDisplayTest : public MovieTargetWindowTest {
 protected:
  Xvfb x;
  void SetUp() override {
    MovieTargetWindowTest::SetUp();
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
  }
  void TearDown() override {
    for (QVQTTHING* o : objects) QV_QT_DISPOSE(&o, 0);
    objects.clear();
    EXPECT_TRUE(Drive([] { return QV_QT_COUNT() == 0; }));
    _QV_WIND_KILL_ALL();
    OS_PRESENT_CLOSE();
    x.Stop();
    MovieTargetWindowTest::TearDown();
  }
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    _QV_ASYNC_IDLE(nullptr);
    _QV_QT_IDLE(nullptr);
    _QV_WIND_IDLE_ALL();
    OS_PRESENT_FLUSH();
  }
  bool FullScreenState(::Window w) const {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom state = XInternAtom(x.D(), "_NET_WM_STATE", 0), full = XInternAtom(x.D(), "_NET_WM_STATE_FULLSCREEN", 0);
    if (XGetWindowProperty(x.D(), w, state, 0, 32, 0, XA_ATOM, &type, &format, &n, &after, &data) != 0) return false;
    bool found = false;
    for (unsigned long i = 0; data && format == 32 && i < n; ++i)
      found = found || reinterpret_cast<const Atom*>(data)[i] == full;
    if (data) XFree(data);
    return found;
  }
  // The shown top-level windows of the display in the full-screen state.
  std::vector<::Window> FullScreens() const {
    std::vector<::Window> out;
    for (::Window w : x.Stacking())
      if (x.Mapped(w) && FullScreenState(w)) out.push_back(w);
    return out;
  }
  // The screen as a picture in the test's artefact folder, to be looked at.
  static void Keep(const std::vector<std::uint32_t>& shot, const std::string& name) {
    OS_IMAGE img;
    img.width = 1024;
    img.height = 768;
    for (std::uint32_t p : shot) img.argb.push_back(0xFF000000u | p);
    OS_PNG_WRITE((ArtefactDir() / name).string(), img);
  }
  static bool WhitePx(std::uint32_t p) { return (p >> 16 & 0xFF) > 0xF0 && (p >> 8 & 0xFF) > 0xF0 && (p & 0xFF) > 0xF0; }
};

// Kind 5 on the display's one screen: the presenter's grant covers the display in its full-screen
// state with the picture letterboxed on black, until both of its users have left; screen 1 is not
// there and waits; 12 is screen 0.
TEST_F(MovieTargetDisplayTest, AFullScreenTargetCoversTheDisplayUntilBothOfItsUsersLeave) {
  QVQTTHING* a = Object();
  QVQTTHING* b = Object();
  QVQTTHING* c = Object();
  Target(a, Screen(0));
  Target(b, Screen(12));
  Target(c, Screen(1));
  ASSERT_TRUE(Placed(a));
  ASSERT_TRUE(Placed(b));
  EXPECT_TRUE(Pending(c));
  std::vector<::Window> shown;
  ASSERT_TRUE(Xvfb::Until([&] { return (shown = FullScreens()).size() == 1; }, Turn));
  int left = -1, top = -1, width = 0, height = 0;
  ASSERT_TRUE(x.Geometry(shown[0], &left, &top, &width, &height));
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  QV_QT_DO(a, 5, nullptr);
  std::vector<std::uint32_t> image;
  ASSERT_TRUE(Xvfb::Until(
      [&] {
        image = x.Image(shown[0], 1024, 768);
        return image.size() == 1024u * 768u && WhitePx(image[size_t(384) * 1024 + 512]);
      },
      Turn));
  EXPECT_EQ(image[size_t(384) * 1024 + 20] & 0xFFFFFF, 0u) << "black beside the 5:4 picture";
  EXPECT_TRUE(WhitePx(image[size_t(384) * 1024 + 60])) << "the picture from left 32";
  Keep(image, "full_screen.png");

  QVQTVISUAL hidden{};
  hidden.kind = kQVQT_TARGET_HIDDEN;
  Target(a, hidden);
  for (int i = 0; i < 5; ++i) Turn();
  EXPECT_EQ(FullScreens().size(), 1u) << "b still shows on it";
  Target(b, hidden);
  EXPECT_TRUE(Xvfb::Until([&] { return FullScreens().empty(); }, Turn));
  EXPECT_TRUE(Pending(c));
}

// A window on the display with a movie in its element: the picture and, the owner answering yes,
// the grey around it reach the display's pixels (read from the screen at the view's points).
TEST_F(MovieTargetDisplayTest, AMovieInAnElementReachesTheDisplay) {
  QVWIND* host = Host();
  QVQTTHING* o = Object(720, 576, kQVQT_BG_COLORBAR);
  Target(o, Element(host, 1));
  ASSERT_TRUE(Placed(o));
  QV_WIND_REFRESH(host);
  ::Window xid = 0;
  ASSERT_TRUE(Xvfb::Until([&] { return (xid = OS_X11_HANDLE(host->view->window)) != 0 && x.Mapped(xid); }, Turn));
  const auto pixel = [&](const std::vector<std::uint32_t>& shot, i16 v, i16 h) {
    const QVPOINT g = Global(host->view, v, h);
    return g.v >= 0 && g.v < 768 && g.h >= 0 && g.h < 1024 ? shot[size_t(g.v) * 1024 + size_t(g.h)] & 0xFFFFFF : 1u;
  };
  // the 400 x 320 picture at (10, 60): its first bar (white) and second (yellow); the grey above it
  std::vector<std::uint32_t> shot;
  ASSERT_TRUE(Xvfb::Until(
      [&] {
        shot = x.Image(x.Root(), 1024, 768);
        return shot.size() == 1024u * 768u && WhitePx(pixel(shot, 220, 35)) && pixel(shot, 40, 210) == 0x282828u;
      },
      Turn))
      << std::hex << pixel(shot, 220, 35) << " " << pixel(shot, 40, 210);
  EXPECT_EQ(pixel(shot, 220, 85), 0xFFFF00u);
  EXPECT_NE(pixel(shot, 220, 450), 0x282828u) << "the window's own beside the element";
  Keep(shot, "display.png");
}

}  // namespace
