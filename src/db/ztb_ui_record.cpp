// The record editor (dialog 9203) and its field dialogs: one record of a cursor edited in a
// two-column row view (name, value) on a private clone of the cursor, simple values in place in the
// value cell, the others through the standard dialogs or the record picker of a related table;
// the record picker (9204), the access rights (9205) and the synchronisation values (9213).
//
// The dialogs reach the window layer only through the window services.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_cont.h"
#include "db/ztb_hook.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_rec.h"
#include "db/ztb_ui_wind.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_proc.h"
#include "framework/qv_ui_services.h"
#include "framework/qvd.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"

namespace {

constexpr u16 kEDITOR = 9203, kPICKER = 9204, kRIGHTS = 9205, kSYNCHRO = 9213;
constexpr i16 kTEXTS = 9206, kALERTS = 9207;
// Indexes into the kTEXTS string list. The synchronisation dialog reaches the labels of its three
// values by counting on from kS_SYNCHRO (17, 18 and 19), so those numbers must stay in step with
// it.
enum : i16 {
  kS_PICK_LABEL = 3,
  kS_HOST = 4,
  kS_DATE_TIME = 5,
  kS_SLOT = 6,
  kS_DAY = 7,
  kS_FILE = 8,
  kS_NEW = 9,
  kS_EXISTING = 10,
  kS_AFTER = 11,
  kS_RIGHTS = 12,
  kS_TOO_LONG = 15,
  kS_SYNCHRO = 16,
  kS_OPEN_FILE = 22,
};
enum : i16 { kA_MODIFY_VETO = 5, kA_NO_MEMORY = 6, kA_INSERT_VETO = 7, kA_INSERT_DUP = 8, kA_PROGRAM = 9 };

// Editor elements.
enum : u16 { kOK = 1, kCANCEL = 2, kLIST = 3, kFRAME = 5, kLABEL = 11 };
// Window messages.
enum : i16 { kWM_HIT = 14, kWM_INIT = 18, kWM_DISPOSE = 19, kWM_IDLE = 22, kWM_KEY = 27, kWM_EDIT_ENDED = 32 };

// A locked field opens for editing only while the option key is held, except a container, whose
// text is then shown read-only. A custom field is edited through _ZTB_CALL_FIELD_EDIT instead of
// the editor's own cell or dialogs.
constexpr u32 kFF_LOCKED = 0x2, kFF_CUSTOM = 0x10;
constexpr i16 kLOCK_ICON = 9200;  // colour icon beside a locked field's name
// Table flag: with it ZTB_UI_RECORD_EDIT_EXTENDED asks _ZTB_CALL_RECORD_EDIT first, which can
// replace the dialog.
constexpr u32 kTF_EDIT_HOOKS = 32;
constexpr u32 kMAX_TEXT = 32768;  // the longest container text the editor opens
constexpr u32 kCONT_TEXT = FOURCC("TEXT"), kCONT_HFS = FOURCC("hfs ");
// Field id that stands for the record header; its value is the 4-byte record id, so code taking a
// field's size must treat it apart.
constexpr u32 kNULL = FOURCC("NULL");

// The row view's in-place value types.
enum : i16 { kE_TEXT = 1, kE_F32 = 4, kE_TC = 5, kE_HEX = 6, kE_PASSWORD = 9, kE_U32 = 12, kE_U16 = 13 };

// A service can be missing from the table, so callers test its pointer before the call and
// otherwise skip the step or answer as cancelled.
const QVUISERVICES* UI() { return QV_UI(); }
// The dialogs' view style: movable modal (2052) with the standard OK and Cancel buttons (0x10).
constexpr u32 kSTYLE = 2052 | 0x10;

void _TEXT(StringPtr t, i16 i) { GET_IND_STRING(t, kTEXTS, i); }

void _ALERT(i16 index) {
  Str255 a;
  GET_IND_STRING(a, kALERTS, index);
  if (UI()->alert) UI()->alert(a);
}

bool _OPTION() { return TEST_KEYMODIFIER(0) != 0; }

// State of one open record editor, handed to the hook as userData. The row view writes a running
// in-place edit straight into the buffers here, so the struct must outlive the dialog and just one
// edit can run at a time.
typedef struct EDITOR {
  ZTBCURSOR* clone;
  // Stays 0 from the cleared allocation: the clone's selection holds the one edited record.
  u32 record;          // the selection record being edited
  Str255 text;         // text, password and double values
  u8 editing;
  u32 u32Value;
  u16 u16Value;
  f32 f32Value;
  f64 f64Value;
  // Set at init and used up by the first idle message, which then opens the first in-place edit.
  u8 firstEditPending;
  u8 isNew;
  u16 editedField;     // the field index of the running in-place edit
  u8 ending;           // a running edit is being ended before the next one begins
  // Hidden fields get no row, so row and field index can differ: with fields 0, 1, 2 and field 1
  // hidden the rows hold {0, 2}, and row 1 is field 2.
  std::vector<u16>* rows;  // row -> field index
} EDITOR;

const ZTBFIELD* _FIELD(EDITOR* d, u16 index) {
  return index < d->clone->desc.fieldCount ? &d->clone->desc.fields[index] : nullptr;
}

bool _RELATION(const ZTBFIELD* f) { return f->relTable != 0; }

// This list and the one of _DIALOG_TYPE share no type. A type in neither, such as 15 or 22, can be
// edited only when the field is a relation, and then through the record picker.
bool _IN_PLACE_TYPE(u16 t) { return (t >= 2 && t <= 12) || t == 18 || t == 26; }
bool _DIALOG_TYPE(u16 t) {
  return t == 13 || t == 14 || t == 16 || t == 17 || t == 19 || t == 20 || t == 21 || t == 23 || t == 24 || t == 25;
}

// Whether a field can be edited, and (inPlace) in the value cell.
bool _ZTB_UI_RECORD_EDIT_IS_EDITABLE(EDITOR* d, const ZTBFIELD* f, u8 inPlace) {
  // The tests run from the strongest ban to the type. The relation test must come before the type
  // tests: a related number would otherwise be typed in the cell instead of being picked from its
  // table.
  if (!f || !ZTB_CURS_GET_ACTION_ACCESS(d->clone, 14)) return false;
  if (f->flags & (kFF_CUSTOM | kZTB_FF_HIDDEN)) return false;
  // Without the option key a locked field is closed, but a container still opens through its
  // dialog, where the text window gets the read-only flag.
  if ((f->flags & kFF_LOCKED) && !_OPTION()) return !inPlace && f->type == kZTB_FT_CONTAINER;
  if (_RELATION(f)) return !inPlace;
  if (_DIALOG_TYPE(f->type)) return !inPlace;
  if (_IN_PLACE_TYPE(f->type)) return inPlace != 0;
  return false;
}

u32 _ROWS(EDITOR* d) { return u32(d->rows->size()); }

// The next (or previous) row whose field is edited in place, from `row` on, wrapping round;
// kQV_COLUMN_LIST_NO_ROW when there is none.
u32 _NEXT_IN_PLACE(EDITOR* d, u32 row, bool back) {
  // The step k runs to n, so the starting row itself is tried last and comes back when it is the
  // one editable row. Adding n * 2 keeps the unsigned sum from going below zero: with 5 rows,
  // going back from row 0 gives (0 + 10 - 1) % 5 = 4. With no rows the loop does not run.
  const u32 n = _ROWS(d);
  for (u32 k = 1; k <= n; ++k) {
    const u32 r = back ? (row + n * 2 - k) % n : (row + k) % n;
    if (_ZTB_UI_RECORD_EDIT_IS_EDITABLE(d, _FIELD(d, (*d->rows)[r]), 1)) return r;
  }
  return kQV_COLUMN_LIST_NO_ROW;
}

void _REDRAW_ROW(QVWIND* w, u32 row) {
  if (UI()->rowViewRedrawRow) UI()->rowViewRedrawRow(w, kLIST, row);
}

// Loads the field's value into the buffer that fits its type and gives the row view that buffer's
// address. The view reports the end with kWM_EDIT_ENDED, where _STORE_EDIT takes the value from
// the same buffer, so both switches must agree on the buffer of each type.
void _BEGIN_EDIT(EDITOR* d, QVWIND* w, u32 row) {
  if (row >= _ROWS(d) || !UI()->rowViewEditBegin) return;
  const u16 fi = (*d->rows)[row];
  const ZTBFIELD* f = _FIELD(d, fi);
  if (!_ZTB_UI_RECORD_EDIT_IS_EDITABLE(d, f, 1)) return;
  // A running edit ends first and is stored into its own field: the new edit's buffers are the
  // ones it writes back into.
  if (d->editing && UI()->rowViewEditEnd) {
    // When the last key was Tab or Return, kWM_EDIT_ENDED would open the next row by itself. The
    // flag holds that back, so that the row asked for in this call is the one that opens.
    d->ending = 1;
    UI()->rowViewEditEnd();
    d->ending = 0;
  }
  // Fetched after the running edit has been stored, so that it shows the record as it is now.
  const u8* v = ZTB_CURS_FIELD_GET_PTR(d->clone, 1, f->id, d->record);
  if (!v) return;
  i16 type = kE_TEXT;
  // For the number edits lo and hi bound the value; for the text edits (password, double and
  // strings) hi is the greatest length instead.
  f32 lo = 0, hi = 0;
  void* buffer = d->text;
  u16 style = 0;
  switch (f->type) {
    case kZTB_FT_U32:
    case kZTB_FT_I32:
      std::memcpy(&d->u32Value, v, 4);
      type = kE_U32;
      hi = 4294967295.0f;  // the edit keeps the value within 0 to 4294967295
      buffer = &d->u32Value;
      break;
    case kZTB_FT_HEX:
      std::memcpy(&d->u32Value, v, 4);
      type = kE_HEX;
      hi = 4294967295.0f;
      buffer = &d->u32Value;
      break;
    case kZTB_FT_U16:
    case kZTB_FT_I16:
      std::memcpy(&d->u16Value, v, 2);
      type = kE_U16;
      hi = 65535;
      buffer = &d->u16Value;
      break;
    case kZTB_FT_FLOAT:
      std::memcpy(&d->f32Value, v, 4);
      type = kE_F32;
      lo = -100000;
      hi = 100000;
      buffer = &d->f32Value;
      break;
    case kZTB_FT_TIMECODE:
      std::memcpy(&d->u32Value, v, 4);
      type = kE_TC;
      buffer = &d->u32Value;
      break;
    case kZTB_FT_PASSWORD:
      STR_COPY_MAX(d->text, v, 15);
      type = kE_PASSWORD;
      hi = 15;
      style = 4;
      break;
    case kZTB_FT_DOUBLE:
      std::memcpy(&d->f64Value, v, 8);
      {
        char t[64];
        // A double is edited as text with three decimals, so 2.5 appears as 2.500; _STORE_EDIT
        // turns the text back into a number.
        std::snprintf(t, sizeof t, "%.3f", d->f64Value);
        QV_PSTR_FROM_C(d->text, t, 20);
      }
      hi = 20;
      style = 4;
      break;
    default: {  // the strings
      // The field's size counts the length byte: a size of 32 leaves 31 characters, and a size of
      // 0 leaves none. The length byte is cut to the same limit below, so that a longer stored
      // string does not enter the edit.
      const u8 max = u8(std::min<u32>(255, f->size ? f->size - 1 : 0));
      STR_COPY(d->text, v);
      if (d->text[0] > max) d->text[0] = max;
      hi = max;
      break;
    }
  }
  d->editedField = fi;
  // Set before the call, so that a cell drawn or a message handled during it already finds the
  // edit running. It is taken back when the row view refuses.
  d->editing = 1;
  if (!UI()->rowViewEditBegin(w, kLIST, row, 1, type, lo, hi, buffer, style)) d->editing = 0;
}

// The edit's buffer into the field.
void _STORE_EDIT(EDITOR* d) {
  const ZTBFIELD* f = _FIELD(d, d->editedField);
  // Cleared first, even when the field cannot be found: _CELL leaves the cell empty as long as the
  // flag is set, and the redraw after storing must show the new value.
  d->editing = 0;
  if (!f) return;
  ZTBCURSOR* c = d->clone;
  switch (f->type) {
    case kZTB_FT_U32:
    case kZTB_FT_I32:
    case kZTB_FT_HEX:
    case kZTB_FT_TIMECODE:
      ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &d->u32Value, 4, 0);
      break;
    case kZTB_FT_U16:
    case kZTB_FT_I16:
      ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &d->u16Value, 2, 0);
      break;
    case kZTB_FT_FLOAT:
      ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &d->f32Value, 4, 0);
      break;
    case kZTB_FT_DOUBLE: {
      const f64 x = PSTRING_TO_FLOAT(d->text);
      ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &x, 8, 0);
      break;
    }
    default:
      // Strings and passwords pass their length byte and characters, at most the field's size:
      // "abc" passes 4 bytes.
      ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, d->text, std::min<u32>(f->size, u32(d->text[0]) + 1), 0);
      break;
  }
}

