// The presenter on a display of the test's own (Xvfb): each visible window shown alone as the
// compositor draws it, the display's stacking ours, activation restacking, input fed back through
// XTEST (clicks, context clicks, drags, keys, focus), the modal rules, menus, cursors, the bell,
// a screen change, and a display that fails or goes away leaving the program headless.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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
#include "platform/os_x11.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_desktop.h"
#include "ui/qv_dlg.h"
#include "ui/qv_fonts.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"
#include "wind_fixture.h"

// Xlib last: its macros must not meet the test framework's names.
#include "support/xvfb.h"
#include <X11/keysym.h>

namespace {

// Views made by the tests send their messages to Hook, which keeps each as a record here for the
// tests to count later. A test makes views, calls Turn so that the display has them, sends input
// through XTEST and polls with Xvfb::Until, because the server answers in its own time. Where the
// program may hold the test's thread in a loop of its own, the input comes from a second thread,
// and that thread is joined before its results are judged. SetUp installs a copy of the UI
// services whose entries a test may replace, and TearDown takes it out before windows, presenter
// and server go, in that order.
struct Seen {
  QVVIEW* view;
  u16 message;
  u32 modkeys;
};
// Global because Hook and the replaced service entries are plain functions without captures. It is
// cleared in SetUp and not between the steps of a test, so a count covers everything since the
// test began.
std::vector<Seen> gSeen;

// The refcon is the number given to New and sets the red of the frame, so that windows differ in
// their pixels: 0 gives 0x2000, 3 gives 0x8000, and 7 would wrap to 0 in 16 bits. The modifiers
// are read while the message is being handled, since a later read could find them changed.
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

// A null view is a valid key: it finds the records a test's own service entry adds without a view.
int Count(QVVIEW* v, u16 message) {
  int n = 0;
  for (const Seen& s : gSeen) n += s.view == v && s.message == message;
  return n;
}

class PresentTest : public WindFixture {
 protected:
  Xvfb x;
  // A copy of the program's services, so that a test can replace one entry and leave the rest
  // working. It is a member and not a local of the test, so it is still alive when TearDown
  // uninstalls it.
  QVUISERVICES table{};

