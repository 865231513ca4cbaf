// Job executors: the step procedure of each job type. The reindex is here in full, since a base
// repairs its tables with it after an unclean end; the executors of record changes, queries,
// packs and backups come with the executor layer, and until then each answers as an absent one:
// the job ends at its next step without doing anything (a backup ends its transaction first).
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_disk.h"
#include "db/ztb_disk_cache.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "framework/mem.h"
#include "framework/tools.h"

void _ZTB_JOB_RESULT_APPEND(ZTBJOB* job, void*, u8) {
  if (job) job->resultsPending = 0;  // the query layer hands results on; it is not built yet
}

namespace {

// Ids seen by a running reindex, and the slot holding each, to find records that a move cut
// short left twice in the file.
std::map<const ZTBJOB*, std::unordered_map<u32, u32>> gSeen;

u32 _GET32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void _PUT32(void* p, u32 v) { std::memcpy(p, &v, 4); }

void _REINDEX_DONE(ZTBJOB* job) {
  gSeen.erase(job);
  if (job->table && job->table->runningScans) job->table->runningScans--;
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
  if (job->current >= job->count) _REINDEX_DONE(job);
}

u8 _ABSENT(ZTBJOB* job) {
  _ZTB_JOB_ABORT(job);
  return 1;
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

u8 _ZTB_JOB_EXECUTE_PACK(ZTBJOB* job) { return _ABSENT(job); }
u8 _ZTB_JOB_EXECUTE_INSERT(ZTBJOB* job) { return _ABSENT(job); }
u8 _ZTB_JOB_EXECUTE_MODIFY(ZTBJOB* job) { return _ABSENT(job); }
u8 _ZTB_JOB_EXECUTE_DELETE(ZTBJOB* job) { return _ABSENT(job); }
u8 _ZTB_JOB_EXECUTE_QUERY(ZTBJOB* job) { return _ABSENT(job); }
u8 _ZTB_JOB_EXECUTE_FETCH(ZTBJOB* job) { return _ABSENT(job); }
u8 _ZTB_JOB_EXECUTE_FILL(ZTBJOB* job) { return _ABSENT(job); }
u8 _ZTB_JOB_EXECUTE_CONT_PACK(ZTBJOB* job) { return _ABSENT(job); }

// A sub-job that cannot do its work ends itself and leaves its parent to go on.
static u8 _ABSENT_SUB(ZTBJOB* job) {
  ZTBJOB* parent = job->parent;
  if (parent) MEM_LLD_UNLINK(job, &parent->subJobs);
  _ZTB_JOB_CLEANUP(job);
  _ZTB_JOB_DISPOSE(job);
  if (parent) _ZTB_JOB_ABORT(parent);
  return 1;
}
u8 _ZTB_JOB_EXECUTE_SUB_SCAN(ZTBJOB* job) { return _ABSENT_SUB(job); }
u8 _ZTB_JOB_EXECUTE_SUB_DELETE(ZTBJOB* job) { return _ABSENT_SUB(job); }
u8 _ZTB_JOB_EXECUTE_SUB_DEL_CHECK(ZTBJOB* job) { return _ABSENT_SUB(job); }

u8 _ZTB_JOB_EXECUTE_BACKUP(ZTBJOB* job) {
  // Without the copy step the backup ends as one whose folder cannot be had: its transaction is
  // ended and the job finishes without copies.
  if (job->base && job->base->backupTransaction) {
    ZTB_BASE_TRANSACTION_END(job->base->baseId, job->base->backupTransaction);
  }
  _ZTB_JOB_FINISH(job);
  return 1;
}
