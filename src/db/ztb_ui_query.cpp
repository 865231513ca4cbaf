// The query editor dialog (9202). Each row is four elements numbered from 13 on: the operator
// pop-up (menu 9201, item n is operator n), the field pop-up (a menu of the description's field
// names, item n is field n - 1) and the from and to values, typed text fields of the field's type.
// Values of the kinds that cannot be typed (network addresses, booleans, dates with times,
// schedules, access rights, relation and hooked fields) are set through pickers on a click and
// written into the query at once; the typed ones are written back on OK. The dialog changes the
// query in place: Cancel leaves the operators of removed or re-chosen rows and picked values as
// they are, and the caller then does not run the query.
//
// The dialog reaches the window layer only through the window services.
#include "db/ztb_ui_query.h"

#include <cstring>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_hook.h"
#include "db/ztb_ui_rec.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/qvd.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls_adr.h"

namespace {

constexpr u16 kDIALOG = 9202;
constexpr i16 kOPERATOR_MENU = 9201;
constexpr i16 kFIELD_MENU = 9202;
constexpr i16 kTEXTS = 9205;
constexpr u16 kNO_FIELD = 0xFFFF;

enum : u16 {
  kOK = 1,
  kCANCEL = 2,
  kFRAME = 3,
  kADD = 4,
  kREMOVE = 5,
  kSTATIC = 7,
  kALL = 8,
  kANY = 9,
  kREFINE = 10,
  kDELETE = 11,
  kMAXIMUM = 12,
  kFIRST_ROW_ELEMENT = 13,
};

// Resource strings of list 9205.
enum : i16 {
  kS_VALUE_LABEL = 6,
  kS_DATE_PROMPT = 7,
  kS_HOST_PROMPT = 8,
  kS_DELETE = 9,
  kS_TITLE = 10,
  kS_STATIC = 11,
  kS_MAXIMUM = 12,
};

constexpr i16 kFIRST_TOP = 35;
constexpr i16 kROW_HEIGHT = 45;
constexpr u16 kOPERATORS = 17;  // items of menu 9201

// Window messages.
constexpr i16 kWM_HIT = 14, kWM_INIT = 18, kWM_CLOSE = 20, kWM_VALUE = 35;
// Element kinds and typed text field kinds and styles.
constexpr u16 kKIND_USER = 5, kKIND_GROUP = 11;
constexpr u16 kTN_TEXT = 0, kTN_INTEGER = 3, kTN_DECIMAL = 4, kTN_TIMECODE = 5, kTN_HEX = 6, kTN_DATE = 8;
constexpr u16 kTN_SINGLE_LINE = 0x04, kTN_LABEL_ABOVE = 0x02;
constexpr u16 kTN_PROP_READ_ONLY = 45;
// A field edited through the query editor's field-edit hooks.
constexpr u32 kFF_EDIT_HOOK = 0x100;

const QVUISERVICES* UI() { return QV_UI(); }

typedef _ZTBUIQUERYROW ROW;

u16 _FIELD_ELEMENT(const ROW* r) { return u16(r->opElement + 1); }
u16 _FROM_ELEMENT(const ROW* r) { return u16(r->opElement + 2); }
u16 _TO_ELEMENT(const ROW* r) { return u16(r->opElement + 3); }

const ZTBFIELD* _FIELD(const ZTBUIQUERYEDIT* d, u32 i) {
  const ZTBDESC& desc = d->cursor->desc;
  return desc.fields && i < desc.fieldCount ? &desc.fields[i] : nullptr;
}

bool _RELATION(const ZTBFIELD* f) { return f->relTable != 0; }
bool _STRING(const ZTBFIELD* f) { return f->type >= kZTB_FT_STR15 && f->type <= kZTB_FT_PASSWORD && !_RELATION(f); }

void _TEXT(StringPtr text, i16 index) { GET_IND_STRING(text, kTEXTS, index); }

void _SET_POS(QVWIND* w, u16 element, i16 top, i16 bottom, const i16* left = nullptr, const i16* right = nullptr) {
  QVRECT r{};
  if (!UI()->elementGetPos || !UI()->elementSetPos || !UI()->elementGetPos(w, element, &r)) return;
  r.top = top;
  r.bottom = bottom;
  if (left) r.left = *left;
  if (right) r.right = *right;
  UI()->elementSetPos(w, element, &r, 1);
}

void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (UI()->elementSetState) UI()->elementSetState(w, element, on ? 1 : 0);
}

void _SHOW(QVWIND* w, u16 element, bool on) {
  if (UI()->elementSetVis) UI()->elementSetVis(w, element, on ? 1 : 0);
}

i32 _VALUE(QVWIND* w, u16 element) { return UI()->elementGetValue ? UI()->elementGetValue(w, element) : 0; }

void _SET_VALUE(QVWIND* w, u16 element, i32 value) {
  if (UI()->elementSetValue) UI()->elementSetValue(w, element, value);
}

i16 _DIALOG_WIDTH(QVWIND* w) {
  i16 width = 0, height = 0;
  if (!UI()->viewSize || !UI()->viewSize(w, &width, &height)) return 0;
  return width;
}

