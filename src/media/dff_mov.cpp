// The movie file reader's path through the movie layer: a movie opened as a movie object and
// described from its tracks, whole video samples read into pooled blocks with the movie's sound
// extracted as 48 kHz 16-bit stereo and written into each DV frame's audio blocks (so that any DV
// movie comes out as a DV frame stream with sound), and the writer of one-video-track movies whose
// samples are added as they come and which is saved when the object closes.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/mem_obj.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_file.h"
#include "framework/qvd.h"
#include "framework/smpte.h"
#include "media/def.h"
#include "media/dff_formats.h"
#include "media/dv_std.h"
#include "media/qt.h"
#include "media/qt_moviea.h"
#include "platform/os_alias.h"
#include "platform/os_movie.h"
#include "platform/os_movie_audio.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

constexpr u32 kSLOT = kDV_FRAME_625;      // bytes of a DV sample slot
constexpr u32 kPROBE = 576000;            // the first DV sample is read into this much
constexpr u32 kAUDIO_DATA = 65000;        // the extraction's buffer
constexpr u32 kAUDIO_RATE = 48000;
constexpr u64 kFLUSH_BYTES = 32u << 20;   // written samples kept in memory before they go to the file

// The reader's and writer's state (dff->movie).
struct MovState {
  u64 lastAudioFrame = 0;
  u8 audioRead = 0;              // none read yet: the first read positions the sound
  std::vector<u8> imageDescription;  // writing: of the video written
  OS_MOVIE_AUDIO* extraction = nullptr;
  OS_AUDIO_BUFFER_LIST* bufferList = nullptr;  // its data follows the list in the same block
  QT_MOVIE* qt = nullptr;
  OS_MOVIE_FILES* files = OS_MOVIE_FILES_NEW();
  u64 pendingBytes = 0;          // writing: added since the last save
  u32 rateNum = 25, rateDen = 1;
  u8 cadence = 0;                // position in the five-frame sound cadence of 525/60
  u8 hasSound = 0;
  u8 writing = 0;
};

MovState* _STATE(DFF* dff) { return static_cast<MovState*>(dff->movie); }

std::string _NAME(const QVFSSPEC* spec) {
  return std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
}

void _LOG(const char* text, i32 code, const QVFSSPEC* spec) {
  QV_CORE_MESSAGE_C(text, code, _NAME(spec).c_str(), "DFF", 0, 0);
}

// The frame rate of the object's time-code format as a ratio (25/1, 30000/1001, ...).
void _TIMEBASE(const DFF* dff, u32* num, u32* den) {
  u32 n = 0, d = 0;
  if (DEF_DATAFORMATS_TIMEBASE_INFO(dff->tcFormat, nullptr, nullptr, &n, &d) && n && d) {
    *num = n, *den = d;
    return;
  }
  *num = u32(gFPS.load() ? gFPS.load() : 25), *den = 1;
}

bool _IS_DV(u32 codec) {
  static constexpr u32 kDV[] = {F("AVdv"), F("dvcp"), F("dvpp"), F("dv5n"), F("dv5p"), F("dv1n"),
                                F("dv1p"), F("dvhp"), F("dvh6"), F("dvh5"), F("dvc ")};
  return std::find(std::begin(kDV), std::end(kDV), codec) != std::end(kDV);
}

// 525/60 codecs take 1602 sound frames a frame on average (1600 on the first of each five).
bool _IS_525(u32 codec) {
  return codec == F("dvc ") || codec == F("dvh6") || codec == F("dvhp") || codec == F("dv1n") || codec == F("dv5n");
}

// One sample of a track read into out (at most max bytes); its size, or -1 on any failure.
i64 _READ_SAMPLE(MovState* s, const OS_MOVIE_TRACK& t, size_t index, u8* out, u32 max) {
  if (index >= t.samples.size()) return -1;
  const OS_MOVIE_SAMPLE sample = t.samples[index];
  if (sample.size > max) return -1;
  return OS_MOVIE_FILES_READ(s->files, &t, &sample, sample.size, out) ? i64(sample.size) : -1;
}

