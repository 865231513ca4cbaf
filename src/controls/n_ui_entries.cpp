// The window services' entries for modules below the window layer that the first row-view entries
// do not cover: row views of several columns whose cells their owner gives and the weekly
// time-slot editor. N_CONTROLS_INSTALL hands them
// over (QV_UI_SET_CONTROL_ENTRIES).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "controls/n_controls.h"
#include "controls/n_rv.h"
#include "framework/str.h"
#include "controls/qv_stddlg.h"
#include "controls/tw.h"
#include "framework/mem.h"
#include "framework/qvd.h"
#include "framework/res.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

// The owner of a row view set up here: found again by window and element, so nothing needs to be
// freed with the element; entries of windows that are gone are dropped at the next set-up.
struct Owner {
  // The pointer serves only as a key and is tested with QV_WIND_EXISTS before a record is kept, so
  // a record may outlive its window for a while.
  QVWIND* window;
  u16 element;
  QVROWCELLPROC cell;
  QVROWMOVEPROC move;
  void* refcon;
  // These three are not part of the set-up call. RowViewSetProcs and RowViewSetCellDraw fill them
  // in later, and setting up the same element again clears them.
  QVROWSORTPROC sort = nullptr;
  QVROWDRAGPROC drag = nullptr;
  QVROWDRAWPROC draw = nullptr;
};
// OwnerOf hands out pointers into this vector, and they hold only until the next RowViewColumns,
// which erases and appends here.
std::vector<Owner> gOwners;

// The vertical scroll bar of such a row view: an element of its own beside the list.
constexpr u16 kBAR_OFFSET = 1000;

// Gives null for a closed window, a missing element, another kind of element or one without state,
// so the entries that start here simply do nothing then.
NROWVIEW* RowViewOf(QVWIND* w, u16 element) {
  QVELEMENT* e = QV_WIND_EXISTS(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  return e && e->kind == kQVELEM_ROWVIEW && e->controlState ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
}

const Owner* OwnerOf(const NROWVIEW* rv) {
  for (const Owner& o : gOwners)
    if (o.window == rv->window && o.element == rv->elementIndex) return &o;
  return nullptr;
}

// The cells' icons, each loaded once and kept for the program's life (a plain table, so that it
// is still there when the program ends).
struct CellIcon {
  i16 id;
  QVCICON* icon;
};
// There are eight slots and none is ever given back.
CellIcon gCellIcons[8];
u16 gCellIconCount = 0;

const QVCICON* CachedIcon(i16 id) {
  for (u16 i = 0; i < gCellIconCount; ++i)
    if (gCellIcons[i].id == id) return gCellIcons[i].icon;
  // With eight ids held, a ninth gets null and CellDraw shows that cell without its icon.
  if (gCellIconCount == std::size(gCellIcons)) return nullptr;
  // Whatever GETCICON returns is stored, null included, so an id that did not load is not tried
  // again and still takes a slot.
  gCellIcons[gCellIconCount] = {id, GETCICON(id)};
  return gCellIcons[gCellIconCount++].icon;
}

// Draws one heading or cell from what the owner's cell procedure answers at that moment. No cell
// content is kept between calls, so a redraw is enough to show changed data. The address of this
// function also marks the views set up here, see _N_ROWS_CELL_TEXT.
u32 CellDraw(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  if (part != kNRV_PART_HEADER && part != kNRV_PART_CELL) return 0;
  const Owner* o = OwnerOf(rv);
  GDI* g = N_RV_GET_GDI(rv);
  if (!o || !o->cell || !g) return 0;
  // Zeroed first, so the owner fills only what it needs: 0 means not bold, not red, no right
  // alignment and no icon.
  QVROWCELL c{};
  // A heading is asked for with kQV_ROWS_HEADER in place of a row number, so the owner must test
  // for that value before it indexes its data.
  o->cell(o->refcon, part == kNRV_PART_HEADER ? kQV_ROWS_HEADER : row, column, &c);
  const u8 selected = part == kNRV_PART_CELL && (rv->options & kNRV_OPT_SHOW_SELECTION) && N_RV_GET_SELECTED(rv, row);
  if (part == kNRV_PART_CELL) {
    // The pen's place on entry is where the text starts. It is read from the overriding port if
    // there is one, and set again after the background is painted.
    const QVPOINT pen = (GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : g)->penLoc;
    N_RV_SET_DRAW_COLOR(rv, selected, 0, 1, colour);
    DRW_PAINT_RECT(g, &cell);
    N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, colour);
    DRW_MOVETO(g, pen.h, pen.v);
    // The owner's own drawing comes after the background and the text colour are set. A nonzero
    // result means the cell is finished, and text and icon are skipped.
    if (o->draw && o->draw(o->refcon, row, column, g, &cell)) return 0;
  } else {
    DRW_MOVETO(g, i16(cell.left + 4), i16(cell.bottom - 3));
  }
  GDI* target = GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : g;
  const u16 face = target->face;
  // Bit 0 of the face is added for bold text, and the saved face is put back after the string so
  // the next cell does not inherit it.
  if (c.bold) GDI_SET_TEXT_SPECS(g, target->fontName, i16(face | 1), target->size);
  if (c.rightInset > 0) {
    const QVPOINT pen = target->penLoc;
    // Right alignment measures the text after the face is set, since bold changes the width. With
    // the right edge at 200, an inset of 20 and text 50 wide, the pen goes to 130 and the text
    // ends at 180.
    DRW_MOVETO(g, i16(cell.right - c.rightInset - GDI_GET_TEXT_WIDTH(target, c.text)), pen.v);
  }
  // A selected row keeps its selection text colour, so red is left out there.
  if (c.red && colour && !selected) GDI_SET_FORE_RGB(g, 0xDDDD, 0, 0);
  DRW_STRING(g, c.text);
  if (c.bold) GDI_SET_TEXT_SPECS(g, target->fontName, i16(face), target->size);
  if (c.icon)
    if (const QVCICON* icon = CachedIcon(c.icon)) {
      // The 16-pixel icon is centred in height: a cell from 10 to 30 puts it from 12 to 28. It
      // sits at the right edge, and the text is not shortened for it.
      const i16 top = i16((cell.top + cell.bottom - 16) / 2);
      DRW_DRAW_CICON(g, QVRECT{top, i16(cell.right - 16), i16(top + 16), cell.right}, icon);
    }
  return 0;
}

