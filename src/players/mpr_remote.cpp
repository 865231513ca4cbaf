// The remote player (alias): a player of this system that is a player on another machine's player
// server. Its driver is a message client: on connect it identifies itself and subscribes, the
// server's description and status replace its own, and every command goes over the network at
// once (none is queued here). Each request waits in the pending list until its completion, its
// deadline or the end of the player; completions are checked against their command like any
// outside input before a caller sees them.
#include <cstring>

#include "framework/mem.h"
#include "framework/mem_buf.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_pad.h"
#include "net/cls_pad_snd.h"
#include "players/mpr_internal.h"

namespace {

// One request sent and not yet answered.
struct RMTPENDING {
  RMTPENDING* next;
  RMTPENDING* prev;
  u32 sequence;
  u32 deadline;        // ticks mark
  u8 acknowledged;
  u16 cmd;
  u32 clipRef;
  MPR_COMPLETION completion;
  u32 refcon;
};

struct REMOTE {
  CLS_CLIENT* client;
  RMTPENDING* pending;
};

u32 gSEQUENCE = 0;  // program-wide request numbers

REMOTE* _R(MPR_DEV* p) { return static_cast<REMOTE*>(p->driver); }
CLS_ADR* _ADDRESS(MPR_DEV* p) { return reinterpret_cast<CLS_ADR*>(p->setup.driver); }
u32 _REMOTE_ID(const DEVSETUP* s) {
  u32 id;
  std::memcpy(&id, s->driver + sizeof(CLS_ADR), sizeof id);
  return id;
}
void _SET_REMOTE(DEVSETUP* s, u32 id, ConstStringPtr name) {
  std::memcpy(s->driver + sizeof(CLS_ADR), &id, sizeof id);
  Str63 n{};
  if (name) STR_COPY_MAX(n, name, 63);
  std::memcpy(s->driver + sizeof(CLS_ADR) + 4, n, sizeof n);
}

void _LOG(const char* where, i32 code, ConstStringPtr text) {
  Str255 w;
  QV_PSTR_FROM_C(w, where);
  QV_CORE_MESSAGE(w, code, text, reinterpret_cast<ConstStringPtr>("\x09MPR ALIAS"), 0, 1);
}

void _SEND_ENTRY(MPR_DEV* p, u32 code) {
  REMOTE* r = _R(p);
  if (!r || !r->client) return;
  MPR_LISTENTRY e{};
  CLS_GET_USER_NAME(e.name);
  if (e.name[0] > 63) e.name[0] = 63;
  e.deviceId = _REMOTE_ID(&p->setup);
  _MPR_SWIXEL_LISTENTRY(&e);
  CLS_CLIENT_SEND(r->client, &e, code, sizeof e);
}

// Ends every pending request that has a completion with the error, then frees them all.
void _END_ALL(MPR_DEV* p, i32 error) {
  REMOTE* r = _R(p);
  if (!r) return;
  const u32 id = p->setup.deviceId;
  while (RMTPENDING* q = r->pending) {
    MEM_LLD_UNLINK(q, &r->pending);
    if (q->completion) q->completion(id, error, q->cmd, q->clipRef, nullptr, 0, q->refcon);
    MEM_DISPOSE_PTR(&q);
    if (!_MPR_DEV_EXISTS(p) || !_R(p)) return;
  }
}

RMTPENDING* _BY_SEQUENCE(REMOTE* r, u32 sequence) {
  for (RMTPENDING* q = r->pending; q; q = q->next)
    if (q->sequence == sequence) return q;
  return nullptr;
}

void _REPLACE_STATUS(MPR_DEV* p, const void* data) {
  std::memcpy(&p->status, data, sizeof p->status);
  _MPR_SWIXEL_DEVSTATUS(&p->status);
  p->status.deviceId = p->setup.deviceId;
  for (CLIPSTATUS& c : p->status.play)
    if (c.name[0] > 63) c.name[0] = 63;
  if (p->status.record.name[0] > 63) p->status.record.name[0] = 63;
  p->statusChanged = 1;
}

void _REPLACE_DESC(MPR_DEV* p, const void* data) {
  std::memcpy(&p->desc, data, sizeof p->desc);
  _MPR_SWIXEL_DEVDESC(&p->desc);
  p->desc.deviceId = p->setup.deviceId;
  if (p->desc.name[0] > 63) p->desc.name[0] = 63;
  // Our own timing, not the server's, governs how long commands may take here.
  std::memcpy(p->desc.timing, p->setup.timing, sizeof p->desc.timing);
  p->descChanged = 1;
}

void _COMPLETION(MPR_DEV* p, u8* msg, u32 size) {
  REMOTE* r = _R(p);
  if (!msg || size < kMPR_RMT_HEADER) {
    _LOG("Alias reply has no data", kMPR_ERR_REFUSED, p->setup.name);
    return;
  }
  RMTACTION h;
  std::memcpy(&h, msg, sizeof h);
  if (!h.completion) return;
  RMTPENDING* q = _BY_SEQUENCE(r, h.sequence);
  if (!q) {
    _LOG("Control Alias reply not found (was expired)", kMPR_ERR_TIMEOUT, p->setup.name);
    return;
  }
  MEM_LLD_UNLINK(q, &r->pending);
  u8* payload = msg + sizeof h;
  const u32 wireSize = M2I_L(h.size);
  const bool fits = wireSize <= size - kMPR_RMT_HEADER;
  // The command is the one we sent, whatever the reply says.
  h.cmd = u16(M2I_S(q->cmd));
  _MPR_SWIXEL_RMTACTION(&h, fits ? payload : nullptr, 0, 0);
  i32 error = h.error;
  void* result = nullptr;
  u32 resultSize = 0;
  if (!fits || _MPR_RMT_CHECK_PAYLOAD(q->cmd, payload, h.size, 0)) {
    _LOG("Datasize Incorrect", kMPR_ERR_REFUSED, p->setup.name);
    error = kMPR_ERR_REFUSED;
  } else if (h.size) {
    result = MEM_NEW_PTR(h.size, kMEM_CLEAR);
    if (result) {
      std::memcpy(result, payload, h.size);
      resultSize = h.size;
    }
  }
  const u16 cmd = q->cmd;
  if (q->completion) q->completion(p->setup.deviceId, error, cmd, h.clipRef, result, resultSize, q->refcon);
  // Clip lists and recorded clips go to the completion; everything else is ours to free.
  if (cmd != kMPR_CLOSE_RECORD && cmd != kMPR_CLIPLIST) MEM_DISPOSE_PTR(&result);
  MEM_DISPOSE_PTR(&q);
}

void _MPR_DEV_REMOTE_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || !_R(p)) return;
  switch (status) {
    case 1:
    case 2: {
      p->reconnectMark = 0;
      Str255 user, client;
      CLS_GET_USER_NAME(user);
      QV_PSTR_FROM_C(client, "MPR Alias");
      CLS_PAD_SND_IDENT_MSG(pipe, user, client, 0);
      _SEND_ENTRY(p, kMPR_MSG_SUBSCRIBE);
      break;
    }
    case 3:
    case 5:
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_OFFLINE, 1);
      p->reconnectMark = TIMEOUT_MARK(0, 10);
      break;
    case 4: p->reconnectMark = TIMEOUT_MARK(0, 1); break;
    default: break;
  }
}