  void SetUp() override {
    WindFixture::SetUp();
    // A skip ends SetUp but TearDown still runs, so every step there must also work when no server
    // was started and no presenter opened.
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(800, 600));
    // Set before the display is opened, so that lines from the opening are passed on too. The
    // tests that lose the display look for the presenter's line in the program's log.
    OS_PRESENT_SET_LOG([](const char* text) { QV_CORE_MESSAGE_C("Display", 0, text, nullptr, 0, 1); });
    OS_TEXT_PIN_BOX_FONT(true);
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    // The answer is dropped on purpose. Asking uses up a pending change, as the screen-change test
    // shows, so the size the new display brought is not taken for a change later on.
    QV_DESKTOP_CHANGED();
    gSeen.clear();
    table = *QV_UI_TABLE();
    QV_UI_INSTALL(&table);
  }
  void TearDown() override {
    // The order matters: the services are uninstalled first, the windows are killed while the
    // presenter is still attached, and the presenter closes before its server stops. Stopping the
    // server earlier would put the presenter through its lost-display path in every test.
    QV_UI_INSTALL(nullptr);
    // Windows go before the bare views. The loop after this takes the head of the view list each
    // time and ends only because killing a view removes it from that list.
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

  // Size and position are set before the view is shown, so it first appears where the test wants
  // it. A failed creation is recorded with EXPECT, because ASSERT cannot be used in a function
  // that returns a value; callers that go on to use the pointer should expect null.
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
    // At most 50 events a turn, so that events which keep bringing new ones cannot hold the test
    // here. What is left over waits for the next turn.
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  static Window Xid(QVVIEW* v) { return Window(OS_PRESENT_HANDLE(v->window)); }
  // Our windows in the display's stacking, front first.
  std::vector<Window> OursFrontFirst() const {
    // The server's list runs from back to front, so it is read in reverse. Windows the presenter
    // does not know, such as those a test makes itself, are left out.
    std::vector<Window> out;
    const std::vector<Window> all = x.Stacking();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (OS_PRESENT_WINDOW_OF(std::uint32_t(*it))) out.push_back(*it);
    return out;
  }
  static std::vector<Window> WalkFrontFirst() {
    std::vector<Window> out;
    // Takes the views by their place from the top until the walk answers null, which gives a list
    // that can be compared item by item with OursFrontFirst.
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
    // The display's window covers the whole structure, title bar and frame included, and not just
    // the content. Position and size are therefore checked against the structure and the composed
    // image.
    const OS_RECT st = OS_WIN_STRUCTURE(v->window);
    EXPECT_EQ(gx, st.left);
    EXPECT_EQ(gy, st.top);
    ASSERT_EQ(w, alone->width);
    ASSERT_EQ(h, alone->height);
    const std::vector<std::uint32_t> shown = x.Image(Xid(v), w, h);
    ASSERT_EQ(shown.size(), std::size_t(w) * std::size_t(h));
    // Differing pixels are counted and judged once after the loop, so a bad image gives one
    // failure with a number and not one for each pixel.
    std::size_t differ = 0;
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        const std::uint8_t* p = OS_SURF_ROW(alone, yy) + xx * 4;
        // A surface pixel is four bytes with red, green and blue in bytes 1 to 3; byte 0 is left
        // out of the comparison. Bytes 00 12 34 56 become 0x123456, the form in which the server's
        // image is compared.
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
  // Gives a window's place counted from the front, so a smaller number is nearer the user. Only
  // the two documents are compared, because the palette and the dialog may stay above an activated
  // document.
  const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  EXPECT_LT(at(Xid(back)), at(Xid(front)));

  // hiding unmaps; killing destroys
  QV_VIEW_HIDE(palette);
  Turn();
  EXPECT_FALSE(x.Mapped(Xid(palette)));
  // The id is taken before the kill, since the view cannot be asked for it afterwards.
  const Window gone = Xid(dialog);
  QV_VIEW_KILL(dialog);
  Turn();
  EXPECT_EQ(OS_PRESENT_WINDOW_OF(std::uint32_t(gone)), nullptr);
  XWindowAttributes a{};
  XSync(x.D(), 0);
  const std::vector<Window> left = x.Stacking();
  // The attributes are asked for only if the id is still listed. Asking about a destroyed window
  // would raise an X error instead of just answering no.
  EXPECT_FALSE(std::find(left.begin(), left.end(), gone) != left.end() && XGetWindowAttributes(x.D(), gone, &a));
}

TEST_F(PresentTest, ATooltipIsOverrideRedirectWithItsOpacity) {
  QVVIEW* tip = New(0x2900, 0, 200, 200, 120, 20);
  ASSERT_NE(tip, nullptr);
  OS_WIN_SET_ALPHA(tip->window, 0.2f);
  Turn();
  EXPECT_TRUE(x.OverrideRedirect(Xid(tip)));
  std::uint32_t opacity = 0;
  ASSERT_TRUE(x.Cardinal(Xid(tip), "_NET_WM_WINDOW_OPACITY", &opacity));
  // The property scales opacity to 32 bits: 0.2 of 0xFFFFFFFF is 858993459, which is 0x33333333.
  // At full opacity the property is expected to be gone, not set to its highest value.
  EXPECT_EQ(opacity, 0x33333333u);
  OS_WIN_SET_ALPHA(tip->window, 1.0f);
  Turn();
  EXPECT_FALSE(x.Cardinal(Xid(tip), "_NET_WM_WINDOW_OPACITY", &opacity));
}

TEST_F(PresentTest, AClickOnTheCloseBoxGivesPartSixAndOneCloseMessage) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 100, 100, 200, 120);
  std::vector<u16> parts;
  // Notes the part under a null view, offset by 1000 to keep it apart from view messages, and then
  // hands the event to the ordinary handler. Without that second step the view would get no close
  // message and the wait below would run out.
  table.viewSystemEvent = [](i16 part, void* window, QVPOINT where, u16) {
    gSeen.push_back({nullptr, u16(1000 + part), 0});
    _QV_VIEW_SYSTEM_EVENT_MAC(1, u16(part), window, where);
  };
  QV_UI_INSTALL(&table);
  Turn();
  const QVPOINT box = BoxCentre(doc, kOS_PART_CLOSE);
  x.Click(box.h, box.v);
  ASSERT_TRUE(Xvfb::Until([&] { return Count(doc, kQVVIEW_MSG_CLOSE) > 0; }, Turn));
  // The wait above ends at the first close message. These extra turns give a second one time to
  // arrive, so that the count of exactly one means something.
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
  // The thread is joined before the next Turn, so the whole drag, release included, is already
  // waiting when the program reads the press. It has its own connection because an Xlib connection
  // must not be used from two threads without locking.
  std::thread user([&] {
    Display* d = XOpenDisplay(x.Name().c_str());
    XTestFakeMotionEvent(d, -1, grabX, grabY, 0);
    XTestFakeButtonEvent(d, 1, 1, 0);
    // Ten steps of 3 across and 4 down make a travel of 30 and 40, the amounts the window is
    // expected to move by.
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
  // The title bar is held 10 below its top and the pointer ends at 1, so a drag without a limit
  // would put the window's top at -9. The limit puts it at the menu bar's height instead, with the
  // content 22 lower for the title bar.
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
  // The content starts 22 below the structure's top, so this becomes true as soon as the window
  // has moved up at all. The exact resting place is checked after one more turn.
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
  // F1 and F5 share the character code 16 and differ only in the key code, so both codes must be
  // checked. In a row with typed false the two codes are not looked at.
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
    // Keysyms below 0x100 are Latin-1 and come with their own byte as text, so XK_a gives 'a' with
    // length 1. The others, such as XK_Return at 0xFF0D, come with no text and must be found by
    // keysym alone.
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
  // Only the pump runs while waiting. Turn would also run the event cycle, which would use up the
  // key events before they could be taken from the queue.
  ASSERT_TRUE(Xvfb::Until(
      [&] {
        for (const OSEVENT& e : OS_EVENT_TAKE_ALL(kOSEV_CLASS_KEYBOARD, 1)) keys.push_back(e);
        return !keys.empty();
      },
      [] { OS_PRESENT_PUMP(0.005); }));
  EXPECT_EQ(_MacTranslateKeyEvent(keys[0]), 0xFFFBu);
  // a Greek key gives nothing
  if (XKeysymToKeycode(x.D(), XK_Greek_alpha)) {
    // Reached only if the server's keymap has the symbol; otherwise there is no key code to press.
    // Since silence cannot be waited for, a fixed number of pumps gives a wrong event its chance
    // to show.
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
  // The event is made by hand and given straight to the mapper. The real server keeps its 800 by
  // 600, so the new size can come only from this event.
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
  // Called for its effect, so that the lines counted below are those logged from here on.
  Logged();
  x.Kill();
  // Flush and pump both run against the dead server on each pass, yet the loss must be logged
  // once. Turn is not used, so no program event is handled meanwhile.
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

// ---- focus, the modal rules, buttons, shortcuts, menus, cursors, the overlay, closing ----

// A user at the display in a thread of its own, with a connection of its own, so that the
// program's modal loops (drags, tracking, menus) run on the test's thread meanwhile.
class User {
 public:
  explicit User(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~User() {
    if (d_) XCloseDisplay(d_);
  }
  Display* D() const { return d_; }
  // The sync makes the server take the motion before the call returns, so a following press lands
  // at the new place.
  void MoveTo(int h, int v) const {
    XTestFakeMotionEvent(d_, -1, h, v, 0);
    XSync(d_, 0);
  }
  void Button(bool down) const {
    XTestFakeButtonEvent(d_, 1, down, 0);
    XSync(d_, 0);
  }
  // Checks over and over for up to five seconds, then once more after the deadline, and answers
  // false on a timeout instead of failing the test. The condition runs on the user's thread, so
  // flags it shares with the test's thread need to be atomic.
  static bool Wait(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end)
      if (condition()) return true;
    return condition();
  }

 private:
  Display* d_;
};

// A dialog waits for the user while the display is there; once the display goes, the policy
// answers it (no answers file: cancelled) instead of leaving the program in the dialog for good.
TEST_F(PresentTest, ADialogWaitingOnTheDisplayGoesToThePolicyWhenTheDisplayIsLost) {
  Turn();
  // Taken before the dialog exists, so that the watcher can know the dialog's window as a viewable
  // one that is not in this list.
  const std::vector<Window> before = x.Stacking();
  std::atomic<bool> mapped{false};
  std::thread user([&] {
    // watches on a connection of its own for the dialog's window, then ends the display
    {
      // The inner scope closes this connection before the server is killed, so the user's thread
      // does not itself run into a dead display.
      User u(x.Name());
      mapped = User::Wait([&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        bool found = false;
        if (XQueryTree(u.D(), DefaultRootWindow(u.D()), &root, &parent, &children, &n))
          for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            found = std::find(before.begin(), before.end(), children[i]) == before.end() &&
                    XGetWindowAttributes(u.D(), children[i], &a) && a.map_state == IsViewable;
          }
        if (children) XFree(children);
        return found;
      });
    }
    x.Kill();
  });
  Logged();
  // Holds the test's thread until the dialog is answered. Nobody clicks in it, so the answer has
  // to come from the loss of the display that the other thread brings about.
  const u8 answer = QV_DLG_DO(0, 0, RecordingHook, nullptr);
  user.join();
  EXPECT_TRUE(mapped.load());
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(OS_PRESENT_ATTACHED());
  int lost = 0, cancelled = 0;
  for (const std::string& line : Logged()) {
    lost += line.find("Lost the display") != std::string::npos;
    cancelled += line.find("[UI] dialog 0 cancelled: no display") != std::string::npos;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(cancelled, 1);
}

TEST_F(PresentTest, FocusElsewhereLeavesNoViewHilitedAndComingBackHilitesAgain) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 100, 100, 200, 120);
  QVVIEW* palette = New(kQVVIEW_PALETTE | kQVVIEW_FLOATING, 1, 500, 100, 100, 100);
  Turn();
  ASSERT_TRUE(doc->hilited && palette->hilited);
  // Made on the test's own connection, so the program sees the focus go to a window that is not
  // its own. It has to be mapped before it gets the focus, because X refuses the focus to a window
  // that is not viewable.
  const Window other = XCreateSimpleWindow(x.D(), x.Root(), 600, 400, 50, 50, 0, 0, 0);
  XMapWindow(x.D(), other);
  XSync(x.D(), 0);
  XSetInputFocus(x.D(), other, RevertToNone, CurrentTime);
  XSync(x.D(), 0);
  ASSERT_TRUE(Xvfb::Until([&] { return !doc->hilited; }, Turn));
  for (QVVIEW* v = gVIEWLIST; v; v = v->next) EXPECT_FALSE(v->hilited);
  // The focus goes to the document's window alone, yet the floating palette must be hilited again
  // with it.
  XSetInputFocus(x.D(), Xid(doc), RevertToNone, CurrentTime);
  XSync(x.D(), 0);
  EXPECT_TRUE(Xvfb::Until([&] { return doc->hilited && palette->hilited; }, Turn));
}

TEST_F(PresentTest, WithADialogUpAnotherDocumentOnlyMovesTranslucentAndItsCloseBoxBeeps) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 60, 100, 200, 120);
  QVVIEW* dialog = New(kQVVIEW_DIALOG, 1, 450, 300, 200, 100);
  ASSERT_TRUE(doc && dialog);
  Turn();
  const QVPOINT grab = Global(doc, 30, 30);
  const OS_RECT before = OS_WIN_STRUCTURE(doc->window);
  const Window w = Xid(doc);
  std::atomic<bool> done{false}, translucent{false};
  std::thread user([&] {
    User u(x.Name());
    u.MoveTo(grab.h, grab.v);
    u.Button(true);
    u.MoveTo(grab.h + 5, grab.v + 5);
    std::uint32_t opacity = 0;
    // The button stays down while this waits, because the opacity is there only during the drag.
    // 0xBFFFFFFF is three quarters of 0xFFFFFFFF, rounded down.
    translucent = User::Wait([&] {
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      const Atom atom = XInternAtom(u.D(), "_NET_WM_WINDOW_OPACITY", 0);
      XGetWindowProperty(u.D(), w, atom, 0, 1, 0, AnyPropertyType, &type, &format, &n, &after, &data);
      // Xlib hands out 32-bit property data as an array of unsigned long, which may be 64 bits
      // wide, so it is read as that type and then cut to 32 bits.
      if (data && n == 1) opacity = std::uint32_t(*reinterpret_cast<unsigned long*>(data));
      if (data) XFree(data);
      return opacity == 0xBFFFFFFFu;
    });
    u.MoveTo(grab.h + 20, grab.v + 10);
    u.Button(false);
    done = true;
  });
  const bool finished = Xvfb::Until([&] { return done.load(); }, Turn, std::chrono::milliseconds(10000));
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the whole process.
  user.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(translucent.load());
  ASSERT_TRUE(Xvfb::Until([&] { return OS_WIN_STRUCTURE(doc->window).left == before.left + 20; }, Turn));
  Turn();
  EXPECT_EQ(OS_WIN_STRUCTURE(doc->window).top, before.top + 10);
  std::uint32_t opacity = 0;
  EXPECT_FALSE(x.Cardinal(w, "_NET_WM_WINDOW_OPACITY", &opacity));
  EXPECT_EQ(Count(doc, kQVVIEW_MSG_CLICK), 0);

