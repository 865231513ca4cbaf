// Jobs and the cooperative scheduler: every operation on a base's tables is a job record queued on
// the base in one of four class queues (maintenance, write, read, background) and advanced one short
// step at a time by the base's scheduler, which the base's idle hook runs on every pass of the idle
// loop. Transactions sit on top of the write queue: one request at a time is current and its write
// jobs run before any other. There are no threads and no locks: everything runs on the main thread.
#pragma once

#include "framework/qv_types.h"

struct ZTBBASE;
struct ZTBTABLE;
struct ZTBTRANSREQ;
struct MEMBUF;

// Job types (the label names them in log lines).
enum : u16 {
  kZTB_JOB_REINDEX = 1,
  kZTB_JOB_PACK = 2,
  kZTB_JOB_INSERT = 3,
  kZTB_JOB_MODIFY = 4,
  kZTB_JOB_DELETE = 5,
  kZTB_JOB_QUERY = 6,
  kZTB_JOB_FETCH = 8,
  kZTB_JOB_SUB_SCAN = 10,
  kZTB_JOB_SUB_DELETE = 11,
  kZTB_JOB_SUB_DEL_CHECK = 12,
  kZTB_JOB_FILL = 13,
  kZTB_JOB_CONTPACK = 16,
  kZTB_JOB_BACKUP = 17,
};

// Job classes: the queue a job waits in (0 for sub-jobs, which live in their parent's list).
enum : u16 {
  kZTB_CLASS_MAINTENANCE = 1,
  kZTB_CLASS_WRITE = 2,
  kZTB_CLASS_READ = 3,
  kZTB_CLASS_BACKGROUND = 4,
};

// Job flags.
enum : u32 {
  kZTB_JF_ABORT = 1,     // abort requested: the job ends at its next step
  kZTB_JF_WAIT_OUT = 2,  // wait until the connection's output has drained
  kZTB_JF_SUCCESS = 4,   // the job succeeded
};

// Job state bits.
enum : u16 {
  kZTB_JS_STALE = 0x2,          // the table had writes pending when this read job was made or stepped
  kZTB_JS_NO_DEL_CHECK = 0x4,   // delete: skip the delete check sub-job
  kZTB_JS_NO_TRIGGERS = 0x8,    // no table trigger at the end; a modify skips its record-done hook
  kZTB_JS_NOT_RUNNABLE = 0x10,  // around hook calls, and for good while the job is killed
  kZTB_JS_BUSY = 0x20,          // inside a step that spans several calls (a container move)
  kZTB_JS_MESSAGE = 0x40,       // the job carries a message text instead of records
  kZTB_JS_CONTAINERS = 0x80,    // modify: container fields of the new records are taken too
  kZTB_JS_CASCADED = 0x100,     // cascaded delete
  kZTB_JS_REFUSE_DUPS = 0x200,  // insert: refuse a duplicate unique key; modify: passed to the index
  kZTB_JS_KEEP_TIMES = 0x400,   // keep the records' time stamps
  kZTB_JS_SYNC = 0x800,         // the requester waits for the job
  kZTB_JS_FLOW = 0x1000,        // pause after each chunk of results
  kZTB_JS_PAUSED = 0x2000,      // paused until the requester asks to continue
};

// Transaction request flags.
enum : u32 {
  kZTB_TR_LET_WRITES = 1,  // while current, write jobs without a transaction may also run
  kZTB_TR_DEFER = 4,       // at the head of the queue, a later request without this goes first
  kZTB_TR_AT_CLOSE = 8,    // closing the base waits until this request has run
};

// Transaction messages.
enum : u16 {
  kZTB_TRANSACTION_BEGIN = 1,
  kZTB_TRANSACTION_CONTINUE = 2,
  kZTB_TRANSACTION_END = 3,
};

struct ZTBJOB;
typedef u8 (*ZTBJOBEXECPROC)(struct ZTBJOB* job);
typedef u8 (*ZTBJOBOUTPUTPROC)(struct ZTBJOB* parent, void* record);
typedef void (*ZTBJOBDONEPROC)(struct ZTBJOB* job, u8 success, u32 refcon);
typedef void (*ZTBJOBRECEIVEPROC)(struct ZTBJOB* job, void* records, u32 count, u8 last, u32 refcon);
// A transaction procedure: proc(request, message, data).
typedef u8 (*ZTBTRANSPROC)(struct ZTBTRANSREQ* request, u16 message, void* data);

// A transaction request, queued on its base.
typedef struct ZTBTRANSREQ {
  ZTBTRANSREQ* next;   // the base's request queue
  ZTBTRANSREQ* prev;
  u8 done;             // the requester has ended the transaction
  u32 id;              // 1 to 0xFFFFFFFD
  u32 flags;           // kZTB_TR_ above
  ZTBTRANSPROC proc;
  void* data;
} ZTBTRANSREQ;