u32 _ROW_OF_FIELD(EDITOR* d, u16 fi) {
  for (u32 r = 0; r < _ROWS(d); ++r)
    if ((*d->rows)[r] == fi) return r;
  return kQV_COLUMN_LIST_NO_ROW;
}

void _CELL(void* refcon, u32 row, u16 column, QVROWCELL* cell) {
  EDITOR* d = static_cast<EDITOR*>(refcon);
  cell->text[0] = 0;
  // The header and rows past the end get the empty text set above.
  if (!d || row == kQV_ROWS_HEADER || row >= _ROWS(d)) return;
  const ZTBFIELD* f = _FIELD(d, (*d->rows)[row]);
  if (!f) return;
  if (column == 0) {
    STR_COPY(cell->text, f->name);
    STR_ADD(cell->text, reinterpret_cast<ConstStringPtr>("\x01:"));
    cell->rightInset = 24;  // the lock icon's place follows
    if (f->flags & kFF_LOCKED) cell->icon = kLOCK_ICON;
    return;
  }
  if (d->editing && d->editedField == (*d->rows)[row]) return;  // the edit field covers it
  ZTB_CURS_DATA_TO_STRING(d->clone, 1, f->id, d->record, cell->text);
  // Bold marks a related field, whose value is picked from another table rather than typed.
  cell->bold = _RELATION(f) ? 1 : 0;
}

