// What the controls share: the hit route from the window layer, taking over and releasing an
// element, drawing through the window's context, the first appearance font and typed numbers.
#include "controls/n_controls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/n_cp.h"
#include "controls/n_div.h"
#include "controls/n_fp.h"
#include "controls/n_lc.h"
#include "controls/n_pu.h"
#include "controls/n_rv.h"
#include "controls/n_sl.h"
#include "controls/n_tb.h"
#include "controls/n_tr.h"
#include "controls/n_tn.h"
#include "controls/n_tv.h"
#include "controls/n_vu.h"
#include "controls/qv_msgwind.h"
#include "controls/qv_stddlg.h"
#include "controls/tw.h"
#include "framework/qv_app.h"
#include "framework/str.h"
#include "platform/os_input.h"
#include "platform/os_text.h"
#include "ui/drw.h"
#include "ui/qv_drag.h"
#include "ui/qv_fonts.h"
#include "ui/qv_menu.h"
#include "ui/qv_pane.h"
#include "ui/qv_texted.h"
#include "ui/qv_ui.h"
#include "ui/qv_ui_script.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"
#include "ui/qv_wind_pos.h"
#include "ui/qvgui.h"

namespace {

template <typename T>
T* StateOf(QVELEMENT* e) {
  return static_cast<T*>(e->controlState);
}

u32 HitSlider(QVELEMENT* e, u16) { return e->controlState ? N_SL_HANDLE(StateOf<NSLIDER>(e)) : 0; }
u32 HitPopup(QVELEMENT* e, u16) { return e->controlState ? u32(N_PU_HANDLE(StateOf<NPOPUP>(e))) : 0; }
u32 HitTabs(QVELEMENT* e, u16) { return e->controlState ? u32(N_TB_HANDLE(StateOf<NTABSTRIP>(e))) : 0; }
u32 HitPicker(QVELEMENT* e, u16) {
  N_CP_HANDLE(_N_CP_OF(e), e ? i16(e->index) : 0);
  return 0;
}
// An 'RGBA' drop of exactly one colour sets the picker; other sizes are ignored.
void DropColour(QVELEMENT* e, const void* data, u32 size) {
  u16 colour[3];
  if (!data || size != sizeof colour) return;
  std::memcpy(colour, data, sizeof colour);
  N_CP_SETVAL(_N_CP_OF(e), colour);
}
// The grid's element holds the creator's record; its scroll bars' hits come here as the grid's.
u32 HitGrid(QVELEMENT* e, u16) { return e->controlState ? N_TR_HANDLE(StateOf<NRASTER>(e)) : 0; }
u32 HitDivider(QVELEMENT* e, u16) {
  if (e->controlState) N_DIV_HANDLE(StateOf<NDIVIDER>(e));
  return 0;
}

// Whether a stored table shows the row view's own data columns, each as often as it does now: the
// file may reorder, resize, hide and sort them, but never name a data column the owner's drawing
// does not expect.
bool SameDataColumns(const NROWVIEW* rv, const NRVCOLUMN* stored) {
  std::vector<u16> have, given;
  for (u16 p = 0; p < rv->columnCount && p < kNRV_MAX_COLUMNS; ++p) {
    have.push_back(rv->columns[p].column & kNRV_COL_DATA);
    given.push_back(stored[p].column & kNRV_COL_DATA);
  }
  std::sort(have.begin(), have.end());
  std::sort(given.begin(), given.end());
  return have == given;
}

// The column table the window layer remembers per window kind (30 entries of width and column word);
// a table handed back is taken as the row view's own, as a header drag would leave it. Only its
// shown columns are taken, and only when they are the row view's own data columns.
u8* RowViewColumns(QVELEMENT* e, u16* count, u16* header, const u8* apply) {
  if (!e || e->kind != kQVELEM_ROWVIEW || !e->controlState) return nullptr;
  NROWVIEW* rv = StateOf<NROWVIEW>(e);
  static_assert(sizeof rv->columns == 120);
  if (apply) {
    NRVCOLUMN stored[kNRV_MAX_COLUMNS];
    std::memcpy(stored, apply, sizeof stored);
    if (SameDataColumns(rv, stored)) {
      std::memcpy(rv->columns, stored, sizeof(NRVCOLUMN) * std::min(rv->columnCount, kNRV_MAX_COLUMNS));
      _N_RV_SETUP_HSCROLL(rv);
      N_RV_REDRAW(rv);
    }
  }
  *count = rv->columnCount;
  *header = rv->headerHeight;
  return reinterpret_cast<u8*>(rv->columns);
}

// What a drag over a row view or onto a typed field needs of them.
NROWVIEW* DragRv(QVELEMENT* e) {
  return e && e->kind == kQVELEM_ROWVIEW && e->controlState ? StateOf<NROWVIEW>(e) : nullptr;
}
u32 DragRowAt(QVELEMENT* e, QVPOINT p) {
  NROWVIEW* rv = DragRv(e);
  if (!rv || !rv->rowHeight || !DRW_PTINRECT(p, &rv->listRect)) return kQVDRAG_NO_ROW;
  const u32 row = rv->firstRow + u32(p.v - rv->listRect.top) / rv->rowHeight;
  return row < rv->rowCount ? row : kQVDRAG_NO_ROW;
}
u8 DragScrollBar(QVELEMENT* e, u32* value, u32* maximum) {
  NSLIDER* bar = _N_RV_VBAR(DragRv(e));
  if (!bar || !bar->element) return 0;
  *value = bar->element->value;
  *maximum = bar->element->maximum;
  return 1;
}
void DragSetScroll(QVELEMENT* e, u32 value) {
  NSLIDER* bar = _N_RV_VBAR(DragRv(e));
  if (!bar || !bar->element) return;
  N_SL_SETVAL(bar, value);
  QV_ELEMENT_DISPATCH_VALCHANGED(bar->element, 1);
}
const QVDRAGCONTROLS kDragControls = {
    [](QVELEMENT* e) -> u32 { return DragRv(e) ? DragRv(e)->rowCount : 0; },
    [](QVELEMENT* e) -> u32 { return DragRv(e) ? DragRv(e)->selectedRow : kQVDRAG_NO_ROW; },
    [](QVELEMENT* e) -> u8 { return DragRv(e) && DragRv(e)->selection ? 1 : 0; },
    [](QVELEMENT* e, u32* first) -> u32 {
      NROWVIEW* rv = DragRv(e);
      *first = kQVDRAG_NO_ROW;
      if (!rv) return 0;
      const u32 n = N_RV_GET_MAX_SELECTED(rv, nullptr);
      if (n) N_RV_GET_FIRST_SELECTED_X(rv, first);
      return n;
    },
    [](QVELEMENT* e) -> QVRECT { return DragRv(e) ? DragRv(e)->listRect : QVRECT{}; },
    DragRowAt,
    [](QVELEMENT* e, QVPOINT p) -> u16 {
      const i16 at = DragRv(e) ? _N_RV_POSITION_AT(DragRv(e), p.h, nullptr) : -1;
      return at < 0 ? 0xFFFF : u16(at);
    },
    [](QVELEMENT* e, u32 row) -> QVRECT { return DragRv(e) ? N_RV_GETITEMRECT(DragRv(e), 1, 0, 0, row) : QVRECT{}; },
    [](QVELEMENT* e, u32 row) {
      if (NROWVIEW* rv = DragRv(e)) N_RV_SELECT_ITEM(rv, row);
    },
    [](QVELEMENT* e) {
      if (NROWVIEW* rv = DragRv(e)) N_RV_SELECT_NONE(rv, 1);
    },
    [](QVELEMENT* e, u32 row) {
      if (NROWVIEW* rv = DragRv(e)) N_RV_REDRAW_ONE(rv, row);
    },
    DragScrollBar,
    DragSetScroll,
    DropColour,
};

// The typed text field an element of the window holds, when it holds one.
NTEXTFIELD* TextFieldOf(QVWIND* w, u16 index) {
  QVELEMENT* e = QV_WIND_EXISTS(w) ? QV_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  return e && e->kind == kQVELEM_TEXTFIELD && e->controlState ? StateOf<NTEXTFIELD>(e) : nullptr;
}

// The window services' plain text field: one line of any text up to the longest length.
u8 TextFieldInit(QVWIND* w, u16 index, ConstStringPtr label, u16 maxLength) {
  const f64 longest = std::min<u16>(maxLength ? maxLength : 255, 255);
  return N_TN_INIT(nullptr, w, index, label, kNTN_TEXT, kNTN_STYLE_SINGLE_LINE, N_TN_ASCII_FILTER, nullptr, 0, 0,
                   longest) != nullptr;
}

u8 TextFieldGet(QVWIND* w, u16 index, StringPtr text, u16 maxLength) {
  NTEXTFIELD* f = TextFieldOf(w, index);
  if (!f) return 0;
  N_TN_GETTEXTMAX(f, text, i16(std::min<u16>(maxLength, 255)));
  return 1;
}

// Only plain text fields take a set title as their text; the typed ones keep it as their label.
u8 TextFieldSet(QVWIND* w, u16 index, ConstStringPtr text) {
  NTEXTFIELD* f = TextFieldOf(w, index);
  if (!f || f->type != kNTN_TEXT) return 0;
  N_TN_SETTEXT(f, text);
  return 1;
}

// The window services' number field: a typed field of the value type with the caller's label,
// style options and range; its number starts at the minimum.
u8 NumberFieldInit(QVWIND* w, u16 index, ConstStringPtr label, u16 type, u16 options, f64 minimum, f64 maximum) {
  return N_TN_INIT(nullptr, w, index, label, type, options, nullptr, nullptr, 0, minimum, maximum) != nullptr;
}

// The number the field shows: its text is committed first, as losing the focus would, so that a
// panel read while the field still has the focus gets what the user typed (clamped to the range).
f64 NumberFieldValue(QVWIND* w, u16 index) {
  NTEXTFIELD* f = TextFieldOf(w, index);
  if (!f) return 0;
  _N_TN_TEXTTOVAL(f);
  return f->value;
}

// The window services' text view: a field of lines without a label over the element, in the font
// and size given, read-only when asked.
u8 TextViewInit(QVWIND* w, u16 index, ConstStringPtr font, u16 size, u16 options, u8 readOnly) {
  NTEXTFIELD* f = N_TN_INIT_EXTENDED(nullptr, w, index, reinterpret_cast<ConstStringPtr>("\0"), kNTN_LINES, options,
                                     size, font, 0, 0, 0);
  if (!f) return 0;
  if (readOnly) f->state |= kNTN_STATE_READ_ONLY;
  return 1;
}

// A field's whole text, of any length (its typing limit is for the user), drawn at once.
u8 TextViewSet(QVWIND* w, u16 index, const u8* text, u32 length) {
  NTEXTFIELD* f = TextFieldOf(w, index);
  if (!f || !f->texted) return 0;
  QV_TEXTED_SET_TEXT_NO_DRAW(f->texted, length ? text : nullptr, length);
  _N_TN_DRAW_UPDATE(f);
  return 1;
}

// The window services' pop-up: its own menu record with the items (and the enabled states) of the
// menu resource, so that several pop-ups on one menu id each keep their own items.
u8 PopupInit(QVWIND* w, u16 index, i16 menuId, ConstStringPtr title, u8 titleAbove) {
  QVMENU* from = QV_MENU_GET(menuId);
  Str255 name{};
  if (title) STR_COPY(name, title);
  else if (from) QV_MENU_GET_ITEM_TEXT(from, 0, name);
  QVMENU* m = QV_MENU_NEW(menuId, name);
  if (m && from) {
    for (u16 i = 1; i <= QV_MENU_COUNT_ITEMS(from); ++i) {
      Str255 text{};
      QV_MENU_GET_ITEM_TEXT(from, i16(i), text);
      QV_MENU_APPEND_ITEM(m, text, 0, 0);
      if (!QV_MENU_GET_ITEM_ENABLE(from, i16(i))) QV_MENU_SET_ITEM_ENABLE(m, i, 0);
    }
  }
  QV_MENU_KILL(from);
  if (!m) return 0;
  if (!N_PU_INIT(nullptr, 0, w, index, titleAbove)) {
    QV_MENU_KILL(m);
    return 0;
  }
  // the pop-up lets go of the empty menu it was made with and takes this one
  QV_ELEMENT_SET_PROPERTY(w, index, kQVELEMPROP_MENU, m);
  return 1;
}

void MeterSetup(QVWIND* w, u16 index, i32 style, i32 minimum, i32 level1, i32 level2, i32 level3) {
  const auto level = [](i32 v) { return v > 0 ? u32(v) : 0u; };
  N_VU_INIT(nullptr, w, index, style, level(minimum), level(level1), level(level2), level(level3));
}

// The UI script's snapshot listing reads the cells of the lists whose owners give them, in the
// order the columns show.
NROWVIEW* ListOf(QVELEMENT* e) {
  return e && e->kind == kQVELEM_ROWVIEW && e->controlState ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
}

bool ListCells(QVELEMENT* e, u32* rows, u16* columns) {
  const NROWVIEW* rv = ListOf(e);
  Str255 probe;
  if (!rv || !(_N_COLLIST_CELL_TEXT(rv, 0, 0, probe) || _N_ROWS_CELL_TEXT(rv, 0, 0, probe))) return false;
  *rows = rv->rowCount;
  *columns = rv->columnCount;
  return true;
}

void ListCell(QVELEMENT* e, u32 row, u16 column, StringPtr text) {
  text[0] = 0;
  const NROWVIEW* rv = ListOf(e);
  if (!rv || column >= rv->columnCount) return;
  const u16 data = rv->columns[column].column;
  if (!_N_COLLIST_CELL_TEXT(rv, row, data, text)) _N_ROWS_CELL_TEXT(rv, row, data, text);
}

// The VTR window's controls: a slider over an element, the standard questions and the progress
// window.
const QVUISERVICES* PanelControls() {
  static const QVUISERVICES table = [] {
    QVUISERVICES t{};
    t.sliderInit = [](QVWIND* w, u16 index, u16 style, u32 maximum) -> u8 {
      return N_SL_INIT(nullptr, w, nullptr, i16(index), style, maximum, 0, nullptr) != nullptr;
    };
    t.progressNew = [](ConstStringPtr title) -> void* { return PROG_SETUP(title); };
    t.progressDraw = [](void* p, f32 maximum, f32 value) { PROG_DRAW(static_cast<QVWIND*>(p), maximum, value); };
    t.progressKill = [](void* p) { PROG_EXIT(static_cast<QVWIND*>(p)); };
    t.progressSetWindowTitle = [](void* p, ConstStringPtr title) { PROG_SETUP_WIND_TITLE(static_cast<QVWIND*>(p), title); };
    t.progressSetText = [](void* p, ConstStringPtr text) { PROG_SETUP_BOX_TITLE(static_cast<QVWIND*>(p), text); };
    t.tabStripNew = [](QVWIND* w, u16 index, u16 style, u16 mode) -> void* {
      return N_TB_INIT(nullptr, w, index, style, mode);
    };
    t.tabStripAdd = [](void* strip, ConstStringPtr title, u32 id) {
      return N_TB_ADD_TAB(static_cast<NTABSTRIP*>(strip), title, id);
    };
    t.tabStripState = [](void* strip, u32 id) { return N_TB_GET_TAB_STATE(static_cast<NTABSTRIP*>(strip), id); };
    t.tabStripSetState = [](void* strip, u32 id, u16 state) {
      N_TB_SET_TAB_STATE(static_cast<NTABSTRIP*>(strip), id, state);
    };
    t.tabStripHandle = [](void* strip) { return N_TB_HANDLE(static_cast<NTABSTRIP*>(strip)); };
    t.askColour = [](u16* rgb, ConstStringPtr prompt) -> u8 {
      RGBColor c{rgb[0], rgb[1], rgb[2]};
      if (!QV_STDDLG_ASK_COLOR(&c, prompt)) return 0;
      rgb[0] = c.red, rgb[1] = c.green, rgb[2] = c.blue;
      return 1;
    };
    return t;
  }();
  return &table;
}

}  // namespace

