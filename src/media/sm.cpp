// The sound layer: sound files played on the machine's sound outputs, streamed from disk in
// blocks through a small ring of buffers onto a sound output channel, or handed to the movie layer
// as audio-only movies for the file types its own readers do not know. The idle pass keeps every
// clip's buffers filled and tells owners what happened; the end of a block, on the output
// device's thread, starts the next one. Recording clips come with the audio capture; until then
// their calls go to the layer a test installs (SM_SET_LAYER), which also takes every playback
// call while it is installed.
#include "media/sm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_prefs.h"
#include "framework/ft_types.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "media/media.h"
#include "media/qt.h"
#include "media/sm_clip.h"
#include "media/sm_moni.h"
#include "media/sm_prefs.h"
#include "media/sm_out.h"
#include "platform/os_clock.h"
#include "platform/os_resfork.h"
#include "platform/os_sound.h"
#include "platform/os_system.h"

namespace {
// Output names in menu order. Item numbers handed out by this file start at 1, so item 1 is
// element 0.
std::vector<std::string> gOUTPUTS;
const SM_LAYER* gLAYER = nullptr;

// Passes a transport command to the installed layer. A missing layer, a layer without a transport
// entry and a null clip all answer 0, the same as a refused command.
u8 _DO(SM_CLIP* clip, u16 what) { return gLAYER && gLAYER->transport && clip ? gLAYER->transport(clip, what) : 0; }
}  // namespace

u16 SM_OUTPUT_COUNT() { return u16(gOUTPUTS.size()); }

// Items run from 1 to SM_OUTPUT_COUNT(). Item 0 and anything past the end return false and leave
// name untouched.
bool SM_OUTPUT_NAME(u16 item, StringPtr name) {
  if (!name || item < 1 || item > gOUTPUTS.size()) return false;
  QV_PSTR_FROM_C(name, gOUTPUTS[item - 1].c_str());
  return true;
}

// Replaces the whole list. A null entry becomes an empty name instead of being skipped, so the
// items after it keep their numbers. A null array empties the list whatever the count says.
void SM_SET_OUTPUTS(const char* const* names, u16 count) {
  gOUTPUTS.clear();
  for (u16 i = 0; names && i < count; ++i) gOUTPUTS.emplace_back(names[i] ? names[i] : "");
}

// The pointer is kept, not the table behind it, so the table must stay alive while it is
// installed. Null hands the playback calls back to the code below.
void SM_SET_LAYER(const SM_LAYER* layer) { gLAYER = layer; }

// ---- the sound layer ----

namespace sm_internal {

// Null until SM_INIT succeeds and again after _SM_KILL. The functions an owner can call before
// that test it, while the clip helpers take it for granted.
Layer* gSM = nullptr;

// The owner may call back into this layer from here, even to close the clip. Do not hold the
// clip's lock across this call: it is not recursive, and SM_STOP and SM_REW take it.
void _SM_CALLBACK(Clip* c, i16 code) {
  if (c->notify) c->notify(_S(c), code, c->refcon);
}

void _SM_LOG(const char* where, i32 code, ConstStringPtr text) {
  Str255 w;
  QV_PSTR_FROM_C(w, where);
  QV_CORE_ERROR(w, code, text);
}

}  // namespace sm_internal

using namespace sm_internal;

