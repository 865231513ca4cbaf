// Movie output routing through the window services: a recording fake of the window layer shows
// what a routing changes, which element a movie is bound to, the boxes it is given, the stage and
// VU windows, and the message a reload shows.
#include "media/qt_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/log_capture.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "media/movie_ui_fake.h"
#include "media/qt.h"
#include "platform/os_movie.h"

namespace {

using namespace movie_ui_fake;

// Routes movies written into the test's home folder to fake windows, then checks both the movie
// object and the calls the fake recorded. In a typical test Make writes a file, Open turns it into
// a movie, Window supplies a target and QT_MOVIE_SET_OUTPUT joins the two. The box that a routing
// asks for is read back as property 15, while an idle pass carries it into the movie's current
// state. Recorded calls are compared by order and position, so the list is cleared just before the
// step being checked.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

class QtOutputTest : public LoggedTest {
 protected:
  Fake fake;
  void SetUp() override {
    LoggedTest::SetUp();
    SMPTE_SET_FORMAT(kSMPTE_25);
    // The fake has to be in place before QT_INIT, which makes the movie window at start through
    // the installed table.
    Install(&fake);
    QT_INIT();
  }
  void TearDown() override {
    LoggedTest::TearDown();  // the exit hook kills the movie window through the table
    gFake = nullptr;
  }
  std::string Path(const std::string& name) const { return home + "/" + name; }
  // Writes one second of material: 25 picture samples of 1/25 s and, for each sound track, 10
  // blocks of 4800 frames at 48 kHz, 4 bytes a stereo frame. A failed assertion leaves only this
  // helper, not the test, so the tests also check the opened movie for null.
  void Make(const std::string& name, u32 sounds = 0, u16 width = 720) {
    OS_MOVIE m;
    OS_MOVIE_NEW(Path(name), 600, &m);
    size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, width, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), width, 576));
    u8 frame[4] = {};
    for (int i = 0; i < 25; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame, 4, 1);
    for (u32 s = 0; s < sounds; ++s) {
      size_t a = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
      std::vector<u8> b(4 * 4800, 0);
      for (int i = 0; i < 10; ++i) OS_MOVIE_ADD_SAMPLE(&m, a, b.data(), u32(b.size()), 4800);
    }
    ASSERT_EQ(OS_MOVIE_SAVE(&m), 0);
  }
  QT_MOVIE* Open(const std::string& name, u32 flags = 0x1800) {
    QVFSSPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_HOST_PATH(Path(name), &s, 0));
    return QT_MOVIE_OPEN(&s, flags);
  }
  FakeWindow* Window() {
    auto* w = new FakeWindow();
    fake.windows.push_back(w);
    // Rectangles run top, left, bottom, right, so this element is 200 wide and 100 high.
    w->elements[1].rect = QVRECT{10, 10, 110, 210};
    return w;
  }
  // Reads the requested box, which a routing changes at once; m->current.box follows on an idle
  // pass.
  static std::string Box(QT_MOVIE* m) {
    QVRECT r{};
    QT_MOVIE_GET_PROPERTY(m, 15, &r);
    return R(r);
  }
};

