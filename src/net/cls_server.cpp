// The message server. Its TCP pipes are made once, listening, and reused connection after
// connection; a service pass serves every pipe with work and spends a small budget on the idle
// ones, continuing where the last pass stopped so that they all get their turn.
#include "net/cls_server.h"

#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "net/cls.h"
#include "net/cls_dnr.h"
#include "net/cls_pad_file.h"
#include "net/cls_pad_snd.h"
#include "net/ot.h"

CLS_SERVER* gCLSSE = nullptr;

namespace {

constexpr u32 kSERVER_PIPE = kCLS_PIPE_F_KEEPALIVE | kCLS_PIPE_F_SERVER;

bool _OWNS(const CLS_SERVER* s, const CLS_PIPE* pipe) {
  for (CLS_PIPE* p = s->pipes; p; p = p->next)
    if (p == pipe) return true;
  return false;
}

bool _SEND(CLS_PIPE* pipe, const void* data, u32 code, u32 size, u8 broadcast, u8 urgent, u8 replace,
           CLS_PAD_COMPARE compare) {
  // A peer that does not read: past its limit nothing more is queued, and the next visit closes
  // it (not here: the sender may be walking its own lists of pipes).
  if (pipe->outputOverflow) return false;
  if (pipe->outputLimit && u64(pipe->outputBytes) + size > pipe->outputLimit) {
    pipe->outputOverflow = 1;
    CLS_PIPE_SET_WORK_MARK(pipe);
    return false;
  }
  const u16 maxPacket = u16(pipe->maxPacket > 0xFFFF ? 0xFFFF : pipe->maxPacket);
  return CLS_PAD_MAKE_EXTENDED(&pipe->outputQueue, pipe, data, size, code, maxPacket, broadcast, urgent, replace,
                               compare);
}

bool _NEEDS_SERVICE(const CLS_PIPE* p) {
  return CLS_PIPE_HAS_WORK_MARK(p) || p->packetOut || p->outputQueue || p->inputList || p->lastCount;
}

u32 _MAX_MESSAGE(const CLS_SERVER_SETTINGS& st) {
  return st.maxMessageKB ? u32(st.maxMessageKB) * 1024 : kCLS_SERVER_MAX_MESSAGE;
}

void _CLOSE(CLS_PIPE* p, const char* why) {
  _CLS_PAD_INPUT_LOG(p, why, 0, "CLS_SERVER_IDLE");
  CLS_PIPE_CLOSE(p);
}

// A peer that holds a pipe without using it: output it does not read, no configuration in time,
// or part of a packet and nothing more for a keep-alive period. Judged after the pipe's input has
// been read, so that what did arrive counts. True when the pipe was closed.
bool _HOLDS_IN_VAIN(CLS_PIPE* p) {
  if (!CLS_PIPE_IS_OPEN(p) || !(p->flags & kCLS_PIPE_F_SERVER)) return false;
  const char* why = nullptr;
  if (p->outputOverflow)
    why = "[Server] Output the peer does not read passed its limit, connection closed";
  else if (p->handshakePending && TIMEOUT_IS_EXPIRED(p->handshakeMark))
    why = "[Server] No configuration from the peer in time, connection closed";
  else if (p->partialInput && TIMEOUT_IS_EXPIRED(p->partialMark))
    why = "[Server] No whole packet from the peer for its keep-alive period, connection closed";
  if (!why) return false;
  _CLOSE(p, why);
  return true;
}

// One visit: the transport's idle and, when open, one packet-layer pass; work done keeps the mark.
bool _VISIT(CLS_SERVER* s, CLS_PIPE* p) {
  CLS_PIPE_TAKE_WORK_MARK(p);
  CLS_PIPE_IDLE(p);
  bool did = CLS_PIPE_IS_OPEN(p) && CLS_PROCESS_PIPE_PACKETS(p, s->dataHook, s->fileHook, s->refcon);
  if (_HOLDS_IN_VAIN(p)) return true;
  if (did) CLS_PIPE_SET_WORK_MARK(p);
  return did;
}

void _MAKE_TCP(CLS_SERVER* s, u32 localIp) {
  CLS_GET_LOCAL_IPADR(s->settings.ipText, nullptr);
  const u16 n = s->settings.tcpPipes > 0 ? u16(s->settings.tcpPipes) : 0;
  CLS_EAR* ear = CLS_EAR_NEW_TCP_ON(&s->ears, s->earHook, s, localIp, s->settings.tcpPort, n);
  // Port 0 asks the system for one: the pipes link to the listener under the port it got.
  u16 port = u16(s->settings.tcpPort);
  if (ear && ear->listener && port == 0) port = ear->listener->boundPort;
  s->settings.tcpPort = i16(port);
  for (u16 i = 0; i < n; ++i) {
    CLS_PIPE* p = CLS_PIPE_NEW(&s->pipes, kCLS_PIPE_TCPIP, _CLS_SERVER_STATUS, s, 1, port);
    if (p) p->flags |= kSERVER_PIPE;
  }
}

}  // namespace

// ---- life ----

