// Connection control messages: configuration, polls and system messages, both ways. A peer's
// payload is copied into a zeroed record of our own size before it is read, so a short payload
// reads as zeros and a long one is cut; a system message that could act on this program is honoured
// only from a pipe the application has trusted for it.
#include "net/cls_pad_snd.h"

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qvd.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "net/cls.h"
#include "net/cls_pad_file.h"

// Builds, queues and answers the control packets of a connection. Senders fill a zeroed record,
// put it in wire order and hand it to the pipe's output queue; receivers take the packet, read it,
// free it and report through the pipe's status or an application event. A configuration settles
// coding, batching, packet size and same-machine delivery, while polls serve both the keep-alive
// deadline and the clock declared here. That clock is one value for the whole process, so the
// client pipe that synchronised last sets it.
QVT gSRV_TIME = {};

namespace {

constexpr u32 kPOLL_PAYLOAD = 16;
constexpr u32 kIDENTITY_SIZE = 144;
constexpr u32 kAPP_CONFIG_SIZE = 64;

u32 _BE32(u32 v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}
i16 _BE16(i16 v) {
  if constexpr (std::endian::native == std::endian::little) return i16(__builtin_bswap16(u16(v)));
  return v;
}

// A pipe without a period of its own, such as a client told 0 by the server, falls back to 60
// seconds.
u32 _KEEPALIVE_SECONDS(const CLS_PIPE* pipe) { return pipe->keepAlive ? pipe->keepAlive : 60; }

void _RESTART_DEADLINE(CLS_PIPE* pipe, const QVT* now) {
  pipe->keepAliveDeadline = *now;
  QVT_ADD_SECONDS(&pipe->keepAliveDeadline, _KEEPALIVE_SECONDS(pipe));
}

// The clock of a client pipe from the server's stamp B and the round trip since its stamp A.
void _SYNC_CLOCK(CLS_PIPE* pipe, const QVT* stampA, const QVT* stampB) {
  QVT now;
  QVT_GET(&now);
  QVD d;
  // Both times of this difference come from the client's own clock, so the two machines' clocks
  // need not agree.
  QVT_COMPARE(&now, stampA, &d);
  gSRV_TIME = *stampB;
  // Half the round trip stands for the way back: 6 frames from request to answer put the clock 3
  // frames past stamp B.
  QVT_ADD_FRAMES(&gSRV_TIME, d.frameTotal / 2);
  _CLS_PIPE_STATUS(pipe, kCLS_PIPE_CLOCK_SYNC);
}

void _APPLY_CONFIG(CLS_PIPE* pipe, const CLS_CONFIG& c) {
  u32 maxPacket = c.maxPacket;
  const bool server = pipe->flags & kCLS_PIPE_F_SERVER;
  // Local delivery needs both sides: the peer must have offered a pipe id, and this process must
  // be able to take such packets itself.
  if (c.version >= 3 && c.pipeId != 0 && _CLS_PAD_LOCAL_HANDLER_INSTALLED(server ? 1 : 0)) {
    const u32 own = CLS_GET_HARDWARE_ADR(nullptr);
    // An equal, non-zero hardware address means the same machine. A peer in this very process is
    // left on the pipe's transport.
    if (c.processLow != u32(getpid()) && c.hardware != 0 && c.hardware == own) {
      pipe->flags |= kCLS_PIPE_F_SAME_MACHINE;
      std::memcpy(pipe->peerProcess, &c.processLow, 4);
      std::memcpy(pipe->peerProcess + 4, &c.processHigh, 4);
      pipe->peerPipeId = c.pipeId;
      maxPacket = kCLS_SAME_MACHINE_PACKET;
    }
  }
  const bool local = pipe->flags & kCLS_PIPE_F_SAME_MACHINE;
  constexpr u32 kCODING_BITS = 0x7E00;  // file and message compression and scramble
  if (!server) {
    if (!local) {
      // Packs the coding choice into bits 9 to 14, the span of kCODING_BITS. File compression 2
      // with scramble and message compression 1 without gives 0x400 + 0x800 + 0x1000 = 0x1C00.
      // Only a client adopts the peer's coding; a server keeps its own flags.
      u32 bits = (u32(c.fileCompression) & 3) << 9 | (c.fileScramble ? 1u : 0u) << 11 |
                 (u32(c.msgCompression) & 3) << 12 | (c.msgScramble ? 1u : 0u) << 14;
      pipe->flags = (pipe->flags & ~kCODING_BITS) | bits;
    }
    // The server sets the silence period, and the running deadline restarts so that it counts with
    // the new value.
    pipe->keepAlive = c.keepAlive;
    QVT now;
    QVT_GET(&now);
    _RESTART_DEADLINE(pipe, &now);
  }
  // Runs for servers too, so both ends of a local pipe agree on sending plain data.
  if (local) pipe->flags &= ~kCODING_BITS;
  if (c.version >= 5)
    pipe->flags |= kCLS_PIPE_F_BATCHING;
  else
    pipe->flags &= ~u32(kCLS_PIPE_F_BATCHING);
  pipe->peerPlatform = c.platform;
  pipe->peerHardware = c.hardware;
  if (maxPacket) pipe->maxPacket = maxPacket;
}

}  // namespace

