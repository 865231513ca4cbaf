// The asynchronous movie layer (see qt_moviea.h) and the data-reference checks of movies.
#include "media/qt_moviea.h"

#include <algorithm>
#include <string>
#include <vector>

#include "framework/qv_apbe.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "media/def.h"
#include "media/qt.h"
#include "media/qt_export.h"
#include "media/qv_qt.h"
#include "media/qv_qt_gdi.h"
#include "media/qt_output.h"
#include "platform/os_movie.h"

namespace {

#ifdef TAVIK_TEST_SEAMS
u8 gRefuseJobs = 0;
#endif
u32 gLive = 0;  // records made and not yet freed

bool _START_JOB(QVTHREADPROC entry, QVCOMPLETIONPROC done, QT_MOVIE* m) {
#ifdef TAVIK_TEST_SEAMS
  if (gRefuseJobs) return false;
#endif
  return QV_ASYNC_NEW_THREAD(nullptr, 0, entry, m, done, m) != 0;
}

std::string _NAME(const QT_MOVIE* m) {
  return std::string(reinterpret_cast<const char*>(m->spec.name + 1), m->spec.name[0]);
}

// The module mutex, waiting without limit; with a worker's thread mode entered unless the movie is
// used on the main thread only.
bool _QT_MOVIEA_THREAD_ENTER_IMPL(QT_MOVIE* m) {
  if (!QV_ASYNC_MUTEX_LOCK(_QT_MODULE_MUTEX(), 0, 0)) return false;
  if (!m->syncFallback) OS_MOVIE_THREAD_ENTER();
  return true;
}

// Frees what the record holds, tells the owner (event 3) and frees it.
void _DISPOSED(QT_MOVIE* m) {
  QT_MOVIEA_HOOK hook = m->asyncHook;
  u32 refcon = m->asyncRefcon;
  _QT_MOVIEA_RELEASE(m);
  if (hook) hook(m, kQT_MOVIEA_DISPOSED, 0, 0, 0, refcon);
  _QT_MOVIEA_FREE(m);
  --gLive;
}

}  // namespace

#ifdef TAVIK_TEST_SEAMS
void _QT_MOVIEA_TEST_REFUSE_JOBS(u8 refuse) { gRefuseJobs = refuse; }
#endif

u32 _QT_MOVIEA_LIVE() { return gLive; }

QT_MOVIE* QT_MOVIEA_CREATE(const QVFSSPEC* spec, u32 flags, QT_MOVIEA_HOOK hook, u32 refcon) {
  if (!QT_INSTALLED() || !_QT_VERSION_7()) return nullptr;
  if (!spec) flags |= kQT_OPEN_CREATE;
  QT_MOVIE* m = _QT_MOVIEA_RECORD(spec, flags);
  if (!m) return nullptr;
  m->asyncHook = hook;
  m->asyncRefcon = refcon;
  m->opening = 1;
  if (!_START_JOB(_QT_MOVIEA_OPEN_THREAD, _QT_MOVIEA_OPEN_THREAD_DONE, m)) {
    _QT_MOVIEA_FREE(m);
    return nullptr;
  }
  ++gLive;
  return m;
}

u32 _QT_MOVIEA_OPEN_THREAD(QVASYNC* job, void* arg) {
  auto* m = static_cast<QT_MOVIE*>(arg);
  if (job) {
    if (!QV_ASYNC_MUTEX_LOCK(_QT_MODULE_MUTEX(), 0, 0)) return u32(-1);
    job->out = 1;  // the completion gives the mutex back
    OS_MOVIE_THREAD_ENTER();
    m->syncFallback = 0;
  }
  i32 result = _QT_MOVIEA_BUILD(m);
  if (job) OS_MOVIE_THREAD_EXIT();
  return u32(result);
}

