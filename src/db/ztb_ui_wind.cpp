// The database's table windows and the binding of a cursor's set to a row view (see the header).
// A window's state and every binding are found again by a slot number, which the cursor hooks
// carry as their refcon: a hook that fires after its window has gone finds nothing.
#include "db/ztb_ui_wind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_exchange.h"
#include "db/ztb_hook.h"
#include "db/ztb_query.h"
#include "db/ztb_ui_query.h"
#include "db/ztb_ui_rec.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"

namespace {

constexpr i16 kTEXTS = 9206;
constexpr i16 kALERTS = 9207;
enum : i16 {
  kS_FLAVOR_TEXT = 1,
  kS_DELETE_QUESTION = 2,
  kS_QUERY_MEMORY = 13,
  kS_QUERY = 14,
  kS_FIND = 20,
  kS_STOP = 21,
};
constexpr i16 kA_DELETE_VETO = 4;

// The pointer numbers form a ring that steps once every kBUSY_STEP ticks while a query runs: 9200,
// 9201 and so on up to 9205, then 9200 again.
constexpr u16 kBUSY_FIRST = 9200, kBUSY_LAST = 9205;
constexpr u32 kBUSY_STEP = 15;  // ticks
constexpr u32 kCF_NO_FIRST_QUERY = 0x40;
constexpr u32 kCF_NO_SORT_DRAG = 0x10000;
constexpr u32 kTF_QUERY_ALL = 0x8;
constexpr u32 kTF_PRESS_FIND = 0x100;
constexpr u32 kFLAVOR_ZTBU = FOURCC("ZTBU");
constexpr u32 kFLAVOR_DATA = FOURCC("DATA");
constexpr u32 kFLAVOR_FIEL = FOURCC("FIEL");
constexpr u32 kFLAVOR_TEXT = FOURCC("TEXT");
constexpr u32 kFLAVOR_ANY = FOURCC("****");
// The cap on the field count of a dropped FIEL flavour keeps the later u16 cast of that count from
// losing anything.
constexpr u32 kMAX_DROP_FIELDS = 4096;

// Window messages.
enum : i16 {
  kWM_CLOSE = 3,
  kWM_DRAW = 10,
  kWM_HIT = 14,
  kWM_INIT = 18,
  kWM_DISPOSE = 19,
  kWM_WILL_CLOSE = 20,
  kWM_IDLE = 22,
  kWM_CURSOR = 23,
  kWM_DROP = 36,
  kWM_ROW_MOVE = 37,
  kWM_COPY = 53,
  kWM_PASTE = 54,
  kWM_CUT = 55,
  kWM_SELECT_ALL = 56,
  kWM_CLEAR = 57,
  kWM_FIND = 60,
  kWM_PRINT = 66,
  kWM_EXPORT = 69,
  kWM_IMPORT = 70,
};

// The row view's click answers.
constexpr i32 kCLICK_DOUBLE = 5;
constexpr i32 kCLICK_COLUMN_MENU = 8;

// One state per table window, allocated zeroed by ZTB_UI_WIND_ATTACH and freed when the window
// gets kWM_DISPOSE. Its embedded rv is handed to the row view as a plain pointer, so the state
// must not move or be freed while the row view can still call back.
typedef struct WINDSTATE {
  QVWIND* window;
  ZTBCURSOR* cursor;
  ZTBUIRV rv;
  // When set, ZTB_UI_WIND_DETTACH disposes the cursor along with the window; otherwise the cursor
  // stays with whoever opened the window.
  u8 ownsCursor;
  u8 hideOnClose;
  // Set once the cursor announces its own end. From then on the detach only forgets its pointers
  // and neither removes hooks nor disposes the cursor.
  u8 cursorGone;
  u8 busy;
  // Within kBUSY_FIRST to kBUSY_LAST while busy is set, and 0 otherwise.
  u16 busyPointer;
  u32 nextStep;
  Str255 title;     // the window's own title, kept the first time a query starts
  u8 titleKept;
  // Set at kWM_INIT and consumed by the first kWM_IDLE, so an automatic query starts only once the
  // window is up.
  u8 firstQueryPending;
  u32 slot;
} WINDSTATE;

const QVUISERVICES* UI() { return QV_UI(); }

// ---- slots ----

std::vector<ZTBUIRV*> gBindings;   // slot n - 1
std::vector<WINDSTATE*> gWindows;  // slot n - 1

// Reuses the first empty place before growing the list: with A, null, B the new entry gets slot 2.
// Numbers start at 1, so 0 can mean unbound. Because a number can come back for another object,
// the hooks also compare the cursor after the lookup.
template <class T>
u32 _TAKE_SLOT(std::vector<T*>& v, T* p) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!v[i]) {
      v[i] = p;
      return u32(i + 1);
    }
  v.push_back(p);
  return u32(v.size());
}

template <class T>
T* _SLOT(const std::vector<T*>& v, u32 slot) {
  return slot && slot <= v.size() ? v[slot - 1] : nullptr;
}

template <class T>
void _FREE_SLOT(std::vector<T*>& v, u32 slot) {
  if (slot && slot <= v.size()) v[slot - 1] = nullptr;
}

// The class test comes first, so windows of other kinds are turned away without a search. A state
// has no window until kWM_INIT sets it, so it can't be found this way before then.
WINDSTATE* _STATE_OF(QVWIND* w) {
  if (!w || !UI()->windowClass || UI()->windowClass(w) != kZTB_UI_CLASS) return nullptr;
  for (WINDSTATE* s : gWindows)
    if (s && s->window == w) return s;
  return nullptr;
}

void _TEXT(StringPtr text, i16 index) { GET_IND_STRING(text, kTEXTS, index); }

void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (element && UI()->elementSetState) UI()->elementSetState(w, element, on ? 1 : 0);
}

bool _MEMORY_ONLY(const ZTBCURSOR* c) { return c && (c->flags & kZTB_CF_UNMOUNTED); }

// The action numbers used here are 11 for export, 12 for adding records (new, import, accepting
// drops), 13 for deleting and 14 for editing.
bool _RIGHT(ZTBCURSOR* c, i16 action) { return ZTB_CURS_GET_ACTION_ACCESS(c, action); }

// Fields past kZTB_UI_MAX_COLUMNS get no column. Column numbers are checked against this count and
// not against the field count.
u16 _COLUMNS(const ZTBCURSOR* c) { return u16(std::min<u32>(c->desc.fieldCount, kZTB_UI_MAX_COLUMNS)); }

u32 _COUNT(ZTBUIRV* rv) { return rv->cursor ? ZTB_CURS_RECORD_COUNT(rv->cursor, u8(rv->set)) : 0; }

// Gives the place of the field among the sort keys, 0 being the first key, or -1 if the cursor
// isn't sorted by it.
i32 _SORT_KEY(const ZTBCURSOR* c, u16 fieldIndex) {
  for (u16 i = 0; c->sortKeys && i < c->sortKeyCount; ++i)
    if (c->sortKeys[i].field == fieldIndex) return i;
  return -1;
}

// The column words: hidden from the field's flag bit 0, sort marks from the cursor's keys.
void _SET_COLUMN_WORDS(ZTBUIRV* rv) {
  ZTBCURSOR* c = rv->cursor;
  if (!c || !UI()->rowViewSetColumns) return;
  const u16 n = _COLUMNS(c);
  if (!n) return;
  std::vector<u16> words(n);
  for (u16 i = 0; i < n; ++i) {
    // The low bits hold the column number, bits 13 and 14 the sort mark (1 ascending, 2
    // descending) and bit 15 the hidden mark. Column 3 sorted descending gives 0x4003, and 0xC003
    // if it is hidden as well.
    u16 w = i;
    if (rv->hidden & (1u << i)) w |= 0x8000;
    const i32 k = _SORT_KEY(c, i);
    if (k >= 0) w |= u16((c->sortKeys[k].descending ? 2 : 1) << 13);
    words[i] = w;
  }
  UI()->rowViewSetColumns(rv->window, rv->list, n, words.data(), nullptr);
}

