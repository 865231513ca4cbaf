// The window menu: which windows are listed and how, the choice of one, and the arrangement menu's
// cascade, tile, stack and flags.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "ui/qv_menu.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind_menu.h"
#include "wind_fixture.h"

namespace {

// Builds the window menu and the arrangement menu over real windows, then checks the items, flags
// and frames that result. Setting up the window menu fills gWNDMENTAB, which ties item numbers to
// windows, and the handler takes a menu number and an item to show, hide, raise or arrange them.
// The tests therefore call the set-up after opening their windows and before making a choice. The
// fixture clears the table, the tools flag and the modifier word afterwards, since these are
// global.
std::vector<u8> Ps(const std::string& s) {
  std::vector<u8> p(s.size() + 1);
  // Length byte first, then the text without a terminating zero.
  p[0] = u8(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

// Accepts whatever size is offered and changes neither value, so arranged windows fill their slots
// exactly.
u8 TakeSize(QVWIND*, u16*, u16*) { return 1; }

class WindMenu : public WindFixture {
 protected:
  QVMENU* menu = nullptr;
  QVMENU* arrange = nullptr;
  void SetUp() override {
    WindFixture::SetUp();
    menu = QV_MENU_NEW(kQVMENU_WINDOW, Ps("Window").data());
    // The menu's own three items; the window list is expected to follow them after a separator.
    for (const char* t : {"Arrange", "-", "Windows"}) QV_MENU_APPEND_ITEM(menu, Ps(t).data(), 0, 0);
    arrange = QV_MENU_NEW(kQVMENU_ARRANGE, Ps("Arrange").data());
    // Twelve items, because the tests choose, check or enable items up to 12.
    for (int i = 1; i <= 12; ++i) QV_MENU_APPEND_ITEM(arrange, Ps("Item " + std::to_string(i)).data(), 0, 0);
  }
  void TearDown() override {
    // Windows are torn down before the menus and before the table that points at them is emptied.
    if (gMACOS) gMACOS->modifierWord = 0;
    WindFixture::TearDown();
    _QV_MENU_KILL_ALL();
    OS_MENU_RESET();
    gWNDMENTAB.clear();
    gWINDLISTTOOLS = 0;
  }
  static QVWIND* Titled(const std::string& title, u32 style, bool show = true) {
    QVWIND* w = New(style, 0, false);
    QV_VIEW_SET_PROPERTY(w->view, 6, 0, Ps(title).data());
    if (show) QV_WIND_SHOW(w);
    return w;
  }
  static QVWIND* Resizable(const std::string& title) {
    QVWIND* w = Titled(title, kQVVIEW_CLOSE | kQVVIEW_GROW | kQVVIEW_DOCUMENT);
    // Gives the window what Fixed lacks in the stacking test, where a document without grow style
    // and size hook is not arranged.
    w->sizeHook = TakeSize;
    return w;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    // Item numbers start at 1 in the calls, but the items array starts at 0.
    for (u16 i = 1; i <= menu->itemCount; ++i) {
      Str255 t{};
      QV_MENU_GET_ITEM_TEXT(menu, i16(i), t);
      out.emplace_back(reinterpret_cast<const char*>(t + 1), t[0]);
    }
    return out;
  }
  static QVRECT Frame(QVWIND* w) {
    u16 h = 0, v = 0, width = 0, height = 0;
    QV_VIEW_GET_POS(w->view, &h, &v);
    QV_VIEW_GET_SIZE(w->view, &width, &height);
    QVVIEW* view = w->view;
    // Widens the content rectangle by the frame on each side. With frameTop 22 and frameLeft 1,
    // content at v 44, h 2 gives a top of 22 and a left of 1.
    return QVRECT{i16(v - view->frameTop), i16(h - view->frameLeft), i16(v + height + view->frameBottom),
                  i16(h + width + view->frameRight)};
  }
};

TEST_F(WindMenu, ToolWindowsThenDocumentsKeyedAfterTheMenusOwnItems) {
  QVWIND* tools = Titled("Tools", kQVVIEW_PALETTE);
  QVWIND* a = Titled("Alpha", kQVVIEW_DOCUMENT);
  Titled("Settings", kQVVIEW_DIALOG);  // dialogs are never listed
  QVWIND* b = Titled("Beta", kQVVIEW_DOCUMENT, false);
  QVWIND* named = Titled("Gamma", kQVVIEW_DOCUMENT);
  // Seven bytes: the length and six letters. The hex escape ends at the G, which is no hex digit.
  // This name takes precedence over the title.
  std::memcpy(named->windowMenuName, "\x06Gammas", 7);
  QVWIND* secret = Titled("Debug", kQVVIEW_DOCUMENT);
  // The leading hyphen keeps the window out of the ordinary list.
  std::memcpy(secret->windowMenuName, "\x06-Debug", 7);
  QVWIND* untitled = New(kQVVIEW_DOCUMENT);  // no name, no title: not listed
  (void)untitled;
  for (int pass = 0; pass < 2; ++pass) {  // a second set-up rebuilds rather than appends
    _QV_WIND_SETUP_WINDOWMENU();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Arrange", "-", "Windows", "-", "Tools", "-", "Alpha", "Beta",
                                                 "Gammas"}));
  }
  // Only windows have entries; the separators and the menu's own items do not.
  ASSERT_EQ(gWNDMENTAB.size(), 4u);
  EXPECT_EQ(gWNDMENTAB[0].window, tools);
  EXPECT_EQ(gWNDMENTAB[1].window, a);
  // Index 6 is the seventh item, Alpha, the first document; numbering starts there and skips the
  // tool windows.
  EXPECT_EQ(menu->items[6].commandKey, '1');
  EXPECT_EQ(menu->items[7].commandKey, '2');
  EXPECT_EQ(menu->items[4].commandKey, 0);  // tool windows get no key
  EXPECT_TRUE(menu->items[6].flags & kQVMENUITEM_CHECKED);
  EXPECT_FALSE(menu->items[7].flags & kQVMENUITEM_CHECKED);  // Beta is hidden
  EXPECT_EQ(gWINDLISTTOOLS, 1);
  EXPECT_TRUE(QV_MENU_GET_ITEM_ENABLE(menu, 1));
  (void)b;
  // with exactly option held the "-" names are listed too, under their titles
  gMACOS->modifierWord = kOSMOD_OPTION;
  _QV_WIND_SETUP_WINDOWMENU();
  EXPECT_EQ(Texts().back(), "Debug");
  // Option together with shift does not count as option alone, so the list ends with Gammas again.
  gMACOS->modifierWord = kOSMOD_OPTION | kOSMOD_SHIFT;
  _QV_WIND_SETUP_WINDOWMENU();
  EXPECT_EQ(Texts().back(), "Gammas");
}