// The fixed elements below the rows, and the dialog's height, for rows ending at y.
void _LAYOUT(QVWIND* w, i16 y) {
  for (u16 e : {kOK, kCANCEL, kADD, kREMOVE}) _SET_POS(w, e, i16(y + 60), i16(y + 80));
  QVRECT frame{};
  if (UI()->elementGetPos && UI()->elementGetPos(w, kFRAME, &frame)) _SET_POS(w, kFRAME, frame.top, y);
  _SET_POS(w, kSTATIC, i16(y + 15), i16(y + 45));
  for (u16 e = kALL; e <= kDELETE; ++e) _SET_POS(w, e, i16(y + 25), i16(y + 40));
  _SET_POS(w, kMAXIMUM, i16(y + 24), i16(y + 39));
  if (UI()->viewSetSize) UI()->viewSetSize(w, _DIALOG_WIDTH(w), i16(y + 90));
}

// The row holding an element, and which of its elements it is (0 operator, 1 field, 2 from, 3 to).
ROW* _ROW_OF(ZTBUIQUERYEDIT* d, u16 element, u16* part) {
  for (ROW* r = d->rows; r; r = r->next) {
    if (element >= r->opElement && element < r->opElement + 4) {
      *part = u16(element - r->opElement);
      return r;
    }
  }
  return nullptr;
}

bool _CHOSEN(const ZTBUIQUERYEDIT* d, u32 field, const ROW* except) {
  for (const ROW* r = d->rows; r; r = r->next)
    if (r != except && r->field == field) return true;
  return false;
}

// The first field not hidden and not chosen in another row; when every such field is taken, the
// first field of any kind not chosen; kNO_FIELD when there is none.
u32 _ZTB_UI_QUERY_EDIT_FIRSTFIELD(const ZTBUIQUERYEDIT* d, const ROW* row) {
  for (u32 i = 0; i < d->fieldCount; ++i)
    if (!(_FIELD(d, i)->flags & kZTB_FF_HIDDEN) && !_CHOSEN(d, i, row)) return i;
  for (u32 i = 0; i < d->fieldCount; ++i)
    if (!_CHOSEN(d, i, row)) return i;
  return kNO_FIELD;
}

// The two values of the row's key inside the query's images; false when the key is missing.
bool _VALUES(ZTBUIQUERYEDIT* d, const ZTBFIELD* f, ZTBQUERYKEY** key, u8** from, u8** to) {
  *key = _ZTB_QUERY_GET_KEY(d->query, f->id);
  void* a = nullptr;
  void* b = nullptr;
  if (!*key || !ZTB_QUERY_GET_KEY_VALUE_BASE_BY_QK(d->query, *key, &a, &b)) return false;
  *from = static_cast<u8*>(a);
  *to = static_cast<u8*>(b);
  return true;
}

template <typename T>
T _READ(const u8* p, u32 size) {
  T v{};
  std::memcpy(&v, p, size < sizeof v ? size : sizeof v);
  return v;
}

// Operators 1 and 2 take both values, 16 and 17 none, the others the from value only.
void _OPERATOR_SHOWS(QVWIND* w, const ROW* r, u16 op) {
  const bool from = op != kZTB_QOP_EMPTY && op != kZTB_QOP_FILLED;
  const bool to = op == kZTB_QOP_RANGE || op == kZTB_QOP_OUTSIDE;
  _SHOW(w, _FROM_ELEMENT(r), from);
  _ENABLE(w, _FROM_ELEMENT(r), from);
  _SHOW(w, _TO_ELEMENT(r), to);
  _ENABLE(w, _TO_ELEMENT(r), to);
}

void _SHOW_FIELD_TEXT(ZTBUIQUERYEDIT* d, QVWIND* w, u16 element, const ZTBFIELD* f, u8* value) {
  Str255 text{};
  ZTB_CURS_FIELD_DATA_TO_STRING(d->cursor, f->id, value, text);
  if (UI()->elementSetTyped) UI()->elementSetTyped(w, element, kQVUI_VAL_PSTR, text);
}

// Makes the element a typed text field of the kind, with the row's label.
void _FIELD_INIT(QVWIND* w, const ROW* r, u16 element, u16 kind, f64 minimum, f64 maximum) {
  Str255 label{};
  if (r->first && element == _FROM_ELEMENT(r)) _TEXT(label, kS_VALUE_LABEL);
  if (UI()->numberFieldInit)
    UI()->numberFieldInit(w, element, label, kind, kTN_SINGLE_LINE | kTN_LABEL_ABOVE, minimum, maximum);
}

void _SET_TYPED(QVWIND* w, u16 element, u16 form, const void* value) {
  if (UI()->elementSetTyped) UI()->elementSetTyped(w, element, form, value);
}

