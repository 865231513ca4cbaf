// The client side of the remote database protocol. Requests are built in host order, converted
// to big-endian and queued on the cursor's client connection; the answers come back through the
// client program's data filter, are checked against their own lengths and the cursor's
// description before anything is converted or applied, and become the cursor messages a local
// cursor would get. A message that fails a check is dropped with one log line. Only messages that
// came over the cursor's own connection are applied to it.
#include "db/ztb_cls_client.h"

#include <cstring>
#include <vector>

#include "db/ztb_query.h"
#include "db/ztb_swixel.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "net/cls_client.h"

u8 gWAITING = 0;
u32 gWAITINGCURS = 0;
u16 gWAITINGTYPE = 0;

namespace {

// The outcome the completion of the awaited operation carried.
u8 gWAITINGDONE = 0;
u8 gWAITINGSUCCESS = 0;

constexpr u16 kPOINTER_WRITE = 9206;
constexpr u16 kPOINTER_READ = 9204;
constexpr u32 kTRANS = kZTB_CLS_TRANS_SIZE;

void _POINTER(u16 id) {
  if (const QVUISERVICES* ui = QV_UI(); ui && ui->setCursor) ui->setCursor(id);
}

void _DROPPED(const char* detail, u32 code) {
  ZTB_LOG_MESSAGE("Remote message dropped", detail, code, 0, kZTB_LOG_CURS, nullptr);
}

bool _CLIENT_LIVES(const CLS_CLIENT* client) {
  for (CLS_CLIENT* c = gCLSC; c; c = c->next) {
    if (c == client) return true;
  }
  return false;
}

// The cursor's connection exists and is online.
bool _ONLINE(const ZTBCURSOR* c) { return c && c->client && _CLIENT_LIVES(c->client) && CLS_CLIENT_IS_ONLINE(c->client); }

// The cursor still exists and is reached over this pipe.
ZTBCURSOR* _CURSOR_ON(u32 cursorId, const CLS_PIPE* pipe) {
  ZTBCURSOR* c = ZTB_CURS_FIND_BY_ID(cursorId);
  if (!c || !c->client || !_CLIENT_LIVES(c->client) || c->client->pipe != pipe) return nullptr;
  return c;
}

// Every field lies within the record, its filled byte included, and the record holds its header.
bool _FIELDS_FIT(const ZTBFIELD* fields, u16 count, u32 recordSize) {
  if (recordSize < sizeof(ZTBRECHEADER) + 1) return false;
  for (u16 i = 0; i < count; i++) {
    if (u64(fields[i].offset) + fields[i].size + 1 > recordSize) return false;
  }
  return true;
}

// Replaces the cursor's description by the 84 stored bytes and count fields (host order).
void _TAKE_DESC(ZTBCURSOR* c, const u8* desc84, ZTBFIELD* fields) {
  _ZTB_BASE_DESC_FREE(&c->desc);
  std::memcpy(&c->desc, desc84, kZTB_DESC_SIZE);
  c->desc.fieldSlot = 0;
  c->desc.fields = fields;
}

// A header for the cursor's requests.
ZTBCLSTRANS _HEADER(const ZTBCURSOR* c, u16 operation) {
  ZTBCLSTRANS h{};
  h.cursorFlags = c->flags;
  h.baseId = c->baseId;
  h.tableId = c->desc.tableId;
  h.cursorId = c->cursorId;
  h.operation = operation;
  return h;
}

// A message of header and data bytes, the header converted; the data is the caller's to fill.
u8* _MESSAGE(const ZTBCLSTRANS* h, u64 dataBytes) {
  if (dataBytes > 0xFFFFFFFFull - kTRANS) return nullptr;
  u8* m = static_cast<u8*>(MEM_NEW_PTR(u32(kTRANS + dataBytes), kMEM_CLEAR));
  if (m) ZTB_CLS_TRANS_ENCODE(h, m);
  return m;
}

bool _SEND(ZTBCURSOR* c, u8* message, u8 urgent) {
  const u32 size = MEM_GET_SIZE_PTR(message);
  bool queued = CLS_CLIENT_SEND_EXTENDED(c->client, message, kZTB_CLS_TRANS, size, urgent, 0, nullptr);
  MEM_DISPOSE_PTR(&message);
  return queued;
}

// Services the connection until the completion of (cursor, operation) came, the user aborts or the
// connection goes offline. True when the completion came; *success then holds its outcome. A call
// made while another wait is active does not wait: the process has one wait only.
bool _WAIT(CLS_CLIENT* client, u32 cursorId, u16 operation, u16 pointer, u8* success) {
  *success = 0;
  if (gWAITING) return false;
  _POINTER(pointer);
  gWAITING = 1;
  gWAITINGCURS = cursorId;
  gWAITINGTYPE = operation;
  gWAITINGDONE = 0;
  gWAITINGSUCCESS = 0;
  while (gWAITING && !QV_CORE_USER_ABORTED() && _CLIENT_LIVES(client) && CLS_CLIENT_IS_ONLINE(client)) {
    CLS_CLIENT_IDLE(client);
    QV_CORE_YIELD_TO_OS();
  }
  gWAITING = 0;
  _POINTER(0);
  *success = gWAITINGSUCCESS;
  return gWAITINGDONE != 0;
}

// A write's answer: without wait whether it was queued, with wait the completion's outcome. A
// call made inside another call's wait cannot wait and answers like one without wait.
bool _WRITE_OUTCOME(ZTBCURSOR* c, bool queued, u8 wait, u16 operation) {
  if (!queued || !wait || gWAITING) return queued;
  u8 success = 0;
  if (!_WAIT(c->client, c->cursorId, operation, kPOINTER_WRITE, &success)) return false;
  return success != 0;
}

void _READ_WAIT(ZTBCURSOR* c, bool queued, u8 wait, u16 operation) {
  if (!queued || !wait) return;
  u8 success = 0;
  _WAIT(c->client, c->cursorId, operation, kPOINTER_READ, &success);
}

// The 100-byte open request in wire order.
void _OPEN_BLOCK(const ZTBCURSOR* c, u32 tableId, u16 version, ZTBCLSCURS* block) {
  std::memset(block, 0, sizeof *block);
  block->flags = c->flags;
  block->baseId = c->baseId;
  block->tableId = tableId;
  block->cursorId = c->cursorId;
  block->fieldCount = version;
  _ZTB_SWIXEL_CLS_CURS(block);
}

// Gives the cursor the answer's flags, description and fields; each field record of the answer
// is `stride` bytes (the older form's are shorter, their missing bytes stay zero).
bool _TAKE_ANSWER(ZTBCURSOR* c, const ZTBCLSCURS& head, const void* data, u32 size, u32 stride, u8 tell) {
  const u16 n = head.fieldCount;
  if (!n || u64(kZTB_CLS_CURS_SIZE) + u64(n) * stride > size) {
    _DROPPED("open answer field count", n);
    return false;
  }
  auto* fields = static_cast<ZTBFIELD*>(MEM_NEW_PTR(u32(n) * u32(sizeof(ZTBFIELD)), kMEM_CLEAR));
  if (!fields) return false;
  const u8* from = static_cast<const u8*>(data) + kZTB_CLS_CURS_SIZE;
  for (u16 i = 0; i < n; i++) std::memcpy(&fields[i], from + u32(i) * stride, stride);
  _ZTB_SWIXEL_FIELD(fields, n);
  if (!_FIELDS_FIT(fields, n, head.recordSize)) {
    MEM_DISPOSE_PTR(&fields);
    _DROPPED("open answer fields outside the record", head.recordSize);
    return false;
  }
  c->flags = head.flags;
  _TAKE_DESC(c, reinterpret_cast<const u8*>(&head) + 16, fields);
  if (tell) _ZTB_CURS_CALL_HOOK(c, 14, 0, 0);
  return true;
}

// Applies an open answer in the current form to the cursor it names (over this pipe when one is
// given); the cursor it was applied to, or none. The block stays the caller's.
ZTBCURSOR* _APPLY_OPEN(const void* data, u32 size, const CLS_PIPE* pipe, u8 tell) {
  ZTBCLSCURS head;
  if (!ZTB_CLS_CURS_DECODE(data, size, &head)) {
    _DROPPED("open answer too short", size);
    return nullptr;
  }
  ZTBCURSOR* c = pipe ? _CURSOR_ON(head.cursorId, pipe) : ZTB_CURS_FIND_BY_ID(head.cursorId);
  if (!c) return nullptr;
  return _TAKE_ANSWER(c, head, data, size, sizeof(ZTBFIELD), tell) ? c : nullptr;
}

// Applies an answer in the older form (fields of 68 bytes) to the cursor that asked.
bool _APPLY_OPEN_OLD(ZTBCURSOR* c, const void* data, u32 size, u8 tell) {
  ZTBCLSCURS head;
  if (!ZTB_CLS_CURS_DECODE(data, size, &head)) return false;
  return _TAKE_ANSWER(c, head, data, size, kZTB_CLS_OLD_FIELD_SIZE, tell);
}

// ---- the data filter's handlers ----

void _ON_DONE(void* data, u32 size, CLS_PIPE* pipe) {
  ZTBCLSTRANS h;
  if (!ZTB_CLS_TRANS_DECODE(data, size, &h)) {
    _DROPPED("completion too short", size);
    return;
  }
  if (gWAITING && gWAITINGCURS == h.cursorId && gWAITINGTYPE == h.operation) {
    gWAITING = 0;
    gWAITINGDONE = 1;
    gWAITINGSUCCESS = h.result ? 1 : 0;
  }
  ZTBCURSOR* c = _CURSOR_ON(h.cursorId, pipe);
  if (!c) return;
  const u8 success = h.result ? 1 : 0;
  switch (h.operation) {
    case kZTB_CLS_OP_DELETE: _ZTB_CURS_CALL_HOOK(c, 13, success, 0); break;
    case kZTB_CLS_OP_MODIFY: _ZTB_CURS_CALL_HOOK(c, 12, success, 0); break;
    case kZTB_CLS_OP_INSERT: _ZTB_CURS_CALL_HOOK(c, 11, success, 0); break;
    case kZTB_CLS_OP_QUERY_FIRST:
    case kZTB_CLS_OP_QUERY:
    case kZTB_CLS_OP_QUERY_BY_IDS:
      if (h.operation == kZTB_CLS_OP_QUERY_FIRST) c->baseId = h.baseId;
      // Records of a stored result set stay at the server; the total is all the cursor learns.
      // Delivered records are counted as they arrive, so the found count never passes them.
      if (c->query && (c->query->flags & kZTB_QF_RESULTSET)) c->resultCount = h.length;
      if (_ZTB_CURS_QUERY_PENDING(c, h.sequence)) _ZTB_CURS_CALL_HOOK(c, 9, h.sequence, 0);
      break;
    default: break;
  }
}

// The records or description of one results message, handed to the cursor's query receive.
void _ON_RESULTS(void* data, u32 size, CLS_PIPE* pipe) {
  ZTBCLSTRANS h;
  if (!ZTB_CLS_TRANS_DECODE(data, size, &h)) {
    _DROPPED("results too short", size);
    return;
  }
  ZTBCURSOR* c = _CURSOR_ON(h.cursorId, pipe);
  if (!c || !_ZTB_CURS_QUERY_PENDING(c, h.sequence)) return;
  const u8* body = static_cast<const u8*>(data) + kTRANS;
  const u32 available = size - kTRANS;
  if (h.length > available) {
    _DROPPED("results length", h.length);
    return;
  }
  c->candidatesLeft = h.result;
  if (h.operation == kZTB_CLS_OP_TEXT) {
    if (h.length < kZTB_CLS_TEXT_SIZE) {
      _DROPPED("results text length", h.length);
      return;
    }
    Str63 text;
    std::memcpy(text, body, sizeof text);
    if (text[0] > sizeof text - 1) text[0] = sizeof text - 1;
    _ZTB_CURS_CALL_HOOK(c, 17, reinterpret_cast<uintptr_t>(text), 0);
    return;
  }
  const u32 cid = c->cursorId;
  if (h.count) {
    const u64 bytes = u64(h.count) * c->desc.recordSize;
    if (!c->desc.recordSize || bytes != h.length) {
      _DROPPED("results record count", h.count);
      return;
    }
    void* records = MEM_COPY_MEM(body, u32(bytes), kMEM_PTR);
    if (!records) return;  // the block is dropped; the query goes on
    _ZTB_SWIXEL_RECORDS(&c->desc, records, h.count, 1);
    _ZTB_CURS_LOCAL_QUERY_RECEIVE_EXT(nullptr, records, h.count, 0, cid, h.flag);
    return;
  }
  if (!h.length) return;  // neither records nor a description
  // A description of the records to come, with its fields behind it.
  if (h.length < kZTB_DESC_SIZE) {
    _DROPPED("results description length", h.length);
    return;
  }
  ZTBDESC d{};
  std::memcpy(&d, body, kZTB_DESC_SIZE);
  _ZTB_SWIXEL_DESC(&d);
  d.fieldSlot = 0;
  d.fields = nullptr;
  if (!d.fieldCount || u64(kZTB_DESC_SIZE) + u64(d.fieldCount) * sizeof(ZTBFIELD) > h.length) {
    _DROPPED("results description field count", d.fieldCount);
    return;
  }
  d.fields = static_cast<ZTBFIELD*>(MEM_COPY_MEM(body + kZTB_DESC_SIZE, u32(d.fieldCount) * u32(sizeof(ZTBFIELD)),
                                                 kMEM_PTR));
  if (!d.fields) return;
  _ZTB_SWIXEL_FIELD(d.fields, d.fieldCount);
  if (_FIELDS_FIT(d.fields, d.fieldCount, d.recordSize)) {
    _ZTB_CURS_LOCAL_QUERY_RECEIVE_EXT(nullptr, &d, 0, 0, cid, h.flag);
  } else {
    _DROPPED("results description fields outside the record", d.recordSize);
  }
  MEM_DISPOSE_PTR(&d.fields);
}

// The cursors of this pipe on (base, table) that take echoes, by id: hooks run between them.
std::vector<u32> _ECHO_TARGETS(const CLS_PIPE* pipe, u32 baseId, u32 tableId, int layout) {
  std::vector<u32> ids;
  for (ZTBCURSOR* c = gCURSORS; c; c = c->next) {
    if (!c->client || !_CLIENT_LIVES(c->client) || c->client->pipe != pipe) continue;
    if (c->baseId != baseId || c->desc.tableId != tableId || (c->flags & kZTB_CF_NO_ECHO)) continue;
    if (layout >= 0 && int(c->flags & kZTB_CF_STORED) != layout) continue;
    ids.push_back(c->cursorId);
  }
  return ids;
}

void _ON_DELETE_ECHO(void* data, u32 size, CLS_PIPE* pipe) {
  ZTBCLSTRANS h;
  if (!ZTB_CLS_TRANS_DECODE(data, size, &h)) {
    _DROPPED("delete echo too short", size);
    return;
  }
  if (h.length > size - kTRANS || u64(h.count) * 4 > h.length) {
    _DROPPED("delete echo count", h.count);
    return;
  }
  if (!h.count) return;
  auto* ids = static_cast<u32*>(MEM_COPY_MEM(static_cast<u8*>(data) + kTRANS, h.count * 4, kMEM_PTR));
  if (!ids) return;
  _ZTB_SWIXEL_RECIDS(ids, h.count);
  for (u32 id : _ECHO_TARGETS(pipe, h.baseId, h.tableId, -1)) {
    if (ZTBCURSOR* c = _CURSOR_ON(id, pipe)) _ZTB_CURS_ECHO_DELETE(c, ids, h.count, h.flag);
  }
  MEM_DISPOSE_PTR(&ids);
}

void _ON_RECORD_ECHO(void* data, u32 size, CLS_PIPE* pipe, bool inserted) {
  ZTBCLSTRANS h;
  if (!ZTB_CLS_TRANS_DECODE(data, size, &h)) {
    _DROPPED("record echo too short", size);
    return;
  }
  if (h.length > size - kTRANS) {
    _DROPPED("record echo length", h.length);
    return;
  }
  if (!h.count) return;
  const int layout = h.cursorId ? 1 : 0;  // the layout flag rides in the cursor id's place
  const std::vector<u32> targets = _ECHO_TARGETS(pipe, h.baseId, h.tableId, layout);
  if (targets.empty()) return;
  ZTBCURSOR* first = _CURSOR_ON(targets.front(), pipe);
  const u32 rs = first ? first->desc.recordSize : 0;
  if (!rs || u64(h.count) * rs != h.length) {
    _DROPPED("record echo count", h.count);
    return;
  }
  void* records = MEM_COPY_MEM(static_cast<u8*>(data) + kTRANS, h.length, kMEM_PTR);
  if (!records) return;  // an echo that cannot be converted is dropped
  _ZTB_SWIXEL_RECORDS(&first->desc, records, h.count, 1);
  for (u32 id : targets) {
    ZTBCURSOR* c = _CURSOR_ON(id, pipe);
    if (!c || c->desc.recordSize != rs) continue;
    if (inserted) {
      _ZTB_CURS_ECHO_INSERT(c, records, h.count);
    } else {
      _ZTB_CURS_ECHO_MODIFY(c, records, h.count);
    }
  }
  MEM_DISPOSE_PTR(&records);
}

}  // namespace