namespace {

constexpr i16 kSM_ERR_NO_MEMORY = 2;
constexpr u32 kSM_WAIT_READ_TICKS = 300;
constexpr u64 kSM_FIRST_BLOCK_US = 5000000;


// Tells _SM_IDLE that a clip was closed during a notification. The pass clears it just before the
// call and SM_CLOSE sets it. When it is set afterwards, the pass ends at once, because its copied
// list may hold a deleted clip.
u8 gKILLTEST = 0;

void _LOG(const char* where, i32 code, ConstStringPtr text) { _SM_LOG(where, code, text); }

void _SM_KILL(void*);
void _SM_PLAY_COMPLETION(SM_OUT*, void* refcon);

// ---- buffers ----

void _SM_BUF_KILL(Clip* c) {
  // The three indexes go back to -1 together with the vectors, as they would otherwise point into
  // empty ones. This also cleans up a half-built ring when _SM_BUF_INIT runs out of memory.
  c->buffers.clear();
  c->blocks.clear();
  c->reading = -1;
  c->playingBlock = -1;
  c->waitingBlock = -1;
}

// Unbinds the block's buffer (it keeps its samples and may be bound again without a read).
void _SM_BUF_RELEASE(Clip* c, i32 b) {
  // Accepts -1 and other numbers out of range, so callers can pass an index without checking it.
  if (b < 0 || size_t(b) >= c->blocks.size()) return;
  Block& k = c->blocks[size_t(b)];
  // A binding is recorded on both sides, block to buffer and buffer to block. Both must be cleared
  // together, or _SM_BUF_START would refuse the block or the refill would think the buffer taken.
  if (k.buffer >= 0) c->buffers[size_t(k.buffer)].block = -1;
  k.buffer = -1;
}

// The playing block keeps its buffer, because the output is still taking samples from it.
void _SM_BUF_RELEASE_ALL(Clip* c) {
  for (size_t i = 0; i < c->blocks.size(); ++i)
    if (i32(i) != c->playingBlock) _SM_BUF_RELEASE(c, i32(i));
}

// Cuts the clip into blocks and allocates its buffers. With 2 buffers of 1 second at 44100 Hz, a
// clip of 100000 frames exceeds the ring's 88200 and is streamed as 100000 / 44100 + 1 = 3 blocks
// of 44100, 44100 and 11800 frames. A clip that fits in the ring, or one asked for as a single
// block, gets one buffer holding all of it.
bool _SM_BUF_INIT(Clip* c) {
  SmSettings& s = gSM->settings;
  // Streaming needs one buffer to play while another is filled.
  if (s.buffers < 2) s.buffers = 2;
  bool network = false;
  {
    u8 copies = 0, net = 0, searches = 0;
    const i16 volume = c->spec.volume;
    if (FT_GETV_INFO(&volume, &copies, &net, &searches)) network = net != 0;
  }
  const u32 seconds = network ? s.networkSeconds : s.localSeconds;
  // The sample rate is 16.16 fixed point, so the shift gives whole Hz. The outer minimum of 1
  // keeps the division by perBlock below from dividing by zero at rates under 1 Hz.
  const u32 perBlock = u32(std::max<u64>(1, u64(std::max<u32>(seconds, 1)) * (c->info.sampleRate >> 16)));
  const u64 bpf = std::max<u16>(c->info.frameBytes, 1);
  try {
    if (c->total > u64(s.buffers) * perBlock && !c->singleBlock) {
      c->buffers.resize(s.buffers);
      for (Buffer& b : c->buffers) {
        b.capacity = bpf * perBlock;
        b.samples.assign(size_t(b.capacity), 0);
      }
      // When the length is an exact multiple of perBlock, the extra block has no frames: 132300
      // frames in blocks of 44100 give 4 blocks, the last one empty.
      const u32 n = c->total / perBlock + 1;
      c->blocks.resize(n);
      u32 start = 0;
      for (Block& k : c->blocks) {
        k.start = start;
        k.frames = std::min(c->total - start, perBlock);
        start += k.frames;
      }
    } else {
      c->buffers.resize(1);
      c->buffers[0].capacity = bpf * c->total;
      c->buffers[0].samples.assign(size_t(c->buffers[0].capacity), 0);
      c->blocks.resize(1);
      c->blocks[0].frames = c->total;
      // A 'snd ' resource has no open file to stream from, so its samples are loaded here.
      // _SM_BUF_CHECK later finds them in the buffer and binds it without a read.
      if (c->info.fileKind == kMEDIA_KIND_SND && !c->hook(_S(c), 106, &c->buffers[0], 0)) {
        _SM_BUF_KILL(c);
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    _SM_BUF_KILL(c);
    return false;
  }
  c->selFirst = 0;
  c->selLast = i32(c->blocks.size()) - 1;
  return true;
}

// Ends the read in flight, for synchronous and asynchronous reads alike. It takes the clip's lock
// itself, so it must be called without it.
void _SM_READ_COMPLETION(i32 result, u64, void* refcon) {
  Clip* c = static_cast<Clip*>(refcon);
  std::lock_guard<std::mutex> g(c->lock);
  if (c->reading < 0) return;
  Buffer& b = c->buffers[size_t(c->reading)];
  if (result == 0) {
    b.state = kBUF_LOADED;
    // A block read from disk gets its buffer number here, after the samples have arrived. If
    // SM_STOP cleared b.block meanwhile, the buffer just counts as loaded and can be bound later
    // by its start and length.
    if (b.block >= 0) c->blocks[size_t(b.block)].buffer = c->reading;
  } else {
    // Both sides are unbound, so the buffer is free again and a later _SM_BUF_CHECK can try the
    // block once more.
    b.state = kBUF_FAILED;
    if (b.block >= 0) c->blocks[size_t(b.block)].buffer = -1;
    b.block = -1;
  }
  c->reading = -1;
}

// The refill rule: binds free buffers to the next blocks to play and starts at most one read.
// True when a read is in flight or was started.
bool _SM_BUF_CHECK(Clip* c) {
  // Clips played through a movie have no output channel and no ring.
  if (!c->out) return false;
  std::unique_lock<std::mutex> g(c->lock);
  // One read at a time for each clip: c->reading names a single buffer, and the completion has no
  // other way to know which one it filled.
  if (c->reading >= 0) return true;
  const i32 n = i32(c->blocks.size());
  if (!n) return false;
  // The walk starts at the block needed soonest: the one playback is waiting for, else the one
  // playing, else the first of the selection.
  i32 k = c->playing ? (c->waitingBlock >= 0 ? c->waitingBlock.load() : c->playingBlock.load()) : c->selFirst;
  if (k < 0) k = c->selFirst;
  // Looks no further ahead than the ring can hold. With 2 buffers and block 4 playing, it visits
  // blocks 4 and 5.
  for (u32 walked = 0; walked < c->buffers.size(); ++walked) {
    Block& blk = c->blocks[size_t(k)];
    if (blk.buffer < 0) {
      i32 chosen = -1;
      // A free buffer that still holds exactly these frames is preferred, which saves the read
      // when a selection loops or is started again.
      for (size_t i = 0; i < c->buffers.size() && chosen < 0; ++i)
        if (c->buffers[i].block < 0 && c->buffers[i].state == kBUF_LOADED && c->buffers[i].start == blk.start &&
            c->buffers[i].frames == blk.frames)
          chosen = i32(i);
      for (size_t i = 0; i < c->buffers.size() && chosen < 0; ++i)
        if (c->buffers[i].block < 0) chosen = i32(i);
      // Every buffer is bound to a block. Nothing can be read until one of them is released.
      if (chosen < 0) return false;
      Buffer& b = c->buffers[size_t(chosen)];
      if (b.state == kBUF_LOADED && b.start == blk.start && b.frames == blk.frames) {
        b.block = k;
        blk.buffer = chosen;
      } else if (c->ref) {
        const u64 bytes = u64(c->info.frameBytes) * blk.frames;
        b.state = kBUF_READING;
        b.start = blk.start;
        b.frames = blk.frames;
        b.pos = u64(c->info.dataStart) + u64(c->info.frameBytes) * blk.start;
        if (bytes <= b.capacity) {
          b.block = k;
          c->reading = chosen;
          // The synchronous read runs with the lock held, and the lock is let go for the
          // completion, which takes it. After a failed read the lock is taken again because the
          // walk goes on to the next block.
          if (!gSM->settings.asyncReads) {
            FT_SET_FPOS(c->ref, b.pos);
            const bool ok = FT_R_READOBJ(c->ref, u32(bytes), b.samples.data()) != 0;
            g.unlock();
            _SM_READ_COMPLETION(ok ? 0 : -1, bytes, c);
            if (ok) return true;
            g.lock();
          } else {
            // Unlocked: a read of nothing (the empty last block) completes at once, on this thread.
            const u64 pos = b.pos;
            u8* into = b.samples.data();
            g.unlock();
            const bool started = FT_ASYNC_READOBJ(c->ref, pos, u32(bytes), into, 0, _SM_READ_COMPLETION, c) != 0;
            if (!started) {
              g.lock();
              // The read did not start, so the claim on the buffer is withdrawn, but just while
              // c->reading still names it: the lock was open during the call.
              if (c->reading == chosen) {
                b.block = -1;
                b.state = kBUF_FAILED;
                c->reading = -1;
              }
            }
            return started;
          }
        }
      }
    }
    // After the last block of the selection comes its first, so a loop finds its beginning loaded.
    // A selection of one block leads back to itself and ends the walk.
    i32 next = k == c->selLast ? c->selFirst : k + 1;
    if (next >= n || next == k) break;
    k = next;
  }
  return false;
}

// Starts the block when nothing plays and its samples are loaded. Called with the clip's lock held.
bool _SM_BUF_START(Clip* c, i32 k) {
  // Refusing while a block plays keeps to one block on the channel at a time, whether the device's
  // thread or the idle pass asks.
  if (k < 0 || size_t(k) >= c->blocks.size() || c->playingBlock >= 0) return false;
  Block& blk = c->blocks[size_t(k)];
  if (blk.buffer < 0) return false;
  Buffer& b = c->buffers[size_t(blk.buffer)];
  if (b.state != kBUF_LOADED || b.block != k) return false;
  u32 skip = 0, frames = b.frames;
  // Trims the block to the selection. For frames 50000 to 60000 in a block starting at 44100, skip
  // is 5900 and the end lies at 15900, so 10000 frames are played.
  if (k == c->selFirst && c->selStart > blk.start && c->selStart < blk.start + blk.frames) skip = c->selStart - blk.start;
  if (k == c->selLast && c->selEnd > blk.start && c->selEnd < blk.start + blk.frames)
    frames = std::min(frames, c->selEnd - blk.start);
  // The values are unsigned, so a skip past the end must give 0 instead of wrapping to a huge
  // count.
  frames = frames > skip ? frames - skip : 0;
  // The time and first frame of this block are what SM_GET_PROPERTY reckons the current position
  // from.
  c->stampUs = OS_CLOCK_STEADY_US();
  c->startFrame = blk.start + skip;
  c->playingBlock = k;
  c->playing = 1;
  // The state is set before the channel gets the samples and taken back if it refuses them. The
  // lock held by the caller keeps the block's completion from looking at it in between.
  if (!SM_OUT_PLAY_BUFFER(c->out, b.samples.data() + size_t(skip) * c->info.frameBytes, frames)) {
    c->playingBlock = -1;
    c->playing = 0;
  }
  return c->playing;
}

// The end of a block, on the device's thread.
void _SM_PLAY_COMPLETION(SM_OUT*, void* refcon) {
  Clip* c = static_cast<Clip*>(refcon);
  // Tested before the lock is taken: a block cut off by _SM_HALT must not start its successor.
  if (c->stopping) return;
  std::lock_guard<std::mutex> g(c->lock);
  // The exchange takes the ended block exactly once. A completion that comes after SM_STOP has put
  // -1 here has nothing to continue.
  const i32 ended = c->playingBlock.exchange(-1);
  if (ended < 0) return;
  i32 next = ended + 1;
  const bool last = ended == c->selLast;
  if (c->playMode == 1) {
    // A pass is counted when the selection's first block ends, before the test for the last block.
    // With loopCount 2 the count reaches 2 early in the second pass, and that pass ends playback.
    // This order also gives a one-block selection its two passes. A loopCount of 0 loops until
    // stopped.
    if (ended == c->selFirst && c->loopCount) ++c->loops;
    if (last) {
      if (c->loopCount && c->loops >= c->loopCount) {
        c->finished = 1;
        _SM_BUF_RELEASE(c, ended);
        return;
      }
      next = c->selFirst;
    }
  } else if (last) {
    // This thread just sets the flag and leaves playing on. _SM_IDLE sees both, tells the owner
    // and stops the clip.
    c->finished = 1;
    _SM_BUF_RELEASE(c, ended);
    return;
  }
  if (next >= i32(c->blocks.size())) {
    c->finished = 1;
    _SM_BUF_RELEASE(c, ended);
    return;
  }
  if (!_SM_BUF_START(c, next)) {
    // The next block is not ready. With replay on, the block that just ended is played again to
    // cover the gap, which works because its buffer has not been released yet. Otherwise the
    // channel falls silent and the idle pass starts waitingBlock once it is loaded.
    if (c->replay) {
      if (!_SM_BUF_START(c, ended)) c->finished = 1;
      return;
    }
    c->waitingBlock = next;
    c->late = 1;
  }
  // Looping a one-block selection has just started the same block again, and then its buffer must
  // stay bound.
  if (c->playingBlock != ended) _SM_BUF_RELEASE(c, ended);
}

// Waits (at most 300 ticks) for the clip's read in flight.
void _SM_BUF_WAIT_READ(Clip* c) {
  // 300 ticks at 60 a second make 5000 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSM_WAIT_READ_TICKS * 1000 / 60);
  for (;;) {
    {
      // The lock is held just for this look, since the completion needs it to clear c->reading.
      std::lock_guard<std::mutex> g(c->lock);
      if (c->reading < 0) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      QV_CORE_ERROR_C("Waiting for async read to finish, timed out", -1, nullptr);
      return;
    }
    _FT_ASYNC_CHECK();
    std::this_thread::yield();
  }
}

// Stops the channel and waits until no completion of the clip runs.
void _SM_HALT(Clip* c) {
  // Set before the channel is stopped, so a completion caused by the stop returns at once. The
  // clip's own volume is put back afterwards for the next start.
  c->stopping = 1;
  SM_OUT_VOLUME(c->out, 0);
  SM_OUT_STOP(c->out);
  SM_OUT_VOLUME(c->out, c->volume);
  c->stopping = 0;
}

}  // namespace

// ---- the layer ----

u8 SM_INIT() {
  // Makes repeated calls harmless. Each open through _SM_OPEN calls this first.
  if (gSM) return 1;
  static const struct {
    const char* type;
    const char* ext;
    const char* text;
  } kTypes[] = {{"AIFF", ".aiff", "Audio Interchange File Format"}, {"AIFF", ".aif", "Audio Interchange File Format"},
                {"Sd2f", ".sd", "SoundDesigner Format"},          {"WAVE", ".wav", "Windows WAVE Format"},
                {"sfil", ".sfil", "Macintosh Format"},            {"dvc!", ".dv", "DV Video + Audio"}};
  for (const auto& t : kTypes) {
    Str255 ext, text;
    QV_PSTR_FROM_C(ext, t.ext);
    QV_PSTR_FROM_C(text, t.text);
    // Packs the four characters with the first in the highest byte, so "AIFF" becomes 0x41494646.
    FT_FILETYPE_REGISTER(u32(u8(t.type[0])) << 24 | u32(u8(t.type[1])) << 16 | u32(u8(t.type[2])) << 8 | u8(t.type[3]), ext, text);
  }
  u32 answer = 0;
  // When this test fails gSM stays null, so opens fail and the next SM_INIT asks again.
  if (OS_GESTALT(FOURCC("snd "), &answer) != 0 || !(answer & (1u << 10))) {
    Str255 text;
    GET_IND_STRING(text, kSM_STRINGS, 1);
    _LOG("Sound Manager", -1, text);
    return 0;
  }
  gSM = new Layer();
  SmSettings& s = gSM->settings;
  _SM_SETTINGS_READ(&s);
  gSM->idleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_SM_IDLE, nullptr, kQVHOOK_IDLE, "SM", 1);
  gSM->killHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_SM_KILL, nullptr, kQVHOOK_EXIT_AFTER_UI, "SM", 1);
  if (s.silence) _SM_SILENCE_FIX();
  if (s.monitor) _SM_MONI_OPEN();
  Str255 name;
  QV_PSTR_FROM_C(name, "Sound Manager");
  QV_CORE_VAR_REGISTER(name, 4, 1);
  return 1;
}

