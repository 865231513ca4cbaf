// The KOLT transfer client. Each connection owns a message client with automatic reconnection;
// its transfers wait in a queue until the server has answered the client info with our version,
// and go out from the idle pass in the order they were queued. Everything runs on the main
// thread: the hooks of the message client are called from its idle, which our idle pass calls.
#include "peripherals/kolt_client.h"

#include <cstring>
#include <deque>
#include <string>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"

namespace {

struct Transfer {
  u32 id;
  u32 echo;
  u32 flags;
  u32 parameter;
  char source[500];
  char destination[500];
};

struct Connection {
  Connection* next;
  u32 id;             // the caller's number; 0 once a new connection has taken it over
  u32 callerWord;
  Str255 clientName;
  u8 ready;           // the server accepted our client info
  u8 connectedSent;   // event 3 given
  u8 closeRequested;
  u8 draining;        // closing: the requests already sent are still leaving
  u32 reportId;       // the id the caller opened it under, named in every event
  u32 drainDeadline;
  std::deque<Transfer> queue;
  std::deque<Transfer> unflushed;  // sent to the endpoint, not yet written to the line
  CLS_CLIENT* client;
  CLS_ADR server;
  KOLT_CLIENT_HOOK hook;
  void* refcon;
};

struct Module {
  u32 hookId;
  Connection* list;
};

constexpr u32 kDRAIN_S = 5;  // how long a closing connection lets its last requests leave

Module* gModule = nullptr;
const KOLT_CLIENT_STANDIN* gSTANDIN = nullptr;

ConstStringPtr _P(const char* text) {
  static Str255 buf;
  QV_PSTR_FROM_C(buf, text);
  return buf;
}

void _EVENT(Connection* c, u32 transfer, KoltClientEvent event, ConstStringPtr text, u32 echo) {
  if (c->hook) c->hook(transfer, event, c->reportId, text, c->refcon, echo);
}

Connection* _FIND(u32 id) {
  if (!gModule || !id) return nullptr;
  for (Connection* c = gModule->list; c; c = c->next)
    if (c->id == id) return c;
  return nullptr;
}

void _HOOK(void*) { KOLT_CLIENT_IDLE(); }

bool _MODULE_START() {
  if (gModule) return true;
  gModule = new Module{0, nullptr};
  gModule->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_HOOK, nullptr, kQVHOOK_IDLE, "KOLT Client", 1);
  if (!gModule->hookId) {
    delete gModule;
    gModule = nullptr;
    return false;
  }
  return true;
}

void _SEND_INFO(Connection* c) {
  KoltClientInfo info{};
  info.marker = 1;
  info.version = kKOLT_VERSION;
  Str255 machine = {0};
  CLS_GET_MACHINE_NAME(machine);
  const u8 m = machine[0] > 63 ? 63 : machine[0];
  info.machineName[0] = m;
  std::memcpy(info.machineName + 1, machine + 1, m);
  std::memcpy(info.clientName, c->clientName, c->clientName[0] + 1u);
  info.ipAddress = CLS_GET_LOCAL_IPADR(nullptr, nullptr);
  info.connectionId = c->id;
  CLS_CLIENT_SEND(c->client, &info, kKOLT_MSG_CLIENT_INFO, sizeof info);
}

void _STATUS(CLS_PIPE*, i16 status, void* refcon) {
  auto* c = static_cast<Connection*>(refcon);
  switch (status) {
    case kCLS_PIPE_OPENED:
    case kCLS_PIPE_REOPENED: _SEND_INFO(c); break;
    case kCLS_PIPE_BROKEN:
    case kCLS_PIPE_CLOSED: c->ready = 0; break;
    case kCLS_PIPE_CONNECT_FAILED:
      if (!c->closeRequested) _EVENT(c, 0, kKOLT_EVENT_OPEN_FAILED, _P("Failed to open connection!"), 0);
      c->closeRequested = 1;
      break;
    default: break;
  }
}

// A u16 or u32 of a reply, in our order when the marker says the sender's differs.
u16 _U16(const u8* p, bool swap) {
  u16 v;
  std::memcpy(&v, p, 2);
  return swap ? u16((v >> 8) | (v << 8)) : v;
}
u32 _U32(const u8* p, bool swap) {
  u32 v;
  std::memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}
// The length-prefixed reason text at offset of a reply of size bytes, cut at the reply's end.
void _REASON(const u8* d, u32 size, u32 offset, Str255 out) {
  out[0] = 0;
  if (offset >= size) return;
  const u32 room = size - offset - 1;
  const u8 n = u8(d[offset] < room ? d[offset] : room);
  out[0] = n;
  std::memcpy(out + 1, d + offset + 1, n);
}

