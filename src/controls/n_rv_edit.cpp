// Row-view in-place editing, row moves, the column pop-up and the type-ahead search: services an
// owner adds on top of its list. One cell edit runs at a time in the whole program: a typed text
// field laid over the cell, loaded from and stored back to the owner's value by value type. The
// type-ahead reads each row's text the way it is drawn, by capturing the first string the owner's
// draw procedure passes to the text drawing while drawing is locked. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "framework/mac.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "ui/drw.h"
#include "ui/qv_menu.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

NROWVIEW* gEDITRV = nullptr;
QVELEMENT* gEDITTEXT = nullptr;
NTEXTFIELD gEDITTEXTOBJ{};
u16 gEDITTYPE = 0;
u16 gEDITCOL = 0;
u32 gEDITROW = 0;
QVWIND* gEDITOLDFOC = nullptr;
i16 gEDITOLDFOCINDEX = 0;

Str255 n_nv_keycap = {0};
u32 n_nv_keycap_to = 0;

namespace {

constexpr u16 kKEY_ESCAPE = 27;
constexpr u32 kMOD_OPTION = 2, kMOD_COMMAND = 32;

bool Hidden(const NRVCOLUMN& c) { return c.column & kNRV_COL_HIDDEN; }
u16 DataColumn(const NRVCOLUMN& c) { return c.column & kNRV_COL_DATA; }

// The text-field type that edits a value type; kNTN_TEXT for a type without a value.
u16 FieldType(i16 type) {
  switch (type) {
    case kNRV_EDIT_TEXT: case kNRV_EDIT_LIST: case kNRV_EDIT_PASSWORD:
    case kNRV_EDIT_TIMECODE: case kNRV_EDIT_TIMECODE_NO_FRAMES: case kNRV_EDIT_HEX:
      return u16(type);
    case kNRV_EDIT_I32: case kNRV_EDIT_I16: case kNRV_EDIT_U32: case kNRV_EDIT_U16: return kNTN_INTEGER;
    case kNRV_EDIT_F32: return kNTN_DECIMAL;
    case kNRV_EDIT_DATE_MAC: case kNRV_EDIT_DAY: return kNTN_DATE;
    default: return kNTN_TEXT;
  }
}

// The caller's value may sit anywhere in a packed record: read and written bytewise.
template <typename T>
T Load(const void* at) {
  T v{};
  std::memcpy(&v, at, sizeof v);
  return v;
}
template <typename T>
void Store(void* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// A field value truncated toward zero into [lo, hi] (out-of-range doubles never reach the cast).
i64 Truncated(f64 v, i64 lo, i64 hi) {
  if (std::isnan(v)) return 0;
  if (v <= f64(lo)) return lo;
  if (v >= f64(hi)) return hi;
  return i64(v);
}

void LoadField(NTEXTFIELD* f, i16 type, const void* value) {
  switch (type) {
    case kNRV_EDIT_TEXT: case kNRV_EDIT_LIST: case kNRV_EDIT_PASSWORD: {
      const u8* text = static_cast<const u8*>(value);
      N_TN_SETTEXT(f, text);
      break;
    }
    case kNRV_EDIT_I32: N_TN_SETVAL(f, f64(Load<i32>(value))); break;
    case kNRV_EDIT_I16: N_TN_SETVAL(f, f64(Load<i16>(value))); break;
    case kNRV_EDIT_U32: N_TN_SETVAL(f, f64(Load<u32>(value))); break;
    case kNRV_EDIT_U16: N_TN_SETVAL(f, f64(Load<u16>(value))); break;
    case kNRV_EDIT_F32: N_TN_SETVAL(f, f64(Load<f32>(value))); break;
    case kNRV_EDIT_TIMECODE: case kNRV_EDIT_TIMECODE_NO_FRAMES: N_TN_SETVALSMPTE(f, Load<u32>(value)); break;
    case kNRV_EDIT_HEX: N_TN_SETVALHEX(f, Load<u32>(value)); break;
    case kNRV_EDIT_DATE_MAC: N_TN_SETVALDATEMAC(f, Load<u32>(value)); break;
    case kNRV_EDIT_DAY: N_TN_SETVALGDN(f, Load<u32>(value)); break;
    default: break;
  }
}

void StoreField(NTEXTFIELD* f, i16 type, void* value) {
  if (!value) return;
  _N_TN_TEXTTOVAL(f);
  switch (type) {
    case kNRV_EDIT_TEXT: case kNRV_EDIT_LIST: case kNRV_EDIT_PASSWORD: {
      Str255 text;
      text[0] = 0;
      N_TN_GETTEXT(f, text);
      std::memcpy(value, text, text[0] + 1u);
      break;
    }
    case kNRV_EDIT_I32: Store(value, i32(Truncated(f->value, INT32_MIN, INT32_MAX))); break;
    case kNRV_EDIT_I16: Store(value, i16(Truncated(f->value, INT16_MIN, INT16_MAX))); break;
    case kNRV_EDIT_U32: Store(value, u32(Truncated(f->value, 0, UINT32_MAX))); break;
    case kNRV_EDIT_U16: Store(value, u16(Truncated(f->value, 0, UINT16_MAX))); break;
    case kNRV_EDIT_F32: Store(value, f32(f->value)); break;
    case kNRV_EDIT_TIMECODE: case kNRV_EDIT_TIMECODE_NO_FRAMES: Store(value, f->timeCode); break;
    case kNRV_EDIT_HEX: Store(value, f->hexValue); break;
    case kNRV_EDIT_DATE_MAC: Store(value, N_TN_GETVALDATEMAC(f)); break;
    case kNRV_EDIT_DAY: Store(value, f->dayNumber); break;
    default: break;
  }
}

// The table position that shows the data column, else the column number itself.
u16 EditPosition(const NROWVIEW* rv, u16 column) {
  for (u16 p = 0; p < rv->columnCount; ++p)
    if (!Hidden(rv->columns[p]) && DataColumn(rv->columns[p]) == column) return p;
  return column;
}

// Whether the row view is still the state of its element in a live window (the owner may have
// taken either away while it heard of the edit's end).
bool Alive(NROWVIEW* rv, QVWIND* w) {
  if (!QV_WIND_EXISTS(w)) return false;
  const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, rv->elementIndex);
  return e && e->controlState == rv;
}

void Begin(NROWVIEW* rv, u32 row, u16 column, i16 type, f32 minimum, f32 maximum, void* value, u16 style,
           const QVRECT* cell, u16 fontSize, ConstStringPtr fontName, bool extended) {
  if (!rv || !rv->window || !rv->window->view) return;
  // A running edit is finished first, so that its value is kept and its field does not linger.
  if (gEDITRV || gEDITTEXT) N_RV_HANDLE_TEXT_INPUT_END();
  if (!QV_CORE_GET_APPEARANCE()) return;
  if (row >= rv->rowCount) return;
  QVWIND* w = rv->window;
  if (!N_RV_IS_ROW_VISIBLE(rv, row)) N_RV_SELECT_ITEM_SPECIAL(rv, row, 1);

  gEDITCOL = column;
  gEDITROW = row;
  ap.lastKey = 0;
  u16 focusIndex = 0;
  gEDITOLDFOC = QV_WIND_GETFOCUS(&focusIndex);
  gEDITOLDFOCINDEX = i16(focusIndex);
  gEDITRV = rv;

  const u16 position = EditPosition(rv, column);
  QVRECT r = N_RV_GETITEMRECT(rv, 1, 0, 0, row);
  r.bottom = i16(r.top + rv->rowHeight);
  if (extended && (rv->options & kNRV_OPT_HLINES)) r.bottom = i16(r.bottom - 1);
  const QVRECT columnRect = cell ? *cell : N_RV_GETNthCOL(rv, rv->headerRect, position);
  r.left = columnRect.left;
  r.right = columnRect.right;
  const u16 fieldStyle = style ? u16(style | kNTN_STYLE_IN_PLACE | kNTN_STYLE_NO_ARROWS)
                               : u16(kNTN_STYLE_IN_PLACE | kNTN_STYLE_NO_ARROWS | kNTN_STYLE_NO_FRAME);
  if (!(fieldStyle & kNTN_STYLE_NO_FRAME)) {
    r.top = i16(r.top + 1);
    r.left = i16(r.left + 1);
  }

  static const u8 kEMPTY[1] = {0};
  QVELEMENT* e = QV_ELEMENT_ADD(w, 0, 0, &r, 0, kEMPTY, reinterpret_cast<std::uintptr_t>(value));
  if (!e) {
    gEDITRV = nullptr;
    return;
  }
  gEDITTEXT = e;
  rv->options |= kNRV_OPT_EDITING;
  N_RV_REDRAW_ONE(rv, row);
  gEDITTYPE = u16(type);
  e->flags |= kQVELEM_FOCUSABLE;
  NTEXTFIELD* f = N_TN_INIT_EXTENDED(&gEDITTEXTOBJ, w, e->index, kEMPTY, FieldType(type), fieldStyle,
                                     extended ? fontSize : 0, extended ? fontName : nullptr, 0, f64(minimum),
                                     f64(maximum));
  if (!f) {
    // no field could be made: nothing is edited
    QV_ELEMENT_KILL(w, e);
    gEDITTEXT = nullptr;
    gEDITRV = nullptr;
    rv->options &= u16(~kNRV_OPT_EDITING);
    N_RV_REDRAW_ONE(rv, row);
    return;
  }
  if (value) LoadField(f, type, value);
  f->state |= kNTN_STATE_IN_PLACE;
  QV_WIND_SETFOCUS(w, i16(e->index));
}

}  // namespace

