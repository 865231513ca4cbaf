// Cursors: registry, life, messages to the hooks, record sets, field access and field text, the
// jobs a cursor runs on its table, the change echoes that keep its copies current.
#include "db/ztb_curs.h"

#include <algorithm>
#include <cstring>

#include "db/ztb_base.h"
#include "db/ztb_cls_client.h"
#include "db/ztb_cont.h"
#include "db/ztb_curs_resultset.h"
#include "db/ztb_hook.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "framework/dt.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/mem_buf.h"
#include "framework/qv_core_error.h"
#include "framework/qvd.h"
#include "framework/qvs.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls_adr.h"
#include "platform/os_clock.h"

// Head of the list of live cursors. ZTB_CURS_NEW and ZTB_CURS_CLONE link a cursor here before it
// mounts, and ZTB_CURS_DISPOSE takes it out. Being linked is what counts as alive:
// _ZTB_CURS_CALL_HOOK does nothing for a cursor that is not in the list, so no message can be sent
// before linking or after unlinking.
ZTBCURSOR* gCURSORS = nullptr;
// Source of the job ids for queries and fetches by id. It starts at 1 because 0 means "no job":
// messages 7 and 9 with id 0 leave a cursor's pending list alone.
u32 gQUERY_SEQ = 1;

namespace {

// Incremented before use, so the first cursor gets id 1. Jobs and callbacks carry this id instead
// of a pointer, which lets them notice that a cursor has gone.
u32 gCURSOR_SEQ = 0;

// Field id under which the record's leading id word is read and written. _ZTB_CURS_FIELD_GETDATA
// reports 4 bytes for it whatever size the description gives.
constexpr u32 kNULL_FIELD = FOURCC("NULL");
// Bit in a record's flags word (bytes 4 to 7). ZTB_CURS_SELECTION_INSERT clears it before a local
// insert, and _ZTB_CURS_ECHO_INSERT skips records that carry it unless the cursor has
// kZTB_CF_REFUSE_DUPS.
constexpr u32 kREFUSED = 0x20000000;

// Record fields may lie at any alignment, so the word is copied out instead of being read through
// a cast pointer.
u32 _RD32(const void* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

u32 _RS(const ZTBCURSOR* c) { return c->desc.recordSize; }

// Tells whether the layout keeps a "filled" byte behind its fields, judged by the last field
// alone: its end plus one byte must be exactly the record size. With a last field at offset 40 of
// size 4, a record size of 45 means yes and 44 means no.
bool _HAS_FILLED(const ZTBDESC* d) {
  if (!d->fieldCount || !d->fields) return false;
  const ZTBFIELD& last = d->fields[d->fieldCount - 1];
  return u64(last.offset) + last.size + 1 == d->recordSize;
}

void _ADDC(StringPtr s, const char* c) {
  Str255 p;
  STR_C2P(c, p);
  STR_ADD(s, p);
}

void _SETC(StringPtr s, const char* c) { STR_C2P(c, s); }

// Makes the found-set buffer when it is missing.
bool _FOUND_BUF(ZTBCURSOR* c) {
  if (c->foundSet) return true;
  c->foundSet = MEM_BUF_NEW(6 * _RS(c), 25 * _RS(c));
  return c->foundSet != nullptr;
}

u8* _FOUND_DATA(const ZTBCURSOR* c) {
  return c->foundSet ? static_cast<u8*>(MEM_BUF_GET_DATA(c->foundSet)) : nullptr;
}

// Appends copies of the records, so the caller keeps its block. Growth example with 100-byte
// records: at 4000 bytes allocated, half is 2000 and the floor of 25 records gives a step of 2500;
// at 1000000 bytes the step is 500000. The step stops growing at 64 MB. The set may move, so
// record pointers taken earlier must not be used afterwards.
bool _FOUND_APPEND(ZTBCURSOR* c, const void* records, u32 count) {
  if (!_FOUND_BUF(c)) return false;
  // The set grows by half of what it holds (at least 25 records), so a query that finds n records
  // copies them a few times, not n / 25 times.
  c->foundSet->step = std::max<u32>(25 * _RS(c), std::min<u32>(c->foundSet->allocated / 2, 64u << 20));
  if (!MEM_BUF_ADD_MEM(c->foundSet, records, count * _RS(c))) return false;
  c->foundCount += count;
  return true;
}

// Grows the selection block by n zero-filled records.
bool _SEL_GROW(ZTBCURSOR* c, u32 n) {
  // The size is worked out in 64 bits because the allocation takes a 32-bit count. With 4096-byte
  // records, a total of 1048576 records needs 4294967296 bytes, one more than fits, and is refused
  // with the old selection left intact.
  u64 bytes = u64(c->selectionCount + n) * _RS(c);
  if (bytes > 0xFFFFFFFFull) return false;
  u8* block = static_cast<u8*>(MEM_NEW_PTR(u32(bytes), kMEM_CLEAR));
  if (!block) return false;
  if (c->selection) std::memcpy(block, c->selection, u64(c->selectionCount) * _RS(c));
  MEM_DISPOSE_PTR(&c->selection);
  // The selection now lives in a new block, so pointers into the old one are dead. The added
  // records are zero throughout, id included, until a caller fills them.
  c->selection = block;
  c->selectionCount += n;
  return true;
}

// The selection and the list of ids to delete go together: whoever replaces or drops the selection
// also loses the deletions collected so far.
void _FREE_SELECTION(ZTBCURSOR* c) {
  MEM_DISPOSE_PTR(&c->selection);
  c->selectionCount = 0;
  MEM_DISPOSE_PTR(&c->deleteList);
  c->deleteCount = 0;
}

// Records a running job id, making room for three more when the list is full (0, 3, 6 and so on).
// _ZTB_CURS_LOCAL_QUERY_RECEIVE_EXT drops the records of a job whose id is not in this list, so
// the id has to be added before the job delivers.
bool _PENDING_ADD(ZTBCURSOR* c, u32 id) {
  if (c->pendingCount == c->pendingCapacity) {
    u32* grown = static_cast<u32*>(MEM_NEW_PTR((c->pendingCapacity + 3) * 4, kMEM_CLEAR));
    if (!grown) return false;
    if (c->pending) std::memcpy(grown, c->pending, c->pendingCount * 4);
    MEM_DISPOSE_PTR(&c->pending);
    c->pending = grown;
    c->pendingCapacity += 3;
  }
  c->pending[c->pendingCount++] = id;
  return true;
}

// Takes out the first entry with this id and closes the gap. An unknown id changes nothing, which
// is the case for a job that finishes after an abort has emptied the list.
void _PENDING_REMOVE(ZTBCURSOR* c, u32 id) {
  for (u32 i = 0; i < c->pendingCount; i++) {
    if (c->pending[i] != id) continue;
    std::memmove(c->pending + i, c->pending + i + 1, (c->pendingCount - i - 1) * 4);
    c->pendingCount--;
    return;
  }
}

bool _HAS_RESULTSET(const ZTBCURSOR* c) { return c->query && (c->query->flags & kZTB_QF_RESULTSET); }

// Binary search of an id among ascending ids.
bool _ID_AMONG(const u32* ids, u32 count, u32 id) {
  // Needs ascending ids, otherwise entries are missed. Among {3, 8, 12} a search for 12 looks at
  // index 1 (8, too small), moves lo to 2 and finds it there. An empty list leaves the loop at
  // once and answers false.
  u32 lo = 0, hi = count;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (ids[mid] == id) return true;
    if (ids[mid] < id) lo = mid + 1; else hi = mid;
  }
  return false;
}

// Binary search of an id among records sorted by id; the record or none.
const u8* _RECORD_AMONG(const u8* records, u32 count, u32 rs, u32 id) {
  // The id is the first word of each record, and the records must be sorted by it in ascending
  // order. The answer points into the caller's block and lives only as long as that does.
  u32 lo = 0, hi = count;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    u32 v = _RD32(records + u64(mid) * rs);
    if (v == id) return records + u64(mid) * rs;
    if (v < id) lo = mid + 1; else hi = mid;
  }
  return nullptr;
}

// Sets the cursor up on its first mount only. A later mount keeps the query and sort keys the
// cursor already has and tells the hooks so through w[5] = 1. A clone copies mountedBefore from
// its source, so the clone of a mounted cursor also counts as mounted again.
void _ON_MOUNT(ZTBCURSOR* c, ZTBCURSMSG* block) {
  if (!c->mountedBefore) {
    if (c->flags & kZTB_CF_STORED) c->desc.flags |= 0x20000000;
    if ((c->flags & kZTB_CF_EMPTY_QUERY) && !c->query) c->query = ZTB_QUERY_NEW(&c->desc);
    if (c->desc.fieldCount > 1 && c->desc.fields) {
      for (u16 i = 0; i < c->desc.fieldCount; i++) {
        // The first field marked for default sorting becomes the ascending sort key, and the
        // search ends there. This only adds the key; no record is put in order until ZTB_CURS_SORT
        // runs with operation 1.
        if (c->desc.fields[i].flags & kZTB_FF_DEFAULT_SORT) {
          ZTB_CURS_SORT(c, 0, c->desc.fields[i].id, 0, 2);
          break;
        }
      }
    }
  } else {
    block->w[5] = 1;
  }
  c->mounted = 1;
  c->mountedBefore = 1;
}

void _RESTRING_U(u32 v, StringPtr text) { NUM_TO_STRING(i64(v), text); }

void _TIME_TEXT(const void* value, StringPtr text) {
  QVT t;
  std::memcpy(&t, value, sizeof(QVT));
  QVT_TO_STRING(&t, 0, 1, 1, 1, text);
}

u32 _QVT_DAY(const void* value) {
  QVT t;
  std::memcpy(&t, value, sizeof(QVT));
  return t.day;
}

}  // namespace

// ---- registry and properties ----

ZTBCURSOR* ZTB_CURS_GET_NEW() { return static_cast<ZTBCURSOR*>(MEM_NEW_PTR(sizeof(ZTBCURSOR), kMEM_CLEAR)); }

// Compares addresses and never reads through the argument, so it may be asked about a pointer
// whose cursor has already been disposed. A new cursor can land on the same address, which is why
// code that calls hooks also compares the cursor id.
bool _ZTB_CURS_EXISTS(const ZTBCURSOR* cursor) {
  if (!cursor) return false;
  for (ZTBCURSOR* c = gCURSORS; c; c = c->next) {
    if (c == cursor) return true;
  }
  return false;
}

// Job callbacks use this to turn the id they carry back into a cursor. A cursor disposed in the
// meantime gives nullptr and the callback then has nothing to deliver to.
ZTBCURSOR* ZTB_CURS_FIND_BY_ID(u32 cursorId) {
  for (ZTBCURSOR* c = gCURSORS; c; c = c->next) {
    if (c->cursorId == cursorId) return c;
  }
  return nullptr;
}

// The field belongs to the cursor's own copy of the description. A mount or a description arriving
// with a query frees that copy, so the pointer must not be kept across either.
ZTBFIELD* ZTB_CURS_GET_FIELD(ZTBCURSOR* cursor, u32 fieldId) {
  return cursor ? _ZTB_BASE_FIELD_GET(&cursor->desc, fieldId) : nullptr;
}

u32 ZTB_CURS_GET_TABLE_FLAGS(ZTBCURSOR* cursor) { return cursor ? cursor->desc.flags : 0; }

ZTBQUERY* ZTB_CURS_GET_QUERY(ZTBCURSOR* cursor) { return cursor ? cursor->query : nullptr; }

// The cursor takes ownership of the query and disposes it later. The previous query is disposed
// unless it is the same object, so setting the current query again does no harm.
void ZTB_CURS_SET_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query) {
  if (!cursor) return;
  if (cursor->query != query) ZTB_QUERY_DISPOSE(&cursor->query);
  cursor->query = query;
}

// Builds a new array with the hook at its end, so hooks are called in the order they were added.
// The same proc and refcon added twice are called twice, and ZTB_CURS_REM_HOOK takes away one of
// them per call.
bool ZTB_CURS_ADD_HOOK(ZTBCURSOR* cursor, ZTBCURSHOOKPROC proc, u32 refcon) {
  if (!cursor || !proc) return false;
  auto* grown = static_cast<ZTBCURSHOOK*>(MEM_NEW_PTR((cursor->hookCount + 1u) * u32(sizeof(ZTBCURSHOOK)), kMEM_CLEAR));
  if (!grown) return false;
  if (cursor->hooks) std::memcpy(grown, cursor->hooks, cursor->hookCount * sizeof(ZTBCURSHOOK));
  MEM_DISPOSE_PTR(&cursor->hooks);
  cursor->hooks = grown;
  cursor->hooks[cursor->hookCount++] = ZTBCURSHOOK{proc, refcon};
  return true;
}

