// The recording wrapper of the wrapped kinds: the essence files, the reference movie that points
// into them, the DV audio split into AIFF files, the time-code file, pre-recording into a ring at
// the start of each file, and the end of the recording.
#include "media/dff_wrapper.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "media/def.h"
#include "media/dff_formats.h"
#include "media/dv_std.h"
#include "platform/os_movie.h"

namespace {

// Runs a multi-file recording behind one owner object. Writes to the owner fan out to the essence
// files, and the bytes those files report become sample references in a movie stored in the
// owner's file. Opening is a chain of events: the files answer, the movie object is made, its
// empty tracks are added, and only then does the owner hear that it is ready. A track gets its
// description when its file first reports bytes. Closing runs the other way: the files close
// first, then the movie is saved and disposed of, and its last event frees the wrapper and ends
// the owner.
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
// No write number reaches this value, so a file with it in liveFrom treats each write as
// pre-recorded until the switch-over sets a real number.
constexpr u64 kNEVER = std::numeric_limits<u64>::max();
constexpr u32 kTMCD_NEGATIVE = 4;  // negative times allowed
constexpr u32 kSTEREO_LEFT = 1, kSTEREO_RIGHT = 2, kCENTRE = 3, kDISCRETE = 0x10000;

void _LOG(const char* text, i32 code, const DFF* dff) {
  std::string name(reinterpret_cast<const char*>(dff->file.name + 1), dff->file.name[0]);
  QV_CORE_MESSAGE_C(text, code, name.c_str(), "DFFW", 0, code < 0 ? 0 : 1);
}

// An empty string means the spec has no host path; _ESSENCE_FOLDER tests for that before it cuts
// the path apart.
std::string _PATH(const QVFSSPEC* spec) {
  std::string p;
  if (!FT_SPEC_TO_HOST_PATH(spec, &p)) p.clear();
  return p;
}

// NULL until the movie object exists and gives out its movie. The tracks and model behind the
// pointer are shared, so callers take m->lock before touching them.
QVQTMOVIE* _MOVIE(DFF_WRAPPER* w) {
  QVQTMOVIE* m = nullptr;
  if (!w->movie || !QV_QT_GET_PROPERTY(w->movie, 6, &m)) return nullptr;
  return m;
}

// Write numbers count from 1. With liveFrom at 1 each write is live; after 40 pre-recorded writes
// the switch-over sets 41, and completions 1 to 40 stay out of the movie and unreported.
bool _LIVE(const DFF_WRAPPER_TRACK* t, u64 write) { return write >= t->liveFrom; }

// ---- the owner's events ----

void _OWNER_FAILED_LATER(std::uintptr_t cookie, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
  // The owner is looked up by cookie because it may have closed between the failure and this later
  // pass.
  auto* owner = static_cast<DFF*>(QV_ASYNC_FIND_COOKIE(QVCOOKIE(cookie)));
  if (owner) _DFF_CALL_HOOK(owner, kDFF_EV_FAILED, 0, 0, 0, 0, -1);
}

// The wrapper has failed: the owner hears event 2 (-1) on a later pass and stays until it closes.
void _FAIL(DFF_WRAPPER* w) {
  w->state = kDFFW_FAILED;
  // When the callback cannot be queued the owner is told at once, so the failure is not lost.
  if (!QV_ASYNC_NEW_DEFERRED_CALLBACK(0, w->owner->cookie, 0, 0, 0, _OWNER_FAILED_LATER))
    _DFF_CALL_HOOK(w->owner, kDFF_EV_FAILED, 0, 0, 0, 0, -1);
}

// The cookie goes first, so that a late movie event finds no wrapper, and the owner is detached
// before the delete, so that its calls see a NULL wrapper.
void _FREE_WRAPPER(DFF_WRAPPER* w) {
  if (w->cookie) QV_ASYNC_UNREGISTER_COOKIE(w->cookie);
  if (w->owner) {
    w->owner->wrapper = nullptr;
    w->owner->hasWrapper = 0;
  }
  delete w;
}

// The end of the recording: the owner's file goes when no movie was ever saved into it (and the
// recording got as far as making essence files), then the owner hears event 5 and is released.
void _END_OWNER(DFF_WRAPPER* w, i32 error, bool now) {
  DFF* owner = w->owner;
  // Worked out before _FREE_WRAPPER, which deletes w; from there on only the local owner may be
  // used.
  const bool drop = !w->saved && w->touched;
  _FREE_WRAPPER(w);
  if (drop && QV_FS_OBJ_EXISTS(&owner->file)) QV_FS_OBJ_DELETE(&owner->file, 0);
  _DFF_END(owner, error, now);
}

// The outcome that counts comes later with the stored event, which sets saved or saveFailed.
bool _SAVE(DFF_WRAPPER* w) {
  if (!w->movie) return false;
  return QV_QT_STORE(w->movie, (w->kind & kDFFW_LOCKED) ? 1 : 0, &w->owner->file);
}

// ---- creation ----

bool _ESSENCE_FOLDER(DFF_WRAPPER* w, std::string* folder, std::string* stem) {
  // For /v/day/clip.mov the folder is /v/day and the stem clip. The kind may then add a subfolder,
  // which is created when missing.
  const std::string path = _PATH(&w->owner->file);
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) return false;
  *folder = path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A dot in first place is part of the name, not an extension: .take stays whole instead of
  // becoming empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  *stem = name;
  const u32 where = w->kind & kDFFW_FOLDER;
  const char* sub = where == kDFFW_FOLDER_MEDIADIR ? "media.dir" : where == kDFFW_FOLDER_MEDIA ? "Media" : nullptr;
  if (!sub) return true;
  QVFSSPEC parent{}, child{};
  u8 pname[64];
  // The child lookup takes a length-prefixed name, so the count goes into byte 0 and the text has
  // no terminator.
  pname[0] = u8(std::strlen(sub));
  std::memcpy(pname + 1, sub, pname[0]);
  if (!FT_SPEC_FROM_HOST_PATH(*folder, &parent, 1) ||
      !QV_FS_OBJ_GET_CHILD(&parent, &child, pname, kQV_FS_OBJ_CHILD_CREATE))
    return false;
  *folder += "/";
  *folder += sub;
  struct stat st {};
  // The child may already exist as a plain file, so success needs a real folder at that path.
  return ::stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the next slot of the fixed table, or returns NULL when it is full. A name that cannot be
// turned into a spec keeps its slot marked failed, so that it still counts when _OPENED_CHECK adds
// up the answers.
DFF_WRAPPER_TRACK* _ADD(DFF_WRAPPER* w, u32 format, const std::string& base, const char* suffix) {
  if (w->count >= kDFFW_MAX_FILES) return nullptr;
  DFF_WRAPPER_TRACK* t = &w->tracks[w->count++];
  t->wrapper = w;
  t->format = format;
  // -1 means no movie track yet; the appending code refuses negative indexes.
  t->track = t->audioTrack = -1;
  t->liveFrom = 1;
  if (!FT_SPEC_FROM_HOST_PATH(base + suffix, &t->spec, 0)) t->failed = 1;
  DEF_FILEFORMATS_CONFORM(format, &t->spec, 1);
  return t;
}

u32 _VIDEO_FORMAT(u32 kind) {
  switch (kind & kDFFW_VIDEO) {
    case 0x1000: return F("mpg ");
    case 0x2000: return F("DATA");
    case 0x3000: return F("2yuv");
    default: return F("dvc!");
  }
}

// The essence files of the kind, in creation order: video, proxy, audio 1 ... n, time code.
void _PLAN(DFF_WRAPPER* w, const std::string& base) {
  // The order fixes two things: slot 0 becomes the primary file in _CREATE_FILES, and the movie's
  // tracks are added in the same order.
  const u32 kind = w->kind;
  if ((kind & kDFFW_VIDEO) != kDFFW_VIDEO_NONE) {
    if (DFF_WRAPPER_TRACK* t = _ADD(w, _VIDEO_FORMAT(kind), base, "")) t->video = 1;
    if (kind & kDFFW_PROXY)
      if (DFF_WRAPPER_TRACK* t = _ADD(w, F("DATA"), base, "p")) t->video = 1, t->stream = 1;
  }
  const bool pairs = (kind & kDFFW_PAIRS) != 0;
  u32 files = kind & kDFFW_AUDIO_COUNT;
  if (pairs) files /= 2;
  // The mask says which channels a file takes. Single files get 1, 2, 4, 8 and so on; pairs get 3,
  // 12, 48, two neighbouring bits each.
  u32 mask = pairs ? 3 : 1;
  for (u32 i = 1; i <= files; ++i) {
    DFF_WRAPPER_TRACK* t = _ADD(w, F("AIFF"), base, std::to_string(i).c_str());
    if (!t) break;
    t->audio = 1;
    t->channelMask = mask;
    t->mono = !pairs;
    // In a single-channel file this picks which half of a DV stereo pair it stores, and with
    // lrLabels whether it is labelled left or right.
    t->odd = (i & 1) ? 1 : 0;
    t->lrLabels = (kind & kDFFW_LR_LABELS) ? 1 : 0;
    t->audioNumber = i;
    mask = pairs ? mask * 4 : mask * 2;
  }
  if (kind & (kDFFW_TC_PRESET | kDFFW_TC_OWNER))
    if (DFF_WRAPPER_TRACK* t = _ADD(w, F(".qtc"), base, "")) t->timeCode = 1;
}

void _CREATE_FILES(DFF_WRAPPER* w) {
  for (u16 i = 0; i < w->count; ++i) {
    DFF_WRAPPER_TRACK* t = &w->tracks[i];
    // The time-code file keeps one sample or the owner's: it records no ring.
    if (w->preRecord && !t->timeCode) {
      try {
        // One entry for each write kept. The flags below are set only after the allocation has
        // worked.
        t->ring.assign(w->preRecord, DFF_PRER_ENTRY{});
        t->preRecordActive = 1;
        t->liveFrom = kNEVER;
        w->preRecordOn = 1;
      } catch (const std::bad_alloc&) {
        // The allocation failed before liveFrom was changed, so this file has no ring and is live
        // from its first write.
        t->ring.clear();
      }
    }
    if (!t->failed) t->dff = DFF_NEW(&t->spec, t->format, 0, _DFF_WRAPPER_PER_FILE_HOOK, std::uintptr_t(t));
    // A file that could not be made counts as an answer too; without it opened plus failed would
    // not reach count and the wrapper would stay opening.
    if (!t->dff) {
      t->failed = 1;
      ++w->failed;
    }
  }
  // Only the primary file's completions are passed on, so the owner hears one for a write that
  // went to several files.
  if (w->count) w->tracks[0].primary = 1;
}

// Every essence file has answered: the movie object is made, or the wrapper fails.
void _OPENED_CHECK(DFF_WRAPPER* w) {
  // Runs after creation and again on each file's ready or failed event. While creating is set it
  // holds back, since files may answer inside DFF_NEW before the later ones exist. Three opened
  // and one failed make four of four, and the wrapper fails. With no files planned, 0 equals 0 and
  // the movie is made at once.
  if (w->state != kDFFW_OPENING || w->creating || u32(w->opened) + w->failed != w->count) return;
  if (w->failed) {
    _LOG("Essence File Failed", -1, w->owner);
    _FAIL(w);
    return;
  }
  // The hook gets the cookie, not the pointer, and ignores events of an object that is not yet in
  // w->movie. The tracks are therefore added in its created event, not here.
  w->movie = QV_QT_CREATE(0, nullptr, _DFF_WRAPPER_QT_HOOK, w->cookie);
  if (!w->movie) _FAIL(w);
}

// ---- the movie ----

void _ADD_MOVIE_TRACKS(DFF_WRAPPER* w, QVQTMOVIE* m) {
  // The tracks are added without size, scale or description; _DFF_WRAPPER_TRACK_INIT fills each in
  // once the format of its file is known.
  std::lock_guard<std::recursive_mutex> g(m->lock);
  m->model.path = _PATH(&w->owner->file);
  for (u16 i = 0; i < w->count; ++i) {
    DFF_WRAPPER_TRACK* t = &w->tracks[i];
    const u32 handler = t->timeCode ? F("tmcd") : t->audio ? F("soun") : F("vide");
    t->track = i32(OS_MOVIE_ADD_TRACK(&m->model, handler, 0, 0, 0, {}));
  }
  // The object's own track list must grow to match the model before the next line indexes it.
  QVQT_MOVIE_SYNC_TRACKS(m);
  // 256 is full volume in 8.8 fixed point.
  for (u16 i = 0; i < w->count; ++i) m->tracks[size_t(w->tracks[i].track)].volume = w->tracks[i].audio ? 256 : 0;
}

// ---- sample descriptions as stored ----

void _PUT16(std::vector<u8>* o, u32 v) { OS_PUT16(o, u16(v)); }

// The 16 bytes common to the descriptions: size, format, six reserved bytes and the data reference
// index. The size stays 0 until _END writes it.
std::vector<u8> _HEAD(u32 format, u16 dataRef) {
  std::vector<u8> o;
  OS_PUT32(&o, 0), OS_PUT32(&o, format);
  o.insert(o.end(), 6, 0);
  OS_PUT16(&o, dataRef);
  return o;
}

// Must come after the last field, because it stores the length reached so far in the first four
// bytes.
void _END(std::vector<u8>* o) { OS_SET32(o->data(), u32(o->size())); }

// A version 1 sound description (52 bytes).
std::vector<u8> _SOUND_V1(u32 format, u16 channels, u16 bits, u32 rate, i16 compression, u32 perPacket,
                          u32 bytesPerPacket, u32 bytesPerFrame) {
  std::vector<u8> o = _HEAD(format, 1);
  // The size adds up as 16 for the head, 8 for version, revision and vendor, 8 for the four 16-bit
  // fields, 4 for the 16.16 rate and 16 for the version 1 fields, 52 in all.
  _PUT16(&o, 1), _PUT16(&o, 0), OS_PUT32(&o, 0);
  _PUT16(&o, channels), _PUT16(&o, bits), _PUT16(&o, u16(compression)), _PUT16(&o, 0);
  OS_PUT32(&o, rate);
  OS_PUT32(&o, perPacket), OS_PUT32(&o, bytesPerPacket), OS_PUT32(&o, bytesPerFrame), OS_PUT32(&o, 2);
  _END(&o);
  return o;
}

// An image description (86 bytes).
std::vector<u8> _IMAGE(u32 codec, u16 width, u16 height) {
  std::vector<u8> o = _HEAD(codec, 1);
  _PUT16(&o, 1), _PUT16(&o, 0), OS_PUT32(&o, F("appl"));
  OS_PUT32(&o, 0), OS_PUT32(&o, 1024);
  _PUT16(&o, width), _PUT16(&o, height);
  // The resolutions are 72 dpi in 16.16; the 0 after them is the data size.
  OS_PUT32(&o, 72u << 16), OS_PUT32(&o, 72u << 16), OS_PUT32(&o, 0);
  _PUT16(&o, 1);
  o.insert(o.end(), 32, 0);
  // Depth 24, and -1 for no colour table.
  _PUT16(&o, 24), _PUT16(&o, 0xFFFF);
  _END(&o);
  return o;
}

// A time-code description (38 bytes): the definition from byte 20.
std::vector<u8> _TIMECODE(u32 flags, u32 scale, u32 duration, u8 frames) {
  std::vector<u8> o = _HEAD(F("tmcd"), 0);
  OS_PUT32(&o, 0);
  OS_PUT32(&o, flags), OS_PUT32(&o, scale), OS_PUT32(&o, duration);
  o.push_back(frames), o.push_back(0);
  OS_PUT32(&o, 0);
  _END(&o);
  return o;
}

// A stored description taken from a block of the data description, when it holds one whole.
bool _STORED(const u8* bytes, u32 length, u32 room, std::vector<u8>* out) {
  // The length given must equal the one stored in the first four bytes and fit the block. 86 bytes
  // that begin with 86 are taken; 90 that begin with 86 are refused, and the caller builds a
  // description instead.
  if (length < 16 || length > room || OS_BE32(bytes) != length) return false;
  out->assign(bytes, bytes + length);
  return true;
}

// The rate is 16.16, so 44100 << 16 gives 44100. Rates other than 44100 and 32000, 0 included,
// give 48000.
u32 _RATE_SCALE(u32 rate) {
  const u32 hz = rate >> 16;
  if (hz == 44100 || hz == 32000) return hz;
  return 48000;
}

// Time scale and frame duration of a time-code format's time base.
void _TIMEBASE(u32 format, u32* scale, u32* duration) {
  u32 n = 0, d = 0;
  // A format without a time base leaves both outputs as they were, so callers set their defaults
  // first.
  if (!DEF_DATAFORMATS_TIMEBASE_INFO(format, nullptr, nullptr, &n, &d) || !n || !d) return;
  // Whole rates are scaled by 100: 25/1 becomes 2500 and 100. 30000/1001 is kept as it is.
  if (d == 1)
    *scale = n * 100, *duration = 100;
  else
    *scale = n, *duration = d;
}

void _AUDIO_TRACK(DFF_WRAPPER_TRACK* t, OS_MOVIE_TRACK& tr, QVQTMOVIE::Track& state) {
  const DATADESCRIPTION& d = t->description;
  const u16 channels = u16(d.channels > 0 ? d.channels : 1);
  std::vector<u8> desc;
  // The stored description is used only when its flag is set and _STORED accepts it; otherwise one
  // is built from the channel count, bits and rate.
  if (!((d.audioFlags & 4) && d.audioCodecLength > 0 &&
        _STORED(d.audioCodecData, u32(d.audioCodecLength), sizeof d.audioCodecData, &desc)))
    desc = _SOUND_V1(d.audioEncoding ? d.audioEncoding : F("twos"), channels, u16(d.bitsPerSample ? d.bitsPerSample : 16),
                     d.sampleRate, -1, 1, 2, 2u * channels);
  tr.description = desc;
  // A single channel is labelled left or right by the file's parity when the kind asks for such
  // labels, and centre when it does not.
  std::vector<u32> labels;
  if (channels == 1)
    labels.push_back(t->lrLabels ? (t->odd ? kSTEREO_LEFT : kSTEREO_RIGHT) : kCENTRE);
  else if (channels == 2 && t->lrLabels)
    labels = {kSTEREO_LEFT, kSTEREO_RIGHT};
  else
    for (u32 i = 0; i < channels; ++i) labels.push_back(kDISCRETE + t->audioNumber - 1 + i);
  OS_MOVIE_SET_CHANNEL_LAYOUT(&tr, labels);
  t->timeScale = (d.audioFlags & 16) ? u32(d.sampleCount & 0xFFFF) : _RATE_SCALE(d.sampleRate);
  // The low 16 bits of the count can be 0, and a track cannot run on a time scale of 0, so the
  // sample rate steps in.
  if (!t->timeScale) t->timeScale = _RATE_SCALE(d.sampleRate);
  tr.timeScale = t->timeScale;
  // The time scale follows the sample rate, so one sample frame lasts one tick.
  t->sampleDuration = 1;
  state.enabled = 1;
}

// The frame rate of a video subformat; false when it comes from the time base. dvAudio: DV audio
// may be carried in the frames.
bool _SUBFORMAT_RATE(const DATADESCRIPTION& d, u32 tcFormat, u32* scale, u32* duration, bool* dvAudio) {
  // On false, scale and duration are untouched and the caller's time-base values stand. dvAudio is
  // set on each path, so it can be read whatever the result.
  const u32 s = d.subformat, c = d.codec;
  *dvAudio = false;
  if (s == F("dp25") || s == F("dp55") || s == F("sd50") || s == F("dph5")) {
    *scale = 2500, *duration = 100, *dvAudio = true;
  } else if (s == F("dp26") || s == F("dp56") || s == F("sd60")) {
    *scale = 30000, *duration = 1001, *dvAudio = true;
  } else if (s == F("dph6")) {
    *scale = 2997, *duration = 100, *dvAudio = true;
  } else if (s == F("qtvi")) {
    // The codec is looked at before the time-code format, so these codecs run at 2500/100 even
    // when the format is 59.94.
    if (c == F("mx3p") || c == F("mx4p") || c == F("mx5p") || c == F("2vuy")) {
      *scale = 2500, *duration = 100;
    } else if (c == F("dvc ") || c == F("dvh6")) {
      *scale = 30000, *duration = 1001, *dvAudio = true;
    } else if (tcFormat == kSMPTE_5994) {
      *scale = 5994, *duration = 100;
    } else {
      return false;
    }
  } else {
    return false;
  }
  return true;
}

// A time-code track set up before the picture (its sample is written ahead of the first frame) met
// no movie box: once the picture's track has its size, the track takes the box's width and a shown
// caption its place at the bottom, centred.
void _TC_FOLLOW_BOX(OS_MOVIE& model, u16 boxWidth, u16 boxHeight) {
  for (OS_MOVIE_TRACK& tc : model.tracks) {
    if (tc.handler != F("tmcd")) continue;
    auto& show = tc.timeCodeDisplay;
    if (!show.shown) {
      // Only a missing width is filled in; a hidden track set up after the picture already has
      // one.
      if (!tc.width) tc.width = boxWidth;
      continue;
    }
    // In a 720 x 576 box a caption 110 wide and 30 high goes to x = (720 - 110) / 2 = 305 and y =
    // 576 - 30 = 546.
    show.x = i16((boxWidth - show.width) / 2);
    show.y = i16(boxHeight - show.height);
  }
}

void _VIDEO_TRACK(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t, QVQTMOVIE* m, const std::string& file) {
  DATADESCRIPTION& d = t->description;
  OS_MOVIE& model = m->model;
  std::vector<u8> desc;
  // Clears the flag in the track's own copy, so a jpeg track gets a built description even when
  // settings are stored.
  if ((d.audioFlags & 8) && d.codec == F("jpeg")) d.audioFlags &= ~8u;
  if (!((d.audioFlags & 8) && _STORED(d.settings, d.settingsLength, sizeof d.settings, &desc)))
    desc = _IMAGE(d.codec, u16(d.width), u16(d.height));
  // The rate is settled in three steps, each overriding the one before: 25 frames a second, the
  // owner's time base, then the subformat's own rate.
  u32 scale = 2500, duration = 100;
  const u32 tcFormat = t->dff ? t->dff->tcFormat : w->owner->tcFormat;
  _TIMEBASE(w->owner->tcFormat, &scale, &duration);
  bool dvAudio = false;
  _SUBFORMAT_RATE(d, tcFormat, &scale, &duration, &dvAudio);
  t->timeScale = scale;
  t->sampleDuration = duration;
  // The movie takes the picture's scale, so one frame is a whole number of units, 100 of 2500 for
  // instance. _TC_TRACK reads this value.
  model.timeScale = scale;
  m->scale = scale;
  OS_MOVIE_TRACK& tr = model.tracks[size_t(t->track)];
  tr.description = desc;
  tr.timeScale = scale;
  tr.width = u16(d.width), tr.height = u16(d.height);
  if (t->stream != 1 && tr.width && tr.height) _TC_FOLLOW_BOX(model, tr.width, tr.height);
  QVQTMOVIE::Track& state = m->tracks[size_t(t->track)];
  if (t->stream == 1) {
    state.enabled = 0;
    state.layer = 1;
    tr.userData = {0x00, 0x01, 0x00, 0x01};  // the proxy of video track 0x10001
  } else {
    state.enabled = 1;
  }
  // Sound inside the frames gets a track only when the video is the sole essence file. A separate
  // audio or time-code file makes count 2 or more and ends the set-up here.
  if (!dvAudio || w->count != 1 || !(d.flags & kDFF_DESC_AUDIO) || !d.samplesPerFrame) return;
  t->audioFramesPerVideoFrame = d.samplesPerFrame;
  t->audioBytesPerVideoFrame = d.audioBytesPerFrame;
  t->bytesPerVideoFrame = d.bytesPerFrame;
  t->audioTimeScale = _RATE_SCALE(d.sampleRate);
  const u16 channels = u16(d.channels > 0 ? d.channels : 2);
  // One packet is the sound of one whole video frame. For 625/50 DV at 48 kHz in 16-bit stereo
  // that is 1920 sample frames, or 7680 bytes of audio.
  std::vector<u8> sound = _SOUND_V1(F("vdva"), channels, u16(d.bitsPerSample ? d.bitsPerSample : 16), d.sampleRate,
                                    -2, d.samplesPerFrame, d.audioBytesPerFrame, d.bytesPerFrame);
  // This and the sync below extend the lists that tr and state refer into, so neither is used from
  // here on.
  t->audioTrack = i32(OS_MOVIE_ADD_TRACK(&model, F("soun"), t->audioTimeScale, 0, 0, sound));
  // The sound track refers to the video's own file: both tracks point at the same bytes.
  OS_MOVIE_ADD_DATAREF(&model, size_t(t->audioTrack), file);
  QVQT_MOVIE_SYNC_TRACKS(m);
  m->tracks[size_t(t->audioTrack)].volume = 256;
  t->embeddedAudio = 1;
}

// The time-code definition of a time-code format.
void _TC_DEFINITION(u32 format, u32* flags, u32* scale, u32* duration, u8* frames) {
  *flags = kOS_TMCD_24H | kTMCD_NEGATIVE;
  switch (format) {
    case kSMPTE_25: *scale = 2500, *duration = 100, *frames = 25; break;
    case kSMPTE_50: *scale = 2500, *duration = 50, *frames = 50; break;
    case kSMPTE_5994: *flags |= kOS_TMCD_DROP, *scale = 5994, *duration = 100, *frames = 60; break;
    // Formats not named above count as 29.97 drop-frame: 30000 / 1001 is about 29.97 frames a
    // second, numbered 30 to the second.
    default: *flags |= kOS_TMCD_DROP, *scale = 30000, *duration = 1001, *frames = 30; break;
  }
}

void _TC_TRACK(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t, QVQTMOVIE* m) {
  OS_MOVIE& model = m->model;
  u16 boxWidth = 0, boxHeight = 0;
  // The first video track with a size gives the box. If time code is set up before the picture
  // there is none, and _TC_FOLLOW_BOX corrects the placement later.
  for (const OS_MOVIE_TRACK& v : model.tracks)
    if (v.handler == F("vide") && v.width) {
      boxWidth = v.width, boxHeight = v.height;
      break;
    }
  OS_MOVIE_TRACK& tr = model.tracks[size_t(t->track)];
  u32 flags, scale, duration;
  u8 frames;
  _TC_DEFINITION(t->dff ? t->dff->tcFormat : w->owner->tcFormat, &flags, &scale, &duration, &frames);
  tr.description = _TIMECODE(flags, scale, duration, frames);
  t->timeScale = model.timeScale;
  t->sampleDuration = duration;
  tr.timeScale = model.timeScale;
  tr.width = boxWidth, tr.height = 20;
  QVQTMOVIE::Track& state = m->tracks[size_t(t->track)];
  // Lower layers are drawn in front, so the caption lies over the picture.
  state.layer = u16(i16(-100));
  auto& show = tr.timeCodeDisplay;
  show.font = "Courier";
  show.bold = 1;
  show.size = 10;
  show.text[0] = show.text[1] = show.text[2] = 0xFFFF;
  show.back[0] = show.back[1] = show.back[2] = 0;
  const bool shown = (w->kind & kDFFW_TC_SHOWN) != 0;
  if (shown) {
    // Length-prefixed strings: 7 characters of font name and 11 of sample text, which has the
    // shape of any time shown.
    const u8 font[] = "\x07" "Courier";
    const u8 zero[] = "\x0B" "00:00:00:00";
    i16 width = 0, ascent = 0, descent = 0;
    QV_UI_TEXT_MEASURE(font, show.size, 1, zero, &width, &ascent, &descent);
    show.width = i16(width + 30);
    show.height = i16(ascent + descent + 10);
    show.x = i16((boxWidth - show.width) / 2);
    show.y = i16(boxHeight - show.height);
    tr.width = u16(show.width), tr.height = u16(show.height);
  }
  show.shown = shown ? 1 : 0;
  state.enabled = shown ? 1 : 0;
}

// Sets the time-code definition of the track from a record: frames a second rounded.
void _TC_SET_DEFINITION(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t, const DFF_TC_RECORD& r, u32 fps) {
  QVQTMOVIE* m = _MOVIE(w);
  if (!m || !t->trackSetUp || t->track < 0) return;
  std::lock_guard<std::recursive_mutex> g(m->lock);
  const u32 flags = kOS_TMCD_24H | kTMCD_NEGATIVE | ((r.flags & 1) ? kOS_TMCD_DROP : 0);
  m->model.tracks[size_t(t->track)].description = _TIMECODE(flags, r.timeScale, r.frameDuration, u8(fps));
}

void _FLUSH_RING(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t) {
  // An append is refused until the track is set up, so the flush is only noted here and
  // _DFF_WRAPPER_TRACK_INIT carries it out.
  if (!t->trackSetUp) {
    t->ringPending = 1;
    return;
  }
  t->ringPending = 0;
  const u32 cap = u32(t->ring.size());
  const bool full = t->ringFill >= cap;
  // In a full ring the next slot to be overwritten holds the oldest entry. With 3 slots after 5
  // writes ringIndex is 2, and slots 2, 0, 1 give writes 3, 4, 5. A ring not yet full starts at
  // slot 0.
  const u32 first = full ? t->ringIndex : 0;
  for (u32 k = 0; k < t->ringFill; ++k) {
    const DFF_PRER_ENTRY& e = t->ring[(first + k) % cap];
    _DFF_WRAPPER_TRACK_APPEND_SAMPLE(t, w->movie, e.bytes, e.offset);
  }
  t->ringFill = 0;
}

// Before a write to a file whose switch-over is due: the ring goes into the movie, oldest first,
// and the write position moves past everything written, so the live write overwrites no
// pre-recorded byte.
void _BEFORE_WRITE(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t) {
  // Called just before each essence write, since the switch is only requested by
  // _DFF_WRAPPER_CONTROL and takes effect at each file's own next write.
  if (!t->preRecordActive || !t->switchRequested) return;
  _FLUSH_RING(w, t);
  DFF_CONTROL(t->dff, 1, 0, 0, 0);
  t->preRecordActive = 0;
  // Numbered by writes made, not writes completed: pre-recorded writes still under way complete
  // later with lower numbers and so stay out of the movie, which already has them from the ring.
  t->liveFrom = t->writesMade + 1;
  w->preRecordOn = 0;
  for (u16 i = 0; i < w->count; ++i)
    if (w->tracks[i].preRecordActive) w->preRecordOn = 1;
}

// The number of sample frames an AIFF file holds: what lies between its header and its furthest write.
void _AIFF_FRAMES(DFF_WRAPPER_TRACK* t) {
  DFF* f = t->dff;
  const u32 frameBytes = u32(f->description.channels > 0 ? f->description.channels : 1) *
                         u32(f->description.bitsPerSample > 0 ? f->description.bitsPerSample / 8 : 2);
  // Taken from the file's extent, not added up by write, because pre-recording goes back and
  // overwrites. 7680 bytes of 16-bit stereo are 7680 / 4 = 1920 sample frames.
  if (frameBytes && f->dataEnd > f->dataStart) f->audioFramesWritten = (f->dataEnd - f->dataStart) / frameBytes;
}

// The audio of a DV frame into one audio file.
void _DV_AUDIO(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t, const u8* frame, u32 bytes) {
  DATADESCRIPTION fd{};
  fd.size = kDFF_DESC_SIZE;
  if (!DV_STD_FRAME2DATADESCRIPTION(frame, bytes, &fd) || !(fd.flags & kDFF_DESC_AUDIO)) return;
  u8* f = const_cast<u8*>(frame);  // only read
  DATADESCRIPTION ad{};
  ad.size = kDFF_DESC_SIZE;
  // This first call has no buffers and only fills ad, which gives the byte count before anything
  // is extracted.
  DV_STD_EXTRACT_AUDIO_SAMPLES(t->mono, f, bytes, nullptr, nullptr, nullptr, &fd, &ad);
  const u32 channels = t->mono ? 1 : 2;
  const u32 out = ad.audioBytesPerFrame;
  const u32 room = fd.samplesPerFrame * channels * 2;  // what the extraction may write
  if (!out) return;
  // Allocated once, at three times the first frame's need, because the sample count may differ
  // from frame to frame. A frame that still needs more is skipped by the next line.
  if (t->dvAudio.empty()) t->dvAudio.assign(size_t(out) * 3, 0);
  if (out > t->dvAudio.size() || room > t->dvAudio.size()) return;
  u16* buf = reinterpret_cast<u16*>(t->dvAudio.data());
  if (!t->mono)
    DV_STD_EXTRACT_AUDIO_SAMPLES(false, f, bytes, buf, nullptr, nullptr, &fd, nullptr);
  else if (t->odd)
    DV_STD_EXTRACT_AUDIO_SAMPLES(true, f, bytes, nullptr, buf, nullptr, &fd, nullptr);
  else
    DV_STD_EXTRACT_AUDIO_SAMPLES(true, f, bytes, nullptr, nullptr, buf, &fd, nullptr);
  _BEFORE_WRITE(w, t);
  if (DFF_WRITE_AUDIO_SAMPLES(t->dff, t->dvAudio.data(), out, 0, nullptr, t->amsk, &ad)) {
    _AIFF_FRAMES(t);
    _DFF_WRAPPER_WRITE_CHECK_PRE_RECORD(w, t, out);
  }
}

bool _CAN_WRITE(const DFF_WRAPPER* w, const DFF_WRAPPER_TRACK* t) { return w->state == kDFFW_OPEN && t->dff && t->open; }

void _WRITE_DONE(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t, std::uintptr_t data, i32 error) {
  // Failed completions and pre-recorded ones are counted as well, to keep the numbering in step
  // with writesMade.
  const u64 n = ++t->writesDone;
  if (!t->primary || !_LIVE(t, n) || w->state != kDFFW_OPEN) return;
  DFF* owner = w->owner;
  if (!error) owner->dataWritten = 1;
  _DFF_WRITE_COMPLETED(owner, reinterpret_cast<void*>(data), 0, std::uintptr_t(&w->lastPosition), error);
}

void _BYTES(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t, DFF* dff, u32 bytes, std::uintptr_t d) {
  // d is the address of the file offset of these bytes, or 0 for offset 0.
  const u64 at = d ? *reinterpret_cast<const u64*>(d) : 0;
  if (t->primary) w->lastPosition = at;
  // The file's description is copied at its first bytes and then kept; the movie track is built
  // from this copy.
  if (!t->descriptionTaken) {
    std::memcpy(&t->description, &dff->description, sizeof t->description);
    t->descriptionTaken = 1;
  }
  // The tried flag stops a format that was refused from being attempted at each write. It is not
  // set while the movie is missing, so that case is tried again.
  if (!t->trackSetUp && !t->trackSetUpTried) _DFF_WRAPPER_TRACK_INIT(t, w->movie, w);
  // _WRITE_DONE has not counted this write yet, so its number is writesDone + 1.
  if (t->tcReferenced || !_LIVE(t, t->writesDone + 1)) return;
  if (_DFF_WRAPPER_TRACK_APPEND_SAMPLE(t, w->movie, bytes, at) && t->timeCode && (w->kind & kDFFW_TC_PRESET))
    t->tcReferenced = 1;  // the file keeps one sample, rewritten in place
}

void _STARTED(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t) {
  t->recordingStarted = 1;
  w->recordingStarted = 1;
  // The movie is first saved when the last of the files has started; headerReady keeps this from
  // happening twice.
  for (u16 i = 0; i < w->count; ++i)
    if (!w->tracks[i].recordingStarted) return;
  if (w->headerReady) return;
  w->headerReady = 1;
  _DFF_WRAPPER_WRITE_HEADER(w->owner);
}

}  // namespace

