// Jobs and the cooperative scheduler: making, queueing, stepping and ending jobs, one scheduler
// pass per idle call of the base, and the transaction messages.
#include "db/ztb_job.h"

#include <cstring>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_disk.h"
#include "db/ztb_exec.h"
#include "db/ztb_cont.h"
#include "db/ztb_hook.h"
#include "db/ztb_idx.h"
#include "db/ztb_job_query.h"
#include "framework/mem.h"
#include "framework/mem_buf.h"
#include "framework/mem_pool.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qvd.h"
#include "net/cls_pipe.h"
#include "platform/os_clock.h"


namespace {

// These limits bound one scheduler pass: either up to ten maintenance steps, or up to five write
// turns and ten read steps, besides one background step. Larger values hold the main thread longer
// before the idle loop gets it back. A transaction procedure is logged only when it takes more
// than 30 ticks.
constexpr u32 kLONG_HOOK_TICKS = 30;
constexpr u16 kMAINTENANCE_STEPS = 10;
constexpr u16 kWRITE_TURNS = 5;
constexpr u16 kREAD_STEPS = 10;

// Class 0, which sub-jobs have, gives none, so callers that may hold a sub-job must test the
// result.
ZTBJOBQUEUE* _QUEUE(ZTBBASE* base, u16 jobClass) {
  switch (jobClass) {
    case kZTB_CLASS_MAINTENANCE: return &base->maintenance;
    case kZTB_CLASS_WRITE: return &base->writeQueue;
    case kZTB_CLASS_READ: return &base->readQueue;
    case kZTB_CLASS_BACKGROUND: return &base->background;
    default: return nullptr;
  }
}

// Compares addresses only and never reads through the job pointer, so a remembered pointer can be
// tested after its job has ended.
bool _IN(const ZTBJOBQUEUE* q, const ZTBJOB* job) {
  if (!job) return false;
  for (const ZTBJOB* j = q->first; j; j = j->next) {
    if (j == job) return true;
  }
  return false;
}

u32 _TABLE_ID(const ZTBJOB* job) { return job->table ? job->table->stored.tableId : 0; }

// Steps every container pack on the table whose heap move is in progress, so that no record
// change lands in the middle of a move.
void _WAIT_CONTAINER_MOVES(ZTBBASE* base, ZTBTABLE* table) {
  // The executor is called directly until the busy bit clears, which bypasses the pause and delay
  // tests of _ZTB_JOB_EXECUTE. The next pointer is taken before the job is stepped.
  for (ZTBJOB* j = base->background.first; j;) {
    ZTBJOB* next = j->next;
    if (j->type == kZTB_JOB_CONTPACK && j->table == table) {
      while ((j->state & kZTB_JS_BUSY) && j->executor) j->executor(j);
    }
    j = next;
  }
}

// Logs a transaction procedure that held the main thread too long.
void _TIMED_CALL(ZTBTRANSREQ* request, u16 message, u8* answer) {
  u32 start = OS_CLOCK_TICKS();
  // A request without a procedure answers 0, which _NEXT_TRANSACTION takes as a refusal to begin.
  u8 a = request->proc ? request->proc(request, message, request->data) : 0;
  if (answer) *answer = a;
  // Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // ticks, which is over the limit.
  u32 elapsed = OS_CLOCK_TICKS() - start;
  if (elapsed <= kLONG_HOOK_TICKS) return;
  char where[64];
  std::snprintf(where, sizeof where, "Hook took long %s",
                message == kZTB_TRANSACTION_BEGIN ? "kZTB_TRANSACTION_BEGIN" : "kZTB_TRANSACTION_END");
  char text[16];
  std::snprintf(text, sizeof text, "%08X", u32(reinterpret_cast<std::uintptr_t>(request->proc)));
  QV_CORE_MESSAGE_C(where, i32(elapsed), text, "ZTB5", 0, 2);
}

void _FREE_REQUEST(ZTBBASE* base, ZTBTRANSREQ* request) { MEM_POOL_FREE(base->requestPool, request); }

// Searches in queue order, so the writes of one transaction run in the order they were queued. Id
// 0 finds the first write that belongs to no transaction.
ZTBJOB* _FIRST_WRITE_OF(ZTBBASE* base, u32 transactionId) {
  for (ZTBJOB* j = base->writeQueue.first; j; j = j->next) {
    if (j->transactionId == transactionId) return j;
  }
  return nullptr;
}

// Step 3 of a pass: the next request becomes current while no write job is queued.
void _NEXT_TRANSACTION(ZTBBASE* base) {
  if (base->writeQueue.first || base->currentRequest || !base->requests) return;
  ZTBTRANSREQ* pick = base->requests;
  // Only a deferring head gives way, and only to the first later request without the flag. With A
  // and B deferring and C not, C is taken and A stays at the head; when all of them defer, A is
  // taken.
  if (pick->flags & kZTB_TR_DEFER) {
    for (ZTBTRANSREQ* r = pick->next; r; r = r->next) {
      if (!(r->flags & kZTB_TR_DEFER)) {
        pick = r;
        break;
      }
    }
  }
  MEM_LLD_UNLINK(pick, &base->requests);
  if (base->requestCount) base->requestCount--;
  base->currentRequest = pick;
  u8 keep = 0;
  _TIMED_CALL(pick, kZTB_TRANSACTION_BEGIN, &keep);
  // An answer of 0 drops the request at once, without an end message. The comparison guards
  // against a procedure that has already changed the current request.
  if (!keep && base->currentRequest == pick) {
    base->currentRequest = nullptr;
    _FREE_REQUEST(base, pick);
  }
}

// Step 4: five write turns.
bool _WRITE_TURNS(ZTBBASE* base) {
  bool ran = false;
  for (u16 turn = 0; turn < kWRITE_TURNS; turn++) {
    ZTBTRANSREQ* t = base->currentRequest;
    // Without a current transaction the head of the queue gets the turn, whatever its transaction
    // id. A head that cannot run is tried again on the next turn, so the writes behind it keep
    // waiting and their order holds.
    if (!t) {
      ZTBJOB* head = base->writeQueue.first;
      if (!head) break;
      if (_ZTB_JOB_EXECUTE(head)) ran = true;
      continue;
    }
    // The transaction's own writes come before its done mark is looked at, so a requester may end
    // the transaction while writes are still queued. Id 0 is not searched for, since it would
    // match writes outside any transaction.
    if (ZTBJOB* mine = t->id ? _FIRST_WRITE_OF(base, t->id) : nullptr) {
      if (_ZTB_JOB_EXECUTE(mine)) ran = true;
      continue;
    }
    if (t->done) {
      // Every write of the ended transaction has ended, so its files are put on stable storage
      // before the requester hears of the end.
      _ZTB_BASE_SYNC_ALL(base);
      _TIMED_CALL(t, kZTB_TRANSACTION_END, nullptr);
      // The next request is picked before the write turns of a pass, so it begins in a later pass
      // at the earliest; turns left over in this pass go to the head of the write queue.
      base->currentRequest = nullptr;
      _FREE_REQUEST(base, t);
      continue;
    }
    // The transaction is open but has no write queued, so its procedure is asked to go on. Writes
    // it queues now can run from the next turn.
    _TIMED_CALL(t, kZTB_TRANSACTION_CONTINUE, nullptr);
    // The procedure may have replaced the current request, so its flags are read only after the
    // pointer is found unchanged.
    if (base->currentRequest == t && (t->flags & kZTB_TR_LET_WRITES)) {
      if (ZTBJOB* free = _FIRST_WRITE_OF(base, 0)) {
        if (_ZTB_JOB_EXECUTE(free)) ran = true;
      }
    }
  }
  return ran;
}

bool _READ_STEPS(ZTBBASE* base) {
  bool ran = false;
  // Reading resumes where the last pass stopped, so that a long queue is served in turn. With 25
  // unchanging jobs, three passes step jobs 1 to 10, 11 to 20 and 21 to 25, and the fourth starts
  // at the head again.
  ZTBJOB* j = _IN(&base->readQueue, base->readPosition) ? base->readPosition : base->readQueue.first;
  for (u16 i = 0; i < kREAD_STEPS && j; i++) {
    ZTBJOB* next = j->next;
    if (_ZTB_JOB_EXECUTE(j)) ran = true;
    // A step can end other jobs through its callbacks, so the saved neighbour is looked up again
    // before it is used. If it has gone, this pass ends its read steps and the next starts at the
    // head.
    j = _IN(&base->readQueue, next) ? next : nullptr;
  }
  base->readPosition = j;
  return ran;
}

// One job gets one step per pass, and the position then moves on, so long background jobs take
// turns.
bool _BACKGROUND_STEP(ZTBBASE* base) {
  ZTBJOB* j = _IN(&base->background, base->backgroundPosition) ? base->backgroundPosition : base->background.first;
  if (!j) return false;
  ZTBJOB* next = j->next;
  bool ran = _ZTB_JOB_EXECUTE(j) != 0;
  base->backgroundPosition = _IN(&base->background, next) ? next : nullptr;
  return ran;
}

// Synchronous waits: each waiter has a slot holding 2 while its job runs, then the success byte.
std::vector<u8> gSyncResults;

void _SYNC_COMPLETION(ZTBJOB*, u8 success, u32 refcon) {
  if (refcon < gSyncResults.size()) gSyncResults[refcon] = success ? 1 : 0;
}

// The delay callback's record: the job may be gone when the delay fires.
typedef struct _DELAYREC {
  ZTBBASE* base;
  ZTBJOB* job;
} _DELAYREC;

void _DELAY_DONE(u32, void* refcon) {
  _DELAYREC* rec = static_cast<_DELAYREC*>(refcon);
  // The job is touched only if it is still in the background queue; otherwise just the record is
  // freed.
  if (rec->base && _IN(&rec->base->background, rec->job)) rec->job->delay = nullptr;
  MEM_DISPOSE_PTR(&rec);
}

}  // namespace

