// The framework's movie objects. The movie is our movie model played on a timeline of the
// platform clock, so that a test that steps the clock decides where a playing movie stands.
#include "media/qv_qt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "framework/ft_file.h"
#include "framework/qv_apbe.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_timer.h"
#include "framework/tools.h"
#include "media/def.h"

// ---- the movie ----

QVQTMOVIE* QVQT_MOVIE_NEW(u32 scale) {
  QVQTMOVIE* m = new (std::nothrow) QVQTMOVIE();
  if (!m) return nullptr;
  // A scale of 0 means 600 units a second. The model starts with the same scale, but opening a
  // file into it can change the model's, which is why durations are converted.
  m->scale = scale ? scale : 600;
  OS_MOVIE_NEW("", m->scale, &m->model);
  return m;
}

void QVQT_MOVIE_DISPOSE(QVQTMOVIE** m) {
  if (!m || !*m) return;
  delete *m;
  *m = nullptr;
}

void QVQT_MOVIE_SYNC_TRACKS(QVQTMOVIE* m) {
  // The per-track settings (enabled, volume, balance) are indexed in parallel with the model's
  // tracks, so this has to run after the model gained or lost tracks and before those settings are
  // indexed.
  if (m && m->tracks.size() != m->model.tracks.size()) m->tracks.resize(m->model.tracks.size());
}

i64 QVQT_MOVIE_DURATION(const QVQTMOVIE* m) {
  if (!m || !m->model.timeScale) return 0;
  // From the model's scale to the movie's: 1500 units at 600 a second are 75 at a scale of 30. The
  // 128-bit product keeps long movies at fine scales from overflowing.
  return i64((__int128)OS_MOVIE_DURATION(&m->model) * m->scale / m->model.timeScale);
}

i64 QVQT_MOVIE_TIME(const QVQTMOVIE* m) {
  if (!m) return 0;
  i64 t = m->time;
  // While the movie runs, the timeline holds the position and m->time is only where it was last
  // started. When stopped, m->time is the position.
  if (m->running) {
    bool done = false;
    t = OS_TIMELINE_TIME(&m->tl, &done);
  }
  return std::clamp<i64>(t, 0, QVQT_MOVIE_DURATION(m));
}

bool QVQT_MOVIE_TRACK_LEVELS(QVQTMOVIE* m, i32 track, u16 channels, f32* levels) {
  // False means a bad track or no channels to fill. A track without a sound format answers true
  // with all levels at 0.
  if (!m || track < 0 || size_t(track) >= m->model.tracks.size() || !channels) return false;
  for (u16 i = 0; i < channels; ++i) levels[i] = 0;
  std::uint32_t rate = 0;
  if (!OS_MOVIE_SOUND_FORMAT(&m->model.tracks[size_t(track)], nullptr, nullptr, nullptr, &rate)) return true;
  // The last 1/30 s before the current time, read through the mixer at the track's own rate.
  const u64 now = m->scale ? u64((__int128)QVQT_MOVIE_TIME(m) * rate / m->scale) : 0;
  // At 44100 Hz this is 1470 sample frames; a rate under 30 still reads one. Close to the start
  // the window begins at 0 instead of before the movie.
  const u32 count = rate / 30 ? rate / 30 : 1;
  const u64 from = now > count ? now - count : 0;
  OS_MOVIE_MIX_TRACK mt{};
  mt.track = size_t(track);
  mt.volume = 256;
  std::vector<i16> out(size_t(count) * 2);
  // Only the peaks the mixer leaves in mt are used. The mixed samples are thrown away.
  OS_MOVIE_MIX(&m->model, &mt, 1, 256, from, count, rate, out.data());
  levels[0] = f32(mt.peak[0]) / 255.0f;
  if (channels > 1) levels[1] = f32(mt.peak[1]) / 255.0f;
  return true;
}

void QVQT_MOVIE_SET_RATE(QVQTMOVIE* m, double rate) {
  if (!m) return;
  std::lock_guard<std::recursive_mutex> g(m->lock);
  // The position must be taken before rate and running change, because it is read from the
  // timeline only while running is set. A stop would otherwise fall back to the time of the last
  // start.
  m->time = QVQT_MOVIE_TIME(m);
  m->rate = rate;
  m->running = rate != 0;
  if (m->running) OS_TIMELINE_START(&m->tl, m->time, m->rate, m->scale, 0, QVQT_MOVIE_DURATION(m), m->loop);
}

void QVQT_MOVIE_SET_TIME(QVQTMOVIE* m, i64 t) {
  if (!m) return;
  std::lock_guard<std::recursive_mutex> g(m->lock);
  m->time = std::clamp<i64>(t, 0, QVQT_MOVIE_DURATION(m));
  // A running timeline does not look at m->time, so a jump during playback takes effect by
  // starting it again from the new position.
  if (m->running) OS_TIMELINE_START(&m->tl, m->time, m->rate, m->scale, 0, QVQT_MOVIE_DURATION(m), m->loop);
}

bool QVQT_MOVIE_DONE(QVQTMOVIE* m) {
  if (!m) return true;
  std::lock_guard<std::recursive_mutex> g(m->lock);
  if (!m->running) return true;
  bool done = false;
  OS_TIMELINE_TIME(&m->tl, &done);
  // A looping movie is not done while it runs. A stopped one counts as done, as does NULL.
  return done && !m->loop;
}

void QVQT_MOVIE_MIXED_LEVELS(QVQTMOVIE* m, f32* left, f32* right) {
  *left = *right = 0;
  if (!m) return;
  std::lock_guard<std::recursive_mutex> g(m->lock);
  QVQT_MOVIE_SYNC_TRACKS(m);
  // The thirtieth of a second before the current time, 1600 sample frames at 48000 Hz, is mixed
  // again here, so metering does not depend on a sound output running.
  const u32 rate = 48000, count = rate / 30;
  const u64 now = m->scale ? u64((__int128)QVQT_MOVIE_TIME(m) * rate / m->scale) : 0;
  std::vector<OS_MOVIE_MIX_TRACK> mix;
  for (size_t i = 0; i < m->model.tracks.size(); ++i)
    if (m->tracks[i].enabled && OS_MOVIE_SOUND_FORMAT(&m->model.tracks[i], nullptr, nullptr, nullptr, nullptr)) {
      OS_MOVIE_MIX_TRACK t{};
      t.track = i;
      t.volume = m->tracks[i].volume;
      t.balance = m->tracks[i].balance;
      mix.push_back(std::move(t));
    }
  if (mix.empty()) return;
  std::vector<i16> out(size_t(count) * 2);
  OS_MOVIE_MIX(&m->model, mix.data(), mix.size(), m->volume, now > count ? now - count : 0, count, rate, out.data());
  // The loudest absolute sample of each side. Widening to int first lets -32768 be negated without
  // overflow.
  int l = 0, r = 0;
  for (u32 i = 0; i < count; ++i) {
    l = std::max(l, std::abs(int(out[2 * i])));
    r = std::max(r, std::abs(int(out[2 * i + 1])));
  }
  *left = f32(l) / 32767.0f;
  *right = f32(r) / 32767.0f;
}

// ---- the object ----

struct QVQTTASK {
  // A task is in one place at a time: the pending list, the worker's hands or the finished list.
  // Its payload lies in the same allocation behind the struct, while data is a separate block made
  // by the task and released together with it.
  QVQTTASK* next;
  u32 code;
  u32 flags;  // 1: silent
  i32 result;
  void* data;
  u32 size;
  u32 payloadSize;
  u8 payload[1];
};

