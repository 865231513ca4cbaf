// Menus: records from resources and appends, item access, the menu bar and its disable, command
// keys, pop-ups, and the stored forms the host menus decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "menu_fixture.h"
#include "ui/cu.h"
#include "ui_fixture.h"

namespace {

// A Pascal string keeps its length in byte 0 and has no terminator, so the bytes 3, 'O', 'n', 'e'
// come back as "One".
std::string P(ConstStringPtr s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
// Text must stay within 255 characters, because the length has to fit the single byte in front;
// the longest used here has 80. A temporary's data() lives until the end of the full expression,
// which covers the call it is passed to.
std::vector<u8> Ps(const std::string& s) {
  std::vector<u8> p(s.size() + 1);
  p[0] = u8(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}
// The buffer starts uninitialised, so the getter has to write a length byte even for an item that
// does not exist; the lookup of item 9 below relies on that to read as "".
std::string ItemText(const QVMENU* m, i16 item) {
  Str255 t;
  QV_MENU_GET_ITEM_TEXT(m, item, t);
  return P(t);
}

class MenuTest : public UiFixture {
 protected:
  MenuShell shell;
  // Records point to host menus through osMenu, so they are killed before the host side is reset.
  // The input flags are cleared because one test sets them to 1, which would make shortcut lookups
  // in later tests answer 0.
  void TearDown() override {
    _QV_MENU_KILL_ALL();
    OS_MENU_RESET();
    QV_CORE_GET_BEHAVIOR()->inputFlags = 0;
    UiFixture::TearDown();
  }
};

TEST_F(MenuTest, AppendedTextsAreCutBlankedAndSeparated) {
  QVMENU* m = QV_MENU_NEW(600, Ps("Things").data());
  ASSERT_NE(m, nullptr);
  const std::string seventy(70, 'x');
  // Appending shortens 70 characters to 60 plus three dots, 63 in all. The 7 is the item's
  // property word, read back further down.
  QV_MENU_APPEND_ITEM(m, Ps(seventy).data(), 7, 0);
  QV_MENU_APPEND_ITEM(m, Ps("").data(), 0, 0);
  // Only a lone "-" turns into a disabled separator; "--" on the next line stays an ordinary,
  // enabled item.
  QV_MENU_APPEND_ITEM(m, Ps("-").data(), 0, 0);
  QV_MENU_APPEND_ITEM(m, Ps("--").data(), 0, 0);
  ASSERT_EQ(QV_MENU_COUNT_ITEMS(m), 4);
  EXPECT_EQ(ItemText(m, 1), std::string(60, 'x') + "...");
  EXPECT_EQ(ItemText(m, 2), " ");
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(m, 3), 0);
  EXPECT_FALSE(m->osMenu->items[2].enabled);
  EXPECT_EQ(m->osMenu->items[2].text, "-");
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(m, 4), 1);
  EXPECT_EQ(ItemText(m, 4), "--");
  u32 word = 0;
  EXPECT_EQ(QV_MENU_GET_PROPERTY(m, 1, 1, &word), 1);
  EXPECT_EQ(word, 7u);
  // Item 5 is one past the end, and the next call asks item 1 for a property it does not have;
  // both must answer 0.
  EXPECT_EQ(QV_MENU_GET_PROPERTY(m, 5, 1, &word), 0);
  EXPECT_EQ(QV_MENU_GET_PROPERTY(m, 1, 2, &word), 0);
  EXPECT_GT(QV_MENU_GET_WIDTH(m), 0);
}

TEST_F(MenuTest, ItemZeroIsTheTitleAndTheWholeMenu) {
  QVMENU* m = QV_MENU_NEW(601, Ps("Short").data());
  QV_MENU_APPEND_ITEM(m, Ps("One").data(), 0, 0);
  EXPECT_EQ(ItemText(m, 0), "Short");
  // A title is cut at 32 characters, on the record and on the host menu alike.
  QV_MENU_SET_ITEM_TEXT(m, 0, Ps(std::string(40, 't')).data());
  EXPECT_EQ(ItemText(m, 0), std::string(32, 't'));
  EXPECT_EQ(m->osMenu->title, std::string(32, 't'));
  // Setting a text cuts it at 63 with no dots, unlike appending, which ends a long text with
  // "...".
  QV_MENU_SET_ITEM_TEXT(m, 1, Ps(std::string(80, 'i')).data());
  EXPECT_EQ(ItemText(m, 1), std::string(63, 'i'));
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(m, 0), 1);
  QV_MENU_SET_ITEM_ENABLE(m, 0, 0);
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(m, 0), 0);
  EXPECT_FALSE(m->osMenu->enabled);
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(m, 1), 1);  // the item keeps its own state
  QV_MENU_SET_ITEM_CHECK(m, 1, 1);
  EXPECT_TRUE(m->osMenu->items[0].checked);
  QV_MENU_DEL_CHECKITEMS(m);
  EXPECT_FALSE(m->osMenu->items[0].checked);
  // out of range and NULL change nothing
  QV_MENU_SET_ITEM_TEXT(m, 9, Ps("x").data());
  QV_MENU_SET_ITEM_ENABLE(nullptr, 1, 0);
  EXPECT_EQ(ItemText(m, 9), "");
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(nullptr), 0);
  EXPECT_EQ(QV_MENU_POPUP(nullptr, QVPOINT{1, 1}, 0, nullptr), 0);
}