// The dialogs of the fields edited by dialog; true when the field changed.
bool _DIALOG_EDIT(EDITOR* d, QVWIND* w, const ZTBFIELD* f) {
  // The value is edited in a copy and written to the clone after the user agreed, so a cancelled
  // dialog writes nothing back. A boolean needs no dialog and flips at once. The result tells
  // _CLICK whether to redraw the row.
  ZTBCURSOR* c = d->clone;
  u32 size = 0;
  u8* v = _ZTB_CURS_FIELD_GETDATA(c, 1, f->id, d->record, &size, nullptr);
  if (!v) return false;
  _ZTB_CALL_PREP_DATA(c, f, d->record);
  Str255 prompt;
  // A related field whose type has its own dialog keeps that dialog; the others go to the record
  // picker. So a related number is picked, while a related day is still asked for as a date.
  if (_RELATION(f) && !_DIALOG_TYPE(f->type)) {
    u8 filled = 0;
    std::vector<u8> value(v, v + f->size);
    // A relation without a base means the cursor's own base, and one without a field means the
    // same field id in the related table.
    if (!ZTB_UI_RECORD_SELECT_BY_FIELD(value.data(), f->relBase ? f->relBase : c->baseId, f->relTable,
                                       f->relField ? f->relField : f->id, c->client, c->userAccess, 0, &filled))
      return false;
    ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, value.data(), f->size, 4);
    return true;
  }
  switch (f->type) {
    case kZTB_FT_ADDRESS: {
      CLS_ADR a{};
      // The smaller of the two sizes bounds the copy in and out. When the field is shorter than
      // the struct, the rest stays zero from the initialiser.
      std::memcpy(&a, v, std::min<u32>(size, sizeof a));
      // A kind of 0 means no address has been entered yet, so the dialog starts from an
      // initialised one.
      if (a.kind == 0) CLS_ADR_INIT(&a);
      _TEXT(prompt, kS_HOST);
      if (!UI()->selectHost || !UI()->selectHost(&a, prompt)) return false;
      return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &a, std::min<u32>(size, sizeof a), 4);
    }
    case kZTB_FT_FSSPEC: {
      QVFSSPEC s{};
      // With the option key held a folder is asked for first; when that gives none, the file
      // dialog follows. The choice starts from an empty spec, not from the stored one.
      const bool chosen = (_OPTION() && FT_GET_DIRECTORY(&s)) || FT_SFOPEN(&s, nullptr, nullptr, 0);
      if (!chosen) return false;
      return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &s, std::min<u32>(size, sizeof s), 4);
    }
    case kZTB_FT_BOOL: {
      const u8 x = v[0] ? 0 : 1;
      return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &x, 1, 4);
    }
    case kZTB_FT_DAY:
    case kZTB_FT_QVT: {
      QVT t{};
      // A day field stores just the 4-byte day of a QVT, so that part alone is copied in and
      // written back.
      if (f->type == kZTB_FT_DAY) std::memcpy(&t.day, v, 4);
      else std::memcpy(&t, v, std::min<u32>(size, sizeof t));
      _TEXT(prompt, f->type == kZTB_FT_DAY ? kS_DAY : kS_DATE_TIME);
      if (!UI()->askDate || !UI()->askDate(&t, prompt)) return false;
      if (f->type == kZTB_FT_DAY) return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &t.day, 4, 4);
      return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &t, std::min<u32>(size, sizeof t), 4);
    }
    case kZTB_FT_QVD: {
      QVD q{};
      std::memcpy(&q, v, std::min<u32>(size, sizeof q));
      if (!UI()->askDuration || !UI()->askDuration(&q, f->name)) return false;
      return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &q, std::min<u32>(size, sizeof q), 4);
    }
    case kZTB_FT_ACCESS: {
      if (!(c->userAccess & 1)) return false;  // only a user with full access
      u32 r = 0;
      std::memcpy(&r, v, 4);
      if (!ZTB_UI_ACCESS_EDIT(&r)) return false;
      return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, &r, 4, 4);
    }
    case kZTB_FT_SCHEDULE: {
      std::vector<u8> s(v, v + size);
      _TEXT(prompt, kS_SLOT);
      if (!UI()->askSlot || !UI()->askSlot(s.data(), prompt)) return false;
      return ZTB_CURS_FIELD_SET_EXTENDED(c, 1, f->id, d->record, s.data(), size, 4);
    }
    case kZTB_FT_SYNCHRO: {
      u32 values[3]{};
      std::memcpy(values, v, std::min<u32>(size, sizeof values));
      if (!_ZTB_UI_SYNCHRO_EDIT(values)) return false;
      std::memcpy(v, values, std::min<u32>(size, sizeof values));  // without the cursor's hooks
      return true;
    }
    case kZTB_FT_CONTAINER:
      return _ZTB_UI_RECORD_EDIT_CONTAINER(c, f, d->record, w);
    default: return false;
  }
}

void _CLICK(EDITOR* d, QVWIND* w) {
  // The row view must handle the click before it is asked for the column and the selected row, so
  // that both answers belong to this click. Column 1 is the value; a click on a name goes no
  // further than the view.
  const i32 click = UI()->rowViewClick ? UI()->rowViewClick(w, kLIST) : 0;
  (void)click;
  const i16 column = UI()->rowViewClickColumn ? UI()->rowViewClickColumn(w, kLIST) : -1;
  u32 row = 0;
  if (column != 1 || !UI()->rowViewSelected || !UI()->rowViewSelected(w, kLIST, &row, 1) || row >= _ROWS(d)) return;
  const u16 fi = (*d->rows)[row];
  const ZTBFIELD* f = _FIELD(d, fi);
  if (!f || !ZTB_CURS_GET_ACTION_ACCESS(d->clone, 14)) return;
  if ((f->flags & kFF_LOCKED) && !_OPTION() && f->type != kZTB_FT_CONTAINER) return;
  // Must come before the editable tests, which answer false for custom fields.
  if (f->flags & kFF_CUSTOM) {
    if (_ZTB_CALL_FIELD_EDIT(d->clone, f, d->record)) _REDRAW_ROW(w, row);
    return;
  }
  // An in-place edit redraws its row when it ends; a dialog field is redrawn at once, and only
  // when it changed.
  if (_ZTB_UI_RECORD_EDIT_IS_EDITABLE(d, f, 1)) {
    _BEGIN_EDIT(d, w, row);
    return;
  }
  if (_ZTB_UI_RECORD_EDIT_IS_EDITABLE(d, f, 0) && _DIALOG_EDIT(d, w, f)) _REDRAW_ROW(w, row);
}

}  // namespace

