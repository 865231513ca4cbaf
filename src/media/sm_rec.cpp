// The sound recorder: an audio capture connected to a stream-to-file node on the built-in stream
// router, held as a clip of the sound layer. The capture runs from the open; the node writes only
// while its 'Enab' byte is 1. Everything here runs on the main thread; the samples travel from the
// capture's completion thread through the router's queued pushes to the writer.
//
// A finish waits (a few seconds at most) until the writer has closed its file before it describes
// it, so that the length it answers and the file a reopen plays are the whole recording, header
// and all.
#include "media/sm_rec.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_file.h"
#include "media/sm_clip.h"

using namespace sm_internal;

namespace {

const SM_REC_STREAMS* gSTREAMS = nullptr;

constexpr u16 kWRITER_KIND = 11;  // the stream-to-file node
constexpr u64 kCLOSE_WAIT_US = 5000000;

void _REC_LOG(const char* where, ConstStringPtr name) { _SM_LOG(where, -1, name); }

u8 _ENABLE(Clip* c, u8 on) {
  return gSTREAMS && c->writer && gSTREAMS->setProperty(c->writer, FOURCC("Enab"), std::uintptr_t(&on));
}

// The capture stopped and closed; the writer is off by then, so that no block follows.
void _CAPTURE_END(Clip* c) {
  c->recording = 0;
  if (!c->capture || !gSTREAMS) return;
  gSTREAMS->captureStop(c->capture);
  gSTREAMS->captureKill(&c->capture);
  c->capture = nullptr;
}

// The writers' closes a finish waits for are told by number, so that a writer that closes after
// its wait gave up cannot be taken for a later one.
std::uintptr_t gWAITING = 0, gCLOSED = 0;
void _SYNC_CLOSED(i32, std::uintptr_t refcon) { gCLOSED = refcon; }

// Runs the fabric's and the file layer's idle work until the writer has closed its file.
bool _WAIT_WRITER_CLOSED(Clip* c) {
  if (!gSTREAMS || !c->writer) return false;
  const std::uintptr_t me = ++gWAITING;
  gSTREAMS->setProperty(c->writer, FOURCC("COMR"), me);
  gSTREAMS->setProperty(c->writer, FOURCC("COMc"), std::uintptr_t(&_SYNC_CLOSED));
  c->writer = 0;
  _CAPTURE_END(c);  // its socket goes, and with its last connection the writer node
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kCLOSE_WAIT_US);
  auto closed = [me] { return gCLOSED == me; };
  while (!closed()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      _REC_LOG("[SM] File Writer did not close", c->spec.name);
      return false;
    }
    gSTREAMS->pass();
    _QV_FS_FILE_IDLE(nullptr);
    _QV_ASYNC_IDLE(nullptr);
    if (!closed()) std::this_thread::yield();
  }
  return true;
}

// The recording's name: the file name in double quotes and the word Capture.
void _NAME(const QVFSSPEC* file, Str255 out) {
  const u8 n = std::min<u8>(file->name[0], 255 - 10);
  out[0] = 0;
  out[++out[0]] = '"';
  std::memcpy(out + 1 + out[0], file->name + 1, n);
  out[0] = u8(out[0] + n);
  std::memcpy(out + 1 + out[0], "\" Capture", 9);
  out[0] = u8(out[0] + 9);
}

// Steps 3 to 8 of an open; false (logged) when one fails, the capture then still open.
bool _WIRE(Clip* c, ConstStringPtr name) {
  u16 level = 0, source = 0, destination = 0;
  u32 format = 0;
  if (!gSTREAMS->captureOutput(c->capture, &level, &source, &format)) {
    _REC_LOG("[SM] Can't find ACAP's Socket", name);
    return false;
  }
  const u32 node = gSTREAMS->findNode(kWRITER_KIND, format, &destination);
  if (!node || !destination) {
    _REC_LOG("[SM] Can't find File Writer Socket", name);
    return false;
  }
  if (!gSTREAMS->setCross(source, destination, level)) {
    _REC_LOG("[SM] Can't Set Crosspoint", name);
    return false;
  }
  c->writer = node;
  const u32 type = FOURCC("AIFF");
  gSTREAMS->setProperty(node, FOURCC("FTYP"), std::uintptr_t(&type));
  if (!gSTREAMS->setProperty(node, FOURCC("FSPC"), std::uintptr_t(&c->spec))) {
    _REC_LOG("[SM] Can't Set Property", name);
    return false;
  }
  _ENABLE(c, 0);
  return true;
}

}  // namespace

void SM_REC_SET_STREAMS(const SM_REC_STREAMS* streams) { gSTREAMS = streams; }

bool SM_REC_CONFIG(AcapSettings* settings) {
  return settings && gSTREAMS && gSTREAMS->captureConfig && gSTREAMS->captureConfig(settings);
}