// The same call converts in either direction, since swapping twice restores the value. The last
// three words are left alone and keep host order.
void CLS_CONFIG_SWIXEL(CLS_CONFIG* c) {
  if (!c) return;
  c->version = _BE16(c->version);
  c->fileCompression = _BE16(c->fileCompression);
  c->fileScramble = _BE16(c->fileScramble);
  c->msgCompression = _BE16(c->msgCompression);
  c->msgScramble = _BE16(c->msgScramble);
  c->spare = _BE16(c->spare);
  c->platform = _BE32(c->platform);
  c->hardware = _BE32(c->hardware);
  c->keepAlive = _BE32(c->keepAlive);
  c->maxPacket = _BE32(c->maxPacket);
}

// ---- sending ----

bool CLS_PAD_SND_PRIV_MSG(CLS_PIPE* pipe, const void* data, u32 size, u32 code) {
  if (!pipe) return false;
  // The system message number travels as the packet's code. Unlike configuration and poll packets,
  // these are neither put in front nor made to replace a waiting one.
  return _CLS_PAD_MAKE_SINGLE(&pipe->outputQueue, pipe, data, size, code, kCLS_PAD_F_SYSTEM, 0, 0);
}

bool CLS_PAD_SND_IDENT_MSG(CLS_PIPE* pipe, ConstStringPtr machineName, ConstStringPtr clientName, u32 number) {
  CLS_PRIV_MSG m;
  std::memset(&m, 0, sizeof m);
  if (machineName) {
    // A Str63 holds 63 characters after its length byte, so a name of 80 is cut to 63 and the
    // length byte says 63.
    u8 n = machineName[0] > 63 ? 63 : machineName[0];
    m.machineName[0] = n;
    std::memcpy(m.machineName + 1, machineName + 1, n);
  } else {
    CLS_GET_MACHINE_NAME(m.machineName);
  }
  if (clientName) {
    u8 n = clientName[0] > 63 ? 63 : clientName[0];
    m.clientName[0] = n;
    std::memcpy(m.clientName + 1, clientName + 1, n);
  }
  m.number = _BE32(number);
  return CLS_PAD_SND_PRIV_MSG(pipe, &m, sizeof m, kCLS_PRIV_IDENTITY);
}

bool CLS_PAD_SND_APP_CONFIG(CLS_PIPE* pipe) {
  // Sent at the full 64 bytes although two words are used, because the receiver ignores anything
  // shorter than kAPP_CONFIG_SIZE.
  u32 words[kAPP_CONFIG_SIZE / 4] = {};
  words[0] = _BE32(1);
  words[1] = _BE32(u32(SMPTE_GET_FORMAT()));
  return CLS_PAD_SND_PRIV_MSG(pipe, words, sizeof words, kCLS_PRIV_APP_CONFIG);
}

bool _CLS_PAD_MAKE_CONFIG_PACK(void** queue, CLS_PIPE* pipe, const CLS_CONFIG* record, u32 size) {
  // The size is bounded by the record because that many bytes are read from it. The record must
  // already be in wire order.
  if (!record || size > sizeof(CLS_CONFIG)) return false;
  return _CLS_PAD_MAKE_SINGLE(queue, pipe, record, size, kCLS_CONFIG_CODE, kCLS_PAD_F_CONFIG, 1, 0);
}

bool _CLS_PAD_MAKE_SYNC_PACK(void** queue, CLS_PIPE* pipe, u16, u8 reply, const QVT* stampA) {
  if (!pipe) return false;
  QVT stamps[2] = {};
  const bool server = pipe->flags & kCLS_PIPE_F_SERVER;
  // A server request carries two zero stamps, and a server reply echoes stamp A and adds its own
  // time as stamp B. A client puts its own time in stamp A for requests and replies alike.
  if (server) {
    if (reply) {
      if (stampA) stamps[0] = *stampA;
      QVT_GET(&stamps[1]);
    }
  } else {
    QVT_GET(&stamps[0]);
  }
  QVT_SWIXEL(&stamps[0]);
  QVT_SWIXEL(&stamps[1]);
  const u32 flags = reply ? u32(kCLS_PAD_F_POLL_REPLY) : u32(kCLS_PAD_F_POLL_REQUEST);
  return _CLS_PAD_MAKE_SINGLE(queue, pipe, stamps, kPOLL_PAYLOAD, kCLS_POLL_CODE, flags, 1, 1);
}

