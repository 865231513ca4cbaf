// The tree view: items, levels and sibling links, the shown items behind the rows, the selection
// across deletions, moves and insertions, opening and closing (by property, click, option-click
// and arrow keys), the page's buttons, drops and swaps, the context menu, the window services'
// trees and the drawn page.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "controls/n_tv.h"
#include "controls_fixture.h"
#include "framework/mac.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "ui/drw.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_drag.h"
#include "ui/qv_pane.h"

namespace {

// One recorded hook call. c is kept as a bare number so that a test can compare it with an
// address, as the drop tests do with the flavor and with the target item. The value behind it is
// copied into cValue while the call is still running, so no test has to follow the pointer
// afterwards.
struct TvCall {
  u32 message;
  NTVITEM* item;
  std::uintptr_t user;
  std::uintptr_t c;
  u32 cValue;  // what c pointed at (u8 or u16), when it is a small value
};
std::vector<TvCall> gTvCalls;
// Answers the hook gives, by message. A message without an entry gets 0, or the default icon for
// an icon request. Entries stay until the next SetUp, so one set for the first tree in a test also
// answers for a second tree made there.
std::map<u32, u32> gTvAnswers;
std::vector<std::pair<u16, u16>> gAlerts;
// Column texts the hook draws: "<user>" in the tree column, "<user>.<column>" in the others.
bool gDrawTexts = true;
// SetUp leaves this count alone, so a test that reads it has to zero it first.
int gTextDraws = 0;

// Stands in for the tree's owner: it records the call, draws the text if asked, then answers from
// gTvAnswers. The refcon check ties it to the 77 that Make passes.
u32 TvHook(NTREEVIEW*, u32 message, NTVITEM* item, std::uintptr_t user, std::uintptr_t a, std::uintptr_t,
           std::uintptr_t c, std::uintptr_t refcon) {
  EXPECT_EQ(refcon, 77u);
  u32 value = 0;
  // c is read as a byte for these messages alone. With others it can be something else, such as
  // the flavor of a drop or the target item of a dropped row, and reading a value from it would be
  // meaningless.
  if (c && (message == kNTV_MSG_OPEN || message == kNTV_MSG_OPEN_DESCENDANT || message == kNTV_MSG_SELECTED))
    value = *reinterpret_cast<const u8*>(c);
  if (c && message == kNTV_MSG_CUSTOM) value = *reinterpret_cast<const u16*>(c);
  // Text and icon requests come with drawing, so their number depends on how often rows are
  // painted. Leaving them out lets tests check the exact size and order of gTvCalls.
  if (message != kNTV_MSG_TEXT && message != kNTV_MSG_ICON) gTvCalls.push_back({message, item, user, c, value});
  if (message == kNTV_MSG_TEXT) ++gTextDraws;
  if (message == kNTV_MSG_TEXT && gDrawTexts && a && c) {
    // For a text request c points at the column number. Item 11 draws "11" in column 0 and "11.1"
    // in column 1, so the picture shows both which item and which column was asked for.
    const u16 column = *reinterpret_cast<const u16*>(c);
    std::string s = std::to_string(user);
    if (column) s += "." + std::to_string(column);
    Str255 p;
    QV_PSTR_FROM_C(p, s.c_str());
    DRW_STRING(reinterpret_cast<GDI*>(a), p);
  }
  // Looked up with find because operator[] would add a 0 entry for each message asked about, and
  // an icon request would then lose its default answer.
  auto it = gTvAnswers.find(message);
  if (it != gTvAnswers.end()) return it->second;
  return message == kNTV_MSG_ICON ? u32(kNTV_ICON_DEFAULT) : 0u;
}

void RecordAlert(u16 list, u16 index) { gAlerts.push_back({list, index}); }

// Holds one window with one tree on its element 1, plus helpers that build items, send page
// messages and read back the shown rows. Recorded calls, answers and alerts live in globals, so
// SetUp empties them for each test.
class TreeViewTest : public ControlsFixture {
 protected:
  // Top, left, bottom, right: 200 pixels high and 290 wide.
  static constexpr QVRECT kAREA{10, 10, 210, 300};
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    gTvCalls.clear();
    gTvAnswers.clear();
    gAlerts.clear();
    gDrawTexts = true;
    N_TV_TEST_SET_ALERT(RecordAlert);
    OS_EVENT_SET_MODIFIERS(0);
  }
  // The alert recorder, drag recorder, modifier word and click count live outside the fixture and
  // would carry over into the next test, so they are put back before the base class takes down the
  // rest.
  void TearDown() override {
    N_TV_TEST_SET_ALERT(nullptr);
    QV_DRAG_TEST_SET_RECORDER(nullptr);
    gMACOS->modifierWord = 0;
    ap.clickCount = 0;
    ControlsFixture::TearDown();
  }