// ===================== the in-place edit =====================

void N_RV_HANDLE_TEXT_INPUT_BEGIN(NROWVIEW* rv, u32 row, u16 column, i16 type, f32 minimum, f32 maximum, u32,
                                  void* value, u16 style) {
  Begin(rv, row, column, type, minimum, maximum, value, style, nullptr, 0, nullptr, false);
}

void N_RV_HANDLE_TEXT_INPUT_BEGIN_EXTENDED(NROWVIEW* rv, u32 row, u16 column, i16 type, f32 minimum, f32 maximum, u32,
                                           void* value, u16 style, const QVRECT* cell, u16 fontSize,
                                           ConstStringPtr fontName) {
  Begin(rv, row, column, type, minimum, maximum, value, style, cell, fontSize, fontName, true);
}

u16 N_RV_HANDLE_TEXT_INPUT_END() {
  if (!gEDITTEXT || !gEDITRV) return 0;
  NROWVIEW* rv = gEDITRV;
  QVELEMENT* e = gEDITTEXT;
  QVWIND* w = rv->window;
  const u16 index = rv->elementIndex;
  const u16 column = gEDITCOL;
  const u32 row = gEDITROW;
  // Cleared before anything reaches the owner, so that a call back into here finds no edit.
  gEDITTEXT = nullptr;

  // The field is gone when its element went some other way: then there is nothing to store.
  const bool field = gEDITTEXTOBJ.element == e && QV_WIND_EXISTS(w) &&
                     QV_ELEMENT_FIND_BY_INDEX(w->elements, e->index) == e;
  if (field && ap.lastKey != kKEY_ESCAPE)
    StoreField(&gEDITTEXTOBJ, i16(gEDITTYPE), reinterpret_cast<void*>(e->refcon));
  rv->options &= u16(~kNRV_OPT_EDITING);
  // The focus goes back to where it was unless the user gave it to something else meanwhile (a
  // click on another field ends the edit after that field took the focus).
  if (field && (e->flags & kQVELEM_FOCUSED)) {
    if (gEDITOLDFOC && QV_WIND_EXISTS(gEDITOLDFOC)) QV_WIND_SETFOCUS(gEDITOLDFOC, gEDITOLDFOCINDEX);
    else QV_WIND_SETFOCUS(nullptr, 0);
  }
  if (field && QV_WIND_EXISTS(w) && QV_ELEMENT_FIND_BY_INDEX(w->elements, e->index) == e) QV_ELEMENT_KILL(w, e);
  gEDITOLDFOC = nullptr;
  gEDITOLDFOCINDEX = 0;
  gEDITTEXTOBJ.state &= u16(~kNTN_STATE_IN_PLACE);

  // The owner may begin the next edit while it hears of this one (Tab to the next field): that
  // edit then owns the shared field and the row view's edit state.
  if (QV_WIND_EXISTS(w)) _QV_WIND_CALL(w, kNRV_MSG_EDIT_ENDED, column, index, nullptr, row);
  if (Alive(rv, w)) N_RV_REDRAW_ONE(rv, row);
  if (!gEDITTEXT) gEDITRV = nullptr;
  return index;
}