// A scan sub-job that has been cleaned up has type 0, so it gets the fallback label too.
const char* _ZTB_JOB_LABEL(u16 type) {
  switch (type) {
    case kZTB_JOB_REINDEX: return "reindex";
    case kZTB_JOB_PACK: return "pack";
    case kZTB_JOB_INSERT: return "insert";
    case kZTB_JOB_MODIFY: return "modify";
    case kZTB_JOB_DELETE: return "delete";
    case kZTB_JOB_QUERY: return "query";
    case kZTB_JOB_FETCH: return "fetch";
    case kZTB_JOB_SUB_SCAN: return "sub-scan";
    case kZTB_JOB_SUB_DELETE: return "sub-delete";
    case kZTB_JOB_SUB_DEL_CHECK: return "sub-del-check";
    case kZTB_JOB_FILL: return "fill";
    case kZTB_JOB_CONTPACK: return "contpack";
    case kZTB_JOB_BACKUP: return "backup";
    default: return "(job?)";
  }
}

// The one place that ties a type to its queue and step procedure. Sub-job types get class 0, which
// keeps them out of the class queues. An unknown type leaves the job unchanged.
bool _ZTB_JOB_INIT(ZTBJOB* job) {
  if (!job) return false;
  struct Kind {
    u16 jobClass;
    ZTBJOBEXECPROC executor;
  } k{0, nullptr};
  switch (job->type) {
    case kZTB_JOB_REINDEX: k = {kZTB_CLASS_MAINTENANCE, _ZTB_JOB_EXECUTE_REINDEX}; break;
    case kZTB_JOB_PACK: k = {kZTB_CLASS_BACKGROUND, _ZTB_JOB_EXECUTE_PACK}; break;
    case kZTB_JOB_INSERT: k = {kZTB_CLASS_WRITE, _ZTB_JOB_EXECUTE_INSERT}; break;
    case kZTB_JOB_MODIFY: k = {kZTB_CLASS_WRITE, _ZTB_JOB_EXECUTE_MODIFY}; break;
    case kZTB_JOB_DELETE: k = {kZTB_CLASS_WRITE, _ZTB_JOB_EXECUTE_DELETE}; break;
    case kZTB_JOB_QUERY: k = {kZTB_CLASS_READ, _ZTB_JOB_EXECUTE_QUERY}; break;
    case kZTB_JOB_FETCH: k = {kZTB_CLASS_READ, _ZTB_JOB_EXECUTE_FETCH}; break;
    case kZTB_JOB_SUB_SCAN: k = {0, _ZTB_JOB_EXECUTE_SUB_SCAN}; break;
    case kZTB_JOB_SUB_DELETE: k = {0, _ZTB_JOB_EXECUTE_SUB_DELETE}; break;
    case kZTB_JOB_SUB_DEL_CHECK: k = {0, _ZTB_JOB_EXECUTE_SUB_DEL_CHECK}; break;
    case kZTB_JOB_FILL: k = {kZTB_CLASS_BACKGROUND, _ZTB_JOB_EXECUTE_FILL}; break;
    case kZTB_JOB_CONTPACK: k = {kZTB_CLASS_BACKGROUND, _ZTB_JOB_EXECUTE_CONT_PACK}; break;
    case kZTB_JOB_BACKUP: k = {kZTB_CLASS_BACKGROUND, _ZTB_JOB_EXECUTE_BACKUP}; break;
    default: return false;
  }
  job->jobClass = k.jobClass;
  job->executor = k.executor;
  return true;
}

