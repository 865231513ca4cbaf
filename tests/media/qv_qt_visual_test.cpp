// Display targets of the framework's movie objects through a recording fake of the window layer:
// the boxes of window and element targets, hidden targets, the element handler's messages,
// platform windows, full screens shared by their users, targets that stay pending, frame grabs
// on the stopped clock, and the asynchronous open that routes its movie into the movie window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "media/media_file_test.h"
#include "media/movie_frames.h"
#include "media/movie_ui_fake.h"
#include "media/qt.h"
#include "media/qt_moviea.h"
#include "media/qt_output.h"
#include "media/qv_qt.h"
#include "platform/os_clock.h"
#include "platform/os_fullscreen.h"
#include "platform/os_movie.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"

namespace {

using namespace movie_ui_fake;

// One record for each call of a grab's callback, in order of arrival.
struct Grab {
  u32 event;
  i32 result;
  u32 refcon;
};

// The full-screen grant of a test: each screen taken gets a window of its size.
struct Grant {
  std::vector<int> begun;
  std::vector<OS_WINDOW*> windows, ended;
};
// The presenter takes plain functions, which cannot capture the test's record, so they reach it
// here. It is set in SetUp and has to stay until the last full screen has ended.
Grant* gGrant = nullptr;

bool GrantBegin(int screen, u32 flags, OS_WINDOW** window, void** restore) {
  EXPECT_EQ(flags, 0x33u);
  OS_SCREEN list[kOS_SCREENS_MAX];
  OS_SCREENS_GET(list, kOS_SCREENS_MAX);
  *window = OS_WIN_NEW(0, 0, list[screen].rect);
  *restore = *window;
  gGrant->begun.push_back(screen);
  gGrant->windows.push_back(*window);
  return true;
}
void GrantEnd(void* restore) {
  // The window is noted and then disposed, so the pointers in ended can be counted or compared but
  // not followed.
  gGrant->ended.push_back(static_cast<OS_WINDOW*>(restore));
  OS_WIN_DISPOSE(static_cast<OS_WINDOW*>(restore));
}

// The fixture puts a recording fake under the framework and runs its passes by hand. Setting a
// target only posts a request; Idle carries it out, after which Placed and Box tell the outcome.
// Hooks are plain functions, so they write through static pointers into the vectors of the running
// test. Disposal also needs later passes, which Drive supplies.
class QvQtVisualTest : public MediaFileTest {
 protected:
  Fake fake;
  Grant grant;
  std::vector<QVQTTHING*> objects;
  // The owner's answer to an element draw: 1 lets the framework paint the background, 0 says that
  // the owner did it. Being static it outlives a test, so SetUp sets it back.
  static inline u32 gDrawAnswer = 1;
  static inline std::vector<u32>* gEvents = nullptr;
  static inline std::vector<Grab>* gGrabs = nullptr;
  std::vector<u32> events;
  std::vector<Grab> grabs;

  void SetUp() override {
    MediaFileTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    Install(&fake);
    fake.table.viewCopyPicture = [](QVWIND*, const OS_SURFACE*, const QVRECT*, const QVRECT* to) {
      gFake->calls.push_back("copy " + R(*to));
    };
    gEvents = &events;
    gGrabs = &grabs;
    gGrant = &grant;
    gDrawAnswer = 1;
  }
  void TearDown() override {
    // Only the loop's copy of the pointer is passed, so the list is not changed. A test that
    // disposes an object itself must take it out of the list, or it would be disposed twice.
    for (QVQTTHING* o : objects) QV_QT_DISPOSE(&o, 0);
    // Objects finish going in later passes and may still call hooks or end full screens, so the
    // presenter and the recorders are taken away only afterwards.
    EXPECT_TRUE(Drive([] { return QV_QT_COUNT() == 0; }));
    OS_FULLSCREEN_SET_PRESENTER(nullptr, nullptr);
    OS_SCREENS_SET(nullptr, 0);
    gEvents = nullptr;
    gGrabs = nullptr;
    gGrant = nullptr;
    // The behaviour record is shared between tests, so the flag set by LogSteps has to be cleared.
    QV_CORE_GET_BEHAVIOR()->logFlags &= ~0x20u;
    MediaFileTest::TearDown();
    QV_UI_INSTALL(nullptr);
    gFake = nullptr;
  }
  static u32 Hook(QVQTTHING*, u32 event, u32, i32, void*, u32, u32) {
    if (gEvents) gEvents->push_back(event);
    return event == kQVQT_EV_ELEMENT ? gDrawAnswer : 0;
  }
  static void GrabHook(QVQTTHING*, u32 event, i32 result, u32 refcon) { gGrabs->push_back(Grab{event, result, refcon}); }

