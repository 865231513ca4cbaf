// Query planning, scan sub-jobs and their outputs, result delivery, and the delete side: the
// delete check with its relation check, the record delete sub-job and the deletion of one record.
#include "db/ztb_job_query.h"

#include <algorithm>
#include <cstring>

#include "db/ztb_base.h"
#include "db/ztb_comp.h"
#include "db/ztb_cont.h"
#include "db/ztb_disk.h"
#include "db/ztb_hook.h"
#include "db/ztb_idx.h"
#include "db/ztb_recnums.h"
#include "framework/mem.h"
#include "framework/mem_buf.h"

namespace {

// Field id under which a table's index on record ids is found, and the relStoredField value of a
// relation that refers to a record by its id.
constexpr u32 kNULL = FOURCC("NULL");
constexpr u32 kSCAN_STEP = 10;     // records a scan reads per call
constexpr u32 kID_GROWTH = 256;    // ids a deleting query's plain output makes room for at a time

// Goes through memcpy because record fields sit at arbitrary byte offsets, where a direct u32 read
// could be misaligned.
u32 _GET32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void _PUT32(void* p, u32 v) { std::memcpy(p, &v, 4); }

ZTBQUERY* _Q(ZTBJOB* job) { return static_cast<ZTBQUERY*>(job->query); }

// Returns whether the flag was already set, and _HOOK_STATE_OFF needs that value back: a nested
// pair must leave the flag set for the outer one that is still in its callback.
bool _HOOK_STATE_ON(ZTBJOB* job) {
  bool was = (job->state & kZTB_JS_NOT_RUNNABLE) != 0;
  job->state |= kZTB_JS_NOT_RUNNABLE;
  return was;
}
void _HOOK_STATE_OFF(ZTBJOB* job, bool was) {
  if (!was) job->state &= u16(~kZTB_JS_NOT_RUNNABLE);
}

// The key's values, from 4 bytes earlier for a key on the referenced record's id.
bool _KEY_VALUES(ZTBQUERY* q, ZTBQUERYKEY* key, const u8** from, const u8** to) {
  void* f = nullptr;
  void* t = nullptr;
  if (!ZTB_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, key, &f, &t)) return false;
  *from = static_cast<const u8*>(f);
  *to = static_cast<const u8*>(t);
  if (key->flags & kZTB_QK_RELID) {
    if (key->offset < 4) return false;
    *from -= 4;
    *to -= 4;
  }
  return true;
}

// The record numbers an index gives for one key (operators as the record test has them).
u32* _INDEX_NUMBERS(ZTBINDEX* index, u16 op, const u8* from, const u8* to, u32* count) {
  *count = 0;
  u32* set = nullptr;
  if (op == kZTB_QOP_RANGE) {
    set = ZTB_IDX_FIND_RECORDS_BY_RANGE(index, from, to, count);
  } else if (op == kZTB_QOP_OUTSIDE) {
    // Outside means below from or above to, which takes two lookups and a union. With from 10 and
    // to 20, the values 9 and 21 match while 10 and 20 do not.
    u32 n1 = 0, n2 = 0;
    set = ZTB_IDX_FIND_RECORDS(index, from, kZTB_OP_LESS, &n1);
    u32* above = ZTB_IDX_FIND_RECORDS(index, to, kZTB_OP_GREATER, &n2);
    _ZTB_RECNUMS_SORT(set, n1);
    _ZTB_RECNUMS_SORT(above, n2);
    // With nothing below from, the upper list becomes the result itself and must not be freed;
    // otherwise its numbers are merged into set and the block is released.
    if (!set) {
      set = above;
      n1 = n2;
    } else {
      _ZTB_RECNUMS_UNION(&set, &n1, above, n2);
      MEM_DISPOSE_PTR(&above);
    }
    *count = n1;
  } else {
    set = ZTB_IDX_FIND_RECORDS(index, from, op, count);
  }
  _ZTB_RECNUMS_SORT(set, *count);
  return set;
}

// The working field of a key when it shows a field of another table and planning may take the
// relation path.
const ZTBFIELD* _RELATION_FIELD(ZTBJOB* job, const ZTBQUERYKEY* key) {
  if (job->storedLayout || !job->table) return nullptr;
  if ((_Q(job)->flags & kZTB_QF_STORED) || (key->flags & kZTB_QK_RELID)) return nullptr;
  const ZTBFIELD* wf = _ZTB_BASE_FIELD_GET(&job->table->working, key->fieldId);
  return wf && wf->relTable ? wf : nullptr;
}

// A key with op 0 is unused. A key flagged kZTB_QK_NO_INDEX counts as not indexed even when its
// field has an index, which sends it to the record test.
bool _INDEXED(ZTBJOB* job, const ZTBQUERYKEY* key) {
  return key->op && !(key->flags & kZTB_QK_NO_INDEX) && _ZTB_BASE_TABLE_FIND_INDEX(job->table, key->fieldId);
}

// A scan of the set (own: the scan keeps the set; else it walks the job's candidates).
bool _MAKE_SCAN(ZTBJOB* job, u32* set, u32 count, ZTBJOBOUTPUTPROC output, bool own) {
  ZTBJOB* sub = _ZTB_JOB_SUB_CREATE(job, kZTB_JOB_SUB_SCAN);
  if (!sub) {
    if (own) MEM_DISPOSE_PTR(&set);
    return false;
  }
  sub->output = output;
  if (own) {
    sub->recordNumbers = set;
    sub->recordNumberCount = count;
    sub->ownRecordNumbers = 1;
    // An owned set comes on top of what an earlier scan of the same job covers, so it adds to the
    // estimate. The count is settled before the executor runs below, because the scan lowers it
    // for records that drop out.
    job->candidates += count;
  } else {
    job->candidates = count;
  }
  if ((job->state & kZTB_JS_SYNC) && !(job->flags & kZTB_JF_ABORT) && !(job->state & kZTB_JS_PAUSED)) {
    // A synchronous job gets its first step at once. That step may already finish and dispose the
    // sub-job, so sub must not be touched after this call.
    sub->executor(sub);
  }
  return true;
}