  const std::uint32_t bells = OS_PRESENT_BELLS();
  const QVPOINT box = BoxCentre(doc, kOS_PART_CLOSE);
  x.Click(box.h, box.v);
  ASSERT_TRUE(Xvfb::Until([&] { return OS_PRESENT_BELLS() > bells; }, Turn));
  for (int i = 0; i < 5; ++i) Turn();
  EXPECT_EQ(OS_PRESENT_BELLS(), bells + 1);
  EXPECT_EQ(Count(doc, kQVVIEW_MSG_CLOSE), 0);
}

// Set by the hook on the test's thread and read by the user's thread, which must not move the
// pointer out before the button has seen the press.
std::atomic<bool> gPressedIn{false};
u32 ButtonHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* y) {
  if (message == kQVWIND_MSG_PRESSED_IN) gPressedIn = true;
  return RecordingHook(w, message, a, b, e, x, y);
}

TEST_F(PresentTest, APressInAPushButtonMovedOutAndReleasedChangesNothing) {
  QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, ButtonHook, nullptr, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  QVELEMENT* b = Add(w, kQVELEM_BUTTON, 1, {20, 20, 40, 100}, "Go");
  ASSERT_NE(b, nullptr);
  QV_WIND_SHOW(w);
  Turn();
  Clear();
  gPressedIn = false;
  // Points are given as v, h and rectangles as top, left, bottom, right. The button's {20, 20, 40,
  // 100} therefore has its middle at v 30, h 60. The later move of 150 across and 60 down leaves
  // it, as its edges are only 40 and 10 away.
  QVPOINT local{30, 60}, centre{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &centre);
  std::atomic<bool> done{false};
  std::thread user([&] {
    User u(x.Name());
    u.MoveTo(centre.h, centre.v);
    u.Button(true);
    User::Wait([] { return gPressedIn.load(); });
    u.MoveTo(centre.h + 150, centre.v + 60);
    u.Button(false);
    done = true;
  });
  const bool finished = Xvfb::Until([&] { return done.load(); }, Turn, std::chrono::milliseconds(10000));
  user.join();
  ASSERT_TRUE(finished);
  for (int i = 0; i < 5; ++i) Turn();
  std::vector<i16> seen;
  for (const HookCall& c : gHookCalls)
    if (c.window == w && (c.message == kQVWIND_MSG_PRESSED_IN || c.message == kQVWIND_MSG_PRESSED_OUT))
      seen.push_back(c.message);
  EXPECT_EQ(seen, (std::vector<i16>{kQVWIND_MSG_PRESSED_IN, kQVWIND_MSG_PRESSED_OUT}));
  EXPECT_EQ(b->value, 0u);
  EXPECT_EQ(HookCount(w, kQVWIND_MSG_HIT), 0);
}

