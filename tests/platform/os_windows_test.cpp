// The in-process window system and its input: frames, stacking, hit testing, update events, box
// and grow tracking with the scripted mouse, and the compositor.
#include <gtest/gtest.h>

#include <vector>

#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"

namespace {

constexpr OS_RGB kWhite = {0xFFFF, 0xFFFF, 0xFFFF};

bool Same(OS_RGB a, OS_RGB b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// The windows, the event queue, the mouse script, the modifiers and the clock are shared by the
// whole process, so each test starts and ends by resetting them. Old window and mouse events are
// drained first, because tests count the events they take.
class OsWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OS_EVENT_INIT();
    OS_EVENT_TAKE_ALL(kOSEV_CLASS_WINDOW, 1);
    OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 1);
    OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 2);
    OS_WIN_RESET();
    OS_INPUT_RESET();
    OS_SCREENS_SET(nullptr, 0);
    // On the manual clock, tick differences come from the calls under test and not from real time,
    // so the tracking test can expect exact counts.
    OS_CLOCK_SET_MANUAL(true);
  }
  void TearDown() override {
    OS_WIN_RESET();
    OS_INPUT_RESET();
    // The drain comes after the resets, so an event posted while resetting can't reach the next
    // test.
    OS_EVENT_TAKE_ALL(kOSEV_CLASS_WINDOW, 1);
    OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 1);
    OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 2);
    OS_EVENT_SET_MODIFIERS(0);
    OS_CLOCK_SET_MANUAL(false);
  }
  // A new window starts hidden, and hit testing passes over hidden windows, so tests that need a
  // visible one come through here. EXPECT is used because ASSERT can't be used in a function that
  // returns a value.
  static OS_WINDOW* Shown(int kind, std::uint32_t attrs, OS_RECT content) {
    OS_WINDOW* w = OS_WIN_NEW(kind, attrs, content);
    EXPECT_NE(w, nullptr);
    OS_WIN_SHOW(w);
    return w;
  }
};