// Hands the job's candidates to a scan.
bool _SCAN_CANDIDATES(ZTBJOB* job, ZTBJOBOUTPUTPROC output) {
  return _MAKE_SCAN(job, job->recordNumbers, job->recordNumberCount, output, false);
}

// Takes ownership of set and frees the previous list, so the caller must not pass the list the job
// already holds. A null set forces the count to 0.
void _SET_CANDIDATES(ZTBJOB* job, u32* set, u32 count) {
  MEM_DISPOSE_PTR(&job->recordNumbers);
  job->recordNumbers = set;
  job->recordNumberCount = set ? count : 0;
}

u32* _ALL_RECNUMS(ZTBJOB* job, u32* count) {
  *count = 0;
  return job->table && job->table->indexes ? ZTB_IDX_GET_ALL_RECNUMS(job->table->indexes, count) : nullptr;
}

// Tells an empty table from a failed read: a null set is acceptable only if the table has no
// indexes or its first index counts zero entries.
bool _ALL_RECNUMS_OK(ZTBJOB* job, u32* set) {
  return set || !job->table->indexes || _ZTB_IDX_COUNT(job->table->indexes) == 0;
}

}  // namespace

// ---- planning ----

bool _ZTB_JOB_QUERY_SPAWN_ALL(ZTBJOB* job) {
  u32 count = 0;
  u32* set = _ALL_RECNUMS(job, &count);
  if (!_ALL_RECNUMS_OK(job, set)) return false;
  _SET_CANDIDATES(job, set, count);
  return !set || _SCAN_CANDIDATES(job, _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT);
}

bool _ZTB_JOB_QUERY_SPAWN_BY_IDs(ZTBJOB* job) {
  ZTBINDEX* ids = _ZTB_BASE_TABLE_FIND_INDEX(job->table, kNULL);
  if (!ids) return false;
  u32* set = job->recordIdCount ? static_cast<u32*>(MEM_NEW_PTR(job->recordIdCount * 4, kMEM_PTR)) : nullptr;
  if (job->recordIdCount && !set) return false;
  u32 n = 0;
  // Ids missing from the index are dropped, so n can end below recordIdCount; the block was sized
  // for the case that each id is found.
  for (u32 i = 0; i < job->recordIdCount; i++) {
    u32 number = _ZTB_IDX_FIND_RECNUM_BY_ID(ids, job->recordIds[i]);
    if (number != kZTB_RECNUM_NONE) set[n++] = number;
  }
  _ZTB_RECNUMS_SORT(set, n);
  // One id given twice is delivered once.
  n = u32(std::unique(set, set + n) - set);
  if (n == 0) MEM_DISPOSE_PTR(&set);
  _SET_CANDIDATES(job, set, n);
  if (!set) return true;
  bool test = job->queryFiltersIds && job->query;
  // The query is checked before a scan exists that would apply it. On failure the candidates
  // already belong to the job, so nothing is freed here.
  if (test && !ZTB_QUERY_CHECK(&job->table->stored, _Q(job))) return false;
  return _SCAN_CANDIDATES(job, test ? _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT : _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT);
}

// Plans for the first key that has an operator and ignores later ones. There are three routes:
// through the related table, through the field's own index, or a scan of the whole table with the
// record test. The first two need no test because the lookup has already answered the key.
bool _ZTB_JOB_QUERY_SPAWN_ONE(ZTBJOB* job) {
  ZTBQUERY* q = _Q(job);
  ZTBQUERYKEY* key = nullptr;
  for (u16 i = 0; i < q->keyCount && !key; i++) {
    if (_ZTB_QUERY_GET_Nth_KEY(q, i)->op) key = _ZTB_QUERY_GET_Nth_KEY(q, i);
  }
  if (!key) return false;
  if (const ZTBFIELD* wf = _RELATION_FIELD(job, key)) {
    u32 count = 0;
    u32* set = _ZTB_JOB_FIND_RECNUMS_FROM_RELATION_KEY(job, key, wf, &count);
    _SET_CANDIDATES(job, set, count);
    return !set || _SCAN_CANDIDATES(job, _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT);
  }
  ZTBINDEX* index = (key->flags & kZTB_QK_NO_INDEX) ? nullptr : _ZTB_BASE_TABLE_FIND_INDEX(job->table, key->fieldId);
  if (index) {
    const u8* from = nullptr;
    const u8* to = nullptr;
    if (!_KEY_VALUES(q, key, &from, &to)) return false;
    u32 count = 0;
    u32* set = _INDEX_NUMBERS(index, key->op, from, to, &count);
    // A null set with a nonzero count is taken as a failed lookup, whereas null with 0 simply
    // means that no record matches.
    if (!set && count) return false;
    _SET_CANDIDATES(job, set, count);
    return !set || _SCAN_CANDIDATES(job, _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT);
  }
  u32 count = 0;
  u32* set = _ALL_RECNUMS(job, &count);
  if (!_ALL_RECNUMS_OK(job, set)) return false;
  _SET_CANDIDATES(job, set, count);
  return !set || _SCAN_CANDIDATES(job, _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT);
}

