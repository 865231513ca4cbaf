// The packet layer. A packet is one framework block: local bookkeeping, then its own wire image
// (44-byte header and payload), so writing never copies and a header is converted in place just
// before it goes out. Every header read from a peer is checked against the pipe's largest packet
// before anything is allocated for it, and reassembly, batches and decoding check every length
// again: a peer's numbers are never trusted with memory.
#include "net/cls_pad.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "framework/tools.h"
#include "framework/mem.h"
#include "framework/mem_crypt.h"
#include "framework/mem_huf.h"
#include "framework/mem_rle.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "net/cls.h"
#include "net/cls_pad_file.h"
#include "net/cls_pad_snd.h"
#include "net/cls_pad_stat.h"

namespace {

constexpr u32 kPREFIX = offsetof(CLS_PACKET, h);
constexpr u32 kCODING = kCLS_PAD_F_RLE | kCLS_PAD_F_HUFFMAN;

u32 _BE(u32 v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}

u8* _WIRE(CLS_PACKET* p) { return reinterpret_cast<u8*>(&p->h); }

void _LOG(const char* text, i32 code, const char* routine) { QV_CORE_ERROR_C(text, code, routine); }

// The detail of an input error: which peer sent it, then where it was found.
std::string _PEER_DETAIL(const CLS_PIPE* pipe, const char* routine) {
  if (!pipe->peerIp) return routine;
  Str255 dotted;
  CLS_IP2IPS(pipe->peerIp, dotted);
  return "peer " + std::string(reinterpret_cast<const char*>(dotted + 1), dotted[0]) + ", " + routine;
}

void _INPUT_LOG(const CLS_PIPE* pipe, const char* text, i32 code, const char* routine) {
  _CLS_PAD_INPUT_LOG(pipe, text, code, routine);
}

// What a queued or waiting packet holds of memory.
u32 _BYTES(const CLS_PACKET* p) { return kPREFIX + kCLS_PAD_HEADER + p->h.chunkSize; }

void _OUTPUT_LEFT(CLS_PIPE* pipe, u32 bytes) { pipe->outputBytes = pipe->outputBytes > bytes ? pipe->outputBytes - bytes : 0; }
void _INPUT_LEFT(CLS_PIPE* pipe, u32 bytes) { pipe->inputBytes = pipe->inputBytes > bytes ? pipe->inputBytes - bytes : 0; }

// Set by an input error, so that a pass reading on stops at once: the waiting bytes are gone.
bool gInputError = false;

// Payload bytes one packet of this pipe may carry (0 when it can carry none).
u32 _CAPACITY(u32 maxPacket) {
  if (maxPacket > 0xFFFF) maxPacket = 0xFFFF;  // reads and writes are 16-bit
  return maxPacket > kCLS_PAD_HEADER ? maxPacket - kCLS_PAD_HEADER : 0;
}

// A header from a peer, in host order: what it claims must fit this pipe before it is believed.
// A message has no more packets than bytes (an empty one has one), and an ordinary message stays
// within the largest the pipe's owner takes; file parts are held by file reception, not here.
bool _HEADER_OK(const CLS_PIPE* pipe, const CLS_PACKET_HEADER& h) {
  const bool file = h.flags & (kCLS_PAD_F_FILE_DATA | kCLS_PAD_F_FILE_RSRC);
  return h.magic == kCLS_PAD_MAGIC && h.chunkSize <= _CAPACITY(pipe->maxPacket) && h.index >= 1 &&
         h.index <= h.count && h.totalSize >= h.chunkSize && h.count <= (h.totalSize ? h.totalSize : 1) &&
         (file || !pipe->maxMessage || h.totalSize <= pipe->maxMessage);
}

CLS_PACKET* _FROM_HEADER(const CLS_PACKET_HEADER& h, const void* payload, CLS_PIPE* pipe) {
  CLS_PACKET* p = CLS_PAD_NEW_PACKET(h.chunkSize);
  if (!p) return nullptr;
  std::memcpy(&p->h, &h, kCLS_PAD_HEADER);
  std::memset(p->h.scratch, 0, sizeof p->h.scratch);
  if (payload && h.chunkSize) std::memcpy(CLS_PAD_PAYLOAD(p), payload, h.chunkSize);
  p->pipe = pipe;
  p->received = kCLS_PAD_HEADER + h.chunkSize;
  return p;
}

bool _ALIVE(CLS_PIPE* pipe, u32 id) { return CLS_PIPE_FROM_ID(id) == pipe; }

// ---- sending ----

bool _SAME_FOR_REPLACE(const CLS_PACKET* q, const CLS_PACKET* p) {
  return q->h.code == p->h.code && q->h.chunkSize == p->h.chunkSize && q->h.count == 1 && q->h.index == 1 &&
         (q->h.flags & ~u32(kCLS_PAD_F_BROADCAST)) == (p->h.flags & ~u32(kCLS_PAD_F_BROADCAST));
}

// Takes the packet: it is queued, or its payload went into a waiting copy and it is freed.
void _CLS_PAD_INSERT_IN_QUE(void** queue, CLS_PACKET* p, u8 urgent, u8 replace, CLS_PAD_COMPARE compare) {
  auto*& head = *reinterpret_cast<CLS_PACKET**>(queue);
  const bool multi = p->h.count > 1;
  if (replace && multi && p->h.index == 1) {
    CLS_PACKET* old = head;
    while (old && !(old->h.code == p->h.code && old->h.index == 1)) old = old->next;
    if (old) {
      // The older copy and the rest of it still waiting: the first packet of each later index.
      const u32 code = old->h.code, total = old->h.totalSize, count = old->h.count;
      std::vector<bool> seen(count + 1 > 1 ? count + 1 : 2, false);
      CLS_PACKET* q = old->next;
      if (old->pipe && queue == &old->pipe->outputQueue) _OUTPUT_LEFT(old->pipe, _BYTES(old));
      MEM_LLD_DELETE(old, queue);
      while (q) {
        CLS_PACKET* next = q->next;
        if (q->h.code == code && q->h.totalSize == total && q->h.index >= 2 && q->h.index <= count &&
            !seen[q->h.index]) {
          seen[q->h.index] = true;
          if (q->pipe && queue == &q->pipe->outputQueue) _OUTPUT_LEFT(q->pipe, _BYTES(q));
          MEM_LLD_DELETE(q, queue);
        }
        q = next;
      }
    }
  } else if (replace && !multi) {
    // Only a whole single-packet message of the same kind takes the new payload: never one chunk
    // of a longer message, never one coded or scrambled differently.
    const bool plain = !(p->h.flags & (kCODING | kCLS_PAD_F_SCRAMBLED));
    if (plain || !compare) {
      for (CLS_PACKET* q = head; q; q = q->next) {
        if (!_SAME_FOR_REPLACE(q, p)) continue;
        if (plain && compare && !compare(p->h.code, CLS_PAD_PAYLOAD(q), CLS_PAD_PAYLOAD(p))) continue;
        if (p->h.chunkSize) std::memcpy(CLS_PAD_PAYLOAD(q), CLS_PAD_PAYLOAD(p), p->h.chunkSize);
        MEM_DISPOSE_PTR(&p);
        return;
      }
    }
  }
  if (!head) QV_CORE_YIELD_NO_SLEEP();
  if (p->pipe && queue == &p->pipe->outputQueue) p->pipe->outputBytes += _BYTES(p);
  if (urgent && !multi)
    MEM_LLD_LINK_BEFORE(p, queue);
  else
    MEM_LLD_LINK_END(p, queue);
}

CLS_PACKET* _MAKE_PACKET(CLS_PIPE* pipe, u32 code, u32 flags, u32 total, u32 chunk, u32 count, u32 index,
                         const void* payload) {
  CLS_PACKET* p = CLS_PAD_NEW_PACKET(chunk);
  if (!p) return nullptr;
  p->pipe = pipe;
  p->h.magic = kCLS_PAD_MAGIC;
  p->h.code = code;
  p->h.flags = flags;
  p->h.totalSize = total;
  p->h.chunkSize = chunk;
  p->h.count = count;
  p->h.index = index;
  if (chunk && payload) std::memcpy(CLS_PAD_PAYLOAD(p), payload, chunk);
  return p;
}

bool _CLS_PAD_MAKE(void** queue, CLS_PIPE* pipe, const void* data, u32 size, u32 code, u16 maxPacket,
                   u8 broadcast, u8 urgent, u8 replace, CLS_PAD_COMPARE compare) {
  if (!queue || !pipe) return false;
  const u32 bcast = broadcast ? u32(kCLS_PAD_F_BROADCAST) : 0;
  // No data or no bytes of it: an empty message, so that the call never reports a send that puts
  // nothing on the wire.
  if (!data || size == 0) {
    CLS_PACKET* p = _MAKE_PACKET(pipe, code, kCLS_PAD_F_EMPTY | bcast, 0, 0, 1, 1, nullptr);
    if (!p) return false;
    _CLS_PAD_INSERT_IN_QUE(queue, p, urgent, replace, compare);
    return true;
  }
  const u32 capacity = _CAPACITY(maxPacket);
  if (capacity == 0) return false;
  const u8* sent = static_cast<const u8*>(data);
  u32 sentSize = size;
  u32 flags = bcast;
  void* coded = nullptr;
  const u32 method = (pipe->flags >> 12) & 3;
  if (method == 1 || method == 2) {
    u32 codedSize = 0;
    u32 r = method == 1 ? MEM_RLE_ENCODE(data, size, &coded, &codedSize)
                        : MEM_HUF_ENCODE(data, size, &coded, &codedSize);
    if (r == kMEM_CODEC_DONE && coded && codedSize < size) {
      sent = static_cast<const u8*>(coded);
      sentSize = codedSize;
      flags |= method == 1 ? u32(kCLS_PAD_F_RLE) : u32(kCLS_PAD_F_HUFFMAN);
    } else {
      MEM_DISPOSE_PTR(&coded);
    }
    CLS_PAD_STAT_COMPRESSION(pipe, 1, size, sentSize);
  }
  if (pipe->flags & kCLS_PIPE_F_MSG_SCRAMBLE) flags |= kCLS_PAD_F_SCRAMBLED;
  const u32 count = (sentSize + capacity - 1) / capacity;
  bool ok = true;
  u32 offset = 0;
  for (u32 index = 1; index <= count; ++index) {
    const u32 n = sentSize - offset < capacity ? sentSize - offset : capacity;
    CLS_PACKET* p = _MAKE_PACKET(pipe, code, flags, sentSize, n, count, index, sent + offset);
    if (!p) {
      ok = false;
      break;
    }
    if (flags & kCLS_PAD_F_SCRAMBLED) MEM_ENCRYPT(CLS_PAD_PAYLOAD(p), i32(n));
    _CLS_PAD_INSERT_IN_QUE(queue, p, urgent, replace, compare);
    offset += n;
  }
  MEM_DISPOSE_PTR(&coded);
  return ok;
}

// ---- writing ----

void _TO_WIRE(CLS_PACKET* p) {
  if (p->wireOrder) return;
  std::memset(p->h.scratch, 0, sizeof p->h.scratch);
  CLS_PAD_SWIXEL_HEADER(&p->h);
  p->wireOrder = 1;
}

void _TO_HOST(CLS_PACKET* p) {
  if (!p->wireOrder) return;
  CLS_PAD_SWIXEL_HEADER(&p->h);
  p->wireOrder = 0;
}

// Several small waiting packets in one: only whole single-packet messages ride in a batch, and a
// multi-packet message at the front stops batching so that its chunks keep their order.
bool _CLS_PROCESS_ENCAPSULATE_PACKETS(CLS_PIPE* pipe) {
  const u32 maxPacket = pipe->maxPacket > 0xFFFF ? 0xFFFF : pipe->maxPacket;
  if (maxPacket < kCLS_PAD_HEADER + 1) return false;
  u32 used = kCLS_PAD_HEADER, n = 0;
  for (auto* q = static_cast<CLS_PACKET*>(pipe->outputQueue); q; q = q->next) {
    if (q->h.chunkSize < q->h.totalSize) return false;
    if (q->h.code == 0) break;  // bare bytes have no header to travel in a batch
    if (used + q->h.chunkSize + kCLS_PAD_HEADER > maxPacket) break;
    used += q->h.chunkSize + kCLS_PAD_HEADER;
    ++n;
  }
  if (n < 2) return false;
  CLS_PACKET* batch = _MAKE_PACKET(pipe, kCLS_BATCH_CODE, kCLS_PAD_F_BATCH, used - kCLS_PAD_HEADER,
                                   used - kCLS_PAD_HEADER, 1, 1, nullptr);
  if (!batch) return false;
  u8* out = CLS_PAD_PAYLOAD(batch);
  for (u32 i = 0; i < n; ++i) {
    auto* q = static_cast<CLS_PACKET*>(pipe->outputQueue);
    const u32 len = kCLS_PAD_HEADER + q->h.chunkSize;
    _OUTPUT_LEFT(pipe, _BYTES(q));
    _TO_WIRE(q);
    std::memcpy(out, _WIRE(q), len);
    out += len;
    MEM_LLD_DELETE(q, &pipe->outputQueue);
  }
  pipe->packetOut = batch;
  CLS_PAD_STAT_PACK_ENCAPSULATED(pipe, 1, n - 1);
  return true;
}

void _WRITE(CLS_PIPE* pipe, CLS_PACKET* p) {
  const bool bare = p->h.code == 0;
  p->sendLength = p->h.chunkSize + (bare ? 0 : kCLS_PAD_HEADER);
  _TO_WIRE(p);
  if (pipe->flags & kCLS_PIPE_F_SAME_MACHINE) {
    if (_CLS_PROCESS_PIPE_OUT_LOCAL(pipe)) {
      p->written = 1;
      CLS_PAD_STAT_PACK_SENT(pipe, p->sendLength);
    } else {
      _TO_HOST(p);
    }
    return;
  }
  const u32 id = pipe->id;
  _CLS_PIPE_STATUS(pipe, kCLS_PIPE_PACKET_NEXT);
  if (!_ALIVE(pipe, id) || pipe->packetOut != p) return;
  u16 n = u16(p->sendLength);
  const u8* from = bare ? CLS_PAD_PAYLOAD(p) : _WIRE(p);
  if (n && pipe->write && pipe->write(pipe, from, &n)) {
    // The transport has the whole packet now (it sends any rest itself).
    p->written = 1;
    CLS_PAD_STAT_PACK_SENT(pipe, p->sendLength);
  } else if (n == 0 && p->sendLength == 0) {
    p->written = 1;  // a bare message without bytes: nothing to send
  } else {
    _TO_HOST(p);
  }
}

// ---- reading ----

void _INPUT_ERROR(CLS_PIPE* pipe) {
  CLS_PIPE_FLUSH(pipe);
  MEM_DISPOSE_PTR(&pipe->packetIn);
  CLS_PAD_DISPOSE(&pipe->inputList);
  pipe->inputBytes = 0;
  pipe->partialInput = 0;
  gInputError = true;
}

// Reads and checks a header; false after an error (already handled).
bool _CLS_PROCESS_PIPE_IN_NEW_PACKET(CLS_PIPE* pipe) {
  CLS_PACKET_HEADER h;
  u16 n = kCLS_PAD_HEADER;
  const bool serial = pipe->kind == kCLS_PIPE_SERIAL;
  if (!CLS_PIPE_READ(pipe, &h, &n) || n != kCLS_PAD_HEADER) {
    if (!serial) {
      _INPUT_LOG(pipe, "PAD Input error, Read Error", -3000, "_CLS_PROCESS_PIPE_IN_NEW_PACKET");
      CLS_PIPE_CLOSE(pipe);
    }
    _INPUT_ERROR(pipe);
    return false;
  }
  CLS_PAD_SWIXEL_HEADER(&h);
  if (!_HEADER_OK(pipe, h)) {
    if (!serial) {
      CLS_PAD_SWIXEL_HEADER(&h);
      Str255 where, detail;
      QV_PSTR_FROM_C(where, "PAD Input error (Missed data)");
      QV_PSTR_FROM_C(detail, _PEER_DETAIL(pipe, "_CLS_PROCESS_PIPE_IN_NEW_PACKET").c_str());
      QV_CORE_DEBUG(where, -3000, detail, &h, kCLS_PAD_HEADER);
    }
    _INPUT_ERROR(pipe);
    return false;
  }
  CLS_PACKET* p = _FROM_HEADER(h, nullptr, pipe);
  if (!p) {
    _INPUT_LOG(pipe, "PAD Input error, MEM Error", -3000, "_CLS_PROCESS_PIPE_IN_NEW_PACKET");
    _INPUT_ERROR(pipe);
    return false;
  }
  p->received = kCLS_PAD_HEADER;
  pipe->packetIn = p;
  return true;
}

void _UNPACK_BATCH(CLS_PACKET* batch, CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook,
                   void* refcon) {
  const u8* base = CLS_PAD_PAYLOAD(batch);
  const u32 limit = batch->h.chunkSize;  // the bytes actually there
  const u32 id = pipe->id;
  u32 offset = 0, taken = 0;
  while (offset < limit && taken < kCLS_PAD_BATCH_MAX) {
    CLS_PACKET_HEADER h;
    bool ok = limit - offset >= kCLS_PAD_HEADER;
    if (ok) {
      std::memcpy(&h, base + offset, kCLS_PAD_HEADER);
      CLS_PAD_SWIXEL_HEADER(&h);
      ok = _HEADER_OK(pipe, h) && h.chunkSize <= limit - offset - kCLS_PAD_HEADER;
    }
    if (!ok) {
      _INPUT_LOG(pipe, "Decapsulation Error", -1, "_CLS_PROCESS_PIPE_IN_COMPLETE");
      break;
    }
    CLS_PACKET* inner = _FROM_HEADER(h, base + offset + kCLS_PAD_HEADER, pipe);
    offset += kCLS_PAD_HEADER + h.chunkSize;
    if (!inner) break;
    ++taken;
    gInputError = false;
    _CLS_PROCESS_PIPE_IN_COMPLETE(inner, pipe, dataHook, fileHook, refcon);
    if (!_ALIVE(pipe, id) || gInputError) break;
  }
  if (taken && _ALIVE(pipe, id)) CLS_PAD_STAT_PACK_ENCAPSULATED(pipe, 0, taken - 1);
  MEM_DISPOSE_PTR(&batch);
}

// ---- delivering ----

void _OFFER(CLS_PIPE* pipe, u32 code, void* data, u32 size, CLS_DATA_HOOK dataHook, void* refcon) {
  if (!dataHook) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  // A chain entry may remove itself (or others) while it runs: work from a copy and call only the
  // entries still installed.
  std::vector<CLS_PIPE_CHAIN> chain(pipe->chain, pipe->chain + pipe->chainCount);
  for (const CLS_PIPE_CHAIN& e : chain) {
    if (e.flag != 0) continue;
    bool installed = false;
    for (u32 i = 0; i < pipe->chainCount && !installed; ++i)
      installed = pipe->chain[i].fn == e.fn && pipe->chain[i].refcon == e.refcon;
    if (!installed) continue;
    if (u8(e.fn(e.refcon, code, data, size, pipe)) != 0) return;
  }
  CLS_PAD_STAT_PACK_DELIVERED(pipe, size);
  dataHook(refcon, code, data, size, pipe);
}

void _MISSING(void** inputList, CLS_PIPE* pipe) {
  _INPUT_LOG(pipe, "Missing Packet in PAD", -2998, "CLS_PAD_CHECK");
  CLS_PAD_DISPOSE(inputList);
  if (inputList == &pipe->inputList) pipe->inputBytes = 0;
}

// The message of the last packet `last`, its packets collected from the list and checked to add up
// to its total before any block of that size is made. NULL with *ok false when it does not.
void* _ASSEMBLE(void** inputList, CLS_PACKET* last, u32* size, bool* ok) {
  *ok = false;
  const u32 count = last->h.count, total = last->h.totalSize, code = last->h.code;
  if (MEM_LLD_COUNT(*inputList) < count) return nullptr;
  std::vector<CLS_PACKET*> slot(count + 1, nullptr);
  for (auto* q = static_cast<CLS_PACKET*>(*inputList); q; q = q->next) {
    if (q->pipe == last->pipe && q->h.code == code && q->h.totalSize == total && q->h.index <= count &&
        !slot[q->h.index])
      slot[q->h.index] = q;
  }
  u64 sum = 0;
  for (u32 i = 1; i <= count; ++i) {
    if (!slot[i]) return nullptr;
    sum += slot[i]->h.chunkSize;
    if (sum > total) return nullptr;
  }
  if (sum != total) return nullptr;
  auto* data = static_cast<u8*>(MEM_NEW_PTR(total, kMEM_PTR));
  if (!data) return nullptr;
  u32 at = 0;
  for (u32 i = 1; i <= count; ++i) {
    CLS_PACKET* q = slot[i];
    const u32 n = q->h.chunkSize;
    if (q->h.flags & kCLS_PAD_F_SCRAMBLED) MEM_DECRYPT(CLS_PAD_PAYLOAD(q), i32(n));
    std::memcpy(data + at, CLS_PAD_PAYLOAD(q), n);
    at += n;
    if (inputList == &q->pipe->inputList) _INPUT_LEFT(q->pipe, _BYTES(q));
    MEM_LLD_DELETE(q, inputList);
  }
  *size = total;
  *ok = true;
  return data;
}

void _CLS_PAD_DELIVER_DATA(void** inputList, CLS_PACKET* last, CLS_PIPE* pipe, CLS_DATA_HOOK dataHook,
                           void* refcon) {
  const u32 code = last->h.code, flags = last->h.flags;
  void* data = nullptr;
  u32 size = 0;
  if (last->h.count == 1) {
    if (inputList == &pipe->inputList) _INPUT_LEFT(pipe, _BYTES(last));
    MEM_LLD_UNLINK(last, inputList);
    if ((flags & kCLS_PAD_F_EMPTY) || (last->h.chunkSize == 0 && last->h.totalSize == 0)) {
      MEM_DISPOSE_PTR(&last);
      _OFFER(pipe, code, nullptr, 0, dataHook, refcon);
      return;
    }
    if (last->h.chunkSize != last->h.totalSize) {
      MEM_DISPOSE_PTR(&last);
      _MISSING(inputList, pipe);
      return;
    }
    size = last->h.chunkSize;
    void* block = last;
    MEM_MOVE(CLS_PAD_PAYLOAD(last), block, size);
    if (!MEM_SET_SIZE_PTR(&block, size)) {
      MEM_DISPOSE_PTR(&block);
      return;
    }
    data = block;
    if (flags & kCLS_PAD_F_SCRAMBLED) MEM_DECRYPT(data, i32(size));
  } else {
    bool ok = false;
    data = _ASSEMBLE(inputList, last, &size, &ok);
    if (!ok) {
      _MISSING(inputList, pipe);
      return;
    }
  }
  if (flags & kCODING) {
    void* decoded = nullptr;
    u32 decodedSize = 0;
    u32 r = (flags & kCLS_PAD_F_RLE) ? MEM_RLE_DECODE(data, size, &decoded, &decodedSize)
                                     : MEM_HUF_DECODE(data, size, &decoded, &decodedSize);
    if (r == kMEM_CODEC_DONE && decodedSize <= kMEM_CODEC_MAX_LENGTH) {
      CLS_PAD_STAT_COMPRESSION(pipe, 0, size, decodedSize);
      MEM_DISPOSE_PTR(&data);
      data = decoded;
      size = decodedSize;
      if (size == 0) MEM_DISPOSE_PTR(&data);
    } else if (r != kMEM_CODEC_NOT_CODED) {
      MEM_DISPOSE_PTR(&decoded);
      MEM_DISPOSE_PTR(&data);
      _INPUT_LOG(pipe, "PAD Input error, message does not decode", -3000, "CLS_PAD_CHECK");
      return;  // a message that does not decode is dropped
    }
  }
  _OFFER(pipe, code, data, size, dataHook, refcon);
}

}  // namespace

