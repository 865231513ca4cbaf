// Pipes: creation, opening and closing through the transport of their kind, reading and writing,
// the owner's statuses and the automatic reconnection of broken pipes. Main thread only; the TCP
// transport alone raises status 15 from its readiness notifier.
#include "net/cls_pipe.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_dnr.h"
#include "net/cls_pad.h"
#include "net/cls_pad_file.h"
#include "net/cls_pipe_adsp.h"
#include "net/cls_pipe_cmtb.h"
#include "net/cls_pipe_tcp.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"

namespace {

// Pipe handles: what goes into records and onto the wire instead of an address.
std::unordered_map<u32, CLS_PIPE*>& _IDS() {
  static std::unordered_map<u32, CLS_PIPE*> ids;
  return ids;
}
u32 gNextId = 0;

u32 _CLS_PIPE_REGISTER(CLS_PIPE* pipe) {
  do ++gNextId;
  while (gNextId == 0 || _IDS().count(gNextId));
  _IDS()[gNextId] = pipe;
  return gNextId;
}

bool _CLS_PIPE_DUMMY_READ(CLS_PIPE* pipe, void*, u16* length) {
  if (length) *length = 0;
  return pipe->flags & kCLS_PIPE_F_OPEN;
}
bool _CLS_PIPE_DUMMY_WRITE(CLS_PIPE* pipe, const void*, u16*) { return pipe->flags & kCLS_PIPE_F_OPEN; }
bool _CLS_PIPE_DUMMY_COUNT(CLS_PIPE* pipe, u16* count) {
  if (count) *count = 0;
  return pipe->flags & kCLS_PIPE_F_OPEN;
}
i16 _CLS_PIPE_DUMMY_WDONE(CLS_PIPE*) { return 0; }

bool _CLS_PIPE_TRANSPORT(CLS_PIPE* pipe, u8 listen, u16 port, ConstStringPtr name, ConstStringPtr type) {
  switch (pipe->kind) {
    case kCLS_PIPE_TCPIP:
      pipe->read = CLS_PIPE_TCP_READ;
      pipe->write = CLS_PIPE_TCP_WRITE;
      pipe->count = CLS_PIPE_TCP_COUNT;
      pipe->writeDone = CLS_PIPE_TCP_WDONE;
      return CLS_PIPE_TCP_INIT(pipe, listen, port);
    case kCLS_PIPE_APPLETALK:
      pipe->read = CLS_PIPE_ADSP_READ;
      pipe->write = CLS_PIPE_ADSP_WRITE;
      pipe->count = CLS_PIPE_ADSP_COUNT;
      pipe->writeDone = CLS_PIPE_ADSP_WDONE;
      return CLS_PIPE_ADSP_INIT(pipe, listen, name, type);
    case kCLS_PIPE_SERIAL:
      pipe->read = CLS_PIPE_CMTB_READ;
      pipe->write = CLS_PIPE_CMTB_WRITE;
      pipe->count = CLS_PIPE_CMTB_COUNT;
      pipe->writeDone = CLS_PIPE_CMTB_WDONE;
      return CLS_PIPE_CMTB_INIT(pipe, port, listen);
    case kCLS_PIPE_DUMMY:
      pipe->read = _CLS_PIPE_DUMMY_READ;
      pipe->write = _CLS_PIPE_DUMMY_WRITE;
      pipe->count = _CLS_PIPE_DUMMY_COUNT;
      pipe->writeDone = _CLS_PIPE_DUMMY_WDONE;
      return true;
    default:
      return false;
  }
}

void _CLS_PIPE_TRANSPORT_KILL(CLS_PIPE* pipe) {
  switch (pipe->kind) {
    case kCLS_PIPE_TCPIP: CLS_PIPE_TCP_KILL(pipe); break;
    case kCLS_PIPE_APPLETALK: CLS_PIPE_ADSP_KILL(pipe); break;
    case kCLS_PIPE_SERIAL: CLS_PIPE_CMTB_KILL(pipe); break;
    default: break;
  }
}

bool _CLS_PIPE_ADDRESS_USABLE(CLS_PIPE* pipe, CLS_ADR* address) {
  // A TCP pipe connects only to TCP/IP addresses: any other record has no address to connect to.
  if (pipe->kind == kCLS_PIPE_TCPIP && address->kind != kCLS_ADR_TCPIP) return false;
  return !(address->kind == kCLS_ADR_TCPIP && address->host[0] == 0);
}

void _CLS_PIPE_COPY_ADDRESS(CLS_PIPE* pipe, const CLS_ADR* address) {
  if (address != &pipe->address) std::memcpy(&pipe->address, address, sizeof(CLS_ADR));
}

void _CLS_PIPE_DUMMY_OPEN(CLS_PIPE* pipe) {
  pipe->flags |= kCLS_PIPE_F_OPEN;
  _CLS_PIPE_OPEN_MESSAGE(pipe);
}

i16 _CLS_PIPE_IDLE_TRANSPORT(CLS_PIPE* pipe) {
  switch (pipe->kind) {
    case kCLS_PIPE_TCPIP: return CLS_PIPE_TCP_IDLE(pipe);
    case kCLS_PIPE_SERIAL: return CLS_PIPE_CMTB_IDLE(pipe);
    case kCLS_PIPE_APPLETALK: return CLS_PIPE_ADSP_IDLE(pipe);
    default: return 0;
  }
}

}  // namespace

