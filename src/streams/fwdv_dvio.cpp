// DV capture and play-out of a FireWire DV device opened for DV I/O. Capture takes each frame the
// handler reads, hands it on the device's " DV Stream Out" socket from a pre-filled pool and,
// while a recording is current, writes what reaches " DV Stream In" into the file and its mirror.
// Play-out reads DV or movie files in blocks of frames on the main thread and writes one frame a
// frame period from the handler's completion: still, jog, shuttle and loops, the blank frame while
// nothing plays and the last picture, silenced, when a block is late.
//
// The two completions run on the handler's pacer thread. The play-out completion holds the
// device's transmit lock while it works; the main thread takes the same lock for every change the
// completion reads (the current file, its blocks and frame numbers, the state), and never holds it
// while it cancels the handler's transfers, which waits for a completion under way.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "media/def.h"
#include "media/dff.h"
#include "media/dv_std.h"
#include "net/cls_pipe.h"
#include "platform/os_res.h"
#include "streams/fwdv_private.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"

namespace {

// Taking an array of five chars makes the compiler reject a code that is not four characters plus
// its terminator.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

enum : u32 { kSTATE_PLAY = 16, kSTATE_STOP = 17, kSTATE_STILL = 18, kSTATE_SHUTTLE = 23 };
// A frame is a row of these sequences: 10 of them give 120000 bytes, 12 give 144000.
constexpr u32 kDIF_SEQUENCE = 12000;
// Failures of one block in a row; a good read sets its count back to 0.
constexpr u32 kREAD_RETRIES = 3;
constexpr const char* kPREPARE = "FWDV_DEVICE_DV_IO_PREPARE";

// Waits for the play-out completion to be done and keeps it out.
using Busy = std::lock_guard<std::recursive_mutex>;

void _LOG(const char* where, i32 code, const char* text = "") { QV_CORE_ERROR_C(where, code, text); }

std::string _NAME(const QVFSSPEC* f) { return std::string(reinterpret_cast<const char*>(f->name + 1), f->name[0]); }

u32 _FRAME_OF(const SMPTERec* t) { return SMPTE_TIME2FRAMES(SMPTE_WORD(*t)); }
SMPTERec _TC_OF(u32 frame) { return SMPTE_REC(SMPTE_FRAMES2TIME(frame)); }

// ---- the frame buffer: two frames, page-locked where the host lets us ----

bool _BUFFER_NEW(FWDV_DEVICE* d) {
  // aligned_alloc wants a size that is a multiple of the alignment, so the two frames are rounded
  // up to whole pages: 2 * 144000 = 288000 becomes 290816, which is 71 pages of 4096.
  const u32 bytes = (2 * d->frameSize + 4095) & ~4095u;
  d->frames = static_cast<u8*>(std::aligned_alloc(4096, bytes));
  if (!d->frames) return false;
  std::memset(d->frames, 0, bytes);
  d->framesBytes = bytes;
  // A refused lock is no error, the buffer then works unlocked. The result is kept so that
  // _BUFFER_FREE unlocks just what was locked.
  d->framesLocked = mlock(d->frames, bytes) == 0;
  return true;
}

// Can be called again without harm, as the pointer is cleared; both the stop and a failed start
// come through here. No transfer may still be using the frames.
void _BUFFER_FREE(FWDV_DEVICE* d) {
  if (!d->frames) return;
  if (d->framesLocked) munlock(d->frames, d->framesBytes);
  std::free(d->frames);
  d->frames = nullptr;
  d->framesLocked = 0;
}

// The first frame holds the blank picture, or is where the owner puts its data when it feeds the
// device. The second is where the completion builds file pictures, so it still has the last one
// when a block is late.
u8* _A(FWDV_DEVICE* d) { return d->frames; }
u8* _B(FWDV_DEVICE* d) { return d->frames + d->frameSize; }

// ---- pushing frames on " DV Stream Out" ----

void _FWDV_DEVICE_PUSH_GVR_DATA(FWDV_DEVICE* d, const u8* frame, MEMOBJ* block) {
  if (!d->outSocket) return;
  // The exchange lets one push through to describe the stream, from the header of the frame in
  // hand. A start of the I/O and the play command clear the flag, so that the next frame describes
  // the stream anew.
  if (!d->streamDescribed.exchange(1)) {
    DATADESCRIPTION desc{};
    desc.size = kDFF_DESC_SIZE;
    DV_STD_FRAME2DATADESCRIPTION(frame, d->frameSize, &desc);
    STR_COPY_MAX(desc.name, d->name, 63);
    GVR_SOCKET_DESCRIBE_DATA(d->outSocket, &desc, 0);
  }
  QVT now{};
  QV_ASYNC_CLOCK_TIME2(&now, 0);
  GVR_SOCKET_PUSH_DATA_EXT(d->outSocket, frame, d->frameSize, kGVR_PUSH_STD, block, &now, 0);
}

// ---- the completions (pacer thread) ----

void _END_INPUT(FWDV_DEVICE* d) {
  d->lastError = -97;
  d->inputRunning = 0;
  d->ioRunning = 0;
}

void _END_OUTPUT(FWDV_DEVICE* d) {
  d->lastError = -97;
  d->outputRunning = 0;
  d->ioRunning = 0;
}

// Each run handles one frame and then asks for the next, so capture lives as long as this chain
// does. An error, a stop request or a missing frame ends it by not asking again.
void _FWDV_DEVICE_DV_IO_RXD_COMPLETION(i32 result, const u8* frame, u32 size, u32, void* refcon) {
  auto* d = static_cast<FWDV_DEVICE*>(refcon);
  if (result != 0 || d->stopRequested || !frame) {
    _END_INPUT(d);
    ++d->completions;
    return;
  }
  d->frameSeen = 1;
  // The pool's blocks are one device frame long, so a longer read is cut to that.
  const u32 bytes = std::min(size, d->frameSize);
  // An owner that takes the data itself gets the handler's frame directly: no pool block is used
  // and nothing goes out on the socket.
  if (d->ioMode & kFWDV_IO_OWNER_FED) {
    if (d->hook) d->hook(d, kFWDV_REPORT_FRAME_IN, 0, const_cast<u8*>(frame), bytes, d->refcon);
  } else if (MEMOBJ* block = MEM_OBJ_NEW(&d->capturePool, d->frameSize, kMEMOBJ_POOL_ONLY | kMEMOBJ_HARDWIRE | 1)) {
    auto* base = static_cast<u8*>(MEM_OBJ_GET_BASE(block));
    std::memcpy(base, frame, bytes);
    // Pool blocks are used again and again, so the rest of a short frame is cleared to keep bytes
    // of an earlier picture out of it.
    if (bytes < d->frameSize) std::memset(base + bytes, 0, d->frameSize - bytes);
    MEM_OBJ_SET_ACTUAL_SIZE(block, d->frameSize);
    _FWDV_DEVICE_PUSH_GVR_DATA(d, base, block);
    // Gives up this function's own reference. The block can return to the pool once those who took
    // the frame have let go of it too.
    MEM_OBJ_REFCOUNT_DEC(&block);
    QV_ASYNC_THREAD_TASK_WAKE_MAIN();
  } else {
    // With the pool used up the frame is lost and counted, but the read below is still made, so
    // capture goes on when blocks come back.
    ++d->droppedFrames;
  }
  if (OS_FW_FRAME_READ(d->handler, _FWDV_DEVICE_DV_IO_RXD_COMPLETION, d) != 0) _END_INPUT(d);
  ++d->completions;
}

}  // namespace

// Clears the sound of a frame in place and leaves the picture alone. In each sequence the first 6
// blocks of 80 bytes are header, subcode and auxiliary data; then an audio block comes every 16
// blocks, 1280 bytes. Past its 8 leading bytes each has 72 bytes of sound, hence 480 + 8 = 488.
// The last one ends at 488 + 8 * 1280 + 72 = 10800, inside the 12000.
void _FWDV_SILENCE_FRAME(u8 options, u8* frame, u32 size) {
  if (!frame || size < 4) return;
  // The header's system decides the sequences, but never more than the buffer holds: a damaged
  // frame of a 525/60 file that claims 625/50 is silenced within its 120000 bytes.
  u32 sequences = (frame[3] & 0x80) ? 12 : 10;
  // A buffer shorter than one sequence gives 0 here and is left untouched.
  if (sequences > size / kDIF_SEQUENCE) sequences = size / kDIF_SEQUENCE;
  // With this option the first half of the sequences alone is cleared, 6 of 12 or 5 of 10.
  if (options & 0x10) sequences /= 2;
  for (u32 s = 0; s < sequences; ++s)
    for (u32 k = 0; k < 9; ++k) std::memset(frame + s * kDIF_SEQUENCE + 488 + k * 1280, 0, 72);
}