// Combines the used keys on the lead's field into one set owned by the caller. Found stays 0 if no
// key could be looked up; found 1 with a null set means that lookups ran and matched nothing. The
// callers rely on that difference.
bool _ZTB_JOB_QUERY_SPAWN_ONE_KEY(ZTBJOB* job, ZTBINDEX* index, ZTBQUERYKEY* lead, u8* found, u32** set, u32* count) {
  ZTBQUERY* q = _Q(job);
  *found = 0;
  *set = nullptr;
  *count = 0;
  const ZTBFIELD* wf = _RELATION_FIELD(job, lead);
  bool anyUsed = false, leftToTest = false;
  for (u16 i = 0; i < q->keyCount; i++) {
    ZTBQUERYKEY* k = _ZTB_QUERY_GET_Nth_KEY(q, i);
    if (!k->op || k->fieldId != lead->fieldId) continue;
    anyUsed = true;
    if (k->flags & kZTB_QK_NO_INDEX) {
      leftToTest = true;
      continue;
    }
    u32 n = 0;
    u32* numbers = nullptr;
    if (wf && !(k->flags & kZTB_QK_RELID)) {
      numbers = _ZTB_JOB_FIND_RECNUMS_FROM_RELATION_KEY(job, k, wf, &n);
    } else {
      const u8* from = nullptr;
      const u8* to = nullptr;
      if (!_KEY_VALUES(q, k, &from, &to)) {
        // A key whose values cannot be fetched is not looked up; noting it here keeps the lead
        // from being marked as answered.
        leftToTest = true;
        continue;
      }
      numbers = _INDEX_NUMBERS(index, k->op, from, to, &n);
    }
    if (!*found) {
      *found = 1;
      *set = numbers;
      *count = numbers ? n : 0;
      continue;
    }
    // The flag on the lead key decides for the whole field whether its keys are alternatives or
    // must hold together.
    if (lead->flags & kZTB_QK_ANY) {
      _ZTB_RECNUMS_UNION(set, count, numbers, n);
      MEM_DISPOSE_PTR(&numbers);
    } else if (*count <= n) {
      _ZTB_RECNUMS_INTERSECT(set, count, numbers, n);
      MEM_DISPOSE_PTR(&numbers);
    } else {
      _ZTB_RECNUMS_INTERSECT(&numbers, &n, *set, *count);
      MEM_DISPOSE_PTR(set);
      *set = numbers;
      *count = numbers ? n : 0;
    }
  }
  // Marks the lead as settled by the index only when no key of its field was left over. _FITS
  // skips answered keys, and _ZTB_JOB_QUERY_SPAWN_MORE reads the mark to decide whether records
  // still need the test.
  if (!anyUsed || !leftToTest) lead->flags |= kZTB_QK_ANSWERED;
  return true;
}

// First tells an untouched candidate list from one that earlier keys have emptied. Without it, a
// null list after an empty intersection would be refilled by the next key.
bool _ZTB_JOB_QUERY_SPAWN_MORE_AND_IDX_RESULT(ZTBJOB* job, ZTBINDEX* index, ZTBQUERYKEY* key, u8* first) {
  u8 found = 0;
  u32* set = nullptr;
  u32 count = 0;
  _ZTB_JOB_QUERY_SPAWN_ONE_KEY(job, index, key, &found, &set, &count);
  if (!found) return true;
  if (*first) {
    *first = 0;
    _SET_CANDIDATES(job, set, count);
    return true;
  }
  if (job->recordNumberCount <= count) {
    _ZTB_RECNUMS_INTERSECT(&job->recordNumbers, &job->recordNumberCount, set, count);
    MEM_DISPOSE_PTR(&set);
  } else {
    // The new set is the shorter one, so it is reduced against the candidates and then replaces
    // them; _SET_CANDIDATES frees the old list only after it has been read.
    _ZTB_RECNUMS_INTERSECT(&set, &count, job->recordNumbers, job->recordNumberCount);
    _SET_CANDIDATES(job, set, count);
  }
  return true;
}

bool _ZTB_JOB_QUERY_SPAWN_MORE_OR_IDX_RESULT(ZTBJOB* job, ZTBINDEX* index, ZTBQUERYKEY* key) {
  u8 found = 0;
  u32* set = nullptr;
  u32 count = 0;
  _ZTB_JOB_QUERY_SPAWN_ONE_KEY(job, index, key, &found, &set, &count);
  // In a query where one matching key is enough, a key without matches adds nothing and leaves the
  // candidates as they are.
  if (!found || !set) return true;
  if (!job->recordNumbers) {
    _SET_CANDIDATES(job, set, count);
  } else {
    _ZTB_RECNUMS_UNION(&job->recordNumbers, &job->recordNumberCount, set, count);
    MEM_DISPOSE_PTR(&set);
  }
  return true;
}