u16 _N_RV_EDIT_END_ROUTE(QVWIND* window, QVELEMENT* clicked) {
  if (!gEDITRV || !gEDITTEXT) return 0;
  if (clicked && clicked == gEDITTEXT) return 0;
  if (window) {
    QVWIND* edited = gEDITRV->window;
    const bool same = edited == window || (edited && window->view && edited->view == window->view);
    if (!same) return 0;
  }
  return N_RV_HANDLE_TEXT_INPUT_END();
}

// ===================== row moves =====================

u32 N_RV_HANDLE_SWAP_ITEMS(NROWVIEW* rv, void* array, u32 size, u32 from, u32 to) {
  if (!array || !size) return 0;
  // The owner's array backs the rows: a row outside the list is outside the array.
  if (rv && (from >= rv->rowCount || to >= rv->rowCount)) return 0;
  void* scratch = std::calloc(1, size);
  if (!scratch) return 0;
  u8* a = static_cast<u8*>(array);
  auto at = [a, size](u32 r) { return a + u64(r) * size; };
  auto redraw = [rv](u32 r) {
    if (rv) N_RV_REDRAW_ONE(rv, r);
  };
  if (QV_CORE_GET_MODKEYS() & (kMOD_OPTION | kMOD_COMMAND)) {
    std::memcpy(scratch, at(from), size);
    std::memcpy(at(from), at(to), size);
    std::memcpy(at(to), scratch, size);
    redraw(to);
    redraw(from);
  } else {
    std::memcpy(scratch, at(from), size);
    if (from <= to) {
      for (u32 r = from; r < to; ++r) {
        std::memcpy(at(r), at(r + 1), size);
        redraw(r);
      }
    } else {
      for (u32 r = from; r > to; --r) {
        std::memcpy(at(r), at(r - 1), size);
        redraw(r);
      }
    }
    std::memcpy(at(to), scratch, size);
    redraw(to);
  }
  std::free(scratch);
  return 1;
}

