// The window services' column lists: a row view with a header over an element, its columns and
// cell texts from the owner's record, cells the owner marks disabled drawn in the disabled colour,
// clicks handed over by the owner and in-place text edits of a cell.
#include <algorithm>

#include "controls/n_controls.h"
#include "controls/n_pu.h"
#include "controls/n_rv.h"
#include "ui/drw.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

u32 Draw(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  if (!rv || !rv->user) return 0;
  const auto* owner = static_cast<const QVCOLUMNLIST*>(rv->user);
  GDI* g = GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : N_RV_GET_GDI(rv);
  if (!g || column >= owner->columns) return 0;
  if (part == kNRV_PART_HEADER) {
    if (owner->titles[column]) DRW_STRING(g, owner->titles[column]);
    return 0;
  }
  if (part != kNRV_PART_CELL) return 0;
  Str255 text{};
  u8 disabled = 0;
  if (owner->cell) owner->cell(owner->user, row, column, text, &disabled);
  const u8 selected = N_RV_GET_SELECTED(rv, row) ? 1 : 0;
  const QVPOINT pen = g->penLoc;
  N_RV_SET_DRAW_COLOR(rv, selected, 0, 1, colour);
  DRW_PAINT_RECT(g, &cell);
  N_RV_SET_DRAW_COLOR(rv, selected, 1, disabled ? 0 : 1, colour);
  DRW_MOVETO(g, pen.h, pen.v);
  DRW_STRING(g, text);
  return 0;
}

NROWVIEW* Rv(void* list) { return static_cast<NROWVIEW*>(list); }

void* New(QVWIND* w, u16 element, u16 vScroll, const QVCOLUMNLIST* owner) {
  if (!w || !owner || !owner->columns || !QV_ELEMENT_FIND_BY_INDEX(w->elements, element)) return nullptr;
  const u16 columns = std::min<u16>(owner->columns, kQV_COLUMN_LIST_MAX);
  NROWVIEW* rv = N_RV_INIT_NEW(w, element, vScroll, 0, 0, 0, 0, 0, columns, kNRV_INIT_VLINES, Draw,
                               const_cast<QVCOLUMNLIST*>(owner));
  if (!rv) return nullptr;
  for (u16 c = 0; c < columns; ++c) {
    rv->columns[c].column = c;
    if (owner->widths[c]) rv->columns[c].width = owner->widths[c];
  }
  rv->options |= kNRV_OPT_SHOW_SELECTION;
  N_RV_SETMAX_NO_DRAW(rv, 0);
  return rv;
}

void SetCount(void* list, u32 rows) {
  NROWVIEW* rv = Rv(list);
  u32 selected = kNRV_NO_ROW;
  N_RV_GET_FIRST_SELECTED_X(rv, &selected);
  N_RV_SETMAX_NO_DRAW(rv, rows);
  if (selected != kNRV_NO_ROW && selected >= rows) N_RV_SELECT_NONE(rv, 0);
  N_RV_REDRAW(rv);
}

u32 Selected(void* list) {
  u32 row = kNRV_NO_ROW;
  if (!N_RV_GET_FIRST_SELECTED_X(Rv(list), &row)) return kQV_COLUMN_LIST_NO_ROW;
  return row;
}

void Select(void* list, u32 row) {
  NROWVIEW* rv = Rv(list);
  if (row < rv->rowCount) N_RV_SELECT_ITEM(rv, row);
}

i32 Click(void* list, i16* column) {
  u16 c = 0xFFFF;
  const i32 answer = N_RV_HANDLE_EXTENDED(Rv(list), nullptr, nullptr, &c);
  if (column) *column = i16(c);
  return answer;
}

// A click whose row may be dragged within the list: the drop comes to the window hook as a swap.
i32 ClickReorder(void* list, i16* column) {
  u16 c = 0xFFFF;
  const i32 answer = N_RV_HANDLE_EXTENDED(Rv(list), nullptr, kNRV_BUILTIN_DRAG, &c);
  if (column) *column = i16(c);
  return answer;
}

