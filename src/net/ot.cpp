// The endpoint layer under TCP pipes, on host sockets. The readiness notifier runs on the thread
// that takes the host's readiness batch - the main thread's event wait or the start of a loop
// pass, in the usual case - and only queues events (under the layer's critical section) and raises
// the owner's wake-up; everything else - connect and disconnect time-outs, orderly and abortive
// release, partial writes, accepting connections and deferred disposal - runs on the main thread
// from the peers' idle and the layer's idle hook.
//
// Input is read ahead: a count takes what the socket holds into the peer's own buffer in one
// receive, and reads are served from it, so a packet's header and its body cost one system call
// together. A receive that takes less than it has room for leaves the socket empty: the peer
// counts as having no data (no more receives) until the next readable event, which the socket's
// next bytes always raise (edge-triggered readiness). Whatever the buffer holds is dropped with
// the socket.
//
// A partial write keeps its unsent rest in the peer's own buffer: the caller's buffer is free
// as soon as the write call returns, and the rest is dropped when the write fails or the
// connection closes, so nothing is sent after a close.
#include "net/ot.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "net/cls.h"
#include "platform/os_net.h"

namespace {

OT_PEER* gPeers = nullptr;
OT_EAR* gEars = nullptr;
QVCRITSECT gSection = nullptr;
bool gRunning = false;
bool gKilled = false;   // a peer waits for its deferred disposal
u32 gIdleHook = 0;

constexpr u32 kEventNodes = 40;
constexpr u64 kEarContext = u64(1) << 32;
constexpr u32 kBindRetries = 12;
constexpr u32 kInputBytes = 8192;  // the read-ahead buffer: the largest packet of a pipe

u32 _HELD(const OT_PEER* p) { return p->inputEnd - p->inputStart; }

void _DROP_INPUT(OT_PEER* p) { p->inputStart = p->inputEnd = 0; }

// What waits for the owner: the read-ahead bytes and the socket's own.
long _WAITING(OT_PEER* p) {
  const long n = p->endpoint >= 0 ? OS_NET_AVAILABLE(p->endpoint) : 0;
  return (n > 0 ? n : 0) + long(_HELD(p));
}

// One receive into the rest of the read-ahead buffer; false when there is no buffer to read into.
bool _FILL_INPUT(OT_PEER* p) {
  if (!p->input) p->input = static_cast<u8*>(MEM_NEW_PTR(kInputBytes, kMEM_PTR));
  if (!p->input) return false;
  const u32 held = _HELD(p);
  if (p->inputStart) {
    std::memmove(p->input, p->input + p->inputStart, held);
    p->inputStart = 0;
    p->inputEnd = held;
  }
  const u32 room = kInputBytes - p->inputEnd;
  if (room == 0) return true;
  const long n = OS_NET_RECV(p->endpoint, p->input + p->inputEnd, room);
  if (n > 0) p->inputEnd += u32(n);
  if (n < long(room)) p->noData = 1;  // the socket is empty now; its next bytes raise an event
  return true;
}

i32 _CODE(long err) { return err < 0 ? i32(kOT_ERR_BASE + err) : kOT_ERR_FAILED; }

void _LOG(const char* where, i32 code, const char* text) { QV_CORE_ERROR_C(where, code, text); }

void _HOOK(OT_PEER* p, u32 event, i32 code = 0, u32 data = 0) {
  if (p->hook) p->hook(p, event, code, data, p->refcon);
}

bool _LISTED(OT_PEER* p) {
  for (OT_PEER* q = gPeers; q; q = q->next)
    if (q == p) return true;
  return false;
}

// Peers freed so far. A handler may free the peer it was called for; when no peer at all was freed
// since `mark`, the peer is still listed without walking a list as long as the server's pipe pool.
u32 gFrees = 0;

bool _STILL_LISTED(OT_PEER* p, u32 mark) { return gFrees == mark || _LISTED(p); }

bool _EAR_LISTED(OT_EAR* e) {
  for (OT_EAR* q = gEars; q; q = q->next)
    if (q == e) return true;
  return false;
}

// ---- the notifier (whichever thread takes the readiness batch) ----

void _OT_PEER_FIFO_EVENT(OT_PEER* p, u32 bits) {
  // Readiness bits only add up: a node still waiting takes the new bits, so a burst of arrivals
  // costs one node and the handler sees them in its fixed order.
  if (p->events) {
    p->events->prev->event |= bits;
    return;
  }
  OT_EVENT* node = p->freeEvents;
  if (!node) {
    QV_CORE_MESSAGE_C("OT_PEER_FIFO_EVENT cue Full", i32(bits), nullptr, nullptr, 0, 2);
    return;
  }
  MEM_LLD_UNLINK(node, &p->freeEvents);
  node->event = bits;
  node->result = 0;
  MEM_LLD_LINK_END(node, &p->events);
}

void _OT_NOTIFY(u64 context, u32 bits, int) {
  if (!QV_ASYNC_CRITSECT_ENTER(gSection)) return;
  if (context & kEarContext) {
    if (auto* e = static_cast<OT_EAR*>(QV_ASYNC_FIND_COOKIE(QVCOOKIE(context)))) e->requestWaiting = 1;
  } else if (auto* p = static_cast<OT_PEER*>(QV_ASYNC_FIND_COOKIE(QVCOOKIE(context)))) {
    _OT_PEER_FIFO_EVENT(p, bits);
    if (bits & (kOSNET_READABLE | kOSNET_WRITABLE)) _HOOK(p, kOT_EV_WAKEUP);
  } else {
    QV_CORE_MESSAGE_C("OT_PEER_NOTIFY peer not found", -i32(bits), nullptr, nullptr, 0, 2);
  }
  QV_ASYNC_CRITSECT_LEAVE(gSection);
  QV_ASYNC_THREAD_TASK_WAKE_MAIN();
}

// ---- endpoints ----

void _OT_PEER_SET_OPTIONS(OT_PEER* p) {
  if (p->options & kOT_OPT_NODELAY) {
    if (int rc = OS_NET_SET_NODELAY(p->endpoint, true)) _LOG("Endpoint Option 'No Delay' failed", rc, nullptr);
  }
  if (p->options & kOT_OPT_KEEPALIVE) {
    if (int rc = OS_NET_SET_KEEPALIVE(p->endpoint, true, 120))
      _LOG("Endpoint Option 'Keep Alive' failed", rc, nullptr);
  }
}

bool _OT_PEER_OPEN_ENDPOINT(OT_PEER* p) {
  int fd = OS_NET_TCP_SOCKET();
  if (fd < 0) {
    _LOG("OT_PEER_CREATE Error", _CODE(fd), "OTOpenEndpoint");
    return false;
  }
  p->endpoint = fd;
  _OT_PEER_SET_OPTIONS(p);
  return true;
}

// Closes the socket: the readiness source forgets it first, so no notification is in flight.
void _OT_PEER_CLOSE_ENDPOINT(OT_PEER* p, bool abortive) {
  _DROP_INPUT(p);
  if (p->endpoint < 0) return;
  OS_NET_UNWATCH(p->endpoint);
  if (abortive)
    OS_NET_ABORT(p->endpoint);
  else
    OS_NET_CLOSE(p->endpoint);
  p->endpoint = -1;
}

void _OT_PEER_DROP_UNSENT(OT_PEER* p) {
  MEM_DISPOSE_PTR(&p->unsent);
  p->unsentLength = p->unsentOffset = 0;
}

void _OT_PEER_DROP_EVENTS(OT_PEER* p) {
  QV_ASYNC_CRITSECT_ENTER(gSection);
  while (OT_EVENT* n = p->events) {
    MEM_LLD_UNLINK(n, &p->events);
    MEM_LLD_LINK_END(n, &p->freeEvents);
  }
  QV_ASYNC_CRITSECT_LEAVE(gSection);
  p->releasedLater = 0;
  p->connectedLater = p->passedLater = 0;
  p->releaseSeen = 0;
  p->stalled = 0;
}

void _OT_PEER_DESTROY_PEER(OT_PEER* p) {
  _OT_PEER_CLOSE_ENDPOINT(p, false);
  _OT_PEER_DROP_UNSENT(p);
  _OT_PEER_DROP_EVENTS(p);
  p->state = 0;
  p->pending &= kOT_DO_DISPOSE;
  p->unreleased = 0;
}

void _OT_PEER_FREE(OT_PEER* p) {
  _OT_PEER_DESTROY_PEER(p);
  QV_ASYNC_CRITSECT_ENTER(gSection);
  QV_ASYNC_UNREGISTER_COOKIE(p->cookie);
  QV_ASYNC_CRITSECT_LEAVE(gSection);
  MEM_LLD_DISPOSE(&p->events);
  MEM_LLD_DISPOSE(&p->freeEvents);
  MEM_DISPOSE_PTR(&p->input);
  MEM_LLD_DELETE(p, &gPeers);
  ++gFrees;
}

// ---- main-thread handling ----

void _OT_PEER_RELEASED(OT_PEER* p, i32 bytes) {
  if (bytes > 0) {
    u32 n = u32(bytes) > p->unreleased ? p->unreleased : u32(bytes);
    p->unreleased -= n;
    if (p->unreleased == 0 && (p->state & kOT_S_WRITING)) {
      p->state &= ~u32(kOT_S_WRITING);
      _HOOK(p, kOT_EV_WRITE_DONE, 0);
    }
    return;
  }
  p->state &= ~u32(kOT_S_WRITING);
  _HOOK(p, kOT_EV_WRITE_DONE, bytes ? bytes : kOT_ERR_NOT_RELEASED);
}

// A write that cannot go on: the rest is dropped and the owner told.
void _OT_PEER_WRITE_FAILED(OT_PEER* p, i32 code) {
  _OT_PEER_DROP_UNSENT(p);
  p->unreleased = 0;
  p->state &= ~u32(kOT_S_WRITING);
  _HOOK(p, kOT_EV_WRITE_DONE, code);
}

void _OT_PEER_SEND_REST(OT_PEER* p) {
  if (!p->unsent || p->endpoint < 0) return;
  long n = OS_NET_SEND(p->endpoint, p->unsent + p->unsentOffset, p->unsentLength - p->unsentOffset);
  if (n < 0) {
    _LOG("OTSnd - Error", _CODE(n), "OT_PEER_HANDLE_EVENT");
    _OT_PEER_WRITE_FAILED(p, _CODE(n));
    return;
  }
  if (n == 0) return;  // still full; the next writable event goes on
  p->unsentOffset += u32(n);
  if (p->unsentOffset >= p->unsentLength) _OT_PEER_DROP_UNSENT(p);
  _OT_PEER_RELEASED(p, i32(n));
}

void _OT_PEER_CONNECTED(OT_PEER* p) {
  p->state = kOT_CONNECTED;
  p->peerIp = OS_NET_PEER_IP(p->endpoint);
  _HOOK(p, kOT_EV_CONFIRMED);
  _HOOK(p, kOT_EV_ESTABLISHED, 0, p->peerIp);
}

void _OT_PEER_CONNECT_FAILED(OT_PEER* p, i32 code) {
  _OT_PEER_CLOSE_ENDPOINT(p, false);
  p->result = code;
  p->state &= ~u32(kOT_S_CONNECTING | kOT_S_DEADLINE | kOT_S_BOUND);
  _HOOK(p, kOT_EV_CONNECT_ENDED, code);
}

// The connection went down hard (reset or error).
void _OT_PEER_DISCONNECTED(OT_PEER* p, i32 code) {
  _OT_PEER_DROP_UNSENT(p);
  p->unreleased = 0;
  bool wasUp = p->state & (kOT_S_WRITABLE | kOT_S_READABLE);
  p->state &= ~u32(kOT_S_WRITABLE | kOT_S_READABLE | kOT_S_WRITING | kOT_S_DEADLINE);
  p->releaseSeen = 0;
  if (wasUp) _HOOK(p, kOT_EV_DISCONNECTED, code);
  p->pending |= kOT_DO_UNBIND;
}

void _OT_PEER_HANDLE_READY(OT_PEER* p, u32 bits) {
  if (p->endpoint < 0) return;
  const u32 mark = gFrees;
  if (p->state & kOT_S_CONNECTING) {
    if (!(bits & (kOSNET_WRITABLE | kOSNET_ERROR | kOSNET_HANGUP))) return;
    int err = OS_NET_PENDING_ERROR(p->endpoint);
    if (err == 0 && (bits & (kOSNET_ERROR | kOSNET_HANGUP))) err = -ECONNREFUSED;
    if (err) {
      _OT_PEER_CONNECT_FAILED(p, _CODE(err));
      return;
    }
    _OT_PEER_CONNECTED(p);
    if (!_STILL_LISTED(p, mark) || p->endpoint < 0) return;
  }
  if (bits & kOSNET_READABLE) {
    p->noData = 0;
    // The end of the stream also reads as readable; only bytes make input to report, and a pipe
    // whose owner has closed it reports none.
    bool bytes = !(bits & kOSNET_PEER_SHUT) || _WAITING(p) > 0;
    if ((p->state & kOT_S_READABLE) && !(p->state & kOT_S_DISCONNECT_ASKED) && bytes) p->state |= kOT_S_NEW_DATA;
    QV_CORE_YIELD_NO_SLEEP();
  }
  if ((bits & kOSNET_WRITABLE) && p->unsent) _OT_PEER_SEND_REST(p);
  if (bits & kOSNET_ERROR) {
    int err = OS_NET_PENDING_ERROR(p->endpoint);
    _OT_PEER_DISCONNECTED(p, _CODE(err ? err : -ECONNRESET));
  } else if (bits & (kOSNET_PEER_SHUT | kOSNET_HANGUP)) {
    if (p->state & (kOT_S_READABLE | kOT_S_WRITABLE)) p->releaseSeen = 1;
  }
}

// The peer's orderly release, taken once the input before it has been read.
void _OT_PEER_ORDERLY_RELEASE(OT_PEER* p) {
  if (!p->releaseSeen) return;
  if (p->state & kOT_S_DISCONNECT_ASKED) OT_PEER_FLUSH(p);  // nobody reads after a close
  if ((p->state & kOT_S_READABLE) && p->endpoint >= 0) {
    long waiting = _WAITING(p);
    if (waiting > 0) {
      // Bytes the owner counted since the release and left unread wait for more that cannot
      // come (less than a packet's header, say): they are dropped and the release goes on.
      if (!p->stalled || long(p->stalledCount) != waiting) return;
      OT_PEER_FLUSH(p);
    }
  }
  p->releaseSeen = 0;
  p->state &= ~u32(kOT_S_READABLE);
  p->state |= kOT_S_REPORT_UNBIND;
  if (p->state & kOT_S_DISCONNECT_ASKED)
    p->pending |= kOT_DO_UNBIND;
  else
    p->pending |= kOT_DO_DISCONNECT;
}

void _OT_PEER_UNBIND(OT_PEER* p) {
  _OT_PEER_CLOSE_ENDPOINT(p, false);
  _OT_PEER_DROP_UNSENT(p);
  if (p->state & kOT_S_REPORT_UNBIND) {
    p->state &= ~u32(kOT_S_REPORT_UNBIND);
    _HOOK(p, kOT_EV_DISCONNECTED, 0);
  }
  p->state &= ~u32(kOT_S_BOUND | kOT_S_DEADLINE | kOT_S_READABLE | kOT_S_WRITABLE | kOT_S_WRITING |
                   kOT_S_NEW_DATA);
  p->acceptSeq = 0;
}

// Deadline of a connect or of the other side's release, and the user's abort.
void _OT_PEER_DEADLINE(OT_PEER* p) {
  if (!(p->state & kOT_S_DEADLINE) || !(p->state & (kOT_S_CONNECTING | kOT_S_DISCONNECT_ASKED))) return;
  bool expired = TIMEOUT_IS_EXPIRED(p->deadline);
  bool aborted = !expired && (p->state & kOT_S_CONNECTING) && QV_CORE_USER_ABORTED();
  if (!expired && !aborted) return;
  OT_PEER_FLUSH(p);
  p->state &= ~u32(kOT_S_DEADLINE | kOT_S_READABLE | kOT_S_WRITABLE);
  p->state |= expired ? kOT_S_TIMED_OUT : kOT_S_CANCELLED;
  if (p->state & kOT_S_CONNECTING) {
    _OT_PEER_CLOSE_ENDPOINT(p, true);
    _OT_PEER_CONNECT_FAILED(p, expired ? kOT_ERR_TIMEOUT : kOT_ERR_CANCELLED);
    return;
  }
  _OT_PEER_CLOSE_ENDPOINT(p, true);
  p->state |= kOT_S_REPORT_UNBIND;
  p->pending |= kOT_DO_UNBIND;
}

// Takes the queued events one at a time; false when the peer went away under a handler.
bool _OT_PEER_TAKE_EVENTS(OT_PEER* p) {
  const u32 mark = gFrees;
  if (p->connectedLater) {
    p->connectedLater = 0;
    _OT_PEER_CONNECTED(p);
    if (!_STILL_LISTED(p, mark)) return false;
  }
  if (p->passedLater) {
    p->passedLater = 0;
    p->state = kOT_CONNECTED;
    _HOOK(p, kOT_EV_ESTABLISHED, 0, p->peerIp);
    if (!_STILL_LISTED(p, mark)) return false;
  }
  if (p->releasedLater) {
    u32 n = p->releasedLater;
    p->releasedLater = 0;
    _OT_PEER_RELEASED(p, i32(n));
    if (!_STILL_LISTED(p, mark)) return false;
  }
  if (p->events) QV_CORE_YIELD_NO_SLEEP();
  while (true) {
    QV_ASYNC_CRITSECT_ENTER(gSection);
    OT_EVENT* n = p->events;
    u32 bits = 0;
    if (n) {
      bits = n->event;
      MEM_LLD_UNLINK(n, &p->events);
      MEM_LLD_LINK_END(n, &p->freeEvents);
    }
    QV_ASYNC_CRITSECT_LEAVE(gSection);
    if (!n) break;
    _OT_PEER_HANDLE_READY(p, bits);
    if (!_STILL_LISTED(p, mark) || p->endpoint < 0) break;
  }
  return _STILL_LISTED(p, mark);
}

void _OT_EAR_BIND(OT_EAR* e);

void _OT_EAR_RETRY(u32, void* refcon) {
  auto* e = static_cast<OT_EAR*>(QV_ASYNC_FIND_COOKIE(QVCOOKIE(reinterpret_cast<std::uintptr_t>(refcon))));
  if (e && _EAR_LISTED(e)) _OT_EAR_BIND(e);
}

void _OT_EAR_BIND(OT_EAR* e) {
  int rc = OS_NET_BIND(e->endpoint, e->ip, e->port);
  // The system's backlog, whatever the pool: a burst of connections is taken from the queue and
  // served or refused at once instead of waiting in the kernel for the client to retry.
  if (rc == 0) rc = OS_NET_LISTEN(e->endpoint, SOMAXCONN);
  if (rc == 0) {
    e->state = kOT_S_BOUND;
    e->boundPort = OS_NET_LOCAL_PORT(e->endpoint);
    OS_NET_WATCH(e->endpoint, kEarContext | e->cookie);
    return;
  }
  if (e->bindRetries < kBindRetries) {
    ++e->bindRetries;
    QVD five{};
    five.seconds = 5;
    QV_ASYNC_NEW_DELAY(nullptr, 0, &five, _OT_EAR_RETRY, reinterpret_cast<void*>(std::uintptr_t(e->cookie)));
    return;
  }
  QV_CORE_ERROR_C("TCP/IP Port is in use by another process", _CODE(rc), nullptr);
}

// Connections refused for want of a free pipe: one line naming the peer, at most one a second,
// with the count of those refused meanwhile; the idle tells the rest once the second is over.
constexpr const char* kREFUSED = "TCP connection refused, every pipe is taken";

void _OT_EAR_LOG_REFUSED(OT_EAR* e, const std::string& peer) {
  std::string detail = peer;
  if (e->refusedQuiet) {
    detail += (peer.empty() ? "" : ", and ") + std::to_string(e->refusedQuiet) + " more since the last line";
  }
  QV_CORE_ERROR_C(kREFUSED, 0, detail.c_str());
  e->refusedQuiet = 0;
  e->refusedMark = TIMEOUT_MARK(0, 1);
}

void _OT_EAR_REFUSED(OT_EAR* e, u32 ip, u16 port) {
  if (e->refusedMark && !TIMEOUT_IS_EXPIRED(e->refusedMark)) {
    ++e->refusedQuiet;
    return;
  }
  Str255 dotted;
  CLS_IP2IPS(ip, dotted);
  _OT_EAR_LOG_REFUSED(e, "peer " + std::string(reinterpret_cast<const char*>(dotted + 1), dotted[0]) + ":" +
                             std::to_string(port));
}

OT_PEER* _OT_EAR_FREE_PEER(OT_EAR* e) {
  for (OT_PEER* p = gPeers; p; p = p->next)
    if ((p->options & kOT_OPT_LINKED) && p->listener == e && !(p->state & kOT_S_BOUND) && p->kind == e->kind &&
        !p->acceptSeq && !(p->pending & kOT_DO_DISPOSE))
      return p;
  return nullptr;
}

// Connection requests: each goes to a free linked peer, or is refused with a reset at once.
void _OT_EAR_ACCEPT(OT_EAR* e) {
  QV_ASYNC_CRITSECT_ENTER(gSection);
  bool waiting = e->requestWaiting;
  e->requestWaiting = 0;
  QV_ASYNC_CRITSECT_LEAVE(gSection);
  if (!waiting || e->endpoint < 0) return;
  while (true) {
    OT_PEER* p = _OT_EAR_FREE_PEER(e);
    if (!p) {
      u32 ip = 0;
      u16 port = 0;
      int fd = OS_NET_ACCEPT(e->endpoint, &ip, &port);
      if (fd == -EAGAIN) return;
      if (fd < 0) {
        _LOG("OTListen failed (no pipe)", _CODE(fd), "_OT_EAR_HANDLE_EVENT");
        return;
      }
      OS_NET_ABORT(fd);
      _OT_EAR_REFUSED(e, ip, port);
      continue;
    }
    _OT_PEER_DESTROY_PEER(p);
    int fd = -1;
    int rc = OS_NET_ACCEPT_ONTO(e->endpoint, &fd, &p->peerIp);
    if (rc == -EAGAIN) return;
    if (rc < 0) {
      _LOG("OTAccept failed", _CODE(rc), "_OT_EAR_HANDLE_EVENT");
      return;
    }
    p->endpoint = fd;
    _OT_PEER_SET_OPTIONS(p);
    p->acceptSeq = ++e->nextSeq ? e->nextSeq : ++e->nextSeq;
    p->state = kOT_S_BOUND;
    p->passedLater = 1;
    OS_NET_WATCH(p->endpoint, p->cookie);
  }
}

}  // namespace

