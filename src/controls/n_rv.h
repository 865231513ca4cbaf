// The row view: one element (kind 15) becomes a multi-column list with an optional header and
// footer line, up to 30 columns the user can resize, reorder and hide, a vertical and an optional
// horizontal scroll bar, up to four icon buttons beside them, single or multiple selection, and
// optional drawing through an off-screen context that the element's idle copies to the window.
// The row view keeps no data: the owner keeps its rows and draws each header, footer or data cell
// through its draw procedure, after the row view has set font, colours, background and clip.
// Rows are u32 everywhere; only 0xFFFFFFFF means "no row".
//
// n_rv.cpp holds the record's set-up, geometry, drawing and the element hook; n_rv_input.cpp the
// selection, row count, scrolling, keys, wheel and clicks; n_rv_edit.cpp the in-place edit, row
// swaps, the column pop-up and the type-ahead search. Main thread only.
#pragma once

#include <cstdint>

#include "controls/n_sl.h"
#include "framework/qv_types.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"

struct QVWIND;
struct QVMENU;
struct NROWVIEW;

constexpr u16 kNRV_MAX_COLUMNS = 30;
constexpr u32 kNRV_NO_ROW = 0xFFFFFFFFu;

// Column word: the data column shown at a table position, its sort mark and whether it is hidden.
enum : u16 {
  kNRV_COL_DATA = 0x1FFF,
  kNRV_COL_SORT = 0x6000,    // 0 none, 1 arrow up, 2 or 3 arrow down
  kNRV_COL_SORT_SHIFT = 13,
  kNRV_COL_HIDDEN = 0x8000,
};

// Option word of the state.
enum : u16 {
  kNRV_OPT_ENABLED = 0x0001,
  kNRV_OPT_GROW_BOX = 0x0004,    // leave 17 px below the vertical bar for the grow box
  kNRV_OPT_NO_BACKGROUND = 0x0008,  // nothing painted or erased, black texts (page printing)
  kNRV_OPT_ROW_DRAW = 0x0010,    // draw part 3 for each row before its cells
  kNRV_OPT_KEPT = 0x0020,        // kept from the template
  kNRV_OPT_MULTI = 0x0040,
  kNRV_OPT_EDITING = 0x0080,     // a cell is being edited in place
  kNRV_OPT_BACKGROUNDS = 0x0100, // paint cell backgrounds and set text colours
  kNRV_OPT_HLINES = 0x0200,
  kNRV_OPT_VLINES = 0x0400,
  kNRV_OPT_SORT_ARROWS = 0x0800,
  kNRV_OPT_SHOW_SELECTION = 0x1000,
  kNRV_OPT_TOGGLE = 0x2000,      // plain clicks toggle; a growing list gets no selection
  kNRV_OPT_OFFSCREEN = 0x4000,
  kNRV_OPT_SCROLL_NOTIFY = 0x8000,  // window message 47 when the list scrolls
};

// Set-up options of N_RV_INIT_EXTENDED.
enum : u32 {
  kNRV_INIT_HSCROLL = 0x1,
  kNRV_INIT_MULTI = 0x2,
  kNRV_INIT_BUTTON1 = 0x4,
  kNRV_INIT_BUTTON2 = 0x8,
  kNRV_INIT_GROW_BOX = 0x10,
  kNRV_INIT_BUTTON3 = 0x20,
  kNRV_INIT_BUTTON4 = 0x40,
  kNRV_INIT_COPY = 0x100,        // copy the template into a block the element owns
  kNRV_INIT_BACKGROUNDS = 0x200,
  kNRV_INIT_HLINES = 0x400,
  kNRV_INIT_VLINES = 0x800,
  kNRV_INIT_SORT_ARROWS = 0x1000,
  kNRV_INIT_TOGGLE = 0x2000,
  kNRV_INIT_OFFSCREEN = 0x4000,
  kNRV_INIT_SCROLL_NOTIFY = 0x8000,
  kNRV_INIT_HIDE_SELECTION = 0x10000,
};