// A queued sample reference. Nodes move between the object's samples list and its freeSamples
// list, both guarded by the object's lock, to spare an allocation for each append.
struct QVQTSAMPLENODE {
  QVQTSAMPLENODE* next;
  QVQTSAMPLEREF ref;
  i32 media, track;
  u32 dataRef;
  u32 duration, count;
};

namespace {

enum : u32 {
  // READ and REREAD are special: they do not count as active tasks, so the object goes on being
  // serviced while a file is being read.
  kTASK_STORE = 1, kTASK_EXIT = 2, kTASK_CREATED = 3, kTASK_READ = 4, kTASK_REREAD = 5, kTASK_READY = 6,
  kTASK_MOVIESTASK = 7, kTASK_PLAY = 8, kTASK_STOP = 9, kTASK_UPDATE = 10, kTASK_GOTO = 11, kTASK_PREROLL = 12,
  kTASK_SCAN = 13,
};

struct QVQTSTATE {
  QVQTTHING* first = nullptr;
  QVQTTHING* last = nullptr;
  u32 count = 0;
  u8 logSteps = 0;
  u8 onWorker = 0;
  u32 idleHook = 0;
};
QVQTSTATE gQVQT;

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

void _LOG(const char* where, i32 code, const char* text = nullptr) {
  QV_CORE_MESSAGE_C(where, code, text, "QVQT", 0, 2);
}
void _STEP(const char* where, i32 code = 0) {
  if (gQVQT.logSteps) _LOG(where, code);
}

void _INIT() {
  const QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  // The log flags are read again at each QV_QT_CREATE, while the idle hook is registered only when
  // none is in place.
  gQVQT.logSteps = b && (b->logFlags & 0x20) ? 1 : 0;
  gQVQT.onWorker = b && (b->logFlags & 0x10) ? 1 : 0;
  if (!gQVQT.idleHook) {
    gQVQT.idleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_QV_QT_IDLE, nullptr, 3, "QVQT", 1);
    // A core that ends takes its hooks along: the next one gets the idle hook anew.
    QV_CORE_HOOK_REGISTER_EXTENDED_C([](void*) { gQVQT.idleHook = 0; }, nullptr, kQVHOOK_EXIT_AFTER_UI, "QVQT", 1);
  }
}

f32 _BREAK_FACTOR() {
  const QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  return b ? b->tcBreakThreshold : 0;
}

void _SET_FORMAT(QVQTTHING* o, u32 format) {
  // Drop frame shares the timing of 29.97 and is kept as that format. One without usable timing
  // gets 100 frames a second with a frame duration of 1.
  if (format == kSMPTE_30_DROP) format = kSMPTE_2997;
  u32 n = 0, d = 0;
  if (!DEF_DATAFORMATS_TIMEBASE_INFO(format, nullptr, nullptr, &n, &d) || !n || !d) n = 100, d = 1;
  o->tcFormat = format;
  o->timeScale = n;
  o->frameDuration = d;
}

// Frames of the object's format and movie times of its time scale.
i64 _FRAMES2TIME(const QVQTTHING* o, u32 frames) {
  const u32 scale = o->movie ? o->movie->scale : o->timeScale;
  // With a format of 100 units a second, a frame duration of 1 and a movie scale of 600, frame 25
  // is at 25 * 1 * 600 / 100 = 150. _TIME2FRAMES goes back, 150 * 100 / 600 = 25, and rounds a
  // time inside a frame down to it.
  return i64((__int128)frames * o->frameDuration * scale / o->timeScale);
}
u32 _TIME2FRAMES(const QVQTTHING* o, i64 t) {
  const u32 scale = o->movie ? o->movie->scale : o->timeScale;
  if (t <= 0 || !scale) return 0;
  return u32((__int128)t * o->timeScale / scale / o->frameDuration);
}
u32 _DURATION_FRAMES(const QVQTTHING* o) {
  if (!o->movie) return 0;
  std::lock_guard<std::recursive_mutex> g(o->movie->lock);
  return _TIME2FRAMES(o, QVQT_MOVIE_DURATION(o->movie));
}
u32 _TC_WORD(const QVQTTHING* o, u32 frames) { return SMPTE_FRAMES2TIME_WF(frames, i16(o->tcFormat)); }

bool _TASK_Q(QVQTTHING* o, u32 flags, u32 code, const void* payload, u32 size) {
  // The payload is copied, so callers may pass locals. On false nothing was queued and nothing is
  // left to free.
  QVQTTASK* t = static_cast<QVQTTASK*>(std::calloc(1, sizeof(QVQTTASK) + size));
  if (!t) return false;
  t->code = code;
  t->flags = flags;
  t->payloadSize = size;
  if (size) std::memcpy(t->payload, payload, size);
  if (!QV_ASYNC_CRITSECT_ENTER(o->lock)) {
    std::free(t);
    return false;
  }
  // Appended at the tail: tasks run in the order they were queued, which QV_QT_DISPOSE relies on
  // to have its exit task come after the work already waiting.
  QVQTTASK** at = &o->pending;
  while (*at) at = &(*at)->next;
  *at = t;
  QV_ASYNC_CRITSECT_LEAVE(o->lock);
  // One signal per task, matched by one wait in _THREAD. It comes after the lock is left, so the
  // woken worker can enter at once.
  QV_ASYNC_SEMA_SIGNAL(o->sema);
  return true;
}

void _FREE_TASKS(QVQTTASK** list) {
  while (*list) {
    QVQTTASK* t = *list;
    *list = t->next;
    std::free(t->data);
    std::free(t);
  }
}

void _FREE_NODES(QVQTSAMPLENODE** list) {
  while (*list) {
    QVQTSAMPLENODE* n = *list;
    *list = n->next;
    std::free(n);
  }
}

// ---- worker tasks ----

void _ADD_SAMPLES(QVQTTHING* o) {
  // Takes one node at a time and lets go of the object's lock before taking the movie's, so the
  // main thread can keep appending while the model is being extended.
  for (;;) {
    if (!QV_ASYNC_CRITSECT_ENTER(o->lock)) return;
    QVQTSAMPLENODE* n = o->samples;
    if (n) o->samples = n->next;
    QV_ASYNC_CRITSECT_LEAVE(o->lock);
    if (!n) return;
    if (o->movie) {
      std::lock_guard<std::recursive_mutex> g(o->movie->lock);
      OS_MOVIE& model = o->movie->model;
      if (n->track >= 0 && size_t(n->track) < model.tracks.size()) {
        const OS_MOVIE_TRACK& t = model.tracks[size_t(n->track)];
        // Reference 0 stands for the first one. A node naming a track or a data reference the
        // model lacks is dropped and only recycled.
        const u32 dataRef = n->dataRef ? n->dataRef : 1;
        if (dataRef <= t.dataRefs.size())
          OS_MOVIE_ADD_REFERENCE(&model, size_t(n->track), dataRef, n->ref.dataOffset, n->ref.dataSize,
                                 n->ref.durationPerSample * (n->ref.numberOfSamples ? n->ref.numberOfSamples : 1));
      }
    }
    if (QV_ASYNC_CRITSECT_ENTER(o->lock)) {
      n->next = o->freeSamples;
      o->freeSamples = n;
      QV_ASYNC_CRITSECT_LEAVE(o->lock);
    } else {
      std::free(n);
    }
  }
}