  // An active object whose movie has a picture track of still frames (25 black ones unless told).
  QVQTTHING* Object(u16 width = 720, u16 height = 576, const std::vector<u32>& frames = std::vector<u32>(25, 1)) {
    QVQTTHING* o = QV_QT_CREATE(0, nullptr, Hook, 0);
    EXPECT_NE(o, nullptr);
    objects.push_back(o);
    // Ready events are counted over the whole test, one for each object. A test that clears events
    // can therefore not create another object afterwards.
    EXPECT_TRUE(Drive([&] { return Count(kQVQT_EV_READY) == objects.size(); }));
    AddStillFrames(&o->movie->model, width, height, frames, o->movie->model.timeScale);
    // The frames go straight into the model of an open movie, so the movie's track list has to be
    // synced before the object is used.
    QVQT_MOVIE_SYNC_TRACKS(o->movie);
    QV_QT_SET_PROPERTY(o, 2, nullptr, 1);
    Idle();
    return o;
  }
  // The picture is drawn with straight alpha.
  static void StraightAlpha(QVQTTHING* o) {
    o->movie->tracks[0].graphicsMode = 256;
    // The mode alone changes nothing in the object: the state bit is set when the track table is
    // updated.
    _QV_QT_TRACK_UPDATE_TRACK_INFOS(o);
    ASSERT_TRUE(o->state & kQVQT_STRAIGHT_ALPHA);
  }
  static std::vector<size_t> BackgroundTracks(QVQTTHING* o) {
    std::vector<size_t> out;
    for (size_t i = 0; i < o->movie->model.tracks.size(); ++i)
      if (o->movie->model.tracks[i].layer == i16(kQVQT_BACKGROUND_LAYER)) out.push_back(i);
    return out;
  }
  size_t Count(u32 event) const {
    size_t n = 0;
    for (u32 e : events) n += e == event;
    return n;
  }
  static void Idle(int passes = 4) {
    for (int i = 0; i < passes; ++i) _QV_QT_IDLE(nullptr);
  }
  static void Target(QVQTTHING* o, const QVQTVISUAL& v) {
    QV_QT_SET_PROPERTY(o, 5, &v, 0);
    Idle();
  }
  static QVQTVISUAL Element(FakeWindow* w, u16 element, u32 background = 0) {
    QVQTVISUAL v{};
    v.kind = kQVQT_TARGET_WINDOW;
    v.window = Q(w);
    v.element = element;
    v.background = background;
    return v;
  }
  static QVQTVISUAL Kind(u32 kind, u16 screen = 0) {
    QVQTVISUAL v{};
    v.kind = kind;
    v.screen = screen;
    return v;
  }
  static std::string Box(QVQTTHING* o) {
    QVRECT r{};
    QV_QT_GET_PROPERTY(o, 12, &r);
    return R(r);
  }
  // Both conditions are needed: an object that already had a target keeps a request open while the
  // new one is still to be set.
  static bool Placed(QVQTTHING* o) { return (o->state & kQVQT_HAS_TARGET) && !(o->requests & kQVQT_REQ_TARGET); }
  FakeWindow* Window() {
    auto* w = new FakeWindow();
    fake.windows.push_back(w);
    return w;
  }
  static void LogSteps() { QV_CORE_GET_BEHAVIOR()->logFlags |= 0x20; }
};

// Rectangles run top, left, bottom, right. The picture is 720 x 576, or 5:4, so 400 wide makes it
// 320 high, and the 80 left over are split: 20 + 40 = 60 to 380.
TEST_F(QvQtVisualTest, AnElementShowsTheMovieLetterboxedAndIsBoundToIt) {
  QVQTTHING* o = Object();
  FakeWindow* w = Window();
  w->elements[1].rect = QVRECT{20, 10, 420, 410};  // 400 x 400 at (10, 20)
  Target(o, Element(w, 1));
  ASSERT_TRUE(Placed(o));
  EXPECT_EQ(Box(o), "60,10,380,410");
  EXPECT_EQ(w->elements[1].handler, &_QV_QT_VISUAL_CONTEXT_ELEM_HOOK);
  EXPECT_TRUE(o->movie->active);

  // The whole window: its content.
  w->content = QVRECT{0, 0, 400, 500};
  Target(o, Element(w, 0));
  // 500 x 400 is exactly 5:4, so no bars remain.
  EXPECT_EQ(Box(o), "0,0,400,500");
  // A missing element is the whole window as well.
  w->content = QVRECT{0, 0, 576, 1000};
  Target(o, Element(w, 7));
  // 576 high makes the picture 720 wide, leaving (1000 - 720) / 2 = 140 on each side.
  EXPECT_EQ(Box(o), "0,140,576,860");
}

// Each row asks for a window target that cannot be seen. The object still gets a target, but its
// kind is rewritten to hidden.
TEST_F(QvQtVisualTest, HiddenTargetsShowNothingInOnePixelAndBindNoElement) {
  struct Row {
    const char* name;
    u8 elementVisible;
    u32 windowFlags;
    u16 element;
    bool window;
  } rows[] = {
      {"hidden element", 0, 0, 1, true},
      {"hidden window", 1, 0x800000, 0, true},
      {"no window", 1, 0, 1, false},
  };
  for (const Row& r : rows) {
    QVQTTHING* o = Object();
    FakeWindow* w = Window();
    w->elements[1].rect = QVRECT{0, 0, 100, 100};
    w->elements[1].visible = r.elementVisible;
    w->flags = r.windowFlags;
    fake.calls.clear();
    QVQTVISUAL v = Element(r.window ? w : nullptr, r.element);
    Target(o, v);
    ASSERT_TRUE(Placed(o)) << r.name;
    EXPECT_EQ(o->visual.kind, kQVQT_TARGET_HIDDEN) << r.name;
    EXPECT_EQ(Box(o), "0,0,1,1") << r.name;
    EXPECT_EQ(w->elements[1].handler, nullptr) << r.name;
    // The calls are searched as well as the final handler, so an element bound and released again
    // would also fail.
    for (const std::string& c : fake.calls) EXPECT_NE(c, "handler") << r.name;
  }
}

// The handler is called directly with the window layer's message numbers, so each answer can be
// checked without a real window. Effects on the movie are left to the next idle pass.
TEST_F(QvQtVisualTest, TheElementHandlerDrawsHitTestsFollowsTheElementAndLetsGoWhenItIsDisposed) {
  LogSteps();
  QVQTTHING* o = Object();
  FakeWindow* w = Window();
  w->elements[2].rect = QVRECT{20, 10, 420, 410};
  Target(o, Element(w, 2));
  QVELEMENT* e = fake.table.elementGet(Q(w), 2);

  // Drawing: the owner is asked; yes paints the element grey in its frame and updates the movie.
  fake.calls.clear();
  events.clear();
  EXPECT_EQ(_QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 1, 0, 0), 0u);
  EXPECT_EQ(Count(kQVQT_EV_ELEMENT), 1u);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"fill 20,10,420,410 10240", "shadow 20,10,420,410"}));
  EXPECT_TRUE(o->requests & kQVQT_REQ_UPDATE);
  // The pass works off the update request before the next draw.
  Idle();
  // No means the owner drew it.
  gDrawAnswer = 0;
  fake.calls.clear();
  Logged();
  _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 1, 0, 0);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(Has(Logged(), "Custom Drawn Movie Background"));

  EXPECT_EQ(_QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 3, 0, 0), 1u);
  EXPECT_EQ(_QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 8, 20, 10), 1u);
  // The point is given top first, and the far edges are outside: 420 is the element's bottom, so
  // the hit fails, while the top left corner at 20, 10 counts.
  EXPECT_EQ(_QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 8, 420, 200), 0u);
  EXPECT_EQ(_QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 21, 0, 0), 0u);

  // The element moved and grew: the movie follows, the frames are set around it.
  w->elements[2].rect = QVRECT{0, 0, 400, 500};
  _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 20, 0, 0);
  Idle();
  EXPECT_EQ(Box(o), "0,0,400,500");
  EXPECT_EQ(R(w->elements[2].inner), "0,0,400,500");
  // The outer frame is two pixels larger than the inner one on every side.
  EXPECT_EQ(R(w->elements[2].outer), "-2,-2,402,502");

  // Disposed before the movie: the movie is drawn nowhere and no longer asked about the element.
  Logged();
  _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 11, 0, 0);
  EXPECT_TRUE(Has(Logged(), "Element Disposed Before Movie..."));
  EXPECT_FALSE(o->movie->active);
  events.clear();
  // The handler is called once more by hand: with the binding gone, the owner must hear nothing.
  _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), e, 1, 0, 0);
  EXPECT_EQ(Count(kQVQT_EV_ELEMENT), 0u);
}