void _REDRAW(ZTBUIRV* rv, u32 row = kQV_ROWS_ALL) {
  if (UI()->rowViewRedrawRow) UI()->rowViewRedrawRow(rv->window, rv->list, row);
}

// Always goes together with lastCount, which the cursor hook compares with the next count to tell
// whether the list grew.
void _SET_COUNT(ZTBUIRV* rv) {
  const u32 n = _COUNT(rv);
  if (UI()->rowViewSetCount) UI()->rowViewSetCount(rv->window, rv->list, n);
  rv->lastCount = n;
}

void _FIT(ZTBUIRV* rv) {
  if (UI()->rowViewFitColumns) UI()->rowViewFitColumns(rv->window, rv->list);
}

// The refcon here is the binding itself and not a slot number. After a detach its cursor is null,
// and ZTB_UI_RV_CELL_TEXT then answers with empty text.
void _CELL(void* refcon, u32 row, u16 column, QVROWCELL* cell) {
  ZTBUIRV* rv = static_cast<ZTBUIRV*>(refcon);
  u8 bold = 0;
  ZTB_UI_RV_CELL_TEXT(rv, row, column, cell->text, &bold);
  cell->bold = bold;
}

// The custom cell-draw hooks may draw a cell themselves (its background is painted already).
u8 _CELL_DRAW(void* refcon, u32 row, u16 column, void* gdi, const QVRECT* cell) {
  ZTBUIRV* rv = static_cast<ZTBUIRV*>(refcon);
  ZTBCURSOR* c = rv ? rv->cursor : nullptr;
  // Answering 0 leaves the cell to the row view's own drawing.
  if (!c || column >= _COLUMNS(c) || row >= _COUNT(rv)) return 0;
  return _ZTB_CALL_CUSTOM_RV_DRAW(c, row, u8(rv->set), &c->desc.fields[column], cell, gdi, column);
}

u8 _SORT_PROC(void* refcon, u16 column, u8 ascending) {
  // a second click on an ascending column sorts it descending
  return ZTB_UI_RV_SORT(static_cast<ZTBUIRV*>(refcon), column, ascending) ? 1 : 0;
}

i32 _DRAG_PROC(void* refcon) {
  ZTB_UI_RV_DRAG(static_cast<ZTBUIRV*>(refcon));
  return 1;
}

// The buffer is sized for every record being selected and then cut to the number reported. The
// result is a snapshot: later changes to the list or the selection don't alter it.
std::vector<u32> _SELECTED(ZTBUIRV* rv) {
  std::vector<u32> rows(_COUNT(rv));
  u32 n = 0;
  if (!rows.empty() && UI()->rowViewSelected) n = UI()->rowViewSelected(rv->window, rv->list, rows.data(), u32(rows.size()));
  rows.resize(n);
  return rows;
}

// ---- the binding's cursor hook ----

u32 _ZTB_UI_PATCH_RV(ZTBCURSOR* cursor, ZTB_CURS_MSG message, ZTBCURSMSG* block, u32 refcon) {
  ZTBUIRV* rv = _SLOT(gBindings, refcon);
  // The slot may have been given to a different binding since this hook was added, so the cursor
  // must match too.
  if (!rv || rv->cursor != cursor) return 0;
  QVWIND* w = rv->window;
  switch (message) {
    case 1:
      // The message carries the changed row in w[2].
      if (rv->set == 0) _REDRAW(rv, u32(block->w[2]));
      break;
    case 4:
    case 6:
      if (rv->set == 1) {
        // Field 0 with mode 1 names no new key: it sorts the set again by the keys the cursor
        // already has. It comes before the count and redraw so that the rows are drawn in their
        // final order.
        ZTB_CURS_SORT(cursor, 1, 0, 0, 1);
        _SET_COUNT(rv);
        _REDRAW(rv);
        if (rv->lastCount) _FIT(rv);
      }
      break;
    case 5:
      if (rv->set == 0) {
        const u32 before = rv->lastCount;
        ZTB_CURS_SORT(cursor, 0, 0, 0, 1);
        _SET_COUNT(rv);
        _REDRAW(rv);
        // Columns are fitted again only if rows were added; a list that shrank or stayed the same
        // keeps its widths.
        if (rv->lastCount > before) _FIT(rv);
      }
      break;
    case 7:
      // While a query runs the Find button becomes the Stop button, and a press on it reaches
      // _FIND, which aborts the pending query. Message 9 turns it back.
      if (UI()->elementSetValue && rv->findButton) UI()->elementSetValue(w, rv->findButton, 1);
      if (rv->findButton && UI()->elementSetTitle) {
        Str255 t;
        _TEXT(t, kS_STOP);
        UI()->elementSetTitle(w, rv->findButton, t);
      }
      _ENABLE(w, rv->editButton, false);
      break;
    case 8:
      if (rv->set == 0) {
        const u32 before = rv->lastCount;
        const bool sorted = ZTB_CURS_SORT(cursor, 0, 0, 0, 1);
        const u32 now = _COUNT(rv);
        // A growing result is added to without redrawing the whole list. With 100 rows before and
        // 130 now, rows 100 to 129 are redrawn one by one; with 300 now, the loop ends after 64
        // rows, at row 163.
        if (!sorted && now > before) {
          // the order is unchanged: only the new rows are drawn (the row view draws them as it grows)
          if (UI()->rowViewSetCount) UI()->rowViewSetCount(w, rv->list, now);
          rv->lastCount = now;
          for (u32 r = before; r < now && r < before + 64; ++r) _REDRAW(rv, r);
          _REDRAW(rv, kQV_ROWS_HEADER);  // the count in the header
        } else {
          _SET_COUNT(rv);
          _REDRAW(rv);
        }
      }
      break;
    case 9:
      if (UI()->elementSetValue && rv->findButton) UI()->elementSetValue(w, rv->findButton, 0);
      if (rv->findButton && UI()->elementSetTitle) {
        Str255 t;
        _TEXT(t, kS_FIND);
        UI()->elementSetTitle(w, rv->findButton, t);
      }
      _ENABLE(w, rv->findButton, true);
      _ENABLE(w, rv->editButton, true);
      if (rv->set == 0) {
        _SET_COUNT(rv);
        _REDRAW(rv);
        _FIT(rv);
      }
      // A memory-only window starts with Find disabled at kWM_INIT; the end of a query is what
      // makes it available.
      if (_MEMORY_ONLY(cursor)) _ENABLE(w, kZTB_UI_FIND, true);
      break;
    case 10:
      // The button stays disabled until message 9 enables it again.
      _ENABLE(w, rv->findButton, false);
      break;
    case 13:
      // Undoes the disabling that _DELETE_SELECTED does once its deletion has been started.
      _ENABLE(w, rv->deleteButton, true);
      break;
    case 15:
      // the cursor is going: forget it without taking the hook out of the array being walked
      _FREE_SLOT(gBindings, rv->slot);
      // With slot 0 a later ZTB_UI_RV_DETTACH returns at once, and ZTB_UI_RV_HANDLE_EVENT turns
      // every event away.
      rv->slot = 0;
      rv->cursor = nullptr;
      if (UI()->rowViewSetCount) UI()->rowViewSetCount(w, rv->list, 0);
      break;
    default: break;
  }
  return 0;
}

// ---- the window's cursor hook ----

void _STATUS_LINE(WINDSTATE* s);