// Prepares the row's two value fields for field i: their kind, range and shown values, whether
// they are typed or picked, the key's operator and which operators the field takes.
void _ZTB_UI_QUERY_EDIT_SETUP_FIELDS(ZTBUIQUERYEDIT* d, QVWIND* w, ROW* r, u32 i) {
  const QVUISERVICES* ui = UI();
  ZTB_QUERY_CHECK(&d->cursor->desc, d->query);
  const u16 from = _FROM_ELEMENT(r), to = _TO_ELEMENT(r);
  for (u16 e : {from, to}) {
    _SHOW(w, e, false);
    if (ui->focusChainRemove) ui->focusChainRemove(w, e);
  }
  const ZTBFIELD* f = _FIELD(d, i);
  r->field = u16(i);
  ZTBQUERYKEY* key = nullptr;
  u8* values[2] = {nullptr, nullptr};
  if (!f || !_VALUES(d, f, &key, &values[0], &values[1])) return;
  const u32 size = key->size;
  const u16 elements[2] = {from, to};
  r->picker = 0;
  for (int k = 0; k < 2; ++k) {
    const u16 e = elements[k];
    u8* v = values[k];
    if ((f->flags & kFF_EDIT_HOOK) || _RELATION(f)) {
      _FIELD_INIT(w, r, e, kTN_TEXT, 0, 255);
      _SHOW_FIELD_TEXT(d, w, e, f, v);
      r->picker = 1;
      continue;
    }
    switch (f->type) {
      case kZTB_FT_RECREF:
      case kZTB_FT_HEX:
      case kZTB_FT_RECHEADER: {
        const u32 x = _READ<u32>(v, size);
        _FIELD_INIT(w, r, e, kTN_HEX, 0, 4294967295.0);
        _SET_TYPED(w, e, kQVUI_VAL_HEX, &x);
        break;
      }
      case kZTB_FT_U32:
      case kZTB_FT_I32: {
        const u32 x = _READ<u32>(v, size);
        _FIELD_INIT(w, r, e, kTN_INTEGER, 0, 4294967295.0);
        _SET_TYPED(w, e, kQVUI_VAL_U32, &x);
        break;
      }
      case kZTB_FT_U16: {
        const u32 x = _READ<u16>(v, size);
        _FIELD_INIT(w, r, e, kTN_INTEGER, 0, 65535);
        _SET_TYPED(w, e, kQVUI_VAL_U32, &x);
        break;
      }
      case kZTB_FT_I16: {
        const f32 x = _READ<i16>(v, size);
        _FIELD_INIT(w, r, e, kTN_INTEGER, -32768, 32767);
        _SET_TYPED(w, e, kQVUI_VAL_F32, &x);
        break;
      }
      case kZTB_FT_FLOAT: {
        const f32 x = _READ<f32>(v, size);
        _FIELD_INIT(w, r, e, kTN_DECIMAL, -100000, 100000);
        _SET_TYPED(w, e, kQVUI_VAL_F32, &x);
        break;
      }
      case kZTB_FT_STR15:
      case kZTB_FT_STR31:
      case kZTB_FT_STR63:
      case kZTB_FT_STR255:
      case kZTB_FT_PASSWORD: {
        const u32 longest = size > 1 ? (size - 1 < 255 ? size - 1 : 255) : 0;
        Str255 text{};
        text[0] = u8(size ? (v[0] < longest ? v[0] : longest) : 0);
        std::memcpy(text + 1, v + 1, text[0]);
        _FIELD_INIT(w, r, e, kTN_TEXT, 0, longest);
        _SET_TYPED(w, e, kQVUI_VAL_PSTR, text);
        break;
      }
      case kZTB_FT_DAY: {
        const u32 x = _READ<u32>(v, size);
        _FIELD_INIT(w, r, e, kTN_DATE, 0, 4294967295.0);
        _SET_TYPED(w, e, kQVUI_VAL_U32, &x);
        break;
      }
      case kZTB_FT_TIMECODE: {
        const u32 x = _READ<u32>(v, size);
        _FIELD_INIT(w, r, e, kTN_TIMECODE, 0, 4294967295.0);
        _SET_TYPED(w, e, kQVUI_VAL_TC, &x);
        break;
      }
      case kZTB_FT_QVD: {
        const QVD q = _READ<QVD>(v, size);
        const u32 x = SMPTE_FRAMES2TIME(q.frameTotal);
        _FIELD_INIT(w, r, e, kTN_TIMECODE, 0, 4294967295.0);
        _SET_TYPED(w, e, kQVUI_VAL_TC, &x);
        break;
      }
      case kZTB_FT_DOUBLE: {
        Str255 text{};
        FLOAT_TO_PSTRING_X(_READ<f64>(v, size), text, 8, 0);
        _FIELD_INIT(w, r, e, kTN_TEXT, 0, 20);
        _SET_TYPED(w, e, kQVUI_VAL_PSTR, text);
        break;
      }
      default:
        _FIELD_INIT(w, r, e, kTN_TEXT, 0, 255);
        _SHOW_FIELD_TEXT(d, w, e, f, v);
        r->picker = 1;
        break;
    }
  }
  for (u16 e : {from, to}) {
    if (r->picker) {
      // picked values are not typed
      if (ui->elementSetProperty) ui->elementSetProperty(w, e, kTN_PROP_READ_ONLY, 1);
    } else if (ui->focusChainAdd) {
      ui->focusChainAdd(w, e);
    }
  }
  if (key->op == 0) ZTB_QUERY_SET_KEY_TYPE(d->query, f->id, _STRING(f) ? kZTB_OP_BEGINS : kZTB_OP_EQUAL);
  u8 enabled[kOPERATORS];
  for (u16 op = 1; op <= kOPERATORS; ++op) {
    const bool text = op >= kZTB_OP_BEGINS && op <= kZTB_OP_ENDS;
    enabled[op - 1] = op == 3 || op == 10 || op == 15 ? 0 : (!text || _STRING(f)) ? 1 : 0;
  }
  const u16 op = key->op <= kOPERATORS ? key->op : u16(kZTB_OP_EQUAL);
  if (ui->popupSetItems) ui->popupSetItems(w, r->opElement, kOPERATOR_MENU, nullptr, enabled, kOPERATORS, op);
  _SHOW(w, from, true);
  _OPERATOR_SHOWS(w, r, op);
}

