// Bases and tables: making, mounting and closing bases; mounting, creating, relating and converting
// tables; the transaction request queue; the open-cursor registry and its change echoes; the idle
// hook with its maintenance pass and scheduled backups; and the durability of finished writes.
#include "db/ztb_base.h"
#include "db/ztb_base_mon.h"

#include "db/ztb_curs.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/ztb_check.h"
#include "db/ztb_cls.h"
#include "db/ztb_cls_client.h"
#include "db/ztb_comp.h"
#include "db/ztb_cont.h"
#include "db/ztb_disk.h"
#include "db/ztb_disk_cache.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "db/ztb_swixel.h"
#include "framework/ft_prefs.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/mem_pool.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"

namespace {

constexpr u32 kPOOL_KEEP = 64;
// Counted in ticks. At the 60 ticks per second the property code uses, the statistics step comes
// about twice a second.
constexpr u32 kSTATS_TICKS = 30;
constexpr u32 kSET_FLAGS_MASK = 0x3FFFFD7F;  // bits 7, 9, 30 and 31 follow the preferences or the layout
constexpr u32 kNULL = FOURCC("NULL");

ZTBBASE* gBASES = nullptr;
ZTBECHOOBSERVER gEchoObserver = nullptr;

void _PSTR(StringPtr out, const char* c, u8 max = 255) { QV_PSTR_FROM_C(out, c, max); }

// Copies at most max characters and makes a NULL source an empty string. The destination needs max
// + 1 bytes because of the length byte.
void _COPY_PSTR(StringPtr dst, ConstStringPtr src, u8 max) {
  u8 n = src ? src[0] : 0;
  if (n > max) n = max;
  dst[0] = n;
  if (n) std::memcpy(dst + 1, src + 1, n);
}

std::string _TEXT(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

// The four characters of an id, for log lines.
std::string _ID_TEXT(u32 id) {
  char s[5] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id), 0};
  return std::string(s, 4);
}

// Goes through memcpy because a value may sit at an odd address: one filled byte follows each
// field, so the field after the 24-byte record header starts at offset 25.
u32 _GET32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void _PUT32(void* p, u32 v) { std::memcpy(p, &v, 4); }

// A folder spec of just volume and folder id (the settings store reads a name as a sub-folder).
QVFSSPEC _DIR_ONLY(const QVFSSPEC& s) {
  QVFSSPEC d{};
  d.volume = s.volume;
  d.folder = s.folder;
  return d;
}

// A table is closed to writing by its own mark or by its base's. The base's mark is read at the
// time of the call, so a table without a base depends on its own mark alone.
bool _TABLE_READ_ONLY(const ZTBTABLE* t) { return t->readOnly || (t->base && t->base->readOnly); }

void _MARK_CHANGED(ZTBBASE* base) {
  if (base) base->tablesChanged = 1;
}

// The index of every indexed field goes into the table's list; the index layer links it there
// itself, this only makes sure.
ZTBINDEX* _MAKE_INDEX(ZTBTABLE* table, const ZTBFIELD* field, u8 reindex) {
  // The reindex argument is handed on to the index layer: a mount passes 2, the creation of a
  // table or field passes 0. NULL means that no index was made, and the callers decide whether
  // that is fatal.
  ZTBINDEX* index = _ZTB_IDX_CREATE_EXT(table, field, reindex, 0);
  if (!index) return nullptr;
  bool linked = false;
  for (ZTBINDEX* i = table->indexes; i && !linked; i = i->next) linked = i == index;
  if (!linked) MEM_LLD_LINK_END(index, &table->indexes);
  return index;
}

// Takes the head of the list until the list is empty. With remove set the index goes through
// _ZTB_IDX_REMOVE instead of being saved; without it the index is saved first, unless the table is
// read-only.
void _DISPOSE_INDEXES(ZTBTABLE* table, bool remove) {
  while (ZTBINDEX* index = table->indexes) {
    if (remove) _ZTB_IDX_REMOVE(index);
    else if (!_TABLE_READ_ONLY(table)) _ZTB_IDX_SAVE(index);
    FT_R_CLOSE(&index->dataFile);
    ZTBINDEX* gone = index;
    _ZTB_IDX_DISPOSE(&gone);
    if (table->indexes == index) MEM_LLD_UNLINK(index, &table->indexes);  // the layer left it linked
  }
}

// Host path of a file in a table's folder.
bool _TABLE_FILE_PATH(const ZTBTABLE* table, const char* extension, std::string* out) {
  Str255 name;
  _ZTB_DISK_FILE_NAME(table, extension, name);
  QVFSSPEC spec = _DIR_ONLY(table->folder);
  std::memcpy(spec.name, name, name[0] + 1u);
  return FT_SPEC_TO_HOST_PATH(&spec, out);
}

// After an unclean end: a table whose files fail the consistency checks is repaired from its
// record slots before anything reads it (an index rebuilt from damaged slots would keep the
// damage), then reindexed. The repair drops the second copy of a record that an interrupted move
// left behind (identical bytes, the lower slot kept), gives a record whose id collides with
// another's a fresh id, marks slots holding no record as deleted, cuts a slot left short at the
// end and writes the free-slot list anew.
bool _CRASH_REPAIR(ZTBTABLE* table) {
  std::string des, dat, del;
  if (!_TABLE_FILE_PATH(table, ".des", &des) || !_TABLE_FILE_PATH(table, ".dat", &dat) ||
      !_TABLE_FILE_PATH(table, ".del", &del)) {
    return false;
  }
  _ZTB_DISK_CLOSE_FILES(table);  // what the checker reads must be what is on disk
  ZTBCHECK c = ZTB_CHECK_FILES(des, dat, del);
  if (c.problems.empty()) return false;
  ZTB_LOG_MESSAGE("Table damaged by an unclean end, re-indexing", c.problems.front().c_str(), 0, 0,
                  kZTB_LOG_TABLE, table);
  // A read-only table is reported as damaged, but neither its slots nor its free-slot list are
  // touched.
  if (_TABLE_READ_ONLY(table)) return true;
  const u32 size = table->stored.recordSize;
  u32 count = _ZTB_DISK_RECORD_COUNT(table);
  _ZTB_DISK_SET_COUNT(table, count);
  // The free-slot list is emptied here because the walk below appends each slot it finds without a
  // live record. Keeping the old entries would list slots twice.
  _ZTB_DISK_DEL_RESET(table);
  // Maps a live id to the slot that holds it. Slots are walked upwards, so the lowest slot with an
  // id keeps it.
  std::unordered_map<u32, u32> seen;
  u8* r = static_cast<u8*>(MEM_NEW_PTR(size, kMEM_CLEAR));
  for (u32 n = 0; r && n < count; n++) {
    // A slot that cannot be read is passed over: it is neither marked deleted nor offered as free,
    // so nothing is written over it on the strength of a failed read.
    if (!_ZTB_DISK_LOAD_RECORD_TO_BUF(table, n, r)) continue;
    u32 id = _GET32(r), flags = _GET32(r + 4);
    // A slot counts as live when it is not marked deleted, bit 0 of the header's filled byte is
    // set and it carries a real id. Anything else ends up in the free-slot list.
    bool live = !(flags & kZTB_RF_DELETED) && (r[kZTB_RECHEADER_FILLED] & 1) && id != kZTB_NO_ID;
    if (live) {
      auto at = seen.find(id);
      if (at == seen.end()) {
        seen[id] = n;
        continue;
      }
      // When the earlier copy cannot be loaded the two count as different, so the later record is
      // kept under a fresh id rather than dropped. For example, with id 50 in slots 3 and 9,
      // identical bytes free slot 9, while different bytes leave slot 9 live with a new id.
      u8* earlier = _ZTB_DISK_LOAD_RECORD(table, at->second);
      bool same = earlier && std::memcmp(earlier, r, size) == 0;
      MEM_DISPOSE_PTR(&earlier);
      if (!same) {
        id = GET_UID();
        _PUT32(r, id);
        // The fresh id is entered as well, so that a later slot with the same number would also be
        // noticed.
        seen[id] = n;
        ZTB_LOG_MESSAGE("Record made unique", nullptr, id, 0, kZTB_LOG_TABLE, table);
        _ZTB_DISK_SAVE_RECORD_TO_FILE(table, r, n);
        continue;
      }
      ZTB_LOG_MESSAGE("Duplicate record dropped", nullptr, id, 0, kZTB_LOG_TABLE, table);
    }
    // Reached by dropped duplicates and by slots without a record. Slots already marked deleted
    // need no write and are only listed as free.
    if (!(flags & kZTB_RF_DELETED)) {
      _PUT32(r + 4, flags | kZTB_RF_DELETED);
      _ZTB_DISK_SAVE_RECORD_TO_FILE(table, r, n);
    }
    _ZTB_DISK_DEL_APPEND(table, n);
  }
  MEM_DISPOSE_PTR(&r);
  _ZTB_BASE_TABLE_SYNC(table);
  return true;
}

void _IDLE_HOOK(void* refcon) { _ZTB_BASE_IDLE(static_cast<ZTBBASE*>(refcon)); }

// Tells one registered cursor when the echo rules let it hear of the change.
bool _TOLD(ZTBBASE* base, ZTBOPENCURSOR* e, u32 tableId, bool layoutMatters) {
  // An id of 0 marks an entry that was removed and waits for the idle purge, and an entry with
  // flag bit 2 is not told at all. A local cursor, which has no pipe, passes here on its own
  // account.
  if (!e->cursorId || e->tableId != tableId || (e->flags & 2)) return false;
  if (!e->pipe) return true;
  // One message serves every cursor of a remote client on this table (and layout).
  for (ZTBOPENCURSOR* o = base->openCursors; o && o != e; o = o->next) {
    // Looks for an earlier entry that already stood for this client. Take three cursors of one
    // pipe on one table with layout bits 0, 1 and 0: when the layout matters the first two are
    // told and the third is covered by the first; when it does not, only the first is told.
    if (o->cursorId && o->pipe == e->pipe && o->tableId == tableId && !(o->flags & 2) &&
        (!layoutMatters || (o->flags & 1) == (e->flags & 1))) {
      return false;
    }
  }
  return true;
}

