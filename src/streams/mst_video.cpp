// The video transcoder and monitor nodes: video decoded into an off-screen picture, shown in a
// display element or the monitor's own window, and (transcoder) compressed again and sent on.
//
// The main thread takes blocks from the router, queues them as work items and, from the node's
// idle call, sets the codecs up and draws. A worker thread of the node decodes and compresses
// the items. The node's lock is held by the worker for each item and by set-up, tear-down,
// drawing and destruction, so the codecs and the picture are never changed under the other
// side; drawing only tries the lock and leaves a busy picture to the next pass. The worker
// pushes its blocks queued, so the router always runs on the main thread.
#include "streams/mst_video.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/drw_rect.h"
#include "framework/mem.h"
#include "framework/mem_obj.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "media/def.h"
#include "media/dv_std.h"
#include "streams/mst_nodes.h"

namespace {

// Taking an array of five characters admits just four-letter literals, and constexpr lets the
// result serve as a case label, as in _SET_PROPERTY.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// State flags.
enum : u32 {
  // Set-up compares the whole state word: 1 | 2 = 3 or 1 | 4 = 5 lets it start, and a further bit
  // holds it back.
  kDESCRIBED = 1,
  kREQUESTED = 2,
  kMONITOR_DEFAULTS = 4,
  kRUNNING = 8,
  kPICTURE = 16,
  // Set when set-up fails. The idle call then stops trying, so the same error is not logged on
  // each pass.
  kFAILED = 32,
};

// Picture buffer states (its refcon).
constexpr u32 kFREE = FOURCC("free");
// The monitor's token goes round free, busy (worker decoding), done (ready to draw), copy (being
// drawn) and back to free.
constexpr u32 kBUSY = FOURCC("busy");
constexpr u32 kDONE = FOURCC("done");
constexpr u32 kCOPY = FOURCC("copy");

// With three items waiting the inputs report overflow. The queue itself is much longer, because
// the property is refreshed just once per idle pass and blocks may still arrive in between.
constexpr u32 kMAX_WAITING = 2;        // work items beyond which the inputs overflow
constexpr u16 kQUEUE = 64;             // work items the queue holds at most
constexpr u16 kMAX_STORED_SETTINGS = 5000;
constexpr i16 kMONITOR_LAYOUT = 4911;
constexpr u32 kMONITOR_FLAGS = 73;
constexpr i16 kPALETTE = 1000;
constexpr u32 kMETA_SIZE = sizeof(DV_FRAME_META);

// Socket table positions.
enum : u16 { kDV_IN = 0, kMPEG_IN = 1, kCVID_IN = 2, kCVID_OUT = 3 };

// One work item, in a block of the work-item pool.
typedef struct MstVideoJob {
  // Length of the frame alone; a trailing meta record is not counted.
  u32 byteCount;
  MEMOBJ* block;        // one reference held
  u32 offset;           // of the frame in the block
  QVT timeStamp;        // zero when the push had none
  // Handed on with the compressed frame; cleared when it merely marked the meta trailer.
  u32 extra;
  u32 flags;
  DV_FRAME_META meta;   // from the end of the block, when it carried some
} MstVideoJob;

typedef struct MstVideoPrivate {
  MST_TRANSCODER* node;
  // The router fills input, the DESC property or the defaults fill requested, and set-up derives
  // output from the two.
  DATADESCRIPTION input, output, requested;
  // quit and picturePending pass between the threads and are read and written atomically once the
  // worker runs, apart from the plain read of quit in the input hook.
  u8 through, monitor, quit, picturePending, deinterlace, locked;
  // Wakes the worker. Its count may exceed the number of queued items, so a wake-up with an empty
  // queue is normal.
  QVSEMA work;
  QVSEMA freed;          // the monitor's picture buffer went back to 'free'
  QVASYNC* worker;
  MEMOBJPOOL outputs, pictures, jobs;
  // One byte that holds no pixels; its refcon is what the two threads hand back and forth.
  MEMOBJ* pictureBuffer; // the monitor's single picture token
  QVWIND* window;
  u32 state;
  QVELEMENT* display;
  OS_IMGPICT* picture;   // the off-screen picture
  QVRECT pictureRect;
  OS_SURFACE* drawScratch;  // 32-bit copy of a picture without a surface of its own
  OS_IMGDECODER* decoder;
  OS_IMGCOMPRESSOR* compressor;
  QVMUTEX lock;          // the node lock
  QVCRITSECT queueLock;  // the work queue
  MEMOBJ* queue[kQUEUE]; // oldest first
  // Index of the oldest item and number of items; the next free slot is their sum modulo kQUEUE.
  u16 queueHead, queueCount;
  u16 settingsLength;    // 'opqs'
  u8 settings[kMAX_STORED_SETTINGS];  // 'opqt'
} MstVideoPrivate;

// Raised in _INSTANTIATE and lowered at the end of _RELEASE_ALL, which for a node with a worker
// comes after destruction has returned.
u32 gLive = 0;  // instantiated nodes not freed yet

const QVUISERVICES* _UI() { return QV_UI(); }

void _LOG(const char* where, i32 code, const char* text) { QV_CORE_MESSAGE_C(where, code, text, "MST", 0, 0); }

// Yields null for a position outside the table. A monitor registers three inputs and no output, so
// kCVID_OUT (3) gives null there.
GVR_SOCKET* _SOCKET(MstVideoPrivate* v, u16 at) {
  return v->node && at < v->node->descriptor.socketCount ? v->node->descriptor.sockets[at].socket : nullptr;
}

// ---- the work queue ----

u16 _WAITING(MstVideoPrivate* v) {
  // The count is a snapshot: the worker may take an item as soon as the section is left.
  QV_ASYNC_CRITSECT_ENTER(v->queueLock);
  const u16 n = v->queueCount;
  QV_ASYNC_CRITSECT_LEAVE(v->queueLock);
  return n;
}

// Appends a job and takes over the caller's reference. When the queue is full it returns false and
// the job still belongs to the caller, who must release it.
bool _QUEUE_PUT(MstVideoPrivate* v, MEMOBJ* job) {
  QV_ASYNC_CRITSECT_ENTER(v->queueLock);
  const bool room = v->queueCount < kQUEUE;
  // The slot wraps round the ring: with head 62 and 3 items queued the job goes to slot 65 % 64 =
  // 1.
  if (room) v->queue[(v->queueHead + v->queueCount++) % kQUEUE] = job;
  QV_ASYNC_CRITSECT_LEAVE(v->queueLock);
  return room;
}

// Removes the oldest job, or returns null when the queue is empty. The caller owns the job and
// ends it with _JOB_RELEASE.
MEMOBJ* _QUEUE_TAKE(MstVideoPrivate* v) {
  MEMOBJ* job = nullptr;
  QV_ASYNC_CRITSECT_ENTER(v->queueLock);
  if (v->queueCount > 0) {
    job = v->queue[v->queueHead];
    v->queue[v->queueHead] = nullptr;
    v->queueHead = u16((v->queueHead + 1) % kQUEUE);
    --v->queueCount;
  }
  QV_ASYNC_CRITSECT_LEAVE(v->queueLock);
  return job;
}

void _JOB_RELEASE(MEMOBJ* job) {
  auto* j = static_cast<MstVideoJob*>(MEM_OBJ_GET_BASE(job));
  // The frame's block goes first, since the pointer to it lives in the job's own memory.
  if (j->block) MEM_OBJ_REFCOUNT_DEC(&j->block);
  MEM_OBJ_REFCOUNT_DEC(&job);
}

// ---- the off-screen picture ----

// Makes the picture of the output's size and kind; the 8-bit framework kinds take colour table
// 1000 from the resources.
bool _MST_VIDEO_TRANSCODER_GDI(MstVideoPrivate* v, i16 width, u16 height, u16 kind) {
  // The height comes in as u16 from a signed field, so a negative one shows up above 0x7FFF (-1
  // becomes 65535) and is refused before the cast back to i16.
  if (width <= 0 || height == 0 || height > 0x7FFF || !OS_IMGPICT_KIND_OK(kind)) return false;
  std::vector<OS_RGB> table;
  if (kind == kOS_PICT_8BIT_TABLE || kind == kOS_PICT_8BIT_TABLE2) {
    // Without the resource the table stays empty and the picture is made with a null colour table.
    void* raw = GET_RESOURCE(FOURCC("clut"), kPALETTE);
    if (raw) {
      OS_SURF_CLUT_PARSE(raw, MEM_GET_SIZE_PTR(raw), &table);
      DISPOSE_RESOURCE(raw);
    }
  }
  // The record is allocated once and reused by later set-ups; _PICTURE_DISPOSE empties it and
  // _RELEASE_ALL deletes it.
  if (!v->picture) v->picture = new OS_IMGPICT{};
  if (!OS_IMGPICT_NEW(v->picture, width, i16(height), kind, table.empty() ? nullptr : table.data(), table.size(), true))
    return false;
  v->pictureRect = QVRECT{0, 0, i16(height), width};
  return true;
}

void _PICTURE_DISPOSE(MstVideoPrivate* v) {
  if (v->picture) OS_IMGPICT_DISPOSE(v->picture);
  v->pictureRect = QVRECT{0, 0, 0, 0};
}

OS_RECT _OS(const QVRECT& r) { return OS_RECT{r.top, r.left, r.bottom, r.right}; }

// ---- set-up and tear-down (main thread, under the node lock) ----

void _MST_VIDEO_TRANSCODER_KILL(MstVideoPrivate* v) {
  // Ends both codecs and drops the picture. The described and requested flags stay, so the next
  // idle call can set the node up again. It also serves to clean up a set-up that stopped halfway,
  // as the picture goes just when kPICTURE says it was made.
  OS_IMGDECODER_END(&v->decoder);
  OS_IMGCOMPRESSOR_END(&v->compressor);
  v->state &= ~u32(kRUNNING);
  if (v->state & kPICTURE) {
    v->state &= ~u32(kPICTURE);
    _PICTURE_DISPOSE(v);
  }
}

bool _DECODES(u32 subformat) {
  // Subformats for which a decoder is begun. For others the decoder stays null and the worker
  // skips decoding.
  for (u32 s : {F("qtvi"), F("movi"), F("dp25"), F("dp26"), F("dp55"), F("dp56"), F("dph5"), F("dph6"), F("sd50"), F("sd60")})
    if (s == subformat) return true;
  return false;
}

bool _INIT_DECODER(MstVideoPrivate* v, bool scaleDown) {
  OS_IMAGEDESC desc{};
  // Starts as an error so that a description that cannot be built takes the same failure path as a
  // decoder that cannot begin.
  i32 err = kOS_IMG_PARAM;
  OS_RECT source{0, 0, v->input.height, v->input.width};
  OS_RECT dest = _OS(v->pictureRect);
  if (_MST_VIDEO_TRANSCODER_IMAGE_DESC(&v->input, &desc)) {
    const DEF_VIDEO_STD* row = DEF_DATAFORMATS_VIDEOSTD_INFO(0, desc.codecType);
    // Both edges move, so the picture shifts down one line and keeps its height.
    if (row && (row->flags & 8)) ++dest.top, ++dest.bottom;
    // For 486 output lines the destination becomes 6 to 486, which is 480 lines, before the
    // one-line shift above is counted.
    if (desc.codecType == F("dvc ") && v->output.height == 486) dest.top += 6;
    // The reverse case: INIT has cut the output from 486 to 480 lines, so the first 6 source lines
    // are skipped and the remaining 480 map one to one.
    if (v->input.height == 486 && v->output.height == 480 && v->requested.codec == F("dvc ")) source.top += 6;
    err = OS_IMGDECODER_BEGIN(&desc, v->picture, source, dest, scaleDown ? u32(kOS_IMGDEC_FAST) : 0u, &v->decoder);
  }
  if (err != kOS_IMG_OK) {
    _LOG("DecompressSequenceBegin", err, "_MST_VIDEO_TRANSCODER_INIT_DECODER");
    return false;
  }
  return true;
}

// The compressor's settings: the stored ones, else the requested output's, each a settings
// container; else the requested codec at depth 32, quality 1024 and 25 frames a second.
i32 _COMPRESSOR_SETTINGS(MstVideoPrivate* v, OS_IMGSETTINGS* s) {
  *s = OS_IMGSETTINGS{};
  // These defaults are written first; a settings container, if there is one, is then read over
  // them.
  s->codecType = v->requested.codec;
  s->depth = 32;
  s->spatialQuality = 1024;
  // 16.16 fixed point: the upper half 0x0019 is 25.
  s->frameRate = 0x00190000;
  if (v->settingsLength != 0) return OS_IMGSETTINGS_FROM_CONTAINER(v->settings, v->settingsLength, s);
  if (v->requested.settingsLength != 0) {
    // The length comes from the description and is limited to the array it refers to.
    const u32 n = std::min<u32>(v->requested.settingsLength, sizeof v->requested.settings);
    return OS_IMGSETTINGS_FROM_CONTAINER(v->requested.settings, n, s);
  }
  return kOS_IMG_OK;
}

bool _INIT_COMPRESSOR(MstVideoPrivate* v) {
  // Needs the picture and the decoder to be set up already: it compresses from the first and may
  // change the flags of the second. On success the output description is completed with what the
  // compressor really produces.
  OS_IMGSETTINGS settings;
  i32 err = _COMPRESSOR_SETTINGS(v, &settings);
  if (err != kOS_IMG_OK) {
    _LOG("Compress Setup Error", err, "SCCompressSequenceBegin");
    return false;
  }
  if (v->decoder && settings.deinterlace) {
    // This also turns off pass-through: a block whose codec already matches must still be decoded
    // and compressed to be deinterlaced.
    v->deinterlace = 1;
    OS_IMGDECODER_SET_FLAGS(v->decoder, kOS_IMGDEC_DEINTERLACE);
  }
  err = OS_IMGCOMPRESSOR_BEGIN(&settings, v->picture->width, v->picture->height, &v->compressor);
  if (err != kOS_IMG_OK) {
    _LOG("Compress Setup Error", err, "SCCompressSequenceBegin");
    return false;
  }
  // The settings container may name another codec than the request, so the output takes the
  // compressor's own.
  v->output.codec = OS_IMGCOMPRESSOR_CODEC(v->compressor);
  const u8* frame = nullptr;
  u32 frameSize = 0;
  // A trial frame of the picture, before anything has been decoded for this set-up. Its size goes
  // into the output description, and a compressor that cannot handle the picture fails here and
  // not on the worker.
  err = OS_IMGCOMPRESSOR_FRAME(v->compressor, v->picture, &frame, &frameSize);
  if (err != kOS_IMG_OK) {
    OS_IMGCOMPRESSOR_END(&v->compressor);
    _LOG("Compress Setup Error", err, "SCCompressSequenceFrame");
    return false;
  }
  std::vector<u8> desc;
  OS_IMGCOMPRESSOR_DESCRIPTION(v->compressor, &desc);
  // Limits the copy below to the room in the output's settings.
  if (desc.size() > sizeof v->output.settings) {
    QV_CORE_ERROR_C("kDEF_DATADESC_MAX_SIZE Reached", -1, "_MST_VIDEO_TRANSCODER_INIT_CODER");
    desc.resize(sizeof v->output.settings);
  }
  v->output.audioFlags |= 8;
  std::memcpy(v->output.settings, desc.data(), desc.size());
  v->output.settingsLength = u16(desc.size());
  const u32 codec = v->output.codec;
  // The picture and the compressor already have their size, so this alters just the size announced
  // to receivers. Set-up copies output from requested again next time, so the change does not
  // accumulate.
  if (codec == F("dvh6")) v->output.width = 1920, v->output.height = 1080;
  if (codec == F("dvhp") || codec == F("dvhq")) v->output.width = 1280, v->output.height = 720;
  v->output.bytesPerSample = v->output.bytesPerFrame = frameSize;
  return true;
}

bool _MST_VIDEO_TRANSCODER_INIT(MstVideoPrivate* v) {
  // 'dvc ' output is made with 480 lines; _INIT_DECODER tests for this 486 to 480 pair to choose
  // the source lines.
  if (v->input.height == 486 && v->output.height == 486 && v->requested.codec == F("dvc ")) v->output.height = 480;
  if (!_MST_VIDEO_TRANSCODER_GDI(v, v->output.width, u16(v->output.height), u16(v->output.pixelKind))) return false;
  // Set at once, so that a failure in the codecs below still leads KILL to dispose of the picture.
  v->state |= kPICTURE;
  // A monitor showing less than the full size asks the decoder for its fast mode; a transcoder
  // does not, as its picture is compressed again.
  const bool scaleDown = v->monitor && (v->output.width < v->input.width || v->output.height < v->input.height);
  const QVUISERVICES* ui = _UI();
  if (v->window && ui->viewSetSize) ui->viewSetSize(v->window, v->output.width, v->output.height);
  // The decoder comes before the compressor because the settings of the latter may switch
  // deinterlacing on in the former. After a false result the caller runs KILL.
  if (_DECODES(v->input.subformat) && !_INIT_DECODER(v, scaleDown)) return false;
  if (!v->monitor && v->output.subformat == F("qtvi") && !_INIT_COMPRESSOR(v)) return false;
  return true;
}

void _NAME_OUTPUT(MstVideoPrivate* v) {
  // An unnamed input leaves the name that came with the request.
  if (v->input.name[0] == 0) return;
  char name[80];
  // The first byte of the name is its length; it is capped at what the array holds after that
  // byte.
  const int n = std::min<int>(v->input.name[0], sizeof v->input.name - 1);
  std::snprintf(name, sizeof name, "%.*s Transcoded", n, reinterpret_cast<const char*>(v->input.name + 1));
  QV_PSTR_FROM_C(v->output.name, name, sizeof v->output.name - 1);
}

// The largest size of the input's shape that fits the element.
void _FIT_ELEMENT(MstVideoPrivate* v, const QVRECT& r) {
  const i32 ew = r.right - r.left, eh = r.bottom - r.top;
  if (ew <= 0 || eh <= 0 || v->input.width <= 0 || v->input.height <= 0) return;
  // Width first, with a 64-bit product. Input 720 by 576 in an element of 400 by 200 gives a
  // height of 320, which is too tall, so the height becomes 200 and the width 720 * 200 / 576 =
  // 250.
  i32 w = ew, h = i32(i64(v->input.height) * ew / v->input.width);
  if (h > eh) h = eh, w = i32(i64(v->input.width) * eh / v->input.height);
  // An extremely flat or narrow input could round to 0, which GDI would refuse.
  v->requested.width = i16(std::max(w, 1));
  v->requested.height = i16(std::max(h, 1));
}

void _MST_VIDEO_TRANSCODER_SETUP(MstVideoPrivate* v) {
  // Returns at once until both an input description and a request or the monitor's defaults are
  // there, and also when the node already runs or has failed.
  if (v->state != (kDESCRIBED | kREQUESTED) && v->state != (kDESCRIBED | kMONITOR_DEFAULTS)) return;
  const QVUISERVICES* ui = _UI();
  QV_ASYNC_MUTEX_LOCK(v->lock, 0, 0);
  _MST_VIDEO_TRANSCODER_KILL(v);
  if (v->monitor && v->display && ui->elementRect) {
    QVRECT r{};
    if (ui->elementRect(v->display, &r)) {
      _FIT_ELEMENT(v, r);
      QVWIND* w = ui->elementWindow ? ui->elementWindow(v->display) : nullptr;
      // The whole element is cleared, because a picture that keeps its shape may leave borders
      // that drawing does not touch.
      if (w && ui->fillRect) ui->fillRect(w, &r, 0, 0, 0);
    }
  }
  // Output starts afresh from the request, so adjustments made by an earlier set-up are gone.
  v->output = v->requested;
  v->output.flags = kDFF_DESC_VIDEO;
  _NAME_OUTPUT(v);
  // A zero in the request means the same as the input, for the rate, the size and the pixel kind
  // alike.
  if (v->output.frameRate == 0) v->output.frameRate = v->input.frameRate;
  if (v->output.width == 0) v->output.width = v->input.width;
  if (v->output.height == 0) v->output.height = v->input.height;
  if (v->output.pixelKind == 0) v->output.pixelKind = v->input.pixelKind;
  if (_MST_VIDEO_TRANSCODER_INIT(v)) {
    v->state |= kRUNNING;
  } else {
    v->state |= kFAILED;
    _MST_VIDEO_TRANSCODER_KILL(v);
  }
  QV_ASYNC_MUTEX_UNLOCK(v->lock);
  // The description is pushed after the lock is released and before the idle call signals the
  // worker for the items that waited for this set-up.
  GVR_SOCKET* out = _SOCKET(v, kCVID_OUT);
  if ((v->state & kRUNNING) && (v->state & kREQUESTED) && !v->monitor && out)
    GVR_SOCKET_DESCRIBE_DATA(out, &v->output, kGVR_PUSH_RENAME);
}

// ---- the worker ----

i32 _MST_VIDEO_TRANSCODER_DO(MstVideoPrivate* v, MstVideoJob* job) {
  if (v->input.subformat == F("cpgd")) return 0;  // no producer of drawn pictures here
  // Runs under the node lock. After a tear-down both codecs are null, and an item that arrives
  // then passes through here without output.
  i32 err = 0;
  const u8* frame = static_cast<const u8*>(MEM_OBJ_GET_BASE(job->block)) + job->offset;
  if (v->decoder) {
    err = OS_IMGDECODER_FRAME(v->decoder, frame, job->byteCount);
    // A decoding error is logged but does not stop a transcoder: the picture is compressed as it
    // stands, so a frame still goes out for this item.
    if (err != kOS_IMG_OK) _LOG("Decompress One Frame Error", err, "DecompressSequenceFrameWhen");
  }
  if (v->monitor || !v->compressor) return err;
  const u8* data = nullptr;
  u32 size = 0;
  err = OS_IMGCOMPRESSOR_FRAME(v->compressor, v->picture, &data, &size);
  if (err != kOS_IMG_OK) {
    _LOG("Compress One Frame Error", err, "SCCompressSequenceFrame");
    return err;
  }
  GVR_SOCKET* out = _SOCKET(v, kCVID_OUT);
  MEMOBJ* block = out ? MEM_OBJ_NEW(&v->outputs, size, v->locked ? u32(kMEMOBJ_HARDWIRE) : 0u) : nullptr;
  // Without an output socket or memory the frame is dropped, which is not reported as an error.
  if (!block) return 0;
  u8* base = static_cast<u8*>(MEM_OBJ_GET_BASE(block));
  std::memcpy(base, data, size);
  // The job's meta record is zeroed when it is made, so a last word other than zero shows that a
  // trailer was copied into it.
  const u32* metaWords = reinterpret_cast<const u32*>(&job->meta);
  if (v->requested.codec == F("dvc ") && metaWords[kMETA_SIZE / 4 - 1] != 0 && size >= kDV_FRAME_525)
    DV_STD_WRITE_CC_IN_FRAME(base, size, &job->meta);
  MEM_OBJ_SET_ACTUAL_SIZE(block, size);
  // The time stamp goes on just when the incoming push carried one; otherwise the zero in the job
  // would pass for a real time.
  const bool stamped = (job->flags & kGVR_PUSH_STAMPED) != 0;
  GVR_SOCKET_PUSH_DATA_EXT(out, base, size, kGVR_PUSH_STD | (stamped ? u32(kGVR_PUSH_STAMPED) : 0u), block,
                           stamped ? &job->timeStamp : nullptr, job->extra);
  // Gives up the worker's own reference; the push was handed the block for the receivers.
  MEM_OBJ_REFCOUNT_DEC(&block);
  return 0;
}

// The monitor waits for its picture to be drawn before it decodes the next one.
bool _WAIT_PICTURE(MstVideoPrivate* v, QVASYNC* self) {
  for (;;) {
    // Checked again after each wake-up, because destruction sets quit and then signals 'freed' to
    // get the worker out of this wait.
    if (__atomic_load_n(&v->quit, __ATOMIC_ACQUIRE) || QV_ASYNC_THREAD_TASK_IS_ABORTED(self)) return false;
    // The refcon decides, not the semaphore: a signal left from an earlier round merely causes
    // another turn of the loop. This wait must happen without the node lock, or the idle call
    // could not lock it to draw and free the token.
    if (MEM_OBJ_TEST_REFCON(v->pictureBuffer, kFREE, kBUSY)) return true;
    QV_ASYNC_SEMA_WAITFOR(v->freed);
  }
}

u32 _MST_VIDEO_TRANSCODER_THREAD(QVASYNC* self, void* arg) {
  auto* v = static_cast<MstVideoPrivate*>(arg);
  while (QV_ASYNC_SEMA_WAITFOR(v->work)) {
    // Items still queued at this point are released later by _RELEASE_ALL.
    if (QV_ASYNC_THREAD_TASK_IS_ABORTED(self) || __atomic_load_n(&v->quit, __ATOMIC_ACQUIRE)) break;
    MEMOBJ* job = _QUEUE_TAKE(v);
    // More signals than items can occur: the idle call signals for the whole queue after a set-up,
    // including items that were signalled before.
    if (!job) continue;
    auto* j = static_cast<MstVideoJob*>(MEM_OBJ_GET_BASE(job));
    if (v->monitor) {
      if (!_WAIT_PICTURE(v, self)) {
        _JOB_RELEASE(job);
        break;
      }
      QV_ASYNC_MUTEX_LOCK(v->lock, 0, 0);
      _MST_VIDEO_TRANSCODER_DO(v, j);
      QV_ASYNC_MUTEX_UNLOCK(v->lock);
      // Set even if decoding failed. Otherwise the token would stay busy and the worker would wait
      // for it without end.
      MEM_OBJ_SET_REFCON(v->pictureBuffer, kDONE);
      _JOB_RELEASE(job);
      QV_ASYNC_THREAD_TASK_WAKE_MAIN();
      continue;
    }
    QV_ASYNC_MUTEX_LOCK(v->lock, 0, 0);
    _MST_VIDEO_TRANSCODER_DO(v, j);
    // A flag and not a count: several frames decoded between two idle calls lead to one drawing of
    // the latest picture. With 'thrp' set there is no local drawing.
    if (!v->through) __atomic_store_n(&v->picturePending, u8(1), __ATOMIC_RELEASE);
    QV_ASYNC_MUTEX_UNLOCK(v->lock);
    _JOB_RELEASE(job);
    if (!v->through) QV_ASYNC_THREAD_TASK_WAKE_MAIN();
  }
  return 0;
}

// Everything an instantiated node holds, on the main thread once no worker runs.
void _RELEASE_ALL(MstVideoPrivate* v) {
  // The order matters: queued jobs are released while the queue lock and the pools still exist,
  // and the pools go after the objects taken from them here. KILL needs no lock, as the worker has
  // ended.
  QV_ASYNC_SEMA_DISPOSE(&v->work);
  QV_ASYNC_SEMA_DISPOSE(&v->freed);
  while (MEMOBJ* job = _QUEUE_TAKE(v)) _JOB_RELEASE(job);
  if (v->pictureBuffer) MEM_OBJ_REFCOUNT_DEC(&v->pictureBuffer);
  _MST_VIDEO_TRANSCODER_KILL(v);
  delete v->picture;
  v->picture = nullptr;
  OS_SURF_DISPOSE(v->drawScratch);
  v->drawScratch = nullptr;
  MEM_OBJ_POOL_DISPOSE(&v->jobs);
  MEM_OBJ_POOL_DISPOSE(&v->pictures);
  MEM_OBJ_POOL_DISPOSE(&v->outputs);
  QV_ASYNC_MUTEX_DISPOSE(&v->lock);
  QV_ASYNC_CRITSECT_DISPOSE(&v->queueLock);
  __atomic_sub_fetch(&gLive, 1, __ATOMIC_ACQ_REL);
}

// Main thread, once the worker has returned: everything the node holds goes, then the record.
void _MST_VIDEO_TRANSCODER_TH_COMPLETION(QVASYNC*, u32, u32, void* refcon) {
  auto* node = static_cast<MST_TRANSCODER*>(refcon);
  auto* v = reinterpret_cast<MstVideoPrivate*>(node->priv);
  // Counterpart of _DESTROY returning 0: in that case the node record is freed here and not by the
  // caller.
  v->worker = nullptr;
  _RELEASE_ALL(v);
  MEM_DISPOSE_PTR(&node);
}

// ---- the input ----

bool _PASSES_THROUGH(MstVideoPrivate* v) {
  // True when the input already has the requested codec, so the block can be sent on unchanged. A
  // monitor running on its defaults lacks kREQUESTED and therefore decodes.
  return (v->state & kDESCRIBED) && (v->state & kREQUESTED) && !v->deinterlace && v->input.codec == v->requested.codec &&
         v->input.subformat != F("cpgd");
}

void _QUEUE_BLOCK(MstVideoPrivate* v, u32 flags, const void* data, u32 size, MEMOBJ* block, const QVT* stamp, u32 extra) {
  // A monitor keeps at most one item waiting. Further blocks are dropped, so its display does not
  // fall behind the input.
  if (v->monitor && _WAITING(v) > 0) return;
  MEMOBJ* job = MEM_OBJ_NEW(&v->jobs, sizeof(MstVideoJob), 0);
  if (!job) return;
  auto* j = static_cast<MstVideoJob*>(MEM_OBJ_GET_BASE(job));
  // The worker relies on the zeroes: a meta record left at zero means that the block had no
  // trailer.
  std::memset(j, 0, sizeof *j);
  const u8* base = block ? static_cast<const u8*>(MEM_OBJ_GET_BASE(block)) : nullptr;
  const u32 held = block ? MEM_OBJ_GET_ACTUAL_SIZE(block) : 0;
  const u8* p = static_cast<const u8*>(data);
  // Data inside the given block is kept by reference with its offset, and a null data pointer
  // stands for the block's start. The sum is made in 64 bits so that a large size cannot wrap
  // round and pass the test.
  if (base && (!p || (p >= base && u64(p - base) + size <= held))) {
    j->block = block;
    j->offset = p ? u32(p - base) : 0;
    MEM_OBJ_REFCOUNT_INC(block);
  } else if (p) {
    // bytes pushed without a block of their own are copied
    j->block = MEM_OBJ_NEW(&v->outputs, size, 0);
    if (j->block) std::memcpy(MEM_OBJ_GET_BASE(j->block), p, size), MEM_OBJ_SET_ACTUAL_SIZE(j->block, size);
  }
  // Reached when there was neither data nor block, or no memory for the copy. The job has no block
  // yet, so dropping its one reference is enough.
  if (!j->block) {
    MEM_OBJ_REFCOUNT_DEC(&job);
    return;
  }
  j->byteCount = size;
  if ((flags & kGVR_PUSH_STAMPED) && stamp) j->timeStamp = *stamp;
  j->flags = flags;
  j->extra = extra;
  // The trailer is taken when the block is exactly one meta record longer than the frame and the
  // push says 'meta'. The mark is then cleared, because the compressed frame sent on has no such
  // trailer.
  if (j->offset == 0 && held == size + kMETA_SIZE && extra == F("meta")) {
    std::memcpy(&j->meta, base + size, kMETA_SIZE);
    j->extra = 0;
  }
  if (!_QUEUE_PUT(v, job)) {
    // Also drops the block reference taken above.
    _JOB_RELEASE(job);
    return;
  }
  // Before set-up the item just waits in the queue; the idle call signals for it once the node
  // runs.
  if (v->state & kRUNNING) QV_ASYNC_SEMA_SIGNAL(v->work);
}

void _NEW_DESCRIPTION(MstVideoPrivate* v, const DATADESCRIPTION* d) {
  // the stored input is kept as video whatever socket it came in on
  DATADESCRIPTION in;
  std::memcpy(&in, d, sizeof in);
  in.dataFormat = F("cvid");
  // A repeated, identical description leaves the running codecs alone.
  if ((v->state & kDESCRIBED) && std::memcmp(&v->input, &in, sizeof in) == 0) return;
  v->input = in;
  v->state |= kDESCRIBED;
  if (v->state & kRUNNING) {
    QV_ASYNC_MUTEX_LOCK(v->lock, 0, 0);
    // KILL clears kRUNNING, which makes the next idle call set the node up for the new input.
    _MST_VIDEO_TRANSCODER_KILL(v);
    QV_ASYNC_MUTEX_UNLOCK(v->lock);
  }
  const QVUISERVICES* ui = _UI();
  if (v->window && ui->windowSetTitle && d->name[0]) {
    Str255 title;
    // Pascal string: the length byte is capped at the room behind it.
    const u8 n = std::min<u8>(d->name[0], sizeof d->name - 1);
    title[0] = n;
    std::memcpy(title + 1, d->name + 1, n);
    ui->windowSetTitle(v->window, title);
  }
}

u32 _MST_VIDEO_TRANSCODER_RAW_INPUT(u32 message, GvrSocketDescription*, u32 flags, void* data, u32* size, MEMOBJ* block,
                                    std::uintptr_t refcon, const QVT* stamp, u32 extra) {
  auto* v = reinterpret_cast<MstVideoPrivate*>(refcon);
  // A node being destroyed, or one without a worker, swallows its input: nobody would take the
  // items.
  if (v->quit || !v->worker) return 1;
  if (message == kGVR_MSG_DESCRIPTION && data && (!size || *size >= sizeof(DATADESCRIPTION))) {
    _NEW_DESCRIPTION(v, static_cast<const DATADESCRIPTION*>(data));
  } else if (message == kGVR_MSG_DATA && size) {
    if ((data || block) && _PASSES_THROUGH(v)) {
      GVR_SOCKET* out = _SOCKET(v, kCVID_OUT);
      // The incoming block itself goes out, with its stamp and extra value. kGVR_PUSH_NOW is
      // removed from the sender's flags and the rest is kept.
      if (out) GVR_SOCKET_PUSH_DATA_EXT(out, data, *size, flags & ~u32(kGVR_PUSH_NOW), block, stamp, extra);
      return 1;
    }
    if (*size > 0) _QUEUE_BLOCK(v, flags, data, *size, block, stamp, extra);
  }
  return 1;
}

u32 _MST_VIDEO_TRANSCODER_OUTPUT(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) {
  return 1;
}

// ---- drawing (main thread) ----

// Where the picture goes in the element: scaled to its width, or to its height when that is too
// tall, and centred.
QVRECT _PLACE_IN(const QVRECT& element, const QVRECT& picture) {
  const i32 pw = picture.right - picture.left, ph = picture.bottom - picture.top;
  const i32 ew = element.right - element.left, eh = element.bottom - element.top;
  QVRECT r = picture;
  if (pw > 0 && ph > 0) {
    // A 640 by 480 picture in an element of 320 by 180 first gets height 240, which is too tall;
    // so the height is 180, the width 240, and centring leaves 40 on each side.
    i32 w = ew, h = i32(i64(ph) * ew / pw);
    if (h > eh) h = eh, w = i32(i64(pw) * eh / ph);
    r = QVRECT{0, 0, i16(h), i16(w)};
  }
  DRW_CENTRE_RECT(element, &r);
  return r;
}

void _DRAW(MstVideoPrivate* v) {
  const QVUISERVICES* ui = _UI();
  // The caller holds the node lock, so the picture cannot be torn down or decoded into while it is
  // copied. Missing interface services make this a no-op.
  if (!(v->state & kPICTURE) || !ui->viewCopyPicture) return;
  QVWIND* window = nullptr;
  QVRECT dest{};
  // A display element takes precedence over the node's own window.
  if (v->display) {
    QVRECT element{};
    window = ui->elementWindow ? ui->elementWindow(v->display) : nullptr;
    if (!window || !ui->elementRect || !ui->elementRect(v->display, &element)) return;
    dest = _PLACE_IN(element, v->pictureRect);
  } else if (v->window) {
    window = v->window;
    i16 w = 0, h = 0;
    if (!ui->viewSize || !ui->viewSize(window, &w, &h)) return;
    // The node's own window is filled completely, without keeping the shape; set-up has asked for
    // it to match the output's size.
    dest = QVRECT{0, 0, h, w};
  } else {
    return;
  }
  const OS_SURFACE* pixels = OS_IMGPICT_AS_SURFACE(v->picture, &v->drawScratch);
  if (pixels) ui->viewCopyPicture(window, pixels, &v->pictureRect, &dest);
}

void _MST_VIDEO_TRANSCODER_IDLE(MstVideoPrivate* v) {
  if (!(v->state & (kRUNNING | kFAILED))) {
    _MST_VIDEO_TRANSCODER_SETUP(v);
    // Items queued before the node ran were not signalled, so the worker gets one signal for each
    // now.
    if (v->state & kRUNNING)
      for (u16 n = _WAITING(v); n > 0; --n) QV_ASYNC_SEMA_SIGNAL(v->work);
  }
  // Two waiting items still give 0, three give 1. The inputs are registered to drop on overflow.
  const u32 overflow = _WAITING(v) > kMAX_WAITING ? 1 : 0;
  for (u16 at : {kDV_IN, kMPEG_IN, kCVID_IN})
    if (GVR_SOCKET* s = _SOCKET(v, at)) GVR_SOCKET_SET_PROPERTY(s, kGVR_PROP_OVERFLOW, overflow, nullptr);
  if (!v->monitor) {
    // If the worker holds the lock, the pending flag stays set and the next pass tries again.
    if (!__atomic_load_n(&v->picturePending, __ATOMIC_ACQUIRE) || !QV_ASYNC_MUTEX_LOCK(v->lock, 1, 0)) return;
    _DRAW(v);
    // Cleared under the lock under which the worker sets it, so a frame decoded after this drawing
    // is not forgotten.
    __atomic_store_n(&v->picturePending, u8(0), __ATOMIC_RELEASE);
    QV_ASYNC_MUTEX_UNLOCK(v->lock);
    return;
  }
  if (!v->pictureBuffer || !QV_ASYNC_MUTEX_LOCK(v->lock, 1, 0)) return;
  if (MEM_OBJ_TEST_REFCON(v->pictureBuffer, kDONE, kCOPY)) {
    _DRAW(v);
    // The token is freed even if _DRAW had nowhere to draw; otherwise the worker would wait for it
    // indefinitely.
    MEM_OBJ_SET_REFCON(v->pictureBuffer, kFREE);
    QV_ASYNC_SEMA_SIGNAL(v->freed);
  }
  QV_ASYNC_MUTEX_UNLOCK(v->lock);
}

// ---- the monitor window ----

u32 _MST_VIDEO_TRANSCODER_WINDOW_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                                      void*) {
  const QVUISERVICES* ui = _UI();
  switch (message) {
    case 18:
    case 22:
      return 0;
    case 3:
      // The window is hidden and not closed: the node keeps its pointer until _DESTROY closes it.
      if (ui->windowHide) ui->windowHide(window);
      return 0;
    default:
      return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
  }
}

