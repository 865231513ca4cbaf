// The tree view: a hierarchy of items shown as an indented, collapsible list, each row with an
// open/close button, an icon and a text, and optional further columns. It is a row view on the page
// of a pane set laid over the owner's element; the tree keeps the items, flattens the shown ones
// into the array behind the row view's rows and tells its owner everything through one hook.
//
// n_tv.cpp holds the items, the properties and the window services' tree entries; n_tv_page.cpp
// the pane page, the drawing, clicks, keys, drags and drops and the context menu. Main thread only.
#pragma once

#include <cstdint>

#include "controls/n_rv.h"
#include "framework/qv_types.h"

struct QVWIND;
struct QVPANE;
struct QVPEN;
struct QVCICON;
struct QVMENU;
struct NTREEVIEW;

constexpr u16 kNTV_MAX_COLUMNS = 30;
constexpr u16 kNTV_MAX_LEVEL = 31;
constexpr u16 kNTV_MAX_CUSTOM = 10;
constexpr u16 kNTV_CTXM_ENTRIES = 18;
constexpr u32 kNTV_PAGE_ID = 0x54565049;  // 'TVPI'

// Options.
enum : u32 {
  kNTV_OPT_HSCROLL = 0x1,
  kNTV_OPT_BUTTON4 = 0x2,        // element 4 and context item 1 (owner message 7)
  kNTV_OPT_DELETE = 0x4,         // element 5 and context item 7 (owner message 8)
  kNTV_OPT_BUTTON6 = 0x8,        // element 6 and context item 3 (owner message 9)
  kNTV_OPT_BUTTON7 = 0x10,       // element 7 and context item 2 (owner message 10)
  kNTV_OPT_HLINES = 0x20,        // horizontal grid lines (always drawn)
  kNTV_OPT_GROW_BOX = 0x40,
  kNTV_OPT_DEFAULT_ICONS = 0x80, // icon 2042 twice as icons 0 and 1, row height and indent 16
  kNTV_OPT_NO_FRAME = 0x100,
  kNTV_OPT_NO_DRAG = 0x200,      // items are not dragged and 'swap' drops are not taken
  kNTV_OPT_EDIT_ITEMS = 0x400,   // context items cut, copy and paste
  kNTV_OPT_NO_CONTEXT = 0x800,
  kNTV_OPT_NO_AUTOSIZE = 0x1000, // opening or closing redraws without sizing the columns
  kNTV_OPT_OFFSCREEN = 0x2000,
};

// Owner messages: hook(tree, message, item, item's user data, a, b, c, refcon).
enum : u32 {
  kNTV_MSG_SETUP = 1,
  kNTV_MSG_DISPOSE = 2,
  kNTV_MSG_ICON = 3,             // a: GDI*, b: QVRECT* icon rectangle, c: u16* icon index
  kNTV_MSG_TEXT = 4,             // a: GDI*, b: QVRECT* text rectangle, c: u16* column (0: the tree column)
  kNTV_MSG_CLEARED = 5,
  kNTV_MSG_SELECTED = 6,         // c: u8* 1 while a drag is under way
  kNTV_MSG_BUTTON4 = 7,
  kNTV_MSG_DELETE = 8,           // answers 4 delete alone, 5 with the children
  kNTV_MSG_BUTTON6 = 9,
  kNTV_MSG_BUTTON7 = 10,
  kNTV_MSG_DROPPED_ROW = 11,     // c: the target item; answers 1 child, 7 before, 2 stays selected
  kNTV_MSG_REFUSED = 12,         // answer 1 shows the refused-move alert
  kNTV_MSG_DROP = 13,            // the row's item or NULL below the last row; c: QVDRAGFLAVOR*
  kNTV_MSG_DRAG = 14,            // b: QVRECT* bounds, c: the page window; 1 starts the 'swap' drag
  kNTV_MSG_CONTEXT = 15,         // c: u32* enable mask; answer 6 uses it
  kNTV_MSG_CUT = 16,
  kNTV_MSG_COPY = 17,
  kNTV_MSG_PASTE = 18,
  kNTV_MSG_CLEAR = 19,
  kNTV_MSG_INFO = 20,            // answer 1 shows the information alert
  kNTV_MSG_FREE = 21,
  kNTV_MSG_DOUBLE = 22,          // answer 1 goes on with message 20
  kNTV_MSG_CUSTOM = 23,          // c: u16* the custom item's index
  kNTV_MSG_OPEN = 24,            // c: u8* the item's open byte
  kNTV_MSG_OPEN_DESCENDANT = 25, // c: u8* the descendant's open byte
  kNTV_MSG_HOVER = 27,
};
enum : u32 {
  kNTV_DELETE_ALONE = 4,
  kNTV_DELETE_WITH_CHILDREN = 5,
  kNTV_DROP_CHILD = 1,
  kNTV_DROP_KEEP = 2,
  kNTV_DROP_BEFORE = 7,
  kNTV_USE_MASK = 6,
  kNTV_ICON_DRAW = 1,
  kNTV_ICON_DEFAULT = 3,
};