// DV audio carried in the video frames ('vdva'): the frame's own samples as 16-bit stereo.
bool _DV_AUDIO_DECODE(const u8* sample, u32 size, std::vector<i16>* out, u16* channels, u32* rate) {
  DATADESCRIPTION fd{};
  if (!DV_STD_FRAME2DATADESCRIPTION(sample, size, &fd) || !fd.samplesPerFrame) return false;
  std::vector<u8> frame(sample, sample + size);
  std::vector<u16> be(size_t(fd.samplesPerFrame) * 2, 0);
  DATADESCRIPTION ad{};
  DV_STD_EXTRACT_AUDIO_SAMPLES(false, frame.data(), size, be.data(), nullptr, nullptr, &fd, &ad);
  out->resize(be.size());
  for (size_t i = 0; i < be.size(); i++) {
    const u8* p = reinterpret_cast<const u8*>(&be[i]);
    (*out)[i] = i16(u16(p[0] << 8 | p[1]));
  }
  *channels = 2;
  *rate = fd.sampleRate >> 16;
  return *rate != 0;
}

void _RELEASE(MovState* s) {
  OS_MOVIE_AUDIO_END(&s->extraction);
  MEM_DISPOSE_PTR(reinterpret_cast<void**>(&s->bufferList));
  OS_MOVIE_FILES_DISPOSE(&s->files);
  if (s->qt) QT_MOVIE_DISPOSE(&s->qt);
  delete s;
}

// The first sample description of a video track into the description; true when the track
// becomes the one read.
bool _DESCRIBE_VIDEO(DFF* dff, MovState* s, const OS_MOVIE_TRACK& t) {
  DATADESCRIPTION& d = dff->description;
  if (t.description.size() < 36) return false;
  const u8* sd = t.description.data();
  d.codec = OS_BE32(sd + 4);
  d.width = i16(OS_BE16(sd + 32));
  d.height = i16(OS_BE16(sd + 34));
  d.pixelKind = 32;
  // The media's frames per second: its time scale over a frame's duration.
  const u32 frameDuration = t.samples.empty() ? 1 : std::max<u32>(t.samples[0].duration, 1);
  d.frameRate = f32(f64(t.timeScale) / frameDuration);
  const u32 first = t.samples.empty() ? 0 : t.samples[0].size;
  if (!_IS_DV(d.codec)) {
    if (t.description.size() <= sizeof d.settings) {
      d.settingsLength = u16(t.description.size());
      std::memcpy(d.settings, sd, t.description.size());
    }
    d.bytesPerFrame = d.bytesPerSample = first;
    return true;
  }
  std::vector<u8> probe(kPROBE, 0);
  const i64 got = _READ_SAMPLE(s, t, 0, probe.data(), kPROBE);
  DATADESCRIPTION dv = d;
  if (got <= 0 || !DV_STD_FRAME2DATADESCRIPTION(probe.data(), u32(got), &dv)) {
    d.bytesPerFrame = d.bytesPerSample = first;
    return false;
  }
  d.codec = dv.codec;
  _DFF_ADD_DATAFORMAT(dff, F("dv25"), dv.flags, u32(got), 1, &dv);
  // Every DV slot is a 625/50 frame's size; larger frames (DVCPRO 50, HD) take their own.
  d.bytesPerFrame = d.bytesPerSample = std::max(kSLOT, dv.bytesPerFrame);
  return true;
}

void _BEGIN_SOUND(DFF* dff, MovState* s, OS_MOVIE* model) {
  DATADESCRIPTION& d = dff->description;
  _DFF_ADD_DATAFORMAT(dff, F("radi"), 12, 0, 1, nullptr);
  d.audioEncoding = F("twos");
  d.channels = 2;
  d.bitsPerSample = 16;
  d.sampleRate = kAUDIO_RATE << 16;
  d.samplesPerFrame = _IS_525(d.codec) ? 1602 : 1920;
  d.audioBytesPerFrame = d.samplesPerFrame * 4;
  OS_MOVIE_AUDIO_SET_DECODER(F("vdva"), _DV_AUDIO_DECODE);
  const i16 err = OS_MOVIE_AUDIO_BEGIN(model, nullptr, &s->extraction);
  if (err) {
    _LOG("[DFF QT] Audio Extraction Error", err, &dff->file);
    return;
  }
  const OS_MOVIE_AUDIO_FORMAT pcm{kAUDIO_RATE, 2, 16, true};
  OS_MOVIE_AUDIO_SET_FORMAT(s->extraction, &pcm);
}

