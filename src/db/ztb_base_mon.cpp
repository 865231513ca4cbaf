// The base monitor window, the table preferences dialog with its field editor and the backup
// set-up dialog, all through the window services.
#include "db/ztb_base_mon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/ztb_cont.h"
#include "db/ztb_curs.h"
#include "db/ztb_disk.h"
#include "db/ztb_idx.h"
#include "db/ztb_report.h"
#include "db/ztb_ui_wind.h"
#include "framework/dt.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"

namespace {

// Window messages the hooks take.
enum : i16 {
  kMSG_CLOSE = 3,
  kMSG_ZOOM = 4,
  kMSG_HIT = 14,
  kMSG_INIT = 18,
  kMSG_DISPOSE = 19,
  kMSG_IDLE = 22,
  kMSG_CONTEXT_ITEM = 62,
};

// Texts of string list 9200.
enum : i16 {
  kTEXT_HEADER = 8,         // 8 to 11: the table list's header
  kTEXT_CACHE_SLOTS = 12,   // after the cache's slot count
  kTEXT_NO_CACHE = 13,
  kTEXT_ASK_PACK = 14,
  kTEXT_ASK_PACK_HEAPS = 15,
  kTEXT_ASK_REINDEX = 16,
  kTEXT_ASK_FILL = 17,
  kTEXT_ASK_CONVERT = 25,
  kTEXT_FLAGS_SAVED = 26,
  kTEXT_NEW_FIELD = 27,
  kTEXT_SLOT_TITLE = 55,
  kTEXT_BACKUP_CAPTION = 56,
  kTEXT_BACKUP_FOLDER = 57,
  kTEXT_BACKUP_LAST = 58,
  kTEXT_NO_FOLDER = 59,
  kTEXT_NO_BACKUP = 60,
};

// A label of a monitor element is the static item 50 further on.
constexpr u16 kLABEL_OFFSET = 50;

// The record count passed to ZTB_TEST_FILL for each table selected when menu item 5 is confirmed.
constexpr u32 kTEST_FILL_RECORDS = 2000;

bool _HAS_UI() { return !(ap.flags & kAP_NO_UI); }

void _TEXT(StringPtr s, i16 n) { GET_IND_STRING(s, kZTB_MON_STRINGS, n); }

// Turns a list row into its table by walking the base's linked list. A null base or a row past the
// end gives null, so callers can pass rows that were read before the list changed.
ZTBTABLE* _TABLE_AT(ZTBBASE* base, u32 n) {
  return base && n < MEM_LLD_COUNT(base->tables) ? static_cast<ZTBTABLE*>(MEM_LLD_GET_Nth(base->tables, n)) : nullptr;
}

// Rows the monitor's list shows now, or 0 without a window or the service. _ZTB_BASE_DRAW_STATS
// compares this with the number of tables to choose between redrawing rows and setting a new
// count. The base must not be null here.
u32 _SHOWN_ROWS(ZTBBASE* base) {
  const QVUISERVICES* ui = QV_UI();
  return base->monitor && ui->rowViewCount ? ui->rowViewCount(static_cast<QVWIND*>(base->monitor), kZTB_MON_LIST) : 0;
}

// Optional services are tested before use throughout; here a missing one makes the call do
// nothing.
void _SET(QVWIND* w, u16 element, i32 value) {
  if (QV_UI()->elementSetValue) QV_UI()->elementSetValue(w, element, value);
}

// The count is taken from the first index, so a table without an index counts as 0 records.
// _ZTB_BASE_MON_RV leaves the cell empty in that case instead of showing the 0.
u32 _RECORD_COUNT(const ZTBTABLE* t) { return t->indexes ? t->indexes->entryCount : 0; }

// Without the question service the answer is no, so an action that needs confirming is not carried
// out.
bool _ASK(i16 text) {
  Str255 s;
  _TEXT(s, text);
  return QV_UI()->askQuestion && QV_UI()->askQuestion(s);
}

// A lamp row: lamp j is lit when the counter is above j x j x 5.
void _LAMPS(QVWIND* w, u16 first, u32 counter) {
  // The limits for j = 0, 1 and 2 are 0, 5 and 20: a counter of 0 leaves the row dark, 6 lights
  // two lamps and 21 lights all three.
  for (u32 j = 0; j < 3; j++) _SET(w, u16(first + j), counter > j * j * 5 ? 1 : 0);
}

// Sets up the controls when the window is created. The element numbers used here are the same ones
// that _ZTB_BASE_DRAW_STATS fills later, so a change to the window's layout has to be made in both
// places.
void _MON_INIT(QVWIND* w, ZTBBASE* base) {
  const QVUISERVICES* ui = QV_UI();
  const u16 widths[4] = {0, 80, 110, 110};
  // The row height follows the font with a floor of 9: size 12 gives 17, size 7 gives 14.
  const u16 rowHeight = u16(std::max<u16>(ap.appearance.fontSizes[0], 9) + 5);
  if (ui->rowViewColumns)
    ui->rowViewColumns(w, kZTB_MON_LIST, rowHeight, 4, widths, kQV_ROWS_WITH_HEADER | kQV_ROWS_MULTI,
                       _ZTB_BASE_MON_RV, nullptr, base);
  if (ui->windSetFocus) ui->windSetFocus(w, kZTB_MON_LIST);
  if (ui->lcdInit) {
    for (u16 e : {1, 2, 7, 9, 8, 11, 12}) ui->lcdInit(w, e, 0, 5);  // numbers
    // These three receive byte counts in _ZTB_BASE_DRAW_STATS, while the ones above receive plain
    // counts.
    for (u16 e : {4, 3, 10}) ui->lcdInit(w, e, 0, 10);
  }
  // Pairs of an element and the text of its label. The label's own element is found by adding
  // kLABEL_OFFSET, so element 1 has its text 18 put into static item 51.
  static const struct {
    u16 element;
    i16 text;
  } kLabels[] = {{1, 18}, {2, 19}, {7, 20}, {3, 21}, {4, 22}, {9, 23}, {8, 24},
                 {10, 51}, {11, 52}, {12, 53}, {13, 54}};
  for (const auto& l : kLabels) {
    Str255 s;
    _TEXT(s, l.text);
    if (ui->elementSetTitle) ui->elementSetTitle(w, u16(l.element + kLABEL_OFFSET), s);
  }
  if (ui->meterSetup) {
    // horizontal bars (style 1) with their zones' upper ends
    ui->meterSetup(w, 13, 1, 0, 500, 800, 1000);
    ui->meterSetup(w, 14, 1, 0, 250, 400, 500);
    ui->meterSetup(w, 33, 1, 0, 250, 400, 500);
    // Meter 34 ends at 100 because it is given the cache's hit rate in percent.
    ui->meterSetup(w, 34, 1, 0, 15, 30, 100);
  }
  if (ui->elementSetVariant) {
    // 15 to 32 are six lamp rows of three, one row for each index counter; 35 to 40 show the bits
    // of the file status and 44 to 46 are the lamp row of the cache flushes.
    for (u16 e = 15; e <= 32; e++) ui->elementSetVariant(w, e, 1);
    for (u16 e = 35; e <= 40; e++) ui->elementSetVariant(w, e, 1);
    for (u16 e = 44; e <= 46; e++) ui->elementSetVariant(w, e, 1);
  }
  if (ui->elementSetVis)
    for (u16 e = 41; e <= 43; e++) ui->elementSetVis(w, e, 0);
  if (ui->windowSetSizeProc) ui->windowSetSizeProc(w, _ZTB_BASE_MON_CLEANUP);
  if (ui->contextMenuRegister) ui->contextMenuRegister(w, kZTB_MON_LIST, kZTB_MON_MENU);
  // Makes the next _ZTB_BASE_DRAW_STATS look at the tables. The new list has no rows yet, so its
  // row count differs from the number of tables and the list gets filled.
  base->tablesChanged = 1;
}

// A double click opens a table window on a cursor of each selected table; with the command key the
// cursor sees the stored layout.
void _OPEN_TABLES(ZTBBASE* base, const u32* rows, u32 count) {
  const u32 flags = TEST_KEYMODIFIER(1) ? u32(kZTB_CF_STORED) : 0u;
  for (u32 i = 0; i < count; i++) {
    ZTBTABLE* t = _TABLE_AT(base, rows[i]);
    if (!t) continue;
    ZTBCURSOR* cursor = ZTB_CURS_NEW(base->baseId, t->stored.tableId, flags, nullptr, nullptr, 0);
    // If no window takes the cursor, nothing else here would release it, so it is disposed of at
    // once.
    if (cursor && !ZTB_UI_WIND_ATTACH(cursor, nullptr, 0xFFFFFFFFu, 7, 1)) ZTB_CURS_DISPOSE(&cursor);
  }
}

// Returns the selected rows. The buffer is first made as large as the whole list, since that many
// rows can be selected, and then cut to the number actually delivered; it is empty when a service
// is missing.
std::vector<u32> _SELECTED(QVWIND* w) {
  const QVUISERVICES* ui = QV_UI();
  std::vector<u32> rows;
  const u32 n = ui->rowViewCount ? ui->rowViewCount(w, kZTB_MON_LIST) : 0;
  rows.resize(n);
  const u32 got = n && ui->rowViewSelected ? ui->rowViewSelected(w, kZTB_MON_LIST, rows.data(), n) : 0;
  rows.resize(got);
  return rows;
}

// Appends a C string to a Pascal string by way of a converted copy, because STR_ADD takes Pascal
// strings on both sides.
void _PSTR_ADD_C(StringPtr s, const char* c) {
  Str255 t;
  STR_C2P(c, t);
  STR_ADD(s, t);
}

}  // namespace

