// The "Router Status" window of the built-in router on the window layer itself, with the controls'
// tree and typed fields and the box font: the rows an operator reads, a switch typed into the
// fields, the rates of a second, the window's smallest size and the tree's width, the close box
// and the window menu, and how it looks.
#include <algorithm>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_tn.h"
#include "controls/n_tv.h"
#include "framework/qv_async.h"
#include "framework/str.h"
#include "platform/os_input.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "ui/qv_wind_menu.h"

namespace {

// The first byte of a Pascal string is its length and the text follows without a terminator. A
// null pointer gives an empty string, so an unset cell reads as an empty one.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// Accepts whatever it is sent and keeps nothing. These tests read the window and the socket
// counters, not the data received.
u32 Quiet(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

// Runs the router against the window layer and controls proper. Each test registers sockets, turns
// the idle by hand with Pass, and then reads the tree's rows or the window's state.
class RouterStatusTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    // Has to come before the router is asked for, since the router's window is made along with it
    // and needs the tree and the number fields at that moment.
    N_CONTROLS_INSTALL();
    router = GVR_ROUTER_GET(0);
    ASSERT_NE(router, nullptr);
    window = router->window;
    ASSERT_TRUE(QV_WIND_EXISTS(window));
  }
  void TearDown() override {
    _GVR_KILL();  // the window goes while the window layer is still there
    ControlsFixture::TearDown();
  }

  static GVR_SOCKET* Socket(const char* name, u32 direction, u32 format = FOURCC("radi")) {
    GvrSocketDescription d{};
    QV_PSTR_FROM_C(d.name, name);
    d.dataFormat = format;
    d.ownerCode = FOURCC("TEST");
    // Sources are registered with kind 2 and destinations with kind 0. No router call is needed
    // afterwards, as registering with the built-in router also gives the socket its port number.
    return GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, direction, direction == kGVR_OUTPUT ? 2 : 0, &d, 0, Quiet, 0);
  }
  // One pass of the program's idle: the router's deliveries, its async tasks, the windows' idle.
  static void Pass() {
    // Deliveries come first and the windows' idle last, so what the window shows already includes
    // this pass. Drain then handles the events that the pass gave rise to.
    _GVR_IDLE(nullptr);
    _QV_ASYNC_IDLE(nullptr);
    _QV_WIND_IDLE_ALL();
    Drain();
  }
  NTREEVIEW* Tree() const { return static_cast<NTREEVIEW*>(router->tree); }
  // Every shown row of the tree, its cells joined by "|", as the tree's owner gives them.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    NTREEVIEW* tv = Tree();
    // A window without a tree gives no rows rather than a crash.
    for (u32 i = 0; tv && i < tv->shownCount; ++i) {
      QVTREEROW row{};
      _GVR_ROUTER_MONITOR_HOOK_TV(tv, kQV_TREE_MSG_ROW, tv->shown[i].item, &row, router);
      std::string line;
      for (u16 c = 0; c < row.cellCount; ++c) {
        if (c) line += '|';
        line += S(row.cells[c]);
      }
      rows.push_back(line);
    }
    return rows;
  }
  // Gives the first row that begins with the text, or an empty string if there is none. Sources
  // and destinations are both numbered from 001, so callers put the name into the text as well.
  std::string RowOf(const std::string& start) const {
    for (const std::string& r : Rows())
      if (r.rfind(start, 0) == 0) return r;
    return "";
  }
  static std::string Bytes(u64 n) {
    // Uses the program's own formatter, so the rate check depends on the number in the row and not
    // on how byte counts are worded.
    Str255 t;
    BYTECOUNT_TO_STRING(n, t);
    return S(t);
  }
  QVELEMENT* El(u16 index) const { return QV_ELEMENT_FIND_BY_INDEX(window->elements, index); }
  void Key(u8 c) {
    OS_INPUT_KEY(c, 0, 0);
    // Each key is handled before the next is sent, so a tab has moved the focus by the time the
    // following digit arrives.
    Drain();
  }

  GVR_ROUTER* router = nullptr;
  QVWIND* window = nullptr;
};

