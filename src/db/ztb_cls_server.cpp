// The serving side of the remote database protocol. The message server offers it every message
// and pipe status first; it opens and closes remote cursors in the bases' open-cursor registries,
// gives out ids, lists tables, reads and writes containers, and turns each transaction operation
// into the same job a local cursor would make, answering through the job's result and completion
// procedures. Nothing from the wire is trusted: every length, count, offset and query block is
// checked against the message and the table's description before it is used, and a message that
// fails is dropped with a log line. Who may do what is the access setting's business: unknown
// peers are refused, read-only peers cannot write, and only peers allowed to write may switch the
// integrity checks off. Main thread only.
#include "db/ztb_cls.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "db/ztb_base.h"
#include "db/ztb_cont.h"
#include "db/ztb_curs.h"
#include "db/ztb_curs_resultset.h"
#include "db/ztb_job.h"
#include "db/ztb_query.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_pipe.h"
#include "net/cls_server.h"

namespace {

constexpr u32 kNULL_FIELD = FOURCC("NULL");

u32 _BE32(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | u32(b[3]);
}
void _PUT_BE32(void* p, u32 v) {
  u8* b = static_cast<u8*>(p);
  b[0] = u8(v >> 24);
  b[1] = u8(v >> 16);
  b[2] = u8(v >> 8);
  b[3] = u8(v);
}

// A transaction request kept from its arrival until its completion is sent: the header, and where
// the answers go. Jobs know it by its handle (their refcons are 32 bits wide).
struct REQUEST {
  ZTBCLSTRANS h;        // host order
  CLS_PIPE* pipe;       // none once the pipe has closed: answers are then dropped
  CLS_SERVER* server;
  u32 handle;
};
std::map<u32, REQUEST*> gRequests;
u32 gNextHandle = 1;

ZTBCLSACCESS gAccess;
bool gAccessSet = false;
std::set<const CLS_PIPE*> gRefusedLogged;  // peers already told of in the log this connection

REQUEST* _REQUEST_NEW(const ZTBCLSTRANS& h, CLS_PIPE* pipe, CLS_SERVER* server) {
  auto* r = static_cast<REQUEST*>(MEM_NEW_PTR(sizeof(REQUEST), kMEM_CLEAR));
  if (!r) return nullptr;
  r->h = h;
  r->pipe = pipe;
  r->server = server;
  do {
    r->handle = gNextHandle++;
  } while (r->handle == 0 || gRequests.count(r->handle));
  // The scratch words carry the handle, so the header alone leads back to its request.
  std::memcpy(r->h.scratch, &r->handle, 4);
  gRequests[r->handle] = r;
  return r;
}

REQUEST* _REQUEST_FIND(u32 handle) {
  auto it = gRequests.find(handle);
  return it == gRequests.end() ? nullptr : it->second;
}

REQUEST* _REQUEST_OF(const ZTBCLSTRANS* h) {
  if (!h) return nullptr;
  u32 handle;
  std::memcpy(&handle, h->scratch, 4);
  REQUEST* r = _REQUEST_FIND(handle);
  return r && &r->h == h ? r : nullptr;
}

void _REQUEST_FREE(REQUEST* r) {
  if (!r) return;
  gRequests.erase(r->handle);
  MEM_DISPOSE_PTR(&r);
}

// ---- log lines ----

void _CODE_TEXT(u32 code, char out[5]) {
  for (int i = 0; i < 4; i++) {
    const char c = char(code >> (24 - 8 * i));
    out[i] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  out[4] = 0;
}

void _LOG_DROPPED(u32 code, const char* why, u32 number) {
  char text[5];
  _CODE_TEXT(code, text);
  char detail[96];
  std::snprintf(detail, sizeof detail, "%s: %s", text, why);
  ZTB_LOG_MESSAGE("Remote database message dropped", detail, number, -1, kZTB_LOG_GENERAL, nullptr);
}

void _LOG_REFUSED(const CLS_PIPE* pipe, const char* what, u32 code) {
  char text[5];
  _CODE_TEXT(code, text);
  const u32 ip = pipe ? pipe->peerIp : 0;
  char detail[96];
  std::snprintf(detail, sizeof detail, "%s from %u.%u.%u.%u (%s)", what, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                ip & 0xFF, text);
  ZTB_LOG_MESSAGE("Remote database access refused", detail, 0, -1, kZTB_LOG_GENERAL, nullptr);
}

// ---- sending ----

bool _SEND(CLS_SERVER* server, CLS_PIPE* pipe, u32 code, const void* data, u32 size) {
  if (!server || !pipe) return false;
  // Registrations and requests outlive a message server that has been killed: only a live one
  // (which then checks that it owns the pipe) is used.
  for (CLS_SERVER* s = gCLSSE; s; s = s->next) {
    if (s == server) return CLS_SERVER_SEND(server, pipe, size ? data : nullptr, code, size);
  }
  return false;
}

// A header and data behind it in one new block, the header in wire order.
u8* _MESSAGE(const ZTBCLSTRANS& h, u32 dataBytes) {
  u8* m = static_cast<u8*>(MEM_NEW_PTR(kZTB_CLS_TRANS_SIZE + dataBytes, kMEM_CLEAR));
  if (m) ZTB_CLS_TRANS_ENCODE(&h, m);
  return m;
}

// ---- the layouts a request names ----

ZTBDESC* _LAYOUT(ZTBTABLE* table, u32 cursorFlags) {
  if (!table) return nullptr;
  return (cursorFlags & kZTB_CF_STORED) ? &table->stored : &table->working;
}

ZTBTABLE* _TABLE(ZTBBASE* base, u32 tableId) {
  if (!base || !tableId) return nullptr;
  for (ZTBTABLE* t = base->tables; t; t = t->next)
    if (t->stored.tableId == tableId) return t;
  return nullptr;
}

// Checks a query block (already in host order) against the description it will run on: its head,
// its size and record size, and every used key against the field it names.
bool _QUERY_FITS(const ZTBQUERY* q, u32 available, const ZTBDESC* desc) {
  if (!q || !desc || available < kZTB_QUERY_HEAD) return false;
  const u64 need = kZTB_QUERY_HEAD + u64(q->keyCount) * sizeof(ZTBQUERYKEY) + 2 * u64(q->recordSize);
  if (q->size < need || q->size > available) return false;
  if (q->recordSize != desc->recordSize) return false;
  const u8* keys = reinterpret_cast<const u8*>(q) + kZTB_QUERY_HEAD;
  for (u32 k = 0; k < q->keyCount; k++) {
    ZTBQUERYKEY key;
    std::memcpy(&key, keys + k * sizeof(ZTBQUERYKEY), sizeof key);
    if (u64(key.offset) + key.size > q->recordSize) return false;
    if (!key.op) continue;
    const ZTBFIELD* f = _ZTB_BASE_FIELD_GET(desc, key.fieldId);
    if (!f || f->type != key.type || f->offset != key.offset || f->size != key.size) return false;
    if ((key.flags & kZTB_QK_RELID) && key.offset < 4) return false;
  }
  return true;
}

// ---- access ----

bool _ACCESS_VALID(const ZTBCLSACCESS& a) {
  if (a.format != kZTB_CLS_ACCESS_FORMAT || a.count > kZTB_CLS_ACCESS_MAX) return false;
  for (u16 i = 0; i < a.count; i++) {
    if (a.entries[i].match > kZTB_CLS_MATCH_PARTNER || a.entries[i].access > kZTB_CLS_ACCESS_WRITE) return false;
  }
  return true;
}

const ZTBCLSACCESS& _ACCESS() {
  if (!gAccessSet) {
    ZTB_CLS_ACCESS_DEFAULTS(&gAccess);
    gAccessSet = true;
  }
  return gAccess;
}

// What the peer may do; a refused peer is told of in the log once per connection.
u8 _CHECK_PEER(CLS_PIPE* pipe, u32 code) {
  const u8 access = ZTB_CLS_ACCESS_FOR_PIPE(pipe);
  if (access == kZTB_CLS_ACCESS_NONE && gRefusedLogged.insert(pipe).second) _LOG_REFUSED(pipe, "no access", code);
  return access;
}

// ---- open and close ----

void _OPEN(CLS_SERVER* server, u32 code, const void* data, u32 size, CLS_PIPE* pipe, u8 access) {
  const u32 answer = code == kZTB_CLS_OPEN ? kZTB_CLS_OPEN_REPLY : kZTB_CLS_OPEN_ASYNC_REPLY;
  ZTBCLSCURS req;
  if (!data || access == kZTB_CLS_ACCESS_NONE) {
    _SEND(server, pipe, answer, nullptr, 0);
    return;
  }
  if (!ZTB_CLS_CURS_DECODE(data, size, &req)) {
    _LOG_DROPPED(code, "shorter than the open block", size);
    _SEND(server, pipe, answer, nullptr, 0);
    return;
  }
  ZTBBASE* base = ZTB_BASE_FIND(req.baseId);
  ZTBTABLE* table = _TABLE(base, req.tableId);
  if (req.fieldCount != kZTB_CLS_VERSION || !table || !req.cursorId) {
    _SEND(server, pipe, answer, nullptr, 0);
    return;
  }
  u32 flags = req.flags;
  if (access != kZTB_CLS_ACCESS_WRITE) flags &= ~kZTB_CLS_INTEGRITY_FLAGS;
  // A table without a separate view layout is always served in its stored layout.
  if (!(flags & kZTB_CF_STORED) && !(table->stored.flags & kZTB_TF_RELATIONS)) flags |= kZTB_CF_STORED;
  const ZTBDESC* desc = _LAYOUT(table, flags);
  const u32 n = desc->fields ? desc->fieldCount : 0;
  const u32 bytes = kZTB_CLS_CURS_SIZE + n * sizeof(ZTBFIELD);
  u8* reply = static_cast<u8*>(MEM_NEW_PTR(bytes, kMEM_CLEAR));
  if (!reply) {
    _SEND(server, pipe, answer, nullptr, 0);
    return;
  }
  ZTBCLSCURS head = req;
  head.flags = flags;
  std::memcpy(reinterpret_cast<u8*>(&head) + offsetof(ZTBCLSCURS, descTableId), desc, kZTB_DESC_SIZE);
  head.fieldCount = u16(n);
  head.fieldSlot = 0;
  std::memcpy(reply, &head, sizeof head);
  if (n) std::memcpy(reply + kZTB_CLS_CURS_SIZE, desc->fields, n * sizeof(ZTBFIELD));
  _ZTB_SWIXEL_FIELD(reinterpret_cast<ZTBFIELD*>(reply + kZTB_CLS_CURS_SIZE), n);
  _ZTB_SWIXEL_CLS_CURS(reply);
  // One entry per cursor: a second open of the same cursor replaces the first.
  _ZTB_BASE_OPEN_CURSOR_DEL(base, req.cursorId, pipe);
  Str63 noName = {0};
  if (_ZTB_BASE_OPEN_CURSOR_ADD(base, req.cursorId, req.tableId, pipe, noName, flags, server)) {
    _SEND(server, pipe, answer, reply, bytes);
  } else {
    _SEND(server, pipe, answer, nullptr, 0);
  }
  MEM_DISPOSE_PTR(&reply);
}

void _CLOSE(const void* data, u32 size, CLS_PIPE* pipe) {
  ZTBCLSCURS req;
  if (!ZTB_CLS_CURS_DECODE(data, size, &req)) {
    _LOG_DROPPED(kZTB_CLS_CLOSE, "shorter than the open block", size);
    return;
  }
  if (ZTBBASE* base = ZTB_BASE_FIND(req.baseId)) _ZTB_BASE_OPEN_CURSOR_DEL(base, req.cursorId, pipe);
}

// ---- ids, tables, containers ----

void _NEW_IDS(CLS_SERVER* server, const void* data, u32 size, CLS_PIPE* pipe) {
  if (size < 4) {
    _LOG_DROPPED(kZTB_CLS_NEW_IDS, "no count", size);
    return;
  }
  const u32 n = _BE32(data);
  if (n == 0 || n > kZTB_CLS_MAX_NEW_IDS) {
    _LOG_DROPPED(kZTB_CLS_NEW_IDS, "count out of range", n);
    return;
  }
  u8 answer[4];
  _PUT_BE32(answer, GET_UIDS(n));
  _SEND(server, pipe, kZTB_CLS_NEW_IDS_REPLY, answer, 4);
}

void _LIST(CLS_SERVER* server, const void* data, u32 size, CLS_PIPE* pipe, u8 access) {
  if (size < 4) {
    _LOG_DROPPED(kZTB_CLS_LIST, "no base id", size);
    return;
  }
  u16 n = 0;
  ZTBTABLELISTENTRY* list = access ? ZTB_LIST_TABLES(_BE32(data), nullptr, &n) : nullptr;
  if (!list) n = 0;
  static_assert(sizeof(ZTBTABLELISTENTRY) == sizeof(ZTBCLSTABLEENTRY));
  for (u16 i = 0; i < n; i++) {
    _PUT_BE32(&list[i].baseId, list[i].baseId);
    _PUT_BE32(&list[i].tableId, list[i].tableId);
  }
  _SEND(server, pipe, kZTB_CLS_LIST_REPLY, list, u32(n) * kZTB_CLS_TABLE_ENTRY_SIZE);
  MEM_DISPOSE_PTR(&list);
}

void _TABLE_DATA(CLS_SERVER* server, const void* data, u32 size, CLS_PIPE* pipe, u8 access) {
  ZTBCLSCURS req;
  if (!ZTB_CLS_CURS_DECODE(data, size, &req)) {
    _LOG_DROPPED(kZTB_CLS_TABLE_DATA, "shorter than the open block", size);
    _SEND(server, pipe, kZTB_CLS_TABLE_DATA_REPLY, nullptr, 0);
    return;
  }
  ZTBBASE* base = ZTB_BASE_FIND(req.baseId);
  ZTBTABLE* table = access ? _TABLE(base, req.tableId) : nullptr;
  u32 count = 0;
  u8* headers = table ? ZTB_BASE_TABLE_GET_INDEX_DATA(base, req.tableId, kNULL_FIELD, &count) : nullptr;
  // The record-id index holds exactly one record header per record.
  if (!headers || !count || MEM_GET_SIZE_PTR(headers) / count != kZTB_CLS_RECHEADER_SIZE) {
    MEM_DISPOSE_PTR(&headers);
    _SEND(server, pipe, kZTB_CLS_TABLE_DATA_REPLY, nullptr, 0);
    return;
  }
  ZTBFIELD f{};
  f.type = kZTB_FT_RECHEADER;
  f.size = kZTB_CLS_RECHEADER_SIZE;
  for (u32 i = 0; i < count; i++) {
    _ZTB_SWIXEL_FIELD_DATA(&f, headers + u64(i) * kZTB_CLS_RECHEADER_SIZE, req.tableId, nullptr, nullptr, 0);
  }
  _SEND(server, pipe, kZTB_CLS_TABLE_DATA_REPLY, headers, count * kZTB_CLS_RECHEADER_SIZE);
  MEM_DISPOSE_PTR(&headers);
}

// The table and container field a container block names, or none.
ZTBTABLE* _CONT_TABLE(const ZTBCLSCONT& c) {
  ZTBTABLE* table = _TABLE(ZTB_BASE_FIND(c.baseId), c.tableId);
  const ZTBFIELD* f = table ? _ZTB_BASE_FIELD_GET(&table->stored, c.fieldId) : nullptr;
  return f && f->type == kZTB_FT_CONTAINER ? table : nullptr;
}

void _CONT_READ(CLS_SERVER* server, const void* data, u32 size, CLS_PIPE* pipe, u8 access) {
  ZTBCLSCONT c;
  if (!ZTB_CLS_CONT_DECODE(data, size, &c, 0)) {
    _LOG_DROPPED(kZTB_CLS_CONT_READ, "shorter than the container block", size);
    _SEND(server, pipe, kZTB_CLS_CONT_DATA, nullptr, 0);
    return;
  }
  ZTBTABLE* table = access ? _CONT_TABLE(c) : nullptr;
  void* block = nullptr;
  // The whole entry is read and then cut: a wanted size larger than the entry never reads past it.
  if (table) _ZTB_CONT_DATA_GET(table, c.fieldId, c.recordId, &block, 0);
  u32 bytes = block ? MEM_GET_SIZE_PTR(block) : 0;
  if (c.size && c.size < bytes) bytes = c.size;
  _SEND(server, pipe, kZTB_CLS_CONT_DATA, block, bytes);
  MEM_DISPOSE_PTR(&block);
}

void _CONT_WRITE(CLS_SERVER* server, const void* data, u32 size, CLS_PIPE* pipe, u8 access) {
  u8 answer[kZTB_CLS_CONT_WRITTEN_SIZE] = {0};
  ZTBCLSCONT c;
  if (!ZTB_CLS_CONT_DECODE(data, size, &c, 1)) {
    _LOG_DROPPED(kZTB_CLS_CONT_WRITE, "shorter than the container block", size);
    _SEND(server, pipe, kZTB_CLS_CONT_WRITTEN, answer, sizeof answer);
    return;
  }
  if (c.size > size - kZTB_CLS_CONT_SIZE) {
    _LOG_DROPPED(kZTB_CLS_CONT_WRITE, "data length beyond the message", c.size);
    _SEND(server, pipe, kZTB_CLS_CONT_WRITTEN, answer, sizeof answer);
    return;
  }
  if (access != kZTB_CLS_ACCESS_WRITE) {
    if (access) _LOG_REFUSED(pipe, "read-only peer may not write", kZTB_CLS_CONT_WRITE);
    _SEND(server, pipe, kZTB_CLS_CONT_WRITTEN, answer, sizeof answer);
    return;
  }
  ZTBTABLE* table = _CONT_TABLE(c);
  ZTBCONTREF sent;
  std::memcpy(&sent, c.ref, sizeof sent);
  // The peer gives only flags, size, kind and name; places and stamps are the store's own.
  ZTBCONTREF ref{};
  ref.flags = sent.flags;
  ref.size = c.size;
  ref.kind = sent.kind;
  std::memcpy(ref.name, sent.name, sizeof ref.name);
  if (ref.name[0] > sizeof ref.name - 1) ref.name[0] = u8(sizeof ref.name - 1);
  const u8* bytes = static_cast<const u8*>(data) + kZTB_CLS_CONT_SIZE;
  const bool ok = table && _ZTB_CONT_DATA_STORE(table, c.fieldId, c.recordId, &ref, c.size ? bytes : nullptr, c.size);
  _PUT_BE32(answer, ok ? 1 : 0);
  _SEND(server, pipe, kZTB_CLS_CONT_WRITTEN, answer, sizeof answer);
}

// ---- transactions ----

void _DONE(ZTBJOB* job, u8 success, u32 handle) {
  if (REQUEST* r = _REQUEST_FIND(handle)) _ZTB_CLS_SERVER_JOB_COMPLETION(job, success, &r->h);
}

void _RECEIVE(ZTBJOB* job, void* records, u32 count, u8 last, u32 handle) {
  REQUEST* r = _REQUEST_FIND(handle);
  if (!r) {
    MEM_DISPOSE_PTR(&records);
    return;
  }
  _ZTB_CLS_SERVER_JOB_QUERY_RECEIVE(job, records, count, last, &r->h);
}

// A completion that no job sends: the request failed before a job could take it.
void _FAIL(REQUEST* r) { _ZTB_CLS_SERVER_JOB_COMPLETION(nullptr, 0, &r->h); }

// The operation's data, copied, checked and in host order; false when it does not fit.
bool _TAKE_IDS(ZTBJOB* job, const u8* d, const ZTBCLSTRANS& h) {
  if (!h.count) return true;
  job->recordIds = static_cast<u32*>(MEM_COPY_MEM(d, h.count * 4, kMEM_PTR));
  if (!job->recordIds) return false;
  _ZTB_SWIXEL_RECIDS(job->recordIds, h.count);
  job->recordIdCount = job->recordIdCapacity = h.count;
  job->count = h.count;
  return true;
}

bool _TAKE_RECORDS(ZTBJOB* job, const u8* d, const ZTBCLSTRANS& h, const ZTBDESC* desc) {
  job->records = MEM_COPY_MEM(d, h.count * desc->recordSize, kMEM_PTR);
  if (!job->records) return false;
  _ZTB_SWIXEL_RECORDS(desc, job->records, h.count, 1);
  job->ownsRecords = 1;
  job->count = h.count;
  return true;
}

ZTBQUERY* _TAKE_QUERY(const u8* d, u32 length, const ZTBDESC* desc) {
  void* q = MEM_COPY_MEM(d, length, kMEM_PTR);
  if (!q) return nullptr;
  if (!_ZTB_SWIXEL_QUERY(desc, q, length, 1) || !_QUERY_FITS(static_cast<ZTBQUERY*>(q), length, desc)) {
    MEM_DISPOSE_PTR(&q);
    return nullptr;
  }
  return static_cast<ZTBQUERY*>(q);
}

// Why the operation's data does not fit, or none.
const char* _DATA_FAULT(const ZTBCLSTRANS& h, const ZTBDESC* desc) {
  switch (h.operation) {
    case kZTB_CLS_OP_DELETE:
    case kZTB_CLS_OP_QUERY_BY_IDS:
      if (u64(h.count) * 4 > h.length) return "more ids than data";
      if (h.operation == kZTB_CLS_OP_QUERY_BY_IDS && !h.count) return "no ids";
      return nullptr;
    case kZTB_CLS_OP_MODIFY:
    case kZTB_CLS_OP_INSERT:
      if (!desc || !desc->recordSize) return "no table";
      if (!h.count) return "no records";
      if (u64(h.count) * desc->recordSize > h.length) return "more records than data";
      return nullptr;
    case kZTB_CLS_OP_QUERY:
    case kZTB_CLS_OP_QUERY_FIRST:
      if (h.length < kZTB_QUERY_HEAD) return "no query block";
      return nullptr;
    case kZTB_CLS_OP_FETCH:
      if (h.length < 8) return "no fetch range";
      return nullptr;
    default: return nullptr;
  }
}

u32 _CONNECTION(const CLS_PIPE* pipe) { return u32(reinterpret_cast<std::uintptr_t>(pipe)); }

void _READ_SETTINGS(ZTBJOB* job, REQUEST* r, ZTBTABLE* table) {
  job->receive = _RECEIVE;
  job->receiveRefcon = r->handle;
  job->cursorId = r->h.cursorId;
  job->jobId = r->h.sequence;
  job->connection = r->pipe;
  job->chunkBytes = ZTB_CLS_RESULT_BYTES(r->pipe);
  job->resultSize = table ? table->stored.recordSize : 0;
}

// Makes and fills the job of operations 1 to 4, 6, 7 and 8; false when the request failed.
bool _TRANSACTION_JOB(REQUEST* r, ZTBBASE* base, const u8* d, u8 access) {
  const ZTBCLSTRANS& h = r->h;
  const u16 op = h.operation;
  const bool first = op == kZTB_CLS_OP_QUERY_FIRST;
  if (first) base = ZTB_BASE_GET_LIST();
  ZTBTABLE* table = _TABLE(base, h.tableId);
  const u32 layoutFlags = first ? kZTB_CF_STORED : h.cursorFlags;
  const ZTBDESC* desc = _LAYOUT(table, layoutFlags);
  if (!first && (!base || !h.tableId)) return false;
  if (const char* fault = _DATA_FAULT(h, desc)) {
    _LOG_DROPPED(kZTB_CLS_TRANS, fault, op);
    return false;
  }
  ZTBQUERY* query = nullptr;
  if (op == kZTB_CLS_OP_QUERY || first) {
    query = desc ? _TAKE_QUERY(d, h.length, desc) : nullptr;
    if (!query) {
      if (desc) _LOG_DROPPED(kZTB_CLS_TRANS, "query block does not fit the table", op);
      return false;
    }
  }
  const bool writes = op == kZTB_CLS_OP_DELETE || op == kZTB_CLS_OP_MODIFY || op == kZTB_CLS_OP_INSERT ||
                      (query && (query->flags & kZTB_QF_DELETE));
  if (writes && access != kZTB_CLS_ACCESS_WRITE) {
    _LOG_REFUSED(r->pipe, "read-only peer may not write", kZTB_CLS_TRANS);
    ZTB_QUERY_DISPOSE(&query);
    return false;
  }
  static const u16 kTYPES[] = {0, kZTB_JOB_DELETE, kZTB_JOB_MODIFY, kZTB_JOB_INSERT, kZTB_JOB_QUERY, 0,
                               kZTB_JOB_QUERY, kZTB_JOB_FETCH, kZTB_JOB_QUERY};
  ZTBJOB* job = base ? _ZTB_JOB_CREATE(base, h.tableId, kTYPES[op]) : nullptr;
  if (!job) {
    ZTB_QUERY_DISPOSE(&query);
    return false;
  }
  // From here the job ends the request: a job killed before it ran still sends the completion.
  job->completion = _DONE;
  job->completionRefcon = r->handle;
  job->cursorId = h.cursorId;
  const u32 f = h.cursorFlags;
  bool ok = true;
  switch (op) {
    case kZTB_CLS_OP_DELETE:
      if (f & kZTB_CF_NO_TRIGGERS) job->state |= kZTB_JS_NO_TRIGGERS;
      if (f & kZTB_CF_NO_DEL_CHECK) job->state |= kZTB_JS_NO_DEL_CHECK;
      ok = _TAKE_IDS(job, d, h);
      break;
    case kZTB_CLS_OP_MODIFY:
    case kZTB_CLS_OP_INSERT:
      job->storedLayout = f & kZTB_CF_STORED;
      if (f & kZTB_CF_NO_TRIGGERS) job->state |= kZTB_JS_NO_TRIGGERS;
      if (f & kZTB_CF_ECHO_REPORT) job->state |= kZTB_JS_KEEP_TIMES;
      if (op == kZTB_CLS_OP_MODIFY && (f & kZTB_CF_CONTAINERS)) job->state |= kZTB_JS_CONTAINERS;
      ok = _TAKE_RECORDS(job, d, h, desc);
      break;
    case kZTB_CLS_OP_QUERY:
    case kZTB_CLS_OP_QUERY_FIRST:
      _READ_SETTINGS(job, r, table);
      job->storedLayout = first ? 1 : (f & kZTB_CF_STORED);
      if (first) job->resultSize = 0;
      if (!first && (f & kZTB_CF_FLOW)) job->state |= kZTB_JS_FLOW;
      job->query = query;
      query = nullptr;
      if (static_cast<ZTBQUERY*>(job->query)->flags & kZTB_QF_RESULTSET) {
        // The result set starts afresh with the layout's description; the records follow.
        _ZTB_CURS_RESULTSET_DELETE(base->baseId, _CONNECTION(r->pipe), h.cursorId);
        _ZTB_CURS_RESULTSET_WRITE_DESC(base->baseId, _CONNECTION(r->pipe), h.cursorId, desc);
      }
      break;
    case kZTB_CLS_OP_QUERY_BY_IDS:
      _READ_SETTINGS(job, r, table);
      job->storedLayout = f & kZTB_CF_STORED;
      job->idsOnly = 1;
      ok = _TAKE_IDS(job, d, h);
      break;
    case kZTB_CLS_OP_FETCH:
      _READ_SETTINGS(job, r, table);
      job->storedLayout = f & kZTB_CF_STORED;
      job->resultSize = desc ? desc->recordSize : 0;
      job->first = _BE32(d);
      job->count = _BE32(d + 4);
      break;
    default: break;
  }
  if (job->receive && desc && desc->recordSize) {
    // Whole records, and no more than one results message holds: the job counts in the records it
    // reads (the stored layout), the message carries the layout the cursor asked for.
    const u32 in = job->resultSize ? job->resultSize : (table ? table->stored.recordSize : 0);
    if (in) job->chunkBytes = std::max<u32>(1, ZTB_CLS_RESULT_BYTES(r->pipe) / desc->recordSize) * in;
  }
  if (!ok) _ZTB_JOB_KILL(job);  // its completion answers the failure
  return true;
}

void _TRANSACTION(CLS_SERVER* server, const void* data, u32 size, CLS_PIPE* pipe, u8 access) {
  // A refused peer has had its one log line; what it sends is not worth more.
  ZTBCLSTRANS h;
  if (!ZTB_CLS_TRANS_DECODE(data, size, &h)) {
    if (access) _LOG_DROPPED(kZTB_CLS_TRANS, "shorter than the header", size);
    return;
  }
  if (h.length > size - kZTB_CLS_TRANS_SIZE) {
    if (access) _LOG_DROPPED(kZTB_CLS_TRANS, "data length beyond the message", h.length);
    return;
  }
  const u16 op = h.operation;
  if (op == 0 || op == kZTB_CLS_OP_TEXT || op > kZTB_CLS_OP_CONTINUE) {
    if (access) _LOG_DROPPED(kZTB_CLS_TRANS, "unknown operation", op);
    return;
  }
  if (access != kZTB_CLS_ACCESS_WRITE) h.cursorFlags &= ~kZTB_CLS_INTEGRITY_FLAGS;
  std::memset(h.scratch, 0, sizeof h.scratch);
  REQUEST* r = _REQUEST_NEW(h, pipe, static_cast<CLS_SERVER*>(server));
  if (!r) return;
  if (access == kZTB_CLS_ACCESS_NONE) {
    if (op != kZTB_CLS_OP_CONTINUE && (op != kZTB_CLS_OP_ABORT || h.flag)) _FAIL(r);
    else _REQUEST_FREE(r);
    return;
  }
  ZTBBASE* base = ZTB_BASE_FIND(h.baseId);
  const u8* d = static_cast<const u8*>(data) + kZTB_CLS_TRANS_SIZE;
  switch (op) {
    case kZTB_CLS_OP_ABORT:
      if (base) ZTB_JOB_ABORT_ALL_FOR_CURSOR(base, h.cursorId, h.sequence, pipe);
      if (h.flag) _FAIL(r);
      else _REQUEST_FREE(r);
      return;
    case kZTB_CLS_OP_CONTINUE:
      // Only this peer's jobs: another client's cursor may carry the same id.
      for (ZTBJOB* j = base ? base->readQueue.first : nullptr; j; j = j->next) {
        if (j->cursorId == h.cursorId && j->connection == pipe && j->receive) j->state &= u16(~kZTB_JS_PAUSED);
      }
      _REQUEST_FREE(r);
      return;
    default:
      if (!_TRANSACTION_JOB(r, base, d, access)) _FAIL(r);
      return;
  }
}

// The header every results message of a job starts from: the request's base, table, cursor and
// flag byte, the job's sequence number and its current estimate of matching records.
ZTBCLSTRANS _RESULTS_HEADER(const REQUEST* r, const ZTBJOB* job) {
  ZTBCLSTRANS h{};
  h.baseId = r->h.baseId;
  h.tableId = r->h.tableId;
  h.cursorId = r->h.cursorId;
  h.flag = r->h.flag;
  h.sequence = job->jobId;
  h.result = job->candidates;
  return h;
}

void _SEND_RESULTS(REQUEST* r, ZTBJOB* job, const ZTBDESC* desc, u8* records, u32 count) {
  const u32 rs = desc->recordSize;
  _ZTB_SWIXEL_RECORDS(desc, records, count, 0);
  const u32 limit = ZTB_CLS_RESULT_BYTES(r->pipe);
  const u32 per = std::max<u32>(1, limit / rs);
  for (u32 at = 0; at < count; at += per) {
    const u32 n = std::min(per, count - at);
    ZTBCLSTRANS h = _RESULTS_HEADER(r, job);
    h.count = n;
    h.length = n * rs;
    u8* m = _MESSAGE(h, h.length);
    if (!m) continue;  // dropped; the job goes on
    std::memcpy(m + kZTB_CLS_TRANS_SIZE, records + u64(at) * rs, h.length);
    _SEND(r->server, r->pipe, kZTB_CLS_RESULTS, m, kZTB_CLS_TRANS_SIZE + h.length);
    MEM_DISPOSE_PTR(&m);
  }
}

void _SEND_TEXT(REQUEST* r, ZTBJOB* job) {
  ZTBCLSTRANS h = _RESULTS_HEADER(r, job);
  h.operation = kZTB_CLS_OP_TEXT;
  h.length = kZTB_CLS_TEXT_SIZE;
  static_assert(sizeof(job->messageText) == kZTB_CLS_TEXT_SIZE);
  if (u8* m = _MESSAGE(h, h.length)) {
    std::memcpy(m + kZTB_CLS_TRANS_SIZE, job->messageText, kZTB_CLS_TEXT_SIZE);
    _SEND(r->server, r->pipe, kZTB_CLS_RESULTS, m, kZTB_CLS_TRANS_SIZE + h.length);
    MEM_DISPOSE_PTR(&m);
  }
}

void _SEND_DESC(REQUEST* r, ZTBJOB* job, const ZTBDESC* d) {
  const u32 n = d->fields ? d->fieldCount : 0;
  job->resultSize = d->recordSize;
  if (job->base) _ZTB_CURS_RESULTSET_WRITE_DESC(job->base->baseId, _CONNECTION(r->pipe), r->h.cursorId, d);
  ZTBCLSTRANS h = _RESULTS_HEADER(r, job);
  h.length = kZTB_DESC_SIZE + n * sizeof(ZTBFIELD);
  u8* m = _MESSAGE(h, h.length);
  if (!m) return;
  ZTBDESC copy = *d;
  copy.fieldSlot = 0;
  _ZTB_SWIXEL_DESC(&copy);
  std::memcpy(m + kZTB_CLS_TRANS_SIZE, &copy, kZTB_DESC_SIZE);
  auto* fields = reinterpret_cast<ZTBFIELD*>(m + kZTB_CLS_TRANS_SIZE + kZTB_DESC_SIZE);
  if (n) std::memcpy(fields, d->fields, n * sizeof(ZTBFIELD));
  _ZTB_SWIXEL_FIELD(fields, n);
  _SEND(r->server, r->pipe, kZTB_CLS_RESULTS, m, kZTB_CLS_TRANS_SIZE + h.length);
  MEM_DISPOSE_PTR(&m);
}

void _SEND_RECORDS_ECHO(u32 code, CLS_SERVER* server, CLS_PIPE* pipe, ZTBTABLE* table, const void* records,
                        u32 count, u8 storedLayout) {
  const ZTBDESC* desc = _LAYOUT(table, storedLayout ? u32(kZTB_CF_STORED) : 0u);
  if (!desc || !records || !count || !desc->recordSize) return;
  ZTBCLSTRANS h{};
  h.baseId = table->base ? table->base->baseId : 0;
  h.tableId = table->stored.tableId;
  h.cursorId = storedLayout ? 1 : 0;
  h.count = count;
  h.length = count * desc->recordSize;
  u8* m = _MESSAGE(h, h.length);
  if (!m) return;
  std::memcpy(m + kZTB_CLS_TRANS_SIZE, records, h.length);
  _ZTB_SWIXEL_RECORDS(desc, m + kZTB_CLS_TRANS_SIZE, count, 0);
  _SEND(server, pipe, code, m, kZTB_CLS_TRANS_SIZE + h.length);
  MEM_DISPOSE_PTR(&m);
}

}  // namespace

// ---- shared helpers ----

u32 ZTB_CLS_RESULT_BYTES(const CLS_PIPE* pipe) {
  const u32 packet = pipe ? pipe->maxPacket : 0;
  return std::max<u32>(packet, 1024) - 44;
}

bool ZTB_CLS_TRANS_DECODE(const void* data, u32 size, ZTBCLSTRANS* out) {
  if (!data || !out || size < kZTB_CLS_TRANS_SIZE) return false;
  std::memcpy(out, data, kZTB_CLS_TRANS_SIZE);
  _ZTB_SWIXEL_CLS_TRANS(out);
  return true;
}

void ZTB_CLS_TRANS_ENCODE(const ZTBCLSTRANS* header, void* out) {
  if (!header || !out) return;
  ZTBCLSTRANS h = *header;
  std::memset(h.scratch, 0, sizeof h.scratch);
  _ZTB_SWIXEL_CLS_TRANS(&h);
  std::memcpy(out, &h, kZTB_CLS_TRANS_SIZE);
}

bool ZTB_CLS_CURS_DECODE(const void* data, u32 size, ZTBCLSCURS* out) {
  if (!data || !out || size < kZTB_CLS_CURS_SIZE) return false;
  std::memcpy(out, data, kZTB_CLS_CURS_SIZE);
  _ZTB_SWIXEL_CLS_CURS(out);
  return true;
}

namespace {
void _SWAP_CONT(ZTBCLSCONT* c, u8 withRef) {
  for (u32* w : {&c->recordId, &c->fieldId, &c->tableId, &c->baseId, &c->size}) *w = M2I_L(*w);
  if (!withRef) return;
  for (u32 at : {0u, 4u, 56u}) {  // the reference's flags, size and kind
    u32 v;
    std::memcpy(&v, c->ref + at, 4);
    v = M2I_L(v);
    std::memcpy(c->ref + at, &v, 4);
  }
}
}  // namespace

bool ZTB_CLS_CONT_DECODE(const void* data, u32 size, ZTBCLSCONT* out, u8 withRef) {
  if (!data || !out || size < kZTB_CLS_CONT_SIZE) return false;
  std::memcpy(out, data, kZTB_CLS_CONT_SIZE);
  _SWAP_CONT(out, withRef);
  return true;
}

void ZTB_CLS_CONT_ENCODE(const ZTBCLSCONT* block, void* out, u8 withRef) {
  if (!block || !out) return;
  ZTBCLSCONT c = *block;
  _SWAP_CONT(&c, withRef);
  std::memcpy(out, &c, kZTB_CLS_CONT_SIZE);
}

// ---- the serving side ----

bool ZTB_CLS_SERVER_DATA(void* server, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!ZTB_CLS_IS_CODE(code)) return false;
  switch (code) {
    case kZTB_CLS_OPEN:
    case kZTB_CLS_OPEN_ASYNC:
    case kZTB_CLS_CLOSE:
    case kZTB_CLS_NEW_IDS:
    case kZTB_CLS_TRANS:
    case kZTB_CLS_TABLE_DATA:
    case kZTB_CLS_LIST:
    case kZTB_CLS_CONT_READ:
    case kZTB_CLS_CONT_WRITE:
      break;
    default: return false;  // codes only a client receives
  }
  if (!data) size = 0;
  auto* s = static_cast<CLS_SERVER*>(server);
  const u8 access = pipe ? _CHECK_PEER(pipe, code) : u8(kZTB_CLS_ACCESS_NONE);
  const bool bare = !data || !size;
  if (access == kZTB_CLS_ACCESS_NONE && code != kZTB_CLS_TRANS) {
    // Refused: answered as failed where the protocol answers, nothing read.
    static const u8 kNOT_STORED[kZTB_CLS_CONT_WRITTEN_SIZE] = {0};
    switch (code) {
      case kZTB_CLS_OPEN: _SEND(s, pipe, kZTB_CLS_OPEN_REPLY, nullptr, 0); break;
      case kZTB_CLS_OPEN_ASYNC: _SEND(s, pipe, kZTB_CLS_OPEN_ASYNC_REPLY, nullptr, 0); break;
      case kZTB_CLS_TABLE_DATA: _SEND(s, pipe, kZTB_CLS_TABLE_DATA_REPLY, nullptr, 0); break;
      case kZTB_CLS_LIST: if (!bare) _SEND(s, pipe, kZTB_CLS_LIST_REPLY, nullptr, 0); break;
      case kZTB_CLS_CONT_READ: if (!bare) _SEND(s, pipe, kZTB_CLS_CONT_DATA, nullptr, 0); break;
      case kZTB_CLS_CONT_WRITE:
        if (!bare) _SEND(s, pipe, kZTB_CLS_CONT_WRITTEN, kNOT_STORED, sizeof kNOT_STORED);
        break;
      default: break;
    }
    MEM_DISPOSE_PTR(&data);
    return true;
  }
  switch (code) {
    case kZTB_CLS_OPEN:
    case kZTB_CLS_OPEN_ASYNC: _OPEN(s, code, data, size, pipe, access); break;
    case kZTB_CLS_CLOSE:
      if (access) _CLOSE(data, size, pipe);
      break;
    case kZTB_CLS_NEW_IDS:
      if (!bare && access) _NEW_IDS(s, data, size, pipe);
      break;
    case kZTB_CLS_TRANS: _TRANSACTION(s, data, size, pipe, access); break;
    case kZTB_CLS_TABLE_DATA: _TABLE_DATA(s, data, size, pipe, access); break;
    case kZTB_CLS_LIST:
      if (!bare) _LIST(s, data, size, pipe, access);
      break;
    case kZTB_CLS_CONT_READ:
      if (!bare) _CONT_READ(s, data, size, pipe, access);
      break;
    case kZTB_CLS_CONT_WRITE:
      if (!bare) _CONT_WRITE(s, data, size, pipe, access);
      break;
  }
  MEM_DISPOSE_PTR(&data);
  return true;
}

