// A framework movie shown in a window element through the real window layer: the element takes
// the movie's handler, the picture is painted letterboxed into the window's pixels, which the test
// reads back, and an element killed before the movie lets go of it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "framework/qv_async.h"
#include "media/movie_frames.h"
#include "media/qv_qt.h"
#include "ui/qv_ui.h"
#include "ui/wind_fixture.h"

namespace {

// The owner has the elements showing its movie painted by the movie's handler.
u32 OwnerHook(QVQTTHING*, u32 event, u32, i32, void*, u32, u32) { return event == kQVQT_EV_ELEMENT ? 1 : 0; }

bool White(const OS_RGB& c) { return c.red > 0xF000 && c.green > 0xF000 && c.blue > 0xF000; }
bool Same(const OS_RGB& a, const OS_RGB& b) {
  return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
}

class QvQtVisualWindowTest : public WindFixture {
 protected:
  QVQTTHING* object = nullptr;

  void SetUp() override {
    WindFixture::SetUp();
    QV_UI_INSTALL(QV_UI_TABLE());
  }
  void TearDown() override {
    if (object) QV_QT_DISPOSE(&object, 0);
    EXPECT_TRUE(Drive([] { return QV_QT_COUNT() == 0; }));
    QV_UI_INSTALL(nullptr);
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
};

TEST_F(QvQtVisualWindowTest, AMovieInAnElementIsPaintedLetterboxedIntoTheWindow) {
  QVWIND* host = New();
  ASSERT_NE(host, nullptr);
  QV_VIEW_SET_SIZE(host->view, 500, 500, 0);
  QVELEMENT* e = Add(host, kQVELEM_USER, 1, QVRECT{20, 10, 420, 410});  // 400 x 400 at (10, 20)
  ASSERT_NE(e, nullptr);
  OS_SURFACE* port = host->view->window->port;
  const OS_RGB paper{0x1234, 0x5678, 0x9ABC};
  OS_SURF_FILL_RGB(port, OS_RECT{0, 0, 500, 500}, paper);

  object = QV_QT_CREATE(0, nullptr, OwnerHook, 0);
  ASSERT_NE(object, nullptr);
  AddStillFrames(&object->movie->model, 720, 576, std::vector<u32>(25, kQVQT_BG_WHITE), object->movie->model.timeScale);
  QVQT_MOVIE_SYNC_TRACKS(object->movie);
  QV_QT_SET_PROPERTY(object, 2, nullptr, 1);
  QVQTVISUAL v{};
  v.kind = kQVQT_TARGET_WINDOW;
  v.window = host;
  v.element = 1;
  QV_QT_SET_PROPERTY(object, 5, &v, 0);
  ASSERT_TRUE(Drive([&] {
    OS_RGB c{};
    return OS_SURF_GET_RGB(port, 210, 220, &c) && White(c);
  }));
  QVRECT box{};
  QV_QT_GET_PROPERTY(object, 12, &box);
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.top, 60);
  EXPECT_EQ(box.right, 410);
  EXPECT_EQ(box.bottom, 380);
  for (const auto& [x, y] : {std::pair{11, 61}, std::pair{408, 378}, std::pair{210, 220}}) {
    OS_RGB c{};
    ASSERT_TRUE(OS_SURF_GET_RGB(port, x, y, &c));
    EXPECT_TRUE(White(c)) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{210, 40}, std::pair{210, 400}, std::pair{450, 220}}) {
    OS_RGB c{};
    ASSERT_TRUE(OS_SURF_GET_RGB(port, x, y, &c));
    EXPECT_TRUE(Same(c, paper)) << x << "," << y << ": nothing drawn outside the box";
  }
  // The element answers the window layer's hit test through the movie's handler.
  EXPECT_EQ(QV_ELEMENT_FIND_BY_POINT(host->elements, QVPOINT{30, 20}), e);
  // Drawn by the window layer: the element is painted dark grey and the movie drawn over it anew.
  QV_ELEMENT_DRAW(e);
  OS_RGB grey{};
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 210, 40, &grey));
  EXPECT_EQ(grey.red >> 8, 10240 >> 8);
  EXPECT_EQ(grey.blue >> 8, 10240 >> 8);
  Idle();
  OS_RGB centre{};
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 210, 220, &centre));
  EXPECT_TRUE(White(centre));

  // Killed before the movie: the movie lets go of it and draws nowhere from then on.
  QV_ELEMENT_KILL(host, e);
  EXPECT_FALSE(object->movie->active);
  OS_SURF_FILL_RGB(port, OS_RECT{0, 0, 500, 500}, paper);
  QV_QT_DO(object, 5, nullptr);
  Idle();
  OS_RGB c{};
  ASSERT_TRUE(OS_SURF_GET_RGB(port, 210, 220, &c));
  EXPECT_TRUE(Same(c, paper));
}

}  // namespace