CLS_SERVER* CLS_SERVER_INIT(CLS_SERVER_SETTINGS* settings, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook,
                            CLS_STATUS_HOOK statusHook, CLS_EAR_HOOK earHook, void* refcon) {
  return CLS_SERVER_INIT_ON(settings, 0, dataHook, fileHook, statusHook, earHook, refcon);
}

CLS_SERVER* CLS_SERVER_INIT_ON(CLS_SERVER_SETTINGS* settings, u32 localIp, CLS_DATA_HOOK dataHook,
                               CLS_FILE_HOOK fileHook, CLS_STATUS_HOOK statusHook, CLS_EAR_HOOK earHook,
                               void* refcon) {
  if (!settings) return nullptr;
  if (settings->keepAlive == 0) settings->keepAlive = 60;
  auto* s = static_cast<CLS_SERVER*>(MEM_NEW_PTR(sizeof(CLS_SERVER), kMEM_CLEAR));
  if (!s) return nullptr;
  std::memcpy(&s->settings, settings, sizeof *settings);
  s->dataHook = dataHook;
  s->fileHook = fileHook;
  s->statusHook = statusHook;
  s->earHook = earHook ? earHook : CLS_SERVER_DEFAULT_EARHOOK;
  s->refcon = refcon;
  const i16 tcp = settings->tcpPipes > 0 ? settings->tcpPipes : 0;
  const u16 root = u16(std::sqrt(double(tcp)));
  s->idleBudget = root < 5 ? 5 : root;
  if (settings->transports & kCLS_SERVER_APPLETALK) {
    const u16 n = settings->atPipes > 0 ? u16(settings->atPipes) : 0;
    CLS_EAR_NEW(&s->ears, s->earHook, kCLS_PIPE_APPLETALK, settings->atName, settings->atType, s, 0, n);
    for (u16 i = 0; i < n; ++i) {
      CLS_PIPE* p = CLS_PIPE_NEW_EXTENDED(&s->pipes, kCLS_PIPE_APPLETALK, _CLS_SERVER_STATUS, s, 1, 0,
                                          settings->atName, settings->atType);
      if (p) p->flags |= kSERVER_PIPE;
    }
  }
  if (settings->transports & kCLS_SERVER_TCPIP) _MAKE_TCP(s, localIp);
  if (settings->transports & kCLS_SERVER_SERIAL) {
    const i16 n = settings->serialPipes < 0 ? 0 : (settings->serialPipes > 92 ? 92 : settings->serialPipes);
    for (i16 i = 0; i < n; ++i) {
      CLS_PIPE* p = CLS_PIPE_NEW(&s->pipes, kCLS_PIPE_SERIAL, _CLS_SERVER_STATUS, s, 1, settings->serialPorts[i]);
      if (p) p->flags |= kSERVER_PIPE;
    }
  }
  // The caller learns the IP text (and the keep-alive it runs with); the port stays as asked.
  const i16 askedPort = settings->tcpPort;
  std::memcpy(settings, &s->settings, sizeof *settings);
  settings->tcpPort = askedPort;
  MEM_LLD_LINK_END(s, &gCLSSE);
  return s;
}

void CLS_SERVER_KILL(CLS_SERVER* s) {
  if (!s) return;
  while (s->ears) CLS_EAR_KILL(s->ears, &s->ears);
  while (s->pipes) CLS_PIPE_KILL(s->pipes, &s->pipes);
  MEM_LLD_DELETE(s, &gCLSSE);
}

CLS_PIPE* CLS_SERVER_DEFAULT_EARHOOK(CLS_EAR* ear, void* owner, i16 event) {
  auto* s = static_cast<CLS_SERVER*>(owner);
  if (!s || !ear) return nullptr;
  if (event == kCLS_EAR_PIPES) return s->pipes;
  if (event != kCLS_EAR_REQUEST) return nullptr;
  if (ear->kind == kCLS_PIPE_APPLETALK) {
    CLS_PIPE* p = CLS_PIPE_NEW(&s->pipes, kCLS_PIPE_APPLETALK, _CLS_SERVER_STATUS, s, 0, 0);
    if (p) p->flags |= kCLS_PIPE_F_SERVER;
    return p;
  }
  if (ear->kind != kCLS_PIPE_TCPIP) return nullptr;
  for (CLS_PIPE* p = s->pipes; p; p = p->next) {
    if (p->kind != kCLS_PIPE_TCPIP || CLS_PIPE_IS_OPEN(p)) continue;
    p->pollState = 0;
    QVT_GET(&p->keepAliveDeadline);
    QVT_ADD_SECONDS(&p->keepAliveDeadline, p->keepAlive ? p->keepAlive : 60);
    return p;
  }
  return nullptr;
}

