// The audio transcoder node: audio converted into the encoding of a target description with the
// sound converter, on a worker thread of its own. The main thread cuts incoming blocks into
// chunks of the converter's preferred size; the worker converts every full chunk and pushes the
// result; the idle call releases converted chunks and stops intake while more than ten chunks are
// in use. The node's lock is held by the worker for each chunk and by the main thread while it
// builds or closes the converter, so a new description never rebuilds it under a conversion.
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/mem_obj.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/str.h"
#include "platform/os_sndconv.h"
#include "streams/mst_nodes.h"

namespace {

// Chunk states, in the chunk's refcon.
constexpr u32 kFILLING = 0;
constexpr u32 kWAITING = FOURCC("inpu");
constexpr u32 kBUSY = FOURCC("busy");
constexpr u32 kDONE = FOURCC("done");

constexpr u32 kMAX_CHUNKS = 10;  // chunks in use beyond which the inputs overflow
constexpr u32 kMAX_SIZE_TRIES = 10;
constexpr u32 kMAX_CODEC_DATA = 100;
// A chunk is one video frame's worth of audio: 8 channels of 32-bit samples at 192 kHz and 24 fps
// take 256000 bytes, so a description asking for more than this is damaged (or hostile: it may
// come from a remote ORMIX peer) and builds no converter.
constexpr u32 kMAX_CHUNK_BYTES = 4u << 20;

// Socket table positions.
enum : u16 { kRADI_IN = 0, kCADI_OUT = 1, kCADI_IN = 2, kRADI_OUT = 3 };

struct Transcoder {
  MST_TRANSCODER* node;
  DATADESCRIPTION input, output, target;
  u8 targetSet, inputDescribed, ready, targetPlain;
  u32 outputBlockSize;
  u32 chunkSize;
  QVSEMA sema;
  QVMUTEX lock;
  QVASYNC* worker;
  MEMOBJ* filling;
  MEMOBJPOOL outputPool, chunkPool;
  OS_SNDCONV* converter;
  OS_SNDFORMAT inFormat, outFormat;
};

bool _PLAIN(u32 encoding) {
  return encoding == FOURCC("NONE") || encoding == FOURCC("twos") || encoding == FOURCC("sowt") ||
         encoding == FOURCC("raw ");
}

void _LOG(const char* what, i32 code) { QV_CORE_ERROR_C(what, code, ""); }

GVR_SOCKET* _SOCKET(Transcoder* t, u16 at) { return t->node->descriptor.sockets[at].socket; }

// Closes the converter; the caller holds the node's lock.
void _CLOSE_CONVERTER(Transcoder* t) {
  OS_SNDCONV_CLOSE(&t->converter);
  t->ready = 0;
}

// Asks for the buffer sizes of one video frame of input, and of 2 to 10 times that while the
// converter wants more room.
void _BUFFER_SIZES(Transcoder* t, u32* frames, u32* inBytes, u32* outBytes) {
  const u32 amount = t->input.audioBytesPerFrame;
  i32 err = OS_SNDCONV_GET_BUFFER_SIZES(t->converter, amount, frames, inBytes, outBytes);
  if (err == kOS_SNDCONV_NO_BUFFER) {
    for (u32 k = 2; k <= kMAX_SIZE_TRIES && err == kOS_SNDCONV_NO_BUFFER && amount <= kMAX_CHUNK_BYTES / k; ++k)
      err = OS_SNDCONV_GET_BUFFER_SIZES(t->converter, amount * k, frames, inBytes, outBytes);
    if (err != kOS_SNDCONV_OK) _LOG("[AUDIO CODEC] SoundConverterGetBufferSizes (Still) failed", err);
  } else if (err != kOS_SNDCONV_OK) {
    _LOG("[AUDIO CODEC] SoundConverterGetBufferSizes failed", err);
  }
}

// The target's codec data to the converter, and the converter's own back into the output.
void _CODEC_DATA(Transcoder* t) {
  if (t->target.audioCodecLength > 0) {
    const u32 n = u32(t->target.audioCodecLength) < sizeof t->target.audioCodecData ? u32(t->target.audioCodecLength)
                                                                                   : u32(sizeof t->target.audioCodecData);
    OS_SNDCONV_SET_INFO(t->converter, kOS_SNDCONV_PARAMS, t->target.audioCodecData, n);
  }
  std::uint32_t length = 0;
  if (OS_SNDCONV_GET_INFO(t->converter, kOS_SNDCONV_PARAMS, nullptr, &length) != kOS_SNDCONV_OK || length == 0) return;
  std::vector<u8> params(length);
  OS_SNDCONV_GET_INFO(t->converter, kOS_SNDCONV_PARAMS, params.data(), &length);
  OS_SNDCONV_SET_INFO(t->converter, kOS_SNDCONV_PARAMS, params.data(), length);
  if (length > kMAX_CODEC_DATA) _LOG("[AUDIO CODEC] Codec Params to large", 0);
  const u32 kept = length < kMAX_CODEC_DATA ? length : kMAX_CODEC_DATA;
  std::memcpy(t->output.audioCodecData, params.data(), kept);
  t->output.audioCodecLength = i16(kept);
}

// Opens and begins the converter for the described input; the caller holds the node's lock.
void _OPEN_CONVERTER(Transcoder* t) {
  t->inFormat = OS_SNDFORMAT{t->input.audioEncoding, u16(t->input.channels), u16(t->input.bitsPerSample),
                             t->input.sampleRate};
  t->outFormat = t->inFormat;
  t->outFormat.format = t->target.audioEncoding;
  i32 err = OS_SNDCONV_OPEN(&t->inFormat, &t->outFormat, &t->converter);
  if (err != kOS_SNDCONV_OK) {
    _LOG("[AUDIO CODEC] SoundConverterOpen failed", err);
    return;
  }
  const std::uint32_t channels = u32(t->output.channels);
  OS_SNDCONV_SET_INFO(t->converter, kOS_SNDCONV_CHANNELS, &channels, 4);
  u32 frames = 0, inBytes = 0, outBytes = 0;
  _BUFFER_SIZES(t, &frames, &inBytes, &outBytes);
  const u64 frameBytes = u64(frames) * u32(t->input.channels > 0 ? t->input.channels : 0) *
                         u32(t->input.bitsPerSample > 0 ? t->input.bitsPerSample : 0) / 8;
  if (inBytes > kMAX_CHUNK_BYTES || outBytes > kMAX_CHUNK_BYTES || frameBytes > kMAX_CHUNK_BYTES) {
    _LOG("[AUDIO CODEC] Audio bytes per frame out of range", -1);
    _CLOSE_CONVERTER(t);
    t->chunkSize = t->outputBlockSize = 0;
    return;
  }
  t->output.samplesPerFrame = frames;
  t->output.audioBytesPerFrame = t->output.bytesPerSample = u32(frameBytes);
  t->chunkSize = inBytes;
  t->outputBlockSize = outBytes;
  _CODEC_DATA(t);
  err = OS_SNDCONV_BEGIN(t->converter);
  if (err != kOS_SNDCONV_OK) _LOG("[AUDIO CODEC] SoundConverterBeginConversion failed", err);
  t->ready = err == kOS_SNDCONV_OK ? 1 : 0;
}

// A new input or target description: the converter is built again for the pair.
void _BUILD_OUTPUT(Transcoder* t) {
  if (!t->targetSet || !t->inputDescribed) return;
  QV_ASYNC_MUTEX_LOCK(t->lock, 0, 0);
  _CLOSE_CONVERTER(t);
  // The chunk being filled holds audio of the old description: it goes.
  if (t->filling) {
    MEM_OBJ_SET_REFCON(t->filling, kDONE);
    t->filling = nullptr;
  }
  const bool plainIn = _PLAIN(t->input.audioEncoding);
  t->targetPlain = _PLAIN(t->target.audioEncoding) ? 1 : 0;
  t->output = t->input;
  t->output.dataFormat = FOURCC("cadi");
  if (t->input.name[0]) {
    char name[80];
    std::snprintf(name, sizeof name, "%.*s Transcoded", int(t->input.name[0] < 65 ? t->input.name[0] : 65),
                  reinterpret_cast<const char*>(t->input.name + 1));
    QV_PSTR_FROM_C(t->output.name, name, 65);
  }
  t->output.audioEncoding = t->target.audioEncoding;
  if (plainIn && t->input.bitsPerSample == 16 && t->target.audioEncoding == FOURCC("MPA3")) {
    // Packet sizes of the layer-3 encoder; no converter serves it, so nothing comes out.
    t->output.samplesPerFrame = 1152;
    t->output.audioBytesPerFrame = t->output.bytesPerSample = 1;
    t->chunkSize = u32(t->input.channels > 0 ? t->input.channels : 0) * 1152;
    t->outputBlockSize = 1;
  } else if (t->input.audioBytesPerFrame > kMAX_CHUNK_BYTES) {
    _LOG("[AUDIO CODEC] Audio bytes per frame out of range", -1);
    t->chunkSize = t->outputBlockSize = 0;
  } else if (t->input.audioBytesPerFrame != 0) {
    _OPEN_CONVERTER(t);
  }
  const bool ready = t->ready;
  QV_ASYNC_MUTEX_UNLOCK(t->lock);
  if (ready) GVR_SOCKET_DESCRIBE_DATA(_SOCKET(t, t->targetPlain ? kRADI_OUT : kCADI_OUT), &t->output, kGVR_PUSH_RENAME);
}

// Copies what fits into the chunk; a chunk that is full waits for the worker.
void _FILL(Transcoder* t, MEMOBJ* chunk, const u8** data, u32* left) {
  u8* base = static_cast<u8*>(MEM_OBJ_GET_BASE(chunk));
  u32 fill;
  std::memcpy(&fill, base, 4);
  // A chunk begun before the description changed keeps the room it was made with.
  const u32 room = MEM_OBJ_GET_SIZE(chunk) >= 4 ? MEM_OBJ_GET_SIZE(chunk) - 4 : 0;
  const u32 size = t->chunkSize < room ? t->chunkSize : room;
  if (fill > size) fill = size;
  const u32 n = *left < size - fill ? *left : size - fill;
  std::memcpy(base + 4 + fill, *data, n);
  fill += n;
  std::memcpy(base, &fill, 4);
  *data += n;
  *left -= n;
  if (fill == size) {
    MEM_OBJ_SET_REFCON(chunk, kWAITING);
    if (t->filling == chunk) t->filling = nullptr;
    QV_ASYNC_SEMA_SIGNAL(t->sema);
  } else {
    t->filling = chunk;
  }
}

void _INPUT_DATA(Transcoder* t, const void* data, u32 size) {
  // The chunk size was checked when the converter was built; a chunk never wraps its 4-byte fill.
  if (size == 0 || !data || !t->ready || t->chunkSize == 0 || t->chunkSize > kMAX_CHUNK_BYTES) return;
  const u8* p = static_cast<const u8*>(data);
  u32 left = size;
  if (t->filling) _FILL(t, t->filling, &p, &left);
  while (left > 0) {
    MEMOBJ* chunk = MEM_OBJ_NEW(&t->chunkPool, t->chunkSize + 4, 0);
    if (!chunk) return;  // the rest of the block is lost
    std::memset(MEM_OBJ_GET_BASE(chunk), 0, t->chunkSize + 4);
    MEM_OBJ_SET_REFCON(chunk, kFILLING);
    _FILL(t, chunk, &p, &left);
  }
}

// Worker: converts one chunk into a block of the output pool and pushes it.
void _CONVERT(Transcoder* t, MEMOBJ* chunk) {
  if (!t->converter || t->outputBlockSize == 0) return;
  MEMOBJ* block = MEM_OBJ_NEW(&t->outputPool, t->outputBlockSize, 0);
  if (!block) return;
  const u8* base = static_cast<const u8*>(MEM_OBJ_GET_BASE(chunk));
  u32 fill;
  std::memcpy(&fill, base, 4);
  // A chunk filled under an earlier description may hold more than this converter's output
  // block has room for: it is dropped, not converted past the block.
  if (fill > t->chunkSize) return;
  const u32 sampleBytes = t->inFormat.sampleSize / 8u;
  const u32 frames = sampleBytes && t->inFormat.channels ? fill / sampleBytes / t->inFormat.channels : 0;
  std::uint32_t outFrames = 0, outBytes = 0;
  if (OS_SNDCONV_CONVERT(t->converter, base + 4, frames, MEM_OBJ_GET_BASE(block), &outFrames, &outBytes) !=
          kOS_SNDCONV_OK ||
      outBytes == 0 || outBytes > t->outputBlockSize) {
    MEM_OBJ_REFCOUNT_DEC(&block);
    return;
  }
  MEM_OBJ_SET_ACTUAL_SIZE(block, outBytes);
  GVR_SOCKET_PUSH_DATA(_SOCKET(t, t->targetPlain ? kRADI_OUT : kCADI_OUT), MEM_OBJ_GET_BASE(block), outBytes,
                       kGVR_PUSH_STD, block);
  MEM_OBJ_REFCOUNT_DEC(&block);
}

// Worker: the first waiting chunk converted under the node's lock; false when none waits.
bool _CONVERT_ONE(Transcoder* t, QVASYNC* self) {
  bool found = false;
  QV_ASYNC_MUTEX_LOCK(t->lock, 0, 0);
  MEMOBJWALK walk;
  MEMOBJ* chunk = nullptr;
  u8 more = 0;
  for (void* p = MEM_OBJ_POOL_WALK_FIRST(&t->chunkPool, &walk, &chunk, &more); p && !found;
       p = MEM_OBJ_POOL_WALK_NEXT(&t->chunkPool, &walk, &chunk, 0)) {
    if (!MEM_OBJ_TEST_REFCON(chunk, kWAITING, kBUSY)) continue;
    found = true;
    if (!QV_ASYNC_THREAD_TASK_IS_ABORTED(self)) _CONVERT(t, chunk);
    MEM_OBJ_SET_REFCON(chunk, kDONE);
  }
  QV_ASYNC_MUTEX_UNLOCK(t->lock);
  return found;
}

u32 _WORKER(QVASYNC* self, void* arg) {
  auto* t = static_cast<Transcoder*>(arg);
  while (QV_ASYNC_SEMA_WAITFOR(t->sema) && !QV_ASYNC_THREAD_TASK_IS_ABORTED(self)) {
    bool converted = false;
    // A walk that the main thread cut short by taking a chunk meanwhile is walked again.
    for (;;) {
      const u32 stamp = __atomic_load_n(&t->chunkPool.changeCounter, __ATOMIC_ACQUIRE);
      const bool one = _CONVERT_ONE(t, self);
      converted = converted || one;
      if (QV_ASYNC_THREAD_TASK_IS_ABORTED(self)) return 0;
      if (!one && stamp == __atomic_load_n(&t->chunkPool.changeCounter, __ATOMIC_ACQUIRE)) break;
    }
    if (converted) QV_ASYNC_THREAD_TASK_WAKE_MAIN();
  }
  return 0;
}

// Main thread, each pass: intake stops while more than ten chunks are in use; converted chunks go
// back to the pool. A worker stuck in a conversion only delays the release.
void _DONE_CHECK(Transcoder* t) {
  const u32 inUse = __atomic_load_n(&t->chunkPool.inUse, __ATOMIC_ACQUIRE);
  const u32 overflow = inUse > kMAX_CHUNKS ? 1 : 0;
  GVR_SOCKET_SET_PROPERTY(_SOCKET(t, kRADI_IN), kGVR_PROP_OVERFLOW, overflow, nullptr);
  GVR_SOCKET_SET_PROPERTY(_SOCKET(t, kCADI_IN), kGVR_PROP_OVERFLOW, overflow, nullptr);
  if (!QV_ASYNC_MUTEX_LOCK(t->lock, 1, 0)) return;
  MEMOBJWALK walk;
  MEMOBJ* chunk = nullptr;
  u8 more = 0;
  for (void* p = MEM_OBJ_POOL_WALK_FIRST(&t->chunkPool, &walk, &chunk, &more); p;) {
    const bool done = MEM_OBJ_GET_REFCON(chunk) == kDONE;
    p = MEM_OBJ_POOL_WALK_NEXT(&t->chunkPool, &walk, &chunk, done ? 1 : 0);
  }
  QV_ASYNC_MUTEX_UNLOCK(t->lock);
}

u32 _INPUT_HOOK(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
                const QVT*, u32) {
  auto* t = reinterpret_cast<Transcoder*>(refcon);
  if (message == kGVR_MSG_DESCRIPTION && data) {
    std::memcpy(&t->input, data, sizeof(DATADESCRIPTION));
    t->inputDescribed = 1;
    _BUILD_OUTPUT(t);
  } else if (message == kGVR_MSG_DATA && size) {
    _INPUT_DATA(t, data, *size);
  }
  return 1;
}

u32 _OUTPUT_HOOK(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

void _INSTANTIATE(Transcoder* t) {
  MEM_OBJ_POOL_CREATE(&t->outputPool);
  MEM_OBJ_POOL_CREATE(&t->chunkPool);
  t->sema = QV_ASYNC_SEMA_CREATE(0, 1000);
  t->lock = QV_ASYNC_MUTEX_CREATE();
  if (QV_ASYNC_NEW_THREAD(&t->worker, kQVASYNC_START_PAUSED, _WORKER, t, nullptr, nullptr))
    QV_ASYNC_THREAD_START(t->worker);
}

void _DESTROY(MST_TRANSCODER* node, Transcoder* t) {
  if (t->worker) {
    QV_ASYNC_THREAD_SIGNAL_ABORT(t->worker, 0);
    QV_ASYNC_SEMA_SIGNAL(t->sema);
    QV_ASYNC_THREAD_JOIN(t->worker, nullptr, nullptr);
    t->worker = nullptr;
  }
  QV_ASYNC_SEMA_DISPOSE(&t->sema);
  _MST_NODE_UNREGISTER_ALL(node);
  _CLOSE_CONVERTER(t);
  QV_ASYNC_MUTEX_DISPOSE(&t->lock);
  if (t->filling) MEM_OBJ_REFCOUNT_DEC(&t->filling);
  MEMOBJWALK walk;
  MEMOBJ* chunk = nullptr;
  u8 more = 0;
  for (void* p = MEM_OBJ_POOL_WALK_FIRST(&t->chunkPool, &walk, &chunk, &more); p;)
    p = MEM_OBJ_POOL_WALK_NEXT(&t->chunkPool, &walk, &chunk, 1);
  MEM_OBJ_POOL_DISPOSE(&t->chunkPool);
  MEM_OBJ_POOL_DISPOSE(&t->outputPool);
}

void _REGISTER(MST_TRANSCODER* node) {
  const char* kName = "Audio Transcoder #";
  const u32 radi = FOURCC("radi"), cadi = FOURCC("cadi");
  _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, radi, kName, nullptr, kGVR_OPTION_DROP_ON_OVERFLOW, _INPUT_HOOK, true, 0, 0, 0});
  _MST_NODE_SOCKET(node, {kGVR_OUTPUT, 2, cadi, kName, nullptr, 0, _OUTPUT_HOOK, false, 0, 0, 0});
  _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, cadi, kName, nullptr, kGVR_OPTION_DROP_ON_OVERFLOW, _INPUT_HOOK, true, 0, 0, 0});
  _MST_NODE_SOCKET(node, {kGVR_OUTPUT, 2, radi, kName, nullptr, 0, _OUTPUT_HOOK, false, 0, 0, 0});
}

}  // namespace

MST_NODE_ENTRY(_MST_AUDIO_TRANSCODER) {
  (void)refcon;
  auto* t = static_cast<Transcoder*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "Audio Transcoder", kMST_AUDIO_TRANSCODER, sizeof(Transcoder));
    case kMST_MSG_REGISTERED:
      t->node = node;
      _REGISTER(node);
      return 1;
    case kMST_MSG_INSTANTIATE:
      _INSTANTIATE(t);
      return 1;
    case kMST_MSG_DESTROY:
      _DESTROY(node, t);
      return 1;
    case kMST_MSG_IDLE:
      _DONE_CHECK(t);
      return 1;
    case kMST_MSG_SET_PROPERTY:
      if (property != FOURCC("DESC") || !value) return 0;
      std::memcpy(&t->target, reinterpret_cast<const void*>(value), sizeof(DATADESCRIPTION));
      t->targetSet = 1;
      _BUILD_OUTPUT(t);
      return 1;
    default:
      return 0;
  }
}