// ---- layer ----

bool _OT_INIT() {
  if (gRunning) return true;
  if (!gSection) gSection = QV_ASYNC_CRITSECT_CREATE();
  if (!gSection || !OS_NET_READY_START(_OT_NOTIFY)) return false;
  OS_NET_IDENTITY id = OS_NET_GET_IDENTITY();
  if (gCLS) {
    gCLS->ip = id.ip;
    gCLS->hardware = id.hasHardware ? (u32(id.hardware[2]) << 24 | u32(id.hardware[3]) << 16 |
                                       u32(id.hardware[4]) << 8 | u32(id.hardware[5]))
                                    : 0;
    gCLS->addressCount = 0;
    for (u32 ip : id.addresses) {
      if (gCLS->addressCount >= 20) break;
      gCLS->addresses[gCLS->addressCount++] = ip;
      Str255 dotted;
      CLS_IP2IPS(ip, dotted);
      Str255 where;
      QV_PSTR_FROM_C(where, "Listening TCP/IP Nr");
      QV_CORE_ERROR(where, gCLS->addressCount, dotted);
    }
  }
  gIdleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_OT_IDLE, nullptr, kQVHOOK_IDLE, "OpenTransport Engine", 1);
  gRunning = true;
  return true;
}

bool _OT_IS_RUNNING() { return gRunning; }

