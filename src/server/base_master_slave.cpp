// Master/slave synchronisation: the pairing of this server with its partner. A slave connects to
// its master, shakes hands, copies the master's files table in one transaction of the local
// container base and then applies the master's change echoes; when the master goes away it takes
// over. A server running as master keeps (or opens again) its connection to the partner and asks
// again every ping interval, however it became master, so a configured master that meets its
// slave running as master yields instead of leaving two masters. Before a copy replaces what this
// server wrote since it last followed its partner, those records are kept in a conflict file.
#include "server/base_master_slave.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "db/ztb_exchange.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/tools.h"
#include "net/cls_adr.h"
#include "net/cls_client.h"
#include "net/cls_pad_snd.h"
#include "net/cls_server.h"
#include "players/mpr.h"
#include "server/devman_cont.h"

BASE_MS* gMS = nullptr;

namespace {

constexpr u32 kPING_TICKS = 600;  // 10 s
constexpr u16 kMAX_PINGS = 10;
constexpr u32 kNO_TABLE = FOURCC("GERR");
constexpr u32 kBASS = FOURCC("BASS");
const u8 kPREFS_NAME[] = "\x0fSynchronization";
constexpr u16 kMONITOR_WINDOW = 8800;
constexpr i16 kPANEL_ITEMS = 8798;
constexpr i16 kPANEL_ICON = 8805;
constexpr i16 kMSG_CLOSE_BOX = 3;
constexpr i16 kMSG_HIT = 14;
constexpr i16 kMSG_INIT = 18;
constexpr i16 kMSG_IDLE = 22;
// A slave's redial after its connection broke: due, then under way; a tracking slave whose redial
// is refused takes over at once. An answered redial of a tracking slave counts only once the
// handshake is back: a master that is going down may still take the call and close it.
enum : u8 {
  kREDIAL_TRACKING = 1,
  kREDIALED_TRACKING = 2,
  kREDIAL_COPYING = 3,
  kREDIALED_COPYING = 4,
  kREDIAL_ANSWERED = 5,
};

u32 _BE(u32 v) { return __builtin_bswap32(v); }

#ifdef TAVIK_TEST_SEAMS
bool gTestDummy = false;
#endif

u8 _ASK_YES(ConstStringPtr) { return 1; }
BASE_MS_ASK gAsk = _ASK_YES;
u8 (*gAskWindow)() = nullptr;
const u8 kQUESTION[] = "\x31Slave is Running as Master, Switch to Slave Mode?";
constexpr i16 kQUESTION_WINDOW = 8801;
constexpr u32 kQUESTION_OPTIONS = 0x2800;  // in front, its place not remembered

void _LOG(BASE_MS* ms, u16 logClass, const char* text) { SERVER_LOG_C(ms ? ms->server : nullptr, logClass, text, 0); }

}  // namespace

// ---- the base copies ----

// One table of a base copy: the master's records come through the copy cursor, the local table
// is read through the local cursor, and the differences are written in the copy's transaction.
// The tracking cursor on the master's table receives its change echoes from the start; they are
// applied through the local tracking cursor once the copy is done.
struct BASE_MS_TABLE {
  struct BASE_MS_COPY* copy;
  u32 key;            // the cursors' refcon
  u32 tableId;
  ZTBCURSOR* remote = nullptr;      // copy cursor on the master's table
  ZTBCURSOR* local = nullptr;       // local cursor in the transaction
  ZTBCURSOR* track = nullptr;       // tracking cursor on the master's table
  ZTBCURSOR* trackLocal = nullptr;  // local tracking cursor
  enum class Phase { kMounting, kMasterQuery, kLocalQuery, kInsert, kModify, kDelete, kDone } phase = Phase::kMounting;
  std::vector<u8> pendingModify;    // known records still to write after the inserts
  u32 pendingModifyCount = 0;
  std::vector<u32> pendingDelete;
  // tracked changes, applied in order one at a time
  struct Change {
    u8 deleted;
    std::vector<u8> records;  // inserted or modified records (stored layout)
    u32 count;
    std::vector<u32> ids;     // deleted ids
  };
  std::deque<Change> changes;
  enum class Track { kIdle, kFetch, kInsert, kModify, kDelete } tracking = Track::kIdle;
  std::vector<u8> trackModify;
  u32 trackModifyCount = 0;
};

struct BASE_MS_COPY {
  BASE_MS_COPY* next;
  u32 baseId;          // the local base
  u32 remoteBaseId;
  u32 transactionId;
  u16 tablesLeft;
  u8 begun;
  std::vector<BASE_MS_TABLE*> tables;
};

