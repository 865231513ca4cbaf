// Players on the window layer itself, with the controls' typed text fields: the text viewer's
// read-only "Monaco" field over the 'WIND' element (its size from the element's width, its text
// as texts are selected and unloaded, gone with the player), and the movie player's full screen on
// a window over the whole screen; on a display of the test's own (Xvfb) through the X11 presenter,
// that window and the presenter's own grant in the display's full-screen state, and none without
// the window layer.
#include <fstream>
#include <string>

#include "controls/controls_fixture.h"
#include "controls/n_tn.h"
#include "framework/mem.h"
#include "media/qt.h"
#include "players/mpr_fixture.h"
#include "streams/gvr_socket.h"
#include "ui/qv_texted.h"

namespace {

constexpr u32 kTV = 27;
constexpr u32 kQT = 0x5102;

class PlayerWindowTest : public PlayerTestOn<ControlsFixture> {
 protected:
  QVWIND* w = nullptr;
  u32 handle = 0;

  void SetUp() override {
    PlayerTestOn<ControlsFixture>::SetUp();
    N_CONTROLS_INSTALL();  // as the program does at start
    w = Window(640, 400);
    handle = MPR_HANDLE_NEW(kMPR_HANDLE_WINDOW, w);
  }
  void TearDown() override {
    MPR_KILL();
    MPR_HANDLE_FREE(handle);
    _GVR_KILL();
    PlayerTestOn<ControlsFixture>::TearDown();
  }
  i32 Command(u32 id, u16 cmd, const void* data = nullptr, u32 clipRef = 0) {
    done.clear();
    EXPECT_TRUE(Send(id, cmd, data, nullptr, 0, clipRef));
    Idle(2);
    return done.empty() ? 99 : done.back().error;
  }
  i32 Prop(u32 id, u32 code, f32 value, u32 object = 0) {
    auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), kMEM_CLEAR));
    prop->code = code;
    prop->value = value;
    prop->object = object;
    const i32 e = Command(id, kMPR_SET_PROPS, prop);
    MEM_DISPOSE_PTR(&prop);
    return e;
  }
  // A text of the home folder; its clip ref, 0 when refused.
  u32 Open(const char* name, const std::string& text) {
    std::ofstream(home + "/" + name, std::ios::binary) << text;
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_FILE;
    QV_PSTR_FROM_C(c.name, name, 63);
    return Command(kTV, kMPR_OPEN_PLAY, &c) == 0 ? done.back().clipRef : 0;
  }
  // The one typed text field of the window, if any.
  QVELEMENT* Field() const {
    for (QVELEMENT* e = w->elements; e; e = e->next)
      if (e->kind == kQVELEM_TEXTFIELD) return e;
    return nullptr;
  }
  static NTEXTFIELD* Of(QVELEMENT* e) { return static_cast<NTEXTFIELD*>(e->controlState); }
  static std::string Text(QVELEMENT* e) {
    QVTEXTED* t = QV_TEXTED_FIND_BY_ELEMENT(e);
    if (!t) return "<none>";
    std::string s(QV_TEXTED_COUNT_TEXT(t), '\0');
    if (!s.empty()) QV_TEXTED_GET_TEXT(t, s.data(), i32(s.size()), 0);
    return s;
  }
  static bool Shown(const QVELEMENT* e) { return e->flags & kQVELEM_VISIBLE; }
  // The shown window of the full-screen class, if any.
  static QVWIND* FullScreenWindow() {
    for (QVWIND* x = gWINDLIST; x; x = x->next)
      if (x->classId == FOURCC("FULL") && x->view && QV_VIEW_IS_VISIBLE(x->view)) return x;
    return nullptr;
  }
};