u16 gShortcutKey = 0;
u32 gShortcutMods = 0;

TEST_F(PresentTest, ControlQReachesTheShortcutLookupAsCommandQ) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 100, 100, 200, 120);
  gShortcutKey = 0;
  gShortcutMods = 0;
  // Keeps the key and the modifiers as they are during the lookup and answers 0, so the program is
  // told of no shortcut to carry out.
  table.isShortcut = [](u16 key, u16*, u16*) -> u8 {
    gShortcutKey = key;
    gShortcutMods = QV_CORE_GET_MODKEYS();
    return 0;
  };
  QV_UI_INSTALL(&table);
  Turn();
  const QVPOINT inside = Global(doc, 30, 30);
  x.MoveTo(inside.h, inside.v);
  x.Key(XK_Control_L, true);
  x.Key(XK_q, true);
  x.Key(XK_q, false);
  x.Key(XK_Control_L, false);
  ASSERT_TRUE(Xvfb::Until([] { return gShortcutKey != 0; }, Turn));
  EXPECT_EQ(gShortcutKey, u16('q'));
  EXPECT_TRUE(gShortcutMods & 64) << gShortcutMods;
}

// All ones means that the menu has not answered yet. An answer holds the menu's id in the high
// half and the item, counted from 1, in the low half: item 1 of menu 129 is 0x00810001. Zero means
// that no item was chosen.
u32 gMenuChoice = 0xFFFFFFFFu;

