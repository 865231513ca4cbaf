// Import and export of a cursor's records, and printing through an HTML page.
//
// Export writes from the cursor itself (now) or from a clone that an idle hook drains one record
// per pass. Import opens a cursor of its own on the table; text goes in one line at a time through
// the selection record, native files in one insert of all their records. Everything read from a
// file is outside input: every count and size is checked against what the file holds before any
// block is made for it.
#include "db/ztb_exchange.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/pars.h"
#include "db/ztb_base.h"
#include "db/ztb_hook.h"
#include "db/ztb_html.h"
#include "db/ztb_swixel.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_proc.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"

namespace {

constexpr i16 kSTRINGS = 9204;       // prompts, labels, progress titles, format names
constexpr u16 kEXPORT_DIALOG = 9207;
constexpr u16 kIMPORT_DIALOG = 9208;
constexpr u16 kWATCH = 2000;
constexpr u32 kEXPORT_HOOK_KIND = kQVHOOK_COUNTED | kQVHOOK_IDLE;
// Pins the combined value, so that a change to either flag stops the build instead of altering how
// the hook is registered.
static_assert(kEXPORT_HOOK_KIND == 0x20000003);
// The field of the selection record that _TEXT_LINE fills with a new id before each insert.
constexpr u32 kHEADER_FIELD = FOURCC("NULL");
constexpr u32 kTEXT_TYPE = FOURCC("TEXT");
constexpr u32 kTEXT_CREATOR = FOURCC("ttxt");
// The size of the id array in ZTB_EXCHANGE_PRINT; visible fields beyond the first 30 are left off
// the page.
constexpr u16 kPRINT_FIELDS = 30;

void _LOG(const char* text, const char* detail, u32 number = 0) {
  ZTB_LOG_MESSAGE(text, detail, number, -1, kZTB_LOG_CURS, nullptr);
}

bool _HAS_UI() { return !(ap.flags & kAP_NO_UI); }

void _CU_SET(u16 id) {
  if (_HAS_UI() && QV_UI()->setCursor) QV_UI()->setCursor(id);
}

// ---- export ----

// An export under way: what it writes from, where to, and how far it got.
typedef struct _EXPORT {
  ZTBCURSOR* cursor;     // the cursor itself (now) or the export's clone
  u8 ownsCursor;         // the clone is disposed with the export
  u8 set;
  u8 failed;             // a write failed; nothing more is written
  u32 cursorFlags;       // of the exporting cursor, for the native file's first block
  ZTBEXPORTCHOICE choice;
  FTREF* file;
  u32 total;             // records of the set when the export began
  u32 done;
  u32 hookId;            // idle-driven exports
} _EXPORT;

// The mark comes from the export's own copy of the fields, while the field itself is looked up in
// the cursor each time, so a marked field the cursor does not have is passed over.
bool _MARKED(const _EXPORT* e, u16 i) {
  const ZTBFIELD* f = &e->choice.fields[i];
  return (f->flags & kZTB_FF_EXPORT) && ZTB_CURS_GET_FIELD(e->cursor, f->id);
}

// The two choices are independent: both give CR LF, and neither runs all records together on one
// line. _ZTB_EXCHANGE_CHOICE_NEW starts with CR alone.
void _LINE_END(const _EXPORT* e, std::string* line) {
  if (e->choice.cr) line->push_back(char(kZTB_EXCHANGE_CR));
  if (e->choice.lf) line->push_back(char(kZTB_EXCHANGE_LF));
}

// Failure is sticky: the first one sets the mark and is logged, and later calls return at once
// without touching the file. Callers can therefore chain writes and test just the last answer.
bool _WRITE(_EXPORT* e, const void* bytes, u64 length) {
  if (e->failed) return false;
  if (length > 0xFFFFFFFFu || !FT_W_WRITEOBJ(e->file, u32(length), bytes)) {
    e->failed = 1;
    _LOG("Export: ", "write error; the export stops", e->done);
  }
  return !e->failed;
}

// The three words go out in the host's byte order. The reader finds out from the first tag whether
// it has to swap them.
bool _WRITE_BLOCK(_EXPORT* e, u32 tag, u32 value, u32 count) {
  const ZTBEXCHANGEBLOCK b{tag, value, count};
  return _WRITE(e, &b, sizeof b);
}

// Each name is followed by a tab, the last one too, so fields Name and City give "Name", tab,
// "City", tab and the line end. _TEXT_RECORD builds its lines the same way, which keeps the
// columns aligned.
bool _TEXT_HEADER(_EXPORT* e) {
  std::string line;
  for (u16 i = 0; i < e->choice.fieldCount; i++) {
    if (!_MARKED(e, i)) continue;
    const u8* name = e->choice.fields[i].name;
    line.append(reinterpret_cast<const char*>(name + 1), name[0]);
    line.push_back('\t');
  }
  _LINE_END(e, &line);
  return _WRITE(e, line.data(), line.size());
}

bool _TEXT_RECORD(_EXPORT* e, u32 n) {
  std::string line;
  for (u16 i = 0; i < e->choice.fieldCount; i++) {
    if (!_MARKED(e, i)) continue;
    Str255 text;
    // A Str255 holds a length byte and at most 255 characters, so that is the limit for one
    // exported value.
    ZTB_CURS_DATA_TO_STRING(e->cursor, e->set, e->choice.fields[i].id, n, text);
    line.append(reinterpret_cast<const char*>(text + 1), text[0]);
    line.push_back('\t');
  }
  _LINE_END(e, &line);
  return _WRITE(e, line.data(), line.size());
}

bool _NATIVE_HEADER(_EXPORT* e) {
  // The compare-procedure slot means nothing outside this process; the file carries 0.
  std::vector<ZTBFIELD> fields(e->choice.fields, e->choice.fields + e->choice.fieldCount);
  for (ZTBFIELD& f : fields) f.compareSlot = 0;
  // The order is fixed, because _IMPORT_NATIVE reads it in sequence: the flags block, the field
  // block with its field records, then the data block. The record count is written before any
  // record, so exactly that many must follow.
  return _WRITE_BLOCK(e, kZTB_EXCHANGE_SWIX, e->cursorFlags, 1) &&
         _WRITE_BLOCK(e, kZTB_EXCHANGE_FIEL, sizeof(ZTBFIELD), e->choice.fieldCount) &&
         _WRITE(e, fields.data(), u64(fields.size()) * sizeof(ZTBFIELD)) &&
         _WRITE_BLOCK(e, kZTB_EXCHANGE_DATA, 0, e->total);
}

bool _NATIVE_RECORD(_EXPORT* e, u32 n) {
  const u8* r = ZTB_CURS_RECORD_GET_Nth(e->cursor, e->set, n);
  // Skipping the record would leave the file shorter than the count in its data block, and the
  // import refuses such a file. The export fails instead.
  if (!r) {
    e->failed = 1;
    _LOG("Export: ", "record missing from the set; the export stops", n);
    return false;
  }
  // The whole record is written whatever fields are marked; the marks matter for text alone.
  return _WRITE(e, r, e->cursor->desc.recordSize);
}

// One record; false when the export cannot go on.
bool _EXPORT_STEP(_EXPORT* e) {
  if (e->failed || e->done >= e->total) return false;
  // The position moves on before the write, so it counts records tried, not records written.
  // _EXPORT_END therefore looks at the failed mark as well.
  const u32 n = e->done++;
  return e->choice.format == kZTB_EXCHANGE_TEXT ? _TEXT_RECORD(e, n) : _NATIVE_RECORD(e, n);
}

// Closes the file and releases everything the export holds; whether all was written.
bool _EXPORT_END(_EXPORT* e) {
  // The hook goes first, since its refcon is the block released below.
  if (e->hookId) QV_CORE_HOOK_UNREGISTER(e->hookId);
  if (e->file && !FT_W_CLOSE_EXTENDED(&e->file, 0) && !e->failed) {
    e->failed = 1;
    _LOG("Export: ", "the file could not be closed", 0);
  }
  // Worked out while the block still exists. The second test catches an export that was ended
  // before its last record, even when no write failed.
  const bool ok = !e->failed && e->done >= e->total;
  if (e->ownsCursor) ZTB_CURS_DISPOSE(&e->cursor);
  _ZTB_EXCHANGE_CHOICE_FREE(&e->choice);
  MEM_DISPOSE_PTR(&e);
  return ok;
}

// The idle pass of an export from the idle loop: one record, or the closing step after the last.
void _EXPORT_IDLE(void* refcon) {
  _EXPORT* e = static_cast<_EXPORT*>(refcon);
  // With three records, passes one to three each write one and the fourth closes the file. A
  // failed step ends the export in the same pass. The block is gone after _EXPORT_END, so nothing
  // may follow it here.
  if (e->failed || e->done >= e->total || !_EXPORT_STEP(e)) _EXPORT_END(e);
}

// Opens the file and writes what comes before the records. A native export of an empty set makes
// no file at all.
bool _EXPORT_BEGIN(_EXPORT* e, QVFSSPEC* spec) {
  const bool text = e->choice.format == kZTB_EXCHANGE_TEXT;
  if (!text && e->total == 0) return true;
  const u32 type = text ? kTEXT_TYPE : kZTB_EXCHANGE_FILE_TYPE;
  const u32 creator = text ? kTEXT_CREATOR : ap.creator;
  if (!FT_W_OPEN_EXTENDED(spec, creator, type, &e->file, 0, 0) || !e->file) return false;
  return text ? _TEXT_HEADER(e) : _NATIVE_HEADER(e);
}

}  // namespace