// ---- creation and disposal ----

CLS_PIPE* CLS_PIPE_NEW_EXTENDED(CLS_PIPE** list, i16 kind, CLS_STATUS_HOOK hook, void* refcon, u8 listen,
                                u16 portOrIndex, ConstStringPtr atName, ConstStringPtr atType) {
  if (!list || !CLS_INIT()) return nullptr;
  auto* pipe = static_cast<CLS_PIPE*>(MEM_LLD_CREATE_BEFORE(list, sizeof(CLS_PIPE), kMEM_CLEAR));
  if (!pipe) return nullptr;
  // Command and option held while a serial pipe is made give a dummy instead: a way to run a set-up
  // without its serial hardware.
  if (kind == kCLS_PIPE_SERIAL && TEST_KEYMODIFIER(1) && TEST_KEYMODIFIER(0)) kind = kCLS_PIPE_DUMMY;
  pipe->kind = kind;
  pipe->refcon = refcon;
  pipe->hook = hook;
  if (!_CLS_PIPE_TRANSPORT(pipe, listen, portOrIndex, atName, atType)) {
    MEM_LLD_DELETE(pipe, list);
    return nullptr;
  }
  pipe->createdMaxPacket = u16(pipe->maxPacket);
  pipe->id = _CLS_PIPE_REGISTER(pipe);
  return pipe;
}

CLS_PIPE* CLS_PIPE_NEW(CLS_PIPE** list, i16 kind, CLS_STATUS_HOOK hook, void* refcon, u8 listen, u16 port) {
  return CLS_PIPE_NEW_EXTENDED(list, kind, hook, refcon, listen, port, nullptr, nullptr);
}

CLS_PIPE* CLS_PIPE_NEW_AND_OPEN(CLS_PIPE** list, CLS_STATUS_HOOK hook, void* refcon, CLS_ADR* address) {
  if (!address) return nullptr;
  CLS_PIPE* pipe = CLS_PIPE_NEW(list, address->kind, hook, refcon, 0, 0);
  if (!pipe) return nullptr;
  if (!CLS_PIPE_OPEN(pipe, address)) {
    CLS_PIPE_KILL(pipe, list);
    return nullptr;
  }
  return pipe;
}

void CLS_PIPE_KILL(CLS_PIPE* pipe, CLS_PIPE** list) {
  if (!pipe) return;
  _CLS_PIPE_TRANSPORT_KILL(pipe);
  _CLS_PIPE_CLEANUP(pipe);
  MEM_DISPOSE_PTR(&pipe->chain);
  pipe->chainCount = 0;
  _IDS().erase(pipe->id);
  if (list)
    MEM_LLD_DELETE(pipe, list);
  else
    MEM_DISPOSE_PTR(&pipe);
}

CLS_PIPE* CLS_PIPE_FROM_ID(u32 id) {
  auto it = _IDS().find(id);
  return it == _IDS().end() ? nullptr : it->second;
}

// ---- opening and closing ----