// When all keys must hold, the index results are intersected and one scan runs over what remains.
// When one key is enough, the index results are united and delivered by a first scan, and a second
// scan tests the remaining records if some keys have no usable index.
bool _ZTB_JOB_QUERY_SPAWN_MORE(ZTBJOB* job) {
  ZTBQUERY* q = _Q(job);
  ZTBTABLE* t = job->table;
  u32 indexed = 0, notIndexed = 0;
  for (u16 i = 0; i < q->keyCount; i++) {
    ZTBQUERYKEY* k = _ZTB_QUERY_GET_Nth_KEY(q, i);
    if (!k->op) continue;
    if (_INDEXED(job, k)) indexed++;
    else notIndexed++;
  }
  _SET_CANDIDATES(job, nullptr, 0);
  if (!(q->flags & kZTB_QF_ANY)) {
    if (indexed) {
      u8 first = 1;
      for (u16 k = 0; k < t->stored.fieldCount && k < q->keyCount; k++) {
        ZTBQUERYKEY* key = _ZTB_QUERY_GET_Nth_KEY(q, k);
        if (!_INDEXED(job, key)) continue;
        _ZTB_JOB_QUERY_SPAWN_MORE_AND_IDX_RESULT(job, _ZTB_BASE_TABLE_FIND_INDEX(t, key->fieldId), key, &first);
        if (!first && !job->recordNumbers) return true;  // nothing can match every key
      }
    } else {
      // No key can narrow the search, so each record of the table becomes a candidate for the
      // record test.
      u32 count = 0;
      u32* set = _ALL_RECNUMS(job, &count);
      if (!_ALL_RECNUMS_OK(job, set)) return false;
      _SET_CANDIDATES(job, set, count);
    }
    if (!job->recordNumbers) return true;
    // Plain delivery skips the record test, so it is allowed only if the indexes settled the keys.
    // One unindexed key already rules it out.
    bool plain = notIndexed == 0;
    // A key left to the record test on an indexed field keeps the records from going untested.
    for (u16 i = 0; plain && i < q->keyCount; i++) {
      ZTBQUERYKEY* k = _ZTB_QUERY_GET_Nth_KEY(q, i);
      if (k->op && !(k->flags & kZTB_QK_ANSWERED) && i < t->stored.fieldCount) {
        ZTBQUERYKEY* lead = _ZTB_QUERY_GET_KEY(q, k->fieldId);
        if (!lead || !(lead->flags & kZTB_QK_ANSWERED)) plain = false;
      }
    }
    return _SCAN_CANDIDATES(job, plain ? _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT : _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT);
  }
  if (indexed) {
    for (u16 k = 0; k < t->working.fieldCount && k < q->keyCount; k++) {
      ZTBQUERYKEY* key = _ZTB_QUERY_GET_Nth_KEY(q, k);
      if (!_INDEXED(job, key)) continue;
      _ZTB_JOB_QUERY_SPAWN_MORE_OR_IDX_RESULT(job, _ZTB_BASE_TABLE_FIND_INDEX(t, key->fieldId), key);
    }
    if (job->recordNumbers && !_SCAN_CANDIDATES(job, _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT)) return false;
  }
  if (notIndexed) {
    u32 count = 0;
    u32* rest = _ALL_RECNUMS(job, &count);
    if (!_ALL_RECNUMS_OK(job, rest)) return false;
    // What the indexes delivered already is not scanned again.
    _ZTB_RECNUMS_SUBSTRACT(&rest, &count, job->recordNumbers, job->recordNumberCount);
    // This scan owns its list because the job's candidate list is still in use by the first scan.
    // If the indexes gave 3 and 7 out of 1, 3, 5, 7 and 9, the second scan walks 1, 5 and 9, and
    // the candidates go from 2 to 5.
    if (rest && !_MAKE_SCAN(job, rest, count, _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT, true)) return false;
  }
  return true;
}

// Works in two steps: the index on the shown field finds the matching related records, then the
// job table's own index on the reference field finds the records that point to each of their ids.
// The result is the union of those lists, and the caller owns it.
u32* _ZTB_JOB_FIND_RECNUMS_FROM_RELATION_KEY(ZTBJOB* job, ZTBQUERYKEY* key, const ZTBFIELD* wf, u32* count) {
  *count = 0;
  // A relation without a base id, or whose base is not found, is looked up in the job's own base.
  ZTBBASE* rb = wf->relBase ? ZTB_BASE_FIND(wf->relBase) : job->base;
  if (!rb) rb = job->base;
  ZTBTABLE* rt = rb ? _ZTB_BASE_TABLE_FIND(rb, wf->relTable) : nullptr;
  ZTBINDEX* shown = _ZTB_BASE_TABLE_FIND_INDEX(rt, wf->relField);
  ZTBFIELD* rf = rt ? _ZTB_BASE_FIELD_GET(&rt->stored, wf->relField) : nullptr;
  ZTBINDEX* refs = _ZTB_BASE_TABLE_FIND_INDEX(job->table, key->fieldId);
  if (!shown || !rf || !refs) return nullptr;
  const u8* from = nullptr;
  const u8* to = nullptr;
  if (!_KEY_VALUES(_Q(job), key, &from, &to)) return nullptr;
  // The working value is at most the related field's size: the index compares that many bytes.
  std::vector<u8> a(rf->size + 1, 0), b(rf->size + 1, 0);
  std::memcpy(a.data(), from, std::min(rf->size, key->size));
  std::memcpy(b.data(), to, std::min(rf->size, key->size));
  u32 n = 0;
  u32* related = _INDEX_NUMBERS(shown, key->op, a.data(), b.data(), &n);
  u32* result = nullptr;
  u32 c = 0;
  for (u32 i = 0; i < n; i++) {
    ZTBRECHEADER h;
    // Only the header is needed, since the reference index is searched by the related record's id
    // and not by its record number.
    if (!_ZTB_DISK_LOAD_RECORD_HEAD(rt, related[i], &h, nullptr)) continue;
    u32 m = 0;
    u32* referring = ZTB_IDX_FIND_RECORDS(refs, &h.id, kZTB_OP_EQUAL, &m);
    _ZTB_RECNUMS_SORT(referring, m);
    if (!result) {
      result = referring;
      c = referring ? m : 0;
    } else {
      _ZTB_RECNUMS_UNION(&result, &c, referring, m);
      MEM_DISPOSE_PTR(&referring);
    }
  }
  MEM_DISPOSE_PTR(&related);
  *count = result ? c : 0;
  return result;
}

// ---- scans ----