// The choice gets its own copy of the fields, so marking and reordering do not touch the cursor's
// description. After a true answer the caller must release it with _ZTB_EXCHANGE_CHOICE_FREE.
bool _ZTB_EXCHANGE_CHOICE_NEW(ZTBCURSOR* cursor, u16 format, ZTBEXPORTCHOICE* choice) {
  if (!cursor || !choice || !cursor->desc.fields || !cursor->desc.fieldCount) return false;
  *choice = ZTBEXPORTCHOICE{};
  const u16 n = cursor->desc.fieldCount;
  choice->fields = static_cast<ZTBFIELD*>(MEM_COPY_MEM(cursor->desc.fields, u32(n) * sizeof(ZTBFIELD), kMEM_PTR));
  if (!choice->fields) return false;
  choice->fieldCount = n;
  for (u16 i = 0; i < n; i++) {
    ZTBFIELD* f = &choice->fields[i];
    // Field 0 and hidden fields start unmarked. The flag is set or cleared in both cases, so
    // whatever the table's description carried in it has no influence.
    if (i > 0 && !(f->flags & kZTB_FF_HIDDEN))
      f->flags |= kZTB_FF_EXPORT;
    else
      f->flags &= ~kZTB_FF_EXPORT;
  }
  choice->format = format;
  choice->cr = 1;
  choice->lf = 0;
  return true;
}

void _ZTB_EXCHANGE_CHOICE_FREE(ZTBEXPORTCHOICE* choice) {
  if (!choice) return;
  MEM_DISPOSE_PTR(&choice->fields);
  choice->fieldCount = 0;
}

void _ZTB_EXCHANGE_CHOICE_TOGGLE(ZTBEXPORTCHOICE* choice, u16 row) {
  if (choice && choice->fields && row < choice->fieldCount) choice->fields[row].flags ^= kZTB_FF_EXPORT;
}

// The fields between the two places shift by one to close the gap. With A B C D, moving 0 to 2
// gives B C A D, and moving 3 to 1 gives A D B C; equal places change nothing.
bool _ZTB_EXCHANGE_CHOICE_MOVE(ZTBEXPORTCHOICE* choice, u16 from, u16 to) {
  if (!choice || !choice->fields || from >= choice->fieldCount || to >= choice->fieldCount) return false;
  const ZTBFIELD moved = choice->fields[from];
  if (from < to)
    std::memmove(&choice->fields[from], &choice->fields[from + 1], sizeof(ZTBFIELD) * (to - from));
  else
    std::memmove(&choice->fields[to + 1], &choice->fields[to], sizeof(ZTBFIELD) * (from - to));
  choice->fields[to] = moved;
  return true;
}