// A new row below the others, while there are fewer rows than fields; none otherwise.
ROW* _ZTB_UI_QUERY_EDIT_CREATE_ITEM(ZTBUIQUERYEDIT* d, QVWIND* w) {
  const QVUISERVICES* ui = UI();
  if (d->rowCount >= d->fieldCount || !ui->elementAdd || d->nextElement > 0xFFFF - 4) return nullptr;
  ROW* r = static_cast<ROW*>(MEM_LLD_CREATE_BEFORE(&d->rows, sizeof(ROW), kMEM_CLEAR));
  if (!r) return nullptr;
  r->opElement = d->nextElement;
  r->top = d->nextTop;
  r->field = kNO_FIELD;
  r->first = d->rowCount == 0;
  const i16 y = i16(d->nextTop);
  const i16 right = i16(_DIALOG_WIDTH(w) - 40);
  const QVRECT field{y, 20, i16(y + 15), 140};
  const QVRECT op{i16(y + 20), 20, i16(y + 35), 140};
  ui->elementAdd(w, r->opElement, kKIND_USER, &op);
  ui->elementAdd(w, _FIELD_ELEMENT(r), kKIND_USER, &field);
  const u8 none[1] = {0};
  if (ui->popupInit) {
    ui->popupInit(w, r->opElement, kOPERATOR_MENU, none, 0);
    ui->popupInit(w, _FIELD_ELEMENT(r), kFIELD_MENU, r->first ? nullptr : none, r->first);
  }
  std::vector<const u8*> names(d->fieldCount);
  for (u32 i = 0; i < d->fieldCount; ++i) names[i] = _FIELD(d, i)->name;
  if (ui->popupSetItems)
    ui->popupSetItems(w, _FIELD_ELEMENT(r), kFIELD_MENU, names.data(), nullptr, u16(d->fieldCount), 1);
  // a pop-up sizes itself to its menu; the row keeps its columns
  _SET_POS(w, r->opElement, op.top, op.bottom, &op.left, &op.right);
  _SET_POS(w, _FIELD_ELEMENT(r), field.top, field.bottom, &field.left, &field.right);
  QVRECT placed{};
  i16 left = 160;
  if (ui->elementGetPos && ui->elementGetPos(w, r->opElement, &placed)) left = i16(placed.right + 20);
  const QVRECT from{y, left, i16(y + 15), right};
  const QVRECT to{i16(y + 20), left, i16(y + 35), right};
  ui->elementAdd(w, _FROM_ELEMENT(r), kKIND_USER, &from);
  ui->elementAdd(w, _TO_ELEMENT(r), kKIND_USER, &to);
  for (u16 e : {_FROM_ELEMENT(r), _TO_ELEMENT(r)}) {
    _FIELD_INIT(w, r, e, kTN_TEXT, 0, 255);
    _SHOW(w, e, false);
  }
  d->nextElement = u16(d->nextElement + 4);
  d->nextTop = u16(d->nextTop + kROW_HEIGHT);
  d->rowCount++;
  _LAYOUT(w, i16(d->nextTop));
  _ENABLE(w, kADD, d->rowCount < d->fieldCount);
  _ENABLE(w, kREMOVE, true);
  return r;
}

// A new row on the first free field (the add button, and an empty query at opening).
void _ZTB_UI_QUERY_EDIT_APPEND_ITEM(ZTBUIQUERYEDIT* d, QVWIND* w) {
  ROW* r = _ZTB_UI_QUERY_EDIT_CREATE_ITEM(d, w);
  if (!r) return;
  const u32 i = _ZTB_UI_QUERY_EDIT_FIRSTFIELD(d, r);
  if (i == kNO_FIELD) return;
  _SET_VALUE(w, _FIELD_ELEMENT(r), i32(i + 1));
  _ZTB_UI_QUERY_EDIT_SETUP_FIELDS(d, w, r, i);
}

// The bottom row goes, never the last one left; its field's key is no longer used.
void _ZTB_UI_QUERY_EDIT_REMOVE_ITEM(ZTBUIQUERYEDIT* d, QVWIND* w) {
  ROW* r = d->rows;
  if (d->rowCount <= 1 || !r) return;
  if (const ZTBFIELD* f = r->field != kNO_FIELD ? _FIELD(d, r->field) : nullptr)
    ZTB_QUERY_SET_KEY_TYPE(d->query, f->id, 0);
  if (UI()->windRemoveItems) UI()->windRemoveItems(w, r->opElement, u16(r->opElement + 4), 1);
  MEM_LLD_DELETE(r, &d->rows);
  d->nextElement = u16(d->nextElement - 4);
  d->nextTop = u16(d->nextTop - kROW_HEIGHT);
  d->rowCount--;
  _LAYOUT(w, i16(d->nextTop));
  _ENABLE(w, kADD, true);
  _ENABLE(w, kREMOVE, d->rowCount > 1);
}