// ---- public ----

u32 DFF_WRAPPER_KIND(u32 format) { return (format >> 24) == 0xFF ? (format & 0x00FFFFFFu) : 0; }

u32 DFF_WRAPPER_TC_FRAME_NUMBER(const DFF_TC_RECORD* r, u32 fps) {
  if (!r || !fps) return 0;
  const u32 minutes = u32(r->hours) * 60 + r->minutes;
  u32 n = (minutes * 60 + r->seconds) * fps + r->frames;
  // Drop-frame skips 2 numbers a minute, 4 at 60, except in each tenth minute. At 30, 00:01:00:02
  // is 1802 - 2 = 1800, and 00:10:00:00 is 18000 - 2 x 9 = 17982.
  if (r->flags & 1) {
    const u32 dropped = fps >= 60 ? 4 : 2;
    n -= dropped * (minutes - minutes / 10);
  }
  return n;
}

bool _DFF_WRAPPER_NEW(DFF** p) {
  // False is returned only for a missing object, a format whose top byte is not 0xFF, or no
  // memory. Later failures return true: a synchronous caller finds its pointer NULL, others get
  // the failed event.
  if (!p || !*p || (((*p)->format >> 24) != 0xFF)) return false;
  DFF* owner = *p;
  auto* w = new (std::nothrow) DFF_WRAPPER{};
  if (!w) return false;
  owner->wrapper = w;
  owner->hasWrapper = 1;
  w->owner = owner;
  w->kind = DFF_WRAPPER_KIND(owner->format);
  w->preRecord = owner->preRecord;
  w->cookie = QV_ASYNC_REGISTER_COOKIE(w);
  w->state = kDFFW_OPENING;
  std::string folder, stem;
  bool ok = true;
  if (owner->flags & kDFF_APPEND) {
    // Appending would cut the earlier essence files and replace the movie: nothing is touched.
    _LOG("Append To A Wrapped Recording Refused", -1, owner);
    ok = false;
  } else if (!_ESSENCE_FOLDER(w, &folder, &stem)) {
    _LOG("Essence Folder Error", -1, owner);
    ok = false;
  }
  if (ok) {
    // From here the owner's file may be deleted at the end if no movie was saved. A refused append
    // never gets this far, so the earlier recording stays.
    w->touched = 1;
    _PLAN(w, folder + "/" + stem);
    w->creating = 1;
    _CREATE_FILES(w);
    w->creating = 0;
    _OPENED_CHECK(w);
  } else {
    w->state = kDFFW_FAILED;
  }
  if (!(owner->flags & kDFF_SYNC)) {
    if (!ok) _FAIL(w);
    return true;
  }
  // A synchronous creation waits for the essence files and the movie, for at most 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each turn is one pass of the core's idle hooks (what yielding to this program comes to), so
  // that the file layer and the movie object answer while we wait.
  while (w->state == kDFFW_OPENING && std::chrono::steady_clock::now() < deadline) _QV_CORE_YIELD_TO_CORE(0);
  if (w->state == kDFFW_OPEN) return true;
  // Set before the closes, so that the closed events they raise only clear the file pointers and
  // do not start the normal end of the recording.
  w->abandoned = 1;
  for (u16 i = 0; i < w->count; ++i)
    if (w->tracks[i].dff) DFF_CLOSE(&w->tracks[i].dff, kDFF_CLOSE_NOW);
  if (w->movie) QV_QT_DISPOSE(&w->movie, 0);
  _FREE_WRAPPER(w);
  owner->hook = nullptr;  // the caller never gets this object: it hears nothing of it
  _DFF_END(owner, -1, true);
  *p = nullptr;
  return true;
}