// The owner reorders its own data first; the redraw then asks for every visible cell again. A row
// dropped on its own place is ignored.
void MoveRow(NROWVIEW* rv, u32 from, u32 to) {
  const Owner* o = OwnerOf(rv);
  if (o && o->move && from != to) {
    o->move(o->refcon, from, to);
    N_RV_REDRAW(rv);
  }
}

u8 RowViewColumns(QVWIND* w, u16 element, u16 rowHeight, u16 columnCount, const u16* widths, u32 options,
                  QVROWCELLPROC cell, QVROWMOVEPROC move, void* refcon) {
  if (!QV_WIND_EXISTS(w) || !QV_ELEMENT_FIND_BY_INDEX(w->elements, element) || !columnCount) return 0;
  // An older record for the same window and element goes too. This keeps the pair unique, which
  // OwnerOf relies on because it returns the first match.
  gOwners.erase(std::remove_if(gOwners.begin(), gOwners.end(),
                               [&](const Owner& o) {
                                 return !QV_WIND_EXISTS(o.window) || (o.window == w && o.element == element);
                               }),
                gOwners.end());
  // Registered before the row view is made, so a cell drawn during the set-up already finds its
  // owner.
  gOwners.push_back({w, element, cell, move, refcon, nullptr, nullptr, nullptr});
  // List element 12 gets bar 1012. An element that already has that number is used as the bar and
  // not added again.
  const u16 bar = u16(element + kBAR_OFFSET);
  if (!QV_ELEMENT_FIND_BY_INDEX(w->elements, bar)) {
    const QVRECT place{0, 0, 16, 16};
    QV_ELEMENT_ADD(w, kQVELEM_USER, bar, &place, 0, nullptr, 0);
  }
  NROWVIEW t{};
  t.elementIndex = element;
  t.rowHeight = rowHeight;
  t.columnCount = std::min(columnCount, kNRV_MAX_COLUMNS);
  t.vScroll = QV_ELEMENT_FIND_BY_INDEX(w->elements, bar) ? i16(bar) : 0;
  t.user = refcon;
  // A font size of 12 gives 12 * 1.3 + 3 = 18.6, cut to a header of 18 pixels.
  if (options & kQV_ROWS_WITH_HEADER) t.headerHeight = u16(f32(_N_CONTROLS_FIRST_SIZE()) * 1.3f + 3.0f);
  u32 init = kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS;
  if (options & kQV_ROWS_MULTI) init |= kNRV_INIT_MULTI;
  NROWVIEW* rv = N_RV_INIT_EXTENDED(&t, w, CellDraw, init);
  if (!rv) return 0;
  rv->options |= kNRV_OPT_SHOW_SELECTION;
  // The first column takes the width the others leave.
  i32 rest = rv->listRect.right - rv->listRect.left;
  // The other columns are sized first because column 0 takes what remains. Without widths each
  // gets 80.
  for (u16 c = 1; c < rv->columnCount; ++c) {
    rv->columns[c].width = widths ? widths[c] : 80;
    rest -= rv->columns[c].width;
  }
  // In a list 400 wide with three columns and no widths, column 0 gets 400 - 160 = 240. A nonzero
  // first width is used in place of the rest, and neither goes below 40.
  rv->columns[0].width = u16(std::max<i32>(40, widths && widths[0] ? widths[0] : rest));
  _N_RV_SETUP_HSCROLL(rv);
  // The view starts empty; rows appear once RowViewSetCount is called.
  N_RV_SETMAX(rv, 0);
  return 1;
}