i32 _DO_SAVE(QVQTTHING* o, const QVFSSPEC* spec) {
  std::string path;
  if (!FT_SPEC_TO_HOST_PATH(spec, &path) || !o->movie) {
    QV_CORE_MESSAGE_C("_QV_FS_OBJ_MAC_FSPEC2FSREF Error", -1, "_QV_QT_TASK_DO_SAVE", "QT", 0, 0);
    return -1;
  }
  OS_MOVIE copy;
  {
    // The model is copied under the lock and written without it, so playback and the idle pass do
    // not wait for the disk.
    std::lock_guard<std::recursive_mutex> g(o->movie->lock);
    copy = o->movie->model;
  }
  // A new file written whole beside the old one and put in its place: a save that does not
  // finish leaves the previous movie as it was.
  copy.path = path;
  copy.saved = false;
  copy.moovOffset = copy.moovRoom = 0;
  const i16 err = OS_MOVIE_SAVE(&copy);
  if (err) {
    QV_CORE_MESSAGE_C("[QVQT] CreateMovieStorage Error", err, "_QV_QT_TASK_DO_SAVE", "QVQT", 0, 0);
    return -1;
  }
  return 0;
}

i32 _DO_READ(QVQTTHING* o) {
  std::string path;
  u64 size = 0;
  if (!(o->state & kQVQT_HAS_SPEC) || !FT_SPEC_TO_HOST_PATH(&o->spec, &path) ||
      !QV_FS_OBJ_GET_PROPERTY(&o->spec, kQV_FS_OBJ_PROP_TOTAL_SIZE, &size) || !size)
    return -1;
  // The file is read into a fresh movie, so o->movie stays usable meanwhile. _IDLE_OBJECT later
  // swaps it in (read) or merges from it and disposes it (reread).
  QVQTMOVIE* m = QVQT_MOVIE_NEW(o->movie ? o->movie->scale : o->timeScale);
  if (!m) return -1;
  const i16 err = OS_MOVIE_OPEN(path, &m->model);
  // Unresolved references are tolerated unless the object has kQVQT_RESOLVE set. Any other error
  // discards the fresh movie.
  if (err && !(err == kOS_ERR_MOVIE_UNRESOLVED && !(o->state & kQVQT_RESOLVE))) {
    QVQT_MOVIE_DISPOSE(&m);
    return err;
  }
  QVQT_MOVIE_SYNC_TRACKS(m);
  o->readMovie = m;
  return 0;
}

// The time code at frame f of the movie, as a frame count of the format the first one fixed.
void _SCAN(QVQTTHING* o, QVQTTASK* task) {
  u32 options = 0;
  if (task->payloadSize >= 4) std::memcpy(&options, task->payload, 4);
  std::vector<QVQTTCSEGMENT> segments;
  task->result = 0;
  // Without bit 0 of the options no scan takes place and the task finishes with result 0 and no
  // data.
  if (options & 1) {
    // The largest step between neighbouring frames that still counts as continuous, at least 1,
    // since the time code normally advances by one each frame.
    i32 tol = i32(_BREAK_FACTOR());
    if (tol < 1) tol = 1;
    const u32 duration = _DURATION_FRAMES(o);
    QVQTTRACKINFO info;
    i32 tc = -1;
    if (QV_QT_TRACK_FIND_BY_ID(o, 0x60001, &tc, nullptr, nullptr) && o->movie) {
      (void)info;
      std::lock_guard<std::recursive_mutex> g(o->movie->lock);
      const OS_MOVIE_TRACK& t = o->movie->model.tracks[size_t(tc)];
      i16 format = -1;
      bool open = false, closed = false;
      QVQTTCSEGMENT seg{};
      u32 count = 0, prev = 0;
      for (u32 f = 0; f < duration; ++f) {
        const i64 mt = _FRAMES2TIME(o, f);
        const u64 media = o->movie->scale ? u64((__int128)mt * t.timeScale / o->movie->scale) : 0;
        u8 hmsf[4];
        if (!OS_MOVIE_TIMECODE_AT(&o->movie->model, size_t(tc), media, hmsf)) break;
        // Taken from the track's description at the first frame and kept for the whole scan, so
        // that all frame counts compared below are of one format.
        if (format < 0) {
          const u8 fps = t.description.size() > 32 ? t.description[32] : 0;
          const bool drop = t.description.size() >= 24 && (OS_BE32(t.description.data() + 20) & kOS_TMCD_DROP);
          if (fps == 29 || fps == 30 || fps == 59 || fps == 60) format = drop ? kSMPTE_30_DROP : kSMPTE_30;
          else if (fps == 25) format = kSMPTE_25;
          else if (fps == 50) format = kSMPTE_50;
          else format = kSMPTE_24;
        }
        const u32 word = SMPTE_MAKE(hmsf[0], hmsf[1], hmsf[2], hmsf[3]);
        const u32 frames = SMPTE_TIME2FRAMES_WF(word, format);
        if (!open) {
          seg = QVQTTCSEGMENT{1, SMPTE_REC(_TC_WORD(o, f)), SMPTE_REC(word), {}};
          count = 0;
          open = true;
        } else {
          const i64 diff = i64(frames) - i64(prev);
          // With a tolerance of 1, going from 100 to 101 (or staying at 100) continues the
          // segment, while 100 to 103 breaks it.
          if (diff <= tol && diff >= -tol) {
            ++count;
          } else {
            if (gQVQT.logSteps) {
              std::string s = "Previous: " + std::to_string(prev) + " This: " + std::to_string(frames) +
                              " Diff: " + std::to_string(diff);
              _LOG("TC Break Test", 0, s.c_str());
            }
            if (count) {
              // count holds the steps after the first frame, so a run of five frames has counted 4
              // and lasts 5.
              QVD_MAKE_FROM_FRAMES(&seg.duration, count + 1);
              segments.push_back(seg);
              closed = true;
              seg = QVQTTCSEGMENT{1, SMPTE_REC(_TC_WORD(o, f)), SMPTE_REC(word), {}};
              count = 0;
            }
          }
        }
        prev = frames;
      }
      if (open) {
        // Without a break, the single segment takes the whole duration of the movie.
        if (!closed) {
          QVD_MAKE_FROM_FRAMES(&seg.duration, duration);
          segments.push_back(seg);
        } else if (count) {
          QVD_MAKE_FROM_FRAMES(&seg.duration, count + 1);
          segments.push_back(seg);
        }
      }
      if (gQVQT.logSteps) _LOG("TC Break Test Found:", i32(segments.size()));
    }
  }
  if (!segments.empty()) {
    const u32 bytes = u32(segments.size() * sizeof(QVQTTCSEGMENT));
    // The array travels with the task to the hook and is freed right after the hook returns, so a
    // receiver that wants to keep it has to copy it.
    task->data = std::malloc(bytes);
    if (task->data) {
      std::memcpy(task->data, segments.data(), bytes);
      task->size = bytes;
    } else {
      task->result = -1;
    }
  }
}