// A container field: text containers in the modal text window, an 'hfs ' container's file shown
// and, once the user agrees, opened with its application (never a program or a script).
bool _ZTB_UI_RECORD_EDIT_CONTAINER(ZTBCURSOR* c, const ZTBFIELD* f, u32 record, QVWIND* w) {
  (void)w;
  u32 size = 0;
  u8* v = _ZTB_CURS_FIELD_GETDATA(c, 1, f->id, record, &size, nullptr);
  // The field must hold a whole reference before it is copied out; a shorter one is not touched.
  if (!v || size < sizeof(ZTBCONTREF)) return false;
  ZTBCONTREF ref{};
  std::memcpy(&ref, v, sizeof ref);
  // The container hook gets the first chance; when it answers true, the built-in windows stay
  // closed and the field counts as changed.
  if (_ZTB_CALL_CONTAINER_EDIT(c, f, v, record, 1)) return true;
  // An empty container is handled as empty text, which lets the user enter text into a field that
  // has held nothing so far.
  const bool empty = ref.kind == 0 && ref.size == 0;
  if (ref.kind == kCONT_TEXT || empty) {
    if (ref.size > kMAX_TEXT) {
      Str255 a;
      _TEXT(a, kS_TOO_LONG);
      if (UI()->alert) UI()->alert(a);
      return false;
    }
    void* text = nullptr;
    if (!empty && !ZTB_CURS_CONTAINER_GET_CONTENT(c, 1, f->id, record, &text, 0)) text = nullptr;
    u32 length = text ? ref.size : 0;
    const u8 readOnly = (f->flags & kFF_LOCKED) ? 1 : 0;
    const u8 ok = UI()->askLongText ? UI()->askLongText(f->name, &text, &length, readOnly) : 0;
    bool stored = false;
    if (ok && !readOnly) {
      // The limit is tested again because the user can lengthen the text in the window; a text
      // over 32768 bytes is dropped with an alert and the stored one stays.
      if (length > kMAX_TEXT) {
        Str255 a;
        _TEXT(a, kS_TOO_LONG);
        if (UI()->alert) UI()->alert(a);
      } else {
        Str255 name{};
        // The content is named after its first 30 bytes and three dots, so "hello" becomes
        // "hello..." and the name has at most 33 characters. Length 0 stores no data, no name and
        // kind 0, which the empty test above recognises next time.
        if (length) {
          const u8 n = u8(std::min<u32>(30, length));
          name[0] = n;
          std::memcpy(name + 1, text, n);
          STR_ADD(name, reinterpret_cast<ConstStringPtr>("\x03..."));
        }
        stored = ZTB_CURS_CONTAINER_SET_CONTENT(c, 1, f->id, record, length ? text : nullptr, length, name,
                                                length ? kCONT_TEXT : 0, 0, 1);
      }
    }
    // Freed after the store has read it. The text window received the pointer's address, so this
    // may be another block than the one loaded.
    MEM_DISPOSE_PTR(&text);
    return stored;
  }
  if (ref.kind == kCONT_HFS && (ref.flags & 1)) {
    void* data = nullptr;
    if (!ZTB_CURS_CONTAINER_GET_CONTENT(c, 1, f->id, record, &data, 0)) return false;
    QVFSSPEC spec{};
    // The content must cover a whole QVFSSPEC before it is copied. The block is freed before the
    // result is judged, so neither way out leaks it.
    const bool whole = ref.size >= sizeof spec;
    if (whole) std::memcpy(&spec, data, sizeof spec);
    MEM_DISPOSE_PTR(&data);
    std::string path;
    if (!whole || !FT_SPEC_TO_HOST_PATH(&spec, &path)) return false;
    // any peer can write containers: the path is shown and the user asked first, and a program or
    // a script is never opened
    struct stat st{};
    // Whatever cannot be examined counts as a program, as do folders and special files. One
    // execute bit of owner, group or others is enough: 0755 & 0111 is nonzero and is refused, 0644
    // & 0111 is 0 and goes on.
    bool program = stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111);
    if (!program) {
      if (FILE* fp = std::fopen(path.c_str(), "rb")) {
        char head[2] = {0, 0};
        // A script can lack the execute bit, so a file that starts with "#!" is refused too.
        program = std::fread(head, 1, 2, fp) == 2 && head[0] == '#' && head[1] == '!';
        std::fclose(fp);
      }
    }
    if (program) {
      _ALERT(kA_PROGRAM);
      return false;
    }
    Str255 q;
    _TEXT(q, kS_OPEN_FILE);
    Str255 shown;
    // Cutting the path to 200 characters leaves 54 for the question in the Str255, after the space
    // between them.
    QV_PSTR_FROM_C(shown, path.c_str(), 200);
    STR_ADD(q, reinterpret_cast<ConstStringPtr>("\x01 "));
    STR_ADD(q, shown);
    if (!UI()->askQuestion || UI()->askQuestion(q) != 1) return false;
    u8 failed = 1;
    QV_PROC_LAUNCH(nullptr, &spec, kQV_PROC_DOC, &failed, 0);
    // Opening the file changes nothing in the record, so the caller has no row to redraw.
    return false;
  }
  return false;
}

// Takes the wanted window size and gives back the one used. The list is placed first and its
// actual rectangle read back; the frame, the window size and the buttons follow from that. With a
// width of 400 the list ends at 364; if it keeps that, the width is 364 + 36 = 400, OK starts at
// 316 and Cancel at 240.
u8 _ZTB_UI_RECORD_EDIT_CLEANUP(QVWIND* w, u16* width, u16* height) {
  if (!width || !height) return 0;
  *width = std::max<u16>(*width, 120);
  *height = std::max<u16>(*height, 120);
  const QVUISERVICES* ui = UI();
  if (!ui->elementGetPos || !ui->elementSetPos) return 1;
  QVRECT list{20, 19, i16(*height - 38), i16(*width - 36)};
  ui->elementSetPos(w, kLIST, &list, 0);
  // Preset with the wanted rectangle, which then serves when the position cannot be read.
  QVRECT actual = list;
  ui->elementGetPos(w, kLIST, &actual);
  const QVRECT frame{14, 10, i16(actual.bottom + 5), i16(actual.right + 24)};
  ui->elementSetPos(w, kFRAME, &frame, 0);
  *height = u16(actual.bottom + 46);
  *width = u16(actual.right + 36);
  for (const auto& [element, fromRight] : {std::pair<u16, i16>{kOK, 84}, {kCANCEL, 160}}) {
    QVRECT b{};
    if (!ui->elementGetPos(w, element, &b)) continue;
    // The button's size is taken before its edges are overwritten; it moves with the window's
    // lower right corner but keeps its size.
    const i16 bw = i16(b.right - b.left), bh = i16(b.bottom - b.top);
    b.left = i16(*width - fromRight);
    b.right = i16(b.left + bw);
    b.bottom = i16(*height - 30 + bh);
    b.top = i16(*height - 30);
    ui->elementSetPos(w, element, &b, 0);
  }
  return 1;
}