// A server that sends faster than this player takes its messages (one a pass) sends what nobody
// asked for: what waits is dropped before it fills the memory.
constexpr u32 kFLOOD_PACKETS = 50;

void _DROP_FLOOD(MPR_DEV* p) {
  CLS_PIPE* pipe = _R(p)->client ? _R(p)->client->pipe : nullptr;
  if (!pipe || MEM_LLD_COUNT(pipe->inputList) <= kFLOOD_PACKETS) return;
  u32 ip = 0;
  CLS_PIPE_GET_PROPERTY(pipe, 8, &ip);
  Str255 text;
  CLS_IP2IPS(ip, text);
  STR_ADD(text, reinterpret_cast<ConstStringPtr>("\x03 - "));
  STR_ADD(text, p->setup.name);
  _LOG("Remote Alias is sending me lots of data I do not need.", -1, text);
  CLS_PAD_DISPOSE(&pipe->inputList);
  pipe->inputBytes = 0;
}

void _IDLE(MPR_DEV* p) {
  REMOTE* r = _R(p);
  if (r->client && p->reconnectMark && TIMEOUT_IS_EXPIRED(p->reconnectMark)) {
    CLS_ADR address = *_ADDRESS(p);
    p->reconnectMark = CLS_CLIENT_OPEN_ASYNC(r->client, &address) ? 0 : TIMEOUT_MARK(0, 5);
  }
  if (r->client) CLS_CLIENT_IDLE(r->client);
  if (!_MPR_DEV_EXISTS(p) || !_R(p)) return;
  _DROP_FLOOD(p);
  for (RMTPENDING* q = r->pending; q; q = q->next) {
    if (!TIMEOUT_IS_EXPIRED(q->deadline)) continue;
    MEM_LLD_UNLINK(q, &r->pending);
    if (q->completion) {
      _LOG(q->acknowledged ? "Controling Alias Timeout, was confirmed but not completed" : "Controling Alias Timeout, no completion",
           kMPR_ERR_TIMEOUT, _MPR_DEV_GETCMDSTR(p, q->cmd));
      q->completion(p->setup.deviceId, kMPR_ERR_TIMEOUT, q->cmd, q->clipRef, nullptr, 0, q->refcon);
    }
    MEM_DISPOSE_PTR(&q);
    break;
  }
}