  // The user element has to exist before the tree, which is created on its index. A later call in
  // the same test overwrites w and tv, so a test must be finished with the first tree by then. The
  // item pointers keep naming the old tree until Sample runs again.
  NTREEVIEW* Make(u32 options = 0, NTVHOOK hook = TvHook, u16 width = 320, u16 height = 240) {
    w = Window(width, height);
    Add(w, kQVELEM_USER, 1, kAREA);
    Str255 title;
    QV_PSTR_FROM_C(title, "Items");
    tv = N_TV_NEW(w, 1, title, 16, 16, hook, options, 77);
    EXPECT_NE(tv, nullptr);
    return tv;
  }
  // Adds without redraw (the 0), so the item gets no row until Show or another rebuild.
  NTVITEM* Item(NTVITEM* parent, std::uintptr_t user, u32 kind = 0) {
    NTVITEM* i = N_TV_ADD_ITEM(tv, parent, user, 0, kind);
    EXPECT_NE(i, nullptr);
    return i;
  }
  // 1 (children 11, 12; 11 has 111), 2 (child 21), 3; items 1 and 11 open.
  void Sample() {
    i1 = Item(nullptr, 1);
    i11 = Item(i1, 11);
    i111 = Item(i11, 111);
    i12 = Item(i1, 12);
    i2 = Item(nullptr, 2);
    i21 = Item(i2, 21);
    i3 = Item(nullptr, 3);
    // The flags are set directly, which sends no open message and builds no rows; Show does that.
    // The rows are then 1, 11, 111, 12, 2, 3 at 0 to 5, and 21 has none because 2 stays closed.
    // Tests below use these row numbers.
    i1->open = i11->open = 1;
    Show();
  }
  // The array comes first because the rows are taken from it. A failed ASSERT here leaves just
  // this helper; the calling test goes on.
  void Show() {
    ASSERT_EQ(N_TV_BUILD_ARRAY(tv), 1u);
    N_TV_DRAW(tv);
  }
  // Reads the user values from the shown array, top row first. It reflects the last rebuild, not
  // the current open flags or links.
  std::vector<std::uintptr_t> Rows() const {
    std::vector<std::uintptr_t> out;
    for (u32 r = 0; r < tv->shownCount; ++r) out.push_back(tv->shown[r].item->user);
    return out;
  }
  // An item's row number means something only while the item is shown, so that is checked before
  // it is used. The calls are cleared last, so counts in a test start after the selection it set
  // up.
  void Select(NTVITEM* item) {
    ASSERT_TRUE(_N_TV_IS_SHOWN(tv, item));
    N_RV_SELECT_ITEM(&tv->rv, item->row);
    gTvCalls.clear();
  }
  static int Count(u32 message) {
    int n = 0;
    for (const TvCall& c : gTvCalls) n += c.message == message;
    return n;
  }
  static std::vector<TvCall> Of(u32 message) {
    std::vector<TvCall> out;
    for (const TvCall& c : gTvCalls)
      if (c.message == message) out.push_back(c);
    return out;
  }
  // Calls the page window directly, past the event loop. b is the index of an element on the page,
  // not on the outer window; with b at 0 no element is passed.
  u32 Send(i16 message, u16 a = 0, u16 b = 0, std::uintptr_t x = 0) {
    QVELEMENT* e = b ? QV_ELEMENT_FIND_BY_INDEX(tv->pageWindow->elements, b) : nullptr;
    return _QV_WIND_CALL(tv->pageWindow, message, a, b, e, x);
  }
  // A point in shown row k of the list, h pixels from its left edge.
  QVPOINT RowPoint(u32 k, i16 h) const {
    const QVRECT& l = tv->rv.listRect;
    return QVPOINT{i16(l.top + i16(k) * tv->rv.rowHeight + 5), i16(l.left + h)};
  }
  // The click the window layer hands the page: at p, with the modifiers, twice when asked.
  void Click(QVPOINT p, u32 modifiers = 0, bool twice = false) {
    // The single scripted sample says the button is up at the same point, so code that follows the
    // mouse after the press sees a release at once. The last click point, modifiers and click
    // count must be in place before the hit message is sent, and the button and modifiers are
    // released after it.
    OS_INPUT_RESET();
    OS_MOUSE_SAMPLE up{Global(w, p), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_MOVED(Global(w, p));
    tv->pageWindow->view->lastClick = p;
    gMACOS->modifierWord = modifiers;
    gMACOS->buttons[0] = 1;
    ap.clickCount = twice ? 2 : 1;
    Send(kQVWIND_MSG_HIT, 0, 1);
    gMACOS->buttons[0] = 0;
    gMACOS->modifierWord = 0;
  }
  void Focus() { QV_WIND_SETFOCUS(tv->pageWindow, 1); }

  QVWIND* w = nullptr;
  NTREEVIEW* tv = nullptr;
  NTVITEM *i1 = nullptr, *i11 = nullptr, *i111 = nullptr, *i12 = nullptr, *i2 = nullptr, *i21 = nullptr,
          *i3 = nullptr;
};

// ---- items ----

TEST_F(TreeViewTest, LevelsStopAtThirtyOne) {
  Make();
  NTVITEM* item = Item(nullptr, 0);
  // The top item is level 0, so 31 rounds end on level 31. One more child would be level 32: the
  // call returns null and leaves the parent without children.
  for (u16 level = 1; level <= 31; ++level) item = Item(item, level);
  u16 level = 0;
  ASSERT_EQ(N_TV_GET_ITEM_PROPERTY(tv, item, kNTV_ITEM_LEVEL, &level), 1u);
  EXPECT_EQ(level, 31);
  EXPECT_EQ(N_TV_ADD_ITEM(tv, item, 99, 1, 0), nullptr);
  EXPECT_EQ(item->children, nullptr);
}

TEST_F(TreeViewTest, ChildrenOfClosedItemsAppearOnlyWhenOpenedAndRebuilt) {
  Make();
  NTVITEM* a = Item(nullptr, 1);
  Item(nullptr, 2);
  Show();
  Item(a, 10);  // under a closed item, without redraw
  EXPECT_EQ(tv->rv.rowCount, 2u);
  Show();
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 2}));
  u8 open = 1;
  ASSERT_EQ(N_TV_SET_ITEM_PROPERTY(tv, a, kNTV_ITEM_OPEN, &open, 0), 1u);
  EXPECT_EQ(tv->rv.rowCount, 2u);  // no rebuild without redraw
  ASSERT_EQ(N_TV_SET_ITEM_PROPERTY(tv, a, kNTV_ITEM_OPEN, &open, 1), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 10, 2}));
  EXPECT_EQ(tv->rv.rowCount, 3u);
  // The rebuild also writes the level into the shown array and the row into the item. 10 lies one
  // level below 1 and takes row 1, pushing 2 to row 2.
  EXPECT_EQ(tv->shown[1].level, 1);
  EXPECT_EQ(a->children->row, 1u);
}

TEST_F(TreeViewTest, SiblingLinksAndProperties) {
  Make();
  Sample();
  NTVITEM* out = nullptr;
  ASSERT_EQ(N_TV_GET_ITEM_PROPERTY(tv, i11, kNTV_ITEM_PREV, &out), 1u);
  EXPECT_EQ(out, i12);  // the first child's prev is the last child
  ASSERT_EQ(N_TV_GET_ITEM_PROPERTY(tv, i12, kNTV_ITEM_NEXT, &out), 1u);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(N_TV_GET_ITEM_PROPERTY(tv, nullptr, kNTV_ITEM_CHILD, &out), 1u);
  EXPECT_EQ(out, i1);
  ASSERT_EQ(N_TV_GET_ITEM_PROPERTY(tv, i111, kNTV_ITEM_PARENT, &out), 1u);
  EXPECT_EQ(out, i11);
  // The header is the first item of the list an item belongs to: item 1 for the top-level item 3,
  // and item 11 for its sibling 12.
  EXPECT_EQ(N_TV_GET_ITEM_LIST_HEADER(i3), i1);
  EXPECT_EQ(N_TV_GET_ITEM_LIST_HEADER(i12), i11);
  u32 kind = 0x636E7472u;
  ASSERT_EQ(N_TV_SET_ITEM_PROPERTY(tv, i2, kNTV_ITEM_KIND, &kind, 0), 1u);
  kind = 0;
  ASSERT_EQ(N_TV_GET_ITEM_PROPERTY(tv, i2, kNTV_ITEM_KIND, &kind), 1u);
  EXPECT_EQ(kind, u32(0x636E7472u));
  u32 user = 0;
  ASSERT_EQ(N_TV_GET_ITEM_PROPERTY(tv, i21, kNTV_ITEM_USER, &user), 1u);
  EXPECT_EQ(user, 21u);
  // Opening all descendants can be set but not read, so the read answers 0, as does a missing item
  // or tree.
  EXPECT_EQ(N_TV_GET_ITEM_PROPERTY(tv, i21, kNTV_ITEM_OPEN_ALL, &user), 0u);
  EXPECT_EQ(N_TV_GET_ITEM_PROPERTY(tv, nullptr, kNTV_ITEM_LEVEL, &user), 0u);
  EXPECT_EQ(N_TV_GET_ITEM_PROPERTY(nullptr, i21, kNTV_ITEM_LEVEL, &user), 0u);
  // unlinking the first of a list moves the list on; the remaining links stay a ring
  N_TV_UNLINK_ITEM(tv, i1);
  EXPECT_EQ(tv->root, i2);
  EXPECT_EQ(i2->prev, i3);
  N_TV_UNLINK_ITEM(tv, i3);
  EXPECT_EQ(i2->prev, i2);
  EXPECT_EQ(i2->next, nullptr);
  // An inserted item goes directly before its target. Putting 1 and then 3 before 2 gives the top
  // level 1, 3, 2. Item 1 comes back with its open subtree, and 21 stays hidden under the closed
  // 2.
  N_TV_INSERT_ITEM(tv, i1, i2);
  N_TV_INSERT_ITEM(tv, i3, i2);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 11, 111, 12, 3, 2}));
}

