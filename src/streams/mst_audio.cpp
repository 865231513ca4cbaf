// The audio stream nodes: the sample player, the demultiplexer into left and right, and the VU and peak meter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/mem.h"
#include "framework/mem_obj.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "media/sm_out.h"
#include "platform/os_clock.h"
#include "streams/gvr_router.h"
#include "streams/mst_nodes.h"

namespace {

// ---- demultiplexer ----

struct Demux {
  MST_TRANSCODER* node;
  // Raised and lowered by _DEMUX_OUTPUT; at 0 _DEMUX_DATA drops blocks before doing any work.
  u32 destinations;  // connected to either output
  DATADESCRIPTION input, output;
};

// Indexes into the descriptor's sockets, so they must match the order of registration in
// _MST_AUDIO_DEMUX.
enum : u16 { kDEMUX_IN = 0, kDEMUX_LEFT = 1, kDEMUX_RIGHT = 2 };

GVR_SOCKET* _DEMUX_SOCKET(Demux* d, u16 at) { return d->node->descriptor.sockets[at].socket; }

// The output's stream name: the input's plus a suffix, when the input has one.
void _NAME_WITH(const DATADESCRIPTION& input, DATADESCRIPTION* out, const char* suffix) {
  // Names are Pascal strings with the length in the first byte. A nameless input leaves the output
  // nameless too.
  if (!input.name[0]) return;
  char name[80];
  // At most 65 characters and the suffix fit the buffer. The result is cut to 65 again, so names
  // of up to 61 characters keep the whole four-character suffix.
  const int n = input.name[0] < 65 ? input.name[0] : 65;
  std::snprintf(name, sizeof name, "%.*s%s", n, reinterpret_cast<const char*>(input.name + 1), suffix);
  QV_PSTR_FROM_C(out->name, name, 65);
}

// Derives the output descriptions in step with what _DEMUX_DATA sends: stereo gives two mono
// streams, mono passes unchanged to both outputs, and more channels give both outputs the same
// stereo stream. The input description is kept, since it decides how later blocks are read.
void _DEMUX_DESCRIBE(Demux* d, const DATADESCRIPTION* in) {
  std::memcpy(&d->input, in, sizeof(DATADESCRIPTION));
  std::memcpy(&d->output, in, sizeof(DATADESCRIPTION));
  DATADESCRIPTION& out = d->output;
  if (in->channels == 2) {
    out.channels = 1;
    // One of two channels remains, so the sizes halve: 4 bytes per sample become 2.
    out.bytesPerSample /= 2;
    out.audioBytesPerFrame /= 2;
    out.flags = 4;
    _NAME_WITH(*in, &out, " (L)");
    GVR_SOCKET_DESCRIBE_DATA(_DEMUX_SOCKET(d, kDEMUX_LEFT), &out, kGVR_PUSH_RENAME);
    out.flags = 8;
    // Built from the input's name again, not from the left output's, so the suffixes do not pile
    // up.
    _NAME_WITH(*in, &out, " (R)");
    GVR_SOCKET_DESCRIBE_DATA(_DEMUX_SOCKET(d, kDEMUX_RIGHT), &out, kGVR_PUSH_RENAME);
    return;
  }
  if (in->channels != 1) {
    out.channels = 2;
    // Two channels of 16 bits make 4 bytes, whatever the input's own sizes were; with
    // samplesPerFrame 1 both fields become 4.
    out.bytesPerSample = out.audioBytesPerFrame = 4 * in->samplesPerFrame;
  }
  GVR_SOCKET_DESCRIBE_DATA(_DEMUX_SOCKET(d, kDEMUX_LEFT), &out, kGVR_PUSH_RENAME);
  GVR_SOCKET_DESCRIBE_DATA(_DEMUX_SOCKET(d, kDEMUX_RIGHT), &out, kGVR_PUSH_RENAME);
}

void _DEMUX_PUSH(Demux* d, MEMOBJ* block, u32 size, u16 at) {
  GVR_SOCKET_PUSH_DATA(_DEMUX_SOCKET(d, at), MEM_OBJ_GET_BASE(block), size, kGVR_PUSH_STD, block);
}

void _DEMUX_DATA(Demux* d, const void* data, u32 size, MEMOBJ* block) {
  const DATADESCRIPTION& in = d->input;
  // A format of 0 means that no description has come yet, so blocks arriving before one are
  // dropped. The channel test also keeps the division below from dividing by zero.
  if (size == 0 || !data || in.dataFormat == 0 || in.bitsPerSample != 16 || in.channels <= 0 || d->destinations == 0)
    return;
  const u32 channels = u32(in.channels);
  const auto* samples = static_cast<const i16*>(data);
  MEMOBJPOOL* pool = GVR_SOCKET_GET_POOL();
  if (channels == 1) {
    // Both outputs carry the very block that came in.
    if (block) {
      _DEMUX_PUSH(d, block, size, kDEMUX_LEFT);
      _DEMUX_PUSH(d, block, size, kDEMUX_RIGHT);
    } else {
      GVR_SOCKET_PUSH_DATA(_DEMUX_SOCKET(d, kDEMUX_LEFT), data, size, kGVR_PUSH_STD, nullptr);
      GVR_SOCKET_PUSH_DATA(_DEMUX_SOCKET(d, kDEMUX_RIGHT), data, size, kGVR_PUSH_STD, nullptr);
    }
    return;
  }
  // Two bytes per sample, whole frames only: 1003 bytes of stereo give 250 frames, and the last 3
  // bytes are left out.
  const u32 frames = size / channels / 2;
  if (frames == 0) return;
  if (channels == 2) {
    MEMOBJ* left = MEM_OBJ_NEW(pool, frames * 2, kMEM_PTR);
    MEMOBJ* right = MEM_OBJ_NEW(pool, frames * 2, kMEM_PTR);
    // Both halves are pushed or neither, so a failed allocation cannot put one side ahead of the
    // other.
    if (left && right) {
      auto* l = static_cast<i16*>(MEM_OBJ_GET_BASE(left));
      auto* r = static_cast<i16*>(MEM_OBJ_GET_BASE(right));
      // Samples L0 R0 L1 R1 become L0 L1 and R0 R1. The words are moved unchanged, so the byte
      // order stays the one the description names.
      for (u32 f = 0; f < frames; ++f) l[f] = samples[2 * f], r[f] = samples[2 * f + 1];
      // Must be set before the push: _PLAYER_STEP takes the length from the block's actual size,
      // not from the pushed size.
      MEM_OBJ_SET_ACTUAL_SIZE(left, frames * 2);
      MEM_OBJ_SET_ACTUAL_SIZE(right, frames * 2);
      _DEMUX_PUSH(d, left, frames * 2, kDEMUX_LEFT);
      _DEMUX_PUSH(d, right, frames * 2, kDEMUX_RIGHT);
    }
    // Gives back this function's own references, also when just one of the two blocks could be
    // made.
    if (left) MEM_OBJ_REFCOUNT_DEC(&left);
    if (right) MEM_OBJ_REFCOUNT_DEC(&right);
    return;
  }
  MEMOBJ* pair = MEM_OBJ_NEW(pool, frames * 4, kMEM_PTR);
  if (!pair) return;
  auto* p = static_cast<i16*>(MEM_OBJ_GET_BASE(pair));
  // Keeps the first two channels of each frame. With 6 channels, frame 1 takes samples 6 and 7
  // into places 2 and 3.
  for (u32 f = 0; f < frames; ++f) p[2 * f] = samples[f * channels], p[2 * f + 1] = samples[f * channels + 1];
  MEM_OBJ_SET_ACTUAL_SIZE(pair, frames * 4);
  _DEMUX_PUSH(d, pair, frames * 4, kDEMUX_LEFT);
  _DEMUX_PUSH(d, pair, frames * 4, kDEMUX_RIGHT);
  MEM_OBJ_REFCOUNT_DEC(&pair);
}

u32 _DEMUX_INPUT(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ* block, std::uintptr_t refcon,
                 const QVT*, u32) {
  auto* d = reinterpret_cast<Demux*>(refcon);
  if (message == kGVR_MSG_DESCRIPTION && data)
    _DEMUX_DESCRIBE(d, static_cast<const DATADESCRIPTION*>(data));
  else if (message == kGVR_MSG_DATA && size)
    _DEMUX_DATA(d, data, *size, block);
  return 1;
}

u32 _DEMUX_OUTPUT(u32 message, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t refcon, const QVT*,
                  u32) {
  auto* d = reinterpret_cast<Demux*>(refcon);
  // Counts by the message sent for each destination. The connected message comes to a source just
  // for its first destination, so counting it as well would count that one twice.
  if (message == kGVR_MSG_DEST_ADDED) ++d->destinations;
  if (message == kGVR_MSG_DEST_LEFT && d->destinations > 0) --d->destinations;
  return 1;
}

// ---- VU and peak meter ----

constexpr i16 kMETER_LAYOUT = 4910;
constexpr u32 kMETER_FLAGS = 0x4049;
// The ends, 0 and 255, are also the ends of what _METER_VALUE makes of levels from 0 to 200.
constexpr i32 kMETER_RANGES[4] = {0, 165, 239, 255};
constexpr u32 kDATA_TICKS = 300;  // 5 s without data and the meter falls to 0
constexpr u32 kCLIP_TICKS = 60;   // the clip light stays on at least 1 s
constexpr u32 kCLIP_PEAK = 30000;

// The meter's private data, zero at registration. The socket hook writes levels and tick marks,
// and the window's idle message shows them and lets them run out.
struct Meter {
  MST_TRANSCODER* node;
  u16 level;              // of the input, while listening
  u16 listenNumber;       // the sample player's destination number, 0 when not listening
  // Non-zero once the window has been taken or when there is no window layer; at 0 _METER_DATA
  // measures nothing.
  u32 windowInits;
  DATADESCRIPTION input;
  QVWIND* window;
  u32 clip;
  u32 clipUntil, dataUntil;  // tick marks, 0 when not set
  f32 secondLevel, firstLevel;  // 0 to 200
};

const QVUISERVICES* _UI() { return QV_UI(); }

// Whether the tick mark has passed; an unset mark has.
bool _PASSED(u32 mark, u32 now) { return mark == 0 || i32(now - mark) >= 0; }

// A mark of 0 means not set, so a sum that wraps to 0 becomes 1: 0xFFFFFFC4 + 60 gives 1. Other
// wrapped marks work as they are, because _PASSED looks at the signed difference.
u32 _MARK(u32 now, u32 ticks) { return (now + ticks) ? now + ticks : 1; }

// Built byte by byte, so neither alignment nor the machine's byte order matters: bytes 0x12 0x34
// read as 0x3412 little-endian and 0x1234 big-endian. The cast to i16 brings back the sign.
i32 _SAMPLE16(const u8* p, bool littleEndian) {
  return i16(littleEndian ? u16(p[0] | (p[1] << 8)) : u16((p[0] << 8) | p[1]));
}

// The largest sample of the channel (negative ones counting as 0), or of all samples for mono.
void _PEAKS(const DATADESCRIPTION& d, const u8* data, u32 size, u32* first, u32* second) {
  *first = *second = 0;
  const u32 channels = u32(d.channels), bytes = u32(d.bitsPerSample) / 8;
  // Guards the divisions below; fewer than 8 bits per sample also give 0 bytes.
  if (channels == 0 || bytes == 0) return;
  const u32 frames = size / channels / bytes;
  if (d.bitsPerSample == 16) {
    const bool le = d.audioEncoding == FOURCC("sowt");
    // "sowt" is little-endian, "twos" and "NONE" are read as big-endian. Other encodings leave
    // both peaks at 0.
    if (!le && d.audioEncoding != FOURCC("twos") && d.audioEncoding != FOURCC("NONE")) return;
    i32 a = 0, b = 0;
    for (u32 f = 0; f < frames; ++f) {
      const u8* frame = data + f * channels * 2;
      if (channels == 1) {
        a = std::max(a, _SAMPLE16(frame, le));
      } else {
        a = std::max(a, _SAMPLE16(frame, le));
        // Of three or more channels just the first two are measured; the frame step still covers
        // them all.
        b = std::max(b, _SAMPLE16(frame + 2, le));
      }
    }
    *first = u32(a);
    *second = channels == 1 ? u32(a) : u32(b);
  } else if (d.bitsPerSample == 8) {
    const bool raw = d.audioEncoding == FOURCC("raw ");
    // More than two channels are refused here, because the peaks are kept in an array of two.
    if ((!raw && d.audioEncoding != FOURCC("NONE")) || channels > 2) return;
    u32 m[2] = {0, 0};
    for (u32 f = 0; f < frames; ++f)
      for (u32 c = 0; c < channels; ++c) m[c] = std::max<u32>(m[c], data[f * channels + c]);
    // Brings the peak to the 16-bit scale. Raw samples rest at 128, so 255 gives 127 * 256 =
    // 32512, and 128 or less gives 0.
    for (u32& v : m) v = raw ? (v > 128 ? (v - 128) * 256 : 0) : v * 256;
    *first = m[0];
    *second = channels == 1 ? m[0] : m[1];
  }
}

// The square root lifts quiet sounds, and averaging with the previous level smooths the movement.
// A full peak of 32767 takes the level from 0 to 100, then 150, then 175, closing in on 200.
f32 _LEVEL(u32 peak, f32 level) { return f32((200.0 * std::sqrt(double(peak) / 32767.0) + double(level)) / 2.0); }

void _METER_DATA(Meter* m, const void* data, u32 size) {
  if (size == 0 || !data || m->input.dataFormat == 0 || m->windowInits == 0) return;
  const u32 now = OS_CLOCK_TICKS();
  m->dataUntil = _MARK(now, kDATA_TICKS);
  // Decided once, before measuring, so a lit clip light is neither cleared nor extended until its
  // mark has passed. A clip at tick 1000 sets the mark to 1060: a block at 1030 leaves the light
  // alone, one at 1060 judges it anew.
  const bool cleared = _PASSED(m->clipUntil, now);
  if (cleared) m->clip = 0;
  u32 first = 0, second = 0;
  _PEAKS(m->input, static_cast<const u8*>(data), size, &first, &second);
  if (cleared && (first > kCLIP_PEAK || second > kCLIP_PEAK)) m->clip = 1;
  m->firstLevel = _LEVEL(first, m->firstLevel);
  m->secondLevel = _LEVEL(second, m->secondLevel);
  if (cleared && m->clip) m->clipUntil = _MARK(now, kCLIP_TICKS);
}

void _METER_DESCRIBE(Meter* m, const DATADESCRIPTION* d) {
  // Stored before the window test, because _METER_DATA needs the description even when nothing is
  // shown.
  std::memcpy(&m->input, d, sizeof(DATADESCRIPTION));
  if (!m->window) return;
  const QVUISERVICES* ui = _UI();
  if (d->name[0] && ui->windowSetTitle) {
    Str255 title;
    // Copies the length byte and at most 65 characters; the length byte itself may still be larger
    // and is cut next.
    std::memcpy(title, d->name, 1u + (d->name[0] < 65 ? d->name[0] : 65));
    if (title[0] > 65) title[0] = 65;
    ui->windowSetTitle(m->window, title);
  }
  if (ui->viewSetSize) ui->viewSetSize(m->window, d->channels == 1 ? 137 : 275, 105);
}

// Maps 0 to 200 onto 0 to 255, cutting the fraction: 100 gives 127.
i32 _METER_VALUE(f32 level) { return i32(level / 200.0f * 255.0f); }

void _METER_IDLE(Meter* m, QVWIND* w) {
  const QVUISERVICES* ui = _UI();
  // Once data have stopped for long enough, the meter falls to 0. Clearing the mark makes this
  // happen once per pause, until the next block sets it again.
  if (m->dataUntil && _PASSED(m->dataUntil, OS_CLOCK_TICKS())) {
    m->firstLevel = m->secondLevel = 0;
    m->clip = 0;
    m->dataUntil = 0;
  }
  if (!ui->elementSetValue) return;
  ui->elementSetValue(w, 1, i32(m->clip));
  ui->elementSetValue(w, 2, _METER_VALUE(m->secondLevel));
  ui->elementSetValue(w, 4, _METER_VALUE(m->secondLevel));
  // A mono input feeds elements 2 and 4 alone, in the narrower window that _METER_DESCRIBE sets.
  if (m->input.channels > 1) {
    ui->elementSetValue(w, 3, _METER_VALUE(m->firstLevel));
    ui->elementSetValue(w, 5, _METER_VALUE(m->firstLevel));
  }
}

// The listen switch: the meter's source goes also to a free sample player, or stops going there.
void _METER_LISTEN(Meter* m, bool on) {
  GVR_SOCKET* input = m->node->descriptor.sockets[0].socket;
  if (!on) {
    // Source number 0 takes the player's input off the router. Number and level are those noted
    // when listening began, as the player's descriptor is not kept.
    if (m->listenNumber) GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, 0, m->listenNumber, m->level);
    m->listenNumber = 0;
    return;
  }
  u16 number = 0, level = 0;
  // The meter knows just its own input socket. Its destination number and level are needed to ask
  // the router which source feeds it.
  if (!GVR_SOCKET_FIND_INDEX(input, kGVR_BUILT_IN_ROUTER, &number, &level)) return;
  MstNodeDescriptor player;
  std::memset(&player, 0, sizeof player);
  // The player must be a free one, since a destination takes at most one source per level. Its
  // descriptor is a copy, which keeps the socket number usable below.
  if (!MST_TRANSCODER_FIND_BY_KIND(kMST_SAMPLE_PLAYER, 0, 0, &player) || player.socketCount == 0) return;
  u16 sourceNumber = 0;
  GVR_SOCKET* source = GVR_ROUTER_GET_CROSS(kGVR_BUILT_IN_ROUTER, &sourceNumber, number, level);
  // Making this connection also brings the player to life, through the registry's router hook.
  // Socket 0 is the audio input, the first that _PLAYER_REGISTER makes.
  if (!source || !GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, source, player.sockets[0].socket)) return;
  m->level = level;
  // Noted only after the connection was made, so switching off never cuts a crossing that
  // listening did not set up.
  m->listenNumber = player.sockets[0].number;
}

