// The ORMIX stream encoder and decoder nodes. The encoder pairs audio and compressed video blocks
// into packets and hands each to every admitted client of its own message server (a client whose
// send queue is long loses the video, then everything) and to its 'orxf' output; the decoder
// reaches an encoder as a client and turns the packets back into an audio and a video stream.
// Main thread only: the server and the client are served from the nodes' idle messages.
#include "streams/mst_ormix.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "media/def.h"
#include "net/cls_client.h"
#include "net/cls_server.h"
#include "streams/mst_nodes.h"

namespace {

// Taking an array of exactly five chars makes the compiler reject codes that are not four
// characters long, and constexpr lets the result serve as a case label in the property switches
// below.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
constexpr u16 kMAX_PIPES = 40;

OrmixAllowList gAllow{};
bool gAllowSet = false;

// The defaults are filled in on first use, so a list installed earlier by ORMIX_ALLOW_SET is kept:
// that call sets gAllowSet too.
const OrmixAllowList& _ALLOW() {
  if (!gAllowSet) {
    ORMIX_ALLOW_DEFAULTS(&gAllow);
    gAllowSet = true;
  }
  return gAllow;
}

u32 _SWAP(u32 v) { return __builtin_bswap32(v); }

// Reads through memcpy because a packet is plain bytes and the offset carries no alignment
// promise; the word is taken in this machine's byte order.
u32 _GET(const u8* p, u32 at) {
  u32 v;
  std::memcpy(&v, p + at, 4);
  return v;
}
void _PUT(u8* p, u32 at, u32 v) { std::memcpy(p + at, &v, 4); }

// A set of pipes, kept in the node's private data.
struct PipeSet {
  CLS_PIPE* pipes[kMAX_PIPES];
  u16 count;
  bool Has(const CLS_PIPE* p) const {
    for (u16 i = 0; i < count; ++i)
      if (pipes[i] == p) return true;
    return false;
  }
  void Add(CLS_PIPE* p) {
    // Duplicates are ignored, and so is a pipe that comes when the table is full; the encoder asks
    // its server for kMAX_PIPES pipes, the same number as there are places.
    if (!Has(p) && count < kMAX_PIPES) pipes[count++] = p;
  }
  void Remove(const CLS_PIPE* p) {
    for (u16 i = 0; i < count; ++i)
      if (pipes[i] == p) {
        // The last entry fills the gap, so order is not kept: removing a from {a, b, c} leaves {c,
        // b}.
        pipes[i] = pipes[--count];
        return;
      }
  }
};

void _LOG_PEER(const char* where, const CLS_PIPE* pipe, const char* what) {
  char text[128];
  u8 ip[40] = {0};
  CLS_IP2IPS(pipe ? pipe->peerIp : 0, ip);
  // CLS_IP2IPS yields a counted string: ip[0] is the length and the text starts at ip + 1, hence
  // the precision argument. A null pipe is logged as address 0.
  std::snprintf(text, sizeof text, "%.*s: %s", int(ip[0]), reinterpret_cast<const char*>(ip + 1), what);
  QV_CORE_ERROR_C(where, -1, text);
}

// ---- encoder ----

struct QueueEntry {
  MEMOBJ* audio;
  u32 audioSize;
  const u8* audioData;
  MEMOBJ* video;
  u32 videoSize;
  const u8* videoData;
};

// The node's private data. queue[0] is the pair being completed and queue[1] the start of the
// next. clients counts admitted pipes, destinations the connections on the router output; a packet
// is built when either is above zero. countdown is the number of coming steps that repeat the
// descriptions even though nothing changed.
struct OrmixEncoder {
  GVR_SOCKET* audioIn;
  GVR_SOCKET* videoIn;
  GVR_SOCKET* output;
  u16 clients, destinations, port, countdown;
  u8 audioDescribed, videoDescribed, audioChanged, videoChanged;
  DATADESCRIPTION audioDesc, videoDesc, outputDesc;
  MEMOBJPOOL pool;
  CLS_SERVER* server;
  CLS_SERVER_SETTINGS settings;
  QueueEntry queue[2];
  u32 mask, vu12, vu56;
  OrmixChangeFn onChange;
  std::uintptr_t changeRefcon;
  PipeSet admitted;       // peers of the allow list, from their open to their close
  PipeSet refusedLogged;  // peers refused or rejected, told of in the log this connection
  u8 poolMade;
};

void _RELEASE_ENTRY(QueueEntry* e) {
  if (e->audio) MEM_OBJ_REFCOUNT_DEC(&e->audio);
  if (e->video) MEM_OBJ_REFCOUNT_DEC(&e->video);
  *e = QueueEntry{};
}

// Sends queue[0] once a block has landed in queue[1], which shows that the older pair will get no
// more. With A1, V1, A2 arriving, A2 opens queue[1], A1 and V1 leave together and A2 moves to the
// front. With A1, A2 the packet carries A1 alone, so a missing stream does not hold up the other.
void _ENCODER_STEP(OrmixEncoder* e) {
  QueueEntry& first = e->queue[0];
  if (!e->queue[1].audio && !e->queue[1].video) return;
  const u32 audioBytes = first.audio && e->audioDescribed ? first.audioSize : 0;
  const u32 videoBytes = first.video && e->videoDescribed ? first.videoSize : 0;
  u32 audioDescSize = 0, videoDescSize = 0;
  // Descriptions travel only when one changed or a newcomer needs them. A change sends just its
  // own description, while a running countdown sends both, as far as they are known.
  if (e->audioChanged || e->videoChanged || e->countdown > 0) {
    if ((e->audioChanged || e->countdown) && e->audioDescribed) audioDescSize = kDFF_DESC_SIZE;
    if ((e->videoChanged || e->countdown) && e->videoDescribed) videoDescSize = kDFF_DESC_SIZE;
    e->outputDesc.size = kDFF_DESC_SIZE;
    e->outputDesc.baseKind = F("muxd");
    e->outputDesc.dataFormat = F("orxf");
    // The output's description is merged from both inputs: the bytes from audioEncoding up to
    // codec come from the audio side, those from codec to the end from the video side. This
    // depends on the field order in DATADESCRIPTION.
    constexpr size_t kAUDIO = offsetof(DATADESCRIPTION, audioEncoding), kVIDEO = offsetof(DATADESCRIPTION, codec);
    auto* out = reinterpret_cast<u8*>(&e->outputDesc);
    if (e->audioChanged)
      std::memcpy(out + kAUDIO, reinterpret_cast<const u8*>(&e->audioDesc) + kAUDIO, kVIDEO - kAUDIO);
    if (e->videoChanged)
      std::memcpy(out + kVIDEO, reinterpret_cast<const u8*>(&e->videoDesc) + kVIDEO, sizeof(DATADESCRIPTION) - kVIDEO);
    if (e->countdown > 0) --e->countdown;
    GVR_SOCKET_DESCRIBE_DATA(e->output, &e->outputDesc, kGVR_PUSH_RENAME);
  }
  // Without a receiver no packet is built, but the queue still moves on below, so blocks do not
  // pile up.
  if (e->clients > 0 || e->destinations > 0) {
    const u32 size = kORMIX_HEADER + audioDescSize + videoDescSize + audioBytes + videoBytes;
    MEMOBJ* packet = MEM_OBJ_NEW(&e->pool, size, kMEM_PTR);
    if (packet) {
      u8* p = static_cast<u8*>(MEM_OBJ_GET_BASE(packet));
      // Nine words fill the 36 header bytes, in the order the offsets in ORMIX_PACKET_CHECK and
      // _DECODE expect; the video size is the last, at offset 32.
      const u32 header[9] = {2, 0, e->mask, e->vu12, e->vu56, audioDescSize, videoDescSize, audioBytes, videoBytes};
      std::memcpy(p, header, sizeof header);
      u32 at = kORMIX_HEADER;
      if (audioDescSize) std::memcpy(p + at, &e->audioDesc, kDFF_DESC_SIZE), at += kDFF_DESC_SIZE;
      if (videoDescSize) std::memcpy(p + at, &e->videoDesc, kDFF_DESC_SIZE), at += kDFF_DESC_SIZE;
      if (audioBytes) std::memcpy(p + at, first.audioData, audioBytes), at += audioBytes;
      if (videoBytes) std::memcpy(p + at, first.videoData, videoBytes);
      MEM_OBJ_SET_ACTUAL_SIZE(packet, size);
      if (e->server)
        for (CLS_PIPE* pipe = e->server->pipes; pipe; pipe = pipe->next) {
          // Being open is not enough: a refused pipe can still be in the server's list while it
          // closes, and only members of admitted are served.
          if (!CLS_PIPE_IS_OPEN(pipe) || !e->admitted.Has(pipe)) continue;
          // The length of the pipe's send queue picks what it gets: up to 9 waiting the whole
          // packet, 10 to 40 the packet without video data, above 40 nothing. With 400 audio
          // bytes, 5000 video bytes and no descriptions, a pipe with 12 waiting gets 436 bytes
          // instead of 5436.
          const u32 waiting = MEM_LLD_COUNT(pipe->outputQueue);
          if (waiting <= 9) {
            CLS_SERVER_SEND(e->server, pipe, p, kORMIX_PACKET_CODE, size);
          } else if (waiting <= 40) {
            // The video goes last, so the packet without it is the same bytes, shortened.
            _PUT(p, 32, 0);
            CLS_SERVER_SEND(e->server, pipe, p, kORMIX_PACKET_CODE, size - videoBytes);
            // The video size is put back because the same buffer serves the next pipes and the
            // router output.
            _PUT(p, 32, videoBytes);
          }
        }
      if (e->destinations > 0) GVR_SOCKET_PUSH_DATA(e->output, nullptr, size, kGVR_PUSH_STD, packet);
      // Gives up the step's own reference, taken when the packet was made.
      MEM_OBJ_REFCOUNT_DEC(&packet);
    }
  }
  _RELEASE_ENTRY(&e->queue[0]);
  // The references move with the entry, so queue[1] is cleared without releasing them;
  // _RELEASE_ENTRY here would drop blocks that queue[0] now owns.
  e->queue[0] = e->queue[1];
  e->queue[1] = QueueEntry{};
  e->audioChanged = e->videoChanged = 0;
}

// Common to both inputs: a description is stored and marked as changed, a data block is queued and
// a step tried. audio selects which half of the encoder's state is used.
void _ENCODER_INPUT(OrmixEncoder* e, bool audio, u32 message, void* data, u32* size, MEMOBJ* block) {
  if (message == kGVR_MSG_DESCRIPTION && data) {
    std::memcpy(audio ? &e->audioDesc : &e->videoDesc, data, sizeof(DATADESCRIPTION));
    (audio ? e->audioDescribed : e->videoDescribed) = 1;
    (audio ? e->audioChanged : e->videoChanged) = 1;
    return;
  }
  if (message != kGVR_MSG_DATA || !data || !size || *size == 0) return;
  // Data that comes before its stream's description is dropped, since a decoder could not tell
  // what it is.
  if (!(audio ? e->audioDescribed : e->videoDescribed)) return;
  QueueEntry* slot = nullptr;
  // Takes the oldest entry whose half for this stream is free, which pairs the n-th waiting audio
  // block with the n-th waiting video block. _ENCODER_STEP empties queue[1] after it was filled,
  // making room for the next block.
  for (QueueEntry& q : e->queue)
    if (!(audio ? q.audio : q.video)) {
      slot = &q;
      break;
    }
  if (!slot) return;
  MEMOBJ* held = block;
  if (held) {
    // The block outlives this call in the queue, so it needs a reference of its own; data keeps
    // pointing into it.
    MEM_OBJ_REFCOUNT_INC(held);
  } else {
    // Bare data without a block is copied into one from the pool, and data is turned to the copy,
    // because the queue has no hold on the caller's buffer.
    held = MEM_OBJ_NEW(&e->pool, *size, kMEM_PTR);
    if (!held) return;
    MEM_OBJ_SET_DATA(held, data, *size, 0);
    data = MEM_OBJ_GET_BASE(held);
  }
  if (audio) {
    slot->audio = held, slot->audioSize = *size, slot->audioData = static_cast<const u8*>(data);
  } else {
    slot->video = held, slot->videoSize = *size, slot->videoData = static_cast<const u8*>(data);
  }
  _ENCODER_STEP(e);
}

u32 _ENC_AUDIO(u32 m, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ* block, std::uintptr_t refcon,
               const QVT*, u32) {
  _ENCODER_INPUT(reinterpret_cast<OrmixEncoder*>(refcon), true, m, data, size, block);
  return 1;
}
u32 _ENC_VIDEO(u32 m, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ* block, std::uintptr_t refcon,
               const QVT*, u32) {
  _ENCODER_INPUT(reinterpret_cast<OrmixEncoder*>(refcon), false, m, data, size, block);
  return 1;
}
u32 _ENC_OUTPUT(u32 m, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t refcon, const QVT*, u32) {
  auto* e = reinterpret_cast<OrmixEncoder*>(refcon);
  if (m == kGVR_MSG_DEST_ADDED) {
    ++e->destinations;
    // A new destination gets both descriptions with the next two steps.
    e->countdown = u16(e->countdown + 2);
  } else if (m == kGVR_MSG_DEST_LEFT && e->destinations > 0) {
    --e->destinations;
  }
  return 1;
}

// Keeps admitted, clients and refusedLogged in step with the server's pipes. The allow list is
// consulted only here, at the opening, so a list set later does not touch pipes already admitted.
void _ENC_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* e = static_cast<OrmixEncoder*>(refcon);
  if (status == kCLS_PIPE_OPENED) {
    if (!ORMIX_ALLOW_PIPE(pipe)) {
      // Refused: never served, and closed at once.
      if (!e->refusedLogged.Has(pipe)) {
        e->refusedLogged.Add(pipe);
        _LOG_PEER("_MST_ORMIX_ENCODER", pipe, "ORMIX client refused");
      }
      CLS_PIPE_CLOSE(pipe);
      return;
    }
    e->admitted.Add(pipe);
    ++e->clients;
    // The next packet will carry the known descriptions, which the new client has not seen.
    e->countdown = 1;
  } else if (status == kCLS_PIPE_CLOSED || status == kCLS_PIPE_BROKEN) {
    // The count goes down only for a pipe still in the set, so one reported broken and then closed
    // is counted off once, and a refused one not at all.
    if (e->admitted.Has(pipe)) {
      e->admitted.Remove(pipe);
      if (e->clients > 0) --e->clients;
    }
    // Forgetting the pipe lets the next connection on the same pipe be logged again.
    e->refusedLogged.Remove(pipe);
  }
}