// Before the field pop-up opens: every field can be chosen but those other rows show.
void _ZTB_UI_QUERY_EDIT_SETUP_POPUP(ZTBUIQUERYEDIT* d, QVWIND* w, const ROW* r) {
  std::vector<u8> enabled(d->fieldCount, 1);
  for (const ROW* o = d->rows; o; o = o->next)
    if (o != r && o->field < d->fieldCount) enabled[o->field] = 0;
  if (UI()->popupSetItems)
    UI()->popupSetItems(w, _FIELD_ELEMENT(r), kFIELD_MENU, nullptr, enabled.data(), u16(d->fieldCount),
                        u16(_VALUE(w, _FIELD_ELEMENT(r))));
}

// A click on a value that is picked: the picker of the field's kind writes the value into the
// query, and the field shows it.
void _ZTB_UI_QUERY_EDIT_ENTER_FIELD(ZTBUIQUERYEDIT* d, QVWIND* w, ROW* r, u16 element) {
  const ZTBFIELD* f = r->field != kNO_FIELD ? _FIELD(d, r->field) : nullptr;
  ZTBQUERYKEY* key = nullptr;
  u8* from = nullptr;
  u8* to = nullptr;
  if (!f || !_VALUES(d, f, &key, &from, &to)) return;
  const bool isFrom = element == _FROM_ELEMENT(r);
  u8* value = isFrom ? from : to;
  u8* image = isFrom ? _ZTB_QUERY_FROM_IMAGE(d->query) : _ZTB_QUERY_TO_IMAGE(d->query);
  const u32 size = key->size;
  bool picked = false, equal = false;
  if (_RELATION(f)) {
    u8 filled = 0;
    picked = ZTB_UI_RECORD_SELECT_BY_FIELD(value, f->relBase, f->relTable, f->relField, d->cursor->client,
                                           d->cursor->userAccess, 2, &filled);
  } else if (f->flags & kFF_EDIT_HOOK) {
    picked = _ZTB_CALL_FIELD_EDIT_QUERY(d->cursor, f, value, image) != 0;
  } else {
    switch (f->type) {
      case kZTB_FT_ADDRESS: {
        CLS_ADR adr{};
        std::memcpy(&adr, value, size < sizeof adr ? size : sizeof adr);
        Str255 prompt;
        _TEXT(prompt, kS_HOST_PROMPT);
        if ((picked = CLS_SELECT_HOST(&adr, prompt))) std::memcpy(value, &adr, size < sizeof adr ? size : sizeof adr);
        equal = picked;
        break;
      }
      case kZTB_FT_BOOL:
        if (size) value[0] = value[0] ? 0 : 1;
        picked = equal = size != 0;
        break;
      case kZTB_FT_QVT:
      case kZTB_FT_SCHEDULE: {
        // a schedule opens on its first eight bytes, as a date-time
        if (size < sizeof(QVT) || !UI()->askDate) break;
        QVT t;
        std::memcpy(&t, value, sizeof t);
        Str255 prompt;
        _TEXT(prompt, kS_DATE_PROMPT);
        if ((picked = UI()->askDate(&t, prompt) != 0)) std::memcpy(value, &t, sizeof t);
        equal = picked;
        break;
      }
      case kZTB_FT_ACCESS: {
        u32 rights = _READ<u32>(value, size);
        if ((picked = ZTB_UI_ACCESS_EDIT(&rights))) std::memcpy(value, &rights, size < 4 ? size : 4);
        equal = picked;
        break;
      }
      case kZTB_FT_FSSPEC: return;
      default: SYS_BEEP(1); return;
    }
  }
  if (!picked) return;
  if (equal) {
    ZTB_QUERY_SET_KEY_TYPE(d->query, f->id, kZTB_OP_EQUAL);
    _SET_VALUE(w, r->opElement, kZTB_OP_EQUAL);
    _OPERATOR_SHOWS(w, r, kZTB_OP_EQUAL);
  }
  _SHOW_FIELD_TEXT(d, w, element, f, value);
}

// The number a typed field holds (its text committed first).
f64 _NUMBER(QVWIND* w, u16 element) { return UI()->numberFieldValue ? UI()->numberFieldValue(w, element) : 0; }

u32 _TYPED_U32(QVWIND* w, u16 element, u16 form) {
  _NUMBER(w, element);
  u32 v = 0;
  if (UI()->elementGetTyped) UI()->elementGetTyped(w, element, form, &v);
  return v;
}

void _GET_TEXT(QVWIND* w, u16 element, StringPtr text, u16 longest) {
  text[0] = 0;
  if (UI()->elementGetText) UI()->elementGetText(w, element, text, longest);
}