// ===================== type-ahead =====================

namespace {

// The position the search reads: the sort column when shown, else the first shown one with a sort
// mark, else position 0 when shown, else the first shown one; -1 when nothing is shown.
i32 SearchPosition(const NROWVIEW* rv) {
  for (u16 p = 0; p < rv->columnCount; ++p)
    if (DataColumn(rv->columns[p]) == rv->sortColumn) {
      if (!Hidden(rv->columns[p])) return p;
      break;
    }
  for (u16 p = 0; p < rv->columnCount; ++p)
    if (!Hidden(rv->columns[p]) && (rv->columns[p].column & kNRV_COL_SORT)) return p;
  for (u16 p = 0; p < rv->columnCount; ++p)
    if (!Hidden(rv->columns[p])) return p;
  return -1;
}

// The first row whose drawn text at the position begins with the typed characters, or none.
u32 FindRow(NROWVIEW* rv, u16 position) {
  const u16 column = DataColumn(rv->columns[position]);
  const QVRECT rowRect{rv->listRect.top, rv->listRect.left, i16(rv->listRect.top + rv->rowHeight), rv->listRect.right};
  const QVRECT cell = N_RV_GETNthCOL(rv, rowRect, position);
  const bool rowDraw = rv->options & kNRV_OPT_ROW_DRAW;
  for (u32 row = 0; row < rv->rowCount; ++row) {
    if (rowDraw) N_RV_CALLROWDRAW(rv, kNRV_PART_ROW, row, 0, rowRect, 0, kNRV_CALL_CAPTURE);
    gSTRCAPSTATE = 1;
    gSTRCAP[0] = 0;
    N_RV_CALLROWDRAW(rv, kNRV_PART_CELL, row, column, cell, 0, kNRV_CALL_CAPTURE);
    if (gSTRCAP[0] && STR_COMPARE_BEGIN(n_nv_keycap, gSTRCAP) == 0) return row;
  }
  return kNRV_NO_ROW;
}

}  // namespace