namespace {

std::vector<BASE_MS_TABLE*> gTables;  // every live table copy, found by key from cursor hooks
u32 gNextKey = 1;

BASE_MS_TABLE* _TABLE(u32 key) {
  for (BASE_MS_TABLE* t : gTables)
    if (t->key == key) return t;
  return nullptr;
}

// The base's name as the log shows it: without its last three characters (" DB"), whole for 'BASS'.
void _SHORT_NAME(u32 baseId, char* out, size_t n) {
  ZTBBASE* base = ZTB_BASE_FIND(baseId);
  int len = base ? base->name[0] : 0;
  if (base && baseId != kBASS) len = len > 3 ? len - 3 : 0;
  std::snprintf(out, n, "%.*s", len, base ? reinterpret_cast<const char*>(base->name + 1) : "");
}

void _TABLE_NAME(u32 baseId, u32 tableId, char* out, size_t n) {
  ZTBBASE* base = ZTB_BASE_FIND(baseId);
  ZTBTABLE* t = nullptr;
  for (ZTBTABLE* x = base ? base->tables : nullptr; x; x = x->next)
    if (x->stored.tableId == tableId) t = x;
  std::snprintf(out, n, "%.*s", t ? t->stored.name[0] : 0, t ? reinterpret_cast<const char*>(t->stored.name + 1) : "");
}

void _TABLE_FREE(BASE_MS_TABLE* t) {
  gTables.erase(std::remove(gTables.begin(), gTables.end(), t), gTables.end());
  ZTB_CURS_DISPOSE(&t->remote);
  ZTB_CURS_DISPOSE(&t->local);
  ZTB_CURS_DISPOSE(&t->track);
  ZTB_CURS_DISPOSE(&t->trackLocal);
  delete t;
}

void _COPY_FREE(BASE_MS* ms, BASE_MS_COPY* c) {
  for (BASE_MS_COPY** p = &ms->copies; *p; p = &(*p)->next) {
    if (*p != c) continue;
    *p = c->next;
    break;
  }
  if (ms->copyCount) ms->copyCount--;
  for (BASE_MS_TABLE* t : c->tables) _TABLE_FREE(t);
  if (c->transactionId) ZTB_BASE_TRANSACTION_END(c->baseId, c->transactionId);
  delete c;
}

void _STOP_ALL_COPIES(BASE_MS* ms) {
  while (ms->copies) _COPY_FREE(ms, ms->copies);
  ms->copyCount = 0;
}

// Copies of the master's records, container fields blanked: their contents are not in the record.
void _BLANK_CONTAINERS(const ZTBDESC* d, u8* records, u32 count) {
  for (u16 f = 0; f < d->fieldCount; f++) {
    const ZTBFIELD& field = d->fields[f];
    if (field.type != kZTB_FT_CONTAINER || u64(field.offset) + field.size + 1 > d->recordSize) continue;
    for (u32 i = 0; i < count; i++) std::memset(records + u64(i) * d->recordSize + field.offset, 0, field.size + 1);
  }
}

u32 _ID_AT(const u8* record) {
  u32 id;
  std::memcpy(&id, record, 4);
  return id;
}

// ---- what this server last had from its partner ----
// For each copied table: the record ids with their change and creation times as the partner sent
// them, by the last copy and the tracked changes since. A record here whose times differ from
// these was written on this server since; an id listed here that this server no longer has was
// deleted on it. Without a copy from the partner since this process started, nothing is known and
// every record of this server that differs from the partner's counts as its own.
typedef std::array<u8, 16> STAMP;
struct BASELINE {
  std::unordered_map<u32, STAMP> stamps;
};
std::unordered_map<u32, BASELINE> gBaselines;  // by table id

STAMP _STAMP_OF(const u8* record) {
  STAMP s;
  std::memcpy(s.data(), record + offsetof(ZTBRECHEADER, changed), s.size());
  return s;
}

void _BASELINE_PUT(u32 tableId, const u8* records, u32 count, u32 recordSize) {
  BASELINE& b = gBaselines[tableId];
  for (u32 i = 0; i < count; i++) {
    const u8* r = records + u64(i) * recordSize;
    b.stamps[_ID_AT(r)] = _STAMP_OF(r);
  }
}

void _BASELINE_ERASE(u32 tableId, const u32* ids, u32 count) {
  auto it = gBaselines.find(tableId);
  if (it == gBaselines.end()) return;
  for (u32 i = 0; i < count; i++) it->second.stamps.erase(ids[i]);
}

// Two versions of a record are the same when they agree in every byte but the header's flags
// that live only in memory.
bool _SAME_RECORD(const u8* a, const u8* b, u32 recordSize) {
  u32 fa, fb;
  std::memcpy(&fa, a + 4, 4);
  std::memcpy(&fb, b + 4, 4);
  return std::memcmp(a, b, 4) == 0 && (fa & kZTB_RF_STORED) == (fb & kZTB_RF_STORED) &&
         std::memcmp(a + 8, b + 8, recordSize - 8) == 0;
}

// Ids this server hands out from now on lie above every id it took from the master: both servers
// count from the time of their first start, and a record made here after a take-over must not
// meet one copied from the master under the same id.
void _IDS_ABOVE(const u8* records, u32 count, u32 recordSize) {
  for (u32 i = 0; i < count; i++) {
    const u32 id = _ID_AT(records + u64(i) * recordSize);
    if (id != kZTB_NO_ID && id >= gUID && id < 0xFFFFFF00u) gUID = id + 1;
  }
}

// The selection of the cursor becomes a copy of the records.
bool _SELECT(ZTBCURSOR* c, const u8* records, u32 count) {
  const u32 rs = c->desc.recordSize;
  void* block = MEM_NEW_PTR(u64(count) * rs, kMEM_PTR);
  if (!block) return false;
  std::memcpy(block, records, u64(count) * rs);
  ZTB_CURS_SELECTION_SET(c, block, count);
  return true;
}

bool _DELETE_IDS(ZTBCURSOR* c, const std::vector<u32>& ids) {
  for (u32 id : ids)
    if (!ZTB_CURS_RECORD_DELETE_BY_ID(c, id)) return false;
  return ZTB_CURS_DELETED_DELETE(c, 0);
}

void _TRACK_NEXT(BASE_MS_TABLE* t);
void _COPY_STEP(BASE_MS_TABLE* t, u8 success);

// ---- the copy of one table ----

void _COPY_FAILED(BASE_MS_TABLE* t, const char* line) {
  BASE_MS* ms = gMS;
  _LOG(ms, 1, line);
  // A slave whose copy fails keeps what it has copied; it does not track a table it could not copy.
  if (ms) {
    _COPY_FREE(ms, t->copy);
    ms->state = kBASE_MS_ERROR;
  }
}

void _TABLE_DONE(BASE_MS_TABLE* t) {
  BASE_MS* ms = gMS;
  BASE_MS_COPY* c = t->copy;
  char base[64], table[64], line[256];
  _SHORT_NAME(c->baseId, base, sizeof base);
  _TABLE_NAME(c->baseId, t->tableId, table, sizeof table);
  t->phase = BASE_MS_TABLE::Phase::kDone;
  ZTB_CURS_DISPOSE(&t->remote);
  ZTB_CURS_DISPOSE(&t->local);
  std::snprintf(line, sizeof line, "Finished synchronizing table: \"%s\" (%s)", table, base);
  _LOG(ms, 4, line);
  if (c->tablesLeft) c->tablesLeft--;
  if (c->tablesLeft) return;
  std::snprintf(line, sizeof line, "Finished synchronizing: \"%s\"", base);
  _LOG(ms, 4, line);
  ZTB_BASE_TRANSACTION_END(c->baseId, c->transactionId);
  c->transactionId = 0;
  bool copying = false;
  for (BASE_MS_COPY* o = ms ? ms->copies : nullptr; o; o = o->next)
    for (BASE_MS_TABLE* x : o->tables) copying |= x->phase != BASE_MS_TABLE::Phase::kDone;
  if (ms && !copying) {
    _LOG(ms, 4, "Synchronizing done. Tracking Master TAVIK...");
    ms->state = kBASE_MS_TRACKING;
    for (BASE_MS_COPY* o = ms->copies; o; o = o->next)
      for (BASE_MS_TABLE* x : o->tables) _TRACK_NEXT(x);
  }
}

using _BY_ID = std::vector<std::pair<u32, const u8*>>;

const u8* _FIND(const _BY_ID& records, u32 id) {
  auto at = std::lower_bound(records.begin(), records.end(), std::make_pair(id, static_cast<const u8*>(nullptr)));
  return at != records.end() && at->first == id ? at->second : nullptr;
}

// What this server wrote since it last had the partner's records, which the copy is about to
// replace: every record it created or changed (its own version, followed by the partner's where
// the partner changed the same record too) and every record it deleted (the partner's version
// with the deleted flag). Both lists are sorted by id.
std::vector<u8> _CONFLICTS(u32 tableId, const _BY_ID& mine, const _BY_ID& master, u32 rs, u32* count) {
  std::vector<u8> out;
  *count = 0;
  const auto known = gBaselines.find(tableId);
  const BASELINE* base = known == gBaselines.end() ? nullptr : &known->second;
  auto had = [&](u32 id, const STAMP** stamp) {
    if (!base) return false;
    auto at = base->stamps.find(id);
    if (at == base->stamps.end()) return false;
    *stamp = &at->second;
    return true;
  };
  auto put = [&](const u8* record, bool deleted) {
    const size_t at = out.size();
    out.insert(out.end(), record, record + rs);
    if (deleted) {
      u32 flags;
      std::memcpy(&flags, &out[at + 4], 4);
      flags |= kZTB_RF_DELETED;
      std::memcpy(&out[at + 4], &flags, 4);
    }
    (*count)++;
  };
  for (const auto& [id, x] : mine) {
    const u8* y = _FIND(master, id);
    if (y && _SAME_RECORD(x, y, rs)) continue;
    const STAMP* b = nullptr;
    const bool listed = had(id, &b);
    if (listed && _STAMP_OF(x) == *b) continue;  // unchanged here: the partner changed or deleted it
    put(x, false);
    if (y && !(listed && _STAMP_OF(y) == *b)) put(y, false);
  }
  for (const auto& [id, y] : master) {
    const STAMP* b = nullptr;
    if (!_FIND(mine, id) && had(id, &b)) put(y, true);
  }
  return out;
}

// Keeps the records in a file of their own beside the tables ("Sync Conflicts", then "Sync
// Conflicts 2" and on), in the engine's exchange format and on stable storage before anything is
// replaced, and names it in the log. False when the file could not be written.
bool _KEEP_CONFLICTS(BASE_MS_TABLE* t, const std::vector<u8>& records, u32 count) {
  ZTBBASE* base = ZTB_BASE_FIND(t->copy->baseId);
  std::string folder;
  if (!base || !FT_SPEC_TO_HOST_PATH(&base->folder, &folder)) return false;
  QVFSSPEC spec = base->folder;
  std::string name, path;
  for (u32 n = 1; n < 100000; n++) {
    name = n == 1 ? std::string("Sync Conflicts") : "Sync Conflicts " + std::to_string(n);
    QV_PSTR_FROM_C(spec.name, name.c_str());
    spec.longName[0] = 0;
    std::error_code ec;
    if (FT_SPEC_TO_HOST_PATH(&spec, &path) && !std::filesystem::exists(path, ec) && !ec) break;
    path.clear();
  }
  if (path.empty() || !_SELECT(t->local, records.data(), count)) return false;
  bool ok = ZTB_EXCHANGE_EXPORT(t->local, kZTB_SELECTION, &spec, kZTB_EXCHANGE_NATIVE, 1);
  ZTB_CURS_DATA_DISPOSE(t->local, kZTB_SELECTION);
  FTREF* file = nullptr;
  ok = ok && FT_W_OPEN_EXTENDED(&spec, ap.creator, kZTB_EXCHANGE_FILE_TYPE, &file, 0, 1) && file;
  ok = ok && FT_W_SYNC(file);
  if (file && !FT_W_CLOSE_EXTENDED(&file, 0)) ok = false;
  if (!ok) return false;
  char table[64];
  _TABLE_NAME(t->copy->baseId, t->tableId, table, sizeof table);
  const std::string line = "Synchronization conflicts: " + std::to_string(count) + " record(s) of table \"" +
                           table + "\" written here since the last copy from the partner are kept in \"" + path +
                           "\".";
  _LOG(gMS, 1, line.c_str());
  return true;
}

// Both tables are read: the master's new records are inserted, the known ones that differ are
// modified and the local records the master does not have are deleted, in that order. What was
// written here since the last copy from the master is kept in a conflict file first.
void _COPY_DIFF(BASE_MS_TABLE* t) {
  ZTBCURSOR* r = t->remote;
  ZTBCURSOR* l = t->local;
  const u32 rs = r->desc.recordSize;
  if (rs != l->desc.recordSize) {
    _COPY_FAILED(t, "Synchronization error. Failed to insert/modify record(s).");
    return;
  }
  std::vector<std::pair<u32, const u8*>> mine;
  for (u32 i = 0; i < l->foundCount; i++) {
    const u8* rec = ZTB_CURS_RECORD_GET_Nth(l, 0, i);
    if (rec) mine.emplace_back(_ID_AT(rec), rec);
  }
  std::sort(mine.begin(), mine.end());
  _BY_ID theirs;
  for (u32 i = 0; i < r->foundCount; i++) {
    u8* rec = ZTB_CURS_RECORD_GET_Nth(r, 0, i);
    if (!rec) continue;
    _BLANK_CONTAINERS(&r->desc, rec, 1);
    theirs.emplace_back(_ID_AT(rec), rec);
  }
  std::sort(theirs.begin(), theirs.end());
  u32 conflictCount = 0;
  const std::vector<u8> conflicts = _CONFLICTS(t->tableId, mine, theirs, rs, &conflictCount);
  if (conflictCount && !_KEEP_CONFLICTS(t, conflicts, conflictCount)) {
    // Nothing is replaced that could not be kept.
    ZTB_CURS_DATA_DISPOSE(l, 0);
    ZTB_CURS_DATA_DISPOSE(r, 0);
    _COPY_FAILED(t, "Synchronization error. Could not write the conflict file; nothing was copied.");
    return;
  }
  BASELINE& baseline = gBaselines[t->tableId];
  baseline.stamps.clear();
  std::vector<u32> master;
  std::vector<u8> fresh;
  u32 freshCount = 0;
  t->pendingModify.clear();
  t->pendingModifyCount = 0;
  for (const auto& [id, rec] : theirs) {
    master.push_back(id);
    baseline.stamps[id] = _STAMP_OF(rec);
    _IDS_ABOVE(rec, 1, rs);
    const u8* at = _FIND(mine, id);
    if (!at) {
      fresh.insert(fresh.end(), rec, rec + rs);
      freshCount++;
    } else if (std::memcmp(at, rec, rs) != 0) {
      t->pendingModify.insert(t->pendingModify.end(), rec, rec + rs);
      t->pendingModifyCount++;
    }
  }
  t->pendingDelete.clear();
  for (const auto& m : mine)
    if (!std::binary_search(master.begin(), master.end(), m.first)) t->pendingDelete.push_back(m.first);
  ZTB_CURS_DATA_DISPOSE(l, 0);
  ZTB_CURS_DATA_DISPOSE(r, 0);
  if (freshCount) {
    t->phase = BASE_MS_TABLE::Phase::kInsert;
    if (!_SELECT(l, fresh.data(), freshCount) || !ZTB_CURS_SELECTION_INSERT(l, 0))
      _COPY_FAILED(t, "Synchronization error. Failed to insert/modify record(s).");
    return;
  }
  t->phase = BASE_MS_TABLE::Phase::kInsert;
  // Nothing new: carry on as if the inserts had been written.
  _COPY_STEP(t, 1);
}

// The next write of a table's copy after the last one ended.
void _COPY_STEP(BASE_MS_TABLE* t, u8 success) {
  using Phase = BASE_MS_TABLE::Phase;
  if (!success) {
    _COPY_FAILED(t, "Synchronization error. Failed to insert/modify record(s).");
    return;
  }
  if (t->phase == Phase::kInsert) {
    t->phase = Phase::kModify;
    if (t->pendingModifyCount) {
      if (!_SELECT(t->local, t->pendingModify.data(), t->pendingModifyCount) ||
          !ZTB_CURS_SELECTION_MODIFY(t->local, 0))
        _COPY_FAILED(t, "Synchronization error. Failed to insert/modify record(s).");
      return;
    }
  }
  if (t->phase == Phase::kModify) {
    t->phase = Phase::kDelete;
    if (!t->pendingDelete.empty()) {
      if (!_DELETE_IDS(t->local, t->pendingDelete))
        _COPY_FAILED(t, "Synchronization error. Failed to insert/modify record(s).");
      return;
    }
  }
  if (t->phase == Phase::kDelete) _TABLE_DONE(t);
}

void _QUERY_ALL(ZTBCURSOR* c) {
  ZTB_CURS_SET_QUERY(c, ZTB_QUERY_NEW(&c->desc));
  ZTB_CURS_QUERY(c, nullptr, 0);
}

u32 _COPY_HOOK(ZTBCURSOR* cursor, ZTB_CURS_MSG message, ZTBCURSMSG* block, u32 key) {
  using Phase = BASE_MS_TABLE::Phase;
  BASE_MS_TABLE* t = _TABLE(key);
  if (!t) return 0;
  if (cursor == t->remote) {
    if (message == 14 && t->phase == Phase::kMounting) {
      t->phase = Phase::kMasterQuery;
      _QUERY_ALL(cursor);
    } else if (message == 9 && t->phase == Phase::kMasterQuery) {
      t->phase = Phase::kLocalQuery;
      _QUERY_ALL(t->local);
    }
    return 0;
  }
  if (cursor == t->local) {
    if (message == 9 && t->phase == Phase::kLocalQuery) {
      _COPY_DIFF(t);
    } else if ((message == 11 && t->phase == Phase::kInsert) || (message == 12 && t->phase == Phase::kModify) ||
               (message == 13 && t->phase == Phase::kDelete)) {
      _COPY_STEP(t, u8(block->w[0]));
    }
  }
  return 0;
}

// ---- tracking ----

void _TRACK_FAILED(BASE_MS_TABLE* t) {
  _LOG(gMS, 1, "Synchronization error. Failed to insert/modify record(s).");
  t->tracking = BASE_MS_TABLE::Track::kIdle;
  _TRACK_NEXT(t);
}

void _TRACK_NEXT(BASE_MS_TABLE* t) {
  using Track = BASE_MS_TABLE::Track;
  if (t->tracking != Track::kIdle || t->phase != BASE_MS_TABLE::Phase::kDone || !t->trackLocal) return;
  while (!t->changes.empty()) {
    BASE_MS_TABLE::Change& ch = t->changes.front();
    bool started;
    if (ch.deleted) {
      t->tracking = Track::kDelete;
      started = _DELETE_IDS(t->trackLocal, ch.ids);
    } else {
      // Inserted or modified alike: the ids the local table already has are modified, the others
      // inserted (an insert that arrived during the copy may already be in).
      std::vector<u32> ids;
      const u32 rs = t->trackLocal->desc.recordSize;
      for (u32 i = 0; i < ch.count; i++) ids.push_back(_ID_AT(ch.records.data() + u64(i) * rs));
      t->tracking = Track::kFetch;
      ZTB_CURS_DATA_DISPOSE(t->trackLocal, 0);
      started = ZTB_CURS_FETCH_BY_ID(t->trackLocal, ids.data(), u32(ids.size()), 0, 0);
    }
    if (started) return;
    t->changes.pop_front();
    t->tracking = Track::kIdle;
    _LOG(gMS, 1, "Synchronization error. Failed to insert/modify record(s).");
  }
}

// The fetch of a tracked change has ended: split it into inserts and modifications.
void _TRACK_FETCHED(BASE_MS_TABLE* t) {
  using Track = BASE_MS_TABLE::Track;
  ZTBCURSOR* l = t->trackLocal;
  BASE_MS_TABLE::Change ch = std::move(t->changes.front());
  t->changes.pop_front();
  const u32 rs = l->desc.recordSize;
  std::vector<u32> known;
  for (u32 i = 0; i < l->foundCount; i++) known.push_back(ZTB_CURS_RECORD_GET_ID(l, 0, i));
  std::sort(known.begin(), known.end());
  ZTB_CURS_DATA_DISPOSE(l, 0);
  std::vector<u8> fresh;
  u32 freshCount = 0;
  t->trackModify.clear();
  t->trackModifyCount = 0;
  for (u32 i = 0; i < ch.count; i++) {
    const u8* rec = ch.records.data() + u64(i) * rs;
    if (std::binary_search(known.begin(), known.end(), _ID_AT(rec))) {
      t->trackModify.insert(t->trackModify.end(), rec, rec + rs);
      t->trackModifyCount++;
    } else {
      fresh.insert(fresh.end(), rec, rec + rs);
      freshCount++;
    }
  }
  if (freshCount) {
    t->tracking = Track::kInsert;
    if (!_SELECT(l, fresh.data(), freshCount) || !ZTB_CURS_SELECTION_INSERT(l, 0)) _TRACK_FAILED(t);
    return;
  }
  t->tracking = Track::kModify;
  if (!_SELECT(l, t->trackModify.data(), t->trackModifyCount) || !ZTB_CURS_SELECTION_MODIFY(l, 0)) _TRACK_FAILED(t);
}

void _QUEUE_RECORDS(BASE_MS_TABLE* t, const void* records, u32 count) {
  if (!t->trackLocal || !records || !count) return;
  const u32 rs = t->track->desc.recordSize;
  if (rs != t->trackLocal->desc.recordSize) {
    _LOG(gMS, 1, "Synchronization error. Failed to insert/modify record(s).");
    return;
  }
  BASE_MS_TABLE::Change ch{0, {}, count, {}};
  const u8* p = static_cast<const u8*>(records);
  ch.records.assign(p, p + u64(count) * rs);
  _IDS_ABOVE(p, count, rs);
  _BLANK_CONTAINERS(&t->track->desc, ch.records.data(), count);
  _BASELINE_PUT(t->tableId, ch.records.data(), count, rs);
  t->changes.push_back(std::move(ch));
  _TRACK_NEXT(t);
}

u32 _TRACK_HOOK(ZTBCURSOR* cursor, ZTB_CURS_MSG message, ZTBCURSMSG* block, u32 key) {
  using Track = BASE_MS_TABLE::Track;
  BASE_MS_TABLE* t = _TABLE(key);
  if (!t) return 0;
  if (cursor == t->track) {
    const u32 count = u32(block->w[1]);
    if (message == 18 || message == 19) {
      _QUEUE_RECORDS(t, reinterpret_cast<const void*>(block->w[0]), count);
    } else if (message == 20 && block->w[0] && count) {
      const u32* ids = reinterpret_cast<const u32*>(block->w[0]);
      _BASELINE_ERASE(t->tableId, ids, count);
      t->changes.push_back(BASE_MS_TABLE::Change{1, {}, 0, std::vector<u32>(ids, ids + count)});
      _TRACK_NEXT(t);
    }
    return 0;
  }
  if (cursor != t->trackLocal) return 0;
  if (message == 9 && t->tracking == Track::kFetch) {
    _TRACK_FETCHED(t);
  } else if (message == 11 && t->tracking == Track::kInsert) {
    if (!block->w[0]) _LOG(gMS, 1, "Synchronization error. Failed to insert/modify record(s).");
    t->tracking = Track::kModify;
    if (t->trackModifyCount) {
      if (!_SELECT(cursor, t->trackModify.data(), t->trackModifyCount) || !ZTB_CURS_SELECTION_MODIFY(cursor, 0))
        _TRACK_FAILED(t);
      return 0;
    }
    t->tracking = Track::kIdle;
    _TRACK_NEXT(t);
  } else if ((message == 12 && t->tracking == Track::kModify) || (message == 13 && t->tracking == Track::kDelete)) {
    if (!block->w[0]) _LOG(gMS, 1, "Synchronization error. Failed to insert/modify record(s).");
    if (t->tracking == Track::kDelete) t->changes.pop_front();
    t->tracking = Track::kIdle;
    _TRACK_NEXT(t);
  }
  return 0;
}

// ---- the transaction of a base copy ----

u8 _COPY_TRANSACTION(ZTBTRANSREQ*, u16 message, void* data) {
  BASE_MS* ms = gMS;
  BASE_MS_COPY* c = nullptr;
  for (BASE_MS_COPY* o = ms ? ms->copies : nullptr; o; o = o->next)
    if (o == data) c = o;
  // A copy that was stopped has ended its transaction already.
  if (!c) return 1;
  if (message != kZTB_TRANSACTION_BEGIN || c->begun) return 1;
  c->begun = 1;
  ZTBBASE* base = ZTB_BASE_FIND(c->baseId);
  bool ok = base && ms->client;
  for (ZTBTABLE* table = base ? base->tables : nullptr; ok && table; table = table->next) {
    const u32 tableId = table->stored.tableId;
    if (tableId == kNO_TABLE || (c->baseId != kBASS && tableId == kDEVMAN_CONT_TABLE)) continue;
    auto* t = new BASE_MS_TABLE;
    t->copy = c;
    t->key = gNextKey++;
    t->tableId = tableId;
    gTables.push_back(t);
    c->tables.push_back(t);
    c->tablesLeft++;
    const u32 stored = kZTB_CF_STORED | kZTB_CF_NO_ECHO | kZTB_CF_ECHO_REPORT;  // keeps the master's time stamps
    t->trackLocal = ZTB_CURS_NEW(c->baseId, tableId, stored, nullptr, _TRACK_HOOK, t->key);
    t->track = ZTB_CURS_NEW(c->remoteBaseId, tableId,
                            kZTB_CF_STORED | kZTB_CF_EMPTY_QUERY | kZTB_CF_ECHO_REPORT | kZTB_CF_NO_WAIT, ms->client,
                            _TRACK_HOOK, t->key);
    t->local = ZTB_CURS_NEW(c->baseId, tableId, stored, nullptr, _COPY_HOOK, t->key);
    if (t->local) ZTB_CURS_SET_TRANSACTION(t->local, c->transactionId);
    t->remote = ZTB_CURS_NEW(c->remoteBaseId, tableId,
                             kZTB_CF_STORED | kZTB_CF_NO_ECHO | kZTB_CF_EMPTY_QUERY | kZTB_CF_NO_WAIT, ms->client,
                             _COPY_HOOK, t->key);
    ok = t->trackLocal && t->track && t->local && t->remote;
  }
  if (!ok) {
    char name[64], line[160];
    _SHORT_NAME(c->baseId, name, sizeof name);
    std::snprintf(line, sizeof line, "Synchronization error. Failed to open cursor(s)  (%s).", name);
    _LOG(ms, 1, line);
    _COPY_FREE(ms, c);
    ms->state = kBASE_MS_ERROR;
  }
  return 1;
}

void _START_COPY(BASE_MS* ms, u32 remoteBaseId) {
  _STOP_ALL_COPIES(ms);
  auto* c = new BASE_MS_COPY{};
  c->baseId = kDEVMAN_CONT_BASE;
  c->remoteBaseId = remoteBaseId;
  c->transactionId = ZTB_BASE_TRANSACTION_REQUEST(c->baseId, _COPY_TRANSACTION, c, 0);
  if (!c->transactionId) {
    delete c;
    _LOG(ms, 1, "Synchronization error. Could not initialize synchronization for main database.");
    ms->state = kBASE_MS_ERROR;
    return;
  }
  c->next = ms->copies;
  ms->copies = c;
  ms->copyCount++;
  ms->state = kBASE_MS_COPYING;
}

// ---- the connection ----

void _DATA_FREE(void* data) { MEM_DISPOSE_PTR(&data); }

// Closes the connection at once: a partner that does not answer must not hold this server in a
// closing handshake.
void _CLOSE(BASE_MS* ms) {
  CLS_CLIENT* c = ms->client;
  ms->client = nullptr;
  ms->disconnectRequested = 0;
  ms->redialing = 0;
  if (!c) return;
  if (c->pipe) CLS_PIPE_CLOSE(c->pipe);
  CLS_CLIENT_KILL(c);
}

void _SEND(BASE_MS* ms, u32 code) {
  if (ms->client && CLS_CLIENT_IS_ONLINE(ms->client)) CLS_CLIENT_SEND(ms->client, nullptr, code, 0);
}

void _ARM_PING(BASE_MS* ms) { ms->pingMark = TIMEOUT_MARK(BASE_MASTER_SLAVE_PING_TICKS(), 0); }

void _BECOME_MASTER_SUSPENDED(BASE_MS* ms) {
  _LOG(ms, 4, "Switching from Slave to Master mode. (Suspended)");
  ms->state = kBASE_MS_MASTER;
  _STOP_ALL_COPIES(ms);
  QV_CORE_APP_EVENT(21);
  ms->disconnectRequested = 1;
}

// The operator's answer to "Slave is Running as Master, Switch to Slave Mode?": yes follows the
// partner, no keeps this server master (and the question is not asked again before a reconnect).
// A window's answer may come late: it counts only while the connection is up and no copy began.
void _ANSWER(BASE_MS* ms, bool yes) {
  if (!CLS_CLIENT_IS_ONLINE(ms->client) || ms->state == kBASE_MS_COPYING || ms->state == kBASE_MS_TRACKING) return;
  if (yes) {
    _LOG(ms, 4, "Synchronization initialized. Switching to Slave mode.");
    _START_COPY(ms, ms->askBaseId);
  } else {
    ms->declined = 1;
    ms->state = kBASE_MS_MASTER;
    ms->disconnectRequested = 1;
  }
}

// The question as a window that waits for its answer while everything else runs on.
bool _QUESTION_OPEN(BASE_MS* ms) {
  const QVUISERVICES* ui = (ap.flags & kAP_NO_UI) ? nullptr : QV_UI();
  if (!ui || !ui->windowNewExt) return false;
  ms->question = ui->windowNewExt(kQUESTION_WINDOW, kQUESTION_OPTIONS, _BASE_MASTER_SLAVE_QUESTION, ms, FOURCC("MsSl"));
  if (!ms->question) return false;
  if (ui->windCentre) ui->windCentre(ms->question);
  if (ui->windowShow) ui->windowShow(ms->question);
  return true;
}

void _QUESTION_CLOSE(BASE_MS* ms) {
  const QVUISERVICES* ui = QV_UI();
  QVWIND* w = ms->question;
  ms->question = nullptr;
  ms->closeQuestion = 0;
  if (w && ui && ui->windowClose) ui->windowClose(w);
}

void _ON_HANDSHAKE(BASE_MS* ms, const BASE_MS_HANDSHAKE_REC& peer) {
  if (!peer.enabled) {
    ms->state = kBASE_MS_ERROR;
    _LOG(ms, 1, "WARNING: Remote TAVIK not setup for Synchronization.");
    ms->disconnectRequested = 1;
    return;
  }
  const u32 own = ms->prefs.role;
  if (own == kBASE_MS_ROLE_MASTER && peer.role == kBASE_MS_ROLE_MASTER) {
    _STOP_ALL_COPIES(ms);
    ms->state = kBASE_MS_ERROR;
    _LOG(ms, 1, "Synchronization settings error! Default behaviour for both applications is Master.");
    ms->disconnectRequested = 1;
  } else if (own == kBASE_MS_ROLE_MASTER && peer.role == kBASE_MS_ROLE_SLAVE) {
    if (peer.state == kBASE_MS_MASTER) {
      if (ms->state == kBASE_MS_COPYING || ms->state == kBASE_MS_TRACKING) return;  // already following it
      if (ms->question) return;  // asked already
      ms->askBaseId = peer.baseId;
      if (ms->declined) {
        _ANSWER(ms, false);
        return;
      }
      if (gAskWindow && gAskWindow() && _QUESTION_OPEN(ms)) return;
      _ANSWER(ms, gAsk(kQUESTION) != 0);
    } else {
      ms->declined = 0;
      // The partner is a slave: this server is master. The connection stays, so that the
      // partner's taking over is learnt at the next ping time.
      if (ms->state != kBASE_MS_MASTER) _STOP_ALL_COPIES(ms);
      ms->state = kBASE_MS_MASTER;
    }
  } else if (own == kBASE_MS_ROLE_SLAVE && peer.role == kBASE_MS_ROLE_MASTER) {
    if (ms->state == kBASE_MS_COPYING || ms->state == kBASE_MS_TRACKING) return;
    // A slave that took over stays master: a configured master that runs as master too learns it
    // at its own handshake and yields, so that exactly one of the two gives way.
    if (ms->state == kBASE_MS_MASTER) return;
    _LOG(ms, 4, "Synchronization initialized. Running TAVIK in Slave mode.");
    _START_COPY(ms, peer.baseId);
  } else if (own == kBASE_MS_ROLE_SLAVE && peer.role == kBASE_MS_ROLE_SLAVE) {
    _STOP_ALL_COPIES(ms);
    ms->state = kBASE_MS_ERROR;
    _LOG(ms, 1, "Synchronization settings error! Default behaviour for both applications is Slave.");
    ms->disconnectRequested = 1;
  }
}

}  // namespace

