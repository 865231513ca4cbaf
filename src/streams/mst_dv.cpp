// The DV nodes and the stream writer: the DV demultiplexer and multiplexer, and any stream into a
// media file. All three run on the main thread and hold only queued block references between calls.
#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "media/dv_std.h"
#include "streams/mst_nodes.h"

namespace {

// The array reference of length five accepts just a four-letter literal with its terminator. Being
// constexpr, the result can serve as a case label, which _STOR_PROPERTY relies on.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// A damaged frame is logged once per node (a broken stream would otherwise log every frame).
void _REFUSED(u8* logged, const char* text, u32 size) {
  if (*logged) return;
  *logged = 1;
  // The longest text, "4294967295 bytes", takes 17 bytes with its terminator.
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%u bytes", size);
  QV_CORE_ERROR_C(text, -1, bytes);
}

// ---- DV demultiplexer ----

struct DvDemux {
  GVR_SOCKET* input;
  GVR_SOCKET* audio;
  GVR_SOCKET* video;
  // Set by each input description and cleared once the audio output has been described, which
  // waits for the first extracted frame.
  u8 audioPending;
  // Connected destinations per output; _DEMUX_FRAME skips the whole branch of an output whose
  // count is zero.
  u16 audioDestinations;
  u16 videoDestinations;
  DATADESCRIPTION inputDesc;
  DATADESCRIPTION audioDesc;
  DATADESCRIPTION videoDesc;
  u8 refusedLogged;
};

// Sends one DV frame out twice: its sound as a block of samples, then the frame itself with
// silenced audio. Each output gets its own new block, so neither keeps a pointer into the caller's
// frame.
void _DEMUX_FRAME(DvDemux* d, const u8* frame, u32 size, const QVT* stamp) {
  // The frame's header decides how much the helpers read and write: a block shorter than the
  // frame it claims to be is damaged, and dropped.
  if (!DV_STD_FRAME_BYTES(frame, size)) {
    _REFUSED(&d->refusedLogged, "[DV DEMUX] DV block shorter than its frame", size);
    return;
  }
  // The stamped flag is set just when a stamp exists, so receivers are not told to read a null
  // pointer.
  const u32 flags = kGVR_PUSH_STD | (stamp ? u32(kGVR_PUSH_STAMPED) : 0u);
  MEMOBJPOOL* pool = GVR_SOCKET_GET_POOL();
  if (d->audioDestinations > 0) {
    // The samples are carried inside the frame, so a block of the frame's size is room enough. If
    // it can't be allocated, the video of this frame is skipped too.
    MEMOBJ* block = MEM_OBJ_NEW(pool, size, kMEM_PTR);
    if (!block) return;
    u8* out = static_cast<u8*>(MEM_OBJ_GET_BASE(block));
    // Clearing first means that bytes the extraction leaves alone play as silence.
    std::memset(out, 0, size);
    // The audio description is handed to the helper just while one is pending. For later frames
    // audioDesc keeps its values, and the used size below is still taken from it.
    DV_STD_EXTRACT_AUDIO_SAMPLES(false, const_cast<u8*>(frame), size, reinterpret_cast<u16*>(out), nullptr, nullptr,
                                 &d->inputDesc, d->audioPending ? &d->audioDesc : nullptr);
    // Clamped, since the block holds no more than size bytes.
    const u32 used = d->audioDesc.audioBytesPerFrame <= size ? d->audioDesc.audioBytesPerFrame : size;
    MEM_OBJ_SET_ACTUAL_SIZE(block, used);
    if (d->audioPending) {
      // The description has to go out before the first samples, so that the destinations know the
      // format of what they receive.
      GVR_SOCKET_DESCRIBE_DATA(d->audio, &d->audioDesc, 0);
      d->audioPending = 0;
    }
    if (used) GVR_SOCKET_PUSH_DATA_EXT(d->audio, nullptr, used, flags, block, stamp, 0);
    // Gives up the reference from MEM_OBJ_NEW; a destination that wants to keep the block takes
    // its own, as _MUX_AUDIO_IN does.
    MEM_OBJ_REFCOUNT_DEC(&block);
  }
  if (d->videoDestinations > 0) {
    MEMOBJ* block = MEM_OBJ_NEW(pool, size, kMEM_PTR);
    if (!block) return;
    u8* out = static_cast<u8*>(MEM_OBJ_GET_BASE(block));
    // The silencing below writes into the frame, so it works on a copy and leaves the incoming
    // data intact for other readers.
    std::memcpy(out, frame, size);
    MEM_OBJ_SET_ACTUAL_SIZE(block, size);
    DV_STD_SILENCE_AUDIO_SAMPLES(false, out, size);
    GVR_SOCKET_PUSH_DATA_EXT(d->video, nullptr, size, flags, block, stamp, 0);
    MEM_OBJ_REFCOUNT_DEC(&block);
  }
}

u32 _DEMUX_INPUT(u32 message, GvrSocketDescription*, u32 flags, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
                 const QVT* stamp, u32) {
  auto* d = reinterpret_cast<DvDemux*>(refcon);
  if (message == kGVR_MSG_DESCRIPTION && data) {
    std::memcpy(&d->inputDesc, data, sizeof(DATADESCRIPTION));
    // Both outputs start from the input's description, then change what differs. Video can be
    // described at once, while audio waits until a frame has been extracted.
    d->audioDesc = d->inputDesc;
    d->videoDesc = d->inputDesc;
    d->audioDesc.baseKind = F("ears");
    d->audioDesc.dataFormat = F("radi");
    d->audioDesc.subformat = 0;
    d->audioDesc.flags = 2;
    d->videoDesc.flags = 1;
    d->audioPending = 1;
    GVR_SOCKET_DESCRIBE_DATA(d->video, &d->videoDesc, 0);
  } else if (message == kGVR_MSG_DATA && data && size && *size > 0) {
    // A frame shorter than a 525/60 frame is no DV frame the helpers may read.
    if (*size < kDV_FRAME_525) return 1;
    // The stamp argument counts just when the push is flagged as stamped; otherwise the frame
    // travels on without one.
    _DEMUX_FRAME(d, static_cast<const u8*>(data), *size, (flags & kGVR_PUSH_STAMPED) ? stamp : nullptr);
  }
  return 1;
}

// Shared by both outputs; the wrappers below pass the counter that belongs to their socket. The
// check before the decrement keeps the unsigned count from wrapping from 0 to 65535.
u32 _DEMUX_OUTPUT(u32 message, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t refcon, const QVT*,
                  u32 extra, u16* count) {
  (void)refcon, (void)extra;
  if (message == kGVR_MSG_DEST_ADDED) ++*count;
  if (message == kGVR_MSG_DEST_LEFT && *count > 0) --*count;
  return 1;
}

u32 _DEMUX_AUDIO(u32 message, GvrSocketDescription* s, u32 f, void* data, u32* size, MEMOBJ* b, std::uintptr_t refcon,
                 const QVT* t, u32 x) {
  return _DEMUX_OUTPUT(message, s, f, data, size, b, refcon, t, x, &reinterpret_cast<DvDemux*>(refcon)->audioDestinations);
}

u32 _DEMUX_VIDEO(u32 message, GvrSocketDescription* s, u32 f, void* data, u32* size, MEMOBJ* b, std::uintptr_t refcon,
                 const QVT* t, u32 x) {
  return _DEMUX_OUTPUT(message, s, f, data, size, b, refcon, t, x, &reinterpret_cast<DvDemux*>(refcon)->videoDestinations);
}

// ---- DV multiplexer ----

constexpr u16 kMUX_SLOTS = 30;
// Sound for one 25 fps frame, the largest amount _MUX_ONE gathers: 48000 / 25 = 1920 sample frames
// of 4 bytes each.
constexpr u32 kMUX_STAGING = 7680;

// Queues video and audio until a frame and its share of sound are both there. Each occupied slot
// owns one reference, given up by _MUX_PUSH, _MUX_ONE or _MUX_RELEASE.
struct DvMux {
  GVR_SOCKET* output;
  GVR_SOCKET* audioIn;
  GVR_SOCKET* videoIn;
  MEMOBJ* video[kMUX_SLOTS];  // oldest first
  u16 videoCount;
  MEMOBJ* audio[kMUX_SLOTS];
  u16 audioCount;
  // Bytes of that block already used by earlier frames; back to 0 as soon as the block is used up.
  u32 readOffset;             // into the first audio block
  u8 outputDescribed, videoDescribed, audioDescribed;
  u8 refusedLogged;
  DATADESCRIPTION outputDesc;
  DATADESCRIPTION audioDesc;
  DATADESCRIPTION videoDesc;
  u8 staging[kMUX_STAGING];
};

// The count must be at least 1, because count - 1 would otherwise become a huge move length. The
// slot's reference passes to the caller.
MEMOBJ* _TAKE_FIRST(MEMOBJ** slots, u16* count) {
  MEMOBJ* first = slots[0];
  std::memmove(slots, slots + 1, sizeof(MEMOBJ*) * (*count - 1));
  slots[--*count] = nullptr;
  return first;
}

// Uses up the caller's reference, so the frame must not be touched after this call.
void _MUX_PUSH(DvMux* m, MEMOBJ* frame) {
  GVR_SOCKET_PUSH_DATA(m->output, nullptr, MEM_OBJ_GET_ACTUAL_SIZE(frame), kGVR_PUSH_STD, frame);
  MEM_OBJ_REFCOUNT_DEC(&frame);
}

// Joins the oldest frame with the next stretch of audio and pushes it. False means that nothing
// was taken from either queue, which is what ends the loop in _MUX_STEP.
bool _MUX_ONE(DvMux* m) {
  if (!m->videoCount || !m->audioCount || !m->videoDescribed || !m->audioDescribed) return false;
  // The rate is 16.16 fixed point. Audio in another format is not converted: frames then wait
  // until the video queue is full and leave with silent sound.
  if (m->audioDesc.sampleRate != (48000u << 16) || m->audioDesc.bitsPerSample != 16 || m->audioDesc.channels != 2)
    return false;
  const u32 sub = m->videoDesc.subformat;
  const bool sixty = sub == F("dp26") || sub == F("dp56") || sub == F("dph6") || sub == F("hd60") || sub == F("sd60");
  // Bytes of 16-bit stereo per frame at 48 kHz: 48000 / 30 = 1600 sample frames make 6400 bytes,
  // 48000 / 25 = 1920 make 7680. A subformat not listed above counts as 25 fps.
  const u32 need = sixty ? 6400 : 7680;
  u64 waiting = 0;
  for (u16 i = 0; i < m->audioCount; ++i) waiting += MEM_OBJ_GET_ACTUAL_SIZE(m->audio[i]);
  // The sum includes the used part of the first block, hence the offset on the other side. With
  // blocks of 4096 and 4096, offset 1280 and need 6400, 8192 covers 7680 and the frame can go.
  if (waiting < u64(m->readOffset) + need) return false;
  MEMOBJ* frame = _TAKE_FIRST(m->video, &m->videoCount);
  u8* f = static_cast<u8*>(MEM_OBJ_GET_BASE(frame));
  const i16 sampleFrames = i16(need / 4);
  // An untouched block of exactly one frame's size is muxed straight from its own memory, without
  // the staging copy.
  if (m->readOffset == 0 && MEM_OBJ_GET_ACTUAL_SIZE(m->audio[0]) == need) {
    MEMOBJ* block = _TAKE_FIRST(m->audio, &m->audioCount);
    DV_STD_MUX_AUDIO_SAMPLES(f, MEM_OBJ_GET_ACTUAL_SIZE(frame), static_cast<const u16*>(MEM_OBJ_GET_BASE(block)), 48000,
                             2, 16, false, sampleFrames);
    MEM_OBJ_REFCOUNT_DEC(&block);
  } else {
    u32 have = 0;
    // Gathers the sound across block borders. With need 6400 and two blocks of 4096, the first
    // gives 4096 and is released, the second gives 2304 and stays with readOffset 2304. The check
    // of the waiting bytes guarantees that the queue can't run empty here.
    while (have < need) {
      MEMOBJ* block = m->audio[0];
      const u32 avail = MEM_OBJ_GET_ACTUAL_SIZE(block) - m->readOffset;
      const u32 take = avail < need - have ? avail : need - have;
      std::memcpy(m->staging + have, static_cast<const u8*>(MEM_OBJ_GET_BASE(block)) + m->readOffset, take);
      have += take;
      // The block is used up. An empty remainder also lands here, with take and avail both 0, so
      // the loop moves on.
      if (take == avail) {
        MEMOBJ* used = _TAKE_FIRST(m->audio, &m->audioCount);
        MEM_OBJ_REFCOUNT_DEC(&used);
        m->readOffset = 0;
      } else {
        m->readOffset += take;
      }
    }
    DV_STD_MUX_AUDIO_SAMPLES(f, MEM_OBJ_GET_ACTUAL_SIZE(frame), reinterpret_cast<const u16*>(m->staging), 48000, 2, 16,
                             false, sampleFrames);
  }
  // The first muxed frame supplies the output's description, which must precede its data.
  if (!m->outputDescribed) {
    DV_STD_FRAME2DATADESCRIPTION(f, MEM_OBJ_GET_ACTUAL_SIZE(frame), &m->outputDesc);
    GVR_SOCKET_DESCRIBE_DATA(m->output, &m->outputDesc, 0);
    m->outputDescribed = 1;
  }
  _MUX_PUSH(m, frame);
  return true;
}

// Sends as many frames as the queues allow. One call can't need more rounds than there are video
// slots.
void _MUX_STEP(DvMux* m) {
  for (int i = 0; i < kMUX_SLOTS && _MUX_ONE(m); ++i) {
  }
}

u32 _MUX_VIDEO_IN(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
                  const QVT*, u32) {
  auto* m = reinterpret_cast<DvMux*>(refcon);
  if (message == kGVR_MSG_DESCRIPTION && data) {
    std::memcpy(&m->videoDesc, data, sizeof(DATADESCRIPTION));
    m->videoDescribed = 1;
    // Passes the video description on right away, before a muxed frame exists to derive one from.
    GVR_SOCKET_DESCRIBE_DATA(m->output, &m->videoDesc, 0);
  } else if (message == kGVR_MSG_DATA && data && size && *size > 0 && m->videoDescribed) {
    // The helpers work on whole frames of the standard the frame's header claims.
    if (!DV_STD_FRAME_BYTES(static_cast<const u8*>(data), *size)) {
      _REFUSED(&m->refusedLogged, "[DV MUX] DV block shorter than its frame", *size);
      return 1;
    }
    // A full queue means that audio is lagging or missing. The oldest frame leaves without it,
    // which keeps the video running and frees the slot written below.
    if (m->videoCount == kMUX_SLOTS) _MUX_PUSH(m, _TAKE_FIRST(m->video, &m->videoCount));
    MEMOBJ* block = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), *size, kMEM_PTR);
    if (!block) return 1;
    // The frame is copied because it outlives this call and gets audio written into it later.
    std::memcpy(MEM_OBJ_GET_BASE(block), data, *size);
    MEM_OBJ_SET_ACTUAL_SIZE(block, *size);
    // Silenced before queueing, so a frame that has to leave unmuxed carries no stale sound.
    DV_STD_SILENCE_AUDIO_SAMPLES(false, static_cast<u8*>(MEM_OBJ_GET_BASE(block)), *size);
    m->video[m->videoCount++] = block;
    _MUX_STEP(m);
  }
  return 1;
}