void SM_SETTINGS_DEFAULTS(SmSettings* s) {
  // The record is written to the preferences as raw bytes, so everything not set below, padding
  // included, starts at zero.
  std::memset(s, 0, sizeof *s);
  s->buffers = 2;
  s->replay = 1;
  s->localSeconds = 1;
  s->networkSeconds = 4;
}

void _SM_SETTINGS_READ(SmSettings* s) {
  // Defaults go in first, so whatever the read leaves untouched still has a usable value.
  SM_SETTINGS_DEFAULTS(s);
  FT_PREFS_READ_C(s, sizeof *s, "Sound System");
  // A damaged file must not make every clip ask for thousands of buffers: the numbers come into
  // the ranges the "Sound System" panel allows.
  s->buffers = std::clamp<u16>(s->buffers, 2, 100);
  s->localSeconds = std::max<u16>(s->localSeconds, 1);
  s->networkSeconds = std::max<u16>(s->networkSeconds, 1);
}

// Null before SM_INIT. The caller gets the live record, whose contents _SM_KILL writes to the
// preferences.
SmSettings* SM_SETTINGS() { return gSM ? &gSM->settings : nullptr; }
i16 SM_LAST_ERROR() { return gSM ? gSM->lastError : 0; }
void _SM_SET_LAST_ERROR(i16 e) {
  if (gSM) gSM->lastError = e;
}
bool _SM_QT_FOR_ALL() { return gSM && gSM->settings.movieForAll; }

