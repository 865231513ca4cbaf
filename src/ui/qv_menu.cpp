// Menus: records made from resources or appended item by item, kept in step with the host menus,
// menu bars and their disable for modal dialogs, command keys and pop-ups.
#include "ui/qv_menu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/res.h"
#include "ui/cu.h"

// Keeps a QVMENU record beside each host menu it handles and makes changes of text, style, checks,
// keys and enabling in both. _QV_MENU_CREATE builds a record from a menu resource, with submenu
// records hanging from its items, while QV_MENU_NEW starts an empty one for the append calls to
// fill. A top-level record sits in a bar's list or in gMENUS, and lookups by id or key try the
// current bar first. A bar must be loaded before it is set, and must no longer be current when it
// is disposed. Suspension for a dialog is kept apart from the owner's own disabling, so the two
// can overlap.
QVMENU* gMENUS = nullptr;
QVMENU* gHELPMENU = nullptr;

namespace {

constexpr u16 kContextCursor = 2012;   // the cursor the context-menu handling sets
// Stack of menus being built, pushed and popped around the recursive _QV_MENU_CREATE call. If menu
// 10 leads to 11 and 11 back to 10, the stack holds 10 while 11 is made, so that item gets no
// submenu.
std::vector<i16> gMaking;              // ids of the menus whose submenus are being made

std::string Text(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

// Writes a length byte and at most max characters, so out needs max + 1 bytes: the 33-byte title
// takes 32. Longer text is cut, and max must not pass 255 or the length byte would wrap.
void SetP(u8* out, const std::string& s, size_t max) {
  const size_t n = std::min(s.size(), max);
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

bool InRange(const QVMENU* m, i32 item) { return m && item >= 1 && item <= i32(m->itemCount); }

void Append(QVMENU** list, QVMENU* m) {
  if (!*list) {
    *list = m;
    return;
  }
  QVMENU* last = *list;
  while (last->next) last = last->next;
  last->next = m;
  m->prev = last;
}

void Unlink(QVMENU** list, QVMENU* m) {
  if (m->prev) m->prev->next = m->next;
  else if (*list == m) *list = m->next;
  if (m->next) m->next->prev = m->prev;
  m->next = m->prev = nullptr;
}

// Disposes what a record holds: its submenus (records freed), its items and its owned host menu.
void Dispose(QVMENU* m) {
  for (u16 i = 0; i < m->itemCount; ++i) {
    if (QVMENU* sub = m->items[i].submenu) {
      Dispose(sub);
      std::free(sub);
      m->items[i].submenu = nullptr;
    }
  }
  m->itemCount = 0;
  std::free(m->items);
  m->items = nullptr;
  if (!(m->flags & kQVMENU_NOT_OWNED)) OS_MENU_DISPOSE(m->osMenu);
  m->osMenu = nullptr;
}

// Depth first: a menu's submenus are searched before the next menu of the list, and the first
// match wins. A null list ends the recursion, so items without a submenu need no test.
QVMENU* FindIn(QVMENU* list, i16 id) {
  for (QVMENU* m = list; m; m = m->next) {
    if (m->id == id) return m;
    for (u16 i = 0; i < m->itemCount; ++i)
      if (QVMENU* found = FindIn(m->items[i].submenu, id)) return found;
  }
  return nullptr;
}

// The command-key search of one list: disabled or empty menus are passed over with their submenus;
// an item's submenu is searched right after the item.
bool KeyIn(QVMENU* list, u16 key, u16* menuId, u16* item, bool listWalk) {
  for (QVMENU* m = list; m; m = listWalk ? m->next : nullptr) {
    if (!m->disabled && m->itemCount) {
      for (u16 i = 0; i < m->itemCount; ++i) {
        const QVMENUITEM& it = m->items[i];
        // Hierarchical items hold the host's marker value in commandKey but are made without the
        // KEYED flag, so the marker is not taken for a typed key.
        if (it.commandKey == key && (it.flags & kQVMENUITEM_KEYED) &&
            !(it.flags & (kQVMENUITEM_SEPARATOR | kQVMENUITEM_DISABLED))) {
          *menuId = u16(m->id);
          *item = u16(i + 1);
          return true;
        }
        if (it.submenu && KeyIn(it.submenu, key, menuId, item, false)) return true;
      }
    }
    if (!listWalk) break;
  }
  return false;
}

// Makes room for one zeroed item behind the last without raising itemCount; the caller does that
// once the item is filled. If realloc fails, the old array is still in place and the menu
// unchanged.
bool GrowItems(QVMENU* m) {
  auto* grown = static_cast<QVMENUITEM*>(std::realloc(m->items, (m->itemCount + 1u) * sizeof(QVMENUITEM)));
  if (!grown) return false;
  m->items = grown;
  std::memset(&m->items[m->itemCount], 0, sizeof(QVMENUITEM));
  return true;
}

void OsEnable(QVMENU* m, i16 item, bool on) { OS_MENU_ENABLE(m->osMenu, item, on); }

void RedrawBar() { OS_MENUBAR_DRAW(); }

}  // namespace

// ---- creation ----

QVMENU* _QV_MENU_CREATE(QVMENU** list, i16 id) {
  if (!list || id == kQVMENU_HELP) return nullptr;
  _RES_INIT();
  OS_MENU* os = OS_MENU_FIND(id);
  // Besides deciding who disposes the host menu, this keeps the trimming below to the first load:
  // a second record on the same host menu must not take two more items off it.
  const bool owned = os == nullptr;
  if (!os) os = OS_MENU_LOAD(id);
  if (!os) return nullptr;
  // Menu 128 would take the desk accessories here, outside its count; this host has none. Menu 129
  // loses its last two items under the Aqua layout, which this host's menu manager does not report.
  if (id == kQVMENU_SETTINGS && TEST_GESTALT_FLAG(FOURCC("menu"), 1) && owned)
    for (int k = 0; k < 2 && !os->items.empty(); ++k) os->items.pop_back();
  const size_t count = std::min<size_t>(os->items.size(), 0xFFFF);
  QVMENU* m = static_cast<QVMENU*>(std::calloc(1, sizeof(QVMENU)));
  if (!m) {
    if (owned) OS_MENU_DISPOSE(os);
    return nullptr;
  }
  if (count) {
    m->items = static_cast<QVMENUITEM*>(std::calloc(count, sizeof(QVMENUITEM)));
    if (!m->items) {
      std::free(m);
      if (owned) OS_MENU_DISPOSE(os);
      return nullptr;
    }
  }
  Append(list, m);
  m->itemCount = u16(count);
  m->id = id;
  m->osMenu = os;
  if (!owned) m->flags |= kQVMENU_NOT_OWNED;
  SetP(m->title, os->title, 32);
  if (os->definitionHigh) os->fontSize = ap.appearance.fontSizes[0];
  for (u16 n = 1; n <= m->itemCount; ++n) {
    OS_MENU_ITEM& oi = os->items[n - 1];
    QVMENUITEM& it = m->items[n - 1];
    std::string text = oi.text;
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    SetP(it.text, text, 63);
    oi.text = Text(it.text);
    it.mark = i16(oi.mark);
    it.style = oi.style;
    if (!text.empty() && text[0] == '-') {
      it.flags |= kQVMENUITEM_SEPARATOR | kQVMENUITEM_DISABLED;
    } else if (oi.key == kOS_MENU_HIERARCHICAL) {
      it.commandKey = oi.key;
      // a submenu that leads back to a menu being made is left out: the resources may loop
      if (i16(oi.mark) != id && std::find(gMaking.begin(), gMaking.end(), i16(oi.mark)) == gMaking.end()) {
        gMaking.push_back(id);
        _QV_MENU_CREATE(&it.submenu, i16(oi.mark));
        gMaking.pop_back();
      }
    } else {
      it.commandKey = oi.key;
      it.flags |= kQVMENUITEM_KEYED;
    }
    if (!oi.enabled) it.flags |= kQVMENUITEM_DISABLED;
  }
  return m;
}

QVMENU* QV_MENU_NEW(i16 id, ConstStringPtr title) {
  if (id == kQVMENU_HELP) return nullptr;
  QVMENU* m = static_cast<QVMENU*>(std::calloc(1, sizeof(QVMENU)));
  if (!m) return nullptr;
  m->id = id;
  SetP(m->title, Text(title), 32);
  m->osMenu = OS_MENU_NEW(id, Text(m->title));
  Append(&gMENUS, m);
  return m;
}

// Builds a new record rather than looking for an existing one with this id; QV_MENU_GET_REF does
// the looking up.
QVMENU* QV_MENU_GET(i16 id) { return _QV_MENU_CREATE(&gMENUS, id); }

// For records in gMENUS: this Unlink does not move the head of a bar's list. Submenus go with the
// menu, so pointers to their records end here too.
void QV_MENU_KILL(QVMENU* menu) {
  if (!menu) return;
  Dispose(menu);
  Unlink(&gMENUS, menu);
  std::free(menu);
}

QVMENU* QV_MENU_GET_REF(i16 id) {
  if (ap.menuBar)
    if (QVMENU* m = FindIn(ap.menuBar->menus, id)) return m;
  return FindIn(gMENUS, id);
}

QVMENU* QV_MENU_GET_HELPMENU() { return nullptr; }
i16 QV_MENU_GET_ID(const QVMENU* menu) { return menu ? menu->id : 0; }
u16 QV_MENU_COUNT_ITEMS(const QVMENU* menu) { return menu ? menu->itemCount : 0; }
i16 QV_MENU_GET_WIDTH(const QVMENU* menu) { return menu ? OS_MENU_WIDTH(menu->osMenu) : 0; }

u8 QV_MENU_GET_PROPERTY(const QVMENU* menu, u16 item, u16 property, u32* out) {
  if (property != 1 || !InRange(menu, item)) return 0;
  if (out) *out = menu->items[item - 1].commandWord;
  return 1;
}

// ---- items ----

void QV_MENU_APPEND_ITEM(QVMENU* menu, ConstStringPtr text, u32 commandWord, i16 submenuId) {
  QV_MENU_APPEND_ITEM_WITH_ENCODING(menu, text, commandWord, submenuId, 0);
}

void QV_MENU_APPEND_ITEM_WITH_ENCODING(QVMENU* menu, ConstStringPtr text, u32 commandWord, i16 submenuId, u32) {
  if (!menu || menu->itemCount == 0xFFFF || !GrowItems(menu)) return;
  std::string t = Text(text);
  // An empty text becomes one space, and a text of more than 63 characters is cut to 60 plus three
  // dots, which fills the Str63 exactly.
  if (t.empty()) t.assign(1, ' ');
  else if (t.size() > 63) {
    t.resize(60);
    t.append(3, '.');
  }
  QVMENUITEM& it = menu->items[menu->itemCount];
  SetP(it.text, t, 63);
  it.commandWord = commandWord;
  OS_MENU* os = menu->osMenu;
  if (t == "-") {
    OS_MENU_APPEND(os, "-");
    // itemCount has not been raised yet, so the new host item is number itemCount + 1; with 4
    // items in place it is 5. This needs host menu and record to have equal counts.
    OsEnable(menu, i16(menu->itemCount + 1), false);
    it.flags |= kQVMENUITEM_DISABLED;
  } else if (submenuId) {
    it.mark = submenuId;
    if (QVMENU* sub = _QV_MENU_CREATE(&it.submenu, submenuId)) OS_MENU_INSERT_HIERARCHICAL(sub->osMenu);
    OS_MENU_APPEND(os, "*");
    if (OS_MENU_ITEM* oi = OS_MENU_ITEM_AT(os, i16(menu->itemCount + 1))) {
      oi->text = t;
      oi->key = kOS_MENU_HIERARCHICAL;
      oi->mark = u16(submenuId);
    }
  } else {
    OS_MENU_APPEND(os, "*");
    // the application may show other characters of the same length in place of the text
    const u8* shown = it.text + 1;
    const u8* offered = shown;
    // The record keeps the original text whatever the application offers. The length stays
    // it.text[0], so an offered pointer must lead to at least that many characters; a null or
    // untouched pointer shows the original.
    QV_CORE_APP_EVENT(17, 0, 0, 0, std::intptr_t(it.text[0]), &offered);
    if (offered) shown = offered;
    if (OS_MENU_ITEM* oi = OS_MENU_ITEM_AT(os, i16(menu->itemCount + 1)))
      oi->text.assign(reinterpret_cast<const char*>(shown), it.text[0]);
  }
  ++menu->itemCount;
}

void QV_MENU_DELETE_ITEM(QVMENU* menu, i16 item) {
  if (!InRange(menu, item)) return;
  QVMENUITEM& it = menu->items[item - 1];
  if (it.submenu) {
    Dispose(it.submenu);
    std::free(it.submenu);
  }
  OS_MENU_DELETE_ITEM(menu->osMenu, item);
  // Closes the gap: deleting item 2 of 5 moves 3 items down. The array is not shrunk, and
  // GrowItems resizes it from itemCount at the next append.
  std::memmove(&menu->items[item - 1], &menu->items[item], (menu->itemCount - item) * sizeof(QVMENUITEM));
  --menu->itemCount;
}

void QV_MENU_DEL_ITEMS(QVMENU* menu) {
  while (menu && menu->itemCount) QV_MENU_DELETE_ITEM(menu, 1);
}

// Clears the check marks of the whole menu; the items themselves stay.
void QV_MENU_DEL_CHECKITEMS(QVMENU* menu) {
  if (!menu) return;
  for (i32 i = menu->itemCount; i >= 1; --i) QV_MENU_SET_ITEM_CHECK(menu, i16(i), 0);
}

// out must hold a Str63, 64 bytes. It comes back empty for a null menu or an item out of range,
// while item 0 gives the title.
void QV_MENU_GET_ITEM_TEXT(const QVMENU* menu, i16 item, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!menu) return;
  if (item == 0) std::memcpy(out, menu->title, menu->title[0] + 1u);
  else if (InRange(menu, item)) std::memcpy(out, menu->items[item - 1].text, menu->items[item - 1].text[0] + 1u);
}

void QV_MENU_SET_ITEM_TEXT(QVMENU* menu, i16 item, ConstStringPtr text) {
  if (!menu) return;
  if (item == 0) {
    SetP(menu->title, Text(text), 32);
    if (menu->osMenu) menu->osMenu->title = Text(menu->title);
  } else if (InRange(menu, item)) {
    SetP(menu->items[item - 1].text, Text(text), 63);
    if (OS_MENU_ITEM* oi = OS_MENU_ITEM_AT(menu->osMenu, item)) oi->text = Text(menu->items[item - 1].text);
  }
}

i16 QV_MENU_GET_ITEM_STYLE(const QVMENU* menu, i16 item) { return InRange(menu, item) ? menu->items[item - 1].style : 0; }

void QV_MENU_SET_ITEM_STYLE(QVMENU* menu, i16 item, i16 style) {
  if (!InRange(menu, item)) return;  // item 0 has no style of its own here
  menu->items[item - 1].style = style;
  if (OS_MENU_ITEM* oi = OS_MENU_ITEM_AT(menu->osMenu, item)) oi->style = style;
}

i16 QV_MENU_GET_ITEM_MARK(const QVMENU* menu, i16 item) { return InRange(menu, item) ? menu->items[item - 1].mark : 0; }

// Letters have to be given in upper case, because QV_MENU_IS_SHORTCUT folds the typed key to upper
// case before comparing. Key 0 takes the KEYED flag away, so the item stops answering.
void QV_MENU_SET_ITEM_CMD(QVMENU* menu, u16 item, i16 key) {
  if (!InRange(menu, item)) return;
  QVMENUITEM& it = menu->items[item - 1];
  it.commandKey = u16(key);
  if (key) it.flags |= kQVMENUITEM_KEYED;
  else it.flags &= ~kQVMENUITEM_KEYED;
  if (OS_MENU_ITEM* oi = OS_MENU_ITEM_AT(menu->osMenu, i16(item))) oi->key = u8(key);
}

u8 QV_MENU_GET_ITEM_ENABLE(const QVMENU* menu, i16 item) {
  if (!menu) return 0;
  if (item == 0) return menu->disabled ? 0 : 1;
  if (!InRange(menu, item)) return 0;
  return (menu->items[item - 1].flags & kQVMENUITEM_DISABLED) ? 0 : 1;
}

void QV_MENU_SET_ITEM_ENABLE(QVMENU* menu, u16 item, u8 enable) {
  if (!menu) return;
  if (item == 0) {
    menu->disabled = enable ? 0 : 1;
    // The owner's wish is recorded even while the bar is suspended, but the host menu stays off;
    // QV_MENU_SET_MENUBAR_ENABLE reads the record when it lifts the suspension.
    OsEnable(menu, 0, enable && !(menu->flags & kQVMENU_SUSPENDED));
    RedrawBar();
    return;
  }
  if (!InRange(menu, item)) return;
  QVMENUITEM& it = menu->items[item - 1];
  if (enable) it.flags &= ~kQVMENUITEM_DISABLED;
  else it.flags |= kQVMENUITEM_DISABLED;
  OsEnable(menu, i16(item), enable && !(it.flags & kQVMENU_SUSPENDED));
}

void QV_MENU_SET_ITEM_CHECK(QVMENU* menu, i16 item, u8 check) {
  if (!InRange(menu, item)) return;
  QVMENUITEM& it = menu->items[item - 1];
  if (check) it.flags |= kQVMENUITEM_CHECKED;
  else it.flags &= ~kQVMENUITEM_CHECKED;
  if (OS_MENU_ITEM* oi = OS_MENU_ITEM_AT(menu->osMenu, item)) oi->checked = check != 0;
}

// ---- menu bars ----

QVMENUBAR* QV_MENU_LOAD_MENUBAR(i16 id) {
  QVMENUBAR* bar = static_cast<QVMENUBAR*>(std::calloc(1, sizeof(QVMENUBAR)));
  if (!bar) return nullptr;
  bar->id = u16(id);
  _RES_INIT();
  OS_MENUBAR* before = OS_MENUBAR_GET();
  bar->osBar = OS_MENUBAR_LOAD(id);
  if (!bar->osBar) {
    std::free(bar);
    return nullptr;
  }
  // with the new bar in force its menus exist already, so the records do not own them
  OS_MENUBAR_SET(bar->osBar);
  for (const OS_MENU* m : bar->osBar->menus) _QV_MENU_CREATE(&bar->menus, m->id);
  OS_MENUBAR_SET(before);
  return bar;
}

void QV_MENU_SET_MENUBAR(QVMENUBAR* bar) {
  if (!bar || bar == ap.menuBar) return;
  OS_MENUBAR_SET(bar->osBar);
  for (QVMENU* m = bar->menus; m; m = m->next) _QV_MENU_INSERT(m);
  RedrawBar();
  ap.menuBar = bar;
}

void QV_MENU_SET_MENUBAR_ENABLE(u8 enable, u8 all) {
  QVMENUBAR* bar = ap.menuBar;
  if (!bar) return;
  if (!enable) {
    OS_MENUBAR_HILITE(0);
    // A nested disable is just counted: after two disables the first enable leaves the menus off
    // and the second turns them on. The cover stays as the first disable chose it.
    if (bar->disableCount) {
      ++bar->disableCount;
      return;
    }
    for (QVMENU* m = bar->menus; m; m = m->next) {
      // Unless all is asked for, the Apple menu loses just its first item and the window menu
      // stays as it is.
      if (!all && m->id == kQVMENU_APPLE) {
        if (m->itemCount) {
          m->items[0].flags |= kQVMENU_SUSPENDED;
          OsEnable(m, 1, false);
        }
      } else if (all || m->id != kQVMENU_WINDOW) {
        m->flags |= kQVMENU_SUSPENDED;
        OsEnable(m, 0, false);
      }
    }
    bar->all = all ? 1 : 0;
    ++bar->disableCount;
    RedrawBar();
    return;
  }
  if (!bar->disableCount) return;  // an enable without its disable changes nothing
  if (--bar->disableCount) return;
  const bool every = all || bar->all;
  for (QVMENU* m = bar->menus; m; m = m->next) {
    if (!every && m->id == kQVMENU_APPLE) {
      if (m->itemCount) {
        // The suspended bit has to go first, since QV_MENU_SET_ITEM_ENABLE keeps the host item off
        // while it is set. Passing the record's own state leaves an item off that its owner
        // disabled.
        m->items[0].flags &= ~kQVMENU_SUSPENDED;
        QV_MENU_SET_ITEM_ENABLE(m, 1, (m->items[0].flags & kQVMENUITEM_DISABLED) ? 0 : 1);
      }
    } else if (every || m->id != kQVMENU_WINDOW) {
      m->flags &= ~kQVMENU_SUSPENDED;
      QV_MENU_SET_ITEM_ENABLE(m, 0, m->disabled ? 0 : 1);
    }
  }
  bar->all = 0;
}

// ---- keys and pop-ups ----

u8 QV_MENU_IS_SHORTCUT(u16 key, u16* menuId, u16* item) {
  u16 m = 0, i = 0;
  if (menuId) *menuId = 0;
  if (item) *item = 0;
  if (!(QV_CORE_GET_MODKEYS() & 64) || (QV_CORE_GET_BEHAVIOR()->inputFlags & 1)) return 0;
  if (key >= 'a' && key <= 'z') key = u16(key - 'a' + 'A');
  if ((ap.menuBar && KeyIn(ap.menuBar->menus, key, &m, &i, true)) || KeyIn(gMENUS, key, &m, &i, true)) {
    if (menuId) *menuId = m;
    if (item) *item = i;
  }
  // Answers 1 once the key state passes the test above, even if no item has the key; menuId and
  // item are then 0, so callers must look at item too.
  return 1;
}

i16 QV_MENU_POPUP(QVMENU* menu, QVPOINT global, u16 item, i16* menuIdOut) {
  if (!menu) return 0;
  const u16 cursor = CU_GET();
  if (cursor != kContextCursor) CU_RESET();
  // The menu itself has to be inserted here, since _QV_MENU_INSERT adds just its submenus;
  // _QV_MENU_DELETE below takes out both.
  OS_MENU_INSERT_HIERARCHICAL(menu->osMenu);
  _QV_MENU_INSERT(menu);
  _MacPopupActive(1);
  const u32 choice = OS_MENU_SELECT(menu->osMenu, OS_POINT{global.v, global.h}, i16(item));
  _MacPopupActive(0);
  _Mac_ResetButtons();
  _QV_MENU_DELETE(menu);
  // The high half names the menu the choice came from, which may be a submenu: 0x00820003 is item
  // 3 of menu 130.
  if (menuIdOut) *menuIdOut = i16(choice >> 16);
  CU_SET(cursor);
  return i16(choice & 0xFFFF);
}

void _QV_MENU_INSERT(QVMENU* menu) {
  if (!menu) return;
  for (u16 i = 0; i < menu->itemCount; ++i) {
    if (QVMENU* sub = menu->items[i].submenu) {
      OS_MENU_INSERT_HIERARCHICAL(sub->osMenu);
      _QV_MENU_INSERT(sub);
    }
  }
}

void _QV_MENU_DELETE(QVMENU* menu) {
  if (!menu) return;
  OS_MENU_DELETE(menu->id);
  for (u16 i = 0; i < menu->itemCount; ++i) _QV_MENU_DELETE(menu->items[i].submenu);
}

// ---- framework entries ----

// A menu held open must not stop the server: while the presenter shows one, each of its waits
// runs the loop's pass (event sources, timers, idle hooks) as the event loop would.
void _QV_MENU_TRACK_IDLE(void*) { QV_CORE_YIELD_TO_ALL(); }

void _QV_MENU_INIT() {
  OS_MENU_SET_TRACK_IDLE(_QV_MENU_TRACK_IDLE, nullptr);
  QV_MENU_SET_MENUBAR(QV_MENU_LOAD_MENUBAR(ap.menuBarId));
}

u32 _QV_MENU_COMMAND(u16 menuId, u16 item) {
  u32 word = 0;
  return QV_MENU_GET_PROPERTY(QV_MENU_GET_REF(i16(menuId)), item, 1, &word) ? word : 0;
}

void _QV_MENU_TRACK(i16 v, i16 h, u32* choice) {
  const u32 c = OS_MENU_SELECT(nullptr, OS_POINT{v, h}, 0);
  OS_MENUBAR_HILITE(0);
  if (choice) *choice = c;
}

void _QV_MENU_DISPOSE_MENUBAR(QVMENUBAR* bar) {
  // The current bar is refused because ap.menuBar would be left pointing at freed memory;
  // _QV_MENU_KILL_ALL clears that pointer before it calls here.
  if (!bar || bar == ap.menuBar) return;
  while (QVMENU* m = bar->menus) {
    Dispose(m);
    Unlink(&bar->menus, m);
    std::free(m);
  }
  // The host bar may still be in force although ap.menuBar is another or null, so it is withdrawn
  // before it is disposed.
  if (OS_MENUBAR_GET() == bar->osBar) OS_MENUBAR_SET(nullptr);
  OS_MENUBAR_DISPOSE(bar->osBar);
  std::free(bar);
}

void _QV_MENU_KILL_ALL() {
  while (gMENUS) QV_MENU_KILL(gMENUS);
  if (QVMENUBAR* bar = ap.menuBar) {
    ap.menuBar = nullptr;
    _QV_MENU_DISPOSE_MENUBAR(bar);
  }
}