void _OT_KILL() {
  if (!gRunning) return;
  for (OT_PEER* p = gPeers; p; p = p->next) OT_PEER_DISCONNECT(p);
  // Peers still owned keep their records (their owners dispose of them); their sockets go now.
  for (OT_PEER* p = gPeers; p;) {
    OT_PEER* next = p->next;
    if (p->pending & kOT_DO_DISPOSE)
      _OT_PEER_FREE(p);
    else
      _OT_PEER_DESTROY_PEER(p);
    p = next;
  }
  for (OT_EAR* e = gEars; e;) {
    OT_EAR* next = e->next;
    OT_EAR_KILL(e);
    e = next;
  }
  if (gIdleHook) QV_CORE_HOOK_UNREGISTER(gIdleHook);
  gIdleHook = 0;
  OS_NET_READY_STOP();
  gRunning = false;
  gKilled = false;
}

void _OT_IDLE(void*) {
  for (OT_EAR* e = gEars; e; e = e->next) {
    _OT_EAR_ACCEPT(e);
    if (e->refusedQuiet && TIMEOUT_IS_EXPIRED(e->refusedMark)) _OT_EAR_LOG_REFUSED(e, "");
  }
  if (!gKilled) return;
  // Disposed peers get a pass on every idle until they are gone, not only on the pass after the
  // disposal: a release that takes a while must not leave the socket behind.
  bool waiting = false;
  for (OT_PEER* p = gPeers; p;) {
    OT_PEER* next = p->next;
    if (p->pending & kOT_DO_DISPOSE) waiting |= !OT_PEER_IDLE(p);
    p = next;
  }
  gKilled = waiting;
}