TEST_F(QvQtVisualTest, ANewTargetOrTheDisposalEndsTheBinding) {
  QVQTTHING* o = Object();
  FakeWindow* w = Window();
  w->elements[1].rect = QVRECT{0, 0, 100, 100};
  w->elements[2].rect = QVRECT{0, 100, 100, 200};
  Target(o, Element(w, 1));
  Target(o, Element(w, 2));
  events.clear();
  // Element 1 was given up for element 2, so a draw message for it no longer reaches the owner.
  _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), fake.table.elementGet(Q(w), 1), 1, 0, 0);
  EXPECT_EQ(Count(kQVQT_EV_ELEMENT), 0u);
  _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), fake.table.elementGet(Q(w), 2), 1, 0, 0);
  EXPECT_EQ(Count(kQVQT_EV_ELEMENT), 1u);

  ASSERT_TRUE(QV_QT_DISPOSE(&o, 0));
  // The object is already disposed and TearDown must not do it again. No pass runs before the next
  // call, so the binding has to end within the dispose call itself.
  objects.clear();
  events.clear();
  _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(Q(w), fake.table.elementGet(Q(w), 2), 1, 0, 0);
  EXPECT_EQ(Count(kQVQT_EV_ELEMENT), 0u);
}

bool White(const OS_RGB& c) { return c.red > 0xF000 && c.green > 0xF000 && c.blue > 0xF000; }
// A missing window, a missing port or a failed read also counts as not white. A negative check
// therefore means something only beside a positive one on the same window.
bool WhiteAt(OS_WINDOW* w, int x, int y) {
  OS_RGB c{};
  return w && w->port && OS_SURF_GET_RGB(w->port, x, y, &c) && White(c);
}

