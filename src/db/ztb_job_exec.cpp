// Job executors: the step procedure of each job type. Every call does a bounded piece of work (one
// record, one record slot, one heap entry or one 64 KB chunk) and ends its job through finish, abort
// or kill. Query planning and the scan, delete-check and record-delete sub-jobs live beside this in
// the query layer.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_map>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_comp.h"
#include "db/ztb_cont.h"
#include "db/ztb_curs_resultset.h"
#include "db/ztb_disk.h"
#include "db/ztb_disk_cache.h"
#include "db/ztb_exec.h"
#include "db/ztb_hook.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "db/ztb_job_query.h"
#include "db/ztb_recnums.h"
#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/qvd.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "framework/tools.h"

namespace {

constexpr u32 kREFUSED = 0x20000000;      // header flag of a record refused as a duplicate
constexpr u16 kINSERT_SYNC_PASSES = 5;
constexpr u32 kCOPY_CHUNK = 65536;
constexpr u64 kGAP_HEADER_EVERY = 1048576;

u32 _GET32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void _PUT32(void* p, u32 v) { std::memcpy(p, &v, 4); }

bool _READ_ONLY(const ZTBJOB* job) {
  return (job->base && job->base->readOnly) || (job->table && job->table->readOnly);
}

u8* _RECORD_AT(ZTBJOB* job, u64 i) { return static_cast<u8*>(job->records) + i * job->table->stored.recordSize; }

// Hook calls run with the job marked not runnable, so that a hook waiting synchronously never
// steps the job that called it.
struct HookGuard {
  ZTBJOB* job;
  bool was;
  explicit HookGuard(ZTBJOB* j) : job(j), was((j->state & kZTB_JS_NOT_RUNNABLE) != 0) { j->state |= kZTB_JS_NOT_RUNNABLE; }
  ~HookGuard() {
    if (!was) job->state &= u16(~kZTB_JS_NOT_RUNNABLE);
  }
};

void _NOW_INTO(u8* where) {
  QVT now;
  QVT_GET_LAST(&now);
  std::memcpy(where, &now, sizeof(now));
}

// The working-layout records of a write job become a stored-layout block the job owns.
bool _TO_STORED(ZTBJOB* job) {
  if (job->storedLayout || !job->records) return job->records != nullptr || job->count == 0;
  void* raw = nullptr;
  if (!_ZTB_BASE_VIEW_TO_RAW(job->table, job->records, &raw, u32(job->count))) return false;
  if (job->ownsRecords) MEM_DISPOSE_PTR(&job->records);
  job->records = raw;
  job->ownsRecords = 1;
  return true;
}

// ---- progress windows ----
// The executors open, draw and close their progress windows through these: the window services'
// progress window when there is a user interface, and the observer (tests) sees title and bar
// either way. Headless the token stands for the window.
ZTBPROGRESSOBSERVER gProgressObserver = nullptr;
u8 gProgressToken = 0;

void* _PROG_SETUP(ConstStringPtr title) {
  if (gProgressObserver) gProgressObserver(title, 0, 0, 0);
  void* window = nullptr;
  if (!(ap.flags & kAP_NO_UI) && QV_UI()->progressNew) window = QV_UI()->progressNew(title);
  return window ? window : &gProgressToken;
}
void _PROG_DRAW(void* progress, u64 max, u64 value) {
  if (progress && gProgressObserver) gProgressObserver(nullptr, max, value, 0);
  if (progress && progress != &gProgressToken && QV_UI()->progressDraw) QV_UI()->progressDraw(progress, f32(max), f32(value));
}
void _PROG_EXIT(ZTBJOB* job) {
  if (job->progress && gProgressObserver) gProgressObserver(nullptr, 0, 0, 1);
  if (job->progress && job->progress != &gProgressToken && QV_UI()->progressKill) QV_UI()->progressKill(job->progress);
  job->progress = nullptr;
}
}  // namespace
void _ZTB_JOB_PROGRESS_END(ZTBJOB* job) {
  if (job) _PROG_EXIT(job);
}
namespace {
void _PROG_TITLE(ZTBJOB* job, const char* lead) {
  Str255 title;
  STR_C2P(lead, title);
  STR_ADD(title, job->table->stored.name);
  job->progress = _PROG_SETUP(title);
}

// ---- insert ----

void _INSERT_SKIP(ZTBJOB* job) {
  job->current++;
  job->step = 1;
}

ZTBINDEX* _INDEX_AT(ZTBTABLE* t, u32 n) { return static_cast<ZTBINDEX*>(MEM_LLD_GET_Nth(t->indexes, n)); }

// One pass of the step machine; false when the call ends here (a record was handled, or the job
// ended or was killed).
bool _INSERT_PASS(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  const u32 baseId = job->base->baseId, tableId = t->stored.tableId;
  switch (job->step) {
    case 0: {
      if (_READ_ONLY(job)) {
        _ZTB_JOB_ABORT(job);
        return false;
      }
      job->indexCount = u16(MEM_LLD_COUNT(t->indexes));
      if (!_TO_STORED(job)) {
        _ZTB_JOB_ABORT(job);
        return false;
      }
      {
        HookGuard g(job);
        _ZTB_CALL_PRE_INSERT(baseId, tableId, job->records, u32(job->count));
      }
      // New slots at the end go to the file together, written when the job ends at the latest.
      if (job->count > 1) t->appendsHeld = 1;
      job->step = 1;
      return true;
    }
    case 1: {
      if (job->current >= job->count) {
        _ZTB_JOB_FINISH(job);
        return false;
      }
      u8* r = _RECORD_AT(job, job->current);
      u32 id = _GET32(r);
      if (id == 0) {
        _PUT32(r, GET_UID());
        r[kZTB_RECHEADER_FILLED] |= 1;
      } else if (id == kZTB_NO_ID) {
        _INSERT_SKIP(job);
        return false;
      }
      job->indexPosition = 0;
      job->step = t->indexes ? 2 : 3;
      return true;
    }
    case 2: {
      u8* r = _RECORD_AT(job, job->current);
      ZTBINDEX* index = _INDEX_AT(t, job->indexPosition);
      if (index) {
        const ZTBFIELD& f = index->field;
        bool filled = (r[f.offset + f.size] & 1) != 0;
        if (filled && (f.flags & kZTB_FF_UNIQUE) && _ZTB_IDX_FIND_INSERT(index, r, nullptr, nullptr, kZTB_NO_ID) == 2) {
          if (job->state & kZTB_JS_REFUSE_DUPS) {
            _PUT32(r + 4, _GET32(r + 4) | kREFUSED);
            _INSERT_SKIP(job);
            return false;
          }
          if (!_ZTB_IDX_MAKE_FIELD_UNIQUE(index, r)) {
            ZTB_LOG_MESSAGE("Unique Violation: Rollback", nullptr, _GET32(r), 0, kZTB_LOG_INDEX, index);
            _INSERT_SKIP(job);
            return false;
          }
        }
      }
      job->indexPosition++;
      if (!index || job->indexPosition >= job->indexCount) job->step = 3;
      return true;
    }
    case 3: {
      u8* r = _RECORD_AT(job, job->current);
      bool taken;
      {
        HookGuard g(job);
        taken = _ZTB_CALL_INSERT_INTERCEPT(baseId, tableId, r) != 0;
      }
      if (taken) {
        _INSERT_SKIP(job);
        return false;
      }
      if (!(job->state & kZTB_JS_KEEP_TIMES)) _NOW_INTO(r + 16);
      u32 n = 0;
      if (!_ZTB_DISK_SAVE_RECORD(t, r, &n, 1)) {
        ZTB_LOG_MESSAGE("Failed to save record to disk", nullptr, _GET32(r), -1, kZTB_LOG_TABLE, t);
        _ZTB_JOB_KILL(job);
        return false;
      }
      job->recordNumber = n;
      u16 done = 0;
      for (ZTBINDEX* index = t->indexes; index; index = index->next, done++) {
        if (_ZTB_IDX_INSERT(index, r, n, 0, 0, 0, 1) != 1) {
          ZTB_LOG_MESSAGE("Index insert failed, (Rolledback)", nullptr, _GET32(r), -1, kZTB_LOG_JOB, job);
          job->indexPosition = done;
          job->step = 10;
          return false;
        }
      }
      {
        HookGuard g(job);
        _ZTB_CALL_INSERT_RECORD_DONE(baseId, t, r);
      }
      _ZTB_CONT_RECORD_INSERT(t, r);
      _INSERT_SKIP(job);
      return false;
    }
    case 10: {
      u8* r = _RECORD_AT(job, job->current);
      const u32 n = job->recordNumber;
      for (i32 i = i32(job->indexPosition) - 1; i >= 0; i--) {
        if (!_ZTB_IDX_DELETE(_INDEX_AT(t, u32(i)), r, n, 1)) {
          ZTB_LOG_MESSAGE("Index delete failed", nullptr, _GET32(r), -1, kZTB_LOG_JOB, job);
          _ZTB_JOB_KILL(job);
          return false;
        }
      }
      std::vector<u8> gone(r, r + t->stored.recordSize);
      _ZTB_DISK_DEL_RECORD(t, gone.data(), n);
      // Cursors are not told of a record that was taken back out.
      _PUT32(r, kZTB_NO_ID);
      _INSERT_SKIP(job);
      return false;
    }
    default: _ZTB_JOB_ABORT(job); return false;
  }
}

// ---- modify ----

// Indexes after the first (the record-id index never changes) follow the record: 1 done, 2 a
// key was made unique, 0 failed and changed back.
u8 _MODIFY_INDECES(ZTBJOB* job, const u8* oldRecord, u8* newRecord, u32 n) {
  ZTBTABLE* t = job->table;
  if (MEM_LLD_COUNT(t->indexes) < 2) return 1;
  const u8 refuse = (job->state & kZTB_JS_REFUSE_DUPS) ? 1 : 0;
  u8 result = 1;
  ZTBINDEX* failed = nullptr;
  for (ZTBINDEX* index = t->indexes->next; index; index = index->next) {
    u8 r = _ZTB_IDX_MODIFY(index, oldRecord, newRecord, n, refuse, 1);
    if (r == 0) {
      ZTB_LOG_MESSAGE("Index Modify failed (rollingback...)", nullptr, _GET32(oldRecord), -1, kZTB_LOG_JOB, job);
      failed = index;
      break;
    }
    if (r == 2) result = 2;
  }
  if (!failed) return result;
  for (ZTBINDEX* index = failed; index && index != t->indexes; index = index->prev) {
    u32 b = 0, p = 0;
    // The failing index may have kept the old entry; changing it back then would enter it twice.
    if (index == failed && (!(oldRecord[index->field.offset + index->field.size] & 1) ||
                            _ZTB_IDX_FIND_WITH_RECORD(index, oldRecord, n, &b, &p))) {
      continue;
    }
    if (!_ZTB_IDX_MODIFY(index, newRecord, const_cast<u8*>(oldRecord), n, 1, 1)) {
      ZTB_LOG_MESSAGE("Index Modify failed in rollback (re-index)", nullptr, _GET32(oldRecord), -1, kZTB_LOG_JOB,
                      job);
      break;
    }
  }
  return 0;
}

// Ends a modify whose record could not be written: the records that were changed are echoed to the
// open cursors, and the job reports its failure.
void _MODIFY_FAILED_END(ZTBJOB* job) {
  if (job->table && job->records) {
    _ZTB_BASE_OPEN_CURSOR_TELL_MOD(job->base, job->table->stored.tableId, job->records, u32(job->count));
  }
  _ZTB_JOB_ABORT(job);
}

void _MODIFY_STEP(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  const u32 rs = t->stored.recordSize;
  const u32 baseId = job->base->baseId, tableId = t->stored.tableId;
  if (job->step == 0) {
    if (_READ_ONLY(job)) {
      _ZTB_JOB_ABORT(job);
      return;
    }
    if (!_TO_STORED(job)) {
      _ZTB_JOB_KILL(job);
      return;
    }
    std::vector<u8> scratch(rs);
    ZTBRECSORTCONTEXT c{scratch.data(), static_cast<u8*>(job->records), rs};
    if (job->count > 1) QSORT(0, i32(job->count), _ZTB_REC_COMPARE, _ZTB_REC_SWAP, &c);
    {
      HookGuard g(job);
      _ZTB_CALL_PRE_MODIFY(baseId, tableId, job->records, u32(job->count));
    }
    job->step = 1;
    return;
  }
  if (job->current >= job->count) {
    if (job->indexPosition) _MODIFY_FAILED_END(job);  // a record could not be written
    else _ZTB_JOB_FINISH(job);
    return;
  }
  u8* nr = _RECORD_AT(job, job->current);
  job->current++;
  const u32 id = _GET32(nr);
  if (id == kZTB_NO_ID) return;
  u32 n = t->indexes ? _ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, id) : kZTB_NO_ID;
  if (n == kZTB_NO_ID) {
    ZTB_LOG_MESSAGE("Record non existing (Modify)", nullptr, id, -1, kZTB_LOG_JOB, job);
    _PUT32(nr, kZTB_NO_ID);
    return;
  }
  if (!_ZTB_DISK_LOAD_RECORD_TO_BUF(t, n, nullptr) || _GET32(t->workRecord) != id) {
    ZTB_LOG_MESSAGE("Record not found in file (?)", nullptr, id, -1, kZTB_LOG_JOB, job);
    _PUT32(nr, kZTB_NO_ID);
    return;
  }
  std::vector<u8> old(t->workRecord, t->workRecord + rs);
  std::memcpy(nr + 16, old.data() + 16, sizeof(QVT));
  bool changed = false;
  for (u16 i = 0; i < t->stored.fieldCount; i++) {
    const ZTBFIELD& f = t->stored.fields[i];
    u8& of = old[f.offset + f.size];
    u8& nf = nr[f.offset + f.size];
    of &= 0x31;
    bool take = !(nf & 2) && ((job->state & kZTB_JS_CONTAINERS) || !(f.flags & kZTB_FF_CONTAINER));
    if (take) {
      nf &= 0x31;
      if (i > 0 && (std::memcmp(nr + f.offset, old.data() + f.offset, f.size) != 0 || (nf & 1) != (of & 1))) {
        nf |= 4;
        changed = true;
      }
    } else {
      std::memcpy(nr + f.offset, old.data() + f.offset, f.size);
      nf = of;
    }
  }
  if (!changed) {
    _PUT32(nr, kZTB_NO_ID);
    return;
  }
  bool taken;
  {
    HookGuard g(job);
    taken = _ZTB_CALL_MODIFY_INTERCEPT(baseId, tableId, nr, old.data(), id) != 0;
  }
  if (taken) {
    _PUT32(nr, kZTB_NO_ID);
    return;
  }
  if (!(job->state & kZTB_JS_KEEP_TIMES)) _NOW_INTO(nr + 8);
  // The filled bytes of what is written carry only their stored bits.
  std::vector<u8> image(nr, nr + rs);
  for (u16 i = 0; i < t->stored.fieldCount; i++) image[t->stored.fields[i].offset + t->stored.fields[i].size] &= 0x31;
  if (!_ZTB_DISK_SAVE_RECORD(t, image.data(), &n, 0)) {
    // Nothing of the change may stay: the old bytes go back, the indexes keep the old keys, and no
    // cursor hears of a modification.
    ZTB_LOG_MESSAGE("Failed to save _new_ record", nullptr, id, -1, kZTB_LOG_JOB, job);
    if (!_ZTB_DISK_SAVE_RECORD(t, old.data(), &n, 0)) {
      ZTB_LOG_MESSAGE("Failed to save _old_ record", nullptr, id, -1, kZTB_LOG_JOB, job);
    }
    _PUT32(nr, kZTB_NO_ID);
    job->indexPosition = 1;  // remembered: the job ends as failed
    return;
  }
  u8 r = _MODIFY_INDECES(job, old.data(), image.data(), n);
  if (r == 0) {
    if (!_ZTB_DISK_SAVE_RECORD(t, old.data(), &n, 0)) {
      ZTB_LOG_MESSAGE("Failed to save _old_ record", nullptr, id, -1, kZTB_LOG_JOB, job);
    }
    _PUT32(nr, kZTB_NO_ID);
    return;
  }
  if (r == 2) {
    // A key made unique changed the image: the block and the file get it too.
    for (u16 i = 0; i < t->stored.fieldCount; i++) {
      const ZTBFIELD& f = t->stored.fields[i];
      std::memcpy(nr + f.offset, image.data() + f.offset, f.size);
    }
    _ZTB_DISK_SAVE_RECORD(t, image.data(), &n, 0);
  }
  if (!(job->state & kZTB_JS_NO_TRIGGERS)) {
    HookGuard g(job);
    _ZTB_CALL_MODIFY_RECORD_DONE(baseId, t, old.data(), nr);
  }
  _ZTB_CONT_RECORD_INSERT(t, nr);
}