// With now set, the answer tells whether the whole file was written. Without it, true normally
// means that the export has begun; a later write error appears in the log alone, because
// _EXPORT_IDLE has nobody to answer to.
bool ZTB_EXCHANGE_EXPORT(ZTBCURSOR* cursor, u8 set, QVFSSPEC* file, u16 format, u8 now) {
  if (!_ZTB_CURS_EXISTS(cursor) || set > kZTB_SELECTION) return false;
  QVFSSPEC picked{};
  if (!file) {
    if (!FT_SFSAVE(&picked, cursor->desc.name)) return false;
    file = &picked;
  }
  ZTBEXPORTCHOICE choice;
  if (!_ZTB_EXCHANGE_CHOICE_NEW(cursor, format, &choice)) return false;
  if (format == kZTB_EXCHANGE_ASK &&
      !ZTB_EXCHANGE_EXPORT_DLG(cursor, &choice.format, choice.fields, &choice.cr, &choice.lf)) {
    _ZTB_EXCHANGE_CHOICE_FREE(&choice);
    return false;
  }
  // The dialog's pop-up also accepts the format between these two, for which there is no writer,
  // so the test has to come after the dialog.
  if (choice.format != kZTB_EXCHANGE_TEXT && choice.format != kZTB_EXCHANGE_NATIVE) {
    _ZTB_EXCHANGE_CHOICE_FREE(&choice);
    return false;
  }
  _EXPORT* e = static_cast<_EXPORT*>(MEM_NEW_PTR(sizeof(_EXPORT), kMEM_CLEAR));
  if (!e) {
    _ZTB_EXCHANGE_CHOICE_FREE(&choice);
    return false;
  }
  // From here on the export owns the field array and _EXPORT_END releases it. The failure paths
  // above must free the choice themselves.
  e->choice = choice;
  e->set = set;
  // Taken from the caller's cursor because the clone below is made with kZTB_CF_UNMOUNTED, and the
  // file should carry the original's flags.
  e->cursorFlags = cursor->flags;
  e->cursor = cursor;
  if (!now) {
    // The idle export reads its records over many later passes. A clone keeps it independent of
    // what the caller does with its own cursor in the meantime.
    e->cursor = ZTB_CURS_CLONE(cursor, set == kZTB_SELECTION ? 2 : 1, kZTB_CF_UNMOUNTED);
    e->ownsCursor = 1;
    if (!e->cursor) {
      _EXPORT_END(e);
      return false;
    }
  }
  // Counted on the cursor the records will be read from, so that the count in a native file's data
  // block agrees with what follows it.
  e->total = ZTB_CURS_RECORD_COUNT(e->cursor, set);
  if (!_EXPORT_BEGIN(e, file)) {
    _EXPORT_END(e);
    return false;
  }
  if (!e->file) return _EXPORT_END(e);  // a native export of an empty set: no file, done
  if (now) {
    _CU_SET(kWATCH);
    // The body is empty because each call writes one record, until the set is done or a write
    // fails.
    while (_EXPORT_STEP(e)) {
    }
    _CU_SET(0);
    return _EXPORT_END(e);
  }
  if (e->total == 0) return _EXPORT_END(e);  // the header line is all there is
  e->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_EXPORT_IDLE, e, kEXPORT_HOOK_KIND, "User", 1);
  if (!e->hookId) {
    _EXPORT_END(e);
    return false;
  }
  return true;
}

// ---- export dialog ----

namespace {

typedef struct _EXPORT_DLG {
  ZTBCURSOR* cursor;
  ZTBEXPORTCHOICE choice;  // fields: the caller's array, changed in place
} _EXPORT_DLG;

// A native file takes whole records, so choosing columns is pointless there and the list is
// switched off. The line-end boxes are live for text alone.
void _EXPORT_DLG_ENABLE(QVWIND* window, const _EXPORT_DLG* d) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->elementSetState) return;
  ui->elementSetState(window, 3, d->choice.format != kZTB_EXCHANGE_NATIVE);
  ui->elementSetState(window, 8, d->choice.format == kZTB_EXCHANGE_TEXT);
  ui->elementSetState(window, 10, d->choice.format == kZTB_EXCHANGE_TEXT);
}

// Dialog item numbers. _EXPORT_DLG_ENABLE above uses 3, 8 and 10 directly, so a renumbered dialog
// needs changes in both places.
constexpr u16 kLIST = 3, kCR = 8, kFORMAT = 9, kLF = 10, kLABEL = 11;
constexpr i16 kFORMAT_MENU = 9204;
// The mark of an exported or mapped column: the program's texts are Windows Latin 1, which has no
// check mark; its bullet stands in.
constexpr u8 kCHECK_MARK = 0x95;
constexpr i16 kMSG_VALUE = 35, kMSG_MENU_CHOSEN = 40;

// The height follows the font as measured at run time, plus 6 for spacing: an ascent of 12 and a
// descent of 3 give rows of 21.
u16 _ROW_HEIGHT() {
  i16 width = 0, ascent = 0, descent = 0;
  QV_UI_TEXT_MEASURE(reinterpret_cast<ConstStringPtr>("\x06" "Geneva"), 12, 0, reinterpret_cast<ConstStringPtr>("\x01X"),
                     &width, &ascent, &descent);
  return u16(ascent + descent + 6);
}

void _EXPORT_CELL(void* refcon, u32 row, u16 column, QVROWCELL* cell) {
  const _EXPORT_DLG* d = static_cast<const _EXPORT_DLG*>(refcon);
  // Emptied first, so that the header row and rows beyond the fields come out blank.
  cell->text[0] = 0;
  if (!d || row == kQV_ROWS_HEADER || row >= d->choice.fieldCount) return;
  const ZTBFIELD& f = d->choice.fields[row];
  if (column == 0) {
    if (f.flags & kZTB_FF_EXPORT) {
      cell->text[0] = 1;
      cell->text[1] = kCHECK_MARK;
    }
  } else {
    STR_COPY(cell->text, f.name);
  }
}

void _EXPORT_MOVE(void* refcon, u32 from, u32 to) {
  _EXPORT_DLG* d = static_cast<_EXPORT_DLG*>(refcon);
  // The bounds are tested before the casts, since a row of 0x10001 would otherwise turn into row 1
  // and pass the check in _ZTB_EXCHANGE_CHOICE_MOVE.
  if (d && from < 0xFFFF && to < 0xFFFF) _ZTB_EXCHANGE_CHOICE_MOVE(&d->choice, u16(from), u16(to));
}

