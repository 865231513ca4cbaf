// Menus: the program's own record of every host menu (QVMENU) and its items, kept in step with the
// host menu (platform/os_menu); menu bars from MBAR resources; the command-key lookup; pop-up
// menus; and the disabling of the menu bar while a modal dialog runs. Controls, the window menu
// and the framework's menu dispatch read items, texts and command words from these records.
// Item numbers count from 1; item 0 is the menu itself (its title and its enabled state).
// Main thread only.
#pragma once

#include <cstdint>

#include "framework/qv_types.h"
#include "platform/os_menu.h"

struct QVMENU;

enum : u16 {
  kQVMENU_NOT_OWNED = 0x8000,   // the host menu existed before the record; not disposed with it
  kQVMENU_SUSPENDED = 16,       // menu or item switched off by the menu-bar disable
  kQVMENUITEM_KEYED = 1,        // answers its command key
  kQVMENUITEM_SEPARATOR = 2,
  kQVMENUITEM_DISABLED = 4,
  kQVMENUITEM_CHECKED = 8,
};

// Fixed menu ids.
enum : i16 {
  kQVMENU_APPLE = 128,
  kQVMENU_SETTINGS = 129,
  kQVMENU_EDIT = 130,
  kQVMENU_ARRANGE = 202,
  kQVMENU_WINDOW = 2005,
  kQVMENU_EDIT_CONTEXT = 2006,
  kQVMENU_HELP = -16490,
};

typedef struct QVMENUITEM {
  Str63 text;                   // without '&' characters
  u16 commandKey;               // as stored in the host menu, 0 none
  u16 flags;                    // kQVMENUITEM_...
  i16 style;
  i16 mark;                     // hierarchical items: the submenu's id
  struct QVMENU* submenu;
  u32 commandWord;              // item property 1
} QVMENUITEM;

typedef struct QVMENU {
  struct QVMENU* next;
  struct QVMENU* prev;
  u8 title[33];                 // P-string, up to 32 characters
  i16 id;
  u16 itemCount;
  u16 disabled;                 // the owner disabled the whole menu
  u16 flags;                    // kQVMENU_NOT_OWNED, kQVMENU_SUSPENDED
  OS_MENU* osMenu;
  QVMENUITEM* items;            // item n at n - 1
} QVMENU;

typedef struct QVMENUBAR {
  QVMENU* menus;                // in MBAR order
  u16 id;
  u16 disableCount;             // nesting of QV_MENU_SET_MENUBAR_ENABLE
  u8 all;                       // the outstanding disable covers every menu
  OS_MENUBAR* osBar;
} QVMENUBAR;

extern QVMENU* gMENUS;          // menus of no bar: QV_MENU_NEW and QV_MENU_GET
extern QVMENU* gHELPMENU;       // stays NULL: the help menu is never made

// ---- menus ----
QVMENU* QV_MENU_NEW(i16 id, ConstStringPtr title);
QVMENU* QV_MENU_GET(i16 id);
void QV_MENU_KILL(QVMENU* menu);
QVMENU* QV_MENU_GET_REF(i16 id);
QVMENU* QV_MENU_GET_HELPMENU();
i16 QV_MENU_GET_ID(const QVMENU* menu);
u16 QV_MENU_COUNT_ITEMS(const QVMENU* menu);
i16 QV_MENU_GET_WIDTH(const QVMENU* menu);
u8 QV_MENU_GET_PROPERTY(const QVMENU* menu, u16 item, u16 property, u32* out);

// ---- items ----
void QV_MENU_APPEND_ITEM(QVMENU* menu, ConstStringPtr text, u32 commandWord, i16 submenuId);
void QV_MENU_APPEND_ITEM_WITH_ENCODING(QVMENU* menu, ConstStringPtr text, u32 commandWord, i16 submenuId,
                                       u32 encoding);
void QV_MENU_DELETE_ITEM(QVMENU* menu, i16 item);
void QV_MENU_DEL_ITEMS(QVMENU* menu);
void QV_MENU_DEL_CHECKITEMS(QVMENU* menu);
void QV_MENU_GET_ITEM_TEXT(const QVMENU* menu, i16 item, StringPtr out);
void QV_MENU_SET_ITEM_TEXT(QVMENU* menu, i16 item, ConstStringPtr text);
i16 QV_MENU_GET_ITEM_STYLE(const QVMENU* menu, i16 item);
void QV_MENU_SET_ITEM_STYLE(QVMENU* menu, i16 item, i16 style);
i16 QV_MENU_GET_ITEM_MARK(const QVMENU* menu, i16 item);
void QV_MENU_SET_ITEM_CMD(QVMENU* menu, u16 item, i16 key);
u8 QV_MENU_GET_ITEM_ENABLE(const QVMENU* menu, i16 item);
void QV_MENU_SET_ITEM_ENABLE(QVMENU* menu, u16 item, u8 enable);
void QV_MENU_SET_ITEM_CHECK(QVMENU* menu, i16 item, u8 check);

// ---- menu bars ----
QVMENUBAR* QV_MENU_LOAD_MENUBAR(i16 id);
void QV_MENU_SET_MENUBAR(QVMENUBAR* bar);
void QV_MENU_SET_MENUBAR_ENABLE(u8 enable, u8 all);

// ---- keys and pop-ups ----
u8 QV_MENU_IS_SHORTCUT(u16 key, u16* menuId, u16* item);
i16 QV_MENU_POPUP(QVMENU* menu, QVPOINT global, u16 item, i16* menuIdOut);

// ---- internals and framework entries ----
QVMENU* _QV_MENU_CREATE(QVMENU** list, i16 id);
void _QV_MENU_INSERT(QVMENU* menu);
void _QV_MENU_DELETE(QVMENU* menu);
// Loads and sets the program's menu bar (ap.menuBarId); the window layer's start calls it.
void _QV_MENU_INIT();
// The window services' menu entries: the command word of an item, and tracking the menu bar from
// a click at a global point into (menu id << 16) | item.
u32 _QV_MENU_COMMAND(u16 menuId, u16 item);
void _QV_MENU_TRACK(i16 v, i16 h, u32* choice);
// Disposes a bar that is not current, with its menus.
void _QV_MENU_DISPOSE_MENUBAR(QVMENUBAR* bar);
// Disposes every menu of gMENUS and the current bar (tests and the final exit).
void _QV_MENU_KILL_ALL();