u8 Edit(void* list, u32 row, u16 column, StringPtr value, u16 maxLength) {
  NROWVIEW* rv = Rv(list);
  if (row >= rv->rowCount || column >= rv->columnCount) return 0;
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, row, column, kNRV_EDIT_TEXT, 0, f32(std::min<u16>(maxLength, 255)), 0, value, 0);
  return gEDITRV == rv ? 1 : 0;
}

// Several selected rows: one bit per row, made for the rows there are and none selected.
void Multiple(void* list) {
  NROWVIEW* rv = Rv(list);
  if (rv->options & kNRV_OPT_MULTI) return;
  rv->options |= kNRV_OPT_MULTI;
  N_RV_SETMAX_NO_DRAW(rv, rv->rowCount);
  N_RV_SELECT_NONE(rv, 1);
}

u8 RowSelected(void* list, u32 row) { return N_RV_GET_SELECTED(Rv(list), row) ? 1 : 0; }

void SetRowSelected(void* list, u32 row, u8 selected) {
  NROWVIEW* rv = Rv(list);
  if (row >= rv->rowCount) return;
  if (rv->options & kNRV_OPT_MULTI) N_RV_SET_SELECTED(rv, row, selected ? 1 : 0, 1);
  else if (selected) N_RV_SELECT_ITEM(rv, row);
}

u32 ClickedRow(void* list) {
  const NROWVIEW* rv = Rv(list);
  return rv->selectedRow < rv->rowCount ? rv->selectedRow : kQV_COLUMN_LIST_NO_ROW;
}

// The window services' pop-ups: the element becomes a pop-up of the controls with a copy of the
// menu's items (the pop-up owns its menu), so that it shows the item chosen.
u8 PopupTake(QVWIND* w, u16 element, void* menu) {
  QVELEMENT* e = w && menu ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  if (!e || (e->kind != kQVELEM_POPUP && e->kind != kQVELEM_USER && e->kind != kQVELEM_ICON)) return 0;
  NPOPUP* p = e->kind == kQVELEM_POPUP && e->controlState ? static_cast<NPOPUP*>(e->controlState) : nullptr;
  if (!p) p = N_PU_INIT(nullptr, 0, w, element, 0);
  if (!p || !p->menu) return 0;
  const auto* from = static_cast<const QVMENU*>(menu);
  if (p->menu == from) return 1;
  QV_MENU_DEL_ITEMS(p->menu);
  for (u16 i = 1; i <= QV_MENU_COUNT_ITEMS(from); ++i) {
    Str255 text{};
    QV_MENU_GET_ITEM_TEXT(from, i16(i), text);
    QV_MENU_APPEND_ITEM(p->menu, text, 0, 0);
    if (!QV_MENU_GET_ITEM_ENABLE(from, i16(i))) QV_MENU_SET_ITEM_ENABLE(p->menu, i, 0);
  }
  N_PU_MENU_CHANGED(p, 1);
  return 1;
}

}  // namespace

bool _N_COLLIST_CELL_TEXT(const NROWVIEW* rv, u32 row, u16 column, StringPtr text) {
  if (!rv || rv->draw != Draw || !rv->user || !text) return false;
  const auto* owner = static_cast<const QVCOLUMNLIST*>(rv->user);
  text[0] = 0;
  u8 disabled = 0;
  if (column < owner->columns && owner->cell) owner->cell(owner->user, row, column, text, &disabled);
  return true;
}

void _N_COLLIST_INSTALL() {
  QV_UI_SET_POPUP_COPY(PopupTake);
  static QVUISERVICES lists{};
  lists.columnListNew = New;
  lists.columnListSetCount = SetCount;
  lists.columnListSelected = Selected;
  lists.columnListSelect = Select;
  lists.columnListClick = Click;
  lists.columnListEdit = Edit;
  lists.columnListMultiple = Multiple;
  lists.columnListRowSelected = RowSelected;
  lists.columnListSetRowSelected = SetRowSelected;
  lists.columnListClickedRow = ClickedRow;
  lists.columnListClickReorder = ClickReorder;
  QV_UI_SET_COLUMN_LISTS(&lists);
}