void _CLS_SERVER_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* s = static_cast<CLS_SERVER*>(refcon);
  if (!s) return;
  if (status == kCLS_PIPE_INPUT || status == kCLS_PIPE_WRITE_COMPLETE || status == kCLS_PIPE_WAKEUP) {
    // Status 15 comes from the transport's readiness notifier when the socket has data or room
    // again: the mark (atomic) makes the next pass serve the pipe whatever its round-robin turn.
    CLS_PIPE_SET_WORK_MARK(pipe);
    QV_CORE_YIELD_NO_SLEEP();
  } else if (status == kCLS_PIPE_OPENED) {
    const CLS_SERVER_SETTINGS& st = s->settings;
    pipe->flags |= kCLS_PIPE_F_SERVER;
    u32 bits = (u32(st.fileCompression) & 3) << 9 | (st.fileScramble ? 1u : 0u) << 11 |
               (u32(st.msgCompression) & 3) << 12 | (st.msgScramble ? 1u : 0u) << 14;
    pipe->flags = (pipe->flags & ~u32(0x7E00)) | bits;
    pipe->keepAlive = st.keepAlive;
    // What this peer may make the server hold, and the time it has to configure itself.
    pipe->maxMessage = _MAX_MESSAGE(st);
    pipe->inputLimit = pipe->outputLimit = kCLS_SERVER_SLACK + pipe->maxMessage;
    pipe->handshakePending = 1;
    pipe->handshakeMark = TIMEOUT_MARK(0, kCLS_SERVER_HANDSHAKE_SECONDS);
    const bool offer = st.allowSameMachine && _CLS_PAD_LOCAL_HANDLER_INSTALLED(1);
    _CLS_PAD_SEND_CONFIG(pipe, i16(st.fileCompression), i16(st.fileScramble), i16(st.msgCompression),
                         i16(st.msgScramble), st.keepAlive, offer ? 1 : 0);
    CLS_PAD_SND_APP_CONFIG(pipe);
    _CLS_PAD_MAKE_SYNC_PACK(&pipe->outputQueue, pipe, u16(pipe->maxPacket), 0, nullptr);
  } else if (status == kCLS_PIPE_PEER_CONFIG) {
    pipe->handshakePending = 0;
  }
  if (s->statusHook) s->statusHook(pipe, status, s->refcon);
}

bool CLS_SERVER_IDLE(CLS_SERVER* s) {
  if (!s) return false;
  bool any = CLS_EARS_IDLE(s->ears);
  if (!s->pipes) return any;
  // Pipes with work first, every one of them: a client's input is served in the pass after it
  // arrives, however many pipes the server has. The same walk counts the pipes and finds where
  // the round robin goes on, so that a pass walks the list once however many pipes are idle.
  u32 n = 0;
  bool startOwned = false;
  for (CLS_PIPE* p = s->pipes; p;) {
    CLS_PIPE* next = p->next;
    ++n;
    startOwned |= p == s->start;
    if (_NEEDS_SERVICE(p)) any |= _VISIT(s, p);
    p = next;
  }
  if (!s->start || !startOwned) s->start = s->pipes;
  // Then the round robin over the others, within the budget, continuing where the last pass
  // stopped.
  u16 budget = s->idleBudget;
  CLS_PIPE* p = s->start;
  for (u32 i = 0; i < n && p && budget > 0; ++i) {
    CLS_PIPE* following = p->next ? p->next : s->pipes;
    if (!_NEEDS_SERVICE(p)) {
      --budget;
      any |= _VISIT(s, p);
    }
    if (budget > 0) s->start = following;
    p = following;
  }
  if (any) QV_CORE_YIELD_NO_SLEEP();
  return any;
}

// ---- messages ----

bool CLS_SERVER_SEND(CLS_SERVER* s, CLS_PIPE* pipe, const void* data, u32 code, u32 size) {
  return CLS_SERVER_SEND_EXTENDED(s, pipe, data, code, size, 0, 0, nullptr);
}

bool CLS_SERVER_SEND_EXTENDED(CLS_SERVER* s, CLS_PIPE* pipe, const void* data, u32 code, u32 size, u8 urgent,
                              u8 replace, CLS_PAD_COMPARE compare) {
  if (!s) return false;
  if (pipe) {
    if (!_OWNS(s, pipe) || !CLS_PIPE_IS_OPEN(pipe)) return false;
    return _SEND(pipe, data, code, size, 0, urgent, replace, compare);
  }
  bool result = false;
  for (CLS_PIPE* p = s->pipes; p; p = p->next)
    if (CLS_PIPE_IS_OPEN(p)) result = _SEND(p, data, code, size, 0, urgent, replace, compare);
  return result;
}

bool CLS_SERVER_BROADCAST(CLS_SERVER* s, const void* data, u32 code, u32 size) {
  if (!s) return false;
  bool result = false;
  for (CLS_PIPE* p = s->pipes; p; p = p->next)
    if (CLS_PIPE_IS_OPEN(p)) result = _SEND(p, data, code, size, 1, 0, 0, nullptr);
  return result;
}

bool CLS_SERVER_IS_ADRES_OK(CLS_SERVER* s, CLS_ADR* address) {
  if (!s || !address || address->kind != kCLS_ADR_TCPIP) return false;
  if (!address->resolved && !CLS_DNR_RESOLVE_ADRES(address, 0)) return false;
  if (!(s->settings.transports & kCLS_SERVER_TCPIP)) return false;
  return address->port == s->settings.tcpPort && address->ip == CLS_GET_LOCAL_IPADR(nullptr, nullptr);
}