// Audio blocks are queued by reference, not copied, since the multiplexer just reads them. Blocks
// may arrive before the description; _MUX_ONE waits for both.
u32 _MUX_AUDIO_IN(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ* block, std::uintptr_t refcon,
                  const QVT*, u32) {
  auto* m = reinterpret_cast<DvMux*>(refcon);
  if (message == kGVR_MSG_DESCRIPTION && data) {
    std::memcpy(&m->audioDesc, data, sizeof(DATADESCRIPTION));
    m->audioDescribed = 1;
  } else if (message == kGVR_MSG_DATA && size && *size > 0 && block) {
    // With all slots taken the new block is dropped and the older ones keep their order.
    if (m->audioCount < kMUX_SLOTS) {
      MEM_OBJ_REFCOUNT_INC(block);
      // The router hands the block with the size of this push as its used size.
      MEM_OBJ_SET_ACTUAL_SIZE(block, *size);
      m->audio[m->audioCount++] = block;
    }
    _MUX_STEP(m);
  }
  return 1;
}

u32 _MUX_OUTPUT(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

void _MUX_RELEASE(DvMux* m) {
  while (m->videoCount) {
    MEMOBJ* b = _TAKE_FIRST(m->video, &m->videoCount);
    MEM_OBJ_REFCOUNT_DEC(&b);
  }
  while (m->audioCount) {
    MEMOBJ* b = _TAKE_FIRST(m->audio, &m->audioCount);
    MEM_OBJ_REFCOUNT_DEC(&b);
  }
}

// ---- stream to file ----

typedef void (*MstFileCallback)(i32 result, std::uintptr_t refcon);

// State of the file writer, shared by its four inputs. Blocks reach the file once it is described,
// ready and enabled; before that _STOR_BLOCK drops them.
struct StreamStor {
  GVR_SOCKET* inputs[4];
  // How much of the pack start has matched so far; kept between blocks, so a start code split over
  // two of them is found.
  u16 scanState;
  DATADESCRIPTION desc;
  DFF* file;
  u8 described, mpegHeaderWritten, fileReady, beingDestroyed, enabled;
  u32 fileType;
  MstFileCallback onWritten;
  MstFileCallback onClosed;
  std::uintptr_t callbackRefcon;
  MST_TRANSCODER* node;  // freed with the file's close once the node was destroyed
};

// The start of an MPEG-1 pack, 00 00 01 BA, searched for across blocks; the offset just past it,
// or -1. Any run of zeros before 01 BA counts.
long _SCAN_PACK_START(u16* state, const u8* p, u32 size) {
  // State 1 is one zero, 2 is two or more, 3 is zeros followed by 01. If a block ends in 00 00 and
  // the next begins 01 BA, the second call returns 2.
  for (u32 i = 0; i < size; ++i) {
    const u8 c = p[i];
    switch (*state) {
      case 0: *state = c == 0 ? 1 : 0; break;
      case 1: *state = c == 0 ? 2 : 0; break;
      case 2: *state = c == 1 ? 3 : (c == 0 ? 2 : 0); break;
      default:
        if (c == 0xBA) {
          *state = 0;
          return long(i) + 1;
        }
        *state = c == 0 ? 1 : 0;
        break;
    }
  }
  return -1;
}

void _STOR_WRITE_VIDEO(StreamStor* s, const void* data, u32 size, MEMOBJ* block) {
  DFF_WRITE_VIDEO_SAMPLES(s->file, 0, 0, 1, 0, data, size, 0, block, &s->desc);
}

void _STOR_BLOCK(StreamStor* s, const u8* data, u32 size, MEMOBJ* block) {
  if (size == 0 || !s->described || !s->fileReady || !s->enabled || !s->file) return;
  const u32 format = s->desc.dataFormat;
  if (format == F("radi") || format == F("cadi")) {
    // Missing values fall back to one channel and two bytes, so the divisor below can't be zero
    // for that reason. Stereo at 16 bits gives 4, and 12-bit samples round up to 2 bytes each.
    const u32 frameBytes = u32(s->desc.channels > 0 ? s->desc.channels : 1) *
                           u32(s->desc.bitsPerSample > 0 ? (s->desc.bitsPerSample + 7) / 8 : 2);
    // The frame count passed is the total including this block: 8192 bytes of 16-bit stereo add
    // 2048 frames.
    DFF_WRITE_AUDIO_SAMPLES(s->file, data, size, u32(s->file->audioFramesWritten + size / frameBytes), block, 0, &s->desc);
    return;
  }
  if (format == F("mpeg") && !s->mpegHeaderWritten) {
    if (s->desc.subformat == F("mg42")) {
      // For this subformat the header comes from the description's settings, cut to the array's
      // size. It is written ahead of the block, which then follows whole through the last line.
      const u32 n = s->desc.settingsLength <= sizeof s->desc.settings ? s->desc.settingsLength : sizeof s->desc.settings;
      if (n) _STOR_WRITE_VIDEO(s, s->desc.settings, n, nullptr);
      s->mpegHeaderWritten = 1;
    } else if (s->desc.subformat == F("mg1m")) {
      // Data ahead of the first pack start is discarded, so the file begins on a pack.
      const long past = _SCAN_PACK_START(&s->scanState, data, size);
      if (past < 0) return;
      s->mpegHeaderWritten = 1;
      static const u8 kPACK[4] = {0x00, 0x00, 0x01, 0xBA};
      // The four bytes are written from a constant because the first of them may have come in an
      // earlier block that is gone. If past is 2 in a block of 1000 bytes, 998 bytes follow.
      _STOR_WRITE_VIDEO(s, kPACK, 4, nullptr);
      if (u32(past) < size) _STOR_WRITE_VIDEO(s, data + past, size - u32(past), nullptr);
      return;
    }
  }
  _STOR_WRITE_VIDEO(s, data, size, block);
}

u32 _STOR_INPUT(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ* block, std::uintptr_t refcon,
                const QVT*, u32) {
  auto* s = reinterpret_cast<StreamStor*>(refcon);
  switch (message) {
    case kGVR_MSG_DESCRIPTION:
      if (!data) break;
      std::memcpy(&s->desc, data, sizeof(DATADESCRIPTION));
      s->described = 1;
      // Description and file can come in either order: this covers an open file, and the ready
      // event in the hook covers a description that came first.
      if (s->file) DFF_SET_PROPERTY(s->file, F("DESC"), &s->desc);
      break;
    case kGVR_MSG_CONNECTED:
    case kGVR_MSG_DISCONNECTED:
      // A new connection starts a new stream, whose MPEG header has to be written again.
      s->mpegHeaderWritten = 0;
      break;
    case kGVR_MSG_DATA:
      if (data && size) _STOR_BLOCK(s, static_cast<const u8*>(data), *size, block);
      break;
    default:
      break;
  }
  return 1;
}

// Follows the file's life. It works on the dff argument rather than s->file, so a ready event is
// handled even before DFF_NEW has returned.
u32 _MST_STREAMSTOR_DFF_HOOK(DFF* dff, u32 event, std::uintptr_t, u32, u32, std::uintptr_t, i32 error, std::uintptr_t,
                             std::uintptr_t refcon) {
  auto* s = reinterpret_cast<StreamStor*>(refcon);
  switch (event) {
    case kDFF_EV_READY:
      s->fileReady = 1;
      if (s->described) DFF_SET_PROPERTY(dff, F("DESC"), &s->desc);
      break;
    case kDFF_EV_WRITTEN:
      if (s->onWritten) s->onWritten(error, s->callbackRefcon);
      break;
    case kDFF_EV_CLOSED:
      // Compared first, so that the close of a replaced file doesn't clear the pointer to its
      // successor.
      if (s->file == dff) s->file = nullptr;
      if (s->onClosed) s->onClosed(error, s->callbackRefcon);
      if (s->beingDestroyed) {
        // Copied to a local because s lies in the memory being freed. The client's callback has to
        // run before this, and s must not be used afterwards.
        MST_TRANSCODER* record = s->node;  // the private data goes with it
        MEM_DISPOSE_PTR(&record);
      }
      break;
    default:
      break;
  }
  return 1;
}

// For the file type, file and enable properties value is a pointer to the data; for the callbacks
// and their refcon it is the value itself, and a null callback switches that report off. Returns 0
// for an unknown property, a null pointer or a file that could not be made.
u8 _STOR_PROPERTY(StreamStor* s, u32 property, std::uintptr_t value) {
  switch (property) {
    case F("FTYP"):
      if (!value) return 0;
      s->fileType = *reinterpret_cast<const u32*>(value);
      return 1;
    case F("FSPC"): {
      if (!value) return 0;
      if (s->file) DFF_CLOSE(&s->file, 0);
      // Cleared before DFF_NEW, since a ready event raised during that call would otherwise be
      // wiped out. The file type is read there as well, so it must be set before the file.
      s->fileReady = 0;
      s->file = DFF_NEW(reinterpret_cast<const QVFSSPEC*>(value), s->fileType, kDFF_SYNC, _MST_STREAMSTOR_DFF_HOOK,
                        std::uintptr_t(s));
      return s->file ? 1 : 0;
    }
    case F("Enab"):
      if (!value) return 0;
      s->enabled = *reinterpret_cast<const u8*>(value) ? 1 : 0;
      return 1;
    case F("COML"):
      s->onWritten = reinterpret_cast<MstFileCallback>(value);
      return 1;
    case F("COMc"):
      s->onClosed = reinterpret_cast<MstFileCallback>(value);
      return 1;
    case F("COMR"):
      s->callbackRefcon = value;
      return 1;
    default:
      return 0;
  }
}

const MstSocketPlan kIN = {kGVR_INPUT, 0, 0, "", nullptr, 0, nullptr, false, 0, 0, 0};
const MstSocketPlan kOUT = {kGVR_OUTPUT, 2, 0, "", nullptr, 0, nullptr, false, 0, 0, 0};



}  // namespace