void _ENCODER_START(OrmixEncoder* e) {
  MEM_OBJ_POOL_CREATE(&e->pool);
  e->poolMade = 1;
  std::memset(&e->settings, 0, sizeof e->settings);
  e->settings.transports = kCLS_SERVER_TCPIP;
  e->settings.tcpPipes = kMAX_PIPES;
  // The cast keeps the 16 bits: port 40000 is stored as -25536.
  e->settings.tcpPort = i16(e->port);
  e->mask = kORMIX_DEFAULT_MASK;
  // The server exists only if a port was set through 'IPPO' before the node came to life; without
  // one the encoder feeds its router output alone.
  if (e->port) e->server = CLS_SERVER_INIT(&e->settings, _MST_ORMIX_ENCODER_DATA, nullptr, _ENC_STATUS, nullptr, e);
}

// The order matters: the server goes first so that no more client messages come in, then the
// sockets, then the queue, and the pool last because queued blocks may have been made from it.
void _ENCODER_STOP(MST_TRANSCODER* node, OrmixEncoder* e) {
  if (e->server) CLS_SERVER_KILL(e->server);
  e->server = nullptr;
  // Unregistering delivers what is still queued for the inputs, so the pairing queue is emptied
  // after it.
  _MST_NODE_UNREGISTER_ALL(node);
  _RELEASE_ENTRY(&e->queue[0]);
  _RELEASE_ENTRY(&e->queue[1]);
  if (e->poolMade) MEM_OBJ_POOL_DISPOSE(&e->pool);
  e->poolMade = 0;
}