// ---- the entry ----

void _REGISTER(MST_TRANSCODER* node, bool monitor) {
  const char* name = monitor ? "Video Monitor #" : "Video Transcoder #";
  // The order fixes the table positions: dv25, mpeg and cvid become sockets 0, 1 and 2, and the
  // output below becomes 3, matching the position enum.
  for (u32 format : {F("dv25"), F("mpeg"), F("cvid")})
    _MST_NODE_SOCKET(node, {kGVR_INPUT, 0, format, name, nullptr, kGVR_OPTION_DROP_ON_OVERFLOW,
                            _MST_VIDEO_TRANSCODER_RAW_INPUT, true, 0, 0, 0});
  if (!monitor)
    _MST_NODE_SOCKET(node, {kGVR_OUTPUT, 2, F("cvid"), name, nullptr, 0, _MST_VIDEO_TRANSCODER_OUTPUT, false, 0, 0, 0});
}

void _INSTANTIATE(MST_TRANSCODER* node, MstVideoPrivate* v) {
  // Decided first, because the code below and the worker both branch on it.
  v->monitor = node->descriptor.kind == kMST_VIDEO_MONITOR ? 1 : 0;
  __atomic_add_fetch(&gLive, 1, __ATOMIC_ACQ_REL);
  // Pools, semaphores, locks and the monitor's token must exist before the thread starts, since
  // the worker uses them straight away.
  MEM_OBJ_POOL_CREATE(&v->outputs);
  MEM_OBJ_POOL_CREATE(&v->pictures);
  MEM_OBJ_POOL_CREATE(&v->jobs);
  v->work = QV_ASYNC_SEMA_CREATE(0, 1000);
  v->freed = QV_ASYNC_SEMA_CREATE(0, 1000);
  v->lock = QV_ASYNC_MUTEX_CREATE();
  v->queueLock = QV_ASYNC_CRITSECT_CREATE();
  if (v->monitor) {
    v->pictureBuffer = MEM_OBJ_NEW(&v->pictures, 1, 0);
    if (v->pictureBuffer) MEM_OBJ_SET_REFCON(v->pictureBuffer, kFREE);
  }
  if (QV_ASYNC_NEW_THREAD(&v->worker, kQVASYNC_START_PAUSED, _MST_VIDEO_TRANSCODER_THREAD, v,
                          _MST_VIDEO_TRANSCODER_TH_COMPLETION, node))
    QV_ASYNC_THREAD_START(v->worker);
  else
    v->worker = nullptr;
  const QVUISERVICES* ui = _UI();
  if (v->monitor) {
    v->requested.codec = 0;
    v->requested.width = 360;
    v->requested.height = 288;
    v->requested.pixelKind = kOS_PICT_32BIT;
    v->state |= kMONITOR_DEFAULTS;
    QVRECT r{};
    // An element given before instantiation is used for display, and no window is opened.
    if (v->display) {
      if (ui->elementRect && ui->elementRect(v->display, &r))
        v->requested.width = i16(r.right - r.left), v->requested.height = i16(r.bottom - r.top);
      return;
    }
    if (!ui->windowNewExt) return;
    v->window = ui->windowNewExt(kMONITOR_LAYOUT, kMONITOR_FLAGS, _MST_VIDEO_TRANSCODER_WINDOW_HOOK, v, 0);
    if (!v->window) return;
    // The octal \015 is the Pascal length byte: 13 characters.
    if (ui->windowSetTitle) ui->windowSetTitle(v->window, reinterpret_cast<ConstStringPtr>("\015Video Monitor"));
    if (ui->windowShow) ui->windowShow(v->window);
    return;
  }
  // A description set before instantiation wins over the defaults below.
  if (v->state & kREQUESTED) return;
  v->requested.dataFormat = F("cvid");
  v->requested.subformat = F("qtvi");
  v->requested.codec = F("rpza");
  v->requested.width = 360;
  v->requested.height = 288;
  v->requested.pixelKind = kOS_PICT_16BIT;
  v->state |= kREQUESTED;
}