u32 _METER_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* m = static_cast<Meter*>(userData);
  const QVUISERVICES* ui = _UI();
  switch (message) {
    case 18:
      // 0 takes the window: any other answer refuses it, and the meter would measure nothing
      ++m->windowInits;
      return 0;
    case 3:
      // Hides the window without closing it; windowInits stays set, so measuring goes on until the
      // node is destroyed.
      if (ui->windowHide) ui->windowHide(window);
      return 1;
    case 22:
      _METER_IDLE(m, window);
      return 1;
    case 35:
      // A flip of the box is told twice, as a value set (a = 0) and as the user's change (a = 1):
      // only the user's change switches, else a click would take two players.
      if (b == 6 && a == 1) {
        _METER_LISTEN(m, x != 0);
        return 1;
      }
      break;
    default:
      break;
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

void _METER_OPEN(Meter* m) {
  const QVUISERVICES* ui = _UI();
  // Without a window layer nothing is shown, and the meter measures all the same.
  if (!ui->windowNewExt) {
    m->windowInits = 1;
    return;
  }
  m->window = ui->windowNewExt(kMETER_LAYOUT, kMETER_FLAGS, _METER_HOOK, m, 0);
  if (!m->window) return;
  // The same four elements that _METER_IDLE feeds: 2 and 3 are set up one way, 4 and 5 another,
  // all with the same ranges.
  for (u16 e : {2, 3, 4, 5})
    if (ui->meterSetup)
      ui->meterSetup(m->window, e, e < 4 ? 2 : 16, kMETER_RANGES[0], kMETER_RANGES[1], kMETER_RANGES[2],
                     kMETER_RANGES[3]);
  if (ui->elementSetVariant) ui->elementSetVariant(m->window, 1, 1);
  if (ui->windowShow) ui->windowShow(m->window);
}

u32 _METER_INPUT(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
                 const QVT*, u32) {
  auto* m = reinterpret_cast<Meter*>(refcon);
  if (message == kGVR_MSG_DESCRIPTION && data)
    _METER_DESCRIBE(m, static_cast<const DATADESCRIPTION*>(data));
  else if (message == kGVR_MSG_DATA && size)
    _METER_DATA(m, data, *size);
  return 1;
}

// ---- sample player ----

// The blocks a step let go of, released once the lock is given back.
struct PlayerDrops {
  // Three is the most one call can drop: _PLAYER_DATA adds the block pushed out of the last slot,
  // and its step adds the finished block and one that would not play. Add does not check the
  // bound, so a new drop needs a larger array.
  MEMOBJ* blocks[3] = {nullptr, nullptr, nullptr};
  int n = 0;
  void Add(MEMOBJ* b) {
    if (b) blocks[n++] = b;
  }
  ~PlayerDrops() {
    for (int i = 0; i < n; ++i) MEM_OBJ_REFCOUNT_DEC(&blocks[i]);
  }
};

// The next step, under the lock: the block that was playing is done; playback starts only once
// all ten slots are full, and then takes the oldest queued block, the newest one waiting until
// the next pushes it on. Without a block to play the player falls back to waiting for ten.
void _PLAYER_STEP(MstSamplePlayer* p, PlayerDrops* drops) {
  drops->Add(p->current);
  p->current = nullptr;
  // The last slot fills only when ten blocks are waiting. While playing, the test is passed over,
  // so the queue may run down.
  if (!p->playing && !p->slots[kMST_PLAYER_SLOTS - 1]) return;
  MEMOBJ* next = nullptr;
  // Stops at slot 1. From ten full slots, blocks 9 down to 1 play in turn; then slot 0 alone is
  // left, nothing is found, and nine more pushes are needed before playback starts again.
  for (int i = kMST_PLAYER_SLOTS - 1; i >= 1 && !next; --i)
    if (p->slots[i]) next = p->slots[i], p->slots[i] = nullptr;
  p->playing = next ? 1 : 0;
  if (!next) return;
  p->current = next;
  const u32 frames = SM_OUT_BYTES2FRAMES(p->out, MEM_OBJ_GET_ACTUAL_SIZE(next));
  // When the channel refuses the buffer, its block is dropped and the player counts as stopped; a
  // new attempt waits until the last slot is full again.
  if (!SM_OUT_PLAY_BUFFER(p->out, MEM_OBJ_GET_BASE(next), frames)) {
    p->playing = 0;
    p->current = nullptr;
    drops->Add(next);
  }
}

// The channel's completion, on the device's thread.
void _PLAYER_COMPLETION(SM_OUT*, void* refcon) {
  auto* p = static_cast<MstSamplePlayer*>(refcon);
  PlayerDrops drops;
  if (!QV_ASYNC_MUTEX_LOCK(p->lock, 0, 0)) return;
  // While a stop is under way the finished block is left in place; a later step or
  // _PLAYER_RELEASE_ALL lets it go.
  if (!p->halted) _PLAYER_STEP(p, &drops);
  QV_ASYNC_MUTEX_UNLOCK(p->lock);
}

// Runs a stop of the channel (which waits for a completion that runs) so that no completion
// starts a buffer behind it; afterwards nothing plays and the player waits for ten blocks again.
template <class F>
void _PLAYER_HALTED(MstSamplePlayer* p, F stop) {
  if (QV_ASYNC_MUTEX_LOCK(p->lock, 0, 0)) {
    p->halted = 1;
    QV_ASYNC_MUTEX_UNLOCK(p->lock);
  }
  // Runs without the lock: the stop waits for a running completion, which takes the lock itself,
  // so holding it here would leave the two waiting for each other.
  stop();
  if (QV_ASYNC_MUTEX_LOCK(p->lock, 0, 0)) {
    p->halted = 0;
    p->playing = 0;
    QV_ASYNC_MUTEX_UNLOCK(p->lock);
  }
}

// Empties the slots and the block being played.
void _PLAYER_RELEASE_ALL(MstSamplePlayer* p) {
  // One place per slot and one for the current block. They are gathered under the lock and
  // released after it, as PlayerDrops does.
  MEMOBJ* blocks[kMST_PLAYER_SLOTS + 1];
  const bool locked = QV_ASYNC_MUTEX_LOCK(p->lock, 0, 0);
  for (int i = 0; i < kMST_PLAYER_SLOTS; ++i) blocks[i] = p->slots[i], p->slots[i] = nullptr;
  blocks[kMST_PLAYER_SLOTS] = p->current;
  p->current = nullptr;
  p->playing = 0;
  if (locked) QV_ASYNC_MUTEX_UNLOCK(p->lock);
  for (MEMOBJ*& b : blocks)
    if (b) MEM_OBJ_REFCOUNT_DEC(&b);
}

bool _PLAYS(u32 encoding) {
  return encoding == FOURCC("NONE") || encoding == FOURCC("twos") || encoding == FOURCC("sowt") ||
         encoding == FOURCC("raw ");
}

void _PLAYER_DATA(MstSamplePlayer* p, u32 size, MEMOBJ* block) {
  // Raw data without a block are not played, as there is no reference to hold while they wait. A
  // description must have come since the last disconnection.
  if (!block || size == 0 || !p->described || !_PLAYS(p->input.audioEncoding)) return;
  // The queue's own reference, since the block outlives this call. It is given back when the block
  // is done, pushed out or refused, or when everything is released.
  MEM_OBJ_REFCOUNT_INC(block);
  PlayerDrops drops;
  if (!QV_ASYNC_MUTEX_LOCK(p->lock, 0, 0)) {
    drops.Add(block);
    return;
  }
  // With all slots full the oldest waiting block is given up to make room, so a source that runs
  // ahead loses old sound rather than blocking.
  drops.Add(p->slots[kMST_PLAYER_SLOTS - 1]);
  std::memmove(p->slots + 1, p->slots, sizeof(MEMOBJ*) * (kMST_PLAYER_SLOTS - 1));
  p->slots[0] = block;
  // While a buffer plays, the completion takes the next step; stepping here as well would drop the
  // block still being played.
  if (!p->playing) _PLAYER_STEP(p, &drops);
  QV_ASYNC_MUTEX_UNLOCK(p->lock);
}

u32 _PLAYER_AUDIO(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ* block, std::uintptr_t refcon,
                  const QVT*, u32) {
  auto* p = reinterpret_cast<MstSamplePlayer*>(refcon);
  if (message == kGVR_MSG_DESCRIPTION && data) {
    std::memcpy(&p->input, data, sizeof(DATADESCRIPTION));
    p->described = 1;
    _PLAYER_HALTED(p, [p] {
      SM_OUT_SETUP_BY_PARAM(p->out, p->input.sampleRate, p->input.channels, u16(p->input.bitsPerSample),
                            p->input.audioEncoding);
    });
  } else if (message == kGVR_MSG_DISCONNECTED) {
    // Blocks that come after this are ignored until a new description arrives.
    p->described = 0;
    p->pitchRate = 0x10000;
    _PLAYER_HALTED(p, [p] {
      SM_OUT_STOP(p->out);
      SM_OUT_PITCH(p->out, 0x10000);
    });
    // Follows the stop, because until then the channel may still be reading the current block's
    // memory.
    _PLAYER_RELEASE_ALL(p);
  } else if (message == kGVR_MSG_DATA && size) {
    _PLAYER_DATA(p, *size, block);
  }
  return 1;
}

// A level value: one f32.
bool _LEVEL_VALUE(const void* data, const u32* size, f32* value) {
  if (!data || !size || *size < sizeof(f32)) return false;
  std::memcpy(value, data, sizeof(f32));
  // NaN is refused because clamping would not catch it, and turning it into an integer is
  // undefined.
  return !std::isnan(*value);
}

u32 _PLAYER_VOLUME(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
                   const QVT*, u32) {
  auto* p = reinterpret_cast<MstSamplePlayer*>(refcon);
  f32 percent = 0;
  if (message == kGVR_MSG_DATA && _LEVEL_VALUE(data, size, &percent)) {
    // 100 is unity (0x0100) on both halves; the level is kept within the 8.8 word.
    const u32 v = u32(std::clamp(f64(percent) / 100.0 * 256.0, 0.0, 65535.0));
    // The same level goes into both halves: 50 gives 128, sent as 0x00800080.
    SM_OUT_VOLUME(p->out, (v << 16) | v);
  }
  return 1;
}

u32 _PLAYER_PITCH(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
                  const QVT*, u32) {
  auto* p = reinterpret_cast<MstSamplePlayer*>(refcon);
  f32 percent = 0;
  if (message == kGVR_MSG_DATA && _LEVEL_VALUE(data, size, &percent)) {
    // A 16.16 rate in which 0x10000 is normal speed: 50 percent gives 0x8000.
    p->pitchRate = FLOAT_TO_FIXED(percent / 100.0f);
    SM_OUT_PITCH(p->out, p->pitchRate);
  }
  return 1;
}

// The VU, fetched once a frame: right x 65536 + left, each 0 to 255.
u32 _PLAYER_VU(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
               const QVT*, u32) {
  auto* p = reinterpret_cast<MstSamplePlayer*>(refcon);
  if (message != kGVR_MSG_FILL) return 1;
  if (!data || !size || *size < 4) return 3;
  u8 left = 0, right = 0;
  // The socket exists from registration but the channel only from instantiation, hence the test.
  // Answers other than 1 deliver nothing.
  if (!p->out || !SM_OUT_GET_VU(p->out, &left, &right)) return 2;
  const u32 vu = u32(right) * 65536u + left;
  std::memcpy(data, &vu, sizeof vu);
  *size = 4;
  return 1;
}

// The audio input must stay first, because _METER_LISTEN takes a player's socket 0 for it. It is
// also the one instanciator: connections to volume, pitch or VU neither start the node nor keep it
// alive.
void _PLAYER_REGISTER(MST_TRANSCODER* node, MstSamplePlayer* p) {
  const char* kName = "Audio Player #";
  const u32 slev = FOURCC("SLEV");
  p->audio = _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, FOURCC("radi"), kName, nullptr, 0, _PLAYER_AUDIO, true, 0, 0, 0});
  p->volume = _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, slev, kName, " Volume", 0, _PLAYER_VOLUME, false, FOURCC("volu"), 0, 0});
  p->pitch = _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, slev, kName, " Pitch", 0, _PLAYER_PITCH, false, FOURCC("pitc"), 0, 0});
  p->vu = _MST_NODE_SOCKET(node, {kGVR_OUTPUT, kGVR_KIND_TIMER, FOURCC("stvu"), kName, " VU", 0, _PLAYER_VU, false, 0, 4, 1});
}