// ---- opening and closing ----

void _ZTB_CLS_CURS_MOUNTED(void* data, u32 size) {
  if (data) _APPLY_OPEN(data, size, nullptr, 1);
  MEM_DISPOSE_PTR(&data);
}

bool _ZTB_CLS_CURS_MOUNT(ZTBCURSOR* cursor, u32 tableId, u8 wait, u8 tell) {
  if (!_ONLINE(cursor)) return false;
  CLS_CLIENT* client = cursor->client;
  ZTBCLSCURS block;
  _OPEN_BLOCK(cursor, tableId, kZTB_CLS_VERSION, &block);
  if (!wait) return CLS_CLIENT_SEND(client, &block, kZTB_CLS_OPEN_ASYNC, sizeof block);
  const u32 id = cursor->cursorId;
  _POINTER(kPOINTER_WRITE);
  u8 timedOut = 0;
  u32 code = 0;
  void* answer = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kZTB_CLS_OPEN, &block, sizeof block, kZTB_CLS_OPEN_REPLY,
                                                   kZTB_CLS_OPEN_REPLY, &timedOut, &code, kZTB_CLS_OPEN_WAIT, 0);
  bool mounted = false;
  if (answer) {
    mounted = _APPLY_OPEN(answer, MEM_GET_SIZE_PTR(answer), client->pipe, tell) == cursor;
    MEM_DISPOSE_PTR(&answer);
  }
  // A refused, malformed or missing answer: once more in the older form.
  if (!mounted && ZTB_CURS_FIND_BY_ID(id) == cursor && _ONLINE(cursor)) {
    _OPEN_BLOCK(cursor, tableId, kZTB_CLS_VERSION_OLD, &block);
    answer = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kZTB_CLS_OPEN, &block, sizeof block, kZTB_CLS_OPEN_REPLY,
                                               kZTB_CLS_OPEN_REPLY, &timedOut, &code, kZTB_CLS_OPEN_WAIT, 0);
    if (answer && ZTB_CURS_FIND_BY_ID(id) == cursor) {
      mounted = _APPLY_OPEN_OLD(cursor, answer, MEM_GET_SIZE_PTR(answer), tell);
    }
    MEM_DISPOSE_PTR(&answer);
  }
  _POINTER(0);
  return mounted;
}