// The format pop-up's item is the format; the check boxes are read when OK is hit.
u32 _EXPORT_DLG_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  _EXPORT_DLG* d = static_cast<_EXPORT_DLG*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (!d) return 0;
  if (message == kPP_MSG_SETUP) {
    const u16 widths[2] = {20, 300};
    if (ui->rowViewColumns)
      ui->rowViewColumns(window, kLIST, _ROW_HEIGHT(), 2, widths, 0, _EXPORT_CELL, _EXPORT_MOVE, d);
    if (ui->rowViewSetColumns) ui->rowViewSetColumns(window, kLIST, 2, nullptr, widths);
    if (ui->rowViewSetCount) ui->rowViewSetCount(window, kLIST, d->choice.fieldCount);
    Str255 label;
    GET_IND_STRING(label, kSTRINGS, 5);
    if (ui->elementSetTitle) ui->elementSetTitle(window, kLABEL, label);
    if (ui->popupInit) ui->popupInit(window, kFORMAT, kFORMAT_MENU, reinterpret_cast<ConstStringPtr>("\x00"), 0);
    if (ui->elementSetValue) {
      ui->elementSetValue(window, kFORMAT, d->choice.format);
      ui->elementSetValue(window, kCR, d->choice.cr);
      ui->elementSetValue(window, kLF, d->choice.lf);
    }
    _EXPORT_DLG_ENABLE(window, d);
    return 0;
  }
  if ((message == kPP_MSG_HIT || message == kMSG_VALUE || message == kMSG_MENU_CHOSEN) && b == kFORMAT) {
    // The standard handling runs before the value is read, so that the pop-up can take the user's
    // new choice first.
    if (message == kPP_MSG_HIT && ui->windHandleStdEvent) ui->windHandleStdEvent(window, message, a, b, element, x);
    const i32 item = ui->elementGetValue ? ui->elementGetValue(window, kFORMAT) : 0;
    // A missing service gives 0 above. Values outside the range leave the earlier format standing.
    if (item >= kZTB_EXCHANGE_TEXT && item <= kZTB_EXCHANGE_NATIVE) d->choice.format = u16(item);
    _EXPORT_DLG_ENABLE(window, d);
    return 1;
  }
  if (message == kPP_MSG_HIT && b == kLIST) {
    if (ui->rowViewClick) ui->rowViewClick(window, kLIST);
    u32 row = 0;
    const i16 column = ui->rowViewClickColumn ? ui->rowViewClickColumn(window, kLIST) : -1;
    // Only a click in the mark column toggles the field; clicks on the name merely select the row,
    // which leaves it free for dragging.
    if (column == 0 && ui->rowViewSelected && ui->rowViewSelected(window, kLIST, &row, 1) == 1 &&
        row < d->choice.fieldCount) {
      _ZTB_EXCHANGE_CHOICE_TOGGLE(&d->choice, u16(row));
      if (ui->rowViewRedrawRow) ui->rowViewRedrawRow(window, kLIST, row);
    }
    return 1;
  }
  // Item 1 is OK. The boxes are read before the standard handling below gets the hit, while their
  // values can still be asked for.
  if (message == kPP_MSG_HIT && b == 1 && ui->elementGetValue) {
    d->choice.cr = ui->elementGetValue(window, kCR) ? 1 : 0;
    d->choice.lf = ui->elementGetValue(window, kLF) ? 1 : 0;
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

}  // namespace

// The field array is marked and reordered in place, even if the dialog is then cancelled. Format
// and line ends are handed back after OK alone. ZTB_EXCHANGE_EXPORT passes a copy of the fields
// that it frees on cancel.
bool ZTB_EXCHANGE_EXPORT_DLG(ZTBCURSOR* cursor, u16* format, ZTBFIELD* fields, u8* cr, u8* lf) {
  const QVUISERVICES* ui = QV_UI();
  if (!cursor || !format || !fields || !cr || !lf || !_HAS_UI() || !ui->dlgDo) return false;
  _EXPORT_DLG d{cursor, {*format ? *format : u16(kZTB_EXCHANGE_TEXT), fields, cursor->desc.fieldCount, *cr, *lf}};
  if (ui->dlgDo(kEXPORT_DIALOG, 16, _EXPORT_DLG_HOOK, &d) != 1) return false;
  *format = d.choice.format;
  *cr = d.choice.cr;
  *lf = d.choice.lf;
  return true;
}

// ---- import: column mapping ----

namespace {

struct _LINE_GRAB {
  u32 wanted = 0;           // the line whose columns are taken
  u32 line = 0;
  // Tells a line that was reached from a file that ended before it.
  bool found = false;
  std::vector<std::string> texts;
};

u8 _GRAB_LINE(PARS*, PARS_COLUMN* columns, u16 count, void* refcon) {
  _LINE_GRAB* g = static_cast<_LINE_GRAB*>(refcon);
  // Answering 1 asks for the next line and 0 ends the parse. With wanted = 2, the first two calls
  // pass and the third takes the columns.
  if (g->line++ != g->wanted) return 1;
  g->found = true;
  for (u16 i = 0; i < count; i++) g->texts.emplace_back(reinterpret_cast<const char*>(columns[i].text + 1), columns[i].text[0]);
  return 0;
}

// The file is parsed from its start on each call, so stepping back costs no more bookkeeping than
// stepping forward. The caller's texts are replaced on success alone.
bool _READ_LINE(QVFSSPEC* file, u32 line, std::vector<std::string>* texts) {
  PARS* p = PARS_NEW(file, 0, 0, nullptr);
  if (!p) return false;
  _LINE_GRAB g;
  g.wanted = line;
  const bool parsed = PARS_FILE_TAB_DELIMITED(p, _GRAB_LINE, &g);
  PARS_DISPOSE(p);
  if (!parsed || !g.found) return false;
  texts->swap(g.texts);
  return true;
}

void _SET_TEXT(ZTBIMPORTCOLUMN* c, const std::string& s) {
  // A Pascal string's length must fit its one leading byte, so longer column texts are cut to 255
  // characters.
  const size_t n = s.size() < 255 ? s.size() : 255;
  c->text[0] = u8(n);
  std::memcpy(c->text + 1, s.data(), n);
}

}  // namespace