// Copy flags: what the next idle copies from the off-screen context.
enum : u8 {
  kNRV_COPY_CHANGED = 1,
  kNRV_COPY_HEADER = 2,
  kNRV_COPY_FOOTER = 4,
  kNRV_COPY_FULL = 8,    // a redraw was refused while hidden: redraw everything first
};

// Draw parts.
enum : i16 {
  kNRV_PART_HEADER = 0,
  kNRV_PART_FOOTER = 1,
  kNRV_PART_CELL = 2,
  kNRV_PART_ROW = 3,       // option word 0x0010: the whole row before its cells
  kNRV_PART_REDRAWN = 4,   // after a redraw call, with the element rectangle
  kNRV_PART_COPIED = 5,    // after the off-screen copy
};

// Flags of N_RV_CALLROWDRAW.
enum : u32 {
  kNRV_CALL_SORT = 0x3,     // the cell's sort mark
  kNRV_CALL_MEASURE = 0x4,  // no painting, no changed-rectangle bookkeeping
  kNRV_CALL_CAPTURE = 0x8,  // no font, no painting
};

// Window messages the row view sends: hook(window, message, 0, element index, element, 0).
enum : i16 {
  kNRV_MSG_SELECTION = 34,
  kNRV_MSG_CLEARED = 46,
  kNRV_MSG_SCROLLED = 47,
};

// Click results of N_RV_HANDLE_EXTENDED.
enum : i32 {
  kNRV_CLICK_NONE = 0,
  kNRV_CLICK_CHANGED = 1,
  kNRV_CLICK_SAME = 2,
  kNRV_CLICK_HEADER = 3,
  kNRV_CLICK_OUTSIDE = 4,
  kNRV_CLICK_DOUBLE = 5,
  kNRV_CLICK_HEADER_DOUBLE = 6,
  kNRV_CLICK_OUTSIDE_DOUBLE = 7,
  kNRV_CLICK_HEADER_CONTEXT = 8,
  kNRV_CLICK_RESIZED = 9,
  kNRV_CLICK_MOVED = 10,
};

// Resources.
enum : i16 {
  kNRV_ICON_BUTTON1 = 2000,
  kNRV_ICON_BUTTON2 = 2001,
  kNRV_ICON_BUTTON4 = 2002,
  kNRV_ICON_BUTTON3 = 2003,
  kNRV_TOOLTIPS = 2001,      // STR# items 1 to 4: buttons 1 to 4
  kNRV_CURSOR_MOVE = 2002,   // option key over the header
  kNRV_CURSOR_RESIZE = 2004, // near a column's right edge
  kNRV_CURSOR_ROW = 2005,    // dragging a row
  kNRV_CURSOR_BUSY = 4,      // the auto-size after half a second
};

// draw(row view, part, row, data column, cell, colour): colour is 1 when the target shows colour.
// The answer is ignored.
typedef u32 (*NRVDRAWPROC)(struct NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour);
// Offered a header click on a data column (and whether its mark is 1); nonzero: the owner re-sorted.
typedef u8 (*NRVHEADERPROC)(struct NROWVIEW* rv, u16 column, u8 ascending);
// Called when the mouse starts a drag from a selected row.
typedef i32 (*NRVDRAGPROC)(struct NROWVIEW* rv);
// Moves the owner's row `from` to `to`.
typedef void (*NRVMOVEPROC)(struct NROWVIEW* rv, u32 from, u32 to);
// N_RV_HANDLE_EXTENDED's drag argument -1: the built-in 'swap' drag.
inline NRVDRAGPROC const kNRV_BUILTIN_DRAG = reinterpret_cast<NRVDRAGPROC>(std::intptr_t(-1));

typedef struct NRVCOLUMN {
  u16 width;
  u16 column;   // column word
} NRVCOLUMN;

