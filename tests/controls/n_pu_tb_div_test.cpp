// Pop-up menus, tab strips and dividers: sizes, menu answers, arrow keys, tab states and presses,
// the folder strip's drawing, and divider drags through the event loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controls/n_div.h"
#include "controls/n_pu.h"
#include "controls/n_tb.h"
#include "controls_fixture.h"
#include "platform/os_menu.h"

namespace {

// The menu's number. A scripted menu answer carries it in the high 16 bits and the item, counted
// from 1, in the low 16.
constexpr i16 kMenu = 300;

// Builds a Pascal string: a length byte, then the characters. The vector is a temporary where its
// data() is passed on, so the pointer holds only until that call's statement ends.
std::vector<u8> P(const std::string& s) {
  std::vector<u8> out(1, u8(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

class PopupTest : public ControlsFixture {
 protected:
  QVMENU* Menu(std::initializer_list<const char*> items) {
    QVMENU* m = QV_MENU_NEW(kMenu, P("Mode").data());
    for (const char* i : items) QV_MENU_APPEND_ITEM(m, P(i).data(), 0, 0);
    return m;
  }
  // The pop-up's state is the fixture's one member, cleared on each call, so a test can have only
  // one such pop-up at a time. The menu must be set before N_PU_INIT, which takes the size and
  // title from it.
  NPOPUP* Popup(QVWIND* w, QVMENU* m, u16 index = 1) {
    Add(w, kQVELEM_POPUP, index, {40, 20, 56, 120});
    state = NPOPUP{};
    state.menu = m;
    return N_PU_INIT(&state, 0, w, index, 1);
  }
  NPOPUP state{};
  // Sends the key straight to the element, so neither the event loop nor the focus plays a part.
  static void Key(NPOPUP* p, u16 key) { QV_ELEMENT_DISPATCH_MESSAGE(p->element, kQVELEM_MSG_KEY, key, 0, 0); }
};

TEST_F(PopupTest, SizesFollowTheMenuAndAShrunkMenuResetsTheChoice) {
  QVWIND* w = Window();
  QVMENU* m = Menu({});
  NPOPUP* p = Popup(w, m);
  ASSERT_NE(p, nullptr);
  // With no items the pop-up still has a small fixed width, and its value is 1.
  EXPECT_EQ(p->element->rect.right - p->element->rect.left, 21);
  EXPECT_EQ(p->element->rect.bottom - p->element->rect.top, _N_CONTROLS_FIRST_SIZE() + 4);
  EXPECT_EQ(N_PU_GETVAL(p), 1);
  EXPECT_EQ(std::memcmp(p->element->title, "\004Mode", 5), 0);
  for (const char* i : {"Off", "Slow", "Normal play", "Fast"}) QV_MENU_APPEND_ITEM(m, P(i).data(), 0, 0);
  // The pop-up doesn't follow the menu by itself: after items are added or removed it has to be
  // told, and then it measures again.
  N_PU_MENU_CHANGED(p, 1);
  EXPECT_EQ(p->element->rect.right - p->element->rect.left, QV_MENU_GET_WIDTH(m) + 1);
  N_PU_SETVAL(p, 4);
  // Item 4 goes before item 3, since deleting 3 first would renumber 4.
  QV_MENU_DELETE_ITEM(m, 4);
  QV_MENU_DELETE_ITEM(m, 3);
  N_PU_MENU_CHANGED(p, 0);
  // The choice was 4 and two items remain; it goes back to the first item, not to the nearest one
  // left.
  EXPECT_EQ(N_PU_GETVAL(p), 1);
  // no element: item 1
  NPOPUP loose{};
  EXPECT_EQ(N_PU_GETVAL(&loose), 1);
  EXPECT_EQ(N_PU_GETVAL(nullptr), 1);
  // a missing element answers NULL
  EXPECT_EQ(N_PU_INIT(nullptr, 0, w, 9, 1), nullptr);
}

TEST_F(PopupTest, PressesAnswerTheChoiceAndReportOnlyChanges) {
  QVWIND* w = Window();
  NPOPUP* p = Popup(w, Menu({"Off", "Slow", "Fast"}));
  const QVPOINT at{48, 40};
  OS_MENU_SCRIPT(u32(kMenu) << 16 | 3);
  Press(w, at);
  EXPECT_EQ(N_PU_GETVAL(p), 3);
  // Values(1) holds the changes made by the user; those made by the program are found under 0.
  EXPECT_EQ(Values(1), (std::vector<u32>{3}));
  EXPECT_EQ(OS_MENU_LAST_SELECT().item, 1);  // the current item was preselected
  // the chosen item again: answered, not reported
  gControlCalls.clear();
  OS_MENU_SCRIPT(u32(kMenu) << 16 | 3);
  // The return value is the item picked, while the report depends on a change, so picking 3 again
  // gives 3 and no report.
  EXPECT_EQ(N_PU_HANDLE(p), 3);
  EXPECT_TRUE(Values(1).empty());
  // dismissed: 0 and nothing changes
  EXPECT_EQ(N_PU_HANDLE(p), 0);
  EXPECT_EQ(N_PU_GETVAL(p), 3);
  // an item outside the menu is ignored
  OS_MENU_SCRIPT(u32(kMenu) << 16 | 9);
  N_PU_HANDLE(p);
  EXPECT_EQ(N_PU_GETVAL(p), 3);
  // disabled: the value at once, no menu
  const u32 asked = OS_MENU_LAST_SELECT().count;
  QV_ELEMENT_SETSTATE(w, 1, 0);
  EXPECT_EQ(N_PU_HANDLE(p), 3);
  // An unchanged count proves that no menu was opened; the returned 3 alone would not.
  EXPECT_EQ(OS_MENU_LAST_SELECT().count, asked);
  EXPECT_TRUE(Values(1).empty());
}

// Keys 28 and 30 (left and up) step back, 29 and 31 (right and down) step forward.
TEST_F(PopupTest, ArrowKeysSkipDisabledItemsAndStopAtTheEnds) {
  QVWIND* w = Window();
  QVMENU* m = Menu({"A", "B", "C", "D"});
  NPOPUP* p = Popup(w, m);
  QV_MENU_SET_ITEM_ENABLE(m, 2, 0);
  gControlCalls.clear();
  Key(p, 28);  // at the first item: nothing
  EXPECT_EQ(N_PU_GETVAL(p), 1);
  Key(p, 31);
  EXPECT_EQ(N_PU_GETVAL(p), 3);  // B skipped
  Key(p, 29);
  EXPECT_EQ(N_PU_GETVAL(p), 4);
  Key(p, 31);  // at the last: nothing
  EXPECT_EQ(N_PU_GETVAL(p), 4);
  Key(p, 30);
  Key(p, 30);
  EXPECT_EQ(N_PU_GETVAL(p), 1);
  // One report for each real step: 1 to 3 past the disabled B, 3 to 4, then back to 3 and to 1.
  // The presses at either end add nothing.
  EXPECT_EQ(Values(1), (std::vector<u32>{3, 4, 3, 1}));
  // the program's setting reports with a = 0, once
  N_PU_SETVAL(p, 2);
  N_PU_SETVAL(p, 2);
  EXPECT_EQ(Values(0), (std::vector<u32>{2}));
  // Return opens the menu as a click does
  OS_MENU_SCRIPT(u32(kMenu) << 16 | 4);
  Key(p, 13);
  EXPECT_EQ(N_PU_GETVAL(p), 4);
  // the window services' value setter reaches it as a 32-bit value
  QV_UI_TABLE()->elementSetValue(w, 1, 3);
  EXPECT_EQ(N_PU_GETVAL(p), 3);
}

class TabsTest : public ControlsFixture {
 protected:
  // Identifiers count up from 101 in the order of the titles, so the tab at position i has
  // identifier 101 + i.
  NTABSTRIP* Strip(QVWIND* w, u16 style, u16 mode, std::initializer_list<const char*> titles) {
    Add(w, kQVELEM_TABS, 1, {10, 10, 40, 300});
    NTABSTRIP* t = N_TB_INIT(nullptr, w, 1, style, mode);
    u32 id = 101;
    for (const char* s : titles) N_TB_ADD_TAB(t, P(s).data(), id++);
    // Lays out the tabs once they are all added; In needs their rectangles to aim a click.
    QV_ELEMENT_DISPATCH_MESSAGE(t->element, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
    return t;
  }
  // Takes the position from 0, not the identifier, and gives the middle of the tab.
  static QVPOINT In(const NTABSTRIP* t, u16 i) {
    const QVRECT& r = t->tabs[i].rect;
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
  static std::vector<OS_RGB> Pixels(QVWIND* w, const QVRECT& r) {
    std::vector<OS_RGB> out;
    for (i16 y = r.top; y < r.bottom; ++y)
      for (i16 x = r.left; x < r.right; ++x) out.push_back(Pixel(w, x, y));
    return out;
  }
  static bool Same(const std::vector<OS_RGB>& a, const std::vector<OS_RGB>& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (!Is(a[i], b[i])) return false;
    return a.size() == b.size();
  }
};

TEST_F(TabsTest, LongTitlesAreCutAndStatesAnswerByIdentifier) {
  QVWIND* w = Window();
  NTABSTRIP* t = Strip(w, kNTB_FOLDER, 0, {"Video", "Audio"});
  ASSERT_TRUE(N_TB_ADD_TAB(t, P(std::string(40, 'x')).data(), 200));
  ASSERT_EQ(t->count, 3);
  // A title of 40 characters keeps its first 30 and gets three dots, which makes 33.
  EXPECT_EQ(t->tabs[2].title[0], 33);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->tabs[2].title + 1), 33), std::string(30, 'x') + "...");
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 101), kNTB_NORMAL);
  // An unknown identifier answers 0, just as a disabled tab does below, so 0 alone doesn't tell
  // them apart.
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 999), 0);
  N_TB_SET_TAB_STATE(t, 102, kNTB_DISABLED);
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 102), 0);
  N_TB_SET_TAB_STATE(t, 200, kNTB_SELECTED);
  // The element's value is the selected tab's position, 2, not its identifier 200.
  EXPECT_EQ(t->element->value, 2u);
  EXPECT_EQ(N_TB_INIT(nullptr, w, 5, 0, 0), nullptr);
}