TEST_F(TreeViewTest, TreeAndColumnProperties) {
  Make(kNTV_OPT_HSCROLL);
  Str255 t;
  QV_PSTR_FROM_C(t, "Price");
  ASSERT_EQ(N_TV_ADD_COLUMN(tv, t, 60, 0), 1u);
  // The tree's own column, the first one added and these 28 make 30; the next is refused and the
  // count stays at 30.
  for (int i = 0; i < 28; ++i) ASSERT_EQ(N_TV_ADD_COLUMN(tv, t, 10, 0), 1u);
  EXPECT_EQ(N_TV_ADD_COLUMN(tv, t, 10, 0), 0u);  // 30 columns in all
  u16 columns = 0;
  ASSERT_EQ(N_TV_GET_PROPERTY(tv, kNTV_PROP_COLUMNS, &columns), 1u);
  EXPECT_EQ(columns, 30);
  EXPECT_EQ(tv->rv.columnCount, 30);
  EXPECT_EQ(tv->rv.columns[1].width, 60);
  // long texts are cut with three dots
  const std::string longTitle(80, 'x');
  QV_PSTR_FROM_C(t, longTitle.c_str());
  ASSERT_EQ(N_TV_SET_PROPERTY(tv, kNTV_PROP_TITLE, t, 1), 1u);
  Str255 back{};
  ASSERT_EQ(N_TV_GET_PROPERTY(tv, kNTV_PROP_TITLE, back), 1u);
  // Byte 0 is the length. The 80 characters become 60 and three dots, 63 in all, so the dots sit
  // at bytes 61 to 63. The menu text below has a lower limit of 32.
  EXPECT_EQ(back[0], 63);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back) + 61, 3), "...");
  ASSERT_EQ(N_TV_SET_PROPERTY(tv, kNTV_PROP_MENU_TEXT1 + 7, t, 0), 1u);
  EXPECT_EQ(tv->menuTexts[7][0], 32);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(N_TV_ADD_CUSTOM_CTXM_ITEM(tv, t), 1u);
  EXPECT_EQ(N_TV_ADD_CUSTOM_CTXM_ITEM(tv, t), 0u);
  // Height first, then width.
  u16 size[2] = {150, 200};
  ASSERT_EQ(N_TV_SET_PROPERTY(tv, kNTV_PROP_SIZE, size, 0), 1u);
  u16 got[2] = {};
  ASSERT_EQ(N_TV_GET_PROPERTY(tv, kNTV_PROP_SIZE, got), 1u);
  EXPECT_EQ(got[1], 200);
  // The height is compared with the list's rectangle plus 22 rather than with the 150 asked for,
  // while the width reads back as given.
  EXPECT_EQ(got[0], u16(tv->rv.elementRect.bottom - tv->rv.elementRect.top + 22));
  EXPECT_LE(tv->rv.elementRect.right, kAREA.left + 200);
  u8 focus = 1;
  ASSERT_EQ(N_TV_GET_PROPERTY(tv, kNTV_PROP_FOCUS, &focus), 1u);
  EXPECT_EQ(focus, 0);
  Focus();
  ASSERT_EQ(N_TV_GET_PROPERTY(tv, kNTV_PROP_FOCUS, &focus), 1u);
  EXPECT_EQ(focus, 1);
  EXPECT_EQ(N_TV_GET_PROPERTY(tv, 99, &focus), 0u);
  EXPECT_EQ(N_TV_SET_PROPERTY(tv, 10, &focus, 0), 0u);
}

TEST_F(TreeViewTest, RecursiveOpeningReachesDescendantsBelowClosedOnes) {
  Make();
  NTVITEM* a = Item(nullptr, 1);
  NTVITEM* b = Item(a, 2);
  NTVITEM* c = Item(b, 3);  // below the closed b
  Item(c, 4);
  Item(a, 5);  // no children: not touched
  Show();
  gTvCalls.clear();
  u8 open = 1;
  ASSERT_EQ(N_TV_SET_ITEM_PROPERTY(tv, a, kNTV_ITEM_OPEN_ALL, &open, 1), 1u);
  // Items 4 and 5 have no children, so they get no message. The item named in the call gets the
  // plain open message and those below it the descendant one, from the top down. Item 3 is reached
  // although its parent was closed when the call began.
  ASSERT_EQ(gTvCalls.size(), 3u);
  EXPECT_EQ(gTvCalls[0].message, kNTV_MSG_OPEN);
  EXPECT_EQ(gTvCalls[0].item, a);
  EXPECT_EQ(gTvCalls[1].message, kNTV_MSG_OPEN_DESCENDANT);
  EXPECT_EQ(gTvCalls[1].item, b);
  EXPECT_EQ(gTvCalls[2].item, c);
  EXPECT_EQ(gTvCalls[2].cValue, 1u);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(tv->rv.rowCount, 5u);
}

// ---- deletions and the selection ----

TEST_F(TreeViewTest, DeletingTheSelectedItemClearsTheSelection) {
  struct Case {
    const char* name;
    int victim;          // 0: the selected item 111, 1: its parent 11, 2: its grandparent 1
  } const cases[] = {{"selected", 0}, {"parent", 1}, {"grandparent", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Make();
    Sample();
    // Besides selecting, this clears the recorded calls, so messages from the tree of the previous
    // round do not count in this one.
    Select(i111);
    NTVITEM* victim = k.victim == 0 ? i111 : k.victim == 1 ? i11 : i1;
    ASSERT_EQ(N_TV_DELETE_ITEM(tv, victim, 1, 1), 1u);
    EXPECT_EQ(N_TV_GET_SELECTED(tv), nullptr);
    // One cleared message and no selected one: the selection does not slip to a neighbour or to a
    // surviving parent.
    EXPECT_EQ(Count(kNTV_MSG_CLEARED), 1);
    EXPECT_EQ(Count(kNTV_MSG_SELECTED), 0);
    EXPECT_GE(Count(kNTV_MSG_FREE), 1);
    // The list's row count and the shown array have to agree, since rows are looked up in that
    // array.
    EXPECT_EQ(tv->rv.rowCount, tv->shownCount);
    QV_WIND_KILL(w);
  }
}

TEST_F(TreeViewTest, DeletingAnotherItemKeepsTheSelectedOneAtItsNewRow) {
  Make();
  Sample();
  Select(i2);
  ASSERT_EQ(i2->row, 4u);
  ASSERT_EQ(N_TV_DELETE_ITEM(tv, i11, 1, 1), 1u);  // with its child: two rows fewer above
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i2);
  // 11 and 111 stood above at rows 1 and 2, so item 2 goes from row 4 to row 2. Since it is still
  // the same item, the owner is told nothing.
  EXPECT_EQ(tv->rv.selectedRow, 2u);
  EXPECT_EQ(Count(kNTV_MSG_CLEARED), 0);
  ASSERT_EQ(Of(kNTV_MSG_FREE).size(), 2u);
  EXPECT_EQ(Of(kNTV_MSG_FREE)[0].user, 111u);  // children before their parent
  EXPECT_EQ(Of(kNTV_MSG_FREE)[1].user, 11u);
  // an item with children is refused without the with-children argument
  EXPECT_EQ(N_TV_DELETE_ITEM(tv, i2, 0, 1), 0u);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i2);
}