// The value a typed field holds, in the field's stored form, into a zero-filled block of the key's
// size; false for the kinds whose values the pickers keep in the query.
bool _TYPED_VALUE(ZTBUIQUERYEDIT* d, QVWIND* w, const ZTBFIELD* f, u16 element, std::vector<u8>* out) {
  u8* v = out->data();
  const u32 size = u32(out->size());
  auto put = [&](const void* p, u32 n) { std::memcpy(v, p, n < size ? n : size); };
  if (_RELATION(f)) {
    Str255 text;
    _GET_TEXT(w, element, text, 255);
    ZTB_CURS_STRING_TO_FIELD_DATA(d->cursor, f->id, text, v);
    return true;
  }
  switch (f->type) {
    case kZTB_FT_RECREF:
    case kZTB_FT_HEX:
    case kZTB_FT_RECHEADER: {
      const u32 x = _TYPED_U32(w, element, kQVUI_VAL_HEX);
      put(&x, 4);
      return true;
    }
    case kZTB_FT_U32:
    case kZTB_FT_I32: {
      const f64 n = _NUMBER(w, element);
      const u32 x = n <= 0 ? 0u : n >= 4294967295.0 ? 0xFFFFFFFFu : u32(n);
      put(&x, 4);
      return true;
    }
    case kZTB_FT_U16:
    case kZTB_FT_I16: {
      const f64 n = _NUMBER(w, element);
      const u16 x = f->type == kZTB_FT_U16 ? u16(n <= 0 ? 0 : n >= 65535 ? 65535 : n)
                                           : u16(i16(n <= -32768 ? -32768 : n >= 32767 ? 32767 : n));
      put(&x, 2);
      return true;
    }
    case kZTB_FT_FLOAT: {
      const f32 x = f32(_NUMBER(w, element));
      put(&x, 4);
      return true;
    }
    case kZTB_FT_STR15:
    case kZTB_FT_STR31:
    case kZTB_FT_STR63:
    case kZTB_FT_STR255:
    case kZTB_FT_PASSWORD: {
      if (f->size < 1) return true;
      Str255 text;
      _GET_TEXT(w, element, text, u16(f->size - 1 < 255 ? f->size - 1 : 255));
      put(text, u32(text[0]) + 1);
      return true;
    }
    case kZTB_FT_DAY: {
      const u32 x = _TYPED_U32(w, element, kQVUI_VAL_U32);
      put(&x, 4);
      return true;
    }
    case kZTB_FT_TIMECODE: {
      const u32 x = _TYPED_U32(w, element, kQVUI_VAL_TC);
      put(&x, 4);
      return true;
    }
    case kZTB_FT_QVD: {
      QVD q{};
      QVD_MAKE_FROM_FRAMES(&q, SMPTE_TIME2FRAMES(_TYPED_U32(w, element, kQVUI_VAL_TC)));
      put(&q, sizeof q);
      return true;
    }
    case kZTB_FT_DOUBLE: {
      Str255 text;
      _GET_TEXT(w, element, text, 20);
      const f64 x = PSTRING_TO_FLOAT(text);
      put(&x, sizeof x);
      return true;
    }
    default: return false;
  }
}

// The rows into the query: each row's field gets the row's operator and, unless the pickers keep
// them, the values of its two fields.
void _ZTB_UI_QUERY_EDIT_EXTRACT_DATA(ZTBUIQUERYEDIT* d, QVWIND* w) {
  for (u32 i = 0; i < d->fieldCount; ++i) ZTB_QUERY_SET_KEY_TYPE(d->query, _FIELD(d, i)->id, 0);
  for (ROW* r = d->rows; r; r = r->next) {
    const ZTBFIELD* f = r->field != kNO_FIELD ? _FIELD(d, r->field) : nullptr;
    ZTBQUERYKEY* key = f ? _ZTB_QUERY_GET_KEY(d->query, f->id) : nullptr;
    if (!key) continue;
    const u16 op = u16(_VALUE(w, r->opElement));
    if (!(f->flags & kFF_EDIT_HOOK)) {
      // the block is as large as both the key and the field, so that no conversion leaves it
      const u32 size = (key->size > f->size ? key->size : f->size) + 8;
      std::vector<u8> from(size, 0), to(size, 0);
      if (_TYPED_VALUE(d, w, f, _FROM_ELEMENT(r), &from) && _TYPED_VALUE(d, w, f, _TO_ELEMENT(r), &to))
        ZTB_QUERY_SET_KEY_VALUE(d->query, f->id, op, from.data(), to.data());
    }
    ZTB_QUERY_SET_KEY_TYPE(d->query, f->id, op >= 1 && op <= kOPERATORS ? op : 0);
  }
  ZTB_QUERY_CHECK(&d->cursor->desc, d->query);
}