// The data references of a track: false when one names a file that is not there (logged).
bool _CHECK_DATAREFS(DFF* dff, const OS_MOVIE_TRACK& t) {
  bool ok = true;
  for (size_t r = 1; r <= t.dataRefs.size() && r <= 0x7FFF; r++) {
    QVFSSPEC spec = dff->file;
    if (_QT_MOVIE_ANALYZE_GET_DATAREF(&t, i16(r), &spec, nullptr, 1)) continue;
    // The entry names the file the alias was made for, where the record says which.
    OS_ALIAS_INFO info;
    const OS_MOVIE_DATAREF& ref = t.dataRefs[r - 1];
    if (OS_ALIAS_PARSE(ref.data.data(), ref.data.size(), &info) && !info.fileName.empty() &&
        info.fileName.size() < sizeof spec.name) {
      spec.name[0] = u8(info.fileName.size());
      std::memcpy(spec.name + 1, info.fileName.data(), info.fileName.size());
    }
    _LOG("[DFF QT] Missing Referencefile", -1, &spec);
    ok = false;
  }
  return ok;
}

void _READ_DONE(std::uintptr_t cookie, std::uintptr_t blockArg, std::uintptr_t bytes, std::uintptr_t) {
  auto* block = reinterpret_cast<MEMOBJ*>(blockArg);
  auto* dff = static_cast<DFF*>(QV_ASYNC_FIND_COOKIE(QVCOOKIE(cookie)));
  if (!dff) {
    if (block) MEM_OBJ_REFCOUNT_DEC(&block);
    return;
  }
  _DFF_FILE_READ_MSG(nullptr, kQV_FSFILE_EV_READ, block ? MEM_OBJ_GET_BASE(block) : nullptr, u32(bytes),
                     std::uintptr_t(block), 0, dff);
}

void _WRITE_DONE(std::uintptr_t cookie, std::uintptr_t data, std::uintptr_t bytes, std::uintptr_t failed) {
  auto* dff = static_cast<DFF*>(QV_ASYNC_FIND_COOKIE(QVCOOKIE(cookie)));
  if (!dff) return;
  if (failed)
    _DFF_CALL_HOOK(dff, kDFF_EV_WRITTEN, data, 0, 0, 0, -1, bytes);
  else
    _DFF_CALL_HOOK(dff, kDFF_EV_WRITTEN, data, u32(bytes), u32(u64(bytes) >> 32), 0, 0, bytes);
}

// Fills a frame slot's audio blocks with the sound of frame f.
void _MUX_SOUND(DFF* dff, MovState* s, u64 f, u8* slot, u32 slotBytes) {
  const DATADESCRIPTION& d = dff->description;
  const u64 t48 = f * s->rateDen * kAUDIO_RATE / s->rateNum;
  if (s->extraction && (!s->audioRead || f != s->lastAudioFrame + 1))
    OS_MOVIE_AUDIO_SET_TIME(s->extraction, t48, kAUDIO_RATE);
  s->lastAudioFrame = f;
  s->audioRead = 1;
  u32 frames = d.samplesPerFrame;
  if (frames <= 1604) {
    // 48 kHz at 29.97 fps is 8008 sample frames in five video frames: 1600 and four of 1602.
    if (s->cadence == 0 && frames >= 2) frames -= 2;
    s->cadence = u8((s->cadence + 1) % 5);
  }
  if (!s->bufferList)
    s->bufferList = static_cast<OS_AUDIO_BUFFER_LIST*>(MEM_NEW_PTR(sizeof(OS_AUDIO_BUFFER_LIST) + kAUDIO_DATA, 0));
  u32 flags = 0;
  i16 err = -1;
  if (s->extraction && s->bufferList) {
    OS_AUDIO_BUFFER& b = s->bufferList->buffers[0];
    s->bufferList->count = 1;
    b.channels = 2;
    b.bytes = kAUDIO_DATA;
    b.data = reinterpret_cast<u8*>(s->bufferList) + sizeof(OS_AUDIO_BUFFER_LIST);
    err = OS_MOVIE_AUDIO_FILL(s->extraction, &frames, s->bufferList, &flags);
  }
  if (err || (flags & kOS_MOVIE_AUDIO_COMPLETE)) {
    DV_STD_SILENCE_AUDIO_SAMPLES(false, slot, slotBytes);
    return;
  }
  DV_STD_MUX_AUDIO_SAMPLES(slot, slotBytes, static_cast<const u16*>(s->bufferList->buffers[0].data), d.sampleRate, d.channels,
                           d.bitsPerSample, true, i16(frames));
}

}  // namespace