TEST_F(RouterStatusTest, RowsShowTheSwitchTypedIntoTheFieldsAndTheRatesOfASecond) {
  GVR_SOCKET* mic = Socket("Mic", kGVR_OUTPUT);
  ASSERT_NE(mic, nullptr);
  ASSERT_NE(Socket("Rec", kGVR_INPUT), nullptr);
  // The arguments after the router are source, destination and level: source 1 goes to destination
  // 1 on level 3.
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, 3));
  QV_WIND_SHOW(window);
  Pass();
  const std::vector<std::string> rows = Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], " Level 003 \"Uncompressed Audio\"");
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Sources"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Destinations"), rows.end());
  // The 16 characters are exactly the number, the name and the state cell. The description and
  // counters that follow are left out of the comparison.
  EXPECT_EQ(RowOf("001 \"Mic\"").substr(0, 16), "001 \"Mic\"|[USED]");
  EXPECT_EQ(RowOf("001 \"Rec\""), "001 \"Rec\" |001 => \"Mic\" ");

  // A second of 1000 bytes: the source's rate columns at the next idle.
  std::vector<u8> block(1000, 7);
  GVR_SOCKET_PUSH_DATA(mic, block.data(), u32(block.size()), kGVR_PUSH_STD, nullptr);
  // The first pass delivers the block. The rate appears after the clock has moved on by a full
  // second and a second pass has run.
  Pass();
  OS_CLOCK_ADVANCE_US(1000000);
  Pass();
  EXPECT_EQ(mic->bytesPerSecond, 1000u);
  const std::string micRow = RowOf("001 \"Mic\"");
  // 1000 bytes a second are 8000 bits. The bars at both ends make the two texts match as whole
  // neighbouring cells, not as parts of longer numbers.
  std::string rates = "|";
  rates += Bytes(1000);
  rates += '|';
  rates += Bytes(8000);
  rates += '|';
  EXPECT_NE(micRow.find(rates), std::string::npos) << micRow;

  // Typed by the operator: level 3, destination 1, source 0, and the switch button.
  QV_WIND_SETFOCUS(window, kGVR_ELEM_LEVEL);
  Drain();
  // The tabs lead from level to destination to source. The last one takes the focus out of the
  // source field before the button is pressed.
  for (u8 c : {u8('3'), u8('\t'), u8('1'), u8('\t'), u8('0'), u8('\t')}) Key(c);
  QVELEMENT* button = El(kGVR_ELEM_SWITCH);
  ASSERT_NE(button, nullptr);
  // QVPOINT takes the vertical coordinate first, so this is the middle of the button.
  Press(window, QVPOINT{i16((button->rect.top + button->rect.bottom) / 2), i16((button->rect.left + button->rect.right) / 2)});
  Pass();
  // Source 0 means no source, so the switch disconnects the destination, and the row of Mic loses
  // its mark as well.
  EXPECT_EQ(RowOf("001 \"Rec\""), "001 \"Rec\" |[OFF]");
  EXPECT_EQ(RowOf("001 \"Mic\"").find("[USED]"), std::string::npos);
}