bool ZTB_CURS_REM_HOOK(ZTBCURSOR* cursor, ZTBCURSHOOKPROC proc, u32 refcon) {
  if (!_ZTB_CURS_EXISTS(cursor)) return false;
  for (u16 i = 0; i < cursor->hookCount; i++) {
    if (cursor->hooks[i].proc != proc || cursor->hooks[i].refcon != refcon) continue;
    std::memmove(cursor->hooks + i, cursor->hooks + i + 1, (cursor->hookCount - i - 1u) * sizeof(ZTBCURSHOOK));
    cursor->hookCount--;
    return true;
  }
  return false;
}

bool ZTB_CURS_SET_USER_ACCESS(ZTBCURSOR* cursor, u32 bits) {
  if (!cursor) return false;
  cursor->userAccess = bits;
  return true;
}

bool ZTB_CURS_SET_TRANSACTION(ZTBCURSOR* cursor, u32 transactionId) {
  if (!cursor) return false;
  cursor->transactionId = transactionId;
  return true;
}

// Bit 1 of the user's access grants each of the four actions, otherwise the action needs its own
// bit. Table flags can still forbid 12, 13 and 14: 0x80 blocks all three, 0x4, 0x2 and 0x1 one
// each. A new cursor (access 0xFFFFFFFF) on a table with flag 0x4 may do 11, 13 and 14 but not 12.
bool ZTB_CURS_GET_ACTION_ACCESS(ZTBCURSOR* cursor, i16 action) {
  if (!cursor) return false;
  u32 u = cursor->userAccess, f = cursor->desc.flags;
  switch (action) {
    case 11: return (u & 2) || (u & 1);
    case 12: return ((u & 8) || (u & 1)) && !(f & 0x80) && !(f & 0x4);
    case 13: return ((u & 16) || (u & 1)) && !(f & 0x80) && !(f & 0x2);
    case 14: return ((u & 4) || (u & 1)) && !(f & 0x80) && !(f & 0x1);
    default: return false;
  }
}

// ---- life ----

bool _ZTB_CURS_LOCAL_MOUNT(ZTBCURSOR* cursor, u32 tableId, u8 tell) {
  ZTBBASE* base = ZTB_BASE_FIND(cursor->baseId);
  ZTBTABLE* table = base ? _ZTB_BASE_TABLE_FIND(base, tableId) : nullptr;
  if (!table) return false;
  const ZTBDESC* src = &table->working;
  // The stored layout is used when asked for, and also when the table has no relations. In the
  // second case the flag is set on the cursor, because jobs later read it to learn which layout
  // the cursor's records have.
  if ((cursor->flags & kZTB_CF_STORED) || !(table->stored.flags & kZTB_TF_RELATIONS)) {
    cursor->flags |= kZTB_CF_STORED;
    src = &table->stored;
  }
  _ZTB_BASE_DESC_FREE(&cursor->desc);
  if (!_ZTB_BASE_DESC_COPY(src, &cursor->desc)) return false;
  if (!_ZTB_BASE_OPEN_CURSOR_ADD(base, cursor->cursorId, tableId, nullptr, nullptr, cursor->flags, nullptr)) {
    _ZTB_BASE_DESC_FREE(&cursor->desc);
    return false;
  }
  if (tell) _ZTB_CURS_CALL_HOOK(cursor, 14, 0, 0);
  return true;
}

// Without a table or base id, or with kZTB_CF_UNMOUNTED, the cursor comes back linked but without
// a description. Otherwise it is mounted, remotely with a client and locally without, and a failed
// mount gives nullptr. The caller owns the result and ends it with ZTB_CURS_DISPOSE.
ZTBCURSOR* ZTB_CURS_NEW(u32 baseId, u32 tableId, u32 flags, CLS_CLIENT* client, ZTBCURSHOOKPROC hook, u32 refcon) {
  ZTBCURSOR* c = ZTB_CURS_GET_NEW();
  if (!c) return nullptr;
  c->client = client;
  c->flags = flags;
  c->baseId = baseId;
  c->cursorId = ++gCURSOR_SEQ;
  c->userAccess = 0xFFFFFFFF;
  if (hook) ZTB_CURS_ADD_HOOK(c, hook, refcon);
  // Linking has to come before mounting: the mount sends message 14, which also does the cursor's
  // first setup, and messages to unlinked cursors are ignored.
  MEM_LLD_LINK_BEFORE(c, &gCURSORS);
  if (!tableId || !baseId || (flags & kZTB_CF_UNMOUNTED)) return c;
  // Kept aside because c may be gone after the mount. Looking the id up again is the only way to
  // tell without reading the cursor's memory.
  const u32 id = c->cursorId;
  bool ok = client ? _ZTB_CLS_CURS_MOUNT(c, tableId, (flags & kZTB_CF_NO_WAIT) ? 0 : 1)
                   : _ZTB_CURS_LOCAL_MOUNT(c, tableId);
  if (ZTB_CURS_FIND_BY_ID(id) != c) return nullptr;  // a hook disposed it while it mounted
  if (!ok) {
    // A server that answered after the waits gave up would keep the cursor registered.
    if (client) _ZTB_CLS_CURS_UNMOUNT(c);
    MEM_LLD_UNLINK(c, &gCURSORS);
    _ZTB_BASE_DESC_FREE(&c->desc);
    MEM_DISPOSE_PTR(&c->pending);
    MEM_DISPOSE_PTR(&c->hooks);
    MEM_DISPOSE_PTR(&c);
  }
  return c;
}

namespace {
// Makes a cursor, gives it a query and runs that to the end before returning. The value of how
// picks the query: 0 all records, 1 by field value, 2 by record id. An op of 0 leaves the key type
// as ZTB_QUERY_BY_FIELD made it. Callers get nullptr both on failure and when nothing was found,
// so a cursor they receive has at least one record.
ZTBCURSOR* _READY(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 flags, int how, u32 fieldId, const void* value,
                  u32 recordId, u16 op = 0) {
  ZTBCURSOR* c = ZTB_CURS_NEW(baseId, tableId, flags, client, nullptr, 0);
  if (!c) return nullptr;
  ZTBQUERY* q = how == 0 ? ZTB_QUERY_NEW(&c->desc)
              : how == 1 ? ZTB_QUERY_BY_FIELD(&c->desc, fieldId, value)
                         : ZTB_QUERY_BY_RECID(&c->desc, recordId);
  if (q && op) ZTB_QUERY_SET_KEY_TYPE(q, fieldId, op);
  ZTB_CURS_SET_QUERY(c, q);
  if (!q || !ZTB_CURS_QUERY(c, nullptr, 1) || !c->foundCount) ZTB_CURS_DISPOSE(&c);
  return c;
}
}  // namespace

ZTBCURSOR* ZTB_CURS_NEW_BY_ALL(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 flags) {
  return _READY(baseId, tableId, client, flags, 0, 0, nullptr, 0);
}

ZTBCURSOR* ZTB_CURS_NEW_BY_FIELD(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 fieldId, void* value, u32 flags) {
  return _READY(baseId, tableId, client, flags, 1, fieldId, value, 0);
}

ZTBCURSOR* ZTB_CURS_NEW_BY_FIELD_EXTENDED(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 fieldId, void* value,
                                          u16 op, u32 flags) {
  return _READY(baseId, tableId, client, flags, 1, fieldId, value, 0, op);
}

namespace {
// A copy of n bytes, none for none; *ok turns false when a copy that was asked for fails.
void* _COPY_PART(const void* p, u64 n, bool* ok) {
  if (!p || !n) return nullptr;
  void* c = n <= 0xFFFFFFFFu ? MEM_COPY_MEM(p, u32(n), kMEM_PTR) : nullptr;
  if (!c) *ok = false;
  return c;
}

// Releases what a clone owns before it is linked anywhere.
void _CLONE_FREE(ZTBCURSOR* c) {
  _FREE_SELECTION(c);
  ZTB_QUERY_DISPOSE(&c->query);
  MEM_DISPOSE_PTR(&c->sortKeys);
  MEM_BUF_DISPOSE(&c->foundSet);
  MEM_DISPOSE_PTR(&c->hooks);
  _ZTB_BASE_DESC_FREE(&c->desc);
  MEM_DISPOSE_PTR(&c);
}
}  // namespace

// Copies the whole structure and then replaces each pointer it owns, since a pointer left shared
// would be freed twice. The bits of parts choose what is copied: 1 found set, 2 selection, 4
// delete list, 8 hooks, 16 sort keys. With parts 17 the clone has the found records and sort keys
// but no hooks. Base id, access bits and transaction come along in any case.
ZTBCURSOR* ZTB_CURS_CLONE(ZTBCURSOR* source, u32 parts, u32 flags) {
  if (!_ZTB_CURS_EXISTS(source)) return nullptr;
  ZTBCURSOR* c = ZTB_CURS_GET_NEW();
  if (!c) return nullptr;
  std::memcpy(c, source, sizeof(ZTBCURSOR));
  c->next = c->prev = nullptr;
  c->desc.fields = nullptr;
  // Whether the layout is the stored one and whether the cursor is unmounted follow the source:
  // the copied records are in the source's layout and would be misread under another. The other
  // flags come from the caller.
  c->flags = (flags & ~kZTB_CF_STORED) | (source->flags & kZTB_CF_STORED) | (source->flags & kZTB_CF_UNMOUNTED);
  const u32 rs = _RS(source);
  bool ok = true;
  c->foundSet = nullptr;
  c->foundCount = 0;
  if ((parts & 1) && source->foundSet) {
    c->foundSet = MEM_BUF_COPY(source->foundSet);
    // The count is taken over only together with the buffer, so a failed copy leaves an empty
    // found set instead of a count without records. The parts below follow the same rule.
    if (c->foundSet) c->foundCount = source->foundCount;
  }
  c->selection = (parts & 2) ? static_cast<u8*>(_COPY_PART(source->selection, u64(source->selectionCount) * rs, &ok)) : nullptr;
  c->selectionCount = c->selection ? source->selectionCount : 0;
  c->deleteList = (parts & 4) ? static_cast<u32*>(_COPY_PART(source->deleteList, u64(source->deleteCount) * 4, &ok)) : nullptr;
  c->deleteCount = c->deleteList ? source->deleteCount : 0;
  c->hooks = (parts & 8) ? static_cast<ZTBCURSHOOK*>(_COPY_PART(source->hooks, u64(source->hookCount) * sizeof(ZTBCURSHOOK), &ok)) : nullptr;
  c->hookCount = c->hooks ? source->hookCount : 0;
  c->sortKeys = (parts & 16) ? static_cast<ZTBSORTKEY*>(_COPY_PART(source->sortKeys, u64(source->sortKeyCount) * sizeof(ZTBSORTKEY), &ok)) : nullptr;
  c->sortKeyCount = c->sortKeys ? source->sortKeyCount : 0;
  // An unmounted clone stands alone: no client, no query, and a description copied from the source
  // instead of fetched from a table.
  if (c->flags & kZTB_CF_UNMOUNTED) {
    c->client = nullptr;
    c->query = nullptr;
  } else {
    c->query = source->query ? ZTB_QUERY_CLONE(source->query) : nullptr;
  }
  c->cursorId = ++gCURSOR_SEQ;
  // Jobs started by the source deliver to the source's id, so the clone starts with an empty
  // pending list of its own.
  c->pending = nullptr;
  c->pendingCount = c->pendingCapacity = 0;
  c->resultCount = 0;
  if (c->flags & kZTB_CF_UNMOUNTED) {
    if (!_ZTB_BASE_DESC_COPY(&source->desc, &c->desc)) {
      c->desc.fields = nullptr;
      _CLONE_FREE(c);
      return nullptr;
    }
    MEM_LLD_LINK_BEFORE(c, &gCURSORS);
    _ZTB_CURS_CALL_HOOK(c, 14, 0, 0);
    return c;
  }
  MEM_LLD_LINK_BEFORE(c, &gCURSORS);
  const u32 id = c->cursorId;
  const bool mounted = c->client ? _ZTB_CLS_CURS_MOUNT(c, source->desc.tableId, 1, 0)
                                 : _ZTB_CURS_LOCAL_MOUNT(c, source->desc.tableId, 0);
  if (ZTB_CURS_FIND_BY_ID(id) != c) return nullptr;  // a hook disposed it while it mounted
  if (!mounted) {
    if (c->client) _ZTB_CLS_CURS_UNMOUNT(c);
    MEM_LLD_UNLINK(c, &gCURSORS);
    _CLONE_FREE(c);
    return nullptr;
  }
  // A remote mount waits, and the source's hooks may have disposed it meanwhile.
  const ZTBDESC* d = _ZTB_CURS_EXISTS(source) ? &source->desc : nullptr;
  // The mount brought a fresh description, without flags that were set only on the source's
  // fields. They are added by field id, not by position. Flags are only ever added here: 0x1 from
  // the table and 0x4 from the source give 0x5.
  for (u16 i = 0; i < c->desc.fieldCount; i++) {
    ZTBFIELD* f = &c->desc.fields[i];
    const ZTBFIELD* sf = d && d->fields ? _ZTB_BASE_FIELD_GET(d, f->id) : nullptr;
    if (sf) f->flags |= sf->flags;
  }
  _ZTB_CURS_CALL_HOOK(c, 14, 0, 0);
  (void)ok;
  return c;
}