// Tree and item properties.
enum : u32 {
  kNTV_PROP_COLUMNS = 10,        // u16
  kNTV_PROP_POSITION = 11,       // {u16 v, u16 h}
  kNTV_PROP_SIZE = 12,           // {u16 height, u16 width}
  kNTV_PROP_MENU_TEXT1 = 13,     // 13 to 20: the eight menu texts
  kNTV_PROP_FOCUS = 21,          // u8
  kNTV_PROP_TITLE = 22,
  kNTV_ITEM_OPEN = 1,            // u8
  kNTV_ITEM_USER = 2,            // u32
  kNTV_ITEM_PARENT = 3,
  kNTV_ITEM_CHILD = 4,           // with item NULL: the first root item
  kNTV_ITEM_LEVEL = 5,           // u16
  kNTV_ITEM_OPEN_ALL = 6,        // set only: the item and every descendant with children
  kNTV_ITEM_KIND = 7,            // u32
  kNTV_ITEM_NEXT = 8,
  kNTV_ITEM_PREV = 9,            // the first item's is the last sibling
};

// Resources.
enum : i16 {
  kNTV_ICON_ITEM = 2042,
  kNTV_ICON_BUTTON_OPEN = 2043,  // drawn for a closed item with children
  kNTV_ICON_BUTTON_CLOSED = 2044,// drawn for an open item
  kNTV_DITL = 2014,
  kNTV_STRINGS = 2060,           // items 1 to 8 the menu texts, 9 the refused move, 10 information
  kNTV_CONTEXT_MENU = 10000,
};

// One item. Items are linked in sibling lists whose first item's prev is the list's last item.
typedef struct NTVITEM {
  struct NTVITEM* next;          // NULL for the last sibling
  struct NTVITEM* prev;
  struct NTVITEM* parent;        // NULL at the root
  struct NTVITEM* children;      // first child
  u8 open;
  u16 level;                     // 0 at the root, at most 31
  u32 row;                       // index in the shown items while shown; stale otherwise
  u32 kind;                      // the owner's four-character code
  std::uintptr_t user;           // the owner's value, handed with every owner message
} NTVITEM;

typedef struct NTVSHOWN {
  NTVITEM* item;
  u16 level;
} NTVSHOWN;

typedef struct NTVICON {
  struct QVCICON* icon;
  u16 width;
  u16 height;
} NTVICON;

typedef u32 (*NTVHOOK)(struct NTREEVIEW* tv, u32 message, NTVITEM* item, std::uintptr_t user, std::uintptr_t a,
                       std::uintptr_t b, std::uintptr_t c, std::uintptr_t refcon);

// The tree. It holds pointers and the embedded row view, so it is never stored or sent.
typedef struct NTREEVIEW {
  struct QVWIND* pageWindow;     // the pane page's window, set when the page initialises
  struct QVPANE* pane;
  struct QVPEN* linePen;         // selected while the open/close buttons are drawn
  u32 options;                   // kNTV_OPT_...
  u16 rowHeight;
  u16 indent;                    // pixels per level and width of the button zone
  u8 title[64];                  // header of the tree column, at most 63 characters
  u16 columnCount;               // 1 plus the added columns
  u8 (*columnTitles)[64];        // one per added column
  NROWVIEW rv;                   // its user pointer is the tree
  u8 internalChange;             // the tree changes the selection itself: owner messages 5 and 6 held back
  u8 destroying;                 // deletions skip rebuilding
  u16 ctxMap[kNTV_CTXM_ENTRIES]; // menu item number of each context action, 0 when absent
  u16 customCount;
  u8 (*customTexts)[33];
  u8 menuTexts[8][33];
  NTVITEM* root;
  NTVSHOWN* shown;
  u32 shownCount;                // also the row view's row count once drawn
  NTVICON* icons;
  u16 iconCount;
  NTVHOOK hook;                  // may be NULL: every message answers 1
  std::uintptr_t refcon;
} NTREEVIEW;