// The channel goes first: closing it joins the device's thread, so no completion can reach the
// slots or the mutex once they are gone.
void _PLAYER_DESTROY(MstSamplePlayer* p) {
  SM_OUT_KILL(&p->out);
  _PLAYER_RELEASE_ALL(p);
  // Last, because _PLAYER_RELEASE_ALL still takes the lock.
  QV_ASYNC_MUTEX_DISPOSE(&p->lock);
}

}  // namespace

// Answers 0 to the registry's idle message; the display is refreshed from the window's own idle
// message instead.
MST_NODE_ENTRY(_MST_AUDIO_VU) {
  (void)refcon, (void)value, (void)property;
  auto* m = static_cast<Meter*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "Audio VU & Peak Meter", kMST_VU_METER, sizeof(Meter));
    case kMST_MSG_REGISTERED:
      m->node = node;
      _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, FOURCC("radi"), "Audio VU & Peak #", nullptr, 0, _METER_INPUT, true, 0, 0, 0});
      return 1;
    case kMST_MSG_INSTANTIATE:
      _METER_OPEN(m);
      return 1;
    case kMST_MSG_DESTROY:
      if (m->window && _UI()->windowClose) _UI()->windowClose(m->window);
      // Cleared before the sockets go, since unregistering runs a delivery pass and a description
      // arriving then would otherwise use the closed window.
      m->window = nullptr;
      _MST_NODE_UNREGISTER_ALL(node);
      return 1;
    default:
      return 0;
  }
}