// Everything the endpoint was given has been written to the line.
bool _FLUSHED(const Connection* c) {
  CLS_PIPE* pipe = c->client ? c->client->pipe : nullptr;
  return !pipe || (!pipe->outputQueue && !pipe->packetOut && CLS_PIPE_IS_WRITE_DONE(pipe));
}

void _CLOSE(Connection* c) {
  for (std::deque<Transfer>* q : {&c->unflushed, &c->queue})
    while (!q->empty()) {
      const Transfer t = q->front();
      q->pop_front();
      _EVENT(c, t.id, kKOLT_EVENT_TRANSFER_FAILED, _P("KOLT client closed!"), t.echo);
    }
  if (c->client) {
    // The link is dropped at once: the endpoint's own close would hold the main thread (and every
    // device with it) for a poll round trip, up to half a minute when the server is slow.
    CLS_PIPE* pipe = c->client->pipe;
    if (pipe && CLS_PIPE_IS_OPEN(pipe)) CLS_PIPE_CLOSE(pipe);
    CLS_CLIENT_KILL(c->client);
  }
  c->client = nullptr;
  for (Connection** p = &gModule->list; *p; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      break;
    }
  delete c;
  if (!gModule->list) {
    QV_CORE_HOOK_UNREGISTER(gModule->hookId);
    delete gModule;
    gModule = nullptr;
  }
}

void _SEND_QUEUED(Connection* c) {
  while (c->ready && !c->queue.empty()) {
    const Transfer t = c->queue.front();
    c->queue.pop_front();
    KoltTransferRequest r{};
    r.marker = 1;
    r.transferId = t.id;
    r.echo = t.echo;
    r.ipAddress = CLS_GET_LOCAL_IPADR(nullptr, nullptr);
    r.connectionId = c->id;
    r.flags = t.flags;
    r.parameter = t.parameter;
    std::memcpy(r.source, t.source, sizeof r.source);
    std::memcpy(r.destination, t.destination, sizeof r.destination);
    if (!CLS_CLIENT_SEND(c->client, &r, kKOLT_MSG_TRANSFER, sizeof r))
      _EVENT(c, t.id, kKOLT_EVENT_TRANSFER_FAILED, _P("Could not send transfer request!"), t.echo);
    else
      c->unflushed.push_back(t);
  }
}

// One pass of a connection marked for closing; true once it is gone. What the caller asked for
// before the close goes out first when the server has accepted us: the queued requests are sent
// and the connection stays until they have left (or the link fails or the drain time ends, which
// fails them, each under its own id).
bool _CLOSING_PASS(Connection* c) {
  if (!c->draining) {
    c->draining = 1;
    c->drainDeadline = TIMEOUT_MARK(0, kDRAIN_S);
    _SEND_QUEUED(c);
  }
  if (_FLUSHED(c)) c->unflushed.clear();
  const bool open = c->client && c->client->pipe && CLS_PIPE_IS_OPEN(c->client->pipe);
  if (!c->unflushed.empty() && c->ready && open && !TIMEOUT_IS_EXPIRED(c->drainDeadline)) return false;
  _CLOSE(c);
  return true;
}

}  // namespace

void KOLT_CLIENT_SET_STANDIN(const KOLT_CLIENT_STANDIN* standin) { gSTANDIN = standin; }

u32 KOLT_CLIENT_OPEN(u32 id, const CLS_ADR* server, u32 callerWord, KOLT_CLIENT_HOOK hook, void* refcon,
                     ConstStringPtr clientName) {
  if (gSTANDIN) return gSTANDIN->open && gSTANDIN->open(id, server, hook, refcon, clientName) ? 1 : 0;
  if (!id || !server || !hook) return 0;
  if (Connection* old = _FIND(id)) {
    if (!old->closeRequested) return 1;
    // Closing already: it goes at the next pass under no id, and a new connection takes the id.
    old->id = 0;
  }
  if (!_MODULE_START()) return 0;
  auto* c = new Connection{};
  c->id = id;
  c->reportId = id;
  c->callerWord = callerWord;
  if (clientName) std::memcpy(c->clientName, clientName, clientName[0] + 1u);
  c->server = *server;
  c->hook = hook;
  c->refcon = refcon;
  c->next = gModule->list;
  gModule->list = c;
  c->client = CLS_CLIENT_INIT(_KOLT_CLIENT_DATA, nullptr, _STATUS, c);
  const u32 started = c->client ? u32(CLS_CLIENT_OPEN_ASYNC(c->client, &c->server)) : 0;
  if (!started) c->closeRequested = 1;
  return started;
}