TEST_F(MenuTest, ResourceItemsLoseAmpersandsAndSubmenusAreFoundDepthFirst) {
  MenuResources res({MenuResource(610, "File", {MenuItem("&Open", 'O'), MenuItem("More", 0, true, 211),
                                                MenuItem("-"), MenuItem("Off", 'F', false)}),
                     MenuResource(211, "More", {MenuItem("Deep&er", 'D')})});
  QVMENU* m = QV_MENU_GET(610);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ItemText(m, 1), "Open");
  EXPECT_EQ(m->osMenu->items[0].text, "Open");
  ASSERT_NE(m->items[1].submenu, nullptr);
  // For an item with a submenu, the mark holds that submenu's id.
  EXPECT_EQ(m->items[1].mark, 211);
  EXPECT_EQ(ItemText(m->items[1].submenu, 1), "Deeper");
  EXPECT_EQ(m->items[2].flags & (kQVMENUITEM_SEPARATOR | kQVMENUITEM_DISABLED),
            kQVMENUITEM_SEPARATOR | kQVMENUITEM_DISABLED);
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(m, 4), 0);
  EXPECT_EQ(QV_MENU_GET_REF(211), m->items[1].submenu);
  EXPECT_EQ(QV_MENU_GET_REF(612), nullptr);
  QVMENU* again = QV_MENU_GET(610);  // every call makes another record
  EXPECT_NE(again, m);
  // Killing the second record must take its own copy of submenu 211 along; a leftover copy would
  // still be found by the lookup of 211 after the deletion below.
  QV_MENU_KILL(again);
  EXPECT_EQ(QV_MENU_GET_REF(610), m);
  // Item numbers count from 1, so item 2 is items[1], the one carrying submenu 211.
  QV_MENU_DELETE_ITEM(m, 2);  // its submenu goes with it
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(m), 3);
  EXPECT_EQ(QV_MENU_GET_REF(211), nullptr);
  QV_MENU_DEL_ITEMS(m);
  EXPECT_EQ(QV_MENU_COUNT_ITEMS(m), 0);
  EXPECT_TRUE(m->osMenu->items.empty());
  EXPECT_EQ(QV_MENU_GET(kQVMENU_HELP), nullptr);
  EXPECT_EQ(QV_MENU_GET_HELPMENU(), nullptr);
  EXPECT_EQ(QV_MENU_GET(699), nullptr);
}