TEST_F(TreeViewTest, DeleteAllEmptiesTheRows) {
  Make();
  Sample();
  Select(i12);
  ASSERT_EQ(N_TV_DELETE_ALL(tv, 1), 1u);
  EXPECT_EQ(tv->root, nullptr);
  EXPECT_EQ(tv->shownCount, 0u);
  EXPECT_EQ(tv->rv.rowCount, 0u);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), nullptr);
  // All seven items are freed, also 21, which had no row under the closed 2.
  EXPECT_EQ(Count(kNTV_MSG_FREE), 7);
  // without redraw the shown items go all the same: nothing names a freed item
  Sample();
  Select(i3);
  ASSERT_EQ(N_TV_DELETE_ALL(tv, 0), 1u);
  EXPECT_EQ(tv->shownCount, 0u);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), nullptr);
}

// ---- moves and insertions ----

TEST_F(TreeViewTest, MovesOntoDescendantsAreRefused) {
  Make();
  Sample();
  gTvAnswers[kNTV_MSG_REFUSED] = 1;
  // The item itself, its child and its grandchild are refused alike, by moving and by inserting.
  // The calls are cleared in each round but the alerts are not, so 3 targets times 2 calls leave 6
  // alerts.
  for (NTVITEM* target : {i1, i11, i111}) {
    gTvCalls.clear();
    EXPECT_EQ(N_TV_MOVE_ITEM(tv, i1, target), 0u);
    EXPECT_EQ(N_TV_INSERT_ITEM(tv, i1, target), 0u);
    EXPECT_EQ(Count(kNTV_MSG_REFUSED), 2);
  }
  EXPECT_EQ(gAlerts.size(), 6u);
  EXPECT_EQ(gAlerts[0], (std::pair<u16, u16>{2060, 9}));
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 11, 111, 12, 2, 3}));
  // The owner's answer decides just the alert. With 0 the move is still refused, but the alert
  // count stays at 6.
  gTvAnswers[kNTV_MSG_REFUSED] = 0;
  EXPECT_EQ(N_TV_MOVE_ITEM(tv, i11, i111), 0u);
  EXPECT_EQ(gAlerts.size(), 6u);
}

TEST_F(TreeViewTest, MoveMakesTheLastChildAndSelectsIt) {
  Make();
  Sample();
  // Changes the flag alone. The rows are still the old ones, so item 3's row is good for Select;
  // the move then rebuilds them and 21 appears.
  i2->open = 1;
  Select(i3);
  ASSERT_EQ(N_TV_MOVE_ITEM(tv, i11, i2), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 12, 2, 21, 11, 111, 3}));
  EXPECT_EQ(i11->level, 1);
  // The whole subtree takes new levels: 11 stays at 1 under its new parent, and 111 stays one
  // below it.
  EXPECT_EQ(i111->level, 2);
  EXPECT_EQ(i11->parent, i2);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i11);
  ASSERT_EQ(Of(kNTV_MSG_SELECTED).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_SELECTED)[0].item, i11);
  // under a closed target the target is selected
  ASSERT_EQ(N_TV_MOVE_ITEM(tv, i12, i3), 1u);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i3);
  // a subtree that would reach below level 31 stays where it is
  NTVITEM* deep = i3;
  for (int l = 1; l <= 30; ++l) deep = Item(deep, 1000 + l);
  // deep is at level 30, so item 2 alone would fit at 31. Its children 21 and 11 would be at 32
  // and 111 at 33, so the whole move is refused and no link changes.
  EXPECT_EQ(N_TV_MOVE_ITEM(tv, i2, deep), 0u);  // 2 and its two levels below
  EXPECT_EQ(i2->parent, nullptr);
}

TEST_F(TreeViewTest, InsertTakesTheTargetsPlaceAndLevel) {
  Make();
  Sample();
  Select(i3);
  ASSERT_EQ(N_TV_INSERT_ITEM(tv, i3, i111), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 11, 3, 111, 12, 2}));
  EXPECT_EQ(i3->level, 2);
  EXPECT_EQ(i11->children, i3);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i3);
  EXPECT_EQ(Count(kNTV_MSG_SELECTED), 1);
  // inserted where it is not shown: the selection goes
  ASSERT_EQ(N_TV_INSERT_ITEM(tv, i12, i21), 1u);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), nullptr);
  EXPECT_EQ(Count(kNTV_MSG_CLEARED), 1);
  EXPECT_EQ(i2->children, i12);
  EXPECT_EQ(i12->parent, i2);
}

// ---- clicks and keys ----

TEST_F(TreeViewTest, IndentClickTogglesAndKeepsTheSelection) {
  Make();
  Sample();
  Select(i2);
  // Five pixels from the left is inside the button zone; the clicks at 60 further down are past
  // it. Item 2 moves from row 4 to row 1 as the subtree closes, and the selection follows the item
  // rather than the row.
  Click(RowPoint(0, 5));  // item 1's button: closes it
  EXPECT_EQ(i1->open, 0);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 2, 3}));
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i2);
  EXPECT_EQ(Count(kNTV_MSG_SELECTED), 0);  // it is the same item
  EXPECT_EQ(Count(kNTV_MSG_CLEARED), 0);
  EXPECT_EQ(Count(kNTV_MSG_OPEN), 1);
  // past the button zone the click selects
  gTvCalls.clear();
  Click(RowPoint(0, 60));
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i1);
  EXPECT_EQ(i1->open, 0);
  // a row without children: handled, nothing happens
  Click(RowPoint(2, 5));
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i1);
  // below the last row: nothing
  Click(RowPoint(5, 5));
  EXPECT_EQ(Count(kNTV_MSG_OPEN), 0);
}

TEST_F(TreeViewTest, ClosingTheParentOfTheSelectedItemSelectsTheParent) {
  Make();
  Sample();
  Select(i111);
  Click(RowPoint(0, 3));
  // 111 and its parent 11 both lose their rows, so the selection goes to the item that was closed.
  // It passes directly to 1, with one selected message and no cleared one in between.
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i1);
  ASSERT_EQ(Of(kNTV_MSG_SELECTED).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_SELECTED)[0].item, i1);
  EXPECT_EQ(Count(kNTV_MSG_CLEARED), 0);
}

TEST_F(TreeViewTest, OpeningRedrawsTheRowsWhetherOrNotAWidthChanged) {
  Make();
  Sample();
  // Sizes the columns to the texts beforehand, so that opening or closing an item need not change
  // a width. The pending drawing is then drained so that it is not counted below.
  N_TV_AUTO_SIZE_COLUMNS(tv);
  QV_WIND_REFRESH(w);
  Drain();
  u8 open = i11->open;
  // The first round closes item 11 with automatic sizing allowed, the second opens it again with
  // sizing off. Both must draw more than two texts.
  for (u32 options : {0u, u32(kNTV_OPT_NO_AUTOSIZE)}) {
    tv->options = options;
    gTextDraws = 0;
    open = !open;
    ASSERT_EQ(N_TV_SET_ITEM_PROPERTY(tv, i11, kNTV_ITEM_OPEN, &open, 1), 1u);
    EXPECT_GT(gTextDraws, 2) << options;
  }
}