bool _CLS_PAD_SEND_CONFIG(CLS_PIPE* pipe, i16 fileCompression, i16 fileScramble, i16 msgCompression,
                          i16 msgScramble, u32 keepAlive, u8 offerSameMachine) {
  if (!pipe) return false;
  CLS_CONFIG c;
  std::memset(&c, 0, sizeof c);
  c.version = kCLS_CONFIG_VERSION;
  c.fileCompression = fileCompression;
  c.fileScramble = fileScramble;
  c.msgCompression = msgCompression;
  c.msgScramble = msgScramble;
  c.platform = FOURCC("MAC ");
  c.hardware = CLS_GET_HARDWARE_ADR(nullptr);
  c.keepAlive = keepAlive;
  c.maxPacket = pipe->maxPacket;
  // Left at 0, the pipe id makes the peer's _APPLY_CONFIG skip same-machine delivery.
  if (offerSameMachine) {
    c.processLow = u32(getpid());
    c.pipeId = pipe->id;
  }
  // Must follow the last assignment, since the numeric fields are no longer in host order
  // afterwards.
  CLS_CONFIG_SWIXEL(&c);
  return _CLS_PAD_MAKE_CONFIG_PACK(&pipe->outputQueue, pipe, &c, sizeof c);
}

// ---- remote control ----

void CLS_PAD_GRANT_REMOTE_CONTROL(CLS_PIPE* pipe, u8 granted) {
  if (pipe) pipe->remoteControl = granted ? 1 : 0;
}

void CLS_PAD_SET_PARTNER_SERVER(CLS_PIPE* pipe, u8 partner) {
  if (pipe) pipe->partnerServer = partner ? 1 : 0;
}

// ---- receiving ----

void _CLS_PAD_RECEIVE_POLL(CLS_PACKET* p, CLS_PIPE* pipe) {
  // The flag and the stamps are read before the packet is freed below; nothing after that may
  // touch it.
  const bool request = p->h.flags & kCLS_PAD_F_POLL_REQUEST;
  QVT stamps[2] = {};
  const bool stamped = p->h.chunkSize >= kPOLL_PAYLOAD;
  if (stamped) {
    std::memcpy(stamps, CLS_PAD_PAYLOAD(p), kPOLL_PAYLOAD);
    QVT_SWIXEL(&stamps[0]);
    QVT_SWIXEL(&stamps[1]);
  }
  MEM_DISPOSE_PTR(&p);
  if (request) {
    _CLS_PAD_MAKE_SYNC_PACK(&pipe->outputQueue, pipe, u16(pipe->maxPacket), 1, &stamps[0]);
    return;
  }
  // A poll begun by the server takes three packets: its request, the client's reply with stamp A,
  // and a second reply from here returning A with stamp B. The client then sets its clock and
  // sends nothing more, which ends the exchange.
  pipe->flags |= kCLS_PIPE_F_POLL_ANSWERED;
  if (!stamped) return;
  if (pipe->flags & kCLS_PIPE_F_SERVER)
    _CLS_PAD_MAKE_SYNC_PACK(&pipe->outputQueue, pipe, u16(pipe->maxPacket), 1, &stamps[0]);
  else
    _SYNC_CLOCK(pipe, &stamps[0], &stamps[1]);
}

void _CLS_PAD_RECEIVE_CONFIG(CLS_PACKET* p, CLS_PIPE* pipe) {
  CLS_CONFIG c;
  std::memset(&c, 0, sizeof c);
  u32 n = p->h.chunkSize < sizeof c ? p->h.chunkSize : u32(sizeof c);
  std::memcpy(&c, CLS_PAD_PAYLOAD(p), n);
  MEM_DISPOSE_PTR(&p);
  CLS_CONFIG_SWIXEL(&c);
  // No peer of this system sends packets larger than a same-machine pipe's; a claim beyond that
  // would have this side accept and make packets no peer expects.
  if (c.maxPacket > kCLS_SAME_MACHINE_PACKET) {
    _CLS_PAD_INPUT_LOG(pipe, "PAD Input error, configuration refused", -3000, "_CLS_PAD_RECEIVE_CONFIG");
    return;
  }
  _APPLY_CONFIG(pipe, c);
  // Reported only once the pipe holds the new settings, so a status handler sees them in force.
  _CLS_PIPE_STATUS(pipe, kCLS_PIPE_PEER_CONFIG);
}