TEST_F(QvQtVisualTest, ASystemWindowTakesTheMovieLetterboxedAndNoneLeavesItPending) {
  QVQTTHING* o = Object(720, 576, std::vector<u32>(25, kQVQT_BG_WHITE));
  QVQTVISUAL v = Kind(kQVQT_TARGET_SYSTEM_WINDOW);
  Target(o, v);
  EXPECT_FALSE(o->state & kQVQT_HAS_TARGET);
  EXPECT_TRUE(o->requests & kQVQT_REQ_TARGET);  // tried again on every pass

  // The window is 1000 x 576 and does not start at the screen's origin. The movie's box ignores
  // that position and is counted from the window's own corner.
  OS_WINDOW* port = OS_WIN_NEW(0, 0, OS_RECT{100, 50, 676, 1050});
  v.systemWindow = port;
  Target(o, v);
  ASSERT_TRUE(Placed(o));
  EXPECT_EQ(Box(o), "0,140,576,860");
  EXPECT_TRUE(WhiteAt(port, 500, 288));
  // The picture spans 140 to 860, so 141 is just inside its left edge, while 100 and 900 lie in
  // the bars.
  EXPECT_TRUE(WhiteAt(port, 141, 1));
  EXPECT_FALSE(WhiteAt(port, 100, 288));
  EXPECT_FALSE(WhiteAt(port, 900, 288));
  OS_WIN_DISPOSE(port);
}