void _SM_IDLE(void*) {
  if (!gSM) return;
  // Both counts are rebuilt in each pass: clips with an output channel, and those among them with
  // a read in flight or just started.
  gSM->withChannel = gSM->reading = 0;
  // A notification may close clips: walk a copy and stop as soon as one was closed. The copy
  // keeps its room from pass to pass, so that a playing clip's passes allocate nothing.
  std::vector<Clip*>& clips = gSM->walk;
  clips.assign(gSM->clips.begin(), gSM->clips.end());
  for (Clip* c : clips) {
    if (c->movie) QT_MOVIE_IDLE(c->movie);
    if (c->out) {
      ++gSM->withChannel;
      if (_SM_BUF_CHECK(c)) ++gSM->reading;
    }
    // The device's thread found the next block not loaded and left it here. _SM_BUF_CHECK above
    // may just have bound it, so a start is tried in the same pass, and waitingBlock is kept until
    // a start succeeds.
    if (c->out && c->waitingBlock >= 0) {
      bool startNow;
      {
        std::lock_guard<std::mutex> g(c->lock);
        const Block& w = c->blocks[size_t(c->waitingBlock.load())];
        startNow = w.buffer >= 0 && w.buffer != c->reading;
        if (startNow && _SM_BUF_START(c, c->waitingBlock)) c->waitingBlock = -1;
      }
      // The exchange tells the owner once for each gap, whether or not the block could be started
      // just now. The lock is already released, since the owner may call back into the clip.
      if (c->late.exchange(0)) {
        gKILLTEST = 0;
        _SM_CALLBACK(c, kSM_LATE);
        if (gKILLTEST) return;
      }
    }
    if (c->movie && c->playing) {
      // Done once the movie has stood still and its device has played out what it was handed,
      // so the end is told after the last of the sound, not a device buffer ahead of it.
      u8 mode = 0;
      QT_MOVIE_GET_PROPERTY(c->movie, 13, &mode);
      OS_SOUND_CHANNEL* channel = QT_MOVIE_SOUND_CHANNEL(c->movie);
      if (!mode && !(channel && OS_SOUND_BUSY(channel))) c->finished = 1;
    }
    if (c->playing && c->finished) {
      // Cleared before the call, so the same end is not reported again in the next pass.
      c->finished = 0;
      gKILLTEST = 0;
      _SM_CALLBACK(c, kSM_SELECTION_DONE);
      if (gKILLTEST) return;
      // The owner may have stopped the clip during the notification. If not, it is stopped here
      // and the owner gets kSM_STOPPED after kSM_SELECTION_DONE.
      if (c->playing) SM_STOP(_S(c));
    }
  }
}

// With a layer installed a handle may be the layer's own and not a Clip, so it must not be looked
// into.
SM_OUT* _SM_CLIP_OUT(SM_CLIP* clip) { return clip && !gLAYER ? _C(clip)->out : nullptr; }
QT_MOVIE* _SM_CLIP_MOVIE(SM_CLIP* clip) { return clip && !gLAYER ? _C(clip)->movie : nullptr; }

