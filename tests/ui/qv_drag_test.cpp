// Drag and drop: drop registrations, the two mouse-move tests, the outline drag over the program's
// windows, and drags through the drag service with their drops delivered on the next asynchronous
// pass, all driven by the scripted polled mouse.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/mem.h"
#include "platform/os_drag.h"

#include "framework/qv_core.h"
#include "ui/cu.h"
#include "ui/qv_drag.h"
#include "wind_fixture.h"

namespace {

// Drives drags with a scripted list of timed mouse samples and checks where they end and who hears
// of them. QV_DRAG_RECT calls back as its outline moves over the program's windows; QV_DRAG
// returns once the mouse is up, but a drop reaches the target's hook later, when Pass runs the
// asynchronous step. The script must be set before the call, since it also brings the release that
// ends the drag. Points are mostly written in a window's own coordinates, vertical first, and
// turned into global ones. The callbacks collect what they saw in gOutlineCalls and gDrops.
constexpr u32 kSWAP = 0x73776170;  // 'swap'
constexpr u32 kTEXT = 0x54455854;  // 'TEXT'

// One call of the outline callback. Off every window the window is null and the point is global;
// otherwise the point is in that window's coordinates.
struct OutlineCall {
  QVWIND* window;
  QVPOINT point;
  bool cornerDrawn;  // the outline's start corner differs from the window's own pixel
};
std::vector<OutlineCall> gOutlineCalls;
// What RecordOutline answers; QV_DRAG_RECT hands it back as its own result.
u8 gOutlineAnswer = 1;
// The colour and place of the outline's first corner, to be set before the drag begins:
// RecordOutline compares the live pixel with this one.
OS_RGB gCornerBefore{};
OS_POINT gCorner{};

// Reads the window's surface directly. gCorner holds the vertical coordinate first, while the
// surface call takes the horizontal one first.
OS_RGB Corner(QVWIND* w) {
  OS_RGB c{};
  OS_SURF_GET_RGB(w->view->window->port, gCorner.h, gCorner.v, &c);
  return c;
}

u8 RecordOutline(QVWIND* w, QVPOINT p, void*) {
  bool drawn = false;
  if (w) {
    // Taken during the callback, while the outline is up. The outline is drawn by exclusive or, so
    // a pixel that differs from the one before the drag means it is there.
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
    // Drops what is left of an earlier script, then puts the mouse at the start before the first
    // sample is polled.
    OS_INPUT_RESET();
    OS_INPUT_MOUSE_MOVED(from);
    std::vector<OS_MOUSE_SAMPLE> s;
    for (auto& [p, ticks] : held) s.push_back({p, true, ticks});
    // The release at the end is what lets the drag finish. With no held points the button comes up
    // at the starting point, which is the plain-click case.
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
  // Killing element 1 takes its remaining registration with it and leaves element 2's alone; that
  // one goes with the window.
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
    // A tick is a sixtieth of a second, so 90 ticks are 1.5 s. Three pixels on either axis are too
    // few and four are enough. After 61 ticks the drag-start test has given up while the
    // mouse-move test still waits; after 150 both have.
    bool dragStart, mouseMove;
  } cases[] = {
      {"released at once", {}, false, false},
      {"3 px is not enough", {{{103, 97}, 5}}, false, false},
      {"4 px across", {{{100, 104}, 5}}, true, true},
      {"moved after 1.5 s", {{{100, 100}, 90}, {{110, 100}, 1}}, false, true},
      {"moved after 2.5 s", {{{100, 100}, 150}, {{110, 100}, 1}}, false, false},
      {"4 px after 30 ticks", {{{100, 100}, 30}, {{100, 104}, 1}}, true, true},
      {"4 px after 61 ticks", {{{100, 100}, 61}, {{100, 104}, 1}}, false, true},
  };
  for (const Case& c : cases) {
    Script(from, c.held);
    EXPECT_EQ(QV_DRAG_TEST_DRAG_START(), c.dragStart) << c.what;
    // The first test used up the script, so the same one is set again for the second.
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
  // Drawn first, so that the snapshot holds the finished window and a later difference can come
  // from the outline alone.
  QV_WIND_UPDATE(w);
  const OS_IMAGE before = Snapshot(w->view->window->port);
  QVRECT r{20, 30, 60, 50};
  gCorner = OS_POINT{20, 30};
  gCornerBefore = Corner(w);
  const QVPOINT start{25, 35};
  // The mouse rests at the start for two ticks, so the callback is also called before anything
  // moves. It then ends 20 down and 27 right, which takes the rect from 20, 30, 60, 50 to 40, 57,
  // 80, 77.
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
  // The mouse starts 5 below and 5 right of the rect's corner and keeps that offset. Let go at 30,
  // 10 in b, it leaves the corner at 25, 5.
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

// ---- drags through the drag service ----

// What a window hook saw of one drop: the entries' types and bytes and the first entry's fields.
struct Drop {
  QVWIND* window;
  u16 a, b;
  QVELEMENT* element;
  // Copied as bytes, because the entries' data is freed once the drop has been delivered.
  std::vector<std::pair<u32, std::string>> entries;
  u16 dropRow, dropColumn, count;
  QVELEMENT* target;
};
std::vector<Drop> gDrops;

// Copies what a drop message carries while the message is running, and passes it on with the rest
// to RecordingHook so that the hook counts still work. For a drop, a is the number of entries, b
// the element's index and x the address of the first entry.
u32 DropHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* user) {
  if (message == kQVDRAG_MSG_DROP) {
    Drop d{w, a, b, e, {}, 0, 0, 0, nullptr};
    const QVDRAGFLAVOR* list = reinterpret_cast<const QVDRAGFLAVOR*>(x);
    // A drop without a list is recorded too, with no entries and zero fields.
    for (u16 i = 0; list && i < a; ++i)
      d.entries.emplace_back(list[i].type, std::string(static_cast<const char*>(list[i].data), list[i].size));
    if (list) d.dropRow = list[0].dropRow, d.dropColumn = list[0].dropColumn, d.count = list[0].count,
              d.target = list[0].target;
    gDrops.push_back(d);
  }
  return RecordingHook(w, message, a, b, e, x, user);
}

class DropTest : public DragTest {
 protected:
  void SetUp() override {
    DragTest::SetUp();
    gDrops.clear();
    _QV_DRAG_INIT();
  }
  void TearDown() override {
    _QV_DRAG_KILL();
    DragTest::TearDown();
  }
  static QVWIND* Target(i16 h, i16 v) {
    QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, DropHook, nullptr, 0, nullptr, 0);
    QV_WIND_SHOW(w);
    QV_VIEW_SET_SIZE(w->view, 200, 150, 0);
    QV_VIEW_SET_POS_EXTENDED(w->view, h, v, 1);
    return w;
  }
  // The asynchronous pass that delivers what was dropped.
  static void Pass() { _QV_ASYNC_IDLE(nullptr); }
  // A drag of the flavours from an element; the mouse goes from the element's middle through the
  // points (local to `to`) and comes up at the last.
  static u8 DragTo(QVWIND* from, u16 index, QVDRAGFLAVOR* f, u16 count, QVWIND* to, std::vector<QVPOINT> path,
                   u16 options = 0) {
    // The element must exist; its middle is the starting point, so the drag begins inside the
    // source.
    const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(from->elements, index);
    const QVPOINT mid{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
    std::vector<std::pair<OS_POINT, u32>> held;
    for (QVPOINT p : path) held.push_back({Global(to, p), 1});
    Script(Global(from, mid), held);
    return QV_DRAG(from, index, f, count, nullptr, nullptr, options);
  }
  // The size leaves out the closing zero byte. Flags of 0 mean the text stays the caller's, which
  // it must here, as it points at a literal.
  static QVDRAGFLAVOR Text(const char* text) {
    return QVDRAGFLAVOR{kTEXT, const_cast<char*>(text), u32(std::strlen(text)), 0, 0, 0, nullptr, 0};
  }
};

TEST_F(DropTest, ADropReachesTheTargetsHookOnTheNextPassWithItsEntriesAndIsFreedAfter) {
  QVWIND* src = Target(50, 80);
  QVWIND* dst = Target(400, 80);
  Add(src, kQVELEM_USER, 1);
  Add(dst, kQVELEM_USER, 2, {20, 20, 60, 120});
  ASSERT_TRUE(QV_DRAG_ADD_ELEMENT_FLAVOR(dst, 2, kTEXT));
  // the caller's block is the drag's to free (flag 2)
  char* owned = static_cast<char*>(MEM_COPY_MEM("abc", 3, kMEM_CLEAR));
  QVDRAGFLAVOR f[2] = {Text("hello"), {0x73747566, owned, 3, 2, 0, 0, nullptr, 0}};
  Clear();
  EXPECT_EQ(DragTo(src, 1, f, 2, dst, {{25, 30}, {40, 50}}), 1);
  EXPECT_EQ(f[1].data, nullptr);
  EXPECT_NE(f[0].data, nullptr);  // flag 0: the owner's
  EXPECT_GE(HookCount(src, kQVDRAG_MSG_ENTER), 1);  // to every window, as it came over them
  EXPECT_GE(HookCount(dst, kQVDRAG_MSG_LEAVE), 1);
  EXPECT_TRUE(gDrops.empty());  // nothing inside the drag's own tracking
  Pass();
  ASSERT_EQ(gDrops.size(), 1u);
  const Drop& d = gDrops[0];
  EXPECT_EQ(d.window, dst);
  EXPECT_EQ(d.b, 2);
  EXPECT_EQ(d.a, 2);
  EXPECT_EQ(d.count, 2);
  EXPECT_EQ(d.target, QV_ELEMENT_FIND_BY_INDEX(dst->elements, 2));
  EXPECT_EQ(d.dropRow, 0);
  EXPECT_EQ(d.entries, (std::vector<std::pair<u32, std::string>>{{kTEXT, "hello"}, {0x73747566, "abc"}}));
  QVRECT r{};
  QV_DRAG_GET_DROPRECT(&r);  // the small box, where it was let go, in the target's coordinates
  // The box is 10 high and 40 wide and centred on the mouse: let go at 40, 50 it covers 35 to 45
  // down and 30 to 70 across.
  EXPECT_EQ(r.bottom - r.top, 10);
  EXPECT_EQ(r.right - r.left, 40);
  EXPECT_EQ((r.top + r.bottom) / 2, 40);
  EXPECT_EQ((r.left + r.right) / 2, 50);
  Pass();
  EXPECT_EQ(gDrops.size(), 1u);  // delivered once
  EXPECT_FALSE(QV_DRAG_DRAGGING());
}

TEST_F(DropTest, NothingIsDeliveredToAnElementThatWentBeforeThePassOrWhereNoneTakesTheFlavour) {
  QVWIND* src = Target(50, 80);
  QVWIND* dst = Target(400, 80);
  Add(src, kQVELEM_USER, 1);
  Add(dst, kQVELEM_USER, 2, {20, 20, 60, 120});
  QV_DRAG_ADD_ELEMENT_FLAVOR(dst, 2, kTEXT);
  QVDRAGFLAVOR f = Text("gone");
  DragTo(src, 1, &f, 1, dst, {{30, 30}});
  // The drop is already waiting for the old element. Delivery must go by the element itself, since
  // the index alone would find its successor.
  QV_ELEMENT_KILL(dst, QV_ELEMENT_FIND_BY_INDEX(dst->elements, 2));
  Add(dst, kQVELEM_USER, 2, {20, 20, 60, 120});  // another element under the same index
  Pass();
  EXPECT_TRUE(gDrops.empty());
  // a window that went
  QV_DRAG_ADD_ELEMENT_FLAVOR(dst, 2, kTEXT);
  DragTo(src, 1, &f, 1, dst, {{30, 30}});
  // Killed with a drop still pending for it; the pass must discard that without calling the hook.
  QV_WIND_KILL(dst);
  Pass();
  EXPECT_TRUE(gDrops.empty());
  // a registration for another flavour takes nothing; '****' takes anything
  dst = Target(400, 80);
  Add(dst, kQVELEM_USER, 2, {20, 20, 60, 120});
  QV_DRAG_ADD_ELEMENT_FLAVOR(dst, 2, kSWAP);
  DragTo(src, 1, &f, 1, dst, {{30, 30}});
  Pass();
  EXPECT_TRUE(gDrops.empty());
  // Added beside the 'swap' registration, so the one thing changed is that any flavour is now
  // taken.
  QV_DRAG_ADD_ELEMENT_FLAVOR(dst, 2, kQVDRAG_ANY);
  DragTo(src, 1, &f, 1, dst, {{30, 30}});
  Pass();
  EXPECT_EQ(gDrops.size(), 1u);
}

TEST_F(DropTest, DraggingSwitchedOffStartsNothingAndRefusalsAnswerZero) {
  QVWIND* src = Target(50, 80);
  Add(src, kQVELEM_USER, 1);
  QVDRAGFLAVOR f = Text("x");
  EXPECT_EQ(QV_DRAG(src, 9, &f, 1, nullptr, nullptr, 0), 0);  // no such element
  EXPECT_EQ(QV_DRAG(src, 1, nullptr, 1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(QV_DRAG(src, 1, &f, 0, nullptr, nullptr, 0), 0);
  QV_CORE_GET_BEHAVIOR()->windowFlags = 32;
  EXPECT_EQ(DragTo(src, 1, &f, 1, src, {{20, 50}}), 0);
  // dropped data is ignored too
  QV_DRAG_ADD_ELEMENT_FLAVOR(src, 1, kQVDRAG_ANY);
  // Called directly, since QV_DRAG no longer gets this far. The element would take any flavour, so
  // the refusal comes from the switch.
  EXPECT_EQ(_QV_DRAG_RECEIVE_HANDLER(src->view->window, _QV_DRAG_STATE(), nullptr), 0);
  Pass();
  EXPECT_TRUE(gDrops.empty());
}

TEST_F(DropTest, TheSourceTakesItsOwnDragOnlyWithDropOnSourceOnceTheMouseLeftIt) {
  QVWIND* w = Target(50, 80);
  Add(w, kQVELEM_USER, 1, {20, 20, 60, 120});
  QV_DRAG_ADD_ELEMENT_FLAVOR(w, 1, kTEXT);
  QVDRAGFLAVOR f = Text("self");
  // out of the element and back again
  DragTo(w, 1, &f, 1, w, {{100, 150}, {30, 30}});
  Pass();
  EXPECT_TRUE(gDrops.empty());
  // The same path as before: 100, 150 lies outside the element, 30, 30 inside. The option is the
  // one difference.
  DragTo(w, 1, &f, 1, w, {{100, 150}, {30, 30}}, kQVDRAG_ON_SOURCE);
  Pass();
  EXPECT_EQ(gDrops.size(), 1u);
}

TEST_F(DropTest, TwoFileEntriesOfferOneFileUrlTheLastOnesEscaped) {
  const std::string dir = home + "/a b";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/c#d") << "x";
  std::ofstream(home + "/first") << "y";
  QVDRAGFILE files[2]{};
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/first", &files[0].spec, 0));
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(dir + "/c#d", &files[1].spec, 0));
  files[0].fileType = files[1].fileType = 0x54455854;
  QVWIND* src = Target(50, 80);
  QVWIND* dst = Target(400, 80);
  Add(src, kQVELEM_USER, 1);
  Add(dst, kQVELEM_USER, 2, {20, 20, 60, 120});
  // The target asks for a file URL although the drag offers file records, so it is the URL made
  // from them that lets the drop happen.
  QV_DRAG_ADD_ELEMENT_FLAVOR(dst, 2, kQVDRAG_FURL);
  QVDRAGFLAVOR f[2] = {{kQVDRAG_HFS, &files[0], sizeof(QVDRAGFILE), 0, 0, 0, nullptr, 0},
                       {kQVDRAG_HFS, &files[1], sizeof(QVDRAGFILE), 0, 0, 0, nullptr, 0}};
  DragTo(src, 1, f, 2, dst, {{30, 30}});
  Pass();
  ASSERT_EQ(gDrops.size(), 1u);
  int urls = 0, hfs = 0;
  for (const auto& [type, bytes] : gDrops[0].entries) {
    if (type == kQVDRAG_FURL) {
      ++urls;
      EXPECT_EQ(bytes, "file://" + home + "/a%20b/c%23d");
    }
    if (type == kQVDRAG_HFS) {
      ++hfs;
      // the first file record comes back as our own record
      ASSERT_EQ(bytes.size(), sizeof(QVDRAGFILE));
      QVDRAGFILE back{};
      std::memcpy(&back, bytes.data(), sizeof back);
      std::string path;
      ASSERT_TRUE(FT_SPEC_TO_HOST_PATH(&back.spec, &path));
      EXPECT_EQ(path, home + "/first");
      EXPECT_EQ(back.fileType, 0x54455854u);
    }
  }
  EXPECT_EQ(urls, 1);
  EXPECT_EQ(hfs, 1);  // one item: its first 'hfs ' flavour
}

TEST_F(DropTest, FileUrlsEscapeEveryByteOutsideTheUnreservedSetAndRefuseWhatDoesNotFit) {
  struct Case {
    std::string path;
    bool fits;
    std::string url;
  } cases[] = {
      {"/tmp/a b/c#d", true, "file:///tmp/a%20b/c%23d"},
      {"/x/A-z_0.9~", true, "file:///x/A-z_0.9~"},
      {"/%?&:;=+@\x7f\xe9", true, "file:///%25%3F%26%3A%3B%3D%2B%40%7F%E9"},
      {"/" + std::string(247, 'a'), true, "file:///" + std::string(247, 'a')},  // 255 in all
      {"/" + std::string(248, 'a'), false, ""},
      {"/" + std::string(83, ' '), false, ""},  // escaping makes it too long
  };
  for (const Case& c : cases) {
    // The scheme takes 7 bytes, the slash 1 and 247 letters bring it to 255, which with the
    // closing zero fills the buffer; one more doesn't fit. 83 spaces become 249 bytes, 257 in all.
    char url[256] = "untouched";
    EXPECT_EQ(_QV_DRAG_FILE_URL(c.path.c_str(), url, sizeof url), c.fits) << c.path;
    if (c.fits) {
      EXPECT_EQ(std::string(url), c.url);
    }
  }
}

TEST_F(DropTest, TheOutlineOfADragIsShownOnTheOverlayAndGoneAfter) {
  QVWIND* src = Target(50, 80);
  Add(src, kQVELEM_USER, 1);
  std::vector<std::vector<OS_RECT>> seen;
  // The overlay is up just while the drag runs, so it is copied at each idle call from inside the
  // drag.
  OS_DRAG_SET_IDLE([](void* r) { static_cast<std::vector<std::vector<OS_RECT>>*>(r)->push_back(OS_WIN_OVERLAY()); },
                   &seen);
  QVDRAGFLAVOR f = Text("o");
  DragTo(src, 1, &f, 1, src, {{60, 70}, {65, 90}});
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen.back().size(), 1u);
  const OS_RECT box = seen.back()[0];
  EXPECT_EQ(box.bottom - box.top, 10);
  EXPECT_EQ(box.right - box.left, 40);
  const OS_POINT at = Global(src, {65, 90});
  EXPECT_EQ((box.top + box.bottom) / 2, at.v);  // it follows the mouse
  EXPECT_EQ((box.left + box.right) / 2, at.h);
  EXPECT_TRUE(OS_WIN_OVERLAY().empty());
  EXPECT_EQ(CU_GET(), 0);
}

}  // namespace