TEST_F(QvQtVisualTest, AFullScreenIsGrantedOnceAndEndsWhenItsLastUserLeaves) {
  const OS_SCREEN screens[2] = {{OS_RECT{0, 0, 576, 720}, OS_RECT{0, 0, 576, 720}, 32, 1},
                                {OS_RECT{0, 720, 1080, 2640}, OS_RECT{0, 720, 1080, 2640}, 32, 0}};
  OS_SCREENS_SET(screens, 2);
  LogSteps();
  QVQTTHING* a = Object(720, 576, std::vector<u32>(25, kQVQT_BG_WHITE));
  QVQTTHING* b = Object();

  // Nothing grants it headless: the request waits.
  Target(a, Kind(kQVQT_TARGET_FULL_SCREEN, 1));
  EXPECT_FALSE(a->state & kQVQT_HAS_TARGET);
  EXPECT_TRUE(a->requests & kQVQT_REQ_TARGET);

  OS_FULLSCREEN_SET_PRESENTER(GrantBegin, GrantEnd);
  Logged();
  // The target is not set again: the waiting request is taken up by the next passes now that a
  // presenter exists.
  Idle();
  ASSERT_TRUE(Placed(a));
  EXPECT_TRUE(Has(Logged(), "Setting visual Context to Full Screen"));
  // 1080 high makes the picture 1350 wide, and (1920 - 1350) / 2 = 285. The box starts from the
  // screen's own corner, although the screen lies at 720 on the desktop.
  EXPECT_EQ(Box(a), "0,285,1080,1635");  // 5:4 in 1920 x 1080
  ASSERT_EQ(grant.windows.size(), 1u);
  EXPECT_TRUE(WhiteAt(grant.windows[0], 960, 540));
  EXPECT_FALSE(WhiteAt(grant.windows[0], 100, 540));
  Target(b, Kind(kQVQT_TARGET_FULL_SCREEN, 1));
  ASSERT_TRUE(Placed(b));
  // The second object shares the granted screen, so the presenter is not asked again.
  EXPECT_EQ(grant.begun, std::vector<int>{1});

  Target(a, Kind(kQVQT_TARGET_HIDDEN));
  EXPECT_TRUE(grant.ended.empty());
  Target(b, Kind(kQVQT_TARGET_HIDDEN));
  EXPECT_EQ(grant.ended.size(), 1u);

  // Screens above 9 are screen 0.
  Target(a, Kind(kQVQT_TARGET_FULL_SCREEN, 12));
  ASSERT_TRUE(Placed(a));
  EXPECT_EQ(grant.begun, (std::vector<int>{1, 0}));
  EXPECT_EQ(Box(a), "0,0,576,720");

  // An object that goes lets go of its screen as well.
  ASSERT_TRUE(QV_QT_DISPOSE(&a, 0));
  objects.erase(objects.begin());
  // The screen is given back during the passes that finish the disposal, so the count of ended
  // screens is read only after them.
  ASSERT_TRUE(Drive([] { return QV_QT_COUNT() == 1; }));
  EXPECT_EQ(grant.ended.size(), 2u);
}

TEST_F(QvQtVisualTest, KindsAboveFiveStayPending) {
  QVQTTHING* o = Object();
  Target(o, Kind(6));
  EXPECT_FALSE(o->state & kQVQT_HAS_TARGET);
  EXPECT_TRUE(o->requests & kQVQT_REQ_TARGET);
  // A new target replaces the waiting request, so an object stuck on an unknown kind can be used
  // again.
  Target(o, Kind(kQVQT_TARGET_HIDDEN));
  EXPECT_TRUE(Placed(o));
}

TEST_F(QvQtVisualTest, AFrameGrabCallsBackOnceTheFrameIsReachedOrAfterFiveSeconds) {
  QVQTTHING* o = Object();
  Target(o, Kind(kQVQT_TARGET_HIDDEN));
  const SMPTERec tenth = SMPTE_REC(SMPTE_MAKE(0, 0, 0, 10));
  // Four seconds at 25 frames per second is frame 100, far past the movie's end.
  const SMPTERec beyond = SMPTE_REC(SMPTE_MAKE(0, 0, 4, 0));  // the movie has 25 frames
  ASSERT_TRUE(QV_QT_GRAB_FRAME(o, &tenth, nullptr, nullptr, GrabHook, 3));
  ASSERT_TRUE(QV_QT_GRAB_FRAME(o, &beyond, nullptr, nullptr, GrabHook, 4));
  Idle(12);
  ASSERT_EQ(grabs.size(), 1u);
  EXPECT_EQ(grabs[0].event, 13u);
  EXPECT_EQ(grabs[0].result, 0);
  EXPECT_EQ(grabs[0].refcon, 3u);

  // The second goes to the last frame, never to its own.
  OS_CLOCK_ADVANCE_US(4900000);
  Idle(12);
  EXPECT_EQ(grabs.size(), 1u);
  OS_CLOCK_ADVANCE_US(200000);
  Idle(2);
  ASSERT_EQ(grabs.size(), 2u);
  EXPECT_EQ(grabs[1].result, -1);
  EXPECT_EQ(grabs[1].refcon, 4u);
}