namespace {

void _SM_KILL(void*) {
  if (!gSM) return;
  // SM_CLOSE takes the clip off the list, so the front is a different clip each time round. The
  // clips go first because closing them still uses gSM, and the settings are written before the
  // record holding them is deleted.
  while (!gSM->clips.empty()) {
    SM_CLIP* c = _S(gSM->clips.front());
    SM_CLOSE(&c);
  }
  _SM_MONI_CLOSE();
  _SM_SILENCE_KILL();
  FT_PREFS_WRITE_C(&gSM->settings, sizeof gSM->settings, "Sound System");
  QV_CORE_HOOK_UNREGISTER(gSM->idleHook);
  delete gSM;
  gSM = nullptr;
}

// The format hooks: 105 opens the file, 104 closes it, 106 loads a 'snd ' resource.
u8 _SM_FILE_HOOK(SM_CLIP* clip, u16 code, void*, u32) {
  Clip* c = _C(clip);
  if (code == 105) {
    if (!FT_R_OPEN_EXTENDED(&c->spec, &c->ref, 0)) {
      _SM_SET_LAST_ERROR(-1);
      return 0;
    }
    return 1;
  }
  if (code == 104 && c->ref) FT_R_CLOSE(&c->ref);
  return 1;
}

u8 _SM_SND_HOOK_IMPL(SM_CLIP* clip, u16 code, void* arg, u32) {
  // Opening and closing succeed without doing anything, because the resource is read whole at load
  // time and no file stays open in c->ref.
  if (code != 106) return 1;
  Clip* c = _C(clip);
  Buffer* b = static_cast<Buffer*>(arg);
  std::string path;
  if (!FT_SPEC_TO_HOST_PATH(&c->spec, &path)) {
    _SM_SET_LAST_ERROR(4);
    return 0;
  }
  u32 got = 0, size = 0;
  i16 id = 0;
  std::vector<u8> whole;
  // Asked without a buffer, this call just brings the size. The second call below fetches the
  // whole resource, and the part from dataStart on is copied into the clip's buffer.
  i16 err = OS_RESFORK_GET_IND(path, FOURCC("snd "), 1, &id, nullptr, 0, &got, &size, nullptr);
  if (!err && c->info.dataStart < size) {
    const u32 want = u32(std::min<u64>(b->capacity, size - c->info.dataStart));
    whole.assign(size, 0);
    err = OS_RESFORK_GET_IND(path, FOURCC("snd "), 1, &id, whole.data(), size, &got, &size, nullptr);
    if (!err) std::memcpy(b->samples.data(), whole.data() + c->info.dataStart, std::min<u32>(want, got - c->info.dataStart));
  } else if (!err) {
    // A resource that ends at or before its sample data counts as not found.
    err = kOS_ERR_RES_NOT_FOUND;
  }
  if (err) {
    _SM_SET_LAST_ERROR(err);
    return 0;
  }
  // Labelled exactly as block 0 describes itself, start 0 and all frames, so _SM_BUF_CHECK
  // recognises the samples and binds the buffer.
  b->state = kBUF_LOADED;
  b->start = 0;
  b->frames = c->total;
  return 1;
}

}  // namespace

void sm_internal::_SM_UNLINK(Clip* c) {
  auto& v = gSM->clips;
  v.erase(std::remove(v.begin(), v.end(), c), v.end());
}

// The clip goes off the list before it is deleted, so the next idle pass cannot pick it up. No
// notification is sent from here.
void sm_internal::_SM_FREE(Clip* c) {
  _SM_UNLINK(c);
  delete c;
}

// Needs gSM, so SM_INIT must have succeeded. The new clip goes to the front of the list and
// belongs to it until _SM_FREE.
Clip* sm_internal::_SM_CLIP_NEW(SM_NOTIFY notify, void* refcon) {
  Clip* c = new (std::nothrow) Clip();
  if (!c) {
    gSM->lastError = kSM_ERR_NO_MEMORY;
    return nullptr;
  }
  gSM->clips.insert(gSM->clips.begin(), c);
  c->notify = notify;
  c->refcon = refcon;
  return c;
}

u8 SM_AIFF_HOOK(SM_CLIP* clip, u16 code, void* arg, u32 x) { return _SM_FILE_HOOK(clip, code, arg, x); }
u8 SM_WAVE_HOOK(SM_CLIP* clip, u16 code, void* arg, u32 x) { return _SM_FILE_HOOK(clip, code, arg, x); }
u8 SM_SDII_HOOK(SM_CLIP* clip, u16 code, void* arg, u32 x) { return _SM_FILE_HOOK(clip, code, arg, x); }
u8 SM_SND_HOOK(SM_CLIP* clip, u16 code, void* arg, u32 x) { return _SM_SND_HOOK_IMPL(clip, code, arg, x); }

// ---- playback ----

namespace {

SM_CLIP* _SM_OPEN(const QVFSSPEC* file, i16 channelMode, i16 output, u8 singleBlock, SM_NOTIFY notify, void* refcon) {
  if (!SM_INIT()) return nullptr;
  Clip* c = _SM_CLIP_NEW(notify, refcon);
  if (!c) return nullptr;
  // A clip that fails to open is deleted without a notification: kSM_OPENED is sent at the end of
  // a successful open, and kSM_CLOSED comes from SM_CLOSE.
  if (!_SM_OPEN_CLIP(c, file, channelMode, output, singleBlock)) {
    _SM_FREE(c);
    return nullptr;
  }
  return _S(c);
}

}  // namespace