void ZTB_CLS_SERVER_STATUS(CLS_PIPE* pipe, i16 status) {
  if (!pipe || status != kCLS_PIPE_CLOSED) return;
  _ZTB_BASE_OPEN_CURSOR_DEL_CLS(pipe);
  gRefusedLogged.erase(pipe);
  // The pipe is reused by the next connection: nothing still running may answer on it.
  for (auto& [handle, r] : gRequests)
    if (r->pipe == pipe) r->pipe = nullptr;
  for (ZTBBASE* b = ZTB_BASE_GET_LIST(); b; b = b->next) {
    for (ZTBJOB* j = b->readQueue.first; j; j = j->next) {
      if (j->connection == pipe) {
        _ZTB_JOB_ABORT(j);
        j->connection = nullptr;
      }
    }
  }
}

void _ZTB_CLS_SERVER_JOB_COMPLETION(ZTBJOB* job, u8 success, ZTBCLSTRANS* request) {
  REQUEST* r = _REQUEST_OF(request);
  if (!request) return;
  ZTBCLSTRANS h{};
  h.operation = request->operation;
  h.baseId = request->operation == kZTB_CLS_OP_QUERY_FIRST && job && job->base ? job->base->baseId : request->baseId;
  h.tableId = request->tableId;
  h.cursorId = request->cursorId;
  h.flag = request->flag;
  // Without a job the request's own number goes back, so the client ends the query it waits for.
  h.sequence = job ? job->jobId : request->sequence;
  h.length = job ? job->resultsTotal : 0;
  h.result = success ? 1 : 0;
  if (r && r->pipe) {
    u8 m[kZTB_CLS_TRANS_SIZE];
    ZTB_CLS_TRANS_ENCODE(&h, m);
    _SEND(r->server, r->pipe, kZTB_CLS_DONE, m, sizeof m);
  }
  _REQUEST_FREE(r);
}