u32 _BASE_MASTER_SLAVE_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  auto* ms = static_cast<BASE_MS*>(refcon);
  const bool partner = ms == gMS && ms->client && ms->client->pipe == pipe;
  if (ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) {
    // The partner's database answers (a large copy's records) can keep its ping answers waiting
    // behind them: a partner that answers at all is not lost.
    if (partner) ms->numPings = 0;
    return 0;
  }
  if (ms != gMS || !ms->client || ms->client->pipe != pipe) {
    _DATA_FREE(data);
    return 0;
  }
  if (code == kBASE_MS_PING_REPLY) {
    ms->numPings = 0;
  } else if (code == kBASE_MS_HANDSHAKE_REPLY) {
    BASE_MS_HANDSHAKE_REC peer;
    if (BASE_MASTER_SLAVE_DECODE_HANDSHAKE(data, data ? size : 0, &peer)) {
      ms->numPings = 0;
      ms->redialing = 0;
      _ON_HANDSHAKE(ms, peer);
    }
  }
  _DATA_FREE(data);
  return 0;
}

namespace {

void _CLIENT_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  if (status == kCLS_PIPE_WAKEUP) return;
  ZTB_CLS_CLIENT_STATUS(pipe, status);
  auto* ms = static_cast<BASE_MS*>(refcon);
  if (ms != gMS || !ms->client || ms->client->pipe != pipe) return;
  switch (status) {
    case kCLS_PIPE_OPENED:
    case kCLS_PIPE_REOPENED:
      // Only this pipe's peer is the partner: system messages 9 and 10 count from it alone.
      CLS_PAD_SET_PARTNER_SERVER(pipe, 1);
      ms->redialing = ms->redialing == kREDIALED_TRACKING ? kREDIAL_ANSWERED : 0;
      _SEND(ms, kBASE_MS_HANDSHAKE);
      break;
    case kCLS_PIPE_BROKEN:
    case kCLS_PIPE_CLOSED:
      // A break is not yet the master's end: the slave dials again, and only a refused call makes
      // it master at once. Answered, it shakes hands and copies again.
      if (ms->state == kBASE_MS_TRACKING || ms->state == kBASE_MS_COPYING) {
        _STOP_ALL_COPIES(ms);
        ms->redialing = ms->state == kBASE_MS_TRACKING ? kREDIAL_TRACKING : kREDIAL_COPYING;
        ms->state = kBASE_MS_STARTING;
      } else if (ms->redialing == kREDIAL_ANSWERED) {
        ms->redialing = kREDIAL_TRACKING;  // closed before the handshake: dial once more
      }
      break;
    case kCLS_PIPE_CONNECT_FAILED:
      if (ms->redialing == kREDIALED_TRACKING) {
        ms->redialing = 0;
        _BECOME_MASTER_SUSPENDED(ms);
      } else if (ms->redialing) {
        // A copy cut short: the pings decide, as for a master that does not answer.
        ms->redialing = 0;
      } else if (ms->state == kBASE_MS_STARTING) {
        if (ms->prefs.role == kBASE_MS_ROLE_MASTER) {
          ms->state = kBASE_MS_MASTER;
          _LOG(ms, 4, "Synchronization initialized. Running TAVIK in Master mode.");
        } else {
          ms->state = kBASE_MS_ERROR;
          _LOG(ms, 1, "Synchronization error! Slave launched before Master.");
          ms->disconnectRequested = 1;
        }
      }
      break;
    default:
      break;
  }
}