// The row-view state. It holds pointers and an embedded context, so it is never stored or sent;
// only its column table is kept (by the window layer's list-view layouts).
typedef struct NROWVIEW {
  struct QVWIND* window;
  QVRECT elementRect;     // the element's rectangle after set-up
  QVRECT headerRect;      // element top to 3 px above the list
  QVRECT footerRect;      // 3 px below the list to the element's bottom
  QVRECT listRect;        // element less header and footer heights
  u32 firstRow;           // row drawn at the top of the list
  u32 rowCount;
  u32 selectedRow;        // single selection; the anchor in multiple selection; kNRV_NO_ROW: none
  u32 shownRows;          // whole rows that fit the list
  u16 columnCount;        // at most 30
  u16 sortColumn;         // data column the owner sorted by; also the type-ahead column
  u16 rowHeight;          // 0 in a template: fourth font size + 4
  u16 elementIndex;
  i16 vScroll;            // element indexes, 0 = none
  i16 hScroll;
  i16 button1, button2, button3, button4;
  u16 headerHeight;       // 0 = no header
  u16 footerHeight;       // 0 = no footer
  u16 hOffset;            // pixels the scrolling columns are shifted left
  u16 shownWidth;         // sum of the shown columns' widths
  u16 frozenColumns;      // the first this-many positions never scroll horizontally
  u16 options;            // kNRV_OPT_...
  u8 copyFlags;           // kNRV_COPY_...
  QVRECT osHeaderRect;    // header, footer and list relative to the element's top-left corner
  QVRECT osFooterRect;
  QVRECT osListRect;
  QVRECT changedRect;     // off-screen cells drawn since the last copy
  GDI offscreen;          // element-sized
  u8 offscreenExists;
  NSLIDER vScrollState;   // embedded; reached back through _N_RV_FROM_SLIDER
  NSLIDER hScrollState;
  u8* selection;          // multiple selection: row r in bit r % 8 of byte r / 8; NULL otherwise
  u32 selectionBytes;     // size of the selection block (row count / 8 + 1)
  NRVDRAWPROC draw;       // never NULL after set-up
  void* user;             // the owner's pointer (the tree view keeps itself here)
  NRVCOLUMN columns[kNRV_MAX_COLUMNS];  // in display order
} NROWVIEW;

// ===================== n_rv.cpp: set-up, geometry, drawing =====================

// ---- set-up ----
// The state in use (the template or the element's copy); NULL when the element does not exist or
// the copy cannot be allocated, leaving the element untouched. draw NULL: the default procedure.
NROWVIEW* N_RV_INIT_EXTENDED(NROWVIEW* templ, struct QVWIND* window, NRVDRAWPROC draw, u32 options);
// Options from the template: buttons 1 and 2 as set, backgrounds, grow-box room from option 0x0004.
NROWVIEW* N_RV_INIT(NROWVIEW* templ, struct QVWIND* window, NRVDRAWPROC draw);
// A fresh state owned by the element; row and header heights from the appearance's fonts, widths
// from an auto-size over the shown rows.
NROWVIEW* N_RV_INIT_NEW(struct QVWIND* window, u16 element, u16 vScroll, u16 hScroll, u16 button1, u16 button2,
                        u16 button4, u16 button3, u16 columnCount, u32 options, NRVDRAWPROC draw, void* user);

