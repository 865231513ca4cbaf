// The graphics-server client. Replies carry no command number: a reply belongs to the one packet
// in flight (the head of the queue), and a reply that comes while none is in flight answers
// nothing of ours and is dropped. Main thread only: the owner's idle and the connection's hooks.
#include "server/tavik_gc.h"

#include <cstring>

#include "db/ztb_cls_client.h"
#include "db/ztb_curs.h"
#include "db/ztb_query.h"
#include "framework/mem.h"
#include "framework/mem_pool.h"
#include "framework/qv_core_error.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls_adr.h"
#include "players/mpr.h"

namespace {

constexpr u16 kTAVIK_GC_DIALOG = 4711;
constexpr i16 kTEXTS = 3399;                 // 1 default client name, 2 to 5 the dialog's texts
constexpr u32 kITEM_BASE = 0x47534442;       // 'GSDB'
constexpr u32 kITEM_TABLE = 0x47535F39;      // 'GS_9'
constexpr u32 kITEM_NAME = 0x47534931;       // 'GSI1'
constexpr u32 kITEM_END = 0x47534932;        // 'GSI2'
constexpr u32 kITEM_CURSOR_FLAGS = 0x20081;  // not waiting, no query at creation, stored
constexpr u32 kRECONNECT_SECONDS = 3;

// One pool serves the packets of all clients. The first TAVIK_GC_NEW makes it, and while it is
// NULL _NEW_PACKET hands out nothing, so no command can be queued.
MEMPOOL* gPool = nullptr;
u32 gClients = 0;

void _LOG(const char* text) { QV_CORE_ERROR_C("TAVIK_GC", 0, text); }

// Writes through memcpy because a payload position need not be aligned for a u32. _TAVIK_GC_DATA
// uses the same M2I_L to turn a received value back.
void _PUT32(u8* at, u32 v) {
  const u32 be = M2I_L(v);
  std::memcpy(at, &be, 4);
}

void _SWAP32(void* payload) {
  u32 v;
  std::memcpy(&v, payload, 4);
  v = M2I_L(v);
  std::memcpy(payload, &v, 4);
}

void _RAISE(TavikGcClient* c, u32 event, u32 value) {
  if (c->proc) c->proc(c, event, value, c->refcon);
}

// The cursor is created without a query, so its found set is filled from here. Until this has run,
// TAVIK_GC_ITEM_COUNT has no query result to count.
u32 _ITEMS_HOOK(ZTBCURSOR* cursor, ZTB_CURS_MSG message, ZTBCURSMSG*, u32) {
  // Mounted: the owner reads the items from the found set.
  if (message != 14) return 0;
  ZTBQUERY* all = ZTB_QUERY_NEW(&cursor->desc);
  if (!all) return 0;
  ZTB_CURS_SET_QUERY(cursor, all);
  ZTB_CURS_QUERY(cursor, nullptr, 0);
  return 0;
}

TavikGcPacket* _NEW_PACKET(TavikGcClient* c, u32 code, u32 localRef) {
  if (!c || !gPool) return nullptr;
  auto* p = static_cast<TavikGcPacket*>(MEM_POOL_GET(gPool, 1));
  if (!p) return nullptr;
  p->code = code;
  p->localRef = localRef;
  return p;
}

// Linking at the end keeps the commands in the order they were given. The head is the packet in
// flight or the next to go, so nothing may be put in front of it.
void _QUEUE(TavikGcClient* c, TavikGcPacket* p) { MEM_LLD_LINK_END(p, &c->queue); }

// Leaves inFlight alone: a caller that goes on using the client clears it first, or the next
// packet would be taken for one already sent.
void _FREE_HEAD(TavikGcClient* c) {
  TavikGcPacket* p = c->queue;
  if (!p) return;
  MEM_LLD_UNLINK(p, &c->queue);
  MEM_POOL_FREE(gPool, p);
}

// The server's reference is looked up now, not when the packet is sent. A command queued before
// the load's reply has come therefore carries 0, so wait for the loaded event before using the
// file.
u8 _QUEUE_REF(TavikGcClient* c, u32 code, u32 localRef) {
  TavikGcPacket* p = _NEW_PACKET(c, code, localRef);
  if (!p) return 0;
  _PUT32(p->payload, TAVIK_GC_SERVER_REF(c, localRef));
  _QUEUE(c, p);
  return 1;
}

void _QUEUE_OPEN(TavikGcClient* c) {
  TavikGcPacket* p = _NEW_PACKET(c, kTAVIK_GC_OPEN, 0);
  if (!p) return;
  // Copies the length byte and the text, at most 36 bytes. A name of 4 characters copies 5 bytes;
  // one with a length byte of 40 copies 36, and the next line then cuts the length to 35 to match.
  std::memcpy(p->payload, c->prefs.name, u32(c->prefs.name[0] > 35 ? 35 : c->prefs.name[0]) + 1);
  if (c->prefs.name[0] > 35) p->payload[0] = 35;
  _QUEUE(c, p);
}

void _FORGET(TavikGcClient* c, u32 localRef) {
  for (TavikGcRef& r : c->refs)
    if (r.local == localRef) r = TavikGcRef{};
}

// A local reference of 0 marks a free slot, so 0 cannot name a file. With no slot free the pair is
// not kept, and TAVIK_GC_SERVER_REF answers 0 for that file.
void _STORE(TavikGcClient* c, u32 localRef, u32 serverRef) {
  for (TavikGcRef& r : c->refs) {
    if (r.local != 0) continue;
    r = TavikGcRef{localRef, serverRef};
    return;
  }
}

// Matches a reply to the head of the queue, ends that packet and tells the owner. The next packet
// goes out in a later TAVIK_GC_IDLE, not from here.
void _ON_REPLY(TavikGcClient* c, u32 code, u32 value) {
  TavikGcPacket* p = c->inFlight ? c->queue : nullptr;
  if (!p) {
    _LOG("[GC] Reply without a command in flight dropped");
    return;
  }
  const bool ok = code == kTAVIK_GC_REPLY_OK;
  // Both values are taken out before _FREE_HEAD gives the packet back to the pool; p must not be
  // read after that.
  const u32 local = p->localRef;
  const u32 command = p->code;
  c->inFlight = 0;
  _FREE_HEAD(c);
  switch (command) {
    case kTAVIK_GC_LOAD:
      // Stored before the event is raised, so that the owner can select or play the file from
      // within its callback.
      if (ok) _STORE(c, local, value);
      _RAISE(c, ok ? kTAVIK_GC_EV_LOADED : kTAVIK_GC_EV_LOAD_FAILED, local);
      break;
    case kTAVIK_GC_EJECT:
      // The event comes before _FORGET, so the owner can still look up the server's reference in
      // its callback. The pair goes whether the eject succeeded or failed.
      _RAISE(c, ok ? kTAVIK_GC_EV_EJECTED : kTAVIK_GC_EV_EJECT_FAILED, local);
      _FORGET(c, local);
      break;
    case kTAVIK_GC_STOP: _RAISE(c, ok ? kTAVIK_GC_EV_STOPPED : kTAVIK_GC_EV_STOP_FAILED, local); break;
    case kTAVIK_GC_NEXT: _RAISE(c, ok ? kTAVIK_GC_EV_NEXT : kTAVIK_GC_EV_NEXT_FAILED, local); break;
    // Open, play, select and command 9 share one failure event, and it carries the server's value.
    // The failure events of load, eject, stop and next carry the local reference instead.
    case kTAVIK_GC_OPEN: _RAISE(c, ok ? kTAVIK_GC_EV_OPENED : kTAVIK_GC_EV_FAILED, ok ? 0 : value); break;
    case kTAVIK_GC_PLAY: _RAISE(c, ok ? kTAVIK_GC_EV_PLAYING : kTAVIK_GC_EV_FAILED, ok ? local : value); break;
    case kTAVIK_GC_SELECT: _RAISE(c, ok ? kTAVIK_GC_EV_SELECTED : kTAVIK_GC_EV_FAILED, ok ? local : value); break;
    case kTAVIK_GC_PLAY9: _RAISE(c, ok ? kTAVIK_GC_EV_CMD9 : kTAVIK_GC_EV_FAILED, ok ? local : value); break;
    default: if (!ok) _RAISE(c, kTAVIK_GC_EV_FAILED, value); break;
  }
}

// Only marks the pipe and sets the time for the next attempt, three seconds after the time
// QVT_GET_LAST gives; nothing is opened here.
void _RECONNECT_LATER(CLS_PIPE* pipe) {
  pipe->flags |= kCLS_PIPE_F_BROKEN;
  QVT_GET_LAST(&pipe->reconnectTime);
  QVT_ADD_SECONDS(&pipe->reconnectTime, kRECONNECT_SECONDS);
}

}  // namespace