void _ZTB_CLS_SERVER_JOB_QUERY_RECEIVE(ZTBJOB* job, void* records, u32 count, u8, ZTBCLSTRANS* request) {
  REQUEST* r = _REQUEST_OF(request);
  if (!r || !r->pipe || !job) {
    MEM_DISPOSE_PTR(&records);
    return;
  }
  const bool text = (job->state & kZTB_JS_MESSAGE) != 0;
  if (!records && !text) return;
  ZTBTABLE* table = job->table;
  ZTBDESC* desc = table ? _LAYOUT(table, job->storedLayout ? u32(kZTB_CF_STORED) : 0u) : nullptr;
  ZTBDESC* setDesc = nullptr;
  if (!desc && job->base) {
    setDesc = _ZTB_CURS_RESULTSET_READ_DESC(job->base->baseId, _CONNECTION(r->pipe), r->h.cursorId, 1);
    desc = setDesc;
  }
  if (text) {
    _SEND_TEXT(r, job);
  } else if (count && desc && desc->recordSize) {
    const ZTBQUERY* q = static_cast<const ZTBQUERY*>(job->query);
    if (job->type == kZTB_JOB_QUERY && q && (q->flags & kZTB_QF_RESULTSET)) {
      _ZTB_CURS_RESULTSET_APPEND(job->base->baseId, _CONNECTION(r->pipe), r->h.cursorId, records,
                                 count * desc->recordSize);
      MEM_DISPOSE_PTR(&records);
      _ZTB_CURS_RESULTSET_FREE_DESC(&setDesc);
      return;
    }
    _SEND_RESULTS(r, job, desc, static_cast<u8*>(records), count);
  } else if (!count) {
    _SEND_DESC(r, job, static_cast<const ZTBDESC*>(records));
  }
  MEM_DISPOSE_PTR(&records);
  _ZTB_CURS_RESULTSET_FREE_DESC(&setDesc);
  // No more results until this pipe's queue has drained.
  job->connection = r->pipe;
  job->flags |= kZTB_JF_WAIT_OUT;
}