TEST_F(TabsTest, PressesSelectByModeAndReportNoValueChange) {
  QVWIND* w = Window();
  NTABSTRIP* t = Strip(w, kNTB_FOLDER, 0, {"Video", "Audio", "Time"});
  N_TB_SET_TAB_STATE(t, 101, kNTB_SELECTED);
  gControlCalls.clear();
  Press(w, In(t, 1));
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 101), kNTB_NORMAL);
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 102), kNTB_SELECTED);
  EXPECT_EQ(t->element->value, 1u);
  EXPECT_EQ(Calls(kQVWIND_MSG_HIT).size(), 1u);
  // A press reports a hit only. The arrow keys, in contrast, report a value change.
  EXPECT_TRUE(Calls(kQVWIND_MSG_VALUE).empty());
  // the selected tab again: answer 0, not a pixel changes
  const std::vector<OS_RGB> before = Pixels(w, t->element->rect);
  // N_TB_HANDLE takes the place of the press from the view's last click, so a direct call has to
  // set it first.
  w->view->lastClick = In(t, 1);
  EXPECT_EQ(N_TB_HANDLE(t), 0);
  EXPECT_TRUE(Same(before, Pixels(w, t->element->rect)));
  // a disabled tab: nothing
  N_TB_SET_TAB_STATE(t, 103, kNTB_DISABLED);
  w->view->lastClick = In(t, 2);
  EXPECT_EQ(N_TB_HANDLE(t), 0);
  // in mode 1 a press toggles
  t->mode = 1;
  w->view->lastClick = In(t, 1);
  // In mode 1 the answer is the identifier both when the press turns the tab off and when it turns
  // it on again, so the caller must ask for the state.
  EXPECT_EQ(N_TB_HANDLE(t), 102);
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 102), kNTB_NORMAL);
  EXPECT_EQ(N_TB_HANDLE(t), 102);
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 102), kNTB_SELECTED);
  EXPECT_TRUE(Calls(kQVWIND_MSG_VALUE).empty());
}

