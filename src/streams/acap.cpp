// Audio capture. The main thread opens, wires, starts and stops; the sound input device's thread
// runs the block completion, which re-arms the next record before it hands the finished block to
// the stream queue, so exactly one record is in flight while the capture runs. The state and the
// in-flight mark are the only words both threads touch, and they are read and written atomically.
#include "streams/acap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "platform/os_clock.h"
#include "streams/codec.h"
#include "streams/gvr_router.h"

namespace {

// The open captures, linked at the end by ACAP_OPEN and taken out by ACAP_KILL. The list has no
// lock here, so both belong on the main thread, as does the walk in _ACAP_OPEN_COUNT.
ACAP* gList = nullptr;

constexpr u32 kSOWT = FOURCC("sowt");
constexpr u32 kRAW = FOURCC("raw ");

// Acquire loads pair with the release stores below: a thread that sees a new state or mark also
// sees what the other thread wrote before storing it, such as the parameter block filled in _ARM.
u16 _LOAD16(const u16* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void _STORE16(u16* p, u16 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
u8 _LOAD8(const u8* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void _STORE8(u8* p, u8 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

void _CALL_HOOK(ACAP* a, u32 event) {
  if (a->hook) a->hook(a, event, 0, 0, 0, a->refcon);
}

// The name is a Pascal string, so byte 0 must be exactly 5 and the text follows it; "Dummy 2" has
// length 7 and does not match.
bool _IS_DUMMY(const AcapSettings& s) {
  return s.digitizer[0] == 5 && std::memcmp(s.digitizer + 1, "Dummy", 5) == 0;
}

// Cuts the length byte to the slot it sits in: with room 64 at most 63 characters are read,
// whatever byte 0 says.
std::string _NAME(const u8* pstring, u32 room) {
  const u32 n = pstring[0] < room ? pstring[0] : room - 1;
  return std::string(reinterpret_cast<const char*>(pstring + 1), n);
}

// Connects a source socket of the capture's level to a node's socket.
void _WIRE(GVR_SOCKET* source, const MstSocketEntry& to) {
  // The level comes from the source's own place in the built-in router, and the cross is set on
  // that level. A missing socket on either side, or a source the router does not know, leaves the
  // routing as it was.
  u16 number = 0, level = 0;
  if (!source || !to.socket || !GVR_SOCKET_FIND_INDEX(source, kGVR_BUILT_IN_ROUTER, &number, &level)) return;
  GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, number, to.number, level);
}

// A free node of the kind wired to the source; its descriptor (id 0 for none) into out.
void _WIRE_NODE(GVR_SOCKET* source, MST_KIND kind, MstNodeDescriptor* out) {
  MstNodeDescriptor d;
  std::memset(&d, 0, sizeof d);
  // Socket 0 of a node is taken as its input. A node without sockets counts as none found, and the
  // descriptor is cleared again so that callers can test id or socketCount.
  if (MST_TRANSCODER_FIND_BY_KIND(kind, 0, 0, &d) && d.socketCount > 0) _WIRE(source, d.sockets[0]);
  else std::memset(&d, 0, sizeof d);
  if (out) *out = d;
}

// Picks the chain from the options. Unsplit, the VU meter and the transcoder both hang on the
// capture's own socket. Split, a demultiplexer comes first, and each side gets its own meter and,
// with compression, its own transcoder. Needs a->socket registered, as _WIRE looks it up in the
// router.
void _WIRE_NODES(ACAP* a) {
  const u32 options = a->settings.options;
  const bool compressed = a->settings.compression != FOURCC("NONE");
  if ((options & kACAP_VU) && !(options & kACAP_SPLIT)) _WIRE_NODE(a->socket, kMST_VU_METER, nullptr);
  if (options & kACAP_SPLIT) {
    _WIRE_NODE(a->socket, kMST_AUDIO_DEMUX, &a->demux);
    // The demultiplexer's table is read as input, left, right, so both outputs exist only with
    // more than two sockets; otherwise both stay null and _WIRE does nothing for them.
    GVR_SOCKET* left = a->demux.socketCount > 2 ? a->demux.sockets[1].socket : nullptr;
    GVR_SOCKET* right = a->demux.socketCount > 2 ? a->demux.sockets[2].socket : nullptr;
    if (options & kACAP_VU) {
      _WIRE_NODE(left, kMST_VU_METER, nullptr);
      _WIRE_NODE(right, kMST_VU_METER, nullptr);
    }
    if (compressed) {
      _WIRE_NODE(left, kMST_AUDIO_TRANSCODER, &a->transcoder1);
      _WIRE_NODE(right, kMST_AUDIO_TRANSCODER, &a->transcoder2);
    }
  } else if (compressed) {
    _WIRE_NODE(a->socket, kMST_AUDIO_TRANSCODER, &a->transcoder1);
  }
}

// Passes the settings on just before each start, so a capture that is open but idle leaves the
// device's format alone. The results are not checked: a device that refuses one setting still gets
// the rest. Eight-bit sound is asked for as "raw ", wider sound as "sowt", the same codes
// _ACAP_DESCRIBE_SOCKETS announces downstream.
void _SET_DEVICE(ACAP* a) {
  OS_SNDIN* d = a->device;
  const AcapSettings& s = a->settings;
  OS_SNDIN_SET(d, kOS_SNDIN_GAIN, s.gain);
  OS_SNDIN_SET(d, kOS_SNDIN_RATE, s.sampleRate);
  OS_SNDIN_SET(d, kOS_SNDIN_SAMPLE_SIZE, s.bits);
  OS_SNDIN_SET(d, kOS_SNDIN_CHANNELS, s.channels);
  OS_SNDIN_SET(d, kOS_SNDIN_SOURCE, s.source);
  OS_SNDIN_SET(d, kOS_SNDIN_PLAYTHRU, s.playThrough);
  OS_SNDIN_SET(d, kOS_SNDIN_COMPRESSION, s.bits == 8 ? kRAW : kSOWT);
  if (s.bits == 8) OS_SNDIN_SET(d, kOS_SNDIN_TWOS, 1);
  // Both VOX functions are switched off here whatever the settings hold; the VOX fields are kept
  // by the dialog but not used by this start.
  OS_SNDIN_SET(d, kOS_SNDIN_VOX_RECORD, 0);
  OS_SNDIN_SET(d, kOS_SNDIN_VOX_STOP, 0);
  OS_SNDIN_SET(d, kOS_SNDIN_CONTINUOUS, 1);
}

// Points the parameter block at the block and starts the next record.
i32 _ARM(ACAP* a, MEMOBJ* block) {
  // Set before the record starts, because the completion finds its finished block here. After a
  // failure the pointer still stands: both callers clear it and drop the block's reference
  // themselves.
  a->filling = block;
  a->params.device = a->device;
  // The count goes in as the size wanted; the completion reads the same field as the number of
  // bytes recorded, so it has to be set afresh for each record.
  a->params.count = a->params.bufferLength = a->blockSize;
  a->params.milliseconds = 0;
  a->params.buffer = MEM_OBJ_GET_BASE(block);
  a->params.completion = a->completion;
  a->params.interrupt = nullptr;
  a->params.userLong = std::uintptr_t(a);
  a->params.error = 0;
  // Marked before the call, since the completion runs on another thread and may clear the mark
  // before OS_SNDIN_RECORD returns. Marking afterwards could leave it set with nothing in flight.
  _STORE8(&a->recordInFlight, 1);
  const i32 err = OS_SNDIN_RECORD(&a->params);
  if (err != kOS_SNDIN_OK) _STORE8(&a->recordInFlight, 0);
  return err;
}

// One block duration in microseconds.
u64 _BLOCK_US(const ACAP* a) {
  // The sample rate is 16.16 fixed point, so the shift gives whole hertz. At 44100 Hz, stereo, 16
  // bits this is 176400 bytes a second, and a block of 8192 bytes lasts 46439 microseconds. A rate
  // of zero gives 0 instead of a division by zero.
  const u64 rate = u64(a->settings.sampleRate >> 16) * a->settings.channels * (a->settings.bits / 8u);
  return rate ? u64(a->blockSize) * 1000000u / rate : 0;
}

// Waits for the record in flight to end after a stop, at most two block durations and a second:
// headless no user is there to abort the wait.
void _WAIT_LAST_RECORD(ACAP* a) {
  const u64 deadline = OS_CLOCK_STEADY_US() + 2 * _BLOCK_US(a) + 1000000u;
  for (;;) {
    // The epoch is taken before the mark is tested, so that a wake arriving between the test and
    // the wait is not slept through.
    const std::uint64_t epoch = OS_CLOCK_WAIT_EPOCH();
    if (!_LOAD8(&a->recordInFlight) || QV_CORE_USER_ABORTED()) return;
    if (OS_CLOCK_STEADY_US() >= deadline) {
      QV_CORE_ERROR_C("SPBStopRecording timed out", 0, "ACAP_STREAM_STOP");
      return;
    }
    OS_CLOCK_WAIT_STEADY_US(deadline, epoch);
  }
}

void _CLOSE_DEVICE(ACAP* a) {
  if (!a->device) return;
  // Puts back the source and play-through that ACAP_OPEN read from the device, so that other users
  // of the input find it as it was. This has to come before the close, while the handle still
  // works.
  OS_SNDIN_SET(a->device, kOS_SNDIN_SOURCE, a->savedSource);
  OS_SNDIN_SET(a->device, kOS_SNDIN_PLAYTHRU, a->savedPlayThrough);
  OS_SNDIN_CLOSE(&a->device);
  // With the device's thread gone no completion can come: a record it never finished leaves its
  // block here.
  _STORE8(&a->recordInFlight, 0);
  // The completion would have dropped this reference; with no completion left to come, it is
  // dropped here.
  if (a->filling) MEM_OBJ_REFCOUNT_DEC(&a->filling);
}

// Labels for rates in 16.16 fixed point. The two hexadecimal cases have fractions: the whole part
// 0x56EE is 22254 Hz and 0x2B77 is 11127 Hz. A rate without a label is printed in hexadecimal into
// the caller's buffer, which needs 11 bytes with the end mark, so the result lives no longer than
// that buffer.
const char* _RATE_LABEL(u32 rate, char* other, std::size_t room) {
  switch (rate) {
    case 48000u << 16: return "48KHz";
    case 44100u << 16: return "44.1KHz";
    case 22050u << 16: return "22.05KHz";
    case 0x56EE8BA3u: return "22KHz";
    case 0x2B7745D1u: return "11KHz";
    case 11025u << 16: return "11.025KHz";
    default: std::snprintf(other, room, "0x%08X", unsigned(rate)); return other;
  }
}

// Describes one sound input, with devices numbered from 1, by opening it for a moment and asking
// what it can do. A question the device does not answer leaves its capability flag off.
void _FILL_ENTRY(AcapDigitizer* e, u16 index) {
  const std::string name = OS_SNDIN_DEVICE_NAME(index);
  QV_PSTR_FROM_C(e->name, name.c_str(), 63);
  // Kind and gain are set before the open: a device that cannot be opened stays in the list,
  // marked, and its nonzero kind keeps it from being taken for the end mark.
  e->kind = kACAP_DEVICE;
  e->gain = 0x10000;
  OS_SNDIN* d = nullptr;
  if (OS_SNDIN_OPEN(name, &d) != kOS_SNDIN_OK) {
    e->flags |= kACAP_CANNOT_OPEN;
    return;
  }
  std::uint32_t v = 0;
  if (OS_SNDIN_GET(d, kOS_SNDIN_CHANNELS_AVAILABLE, &v) == kOS_SNDIN_OK) {
    if (v > 0) e->flags |= kACAP_CAN_MONO;
    if (v >= 2) e->flags |= kACAP_CAN_STEREO;
  }
  if (OS_SNDIN_GET(d, kOS_SNDIN_OPTIONS_DIALOG, &v) == kOS_SNDIN_OK && v >= 1) e->flags |= kACAP_CAN_OPTIONS;
  e->flags |= kACAP_CAN_VOX_START | kACAP_CAN_VOX_STOP;
  if (OS_SNDIN_GET(d, kOS_SNDIN_AGC, &v) == kOS_SNDIN_OK) e->flags |= kACAP_CAN_AGC, e->agc = u8(v);
  if (OS_SNDIN_GET(d, kOS_SNDIN_GAIN, &v) == kOS_SNDIN_OK) e->flags |= kACAP_CAN_GAIN, e->gain = v;
  // Sizes other than 8 and 16 bits set no flag, as the capture records in those two alone.
  for (u16 size : OS_SNDIN_SAMPLE_SIZES(d)) e->flags |= size == 8 ? u32(kACAP_CAN_8BIT) : size == 16 ? u32(kACAP_CAN_16BIT) : 0u;
  const std::vector<u32> rates = OS_SNDIN_RATES(d);
  if (!rates.empty()) {
    // The rate and source arrays belong to the entry and are freed by
    // ACAP_LIST_DIGITIZERS_DISPOSE. With none to offer, the pointers stay null and the counts 0.
    e->rates = new AcapRate[rates.size()]();
    e->rateCount = u16(rates.size());
    for (std::size_t i = 0; i < rates.size(); ++i) {
      char other[16];
      QV_PSTR_FROM_C(e->rates[i].label, _RATE_LABEL(rates[i], other, sizeof other), 35);
      e->rates[i].rate = rates[i];
    }
  }
  const std::vector<std::string> sources = OS_SNDIN_SOURCES(d);
  if (!sources.empty()) {
    e->sources = new AcapSourceName[sources.size()]();
    e->sourceCount = u16(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) QV_PSTR_FROM_C(e->sources[i], sources[i].c_str(), 32);
  }
  OS_SNDIN_CLOSE(&d);
}

}  // namespace

// Defaults for a capture that opens without any hardware: the dummy digitizer, 16-bit stereo at
// 44100 Hz, uncompressed. Rate and gain are 16.16 fixed point, so a gain of 0x10000 is 100
// percent.
void ACAP_INIT_PREFS(AcapSettings* s) {
  if (!s) return;
  std::memset(s, 0, sizeof *s);
  QV_PSTR_FROM_C(s->digitizer, "Dummy");
  s->source = 2;
  s->bits = 16;
  s->channels = 2;
  s->compression = FOURCC("NONE");
  s->sampleRate = 44100u << 16;
  s->gain = 0x10000;
  s->codecKind = 1;
  s->blockFrames = 1;
  s->digitizerKind = kACAP_DUMMY;
}

// Builds a capture in the idle state; no sound is recorded before ACAP_STREAM_START. The settings
// are copied, so later changes to the caller's record have no effect. A device that fails to open
// ends the call with null before anything is linked or registered, so just the block itself has to
// be given back.
ACAP* ACAP_OPEN(const AcapSettings* settings, u32 mode, u32, u32, u32 streamTag, ConstStringPtr name, AcapHook hook,
                std::uintptr_t refcon) {
  if (!settings) return nullptr;
  auto* a = static_cast<ACAP*>(MEM_NEW_PTR(sizeof(ACAP), kMEM_CLEAR));
  if (!a) return nullptr;
  a->hook = hook;
  a->refcon = refcon;
  a->mode = mode;
  a->streamTag = streamTag;
  if (name) STR_COPY_MAX(a->name, name, 63);
  std::memcpy(&a->settings, settings, sizeof(AcapSettings));
  // Stored settings come from files: what the capture cannot record is brought into range.
  a->settings.digitizer[0] = a->settings.digitizer[0] < 63 ? a->settings.digitizer[0] : 63;
  // Everything later relies on exactly 8 or 16 bits and one or two channels: a stored 0 becomes 8
  // bits and mono, a stored 24 becomes 16 bits.
  a->settings.bits = a->settings.bits <= 8 ? 8 : 16;
  a->settings.channels = a->settings.channels <= 1 ? 1 : 2;
  // Kind 0 in the settings means a real device, but the name "Dummy" outranks whatever kind was
  // stored.
  a->kind = a->settings.digitizerKind ? u16(a->settings.digitizerKind) : u16(kACAP_DEVICE);
  if (_IS_DUMMY(a->settings)) a->kind = kACAP_DUMMY;
  a->state = kACAP_IDLE;
  a->completion = _ACAP_APPLE_COMPLETION;
  if (a->kind != kACAP_DUMMY) {
    const i32 err = OS_SNDIN_OPEN(_NAME(a->settings.digitizer, 64), &a->device);
    if (err != kOS_SNDIN_OK) {
      QV_CORE_ERROR_C("SPBOpenDevice failed", err, "ACAP_OPEN");
      MEM_DISPOSE_PTR(&a);
      return nullptr;
    }
    // Kept for _CLOSE_DEVICE. They must be read before the first start, when _SET_DEVICE
    // overwrites both on the device.
    OS_SNDIN_GET(a->device, kOS_SNDIN_SOURCE, &a->savedSource);
    OS_SNDIN_GET(a->device, kOS_SNDIN_PLAYTHRU, &a->savedPlayThrough);
    OS_SNDIN_SET(a->device, kOS_SNDIN_METER, 1);
  }
  MEM_LLD_LINK_END(a, &gList);
  GvrSocketDescription d;
  std::memset(&d, 0, sizeof d);
  STR_COPY_MAX(d.name, a->name, 255);
  d.dataFormat = FOURCC("radi");
  d.ownerCode = FOURCC("MST ");
  // The capture itself is the callback's reference, so the socket must be unregistered before the
  // capture is freed; ACAP_KILL keeps that order.
  a->socket = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 1, &d, 0, _ACAP_GVR_OUTPUT, std::uintptr_t(a));
  _WIRE_NODES(a);
  return a;
}

// Bytes in one block, from the frame rate and the number of video frames per block, which is also
// corrected in the settings to 1 to 250. At 25 frames a second and 44100 Hz, one frame is 1764
// samples; 16-bit stereo makes that 7056 bytes.
u32 _ACAP_BLOCK_SIZE(AcapSettings* s, u32 deviceBuffer) {
  if (s->blockFrames < 1) s->blockFrames = 1;
  if (s->blockFrames > 250) s->blockFrames = 250;
  const double fps = double(gFPS.load());
  // Cut to whole samples per frame. Without a valid frame rate the size is 0, and with no device
  // buffer ACAP_STREAM_START then refuses.
  const u32 perFrame = fps > 0 ? u32(std::trunc(double(s->sampleRate >> 16) / fps)) : 0;
  u32 size = perFrame * s->blockFrames * (s->bits / 8u) * s->channels;
  // Keeps a whole number of 4-byte units, the size of one 16-bit stereo frame, so that a block
  // never ends inside a frame.
  size &= ~3u;
  // A device without a buffer size of its own keeps the block as it is.
  if (deviceBuffer) size = deviceBuffer * (size / deviceBuffer + 1);
  return size;
}

// Starts from the idle state alone; a second start while running is refused without touching the
// running stream. The order matters: the device is set first, then its buffer size gives the block
// size, and the blocks and socket descriptions follow from that.
bool ACAP_STREAM_START(ACAP* a, u8 push) {
  if (!a || _LOAD16(&a->state) != kACAP_IDLE) return false;
  a->pushEnabled = push;
  // Clears a pool left by a start that failed or a capture that ended by itself; a normal stop has
  // already disposed of its own.
  MEM_OBJ_POOL_DISPOSE(&a->blocks);
  MEM_OBJ_POOL_CREATE(&a->blocks);
  // The dummy fails here, with an empty pool and no hook call, so it can be opened and wired but
  // never runs.
  if (a->kind == kACAP_DUMMY || !a->device) return false;
  _SET_DEVICE(a);
  std::uint32_t deviceBuffer = 0;
  OS_SNDIN_GET(a->device, kOS_SNDIN_DEVICE_BUFFER, &deviceBuffer);
  a->blockSize = _ACAP_BLOCK_SIZE(&a->settings, deviceBuffer);
  if (a->blockSize == 0) return false;
  // All three blocks are allocated while the others are still held, so they are three different
  // ones, before the two spares are let go. Just the first has to succeed for the start to go on.
  MEMOBJ* spare[2] = {MEM_OBJ_NEW(&a->blocks, a->blockSize, kMEM_PTR), MEM_OBJ_NEW(&a->blocks, a->blockSize, kMEM_PTR)};
  MEMOBJ* first = MEM_OBJ_NEW(&a->blocks, a->blockSize, kMEM_PTR);
  for (MEMOBJ*& b : spare)
    if (b) MEM_OBJ_REFCOUNT_DEC(&b);
  if (!first) return false;
  _ACAP_DESCRIBE_SOCKETS(a);
  _STORE16(&a->state, kACAP_RUNNING);  // before the record: its completion re-arms only while running
  const i32 err = _ARM(a, first);
  if (err != kOS_SNDIN_OK) {
    // Undoes the start in full: the state goes back to idle so that a later start is accepted, and
    // filling is cleared because it shares the single reference dropped on the next line.
    _STORE16(&a->state, kACAP_IDLE);
    a->filling = nullptr;
    MEM_OBJ_REFCOUNT_DEC(&first);
    QV_CORE_ERROR_C("SPBRecord failed", err, "ACAP_STREAM_START");
    return false;
  }
  // Both events come after the record is under way, so the completion may already have pushed a
  // block when the hook hears of the start.
  _CALL_HOOK(a, kACAP_EV_STARTED);
  _CALL_HOOK(a, kACAP_EV_STARTED_TOO);
  return true;
}

// Runs on the device's thread when a record ends, whether the block is full or was cut short by a
// stop. It re-arms first to keep the gap between records small, then works on the finished block,
// which nobody else is filling any more.
void _ACAP_APPLE_COMPLETION(OS_SNDIN_PARAMS* p) {
  auto* a = reinterpret_cast<ACAP*>(p->userLong);
  // Block and byte count are taken out before _ARM, which writes the next block and the full block
  // size into the same fields.
  MEMOBJ* finished = a->filling;
  const u32 bytes = p->count;
  a->filling = nullptr;
  _STORE8(&a->recordInFlight, 0);
  // ACAP_STREAM_STOP sets the state to idle before it stops the device, so the completion of that
  // last record does not arm another but still delivers what was recorded.
  if (_LOAD16(&a->state) == kACAP_RUNNING) {
    if (MEMOBJ* next = MEM_OBJ_NEW(&a->blocks, a->blockSize, kMEM_PTR)) {
      if (_ARM(a, next) != kOS_SNDIN_OK) {
        _STORE16(&a->state, kACAP_IDLE);  // ends silently
        a->filling = nullptr;
        MEM_OBJ_REFCOUNT_DEC(&next);
      }
    }
  }
  if (!finished) return;
  const AcapSettings& s = a->settings;
  // Copies one channel over the other, in place, for 16-bit stereo alone. A frame is 4 bytes, so
  // 8192 bytes make 2048 frames; right to left writes sample 1 over sample 0, then 3 over 2. With
  // both options set, right to left wins.
  if (s.bits == 16 && s.channels == 2 && (s.options & (kACAP_RIGHT_TO_LEFT | kACAP_LEFT_TO_RIGHT))) {
    auto* frames = static_cast<i16*>(MEM_OBJ_GET_BASE(finished));
    const bool rightToLeft = s.options & kACAP_RIGHT_TO_LEFT;
    for (u32 f = 0; f < bytes / 4; ++f) {
      if (rightToLeft)
        frames[2 * f] = frames[2 * f + 1];
      else
        frames[2 * f + 1] = frames[2 * f];
    }
  }
  // The last block is often short, so its size is set to the bytes recorded before anyone reads
  // it.
  MEM_OBJ_SET_ACTUAL_SIZE(finished, bytes);
  // The push happens on the device's thread, so whatever the socket feeds is entered from there,
  // not from the main thread. An empty record is not pushed.
  if (a->pushEnabled && bytes) GVR_SOCKET_PUSH_DATA(a->socket, MEM_OBJ_GET_BASE(finished), bytes, kGVR_PUSH_STD, finished);
  // The completion's own reference ends here; a receiver that wants the data for longer needs one
  // of its own.
  MEM_OBJ_REFCOUNT_DEC(&finished);
  QV_ASYNC_THREAD_TASK_WAKE_MAIN();
}

// Tells the socket's readers what a block holds, then gives the transcoders the same description
// with the compressed encoding. It depends on a->blockSize, so it has to follow the size
// calculation in each start.
void _ACAP_DESCRIBE_SOCKETS(ACAP* a) {
  const AcapSettings& s = a->settings;
  DATADESCRIPTION d;
  std::memset(&d, 0, sizeof d);
  d.size = kDFF_DESC_SIZE;
  STR_COPY_MAX(d.name, a->name, 65);
  d.reserved = a->streamTag;
  d.baseKind = FOURCC("ears");
  d.dataFormat = FOURCC("radi");
  d.flags = s.channels == 1 ? 4 : 2;
  // One whole block counts as one sample of the stream.
  d.bytesPerSample = a->blockSize;
  d.audioEncoding = s.bits == 8 ? kRAW : kSOWT;
  d.channels = i16(s.channels);
  d.bitsPerSample = i16(s.bits);
  d.sampleRate = s.sampleRate;
  const u32 sampleBytes = s.bits / 8u;
  // Samples per channel in a block: 8192 bytes of 16-bit stereo give 8192 / 2 / 2 = 2048.
  d.samplesPerFrame = s.channels && sampleBytes ? a->blockSize / s.channels / sampleBytes : 0;
  d.audioBytesPerFrame = a->blockSize;
  GVR_SOCKET_DESCRIBE_DATA(a->socket, &d, 0);
  // The transcoders' target: the same stream in the compression code, with the codec's settings.
  d.audioEncoding = s.compression;
  CodecSettings codec;
  // Copied into a real CodecSettings because the settings keep it as a plain byte area. The option
  // length is then limited to the room in the options array, as the settings may come from a file.
  std::memcpy(&codec, s.codec, sizeof codec);
  const u16 length = codec.optionLength < kCODEC_MAX_OPTIONS ? codec.optionLength : kCODEC_MAX_OPTIONS;
  std::memcpy(d.audioCodecData, codec.options, length);
  d.audioCodecLength = i16(length);
  for (const MstNodeDescriptor* t : {&a->transcoder1, &a->transcoder2})
    if (t->id) MST_TRANSCODER_SET_PROPERTY(t->id, FOURCC("DESC"), std::uintptr_t(&d));
}

// Ends a running capture and waits for its last record. False means it was not running, which
// includes a capture that ended by itself because re-arming failed; no events are sent then.
bool ACAP_STREAM_STOP(ACAP* a) {
  if (!a || _LOAD16(&a->state) != kACAP_RUNNING) return false;
  // Must come before the device is stopped: a completion that still saw the running state would
  // arm a new record.
  _STORE16(&a->state, kACAP_IDLE);
  _CALL_HOOK(a, kACAP_EV_STOPPING);
  if (a->device && _LOAD8(&a->recordInFlight)) {
    // The stop makes the device finish the record early; the wait then lets its completion run
    // before the pool goes.
    OS_SNDIN_STOP(a->device);
    _WAIT_LAST_RECORD(a);
  }
  _CALL_HOOK(a, kACAP_EV_STOPPED);
  MEM_OBJ_POOL_DISPOSE(&a->blocks);
  return true;
}

// Reports where the finished stream can be picked up in the router: the capture's socket, the
// demultiplexer's two outputs, or the transcoders' outputs. Any out pointer may be null. Where
// nothing was found the numbers are 0 and the sockets null, and the answer is still true; it is
// false just when the router does not know the capture's own socket.
bool ACAP_GET_OUTPUT(ACAP* a, u16* level, u16* number, u16* secondNumber, GVR_SOCKET** socket,
                     GVR_SOCKET** secondSocket) {
  u16 l = 0, n = 0, n2 = 0;
  GVR_SOCKET *s = nullptr, *s2 = nullptr;
  bool result = true;
  if (a) {
    const bool split = a->settings.options & kACAP_SPLIT;
    const bool second = secondNumber || secondSocket;
    if (a->settings.compression == FOURCC("NONE")) {
      // The split outputs are given only to a caller that asks for a second one; a caller with
      // room for one gets the unsplit stream. One level is reported, that of the first output.
      if (split && second) {
        const MstNodeDescriptor& d = a->demux;
        if (d.socketCount > 2) {
          l = d.sockets[1].level, n = d.sockets[1].number, s = d.sockets[1].socket;
          n2 = d.sockets[2].number, s2 = d.sockets[2].socket;
        }
      } else {
        s = a->socket;
        result = GVR_SOCKET_FIND_INDEX(a->socket, kGVR_BUILT_IN_ROUTER, &n, &l);
      }
    } else {
      // The transcoder's 'cadi' output, second in its socket table; zeros when none was found.
      const MstNodeDescriptor& t1 = a->transcoder1;
      if (t1.socketCount > 1) l = t1.sockets[1].level, n = t1.sockets[1].number, s = t1.sockets[1].socket;
      const MstNodeDescriptor& t2 = a->transcoder2;
      // The right side exists just for a split capture, as _WIRE_NODES fills the second transcoder
      // in no other case.
      if (split && second && t2.socketCount > 1) n2 = t2.sockets[1].number, s2 = t2.sockets[1].socket;
    }
  }
  if (level) *level = l;
  if (number) *number = n;
  if (secondNumber) *secondNumber = n2;
  if (socket) *socket = s;
  if (secondSocket) *secondSocket = s2;
  return result;
}

// Sets the device's monitoring level at once, without storing it in the settings, so the next
// start goes back to the stored level. The dummy answers 1 as well; 0 means no capture was given.
u8 ACAP_PLAYTHRU(ACAP* a, u16 level) {
  if (!a) return 0;
  if (a->kind == kACAP_DEVICE && a->device) OS_SNDIN_SET(a->device, kOS_SNDIN_PLAYTHRU, level);
  return 1;
}

// Takes a capture down in any state; the stop does nothing when it is idle. The hook gets the
// closed event while the structure is still valid but its socket is already gone.
bool ACAP_KILL(ACAP** pa) {
  if (!pa || !*pa) return false;
  ACAP* a = *pa;
  ACAP_STREAM_STOP(a);
  ACAP_PLAYTHRU(a, 0);
  // A record that outlived the stop's wait is ended with the device before the socket goes, so
  // that no late completion reaches a socket that is gone.
  if (_LOAD8(&a->recordInFlight)) _CLOSE_DEVICE(a);
  GVR_SOCKET_UNREGISTER(&a->socket);
  _CALL_HOOK(a, kACAP_EV_CLOSED);
  _CLOSE_DEVICE(a);
  MEM_OBJ_POOL_DISPOSE(&a->blocks);
  MEM_LLD_UNLINK(a, &gList);
  // This works on the local copy, so the caller's pointer is cleared separately.
  MEM_DISPOSE_PTR(&a);
  *pa = nullptr;
  return true;
}

// Lists the sound inputs, then the dummy, then an entry of kind 0 as end mark. With three devices
// five entries are made: 0 to 2 for devices 1 to 3, 3 for the dummy, 4 for the end; the count
// reported is 4. The caller frees the list with ACAP_LIST_DIGITIZERS_DISPOSE.
AcapDigitizer* ACAP_LIST_DIGITIZERS(u16* count) {
  u16 devices = 0;
  while (!OS_SNDIN_DEVICE_NAME(u16(devices + 1)).empty()) ++devices;
  // The parentheses clear every entry, which gives the end mark its kind of 0 and leaves the dummy
  // without rates or sources.
  auto* list = new AcapDigitizer[devices + 2]();  // the dummy and the end mark
  for (u16 i = 0; i < devices; ++i) _FILL_ENTRY(&list[i], u16(i + 1));
  AcapDigitizer& dummy = list[devices];
  QV_PSTR_FROM_C(dummy.name, "Dummy", 63);
  dummy.kind = kACAP_DUMMY;
  dummy.gain = 0x10000;
  if (count) *count = u16(devices + 1);
  return list;
}

void ACAP_LIST_DIGITIZERS_DISPOSE(AcapDigitizer* list) {
  if (!list) return;
  // Stops at the end mark and not at a count, so the kinds of real entries have to stay nonzero.
  for (AcapDigitizer* e = list; e->kind != 0; ++e) {
    delete[] e->rates;
    delete[] e->sources;
  }
  delete[] list;
}

// ---- the set-up dialog ----

namespace {

constexpr u16 kSETUP_DIALOG = 3041;

// Elements of the dialog.
enum : u16 {
  // The radio pairs must keep neighbouring numbers, 8-bit before 16-bit and stereo before mono:
  // _SETUP_PAIR finds the second as the first plus one.
  kSE_OK = 1, kSE_CANCEL = 2, kSE_DIGITIZER = 3, kSE_SOURCE = 4, kSE_RATE = 6, kSE_8BIT = 7, kSE_16BIT = 8,
  kSE_STEREO = 9, kSE_MONO = 10, kSE_CODEC = 11, kSE_OPTIONS = 12, kSE_GAIN = 14, kSE_AGC = 15,
  kSE_VOX_START_ON = 19, kSE_VOX_START = 20, kSE_VOX_STOP = 21, kSE_VOX_STOP_ON = 22, kSE_VOX_DELAY = 23,
  kSE_VOX_REPEAT = 24, kSE_PLAYTHRU = 25, kSE_BUFFER = 26, kSE_CODEC_TEXT = 28, kSE_CODEC_OPTIONS = 29,
  kSE_SPLIT = 30, kSE_VU = 31, kSE_LEFT_TO_RIGHT = 32, kSE_RIGHT_TO_LEFT = 33,
};

// The dialog's state: the settings being edited, the lists it offers and what is chosen in them.
struct AcapSetup {
  // The caller's record, written by _SETUP_CONFIRM alone. All editing happens in the copy below,
  // so cancelling leaves the caller's settings as they were.
  AcapSettings* target;
  AcapSettings s;
  AcapDigitizer* digitizers;
  u16 digitizerCount;
  CodecEntry* codecs;
  u16 codecCount;
  u16 digitizer;              // items from 1
  u16 source, rate, codec;    // 0: none
  u16 gain;                   // percent
  bool eightBit, mono;        // the radios chosen
  bool typed;                 // the numbers are typed fields of the window layer
};

// Valid without a check because the list always ends with the dummy, so there is at least one item
// and the choice is never 0.
const AcapDigitizer& _SETUP_DIGITIZER(const AcapSetup& d) { return d.digitizers[d.digitizer - 1]; }
const CodecEntry* _SETUP_CODEC(const AcapSetup& d) { return d.codec ? &d.codecs[d.codec - 1] : nullptr; }

// The digitizer's rate item for the settings' rate, else its first.
u16 _SETUP_RATE_ITEM(const AcapDigitizer& g, u32 rate) {
  for (u16 i = 0; i < g.rateCount; ++i)
    if (g.rates[i].rate == rate) return u16(i + 1);
  return g.rateCount ? 1 : 0;
}

void _SETUP_POPUP(QVWIND* w, u16 element, i16 menu, const std::vector<const u8*>& items, const std::vector<u8>& on,
                  u16 chosen) {
  if (const QVUISERVICES* ui = QV_UI(); ui->popupSetItems)
    ui->popupSetItems(w, element, menu, items.data(), on.data(), u16(items.size()), chosen);
}

// The pop-ups of the digitizer chosen (sources and rates) and of the lists.
void _SETUP_FILL(QVWIND* w, AcapSetup* d) {
  // The length byte stands in a literal of its own because a hexadecimal escape takes in all hex
  // digits that follow: joined, the "Def" of "Default" would become part of the number.
  static const u8 kDEFAULT[] = "\x07" "Default";
  static const u8 kNONE[] = "\x04" "None";
  static const u8 kDASH[] = "\x01" "-";
  std::vector<const u8*> items;
  std::vector<u8> on;
  for (u16 i = 0; i < d->digitizerCount; ++i)
    items.push_back(d->digitizers[i].name), on.push_back(!(d->digitizers[i].flags & kACAP_CANNOT_OPEN));
  _SETUP_POPUP(w, kSE_DIGITIZER, 3041, items, on, d->digitizer);
  const AcapDigitizer& g = _SETUP_DIGITIZER(*d);
  items.clear(), on.clear();
  for (u16 i = 0; i < g.sourceCount; ++i) items.push_back(g.sources[i]), on.push_back(1);
  // An empty list shows one item that cannot be chosen, so the pop-up still has something to
  // display as item 1.
  if (items.empty()) items.push_back(kDEFAULT), on.push_back(0);
  _SETUP_POPUP(w, kSE_SOURCE, 3042, items, on, d->source ? d->source : 1);
  items.clear(), on.clear();
  for (u16 i = 0; i < g.rateCount; ++i) items.push_back(g.rates[i].label), on.push_back(1);
  if (items.empty()) items.push_back(kNONE), on.push_back(0);
  _SETUP_POPUP(w, kSE_RATE, 3043, items, on, d->rate ? d->rate : 1);
  items.clear(), on.clear();
  for (u16 i = 0; i < d->codecCount; ++i) {
    const CodecEntry& c = d->codecs[i];
    items.push_back(c.type == kCODEC_SEPARATOR ? kDASH : c.name), on.push_back(c.type != kCODEC_SEPARATOR);
  }
  if (items.empty()) items.push_back(kNONE), on.push_back(0);
  _SETUP_POPUP(w, kSE_CODEC, 3044, items, on, d->codec ? d->codec : 1);
  if (const QVUISERVICES* ui = QV_UI(); ui->popupSetItems)
    ui->popupSetItems(w, kSE_PLAYTHRU, 3045, nullptr, nullptr, 0, u16(d->s.playThrough + 1));
}

// Switches a pair of radios by what may be chosen: one that cannot is off, and of a pair of which
// only one can, that one is on. The answer is whether the first is on.
bool _SETUP_PAIR(QVWIND* w, u16 first, bool firstOn, bool firstCan, bool secondCan) {
  const QVUISERVICES* ui = QV_UI();
  // With 8-bit chosen on a digitizer that offers 16-bit alone, the first goes off and the second
  // is forced on. If neither can be used, both end up off.
  bool a = firstOn && firstCan, b = !firstOn && secondCan;
  if (firstCan && !secondCan) a = true;
  if (secondCan && !firstCan) b = true;
  if (ui->elementSetState) ui->elementSetState(w, first, firstCan), ui->elementSetState(w, u16(first + 1), secondCan);
  if (ui->elementSetValue) ui->elementSetValue(w, first, a), ui->elementSetValue(w, u16(first + 1), b);
  return a;
}

// Every element's value and whether it can be used, from the state.
void _ACAP_SETUP_SETUP(QVWIND* w, AcapSetup* d) {
  const QVUISERVICES* ui = QV_UI();
  const AcapDigitizer& g = _SETUP_DIGITIZER(*d);
  const CodecEntry* codec = _SETUP_CODEC(*d);
  // A feature needs both the digitizer and the codec; with no codec chosen all bits are set, so
  // the digitizer alone decides.
  const u32 caps = g.flags, allows = codec ? codec->flags : 0xFFFFFFFFu;
  AcapSettings& s = d->s;
  // The outcome is stored back, so a choice that a codec or digitizer ruled out does not return by
  // itself when another one is picked.
  d->eightBit = _SETUP_PAIR(w, kSE_8BIT, d->eightBit, (caps & kACAP_CAN_8BIT) && (allows & kCODEC_ALLOWS_8BIT),
                            (caps & kACAP_CAN_16BIT) && (allows & kCODEC_ALLOWS_16BIT));
  const bool stereo = _SETUP_PAIR(w, kSE_STEREO, !d->mono, (caps & kACAP_CAN_STEREO) && (allows & kCODEC_ALLOWS_STEREO),
                                  (caps & kACAP_CAN_MONO) && (allows & kCODEC_ALLOWS_MONO));
  d->mono = !stereo && (caps & kACAP_CAN_MONO) && (allows & kCODEC_ALLOWS_MONO);
  // Splitting needs two channels, so the option is dropped along with stereo.
  if (!stereo) s.options &= ~kACAP_SPLIT;
  const struct {
    u16 element;
    bool enabled;
    i32 value;
  } kStates[] = {
      {kSE_OPTIONS, (caps & kACAP_CAN_OPTIONS) != 0, 0},
      {kSE_GAIN, (caps & kACAP_CAN_GAIN) != 0, d->gain},
      {kSE_AGC, (caps & kACAP_CAN_AGC) != 0, s.agc},
      {kSE_VOX_START_ON, (caps & kACAP_CAN_VOX_START) != 0, s.voxStartOn},
      {kSE_VOX_START, (caps & kACAP_CAN_VOX_START) != 0, s.voxStart},
      {kSE_VOX_STOP, (caps & kACAP_CAN_VOX_STOP) != 0, s.voxStop},
      {kSE_VOX_STOP_ON, (caps & kACAP_CAN_VOX_STOP) != 0, s.voxStopOn},
      {kSE_VOX_DELAY, (caps & kACAP_CAN_VOX_STOP) != 0, s.voxDelay},
      {kSE_VOX_REPEAT, (caps & kACAP_CAN_VOX_STOP) != 0, s.voxRepeat},
      {kSE_BUFFER, true, s.blockFrames},
      {kSE_SPLIT, stereo, (s.options & kACAP_SPLIT) != 0},
      {kSE_VU, true, (s.options & kACAP_VU) != 0},
      {kSE_LEFT_TO_RIGHT, true, (s.options & kACAP_LEFT_TO_RIGHT) != 0},
      {kSE_RIGHT_TO_LEFT, !(s.options & kACAP_LEFT_TO_RIGHT), (s.options & kACAP_RIGHT_TO_LEFT) != 0},
      {kSE_SOURCE, g.sourceCount > 0, d->source},
      {kSE_RATE, g.rateCount > 0, d->rate},
      {kSE_CODEC, d->codecCount > 0, d->codec},
  };
  for (const auto& e : kStates) {
    if (ui->elementSetState) ui->elementSetState(w, e.element, e.enabled);
    if (ui->elementSetValue) ui->elementSetValue(w, e.element, e.value);
  }
  if (ui->elementSetTitle) {
    Str255 none = {0};
    ui->elementSetTitle(w, kSE_CODEC_TEXT, codec ? codec->description : none);
  }
}

// The dialog's typed numbers: element, range, and where each is kept.
constexpr u16 kWATCH_CURSOR = 4, kARROW_CURSOR = 0;

// An element with the range it accepts. _SETUP_CONFIRM repeats these limits for fields that were
// never typed, so a change here has to be made there too, and for the block frames also in
// _ACAP_BLOCK_SIZE.
struct SetupNumber {
  u16 element;
  f64 minimum, maximum;
};
constexpr SetupNumber kSETUP_NUMBERS[] = {{kSE_GAIN, 50, 150},    {kSE_VOX_START, 1, 255},   {kSE_VOX_STOP, 0, 255},
                                          {kSE_VOX_DELAY, 0, 65535}, {kSE_VOX_REPEAT, 1, 65535}, {kSE_BUFFER, 1, 250}};

// The place where a number element is kept. Null says the element is not a number, which
// _SETUP_VALUE also uses as a test.
u16* _SETUP_NUMBER_OF(AcapSetup* d, u16 element) {
  AcapSettings& s = d->s;
  switch (element) {
    case kSE_GAIN: return &d->gain;
    case kSE_VOX_START: return &s.voxStart;
    case kSE_VOX_STOP: return &s.voxStop;
    case kSE_VOX_DELAY: return &s.voxDelay;
    case kSE_VOX_REPEAT: return &s.voxRepeat;
    case kSE_BUFFER: return &s.blockFrames;
    default: return nullptr;
  }
}

// Makes the number elements typed fields; without them the numbers keep what the settings had.
void _SETUP_NUMBERS_INIT(QVWIND* w, AcapSetup* d) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->numberFieldInit || !ui->numberFieldValue) return;
  const Str255 none = {0};
  bool all = true;
  for (const SetupNumber& n : kSETUP_NUMBERS) {
    // The call stands before "&& all" so that each field is still set up after an earlier one has
    // failed.
    all = ui->numberFieldInit(w, n.element, none, 3, 0, n.minimum, n.maximum) && all;
    if (ui->focusChainAdd) ui->focusChainAdd(w, n.element);
  }
  d->typed = all;
}

// What the user typed so far, taken into the state before anything sets the elements again.
void _SETUP_NUMBERS_READ(QVWIND* w, AcapSetup* d) {
  const QVUISERVICES* ui = QV_UI();
  if (!d->typed || !ui->numberFieldValue) return;
  for (const SetupNumber& n : kSETUP_NUMBERS) {
    // Clamped before the cast, so the value always fits 16 bits; any fraction is cut off.
    const f64 v = std::clamp(ui->numberFieldValue(w, n.element), n.minimum, n.maximum);
    if (u16* to = _SETUP_NUMBER_OF(d, n.element)) *to = u16(v);
  }
}

// The state from the settings at open.
void _SETUP_START(AcapSetup* d) {
  const AcapSettings& s = d->s;
  d->digitizer = d->digitizerCount;  // "Dummy", last, unless the settings name another
  for (u16 i = 0; i < d->digitizerCount; ++i)
    if (STR_COMPARE(d->digitizers[i].name, s.digitizer) == 0) d->digitizer = u16(i + 1);
  const AcapDigitizer& g = _SETUP_DIGITIZER(*d);
  // A stored source beyond what this digitizer has is brought to its last one: 5 of 3 becomes 3.
  d->source = g.sourceCount ? u16(std::clamp<u32>(s.source, 1, g.sourceCount)) : 0;
  d->rate = _SETUP_RATE_ITEM(g, s.sampleRate);
  d->codec = 0;
  // Kind and code must both match. Without a match the first codec is shown, but the settings keep
  // their own until the dialog is confirmed or another is picked.
  for (u16 i = 0; i < d->codecCount; ++i)
    if (d->codecs[i].type == s.codecKind && d->codecs[i].code == s.compression) d->codec = u16(i + 1);
  if (!d->codec && d->codecCount) d->codec = 1;
  // From 16.16 to percent, rounded by the added half. 55 percent is stored as 36044, just under
  // 55; without rounding it would come back as 54.
  d->gain = u16(std::clamp<u32>(u32((u64(s.gain) * 100 + 0x8000) >> 16), 50, 150));
  d->eightBit = s.bits == 8;
  d->mono = s.channels == 1;
}

// Every field written back, each number within its range.
void _SETUP_CONFIRM(AcapSetup* d) {
  AcapSettings& s = d->s;
  const AcapDigitizer& g = _SETUP_DIGITIZER(*d);
  std::memcpy(s.digitizer, g.name, sizeof s.digitizer);
  s.digitizerKind = g.kind;
  if (d->source) s.source = d->source;
  // A digitizer without rates gets 48000 Hz.
  s.sampleRate = d->rate ? g.rates[d->rate - 1].rate : 48000u << 16;
  if (const CodecEntry* c = _SETUP_CODEC(*d)) s.codecKind = c->type, s.compression = c->code;
  s.gain = u32(u64(std::clamp<u16>(d->gain, 50, 150)) * 0x10000u / 100u);  // percent / 100 as 16.16
  s.bits = d->eightBit ? 8 : 16;
  s.channels = d->mono ? 1 : 2;
  s.voxStart = std::clamp<u16>(s.voxStart, 1, 255);
  s.voxStop = std::min<u16>(s.voxStop, 255);
  s.voxRepeat = std::max<u16>(s.voxRepeat, 1);
  s.blockFrames = std::clamp<u16>(s.blockFrames, 1, 250);
  s.playThrough = std::min<u16>(s.playThrough, 7);
  std::memcpy(d->target, &s, sizeof s);
}

void _SETUP_FLAG(AcapSettings* s, u32 flag) { s->options ^= flag; }

// A hit: buttons, radios and check boxes, each answered by the state and the elements set again;
// false for the elements the window layer handles (a pop-up opens its menu, whose item comes back
// as the user's value).
bool _SETUP_HIT(QVWIND* w, AcapSetup* d, u16 element) {
  const QVUISERVICES* ui = QV_UI();
  AcapSettings& s = d->s;
  // Typed numbers are fetched first because the refresh at the end sets every element from the
  // state and would overwrite them.
  _SETUP_NUMBERS_READ(w, d);
  switch (element) {
    case kSE_OK:
      _SETUP_CONFIRM(d);
      if (ui->dialogDone) ui->dialogDone(w, 1);
      return true;
    case kSE_CANCEL:
      if (ui->dialogDone) ui->dialogDone(w, 2);
      return true;
    case kSE_8BIT: case kSE_16BIT: d->eightBit = element == kSE_8BIT; break;
    case kSE_STEREO: case kSE_MONO: d->mono = element == kSE_MONO; break;
    case kSE_AGC: s.agc = !s.agc; break;
    case kSE_VOX_START_ON: s.voxStartOn = !s.voxStartOn; break;
    case kSE_VOX_STOP_ON: s.voxStopOn = !s.voxStopOn; break;
    case kSE_SPLIT: _SETUP_FLAG(&s, kACAP_SPLIT); break;
    case kSE_VU: _SETUP_FLAG(&s, kACAP_VU); break;
    case kSE_LEFT_TO_RIGHT: _SETUP_FLAG(&s, kACAP_LEFT_TO_RIGHT); break;
    case kSE_RIGHT_TO_LEFT: _SETUP_FLAG(&s, kACAP_RIGHT_TO_LEFT); break;
    case kSE_CODEC_OPTIONS:
      // The codec's options are edited in a local copy and put back into the dialog's copy, so
      // they too are lost on cancel.
      if (const CodecEntry* c = _SETUP_CODEC(*d)) {
        CodecSettings codec;
        std::memcpy(&codec, s.codec, sizeof codec);
        CODEC_CONFIG(c->type, c->code, &codec);
        std::memcpy(s.codec, &codec, sizeof codec);
      }
      return true;
    default:
      return false;  // the digitizer's own options and the pop-ups
  }
  _ACAP_SETUP_SETUP(w, d);
  return true;
}

// A value the user gave: an item of a pop-up or a number.
void _SETUP_VALUE(QVWIND* w, AcapSetup* d, u16 element, u32 value) {
  AcapSettings& s = d->s;
  // Held at 65535 so that a larger value does not wrap round to a small, valid-looking item
  // number.
  const u16 v = u16(std::min<u32>(value, 0xFFFF));
  // For a number element the new value is stored directly below; for anything else the typed
  // fields are saved before a refresh can replace them.
  if (!_SETUP_NUMBER_OF(d, element)) _SETUP_NUMBERS_READ(w, d);
  switch (element) {
    case kSE_DIGITIZER:
      if (v < 1 || v > d->digitizerCount || (d->digitizers[v - 1].flags & kACAP_CANNOT_OPEN)) return;
      d->digitizer = v;
      d->source = _SETUP_DIGITIZER(*d).sourceCount ? 1 : 0;
      // Sources differ between digitizers, so the choice restarts at the first. The rate is looked
      // up again from the settings, which a pick in the rate pop-up does not change before
      // confirming.
      d->rate = _SETUP_RATE_ITEM(_SETUP_DIGITIZER(*d), s.sampleRate);
      _SETUP_FILL(w, d);
      break;
    case kSE_SOURCE:
      if (v >= 1 && v <= _SETUP_DIGITIZER(*d).sourceCount) d->source = v;
      return;
    case kSE_RATE:
      if (v >= 1 && v <= _SETUP_DIGITIZER(*d).rateCount) d->rate = v;
      return;
    case kSE_CODEC:
      if (v < 1 || v > d->codecCount || d->codecs[v - 1].type == kCODEC_SEPARATOR) return;
      d->codec = v;
      // Stored at once, so that the options button and the refresh work with the codec just
      // picked. The cases that leave by break need this refresh, as they change what other
      // elements allow; the others return.
      s.codecKind = d->codecs[v - 1].type;
      s.compression = d->codecs[v - 1].code;
      break;
    case kSE_PLAYTHRU: if (v >= 1) s.playThrough = u16(v - 1); return;
    case kSE_GAIN: d->gain = v; return;
    case kSE_VOX_START: s.voxStart = v; return;
    case kSE_VOX_STOP: s.voxStop = v; return;
    case kSE_VOX_DELAY: s.voxDelay = v; return;
    case kSE_VOX_REPEAT: s.voxRepeat = v; return;
    case kSE_BUFFER: s.blockFrames = v; return;
    default: return;
  }
  _ACAP_SETUP_SETUP(w, d);
}

constexpr i16 kWM_HIT = 14, kWM_INIT = 18, kWM_VALUE = 35, kWM_MENU_CHOSEN = 40;

}  // namespace