// Columns are matched to fields by header name first and by position second. The state must be
// zeroed or come from an earlier call, because its old columns are released at the start.
bool _ZTB_EXCHANGE_IMPORT_PREPARE(ZTBCURSOR* cursor, QVFSSPEC* file, ZTBIMPORTSTATE* state) {
  if (!cursor || !file || !state) return false;
  _ZTB_EXCHANGE_IMPORT_FREE(state);
  std::vector<std::string> header;
  if (!_READ_LINE(file, 0, &header) || header.empty()) return false;
  // The cast loses nothing: the texts come from a single _GRAB_LINE call, whose column count is
  // itself a u16.
  const u16 n = u16(header.size());
  state->columns = static_cast<ZTBIMPORTCOLUMN*>(MEM_NEW_PTR(u32(n) * sizeof(ZTBIMPORTCOLUMN), kMEM_CLEAR));
  if (!state->columns) return false;
  state->columnCount = n;
  state->previewLine = 0;
  const ZTBDESC* d = &cursor->desc;
  // Marks the fields already taken, so that this mapping gives no field to two columns.
  std::vector<bool> named(d->fieldCount, false);
  for (u16 i = 0; i < n; i++) {
    ZTBIMPORTCOLUMN* c = &state->columns[i];
    _SET_TEXT(c, header[i]);
    if (!c->text[0]) continue;
    // Starts at 1, so field 0 cannot be matched; the user can still choose it in the dialog.
    for (u16 k = 1; k < d->fieldCount; k++) {
      if (!named[k] && STR_COMPARE_CASE(d->fields[k].name, c->text) == 0) {
        c->fieldId = d->fields[k].id;
        named[k] = true;
        break;
      }
    }
  }
  // Runs after all names are settled, so a guess by position cannot take a field that a later
  // column names. With fields 1 Name and 2 City, a header of Name and Town maps Name by name, then
  // Town to field 2 because that is still free.
  for (u16 i = 0; i < n; i++) {
    ZTBIMPORTCOLUMN* c = &state->columns[i];
    const u32 k = u32(i) + 1;
    if (c->fieldId || !c->text[0] || k >= d->fieldCount || named[k] || (d->fields[k].flags & kZTB_FF_HIDDEN)) continue;
    c->fieldId = d->fields[k].id;
    named[k] = true;
  }
  return true;
}

void _ZTB_EXCHANGE_IMPORT_FREE(ZTBIMPORTSTATE* state) {
  if (!state) return;
  MEM_DISPOSE_PTR(&state->columns);
  state->columnCount = 0;
  state->previewLine = 0;
}

bool _ZTB_EXCHANGE_IMPORT_PREVIEW(QVFSSPEC* file, ZTBIMPORTSTATE* state, i16 step) {
  if (!file || !state || !state->columns) return false;
  const i64 target = i64(state->previewLine) + step;
  std::vector<std::string> texts;
  if (target < 0 || target > 0xFFFFFFFFll || !_READ_LINE(file, u32(target), &texts)) {
    SYS_BEEP(1);
    return false;
  }
  state->previewLine = u32(target);
  // Only the sample texts change, not the mapping. Columns the line does not have are blanked, and
  // texts beyond the header's columns are ignored.
  for (u16 i = 0; i < state->columnCount; i++) _SET_TEXT(&state->columns[i], i < texts.size() ? texts[i] : std::string());
  return true;
}

void _ZTB_EXCHANGE_IMPORT_MAP(ZTBCURSOR* cursor, ZTBIMPORTSTATE* state, u16 column, u16 item) {
  if (!cursor || !state || !state->columns || column >= state->columnCount) return;
  u32 id = 0;
  // Items 1 and 2 and items past the last field clear the mapping. Item 3 is field 0, so item 5
  // maps field 2.
  if (item >= 3 && u32(item - 3) < cursor->desc.fieldCount) id = cursor->desc.fields[item - 3].id;
  state->columns[column].fieldId = id;
}

// ---- import dialog ----