void RowViewSetCount(QVWIND* w, u16 element, u32 rows) {
  if (NROWVIEW* rv = RowViewOf(w, element)) N_RV_SETMAX(rv, rows);
}

u32 RowViewCount(QVWIND* w, u16 element) {
  NROWVIEW* rv = RowViewOf(w, element);
  return rv ? rv->rowCount : 0;
}

// Writes the selected row numbers in ascending order and returns how many were written, not how
// many are selected. The caller's array must hold max entries, and a result equal to max may mean
// that more exist.
u32 RowViewSelected(QVWIND* w, u16 element, u32* rows, u32 max) {
  NROWVIEW* rv = RowViewOf(w, element);
  if (!rv) return 0;
  u32 n = 0;
  for (u32 r = 0; r < rv->rowCount && n < max; ++r)
    if (N_RV_GET_SELECTED(rv, r)) rows[n++] = r;
  return n;
}

void RowViewRedrawRow(QVWIND* w, u16 element, u32 row) {
  NROWVIEW* rv = RowViewOf(w, element);
  if (!rv) return;
  if (row == kQV_ROWS_ALL) N_RV_REDRAW(rv);
  else if (row == kQV_ROWS_HEADER) N_RV_REDRAWHEADERANDFOOTER(rv);
  else N_RV_REDRAW_ONE(rv, row);
}

void RowViewFitColumns(QVWIND* w, u16 element) {
  if (NROWVIEW* rv = RowViewOf(w, element)) N_RV_AUTO_SIZE_COLUMNS(rv, 0);
}

// The row view passes only itself to its callbacks, so this and DragThroughOwner look up the owner
// to reach its procedure and refcon.
u8 SortThroughOwner(NROWVIEW* rv, u16 column, u8 ascending) {
  const Owner* o = OwnerOf(rv);
  return o && o->sort ? o->sort(o->refcon, column, ascending) : 0;
}

i32 DragThroughOwner(NROWVIEW* rv) {
  const Owner* o = OwnerOf(rv);
  return o && o->drag ? o->drag(o->refcon) : 0;
}