bool _ZTB_CLS_CURS_UNMOUNT(ZTBCURSOR* cursor) {
  if (!_ONLINE(cursor)) return false;
  ZTBCLSCURS block{};
  block.baseId = cursor->baseId;
  block.cursorId = cursor->cursorId;
  _ZTB_SWIXEL_CLS_CURS(&block);
  return CLS_CLIENT_SEND(cursor->client, &block, kZTB_CLS_CLOSE, sizeof block);
}

// ---- ids ----

u32 _ZTB_CLS_CURS_NEW_ID(ZTBCURSOR* cursor, u32 n) {
  if (!_ONLINE(cursor)) return 0;
  u32 wire = n;
  _ZTB_SWIXEL_RECIDS(&wire, 1);
  u8 timedOut = 0;
  u32 code = 0;
  void* answer = CLS_CLIENT_SYNC_RETRIEVE(cursor->client, kZTB_CLS_NEW_IDS, &wire, 4, kZTB_CLS_NEW_IDS_REPLY,
                                          kZTB_CLS_NEW_IDS_REPLY, &timedOut, &code);
  if (!answer) return kZTB_NO_ID;
  u32 first = kZTB_NO_ID;
  if (MEM_GET_SIZE_PTR(answer) >= 4) {
    std::memcpy(&first, answer, 4);
    _ZTB_SWIXEL_RECIDS(&first, 1);
  }
  MEM_DISPOSE_PTR(&answer);
  // n ids from the first must be ids: neither 0 nor running into 0xFFFFFFFF.
  if (first == 0 || u64(first) + (n ? n : 1) > kZTB_NO_ID) {
    _DROPPED("new ids answer", first);
    return kZTB_NO_ID;
  }
  return first;
}