TEST_F(WindMenu, WithoutDocumentsTheArrangementIsOffAndChoicesShowHideOrRaise) {
  Titled("Tools", kQVVIEW_PALETTE);
  _QV_WIND_SETUP_WINDOWMENU();
  EXPECT_EQ(gWINDLISTTOOLS, 0);
  // A tool window alone gives the arrangement nothing to work on, so its item is disabled.
  EXPECT_FALSE(QV_MENU_GET_ITEM_ENABLE(menu, 1));

  QVWIND* back = Titled("Back", kQVVIEW_DOCUMENT);
  QVWIND* front = Titled("Front", kQVVIEW_DOCUMENT);
  QVWIND* hidden = Titled("Hidden", kQVVIEW_DOCUMENT, false);
  QV_WIND_SELECT(front);
  _QV_WIND_SETUP_WINDOWMENU();
  // Looks the item up in the current table; 0 means the window is not listed.
  auto itemOf = [](QVWIND* w) -> u16 {
    for (const QVWNDMENENTRY& e : gWNDMENTAB)
      if (e.window == w) return e.item;
    return 0;
  };
  _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_WINDOW), itemOf(hidden));
  EXPECT_TRUE(hidden->view->visible);
  _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_WINDOW), itemOf(back));
  EXPECT_EQ(QV_WIND_GET_TOP_WINDOW(), back);
  // The same item raises a window from behind and hides it once it is in front.
  _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_WINDOW), itemOf(back));  // already in front: hidden
  EXPECT_FALSE(back->view->visible);
  // a window gone since the menu was built is passed over
  const u16 item = itemOf(front);
  // The item number was read beforehand, so the choice below names an entry whose window no longer
  // exists.
  QV_WIND_KILL(front);
  _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_WINDOW), item);
}

TEST_F(WindMenu, TileLaysOutColumnsAndRowsByTheWindowCount) {
  struct Case {
    int windows, columns, rows;
  };
  const QVRECT area = ap.screenRect;
  // Five windows get 2 by 3 slots with one left empty, ten get 3 by 4 with two left empty.
  for (const Case c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{5, 2, 3}, Case{10, 3, 4}}) {
    SCOPED_TRACE(c.windows);
    std::vector<QVWIND*> windows;
    for (int i = 0; i < c.windows; ++i) windows.push_back(Resizable("Doc " + std::to_string(i)));
    _QV_WIND_SETUP_WINDOWMENU();
    _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_ARRANGE), 2);
    std::set<i16> lefts, tops;
    // Whole pixels only: 1024 across 3 columns gives 341 each, and the odd pixel stays unused.
    const i16 slotW = i16((area.right - area.left) / c.columns), slotH = i16((area.bottom - area.top) / c.rows);
    for (QVWIND* w : windows) {
      const QVRECT f = Frame(w);
      lefts.insert(f.left);
      tops.insert(f.top);
      EXPECT_EQ(f.right - f.left, slotW);
      EXPECT_EQ(f.bottom - f.top, slotH);
    }
    // The distinct left edges count the columns and the distinct tops the rows, whichever window
    // landed where.
    EXPECT_EQ(int(lefts.size()), c.columns);
    EXPECT_EQ(int(tops.size()), c.rows);
    EXPECT_EQ(*lefts.begin(), area.left);
    EXPECT_EQ(*tops.begin(), area.top);
    // The next case must start without windows, as the layout depends on their number.
    for (QVWIND* w : windows) QV_WIND_KILL(w);
  }
}