TEST_F(TreeViewTest, OptionClickTogglesTheWholeSubtree) {
  Make();
  Sample();
  i1->open = i11->open = 0;
  // The flags were changed directly, so the rows must be rebuilt before row 0 and its button can
  // be clicked.
  Show();
  Click(RowPoint(0, 5), kOSMOD_OPTION);
  EXPECT_EQ(i1->open, 1);
  EXPECT_EQ(i11->open, 1);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 11, 111, 12, 2, 3}));
  // Item 11 is the sole item below 1 that has children, so there is one descendant message; 12 and
  // 111 get none.
  EXPECT_EQ(Count(kNTV_MSG_OPEN_DESCENDANT), 1);
  Click(RowPoint(0, 5), kOSMOD_OPTION);
  EXPECT_EQ(i11->open, 0);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 2, 3}));
}

TEST_F(TreeViewTest, ArrowKeysOpenAndCloseTheSelectedItem) {
  Make();
  Sample();
  Select(i2);
  // 29 opens the selected item and 28 closes it. The first key is sent before the page has the
  // focus, so it must change nothing.
  Send(kQVWIND_MSG_KEY, 29);  // no focus: nothing
  EXPECT_EQ(i2->open, 0);
  Focus();
  EXPECT_EQ(Send(kQVWIND_MSG_KEY, 29), 0u);
  EXPECT_EQ(i2->open, 1);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 11, 111, 12, 2, 21, 3}));
  gTvCalls.clear();
  Send(kQVWIND_MSG_KEY, 29);  // already open: nothing
  EXPECT_EQ(Count(kNTV_MSG_OPEN), 0);
  Send(kQVWIND_MSG_KEY, 28);
  EXPECT_EQ(i2->open, 0);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i2);
}

TEST_F(TreeViewTest, ButtonsReachTheOwnerAndDeleteByItsAnswer) {
  Make(kNTV_OPT_BUTTON4 | kNTV_OPT_DELETE);
  Sample();
  // The option bits decide which button elements exist. Their indexes are the numbers in the
  // option and message names, and delete is element 5.
  EXPECT_NE(QV_ELEMENT_FIND_BY_INDEX(tv->pageWindow->elements, 4), nullptr);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(tv->pageWindow->elements, 3), nullptr);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(tv->pageWindow->elements, 6), nullptr);
  Select(i11);
  Send(kQVWIND_MSG_HIT, 0, 4);
  ASSERT_EQ(Of(kNTV_MSG_BUTTON4).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_BUTTON4)[0].item, i11);
  // The delete button removes nothing by itself: it asks the owner, whose answer says whether the
  // item may go alone or with its children. Alone is refused here because 11 still has 111.
  gTvAnswers[kNTV_MSG_DELETE] = kNTV_DELETE_ALONE;  // refused: it has a child
  Send(kQVWIND_MSG_HIT, 0, 5);
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i11);
  gTvAnswers[kNTV_MSG_DELETE] = kNTV_DELETE_WITH_CHILDREN;
  Send(kQVWIND_MSG_HIT, 0, 5);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 12, 2, 3}));
  EXPECT_EQ(N_TV_GET_SELECTED(tv), nullptr);
  EXPECT_EQ(Count(kNTV_MSG_CLEARED), 1);
  // With nothing selected, the delete button is switched off.
  EXPECT_EQ(QV_ELEMENT_GETSTATE(tv->pageWindow, 5), 0);
}

TEST_F(TreeViewTest, DoubleClickAsksForInformation) {
  Make();
  Sample();
  Click(RowPoint(3, 60));
  // Three steps, each depending on the answer before: a double click sends the double message, an
  // answer of 1 to that sends the information message, and an answer of 1 to that shows alert 10.
  // With no answer set, the chain stops after the first.
  Click(RowPoint(3, 60), 0, true);
  ASSERT_EQ(Of(kNTV_MSG_DOUBLE).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_DOUBLE)[0].item, i12);
  EXPECT_EQ(Count(kNTV_MSG_INFO), 0);
  gTvAnswers[kNTV_MSG_DOUBLE] = 1;
  gTvAnswers[kNTV_MSG_INFO] = 1;
  Click(RowPoint(3, 60), 0, true);
  EXPECT_EQ(Count(kNTV_MSG_INFO), 1);
  EXPECT_EQ(gAlerts, (std::vector<std::pair<u16, u16>>{{2060, 10}}));
}

TEST_F(TreeViewTest, EditCommandsNeedTheFocus) {
  Make();
  Sample();
  Select(i3);
  // Without the focus the command is left unhandled, answer 0. With it, the answer is 1 and the
  // owner gets the matching message with the selected item.
  EXPECT_EQ(Send(53), 0u);
  Focus();
  const std::pair<i16, u32> cases[] = {{53, kNTV_MSG_COPY}, {54, kNTV_MSG_PASTE}, {55, kNTV_MSG_CUT}, {57, kNTV_MSG_CLEAR}};
  for (auto [command, message] : cases) {
    gTvCalls.clear();
    EXPECT_EQ(Send(command), 1u);
    ASSERT_EQ(Of(message).size(), 1u);
    EXPECT_EQ(Of(message)[0].item, i3);
  }
}

// ---- drops and swaps ----

TEST_F(TreeViewTest, DropsNameTheRowsItemOrNone) {
  Make();
  Sample();
  QVDRAGFLAVOR f{};
  f.type = 0x54455854u;
  f.count = 1;
  f.dropRow = 2;  // item 111, a child
  Send(36, 1, 1, reinterpret_cast<std::uintptr_t>(&f));
  // Six rows are shown, 0 to 5, so 6 is the first row without an item. The owner still gets the
  // drop, with no item.
  f.dropRow = u16(tv->shownCount);  // below the last row
  Send(36, 1, 1, reinterpret_cast<std::uintptr_t>(&f));
  const auto drops = Of(kNTV_MSG_DROP);
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].item, i111);
  EXPECT_EQ(drops[0].c, reinterpret_cast<std::uintptr_t>(&f));
  EXPECT_EQ(drops[1].item, nullptr);
}