// Menu 240 names itself, while 241 and 242 name each other. Loading 241 attaches 242 but stops
// when 242 asks for 241 again: the item stays, with no submenu.
TEST_F(MenuTest, SubmenusThatLoopBackAreLeftOut) {
  MenuResources res({MenuResource(240, "Self", {MenuItem("Me", 0, true, 240)}),
                     MenuResource(241, "A", {MenuItem("To B", 0, true, 242)}),
                     MenuResource(242, "B", {MenuItem("To A", 0, true, 241), MenuItem("Key", 'K')})});
  QVMENU* self = QV_MENU_GET(240);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->items[0].submenu, nullptr);
  QVMENU* a = QV_MENU_GET(241);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->items[0].submenu, nullptr);
  EXPECT_EQ(a->items[0].submenu->items[0].submenu, nullptr);
  MenuShell::Modifiers(kOSMOD_COMMAND);
  u16 menu = 0, item = 0;
  // A lowercase 'k' matches the stored 'K', and the menu reported is 242, the submenu that holds
  // the item, not its parent 241.
  EXPECT_EQ(QV_MENU_IS_SHORTCUT('k', &menu, &item), 1);
  EXPECT_EQ(menu, 242);
  EXPECT_EQ(item, 2);
}

TEST_F(MenuTest, CommandKeysAreLookedUpInOrderWithSubmenusAfterTheirItem) {
  MenuResources res({MenuResource(620, "A", {MenuItem("Parent", 0, true, 221), MenuItem("Later", 'K')}),
                     MenuResource(221, "Sub", {MenuItem("Child", 'K')}),
                     MenuResource(622, "B", {MenuItem("Quit", 'Q'), MenuItem("Dim", 'D', false)}),
                     MenuResource(623, "Off", {MenuItem("Gone", 'G')}, false)});
  QVMENU* a = QV_MENU_GET(620);
  QV_MENU_GET(622);
  // The flag is set straight on the record, so the 'g' case does not depend on how the resource's
  // enable state is loaded.
  QV_MENU_GET(623)->disabled = 1;
  ASSERT_NE(a, nullptr);
  struct Case {
    u32 modifiers;
    u16 key;
    // An answer of 1 with menu and item 0 means that the command key was taken but chose nothing;
    // an answer of 0 means that the press was no shortcut at all, as without Command or with Shift
    // added.
    u8 answer;
    u16 menu, item;
  } cases[] = {
      {kOSMOD_COMMAND, 'q', 1, 622, 1},
      {kOSMOD_COMMAND, 'k', 1, 221, 1},   // the submenu's item comes before "Later"
      {kOSMOD_COMMAND, 'd', 1, 0, 0},     // only a disabled item has it
      {kOSMOD_COMMAND, 'g', 1, 0, 0},     // only a disabled menu has it
      {kOSMOD_COMMAND, 'z', 1, 0, 0},
      {0, 'q', 0, 0, 0},
      {kOSMOD_COMMAND | kOSMOD_SHIFT, 'q', 0, 0, 0},
  };
  for (const Case& c : cases) {
    MenuShell::Modifiers(c.modifiers);
    // Starting from 9 proves that both outputs are written on every path, including those that
    // answer 0.
    u16 menu = 9, item = 9;
    EXPECT_EQ(QV_MENU_IS_SHORTCUT(c.key, &menu, &item), c.answer) << char(c.key);
    EXPECT_EQ(menu, c.menu) << char(c.key);
    EXPECT_EQ(item, c.item) << char(c.key);
  }
  MenuShell::Modifiers(kOSMOD_COMMAND);
  QV_CORE_GET_BEHAVIOR()->inputFlags = 1;
  u16 menu = 0, item = 0;
  EXPECT_EQ(QV_MENU_IS_SHORTCUT('q', &menu, &item), 0);
}