// The dialog's event hook. It answers 1 for what it has dealt with and hands the rest, or
// everything when there is no state, to the window layer's standard handling.
u32 _ACAP_SETUP_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* d = static_cast<AcapSetup*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (d) switch (message) {
      case kWM_INIT: {
        static const struct {
          u16 element;
          const char* title;
        } kGROUPS[] = {{18, "Audio Digitizer Setup:"}, {5, "Source"}, {13, "Format"},
                       {17, "Options"},                {16, "Vox"},   {27, "Compression"}};
        for (const auto& g : kGROUPS) {
          Str255 t;
          QV_PSTR_FROM_C(t, g.title);
          if (ui->elementSetTitle) ui->elementSetTitle(window, g.element, t);
        }
        // The fields must exist before the values go in: number fields first, then the pop-up
        // items, then the state of each element.
        _SETUP_NUMBERS_INIT(window, d);
        _SETUP_FILL(window, d);
        _ACAP_SETUP_SETUP(window, d);
        return 0;  // a nonzero answer would refuse the dialog
      }
      case kWM_HIT:
        if (_SETUP_HIT(window, d, b)) return 1;
        break;
      case kWM_VALUE:
        // Values the dialog sets itself come back with a = 0; the user's with a = 1.
        if (a == 1) _SETUP_VALUE(window, d, b, u32(x));
        return 1;
      case kWM_MENU_CHOSEN:
        _SETUP_VALUE(window, d, b, a);
        return 1;
      default:
        break;
    }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