void _ZTB_CLS_CURS_SEND_DELETE_ECHO(CLS_SERVER* server, u32 cursorId, CLS_PIPE* pipe, u32 baseId, u32 tableId,
                                    const u32* ids, u32 count, u8 cascade) {
  if (!ids || !count) return;
  ZTBCLSTRANS h{};
  h.baseId = baseId;
  h.tableId = tableId;
  h.cursorId = cursorId;
  h.count = count;
  h.length = count * 4;
  h.flag = cascade ? 1 : 0;
  u8* m = _MESSAGE(h, h.length);
  if (!m) return;
  std::memcpy(m + kZTB_CLS_TRANS_SIZE, ids, h.length);
  _ZTB_SWIXEL_RECIDS(reinterpret_cast<u32*>(m + kZTB_CLS_TRANS_SIZE), count);
  _SEND(server, pipe, kZTB_CLS_ECHO_DELETE, m, kZTB_CLS_TRANS_SIZE + h.length);
  MEM_DISPOSE_PTR(&m);
}

void _ZTB_CLS_CURS_SEND_MODIFIED_ECHO(CLS_SERVER* server, u32, CLS_PIPE* pipe, ZTBTABLE* table, const void* records,
                                      u32 count, u8 storedLayout) {
  _SEND_RECORDS_ECHO(kZTB_CLS_ECHO_MODIFY, server, pipe, table, records, count, storedLayout);
}