// Follows the same cursor as the binding's hook but looks after the window alone: its title,
// status line, busy pointer and closing. The rows and buttons are left to _ZTB_UI_PATCH_RV.
u32 _ZTB_UI_WIND_PATCH(ZTBCURSOR* cursor, ZTB_CURS_MSG message, ZTBCURSMSG*, u32 refcon) {
  WINDSTATE* s = _SLOT(gWindows, refcon);
  if (!s || s->cursor != cursor) return 0;
  switch (message) {
    case 7: {
      s->busy = 1;
      s->busyPointer = kBUSY_FIRST;
      s->nextStep = TIMEOUT_MARK(kBUSY_STEP, 0);
      Str255 title, query;
      // The title is built from the kept one each time, so the text of an earlier query doesn't
      // pile up in it.
      STR_COPY(title, s->title);
      STR_ADD(title, reinterpret_cast<ConstStringPtr>("\x02: "));
      ZTB_QUERY_TO_STRING(cursor->query, cursor, query);
      STR_ADD(title, query);
      // These are Pascal strings, so lowering the length byte cuts the text. A window title of 10
      // characters and the separator of 2 leave 51 for the query.
      if (title[0] > 63) title[0] = 63;
      if (UI()->windowSetTitle) UI()->windowSetTitle(s->window, title);
      _STATUS_LINE(s);
      break;
    }
    case 9:
      s->busy = 0;
      s->busyPointer = 0;
      if (UI()->setCursor) UI()->setCursor(0);
      break;
    case 15: {
      // the cursor goes first: forget it and close the window without touching it again
      s->cursorGone = 1;
      s->cursor = nullptr;
      QVWIND* w = s->window;
      if (UI()->windowClose) UI()->windowClose(w);
      break;
    }
    default: break;
  }
  return 0;
}

// With no query, or one that reads as empty, the text stays empty and clears the line. It is
// refreshed when a query starts, after the query is edited and at each kWM_DRAW.
void _STATUS_LINE(WINDSTATE* s) {
  if (!s->cursor || !UI()->elementSetTitle) return;
  Str255 text{}, query{};
  ZTB_QUERY_TO_STRING(s->cursor->query, s->cursor, query);
  if (s->cursor->query && query[0]) {
    if (_MEMORY_ONLY(s->cursor)) {
      _TEXT(text, kS_QUERY_MEMORY);
      STR_ADD(text, reinterpret_cast<ConstStringPtr>("\x01 "));
    } else {
      _TEXT(text, kS_QUERY);
    }
    STR_ADD(text, query);
  }
  UI()->elementSetTitle(s->window, kZTB_UI_STATUS, text);
}

// ---- find, new, edit, delete ----

void _FIND(ZTBUIRV* rv) {
  ZTBCURSOR* c = rv->cursor;
  if (!c) return;
  // The same button starts and stops: with requests still pending, a press only aborts them.
  if (c->pendingCount) {
    ZTB_CURS_QUERY_ABORT(c, 0);
    return;
  }
  if (!c->query) ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
  // The query belongs to the cursor and is edited in place, so the next Find opens with the last
  // conditions. A false answer from the editor ends the command before anything is sent.
  if (!c->query || !ZTB_UI_QUERY_EDIT(c, c->query)) return;
  // Events can run while the query is being edited, and the cursor may be disposed or the view
  // unbound in that time.
  if (!_ZTB_CURS_EXISTS(c) || rv->cursor != c) return;
  // A hook on a memory-only cursor can do the search itself: a nonzero answer to message 29 means
  // that no query is started here.
  if (_MEMORY_ONLY(c) && _ZTB_CURS_CALL_HOOK(c, 29, 0, 0)) return;
  if (WINDSTATE* s = _STATE_OF(rv->window)) _STATUS_LINE(s);
  // Without the right to delete, the query still runs, but as a plain search; the beep tells the
  // user that the delete option was dropped.
  if ((c->query->flags & kZTB_QF_DELETE) && !_RIGHT(c, 13)) {
    c->query->flags &= ~kZTB_QF_DELETE;
    SYS_BEEP(1);
  }
  ZTB_CURS_QUERY(c, nullptr, 0);
}

// Opens the selected records one after another, and a false answer from the editor leaves the
// remaining ones unopened.
void _EDIT_SELECTED(ZTBUIRV* rv) {
  ZTBCURSOR* c = rv->cursor;
  if (!c || !_RIGHT(c, 14)) return;
  const std::vector<u32> rows = _SELECTED(rv);
  const u32 id = c->cursorId;
  for (u32 r : rows) {
    // Looked up by id, because after a disposal the old pointer could be dangling or belong to a
    // new cursor at the same address.
    if (ZTB_CURS_FIND_BY_ID(id) != c || rv->cursor != c) return;
    if (!ZTB_UI_RECORD_EDIT(c, r, 0, c->userAccess)) return;
  }
}

void _DELETE_SELECTED(ZTBUIRV* rv) {
  ZTBCURSOR* c = rv->cursor;
  if (!c || !_RIGHT(c, 13)) return;
  std::vector<u32> rows = _SELECTED(rv);
  if (rows.empty()) return;
  Str255 q;
  _TEXT(q, kS_DELETE_QUESTION);
  if (!UI()->askQuestion || UI()->askQuestion(q) != 1) return;
  // The question lets events run, so the cursor and the binding are checked again before the row
  // numbers are used.
  if (!_ZTB_CURS_EXISTS(c) || rv->cursor != c) return;
  if (_MEMORY_ONLY(c)) {
    // from the last row up, so the rows above keep their places
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      // A nonzero answer to message 27 forbids this deletion and ends the loop. Rows already
      // removed stay removed, so the hook call after the loop is still needed.
      if (_ZTB_CURS_CALL_HOOK(c, 27, *it, 0)) {
        Str255 a;
        GET_IND_STRING(a, kALERTS, kA_DELETE_VETO);
        if (UI()->alert) UI()->alert(a);
        break;
      }
      ZTB_CURS_RECORD_DELETE(c, *it, 0);
      ZTB_CURS_DATA_REMOVE_ONE(c, u8(rv->set), *it);
    }
    // A binding on set 0 answers message 5 by sorting, counting and redrawing, which brings the
    // list in line with the removed rows.
    _ZTB_CURS_CALL_HOOK(c, 5, 0, 0);
  } else {
    for (u32 r : rows) ZTB_CURS_RECORD_DELETE(c, r, 0);
  }
  // The button stays off while the deletion is under way, so it can't be started twice from there;
  // message 13 brings it back.
  if (ZTB_CURS_DELETED_DELETE(c, 0)) _ENABLE(rv->window, rv->deleteButton, false);
}

// The flavours are made before the clipboard is cleared, so copying with nothing selected, or
// without enough memory, leaves the old contents in place.
void _COPY(ZTBUIRV* rv) {
  u16 n = 0;
  ZTBUIFLAVOR* f = ZTB_UI_RV_DRAG_CREATE(rv, &n);
  if (!f) return;
  if (UI()->clipClear) UI()->clipClear();
  for (u16 i = 0; i < n && UI()->clipSet; ++i) UI()->clipSet(f[i].type, f[i].data, f[i].size);
  ZTB_UI_RV_DRAG_DISPOSE(f, n);
}

void _PASTE(ZTBUIRV* rv) {
  if (!rv->cursor || !UI()->clipHas || !UI()->clipHas(kFLAVOR_ZTBU)) return;
  u16 n = 0;
  ZTBUIFLAVOR* f = ZTB_UI_RV_DRAG_CREATE_FROM_CLIPBOARD(&n);
  if (!f) return;
  // The target is the table shown in this view. If the copied records come from the same table and
  // base they are duplicated; otherwise only matching fields are taken over.
  ZTB_UI_INSERT_DROP(f, i16(n), rv->cursor->baseId, rv->cursor->desc.tableId, rv->cursor->client);
  ZTB_UI_RV_DRAG_DISPOSE(f, n);
}

void _DROP(ZTBUIRV* rv, u16 count, std::uintptr_t list) {
  if (!rv->cursor || !UI()->dropFlavour || !count) return;
  std::vector<ZTBUIFLAVOR> f;
  for (u16 i = 0; i < count; ++i) {
    QVUIFLAVOUR q{};
    // A flavour that can't be read is left out, so the list may be shorter than count. The data
    // pointers are borrowed from the drop and are not disposed here.
    if (!UI()->dropFlavour(list, count, i, &q)) continue;
    f.push_back({q.type, static_cast<u8*>(const_cast<void*>(q.data)), q.size});
  }
  ZTB_UI_INSERT_DROP(f.data(), i16(f.size()), rv->cursor->baseId, rv->cursor->desc.tableId, rv->cursor->client);
}