void _RUN(QVQTTHING* o, QVQTTASK* t) {
  QVQTMOVIE* m = o->movie;
  switch (t->code) {
    case kTASK_STORE: {
      QVFSSPEC spec;
      u8 locked = 0;
      std::memcpy(&spec, t->payload, sizeof spec);
      std::memcpy(&locked, t->payload + sizeof spec, 1);
      // The lock on the file is lifted for the save and set again afterwards, whether or not the
      // save worked.
      if (locked) QV_FS_OBJ_SET_PROPERTY(&spec, kQV_FS_OBJ_PROP_LOCKED, nullptr, 0);
      // Appended samples enter the model here, just before it is written. Until a store they only
      // wait in the list.
      _ADD_SAMPLES(o);
      t->result = _DO_SAVE(o, &spec);
      if (locked) QV_FS_OBJ_SET_PROPERTY(&spec, kQV_FS_OBJ_PROP_LOCKED, nullptr, 1);
      break;
    }
    case kTASK_READ:
    case kTASK_REREAD: t->result = _DO_READ(o); break;
    // The movie's servicing and updates draw its picture here, inside the drawing section.
    case kTASK_MOVIESTASK: _QV_QT_VISUAL_DRAW(o, 0); break;
    case kTASK_PLAY: {
      Fixed rate = 0x10000;
      std::memcpy(&rate, t->payload, 4);
      // The loop setting has to be in place before the rate is set, because starting the timeline
      // passes it on.
      if (m) m->loop = (o->state & kQVQT_LOOP) != 0;
      // The rate is 16.16 fixed point: 0x8000 is half speed, 0x10000 normal speed, and a negative
      // value runs backwards.
      QVQT_MOVIE_SET_RATE(m, double(rate) / 65536.0);
      break;
    }
    case kTASK_STOP: QVQT_MOVIE_SET_RATE(m, 0); break;
    case kTASK_UPDATE: _QV_QT_VISUAL_DRAW(o, 1); break;
    case kTASK_GOTO: {
      i64 time = 0;
      std::memcpy(&time, t->payload, 8);
      // Stopped before the jump, so the movie rests at the target instead of playing on from it.
      QVQT_MOVIE_SET_RATE(m, 0);
      QVQT_MOVIE_SET_TIME(m, time);
      break;
    }
    case kTASK_PREROLL: break;
    case kTASK_SCAN: _SCAN(o, t); break;
    default: break;
  }
}

u32 _THREAD(QVASYNC*, void* arg) {
  QVQTTHING* o = static_cast<QVQTTHING*>(arg);
  OS_MOVIE_THREAD_ENTER();
  for (;;) {
    if (!QV_ASYNC_SEMA_WAITFOR(o->sema)) break;
    if (!QV_ASYNC_CRITSECT_ENTER(o->lock)) break;
    QVQTTASK* t = o->pending;
    if (t) {
      o->pending = t->next;
      t->next = nullptr;
      // Raised under the same lock that takes the task off the list, so the idle pass never sees a
      // moment where the task is neither pending nor active.
      if (t->code != kTASK_READ && t->code != kTASK_REREAD) ++o->activeTasks;
    }
    QV_ASYNC_CRITSECT_LEAVE(o->lock);
    if (!t) continue;
    _RUN(o, t);
    // Once the task is on the finished list the main thread may free it, so the code is copied
    // while the task still belongs to the worker.
    const u32 code = t->code;
    if (QV_ASYNC_CRITSECT_ENTER(o->lock)) {
      if (code != kTASK_READ && code != kTASK_REREAD) --o->activeTasks;
      QVQTTASK** at = &o->finished;
      while (*at) at = &(*at)->next;
      *at = t;
      QV_ASYNC_CRITSECT_LEAVE(o->lock);
    }
    // Results are reported from the idle pass, so the main thread is woken to pick this one up.
    QV_ASYNC_THREAD_TASK_WAKE_MAIN();
    if (code == kTASK_EXIT) break;
  }
  OS_MOVIE_THREAD_EXIT();
  return 0;
}

void _THREAD_COMPLETED(QVASYNC*, u32, u32, void* refcon) {
  // Only marks the object. _IDLE_OBJECT frees it on a later pass, once no finished task is left to
  // report.
  static_cast<QVQTTHING*>(refcon)->state |= kQVQT_WORKER_ENDED;
}

void _UNLINK(QVQTTHING* o) {
  if (o->prev) o->prev->next = o->next;
  else gQVQT.first = o->next;
  if (o->next) o->next->prev = o->prev;
  else gQVQT.last = o->prev;
  --gQVQT.count;
}

void _CLEANUP(QVQTTHING* o) {
  // A movie the object does not own is left alone, but one read from a file and not yet swapped in
  // is always the object's own.
  if (!(o->state & kQVQT_OWNS_NOT_MOVIE)) QVQT_MOVIE_DISPOSE(&o->movie);
  QVQT_MOVIE_DISPOSE(&o->readMovie);
  _QV_QT_VISUAL_CLEANUP(o);
  QV_ASYNC_CRITSECT_DISPOSE(&o->lock);
  QV_ASYNC_SEMA_DISPOSE(&o->sema);
  std::free(o->levels);
  std::free(o->trackInfos);
  _FREE_TASKS(&o->pending);
  _FREE_TASKS(&o->finished);
  _FREE_NODES(&o->samples);
  _FREE_NODES(&o->freeSamples);
  _UNLINK(o);
  std::free(o);
  _STEP("Movie Cleanup");
}

void _REPORT(QVQTTHING* o, u32 event, u32 detail, i32 result, void* data, u32 size) {
  if (o->hook) o->hook(o, event, detail, result, data, size, o->refcon);
}

// An interval of 0 means 10. The watch fires only while the timeout is nonzero, so calling this is
// what arms it.
void _RESTART_WATCH(QVQTTHING* o) { o->watchTimeout = TIMEOUT_MARK(0, o->watchInterval ? o->watchInterval : 10); }

void _REPORT_DURATION(QVQTTHING* o) {
  SMPTERec d = SMPTE_REC(_TC_WORD(o, _DURATION_FRAMES(o)));
  _REPORT(o, kQVQT_EV_DURATION, 11, 0, &d, sizeof d);
}

// New material of a reread movie: every track found in both by its module id that grew.
void _APPEND_NEW(QVQTTHING* o, QVQTMOVIE* fresh) {
  if (!o->movie || !fresh) return;
  bool appended = false;
  {
    std::lock_guard<std::recursive_mutex> g(o->movie->lock);
    OS_MOVIE& old = o->movie->model;
    for (size_t i = 0; i < old.tracks.size(); ++i) {
      const u32 id = _QV_QT_MOVIE_TRACK_2_TRACKID(o->movie, i32(i), 0);
      i32 j = -1;
      // Tracks are matched by id, not by position, so the fresh movie may list them in another
      // order.
      if (!id || !_QV_QT_MOVIE_TRACKID_2_INDEX(fresh, id, &j, nullptr)) continue;
      OS_MOVIE_TRACK& a = old.tracks[i];
      const OS_MOVIE_TRACK& b = fresh->model.tracks[size_t(j)];
      if (b.samples.size() <= a.samples.size()) continue;
      // The old count is the start for the copy: with 100 samples here and 130 in the fresh movie,
      // appending starts at sample 100. A track that did not grow was skipped above.
      a.samples.append(b.samples, a.samples.size());
      a.dataRefs = b.dataRefs;
      appended = true;
    }
  }
  if (appended) _REPORT(o, kQVQT_EV_DURATION, 0, 0, nullptr, 0);
}