TEST_F(PresentTest, TheMenuBarShowsItsPullDownBelowTheTitleAndAnswersTheItemReleasedOn) {
  OS_MENUBAR bar;
  OS_MENU* apple = OS_MENU_NEW(128, "TAVIK");
  OS_MENU_APPEND(apple, "About");
  OS_MENU* server = OS_MENU_NEW(129, "Server");
  OS_MENU_APPEND(server, "Settings");
  OS_MENU_APPEND(server, "Quit");
  bar.menus = {apple, server};
  OS_MENUBAR_SET(&bar);
  // Keeps the real answer for the test and gives the caller 0, so that the program does not act on
  // the chosen item.
  table.menuTrack = [](i16 v, i16 h, u32* choice) {
    gMenuChoice = OS_MENU_SELECT(nullptr, OS_POINT{v, h}, 0);
    if (choice) *choice = 0;
  };
  QV_UI_INSTALL(&table);
  Turn();
  OS_RECT title{};
  ASSERT_TRUE(OS_MENUBAR_TITLE_RECT(129, &title));
  OS_POINT at{};
  ASSERT_TRUE(OS_MENUBAR_TITLE_POINT(129, &at));
  // Presses on the title, waits for a mapped override-redirect window, which is the pull-down,
  // notes its place, and releases at the given point. The place is written on the user's thread
  // and may be read once choose returns, because the join comes first.
  const auto choose = [&](int releaseH, int releaseV, int* shownX, int* shownY) {
    gMenuChoice = 0xFFFFFFFFu;
    std::atomic<bool> done{false};
    std::thread user([&] {
      User u(x.Name());
      u.MoveTo(at.h, at.v);
      u.Button(true);
      User::Wait([&] {
        for (Window w : x.Stacking())
          if (x.OverrideRedirect(w) && x.Mapped(w)) {
            int width = 0, height = 0;
            x.Geometry(w, shownX, shownY, &width, &height);
            return true;
          }
        return false;
      });
      u.MoveTo(releaseH, releaseV);
      u.Button(false);
      done = true;
    });
    Xvfb::Until([&] { return done.load() && gMenuChoice != 0xFFFFFFFFu; }, Turn, std::chrono::milliseconds(10000));
    user.join();
  };
  int shownX = -1, shownY = -1;
  choose(title.left + 20, OS_SCREENS_MENUBAR_HEIGHT() + 10, &shownX, &shownY);
  EXPECT_EQ(shownX, title.left);
  EXPECT_EQ(shownY, OS_SCREENS_MENUBAR_HEIGHT());
  EXPECT_EQ(gMenuChoice, (129u << 16) | 1u);
  EXPECT_EQ(OS_PRESENT_PULLDOWN_HANDLE(), 0u);
  choose(600, 500, &shownX, &shownY);
  EXPECT_EQ(gMenuChoice, 0u);
  // The bar is taken down before its menus are disposed, so that it does not go on pointing to
  // them.
  OS_MENUBAR_SET(nullptr);
  OS_MENU_DISPOSE(apple);
  OS_MENU_DISPOSE(server);
}