TEST_F(TabsTest, ArrowKeysMoveTheSelectionToANormalNeighbour) {
  QVWIND* w = Window();
  NTABSTRIP* t = Strip(w, kNTB_TOP, 0, {"One", "Two", "Three"});
  N_TB_SET_TAB_STATE(t, 101, kNTB_SELECTED);
  gControlCalls.clear();
  // The key counts as handled even when there is nowhere to go; only a key the strip has no use
  // for, such as 'x' below, answers 0.
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(t->element, kQVELEM_MSG_KEY, 28, 0, 0), 1u);  // no left neighbour
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 101), kNTB_SELECTED);
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(t->element, kQVELEM_MSG_KEY, 29, 0, 0), 1u);
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 102), kNTB_SELECTED);
  EXPECT_EQ(N_TB_GET_TAB_STATE(t, 101), kNTB_NORMAL);
  // The reported value is the new position, 1, not the identifier 102.
  EXPECT_EQ(Values(1), (std::vector<u32>{1}));
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(t->element, kQVELEM_MSG_KEY, 'x', 0, 0), 0u);
}

TEST_F(TabsTest, AFolderStripMatchesTheGoldenAndWithoutTabsShowsOnlyItsBaseline) {
  QVWIND* w = Window();
  NTABSTRIP* t = Strip(w, kNTB_FOLDER, 0, {"Video", "Audio", "Time"});
  N_TB_SET_TAB_STATE(t, 102, kNTB_SELECTED);
  ExpectControlGolden(w, {8, 8, 42, 200}, "folder_tab_strip");
  // emptied: the whole strip erased, the baseline drawn
  QV_ELEMENT_KILL(w, t->element);
  Add(w, kQVELEM_TABS, 2, {60, 10, 90, 300});
  NTABSTRIP* empty = N_TB_INIT(nullptr, w, 2, kNTB_FOLDER, 0);
  ASSERT_NE(empty, nullptr);
  QV_ELEMENT_DRAW(empty->element);
  const QVRECT& r = empty->element->rect;
  // The last row inside the rectangle, since bottom is exclusive; the baseline lies there.
  const OS_RGB line = Pixel(w, 100, i16(r.bottom - 1));
  EXPECT_TRUE(Is(line, RGBColor{0, 0, 0}));
  EXPECT_TRUE(Is(Pixel(w, 100, i16(r.top + 2)), ap.appearance.shades[4]));
}