// ---- decoder ----

struct OrmixDecoder {
  GVR_SOCKET* input;
  GVR_SOCKET* audioOut;
  GVR_SOCKET* videoOut;
  u16 audioDestinations, videoDestinations;
  MEMOBJPOOL pool;
  DATADESCRIPTION audioDesc, videoDesc;
  CLS_ADR address;
  CLS_CLIENT* client;
  OrmixChangeFn onChange;
  std::uintptr_t changeRefcon;
  u32 last[3];
  u8 describeBoth;
  u8 poolMade;
  u8 rejectLogged;  // a bad packet was logged on this connection
};

// Logs the first bad packet of a connection only; _DEC_STATUS clears the mark when the pipe opens
// again.
void _DECODER_REJECT(OrmixDecoder* d, const char* why) {
  if (d->rejectLogged) return;
  d->rejectLogged = 1;
  QV_CORE_ERROR_C("_MST_ORMIX_DECODER", -1, why);
}

// The data is copied into a pool block because the packet it lies in is freed by the message hook
// after decoding. The reference made here is dropped once the router has been given the block.
void _DECODER_PUSH(OrmixDecoder* d, GVR_SOCKET* out, const u8* data, u32 size) {
  MEMOBJ* block = MEM_OBJ_NEW(&d->pool, size, kMEM_PTR);
  if (!block) return;
  MEM_OBJ_SET_DATA(block, data, size, 0);
  MEM_OBJ_SET_ACTUAL_SIZE(block, size);
  GVR_SOCKET_PUSH_DATA(out, nullptr, size, kGVR_PUSH_STD, block);
  MEM_OBJ_REFCOUNT_DEC(&block);
}