void _CLS_PAD_INPUT_LOG(const CLS_PIPE* pipe, const char* text, i32 code, const char* routine) {
  QV_CORE_ERROR_C(text, code, _PEER_DETAIL(pipe, routine).c_str());
}

void CLS_PAD_SWIXEL_HEADER(CLS_PACKET_HEADER* h) {
  if (!h) return;
  h->magic = _BE(h->magic);
  h->code = _BE(h->code);
  h->flags = _BE(h->flags);
  h->totalSize = _BE(h->totalSize);
  h->chunkSize = _BE(h->chunkSize);
  h->count = _BE(h->count);
  h->index = _BE(h->index);
}

bool CLS_PAD_HEADER_OK(const CLS_PIPE* pipe, const CLS_PACKET_HEADER* h) { return pipe && h && _HEADER_OK(pipe, *h); }

CLS_PACKET* CLS_PAD_NEW_PACKET(u32 chunk) {
  return static_cast<CLS_PACKET*>(MEM_NEW_PTR(kPREFIX + kCLS_PAD_HEADER + chunk, kMEM_CLEAR));
}

bool CLS_PAD_MAKE(void** queue, CLS_PIPE* pipe, const void* data, u32 size, u32 code, u16 maxPacket,
                  u8 broadcast) {
  return _CLS_PAD_MAKE(queue, pipe, data, size, code, maxPacket, broadcast, 0, 0, nullptr);
}