// Fills a listed clip from its file. On failure it undoes the hook's opening, the buffers and the
// channel as far as they got, and leaves deleting the clip to the caller.
bool sm_internal::_SM_OPEN_CLIP(Clip* c, const QVFSSPEC* file, i16 channelMode, i16 output, u8 singleBlock) {
  c->spec = *file;
  MEDIA_INIT_AUDIO_INFO(&c->info);
  if (SM_INFO(file, &c->info) != 0) {
    _LOG("SM_INFO failed", 0, file->name);
    return false;
  }
  c->singleBlock = singleBlock;
  c->selEnd = c->total = c->info.sampleFrames;
  // Two 16-bit halves of 0x100 each, the same value SM_SET_VOLUME falls back to.
  c->volume = 0x01000100;
  const u16 kind = c->info.fileKind;
  if (kind == kMEDIA_KIND_MP3_QT) {
    // Through the movie layer: an audio-only movie on the clip's output.
    c->movie = QT_MOVIE_OPEN(file, 768);
    if (!c->movie) return false;
    QTCOMPONENT comp = QT_COMP_OPEN_EXT(FOURCC("sdev"), 0, 0, 0, 0);
    if (output >= 1) {
      // Output numbers start at 1 here, so output 2 is devices[1]. A number past the list keeps
      // the component opened above.
      const std::vector<std::string> devices = OS_SOUND_DEVICES();
      if (size_t(output) <= devices.size()) comp = QT_COMP_FOR_DEVICE(devices[size_t(output) - 1]);
    }
    if (comp) QT_MOVIE_SET_PROPERTY(c->movie, 8, &comp);
    QT_MOVIE_IDLE(c->movie);
  } else {
    // Codings the channel cannot play and sample sizes other than 8 and 16 bits are refused here.
    if (!SM_OUT_FORMAT_OF(&c->info)) {
      _LOG("SM_INFO failed", 0, file->name);
      return false;
    }
    c->hook = kind == kMEDIA_KIND_AIFF ? SM_AIFF_HOOK : kind == kMEDIA_KIND_WAVE ? SM_WAVE_HOOK
            : kind == kMEDIA_KIND_SD2 ? SM_SDII_HOOK : SM_SND_HOOK;
    if (kind == kMEDIA_KIND_SND) {
      c->singleBlock = 1;
      // Never more frames than the resource holds behind its header.
      std::string path;
      u32 got = 0, size = 0;
      i16 id = 0;
      u64 held = 0;
      if (FT_SPEC_TO_HOST_PATH(file, &path) &&
          OS_RESFORK_GET_IND(path, FOURCC("snd "), 1, &id, nullptr, 0, &got, &size, nullptr) == 0 &&
          size > c->info.dataStart)
        held = (size - c->info.dataStart) / std::max<u16>(c->info.frameBytes, 1);
      // With 10042 bytes, samples from 42 and 2 bytes a frame, the resource holds 5000 frames. If
      // the resource cannot be found, held is 0 and the open is refused further down for having no
      // frames.
      if (held < c->total) c->selEnd = c->total = u32(held);
    }
    if (!c->hook(_S(c), 105, nullptr, 0)) return false;
    // Never more frames than the file holds behind its data offset.
    if (c->ref) {
      const u64 eof = FT_GET_EOF(c->ref), bpf = std::max<u16>(c->info.frameBytes, 1);
      // The comparison guards an unsigned subtraction. A file of 176444 bytes with its samples
      // from 44 and 4 bytes a frame holds 44100 frames, whatever its header claims.
      const u64 held = eof > c->info.dataStart ? (eof - c->info.dataStart) / bpf : 0;
      if (held < c->total) c->selEnd = c->total = u32(held);
    }
    // Must come after both limits above, since the blocks are cut from c->total and a read past
    // the end of the file would fail.
    if (!c->total || !_SM_BUF_INIT(c)) {
      c->hook(_S(c), 104, nullptr, 0);
      return false;
    }
    c->out = SM_OUT_NEW(u16(std::max<i16>(output, 0)), channelMode, i16(c->info.channels), _SM_PLAY_COMPLETION, c);
    if (!c->out) {
      c->hook(_S(c), 104, nullptr, 0);
      _SM_BUF_KILL(c);
      return false;
    }
    SM_OUT_SETUP_BY_INFO(c->out, &c->info);
  }
  // Sent before c->open is set, so calls the owner makes on this clip from the notification answer
  // 0. SM_REW below needs the flag and comes after it.
  _SM_CALLBACK(c, kSM_OPENED);
  c->open = 1;
  SM_REW(_S(c));
  gSM->lastError = 0;
  _SM_MONI_SET_CHAN(_S(c));
  return true;
}

namespace {

// True for a clip whose open has run to its end. The playback calls use it to turn away null and
// half-open clips.
bool _OPEN(SM_CLIP* clip) { return clip && _C(clip)->open; }

}  // namespace

SM_CLIP* SM_OPEN(const QVFSSPEC* file, i16 channelMode, i16 output, u8 singleBlock, SM_NOTIFY notify, void* refcon) {
  if (gLAYER) return gLAYER->open && file ? gLAYER->open(file, channelMode, output, singleBlock, notify, refcon) : nullptr;
  return file ? _SM_OPEN(file, channelMode, output, singleBlock, notify, refcon) : nullptr;
}

u8 SM_CLOSE(SM_CLIP** pclip) {
  // Closing nothing counts as success. Further down the caller's pointer is cleared before
  // anything else happens, so a notification cannot find the old handle in it.
  if (!pclip || !*pclip) return 1;
  if (gLAYER) {
    if (gLAYER->close) return gLAYER->close(pclip);
    *pclip = nullptr;
    return 1;
  }
  Clip* c = _C(*pclip);
  *pclip = nullptr;
  if (c->open) {
    // The read writes into the clip's buffers, so it has to end before they are freed.
    _SM_BUF_WAIT_READ(c);
    // Set before the first notification that closing can send, so an idle pass that led here gives
    // up its walk.
    gKILLTEST = 1;
    SM_STOP(_S(c));
    if (c->out) {
      // The channel goes before the buffers, because it may still hold a pointer to their samples.
      SM_OUT_KILL(&c->out);
      if (c->hook) c->hook(_S(c), 104, nullptr, 0);
      _SM_BUF_KILL(c);
    }
    if (c->movie) QT_MOVIE_DISPOSE(&c->movie);
  }
  // A recording still capturing stops first: its capture must not outlive the clip.
  if (c->capture || c->writer) _SM_REC_CLOSE(c);
  _SM_MONI_FREE_CHAN(_S(c));
  // The last notification. The clip's memory is still there during the call and is deleted right
  // after it.
  _SM_CALLBACK(c, kSM_CLOSED);
  if (c->ref) FT_R_CLOSE(&c->ref);
  _SM_FREE(c);
  return 1;
}

u8 SM_START(SM_CLIP* clip) {
  if (gLAYER) return _DO(clip, kSM_DO_START);
  if (!_OPEN(clip)) return 0;
  Clip* c = _C(clip);
  // Starting a paused clip resumes it where it stood, while starting a playing one goes back to
  // the beginning of the selection.
  if (c->paused) {
    SM_PAUSE(clip);
    return 1;
  }
  if (c->playing) {
    SM_STOP(clip);
    _SM_BUF_CHECK(c);
  }
  c->playing = c->paused = c->finished = c->late = 0;
  if (c->movie) {
    c->playing = QT_MOVIE_DO(c->movie, 1, nullptr) ? 1 : 0;
  } else {
    // Copied into the clip, so a change of the setting takes effect at the next start and the
    // device's thread need not look at the shared settings.
    c->replay = gSM->settings.replay;
    c->loops = 0;
    // Wait (at most 5 s) for the selection's first block to get a buffer, then for its read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSM_FIRST_BLOCK_US);
    bool beingRead = false;
    for (;;) {
      _SM_BUF_CHECK(c);
      {
        std::lock_guard<std::mutex> g(c->lock);
        const i32 b = c->blocks[size_t(c->selFirst)].buffer;
        beingRead = b >= 0 && b == c->reading;
        if (b >= 0) break;
      }
      // No buffer in time: the call answers 0 and kSM_STARTED is not sent.
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      _FT_ASYNC_CHECK();
      std::this_thread::yield();
    }
    if (beingRead) _SM_BUF_WAIT_READ(c);
    SM_OUT_VOLUME(c->out, c->volume);
    std::lock_guard<std::mutex> g(c->lock);
    // The lock ends with this branch, so the notification below runs without it.
    _SM_BUF_START(c, c->selFirst);
  }
  if (c->playing) _SM_CALLBACK(c, kSM_STARTED);
  return c->playing;
}