void N_CONTROLS_INSTALL() {
  QV_UI_SET_PANEL_CONTROLS(PanelControls());
  QV_DRAG_SET_CONTROLS(&kDragControls);
  QV_WIND_SET_KIND_HIT(kQVELEM_SLIDER, HitSlider);
  QV_WIND_SET_KIND_HIT(kQVELEM_POPUP, HitPopup);
  QV_WIND_SET_KIND_HIT(kQVELEM_TABS, HitTabs);
  QV_WIND_SET_KIND_HIT(kQVELEM_DIVIDER, HitDivider);
  QV_WIND_SET_KIND_HIT(kQVELEM_GRID, HitGrid);
  QV_WIND_SET_KIND_HIT(kQVELEM_COLOURPICKER, HitPicker);
  QV_WIND_SET_KIND_HIT(kQVELEM_ROWVIEW, _N_RV_HIT);
  QV_WIND_SET_CELL_EDIT_END(_N_RV_EDIT_END_ROUTE);
  QV_UI_SET_ROW_VIEWS(_N_RV_UI_SETUP, _N_RV_UI_SELECT);
  _N_TV_INSTALL_UI();
  QV_UI_SET_TEXT_FIELDS(TextFieldInit, TextFieldGet, TextFieldSet);
  QV_UI_SET_TYPED_FIELDS(NumberFieldInit, NumberFieldValue, TextViewInit, TextViewSet);
  QV_UI_SET_METERS(MeterSetup);
  QV_UI_SET_POPUPS(PopupInit);
  QV_UI_SET_DISPLAYS(
      [](QVWIND* w, u16 index, u16 style, u16 digits) -> u8 {
        return N_LC_INIT(nullptr, w, index, style, digits, nullptr, 0) != nullptr;
      },
      QV_STDDLG_ASK_STRING);
  static const QVPANETABS kPaneTabs = {
      [](QVWIND* w, u16 index, u16 style) { return N_TB_INIT(nullptr, w, index, style, 0); },
      N_TB_ADD_TAB, N_TB_SET_TAB_STATE, N_TB_HANDLE};
  QV_PANE_SET_TABS(&kPaneTabs);
  QV_WIND_SET_ROWVIEW_COLUMNS(RowViewColumns);
  QV_UI_SCRIPT_SET_CELLS(ListCells, ListCell);
  _QV_STDDLG_INSTALL();
  _QV_MSGWIND_INSTALL();
  TW_INSTALL();
  _N_APBE_INSTALL();
  _N_COLLIST_INSTALL();
  _N_UI_ENTRIES_INSTALL();
  N_FP_INSTALL();
}