u32 N_RV_AUTO_KEYFIND(NROWVIEW* rv, u16 key) {
  if (!rv) return 0;
  if (key < 32 || key > 126) {
    n_nv_keycap[0] = 0;
    return 0;
  }
  if (rv->window && (rv->window->flags & kQVWIND_NOT_DRAWABLE) && !GDI_IS_OVERIDE()) return 0;
  GDI* g = N_RV_GET_GDI(rv);
  if (!g) return 0;
  GDISAVE save{};
  GDI_ENTER(g, &save);
  GDI_SET_DRAW_LOCK(g, true);

  if (TIMEOUT_IS_EXPIRED(n_nv_keycap_to)) {
    n_nv_keycap[0] = 1;
    n_nv_keycap[1] = u8(key);
  } else if (n_nv_keycap[0] < 255) {
    n_nv_keycap[++n_nv_keycap[0]] = u8(key);
  }
  n_nv_keycap_to = TIMEOUT_MARK(30, 1);

  const i32 position = SearchPosition(rv);
  u32 found = kNRV_NO_ROW;
  if (position >= 0) found = FindRow(rv, u16(position));
  gSTRCAPSTATE = 0;
  GDI_SET_DRAW_LOCK(g, false);
  GDI_LEAVE(g, &save);
  if (position < 0) return 0;
  if (found != kNRV_NO_ROW) N_RV_SELECT_ITEM_SPECIAL(rv, found, 2);
  return 1;
}

// ===================== column pop-up =====================

void N_RV_HANDLE_COLUMN_POPUP(NROWVIEW* rv, QVMENU* menu) {
  if (!rv || !menu || !rv->window || !rv->window->view) return;
  QVVIEW* v = rv->window->view;
  const QVPOINT local{i16(v->lastClick.v - 5), i16(v->lastClick.h - 20)};
  QVPOINT global{};
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(v, &local, &global);
  for (u16 p = 0; p < rv->columnCount; ++p)
    QV_MENU_SET_ITEM_CHECK(menu, i16(DataColumn(rv->columns[p]) + 1), Hidden(rv->columns[p]) ? 0 : 1);
  const i16 chosen = QV_MENU_POPUP(menu, global, 1, nullptr);
  if (chosen < 1 || chosen > rv->columnCount) return;
  NRVCOLUMN* c = N_RV_GET_COL_BY_NUM(rv, u16(chosen - 1));
  if (!c) return;
  c->column ^= kNRV_COL_HIDDEN;
  _N_RV_SETUP_HSCROLL(rv);
  N_RV_REDRAW(rv);
}