// While the user holds a pull-down open, the menu's loop goes on running the program's idle
// passes: the server behind it is not stopped by a menu.
TEST_F(PresentTest, AHeldPullDownKeepsRunningTheIdlePasses) {
  OS_MENUBAR bar;
  OS_MENU* server = OS_MENU_NEW(129, "Server");
  OS_MENU_APPEND(server, "Settings");
  bar.menus = {server};
  OS_MENUBAR_SET(&bar);
  // Static so that the idle function, which has no captures, can reach it. A static keeps its
  // value if the test is repeated, hence the reset on the next line.
  static std::atomic<int> shownPasses{0};
  shownPasses = 0;
  OS_MENU_SET_TRACK_IDLE([](void*) { shownPasses += OS_PRESENT_PULLDOWN_HANDLE() != 0; }, nullptr);
  table.menuTrack = [](i16 v, i16 h, u32* choice) {
    gMenuChoice = OS_MENU_SELECT(nullptr, OS_POINT{v, h}, 0);
    if (choice) *choice = 0;
  };
  QV_UI_INSTALL(&table);
  Turn();
  OS_POINT at{};
  ASSERT_TRUE(OS_MENUBAR_TITLE_POINT(129, &at));
  gMenuChoice = 0xFFFFFFFFu;
  std::atomic<bool> done{false};
  int seen = 0;
  std::thread user([&] {
    User u(x.Name());
    u.MoveTo(at.h, at.v);
    u.Button(true);
    // held until the menu's loop has made 50 passes with the menu shown
    User::Wait([&] { return shownPasses.load() >= 50; });
    seen = shownPasses.load();
    u.MoveTo(at.h, OS_SCREENS_MENUBAR_HEIGHT() + 10);
    u.Button(false);
    done = true;
  });
  Xvfb::Until([&] { return done.load() && gMenuChoice != 0xFFFFFFFFu; }, Turn, std::chrono::milliseconds(10000));
  user.join();
  EXPECT_GE(seen, 50);
  EXPECT_EQ(gMenuChoice, (129u << 16) | 1u);
  OS_MENU_SET_TRACK_IDLE(nullptr, nullptr);
  OS_MENUBAR_SET(nullptr);
  OS_MENU_DISPOSE(server);
}