ZTBCURSOR* ZTB_CURS_NEW_BY_ID(u32 baseId, u32 tableId, CLS_CLIENT* client, u32 recordId, u32 flags) {
  return _READY(baseId, tableId, client, flags, 2, 0, nullptr, recordId);
}

// Ends a cursor and clears the caller's pointer. A pointer that is not in the registry is left
// alone. Running queries are aborted first and message 15 goes out while the cursor is still
// linked and whole, so hooks can still read its records. Only then is it unlinked, signed off at
// its server or base, and freed.
void ZTB_CURS_DISPOSE(ZTBCURSOR** cursor) {
  if (!cursor || !_ZTB_CURS_EXISTS(*cursor)) return;
  ZTBCURSOR* c = *cursor;
  if (c->pendingCount) ZTB_CURS_QUERY_ABORT(c, 0);
  _ZTB_CURS_CALL_HOOK(c, 15, 0, 0);
  if (!_ZTB_CURS_EXISTS(c)) {  // a hook disposed it meanwhile
    *cursor = nullptr;
    return;
  }
  MEM_LLD_UNLINK(c, &gCURSORS);
  _FREE_SELECTION(c);
  // A cursor flagged as unmounted has no registration to take back. The others sign off where they
  // were mounted, at the server or in the local base's list of open cursors.
  if (!(c->flags & kZTB_CF_UNMOUNTED) && c->client) {
    _ZTB_CLS_CURS_UNMOUNT(c);
  } else if (!(c->flags & kZTB_CF_UNMOUNTED)) {
    ZTBBASE* base = ZTB_BASE_FIND(c->baseId);
    if (base) _ZTB_BASE_OPEN_CURSOR_DEL(base, c->cursorId, nullptr);
  }
  // A local result set is stored under the cursor's id and would be left behind, because no later
  // cursor takes over that id.
  if (_HAS_RESULTSET(c) && !c->client) _ZTB_CURS_RESULTSET_DELETE(c->baseId, 0, c->cursorId);
  ZTB_QUERY_DISPOSE(&c->query);
  MEM_DISPOSE_PTR(&c->sortKeys);
  MEM_BUF_DISPOSE(&c->foundSet);
  MEM_DISPOSE_PTR(&c->hooks);
  _ZTB_BASE_DESC_FREE(&c->desc);
  MEM_DISPOSE_PTR(&c->pending);
  MEM_DISPOSE_PTR(&c);
  *cursor = nullptr;
}

// Does the cursor's own bookkeeping for a message, packs a and b into the message block, and calls
// the hooks in order. The answer is the OR of all their results, 0 without hooks. Any hook may
// dispose the cursor, so a caller that goes on using it afterwards must first check that it still
// exists.
u32 _ZTB_CURS_CALL_HOOK(ZTBCURSOR* cursor, u16 message, uintptr_t a, uintptr_t b) {
  if (!_ZTB_CURS_EXISTS(cursor)) return 0;
  const u32 id = cursor->cursorId;
  ZTBCURSMSG block{};
  // This part runs even for a cursor without hooks: the list of pending jobs, sorting after a
  // query and the setup at mount depend on these messages being sent. Sending message 7 is what
  // registers a query job, so it must come before the job runs.
  switch (message) {
    case 7:
      if (a) _PENDING_ADD(cursor, u32(a));
      break;
    case 9:
      if (a) _PENDING_REMOVE(cursor, u32(a));
      if (cursor->flags & kZTB_CF_RESORT) ZTB_CURS_SORT(cursor, 0, 0, 1, 1);
      break;
    case 10:
      block.w[5] = 1;
      // After an abort no job counts as running, so chunks that still arrive from one are thrown
      // away on receipt.
      cursor->pendingCount = 0;
      if (cursor->flags & kZTB_CF_RESORT) ZTB_CURS_SORT(cursor, 0, 0, 1, 1);
      break;
    case 14: _ON_MOUNT(cursor, &block); break;
    default: break;
  }
  if (!cursor->hookCount || !cursor->hooks) return 0;
  switch (message) {
    case 1:
      block.w[0] = b;
      block.w[2] = a;
      if (b) block.w[4] = reinterpret_cast<uintptr_t>(ZTB_CURS_GET_FIELD(cursor, u32(b)));
      break;
    case 2: block.w[3] = a; break;
    case 3:
    case 4:
      // For messages 3 and 4, a is the record's index and b the field id. With b 0 the whole
      // record is meant and w[4] stays empty.
      block.w[2] = a;
      if (b) block.w[4] = reinterpret_cast<uintptr_t>(ZTB_CURS_GET_FIELD(cursor, u32(b)));
      break;
    case 5:
    case 6:
    case 8: block.w[1] = a; break;
    case 9: block.w[5] = b; break;
    case 11:
    case 12:
    case 13:
    case 17: block.w[0] = a; break;
    case 18:
    case 19:
    case 20:
      block.w[1] = a;
      block.w[0] = b;
      break;
    case 25: block.w[5] = a; break;
    case 26:
    case 27:
    case 28: block.w[2] = a; break;
    default: break;
  }
  u32 result = 0;
  // The count and the array are read again on each round and the entry is copied before the call,
  // because a hook may add hooks and thereby replace the array. Each hook gets its own copy of the
  // block, so what one writes into it does not reach the next.
  for (u16 i = 0; i < cursor->hookCount; i++) {
    ZTBCURSHOOK h = cursor->hooks[i];
    u32 start = OS_CLOCK_TICKS();
    ZTBCURSMSG each = block;
    result |= h.proc(cursor, message, &each, h.refcon);
    // Checks address and id, since a hook could dispose this cursor and create another at the same
    // address. Nothing of the cursor may be touched after this test fails.
    if (!_ZTB_CURS_EXISTS(cursor) || cursor->cursorId != id) return result;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x20 it
    // gives 48. Above 30 ticks the call is reported with the low 32 bits of the hook's address and
    // the message number; exactly 30 is not reported.
    u32 took = OS_CLOCK_TICKS() - start;
    if (took > 30) {
      Str255 text;
      HEX_LONG2STRING_UPPER(u32(reinterpret_cast<uintptr_t>(h.proc)), text);
      _ADDC(text, ", msg = ");
      STR_ADD_NUM(text, message);
      Str255 where, tag;
      _SETC(where, "Hook took long _ZTB_CURS_CALL_HOOK");
      _SETC(tag, "ZTB5");
      QV_CORE_MESSAGE(where, i32(took), text, tag, 0, 2);
    }
  }
  return result;
}

// ---- records ----

u32 ZTB_CURS_RECORD_COUNT(ZTBCURSOR* cursor, u8 set) {
  if (!cursor) return 0;
  return set ? cursor->selectionCount : cursor->foundCount;
}

// Answers nullptr for an index past the end. The pointer leads straight into the set, so writes
// change the cursor's copy, and it becomes invalid as soon as the set grows, shrinks or is
// replaced.
u8* ZTB_CURS_RECORD_GET_Nth(ZTBCURSOR* cursor, u8 set, u32 n) {
  if (!cursor || n >= ZTB_CURS_RECORD_COUNT(cursor, set)) return nullptr;
  u8* data = set ? cursor->selection : _FOUND_DATA(cursor);
  return data ? data + u64(n) * _RS(cursor) : nullptr;
}

u8* _ZTB_CURS_RECORD_GETDATA(ZTBCURSOR* cursor, u8 set, u32 n) { return ZTB_CURS_RECORD_GET_Nth(cursor, set, n); }

// kZTB_NO_ID stands for "no such record", so callers can pass the result on without checking the
// index: ZTB_CURS_RECORD_DELETE_BY_ID refuses that id.
u32 ZTB_CURS_RECORD_GET_ID(ZTBCURSOR* cursor, u8 set, u32 n) {
  u8* r = ZTB_CURS_RECORD_GET_Nth(cursor, set, n);
  return r ? _RD32(r) : kZTB_NO_ID;
}

u32 ZTB_CURS_RECORD_GET_FLAGS(ZTBCURSOR* cursor, u8 set, u32 n) {
  u8* r = ZTB_CURS_RECORD_GET_Nth(cursor, set, n);
  return r ? _RD32(r + 4) : 0;
}

// Replaces the found records. With copy set the records are copied and stay the caller's; without
// it the buffer takes over the block itself and the caller must not free it. The records have to
// be in the cursor's layout, since only their count is given.
void ZTB_CURS_FOUND_SET(ZTBCURSOR* cursor, void* records, u32 count, u8 copy) {
  if (!cursor) return;
  if (!cursor->foundSet) cursor->foundSet = MEM_BUF_NEW(0, 25 * _RS(cursor));
  if (!cursor->foundSet) return;
  if (copy) {
    MEM_BUF_SET_DATASIZE(cursor->foundSet, 0);
    cursor->foundCount = 0;
    if (records && count) _FOUND_APPEND(cursor, records, count);
  } else {
    MEM_BUF_SET_DATA(cursor->foundSet, records);
    cursor->foundCount = records ? count : 0;
    MEM_BUF_SET_DATASIZE(cursor->foundSet, cursor->foundCount * _RS(cursor));
  }
  _ZTB_CURS_CALL_HOOK(cursor, 5, cursor->foundCount, 0);
}

// Takes over the block, which must come from the MEM allocator because it is later released with
// MEM_DISPOSE_PTR. The old selection is freed before the new one is set, so the current selection
// block must not be passed in. The delete list is dropped as well.
void ZTB_CURS_SELECTION_SET(ZTBCURSOR* cursor, void* records, u32 count) {
  if (!cursor) return;
  _FREE_SELECTION(cursor);
  cursor->selection = static_cast<u8*>(records);
  cursor->selectionCount = records ? count : 0;
  _ZTB_CURS_CALL_HOOK(cursor, 6, cursor->selectionCount, 0);
}

void ZTB_CURS_DATA_DISPOSE(ZTBCURSOR* cursor, u8 set) {
  if (!cursor) return;
  if (set) {
    bool had = cursor->selectionCount != 0;
    _FREE_SELECTION(cursor);
    if (had) _ZTB_CURS_CALL_HOOK(cursor, 6, 0, 0);
  } else if (cursor->foundCount) {
    // The found buffer itself is kept at size 0 for the next query. Message 5 goes out only if
    // there were records, so emptying an empty set is silent.
    cursor->foundCount = 0;
    if (cursor->foundSet) MEM_BUF_SET_DATASIZE(cursor->foundSet, 0);
    _ZTB_CURS_CALL_HOOK(cursor, 5, 0, 0);
  }
}

void ZTB_CURS_DATA_REMOVE_ONE(ZTBCURSOR* cursor, u8 set, u32 n) {
  if (!ZTB_CURS_RECORD_GET_Nth(cursor, set, n)) return;
  const u32 rs = _RS(cursor);
  if (set) {
    // Closes the gap by moving the later records down: with 5 records and n = 1, the three behind
    // it move by one place. Indexes above n held elsewhere are off by one afterwards.
    std::memmove(cursor->selection + u64(n) * rs, cursor->selection + u64(n + 1) * rs,
                 u64(cursor->selectionCount - n - 1) * rs);
    cursor->selectionCount--;
    _ZTB_CURS_CALL_HOOK(cursor, 6, 0, 0);
  } else {
    MEM_BUF_DELETE(cursor->foundSet, n * rs, rs);
    cursor->foundCount--;
    _ZTB_CURS_CALL_HOOK(cursor, 5, 0, 0);
  }
}

