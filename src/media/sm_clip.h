// The sound layer's own records, shared by the modules of the layer (the player, the recorder,
// the settings and the monitor) and by nobody else: a clip with its buffers and blocks, and the
// layer's one global record.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "framework/ft_io.h"
#include "media/media.h"
#include "media/sm.h"
#include "media/sm_out.h"

struct QT_MOVIE;

namespace sm_internal {

constexpr int kSM_MONITOR_SLOTS = 18;

enum : i32 { kBUF_READING = 1, kBUF_LOADED = 3, kBUF_FAILED = 4 };

struct Block {
  u32 frames = 0;
  u32 start = 0;
  i32 buffer = -1;  // the buffer holding its samples now
};

struct Buffer {
  i32 block = -1;   // bound to, -1 when free
  i32 state = kBUF_READING;
  u32 start = 0;
  u64 capacity = 0;
  u32 frames = 0;
  u64 pos = 0;
  std::vector<u8> samples;
};

// One clip. Fields the device thread's completion writes are atomic; the binding of buffers and
// blocks is guarded by the clip's lock, which is always taken before the channel's own.
struct Clip {
  SM_NOTIFY notify = nullptr;
  void* refcon = nullptr;
  SM_HOOK hook = nullptr;
  std::atomic<u8> playing{0}, paused{0}, finished{0}, late{0};
  u8 singleBlock = 0, replay = 0, open = 0;
  std::atomic<u8> stopping{0};  // a stop or close is under way: completions do nothing
  QT_MOVIE* movie = nullptr;
  SM_OUT* out = nullptr;
  std::vector<Buffer> buffers;
  i32 reading = -1;  // the buffer whose read is in flight
  std::vector<Block> blocks;
  std::atomic<i32> playingBlock{-1}, waitingBlock{-1};
  i32 selFirst = 0, selLast = 0;
  std::atomic<u32> startFrame{0};
  u32 total = 0;
  std::atomic<u32> loops{0};
  std::atomic<u64> stampUs{0};
  u32 lastTC = 0, lastVF = 0;
  i32 playMode = 0;
  u32 loopCount = 0;
  u32 volume = 0x01000100;
  u32 selStart = 0, selEnd = 0;
  AUDIO_INFO info{};
  QVFSSPEC spec{};
  FTREF* ref = nullptr;
  // A recording: the audio capture that feeds it (while the recording flag is set) and the file
  // writer node it is connected to.
  u8 recording = 0;
  void* capture = nullptr;
  u32 writer = 0;
  std::mutex lock;
};

struct Layer {
  std::vector<Clip*> clips;  // newest first
  std::vector<Clip*> walk;   // the idle pass's copy of the list
  u16 withChannel = 0, reading = 0;
  i16 lastError = 0;
  SmSettings settings{};
  u32 idleHook = 0, killHook = 0;
  // The "Sound Monitor": its window and the clip each of its panes shows.
  void* monitor = nullptr;
  SM_CLIP* monitorSlots[kSM_MONITOR_SLOTS] = {};
};


extern Layer* gSM;

inline Clip* _C(SM_CLIP* c) { return reinterpret_cast<Clip*>(c); }
inline SM_CLIP* _S(Clip* c) { return reinterpret_cast<SM_CLIP*>(c); }

// Tells the clip's owner.
void _SM_CALLBACK(Clip* c, i16 code);
// A message log entry under the given name.
void _SM_LOG(const char* where, i32 code, ConstStringPtr text);
// A new clip at the front of the list (the layer's last error 2 and NULL when there is no room).
Clip* _SM_CLIP_NEW(SM_NOTIFY notify, void* refcon);
// Unlinks the clip from the list and frees it, without telling its owner.
void _SM_FREE(Clip* c);
// Unlinks the clip from the list; it stays allocated.
void _SM_UNLINK(Clip* c);
// Opens the file for playback into a clip of the list; on failure the clip holds nothing of it
// and the caller frees it.
bool _SM_OPEN_CLIP(Clip* c, const QVFSSPEC* file, i16 channelMode, i16 output, u8 singleBlock);

// The layer a test installed (NULL for none) and its transport entry.
const SM_LAYER* _SM_TEST_LAYER();
u8 _SM_TEST_LAYER_DO(SM_CLIP* clip, u16 what);
// A recording closed with its clip: the writer switched off, the capture stopped and closed.
void _SM_REC_CLOSE(Clip* c);
// The monitor's slots: a clip that opened takes the first empty one, a clip that closes leaves its.
void _SM_MONI_SET_CHAN(SM_CLIP* clip);
void _SM_MONI_FREE_CHAN(SM_CLIP* clip);

}  // namespace sm_internal