namespace {
// Init builds the rows, idle opens the first edit, hits and keys start further edits, and the end
// of an edit stores it. A nonzero answer means the message is used up; 0 lets the standard
// handling have it as well.
u32 _ZTB_UI_RECORD_EDIT_HOOK_OWN(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t, void* userData) {
  EDITOR* d = static_cast<EDITOR*>(userData);
  if (!d) return 0;
  const QVUISERVICES* ui = UI();
  switch (message) {
    case kWM_INIT: {
      const ZTBDESC& desc = d->clone->desc;
      i16 widest = 0;
      for (u16 i = 0; i < desc.fieldCount; ++i) {
        if (desc.fields[i].flags & kZTB_FF_HIDDEN) continue;
        d->rows->push_back(i);
        i16 width = 0, ascent = 0, descent = 0;
        QV_UI_TEXT_MEASURE(reinterpret_cast<ConstStringPtr>("\x06" "Geneva"), 12, 0, desc.fields[i].name, &width,
                           &ascent, &descent);
        widest = std::max(widest, width);
      }
      i16 width = 0, ascent = 0, descent = 0;
      QV_UI_TEXT_MEASURE(reinterpret_cast<ConstStringPtr>("\x06" "Geneva"), 12, 0,
                         reinterpret_cast<ConstStringPtr>("\x01X"), &width, &ascent, &descent);
      // The name column is the widest visible name plus 29, which covers the inset of 24 kept for
      // the lock icon in _CELL. Names are therefore measured before the columns are set up.
      const u16 widths[2] = {u16(widest + 29), 300};
      if (ui->rowViewColumns)
        ui->rowViewColumns(w, kLIST, u16(ascent + descent + 6), 2, widths, 0, _CELL, nullptr, d);
      if (ui->rowViewSetColumns) {
        const u16 words[2] = {u16(0 | (1 << 13)), 1};
        ui->rowViewSetColumns(w, kLIST, 2, words, widths);
      }
      if (ui->rowViewSetCount) ui->rowViewSetCount(w, kLIST, _ROWS(d));
      Str255 label, s;
      _TEXT(label, d->isNew ? kS_NEW : kS_EXISTING);
      STR_ADD(label, desc.name);
      _TEXT(s, kS_AFTER);
      STR_ADD(label, s);
      if (ui->elementSetTitle) ui->elementSetTitle(w, kLABEL, label);
      if (ui->windowSetSizeProc) ui->windowSetSizeProc(w, _ZTB_UI_RECORD_EDIT_CLEANUP);
      u16 width2 = 0, height = 0;
      i16 vw = 0, vh = 0;
      if (ui->viewSize && ui->viewSize(w, &vw, &vh)) {
        width2 = u16(vw);
        height = u16(vh);
        // Called once by hand, so that the elements fit the window before the user first resizes
        // it.
        _ZTB_UI_RECORD_EDIT_CLEANUP(w, &width2, &height);
        if (ui->viewSetSize) ui->viewSetSize(w, i16(width2), i16(height));
      }
      d->firstEditPending = 1;
      return 0;
    }
    case kWM_IDLE:
      if (d->firstEditPending) {
        d->firstEditPending = 0;
        if (d->editing) return 0;  // the user started one already
        // Searching forward from the last row wraps to row 0 first, so the topmost in-place field
        // opens. The test for rows keeps the subtraction from going below zero.
        const u32 r = _ROWS(d) ? _NEXT_IN_PLACE(d, _ROWS(d) - 1, false) : kQV_COLUMN_LIST_NO_ROW;
        if (r != kQV_COLUMN_LIST_NO_ROW) _BEGIN_EDIT(d, w, r);
      }
      return 0;
    case kWM_HIT:
      if (b == kLIST) {
        _CLICK(d, w);
        return 1;
      }
      return 0;
    case kWM_EDIT_ENDED: {
      if (!d->editing) return 0;
      const u16 fi = d->editedField;
      _STORE_EDIT(d);
      const u32 row = _ROW_OF_FIELD(d, fi);
      _REDRAW_ROW(w, row);
      const u16 key = u16(ap.lastKey);
      const bool shift = TEST_KEYMODIFIER(3) != 0;
      // Tab, Return and 31 go on to the next in-place field, Shift-Tab and 30 to the previous one,
      // wrapping at the ends. When another cause ended the edit, no new one begins.
      if (!d->ending && (key == 9 || key == 13 || key == 30 || key == 31)) {
        const bool back = (key == 9 && shift) || key == 30;
        const u32 next = _NEXT_IN_PLACE(d, row, back);
        if (next != kQV_COLUMN_LIST_NO_ROW) _BEGIN_EDIT(d, w, next);
      }
      return 0;
    }
    case kWM_KEY: {
      // While an edit runs the keys belong to it; without this test a Backspace in the text would
      // clear the whole field.
      if (d->editing) return 0;
      u32 row = 0;
      const bool selected = ui->rowViewSelected && ui->rowViewSelected(w, kLIST, &row, 1) && row < _ROWS(d);
      if ((a == 8 || a == 6) && selected && ZTB_CURS_GET_ACTION_ACCESS(d->clone, 14)) {
        const ZTBFIELD* f = _FIELD(d, (*d->rows)[row]);
        // The option key does not lift the lock for clearing, unlike for a click. The key counts
        // as used even when the locked field stays as it is.
        if (f && !(f->flags & kFF_LOCKED)) {
          std::vector<u8> zero(f->size, 0);
          ZTB_CURS_FIELD_SET_EXTENDED(d->clone, 1, f->id, d->record, zero.data(), f->size, 4);
          _REDRAW_ROW(w, row);
        }
        return 1;
      }
      if (a == 9) {
        // Without a selection Tab starts from the last row and so reaches the first one. With no
        // rows the subtraction wraps round, but _NEXT_IN_PLACE then finds nothing without using
        // the number.
        const u32 next = _NEXT_IN_PLACE(d, selected ? row : _ROWS(d) - 1, TEST_KEYMODIFIER(3) != 0);
        if (next != kQV_COLUMN_LIST_NO_ROW) _BEGIN_EDIT(d, w, next);
        return 1;
      }
      return 0;
    }
    case kWM_DISPOSE:
      // Ends the edit while the window and the state still exist, so that a value being typed when
      // the dialog closes still gets to the clone.
      if (d->editing && ui->rowViewEditEnd) ui->rowViewEditEnd();
      return 0;
    default: return 0;
  }
}
}  // namespace

// Messages the dialog does not take itself get the standard handling (buttons, edit keys).
u32 _ZTB_UI_RECORD_EDIT_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  const u32 r = _ZTB_UI_RECORD_EDIT_HOOK_OWN(w, message, a, b, e, x, userData);
  if (r || message == kWM_DISPOSE) return r;
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}