TEST_F(QvQtVisualTest, AnAsynchronousOpenShowsItsMovieInTheMovieWindowsFirstElement) {
  QT_INIT();
  QVWIND* window = QT_MOVIE_WINDOW();
  ASSERT_NE(window, nullptr);
  W(window)->elements[1].rect = QVRECT{0, 0, 576, 720};
  OS_MOVIE file;
  OS_MOVIE_NEW(Path("a.mov"), 25, &file);
  const size_t v = OS_MOVIE_ADD_TRACK(&file, FOURCC("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvc "), 720, 576));
  u8 frame[4] = {};
  OS_MOVIE_ADD_SAMPLE(&file, v, frame, 4, 1);
  ASSERT_EQ(OS_MOVIE_SAVE(&file), 0);
  static bool opened;
  // The callback cannot capture, so the flag is static, and it keeps its value if the test is
  // repeated; hence the reset at run time.
  opened = false;
  QVFSSPEC spec = Spec("a.mov");
  QT_MOVIE* m = QT_MOVIEA_CREATE(&spec, 0, [](QT_MOVIE*, u32 event, u32, u32, u32, u32) { opened |= event == 0; }, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(Drive([] { return opened; }));
  EXPECT_EQ(W(window)->elements[1].handler, &_QT_MOVIE_ELEMENT_HOOK);
  EXPECT_EQ(m->outputWindow, window);
  EXPECT_EQ(m->outputIndex, 1);
  EXPECT_TRUE(QT_MOVIE_IS_ACTIVE(m));
  EXPECT_TRUE(QT_MOVIEA_DISPOSE(&m));
  // The dispose call only starts the end of the movie, so passes are driven until no live one is
  // left.
  EXPECT_TRUE(Drive([] { return _QT_MOVIEA_LIVE() == 0; }));
}

TEST_F(QvQtVisualTest, StraightAlphaVideoKeepsOneBackgroundTrackThatFollowsTheTargetsBackground) {
  QVQTTHING* o = Object();
  StraightAlpha(o);
  FakeWindow* w = Window();
  w->elements[1].rect = QVRECT{0, 0, 100, 100};
  w->elements[2].rect = QVRECT{0, 100, 100, 200};
  Target(o, Element(w, 1, kQVQT_BG_BLACK));
  const std::vector<size_t> first = BackgroundTracks(o);
  ASSERT_EQ(first.size(), 1u);
  // The track is copied, because later targets may change or move the model's tracks.
  const OS_MOVIE_TRACK track = o->movie->model.tracks[first[0]];
  EXPECT_EQ(track.width, 720);
  EXPECT_EQ(track.height, 576);
  ASSERT_EQ(track.samples.size(), 1u);

  // Another element, the same background: the track and its image stay as they are.
  Target(o, Element(w, 2, kQVQT_BG_BLACK));
  EXPECT_EQ(BackgroundTracks(o), first);
  EXPECT_EQ(o->movie->model.tracks[first[0]].samples.size(), 1u);
  EXPECT_EQ(o->movie->model.tracks[first[0]].samples[0].size, track.samples[0].size);

  // Black, then colour bars: still one background track, now showing the bars over the whole movie.
  Target(o, Element(w, 1, kQVQT_BG_COLORBAR));
  ASSERT_EQ(BackgroundTracks(o), first);
  QVQTGDI g{};
  ASSERT_TRUE(QV_QT_GDI_NEW(&g, 720, 576, kQVQT_GDI_32BIT, 0, 0));
  std::vector<u8> only(o->movie->model.tracks.size(), 0);
  // Only the background track is drawn, so the pixels cannot come from the video over it. The
  // first and last time units show that it covers the whole duration.
  only[first[0]] = 1;
  for (i64 t : {i64(0), QVQT_MOVIE_DURATION(o->movie) - 1}) {
    ASSERT_TRUE(QV_QT_GDI_DRAW_MODEL(&g, &o->movie->model, t, nullptr, only.data(), u32(only.size())));
    // Eight bars over 720 pixels are 90 wide each: x = 10 is in the first, white, and x = 100 in
    // the second, yellow.
    const OS_RGB white = PixelOf(&g, 10, 10), yellow = PixelOf(&g, 720 / 8 + 10, 10);
    EXPECT_TRUE(white.red > 0xF000 && white.green > 0xF000 && white.blue > 0xF000) << t;
    EXPECT_TRUE(yellow.red > 0xF000 && yellow.green > 0xF000 && yellow.blue < 0x1000) << t;
  }
  QV_QT_GDI_DISPOSE(&g);
  // The track helpers give the background no information.
  ASSERT_EQ(o->trackInfoCount, 2u);
  EXPECT_EQ(o->trackInfos[first[0]].id, 0u);
  EXPECT_NE(o->trackInfos[0].id, 0u);

  // No background: the track goes.
  Target(o, Element(w, 2, kQVQT_BG_NONE));
  EXPECT_TRUE(BackgroundTracks(o).empty());
  EXPECT_EQ(o->movie->model.tracks.size(), 1u);
}