void _IDLE_ONE(QVQTTHING* o) {
  QVQTMOVIE* m = o->movie;
  if (!m || (o->requests & kQVQT_REQ_DISPOSING)) return;
  // Counts as busy until the lock was entered and the lists looked at. If that fails, this pass
  // does nothing.
  bool busy = true;
  if (QV_ASYNC_CRITSECT_ENTER(o->lock)) {
    busy = o->activeTasks != 0;
    // Waiting reads and the two notification tasks do not touch the current movie and do not hold
    // up servicing. Other tasks do, so a new request is not carried out ahead of work already
    // queued.
    for (QVQTTASK* t = o->pending; t && !busy; t = t->next)
      if (t->code != kTASK_READ && t->code != kTASK_REREAD && t->code != kTASK_READY && t->code != kTASK_CREATED)
        busy = true;
    QV_ASYNC_CRITSECT_LEAVE(o->lock);
  }
  if (busy) return;
  // Growth watch.
  if (!o->requests && (o->state & kQVQT_WATCH) && o->watchTimeout && TIMEOUT_IS_EXPIRED(o->watchTimeout)) {
    QVT mod{};
    // Disarmed while a reread is under way, so no second one is queued. The finished reread arms
    // it again, also after a failure, as do the branches below that start none.
    o->watchTimeout = 0;
    if (QV_FS_OBJ_GET_PROPERTY(&o->spec, kQV_FS_OBJ_PROP_MODIFIED, &mod)) {
      // The first look only notes the modification date, since there is nothing yet to compare it
      // with.
      if (!o->seenModified) {
        o->seenModified = 1;
        o->lastModified = mod;
        _RESTART_WATCH(o);
      } else if (std::memcmp(&mod, &o->lastModified, sizeof mod) != 0) {
        _STEP("Reloading movie");
        o->lastModified = mod;
        if (!_TASK_Q(o, 0, kTASK_REREAD, nullptr, 0)) _RESTART_WATCH(o);
      } else {
        _RESTART_WATCH(o);
      }
    } else {
      _RESTART_WATCH(o);
    }
  }
  if (o->requests & kQVQT_REQ_TRACKINFO) {
    o->requests &= ~kQVQT_REQ_TRACKINFO;
    // The movie's lock is recursive and stays held during the report, so the hook may call back
    // into the movie from this thread but should not wait for the worker.
    std::lock_guard<std::recursive_mutex> g(m->lock);
    _QV_QT_TRACK_UPDATE_TRACK_INFOS(o);
    _REPORT(o, kQVQT_EV_TRACKINFO, 0, 0, nullptr, 0);
  }
  if (o->requests & kQVQT_REQ_TARGET) {
    // The request stays set when the target could not be set up, and is tried again on the next
    // pass.
    if (_QV_QT_SET_VISUAL_CONTEXT(o, &o->requestedVisual)) o->requests &= ~kQVQT_REQ_TARGET;
  }
  // Without a target, neither servicing nor transport happens. The requests stay set and are
  // carried out once there is one.
  if (!(o->state & kQVQT_HAS_TARGET)) return;
  const bool onWorker = (o->state & kQVQT_ON_WORKER) != 0;
  // While a transport request waits, the pass carries it out and skips the reports and drawing of
  // this branch, so no position is reported that is about to change.
  const u32 transport = o->requests & ~(kQVQT_REQ_TARGET | kQVQT_REQ_DISPOSING);
  if (!transport) {
    const i64 t = QVQT_MOVIE_TIME(m);
    if (!o->lastTimeValid || t != o->lastTime) {
      o->lastTime = t;
      o->lastTimeValid = 1;
      o->position = _TC_WORD(o, _TIME2FRAMES(o, t));
      SMPTERec p = SMPTE_REC(o->position);
      _REPORT(o, kQVQT_EV_TIME, 9, 0, &p, sizeof p);
    }
    if (o->state & kQVQT_HAS_TIMECODE) {
      for (u16 i = 0; i < o->trackInfoCount; ++i) {
        const QVQTTRACKINFO& e = o->trackInfos[i];
        // Only the first time code entry is looked at, as the loop ends after it.
        if (e.kind != 6 || e.handler < 0) continue;
        std::lock_guard<std::recursive_mutex> g(m->lock);
        if (size_t(e.handler) >= m->model.tracks.size()) break;
        const OS_MOVIE_TRACK& tr = m->model.tracks[size_t(e.handler)];
        u8 hmsf[4];
        const u64 media = m->scale ? u64((__int128)t * tr.timeScale / m->scale) : 0;
        if (OS_MOVIE_TIMECODE_AT(&m->model, size_t(e.handler), media, hmsf)) {
          // One byte each from hours down to frames: 01:02:03:04 becomes 0x01020304, which makes
          // the comparison with the last report a single one.
          const u32 word = u32(hmsf[0]) << 24 | u32(hmsf[1]) << 16 | u32(hmsf[2]) << 8 | hmsf[3];
          if (!o->lastTimeCodeValid || word != o->lastTimeCode) {
            o->lastTimeCode = word;
            o->lastTimeCodeValid = 1;
            u32 w = word;
            _REPORT(o, kQVQT_EV_TIME, 10, 0, &w, sizeof w);
          }
        }
        break;
      }
    }
    // A worker that runs the movie's calls draws its pictures as well (task 7 below).
    if (!onWorker) _QV_QT_VISUAL_DRAW(o, 0);
    bool playing = false;
    if (o->state & kQVQT_ACTIVE) {
      // A movie that ran to its end loses the playing flag here, and the change is reported just
      // below.
      playing = !QVQT_MOVIE_DONE(m);
      if (!playing) o->state &= ~kQVQT_PLAYING;
    }
    const u8 state = playing && (o->state & kQVQT_PLAYING) ? 1 : 0;
    if (state != o->lastPlay) {
      o->lastPlay = state;
      u8 s = state;
      _REPORT(o, kQVQT_EV_PLAY_STATE, 0, 0, &s, 1);
    }
    _QV_QT_SERVICE_FRAME_DRAW_TASKS(o);
    // On the worker the servicing also comes as soon as a new frame is due, so that a playing
    // movie is drawn once a frame there as it is here.
    if (onWorker && _QV_QT_VISUAL_STALE(o)) {
      o->tasksTimeout = TIMEOUT_MARK(15, 0);
      _TASK_Q(o, 1, kTASK_MOVIESTASK, nullptr, 0);
    } else if ((o->state & kQVQT_ACTIVE) && TIMEOUT_IS_EXPIRED(o->tasksTimeout)) {
      // The marker is renewed before queuing, so passes that follow closely do not pile up
      // servicing tasks.
      o->tasksTimeout = TIMEOUT_MARK(15, 0);
      if (onWorker) _TASK_Q(o, 1, kTASK_MOVIESTASK, nullptr, 0);
    }
    return;
  }
  if (o->requests & kQVQT_REQ_ACTIVATE) {
    o->requests &= ~kQVQT_REQ_ACTIVATE;
    m->active = true;
    o->state |= kQVQT_ACTIVE;
  } else if (o->requests & kQVQT_REQ_DEACTIVATE) {
    o->requests &= ~kQVQT_REQ_DEACTIVATE;
    o->state &= ~(kQVQT_ACTIVE | kQVQT_PLAYING);
    QVQT_MOVIE_SET_RATE(m, 0);
    m->active = false;
  }
  if (o->requests & kQVQT_REQ_DURATION) {
    o->requests &= ~kQVQT_REQ_DURATION;
    _REPORT_DURATION(o);
  }
  // An inactive object keeps its remaining requests until it is activated, so a goto made
  // beforehand is not lost.
  if (!(o->state & kQVQT_ACTIVE)) return;
  if (o->requests & kQVQT_REQ_BOX) {
    o->requests &= ~kQVQT_REQ_BOX;
    o->movieBox = o->requestedBox;
    _STEP("SetMovieBox");
  }
  // At most one request of this chain is carried out per pass, in this order. Go to start sets
  // both GOTO and UPDATE: this pass jumps and a later one draws the new frame. With PLAY and STOP
  // both set, play runs first and stop follows.
  if (o->requests & kQVQT_REQ_GOTO) {
    o->requests &= ~kQVQT_REQ_GOTO;
    o->state &= ~kQVQT_PLAYING;
    // The target is a time code word in the object's format and becomes a frame count, then movie
    // time.
    const i64 t = _FRAMES2TIME(o, SMPTE_TIME2FRAMES_WF(o->target, i16(o->tcFormat)));
    if (onWorker) {
      _TASK_Q(o, 1, kTASK_GOTO, &t, sizeof t);
    } else {
      QVQT_MOVIE_SET_RATE(m, 0);
      QVQT_MOVIE_SET_TIME(m, t);
    }
    _STEP("Goto");
  } else if (o->requests & kQVQT_REQ_PREROLL) {
    o->requests &= ~kQVQT_REQ_PREROLL;
    if (onWorker) _TASK_Q(o, 1, kTASK_PREROLL, nullptr, 0);
    _STEP("Preroll");
  } else if (o->requests & kQVQT_REQ_UPDATE) {
    o->requests &= ~kQVQT_REQ_UPDATE;
    // Drawn by whichever thread runs the movie's calls.
    if (onWorker) _TASK_Q(o, 1, kTASK_UPDATE, nullptr, 0);
    else _QV_QT_VISUAL_DRAW(o, 1);
    _STEP("UpdateMovie");
  } else if (o->requests & kQVQT_REQ_PLAY) {
    o->requests &= ~kQVQT_REQ_PLAY;
    o->state |= kQVQT_PLAYING;
    _STEP("Play");
    if (onWorker) {
      _TASK_Q(o, 1, kTASK_PLAY, &o->rate, sizeof o->rate);
    } else {
      m->loop = (o->state & kQVQT_LOOP) != 0;
      QVQT_MOVIE_SET_RATE(m, double(o->rate) / 65536.0);
    }
  } else if (o->requests & kQVQT_REQ_STOP) {
    o->requests &= ~kQVQT_REQ_STOP;
    o->state &= ~kQVQT_PLAYING;
    _STEP("Stop");
    if (onWorker) _TASK_Q(o, 1, kTASK_STOP, nullptr, 0);
    else QVQT_MOVIE_SET_RATE(m, 0);
  } else if (o->requests & kQVQT_REQ_TASK) {
    o->requests &= ~kQVQT_REQ_TASK;
    if (onWorker) _TASK_Q(o, 1, kTASK_MOVIESTASK, nullptr, 0);
  }
}

