// The movie layer: the movie toolkit's start, and the movie object with its transport state
// machine, sound-track table, properties, reload and saves. The toolkit's movie is our own: the
// movie model of os_movie (read from and saved to the file) played on a timeline of the platform
// clock, so that a test that steps the clock decides where a playing movie stands.
#include "media/qt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/drw_rect.h"
#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "framework/tools.h"
#include "media/def.h"
#include "media/qt_export.h"
#include "media/qt_output.h"
#include "media/qv_qt_gdi.h"
#include "platform/os_alias.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_movie.h"
#include "platform/os_sound.h"
#include "platform/os_system.h"

// ---- the toolkit's movie ----

struct QTMOV {
  // Counts in its own timeScale, while time, segStart and segDuration below count in scale, so
  // durations taken from the model must be converted before they are compared with them.
  OS_MOVIE model;
  u32 scale = 25;          // the movie time scale (the process-wide format's)
  i64 time = 0;            // where it stands while not running
  double rate = 0;         // 0: stopped
  bool running = false;
  // Holds a meaningful time only while running is set. _MT_RUN restarts it whenever rate, segment
  // or loop changes, because it is handed those values at its start.
  OS_TIMELINE tl{};
  bool active = true;
  bool loop = false;
  i64 segStart = 0, segDuration = -1;  // -1: the whole movie
  // 256 is full volume, the value _TRUNC_256 gives for 100 percent.
  i16 volume = 256;
  // This and the three vectors below run parallel to model.tracks and are indexed by track
  // position without a size check in many places, so a track added to the model needs
  // QT_MOVIE_TRACKS_ADDED before it is used.
  std::vector<u8> enabled;
  std::vector<i16> trackVolume, trackBalance;
  std::vector<u8> metering;
  QVRECT box{};
  // Sound: the PCM tracks mixed into a channel on the bound device, fed up to the timeline.
  std::string device;
  OS_SOUND_CHANNEL* channel = nullptr;
  u32 soundRate = 0;        // output frames per second, 0: no PCM track
  u64 fed = 0;              // output frames handed to the channel
  // The sound buffer handed to the channel points into this vector, so it has to live in the
  // object and must not be refilled while the channel is busy.
  std::vector<i16> block;   // the buffer the channel plays
  std::vector<OS_MOVIE_MIX_TRACK> mix;
  // The body runs before the members are destroyed, so the channel is gone before the block it may
  // still be playing from is freed.
  ~QTMOV() { OS_SOUND_CHANNEL_DISPOSE(&channel); }
};

// Its presence in a record is what makes QT_MOVIE_SAVE_EXT write through the movie's own model;
// the path serves to measure the file for incremental saves.
struct QTSTORAGE {
  std::string path;
};

namespace {

struct QTSTATE {
  u8 installed = 0;
  u8 qt4 = 0;
  u8 qt7 = 0;
  u32 killHook = 0, idleHook = 0;
  // The last result, kept until another operation overwrites it. A successful open can leave
  // kOS_ERR_MOVIE_UNRESOLVED here, so success is judged by the return value and not by this field.
  i16 error = 0;
  u64 tasks = 0;
  QVMUTEX mutex = nullptr;  // serialises the asynchronous layer's worker jobs
};
QTSTATE gQT;

// The array parameter takes exactly four characters and the terminator, so a code of the wrong
// length does not compile. Shorter codes are padded with a space, as in "m2v ".
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// Builds a length-prefixed string: out needs room for the length byte and the text, at most 256
// bytes. Longer text is cut at 255, the largest length one byte can hold.
void _PSTR(StringPtr out, const char* s) {
  size_t n = std::strlen(s);
  if (n > 255) n = 255;
  out[0] = u8(n);
  std::memcpy(out + 1, s, n);
}

std::string _NAME(const QVFSSPEC* spec) { return std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]); }

void _LOG(const char* where, i32 code, const std::string& text) { QV_CORE_ERROR_C(where, code, text.c_str()); }

// ---- time ----

// The process-wide format's time scale and frame duration; 100 fps has no row and counts in 1/100 s.
void _TIMEBASE(u32* scale, u32* frameDuration) {
  u32 n = 0, d = 0;
  if (!DEF_DATAFORMATS_TIMEBASE_INFO(u32(SMPTE_GET_FORMAT()), nullptr, nullptr, &n, &d) || !n || !d) n = 100, d = 1;
  *scale = n;
  *frameDuration = d;
}

// The inverse of _TIME2FRAMES for whole frames. With a scale of 30000 and a frame duration of
// 1001, for example, frame 30 is time 30030.
i64 _FRAMES2TIME(u32 frames) {
  u32 s, d;
  _TIMEBASE(&s, &d);
  return i64(frames) * d;
}

// Rounds down to the frame being shown: with a frame duration of 1001, time 30029 is still frame
// 29. Negative times count as frame 0, since the result is unsigned.
u32 _TIME2FRAMES(i64 t) {
  u32 s, d;
  _TIMEBASE(&s, &d);
  if (t < 0) t = 0;
  return u32(t / d);
}

// Converts from the model's scale to the movie's: 6000 units at 600 per second become 250 at a
// scale of 25. The product is formed in 128 bits so that a long movie with a fine scale does not
// overflow, and a model without a time scale has no duration.
i64 _MT_DURATION(const QTMOV* m) {
  u64 d = OS_MOVIE_DURATION(&m->model);
  if (!m->model.timeScale) return 0;
  return i64((__int128)d * m->scale / m->model.timeScale);
}

i64 _MT_TRACK_DURATION(const QTMOV* m, i32 track) {
  if (track < 0 || size_t(track) >= m->model.tracks.size() || !m->model.timeScale) return 0;
  u64 d = OS_MOVIE_TRACK_DURATION(&m->model, &m->model.tracks[size_t(track)]);
  return i64((__int128)d * m->scale / m->model.timeScale);
}

i64 _MT_SEG_END(const QTMOV* m) {
  return m->segDuration < 0 ? _MT_DURATION(m) : m->segStart + m->segDuration;
}
i64 _MT_SEG_START(const QTMOV* m) { return m->segDuration < 0 ? 0 : m->segStart; }

// The single source of the current position. The clamp is applied to a running timeline as well,
// so a segment that has just been changed counts at once, even before the timeline is restarted
// with the new bounds.
i64 _MT_TIME(const QTMOV* m) {
  i64 t = m->time;
  if (m->running) {
    bool done = false;
    t = OS_TIMELINE_TIME(&m->tl, &done);
  }
  i64 lo = _MT_SEG_START(m), hi = _MT_SEG_END(m);
  if (t < lo) t = lo;
  if (t > hi) t = hi;
  return t;
}

// Starts from m->time, not from the timeline's present position. A caller that changes a running
// movie must therefore store _MT_TIME in m->time first, or playback falls back to where it was
// last started.
void _MT_RUN(QTMOV* m) {
  m->running = m->rate != 0;
  if (m->running)
    OS_TIMELINE_START(&m->tl, m->time, m->rate, m->scale, _MT_SEG_START(m), _MT_SEG_END(m), m->loop);
}

void _MT_SET_TIME(QTMOV* m, i64 t) {
  // Clamped to the segment directly: a running timeline's own time would undo the jump.
  const i64 lo = _MT_SEG_START(m), hi = _MT_SEG_END(m);
  m->time = t < lo ? lo : t > hi ? hi : t;
  // A running movie goes on from the new place at its old rate.
  if (m->running) _MT_RUN(m);
}

void _MT_SET_RATE(QTMOV* m, Fixed rate) {
  // The position has to be read before the rate changes, because _MT_RUN restarts the timeline
  // from this field. On a stop it is also what freezes the movie where it stands.
  m->time = _MT_TIME(m);
  // Fixed is 16.16, so 0x10000 is normal speed, 0x8000 half speed, and a negative value plays
  // backwards.
  m->rate = double(rate) / 65536.0;
  _MT_RUN(m);
}

// Does nothing to a movie that already has a rate, so a rate set just before through _MT_SET_RATE
// survives the start. A preferred rate of 0 would not move the movie and is replaced by 1.0.
void _MT_START(QTMOV* m, Fixed preferred) {
  if (m->rate == 0) _MT_SET_RATE(m, preferred ? preferred : 0x10000);
}
void _MT_STOP(QTMOV* m) { _MT_SET_RATE(m, 0); }

// The end depends on direction: playing backwards finishes at the segment's start. A stopped movie
// is not done even when it stands at the end, and a looping one is never done.
bool _MT_DONE(const QTMOV* m) {
  i64 t = _MT_TIME(m);
  if (m->loop) return false;
  if (m->rate > 0) return t >= _MT_SEG_END(m);
  if (m->rate < 0) return t <= _MT_SEG_START(m);
  return false;
}

// Changes the unit without converting time or the segment, so it belongs right after construction,
// while those still hold their defaults.
void _MT_SET_SCALE(QTMOV* m) {
  u32 s, d;
  _TIMEBASE(&s, &d);
  m->scale = s;
}