bool _DFF_WRAPPER_CONTROL(DFF* dff, u32 op) {
  DFF_WRAPPER* w = dff ? dff->wrapper : nullptr;
  // Operation 1 asks for the end of pre-recording; other operations are accepted without effect.
  if (!w || op != 1) return true;
  for (u16 i = 0; i < w->count; ++i)
    if (w->tracks[i].preRecordActive) w->tracks[i].switchRequested = 1;
  return true;
}

bool _DFF_WRAPPER_WRITE_HEADER(DFF* dff) {
  DFF_WRAPPER* w = dff ? dff->wrapper : nullptr;
  // Before all files have started, or after a failure, there is nothing to save, and that is no
  // error.
  if (!w || !w->headerReady || w->state == kDFFW_FAILED) return true;
  return _SAVE(w);
}

bool _DFF_WRAPPER_CLOSE(DFF** p, u32 flags) {
  if (!p || !*p) return false;
  DFF_WRAPPER* w = (*p)->wrapper;
  *p = nullptr;
  if (!w) return false;
  w->closing = 1;
  // A file may report closed inside DFF_CLOSE. Without this flag the last such event could end the
  // recording and free w while the loop still walks its tracks.
  w->inClose = 1;
  for (u16 i = 0; i < w->count; ++i) {
    DFF_WRAPPER_TRACK* t = &w->tracks[i];
    if (!t->dff) continue;
    // A copy is handed over, so t->dff stays set until the closed event clears it; the close check
    // waits on that field.
    DFF* e = t->dff;
    DFF_CLOSE(&e, flags);
  }
  w->inClose = 0;
  w->closeNow = (flags & kDFF_CLOSE_NOW) ? 1 : 0;
  // May free the wrapper, so w is not touched after it.
  _DFF_WRAPPER_CLOSE_CHECK(w);
  return true;
}

