// Menus as the host keeps them: menus of items (text, command key or submenu, mark, style,
// enabled, checked), the menu list that lookups by id search (the menus of the bar in force, then
// those inserted as hierarchical), menus and menu bars made from the MENU and MBAR resources, one
// bar in force, widths measured with os_text, and one selection call.
//
// There is no display here, so the selection call answers what the installed selector says: tests
// and the UI script queue answers (OS_MENU_SCRIPT), and with nothing queued and no selector the user
// chose nothing. Main thread only.
//
// Stored layouts (big-endian), as the resource compiler writes them:
//   MENU: i16 id, u16 width, u16 height, u16 definition id, u16 filler, u32 enable bits (bit 0 the
//         menu, bit n item n; items past 31 are enabled), P-string title, then items of a P-string
//         text, u8 icon, u8 key (0x1B: the mark names a submenu), u8 mark, u8 style, ended by a
//         zero byte.
//   MBAR: u16 count, then count i16 menu ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_surface.h"

constexpr std::uint8_t kOS_MENU_HIERARCHICAL = 0x1B;  // the key of an item that opens a submenu

typedef struct OS_MENU_ITEM {
  std::string text;           // code-page characters
  std::uint8_t key = 0;       // command key, or kOS_MENU_HIERARCHICAL
  std::uint16_t mark = 0;     // mark character, or the submenu id
  std::int16_t style = 0;
  bool enabled = true;
  bool checked = false;
} OS_MENU_ITEM;

typedef struct OS_MENU {
  std::int16_t id = 0;
  std::string title;
  bool enabled = true;
  std::uint8_t definitionHigh = 0;   // high byte of the definition id (nonzero: own font size)
  std::uint16_t fontSize = 0;        // 0: the system size
  std::vector<OS_MENU_ITEM> items;   // item n at n - 1
} OS_MENU;

typedef struct OS_MENUBAR {
  std::vector<OS_MENU*> menus;       // owned by the bar
} OS_MENUBAR;

// What a selector is asked: the menu shown (NULL: the bar in force), the global point and the item
// placed under the mouse (0 none). It answers (menu id << 16) | item, 0 for no choice.
typedef std::uint32_t (*OS_MENU_SELECTOR)(const OS_MENU* menu, OS_POINT where, std::int16_t item, void* refcon);

// ---- decoding (outside input: every length is checked) ----
// A MENU resource's bytes into a menu with the given id; false when malformed.
bool OS_MENU_DECODE(const std::uint8_t* data, std::size_t size, std::int16_t id, OS_MENU* out);
// An MBAR resource's bytes into its menu ids; false when malformed.
bool OS_MENU_DECODE_BAR(const std::uint8_t* data, std::size_t size, std::vector<std::int16_t>* ids);

// The stored forms of a menu and of a bar's ids (texts longer than 255 are cut).
std::vector<std::uint8_t> OS_MENU_ENCODE(const OS_MENU& menu);
std::vector<std::uint8_t> OS_MENU_ENCODE_BAR(const std::vector<std::int16_t>& ids);

// ---- menus ----
OS_MENU* OS_MENU_NEW(std::int16_t id, const std::string& title);
// A new menu from MENU resource id (the caller owns it); NULL when missing or malformed.
OS_MENU* OS_MENU_LOAD(std::int16_t id);
// Disposes a menu; it leaves the hierarchical list first. NULL accepted.
void OS_MENU_DISPOSE(OS_MENU* menu);
// The menu of that id in the menu list: the bar in force first, then the hierarchical menus.
OS_MENU* OS_MENU_FIND(std::int16_t id);
// Puts a menu into the hierarchical part of the list (once); removes one by id.
void OS_MENU_INSERT_HIERARCHICAL(OS_MENU* menu);
void OS_MENU_DELETE(std::int16_t id);
// Width of the menu as it would be shown: its widest item (text, mark column, command key or
// submenu arrow) in the system font.
std::int16_t OS_MENU_WIDTH(const OS_MENU* menu);

// ---- items (numbers from 1; calls out of range do nothing) ----
void OS_MENU_APPEND(OS_MENU* menu, const std::string& text);
void OS_MENU_DELETE_ITEM(OS_MENU* menu, std::int16_t item);
OS_MENU_ITEM* OS_MENU_ITEM_AT(OS_MENU* menu, std::int16_t item);
// Item 0 is the menu itself.
void OS_MENU_ENABLE(OS_MENU* menu, std::int16_t item, bool enabled);

// ---- the menu bar ----
// A bar of the menus named by MBAR resource id; NULL when the resource is missing or malformed.
// Menus missing from the resources are left out.
OS_MENUBAR* OS_MENUBAR_LOAD(std::int16_t id);
void OS_MENUBAR_DISPOSE(OS_MENUBAR* bar);    // not while it is in force
void OS_MENUBAR_SET(OS_MENUBAR* bar);        // NULL: no bar
OS_MENUBAR* OS_MENUBAR_GET();
void OS_MENUBAR_DRAW();                      // counted: nothing is shown here
std::uint32_t OS_MENUBAR_DRAW_COUNT();
void OS_MENUBAR_HILITE(std::int16_t id);     // 0 ends any highlight
// Global point at the middle of a title of the bar in force (the titles laid out from the left of
// the menu bar strip); false when the bar holds no such menu.
bool OS_MENUBAR_TITLE_POINT(std::int16_t id, OS_POINT* where);
// The strip a title takes in the bar (its text and half the gap on either side), global.
bool OS_MENUBAR_TITLE_RECT(std::int16_t id, OS_RECT* rect);

// ---- selection ----
std::uint32_t OS_MENU_SELECT(const OS_MENU* menu, OS_POINT where, std::int16_t item);
void OS_MENU_SET_SELECTOR(OS_MENU_SELECTOR selector, void* refcon);
// What a selector runs while its menu waits for the user: one of the program's idle passes, so
// that nothing else stops while a menu is held open. The window layer sets it.
typedef void (*OS_MENU_TRACK_IDLE_PROC)(void* refcon);
void OS_MENU_SET_TRACK_IDLE(OS_MENU_TRACK_IDLE_PROC proc, void* refcon);
// One such pass (nothing when none is set, or when called from inside the pass itself).
void OS_MENU_TRACK_IDLE();
// Passes run while menus were held open, since the start.
std::uint32_t OS_MENU_TRACK_IDLE_COUNT();
// Queues answers for the next selections (ahead of the selector); OS_MENU_RESET empties the queue,
// removes the selector and the hierarchical list, and takes the bar out of force.
void OS_MENU_SCRIPT(std::uint32_t choice);
std::size_t OS_MENU_SCRIPT_LEFT();
void OS_MENU_RESET();
// What the last selection was asked: menu id (0 the bar), point, item.
typedef struct OS_MENU_ASKED {
  std::int16_t menu;
  OS_POINT where;
  std::int16_t item;
  std::uint32_t count;        // selections since the reset
} OS_MENU_ASKED;
OS_MENU_ASKED OS_MENU_LAST_SELECT();