namespace {

// The list a scan walks: its own or its parent's candidates.
void _SCAN_LIST(ZTBJOB* sub, u32** list, u32* count) {
  if (sub->ownRecordNumbers || !sub->parent) {
    *list = sub->recordNumbers;
    *count = sub->recordNumberCount;
  } else {
    *list = sub->parent->recordNumbers;
    *count = sub->parent->recordNumberCount;
  }
}

// Unlinks before disposing, so the parent's sub-job list never holds a dead entry. The sub-job is
// gone afterwards, so callers may only return.
void _SUB_END(ZTBJOB* sub) {
  if (sub->parent) MEM_LLD_UNLINK(sub, &sub->parent->subJobs);
  sub->parent = nullptr;
  _ZTB_JOB_CLEANUP(sub);
  _ZTB_JOB_DISPOSE(sub);
}

bool _ADD_ID(ZTBJOB* job, u32 id, u32 growth) {
  // The block is replaced by a larger one only when it is full. With a growth of 256, the 257th id
  // moves the list to a capacity of 512. If the allocation fails, the old block and its count stay
  // intact.
  if (job->recordIdCount == job->recordIdCapacity) {
    u32 cap = job->recordIdCapacity + growth;
    u32* ids = static_cast<u32*>(MEM_NEW_PTR(cap * 4, kMEM_PTR));
    if (!ids) return false;
    if (job->recordIdCount) std::memcpy(ids, job->recordIds, job->recordIdCount * 4);
    MEM_DISPOSE_PTR(&job->recordIds);
    job->recordIds = ids;
    job->recordIdCapacity = cap;
  }
  job->recordIds[job->recordIdCount++] = id;
  return true;
}

}  // namespace

// Handles at most kSCAN_STEP records per call and keeps its place in scanPosition, so a long scan
// is spread over many calls. The sub-job disposes itself once the list is used up or the parent is
// gone.
u8 _ZTB_JOB_SUB_RECORD_SCAN(ZTBJOB* sub) {
  ZTBJOB* parent = sub->parent;
  ZTBTABLE* t = sub->table;
  u32* list = nullptr;
  u32 count = 0;
  _SCAN_LIST(sub, &list, &count);
  for (u32 done = 0; done < kSCAN_STEP && sub->scanPosition < count && parent && t; done++) {
    // The position moves on before the record is handled, so a record that is skipped or refused
    // is not met again in the next step.
    u32 n = list[sub->scanPosition++];
    if (n == kZTB_RECNUM_NONE) continue;
    const u8* r = t->workRecord;
    bool readable = _ZTB_DISK_LOAD_RECORD_TO_BUF(t, n, nullptr) && r;
    if (readable) {
      u32 flags = _GET32(r + 4);
      readable = !(flags & kZTB_RF_DELETED) && (r[kZTB_RECHEADER_FILLED] & 1);
    }
    if (!readable) {
      // A candidate that cannot be read is passed over and counted, so the query reports it
      // rather than ending as a success with records silently missing.
      parent->skippedRecords++;
      // The count is unsigned, so it is lowered only while above zero; otherwise it would wrap to
      // a huge number.
      if (parent->candidates) parent->candidates--;
      ZTB_LOG_MESSAGE("Record not readable (skipped)", nullptr, n, -1, kZTB_LOG_JOB, parent);
      continue;
    }
    if (!sub->output || !sub->output(parent, t->workRecord)) {
      // An output returns 0 to stop the scan, for instance when maxResults is reached. Moving the
      // position to the end makes the check after the loop close the sub-job.
      sub->scanPosition = count;
      break;
    }
    _SCAN_LIST(sub, &list, &count);  // an output never changes the list, but stay exact
  }
  if (sub->scanPosition >= count || !parent) _SUB_END(sub);
  return 1;
}

u8 _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT(ZTBJOB* job, void* record) {
  job->base->scanCounters[kZTB_SCAN_DELIVERED]++;
  ZTBQUERY* q = _Q(job);
  // A deleting query gathers only the ids, which are the first four bytes of each record; the
  // delete sub-jobs later work through that list.
  if (q && (q->flags & kZTB_QF_DELETE)) {
    _ADD_ID(job, _GET32(record), kID_GROWTH);
    return 1;
  }
  return _ZTB_JOB_RESULT_APPEND(job, record, 0);
}

