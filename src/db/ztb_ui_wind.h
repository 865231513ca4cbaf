// The database's table windows: a window (9201, class 'ZTBU') showing a cursor's found set in a
// row view, one row per record and one column per field (at most 30), with buttons to find,
// create, edit and delete records, a status line with the current query, sorting by header
// clicks, drags, drops, copy and paste of records, and the export and import commands. The row
// view keeps no records of its own: it draws each cell from the cursor, and a cursor hook keeps
// the row count, sort marks and buttons in step with the cursor's jobs. The same binding of a
// cursor to a row view serves the record-selection dialog of the record editor.
//
// The windows reach the window layer only through the window services.
#pragma once

#include <cstdint>

#include "db/ztb_curs.h"

struct QVWIND;
struct QVELEMENT;
struct CLS_CLIENT;

constexpr u16 kZTB_UI_WINDOW = 9201;
constexpr u32 kZTB_UI_CLASS = FOURCC("ZTBU");
constexpr u16 kZTB_UI_MAX_COLUMNS = 30;
constexpr i16 kZTB_UI_COLUMN_MENU = 10000;  // the column menu: one item per field

// Elements of a table window (and, but for the row view's number, of the selection dialog).
enum : u16 {
  kZTB_UI_LIST = 1,
  kZTB_UI_NEW = 3,
  kZTB_UI_DELETE = 4,
  kZTB_UI_FURTHER = 5,
  kZTB_UI_FIND = 6,
  kZTB_UI_EDIT = 7,
  kZTB_UI_STATUS = 11,
};

// One typed piece of a record drag or of the clipboard: its data is a framework block the list
// owns.
typedef struct ZTBUIFLAVOR {
  u32 type;
  u8* data;
  u32 size;
} ZTBUIFLAVOR;
constexpr u16 kZTB_UI_FLAVORS = 5;

// A cursor's set bound to a row view (window, element). The buttons are the window's elements.
typedef struct ZTBUIRV {
  struct QVWIND* window;
  u16 list;            // the row view's element
  u16 findButton, newButton, editButton, deleteButton;
  ZTBCURSOR* cursor;
  u32 set;             // 0 the found set, 1 the selection
  u32 slot;            // the binding's number (the cursor hook's refcon); 0 unbound
  u32 lastCount;       // rows shown at the last count change
  u8 modal;            // a double click presses OK instead of Edit
  u32 hidden;          // bit n: data column n hidden (the field's flag bit 0, or the column menu)
} ZTBUIRV;

// ---- table windows ----
// Opens a table window on the cursor, titled `title` or, when NULL, with the table's name. Window
// flags 0 stand for 7; any other value is used with bit 0 added; the window hides on close when
// the flags had bit 0 clear and were not 0. The cursor gets the user access and the window's
// hooks; with `ownsCursor` the window disposes it when it closes. None without a user interface
// (the caller keeps the cursor).
void* ZTB_UI_WIND_ATTACH(ZTBCURSOR* cursor, ConstStringPtr title, u32 userAccess, u32 windowFlags, u8 ownsCursor);
// For a table window: its cursor, its row-view binding (ZTBUIRV*) and its table id; none for any
// other window.
ZTBCURSOR* ZTB_UI_WIND_GET_INFO(void* window, void** rowView, u32* tableId);
// Unbinds the cursor from a table window before it closes (disposing it when the window owns it).
void ZTB_UI_WIND_DETTACH(void* window);
// The frontmost table window, none when there is none.
void* ZTB_UI_WIND_FRONT();
// The selected rows of a binding (ZTB_UI_WIND_GET_INFO's rowView), in order; their number (at
// most max).
u32 ZTB_UI_WIND_SELECTED_ROWS(void* rowView, u32* rows, u32 max);

// ---- row-view bindings ----
// Binds the cursor's set (rv->set) to the row view rv->window / rv->list: columns, row count,
// the cursor hook. False when the row view cannot be set up.
bool ZTB_UI_RV_ATTACH(ZTBUIRV* rv, ZTBCURSOR* cursor);
void ZTB_UI_RV_DETTACH(ZTBUIRV* rv);
// The row view's part of a window hook; true when it took the message.
bool ZTB_UI_RV_HANDLE_EVENT(ZTBUIRV* rv, struct QVWIND* window, i16 message, u16 a, u16 b,
                            struct QVELEMENT* element, std::uintptr_t x);
// A header click on data column `column`: without shift held the other keys go; the column's
// field becomes a sort key and the set is sorted. False when that fails.
bool ZTB_UI_RV_SORT(ZTBUIRV* rv, u16 column, u8 descending);
// The cell texts as drawn: the header of data column `column` (row kQV_ROWS_HEADER) or a cell.
void ZTB_UI_RV_CELL_TEXT(ZTBUIRV* rv, u32 row, u16 column, StringPtr text, u8* bold);
// Starts a drag of the selected rows (with the option key held, the option drag).
void ZTB_UI_RV_DRAG(ZTBUIRV* rv);
// The five flavours of the selected rows (count set to 5), NULL when nothing is selected or memory
// is short; freed by ZTB_UI_RV_DRAG_DISPOSE.
ZTBUIFLAVOR* ZTB_UI_RV_DRAG_CREATE(ZTBUIRV* rv, u16* count);
// The flavours the clipboard holds (those of the five types that it has), NULL without 'ZTBU'.
ZTBUIFLAVOR* ZTB_UI_RV_DRAG_CREATE_FROM_CLIPBOARD(u16* count);
void ZTB_UI_RV_DRAG_DISPOSE(ZTBUIFLAVOR* flavours, u16 count);

// ---- drops (the flavours come from outside the window: every size is checked) ----
// A copy of the dropped records (a framework block the caller frees) with their base, table,
// count and layout flag; NULL when 'ZTBU' or 'DATA' is missing or their sizes do not agree.
void* ZTB_UI_DATA_FROM_DROP(const ZTBUIFLAVOR* flavours, i16 count, u32* baseId, u32* tableId, u32* recordCount,
                            u8* storedLayout);
// A new unmounted cursor whose found set is the dropped records; NULL as above.
ZTBCURSOR* ZTB_UI_CURSOR_FROM_DROP(const ZTBUIFLAVOR* flavours, i16 count, CLS_CLIENT* client);
// Inserts the dropped records into the table: on their own table as new records with new ids,
// into another table the fields of equal id and type. False when nothing was inserted.
bool ZTB_UI_INSERT_DROP(const ZTBUIFLAVOR* flavours, i16 count, u32 baseId, u32 tableId, CLS_CLIENT* client);

// ---- the window's procedures (public for the tests and the fuzz programs) ----
u32 _ZTB_UI_WIND_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT* element,
                      std::uintptr_t x, void* userData);
u8 _ZTB_UI_WIND_CLEANUP(struct QVWIND* window, u16* width, u16* height);
// The busy pointer a table window shows now (0 when it is not busy).
u16 _ZTB_UI_WIND_POINTER(void* window);