TEST_F(WindMenu, StackSideBySideAndCascadeWithAndWithoutArrangedWindows) {
  // documents that cannot be resized are listed but not arranged: nothing moves, nothing divides by 0
  QVWIND* fixed = Titled("Fixed", kQVVIEW_DOCUMENT);
  const QVRECT before = Frame(fixed);
  _QV_WIND_SETUP_WINDOWMENU();
  // Tile, stack and side by side, each with no window to arrange.
  for (u16 item : {2, 3, 4}) _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_ARRANGE), item);
  EXPECT_EQ(Frame(fixed).left, before.left);
  EXPECT_EQ(Frame(fixed).top, before.top);
  QV_WIND_KILL(fixed);

  QVWIND* a = Resizable("A");
  QVWIND* b = Resizable("B");
  _QV_WIND_SETUP_WINDOWMENU();
  const QVRECT area = ap.screenRect;
  _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_ARRANGE), 3);
  EXPECT_EQ(Frame(a).top, area.top);
  // Two stacked windows share the height, so the second starts halfway down, each at full width.
  EXPECT_EQ(Frame(b).top, area.top + (area.bottom - area.top) / 2);
  EXPECT_EQ(Frame(b).right - Frame(b).left, area.right - area.left);
  _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_ARRANGE), 4);
  EXPECT_EQ(Frame(b).left, area.left + (area.right - area.left) / 2);
  EXPECT_EQ(Frame(b).bottom - Frame(b).top, area.bottom - area.top);
  // cascade: the others first, the top document last and in front
  QV_WIND_SELECT(a);
  _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_ARRANGE), 1);
  EXPECT_EQ(Frame(b).left, area.left);
  EXPECT_EQ(Frame(b).top, area.top);
  // One cascade step is the frame's own left and top, which leaves the title bar of the window
  // behind in view.
  EXPECT_EQ(Frame(a).left, area.left + a->view->frameLeft);
  EXPECT_EQ(Frame(a).top, area.top + a->view->frameTop);
  EXPECT_EQ(QV_WIND_GET_TOP_WINDOW(), a);
}

TEST_F(WindMenu, AutomaticArrangementAndTheForgetFlagExcludeEachOther) {
  Titled("Doc", kQVVIEW_DOCUMENT);
  _QV_WIND_SETUP_WINDOWMENU();
  // A reference, so the checks read the flags as the handler leaves them.
  u32& flags = QV_CORE_GET_BEHAVIOR()->windowFlags;
  struct Case {
    u32 before;
    u16 item;
    u32 after;
  };
  // Items 5 and 10 each toggle their own flag, and switching one on switches the other off.
  for (const Case c : {Case{kQVBEHA_WIND_FORGET, 5, kQVBEHA_WIND_ARRANGE}, Case{kQVBEHA_WIND_ARRANGE, 5, 0},
                       Case{kQVBEHA_WIND_ARRANGE, 10, kQVBEHA_WIND_FORGET}, Case{kQVBEHA_WIND_FORGET, 10, 0}}) {
    flags = c.before;
    _QV_WIND_HANDLE_WINDOWMENU(u16(kQVMENU_ARRANGE), c.item);
    EXPECT_EQ(flags & (kQVBEHA_WIND_ARRANGE | kQVBEHA_WIND_FORGET), c.after) << c.before << " " << c.item;
  }
  flags = kQVBEHA_WIND_FORGET;
  QV_CORE_GET_BEHAVIOR()->windowMenuMode = 2;
  _QV_WIND_SETUP_WINDOWMENU();
  // Mode 2 checks the second item, at index 1, and item 10 mirrors the forget flag.
  EXPECT_TRUE(arrange->items[1].flags & kQVMENUITEM_CHECKED);
  EXPECT_FALSE(arrange->items[0].flags & kQVMENUITEM_CHECKED);
  EXPECT_TRUE(arrange->items[9].flags & kQVMENUITEM_CHECKED);
  EXPECT_TRUE(QV_MENU_GET_ITEM_ENABLE(arrange, 11));
  flags = 0;
  _QV_WIND_SETUP_WINDOWMENU();
  // Item 11 was enabled with the forget flag set; with the flag cleared item 12 is disabled.
  EXPECT_FALSE(QV_MENU_GET_ITEM_ENABLE(arrange, 12));
}

}  // namespace