// The column menu: every field of a column by name; the one chosen is shown or hidden.
void _COLUMN_MENU(ZTBUIRV* rv) {
  ZTBCURSOR* c = rv->cursor;
  if (!c || !UI()->rowViewColumnMenu) return;
  const u16 n = _COLUMNS(c);
  std::vector<const u8*> names(n);
  for (u16 i = 0; i < n; ++i) names[i] = c->desc.fields[i].name;
  const u16 chosen = UI()->rowViewColumnMenu(rv->window, rv->list, kZTB_UI_COLUMN_MENU, names.data(), n);
  // The menu counts from 1 and answers 0 for no choice. The cursor is compared again because the
  // binding may have ended while the menu was open.
  if (!chosen || chosen > n || rv->cursor != c) return;
  // Choice 3 flips bit 2. Only this binding changes: the field's own flag stays as it is, and the
  // next ZTB_UI_RV_ATTACH starts from that flag again.
  rv->hidden ^= 1u << (chosen - 1);
  _SET_COLUMN_WORDS(rv);
  _FIT(rv);
  _REDRAW(rv);
}

// A row dragged within the list: its record takes the target's place in the bound set, the ones
// between move up or down by one.
void _MOVE_ROW(ZTBUIRV* rv, u16 from16, u32 to) {
  ZTBCURSOR* c = rv->cursor;
  const u32 n = _COUNT(rv);
  // the drag names its source row in 16 bits: the one selected row of the drag holds it whole
  u32 from = from16;
  const std::vector<u32> selected = _SELECTED(rv);
  if (selected.size() == 1 && u16(selected[0]) == from16) from = selected[0];
  if (!c || from >= n || to >= n || from == to) return;
  const u32 rs = c->desc.recordSize;
  // The moved record is saved first, because the first step of the shift overwrites its place.
  std::vector<u8> kept(rs);
  const u8* r = ZTB_CURS_RECORD_GET_Nth(c, u8(rv->set), from);
  if (!r || !rs) return;
  std::memcpy(kept.data(), r, rs);
  const int step = from < to ? 1 : -1;
  // Each step copies the neighbour on the target's side into place i. Moving row 0 to 2 in A B C D
  // gives B C A D; moving row 3 to 1 gives A D B C.
  for (u32 i = from; i != to; i = u32(i64(i) + step)) {
    u8* dst = ZTB_CURS_RECORD_GET_Nth(c, u8(rv->set), i);
    const u8* src = ZTB_CURS_RECORD_GET_Nth(c, u8(rv->set), u32(i64(i) + step));
    if (!dst || !src) return;
    std::memcpy(dst, src, rs);
  }
  u8* last = ZTB_CURS_RECORD_GET_Nth(c, u8(rv->set), to);
  if (!last) return;
  std::memcpy(last, kept.data(), rs);
  if (UI()->rowViewSelect) UI()->rowViewSelect(rv->window, rv->list, to);
  _REDRAW(rv);
  _ZTB_CALL_RECORD_SWAP(c, rv->set == 0);
}

bool _OPTION() { return TEST_KEYMODIFIER(0) != 0; }
bool _SHIFT() { return TEST_KEYMODIFIER(3) != 0; }

// ---- flavours ----

u8* _BLOCK(const void* data, u32 size) {
  u8* b = static_cast<u8*>(MEM_NEW_PTR(size ? size : 1, kMEM_CLEAR));
  if (b && data && size) std::memcpy(b, data, size);
  return b;
}

const ZTBUIFLAVOR* _FIND_FLAVOR(const ZTBUIFLAVOR* f, i16 count, u32 type) {
  for (i16 i = 0; f && i < count; ++i)
    if (f[i].type == type && f[i].data) return &f[i];
  return nullptr;
}

// What the receiver reads of the dragged cursor's copy, checked against the flavour's size.
bool _DROP_SOURCE(const ZTBUIFLAVOR* f, i16 count, ZTBCURSOR* out) {
  const ZTBUIFLAVOR* u = _FIND_FLAVOR(f, count, kFLAVOR_ZTBU);
  if (!u || u->size != sizeof(ZTBCURSOR)) return false;
  std::memcpy(out, u->data, sizeof(ZTBCURSOR));
  return out->desc.recordSize >= sizeof(ZTBRECHEADER);
}

}  // namespace

// ===================== bindings =====================

bool ZTB_UI_RV_ATTACH(ZTBUIRV* rv, ZTBCURSOR* cursor) {
  if (!rv || !cursor || !rv->window || !UI()->rowViewColumns) return false;
  // Binding again first drops the old hook and slot; otherwise the old hook would stay on its
  // cursor while the slot number was overwritten. If a later step fails, the view is left unbound.
  if (rv->slot) ZTB_UI_RV_DETTACH(rv);
  const u16 n = _COLUMNS(cursor);
  if (!n) return false;
  std::vector<u16> widths(n, 100);
  widths[0] = 200;
  i16 width = 0, ascent = 0, descent = 0;
  QV_UI_TEXT_MEASURE(reinterpret_cast<ConstStringPtr>("\x06" "Geneva"), 12, 0, reinterpret_cast<ConstStringPtr>("\x01" "X"),
                     &width, &ascent, &descent);
  // An ascent of 12 and a descent of 3 give 19. The minimum of 14 also covers a measurement that
  // leaves the values at 0.
  const u16 rowHeight = u16(std::max(14, ascent + descent + 4));
  if (!UI()->rowViewColumns(rv->window, rv->list, rowHeight, n, widths.data(), kQV_ROWS_WITH_HEADER | kQV_ROWS_MULTI,
                            _CELL, nullptr, rv))
    return false;
  if (UI()->rowViewSetColumns) UI()->rowViewSetColumns(rv->window, rv->list, n, nullptr, widths.data());
  rv->cursor = cursor;
  rv->hidden = 0;
  for (u16 i = 0; i < n; ++i)
    if (cursor->desc.fields[i].flags & kZTB_FF_HIDDEN) rv->hidden |= 1u << i;
  // The slot is taken before the hook is added because its number is the hook's refcon. The cursor
  // is already stored by then, so a message coming straight away passes the hook's check.
  rv->slot = _TAKE_SLOT(gBindings, rv);
  ZTB_CURS_ADD_HOOK(cursor, _ZTB_UI_PATCH_RV, rv->slot);
  // A cursor with kCF_NO_SORT_DRAG gets neither procedure, so both header sorting and dragging out
  // are off.
  if (UI()->rowViewSetProcs)
    UI()->rowViewSetProcs(rv->window, rv->list, (cursor->flags & kCF_NO_SORT_DRAG) ? nullptr : _SORT_PROC,
                          (cursor->flags & kCF_NO_SORT_DRAG) ? nullptr : _DRAG_PROC);
  if (UI()->rowViewSetCellDraw) UI()->rowViewSetCellDraw(rv->window, rv->list, _CELL_DRAW);
  _SET_COLUMN_WORDS(rv);
  _SET_COUNT(rv);
  _FIT(rv);
  return true;
}

// May be called more than once: slot 0 ends it at once. The hook is removed while the slot number
// is still known, and only if the cursor still exists. Emptying the row view last keeps it from
// asking for rows that can no longer be read.
void ZTB_UI_RV_DETTACH(ZTBUIRV* rv) {
  if (!rv || !rv->slot) return;
  if (rv->cursor && _ZTB_CURS_EXISTS(rv->cursor)) ZTB_CURS_REM_HOOK(rv->cursor, _ZTB_UI_PATCH_RV, rv->slot);
  _FREE_SLOT(gBindings, rv->slot);
  rv->slot = 0;
  rv->cursor = nullptr;
  if (UI()->rowViewSetProcs && rv->window) UI()->rowViewSetProcs(rv->window, rv->list, nullptr, nullptr);
  if (UI()->rowViewSetCellDraw && rv->window) UI()->rowViewSetCellDraw(rv->window, rv->list, nullptr);
  if (UI()->rowViewSetCount && rv->window) UI()->rowViewSetCount(rv->window, rv->list, 0);
}