bool _OPEN(BASE_MS* ms) {
  if (!ms->client) ms->client = CLS_CLIENT_INIT(_BASE_MASTER_SLAVE_DATA, nullptr, _CLIENT_STATUS, ms);
  if (!ms->client) return false;
  // The pairing redials itself: a connection that reconnected on its own would hide whether the
  // partner refuses the call.
  ms->client->autoReconnect = 0;
  if (ms->client->pipe) ms->client->pipe->flags &= ~u32(kCLS_PIPE_F_AUTO_RECONNECT);
  CLS_ADR address = ms->prefs.address;
  return CLS_CLIENT_OPEN_ASYNC(ms->client, &address);
}

bool _OPENING(const BASE_MS* ms) {
  const CLS_PIPE* p = ms->client ? ms->client->pipe : nullptr;
  return p && (CLS_PIPE_IS_OPEN(p) || (p->flags & kCLS_PIPE_F_OPENING));
}

void _PING_TIME(BASE_MS* ms) {
  if (ms->state == kBASE_MS_MASTER) {
    // A master asks its partner again, however it became master: when both run as master, the
    // configured master learns it and follows the partner that took over. Its connection is
    // opened again when it is gone (a take-over closes it).
    _ARM_PING(ms);
    if (CLS_CLIENT_IS_ONLINE(ms->client)) _SEND(ms, kBASE_MS_HANDSHAKE);
    else if (!_OPENING(ms)) _OPEN(ms);
    return;
  }
  if (ms->numPings >= kMAX_PINGS) {
    _LOG(ms, 4, "Synchronization warning! Lost connection to Master!");
    switch (ms->state) {
      case kBASE_MS_STARTING:
      case kBASE_MS_COPYING:
        _LOG(ms, 1, "Synchronization error! Could not activate Slave TAVIK (out of Sync).");
        break;
      case kBASE_MS_TRACKING:
        _LOG(ms, 4, "Switching from Slave to Master mode. (Ms->NUM_PINGS >= 10)");
        ms->state = kBASE_MS_MASTER;
        break;
      case kBASE_MS_ERROR:
        _LOG(ms, 1, "Synchronization error! Could not activate Slave TAVIK (unknown error).");
        break;
      default:
        break;
    }
    ms->takeOverRequested = 1;
    return;
  }
  ms->numPings++;
  _ARM_PING(ms);
  _SEND(ms, kBASE_MS_PING);
}