// The transport's part of an asynchronous open, from the pipe's own (resolved) address record.
static bool _CLS_PIPE_OPEN_ASYNC_TRANSPORT(CLS_PIPE* pipe) {
  switch (pipe->kind) {
    case kCLS_PIPE_APPLETALK: return CLS_PIPE_ADSP_OPEN_ASYNC(pipe, &pipe->address);
    case kCLS_PIPE_TCPIP: return CLS_PIPE_TCP_OPEN_ASYNC(pipe, pipe->address.ip, pipe->address.port);
    case kCLS_PIPE_SERIAL: return CLS_PIPE_CMTB_OPEN(pipe, &pipe->address);
    case kCLS_PIPE_DUMMY: _CLS_PIPE_DUMMY_OPEN(pipe); return true;
    default: return false;
  }
}

// A name that needs a lookup must not hold the caller: the pipe counts as opening meanwhile and
// the connection starts when the answer arrives (status 5 when it brings no address, and the
// pipe's record is left as it was). The refcon is the pipe's handle, so an answer for a pipe killed
// meanwhile finds nothing.
static bool gCLS_PIPE_RESOLVING_AT_ONCE = false;
static bool gCLS_PIPE_OPENED_AT_ONCE = false;

static void _CLS_PIPE_RESOLVED(CLS_ADR* resolved, i16, void* refcon) {
  CLS_PIPE* pipe = CLS_PIPE_FROM_ID(u32(reinterpret_cast<std::uintptr_t>(refcon)));
  if (!pipe || !(pipe->flags & kCLS_PIPE_F_OPENING) || (pipe->flags & kCLS_PIPE_F_OPEN)) return;
  pipe->flags &= ~u32(kCLS_PIPE_F_OPENING);
  bool started = resolved->resolved != 0;
  if (started) {
    _CLS_PIPE_COPY_ADDRESS(pipe, resolved);
    started = _CLS_PIPE_OPEN_ASYNC_TRANSPORT(pipe);
  }
  if (gCLS_PIPE_RESOLVING_AT_ONCE)
    gCLS_PIPE_OPENED_AT_ONCE = started;
  else if (!started)
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_CONNECT_FAILED);
}

bool CLS_PIPE_OPEN_ASYNC(CLS_PIPE* pipe, CLS_ADR* address) {
  if (!pipe || !address) return false;
  if (pipe->flags & kCLS_PIPE_F_OPENING) return true;
  if (!_CLS_PIPE_ADDRESS_USABLE(pipe, address)) return false;
  if (!address->resolved && address->kind == kCLS_ADR_TCPIP) {
    pipe->flags |= kCLS_PIPE_F_OPENING;
    gCLS_PIPE_RESOLVING_AT_ONCE = true;
    gCLS_PIPE_OPENED_AT_ONCE = false;
    CLS_DNR_RESOLVE_ADRES_CB(address, 0, _CLS_PIPE_RESOLVED, reinterpret_cast<void*>(std::uintptr_t(pipe->id)));
    gCLS_PIPE_RESOLVING_AT_ONCE = false;
    if (!(pipe->flags & kCLS_PIPE_F_OPENING)) return gCLS_PIPE_OPENED_AT_ONCE;  // answered at once
    return true;  // the pipe's record changes only when the answer brings an address
  }
  if (!address->resolved && !CLS_DNR_RESOLVE_ADRES(address, 0)) return false;
  _CLS_PIPE_COPY_ADDRESS(pipe, address);
  return _CLS_PIPE_OPEN_ASYNC_TRANSPORT(pipe);
}

bool CLS_PIPE_OPEN(CLS_PIPE* pipe, CLS_ADR* address) {
  if (!pipe || !address || !_CLS_PIPE_ADDRESS_USABLE(pipe, address)) return false;
  bool open = false;
  switch (pipe->kind) {
    case kCLS_PIPE_APPLETALK:
      address->resolved = 0;
      open = CLS_PIPE_ADSP_OPEN(pipe, address);
      break;
    case kCLS_PIPE_TCPIP: open = CLS_PIPE_TCP_OPEN(pipe, address); break;
    case kCLS_PIPE_SERIAL: open = CLS_PIPE_CMTB_OPEN(pipe, address); break;
    case kCLS_PIPE_DUMMY:
      _CLS_PIPE_COPY_ADDRESS(pipe, address);
      _CLS_PIPE_DUMMY_OPEN(pipe);
      return true;
    default: return false;
  }
  if (open) _CLS_PIPE_COPY_ADDRESS(pipe, address);
  return CLS_PIPE_IS_OPEN(pipe);
}