// Puts every track back to enabled, full volume, centre balance and no metering. It suits a
// freshly opened model; for tracks added later QT_MOVIE_TRACKS_ADDED keeps the settings already
// made.
void _MT_FIT(QTMOV* m) {
  size_t n = m->model.tracks.size();
  m->enabled.assign(n, 1);
  m->trackVolume.assign(n, 256);
  m->trackBalance.assign(n, 0);
  m->metering.assign(n, 0);
}

bool _IS_SOUND(u32 h) { return h == F("soun") || h == F("musi") || h == F("MPEG"); }

// The kind of the module's track ids a handler maps to (0: none).
u32 _KIND(u32 h) {
  if (h == F("vide") || h == F("m2v ")) return 1;
  // The three sound handlers share one kind and so one running number: a 'soun' track followed by
  // a 'musi' track are sound tracks 1 and 2.
  if (_IS_SOUND(h)) return 2;
  if (h == F("twen")) return 4;
  if (h == F("text")) return 5;
  if (h == F("tmcd")) return 6;
  return 0;
}

// Takes the first video track that has a size, whether or not it is enabled. The result is empty
// when there is none, which callers test with _EMPTY.
QVRECT _NATURAL(const QTMOV* m) {
  for (auto& t : m->model.tracks)
    if (t.handler == F("vide") && t.width && t.height) return QVRECT{0, 0, i16(t.height), i16(t.width)};
  return QVRECT{0, 0, 0, 0};
}

bool _EMPTY(const QVRECT& r) { return r.right == r.left || r.bottom == r.top; }

std::string _PATH(const QVFSSPEC* spec) {
  std::string p;
  if (!FT_SPEC_TO_HOST_PATH(spec, &p)) return std::string();
  return p;
}

// ---- hooks ----

void _QT_IDLE(void*) {}  // objects are advanced by their owners

// A new record starts with pending requests rather than a settled state, so its first idle cues
// the movie to frame 0 and holds it there at rate 0.
QT_MOVIE* _NEW_RECORD(const QVFSSPEC* spec, u32 flags) {
  auto* m = new (std::nothrow) QT_MOVIE();
  if (!m) return nullptr;
  m->flags = flags;
  m->spec = *spec;
  // -1 marks a missing track, since 0 is a valid index into the model's tracks.
  m->soundTrack = -1;
  m->timeCodeTrack = -1;
  m->videoTrack = -1;
  m->requested.position = SMPTE_MAKE(0, 0, 0, 0);
  m->requested.rate = 0;
  m->requested.mode = kQT_MODE_STILL;
  m->stepEnd = kQT_NONE;
  m->preferredRate = 0x10000;
  return m;
}

// The flags must be cleared while both the list and the movie still exist, because the list tells
// which flags were set. Afterwards the record is ready for _QT_MOVIE_LEVEL_METERING_ON again.
void _METERING_OFF(QT_MOVIE* m) {
  if (m->movie)
    for (u16 i = 0; i < m->trackCount; ++i)
      if (m->tracks[i].track >= 0 && size_t(m->tracks[i].track) < m->movie->metering.size())
        m->movie->metering[size_t(m->tracks[i].track)] = 0;
  delete[] m->tracks;
  m->tracks = nullptr;
  m->trackCount = 0;
}

// Expects m->tracks to be null, since it stores a new array there without freeing an old one. The
// reload path meets this through _CLOSE_MOVIE.
void _QT_MOVIE_LEVEL_METERING_ON(QT_MOVIE* m) {
  std::vector<QT_TRACK> t;
  u32 n = 0;
  for (size_t i = 0; i < m->movie->model.tracks.size(); ++i) {
    const OS_MOVIE_TRACK& tr = m->movie->model.tracks[i];
    if (!_IS_SOUND(tr.handler)) continue;
    QT_TRACK e{};
    e.qtTrackId = tr.id;
    // The same numbering as _QT_MOVIE_TRACKID_2_INDEX uses: kind 2 in the upper half, counted from
    // 1 in the lower. For tracks video, sound, sound the ids are 0x20001 and 0x20002.
    e.id = 0x20000 + ++n;
    e.type = tr.handler;
    e.track = i32(i);
    e.hasHandler = 1;
    e.volume = 100.0f;
    e.balance = 100.0f;
    m->movie->metering[i] = 1;
    t.push_back(e);
  }
  // trackCount is 16 bits wide, so a longer list could not be described. Without sound tracks the
  // record keeps no list at all, and the property calls test trackCount for that.
  if (t.empty() || t.size() > 0xFFFF) return;
  m->tracks = new QT_TRACK[t.size()];
  std::memcpy(m->tracks, t.data(), t.size() * sizeof(QT_TRACK));
  m->trackCount = u16(t.size());
}

// Leaves the record itself usable, which lets QT_MOVIE_RELOAD open another movie into it. Stopping
// and clearing the meters come first because both need the movie.
void _CLOSE_MOVIE(QT_MOVIE* m) {
  if (m->movie) _MT_STOP(m->movie);
  _METERING_OFF(m);
  delete m->storage;
  m->storage = nullptr;
  delete m->movie;
  m->movie = nullptr;
}

// The asynchronous cookie and the output are released before the movie, so that the output is
// detached while m->movie is still valid.
void _QT_MOVIE_CLOSE(QT_MOVIE* m) {
  if (m->appendCookie) QV_ASYNC_UNREGISTER_COOKIE(m->appendCookie);
  m->appendCookie = 0;
  QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
  _QT_OUTPUT_VU_KILL(m);
  _QT_OUTPUT_FORGET(m);
  _CLOSE_MOVIE(m);
}

// Only regular files count, so a folder fails like a missing file. On failure size keeps what it
// held before.
bool _FILE_SIZE(const std::string& path, u64* size) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = u64(st.st_size);
  return true;
}

// On failure it sets gQT.error and adds neither a movie nor storage to the record, so the caller
// may simply delete the record or leave it without a movie. Both fields must be empty on entry,
// because they are overwritten.
bool _QT_MOVIE_OPEN_FILE(QT_MOVIE* m, const QVFSSPEC* spec, u32 flags) {
  std::string path = _PATH(spec);
  u64 size = 0;
  if (!_FILE_SIZE(path, &size) || size == 0) {
    // Tells an empty file from a missing one: the file size is asked for again, and only an
    // existing file of length 0 is reported as a bad movie.
    gQT.error = size == 0 && !path.empty() && _FILE_SIZE(path, &size) ? kOS_ERR_MOVIE_BAD : kOS_ERR_NOT_FOUND;
    return false;
  }
  std::vector<u8> alias;
  // The alias itself is thrown away; making it only proves that the file can be referred to.
  if (!OS_ALIAS_MAKE(path, "", &alias)) {
    gQT.error = kOS_ERR_NOT_FOUND;
    return false;
  }
  auto* mov = new QTMOV();
  std::int16_t err = OS_MOVIE_OPEN(path, &mov->model);
  // Unresolved references still leave a usable model, so they pass as success and are merely
  // logged further down when the caller asked for resolving.
  if (err && err != kOS_ERR_MOVIE_UNRESOLVED) {
    gQT.error = err;
    _LOG(flags & kQT_OPEN_STORAGE ? "[QT] NewMovieFromDataRef" : "[QT] NewMovieFromDataRef", err, _NAME(spec));
    delete mov;
    return false;
  }
  gQT.error = err;
  if (flags & kQT_OPEN_STORAGE) {
    m->storage = new QTSTORAGE();
    m->storage->path = path;
  }
  if (err == kOS_ERR_MOVIE_UNRESOLVED && (flags & kQT_OPEN_RESOLVE))
    _LOG("[QT] Can't find all Datareferences of movie", kOS_ERR_MOVIE_UNRESOLVED, _NAME(spec));
  mov->active = !(flags & kQT_OPEN_INACTIVE);
  _MT_SET_SCALE(mov);
  _MT_FIT(mov);
  m->movie = mov;
  // Has to follow both _MT_FIT and the assignment of m->movie, because choosing between proxies
  // and originals writes the enabled flags through the record.
  _QT_MOVIE_SELECT_TRACKS(m, (flags & kQT_OPEN_PROXIES) != 0);
  if (flags & (kQT_OPEN_METERING | kQT_OPEN_VU_WINDOW)) {
    _QT_MOVIE_LEVEL_METERING_ON(m);
    if (m->trackCount && (flags & kQT_OPEN_VU_WINDOW)) _QT_OUTPUT_VU_OPEN(m);
  }
  return true;
}

// Compares kind and number only and ignores the bits above them, so 0x120001 finds the entry
// 0x20001.
QT_TRACK* _ENTRY(QT_MOVIE* m, u32 id) {
  for (u16 i = 0; i < m->trackCount; ++i)
    if ((m->tracks[i].id & 0xF0000) == (id & 0xF0000) && (m->tracks[i].id & 0xFFFF) == (id & 0xFFFF))
      return &m->tracks[i];
  return nullptr;
}

