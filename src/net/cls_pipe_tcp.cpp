// TCP pipes and listeners: the kind-2 transport table over the endpoint layer, and the
// translation of endpoint events into the pipe's flags and statuses.
#include "net/cls_pipe_tcp.h"

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "net/cls.h"
#include "net/cls_dnr.h"
#include "platform/os_net.h"

namespace {

CLS_PIPE_XPORT* _X(CLS_PIPE* pipe) { return pipe ? static_cast<CLS_PIPE_XPORT*>(pipe->xport) : nullptr; }

// Turns endpoint events into pipe flags, owner statuses and the two state fields that the open,
// close and write-done calls poll. Events are dropped while the pipe has no transport record, as
// during the endpoint's creation in CLS_PIPE_TCP_INIT.
void _CLS_PIPE_TCP_HOOK(OT_PEER* peer, u32 event, i32 code, u32 data, void* refcon) {
  auto* pipe = static_cast<CLS_PIPE*>(refcon);
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x) return;
  switch (event) {
    case kOT_EV_CONNECT_ENDED:
      pipe->flags &= ~u32(kCLS_PIPE_F_OPENING);
      // A failed reconnect stays silent and sets the next try 5 seconds ahead; only a failed first
      // connect is reported to the owner.
      if (pipe->flags & kCLS_PIPE_F_BROKEN) {
        QVT_GET_LAST(&pipe->reconnectTime);
        QVT_ADD_SECONDS(&pipe->reconnectTime, 5);
      } else {
        _CLS_PIPE_STATUS(pipe, kCLS_PIPE_CONNECT_FAILED);
      }
      x->openState = i16(code ? code : kOT_ERR_FAILED);
      break;
    case kOT_EV_CONFIRMED:
      pipe->flags &= ~u32(kCLS_PIPE_F_OPENING);
      x->openState = 0;
      break;
    case kOT_EV_CONNECTING:
      pipe->localPort = u16(data);
      pipe->flags |= kCLS_PIPE_F_OPENING;
      x->openState = 1;
      break;
    case kOT_EV_ESTABLISHED:
      x->writeState = 0;
      pipe->peerIp = data;
      // OPEN goes up before the message because writes are refused without it. BROKEN comes down
      // after it, so a reopening can still be told from a first open while the message runs.
      pipe->flags |= kCLS_PIPE_F_OPEN;
      _CLS_PIPE_OPEN_MESSAGE(pipe);
      pipe->flags &= ~u32(kCLS_PIPE_F_BROKEN);
      break;
    case kOT_EV_DISCONNECTED:
      // A disconnect of a pipe that was not open raises no close message.
      if (!(pipe->flags & kCLS_PIPE_F_OPEN)) break;
      pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);
      // Only a break this side did not ask for counts as broken; a requested disconnect must not
      // start the automatic reconnection.
      if ((pipe->flags & kCLS_PIPE_F_AUTO_RECONNECT) && !(peer->state & kOT_S_DISCONNECT_ASKED))
        pipe->flags |= kCLS_PIPE_F_BROKEN;
      _CLS_PIPE_CLOSE_MESSAGE(pipe);
      pipe->peerIp = 0;
      x->writeState = 0;
      x->openState = 0;
      break;
    case kOT_EV_INPUT:
      _CLS_PIPE_STATUS(pipe, kCLS_PIPE_INPUT);
      break;
    case kOT_EV_WRITE_STARTED:
      x->writeState = 1;
      break;
    case kOT_EV_WRITE_DONE:
      // Stored before the status is raised, so an owner that asks about the write from its hook
      // gets the result and not 1.
      x->writeState = i16(code);
      if (code == 0) {
        _CLS_PIPE_STATUS(pipe, kCLS_PIPE_WRITE_COMPLETE);
      } else {
        QV_CORE_YIELD_NO_SLEEP();
        _CLS_PIPE_STATUS(pipe, kCLS_PIPE_WRITE_FAILED);
      }
      break;
    case kOT_EV_WAKEUP:
      _CLS_PIPE_STATUS(pipe, kCLS_PIPE_WAKEUP);  // readiness notifier: a hint only
      break;
    default:
      break;
  }
}