void _ZTB_CLS_CURS_SEND_INSERTED_ECHO(CLS_SERVER* server, u32, CLS_PIPE* pipe, ZTBTABLE* table, const void* records,
                                      u32 count, u8 storedLayout) {
  _SEND_RECORDS_ECHO(kZTB_CLS_ECHO_INSERT, server, pipe, table, records, count, storedLayout);
}

// ---- access ----

void ZTB_CLS_ACCESS_DEFAULTS(ZTBCLSACCESS* access) {
  if (!access) return;
  std::memset(access, 0, sizeof *access);
  access->format = kZTB_CLS_ACCESS_FORMAT;
  access->count = 2;
  access->entries[0].match = kZTB_CLS_MATCH_THIS_MACHINE;
  access->entries[0].access = kZTB_CLS_ACCESS_WRITE;
  access->entries[1].match = kZTB_CLS_MATCH_PARTNER;
  access->entries[1].access = kZTB_CLS_ACCESS_WRITE;
}

namespace {
const u8 kACCESS_RECORD[] = "\x16Remote Database Access";
}

void ZTB_CLS_ACCESS_LOAD(QVFSSPEC* folder) {
  ZTBCLSACCESS a;
  const u8 got = FT_PREFS_READ(&a, sizeof a, kACCESS_RECORD, nullptr, 0, nullptr, folder);
  if (got == 1 && _ACCESS_VALID(a)) {
    gAccess = a;
    gAccessSet = true;
    return;
  }
  if (got) ZTB_LOG_MESSAGE("Remote database access setting unreadable, defaults used", nullptr, got, -1,
                           kZTB_LOG_GENERAL, nullptr);
  ZTB_CLS_ACCESS_DEFAULTS(&gAccess);
  gAccessSet = true;
  // A first start stores the defaults, so the setting is there to be seen and edited.
  if (!got) ZTB_CLS_ACCESS_SAVE(folder);
}