void _DFF_WRAPPER_CLOSE_CHECK(DFF_WRAPPER* w) {
  if (!w || !w->closing || w->inClose || w->ended || w->abandoned) return;
  // A file still open ends the check; its closed event calls it again.
  for (u16 i = 0; i < w->count; ++i)
    if (w->tracks[i].dff) return;
  w->ended = 1;
  w->state = kDFFW_CLOSING;
  if (!w->movie) {
    // No movie was ever made: the recording ends here.
    _END_OWNER(w, -1, w->closeNow != 0);
    return;
  }
  // A recording in which no file got under way is not saved, and _END_OWNER then removes the
  // owner's file.
  if (w->recordingStarted) _SAVE(w);
  // Disposed of through a copy: the hook accepts events only from the object in w->movie, and the
  // disposed event must still match.
  QVQTTHING* movie = w->movie;
  QV_QT_DISPOSE(&movie, 1);  // its event 2 releases everything
}

bool _DFF_WRAPPER_WRITE_VIDEO_SAMPLES(DFF* dff, u32 a1, u32 a2, u32 countLo, u32 countHi, const void* data,
                                      u32 bytesLo, u32 bytesHi, MEMOBJ* block, const DATADESCRIPTION* description,
                                      u16 stream) {
  DFF_WRAPPER* w = dff ? dff->wrapper : nullptr;
  if (!w || w->state != kDFFW_OPEN) return false;
  const u64 bytes = u64(bytesLo) | (u64(bytesHi) << 32);
  for (u16 i = 0; i < w->count; ++i) {
    DFF_WRAPPER_TRACK* t = &w->tracks[i];
    if (!t->video || t->stream != stream || !_CAN_WRITE(w, t)) continue;
    _BEFORE_WRITE(w, t);
    if (DFF_WRITE_VIDEO_SAMPLES(t->dff, a1, a2, countLo, countHi, data, bytesLo, bytesHi, block, description))
      _DFF_WRAPPER_WRITE_CHECK_PRE_RECORD(w, t, u32(bytes));
  }
  // The size is a quick first test; _DV_AUDIO itself skips frames that do not parse as DV or carry
  // no sound. A write that passes only a block, with no data pointer, is not split.
  if (!(w->kind & kDFFW_NO_DV_AUDIO) && data && !bytesHi && bytesLo >= kDV_FRAME_525) {
    for (u16 i = 0; i < w->count; ++i) {
      DFF_WRAPPER_TRACK* t = &w->tracks[i];
      if (t->audio && _CAN_WRITE(w, t)) _DV_AUDIO(w, t, static_cast<const u8*>(data), bytesLo);
    }
  }
  _DFF_WRAPPER_CHECK_TC_SAMPLE(dff);
  return true;
}

