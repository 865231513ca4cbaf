// The presenter on a display of the test's own (Xvfb): each visible window shown alone as the
// compositor draws it, the display's stacking ours, activation restacking, input fed back through
// XTEST (clicks, context clicks, drags, keys, focus), the modal rules, menus, cursors, the bell,
// a screen change, and a display that fails or goes away leaving the program headless.
#include <cstring>
#include <thread>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "platform/os_cursor.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_menu.h"
#include "platform/os_present.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_desktop.h"
#include "ui/qv_dlg.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"
#include "wind_fixture.h"

// Xlib last: its macros must not meet the test framework's names.
#include "support/xvfb.h"
#include <X11/keysym.h>

namespace {

struct Seen {
  QVVIEW* view;
  u16 message;
  u32 modkeys;
};
std::vector<Seen> gSeen;

u32 Hook(QVVIEW* view, u16 message, void* data, std::uintptr_t refcon) {
  (void)data;
  if (message == kQVVIEW_MSG_DRAW) {
    GDI* g = QV_VIEW_GET_GDI(view);
    QVRECT r = g->bounds;
    DRW_INSETRECT(&r, 6, 6);
    GDI_SET_FORE_RGB(g, u16(0x2000 * (refcon + 1)), 0, 0x8000);
    DRW_FRAME_RECT(g, &r);
  }
  gSeen.push_back({view, message, QV_CORE_GET_MODKEYS()});
  return 0;
}

int Count(QVVIEW* v, u16 message) {
  int n = 0;
  for (const Seen& s : gSeen) n += s.view == v && s.message == message;
  return n;
}

class PresentTest : public WindFixture {
 protected:
  Xvfb x;
  QVUISERVICES table{};

  void SetUp() override {
    WindFixture::SetUp();
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(800, 600));
    OS_PRESENT_SET_LOG([](const char* text) { QV_CORE_MESSAGE_C("Display", 0, text, nullptr, 0, 1); });
    OS_TEXT_PIN_BOX_FONT(true);
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
    gSeen.clear();
    table = *QV_UI_TABLE();
    QV_UI_INSTALL(&table);
  }
  void TearDown() override {
    QV_UI_INSTALL(nullptr);
    _QV_WIND_KILL_ALL();
    while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
    OS_PRESENT_CLOSE();
    OS_PRESENT_SET_LOG(nullptr);
    OS_MENU_RESET();
    OS_SCREENS_SET(nullptr, 0);
    OS_TEXT_PIN_BOX_FONT(false);
    CU_RESET();
    x.Stop();
    WindFixture::TearDown();
  }