// Sends changed or inserted records, given in the stored layout, to the cursors on the table. The
// first pass serves entries that want the working layout, the second those with flag bit 1, which
// get the stored bytes as they are.
void _TELL_RECORDS(ZTBBASE* base, u32 tableId, const void* records, u32 count, u16 kind) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table || !records || !count) return;
  void* view = nullptr;
  bool viewTried = false;
  // While this is set the idle hook does not purge the registry. Without it, an idle pass during a
  // send could free the entry this walk stands on.
  base->telling = 1;
  for (int pass = 0; pass < 2; pass++) {
    bool stored = pass == 1;
    for (ZTBOPENCURSOR* e = base->openCursors; e; e = e->next) {
      if (((e->flags & 1) != 0) != stored || !_TOLD(base, e, tableId, true)) continue;
      const void* data = records;
      if (!stored) {
        // The working layout is built once, and only when some cursor needs it, since each related
        // value costs a lookup. If the conversion fails these cursors are skipped, and the second
        // pass still serves the stored-layout ones.
        if (!viewTried) {
          viewTried = true;
          if (!_ZTB_BASE_RAW_TO_VIEW(table, records, &view, count)) view = nullptr;
        }
        if (!view) continue;
        data = view;
      }
      _ZTB_BASE_ECHO_SEND(base, e, kind, data, count, stored ? 1 : 0, 0);
    }
  }
  base->telling = 0;
  MEM_DISPOSE_PTR(&view);
}

// Flushes either the record file or the free-slot file to stable storage.
void _SYNC_ONE(ZTBTABLE* table, u16 which) {
  if (which == kZTB_DISK_FREE) {
    // Most writes leave the free-slot list alone: only a changed one costs a flush.
    if (!table->freeUnsynced) return;
    table->freeUnsynced = 0;
  }
  FTREF** ref = which == kZTB_DISK_FREE ? &table->freeFile : &table->recordFile;
  // An open stream is flushed directly. Otherwise the file may have been closed since it was
  // written, so it is opened below just for the flush and closed again.
  if (*ref) {
    FT_W_SYNC(*ref);
    return;
  }
  Str255 name;
  _ZTB_DISK_FILE_NAME(table, which == kZTB_DISK_FREE ? ".del" : ".dat", name);
  QVFSSPEC spec = _DIR_ONLY(table->folder);
  std::memcpy(spec.name, name, name[0] + 1u);
  if (!FT_FILE_EXISTS(&spec)) return;  // nothing was ever written to it
  FTREF* r = nullptr;
  if (FT_W_OPEN_EXTENDED(&spec, ap.creator, FOURCC("data"), &r, 0, 1)) {
    FT_W_SYNC(r);
    FT_R_CLOSE(&r);
  }
}

}  // namespace

// ---- durability ----

bool _ZTB_BASE_TEMP_SPEC(const QVFSSPEC* spec, QVFSSPEC* temp) {
  // First half of a replace-by-rename: the caller writes the new contents to the temporary place
  // worked out here and then calls _ZTB_BASE_COMMIT_TEMP with the same two specs.
  std::string path;
  if (!spec || !temp || !FT_SPEC_TO_HOST_PATH(spec, &path)) return false;
  return FT_SPEC_FROM_HOST_PATH(OS_FILE_TEMP_PATH(path), temp, 0);
}

// Puts the finished temporary file in the target's place. The ok argument tells whether writing it
// succeeded: when it is false the target is not touched, the temporary file is deleted and the
// answer is false. A failed replace is handled the same way.
bool _ZTB_BASE_COMMIT_TEMP(QVFSSPEC* temp, const QVFSSPEC* spec, bool ok) {
  std::string from, to;
  if (!FT_SPEC_TO_HOST_PATH(temp, &from) || !FT_SPEC_TO_HOST_PATH(spec, &to)) return false;
  if (ok && OS_FILE_REPLACE(from, to) == 0) return true;
  FT_DELETE(temp);
  return false;
}

// While this is off, the sync calls below skip their flushes, which trades durability for speed in
// bulk work. ZTB_BASE_KILL turns it on again before it unmounts the tables.
void ZTB_BASE_SET_DURABLE(ZTBBASE* base, u8 on) {
  if (base) base->durable = on ? 1 : 0;
}

// Buffered appends are passed on first, even when the base is not durable, so that the flush that
// follows covers them. A table without a base is treated as durable.
void _ZTB_BASE_TABLE_SYNC(ZTBTABLE* table) {
  _ZTB_DISK_FLUSH_APPENDS(table);
  if (!table || _TABLE_READ_ONLY(table) || (table->base && !table->base->durable)) return;
  _SYNC_ONE(table, kZTB_DISK_RECORDS);
  _SYNC_ONE(table, kZTB_DISK_FREE);
}

void _ZTB_BASE_SYNC_ALL(ZTBBASE* base) {
  if (!base) return;
  for (ZTBTABLE* t = base->tables; t; t = t->next) _ZTB_BASE_TABLE_SYNC(t);
}

// For files other than the two _ZTB_BASE_TABLE_SYNC looks after. The flush is skipped only when
// the table belongs to a base that is not durable; without a table or a base it is done.
void _ZTB_BASE_SYNC_FILE(const ZTBTABLE* table, FTREF* file) {
  if (!file || (table && table->base && !table->base->durable)) return;
  FT_W_SYNC(file);
}

// ---- bases ----

