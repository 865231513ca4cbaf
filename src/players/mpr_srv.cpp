// The player network server: the players of this machine offered over the message server. A peer
// lists the players, subscribes to a player's description and status (pushed to it, the status at
// most every 4 ticks with newer pushes replacing unsent ones) and sends commands with the same
// payloads, conditions and completions as a local caller. Every payload is checked against its
// command before a player sees it, peers are checked against the access list, and requests name
// their pipe by its registry handle, so a completion for a pipe that closed meanwhile is dropped.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clock/rtc.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/mem_buf.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls_dnr.h"
#include "platform/os_net.h"
#include "players/mpr_internal.h"

const u8 kMPR_SERVER_ACCESS_FILE[] = "\x11MPR Server Access";

namespace {

constexpr i16 kSETUP_FOLDER = 10;
constexpr u32 kSTATUS_PACE_TICKS = 4;

// A command taken from the network, waiting for its completion.
struct SRVREQ {
  SRVREQ* next;
  SRVREQ* prev;
  u32 id;            // the completion's refcon
  u32 pipeId;        // 0 once the pipe closed
  u8 listener;
  u32 buffer;        // handle of the clip data buffer (kCLIPSPEC_BUFFER), 0 none
  RMTACTION header;  // host order
};

SRVREQ* gREQUESTS = nullptr;
u32 gREQUEST_ID = 0;
u32 gPARTNER = 0;
// The partner as the device server names it (by address or host name), resolved when the access
// list loads and whenever it is set; a resolution that ends after a newer one began is ignored.
CLS_ADR gPARTNER_ADR{};
u8 gPARTNER_NAMED = 0;
uintptr_t gPARTNER_ROUND = 0;
// This machine's own addresses (every interface's, taken when the list loads): a peer on one of
// them is this machine, with the rights the list gives loopback.
std::vector<u32> gOWN;
u8 gOWN_RIGHTS = 0;
MPR_SRV_ACCESS gACCESS{};

void _LOG(const char* where, i32 code, ConstStringPtr text, const char* tag = "MPR CLS") {
  Str255 w, t;
  QV_PSTR_FROM_C(w, where);
  QV_PSTR_FROM_C(t, tag);
  QV_CORE_MESSAGE(w, code, text, t, 0, 1);
}
void _LOG_C(const char* where, i32 code, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  _LOG(where, code, t);
}

u32 _PEER(CLS_PIPE* pipe) {
  u32 ip = 0;
  if (!pipe || !CLS_PIPE_GET_PROPERTY(pipe, 8, &ip)) return 0;
  return ip;
}
void _PEER_TEXT(CLS_PIPE* pipe, StringPtr text) { CLS_IP2IPS(_PEER(pipe), text); }

int _LISTENER_INDEX(const CLS_SERVER* listener) {
  for (int i = 0; i < 3; ++i)
    if (gMPRSYS && gMPRSYS->servers[i] == listener) return i;
  return -1;
}
CLS_SERVER* _LISTENER(u8 index) { return gMPRSYS && index < 3 ? static_cast<CLS_SERVER*>(gMPRSYS->servers[index]) : nullptr; }

// The pipe of a handle while it is open and still one of the listener's.
CLS_PIPE* _OPEN_PIPE(u32 id) {
  CLS_PIPE* pipe = id ? CLS_PIPE_FROM_ID(id) : nullptr;
  return pipe && CLS_PIPE_IS_OPEN(pipe) ? pipe : nullptr;
}

bool _SEND(u8 listener, u32 pipeId, const void* data, u32 code, u32 size, bool replace = false) {
  CLS_SERVER* s = _LISTENER(listener);
  CLS_PIPE* pipe = _OPEN_PIPE(pipeId);
  if (!s || !pipe) return false;
  if (replace) return CLS_SERVER_SEND_EXTENDED(s, pipe, data, code, size, 0, 1, nullptr);
  return CLS_SERVER_SEND(s, pipe, data, code, size);
}

void _PARTNER_RESOLVED(CLS_ADR* resolved, i16 result, void* refcon) {
  if (reinterpret_cast<uintptr_t>(refcon) != gPARTNER_ROUND) return;
  gPARTNER = result == 0 && resolved && resolved->resolved ? resolved->ip : 0;
}

void _RESOLVE_PARTNER() {
  const uintptr_t round = ++gPARTNER_ROUND;
  if (!gPARTNER_NAMED) return;
  if (gPARTNER_ADR.kind != kCLS_ADR_TCPIP) {
    gPARTNER = 0;
    return;
  }
  if (gPARTNER_ADR.resolved && gPARTNER_ADR.ip) {
    gPARTNER = gPARTNER_ADR.ip;
    return;
  }
  gPARTNER = 0;
  CLS_ADR a = gPARTNER_ADR;
  CLS_DNR_RESOLVE_ADRES_CB(&a, 0, _PARTNER_RESOLVED, reinterpret_cast<void*>(round));
}

u8 _RIGHTS_BY_LIST(u32 ip) {
  u8 rights = 0;
  for (u32 i = 0; i < gACCESS.count && i < kMPR_ACCESS_ENTRIES; ++i)
    if ((ip & gACCESS.entry[i].mask) == (gACCESS.entry[i].ip & gACCESS.entry[i].mask)) rights |= gACCESS.entry[i].rights;
  return rights;
}

void _LOAD_OWN() {
  gOWN = OS_NET_GET_IDENTITY().addresses;
  gOWN_RIGHTS = _RIGHTS_BY_LIST(0x7F000001);
}

void _LOAD_ACCESS() {
  gACCESS = MPR_SRV_ACCESS{};
  // This machine may do everything until the record says otherwise.
  gACCESS.count = 1;
  gACCESS.entry[0].ip = 0x7F000000;
  gACCESS.entry[0].mask = 0xFF000000;
  gACCESS.entry[0].rights = kMPR_ACCESS_READ | kMPR_ACCESS_WRITE;
  MPR_SRV_ACCESS stored{};
  if (FT_PREFS_READ(&stored, sizeof stored, kMPR_SERVER_ACCESS_FILE, nullptr, kSETUP_FOLDER, nullptr, nullptr) &&
      stored.count <= kMPR_ACCESS_ENTRIES)
    gACCESS = stored;
  else
    FT_PREFS_WRITE(&gACCESS, sizeof gACCESS, kMPR_SERVER_ACCESS_FILE, nullptr, kSETUP_FOLDER, nullptr);
  _LOAD_OWN();
  _RESOLVE_PARTNER();
}

MPR_SUBSCRIBER** _SUBS(MPR_DEV* p) { return reinterpret_cast<MPR_SUBSCRIBER**>(&p->subscribers); }

void _DROP_SUBSCRIBERS_OF(u32 pipeId) {
  if (!gMPRSYS) return;
  for (MPR_DEV* p = gMPRSYS->players; p; p = p->next)
    for (MPR_SUBSCRIBER* s = *_SUBS(p); s;) {
      MPR_SUBSCRIBER* next = s->next;
      if (s->pipeId == pipeId) MEM_LLD_DELETE(s, _SUBS(p));
      s = next;
    }
}

void _FREE_REQUEST(SRVREQ* r) {
  if (r->buffer) {
    MEMBUF* b = static_cast<MEMBUF*>(MPR_HANDLE_GET(r->buffer, kMPR_HANDLE_BUFFER));
    MPR_HANDLE_FREE(r->buffer);
    MEM_BUF_DISPOSE(&b);
  }
  MEM_LLD_DELETE(r, &gREQUESTS);
}

SRVREQ* _REQUEST(u32 id) {
  for (SRVREQ* r = gREQUESTS; r; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

// Sends the completion message of a request: the header with the result and its payload.
void _SEND_COMPLETION(const SRVREQ* r, i32 error, u32 clipRef, const void* data, u32 size) {
  const u32 total = kMPR_RMT_HEADER + size;
  u8* msg = static_cast<u8*>(MEM_NEW_PTR(total, kMEM_CLEAR));
  if (!msg) {
    _LOG_C("Cant resize ptr to transmit to client", -1, "MEM_SET_SIZE_PTR");
    return;
  }
  RMTACTION h = r->header;
  h.clipRef = clipRef;
  h.error = error;
  h.size = size;
  if (size) std::memcpy(msg + sizeof h, data, size);
  _MPR_SWIXEL_RMTACTION(&h, msg + sizeof h, 0, 1);
  std::memcpy(msg, &h, sizeof h);
  if (!_SEND(r->listener, r->pipeId, msg, kMPR_MSG_COMPLETION, total)) _LOG_C("Cant send result to client", -1, "CLS_SERVER_SEND");
  MEM_DISPOSE_PTR(&msg);
}

u32 _MPR_CLS_SRV_DEV_COMPLETION(u32, i32 error, u16 cmd, u32 clipRef, void* data, u32 size, u32 refcon) {
  if (SRVREQ* r = _REQUEST(refcon)) {
    if (!r->header.completion) {
      _LOG_C("Sending No Alias Completion", 0, "");
    } else if (!_OPEN_PIPE(r->pipeId)) {
      _LOG_C("Dropping Alias Completion, client gone", error, "");
    } else {
      _LOG_C("Sending Alias Completion", error, "");
      _SEND_COMPLETION(r, error, clipRef, data, data ? size : 0);
    }
    _FREE_REQUEST(r);
  }
  // Clip lists and recorded clips are handed over to the completion.
  if ((cmd == kMPR_CLOSE_RECORD || cmd == kMPR_CLIPLIST) && data) MEM_DISPOSE_PTR(&data);
  return 0;
}

void _LIST(CLS_SERVER* listener, CLS_PIPE* pipe, const void* data, u32 size) {
  i16 which = 0;
  if (size == 2) {
    u16 v;
    std::memcpy(&v, data, 2);
    which = i16(M2I_S(v));
  }
  u32 n = 0;
  DEVSETUP* setups = _MPR_GET_SETUP(&n, which == 1 ? 1 : 0);
  MPR_LISTENTRY* list = n ? static_cast<MPR_LISTENTRY*>(MEM_NEW_PTR(n * u32(sizeof(MPR_LISTENTRY)), kMEM_CLEAR)) : nullptr;
  for (u32 i = 0; list && i < n; ++i) {
    STR_COPY_MAX(list[i].name, setups[i].name, 63);
    list[i].deviceId = setups[i].deviceId;
    list[i].flags = setups[i].flags;
    list[i].type = i16(setups[i].type);
    _MPR_SWIXEL_LISTENTRY(&list[i]);
  }
  CLS_SERVER_SEND(listener, pipe, list, kMPR_MSG_LIST_REPLY, list ? n * u32(sizeof(MPR_LISTENTRY)) : 0);
  MEM_DISPOSE_PTR(&list);
  MEM_DISPOSE_PTR(&setups);
}

bool _ENTRY(const void* data, u32 size, MPR_LISTENTRY* e) {
  if (size != sizeof *e || !data) return false;
  std::memcpy(e, data, sizeof *e);
  _MPR_SWIXEL_LISTENTRY(e);
  if (e->name[0] > 63) e->name[0] = 63;
  return true;
}

void _SUBSCRIBE(CLS_SERVER* listener, CLS_PIPE* pipe, const void* data, u32 size) {
  MPR_LISTENTRY e;
  MPR_DEV* p = _ENTRY(data, size, &e) ? _MPR_DEV_FIND(nullptr, e.deviceId, 0) : nullptr;
  const int index = _LISTENER_INDEX(listener);
  u8* reply = p && index >= 0 ? static_cast<u8*>(MEM_NEW_PTR(sizeof(DEVDESC) + sizeof(DEVSTATUS), kMEM_CLEAR)) : nullptr;
  auto* s = reply ? static_cast<MPR_SUBSCRIBER*>(MEM_LLD_CREATE_END(_SUBS(p), sizeof(MPR_SUBSCRIBER), kMEM_CLEAR)) : nullptr;
  if (!s) {
    CLS_SERVER_SEND(listener, pipe, nullptr, kMPR_MSG_SUBSCRIBED, 0);
    MEM_DISPOSE_PTR(&reply);
    return;
  }
  DEVDESC desc = p->desc;
  DEVSTATUS status = p->status;
  desc.deviceId = status.deviceId = p->setup.deviceId;
  _MPR_SWIXEL_DEVDESC(&desc);
  _MPR_SWIXEL_DEVSTATUS(&status);
  std::memcpy(reply, &desc, sizeof desc);
  std::memcpy(reply + sizeof desc, &status, sizeof status);
  STR_COPY_MAX(s->name, e.name, 63);
  s->pipeId = pipe->id;
  s->listener = u8(index);
  if (CLS_SERVER_SEND(listener, pipe, reply, kMPR_MSG_SUBSCRIBED, sizeof desc + sizeof status))
    _LOG("Remote Alias Subscribed", 0, e.name);
  MEM_DISPOSE_PTR(&reply);
}

void _UNSUBSCRIBE(CLS_SERVER* listener, CLS_PIPE* pipe, const void* data, u32 size) {
  MPR_LISTENTRY e;
  if (MPR_DEV* p = _ENTRY(data, size, &e) ? _MPR_DEV_FIND(nullptr, e.deviceId, 0) : nullptr)
    for (MPR_SUBSCRIBER* s = *_SUBS(p); s; s = s->next)
      if (s->pipeId == pipe->id) {
        MEM_LLD_DELETE(s, _SUBS(p));
        break;
      }
  CLS_SERVER_SEND(listener, pipe, nullptr, kMPR_MSG_UNSUBSCRIBED, 0);
}

// Answers a command at once with an error and the bare header.
void _REFUSE(CLS_SERVER* listener, CLS_PIPE* pipe, const RMTACTION* host, i32 error) {
  SRVREQ r{};
  r.header = *host;
  r.pipeId = pipe->id;
  const int index = _LISTENER_INDEX(listener);
  r.listener = u8(index < 0 ? 0 : index);
  _SEND_COMPLETION(&r, error, host->clipRef, nullptr, 0);
}

// The payload as the player gets it; objects named in properties are ours only.
void* _PAYLOAD_COPY(u16 cmd, const u8* payload, u32 size) {
  if (!size || cmd == kMPR_GET_PROPS) return nullptr;
  void* copy = MEM_NEW_PTR(size, kMEM_CLEAR);
  if (!copy) return nullptr;
  std::memcpy(copy, payload, size);
  if (cmd == kMPR_SET_PROPS)
    for (u32 at = 0; at + sizeof(PROP) <= size; at += u32(sizeof(PROP))) {
      PROP* prop = reinterpret_cast<PROP*>(static_cast<u8*>(copy) + at);
      if (prop->code != FOURCC("asel")) prop->object = 0;
    }
  return copy;
}

void _COMMAND(CLS_SERVER* listener, CLS_PIPE* pipe, u8* msg, u32 size) {
  RMTACTION h;
  if (!msg || size < kMPR_RMT_HEADER) {
    _LOG_C("Datasize Incorrect", -1, "kMPR_CLS_DEV_CONTROL");
    CLS_SERVER_SEND(listener, pipe, nullptr, kMPR_MSG_COMPLETION, 0);
    return;
  }
  // The acknowledgement is the message as it came.
  CLS_SERVER_SEND(listener, pipe, msg, kMPR_MSG_COMMAND, size);
  std::memcpy(&h, msg, sizeof h);
  const u32 wireSize = M2I_L(h.size);
  // The header says how much payload follows: it must be there, and fit its command.
  u8* payload = msg + sizeof h;
  const bool fits = wireSize <= size - kMPR_RMT_HEADER;
  _MPR_SWIXEL_RMTACTION(&h, fits ? payload : nullptr, 1, 0);
  if (!fits || _MPR_RMT_CHECK_PAYLOAD(h.cmd, payload, h.size, 1)) {
    _LOG_C("Datasize Incorrect", -1, "kMPR_CLS_DEV_CONTROL");
    h.size = 0;
    _REFUSE(listener, pipe, &h, kMPR_ERR_REFUSED);
    return;
  }
  if (!(_MPR_SRV_RIGHTS(pipe) & kMPR_ACCESS_WRITE)) {
    Str255 peer;
    _PEER_TEXT(pipe, peer);
    _LOG("Remote Command Refused", kMPR_ERR_REFUSED, peer);
    _REFUSE(listener, pipe, &h, kMPR_ERR_REFUSED);
    return;
  }
  if ((h.cmd >= kMPR_OPEN_RECORD && h.cmd <= kMPR_CLOSE_RECORD) || h.cmd == kMPR_DELETE_CLIP) {
    Str255 peer;
    _PEER_TEXT(pipe, peer);
    _LOG("Remote Record or Delete Command", h.cmd, peer);
  }
  SRVREQ* r = static_cast<SRVREQ*>(MEM_LLD_CREATE_END(&gREQUESTS, sizeof(SRVREQ), kMEM_CLEAR));
  if (!r) {
    _REFUSE(listener, pipe, &h, kMPR_ERR_REFUSED);
    return;
  }
  if (++gREQUEST_ID == 0) gREQUEST_ID = 1;
  r->id = gREQUEST_ID;
  r->pipeId = pipe->id;
  r->listener = u8(_LISTENER_INDEX(listener) < 0 ? 0 : _LISTENER_INDEX(listener));
  r->header = h;
  r->header.size = 0;
  void* copy = _PAYLOAD_COPY(h.cmd, payload, h.size);
  if (h.size && !copy && h.cmd != kMPR_GET_PROPS) {
    _FREE_REQUEST(r);
    _REFUSE(listener, pipe, &h, kMPR_ERR_REFUSED);
    return;
  }
  if (h.cmd == kMPR_OPEN_PLAY && copy && (static_cast<CLIPSPEC*>(copy)->flags & kCLIPSPEC_BUFFER)) {
    // The clip's data follows the gap; its buffer lives until the command ends.
    const u32 from = kMPR_RMT_HEADER + h.size;
    MEMBUF* b = MEM_BUF_NEW(0, 4096);
    if (b && size > from) MEM_BUF_ADD_MEM(b, msg + from, size - from);
    r->buffer = b ? MPR_HANDLE_NEW(kMPR_HANDLE_BUFFER, b) : 0;
    if (b && !r->buffer) MEM_BUF_DISPOSE(&b);
    static_cast<CLIPSPEC*>(copy)->clipId = r->buffer;
  }
  MPR_WHEN when{h.whenDevice, QVT{h.whenTime.hours, h.whenTime.minutes, h.whenTime.seconds, h.whenTime.frames, h.whenDay},
                h.whenExtra};
  const bool hasWhen = h.whenDevice || h.whenDay;
  const u32 id = r->id;
  // Clip announcements and Abort end without a completion of their own: once they ran they are
  // answered here.
  MPR_DEV* target = _MPR_DEV_FIND(nullptr, h.deviceId, 0);
  const bool answerHere =
      target && target->main != _MPR_DEV_MAIN_REMOTE && ((h.cmd >= kMPR_EMU_CLIPLIST && h.cmd <= kMPR_EMU_ADDED) || h.cmd == kMPR_ABORT);
  const u8 taken = MPR_CONTROL(h.deviceId, h.cmd, h.clipRef, copy, hasWhen ? &when : nullptr,
                               answerHere ? nullptr : _MPR_CLS_SRV_DEV_COMPLETION, answerHere ? 0 : id);
  MEM_DISPOSE_PTR(&copy);
  SRVREQ* still = _REQUEST(id);
  if (answerHere && still) {
    if (still->header.completion) _SEND_COMPLETION(still, taken ? 0 : kMPR_ERR_REFUSED, h.clipRef, nullptr, 0);
    _FREE_REQUEST(still);
  } else if (!taken && still) {
    if (still->header.completion) _SEND_COMPLETION(still, kMPR_ERR_REFUSED, h.clipRef, nullptr, 0);
    _FREE_REQUEST(still);
  }
}

}  // namespace

// ---- access ----

void MPR_SRV_SET_PARTNER(u32 ip) {
  ++gPARTNER_ROUND;
  gPARTNER_NAMED = 0;
  gPARTNER = ip;
}

void MPR_SRV_SET_PARTNER_ADR(const CLS_ADR* partner) {
  gPARTNER_NAMED = partner ? 1 : 0;
  if (!partner) {
    ++gPARTNER_ROUND;
    gPARTNER = 0;
    return;
  }
  gPARTNER_ADR = *partner;
  _RESOLVE_PARTNER();
}

u8 _MPR_SRV_RIGHTS(CLS_PIPE* pipe) {
  if (!pipe) return 0;
  if (pipe->kind != kCLS_PIPE_TCPIP) return kMPR_ACCESS_READ | kMPR_ACCESS_WRITE;  // this machine
  const u32 ip = _PEER(pipe);
  if (pipe->partnerServer || (gPARTNER && ip == gPARTNER)) return kMPR_ACCESS_READ | kMPR_ACCESS_WRITE;
  u8 rights = _RIGHTS_BY_LIST(ip);
  for (u32 own : gOWN)
    if (ip == own) rights |= gOWN_RIGHTS;
  return rights;
}

// ---- the listeners ----

namespace {

u32 _MPR_SRV_PIPE_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  CLS_SERVER* listener = nullptr;
  for (int i = 0; i < 3 && gMPRSYS; ++i)
    for (CLS_PIPE* p = gMPRSYS->servers[i] ? static_cast<CLS_SERVER*>(gMPRSYS->servers[i])->pipes : nullptr; p; p = p->next)
      if (p == pipe) listener = static_cast<CLS_SERVER*>(gMPRSYS->servers[i]);
  // The network time request is the clock's; it sees every message first.
  if (listener && RTC_HANDLE_SRV_MSG(listener, code, data, pipe)) {
    MEM_DISPOSE_PTR(&data);
    return 1;
  }
  if (!listener || !MPR_CLS_SRV_MSG(listener, code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 1;
}

void _MPR_SRV_PIPE_STATUS(CLS_PIPE* pipe, i16 status, void*) { MPR_CLS_SRV_STATUS(pipe, status); }

}  // namespace

u8 _MPR_SRV_INIT(MPRSYS* system, CLS_SERVER_SETTINGS* settings) {
  if (!system || !settings) return 0;
  int slot = -1;
  for (int i = 0; i < 3 && slot < 0; ++i)
    if (!system->servers[i]) slot = i;
  if (slot < 0) return 0;
  if (slot == 0) _LOAD_ACCESS();
  settings->msgCompression = 0;
  CLS_SERVER* s = CLS_SERVER_INIT_ON(settings, gACCESS.listenIp, _MPR_SRV_PIPE_DATA, nullptr, _MPR_SRV_PIPE_STATUS,
                                     nullptr, system);
  system->servers[slot] = s;
  return s ? 1 : 0;
}

void _MPR_SRV_KILL(MPRSYS* system) {
  if (!system) return;
  // Every request still open is answered (failed) before the listeners close, and the answers
  // leave first: the listeners run on their own until their output is written, two seconds at
  // most. A player's completion that comes later finds no request.
  while (SRVREQ* r = gREQUESTS) {
    if (r->header.completion && _OPEN_PIPE(r->pipeId)) _SEND_COMPLETION(r, kMPR_ERR_FAILED, r->header.clipRef, nullptr, 0);
    _FREE_REQUEST(r);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (bool waiting = true; waiting && std::chrono::steady_clock::now() < end;) {
    waiting = false;
    for (void* s : system->servers)
      for (CLS_PIPE* p = s ? static_cast<CLS_SERVER*>(s)->pipes : nullptr; p; p = p->next)
        waiting = waiting || (CLS_PIPE_IS_OPEN(p) && (p->outputQueue || p->packetOut ||
                                                     (p->writeDone && !CLS_PIPE_IS_WRITE_DONE(p))));
    if (!waiting) break;
    for (void* s : system->servers)
      if (s) CLS_SERVER_IDLE(static_cast<CLS_SERVER*>(s));
    OS_NET_READY_WAIT(10);
  }
  for (void*& s : system->servers) {
    if (s) CLS_SERVER_KILL(static_cast<CLS_SERVER*>(s));
    s = nullptr;
  }
  while (SRVREQ* r = gREQUESTS) _FREE_REQUEST(r);
}

void _MPR_SRV_IDLE(MPRSYS* system) {
  if (!system) return;
  bool pushes = false;
  if (TIMEOUT_IS_EXPIRED(system->statusPushMark)) {
    system->statusPushMark = TIMEOUT_MARK(kSTATUS_PACE_TICKS, 0);
    pushes = true;
  }
  for (MPR_DEV* p = system->players; p; p = p->next) {
    MPR_SUBSCRIBER* first = *_SUBS(p);
    // The records go into wire order only when a subscriber has something to send: this runs
    // twice a pass.
    bool statusDue = false, descDue = false;
    for (MPR_SUBSCRIBER* s = first; s; s = s->next) {
      statusDue |= s->statusPending && pushes;
      descDue |= s->descPending != 0;
    }
    if (!statusDue && !descDue) continue;
    DEVSTATUS status = p->status;
    status.deviceId = p->setup.deviceId;
    if (statusDue) _MPR_SWIXEL_DEVSTATUS(&status);
    DEVDESC desc = p->desc;
    desc.deviceId = p->setup.deviceId;
    if (descDue) _MPR_SWIXEL_DEVDESC(&desc);
    for (MPR_SUBSCRIBER* s = first; s; s = s->next) {
      if (s->statusPending && pushes) {
        _SEND(s->listener, s->pipeId, &status, kMPR_MSG_STATUS, sizeof status, true);
        s->statusPending = 0;
      }
      if (s->descPending) {
        _SEND(s->listener, s->pipeId, &desc, kMPR_MSG_DESCRIPTION, sizeof desc, true);
        s->descPending = 0;
      }
    }
  }
  for (void* s : system->servers)
    if (s) CLS_SERVER_IDLE(static_cast<CLS_SERVER*>(s));
}

void _MPR_SRV_DEV_STATUS_CHANGED(MPRSYS*, DEVSTATUS* status) {
  if (MPR_DEV* p = status ? _MPR_DEV_FIND(nullptr, status->deviceId, 0) : nullptr)
    for (MPR_SUBSCRIBER* s = *_SUBS(p); s; s = s->next) s->statusPending = 1;
}

void _MPR_SRV_DEV_DESC_CHANGED(MPRSYS*, DEVDESC* desc) {
  if (MPR_DEV* p = desc ? _MPR_DEV_FIND(nullptr, desc->deviceId, 0) : nullptr)
    for (MPR_SUBSCRIBER* s = *_SUBS(p); s; s = s->next) s->descPending = 1;
}

u8 MPR_CLS_SRV_MSG(CLS_SERVER* listener, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (code < kMPR_MSG_LIST || code > kMPR_MSG_DESCRIPTION || !listener || !pipe) return 0;
  const u8 rights = _MPR_SRV_RIGHTS(pipe);
  if (!(rights & kMPR_ACCESS_READ)) {
    Str255 peer;
    _PEER_TEXT(pipe, peer);
    _LOG("Remote Peer Refused", -1, peer);
    if (code == kMPR_MSG_COMMAND) CLS_SERVER_SEND(listener, pipe, nullptr, kMPR_MSG_COMPLETION, 0);
    MEM_DISPOSE_PTR(&data);
    return 1;
  }
  const u32 n = data ? size : 0;
  switch (code) {
    case kMPR_MSG_LIST: _LIST(listener, pipe, data, n); break;
    case kMPR_MSG_SUBSCRIBE: _SUBSCRIBE(listener, pipe, data, n); break;
    case kMPR_MSG_UNSUBSCRIBE: _UNSUBSCRIBE(listener, pipe, data, n); break;
    case kMPR_MSG_COMMAND: _COMMAND(listener, pipe, static_cast<u8*>(data), n); break;
    default: return 0;
  }
  MEM_DISPOSE_PTR(&data);
  return 1;
}

void MPR_CLS_SRV_STATUS(CLS_PIPE* pipe, i16 status) {
  if (!pipe || (status != 1 && status != 4)) return;
  Str255 peer;
  _PEER_TEXT(pipe, peer);
  if (status == 1) {
    _LOG("Remote Alias Connected", 0, peer);
    if (!_MPR_SRV_RIGHTS(pipe)) _LOG("Remote Peer Refused", -1, peer);
    return;
  }
  _LOG("Remote Alias Disconnected", 0, peer);
  _DROP_SUBSCRIBERS_OF(pipe->id);
  for (SRVREQ* r = gREQUESTS; r; r = r->next)
    if (r->pipeId == pipe->id) r->pipeId = 0;
}
