// The "Router Status" window through a recording window layer: how it is made, what its fields
// switch, and the texts of its tree's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "framework/qv_ui_services.h"
#include "media/def.h"
#include "streams/streams_fixture.h"

// Stands in for the window layer's record. It lies outside the unnamed namespace so that it is the
// very QVWIND that the service table's functions are declared with. The router sees just a
// pointer, while the tests read what was recorded.
struct QVWIND {
  i16 layout;
  u32 flags;
  u32 windowClass;
  QVWINDHOOK hook;
  void* userData;
  std::string title;
  int shown = 0;
  i16 minWidth = 0, minHeight = 0;
  std::map<u16, std::string> labels;
  std::map<u16, std::pair<f64, f64>> ranges;
  // Set by a test to play the operator's typing. An element that was not set reads as 0.
  std::map<u16, f64> values;
  std::vector<u16> focus;
};

namespace {

struct FakeItem {
  void* parent;
  std::uintptr_t user;
  u32 kind;
};

struct FakeTree {
  QVWIND* window;
  u16 element;
  std::string title;
  QVTREEHOOK hook;
  void* userData;
  std::vector<i16> icons;
  std::vector<std::string> columns;
  // Held by pointer because an item's address is the handle given to the router, and it must stay
  // the same while the vector grows.
  std::vector<std::unique_ptr<FakeItem>> items;
  int builds = 0, draws = 0;
};

// The functions put into the service table. They are static because the table holds plain function
// pointers, so what they record is static too and has to be cleared for each test. They store or
// count and draw nothing.
struct FakeUi {
  static inline std::vector<std::unique_ptr<QVWIND>> windows;
  static inline std::vector<std::unique_ptr<FakeTree>> trees;
  static inline bool refuse = false;
  static inline int killedTrees = 0;

  static QVWIND* New(i16 layout, u32 flags, QVWINDHOOK hook, void* userData, u32 windowClass) {
    if (refuse) return nullptr;
    // Stored before the hook is called, since the hook already gets the pointer. If the hook
    // refuses, the record is removed again and the caller gets null.
    windows.push_back(std::make_unique<QVWIND>());
    QVWIND* w = windows.back().get();
    w->layout = layout;
    w->flags = flags;
    w->windowClass = windowClass;
    w->hook = hook;
    w->userData = userData;
    // as the window layer does: a nonzero answer to 18 refuses the window
    if (hook(w, 18, 0, 0, nullptr, 0, userData)) {
      windows.pop_back();
      return nullptr;
    }
    return w;
  }
  // Plays the window layer sending a message. The element concerned goes into the fourth argument,
  // and the answer is the hook's own.
  static u32 Send(QVWIND* w, i16 message, u16 b = 0) { return w->hook(w, message, 0, b, nullptr, 0, w->userData); }
  static void Title(QVWIND* w, ConstStringPtr t) { w->title = P2S(t); }
  static void Show(QVWIND* w) { ++w->shown; }
  static void MinSize(QVWIND* w, i16 width, i16 height) { w->minWidth = width, w->minHeight = height; }
  // Sends message 20 but keeps the record, so a test can still look at a window after it was
  // closed.
  static void Close(QVWIND* w) { Send(w, 20); }
  static u8 Field(QVWIND* w, u16 e, ConstStringPtr label, u16 type, u16 options, f64 lo, f64 hi) {
    // Checked for each field the router sets up, so a field with another type or other options
    // fails the test that made it.
    EXPECT_EQ(type, 3);
    EXPECT_EQ(options, 6);
    w->labels[e] = P2S(label);
    w->ranges[e] = {lo, hi};
    return 1;
  }
  static f64 Value(QVWIND* w, u16 e) { return w->values[e]; }
  static void Focus(QVWIND* w, u16 e) { w->focus.push_back(e); }
  static void* TreeNew(QVWIND* w, u16 e, ConstStringPtr title, u16, u16, QVTREEHOOK hook, u32, void* user) {
    trees.push_back(std::make_unique<FakeTree>());
    FakeTree* t = trees.back().get();
    t->window = w;
    t->element = e;
    t->title = P2S(title);
    t->hook = hook;
    t->userData = user;
    return t;
  }
  // The index is 100 plus the number of icons so far, the new one included: 3950 gets 101, 3951
  // gets 102 and 3952 gets 103. Starting above 100 keeps an index from being mistaken for a
  // position in the list.
  static u8 Icon(void* tree, i16 id, u16, u16, u16* index) {
    auto* t = static_cast<FakeTree*>(tree);
    t->icons.push_back(id);
    *index = u16(100 + t->icons.size());
    return 1;
  }
  static u8 Column(void* tree, ConstStringPtr title, u16 width, u8) {
    EXPECT_EQ(width, 100);
    static_cast<FakeTree*>(tree)->columns.push_back(P2S(title));
    return 1;
  }
  static void* Add(void* tree, void* parent, std::uintptr_t user, u8, u32 kind) {
    auto* t = static_cast<FakeTree*>(tree);
    t->items.push_back(std::make_unique<FakeItem>(FakeItem{parent, user, kind}));
    return t->items.back().get();
  }
  static u8 Delete(void* tree, void* item, u8, u8) {
    auto& v = static_cast<FakeTree*>(tree)->items;
    // The item goes with its direct children, and nothing deeper is looked for. The item is
    // compared by address and not read, so it does not matter that it may be freed along the way.
    std::erase_if(v, [&](const std::unique_ptr<FakeItem>& i) { return i.get() == item || i->parent == item; });
    return 1;
  }
  // Copies out the kind as 4 bytes or the user value at pointer size. Another property still
  // answers 1 but leaves the output as it was.
  static u8 Property(void*, void* item, u16 property, void* out) {
    auto* i = static_cast<FakeItem*>(item);
    if (property == kQV_TREE_ITEM_KIND) std::memcpy(out, &i->kind, 4);
    if (property == kQV_TREE_ITEM_USER) std::memcpy(out, &i->user, sizeof i->user);
    return 1;
  }
  static u8 Build(void* tree) { return ++static_cast<FakeTree*>(tree)->builds, 1; }
  static void Draw(void* tree) { ++static_cast<FakeTree*>(tree)->draws; }
  // Counts the call and keeps the record, so the tests can check that the tree was disposed of
  // once.
  static void Kill(void*) { ++killedTrees; }