// Until the type has been accepted, each failure only has to give the record back to the pool. The
// scan counters are raised after that point, and _ZTB_JOB_CLEANUP lowers them again.
ZTBJOB* _ZTB_JOB_NEW(ZTBBASE* base, u32 tableId, u16 type) {
  if (!base || !base->jobPool) return nullptr;
  ZTBJOB* job = static_cast<ZTBJOB*>(MEM_POOL_GET(base->jobPool, 1));
  if (!job) {
    ZTB_LOG_MESSAGE("Out of memory", "job pool", 0, -1, kZTB_LOG_JOB, nullptr);
    return nullptr;
  }
  if (tableId) {
    job->table = _ZTB_BASE_TABLE_FIND(base, tableId);
    // A table that takes only queries refuses every other job.
    if (!job->table || ((job->table->stored.flags & kZTB_TF_QUERY_ONLY) && type != kZTB_JOB_QUERY)) {
      MEM_POOL_FREE(base->jobPool, job);
      return nullptr;
    }
  }
  job->base = base;
  job->type = type;
  if (!_ZTB_JOB_INIT(job)) {
    MEM_POOL_FREE(base->jobPool, job);
    return nullptr;
  }
  if (type == kZTB_JOB_SUB_SCAN) {
    base->runningScans++;
    if (base->runningScans > base->highestRunningScans) base->highestRunningScans = base->runningScans;
    if (job->table) {
      job->table->runningScans++;
      job->table->scanned = 1;
    }
  }
  switch (type) {
    case kZTB_JOB_INSERT:
    case kZTB_JOB_MODIFY:
    case kZTB_JOB_DELETE:
    case kZTB_JOB_SUB_DELETE:
    case kZTB_JOB_SUB_DEL_CHECK:
      if (job->table) _WAIT_CONTAINER_MOVES(base, job->table);
      break;
    default: break;
  }
  QV_CORE_YIELD_NO_SLEEP();
  return job;
}