ZTBBASE* ZTB_BASE_NEW(QVFSSPEC* folder, ConstStringPtr name, u32 baseId) {
  // Makes a base with no tables in it: the folder and settings come first, then the base joins the
  // list, then the write test decides whether it is read-only. Tables are added afterwards and
  // ZTB_BASE_MOUNT starts the idle work. NULL comes back when memory or the folder fails.
  ZTBBASE* base = static_cast<ZTBBASE*>(MEM_NEW_PTR(sizeof(ZTBBASE), kMEM_CLEAR));
  std::string n = _TEXT(name);
  if (!base) {
    ZTB_LOG_MESSAGE("Out of memory", n.c_str(), u32(sizeof(ZTBBASE)), -1, kZTB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  Str255 fixed;
  _COPY_PSTR(fixed, name, 63);
  FT_FIX_FILENAME(fixed);
  if (!folder || !FT_GET_DIR_ID(folder, fixed, &base->folder, 1)) {
    ZTB_LOG_MESSAGE("Failed to create directory", n.c_str(), 0, -1, kZTB_LOG_GENERAL, nullptr);
    MEM_DISPOSE_PTR(&base);
    return nullptr;
  }
  base->folder = _DIR_ONLY(base->folder);
  base->jobPool = MEM_POOL_NEW(kZTB_JOB_RECORD_SIZE, kPOOL_KEEP, 0);
  base->openCursorPool = MEM_POOL_NEW(sizeof(ZTBOPENCURSOR), kPOOL_KEEP, 0);
  base->requestPool = MEM_POOL_NEW(sizeof(ZTBTRANSREQ), kPOOL_KEEP, 0);

  Str255 setup;
  _PSTR(setup, "Database-Setup");
  if (FT_GET_DIR_ID(&base->folder, setup, &base->settingsFolder, 1)) base->settingsFolder = _DIR_ONLY(base->settingsFolder);
  QVS_INIT(&base->settings.schedule);
  // The defaults are set before the stored record is read, so they hold when there is no settings
  // folder to read from.
  base->settings.copyInPlace = 1;
  if (base->settingsFolder.folder) {
    Str255 record;
    _PSTR(record, "Base Setup");
    FT_PREFS_READ(&base->settings, sizeof(base->settings), record, nullptr, 0, nullptr, &base->settingsFolder);
  }

  base->statsTimer = QV_TIMER_NEW();  // due now
  base->uniqueId = GET_UID();
  _COPY_PSTR(base->name, name, 63);
  base->baseId = baseId;
  base->durable = 1;
  MEM_LLD_LINK_BEFORE(base, &gBASES);

  // Write test beside the base folder: a volume that takes no new file makes the base read-only.
  QVFSSPEC probe = _DIR_ONLY(*folder);
  _PSTR(probe.name, "write_test.~");
  FTREF* ref = nullptr;
  if (FT_W_OPEN_EXTENDED2(&probe, FOURCC("????"), FOURCC("TEMP"), &ref, 0, 0, 0)) {
    FT_R_CLOSE(&ref);
    FT_DELETE(&probe);
    // The base folder (perhaps just made) stays in its parent after a power cut.
    std::string path, parent;
    if (FT_SPEC_TO_HOST_PATH(&base->folder, &path)) {
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      // Trailing slashes were stripped so that the split gives the folder above and not the base
      // folder itself. The folder above is the one that holds the new entry and has to be flushed.
      OS_PATH_SPLIT(path, &parent, nullptr);
      if (!parent.empty()) OS_FILE_SYNC_FOLDER(parent);
    }
    FT_SYNC_FOLDER(&probe);
  } else {
    // The first mark is copied into tables as they are mounted or created. The second is looked up
    // through the base on each write check and also keeps ZTB_BASE_KILL from writing the settings.
    base->tablesReadOnly = 1;
    base->readOnly = 1;
  }
  _ZTB_BASE_MON_NEW(base);  // none without a user interface
  return base;
}

bool ZTB_BASE_MOUNT(ZTBBASE* base) { return ZTB_BASE_MOUNT_EXT(base, 0, 0); }

// Expects the tables to be mounted already. Each is checked, or queued for reindexing when
// reindexAll is set; then the jobs get a first turn and the idle hook is registered. The second
// argument is ignored.
bool ZTB_BASE_MOUNT_EXT(ZTBBASE* base, u32, u8 reindexAll) {
  if (!base) return false;
  for (ZTBTABLE* t = base->tables; t; t = t->next) {
    if (reindexAll) ZTB_BASE_TABLE_REINDEX(base, t->stored.tableId);
    else ZTB_BASE_TABLE_CHECK(base, t->stored.tableId);
  }
  _ZTB_JOB_IDLE_ALL(base);
  // Registered once per base, so a repeated mount does not make the idle work run twice.
  if (!base->idleHook) {
    base->idleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_IDLE_HOOK, base, kQVHOOK_IDLE, "_ZTB_BASE_IDLE", 1);
  }
  _MARK_CHANGED(base);
  return true;
}

// Closes a base in a fixed order: stop the monitor, finish or abort jobs, let closing transactions
// run, free requests and cursor entries, write the settings, drop the idle hook, unmount the
// tables, free the base. The jobs must go first because they work on tables and pools that are
// released later.
bool ZTB_BASE_KILL(ZTBBASE** basePtr) {
  if (!basePtr || !*basePtr) return false;
  ZTBBASE* base = *basePtr;
  _ZTB_BASE_MON_KILL(base);
  for (ZTBJOB* j = base->readQueue.first; j; j = j->next) _ZTB_JOB_ABORT(j);
  for (ZTBJOB* j = base->background.first; j; j = j->next) {
    // Fill jobs are not aborted. Together with the jobs outside the read queue and the background
    // list they are run by the loop below until the queue is empty.
    if (j->type != kZTB_JOB_FILL) _ZTB_JOB_ABORT(j);
  }
  while (!ZTB_JOB_CUE_EMPTY(base)) _ZTB_JOB_IDLE_ALL(base);
  // True while a request marked kZTB_TR_AT_CLOSE still waits in the list. Such requests must get
  // their turn before the base goes, so the loop keeps running the jobs until none is left; other
  // waiting requests do not hold up the close.
  auto closingWait = [&]() {
    for (ZTBTRANSREQ* r = base->requests; r; r = r->next) {
      if (r->flags & kZTB_TR_AT_CLOSE) return true;
    }
    return false;
  };
  while (closingWait()) _ZTB_JOB_IDLE_ALL(base);

  // Requests still waiting are dropped unheard, and every registry entry goes with the base.
  if (base->currentRequest) MEM_POOL_FREE(base->requestPool, base->currentRequest);
  base->currentRequest = nullptr;
  // Entries go back to their pool before the pool itself is disposed of, so this and the next loop
  // must stay ahead of the pool calls.
  while (ZTBTRANSREQ* r = base->requests) {
    MEM_LLD_UNLINK(r, &base->requests);
    MEM_POOL_FREE(base->requestPool, r);
  }
  while (ZTBOPENCURSOR* e = base->openCursors) {
    MEM_LLD_UNLINK(e, &base->openCursors);
    MEM_POOL_FREE(base->openCursorPool, e);
  }
  base->openCursorCount = 0;
  MEM_POOL_DISPOSE(&base->requestPool);
  MEM_POOL_DISPOSE(&base->openCursorPool);
  MEM_POOL_DISPOSE(&base->jobPool);
  if (!base->readOnly) _ZTB_BASE_WRITE_SETUP(base);
  // The hook holds the base pointer as its argument, so it has to be gone before the tables and
  // the base are freed. A later idle pass would otherwise run on released memory.
  if (base->idleHook) QV_CORE_HOOK_UNREGISTER(base->idleHook);
  base->idleHook = 0;

  // A base closed in order leaves every file it wrote on stable storage, even one that skipped
  // the flushes while it ran: a clean end makes the next mount trust its index files.
  base->durable = 1;
  while (ZTBTABLE* t = base->tables) _ZTB_BASE_TABLE_UNMOUNT(base, t);
  if (!base->readOnly) FT_SYNC_FOLDER(&base->folder);
  MEM_LLD_UNLINK(base, &gBASES);
  QV_TIMER_KILL(&base->statsTimer);
  MEM_DISPOSE_PTR(basePtr);
  return true;
}

ZTBBASE* ZTB_BASE_FIND(u32 baseId) {
  for (ZTBBASE* b = gBASES; b; b = b->next) {
    if (b->baseId == baseId) return b;
  }
  return nullptr;
}

ZTBBASE* ZTB_BASE_GET_LIST() { return gBASES; }

// With a client the question goes to the server; without one the local bases are walked, and a
// baseId of 0 takes in all of them. The array belongs to the caller, and no tables at all gives
// NULL and a count of 0.
ZTBTABLELISTENTRY* ZTB_LIST_TABLES(u32 baseId, void* client, u16* count) {
  if (count) *count = 0;
  if (client) return _ZTB_CLS_LIST_TABLES(static_cast<CLS_CLIENT*>(client), baseId, count);  // asks the server
  ZTBTABLELISTENTRY* list = nullptr;
  u16 n = 0;
  for (ZTBBASE* b = gBASES; b; b = b->next) {
    if (baseId && b->baseId != baseId) continue;
    for (ZTBTABLE* t = b->tables; t; t = t->next) {
      // Stops at 65535 entries, the most the 16-bit count can tell, or when the array cannot grow.
      // The entries gathered so far are still returned.
      if (n == 0xFFFF || !MEM_DB_ADD_AT_END(&list, sizeof(ZTBTABLELISTENTRY), kMEM_CLEAR)) goto done;
      ZTBTABLELISTENTRY* e = &list[n++];
      e->baseId = b->baseId;
      e->tableId = t->stored.tableId;
      _COPY_PSTR(e->name, t->stored.name, 63);
    }
  }
done:
  if (count) *count = n;
  return list;
}

bool _ZTB_BASE_WRITE_SETUP(ZTBBASE* base) {
  if (!base || !base->settingsFolder.folder) return false;
  Str255 record;
  _PSTR(record, "Base Setup");
  return FT_PREFS_WRITE(&base->settings, sizeof(base->settings), record, nullptr, 0, &base->settingsFolder);
}

// ---- transactions ----

u32 ZTB_BASE_TRANSACTION_REQUEST(u32 baseId, u8 (*proc)(ZTBTRANSREQ*, u16, void*), void* data, u32 flags) {
  // Queues a request whose proc is called back when its turn comes. The answer is the id that
  // ZTB_BASE_TRANSACTION_END expects, or 0 when the base is unknown or memory is short.
  ZTBBASE* base = ZTB_BASE_FIND(baseId);
  if (!base || !base->requestPool) return 0;
  ZTBTRANSREQ* r = static_cast<ZTBTRANSREQ*>(MEM_POOL_GET(base->requestPool, 1));
  if (!r) return 0;
  // Yields while the request is not yet in the list. Between the linking and the return there is
  // no further yield, so other work does not meet a request whose fields are half set.
  QV_CORE_YIELD_NO_SLEEP();
  MEM_LLD_LINK_END(r, &base->requests);
  base->requestCount++;
  if (base->requestCount > base->highestRequestCount) base->highestRequestCount = base->requestCount;
  // Ids run from 1 to 0xFFFFFFFD and then start again at 1. The value 0 is never given out because
  // it stands for failure.
  if (base->idSequence > 0xFFFFFFFC) base->idSequence = 0;
  r->done = 0;
  r->id = ++base->idSequence;
  r->flags = flags;
  r->proc = proc;
  r->data = data;
  return r->id;
}

// Ends the running request or withdraws a waiting one. The running one is only marked done, since
// its record is still in use as the current request; a waiting one is unlinked and freed at once
// and its proc is not called from here.
void ZTB_BASE_TRANSACTION_END(u32 baseId, u32 id) {
  ZTBBASE* base = ZTB_BASE_FIND(baseId);
  if (!base || !id) return;
  if (base->currentRequest && base->currentRequest->id == id) {
    base->currentRequest->done = 1;
    QV_CORE_YIELD_NO_SLEEP();
    return;
  }
  for (ZTBTRANSREQ* r = base->requests; r; r = r->next) {
    if (r->id == id) {
      MEM_LLD_UNLINK(r, &base->requests);
      if (base->requestCount) base->requestCount--;
      MEM_POOL_FREE(base->requestPool, r);
      return;
    }
  }
}

// ---- finding ----

ZTBTABLE* _ZTB_BASE_TABLE_FIND(ZTBBASE* base, u32 tableId) {
  // A miss is logged, so this suits callers that expect the table to exist.
  // ZTB_BASE_TABLE_FIELD_GET walks the list itself and stays quiet.
  for (ZTBTABLE* t = base ? base->tables : nullptr; t; t = t->next) {
    if (t->stored.tableId == tableId) return t;
  }
  ZTB_LOG_MESSAGE("Table not found", _ID_TEXT(tableId).c_str(), 0, 0, kZTB_LOG_GENERAL, nullptr);
  return nullptr;
}

ZTBINDEX* _ZTB_BASE_TABLE_FIND_INDEX(ZTBTABLE* table, u32 fieldId) {
  for (ZTBINDEX* i = table ? table->indexes : nullptr; i; i = i->next) {
    if (i->field.id == fieldId) return i;
  }
  return nullptr;
}

// The logging form of _ZTB_BASE_FIELD_GET, for fields that ought to exist. The result points into
// the description's own array and is no longer valid once a field is added.
ZTBFIELD* _ZTB_BASE_FIELD_FIND(const ZTBDESC* desc, u32 fieldId) {
  if (ZTBFIELD* f = _ZTB_BASE_FIELD_GET(desc, fieldId)) return f;
  std::string detail = _ID_TEXT(fieldId) + " in " + (desc ? _TEXT(desc->name) : std::string());
  ZTB_LOG_MESSAGE("Field not found", detail.c_str(), 0, 0, 0, nullptr);
  return nullptr;
}

ZTBFIELD* ZTB_BASE_TABLE_FIELD_GET(ZTBBASE* base, u32 tableId, u32 fieldId) {
  for (ZTBTABLE* t = base ? base->tables : nullptr; t; t = t->next) {
    if (t->stored.tableId == tableId) return _ZTB_BASE_FIELD_GET(&t->stored, fieldId);
  }
  return nullptr;
}

// ---- tables ----

void _ZTB_BASE_TABLE_APPLY_PREFS(ZTBTABLE* table) {
  // Carries the preference block over to the parts that act on it: data folder, cache, description
  // flags and index delays. It runs after the indexes exist, otherwise their delays would not be
  // set.
  ZTBPREFS& p = table->prefs;
  table->dataLocation = table->folder;
  if (p.useDataFolder) {
    QVFSSPECEX spec;
    std::memcpy(&spec, p.dataFolder, sizeof(spec));
    if (FT_FSPEC_RESOLVE(&spec)) {
      table->dataLocation = _DIR_ONLY(spec.spec);
    } else {
      // A data folder that no longer resolves is switched off in the block in memory, and the
      // container data is looked for in the table's own folder.
      p.useDataFolder = 0;
    }
  }
  // The bounded size is stored back first, so the preferences tell the size the cache was really
  // asked for.
  p.cacheSize = _ZTB_BASE_CACHE_BOUND(table, p.cacheSize);
  _ZTB_DISK_CACHE_CREATE(table, p.cacheSize);
  // Stored and working descriptions carry the same flags, so each is set or cleared in both.
  auto apply = [&](u32 flag, bool on) {
    for (ZTBDESC* d : {&table->stored, &table->working}) d->flags = on ? (d->flags | flag) : (d->flags & ~flag);
  };
  apply(kZTB_TF_PREF80, p.flag80 != 0);
  apply(kZTB_TF_PREF100, p.flag100 != 0);
  apply(kZTB_TF_PREF8, p.flag8 != 0);
  apply(kZTB_TF_SCRAMBLED, p.scrambled != 0);
  for (ZTBINDEX* i = table->indexes; i; i = i->next) {
    i->saveDelay = p.indexSaveDelay;
    i->unloadDelay = p.indexUnloadDelay ? p.indexUnloadDelay : 10;
  }
  _MARK_CHANGED(table->base);
}

bool ZTB_BASE_TABLE_MOUNT(ZTBBASE* base, ConstStringPtr name, u32 tableId) {
  return ZTB_BASE_TABLE_MOUNT_EXT(base, name, tableId, 0);
}

// Opens an existing table in an order that matters: recover an interrupted conversion, load the
// description, repair slots after an unclean end, and only then make and prove the indexes. Each
// step reads what the one before has put right. False leaves no table behind in the base.
bool ZTB_BASE_TABLE_MOUNT_EXT(ZTBBASE* base, ConstStringPtr name, u32 tableId, u8 readOnly) {
  if (!base) return false;
  ZTBTABLE* table = _ZTB_BASE_TABLE_NEW(name, tableId);
  if (!table) return false;
  Str255 fixed;
  _COPY_PSTR(fixed, table->stored.name, 63);
  FT_FIX_FILENAME(fixed);
  if (!FT_GET_DIR_ID(&base->folder, fixed, &table->folder, 0)) {
    _ZTB_BASE_TABLE_FREE(&table);
    return false;
  }
  table->folder = _DIR_ONLY(table->folder);
  table->base = base;  // the file layer reads the base's read-only mark
  table->readOnly = readOnly || base->tablesReadOnly;
  table->dataLocation = table->folder;
  _ZTB_BASE_CONVERT_RECOVER(table);  // an interrupted conversion is finished or undone first
  if (!_ZTB_DISK_LOAD_DESC(table)) {
    _ZTB_BASE_TABLE_FREE(&table);
    return false;
  }
  // The id the caller gives takes precedence over the one read from the description file.
  table->stored.tableId = tableId;
  u32 crashed = 0;
  // When the variable cannot be read the last end is taken as clean, and the slot repair and the
  // container tail repair are skipped.
  if (!QV_CORE_VAR_GET(9, &crashed)) crashed = 0;
  bool repaired = crashed && _CRASH_REPAIR(table);
  _ZTB_CONT_FIX_RECOVER(table);  // a container scan that was killed is finished or undone
  if (crashed) _ZTB_CONT_REPAIR_TAILS(table);
  _ZTB_DISK_RECORD_COUNT(table);
  // From here on the table is in the base's list, so a failure has to go through the unmount,
  // which unlinks it. Before this point freeing the record was enough.
  MEM_LLD_LINK_BEFORE(table, &base->tables);
  if (!_ZTB_BASE_DESC_COPY(&table->stored, &table->working)) {
    _ZTB_BASE_TABLE_UNMOUNT(base, table);
    return false;
  }
  for (u16 i = 0; i < table->stored.fieldCount; i++) {
    ZTBFIELD& f = table->stored.fields[i];
    // Container fields are not indexed. The flag is cleared in both descriptions so that they
    // agree, whatever the file said.
    if (f.type == kZTB_FT_CONTAINER) {
      f.flags &= ~u32(kZTB_FF_INDEXED);
      table->working.fields[i].flags &= ~u32(kZTB_FF_INDEXED);
    } else if (f.flags & kZTB_FF_INDEXED) {
      // An index whose files cannot be used is rebuilt by a queued reindex job, which runs in
      // maintenance mode before the table's reads and writes, rather than inside the mount.
      ZTBINDEX* index = _MAKE_INDEX(table, &f, 2);
      if (index && index->needsRebuild) repaired = true;
    }
  }
  _ZTB_DISK_LOAD_PREF(table);
  _ZTB_BASE_TABLE_APPLY_PREFS(table);
  // A scratch record the size of one stored record. The record loader fills it when it is called
  // without a buffer, as the layout conversion does.
  MEM_SET_SIZE_PTR(&table->workRecord, table->stored.recordSize);
  // No index file is trusted before it is proven: after an unclean end any mixture of old and new
  // blocks may be there, and after a clean one a damaged or short file must not answer wrongly.
  // Each is held against the live records and rebuilt from them when it differs.
  repaired = !_ZTB_BASE_TABLE_CHECK_INDEXES(table);
  // Remembers that the indexes have just been compared with the records, so that the first
  // ZTB_BASE_TABLE_CHECK, normally from the base's mount, need not scan the table again.
  table->indexesProven = !repaired;
  if (repaired) ZTB_BASE_TABLE_REINDEX(base, tableId);
  _ZTB_BASE_CHECK_OLD_STYLE_TABLE(table);
  _MARK_CHANGED(base);
  return true;
}

// First of three steps: begin, then ZTB_BASE_TABLE_CREATE_FIELD for each field, then
// ZTB_BASE_TABLE_CREATE_END. It adds the record-header field itself, 24 bytes plus its filled
// byte, so the first field of the caller starts at offset 25.
bool ZTB_BASE_TABLE_CREATE_BEGIN(ZTBBASE* base, ConstStringPtr name, u32 tableId) {
  if (!base) return false;
  ZTBTABLE* table = _ZTB_BASE_TABLE_NEW(name, tableId);
  if (!table) return false;
  table->base = base;
  table->readOnly = base->tablesReadOnly;
  Str255 header;
  _PSTR(header, "Record");
  Str255 fixed;
  _COPY_PSTR(fixed, table->stored.name, 63);
  FT_FIX_FILENAME(fixed);
  bool ok = _ZTB_BASE_FIELD_ADD(&table->stored, kNULL, header, kZTB_FT_RECHEADER, 24, kZTB_FF_RECORD_HEADER);
  if (ok && !FT_GET_DIR_ID(&base->folder, fixed, &table->folder, 1)) {
    ZTB_LOG_MESSAGE("Failed to create directory", _TEXT(table->stored.name).c_str(), 0, -1, 0, nullptr);
    ok = false;
  }
  if (!ok) {
    _ZTB_BASE_TABLE_FREE(&table);
    return false;
  }
  table->folder = _DIR_ONLY(table->folder);
  table->dataLocation = table->folder;
  MEM_LLD_LINK_BEFORE(table, &base->tables);
  // The header's index is made first and so becomes the head of the table's list. Other code
  // counts on this: it takes the first index as the id index. Without it the table is given up.
  if (!_MAKE_INDEX(table, &table->stored.fields[0], 0)) {
    MEM_LLD_UNLINK(table, &base->tables);
    _DISPOSE_INDEXES(table, false);
    _ZTB_BASE_TABLE_FREE(&table);
    return false;
  }
  return true;
}

// Works on the stored description only; the working one follows in ZTB_BASE_TABLE_CREATE_END. A
// relation field is given an index even when the caller did not ask for one.
bool ZTB_BASE_TABLE_CREATE_FIELD(ZTBBASE* base, u32 tableId, u32 fieldId, ConstStringPtr name, u16 type, u32 size,
                                 u32 flags) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return false;
  if (type == kZTB_FT_RECREF && !(flags & kZTB_FF_INDEXED)) {
    std::string line = "Relation field needs index (Did it)... (" + _TEXT(table->stored.name) + ", field: " + _TEXT(name) + ")";
    ZTB_LOG_MESSAGE(line.c_str(), nullptr, 0, 0, 0, nullptr);
    flags |= kZTB_FF_INDEXED;
  }
  if (!_ZTB_BASE_FIELD_ADD(&table->stored, fieldId, name, type, size, flags)) return false;
  // Fetched after the field was added, because adding resizes the array and may move it.
  ZTBFIELD* f = &table->stored.fields[table->stored.fieldCount - 1];
  // A field whose index cannot be made stays in the table as an unindexed field, and the call
  // still answers true.
  if ((f->flags & kZTB_FF_INDEXED) && !_MAKE_INDEX(table, f, 0)) f->flags &= ~u32(kZTB_FF_INDEXED);
  return true;
}