namespace {

void _NEXT_FRAME(FWDV_DEVICE* d, FwdvDvFile* f, u32 state, bool fromCompletion);
void _CHECK_LOAD(FwdvDvFile* f);

// Sends one frame and steps the file afterwards, so the frame at f->current is the one that goes
// out. Like the read side it keeps itself going by asking for the next write, whether or not a
// file plays.
void _FWDV_DEVICE_DV_IO_TXD_COMPLETION(i32 result, const u8*, u32, u32, void* refcon) {
  auto* d = static_cast<FWDV_DEVICE*>(refcon);
  Busy busy(d->transmit);
  if (result != 0 || d->stopRequested) {
    _END_OUTPUT(d);
    ++d->completions;
    return;
  }
  d->frameSeen = 1;
  // The blank frame is the choice until a file turns out to be playing.
  u8* next = _A(d);
  FwdvDvFile* f = d->currentFile;
  bool advance = false;
  if (f && d->playState != kSTATE_STOP && f->currentBlock != kFWDV_NO_BLOCK) {
    const FwdvBlock& b = f->blocks[f->currentBlock];
    next = _B(d);
    // The block is not in memory yet. The second buffer still has the last picture, which is
    // repeated without sound, and the file does not advance: if frame 50 is late, play goes on
    // with frame 50 once its block arrives.
    if (!b.data) {
      _FWDV_SILENCE_FRAME(0, next, d->frameSize);
      d->underrun = 1;
    } else {
      // The subtraction is unsigned and wraps when the current frame lies before the block, which
      // is why the test below compares with the block's first frame as well.
      const u32 i = f->current - b.firstFrame;
      if (f->current >= b.firstFrame && i < b.frameCount) {
        std::memcpy(next, b.data + u64(i) * d->frameSize, d->frameSize);
        const SMPTERec tc = _TC_OF(f->current);
        // The frame goes out with its number in the file as time code, in place of what the file
        // had there.
        if (!DV_STD_WRITE_TC_IN_FRAME(next, d->frameSize, &tc)) {
          // The frame claims a longer standard than the device plays: it goes out as it is,
          // without its sound, and the file is reported once.
          _FWDV_SILENCE_FRAME(0, next, d->frameSize);
          ++d->damagedFrames;
          if (!d->damagedLogged.exchange(1)) _LOG("[FWDV] Damaged DV frame in play-out", -1);
        }
      } else {
        // The frame number does not lie in the block: the last picture is repeated in silence, but
        // the step is still made, as it works out the block from the frame number again.
        _FWDV_SILENCE_FRAME(0, next, d->frameSize);
      }
      // A still sends the same frame every period, and its bit of sound would be heard over and
      // over.
      if (d->playState == kSTATE_STILL && !d->audibleStill) _FWDV_SILENCE_FRAME(0, next, d->frameSize);
      advance = true;
    }
  }
  if (OS_FW_FRAME_WRITE(d->handler, next, d->frameSize, _FWDV_DEVICE_DV_IO_TXD_COMPLETION, d) != 0) {
    d->outputRunning = 0;
    d->ioRunning = 0;
    d->lastError = -97;
  }
  // Must follow the write, as the step changes the current frame and may change the play state.
  if (advance) _NEXT_FRAME(d, f, d->playState, true);
  // The frame lies in the device's own buffer, so no memory object goes with it. Stills and the
  // blank are not pushed.
  if (d->pictureMonitor && d->playState != kSTATE_STOP && d->playState != kSTATE_STILL)
    _FWDV_DEVICE_PUSH_GVR_DATA(d, next, nullptr);
  ++d->completions;
}

// The hook gets the address of the frame pointer. It can fill the buffer it points at or put its
// own pointer there, which then goes to the handler uncopied; a null pointer falls back to the
// first buffer.
u8* _ASK_OWNER(FWDV_DEVICE* d) {
  u8* frame = _A(d);
  if (d->hook) d->hook(d, kFWDV_REPORT_FRAME_OUT, 0, &frame, d->frameSize, d->refcon);
  return frame ? frame : _A(d);
}

// The variant for an owner that supplies the frames: no file, time code or play state is involved,
// each run asks the owner for one frame and sends it.
void _FWDV_DEVICE_DV_IO_TXD_COMPLETION_WITH_DATAHOOK(i32 result, const u8*, u32, u32, void* refcon) {
  auto* d = static_cast<FWDV_DEVICE*>(refcon);
  Busy busy(d->transmit);
  if (result != 0 || d->stopRequested) {
    _END_OUTPUT(d);
  } else {
    d->frameSeen = 1;
    if (OS_FW_FRAME_WRITE(d->handler, _ASK_OWNER(d), d->frameSize, _FWDV_DEVICE_DV_IO_TXD_COMPLETION_WITH_DATAHOOK,
                          d) != 0)
      _END_OUTPUT(d);
  }
  ++d->completions;
}

// ---- stepping a play-out file ----

void _MARK_RELEASE(FwdvDvFile* f, i32 block, i32 keepA, i32 keepB) {
  if (block == kFWDV_NO_BLOCK || block == keepA || block == keepB) return;
  if (f->blocks[block].data) f->blocks[block].release = 1;
}

// The next frame and blocks of the file in the given state; with the transmit lock held (or from
// the completion, which holds it).
void _NEXT_FRAME(FWDV_DEVICE* d, FwdvDvFile* f, u32 state, bool fromCompletion) {
  const u32 p = f->current, E = f->end;
  u32 n = p;
  const bool current = d->currentFile == f;
  if (state == kSTATE_PLAY) {
    n = p + 1;
    // The end is exclusive. With an end of 100 the step from 99 gives 100, which goes back to the
    // in point in a loop, or else stays on 99 as a still.
    if (n >= E) {
      if ((d->flags & kFWDV_LOOP) || f->loop) {
        n = f->in;
      } else {
        n = E ? E - 1 : 0;
        // Stepping a file that is not the one being played must not change the state of the one
        // that is.
        if (current) d->playState = kSTATE_STILL;
      }
    }
  } else if (state == kSTATE_SHUTTLE) {
    // The count starts again from 0, so that a repeat of r shows each picture r periods.
    if (++d->shuttleCounter >= d->shuttleRepeat) {
      d->shuttleCounter = 0;
      if (!d->shuttleReverse) {
        n = p + d->shuttleStep;
        // Shuttling ignores the loop: past the end it stops as a still on the last frame.
        if (n >= E) {
          n = E ? E - 1 : 0;
          d->playState = kSTATE_STILL;
        }
      } else {
        // Signed, so that a step past the beginning shows up as a negative number: frame 3 less a
        // step of 10 gives -7, and the file stops on its in point.
        const i64 t = i64(p) - d->shuttleStep;
        // The in point itself counts as arrived: with an in point of 0, a step of 1 back from
        // frame 1 gives 0, which takes the branch that stops.
        if (t > i64(f->in) && t <= i64(E)) {
          n = u32(t);
        } else {
          n = f->in;
          d->playState = kSTATE_STILL;
        }
      }
    }
  }
  // Applies in every state. A cue may have put the current frame on the total, one past the last;
  // this brings it back into the selection, so a jump to 100 with an end of 100 shows frame 99.
  if (E && n >= E) n = E - 1;
  // A still also counts as backwards when the line above pulled it back. After a jump to the end
  // the block before the last is then the one read ahead.
  const bool backwards = n < p && (state == kSTATE_STILL || state == kSTATE_SHUTTLE);
  const i32 last = i32(f->blockCount) - 1;
  const i32 cur = i32(n / f->perBlock);
  i32 ahead;
  const bool looping = (d->flags & kFWDV_LOOP) || f->loop;
  if (backwards) {
    // Going backwards from the first block wraps to the last one, as going forwards from the last
    // block wraps to the first.
    ahead = cur == 0 ? last : cur - 1;
  } else if (looping && E && u32(cur) == (E - 1) / f->perBlock) {
    // A loop wraps to its in point: that block is the one to have ready, not the next.
    ahead = i32(f->in / f->perBlock);
  } else {
    ahead = cur == last ? 0 : cur + 1;
  }
  // Has to come before the two block numbers are overwritten below. What was current or read ahead
  // and is neither now can go.
  _MARK_RELEASE(f, f->currentBlock, cur, ahead);
  _MARK_RELEASE(f, f->nextBlock, cur, ahead);
  f->current = n;
  f->position = n;
  f->currentBlock = cur;
  f->nextBlock = ahead;
  // An empty block, such as the last one of a file whose length is a multiple of the block size,
  // has nothing to read and does not count as missing.
  auto unread = [f](i32 b) { return !f->blocks[b].data && f->blocks[b].frameCount != 0; };
  const bool missing = unread(cur) || unread(ahead);
  if (fromCompletion) {
    // Reads are started on the main thread, so the completion just leaves a request for the task.
    // While a read runs none is needed: its hook looks for the next block by itself.
    if (f->readingBlock == kFWDV_NO_BLOCK && missing) d->readWanted = 1;
  } else {
    _CHECK_LOAD(f);
  }
}

// Starts the read of one block; true when a read runs.
bool _READ_BLOCK(FwdvDvFile* f, i32 block) {
  FwdvBlock& b = f->blocks[block];
  if (b.data || b.frameCount == 0) return false;
  // A new read re-arms the underrun message, so that a later underrun is logged again.
  if (f->device) f->device->underrunReported = 0;
  // Set before the read is asked for, because the file hook learns from it which block the data
  // belongs to.
  f->readingBlock = block;
  // A mark left on the block would make the task drop the new data as soon as it came.
  b.release = 0;
  if (!DFF_READ_SAMPLES(f->main, b.firstFrame, 0, b.frameCount, 0, 0, 0, 13, F("dv25"))) {
    f->readingBlock = kFWDV_NO_BLOCK;
    return false;
  }
  QV_CORE_YIELD_NO_SLEEP();
  return true;
}

// Main thread only: the current block, else the read-ahead block, when it has no data.
void _CHECK_LOAD(FwdvDvFile* f) {
  // One read at a time for each file. Recordings have no blocks and leave here.
  if (f->readingBlock != kFWDV_NO_BLOCK || !f->main || !f->blocks) return;
  // The block being shown comes before the one ahead, as a missing one there freezes the picture.
  if (f->currentBlock != kFWDV_NO_BLOCK && _READ_BLOCK(f, f->currentBlock)) return;
  if (f->nextBlock != kFWDV_NO_BLOCK) _READ_BLOCK(f, f->nextBlock);
}

// The data pointer points into the memory object, so the two go together. Afterwards the block
// counts as unread and can be read again.
void _DROP_BLOCK(FwdvBlock* b) {
  if (b->memory) MEM_OBJ_REFCOUNT_DEC(&b->memory);
  b->memory = nullptr;
  b->data = nullptr;
  b->release = 0;
}

std::atomic<u32> gPLAY_FILES{0};    // play-out records alive, until their media file closed
std::atomic<u32> gRECORD_FILES{0};  // recordings alive, until their main file and mirror closed

// Neither unlinks the record nor closes a media file: callers have taken it off the device's list
// before, and the media file is closed or was not made.
void _FREE_FILE(FwdvDvFile* f) {
  --(f->mode == 0 ? gPLAY_FILES : gRECORD_FILES);
  if (f->blocks)
    for (u32 i = 0; i < f->blockCount; ++i) _DROP_BLOCK(&f->blocks[i]);
  std::free(f->blocks);
  delete f;
}


// Puts a file on a frame as a still and loads its blocks. The frame is limited to the total here
// and to the selection's last frame in _NEXT_FRAME: frame 500 of a 100-frame file becomes 100 and
// then 99.
void _CUE(FWDV_DEVICE* d, FwdvDvFile* f, u32 frame) {
  Busy busy(d->transmit);
  frame = std::min(frame, f->total);
  // Cueing a file in the background leaves the one being played alone.
  if (d->currentFile == f) d->playState = kSTATE_STILL;
  f->current = frame;
  _NEXT_FRAME(d, f, kSTATE_STILL, false);
}

// ---- the file hooks (main thread) ----

u32 _FWDV_DEVICE_DV_FILE_HOOK(DFF*, u32 event, std::uintptr_t a, u32, u32, std::uintptr_t, i32 error, std::uintptr_t m,
                              std::uintptr_t refcon) {
  auto* f = reinterpret_cast<FwdvDvFile*>(refcon);
  // The end of a block read: a is the address of the frames and m the memory object they lie in.
  // Success or not, readingBlock is cleared, or no further read of this file could start.
  if (event == kDFF_EV_READ) {
    FWDV_DEVICE* d = f->device;
    if (f->readingBlock == kFWDV_NO_BLOCK) return 0;
    std::unique_lock<std::recursive_mutex> busy;
    // The completion may be looking at this very block, so it changes under the lock. A file
    // already taken off its device has none to lock against, and what it still receives is let go
    // when it is freed.
    if (d) busy = std::unique_lock<std::recursive_mutex>(d->transmit);
    FwdvBlock& b = f->blocks[f->readingBlock];
    auto* memory = reinterpret_cast<MEMOBJ*>(m);
    if (error == 0 && a && memory) {
      // Keeps the frames in memory beyond this event; _DROP_BLOCK gives the reference back.
      MEM_OBJ_REFCOUNT_INC(memory);
      b.memory = memory;
      b.data = reinterpret_cast<u8*>(a);
      // The retry limit is for failures in a row, so a good read starts the count again.
      b.failures = 0;
      f->readingBlock = kFWDV_NO_BLOCK;
      // The other block the play needs is read at once rather than a frame later.
      if (d) _CHECK_LOAD(f);
      return 0;
    }
    f->readingBlock = kFWDV_NO_BLOCK;
    // In a growing file the frames may not have been written yet, so a failed read is neither
    // logged nor counted.
    if (f->growing) return 0;
    QV_CORE_ERROR_C("_FWDV_DEVICE_DV_FILE_HOOK Read Error", error, "");
    // A block that cannot be read is tried again a few times; then the file stops.
    if (++b.failures >= kREAD_RETRIES && d && d->currentFile == f) {
      d->playState = kSTATE_STOP;
      d->currentFile = nullptr;
      d->underrun = 0;
    } else if (d) {
      d->readWanted = 1;
    }
    return 0;
  }
  // The media file is closed and nothing refers to the record any more; it must not be touched
  // after this.
  if (event == kDFF_EV_CLOSED) _FREE_FILE(f);
  return 0;
}

// A recording's main file (hook 3) and mirror (hook 2): writes done and the close.
u32 _RECORD_EVENT(FwdvDvFile* f, u32 event, bool mirror) {
  if (event == kDFF_EV_WRITTEN) {
    // These counts are what the input socket's hook goes by when it holds back writes to a disk
    // that falls behind.
    u32& pending = mirror ? f->mirrorPending : f->mainPending;
    if (pending) --pending;
  } else if (event == kDFF_EV_CLOSED) {
    (mirror ? f->mirrorClosed : f->mainClosed) = 1;
    // The two closes can come in either order, and the later one frees the record. Without a
    // mirror its flag is set from the start, so the main file's close is enough.
    if (f->mainClosed && f->mirrorClosed) _FREE_FILE(f);
  }
  return 0;
}

u32 _FWDV_DEVICE_DV_FILE_HOOK_3(DFF*, u32 event, std::uintptr_t, u32, u32, std::uintptr_t, i32, std::uintptr_t,
                                std::uintptr_t refcon) {
  return _RECORD_EVENT(reinterpret_cast<FwdvDvFile*>(refcon), event, false);
}
u32 _FWDV_DEVICE_DV_FILE_HOOK_2(DFF*, u32 event, std::uintptr_t, u32, u32, std::uintptr_t, i32, std::uintptr_t,
                                std::uintptr_t refcon) {
  return _RECORD_EVENT(reinterpret_cast<FwdvDvFile*>(refcon), event, true);
}

// ---- opening files ----

// The same file on the mirror volume: its object URL with the volume (and share volume) swapped.
bool _MIRROR_SPEC(const FWDV_DEVICE* d, const QVFSSPEC* file, bool share, QVFSSPEC* out) {
  const u8* mirror = d->prefs.mirrorPath;
  // The setting is a Pascal string: a length of 0 means there is no mirror, and more than 63
  // characters is taken as unusable.
  if (mirror[0] == 0 || mirror[0] > 63) return false;
  OBJURL url{};
  if (!QV_FS_OBJ_OBJURL_FROM_FSPEC(file, url, 1)) return false;
  if (!QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_VOLUME, mirror)) return false;
  if (share && !QV_FS_OBJ_OBJURL_SET_VAL(url, kOBJURL_AFP_VOLUME, mirror)) return false;
  if (!QV_FS_OBJ_OBJURL_TO_FSPEC(url, out, 0, 1)) return false;
  if (share) QV_CORE_ERROR_C("Path", 0, url);
  return true;
}