u8 SM_STOP(SM_CLIP* clip) {
  if (gLAYER) return _DO(clip, kSM_DO_STOP);
  if (!_OPEN(clip)) return 0;
  Clip* c = _C(clip);
  c->paused = c->finished = c->late = 0;
  if (c->out) {
    // Done before the lock is taken. The halt waits for a running completion, and that completion
    // may itself be waiting for the lock.
    _SM_HALT(c);
    std::lock_guard<std::mutex> g(c->lock);
    c->playingBlock = -1;
    c->waitingBlock = -1;
    // Drops the bindings on both sides but leaves the samples and their labels in the buffers, so
    // a restart can bind them again without reading.
    for (Block& k : c->blocks) k.buffer = -1;
    for (Buffer& b : c->buffers) b.block = -1;
  } else if (c->movie) {
    QT_MOVIE_DO(c->movie, 2, nullptr);
  }
  // The exchange makes kSM_STOPPED go out once, and not at all for a clip that was not playing.
  const bool was = c->playing.exchange(0);
  if (was) _SM_CALLBACK(c, kSM_STOPPED);
  return 1;
}

// A toggle: the first call holds the clip, the next one lets it go on. A clip that is not playing
// answers 1 and nothing changes.
u8 SM_PAUSE(SM_CLIP* clip) {
  if (gLAYER) return _DO(clip, kSM_DO_PAUSE);
  if (!_OPEN(clip)) return 0;
  Clip* c = _C(clip);
  if (!c->playing) return 1;
  const bool pausing = !c->paused;
  if (c->movie) {
    u8 still = pausing ? 1 : 0;
    QT_MOVIE_DO(c->movie, 4, &still);
  } else {
    SM_OUT_HOLD(c->out, pausing);
  }
  _SM_CALLBACK(c, pausing ? kSM_PAUSED : kSM_RESUMED);
  c->paused = pausing;
  return 1;
}

u8 SM_REW(SM_CLIP* clip) {
  if (gLAYER) return _DO(clip, kSM_DO_REW);
  if (!_OPEN(clip)) return 0;
  Clip* c = _C(clip);
  if (c->movie) {
    QT_MOVIE_DO(c->movie, 3, nullptr);
  } else {
    // Playback begins at the selection's first block in any case, so rewinding resets just the
    // loop count and the reported position. It does not move a block that is already playing.
    c->loops = 0;
    std::lock_guard<std::mutex> g(c->lock);
    c->startFrame = c->blocks.empty() ? 0 : c->blocks[size_t(c->selFirst)].start;
  }
  return 1;
}

u8 SM_PREROLL(SM_CLIP* clip) {
  if (gLAYER) return _DO(clip, kSM_DO_PREROLL);
  if (!_OPEN(clip)) return 0;
  Clip* c = _C(clip);
  // Stopping frees the ring, so the check below can begin with the selection's first block and a
  // later SM_START finds it loaded or on its way.
  if (c->playing) SM_STOP(clip);
  if (c->movie) QT_MOVIE_DO(c->movie, 5, nullptr);
  else _SM_BUF_CHECK(c);
  return 1;
}

u8 SM_GET_PLAY_STATUS(SM_CLIP* clip) {
  if (gLAYER) return _DO(clip, kSM_DO_PLAY_STATUS);
  return _OPEN(clip) && _C(clip)->playing ? 1 : 0;
}

// Turns a range of audio frames into first and last blocks. With blocks of 44100 frames, 50000 to
// 90000 gives blocks 1 and 2, and _SM_BUF_START then skips 5900 frames of the one and plays 1800
// of the other. The two unnamed arguments are ignored. A movie clip takes just the loop flag from
// this call.
u8 SM_SET_SELECTION_AF(SM_CLIP* clip, u32 from, u32 to, u32, u32, u32 loopCount, i32 playMode) {
  if (!_OPEN(clip)) return 0;
  Clip* c = _C(clip);
  if (c->movie) {
    u8 loop = playMode == 1;
    QT_MOVIE_SET_PROPERTY(c->movie, 12, &loop);
    return 1;
  }
  // An end of 0 stands for the end of the clip. The two ends may come in either order.
  if (to == 0) to = c->total;
  c->loopCount = loopCount;
  c->playMode = playMode;
  u32 start = std::min(from, to), end = std::max(from, to);
  // An empty range selects the whole clip and plays it once, whatever playMode asked for.
  if (start == end || end == 0) {
    start = 0;
    end = c->total;
    c->playMode = 0;
  }
  std::lock_guard<std::mutex> g(c->lock);
  c->selStart = start;
  c->selEnd = end;
  auto find = [&](u32 f, i32 none) {
    for (size_t i = 0; i < c->blocks.size(); ++i)
      if (c->blocks[i].start <= f && f < c->blocks[i].start + c->blocks[i].frames) return i32(i);
    return none;
  };
  c->selFirst = find(start, 0);
  // The clip's end lies in no block, so the search falls back to the last one.
  c->selLast = find(end, i32(c->blocks.size()) - 1);
  // Frees the ring for the new selection. While the clip plays this is left to the completions,
  // which release each block as it ends.
  if (!c->playing) _SM_BUF_RELEASE_ALL(c);
  return 1;
}