TEST_F(QtOutputTest, RoutingIntoAnElementBindsAndLetterboxes) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  FakeWindow* w = Window();
  EXPECT_EQ(QT_MOVIE_SET_OUTPUT(m, Q(w), 1), 1);
  // The picture is 5:4, so 100 high gives 125 wide. Half of the spare 75, rounded down, puts the
  // left edge at 10 + 37 = 47 and the right edge at 172.
  EXPECT_EQ(Box(m), "10,47,110,172");  // 720 x 576 in 200 x 100
  EXPECT_EQ(w->elements[1].handler, &_QT_MOVIE_ELEMENT_HOOK);
  EXPECT_TRUE(QT_MOVIE_IS_ACTIVE(m));
  u16 index = 0;
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 16, &index), 1);
  EXPECT_EQ(index, 1);

  // The same window and index change nothing, not even a box set since.
  QVRECT mine{1, 2, 3, 4};
  QT_MOVIE_SET_PROPERTY(m, 15, &mine);
  fake.calls.clear();
  EXPECT_EQ(QT_MOVIE_SET_OUTPUT(m, Q(w), 1), 1);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(Box(m), "1,2,3,4");

  // Index 3 does not exist: the whole window, letterboxed, index 0, no element.
  EXPECT_EQ(QT_MOVIE_SET_OUTPUT(m, Q(w), 3), 1);
  // At 300 high a 5:4 picture is 375 wide: 12 + 375 = 387.
  EXPECT_EQ(Box(m), "0,12,300,387");
  EXPECT_EQ(m->outputIndex, 0);
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(m, 16, &index), 0);

  // Nowhere: inactive, no drawing target, 1 x 1.
  EXPECT_EQ(QT_MOVIE_SET_OUTPUT(m, nullptr, 0), 1);
  EXPECT_EQ(Box(m), "0,0,1,1");
  EXPECT_FALSE(QT_MOVIE_IS_ACTIVE(m));
  EXPECT_EQ(m->port, nullptr);
  EXPECT_EQ(QT_MOVIE_SET_OUTPUT(nullptr, Q(w), 1), 0);
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtOutputTest, HiddenTargetsAndPicturesWithoutWidth) {
  Make("a.mov");
  // A picture track of width 0 gives no proportions to letterbox by.
  Make("narrow.mov", 0, 0);
  QT_MOVIE* m = Open("a.mov");
  QT_MOVIE* n = Open("narrow.mov");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(n, nullptr);
  FakeWindow* w = Window();
  w->elements[1].visible = 0;
  QT_MOVIE_SET_OUTPUT(m, Q(w), 1);
  EXPECT_EQ(Box(m), "0,0,1,1");
  EXPECT_EQ(m->outputElement, reinterpret_cast<QVELEMENT*>(&w->elements[1]));  // still bound
  FakeWindow* hidden = Window();
  // Here the window is hidden rather than an element, and index 0 asks for its whole content.
  hidden->flags = 0x800000;
  QT_MOVIE_SET_OUTPUT(m, Q(hidden), 0);
  EXPECT_EQ(Box(m), "0,0,1,1");
  QT_MOVIE_SET_OUTPUT(n, Q(Window()), 1);
  EXPECT_EQ(Box(n), "10,10,110,210");  // stretched to the element
  QT_MOVIE_DISPOSE(&m);
  QT_MOVIE_DISPOSE(&n);
}

// Two movies share one element, so a geometry or dispose message sent once to the hook has to
// reach both.
TEST_F(QtOutputTest, TheElementHandlerFollowsItsElement) {
  Make("a.mov");
  QT_MOVIE* a = Open("a.mov");
  QT_MOVIE* b = Open("a.mov");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  FakeWindow* w = Window();
  QT_MOVIE_SET_OUTPUT(a, Q(w), 1);
  QT_MOVIE_SET_OUTPUT(b, Q(w), 1);
  FakeElement* e = &w->elements[1];
  QVELEMENT* el = reinterpret_cast<QVELEMENT*>(e);

  // Geometry: each bound movie letterboxed into the new rectangle; frames at 0 and 2 pixels out.
  e->rect = QVRECT{0, 0, 100, 100};
  EXPECT_EQ(_QT_MOVIE_ELEMENT_HOOK(Q(w), el, 20, 0, 0), 0u);
  // In a square of 100 the picture is 100 wide and 80 high, which leaves 10 above and 10 below.
  EXPECT_EQ(Box(a), "10,0,90,100");
  EXPECT_EQ(Box(b), "10,0,90,100");
  QT_MOVIE_IDLE(a);
  EXPECT_EQ(R(a->current.box), "10,0,90,100");
  EXPECT_EQ(R(e->inner), "0,0,100,100");
  EXPECT_EQ(R(e->outer), "-2,-2,102,102");

  // Hit test and draw.
  EXPECT_EQ(_QT_MOVIE_ELEMENT_HOOK(Q(w), el, 8, 50, 50), 1u);
  // 150 lies beyond the 100 x 100 rectangle, so the hit test answers 0.
  EXPECT_EQ(_QT_MOVIE_ELEMENT_HOOK(Q(w), el, 8, 150, 50), 0u);
  EXPECT_EQ(_QT_MOVIE_ELEMENT_HOOK(Q(w), el, 3, 0, 0), 1u);
  EXPECT_EQ(_QT_MOVIE_ELEMENT_HOOK(Q(w), el, 21, 0, 0), 0u);
  fake.calls.clear();
  _QT_MOVIE_ELEMENT_HOOK(Q(w), el, 1, 0, 0);
  // The comparison is ordered: fill first, then the shadow. The grey 10240 is 0x2800, which is
  // 0x28 in the high byte.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"fill 0,0,100,100 10240", "shadow 0,0,100,100"}));

  // Dispose: both movies nowhere, inactive, without a target.
  EXPECT_EQ(_QT_MOVIE_ELEMENT_HOOK(Q(w), el, 11, 0, 0), 0u);
  for (QT_MOVIE* m : {a, b}) {
    EXPECT_EQ(m->outputWindow, nullptr);
    EXPECT_EQ(m->outputElement, nullptr);
    EXPECT_EQ(m->port, nullptr);
    EXPECT_FALSE(QT_MOVIE_IS_ACTIVE(m));
  }
  QT_MOVIE_DISPOSE(&a);
  QT_MOVIE_DISPOSE(&b);
}