void _QT_MOVIEA_OPEN_THREAD_DONE(QVASYNC*, u32 result, u32 held, void* arg) {
  auto* m = static_cast<QT_MOVIE*>(arg);
  i32 r = i32(result);
  std::string name = _NAME(m);
  if (r == -2098) {
    QV_CORE_MESSAGE_C("[AMOV] Async Open Failed: Not Thread-Safe", -1, name.c_str(), "QV QT", 0, 2);
    m->syncFallback = 1;
    _QT_MOVIEA_RELEASE(m);
    r = i32(_QT_MOVIEA_OPEN_THREAD(nullptr, m));
  }
  if (r == 0) {
    _QT_MOVIEA_ADOPT(m);
    // Opened on a worker, it shows in the first element of the movie window (headless: none).
    if (!m->syncFallback && QT_MOVIE_WINDOW()) {
      QT_MOVIE_SET_OUTPUT(m, QT_MOVIE_WINDOW(), 1);
      if (m->flags & kQT_OPEN_INACTIVE) QT_MOVIE_SET_ACTIVE(m, 0);
    }
  } else {
    QV_CORE_MESSAGE_C("[AMOV] Async Open Failed", r, name.c_str(), "QV QT", 0, 1);
  }
  QT_MOVIEA_HOOK hook = m->asyncHook;
  u32 refcon = m->asyncRefcon;
  m->opening = 0;
  if (m->disposing) {
    // The owner let go of it while it opened: it is disposed now, its hook hearing only event 3.
    m->disposing = 0;
    QT_MOVIE* gone = m;
    QT_MOVIEA_DISPOSE(&gone);
  } else if (hook) {
    // The hook may dispose the record: its job waits for the mutex given back below, or, when it
    // could not start, the record is gone on return.
    hook(m, r == 0 ? kQT_MOVIEA_OPENED : kQT_MOVIEA_OPEN_FAILED, 0, 0, 0, refcon);
  }
  if (held) QV_ASYNC_MUTEX_UNLOCK(_QT_MODULE_MUTEX());
}

bool QT_MOVIEA_DISPOSE(QT_MOVIE** pm) {
  if (!pm || !*pm) return false;
  QT_MOVIE* m = *pm;
  *pm = nullptr;
  if (m->disposing) return true;
  if (m->opening) {
    // Its worker still holds it: the open's completion disposes it.
    m->disposing = 1;
    return true;
  }
  QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
  _QT_OUTPUT_VU_KILL(m);
  if (m->appendCookie) QV_ASYNC_UNREGISTER_COOKIE(m->appendCookie);
  m->appendCookie = 0;
  m->disposing = 1;
  if (_START_JOB(_QT_MOVIEA_DISPOSE_THREAD, _QT_MOVIEA_DISPOSE_THREAD_DONE, m)) return true;
  // No worker: the object is disposed here and now rather than left half-detached for ever.
  QV_CORE_MESSAGE_C("[AMOV] Async Dispose Failed", -1, _NAME(m).c_str(), "QV QT", 0, 1);
  _DISPOSED(m);
  return false;
}

u32 _QT_MOVIEA_DISPOSE_THREAD(QVASYNC* job, void* arg) {
  auto* m = static_cast<QT_MOVIE*>(arg);
  if (!_QT_MOVIEA_THREAD_ENTER_IMPL(m)) return u32(-1);
  job->out = 1;
  _QT_MOVIEA_RELEASE(m);
  if (!m->syncFallback) OS_MOVIE_THREAD_EXIT();
  return 0;
}

void _QT_MOVIEA_DISPOSE_THREAD_DONE(QVASYNC*, u32, u32 held, void* arg) {
  _DISPOSED(static_cast<QT_MOVIE*>(arg));
  if (held) QV_ASYNC_MUTEX_UNLOCK(_QT_MODULE_MUTEX());
}

// ---- the append job ----

u8 QT_MOVIE_APPEND_NEW_PIECES(QT_MOVIE* m) {
  if (!m || m->appendRunning) return 1;
  m->appendCookie = QV_ASYNC_REGISTER_COOKIE(m);
  m->appendRunning = 1;
  QT_MOVIE* copy = QT_MOVIEA_CREATE(&m->spec, kQT_OPEN_INACTIVE | kQT_OPEN_RESOLVE, _QT_MOVIE_APPEND_NEW_PIECES_HOOK,
                                    m->appendCookie);
  if (copy) return 1;
  QV_ASYNC_UNREGISTER_COOKIE(m->appendCookie);
  m->appendCookie = 0;
  m->appendRunning = 0;
  return 0;
}