void _CLS_PAD_RECEIVE_PRIV_MSG(CLS_PACKET* p, CLS_PIPE* pipe) {
  const u32 number = p->h.code;
  const u32 size = p->h.chunkSize;
  u8* payload = CLS_PAD_PAYLOAD(p);
  switch (number) {
    case kCLS_PRIV_REBOOT:
    case kCLS_PRIV_SHUTDOWN:
    case kCLS_PRIV_QUIT:
    case kCLS_PRIV_RELAUNCH:
      // Without the permission the message is dropped silently and the packet is still freed at
      // the end.
      if (!pipe->remoteControl) break;
      if (number == kCLS_PRIV_REBOOT) QV_CORE_OS_REBOOT();
      if (number == kCLS_PRIV_SHUTDOWN) QV_CORE_OS_SHUTDOWN();
      if (number == kCLS_PRIV_QUIT) QV_CORE_PROC_QUIT();
      if (number == kCLS_PRIV_RELAUNCH) QV_CORE_PROC_RELAUNCH();
      break;
    case kCLS_PRIV_IDENTITY:
      if (!pipe->hook || size < kIDENTITY_SIZE) break;
      {
        auto* m = reinterpret_cast<CLS_PRIV_MSG*>(payload);
        m->number = _BE32(m->number);
        // The identity points into the packet and is valid only during the status call, so a
        // handler that wants the names must copy them, as the statistics window does.
        pipe->identity = m;
        _CLS_PIPE_STATUS(pipe, kCLS_PIPE_PEER_IDENTITY);
        if (CLS_PIPE_FROM_ID(pipe->id) == pipe) pipe->identity = nullptr;
      }
      break;
    case kCLS_PRIV_MAKE_MASTER:
    case kCLS_PRIV_MAKE_SLAVE:
      // Turning this program into a master or a slave is its partner server's decision alone.
      if (!pipe->partnerServer) {
        QV_CORE_ERROR_C("[PAD] System message ignored: the pipe is not the partner server", 0,
                        "_CLS_PAD_RECEIVE_PRIV_MSG");
        break;
      }
      if (ap.hook) QV_CORE_APP_EVENT(number == kCLS_PRIV_MAKE_MASTER ? 19 : 20);
      break;
    case kCLS_PRIV_APP_CONFIG:
      if (!pipe->hook || size < kAPP_CONFIG_SIZE) break;
      {
        u32 words[3];
        // Only the first three words are converted, in place, so the event receives them in host
        // order. The payload is gone once the event returns.
        std::memcpy(words, payload, sizeof words);
        for (u32& w : words) w = _BE32(w);
        std::memcpy(payload, words, sizeof words);
        if (ap.hook) QV_CORE_APP_EVENT(23, 0, reinterpret_cast<std::intptr_t>(pipe), 0, 0, payload);
      }
      break;
    default:
      break;
  }
  MEM_DISPOSE_PTR(&p);
}

// ---- keep-alive ----

void _CLS_PAD_SIGN_OF_LIFE(CLS_PIPE* pipe) {
  // Clearing the poll state matters as much as the new deadline: otherwise the next silence would
  // close the pipe without polling first.
  QVT now;
  QVT_GET(&now);
  pipe->pollState = 0;
  _RESTART_DEADLINE(pipe, &now);
}

bool _CLS_PAD_KEEPALIVE(CLS_PIPE* pipe) {
  QVT now;
  QVT_GET(&now);
  if (!QVT_AFTER(&now, &pipe->keepAliveDeadline)) return false;
  // The first silent period only asks. With the default of 60 seconds, a mute peer is polled after
  // 60 and closed after about 120.
  if (pipe->pollState == 0) {
    _CLS_PAD_MAKE_SYNC_PACK(&pipe->outputQueue, pipe, u16(pipe->maxPacket), 0, nullptr);
    pipe->pollState = 1;
    _RESTART_DEADLINE(pipe, &now);
    return true;
  }
  // Two periods without a word: the connection is gone.
  const u32 id = pipe->id;
  // Closing may dispose of the pipe, so its id was saved beforehand and is looked up before the
  // pointer is used again.
  CLS_PIPE_CLOSE(pipe);
  if (CLS_PIPE_FROM_ID(id) != pipe) return true;
  if (pipe->flags & kCLS_PIPE_F_AUTO_RECONNECT) pipe->flags |= kCLS_PIPE_F_BROKEN;
  pipe->pollState = 0;
  _RESTART_DEADLINE(pipe, &now);
  // The earliest reconnection time is 10 seconds after the close.
  pipe->reconnectTime = now;
  QVT_ADD_SECONDS(&pipe->reconnectTime, 10);
  return true;
}