// ---- the monitor window ----

void* _ZTB_BASE_MON_NEW(ZTBBASE* base) {
  // Creates the monitor window with the base as the hook's user data. Returns null when there is
  // no base, no user interface or no window service, so callers must be able to run without a
  // monitor.
  const QVUISERVICES* ui = QV_UI();
  if (!base || !_HAS_UI() || !ui->windowNewExt) return nullptr;
  QVWIND* w = ui->windowNewExt(kZTB_MON_WINDOW, 0x7, _ZTB_BASE_MON_HOOK, base, kZTB_MON_CLASS);
  if (!w) return nullptr;
  // The base learns of its window after creation has returned. The set-up message therefore works
  // with the window it is handed, and the hook's idle case draws nothing until this is set.
  base->monitor = w;
  if (ui->windowSetTitle) ui->windowSetTitle(w, base->name);
  return w;
}

void _ZTB_BASE_MON_KILL(ZTBBASE* base) {
  if (!base || !base->monitor) return;
  QVWIND* w = static_cast<QVWIND*>(base->monitor);
  // The pointer is cleared before the window is closed, so messages sent during closing find no
  // monitor: the idle case skips drawing and the dispose case has nothing left to clear.
  base->monitor = nullptr;
  if (QV_UI()->windowClose) QV_UI()->windowClose(w);
}