TEST_F(PlayerWindowTest, TheTextViewersFieldTakesItsSizeFromTheElementsWidth) {
  StartWith({Setup(kMPR_TEXT, "Wire", kTV)});
  struct Case {
    i16 width;
    u16 size;
  };
  for (const Case c : {Case{400, 14}, Case{300, 9}, Case{360, 14}}) {
    SCOPED_TRACE(c.width);
    Add(w, kQVELEM_USER, 3, {20, 10, 220, i16(10 + c.width)});
    ASSERT_EQ(Prop(kTV, FOURCC("WIND"), 3, handle), 0);
    QVELEMENT* e = Field();
    ASSERT_NE(e, nullptr) << "a typed field over the element";
    const NTEXTFIELD* f = Of(e);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->fontName + 1), f->fontName[0]), "Monaco");
    EXPECT_EQ(f->fontSize, c.size);
    EXPECT_EQ(f->type, kNTN_LINES);
    EXPECT_TRUE(f->state & kNTN_STATE_READ_ONLY);
    EXPECT_EQ(e->rect.top, 20);
    EXPECT_EQ(e->title[0], 0) << "no label";
    EXPECT_FALSE(Shown(e)) << "hidden until a text is selected";
    int fields = 0;
    for (QVELEMENT* x = w->elements; x; x = x->next) fields += x->kind == kQVELEM_TEXTFIELD;
    EXPECT_EQ(fields, 1) << "a new output replaces the old field";
  }
  // The whole view when the index is 0: 640 pixels wide.
  ASSERT_EQ(Prop(kTV, FOURCC("WIND"), 0, handle), 0);
  ASSERT_NE(Field(), nullptr);
  EXPECT_EQ(Of(Field())->fontSize, 14);
  // The player's end takes the field (and its scroll bar) away.
  MPR_KILL();
  EXPECT_EQ(Field(), nullptr);
  for (QVELEMENT* x = w->elements; x; x = x->next) EXPECT_NE(x->kind, kQVELEM_SLIDER);
}

TEST_F(PlayerWindowTest, TheSelectedTextIsShownAndUnloadingItHidesTheField) {
  StartWith({Setup(kMPR_TEXT, "Wire", kTV)});
  Add(w, kQVELEM_USER, 3, {20, 10, 220, 410});
  ASSERT_EQ(Prop(kTV, FOURCC("WIND"), 3, handle), 0);
  // Longer than a one-line field holds, with line breaks.
  std::string story;
  for (int i = 0; i < 60; ++i) story += "Line " + std::to_string(i) + " of the evening news\r";
  const u32 a = Open("a.txt", story), b = Open("b.txt", "Weather: dry");
  ASSERT_TRUE(a && b);
  QVELEMENT* e = Field();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Text(e), story) << "the first text loaded is selected, whole";
  EXPECT_TRUE(Shown(e));
  ASSERT_EQ(Command(kTV, kMPR_SELECT, nullptr, b), 0);
  EXPECT_EQ(Text(e), "Weather: dry");
  // Read-only: typing changes nothing.
  QV_WIND_SETFOCUS(w, i16(e->index));
  Drain();
  for (char k : std::string("xyz\b")) OS_INPUT_KEY(u8(k), 0, 0);
  Drain();
  EXPECT_EQ(Text(e), "Weather: dry");
  QV_UI()->elementSetProperty(w, e->index, kNTN_PROP_READ_ONLY, 0);
  for (char k : std::string("!")) OS_INPUT_KEY(u8(k), 0, 0);
  Drain();
  EXPECT_NE(Text(e), "Weather: dry") << "the keys reach the field once it may be edited";
  QV_UI()->elementSetProperty(w, e->index, kNTN_PROP_READ_ONLY, 1);
  ASSERT_EQ(Command(kTV, kMPR_SELECT, nullptr, b), 0);
  EXPECT_EQ(Text(e), "Weather: dry");
  // Unloading another text leaves the field; unloading the shown one empties and hides it.
  ASSERT_EQ(Command(kTV, kMPR_CLOSE_PLAY, nullptr, a), 0);
  EXPECT_EQ(Text(e), "Weather: dry");
  EXPECT_TRUE(Shown(e));
  ASSERT_EQ(Command(kTV, kMPR_CLOSE_PLAY, nullptr, b), 0);
  EXPECT_EQ(Text(e), "");
  EXPECT_FALSE(Shown(e));
  // A text loaded now is selected and shown again.
  ASSERT_NE(Open("c.txt", "Sport"), 0u);
  EXPECT_EQ(Text(e), "Sport");
  EXPECT_TRUE(Shown(e));
}

TEST_F(PlayerWindowTest, TheMoviePlayersFullScreenIsAWindowOverTheWholeScreen) {
  QT_INIT();
  StartWith({Setup(kMPR_QT, "QT", kQT)});
  ASSERT_EQ(FullScreenWindow(), nullptr);
  ASSERT_EQ(Prop(kQT, FOURCC("FULL"), 2), 0);  // fewer screens: the main one
  QVWIND* full = FullScreenWindow();
  ASSERT_NE(full, nullptr);
  u16 h = 0, v = 0, width = 0, height = 0;
  QV_VIEW_GET_POS(full->view, &h, &v);
  QV_VIEW_GET_SIZE(full->view, &width, &height);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  ASSERT_EQ(Prop(kQT, FOURCC("FULL"), 0), 0);
  EXPECT_EQ(FullScreenWindow(), nullptr) << "ended";
  ASSERT_EQ(Prop(kQT, FOURCC("FULL"), 1), 0);
  ASSERT_NE(FullScreenWindow(), nullptr);
  MPR_KILL();
  EXPECT_EQ(FullScreenWindow(), nullptr) << "ended with the player";
}

}  // namespace