SM_CLIP* SM_REC_OPEN(const QVFSSPEC* file, u32, const AcapSettings* settings, u32, SM_NOTIFY notify, void* refcon) {
  if (const SM_LAYER* layer = _SM_TEST_LAYER())
    return layer->recOpen && file ? layer->recOpen(file, settings, notify, refcon) : nullptr;
  if (!file || !settings || !SM_INIT()) return nullptr;
  Clip* c = _SM_CLIP_NEW(notify, refcon);
  if (!c) return nullptr;
  c->spec = *file;
  MEDIA_INIT_AUDIO_INFO(&c->info);
  Str255 name;
  _NAME(file, name);
  if (gSTREAMS) c->capture = gSTREAMS->captureOpen(settings, u32(std::uintptr_t(c)), name, c);
  if (!c->capture) {
    _REC_LOG("[SM] Can't open ACAP", name);
    _SM_FREE(c);
    return nullptr;
  }
  if (!_WIRE(c, name)) {
    // The writer, if it was connected, goes with the capture's socket; it must not report to us.
    if (c->writer) gSTREAMS->setProperty(c->writer, FOURCC("COMc"), 0);
    c->writer = 0;
    _CAPTURE_END(c);
    _SM_FREE(c);
    return nullptr;
  }
  c->recording = gSTREAMS->captureStart(c->capture, 1) ? 1 : 0;
  return _S(c);
}

u8 SM_REC_START(SM_CLIP* clip) {
  if (_SM_TEST_LAYER()) return _SM_TEST_LAYER_DO(clip, kSM_DO_REC_START);
  if (!clip || !_C(clip)->recording) return 0;
  Clip* c = _C(clip);
  _ENABLE(c, 1);
  _SM_CALLBACK(c, kSM_REC_STARTED);
  return 1;
}

u8 SM_REC_STOP(SM_CLIP* clip) {
  if (_SM_TEST_LAYER()) return _SM_TEST_LAYER_DO(clip, kSM_DO_REC_STOP);
  if (!clip || !_C(clip)->recording) return 0;
  Clip* c = _C(clip);
  _ENABLE(c, 0);
  _SM_CALLBACK(c, kSM_REC_STOPPED);
  return 1;
}

u32 _SM_REC_ACAP_HOOK(void*, u32 event, u32, u32, u32, std::uintptr_t refcon) {
  Clip* c = reinterpret_cast<Clip*>(refcon);
  if (!c || !c->recording) return 0;
  if (event == kSM_REC_CAPTURE_STARTED) _SM_CALLBACK(c, kSM_REC_STARTED);
  else if (event == kSM_REC_CAPTURE_STOPPING) _SM_CALLBACK(c, kSM_REC_STOPPED);
  return 0;
}

u32 SM_REC_FINISH(SM_CLIP** pclip, u8 reopen) {
  if (!pclip || !*pclip) return 0;
  if (const SM_LAYER* layer = _SM_TEST_LAYER()) {
    if (layer->recFinish) return layer->recFinish(pclip, reopen);
    *pclip = nullptr;
    return 0;
  }
  Clip* c = _C(*pclip);
  _ENABLE(c, 0);
  // The owner asked for the end; the capture's own stop is not told as a writer stop.
  c->recording = 0;
  _WAIT_WRITER_CLOSED(c);
  _CAPTURE_END(c);
  _SM_CALLBACK(c, kSM_REC_FINISHED);
  if (reopen && _SM_OPEN_CLIP(c, &c->spec, 2, 0, 1)) return c->info.frames;
  MEDIA_INIT_AUDIO_INFO(&c->info);
  const u32 frames = SM_INFO(&c->spec, &c->info) == 0 ? c->info.frames : 0;
  _SM_FREE(c);
  *pclip = nullptr;
  return frames;
}

u8 SM_REC_FINISH_ASYNC(SM_CLIP* clip) {
  if (!clip) return 0;
  if (const SM_LAYER* layer = _SM_TEST_LAYER()) {
    if (layer->recFinish) layer->recFinish(&clip, 0);
    return 1;
  }
  Clip* c = _C(clip);
  _SM_UNLINK(c);
  _ENABLE(c, 0);
  c->recording = 0;
  const u32 writer = c->writer;
  c->writer = 0;
  if (writer) {
    gSTREAMS->setProperty(writer, FOURCC("COMR"), std::uintptr_t(c));
    gSTREAMS->setProperty(writer, FOURCC("COMc"), std::uintptr_t(&_SM_REC_FINISH_ASYNC_BC));
  }
  _CAPTURE_END(c);
  if (!writer) _SM_REC_FINISH_ASYNC_BC(0, std::uintptr_t(c));
  return 1;
}

void _SM_REC_FINISH_ASYNC_BC(i32, std::uintptr_t refcon) {
  Clip* c = reinterpret_cast<Clip*>(refcon);
  if (!c) return;
  MEDIA_INIT_AUDIO_INFO(&c->info);
  SM_INFO(&c->spec, &c->info);
  _SM_CALLBACK(c, kSM_CLOSED);
  delete c;
}

void sm_internal::_SM_REC_CLOSE(Clip* c) {
  _ENABLE(c, 0);
  c->recording = 0;
  if (c->writer && gSTREAMS) gSTREAMS->setProperty(c->writer, FOURCC("COMc"), 0);
  c->writer = 0;
  _CAPTURE_END(c);
}