  // Every row's texts, "|" between the cells, in the order the items were added.
  static std::vector<std::string> Rows(FakeTree* t) {
    std::vector<std::string> rows;
    for (auto& i : t->items) {
      QVTREEROW row;
      EXPECT_EQ(t->hook(t, kQV_TREE_MSG_ROW, i.get(), &row, t->userData), 1u);
      std::string s;
      for (u16 c = 0; c < row.cellCount; ++c) s += (c ? "|" : "") + P2S(row.cells[c]);
      rows.push_back(s);
    }
    return rows;
  }
};

class WindowTest : public StreamsTest {
 protected:
  // A member, because the installed table is used through its address. It has to stay alive until
  // TearDown has taken it out again.
  QVUISERVICES ui{};
  void SetUp() override {
    StreamsTest::SetUp();
    // The records are static and outlive a test, so those of the last one are dropped before the
    // router makes a new window.
    FakeUi::windows.clear();
    FakeUi::trees.clear();
    FakeUi::refuse = false;
    FakeUi::killedTrees = 0;
    ui.windowNewExt = FakeUi::New;
    ui.windowSetTitle = FakeUi::Title;
    ui.windowShowPrefered = FakeUi::Show;
    ui.windowSetMinSize = FakeUi::MinSize;
    ui.windowClose = FakeUi::Close;
    ui.numberFieldInit = FakeUi::Field;
    ui.numberFieldValue = FakeUi::Value;
    ui.focusChainAdd = FakeUi::Focus;
    ui.treeNew = FakeUi::TreeNew;
    ui.treeAddIcon = FakeUi::Icon;
    ui.treeAddColumn = FakeUi::Column;
    ui.treeAddItem = FakeUi::Add;
    ui.treeDeleteItem = FakeUi::Delete;
    ui.treeGetItemProperty = FakeUi::Property;
    ui.treeBuildArray = FakeUi::Build;
    ui.treeDraw = FakeUi::Draw;
    ui.treeKill = FakeUi::Kill;
    QV_UI_INSTALL(&ui);
  }
  void TearDown() override {
    _MST_KILL();
    _GVR_KILL();  // closes the windows while the fake layer is still installed
    // Taken out after the router has closed its windows and before the table itself goes with the
    // fixture.
    QV_UI_INSTALL(nullptr);
    StreamsTest::TearDown();
  }
};

TEST_F(WindowTest, TheRouterMakesItsStatusWindow) {
  GVR_ROUTER* r = GVR_ROUTER_GET(0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(FakeUi::windows.size(), 1u);
  QVWIND* w = FakeUi::windows[0].get();
  EXPECT_EQ(r->window, w);
  EXPECT_EQ(w->layout, 3952);
  EXPECT_EQ(w->flags, 0x4067u);
  EXPECT_EQ(w->windowClass, FOURCC("gvrn"));
  // The window carries its router as user data, which is how the hook gets from a message back to
  // the router.
  EXPECT_EQ(w->userData, r);
  EXPECT_EQ(w->title, "Built-in Router");
  EXPECT_EQ(w->shown, 0);  // hidden until asked for, as its layout is
  EXPECT_EQ(w->labels[kGVR_ELEM_LEVEL], "Level");
  EXPECT_EQ(w->labels[kGVR_ELEM_DESTINATION], "Destination");
  EXPECT_EQ(w->labels[kGVR_ELEM_SOURCE], "Source");
  EXPECT_EQ(w->ranges[kGVR_ELEM_LEVEL], (std::pair<f64, f64>{1, 65535}));
  // Source starts at 0 and level at 1, because source 0 is how an operator switches a destination
  // off.
  EXPECT_EQ(w->ranges[kGVR_ELEM_SOURCE], (std::pair<f64, f64>{0, 65535}));
  // The order of adding matters: it is the path that a tab takes through the fields.
  EXPECT_EQ(w->focus, (std::vector<u16>{kGVR_ELEM_LEVEL, kGVR_ELEM_DESTINATION, kGVR_ELEM_SOURCE}));
  EXPECT_EQ(w->minWidth, 300);
  EXPECT_EQ(w->minHeight, 400);
  ASSERT_EQ(FakeUi::trees.size(), 1u);
  FakeTree* t = FakeUi::trees[0].get();
  EXPECT_EQ(t->title, "Router Status");
  EXPECT_EQ(t->icons, (std::vector<i16>{3950, 3951, 3952}));
  EXPECT_EQ(t->columns,
            (std::vector<std::string>{"Connected", "Description", "Bytes/Sec", "bps", "Total RXD", "Total TXD"}));
}

TEST_F(WindowTest, ALayerThatRefusesTheWindowFailsTheRouter) {
  FakeUi::refuse = true;
  Str255 name;
  QV_PSTR_FROM_C(name, "Second");
  EXPECT_EQ(GVR_ROUTER_NEW(name), nullptr);
  // The built-in router meets the same refusal. A router whose window cannot be made is not left
  // behind half finished.
  EXPECT_EQ(GVR_ROUTER_GET(0), nullptr);
}

TEST_F(WindowTest, TheSwitchButtonSetsTheCrosspointOfTheFields) {
  Source("Mic");
  Peer* line = Source("Line");
  Dest("Rec");
  // Registering the first socket has already made the built-in router, and with it this window.
  QVWIND* w = FakeUi::windows[0].get();
  w->values[kGVR_ELEM_LEVEL] = 3;
  w->values[kGVR_ELEM_DESTINATION] = 1;
  w->values[kGVR_ELEM_SOURCE] = 2;
  // Message 14 with the button's element makes the hook read the three fields: level 3,
  // destination 1, source 2.
  FakeUi::Send(w, 14, kGVR_ELEM_SWITCH);
  u16 n = 0;
  // Sources are numbered in the order they were registered, so 2 is Line. The call returns its
  // socket and puts the number into n.
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(0, &n, 1, 3), line->socket);
  EXPECT_EQ(n, 2);
  // Another element switches nothing.
  w->values[kGVR_ELEM_SOURCE] = 0;
  // The source field now holds 0, so if this message were taken for the button, the crosspoint
  // would be cleared and the next check would fail.
  FakeUi::Send(w, 14, kGVR_ELEM_TREE);
  EXPECT_EQ(GVR_ROUTER_GET_CROSS(0, &n, 1, 3), line->socket);
}

TEST_F(WindowTest, RowsShowLevelsSourcesAndDestinations) {
  Peer* mic = Source("Mic");
  Dest("Rec");
  Dest("Spare");
  // Peers are kept in the order they were made: 0 is Mic, 1 is Rec and 2 is Spare.
  Connect(mic, &peers[1]);
  // The counters are set by hand, so the texts can be checked without a clock or any delivery.
  mic->socket->bytesPerSecond = 125;
  mic->socket->bytesPushed = 2500;
  mic->socket->bytesDelivered = 1000;
  FakeTree* t = FakeUi::trees[0].get();
  const std::vector<std::string> rows = FakeUi::Rows(t);
  // One level, its two headings and three sockets.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], " Level 003 \"Uncompressed Audio\"");
  EXPECT_EQ(rows[1], "Sources");
  EXPECT_EQ(rows[2], "Destinations");
  Str255 description;
  DEF_DATADESCRIPTION_TOSTRING(&mic->socket->data, description);
  // The 125 bytes a second are 1000 bits, shown as 1 Kb, so a Kb is 1000 here. The pushed 2500
  // bytes stand under Total RXD and the delivered 1000 under Total TXD, as seen from the router.
  EXPECT_EQ(rows[3], "001 \"Mic\"|[USED]|" + P2S(description) + "|125 bytes|1 Kb|2.500 Kb|1 Kb");
  EXPECT_EQ(rows[4], "001 \"Rec\" |001 => \"Mic\" ");
  EXPECT_EQ(rows[5], "002 \"Spare\" |[OFF]");
  GVR_SOCKET_SET_PROPERTY(peers[2].socket, kGVR_PROP_OVERFLOW, 1, nullptr);
  // Both states are shown together, with the overflow mark first.
  EXPECT_EQ(FakeUi::Rows(t)[5], "002 \"Spare\" |[OVERFLOW][OFF]");
  // Icons by kind; message 20 answers 2.
  std::vector<u16> icons;
  for (auto& i : t->items) {
    u16 icon = 0;
    t->hook(t, kQV_TREE_MSG_ICON, i.get(), &icon, t->userData);
    icons.push_back(icon);
  }
  // In the order of adding: the level has the first icon, the Sources heading and Mic share the
  // third, and the Destinations heading and both destinations share the second.
  EXPECT_EQ(icons, (std::vector<u16>{101, 103, 102, 103, 102, 102}));
  EXPECT_EQ(t->hook(t, kQV_TREE_MSG_20, nullptr, nullptr, t->userData), 2u);
  // A port that goes takes its row along.
  GVR_SOCKET_UNREGISTER(&peers[2].socket);
  EXPECT_EQ(FakeUi::Rows(t).size(), 5u);
}

TEST_F(WindowTest, IdleRebuildsAndRedrawsOnlyWhenAsked) {
  Peer* mic = Source("Mic");
  Peer* rec = Dest("Rec");
  QVWIND* w = FakeUi::windows[0].get();
  FakeTree* t = FakeUi::trees[0].get();
  // Message 22 is the window's idle. The rows added since the window was made call for one rebuild
  // and one redraw.
  FakeUi::Send(w, 22);
  EXPECT_EQ(t->builds, 1);
  EXPECT_EQ(t->draws, 1);
  FakeUi::Send(w, 22);
  EXPECT_EQ(t->draws, 1) << "nothing changed";
  Connect(mic, rec);
  FakeUi::Send(w, 22);
  // A connection changes the texts of rows but not which rows there are, so the tree is redrawn
  // without being rebuilt.
  EXPECT_EQ(t->builds, 1);
  EXPECT_EQ(t->draws, 2);
  GVR_SOCKET_PUSH_DATA(mic->socket, "ab", 2, kGVR_PUSH_STD, nullptr);
  // Called by hand in place of the timed task. It works out the rates, and the change from 0 is
  // what asks for the redraw.
  _GVR_ROUTER_TASKS(0, GVR_ROUTER_GET(0));
  FakeUi::Send(w, 22);
  EXPECT_EQ(t->draws, 3) << "a rate changed";
  // Closing disposes of the tree.
  FakeUi::Close(w);
  EXPECT_EQ(FakeUi::killedTrees, 1);
  // The router lives on without its window and has to drop the pointer, or later sockets would try
  // to add rows to a tree that is gone.
  EXPECT_EQ(GVR_ROUTER_GET(0)->window, nullptr);
  Dest("After");  // no tree to add to any more
}

}  // namespace