namespace {

// Builds the working value of a relation field; false when the record cannot fit.
bool _RELATION_VALUE(ZTBJOB* job, const ZTBFIELD& sf, const ZTBFIELD& wf, const u8* raw, u8* w, bool emptyAsked,
                     bool any) {
  // Clears the value together with the flag byte behind it, so a relation that cannot be followed
  // reads as an empty field.
  std::memset(w + wf.offset, 0, wf.size + 1);
  // A field flagged kZTB_FF_RELKEY keeps the related record's id in the four bytes before its
  // value; it starts as no id and is filled in below once the related record is loaded.
  if (wf.flags & kZTB_FF_RELKEY && wf.offset >= 4) _PUT32(w + wf.offset - 4, kZTB_NO_ID);
  // Without a reference the field is empty. That rules the record out when all keys must hold,
  // unless a key asks for emptiness; when one key is enough, another field may still match.
  if (!(raw[sf.offset + sf.size] & 1)) return emptyAsked || any;
  ZTBBASE* rb = wf.relBase ? ZTB_BASE_FIND(wf.relBase) : job->base;
  if (!rb) rb = job->base;
  ZTBTABLE* rt = rb ? _ZTB_BASE_TABLE_FIND(rb, wf.relTable) : nullptr;
  ZTBINDEX* ids = rt ? rt->indexes : nullptr;
  // The lookup by id is made only if the related table's first index is the one on record ids;
  // otherwise the relation counts as not found.
  u32 n = ids && ids->field.id == kNULL ? _ZTB_IDX_FIND_RECNUM_BY_ID(ids, _GET32(raw + sf.offset)) : kZTB_RECNUM_NONE;
  ZTBFIELD* rf = n != kZTB_RECNUM_NONE ? _ZTB_BASE_FIELD_GET(&rt->stored, wf.relField) : nullptr;
  u8* related = rf ? _ZTB_DISK_LOAD_RECORD(rt, n) : nullptr;
  if (!related) return any;
  std::memcpy(w + wf.offset, related + rf->offset, std::min(rf->size, wf.size));
  w[wf.offset + wf.size] = related[rf->offset + rf->size];
  if ((wf.flags & kZTB_FF_RELKEY) && wf.offset >= 4) _PUT32(w + wf.offset - 4, _GET32(related));
  MEM_DISPOSE_PTR(&related);
  return true;
}

// Tests the stored record directly where no relations are involved. Otherwise it first builds the
// record in the working layout, with related values in place of references, and tests that.
bool _FITS(ZTBJOB* job, const u8* raw) {
  ZTBQUERY* q = _Q(job);
  ZTBTABLE* t = job->table;
  if (job->storedLayout || !(t->stored.flags & kZTB_TF_RELATIONS)) return ZTB_QUERY_RECORD_FITS(q, &t->stored, raw);
  // Static so that its memory is reused from one tested record to the next. Its contents hold only
  // until the next call.
  static std::vector<u8> w;
  w.assign(t->working.recordSize, 0);
  std::memcpy(w.data(), raw, std::min<u32>(25, t->working.recordSize));
  const bool any = (q->flags & kZTB_QF_ANY) != 0;
  // Stored and working fields are paired by position, so the loop stops at the shorter of the two
  // lists.
  for (u16 k = 1; k < t->working.fieldCount && k < t->stored.fieldCount; k++) {
    const ZTBFIELD& sf = t->stored.fields[k];
    const ZTBFIELD& wf = t->working.fields[k];
    bool used = false, emptyAsked = false;
    for (u16 i = 0; i < q->keyCount; i++) {
      ZTBQUERYKEY* key = _ZTB_QUERY_GET_Nth_KEY(q, i);
      if (key->fieldId != wf.id || !key->op || (key->flags & kZTB_QK_ANSWERED)) continue;
      used = true;
      if (key->op == kZTB_QOP_EMPTY) emptyAsked = true;
    }
    if (!wf.relTable) {
      std::memcpy(w.data() + wf.offset, raw + sf.offset, std::min(sf.size, wf.size));
      w[wf.offset + wf.size] = raw[sf.offset + sf.size];
    } else if (used && !_RELATION_VALUE(job, sf, wf, raw, w.data(), emptyAsked, any)) {
      return false;
    }
  }
  return ZTB_QUERY_RECORD_FITS(q, &t->working, w.data());
}

}  // namespace

u8 _ZTB_JOB_SUB_RECORD_SCAN_HOOK_OUTPUT_IF_FIT(ZTBJOB* job, void* record) {
  job->base->scanCounters[kZTB_SCAN_TESTED]++;
  ZTBQUERY* q = _Q(job);
  if (!q || !_FITS(job, static_cast<const u8*>(record))) {
    // The estimate began with each candidate counted as a hit, so a record that fails the test is
    // taken off again.
    if (job->candidates) job->candidates--;
    return 1;
  }
  job->base->scanCounters[kZTB_SCAN_MATCHED]++;
  if (q->flags & kZTB_QF_DELETE) {
    _ADD_ID(job, _GET32(record), 1);
    return 1;
  }
  return _ZTB_JOB_RESULT_APPEND(job, record, 0);
}

// ---- results ----

u8 _ZTB_JOB_RESULT_APPEND(ZTBJOB* job, void* record, u8 flush) {
  if (!job) return 0;
  ZTBQUERY* q = _Q(job);
  u32 size = job->resultSize ? job->resultSize : (job->table ? job->table->stored.recordSize : 0);
  if (record && size) {
    if (!job->results) {
      // Room is made for whole records, at least one. With no chunk size set and records of 100
      // bytes, 327 records or 32700 bytes fit.
      u32 chunk = std::max<u32>(1, (job->chunkBytes ? job->chunkBytes : 32768) / size);
      job->results = MEM_BUF_NEW(0, chunk * size);
      if (!job->results) return 0;
    }
    if (!MEM_BUF_ADD_MEM(job->results, record, size)) return 0;
    job->resultsPending++;
    job->resultsTotal++;
  }
  bool full = q && q->maxResults && job->resultsTotal >= q->maxResults;
  if (full) flush = 1;
  if (job->resultsPending && job->results &&
      (flush || (job->chunkBytes && u64(job->resultsPending) * size >= job->chunkBytes))) {
    u32 pending = job->resultsPending;
    // Reset before the receiver is called, so the job's bookkeeping already shows an empty buffer
    // if the callback looks at it.
    job->resultsPending = 0;
    void* data = MEM_BUF_STEAL_DATA(job->results);
    if (job->receive) _ZTB_JOB_RESULT_DELIVER(job, data, pending);
    else MEM_DISPOSE_PTR(&data);
  }
  return full ? 0 : 1;
}