// A checked packet in host order.
void _DECODE(OrmixDecoder* d, const u8* p) {
  const u32 values[3] = {_GET(p, 8), _GET(p, 12), _GET(p, 16)};
  // The callback hears of the mask and the two carried values only when one of them differs from
  // the last packet's.
  if (std::memcmp(values, d->last, sizeof values) != 0) {
    std::memcpy(d->last, values, sizeof values);
    if (d->onChange) d->onChange(values[0], values[1], values[2], d->changeRefcon);
  }
  const u32 audioDesc = _GET(p, 20), videoDesc = _GET(p, 24), audioBytes = _GET(p, 28), videoBytes = _GET(p, 32);
  u32 at = kORMIX_HEADER;
  if (audioDesc) {
    std::memcpy(&d->audioDesc, p + at, sizeof(DATADESCRIPTION));
    at += audioDesc;
    // While describeBoth is set the announcement is left to the block below, so that a socket is
    // not described twice for one packet.
    if (!d->describeBoth) GVR_SOCKET_DESCRIBE_DATA(d->audioOut, &d->audioDesc, kGVR_PUSH_RENAME);
  }
  if (videoDesc) {
    std::memcpy(&d->videoDesc, p + at, sizeof(DATADESCRIPTION));
    at += videoDesc;
    if (!d->describeBoth) GVR_SOCKET_DESCRIBE_DATA(d->videoOut, &d->videoDesc, kGVR_PUSH_RENAME);
  }
  if (d->describeBoth) {
    GVR_SOCKET_DESCRIBE_DATA(d->audioOut, &d->audioDesc, kGVR_PUSH_RENAME);
    GVR_SOCKET_DESCRIBE_DATA(d->videoOut, &d->videoDesc, kGVR_PUSH_RENAME);
    d->describeBoth = 0;
  }
  // Without a destination the copy is saved, but the offset must still move past the audio for the
  // video to be found.
  if (audioBytes && d->audioDestinations) _DECODER_PUSH(d, d->audioOut, p + at, audioBytes);
  at += audioBytes;
  if (videoBytes && d->videoDestinations) _DECODER_PUSH(d, d->videoOut, p + at, videoBytes);
}