// ---- the monitor window (made only where a window layer is installed) ----

constexpr u32 kOPTION_KEY = 2;  // the option key in the core's modifier word

u32 _BASE_MASTER_SLAVE_MONITOR(QVWIND* window, i16 message, u16, u16 hit, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* ms = static_cast<BASE_MS*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (!ms || ms != gMS || !ui) return 0;
  if (message == kMSG_INIT) {
    // both indicators lamps; the default role's one green
    for (u16 e : {u16(1), u16(2)})
      if (ui->elementSetVariant) ui->elementSetVariant(window, e, 1);
    if (ui->elementSetColour)
      ui->elementSetColour(window, ms->prefs.role == kBASE_MS_ROLE_SLAVE ? 2 : 1, 0, 0xDDDD, 0);
    return 0;
  }
  if (message == kMSG_IDLE && ui->elementSetValue) {
    ui->elementSetValue(window, 1, ms->state == kBASE_MS_MASTER ? 1 : 0);
    ui->elementSetValue(window, 2, ms->state == kBASE_MS_TRACKING ? 1 : 0);
    if (ui->elementSetState) {
      const bool slave = ms->prefs.role == kBASE_MS_ROLE_SLAVE;
      const bool option = (QV_CORE_GET_MODKEYS() & kOPTION_KEY) != 0;
      ui->elementSetState(window, 3, option || (slave && ms->state == kBASE_MS_MASTER));
      ui->elementSetState(window, 4, option || (!slave && ms->state == kBASE_MS_TRACKING));
    }
    return 0;
  }
  // the window layer hands the hit element in b
  if (message != kMSG_HIT) return 0;
  if (hit == 3) {
    // Reconnect: the handshake starts over.
    QV_CORE_APP_EVENT(22);
    ms->numPings = 0;
    ms->declined = 0;  // the operator may be asked again
    _ARM_PING(ms);
    _STOP_ALL_COPIES(ms);
    _CLOSE(ms);
    ms->state = kBASE_MS_STARTING;
    _OPEN(ms);
    return 1;
  }
  if (hit == 4) {
    ms->takeOverRequested = 1;
    return 1;
  }
  return 0;
}