// A job, taken zero-filled from its base's job pool.
typedef struct ZTBJOB {
  ZTBJOB* next;               // class queue or parent's sub-job list
  ZTBJOB* prev;
  ZTBJOB* subJobs;            // head of this job's sub-job list
  ZTBJOB* parent;             // the job that spawned this sub-job; none for queued jobs
  u32 cursorId;               // the cursor the job works for; 0 for the engine's own jobs
  u32 jobId;                  // the requester's number for the job
  u32 transactionId;          // the transaction its writes belong to; 0 for none
  struct ZTBBASE* base;
  struct ZTBTABLE* table;     // none for a backup
  void* progress;             // progress window of a reindex or pack
  void* connection;           // the remote connection (CLS_PIPE) of a remote request
  void* delay;                // pending one-shot delay (QVASYNC); none when not delayed
  u32 flags;                  // kZTB_JF_ above
  u32 storedLayout;           // records in the stored layout; delete: ids not found are not logged
  u16 state;                  // kZTB_JS_ above
  Str63 messageText;          // text carried for the requester (state 0x40)
  u16 type;
  u16 jobClass;               // kZTB_CLASS_ above
  u16 step;                   // the executor's own step number
  u16 indexPosition;          // insert: position in the index list; backup: copies still running
  u16 indexCount;
  void* records;              // block of records to write (insert, modify)
  u8 ownsRecords;             // the block is freed at clean-up
  void* containerFile;        // container pack: the open heap file
  u64 gapStart;               // container pack state
  u64 bytesLeft;
  u64 readPosition;
  u32 fieldId;
  u8 entryHeader[96];
  u8* copyBuffer;
  u32 copyBufferSize;
  u64 count;                  // items to process
  u64 current;                // index of the next item
  u32 recordNumber;           // slot of the record in hand
  u32 first;                  // fetch: first result; pack: the last used slot
  void* query;                // ZTBQUERY of a query job
  u8 queryBorrowed;           // the query belongs to the caller
  u32 scanPosition;           // sub-jobs: next entry of the list they walk
  u32* recordIds;             // ids to fetch or delete
  u32 recordIdCount;
  u32 recordIdCapacity;
  u8 queryFiltersIds;
  u8 idsOnly;
  u8 ownRecordNumbers;
  u32* recordNumbers;         // candidate record numbers of a query, ascending
  u32 recordNumberCount;
  struct MEMBUF* results;     // results not yet delivered
  u32 resultsPending;
  u32 resultsTotal;
  u32 resultSize;
  u32 candidates;
  u32 skippedRecords;         // query: candidates a scan could not read (the query then fails)
  u32 chunkBytes;             // results handed on in chunks of about this size; 0: at the end
  ZTBJOBEXECPROC executor;    // the step procedure of the job's type
  ZTBJOBOUTPUTPROC output;    // scan sub-jobs
  ZTBJOBDONEPROC completion;
  u32 completionRefcon;
  ZTBJOBDONEPROC completion2; // called after the first; used by synchronous execution
  u32 completion2Refcon;
  ZTBJOBRECEIVEPROC receive;  // takes query and fetch results
  u32 receiveRefcon;
} ZTBJOB;
// Jobs live only in memory, so the pool's records are as large as the job record on this host.
constexpr u32 kZTB_JOB_RECORD_SIZE = sizeof(ZTBJOB);

// "reindex", "pack", ...; "(job?)" for a type no job is made of.
const char* _ZTB_JOB_LABEL(u16 type);

// ---- making and ending jobs ----
// A job that is not yet queued, or none (logged). Table id 0: a job without table (backup).
ZTBJOB* _ZTB_JOB_NEW(struct ZTBBASE* base, u32 tableId, u16 type);
// _ZTB_JOB_NEW, then queued at the end of its class queue. This is what requesters call.
ZTBJOB* _ZTB_JOB_CREATE(struct ZTBBASE* base, u32 tableId, u16 type);
// A sub-job of the parent's base and table, linked at the end of the parent's sub-job list.
ZTBJOB* _ZTB_JOB_SUB_CREATE(ZTBJOB* parent, u16 type);
// Class and executor from the type; false for a type that has none.
bool _ZTB_JOB_INIT(ZTBJOB* job);
void _ZTB_JOB_FINISH(ZTBJOB* job);  // ends at its next step, successfully
void _ZTB_JOB_ABORT(ZTBJOB* job);   // ends at its next step, unsuccessfully
// Ends the job now; non-zero when the maintenance, write or read queue it left still holds jobs.
u8 _ZTB_JOB_KILL(ZTBJOB* job);
void _ZTB_JOB_CLEANUP(ZTBJOB* job);
void _ZTB_JOB_DISPOSE(ZTBJOB* job);
// Keeps a background job from running for a duration (a QVD).
void _ZTB_JOB_SET_DELAY(ZTBJOB* job, const void* duration);

// ---- stepping ----
// One step; non-zero when a step ran (or an aborted job was ended and its queue still holds jobs).
u8 _ZTB_JOB_EXECUTE(ZTBJOB* job);
// Runs the base until the job has ended; its success.
u8 _ZTB_JOB_EXECUTE_SYNC(ZTBJOB* job);
// One scheduler pass.
void _ZTB_JOB_IDLE_ALL(struct ZTBBASE* base);

// ---- asking about jobs ----
bool ZTB_JOB_CUE_EMPTY(struct ZTBBASE* base);
void ZTB_JOB_CONTINUE_CURSOR(struct ZTBBASE* base, u32 cursorId);
bool ZTB_JOB_ABORT_ALL_FOR_CURSOR(struct ZTBBASE* base, u32 cursorId, u32 jobId, void* connection);
// Whether a job of that type on that table (0: any) is queued in any class queue.
bool _ZTB_JOB_QUEUED(struct ZTBBASE* base, u32 tableId, u16 type);

// ---- executors (one per type; the scheduler calls them through the job) ----
u8 _ZTB_JOB_EXECUTE_REINDEX(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_PACK(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_INSERT(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_MODIFY(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_DELETE(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_QUERY(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_FETCH(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_SUB_SCAN(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_SUB_DELETE(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_SUB_DEL_CHECK(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_FILL(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_CONT_PACK(ZTBJOB* job);
u8 _ZTB_JOB_EXECUTE_BACKUP(ZTBJOB* job);