// ---- writes ----

bool _ZTB_CLS_CURS_INSERT(ZTBCURSOR* cursor, u8 wait) {
  if (!_ONLINE(cursor) || !cursor->selection || !cursor->selectionCount) return false;
  const u32 rs = cursor->desc.recordSize;
  if (!rs) return false;
  u32 n = 0;
  for (u32 i = 0; i < cursor->selectionCount; i++) {
    u32 id;
    std::memcpy(&id, cursor->selection + u64(i) * rs, 4);
    if (id != kZTB_NO_ID) n++;
  }
  if (!n) return false;
  if (u64(n) * rs > 0xFFFFFFFFull - kTRANS) return false;
  ZTBCLSTRANS h = _HEADER(cursor, kZTB_CLS_OP_INSERT);
  h.count = n;
  h.length = u32(u64(n) * rs);
  u8* m = _MESSAGE(&h, h.length);
  if (!m) return false;
  u8* to = m + kTRANS;
  for (u32 i = 0; i < cursor->selectionCount; i++) {
    const u8* r = cursor->selection + u64(i) * rs;
    u32 id;
    std::memcpy(&id, r, 4);
    if (id == kZTB_NO_ID) continue;
    std::memcpy(to, r, rs);
    to += rs;
  }
  _ZTB_SWIXEL_RECORDS(&cursor->desc, m + kTRANS, n, 0);
  return _WRITE_OUTCOME(cursor, _SEND(cursor, m, 0), wait, kZTB_CLS_OP_INSERT);
}