// Ends the node. Its worker may be in the middle of an item: the lock waits for it, so the
// sockets never go while it pushes.
u8 _DESTROY(MST_TRANSCODER* node, MstVideoPrivate* v) {
  // quit is set before the signals, so a worker woken by either semaphore sees it. Both are
  // signalled because it may be waiting for work or for the picture.
  __atomic_store_n(&v->quit, 1, __ATOMIC_RELEASE);
  if (v->work) QV_ASYNC_SEMA_SIGNAL(v->work);
  if (v->freed) QV_ASYNC_SEMA_SIGNAL(v->freed);
  if (v->lock) QV_ASYNC_MUTEX_LOCK(v->lock, 0, 0);
  _MST_NODE_UNREGISTER_ALL(node);
  if (v->lock) QV_ASYNC_MUTEX_UNLOCK(v->lock);
  const QVUISERVICES* ui = _UI();
  if (v->window && ui->windowClose) ui->windowClose(v->window);
  v->window = nullptr;
  // The result tells the caller who frees the record: 0 leaves it to the worker's completion, 1 to
  // the caller.
  if (v->worker) return 0;  // the worker's completion frees the node
  // never instantiated, or no worker could be made: nothing will free it but the registry
  if (v->work) _RELEASE_ALL(v);
  return 1;
}