bool CLS_PIPE_CLOSE(CLS_PIPE* pipe) {
  if (!pipe) return false;
  // A close by the owner is never a break: it reports 4 and starts no reconnect, while a later
  // break of a re-opened pipe still does.
  u32 autoReconnect = pipe->flags & kCLS_PIPE_F_AUTO_RECONNECT;
  pipe->flags &= ~u32(kCLS_PIPE_F_AUTO_RECONNECT | kCLS_PIPE_F_BROKEN);
  bool result = true;
  switch (pipe->kind) {
    case kCLS_PIPE_APPLETALK: result = CLS_PIPE_ADSP_CLOSE(pipe); break;
    case kCLS_PIPE_TCPIP: result = CLS_PIPE_TCP_CLOSE(pipe); break;
    case kCLS_PIPE_SERIAL: result = CLS_PIPE_CMTB_CLOSE(pipe); break;
    case kCLS_PIPE_DUMMY:
      if (pipe->flags & kCLS_PIPE_F_OPEN) {
        pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);
        _CLS_PIPE_CLOSE_MESSAGE(pipe);
      }
      break;
    default: result = false; break;
  }
  pipe->flags |= autoReconnect;
  return result;
}

bool CLS_PIPE_IS_OPEN(const CLS_PIPE* pipe) { return pipe && (pipe->flags & kCLS_PIPE_F_OPEN); }

bool CLS_PIPE_PEER_IS_THIS_MACHINE(const CLS_PIPE* pipe) {
  if (!pipe) return false;
  if (pipe->flags & kCLS_PIPE_F_SAME_MACHINE) return true;
  const u32 ip = pipe->peerIp;
  if ((ip >> 24) == 127) return true;
  if (!ip || !gCLS) return false;
  if (ip == gCLS->ip) return true;
  for (u16 i = 0; i < gCLS->addressCount && i < 20; i++)
    if (gCLS->addresses[i] == ip) return true;
  return false;
}

// ---- data ----

bool CLS_PIPE_COUNT(CLS_PIPE* pipe, u16* count) {
  if (count) *count = 0;
  if (!pipe || !count || !pipe->count) return false;
  if (!pipe->count(pipe, count)) {
    *count = 0;
    return false;
  }
  pipe->lastCount = *count;
  return true;
}

static CLS_PIPE_TAP gCLS_PIPE_TAP = nullptr;
static void* gCLS_PIPE_TAP_REFCON = nullptr;

void CLS_PIPE_SET_TAP(CLS_PIPE_TAP tap, void* refcon) {
  gCLS_PIPE_TAP = tap;
  gCLS_PIPE_TAP_REFCON = refcon;
}

static void _CLS_PIPE_TAPPED(CLS_PIPE* pipe, u8 written, const void* bytes, u16 length) {
  if (gCLS_PIPE_TAP && length)
    gCLS_PIPE_TAP(pipe, OS_CLOCK_TICKS(), written, static_cast<const u8*>(bytes), length, gCLS_PIPE_TAP_REFCON);
}

bool CLS_PIPE_READ(CLS_PIPE* pipe, void* buffer, u16* length) {
  if (!pipe || !length || !pipe->read) {
    if (length) *length = 0;
    return false;
  }
  if (*length != pipe->lastCount) QV_CORE_YIELD_NO_SLEEP();  // more input remains
  const bool read = pipe->read(pipe, buffer, length);
  if (read) _CLS_PIPE_TAPPED(pipe, 0, buffer, *length);
  return read;
}

u16 CLS_PIPE_WRITE_EXTENDED(CLS_PIPE* pipe, const void* buffer, u16 length, u8 wait, i16 timeout) {
  CLS_PIPE_IDLE(pipe);
  if (!pipe || !CLS_PIPE_IS_OPEN(pipe) || !buffer || length == 0 || !pipe->write) return 0;
  if (pipe->writeDone(pipe) != 0) return 0;  // outstanding, or failed until the next write starts
  u16 n = length;
  if (!pipe->write(pipe, buffer, &n)) return 0;
  _CLS_PIPE_TAPPED(pipe, 1, buffer, n);
  if (wait && CLS_PIPE_IS_OPEN(pipe) && pipe->writeDone(pipe) == 1) {
    u32 mark = TIMEOUT_MARK(0, u32(timeout > 0 ? timeout : 10));
    while (CLS_PIPE_IS_OPEN(pipe) && pipe->writeDone(pipe) == 1) {
      if (TIMEOUT_IS_EXPIRED(mark) || QV_CORE_USER_ABORTED()) return 0;
      CLS_PIPE_IDLE(pipe);
      QV_CORE_YIELD_TO_OS();
      OS_NET_READY_WAIT(2);
    }
  }
  return n;
}