void _MONITOR_OPEN(BASE_MS* ms) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui || !ui->windowNew) return;
  ms->monitor = ui->windowNew(kMONITOR_WINDOW, _BASE_MASTER_SLAVE_MONITOR, ms);
  if (!ms->monitor) return;
  if (ui->windowSetTitle) ui->windowSetTitle(ms->monitor, reinterpret_cast<const u8*>("\x0fSynchronization"));
  if (ui->windowShow) ui->windowShow(ms->monitor);
}

void _MONITOR_CLOSE(BASE_MS* ms) {
  const QVUISERVICES* ui = QV_UI();
  if (ms->monitor && ui && ui->windowKill) ui->windowKill(ms->monitor);
  ms->monitor = nullptr;
}

// The settings panel: 1 synchronisation on, 2 and 3 the default role (master, slave) under the
// label 4, 5 the partner's address, 6 and 7 the options at 464 and 465. It edits the context's
// record in place; a cancelled dialog reads the file back.
void _PANEL_ENABLE(QVWIND* w, const BASE_MS_PREFS& p) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->elementSetState) return;
  for (u16 e : {u16(2), u16(3), u16(5)}) ui->elementSetState(w, e, p.enabled ? 1 : 0);
}

void _PANEL_ROLE(QVWIND* w, BASE_MS_PREFS* p) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->elementGetValue) return;
  if (ui->elementGetValue(w, 3)) p->role = kBASE_MS_ROLE_SLAVE;
  else if (ui->elementGetValue(w, 2)) p->role = kBASE_MS_ROLE_MASTER;
}