// ---- delete ----

bool _DELETE_SUBJOBS(ZTBJOB* job) {
  if (job->recordIdCount > 1) QSORT(0, i32(job->recordIdCount), _ZTB_RECNUMS_COMPARE, _ZTB_RECNUMS_SWAP, job->recordIds);
  if (!(job->state & kZTB_JS_NO_DEL_CHECK) && !_ZTB_JOB_SUB_CREATE(job, kZTB_JOB_SUB_DEL_CHECK)) return false;
  {
    HookGuard g(job);
    _ZTB_CALL_PRE_DELETE(job->base->baseId, job->table->stored.tableId, job->recordIds, job->recordIdCount,
                         (job->state & kZTB_JS_CASCADED) ? 1 : 0);
  }
  if (!_ZTB_JOB_SUB_CREATE(job, kZTB_JOB_SUB_DELETE)) return false;
  job->step = 103;
  return true;
}

// ---- query ----

u32 _CONNECTION_NUMBER(const ZTBJOB* job) { return job->connection ? u32(reinterpret_cast<std::uintptr_t>(job->connection)) : 0; }

void _QUERY_END(ZTBJOB* job) {
  if (job->skippedRecords) {
    ZTB_LOG_MESSAGE("Query incomplete: records could not be read", nullptr, job->skippedRecords, -1, kZTB_LOG_JOB, job);
    _ZTB_JOB_ABORT(job);
    return;
  }
  _ZTB_JOB_FINISH(job);
}