// The meter of a toolkit track: left << 16 | right, 0 without channels.
u32 _METER(QT_MOVIE* m, i32 track) {
  if (!m->movie || track < 0 || size_t(track) >= m->movie->metering.size() || !m->movie->metering[size_t(track)])
    return 0;
  u8 l = 0, r = 0;
  if (!QT_MOVIE_SOUND_METER(m, track, &l, &r)) return 0;
  return u32(l) << 16 | r;
}

void _COPY_TIMECODE(SMPTERec* out, u32 word) { *out = SMPTE_REC(word); }

// With a chosen sound track, as after an audio-only open, that track's length counts instead of
// the whole movie's. The caller makes sure that m->movie exists.
u32 _DURATION_FRAMES(QT_MOVIE* m) {
  i64 d = m->soundTrack >= 0 ? _MT_TRACK_DURATION(m->movie, m->soundTrack) : _MT_DURATION(m->movie);
  return _TIME2FRAMES(d);
}

bool _RECT_EQ(const QVRECT& a, const QVRECT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Rejects NaN and values above 200; negative values pass and are limited only by _TRUNC_256.
bool _VALID_PERCENT(f32 v) { return !std::isnan(v) && v <= 200.0f; }

// Turns percent into 8.8 fixed point: 50 gives 128, 100 gives 256 and 200 gives 512. The limits
// are applied before the cast, because converting an out-of-range floating value to an integer is
// undefined in C++.
i16 _TRUNC_256(f32 v) {
  f64 x = f64(v) / 100.0 * 256.0;
  if (x > 32767) x = 32767;
  if (x < -32768) x = -32768;
  return i16(x);
}

}  // namespace

// ---- module ----

void _QT_KILL(void*) {
  _QT_OUTPUT_KILL();
  QV_ASYNC_MUTEX_DISPOSE(&gQT.mutex);
  gQT.installed = 0;
  gQT.killHook = gQT.idleHook = 0;  // the core drops its hooks as it stops
}

void QT_INIT() {
  if (gQT.installed) return;
  u32 answer = 0;
  if (OS_GESTALT(F("qtim"), &answer) != 0) return;
  // The version stands in the upper 16 bits with the major number in its high byte: an answer of
  // 0x07100000 gives 0x710, which sets both qt4 and qt7.
  u32 version = answer >> 16;
  gQT.qt4 = version > 0x3FF;
  gQT.qt7 = version >= 0x700;
  if (!gQT.mutex) gQT.mutex = QV_ASYNC_MUTEX_CREATE();
  gQT.killHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_QT_KILL, &gQT, kQVHOOK_EXIT_AFTER_UI, "User", 1);
  gQT.idleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_QT_IDLE, &gQT, kQVHOOK_IDLE, "User", 1);
  gQT.installed = 1;
  Str255 name;
  _PSTR(name, "QuickTime");
  QV_CORE_VAR_REGISTER(name, 1, 1);
  _QT_OUTPUT_INIT();
  struct Row {
    const char* type;
    const char* ext;
    const char* text;
    bool qt4;
  };
  static const Row kTypes[] = {{"MooV", ".mov", "QuickTime Format", false},
                               {"Mp3 ", ".mp3", "MP3 Format", true},
                               {"M4A ", ".m4a", "MPEG4 Audio", true},
                               {"AVI ", ".avi", "AVI Format", false}};
  for (const Row& r : kTypes) {
    if (r.qt4 && !gQT.qt4) continue;
    Str255 ext, text;
    _PSTR(ext, r.ext);
    _PSTR(text, r.text);
    // Packs the first character into the highest byte, so "MooV" becomes 0x4D6F6F56.
    u32 type = u32(u8(r.type[0])) << 24 | u32(u8(r.type[1])) << 16 | u32(u8(r.type[2])) << 8 | u8(r.type[3]);
    FT_FILETYPE_REGISTER(type, ext, text);
  }
}

u8 QT_INSTALLED() { return gQT.installed; }

i16 QT_GET_MOVIES_ERROR() { return gQT.error; }

// On success the caller owns the bytes and frees them with QT_DATAREF_DISPOSE. The output is set
// to null before anything can fail, so disposing of it after a failure does no harm.
bool QT_QVSPEC2DATAREF(const QVFSSPEC* spec, OSType* type, u8** dataRef, u32* size) {
  if (!spec || !dataRef) return false;
  *dataRef = nullptr;
  std::string folder;
  QVFSSPEC parent = *spec;
  // With the name emptied the spec stands for its folder, so a bad folder is reported separately
  // from a file that cannot be referred to.
  parent.name[0] = 0;
  if (!FT_SPEC_TO_HOST_PATH(&parent, &folder)) {
    QV_CORE_MESSAGE_C("_QV_FS_OBJ_MAC_FSPEC2FSREF Error", -1, _NAME(spec).c_str(), "QT", 0, 0);
    return false;
  }
  std::vector<u8> alias;
  std::string path = _PATH(spec);
  if (path.empty() || !OS_ALIAS_MAKE(path, "", &alias)) {
    QV_CORE_MESSAGE_C("FSNewAliasMinimalUnicode Error", kOS_ERR_BAD_NAME, _NAME(spec).c_str(), "QT", 0, 0);
    return false;
  }
  *dataRef = new u8[alias.size()];
  std::memcpy(*dataRef, alias.data(), alias.size());
  if (size) *size = u32(alias.size());
  if (type) *type = F("alis");
  return true;
}

void QT_DATAREF_DISPOSE(u8** dataRef) {
  if (!dataRef) return;
  delete[] *dataRef;
  *dataRef = nullptr;
}

// spec goes both ways: its present path is the base for resolving the alias, and the file found
// replaces it. Only 'alis' references are understood.
bool QT_QVSPECFROMDATAREF(QVFSSPEC* spec, OSType type, const u8* dataRef, u32 size) {
  if (!spec || !dataRef || type != F("alis")) return false;
  std::string found;
  std::int16_t err = OS_ALIAS_RESOLVE(dataRef, size, _PATH(spec), &found, nullptr);
  if (err) return false;
  return FT_SPEC_FROM_HOST_PATH(found, spec, 0);
}

namespace {
// A component handle is the index here plus one, leaving 0 for "none". Entries are not erased, so
// a handle stays valid and a device asked for twice gets the same one.
std::vector<std::string> gComponents;  // open component instances: the sound device each names
}

// Sound output devices: subtype 0 matches any, another the devices whose name begins with its four
// characters. Movie exporters ('spit'): the first of the subtype and manufacturer (0: any).
QTCOMPONENT QT_COMP_OPEN_EXT(OSType type, OSType subType, OSType manufacturer, u32, u32) {
  if (type == F("spit")) return _QT_EXPORT_OPEN(subType, manufacturer);
  if (type != F("sdev")) return 0;
  // The subtype is spread out with its highest byte first so that it can be compared with the
  // start of a device name. Names shorter than four characters match only subtype 0.
  char code[4] = {char(subType >> 24), char(subType >> 16), char(subType >> 8), char(subType)};
  for (const std::string& d : OS_SOUND_DEVICES()) {
    if (subType && (d.size() < 4 || std::memcmp(d.data(), code, 4) != 0)) continue;
    return QT_COMP_FOR_DEVICE(d);
  }
  return 0;
}

QTCOMPONENT QT_COMP_FOR_DEVICE(const std::string& device) {
  for (size_t i = 0; i < gComponents.size(); ++i)
    if (gComponents[i] == device) return QTCOMPONENT(i + 1);
  gComponents.push_back(device);
  return QTCOMPONENT(gComponents.size());
}

void QT_COMP_CLOSE(QTCOMPONENT component) { _QT_EXPORT_CLOSE(component); }

// The pointer leads into the component table and holds only until QT_COMP_FOR_DEVICE adds a
// device, which may move the strings. Copy the name to keep it.
const char* QT_COMP_DEVICE_NAME(QTCOMPONENT c) {
  if (!c || c > gComponents.size()) return "";
  return gComponents[c - 1].c_str();
}

bool QT_WRAP_QTGW_AROUND_GDI() { return true; }
void QT_UNWRAP_QTGW_AROUND_GDI() {}
void QT_SETUP_PORT() {}
void QT_CLEANUP_PORT() {}

// ---- creation ----