// ---- settings ----

u8 TAVIK_GC_INIT_PREF(TavikGcPrefs* prefs) {
  if (!prefs) return 0;
  // Clearing the whole record first leaves zeros behind a short name.
  std::memset(prefs, 0, sizeof *prefs);
  Str255 name{};
  GET_IND_STRING(name, kTEXTS, 1);
  const u8 n = name[0] > 35 ? 35 : name[0];
  prefs->name[0] = n;
  std::memcpy(prefs->name + 1, name + 1, n);
  CLS_ADR_INIT(&prefs->address);
  return 1;
}

// ---- the settings dialog (4711): 1 OK, 2 Cancel, 3 the label, 4 the client name, 5 the address ----

namespace {

struct GcPrefDialog {
  TavikGcPrefs edited;  // written back on OK
};

void _SHOW_ADDRESS(QVWIND* w, const CLS_ADR* address) {
  Str255 text{};
  CLS_ADR_TO_STRING(address, text);
  if (QV_UI()->elementSetTitle) QV_UI()->elementSetTitle(w, 5, text);
}

}  // namespace

// Message 18 fills the elements and then still runs the standard handling. Message 14 is an
// element's action with its number in b; the address button and OK are dealt with here and return
// 1 without the standard handling.
u32 _TAVIK_GC_EDIT_PREF_WIND(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* d = static_cast<GcPrefDialog*>(userData);
  const QVUISERVICES* ui = QV_UI();
  auto standard = [&] { return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, e, x) : 0; };
  if (!d) return standard();
  if (message == 18) {
    Str255 text{};
    GET_IND_STRING(text, kTEXTS, 2);
    if (ui->elementSetTitle) ui->elementSetTitle(w, 3, text);
    GET_IND_STRING(text, kTEXTS, 3);
    if (ui->textFieldInit) ui->textFieldInit(w, 4, text, 35);
    Str255 name{};
    STR_COPY_MAX(name, d->edited.name, 35);
    if (ui->elementSetTitle) ui->elementSetTitle(w, 4, name);
    _SHOW_ADDRESS(w, &d->edited.address);
    GET_IND_STRING(text, kTEXTS, 4);
    if (text[0] && ui->elementSetTitle) ui->elementSetTitle(w, 6, text);
    if (ui->focusChainAdd) ui->focusChainAdd(w, 4);
    if (ui->windSetFocus) ui->windSetFocus(w, 4);
  } else if (message == 14 && b == 5) {
    Str255 prompt{};
    GET_IND_STRING(prompt, kTEXTS, 5);
    if (CLS_SELECT_HOST(&d->edited.address, prompt)) _SHOW_ADDRESS(w, &d->edited.address);
    return 1;
  } else if (message == 14 && b == 1) {
    Str255 name{};
    if (ui->elementGetText) ui->elementGetText(w, 4, name, 35);
    // Cleared first so that a shorter name leaves no characters of the longer one before it in the
    // stored settings.
    std::memset(d->edited.name, 0, sizeof d->edited.name);
    STR_COPY_MAX(d->edited.name, name, 35);
    if (ui->dialogDone) ui->dialogDone(w, 1);
    return 1;
  }
  return standard();
}