// A deleting query that found records becomes a delete job of them, at the end of the write queue.
void _QUERY_TO_DELETE(ZTBJOB* job) {
  ZTBBASE* base = job->base;
  static_cast<ZTBQUERY*>(job->query)->flags &= ~u32(kZTB_QF_DELETE);
  MEM_LLD_UNLINK(job, &base->readQueue.first);
  if (base->readQueue.count) base->readQueue.count--;
  if (base->readPosition == job) base->readPosition = nullptr;
  MEM_LLD_LINK_END(job, &base->writeQueue.first);
  base->writeQueue.count++;
  if (base->writeQueue.count > base->writeQueue.highest) base->writeQueue.highest = base->writeQueue.count;
  job->jobClass = kZTB_CLASS_WRITE;
  job->type = kZTB_JOB_DELETE;
  job->executor = _ZTB_JOB_EXECUTE_DELETE;
  job->table->writesPending = 1;
  if (job->recordIdCount > 1) QSORT(0, i32(job->recordIdCount), _ZTB_RECNUMS_COMPARE, _ZTB_RECNUMS_SWAP, job->recordIds);
  if (!_ZTB_JOB_SUB_CREATE(job, kZTB_JOB_SUB_DEL_CHECK) || !_ZTB_JOB_SUB_CREATE(job, kZTB_JOB_SUB_DELETE)) {
    _ZTB_JOB_ABORT(job);
  }
  job->step = 103;
}

void _QUERY_START(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  ZTBQUERY* q = static_cast<ZTBQUERY*>(job->query);
  if (t->stored.flags & kZTB_TF_QUERY_ONLY) {
    _ZTB_JOB_FINISH(job);
    return;
  }
  if (!q && !job->recordIdCount) {
    _ZTB_JOB_ABORT(job);
    return;
  }
  if (!t->indexes || _ZTB_IDX_COUNT(t->indexes) == 0) {
    _ZTB_JOB_FINISH(job);
    return;
  }
  bool planned;
  if (q && !job->idsOnly) {
    if (!ZTB_QUERY_CHECK(&t->stored, q)) {
      _ZTB_JOB_ABORT(job);
      return;
    }
    if ((q->flags & kZTB_QF_RESULTSET) && !(q->flags & kZTB_QF_MORE_KEYS)) {
      _ZTB_CURS_RESULTSET_DELETE(job->base->baseId, _CONNECTION_NUMBER(job), job->cursorId);
    }
    if (q->flags & kZTB_QF_ONE_KEY) planned = _ZTB_JOB_QUERY_SPAWN_ONE(job);
    else if (q->flags & kZTB_QF_MORE_KEYS) planned = _ZTB_JOB_QUERY_SPAWN_MORE(job);
    else planned = _ZTB_JOB_QUERY_SPAWN_ALL(job);
  } else {
    planned = _ZTB_JOB_QUERY_SPAWN_BY_IDs(job);
  }
  if (!planned) {
    _ZTB_JOB_ABORT(job);
    return;
  }
  if (job->flags & kZTB_JF_ABORT) return;
  job->step = 103;
  if (!job->subJobs && !(q && (q->flags & kZTB_QF_DELETE))) _QUERY_END(job);
}