ZTBJOB* _ZTB_JOB_CREATE(ZTBBASE* base, u32 tableId, u16 type) {
  ZTBJOB* job = _ZTB_JOB_NEW(base, tableId, type);
  if (!job) return nullptr;
  ZTBJOBQUEUE* q = _QUEUE(base, job->jobClass);
  // Clean-up comes before disposal because _ZTB_JOB_NEW may already have counted a scan.
  if (!q) {  // sub-job types are never queued on their own
    _ZTB_JOB_CLEANUP(job);
    _ZTB_JOB_DISPOSE(job);
    return nullptr;
  }
  // The mark is set when the write is queued, not when it runs, so reads queued from now on are
  // flagged stale. Event 15 is raised for each such write; its counterpart 16 comes from
  // _ZTB_JOB_KILL once no write on the table is left.
  if (job->jobClass == kZTB_CLASS_WRITE && job->table) {
    job->table->writesPending = 1;
    _ZTB_CALL_TABLE_EVENT(base->baseId, job->table->stored.tableId, 15);
  }
  if (job->jobClass == kZTB_CLASS_READ && job->table && job->table->writesPending) job->state |= kZTB_JS_STALE;
  MEM_LLD_LINK_END(job, &q->first);
  q->count++;
  if (q->count > q->highest) q->highest = q->count;
  return job;
}