// Also serves as the test whether a file can be found, as it returns false when its information
// cannot be had.
bool _DATA_SIZE(QVFSSPEC* spec, u64* size) {
  return FT_GET_FINFO(spec, nullptr, nullptr, nullptr, size, nullptr);
}

FwdvDvFile* _NEW_FILE(FWDV_DEVICE* d, u16 mode) {
  auto* f = new (std::nothrow) FwdvDvFile{};
  if (!f) return nullptr;
  f->device = d;
  f->mode = u8(mode);
  // Counted from here on, so each way out after this has to end in _FREE_FILE.
  ++(mode == 0 ? gPLAY_FILES : gRECORD_FILES);
  // The record starts zeroed, but 0 is a real block number, so "no block" has to be set
  // explicitly.
  f->currentBlock = f->nextBlock = f->readingBlock = kFWDV_NO_BLOCK;
  MEM_LLD_LINK_END(f, &d->files);
  return f;
}

// The cleared device pointer tells hooks that still arrive that the file no longer belongs to a
// device.
void _UNLINK_FILE(FwdvDvFile* f) {
  if (f->device) MEM_LLD_UNLINK(f, &f->device->files);
  f->device = nullptr;
}

// A failed open after the media file was made: its close event frees the record.
FwdvDvFile* _FAIL_OPEN(FwdvDvFile* f) {
  _UNLINK_FILE(f);
  if (f->main) DFF_CLOSE(&f->main, 0);
  else _FREE_FILE(f);
  return nullptr;
}