void _INIT(ZTBUIQUERYEDIT* d, QVWIND* w) {
  const QVUISERVICES* ui = UI();
  ZTBQUERY* q = d->query;
  const ZTBDESC& desc = d->cursor->desc;
  // the conditions' frame
  QVRECT frame{};
  if (ui->elementGetPos && ui->elementAdd && ui->elementGetPos(w, kFRAME, &frame)) ui->elementAdd(w, kFRAME, kKIND_GROUP, &frame);
  Str255 text;
  _TEXT(text, kS_TITLE);
  STR_ADD(text, desc.name);
  STR_ADD(text, reinterpret_cast<ConstStringPtr>("\x01\""));
  if (ui->elementSetTitle) {
    ui->elementSetTitle(w, kFRAME, text);
    _TEXT(text, kS_STATIC);
    ui->elementSetTitle(w, kSTATIC, text);
  }
  d->nextElement = kFIRST_ROW_ELEMENT;
  d->nextTop = kFIRST_TOP;
  _SET_VALUE(w, (q->flags & kZTB_QF_ANY) ? kANY : kALL, 1);
  _SET_VALUE(w, kDELETE, (q->flags & kZTB_QF_DELETE) ? 1 : 0);
  _SET_VALUE(w, kREFINE, (q->flags & kZTB_QF_REFINE) ? 1 : 0);
  _TEXT(text, kS_MAXIMUM);
  if (ui->numberFieldInit) ui->numberFieldInit(w, kMAXIMUM, text, kTN_INTEGER, kTN_SINGLE_LINE, 0, 4294967295.0);
  _SET_TYPED(w, kMAXIMUM, kQVUI_VAL_U32, &q->maxResults);
  ZTB_QUERY_CHECK(&desc, q);
  if (q->flags & kZTB_QF_NO_KEY) {
    _ZTB_UI_QUERY_EDIT_APPEND_ITEM(d, w);
  } else {
    for (u16 n = 0; n < q->keyCount; ++n) {
      const ZTBQUERYKEY* k = _ZTB_QUERY_GET_Nth_KEY(q, n);
      if (!k->op) continue;
      // the key's field in the description (the keys follow the fields one to one)
      u32 i = n < d->fieldCount && _FIELD(d, n)->id == k->fieldId ? n : kNO_FIELD;
      for (u32 j = 0; i == kNO_FIELD && j < d->fieldCount; ++j)
        if (_FIELD(d, j)->id == k->fieldId) i = j;
      if (i == kNO_FIELD || _CHOSEN(d, i, nullptr)) continue;
      ROW* r = _ZTB_UI_QUERY_EDIT_CREATE_ITEM(d, w);
      if (!r) break;
      _SET_VALUE(w, _FIELD_ELEMENT(r), i32(i + 1));
      _ZTB_UI_QUERY_EDIT_SETUP_FIELDS(d, w, r, i);
    }
  }
  if (ui->focusChainAdd) ui->focusChainAdd(w, kMAXIMUM);
  _ENABLE(w, kREMOVE, d->rowCount >= 2);
  if (d->cursor->flags & kZTB_CF_UNMOUNTED) {
    // a cursor without its table can only filter what it holds
    _SET_VALUE(w, kREFINE, 1);
    _SET_VALUE(w, kDELETE, 0);
    _ENABLE(w, kREFINE, false);
    _ENABLE(w, kDELETE, false);
  }
  if (d->cursor->flags & kZTB_CF_DAY_NUMBERS) {
    _TEXT(text, kS_DELETE);
    STR_ADD(text, reinterpret_cast<ConstStringPtr>("\x01 "));
    STR_ADD(text, desc.name);
    if (ui->windowSetTitle) ui->windowSetTitle(w, text);
    for (u16 e : {kREFINE, kDELETE, kMAXIMUM}) _SHOW(w, e, false);
  }
}

void _OK(ZTBUIQUERYEDIT* d, QVWIND* w) {
  ZTBQUERY* q = d->query;
  q->flags &= ~u32(kZTB_QF_DELETE | kZTB_QF_REFINE);
  const f64 most = _NUMBER(w, kMAXIMUM);
  q->maxResults = most <= 0 ? 0u : most >= 4294967295.0 ? 0xFFFFFFFFu : u32(most);
  if (_VALUE(w, kDELETE)) q->flags |= kZTB_QF_DELETE;
  if (_VALUE(w, kREFINE)) q->flags |= kZTB_QF_REFINE;
  if (q->flags & kZTB_QF_DELETE) {
    Str255 question;
    _TEXT(question, kS_DELETE);
    STR_ADD(question, reinterpret_cast<ConstStringPtr>("\x01 "));
    STR_ADD(question, d->cursor->desc.name);
    STR_ADD(question, reinterpret_cast<ConstStringPtr>("\x01?"));
    if (!UI()->askQuestion || !UI()->askQuestion(question)) q->flags &= ~u32(kZTB_QF_DELETE);
  }
  if (_VALUE(w, kALL)) q->flags &= ~u32(kZTB_QF_ANY);
  if (_VALUE(w, kANY)) q->flags |= kZTB_QF_ANY;
  _ZTB_UI_QUERY_EDIT_EXTRACT_DATA(d, w);
  d->result = 1;
  if (UI()->dialogDone) UI()->dialogDone(w, 1);
}