QT_MOVIE* QT_MOVIE_NEW(const QVFSSPEC* spec, u32 flags) {
  if (!gQT.installed || !spec) return nullptr;
  QT_MOVIE* m = _NEW_RECORD(spec, flags);
  if (!m) return nullptr;
  auto* mov = new QTMOV();
  // The scale has to be set before OS_MOVIE_NEW, which receives it for the new model.
  _MT_SET_SCALE(mov);
  std::string path = _PATH(spec);
  if (flags & kQT_OPEN_STORAGE) {
    u8* alias = nullptr;
    if (!QT_QVSPEC2DATAREF(spec, nullptr, &alias, nullptr)) {
      delete mov;
      delete m;
      return nullptr;
    }
    QT_DATAREF_DISPOSE(&alias);
    // A fresh file in place of whatever was there; failing that the file as it stands.
    OS_MOVIE_NEW(path, mov->scale, &mov->model);
    std::int16_t err = OS_MOVIE_SAVE(&mov->model);
    if (err) {
      std::int16_t kept = OS_MOVIE_OPEN(path, &mov->model);
      if (kept && kept != kOS_ERR_MOVIE_UNRESOLVED) {
        // Both the save and the attempt to open an existing file have failed; the save's error is
        // the one reported, as it is the reason no new file came about.
        gQT.error = err;
        _LOG("[QT] CreateMovieStorage Error", err, "QT_MOVIE_NEW");
        delete mov;
        delete m;
        return nullptr;
      }
    }
    m->storage = new QTSTORAGE();
    m->storage->path = path;
  } else {
    // Without storage nothing is written here; the movie lives in memory until a save.
    OS_MOVIE_NEW(path, mov->scale, &mov->model);
  }
  _MT_FIT(mov);
  m->movie = mov;
  return m;
}

QT_MOVIE* QT_MOVIE_OPEN(const QVFSSPEC* spec, u32 flags) {
  if (!gQT.installed || !spec) return nullptr;
  if ((flags & kQT_OPEN_AUDIO_ONLY) && !gQT.qt4) {
    QV_CORE_ERROR_C("QuickTime 4 or greater is not installed...", 0, nullptr);
    return nullptr;
  }
  QT_MOVIE* m = _NEW_RECORD(spec, flags);
  if (!m) return nullptr;
  if (!_QT_MOVIE_OPEN_FILE(m, spec, flags)) {
    _LOG("[QT] QT_MOVIE_OPEN Failed...", gQT.error, _NAME(spec));
    delete m;
    return nullptr;
  }
  _QT_MOVIE_GET_INFO(m);
  if (flags & kQT_OPEN_AUDIO_ONLY) {
    QTMOV* mov = m->movie;
    for (size_t i = 0; i < mov->model.tracks.size(); ++i) {
      u32 h = mov->model.tracks[i].handler;
      bool sound = h == F("soun") || h == F("musi");
      // Switches off everything but 'soun' and 'musi' tracks, overriding the proxy choice made by
      // the open.
      mov->enabled[i] = sound;
      if (!sound) continue;
      // Each sound track overwrites this, so the last one in the file becomes the movie's sound
      // track, and soundHandler below describes that same track.
      m->soundTrack = i32(i);
      m->soundHandler = h == F("soun");
      if (m->soundHandler) mov->metering[i] = 1;
    }
    _MT_SET_TIME(mov, 0);
  }
  return m;
}

// Fills in only what is still missing, so it can be called again after a refresh or reload without
// disturbing a box already set.
u8 _QT_MOVIE_GET_INFO(QT_MOVIE* m) {
  if (!m || !m->movie) return 1;
  if (!m->preferredRate) m->preferredRate = 0x10000;
  if (_EMPTY(m->naturalBox)) m->naturalBox = _NATURAL(m->movie);
  if (_EMPTY(m->requested.box)) {
    QVRECT r = m->naturalBox;
    // An empty request keeps its corner: one at left 10, top 20 with a natural size of 640 by 480
    // becomes 10, 20 to 650, 500.
    DRW_OFFSETRECT(&r, m->requested.box.left, m->requested.box.top);
    m->requested.box = r;
  }
  if (m->timeCodeTrack < 0) {
    i32 t = -1;
    // 0x60001 is kind 6, number 1: the first time code track, the only one that has an id.
    if (_QT_MOVIE_TRACKID_2_INDEX(m, 0x60001, &t, nullptr)) m->timeCodeTrack = t;
  }
  return 1;
}

bool QT_MOVIE_RELOAD(QT_MOVIE* m, const u8* newName) {
  if (!m) return true;
  QVWIND* window = m->outputWindow;
  u16 index = m->outputIndex;
  _QT_OUTPUT_MESSAGE_SHOW("Reloading Movie, please hold...");
  // The old movie is closed before the new one is tried, so after a failed reload the record has
  // no movie. It stays valid, and QT_MOVIE_IDLE answers 0 for it.
  if (m->movie) _CLOSE_MOVIE(m);
  QVFSSPEC spec = m->spec;
  if (newName && newName[0]) std::memcpy(spec.name, newName, size_t(newName[0]) + 1);
  bool ok = _QT_MOVIE_OPEN_FILE(m, &spec, m->flags);
  if (ok) {
    _QT_MOVIE_GET_INFO(m);
    u32 keepRate = m->current.rate;
    // Turning the old state into requests makes the next idle bring the reopened movie back to the
    // frame where the old one stood.
    m->requested = m->current;
    if (keepRate == kQT_NONE) m->requested.rate = kQT_NONE;
    m->force = 1;
    m->outputWindow = nullptr;
    QT_MOVIE_SET_OUTPUT(m, window, index);
  } else {
    _LOG("[QT] Reload Failed...", gQT.error, _NAME(&spec));
  }
  _QT_OUTPUT_MESSAGE_HIDE(60);
  return ok;
}

// ---- saves ----

u8 QT_MOVIE_SAVE(QT_MOVIE* m) { return QT_MOVIE_SAVE_EXT(m, 0); }

// With storage the model is saved in place; without it a copy is written to the record's file. A
// null record counts as saved, while a record without a movie is a failure.
u8 QT_MOVIE_SAVE_EXT(QT_MOVIE* m, u8 incremental) {
  if (!m) return 1;
  if (!m->movie) return 0;
  OS_MOVIE* model = &m->movie->model;
  if (m->storage) {
    std::int16_t err = 0;
    if (!incremental) {
      err = OS_MOVIE_SAVE(model);
      if (err) QV_CORE_ERROR_C("UpdateMovieInStorage Error", err, nullptr);
      if (err) gQT.error = err;
    } else if (!m->storageSizeRecorded) {
      // The length is measured before the first save adds to the file. If it was 1000000 bytes,
      // each later incremental save passes 1000000 to OS_MOVIE_PUT, however much the file has
      // grown since.
      u64 size = 0;
      _FILE_SIZE(m->storage->path, &size);
      m->storageSize = size;
      err = OS_MOVIE_SAVE(model);
      if (err)
        QV_CORE_ERROR_C("UpdateMovieInStorage Error", err, nullptr);
      else
        m->storageSizeRecorded = 1;
    } else {
      err = OS_MOVIE_PUT(model, m->storageSize);
      if (err) QV_CORE_ERROR_C("AddMovieToStorage Error", err, nullptr);
    }
    return err ? 0 : 1;
  }
  u8* alias = nullptr;
  if (!QT_QVSPEC2DATAREF(&m->spec, nullptr, &alias, nullptr)) return 0;
  QT_DATAREF_DISPOSE(&alias);
  u32 start = OS_CLOCK_TICKS();
  // Saving works on a copy because the path and the saved mark are changed for it; the movie in
  // memory keeps its own.
  OS_MOVIE fresh = *model;
  fresh.path = _PATH(&m->spec);
  fresh.saved = false;
  std::int16_t err = OS_MOVIE_SAVE(&fresh);
  if (err) {
    gQT.error = err;
    _LOG("[QT] CreateMovieStorage Error", err, "QT_MOVIE_SAVE");
    return 0;
  }
  QV_FS_OBJ_SET_PROPERTY(&m->spec, 8, nullptr, F("TVOD"));
  u32 took = OS_CLOCK_TICKS() - start;
  if (took > 60) _LOG("AddMovieToStorage took x to complete (1/60 th)", i32(took), _NAME(&m->spec));
  return 1;
}

// The caller's pointer is cleared, so disposing of the same variable twice is harmless.
u8 QT_MOVIE_DISPOSE(QT_MOVIE** pm) {
  if (!pm || !*pm) return 1;
  _QT_MOVIE_CLOSE(*pm);
  delete *pm;
  *pm = nullptr;
  return 1;
}

// ---- transport ----

void QT_MOVIES_TASK(QT_MOVIE* m) {
  ++gQT.tasks;
  _QT_OUTPUT_TASK(m);
}

// Answers in the model's scale, as QT_MOVIE_DRAW_PICTURE expects it: time 50 at a scale of 25 is
// 1200 in a file counting 600 per second. Without a movie it is -1, which the drawing call
// refuses.
i64 QT_MOVIE_PICTURE_TIME(const QT_MOVIE* m) {
  if (!m || !m->movie) return -1;
  const QTMOV* mov = m->movie;
  const i64 t = _MT_TIME(mov);
  // the movie counts in the process-wide scale, its model in the file's
  if (!mov->scale || !mov->model.timeScale || mov->scale == mov->model.timeScale) return t;
  return i64((__int128)t * mov->model.timeScale / mov->scale);
}