namespace {
// Appends n zero records to the selection and has each one prepared by _ZTB_CALL_PREP_DATA. With
// newIds the ids are consecutive: with 2 records present, n = 3 and first = 900, records 2, 3 and
// 4 get 900, 901 and 902. Without newIds the ids stay 0 unless the preparation sets them.
bool _CREATE(ZTBCURSOR* c, u32 n, u8 newIds) {
  u32 first = newIds ? ZTB_CURS_GET_NEW_IDS(c, n) : 0;
  u32 start = c->selectionCount;
  if (!_SEL_GROW(c, n)) return false;
  for (u32 i = 0; i < n; i++) {
    if (newIds) ZTB_CURS_FIELD_SET_BY_VAL(c, 1, kNULL_FIELD, start + i, first + i);
    _ZTB_CALL_PREP_DATA(c, nullptr, start + i);
    // The calls above run hooks, and one of them may have disposed the cursor; going on would
    // write into freed memory.
    if (!_ZTB_CURS_EXISTS(c)) return false;
  }
  _ZTB_CURS_CALL_HOOK(c, 6, c->selectionCount, 0);
  return true;
}
}  // namespace

bool ZTB_CURS_SELECTION_CREATE(ZTBCURSOR* cursor, u32 n, u8 newIds) {
  if (!cursor) return false;
  ZTB_CURS_DATA_DISPOSE(cursor, 1);
  return n == 0 || _CREATE(cursor, n, newIds);
}

bool ZTB_CURS_SELECTION_CREATE_MORE(ZTBCURSOR* cursor, u32 n, u8 newIds) {
  if (!cursor) return false;
  return n == 0 || _CREATE(cursor, n, newIds);
}

bool ZTB_CURS_RECORD_TO_SELECTION(ZTBCURSOR* cursor, ZTBCURSOR* target, u32 n, u8 all) {
  if (!cursor) return false;
  if (!target) target = cursor;
  // Records are copied byte by byte, so both cursors must show the same table with the same record
  // size and agree in flag bit 1.
  if (target != cursor &&
      (target->desc.tableId != cursor->desc.tableId || (target->flags & 1) != (cursor->flags & 1) ||
       target->desc.recordSize != cursor->desc.recordSize)) {
    return false;
  }
  // The index is checked even when all records are asked for, so n must be valid then too, and an
  // empty found set answers false.
  if (n == kZTB_NO_ID || n >= cursor->foundCount) return false;
  u32 first = all ? 0 : n, count = all ? cursor->foundCount : 1;
  u32 at = target->selectionCount;
  if (!_SEL_GROW(target, count)) return false;
  // The offsets use the count from before growing. With 2 records selected and all 4 found ones
  // copied, these land at indexes 2 to 5. _SEL_GROW changes only the selection, so the found
  // records can be read from their place.
  std::memcpy(target->selection + u64(at) * _RS(target), _FOUND_DATA(cursor) + u64(first) * _RS(cursor),
              u64(count) * _RS(cursor));
  _ZTB_CURS_CALL_HOOK(target, 6, target->selectionCount, 0);
  return true;
}

// ---- fields ----

u8* _ZTB_CURS_FIELD_GETDATA(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, u32* size, ZTBFIELD** field) {
  if (field) *field = nullptr;
  if (size) *size = 0;
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(cursor, fieldId);
  if (field) *field = f;
  if (!f) return nullptr;
  u8* r = ZTB_CURS_RECORD_GET_Nth(cursor, set, n);
  if (!r || u64(f->offset) + f->size > cursor->desc.recordSize) return nullptr;
  if (size) *size = fieldId == kNULL_FIELD ? 4 : f->size;
  return r + f->offset;
}

u8* ZTB_CURS_FIELD_GET_PTR(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n) {
  return _ZTB_CURS_FIELD_GETDATA(cursor, set, fieldId, n, nullptr, nullptr);
}

bool ZTB_CURS_FIELD_GET(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, void* target, u32 max) {
  if (!target) return false;
  u32 size;
  u8* p = _ZTB_CURS_FIELD_GETDATA(cursor, set, fieldId, n, &size, nullptr);
  if (!p) return false;
  // A max of 0 copies the whole field, so the target must then have room for all of it. Otherwise
  // the smaller of the two counts: a 32-byte field gives 10 bytes for max 10 and 32 for max 64.
  std::memcpy(target, p, max && max < size ? max : size);
  return true;
}

bool ZTB_CURS_FIELD_IS_FILLED(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n) {
  ZTBFIELD* f;
  u8* p = _ZTB_CURS_FIELD_GETDATA(cursor, set, fieldId, n, nullptr, &f);
  if (!p) return false;
  // Layouts without filled bytes cannot tell empty from zero, so there each existing field counts
  // as filled.
  if (!_HAS_FILLED(&cursor->desc)) return true;
  return (p[f->size] & 1) != 0;
}

// Writes or, with data null, clears a field. A size of 0 means the field's size, and larger sizes
// are cut to it. Options: 1 sends no message, 2 does nothing if the value would not change, 4
// takes the data as it is, without the type's size limit.
bool ZTB_CURS_FIELD_SET_EXTENDED(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, const void* data, u32 size,
                                 u32 options) {
  ZTBFIELD* f;
  u8* p = _ZTB_CURS_FIELD_GETDATA(cursor, set, fieldId, n, nullptr, &f);
  if (!p) return false;
  const bool filledBytes = _HAS_FILLED(&cursor->desc);
  u8* filled = filledBytes ? p + f->size : nullptr;
  u32 len = size ? size : f->size;
  if (len > f->size) len = f->size;
  u8 local[2048];
  const u8* src = static_cast<const u8*>(data);
  if (data && !(options & 4)) {
    // The size limit may cut a string's length byte, so it works on a copy of the caller's value.
    u8* work = len <= sizeof(local) ? local : static_cast<u8*>(MEM_NEW_PTR(len, kMEM_CLEAR));
    if (!work) return false;
    std::memcpy(work, data, len);
    len = _ZTB_BASE_FIELD_LIMIT_SIZE(f->type, work, len);
    if (len > f->size) len = f->size;
    if (work != local) {
      // Values too big for the stack buffer are written by a second call. It passes option 4, as
      // the limit has already been applied, which also means it cannot come back to this branch.
      // The heap copy is then freed here.
      bool ok = ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, work, len, options | 4);
      MEM_DISPOSE_PTR(&work);
      return ok;
    }
    src = work;
  }
  const bool isFilled = !filled || (*filled & 1);
  if (src) {
    // An unfilled field is written even if its bytes already match, because zero written into an
    // empty field still has to mark it as filled.
    if ((options & 2) && isFilled && std::memcmp(p, src, len) == 0) return true;
    // With option 4 the source is the caller's own pointer and may overlap the field, which
    // memmove allows for.
    std::memmove(p, src, len);
    // Bit 1 marks the field as filled and bit 2 is cleared on each write: a filled byte of 2
    // becomes 1. Clearing the field takes both bits away and leaves the higher ones alone.
    if (filled) *filled = u8((*filled | 1) & ~2);
  } else {
    if ((options & 2) && !isFilled) return true;
    std::memset(p, 0, len);
    if (filled) *filled = u8(*filled & ~3);
  }
  if (!(options & 1)) _ZTB_CURS_CALL_HOOK(cursor, set ? 4 : 1, n, fieldId);
  return true;
}

// Converts a 32-bit number to the field's type. Narrow types keep only the low bits, so 65537 in a
// 16-bit field becomes 1. String types accept only 0, which clears the field. Types not listed are
// refused.
bool ZTB_CURS_FIELD_SET_BY_VAL(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, u32 value) {
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(cursor, fieldId);
  if (!f) return false;
  switch (f->type) {
    case 1: case 2: case 3: case 5: case 17: case 18: case 21: case 22: case 25:
      return ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, &value, 4, 0);
    case 4: case 6: {
      u16 v = u16(value);
      return ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, &v, 2, 0);
    }
    case 7: {
      f32 v = f32(value);
      return ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, &v, 4, 0);
    }
    case 16: {
      u8 v = u8(value);
      return ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, &v, 1, 0);
    }
    case 26: {
      f64 v = f64(value);
      return ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, &v, 8, 0);
    }
    case 8: case 9: case 10: case 11: case 12:
      return value == 0 && ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, nullptr, 0, 0);
    default: return false;
  }
}

// For display: a missing record or field, an unfilled field and a failed conversion all become
// "-", and the answer is true in each case. Callers that must tell these apart should use
// ZTB_CURS_FIELD_DATA_TO_STRING.
bool ZTB_CURS_DATA_TO_STRING(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, StringPtr text) {
  if (!text) return true;
  u8* p = ZTB_CURS_FIELD_GET_PTR(cursor, set, fieldId, n);
  if (!p || (_HAS_FILLED(&cursor->desc) && !ZTB_CURS_FIELD_IS_FILLED(cursor, set, fieldId, n)) ||
      !ZTB_CURS_FIELD_DATA_TO_STRING(cursor, fieldId, p, text)) {
    _SETC(text, "-");
  }
  return true;
}