// Writes the description and builds the working one from it, so all fields must have been added by
// now. For a read-only table the writing is skipped and counts as done.
bool ZTB_BASE_TABLE_CREATE_END(ZTBBASE* base, u32 tableId) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return false;
  bool ok = _TABLE_READ_ONLY(table) || _ZTB_DISK_SAVE_DESC(table);
  _ZTB_BASE_DESC_FREE(&table->working);
  // The copy comes first in the expression so that the working description is made even when
  // saving failed.
  ok = _ZTB_BASE_DESC_COPY(&table->stored, &table->working) && ok;
  table->prefs.flag8 = 1;
  _ZTB_DISK_LOAD_PREF(table);
  _ZTB_BASE_TABLE_APPLY_PREFS(table);
  _ZTB_DISK_RECORD_COUNT(table);
  MEM_SET_SIZE_PTR(&table->workRecord, table->stored.recordSize);
  _MARK_CHANGED(base);
  return ok;
}

// Makes a field show a value of another table. The relation is entered in the working description,
// which a mount and ZTB_BASE_TABLE_CREATE_END build afresh from the stored one, so it has to be
// declared after them. A related base id of 0 means the same base.
bool ZTB_BASE_TABLE_CREATE_RELATION(ZTBBASE* base, u32 tableId, u32 fieldId, u32 relatedTableId, u32 relatedFieldId,
                                    u32 relatedBaseId) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  ZTBBASE* relBase = relatedBaseId ? ZTB_BASE_FIND(relatedBaseId) : base;
  ZTBTABLE* related = relBase ? _ZTB_BASE_TABLE_FIND(relBase, relatedTableId) : nullptr;
  if (!table || !related || !relatedFieldId) return false;
  ZTBFIELD* f = _ZTB_BASE_FIELD_FIND(&table->working, fieldId);
  ZTBFIELD* rf = _ZTB_BASE_FIELD_FIND(&related->stored, relatedFieldId);
  if (!f || !rf) return false;
  f->relTable = relatedTableId;
  f->relStoredField = kNULL;
  f->relField = relatedFieldId;
  f->relBase = relatedBaseId ? relatedBaseId : base->baseId;
  // A relation to the record header shows the related record's id as a 4-byte reference. Any other
  // field lends its type and size, so the working field can be larger than the stored one.
  if (rf->type == kZTB_FT_RECHEADER) {
    f->type = kZTB_FT_RECREF;
    f->size = 4;
  } else {
    f->type = rf->type;
    f->size = rf->size;
  }
  // This is only a warning, but _ZTB_BASE_VIEW_TO_RAW finds the related record through that index
  // and leaves the relation empty without it.
  if (!(rf->flags & kZTB_FF_INDEXED)) {
    std::string line = "Relation field has no index... (" + _TEXT(related->stored.name) + ", field: " + _TEXT(rf->name) + ")";
    ZTB_LOG_MESSAGE(line.c_str(), nullptr, 0, 0, 0, nullptr);
  }
  table->stored.flags |= kZTB_TF_RELATIONS;
  table->working.flags |= kZTB_TF_RELATIONS;
  // Field sizes may have changed, so all working offsets are laid out again, with 4 extra bytes
  // for the related id ahead of each relation. For a 32-byte string related right after the header
  // the id is at 25, the value at 29, the filled byte at 61 and the next field at 62.
  u32 offset = 0;
  for (u16 i = 0; i < table->working.fieldCount; i++) {
    ZTBFIELD& w = table->working.fields[i];
    if (w.relTable && w.relStoredField == kNULL) {
      w.flags |= kZTB_FF_RELKEY;
      offset += 4;
    }
    w.offset = offset;
    offset += w.size + 1;
  }
  table->working.recordSize = offset;
  return true;
}