bool CLS_PAD_MAKE_EXTENDED(void** queue, CLS_PIPE* pipe, const void* data, u32 size, u32 code, u16 maxPacket,
                           u8 broadcast, u8 urgent, u8 replace, CLS_PAD_COMPARE compare) {
  return _CLS_PAD_MAKE(queue, pipe, data, size, code, maxPacket, broadcast, urgent, replace, compare);
}

bool _CLS_PAD_MAKE_SINGLE(void** queue, CLS_PIPE* pipe, const void* data, u32 size, u32 code, u32 flags,
                          u8 urgent, u8 replace) {
  if (!queue || !pipe || size > _CAPACITY(pipe->maxPacket) || (size && !data)) return false;
  CLS_PACKET* p = _MAKE_PACKET(pipe, code, flags, size, size, 1, 1, data);
  if (!p) return false;
  _CLS_PAD_INSERT_IN_QUE(queue, p, urgent, replace, nullptr);
  return true;
}

void CLS_PAD_DISPOSE(void** queue) {
  if (queue) MEM_LLD_DISPOSE(queue);
}

bool CLS_PROCESS_PIPE_OUT_PACKETS(CLS_PIPE* pipe, CLS_DATA_HOOK, CLS_FILE_HOOK, void*) {
  if (!pipe) return false;
  if (!CLS_PIPE_IS_OPEN(pipe)) {
    MEM_DISPOSE_PTR(&pipe->packetOut);
    return false;
  }
  const u32 id = pipe->id;
  bool any = false;
  auto* p = static_cast<CLS_PACKET*>(pipe->packetOut);
  if (p && p->written) {
    const bool local = pipe->flags & kCLS_PIPE_F_SAME_MACHINE;
    const i16 state = local ? 0 : (pipe->writeDone ? pipe->writeDone(pipe) : 0);
    if (!_ALIVE(pipe, id)) return false;
    if (state == 1) return false;
    if (state < 0) {
      // The transport had taken every byte of the packet; what reached the peer cannot be told,
      // and sending it again would put bytes twice into the stream. The packet is given up.
      _LOG("PAD Data out _DONEWRITE error, retrying", -2999, "CLS_PROCESS_PIPE_OUT_PACKETS");
      ++pipe->writeRetries;
    } else {
      pipe->writeRetries = 0;
    }
    MEM_DISPOSE_PTR(&pipe->packetOut);
    any = true;
    if (state == 0 && !local) {
      _CLS_PIPE_STATUS(pipe, kCLS_PIPE_PACKET_WRITTEN);
      if (!_ALIVE(pipe, id)) return true;
    }
  }
  if (!pipe->packetOut && CLS_PIPE_IS_OPEN(pipe) && !(pipe->flags & kCLS_PIPE_F_CLOSING) && pipe->outputQueue) {
    bool batched = (pipe->flags & kCLS_PIPE_F_BATCHING) && _CLS_PROCESS_ENCAPSULATE_PACKETS(pipe);
    if (!batched) {
      auto* head = static_cast<CLS_PACKET*>(pipe->outputQueue);
      _OUTPUT_LEFT(pipe, _BYTES(head));
      MEM_LLD_UNLINK(head, &pipe->outputQueue);
      pipe->packetOut = head;
    }
    if (!pipe->outputQueue) {
      _CLS_PIPE_STATUS(pipe, kCLS_PIPE_QUEUE_EMPTY);
      if (!_ALIVE(pipe, id)) return true;
    }
  }
  p = static_cast<CLS_PACKET*>(pipe->packetOut);
  if (p && !p->written && CLS_PIPE_IS_OPEN(pipe)) {
    _WRITE(pipe, p);
    if (_ALIVE(pipe, id) && pipe->packetOut == p && p->written) any = true;
  }
  return any;
}