  QVVIEW* New(u32 style, int n, i16 h, i16 v, u16 width, u16 height) {
    QVVIEW* view = QV_VIEW_NEW(0, style, Hook, std::uintptr_t(n));
    EXPECT_NE(view, nullptr);
    if (!view) return nullptr;
    QV_VIEW_SET_SIZE(view, width, height, 0);
    QV_VIEW_SET_POS_EXTENDED(view, h, v, 1);
    QV_VIEW_SHOW(view);
    return view;
  }
  // One turn of the program: what the display sent, the events that made, a flush.
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  static Window Xid(QVVIEW* v) { return Window(OS_PRESENT_HANDLE(v->window)); }
  static QVPOINT Global(QVVIEW* v, i16 v0, i16 h0) {
    QVPOINT local{v0, h0}, global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(v, &local, &global);
    return global;
  }
  static QVPOINT BoxCentre(QVVIEW* v, i16 part) {
    const OS_RECT r = OS_WIN_PART_RECT(v->window, part);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
  // Our windows in the display's stacking, front first.
  std::vector<Window> OursFrontFirst() const {
    std::vector<Window> out;
    const std::vector<Window> all = x.Stacking();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (OS_PRESENT_WINDOW_OF(std::uint32_t(*it))) out.push_back(*it);
    return out;
  }
  static std::vector<Window> WalkFrontFirst() {
    std::vector<Window> out;
    for (u16 n = 0; QVVIEW* v = QV_VIEW_WALK_TOP_DOWN(n, 1); ++n) out.push_back(Xid(v));
    return out;
  }
};

TEST_F(PresentTest, EachWindowShowsItsCompositorImageAndTheStackingIsOurs) {
  QVVIEW* back = New(kQVVIEW_CLOSE | kQVVIEW_ZOOM, 0, 40, 80, 260, 160);
  QVVIEW* front = New(kQVVIEW_CLOSE | kQVVIEW_ZOOM, 1, 140, 140, 280, 180);
  QVVIEW* palette = New(kQVVIEW_PALETTE | kQVVIEW_FLOATING | kQVVIEW_CLOSE, 2, 500, 60, 120, 200);
  QVVIEW* dialog = New(kQVVIEW_DIALOG, 3, 300, 300, 240, 120);
  ASSERT_TRUE(back && front && palette && dialog);
  Turn();
  Turn();
  for (QVVIEW* v : {back, front, palette, dialog}) {
    ASSERT_NE(Xid(v), 0u);
    EXPECT_TRUE(x.Mapped(Xid(v)));
    OS_SURFACE* alone = nullptr;
    ASSERT_TRUE(OS_WIN_COMPOSE_WINDOW(v->window, &alone));
    int gx = 0, gy = 0, w = 0, h = 0;
    ASSERT_TRUE(x.Geometry(Xid(v), &gx, &gy, &w, &h));
    const OS_RECT st = OS_WIN_STRUCTURE(v->window);
    EXPECT_EQ(gx, st.left);
    EXPECT_EQ(gy, st.top);
    ASSERT_EQ(w, alone->width);
    ASSERT_EQ(h, alone->height);
    const std::vector<std::uint32_t> shown = x.Image(Xid(v), w, h);
    ASSERT_EQ(shown.size(), std::size_t(w) * std::size_t(h));
    std::size_t differ = 0;
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        const std::uint8_t* p = OS_SURF_ROW(alone, yy) + xx * 4;
        const std::uint32_t ours = std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        differ += shown[std::size_t(yy) * std::size_t(w) + std::size_t(xx)] != ours;
      }
    EXPECT_EQ(differ, 0u) << "window " << v->window->title;
    OS_SURF_DISPOSE(alone);
  }
  EXPECT_EQ(OursFrontFirst(), WalkFrontFirst());
  EXPECT_EQ(OursFrontFirst().front(), Xid(dialog));

  QV_VIEW_ACTIVATE(back);
  Turn();
  EXPECT_EQ(OursFrontFirst(), WalkFrontFirst());
  const std::vector<Window> order = OursFrontFirst();
  const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  EXPECT_LT(at(Xid(back)), at(Xid(front)));

  // hiding unmaps; killing destroys
  QV_VIEW_HIDE(palette);
  Turn();
  EXPECT_FALSE(x.Mapped(Xid(palette)));
  const Window gone = Xid(dialog);
  QV_VIEW_KILL(dialog);
  Turn();
  EXPECT_EQ(OS_PRESENT_WINDOW_OF(std::uint32_t(gone)), nullptr);
  XWindowAttributes a{};
  XSync(x.D(), 0);
  EXPECT_FALSE(std::find(x.Stacking().begin(), x.Stacking().end(), gone) != x.Stacking().end() &&
               XGetWindowAttributes(x.D(), gone, &a));
}

TEST_F(PresentTest, ATooltipIsOverrideRedirectWithItsOpacity) {
  QVVIEW* tip = New(0x2900, 0, 200, 200, 120, 20);
  ASSERT_NE(tip, nullptr);
  OS_WIN_SET_ALPHA(tip->window, 0.2f);
  Turn();
  EXPECT_TRUE(x.OverrideRedirect(Xid(tip)));
  std::uint32_t opacity = 0;
  ASSERT_TRUE(x.Cardinal(Xid(tip), "_NET_WM_WINDOW_OPACITY", &opacity));
  EXPECT_EQ(opacity, 0x33333333u);
  OS_WIN_SET_ALPHA(tip->window, 1.0f);
  Turn();
  EXPECT_FALSE(x.Cardinal(Xid(tip), "_NET_WM_WINDOW_OPACITY", &opacity));
}