TEST_F(QtOutputTest, StagesTakeTheirMoviesIntoTheirElement) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  QVWIND* stage = QT_MOVIE_STAGE_NEW(0, 0, 4202, 2);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(W(stage)->classId, F("qtst"));
  EXPECT_EQ(fake.calls.back(), "window 4202 style 73");
  // Exactly the picture's size, 720 x 576, so letterboxing leaves the rectangle as it is.
  W(stage)->elements[2].rect = QVRECT{0, 0, 576, 720};
  EXPECT_TRUE(QT_MOVIE_STAGE_ATTACH_MOVIE(m, stage));
  EXPECT_EQ(m->outputIndex, 2);
  EXPECT_EQ(Box(m), "0,0,576,720");
  // An ordinary window is refused even though it has an element the movie could be bound to.
  EXPECT_FALSE(QT_MOVIE_STAGE_ATTACH_MOVIE(m, Q(Window())));
  EXPECT_FALSE(QT_MOVIE_STAGE_ATTACH_MOVIE(m, nullptr));
  QT_MOVIE_DISPOSE(&m);
  EXPECT_EQ(_QT_MOVIE_STAGE_HOOK(stage, 19, 0, 0, nullptr, 0, W(stage)->user), 0u);  // frees the user block
  // The hook has released the block, so the window must not go on pointing at it.
  W(stage)->user = nullptr;
}

TEST_F(QtOutputTest, ThreeSoundTracksGetAVuWindowOfSixMeters) {
  Make("a.mov", 3);
  // Drops what start-up recorded, so that index 0 below is the making of the VU window.
  fake.calls.clear();
  QT_MOVIE* m = Open("a.mov", 0x2000);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->vuWindow, nullptr);
  FakeWindow* vu = W(m->vuWindow);
  EXPECT_EQ(vu->resource, 2302);
  EXPECT_EQ(vu->viewW, 60);
  EXPECT_EQ(vu->title, "VU");
  EXPECT_EQ(vu->elements.size(), 6u);
  EXPECT_EQ(fake.calls.front(), "window 2302 style 73");
  // Each meter records two calls after the window at index 0, so meter n is added at 2n - 1 and
  // meter 6 at 11. Three stereo tracks make six meters; the last ends at 58, and a margin of 2
  // gives the width of 60.
  EXPECT_EQ(fake.calls[1], "add 1 kind 5 2,2,78,8");
  EXPECT_EQ(fake.calls[2], "meter 1 162 230 255");
  EXPECT_EQ(fake.calls[11], "add 6 kind 5 2,52,78,58");
  EXPECT_EQ(fake.calls[13], "menu -");
  EXPECT_EQ(fake.calls[14], "show");
  fake.calls.clear();
  QT_MOVIE_DISPOSE(&m);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"kill 2302"}));
}

TEST_F(QtOutputTest, ReloadShowsItsMessageAndRoutesBack) {
  Make("a.mov");
  QT_MOVIE* m = Open("a.mov");
  ASSERT_NE(m, nullptr);
  FakeWindow* w = Window();
  QT_MOVIE_SET_OUTPUT(m, Q(w), 1);
  fake.calls.clear();
  EXPECT_TRUE(QT_MOVIE_RELOAD(m, nullptr));
  // Only the ends are pinned: the message comes first and the hide last, whatever the reopening
  // records between them.
  EXPECT_EQ(fake.calls.front(), "message Reloading Movie, please hold...");
  EXPECT_EQ(fake.calls.back(), "hide 60");
  EXPECT_EQ(m->outputWindow, Q(w));
  EXPECT_EQ(m->outputIndex, 1);
  EXPECT_EQ(Box(m), "10,47,110,172");
  QT_MOVIE_DISPOSE(&m);
}

TEST(QtOutputHeadless, WithoutWindowsEveryMovieRoutesNowhere) {
  QV_UI_INSTALL(nullptr);
  EXPECT_EQ(QT_MOVIE_WINDOW(), nullptr);
  EXPECT_EQ(QT_MOVIE_STAGE_NEW(0, 0, 4202, 2), nullptr);
}

}  // namespace