class DividerTest : public ControlsFixture {
 protected:
  NDIVIDER d{};
  // Fills in the divider by hand, with no init call. The element keeps a pointer to d, so d has to
  // stay in place while the element is in use. The last four numbers are the margins the bar must
  // keep from the window's edges; the 30 is the bottom one.
  QVELEMENT* Bar(QVWIND* w, QVRECT r, u16 orientation, u32 flags) {
    QVELEMENT* e = Add(w, kQVELEM_DIVIDER, 1, r);
    d = NDIVIDER{e, 1, orientation, flags, 20, 20, 20, 30};
    e->controlState = &d;
    N_CONTROLS_INSTALL();
    return e;
  }
};

TEST_F(DividerTest, AReleaseWherePressedOnlyRedraws) {
  QVWIND* w = Window();
  QVELEMENT* e = Bar(w, {100, 0, 105, 320}, 0, kNDIV_OUTLINE | kNDIV_RAISED);
  const QVPOINT at{102, 160};
  Press(w, at, {{at, 1}, {at, 1}});
  // Message 45 reports a moved bar; a press without movement must not send it.
  EXPECT_TRUE(Calls(45).empty());
  EXPECT_EQ(e->rect.top, 100);
  // the grip's dots are there again
  bool dot = false;
  // The bar's middle is at 160, so this searches a small area around it for any black dot of the
  // grip.
  for (i16 x = 150; x < 172; ++x)
    for (i16 y = 99; y < 106; ++y) dot = dot || Is(Pixel(w, x, y), RGBColor{0, 0, 0});
  EXPECT_TRUE(dot);
}

TEST_F(DividerTest, AnOutlineDragMovesOnceAtTheReleaseClampedToTheBottomMargin) {
  QVWIND* w = Window(320, 240);
  QVELEMENT* e = Bar(w, {100, 0, 105, 320}, 0, kNDIV_OUTLINE);
  const QVPOINT at{102, 160};
  Press(w, at, {{at, 1}, {QVPOINT{150, 160}, 1}, {QVPOINT{300, 160}, 1}});
  const auto moved = Calls(45);
  // Three mouse positions but one report: in outline style the bar itself stays put until the
  // release.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].b, 1);
  EXPECT_EQ(e->rect.bottom, 240 - 30);
  // The mouse ends at 300, below the 240 px window. The bottom edge stops at 210, and the 5 px
  // thickness puts the top at 205.
  EXPECT_EQ(e->rect.top, 240 - 30 - 5);
  // The new place is packed as top in the high 16 bits and left in the low 16.
  EXPECT_EQ(moved[0].x, (u32(u16(e->rect.top)) << 16) | u16(e->rect.left));
}

TEST_F(DividerTest, ALiveDragOfAnUprightBarFollowsEveryMoveWithinItsMargins) {
  QVWIND* w = Window(320, 240);
  QVELEMENT* e = Bar(w, {0, 150, 240, 155}, kNDIV_UPRIGHT, 0);
  const QVPOINT at{120, 152};
  Press(w, at, {{at, 1}, {QVPOINT{120, 162}, 1}, {QVPOINT{120, 172}, 1}, {QVPOINT{120, 0}, 1}});
  const auto moved = Calls(45);
  // Without the outline flag each change of place is reported; the first sample, at the press
  // point, gives none.
  ASSERT_EQ(moved.size(), 3u);
  // The bar was taken 2 px from its left edge (152 against 150) and keeps that distance: the mouse
  // at 162 puts the edge at 160.
  EXPECT_EQ(moved[0].x & 0xFFFF, 160u);
  EXPECT_EQ(moved[1].x & 0xFFFF, 170u);
  // The mouse at 0 would put the edge at -2; the margin holds it at 20.
  EXPECT_EQ(e->rect.left, 20);  // the lowest left edge
  EXPECT_EQ(e->rect.right, 25);
}

}  // namespace