// Opens a file for play-out: finds it or its mirror, checks format and frame size, lays out the
// table of blocks, sets the selection and cues the first frame. On failure the record is taken
// down again and null returned.
FwdvDvFile* _OPEN_PLAYOUT(FWDV_DEVICE* d, const QVFSSPEC* file, SMPTERec* duration, const SMPTERec* in,
                          const SMPTERec* out, u32 kind, u8 loop) {
  QVFSSPEC spec = *file;
  u64 size = 0;
  if (!_DATA_SIZE(&spec, &size)) {
    QVFSSPEC mirror;
    u64 mirrorSize = 0;
    // The mirror is used just when the file itself cannot be found, and only if it can be found
    // there.
    if (_MIRROR_SPEC(d, file, true, &mirror) && _DATA_SIZE(&mirror, &mirrorSize)) spec = mirror;
  }
  const u32 format = DEF_FILEFORMATS_DETECT(&spec, nullptr);
  if (!(format == F("dvc!") || (format == F("MooV") && (d->flags & kFWDV_ACCEPT_MOVIES)))) {
    _LOG("[FWDV] Wrong file format", 0, _NAME(&spec).c_str());
    return nullptr;
  }
  // 120000 bytes is a single 525/60 frame, so a file of that size or less is refused, unless the
  // device takes movies.
  if (!_DATA_SIZE(&spec, &size) || (size <= 120000 && !(d->flags & kFWDV_ACCEPT_MOVIES))) return nullptr;
  FwdvDvFile* f = _NEW_FILE(d, 0);
  if (!f) return nullptr;
  const u32 mask = kind == 1 ? 3 : kind == 2 ? 12 : 0;
  f->main = DFF_OPEN_EXT(&spec, kDFF_SYNC | kDFF_LOCKED_BLOCKS, _FWDV_DEVICE_DV_FILE_HOOK, std::uintptr_t(f), mask);
  if (!f->main) return _FAIL_OPEN(f);
  DATADESCRIPTION desc{};
  // The completion finds a frame by multiplying its number in the block by the device's frame
  // size, so a file with another frame size would be cut in the wrong places.
  if (!DFF_GET_PROPERTY(f->main, F("DESC"), &desc) || desc.bytesPerSample != d->frameSize) {
    _LOG("[FWDV] Wrong DV format", -i32(d->frameSize), _NAME(&spec).c_str());
    return _FAIL_OPEN(f);
  }
  f->loop = loop;
  // The message about damaged frames comes once for each file opened, not once for each frame.
  d->damagedLogged = 0;
  const u64 samples = desc.sampleCount;
  // An out point beyond what the file holds now means it is still being written, and the out point
  // is believed as its length: 300 frames present and an out point of 1000 give a total of 1000.
  if (out && _FRAME_OF(out) > samples && samples <= 0xFFFFFFFFull) {
    f->total = _FRAME_OF(out);
    f->growing = 1;
  } else {
    f->total = u32(std::min<u64>(samples, 0xFFFFFFFFull));
  }
  if (duration) *duration = _TC_OF(f->total);
  if (f->total == 0) return _FAIL_OPEN(f);
  f->end = f->total;
  // The corrected value is put back into the settings: 0 becomes 25 frames to a block, more than
  // 500 becomes 500. It is a divisor below, so it must not be 0.
  if (d->prefs.playBuffer == 0 || d->prefs.playBuffer > 500) d->prefs.playBuffer = d->prefs.playBuffer ? 500 : 25;
  f->perBlock = d->prefs.playBuffer;
  // The extra block takes the remainder: 60 frames in blocks of 25 give 25, 25 and 10. When
  // nothing remains it stays empty, as 50 frames give 25, 25 and 0.
  f->blockCount = f->total / f->perBlock + 1;
  f->blocks = static_cast<FwdvBlock*>(std::calloc(f->blockCount, sizeof(FwdvBlock)));
  if (!f->blocks) return _FAIL_OPEN(f);
  for (u32 i = 0; i < f->blockCount; ++i) {
    f->blocks[i].firstFrame = i * f->perBlock;
    f->blocks[i].frameCount = std::min(f->perBlock, f->total - std::min(f->total, i * f->perBlock));
  }
  // Must come before the cue, which works with the in and end points set here, and after the
  // total, which limits them.
  FWDV_DEVICE_DV_FILE_SET_SELECTION(f, in, out);
  _CUE(d, f, f->in);
  // The first file on the device goes straight on as a still. Further files are just cued and
  // leave what is on alone.
  if (MEM_LLD_COUNT(d->files) == 1) {
    // Started before the lock is taken: the start stops any transfer first and waits for its
    // completion, which may itself be waiting for the lock.
    if (!d->outputRunning) FWDV_DEVICE_DV_IO_START(d, kFWDV_IO_PLAYOUT);
    Busy busy(d->transmit);
    d->playState = kSTATE_STILL;
    d->currentFile = f;
  }
  return f;
}

bool _EXTENSION_IS(const QVFSSPEC* file, const char* ext) {
  const std::string name = _NAME(file);
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && strcasecmp(name.c_str() + dot + 1, ext) == 0;
}

DFF* _CREATE(FwdvDvFile* f, QVFSSPEC* spec, u32 kind, u32 flags, DFFHOOK hook, u16 headerSeconds) {
  DFF* dff = DFF_NEW(spec, kind, flags, hook, std::uintptr_t(f));
  if (!dff) return nullptr;
  DEF_FILEFORMATS_CONFORM(kind, spec, 0);
  if (headerSeconds) DFF_SET_PROPERTY(dff, F("upds"), &headerSeconds);
  return dff;
}

// Makes the main file and, if a mirror volume is set, a second one beside it. Nothing is written
// until the record command makes this file current.
FwdvDvFile* _OPEN_RECORDING(FWDV_DEVICE* d, const QVFSSPEC* file, u16 mode, const SMPTERec* duration, u32 kind,
                            u16 headerSeconds) {
  const u32 frames = duration ? _FRAME_OF(duration) : 0;
  // With no duration given there is nothing to measure the free space against, and the recording
  // is open-ended.
  if (frames) {
    // One million bytes are added to the frames themselves: 25 frames of 144000 bytes ask for
    // 4600000.
    const u64 need = u64(frames) * d->frameSize + 1000000ull;
    const i16 volume = file->volume;
    if (FT_GETV_FREESPACE(&volume) < need) {
      _LOG("[FVDV] Not enough diskspace to record requested duration", -1);
      return nullptr;
    }
  }
  const bool reference = (d->flags & kFWDV_REFERENCE_MOVIE) != 0;
  u32 k;
  // A kind given by the caller comes first, then the settings for a name ending in "mov", with a
  // fixed kind if they have none. Other names become raw DV, for which the reference flag has no
  // effect.
  if (kind) {
    k = reference ? kind | 0x100 : kind;
  } else if (_EXTENSION_IS(file, "mov")) {
    k = d->prefs.recordKind ? (reference ? d->prefs.recordKind | 0x100 : d->prefs.recordKind) : 0xFF000002u;
  } else {
    k = F("dvc!");
  }
  FwdvDvFile* f = _NEW_FILE(d, mode);
  if (!f) return nullptr;
  f->total = frames;
  // Stands for "no mirror to wait for" until one has been made below.
  f->mirrorClosed = 1;
  const u32 flags = mode == 2 ? 5 : 1;
  QVFSSPEC spec = *file;
  f->main = _CREATE(f, &spec, k, flags, _FWDV_DEVICE_DV_FILE_HOOK_3, headerSeconds);
  if (!f->main) {
    // No media file means no close event, so the record is freed here directly.
    _UNLINK_FILE(f);
    _FREE_FILE(f);
    return nullptr;
  }
  QVFSSPEC mirror;
  if (_MIRROR_SPEC(d, file, false, &mirror)) {
    // A mirror that cannot be made does not fail the recording; it goes on with the main file
    // alone.
    f->mirror = _CREATE(f, &mirror, k, flags, _FWDV_DEVICE_DV_FILE_HOOK_2, headerSeconds);
    if (f->mirror) f->mirrorClosed = 0;
  }
  return f;
}

// ---- the sockets' hooks ----

u32 _FWDV_DEVICE_GVR_OUTPUT(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) {
  return 1;
}

// Takes what reaches the input socket and writes it to the current recording, one frame a message.
// The same block is handed to both files, so the frame is not copied here. Other messages, and
// data while no recording is current, are passed over.
u32 _FWDV_DEVICE_GVR_IMPUT(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ* block,
                           std::uintptr_t refcon, const QVT*, u32) {
  auto* d = reinterpret_cast<FWDV_DEVICE*>(refcon);
  FwdvDvFile* f = d->currentFile;
  if (message != kGVR_MSG_DATA || !f || f->mode == 0 || !data || !size || *size == 0) return 1;
  // Frames waiting to be written keep out of the pool that capture draws from, so they may take up
  // about three quarters of it: 125 / 4 * 3 = 93 in whole numbers. Beyond that a frame is left out
  // of the file that lags.
  const u32 limit = d->prefs.captureBuffer / 4 * 3;
  if (f->mainPending <= limit) {
    if (DFF_WRITE_VIDEO_SAMPLES(f->main, 0, 0, 1, 0, data, *size, 0, block, nullptr)) {
      ++f->mainPending;
      // Counts the frames the main file accepted, not those that arrived, so the time shown and
      // the requested length go by what is recorded.
      ++f->position;
      d->recordingWritten = 1;
    }
  }
  if (f->mirror && f->mirrorPending < limit)
    if (DFF_WRITE_VIDEO_SAMPLES(f->mirror, 0, 0, 1, 0, data, *size, 0, block, nullptr)) ++f->mirrorPending;
  // A recording of set length ends by itself here. The file stays open until its owner closes it.
  if (f->total && f->position >= f->total) d->currentFile = nullptr;
  return 1;
}

// ---- the stream graph ----

GVR_SOCKET* _REGISTER(FWDV_DEVICE* d, u32 direction, u32 kind, const char* suffix, GvrSocketHook hook) {
  GvrSocketDescription desc{};
  // The name is cut at 200 characters to leave room for the suffix within 255.
  STR_COPY_MAX(desc.name, d->name, 200);
  Str255 s;
  QV_PSTR_FROM_C(s, suffix);
  STR_ADD_MAX(desc.name, s, 255);
  desc.dataFormat = F("dv25");
  desc.ownerCode = F("MST ");
  return GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, direction, kind, &desc, 0, hook, std::uintptr_t(d));
}