// Only the input is an instanciator, so the node lives as long as its input is connected, whatever
// is connected to the outputs.
MST_NODE_ENTRY(_MST_AUDIO_DEMUX) {
  (void)refcon, (void)value, (void)property;
  auto* d = static_cast<Demux*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "Audio Demultiplexer", kMST_AUDIO_DEMUX, sizeof(Demux));
    case kMST_MSG_REGISTERED: {
      d->node = node;
      const u32 radi = FOURCC("radi");
      _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, radi, "Audio Demultiplexer #", nullptr, 0, _DEMUX_INPUT, true, 0, 0, 0});
      _MST_NODE_SOCKET(node, {kGVR_OUTPUT, 2, radi, "Audio Demultiplexed (L) #", nullptr, 0, _DEMUX_OUTPUT, false, 0, 0, 0});
      _MST_NODE_SOCKET(node, {kGVR_OUTPUT, 2, radi, "Audio Demultiplexed (R) #", nullptr, 0, _DEMUX_OUTPUT, false, 0, 0, 0});
      return 1;
    }
    case kMST_MSG_INSTANTIATE:
      return 1;
    case kMST_MSG_DESTROY:
      _MST_NODE_UNREGISTER_ALL(node);
      return 1;
    default:
      return 0;
  }
}

MST_NODE_ENTRY(_MST_AUDIO_SAMPLE_PLAYER) {
  (void)refcon, (void)value, (void)property;
  auto* p = static_cast<MstSamplePlayer*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, "Audio Sample Player", kMST_SAMPLE_PLAYER, sizeof(MstSamplePlayer));
    case kMST_MSG_REGISTERED:
      _PLAYER_REGISTER(node, p);
      return 1;
    case kMST_MSG_INSTANTIATE:
      p->pitchRate = 0x10000;
      // The lock comes before the channel, whose completion takes it.
      p->lock = QV_ASYNC_MUTEX_CREATE();
      p->out = SM_OUT_NEW(0, 2, 2, _PLAYER_COMPLETION, p);
      return 1;
    case kMST_MSG_DESTROY:
      // The sockets go while lock and channel still exist, because the delivery pass may call the
      // player's hooks once more.
      _MST_NODE_UNREGISTER_ALL(node);
      _PLAYER_DESTROY(p);
      return 1;
    default:
      return 0;
  }
}