TEST_F(RouterStatusTest, TheWindowKeepsItsSmallestSizeAndTheTreeFillsTheWidth) {
  QV_WIND_SHOW(window);
  Pass();
  struct Case {
    i16 width, height, wantWidth, wantHeight;
  };
  // 200 x 200 lies below the smallest size and ends as 300 x 400. 600 x 500 lies above it and is
  // taken as asked.
  for (const Case c : {Case{200, 200, 300, 400}, Case{600, 500, 600, 500}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // the grow box dragged by the operator, from its middle to where the new corner is to be
    u16 width = 0, height = 0;
    QV_VIEW_GET_SIZE(window->view, &width, &height);
    // The press starts 6 pixels in from the corner and ends 6 pixels in from the wanted one, so
    // the drag is the exact change in size. For 200 x 200 it ends at 194, 194.
    Press(window, QVPOINT{i16(height - 6), i16(width - 6)}, {{QVPOINT{i16(c.height - 6), i16(c.width - 6)}, 2}});
    Pass();
    QV_VIEW_GET_SIZE(window->view, &width, &height);
    EXPECT_EQ(width, c.wantWidth);
    EXPECT_EQ(height, c.wantHeight);
    QVELEMENT* tree = El(kGVR_ELEM_TREE);
    ASSERT_NE(tree, nullptr);
    // The tree has to follow the window: it is as wide as the window and its bottom edge lies on
    // the window's.
    EXPECT_EQ(tree->rect.right - tree->rect.left, c.wantWidth);
    EXPECT_EQ(tree->rect.bottom, c.wantHeight);
  }
}

TEST_F(RouterStatusTest, TheCloseBoxHidesTheWindowAndTheWindowMenuShowsItAgain) {
  Str255 t;
  QV_PSTR_FROM_C(t, "Window");
  QVMENU* menu = QV_MENU_NEW(kQVMENU_WINDOW, t);
  // The window list needs a menu with this id to go into, so the test builds one before it sets
  // the list up.
  for (const char* item : {"Arrange", "-", "Windows"}) {
    QV_PSTR_FROM_C(t, item);
    QV_MENU_APPEND_ITEM(menu, t, 0, 0);
  }
  QV_WIND_SHOW(window);
  Pass();
  ASSERT_TRUE(QV_VIEW_IS_VISIBLE(window->view));
  OS_INPUT_MOUSE_DOWN(OS_POINT{BoxCentre(window->view, kOS_PART_CLOSE).v, BoxCentre(window->view, kOS_PART_CLOSE).h}, 0);
  Drain();
  ASSERT_TRUE(QV_WIND_EXISTS(window)) << "hidden, not closed: the router keeps its window";
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(window->view));
  // Sets the list up after the window was hidden, so the entry found below belongs to a hidden
  // window.
  _QV_WIND_SETUP_WINDOWMENU();
  u16 item = 0;
  for (const QVWNDMENENTRY& e : gWNDMENTAB)
    if (e.window == window) item = e.item;
  // 0 is the starting value and stays if no entry names this window.
  ASSERT_NE(item, 0) << "the hidden window is listed";
  EXPECT_TRUE(_QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_WINDOW), item));
  Drain();
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(window->view));
}

TEST_F(RouterStatusTest, LooksAsTheGoldenDoes) {
  ASSERT_NE(Socket("Mic", kGVR_OUTPUT), nullptr);
  ASSERT_NE(Socket("Line", kGVR_OUTPUT), nullptr);
  ASSERT_NE(Socket("Rec", kGVR_INPUT), nullptr);
  ASSERT_NE(Socket("Meter", kGVR_INPUT, FOURCC("stvu")), nullptr);
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 2, 1, 3));
  QV_VIEW_SET_POS_EXTENDED(window->view, 40, 60, 1);
  QV_WIND_SHOW(window);
  Pass();
  OS_SURFACE* into = nullptr;
  ASSERT_TRUE(OS_WIN_COMPOSE_WINDOW(window->view->window, &into));
  // Written before the comparison, so the picture is there to look at when the comparison fails.
  OS_PNG_WRITE((ArtefactDir() / "router-status.png").string(), Snapshot(into));
  ExpectGolden(into, "router_status");
  // The composed surface belongs to the caller, who has to dispose of it.
  OS_SURF_DISPOSE(into);
}

}  // namespace

// ---- on a display of the test's own (Xvfb) through the X11 presenter ----

#include <X11/keysym.h>

#include "platform/os_present.h"
#include "support/xvfb.h"
#include "ui/qv_desktop.h"