// The first socket of the node with the format and direction.
const MstSocketEntry* _PORT(const MstNodeDescriptor& n, u32 format, bool output) {
  for (u16 i = 0; i < n.socketCount && i < kMST_MAX_SOCKETS; ++i)
    if (n.sockets[i].description.dataFormat == format && (n.sockets[i].output != 0) == output) return &n.sockets[i];
  return nullptr;
}

// A missing port counts as a failure, so the result of _PORT can be passed in unchecked. On
// failure the remembered numbers are left as they were.
bool _CROSS(u16 source, const MstSocketEntry* to, u16 out[2]) {
  if (!to || !GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, source, to->number, to->level)) return false;
  out[0] = to->number, out[1] = to->level;
  return true;
}

// Registers the two sockets and connects the helpers the flags ask for: demultiplexer and level
// meter for the sound, transcoder and stream encoder for the picture. A helper that is not found
// leaves its branch out, and the rest still works.
void _GRAPH(FWDV_DEVICE* d) {
  d->outSocket = _REGISTER(d, kGVR_OUTPUT, 1, " DV Stream Out", _FWDV_DEVICE_GVR_OUTPUT);
  d->inSocket = _REGISTER(d, kGVR_INPUT, 0, " DV Stream In", _FWDV_DEVICE_GVR_IMPUT);
  if (!d->outSocket) return;
  GVR_SOCKET_FIND_INDEX(d->outSocket, kGVR_BUILT_IN_ROUTER, &d->outNumber, &d->dvLevel);
  if (d->inSocket) {
    GVR_SOCKET_FIND_INDEX(d->inSocket, kGVR_BUILT_IN_ROUTER, &d->inNumber, nullptr);
    // Connects the device's output to its own input, so that what is captured reaches the
    // recording without further routing.
    GVR_ROUTER_SET_CROSS(kGVR_BUILT_IN_ROUTER, d->outNumber, d->inNumber, d->dvLevel);
  }
  MstNodeDescriptor meter{}, demux{}, video{}, encoder{};
  const MstSocketEntry* meterIn = nullptr;
  const MstSocketEntry* audioOut = nullptr;
  if ((d->flags & kFWDV_AUDIO_METER) && MST_TRANSCODER_FIND_BY_KIND(kMST_VU_METER, 0, 0, &meter))
    meterIn = _PORT(meter, F("radi"), false);
  // Both the meter and the stream encoder take their sound from the demultiplexer, so either flag
  // brings it in.
  if ((d->flags & (kFWDV_AUDIO_METER | kFWDV_ORMIX)) && MST_TRANSCODER_FIND_BY_KIND(kMST_DV_DEMUX, 0, 0, &demux)) {
    _CROSS(d->outNumber, _PORT(demux, F("dv25"), false), d->crossDemuxIn);
    audioOut = _PORT(demux, F("radi"), true);
    if (audioOut && meterIn) {
      d->crossDemuxAudio[0] = audioOut->number, d->crossDemuxAudio[1] = audioOut->level;
      _CROSS(audioOut->number, meterIn, d->crossMeterIn);
    }
  }
  if (!(d->flags & kFWDV_TRANSCODE)) return;
  d->transcoderId = MST_TRANSCODER_FIND_BY_KIND(kMST_VIDEO_TRANSCODER, 0, 0, &video);
  if (!d->transcoderId) return;
  u16 transcoderIn[2];
  _CROSS(d->outNumber, _PORT(video, F("dv25"), false), transcoderIn);
  DATADESCRIPTION want{};
  want.size = kDFF_DESC_SIZE;
  if (d->flags & kFWDV_ORMIX)
    _DFF_OPAQQTSETTINGS2DESC(&want, d->prefs.compression, std::min<u16>(d->prefs.compressionSize, 4000));
  // These values are set after the settings have been unpacked into the same description, so they
  // take precedence.
  want.codec = 0;
  want.width = 360;
  want.height = 288;
  want.pixelKind = 5;
  MST_TRANSCODER_SET_PROPERTY(d->transcoderId, F("DESC"), std::uintptr_t(&want));
  const MstSocketEntry* cvid = _PORT(video, F("cvid"), true);
  if (!(d->flags & kFWDV_ORMIX) || !cvid) return;
  d->encoderId = MST_TRANSCODER_FIND_BY_KIND(kMST_ORMIX_ENCODER, 0, 0, &encoder);
  if (!d->encoderId) return;
  MST_TRANSCODER_SET_PROPERTY(d->encoderId, F("IPPO"), std::uintptr_t(&d->prefs.streamPort));
  _CROSS(cvid->number, _PORT(encoder, F("cvid"), false), d->crossEncoderVideo);
  // The stream carries audio only when the level meter's demultiplexer is there.
  u16 encoderAudio[2];
  if (audioOut) _CROSS(audioOut->number, _PORT(encoder, F("radi"), false), encoderAudio);
}

// ---- the DV I/O task's steps ----

void _REPEAT_TRANSPORT(FWDV_DEVICE* d) {
  if (!d->repeatMark || !TIMEOUT_IS_EXPIRED(d->repeatMark)) return;
  if (d->handlerOpen && !d->streamAlive && d->prefs.deviceType == kFWDV_TYPE_AVC) {
    if (d->ioMode & kFWDV_IO_CAPTURE) _FWDV_DEVICE_SEND(d, {0x00, 0x20, 0xC3, 0x75});
    else _FWDV_DEVICE_SEND(d, {0x00, 0x20, 0xC4, 0x60});
    d->repeatMark = TIMEOUT_MARK(0, 5);
  } else {
    d->repeatMark = 0;
  }
}

// The second half of the release begun in _MARK_RELEASE. The lock keeps the completion from
// copying out of a block while its memory goes.
void _RELEASE_BLOCKS(FWDV_DEVICE* d) {
  Busy busy(d->transmit);
  for (FwdvDvFile* f = d->files; f; f = f->next)
    for (u32 i = 0; f->blocks && i < f->blockCount; ++i)
      if (f->blocks[i].release) _DROP_BLOCK(&f->blocks[i]);
}

// Works in two turns: one clears frameSeen, the next looks whether a completion has set it since.
// A change in the stream can thus take up to two looks to show.
void _WATCHDOG(FWDV_DEVICE* d) {
  if (!d->handlerOpen) return;
  if (d->watchdogMark && !TIMEOUT_IS_EXPIRED(d->watchdogMark)) return;
  d->watchdogMark = TIMEOUT_MARK(4, 0);
  if (d->watchdogPhase == 0) {
    d->frameSeen = 0;
    d->watchdogPhase = 1;
    return;
  }
  d->watchdogPhase = 0;
  // Logged when a living stream stops, and not again while it stays dead.
  if (d->streamAlive && !d->frameSeen) _LOG("[FWDV] FW Stream interrupted", 0);
  d->streamAlive = d->frameSeen;
}

// Works out state and time under the lock, then reports them after letting it go, so the owner's
// handling does not hold up the completion. Each is reported when it differs from what was last
// reported.
void _STATUS(FWDV_DEVICE* d) {
  d->online = d->lost ? 0 : 1;
  u32 status = kFWDV_ST_STOP;
  SMPTERec tc = SMPTE_REC(kSMPTE_NO_TIME);
  {
    Busy busy(d->transmit);
    const FwdvDvFile* f = d->currentFile;
    if (d->online && (d->ioMode & kFWDV_IO_CAPTURE) && f && f->mode != 0) {
      // Recording is shown once a frame has really been written and the stream lives; until then
      // the status stays at stop.
      if (d->recordingWritten && d->handlerOpen && d->streamAlive) {
        status = kFWDV_ST_RECORD;
        tc = _TC_OF(f->position);
      }
    } else if (d->online && (d->ioMode & kFWDV_IO_PLAYOUT) && f && f->mode == 0) {
      switch (d->playState) {
        case kSTATE_PLAY: status = kFWDV_ST_PLAY; break;
        case kSTATE_STILL: status = kFWDV_ST_STILL; break;
        case kSTATE_SHUTTLE: status = kFWDV_ST_SHUTTLE; break;
        default: status = kFWDV_ST_STOP; break;
      }
      if (d->playState != kSTATE_STOP) {
        tc = _TC_OF(f->position);
        // The end is tested first because 0 - 1 would wrap to the largest number.
        if (f->end && f->position >= f->end - 1) status |= kFWDV_ST_LAST_FRAME;
      }
    }
  }
  if (!d->online) status |= kFWDV_ST_OFFLINE;
  if (status != d->status) {
    d->status = status;
    _FWDV_DEVICE_REPORT(d, kFWDV_REPORT_STATUS, &d->status, sizeof d->status);
  }
  if (SMPTE_WORD(tc) != SMPTE_WORD(d->tc)) {
    d->tc = tc;
    _FWDV_DEVICE_REPORT(d, kFWDV_REPORT_TIME, &d->tc, sizeof d->tc);
  }
}

bool _IS_PLAY(const FwdvDvFile* f) { return f && f->mode == 0; }
bool _IS_RECORDING(const FwdvDvFile* f) { return f && (f->mode == 1 || f->mode == 2); }