// A background needs both conditions, and each object here lacks one: the first has opaque video
// in a visible element, the second has straight alpha but a hidden target.
TEST_F(QvQtVisualTest, OnlyStraightAlphaVideoInAVisibleTargetGetsABackground) {
  QVQTTHING* opaque = Object();
  FakeWindow* w = Window();
  w->elements[1].rect = QVRECT{0, 0, 100, 100};
  Target(opaque, Element(w, 1, kQVQT_BG_COLORBAR));
  EXPECT_TRUE(BackgroundTracks(opaque).empty());

  QVQTTHING* hidden = Object();
  StraightAlpha(hidden);
  QVQTVISUAL v = Kind(kQVQT_TARGET_HIDDEN);
  v.background = kQVQT_BG_WHITE;
  Target(hidden, v);
  EXPECT_TRUE(BackgroundTracks(hidden).empty());
}

TEST_F(QvQtVisualTest, AGrabOfAnOffScreenMovieCopiesTheFrameItWentTo) {
  std::vector<u32> frames(25, kQVQT_BG_BLACK);
  // Only frame 10 is white, so the colour of a copy tells which frame was taken.
  frames[10] = kQVQT_BG_WHITE;
  QVQTTHING* o = Object(80, 64, frames);
  Target(o, Kind(kQVQT_TARGET_OFFSCREEN));
  ASSERT_TRUE(Placed(o));
  QVQTGDI* image = _QV_QT_VISUAL_OFFSCREEN(o);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(R(image->bounds), "0,0,64,80");

  QVQTGDI into{};
  ASSERT_TRUE(QV_QT_GDI_NEW(&into, 40, 32, kQVQT_GDI_32BIT, 0, 0));
  // The image is created by width and height, 40 x 32, but the rectangle runs top, left, bottom,
  // right, so the numbers change places.
  const QVRECT half{0, 0, 32, 40};
  struct Row {
    u32 frame;
    bool white;
  } rows[] = {{10, true}, {3, false}, {10, true}};
  for (const Row& r : rows) {
    grabs.clear();
    const SMPTERec at = SMPTE_REC(SMPTE_MAKE(0, 0, 0, u8(r.frame)));
    ASSERT_TRUE(QV_QT_GRAB_FRAME(o, &at, &into, &half, GrabHook, r.frame));
    Idle(12);
    ASSERT_EQ(grabs.size(), 1u) << r.frame;
    EXPECT_EQ(grabs[0].result, 0);
    const OS_RGB c = PixelOf(&into, 20, 16);
    EXPECT_EQ(c.red > 0xF000, r.white) << r.frame;
  }
  QV_QT_GDI_DISPOSE(&into);
  // Leaving the off-screen target lets go of its image.
  Target(o, Kind(kQVQT_TARGET_HIDDEN));
  // The image belongs to the off-screen target, so its pointer must not be kept past a change of
  // target.
  EXPECT_EQ(_QV_QT_VISUAL_OFFSCREEN(o), nullptr);
}

}  // namespace