i32 RowViewClick(QVWIND* w, u16 element) {
  NROWVIEW* rv = RowViewOf(w, element);
  if (!rv) return 0;
  const Owner* o = OwnerOf(rv);
  // Sort and drag take precedence: with either one set, the owner's move procedure is not used.
  // The move branch returns 1 whatever happened, while the other two return the row view's own
  // result.
  if (o && (o->sort || o->drag))
    return N_RV_HANDLE_EXTENDED(rv, o->sort ? SortThroughOwner : nullptr, o->drag ? DragThroughOwner : nullptr,
                                nullptr);
  if (o && o->move) {
    N_RV_HANDLE(rv, 0, nullptr, MoveRow, nullptr);
    return 1;
  }
  return N_RV_HANDLE_EXTENDED(rv, nullptr, nullptr, nullptr);
}

u8 AskSlot(void* schedule, ConstStringPtr title) {
  return schedule ? QV_STDDLG_ASK_SLOT(static_cast<QVS*>(schedule), 0, title) : 0;
}

// Words and widths are each optional, and a null array leaves that side of the columns as it was.
// Counts above kNRV_MAX_COLUMNS are cut, and 0 changes nothing.
void RowViewSetColumns(QVWIND* w, u16 element, u16 count, const u16* words, const u16* widths) {
  NROWVIEW* rv = RowViewOf(w, element);
  if (!rv || !count) return;
  rv->columnCount = std::min(count, kNRV_MAX_COLUMNS);
  for (u16 c = 0; c < rv->columnCount; ++c) {
    if (words) rv->columns[c].column = words[c];
    if (widths) rv->columns[c].width = widths[c];
  }
  _N_RV_SETUP_HSCROLL(rv);
}

// Both procedures are replaced together, so passing null for one removes it.
void RowViewSetProcs(QVWIND* w, u16 element, QVROWSORTPROC sort, QVROWDRAGPROC drag) {
  NROWVIEW* rv = RowViewOf(w, element);
  if (!rv) return;
  for (Owner& o : gOwners)
    if (o.window == w && o.element == element) {
      o.sort = sort;
      o.drag = drag;
    }
}

i16 RowViewClickColumn(QVWIND* w, u16 element) {
  NROWVIEW* rv = RowViewOf(w, element);
  return rv ? N_RV_FIND_COLUMN_CLICK(rv) : -1;
}

void RowViewSelectAll(QVWIND* w, u16 element) {
  if (NROWVIEW* rv = RowViewOf(w, element)) {
    // A view with single selection cannot take all rows, so its first row is selected if it has
    // one.
    if (rv->options & kNRV_OPT_MULTI) N_RV_SELECT_ALL(rv, 1);
    else if (rv->rowCount) N_RV_SELECT_ITEM(rv, 0);
  }
}

u8 RowViewEditBegin(QVWIND* w, u16 element, u32 row, u16 column, i16 type, f32 minimum, f32 maximum, void* value,
                    u16 style) {
  NROWVIEW* rv = RowViewOf(w, element);
  if (!rv || !value || row >= rv->rowCount) return 0;
  N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(rv, row, column, type, minimum, maximum, 0, value, style, nullptr, 0, nullptr);
  // The begin call's outcome is read from the global: it names this view only if the editing is
  // now running here.
  return gEDITRV == rv ? 1 : 0;
}

u8 AskLongText(ConstStringPtr title, void** text, u32* size, u8 readOnly) {
  if (!text || !size) return 0;
  u8* block = static_cast<u8*>(*text);
  if (!block) {
    // The editor needs a block to work on, so an absent text starts as a one-byte block. The
    // caller receives it through text even after a cancel.
    block = static_cast<u8*>(MEM_NEW_PTR(1, 5));
    if (!block) return 0;
    *size = 0;
  }
  // The editor works on a copy of the length, so a cancel or a read-only view leaves the caller's
  // size alone. The block pointer is always written back because the editor may have replaced it.
  u32 length = *size;
  const u8 ok = TW_DO_MODALTEXTEDIT_EXTENDED(&block, &length, nullptr, nullptr, readOnly, 1, 1, title);
  *text = block;
  if (ok && !readOnly) *size = length;
  return ok;
}