bool CLS_PROCESS_PIPE_IN_PACKETS(CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, void* refcon) {
  if (!pipe) return false;
  u16 waiting = 0;
  if (!CLS_PIPE_COUNT(pipe, &waiting)) {
    MEM_DISPOSE_PTR(&pipe->packetIn);
    pipe->partialInput = 0;
    return false;
  }
  const u32 id = pipe->id;
  bool any = false, whole = false;
  while (waiting > 0) {
    if (!pipe->packetIn) {
      if (waiting < kCLS_PAD_HEADER) break;  // the rest of the header is still on its way
      if (!_CLS_PROCESS_PIPE_IN_NEW_PACKET(pipe)) return false;
      waiting = u16(waiting - kCLS_PAD_HEADER);
      any = true;
    }
    auto* p = static_cast<CLS_PACKET*>(pipe->packetIn);
    const u32 full = kCLS_PAD_HEADER + p->h.chunkSize;
    // What has arrived may end right after a header: its body comes with a later count.
    if (p->received < full && waiting == 0) break;
    if (p->received < full) {
      const u32 missing = full - p->received;
      u16 n = u16(missing < waiting ? missing : waiting);
      if (!CLS_PIPE_READ(pipe, _WIRE(p) + p->received, &n) || n == 0) {
        _INPUT_LOG(pipe, "PAD Data error, Read Error.", -3000, "CLS_PROCESS_PIPE_IN_PACKETS");
        _INPUT_ERROR(pipe);
        return false;
      }
      p->received += n;
      waiting = u16(waiting - n);
      any = true;
    }
    if (p->received == full) {
      pipe->packetIn = nullptr;
      gInputError = false;
      whole = true;
      _CLS_PROCESS_PIPE_IN_COMPLETE(p, pipe, dataHook, fileHook, refcon);
      if (!_ALIVE(pipe, id)) return true;
      if (gInputError) return false;
    }
  }
  // What stays is part of a packet: from the last whole packet (or the first byte after a quiet
  // time) it has a keep-alive period to become whole.
  const bool partial = pipe->packetIn || waiting > 0;
  if (partial && (!pipe->partialInput || whole)) pipe->partialMark = TIMEOUT_MARK(0, pipe->keepAlive ? pipe->keepAlive : 60);
  pipe->partialInput = partial;
  return any;
}