ZTBJOB* _ZTB_JOB_SUB_CREATE(ZTBJOB* parent, u16 type) {
  if (!parent || !parent->base || !parent->base->jobPool) return nullptr;
  ZTBBASE* base = parent->base;
  // Table id 0 skips the lookup and its query-only test; the sub-job then takes over the parent's
  // table pointer directly.
  ZTBJOB* job = _ZTB_JOB_NEW(base, 0, type);
  if (!job) return nullptr;
  job->table = parent->table;
  if (type == kZTB_JOB_SUB_SCAN && job->table) {  // _ZTB_JOB_NEW had no table to count on
    job->table->runningScans++;
    job->table->scanned = 1;
  }
  job->parent = parent;
  MEM_LLD_LINK_END(job, &parent->subJobs);
  return job;
}

// The abort flag is what makes _ZTB_JOB_EXECUTE end a job, so a successful end sets it too; the
// success flag tells the two apart. A later _ZTB_JOB_ABORT turns the result into a failure.
void _ZTB_JOB_FINISH(ZTBJOB* job) {
  if (job) job->flags |= kZTB_JF_ABORT | kZTB_JF_SUCCESS;
}

void _ZTB_JOB_ABORT(ZTBJOB* job) {
  if (!job) return;
  job->flags |= kZTB_JF_ABORT;
  job->flags &= ~u32(kZTB_JF_SUCCESS);
}

// Frees what the job holds but not its record. It must run before _ZTB_JOB_DISPOSE, which returns
// only the record to the pool. Pointers are cleared as they are released, so a second call finds
// nothing to free.
void _ZTB_JOB_CLEANUP(ZTBJOB* job) {
  if (!job) return;
  _ZTB_JOB_PROGRESS_END(job);  // a job that ends early closes its progress window too
  MEM_DISPOSE_PTR(&job->recordNumbers);
  job->recordNumberCount = 0;
  MEM_DISPOSE_PTR(&job->recordIds);
  job->recordIdCount = job->recordIdCapacity = 0;
  MEM_BUF_DISPOSE(&job->results);
  // A borrowed query, like a record block the job does not own below, is only forgotten here; its
  // owner frees it.
  if (!job->queryBorrowed) MEM_DISPOSE_PTR(&job->query);
  job->query = nullptr;
  MEM_DISPOSE_PTR(&job->copyBuffer);
  if (job->containerFile) _ZTB_CONT_DEL_FH(static_cast<FTREF*>(job->containerFile));
  job->containerFile = nullptr;
  if (job->ownsRecords) MEM_DISPOSE_PTR(&job->records);
  job->records = nullptr;
  if (job->type == kZTB_JOB_SUB_SCAN) {
    if (job->base && job->base->runningScans) job->base->runningScans--;
    if (job->table && job->table->runningScans) job->table->runningScans--;
    job->type = 0;  // counted back once only
  }
}

void _ZTB_JOB_DISPOSE(ZTBJOB* job) {
  if (job && job->base && job->base->jobPool) MEM_POOL_FREE(job->base->jobPool, job);
}