u8 _SET_PROPERTY(MstVideoPrivate* v, u32 property, std::uintptr_t value) {
  // A result of 0 does not show that a property is unknown: 'DISp', 'opqs' and 'opqt' store their
  // value and answer 0 as well.
  switch (property) {
    case F("DESC"):
      if (!value) return 0;
      std::memcpy(&v->requested, reinterpret_cast<const void*>(value), sizeof(DATADESCRIPTION));
      v->state |= kREQUESTED;
      return 1;
    case F("DISp"):
      v->display = reinterpret_cast<QVELEMENT*>(value);
      return 0;
    case F("mlok"):
      v->locked = 1;
      return 1;
    case F("thrp"):
      v->through = 1;
      return 1;
    case F("opqs"):
      if (value) {
        u16 n;
        std::memcpy(&n, reinterpret_cast<const void*>(value), sizeof n);
        // A length of 6000 is stored as 5000, the size of the settings array.
        v->settingsLength = std::min<u16>(n, kMAX_STORED_SETTINGS);
      }
      return 0;
    case F("opqt"):
      // Copies as many bytes as 'opqs' announced, so that property must come first; without it
      // nothing is copied.
      if (value) std::memcpy(v->settings, reinterpret_cast<const void*>(value), v->settingsLength);
      return 0;
    default:
      return 0;
  }
}