u8 AskDuration(void* duration, ConstStringPtr title) {
  if (!duration) return 0;
  QVD kept{};
  std::memcpy(&kept, duration, sizeof kept);
  const u8 ok = QV_STDDLG_ASK_DURATION(static_cast<QVD*>(duration), 0, title);
  if (!ok) std::memcpy(duration, &kept, sizeof kept);  // the editor writes back on cancel too
  return ok;
}

void RowViewSetCellDraw(QVWIND* w, u16 element, QVROWDRAWPROC draw) {
  for (Owner& o : gOwners)
    if (o.window == w && o.element == element) o.draw = draw;
}

// Returns the number, from 1, of the data column newly chosen for the first display column that
// changed, or 0 if nothing changed.
u16 RowViewColumnMenu(QVWIND* w, u16 element, i16 menuId, const u8* const* names, u16 count) {
  NROWVIEW* rv = RowViewOf(w, element);
  if (!rv || !names || !count) return 0;
  // a copy of the menu of its own, filled with the names (item k + 1 names data column k)
  QVMENU* menu = QV_MENU_GET(menuId);
  if (!menu) menu = QV_MENU_NEW(menuId, reinterpret_cast<const u8*>("\0"));
  if (!menu) return 0;
  QV_MENU_DEL_ITEMS(menu);
  for (u16 i = 0; i < count; ++i) QV_MENU_APPEND_ITEM(menu, names[i] ? names[i] : reinterpret_cast<const u8*>("\0"), 0, 0);
  // The popup changes the columns directly and its result is not used, so the choice is found by
  // comparing with this copy. Data column 3 appearing in a column gives 4.
  std::vector<u16> before(rv->columnCount);
  for (u16 c = 0; c < rv->columnCount; ++c) before[c] = rv->columns[c].column;
  N_RV_HANDLE_COLUMN_POPUP(rv, menu);
  QV_MENU_KILL(menu);
  // The window or its view may be gone once the menu closes, so rv is looked up again before it is
  // read.
  if (!QV_WIND_EXISTS(w) || RowViewOf(w, element) != rv) return 0;
  for (u16 c = 0; c < rv->columnCount && c < before.size(); ++c)
    if (before[c] != rv->columns[c].column) return u16((rv->columns[c].column & kNRV_COL_DATA) + 1);
  return 0;
}

QVUISERVICES Entries() {
  QVUISERVICES t{};
  t.rowViewColumns = RowViewColumns;
  t.rowViewSetCount = RowViewSetCount;
  t.rowViewCount = RowViewCount;
  t.rowViewSelected = RowViewSelected;
  t.rowViewRedrawRow = RowViewRedrawRow;
  t.rowViewFitColumns = RowViewFitColumns;
  t.rowViewClick = RowViewClick;
  t.askSlot = AskSlot;
  t.rowViewSetColumns = RowViewSetColumns;
  t.rowViewSetProcs = RowViewSetProcs;
  t.rowViewClickColumn = RowViewClickColumn;
  t.rowViewSelectAll = RowViewSelectAll;
  t.rowViewEditBegin = RowViewEditBegin;
  t.rowViewEditEnd = N_RV_HANDLE_TEXT_INPUT_END;
  t.askLongText = AskLongText;
  t.askDuration = AskDuration;
  t.rowViewSetCellDraw = RowViewSetCellDraw;
  t.rowViewColumnMenu = RowViewColumnMenu;
  return t;
}

}  // namespace

// False means the view was not set up here or an argument is null, and text is untouched. True
// with an empty text means the view belongs here but has no owner or cell procedure.
bool _N_ROWS_CELL_TEXT(const NROWVIEW* rv, u32 row, u16 column, StringPtr text) {
  if (!rv || rv->draw != CellDraw || !text) return false;
  const Owner* o = OwnerOf(rv);
  text[0] = 0;
  if (!o || !o->cell) return true;
  QVROWCELL c{};
  o->cell(o->refcon, row, column, &c);
  STR_COPY(text, c.text);
  return true;
}

void _N_UI_ENTRIES_INSTALL() {
  // Static because its address is handed over and must stay valid after this function returns.
  static const QVUISERVICES entries = Entries();
  QV_UI_SET_CONTROL_ENTRIES(&entries);
}