// Output itself goes on: with no current file the completion sends the blank frame.
void _STOP_PLAYOUT(FWDV_DEVICE* d) {
  Busy busy(d->transmit);
  d->audibleStill = 0;
  d->playState = kSTATE_STOP;
  d->currentFile = nullptr;
  d->underrun = 0;
}

// Moves by v frames from the current one, kept between 0 and the total, with fractions cut off:
// from frame 10 a step of 2.7 gives 12 and a step of -15 gives 0. Zero or no number leaves the
// file where it is.
u8 _STEP(FWDV_DEVICE* d, FwdvDvFile* f, f32 v) {
  if (d->flags & kFWDV_STILL_AUDIO) d->audibleStill = 1;
  if (v == 0 || std::isnan(v)) return 1;
  const u32 p = f->current;
  f32 target;
  if (v < 0) target = std::fabs(v) > f32(p) ? 0.0f : f32(p) - std::fabs(v);
  else target = f32(p) + v > f32(f->total) ? f32(f->total) : f32(p) + v;
  _CUE(d, f, u32(target));
  return 1;
}

// Turns a speed into two numbers for _NEXT_FRAME: how many frames to move and how many periods to
// show each picture. The sign gives the direction alone; zero or no number means a still.
u8 _SHUTTLE(FWDV_DEVICE* d, FwdvDvFile* f, f32 v) {
  if (v == 0 || std::isnan(v)) {
    Busy busy(d->transmit);
    d->playState = kSTATE_STILL;
    return 1;
  }
  Busy busy(d->transmit);
  if (d->flags & kFWDV_STILL_AUDIO) d->audibleStill = 1;
  d->shuttleReverse = v < 0;
  const f32 s = std::min(std::fabs(v), 1000.0f);
  d->shuttleSpeed = v;
  if (s <= 25) {
    d->shuttleStep = 1;
    // Up to 25 the picture moves one frame at a time and the repeat sets the pace: speed 1 shows
    // each for 25 periods, 13 for 13 periods, and 25 for one, which is normal speed.
    d->shuttleRepeat = u16(std::trunc(26 - s));
  } else {
    // Above 25 each period moves on, by a step that grows with the square of the excess: 37 gives
    // 12 * 12 / 12 + 1 = 13 frames.
    d->shuttleStep = u16(std::trunc((s - 25) * (s - 25) / 12 + 1));
    d->shuttleRepeat = 1;
    d->shuttleCounter = 1;
  }
  d->playState = kSTATE_SHUTTLE;
  d->currentFile = f;
  return 1;
}

}  // namespace

// ---- I/O start and stop ----

u8 FWDV_DEVICE_DV_IO_STOP(FWDV_DEVICE* d) {
  if (!d) return 0;
  d->ioRunning = 0;
  d->frameSeen = 0;
  if (d->handlerOpen) {
    // Set before the cancel, so that a completion under way ends its chain instead of asking for
    // another frame.
    d->stopRequested = 1;
    // Returns once no completion runs any more, so the buffer can go.
    OS_FW_FRAME_CANCEL(d->handler);
    d->stopRequested = 0;
    d->handlerOpen = 0;
  }
  d->outputRunning = 0;
  d->inputRunning = 0;
  _BUFFER_FREE(d);
  return 1;
}

// Starts capture or play-out and makes the first transfer; from then on the completions keep it
// going. A direction already running is left alone, anything else is stopped first. Returns
// whether transfers run.
u8 FWDV_DEVICE_DV_IO_START(FWDV_DEVICE* d, u32 m) {
  if (!d || !(d->flags & kFWDV_DV_IO)) return 0;
  if ((m & kFWDV_IO_PLAYOUT) && d->handlerOpen && d->outputRunning) return 1;
  if ((m & kFWDV_IO_CAPTURE) && d->handlerOpen && d->inputRunning) return 1;
  FWDV_DEVICE_DV_IO_STOP(d);
  d->streamDescribed = 0;
  d->watchdogPhase = 0;
  d->ioMode = m;
  if (d->handlerOpen) {
    _LOG("[FWDV] FWDV_DEVICE_DV_IO_PREPARE Fail, already opened another", -1, kPREPARE);
    return 0;
  }
  if (!_BUFFER_NEW(d)) return 0;
  const bool capture = (m & kFWDV_IO_CAPTURE) != 0;
  const bool avc = d->prefs.deviceType == kFWDV_TYPE_AVC;
  if (avc) {
    if (capture) _FWDV_DEVICE_SEND(d, {0x00, 0x20, 0xC3, 0x75});
    else _FWDV_DEVICE_SEND(d, {0x00, 0x20, 0xC4, 0x60});
  }
  if (!d->handler || d->lost) {
    _LOG("[FWDV] IDHOpenDevice failed", -1, kPREPARE);
    _BUFFER_FREE(d);
    return 0;
  }
  d->handlerOpen = 1;
  if (m & kFWDV_IO_PLAYOUT) {
    std::vector<u8> blank;
    // The blank goes into both buffers because the second is what is repeated when the very first
    // block is late. Without a fitting resource they keep the zeros from _BUFFER_NEW.
    if (OS_RES_GET(F("DATA"), d->frameSize == 144000 ? 4900 : 4901, &blank) && blank.size() >= d->frameSize) {
      std::memcpy(_A(d), blank.data(), d->frameSize);
      std::memcpy(_B(d), blank.data(), d->frameSize);
    }
    d->repeatMark = 0;
  }
  if (capture) {
    // The pool is made at the first capture and kept until the device closes.
    if (!d->poolMade) {
      u32& n = d->prefs.captureBuffer;
      // The limited value is put back into the settings, where the input socket's hook and the
      // monitor's meter read it.
      n = std::clamp<u32>(n, 125, 10000);
      MEM_OBJ_POOL_CREATE(&d->capturePool);
      d->capturePool.freeLimit = n;
      d->poolMade = 1;
      std::vector<MEMOBJ*> made;
      made.reserve(n);
      // All the blocks are held until the last is made and then let go together. Released one by
      // one, the same block could come back each time and the pool would not fill.
      for (u32 i = 0; i < n; ++i)
        if (MEMOBJ* o = MEM_OBJ_NEW(&d->capturePool, d->frameSize, kMEMOBJ_HARDWIRE | 1)) made.push_back(o);
      for (MEMOBJ*& o : made) MEM_OBJ_REFCOUNT_DEC(&o);
    }
    // Set before the read is asked for: the completion runs on another thread and may already have
    // cleared it again, which must not be overwritten.
    d->inputRunning = 1;
    if (OS_FW_FRAME_READ(d->handler, _FWDV_DEVICE_DV_IO_RXD_COMPLETION, d) != 0) {
      d->inputRunning = 0;
      _LOG("[FWDV] IDHRead failed", -1, kPREPARE);
    }
  }
  // When both directions are asked for, capture is the one that runs.
  if ((m & kFWDV_IO_PLAYOUT) && !capture) {
    const bool fed = (m & kFWDV_IO_OWNER_FED) != 0;
    // The first frame has no completion before it, so the owner is asked for it here.
    u8* first = fed ? _ASK_OWNER(d) : _A(d);
    d->outputRunning = 1;
    if (OS_FW_FRAME_WRITE(d->handler, first, d->frameSize,
                          fed ? _FWDV_DEVICE_DV_IO_TXD_COMPLETION_WITH_DATAHOOK : _FWDV_DEVICE_DV_IO_TXD_COMPLETION,
                          d) != 0) {
      d->outputRunning = 0;
      _LOG("[FWDV] IDHWrite failed", -1, kPREPARE);
    }
  }
  d->ioRunning = d->inputRunning || d->outputRunning;
  if (avc) {
    if (capture) _FWDV_DEVICE_SEND(d, {0x00, 0x20, 0xC3, 0x75});
    else _FWDV_DEVICE_SEND(d, {0x00, 0x20, 0xC4, 0x60});
  } else if (d->prefs.deviceType == kFWDV_TYPE_SWITCH && d->pipe) {
    _FWDV_DEVICE_AUTO_SWITCH(d, capture ? 1 : 0);
  }
  return d->ioRunning;
}

// ---- files ----

FwdvDvFile* FWDV_DEVICE_DV_FILE_OPEN(FWDV_DEVICE* d, const QVFSSPEC* file, u16 mode, SMPTERec* duration,
                                     const SMPTERec* in, const SMPTERec* out, u32 kind, u8 loop,
                                     u16 headerSeconds) {
  if (!d || !file || !(d->flags & kFWDV_DV_IO)) return nullptr;
  // The duration goes different ways: play-out writes the file's length into it, a recording reads
  // the wanted length from it.
  if (mode == 0) return _OPEN_PLAYOUT(d, file, duration, in, out, kind, loop);
  if (mode == 1 || mode == 2) return _OPEN_RECORDING(d, file, mode, duration, kind, headerSeconds);
  return nullptr;
}