bool _DFF_WRAPPER_WRITE_AUDIO_SAMPLES(DFF* dff, const void* data, u32 bytes, u32 sampleFrames, MEMOBJ* block,
                                      u32 channelMask, const DATADESCRIPTION* description) {
  DFF_WRAPPER* w = dff ? dff->wrapper : nullptr;
  if (!w || w->state != kDFFW_OPEN) return false;
  // A channel mask of 0 goes to each audio file that can be written.
  for (u16 i = 0; i < w->count; ++i) {
    DFF_WRAPPER_TRACK* t = &w->tracks[i];
    if (!t->audio || !_CAN_WRITE(w, t)) continue;
    // A file takes only its own channels ('Amsk'): the others are no write of it.
    if (channelMask && !(channelMask & t->amsk)) continue;
    _BEFORE_WRITE(w, t);
    if (DFF_WRITE_AUDIO_SAMPLES(t->dff, data, bytes, sampleFrames, block, channelMask, description)) {
      _AIFF_FRAMES(t);
      _DFF_WRAPPER_WRITE_CHECK_PRE_RECORD(w, t, bytes);
    }
  }
  _DFF_WRAPPER_CHECK_TC_SAMPLE(dff);
  return true;
}

void _DFF_WRAPPER_CHECK_TC_SAMPLE(DFF* dff) {
  DFF_WRAPPER* w = dff ? dff->wrapper : nullptr;
  if (!w || !(w->kind & kDFFW_TC_PRESET) || w->tcWritten) return;
  const u8* p = dff->presetTC;
  // All zeros counts as no preset yet, so nothing is written until one arrives; each video or
  // audio write asks again.
  if (!p[0] && !p[1] && !p[2] && !p[3]) return;
  const i16 format = SMPTE_GET_FORMAT();
  DFF_TC_RECORD r{};
  r.real = F("real");
  r.flags = format == kSMPTE_30_DROP ? 1 : 0;
  r.hours = p[0], r.minutes = p[1], r.seconds = p[2], r.frames = p[3];
  r.timeScale = 2500, r.frameDuration = 100;
  _TIMEBASE(u32(format), &r.timeScale, &r.frameDuration);
  // Stays 0 when the write fails, so the next video or audio write tries once more.
  w->tcWritten = _DFF_WRAPPER_WRITE_TC_SAMPLES(dff, &r, sizeof r, 0, nullptr, 0, nullptr) ? 1 : 0;
}