void ZTB_UI_RV_CELL_TEXT(ZTBUIRV* rv, u32 row, u16 column, StringPtr text, u8* bold) {
  text[0] = 0;
  if (bold) *bold = 0;
  ZTBCURSOR* c = rv ? rv->cursor : nullptr;
  if (!c || column >= _COLUMNS(c)) return;
  const ZTBFIELD& f = c->desc.fields[column];
  if (row == kQV_ROWS_HEADER) {
    STR_COPY(text, f.name);
    if (bold) *bold = _SORT_KEY(c, column) >= 0 ? 1 : 0;
    // the record count stands in the first shown column
    u16 first = 0;
    while (first < _COLUMNS(c) && (rv->hidden & (1u << first))) ++first;
    // A column called Name with 120 records reads "Name (120)". If every column is hidden, first
    // ends up past the last one and the count appears nowhere.
    if (column == first) {
      Str255 n;
      NUM_TO_STRING(i32(_COUNT(rv)), n);
      STR_ADD(text, reinterpret_cast<ConstStringPtr>("\x02 ("));
      STR_ADD(text, n);
      STR_ADD(text, reinterpret_cast<ConstStringPtr>("\x01)"));
    }
    return;
  }
  if (row >= _COUNT(rv)) return;
  ZTB_CURS_DATA_TO_STRING(c, u8(rv->set), f.id, row, text);
}

// A plain click replaces the sort keys, while a click with shift keeps them and hands in the
// column as well. The column words are sent before the sorting result is known, so the header
// marks are right even if the order of the rows didn't change and false is returned.
bool ZTB_UI_RV_SORT(ZTBUIRV* rv, u16 column, u8 descending) {
  ZTBCURSOR* c = rv ? rv->cursor : nullptr;
  if (!c || column >= _COLUMNS(c)) return false;
  if (!_SHIFT()) ZTB_CURS_UNSORT(c);
  const u32 id = c->desc.fields[column].id;
  ZTB_CURS_SORT(c, u8(rv->set), id, descending, 4);
  _SET_COLUMN_WORDS(rv);
  if (!ZTB_CURS_SORT(c, u8(rv->set), 0, 0, 1)) return false;
  _ZTB_CALL_RECORD_SWAP(c, rv->set == 0);
  _REDRAW(rv);
  return true;
}

// Builds the five flavours that copying and dragging share. The result belongs to the caller, who
// gives it back through ZTB_UI_RV_DRAG_DISPOSE; null means no cursor, no selection or no memory.
ZTBUIFLAVOR* ZTB_UI_RV_DRAG_CREATE(ZTBUIRV* rv, u16* count) {
  if (count) *count = 0;
  ZTBCURSOR* c = rv ? rv->cursor : nullptr;
  if (!c) return nullptr;
  const std::vector<u32> rows = _SELECTED(rv);
  if (rows.empty()) return nullptr;
  const u32 rs = c->desc.recordSize;
  ZTBUIFLAVOR* f = static_cast<ZTBUIFLAVOR*>(MEM_NEW_PTR(sizeof(ZTBUIFLAVOR) * kZTB_UI_FLAVORS, kMEM_CLEAR));
  if (!f) return nullptr;
  Str255 t;
  _TEXT(t, kS_FLAVOR_TEXT);
  // Turns the Pascal string into a zero-terminated one. The length byte allows at most 255
  // characters, so the buffer holds them and the final zero.
  char text[257];
  std::memcpy(text, t + 1, t[0]);
  text[t[0]] = 0;
  u8* records = static_cast<u8*>(MEM_NEW_PTR(u32(rows.size()) * rs, kMEM_CLEAR));
  if (records) {
    // The records are packed without gaps: three records of 200 bytes fill 600, with the third at
    // offset 400. One that can't be fetched stays zeroed, so the size still matches the number of
    // rows.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const u8* r = ZTB_CURS_RECORD_GET_Nth(c, u8(rv->set), rows[i]);
      if (r) std::memcpy(records + i * rs, r, rs);
    }
  }
  // The table id itself serves as the flavour type, the same type that kWM_INIT registers with
  // dropAccept for the list.
  f[0] = {c->desc.tableId, _BLOCK(text, u32(t[0]) + 1), u32(t[0]) + 1};
  f[1] = {kFLAVOR_DATA, records, u32(rows.size()) * rs};
  f[2] = {kFLAVOR_FIEL, _BLOCK(c->desc.fields, u32(c->desc.fieldCount) * sizeof(ZTBFIELD)),
          u32(c->desc.fieldCount) * u32(sizeof(ZTBFIELD))};
  f[3] = {kFLAVOR_ZTBU, _BLOCK(c, sizeof(ZTBCURSOR)), u32(sizeof(ZTBCURSOR))};
  f[4] = {kFLAVOR_TEXT, _BLOCK(text, u32(t[0]) + 1), u32(t[0]) + 1};
  // A receiver needs several flavours together, so one failed block discards the whole set.
  for (u16 i = 0; i < kZTB_UI_FLAVORS; ++i)
    if (!f[i].data) {
      ZTB_UI_RV_DRAG_DISPOSE(f, kZTB_UI_FLAVORS);
      return nullptr;
    }
  if (count) *count = kZTB_UI_FLAVORS;
  return f;
}

ZTBUIFLAVOR* ZTB_UI_RV_DRAG_CREATE_FROM_CLIPBOARD(u16* count) {
  if (count) *count = 0;
  if (!UI()->clipHas || !UI()->clipGet || !UI()->clipHas(kFLAVOR_ZTBU)) return nullptr;
  // the table id flavour's type is not known before the cursor's copy is read
  u32 size = 0;
  void* cursorCopy = UI()->clipGet(kFLAVOR_ZTBU, &size);
  if (!cursorCopy) return nullptr;
  u32 tableId = 0;
  // The table id is read only from a copy of the right size; otherwise it stays 0 and the loop
  // below skips that flavour.
  if (size == sizeof(ZTBCURSOR)) tableId = static_cast<ZTBCURSOR*>(cursorCopy)->desc.tableId;
  ZTBUIFLAVOR* f = static_cast<ZTBUIFLAVOR*>(MEM_NEW_PTR(sizeof(ZTBUIFLAVOR) * kZTB_UI_FLAVORS, kMEM_CLEAR));
  if (!f) {
    MEM_DISPOSE_PTR(&cursorCopy);
    return nullptr;
  }
  u16 n = 0;
  // From here the block from the clipboard belongs to the flavour list and is freed with it. At
  // most four others follow, and one that is missing leaves no gap.
  f[n++] = {kFLAVOR_ZTBU, static_cast<u8*>(cursorCopy), size};
  const u32 others[] = {kFLAVOR_DATA, kFLAVOR_FIEL, kFLAVOR_TEXT, tableId};
  for (u32 type : others) {
    if (!type || !UI()->clipHas(type)) continue;
    u32 s = 0;
    void* d = UI()->clipGet(type, &s);
    if (d) f[n++] = {type, static_cast<u8*>(d), s};
  }
  if (count) *count = n;
  return f;
}

// Frees the data blocks before the array that points to them. The caller's own pointer isn't
// cleared and must not be used afterwards.
void ZTB_UI_RV_DRAG_DISPOSE(ZTBUIFLAVOR* flavours, u16 count) {
  if (!flavours) return;
  for (u16 i = 0; i < count; ++i) MEM_DISPOSE_PTR(&flavours[i].data);
  MEM_DISPOSE_PTR(&flavours);
}

void ZTB_UI_RV_DRAG(ZTBUIRV* rv) {
  if (!rv || !rv->cursor || !UI()->dragStart) return;
  u16 n = 0;
  ZTBUIFLAVOR* f = ZTB_UI_RV_DRAG_CREATE(rv, &n);
  if (!f) return;
  QVUIFLAVOUR list[kZTB_UI_FLAVORS];
  // This list only borrows the data pointers, so the flavours may be disposed only after dragStart
  // has returned.
  for (u16 i = 0; i < n; ++i) list[i] = {f[i].type, f[i].data, f[i].size};
  UI()->dragStart(rv->window, rv->list, list, n, _OPTION() ? 1 : 0);
  ZTB_UI_RV_DRAG_DISPOSE(f, n);
}

