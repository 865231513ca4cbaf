// Drag and drop without the drag service: drop registrations, the two mouse-move tests and the
// outline drag over the program's windows, driven by the scripted polled mouse.
#include <gtest/gtest.h>

#include <vector>

#include "framework/qv_core.h"
#include "ui/cu.h"
#include "ui/qv_drag.h"
#include "wind_fixture.h"

namespace {

constexpr u32 kSWAP = 0x73776170;  // 'swap'
constexpr u32 kTEXT = 0x54455854;  // 'TEXT'

struct OutlineCall {
  QVWIND* window;
  QVPOINT point;
  bool cornerDrawn;  // the outline's start corner differs from the window's own pixel
};
std::vector<OutlineCall> gOutlineCalls;
u8 gOutlineAnswer = 1;
OS_RGB gCornerBefore{};
OS_POINT gCorner{};

OS_RGB Corner(QVWIND* w) {
  OS_RGB c{};
  OS_SURF_GET_RGB(w->view->window->port, gCorner.h, gCorner.v, &c);
  return c;
}

u8 RecordOutline(QVWIND* w, QVPOINT p, void*) {
  bool drawn = false;
  if (w) {
    const OS_RGB c = Corner(w);
    drawn = c.red != gCornerBefore.red || c.green != gCornerBefore.green || c.blue != gCornerBefore.blue;
  }
  gOutlineCalls.push_back({w, p, drawn});
  return gOutlineAnswer;
}

class DragTest : public WindFixture {
 protected:
  void SetUp() override {
    WindFixture::SetUp();
    gOutlineCalls.clear();
    gOutlineAnswer = 1;
  }
  static QVWIND* At(i16 h, i16 v, u16 width = 200, u16 height = 150) {
    QVWIND* w = New();
    QV_VIEW_SET_SIZE(w->view, width, height, 0);
    QV_VIEW_SET_POS_EXTENDED(w->view, h, v, 1);
    return w;
  }
  static OS_POINT Global(QVWIND* w, QVPOINT p) {
    QVPOINT g{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &p, &g);
    return OS_POINT{g.v, g.h};
  }
  // The mouse is down at `from`; the script holds it at each global point for the ticks given and
  // releases it at the last one.
  static void Script(OS_POINT from, std::vector<std::pair<OS_POINT, u32>> held) {
    OS_INPUT_RESET();
    OS_INPUT_MOUSE_MOVED(from);
    std::vector<OS_MOUSE_SAMPLE> s;
    for (auto& [p, ticks] : held) s.push_back({p, true, ticks});
    s.push_back({held.empty() ? from : held.back().first, false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
  }
};

TEST_F(DragTest, RegistrationsAreKeptPerElementAndFlavourAndGoWithTheirElementOrWindow) {
  QVWIND* w = New();
  Add(w, kQVELEM_USER, 1);
  Add(w, kQVELEM_USER, 2);
  EXPECT_EQ(QV_DRAG_ADD_ELEMENT_FLAVOR(w, 9, kSWAP), 0);
  EXPECT_TRUE(LoggedLine({"QV_DRAG_ADD_ELEMENT_FLAVOR", "Element Withour an Owner!!"}));
  EXPECT_EQ(QV_DRAG_ADD_ELEMENT_FLAVOR(nullptr, 1, kSWAP), 0);
  EXPECT_EQ(QV_DRAG_ADD_ELEMENT_FLAVOR(w, 1, kSWAP), 1);
  EXPECT_EQ(QV_DRAG_ADD_ELEMENT_FLAVOR(w, 1, kSWAP), 1);  // the same again is no error
  EXPECT_EQ(QV_DRAG_ADD_ELEMENT_FLAVOR(w, 1, kTEXT), 1);
  EXPECT_EQ(QV_DRAG_ADD_ELEMENT_FLAVOR(w, 2, kSWAP), 1);
  EXPECT_TRUE(QV_DRAG_TEST_IS_REGISTERED(w, 1, kSWAP));
  EXPECT_FALSE(QV_DRAG_TEST_IS_REGISTERED(w, 9, kSWAP));

  QV_DRAG_REMOVE_ELEMENT_FLAVOR(w, 1, kTEXT);
  EXPECT_FALSE(QV_DRAG_TEST_IS_REGISTERED(w, 1, kTEXT));
  EXPECT_TRUE(QV_DRAG_TEST_IS_REGISTERED(w, 1, kSWAP));
  QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, 1));
  EXPECT_FALSE(QV_DRAG_TEST_IS_REGISTERED(w, 1, kSWAP));
  EXPECT_TRUE(QV_DRAG_TEST_IS_REGISTERED(w, 2, kSWAP));
  QV_WIND_KILL(w);
  EXPECT_FALSE(QV_DRAG_TEST_IS_REGISTERED(w, 2, kSWAP));
}

TEST_F(DragTest, MouseMoveTestIgnoresTheDraggingSwitchAndWaitsTwoSeconds) {
  const OS_POINT from{100, 100};
  struct Case {
    const char* what;
    std::vector<std::pair<OS_POINT, u32>> held;
    bool dragStart, mouseMove;
  } cases[] = {
      {"released at once", {}, false, false},
      {"3 px is not enough", {{{103, 97}, 5}}, false, false},
      {"4 px across", {{{100, 104}, 5}}, true, true},
      {"moved after 1.5 s", {{{100, 100}, 90}, {{110, 100}, 1}}, false, true},
      {"moved after 2.5 s", {{{100, 100}, 150}, {{110, 100}, 1}}, false, false},
  };
  for (const Case& c : cases) {
    Script(from, c.held);
    EXPECT_EQ(QV_DRAG_TEST_DRAG_START(), c.dragStart) << c.what;
    Script(from, c.held);
    EXPECT_EQ(QV_DRAG_TEST_MOUSE_MOVE(), c.mouseMove) << c.what;
  }
  QV_CORE_GET_BEHAVIOR()->windowFlags = 32;  // dragging switched off
  Script(from, {{{100, 120}, 1}});
  EXPECT_FALSE(QV_DRAG_TEST_DRAG_START());
  Script(from, {{{100, 120}, 1}});
  EXPECT_TRUE(QV_DRAG_TEST_MOUSE_MOVE());
}

TEST_F(DragTest, OutlineFollowsTheMouseAndLeavesNoPixelsBehind) {
  QVWIND* w = At(50, 80);
  QV_WIND_UPDATE(w);
  const OS_IMAGE before = Snapshot(w->view->window->port);
  QVRECT r{20, 30, 60, 50};
  gCorner = OS_POINT{20, 30};
  gCornerBefore = Corner(w);
  const QVPOINT start{25, 35};
  Script(Global(w, start), {{Global(w, {25, 35}), 2}, {Global(w, {40, 60}), 1}, {Global(w, {45, 62}), 1}});
  QVWIND* win = w;
  QVPOINT p = start;
  EXPECT_EQ(QV_DRAG_RECT(&p, &win, &r, RecordOutline, nullptr), 1);
  EXPECT_EQ(win, w);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.left, 57);
  EXPECT_EQ(r.bottom, 80);
  EXPECT_EQ(r.right, 77);
  EXPECT_EQ(p.v, 45);
  EXPECT_EQ(p.h, 62);
  ASSERT_FALSE(gOutlineCalls.empty());
  EXPECT_TRUE(gOutlineCalls.front().cornerDrawn);  // shown where it started while the mouse rests
  for (const OutlineCall& c : gOutlineCalls) EXPECT_EQ(c.window, w);
  EXPECT_EQ(gOutlineCalls.back().point.v, 45);
  EXPECT_EQ(gOutlineCalls.back().point.h, 62);
  const OS_IMAGE after = Snapshot(w->view->window->port);
  EXPECT_EQ(before.argb, after.argb);  // the exclusive-or outline is gone again
  EXPECT_EQ(CU_GET(), 0);
}