// Puts the one record into a clone, lets a hook or the dialog edit it there, then writes it back
// and drops the clone. Every return after the cloning must dispose of the clone first.
u32 ZTB_UI_RECORD_EDIT_EXTENDED(ZTBCURSOR* cursor, u32 index, u32 userAccess, u32 options) {
  const QVUISERVICES* ui = UI();
  if (!cursor || !_ZTB_CURS_EXISTS(cursor)) {
    SYS_BEEP(1);
    return 0;
  }
  if (ui->setCursor) ui->setCursor(4);
  // The records of an unmounted cursor live in its found set alone, so they are written there
  // directly, with the cursor's hooks called by hand, instead of through the clone's modify or
  // insert.
  const bool memoryOnly = (cursor->flags & kZTB_CF_UNMOUNTED) != 0;
  const bool isNew = (options & 1) != 0, move = (options & 2) != 0;
  ZTBCURSOR* clone = ZTB_CURS_CLONE(cursor, (options & 8) ? 8 : 0, kZTB_CF_NO_ECHO | (memoryOnly ? u32(kZTB_CF_UNMOUNTED) : 0u));
  if (!clone) {
    if (ui->setCursor) ui->setCursor(0);
    return 0;
  }
  ZTB_CURS_SET_USER_ACCESS(clone, userAccess);
  bool ok;
  if (isNew) {
    // A new record in memory can have its locked fields filled in; the first field keeps its lock.
    if (memoryOnly)
      for (u16 i = 1; i < clone->desc.fieldCount; ++i) clone->desc.fields[i].flags &= ~kFF_LOCKED;
    // With the move option a new record is not created empty: the cursor's record at index becomes
    // its starting point.
    ok = move ? ZTB_CURS_RECORD_MOVE(cursor, clone, index, 0, 0, 1, 1, 0) : ZTB_CURS_SELECTION_CREATE(clone, 1, 1);
  } else {
    ok = move ? ZTB_CURS_RECORD_MOVE(cursor, clone, index, 0, 0, 1, 1, 0)
              : ZTB_CURS_RECORD_TO_SELECTION(cursor, clone, index, 0);
  }
  if (ui->setCursor) ui->setCursor(0);
  if (!ok || !clone->selectionCount) {
    ZTB_CURS_DISPOSE(&clone);
    return 0;
  }
  bool confirmed = false;
  u32 result = 0;
  // The hook's answer picks the way on: 0 (also without hooks) opens the dialog, 1 means the hook
  // has done all the work, 3 cancels, and any other value counts as confirmed without a dialog.
  const i16 hook = (clone->desc.flags & kTF_EDIT_HOOKS) ? _ZTB_CALL_RECORD_EDIT(clone, 0, isNew ? 1 : 0) : 0;
  if (hook == 1) {
    result = isNew ? ZTB_CURS_RECORD_GET_ID(clone, 1, 0) : 1;
    ZTB_CURS_DISPOSE(&clone);
    // A result of 0 would tell the caller that nothing was written, so an id of 0 is reported as
    // 1.
    return result ? result : 1;
  }
  if (hook == 3) {
    // Goes on instead of returning, because a record moved into the clone still has to go back to
    // the cursor at the end.
    confirmed = false;
  } else if (hook == 0) {
    if (!ui->dlgDo || (ap.flags & kAP_NO_UI)) {
      ZTB_CURS_DISPOSE(&clone);
      return 0;
    }
    EDITOR* d = static_cast<EDITOR*>(MEM_NEW_PTR(sizeof(EDITOR), kMEM_CLEAR));
    if (!d) {
      ZTB_CURS_DISPOSE(&clone);
      return 0;
    }
    // Lives on the stack because EDITOR is raw cleared memory in which no constructor runs; it
    // must stay alive until dlgDo returns.
    std::vector<u16> rows;
    d->clone = clone;
    d->isNew = isNew ? 1 : 0;
    d->rows = &rows;
    confirmed = ui->dlgDo(kEDITOR, kSTYLE, _ZTB_UI_RECORD_EDIT_HOOK, d) == 1;
    MEM_DISPOSE_PTR(&d);
  } else {
    confirmed = true;
  }
  if (ui->setCursor) ui->setCursor(4);
  bool submitted = false;
  const u32 rs = clone->desc.recordSize;
  if (confirmed && !isNew) {
    // The cursor and the index are tested again, since either can have changed while the dialog
    // was open.
    if (memoryOnly && _ZTB_CURS_EXISTS(cursor) && index < cursor->foundCount) {
      std::vector<u8> old(rs);
      u8* place = ZTB_CURS_RECORD_GET_Nth(cursor, 0, index);
      const u8* edited = ZTB_CURS_RECORD_GET_Nth(clone, 1, 0);
      if (place && edited) {
        std::memcpy(old.data(), place, rs);
        std::memcpy(place, edited, rs);
        // The new record is already in place when hook 28 is asked, so the hook can look at it. A
        // nonzero answer refuses the change and the old bytes go back; the place is looked up
        // again for that, as the hook may have moved the records. Hook 1 follows once the change
        // stands.
        if (_ZTB_CURS_CALL_HOOK(cursor, 28, index, 0)) {
          std::memcpy(ZTB_CURS_RECORD_GET_Nth(cursor, 0, index), old.data(), rs);
          _ALERT(kA_MODIFY_VETO);
        } else {
          _ZTB_CURS_CALL_HOOK(cursor, 1, index, 0);
          submitted = true;
        }
      }
    } else if (!memoryOnly) {
      submitted = ZTB_CURS_SELECTION_MODIFY(clone, (options & 4) ? 1 : 0);
    }
  } else if (confirmed && isNew) {
    if (memoryOnly && _ZTB_CURS_EXISTS(cursor)) {
      const u8* edited = ZTB_CURS_RECORD_GET_Nth(clone, 1, 0);
      const u32 at = cursor->foundCount;
      // Room for all found records and the new one behind them: with 3 records of 100 bytes that
      // is 400 bytes, the new one at 300. The 64-bit product keeps large sets from overflowing.
      std::vector<u8> all(u64(at + 1) * rs);
      for (u32 i = 0; i < at; ++i) std::memcpy(all.data() + u64(i) * rs, ZTB_CURS_RECORD_GET_Nth(cursor, 0, i), rs);
      std::memcpy(all.data() + u64(at) * rs, edited, rs);
      ZTB_CURS_FOUND_SET(cursor, all.data(), at + 1, 1);
      // The count is how a failed replacement shows: it must have grown by exactly one.
      if (cursor->foundCount != at + 1) {
        _ALERT(kA_NO_MEMORY);
      } else {
        // The record is appended before hook 26 is asked, so a refusal has to remove it again. The
        // answer also picks the alert: 2 a veto, 3 a duplicate, anything else no memory.
        const u32 veto = _ZTB_CURS_CALL_HOOK(cursor, 26, at, 0);
        if (veto) {
          _ALERT(veto == 2 ? kA_INSERT_VETO : veto == 3 ? kA_INSERT_DUP : kA_NO_MEMORY);
          ZTB_CURS_DATA_REMOVE_ONE(cursor, 0, at);
        } else {
          // Hook 5 gets the new count, not the index: after a fourth record it is 4, while hook 26
          // got 3.
          _ZTB_CURS_CALL_HOOK(cursor, 5, cursor->foundCount, 0);
          submitted = true;
        }
      }
    } else if (!memoryOnly) {
      submitted = ZTB_CURS_SELECTION_INSERT(clone, (options & 4) ? 1 : 0);
    }
  }
  // Read before the move below takes the record out of the clone.
  if (submitted) result = ZTB_CURS_RECORD_GET_ID(clone, 1, 0);
  // A moved record goes back to its old index after a cancel too, not just after a write.
  if (move && _ZTB_CURS_EXISTS(cursor) && clone->selectionCount && !memoryOnly)
    ZTB_CURS_RECORD_MOVE(clone, cursor, 0, index, 1, 0, 0, 0);
  ZTB_CURS_DISPOSE(&clone);
  if (ui->setCursor) ui->setCursor(0);
  return result;
}