// Turns a value of the field's type into text. The text is emptied first, so types without a case
// give an empty text and still answer true. A field with kZTB_FF_TEXT_HOOK is offered to the hook
// first, and the hook's text is then final. The value need not be aligned, which is why the cases
// copy it out before use.
bool ZTB_CURS_FIELD_DATA_TO_STRING(ZTBCURSOR* cursor, u32 fieldId, void* value, StringPtr text) {
  if (!text) return false;
  text[0] = 0;
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(cursor, fieldId);
  if (!f || !value) return false;
  if ((f->flags & kZTB_FF_TEXT_HOOK) && _ZTB_CALL_FIELD_TO_STRING(cursor, f, value, text)) return true;
  const u8* v = static_cast<const u8*>(value);
  Str255 part;
  switch (f->type) {
    case 1: case 3: HEX_LONG2STRING(_RD32(v), text); break;
    case 2: case 5: _RESTRING_U(_RD32(v), text); break;
    case 4: case 6: {
      u16 x;
      std::memcpy(&x, v, 2);
      _RESTRING_U(x, text);
      break;
    }
    case 7: {
      f32 x;
      std::memcpy(&x, v, 4);
      FLOAT_TO_PSTRING(x, text);
      break;
    }
    case 8: case 9: case 10: case 11: case 12: {
      // A stored length byte larger than the field (foreign data) is not trusted.
      u32 len = v[0];
      // The longest text is one less than the field size because of the length byte: a 32-byte
      // field with a stored length of 200 shows 31 characters.
      if (f->size && len > f->size - 1) len = f->size ? f->size - 1 : 0;
      text[0] = u8(len);
      // A type 12 value never shows its characters; its text is just a run of 0xA5 bytes of the
      // same length.
      if (f->type == 12) std::memset(text + 1, 0xA5, len); else std::memcpy(text + 1, v + 1, len);
      break;
    }
    case 13: {
      // Field values sit at any offset of a record: copied out before the typed read.
      CLS_ADR adr;
      std::memcpy(&adr, v, sizeof adr);
      CLS_ADR_TO_STRING(&adr, text);
      break;
    }
    case 14: {
      QVFSSPEC spec;
      std::memcpy(&spec, v, sizeof spec);
      // A file reference without a name is an empty value, so its text stays empty. Only a named
      // file whose path cannot be built reads "-invalid-".
      if (!spec.name[0]) break;
      if (FT_FSSpec2PATHNAME(&spec, text) != 0 || !text[0]) _SETC(text, "-invalid-");
      break;
    }
    case 15: GET_IND_STRING(text, 9203, 3); break;
    case 16: GET_IND_STRING(text, 9203, v[0] ? 2 : 1); break;
    case 17: {
      u32 day = _RD32(v);
      // Day 0 means no date and gives an empty text. ZTB_CURS_STRING_TO_FIELD_DATA stores the same
      // 0 for text it cannot read as a date.
      if (!day) break;
      DTDATE d{};
      d.gdn = i32(day);
      DT_GDN_TO_DATE(&d);
      if (cursor->flags & kZTB_CF_DAY_NUMBERS) {
        NUM_TO_STRING(d.year, text);
        _ADDC(text, "-");
        STR_ADD_NUM(text, d.month);
        _ADDC(text, "-");
        STR_ADD_NUM(text, d.day);
      } else {
        DT_DATE_TO_STRING(&d, 1, text);
      }
      break;
    }
    case 18: SMPTE_TIME2STRING(_RD32(v), text, 1); break;
    case 19:
      if (_QVT_DAY(v)) _TIME_TEXT(v, text);
      break;
    case 20: {
      QVD d;
      std::memcpy(&d, v, sizeof(QVD));
      QVD_TO_STRING(&d, text);
      break;
    }
    case 24: {
      QVS sched;
      std::memcpy(&sched, v, sizeof sched);
      QVS_TO_STRING(&sched, text);
      break;
    }
    case 21: {
      u32 bits = _RD32(v);
      // Full access covers the other rights, so they are not listed beside it.
      if (bits & 1) {
        _SETC(text, "Full Access");
        break;
      }
      static const char* const kNames[] = {"Browse ", "Modify ", "Create ", "Delete ", "Upload ",
                                           "Download ", "Change-Templates ", "Create-Users "};
      for (u32 i = 0; i < 8; i++) {
        // The names start at bit 2, as bit 1 was handled above. Bits 0x0A are 2 and 8, for i = 0
        // and i = 2, and read "Browse Create ".
        if (bits & (2u << i)) _ADDC(text, kNames[i]);
      }
      break;
    }
    case 22: {
      HEX_LONG2STRING(_RD32(v), text);
      _ADDC(text, " Created: ");
      // The value is the record's header: id at 0, flags at 4, the time of change at 8 and the
      // time of creation right behind it. A change time with day 0 means the record was never
      // changed.
      _TIME_TEXT(v + 8 + sizeof(QVT), part);
      STR_ADD(text, part);
      _ADDC(text, ", Changed: ");
      if (_QVT_DAY(v + 8)) {
        _TIME_TEXT(v + 8, part);
        STR_ADD(text, part);
      } else {
        _ADDC(text, "never");
      }
      u32 flags = _RD32(v + 4);
      if (flags) {
        _ADDC(text, ", Flags:");
        if (flags & kZTB_RF_DELETED) _ADDC(text, " [DELETED]");
        if (flags & kZTB_RF_SCRAMBLED) _ADDC(text, " [ENCRYPTED]");
      }
      break;
    }
    case 23: {
      ZTBCONTREF ref;
      std::memcpy(&ref, v, sizeof ref);
      const ZTBCONTREF* r = &ref;
      BYTECOUNT_TO_STRING(r->size, part);
      if (r->name[0]) {
        // The stored length is held to the name's capacity of 35 characters, so a damaged
        // reference cannot make the copy read past the structure.
        u32 len = r->name[0] < sizeof(r->name) ? r->name[0] : sizeof(r->name) - 1;
        text[0] = u8(len);
        std::memcpy(text + 1, r->name + 1, len);
        _ADDC(text, ", ");
        STR_ADD(text, part);
      } else if (r->size) {
        STR_ADD(text, part);
      }
      if (r->kind) {
        _ADDC(text, " Content = ");
        // The code is taken apart from its highest byte, so it reads in the order it is written in
        // the source: 0x4C4F5354 shows as LOST on any byte order.
        char k[5] = {char(r->kind >> 24), char(r->kind >> 16), char(r->kind >> 8), char(r->kind), 0};
        _ADDC(text, k);
      }
      break;
    }
    case 25:
      HEX_LONG2STRING(_RD32(v), text);
      _ADDC(text, " Dest: ");
      HEX_LONG2STRING(_RD32(v + 4), part);
      STR_ADD(text, part);
      _ADDC(text, "/");
      HEX_LONG2STRING(_RD32(v + 8), part);
      STR_ADD(text, part);
      break;
    case 26: {
      f64 x;
      std::memcpy(&x, v, 8);
      FLOAT_TO_PSTRING_X(x, text, 3, 1);
      break;
    }
    default: break;
  }
  return true;
}

// The reverse of ZTB_CURS_FIELD_DATA_TO_STRING. It fills value, which must have room for the
// field's size, and does not touch any record. The hook is offered the text first. Types without a
// case leave value unchanged and still answer true.
bool ZTB_CURS_STRING_TO_FIELD_DATA(ZTBCURSOR* cursor, u32 fieldId, ConstStringPtr text, void* value) {
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(cursor, fieldId);
  if (!f || !value || !text) return false;
  Str255 t;
  std::memcpy(t, text, text[0] + 1u);
  if (_ZTB_CALL_STRING_TO_FIELD(cursor, f, value, t)) return true;
  u8* v = static_cast<u8*>(value);
  // Every store below stays within the field's size: the text is outside input.
  auto put = [&](const void* src, u32 n) { std::memcpy(v, src, n <= f->size ? n : f->size); };
  switch (f->type) {
    case 1: case 3: {
      u32 x = HEX_STRING2LONG(t);
      put(&x, 4);
      break;
    }
    case 2: case 5: case 4: case 6: {
      // Read as 32 bits so that the unsigned texts these types show ("4294967295") come back.
      u32 x = 0;
      u32 at = 1;
      bool minus = t[0] >= 1 && t[1] == '-';
      if (minus) at = 2;
      // Reads digits up to the first other character, so "12x" gives 12 and an empty text 0.
      // Numbers wrap at 32 bits. A minus is applied by unsigned negation: "-1" becomes 4294967295,
      // or 65535 once cut down for a 16-bit type.
      for (; at <= t[0] && t[at] >= '0' && t[at] <= '9'; at++) x = x * 10u + u32(t[at] - '0');
      if (minus) x = 0u - x;
      if (f->type == 4 || f->type == 6) {
        u16 y = u16(x);
        put(&y, 2);
      } else {
        put(&x, 4);
      }
      break;
    }
    case 7: {
      f32 x = f32(PSTRING_TO_FLOAT(t));
      put(&x, 4);
      break;
    }
    case 8: case 9: case 10: case 11: case 12: {
      if (!f->size) break;
      u32 len = t[0];
      // One byte of the field is the length, so a 40-character text in a 32-byte field is cut to
      // 31. Bytes behind the text keep what they held before.
      if (len > f->size - 1) len = f->size - 1;
      v[0] = u8(len);
      std::memcpy(v + 1, t + 1, len);
      break;
    }
    case 16: {
      Str255 no;
      GET_IND_STRING(no, 9203, 1);
      // Only an empty text and the string shown for 0 count as false; any other text is stored as
      // 1.
      u8 x = (t[0] && STR_COMPARE(t, no) != 0) ? 1 : 0;
      put(&x, 1);
      break;
    }
    case 17: {
      DTDATE d{};
      u32 day = DT_STRING_TO_DATE(t, &d) && d.valid ? u32(d.gdn) : 0;
      put(&day, 4);
      break;
    }
    case 18: {
      u32 x = 0;
      SMPTE_STRING2TIME(&x, t);
      put(&x, 4);
      break;
    }
    case 26: {
      f64 x = PSTRING_TO_FLOAT_X(t);
      put(&x, 8);
      break;
    }
    default: break;
  }
  return true;
}

// Moves or copies one record between sets, also within one cursor. With append it goes to the end
// of the target set; otherwise it overwrites record j, which must exist. Both cursors must show
// the same table with the same record size.
bool ZTB_CURS_RECORD_MOVE(ZTBCURSOR* source, ZTBCURSOR* target, u32 i, u32 j, u8 sourceSet, u8 targetSet, u8 append,
                          u8 copy) {
  if (!source || !target || source->desc.tableId != target->desc.tableId) return false;
  const u32 rs = _RS(source);
  if (rs != _RS(target) || !rs) return false;
  const u8* from = ZTB_CURS_RECORD_GET_Nth(source, sourceSet, i);
  if (!from) return false;
  u8 small[1024];
  u8* held = rs <= sizeof small ? small : static_cast<u8*>(MEM_NEW_PTR(rs, kMEM_CLEAR));
  if (!held) return false;
  // The record is held in a separate copy because both following steps can disturb the original:
  // removing it shifts later records over it, and growing the target may release the block it lies
  // in when source and target are the same set.
  std::memcpy(held, from, rs);
  if (!copy) ZTB_CURS_DATA_REMOVE_ONE(source, sourceSet, i);
  bool written = false;
  if (targetSet) {
    if (append) {
      written = ZTB_CURS_SELECTION_CREATE_MORE(target, 1, 0);
      // The new record was made without an id and prepared with defaults; the held record replaces
      // all of that, its id included.
      if (written) std::memcpy(target->selection + u64(target->selectionCount - 1) * rs, held, rs);
    } else if (j < target->selectionCount && target->selection) {
      std::memcpy(target->selection + u64(j) * rs, held, rs);
      written = true;
    }
  } else if (append) {
    written = _FOUND_APPEND(target, held, 1);
    _ZTB_CURS_CALL_HOOK(target, 5, target->foundCount, 0);
  } else if (j < target->foundCount && _FOUND_DATA(target)) {
    std::memcpy(_FOUND_DATA(target) + u64(j) * rs, held, rs);
    written = true;
  }
  if (held != small) MEM_DISPOSE_PTR(&held);
  return written;
}

// ---- container data ----

namespace {
// The reference held in container field fieldId of record n, and the record's id (not 0).
bool _CONT_REF(ZTBCURSOR* c, u8 set, u32 fieldId, u32 n, ZTBCONTREF* ref, u32* recordId) {
  if (!c) return false;
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(c, fieldId);
  if (!f || f->type != kZTB_FT_CONTAINER || f->size < sizeof(ZTBCONTREF)) return false;
  std::memset(ref, 0, sizeof *ref);
  if (!ZTB_CURS_FIELD_GET(c, set, fieldId, n, ref, sizeof *ref)) return false;
  *recordId = ZTB_CURS_RECORD_GET_ID(c, set, n);
  return *recordId != 0 && *recordId != kZTB_NO_ID;
}

ZTBTABLE* _CONT_TABLE(ZTBCURSOR* c) {
  ZTBBASE* base = ZTB_BASE_FIND(c->baseId);
  return base ? _ZTB_BASE_TABLE_FIND(base, c->desc.tableId) : nullptr;
}
}  // namespace

// Reads container data into a new block that the caller frees. The cursor's copy of the reference
// only supplies the size when none is given. An empty container answers true with *data null, so a
// caller must check the pointer as well as the result.
bool ZTB_CURS_CONTAINER_GET_CONTENT(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, void** data, u32 size) {
  if (!data) return false;
  *data = nullptr;
  ZTBCONTREF ref;
  u32 recordId = 0;
  if (!_CONT_REF(cursor, set, fieldId, n, &ref, &recordId)) return false;
  if (!size) size = ref.size;
  if (cursor->client) {
    void* block = _ZTB_CLS_CONT_READ(cursor, recordId, fieldId, size);
    *data = block;
    return size == 0 || block != nullptr;
  }
  ZTBTABLE* table = _CONT_TABLE(cursor);
  if (!table) return false;
  void* block = nullptr;
  _ZTB_CONT_DATA_GET(table, fieldId, recordId, &block, size);
  *data = block;
  return size == 0 || block != nullptr;
}

bool ZTB_CURS_CONTAINER_SET_CONTENT_EXT(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, void* data, u32 size,
                                        ConstStringPtr name, u32 kind, u32 referenceFlags, u8 wait, u8 message) {
  if (size && !data) return false;
  ZTBCONTREF ref;
  u32 recordId = 0;
  if (!_CONT_REF(cursor, set, fieldId, n, &ref, &recordId)) return false;
  // The old reference only served to check field and record. The new one is built from zero, so
  // nothing of the previous entry, such as its offset, is carried into the store.
  std::memset(&ref, 0, sizeof ref);
  ref.flags = referenceFlags;
  ref.size = size;
  ref.kind = kind;
  if (name) STR_COPY_MAX(ref.name, name, 32);
  bool ok;
  if (cursor->client) {
    ok = _ZTB_CLS_CONT_WRITE(cursor, recordId, &ref, fieldId, data, size, wait);
  } else {
    ZTBTABLE* table = _CONT_TABLE(cursor);
    if (!table) return false;
    ok = _ZTB_CONT_DATA_STORE(table, fieldId, recordId, &ref, data, size);
  }
  const u32 options = message ? 0 : 1;
  ZTBCONTREF blank{};
  if (!ok) {
    // A failed store leaves an empty reference in the cursor's record, and the hooks are told even
    // if the caller asked for no message.
    ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, &blank, sizeof blank, 0);
  } else if ((!size || !data) && !kind) {
    // No data and no kind means the container is emptied, so the field gets a blank reference.
    // With a kind given, the reference is kept although it holds no bytes.
    ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, &blank, sizeof blank, options);
  } else {
    ZTB_CURS_FIELD_SET_EXTENDED(cursor, set, fieldId, n, &ref, sizeof ref, options);
  }
  return ok;
}