// ---- peers ----

OT_PEER* OT_PEER_CREATE(void*, u32 kind, u32 options, OT_PEER_HOOK hook, void* refcon) {
  if (!gRunning || kind != kOT_TCP) return nullptr;
  auto* p = static_cast<OT_PEER*>(MEM_NEW_PTR(sizeof(OT_PEER), kMEM_CLEAR));
  if (!p) return nullptr;
  p->kind = kind;
  p->hook = hook;
  p->refcon = refcon;
  p->options = options;
  p->endpoint = -1;
  p->cookie = QV_ASYNC_REGISTER_COOKIE(p);
  for (u32 i = 0; i < kEventNodes; ++i) MEM_LLD_CREATE_END(&p->freeEvents, sizeof(OT_EVENT), kMEM_CLEAR);
  if (!p->cookie || !_OT_PEER_OPEN_ENDPOINT(p)) {
    QV_ASYNC_UNREGISTER_COOKIE(p->cookie);
    MEM_LLD_DISPOSE(&p->freeEvents);
    MEM_DISPOSE_PTR(&p);
    return nullptr;
  }
  MEM_LLD_LINK_BEFORE(p, &gPeers);
  return p;
}

bool OT_PEER_CONNECT(OT_PEER* p, const CLS_ADR* address) {
  if (!p || !address || !gRunning) return false;
  _OT_PEER_DESTROY_PEER(p);
  if (!_OT_PEER_OPEN_ENDPOINT(p)) return false;
  p->state = kOT_S_CONNECTING;
  p->options |= kOT_OPT_OUTGOING;
  p->closeAfterUnbind = 1;
  p->noData = 0;
  // Loopback stays loopback: a listener bound to any address takes it, and one bound to 127.0.0.1
  // takes nothing else.
  u32 ip = address->ip;
  u16 port = u16(address->port);
  int rc = OS_NET_BIND(p->endpoint, 0, 0);
  if (rc != 0) {
    _LOG("OTBind In OT_PEER_CONNECT failed", _CODE(rc), nullptr);
    p->state = 0;
    return false;
  }
  p->state |= kOT_S_BOUND;
  _HOOK(p, kOT_EV_BOUND);
  _HOOK(p, kOT_EV_CONNECTING, 0, OS_NET_LOCAL_PORT(p->endpoint));
  p->deadline = TIMEOUT_MARK(0, 20);
  p->state |= kOT_S_DEADLINE;
  rc = OS_NET_CONNECT(p->endpoint, ip, port);
  if (rc < 0) {
    _OT_PEER_CONNECT_FAILED(p, _CODE(rc));
    return true;
  }
  // Watched only once the connect is under way: a socket not yet connecting reads as hung up.
  if (!OS_NET_WATCH(p->endpoint, p->cookie)) {
    _OT_PEER_CONNECT_FAILED(p, kOT_ERR_FAILED);
    return true;
  }
  if (rc == 0) p->connectedLater = 1;  // reported from the next idle, as a confirmation would be
  return true;
}