bool _ZTB_CLS_CURS_MODIFY(ZTBCURSOR* cursor, u8 wait) {
  if (!_ONLINE(cursor) || !cursor->selection || !cursor->selectionCount) return false;
  const u64 bytes = u64(cursor->selectionCount) * cursor->desc.recordSize;
  if (!bytes || bytes > 0xFFFFFFFFull - kTRANS) return false;
  ZTBCLSTRANS h = _HEADER(cursor, kZTB_CLS_OP_MODIFY);
  h.count = cursor->selectionCount;
  h.length = u32(bytes);
  u8* m = _MESSAGE(&h, bytes);
  if (!m) return false;
  std::memcpy(m + kTRANS, cursor->selection, bytes);
  _ZTB_SWIXEL_RECORDS(&cursor->desc, m + kTRANS, h.count, 0);
  return _WRITE_OUTCOME(cursor, _SEND(cursor, m, 0), wait, kZTB_CLS_OP_MODIFY);
}

bool _ZTB_CLS_CURS_DELETE(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 wait) {
  if (!_ONLINE(cursor) || !ids || !count || u64(count) * 4 > 0xFFFFFFFFull - kTRANS) return false;
  ZTBCLSTRANS h = _HEADER(cursor, kZTB_CLS_OP_DELETE);
  h.count = count;
  h.length = count * 4;
  u8* m = _MESSAGE(&h, h.length);
  if (!m) return false;
  std::memcpy(m + kTRANS, ids, h.length);
  _ZTB_SWIXEL_RECIDS(reinterpret_cast<u32*>(m + kTRANS), count);
  return _WRITE_OUTCOME(cursor, _SEND(cursor, m, 0), wait, kZTB_CLS_OP_DELETE);
}