bool ZTB_CURS_CONTAINER_SET_CONTENT(ZTBCURSOR* cursor, u8 set, u32 fieldId, u32 n, void* data, u32 size,
                                    ConstStringPtr name, u32 kind, u32 referenceFlags, u8 wait) {
  return ZTB_CURS_CONTAINER_SET_CONTENT_EXT(cursor, set, fieldId, n, data, size, name, kind, referenceFlags, wait, 1);
}

// ---- sorting ----

bool ZTB_CURS_SORT(ZTBCURSOR* cursor, u8 set, u32 fieldId, u8 descending, u16 operation) {
  if (!cursor) return false;
  if (operation == 1) {
    // Without keys there is no order to apply, so nothing is sorted and no message is sent. With
    // keys, message 25 goes out even when the set has fewer than two records.
    if (!cursor->sortKeyCount || !cursor->sortKeys) return false;
    const u32 rs = _RS(cursor);
    const u32 count = set ? cursor->selectionCount : cursor->foundCount;
    u8* records = set ? cursor->selection : _FOUND_DATA(cursor);
    u8* scratch = static_cast<u8*>(MEM_NEW_PTR(rs ? rs : 1, kMEM_CLEAR));
    if (!scratch) return false;
    if (count > 1 && records) {
      ZTBSORTCONTEXT ctx{};
      ctx.scratch = scratch;
      ctx.records = records;
      ctx.recordSize = rs;
      ctx.keys = cursor->sortKeys;
      ctx.keyCount = i16(cursor->sortKeyCount);
      ctx.fields = cursor->desc.fields;
      ctx.fieldCount = cursor->desc.fieldCount;
      QSORT(0, i32(count), _ZTB_SORT_IT, _ZTB_SWAP_IT, &ctx);
    }
    MEM_DISPOSE_PTR(&scratch);
    _ZTB_CURS_CALL_HOOK(cursor, 25, set, 0);
    return true;
  }
  if (operation < 2 || operation > 5) return false;
  ZTBFIELD* f = ZTB_CURS_GET_FIELD(cursor, fieldId);
  if (!f) return false;
  // Keys hold the field's position in the description, not its id. They therefore fit only a
  // description that has its fields in the same order.
  const u16 index = u16(f - cursor->desc.fields);
  i32 at = -1;
  for (u16 i = 0; i < cursor->sortKeyCount; i++) {
    if (cursor->sortKeys[i].field == index) {
      at = i;
      break;
    }
  }
  switch (operation) {
    case 5: return at >= 0;
    case 3:
      if (at < 0) return false;
      std::memmove(cursor->sortKeys + at, cursor->sortKeys + at + 1,
                   (cursor->sortKeyCount - u32(at) - 1) * sizeof(ZTBSORTKEY));
      cursor->sortKeyCount--;
      return true;
    case 4:
      if (at >= 0) {
        cursor->sortKeys[at].descending = descending ? 1 : 0;
        return true;
      }
      break;
    default:  // 2
      // Adding a field that is already a key is refused and leaves its direction as it was;
      // operation 4 is the one that changes it.
      if (at >= 0) return false;
      break;
  }
  // A key that cannot be added still answers true: the caller's request stands, only unsorted.
  ZTBSORTKEY* keys = static_cast<ZTBSORTKEY*>(MEM_NEW_PTR((cursor->sortKeyCount + 1u) * sizeof(ZTBSORTKEY), kMEM_CLEAR));
  if (!keys) return true;
  if (cursor->sortKeyCount) std::memcpy(keys, cursor->sortKeys, cursor->sortKeyCount * sizeof(ZTBSORTKEY));
  keys[cursor->sortKeyCount] = ZTBSORTKEY{index, u8(descending ? 1 : 0), 0};
  MEM_DISPOSE_PTR(&cursor->sortKeys);
  cursor->sortKeys = keys;
  cursor->sortKeyCount++;
  return true;
}

// Only the keys go. The records stay in their present order, and later calls with operation 1
// answer false until a key is added.
bool ZTB_CURS_UNSORT(ZTBCURSOR* cursor) {
  if (!cursor) return false;
  MEM_DISPOSE_PTR(&cursor->sortKeys);
  cursor->sortKeyCount = 0;
  return true;
}

// ---- jobs ----

bool ZTB_CURS_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query, u8 wait) {
  if (!cursor) return false;
  ZTBQUERY* q = query ? query : cursor->query;
  if (!q) return false;
  if (q->flags & kZTB_QF_REFINE) {
    bool removed = false;
    for (u32 i = 0; i < cursor->foundCount;) {
      if (ZTB_QUERY_RECORD_FITS(q, &cursor->desc, _FOUND_DATA(cursor) + u64(i) * _RS(cursor))) {
        i++;
        continue;
      }
      // The index stays put after a deletion because the next record slides into its place. With
      // A, B, C found and B not fitting, C moves to index 1 and is tested next.
      MEM_BUF_DELETE(cursor->foundSet, i * _RS(cursor), _RS(cursor));
      cursor->foundCount--;
      removed = true;
    }
    if (removed) _ZTB_CURS_CALL_HOOK(cursor, 5, 0, 0);
    q->flags &= ~kZTB_QF_REFINE;
    return true;
  }
  ZTB_CURS_DATA_DISPOSE(cursor, 0);
  if (cursor->client) return _ZTB_CLS_CURS_QUERY(cursor, q, wait);
  return _ZTB_CURS_LOCAL_QUERY(cursor, q, wait);
}

namespace {

// A query job that delivers its records to the cursor, in chunks, in the cursor's layout.
ZTBJOB* _ZTB_CURS_QUERY_JOB_NEW(ZTBBASE* base, ZTBCURSOR* cursor) {
  ZTBJOB* job = _ZTB_JOB_CREATE(base, cursor->desc.tableId, kZTB_JOB_QUERY);
  if (!job) return nullptr;
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, cursor->desc.tableId);
  // The callbacks get the cursor's id, not its address, since the job may outlive the cursor.
  job->completion = reinterpret_cast<ZTBJOBDONEPROC>(_ZTB_CURS_LOCAL_QUERY_COMPLETION);
  job->completionRefcon = cursor->cursorId;
  job->receive = _ZTB_CURS_LOCAL_QUERY_RECEIVE;
  job->receiveRefcon = cursor->cursorId;
  job->storedLayout = cursor->flags & kZTB_CF_STORED;
  job->chunkBytes = 32768;
  job->resultSize = table ? table->stored.recordSize : 0;
  job->cursorId = cursor->cursorId;
  return job;
}

}  // namespace

// Starts a query job on the local base. With wait it runs before the call returns; without, true
// only means that the job was made. Records and completion reach the cursor through the job's
// receive and completion callbacks either way.
bool _ZTB_CURS_LOCAL_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query, u8 wait) {
  if (!cursor || !query) return false;
  ZTBBASE* base = ZTB_BASE_FIND(cursor->baseId);
  // A query marked for the first base may run on a cursor whose base is not found. The cursor
  // adopts that base only if it had no base id at all.
  if (!base && (query->flags & kZTB_QF_FIRST_BASE)) {
    base = ZTB_BASE_GET_LIST();
    if (base && !cursor->baseId) cursor->baseId = base->baseId;
  }
  if (!base) return false;
  const bool stored = (query->flags & kZTB_QF_RESULTSET) != 0;
  if (stored) {
    cursor->resultCount = 0;
    // The result set starts afresh with this query's description; the records follow as they come.
    _ZTB_CURS_RESULTSET_DELETE(cursor->baseId, 0, cursor->cursorId);
  }
  ZTBJOB* job = _ZTB_CURS_QUERY_JOB_NEW(base, cursor);
  if (!job) return false;
  if (wait) job->state |= kZTB_JS_SYNC;
  if (cursor->flags & kZTB_CF_FLOW) job->state |= kZTB_JS_FLOW;
  job->jobId = gQUERY_SEQ++;
  if (wait) {
    // A waiting caller keeps the query alive for the whole run, so the job may borrow it.
    // queryBorrowed tells the job that the query is not its own.
    job->query = query;
    job->queryBorrowed = 1;
  } else {
    // Without wait the caller may change or free its query before the job runs, so the job gets a
    // copy. It is taken while kZTB_QF_DELETE is still set, so clearing the flag on the original
    // further down does not turn a delete into a plain query.
    job->query = ZTB_QUERY_CLONE(query);
    if (!job->query) {
      _ZTB_JOB_KILL(job);
      return false;
    }
  }
  if (stored) _ZTB_CURS_RESULTSET_WRITE_DESC(cursor->baseId, 0, cursor->cursorId, &cursor->desc);
  const u32 id = cursor->cursorId;
  // Enters the job id in the pending list. It must stand before the run, as records from a job
  // that is not listed are thrown away.
  _ZTB_CURS_CALL_HOOK(cursor, 7, job->jobId, 0);
  bool ok = wait ? _ZTB_JOB_EXECUTE_SYNC(job) != 0 : true;
  if (ZTB_CURS_FIND_BY_ID(id) || query != cursor->query) query->flags &= ~kZTB_QF_DELETE;
  if (wait) {
    // The job worked on the caller's own query here, so marks left on its keys are removed before
    // the query is used again. A copied query keeps its marks to itself.
    for (u16 i = 0; i < query->keyCount; i++) {
      ZTBQUERYKEY* k = _ZTB_QUERY_GET_Nth_KEY(query, i);
      if (k) k->flags &= ~kZTB_QK_ANSWERED;
    }
  }
  return ok;
}

// Deletes all records of the table that fit the query. The cursor's own fitting records are
// dropped first, so the found set is already current when the job starts. The deletion itself is
// the same query run with kZTB_QF_DELETE.
bool ZTB_CURS_DELETE_BY_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query, u8 wait) {
  if (!cursor) return false;
  ZTBQUERY* q = query ? query : cursor->query;
  if (!q) return false;
  bool removed = false;
  const u32 rs = _RS(cursor);
  for (u32 i = 0; i < cursor->foundCount;) {
    if (!ZTB_QUERY_RECORD_FITS(q, &cursor->desc, _FOUND_DATA(cursor) + u64(i) * rs)) {
      i++;
      continue;
    }
    MEM_BUF_DELETE(cursor->foundSet, i * rs, rs);
    cursor->foundCount--;
    removed = true;
  }
  if (removed) _ZTB_CURS_CALL_HOOK(cursor, 5, 0, 0);
  q->flags |= kZTB_QF_DELETE;
  if (cursor->client) {
    const bool queued = _ZTB_CLS_CURS_QUERY(cursor, q, wait);
    q->flags &= ~kZTB_QF_DELETE;  // also when it could not be sent
    return queued;
  }
  return _ZTB_CURS_LOCAL_QUERY(cursor, q, wait);
}

bool ZTB_CURS_FETCH_BY_ID(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 wait, u8 filter) {
  if (!cursor) return false;
  if (!count) {
    // With no ids there is no job, but hooks that wait for a start and an end still get both. Job
    // id 0 keeps the pending list untouched.
    _ZTB_CURS_CALL_HOOK(cursor, 7, 0, 0);
    _ZTB_CURS_CALL_HOOK(cursor, 9, 0, 0);
    return true;
  }
  if (cursor->client) return _ZTB_CLS_CURS_QUERY_BY_ID(cursor, ids, count, wait, filter);
  return _ZTB_CURS_LOCAL_QUERY_BY_ID(cursor, ids, count, wait, filter);
}