void _CLS_EAR_TCP_HOOK(OT_EAR*, u32 event, u32, void*, u32, void* refcon) {
  // With the pointer cleared, the listener's idle and kill return early instead of using a
  // listener that is gone.
  if (event == kOT_EAR_EV_GONE) static_cast<CLS_EAR*>(refcon)->listener = nullptr;
}

}  // namespace

bool CLS_PIPE_TCP_INIT(CLS_PIPE* pipe, u8 listen, u16 port) {
  if (!pipe || !CLS_TCPIP_AVAILABLE()) return false;
  auto* x = static_cast<CLS_PIPE_XPORT*>(MEM_NEW_PTR(sizeof(CLS_PIPE_XPORT), kMEM_CLEAR));
  if (!x) return false;
  x->peer = OT_PEER_CREATE(nullptr, kOT_TCP, kOT_OPT_NODELAY | kOT_OPT_KEEPALIVE, _CLS_PIPE_TCP_HOOK, pipe);
  if (!x->peer) {
    MEM_DISPOSE_PTR(&x);
    return false;
  }
  // Set before the link to the listener, since the hook ignores events until the record is in
  // place.
  pipe->xport = x;
  if (listen) OT_PEER_LINK_TO_EAR(x->peer, OT_EAR_FIND_BY_IP_PORT(kOT_TCP, port));  // none: listens in vain
  if (listen)
    pipe->flags |= kCLS_PIPE_F_LISTENING;
  else
    pipe->flags &= ~u32(kCLS_PIPE_F_LISTENING);
  pipe->maxPacket = OT_PEER_GET_OPT_BUFSIZE();
  return true;
}

bool CLS_PIPE_TCP_OPEN_ASYNC(CLS_PIPE* pipe, u32 ip, i16 port) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x || (pipe->flags & kCLS_PIPE_F_OPEN)) return false;
  // Set before the connect call, so that an event raised inside it can replace the 1; setting it
  // afterwards would overwrite that result.
  x->openState = 1;
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_TCPIP;
  a.ip = ip;
  a.port = port;
  if (OT_PEER_CONNECT(x->peer, &a)) return true;
  x->openState = 0;
  return false;
}

i16 CLS_PIPE_TCP_OPEN_ASYNC_TEST(CLS_PIPE* pipe) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x) return 0;
  // Runs the endpoint itself, so a loop that only calls this test still sees the attempt end.
  OT_PEER_IDLE(x->peer);
  return x->openState;
}

bool CLS_PIPE_TCP_OPEN(CLS_PIPE* pipe, CLS_ADR* address) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x || !address || (pipe->flags & kCLS_PIPE_F_OPEN)) return false;
  if (!address->resolved && !CLS_DNR_RESOLVE_ADRES(address, 0)) return false;
  if (!CLS_PIPE_TCP_OPEN_ASYNC(pipe, address->ip, address->port)) return false;
  u32 mark = TIMEOUT_MARK(0, 30);
  while (CLS_PIPE_TCP_OPEN_ASYNC_TEST(pipe) == 1 && !TIMEOUT_IS_EXPIRED(mark) && !QV_CORE_USER_ABORTED()) {
    QV_CORE_YIELD_TO_OS();
    OS_NET_READY_WAIT(2);
  }
  // The OPEN flag decides, not openState, which is also 0 when no connection was made.
  return pipe->flags & kCLS_PIPE_F_OPEN;
}

