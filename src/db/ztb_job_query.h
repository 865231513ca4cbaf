// Query planning, scans, deletions and result delivery. A query job reads no records itself: its
// planning turns the query's keys into candidate record numbers, through the table's indexes
// wherever a key has one, and spawns scan sub-jobs that read the candidates, test them where
// needed and hand the matching records on in chunks. The delete side checks ids (intercept hooks,
// and the relation check that cascades a deletion to the records referring to a deleted one) and
// deletes them one per step.
#pragma once

#include <utility>
#include <vector>

#include "db/ztb_job.h"
#include "db/ztb_query.h"

struct ZTBINDEX;

// ---- planning (true: planned; false: failure, which aborts the query) ----
bool _ZTB_JOB_QUERY_SPAWN_ALL(ZTBJOB* job);
bool _ZTB_JOB_QUERY_SPAWN_ONE(ZTBJOB* job);
bool _ZTB_JOB_QUERY_SPAWN_MORE(ZTBJOB* job);
bool _ZTB_JOB_QUERY_SPAWN_BY_IDs(ZTBJOB* job);
bool _ZTB_JOB_QUERY_SPAWN_ONE_KEY(ZTBJOB* job, struct ZTBINDEX* index, ZTBQUERYKEY* key, u8* found, u32** set,
                                  u32* count);
bool _ZTB_JOB_QUERY_SPAWN_MORE_AND_IDX_RESULT(ZTBJOB* job, struct ZTBINDEX* index, ZTBQUERYKEY* key, u8* first);
bool _ZTB_JOB_QUERY_SPAWN_MORE_OR_IDX_RESULT(ZTBJOB* job, struct ZTBINDEX* index, ZTBQUERYKEY* key);
// The records of the job's table whose relation field shows a related record matching the key.
u32* _ZTB_JOB_FIND_RECNUMS_FROM_RELATION_KEY(ZTBJOB* job, ZTBQUERYKEY* key, const ZTBFIELD* field, u32* count);

// ---- sub-jobs (their parent is the job they serve) ----
u8 _ZTB_JOB_SUB_RECORD_SCAN(ZTBJOB* sub);
u8 _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT(ZTBJOB* job, void* record);
u8 _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT(ZTBJOB* job, void* record);
u8 _ZTB_JOB_SUB_RECORD_DELETE_CHECK(ZTBJOB* sub);
u8 _ZTB_JOB_SUB_RECORD_DELETE(ZTBJOB* sub);

// The state of one relation check: the records visited so far and the cascaded delete jobs made
// for them (not queued until the whole check says yes).
typedef struct ZTBRELCHECK {
  std::vector<std::pair<u32, u32>> visited;  // {table id, record id}
  std::vector<ZTBJOB*> cascaded;
} ZTBRELCHECK;
bool _ZTB_JOB_DELETE_ONE_RECORDS_RELATIONS_CHECK(struct ZTBBASE* base, u32 tableId, u32 recordId, ZTBRELCHECK* check);
bool _ZTB_JOB_DELETE_ONE_RECORD(ZTBJOB* job, u32 recordId);
void _ZTB_JOB_DELETE_RECORD_FROM_QUERIES(struct ZTBBASE* base, u32 tableId, u32 number);

// ---- results ----
// Appends a record (none: only flushes); whether more results are wanted.
u8 _ZTB_JOB_RESULT_APPEND(ZTBJOB* job, void* record, u8 flush);
void _ZTB_JOB_RESULT_DELIVER(ZTBJOB* job, void* records, u32 count);

// Base scan counters (ZTBBASE.scanCounters).
enum : u32 { kZTB_SCAN_DELIVERED = 0, kZTB_SCAN_TESTED = 1, kZTB_SCAN_MATCHED = 2 };