u32 _DEC_INPUT(u32 m, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon, const QVT*,
               u32) {
  auto* d = reinterpret_cast<OrmixDecoder*>(refcon);
  // The size is tested before the mark is read. A mark above 100 means the other byte order and is
  // refused here, before ORMIX_PACKET_CHECK would swap the router's block in place.
  if (m != kGVR_MSG_DATA || !data || !size) return 1;
  // Blocks from the router come in host order; they are checked like those from the network.
  if (*size < kORMIX_HEADER || _GET(static_cast<const u8*>(data), 0) > 100 ||
      !ORMIX_PACKET_CHECK(static_cast<u8*>(data), *size)) {
    _DECODER_REJECT(d, "ORMIX packet rejected");
    return 1;
  }
  _DECODE(d, static_cast<const u8*>(data));
  return 1;
}

u32 _DEC_OUTPUT(u32 m, u16* count) {
  if (m == kGVR_MSG_DEST_ADDED) ++*count;
  if (m == kGVR_MSG_DEST_LEFT && *count > 0) --*count;
  return 1;
}
u32 _DEC_AUDIO(u32 m, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t refcon, const QVT*, u32) {
  return _DEC_OUTPUT(m, &reinterpret_cast<OrmixDecoder*>(refcon)->audioDestinations);
}
u32 _DEC_VIDEO(u32 m, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t refcon, const QVT*, u32) {
  return _DEC_OUTPUT(m, &reinterpret_cast<OrmixDecoder*>(refcon)->videoDestinations);
}

void _DEC_STATUS(CLS_PIPE* pipe, i16 status, void* refcon) {
  auto* d = static_cast<OrmixDecoder*>(refcon);
  if (status == kCLS_PIPE_OPENED || status == kCLS_PIPE_REOPENED) {
    // After a connection or reconnection both outputs are described from the stored records, even
    // if the first packet brings only one description or none.
    d->describeBoth = 1;
    d->rejectLogged = 0;
  } else if (status == kCLS_PIPE_CONNECT_FAILED && pipe) {
    // A failed attempt is marked as broken, with the next try set three seconds after the time
    // QVT_GET_LAST gives.
    pipe->flags |= kCLS_PIPE_F_BROKEN;
    QVT_GET_LAST(&pipe->reconnectTime);
    QVT_ADD_SECONDS(&pipe->reconnectTime, 3);
  }
}