// Routes the window's messages. Cases that deal with a message fully return their own result;
// whatever leaves the switch by a break goes on to the standard handler.
u32 _ZTB_BASE_MON_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  ZTBBASE* base = static_cast<ZTBBASE*>(userData);
  const QVUISERVICES* ui = QV_UI();
  switch (message) {
    case kMSG_INIT:
      if (base) _MON_INIT(w, base);
      return 0;
    case kMSG_CLOSE:
      // Closing just hides the window and reports the message as handled. The window and
      // base->monitor stay valid, so the statistics keep being updated while it is hidden.
      if (ui->windowHide) ui->windowHide(w);
      return 1;
    case kMSG_DISPOSE:
      // The comparison keeps the disposal of some other window from clearing the pointer to the
      // current one.
      if (base && base->monitor == w) base->monitor = nullptr;
      return 0;
    case kMSG_IDLE:
      if (base && base->monitor == w) _ZTB_BASE_DRAW_STATS(base);
      return 0;
    case kMSG_HIT:
      if (b == kZTB_MON_LIST && base && ui->rowViewClick) {
        // rowViewClick must run for each click, as it is the list's own mouse handling; its result
        // 5 is the double click that opens the selected tables.
        if (ui->rowViewClick(w, kZTB_MON_LIST) == 5) {
          const std::vector<u32> rows = _SELECTED(w);
          _OPEN_TABLES(base, rows.data(), u32(rows.size()));
        }
        return 1;
      }
      break;
    case kMSG_CONTEXT_ITEM:
      if (b == kZTB_MON_LIST && base) {
        const std::vector<u32> rows = _SELECTED(w);
        _ZTB_BASE_MON_COMMAND(base, a, rows.data(), u32(rows.size()));
        return 1;
      }
      break;
    default: break;
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// Carries out an item of the list's context menu for the selected rows. Rows are turned into table
// ids first, because dialogs and questions follow during which the list's order or the tables
// themselves may change.
void _ZTB_BASE_MON_COMMAND(ZTBBASE* base, u16 item, const u32* rows, u32 count) {
  if (!base) return;
  // The tables are looked up by place now; one that went meanwhile is passed over.
  std::vector<u32> ids;
  for (u32 i = 0; i < count; i++)
    if (ZTBTABLE* t = _TABLE_AT(base, rows[i])) ids.push_back(t->stored.tableId);
  // The id is kept so that the base can be looked up again for every table in the items that edit,
  // pack or reindex. A base pointer held across a dialog or question could be stale; when the
  // lookup fails the table is skipped.
  const u32 baseId = base->baseId;
  switch (item) {
    case 1:
      for (u32 id : ids)
        if (ZTBBASE* b = ZTB_BASE_FIND(baseId))
          if (ZTBTABLE* t = _ZTB_BASE_TABLE_FIND(b, id)) _ZTB_BASE_PREF_EDIT(t);
      break;
    case 2:
      if (ids.empty() || !_ASK(kTEXT_ASK_PACK)) break;
      for (u32 id : ids) {
        // Asked once per table, after the general question: the answer decides whether this
        // table's heaps are packed too, and a no still packs the table.
        const bool heaps = _ASK(kTEXT_ASK_PACK_HEAPS);
        if (ZTBBASE* b = ZTB_BASE_FIND(baseId)) ZTB_BASE_TABLE_PACK(b, id, heaps ? 1 : 0);
      }
      break;
    case 3:
      if (ids.empty() || !_ASK(kTEXT_ASK_REINDEX)) break;
      for (u32 id : ids)
        if (ZTBBASE* b = ZTB_BASE_FIND(baseId)) ZTB_BASE_TABLE_REINDEX(b, id);
      break;
    case 5:
      if (ids.empty() || !_ASK(kTEXT_ASK_FILL)) break;
      for (u32 id : ids) ZTB_TEST_FILL(baseId, id, kTEST_FILL_RECORDS);
      break;
    case 6: ZTB_REPORT_STATUS(); break;
    case 7:
      // Works on the first selected table alone, whatever else is selected.
      if (!ids.empty())
        if (ZTBTABLE* t = _ZTB_BASE_TABLE_FIND(base, ids[0])) ZTB_CONT_FIX(t);
      break;
    case 12: ZTB_BASE_BACKUP_SETUP(base); break;
    case 13: ZTB_BASE_BACKUP(base); break;
    default: break;
  }
}

// Supplies the text of one list cell. It runs whenever a row is drawn, so the count and its marks
// come from the shown... values that _ZTB_BASE_DRAW_STATS stored, which keeps the display in step
// with its test for changed rows.
void _ZTB_BASE_MON_RV(void* refcon, u32 row, u16 column, QVROWCELL* cell) {
  ZTBBASE* base = static_cast<ZTBBASE*>(refcon);
  // The text is emptied first because several paths below return without writing any, such as a
  // row whose table has gone.
  cell->text[0] = 0;
  if (row == kQV_ROWS_HEADER) {
    if (column < 4) _TEXT(cell->text, i16(kTEXT_HEADER + column));
    return;
  }
  ZTBTABLE* t = _TABLE_AT(base, row);
  if (!t) return;
  switch (column) {
    case 0:
      STR_COPY(cell->text, t->stored.name);
      if (t->bigEndian) _PSTR_ADD_C(cell->text, " *");
      break;
    case 1:
      if (!t->indexes) break;
      NUM_TO_STRING(t->shownCount, cell->text);
      // Red marks a table written to, and bold one scanned, in the period up to the last
      // statistics step that refreshed this row.
      cell->red = t->writtenShown;
      cell->bold = t->scannedShown;
      break;
    case 2:
      // Lists the indexed fields in chain order, separated by commas, with (u) after a unique one,
      // for example "id (u), name".
      for (ZTBINDEX* i = t->indexes; i; i = i->next) {
        if (i != t->indexes) _PSTR_ADD_C(cell->text, ", ");
        STR_ADD(cell->text, i->field.name);
        if (i->field.flags & kZTB_FF_UNIQUE) _PSTR_ADD_C(cell->text, " (u)");
      }
      break;
    case 3: {
      if (!t->cacheSlotCount) {
        _TEXT(cell->text, kTEXT_NO_CACHE);
        break;
      }
      // Multiplied in 64 bits: 200000 slots of 30000 bytes are 6000000000 bytes, more than 32 bits
      // hold.
      BYTECOUNT_TO_STRING(u64(t->cacheSlotCount) * t->stored.recordSize, cell->text);
      _PSTR_ADD_C(cell->text, ", ");
      STR_ADD_NUM(cell->text, t->cacheSlotCount);
      Str255 s;
      _TEXT(s, kTEXT_CACHE_SLOTS);
      STR_ADD(cell->text, s);
      break;
    }
    default: break;
  }
}

// Moves the collected statistics to the window and starts the next period. Two flags drive it:
// statsDue for counters and lamps, tablesChanged for peaks and the table list. Without a window
// the counters and peaks are still reset, so they do not pile up.
void _ZTB_BASE_DRAW_STATS(ZTBBASE* base) {
  if (!base) return;
  QVWIND* w = static_cast<QVWIND*>(base->monitor);
  const QVUISERVICES* ui = QV_UI();
  if (base->statsDue) {
    _ZTB_BASE_UPDATE_STATS(base);
    if (w) {
      // Counter k owns the three lamps from 15 + 3k on, so counter 5 uses elements 30 to 32.
      for (u16 k = 0; k < 6; k++) _LAMPS(w, u16(15 + k * 3), base->indexCounters[k]);
      _LAMPS(w, 44, base->cacheFlushes);
      _SET(w, 2, i32(base->openCursorCount));
      _SET(w, 4, i32(base->indexBytes));
      _SET(w, 3, i32(base->indexBytesInMemory));
      _SET(w, 10, i32(base->dirtyIndexBytes));
      _SET(w, 13, i32(base->scanCounters[0]));
      _SET(w, 14, i32(base->scanCounters[1]));
      _SET(w, 33, i32(base->scanCounters[2]));
      const u32 looked = base->cacheHits + base->cacheMisses;
      // Testing for hits also prevents a division by zero when nothing was looked up. 30 hits and
      // 10 misses show as 75.
      _SET(w, 34, base->cacheHits ? i32(u64(base->cacheHits) * 100 / looked) : 0);
      const u32 s = base->fileStatus;
      _SET(w, 35, (s & 8) != 0);
      _SET(w, 36, (s & 2) != 0);
      _SET(w, 37, (s & 4) != 0);
      _SET(w, 38, (s & 1) != 0);
      // Elements 39 and 40 light when both bits of their pair are clear. A status of 6 lights 36
      // and 37 and leaves 39 and 40 dark; a status of 0 lights just 39 and 40.
      _SET(w, 39, !(s & 4) && !(s & 8));
      _SET(w, 40, !(s & 1) && !(s & 2));
    }
    // The counters cover one period each, so they return to 0 after being shown; otherwise lamps
    // and meters would show totals since the start.
    for (u32& c : base->indexCounters) c = 0;
    for (u32& c : base->scanCounters) c = 0;
    base->cacheFlushes = 0;
    base->idlePasses = 0;
  }
  if (base->tablesChanged) {
    if (w) {
      _SET(w, 1, i32(base->writeQueue.highest));
      _SET(w, 9, i32(base->maintenance.highest));
      _SET(w, 8, i32(base->background.highest));
      _SET(w, 7, i32(base->readQueue.highest));
      _SET(w, 12, i32(base->highestRunningScans));
      _SET(w, 11, i32(base->highestRequestCount));
    }
    // A peak restarts at the present length, not at 0, since the entries still queued belong to
    // the new period too. A peak of 12 with 3 entries left is shown as 12 and restarts at 3.
    base->writeQueue.highest = base->writeQueue.count;
    base->maintenance.highest = base->maintenance.count;
    base->background.highest = base->background.count;
    base->readQueue.highest = base->readQueue.count;
    base->highestRunningScans = base->runningScans;
    base->highestRequestCount = base->requestCount;
    const u32 tables = MEM_LLD_COUNT(base->tables);
    // With the same number of rows, single rows are redrawn where something changed, which spares
    // the list a full rebuild.
    if (w && _SHOWN_ROWS(base) == tables) {
      u32 n = 0;
      for (ZTBTABLE* t = base->tables; t; t = t->next, n++) {
        // Between statistics steps activity is merely remembered. The marks are set and not
        // cleared here, so a short write or scan that ends before the next step still shows up in
        // it.
        if (!base->statsDue) {
          if (t->writesPending) t->written = 1;
          if (t->runningScans) t->scanned = 1;
          continue;
        }
        const u32 count = _RECORD_COUNT(t);
        if (count != t->shownCount || t->written != t->writtenShown || t->scanned != t->scannedShown) {
          t->shownCount = count;
          t->writtenShown = t->written;
          t->scannedShown = t->scanned;
          if (ui->rowViewRedrawRow) ui->rowViewRedrawRow(w, kZTB_MON_LIST, n);
        }
        // After the comparison the marks restart from what is still going on, so a table with
        // pending writes stays marked in the next period.
        t->written = t->writesPending ? 1 : 0;
        t->scanned = t->runningScans ? 1 : 0;
      }
    } else if (w) {
      // The number of tables differs from the number of rows. The shown values are refreshed for
      // all tables before the count is set, so the rows then drawn find current data.
      for (ZTBTABLE* t = base->tables; t; t = t->next) {
        t->shownCount = _RECORD_COUNT(t);
        t->writtenShown = t->written;
        t->scannedShown = t->scanned;
      }
      if (ui->rowViewSetCount) ui->rowViewSetCount(w, kZTB_MON_LIST, tables);
      if (ui->rowViewFitColumns) ui->rowViewFitColumns(w, kZTB_MON_LIST);
    }
  }
  base->tablesChanged = 0;
  // Cleared last, because the table loop above still reads statsDue to tell a statistics step from
  // a mere change.
  base->statsDue = 0;
}

// Corrects a new window size and fits the list to it. The width is at least 404. A height below
// 214 leaves no room for the list, so the window snaps to 125 with the list hidden: 200 becomes
// 125, while 300 stays and puts the list's bottom at 297.
u8 _ZTB_BASE_MON_CLEANUP(QVWIND* w, u16* width, u16* height) {
  const QVUISERVICES* ui = QV_UI();
  if (*width < 404) *width = 404;
  const bool shown = *height >= 214;
  if (!shown) *height = 125;
  if (ui->elementSetVis) ui->elementSetVis(w, kZTB_MON_LIST, shown ? 1 : 0);
  QVRECT r{};
  if (shown && ui->elementGetPos && ui->elementSetPos && ui->elementGetPos(w, kZTB_MON_LIST, &r)) {
    r.left = 3;
    r.right = i16(*width - 20);
    r.bottom = i16(*height - 3);
    ui->elementSetPos(w, kZTB_MON_LIST, &r, 0);
  }
  return 1;
}

// ---- backup set-up (dialog 9214) ----

namespace {

enum : u16 {
  kBK_OK = 1,
  kBK_FOLDER = 3,
  kBK_CAPTION = 4,
  kBK_SCHEDULED = 5,
  kBK_IN_PLACE = 6,
  kBK_SCHEDULE = 7,
  kBK_LAST = 8,
};

// The text field of the backup folder: its path, or text 59 when it cannot be resolved.
void _BK_SHOW_FOLDER(QVWIND* w, ZTBBASE* base) {
  const QVUISERVICES* ui = QV_UI();
  Str255 path;
  path[0] = 0;
  // Resolving works on a copy, so that showing the path cannot change the stored setting.
  QVFSSPECEX folder = base->settings.backupFolder;
  if (!FT_FSPEC_RESOLVE(&folder) || FT_FSSpec2PATHNAME(&folder.spec, path) != 0 || !path[0]) _TEXT(path, kTEXT_NO_FOLDER);
  if (ui->elementSetTitle) ui->elementSetTitle(w, kBK_FOLDER, path);
}

// "ddd dd/mm/yyyy - HH:MM", or text 60 for day 0.
void _BK_LAST_TEXT(const QVT& t, StringPtr text) {
  // Day 0 is the mark for no backup yet and must be caught before the date conversion.
  if (!t.day) {
    _TEXT(text, kTEXT_NO_BACKUP);
    return;
  }
  DTDATE d{};
  d.gdn = i32(t.day);
  DT_GDN_TO_DATE(&d);
  Str255 day;
  DT_GETDAYNAME(d.weekday, day, 1);
  // Five unsigned numbers of up to 10 digits, 7 separators and the final zero need 58 characters,
  // so odd values fit as well.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " %02u/%02u/%04u - %02u:%02u", unsigned(d.day), unsigned(d.month),
                unsigned(d.year), unsigned(t.hour), unsigned(t.minute));
  // The day name is cut to three characters; the buffer starts with the space that separates it
  // from the date.
  STR_COPY_MAX(text, day, 3);
  _PSTR_ADD_C(text, buffer);
}

// Hook of the backup dialog. The folder and the schedule are written to base->settings as soon as
// they are chosen, while the two check boxes are read when OK is hit.
u32 _ZTB_BASE_BACKUP_SETUP_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                void* userData) {
  ZTBBASE* base = static_cast<ZTBBASE*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (base && message == kMSG_INIT) {
    Str255 s;
    _TEXT(s, kTEXT_BACKUP_CAPTION);
    if (ui->elementSetTitle) ui->elementSetTitle(w, kBK_CAPTION, s);
    _TEXT(s, kTEXT_BACKUP_FOLDER);
    if (ui->textFieldInit) ui->textFieldInit(w, kBK_FOLDER, s, 255);
    _TEXT(s, kTEXT_BACKUP_LAST);
    if (ui->textFieldInit) ui->textFieldInit(w, kBK_LAST, s, 63);
    _SET(w, kBK_SCHEDULED, base->settings.scheduled ? 1 : 0);
    _SET(w, kBK_IN_PLACE, base->settings.copyInPlace ? 1 : 0);
    _BK_SHOW_FOLDER(w, base);
    _BK_LAST_TEXT(base->settings.lastBackup, s);
    if (ui->elementSetTitle) ui->elementSetTitle(w, kBK_LAST, s);
    if (ui->elementSetState) ui->elementSetState(w, kBK_LAST, 0);
    return 0;
  }
  if (base && message == kMSG_HIT) {
    switch (b) {
      case kBK_FOLDER: {
        QVFSSPEC chosen{};
        if (FT_GET_DIRECTORY(&chosen)) {
          FT_FSPEC_MAKE(&base->settings.backupFolder, &chosen);
          _BK_SHOW_FOLDER(w, base);
        }
        return 1;
      }
      case kBK_SCHEDULE: {
        Str255 title;
        _TEXT(title, kTEXT_SLOT_TITLE);
        // The slot seen last starts again, so the next statistics step backs up when now is in a slot.
        if (ui->askSlot && ui->askSlot(&base->settings.schedule, title)) base->settings.lastSlot = 0;
        return 1;
      }
      case kBK_OK:
        base->settings.scheduled = ui->elementGetValue && ui->elementGetValue(w, kBK_SCHEDULED) ? 1 : 0;
        base->settings.copyInPlace = ui->elementGetValue && ui->elementGetValue(w, kBK_IN_PLACE) ? 1 : 0;
        // A read-only base keeps the new settings in memory and has nothing written to its files.
        if (!base->readOnly) _ZTB_BASE_WRITE_SETUP(base);
        if (ui->dialogDone) ui->dialogDone(w, 1);
        return 1;
      default: break;
    }
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

}  // namespace

void ZTB_BASE_BACKUP_SETUP(ZTBBASE* base) {
  const QVUISERVICES* ui = QV_UI();
  if (!base || !_HAS_UI() || !ui->dlgDo) return;
  // Choosing a folder or a schedule changes the base's settings at once; cancelling takes them back.
  const ZTBBASESETUP before = base->settings;
  // Result 1 is what the OK case passes to dialogDone. Any other result restores the whole
  // structure, including lastSlot, which choosing a schedule may have reset.
  if (ui->dlgDo(kZTB_BACKUP_DIALOG, 16, _ZTB_BASE_BACKUP_SETUP_HOOK, base) != 1) base->settings = before;
}

// ---- table preferences (dialog 9206) ----

namespace {

enum : u16 {
  kPF_OK = 1,
  kPF_FIELDS = 3,
  kPF_LABEL_FOLDER = 5,
  kPF_REMOVE = 6,
  kPF_ADD = 7,
  kPF_CACHE = 8,
  kPF_UNIQUE = 9,
  kPF_INDEXED = 10,
  kPF_UNLOAD = 11,
  kPF_MEMORY = 12,
  kPF_SAVE = 13,
  kPF_HIDDEN = 14,
  kPF_FLAG8 = 15,
  kPF_LIMIT = 16,
  kPF_LABEL_TYPE = 17,      // room for the type pop-up's title
  kPF_SORT = 18,
  kPF_TYPE = 19,
  kPF_NAME = 20,
  kPF_SIZE = 21,
  kPF_POPUP2 = 22,
  kPF_SPARE1 = 23,
  kPF_FLAG80 = 24,
  kPF_FLAG100 = 25,
  kPF_SCRAMBLED = 26,
  kPF_FOLDER = 27,
  kPF_BLOCK = 28,
  kPF_KEEP_DELETED = 29,
  kPF_CLOSE = 30,
  kPF_SPARE2 = 31,
  kPF_SPARE3 = 32,
  kPF_LABEL_POPUP2 = 33,    // room for the second pop-up's title
  kPF_LENGTH_SORT = 34,
  kPF_WRITE_BACK = 35,
  kPF_CASE = 36,
};

// KB fields are stored x 1024 in 32 bits: more than 4194303 KB would wrap.
constexpr f64 kKB_MAX = 4194303;
// One hour, the upper limit of the delay fields. _PF_INIT also caps the initial values with a
// literal 3600, so the two have to change together.
constexpr f64 kSECONDS_MAX = 3600;

// The field flag each flag box shows.
constexpr struct {
  u16 box;
  u32 flag;
} kFLAG_BOXES[] = {{kPF_HIDDEN, kZTB_FF_HIDDEN},         {kPF_UNIQUE, kZTB_FF_UNIQUE},
                   {kPF_INDEXED, kZTB_FF_INDEXED},       {kPF_MEMORY, kZTB_FF_MEMORY_INDEX},
                   {kPF_SORT, kZTB_FF_DEFAULT_SORT},     {kPF_LENGTH_SORT, kZTB_FF_LENGTH_SORT},
                   {kPF_CASE, kZTB_FF_CASE}};
// Must hold exactly the flags of kFLAG_BOXES. _PF_FLAG_BOX clears these bits and sets them again
// from the boxes: a flag here without a box would be lost on a click, and a box missing here could
// not be switched off.
constexpr u32 kFLAG_MASK = kZTB_FF_HIDDEN | kZTB_FF_UNIQUE | kZTB_FF_INDEXED | kZTB_FF_MEMORY_INDEX |
                           kZTB_FF_DEFAULT_SORT | kZTB_FF_LENGTH_SORT | kZTB_FF_CASE;

// State of one run of the dialog, held by _ZTB_BASE_PREF_EDIT on its stack and handed to the hooks
// as user data. Editing touches the copy and prefs here; the table itself is changed from _PF_OK
// on.
struct _PREF_DLG {
  ZTBTABLE* table;
  ZTBDESC copy;       // the edited description, with its own field array
  ZTBPREFS prefs;
  u8 structureChanged;
  u8 flagsChanged;
  u8 convert;         // OK was confirmed with a changed structure
  u32 selected;       // the field shown in the editor
  u8 showing;         // the editor's fields are being filled: their changes are not edits
};

_PREF_DLG* gPrefDialog = nullptr;  // one at a time

// A missing service reads as 0, which the callers take as an unticked box.
u32 _GET(QVWIND* w, u16 element) {
  return QV_UI()->elementGetValue ? u32(QV_UI()->elementGetValue(w, element)) : 0;
}
f64 _NUMBER(QVWIND* w, u16 element) {
  return QV_UI()->numberFieldValue ? QV_UI()->numberFieldValue(w, element) : 0;
}

// Draws the field list from the edited copy, so renamed, added and moved fields show before
// anything is saved.
void _PF_CELL(void* refcon, u32 row, u16 column, QVROWCELL* cell) {
  const _PREF_DLG* d = static_cast<const _PREF_DLG*>(refcon);
  cell->text[0] = 0;
  if (row == kQV_ROWS_HEADER || column != 0 || row >= d->copy.fieldCount) return;
  STR_COPY(cell->text, d->copy.fields[row].name);
}

void _PF_MOVE(void* refcon, u32 from, u32 to) {
  _PREF_DLG* d = static_cast<_PREF_DLG*>(refcon);
  // The record header stays first.
  if (from == 0 || to == 0 || from >= d->copy.fieldCount || to >= d->copy.fieldCount) return;
  // Moves one field by shifting those between. From 1 to 3, fields 2 and 3 move down to 1 and 2
  // and the saved field goes to 3. memmove is needed because the ranges overlap.
  ZTBFIELD moved = d->copy.fields[from];
  if (from < to) std::memmove(&d->copy.fields[from], &d->copy.fields[from + 1], sizeof(ZTBFIELD) * (to - from));
  else std::memmove(&d->copy.fields[to + 1], &d->copy.fields[to], sizeof(ZTBFIELD) * (from - to));
  d->copy.fields[to] = moved;
  // The selection follows the moved field, so later edits in the editor still go to it.
  d->selected = to;
  d->structureChanged = 1;
}

// Takes the name and size fields into the selected field.
void _PF_TAKE_EDITS(QVWIND* w, _PREF_DLG* d) {
  const QVUISERVICES* ui = QV_UI();
  // While _PF_SHOW_FIELD fills the editor, its elements hold a mix of the old and the new field;
  // taking them then would write one field's values into another.
  if (d->showing || d->selected >= d->copy.fieldCount) return;
  ZTBFIELD& f = d->copy.fields[d->selected];
  if (ui->elementGetText) {
    Str255 name;
    name[0] = 0;
    ui->elementGetText(w, kPF_NAME, name, 31);
    if (name[0] > 31) name[0] = 31;
    // The comparison includes the length byte, so "ab" and "abc" differ at once. An empty name is
    // ignored and the field keeps its old one.
    if (name[0] && std::memcmp(name, f.name, name[0] + 1u) != 0) {
      STR_COPY(f.name, name);
      d->structureChanged = 1;
    }
  }
  // The size can be edited for blobs alone; other types get theirs in _PF_SET_TYPE. The record
  // header and fixed fields are left out, matching the states set in _PF_SHOW_FIELD.
  if (d->selected > 0 && !(f.flags & kZTB_FF_FIXED) && f.type == kZTB_FT_BLOB) {
    const u32 size = u32(std::max<f64>(1, _NUMBER(w, kPF_SIZE)));
    if (size != f.size) {
      f.size = size;
      d->structureChanged = 1;
    }
  }
}

// Fills the editor from the selected field and enables what may be edited for it. The functions
// that make the changes test the same conditions again, so the states are guidance and not the
// only guard.
void _PF_SHOW_FIELD(QVWIND* w, _PREF_DLG* d) {
  const QVUISERVICES* ui = QV_UI();
  // A selection past the end falls back to the record header at place 0.
  if (d->selected >= d->copy.fieldCount) d->selected = 0;
  const ZTBFIELD& f = d->copy.fields[d->selected];
  d->showing = 1;
  for (const auto& b : kFLAG_BOXES) _SET(w, b.box, (f.flags & b.flag) ? 1 : 0);
  _SET(w, kPF_TYPE, f.type);
  if (ui->elementSetTitle) ui->elementSetTitle(w, kPF_NAME, f.name);
  _SET(w, kPF_SIZE, i32(f.size));
  const bool afterHeader = d->selected > 0;
  const bool typeFree = afterHeader && !(f.flags & kZTB_FF_FIXED);
  if (ui->elementSetState) {
    ui->elementSetState(w, kPF_UNIQUE, afterHeader);
    ui->elementSetState(w, kPF_INDEXED, afterHeader);
    // Relies on the string types being numbered without a gap from kZTB_FT_STR15 to
    // kZTB_FT_STR255.
    ui->elementSetState(w, kPF_CASE, f.type >= kZTB_FT_STR15 && f.type <= kZTB_FT_STR255);
    ui->elementSetState(w, kPF_TYPE, typeFree);
    ui->elementSetState(w, kPF_SIZE, typeFree && f.type == kZTB_FT_BLOB);
    ui->elementSetState(w, kPF_REMOVE, afterHeader && d->copy.fieldCount > 2);
  }
  if (ui->rowViewSelect) ui->rowViewSelect(w, kPF_FIELDS, d->selected);
  d->showing = 0;
}

// To be called after fields were added or removed: the list gets its new count before
// _PF_SHOW_FIELD selects a row, which might otherwise lie beyond the old end.
void _PF_REFRESH_LIST(QVWIND* w, _PREF_DLG* d) {
  const QVUISERVICES* ui = QV_UI();
  if (ui->rowViewSetCount) ui->rowViewSetCount(w, kPF_FIELDS, d->copy.fieldCount);
  if (ui->rowViewRedrawRow) ui->rowViewRedrawRow(w, kPF_FIELDS, kQV_ROWS_ALL);
  _PF_SHOW_FIELD(w, d);
}

// Rebuilds the selected field's flags from the boxes after one was clicked. Flag changes are noted
// apart from structural ones, since _PF_OK can save them without converting the table.
void _PF_FLAG_BOX(QVWIND* w, _PREF_DLG* d) {
  if (d->selected >= d->copy.fieldCount) return;
  d->flagsChanged = 1;
  for (u16 i = 0; i < d->copy.fieldCount; i++) d->copy.fields[i].flags &= ~u32(kZTB_FF_DEFAULT_SORT);
  ZTBFIELD& f = d->copy.fields[d->selected];
  // Flags without a box, such as kZTB_FF_FIXED, lie outside the mask and keep their state.
  f.flags &= ~kFLAG_MASK;
  for (const auto& b : kFLAG_BOXES)
    if (_GET(w, b.box)) f.flags |= b.flag;
}

void _PF_ADD_FIELD(QVWIND* w, _PREF_DLG* d) {
  // The smallest id not below the number of fields (after the record header) that no field has.
  u32 id = d->copy.fieldCount ? d->copy.fieldCount - 1u : 0u;
  while (_ZTB_BASE_FIELD_GET(&d->copy, id)) id++;
  Str255 name;
  _TEXT(name, kTEXT_NEW_FIELD);
  if (name[0] > 31) name[0] = 31;
  // When the field cannot be added, the copy is left marked as it was and the list is not
  // refreshed.
  if (!_ZTB_BASE_FIELD_ADD(&d->copy, id, name, kZTB_FT_STR31, 0, 0)) return;
  d->structureChanged = 1;
  d->selected = d->copy.fieldCount - 1u;
  _PF_REFRESH_LIST(w, d);
}

void _PF_REMOVE_FIELD(QVWIND* w, _PREF_DLG* d) {
  // The record header stays, and so do at least two fields.
  if (d->selected == 0 || d->selected >= d->copy.fieldCount || d->copy.fieldCount <= 2) return;
  // Closes the gap by moving the fields behind it. For the last field the length is 0 and just the
  // count goes down.
  std::memmove(&d->copy.fields[d->selected], &d->copy.fields[d->selected + 1],
               sizeof(ZTBFIELD) * (d->copy.fieldCount - d->selected - 1u));
  d->copy.fieldCount--;
  d->structureChanged = 1;
  d->selected = 0;
  _PF_REFRESH_LIST(w, d);
}

// Gives the selected field a new type together with a matching size. Types outside 1 to
// kZTB_FT_LAST, the record header and fixed fields are refused.
void _PF_SET_TYPE(QVWIND* w, _PREF_DLG* d, u32 type) {
  if (d->selected == 0 || d->selected >= d->copy.fieldCount || type < 1 || type > kZTB_FT_LAST) return;
  ZTBFIELD& f = d->copy.fields[d->selected];
  if (f.flags & kZTB_FF_FIXED) return;
  u32 size = f.size;
  // When the type prescribes no size, the present one is kept, but at least 1, which is also the
  // smallest value the size field accepts.
  if (!_ZTB_BASE_FIELD_SIZE_BY_TYPE(u16(type), &size)) size = std::max<u32>(f.size, 1);
  // Choosing the same type again must not count as a change, or OK would ask for a conversion. It
  // also makes it harmless if both pop-up messages in the hook report one choice.
  if (f.type == type && f.size == size) return;
  f.type = u16(type);
  f.size = size;
  d->structureChanged = 1;
  _PF_SHOW_FIELD(w, d);
}

void _PF_SHOW_FOLDER(QVWIND* w, _PREF_DLG* d) {
  Str255 path;
  path[0] = 0;
  QVFSSPECEX folder;
  std::memcpy(&folder, d->prefs.dataFolder, sizeof folder);
  // The tests run in this order: without useDataFolder the stored folder is not resolved at all
  // and text 59 appears.
  if (!d->prefs.useDataFolder || !FT_FSPEC_RESOLVE(&folder) || FT_FSSpec2PATHNAME(&folder.spec, path) != 0 || !path[0])
    _TEXT(path, kTEXT_NO_FOLDER);
  if (QV_UI()->elementSetTitle) QV_UI()->elementSetTitle(w, kPF_FOLDER, path);
}

// Prepares the controls from the prefs copy, then selects a field. The list is given its callbacks
// first, because the refresh at the end draws and selects through it.
void _PF_INIT(QVWIND* w, _PREF_DLG* d) {
  const QVUISERVICES* ui = QV_UI();
  const u16 widths[1] = {0};
  const u16 rowHeight = u16(std::max<u16>(ap.appearance.fontSizes[0], 9) + 5);
  if (ui->rowViewColumns) ui->rowViewColumns(w, kPF_FIELDS, rowHeight, 1, widths, 0, _PF_CELL, _PF_MOVE, d);
  const ZTBPREFS& p = d->prefs;
  _SET(w, kPF_FLAG8, p.flag8 ? 1 : 0);
  _SET(w, kPF_FLAG80, p.flag80 ? 1 : 0);
  _SET(w, kPF_FLAG100, p.flag100 ? 1 : 0);
  _SET(w, kPF_SCRAMBLED, p.scrambled ? 1 : 0);
  _SET(w, kPF_KEEP_DELETED, p.keepDeletedSlots ? 1 : 0);
  // number fields: element, label text, largest value, value
  const struct {
    u16 element;
    i16 text;
    f64 maximum;
    u32 value;
  } kNumbers[] = {{kPF_CACHE, 28, kKB_MAX, p.cacheSize / 1024},
                  {kPF_LIMIT, 29, kKB_MAX, p.sizeLimit / 1024},
                  {kPF_BLOCK, 30, kKB_MAX, p.indexBlockSize / 1024},
                  {kPF_SAVE, 31, kSECONDS_MAX, std::min<u32>(p.indexSaveDelay, 3600)},
                  {kPF_UNLOAD, 32, kSECONDS_MAX, std::min<u32>(p.indexUnloadDelay, 3600)},
                  {kPF_CLOSE, 33, kSECONDS_MAX, std::min<u32>(p.fileCloseDelay, 3600)},
                  {kPF_WRITE_BACK, 34, kSECONDS_MAX, std::min<u32>(p.writeBackDelay, 3600)},
                  {kPF_SIZE, 36, 16777215, 1},
                  {kPF_SPARE1, 37, 65535, 0},
                  {kPF_SPARE2, 40, 65535, 0},
                  {kPF_SPARE3, 41, 65535, 0}};
  for (const auto& n : kNumbers) {
    Str255 label;
    _TEXT(label, n.text);
    if (ui->numberFieldInit) ui->numberFieldInit(w, n.element, label, 3, 0, n.element == kPF_SIZE ? 1 : 0, n.maximum);
    _SET(w, n.element, i32(n.value));
  }
  // the pop-ups, their labels as their titles to the left of the box
  if (ui->popupInit) {
    Str255 title;
    _TEXT(title, 42);
    ui->popupInit(w, kPF_TYPE, kZTB_PREF_MENU_TYPES, title, 0);
    _TEXT(title, 38);
    ui->popupInit(w, kPF_POPUP2, kZTB_PREF_MENU_2, title, 0);
  }
  Str255 label;
  _TEXT(label, 35);
  if (ui->textFieldInit) ui->textFieldInit(w, kPF_NAME, label, 31);
  const struct {
    u16 element;
    i16 text;
  } kLabels[] = {{kPF_LABEL_FOLDER, 39}};
  for (const auto& l : kLabels) {
    _TEXT(label, l.text);
    if (ui->elementSetTitle) ui->elementSetTitle(w, l.element, label);
  }
  _SET(w, kPF_POPUP2, 1);
  // These four elements have no setting behind them: they are disabled here and _PF_OK does not
  // read them.
  if (ui->elementSetState)
    for (u16 e : {kPF_SPARE1, kPF_SPARE2, kPF_SPARE3, kPF_POPUP2}) ui->elementSetState(w, e, 0);
  _PF_SHOW_FOLDER(w, d);
  // Starts on the first field after the record header, or on the header when there is nothing
  // else.
  d->selected = d->copy.fieldCount > 1 ? 1 : 0;
  _PF_REFRESH_LIST(w, d);
}

// Saves the preferences and decides what happens to the edited fields. The preferences are stored
// and applied in any case, even if the conversion asked about afterwards is declined.
void _PF_OK(QVWIND* w, _PREF_DLG* d) {
  const QVUISERVICES* ui = QV_UI();
  // Comes first, so that a name or size still in the editor counts towards structureChanged below.
  _PF_TAKE_EDITS(w, d);
  ZTBPREFS& p = d->prefs;
  p.flag8 = _GET(w, kPF_FLAG8) ? 1 : 0;
  p.flag80 = _GET(w, kPF_FLAG80) ? 1 : 0;
  p.flag100 = _GET(w, kPF_FLAG100) ? 1 : 0;
  p.scrambled = _GET(w, kPF_SCRAMBLED) ? 1 : 0;
  p.keepDeletedSlots = _GET(w, kPF_KEEP_DELETED) ? 1 : 0;
  // Clamping happens before the cast, since converting an out-of-range floating point value to an
  // integer is undefined. The largest entry, 4194303, gives 4294966272 bytes, just under the
  // 32-bit limit.
  const auto kb = [&](u16 e) { return u32(std::clamp<f64>(_NUMBER(w, e), 0, kKB_MAX)) * 1024u; };
  const auto seconds = [&](u16 e) { return u32(std::clamp<f64>(_NUMBER(w, e), 0, kSECONDS_MAX)); };
  p.cacheSize = kb(kPF_CACHE);
  p.sizeLimit = kb(kPF_LIMIT);
  p.indexBlockSize = kb(kPF_BLOCK);
  p.indexSaveDelay = seconds(kPF_SAVE);
  p.indexUnloadDelay = seconds(kPF_UNLOAD);
  p.fileCloseDelay = seconds(kPF_CLOSE);
  p.writeBackDelay = seconds(kPF_WRITE_BACK);
  ZTBTABLE* t = d->table;
  t->prefs = p;
  _ZTB_DISK_SAVE_PREF(t);
  _ZTB_BASE_TABLE_APPLY_PREFS(t);
  if (d->structureChanged) {
    if (_ASK(kTEXT_ASK_CONVERT)) {
      if (ui->windowHide) ui->windowHide(w);
      // The conversion is just requested here; _ZTB_BASE_PREF_EDIT runs it after the dialog has
      // ended.
      d->convert = 1;
    }
  } else if (d->flagsChanged) {
    Str255 s;
    _TEXT(s, kTEXT_FLAGS_SAVED);
    if (ui->alert) ui->alert(s);
    // Flags are copied by place, which is valid because this branch is reached only without
    // structural changes: both field arrays then have the same order.
    for (u16 i = 0; i < d->copy.fieldCount && i < t->stored.fieldCount; i++) t->stored.fields[i].flags = d->copy.fields[i].flags;
    _ZTB_DISK_SAVE_DESC(t);
  }
  if (ui->dialogDone) ui->dialogDone(w, 1);
}

// Hook of the preferences dialog. Changes are collected in the _PREF_DLG state, so leaving without
// OK discards them.
u32 _ZTB_BASE_PREF_EDITHOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                            void* userData) {
  _PREF_DLG* d = static_cast<_PREF_DLG*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (d) switch (message) {
      case kMSG_INIT: _PF_INIT(w, d); return 0;
      case kMSG_HIT:
        switch (b) {
          case kPF_OK: _PF_OK(w, d); return 1;
          case kPF_FIELDS: {
            // The edits belong to the field selected so far and must be taken before the click
            // selects another one.
            _PF_TAKE_EDITS(w, d);
            if (ui->rowViewClick) ui->rowViewClick(w, kPF_FIELDS);
            // Read after rowViewClick, because a drag handled in there can call _PF_MOVE, which
            // changes the selection.
            u32 row = d->selected;
            if (ui->rowViewSelected && ui->rowViewSelected(w, kPF_FIELDS, &row, 1) == 1) d->selected = row;
            _PF_SHOW_FIELD(w, d);
            return 1;
          }
          case kPF_ADD: _PF_TAKE_EDITS(w, d); _PF_ADD_FIELD(w, d); return 1;
          case kPF_REMOVE: _PF_REMOVE_FIELD(w, d); return 1;
          case kPF_FLAG8:
          case kPF_FLAG100: {
            // The standard handler runs first so that the box already has its new state when it is
            // read. The two boxes exclude each other: ticking one clears the other, though both
            // may be off.
            const u32 r = ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
            if (_GET(w, b)) _SET(w, b == kPF_FLAG8 ? kPF_FLAG100 : kPF_FLAG8, 0);
            return r;
          }
          case kPF_FOLDER: {
            QVFSSPEC chosen{};
            if (FT_GET_DIRECTORY(&chosen)) {
              QVFSSPECEX made;
              FT_FSPEC_MAKE(&made, &chosen);
              std::memcpy(d->prefs.dataFolder, &made, sizeof made);
              d->prefs.useDataFolder = 1;
            } else {
              // Leaving the chooser without a folder switches the table's own data folder off; the
              // stored folder is kept but no longer used.
              d->prefs.useDataFolder = 0;
            }
            _PF_SHOW_FOLDER(w, d);
            return 1;
          }
          default: break;
        }
        for (const auto& box : kFLAG_BOXES)
          if (box.box == b) {
            const u32 r = ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
            // Called after the standard handler, as it reads all the flag boxes and needs the
            // clicked one in its new state.
            _PF_FLAG_BOX(w, d);
            return r;
          }
        break;
      case kMSG_CONTEXT_ITEM: break;
      case 40:  // a pop-up's item chosen: a = the item
        if (b == kPF_TYPE) {
          _PF_SET_TYPE(w, d, a);
          return 1;
        }
        break;
      case 35:  // a value changed: a = 1 when the user changed it, x the value
        if (a == 1 && b == kPF_TYPE) {
          _PF_SET_TYPE(w, d, u32(x));
          return 1;
        }
        // Takes changes as they are typed. The test for a = 1 leaves out values set by the
        // program.
        if (a == 1 && (b == kPF_NAME || b == kPF_SIZE)) _PF_TAKE_EDITS(w, d);
        break;
      default: break;
    }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

}  // namespace

// Runs the preferences dialog for one table and returns 1 when it was closed with OK. It returns 0
// without opening when another one is open, the table has no base, there is no interface or the
// description cannot be copied.
u8 _ZTB_BASE_PREF_EDIT(ZTBTABLE* table) {
  const QVUISERVICES* ui = QV_UI();
  if (!table || !table->base || gPrefDialog || !_HAS_UI() || !ui->dlgDo) return 0;
  _PREF_DLG d{};
  d.table = table;
  d.prefs = table->prefs;
  if (!_ZTB_BASE_DESC_COPY(&table->stored, &d.copy)) return 0;
  // Set for as long as the dialog runs, so a second call made from its event handling is turned
  // away.
  gPrefDialog = &d;
  const u16 result = ui->dlgDo(kZTB_PREF_DIALOG, 16, _ZTB_BASE_PREF_EDITHOOK, &d);
  gPrefDialog = nullptr;
  if (result == 1 && d.convert) {
    ZTBBASE* base = table->base;
    // Runs once the dialog is gone and needs the edited copy, so the copy is freed after this call
    // and not before.
    ZTB_BASE_TABLE_CONVERT(base, table->stored.tableId, &d.copy, nullptr, 0, 0);
  }
  _ZTB_BASE_DESC_FREE(&d.copy);
  return result == 1 ? 1 : 0;
}