// The order matters: the job leaves its queue, its held data and files are written, its success is
// settled, triggers and cursors are told, sub-jobs go, the completion procedures run, and only
// then is the record freed. The job pointer is invalid afterwards.
u8 _ZTB_JOB_KILL(ZTBJOB* job) {
  if (!job) return 0;
  ZTBBASE* base = job->base;
  if (job->delay) QV_ASYNC_ABORT(static_cast<QVASYNC*>(job->delay), 0);
  job->delay = nullptr;
  while ((job->state & kZTB_JS_BUSY) && job->executor) job->executor(job);
  job->state |= kZTB_JS_NOT_RUNNABLE;
  if (job->table && job->table->writesPending) job->state |= kZTB_JS_STALE;

  u8 result = 0;
  if (job->parent) {
    MEM_LLD_UNLINK(job, &job->parent->subJobs);
  } else if (ZTBJOBQUEUE* q = _QUEUE(base, job->jobClass); q && _IN(q, job)) {
    MEM_LLD_UNLINK(job, &q->first);
    if (q->count) q->count--;
    // The resume positions must not keep pointing at a record that goes back to the pool.
    if (base->readPosition == job) base->readPosition = nullptr;
    if (base->backgroundPosition == job) base->backgroundPosition = nullptr;
    if (job->jobClass == kZTB_CLASS_WRITE && job->table && job->table->writesPending) {
      bool other = false;
      // The job is already unlinked, so this finds only other writes on the same table. The mark
      // is cleared when the last one leaves, however that job ended.
      for (ZTBJOB* j = q->first; j && !other; j = j->next) other = j->table == job->table;
      if (!other) {
        job->table->writesPending = 0;
        _ZTB_CALL_TABLE_EVENT(base->baseId, job->table->stored.tableId, 16);
      }
    }
    // Ending one of three read jobs gives 1, ending the last gives 0. Background jobs and sub-jobs
    // give 0 in any case.
    result = job->jobClass != kZTB_CLASS_BACKGROUND && q->first ? 1 : 0;
  }
  if (job->resultsPending) _ZTB_JOB_RESULT_APPEND(job, nullptr, 1);

  // A job that may have changed the table's files leaves them on stable storage before anyone
  // hears that it ended.
  if (job->table && job->type != kZTB_JOB_QUERY && job->type != kZTB_JOB_FETCH && job->type != kZTB_JOB_SUB_SCAN) {
    if (job->type == kZTB_JOB_INSERT) {
      // Records held for one write fail the job when that write fails.
      job->table->appendsHeld = 0;
      _ZTB_DISK_FLUSH_APPENDS(job->table);
      if (job->table->appendFailed) job->flags &= ~u32(kZTB_JF_SUCCESS);
      job->table->appendFailed = 0;
    }
    _ZTB_BASE_TABLE_SYNC(job->table);
  }
  // Read only after the held appends are flushed, since a failed write clears the flag. Triggers,
  // cursors and completion procedures all go by this one value.
  bool success = (job->flags & kZTB_JF_SUCCESS) != 0;
  if (success && job->table) {
    u32 tableId = _TABLE_ID(job);
    bool triggers = !(job->state & kZTB_JS_NO_TRIGGERS);
    switch (job->type) {
      case kZTB_JOB_DELETE:
        if (triggers) _ZTB_CALL_TABLE_TRIGGER(base->baseId, tableId);
        // Open cursors are told even when triggers are suppressed, here and for inserts and
        // modifies.
        _ZTB_BASE_OPEN_CURSOR_TELL_DEL(base, tableId, job->recordIds, job->recordIdCount,
                                       (job->state & kZTB_JS_CASCADED) ? 1 : 0);
        break;
      case kZTB_JOB_INSERT:
        if (triggers) _ZTB_CALL_TABLE_TRIGGER(base->baseId, tableId);
        _ZTB_BASE_OPEN_CURSOR_TELL_INS(base, tableId, job->records, u32(job->count));
        break;
      case kZTB_JOB_MODIFY:
        if (triggers) _ZTB_CALL_TABLE_TRIGGER(base->baseId, tableId);
        _ZTB_BASE_OPEN_CURSOR_TELL_MOD(base, tableId, job->records, u32(job->count));
        break;
      case kZTB_JOB_REINDEX:
        for (ZTBINDEX* index = job->table->indexes; index; index = index->next) {
          // Each index is saved before its rebuilding mark is cleared. A reindex that did not
          // succeed skips this and leaves the marks as they are.
          _ZTB_IDX_SAVE(index);
          index->rebuilding = 0;
        }
        break;
      default: break;
    }
  }
  // Remaining sub-jobs are dropped without being killed one by one, so their own completion
  // procedures are not called.
  while (ZTBJOB* sub = job->subJobs) {
    MEM_LLD_UNLINK(sub, &job->subJobs);
    sub->parent = nullptr;
    _ZTB_JOB_CLEANUP(sub);
    _ZTB_JOB_DISPOSE(sub);
  }
  // Both procedures run before clean-up, so they can still read the job's records, ids and
  // results. The second one releases a waiting _ZTB_JOB_EXECUTE_SYNC.
  if (job->completion) job->completion(job, success ? 1 : 0, job->completionRefcon);
  if (job->completion2) job->completion2(job, success ? 1 : 0, job->completion2Refcon);
  _ZTB_JOB_CLEANUP(job);
  _ZTB_JOB_DISPOSE(job);
  return result;
}