// An idle pass that runs inside the menu's loop shows what it drew (the server's windows go on
// updating), and that flush must leave the display's events to the menu: a release read by it
// would never end the menu.
TEST_F(PresentTest, AReleaseReachesTheMenuWhileTheIdlePassesFlushTheDisplay) {
  OS_MENUBAR bar;
  OS_MENU* server = OS_MENU_NEW(129, "Server");
  OS_MENU_APPEND(server, "Settings");
  bar.menus = {server};
  OS_MENUBAR_SET(&bar);
  static std::atomic<bool> flushing{true};
  flushing = true;
  OS_MENU_SET_TRACK_IDLE([](void*) { if (flushing) OS_X11_FLUSH(); }, nullptr);
  table.menuTrack = [](i16 v, i16 h, u32* choice) {
    gMenuChoice = OS_MENU_SELECT(nullptr, OS_POINT{v, h}, 0);
    if (choice) *choice = 0;
  };
  QV_UI_INSTALL(&table);
  Turn();
  OS_POINT at{};
  ASSERT_TRUE(OS_MENUBAR_TITLE_POINT(129, &at));
  gMenuChoice = 0xFFFFFFFFu;
  std::atomic<bool> done{false}, answered{false};
  std::thread user([&] {
    User u(x.Name());
    u.MoveTo(at.h, at.v);
    u.Button(true);
    User::Wait([&] {
      for (Window w : x.Stacking())
        if (x.OverrideRedirect(w) && x.Mapped(w)) return true;
      return false;
    });
    u.MoveTo(at.h, OS_SCREENS_MENUBAR_HEIGHT() + 10);
    u.Button(false);
    // Records whether the first release ended the menu. The click that follows a failure only
    // frees the test's thread from the menu's loop; the test still fails, because answered stays
    // false.
    answered = User::Wait([&] { return gMenuChoice != 0xFFFFFFFFu; });
    if (!answered) {
      // the release went elsewhere: stop the flushing and click once more so that the menu ends
      flushing = false;
      u.Button(true);
      u.Button(false);
    }
    done = true;
  });
  // Longer than in the other menu tests, because the user may wait five seconds for the pull-down
  // and five more for the answer before the second click is made.
  Xvfb::Until([&] { return done.load() && gMenuChoice != 0xFFFFFFFFu; }, Turn, std::chrono::milliseconds(20000));
  user.join();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(gMenuChoice, (129u << 16) | 1u);
  OS_MENU_SET_TRACK_IDLE(nullptr, nullptr);
  OS_MENUBAR_SET(nullptr);
  OS_MENU_DISPOSE(server);
}

TEST_F(PresentTest, TheCursorFollowsTheOneShown) {
  New(kQVVIEW_CLOSE, 0, 100, 100, 200, 120);
  Turn();
  EXPECT_EQ(OS_PRESENT_CURSOR_SHAPE(), 0u);
  CU_SET(4);
  Turn();
  EXPECT_EQ(OS_PRESENT_CURSOR_SHAPE(), 4u);
  OS_CURSOR image{};
  // Each row is one bit shorter than the one above, from 0xFFFF in row 0 to 0x0001 in row 15. The
  // mask equals the data.
  for (int i = 0; i < 16; ++i) image.data[i] = image.mask[i] = std::uint16_t(0xFFFF >> i);
  OS_CURSOR_SHOW(2007, &image);
  Turn();
  EXPECT_EQ(OS_PRESENT_CURSOR_SHAPE(), 2007u);
  CU_RESET();
  Turn();
  EXPECT_EQ(OS_PRESENT_CURSOR_SHAPE(), 0u);
}

TEST_F(PresentTest, OverlayOutlinesAreFourThinWindows) {
  OS_WIN_OVERLAY_SET({OS_RECT{100, 120, 200, 320}});
  Turn();
  // The rectangle has top 100, left 120, bottom 200 and right 320, with bottom and right just
  // outside it. The edges come as top, bottom, left, right, so the last row is 199 and the last
  // column 319.
  struct Edge {
    int x, y, width, height;
  } want[4] = {{120, 100, 200, 1}, {120, 199, 200, 1}, {120, 100, 1, 100}, {319, 100, 1, 100}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Window w = Window(OS_PRESENT_OVERLAY_HANDLE(i));
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(x.Mapped(w));
    EXPECT_TRUE(x.OverrideRedirect(w));
    int gx = 0, gy = 0, width = 0, height = 0;
    ASSERT_TRUE(x.Geometry(w, &gx, &gy, &width, &height));
    EXPECT_EQ(gx, want[i].x) << i;
    EXPECT_EQ(gy, want[i].y) << i;
    EXPECT_EQ(width, want[i].width) << i;
    EXPECT_EQ(height, want[i].height) << i;
  }
  OS_WIN_OVERLAY_SET({});
  Turn();
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(x.Mapped(Window(OS_PRESENT_OVERLAY_HANDLE(i))));
}