bool _DFF_MOV_OPEN(DFF* dff) {
  if (!dff) return false;
  auto* s = new (std::nothrow) MovState();
  if (!s) return false;
  s->qt = QT_MOVIE_OPEN(&dff->file, kQT_OPEN_RESOLVE);
  OS_MOVIE* model = QT_MOVIE_MODEL(s->qt);
  if (!model) {
    _RELEASE(s);
    return false;
  }
  dff->movie = s;
  _TIMEBASE(dff, &s->rateNum, &s->rateDen);
  DATADESCRIPTION& d = dff->description;
  d.size = kDFF_DESC_SIZE;
  d.baseKind = F("muxd");
  d.dataFormat = F("movi");
  d.subformat = F("movi");
  u64 frames = QT_GETMOVIE_VIDEO_FRAMECOUNT(model->timeScale, OS_MOVIE_DURATION(model));
  if (!frames && OS_MOVIE_DURATION(model)) frames = 1;
  const u32 total = frames > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(frames);
  d.sampleCount = total;
  QVD_MAKE_FROM_FRAMES(&d.duration, total);
  bool refsOk = true;
  for (size_t i = 0; i < model->tracks.size(); i++) {
    const OS_MOVIE_TRACK& t = model->tracks[i];
    const u32 h = t.handler;
    if (h == F("MPEG") || h == F("m2v ") || h == F("vide")) d.flags |= kDFF_DESC_VIDEO;
    if (h == F("musi") || h == F("soun")) d.flags |= 1u << 1;
    if (h == F("tmcd")) {
      d.flags |= kDFF_DESC_TIMECODE;
      if (s->qt->timeCodeTrack < 0) s->qt->timeCodeTrack = i32(i);
      u8 hmsf[4];
      if (OS_MOVIE_TIMECODE_AT(model, i, 0, hmsf)) std::memcpy(dff->presetTC, hmsf, 4);
    }
    if (!_CHECK_DATAREFS(dff, t)) refsOk = false;
    if (h == F("vide") && s->qt->videoTrack < 0 && _DESCRIBE_VIDEO(dff, s, t)) {
      s->qt->videoTrack = i32(i);
    }
    if (h == F("soun") && s->qt->soundTrack < 0) s->hasSound = 1;
  }
  d.dataSize = d.sampleCount * d.bytesPerSample;
  if (!refsOk) {
    _DFF_MOV_DISPOSE(dff);
    return false;
  }
  if (s->hasSound) _BEGIN_SOUND(dff, s, model);
  return true;
}

bool _DFF_MOV_READ_SAMPLES(DFF* dff, u64 first, u64 count) {
  MovState* s = dff ? _STATE(dff) : nullptr;
  if (!s || s->writing || !count) return false;
  const u64 per = dff->description.bytesPerSample;
  if (!per || count > 0xFFFFFFFFull / per) return false;
  MEMOBJ* block = MEM_OBJ_NEW(&dff->pool, u32(count * per), (dff->flags & kDFF_LOCKED_BLOCKS) ? u32(kMEMOBJ_HARDWIRE) : 0u);
  if (!block) return false;
  OS_MOVIE* model = QT_MOVIE_MODEL(s->qt);
  auto* base = static_cast<u8*>(MEM_OBJ_GET_BASE(block));
  const i32 vt = s->qt->videoTrack;
  for (u64 i = 0; i < count && block; i++) {
    const u64 f = first + i;
    u8* slot = base + i * per;
    bool ok = model && vt >= 0 && size_t(vt) < model->tracks.size();
    if (ok) {
      const OS_MOVIE_TRACK& t = model->tracks[size_t(vt)];
      // The frame's time in the media's scale; the edit that places the media decides where it starts.
      u64 media = u64((unsigned __int128)f * s->rateDen * t.timeScale / s->rateNum);
      if (!t.edits.empty() && t.edits[0].mediaTime > 0) media += u64(t.edits[0].mediaTime);
      size_t index = 0;
      const i64 got = t.samples.find(media, &index) ? _READ_SAMPLE(s, t, index, slot, u32(per)) : -1;
      ok = got > 0;
      if (ok && u64(got) < per) std::memset(slot + got, 0, size_t(per - u64(got)));
    }
    if (!ok) {
      MEM_OBJ_REFCOUNT_DEC(&block);
      break;
    }
    if (s->hasSound) _MUX_SOUND(dff, s, f, slot, u32(per));
  }
  const u64 bytes = block ? count * per : 0;
  if (!QV_ASYNC_NEW_DEFERRED_CALLBACK(0, dff->cookie, std::uintptr_t(block), std::uintptr_t(bytes), 0, _READ_DONE))
    _READ_DONE(dff->cookie, std::uintptr_t(block), std::uintptr_t(bytes), 0);
  return true;
}