namespace {

// The same window, but with its input and output going through an X server that the fixture
// starts. Keys and clicks enter at the server and come back as events, so a test has to keep
// turning the loop until they arrive.
class RouterStatusDisplayTest : public RouterStatusTest {
 protected:
  Xvfb x;
  void SetUp() override {
    RouterStatusTest::SetUp();
    // A skip leaves SetUp here, yet TearDown still runs. That is why TearDown asks whether the
    // presenter is attached before it closes anything.
    if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start(1024, 768));
    ASSERT_TRUE(OS_PRESENT_OPEN(x.Name()));
    QV_DESKTOP_CHANGED();
  }
  void TearDown() override {
    if (OS_PRESENT_ATTACHED()) {
      // The windows go while the presenter is still open, then the presenter, then the server. The
      // base class calls _GVR_KILL again afterwards, so that call has to bear being repeated.
      _GVR_KILL();
      _QV_WIND_KILL_ALL();
      OS_PRESENT_CLOSE();
    }
    x.Stop();
    RouterStatusTest::TearDown();
  }
  static void Turn() {
    OS_PRESENT_PUMP(0.005);
    // At most 50 events a turn, so a steady stream of them cannot keep the turn from reaching the
    // router and the flush.
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    _GVR_IDLE(nullptr);
    _QV_WIND_IDLE_ALL();
    OS_PRESENT_FLUSH();
  }
  // The middle of an element in the coordinates of the display. Elements are kept relative to
  // their window, while the server's clicks are given for the whole screen.
  QVPOINT OnDisplay(u16 element) const {
    const QVRECT r = El(element)->rect;
    QVPOINT local{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)}, global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(window->view, &local, &global);
    return global;
  }
  // Hides the fixture's mouse Press within this class. The five turns give the key time to travel
  // from the server to the focused field.
  void Press(unsigned long keysym) {
    x.Key(keysym, true);
    x.Key(keysym, false);
    for (int i = 0; i < 5; ++i) Turn();
  }
};

TEST_F(RouterStatusDisplayTest, ASwitchTypedAndClickedOnTheDisplay) {
  ASSERT_NE(Socket("Mic", kGVR_OUTPUT), nullptr);
  ASSERT_NE(Socket("Rec", kGVR_INPUT), nullptr);
  ASSERT_TRUE(GVR_ROUTER_SET_CROSS(0, 1, 1, 3));
  QV_WIND_SHOW(window);
  for (int i = 0; i < 10; ++i) Turn();
  const QVPOINT level = OnDisplay(kGVR_ELEM_LEVEL);
  x.Click(level.h, level.v);
  for (int i = 0; i < 5; ++i) Turn();
  for (unsigned long k : {XK_3, XK_Tab, XK_1, XK_Tab, XK_0, XK_Tab}) Press(k);
  const QVPOINT button = OnDisplay(kGVR_ELEM_SWITCH);
  x.Click(button.h, button.v);
  // The click takes an unknown time to come round, so the loop is turned until the row changes or
  // Until gives up.
  EXPECT_TRUE(Xvfb::Until([this] { return RowOf("001 \"Rec\"") == "001 \"Rec\" |[OFF]"; }, Turn));
  // The tree's rows are on the display: the selected level row's highlight is in the tree's top row.
  const QVPOINT tree = OnDisplay(kGVR_ELEM_TREE);
  const std::vector<std::uint32_t> shot = x.Image(x.Root(), 1024, 768);
  ASSERT_EQ(shot.size(), 1024u * 768u);
  int drawn = 0;
  // Samples every seventh pixel across 400 pixels of the row through the tree's middle, 58 at
  // most. A pixel counts as drawn if it differs from the screen's top left corner.
  for (int h = tree.h - 200; h < tree.h + 200; h += 7)
    if (h >= 0 && h < 1024 && shot[size_t(tree.v) * 1024 + size_t(h)] != shot[0]) ++drawn;
  EXPECT_GT(drawn, 0) << "the window is drawn on the display";
}

}  // namespace
