// The presenter's event mapper without a display: pointer records measured by the display while a
// drag was moving the window under it.
#include <gtest/gtest.h>

#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_present.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"

namespace {

class OsPresentMapTest : public ::testing::Test {
 protected:
  OS_WINDOW* w = nullptr;
  void SetUp() override {
    OS_EVENT_INIT();
    Drain();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    OS_SCREENS_SET(nullptr, 0);
    OS_PRESENT_MAP_RESET();
    w = OS_WIN_NEW(kOS_WIN_DOCUMENT, kOS_WATTR_CLOSE, {100, 200, 300, 400});
    ASSERT_NE(w, nullptr);
    OS_WIN_SHOW(w);
    OS_PRESENT_BIND(7, w);
    Drain();
  }
  void TearDown() override {
    OS_PRESENT_MAP_RESET();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    Drain();
    OS_EVENT_SET_MODIFIERS(0);
  }
  static void Drain() {
    OSEVENT e;
    while (OS_EVENT_RECEIVE(0, &e)) {
    }
  }
  // A pointer record of window 7 as the display measures it: in the window where the display has
  // it (`shownLeft`, `shownTop`: its structure's top-left there) and on the screen.
  static OS_PRESENT_EVENT Pointer(std::uint8_t type, int h, int v, int shownLeft, int shownTop) {
    OS_PRESENT_EVENT e{};
    e.type = type;
    e.window = 7;
    e.x = h - shownLeft;
    e.y = v - shownTop;
    e.rootX = h;
    e.rootY = v;
    e.detail = type == kOS_PEV_MOTION ? 0 : 1;
    return e;
  }
};

TEST_F(OsPresentMapTest, ADragReadsTheScreenPointThoughTheWindowMovedBeforeTheDisplaySawIt) {
  const OS_RECT s = OS_WIN_STRUCTURE(w);
  OS_PRESENT_MAP(Pointer(kOS_PEV_PRESS, 250, 150, s.left, s.top));
  OSEVENT down{};
  ASSERT_TRUE(OS_EVENT_RECEIVE(0, &down));
  EXPECT_EQ(down.h, 250);
  EXPECT_EQ(down.v, 150);
  EXPECT_EQ(down.window, w);
  // The drag moves our window by 5; the display still has it at the old place when it measures
  // the next moves and the release.
  OS_WIN_MOVE(w, 205, 105);
  OS_PRESENT_MAP(Pointer(kOS_PEV_MOTION, 270, 160, s.left, s.top));
  OS_PRESENT_MAP(Pointer(kOS_PEV_RELEASE, 270, 160, s.left, s.top));
  OS_POINT p{};
  EXPECT_TRUE(OS_INPUT_POLL(&p));
  EXPECT_EQ(p.h, 270);
  EXPECT_EQ(p.v, 160);
  EXPECT_FALSE(OS_INPUT_POLL(&p));
  EXPECT_EQ(p.h, 270);
  EXPECT_EQ(p.v, 160);
  // Once released, a move is measured in our geometry again.
  OS_PRESENT_MAP(Pointer(kOS_PEV_MOTION, 300, 170, 205 - (200 - s.left), 105 - (100 - s.top)));
  EXPECT_EQ(OS_INPUT_MOUSE().h, 300);
  EXPECT_EQ(OS_INPUT_MOUSE().v, 170);
}

}  // namespace