// The field pop-up shows another field (chosen from its menu or by the arrow keys): the previous
// field's key is no longer used and the row is prepared for the new one.
void _FIELD_CHOSEN(ZTBUIQUERYEDIT* d, QVWIND* w, ROW* r) {
  const i32 chosen = _VALUE(w, _FIELD_ELEMENT(r));
  if (chosen < 1 || u32(chosen) > d->fieldCount || u32(chosen - 1) == r->field) return;
  if (_CHOSEN(d, u32(chosen - 1), r)) {
    // another row shows that field: the item could not be chosen
    _SET_VALUE(w, _FIELD_ELEMENT(r), r->field != kNO_FIELD ? i32(r->field + 1) : 1);
    return;
  }
  if (const ZTBFIELD* old = r->field != kNO_FIELD ? _FIELD(d, r->field) : nullptr)
    ZTB_QUERY_SET_KEY_TYPE(d->query, old->id, 0);
  _ZTB_UI_QUERY_EDIT_SETUP_FIELDS(d, w, r, u32(chosen - 1));
}

// A value the user changed on a row's pop-up (a = 1; the dialog's own settings come with a = 0).
void _VALUE_CHANGED(ZTBUIQUERYEDIT* d, QVWIND* w, u16 a, u16 element) {
  u16 part = 0;
  ROW* r = a == 1 && element >= kFIRST_ROW_ELEMENT ? _ROW_OF(d, element, &part) : nullptr;
  if (!r) return;
  if (part == 0) _OPERATOR_SHOWS(w, r, u16(_VALUE(w, r->opElement)));
  else if (part == 1) _FIELD_CHOSEN(d, w, r);
}

// Hits on the dialog's own elements; true when taken.
bool _HIT(ZTBUIQUERYEDIT* d, QVWIND* w, u16 element, QVELEMENT* e, std::uintptr_t x) {
  const QVUISERVICES* ui = UI();
  switch (element) {
    case kOK: _OK(d, w); return true;
    case kCANCEL:
      d->result = 0;
      if (ui->dialogDone) ui->dialogDone(w, 0);
      return true;
    case kADD: _ZTB_UI_QUERY_EDIT_APPEND_ITEM(d, w); return true;
    case kREMOVE: _ZTB_UI_QUERY_EDIT_REMOVE_ITEM(d, w); return true;
    case kALL:
    case kANY:
      _SET_VALUE(w, element, 1);
      _SET_VALUE(w, element == kALL ? kANY : kALL, 0);
      return true;
    case kREFINE:
    case kDELETE: {
      const bool on = !_VALUE(w, element);
      _SET_VALUE(w, element, on ? 1 : 0);
      if (on) _SET_VALUE(w, element == kREFINE ? kDELETE : kREFINE, 0);
      return true;
    }
    default: break;
  }
  u16 part = 0;
  ROW* r = element >= kFIRST_ROW_ELEMENT ? _ROW_OF(d, element, &part) : nullptr;
  if (!r) return false;
  const auto track = [&] {
    if (ui->windHandleStdEvent) ui->windHandleStdEvent(w, kWM_HIT, 0, element, e, x);
  };
  switch (part) {
    case 0:  // the operator
      track();
      _OPERATOR_SHOWS(w, r, u16(_VALUE(w, r->opElement)));
      return true;
    case 1:  // the field
      _ZTB_UI_QUERY_EDIT_SETUP_POPUP(d, w, r);
      track();
      _FIELD_CHOSEN(d, w, r);
      return true;
    default:  // a value
      if (!r->picker) return false;
      _ZTB_UI_QUERY_EDIT_ENTER_FIELD(d, w, r, element);
      return true;
  }
}

}  // namespace

u32 _ZTB_UI_QUERY_EDIT_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                            void* userData) {
  auto* d = static_cast<ZTBUIQUERYEDIT*>(userData);
  const QVUISERVICES* ui = UI();
  if (d && d->cursor && d->query) {
    switch (message) {
      case kWM_INIT:
        _INIT(d, window);
        return 0;  // a nonzero answer would refuse the dialog
      case kWM_HIT:
        if (_HIT(d, window, b, element, x)) return 1;
        break;
      case kWM_VALUE:
        _VALUE_CHANGED(d, window, a, b);
        break;
      case kWM_CLOSE:
        while (ROW* r = d->rows) {
          if (ui->windRemoveItems) ui->windRemoveItems(window, r->opElement, u16(r->opElement + 4), 0);
          MEM_LLD_DELETE(r, &d->rows);
        }
        d->rowCount = 0;
        break;
      default: break;
    }
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

bool ZTB_UI_QUERY_EDIT(ZTBCURSOR* cursor, ZTBQUERY* query) {
  if (!cursor || !query) return false;
  if (TEST_KEYMODIFIER(0)) {
    ZTB_QUERY_CLEAR(query);
    return ZTB_QUERY_CHECK(&cursor->desc, query);
  }
  const QVUISERVICES* ui = QV_UI();
  if ((ap.flags & kAP_NO_UI) || !ui->dlgDo) return false;
  ZTBUIQUERYEDIT d{};
  d.cursor = cursor;
  d.query = query;
  d.fieldCount = cursor->desc.fields ? cursor->desc.fieldCount : 0;
  d.result = 2;
  const u16 result = ui->dlgDo(kDIALOG, 16, _ZTB_UI_QUERY_EDIT_HOOK, &d);
  while (ROW* r = d.rows) MEM_LLD_DELETE(r, &d.rows);  // a dialog that never closed
  if (result != 1 || d.result != 1) return false;
  return ZTB_QUERY_CHECK(&cursor->desc, query);
}