bool _DFF_WRAPPER_WRITE_TC_SAMPLES(DFF* dff, const void* data, u32 bytes, u32, MEMOBJ* block, u32,
                                   const DATADESCRIPTION* description) {
  DFF_WRAPPER* w = dff ? dff->wrapper : nullptr;
  if (!w) return false;
  DFF_WRAPPER_TRACK* t = nullptr;
  for (u16 i = 0; i < w->count && !t; ++i)
    if (w->tracks[i].timeCode && w->tracks[i].dff) t = &w->tracks[i];
  // A kind without a time-code file takes the record and drops it, which is not an error.
  if (!t) return true;
  if (!data && block) data = MEM_OBJ_GET_BASE(block);
  if (!data || bytes < sizeof(DFF_TC_RECORD) || !_CAN_WRITE(w, t)) return false;
  DFF_TC_RECORD r;
  std::memcpy(&r, data, sizeof r);
  // Both values go into the rate below, where a duration of 0 would be a division by zero.
  if (!r.timeScale || !r.frameDuration) return false;
  if (!t->trackSetUp) {
    if (description && !t->descriptionTaken) {
      std::memcpy(&t->description, description, sizeof t->description);
      t->descriptionTaken = 1;
    }
    _DFF_WRAPPER_TRACK_INIT(t, w->movie, w);
  }
  // The rounded rate used for numbering: 30000 / 1001 gives 30, 2500 / 100 gives 25.
  const u32 fps = u32(std::lround(double(r.timeScale) / double(r.frameDuration)));
  _TC_SET_DEFINITION(w, t, r, fps);
  if (!t->firstRecordKept) {
    t->firstRecord = r;
    t->firstRecordKept = 1;
  }
  const u32 n = DFF_WRAPPER_TC_FRAME_NUMBER(&r, fps);
  // The sample is the frame number as four big-endian bytes. 01:00:00:00 at 25 is 90000, stored as
  // 00 01 5F 90.
  const u8 be[4] = {u8(n >> 24), u8(n >> 16), u8(n >> 8), u8(n)};
  // Goes back to the start of the samples, so a new preset replaces the four bytes that the movie
  // already refers to.
  if (w->kind & kDFFW_TC_PRESET) DFF_CONTROL(t->dff, 2, 0, 0, 0);
  _BEFORE_WRITE(w, t);
  if (!DFF_WRITE_TC_SAMPLES(t->dff, be, 4, 0, nullptr, 0, nullptr)) return false;
  _DFF_WRAPPER_WRITE_CHECK_PRE_RECORD(w, t, 4);
  return true;
}