u8 _ENTRY(MST_TRANSCODER* node, u16 message, MstNodeDescriptor* descriptor, void* priv, std::uintptr_t value,
          u32 property, bool monitor) {
  auto* v = static_cast<MstVideoPrivate*>(priv);
  switch (message) {
    case kMST_MSG_DESCRIBE:
      return _MST_NODE_DESCRIBE(descriptor, monitor ? "Video Monitor" : "Video Transcoder",
                                monitor ? kMST_VIDEO_MONITOR : kMST_VIDEO_TRANSCODER, sizeof(MstVideoPrivate));
    case kMST_MSG_REGISTERED:
      v->node = node;
      // The kind is read from the descriptor and not from the monitor argument, because the
      // monitor's entry forwards this message through the transcoder's.
      _REGISTER(node, descriptor->kind == kMST_VIDEO_MONITOR);
      return 1;
    case kMST_MSG_INSTANTIATE:
      _INSTANTIATE(node, v);
      return 1;
    case kMST_MSG_IDLE:
      if (v->worker) _MST_VIDEO_TRANSCODER_IDLE(v);
      return 1;
    case kMST_MSG_DESTROY:
      return _DESTROY(node, v);
    case kMST_MSG_SET_PROPERTY:
      return _SET_PROPERTY(v, property, value);
    default:
      return 0;
  }
}

}  // namespace