TEST_F(PresentTest, AClickOnTheCloseBoxGivesPartSixAndOneCloseMessage) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 100, 100, 200, 120);
  std::vector<u16> parts;
  table.viewSystemEvent = [](i16 part, void* window, QVPOINT where, u16) {
    gSeen.push_back({nullptr, u16(1000 + part), 0});
    _QV_VIEW_SYSTEM_EVENT_MAC(1, u16(part), window, where);
  };
  QV_UI_INSTALL(&table);
  Turn();
  const QVPOINT box = BoxCentre(doc, kOS_PART_CLOSE);
  x.Click(box.h, box.v);
  ASSERT_TRUE(Xvfb::Until([&] { return Count(doc, kQVVIEW_MSG_CLOSE) > 0; }, Turn));
  for (int i = 0; i < 5; ++i) Turn();
  EXPECT_EQ(Count(doc, kQVVIEW_MSG_CLOSE), 1);
  EXPECT_EQ(Count(nullptr, 1000 + kOS_PART_CLOSE), 1);

  // button 3 is the context click
  const QVPOINT inside = Global(doc, 30, 30);
  x.Click(inside.h, inside.v, 3);
  ASSERT_TRUE(Xvfb::Until([&] { return Count(doc, kQVVIEW_MSG_CLICK) > 0; }, Turn));
  u32 mods = 0;
  for (const Seen& s : gSeen)
    if (s.view == doc && s.message == kQVVIEW_MSG_CLICK) mods = s.modkeys;
  EXPECT_EQ(mods, 16u);
}

TEST_F(PresentTest, ATitleBarDragMovesTheWindowByTheMouseTravelButNotUnderTheMenuBar) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 200, 200, 200, 120);
  Turn();
  const OS_RECT st0 = OS_WIN_STRUCTURE(doc->window);
  const int grabX = st0.left + 60, grabY = st0.top + 10;
  std::thread user([&] {
    Display* d = XOpenDisplay(x.Name().c_str());
    XTestFakeMotionEvent(d, -1, grabX, grabY, 0);
    XTestFakeButtonEvent(d, 1, 1, 0);
    for (int i = 1; i <= 10; ++i) XTestFakeMotionEvent(d, -1, grabX + 3 * i, grabY + 4 * i, 0);
    XTestFakeButtonEvent(d, 1, 0, 0);
    XSync(d, 0);
    XCloseDisplay(d);
  });
  user.join();
  ASSERT_TRUE(Xvfb::Until([&] { return OS_WIN_STRUCTURE(doc->window).left == st0.left + 30; }, Turn));
  Turn();
  int gx = 0, gy = 0, w = 0, h = 0;
  ASSERT_TRUE(x.Geometry(Xid(doc), &gx, &gy, &w, &h));
  EXPECT_EQ(gx, st0.left + 30);
  EXPECT_EQ(gy, st0.top + 40);

  // dragged far up, the content stops below the menu bar and the title bar
  const OS_RECT st1 = OS_WIN_STRUCTURE(doc->window);
  std::thread up([&] {
    Display* d = XOpenDisplay(x.Name().c_str());
    XTestFakeMotionEvent(d, -1, st1.left + 60, st1.top + 10, 0);
    XTestFakeButtonEvent(d, 1, 1, 0);
    XTestFakeMotionEvent(d, -1, st1.left + 60, 1, 0);
    XTestFakeButtonEvent(d, 1, 0, 0);
    XSync(d, 0);
    XCloseDisplay(d);
  });
  up.join();
  ASSERT_TRUE(Xvfb::Until([&] { return doc->window->content.top < st1.top + 22; }, Turn));
  Turn();
  EXPECT_EQ(doc->window->content.top, OS_SCREENS_MENUBAR_HEIGHT() + 22);
  ASSERT_TRUE(x.Geometry(Xid(doc), &gx, &gy, &w, &h));
  EXPECT_EQ(gy, OS_SCREENS_MENUBAR_HEIGHT());
}