// Takes the file off the device and starts the close. The record itself is freed by the hook when
// the close event comes, so the caller's pointer is cleared at once.
void FWDV_DEVICE_DV_FILE_CLOSE(FwdvDvFile** fp, SMPTERec* position) {
  if (!fp || !*fp) return;
  FwdvDvFile* f = *fp;
  *fp = nullptr;
  if (FWDV_DEVICE* d = f->device) {
    // Under the lock, so that once it is let go the completion no longer uses the file.
    Busy busy(d->transmit);
    if (d->currentFile == f) {
      d->currentFile = nullptr;
      d->playState = kSTATE_STOP;
    }
  }
  // Read before the close, after which the record may be gone.
  if (position) *position = _TC_OF(f->position);
  _UNLINK_FILE(f);
  const bool recording = f->mode != 0;
  if (recording) {
    DFF* mirror = f->mirror;
    // The mirror goes first: its close event alone does not free the record, so the main file can
    // still be read from it below. Both calls work on local copies of the pointers, as the record
    // may be freed while they run.
    if (mirror) DFF_CLOSE(&mirror, kDFF_CLOSE_NOW);
    DFF* main = f->main;
    DFF_CLOSE(&main, kDFF_CLOSE_NOW);
  } else {
    DFF* main = f->main;
    DFF_CLOSE(&main, 0);
  }
}

void FWDV_DEVICE_DV_FILE_PRESET_TC(FwdvDvFile* f, const u32 preset[2]) {
  if (!f || !preset || f->mode != 1) return;
  std::memcpy(f->preset, preset, 8);
  DFF_SET_PROPERTY(f->main, F("prtc"), f->preset);
  if (f->mirror) DFF_SET_PROPERTY(f->mirror, F("prtc"), f->preset);
}

// Sets the part that plays; the end is exclusive. An out point of 0 or past the total means the
// total, and an in point at or past the end means 0: with a total of 100, in 120 and out 80 give 0
// to 80. The current frame is not moved.
void FWDV_DEVICE_DV_FILE_SET_SELECTION(FwdvDvFile* f, const SMPTERec* in, const SMPTERec* out) {
  if (!f || f->mode != 0) return;
  std::unique_lock<std::recursive_mutex> busy;
  if (f->device) busy = std::unique_lock<std::recursive_mutex>(f->device->transmit);
  u32 end = f->total;
  if (out) {
    const u32 o = _FRAME_OF(out);
    if (o != 0 && o <= f->total) end = o;
  }
  u32 first = 0;
  if (in && _FRAME_OF(in) < end) first = _FRAME_OF(in);
  f->end = end;
  f->in = first;
}

u8 FWDV_DEVICE_DV_CONTROL(FWDV_DEVICE* d, FwdvDvFile* f, i32 command, u32 value, const SMPTERec* timeCode) {
  if (!d || !f || !(d->flags & kFWDV_DV_IO) || command < 12 || command > 23) return 0;
  // Step and shuttle pass a float in the bits of the integer value; the other commands do not use
  // it.
  f32 v;
  std::memcpy(&v, &value, 4);
  switch (command) {
    case kFWDV_DV_START_PLAYOUT:
      if (!d->outputRunning) FWDV_DEVICE_DV_IO_START(d, kFWDV_IO_PLAYOUT);
      return 0;
    case kFWDV_DV_START_CAPTURE:
      return d->inputRunning ? 0 : FWDV_DEVICE_DV_IO_START(d, kFWDV_IO_CAPTURE);
    case kFWDV_DV_RECORD_ON:
      if (!_IS_RECORDING(f) || !d->inputRunning) return 0;
      d->droppedFrames = 0;
      f->position = 0;
      d->recordingWritten = 0;
      // Comes last, since the input hook writes to the file from this moment and the counters must
      // be reset by then.
      d->currentFile = f;
      return 1;
    case kFWDV_DV_RECORD_OFF:
      if (d->currentFile == f) {
        d->currentFile = nullptr;
        if (const u32 dropped = d->droppedFrames) _LOG("[FWDV] Dropped Frames", i32(dropped));
      }
      return 1;
    case kFWDV_DV_PLAY: {
      // Before the lock below, as a start waits for completions that need it.
      if (!d->outputRunning) FWDV_DEVICE_DV_IO_START(d, kFWDV_IO_PLAYOUT);
      if (!_IS_PLAY(f)) return 0;
      // The new file may differ from the last one, so the next frame pushed describes the stream
      // again.
      d->streamDescribed = 0;
      Busy busy(d->transmit);
      d->audibleStill = 0;
      d->currentFile = f;
      d->playState = kSTATE_PLAY;
      d->underrun = 0;
      return 1;
    }
    case kFWDV_DV_STOP:
      // Stops whatever file is playing, not just the one passed in. A current recording is left
      // alone.
      if (_IS_PLAY(d->currentFile)) _STOP_PLAYOUT(d);
      return 1;
    case kFWDV_DV_STILL: {
      if (!_IS_PLAY(f)) return 0;
      Busy busy(d->transmit);
      d->audibleStill = 0;
      d->playState = kSTATE_STILL;
      d->currentFile = f;
      return 1;
    }
    case kFWDV_DV_GOTO_START:
    case kFWDV_DV_GOTO_END:
      if (!_IS_PLAY(f)) return 0;
      d->audibleStill = 0;
      // These go to the ends of the file rather than of the selection, but _CUE brings a frame
      // past the selection's end back to its last one.
      _CUE(d, f, command == kFWDV_DV_GOTO_START ? 0 : f->total);
      return 1;
    case kFWDV_DV_GOTO:
      if (!_IS_PLAY(f) || !timeCode) return 0;
      _CUE(d, f, _FRAME_OF(timeCode));
      return 1;
    case kFWDV_DV_STEP:
      return _IS_PLAY(f) ? _STEP(d, f, v) : 0;
    case kFWDV_DV_SHUTTLE:
      return _IS_PLAY(f) ? _SHUTTLE(d, f, v) : 0;
    default:
      return 0;
  }
}

// ---- the task ----

void _FWDV_DEVICE_DVIO_TASKS(u32, void* refcon) {
  auto* d = static_cast<FWDV_DEVICE*>(refcon);
  _REPEAT_TRANSPORT(d);
  _RELEASE_BLOCKS(d);
  _WATCHDOG(d);
  // Logged once, until the next block read allows the message again.
  if (d->streamAlive && d->underrun && !d->underrunReported && d->playState == kSTATE_PLAY) {
    d->underrun = 0;
    d->underrunReported = 1;
    _LOG("[FWDV] Playback Disk Read Underrun, Frozen Frame(s)", -1);
  }
  if (d->readWanted && d->currentFile) {
    Busy busy(d->transmit);
    // Cleared before the read is started, because a read that fails asks for another by setting
    // it.
    d->readWanted = 0;
    _CHECK_LOAD(d->currentFile);
  }
  if (d->pipe) CLS_PIPE_IDLE(d->pipe);
  _STATUS(d);
}

// ---- the monitor window ----

namespace {

constexpr i16 kMON_LAYOUT = 4900;
constexpr u32 kMON_FLAGS = 0x4061;
enum : i16 { kWM_DRAW = 10, kWM_HIT = 14, kWM_BUILD = 18, kWM_CLOSE = 20, kWM_IDLE = 22, kWM_CHANGED = 35 };
enum : u16 {
  kM_CAPTURE = 1, kM_PLAYOUT = 2, kM_STOP = 3, kM_READING = 4, kM_ID = 5, kM_PICTURE = 6, kM_SHOW = 7,
  kM_STREAM = 8, kM_DROPPED = 9, kM_POOL = 10,
};

bool _SHOWS_PICTURE(const FWDV_DEVICE* d) { return d->transcoderId && (d->flags & kFWDV_TRANSCODE); }

void _MONITOR_TITLE(FWDV_DEVICE* d, StringPtr title) {
  STR_COPY_MAX(title, d->name, 200);
  if (!d->unid) return;
  Str255 s, hex;
  QV_PSTR_FROM_C(s, " - ");
  STR_ADD_MAX(title, s, 255);
  HEX_LONGLONG2STRING(d->unid, hex);
  STR_ADD_MAX(title, hex, 255);
}

void _MONITOR_BUILD(QVWIND* w, FWDV_DEVICE* d) {
  const QVUISERVICES* ui = QV_UI();
  if (ui->elementSetVariant)
    for (u16 e : {kM_READING, kM_STREAM, kM_DROPPED}) ui->elementSetVariant(w, e, 1);
  // the stream lamp is green while the stream runs; the others are red
  if (ui->elementSetColour) ui->elementSetColour(w, kM_STREAM, 0, 0xFFFF, 0);
  Str255 id, label{};
  HEX_LONGLONG2STRING(d->unid, id);
  if (ui->textFieldInit) ui->textFieldInit(w, kM_ID, label, 63);
  if (ui->elementSetTitle) ui->elementSetTitle(w, kM_ID, id);
  if (ui->elementSetVis) ui->elementSetVis(w, kM_SHOW, (d->flags & kFWDV_TRANSCODE) ? 1 : 0);
  if (ui->elementSetValue) ui->elementSetValue(w, kM_SHOW, d->pictureMonitor);
  // The settings are put within their limits when capture first starts, so a 0 may still be here.
  // For 125 blocks the meter gets the marks 75, 100 and 125.
  const i32 n = i32(d->prefs.captureBuffer ? d->prefs.captureBuffer : 125);
  if (ui->meterSetup) ui->meterSetup(w, kM_POOL, 3, 0, n - 50, n - 25, n);
}

void _MONITOR_IDLE(QVWIND* w, FWDV_DEVICE* d) {
  const QVUISERVICES* ui = QV_UI();
  if (!ui->elementSetValue) return;
  const bool alive = d->handlerOpen && d->streamAlive;
  const bool reading = d->currentFile && d->currentFile->readingBlock != kFWDV_NO_BLOCK;
  struct Shown {
    u16 element;
    i32 value;
  };
  u32 inUse = 0;
  // The pool's use is shown during capture and reads 0 otherwise.
  if (d->inputRunning && d->poolMade) MEM_OBJ_POOL_COUNTS(&d->capturePool, &inUse, nullptr);
  const Shown kShown[] = {
      {kM_CAPTURE, d->inputRunning},
      {kM_PLAYOUT, d->outputRunning},
      {kM_STOP, !d->handlerOpen},
      {kM_READING, reading},
      {kM_STREAM, alive},
      {kM_DROPPED, alive && d->droppedFrames != 0},
      {kM_POOL, i32(inUse)},
  };
  for (const auto& e : kShown) ui->elementSetValue(w, e.element, e.value);
}

void _MONITOR_DRAW(QVWIND* w, FWDV_DEVICE* d) {
  const QVUISERVICES* ui = QV_UI();
  if (!_SHOWS_PICTURE(d) || !ui->elementGet || !ui->elementRect) return;
  QVRECT r;
  if (!ui->elementRect(ui->elementGet(w, kM_PICTURE), &r)) return;
  if (ui->shadowRect) ui->shadowRect(w, &r);
  // Paints the picture's area black as a ground for the transcoder's picture.
  if (ui->fillRect) ui->fillRect(w, &r, 0, 0, 0);
}

void _MONITOR_HIT(QVWIND*, FWDV_DEVICE* d, u16 element) {
  switch (element) {
    case kM_CAPTURE:
      // Stopped first because a start returns at once when that direction already runs; this way
      // the button restarts it.
      FWDV_DEVICE_DV_IO_STOP(d);
      FWDV_DEVICE_DV_IO_START(d, kFWDV_IO_CAPTURE);
      break;
    case kM_PLAYOUT:
      FWDV_DEVICE_DV_IO_STOP(d);
      FWDV_DEVICE_DV_IO_START(d, kFWDV_IO_PLAYOUT);
      break;
    case kM_STOP:
      FWDV_DEVICE_DV_IO_STOP(d);
      break;
    case kM_DROPPED:
      // The bus's thread counts on while the operator clears: what is taken is what is shown,
      // and a drop counted meanwhile stays for the next look.
      if (const u32 dropped = d->droppedFrames.exchange(0)) _LOG("[FWDV] Dropped Frames", i32(dropped));
      break;
    default:
      break;
  }
}

void _MONITOR_SHOW_PICTURE(QVWIND* w, FWDV_DEVICE* d, bool on) {
  const QVUISERVICES* ui = QV_UI();
  // Switching off passes a null element, which takes the transcoder's picture out of the window.
  QVELEMENT* picture = on && ui->elementGet ? ui->elementGet(w, kM_PICTURE) : nullptr;
  if (d->transcoderId) MST_TRANSCODER_SET_PROPERTY(d->transcoderId, F("DISp"), std::uintptr_t(picture));
  Busy busy(d->transmit);
  d->pictureMonitor = on;
}

}  // namespace