void _QT_MOVIE_APPEND_NEW_PIECES_HOOK(QT_MOVIE* copy, u32 event, u32, u32, u32, u32 cookie) {
  if (event == kQT_MOVIEA_OPENED || event == kQT_MOVIEA_OPEN_FAILED) {
    auto* m = static_cast<QT_MOVIE*>(QV_ASYNC_FIND_COOKIE(cookie));
    if (m && event == kQT_MOVIEA_OPENED && m->requested.mode != kQT_MODE_SHUTTLE) _QT_MOVIE_SPLICE_NEW(m, copy);
    if (m) {
      m->appendRunning = 0;
      m->appendCookie = 0;
      QV_ASYNC_UNREGISTER_COOKIE(cookie);
    }
  }
  QT_MOVIE* c = copy;
  QT_MOVIEA_DISPOSE(&c);
}

// ---- export settings ----

QTCOMPONENT _QT_MOVIE_CONVERT_OPEN_COMPONENT(u32 kind) {
  static constexpr struct {
    u32 kind;
    OSType subtype, manufacturer;
  } kKINDS[] = {
      {2, FOURCC("AIFF"), FOURCC("soun")},  {3, FOURCC("WAVE"), FOURCC("soun")}, {4, FOURCC("dvc!"), FOURCC("appl")},
      {5, FOURCC("mpg4"), FOURCC("appl")},  {6, FOURCC("VfW "), FOURCC("appl")}, {7, FOURCC("MPEG"), FOURCC("MPRt")},
      {8, FOURCC("ASF_"), FOURCC("TELE")},  {9, FOURCC("MPG "), FOURCC("Roxi")}, {10, FOURCC("MPEG"), 0},
      {11, FOURCC("3gpp"), FOURCC("appl")}, {13, FOURCC("MooV"), FOURCC("hint")},
  };
  OSType subtype = FOURCC("MooV"), manufacturer = FOURCC("appl");
  for (const auto& k : kKINDS)
    if (k.kind == kind) subtype = k.subtype, manufacturer = k.manufacturer;
  return QT_COMP_OPEN_EXT(FOURCC("spit"), subtype, manufacturer, 0, 0);
}

// The stored settings are read only when they fit the caller's area. New settings that do not fit
// it are refused: the call answers false and the stored ones stay as they were (rather than being
// emptied while the call still reported success).
bool QT_MOVIE_CONVERT_CONFIG(u32 kind, u8 withSound, u8 withVideo, u8* settings, u16* size, u16 maxSize) {
  QVBEHAVIOR* behaviour = QV_CORE_GET_BEHAVIOR();
  const bool wasOff = behaviour && (behaviour->inputFlags & kQVBEHA_INPUT_KEYBOARD_OFF);
  if (behaviour) behaviour->inputFlags |= kQVBEHA_INPUT_KEYBOARD_OFF;
  auto restore = [&] {
    if (behaviour && !wasOff) behaviour->inputFlags &= ~u32(kQVBEHA_INPUT_KEYBOARD_OFF);
  };
  const QTCOMPONENT exporter = _QT_MOVIE_CONVERT_OPEN_COMPONENT(kind);
  if (!exporter) {
    restore();
    return false;
  }
  // What the exporter is asked about: an empty movie with the tracks the caller has.
  OS_MOVIE dummy;
  OS_MOVIE_NEW(std::string(), 600, &dummy);
  if (withSound) OS_MOVIE_ADD_TRACK(&dummy, FOURCC("soun"), 600, 0, 0, {});
  if (withVideo) OS_MOVIE_ADD_TRACK(&dummy, FOURCC("vide"), 25, 720, 576, {});
  if (settings && size && *size) {
    if (*size > maxSize) {
      QV_CORE_ERROR_C("[QT EXPORT] Stored settings larger than their area: the defaults are used", *size, nullptr);
    } else {
      QT_EXPORT_SET_SETTINGS(exporter, settings, *size);
    }
  }
  u8 canceled = 1;
  if (QT_EXPORT_DO_USER_DIALOG(exporter, &dummy, &canceled) != 0) {
    QT_COMP_CLOSE(exporter);
    restore();
    return false;
  }
  if (kind == 13) canceled = 0;
  bool result = !canceled;
  if (!canceled && settings && size) {
    std::vector<u8> blob;
    QT_EXPORT_GET_SETTINGS(exporter, &blob);
    if (blob.size() > maxSize) {
      QV_CORE_ERROR_C("[QT EXPORT] Settings larger than their area: refused, the stored ones are kept",
                      i32(blob.size()), nullptr);
      result = false;
    } else {
      std::copy(blob.begin(), blob.end(), settings);
      *size = u16(blob.size());
    }
  }
  QT_COMP_CLOSE(exporter);
  restore();
  return result;
}