void _PANEL_SET(QVWIND* w, u16 element, bool on) {
  if (QV_UI()->elementSetValue) QV_UI()->elementSetValue(w, element, on ? 1 : 0);
}

u32 _BASE_MASTER_SLAVE_PREFS_WIND_HOOK(QVWIND* w, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* ms = static_cast<BASE_MS*>(userData);
  if (!ms || ms != gMS || !w) return 0;
  BASE_MS_PREFS& p = ms->prefs;
  const QVUISERVICES* ui = QV_UI();
  switch (message) {
    case kPP_MSG_SETUP:
      if (ui->elementSetTitle) ui->elementSetTitle(w, 4, reinterpret_cast<const u8*>("\x11" "Default behaviour"));
      _PANEL_SET(w, 1, p.enabled);
      _PANEL_SET(w, 2, p.role != kBASE_MS_ROLE_SLAVE);
      _PANEL_SET(w, 3, p.role == kBASE_MS_ROLE_SLAVE);
      _PANEL_SET(w, 6, p.slaveDeletes);
      _PANEL_SET(w, 7, p.dummyCommands);
      _PANEL_ENABLE(w, p);
      return 1;
    case kPP_MSG_HIT:
      switch (a) {
        case 1:
          p.enabled = p.enabled ? 0 : 1;
          _PANEL_SET(w, 1, p.enabled);
          _PANEL_ENABLE(w, p);
          return 1;
        case 2:
        case 3:
          _PANEL_SET(w, 2, a == 2);
          _PANEL_SET(w, 3, a == 3);
          _PANEL_ROLE(w, &p);
          return 1;
        case 5:
          CLS_SELECT_HOST(&p.address, reinterpret_cast<const u8*>("\x13" "Synchronize with..."));
          return 1;
        case 6:
          p.slaveDeletes = p.slaveDeletes ? 0 : 1;
          _PANEL_SET(w, 6, p.slaveDeletes);
          return 1;
        case 7:
          p.dummyCommands = p.dummyCommands ? 0 : 1;
          _PANEL_SET(w, 7, p.dummyCommands);
          return 1;
        default: return 0;
      }
    case kPP_MSG_CLOSE:
    case kPP_MSG_ACCEPT:
      _PANEL_ROLE(w, &p);
      return 1;
    default: return 0;
  }
}

}  // namespace

// ---- records ----

bool BASE_MASTER_SLAVE_DECODE_HANDSHAKE(const void* data, u32 size, BASE_MS_HANDSHAKE_REC* out) {
  if (!data || !out || size != sizeof(BASE_MS_HANDSHAKE_REC)) return false;
  std::memcpy(out, data, sizeof *out);
  out->state = _BE(out->state);
  out->role = _BE(out->role);
  out->baseId = _BE(out->baseId);
  out->zero2 = _BE(out->zero2);
  return true;
}

void BASE_MASTER_SLAVE_ENCODE_HANDSHAKE(const BASE_MS_HANDSHAKE_REC* record, void* out) {
  BASE_MS_HANDSHAKE_REC w = *record;
  w.state = _BE(w.state);
  w.role = _BE(w.role);
  w.baseId = _BE(w.baseId);
  w.zero2 = _BE(w.zero2);
  std::memcpy(out, &w, sizeof w);
}

// ---- settings ----

void BASE_MASTER_SLAVE_PREFS_DEFAULTS(BASE_MS_PREFS* prefs) {
  std::memset(prefs, 0, sizeof *prefs);
  prefs->role = kBASE_MS_ROLE_MASTER;
  CLS_ADR_INIT(&prefs->address);
}

void BASE_MASTER_SLAVE_PREFS_LOAD() {
  if (!gMS) return;
  BASE_MS_PREFS p;
  BASE_MASTER_SLAVE_PREFS_DEFAULTS(&p);
  if (FT_PREFS_READ(&p, sizeof p, kPREFS_NAME, ap.settingsFolder, 2, nullptr, nullptr) != 1)
    BASE_MASTER_SLAVE_PREFS_DEFAULTS(&p);
  CLS_ADR_CLAMP(&p.address);
  p.enabled = p.enabled ? 1 : 0;
  gMS->prefs = p;
  // The partner may drive this server's players as well.
  MPR_SRV_SET_PARTNER_ADR(p.enabled ? &p.address : nullptr);
}

void BASE_MASTER_SLAVE_PREFS_SAVE() {
  if (gMS) FT_PREFS_WRITE(&gMS->prefs, sizeof gMS->prefs, kPREFS_NAME, ap.settingsFolder, 2, nullptr);
}

void BASE_MASTER_SLAVE_PREFS_ADD(PPDIALOG* dialog) {
  if (!dialog || !gMS) return;
  PP_ADD_PANEL(dialog, kPREFS_NAME, kPANEL_ITEMS, kPANEL_ICON, _BASE_MASTER_SLAVE_PREFS_WIND_HOOK, gMS,
               FOURCC("MsSl"));
}