bool CLS_PIPE_WRITE(CLS_PIPE* pipe, const void* buffer, u16* length) {
  if (!length) return false;
  *length = CLS_PIPE_WRITE_EXTENDED(pipe, buffer, *length, 0, 0);
  return *length != 0;
}

bool CLS_PIPE_WRITE_SYNC(CLS_PIPE* pipe, const void* buffer, u16 length) {
  return CLS_PIPE_WRITE_EXTENDED(pipe, buffer, length, 1, 10) != 0;
}

bool CLS_PIPE_WRITE_SYNC_PSTR(CLS_PIPE* pipe, ConstStringPtr text) {
  if (!text || !text[0]) return false;
  return CLS_PIPE_WRITE_SYNC(pipe, text + 1, text[0]);
}

bool CLS_PIPE_IS_WRITE_DONE(CLS_PIPE* pipe) { return pipe && pipe->writeDone && pipe->writeDone(pipe) != 1; }

void CLS_PIPE_FLUSH(CLS_PIPE* pipe) {
  if (!pipe) return;
  CLS_PIPE_IDLE(pipe);
  // Only what is waiting now: a peer that keeps sending must not hold the main thread here.
  u16 count = 0;
  if (!CLS_PIPE_IS_OPEN(pipe) || !CLS_PIPE_COUNT(pipe, &count)) return;
  u32 left = count;
  u8 scratch[1000];
  while (left > 0 && CLS_PIPE_IS_OPEN(pipe)) {
    u16 n = left < sizeof scratch ? u16(left) : u16(sizeof scratch);
    if (!CLS_PIPE_READ(pipe, scratch, &n) || n == 0) break;
    left -= n < left ? n : left;
  }
  pipe->lastCount = 0;
}

i16 CLS_PIPE_IDLE(CLS_PIPE* pipe) {
  if (!pipe) return 0;
  if ((pipe->flags & (kCLS_PIPE_F_BROKEN | kCLS_PIPE_F_OPENING)) == kCLS_PIPE_F_BROKEN) {
    QVT now;
    QVT_GET_LAST(&now);
    if (!QVT_AFTER(&now, &pipe->reconnectTime)) return _CLS_PIPE_IDLE_TRANSPORT(pipe);
    CLS_ADR* a = &pipe->address;
    a->resolved = 0;
    a->atInterval = 15;
    a->atCount = 1;
    // The stored address is reused as it is: a name is not looked up again for every retry.
    bool resolved = a->kind == kCLS_ADR_APPLETALK ? CLS_PIPE_ADSP_RESOLVE_ADRES(a) : (a->resolved = 1, true);
    if (resolved) CLS_PIPE_OPEN_ASYNC(pipe, a);
    QVT_GET_LAST(&pipe->reconnectTime);
    QVT_ADD_SECONDS(&pipe->reconnectTime, 10);
    return 0;
  }
  return _CLS_PIPE_IDLE_TRANSPORT(pipe);
}

bool CLS_PIPE_INSTALL_DATA_CHAIN(CLS_PIPE* pipe, CLS_DATA_HOOK fn, void* refcon, u16 flag) {
  if (!pipe || !fn) return false;
  if (!MEM_DB_ADD_AT_END(&pipe->chain, sizeof(CLS_PIPE_CHAIN), kMEM_CLEAR)) return false;
  pipe->chain[pipe->chainCount++] = CLS_PIPE_CHAIN{fn, refcon, flag};
  return true;
}

void CLS_PIPE_UNINSTALL_DATA_CHAIN(CLS_PIPE* pipe, CLS_DATA_HOOK fn, void* refcon) {
  if (!pipe) return;
  for (u32 i = 0; i < pipe->chainCount; ++i) {
    if (pipe->chain[i].fn != fn || pipe->chain[i].refcon != refcon) continue;
    MEM_DB_DELETE_BY_INDEX(&pipe->chain, sizeof(CLS_PIPE_CHAIN), i);
    --pipe->chainCount;
    return;
  }
}