// ---- geometry ----
GDI* N_RV_GET_GDI(NROWVIEW* rv);
QVRECT N_RV_GETNthCOL(NROWVIEW* rv, QVRECT r, u16 position);
QVRECT N_RV_GETITEMRECT(NROWVIEW* rv, u8 wholeRow, u8 wholeColumn, u16 position, u32 row);
NRVCOLUMN* N_RV_GET_COL_BY_NUM(NROWVIEW* rv, u16 column);
// The data column under the last click (header or list, shown column), else -1.
i16 N_RV_FIND_COLUMN_CLICK(NROWVIEW* rv);
u8 N_RV_IS_ROW_VISIBLE(NROWVIEW* rv, u32 row);
void _N_RV_CALC_RECTS(NROWVIEW* rv);
// The vertical range: first shown row clamped to the row count, the bar's maximum, value and page.
void _N_RV_SETUP_VSCROLL(NROWVIEW* rv);
// The horizontal extent: shown width, the bar's maximum, page and value; an offset past the new
// maximum returns to 0.
void _N_RV_SETUP_HSCROLL(NROWVIEW* rv);
// The embedded bar states, or NULL when the row view has no such bar.
NSLIDER* _N_RV_VBAR(NROWVIEW* rv);
NSLIDER* _N_RV_HBAR(NROWVIEW* rv);
// The shown table position under x = h (or -1) and, in *column, its rectangle over the element's
// height.
i16 _N_RV_POSITION_AT(NROWVIEW* rv, i16 h, QVRECT* column);
// Whether the row view's drawing context shows colour (the off-screen one: its format's).
u8 _N_RV_COLOUR(NROWVIEW* rv);
// The row view whose embedded scroll-bar state this is (its element links the row view), or NULL.
NROWVIEW* _N_RV_FROM_SLIDER(NSLIDER* slider);
// The bars' thumb procedures with option 0x4000: _N_RV_OFFSCREEN_VSCROLL / _HSCROLL to the value.
void _N_RV_VSCROLL_ACTION(NSLIDER* slider);
void _N_RV_HSCROLL_ACTION(NSLIDER* slider);

// ---- drawing ----
void N_RV_SET_DRAW_COLOR(NROWVIEW* rv, u8 selected, u8 text, u8 enabled, u8 colour);
// Prepares and calls the draw procedure; 1 when there is no drawing context, else 0.
u32 N_RV_CALLROWDRAW(NROWVIEW* rv, u16 part, u32 row, u16 column, QVRECT cell, u8 colour, u32 flags);
void N_RV_DRAW(NROWVIEW* rv);
void N_RV_REDRAW(NROWVIEW* rv);
void N_RV_REDRAWCONT(NROWVIEW* rv);
void N_RV_REDRAW_ONE(NROWVIEW* rv, u32 row);
void N_RV_REDRAW_ONE_FIELD(NROWVIEW* rv, u32 row, u16 position);
void N_RV_REDRAWHEADERANDFOOTER(NROWVIEW* rv);
void N_RV_AUTO_SIZE_COLUMNS(NROWVIEW* rv, u8 shownRowsOnly);
// Into the row view's context, without the redraw gate and without part 4 (the page printer).
void _N_RV_DRAWHEADERANDFOOTER(NROWVIEW* rv, u8 colour);
void _N_RV_DRAWDATA(NROWVIEW* rv, u8 colour);
// The shown rows meeting `limit` (NULL: all of the list).
void _N_RV_DRAWDATA_EXTENDED(NROWVIEW* rv, u8 colour, const QVRECT* limit);
void _N_RV_DRAWDATA_ONE(NROWVIEW* rv, u8 colour, u32 row);
void _N_RV_DRAWDATA_ONE_FIELD(NROWVIEW* rv, u8 colour, u32 row, u16 position);
// The procedure of a row view set up without one: the column number in the header, "column,row"
// (both counted from 1) in a cell.
u32 _N_RV_DEFAULT_DRAW(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour);
// The kind handler of row views (messages 1, 8, 11 to 15 and 20 here, 4, 7, 9 and 23 passed to the
// input half).
u32 _N_RV_ELEMENT_HOOK(QVELEMENT* element, i16 message, u16 a, std::uintptr_t b, void* state);
// The window layer's hit route for kind 15 and for scroll bars linked to a row view: a hit on the
// list goes to N_RV_HANDLE_EXTENDED(rv, NULL, built-in drag, NULL), one on either bar to
// N_RV_HANDLE_VSCROLL or N_RV_HANDLE_HSCROLL.
u32 _N_RV_HIT(QVELEMENT* element, u16 b);
// The window services' rowViewSetup and rowViewSelect: a one-column list without header on the
// element, the refcon as user pointer, the given row height and count; N_RV_SELECT_ITEM.
void _N_RV_UI_SETUP(struct QVWIND* window, u16 element, u16 rowHeight, u32 rowCount, void* refcon);
void _N_RV_UI_SELECT(struct QVWIND* window, u16 element, u32 row);