u32 KOLT_CLIENT_TRANSFER(u32 id, const char* source, const char* destination, u32 flags, u32 parameter,
                         u32 echo) {
  if (gSTANDIN) {
    if (!gSTANDIN->transfer || !source || !destination) return 0;
    return gSTANDIN->transfer(id, source, destination, flags, parameter, echo);
  }
  const bool same = flags & kKOLT_F_SAME_PATH;
  if (!source || !source[0] || (!same && (!destination || !destination[0]))) return 0;
  Transfer t{};
  // An URL that does not fit its field would reach the server cut, naming another object.
  if (std::strlen(source) >= sizeof t.source || (!same && std::strlen(destination) >= sizeof t.destination))
    return 0;
  Connection* c = _FIND(id);
  if (!c) return 0;
  t.id = GET_UID();
  t.echo = echo;
  t.flags = flags;
  t.parameter = parameter;
  std::strcpy(t.source, source);
  std::strcpy(t.destination, same ? source : destination);
  c->queue.push_back(t);
  return t.id;
}

u8 KOLT_CLIENT_CLOSE(u32 id) {
  if (gSTANDIN) {
    if (gSTANDIN->close) gSTANDIN->close(id);
    return 1;
  }
  Connection* c = _FIND(id);
  if (!c) return 0;
  c->closeRequested = 1;
  return 1;
}

void KOLT_CLIENT_IDLE() {
  for (Connection* c = gModule ? gModule->list : nullptr; c;) {
    Connection* next = c->next;
    if (c->client) CLS_CLIENT_IDLE(c->client);
    if (c->closeRequested) {
      if (_CLOSING_PASS(c)) return;
      c = next;
      continue;
    }
    _SEND_QUEUED(c);
    if (_FLUSHED(c)) c->unflushed.clear();
    c = next;
  }
}

u8 KOLT_CLIENT_IS_READY(u32 id) {
  const Connection* c = _FIND(id);
  return c && c->ready && !c->closeRequested;
}

u32 KOLT_CLIENT_COUNT() {
  u32 n = 0;
  for (Connection* c = gModule ? gModule->list : nullptr; c; c = c->next) ++n;
  return n;
}

void* _KOLT_CLIENT_FIND(u32 id) { return _FIND(id); }

u32 _KOLT_CLIENT_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* c = static_cast<Connection*>(refcon);
  const u8* d = static_cast<const u8*>(data);
  const bool swap = d && size >= 2 && _U16(d, false) != 1;
  Str255 reason;
  switch (code) {
    case kKOLT_MSG_CLIENT_INFO_REPLY:
      if (!d || size < kKOLT_INFO_REPLY_MIN) break;
      if (_U16(d + 2, swap) == kKOLT_VERSION) {
        c->ready = 1;
        if (!c->connectedSent) {
          c->connectedSent = 1;
          _EVENT(c, 0, kKOLT_EVENT_CONNECTED, nullptr, 0);
        }
      } else {
        c->ready = 0;
        if (!c->closeRequested) _EVENT(c, 0, kKOLT_EVENT_OPEN_FAILED, _P("Incompatible versions!"), 0);
        c->closeRequested = 1;
      }
      break;
    case kKOLT_MSG_TRANSFER_REPLY:
      if (!d || size < kKOLT_TRANSFER_REPLY_MIN) break;
      if (d[12]) {
        _EVENT(c, _U32(d + 4, swap), kKOLT_EVENT_TRANSFER_ACCEPTED, nullptr, _U32(d + 8, swap));
      } else {
        _REASON(d, size, 13, reason);
        _EVENT(c, _U32(d + 4, swap), kKOLT_EVENT_TRANSFER_FAILED, reason, _U32(d + 8, swap));
      }
      break;
    case kKOLT_MSG_TRANSFER_DONE:
      if (!d || size < kKOLT_DONE_MIN) break;
      if (d[2]) {
        _EVENT(c, _U32(d + 4, swap), kKOLT_EVENT_TRANSFER_DONE, nullptr, _U32(d + 8, swap));
      } else {
        _REASON(d, size, 12, reason);
        _EVENT(c, _U32(d + 4, swap), kKOLT_EVENT_TRANSFER_FAILED, reason, _U32(d + 8, swap));
      }
      break;
    default: break;
  }
  MEM_DISPOSE_PTR(&data);
  return 1;
}