TEST_F(TreeViewTest, SwapsMoveInsertOrKeepByTheOwnersAnswer) {
  Make();
  Sample();
  // onto its own child: refused, with the alert when asked
  gTvAnswers[kNTV_MSG_REFUSED] = 1;
  // The first number is the dragged row and the last one the row it lands on: here row 0, item 1,
  // onto row 1, item 11. The refusal comes before the owner is asked where to put the row.
  Send(37, 0, 1, 1);
  EXPECT_EQ(Count(kNTV_MSG_REFUSED), 1);
  EXPECT_EQ(Count(kNTV_MSG_DROPPED_ROW), 0);
  EXPECT_EQ(gAlerts, (std::vector<std::pair<u16, u16>>{{2060, 9}}));
  // below the last row, or onto itself: nothing
  Send(37, 5, 1, 6);
  Send(37, 6, 1, 5);
  Send(37, 5, 1, 5);
  EXPECT_EQ(Count(kNTV_MSG_DROPPED_ROW), 0);
  gTvAnswers[kNTV_MSG_DROPPED_ROW] = kNTV_DROP_BEFORE;
  Send(37, 5, 1, 4);  // 3 before 2
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 11, 111, 12, 3, 2}));
  ASSERT_EQ(Of(kNTV_MSG_DROPPED_ROW).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_DROPPED_ROW)[0].item, i3);
  EXPECT_EQ(Of(kNTV_MSG_DROPPED_ROW)[0].c, reinterpret_cast<std::uintptr_t>(i2));
  gTvAnswers[kNTV_MSG_DROPPED_ROW] = kNTV_DROP_CHILD;
  // Rows count from the order the previous swap left: 3 is now at row 4 and 12 at row 3.
  Send(37, 4, 1, 3);  // 3 under 12
  EXPECT_EQ(i3->parent, i12);
  gTvAnswers[kNTV_MSG_DROPPED_ROW] = kNTV_DROP_KEEP;
  gTvCalls.clear();
  // 3 is hidden under the closed 12, so row 4 is item 2. Nothing moves when the owner says keep;
  // the dragged item 11, at row 1, is selected instead.
  Send(37, 1, 1, 4);
  EXPECT_EQ(tv->rv.selectedRow, 1u);
  ASSERT_EQ(Of(kNTV_MSG_SELECTED).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_SELECTED)[0].item, i11);
}

std::vector<u16> gDragIndexes;
// Takes the place of a real drag and keeps just the index of the element it starts from.
void RecordDrag(QVWIND*, u16 index, const QVDRAGFLAVOR*, u16, const OS_REGION*, const QVRECT*, u16) {
  gDragIndexes.push_back(index);
}

TEST_F(TreeViewTest, NoDragOptionTakesNoSwapsAndStartsNoDrag) {
  gDragIndexes.clear();
  QV_DRAG_TEST_SET_RECORDER(RecordDrag);
  Make(kNTV_OPT_NO_DRAG);
  Sample();
  EXPECT_FALSE(QV_DRAG_TEST_IS_REGISTERED(tv->pageWindow, 1, 0x73776170u));
  gTvAnswers[kNTV_MSG_DROPPED_ROW] = kNTV_DROP_CHILD;
  Send(37, 5, 1, 4);
  EXPECT_EQ(Count(kNTV_MSG_DROPPED_ROW), 0);
  EXPECT_EQ(i3->parent, nullptr);
  Select(i3);
  // The owner is still asked about the drag and may have its own. What the option takes away is
  // the built-in drag that an answer of 1 would start, as well as the swaps coming in.
  gTvAnswers[kNTV_MSG_DRAG] = 1;
  EXPECT_EQ(_N_TV_DRAG_PROC(&tv->rv), 1);
  EXPECT_EQ(Count(kNTV_MSG_DRAG), 1);
  EXPECT_TRUE(gDragIndexes.empty());
  QV_WIND_KILL(w);
  // without the option the owner's 1 starts the built-in drag
  Make();
  Sample();
  EXPECT_TRUE(QV_DRAG_TEST_IS_REGISTERED(tv->pageWindow, 1, 0x73776170u));
  Select(i3);
  _N_TV_DRAG_PROC(&tv->rv);
  EXPECT_EQ(gDragIndexes, (std::vector<u16>{1}));
}

// ---- the context menu ----

std::vector<std::string> MenuTexts(QVMENU* m) {
  // Menu items count from 1. The texts carry their length in byte 0, so the characters start one
  // byte further on.
  std::vector<std::string> out;
  for (u16 i = 1; i <= QV_MENU_COUNT_ITEMS(m); ++i) {
    Str255 t;
    QV_MENU_GET_ITEM_TEXT(m, i16(i), t);
    out.emplace_back(reinterpret_cast<char*>(t) + 1, t[0]);
  }
  return out;
}

TEST_F(TreeViewTest, ContextMenuHasTheItemsTheOptionsAsk) {
  // The same menu serves each tree made in this test. The setup message replaces its contents,
  // which is why the four items below give way to fourteen later.
  QVMENU* menu = QV_MENU_GET(kNTV_CONTEXT_MENU);
  ASSERT_NE(menu, nullptr);
  Make(kNTV_OPT_BUTTON4 | kNTV_OPT_BUTTON7);
  Sample();
  N_RV_SELECT_NONE(&tv->rv, 0);
  const auto x = reinterpret_cast<std::uintptr_t>(menu);
  EXPECT_EQ(Send(kQVWIND_MSG_CONTEXT_SETUP, kNTV_CONTEXT_MENU, 1, x), 0u);
  EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Add Item", "Open Item", "-", "Get Info"}));
  // Adding works with nothing selected, while opening and information need an item.
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(menu, 1), 1);
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(menu, 2), 0);  // no item selected
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(menu, 4), 0);
  // everything, with custom items and the owner's mask
  QV_WIND_KILL(w);
  Make(0x2 | 0x4 | 0x8 | 0x10 | 0x400);
  Sample();
  Str255 t;
  QV_PSTR_FROM_C(t, "Custom A");
  N_TV_ADD_CUSTOM_CTXM_ITEM(tv, t);
  QV_PSTR_FROM_C(t, "Custom B");
  N_TV_ADD_CUSTOM_CTXM_ITEM(tv, t);
  Select(i2);
  Send(kQVWIND_MSG_CONTEXT_SETUP, kNTV_CONTEXT_MENU, 1, x);
  EXPECT_EQ(MenuTexts(menu),
            (std::vector<std::string>{"Add Item", "Open Item", "Item Settings\x85", "-", "Custom A", "Custom B", "-",
                                      "Cut", "Copy", "Paste", "-", "Delete", "-", "Get Info"}));
  // The numbers left out, 4, 7, 11 and 13, are the separators.
  for (i16 i : {1, 2, 3, 5, 6, 8, 9, 10, 12, 14}) EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(menu, i), 1) << i;
  gTvAnswers[kNTV_MSG_CONTEXT] = kNTV_USE_MASK;
  // the mask has nothing set: every item disabled
  Send(kQVWIND_MSG_CONTEXT_SETUP, kNTV_CONTEXT_MENU, 1, x);
  for (i16 i : {1, 2, 3, 5, 6, 8, 9, 10, 12, 14}) EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(menu, i), 0) << i;
  // choices reach their actions
  gTvCalls.clear();
  // Choices are menu positions from the last setup. The custom items start at position 5, so 6 is
  // custom item 1, counted from 0. The total of three calls further down shows that the separator
  // sent nothing.
  Send(kQVWIND_MSG_CONTEXT_ITEM, 6);   // Custom B
  Send(kQVWIND_MSG_CONTEXT_ITEM, 2);   // Open Item: element 7's message
  Send(kQVWIND_MSG_CONTEXT_ITEM, 14);  // information
  Send(kQVWIND_MSG_CONTEXT_ITEM, 4);   // the separator: nothing
  ASSERT_EQ(Of(kNTV_MSG_CUSTOM).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_CUSTOM)[0].cValue, 1u);
  EXPECT_EQ(Count(kNTV_MSG_BUTTON7), 1);
  EXPECT_EQ(Count(kNTV_MSG_INFO), 1);
  EXPECT_EQ(gTvCalls.size(), 3u);
  // with 0x800 the menu is emptied and not shown
  QV_WIND_KILL(w);
  Make(kNTV_OPT_NO_CONTEXT | kNTV_OPT_BUTTON4);
  // An answer of 1 keeps the menu from being shown; the setups above answer 0.
  EXPECT_EQ(Send(kQVWIND_MSG_CONTEXT_SETUP, kNTV_CONTEXT_MENU, 1, x), 1u);
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(menu), 0);
  QV_MENU_KILL(menu);
}