// Expects job->receive to be set, which _ZTB_JOB_RESULT_APPEND checks. The job is marked as not
// runnable while the receiver is at work.
void _ZTB_JOB_RESULT_DELIVER(ZTBJOB* job, void* records, u32 count) {
  job->state |= kZTB_JS_NOT_RUNNABLE;
  // The pause is set before the callback, so a receiver that clears it during the call is not
  // overruled afterwards.
  if (job->state & kZTB_JS_FLOW) job->state |= kZTB_JS_PAUSED;
  if (job->storedLayout || !job->table) {
    job->receive(job, records, count, 0, job->receiveRefcon);
  } else {
    void* view = nullptr;
    // The receiver gets a converted copy in the view layout, so the raw block is freed here
    // whether or not the conversion succeeded. In the stored-layout branch the raw block itself is
    // handed over.
    if (_ZTB_BASE_RAW_TO_VIEW(job->table, records, &view, count)) job->receive(job, view, count, 0, job->receiveRefcon);
    MEM_DISPOSE_PTR(&records);
  }
  job->state &= u16(~kZTB_JS_NOT_RUNNABLE);
}

// ---- the delete side ----

u8 _ZTB_JOB_SUB_RECORD_DELETE_CHECK(ZTBJOB* sub) {
  ZTBJOB* parent = sub->parent;
  if (!parent || !sub->table) {
    _SUB_END(sub);
    return 1;
  }
  ZTBTABLE* t = sub->table;
  ZTBBASE* base = sub->base;
  if (sub->scanPosition < parent->recordIdCount) {
    u32 id = parent->recordIds[sub->scanPosition];
    bool keep = id != kZTB_NO_ID;
    if (keep) {
      bool was = _HOOK_STATE_ON(parent);
      u32 block = 0, position = 0;
      keep = t->indexes && ZTB_IDX_FIND_FIRST_BY_KEY(t->indexes, &id, &block, &position);
      if (keep && !(parent->state & kZTB_JS_NO_TRIGGERS)) {
        keep = !_ZTB_CALL_DELETE_INTERCEPT(base->baseId, t->stored.tableId, id);
      }
      if (keep && !(t->stored.flags & 0x10)) {
        ZTBRELCHECK check;
        // The record itself counts as visited from the start, so a chain of references that leads
        // back to it ends there.
        check.visited.push_back({t->stored.tableId, id});
        keep = _ZTB_JOB_DELETE_ONE_RECORDS_RELATIONS_CHECK(base, t->stored.tableId, id, &check);
        // Cascaded deletes are queued only when the whole check succeeded. After a refusal
        // anywhere in the chain they are all disposed, so no referring record is deleted on behalf
        // of one that stays.
        for (ZTBJOB* j : check.cascaded) {
          if (keep) {
            MEM_LLD_LINK_END(j, &base->writeQueue.first);
            base->writeQueue.count++;
            if (base->writeQueue.count > base->writeQueue.highest) base->writeQueue.highest = base->writeQueue.count;
            if (j->table) j->table->writesPending = 1;
          } else {
            _ZTB_JOB_CLEANUP(j);
            _ZTB_JOB_DISPOSE(j);
          }
        }
      }
      _HOOK_STATE_OFF(parent, was);
    }
    if (keep) {
      sub->scanPosition++;
    } else {
      // The ids are a plain block with a capacity, so the tail moves down and the count drops.
      u32 tail = parent->recordIdCount - sub->scanPosition - 1;
      std::memmove(parent->recordIds + sub->scanPosition, parent->recordIds + sub->scanPosition + 1, tail * 4);
      parent->recordIdCount--;
    }
  }
  if (sub->scanPosition >= parent->recordIdCount) _SUB_END(sub);
  return 1;
}

// Goes depth first through the records that refer to this one and prepares a delete job for each.
// It returns false as soon as one deletion is refused or a job cannot be made. Jobs prepared so
// far remain in check->cascaded, and the caller must queue or dispose them.
bool _ZTB_JOB_DELETE_ONE_RECORDS_RELATIONS_CHECK(ZTBBASE* base, u32 tableId, u32 recordId, ZTBRELCHECK* check) {
  if (!base || !check) return false;
  for (ZTBTABLE* u = base->tables; u; u = u->next) {
    const u32 uid = u->stored.tableId;
    for (u16 i = 1; i < u->working.fieldCount; i++) {
      const ZTBFIELD& wf = u->working.fields[i];
      // Only relations that store the record's id count here, since the lookup below searches for
      // recordId.
      if (wf.relTable != tableId || wf.relStoredField != kNULL || (wf.flags & 0x80)) continue;
      if (wf.relBase && wf.relBase != base->baseId) continue;
      ZTBINDEX* refs = _ZTB_BASE_TABLE_FIND_INDEX(u, wf.id);
      if (!refs) continue;
      u32 n = 0;
      u32* referring = ZTB_IDX_FIND_RECORDS(refs, &recordId, kZTB_OP_EQUAL, &n);
      bool yes = true;
      for (u32 k = 0; k < n && yes; k++) {
        ZTBRECHEADER h;
        if (!_ZTB_DISK_LOAD_RECORD_HEAD(u, referring[k], &h, nullptr)) continue;
        u32 r2 = h.id;
        if (uid == tableId && r2 == recordId) continue;
        auto seen = std::find(check->visited.begin(), check->visited.end(), std::make_pair(uid, r2));
        if (seen != check->visited.end()) continue;
        bool queued = false;
        // A referring record that a waiting delete job already lists needs neither another
        // intercept call nor a second job.
        for (ZTBJOB* j = base->writeQueue.first; j && !queued; j = j->next) {
          if (j->type != kZTB_JOB_DELETE || j->table != u) continue;
          for (u32 x = 0; x < j->recordIdCount && !queued; x++) queued = j->recordIds[x] == r2;
        }
        if (queued) continue;
        if (_ZTB_CALL_DELETE_INTERCEPT(base->baseId, uid, r2)) {
          yes = false;
          break;
        }
        // Entered before the recursion, because two records that refer to each other would
        // otherwise recurse without end.
        check->visited.push_back({uid, r2});
        if (!_ZTB_JOB_DELETE_ONE_RECORDS_RELATIONS_CHECK(base, uid, r2, check)) {
          yes = false;
          break;
        }
        // The job is made after the recursion, so records deeper in the chain come first in
        // check->cascaded. If C refers to B and B to A, deleting A queues C before B.
        ZTBJOB* cascade = _ZTB_JOB_NEW(base, uid, kZTB_JOB_DELETE);
        u32* ids = cascade ? static_cast<u32*>(MEM_NEW_PTR(4, kMEM_PTR)) : nullptr;
        if (!ids) {
          if (cascade) _ZTB_JOB_DISPOSE(cascade);
          yes = false;
          break;
        }
        ids[0] = r2;
        cascade->recordIds = ids;
        cascade->recordIdCount = cascade->recordIdCapacity = 1;
        // The check has just been made for this record and those referring to it, so the job is
        // flagged to go without another one.
        cascade->state |= kZTB_JS_CASCADED | kZTB_JS_NO_DEL_CHECK;
        check->cascaded.push_back(cascade);
      }
      MEM_DISPOSE_PTR(&referring);
      if (!yes) return false;
    }
  }
  return true;
}