// Handles the messages that concern the device and gives the rest to the standard handling, as it
// does with all of them when no device is attached.
u32 _FWDV_DEVICE_MONITOR(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* d = static_cast<FWDV_DEVICE*>(userData);
  const QVUISERVICES* ui = QV_UI();
  if (d) switch (message) {
      case kWM_BUILD: _MONITOR_BUILD(w, d); return 0;
      case kWM_IDLE: _MONITOR_IDLE(w, d); return 0;
      case kWM_DRAW: _MONITOR_DRAW(w, d); return 0;
      case kWM_CLOSE: return 0;
      case kWM_HIT:
        if (b == kM_CAPTURE || b == kM_PLAYOUT || b == kM_STOP || b == kM_DROPPED) {
          _MONITOR_HIT(w, d, b);
          return 0;
        }
        break;
      case kWM_CHANGED:
        if (b == kM_SHOW) {
          _MONITOR_SHOW_PICTURE(w, d, x != 0);
          return 0;
        }
        break;
      default:
        break;
    }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

namespace {

void _MONITOR_OPEN(FWDV_DEVICE* d) {
  const QVUISERVICES* ui = QV_UI();
  // The window is an extra: without it, or without the service that makes it, the device works the
  // same.
  if ((d->flags & kFWDV_NO_MONITOR) || !ui->windowNewExt) return;
  d->monitor = ui->windowNewExt(kMON_LAYOUT, kMON_FLAGS, _FWDV_DEVICE_MONITOR, d, F("FIRm"));
  if (!d->monitor) return;
  Str255 title;
  _MONITOR_TITLE(d, title);
  if (ui->windowSetTitle) ui->windowSetTitle(d->monitor, title);
  if (ui->windowShowPrefered) ui->windowShowPrefered(d->monitor);
}

void _MONITOR_CLOSE(FWDV_DEVICE* d) {
  QVWIND* w = d->monitor;
  // Cleared before the window closes, so the device no longer refers to it while that goes on.
  d->monitor = nullptr;
  if (w && QV_UI()->windowClose) QV_UI()->windowClose(w);
}

}  // namespace

// ---- opening and closing the DV half ----

void _FWDV_DEVICE_DVIO_OPEN(FWDV_DEVICE* d) {
  d->playState = kSTATE_STOP;
  d->status = 0;
  _GRAPH(d);
  _MONITOR_OPEN(d);
  if (d->prefs.deviceType == kFWDV_TYPE_AVC && (d->flags & kFWDV_CAPTURE_AT_OPEN)) {
    FWDV_DEVICE_DV_IO_START(d, kFWDV_IO_CAPTURE);
    // Arms the repeating of the transport command, for a device that does not start sending after
    // the first one.
    d->repeatMark = TIMEOUT_MARK(0, 10);
  }
}

// The order matters: first the transfers end, then the files close, then the sockets go, and the
// pool whose blocks they passed on comes last.
void _FWDV_DEVICE_DVIO_CLOSE(FWDV_DEVICE* d) {
  _MONITOR_CLOSE(d);
  FWDV_DEVICE_DV_IO_STOP(d);
  while (d->files) {
    FwdvDvFile* f = d->files;
    // Each close takes the file off the device's list, which is what ends this loop.
    FWDV_DEVICE_DV_FILE_CLOSE(&f, nullptr);
  }
  GVR_SOCKET_UNREGISTER(&d->inSocket);
  GVR_SOCKET_UNREGISTER(&d->outSocket);
  if (d->poolMade) MEM_OBJ_POOL_DISPOSE(&d->capturePool);
  d->poolMade = 0;
}

// ---- what the DV half shows ----

void FWDV_DEVICE_DV_INFO(FWDV_DEVICE* d, FwdvDvInfo* out) {
  if (!out) return;
  *out = FwdvDvInfo{};
  if (!d) return;
  // The bus's thread moves the play state and the counters under the transmit lock.
  std::lock_guard<std::recursive_mutex> busy(d->transmit);
  out->ioRunning = d->ioRunning;
  out->inputRunning = d->inputRunning;
  out->outputRunning = d->outputRunning;
  out->handlerOpen = d->handlerOpen;
  out->streamAlive = d->streamAlive;
  out->underrun = d->underrun;
  out->playState = d->playState;
  out->lastError = d->lastError;
  out->completions = d->completions;
  if (d->poolMade) MEM_OBJ_POOL_COUNTS(&d->capturePool, &out->poolInUse, &out->poolFree);
  out->readWanted = d->readWanted;
  out->outNumber = d->outNumber;
  out->inNumber = d->inNumber;
  out->dvLevel = d->dvLevel;
  out->transcoderId = d->transcoderId;
  out->encoderId = d->encoderId;
  std::memcpy(out->crossDemuxIn, d->crossDemuxIn, 4);
  std::memcpy(out->crossDemuxAudio, d->crossDemuxAudio, 4);
  std::memcpy(out->crossMeterIn, d->crossMeterIn, 4);
  std::memcpy(out->crossEncoderVideo, d->crossEncoderVideo, 4);
  out->monitor = d->monitor;
}

void FWDV_DEVICE_DV_FILE_INFO(const FwdvDvFile* f, FwdvDvFileInfo* out) {
  if (!out) return;
  *out = FwdvDvFileInfo{};
  if (!f) return;
  *out = FwdvDvFileInfo{f->in, f->end, f->current, f->position, f->total, f->perBlock, f->blockCount,
                        f->currentBlock, f->nextBlock, f->readingBlock, f->mainPending, f->mirrorPending,
                        f->mode, f->growing, f->loop, 0, f->main ? f->main->format : 0, f->mirror != nullptr};
  // Ready means that no read runs and both blocks in use are in memory, or have no frames to read.
  // A recording has no blocks and is not reported as ready.
  auto ready = [f](i32 b) { return b == kFWDV_NO_BLOCK || f->blocks[b].data || f->blocks[b].frameCount == 0; };
  out->ready = f->blocks && f->readingBlock == kFWDV_NO_BLOCK && ready(f->currentBlock) && ready(f->nextBlock);
}

u32 FWDV_DEVICE_DV_PLAY_FILE_COUNT() { return gPLAY_FILES; }
u32 FWDV_DEVICE_DV_RECORD_FILE_COUNT() { return gRECORD_FILES; }

// Tells whether a block is in memory now; it turns false again once the block is released.
bool FWDV_DEVICE_DV_FILE_BLOCK_READ(const FwdvDvFile* f, u32 block) {
  return f && f->blocks && block < f->blockCount && f->blocks[block].data;
}