// ---- a tree without owner hook ----

TEST_F(TreeViewTest, WithoutHookEveryMessageAnswersOne) {
  // A missing hook counts as answer 1 to everything. That is no delete answer, so the rows stay;
  // for a dropped row it means becoming a child; and a double click runs through to the
  // information alert.
  Make(kNTV_OPT_DELETE, nullptr);
  Sample();
  Select(i2);
  Send(kQVWIND_MSG_HIT, 0, 5);  // 1 is neither 4 nor 5
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 11, 111, 12, 2, 3}));
  Send(37, 5, 1, 0);  // 3 onto 1: a child
  EXPECT_EQ(i3->parent, i1);
  Click(RowPoint(0, 60));
  Click(RowPoint(0, 60), 0, true);
  EXPECT_EQ(gAlerts, (std::vector<std::pair<u16, u16>>{{2060, 10}}));
}

// ---- lifecycle ----

TEST_F(TreeViewTest, CreationAndKillTellTheOwner) {
  Make(kNTV_OPT_DEFAULT_ICONS);
  EXPECT_EQ(Count(kNTV_MSG_SETUP), 1);
  EXPECT_EQ(tv->iconCount, 2);
  EXPECT_EQ(tv->pageWindow->classId, kNTV_PAGE_ID);
  Sample();
  gTvCalls.clear();
  N_TV_KILL(tv);
  EXPECT_EQ(Count(kNTV_MSG_DISPOSE), 1);
  // The children of closed items are freed as well, so the count is seven and not the six rows
  // shown.
  EXPECT_EQ(Count(kNTV_MSG_FREE), 7);
  EXPECT_EQ(QV_PANE_GET_PANE(w), nullptr);
  // a window closed with its tree frees the tree too
  Make();
  Sample();
  gTvCalls.clear();
  QV_WIND_KILL(w);
  EXPECT_EQ(Count(kNTV_MSG_DISPOSE), 1);
  EXPECT_EQ(Count(kNTV_MSG_FREE), 7);
  // every call takes a NULL tree
  EXPECT_EQ(N_TV_ADD_ITEM(nullptr, nullptr, 0, 1, 0), nullptr);
  EXPECT_EQ(N_TV_GET_SELECTED(nullptr), nullptr);
  EXPECT_EQ(N_TV_DELETE_ALL(nullptr, 1), 0u);
  N_TV_KILL(nullptr);
  EXPECT_EQ(N_TV_NEW(nullptr, 1, nullptr, 0, 0, nullptr, 0, 0), nullptr);
}

}  // namespace

namespace {

// ---- the drawn page ----

TEST_F(TreeViewTest, GoldenPageWithThreeLevelsButtonsIconsAndASecondColumn) {
  Make(kNTV_OPT_DEFAULT_ICONS);
  Str255 t;
  QV_PSTR_FROM_C(t, "Size");
  ASSERT_EQ(N_TV_ADD_COLUMN(tv, t, 60, 0), 1u);
  // At 150 pixels the tree column leaves room for the second one: 150 + 60 = 210, inside the 290
  // of the area.
  tv->rv.columns[0].width = 150;
  Sample();  // 1 and 11 open (three levels shown), 2 closed with a child
  Select(i11);
  QV_WIND_REFRESH(w);
  Drain();
  ExpectControlGolden(w, kAREA, "tree_view");
}

// ---- the window services' trees, as the stream router makes its status window ----

struct UiRow {
  std::uintptr_t what;
  u32 kind;
};
u16 gUiIcon = 0;
int gUiKills = 0;

// Reads the item's user value and kind back through the service table, as a caller without the
// tree's own types would. The second cell gets its text just when the kind in the record matches
// the tree's, so dark pixels in that column show that both came through whole.
u32 UiCellHook(void* tree, u16 message, void* item, void* data, void* userData) {
  EXPECT_EQ(userData, &gUiIcon);
  const QVUISERVICES* ui = QV_UI();
  std::uintptr_t what = 0;
  u32 kind = 0;
  ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_USER, &what);
  ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_KIND, &kind);
  if (message == kQV_TREE_MSG_ICON && data) {
    *static_cast<u16*>(data) = gUiIcon;
    return 1;
  }
  if (message == kQV_TREE_MSG_ROW && data) {
    auto* row = static_cast<QVTREEROW*>(data);
    const auto* r = reinterpret_cast<const UiRow*>(what);
    QV_PSTR_FROM_C(row->cells[0], "WWWWWWWW");
    QV_PSTR_FROM_C(row->cells[1], r && r->kind == kind ? "WWWW" : "");
    row->cellCount = 2;
  }
  return message == kQV_TREE_MSG_20 ? 2 : 1;
}

// The owner frees the tree while the window is closing, before the standard handling runs. Setting
// userValue to 0 keeps a repeated close message from freeing it twice.
u32 UiWindowHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  if (message == kQVWIND_MSG_WILL_CLOSE && w->userValue) {
    ++gUiKills;
    QV_UI()->treeKill(reinterpret_cast<void*>(std::uintptr_t(w->inlineData[0])));
    w->userValue = 0;
  }
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

TEST_F(TreeViewTest, WindowServicesTreesDrawTheCallersRows) {
  const QVUISERVICES* ui = QV_UI();
  ASSERT_NE(ui->treeNew, nullptr);
  void* inlineData = nullptr;
  w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, UiWindowHook, nullptr, sizeof(void*), &inlineData, 0);
  QV_VIEW_SET_SIZE(w->view, 320, 240, 0);
  QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
  QV_WIND_SHOW(w);
  Drain();
  Add(w, kQVELEM_USER, 4, kAREA);
  Str255 title;
  QV_PSTR_FROM_C(title, "Router Status");
  void* tree = ui->treeNew(w, 4, title, 16, 16, UiCellHook, 0, &gUiIcon);
  ASSERT_NE(tree, nullptr);
  w->inlineData[0] = reinterpret_cast<std::uintptr_t>(tree);
  // Marks the stored pointer as live. Until this is set, the window hook leaves the tree alone on
  // closing.
  w->userValue = 1;
  ASSERT_EQ(ui->treeAddIcon(tree, kNTV_ICON_ITEM, 16, 16, &gUiIcon), 1);
  QV_PSTR_FROM_C(title, "Connected");
  ASSERT_EQ(ui->treeAddColumn(tree, title, 100, 0), 1);
  // The tree keeps the addresses of these records, so they have to last as long as it does.
  static UiRow level{0, 0x6C657665u}, dest{0, 0x64657374u};
  void* top = ui->treeAddItem(tree, nullptr, reinterpret_cast<std::uintptr_t>(&level), 0, level.kind);
  void* child = ui->treeAddItem(tree, top, reinterpret_cast<std::uintptr_t>(&dest), 0, dest.kind);
  ASSERT_NE(child, nullptr);
  std::uintptr_t what = 0;
  ASSERT_EQ(ui->treeGetItemProperty(tree, child, kQV_TREE_ITEM_USER, &what), 1);
  EXPECT_EQ(what, reinterpret_cast<std::uintptr_t>(&dest));  // a whole pointer
  // The services hand out plain pointers to the same item and tree types, so the test can set
  // fields directly. The child is then shown as row 1, which the pixel checks look at.
  static_cast<NTVITEM*>(top)->open = 1;
  static_cast<NTREEVIEW*>(tree)->rv.columns[0].width = 150;  // the second column in sight
  ASSERT_EQ(ui->treeBuildArray(tree), 1);
  ui->treeDraw(tree);
  QV_WIND_REFRESH(w);
  Drain();
  // the tree cell's text and the second column's both drew dark pixels in the second row
  auto dark = [&](i16 left, i16 right, i16 top, i16 bottom) {
    int n = 0;
    for (i16 y = top; y < bottom; ++y)
      for (i16 x = left; x < right; ++x) n += Pixel(w, x, y).red < 0x4000;
    return n;
  };
  auto* t = static_cast<NTREEVIEW*>(tree);
  const QVRECT second = N_RV_GETITEMRECT(&t->rv, 1, 0, 0, 1);
  const QVRECT column2 = N_RV_GETNthCOL(&t->rv, second, 1);
  // Starts 48 pixels into the row, so the marks at its left end are not counted as text.
  EXPECT_GT(dark(i16(second.left + 3 * 16), i16(column2.left), second.top, second.bottom), 0);
  EXPECT_GT(dark(column2.left, column2.right, second.top, second.bottom), 0);
  ASSERT_EQ(ui->treeDeleteItem(tree, top, 1, 1), 1);
  EXPECT_EQ(t->shownCount, 0u);
  // the window's close takes the tree down through the owner, which kills it itself
  gUiKills = 0;
  QV_WIND_KILL(w);
  EXPECT_EQ(gUiKills, 1);
}

}  // namespace