// One finished task of the object; false when the object was cleaned up.
bool _IDLE_OBJECT(QVQTTHING* o) {
  QVQTTASK* t = nullptr;
  bool busy = false;
  if (QV_ASYNC_CRITSECT_ENTER(o->lock)) {
    // One finished task per pass keeps the reports in the order the tasks were completed.
    t = o->finished;
    if (t) o->finished = t->next;
    busy = o->finished || o->pending || o->activeTasks;
    QV_ASYNC_CRITSECT_LEAVE(o->lock);
  }
  if (t) {
    if (t->code == kTASK_READ && t->result == 0 && o->readMovie) {
      // The swap happens here on the idle pass and not on the worker, so the code of this thread
      // never finds its movie replaced in the middle of a call.
      if (!(o->state & kQVQT_OWNS_NOT_MOVIE)) QVQT_MOVIE_DISPOSE(&o->movie);
      o->movie = o->readMovie;
      o->readMovie = nullptr;
      o->state &= ~kQVQT_OWNS_NOT_MOVIE;
      o->movieBox = QVRECT{};
      // The box comes from the first video track with a size: 1920 by 1080 gives top 0, left 0,
      // bottom 1080, right 1920. Without one it stays empty.
      for (auto& tr : o->movie->model.tracks)
        if (tr.handler == F("vide") && tr.width && tr.height) {
          o->movieBox = QVRECT{0, 0, i16(tr.height), i16(tr.width)};
          break;
        }
      o->movie->selection[0] = o->movie->selection[1] = 0;
      QVQT_MOVIE_SET_TIME(o->movie, 0);
      // Track infos and duration describe the old movie until these requests are carried out by
      // the following idle work.
      o->requests |= kQVQT_REQ_TRACKINFO | kQVQT_REQ_DURATION;
    }
    if (t->code == kTASK_REREAD) {
      if (t->result == 0 && o->readMovie) {
        _APPEND_NEW(o, o->readMovie);
        QVQT_MOVIE_DISPOSE(&o->readMovie);
        o->requests |= kQVQT_REQ_TRACKINFO | kQVQT_REQ_UPDATE | kQVQT_REQ_DURATION;
      }
      _RESTART_WATCH(o);
      _STEP("Reloading movie Done", t->result);
    }
    if (t->code == kTASK_READ) _RESTART_WATCH(o);
    static const char* const kLabels[] = {nullptr, "Saved", "Disposed", "Created", "Opened"};
    if (t->code <= kTASK_READ && t->code >= kTASK_STORE) _STEP(kLabels[t->code], t->result);
    if (t->code == kTASK_SCAN) _STEP("Scanned", t->result);
    // Silent tasks, such as transport on the worker or a disposal without notification, are freed
    // without telling the hook.
    if (!(t->flags & 1)) {
      switch (t->code) {
        case kTASK_CREATED: _RESTART_WATCH(o); _REPORT(o, kQVQT_EV_CREATED, 0, t->result, nullptr, 0); break;
        // A created object and a finished read report the same event. They differ in the result,
        // which is nonzero only for a read that failed.
        case kTASK_READY:
        case kTASK_READ: _REPORT(o, kQVQT_EV_READY, 0, t->result, nullptr, 0); break;
        case kTASK_EXIT: _REPORT(o, kQVQT_EV_DISPOSED, 0, 0, nullptr, 0); break;
        case kTASK_STORE: _REPORT(o, kQVQT_EV_STORED, 0, t->result, nullptr, 0); break;
        case kTASK_SCAN: _REPORT(o, kQVQT_EV_SCANNED, 0, t->result, t->data, t->size); break;
        default: break;
      }
    }
    std::free(t->data);
    std::free(t);
  }
  // Cleaned up on a pass after the last report, so the object outlives its hook calls.
  if (!t && (o->state & kQVQT_WORKER_ENDED) && !busy) {
    _CLEANUP(o);
    return false;
  }
  _IDLE_ONE(o);
  return true;
}

}  // namespace

void _QV_QT_IDLE(void*) {
  for (QVQTTHING* o = gQVQT.first; o;) {
    // Fetched first, because _IDLE_OBJECT may free the object.
    QVQTTHING* next = o->next;
    _IDLE_OBJECT(o);
    o = next;
  }
}

u32 QV_QT_COUNT() { return gQVQT.count; }

bool _QV_QT_LOGGING() { return gQVQT.logSteps != 0; }

bool _QV_QT_WORKER_BUSY(QVQTTHING* o) {
  bool busy = false;
  if (o && QV_ASYNC_CRITSECT_ENTER(o->lock)) {
    // Reads are not counted, so an object that is only reading its file is not busy here.
    busy = o->activeTasks != 0;
    QV_ASYNC_CRITSECT_LEAVE(o->lock);
  }
  return busy;
}