// ---- pack, fill ----

bool _TABLE_BUSY(const ZTBTABLE* t) { return t->runningScans || t->writesPending; }

bool _SLOT_FREE(ZTBTABLE* t, u32 n) {
  ZTBRECHEADER h;
  u8 filled = 0;
  return _ZTB_DISK_LOAD_RECORD_HEAD(t, n, &h, &filled) && !_ZTB_DISK_SLOT_IN_USE(&h, filled);
}

void _PACK_STEP(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  if (_TABLE_BUSY(t)) return;
  if (job->step == 0) {
    _ZTB_DISK_CACHE_SAVE(t);
    job->count = _ZTB_DISK_RECORD_COUNT(t);
    if (job->count == 0) {
      _ZTB_JOB_FINISH(job);
      return;
    }
    _ZTB_DISK_DEL_RESET(t);
    _PROG_TITLE(job, "Packing table ");
    job->current = 0;
    job->step = 1;
    return;
  }
  if (job->step == 1) {
    if (_ZTB_JOB_QUEUED(job->base, t->stored.tableId, kZTB_JOB_FILL)) return;
    job->count = _ZTB_DISK_RECORD_COUNT(t);
    u32 last = job->count ? u32(job->count - 1) : 0;
    if (job->count == 0) job->current = 0;
    if (job->current < job->count) {
      u32 at = u32(job->current);
      if (_SLOT_FREE(t, at)) {
        bool found = last > at && _ZTB_DISK_GET_LAST_USED(t, &last) && last > at;
        if (!found) {
          job->step = 2;
          return;
        }
        _ZTB_DISK_MOVE_RECORD(t, last, at);
        _ZTB_DISK_SET_COUNT(t, last);
        job->count = last;
      }
      job->current++;
      _PROG_DRAW(job->progress, job->count, job->current);
    }
    if (job->current >= job->count) job->step = 2;
    return;
  }
  // Step 2: free slots left at the end are cut off, and none is listed any more.
  _ZTB_DISK_DEL_RESET(t);
  u32 end = _ZTB_DISK_RECORD_COUNT(t);
  while (end > 0 && _SLOT_FREE(t, end - 1)) end--;
  _ZTB_DISK_SET_COUNT(t, end);
  _PROG_EXIT(job);
  _ZTB_JOB_FINISH(job);
}

// ---- container pack ----

bool _INDEX_COMPLETE(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  if (!t->indexes || t->indexes->rebuilding) return false;
  return !_ZTB_JOB_QUEUED(job->base, t->stored.tableId, kZTB_JOB_REINDEX);
}

void _CP_CLOSE_GAP_HEADER(ZTBJOB* job, const ZTBFIELD* f, FTREF* heap, u64 upTo) {
  if (!job->gapStart || upTo < job->gapStart + sizeof(ZTBCONTREF)) return;
  ZTBCONTREF fr;
  _ZTB_CONT_SET_FREE(&fr, job->gapStart, u32(upTo - job->gapStart - sizeof(ZTBCONTREF)));
  _ZTB_CONT_WRITE_HEADER(job->table, f, heap, job->gapStart, &fr);
}

void _CP_OPEN_GAP(ZTBJOB* job, u64 at) {
  if (!job->gapStart) job->gapStart = job->readPosition = at;
}

void _CP_ENTRY(ZTBJOB* job, const ZTBFIELD* f, FTREF* heap) {
  ZTBTABLE* t = job->table;
  const u64 eof = FT_GET_EOF(heap);
  const u64 at = job->current;
  ZTBCONTREF h;
  if (!_ZTB_CONT_READ_HEADER(t, f, heap, at, &h)) {
    job->gapStart = 0;
    job->step = 10;
    return;
  }
  std::memcpy(job->entryHeader, &h, sizeof(h));
  const bool sound = h.offset == at && h.allocated <= eof - at - sizeof(h);
  if (_ZTB_CONT_IS_FREE(&h)) {
    _CP_OPEN_GAP(job, at);
    job->current += sizeof(h) + (sound ? h.allocated : 0);
    job->step = 9;
    return;
  }
  u8* copy = nullptr;
  ZTBCONTREF* refPtr = nullptr;
  ZTBFIELD* field = nullptr;
  u32 number = 0;
  bool owner = _ZTB_CONT_GET_STUFF(t, job->fieldId, h.recordId, &number, &copy, &refPtr, &field);
  ZTBCONTREF ref{};
  if (owner) std::memcpy(&ref, refPtr, sizeof(ref));
  bool mine = owner && (copy[field->offset + field->size] & 1) && ref.offset == at;
  if (!mine) {
    MEM_DISPOSE_PTR(&copy);
    if (!owner && sound && !_INDEX_COMPLETE(job)) {
      // Its owner may only be missing from an index that is not complete yet: the entry stays
      // where it is, and the gap before it ends there.
      _CP_CLOSE_GAP_HEADER(job, f, heap, at);
      job->gapStart = 0;
      job->current += sizeof(h) + h.allocated;
      job->step = 9;
      return;
    }
    job->current += (sound && h.size == h.allocated) ? sizeof(h) + h.size : 1;
    _CP_OPEN_GAP(job, job->current);
    job->step = 9;
    return;
  }
  ZTBCONTREF a = h, b = ref;
  a.flags &= ~kZTB_CONT_SCRAMBLED;
  b.flags &= ~kZTB_CONT_SCRAMBLED;
  if (std::memcmp(&a, &b, kZTB_CONT_COMPARED) != 0 || std::memcmp(a.name, b.name, sizeof(a.name)) != 0) {
    Str255 name;
    std::memcpy(name, ref.name, std::min<u32>(ref.name[0], 35) + 1u);
    char detail[40];
    std::memcpy(detail, name + 1, name[0]);
    detail[name[0]] = 0;
    ZTB_LOG_MESSAGE("Container and table not identical (fixed)", detail, ref.recordId, 0, kZTB_LOG_JOB, job);
    ZTBCONTREF fixed = ref;
    fixed.flags = (ref.flags & ~kZTB_CONT_SCRAMBLED) | (h.flags & kZTB_CONT_SCRAMBLED);
    _ZTB_CONT_WRITE_HEADER(t, f, heap, at, &fixed);
    h = fixed;
    std::memcpy(job->entryHeader, &h, sizeof(h));
  }
  MEM_DISPOSE_PTR(&copy);
  const u64 entry = sizeof(h) + u64(h.allocated);
  // An entry moves only into a gap that holds it whole: the old copy stays intact until the
  // record points at the new one, so a crash at any point leaves one good copy it points to.
  // What is left of the gap after it must be nothing or hold a free header of its own.
  const u64 gap = job->gapStart ? at - job->gapStart : 0;
  if (job->gapStart && (gap == entry || gap >= entry + sizeof(h))) {
    job->bytesLeft = entry;
    job->readPosition = at;
    job->step = 5;
    return;
  }
  if (job->gapStart) {
    _CP_CLOSE_GAP_HEADER(job, f, heap, at);
    job->gapStart = 0;
  }
  job->current += entry;
  job->step = 9;
}