// Record and free-slot files are synced while their streams are still at hand, then closed, then
// the indexes are saved and disposed of. The table pointer is dead afterwards. A NULL base is
// accepted and skips the unlinking.
void _ZTB_BASE_TABLE_UNMOUNT(ZTBBASE* base, ZTBTABLE* table) {
  if (!table) return;
  _ZTB_DISK_CACHE_DISPOSE(table);
  _ZTB_BASE_TABLE_SYNC(table);
  _ZTB_DISK_CLOSE_FILES(table);
  _DISPOSE_INDEXES(table, false);
  // The files are on stable storage (the indexes were saved and flushed); so are the folder
  // entries of files made since the mount.
  if (!_TABLE_READ_ONLY(table) && (!table->base || table->base->durable)) {
    _ZTB_CONT_SYNC_HEAPS(table);
    FT_SYNC_FOLDER(&table->folder);
    // The container data may live in a folder of its own. It is flushed separately only when
    // volume or folder id differ from the table's folder.
    if (table->dataLocation.volume != table->folder.volume || table->dataLocation.folder != table->folder.folder) {
      FT_SYNC_FOLDER(&table->dataLocation);
    }
  }
  if (base) MEM_LLD_UNLINK(table, &base->tables);
  _ZTB_BASE_TABLE_FREE(&table);
  _MARK_CHANGED(base);
}

bool ZTB_BASE_TABLE_UNMOUNT(ZTBBASE* base, u32 tableId) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return false;
  _ZTB_BASE_TABLE_UNMOUNT(base, table);
  return true;
}

// Only queues the work; the index is rebuilt when the job gets its turn. A reindex already waiting
// for this table serves this call as well and answers true.
bool ZTB_BASE_TABLE_REINDEX(ZTBBASE* base, u32 tableId) {
  if (!base) return false;
  if (_ZTB_JOB_QUEUED(base, tableId, kZTB_JOB_REINDEX)) return true;
  return _ZTB_JOB_CREATE(base, tableId, kZTB_JOB_REINDEX) != nullptr;
}

bool ZTB_BASE_TABLE_PACK(ZTBBASE* base, u32 tableId, u8 containersToo) {
  bool ok = _ZTB_JOB_CREATE(base, tableId, kZTB_JOB_PACK) != nullptr;
  // The table stays NULL when the job was not made or containers were not asked for, and the loop
  // then does nothing.
  ZTBTABLE* table = ok && containersToo ? _ZTB_BASE_TABLE_FIND(base, tableId) : nullptr;
  for (u16 i = 0; table && i < table->stored.fieldCount; i++) {
    if (table->stored.fields[i].type == kZTB_FT_CONTAINER) _ZTB_CONT_DATA_PACK(table, table->stored.fields[i].id, 0);
  }
  return ok;
}

// Begins with a cheap count: used slots less free ones must equal the entries of the id index.
// With 100 slots and 10 free ones, 90 entries lead on to the full comparison, while 89 queue a
// reindex at once. True means that this call found no reason to queue one.
bool ZTB_BASE_TABLE_CHECK(ZTBBASE* base, u32 tableId) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table || !table->indexes) return table != nullptr;
  u32 slots = _ZTB_DISK_RECORD_COUNT(table);
  u32 freeSlots = _ZTB_DISK_DEL_COUNT(table);
  // Guards the subtraction: a free-slot list longer than the record file gives 0 and not a huge
  // unsigned number.
  u32 live = slots > freeSlots ? slots - freeSlots : 0;
  u32 entries = _ZTB_IDX_COUNT(table->indexes);
  if (live == entries) {
    // Then every index, not only the id index, entry by entry against the records; a mount has
    // just done that for its tables.
    if (table->indexesProven) {
      // The proof from the mount is good for one check only, since records may change afterwards.
      table->indexesProven = 0;
      return true;
    }
    // When a reindex is already waiting the scan is spared, as the indexes will be rebuilt anyway.
    if (_ZTB_JOB_QUEUED(base, tableId, kZTB_JOB_REINDEX) || _ZTB_BASE_TABLE_CHECK_INDEXES(table)) return true;
    ZTB_BASE_TABLE_REINDEX(base, tableId);
    return false;
  }
  char text[64];
  std::snprintf(text, sizeof text, "T=%u , I=%u", live, entries);
  ZTB_LOG_MESSAGE("Starting Re-Index ", text, 0, 0, kZTB_LOG_TABLE, table);
  ZTB_BASE_TABLE_REINDEX(base, tableId);
  return false;
}

// The limit is the larger of the table's own size and its size preference, but never above
// kZTB_CACHE_MAX. For 1000 records of 100 bytes and the default preference of 8388608, the
// preference decides. The product is taken in 64 bits because count times size can exceed 32.
u32 _ZTB_BASE_CACHE_BOUND(ZTBTABLE* table, u32 bytes) {
  if (!table) return 0;
  u64 own = std::max<u64>(u64(table->recordCount) * table->stored.recordSize, table->prefs.sizeLimit);
  u64 bound = std::min<u64>(kZTB_CACHE_MAX, own);
  if (bytes <= bound) return bytes;
  char text[64];
  std::snprintf(text, sizeof text, "%u bytes asked, %llu kept", bytes, static_cast<unsigned long long>(bound));
  ZTB_LOG_MESSAGE("Record cache size clamped", text, 0, 0, kZTB_LOG_TABLE, table);
  return u32(bound);
}