QVQTTHING* QV_QT_CREATE(u8 flags, const QVFSSPEC* spec, QVQTHOOK hook, u32 refcon) {
  _INIT();
  QVQTTHING* o = static_cast<QVQTTHING*>(std::calloc(1, sizeof(QVQTTHING)));
  if (!o) return nullptr;
  if (spec) {
    o->spec = *spec;
    o->state |= kQVQT_HAS_SPEC;
  }
  o->hook = hook;
  o->refcon = refcon;
  _SET_FORMAT(o, u32(SMPTE_GET_FORMAT()));
  if (flags & kQVQT_CREATE_ON_WORKER) o->state |= kQVQT_ON_WORKER;
  o->movie = QVQT_MOVIE_NEW(o->timeScale);
  // The semaphore starts at zero, so the worker sleeps until the first task is queued.
  o->sema = QV_ASYNC_SEMA_CREATE(0, 1000);
  o->lock = QV_ASYNC_CRITSECT_CREATE();
  o->rate = 0x10000;
  if (gQVQT.onWorker) o->state |= kQVQT_ON_WORKER;
  if (!o->movie || !o->sema || !o->lock ||
      !QV_ASYNC_NEW_THREAD(&o->worker, 0, _THREAD, o, _THREAD_COMPLETED, o)) {
    // The object is not in the list yet, so its parts are released directly instead of through
    // _CLEANUP, which would unlink it.
    QV_ASYNC_CRITSECT_DISPOSE(&o->lock);
    QV_ASYNC_SEMA_DISPOSE(&o->sema);
    QVQT_MOVIE_DISPOSE(&o->movie);
    std::free(o);
    return nullptr;
  }
  // Queued ahead of the ready task, so the hook hears of the creation first. Both reports come
  // from later idle passes, after the caller has its pointer.
  _TASK_Q(o, 0, kTASK_CREATED, nullptr, 0);
  o->prev = gQVQT.last;
  if (gQVQT.last) gQVQT.last->next = o;
  else gQVQT.first = o;
  gQVQT.last = o;
  ++gQVQT.count;
  _TASK_Q(o, 0, kTASK_READY, nullptr, 0);
  return o;
}

bool QV_QT_DISPOSE(QVQTTHING** p, u8 notify) {
  if (!p || !*p) return false;
  QVQTTHING* o = *p;
  if (o->requests & kQVQT_REQ_DISPOSING) return false;
  // From here on _IDLE_ONE leaves the object alone, and a second call is refused.
  o->requests |= kQVQT_REQ_DISPOSING;
  _QV_QT_VISUAL_UNBIND(o);
  o->state &= ~kQVQT_ACTIVE;
  if (o->movie) {
    QVQT_MOVIE_SET_RATE(o->movie, 0);
    o->movie->active = false;
  }
  // The exit task ends the worker after the tasks queued before it. The memory goes later, in the
  // idle pass, so the object must not be freed by the caller.
  if (!_TASK_Q(o, notify ? 0 : 1, kTASK_EXIT, nullptr, 0)) {
    o->requests &= ~kQVQT_REQ_DISPOSING;
    return false;
  }
  // With notification the caller's pointer is left as it is and must be dropped when the disposed
  // event arrives, because the object is freed on a pass after it.
  if (!notify) *p = nullptr;
  return true;
}

bool QV_QT_STORE(QVQTTHING* o, u8 locked, const QVFSSPEC* spec) {
  if (!o || (!spec && !(o->state & kQVQT_HAS_SPEC))) return false;
  // The spec followed by one byte for the lock flag, the layout the store task in _RUN takes
  // apart. The copy lets the caller's spec go away at once.
  u8 payload[sizeof(QVFSSPEC) + 1];
  std::memcpy(payload, spec ? spec : &o->spec, sizeof(QVFSSPEC));
  payload[sizeof(QVFSSPEC)] = locked;
  return _TASK_Q(o, 0, kTASK_STORE, payload, sizeof payload);
}

bool QV_QT_APPEND_MEDIA_SAMPLES(QVQTTHING* o, u32, const QVQTSAMPLEREF* ref, i32 media, i32 track, u32 description,
                                u32 duration, u32 count) {
  if (!o || !ref) return false;
  QVQTSAMPLENODE* n = nullptr;
  if (!QV_ASYNC_CRITSECT_ENTER(o->lock)) return false;
  if (o->freeSamples) {
    n = o->freeSamples;
    o->freeSamples = n->next;
  }
  QV_ASYNC_CRITSECT_LEAVE(o->lock);
  if (!n) n = static_cast<QVQTSAMPLENODE*>(std::calloc(1, sizeof(QVQTSAMPLENODE)));
  if (!n) return false;
  n->next = nullptr;
  n->ref = *ref;
  n->media = media;
  // A negative track means the media index serves as the track index.
  n->track = track >= 0 ? track : media;
  n->dataRef = description;
  n->duration = duration;
  n->count = count;
  if (!QV_ASYNC_CRITSECT_ENTER(o->lock)) {
    std::free(n);
    return false;
  }
  // Kept in order of arrival. No task is queued here; the samples wait for the next QV_QT_STORE.
  QVQTSAMPLENODE** at = &o->samples;
  while (*at) at = &(*at)->next;
  *at = n;
  QV_ASYNC_CRITSECT_LEAVE(o->lock);
  return true;
}

bool QV_QT_READ(QVQTTHING* o, u8 watch, u32 interval) {
  if (!o || !(o->state & kQVQT_HAS_SPEC)) return false;
  // Once set, watching is not switched off by a later read without watch.
  if (watch) o->state |= kQVQT_WATCH;
  o->watchInterval = interval;
  return _TASK_Q(o, 0, kTASK_READ, nullptr, 0);
}

u32 QV_QT_GET_PROPERTY(QVQTTHING* o, u32 selector, void* value) {
  if (!o) return 0;
  QVQTMOVIE* m = o->movie;
  // Most selectors accept a NULL value and then only answer whether the property is available.
  switch (selector) {
    case 1: if (value) *static_cast<u8*>(value) = (o->state & kQVQT_HAS_TIMECODE) ? 1 : 0; return 1;
    case 6:
      if (!m) return 0;
      if (value) *static_cast<QVQTMOVIE**>(value) = m;
      return 1;
    case 10: {
      SMPTERec r = SMPTE_REC(_TC_WORD(o, _TIME2FRAMES(o, QVQT_MOVIE_TIME(m))));
      if (value) std::memcpy(value, &r, sizeof r);
      return 1;
    }
    case 11: {
      SMPTERec r = SMPTE_REC(_TC_WORD(o, _DURATION_FRAMES(o)));
      if (value) std::memcpy(value, &r, sizeof r);
      return 1;
    }
    case 12: if (value) std::memcpy(value, &o->movieBox, sizeof o->movieBox); return 1;
    case 14: if (value) std::memcpy(value, &o->masks, 8); return 1;
    case 15: if (value) std::memcpy(value, &o->rate, 4); return 1;
    case 17:
    case 18: {
      if (!value) return 1;
      if (!m) return 0;
      QVQTLEVELS* r = static_cast<QVQTLEVELS*>(value);
      std::memset(r, 0, sizeof *r);
      r->four = 4;
      m->metering = true;
      f32 l, rr;
      QVQT_MOVIE_MIXED_LEVELS(m, &l, &rr);
      r->count = 2;
      // The first two entries are the left and right of the whole mix, marked 100 and 101.
      // Selector 17 ends there, while 18 adds the channels of each sound track behind them.
      r->channel[0] = 100, r->channel[1] = 101;
      r->level[0] = l, r->level[1] = rr;
      if (selector == 17) return 1;
      for (u16 i = 0; i < o->trackInfoCount && r->count < kQVQT_LEVEL_CHANNELS; ++i) {
        const QVQTTRACKINFO& e = o->trackInfos[i];
        if (e.kind != 2) continue;
        QVQTLEVELS t{};
        if (!QV_QT_TRACK_GET_PROPERTY(o, e.id, 9, &t)) continue;
        for (u16 c = 0; c < t.count && r->count < kQVQT_LEVEL_CHANNELS; ++c) {
          const u32 label = (e.flags & kQVQT_INFO_LABELS) && c < e.labels.count ? e.labels.labels[c] : 0;
          // A label with 1 in its high half gives its low half plus one: 0x00010003 is channel 4.
          // Other channels are numbered by place, the first entry behind the mix (count 2) being
          // 1.
          r->channel[r->count] = (label >> 16) == 1 ? u16((label & 0xFFFF) + 1) : u16(r->count - 1);
          r->level[r->count] = t.level[c];
          ++r->count;
        }
      }
      return 1;
    }
    default: return 0;
  }
}