void _DFF_WRAPPER_RESET_TCPRESET(DFF* dff) {
  if (dff && dff->wrapper) dff->wrapper->tcWritten = 0;
}

u32 _DFF_WRAPPER_PER_FILE_HOOK(DFF* dff, u32 event, std::uintptr_t a, u32 b, u32, std::uintptr_t d, i32 e,
                               std::uintptr_t, std::uintptr_t refcon) {
  auto* t = reinterpret_cast<DFF_WRAPPER_TRACK*>(refcon);
  DFF_WRAPPER* w = t ? t->wrapper : nullptr;
  if (!w) return 0;
  if (w->abandoned) {
    if (event == kDFF_EV_CLOSED) t->dff = nullptr;
    return 0;
  }
  switch (event) {
    case kDFF_EV_CREATED: {
      // Handed on at the created event, before the file reports ready, so that it has the owner's
      // pre-record length and time-code format from the start.
      DFF_SET_PROPERTY(dff, F("prer"), &w->owner->preRecord);
      const u16 tims = u16(w->owner->tcFormat);
      DFF_SET_PROPERTY(dff, F("tims"), &tims);
      break;
    }
    case kDFF_EV_READY:
      t->open = 1;
      if (t->audio) {
        t->amsk = t->channelMask;
        DFF_SET_PROPERTY(dff, F("Amsk"), &t->amsk);
      }
      ++w->opened;
      _OPENED_CHECK(w);
      break;
    case kDFF_EV_FAILED:
      // A file counts as failed once, however many failure events it raises.
      if (!t->failed) {
        t->failed = 1;
        ++w->failed;
      }
      _OPENED_CHECK(w);
      break;
    case kDFF_EV_BYTES: _BYTES(w, t, dff, b, d); break;
    case kDFF_EV_WRITTEN: _WRITE_DONE(w, t, a, e); break;
    case kDFF_EV_RECORDING: _STARTED(w, t); break;
    case kDFF_EV_CLOSED:
      t->open = 0;
      t->dff = nullptr;
      t->dvAudio.clear();
      t->dvAudio.shrink_to_fit();
      _DFF_WRAPPER_CLOSE_CHECK(w);
      break;
    default: break;
  }
  return 0;
}