bool CLS_PIPE_TCP_CLOSE(CLS_PIPE* pipe) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x || !(pipe->flags & kCLS_PIPE_F_OPEN)) return true;
  OT_PEER_DISCONNECT(x->peer);
  u32 mark = TIMEOUT_MARK(0, 5);
  // Waits only if a write is outstanding or failed; otherwise the call returns at once and the
  // disconnect event clears OPEN.
  while (x->writeState != 0 && (pipe->flags & kCLS_PIPE_F_OPEN) && !TIMEOUT_IS_EXPIRED(mark) &&
         !QV_CORE_USER_ABORTED()) {
    CLS_PIPE_TCP_IDLE(pipe);
    QV_CORE_YIELD_TO_OS();
    OS_NET_READY_WAIT(2);
  }
  x->writeState = 0;
  return true;
}

void CLS_PIPE_TCP_KILL(CLS_PIPE* pipe) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x) return;
  CLS_PIPE_TCP_CLOSE(pipe);
  // The endpoint goes before the record, which holds its pointer and which the hook still needs
  // for events raised meanwhile.
  OT_PEER_DISPOSE(&x->peer);
  MEM_DISPOSE_PTR(&pipe->xport);
}

i16 CLS_PIPE_TCP_IDLE(CLS_PIPE* pipe) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (x && x->peer) OT_PEER_IDLE(x->peer);
  return 0;
}

bool CLS_PIPE_TCP_READ(CLS_PIPE* pipe, void* buffer, u16* length) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x) {
    if (length) *length = 0;
    return false;
  }
  return OT_PEER_READ(x->peer, buffer, length);
}

bool CLS_PIPE_TCP_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x || !(pipe->flags & kCLS_PIPE_F_OPEN)) return false;
  return OT_PEER_WRITE(x->peer, buffer, length);
}

bool CLS_PIPE_TCP_COUNT(CLS_PIPE* pipe, u16* count) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!count) return false;
  *count = x ? OT_PEER_GET_BYTECOUNT(x->peer) : 0;
  return true;
}

i16 CLS_PIPE_TCP_WDONE(CLS_PIPE* pipe) {
  CLS_PIPE_XPORT* x = _X(pipe);
  if (!x) return 0;
  // Idles first to pick up a write that has just ended. The flag is read afterwards, and a closed
  // pipe answers 0 so that waiting callers stop.
  OT_PEER_IDLE(x->peer);
  return (pipe->flags & kCLS_PIPE_F_OPEN) ? x->writeState : 0;
}

bool CLS_EAR_TCP_INIT(CLS_EAR* ear, u16 port, u16 queueLength) { return CLS_EAR_TCP_INIT_ON(ear, 0, port, queueLength); }

bool CLS_EAR_TCP_INIT_ON(CLS_EAR* ear, u32 ip, u16 port, u16 queueLength) {
  if (!ear || !CLS_TCPIP_AVAILABLE()) return false;
  // A zero queue length succeeds without a listener; idle and kill accept the null pointer.
  if (queueLength == 0) return true;
  CLS_ADR local;
  CLS_ADR_INIT(&local);
  local.kind = kCLS_ADR_TCPIP;
  local.ip = ip;
  local.port = i16(port);
  ear->listener = OT_EAR_CREATE(nullptr, kOT_TCP, &local, queueLength, 0, _CLS_EAR_TCP_HOOK, ear);
  return true;
}

void CLS_EAR_TCP_IDLE(CLS_EAR* ear) {
  // Reports a system-chosen port once: with port 0 and boundPort 50123, port becomes 50123 before
  // the hook runs, and later passes return here.
  if (!ear || !ear->listener || ear->port != 0 || !(ear->listener->state & kOT_S_BOUND)) return;
  ear->port = ear->listener->boundPort;
  if (ear->hook) ear->hook(ear, ear->owner, kCLS_EAR_BOUND);
}

void CLS_EAR_TCP_KILL(CLS_EAR* ear) {
  if (!ear || !ear->listener) return;
  OT_EAR_KILL(ear->listener);
  ear->listener = nullptr;
}