namespace {

// Channel masks: the left mask in bits 0-15, the right in 16-31; labels rewritten over at most 16
// channels of all sound tracks.
void _SET_MASKS(QVQTTHING* o, u64 value) {
  if (value == o->masks) return;
  o->masks = value;
  const u32 left = u32(value & 0xFFFF), right = u32((value >> 16) & 0xFFFF);
  u32 running = 0;
  for (u16 i = 0; i < o->trackInfoCount && running < 16; ++i) {
    QVQTTRACKINFO& e = o->trackInfos[i];
    if (e.kind != 2) continue;
    QVQTLABELS labels{};
    if (!QV_QT_TRACK_GET_PROPERTY(o, e.id, 1, &labels)) continue;
    // running goes on counting across tracks, so a second track continues at the bit where the
    // first one ended.
    for (u16 c = 0; c < labels.count && running < 16; ++c, ++running) {
      const u32 label = labels.labels[c];
      // A label with 1 in its high half names its bit itself, 0x00010005 meaning bit 5. Otherwise
      // the running number is used. With masks of 0x00020001, the channel on bit 0 gets label 1,
      // the one on bit 1 gets 2 and the rest get 0.
      const u32 bit = (label >> 16) == 1 && (label & 0xFFFF) < 16 ? (label & 0xFFFF) : running;
      const bool l = (left >> bit) & 1, r = (right >> bit) & 1;
      labels.labels[c] = l && r ? 42 : l ? 1 : r ? 2 : 0;
    }
    QV_QT_TRACK_SET_PROPERTY(o, e.id, 1, &labels, 0, 0);
    // Read back so the cached track info holds what the track really accepted.
    QV_QT_TRACK_GET_PROPERTY(o, e.id, 1, &e.labels);
  }
}

void _ACTIVATE(QVQTTHING* o) {
  if (!(o->state & kQVQT_ACTIVE)) o->requests |= kQVQT_REQ_ACTIVATE;
}

u32 _LIMITED(QVQTTHING* o, u32 word) {
  const u32 duration = _DURATION_FRAMES(o);
  if (!duration) return 0;
  u32 f = SMPTE_TIME2FRAMES_WF(word, i16(o->tcFormat));
  // The last frame is one below the duration: in a movie of 250 frames, any later target becomes
  // 249. An empty movie gives 0.
  if (f > duration - 1) f = duration - 1;
  return _TC_WORD(o, f);
}

}  // namespace

u32 QV_QT_SET_PROPERTY(QVQTTHING* o, u32 selector, const void* pointer, u64 value) {
  if (!o) return 0;
  switch (selector) {
    case 2:
      o->requests |= value ? kQVQT_REQ_ACTIVATE : kQVQT_REQ_DEACTIVATE;
      // Takes back the opposite request, so the last call wins when both come before the next idle
      // pass.
      o->requests &= value ? ~kQVQT_REQ_DEACTIVATE : ~kQVQT_REQ_ACTIVATE;
      return 1;
    case 3:
      if (value) o->state |= kQVQT_LOOP;
      else o->state &= ~kQVQT_LOOP;
      if (o->movie) o->movie->loop = value != 0;
      return 1;
    case 4:
      if (value) o->state |= kQVQT_PROXIES;
      else o->state &= ~kQVQT_PROXIES;
      return 1;
    case 5:
      // A NULL pointer asks for the current target again, which sets it up anew.
      o->requestedVisual = pointer ? *static_cast<const QVQTVISUAL*>(pointer) : o->visual;
      o->requests |= kQVQT_REQ_TARGET;
      return 1;
    case 7: _SET_FORMAT(o, u32(value)); return 1;
    case 13:
      if (pointer) std::memcpy(&o->requestedBox, pointer, sizeof o->requestedBox);
      o->requests |= kQVQT_REQ_BOX;
      return 1;
    case 14: _SET_MASKS(o, value); return 1;
    case 16:
      // The value is in percent and 256 is full volume: 50 gives 128 and 200 gives 512. Larger
      // values are ignored, though the call still answers 1.
      if (value <= 200 && o->movie) o->movie->volume = i16(f64(value) / 100.0 * 256.0);
      return 1;
    default: return 0;
  }
}

u32 QV_QT_DO(QVQTTHING* o, u32 selector, const void* value) {
  if (!o) return 0;
  switch (selector) {
    case 1:
    case 9: {
      if (value) {
        f32 speed;
        std::memcpy(&speed, value, 4);
        // Speed 0 becomes a stop, so no play with a zero rate is requested.
        if (speed == 0) {
          o->requests |= kQVQT_REQ_STOP;
          return 1;
        }
        // Squaring gives fine control at low speeds while the sign keeps the direction: 30 gives
        // 0.6, -30 gives -0.6 and 150 gives 15. A nonzero factor from the behaviour settings
        // scales the result.
        f32 rate = (speed < 0 ? -1.0f : 1.0f) * speed * speed / 1500.0f;
        const f32 factor = _BREAK_FACTOR();
        if (factor != 0) rate *= factor;
        o->rate = Fixed(FLOAT_TO_FIXED(rate));
      } else {
        o->rate = 0x10000;
      }
      o->requests |= kQVQT_REQ_PLAY;
      _ACTIVATE(o);
      return 1;
    }
    case 2: o->requests |= kQVQT_REQ_STOP; return 1;
    case 3:
      o->target = 0;
      o->requests |= kQVQT_REQ_UPDATE | kQVQT_REQ_GOTO;
      _ACTIVATE(o);
      return 1;
    case 4:
      // The largest word lies past the end, and _LIMITED turns it into the last frame.
      o->target = _LIMITED(o, 0xFFFFFFFFu);
      o->requests |= kQVQT_REQ_UPDATE | kQVQT_REQ_GOTO;
      _ACTIVATE(o);
      return 1;
    case 5: o->requests |= kQVQT_REQ_UPDATE; _ACTIVATE(o); return 1;
    case 6: o->requests |= kQVQT_REQ_PREROLL | kQVQT_REQ_TASK; return 1;
    case 8: {
      if (!value) return 1;
      SMPTERec r;
      std::memcpy(&r, value, sizeof r);
      o->target = _LIMITED(o, SMPTE_WORD(r));
      o->requests |= kQVQT_REQ_TASK | kQVQT_REQ_UPDATE | kQVQT_REQ_GOTO;
      _ACTIVATE(o);
      return 1;
    }
    case 10: {
      u32 options = value ? *static_cast<const u32*>(value) : 0;
      // The scan goes straight to the worker's queue and needs neither a target nor an active
      // movie. Its segments arrive with the scanned event.
      return _TASK_Q(o, 0, kTASK_SCAN, &options, sizeof options) ? 1 : 0;
    }
    default: return 0;
  }
}