bool ZTB_CLS_ACCESS_SAVE(QVFSSPEC* folder) {
  return FT_PREFS_WRITE(&_ACCESS(), sizeof gAccess, kACCESS_RECORD, nullptr, 0, folder);
}

bool ZTB_CLS_ACCESS_SET(const ZTBCLSACCESS* access) {
  if (!access || !_ACCESS_VALID(*access)) return false;
  gAccess = *access;
  gAccessSet = true;
  return true;
}

void ZTB_CLS_ACCESS_GET(ZTBCLSACCESS* access) {
  if (access) *access = _ACCESS();
}

u8 ZTB_CLS_ACCESS_FOR_PIPE(const CLS_PIPE* pipe) {
  if (!pipe) return kZTB_CLS_ACCESS_NONE;
  const ZTBCLSACCESS& a = _ACCESS();
  for (u16 i = 0; i < a.count && i < kZTB_CLS_ACCESS_MAX; i++) {
    const ZTBCLSACCESSENTRY& e = a.entries[i];
    bool match = false;
    switch (e.match) {
      case kZTB_CLS_MATCH_THIS_MACHINE: match = CLS_PIPE_PEER_IS_THIS_MACHINE(pipe); break;
      case kZTB_CLS_MATCH_PARTNER: match = pipe->partnerServer != 0; break;
      default: match = pipe->peerIp && (pipe->peerIp & e.mask) == (e.ip & e.mask); break;
    }
    if (match) return e.access;
  }
  return kZTB_CLS_ACCESS_NONE;
}