void* _N_CONTROLS_TAKE(QVWIND* window, u16 index, void* state, std::size_t size, u16 kind, QVELEMHANDLER handler) {
  if (!window) return nullptr;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(window->elements, index);
  if (!e) return nullptr;
  void* s = state ? state : std::calloc(1, size);
  if (!s) return nullptr;
  // The kind the element had (or this control, set up again) lets go of what it held first.
  if (e->handler && e->handler != _QV_ELEMENT_DUMMY_HOOK) e->handler(e, kQVELEM_MSG_DISPOSE, 0, 0, e->handlerState);
  e->ownedState = state ? nullptr : s;
  e->controlState = s;
  e->handlerState = s;
  e->kind = kind;
  e->handler = handler;
  *static_cast<QVELEMENT**>(s) = e;  // every control's state begins with its element
  N_CONTROLS_INSTALL();
  return s;
}

void _N_CONTROLS_RELEASE(QVELEMENT* e, void* state) {
  if (state) *static_cast<QVELEMENT**>(state) = nullptr;
  if (!e) return;
  const bool owned = state && e->ownedState == state;
  e->controlState = nullptr;
  e->handlerState = nullptr;
  if (owned) {
    e->ownedState = nullptr;
    std::free(state);
  }
}

bool _N_CONTROLS_CAN_DRAW(const QVELEMENT* e) {
  if (!e || !(e->flags & kQVELEM_VISIBLE) || !e->window || !e->window->view) return false;
  if (!QV_WIND_IS_DRAWABLE(e->window)) return false;
  return e->window->view->visible || GDI_IS_OVERIDE();
}