u32 ZTB_UI_RECORD_EDIT(ZTBCURSOR* cursor, u32 index, i8 isNew, u32 userAccess) {
  return ZTB_UI_RECORD_EDIT_EXTENDED(cursor, index, userAccess, isNew ? 1 : 0);
}

// ===================== the record picker =====================

namespace {

// State of one open record picker, cleared when allocated. The value stays the caller's: the
// dialog only compares with it, and it is written after the dialog has closed with OK.
typedef struct PICKER {
  ZTBUIRV rv;
  ZTBCURSOR* cursor;
  const void* value;
  u32 fieldId;
  u8 firstQueryPending;
  // Set while a query runs, from cursor message 7 to message 9.
  u8 busy;
  u8 matched;
  QVWIND* window;
  // Kept at the moment of OK, because the list can no longer be asked once dlgDo has returned.
  u32 chosen;        // the row selected when OK was hit
  u8 chosenValid;
} PICKER;

// Selects the first found record whose field equals the value byte for byte over the field's full
// size. Without a match the selection stays as it is.
void _SELECT_MATCH(PICKER* p, QVWIND* w) {
  ZTBCURSOR* c = p->cursor;
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(c, p->fieldId);
  if (!f || !p->value) return;
  const u32 n = p->fieldId == kNULL ? 4 : f->size;
  for (u32 i = 0; i < c->foundCount; ++i) {
    const u8* v = ZTB_CURS_FIELD_GET_PTR(c, 0, p->fieldId, i);
    if (v && std::memcmp(v, p->value, n) == 0) {
      if (UI()->rowViewSelect) UI()->rowViewSelect(w, kLIST, i);
      p->matched = 1;
      return;
    }
  }
}

// The open pickers by slot number. The cursor hook carries the slot instead of a pointer, so a
// call after the dialog has closed finds no entry and does nothing.
std::vector<std::pair<u32, PICKER*>> gPickers;

u32 _PICKER_PATCH(ZTBCURSOR* cursor, ZTB_CURS_MSG message, ZTBCURSMSG*, u32 refcon) {
  for (auto& [slot, p] : gPickers) {
    if (slot != refcon || p->cursor != cursor) continue;
    if (message == 7) p->busy = 1;
    // The found set is complete at this message, so the preselection is tried again; the try at
    // init may have seen an empty list.
    if (message == 9) {
      p->busy = 0;
      if (p->window) _SELECT_MATCH(p, p->window);
    }
  }
  return 0;
}

u32 gPickerSeq = 0;

}  // namespace

namespace {
u32 _ZTB_UI_RECORD_SELECT_BY_FIELD_HOOK_OWN(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x,
                                        void* userData) {
  PICKER* p = static_cast<PICKER*>(userData);
  if (!p) return 0;
  const QVUISERVICES* ui = UI();
  if (message == kWM_INIT) {
    p->window = w;
    if (ui->windowSetClass) ui->windowSetClass(w, kZTB_UI_CLASS);
    p->rv.window = w;
    p->rv.list = kLIST;
    p->rv.newButton = 6;
    p->rv.deleteButton = 7;
    p->rv.editButton = 8;
    p->rv.findButton = 10;
    p->rv.modal = 1;
    ZTB_UI_RV_ATTACH(&p->rv, p->cursor);
    Str255 label, s;
    _TEXT(label, kS_PICK_LABEL);
    STR_ADD(label, p->cursor->desc.name);
    STR_ADD(label, reinterpret_cast<ConstStringPtr>("\x02\":"));
    (void)s;
    if (ui->elementSetTitle) ui->elementSetTitle(w, kLABEL, label);
    // The first query waits for the first idle message, when the record view is attached and the
    // window set up.
    if (!(p->cursor->flags & 0x40)) p->firstQueryPending = 1;
    // With records still pending the match is left to _PICKER_PATCH, which selects it when message
    // 9 arrives.
    if (!p->cursor->pendingCount) _SELECT_MATCH(p, w);
    return 0;
  }
  if (message == kWM_DISPOSE) {
    ZTB_UI_RV_DETTACH(&p->rv);
    // From now on a late cursor message no longer touches the list of the closed window.
    p->window = nullptr;
    return 0;
  }
  if (message == kWM_HIT && b == kOK) {
    u32 row = 0;
    // Exactly one selected row counts as a choice; otherwise OK ends the dialog but the picker
    // answers false.
    p->chosenValid = ui->rowViewSelected && ui->rowViewSelected(w, kLIST, &row, 1) == 1 ? 1 : 0;
    p->chosen = row;
    return 0;  // the standard handling ends the dialog
  }
  if (ZTB_UI_RV_HANDLE_EVENT(&p->rv, w, message, a, b, e, x)) return 1;
  if (message == kWM_IDLE) {
    // Gives the client its idle time while the dialog is open, so that the query's answer can come
    // in.
    if (p->cursor->client) CLS_CLIENT_IDLE(p->cursor->client);
    if (p->firstQueryPending) {
      p->firstQueryPending = 0;
      ZTBCURSOR* c = p->cursor;
      // Tables with this flag are queried at once, with a fresh query when the cursor has none.
      // For the others a hit on element 10 is played, the find button set at init, as if the user
      // had clicked it.
      if (c->desc.flags & 8) {
        if (!c->query) ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
        if (c->query) ZTB_CURS_QUERY(c, nullptr, 0);
      } else {
        ZTB_UI_RV_HANDLE_EVENT(&p->rv, w, kWM_HIT, 0, 10, nullptr, 0);
      }
    }
    return 0;
  }
  if (message == 23 && p->busy) return 9200;
  return 0;
}
}  // namespace

// Messages the dialog does not take itself get the standard handling (buttons, edit keys).
u32 _ZTB_UI_RECORD_SELECT_BY_FIELD_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  const u32 r = _ZTB_UI_RECORD_SELECT_BY_FIELD_HOOK_OWN(w, message, a, b, e, x, userData);
  if (r || message == kWM_DISPOSE) return r;
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}