// ===================== drops =====================

void* ZTB_UI_DATA_FROM_DROP(const ZTBUIFLAVOR* flavours, i16 count, u32* baseId, u32* tableId, u32* recordCount,
                            u8* storedLayout) {
  // Hands back a copy of the records that the caller must dispose. The optional results are
  // written only on success, so on null they keep whatever they held.
  ZTBCURSOR source{};
  const ZTBUIFLAVOR* data = _FIND_FLAVOR(flavours, count, kFLAVOR_DATA);
  if (!data || !_DROP_SOURCE(flavours, count, &source)) return nullptr;
  const u32 rs = source.desc.recordSize;
  // The data must be a whole number of records: 600 bytes at 200 each make 3, while 650 are
  // refused.
  if (!data->size || data->size % rs) return nullptr;
  void* copy = _BLOCK(data->data, data->size);
  if (!copy) return nullptr;
  if (baseId) *baseId = source.baseId;
  if (tableId) *tableId = source.desc.tableId;
  if (recordCount) *recordCount = data->size / rs;
  if (storedLayout) *storedLayout = (source.flags & kZTB_CF_STORED) ? 1 : 0;
  return copy;
}

// Makes a memory-only cursor holding the dropped records under the sender's field layout, so they
// can be read field by field even if the target table is laid out differently. The caller disposes
// it.
ZTBCURSOR* ZTB_UI_CURSOR_FROM_DROP(const ZTBUIFLAVOR* flavours, i16 count, CLS_CLIENT* client) {
  ZTBCURSOR source{};
  const ZTBUIFLAVOR* fields = _FIND_FLAVOR(flavours, count, kFLAVOR_FIEL);
  if (!fields || !_DROP_SOURCE(flavours, count, &source)) return nullptr;
  const u32 rs = source.desc.recordSize;
  const u32 n = fields->size / sizeof(ZTBFIELD);
  if (!n || n > kMAX_DROP_FIELDS || fields->size % sizeof(ZTBFIELD)) return nullptr;
  // every field must lie inside the record, its filled byte too
  const ZTBFIELD* fa = reinterpret_cast<const ZTBFIELD*>(fields->data);
  for (u32 i = 0; i < n; ++i) {
    ZTBFIELD f{};
    // Copied out before it is read, because the flavour's bytes need not be aligned for a field
    // structure.
    std::memcpy(&f, fa + i, sizeof f);
    // With records of 100 bytes, offset 90 and size 9 just fit, since the filled byte takes the
    // last place; size 10 would need 101 and is refused. The sum is done in 64 bits so that it
    // can't wrap.
    if (f.offset > rs || f.size >= rs || u64(f.offset) + f.size + 1 > rs || f.name[0] > 31) return nullptr;
  }
  u32 base = 0, table = 0, records = 0;
  u8 stored = 0;
  void* copy = ZTB_UI_DATA_FROM_DROP(flavours, count, &base, &table, &records, &stored);
  if (!copy) return nullptr;
  ZTBCURSOR* c = ZTB_CURS_NEW(base, table, kZTB_CF_UNMOUNTED | kZTB_CF_NO_ECHO | (stored ? u32(kZTB_CF_STORED) : 0u), client,
                              nullptr, 0);
  ZTBFIELD* own = c ? static_cast<ZTBFIELD*>(MEM_NEW_PTR(n * u32(sizeof(ZTBFIELD)), kMEM_CLEAR)) : nullptr;
  // Covers both a cursor that couldn't be made and a field array that couldn't be allocated.
  if (!own) {
    ZTB_CURS_DISPOSE(&c);
    MEM_DISPOSE_PTR(&copy);
    return nullptr;
  }
  std::memcpy(own, fields->data, n * sizeof(ZTBFIELD));
  c->client = nullptr;  // it never talks to the server: only its records are read
  c->desc.tableId = table;
  c->desc.flags = source.desc.flags;
  c->desc.recordSize = rs;
  c->desc.fieldCount = u16(n);
  c->desc.fields = own;
  ZTB_CURS_FOUND_SET(c, copy, records, 1);
  MEM_DISPOSE_PTR(&copy);
  return c;
}

// Records from the same table and base are duplicated whole. Records from anywhere else are
// rebuilt field by field, matching on field id and type. Either way the new records are built in a
// temporary cursor's selection, and false is returned if nothing could be inserted.
bool ZTB_UI_INSERT_DROP(const ZTBUIFLAVOR* flavours, i16 count, u32 baseId, u32 tableId, CLS_CLIENT* client) {
  u32 srcBase = 0, srcTable = 0, n = 0;
  u8 stored = 0;
  void* records = ZTB_UI_DATA_FROM_DROP(flavours, count, &srcBase, &srcTable, &n, &stored);
  if (!records) return false;
  bool inserted = false;
  if (srcTable == tableId && srcBase == baseId) {
    // the records are duplicated: new ids and the prepared defaults
    ZTBCURSOR* c = ZTB_CURS_NEW(srcBase, srcTable, kZTB_CF_NO_ECHO | (stored ? u32(kZTB_CF_STORED) : 0u), client, nullptr, 0);
    // The sender's layout must agree with the one this side has for the table. Three records of
    // 200 bytes against a local size of 208 give 624 instead of 600, and nothing is inserted.
    if (c && c->desc.recordSize && n * u64(c->desc.recordSize) ==
                                       u64(_FIND_FLAVOR(flavours, count, kFLAVOR_DATA)->size)) {
      ZTB_CURS_SELECTION_SET(c, records, n);  // the cursor takes the block
      // Clearing the pointer keeps the disposal at the end from freeing a block that the cursor
      // now owns.
      records = nullptr;
      // The test comes before the decrement, so the unsigned counter runs from n - 1 down to 0
      // without wrapping.
      for (u32 i = n; i-- > 0;) {
        u8* r = ZTB_CURS_RECORD_GET_Nth(c, 1, i);
        if (!r) continue;
        std::memset(r, 0, sizeof(u32));  // id 0: the insert gives a new one
        _ZTB_CALL_PREP_DATA(c, nullptr, i);
      }
      inserted = ZTB_CURS_SELECTION_INSERT(c, 0);
    }
    ZTB_CURS_DISPOSE(&c);
  } else {
    ZTBCURSOR* src = ZTB_UI_CURSOR_FROM_DROP(flavours, count, nullptr);
    ZTBCURSOR* dst = src ? ZTB_CURS_NEW(baseId, tableId, kZTB_CF_NO_ECHO, client, nullptr, 0) : nullptr;
    bool made = false;
    if (dst && dst->desc.fields) {
      // the record header (field 0) is never copied: the new records keep their new ids
      for (u16 i = 1; i < src->desc.fieldCount; ++i) {
        const ZTBFIELD& sf = src->desc.fields[i];
        const ZTBFIELD* tf = ZTB_CURS_GET_FIELD(dst, sf.id);
        // Left out are fields the target doesn't have, fields of another type and any that would
        // land in the target's record header.
        if (!tf || tf->type != sf.type || tf == dst->desc.fields) continue;
        // The new records are created at the first matching field, one for each source record.
        // With no match at all, nothing is created and no blank records are inserted.
        if (!made) {
          if (!ZTB_CURS_SELECTION_CREATE(dst, src->foundCount, 1)) break;
          made = true;
        }
        for (u32 r = 0; r < src->foundCount; ++r) {
          const u8* v = ZTB_CURS_FIELD_GET_PTR(src, 0, sf.id, r);
          // The smaller of the two sizes is used: a 32-byte field going into one of 20 hands over
          // 20, so neither side is overrun.
          if (v) ZTB_CURS_FIELD_SET_EXTENDED(dst, 1, sf.id, r, v, std::min(sf.size, tf->size), 1);
        }
      }
      if (made) inserted = ZTB_CURS_SELECTION_INSERT(dst, 0);
    }
    ZTB_CURS_DISPOSE(&dst);
    ZTB_CURS_DISPOSE(&src);
  }
  MEM_DISPOSE_PTR(&records);
  return inserted;
}