namespace {

// ---- through the event loop and the context menus ----

TEST_F(TreeViewTest, ClicksAndContextClicksReachThePage) {
  Make(kNTV_OPT_BUTTON4);
  Sample();
  // Goes through the event loop, unlike Click, which hands the page its message directly. With 1
  // closed the rows are 1, 2, 3, so row 1 below is item 2.
  Press(w, RowPoint(0, 5));  // item 1's button
  EXPECT_EQ(i1->open, 0);
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 2, 3}));
  // a context click on the list selects its row, and the first item of the page's menu reaches
  // the owner
  gTvCalls.clear();
  OS_INPUT_RESET();
  OS_MOUSE_SAMPLE up{Global(w, RowPoint(1, 60)), false, 1};
  OS_INPUT_SCRIPT(&up, 1);
  // The menu is in the high word and the chosen item in the low one. Item 1 is "Add Item", which
  // sends button 4's message. No script left at the end shows that the menu was really asked for a
  // choice.
  OS_MENU_SCRIPT(u32(u16(kNTV_CONTEXT_MENU)) << 16 | 1);
  tv->pageWindow->view->lastClick = RowPoint(1, 60);
  gMACOS->modifierWord = kOSMOD_CONTROL;
  gMACOS->buttons[0] = 1;
  EXPECT_EQ(QV_CTXM_HANDLE(tv->pageWindow, 1), 1);
  gMACOS->buttons[0] = 0;
  gMACOS->modifierWord = 0;
  EXPECT_EQ(N_TV_GET_SELECTED(tv), i2);
  ASSERT_EQ(Of(kNTV_MSG_BUTTON4).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_BUTTON4)[0].item, i2);
  EXPECT_EQ(OS_MENU_SCRIPT_LEFT(), 0u);
}

}  // namespace

namespace {

// ---- through the drag service ----

class TreeDragTest : public TreeViewTest {
 protected:
  void SetUp() override {
    TreeViewTest::SetUp();
    _QV_DRAG_INIT();
  }
  void TearDown() override {
    _QV_DRAG_KILL();
    OS_EVENT_SET_MODIFIERS(0);
    TreeViewTest::TearDown();
  }
  // A press at p on the list that moves through the held samples and comes up at the last.
  void Drag(QVPOINT p, const std::vector<std::pair<QVPOINT, u32>>& held) {
    // held must have at least one sample, since its last point is used again for the release. The
    // hit message returns once the mouse has been followed to the end. The drop itself is queued,
    // so the idle pass after it is needed before a test can look at the result.
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> s;
    for (auto& [at, ticks] : held) s.push_back({Global(w, at), true, ticks});
    s.push_back({Global(w, held.back().first), false, 1});
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_MOVED(Global(w, p));
    tv->pageWindow->view->lastClick = p;
    gMACOS->buttons[0] = 1;
    ap.clickCount = 1;
    Send(kQVWIND_MSG_HIT, 0, 1);
    gMACOS->buttons[0] = 0;
    _QV_ASYNC_IDLE(nullptr);  // drops and swaps arrive on the next pass
  }
};

TEST_F(TreeDragTest, ARowDroppedOnItsOwnChildIsRefusedAndOneBelowTheRowsNamesNoItem) {
  Make();
  Sample();
  Select(i1);
  gTvAnswers[kNTV_MSG_DRAG] = 1;  // the built-in 'swap' drag
  gTvAnswers[kNTV_MSG_REFUSED] = 1;
  // The first sample moves 30 pixels along the same row, which makes the press a drag rather than
  // a click; the next ones rest on row 2, item 111. That lies below item 1, so the drop is refused
  // before the owner is asked.
  Drag(RowPoint(0, 60), {{RowPoint(0, 90), 2}, {RowPoint(2, 60), 1}, {RowPoint(2, 60), 1}});
  EXPECT_EQ(Count(kNTV_MSG_DRAG), 1);
  EXPECT_EQ(Count(kNTV_MSG_REFUSED), 1);
  EXPECT_EQ(Count(kNTV_MSG_DROPPED_ROW), 0);
  EXPECT_EQ(gAlerts, (std::vector<std::pair<u16, u16>>{{2060, 9}}));
  EXPECT_EQ(Rows(), (std::vector<std::uintptr_t>{1, 11, 111, 12, 2, 3}));
  // a row dropped on a row that is no descendant goes under it when the owner says so
  gTvAnswers[kNTV_MSG_DROPPED_ROW] = kNTV_DROP_CHILD;
  Select(i3);
  Drag(RowPoint(5, 60), {{RowPoint(5, 90), 2}, {RowPoint(3, 60), 1}, {RowPoint(3, 60), 1}});
  EXPECT_EQ(i3->parent, i12);
  // with the option key the drag is a general drop; below the last row it lands on no item
  gTvCalls.clear();
  Select(i2);
  OS_EVENT_SET_MODIFIERS(kOSMOD_OPTION);
  // 3 went under the closed 12, so five rows are left, with item 2 at row 4, and row 8 is empty
  // list. The option key makes this a plain drop and not a swap, so the owner gets the drop
  // message without an item.
  Drag(RowPoint(4, 60), {{RowPoint(4, 90), 2}, {RowPoint(8, 60), 1}, {RowPoint(8, 60), 1}});
  ASSERT_EQ(Of(kNTV_MSG_DROP).size(), 1u);
  EXPECT_EQ(Of(kNTV_MSG_DROP)[0].item, nullptr);
  EXPECT_EQ(Count(kNTV_MSG_DROPPED_ROW), 0);
}

}  // namespace