// Works out from the live records what each index should contain and compares. An index that
// differs is refilled on the spot; false is left for what cannot be settled here, a repeated
// unique key or a failed refill, and callers then queue a reindex.
bool _ZTB_BASE_TABLE_CHECK_INDEXES(ZTBTABLE* table) {
  if (!table || !table->indexes) return true;
  // The slots are read from the record file below, so changes still held in the record cache must
  // be written there first.
  _ZTB_DISK_CACHE_SAVE(table);
  const u32 size = table->stored.recordSize;
  const u32 count = _ZTB_DISK_RECORD_COUNT(table);
  std::vector<ZTBINDEX*> indexes;
  for (ZTBINDEX* i = table->indexes; i; i = i->next) indexes.push_back(i);
  std::vector<std::vector<u8>> want(indexes.size());
  // The live records' entries for every index, from one pass over the record file.
  const u32 chunk = std::max<u32>(1, (1u << 20) / std::max<u32>(size, 1));
  // Room for about one megabyte of records and at least one: 500-byte records are read 2097 at a
  // time. Reading in runs keeps a large table from being loaded whole.
  std::vector<u8> slots(u64(chunk) * size);
  for (u32 first = 0; first < count; first += chunk) {
    u32 asked = std::min(chunk, count - first);
    u32 got = _ZTB_DISK_LOAD_SLOTS(table, first, asked, slots.data());
    for (u32 i = 0; i < got; i++) {
      const u8* r = &slots[u64(i) * size];
      ZTBRECHEADER h;
      std::memcpy(&h, r, sizeof h);
      if (!_ZTB_DISK_SLOT_IN_USE(&h, r[kZTB_RECHEADER_FILLED]) || h.id == kZTB_NO_ID) continue;
      const u32 n = first + i;
      for (size_t k = 0; k < indexes.size(); k++) {
        const ZTBFIELD& f = indexes[k]->field;
        // Skips a field whose filled byte would lie outside the record, then a field that holds no
        // value. Empty fields have no index entry.
        if (u64(f.offset) + f.size >= size || !(r[f.offset + f.size] & 1)) continue;
        std::vector<u8>& w = want[k];
        // An expected entry is the key's bytes followed by the slot number in 4 bytes. The
        // division by the entry size further down relies on this form.
        w.insert(w.end(), r + f.offset, r + f.offset + f.size);
        u8 number[4];
        _PUT32(number, n);
        w.insert(w.end(), number, number + 4);
      }
    }
    if (got < asked) break;
  }
  for (size_t k = 0; k < indexes.size(); k++) {
    ZTBINDEX* x = indexes[k];
    const u32 es = x->entrySize;
    const u32 entries = u32(want[k].size() / es);
    _ZTB_IDX_SORT_ENTRIES(x, want[k].data(), entries);
    // A key a unique index (or the id index) would hold twice means a record must change: that
    // is the reindex job's work.
    if (k == 0 || (x->field.flags & kZTB_FF_UNIQUE)) {
      // The entries are sorted, so equal keys are neighbours and comparing each with the one
      // before is enough.
      for (u32 e = 1; e < entries; e++) {
        if (_ZTB_COMPARE(x->field.type, &want[k][u64(e - 1) * es], 0, &want[k][u64(e) * es], 0, x->field.size,
                         kZTB_OP_EQUAL, &x->field) == 0) {
          return false;
        }
      }
    }
    if (_ZTB_IDX_HOLDS_EXACTLY(x, want[k].data(), entries)) {
      x->needsRebuild = 0;
      continue;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s: T=%u , I=%u", _TEXT(x->field.name).c_str(), entries, _ZTB_IDX_COUNT(x));
    ZTB_LOG_MESSAGE("Starting Re-Index ", text, 0, 0, kZTB_LOG_TABLE, table);
    if (!_ZTB_IDX_FILL_SORTED(x, want[k].data(), entries)) return false;
    x->needsRebuild = 0;
    // For a read-only table the refilled index serves from memory and its files stay as they are.
    if (!_TABLE_READ_ONLY(table)) {
      _ZTB_IDX_SAVE(x);
      _ZTB_DISK_SET_MAX_IDX_BLOK_NUM(x, x->blockCount);
    }
  }
  return true;
}

// Changes one preference while the table is in use and lets it act at once; with save set the
// block is also written, unless the table is read-only. The value comes through the pointer when
// there is one, otherwise from the plain argument.
bool ZTB_BASE_TABLE_SET_PROPERTY(ZTBBASE* base, u32 tableId, u32 property, const u32* valuePtr, u32 value, u8 save) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table || property > kZTB_PROP_KEEP_DELETED) return false;
  u32 v = valuePtr ? *valuePtr : value;
  ZTBPREFS& p = table->prefs;
  // Brings a running deadline forward, at 60 ticks per second. Shortening a delay from 10 to 4
  // seconds moves it 360 ticks earlier, so waiting work keeps to the new delay. A longer delay
  // leaves running deadlines alone.
  auto forward = [](u32* mark, u32 seconds) {
    if (mark) *mark -= seconds * 60;
  };
  switch (property) {
    case kZTB_PROP_CACHE_SIZE:
      // The new size is bounded first and is kept in the preferences only after the cache was
      // made.
      v = _ZTB_BASE_CACHE_BOUND(table, v);
      if (!_ZTB_DISK_CACHE_CREATE(table, v)) return false;
      p.cacheSize = v;
      break;
    case kZTB_PROP_SIZE_LIMIT: p.sizeLimit = v; break;
    case kZTB_PROP_INDEX_BLOCK:
      p.indexBlockSize = v;
      for (ZTBINDEX* i = table->indexes; i; i = i->next) _ZTB_IDX_SET_MAX_BLOK_SIZE(i, v);
      break;
    case kZTB_PROP_SAVE_DELAY:
      if (v < p.indexSaveDelay) {
        u32 d = p.indexSaveDelay - v;
        for (ZTBINDEX* i = table->indexes; i; i = i->next) {
          for (u32 b = 0; b < i->blockCount && i->blocks; b++) {
            // Blocks that are not loaded have no entries in memory, so there is no timer to move
            // for them.
            if (i->blocks[b] && i->blocks[b]->entries) forward(&i->blocks[b]->saveTimer, d);
          }
        }
        if (table->writeBackPending && table->writeBackTimer) forward(&table->writeBackTimer->deadline, d);
      }
      p.indexSaveDelay = v;
      for (ZTBINDEX* i = table->indexes; i; i = i->next) i->saveDelay = v;
      break;
    case kZTB_PROP_UNLOAD_DELAY:
      if (v < p.indexUnloadDelay) {
        u32 d = p.indexUnloadDelay - v;
        for (ZTBINDEX* i = table->indexes; i; i = i->next) {
          for (u32 b = 0; b < i->blockCount && i->blocks; b++) {
            if (i->blocks[b] && i->blocks[b]->entries) forward(&i->blocks[b]->unloadTimer, d);
          }
        }
      }
      p.indexUnloadDelay = v;
      // The preference keeps the 0, while the indexes work with 10 seconds, the same rule as in
      // _ZTB_BASE_TABLE_APPLY_PREFS.
      for (ZTBINDEX* i = table->indexes; i; i = i->next) i->unloadDelay = v ? v : 10;
      break;
    case kZTB_PROP_CLOSE_DELAY:
      if (v < p.fileCloseDelay) {
        u32 d = p.fileCloseDelay - v;
        if (table->recordFile && table->recordFileTimer) forward(&table->recordFileTimer->deadline, d);
        if (table->freeFile && table->freeFileTimer) forward(&table->freeFileTimer->deadline, d);
      }
      p.fileCloseDelay = v;
      break;
    case kZTB_PROP_KEEP_DELETED: p.keepDeletedSlots = v ? 1 : 0; break;
  }
  if (save && !_TABLE_READ_ONLY(table)) _ZTB_DISK_SAVE_PREF(table);
  return true;
}

bool ZTB_BASE_TABLE_SET_CACHE_SIZE(ZTBBASE* base, u32 tableId, u32 bytes) {
  return ZTB_BASE_TABLE_SET_PROPERTY(base, tableId, kZTB_PROP_CACHE_SIZE, nullptr, bytes, 1);
}

// Changes just the bits named in the mask. Bits outside kSET_FLAGS_MASK are left as they are even
// when the caller names them, because they must agree with the preferences or with the record
// layout. Nothing is written to the description file here.
bool ZTB_BASE_TABLE_SET_FLAGS(ZTBBASE* base, u32 tableId, u32 bits, u32 mask) {
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  if (!table) return false;
  mask &= kSET_FLAGS_MASK;
  for (ZTBDESC* d : {&table->stored, &table->working}) d->flags = (d->flags & ~mask) | (bits & mask);
  return true;
}

u8* ZTB_BASE_TABLE_GET_INDEX_DATA(ZTBBASE* base, u32 tableId, u32 fieldId, u32* count) {
  if (count) *count = 0;
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, tableId);
  ZTBINDEX* index = _ZTB_BASE_TABLE_FIND_INDEX(table, fieldId);
  return index ? ZTB_IDX_GET_ALL_DATA(index, count) : nullptr;
}

// ---- layouts ----

bool _ZTB_BASE_RAW_TO_VIEW(ZTBTABLE* table, const void* records, void** out, u32 count) {
  // Turns stored records into the working layout, where a relation shows the related record's
  // value and not just its id. The caller gets a new block and has to dispose of it. Without
  // relations the two layouts are the same and a plain copy will do.
  if (!table || !out) return false;
  *out = nullptr;
  const u32 rs = table->stored.recordSize, ws = table->working.recordSize;
  if (!(table->stored.flags & kZTB_TF_RELATIONS)) {
    *out = MEM_COPY_MEM(records, rs * count, kMEM_PTR);
    return *out != nullptr || count == 0;
  }
  u8* view = static_cast<u8*>(MEM_NEW_PTR(ws * count, kMEM_CLEAR));
  if (!view) return false;
  for (u32 r = 0; r < count; r++) {
    const u8* raw = static_cast<const u8*>(records) + u64(r) * rs;
    u8* w = view + u64(r) * ws;
    // Takes the 24-byte header and its filled byte, which are the same in both layouts. That is
    // why the field loop starts at 1.
    std::memcpy(w, raw, 25);
    for (u16 i = 1; i < table->working.fieldCount && i < table->stored.fieldCount; i++) {
      const ZTBFIELD& sf = table->stored.fields[i];
      const ZTBFIELD& wf = table->working.fields[i];
      if (!wf.relTable) {
        std::memcpy(w + wf.offset, raw + sf.offset, std::min(sf.size, wf.size));
        w[wf.offset + wf.size] = raw[sf.offset + sf.size];
        continue;
      }
      bool done = false;
      if (raw[sf.offset + sf.size] & 1) {
        ZTBBASE* rb = ZTB_BASE_FIND(wf.relBase);
        ZTBTABLE* rt = rb ? _ZTB_BASE_TABLE_FIND(rb, wf.relTable) : nullptr;
        ZTBINDEX* first = rt ? rt->indexes : nullptr;
        u32 id = _GET32(raw + sf.offset);
        // The stored value is the related record's id, looked up through the first index, which
        // must be the one on the record header. 0xFFFFFFFF stands for not found.
        u32 n = first && first->field.id == kNULL ? _ZTB_IDX_FIND_RECNUM_BY_ID(first, id) : 0xFFFFFFFF;
        ZTBFIELD* rf = n != 0xFFFFFFFF ? _ZTB_BASE_FIELD_GET(&rt->stored, wf.relField) : nullptr;
        // Called without a buffer, so the record lands in the related table's scratch record and
        // must be copied out before the next load overwrites it.
        if (rf && _ZTB_DISK_LOAD_RECORD_TO_BUF(rt, n, nullptr)) {
          std::memcpy(w + wf.offset, rt->workRecord + rf->offset, std::min(rf->size, wf.size));
          w[wf.offset + wf.size] = rt->workRecord[rf->offset + rf->size];
          // The first 4 bytes of a record are its id. It goes right before the shown value, into
          // the room the relation's layout sets aside.
          if (wf.flags & kZTB_FF_RELKEY) _PUT32(w + wf.offset - 4, _GET32(rt->workRecord));
          done = true;
        }
      }
      // A relation that leads nowhere, such as one to a record that is gone, does not fail the
      // conversion: the value and its filled byte become 0 and the id reads kZTB_NO_ID.
      if (!done) {
        std::memset(w + wf.offset, 0, wf.size + 1);
        if (wf.flags & kZTB_FF_RELKEY) _PUT32(w + wf.offset - 4, kZTB_NO_ID);
      }
    }
  }
  *out = view;
  return true;
}