// ===================== events of a bound row view =====================

bool ZTB_UI_RV_HANDLE_EVENT(ZTBUIRV* rv, QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t x) {
  // True means that the event was used up. _ZTB_UI_WIND_HOOK asks here first and handles a message
  // itself only after a false.
  if (!rv || !rv->cursor || !rv->slot) return false;
  ZTBCURSOR* c = rv->cursor;
  switch (message) {
    case kWM_HIT:
      // A binding without this button holds 0, and the second test keeps an event for element 0
      // from matching it.
      if (b == rv->findButton && b) {
        _FIND(rv);
        return true;
      }
      if (b == rv->newButton && b) {
        if (_RIGHT(c, 12)) ZTB_UI_RECORD_EDIT(c, 0, 1, c->userAccess);
        return true;
      }
      if (b == rv->editButton && b) {
        _EDIT_SELECTED(rv);
        return true;
      }
      if (b == rv->deleteButton && b) {
        _DELETE_SELECTED(rv);
        return true;
      }
      if (b == rv->list) {
        const i32 click = UI()->rowViewClick ? UI()->rowViewClick(w, rv->list) : 0;
        // The click call can run sorting, dragging and other events, so the slot is read again to
        // make sure the view is still bound.
        if (click == kCLICK_COLUMN_MENU && rv->slot) _COLUMN_MENU(rv);
        if (click == kCLICK_DOUBLE && rv->slot) {
          // In a modal view a double click accepts the dialog with answer 1 instead of opening the
          // record.
          if (rv->modal) {
            if (UI()->dialogDone) UI()->dialogDone(w, 1);
          } else {
            _EDIT_SELECTED(rv);
          }
        }
        return true;
      }
      return false;
    case kWM_DROP:
      if (b == rv->list) {
        _DROP(rv, a, x);
        return true;
      }
      return false;
    case kWM_ROW_MOVE:
      if (b == rv->list) {
        // Here a is the low half of the source row and x the target row; for a drop, a is the
        // number of flavours and x the handle of their list.
        _MOVE_ROW(rv, a, u32(x));
        return true;
      }
      return false;
    case kWM_COPY:
      _COPY(rv);
      return true;
    case kWM_PASTE:
      _PASTE(rv);
      return true;
    case kWM_CUT:
      _COPY(rv);
      _DELETE_SELECTED(rv);
      return true;
    case kWM_CLEAR:
      _DELETE_SELECTED(rv);
      return true;
    case kWM_SELECT_ALL:
      if (UI()->windSetFocus) UI()->windSetFocus(w, rv->list);
      if (UI()->rowViewSelectAll) UI()->rowViewSelectAll(w, rv->list);
      return true;
    case kWM_FIND:
      _FIND(rv);
      return true;
    case kWM_PRINT: {
      Str255 title{};
      // The title stays empty for a binding whose window isn't one of the table windows.
      if (WINDSTATE* s = _STATE_OF(w)) STR_COPY(title, s->title);
      // A nonzero answer means that a hook has done the printing, so the standard one is skipped.
      if (!_ZTB_CALL_PRINT_INTERCEPT(c, u8(rv->set), title)) ZTB_EXCHANGE_PRINT(c, u8(rv->set), title);
      return true;
    }
    default: return false;
  }
}

// ===================== table windows =====================

u32 _ZTB_UI_WIND_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  WINDSTATE* s = static_cast<WINDSTATE*>(userData);
  if (!s) return 0;
  const QVUISERVICES* ui = UI();
  if (message == kWM_INIT) {
    s->window = w;
    ZTBCURSOR* c = s->cursor;
    s->rv.window = w;
    s->rv.list = kZTB_UI_LIST;
    s->rv.findButton = kZTB_UI_FIND;
    s->rv.newButton = kZTB_UI_NEW;
    s->rv.editButton = kZTB_UI_EDIT;
    s->rv.deleteButton = kZTB_UI_DELETE;
    s->rv.set = 0;
    // Noted before the binding is made; the query itself waits for the first idle.
    if (!(c->flags & kCF_NO_FIRST_QUERY)) s->firstQueryPending = 1;
    ZTB_UI_RV_ATTACH(&s->rv, c);
    if (ui->windSetFocus) ui->windSetFocus(w, kZTB_UI_LIST);
    if (_RIGHT(c, 12) && ui->dropAccept) {
      ui->dropAccept(w, kZTB_UI_LIST, c->desc.tableId);
      ui->dropAccept(w, kZTB_UI_LIST, kFLAVOR_ANY);
    }
    _ENABLE(w, kZTB_UI_NEW, _RIGHT(c, 12));
    _ENABLE(w, kZTB_UI_DELETE, _RIGHT(c, 13));
    _ENABLE(w, kZTB_UI_EDIT, _RIGHT(c, 14));
    Str255 t;
    _TEXT(t, kS_FIND);
    if (ui->elementSetTitle) ui->elementSetTitle(w, kZTB_UI_FIND, t);
    if (ui->windowSetSizeProc) ui->windowSetSizeProc(w, _ZTB_UI_WIND_CLEANUP);
    if (ui->windowSetMinSize) ui->windowSetMinSize(w, 120, 120);
    if (_MEMORY_ONLY(c)) _ENABLE(w, kZTB_UI_FIND, false);
    return 0;
  }
  if (message == kWM_DISPOSE) {
    // The detach finds the state through its slot, so it must come before the slot is freed. After
    // an earlier kWM_WILL_CLOSE it finds no cursor and does nothing more to it.
    ZTB_UI_WIND_DETTACH(w);
    _FREE_SLOT(gWindows, s->slot);
    MEM_DISPOSE_PTR(&s);
    return 0;
  }
  if (message == kWM_WILL_CLOSE) {
    ZTB_UI_WIND_DETTACH(w);
    return 0;
  }
  // After a detach the window can still get messages; they end here, because everything below
  // needs the cursor.
  if (s->cursorGone || !s->cursor) return 0;
  if (ZTB_UI_RV_HANDLE_EVENT(&s->rv, w, message, a, b, element, x)) return 1;
  ZTBCURSOR* c = s->cursor;
  switch (message) {
    case kWM_IDLE:
      if (s->firstQueryPending) {
        s->firstQueryPending = 0;
        if (c->flags & kCF_NO_FIRST_QUERY) return 0;
        // If both flags are set, the query for all records wins and the Find dialog isn't opened.
        if (c->desc.flags & kTF_QUERY_ALL) {
          ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
          if (c->query) ZTB_CURS_QUERY(c, nullptr, 0);
        } else if (c->desc.flags & kTF_PRESS_FIND) {
          _FIND(&s->rv);
        }
      }
      if (s->busy && TIMEOUT_IS_EXPIRED(s->nextStep)) {
        s->busyPointer = s->busyPointer >= kBUSY_LAST ? kBUSY_FIRST : u16(s->busyPointer + 1);
        s->nextStep = TIMEOUT_MARK(kBUSY_STEP, 0);
      }
      return 0;
    case kWM_CURSOR:
      if (!s->busy) return 0;
      // Idle and pointer messages share nextStep, so whichever comes first makes the step and the
      // pace stays the same.
      if (TIMEOUT_IS_EXPIRED(s->nextStep)) {
        s->busyPointer = s->busyPointer >= kBUSY_LAST ? kBUSY_FIRST : u16(s->busyPointer + 1);
        s->nextStep = TIMEOUT_MARK(kBUSY_STEP, 0);
      }
      return s->busyPointer;
    case kWM_DRAW:
      _STATUS_LINE(s);
      return 0;
    case kWM_CLOSE:
      // A hidden window keeps its state, binding and hooks, so the list goes on following the
      // cursor.
      if (s->hideOnClose) {
        if (ui->windowHide) ui->windowHide(w);
      } else if (ui->windowClose) {
        ui->windowClose(w);
      }
      return 1;
    case kWM_EXPORT:
      if (_RIGHT(c, 11)) ZTB_EXCHANGE_EXPORT(c, 0, nullptr, 0, 1);
      return 1;
    case kWM_IMPORT:
      if (_RIGHT(c, 12)) ZTB_EXCHANGE_IMPORT(c->baseId, c->desc.tableId, c->client, nullptr, 0, 0);
      return 1;
    default: return 0;
  }
}