void _CP_MOVE(ZTBJOB* job, const ZTBFIELD* f, FTREF* heap) {
  ZTBTABLE* t = job->table;
  if (!job->copyBuffer) {
    job->copyBuffer = static_cast<u8*>(MEM_NEW_PTR(kCOPY_CHUNK, kMEM_PTR));
    if (!job->copyBuffer) {
      job->state &= u16(~kZTB_JS_BUSY);
      job->gapStart = 0;
      job->step = 10;
      return;
    }
    job->copyBufferSize = kCOPY_CHUNK;
  }
  ZTBCONTREF h;
  std::memcpy(&h, job->entryHeader, sizeof(h));
  const u64 from = job->readPosition, to = job->gapStart, entry = sizeof(h) + u64(h.allocated);
  if (!(job->state & kZTB_JS_BUSY)) {
    job->state |= kZTB_JS_BUSY;
    job->bytesLeft = h.allocated;
    // One free header covers the whole gap first, so the bytes written into it below stay out
    // of the chain of entries until the moved entry's header makes them one.
    _CP_CLOSE_GAP_HEADER(job, f, heap, from);
    // What follows the new copy inside the gap is free from the start.
    if (from - to >= entry + sizeof(h)) {
      ZTBCONTREF rest;
      _ZTB_CONT_SET_FREE(&rest, to + entry, u32(from - to - entry - sizeof(h)));
      _ZTB_CONT_WRITE_HEADER(t, f, heap, to + entry, &rest);
    }
  }
  // The data first, one chunk per call, then the header that makes it an entry.
  u64 done = h.allocated - job->bytesLeft;
  if (job->bytesLeft) {
    u32 n = u32(std::min<u64>(job->bytesLeft, kCOPY_CHUNK));
    bool ok = FT_SET_FPOS(heap, from + sizeof(h) + done) && FT_R_READOBJ(heap, n, job->copyBuffer) &&
              FT_SET_FPOS(heap, to + sizeof(h) + done) && FT_W_WRITEOBJ(heap, n, job->copyBuffer);
    if (!ok) {
      // The old copy is untouched and still the record's: the pack ends here.
      job->state &= u16(~kZTB_JS_BUSY);
      _CP_CLOSE_GAP_HEADER(job, f, heap, from);
      job->gapStart = 0;
      job->step = 10;
      return;
    }
    job->bytesLeft -= n;
    return;
  }
  ZTBCONTREF moved = h;
  moved.offset = to;
  bool ok = _ZTB_CONT_WRITE_HEADER(t, f, heap, to, &moved) && FT_W_SYNC(heap);
  u8* copy = nullptr;
  ZTBCONTREF* refPtr = nullptr;
  ZTBFIELD* field = nullptr;
  u32 number = 0;
  if (ok && _ZTB_CONT_GET_STUFF(t, job->fieldId, h.recordId, &number, &copy, &refPtr, &field)) {
    ZTBCONTREF ref;
    std::memcpy(&ref, refPtr, sizeof(ref));
    ref.offset = to;
    std::memcpy(refPtr, &ref, sizeof(ref));
    ok = _ZTB_DISK_SAVE_RECORD(t, copy, &number, 0);
    if (ok) _ZTB_BASE_TABLE_SYNC(t);
  }
  MEM_DISPOSE_PTR(&copy);
  job->state &= u16(~kZTB_JS_BUSY);
  if (!ok) {
    // The record still points at the old copy: the new one is left as garbage behind a free header.
    ZTBCONTREF fr;
    _ZTB_CONT_SET_FREE(&fr, to, u32(from - to - sizeof(h)));
    _ZTB_CONT_WRITE_HEADER(t, f, heap, to, &fr);
    job->gapStart = 0;
    job->current = from + entry;
    job->step = 9;
    return;
  }
  // The old place joins the gap, which now begins right after the moved entry.
  ZTBCONTREF fr;
  _ZTB_CONT_SET_FREE(&fr, from, u32(h.allocated));
  _ZTB_CONT_WRITE_HEADER(t, f, heap, from, &fr);
  job->gapStart = to + entry;
  job->readPosition = from + entry;
  job->current = from + entry;
  job->step = 9;
}

void _CP_STEP9(ZTBJOB* job, const ZTBFIELD* f, FTREF* heap) {
  const u64 eof = FT_GET_EOF(heap);
  if (eof < job->current + sizeof(ZTBCONTREF)) {
    job->step = 10;
    return;
  }
  if (job->gapStart && job->current > job->readPosition + kGAP_HEADER_EVERY) {
    job->readPosition = job->current;
    _CP_CLOSE_GAP_HEADER(job, f, heap, job->current);
  }
  if (job->base->readQueue.first || job->base->writeQueue.first) {
    QVD two{};
    two.frames = 2;
    two.frameTotal = 2;
    _ZTB_JOB_SET_DELAY(job, &two);
  }
  job->step = 1;
}

void _CP_END(ZTBJOB* job, const ZTBFIELD* f, FTREF* heap) {
  if (job->gapStart && heap) {
    // Everything from the gap on is free: one header covers it until the file is cut there.
    _CP_CLOSE_GAP_HEADER(job, f, heap, FT_GET_EOF(heap));
    FT_W_SYNC(heap);
    FT_W_SET_EOF(heap, job->gapStart);
    FT_W_SYNC(heap);
  }
  if (job->containerFile) _ZTB_CONT_DEL_FH(static_cast<FTREF*>(job->containerFile));
  job->containerFile = nullptr;
  _ZTB_JOB_FINISH(job);
}

// ---- backup ----

typedef struct BACKUPCOPY {
  u32 serial;
  u32 baseId;
  std::filesystem::path source, target;
} BACKUPCOPY;

u32 gBackupSerial = 0;
std::map<u32, std::pair<u32, u32>> gBackups;  // serial -> {copies pending, copies failed}

bool _SAME_BYTES(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code e1, e2;
  auto sa = std::filesystem::file_size(a, e1), sb = std::filesystem::file_size(b, e2);
  if (e1 || e2 || sa != sb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(65536), bb(65536);
  while (fa && fb) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) return false;
  }
  return fa.eof() && fb.eof();
}