TEST_F(OsWindowsTest, FramesOfEachKind) {
  struct Case {
    int kind;
    std::int16_t l, t, r, b;
  } cases[] = {{kOS_WIN_DOCUMENT, 1, 22, 1, 1}, {kOS_WIN_FLOATING, 1, 16, 1, 1}, {kOS_WIN_PLAIN, 0, 0, 0, 0},
               {kOS_WIN_DRAWER, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    // Rects are top, left, bottom, right: this content is 200 wide and 100 high.
    OS_WINDOW* w = OS_WIN_NEW(c.kind, 0, {100, 50, 200, 250});
    ASSERT_NE(w, nullptr);
    std::int16_t l, t, r, b;
    OS_WIN_FRAME_WIDTHS(w, &l, &t, &r, &b);
    EXPECT_EQ(l, c.l);
    EXPECT_EQ(t, c.t);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(b, c.b);
    // The structure is the content pushed out by the frame widths. For a document window the top
    // is 100 - 22 = 78 and the right 250 + 1 = 251.
    const OS_RECT s = OS_WIN_STRUCTURE(w);
    EXPECT_EQ(s.top, 100 - c.t);
    EXPECT_EQ(s.right, 250 + c.r);
    EXPECT_EQ(w->port->width, 200);
    EXPECT_EQ(w->port->height, 100);
    EXPECT_EQ(w->port->bitsPerPixel, 32);
  }
  // Top and bottom are both 10, so the content has no height and no window is made.
  EXPECT_EQ(OS_WIN_NEW(kOS_WIN_DOCUMENT, 0, {10, 10, 10, 50}), nullptr);
}

TEST_F(OsWindowsTest, StackingFollowsTheCalls) {
  OS_WINDOW* a = OS_WIN_NEW(kOS_WIN_DOCUMENT, 0, {100, 100, 200, 200});
  OS_WINDOW* b = OS_WIN_NEW(kOS_WIN_DOCUMENT, 0, {100, 100, 200, 200});
  OS_WINDOW* c = OS_WIN_NEW(kOS_WIN_DOCUMENT, 0, {100, 100, 200, 200});
  // The list runs from front to back, and each new window goes to the front.
  EXPECT_EQ(OS_WIN_LIST(), (std::vector<OS_WINDOW*>{c, b, a}));
  OS_WIN_BRING_TO_FRONT(a);
  EXPECT_EQ(OS_WIN_LIST(), (std::vector<OS_WINDOW*>{a, c, b}));
  OS_WIN_SEND_BEHIND(a, b);
  EXPECT_EQ(OS_WIN_LIST(), (std::vector<OS_WINDOW*>{c, b, a}));
  // The window lands directly behind the one named, not at the back: c goes between b and a.
  OS_WIN_SEND_BEHIND(c, b);
  EXPECT_EQ(OS_WIN_LIST(), (std::vector<OS_WINDOW*>{b, c, a}));
  OS_WIN_DISPOSE(c);
  // The pointer is stale from here on. These calls must answer false and 0 for it, so they can't
  // rely on reading the window.
  EXPECT_FALSE(OS_WIN_EXISTS(c));
  EXPECT_EQ(OS_WIN_GET_REFCON(c), 0u);
  EXPECT_EQ(OS_WIN_LIST(), (std::vector<OS_WINDOW*>{b, a}));
}

TEST_F(OsWindowsTest, HitTestingPartsAndWindows) {
  OS_WINDOW* back = Shown(kOS_WIN_DOCUMENT, kOS_WATTR_CLOSE | kOS_WATTR_ZOOM, {100, 100, 300, 400});
  OS_WINDOW* front = Shown(kOS_WIN_DOCUMENT, kOS_WATTR_CLOSE | kOS_WATTR_ZOOM, {200, 300, 400, 600});
  OS_WINDOW* hidden = OS_WIN_NEW(kOS_WIN_PLAIN, 0, {500, 700, 600, 800});
  const OS_RECT close = OS_WIN_PART_RECT(back, kOS_PART_CLOSE);
  // The box is asked for as ZOOM_IN, but a hit on it reports ZOOM_OUT until the window is marked
  // as zoomed, and ZOOM_IN after that.
  const OS_RECT zoom = OS_WIN_PART_RECT(back, kOS_PART_ZOOM_IN);
  struct Case {
    // Points are v, then h, so {85, 250} is row 85, inside the title bar that spans rows 78 to 99.
    OS_POINT p;
    std::int16_t part;
    OS_WINDOW* window;
  } cases[] = {
      {{5, 500}, kOS_PART_MENUBAR, nullptr},
      {{700, 10}, kOS_PART_DESKTOP, nullptr},
      {{550, 750}, kOS_PART_DESKTOP, nullptr},  // hidden windows take nothing
      {{150, 150}, kOS_PART_CONTENT, back},
      {{250, 350}, kOS_PART_CONTENT, front},    // the front one wins where they overlap
      {{85, 250}, kOS_PART_TITLE, back},
      {{std::int16_t(close.top + 1), std::int16_t(close.left + 1)}, kOS_PART_CLOSE, back},
      {{std::int16_t(zoom.top + 1), std::int16_t(zoom.left + 1)}, kOS_PART_ZOOM_OUT, back},
  };
  for (const Case& c : cases) {
    // The bogus pointer shows that the call really writes null for the menu bar and the desktop,
    // rather than leaving the caller's value alone.
    OS_WINDOW* w = reinterpret_cast<OS_WINDOW*>(1);
    EXPECT_EQ(OS_WIN_FIND(c.p, &w), c.part) << c.p.v << "," << c.p.h;
    EXPECT_EQ(w, c.window) << c.p.v << "," << c.p.h;
  }
  OS_WIN_SET_ZOOMED(back, true);
  EXPECT_EQ(OS_WIN_FIND({std::int16_t(zoom.top + 1), std::int16_t(zoom.left + 1)}, nullptr), kOS_PART_ZOOM_IN);
  // the boxes are at the left and right of the 22-pixel title bar
  EXPECT_GE(close.top, 78);
  EXPECT_LE(close.bottom, 100);
  EXPECT_LT(close.left, 130);
  EXPECT_GT(zoom.right, 370);
  // A plain window made without attributes has no close box, and its rect has a bottom of 0.
  EXPECT_EQ(OS_WIN_PART_RECT(hidden, kOS_PART_CLOSE).bottom, 0);
}

TEST_F(OsWindowsTest, InvalidationPostsOneUpdateWithTheBoundingRect) {
  OS_WINDOW* w = OS_WIN_NEW(kOS_WIN_DOCUMENT, 0, {100, 100, 200, 300});
  // These are in the window's own coordinates. The content is 100 high and 200 wide, so the third
  // rect misses it and must not stretch the update area.
  const OS_RECT a{10, 10, 20, 20}, b{50, 100, 60, 150}, outside{500, 500, 600, 600};
  OS_WIN_INVAL(w, &a);
  OS_WIN_INVAL(w, &b);
  OS_WIN_INVAL(w, &outside);
  std::vector<OSEVENT> events = OS_EVENT_TAKE_ALL(kOSEV_CLASS_WINDOW, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, w);
  // The area is the union of a and b: top and left are the smaller values, 10 and 10, bottom and
  // right the larger, 60 and 150.
  EXPECT_EQ(w->update.top, 10);
  EXPECT_EQ(w->update.left, 10);
  EXPECT_EQ(w->update.bottom, 60);
  EXPECT_EQ(w->update.right, 150);
  const OS_RGB grey{0x8080, 0x8080, 0x8080};
  OS_WIN_SET_CONTENT_COLOUR(w, grey);
  OS_WIN_BEGIN_UPDATE(w);
  OS_RGB c{};
  // Pixel (30, 30) is in neither a nor b, only in the rect around both, so the whole bounding rect
  // gets painted. Surface calls take x, then y, the reverse of OS_POINT.
  OS_SURF_GET_RGB(w->port, 30, 30, &c);
  EXPECT_TRUE(Same(c, grey));
  OS_SURF_GET_RGB(w->port, 5, 5, &c);  // outside the bounding rect: untouched
  EXPECT_FALSE(Same(c, grey));
  EXPECT_EQ(w->port->clip.bottom, 60);
  OS_WIN_END_UPDATE(w);
  EXPECT_EQ(w->port->clip.bottom, 0);
  // a tile paints in its repeat, from the content's origin
  const std::uint32_t tile[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  OS_WIN_SET_CONTENT_TILE(w, tile, 2, 2);
  // A null rect invalidates the whole content. The earlier update has ended, so this posts a new
  // event.
  OS_WIN_INVAL(w, nullptr);
  EXPECT_EQ(OS_EVENT_TAKE_ALL(kOSEV_CLASS_WINDOW, 1).size(), 1u);
  OS_WIN_BEGIN_UPDATE(w);
  // The tile is stored row by row. Pixel (3, 1) falls on column 1, row 1, the fourth entry, white;
  // (4, 0) wraps to column 0, row 0, the first, red.
  OS_SURF_GET_RGB(w->port, 3, 1, &c);
  EXPECT_TRUE(Same(c, kWhite));
  OS_SURF_GET_RGB(w->port, 4, 0, &c);
  EXPECT_EQ(c.red, 0xFFFF);
  EXPECT_EQ(c.green, 0);
  OS_WIN_END_UPDATE(w);
}

TEST_F(OsWindowsTest, ResizeKeepsPixelsAndInvalidatesWhatGrew) {
  OS_WINDOW* w = OS_WIN_NEW(kOS_WIN_PLAIN, 0, {0, 0, 10, 10});
  OS_SURF_FILL_RGB(w->port, {0, 0, 10, 10}, OS_RGB{0xFFFF, 0, 0});
  // The foreground colour is set to see that drawing state, and not just pixels, survives the
  // resize.
  OS_SURF_SET_FORE(w->port, OS_RGB{1, 2, 3});
  ASSERT_TRUE(OS_WIN_SIZE(w, 20, 10));
  OS_RGB c{};
  OS_SURF_GET_RGB(w->port, 9, 9, &c);
  EXPECT_EQ(c.red, 0xFFFF);
  EXPECT_EQ(w->port->fore.blue, 3);
  EXPECT_EQ(w->content.right, 20);
  // Only the new strip, columns 10 to 20, needs painting.
  EXPECT_EQ(w->update.left, 10);
  EXPECT_EQ(w->update.right, 20);
  // A zero width is refused and the window keeps its size.
  EXPECT_FALSE(OS_WIN_SIZE(w, 0, 10));
  EXPECT_EQ(w->port->width, 20);
}

TEST_F(OsWindowsTest, BoxTrackingReadsTheScriptUntilRelease) {
  OS_WINDOW* w = Shown(kOS_WIN_DOCUMENT, kOS_WATTR_CLOSE, {100, 100, 200, 300});
  const OS_RECT box = OS_WIN_PART_RECT(w, kOS_PART_CLOSE);
  const OS_POINT in{std::int16_t(box.top + 2), std::int16_t(box.left + 2)};
  const OS_POINT out{150, 150};
  struct Case {
    std::vector<OS_MOUSE_SAMPLE> script;
    bool inside;
    std::uint32_t ticks;
  } cases[] = {
      {{{in, true, 3}, {out, true, 2}, {in, false, 0}}, true, 3 + 2 + 1},
      {{{in, true, 1}, {out, false, 1}}, false, 2},
      {{{in, true, 1}}, true, 2},  // the script runs out: up at the last point
      {{}, false, 1},              // no script: up at the mouse's last point, (0, 0)
  };
  for (const Case& c : cases) {
    // The reset also puts the mouse back at (0, 0). Without it the empty script would start from
    // the previous case's point, which is inside the box.
    OS_INPUT_RESET();
    OS_INPUT_SCRIPT(c.script.data(), c.script.size());
    const std::uint32_t t0 = OS_CLOCK_TICKS();
    EXPECT_EQ(OS_WIN_TRACK_BOX(w, in, kOS_PART_CLOSE), c.inside);
    EXPECT_EQ(OS_CLOCK_TICKS() - t0, c.ticks);
    EXPECT_EQ(OS_INPUT_SCRIPT_LEFT(), 0u);
  }
}

TEST_F(OsWindowsTest, AHeldPressReadsDownAtTheMouseUntilReleasedOrLapsed) {
  OS_INPUT_MOUSE_MOVED({40, 50});
  OS_INPUT_HOLD(true);
  OS_POINT p{};
  EXPECT_TRUE(OS_INPUT_POLL(&p));
  EXPECT_EQ(p.v, 40);
  EXPECT_EQ(p.h, 50);
  // samples come first; after them the hold reads the point they left
  const OS_MOUSE_SAMPLE step{{60, 70}, true, 1};
  OS_INPUT_SCRIPT(&step, 1);
  EXPECT_TRUE(OS_INPUT_POLL(&p));
  // The script is used up by now, so this second poll is answered by the hold.
  EXPECT_TRUE(OS_INPUT_POLL(&p));
  EXPECT_EQ(p.v, 60);
  EXPECT_EQ(p.h, 70);
  OS_INPUT_HOLD(false);
  EXPECT_FALSE(OS_INPUT_POLL(&p));
  EXPECT_FALSE(OS_INPUT_HELD());
  // A hold nobody renews lapses: a tracking loop that never lets the script turn ends.
  OS_INPUT_HOLD(true);
  int polls = 0;
  while (OS_INPUT_POLL(&p) && polls < 100000) ++polls;
  // The limits are loose: a hold has to last for about a thousand polls but must lapse by itself
  // before the loop's own cap of 100000.
  EXPECT_GE(polls, 999);
  EXPECT_LT(polls, 100000);
  EXPECT_FALSE(OS_INPUT_HELD());
  OS_INPUT_HOLD(true);
  OS_INPUT_RESET();
  EXPECT_FALSE(OS_INPUT_HELD());
}

TEST_F(OsWindowsTest, GrowTrackingClampsAndShowsAnOutline) {
  OS_WINDOW* w = Shown(kOS_WIN_DOCUMENT, 0, {100, 100, 200, 300});
  const OS_MOUSE_SAMPLE script[] = {{{250, 350}, true, 1}, {{260, 900}, false, 1}};
  OS_INPUT_SCRIPT(script, 2);
  // The drag starts at the content's bottom right corner and ends 60 down and 600 across: the
  // height is 100 + 60 = 160, the width 200 + 600 = 800, cut to 500. The result packs the height
  // in the upper 16 bits and the width in the lower.
  const std::uint32_t size = OS_WIN_TRACK_GROW(w, {200, 300}, {50, 50, 400, 500});
  EXPECT_EQ(size >> 16, 160u);
  EXPECT_EQ(size & 0xFFFF, 500u);  // clamped to the maximum width
  EXPECT_EQ(w->port->width, 200);  // the caller resizes
  const OS_MOUSE_SAMPLE still[] = {{{200, 300}, false, 1}};
  OS_INPUT_SCRIPT(still, 1);
  // Releasing where the drag began returns 0, which callers must take as no change and not as a
  // size.
  EXPECT_EQ(OS_WIN_TRACK_GROW(w, {200, 300}, {50, 50, 400, 500}), 0u);
}

TEST_F(OsWindowsTest, DrawersSitAtTheParentsRightEdge) {
  OS_WINDOW* parent = Shown(kOS_WIN_DOCUMENT, 0, {100, 100, 300, 400});
  OS_WINDOW* drawer = OS_WIN_NEW(kOS_WIN_DRAWER, 0, {0, 0, 50, 120});
  OS_WIN_DRAWER_SET_PARENT(drawer, parent);
  OS_WIN_DRAWER_OPEN(drawer);
  EXPECT_TRUE(drawer->visible);
  // The parent's content ends at 400 and its frame adds 1. The drawer takes its place from the
  // parent but keeps its own 50 by 120 size.
  EXPECT_EQ(drawer->content.left, 401);
  EXPECT_EQ(drawer->content.top, 100);
  EXPECT_EQ(drawer->port->height, 50);
  EXPECT_EQ(drawer->port->width, 120);
  // The drawer was made later but sits behind its parent.
  EXPECT_EQ(OS_WIN_LIST(), (std::vector<OS_WINDOW*>{parent, drawer}));
  // The move takes left, then top. The parent is 300 wide, so its right edge is 500 and the drawer
  // follows to 501.
  OS_WIN_MOVE(parent, 200, 150);
  EXPECT_EQ(drawer->content.left, 501);
  EXPECT_EQ(drawer->content.top, 150);
  OS_WIN_DRAWER_CLOSE(drawer);
  EXPECT_FALSE(drawer->visible);
  OS_WIN_DISPOSE(parent);
  // Disposing of the parent must clear this link, or the drawer would hold a dangling pointer.
  EXPECT_EQ(drawer->parent, nullptr);
}

TEST_F(OsWindowsTest, CompositorPaintsDesktopWindowsAndMenuBar) {
  const OS_RGB desk{0x1010, 0x2020, 0x3030};
  OS_WIN_SET_DESKTOP_COLOUR(desk);
  OS_WINDOW* back = Shown(kOS_WIN_DOCUMENT, 0, {100, 100, 200, 200});
  OS_WINDOW* front = Shown(kOS_WIN_DOCUMENT, 0, {150, 150, 250, 250});
  OS_SURF_FILL_RGB(back->port, {0, 0, 100, 100}, OS_RGB{0xFFFF, 0, 0});
  OS_SURF_FILL_RGB(front->port, {0, 0, 100, 100}, OS_RGB{0, 0, 0xFFFF});
  OS_WIN_SET_ALPHA(front, 0.5f);
  OS_WIN_HILITE(front, true);
  OS_WIN_OVERLAY_SET({{400, 400, 410, 410}});
  OS_SURFACE* s = OS_WIN_COMPOSE();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(OS_SURF_DESKTOP(), s);
  EXPECT_EQ(s->width, 1024);
  OS_RGB c{};
  OS_SURF_GET_RGB(s, 700, 700, &c);
  EXPECT_TRUE(Same(c, desk));
  OS_SURF_GET_RGB(s, 500, 5, &c);
  EXPECT_TRUE(Same(c, kWhite));  // the menu bar
  OS_SURF_GET_RGB(s, 120, 120, &c);
  EXPECT_EQ(c.red >> 8, 0xFF);
  // The pixel is in both windows, and half of each colour gives about 0x80; the tolerance of 1
  // allows for rounding.
  OS_SURF_GET_RGB(s, 175, 175, &c);  // blue at half over red
  EXPECT_NEAR(c.red >> 8, 0x80, 1);
  EXPECT_NEAR(c.blue >> 8, 0x80, 1);
  // the active frame's outline is black, the inactive one's grey
  OS_SURF_GET_RGB(s, 149, 240, &c);
  EXPECT_EQ(c.red, 0);
  OS_SURF_GET_RGB(s, 99, 90, &c);
  EXPECT_EQ(c.red >> 8, 0x80);
  OS_SURF_GET_RGB(s, 405, 400, &c);
  EXPECT_EQ(c.red, 0);  // the overlay outline
  OS_WIN_HIDE(front);
  // Hiding shows up only in a new composition. Pixel (230, 230) was covered by the front window
  // alone, so the desktop colour returns.
  s = OS_WIN_COMPOSE();
  OS_SURF_GET_RGB(s, 230, 230, &c);
  EXPECT_TRUE(Same(c, desk));
}

TEST_F(OsWindowsTest, InjectedPressesCarryPartWindowAndModifiers) {
  OS_WINDOW* w = Shown(kOS_WIN_DOCUMENT, kOS_WATTR_CLOSE, {100, 100, 200, 300});
  OS_INPUT_MOUSE_DOWN({150, 150}, kOSMOD_SHIFT);
  std::vector<OSEVENT> down = OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 1);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].windowPart, kOS_PART_CONTENT);
  EXPECT_EQ(down[0].window, w);
  EXPECT_TRUE(down[0].windowIsOurs);
  // Modifiers stay set after the press, which is why TearDown clears them.
  EXPECT_EQ(OS_EVENT_MODIFIERS(), kOSMOD_SHIFT);
  EXPECT_EQ(OS_INPUT_MOUSE().h, 150);
  OS_INPUT_MOUSE_UP({160, 170}, 0);
  EXPECT_EQ(OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 2).size(), 1u);
  // The release is posted as an event and also queued as a script sample, so a tracking loop that
  // only polls sees the button go up at the right point.
  EXPECT_EQ(OS_INPUT_SCRIPT_LEFT(), 1u);
  OS_POINT p{};
  EXPECT_FALSE(OS_INPUT_POLL(&p));
  EXPECT_EQ(p.h, 170);
  OS_INPUT_MOUSE_DOWN({700, 900}, 0);
  down = OS_EVENT_TAKE_ALL(kOSEV_CLASS_MOUSE, 1);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].windowPart, kOS_PART_DESKTOP);
  EXPECT_FALSE(down[0].windowIsOurs);
}

}  // namespace