TEST_F(DragTest, OutlineCrossesIntoAnotherWindowOrOffEveryWindow) {
  QVWIND* a = At(50, 80);
  QVWIND* b = At(400, 80);
  QVRECT r{20, 30, 60, 50};
  QVPOINT p{25, 35};
  Script(Global(a, p), {{Global(b, {30, 10}), 1}});
  QVWIND* win = a;
  gOutlineAnswer = 7;
  EXPECT_EQ(QV_DRAG_RECT(&p, &win, &r, RecordOutline, nullptr), 7);
  EXPECT_EQ(win, b);
  EXPECT_EQ(r.top, 25);  // moved by the travel, in the second window's coordinates
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(p.v, 30);
  EXPECT_EQ(p.h, 10);

  gOutlineCalls.clear();
  r = QVRECT{20, 30, 60, 50};
  p = QVPOINT{25, 35};
  const OS_POINT nowhere{580, 790};
  Script(Global(a, p), {{nowhere, 1}});
  win = a;
  QV_DRAG_RECT(&p, &win, &r, RecordOutline, nullptr);
  EXPECT_EQ(win, nullptr);
  ASSERT_FALSE(gOutlineCalls.empty());
  EXPECT_EQ(gOutlineCalls.back().window, nullptr);
  EXPECT_EQ(gOutlineCalls.back().point.v, nowhere.v);  // global where no window is
  EXPECT_EQ(gOutlineCalls.back().point.h, nowhere.h);
  EXPECT_EQ(p.v, 25);  // no window: the point stays
}

}  // namespace