// The way back: a related value is looked up in the related table and replaced by that record's
// id. The caller disposes of the new block. A value that cannot be found leaves the relation
// empty, and the call still answers true.
bool _ZTB_BASE_VIEW_TO_RAW(ZTBTABLE* table, const void* records, void** out, u32 count) {
  if (!table || !out) return false;
  *out = nullptr;
  const u32 rs = table->stored.recordSize, ws = table->working.recordSize;
  if (!(table->stored.flags & kZTB_TF_RELATIONS)) {
    *out = MEM_COPY_MEM(records, rs * count, kMEM_PTR);
    return *out != nullptr || count == 0;
  }
  u8* raw = static_cast<u8*>(MEM_NEW_PTR(rs * count, kMEM_CLEAR));
  if (!raw) return false;
  for (u32 r = 0; r < count; r++) {
    const u8* w = static_cast<const u8*>(records) + u64(r) * ws;
    u8* s = raw + u64(r) * rs;
    std::memcpy(s, w, 25);
    for (u16 i = 1; i < table->working.fieldCount && i < table->stored.fieldCount; i++) {
      const ZTBFIELD& sf = table->stored.fields[i];
      const ZTBFIELD& wf = table->working.fields[i];
      if (!wf.relTable) {
        std::memcpy(s + sf.offset, w + wf.offset, std::min(sf.size, wf.size));
        s[sf.offset + sf.size] = w[wf.offset + wf.size];
        continue;
      }
      // Starts the relation as empty, so each early continue below leaves it without a value.
      std::memset(s + sf.offset, 0, sf.size + 1);
      if (!(w[wf.offset + wf.size] & 1)) continue;
      ZTBBASE* rb = ZTB_BASE_FIND(wf.relBase);
      ZTBTABLE* rt = rb ? _ZTB_BASE_TABLE_FIND(rb, wf.relTable) : nullptr;
      ZTBINDEX* index = _ZTB_BASE_TABLE_FIND_INDEX(rt, wf.relField);
      u32 block = 0, position = 0;
      // The search goes by the value shown, not by the id stored in front of it. When several
      // related records share the value, the first one in the index is taken.
      if (!index || !ZTB_IDX_FIND_FIRST_BY_KEY(index, w + wf.offset, &block, &position)) continue;
      i32 n = _ZTB_IDX_FIND_RECNUM_BY_INDEX(index, block, position);
      ZTBRECHEADER h;
      if (n < 0 || !_ZTB_DISK_LOAD_RECORD_HEAD(rt, u32(n), &h, nullptr)) continue;
      if (sf.size >= 4) _PUT32(s + sf.offset, h.id);
      s[sf.offset + sf.size] = 1;
    }
  }
  *out = raw;
  return true;
}

// ---- open-cursor registry and echoes ----

bool _ZTB_BASE_OPEN_CURSOR_ADD(ZTBBASE* base, u32 cursorId, u32 tableId, void* pipe, ConstStringPtr name, u32 flags,
                               void* server) {
  // Registers a cursor that wants to hear of changes. A NULL pipe means a cursor in this process;
  // otherwise pipe and server say where the messages go.
  ZTBOPENCURSOR* e = base && base->openCursorPool ? static_cast<ZTBOPENCURSOR*>(MEM_POOL_GET(base->openCursorPool, 1)) : nullptr;
  if (!e) {
    ZTB_LOG_MESSAGE("Out of memory", "cursor pool", 0, -1, kZTB_LOG_GENERAL, nullptr);
    return false;
  }
  e->cursorId = cursorId;
  e->tableId = tableId;
  _COPY_PSTR(e->name, name, 63);
  e->pipe = pipe;
  e->flags = flags;
  e->server = server;
  MEM_LLD_LINK_END(e, &base->openCursors);
  base->openCursorCount++;
  return true;
}

// Only clears the id and asks for a purge. The entry stays linked until the idle hook frees it,
// because a walk over the registry may be standing on it. Id and pipe must both match, and an id
// of 0 matches nothing.
bool _ZTB_BASE_OPEN_CURSOR_DEL(ZTBBASE* base, u32 cursorId, void* pipe) {
  for (ZTBOPENCURSOR* e = base ? base->openCursors : nullptr; e; e = e->next) {
    if (e->cursorId == cursorId && cursorId && e->pipe == pipe) {
      e->cursorId = 0;
      base->purge = 1;
      return true;
    }
  }
  return false;
}

// Removes the cursors of a lost connection from every base. Clearing the pipe as well keeps the
// dead connection from being used again. The pipe must not be NULL, since local cursors have a
// NULL pipe and would match too.
void _ZTB_BASE_OPEN_CURSOR_DEL_CLS(void* pipe) {
  for (ZTBBASE* b = gBASES; b; b = b->next) {
    for (ZTBOPENCURSOR* e = b->openCursors; e; e = e->next) {
      if (e->pipe == pipe) {
        e->cursorId = 0;
        e->pipe = nullptr;
        b->purge = 1;
      }
    }
  }
}

// A deletion is told by ids alone, so the layout a cursor uses does not matter and a remote client
// gets one message per table.
void _ZTB_BASE_OPEN_CURSOR_TELL_DEL(ZTBBASE* base, u32 tableId, const u32* ids, u32 count, u8 cascade) {
  if (!base || !ids || !count) return;
  base->telling = 1;
  for (ZTBOPENCURSOR* e = base->openCursors; e; e = e->next) {
    if (_TOLD(base, e, tableId, false)) _ZTB_BASE_ECHO_SEND(base, e, kZTB_ECHO_DELETE, ids, count, 0, cascade);
  }
  base->telling = 0;
}

void _ZTB_BASE_OPEN_CURSOR_TELL_MOD(ZTBBASE* base, u32 tableId, const void* records, u32 count) {
  ZTBTABLE* table = base && records && count ? _ZTB_BASE_TABLE_FIND(base, tableId) : nullptr;
  if (!table) return;
  const u32 rs = table->stored.recordSize;
  // Sized for all the records, although fewer may be kept. The kept ones are packed to the front,
  // and nothing is sent when none remain.
  u8* kept = static_cast<u8*>(MEM_NEW_PTR(rs * count, kMEM_PTR));
  if (!kept) return;
  u32 n = 0;
  for (u32 i = 0; i < count; i++) {
    const u8* r = static_cast<const u8*>(records) + u64(i) * rs;
    if (_GET32(r) == kZTB_NO_ID) continue;  // a record the job gave up on
    std::memcpy(kept + u64(n) * rs, r, rs);
    n++;
  }
  if (n) _TELL_RECORDS(base, tableId, kept, n, kZTB_ECHO_MODIFY);
  MEM_DISPOSE_PTR(&kept);
}

void _ZTB_BASE_OPEN_CURSOR_TELL_INS(ZTBBASE* base, u32 tableId, const void* records, u32 count) {
  if (base && records && count) _TELL_RECORDS(base, tableId, records, count, kZTB_ECHO_INSERT);
}

void _ZTB_BASE_SET_ECHO_OBSERVER(ZTBECHOOBSERVER observer) { gEchoObserver = observer; }

// The observer hears of each echo before delivery, even when there is no entry to deliver it to.
void _ZTB_BASE_ECHO_SEND(ZTBBASE* base, ZTBOPENCURSOR* entry, u16 kind, const void* data, u32 count, u8 storedLayout,
                         u8 cascade) {
  if (gEchoObserver) gEchoObserver(entry, kind, data, count, storedLayout, cascade);
  if (!entry) return;
  // A remote client gets one message per table, pipe and layout (the walk calls only for the first
  // such entry); a local cursor is found by its id.
  if (entry->pipe) {
    auto* server = static_cast<CLS_SERVER*>(entry->server);
    auto* pipe = static_cast<CLS_PIPE*>(entry->pipe);
    if (kind == kZTB_ECHO_DELETE) {
      _ZTB_CLS_CURS_SEND_DELETE_ECHO(server, entry->cursorId, pipe, base ? base->baseId : 0, entry->tableId,
                                     static_cast<const u32*>(data), count, cascade);
      return;
    }
    ZTBTABLE* table = base ? _ZTB_BASE_TABLE_FIND(base, entry->tableId) : nullptr;
    if (kind == kZTB_ECHO_INSERT) {
      _ZTB_CLS_CURS_SEND_INSERTED_ECHO(server, entry->cursorId, pipe, table, data, count, storedLayout);
    } else if (kind == kZTB_ECHO_MODIFY) {
      _ZTB_CLS_CURS_SEND_MODIFIED_ECHO(server, entry->cursorId, pipe, table, data, count, storedLayout);
    }
    return;
  }
  ZTBCURSOR* cursor = ZTB_CURS_FIND_BY_ID(entry->cursorId);
  // A cursor may have been closed while its entry still waits for the purge, so a missing one is
  // passed over.
  if (!cursor) return;
  if (kind == kZTB_ECHO_DELETE) _ZTB_CURS_ECHO_DELETE(cursor, static_cast<const u32*>(data), count, cascade);
  else if (kind == kZTB_ECHO_INSERT) _ZTB_CURS_ECHO_INSERT(cursor, data, count);
  else if (kind == kZTB_ECHO_MODIFY) _ZTB_CURS_ECHO_MODIFY(cursor, data, count);
}

// ---- idle work ----

void _ZTB_BASE_UPDATE_STATS(ZTBBASE* base) {
  // Adds up the index figures for the base and at the same time gives each table its maintenance
  // turn through _ZTB_DISK_TABLE_IDLE, so skipping this call would also stop that upkeep.
  if (!base) return;
  u32 bytes = 0, inMemory = 0, dirty = 0, status = 0;
  for (ZTBTABLE* t = base->tables; t; t = t->next) {
    // Noted before the maintenance turn: when the mark is gone afterwards, the held-back records
    // have just been written and are flushed.
    bool writeBack = t->writeBackPending != 0;
    status |= _ZTB_DISK_TABLE_IDLE(t);
    // Records held back by the write-back delay reach stable storage when they are written.
    if (writeBack && !t->writeBackPending) _ZTB_BASE_TABLE_SYNC(t);
    for (ZTBINDEX* i = t->indexes; i; i = i->next) {
      for (u32 b = 0; b < i->blockCount && i->blocks; b++) {
        const ZTBIDXBLOK* blok = i->blocks[b];
        if (!blok) continue;
        // An unloaded block still counts towards the total, as its entry count is known. For
        // 12-byte entries and 100 of them, 1200 bytes are added.
        u32 n = i->entrySize * blok->entryCount;
        bytes += n;
        if (blok->entries) inMemory += n;
        if (blok->dirty) dirty += n;
      }
      for (u32 c = 0; c < 6; c++) {
        // The counters are moved, not copied: the index starts again from 0, so nothing is added
        // to the base twice.
        base->indexCounters[c] += i->counters[c];
        i->counters[c] = 0;
      }
    }
    _MARK_CHANGED(base);
  }
  base->indexBytes = bytes;
  base->indexBytesInMemory = inMemory;
  base->dirtyIndexBytes = dirty;
  base->fileStatus = status;
}