void _N_CONTROLS_DRAW(QVELEMENT* e, NCONTROLDRAWPROC routine, u16 what) {
  if (!_N_CONTROLS_CAN_DRAW(e)) return;
  _QVGUI_BUT_DRAW(e, reinterpret_cast<QVGUIDRAWPROC>(routine), what);
}

void _N_CONTROLS_FIRST_FONT(GDI* g, u16 face, u16 size) {
  GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], i16(face), size ? size : ap.appearance.fontSizes[0]);
}

u16 _N_CONTROLS_FIRST_SIZE() { return ap.appearance.fontSizes[0]; }

i16 _N_CONTROLS_TEXT_WIDTH(ConstStringPtr text, u16 face, u16 size) {
  if (!text || !text[0]) return 0;
  const QVFONT* f = QV_FONTS_FIND_BY_NAME(ap.appearance.fontNames[0]);
  const u16 s = size ? size : ap.appearance.fontSizes[0];
  return i16(std::min(OS_TEXT_WIDTH(f ? f->number : 0, face, s, text + 1, text[0]), 32767));
}

void _N_CONTROLS_TEXT_AT(GDI* g, i16 h, i16 v, ConstStringPtr text) {
  DRW_MOVETO(g, h, v);
  DRW_STRING(g, text);
}