void _BACKUP_COPY_DONE(i32 status, void* refcon) {
  BACKUPCOPY* c = static_cast<BACKUPCOPY*>(refcon);
  auto it = gBackups.find(c->serial);
  if (it != gBackups.end()) {
    if (it->second.first) it->second.first--;
    if (status != 0 || !_SAME_BYTES(c->source, c->target)) {
      it->second.second++;
      std::string name = c->source.filename().string();
      ZTB_LOG_MESSAGE("Backup copy failed", name.c_str(), 0, -1, kZTB_LOG_GENERAL, nullptr);
    }
  }
  delete c;
}

bool _HOST(const QVFSSPEC& spec, std::filesystem::path* out) {
  std::string s;
  if (!FT_SPEC_TO_HOST_PATH(&spec, &s)) return false;
  *out = s;
  return true;
}

// Starts the copy of one file of a folder into the backup folder when it is there and not empty.
void _BACKUP_FILE(ZTBJOB* job, const QVFSSPEC& folder, ConstStringPtr name, const QVFSSPEC& into) {
  QVFSSPEC src{};
  src.volume = folder.volume;
  src.folder = folder.folder;
  std::memcpy(src.name, name, name[0] + 1u);
  u64 size = 0;
  if (!FT_GET_FINFO(&src, nullptr, nullptr, nullptr, &size, nullptr) || size == 0) return;
  QVFSSPEC dst{};
  dst.volume = into.volume;
  dst.folder = into.folder;
  std::memcpy(dst.name, name, name[0] + 1u);
  BACKUPCOPY* c = new BACKUPCOPY{job->jobId, job->base->baseId, {}, {}};
  if (!_HOST(src, &c->source) || !_HOST(dst, &c->target)) {
    delete c;
    gBackups[job->jobId].second++;
    return;
  }
  gBackups[job->jobId].first++;
  job->indexPosition++;
  // The copy itself runs here either way; its report comes at once rather than after the file
  // layer's two-second delay, which would hold the backup transaction open for nothing.
  bool ok = FT_COPY(&src, &dst, 1, 0);
  _BACKUP_COPY_DONE(ok ? 0 : -1, c);
  if (job->indexPosition) job->indexPosition--;
}

// A table's files go into a folder of their own inside the backup, named as the table's folder.
void _BACKUP_TABLE(ZTBJOB* job, ZTBTABLE* t, const QVFSSPEC& backup) {
  Str255 folderName;
  STR_COPY_MAX(folderName, t->stored.name, 63);
  FT_FIX_FILENAME(folderName);
  QVFSSPEC into{};
  if (!FT_GET_DIR_ID(&backup, folderName, &into, 1)) {
    gBackups[job->jobId].second++;
    ZTB_LOG_MESSAGE("Backup folder not made", nullptr, t->stored.tableId, -1, kZTB_LOG_TABLE, t);
    return;
  }
  QVFSSPEC dir{};
  dir.volume = into.volume;
  dir.folder = into.folder;
  for (const char* ext : {".dat", ".des", ".prf", ".del"}) {
    Str255 name;
    _ZTB_DISK_FILE_NAME(t, ext, name);
    _BACKUP_FILE(job, t->folder, name, dir);
  }
  for (ZTBINDEX* index = t->indexes; index; index = index->next) {
    for (u32 n = 0; n < 2; n++) {
      Str255 name;
      _ZTB_IDX_MAKE_NAME(index, n, name);
      _BACKUP_FILE(job, t->folder, name, dir);
    }
  }
  QVFSSPEC heaps;
  _ZTB_CONT_HEAP_FOLDER(t, &heaps);
  for (u16 i = 0; i < t->stored.fieldCount; i++) {
    if (t->stored.fields[i].type != kZTB_FT_CONTAINER) continue;
    Str255 name;
    _ZTB_CONT_HEAP_NAME(&t->stored.fields[i], name);
    _BACKUP_FILE(job, heaps, name, dir);
  }
}

void _BACKUP_START(ZTBJOB* job) {
  ZTBBASE* base = job->base;
  job->jobId = ++gBackupSerial;
  gBackups[job->jobId] = {0, 0};
  QVFSSPECEX folder = base->settings.backupFolder;
  if (!FT_FSPEC_RESOLVE(&folder)) {
    ZTB_LOG_MESSAGE("Backup folder not found", nullptr, 0, -1, kZTB_LOG_GENERAL, nullptr);
    gBackups[job->jobId].second++;
    job->step = 3;
    return;
  }
  // The settings name the folder itself, or its parent and its name.
  QVFSSPEC target{};
  target.volume = folder.spec.volume;
  target.folder = folder.spec.folder;
  if (folder.spec.name[0]) {
    QVFSSPEC in{};
    if (!FT_GET_DIR_ID(&folder.spec, folder.spec.name, &in, 0)) {
      ZTB_LOG_MESSAGE("Backup folder not found", nullptr, 0, -1, kZTB_LOG_GENERAL, nullptr);
      gBackups[job->jobId].second++;
      job->step = 3;
      return;
    }
    target.volume = in.volume;
    target.folder = in.folder;
  }
  if (!base->settings.copyInPlace) {
    Str255 name, stamp;
    STR_COPY_MAX(name, base->name, 63);
    QVT now;
    QVT_GET(&now);
    QVT_TO_FORMAT_STRING(&now, " ddmmyyyy HH:MM:SS", stamp);
    STR_ADD(name, stamp);
    FT_FIX_FILENAME(name);
    QVFSSPEC made{};
    if (!FT_GET_DIR_ID(&target, name, &made, 1)) {
      ZTB_LOG_MESSAGE("Backup folder not made", nullptr, 0, -1, kZTB_LOG_GENERAL, nullptr);
      gBackups[job->jobId].second++;
      job->step = 3;
      return;
    }
    target = QVFSSPEC{};
    target.volume = made.volume;
    target.folder = made.folder;
  }
  // What the copies take must be on disk: cached records, index blocks and the files' data.
  for (ZTBTABLE* t = base->tables; t; t = t->next) {
    _ZTB_DISK_CACHE_SAVE(t);
    for (ZTBINDEX* index = t->indexes; index; index = index->next) _ZTB_IDX_SAVE(index);
    _ZTB_DISK_CLOSE_FILES(t);
  }
  for (ZTBTABLE* t = base->tables; t; t = t->next) _BACKUP_TABLE(job, t, target);
  job->step = 1;
}

void _BACKUP_END(ZTBJOB* job) {
  ZTBBASE* base = job->base;
  auto it = gBackups.find(job->jobId);
  bool failed = it == gBackups.end() || it->second.second != 0;
  if (it != gBackups.end()) gBackups.erase(it);
  u32 transaction = base->backupTransaction;
  // The time of the last backup is recorded when the transaction ends, and only for a backup
  // whose every copy went through.
  if (failed) {
    ZTB_LOG_MESSAGE("Backup failed", reinterpret_cast<const char*>(base->name + 1), 0, -1, kZTB_LOG_GENERAL, nullptr);
    base->backupTransaction = 0;
  }
  if (transaction) ZTB_BASE_TRANSACTION_END(base->baseId, transaction);
  if (failed) _ZTB_JOB_ABORT(job);
  else _ZTB_JOB_FINISH(job);
}

}  // namespace