namespace {

typedef struct _IMPORT_DLG {
  ZTBCURSOR* cursor;
  QVFSSPEC* file;
  ZTBIMPORTSTATE* state;
} _IMPORT_DLG;

constexpr u16 kIMPORT_LIST = 3, kIMPORT_BACK = 8, kIMPORT_FORWARD = 9;

void _IMPORT_CELL(void* refcon, u32 row, u16 column, QVROWCELL* cell) {
  const _IMPORT_DLG* d = static_cast<const _IMPORT_DLG*>(refcon);
  cell->text[0] = 0;
  if (!d || row == kQV_ROWS_HEADER || row >= d->state->columnCount) return;
  const ZTBIMPORTCOLUMN& c = d->state->columns[row];
  if (column == 0) {
    if (c.fieldId) {
      cell->text[0] = 1;
      cell->text[1] = kCHECK_MARK;
    }
    return;
  }
  if (column == 1) {
    STR_COPY(cell->text, c.text);
    return;
  }
  // the mapped field's name, "-" when none (or when the field has gone from the table)
  const ZTBFIELD* f = c.fieldId ? ZTB_CURS_GET_FIELD(d->cursor, c.fieldId) : nullptr;
  if (f) STR_COPY(cell->text, f->name);
  else STR_COPY(cell->text, reinterpret_cast<ConstStringPtr>("\x01-"));
}

// Lets the list callback reach the cursor, as it gets nothing but an untyped pointer and a row.
struct _FIELD_LIST {
  const ZTBCURSOR* cursor;
};

// The first row "do not import", then every field name (field 0 first); rows from 0.
void _FIELD_ROW(const void* list, u16 index, StringPtr text) {
  const _FIELD_LIST* l = static_cast<const _FIELD_LIST*>(list);
  text[0] = 0;
  if (index == 0) GET_IND_STRING(text, kSTRINGS, 6);
  else if (l && u32(index - 1) < l->cursor->desc.fieldCount) STR_COPY(text, l->cursor->desc.fields[index - 1].name);
}

// A click on a column's row chooses its field; 8 and 9 step the preview line.
u32 _IMPORT_DLG_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  _IMPORT_DLG* d = static_cast<_IMPORT_DLG*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (!d) return 0;
  if (message == kPP_MSG_SETUP) {
    const u16 widths[3] = {20, 150, 300};
    if (ui->rowViewColumns)
      ui->rowViewColumns(window, kIMPORT_LIST, _ROW_HEIGHT(), 3, widths, 0, _IMPORT_CELL, nullptr, d);
    if (ui->rowViewSetColumns) ui->rowViewSetColumns(window, kIMPORT_LIST, 3, nullptr, widths);
    if (ui->rowViewSetCount) ui->rowViewSetCount(window, kIMPORT_LIST, d->state->columnCount);
    Str255 label;
    GET_IND_STRING(label, kSTRINGS, 7);
    if (ui->elementSetTitle) ui->elementSetTitle(window, 11, label);
    return 0;
  }
  if (message == kPP_MSG_HIT && b == kIMPORT_LIST) {
    if (ui->rowViewClick) ui->rowViewClick(window, kIMPORT_LIST);
    u32 row = 0;
    if (!ui->rowViewSelected || ui->rowViewSelected(window, kIMPORT_LIST, &row, 1) != 1 ||
        row >= d->state->columnCount || !ui->askListItem)
      return 1;
    const _FIELD_LIST list{d->cursor};
    // List rows count from 1 here: row 1 is "do not import" and field i stands in row i + 2. A
    // column mapped to field 3 opens at row 5; choosing row 5 again passes item 6, which
    // _ZTB_EXCHANGE_IMPORT_MAP turns back into field 3.
    u16 current = 1;
    for (u16 i = 0; i < d->cursor->desc.fieldCount; i++)
      if (d->state->columns[row].fieldId && d->cursor->desc.fields[i].id == d->state->columns[row].fieldId)
        current = u16(i + 2);
    Str255 title;
    STR_COPY(title, d->state->columns[row].text);
    // An answer of 0 matches neither case below and leaves the mapping as it was.
    const u16 chosen = ui->askListItem(title, u16(d->cursor->desc.fieldCount + 1), current, _FIELD_ROW, &list);
    // list row 1 is the menu's item 1 (not imported), row k + 2 the menu's item k + 3 (field k)
    if (chosen == 1) _ZTB_EXCHANGE_IMPORT_MAP(d->cursor, d->state, u16(row), 1);
    else if (chosen >= 2) _ZTB_EXCHANGE_IMPORT_MAP(d->cursor, d->state, u16(row), u16(chosen + 1));
    if (ui->rowViewRedrawRow) ui->rowViewRedrawRow(window, kIMPORT_LIST, row);
    return 1;
  }
  if (message == kPP_MSG_HIT && (b == kIMPORT_BACK || b == kIMPORT_FORWARD)) {
    // When the step is refused the texts stay as they were, so redrawing all rows is right in both
    // cases.
    _ZTB_EXCHANGE_IMPORT_PREVIEW(d->file, d->state, b == kIMPORT_BACK ? -1 : 1);
    if (ui->rowViewRedrawRow) ui->rowViewRedrawRow(window, kIMPORT_LIST, kQV_ROWS_ALL);
    return 1;
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

}  // namespace

// The mapping is changed directly in the caller's state. Without a user interface the answer is
// false, so an import with no one to ask must be called with quiet set.
bool ZTB_EXCHANGE_IMPORT_DLG(ZTBCURSOR* cursor, QVFSSPEC* file, ZTBIMPORTSTATE* state) {
  const QVUISERVICES* ui = QV_UI();
  if (!cursor || !file || !state || !_HAS_UI() || !ui->dlgDo) return false;
  _IMPORT_DLG d{cursor, file, state};
  return ui->dlgDo(kIMPORT_DIALOG, 16, _IMPORT_DLG_HOOK, &d) == 1;
}

// ---- import ----

namespace {

u32 _SWAP32(u32 v) { return __builtin_bswap32(v); }

// The file's byte order against ours, from its first word.
enum class _ORDER { kNONE, kSAME, kREVERSED };

// The tag reads correctly, byte-swapped or as something else. The last case means that it is not
// an exchange file at all.
_ORDER _ORDER_OF(u32 tag) {
  if (tag == kZTB_EXCHANGE_SWIX) return _ORDER::kSAME;
  if (tag == _SWAP32(kZTB_EXCHANGE_SWIX)) return _ORDER::kREVERSED;
  return _ORDER::kNONE;
}

u64 _LEFT(FTREF* ref) {
  const u64 eof = FT_GET_EOF(ref);
  // A position at or past the end counts as nothing left; a plain subtraction would wrap to a huge
  // size.
  return ref->logicalPos < eof ? eof - ref->logicalPos : 0;
}

bool _READ_BLOCK(FTREF* ref, bool reversed, ZTBEXCHANGEBLOCK* b) {
  if (_LEFT(ref) < sizeof *b || !FT_R_READOBJ(ref, sizeof *b, b)) return false;
  if (reversed) {
    b->tag = _SWAP32(b->tag);
    b->value = _SWAP32(b->value);
    b->count = _SWAP32(b->count);
  }
  return true;
}

// The file's field records describe the importing cursor's layout: the same fields (in any order,
// since the export dialog reorders them) at the same places with the same types and sizes.
bool _SAME_LAYOUT(const ZTBDESC* d, const ZTBFIELD* fields, u32 count) {
  // Settled first, which also bounds the vector below by the table's own field count.
  if (count != d->fieldCount) return false;
  std::vector<bool> seen(count, false);
  for (u32 i = 0; i < count; i++) {
    u16 k = 0;
    while (k < d->fieldCount && d->fields[k].id != fields[i].id) k++;
    // With equal counts, refusing a repeated field makes the match one to one, so no field of the
    // table can be missing from the file.
    if (k == d->fieldCount || seen[k]) return false;
    seen[k] = true;
    const ZTBFIELD& f = d->fields[k];
    // Names and flags are not compared, because they do not affect where a value lies in the
    // record.
    if (f.type != fields[i].type || f.offset != fields[i].offset || f.size != fields[i].size) return false;
  }
  return true;
}

// Expects the file to stand just after its first block, which ZTB_EXCHANGE_IMPORT has read to find
// the byte order.
bool _IMPORT_NATIVE(ZTBCURSOR* c, FTREF* ref, bool reversed) {
  ZTBEXCHANGEBLOCK b;
  if (!_READ_BLOCK(ref, reversed, &b) || b.tag != kZTB_EXCHANGE_FIEL || b.value != sizeof(ZTBFIELD)) {
    _LOG("Import: ", "no field records in the exchange file");
    return false;
  }
  // The product is formed in 64 bits and tested before the vector is made, so a wrong count in the
  // file cannot cause a huge allocation.
  if (u64(b.count) * sizeof(ZTBFIELD) > _LEFT(ref)) {
    _LOG("Import: ", "field records pass the end of the exchange file", b.count);
    return false;
  }
  std::vector<ZTBFIELD> fields(b.count);
  if (b.count && !FT_R_READOBJ(ref, u32(b.count * sizeof(ZTBFIELD)), fields.data())) return false;
  // The comparison below needs host order, so the field records are swapped first.
  if (reversed && b.count) _ZTB_SWIXEL_FIELD(fields.data(), b.count);
  if (!_SAME_LAYOUT(&c->desc, fields.data(), b.count)) {
    _LOG("Import: ", "the exchange file's fields do not match the table", c->desc.tableId);
    return false;
  }
  if (!_READ_BLOCK(ref, reversed, &b) || b.tag != kZTB_EXCHANGE_DATA) {
    _LOG("Import: ", "no record block in the exchange file");
    return false;
  }
  const u32 rs = c->desc.recordSize;
  const u64 bytes = u64(b.count) * rs;
  // The records must fill the rest of the file exactly: 3 records of 100 bytes need 300 bytes
  // left, and 299 or 301 are refused. The second test keeps the length within the 32 bits of the
  // read call.
  if (bytes != _LEFT(ref) || bytes > 0xFFFFFFFFu) {
    _LOG("Import: ", "the exchange file's records do not have the table's record size", b.count);
    return false;
  }
  if (b.count == 0) return true;
  // The read below trusts this buffer to hold b.count records, so the selection's count is checked
  // as well as the call's answer.
  if (!ZTB_CURS_SELECTION_CREATE(c, b.count, 0) || c->selectionCount != b.count || !c->selection) return false;
  if (!FT_R_READOBJ(ref, u32(bytes), c->selection)) {
    _LOG("Import: ", "the exchange file could not be read");
    return false;
  }
  // The conversion works on the records in place and must come before the insert, which takes them
  // as they are.
  if (reversed) _ZTB_SWIXEL_RECORDS(&c->desc, c->selection, b.count, 1);
  // The insert job keeps its own copy of the records and may end after this cursor is gone.
  if (!ZTB_CURS_SELECTION_INSERT(c, 0)) {
    _LOG("Import: ", "the records could not be inserted", b.count);
    return false;
  }
  return true;
}

struct _TEXT_IMPORT {
  ZTBCURSOR* cursor;
  const ZTBIMPORTSTATE* state;
  // Counts the lines seen, including the header and empty ones, so that logged numbers match the
  // file.
  u32 line = 0;
  u32 failed = 0;
};

void _STORE_COLUMN(ZTBCURSOR* c, u32 fieldId, ConstStringPtr text) {
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(c, fieldId);
  if (!f) return;  // the field left the table since the mapping was made
  Str255 t;
  // The call below gets a copy, so that text still holds the file's characters for the conversion
  // that follows.
  std::memcpy(t, text, text[0] + 1u);
  // A nonzero answer means that the value has been dealt with, and the standard conversion is
  // skipped.
  if (_ZTB_CALL_STRING_TO_RECORD(c, 0, f, t)) return;
  // At least one byte, so that data() is a usable address even for a field of size 0. The zeros
  // fill whatever the conversion does not write.
  std::vector<u8> value(f->size ? f->size : 1, 0);
  if (ZTB_CURS_STRING_TO_FIELD_DATA(c, fieldId, text, value.data()))
    ZTB_CURS_FIELD_SET_EXTENDED(c, kZTB_SELECTION, fieldId, 0, value.data(), f->size, 0);
}

// One line of the file: the header line and empty lines carry no record.
u8 _TEXT_LINE(PARS*, PARS_COLUMN* columns, u16 count, void* refcon) {
  _TEXT_IMPORT* t = static_cast<_TEXT_IMPORT*>(refcon);
  const u32 line = t->line++;
  if (line == 0 || (count == 1 && columns[0].text[0] == 0)) return 1;
  ZTBCURSOR* c = t->cursor;
  // Columns beyond the header's have no mapping and are ignored; a shorter line leaves its missing
  // columns unset.
  for (u16 i = 0; i < count && i < t->state->columnCount; i++) {
    if (t->state->columns[i].fieldId) _STORE_COLUMN(c, t->state->columns[i].fieldId, columns[i].text);
    // Storing a value can run table hooks, so the cursor and its selection are checked again after
    // each column. Without them the parse stops.
    if (!_ZTB_CURS_EXISTS(c) || !c->selection) return 0;
  }
  ZTB_CURS_FIELD_SET_BY_VAL(c, kZTB_SELECTION, kHEADER_FIELD, 0, ZTB_CURS_GET_NEW_ID(c));
  // A line that fails is counted and logged, and the import goes on with the next. Since line
  // counts from 0, the first line after the header is logged as 2.
  if (!ZTB_CURS_SELECTION_INSERT(c, 1)) {
    if (!_ZTB_CURS_EXISTS(c)) return 0;
    t->failed++;
    _LOG("Import: ", "a line could not be inserted; line", line + 1);
  }
  return 1;
}

// One selection record serves for all lines. A false answer does not mean that nothing was
// imported: lines inserted before or after a failed one stay in the table.
bool _IMPORT_TEXT(ZTBCURSOR* c, QVFSSPEC* file, const ZTBIMPORTSTATE* state) {
  if (!ZTB_CURS_SELECTION_CREATE(c, 1, 0)) return false;
  PARS* p = PARS_NEW(file, 0, 0, nullptr);
  if (!p) return false;
  _TEXT_IMPORT t{c, state};
  const bool parsed = PARS_FILE_TAB_DELIMITED(p, _TEXT_LINE, &t);
  PARS_DISPOSE(p);
  if (t.failed) _LOG("Import: ", "lines not imported", t.failed);
  return parsed && t.failed == 0;
}

// The three format names (strings 8 to 10 of the list); rows from 0.
void _FORMAT_ROW(const void*, u16 index, StringPtr text) {
  text[0] = 0;
  if (index < 3) GET_IND_STRING(text, kSTRINGS, i16(8 + index));
}

// The user picks the format from the list of the three formats; false when cancelled or when there
// is no one to ask.
bool _ASK_FORMAT(u16* format) {
  const QVUISERVICES* ui = QV_UI();
  if (!format || !_HAS_UI() || !ui->askListItem) return false;
  Str255 prompt;
  GET_IND_STRING(prompt, kSTRINGS, 3);
  // The answer is the chosen row counted from 1 and serves directly as the format number, so the
  // order of the three names must follow the formats.
  const u16 chosen = ui->askListItem(prompt, 3, 1, _FORMAT_ROW, nullptr);
  if (chosen < 1 || chosen > 3) return false;
  *format = chosen;
  return true;
}

bool _IMPORT_BY_HOOKS(u32 baseId, u32 tableId, CLS_CLIENT* client, QVFSSPEC* file, u16 format) {
  // The top bit of the format selects the other cursor flags: 0x8001 is negative as an i16 and
  // gives 3, while 0x0010 gives 2.
  const u32 flags = i16(format) < 0 ? 3 : 2;
  ZTBCURSOR* c = ZTB_CURS_NEW(baseId, tableId, flags, client, nullptr, 0);
  if (!c) return false;
  const bool ok = _ZTB_CALL_EXCHANGE_IMPORT(c, file) != 0;
  ZTB_CURS_DISPOSE(&c);
  return ok;
}

}  // namespace

bool ZTB_EXCHANGE_IMPORT(u32 baseId, u32 tableId, CLS_CLIENT* client, QVFSSPEC* file, u16 format, u8 quiet) {
  QVFSSPEC picked{};
  if (!file) {
    Str255 prompt;
    GET_IND_STRING(prompt, kSTRINGS, 2);
    if (!FT_SFOPEN(&picked, prompt, nullptr, -1)) return false;
    file = &picked;
  }
  if (format == kZTB_EXCHANGE_ASK) {
    // The table's hooks may recognise the file first. The user is asked only if they leave the
    // question open.
    format = _ZTB_CALL_EXCHANGE_TEST(baseId, tableId, file);
    if (format == kZTB_EXCHANGE_ASK && !_ASK_FORMAT(&format)) return false;
  }
  // Formats outside the built-in range belong to the hooks, which get a cursor and the file and do
  // the whole import.
  if (format < kZTB_EXCHANGE_TEXT || format > kZTB_EXCHANGE_NATIVE) {
    return _IMPORT_BY_HOOKS(baseId, tableId, client, file, format);
  }
  if (format == kZTB_EXCHANGE_FORMAT2) return false;

  if (format == kZTB_EXCHANGE_NATIVE) {
    FTREF* ref = nullptr;
    if (!FT_R_OPEN_EXTENDED(file, &ref, 0) || !ref) return false;
    ZTBEXCHANGEBLOCK first;
    _ORDER order = _ORDER::kNONE;
    // Read unswapped, since the byte order is not known until the tag has been looked at.
    if (_READ_BLOCK(ref, false, &first)) order = _ORDER_OF(first.tag);
    if (order == _ORDER::kNONE) {
      FT_R_CLOSE(&ref);
      _LOG("Import: ", "not an exchange file");
      return false;
    }
    const bool reversed = order == _ORDER::kREVERSED;
    // The first block was read as it stands in the file, so its flags word still has to be swapped
    // here.
    const u32 fileFlags = reversed ? _SWAP32(first.value) : first.value;
    // Of the file's flags only the kZTB_CF_STORED bits are let through; the rest of the cursor's
    // flags are decided here.
    ZTBCURSOR* c = ZTB_CURS_NEW(baseId, tableId, kZTB_CF_NO_ECHO | (fileFlags & kZTB_CF_STORED), client, nullptr, 0);
    // A missing cursor skips the import but not the clean-up below, so the file is closed either
    // way.
    const bool ok = c && _IMPORT_NATIVE(c, ref, reversed);
    FT_R_CLOSE(&ref);
    ZTB_CURS_DISPOSE(&c);
    return ok;
  }

  ZTBCURSOR* c = ZTB_CURS_NEW(baseId, tableId, kZTB_CF_NO_ECHO, client, nullptr, 0);
  if (!c) return false;
  ZTBIMPORTSTATE state{};
  state.format = format;
  bool ok = _ZTB_EXCHANGE_IMPORT_PREPARE(c, file, &state);
  // A quiet import uses the mapping that _ZTB_EXCHANGE_IMPORT_PREPARE worked out, without showing
  // it to the user.
  if (ok && !quiet) ok = ZTB_EXCHANGE_IMPORT_DLG(c, file, &state);
  ok = ok && _IMPORT_TEXT(c, file, &state);
  _ZTB_EXCHANGE_IMPORT_FREE(&state);
  ZTB_CURS_DISPOSE(&c);
  return ok;
}

// ---- print ----

bool ZTB_EXCHANGE_PRINT(ZTBCURSOR* cursor, u8 set, ConstStringPtr title) {
  if (!cursor || !title || !cursor->desc.fields) return false;
  u32 ids[kPRINT_FIELDS];
  u16 n = 0;
  // Takes the visible fields in table order until the id array is full.
  for (u16 i = 0; i < cursor->desc.fieldCount && n < kPRINT_FIELDS; i++) {
    if (!(cursor->desc.fields[i].flags & kZTB_FF_HIDDEN)) ids[n++] = cursor->desc.fields[i].id;
  }
  void* page = nullptr;
  if (!ZTB_HTML_CURSOR_TO_HTML_PAGE(cursor, nullptr, &page, title, set, ids, n, 2, kZTB_HTML_HEADER)) {
    MEM_DISPOSE_PTR(&page);
    return false;
  }
  // A file of our own in the temporary-items folder: made with a fresh name and only for us, so
  // nobody else's file (or link) is ever written through.
  QVFSSPEC folder{};
  std::string path;
  if (!FT_GET_SYSTEM_PATH(9, &folder, nullptr) || !FT_SPEC_TO_HOST_PATH(&folder, &path)) {
    MEM_DISPOSE_PTR(&page);
    return false;
  }
  path += "/tavik-print-XXXXXX.html";
  // mkstemps writes the final name into its argument, so it needs a changeable, zero-ended copy of
  // the path.
  std::vector<char> name(path.begin(), path.end());
  name.push_back(0);
  // The 5 is the length of ".html", the part after the X characters that must stay unchanged.
  const int fd = mkstemps(name.data(), 5);
  if (fd < 0) {
    MEM_DISPOSE_PTR(&page);
    _LOG("Print: ", "no temporary file");
    return false;
  }
  // Holds the real name from here on, which both printing and the removal at the end need.
  path = name.data();
  const u8* bytes = static_cast<const u8*>(page);
  u32 left = MEM_GET_SIZE_PTR(page);
  bool ok = true;
  // A write may take fewer bytes than asked: of 10000 bytes, a first write of 4096 leaves 5904 for
  // the next round. An answer of 0 or below ends the loop as a failure.
  while (ok && left) {
    const ssize_t w = write(fd, bytes, left);
    ok = w > 0;
    if (ok) {
      bytes += w;
      left -= u32(w);
    }
  }
  // close stands first so that the descriptor is released even after a failed write. Its own
  // failure counts too, as an error can show up that late.
  ok = close(fd) == 0 && ok;
  MEM_DISPOSE_PTR(&page);
  QVFSSPEC doc{};
  if (ok && FT_SPEC_FROM_HOST_PATH(path, &doc, 0)) {
    const u32 type = kTEXT_TYPE, creator = FOURCC("MSIE");
    FT_SET_TYPE_CREATOR(&doc, &type, &creator);
    ok = _QV_PROC_MAC_LAUNCH_OR_PRINT_DOC(&doc, 1);
  } else {
    ok = false;
  }
  if (!ok) _LOG("Print: ", "the page could not be printed");
  // The print spooler has taken its copy once the print program returned.
  unlink(path.c_str());
  return ok;
}