void _DECODER_START(OrmixDecoder* d) {
  MEM_OBJ_POOL_CREATE(&d->pool);
  d->poolMade = 1;
  // With no address set through 'CLSa' before this point there is no client, and the decoder works
  // only on packets from its router input.
  if (d->address.kind == 0) return;
  d->client = CLS_CLIENT_INIT(_MST_ORMIX_DECODER_DATA, nullptr, _DEC_STATUS, d);
  if (d->client) CLS_CLIENT_OPEN_ASYNC(d->client, &d->address);
}

// The client and the sockets go before the pool, since both can lead to _DECODE, which makes its
// blocks there.
void _DECODER_STOP(MST_TRANSCODER* node, OrmixDecoder* d) {
  if (d->client) CLS_CLIENT_KILL(d->client);
  d->client = nullptr;
  _MST_NODE_UNREGISTER_ALL(node);
  if (d->poolMade) MEM_OBJ_POOL_DISPOSE(&d->pool);
  d->poolMade = 0;
}

// ---- shared ----

const MstSocketPlan kIN = {kGVR_INPUT, 0, 0, "", nullptr, 0, nullptr, true, 0, 0, 0};
const MstSocketPlan kOUT = {kGVR_OUTPUT, 2, 0, "", nullptr, 0, nullptr, false, 0, 0, 0};

}  // namespace

void ORMIX_ALLOW_DEFAULTS(OrmixAllowList* list) {
  if (!list) return;
  std::memset(list, 0, sizeof *list);
  list->count = 2;
  list->entries[0].match = kORMIX_MATCH_THIS_MACHINE;
  list->entries[1].match = kORMIX_MATCH_PARTNER;
}

bool ORMIX_ALLOW_SET(const OrmixAllowList* list) {
  // The count is checked before the copy, so a refused list leaves the current one in force. A
  // count of 0 is accepted and then admits nobody.
  if (!list || list->count > kORMIX_ALLOW_MAX) return false;
  gAllow = *list;
  gAllowSet = true;
  return true;
}

void ORMIX_ALLOW_GET(OrmixAllowList* list) {
  if (list) *list = _ALLOW();
}

// The first matching entry admits the peer; a null pipe or a list without a match refuses it.
bool ORMIX_ALLOW_PIPE(const CLS_PIPE* pipe) {
  if (!pipe) return false;
  const OrmixAllowList& a = _ALLOW();
  for (u16 i = 0; i < a.count && i < kORMIX_ALLOW_MAX; ++i) {
    const OrmixAllowEntry& e = a.entries[i];
    switch (e.match) {
      case kORMIX_MATCH_THIS_MACHINE:
        if (CLS_PIPE_PEER_IS_THIS_MACHINE(pipe)) return true;
        break;
      case kORMIX_MATCH_PARTNER:
        if (pipe->partnerServer) return true;
        break;
      default:
        // Both sides are masked, so bits of ip outside the mask do not matter: mask 0xFFFFFF00
        // ignores the last octet. A peer whose address is 0 does not match this way.
        if (pipe->peerIp && (pipe->peerIp & e.mask) == (e.ip & e.mask)) return true;
        break;
    }
  }
  return false;
}

bool ORMIX_PACKET_SWAP(u8* p, u32 size) {
  if (!p || size < kORMIX_HEADER) return false;
  // A mark of 2 in the other byte order reads 0x02000000, far above 100, which tells the direction
  // of the conversion.
  const bool incoming = _GET(p, 0) > 100;
  // The description sizes are needed in host order: for an outgoing packet they are readable only
  // before the header is swapped, for an incoming one only after it.
  u32 sizes[2] = {_GET(p, 20), _GET(p, 24)};
  for (u32 at = 0; at < kORMIX_HEADER; at += 4) _PUT(p, at, _SWAP(_GET(p, at)));
  if (incoming) sizes[0] = _GET(p, 20), sizes[1] = _GET(p, 24);
  u32 at = kORMIX_HEADER;
  for (u32 descSize : sizes) {
    if (descSize == 0) continue;
    // at never exceeds size here, because the header was checked on entry and each description
    // before at moved past it, so the unsigned subtraction cannot wrap.
    if (descSize != u32(kDFF_DESC_SIZE) || size - at < descSize) return false;
    DEF_DATADESCRIPTION_SWIXEL(reinterpret_cast<DATADESCRIPTION*>(p + at));
    at += descSize;
  }
  return true;
}