// Answers false when no enabled video track exists, so nothing is drawn then. A track beyond the
// end of the enabled list counts as enabled.
bool QT_MOVIE_DRAW_PICTURE(QT_MOVIE* m, QVQTGDI* gdi, const QVRECT* box, i64 modelTime) {
  if (!m || !m->movie || !gdi || modelTime < 0) return false;
  QTMOV* mov = m->movie;
  const size_t n = mov->model.tracks.size();
  bool any = false;
  for (size_t i = 0; i < n && !any; ++i)
    any = mov->model.tracks[i].handler == F("vide") && (i >= mov->enabled.size() || mov->enabled[i]);
  if (!any) return false;
  return QV_QT_GDI_DRAW_MODEL(gdi, &mov->model, modelTime, box, mov->enabled.data(), u32(mov->enabled.size()));
}

// Turns the requests recorded by QT_MOVIE_DO and the property calls into real movement, once per
// call. The order matters: a position stops the movie, the rate may start it again, and the mode
// decides last. Requests made in a late step, such as the return of a finished step, wait for the
// next call. Answers 0 while the record is opening or being disposed of.
u8 QT_MOVIE_IDLE(QT_MOVIE* m) {
  if (!m || !m->movie || m->opening || m->disposing) return 0;
  QTMOV* mov = m->movie;
  u32 s, fd;
  _TIMEBASE(&s, &fd);
  // 1. a step never reached is given up
  if (m->stepEnd != kQT_NONE && m->stepTimeout && TIMEOUT_IS_EXPIRED(m->stepTimeout)) {
    m->stepEnd = kQT_NONE;
    m->requested.position = kQT_NONE;
  }
  // 2. a pending position
  if (m->requested.position != kQT_NONE) {
    // The movie holds at the new position: its timeline stops there too.
    _MT_STOP(mov);
    _MT_SET_TIME(mov, _FRAMES2TIME(SMPTE_TIME2FRAMES(m->requested.position)));
    m->current.position = m->requested.position;
    m->requested.position = kQT_NONE;
    m->force = 0;
    m->requested.mode = m->current.mode = kQT_MODE_STILL;
  }
  // 3. a step plays until one frame past its return position
  if (m->stepEnd != kQT_NONE) {
    m->requested.mode = kQT_MODE_PLAY;
    // current.position still holds what the previous idle measured. A step from frame 100 has
    // stepEnd 101: once 101 is reached, frame 100 is requested and the movie is stilled, and the
    // next idle cues back to 100.
    if (SMPTE_TIME2FRAMES(m->current.position) >= m->stepEnd) {
      m->stepEnd = kQT_NONE;
      m->requested.position = m->stepReturn;
      m->requested.mode = kQT_MODE_STILL;
    }
  }
  // 4. rate
  if (m->requested.rate != kQT_NONE) {
    // This alone sets the movie running when the rate is not 0; the mode step below then keeps it
    // going or stops it.
    _MT_SET_RATE(mov, Fixed(m->requested.rate));
    m->current.rate = m->requested.rate;
    m->requested.rate = kQT_NONE;
  }
  // 5. box
  if (!_RECT_EQ(m->requested.box, m->current.box)) {
    if (_EMPTY(m->naturalBox)) m->naturalBox = _NATURAL(mov);
    mov->box = m->requested.box;
    m->current.box = m->requested.box;
  }
  // 6. end
  if (m->current.mode == kQT_MODE_PLAY && _MT_DONE(mov)) m->requested.mode = kQT_MODE_STILL;
  // 7. refresh: back to where it stands and, playing, on at the last real rate
  if (m->refresh) {
    m->refresh = 0;
    // The target is the position recorded by the last idle. It is worked out first, and applied
    // after the stop, which would otherwise leave the timeline's own time in place.
    i64 t = _FRAMES2TIME(SMPTE_TIME2FRAMES(m->current.position));
    _MT_STOP(mov);
    _MT_SET_TIME(mov, t);
    _QT_MOVIE_GET_INFO(m);
    if (m->current.mode == kQT_MODE_PLAY && m->current.rate != kQT_NONE) _MT_SET_RATE(mov, Fixed(m->current.rate));
  }
  // 8. mode
  if (m->force || m->requested.mode != m->current.mode) {
    switch (m->requested.mode) {
      case kQT_MODE_PLAY:
        if (!mov->active) mov->active = true;
        QT_MOVIES_TASK(m);
        // Leaves a rate applied in the rate step alone; the preferred rate counts only if the
        // movie is standing.
        _MT_START(mov, m->preferredRate);
        break;
      case kQT_MODE_STOP:
      case kQT_MODE_STILL:
        _MT_STOP(mov);
        break;
      case kQT_MODE_START:
        _MT_STOP(mov);
        _MT_SET_TIME(mov, _MT_SEG_START(mov));
        break;
      case kQT_MODE_END:
        _MT_STOP(mov);
        _MT_SET_TIME(mov, _MT_SEG_END(mov));
        break;
      // Shuttle needs no action here, since the rate step has already set the movie running at its
      // speed.
      default:
        break;
    }
    // Fields whose request is "none" keep their current value, so a later refresh does not apply
    // the "none" rate; play records the rate the movie really runs at.
    m->current.mode = m->requested.mode;
    if (m->requested.position != kQT_NONE) m->current.position = m->requested.position;
    if (m->requested.rate != kQT_NONE) m->current.rate = m->requested.rate;
    if (m->current.mode == kQT_MODE_PLAY) m->current.rate = u32(Fixed(std::lround(mov->rate * 65536.0)));
    m->current.box = m->requested.box;
    m->force = 0;
  }
  // 9. position
  m->current.position = SMPTE_FRAMES2TIME(u32(_MT_TIME(mov) / fd));
  // 10.
  QT_MOVIES_TASK(m);
  // Comes last so that the sound is fed up to where the steps above have left the timeline.
  QT_MOVIE_SOUND_IDLE(m);
  return 1;
}