// Deletes one id per call. The position advances whether or not the deletion works, so an id that
// fails does not hold up the rest.
u8 _ZTB_JOB_SUB_RECORD_DELETE(ZTBJOB* sub) {
  ZTBJOB* parent = sub->parent;
  if (parent && sub->scanPosition < parent->recordIdCount) {
    u32 id = parent->recordIds[sub->scanPosition++];
    if (id != kZTB_NO_ID) _ZTB_JOB_DELETE_ONE_RECORD(parent, id);
  }
  if (!parent || sub->scanPosition >= parent->recordIdCount) _SUB_END(sub);
  return 1;
}

bool _ZTB_JOB_DELETE_ONE_RECORD(ZTBJOB* job, u32 id) {
  ZTBTABLE* t = job->table;
  if (!t || !t->indexes) return false;
  u32 n = _ZTB_IDX_FIND_RECNUM_BY_ID(t->indexes, id);
  if (n == kZTB_RECNUM_NONE) {
    if (!job->storedLayout) ZTB_LOG_MESSAGE("Record not found in Index", nullptr, id, -1, kZTB_LOG_JOB, job);
    return false;
  }
  // The id in the loaded record is compared with the one asked for, so an index entry that points
  // to another record's slot cannot cause the wrong record to be deleted.
  if (!_ZTB_DISK_LOAD_RECORD_TO_BUF(t, n, nullptr) || _GET32(t->workRecord) != id) {
    ZTB_LOG_MESSAGE("Record not found in Datafile", nullptr, id, -1, kZTB_LOG_JOB, job);
    return false;
  }
  // The record is kept aside: the calls below read other records into the work record.
  std::vector<u8> record(t->workRecord, t->workRecord + t->stored.recordSize);
  // The disk call gets its own writable copy. The original bytes must stay unchanged, as the
  // container, index and callback steps below still read the old values from them.
  std::vector<u8> gone = record;
  if (!_ZTB_DISK_DEL_RECORD(t, gone.data(), n)) {
    ZTB_LOG_MESSAGE("Record delete from file failed", nullptr, id, -1, kZTB_LOG_JOB, job);
    return false;
  }
  // The container entries are freed once the record no longer names them: a crash in between
  // leaves unowned entries for the container pack, never a live record pointing at a free one.
  _ZTB_CONT_RECORD_DELETE(t, record.data());
  // Each index of the table must drop its entry, and the old record supplies the key values to
  // find it by.
  for (ZTBINDEX* index = t->indexes; index; index = index->next) _ZTB_IDX_DELETE(index, record.data(), n, 1);
  if (t->prefs.keepDeletedSlots) {
    if (ZTBJOB* fill = _ZTB_JOB_CREATE(job->base, t->stored.tableId, kZTB_JOB_FILL)) fill->current = n;
  }
  // Running queries must forget the number before the callback is told that the record is gone;
  // otherwise a scan would still come to a deleted slot and count it as skipped.
  _ZTB_JOB_DELETE_RECORD_FROM_QUERIES(job->base, t->stored.tableId, n);
  bool was = _HOOK_STATE_ON(job);
  _ZTB_CALL_DELETE_RECORD_DONE(job->base->baseId, t, record.data());
  _HOOK_STATE_OFF(job, was);
  return true;
}

void _ZTB_JOB_DELETE_RECORD_FROM_QUERIES(ZTBBASE* base, u32 tableId, u32 n) {
  if (!base) return;
  for (ZTBJOB* j = base->readQueue.first; j; j = j->next) {
    if (!j->table || j->table->stored.tableId != tableId) continue;
    for (ZTBJOB* sub = j->subJobs; sub; sub = sub->next) {
      if (sub->type != kZTB_JOB_SUB_SCAN) continue;
      // A scan with its own list is corrected there; any other scan walks the job's shared
      // candidates, so that list and its count are changed instead.
      u32** list = sub->ownRecordNumbers ? &sub->recordNumbers : &j->recordNumbers;
      u32* count = sub->ownRecordNumbers ? &sub->recordNumberCount : &j->recordNumberCount;
      if (!*list) continue;
      u32* end = *list + *count;
      // Only the part not yet scanned is searched, so the position stays valid. With 2, 5, 8, 11
      // and position 1, deleting 8 leaves 2, 5, 11, while deleting 2 changes nothing because it
      // was already passed.
      u32* at = std::lower_bound(*list + std::min(sub->scanPosition, *count), end, n);
      if (at == end || *at != n) continue;
      std::memmove(at, at + 1, (end - at - 1) * 4);
      (*count)--;
      if (j->candidates) j->candidates--;
    }
  }
}