// Called with the proposed size, which it may change. It lays out the list first, takes the
// window's size from what the list really occupies, and then places the buttons and the status
// line by that size.
u8 _ZTB_UI_WIND_CLEANUP(QVWIND* w, u16* width, u16* height) {
  if (!width || !height) return 0;
  *width = std::max<u16>(*width, 120);
  *height = std::max<u16>(*height, 120);
  const QVUISERVICES* ui = UI();
  if (!ui->elementGetPos || !ui->elementSetPos) return 1;
  // The order is top, left, bottom, right: a window 400 wide and 300 high gives the list 20, 3,
  // 280, 380.
  QVRECT r{20, 3, i16(*height - 20), i16(*width - 20)};
  ui->elementSetPos(w, kZTB_UI_LIST, &r, 0);
  QVRECT actual{};
  if (ui->elementGetPos(w, kZTB_UI_LIST, &actual)) {
    *width = u16(std::max<i32>(120, actual.right + 20));
    *height = u16(std::max<i32>(120, actual.bottom + 20));
  }
  // the buttons keep to the band below the list
  const u16 buttons[] = {kZTB_UI_NEW, kZTB_UI_DELETE, kZTB_UI_FIND, kZTB_UI_EDIT};
  for (u16 e : buttons) {
    QVRECT p{};
    if (!ui->elementGetPos(w, e, &p)) continue;
    const i16 h = i16(p.bottom - p.top);
    // Each button keeps its height and its horizontal place. At a window height of 300, one that
    // is 16 high runs from 282 to 298.
    p.bottom = i16(*height - 2);
    p.top = i16(p.bottom - h);
    ui->elementSetPos(w, e, &p, 0);
  }
  QVRECT status{};
  if (ui->elementGetPos(w, kZTB_UI_STATUS, &status)) {
    status.right = i16(*width - 3);
    ui->elementSetPos(w, kZTB_UI_STATUS, &status, 0);
  }
  return 1;
}

u16 _ZTB_UI_WIND_POINTER(void* window) {
  WINDSTATE* s = _STATE_OF(static_cast<QVWIND*>(window));
  return s && s->busy ? s->busyPointer : 0;
}

void* ZTB_UI_WIND_ATTACH(ZTBCURSOR* cursor, ConstStringPtr title, u32 userAccess, u32 windowFlags, u8 ownsCursor) {
  const QVUISERVICES* ui = UI();
  if (!cursor || !_ZTB_CURS_EXISTS(cursor) || (ap.flags & kAP_NO_UI) || !ui->windowNewExt || !ui->rowViewColumns)
    return nullptr;
  WINDSTATE* s = static_cast<WINDSTATE*>(MEM_NEW_PTR(sizeof(WINDSTATE), kMEM_CLEAR));
  if (!s) return nullptr;
  s->cursor = cursor;
  s->ownsCursor = ownsCursor ? 1 : 0;
  // Nonzero flags with bit 0 clear ask for hiding instead of closing, and the bit is then set for
  // the window itself. Flags 6 give hiding and window flags 7; flags 0 give closing and the
  // default 7.
  s->hideOnClose = windowFlags && !(windowFlags & 1) ? 1 : 0;
  const u32 flags = windowFlags ? (windowFlags | 1) : 7;
  if (title) STR_COPY(s->title, title);
  else STR_COPY(s->title, cursor->desc.name);
  s->titleKept = 1;
  ZTB_CURS_SET_USER_ACCESS(cursor, userAccess);
  // The slot is taken before the window is made, so the state can be found from the moment
  // kWM_INIT stores the window in it.
  s->slot = _TAKE_SLOT(gWindows, s);
  QVWIND* w = ui->windowNewExt(i16(kZTB_UI_WINDOW), flags, _ZTB_UI_WIND_HOOK, s, kZTB_UI_CLASS);
  if (!w) {
    // kWM_INIT may already have made the binding, whose hook would otherwise remain on the cursor.
    // The cursor itself isn't disposed on failure, even with ownsCursor set.
    ZTB_UI_RV_DETTACH(&s->rv);
    _FREE_SLOT(gWindows, s->slot);
    MEM_DISPOSE_PTR(&s);
    return nullptr;
  }
  s->window = w;
  ZTB_CURS_ADD_HOOK(cursor, _ZTB_UI_WIND_PATCH, s->slot);
  if (ui->windowSetTitle) ui->windowSetTitle(w, s->title);
  if (ui->windowShowPrefered) ui->windowShowPrefered(w);
  else if (ui->windowShow) ui->windowShow(w);
  return w;
}

// The row view handed out points into the window's state, so it is valid only as long as the
// window.
ZTBCURSOR* ZTB_UI_WIND_GET_INFO(void* window, void** rowView, u32* tableId) {
  WINDSTATE* s = _STATE_OF(static_cast<QVWIND*>(window));
  if (!s || !s->cursor) return nullptr;
  if (rowView) *rowView = &s->rv;
  if (tableId) *tableId = s->cursor->desc.tableId;
  return s->cursor;
}

void ZTB_UI_WIND_DETTACH(void* window) {
  WINDSTATE* s = _STATE_OF(static_cast<QVWIND*>(window));
  if (!s) return;
  ZTBCURSOR* c = s->cursor;
  if (s->cursorGone) {
    // the cursor is being disposed and walks its hooks: nothing of it is touched
    _FREE_SLOT(gBindings, s->rv.slot);
    s->rv.slot = 0;
    s->rv.cursor = nullptr;
    s->cursor = nullptr;
    return;
  }
  ZTB_UI_RV_DETTACH(&s->rv);
  // Both hooks are off and this pointer is cleared before an owned cursor is disposed, so the
  // disposal can't come back and close the window a second time.
  s->cursor = nullptr;
  if (!c || s->cursorGone || !_ZTB_CURS_EXISTS(c)) return;
  ZTB_CURS_REM_HOOK(c, _ZTB_UI_WIND_PATCH, s->slot);
  if (s->ownsCursor) ZTB_CURS_DISPOSE(&c);
}

// The frontmost table window wins. If none is in front, the first visible one in windowFind's
// order is returned, or null if there is none.
void* ZTB_UI_WIND_FRONT() {
  const QVUISERVICES* ui = UI();
  if ((ap.flags & kAP_NO_UI) || !ui->windowFind) return nullptr;
  QVWIND* first = nullptr;
  for (QVWIND* w = ui->windowFind(nullptr, kZTB_UI_CLASS); w; w = ui->windowFind(w, kZTB_UI_CLASS)) {
    if (!_STATE_OF(w)) continue;
    if (ui->windowIsFront && ui->windowIsFront(w)) return w;
    if (!first && (!ui->windowVisible || ui->windowVisible(w))) first = w;
  }
  return first;
}

// Takes the row view that ZTB_UI_WIND_GET_INFO hands out. At most max rows are copied and further
// ones are left out without notice; the result is the number copied, 0 if the view isn't bound.
u32 ZTB_UI_WIND_SELECTED_ROWS(void* rowView, u32* rows, u32 max) {
  ZTBUIRV* rv = static_cast<ZTBUIRV*>(rowView);
  if (!rv || !rows || !rv->slot || !_SLOT(gBindings, rv->slot)) return 0;
  const std::vector<u32> sel = _SELECTED(rv);
  const u32 n = std::min<u32>(max, u32(sel.size()));
  std::copy(sel.begin(), sel.begin() + n, rows);
  return n;
}