// ===================== n_tv.cpp: items and interface =====================

// A hook message; 1 without a hook.
u32 _N_TV_CALL(NTREEVIEW* tv, u32 message, NTVITEM* item, std::uintptr_t a = 0, std::uintptr_t b = 0,
               std::uintptr_t c = 0);

u32 N_TV_ADD_ICON(NTREEVIEW* tv, i16 iconId, u16 width, u16 height, u16* index);
u32 N_TV_ADD_COLUMN(NTREEVIEW* tv, ConstStringPtr title, u16 width, u8 redraw);
u32 N_TV_ADD_CUSTOM_CTXM_ITEM(NTREEVIEW* tv, ConstStringPtr text);
u32 N_TV_GET_PROPERTY(NTREEVIEW* tv, u32 property, void* out);
u32 N_TV_SET_PROPERTY(NTREEVIEW* tv, u32 property, void* value, u8 redraw);

NTVITEM* N_TV_ADD_ITEM(NTREEVIEW* tv, NTVITEM* parent, std::uintptr_t user, u8 redraw, u32 kind);
u32 N_TV_INSERT_ITEM(NTREEVIEW* tv, NTVITEM* item, NTVITEM* before);
u32 N_TV_MOVE_ITEM(NTREEVIEW* tv, NTVITEM* item, NTVITEM* target);
u32 N_TV_DELETE_ITEM(NTREEVIEW* tv, NTVITEM* item, u8 withChildren, u8 redraw);
u32 N_TV_DELETE_ALL(NTREEVIEW* tv, u8 redraw);
u32 N_TV_UNLINK_ITEM(NTREEVIEW* tv, NTVITEM* item);
NTVITEM* N_TV_GET_ITEM_LIST_HEADER(NTVITEM* item);

u32 N_TV_BUILD_ARRAY(NTREEVIEW* tv);
void N_TV_DRAW(NTREEVIEW* tv);
void N_TV_REDRAW_ITEM(NTREEVIEW* tv, NTVITEM* item, u16 column);
void N_TV_AUTO_SIZE_COLUMNS(NTREEVIEW* tv);
NTVITEM* N_TV_GET_SELECTED(NTREEVIEW* tv);
u32 N_TV_GET_ITEM_PROPERTY(NTREEVIEW* tv, NTVITEM* item, u32 property, void* out);
u32 N_TV_SET_ITEM_PROPERTY(NTREEVIEW* tv, NTVITEM* item, u32 property, void* value, u8 redraw);

// Whether the item is in the shown items now (its row names its entry).
bool _N_TV_IS_SHOWN(const NTREEVIEW* tv, const NTVITEM* item);
// Whether `item` lies below `ancestor` (not the ancestor itself).
bool _N_TV_IS_DESCENDANT(const NTVITEM* item, const NTVITEM* ancestor);
// Shows entry `index` of STR# 2060 as the standard alert (the refused move, the information).
void _N_TV_ALERT(u16 index);
// The window services' tree entries, which N_CONTROLS_INSTALL hands to the window layer.
void _N_TV_INSTALL_UI();

// ===================== n_tv_page.cpp: page, drawing, input, context menu =====================

NTREEVIEW* N_TV_NEW(struct QVWIND* window, u16 element, ConstStringPtr title, u16 indent, u16 rowHeight,
                    NTVHOOK hook, u32 options, std::uintptr_t refcon);
void N_TV_KILL(NTREEVIEW* tv);
// The page's window hook (the page window's user data is the tree).
u32 _N_TV_PAGE_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                    void* userData);
// The row view's draw procedure and the tree's drag procedure.
u32 _N_TV_DRAW_PROC(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour);
i32 _N_TV_DRAG_PROC(NROWVIEW* rv);
// Places the row view in the pane's rectangle (the page's layout).
void _N_TV_PLACE(NTREEVIEW* tv);

#ifdef TAVIK_TEST_SEAMS
// Tests: a procedure that sees the tree's alerts in their place (NULL: the standard alert).
typedef void (*NTVALERTRECORDER)(u16 listId, u16 index);
void N_TV_TEST_SET_ALERT(NTVALERTRECORDER recorder);
#endif