// May change the packet: the other byte order is converted in place, and then the checks run on
// host-order values. A false answer can therefore leave a packet that is already partly or wholly
// converted.
bool ORMIX_PACKET_CHECK(u8* p, u32 size) {
  if (!p || size < kORMIX_HEADER) return false;
  if (_GET(p, 0) > 100 && !ORMIX_PACKET_SWAP(p, size)) return false;
  // With mark 1 the words at 4 to 16 are cleared, so _DECODE sees a mask and carried values of 0.
  if (_GET(p, 0) == 1)
    for (u32 at = 4; at <= 16; at += 4) _PUT(p, at, 0);
  const u32 audioDesc = _GET(p, 20), videoDesc = _GET(p, 24);
  // The sum is made in 64 bits so that huge sizes cannot wrap round to a matching total. A packet
  // with one description and 400 audio bytes must be 36 + 1276 + 400 = 1712 bytes long. Equality
  // also puts the descriptions read below inside the buffer.
  const u64 total = u64(kORMIX_HEADER) + audioDesc + videoDesc + _GET(p, 28) + _GET(p, 32);
  if (total != size) return false;
  u32 at = kORMIX_HEADER;
  for (u32 descSize : {audioDesc, videoDesc}) {
    if (descSize == 0) continue;
    if (descSize != u32(kDFF_DESC_SIZE)) return false;
    const auto* d = reinterpret_cast<const DATADESCRIPTION*>(p + at);
    // The lengths inside a description are checked against the fields that hold their bytes.
    if (d->size != kDFF_DESC_SIZE || d->settingsLength > sizeof d->settings || d->audioCodecLength < 0 ||
        u32(d->audioCodecLength) > sizeof d->audioCodecData)
      return false;
    at += descSize;
  }
  return true;
}

void ORMIX_MASK_REQUEST(u32 mask, u8 out[kORMIX_MASK_SIZE]) {
  const u32 words[4] = {1, mask, 0, 0};
  std::memcpy(out, words, sizeof words);
}

// Takes mask requests and ignores other codes; the data is freed on the way out whatever was
// decided. A null pipe skips the admission test, as there is no peer to look up.
u32 _MST_ORMIX_ENCODER_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  auto* e = static_cast<OrmixEncoder*>(refcon);
  if (code == kORMIX_MASK_CODE) {
    if (pipe && !e->admitted.Has(pipe)) {
      // Only admitted clients change what the stream carries.
    } else if (size != kORMIX_MASK_SIZE || !data) {
      // refusedLogged serves here as well, so a client sending bad requests is logged once per
      // connection.
      if (!pipe || !e->refusedLogged.Has(pipe)) {
        if (pipe) e->refusedLogged.Add(pipe);
        _LOG_PEER("_MST_ORMIX_ENCODER", pipe, "ORMIX mask request rejected");
      }
    } else {
      u32 n[4];
      std::memcpy(n, data, sizeof n);
      // A mark that does not read 1 is taken as the other byte order, in which 1 reads 0x01000000;
      // the mark itself is not used again and stays unswapped.
      if (n[0] != 1)
        for (int i = 1; i < 4; ++i) n[i] = _SWAP(n[i]);
      // The new mask goes out in the header of the following packets, for all receivers alike.
      e->mask = n[1];
      if (e->onChange && e->changeRefcon) e->onChange(n[1], n[2], n[3], e->changeRefcon);
    }
  }
  if (data) MEM_DISPOSE_PTR(&data);
  return 1;
}

// The network's way into _DECODE. Unlike _DEC_INPUT it lets the check convert the byte order in
// place, as the message belongs to this hook, which frees it at the end.
u32 _MST_ORMIX_DECODER_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* d = static_cast<OrmixDecoder*>(refcon);
  if (code == kORMIX_PACKET_CODE && data) {
    // With more than 24 entries still in the pipe's input list a sound packet is dropped
    // undecoded, which lets the decoder catch up; at exactly 24 it is still decoded.
    CLS_PIPE* pipe = d->client ? d->client->pipe : nullptr;
    if (!ORMIX_PACKET_CHECK(static_cast<u8*>(data), size))
      _DECODER_REJECT(d, "ORMIX packet rejected");
    else if (!(pipe && MEM_LLD_COUNT(pipe->inputList) > 24))
      _DECODE(d, static_cast<const u8*>(data));
  }
  if (data) MEM_DISPOSE_PTR(&data);
  return 1;
}