// Runs the set-up dialog on a copy of the settings and answers true when it was confirmed, with
// the caller's record rewritten by then. False also covers a missing dialog service and leaves the
// record untouched.
bool ACAP_CONFIG(AcapSettings* settings) {
  const QVUISERVICES* ui = QV_UI();
  if (!settings || !ui->dlgDo) return false;
  AcapSetup d{};
  d.target = settings;
  std::memcpy(&d.s, settings, sizeof d.s);
  // Opening every sound input to learn what it can do takes a moment: the watch shows meanwhile.
  if (ui->setCursor) ui->setCursor(kWATCH_CURSOR);
  d.digitizers = ACAP_LIST_DIGITIZERS(&d.digitizerCount);
  if (ui->setCursor) ui->setCursor(kARROW_CURSOR);
  CODEC_GET_LIST(1, &d.codecs, &d.codecCount);
  _SETUP_START(&d);
  const u16 result = ui->dlgDo(kSETUP_DIALOG, 0, _ACAP_SETUP_HOOK, &d);
  // Freed after the dialog has ended, because the state refers to entries in both lists as long as
  // it is open.
  CODEC_DISPOSE_LIST(&d.codecs);
  ACAP_LIST_DIGITIZERS_DISPOSE(d.digitizers);
  return result == 1;
}

void ACAP_IDLE() {}

// Supplies no data on request; the sound reaches the socket's readers through the push in the
// completion.
u32 _ACAP_GVR_OUTPUT(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

u32 _ACAP_OPEN_COUNT() {
  u32 n = 0;
  for (ACAP* a = gList; a; a = a->next) ++n;
  return n;
}