// Builds the close request a window manager would send. With an empty event mask the server
// delivers it to the client that created the window, here the program, though the test's
// connection sends it.
void SendDelete(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", 0);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", 0));
  XSendEvent(d, w, 0, NoEventMask, &ev);
  XSync(d, 0);
}

TEST_F(PresentTest, TheWindowManagersCloseActsAsTheCloseBoxAndNeverQuits) {
  // the front document has the close box (a click on an inactive one's only activates it)
  QVVIEW* bare = New(0, 1, 400, 100, 200, 120);
  QVVIEW* doc = New(kQVVIEW_CLOSE, 0, 100, 100, 200, 120);
  Turn();
  SendDelete(x.D(), Xid(doc));
  ASSERT_TRUE(Xvfb::Until([&] { return Count(doc, kQVVIEW_MSG_CLOSE) > 0; }, Turn));
  SendDelete(x.D(), Xid(bare));
  for (int i = 0; i < 10; ++i) Turn();
  EXPECT_EQ(Count(doc, kQVVIEW_MSG_CLOSE), 1);
  EXPECT_EQ(Count(bare, kQVVIEW_MSG_CLOSE), 0);
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(bare));
  EXPECT_TRUE(OS_PRESENT_ATTACHED());
  EXPECT_TRUE(ap.running);
}

TEST_F(PresentTest, ADialogOnTheDisplayInDejaVuMeetsItsGolden) {
  // The golden needs the real font, so the pin from SetUp is lifted and the fonts already looked
  // up are forgotten. They are forgotten again at the end, so that later tests look them up
  // afresh.
  OS_TEXT_PIN_BOX_FONT(false);
  _QV_FONTS_FORGET();
  QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_DIALOG, RecordingHook, nullptr, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  QV_VIEW_SET_SIZE(w->view, 220, 80, 0);
  ASSERT_NE(Add(w, kQVELEM_LABEL, 1, {10, 10, 26, 210}, "Server Settings"), nullptr);
  ASSERT_NE(Add(w, kQVELEM_BUTTON, 2, {44, 130, 64, 200}, "OK"), nullptr);
  QV_WIND_SHOW(w);
  Turn();
  Turn();
  int gx = 0, gy = 0, width = 0, height = 0;
  ASSERT_TRUE(x.Geometry(Xid(w->view), &gx, &gy, &width, &height));
  const std::vector<std::uint32_t> shown = x.Image(Xid(w->view), width, height);
  ASSERT_EQ(shown.size(), std::size_t(width) * std::size_t(height));
  OS_SURFACE* s = OS_SURF_NEW(width, height, 32);
  ASSERT_NE(s, nullptr);
  for (int yy = 0; yy < height; ++yy)
    for (int xx = 0; xx < width; ++xx) {
      // Turns the server's 0xRRGGBB back into the surface's byte order with byte 0 cleared, so
      // that the golden is compared with what the display really shows and not with the
      // compositor's own image.
      const std::uint32_t p = shown[std::size_t(yy) * std::size_t(width) + std::size_t(xx)];
      std::uint8_t* to = OS_SURF_ROW(s, yy) + xx * 4;
      to[0] = 0;
      to[1] = std::uint8_t(p >> 16);
      to[2] = std::uint8_t(p >> 8);
      to[3] = std::uint8_t(p);
    }
  ExpectGolden(s, "present_dialog", 0.02);
  OS_SURF_DISPOSE(s);
  _QV_FONTS_FORGET();
}

// Uses no fixture, so no server is started. Each call must return without a display, and a beep
// made then is not counted.
TEST(PresentHeadless, ADisplayThatWillNotOpenLeavesNoPresenter) {
  EXPECT_FALSE(OS_PRESENT_OPEN("unix:65531"));
  EXPECT_FALSE(OS_PRESENT_ATTACHED());
  EXPECT_FALSE(OS_PRESENT_PUMP(0));
  OS_PRESENT_FLUSH();  // nothing to do, nothing breaks
  OS_PRESENT_BEEP();
  EXPECT_EQ(OS_PRESENT_BELLS(), 0u);
}

}  // namespace