bool _N_CONTROLS_MOUSE(QVWIND* w, QVPOINT* local) {
  OS_POINT global{};
  const bool down = OS_INPUT_POLL(&global);
  const QVPOINT gp{global.v, global.h};
  if (w && w->view && local) QV_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, &gp, local);
  return down;
}

u32 _N_CONTROLS_SET_TYPED(QVELEMENT* e, u16 type, const void* value) {
  return e ? QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_SET_VALUE, type, reinterpret_cast<std::uintptr_t>(value), 0)
           : 0;
}

bool _N_CONTROLS_READ_NUMBER(u16 type, std::uintptr_t b, u32* v) {
  if (!b) return false;
  switch (type) {
    case kQVVAL_I16:
    case kQVVAL_U16: *v = *reinterpret_cast<const u16*>(b); return true;
    case kQVVAL_I32:
    case kQVVAL_U32: std::memcpy(v, reinterpret_cast<const void*>(b), 4); return true;
    default: return false;
  }
}

bool _N_CONTROLS_WRITE_NUMBER(u16 type, std::uintptr_t b, u32 v) {
  if (!b) return false;
  switch (type) {
    case kQVVAL_I16:
    case kQVVAL_U16: {
      const u16 s = u16(v);
      std::memcpy(reinterpret_cast<void*>(b), &s, 2);
      return true;
    }
    case kQVVAL_I32:
    case kQVVAL_U32: std::memcpy(reinterpret_cast<void*>(b), &v, 4); return true;
    default: return false;
  }
}