u8 SM_SET_SELECTION_VF(SM_CLIP* clip, u32 fromVF, u32 toVF, u32 fromCopy, u32 toCopy, u32 loopCount, i32 playMode) {
  if (gLAYER) return gLAYER->selection && clip ? gLAYER->selection(clip, fromVF, toVF, loopCount, playMode) : 0;
  if (!_OPEN(clip)) return 0;
  Clip* c = _C(clip);
  if (c->movie) {
    // The movie is given video frames directly, as a low and high pair. An end of 0 means the
    // clip's length in video frames.
    const u32 out = toVF ? toVF : c->info.frames;
    u32 seg[2] = {std::min(fromVF, out), std::max(fromVF, out)};
    QT_MOVIE_SET_PROPERTY(c->movie, 17, seg);
    return 1;
  }
  const u32 r = c->info.sampleRate;
  return SM_SET_SELECTION_AF(clip, SM_VF2AF(r, fromVF), SM_VF2AF(r, toVF), SM_VF2AF(r, fromCopy), SM_VF2AF(r, toCopy),
                             loopCount, playMode);
}

u8 SM_SET_PROPERTY(SM_CLIP* clip, u16 property, const void* value) {
  if (gLAYER) return gLAYER->setProperty && clip && value ? gLAYER->setProperty(clip, property, value) : 0;
  if (!_OPEN(clip) || !value || (property != kSM_PROP_TC && property != kSM_PROP_FRAMES)) return 0;
  Clip* c = _C(clip);
  if (c->movie) return QT_MOVIE_SET_PROPERTY(c->movie, property == kSM_PROP_TC ? 6 : 7, const_cast<void*>(value));
  u32 vf = 0;
  if (property == kSM_PROP_TC) vf = SMPTE_TIME2FRAMES(SMPTE_WORD(*static_cast<const SMPTERec*>(value)));
  else std::memcpy(&vf, value, 4);
  // Setting a position selects from there to the end of the clip with playMode 0, so it also ends
  // looping.
  return SM_SET_SELECTION_AF(clip, SM_VF2AF(c->info.sampleRate, vf), c->total, 0, 0, 0, 0);
}

u8 SM_GET_PROPERTY(SM_CLIP* clip, u16 property, void* value) {
  if (gLAYER) return gLAYER->getProperty && clip && value ? gLAYER->getProperty(clip, property, value) : 0;
  if (!_OPEN(clip) || !value || (property != kSM_PROP_TC && property != kSM_PROP_FRAMES)) return 0;
  Clip* c = _C(clip);
  if (c->movie) return QT_MOVIE_GET_PROPERTY(c->movie, property == kSM_PROP_TC ? 6 : 7, value);
  const u32 start = c->startFrame;
  // The position is worked out from the block's first frame and the time since it started. At
  // video frame 50, with 0.4 s gone, 25 frames a second and a multiplier of 1.0, it is 50 + 10 =
  // 60. In the other cases the last value worked out is given again.
  if (c->playing && !c->paused && start != 0) {
    const f64 elapsed = f64(OS_CLOCK_STEADY_US() - c->stampUs.load()) / 1e6;
    const f64 mult = c->out ? f64(c->out->rateMultiplier) / 65536.0 : 1.0;
    // Held at 0 or above because the result is converted to an unsigned number.
    const f64 more = std::max(0.0, elapsed * gFPS.load() * mult);
    c->lastVF = SM_AF2VF(c->info.sampleRate, start) + u32(more);
    c->lastTC = SMPTE_FRAMES2TIME(c->lastVF);
  }
  if (property == kSM_PROP_TC) {
    const SMPTERec tc = SMPTE_REC(c->lastTC);
    std::memcpy(value, &tc, 4);
  } else {
    std::memcpy(value, &c->lastVF, 4);
  }
  return 1;
}

void SM_SET_VOLUME(SM_CLIP* clip, u32 volume) {
  if (gLAYER) {
    if (gLAYER->setVolume && clip) gLAYER->setVolume(clip, volume);
    return;
  }
  if (!_OPEN(clip)) return;
  Clip* c = _C(clip);
  // Each half may go up to 0x200. If either is larger, both are reset: 0x03000100 becomes
  // 0x01000100.
  if ((volume >> 16) >= 0x201 || (volume & 0xFFFF) >= 0x201) volume = 0x01000100;
  // Kept because _SM_HALT silences the channel and needs this value to restore it, and SM_START
  // sets it again.
  c->volume = volume;
  if (c->movie) {
    // A movie takes a single volume, so the low half stands for both.
    i16 v = i16(volume & 0xFFFF);
    QT_MOVIE_SET_PROPERTY(c->movie, 3, &v);
  } else {
    SM_OUT_VOLUME(c->out, volume);
  }
}

void SM_SET_PITCH(SM_CLIP* clip, u32 rate) {
  if (gLAYER) {
    if (gLAYER->setPitch && clip) gLAYER->setPitch(clip, rate);
    return;
  }
  if (!_OPEN(clip)) return;
  Clip* c = _C(clip);
  if (c->movie) QT_MOVIE_SET_PROPERTY(c->movie, 4, &rate);
  else SM_OUT_PITCH(c->out, rate);
}

// Both levels are 0 unless the clip is playing, not paused and not at its end. Right comes before
// left in the arguments, and either pointer may be null.
void SM_GET_VULEVEL(SM_CLIP* clip, u8* right, u8* left) {
  u8 r = 0, l = 0;
  if (_OPEN(clip)) {
    Clip* c = _C(clip);
    if (c->playing && !c->paused && !c->finished) {
      if (c->out) {
        SM_OUT_GET_VU(c->out, &l, &r);
      } else if (c->movie) {
        u32 level = 0;
        QT_MOVIE_GET_PROPERTY(c->movie, 5, &level);
        // The movie packs both levels into one number, left in the high half and right in the low
        // one.
        l = u8(std::min<u32>(level >> 16, 255));
        r = u8(level);
      }
    }
  }
  if (right) *right = r;
  if (left) *left = l;
}

// ---- what the recorder shares ----

const SM_LAYER* sm_internal::_SM_TEST_LAYER() { return gLAYER; }
u8 sm_internal::_SM_TEST_LAYER_DO(SM_CLIP* clip, u16 what) { return _DO(clip, what); }

// The return value says whether a layer is installed and so has answered. Its verdict goes into
// result, 0 or -1, and result is left alone when there is no layer.
bool _SM_LAYER_INFO(const QVFSSPEC* file, AUDIO_INFO* out, i16* result) {
  if (!gLAYER) return false;
  *result = gLAYER->info && file && out && gLAYER->info(file, out) ? 0 : -1;
  return true;
}