bool OT_PEER_WRITE(OT_PEER* p, const void* buffer, u16* length) {
  if (!p || !length || !(p->state & kOT_S_WRITABLE) || p->endpoint < 0) return false;
  if ((p->state & kOT_S_WRITING) && *length != 0) return false;
  if (*length == 0) return true;
  if (!buffer) return false;
  u32 n = *length;
  p->state |= kOT_S_WRITING;
  p->unreleased = n;
  _HOOK(p, kOT_EV_WRITE_STARTED);
  long sent = OS_NET_SEND(p->endpoint, buffer, n);
  if (sent < 0) {
    _LOG("OTSnd - Error", _CODE(sent), "OT_PEER_WRITE");
    _OT_PEER_WRITE_FAILED(p, _CODE(sent));
    *length = 0;
    return false;
  }
  if (u32(sent) < n) {
    // The rest is copied: the caller may reuse its buffer at once, and a close drops the copy.
    _OT_PEER_DROP_UNSENT(p);
    p->unsent = static_cast<u8*>(MEM_COPY_MEM(static_cast<const u8*>(buffer) + sent, n - u32(sent), kMEM_PTR));
    if (!p->unsent) {
      _LOG("OTSnd - Error", kOT_ERR_NOT_RELEASED, "OT_PEER_WRITE");
      _OT_PEER_WRITE_FAILED(p, kOT_ERR_NOT_RELEASED);
      *length = 0;
      return false;
    }
    p->unsentLength = n - u32(sent);
    p->unsentOffset = 0;
  }
  p->releasedLater += u32(sent);
  if (sent > 0) *length = u16(sent);  // a full buffer (nothing taken) leaves the length as asked
  return true;
}

