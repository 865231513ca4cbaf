// The file picker's controls (see n_fp.h): a row view whose cells are the picker's texts drawn in
// the row view's colours, a pop-up whose menu is refilled, a one-line text field and the standard
// text prompt.
#include "controls/n_fp.h"

#include <algorithm>

#include "controls/n_controls.h"
#include "controls/n_pu.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "ui/drw.h"
#include "ui/qv_fp.h"
#include "ui/qv_menu.h"
#include "ui/qv_wind.h"

namespace {

// Paints one cell whole, fill first and text on top, with the text fetched from the owner's cell
// callback at every draw. Without a callback the text stays empty and only the fill shows.
u32 CellDraw(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT cell, u8 colour) {
  if (part != kNRV_PART_CELL || !rv || !rv->user) return 0;
  const QVFPLISTOWNER* l = static_cast<const QVFPLISTOWNER*>(rv->user);
  GDI* g = N_RV_GET_GDI(rv);
  if (!g) return 0;
  const u8 selected = (rv->options & kNRV_OPT_SHOW_SELECTION) && N_RV_GET_SELECTED(rv, row) ? 1 : 0;
  // The text position arrives as the pen location, so it is read before the fill, from the
  // override context when one is active, and set again just before the string is drawn.
  const QVPOINT pen = (GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : g)->penLoc;
  N_RV_SET_DRAW_COLOR(rv, selected, 0, 1, colour);
  DRW_PAINT_RECT(g, &cell);
  N_RV_SET_DRAW_COLOR(rv, selected, 1, 1, colour);
  Str255 text{};
  if (l->cell) l->cell(l->user, row, column, text);
  DRW_MOVETO(g, pen.h, pen.v);
  DRW_STRING(g, text);
  return 0;
}

NROWVIEW* ListOf(void* list) { return static_cast<NROWVIEW*>(list); }

void* ListInit(QVWIND* w, u16 element, u16 vScroll, u16 hScroll, u16 button1, u16 button2, u16 columns,
               u16 rowHeight, u32 options, const QVFPLISTOWNER* owner) {
  QVELEMENT* e = w ? QV_ELEMENT_FIND_BY_INDEX(w->elements, element) : nullptr;
  if (!e) return nullptr;
  // This template lives only for the call, which is why kNRV_INIT_COPY is added to the caller's
  // options. The owner pointer is stored as it is and CellDraw reads through it, so the owner must
  // outlive the list.
  NROWVIEW t{};
  t.elementIndex = element;
  t.vScroll = i16(vScroll);
  t.hScroll = i16(hScroll);
  t.button1 = i16(button1);
  t.button2 = i16(button2);
  t.rowHeight = rowHeight;
  // A request for 0 columns gives 1, and one above kNRV_MAX_COLUMNS gives that maximum.
  t.columnCount = u16(std::clamp<u16>(columns, 1, kNRV_MAX_COLUMNS));
  for (u16 c = 0; c < t.columnCount; ++c) t.columns[c].column = c;
  t.user = const_cast<QVFPLISTOWNER*>(owner);
  NROWVIEW* rv = N_RV_INIT_EXTENDED(&t, w, CellDraw, options | kNRV_INIT_COPY);
  if (rv) N_RV_SETMAX_NO_DRAW(rv, 0);
  return rv;
}

void ListSetCount(void* list, u32 rows) {
  NROWVIEW* rv = ListOf(list);
  if (!rv) return;
  // a list that was empty selects its first row by itself; the picker starts with none
  N_RV_SETMAX_NO_DRAW(rv, rows);
  // Selection, start row and column widths are settled for the new rows before the single redraw
  // at the end.
  N_RV_SELECT_NONE(rv, 0);
  N_RV_SET_LIST_START(rv, 0);
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  N_RV_REDRAW(rv);
}

u32 ListSelected(void* list) {
  u32 row = kNRV_NO_ROW;
  NROWVIEW* rv = ListOf(list);
  if (!rv || !N_RV_GET_FIRST_SELECTED_X(rv, &row)) return kNRV_NO_ROW;
  return row;
}

i32 ListClick(void* list) {
  NROWVIEW* rv = ListOf(list);
  return rv ? N_RV_HANDLE_EXTENDED(rv, nullptr, nullptr, nullptr) : 0;
}

NPOPUP* PopupOf(QVWIND* w, u16 index) {
  QVELEMENT* e = w ? QV_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  // The kind is checked before the cast, because controlState points to a different structure for
  // other kinds of element.
  return e && e->kind == kQVELEM_POPUP ? static_cast<NPOPUP*>(e->controlState) : nullptr;
}

u8 PopupSet(QVWIND* w, u16 element, i16 menuId, const u8* const* items, u16 count, u16 chosen) {
  NPOPUP* p = PopupOf(w, element);
  // A pop-up already on the element is reused and only its menu refilled; menuId matters only when
  // one has to be made.
  if (!p) p = N_PU_INIT(nullptr, menuId, w, element, 0);
  if (!p || !p->menu) return 0;
  QV_MENU_DEL_ITEMS(p->menu);
  // A null entry still appends an item, so the items after it keep their positions.
  for (u16 i = 0; i < count; ++i)
    QV_MENU_APPEND_ITEM(p->menu, items[i] ? items[i] : reinterpret_cast<const u8*>("\0"), 0, 0);
  N_PU_MENU_CHANGED(p, 1);
  N_PU_SETVAL(p, chosen);
  return 1;
}

u16 PopupValue(QVWIND* w, u16 element) {
  NPOPUP* p = PopupOf(w, element);
  return p ? N_PU_GETVAL(p) : 0;
}

NTEXTFIELD* FieldOf(QVWIND* w, u16 index) {
  QVELEMENT* e = w ? QV_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  return e && e->kind == kQVELEM_TEXTFIELD ? static_cast<NTEXTFIELD*>(e->controlState) : nullptr;
}

u8 FieldInit(QVWIND* w, u16 element, ConstStringPtr label, u16 maxLength, ConstStringPtr font, u16 size) {
  // Only success is reported; FieldOf finds the state again through the element.
  return N_TN_INIT_EXTENDED(nullptr, w, element, label, kNTN_TEXT, kNTN_STYLE_SINGLE_LINE, size, font, 0, 0,
                            maxLength) != nullptr;
}

void FieldGet(QVWIND* w, u16 element, StringPtr text) {
  // Set first, so that a missing field reads as empty text.
  text[0] = 0;
  if (NTEXTFIELD* f = FieldOf(w, element)) N_TN_GETTEXTMAX(f, text, 255);
}

void FieldSet(QVWIND* w, u16 element, ConstStringPtr text) {
  if (NTEXTFIELD* f = FieldOf(w, element)) N_TN_SETTEXT(f, text);
}

// The entries are positional and must follow the member order of QVFPCONTROLS.
const QVFPCONTROLS kControls = {ListInit,  ListSetCount, ListSelected, ListClick, PopupSet,
                                PopupValue, FieldInit,   FieldGet,     FieldSet,  QV_STDDLG_ASK_STRING};

}  // namespace

void N_FP_INSTALL() { QV_FP_SET_CONTROLS(&kControls); }