u32 _DEADLINE_SECONDS(MPR_DEV* p, u16 cmd) {
  if (cmd == kMPR_GOTO || cmd == kMPR_CLIPLIST) return 1000;
  if (cmd == kMPR_OPEN_PLAY && p->desc.type == kMPR_QT) return 250;
  if (cmd == kMPR_PLAY) return 5;
  return 15;
}

}  // namespace

u32 _MPR_DEV_REMOTE_PIPE_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  MPR_DEV* p = static_cast<MPR_DEV*>(refcon);
  if (!_MPR_DEV_EXISTS(p) || !p->opened || !_R(p)) {
    MEM_DISPOSE_PTR(&data);
    return 1;
  }
  const u32 n = data ? size : 0;
  switch (code) {
    case kMPR_MSG_SUBSCRIBED:
      if (n == sizeof(DEVDESC) + sizeof(DEVSTATUS)) {
        _REPLACE_STATUS(p, static_cast<u8*>(data) + sizeof(DEVDESC));
        _REPLACE_DESC(p, data);
      }
      break;
    case kMPR_MSG_STATUS:
      if (n == sizeof(DEVSTATUS)) _REPLACE_STATUS(p, data);
      break;
    case kMPR_MSG_DESCRIPTION:
      if (n == sizeof(DEVDESC)) _REPLACE_DESC(p, data);
      break;
    case kMPR_MSG_COMMAND: {
      if (n < kMPR_RMT_HEADER) {
        _LOG("Alias cmd no data", kMPR_ERR_REFUSED, p->setup.name);
        break;
      }
      RMTACTION h;
      std::memcpy(&h, data, sizeof h);
      if (RMTPENDING* q = _BY_SEQUENCE(_R(p), h.sequence))
        q->acknowledged = 1;
      else
        _LOG("Alias cmd ack not found", kMPR_ERR_REFUSED, p->setup.name);
      break;
    }
    case kMPR_MSG_COMPLETION: _COMPLETION(p, static_cast<u8*>(data), n); break;
    default: break;
  }
  MEM_DISPOSE_PTR(&data);
  return 1;
}

// For the fuzz program: waits for the answer to request `sequence` as if it had been sent; a
// sequence of 0 drops every pending request without calling it.
void _MPR_DEV_REMOTE_EXPECT(MPR_DEV* p, u32 sequence, u16 cmd, MPR_COMPLETION completion, u32 refcon) {
  REMOTE* r = _MPR_DEV_EXISTS(p) ? _R(p) : nullptr;
  if (!r) return;
  if (!sequence) {
    MEM_LLD_DISPOSE(&r->pending);
    return;
  }
  auto* q = static_cast<RMTPENDING*>(MEM_LLD_CREATE_END(&r->pending, sizeof(RMTPENDING), kMEM_CLEAR));
  if (!q) return;
  q->sequence = sequence;
  q->deadline = TIMEOUT_MARK(0, 15);
  q->cmd = cmd;
  q->completion = completion;
  q->refcon = refcon;
}


// The server's player the setup names, as chosen in the setup dialog: an alias may not stand for
// another alias, which would send every command round in a circle.
u8 _MPR_DEV_REMOTE_CHOSEN(DEVSETUP* setup, u32 deviceId, ConstStringPtr name, u16 type) {
  if (type == kMPR_REMOTE) {
    Str255 t;
    QV_PSTR_FROM_C(t, "You may not create an alias of an Alias");
    QV_CORE_MESSAGE(t, -1, name, reinterpret_cast<ConstStringPtr>("\x09MPR ALIAS"), 0, 0);
    if (QV_UI() && QV_UI()->alert) QV_UI()->alert(t);
    _SET_REMOTE(setup, 0, name);
    return 0;
  }
  _SET_REMOTE(setup, deviceId, name);
  return 1;
}