bool OT_PEER_READ(OT_PEER* p, void* buffer, u16* length) {
  if (!length) return false;
  if (!p || !buffer || !(p->state & kOT_S_READABLE) || p->endpoint < 0) {
    *length = 0;
    return false;
  }
  const u32 want = *length;
  u8* out = static_cast<u8*>(buffer);
  u32 got = want < _HELD(p) ? want : _HELD(p);
  if (got) {
    std::memcpy(out, p->input + p->inputStart, got);
    p->inputStart += got;
    if (p->inputStart == p->inputEnd) _DROP_INPUT(p);
  }
  if (got < want) {  // the read-ahead is used up: the rest straight from the socket
    const long n = OS_NET_RECV(p->endpoint, out + got, want - got);
    if (n > 0) got += u32(n);
  }
  if (got > 0) {
    p->stalled = 0;
    *length = u16(got);
    p->messageComplete = 1;
    return true;
  }
  *length = 0;
  return false;
}

u16 OT_PEER_GET_BYTECOUNT(OT_PEER* p) {
  if (!p || !(p->state & kOT_S_READABLE) || p->endpoint < 0) return 0;
  if (p->noData && !_HELD(p)) return 0;
  long n = 0;
  if (p->noData || _FILL_INPUT(p))
    n = long(_HELD(p));
  else if ((n = OS_NET_AVAILABLE(p->endpoint)) < 0)  // no buffer: counted in the socket, read from it
    return 0;
  if (n > 65535) n = 65535;
  if (n == 0) p->noData = 1;
  if (p->releaseSeen) {
    p->stalled = 1;
    p->stalledCount = u32(n);
  }
  return u16(n);
}