u8 TAVIK_GC_EDIT_PREF(TavikGcPrefs* prefs) {
  const QVUISERVICES* ui = QV_UI();
  if (!prefs || (ap.flags & kAP_NO_UI) || !ui->dlgDo) return 0;
  // The dialog works on a copy, so Cancel leaves the caller's settings untouched. The answer is
  // the dialog's own result, 1 for OK, or 0 when no dialog could be shown.
  GcPrefDialog d{*prefs};
  const u16 result = ui->dlgDo(kTAVIK_GC_DIALOG, 16, _TAVIK_GC_EDIT_PREF_WIND, &d);
  if (result == 1) *prefs = d.edited;
  return u8(result);
}

// ---- life ----

TavikGcClient* TAVIK_GC_NEW(const TavikGcPrefs* prefs, TAVIK_GC_PROC proc, void* refcon) {
  if (!prefs) return nullptr;
  if (!gPool && !(gPool = MEM_POOL_NEW(sizeof(TavikGcPacket), 10, 0))) return nullptr;
  ++gClients;
  auto* c = static_cast<TavikGcClient*>(MEM_NEW_PTR(sizeof(TavikGcClient), kMEM_CLEAR));
  if (c) {
    c->proc = proc;
    c->refcon = refcon;
    c->prefs = *prefs;
    c->timer = QV_TIMER_NEW();
    c->connection = CLS_CLIENT_INIT(_TAVIK_GC_DATA, nullptr, _TAVIK_GC_STATUS, c);
    // The opening is asynchronous: a client returned here need not be connected yet. How the
    // attempt ends arrives later through _TAVIK_GC_STATUS.
    if (c->timer && c->connection && CLS_CLIENT_OPEN_ASYNC(c->connection, &c->prefs.address)) return c;
  }
  TAVIK_GC_KILL(&c);
  if (!c && gClients && --gClients == 0) MEM_POOL_DISPOSE(&gPool);
  return nullptr;
}