u32 BASE_MASTER_SLAVE_PING_TICKS() {
#ifdef TAVIK_TEST_SEAMS
  if (const char* v = std::getenv("TAVIK_SYNC_PING_TICKS")) {
    const long n = std::strtol(v, nullptr, 10);
    if (n > 0 && n < 100000) return u32(n);
  }
#endif
  return kPING_TICKS;
}

void BASE_MASTER_SLAVE_SET_ASK(BASE_MS_ASK ask) { gAsk = ask ? ask : _ASK_YES; }
void BASE_MASTER_SLAVE_SET_ASK_WINDOW(u8 (*shown)()) { gAskWindow = shown; }

// The question window: "Yes" (1) follows the partner, "No" (2) keeps this server master. It goes
// at the next idle pass, not from beneath its own hook.
u32 _BASE_MASTER_SLAVE_QUESTION(QVWIND* window, i16 message, u16, u16 hit, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* ms = static_cast<BASE_MS*>(userData);
  if (message == kMSG_INIT) return 0;
  if (!ms || ms != gMS || ms->question != window || ms->closeQuestion) return 0;
  if (message == kMSG_CLOSE_BOX || (message == kMSG_HIT && (hit == 1 || hit == 2))) {
    ms->closeQuestion = 1;
    _ANSWER(ms, message == kMSG_HIT && hit == 1);
    return 1;
  }
  return 0;
}

// ---- life ----

void* BASE_MASTER_SLAVE_INIT(QV_SERVER* server) {
  auto* ms = static_cast<BASE_MS*>(MEM_NEW_PTR(sizeof(BASE_MS), kMEM_CLEAR));
  if (!ms) return nullptr;
  gBaselines.clear();
  ms->server = server;
  ms->state = kBASE_MS_STARTING;
  gMS = ms;
  BASE_MASTER_SLAVE_PREFS_LOAD();
  if (ms->prefs.enabled) {
    if (_OPEN(ms)) {
      _LOG(ms, 4, "Initializing synchronization...");
      _ARM_PING(ms);
    } else {
      _CLOSE(ms);
      _LOG(ms, 1, "Could not start synchronization!");
      ms->state = kBASE_MS_ERROR;
    }
    _MONITOR_OPEN(ms);
  }
  return ms;
}

void BASE_MASTER_SLAVE_IDLE(void* context) {
  auto* ms = static_cast<BASE_MS*>(context);
  if (!ms || ms != gMS) return;
  if (ms->closeQuestion) _QUESTION_CLOSE(ms);
  if (!ms->client) {
    // A master whose connection was closed (a take-over, the partner's request) opens it again at
    // the next ping time.
    if (ms->prefs.enabled && ms->state == kBASE_MS_MASTER && TIMEOUT_IS_EXPIRED(ms->pingMark)) _PING_TIME(ms);
    return;
  }
  if (ms->takeOverRequested) {
    ms->takeOverRequested = 0;
    _STOP_ALL_COPIES(ms);
    _CLOSE(ms);
    ms->state = kBASE_MS_MASTER;
    QV_CORE_APP_EVENT(21);
    return;
  }
  CLS_CLIENT_IDLE(ms->client);
  if (!ms->client) return;
  if (ms->disconnectRequested) {
    _CLOSE(ms);
    return;
  }
  if ((ms->redialing == kREDIAL_TRACKING || ms->redialing == kREDIAL_COPYING) && !_OPENING(ms)) {
    const bool tracking = ms->redialing == kREDIAL_TRACKING;
    ms->redialing = tracking ? kREDIALED_TRACKING : kREDIALED_COPYING;
    if (!_OPEN(ms)) {
      ms->redialing = 0;
      if (tracking) _BECOME_MASTER_SUSPENDED(ms);
      return;
    }
  }
  if (TIMEOUT_IS_EXPIRED(ms->pingMark)) _PING_TIME(ms);
}

void BASE_MASTER_SLAVE_KILL(void* context) {
  auto* ms = static_cast<BASE_MS*>(context);
  if (!ms || ms != gMS) return;
  _MONITOR_CLOSE(ms);
  _STOP_ALL_COPIES(ms);
  _CLOSE(ms);
  _QUESTION_CLOSE(ms);
  gMS = nullptr;
  MEM_DISPOSE_PTR(&ms);
}

// ---- the message server's part ----

bool BASE_MASTER_SLAVE_HANDLE_SERVER_DATA(u32 code, void* data, u32, CLS_PIPE* pipe) {
  if (code != kBASE_MS_HANDSHAKE && code != kBASE_MS_PING) return false;
  MEM_DISPOSE_PTR(&data);
  BASE_MS* ms = gMS;
  CLS_SERVER* server = ms && ms->server ? ms->server->server : nullptr;
  if (!server || !pipe) return true;
  if (code == kBASE_MS_PING) {
    CLS_SERVER_SEND(server, pipe, nullptr, kBASE_MS_PING_REPLY, 0);
    return true;
  }
  // The partner's own connection may use this server's bases as the partner: known by its address.
  // Loopback peers have that access as this machine already, and any local program could claim it.
  const u32 partner = ms->prefs.address.ip ? ms->prefs.address.ip
                                          : (ms->client && ms->client->pipe ? ms->client->pipe->peerIp : 0);
  if (ms->prefs.enabled && partner && pipe->peerIp == partner && (partner >> 24) != 127)
    CLS_PAD_SET_PARTNER_SERVER(pipe, 1);
  BASE_MS_HANDSHAKE_REC own{};
  own.enabled = ms->prefs.enabled;
  own.state = ms->state;
  own.role = ms->prefs.role;
  own.baseId = kDEVMAN_CONT_BASE;
  u8 wire[sizeof own];
  BASE_MASTER_SLAVE_ENCODE_HANDSHAKE(&own, wire);
  CLS_SERVER_SEND(server, pipe, wire, kBASE_MS_HANDSHAKE_REPLY, sizeof wire);
  return true;
}

// ---- what the partner asks ----

u8 BASE_MASTER_SLAVE_MAKE_MASTER() {
  BASE_MS* ms = gMS;
  if (!ms) return 0;
  if (ms->prefs.enabled && ms->prefs.role == kBASE_MS_ROLE_SLAVE && ms->state != kBASE_MS_MASTER) {
    _STOP_ALL_COPIES(ms);
    // Inside the connection's own service the close waits for the idle.
    ms->disconnectRequested = 1;
    ms->state = kBASE_MS_MASTER;
  }
  return 1;
}

u8 BASE_MASTER_SLAVE_MAKE_SLAVE() { return 1; }

// ---- what the rest of the server asks ----

#ifdef TAVIK_TEST_SEAMS
void BASE_MASTER_SLAVE_TEST_SET_DUMMY(bool dummy) { gTestDummy = dummy; }
#endif

bool BASE_MASTER_SLAVE_IS_DUMMY() {
#ifdef TAVIK_TEST_SEAMS
  if (gTestDummy) return true;
#endif
  const BASE_MS* ms = gMS;
  return ms && ms->prefs.enabled && ms->prefs.dummyCommands && ms->state != kBASE_MS_MASTER;
}

bool BASE_MASTER_SLAVE_CAN_DELETE() {
#ifdef TAVIK_TEST_SEAMS
  if (gTestDummy) return false;
#endif
  const BASE_MS* ms = gMS;
  if (!ms || !ms->prefs.enabled || ms->state == kBASE_MS_MASTER) return true;
  return ms->prefs.role == kBASE_MS_ROLE_SLAVE && ms->state == kBASE_MS_TRACKING && ms->prefs.slaveDeletes;
}