// ---- reads ----

namespace {

// Sends a query's message urgent, takes its sequence number, tells the cursor the job started
// and, when asked, waits for its completion (unless a hook disposed the cursor meanwhile).
bool _SEND_READ(ZTBCURSOR* cursor, u8* message, u32 sequence, u8 wait, u16 op) {
  if (!_SEND(cursor, message, 1)) return false;
  gQUERY_SEQ++;
  const u32 id = cursor->cursorId;
  _ZTB_CURS_CALL_HOOK(cursor, 7, sequence, 0);
  if (ZTB_CURS_FIND_BY_ID(id) == cursor) _READ_WAIT(cursor, true, wait, op);
  return true;
}

}  // namespace

bool _ZTB_CLS_CURS_QUERY(ZTBCURSOR* cursor, ZTBQUERY* query, u8 wait) {
  if (!_ONLINE(cursor) || !query || query->size < kZTB_QUERY_HEAD) return false;
  const u16 op = (query->flags & kZTB_QF_FIRST_BASE) ? kZTB_CLS_OP_QUERY_FIRST : kZTB_CLS_OP_QUERY;
  ZTBCLSTRANS h = _HEADER(cursor, op);
  h.length = query->size;
  h.sequence = gQUERY_SEQ;  // taken below, once the query went out
  u8* m = _MESSAGE(&h, h.length);
  if (!m) return false;
  std::memcpy(m + kTRANS, query, query->size);
  query->flags &= ~kZTB_QF_DELETE;  // a deleting query deletes once
  if (!_ZTB_SWIXEL_QUERY(&cursor->desc, m + kTRANS, h.length, 0)) {
    MEM_DISPOSE_PTR(&m);
    return false;
  }
  return _SEND_READ(cursor, m, h.sequence, wait, op);
}

bool _ZTB_CLS_CURS_QUERY_BY_ID(ZTBCURSOR* cursor, const u32* ids, u32 count, u8 wait, u8 filter) {
  if (!_ONLINE(cursor) || !ids || !count || u64(count) * 4 > 0xFFFFFFFFull - kTRANS) return false;
  ZTBCLSTRANS h = _HEADER(cursor, kZTB_CLS_OP_QUERY_BY_IDS);
  h.count = count;
  h.length = count * 4;
  h.flag = filter ? 1 : 0;
  h.sequence = gQUERY_SEQ;
  u8* m = _MESSAGE(&h, h.length);
  if (!m) return false;
  std::memcpy(m + kTRANS, ids, h.length);
  _ZTB_SWIXEL_RECIDS(reinterpret_cast<u32*>(m + kTRANS), count);
  return _SEND_READ(cursor, m, h.sequence, wait, kZTB_CLS_OP_QUERY_BY_IDS);
}