// Fetches records by id. Unlike ZTB_CURS_QUERY it does not empty the found set, so the records are
// added to those already there. The ids are copied and the caller may free its list at once. With
// filter the cursor's query also has to accept a record: borrowed when waiting, copied otherwise.
bool _ZTB_CURS_LOCAL_QUERY_BY_ID(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 wait, u8 filter) {
  ZTBBASE* base = cursor ? ZTB_BASE_FIND(cursor->baseId) : nullptr;
  if (!base || !ids || !count) return false;
  ZTBJOB* job = _ZTB_CURS_QUERY_JOB_NEW(base, cursor);
  if (!job) return false;
  job->recordIds = static_cast<u32*>(MEM_COPY_MEM(ids, count * 4, kMEM_PTR));
  job->recordIdCount = job->recordIds ? count : 0;
  job->recordIdCapacity = job->recordIdCount;
  job->idsOnly = 1;
  job->jobId = gQUERY_SEQ++;
  if (cursor->flags & kZTB_CF_FLOW) job->state |= kZTB_JS_FLOW;
  if (filter && cursor->query) {
    job->query = wait ? cursor->query : ZTB_QUERY_CLONE(cursor->query);
    job->queryBorrowed = wait ? 1 : 0;
    job->queryFiltersIds = job->query ? 1 : 0;
  }
  _ZTB_CURS_CALL_HOOK(cursor, 7, job->jobId, 0);
  return wait ? _ZTB_JOB_EXECUTE_SYNC(job) != 0 : true;
}

bool _ZTB_CURS_QUERY_PENDING(ZTBCURSOR* cursor, u32 jobId) {
  if (!cursor) return false;
  for (u32 i = 0; i < cursor->pendingCount; i++) {
    if (cursor->pending[i] == jobId) return true;
  }
  return false;
}

void _ZTB_CURS_LOCAL_QUERY_RECEIVE(ZTBJOB* job, void* records, u32 count, u8 last, u32 cursorId) {
  _ZTB_CURS_LOCAL_QUERY_RECEIVE_EXT(job, records, count, last, cursorId, 0);
}

// Takes what a job or the server delivers. A count above 0 hands over ownership of the records,
// and each way out frees them; with count 0, records is a description that stays the sender's.
// Records go to the stored result set if the query asks for one, otherwise to the found set.
void _ZTB_CURS_LOCAL_QUERY_RECEIVE_EXT(ZTBJOB* job, void* records, u32 count, u8, u32 cursorId, u8 filter) {
  ZTBCURSOR* c = ZTB_CURS_FIND_BY_ID(cursorId);
  if (!c) {
    if (count) MEM_DISPOSE_PTR(&records);
    return;
  }
  if (job && (job->state & kZTB_JS_MESSAGE)) {
    _ZTB_CURS_CALL_HOOK(c, 17, reinterpret_cast<uintptr_t>(job->messageText), 0);
    if (count) MEM_DISPOSE_PTR(&records);
    return;
  }
  if (!count) {
    // A description instead of records: the layout has changed. Fields looked up earlier are freed
    // here, and message 16 tells the hooks to look them up again.
    const ZTBDESC* d = static_cast<const ZTBDESC*>(records);
    if (!d) return;
    _ZTB_BASE_DESC_FREE(&c->desc);
    _ZTB_BASE_DESC_COPY(d, &c->desc);
    if (!c->client && (!job || job->type != kZTB_JOB_FETCH) && _HAS_RESULTSET(c)) {
      _ZTB_CURS_RESULTSET_WRITE_DESC(c->baseId, 0, c->cursorId, &c->desc);
    }
    _ZTB_CURS_CALL_HOOK(c, 16, 0, 0);
    return;
  }
  if (job) {
    // The job was aborted or has already ended for this cursor, so its late records must not mix
    // with those of a newer query.
    if (!_ZTB_CURS_QUERY_PENDING(c, job->jobId)) {
      MEM_DISPOSE_PTR(&records);
      return;
    }
    c->candidatesLeft = job->candidates;
  }
  const u32 rs = _RS(c);
  if (!c->client && (!job || job->type != kZTB_JOB_FETCH) && _HAS_RESULTSET(c)) {
    // The query job empties the result set when it starts, after the query wrote the description,
    // so the first chunk writes it again: the records are never left without their description.
    if (!c->resultCount) _ZTB_CURS_RESULTSET_WRITE_DESC(c->baseId, 0, c->cursorId, &c->desc);
    c->resultCount += count;
    _ZTB_CURS_RESULTSET_APPEND(c->baseId, 0, c->cursorId, records, count * rs);
    MEM_DISPOSE_PTR(&records);
    return;
  }
  bool grown = true;
  u8* r = static_cast<u8*>(records);
  if (!filter || !c->query) {
    grown = _FOUND_APPEND(c, r, count);
    if (grown) _ZTB_CURS_CALL_HOOK(c, 8, c->foundCount, 0);
  } else {
    u32 fit = 0;
    for (u32 i = 0; i < count; i++) {
      u8* rec = r + u64(i) * rs;
      if (ZTB_QUERY_RECORD_FITS(c->query, &c->desc, rec)) {
        // Packs the fitting records to the front of the received block. fit never exceeds i, so no
        // record is overwritten before it was tested. Of four records where 1 and 3 fit, 1 moves
        // to 0 and 3 to 1, and two are appended.
        std::memmove(r + u64(fit) * rs, rec, rs);
        fit++;
      }
    }
    if (fit) {
      grown = _FOUND_APPEND(c, r, fit);
      if (grown) _ZTB_CURS_CALL_HOOK(c, 8, c->foundCount, 0);
    }
  }
  // A chunk that cannot be stored ends the query, since going on would leave a found set with a
  // hole in it.
  if (!grown && ZTB_CURS_FIND_BY_ID(cursorId)) ZTB_CURS_QUERY_ABORT(c, 0);
  MEM_DISPOSE_PTR(&records);
}

void _ZTB_CURS_LOCAL_QUERY_COMPLETION(ZTBJOB* job, u8, u32 cursorId) {
  ZTBCURSOR* c = ZTB_CURS_FIND_BY_ID(cursorId);
  if (!c) return;
  // A query that found nothing still leaves a description, so a later fetch can read the set.
  if (!c->client && job && job->type == kZTB_JOB_QUERY && _HAS_RESULTSET(c) && !c->resultCount) {
    _ZTB_CURS_RESULTSET_WRITE_DESC(c->baseId, 0, c->cursorId, &c->desc);
  }
  // Message 9 takes the job off the pending list. Its second value tells the hooks whether the job
  // was marked stale.
  _ZTB_CURS_CALL_HOOK(c, 9, job ? job->jobId : 0, job && (job->state & kZTB_JS_STALE) ? 1 : 0);
}

void _ZTB_CURS_LOCAL_INSERT_COMPLETION(ZTBJOB*, u8 success, u32 cursorId) {
  // The cursor may be gone by the time the job ends. The lookup then gives nullptr, which
  // _ZTB_CURS_CALL_HOOK ignores.
  _ZTB_CURS_CALL_HOOK(ZTB_CURS_FIND_BY_ID(cursorId), 11, success ? 1 : 0, 0);
}

void _ZTB_CURS_LOCAL_MODIFY_COMPLETION(ZTBJOB*, u8 success, u32 cursorId) {
  _ZTB_CURS_CALL_HOOK(ZTB_CURS_FIND_BY_ID(cursorId), 12, success ? 1 : 0, 0);
}

void _ZTB_CURS_LOCAL_DELETE_COMPLETION(ZTBJOB*, u8 success, u32 cursorId) {
  _ZTB_CURS_CALL_HOOK(ZTB_CURS_FIND_BY_ID(cursorId), 13, success ? 1 : 0, 0);
}

bool ZTB_CURS_QUERY_ABORT(ZTBCURSOR* cursor, u8 wait) {
  if (!cursor) return false;
  if (cursor->client) return _ZTB_CLS_CURS_QUERY_ABORT(cursor, wait);
  return _ZTB_CURS_LOCAL_QUERY_ABORT(cursor);
}

// Stops all jobs of this cursor on the local base and drops a stored result set. Message 10 comes
// last and empties the pending list, so records still on their way are refused. Records already
// found stay in the cursor.
bool _ZTB_CURS_LOCAL_QUERY_ABORT(ZTBCURSOR* cursor) {
  if (!cursor) return false;
  if (_HAS_RESULTSET(cursor)) _ZTB_CURS_RESULTSET_DELETE(cursor->baseId, 0, cursor->cursorId);
  ZTBBASE* base = ZTB_BASE_FIND(cursor->baseId);
  if (base) ZTB_JOB_ABORT_ALL_FOR_CURSOR(base, cursor->cursorId, 0, nullptr);
  _ZTB_CURS_CALL_HOOK(cursor, 10, 0, 0);
  return true;
}

namespace {
// A write job of the cursor with its common settings; none when base or job cannot be had.
ZTBJOB* _WRITE_JOB(ZTBCURSOR* c, u16 type, ZTBJOBDONEPROC done) {
  ZTBBASE* base = ZTB_BASE_FIND(c->baseId);
  ZTBJOB* job = base ? _ZTB_JOB_CREATE(base, c->desc.tableId, type) : nullptr;
  if (!job) return nullptr;
  job->completion = done;
  job->completionRefcon = c->cursorId;
  job->cursorId = c->cursorId;
  job->transactionId = c->transactionId;
  if (c->flags & kZTB_CF_NO_TRIGGERS) job->state |= kZTB_JS_NO_TRIGGERS;
  return job;
}
}  // namespace

bool ZTB_CURS_SELECTION_INSERT(ZTBCURSOR* cursor, u8 wait) {
  if (!cursor || !cursor->selection || !cursor->selectionCount) return false;
  _ZTB_CALL_CURS_INS(cursor);
  // The hooks called just before may have disposed the cursor or emptied its selection, so both
  // are checked again.
  if (!_ZTB_CURS_EXISTS(cursor) || !cursor->selection) return false;
  if (cursor->client) return _ZTB_CLS_CURS_INSERT(cursor, wait);
  ZTBJOB* job = _WRITE_JOB(cursor, kZTB_JOB_INSERT, reinterpret_cast<ZTBJOBDONEPROC>(_ZTB_CURS_LOCAL_INSERT_COMPLETION));
  if (!job) return false;
  const u32 rs = _RS(cursor);
  // A refused mark left from an earlier try is removed, so that after this insert the bit speaks
  // only for this one.
  for (u32 i = 0; i < cursor->selectionCount; i++) {
    u8* r = cursor->selection + u64(i) * rs;
    u32 f = _RD32(r + 4) & ~kREFUSED;
    std::memcpy(r + 4, &f, 4);
  }
  job->count = cursor->selectionCount;
  job->storedLayout = cursor->flags & kZTB_CF_STORED;
  if (cursor->flags & kZTB_CF_REFUSE_DUPS) job->state |= kZTB_JS_REFUSE_DUPS;
  if (cursor->flags & kZTB_CF_ECHO_REPORT) job->state |= kZTB_JS_KEEP_TIMES;
  if (wait) {
    job->state |= kZTB_JS_SYNC;
    // A waiting insert works on the selection itself, so what the job writes into the records
    // shows there. Without wait the job gets its own copy, because the selection may change before
    // it runs.
    job->records = cursor->selection;
    job->ownsRecords = 0;
  } else {
    job->records = MEM_COPY_MEM(cursor->selection, cursor->selectionCount * rs, kMEM_PTR);
    job->ownsRecords = 1;
    if (!job->records) {
      _ZTB_JOB_KILL(job);
      return false;
    }
  }
  return wait ? _ZTB_JOB_EXECUTE_SYNC(job) != 0 : true;
}

bool ZTB_CURS_SELECTION_MODIFY(ZTBCURSOR* cursor, u8 wait) {
  if (!cursor || !cursor->selection || !cursor->selectionCount) return false;
  _ZTB_CALL_CURS_MOD(cursor);
  if (!_ZTB_CURS_EXISTS(cursor) || !cursor->selection) return false;
  if (cursor->client) return _ZTB_CLS_CURS_MODIFY(cursor, wait);
  ZTBJOB* job = _WRITE_JOB(cursor, kZTB_JOB_MODIFY, reinterpret_cast<ZTBJOBDONEPROC>(_ZTB_CURS_LOCAL_MODIFY_COMPLETION));
  if (!job) return false;
  job->count = cursor->selectionCount;
  job->storedLayout = cursor->flags & kZTB_CF_STORED;
  if (cursor->flags & kZTB_CF_CONTAINERS) job->state |= kZTB_JS_CONTAINERS;
  if (cursor->flags & kZTB_CF_ECHO_REPORT) job->state |= kZTB_JS_KEEP_TIMES;
  if (wait) job->state |= kZTB_JS_SYNC;
  // Only a single record with wait is lent to the job. Several records are copied even when
  // waiting, so the job's changes to them do not appear in the selection.
  if (wait && cursor->selectionCount == 1) {
    job->records = cursor->selection;
    job->ownsRecords = 0;
  } else {
    job->records = MEM_COPY_MEM(cursor->selection, cursor->selectionCount * _RS(cursor), kMEM_PTR);
    job->ownsRecords = 1;
    if (!job->records) {
      _ZTB_JOB_KILL(job);
      return false;
    }
  }
  return wait ? _ZTB_JOB_EXECUTE_SYNC(job) != 0 : true;
}