MST_NODE_ENTRY(_MST_DV_DEMUX) {
  (void)refcon, (void)value, (void)property;
  auto* d = static_cast<DvDemux*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "DV Demultiplexer", kMST_DV_DEMUX, sizeof(DvDemux));
    case kMST_MSG_REGISTERED:
      d->input = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kIN, F("dv25"), "DV Demux #", _DEMUX_INPUT, true));
      d->audio = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kOUT, F("radi"), "DV Audio #", _DEMUX_AUDIO, false));
      d->video = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kOUT, F("dv25"), "DV Video #", _DEMUX_VIDEO, false));
      // One socket that failed to register makes the whole registration fail.
      return d->input && d->audio && d->video;
    case kMST_MSG_DESTROY:
      _MST_NODE_UNREGISTER_ALL(node);
      return 1;
    default:
      return 1;
  }
}

MST_NODE_ENTRY(_MST_DV_MUX) {
  (void)refcon, (void)value, (void)property;
  auto* m = static_cast<DvMux*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "DV Multiplexer", kMST_DV_MUX, sizeof(DvMux));
    case kMST_MSG_REGISTERED:
      // The output is registered first; the video input, the audio input and the output bring
      // the node to life, in that order.
      m->output = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kOUT, F("dv25"), "DV Muxed #", _MUX_OUTPUT, false));
      m->audioIn = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kIN, F("radi"), "DV Audio Mux #", _MUX_AUDIO_IN, false));
      m->videoIn = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kIN, F("dv25"), "DV Video Mux #", _MUX_VIDEO_IN, false));
      if (!m->output || !m->audioIn || !m->videoIn) return 0;
      MST_REGISTER_INSTANCIATOR_SOCKET(node, m->videoIn);
      MST_REGISTER_INSTANCIATOR_SOCKET(node, m->audioIn);
      MST_REGISTER_INSTANCIATOR_SOCKET(node, m->output);
      return 1;
    case kMST_MSG_DESTROY:
      // The sockets go before the queues are emptied, so that no block can be queued after the
      // release.
      _MST_NODE_UNREGISTER_ALL(node);
      _MUX_RELEASE(m);
      return 1;
    default:
      return 1;
  }
}