MST_NODE_ENTRY(_MST_ORMIX_ENCODER) {
  (void)refcon;
  auto* e = static_cast<OrmixEncoder*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "ORMIX Encoder", kMST_ORMIX_ENCODER, sizeof(OrmixEncoder));
    case kMST_MSG_REGISTERED:
      e->audioIn = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kIN, F("radi"), "ORMIX Encoder (A) #", _ENC_AUDIO, true));
      e->videoIn = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kIN, F("cvid"), "ORMIX Encoder (V) #", _ENC_VIDEO, true));
      e->output = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kOUT, F("orxf"), "ORMIX Encoder Out#", _ENC_OUTPUT, false));
      // Success needs all three sockets; _MST_NODE_UNREGISTER_ALL works from the node's table and
      // so does not depend on these pointers.
      return e->audioIn && e->videoIn && e->output;
    case kMST_MSG_INSTANTIATE:
      _ENCODER_START(e);
      return 1;
    case kMST_MSG_IDLE:
      if (e->server) CLS_SERVER_IDLE(e->server);
      return 1;
    case kMST_MSG_DESTROY:
      _ENCODER_STOP(node, e);
      return 1;
    case kMST_MSG_SET_PROPERTY:
      // For the other properties value is a pointer to the setting or a function, so 0 is refused;
      // for 'COMR' it is the refcon itself, where 0 is a legal value.
      if (!value && property != F("COMR")) return 0;
      switch (property) {
        case F("IPPO"): e->port = *reinterpret_cast<const u16*>(value); return 1;
        case F("Amsk"): e->mask = *reinterpret_cast<const u32*>(value); return 0;
        case F("Vu12"): e->vu12 = *reinterpret_cast<const u32*>(value); return 0;
        case F("Vu56"): e->vu56 = *reinterpret_cast<const u32*>(value); return 0;
        case F("nvrs"): e->onChange = reinterpret_cast<OrmixChangeFn>(value); return 1;
        case F("COMR"): e->changeRefcon = value; return 1;
        default: return 0;
      }
    default:
      return 1;
  }
}

MST_NODE_ENTRY(_MST_ORMIX_DECODER) {
  (void)refcon;
  auto* d = static_cast<OrmixDecoder*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "ORMIX Decoder", kMST_ORMIX_DECODER, sizeof(OrmixDecoder));
    case kMST_MSG_REGISTERED:
      d->input = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kIN, F("orxf"), "ORMIX Decoder #", _DEC_INPUT, true));
      d->audioOut = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kOUT, F("radi"), "ORMIX Decoder A#", _DEC_AUDIO, true));
      d->videoOut = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kOUT, F("cvid"), "ORMIX Decoder V#", _DEC_VIDEO, true));
      return d->input && d->audioOut && d->videoOut;
    case kMST_MSG_INSTANTIATE:
      _DECODER_START(d);
      return 1;
    case kMST_MSG_IDLE:
      if (d->client) CLS_CLIENT_IDLE(d->client);
      return 1;
    case kMST_MSG_DESTROY:
      _DECODER_STOP(node, d);
      return 1;
    case kMST_MSG_SET_PROPERTY:
      switch (property) {
        case F("CLSa"):
          // The address is copied, so the caller's record need not last. _DECODER_START reads it
          // once, when the node comes to life.
          if (value) std::memcpy(&d->address, reinterpret_cast<const void*>(value), sizeof(CLS_ADR));
          return 1;
        case F("nvrs"): d->onChange = reinterpret_cast<OrmixChangeFn>(value); return 1;
        case F("COMR"): d->changeRefcon = value; return 1;
        case F("Amsk"):
          // The decoder keeps no mask of its own: the request goes to the encoder, and the new
          // mask comes back in the packet headers, where _DECODE reports it through onChange.
          if (value && d->client) {
            u8 request[kORMIX_MASK_SIZE];
            ORMIX_MASK_REQUEST(*reinterpret_cast<const u32*>(value), request);
            CLS_CLIENT_SEND(d->client, request, kORMIX_MASK_CODE, kORMIX_MASK_SIZE);
          }
          return 1;
        default: return 0;
      }
    default:
      return 1;
  }
}