void TAVIK_GC_KILL(TavikGcClient** client) {
  if (!client || !*client) return;
  TavikGcClient* c = *client;
  // Set before anything is torn down, so that a status arriving while the connection closes raises
  // no event and queues no packet on a dying client.
  c->closing = 1;
  // The item cursor was made over this connection, so it goes first. Packets still queued are then
  // freed without an event to the owner.
  ZTB_CURS_DISPOSE(&c->items);
  if (c->connection) CLS_CLIENT_KILL(c->connection);
  while (c->queue) _FREE_HEAD(c);
  QV_TIMER_KILL(&c->timer);
  MEM_DISPOSE_PTR(client);
  if (gClients && --gClients == 0) MEM_POOL_DISPOSE(&gPool);
}

// Drives the queue, one packet at a time. A packet that has timed out is dropped and reported, and
// the next one goes out in the same pass. The owner must call this regularly, as neither sending
// nor time-outs happen elsewhere.
void TAVIK_GC_IDLE(TavikGcClient* c) {
  if (!c) return;
  if (c->inFlight && QV_TIMER_EXPIRED(&c->timer->deadline)) {
    // Read before the head is freed, because the event names the file of the command that timed
    // out.
    const u32 local = c->queue ? c->queue->localRef : 0;
    c->inFlight = 0;
    _FREE_HEAD(c);
    _RAISE(c, kTAVIK_GC_EV_TIMEOUT, local);
  }
  if (c->queue && !c->inFlight) {
    // A packet whose turn comes while the connection is down counts as sent: its time-out ends it.
    QV_TIMER_MARK(&c->timer->deadline, 0, kTAVIK_GC_REPLY_SECONDS);
    c->inFlight = 1;
    CLS_CLIENT_SEND(c->connection, c->queue->payload, c->queue->code, kTAVIK_GC_PAYLOAD);
  }
  CLS_CLIENT_IDLE(c->connection);
}

// ---- commands ----