bool _DFF_MOV_CREATE(DFF* dff) {
  if (!dff) return false;
  if (dff->movie) return true;
  auto* s = new (std::nothrow) MovState();
  if (!s) return false;
  s->writing = 1;
  s->qt = QT_MOVIE_NEW(&dff->file, kQT_OPEN_STORAGE);
  OS_MOVIE* model = QT_MOVIE_MODEL(s->qt);
  if (!model) {
    _LOG("[DFF QT] Movie Create Error", QT_GET_MOVIES_ERROR(), &dff->file);
    _RELEASE(s);
    return false;
  }
  dff->movie = s;
  const DATADESCRIPTION& d = dff->description;
  if (!(d.flags & kDFF_DESC_VIDEO)) return true;
  // Frames at the format's exact rate: 30000 units a second and 1001 a frame for 29.97.
  _TIMEBASE(dff, &s->rateNum, &s->rateDen);
  model->timeScale = s->rateNum;
  // The codec settings when they are a stored image description of the codec, else one made.
  const u16 n = std::min<u16>(d.settingsLength, sizeof d.settings);
  if (n >= 86 && OS_BE32(d.settings) == n && (!d.codec || OS_BE32(d.settings + 4) == d.codec))
    s->imageDescription.assign(d.settings, d.settings + n);
  else if (d.codec)
    s->imageDescription = OS_MOVIE_VIDEO_DESCRIPTION(d.codec, u16(d.width), u16(d.height));
  if (s->imageDescription.size() >= 48) OS_SET32(s->imageDescription.data() + 44, 0);
  s->qt->videoTrack = i32(OS_MOVIE_ADD_TRACK(model, F("vide"), s->rateNum, u16(d.width), u16(d.height),
                                             s->imageDescription));
  return true;
}

bool _DFF_MOV_ADD_SAMPLES(DFF* dff, u32, u32, u32, u32, const void* data, u32 bytesLo, u32 bytesHi, MEMOBJ* block) {
  if (!dff) return false;
  MovState* s = _STATE(dff);
  if (!data && block) data = MEM_OBJ_GET_BASE(block);
  const u64 bytes = u64(bytesLo) | (u64(bytesHi) << 32);
  OS_MOVIE* model = s ? QT_MOVIE_MODEL(s->qt) : nullptr;
  bool ok = model && s->writing && data && !s->imageDescription.empty() && s->qt->videoTrack >= 0 && bytes &&
            bytes <= 0xFFFFFFFFull;
  if (ok) {
    dff->writePosition++;
    OS_SET32(s->imageDescription.data() + 44, u32(bytes));
    try {
      OS_MOVIE_ADD_SAMPLE(model, size_t(s->qt->videoTrack), data, u32(bytes), s->rateDen);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (ok) {
    dff->description.sampleCount++;
    dff->bytesWritten += bytes;
    dff->dataWritten = 1;
    // A long recording does not stay in memory: what was added goes to the file now and then.
    s->pendingBytes += bytes;
    if (s->pendingBytes >= kFLUSH_BYTES) {
      s->pendingBytes = 0;
      if (!QT_MOVIE_SAVE(s->qt)) ok = false;
    }
  }
  if (dff->hook && !QV_ASYNC_NEW_DEFERRED_CALLBACK(0, dff->cookie, std::uintptr_t(data), std::uintptr_t(bytes),
                                                   ok ? 0 : 1, _WRITE_DONE))
    _WRITE_DONE(dff->cookie, std::uintptr_t(data), std::uintptr_t(bytes), ok ? 0 : 1);
  return ok;
}

bool _DFF_MOV_DISPOSE(DFF* dff) {
  MovState* s = dff ? _STATE(dff) : nullptr;
  if (!s) return false;
  dff->movie = nullptr;
  OS_MOVIE* model = QT_MOVIE_MODEL(s->qt);
  if (s->writing && model) {
    const i32 vt = s->qt->videoTrack;
    if (vt >= 0 && size_t(vt) < model->tracks.size()) {
      OS_MOVIE_TRACK& t = model->tracks[size_t(vt)];
      const u64 media = OS_MOVIE_MEDIA_DURATION(&t);
      if (media && t.edits.empty())
        OS_MOVIE_ADD_EDIT(model, size_t(vt), media * model->timeScale / t.timeScale, 0, 0x10000);
    }
    if (!QT_MOVIE_SAVE(s->qt)) {
      const i16 err = QT_GET_MOVIES_ERROR();
      dff->closeError = err ? err : -1;
    }
  }
  _RELEASE(s);
  return true;
}