void _CLS_PROCESS_PIPE_IN_COMPLETE(CLS_PACKET* p, CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook,
                                   void* refcon) {
  if (!p || !pipe) {
    MEM_DISPOSE_PTR(&p);
    return;
  }
  _CLS_PAD_SIGN_OF_LIFE(pipe);
  const u32 code = p->h.code, flags = p->h.flags;
  if (code == kCLS_BATCH_CODE && (flags & kCLS_PAD_F_BATCH)) {
    _UNPACK_BATCH(p, pipe, dataHook, fileHook, refcon);
  } else if (code == kCLS_POLL_CODE && (flags & (kCLS_PAD_F_POLL_REQUEST | kCLS_PAD_F_POLL_REPLY))) {
    _CLS_PAD_RECEIVE_POLL(p, pipe);
  } else if (flags & kCLS_PAD_F_CLOSE) {
    pipe->flags |= kCLS_PIPE_F_CLOSING;
    MEM_DISPOSE_PTR(&p);
    _CLS_PIPE_CLEANUP(pipe);
  } else if (flags & kCLS_PAD_F_CONFIG) {
    _CLS_PAD_RECEIVE_CONFIG(p, pipe);
  } else if (flags & kCLS_PAD_F_FILE_DATA) {
    if (p->h.index == 1)
      _CLS_PROCESS_PIPE_IN_FILE_PACKET_START(p, pipe, fileHook, refcon);
    else
      _CLS_PROCESS_PIPE_IN_FILE_PACKET_DFRK(p, pipe, fileHook, refcon);
  } else if (flags & kCLS_PAD_F_FILE_RSRC) {
    _CLS_PROCESS_PIPE_IN_FILE_PACKET_RFRK(p, pipe, fileHook, refcon);
  } else if (flags & kCLS_PAD_F_SYSTEM) {
    _CLS_PAD_RECEIVE_PRIV_MSG(p, pipe);
  } else {
    MEM_LLD_LINK_END(p, &pipe->inputList);
    pipe->inputBytes += _BYTES(p);
    if (pipe->inputLimit && pipe->inputBytes > pipe->inputLimit) {
      // More waiting for reassembly than the owner lets one peer hold: dropped as after a bad
      // header, and the stream starts over.
      _INPUT_LOG(pipe, "PAD Input error, too much input waiting", -3000, "_CLS_PROCESS_PIPE_IN_COMPLETE");
      _INPUT_ERROR(pipe);
    }
  }
}