bool _ZTB_CLS_CURS_QUERY_ABORT(ZTBCURSOR* cursor, u8 wait) {
  if (!_ONLINE(cursor)) return false;
  if (!cursor->pendingCount) {
    _ZTB_CURS_CALL_HOOK(cursor, 10, 0, 0);
    return true;
  }
  cursor->pendingCount = 0;
  ZTBCLSTRANS h = _HEADER(cursor, kZTB_CLS_OP_ABORT);
  h.flag = wait ? 1 : 0;
  h.sequence = gQUERY_SEQ;  // not taken: every query so far has a smaller number
  u8* m = _MESSAGE(&h, 0);
  if (!m || !_SEND(cursor, m, 1)) return false;
  const u32 id = cursor->cursorId;
  _ZTB_CURS_CALL_HOOK(cursor, 10, 0, 0);
  if (ZTB_CURS_FIND_BY_ID(id) == cursor) _READ_WAIT(cursor, true, wait, kZTB_CLS_OP_ABORT);
  return true;
}

// ---- container data ----

namespace {

// The head of a container request for (field, record) of the cursor's table.
ZTBCLSCONT _CONT_BLOCK(const ZTBCURSOR* cursor, u32 recordId, u32 fieldId, u32 size) {
  ZTBCLSCONT block{};
  block.recordId = recordId;
  block.fieldId = fieldId;
  block.tableId = cursor->desc.tableId;
  block.baseId = cursor->baseId;
  block.size = size;
  return block;
}

}  // namespace

void* _ZTB_CLS_CONT_READ(ZTBCURSOR* cursor, u32 recordId, u32 fieldId, u32 size) {
  if (!_ONLINE(cursor)) return nullptr;
  ZTBCLSCONT block = _CONT_BLOCK(cursor, recordId, fieldId, size);
  u8 wire[kZTB_CLS_CONT_SIZE];
  ZTB_CLS_CONT_ENCODE(&block, wire, 0);
  u8 timedOut = 0;
  u32 code = 0;
  void* data = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(cursor->client, kZTB_CLS_CONT_READ, wire, sizeof wire,
                                                 kZTB_CLS_CONT_DATA, kZTB_CLS_CONT_DATA, &timedOut, &code,
                                                 kZTB_CLS_CONT_WAIT, 0);
  // Never more than was asked for.
  if (data && size && MEM_GET_SIZE_PTR(data) > size && !MEM_SET_SIZE_PTR(&data, size)) MEM_DISPOSE_PTR(&data);
  return data;
}

bool _ZTB_CLS_CONT_WRITE(ZTBCURSOR* cursor, u32 recordId, ZTBCONTREF* ref, u32 fieldId, void* data, u32 size,
                         u8 wait) {
  if (!_ONLINE(cursor) || !data || !ref || size > 0xFFFFFFFFu - kZTB_CLS_CONT_SIZE) return false;
  ZTBCLSCONT block = _CONT_BLOCK(cursor, recordId, fieldId, size);
  ZTBCONTREF sent{};
  sent.flags = ref->flags;
  sent.size = ref->size;
  sent.kind = ref->kind;
  std::memcpy(sent.name, ref->name, sizeof sent.name);
  std::memcpy(block.ref, &sent, sizeof sent);
  u8* m = static_cast<u8*>(MEM_NEW_PTR(kZTB_CLS_CONT_SIZE + size, kMEM_CLEAR));
  if (!m) return false;
  ZTB_CLS_CONT_ENCODE(&block, m, 1);
  std::memcpy(m + kZTB_CLS_CONT_SIZE, data, size);
  const u32 total = kZTB_CLS_CONT_SIZE + size;
  if (!wait) {
    bool queued = CLS_CLIENT_SEND(cursor->client, m, kZTB_CLS_CONT_WRITE, total);
    MEM_DISPOSE_PTR(&m);
    return queued;
  }
  u8 timedOut = 0;
  u32 code = 0;
  void* answer = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(cursor->client, kZTB_CLS_CONT_WRITE, m, total,
                                                   kZTB_CLS_CONT_WRITTEN, kZTB_CLS_CONT_WRITTEN, &timedOut, &code,
                                                   kZTB_CLS_CONT_WAIT, 0);
  MEM_DISPOSE_PTR(&m);
  if (!answer) return code == kZTB_CLS_CONT_WRITTEN;  // an empty answer: an older server's acknowledgement
  bool stored = false;
  if (MEM_GET_SIZE_PTR(answer) >= kZTB_CLS_CONT_WRITTEN_SIZE) {
    u32 word;
    std::memcpy(&word, answer, 4);
    _ZTB_SWIXEL_RECIDS(&word, 1);
    stored = word != 0;
  } else {
    _DROPPED("container write answer", MEM_GET_SIZE_PTR(answer));
  }
  MEM_DISPOSE_PTR(&answer);
  return stored;
}