// Xlib last: its macros must not meet the test framework's names.
#include "platform/os_event.h"
#include "platform/os_fullscreen.h"
#include "platform/os_present.h"
#include "platform/os_x11.h"
#include "support/xvfb.h"
#include "ui/qv_desktop.h"

namespace {

class PlayerDisplayTest : public PlayerWindowTest {
 protected:
  Xvfb x;
  void SetUp() override {
    PlayerWindowTest::SetUp();
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
  }
  void TearDown() override {
    MPR_KILL();
    OS_PRESENT_CLOSE();
    x.Stop();
    PlayerWindowTest::TearDown();
  }
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_PRESENT_FLUSH();
  }
  // The window's _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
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
  // Every shown top-level window of the display in the full-screen state.
  int FullScreenWindowsShown() const {
    int n = 0;
    for (::Window w : x.Stacking()) n += x.Mapped(w) && FullScreenState(w);
    return n;
  }
  // Shown over the whole display, the window manager's to place, in the full-screen state.
  void ExpectCoversTheDisplay(OS_WINDOW* w) {
    ::Window xid = 0;
    ASSERT_TRUE(Xvfb::Until([&] { return (xid = OS_X11_HANDLE(w)) != 0 && x.Mapped(xid); }, Turn));
    EXPECT_FALSE(x.OverrideRedirect(xid));
    EXPECT_TRUE(FullScreenState(xid));
    int left = -1, top = -1, width = 0, height = 0;
    ASSERT_TRUE(x.Geometry(xid, &left, &top, &width, &height));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
  }
};

TEST_F(PlayerDisplayTest, FullOneShowsTheMoviePlayersWindowInTheDisplaysFullScreenState) {
  QT_INIT();
  StartWith({Setup(kMPR_QT, "QT", kQT)});
  ASSERT_EQ(Prop(kQT, FOURCC("FULL"), 1), 0);
  QVWIND* full = FullScreenWindow();
  ASSERT_NE(full, nullptr);
  OS_WINDOW* os = full->view->window;
  ExpectCoversTheDisplay(os);
  EXPECT_EQ(FullScreenWindowsShown(), 1);
  // Back: the window and its display window go.
  ASSERT_EQ(Prop(kQT, FOURCC("FULL"), 0), 0);
  EXPECT_EQ(FullScreenWindow(), nullptr);
  EXPECT_TRUE(Xvfb::Until([&] { return FullScreenWindowsShown() == 0; }, Turn));
}

TEST_F(PlayerDisplayTest, ThePresenterGrantsItsScreensWhileAttached) {
  OS_WINDOW* w = nullptr;
  void* restore = nullptr;
  ASSERT_TRUE(OS_FULLSCREEN_BEGIN(0, 51, &w, &restore));
  ASSERT_TRUE(OS_WIN_EXISTS(w));
  EXPECT_EQ(OS_FULLSCREEN_SCREEN_OF(w), 0);
  ExpectCoversTheDisplay(w);
  // The display has one screen: a second is not in the list.
  OS_WINDOW* other = nullptr;
  void* otherRestore = nullptr;
  EXPECT_FALSE(OS_FULLSCREEN_BEGIN(1, 51, &other, &otherRestore));
  EXPECT_EQ(other, nullptr);
  OS_FULLSCREEN_END(restore);
  EXPECT_FALSE(OS_WIN_EXISTS(w));
  EXPECT_TRUE(Xvfb::Until([&] { return FullScreenWindowsShown() == 0; }, Turn));
  // Detached, the program is headless and nothing grants full screen.
  OS_PRESENT_CLOSE();
  EXPECT_FALSE(OS_FULLSCREEN_BEGIN(0, 51, &w, &restore));
  EXPECT_EQ(w, nullptr);
}

TEST_F(PlayerDisplayTest, WithoutTheWindowLayerFullStaysPending) {
  // As under --no-ui: the player takes the property and shows nothing, on any screen.
  QV_UI_INSTALL(nullptr);
  QT_INIT();
  StartWith({Setup(kMPR_QT, "QT", kQT)});
  EXPECT_EQ(Prop(kQT, FOURCC("FULL"), 1), 0);
  for (int i = 0; i < 5; ++i) Turn();
  EXPECT_EQ(FullScreenWindow(), nullptr);
  EXPECT_EQ(FullScreenWindowsShown(), 0);
  MPR_KILL();
  QV_UI_INSTALL(QV_UI_TABLE());
}

}  // namespace