u32 _DFF_WRAPPER_QT_HOOK(QVQTTHING* object, u32 event, u32, i32 result, void*, u32, u32 refcon) {
  auto* w = static_cast<DFF_WRAPPER*>(QV_ASYNC_FIND_COOKIE(refcon));
  if (!w || w->movie != object) return 0;
  switch (event) {
    case kQVQT_EV_CREATED: {
      QVQTMOVIE* m = _MOVIE(w);
      // The recording may have failed or begun to close while the movie was being made; the owner
      // must then not hear that it is ready.
      if (!m || w->state != kDFFW_OPENING || w->closing) break;
      _ADD_MOVIE_TRACKS(w, m);
      // Set before the owner is told, so that it can write from inside its ready event.
      w->state = kDFFW_OPEN;
      _DFF_CALL_HOOK(w->owner, kDFF_EV_READY);
      break;
    }
    case kQVQT_EV_STORED:
      if (result == 0) {
        w->saved = 1;
        w->owner->dataWritten = 1;
        _DFF_CALL_HOOK(w->owner, kDFF_EV_HEADER_DUE);
      } else {
        w->saveFailed = 1;
      }
      break;
    case kQVQT_EV_DISPOSED:
      for (u16 i = 0; i < w->count; ++i) _DFF_WRAPPER_TRACK_CLOSE(&w->tracks[i]);
      w->movie = nullptr;
      // The error is -1 only when a save failed and none succeeded. One good save, or no save at
      // all, ends with 0.
      _END_OWNER(w, w->saved || !w->saveFailed ? 0 : -1, true);
      break;
    default: break;
  }
  return 0;
}

bool _DFF_WRAPPER_TRACK_INIT(DFF_WRAPPER_TRACK* t, QVQTTHING* movie, DFF_WRAPPER* w) {
  if (!t || !w) return false;
  if (t->trackSetUp) return true;
  QVQTMOVIE* m = nullptr;
  if (!movie || t->track < 0 || !QV_QT_GET_PROPERTY(movie, 6, &m) || !m) return false;  // tried again later
  // Set only once the movie is there: from here a refusal is final for _BYTES, while the return
  // above leaves the next write to try again.
  t->trackSetUpTried = 1;
  const u32 format = t->description.dataFormat;
  const bool video = !t->timeCode && (format == F("dv25") || format == F("cvid"));
  const bool audio = !t->timeCode && format == F("radi");
  if (!t->timeCode && !video && !audio) return false;
  const std::string file = _PATH(&t->spec);
  {
    std::lock_guard<std::recursive_mutex> g(m->lock);
    QVQT_MOVIE_SYNC_TRACKS(m);
    if (size_t(t->track) >= m->model.tracks.size()) return false;
    t->dataRef = OS_MOVIE_ADD_DATAREF(&m->model, size_t(t->track), file);
    if (audio)
      _AUDIO_TRACK(t, m->model.tracks[size_t(t->track)], m->tracks[size_t(t->track)]);
    else if (video)
      _VIDEO_TRACK(w, t, m, file);
    else
      _TC_TRACK(w, t, m);
  }
  // Must precede the flush, because both _FLUSH_RING and the append test this flag.
  t->trackSetUp = 1;
  if (t->ringPending) _FLUSH_RING(w, t);
  return true;
}

bool _DFF_WRAPPER_TRACK_APPEND_SAMPLE(DFF_WRAPPER_TRACK* t, QVQTTHING* movie, u32 bytes, u64 offset) {
  if (!t || !t->trackSetUp || !movie || t->track < 0 || !bytes) return false;
  QVQTSAMPLEREF r{offset, bytes, t->sampleDuration, 1, 0};
  if (t->audio) {
    const u32 bits = u32(t->description.bitsPerSample > 0 ? t->description.bitsPerSample : 16);
    const u32 channels = u32(t->description.channels > 0 ? t->description.channels : 1);
    // 7680 bytes of 16-bit stereo give 7680 / 2 / 2 = 1920 sample frames of one tick each. Fewer
    // bytes than one frame add nothing.
    const u32 frames = bytes / (bits / 8 ? bits / 8 : 1) / channels;
    if (!frames) return false;
    r.durationPerSample = 1;
    r.numberOfSamples = frames;
  } else if (t->timeCode && t->firstRecordKept && !t->tcReferenced) {
    QVQTMOVIE* m = nullptr;
    if (QV_QT_GET_PROPERTY(movie, 6, &m) && m) {
      std::lock_guard<std::recursive_mutex> g(m->lock);
      if (size_t(t->track) < m->model.tracks.size())
        m->model.tracks[size_t(t->track)].timeScale = t->firstRecord.timeScale;
    }
    // The first record sets the track's units: with 2500 and 100, one sample lasts 100 of 2500, a
    // twenty-fifth of a second.
    t->timeScale = t->firstRecord.timeScale;
    t->sampleDuration = t->firstRecord.frameDuration;
    r.durationPerSample = t->sampleDuration;
  }
  if (!QV_QT_APPEND_MEDIA_SAMPLES(movie, 0, &r, t->track, t->track, t->dataRef, r.durationPerSample,
                                  r.numberOfSamples))
    return false;
  if (t->video && t->embeddedAudio && t->audioTrack >= 0) {
    // The sound refers to the same bytes as the picture but is timed in its own scale: 1920 of
    // 48000 lasts as long as 100 of 2500.
    QVQTSAMPLEREF s{offset, bytes, t->audioFramesPerVideoFrame, 1, 0};
    QV_QT_APPEND_MEDIA_SAMPLES(movie, 0, &s, t->audioTrack, t->audioTrack, 1, s.durationPerSample, 1);
  }
  return true;
}

bool _DFF_WRAPPER_TRACK_CLOSE(DFF_WRAPPER_TRACK* t) {
  if (!t) return true;
  t->ring.clear();
  t->ring.shrink_to_fit();
  t->ringFill = 0;
  // Appends are refused from here on, as the movie is going away.
  t->trackSetUp = 0;
  return true;
}

void _DFF_WRAPPER_WRITE_CHECK_PRE_RECORD(DFF_WRAPPER* w, DFF_WRAPPER_TRACK* t, u32 bytes) {
  if (!w || !t) return;
  // Callers come here after each write the file accepted; _BEFORE_WRITE takes the number of the
  // first live write from this count.
  ++t->writesMade;
  if (!t->preRecordActive || !t->dff || t->ring.empty()) return;
  ++t->sinceRewind;
  const u64 at = t->dff->writePosition;
  // The write position is already past this write. At 288000 after 144000 bytes, the entry starts
  // at 144000.
  t->ring[t->ringIndex] = DFF_PRER_ENTRY{at >= bytes ? at - bytes : 0, bytes};
  t->ringIndex = (t->ringIndex + 1) % u32(t->ring.size());
  if (t->ringFill < t->ring.size()) ++t->ringFill;
  // After preRecord writes the file goes back to its start. With 50, write 51 lands on write 1 in
  // the file and takes its slot in the ring, so both always hold the latest 50.
  if (t->sinceRewind >= w->preRecord) {
    DFF_CONTROL(t->dff, 2, 0, 0, 0);
    t->sinceRewind = 0;
  }
}

bool _DFF_WRAPPER_TEST_PRE_RECORD(DFF_WRAPPER*, DFF_WRAPPER_TRACK* t) { return t && t->preRecordActive; }