// ===================== n_rv_input.cpp: selection, scrolling, input =====================

// Set while the user tracks a row-view scroll bar; the off-screen scroll actions act only then.
extern u8 n_nv_doscrollproc;
// Whether the header drag of the click being handled moved or resized a column.
extern u8 n_nv_swapped;
extern u8 n_nv_resized;

// ---- selection ----
u32 N_RV_GET_SELECTED(NROWVIEW* rv, u32 row);
u32 N_RV_GET_FIRST_SELECTED_X(NROWVIEW* rv, u32* row);
// The 16-bit form: false for a row it cannot hold.
u32 N_RV_GET_FIRST_SELECTED(NROWVIEW* rv, u16* row);
u32 N_RV_GET_MAX_SELECTED(NROWVIEW* rv, QVRECT* bounds);
u32 N_RV_SET_SELECTED(NROWVIEW* rv, u32 row, u8 on, u8 redraw);
void N_RV_SELECT_NONE_BUT_ONE(NROWVIEW* rv, u32 row, u8 notify);
void N_RV_SELECT_ALL(NROWVIEW* rv, u8 redraw);
u32 N_RV_SELECT_NONE(NROWVIEW* rv, u8 redraw);
void N_RV_SELECT_ITEM(NROWVIEW* rv, u32 row);
void N_RV_SELECT_ITEM_SPECIAL(NROWVIEW* rv, u32 row, u16 margin);
u32 N_RV_IS_CLICK_IN_SELECTED(NROWVIEW* rv, QVPOINT point);
u32 N_RV_TEST_VIEW_CLICK(NROWVIEW* rv);

// ---- row count ----
u32 N_RV_SETMAX_NO_DRAW(NROWVIEW* rv, u32 rows);
u32 N_RV_SETMAX(NROWVIEW* rv, u32 rows);
u32 N_RV_SETMAX_MODRANGE(NROWVIEW* rv, u32 rows, u32 firstChanged, u32 lastChanged);

// ---- scrolling ----
u32 N_RV_GET_LIST_START(NROWVIEW* rv);
void N_RV_SET_LIST_START(NROWVIEW* rv, u32 row);
void N_RV_HANDLE_VSCROLL(NROWVIEW* rv);
void N_RV_HANDLE_HSCROLL(NROWVIEW* rv);
// The off-screen scroll: move the pixels to the bar's new value and draw the exposed band (only
// while n_nv_doscrollproc is set and the bar's maximum is not 0).
void _N_RV_OFFSCREEN_VSCROLL(NROWVIEW* rv, u32 value);
void _N_RV_OFFSCREEN_HSCROLL(NROWVIEW* rv, u32 value);

// ---- mouse and keys ----
// drag: NULL, a procedure, or kNRV_BUILTIN_DRAG; column (or NULL) gets N_RV_FIND_COLUMN_CLICK.
i32 N_RV_HANDLE_EXTENDED(NROWVIEW* rv, NRVHEADERPROC header, NRVDRAGPROC drag, u16* column);
void N_RV_HANDLE(NROWVIEW* rv, u8 recordOnly, NRVHEADERPROC header, NRVMOVEPROC move, NRVDRAGPROC drag);
// The built-in drag: the one selected row offers 'swap' ("Hoi", the row's bounds); 0 when none
// started (or not exactly one row is selected).
i32 _N_RV_BUILTIN_DRAG(NROWVIEW* rv);
// Element messages 4 (key; 1 = used), 9 (wheel; b points to the delta) and 23 (a contained scroll
// bar changed; b points to its element index).
u32 _N_RV_KEY(NROWVIEW* rv, u16 key);
u32 _N_RV_WHEEL(NROWVIEW* rv, u16 a, std::uintptr_t b);
u32 _N_RV_SCROLLBAR_CHANGED(NROWVIEW* rv, u16 a, std::uintptr_t b);

// ===================== n_rv_edit.cpp: editing, row moves, type-ahead =====================

struct NTEXTFIELD;