// ---- tables ----

ZTBTABLELISTENTRY* _ZTB_CLS_LIST_TABLES(CLS_CLIENT* client, u32 baseId, u16* count) {
  if (count) *count = 0;
  if (!client || !_CLIENT_LIVES(client) || !CLS_CLIENT_IS_ONLINE(client)) return nullptr;
  u32 wire = baseId;
  _ZTB_SWIXEL_RECIDS(&wire, 1);
  u8 timedOut = 0;
  u32 code = 0;
  void* answer = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, kZTB_CLS_LIST, &wire, 4, kZTB_CLS_LIST_REPLY,
                                                   kZTB_CLS_LIST_REPLY, &timedOut, &code, kZTB_CLS_LIST_WAIT, 0);
  if (!answer) return nullptr;
  const u32 size = MEM_GET_SIZE_PTR(answer);
  if (size % kZTB_CLS_TABLE_ENTRY_SIZE || size / kZTB_CLS_TABLE_ENTRY_SIZE > 0xFFFF) {
    _DROPPED("table list length", size);
    MEM_DISPOSE_PTR(&answer);
    return nullptr;
  }
  const u16 n = u16(size / kZTB_CLS_TABLE_ENTRY_SIZE);
  auto* list = static_cast<ZTBTABLELISTENTRY*>(answer);
  for (u16 i = 0; i < n; i++) {
    _ZTB_SWIXEL_RECIDS(&list[i].baseId, 2);
    if (list[i].name[0] > sizeof list[i].name - 1) list[i].name[0] = sizeof list[i].name - 1;
  }
  if (count) *count = n;
  return list;
}

// ---- the client program's filters ----

bool ZTB_CLS_CLIENT_DATA(u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!ZTB_CLS_IS_CODE(code)) return false;
  if (!data) size = 0;
  switch (code) {
    case kZTB_CLS_OPEN_REPLY:
    case kZTB_CLS_OPEN_ASYNC_REPLY:
      if (data) _APPLY_OPEN(data, size, pipe, 1);
      break;
    case kZTB_CLS_UNUSED:
    case kZTB_CLS_NEW_IDS_REPLY: break;
    case kZTB_CLS_DONE: _ON_DONE(data, size, pipe); break;
    case kZTB_CLS_RESULTS: _ON_RESULTS(data, size, pipe); break;
    case kZTB_CLS_ECHO_DELETE: _ON_DELETE_ECHO(data, size, pipe); break;
    case kZTB_CLS_ECHO_MODIFY: _ON_RECORD_ECHO(data, size, pipe, false); break;
    case kZTB_CLS_ECHO_INSERT: _ON_RECORD_ECHO(data, size, pipe, true); break;
    default: return false;
  }
  MEM_DISPOSE_PTR(&data);
  return true;
}

void ZTB_CLS_CLIENT_STATUS(CLS_PIPE* pipe, i16 status) {
  if (!pipe || (status != kCLS_PIPE_REOPENED && status != kCLS_PIPE_BROKEN && status != kCLS_PIPE_CLOSED)) return;
  // By id: the hooks and the nested mount waits below may change the cursor list.
  std::vector<u32> ids;
  for (ZTBCURSOR* c = gCURSORS; c; c = c->next) {
    if (c->client && _CLIENT_LIVES(c->client) && c->client->pipe == pipe) ids.push_back(c->cursorId);
  }
  for (u32 id : ids) {
    ZTBCURSOR* c = _CURSOR_ON(id, pipe);
    if (!c) continue;
    if (status == kCLS_PIPE_REOPENED) {
      if (!(c->flags & kZTB_CF_UNMOUNTED) && c->desc.tableId) _ZTB_CLS_CURS_MOUNT(c, c->desc.tableId, 1);
      continue;
    }
    while (c && c->pendingCount) {
      const u32 before = c->pendingCount;
      _ZTB_CURS_CALL_HOOK(c, 9, c->pending[0], 0);
      c = ZTB_CURS_FIND_BY_ID(id);
      if (c && c->pendingCount >= before) break;
    }
    if (c) c->mounted = 0;
  }
}