TEST_F(MenuTest, TheProgramBarHoldsItsMenusAndQuitKeepsItsKey) {
  ap.menuBarId = 128;
  _QV_MENU_INIT();
  ASSERT_NE(ap.menuBar, nullptr);
  EXPECT_EQ(OS_MENUBAR_GET(), ap.menuBar->osBar);
  QVMENU* settings = QV_MENU_GET_REF(kQVMENU_SETTINGS);
  ASSERT_NE(settings, nullptr);
  ASSERT_EQ(QV_MENU_COUNT_ITEMS(settings), 6);  // no Aqua layout here: the last two stay
  EXPECT_EQ(ItemText(settings, 1).substr(0, 8), "Settings");
  EXPECT_EQ(ItemText(settings, 6), "Quit");
  // Menus of the program bar carry a not-owned flag; the check masks out the other flags.
  EXPECT_EQ(settings->flags & kQVMENU_NOT_OWNED, kQVMENU_NOT_OWNED);
  for (i16 id : {kQVMENU_APPLE, kQVMENU_EDIT, kQVMENU_WINDOW, kQVMENU_ARRANGE}) EXPECT_NE(QV_MENU_GET_REF(id), nullptr) << id;
  MenuShell::Modifiers(kOSMOD_COMMAND);
  u16 menu = 0, item = 0;
  EXPECT_EQ(QV_MENU_IS_SHORTCUT('q', &menu, &item), 1);
  EXPECT_EQ(menu, kQVMENU_SETTINGS);
  EXPECT_EQ(item, 6);
  OS_POINT title{};
  EXPECT_TRUE(OS_MENUBAR_TITLE_POINT(kQVMENU_SETTINGS, &title));
  // A choice packs the menu id into the high 16 bits and the item into the low 16: menu 231, item
  // 1 would be 231 * 65536 + 1 = 15138817.
  OS_MENU_SCRIPT(u32(kQVMENU_SETTINGS) << 16 | 1);
  u32 choice = 0;
  _QV_MENU_TRACK(title.v, title.h, &choice);
  EXPECT_EQ(choice, u32(kQVMENU_SETTINGS) << 16 | 1);
  EXPECT_EQ(OS_MENU_LAST_SELECT().menu, 0);  // the bar was tracked
  EXPECT_EQ(_QV_MENU_COMMAND(kQVMENU_SETTINGS, 1), 0u);
}

TEST_F(MenuTest, TheBarDisableKeepsTheWindowAndAppleMenusAndRestoresOwnStates) {
  ap.menuBarId = 128;
  _QV_MENU_INIT();
  QVMENU* apple = QV_MENU_GET_REF(kQVMENU_APPLE);
  QVMENU* settings = QV_MENU_GET_REF(kQVMENU_SETTINGS);
  QVMENU* edit = QV_MENU_GET_REF(kQVMENU_EDIT);
  QVMENU* window = QV_MENU_GET_REF(kQVMENU_WINDOW);
  ASSERT_TRUE(apple && settings && edit && window);
  QV_MENU_SET_ITEM_ENABLE(edit, 0, 0);  // the owner's own choice
  // Disables are counted. Two calls bring the count to 2, so the first enable leaves 1 and the
  // menus stay disabled; the second reaches 0 and restores them.
  QV_MENU_SET_MENUBAR_ENABLE(0, 0);
  QV_MENU_SET_MENUBAR_ENABLE(0, 0);
  EXPECT_TRUE(window->osMenu->enabled);
  EXPECT_TRUE(apple->osMenu->enabled);
  // The Apple menu itself stays enabled while its first item is disabled in its place.
  EXPECT_FALSE(apple->osMenu->items[0].enabled);
  EXPECT_FALSE(settings->osMenu->enabled);
  EXPECT_EQ(QV_MENU_GET_ITEM_ENABLE(settings, 0), 1);  // its own state is kept
  QV_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_FALSE(settings->osMenu->enabled);  // disable, disable, enable: still disabled
  QV_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_TRUE(settings->osMenu->enabled);
  EXPECT_TRUE(apple->osMenu->items[0].enabled);
  EXPECT_FALSE(edit->osMenu->enabled);  // disabled before, disabled after
  // The count must stop at 0; at -1, the next disable would only bring it back to 0.
  QV_MENU_SET_MENUBAR_ENABLE(1, 0);      // an enable too many changes nothing
  EXPECT_EQ(ap.menuBar->disableCount, 0);
  // A second argument of 1 includes the window menu in the disable. The enable below passes 0 and
  // still brings it back.
  QV_MENU_SET_MENUBAR_ENABLE(0, 1);
  EXPECT_FALSE(window->osMenu->enabled);
  QV_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_TRUE(window->osMenu->enabled);
}