u8 TAVIK_GC_LOAD_FILE(TavikGcClient* c, u32 localRef, ConstStringPtr name) {
  TavikGcPacket* p = _NEW_PACKET(c, kTAVIK_GC_LOAD, localRef);
  if (!p) return 0;
  // One payload byte is kept for the length, so a longer name is cut to kTAVIK_GC_PAYLOAD - 1
  // characters. A NULL name is sent as an empty one.
  const u8 n = name ? (name[0] > kTAVIK_GC_PAYLOAD - 1 ? u8(kTAVIK_GC_PAYLOAD - 1) : name[0]) : 0;
  p->payload[0] = n;
  if (n) std::memcpy(p->payload + 1, name + 1, n);
  _QUEUE(c, p);
  return 1;
}

u8 TAVIK_GC_SELECT_FILE(TavikGcClient* c, u32 localRef) { return _QUEUE_REF(c, kTAVIK_GC_SELECT, localRef); }
u8 TAVIK_GC_STOP_FILE(TavikGcClient* c, u32 localRef) { return _QUEUE_REF(c, kTAVIK_GC_STOP, localRef); }
u8 TAVIK_GC_NEXT_FILE(TavikGcClient* c, u32 localRef) { return _QUEUE_REF(c, kTAVIK_GC_NEXT, localRef); }
u8 TAVIK_GC_EJECT_FILE(TavikGcClient* c, u32 localRef) { return _QUEUE_REF(c, kTAVIK_GC_EJECT, localRef); }

u8 TAVIK_GC_PLAY_FILE(TavikGcClient* c, u32 localRef, const QVT* start) {
  TavikGcPacket* p = _NEW_PACKET(c, kTAVIK_GC_PLAY, localRef);
  if (!p) return 0;
  const u32 server = TAVIK_GC_SERVER_REF(c, localRef);
  // The reference goes in unswapped here, unlike in _QUEUE_REF, because TAVIK_GS_CLS_SWIX_PLAY
  // below swaps it together with the time. Using _PUT32 as well would swap it twice.
  std::memcpy(p->payload, &server, 4);
  QVT t{};
  // Without a start time the time field is sent as zeros.
  if (start) t = *start;
  std::memcpy(p->payload + 4, &t, sizeof t);
  TAVIK_GS_CLS_SWIX_PLAY(p->payload);
  _QUEUE(c, p);
  return 1;
}

u32 TAVIK_GC_SERVER_REF(const TavikGcClient* c, u32 localRef) {
  // 0 is turned away because it would match a free slot. An answer of 0 means that no server
  // reference is known.
  if (!c || localRef == 0) return 0;
  for (const TavikGcRef& r : c->refs)
    if (r.local == localRef) return r.server;
  return 0;
}

// ---- the server's item table ----

u32 TAVIK_GC_ITEM_COUNT(TavikGcClient* c) {
  return c && c->items ? ZTB_CURS_RECORD_COUNT(c->items, kZTB_FOUND_SET) : 0;
}

// Counts n from 0, so with 3 items the last is 2. A field that cannot be read gives an empty name
// or an end of 0, and the answer is still 1. name63 needs room for 64 bytes.
u8 TAVIK_GC_ITEM(TavikGcClient* c, u32 n, StringPtr name63, u32* end) {
  if (!c || !c->items || !name63 || !end || n >= TAVIK_GC_ITEM_COUNT(c)) return 0;
  Str255 name{};
  if (!ZTB_CURS_DATA_TO_STRING(c->items, kZTB_FOUND_SET, kITEM_NAME, n, name)) name[0] = 0;
  STR_COPY_MAX(name63, name, 63);
  u32 tc = 0;
  if (!ZTB_CURS_FIELD_GET(c->items, kZTB_FOUND_SET, kITEM_END, n, &tc, sizeof tc)) tc = 0;
  *end = tc;
  return 1;
}