bool CLS_PIPE_GET_PROPERTY(CLS_PIPE* pipe, u16 id, void* out) {
  if (!pipe || !out) return false;
  switch (id) {
    case 6: std::memcpy(out, &pipe->address, sizeof(CLS_ADR)); return true;
    case 7: CLS_ADR_TO_STRING(&pipe->address, static_cast<StringPtr>(out)); return true;
    case 8: std::memcpy(out, &pipe->peerIp, sizeof(u32)); return true;
    case 9: *static_cast<u8*>(out) = u8((pipe->flags >> 12) & 3); return true;
    case 10: *static_cast<u8*>(out) = u8((pipe->flags >> 9) & 3); return true;
    default: return false;
  }
}

void CLS_PIPE_SET_WORK_MARK(CLS_PIPE* pipe) {
  if (pipe) std::atomic_ref<u8>(pipe->serverIdleMark).store(1, std::memory_order_release);
}

bool CLS_PIPE_TAKE_WORK_MARK(CLS_PIPE* pipe) {
  return pipe && std::atomic_ref<u8>(pipe->serverIdleMark).exchange(0, std::memory_order_acq_rel) != 0;
}

bool CLS_PIPE_HAS_WORK_MARK(const CLS_PIPE* pipe) {
  return pipe && std::atomic_ref<u8>(const_cast<u8&>(pipe->serverIdleMark)).load(std::memory_order_acquire) != 0;
}

// ---- called by the transports ----

void _CLS_PIPE_STATUS(CLS_PIPE* pipe, i16 status) {
  if (pipe && pipe->hook) pipe->hook(pipe, status, pipe->refcon);
}

void _CLS_PIPE_OPEN_MESSAGE(CLS_PIPE* pipe) {
  pipe->pollState = 0;
  // The opening counts as the first sign of life: a silent peer is polled one period later.
  QVT_GET_LAST(&pipe->keepAliveDeadline);
  QVT_ADD_SECONDS(&pipe->keepAliveDeadline, pipe->keepAlive ? pipe->keepAlive : 60);
  pipe->flags &= ~u32(kCLS_PIPE_F_OPENING);
  if (pipe->flags & kCLS_PIPE_F_BROKEN) {
    pipe->flags &= ~u32(kCLS_PIPE_F_BROKEN);
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_REOPENED);
  } else {
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_OPENED);
  }
}

void _CLS_PIPE_CLOSE_MESSAGE(CLS_PIPE* pipe) {
  pipe->flags &= ~u32(kCLS_PIPE_F_OPENING);
  if (pipe->flags & kCLS_PIPE_F_BROKEN) {
    QVT_GET_LAST(&pipe->reconnectTime);
    QVT_ADD_SECONDS(&pipe->reconnectTime, 10);
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_BROKEN);
  } else {
    _CLS_PIPE_STATUS(pipe, kCLS_PIPE_CLOSED);
  }
  _CLS_PIPE_CLEANUP(pipe);
}

// Ends the connection's state: the packet layer's queues and packets, and the permissions granted
// to the peer, which belong to this connection and not to whoever connects to the pipe next.
void _CLS_PIPE_CLEANUP(CLS_PIPE* pipe) {
  if (!pipe) return;
  pipe->peerIp = 0;
  pipe->peerHardware = 0;
  pipe->peerPlatform = 0;
  std::memset(pipe->peerProcess, 0, sizeof pipe->peerProcess);
  pipe->peerPipeId = 0;
  pipe->flags &= ~u32(kCLS_PIPE_F_CLEANUP_MASK);
  pipe->pollState = 0;
  pipe->maxPacket = pipe->createdMaxPacket;
  pipe->remoteControl = 0;
  pipe->partnerServer = 0;
  CLS_PAD_DISPOSE(&pipe->outputQueue);
  CLS_PAD_DISPOSE(&pipe->inputList);
  pipe->inputBytes = pipe->outputBytes = 0;
  pipe->partialInput = 0;
  pipe->handshakePending = 0;
  pipe->outputOverflow = 0;
  MEM_DISPOSE_PTR(&pipe->packetOut);
  MEM_DISPOSE_PTR(&pipe->packetIn);
  MEM_DISPOSE_PTR(&pipe->fileRequest);
  _CLS_PAD_FILE_CLEANUP(pipe);  // a file still arriving is closed and deleted
}