void _ZTB_JOB_SET_PROGRESS_OBSERVER(ZTBPROGRESSOBSERVER observer) { gProgressObserver = observer; }

u8 _ZTB_JOB_EXECUTE_INSERT(ZTBJOB* job) {
  if (!job->table) {
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  const u16 passes = (job->state & kZTB_JS_SYNC) ? kINSERT_SYNC_PASSES : 1;
  for (u16 i = 0; i < passes; i++) {
    if (!_INSERT_PASS(job)) break;
  }
  return 1;
}

u8 _ZTB_JOB_EXECUTE_MODIFY(ZTBJOB* job) {
  if (!job->table) _ZTB_JOB_ABORT(job);
  else _MODIFY_STEP(job);
  return 1;
}

u8 _ZTB_JOB_EXECUTE_MODIFY_INDECES(ZTBJOB* job, const void* oldRecord, void* newRecord, u32 number) {
  return _MODIFY_INDECES(job, static_cast<const u8*>(oldRecord), static_cast<u8*>(newRecord), number);
}

u8 _ZTB_JOB_EXECUTE_DELETE(ZTBJOB* job) {
  if (!job->table) {
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  if (job->step == 0) {
    if (_READ_ONLY(job)) _ZTB_JOB_ABORT(job);
    else if (!job->recordIdCount) _ZTB_JOB_FINISH(job);
    else if (!_DELETE_SUBJOBS(job)) _ZTB_JOB_ABORT(job);
    return 1;
  }
  if (!job->subJobs) _ZTB_JOB_FINISH(job);
  return 1;
}

u8 _ZTB_JOB_EXECUTE_QUERY(ZTBJOB* job) {
  if (!job->table) {
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  if (job->step == 0) {
    _QUERY_START(job);
    return 1;
  }
  if (job->subJobs) return 1;
  ZTBQUERY* q = static_cast<ZTBQUERY*>(job->query);
  if (q && (q->flags & kZTB_QF_DELETE) && job->recordIdCount && !job->skippedRecords) _QUERY_TO_DELETE(job);
  else _QUERY_END(job);
  return 1;
}

u8 _ZTB_JOB_EXECUTE_FETCH(ZTBJOB* job) {
  if (job->step == 0) {
    job->current = job->first;
    job->step = 1;
    return 1;
  }
  const u64 end = u64(job->first) + job->count;
  if (job->current >= end) {
    _ZTB_JOB_FINISH(job);
    return 1;
  }
  const u32 conn = _CONNECTION_NUMBER(job);
  u32 size = 0;
  if (job->table) {
    size = job->storedLayout ? job->table->stored.recordSize : job->table->working.recordSize;
  } else if (ZTBDESC* d = _ZTB_CURS_RESULTSET_READ_DESC(job->base->baseId, conn, job->cursorId, 0)) {
    size = d->recordSize;
    _ZTB_CURS_RESULTSET_FREE_DESC(&d);
  }
  const u64 remain = end - job->current;
  u64 chunk = job->chunkBytes && size ? std::max<u64>(1, job->chunkBytes / size) : remain;
  chunk = std::min(chunk, remain);
  if (size == 0 || chunk * size > 0x7FFFFFFF) {
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  void* block = MEM_NEW_PTR(u32(chunk * size), kMEM_PTR);
  if (!block || !_ZTB_CURS_RESULTSET_FETCH(job->base->baseId, conn, job->cursorId, job->current * size, block,
                                           u32(chunk * size))) {
    MEM_DISPOSE_PTR(&block);
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  job->current += chunk;
  if (job->receive) job->receive(job, block, u32(chunk), job->current >= end ? 1 : 0, job->receiveRefcon);
  else MEM_DISPOSE_PTR(&block);
  return 1;
}

u8 _ZTB_JOB_EXECUTE_SUB_SCAN(ZTBJOB* job) { return _ZTB_JOB_SUB_RECORD_SCAN(job); }
u8 _ZTB_JOB_EXECUTE_SUB_DELETE(ZTBJOB* job) { return _ZTB_JOB_SUB_RECORD_DELETE(job); }
u8 _ZTB_JOB_EXECUTE_SUB_DEL_CHECK(ZTBJOB* job) { return _ZTB_JOB_SUB_RECORD_DELETE_CHECK(job); }

u8 _ZTB_JOB_EXECUTE_PACK(ZTBJOB* job) {
  if (!job->table) _ZTB_JOB_ABORT(job);
  else _PACK_STEP(job);
  return 1;
}

u8 _ZTB_JOB_EXECUTE_FILL(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  if (!t) {
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  if (_TABLE_BUSY(t)) return 1;
  if (job->current < _ZTB_DISK_RECORD_COUNT(t)) _ZTB_DISK_FILL_ONE_GAP(t, u32(job->current));
  _ZTB_JOB_FINISH(job);
  return 1;
}

u8 _ZTB_JOB_EXECUTE_CONT_PACK(ZTBJOB* job) {
  ZTBTABLE* t = job->table;
  const ZTBFIELD* f = t ? _ZTB_CONT_FIELD(t, job->fieldId) : nullptr;
  if (!f) {
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  const bool busy = (job->state & kZTB_JS_BUSY) != 0;
  // A move in progress always completes; otherwise the pack waits for the table to be quiet:
  // no writes pending, no scans running, no queued maintenance, no stores waiting for records.
  if (!busy && (t->writesPending || t->runningScans || !_ZTB_CONT_INS_QUEUE_EMPTY() ||
                _ZTB_JOB_QUEUED(job->base, t->stored.tableId, kZTB_JOB_REINDEX))) {
    return 1;
  }
  if (!job->containerFile) {
    FTREF* heap = nullptr;
    if (!_ZTB_CONT_GET_FH(t, job->fieldId, &heap)) {
      _ZTB_JOB_FINISH(job);
      return 1;
    }
    job->containerFile = heap;
  }
  FTREF* heap = static_cast<FTREF*>(job->containerFile);
  switch (job->step) {
    case 0:
      job->gapStart = 0;
      if (FT_GET_EOF(heap) <= kZTB_CONT_FIRST) {
        job->step = 10;
        break;
      }
      if (job->current < kZTB_CONT_FIRST) job->current = kZTB_CONT_FIRST;
      job->step = 1;
      break;
    case 1: _CP_ENTRY(job, f, heap); break;
    case 5: _CP_MOVE(job, f, heap); break;
    case 9: _CP_STEP9(job, f, heap); break;
    default: _CP_END(job, f, heap); break;
  }
  return 1;
}

u8 _ZTB_JOB_EXECUTE_BACKUP(ZTBJOB* job) {
  if (!job->base) {
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  switch (job->step) {
    case 0: _BACKUP_START(job); break;
    case 1: {
      auto it = gBackups.find(job->jobId);
      if (it == gBackups.end() || it->second.first == 0) job->step = 2;
      break;
    }
    default: _BACKUP_END(job); break;
  }
  return 1;
}

void _ZTB_JOB_EXECUTE_BACKUP_COMPLETION(i32 result, void* copy) { _BACKUP_COPY_DONE(result, copy); }

// ---- reindex ----

namespace {

// Ids seen by a running reindex, and the slot holding each, to find records that a move cut
// short left twice in the file.
std::map<const ZTBJOB*, std::unordered_map<u32, u32>> gSeen;

void _REINDEX_DONE(ZTBJOB* job) {
  gSeen.erase(job);
  if (job->table && job->table->runningScans) job->table->runningScans--;
  _PROG_EXIT(job);
  _ZTB_JOB_FINISH(job);
}

// Step 0: fresh, empty indexes for every indexed field and an empty free-slot list.
void _REINDEX_START(ZTBJOB* job) {
  ZTBTABLE* table = job->table;
  if (!table->indexes) {
    _ZTB_JOB_FINISH(job);
    return;
  }
  for (ZTBJOB* j = job->base->background.first; j; j = j->next) {
    if (j->type == kZTB_JOB_PACK && j->table == table) return;  // a pack moves records: wait
  }
  _ZTB_DISK_CACHE_SAVE(table);
  while (ZTBINDEX* index = table->indexes) {
    _ZTB_IDX_REMOVE(index);
    ZTBINDEX* gone = index;
    _ZTB_IDX_DISPOSE(&gone);
    if (table->indexes == index) MEM_LLD_UNLINK(index, &table->indexes);
  }
  for (u16 i = 0; i < table->stored.fieldCount; i++) {
    const ZTBFIELD& f = table->stored.fields[i];
    if (f.type == kZTB_FT_CONTAINER || !(f.flags & kZTB_FF_INDEXED)) continue;
    ZTBINDEX* index = _ZTB_IDX_CREATE_EXT(table, &f, 0, 0);
    if (!index) continue;
    bool linked = false;
    for (ZTBINDEX* x = table->indexes; x && !linked; x = x->next) linked = x == index;
    if (!linked) MEM_LLD_LINK_END(index, &table->indexes);
  }
  job->count = _ZTB_DISK_RECORD_COUNT(table);
  job->current = 0;
  if (job->count == 0) {
    _ZTB_JOB_FINISH(job);
    return;
  }
  // A slot cut short at the end of the file (a write that never completed) is dropped.
  _ZTB_DISK_SET_COUNT(table, u32(job->count));
  _ZTB_DISK_DEL_RESET(table);
  table->runningScans++;
  gSeen[job].clear();
  _PROG_TITLE(job, "Re-Indexing table ");
  for (ZTBINDEX* index = table->indexes; index; index = index->next) {
    index->rebuilding = 1;
    FT_R_CLOSE(&index->dataFile);
  }
  job->step = 1;
}

// Marks slot n free in the file and in the free-slot list.
void _REINDEX_FREE(ZTBTABLE* table, u8* record, u32 n, bool rewrite) {
  if (rewrite) {
    _PUT32(record + 4, _GET32(record + 4) | kZTB_RF_DELETED);
    _ZTB_DISK_SAVE_RECORD_TO_FILE(table, record, n);
  }
  _ZTB_DISK_DEL_APPEND(table, n);
}

// Step 1: one slot.
void _REINDEX_SLOT(ZTBJOB* job) {
  ZTBTABLE* table = job->table;
  u32 n = u32(job->current);
  const u32 size = table->stored.recordSize;
  if (_ZTB_DISK_LOAD_RECORD_TO_BUF(table, n, nullptr)) {
    u8* r = table->workRecord;
    u32 flags = _GET32(r + 4);
    bool deleted = (flags & kZTB_RF_DELETED) || (flags & ~kZTB_RF_STORED) || !(r[kZTB_RECHEADER_FILLED] & 1);
    bool changed = false;
    auto& seen = gSeen[job];
    u32 id = _GET32(r);
    if (!deleted && id == kZTB_NO_ID) deleted = true;
    if (!deleted) {
      auto at = seen.find(id);
      if (at != seen.end()) {
        // The same id twice: an interrupted move left its source behind (identical bytes, the
        // lower slot is kept), or two records collided and this one gets a fresh id.
        u8* earlier = _ZTB_DISK_LOAD_RECORD(table, at->second);
        bool same = earlier && std::memcmp(earlier, r, size) == 0;
        MEM_DISPOSE_PTR(&earlier);
        if (same) {
          ZTB_LOG_MESSAGE("Duplicate record dropped", nullptr, id, 0, kZTB_LOG_JOB, job);
          _REINDEX_FREE(table, table->workRecord, n, true);
          job->current++;
          if (job->current >= job->count) _REINDEX_DONE(job);
          return;
        }
        id = GET_UID();
        _PUT32(r, id);
        changed = true;
        ZTB_LOG_MESSAGE("Record made unique", nullptr, id, 0, kZTB_LOG_JOB, job);
      }
    }
    if (deleted) {
      _REINDEX_FREE(table, r, n, !(flags & kZTB_RF_DELETED) && (r[kZTB_RECHEADER_FILLED] & 1));
    } else {
      seen[id] = n;
      if (!(r[kZTB_RECHEADER_FILLED] & 1)) {
        r[kZTB_RECHEADER_FILLED] |= 1;
        changed = true;
      }
      for (u16 i = 1; i < table->working.fieldCount && i < table->stored.fieldCount; i++) {
        const ZTBFIELD& f = table->stored.fields[i];
        if (!table->working.fields[i].relTable || f.size < 4 || !(r[f.offset + f.size] & 1)) continue;
        u32 ref = _GET32(r + f.offset);
        if (ref == 0 || ref == kZTB_NO_ID) {
          std::memset(r + f.offset, 0, f.size + 1);
          changed = true;
        }
      }
      for (ZTBINDEX* index = table->indexes; index; index = index->next) {
        u8 result = _ZTB_IDX_INSERT(index, r, n, 0, 0, 0, 1);
        if (result == 0) ZTB_LOG_MESSAGE("Index insert failed", nullptr, id, -1, kZTB_LOG_INDEX, index);
        if (result == 2) {
          ZTB_LOG_MESSAGE("Record made unique", nullptr, id, 0, kZTB_LOG_INDEX, index);
          changed = true;
        }
      }
      if (changed) _ZTB_DISK_SAVE_RECORD_TO_FILE(table, r, n);
    }
  }
  job->current++;
  _PROG_DRAW(job->progress, job->count, job->current);
  if (job->current >= job->count) _REINDEX_DONE(job);
}

}  // namespace

u8 _ZTB_JOB_EXECUTE_REINDEX(ZTBJOB* job) {
  if (!job || !job->table) {
    _ZTB_JOB_ABORT(job);
    return 1;
  }
  if (job->step == 0) _REINDEX_START(job);
  else _REINDEX_SLOT(job);
  return 1;
}