const MPR_GC_HOOKS* TAVIK_GC_PLAYER_HOOKS() {
  // The entries are positional and must stay in the order of the members of MPR_GC_HOOKS. The
  // table is static, so the pointer stays valid for the whole run.
  static const MPR_GC_HOOKS hooks = {
      TAVIK_GC_INIT_PREF,   TAVIK_GC_EDIT_PREF,  TAVIK_GC_NEW,        TAVIK_GC_KILL,
      TAVIK_GC_IDLE,        TAVIK_GC_LOAD_FILE,  TAVIK_GC_SELECT_FILE, TAVIK_GC_PLAY_FILE,
      TAVIK_GC_STOP_FILE,   TAVIK_GC_NEXT_FILE,  TAVIK_GC_EJECT_FILE, TAVIK_GC_ITEM_COUNT,
      TAVIK_GC_ITEM,
  };
  return &hooks;
}

// ---- payload byte order ----

void TAVIK_GS_CLS_SWIX_OPEN(void*) {}
void TAVIK_GS_CLS_SWIX_LOAD(void*) {}
void TAVIK_GS_CLS_SWIX_EJECT(void* payload) { _SWAP32(payload); }
void TAVIK_GS_CLS_SWIX_STOP(void* payload) { _SWAP32(payload); }
void TAVIK_GS_CLS_SWIX_SELECT(void* payload) { _SWAP32(payload); }
void TAVIK_GS_CLS_SWIX_NEXT(void* payload) { _SWAP32(payload); }
// The payload is the reference in bytes 0 to 3 and the QVT from byte 4. The time is swapped in a
// local copy, as byte 4 need not be aligned for it.
void TAVIK_GS_CLS_SWIX_PLAY(void* payload) {
  _SWAP32(payload);
  QVT t;
  std::memcpy(&t, static_cast<u8*>(payload) + 4, sizeof t);
  QVT_SWIXEL(&t);
  std::memcpy(static_cast<u8*>(payload) + 4, &t, sizeof t);
}

// ---- the connection's hooks ----

u32 _TAVIK_GC_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  // The database client sees each message first. What it accepts is not disposed of here;
  // everything else is freed below, whether or not its code was known.
  if (ZTB_CLS_CLIENT_DATA(code, data, size, pipe)) return 1;
  auto* c = static_cast<TavikGcClient*>(refcon);
  // Replies and notices are a single u32; data of another size is dropped without an event, and a
  // command in flight then runs on to its time-out.
  if (c && data && size == 4) {
    u32 value;
    std::memcpy(&value, data, 4);
    value = M2I_L(value);
    switch (code) {
      case kTAVIK_GC_REPLY_OK:
      case kTAVIK_GC_REPLY_FAIL: _ON_REPLY(c, code, value); break;
      case kTAVIK_GC_NOTICE: _RAISE(c, kTAVIK_GC_EV_NOTICE, value); break;
      case kTAVIK_GC_NOTICE2: _RAISE(c, kTAVIK_GC_EV_NOTICE2, value); break;
      default: break;
    }
  }
  MEM_DISPOSE_PTR(&data);
  return 1;
}

void _TAVIK_GC_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  ZTB_CLS_CLIENT_STATUS(pipe, status);
  auto* c = static_cast<TavikGcClient*>(refcon);
  if (!c || !pipe || c->closing) return;
  switch (status) {
    case kCLS_PIPE_OPENED:
      // Made at the first opening only. After a reconnection the same cursor is kept, and just the
      // open command is queued again.
      if (!c->items) c->items = ZTB_CURS_NEW(kITEM_BASE, kITEM_TABLE, kITEM_CURSOR_FLAGS, c->connection, _ITEMS_HOOK, 0);
      _QUEUE_OPEN(c);
      break;
    case kCLS_PIPE_REOPENED: _QUEUE_OPEN(c); break;
    case kCLS_PIPE_BROKEN:
    case kCLS_PIPE_CLOSED:
      // The owner gets a notice with value 1 ahead of the disconnected event. The queue is left
      // standing, so a command in flight still ends by its time-out.
      _RAISE(c, kTAVIK_GC_EV_NOTICE, 1);
      _RAISE(c, kTAVIK_GC_EV_DISCONNECTED, 0);
      _RECONNECT_LATER(pipe);
      break;
    // A failed attempt raises no event; it only sets the time for the next one.
    case kCLS_PIPE_CONNECT_FAILED: _RECONNECT_LATER(pipe); break;
    default: break;
  }
}