// One idle turn: timers, then the purge of removed cursors, then the statistics step when it is
// due, and last the jobs.
void _ZTB_BASE_IDLE(ZTBBASE* base) {
  if (!base) return;
  QV_TIMERS_IDLE();
  if (base->purge && !base->telling) {
    for (ZTBOPENCURSOR* e = base->openCursors; e;) {
      // The successor is read first because the entry may be freed before the loop moves on.
      ZTBOPENCURSOR* next = e->next;
      if (!e->cursorId) {
        MEM_LLD_UNLINK(e, &base->openCursors);
        MEM_POOL_FREE(base->openCursorPool, e);
        if (base->openCursorCount) base->openCursorCount--;
      }
      e = next;
    }
    base->purge = 0;
  }
  if (base->statsTimer && QV_TIMER_EXPIRED(&base->statsTimer->deadline)) {
    // Halving both counts keeps their ratio but gives newer accesses more weight: 90 hits and 20
    // misses become 45 and 10.
    if (base->cacheHits + base->cacheMisses > 100) {
      base->cacheHits /= 2;
      base->cacheMisses /= 2;
    }
    QV_TIMER_MARK(&base->statsTimer->deadline, kSTATS_TICKS, 0);
    base->statsDue = 1;
    if (base->settings.scheduled) {
      QVT now;
      QVT_GET(&now);
      u16 slot = QVS_QVT_IN_SLOT(&now, &base->settings.schedule);
      // A backup starts when the schedule slot differs from the one last noted. The slot is noted
      // before the start, so the many idle passes within one slot ask for a single backup.
      if (slot != base->settings.lastSlot) {
        base->settings.lastSlot = slot;
        ZTB_BASE_BACKUP(base);
      }
    }
    // Without a monitor window nobody refreshes the statistics, so the maintenance pass (closing
    // files, writing back cached records) runs on the statistics step itself.
    if (!base->monitor) _ZTB_BASE_UPDATE_STATS(base);
  }
  _ZTB_JOB_IDLE_ALL(base);
  base->idlePasses++;
}

// ---- backups ----

void ZTB_BASE_BACKUP(ZTBBASE* base) {
  // The id of the request also serves as the mark that a backup is under way, so a second call
  // does nothing until it is cleared. If no request could be made the id is 0 and a later call may
  // try again.
  if (!base || base->backupTransaction) return;
  QVFSSPECEX folder = base->settings.backupFolder;
  // Resolved in a copy, so the folder in the settings is not altered. When it cannot be found no
  // backup is asked for.
  if (!FT_FSPEC_RESOLVE(&folder)) return;
  base->backupTransaction = ZTB_BASE_TRANSACTION_REQUEST(base->baseId, _ZTB_BASE_BACKUP, base, 0);
}

// The transaction's callback: at its turn it creates the backup job, at its end it records the
// time in the settings.
u8 _ZTB_BASE_BACKUP(ZTBTRANSREQ* request, u16 message, void* data) {
  ZTBBASE* base = static_cast<ZTBBASE*>(data);
  if (message == kZTB_TRANSACTION_BEGIN) {
    if (!_ZTB_JOB_CREATE(base, 0, kZTB_JOB_BACKUP)) {
      ZTB_BASE_TRANSACTION_END(base->baseId, request->id);
      // Cleared when the job could not be created, so that the end message does not record a
      // backup that never ran.
      base->backupTransaction = 0;
    }
    return 1;
  }
  if (message == kZTB_TRANSACTION_END) {
    if (base->backupTransaction) {
      QVT_GET(&base->settings.lastBackup);
      _ZTB_BASE_WRITE_SETUP(base);
    }
    base->backupTransaction = 0;
  }
  return 1;
}

// Adding fields, converting tables and the old-style check live in ztb_base_convert.cpp.

ZTBTABLE* _ZTB_BASE_TABLE_NEW(ConstStringPtr name, u32 tableId) {
  // Makes a table record that belongs to no base yet, with its three timers and the default
  // preferences. If any part is missing, what was made is freed again and NULL is returned.
  ZTBTABLE* table = static_cast<ZTBTABLE*>(MEM_NEW_PTR(sizeof(ZTBTABLE), kMEM_CLEAR));
  if (table) {
    table->writeBackTimer = QV_TIMER_NEW();
    table->recordFileTimer = QV_TIMER_NEW();
    table->freeFileTimer = QV_TIMER_NEW();
    table->freeUnsynced = 1;  // what an earlier run left is put on stable storage once
  }
  if (!table || !table->writeBackTimer || !table->recordFileTimer || !table->freeFileTimer) {
    _ZTB_BASE_TABLE_FREE(&table);
    ZTB_LOG_MESSAGE("Out of memory", "table", 0, -1, kZTB_LOG_GENERAL, nullptr);
    return nullptr;
  }
  if (name) std::memcpy(table->stored.name, name, name[0] > 63 ? 64 : name[0] + 1u);
  // Up to 64 bytes were copied, length byte included. For a longer name that byte still gives the
  // old length and has to be cut to 63.
  if (table->stored.name[0] > 63) table->stored.name[0] = 63;
  table->stored.tableId = tableId;
  ZTB_PREFS_DEFAULTS(&table->prefs);
  return table;
}

// Frees the record's memory and timers only. Files, indexes, the cache and the link in the base's
// list must have been dealt with before, as _ZTB_BASE_TABLE_UNMOUNT does.
void _ZTB_BASE_TABLE_FREE(ZTBTABLE** table) {
  if (!table || !*table) return;
  ZTBTABLE* t = *table;
  QV_TIMER_KILL(&t->writeBackTimer);
  QV_TIMER_KILL(&t->recordFileTimer);
  QV_TIMER_KILL(&t->freeFileTimer);
  MEM_DISPOSE_PTR(&t->appendBuffer);
  _ZTB_BASE_DESC_FREE(&t->stored);
  _ZTB_BASE_DESC_FREE(&t->working);
  MEM_DISPOSE_PTR(&t->workRecord);
  MEM_DISPOSE_PTR(table);
}

// Appends a field and lets the record grow by its size plus one filled byte. A size of 0 asks for
// the type's usual size. Pointers to fields of this description are invalid afterwards, since the
// array may have moved.
bool _ZTB_BASE_FIELD_ADD(ZTBDESC* desc, u32 fieldId, ConstStringPtr name, u16 type, u32 size, u32 flags) {
  if (!desc) return false;
  if (size == 0) _ZTB_BASE_FIELD_SIZE_BY_TYPE(type, &size);
  u32 offset = 0;
  if (desc->fieldCount && desc->fields) {
    const ZTBFIELD& last = desc->fields[desc->fieldCount - 1];
    // Begins right after the previous field's filled byte: a u32 at offset 25 has that byte at 29,
    // and the next field starts at 30.
    offset = last.offset + last.size + 1;
  }
  if (!MEM_SET_SIZE_PTR(&desc->fields, (desc->fieldCount + 1u) * u32(sizeof(ZTBFIELD)))) {
    ZTB_LOG_MESSAGE("Out of memory", nullptr, 72, -1, 0, nullptr);
    return false;
  }
  ZTBFIELD* f = &desc->fields[desc->fieldCount];
  std::memset(f, 0, sizeof(*f));
  f->type = type;
  f->offset = offset;
  f->size = size;
  f->flags = flags | (type == kZTB_FT_CONTAINER ? u32(kZTB_FF_CONTAINER) : 0u);
  f->id = fieldId;
  if (name) std::memcpy(f->name, name, name[0] > 31 ? 32 : name[0] + 1u);
  if (f->name[0] > 31) f->name[0] = 31;
  desc->fieldCount++;
  desc->recordSize += size + 1;
  return true;
}

ZTBFIELD* _ZTB_BASE_FIELD_GET(const ZTBDESC* desc, u32 fieldId) {
  if (!desc || !desc->fields) return nullptr;
  for (u16 i = 0; i < desc->fieldCount; i++) {
    if (desc->fields[i].id == fieldId) return &desc->fields[i];
  }
  return nullptr;
}

// Gives the copy its own field array. The target's old array is not freed here, so a description
// in use must go through _ZTB_BASE_DESC_FREE first.
bool _ZTB_BASE_DESC_COPY(const ZTBDESC* src, ZTBDESC* dst) {
  std::memcpy(dst, src, kZTB_DESC_SIZE);
  dst->fields = nullptr;
  if (!src->fieldCount || !src->fields) return true;
  u32 bytes = src->fieldCount * u32(sizeof(ZTBFIELD));
  dst->fields = static_cast<ZTBFIELD*>(MEM_NEW_PTR(bytes, kMEM_CLEAR));
  if (!dst->fields) return false;
  std::memcpy(dst->fields, src->fields, bytes);
  return true;
}

void _ZTB_BASE_DESC_FREE(ZTBDESC* desc) {
  if (desc) MEM_DISPOSE_PTR(&desc->fields);
}

// Sizes include a string's length byte, so a 31-character string takes 32. False for raw bytes,
// whose size its maker decides, and for type numbers outside the list.
bool _ZTB_BASE_FIELD_SIZE_BY_TYPE(u16 type, u32* size) {
  static const u32 kSizes[kZTB_FT_LAST + 1] = {
      0,   4,   4, 4,  2, 4, 2,  4, 16, 32, 64, 256, 16, 456,
      522, 0,   1, 4,  4, 8, 16, 4, 24, 96, 1364, 12, 8};
  if (type > kZTB_FT_LAST || kSizes[type] == 0) return false;
  if (size) *size = kSizes[type];
  return true;
}

// Tells how many bytes of a value carry meaning: a string counts its characters plus the length
// byte, so 5 characters give 6. A length beyond the type's limit is cut in place and the full size
// is returned. Without a value a string type answers with the size passed in.
u32 _ZTB_BASE_FIELD_LIMIT_SIZE(u16 type, void* value, u32 size) {
  u8* s = static_cast<u8*>(value);
  u32 limit = 0;
  switch (type) {
    case kZTB_FT_RECREF:
    case kZTB_FT_RECHEADER:
    // These three types answer with their first 4 bytes, which for a record header is the id.
    case kZTB_FT_SYNCHRO: return 4;
    case kZTB_FT_STR15:
    case kZTB_FT_PASSWORD: limit = 15; break;
    case kZTB_FT_STR31: limit = 31; break;
    case kZTB_FT_STR63: limit = 63; break;
    case kZTB_FT_STR255: return s ? s[0] + 1u : size;
    default: return size;
  }
  if (!s) return size;
  if (s[0] > limit) {
    s[0] = u8(limit);
    return size;
  }
  return s[0] + 1u;
}