TEST_F(PresentTest, KeysReachTheProgramAsItsOwnCodes) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 100, 100, 200, 120);
  Turn();
  const QVPOINT inside = Global(doc, 30, 30);
  x.MoveTo(inside.h, inside.v);
  struct Case {
    unsigned long keysym;
    bool typed;
    u8 charCode, keyCode;
  } cases[] = {
      {XK_Return, true, 13, 36}, {XK_KP_Enter, true, 3, 76}, {XK_Delete, true, 127, 117}, {XK_Help, true, 5, 114},
      {XK_Prior, true, 11, 116}, {XK_Next, true, 12, 121},   {XK_Left, true, 28, 123},    {XK_Down, true, 31, 125},
      {XK_F1, true, 16, 122},    {XK_F5, true, 16, 96},      {XK_a, true, 'a', 0},        {XK_Greek_alpha, false, 0, 0},
  };
  for (const Case& c : cases) {
    // the keysym table and the mapper, without a display
    u8 ch = 0, key = 0;
    const u8 text[1] = {u8(c.keysym < 0x100 ? c.keysym : 0)};
    EXPECT_EQ(OS_PRESENT_KEY(std::uint32_t(c.keysym), text, c.keysym < 0x100 ? 1 : 0, &ch, &key), c.typed) << c.keysym;
    if (!c.typed) continue;
    EXPECT_EQ(ch, c.charCode) << c.keysym;
    EXPECT_EQ(key, c.keyCode) << c.keysym;
  }
  // F5 through the display reaches the program as its function-key code
  OS_EVENT_TAKE_ALL(kOSEV_CLASS_KEYBOARD, 1);
  x.Key(XK_F5, true);
  x.Key(XK_F5, false);
  std::vector<OSEVENT> keys;
  ASSERT_TRUE(Xvfb::Until(
      [&] {
        for (const OSEVENT& e : OS_EVENT_TAKE_ALL(kOSEV_CLASS_KEYBOARD, 1)) keys.push_back(e);
        return !keys.empty();
      },
      [] { OS_PRESENT_PUMP(0.005); }));
  EXPECT_EQ(_MacTranslateKeyEvent(keys[0]), 0xFFFBu);
  // a Greek key gives nothing
  if (XKeysymToKeycode(x.D(), XK_Greek_alpha)) {
    x.Key(XK_Greek_alpha, true);
    x.Key(XK_Greek_alpha, false);
    for (int i = 0; i < 10; ++i) OS_PRESENT_PUMP(0.005);
    EXPECT_TRUE(OS_EVENT_TAKE_ALL(kOSEV_CLASS_KEYBOARD, 1).empty());
  }
  // Control stands for command; Mod4 for control
  EXPECT_EQ(OS_PRESENT_MODIFIERS(kOS_PSTATE_CONTROL), kOSMOD_COMMAND);
  EXPECT_EQ(OS_PRESENT_MODIFIERS(kOS_PSTATE_MOD1 | kOS_PSTATE_SHIFT), kOSMOD_OPTION | kOSMOD_SHIFT);
  EXPECT_EQ(OS_PRESENT_MODIFIERS(kOS_PSTATE_MOD4), kOSMOD_CONTROL);
}

TEST_F(PresentTest, AScreenChangeIsSeenOnce) {
  QV_DESKTOP_CHANGED();
  OS_PRESENT_EVENT e{};
  e.type = kOS_PEV_ROOT_CONFIGURE;
  e.x = 1280;
  e.y = 720;
  OS_PRESENT_MAP(e);
  EXPECT_TRUE(QV_DESKTOP_CHANGED());
  EXPECT_FALSE(QV_DESKTOP_CHANGED());
  OS_PRESENT_MAP(e);  // the same size again is no change
  EXPECT_FALSE(QV_DESKTOP_CHANGED());
  OS_SCREEN s{};
  OS_SCREENS_GET(&s, 1);
  EXPECT_EQ(s.rect.right, 1280);
  EXPECT_EQ(s.rect.bottom, 720);
}

TEST_F(PresentTest, ALostDisplayLeavesTheProgramHeadless) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 100, 100, 200, 120);
  Turn();
  ASSERT_NE(Xid(doc), 0u);
  Logged();
  x.Kill();
  ASSERT_TRUE(Xvfb::Until([] { return !OS_PRESENT_ATTACHED(); }, [] {
    OS_PRESENT_FLUSH();
    OS_PRESENT_PUMP(0.005);
  }));
  int lines = 0;
  for (const std::string& line : Logged()) lines += line.find("Lost the display") != std::string::npos;
  EXPECT_EQ(lines, 1);
  // the windows live on without it
  EXPECT_TRUE(OS_WIN_EXISTS(doc->window));
  OS_PRESENT_FLUSH();
  EXPECT_EQ(OS_PRESENT_HANDLE(doc->window), 0u);
}

TEST(PresentHeadless, ADisplayThatWillNotOpenLeavesNoPresenter) {
  EXPECT_FALSE(OS_PRESENT_OPEN("unix:65531"));
  EXPECT_FALSE(OS_PRESENT_ATTACHED());
  EXPECT_FALSE(OS_PRESENT_PUMP(0));
  OS_PRESENT_FLUSH();  // nothing to do, nothing breaks
  OS_PRESENT_BEEP();
  EXPECT_EQ(OS_PRESENT_BELLS(), 0u);
}

}  // namespace