void OT_PEER_FLUSH(OT_PEER* p) {
  if (!p) return;
  _DROP_INPUT(p);
  if (!(p->state & kOT_S_READABLE) || p->endpoint < 0) return;
  // What is waiting now, not what a peer that keeps sending adds meanwhile.
  long left = OS_NET_AVAILABLE(p->endpoint);
  u8 scratch[4096];
  while (left > 0) {
    long n = OS_NET_RECV(p->endpoint, scratch, left < long(sizeof scratch) ? size_t(left) : sizeof scratch);
    if (n <= 0) break;
    left -= n;
  }
  p->stalled = 0;
}

bool OT_PEER_IDLE(OT_PEER* p) {
  if (!p) return false;
  _OT_PEER_DEADLINE(p);
  if (!_OT_PEER_TAKE_EVENTS(p)) return true;
  _OT_PEER_ORDERLY_RELEASE(p);
  if (p->pending == 0) {
    if (p->state & kOT_S_NEW_DATA) {
      p->state &= ~u32(kOT_S_NEW_DATA);
      _HOOK(p, kOT_EV_INPUT);
    }
  } else if ((p->pending & kOT_DO_DISCONNECT) && !(p->state & kOT_S_WRITING)) {
    OT_PEER_FLUSH(p);
    int rc = p->endpoint >= 0 ? OS_NET_SHUTDOWN_SEND(p->endpoint) : -ENOTCONN;
    p->pending &= ~u32(kOT_DO_DISCONNECT);
    p->state &= ~u32(kOT_S_WRITABLE);
    if (rc == 0 || rc == -ENOTCONN) {
      p->deadline = TIMEOUT_MARK(0, 3);
      p->state |= kOT_S_DEADLINE;
    } else {
      p->state &= ~u32(kOT_S_READABLE);
    }
    if (!(p->state & kOT_S_DISCONNECT_ASKED) || rc != 0) {
      p->state |= kOT_S_REPORT_UNBIND;
      p->pending |= kOT_DO_UNBIND;
    }
  } else if ((p->pending & kOT_DO_UNBIND) && !(p->state & (kOT_S_WRITABLE | kOT_S_READABLE))) {
    p->pending &= ~u32(kOT_DO_UNBIND);
    _OT_PEER_UNBIND(p);
  } else if (p->pending == kOT_DO_DISPOSE) {
    if (p->state & kOT_S_BOUND) {
      if (!p->notDestroyedLogged) QV_CORE_ERROR_C("OT Peer NOT Destroyed", 0, nullptr);
      p->notDestroyedLogged = 1;
      return false;
    }
    _OT_PEER_FREE(p);
    return true;
  }
  return false;
}