bool _MST_VIDEO_TRANSCODER_IMAGE_DESC(const DATADESCRIPTION* input, OS_IMAGEDESC* out) {
  if (!input || !out) return false;
  // Stored settings are taken as a complete image description; failing to parse them is an error
  // and does not fall back to the one built below.
  if (input->settingsLength > 0) {
    const u32 n = std::min<u32>(input->settingsLength, sizeof input->settings);
    if (!OS_IMAGEDESC_PARSE(input->settings, n, out)) return false;
    out->dataSize = 0;
    return true;
  }
  OS_IMAGEDESC d{};
  d.size = kOS_IMAGEDESC_SIZE;
  d.codecType = input->codec;
  // For these DV subformats the codec follows from the subformat and replaces the one in the
  // description.
  if (input->subformat == F("dp25")) d.codecType = F("dvpp");
  if (input->subformat == F("dp26") || input->subformat == F("sd60")) d.codecType = F("dvc ");
  if (input->subformat == F("sd50")) d.codecType = F("dvcp");
  d.version = 1;
  d.vendor = F("appl");
  d.spatialQuality = 768;
  d.width = input->width;
  d.height = input->height;
  // 16.16 fixed point: 0x0048 is 72 pixels per inch.
  d.hRes = d.vRes = 0x00480000;
  d.frameCount = 1;
  static const char kName[] = "DV - PAL";
  // Pascal string again: sizeof counts the closing zero, so the length is 9 - 1 = 8.
  d.name[0] = sizeof kName - 1;
  std::memcpy(d.name + 1, kName, sizeof kName - 1);
  d.depth = 24;
  d.clutId = -1;
  *out = d;
  return true;
}

u32 _MST_VIDEO_TEST_PICTURE_STATE(const MST_TRANSCODER* node) {
  if (!node || !node->priv) return 0;
  auto* v = reinterpret_cast<MstVideoPrivate*>(node->priv);
  // A transcoder has no picture token and reports 0.
  return v->pictureBuffer ? MEM_OBJ_GET_REFCON(v->pictureBuffer) : 0;
}

u32 _MST_VIDEO_TEST_LIVE() { return __atomic_load_n(&gLive, __ATOMIC_ACQUIRE); }

MST_NODE_ENTRY(_MST_VIDEO_TRANSCODER) {
  (void)refcon;
  return _ENTRY(node, message, descriptor, priv, value, property, false);
}

MST_NODE_ENTRY(_MST_VIDEO_MONITOR) {
  (void)refcon;
  // Describing is where the two kinds must differ by entry. Later messages share the transcoder's
  // entry, which finds the kind in the node's descriptor.
  if (message == kMST_MSG_DESCRIBE) return _ENTRY(node, message, descriptor, priv, value, property, true);
  return _MST_VIDEO_TRANSCODER(node, message, descriptor, priv, refcon, value, property);
}