TEST_F(MenuTest, APopUpAsksAtThePointAndRestoresTheCursor) {
  MenuResources res({MenuResource(630, "Pop", {MenuItem("One"), MenuItem("Two", 0, true, 231)}),
                     MenuResource(231, "Sub", {MenuItem("Inner")})});
  QVMENU* m = QV_MENU_GET(630);
  ASSERT_NE(m, nullptr);
  CU_SET(4);
  OS_MENU_SCRIPT(u32(231) << 16 | 1);
  i16 from = 0;
  // The return value is the item number, and the menu it came from is stored in from. Here that is
  // submenu 231, not the popped-up menu 630.
  EXPECT_EQ(QV_MENU_POPUP(m, QVPOINT{40, 50}, 2, &from), 1);
  EXPECT_EQ(from, 231);
  const OS_MENU_ASKED asked = OS_MENU_LAST_SELECT();
  EXPECT_EQ(asked.menu, 630);
  EXPECT_EQ(asked.where.v, 40);
  EXPECT_EQ(asked.where.h, 50);
  EXPECT_EQ(asked.item, 2);
  EXPECT_EQ(CU_GET(), 4);
  EXPECT_EQ(OS_MENU_FIND(231), nullptr);  // taken out of the list again
  // The scripted choice was used up by the first pop-up, so this one returns 0.
  EXPECT_EQ(QV_MENU_POPUP(m, QVPOINT{1, 1}, 0, &from), 0);  // headless: nobody chooses
  CU_SET(0);
}

TEST(MenuDecodeTest, MalformedMenusAndBarsAreRefused) {
  OS_MENU m;
  m.title = "T";
  m.items = {MenuItem("A", 'A'), MenuItem("B", 0, false)};
  const std::vector<std::uint8_t> good = OS_MENU_ENCODE(m);
  OS_MENU out;
  ASSERT_TRUE(OS_MENU_DECODE(good.data(), good.size(), 5, &out));
  // The id comes from the caller's argument; m.id is never set here.
  EXPECT_EQ(out.id, 5);
  ASSERT_EQ(out.items.size(), 2u);
  EXPECT_EQ(out.items[0].key, 'A');
  EXPECT_FALSE(out.items[1].enabled);
  // Every shorter prefix is tried, the empty one included, so the decoder has to check the
  // remaining length before each read.
  for (std::size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(OS_MENU_DECODE(good.data(), cut, 5, &out)) << cut;
  std::vector<std::uint8_t> longTitle = good;
  // Byte 14 is the title's length, 1 for "T"; 200 claims far more bytes than the data holds.
  longTitle[14] = 200;
  EXPECT_FALSE(OS_MENU_DECODE(longTitle.data(), longTitle.size(), 5, &out));
  std::vector<std::int16_t> ids;
  // The -3 checks that a negative id keeps its sign through the 16-bit stored form.
  const std::vector<std::uint8_t> bar = OS_MENU_ENCODE_BAR({128, -3});
  ASSERT_TRUE(OS_MENU_DECODE_BAR(bar.data(), bar.size(), &ids));
  EXPECT_EQ(ids, (std::vector<std::int16_t>{128, -3}));
  EXPECT_FALSE(OS_MENU_DECODE_BAR(bar.data(), bar.size() - 1, &ids));
  EXPECT_FALSE(OS_MENU_DECODE_BAR(bar.data(), 1, &ids));
}

}  // namespace