u8 _ZTB_JOB_EXECUTE(ZTBJOB* job) {
  if (!job) return 0;
  // Tested before the pause and delay, so that a paused or delayed job can still be ended.
  if (job->flags & kZTB_JF_ABORT) return _ZTB_JOB_KILL(job);
  if ((job->state & (kZTB_JS_NOT_RUNNABLE | kZTB_JS_PAUSED)) || job->delay) return 0;
  // While the connection has output queued, the job gives up its turn and reports that nothing
  // ran. The flag is cleared once the output has drained, so a later wait needs it set again.
  if (job->jobClass == kZTB_CLASS_READ && (job->flags & kZTB_JF_WAIT_OUT) && job->connection) {
    if (static_cast<CLS_PIPE*>(job->connection)->outputQueue) return 0;
    job->flags &= ~u32(kZTB_JF_WAIT_OUT);
  }
  if (job->table && job->table->writesPending) job->state |= kZTB_JS_STALE;
  // The first sub-job runs in the parent's place, so the parent's own steps resume only when its
  // sub-job list is empty. The abort flag tested above is the parent's.
  ZTBJOB* runner = job->subJobs ? job->subJobs : job;
  if (runner->executor) runner->executor(runner);
  return 1;
}

u8 _ZTB_JOB_EXECUTE_SYNC(ZTBJOB* job) {
  if (!job || !job->base) return 0;
  ZTBBASE* base = job->base;
  u32 slot = 0;
  while (slot < gSyncResults.size() && gSyncResults[slot] != 0xFF) slot++;
  if (slot == gSyncResults.size()) gSyncResults.push_back(0xFF);
  // The slot is marked as running before the job can be stepped, or an early result would be
  // overwritten. Only the second completion is taken; the first stays with the requester.
  gSyncResults[slot] = 2;
  job->completion2 = _SYNC_COMPLETION;
  job->completion2Refcon = slot;
  // A synchronous query gets its first step at once instead of waiting for its turn, but not in
  // maintenance mode, when reads are held back.
  if (job->type == kZTB_JOB_QUERY && (job->state & kZTB_JS_SYNC) && !base->maintenanceMode) {
    _ZTB_JOB_EXECUTE(job);
    // A slot still at 2 proves that the job has not ended. Once it changes, the job has been or is
    // about to be freed and must not be touched, which is why the loop below tests it again after
    // each idle call.
    if (gSyncResults[slot] == 2 && (job->flags & kZTB_JF_ABORT)) _ZTB_JOB_KILL(job);
  }
  while (gSyncResults[slot] == 2) {
    _ZTB_BASE_IDLE(base);
    if (gSyncResults[slot] == 2 && QV_CORE_USER_ABORTED()) _ZTB_JOB_ABORT(job);
  }
  u8 success = gSyncResults[slot];
  gSyncResults[slot] = 0xFF;
  return success;
}