// Commands are mostly just recorded as requests and take effect at the next QT_MOVIE_IDLE; a later
// command may replace an earlier one before that. Nothing is accepted while an append is running.
u8 QT_MOVIE_DO(QT_MOVIE* m, u16 selector, void* value) {
  if (!m || m->appendRunning || selector == 0 || selector > 11) return 0;
  switch (selector) {
    case 1:
      m->requested.mode = kQT_MODE_PLAY;
      return 1;
    case 2:
      m->requested.mode = kQT_MODE_STOP;
      return 1;
    case 3:
      // A pending position has to be dropped, because the idle would apply it first and set the
      // mode to still, losing the jump to the start. Selector 7 does the same for the end.
      m->requested.position = kQT_NONE;
      m->requested.mode = kQT_MODE_START;
      return 1;
    case 4: {
      bool still;
      // An explicit value of 1 means still and 0 means play. Without a value the command toggles,
      // and a shuttling movie counts as playing.
      if (value)
        still = *static_cast<u8*>(value) != 0;
      else
        still = m->current.mode == kQT_MODE_PLAY || m->current.mode == kQT_MODE_SHUTTLE;
      m->requested.mode = still ? kQT_MODE_STILL : kQT_MODE_PLAY;
      return 1;
    }
    case 5:
      m->refresh = 1;
      return 1;
    case 6:
      m->refresh = 1;
      m->force = 1;
      return 1;
    case 7:
      m->requested.position = kQT_NONE;
      m->requested.mode = kQT_MODE_END;
      return 1;
    case 8:
      if (value) _QT_OUTPUT_POSTER(m, value);
      return 1;
    case 9: {
      // A position still waiting to be applied is the one to step from, since current.position
      // would be out of date.
      m->stepReturn = m->requested.position != kQT_NONE ? m->requested.position : m->current.position;
      m->stepEnd = SMPTE_TIME2FRAMES(m->stepReturn) + 1;
      m->stepTimeout = TIMEOUT_MARK(0, 3);
      return 1;
    }
    case 10:
      if (!value) return 0;
      // A cue cancels a step in progress, which would otherwise set the mode back to play.
      m->stepEnd = kQT_NONE;
      m->requested.position = SMPTE_WORD(*static_cast<SMPTERec*>(value));
      m->requested.mode = kQT_MODE_STILL;
      m->force = 1;
      return 1;
    case 11: {
      if (!value) return 0;
      f32 sp = *static_cast<f32*>(value);
      if (sp == 0) {
        m->requested.rate = u32(m->preferredRate);
        m->requested.mode = kQT_MODE_STILL;
        // Without force, a movie already still would see no change of mode, and the preferred rate
        // applied by the idle would set it running. With it the still case runs and stops the
        // movie, while current.rate keeps the preferred rate.
        m->force = 1;
      } else {
        // The square gives fine control near the centre, and backwards is slower than forwards:
        // 100 gives about 6.67 times normal speed, -100 gives -2.5.
        f32 r = sp < 0 ? -(sp * sp / 4000.0f) : sp * sp / 1500.0f;
        m->requested.rate = FLOAT_TO_FIXED(r);
        m->requested.mode = kQT_MODE_SHUTTLE;
        m->force = 0;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// ---- properties ----

u8 QT_MOVIE_SET_PROPERTY(QT_MOVIE* m, u16 selector, void* value) {
  if (!m) return 0;
  switch (selector) {
    case 3:
      if (!value || !m->movie) return value ? 1 : 0;
      // A movie with a chosen sound track is controlled through that track; otherwise the value is
      // the volume of the whole movie.
      if (m->soundTrack >= 0)
        m->movie->trackVolume[size_t(m->soundTrack)] = *static_cast<i16*>(value);
      else
        m->movie->volume = *static_cast<i16*>(value);
      return 1;
    case 4:
      if (!value) return 0;
      m->requested.rate = *static_cast<u32*>(value);
      m->requested.mode = kQT_MODE_PLAY;
      return 1;
    case 6:
      if (!value) return 0;
      m->requested.position = SMPTE_WORD(*static_cast<SMPTERec*>(value));
      return 1;
    case 7:
      if (!value) return 0;
      m->requested.position = SMPTE_FRAMES2TIME(*static_cast<u32*>(value));
      return 1;
    case 8:
      if (!value) return 0;
      if (m->soundHandler) QT_MOVIE_SOUND_OUTPUT(m, *static_cast<QTCOMPONENT*>(value));
      return 1;
    case 12:
      if (!value) return 0;
      if (m->movie) {
        // The position is saved first because the timeline must be restarted to learn the new loop
        // setting.
        m->movie->time = _MT_TIME(m->movie);
        m->movie->loop = *static_cast<u8*>(value) != 0;
        if (m->movie->running) _MT_RUN(m->movie);
      }
      return 1;
    case 15:
      m->requested.box = value ? *static_cast<QVRECT*>(value) : QVRECT{0, 0, 0, 0};
      // An impossible box, so that the idle finds a difference and applies the request even when
      // it equals the box in use.
      m->current.box = QVRECT{0, 0, 0, -1};
      return 1;
    case 17: {
      if (!value || !m->movie) return 0;
      const u32* io = static_cast<const u32*>(value);
      i64 in = _FRAMES2TIME(io[0]);
      i64 dur = i64(io[1]) - i64(io[0]);
      QTMOV* mov = m->movie;
      mov->time = _MT_TIME(mov);
      mov->segStart = in;
      // The two values are the first and last frame: 25 and 75 at a frame duration of 1 give a
      // start of 25 and a length of 50. A reversed pair becomes an empty segment, because a
      // negative length would mean the whole movie.
      mov->segDuration = dur < 0 ? 0 : _FRAMES2TIME(u32(dur));
      // Read again under the new bounds, which pulls a position outside the segment to its nearer
      // end before the timeline restarts.
      mov->time = _MT_TIME(mov);
      if (mov->running) _MT_RUN(mov);
      return 0;
    }
    case 18:
      return 1;
    default:
      return 0;
  }
}

u8 QT_MOVIE_GET_PROPERTY(QT_MOVIE* m, u16 selector, void* value) {
  if (!m) return 0;
  switch (selector) {
    case 1:
      if (!value || !m->movie) return 0;
      _COPY_TIMECODE(static_cast<SMPTERec*>(value), SMPTE_FRAMES2TIME(_DURATION_FRAMES(m)));
      return 1;
    case 2:
      if (!value || !m->movie) return 0;
      *static_cast<u32*>(value) = _DURATION_FRAMES(m);
      return 1;
    // value goes both ways: it holds the file's track id on entry and the meter on return. The id
    // is looked up only when there is a track list; otherwise the chosen sound track is metered.
    case 5: {
      if (!value) return 0;
      u32* v = static_cast<u32*>(value);
      if (m->trackCount) {
        for (u16 i = 0; i < m->trackCount; ++i)
          if (m->tracks[i].qtTrackId == *v) {
            *v = m->tracks[i].hasHandler ? _METER(m, m->tracks[i].track) : 0;
            return 1;
          }
        *v = 0;
        return 0;
      }
      if (m->soundHandler && m->soundTrack >= 0) {
        *v = _METER(m, m->soundTrack);
        return 1;
      }
      *v = 0;
      return 0;
    }
    case 6:
      if (!value) return 0;
      _COPY_TIMECODE(static_cast<SMPTERec*>(value), m->current.position);
      return 1;
    case 7:
      if (!value) return 0;
      *static_cast<u32*>(value) = SMPTE_TIME2FRAMES(m->current.position);
      return 1;
    case 10: {
      if (!value || !m->movie) return 0;
      // The durations record starts with the frame count and the time code.
      u32 frames = _DURATION_FRAMES(m);
      u8* p = static_cast<u8*>(value);
      // Copied as bytes, so value needs no alignment: the frame count takes bytes 0 to 3 and the
      // time code bytes 4 to 7.
      std::memcpy(p, &frames, 4);
      SMPTERec tc = SMPTE_REC(SMPTE_FRAMES2TIME(frames));
      std::memcpy(p + 4, &tc, 4);
      return 1;
    }
    case 13:
      if (!value) return 0;
      *static_cast<u8*>(value) = m->current.mode == kQT_MODE_PLAY;
      return 1;
    case 14:
      if (!value) return 0;
      *static_cast<u8*>(value) = m->current.mode == kQT_MODE_STILL;
      return 1;
    case 15:
      if (!value) return 0;
      *static_cast<QVRECT*>(value) = m->requested.box;
      return 1;
    case 16:
      if (!value) return 0;
      *static_cast<u16*>(value) = m->outputIndex;
      // The index is written either way; the answer tells whether there is an output element
      // behind it.
      return m->outputElement ? 1 : 0;
    case 19: {
      if (!value) return 0;
      u32* ids = static_cast<u32*>(value);
      // The caller provides room for ten ids, 40 bytes. Unused places are 0, and tracks beyond the
      // tenth are left out.
      std::memset(ids, 0, 10 * sizeof(u32));
      for (u16 i = 0; i < m->trackCount && i < 10; ++i) ids[i] = m->tracks[i].id;
      return m->trackCount ? 1 : 0;
    }
    default:
      return 0;
  }
}

u8 QT_MOVIE_SET_TRACK_PROPERTY(QT_MOVIE* m, u16 selector, u32 trackId, u32, f32 value) {
  if (!m || !m->trackCount || !m->movie) return 0;
  QT_TRACK* e = _ENTRY(m, trackId);
  if (!e || (selector != 20 && selector != 21)) return 0;
  // A value out of range, or a track without a handler, is accepted and ignored: the answer is 1
  // but nothing changes.
  if (!_VALID_PERCENT(value) || !e->hasHandler || e->track < 0) return 1;
  size_t t = size_t(e->track);
  if (selector == 20) {
    e->volume = value;
    m->movie->trackVolume[t] = _TRUNC_256(value);
  } else {
    e->balance = value;
    // Balance arrives as 0 to 200 with 100 in the centre: 0 becomes -256, 100 becomes 0 and 200
    // becomes 256.
    m->movie->trackBalance[t] = _TRUNC_256(value - 100.0f);
  }
  return 1;
}

u8 QT_MOVIE_GET_TRACK_PROPERTY(QT_MOVIE* m, u16 selector, u32 trackId, void* value) {
  if (!m || !m->trackCount || !value) return 0;
  QT_TRACK* e = _ENTRY(m, trackId);
  if (!e) return 0;
  switch (selector) {
    case 22:
      *static_cast<u32*>(value) = e->hasHandler ? _METER(m, e->track) : 0;
      return 1;
    case 23: {
      static const char* const kNames[] = {"", "Video Track ", "Sound Track ", "Effect Track ", "Unknown Track ",
                                           "Unknown Track ", "Unknown Track "};
      u32 kind = (e->id >> 16) & 0xF;
      // The id 0x20003 is kind 2, number 3, and reads "Sound Track 3".
      std::string s = std::string(kind < 7 ? kNames[kind] : "Unknown Track ") + std::to_string(e->id & 0xFFFF);
      _PSTR(static_cast<u8*>(value), s.c_str());
      return 1;
    }
    default:
      return 0;
  }
}

// ---- track ids ----

u32 _QT_MOVIE_TRACKID_2_INDEX(QT_MOVIE* m, u32 id, i32* track, u32* qtTrackId) {
  if (!m || !m->movie) return 0;
  u32 counters[7] = {1, 1, 1, 1, 1, 1, 1};
  const auto& tracks = m->movie->model.tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    u32 kind = _KIND(tracks[i].handler);
    if (!kind) continue;
    u32 n = counters[kind]++;
    if (kind == 6 && n > 1) continue;
    if (kind == ((id & 0xF0000) >> 16) && n == (id & 0xFFFF)) {
      if (track) *track = i32(i);
      if (qtTrackId) *qtTrackId = tracks[i].id;
      return u32(i + 1);
    }
  }
  return 0;
}

// The inverse of the function above; both must count in the same way or ids stop matching. A track
// index of 0 or more wins over qtTrackId, which is compared only when track is negative.
u32 _QT_MOVIE_TRACK_2_TRACKID(QT_MOVIE* m, i32 track, u32 qtTrackId) {
  if (!m || !m->movie) return 0;
  u32 counters[7] = {1, 1, 1, 1, 1, 1, 1};
  const auto& tracks = m->movie->model.tracks;
  for (size_t i = 0; i < tracks.size(); ++i) {
    u32 kind = _KIND(tracks[i].handler);
    if (!kind) continue;
    u32 n = counters[kind]++;
    bool match = track >= 0 ? size_t(track) == i : tracks[i].id == qtTrackId;
    if (!match) continue;
    if (kind == 6 && n > 1) return 0;
    return kind * 65536 + n;
  }
  return 0;
}

// ---- proxy tracks ----
// A track is the proxy of another when its 'nvrp' item holds, big-endian, that track's id.

i32 _QT_MOVIE_FIND_PROXY_TRACK(QT_MOVIE* m, i32 track, u32 id, u8 apply, u8 useProxy) {
  if (!m || !m->movie) return -1;
  if (track < 0 && id) _QT_MOVIE_TRACKID_2_INDEX(m, id, &track, nullptr);
  else if (track >= 0 && !id) id = _QT_MOVIE_TRACK_2_TRACKID(m, track, 0);
  QTMOV* mov = m->movie;
  if (track < 0 || size_t(track) >= mov->model.tracks.size() || !id) return -1;
  i32 proxy = -1;
  for (size_t i = 0; i < mov->model.tracks.size() && proxy < 0; ++i) {
    const auto& item = mov->model.tracks[i].userData;
    // The item holds the module's id, not the file's: the bytes 00 01 00 01 name the first video
    // track. A track cannot be its own proxy, and the first match wins.
    if (i32(i) != track && item.size() == 4 && OS_BE32(item.data()) == id) proxy = i32(i);
  }
  if (proxy >= 0 && apply) {
    mov->enabled[size_t(track)] = !useProxy;
    mov->enabled[size_t(proxy)] = useProxy;
  }
  return proxy;
}

void _QT_MOVIE_SELECT_TRACKS(QT_MOVIE* m, u8 useProxy) {
  if (!m || !m->movie) return;
  for (size_t i = 0; i < m->movie->model.tracks.size(); ++i) _QT_MOVIE_FIND_PROXY_TRACK(m, i32(i), 0, 1, useProxy);
}

u8 QT_MOVIE_TRACK_ENABLED(const QT_MOVIE* m, u32 qtTrackId) {
  if (!m || !m->movie) return 0;
  for (size_t i = 0; i < m->movie->model.tracks.size(); ++i)
    if (m->movie->model.tracks[i].id == qtTrackId) return m->movie->enabled[i];
  return 0;
}

u8 QT_MOVIE_IS_ACTIVE(const QT_MOVIE* m) { return m && m->movie && m->movie->active; }

void QT_MOVIE_SET_ACTIVE(QT_MOVIE* m, u8 active) {
  if (m && m->movie) m->movie->active = active;
}

i16 QT_MOVIE_TRACK_VOLUME(const QT_MOVIE* m, u32 qtTrackId) {
  if (!m || !m->movie) return 0;
  for (size_t i = 0; i < m->movie->model.tracks.size(); ++i)
    if (m->movie->model.tracks[i].id == qtTrackId) return m->movie->trackVolume[i];
  return 0;
}

i16 QT_MOVIE_TRACK_BALANCE(const QT_MOVIE* m, u32 qtTrackId) {
  if (!m || !m->movie) return 0;
  for (size_t i = 0; i < m->movie->model.tracks.size(); ++i)
    if (m->movie->model.tracks[i].id == qtTrackId) return m->movie->trackBalance[i];
  return 0;
}

// ---- the movie's sound ----

namespace {

constexpr u32 kQT_METER_DIV = 30;  // meters show the peak of the last 1/30 s

// The mix list of the enabled PCM tracks with their volume and balance.
void _MIX_TRACKS(QTMOV* mov) {
  // The old entries are kept so that a track still in the mix carries its state over to the new
  // list, which is rebuilt on each call because tracks may have been enabled or disabled.
  std::vector<OS_MOVIE_MIX_TRACK> keep = std::move(mov->mix);
  mov->mix.clear();
  mov->soundRate = 0;
  for (size_t i = 0; i < mov->model.tracks.size(); ++i) {
    u32 rate = 0;
    if (!mov->enabled[i] || !OS_MOVIE_SOUND_FORMAT(&mov->model.tracks[i], nullptr, nullptr, nullptr, &rate)) continue;
    // The first enabled PCM track sets the output rate for all.
    if (!mov->soundRate) mov->soundRate = rate;
    OS_MOVIE_MIX_TRACK t{};
    for (auto& k : keep)
      if (k.track == i) t = std::move(k);
    t.track = i;
    t.volume = mov->trackVolume[i];
    t.balance = mov->trackBalance[i];
    mov->mix.push_back(std::move(t));
  }
}

u64 _SOUND_FRAME(const QTMOV* mov) {
  // Time 50 at a scale of 25 and 48000 frames per second is output frame 96000. The scale is
  // guarded against 0 because it is the divisor.
  return u64((__int128)_MT_TIME(mov) * mov->soundRate / (mov->scale ? mov->scale : 1));
}

}  // namespace

// Both pointers must be valid, as they are written before the checks. A track in the mix answers
// true even when it is silent; false means it is not an enabled PCM track.
bool QT_MOVIE_SOUND_METER(QT_MOVIE* m, i32 track, u8* left, u8* right) {
  *left = *right = 0;
  if (!m || !m->movie || track < 0) return false;
  QTMOV* mov = m->movie;
  _MIX_TRACKS(mov);
  for (auto& t : mov->mix) {
    if (t.track != size_t(track)) continue;
    // Only a playing movie sounds; a still one meters silence.
    if (!mov->running || !mov->soundRate) return true;
    // At 48000 frames per second this is 1600 frames. Near the start of the movie fewer are mixed,
    // since the window cannot begin before frame 0.
    u32 n = mov->soundRate / kQT_METER_DIV;
    u64 at = _SOUND_FRAME(mov);
    u64 from = at > n ? at - n : 0;
    std::vector<i16> scratch(size_t(n) * 2);
    // Mixes this one track into a scratch buffer that is then thrown away; only the peaks left in
    // its entry are wanted.
    OS_MOVIE_MIX(&mov->model, &t, 1, mov->volume, from, u32(at - from), mov->soundRate, scratch.data());
    *left = t.peak[0];
    *right = t.peak[1];
    return true;
  }
  return false;
}

void QT_MOVIE_SOUND_OUTPUT(QT_MOVIE* m, QTCOMPONENT component) {
  if (!m || !m->movie) return;
  m->movie->device = QT_COMP_DEVICE_NAME(component);
  // The channel belongs to the old device. The next idle that has sound to play opens one on the
  // new device.
  OS_SOUND_CHANNEL_DISPOSE(&m->movie->channel);
}

// Expects a movie, which QT_MOVIE_IDLE has checked. It plays the stretch between what was fed and
// where the timeline stands, so a movie standing still sends nothing.
void QT_MOVIE_SOUND_IDLE(QT_MOVIE* m) {
  QTMOV* mov = m->movie;
  _MIX_TRACKS(mov);
  if (!mov->soundRate) return;
  u64 target = _SOUND_FRAME(mov);
  // A jump (a cue, a step back, a loop) starts the sound afresh where the timeline stands.
  if (target < mov->fed || target - mov->fed > mov->soundRate) mov->fed = target;
  if (target == mov->fed) return;
  if (!mov->channel) mov->channel = OS_SOUND_CHANNEL_NEW(mov->device);
  // While the channel is busy fed stays put, and the next free call sends a longer block that
  // covers the gap.
  if (!mov->channel || OS_SOUND_BUSY(mov->channel)) return;
  // At most half a second goes out at once: 24000 frames at 48000 per second. The rest follows in
  // later calls.
  u32 count = u32(std::min<u64>(target - mov->fed, mov->soundRate / 2));
  mov->block.assign(size_t(count) * 2, 0);
  OS_MOVIE_MIX(&mov->model, mov->mix.data(), mov->mix.size(), mov->volume, mov->fed, count, mov->soundRate,
               mov->block.data());
  OS_SOUND_BUFFER b{};
  b.data = mov->block.data();
  b.frames = count;
  b.channels = 2;
  b.bits = 16;
  // The rate is 16.16 fixed point, so 48000 becomes 3145728000, which still fits in 32 unsigned
  // bits.
  b.rate = mov->soundRate << 16;
  b.encoding = kOS_SOUND_SOWT;
  // fed moves on only when the channel took the block, so a refused block is tried again.
  if (OS_SOUND_PLAY(mov->channel, &b)) mov->fed += count;
}

OS_SOUND_CHANNEL* QT_MOVIE_SOUND_CHANNEL(QT_MOVIE* m) { return m && m->movie ? m->movie->channel : nullptr; }
OS_MOVIE* QT_MOVIE_MODEL(QT_MOVIE* m) { return m && m->movie ? &m->movie->model : nullptr; }

// Gives tracks appended to the model the default settings and leaves the earlier tracks' settings
// alone.
void QT_MOVIE_TRACKS_ADDED(QT_MOVIE* m) {
  if (!m || !m->movie) return;
  QTMOV* mov = m->movie;
  const size_t n = mov->model.tracks.size();
  if (mov->enabled.size() < n) mov->enabled.resize(n, 1);
  if (mov->trackVolume.size() < n) mov->trackVolume.resize(n, 256);
  if (mov->trackBalance.size() < n) mov->trackBalance.resize(n, 0);
  if (mov->metering.size() < n) mov->metering.resize(n, 0);
}

// ---- for the asynchronous layer ----

QVMUTEX_* _QT_MODULE_MUTEX() { return gQT.mutex; }

u8 _QT_VERSION_7() { return gQT.qt7; }

QT_MOVIE* _QT_MOVIEA_RECORD(const QVFSSPEC* spec, u32 flags) {
  QVFSSPEC none{};
  return _NEW_RECORD(spec ? spec : &none, flags);
}

// Leaves the result in m->building, so code that tests m->movie still sees no movie until
// _QT_MOVIEA_ADOPT. Answers 0 or an error code; on an error the unfinished movie is deleted and no
// storage is set.
i32 _QT_MOVIEA_BUILD(QT_MOVIE* m) {
  bool named = m->spec.name[0] != 0;
  std::string path = named ? _PATH(&m->spec) : std::string();
  auto* mov = new (std::nothrow) QTMOV();
  if (!mov) return -1;
  _MT_SET_SCALE(mov);
  // A record without a name has no file to open, so it gets an empty movie in memory even without
  // the create flag.
  if ((m->flags & kQT_OPEN_CREATE) || !named) {
    if ((m->flags & kQT_OPEN_STORAGE) && named) {
      std::vector<u8> alias;
      if (path.empty() || !OS_ALIAS_MAKE(path, "", &alias)) {
        delete mov;
        return -1;
      }
      OS_MOVIE_NEW(path, mov->scale, &mov->model);
      std::int16_t err = OS_MOVIE_SAVE(&mov->model);
      if (err) {
        delete mov;
        return err;
      }
      m->storage = new QTSTORAGE{path};
    } else {
      OS_MOVIE_NEW(path, mov->scale, &mov->model);
    }
  } else {
    u64 size = 0;
    std::vector<u8> alias;
    if (!_FILE_SIZE(path, &size) || size == 0 || !OS_ALIAS_MAKE(path, "", &alias)) {
      delete mov;
      return -1;
    }
    // Unresolved references do not fail the open: the movie plays what it finds.
    std::int16_t err = OS_MOVIE_OPEN(path, &mov->model);
    if (err && err != kOS_ERR_MOVIE_UNRESOLVED) {
      delete mov;
      return err;
    }
    if (m->flags & kQT_OPEN_STORAGE) m->storage = new QTSTORAGE{path};
  }
  mov->active = false;
  _MT_FIT(mov);
  if (_EMPTY(m->naturalBox)) m->naturalBox = m->requested.box = _NATURAL(mov);
  m->building = mov;
  return 0;
}

// Puts the built movie in place before choosing tracks and meters, as those work through m->movie.
// A second call finds building empty and does nothing.
void _QT_MOVIEA_ADOPT(QT_MOVIE* m) {
  if (!m->building) return;
  m->movie = m->building;
  m->building = nullptr;
  _QT_MOVIE_SELECT_TRACKS(m, (m->flags & kQT_OPEN_PROXIES) != 0);
  if (m->flags & kQT_OPEN_METERING) _QT_MOVIE_LEVEL_METERING_ON(m);
  _QT_MOVIE_GET_INFO(m);
  m->movie->active = !(m->flags & kQT_OPEN_INACTIVE);
}

// Frees an adopted movie as well as one never adopted, and clears the pointers so that it can be
// called again.
void _QT_MOVIEA_RELEASE(QT_MOVIE* m) {
  if (m->movie) _MT_STOP(m->movie);
  delete m->storage;
  m->storage = nullptr;
  delete m->movie;
  m->movie = nullptr;
  delete m->building;
  m->building = nullptr;
}

void _QT_MOVIEA_FREE(QT_MOVIE* m) {
  if (!m) return;
  _QT_MOVIEA_RELEASE(m);
  if (m->appendCookie) QV_ASYNC_UNREGISTER_COOKIE(m->appendCookie);
  _QT_OUTPUT_FORGET(m);
  // The list is freed directly: the movie whose metering flags _METERING_OFF would clear is
  // already gone.
  delete[] m->tracks;
  delete m;
}

u32 QT_MOVIE_TIME_SCALE(const QT_MOVIE* m) { return m && m->movie ? m->movie->scale : 0; }

namespace {

// The data reference of the copy's track as one of the movie's track (from 1), added when new.
u32 _SAME_DATAREF(OS_MOVIE_TRACK* dst, const OS_MOVIE_TRACK& src, u32 ref) {
  // References count from 1. An answer of 0 means the sample names none that exists, and the
  // caller leaves that sample out.
  if (ref == 0 || ref > src.dataRefs.size()) return 0;
  const OS_MOVIE_DATAREF& r = src.dataRefs[ref - 1];
  for (size_t i = 0; i < dst->dataRefs.size(); ++i)
    if (dst->dataRefs[i].type == r.type && dst->dataRefs[i].flags == r.flags && dst->dataRefs[i].data == r.data)
      return u32(i + 1);
  dst->dataRefs.push_back(r);
  return u32(dst->dataRefs.size());
}

}  // namespace

u32 _QT_MOVIE_SPLICE_NEW(QT_MOVIE* m, QT_MOVIE* c) {
  if (!m || !m->movie || !c || !c->movie) return 0;
  // The copy takes over the movie's scale, so that times of the two mean the same.
  c->movie->scale = m->movie->scale;
  OS_MOVIE& dst = m->movie->model;
  const OS_MOVIE& src = c->movie->model;
  if (!dst.timeScale || !src.timeScale) return 0;
  u32 grown = 0;
  for (size_t i = 0; i < dst.tracks.size(); ++i) {
    OS_MOVIE_TRACK& dt = dst.tracks[i];
    // Tracks are paired by kind and number, not by the file's own ids: the second sound track is
    // matched with the second sound track.
    u32 id = _QT_MOVIE_TRACK_2_TRACKID(m, i32(i), dt.id);
    i32 t = -1;
    if (!id || !_QT_MOVIE_TRACKID_2_INDEX(c, id, &t, nullptr) || t < 0 || size_t(t) >= src.tracks.size()) continue;
    const OS_MOVIE_TRACK& st = src.tracks[size_t(t)];
    if (st.timeScale != dt.timeScale || st.handler != dt.handler) continue;
    u64 oldDuration = OS_MOVIE_TRACK_DURATION(&dst, &dt);
    // Brought to the movie's time scale before the comparison: 1200 units at 600 per second are 50
    // at 25.
    u64 newDuration = u64((unsigned __int128)OS_MOVIE_TRACK_DURATION(&src, &st) * dst.timeScale / src.timeScale);
    if (newDuration <= oldDuration) continue;
    // The copy's media past the end of the movie's media is the newly written part.
    u64 mediaEnd = OS_MOVIE_MEDIA_DURATION(&dt);
    size_t before = dt.samples.size();
    // From the first sample that starts at or after the end of the movie's media.
    size_t from = st.samples.size();
    // With the media ending at 100 and a copied sample running from 95 to 105, that sample is
    // skipped and copying begins with the one at 105, so nothing is added twice.
    if (st.samples.find(mediaEnd, &from) && st.samples.start_of(from) < mediaEnd) from++;
    for (size_t k = from; k < st.samples.size(); k++) {
      const OS_MOVIE_SAMPLE smp = st.samples[k];
      if (dt.samples.size() >= kOS_MOVIE_MAX_SAMPLES) break;
      u32 ref = _SAME_DATAREF(&dt, st, smp.dataRef);
      if (!ref) continue;
      OS_MOVIE_SAMPLE added = smp;
      // The two tracks may list their references in a different order, so the number has to be the
      // one valid in the movie's own list.
      added.dataRef = ref;
      dt.samples.push_back(added);
    }
    if (dt.samples.size() == before) continue;
    // A track with an edit list shows only what its edits cover, so the new media gets an edit of
    // its own: as long as the growth, starting at the old media end, at normal rate.
    if (!dt.edits.empty()) dt.edits.push_back(OS_MOVIE_EDIT{newDuration - oldDuration, i64(mediaEnd), 0x10000});
    ++grown;
  }
  return grown;
}