MST_NODE_ENTRY(_MST_STREAMSTOR) {
  (void)refcon;
  auto* s = static_cast<StreamStor*>(priv);
  static const u32 kFORMATS[4] = {F("radi"), F("cadi"), F("mpeg"), F("cvid")};
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "Stream To File", kMST_STREAM_TO_FILE, sizeof(StreamStor));
    case kMST_MSG_REGISTERED:
      s->node = node;
      for (int i = 0; i < 4; ++i) {
        // One input per format, all with the same handler. _STOR_INPUT ignores which socket
        // called, so the latest description applies to the data of all four.
        s->inputs[i] = _MST_NODE_SOCKET(node, _MST_NODE_PLAN(kIN, kFORMATS[i], "Stream To File #", _STOR_INPUT, true));
        if (!s->inputs[i]) return 0;
      }
      return 1;
    case kMST_MSG_INSTANTIATE:
      s->enabled = 1;
      // A default for a node whose type was not set; a type set earlier is kept.
      if (!s->fileType) s->fileType = F("AIFF");
      return 1;
    case kMST_MSG_SET_PROPERTY:
      return _STOR_PROPERTY(s, property, value);
    case kMST_MSG_DESTROY:
      _MST_NODE_UNREGISTER_ALL(node);
      if (!s->file) {
        // No file will report its close: the node goes with the registry's unlink.
        if (s->onClosed) s->onClosed(0, s->callbackRefcon);
        return 1;
      }
      // Must be set before the close, because the closed event may arrive within DFF_CLOSE and
      // frees the node just when it finds this flag.
      s->beingDestroyed = 1;
      DFF_CLOSE(&s->file, 0);
      // Zero keeps the node's memory from being freed here, since the hook still needs it until
      // the file reports its close. By now s may already be gone, so nothing reads it.
      return 0;
    default:
      return 1;
  }
}