bool _ZTB_UI_RECORD_SELECT_FIELD_BY_FIELD_EXT(void* value, u32 returnField, u32 baseId, u32 tableId, u32 fieldId,
                                              CLS_CLIENT* client, u32 userAccess, u32 refcon, u8* filled,
                                              ZTBCURSOR* cursor) {
  (void)refcon;
  const QVUISERVICES* ui = UI();
  if ((ap.flags & kAP_NO_UI) || !ui->dlgDo) return false;
  ZTBCURSOR* c = cursor ? cursor : ZTB_CURS_NEW(baseId, tableId, 0, client, nullptr, 0);
  if (!c) return false;
  ZTB_CURS_SET_USER_ACCESS(c, userAccess);
  if (!returnField) returnField = fieldId;
  ZTBFIELD* target = ZTB_CURS_GET_FIELD(c, fieldId);
  PICKER* p = static_cast<PICKER*>(MEM_NEW_PTR(sizeof(PICKER), kMEM_CLEAR));
  bool answer = false;
  if (p && target) {
    p->cursor = c;
    p->value = value;
    p->fieldId = fieldId;
    const u32 slot = ++gPickerSeq;
    gPickers.push_back({slot, p});
    // The entry is in gPickers before the hook is added, so the first message already finds its
    // picker. Afterwards the entry goes first and then the hook, provided the cursor still exists.
    ZTB_CURS_ADD_HOOK(c, _PICKER_PATCH, slot);
    const u16 r = ui->dlgDo(kPICKER, kSTYLE, _ZTB_UI_RECORD_SELECT_BY_FIELD_HOOK, p);
    std::erase_if(gPickers, [&](const std::pair<u32, PICKER*>& e) { return e.first == slot; });
    if (_ZTB_CURS_EXISTS(c)) ZTB_CURS_REM_HOOK(c, _PICKER_PATCH, slot);
    // The row is checked against the found set once more, which may have become shorter since OK.
    answer = r == 1 && p->chosenValid && p->chosen < c->foundCount;
    if (answer) {
      // the chosen record's return field into the value, at most the value's size (the id for
      // the record header): the destination is as large as the field the picker was asked for
      ZTBFIELD* rf = ZTB_CURS_GET_FIELD(c, returnField);
      const u8* src = rf ? ZTB_CURS_FIELD_GET_PTR(c, 0, returnField, p->chosen) : nullptr;
      if (!src) {
        answer = false;
      } else if (value) {
        const u32 destination = fieldId == kNULL ? 4 : target->size;
        const u32 from = returnField == kNULL ? 4 : rf->size;
        // The smaller size wins: a 32-byte return field going into a 4-byte value copies 4 bytes.
        std::memcpy(value, src, std::min(destination, from));
        // The flag is set but not cleared, so the caller must start it at 0, as _DIALOG_EDIT does.
        if (filled && returnField != kNULL && ZTB_CURS_FIELD_IS_FILLED(c, 0, returnField, p->chosen)) *filled = 1;
      }
    }
  }
  MEM_DISPOSE_PTR(&p);
  // A cursor handed in stays with the caller, with its found set and the new user access; only the
  // picker's own is disposed of.
  if (!cursor) ZTB_CURS_DISPOSE(&c);
  return answer;
}

bool ZTB_UI_RECORD_SELECT_BY_FIELD(void* value, u32 baseId, u32 tableId, u32 fieldId, CLS_CLIENT* client,
                                   u32 userAccess, u32 refcon, u8* filled) {
  return _ZTB_UI_RECORD_SELECT_FIELD_BY_FIELD_EXT(value, fieldId, baseId, tableId, fieldId, client, userAccess, refcon,
                                                  filled, nullptr);
}

// ===================== access rights and synchronisation values =====================

namespace {
// Box i shows bit i. Element 11 is the title, so the ninth box, for bit 8, is element 12.
constexpr u16 kRIGHT_BOXES[9] = {3, 4, 5, 6, 7, 8, 9, 10, 12};
}

namespace {
u32 _ZTB_UI_ACCESS_EDIT_HOOK_OWN(QVWIND* w, i16 message, u16, u16 b, QVELEMENT*, std::uintptr_t, void* userData) {
  u32* rights = static_cast<u32*>(userData);
  const QVUISERVICES* ui = UI();
  if (!rights) return 0;
  if (message == kWM_INIT) {
    for (u16 i = 0; i < 9; ++i)
      if (ui->elementSetValue) ui->elementSetValue(w, kRIGHT_BOXES[i], (*rights >> i) & 1);
    Str255 s;
    _TEXT(s, kS_RIGHTS);
    if (ui->elementSetTitle) ui->elementSetTitle(w, 11, s);
    return 0;
  }
  if (message == kWM_HIT && b == kOK && ui->elementGetValue) {
    // Bits above the ninth pass through unchanged: from 0x1003, with the boxes of bits 0 and 2
    // ticked, the result is 0x1005.
    u32 r = *rights & ~0x1FFu;
    for (u16 i = 0; i < 9; ++i)
      if (ui->elementGetValue(w, kRIGHT_BOXES[i])) r |= 1u << i;
    *rights = r;
  }
  return 0;
}
}  // namespace

// Messages the dialog does not take itself get the standard handling (buttons, edit keys).
u32 _ZTB_UI_ACCESS_EDIT_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  const u32 r = _ZTB_UI_ACCESS_EDIT_HOOK_OWN(w, message, a, b, e, x, userData);
  if (r || message == kWM_DISPOSE) return r;
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}

bool ZTB_UI_ACCESS_EDIT(u32* rights) {
  const QVUISERVICES* ui = UI();
  if (!rights || (ap.flags & kAP_NO_UI) || !ui->dlgDo) return false;
  // The hook works on a copy, so the caller's rights change only after OK.
  u32 r = *rights;
  if (ui->dlgDo(kRIGHTS, kSTYLE, _ZTB_UI_ACCESS_EDIT_HOOK, &r) != 1) return false;
  *rights = r;
  return true;
}

namespace {
u32 _ZTB_UI_SYNCHRO_EDIT_HOOK_OWN(QVWIND* w, i16 message, u16, u16 b, QVELEMENT*, std::uintptr_t, void* userData) {
  u32* values = static_cast<u32*>(userData);
  const QVUISERVICES* ui = UI();
  if (!values) return 0;
  if (message == kWM_INIT) {
    Str255 s;
    _TEXT(s, kS_SYNCHRO);
    if (ui->elementSetTitle) ui->elementSetTitle(w, 11, s);
    for (u16 i = 0; i < 3; ++i) {
      _TEXT(s, i16(kS_SYNCHRO + 1 + i));
      if (ui->numberFieldInit) ui->numberFieldInit(w, u16(4 + i), s, 3, 0, 0, 4294967295.0);
      if (ui->elementSetTyped) ui->elementSetTyped(w, u16(4 + i), kQVUI_VAL_U32, &values[i]);
    }
    // The first value is for display: its field leaves the focus chain and is switched off, and OK
    // reads back elements 5 and 6 alone.
    if (ui->focusChainRemove) ui->focusChainRemove(w, 4);
    if (ui->elementSetState) ui->elementSetState(w, 4, 0);
    return 0;
  }
  if (message == kWM_HIT && b == kOK && ui->elementGetTyped) {
    for (u16 i = 1; i < 3; ++i) ui->elementGetTyped(w, u16(4 + i), kQVUI_VAL_U32, &values[i]);
  }
  return 0;
}
}  // namespace

// Messages the dialog does not take itself get the standard handling (buttons, edit keys).
u32 _ZTB_UI_SYNCHRO_EDIT_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  const u32 r = _ZTB_UI_SYNCHRO_EDIT_HOOK_OWN(w, message, a, b, e, x, userData);
  if (r || message == kWM_DISPOSE) return r;
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}

bool _ZTB_UI_SYNCHRO_EDIT(u32 values[3]) {
  const QVUISERVICES* ui = UI();
  if (!values || (ap.flags & kAP_NO_UI) || !ui->dlgDo) return false;
  // The dialog edits a copy, of which the second and third values go back after OK; the first is
  // never written.
  u32 v[3] = {values[0], values[1], values[2]};
  if (ui->dlgDo(kSYNCHRO, kSTYLE, _ZTB_UI_SYNCHRO_EDIT_HOOK, v) != 1) return false;
  values[1] = v[1];
  values[2] = v[2];
  return true;
}