bool OT_PEER_DISCONNECT(OT_PEER* p) {
  if (!p) return false;
  if (p->state == 0) return false;
  if ((p->pending & kOT_DO_DISCONNECT) || (p->state & kOT_S_DISCONNECT_ASKED)) return true;
  if (p->state & kOT_S_CONNECTING) {
    _OT_PEER_CLOSE_ENDPOINT(p, true);
    _OT_PEER_CONNECT_FAILED(p, kOT_ERR_CANCELLED);
    return true;
  }
  // Nothing of the last write goes out after a close.
  _OT_PEER_DROP_UNSENT(p);
  p->unreleased = 0;
  p->releasedLater = 0;
  p->state &= ~u32(kOT_S_WRITING | kOT_S_NEW_DATA);
  // Marked before the owner hears of it, so that it knows this side asked.
  p->pending |= kOT_DO_DISCONNECT;
  p->state |= kOT_S_DISCONNECT_ASKED;
  _HOOK(p, kOT_EV_DISCONNECTED, 0);
  return true;
}

void OT_PEER_DISPOSE(OT_PEER** peer) {
  if (!peer || !*peer) return;
  OT_PEER* p = *peer;
  *peer = nullptr;
  QV_ASYNC_CRITSECT_ENTER(gSection);
  p->hook = nullptr;
  QV_ASYNC_CRITSECT_LEAVE(gSection);
  if (!gRunning) {
    _OT_PEER_FREE(p);
    return;
  }
  if (p->state & kOT_S_BOUND) OT_PEER_DISCONNECT(p);
  p->pending |= kOT_DO_DISPOSE;
  gKilled = true;
}

u32 OT_PEER_GET_OPT_BUFSIZE() { return 8192; }

bool OT_PEER_LINK_TO_EAR(OT_PEER* p, OT_EAR* e) {
  if (!p || !e || p->kind != e->kind) return false;
  p->listener = e;
  p->options |= kOT_OPT_LINKED;
  // A listening peer has no socket of its own until a connection is accepted onto it.
  _OT_PEER_CLOSE_ENDPOINT(p, false);
  return true;
}

// ---- listeners ----

OT_EAR* OT_EAR_CREATE(void*, u32 kind, const CLS_ADR* local, u16 queueLength, u32, OT_EAR_HOOK hook,
                      void* refcon) {
  if (!gRunning || queueLength == 0 || kind != kOT_TCP) return nullptr;
  auto* e = static_cast<OT_EAR*>(MEM_NEW_PTR(sizeof(OT_EAR), kMEM_CLEAR));
  if (!e) return nullptr;
  e->endpoint = OS_NET_TCP_SOCKET();
  if (e->endpoint < 0) {
    MEM_DISPOSE_PTR(&e);
    return nullptr;
  }
  if (int rc = OS_NET_SET_REUSEADDR(e->endpoint, true)) _LOG("Endpoint Option 'Re-use Addres' failed", rc, nullptr);
  e->kind = kind;
  e->queueLength = queueLength;
  e->hook = hook;
  e->refcon = refcon;
  e->peers = &gPeers;
  e->ip = local ? local->ip : 0;
  e->port = local ? u16(local->port) : 0;
  e->cookie = QV_ASYNC_REGISTER_COOKIE(e);
  MEM_LLD_LINK_END(e, &gEars);
  _OT_EAR_BIND(e);
  return e;
}

void OT_EAR_KILL(OT_EAR* e) {
  if (!e || !_EAR_LISTED(e)) return;
  if (e->hook) e->hook(e, kOT_EAR_EV_GONE, 0, nullptr, 0, e->refcon);  // the owner forgets it
  for (OT_PEER* p = gPeers; p; p = p->next)
    if (p->listener == e) {
      p->listener = nullptr;
      p->options &= ~u32(kOT_OPT_LINKED);
    }
  if (e->endpoint >= 0) {
    OS_NET_UNWATCH(e->endpoint);
    OS_NET_CLOSE(e->endpoint);
  }
  QV_ASYNC_CRITSECT_ENTER(gSection);
  QV_ASYNC_UNREGISTER_COOKIE(e->cookie);
  QV_ASYNC_CRITSECT_LEAVE(gSection);
  MEM_LLD_DELETE(e, &gEars);
}

OT_EAR* OT_EAR_FIND_BY_IP_PORT(u32 kind, u16 port) {
  for (OT_EAR* e = gEars; e; e = e->next)
    if (e->kind == kind && (e->port == port || (e->boundPort == port && port))) return e;
  return nullptr;
}

OT_EAR* OT_EAR_FIND_BY_NBP_NAMETYPE(u32, ConstStringPtr, ConstStringPtr) { return nullptr; }