// ---- data references ----

bool _QT_MOVIE_ANALYZE_GET_DATAREF(const OS_MOVIE_TRACK* media, i16 index, QVFSSPEC* spec, u32* flags, u8 mustExist) {
  if (!media || index < 1 || size_t(index) > media->dataRefs.size() || !spec) return true;
  const OS_MOVIE_DATAREF& ref = media->dataRefs[size_t(index) - 1];
  if (ref.type != FOURCC("alis")) return true;
  const bool self = ref.flags & 1;
  if (flags) *flags |= self ? 2u : 1u;
  if (self) return true;
  if (ref.data.empty() || ref.data.size() > 0xFFFFFFFFu) return false;
  if (!QT_QVSPECFROMDATAREF(spec, FOURCC("alis"), ref.data.data(), u32(ref.data.size()))) return false;
  return !mustExist || QV_FS_OBJ_EXISTS(spec);
}

// ---- backgrounds ----

namespace {

// The background image's kind for the fillers: 1 to 4 as they are, a picture above 5.
u32 _BG_KIND(std::uintptr_t kind, const void** picture) {
  *picture = nullptr;
  if (kind >= kQVQT_BG_BLACK && kind <= kQVQT_BG_COLORBAR) return u32(kind);
  if (kind > kQVQT_BG_PICTURE) {
    *picture = reinterpret_cast<const void*>(kind);
    return kQVQT_BG_PICTURE;
  }
  return kQVQT_BG_NONE;
}

// The movie's background track (layer 31660) with its media emptied, or a new one.
size_t _BG_TRACK(QT_MOVIE* m, OS_MOVIE* model, u32 width, u32 height, u32 scale, const std::vector<u8>& description) {
  for (size_t i = 0; i < model->tracks.size(); ++i) {
    OS_MOVIE_TRACK& t = model->tracks[i];
    if (t.handler != FOURCC("vide") || t.layer != i16(kQVQT_BACKGROUND_LAYER)) continue;
    OS_MOVIE_RESET_MEDIA(model, i, description, scale);
    return i;
  }
  const size_t i = OS_MOVIE_ADD_TRACK(model, FOURCC("vide"), scale, u16(width), u16(height), description);
  model->tracks[i].layer = i16(kQVQT_BACKGROUND_LAYER);
  QT_MOVIE_TRACKS_ADDED(m);
  return i;
}

}  // namespace

bool QT_MOVIE_SET_BACKGROUND(QT_MOVIE* m, std::uintptr_t kind, u32 width, u32 height, u32 duration, u8 enable) {
  if (!m || !enable || !(m->flags & kQT_OPEN_STORAGE)) return false;
  OS_MOVIE* model = QT_MOVIE_MODEL(m);
  if (!model) return false;
  const QVRECT box = m->naturalBox.right ? m->naturalBox : m->current.box;
  if (!width) width = u32(std::max(0, box.right - box.left));
  if (!height) height = u32(std::max(0, box.bottom - box.top));
  if (!width || !height) return false;
  if (!duration) duration = u32(std::min<u64>(OS_MOVIE_DURATION(model), 0xFFFFFFFFu));
  const void* picture;
  const u32 fill = _BG_KIND(kind, &picture);
  std::vector<u8> description, data;
  if (!fill || !QV_QT_BG_IMAGE(fill, picture, width, height, &description, &data)) return false;
  // the media counts in the time base's own scale (30000 for 29.97), as new movies do
  u32 scale = 0, frameDuration = 0;
  if (!DEF_DATAFORMATS_TIMEBASE_INFO(u32(SMPTE_GET_FORMAT()), nullptr, nullptr, &scale, &frameDuration) || !scale)
    scale = 100;
  const size_t track = _BG_TRACK(m, model, width, height, scale, description);
  OS_MOVIE_ADD_STILL(model, track, data.data(), u32(data.size()), duration);
  return true;
}