// Window message the row view sends when an in-place edit ended:
// hook(window, 32, data column, row view's element index, NULL, row).
enum : i16 { kNRV_MSG_EDIT_ENDED = 32 };

// Value types of an in-place edit: what the value's address holds.
enum : i16 {
  kNRV_EDIT_TEXT = 1,        // 1, 2: a length-prefixed text (at most 255 characters)
  kNRV_EDIT_LIST = 2,
  kNRV_EDIT_I32 = 3,
  kNRV_EDIT_F32 = 4,
  kNRV_EDIT_TIMECODE = 5,    // packed time code, u32
  kNRV_EDIT_HEX = 6,         // u32
  kNRV_EDIT_TIMECODE_NO_FRAMES = 7,
  kNRV_EDIT_DATE_MAC = 8,    // u32 seconds since 1904
  kNRV_EDIT_PASSWORD = 9,    // a length-prefixed text
  kNRV_EDIT_DAY = 10,        // u32 day number (day 0 = 15 October 1582)
  kNRV_EDIT_I16 = 11,
  kNRV_EDIT_U32 = 12,        // u32, kept within 0 to 4294967295
  kNRV_EDIT_U16 = 13,        // u16, kept within 0 to 65535
};

// The one in-place edit of the program (NULL / 0 when none runs).
extern NROWVIEW* gEDITRV;
extern QVELEMENT* gEDITTEXT;
extern NTEXTFIELD gEDITTEXTOBJ;
extern u16 gEDITTYPE;
extern u16 gEDITCOL;
extern u32 gEDITROW;
extern struct QVWIND* gEDITOLDFOC;
extern i16 gEDITOLDFOCINDEX;

// The type-ahead buffer shared by every row view, and the tick it runs out at.
extern Str255 n_nv_keycap;
extern u32 n_nv_keycap_to;

// Lays a typed text field over the cell (row, data column) and loads it from *value, read by value
// type. A running edit is ended (and committed) first. minimum and maximum go to the field; style 0
// gives a frameless field. Nothing happens without appearance settings or when the field's element
// cannot be added.
void N_RV_HANDLE_TEXT_INPUT_BEGIN(NROWVIEW* rv, u32 row, u16 column, i16 type, f32 minimum, f32 maximum, u32 ignored,
                                  void* value, u16 style);
// The same with the field's left and right from `cell` (NULL: the column's), a font size (0: the
// field's) and name (NULL: the field's); one pixel less high when the row view draws lines.
void N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(NROWVIEW* rv, u32 row, u16 column, i16 type, f32 minimum, f32 maximum,
                                           u32 ignored, void* value, u16 style, const QVRECT* cell, u16 fontSize,
                                           ConstStringPtr fontName);
// Ends the edit: unless the last key was Escape the field's value is stored at the value's address,
// the focus returns, the field goes and message 32 is sent. The edited row view's element index, or
// 0 when no edit ran.
u16 N_RV_HANDLE_TEXT_INPUT_END();
// Moves the owner's element `from` to `to` (the ones between shift by one), or with the command or
// option key held exchanges the two, redrawing the rows that changed. 0 when no scratch element
// could be allocated (the array is left as it was).
u32 N_RV_HANDLE_SWAP_ITEMS(NROWVIEW* rv, void* array, u32 elementSize, u32 from, u32 to);
// Type-ahead search for a key on the sort column (or the first shown one); 1 when the key was a
// printable character, whether a row was found or not.
u32 N_RV_AUTO_KEYFIND(NROWVIEW* rv, u16 key);
// Pops up the owner's menu (item k + 1 names data column k) at the last click, checked for the
// shown columns, and shows or hides the column chosen.
void N_RV_HANDLE_COLUMN_POPUP(NROWVIEW* rv, struct QVMENU* menu);
// The window layer's route that ends a running edit (QV_WIND_SET_CELL_EDIT_END): window NULL ends
// any edit, else only one in a window showing that window's view; a click on the edit field itself
// (clicked) ends nothing.
u16 _N_RV_EDIT_END_ROUTE(struct QVWIND* window, QVELEMENT* clicked);