u32 _MPR_DEV_MAIN_REMOTE(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: {
      auto* r = static_cast<REMOTE*>(MEM_NEW_PTR(sizeof(REMOTE), kMEM_CLEAR));
      p->status.devStatus = kMPR_DEVST_OFFLINE | kMPR_DEVST_LOCAL | kMPR_DEVST_UNDESCRIBED;
      p->statusChanged = 1;
      if (!r) return 0;
      r->client = CLS_CLIENT_INIT(_MPR_DEV_REMOTE_PIPE_DATA, nullptr, _MPR_DEV_REMOTE_PIPE_STATUS, p);
      if (!r->client) {
        MEM_DISPOSE_PTR(&r);
        return 0;
      }
      r->client->autoReconnect = 0;
      p->driver = r;
      p->reconnectMark = TIMEOUT_MARK(0, 1);
      return 1;
    }
    case kMPR_SEL_KILL: {
      REMOTE* r = _R(p);
      if (!r) return 0;
      _MPR_DEV_MODIFY_DEV_STATUS(p, kMPR_DEVST_OFFLINE | kMPR_DEVST_REMOVED, 1);
      _END_ALL(p, kMPR_ERR_DISCONNECTED);
      if (!_MPR_DEV_EXISTS(p) || !(r = _R(p))) return 1;
      if (r->client) {
        // The unsubscribe goes out with one service pass; the pipe is then closed without
        // waiting for the server, so that a silent server cannot hold up the main thread.
        if (CLS_CLIENT_IS_ONLINE(r->client)) {
          _SEND_ENTRY(p, kMPR_MSG_UNSUBSCRIBE);
          CLS_CLIENT_IDLE(r->client);
        }
        if (r->client->pipe) CLS_PIPE_CLOSE(r->client->pipe);
        CLS_CLIENT_KILL(r->client);
      }
      MEM_DISPOSE_PTR(&r);
      p->driver = nullptr;
      return 1;
    }
    case kMPR_SEL_IDLE:
      if (!_R(p)) return 0;
      _IDLE(p);
      return 1;
    case kMPR_SEL_DEFAULTS: {
      auto* s = static_cast<DEVSETUP*>(argument);
      if (!s) return 0;
      CLS_ADR* a = reinterpret_cast<CLS_ADR*>(s->driver);
      CLS_ADR_INIT(a);
      a->kind = kCLS_ADR_TCPIP;
      a->port = 8035;
      QV_PSTR_FROM_C(a->atType, "MPR");
      _SET_REMOTE(s, 0, nullptr);
      _MPR_SET_TIMING(s, kMPR_T_OPEN_PLAY, 0, 0, 5, 0);
      _MPR_SET_TIMING(s, kMPR_T_OPEN_RECORD, 0, 0, 5, 0);
      for (u16 slot : {kMPR_T_TIMED_PLAY, kMPR_T_PLAY, kMPR_T_REC_START, kMPR_T_REC_STOP}) _MPR_SET_TIMING(s, slot, 0, 0, 0, 2);
      _MPR_SET_TIMING(s, kMPR_T_SEARCH, 0, 0, 0, 10);
      _MPR_SET_TIMING(s, kMPR_T_FILE_AVAILABLE, 0, 0, 5, 0);
      _MPR_SET_TIMING(s, kMPR_T_FILE_UPDATE, 0, 0, 30, 0);
      return 1;
    }
    case kMPR_SEL_EDIT: {
      auto* s = static_cast<DEVSETUP*>(argument);
      if (!s) return 0;
      // The host chooser on the address, then the players to choose from; headless the setup stays
      // as it is.
      if (QV_UI() && QV_UI()->selectHost) {
        Str255 prompt;
        QV_PSTR_FROM_C(prompt, "Select MPR Host");
        QV_UI()->selectHost(s->driver, prompt);
      }
      Str255 name{};
      u16 type = 0;
      if (const u32 id = MPR_DEVICE_PICKER(s->driver, name, &type, 0)) _MPR_DEV_REMOTE_CHOSEN(s, id, name, type);
      return 1;
    }
    case kMPR_SEL_REOPEN:
      _MPR_DEV_MAIN_REMOTE(p, kMPR_SEL_KILL, nullptr);
      return _MPR_DEV_MAIN_REMOTE(p, kMPR_SEL_OPEN, &p->setup);
    case kMPR_SEL_DESCRIBE: {
      auto* d = static_cast<DEVDESC*>(argument);
      if (!d) return 0;
      d->caps2 = d->caps3 = 0;
      d->maxPlayClips = d->maxRecordClips = 0;
      QV_PSTR_FROM_C(d->label, "Remote Device (No Info yet)");
      return 1;
    }
    case kMPR_SEL_ABORT:
      _END_ALL(p, kMPR_ERR_FAILED);
      return 1;
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_REMOTE(MPR_DEV*, MPR_ACTION*) { return 0; }

u8 _MPR_DEV_CONTROL_REMOTE_IMMED(MPR_DEV* p, u16 cmd, u32 clipRef, const void* data, const MPR_WHEN* when,
                                 MPR_COMPLETION completion, u32 refcon) {
  REMOTE* r = _R(p);
  if (!r || !r->client || !CLS_CLIENT_IS_ONLINE(r->client) || (p->status.devStatus & kMPR_DEVST_REMOVED)) return 0;
  const u32 size = _MPR_DEV_ACTIONCONTEXTSIZE(cmd, data);
  const MEMBUF* buffer = nullptr;
  u32 extra = 0;
  if (cmd == kMPR_OPEN_PLAY && data && (static_cast<const CLIPSPEC*>(data)->flags & kCLIPSPEC_BUFFER)) {
    buffer = static_cast<const MEMBUF*>(MPR_HANDLE_GET(static_cast<const CLIPSPEC*>(data)->clipId, kMPR_HANDLE_BUFFER));
    extra = buffer ? MEM_BUF_GET_DATASIZE(buffer) : 0;
  }
  u8* msg = static_cast<u8*>(MEM_NEW_PTR(kMPR_RMT_HEADER + size + extra, kMEM_CLEAR));
  auto* q = msg ? static_cast<RMTPENDING*>(MEM_NEW_PTR(sizeof(RMTPENDING), kMEM_CLEAR)) : nullptr;
  if (!q) {
    MEM_DISPOSE_PTR(&msg);
    _LOG("Controling Alias failed, no mem", -1, _MPR_DEV_GETCMDSTR(p, cmd));
    return 0;
  }
  RMTACTION h{};
  h.deviceId = _REMOTE_ID(&p->setup);
  h.cmd = cmd;
  h.clipRef = clipRef;
  if (when) {
    h.whenDevice = when->deviceId;
    h.whenTime = SMPTERec{when->clock.hour, when->clock.minute, when->clock.second, when->clock.frame};
    h.whenDay = when->clock.day;
    h.whenExtra = when->extra;
  }
  h.senderId = p->setup.deviceId;
  // The tokens only say whether an answer is wanted: the completion itself stays here.
  h.completion = completion ? 1 : 0;
  h.refcon = refcon;
  h.size = size;
  if (++gSEQUENCE == 0) gSEQUENCE = 1;
  h.sequence = gSEQUENCE;
  if (size) std::memcpy(msg + sizeof h, data, size);
  if (extra) std::memcpy(msg + kMPR_RMT_HEADER + size, MEM_BUF_GET_DATA(buffer), extra);
  _MPR_SWIXEL_RMTACTION(&h, msg + sizeof h, 1, 1);
  std::memcpy(msg, &h, sizeof h);
  const bool sent = CLS_CLIENT_SEND(r->client, msg, kMPR_MSG_COMMAND, kMPR_RMT_HEADER + size + extra);
  MEM_DISPOSE_PTR(&msg);
  if (!sent) {
    _LOG("Controling Alias failed, client send failed", -1, _MPR_DEV_GETCMDSTR(p, cmd));
    MEM_DISPOSE_PTR(&q);
    return 0;
  }
  q->sequence = gSEQUENCE;
  q->deadline = TIMEOUT_MARK(0, _DEADLINE_SECONDS(p, cmd));
  q->cmd = cmd;
  q->clipRef = clipRef;
  q->completion = completion;
  q->refcon = refcon;
  MEM_LLD_LINK_END(q, &r->pending);
  // Out at once rather than at the next pass: the request's round trip is what the caller waits on.
  if (CLS_PIPE* pipe = r->client->pipe) CLS_PROCESS_PIPE_OUT_PACKETS(pipe, nullptr, nullptr, nullptr);
  QV_CORE_YIELD_NO_SLEEP();
  return 1;
}