// Only notes the id; the record stays in the table until ZTB_CURS_DELETED_DELETE runs. The list
// grows by one per call and is not checked for duplicates. It is lost if the selection is disposed
// or replaced in between.
bool ZTB_CURS_RECORD_DELETE_BY_ID(ZTBCURSOR* cursor, u32 recordId) {
  if (!cursor || recordId == kZTB_NO_ID) return false;
  u32* grown = static_cast<u32*>(MEM_NEW_PTR((cursor->deleteCount + 1) * 4, kMEM_CLEAR));
  if (!grown) return false;
  if (cursor->deleteList) std::memcpy(grown, cursor->deleteList, cursor->deleteCount * 4);
  MEM_DISPOSE_PTR(&cursor->deleteList);
  cursor->deleteList = grown;
  cursor->deleteList[cursor->deleteCount++] = recordId;
  return true;
}

bool ZTB_CURS_RECORD_DELETE(ZTBCURSOR* cursor, u32 n, u8 all) {
  if (!cursor) return false;
  if (all) {
    for (u32 i = 0; i < cursor->foundCount; i++) {
      // Stops at the first id that cannot be added; the ids noted before it stay in the list. An
      // empty found set answers true with nothing noted.
      if (!ZTB_CURS_RECORD_DELETE_BY_ID(cursor, ZTB_CURS_RECORD_GET_ID(cursor, 0, i))) return false;
    }
    return true;
  }
  return ZTB_CURS_RECORD_DELETE_BY_ID(cursor, ZTB_CURS_RECORD_GET_ID(cursor, 0, n));
}

// Deletes the records noted so far, through the server or a local job. The list is used up whether
// this succeeds or not, so after a failure the ids must be collected again. An empty list answers
// false without calling hooks.
bool ZTB_CURS_DELETED_DELETE(ZTBCURSOR* cursor, u8 wait) {
  if (!cursor || !cursor->deleteList || !cursor->deleteCount) return false;
  _ZTB_CALL_CURS_DEL(cursor);
  bool ok = false;
  if (_ZTB_CURS_EXISTS(cursor) && cursor->client && cursor->deleteList) {
    u32* ids = cursor->deleteList;
    const u32 count = cursor->deleteCount;
    cursor->deleteList = nullptr;  // the list goes whatever the hooks do meanwhile
    cursor->deleteCount = 0;
    ok = _ZTB_CLS_CURS_DELETE(cursor, ids, count, wait);
    MEM_DISPOSE_PTR(&ids);
    return ok;
  }
  if (_ZTB_CURS_EXISTS(cursor) && !cursor->client && cursor->deleteList) {
    ZTBJOB* job = _WRITE_JOB(cursor, kZTB_JOB_DELETE, reinterpret_cast<ZTBJOBDONEPROC>(_ZTB_CURS_LOCAL_DELETE_COMPLETION));
    if (job) {
      job->recordIds = static_cast<u32*>(MEM_COPY_MEM(cursor->deleteList, cursor->deleteCount * 4, kMEM_PTR));
      if (!job->recordIds) {
        _ZTB_JOB_KILL(job);
      } else {
        job->recordIdCount = cursor->deleteCount;
        job->recordIdCapacity = cursor->deleteCount;
        job->count = cursor->deleteCount;
        if (cursor->flags & kZTB_CF_NO_DEL_CHECK) job->state |= kZTB_JS_NO_DEL_CHECK;
        // For a delete job storedLayout does not describe a layout: it carries the cursor's
        // quiet-delete setting.
        job->storedLayout = (cursor->flags & kZTB_CF_QUIET_DELETE) ? 1 : 0;
        if (wait) job->state |= kZTB_JS_SYNC;
        const u32 id = cursor->cursorId;
        // The job has its own copy of the ids, so the cursor's list is released before the run,
        // during which hooks may dispose the cursor.
        MEM_DISPOSE_PTR(&cursor->deleteList);
        cursor->deleteCount = 0;
        ok = wait ? _ZTB_JOB_EXECUTE_SYNC(job) != 0 : true;
        if (!ZTB_CURS_FIND_BY_ID(id)) return ok;
      }
    }
  }
  MEM_DISPOSE_PTR(&cursor->deleteList);
  cursor->deleteCount = 0;
  return ok;
}

u32 ZTB_CURS_GET_NEW_ID(ZTBCURSOR* cursor) {
  if (cursor && cursor->client) return _ZTB_CLS_CURS_NEW_ID(cursor, 1);
  return GET_UID();
}

// Answers the first of n ids; _CREATE counts up from it. A cursor with a client asks the server,
// so that its ids do not come from the local counter.
u32 ZTB_CURS_GET_NEW_IDS(ZTBCURSOR* cursor, u32 n) {
  if (cursor && cursor->client) return _ZTB_CLS_CURS_NEW_ID(cursor, n);
  return GET_UIDS(n);
}

// ---- change echoes ----

bool _ZTB_CURS_ECHO_DELETE(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 cascaded) {
  if (!cursor || !ids || !count) return true;
  const u32 cid = cursor->cursorId;
  if ((cursor->flags & kZTB_CF_ECHO_REPORT) && !cascaded) {
    _ZTB_CURS_CALL_HOOK(cursor, 20, count, reinterpret_cast<uintptr_t>(ids));
    return true;
  }
  const u32 rs = _RS(cursor);
  for (u8 set = 0; set < 2; set++) {
    if (set && !(cursor->flags & kZTB_CF_ECHO_SELECTION)) break;
    bool any = false;
    // Runs from the end, so a removal shifts only records already looked at. With 3 records it
    // visits 2, 1 and 0 and stops without the unsigned index going below zero.
    for (u32 i = ZTB_CURS_RECORD_COUNT(cursor, set); i-- > 0;) {
      // A hook called in an earlier round may have shortened the set, so the index is checked
      // again.
      if (i >= ZTB_CURS_RECORD_COUNT(cursor, set)) continue;
      u32 id = ZTB_CURS_RECORD_GET_ID(cursor, set, i);
      if (!_ID_AMONG(ids, count, id)) continue;
      if (set) {
        std::memmove(cursor->selection + u64(i) * rs, cursor->selection + u64(i + 1) * rs,
                     u64(cursor->selectionCount - i - 1) * rs);
        cursor->selectionCount--;
      } else {
        MEM_BUF_DELETE(cursor->foundSet, i * rs, rs);
        cursor->foundCount--;
      }
      any = true;
      // The hooks get the record's id because its index no longer exists at this point.
      _ZTB_CURS_CALL_HOOK(cursor, 2, id, 0);
      if (ZTB_CURS_FIND_BY_ID(cid) != cursor) return true;
    }
    if (any) {
      _ZTB_CURS_CALL_HOOK(cursor, set ? 6 : 5, ZTB_CURS_RECORD_COUNT(cursor, set), 0);
      _ZTB_CURS_CALL_HOOK(cursor, set ? 24 : 23, 0, 0);
      if (ZTB_CURS_FIND_BY_ID(cid) != cursor) return true;
    }
  }
  return true;
}

// Adds inserted records to the found set if they fit the cursor's query; a cursor without a query
// takes none. The records must be in the cursor's layout. Message 3 goes out for each record added
// and message 8 once at the end.
bool _ZTB_CURS_ECHO_INSERT(ZTBCURSOR* cursor, const void* records, u32 count) {
  if (!cursor || !records || !count) return true;
  if (cursor->flags & kZTB_CF_ECHO_REPORT) {
    _ZTB_CURS_CALL_HOOK(cursor, 18, count, reinterpret_cast<uintptr_t>(records));
    return true;
  }
  const u32 cid = cursor->cursorId, rs = _RS(cursor);
  bool any = false;
  for (u32 i = 0; i < count && cursor->query; i++) {
    const u8* r = static_cast<const u8*>(records) + u64(i) * rs;
    if ((_RD32(r + 4) & kREFUSED) && !(cursor->flags & kZTB_CF_REFUSE_DUPS)) continue;
    u32 id = _RD32(r);
    bool known = false;
    // A record may already be there, for instance from a query that ran after the insert, and must
    // not appear twice. The whole found set is searched for each inserted record, so the cost is
    // the product of both counts.
    for (u32 j = 0; j < cursor->foundCount && !known; j++) known = ZTB_CURS_RECORD_GET_ID(cursor, 0, j) == id;
    if (known || !ZTB_QUERY_RECORD_FITS(cursor->query, &cursor->desc, r)) continue;
    if (!_FOUND_APPEND(cursor, r, 1)) break;
    any = true;
    _ZTB_CURS_CALL_HOOK(cursor, 3, cursor->foundCount - 1, 0);
    if (ZTB_CURS_FIND_BY_ID(cid) != cursor) return true;
  }
  if (any) _ZTB_CURS_CALL_HOOK(cursor, 8, cursor->foundCount, 0);
  return true;
}

// Overwrites the cursor's copies of modified records in place. The records must be sorted by id
// and in the cursor's layout. The query is not asked again: a record that no longer fits stays in
// the found set, and one that fits only now is not added.
bool _ZTB_CURS_ECHO_MODIFY(ZTBCURSOR* cursor, const void* records, u32 count) {
  if (!cursor || !records || !count) return true;
  if (cursor->flags & kZTB_CF_ECHO_REPORT) {
    _ZTB_CURS_CALL_HOOK(cursor, 19, count, reinterpret_cast<uintptr_t>(records));
    return true;
  }
  const u32 cid = cursor->cursorId, rs = _RS(cursor);
  // Holds the record as it was before the change, for message 1. It is reused for each record and
  // freed at the end, so a hook must copy what it wants to keep. If it cannot be allocated, the
  // changes are still applied, only without the old content.
  u8* scratch = (cursor->flags & kZTB_CF_PREVIOUS) ? static_cast<u8*>(MEM_NEW_PTR(rs, kMEM_CLEAR)) : nullptr;
  const u8* recs = static_cast<const u8*>(records);
  for (u8 set = 0; set < 2; set++) {
    if (set && !(cursor->flags & kZTB_CF_ECHO_SELECTION)) break;
    bool any = false;
    for (u32 i = 0; i < ZTB_CURS_RECORD_COUNT(cursor, set); i++) {
      u8* mine = ZTB_CURS_RECORD_GET_Nth(cursor, set, i);
      const u8* fresh = mine ? _RECORD_AMONG(recs, count, rs, _RD32(mine)) : nullptr;
      if (!fresh) continue;
      if (scratch) std::memcpy(scratch, mine, rs);
      std::memcpy(mine, fresh, rs);
      any = true;
      if (set) _ZTB_CURS_CALL_HOOK(cursor, 4, i, 0);
      else _ZTB_CURS_CALL_HOOK(cursor, 1, i, reinterpret_cast<uintptr_t>(scratch));
      // The cursor is gone, so neither set may be read again; only the local scratch block is left
      // to free.
      if (ZTB_CURS_FIND_BY_ID(cid) != cursor) {
        MEM_DISPOSE_PTR(&scratch);
        return true;
      }
    }
    if (any) _ZTB_CURS_CALL_HOOK(cursor, set ? 22 : 21, 0, 0);
    if (ZTB_CURS_FIND_BY_ID(cid) != cursor) break;
  }
  MEM_DISPOSE_PTR(&scratch);
  return true;
}

// ---- what the hook calls read ----

void _ZTB_CURS_HOOK_IDS(const ZTBCURSOR* cursor, u32* tableId, u32* baseId) {
  if (tableId) *tableId = cursor ? cursor->desc.tableId : 0;
  if (baseId) *baseId = cursor ? cursor->baseId : 0;
}

// A cursor that has no fields yet, such as one made without a table, gives nullptr instead of an
// empty description.
ZTBDESC* _ZTB_CURS_HOOK_DESC(ZTBCURSOR* cursor) { return cursor && cursor->desc.fields ? &cursor->desc : nullptr; }

u8* _ZTB_CURS_HOOK_RECORD(ZTBCURSOR* cursor, u8 set, u32 index) { return ZTB_CURS_RECORD_GET_Nth(cursor, set, index); }