bool CLS_PAD_CHECK(void** inputList, CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, void* refcon) {
  if (!inputList || !pipe) return false;
  CLS_PACKET* last = nullptr;
  for (auto* q = static_cast<CLS_PACKET*>(*inputList); q; q = q->next) {
    if (q->h.magic != kCLS_PAD_MAGIC) {
      SYS_BEEP(1);
      if (inputList == &pipe->inputList) _INPUT_LEFT(pipe, _BYTES(q));
      MEM_LLD_DELETE(q, inputList);
      return false;
    }
    if (q->pipe == pipe && q->h.index == q->h.count) {
      last = q;
      break;
    }
  }
  if (!last) return false;
  _CLS_PAD_DELIVER_DATA(inputList, last, pipe, dataHook, refcon);
  return true;
}

namespace {

// A whole message of the pipe's waits in its input list (its last packet has come).
bool _WHOLE_MESSAGE_WAITS(const CLS_PIPE* pipe) {
  for (auto* q = static_cast<const CLS_PACKET*>(pipe->inputList); q; q = q->next)
    if (q->pipe == pipe && q->h.index == q->h.count) return true;
  return false;
}

}  // namespace

bool CLS_PROCESS_PIPE_PACKETS(CLS_PIPE* pipe, CLS_DATA_HOOK dataHook, CLS_FILE_HOOK fileHook, void* refcon) {
  if (!pipe) return false;
  const u32 id = pipe->id;
  bool any = CLS_PROCESS_PIPE_IN_PACKETS(pipe, dataHook, fileHook, refcon);
  if (!_ALIVE(pipe, id)) return true;
  if (pipe->inputList && dataHook) {
    any |= CLS_PAD_CHECK(&pipe->inputList, pipe, dataHook, refcon);
    if (!_ALIVE(pipe, id)) return true;
    // One message a pass: when a packed batch or a burst left another whole one behind, the
    // owner's loop must come round again at once rather than sleep with it undelivered (the
    // socket has nothing new to wake it).
    if (_WHOLE_MESSAGE_WAITS(pipe)) QV_CORE_YIELD_NO_SLEEP();
  }
  if (CLS_PIPE_IS_OPEN(pipe) && (pipe->flags & kCLS_PIPE_F_KEEPALIVE)) {
    _CLS_PAD_KEEPALIVE(pipe);
    if (!_ALIVE(pipe, id)) return true;
  }
  any |= CLS_PROCESS_PIPE_OUT_PACKETS(pipe, dataHook, fileHook, refcon);
  if (!_ALIVE(pipe, id)) return true;
  if ((pipe->flags & kCLS_PIPE_F_CLOSING) && !pipe->packetOut) {
    _CLS_PIPE_CLEANUP(pipe);
    pipe->flags &= ~u32(kCLS_PIPE_F_CLOSING);
  }
  return any;
}