// A job holds one delay at a time; a second request is ignored. If the delay cannot be made, its
// record is freed and the job runs on undelayed.
void _ZTB_JOB_SET_DELAY(ZTBJOB* job, const void* duration) {
  if (!job || job->delay || !duration) return;
  _DELAYREC* rec = static_cast<_DELAYREC*>(MEM_NEW_PTR(sizeof(_DELAYREC), kMEM_CLEAR));
  if (!rec) return;
  rec->base = job->base;
  rec->job = job;
  QVASYNC* entry = nullptr;
  if (!QV_ASYNC_NEW_DELAY(&entry, 0, static_cast<const QVD*>(duration), _DELAY_DONE, rec)) {
    MEM_DISPOSE_PTR(&rec);
    return;
  }
  job->delay = entry;
}

void _ZTB_JOB_IDLE_ALL(ZTBBASE* base) {
  if (!base) return;
  // Background work gets its step ahead of everything else, in maintenance mode as well.
  bool ran = _BACKGROUND_STEP(base);

  // Maintenance starts only when no write or read is queued. Once on, the mode lasts until the
  // maintenance queue is empty, even if writes and reads arrive meanwhile; they wait, because the
  // branch below returns before their turns.
  if (base->maintenance.first && !base->writeQueue.first && !base->readQueue.first) base->maintenanceMode = 1;
  if (base->maintenanceMode) {
    if (!base->maintenance.first) {
      base->maintenanceMode = 0;
    } else {
      ZTBJOB* j = base->maintenance.first;
      for (u16 i = 0; i < kMAINTENANCE_STEPS && j; i++) {
        ZTBJOB* next = j->next;
        if (_ZTB_JOB_EXECUTE(j)) ran = true;
        j = _IN(&base->maintenance, next) ? next : nullptr;
      }
      if (ran) QV_CORE_YIELD_NO_SLEEP();
      return;
    }
  }
  _NEXT_TRANSACTION(base);
  if (_WRITE_TURNS(base)) ran = true;
  if (_READ_STEPS(base)) ran = true;
  // A request waiting to begin, with no current one or one already done, also asks for a yield
  // without sleep, so that the hand-over is not held up when no job ran.
  bool waiting = base->requests && (!base->currentRequest || base->currentRequest->done);
  if (ran || waiting) QV_CORE_YIELD_NO_SLEEP();
}

// Looks at the four job queues only; transaction requests do not count. Without a base the answer
// is false.
bool ZTB_JOB_CUE_EMPTY(ZTBBASE* base) {
  return base && !base->maintenance.first && !base->writeQueue.first && !base->background.first &&
         !base->readQueue.first;
}

void ZTB_JOB_CONTINUE_CURSOR(ZTBBASE* base, u32 cursorId) {
  if (!base) return;
  for (ZTBJOB* j = base->readQueue.first; j; j = j->next) {
    if (j->cursorId == cursorId && j->query && j->receive) j->state &= u16(~kZTB_JS_PAUSED);
  }
}

// Ends the older jobs of a cursor on one connection: job id 7 marks 5 and 6 but not 7, and id 0
// marks them all. Jobs are only flagged and end when the scheduler next reaches them. True means
// that the read queue held jobs, not that one matched.
bool ZTB_JOB_ABORT_ALL_FOR_CURSOR(ZTBBASE* base, u32 cursorId, u32 jobId, void* connection) {
  if (!base || !base->readQueue.first) return false;
  for (ZTBJOB* j = base->readQueue.first; j; j = j->next) {
    if (j->connection == connection && j->cursorId == cursorId && (jobId == 0 || j->jobId < jobId)) {
      j->flags |= kZTB_JF_ABORT;
      j->flags &= ~u32(kZTB_JF_SUCCESS);
    }
  }
  return true;
}

bool _ZTB_JOB_QUEUED(ZTBBASE* base, u32 tableId, u16 type) {
  if (!base) return false;
  for (u16 c = kZTB_CLASS_MAINTENANCE; c <= kZTB_CLASS_BACKGROUND; c++) {
    // The loop covers just the four real classes, so _QUEUE gives a queue each time. Sub-jobs are
    // not seen, while a job marked to abort counts until it has been ended.
    for (ZTBJOB* j = _QUEUE(base, c)->first; j; j = j->next) {
      if (j->type == type && (tableId == 0 || _TABLE_ID(j) == tableId)) return true;
    }
  }
  return false;
}
