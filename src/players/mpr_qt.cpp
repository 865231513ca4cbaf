// The movie player: movies and sound files played through the movie layer into a stage window of
// its own, a window or element a client names, or a full screen. Several clips may be open; the
// one that last got a transport command is the current clip and its position is the status. Each
// open movie's sound tracks get three sockets on the built-in stream router (level out, volume
// and balance in). A movie a caller opened itself can be lent to the player, which then never
// disposes it. The file of the current clip is checked every 5 s for data added since.
#include <algorithm>
#include <cstring>

#include "framework/drw_rect.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "framework/qv_timer.h"
#include "media/qt.h"
#include "media/qt_moviea.h"
#include "media/qt_output.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"
#include "platform/os_screens.h"
#include "players/mpr_internal.h"
#include "streams/gvr_socket.h"

namespace {

// Counted in ticks of 1/60 s, so 300 ticks make the 5 s between two checks.
constexpr u32 kGROWTH_TICKS = 5 * 60;
// Ten sound tracks with three sockets each fill this exactly; _MPR_DEV_QT_ADD_SOCKETS reads at
// most ten track ids.
constexpr u32 kMAX_SOCKETS = 30;
// A background track is recognised by this layer number alone when it is taken out of a movie
// again.
constexpr i16 kBACKGROUND_LAYER = 31660;
constexpr std::uintptr_t kLAST_BACKGROUND_KIND = 4;  // up to here a background is a kind, not a picture

// The player's state, made at open and freed at close.
struct QtState {
  QVWIND* stage;           // the stage window of clips that have no other output
  // The window can close while its pointer is kept here, so it is checked against the window list
  // before each use.
  QVWIND* output;          // the window of a 'WIND' property, or NULL
  u16 index;               // 0: the whole window, else the element's index
  // vu and lowRes only shape the flags of the next movie opened; noStage keeps _OPEN from making a
  // stage window.
  u8 vu, edit, lowRes, noStage;
  std::uintptr_t background;  // a background kind (1 to 4) or a picture the player took
  u32 selected;            // clip ref of the last Select
  // 0 means no check is due at all, not one that is overdue.
  u32 growthDue;           // tick mark of the next growth check
  u32 fullScreen;          // 0 off, n the n-th screen
  // What fullScreenBegin handed out; it goes back to fullScreenEnd once.
  void* restore;
  QVWIND* fullWindow;
  QVRECT fullRect;
  QVT stamp;               // the current clip file's modification stamp
};

// What the player keeps of one open clip.
struct QtClip {
  QT_MOVIE* movie;
  // Set for a lent movie: _FREE_CLIP leaves the movie alone, and the clip gets neither sockets nor
  // growth checks.
  u8 borrowed;
  QVFSSPEC file;
  u32 fileHandle;          // the handle id 'FSPC' hands out, 0 none
  // Only the first socketCount entries are valid; a registration that fails leaves no gap.
  GVR_SOCKET* sockets[kMAX_SOCKETS];
  u32 socketCount;
};

QtState* _S(MPR_DEV* p) { return static_cast<QtState*>(p->driver); }
// The clip record's driver area holds just a pointer to the QtClip. The result is a reference, so
// _OPEN can store the pointer and _FREE_CLIP can clear it.
QtClip*& _C(MPR_OPENCLIP* c) { return *reinterpret_cast<QtClip**>(c->driverArea); }
static_assert(sizeof(QtClip*) <= sizeof(MPR_OPENCLIP::driverArea));

// Without a window layer this answers a table of null pointers, so callers test the single
// function they need and never the table itself.
const QVUISERVICES* _UI() {
  static const QVUISERVICES kNONE{};
  const QVUISERVICES* ui = QV_UI();
  return ui ? ui : &kNONE;
}

bool _WINDOW_LISTED(QVWIND* window) { return window && _UI()->windowExists && _UI()->windowExists(window); }

// Refs are looked up each time because a clip may have closed since the ref was stored; an unknown
// ref gives null.
MPR_OPENCLIP* _CLIP(MPR_DEV* p, u32 ref) {
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next)
    if (c->clipRef == ref) return c;
  return nullptr;
}

// ---- backgrounds ----

void _DISPOSE_PICTURE(std::uintptr_t* picture) {
  // The values 1 to 4 are kinds and not addresses, so only larger ones may be freed. Zeroing
  // afterwards makes a second call harmless.
  if (*picture > kLAST_BACKGROUND_KIND) {
    void* block = reinterpret_cast<void*>(*picture);
    MEM_DISPOSE_PTR(&block);
  }
  *picture = 0;
}

}  // namespace

void _MPR_DEV_QT_REMOVE_BACKGROUND(QT_MOVIE* movie) {
  OS_MOVIE* model = QT_MOVIE_MODEL(movie);
  if (!model) return;
  const size_t before = model->tracks.size();
  std::erase_if(model->tracks, [](const OS_MOVIE_TRACK& t) { return t.layer == kBACKGROUND_LAYER; });
  // Erasing shifts the tracks behind the erased one, while the movie refers to tracks by index, as
  // timeCodeTrack does. The movie layer is therefore told, but only if something really went.
  if (model->tracks.size() != before) QT_MOVIE_TRACKS_ADDED(movie);
}

void _MPR_DEV_QT_SET_BACKGROUND(QtState* s, QT_MOVIE* movie) {
  if (!s->background || !movie) return;
  // The old background goes first, so that setting it again, as after a reload, does not stack a
  // second one.
  _MPR_DEV_QT_REMOVE_BACKGROUND(movie);
  QT_MOVIE_SET_BACKGROUND(movie, s->background, 0, 0, 0, 0);
}

void _MPR_DEV_QT_CLEAR_BACKGROUND(QtState* s, QT_MOVIE* movie) {
  // This looks at the player's background setting, so it has to run before that setting is
  // disposed or replaced.
  if (s->background && movie) _MPR_DEV_QT_REMOVE_BACKGROUND(movie);
}

// ---- sockets ----

u32 _MPR_DEV_QT_GVR_VU_HOOK(u32 message, GvrSocketDescription* d, u32, void* data, u32* size, MEMOBJ*,
                            std::uintptr_t, const QVT*, u32) {
  // The answers are 0 for a message not handled here, 1 for data delivered, 2 for a clip or track
  // that cannot be read, and 3 for an unusable buffer.
  if (message != kGVR_MSG_FILL || !d) return 0;
  if (!data || !size || *size < 4) return 3;
  // The socket carries the device id and clip ref rather than pointers, so a call that comes after
  // the clip has closed finds nothing instead of freed memory.
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, d->ownerParams[0], kMPR_QT);
  MPR_OPENCLIP* c = p ? _CLIP(p, d->ownerParams[1]) : nullptr;
  u32 level = 0;
  if (!c || !_C(c) || !QT_MOVIE_GET_TRACK_PROPERTY(_C(c)->movie, u16(d->ownerParams[3]), d->ownerParams[2], &level))
    return 2;
  std::memcpy(data, &level, 4);
  *size = 4;
  return 1;
}

u32 _MPR_DEV_QT_GVR_LEVEL_HOOK(u32 message, GvrSocketDescription* d, u32, void* data, u32* size, MEMOBJ*,
                               std::uintptr_t, const QVT*, u32) {
  if (message != kGVR_MSG_DATA || !d) return 0;
  // A level is exactly one 4-byte float; any other size is refused before the clip is looked up.
  if (!data || !size || *size != 4) return 3;
  MPR_DEV* p = _MPR_DEV_FIND(nullptr, d->ownerParams[0], kMPR_QT);
  MPR_OPENCLIP* c = p ? _CLIP(p, d->ownerParams[1]) : nullptr;
  if (!c || !_C(c)) return 2;
  f32 value;
  std::memcpy(&value, data, 4);
  // Volume and balance share this hook: ownerParams[3] holds the property, 20 or 21, and
  // ownerParams[2] the track id.
  QT_MOVIE_SET_TRACK_PROPERTY(_C(c)->movie, u16(d->ownerParams[3]), d->ownerParams[2], 0, value);
  return 1;
}

void _MPR_DEV_QT_ADD_SOCKETS(MPR_DEV* p, MPR_OPENCLIP* c) {
  QtClip* q = _C(c);
  // The list of sound track ids ends at the first 0 or after ten entries.
  u32 ids[10] = {};
  if (!q || !q->movie || !QT_MOVIE_GET_PROPERTY(q->movie, 19, ids)) return;
  struct Kind {
    const char* suffix;
    u32 direction, kind, format, property;
    GvrSocketHook hook;
  };
  static const Kind kKINDS[] = {
      {".vu", kGVR_OUTPUT, kGVR_KIND_TIMER, FOURCC("stvu"), 22, _MPR_DEV_QT_GVR_VU_HOOK},
      {".volume", kGVR_INPUT, 0, FOURCC("SLEV"), 20, _MPR_DEV_QT_GVR_LEVEL_HOOK},
      {".balance", kGVR_INPUT, 0, FOURCC("SLEV"), 21, _MPR_DEV_QT_GVR_LEVEL_HOOK},
  };
  for (u32 t = 0; t < 10 && ids[t]; ++t) {
    Str255 track;
    if (!QT_MOVIE_GET_TRACK_PROPERTY(q->movie, 23, ids[t], track)) track[0] = 0;
    for (const Kind& k : kKINDS) {
      if (q->socketCount >= kMAX_SOCKETS) return;
      GvrSocketDescription d{};
      // The name is player, dot, track name and suffix: player "QT1" with track "Music" gives
      // "QT1.Music.vu", "QT1.Music.volume" and "QT1.Music.balance". A track without a name gives
      // "QT1..vu".
      STR_COPY_MAX(d.name, p->setup.name, 63);
      STR_ADD(d.name, reinterpret_cast<ConstStringPtr>("\x01."));
      STR_ADD(d.name, track);
      Str255 suffix;
      QV_PSTR_FROM_C(suffix, k.suffix);
      STR_ADD(d.name, suffix);
      d.dataFormat = k.format;
      d.ownerCode = FOURCC("MPR ");
      // These four values are all the hooks have to find their way back: device, clip, track and
      // property.
      d.ownerParams[0] = p->setup.deviceId;
      d.ownerParams[1] = c->clipRef;
      d.ownerParams[2] = ids[t];
      d.ownerParams[3] = k.property;
      // Only the level output runs on a timer; its 4-byte block is the size the fill hook writes.
      if (k.kind == kGVR_KIND_TIMER) d.blockSize = 4, d.timerInterval = 1;
      GVR_SOCKET* s = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, k.direction, k.kind, &d, 0, k.hook, 0);
      if (s) q->sockets[q->socketCount++] = s;
    }
  }
}

void _MPR_DEV_QT_DEL_SOCKETS(MPR_OPENCLIP* c) {
  QtClip* q = _C(c);
  if (!q) return;
  for (u32 i = 0; i < q->socketCount; ++i) GVR_SOCKET_UNREGISTER(&q->sockets[i]);
  q->socketCount = 0;
}

// ---- output ----

void _MPR_DEV_QT_SET_MOVIE_OUTPUT(QtState* s, MPR_OPENCLIP* c) {
  QtClip* q = _C(c);
  if (!q || !q->movie) return;
  QT_MOVIE* m = q->movie;
  // The first match decides: full screen, then the window of a 'WIND' property, then the stage,
  // and with none of these the movie is shown nowhere.
  if (s->fullScreen) {
    QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
    m->outputIndex = 65535;
    m->port = s->fullWindow && _UI()->windowPort ? _UI()->windowPort(s->fullWindow) : nullptr;
    // The screen's bounds are where the covering window stands; its port counts from its own
    // top left.
    const QVRECT screen{0, 0, i16(s->fullRect.bottom - s->fullRect.top), i16(s->fullRect.right - s->fullRect.left)};
    // For a screen from left 1920 to right 3840 and top 0 to bottom 1080, the rectangle above is
    // 0, 0, 1080, 1920, and the movie's natural box is fitted into that.
    QVRECT box{};
    DRW_LETTERBOX_RECT(&m->naturalBox, &screen, &box);
    QT_MOVIE_SET_PROPERTY(m, 15, &box);
  } else if (s->output) {
    // If the named window is gone, the movie keeps the output it had; it does not fall back to the
    // stage.
    if (_WINDOW_LISTED(s->output)) QT_MOVIE_SET_OUTPUT(m, s->output, s->index);
  } else if (s->stage) {
    QT_MOVIE_STAGE_ATTACH_MOVIE(m, s->stage);
    if (_UI()->windowShow) _UI()->windowShow(s->stage);
  } else {
    QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
    m->port = nullptr;
  }
}

namespace {

void _RECONNECT_ALL(MPR_DEV* p) {
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) _MPR_DEV_QT_SET_MOVIE_OUTPUT(_S(p), c);
}

// The output area of a closed current clip goes black: the element's place, or the whole window.
void _PAINT_BLACK(QtState* s) {
  const QVUISERVICES* ui = _UI();
  // Only a named window is painted; the stage and a full-screen window are left as they are.
  if (!s->output || !_WINDOW_LISTED(s->output) || !ui->fillRect) return;
  QVRECT r{};
  const bool got = s->index ? ui->elementGetPos && ui->elementGetPos(s->output, s->index, &r)
                            : ui->windowContentRect && ui->windowContentRect(s->output, &r);
  if (got) ui->fillRect(s->output, &r, 0, 0, 0);
}

// Frees the player's part of a clip, also one whose opening failed halfway. The MPR_OPENCLIP
// record itself stays, so a loop over the open clips can still follow its next pointer.
void _FREE_CLIP(MPR_OPENCLIP* c) {
  QtClip* q = _C(c);
  if (!q) return;
  // The sockets go before the movie, because their hooks reach the movie through this clip.
  _MPR_DEV_QT_DEL_SOCKETS(c);
  if (!q->borrowed) QT_MOVIE_DISPOSE(&q->movie);
  if (q->fileHandle) MPR_HANDLE_FREE(q->fileHandle);
  delete q;
  _C(c) = nullptr;
}

void _END_FULL_SCREEN(MPR_DEV* p) {
  QtState* s = _S(p);
  if (!s->fullScreen) return;
  // Cleared before the reconnect, since _MPR_DEV_QT_SET_MOVIE_OUTPUT chooses by it. The movies
  // then leave the covering window before fullScreenEnd takes it away.
  s->fullScreen = 0;
  _RECONNECT_ALL(p);
  if (s->restore && _UI()->fullScreenEnd) _UI()->fullScreenEnd(s->restore);
  s->restore = nullptr;
  s->fullWindow = nullptr;
}

void _FULL_SCREEN(MPR_DEV* p, f32 value) {
  QtState* s = _S(p);
  // Zero, negative values and NaN all turn full screen off. The upper limit keeps the conversion
  // to u32 in range.
  const u32 screen = value > 0 ? u32(std::min(value, 4.0e9f)) : 0;
  if (screen == s->fullScreen) return;
  Str255 where, text;
  QV_PSTR_FROM_C(where, "QT Full Screen");
  NUM_TO_STRING(i32(screen), text);
  QV_CORE_ERROR(where, 0, text);
  // Going from one screen to another ends the first completely, so restore and fullWindow are free
  // for the next begin.
  _END_FULL_SCREEN(p);
  s->fullScreen = screen;
  if (screen) {
    OS_SCREEN screens[kOS_SCREENS_MAX];
    const int count = OS_SCREENS_GET(screens, kOS_SCREENS_MAX);
    int pick = -1;
    // Screens count from 1, so 2 picks index 1. A number above the count leaves pick negative, as
    // does one too large for int; the main screen is then taken, and failing that the first.
    if (int(screen) <= count) pick = int(screen) - 1;
    for (int i = 0; pick < 0 && i < count; ++i)
      if (screens[i].main) pick = i;
    if (pick < 0 && count > 0) pick = 0;
    if (pick >= 0) {
      const OS_RECT& b = screens[pick].rect;
      s->fullRect = QVRECT{b.top, b.left, b.bottom, b.right};
      if (_UI()->fullScreenBegin) _UI()->fullScreenBegin(u32(pick), 1280, 800, 51, &s->fullWindow, &s->restore);
    }
  }
  _RECONNECT_ALL(p);
}

bool _FILE_STAMP(const QVFSSPEC* file, QVT* stamp) {
  return QV_FS_OBJ_GET_PROPERTY(file, kQV_FS_OBJ_PROP_MODIFIED, stamp);
}

// The clip's current time code on the movie's time-code track.
bool _TRACK_TIMECODE(QT_MOVIE* m, u32 position, SMPTERec* out) {
  OS_MOVIE* model = QT_MOVIE_MODEL(m);
  // A negative index means the movie has no time-code track; the upper check guards against a
  // track list that has become shorter.
  if (!model || m->timeCodeTrack < 0 || size_t(m->timeCodeTrack) >= model->tracks.size()) return false;
  const OS_MOVIE_TRACK& t = model->tracks[size_t(m->timeCodeTrack)];
  // One second converted to frames gives the frame rate in use.
  const u32 fps = SMPTE_TIME2FRAMES(SMPTE_MAKE(0, 0, 1, 0));
  if (!fps) return false;
  // Converts frames to the track's time scale. At 25 frames per second, position 00:00:02:00 is 50
  // frames, and with a time scale of 600 that gives 50 * 600 / 25 = 1200. Multiplying first, in 64
  // bits, keeps the fraction and avoids overflow.
  const u64 at = u64(SMPTE_TIME2FRAMES(position)) * t.timeScale / fps;
  u8 hmsf[4];
  if (!OS_MOVIE_TIMECODE_AT(model, size_t(m->timeCodeTrack), at, hmsf)) return false;
  *out = SMPTERec{hmsf[0], hmsf[1], hmsf[2], hmsf[3]};
  return true;
}

void _IDLE(MPR_DEV* p) {
  QtState* s = _S(p);
  if (!s) return;
  bool any = false, playing = false, still = false;
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) {
    QtClip* q = _C(c);
    if (!q || !q->movie || !QT_MOVIE_IDLE(q->movie)) continue;
    any = true;
    SMPTERec at{};
    u8 plays = 0, stills = 0;
    QT_MOVIE_GET_PROPERTY(q->movie, 6, &at);
    QT_MOVIE_GET_PROPERTY(q->movie, 13, &plays);
    QT_MOVIE_GET_PROPERTY(q->movie, 14, &stills);
    // Within one clip still wins over play, but two clips can set both flags between them.
    if (stills) still = true;
    else if (plays) playing = true;
    // Every movie needs its idle call and counts for the play and still lamps, but only the
    // current clip supplies the position.
    if (c->clipRef != p->currentClipRef) continue;
    // The status is written only when the position has moved. A movie without a readable time-code
    // track leaves tc3 untouched.
    if (SMPTE_WORD(at) != SMPTE_WORD(p->status.tc)) {
      _MPR_DEV_SET_TC(p, &p->status.out, SMPTE_WORD(c->clipOut));
      _MPR_DEV_SET_TC(p, &p->status.tc, SMPTE_WORD(at));
      SMPTERec tc;
      if (_TRACK_TIMECODE(q->movie, SMPTE_WORD(at), &tc)) _MPR_DEV_SET_TC(p, &p->status.tc3, SMPTE_WORD(tc));
    }
    if (!q->borrowed && s->growthDue && TIMEOUT_IS_EXPIRED(s->growthDue)) {
      QVT stamp{};
      QT_MOVIE_GET_PROPERTY(q->movie, 1, &c->clipOut);
      // New pieces are looked for only if the modification stamp differs from the last one seen,
      // so an unchanged file costs one stamp query per check.
      if (_FILE_STAMP(&q->file, &stamp) && std::memcmp(&stamp, &s->stamp, sizeof stamp) != 0) {
        s->stamp = stamp;
        QT_MOVIE_APPEND_NEW_PIECES(q->movie);
      }
      s->growthDue = TIMEOUT_MARK(kGROWTH_TICKS, 0);
    }
  }
  // If no movie was idled successfully, play and still keep their last state instead of dropping
  // to off.
  if (any) _MPR_DEV_SET_PLAY_STILL(p, playing, still);
  if (!p->openClips) _MPR_DEV_SET_TC(p, &p->status.tc, kSMPTE_NO_TIME);
}

// Open Clip (Play): 0 or the error it ends with.
i32 _OPEN(MPR_DEV* p, MPR_ACTION* a, MPR_OPENCLIP* c) {
  // On an error the half-made QtClip stays attached to the clip; _MPR_DEV_CONTROL_QT frees it.
  QtState* s = _S(p);
  const QVUISERVICES* ui = _UI();
  // Without a window layer there is no stage to make: the movie plays, shown nowhere.
  if (!s->stage && !s->output && !s->noStage && ui->windowNewStyled) {
    // The stage is made with the first clip that needs it and then shared by later ones until
    // _KILL.
    s->stage = QT_MOVIE_STAGE_NEW(0, 0, 4202, 2);
    if (!s->stage) return kMPR_ERR_NOT_FOUND;
    if (ui->viewSetTitle) ui->viewSetTitle(s->stage, p->setup.name);
    if (ui->windowShow) ui->windowShow(s->stage);
  }
  auto* q = new QtClip{};
  _C(c) = q;
  if (a->spec.flags & kCLIPSPEC_BUFFER) {
    // A movie the caller opened and lends to the player.
    q->movie = static_cast<QT_MOVIE*>(MPR_HANDLE_GET(a->spec.clipId, kMPR_HANDLE_MOVIE));
    if (!q->movie) return kMPR_ERR_NOT_FOUND;
    q->borrowed = 1;
    q->file = q->movie->spec;
    _QT_MOVIE_GET_INFO(q->movie);
  } else {
    if (MPR_CLIENT_FILE(&a->spec, kMPR_CLIENT_READ, &q->file) != 0) return kMPR_ERR_NOT_FOUND;
    // The stamp is taken before the movie is opened, so data written in between still shows up as
    // a change at the next check.
    _FILE_STAMP(&q->file, &s->stamp);
    s->growthDue = TIMEOUT_MARK(kGROWTH_TICKS, 0);
    u32 flags = 0x1800;
    if (s->vu) flags |= 0x2000;
    if (s->lowRes) flags |= 0x8000;
    q->movie = QT_MOVIE_OPEN(&q->file, flags);
    if (!q->movie) return kMPR_ERR_SOUND;
    _MPR_DEV_QT_SET_BACKGROUND(s, q->movie);
  }
  // The first clip becomes current on opening; further ones leave the current clip alone until
  // they get a transport command or a Select.
  if (!p->currentClipRef) p->currentClipRef = c->clipRef;
  _MPR_DEV_QT_SET_MOVIE_OUTPUT(s, c);
  if (a->spec.flags & kCLIPSPEC_POSITION) QT_MOVIE_DO(q->movie, 10, &a->spec.sel.start);
  if (q->borrowed)
    QT_MOVIE_DO(q->movie, 5, nullptr);
  else
    _MPR_DEV_QT_ADD_SOCKETS(p, c);
  if (a->spec.sel.flags & kCLIPSEL_LOOP) {
    u8 loop = 1;
    QT_MOVIE_SET_PROPERTY(q->movie, 12, &loop);
  }
  return 0;
}

void _CLOSE(MPR_DEV* p, MPR_OPENCLIP* c) {
  QtState* s = _S(p);
  s->growthDue = 0;
  if (p->currentClipRef == c->clipRef) {
    p->currentClipRef = 0;
    _PAINT_BLACK(s);
  }
  // A lent movie lives on after the close, so a background added through 'BACK' must be taken out
  // here.
  if (QtClip* q = _C(c)) _MPR_DEV_QT_CLEAR_BACKGROUND(s, q->movie);
  _FREE_CLIP(c);
}

void _STRING(MPR_DEV* p, MPR_ACTION* a, MPR_OPENCLIP* c) {
  QtClip* q = _C(c);
  if (q->borrowed) {
    _MPR_DEV_QT_SET_MOVIE_OUTPUT(_S(p), c);
    QT_MOVIE_DO(q->movie, 6, nullptr);
    return;
  }
  // A reload can bring other sound tracks, and the sockets hold track ids. They are dropped before
  // it and made anew from the new ids; the background is set again as well.
  _MPR_DEV_QT_DEL_SOCKETS(c);
  // An empty text is passed on as null, which is not the same as an empty name.
  QT_MOVIE_RELOAD(q->movie, a->text[0] ? a->text : nullptr);
  _MPR_DEV_QT_SET_BACKGROUND(_S(p), q->movie);
  _MPR_DEV_QT_ADD_SOCKETS(p, c);
}

void _GET_PROPS(MPR_ACTION* a, MPR_OPENCLIP* c) {
  PROP* prop = a->props;
  if (!prop) return;
  QtClip* q = c ? _C(c) : nullptr;
  if (prop->code == FOURCC("FSPC")) {
    if (!q) return;
    // The handle is made at the first request, handed out again at later ones, and freed with the
    // clip.
    if (!q->fileHandle) q->fileHandle = MPR_HANDLE_NEW(kMPR_HANDLE_FSPEC, &q->file);
    prop->object = q->fileHandle;
  } else if (prop->code == FOURCC("PBOX")) {
    // Here the caller supplies the object: a result handle whose rectangle is filled in. It
    // becomes all zeros if there is no movie.
    auto* box = static_cast<QVRECT*>(MPR_HANDLE_GET(prop->object, kMPR_HANDLE_RESULT));
    if (!box) return;
    *box = QVRECT{};
    if (q && q->movie) QT_MOVIE_GET_PROPERTY(q->movie, 15, box);
  }
}

// Command 28: the first property of the array. Answers false when the command ended already.
bool _SET_PROPS(MPR_DEV* p, MPR_ACTION* a, MPR_OPENCLIP* c) {
  QtState* s = _S(p);
  // An array too small for one property counts as nothing to set; entries after the first are not
  // read.
  if (!a->props || MEM_GET_SIZE_PTR(a->props) < sizeof(PROP)) return true;
  const PROP prop = a->props[0];
  QtClip* q = c ? _C(c) : nullptr;
  switch (prop.code) {
    case FOURCC("FULL"): _FULL_SCREEN(p, prop.value); break;
    case FOURCC("VULE"): s->vu = prop.value != 0; break;
    case FOURCC("LOWR"): s->lowRes = prop.value != 0; break;
    case FOURCC("EDIT"): {
      s->edit = prop.value != 0;
      u8 edit = s->edit;
      if (q && q->movie) QT_MOVIE_SET_PROPERTY(q->movie, 18, &edit);
      break;
    }
    case FOURCC("WIND"): {
      // The window must be one of ours, still listed; otherwise nothing is connected.
      QVWIND* window = static_cast<QVWIND*>(MPR_HANDLE_GET(prop.object, kMPR_HANDLE_WINDOW));
      if (!_WINDOW_LISTED(window)) window = nullptr;
      s->output = window;
      // Only 1 to 65535 is an element index; 0, negative values and 70000 alike mean the whole
      // window.
      s->index = prop.value > 0 && prop.value < 65536 ? u16(prop.value) : 0;
      s->noStage = s->index == 0;
      // Only the addressed clip moves at once. Others take the new output at their next reconnect,
      // such as a Select or a change of full screen.
      if (window && q && q->movie) QT_MOVIE_SET_OUTPUT(q->movie, window, s->index);
      break;
    }
    case FOURCC("BACK"): {
      // Without a clip of its own the command applies to the current one.
      MPR_OPENCLIP* target = c ? c : _CLIP(p, p->currentClipRef);
      QT_MOVIE* movie = target && _C(target) ? _C(target)->movie : nullptr;
      // The order matters: the clear tests s->background, and the movie must let go of the picture
      // before its memory is freed.
      _MPR_DEV_QT_CLEAR_BACKGROUND(s, movie);
      _DISPOSE_PICTURE(&s->background);
      if (prop.object && prop.object <= kLAST_BACKGROUND_KIND) {
        s->background = prop.object;
      } else if (void* picture = MPR_HANDLE_GET(prop.object, kMPR_HANDLE_PICTURE)) {
        // The player takes the picture: its handle goes, and the player disposes it later.
        MPR_HANDLE_FREE(prop.object);
        s->background = reinterpret_cast<std::uintptr_t>(picture);
      }
      if (movie && s->background) QT_MOVIE_SET_BACKGROUND(movie, s->background, 0, 0, 0, 0);
      break;
    }
    default: break;
  }
  return true;
}

void _KILL(MPR_DEV* p) {
  QtState* s = _S(p);
  if (!s) return;
  // Full screen ends first, while the clips are still there to be reconnected. The movies then go
  // before the stage they are attached to and before the background picture.
  _END_FULL_SCREEN(p);
  for (MPR_OPENCLIP* c = p->openClips; c; c = c->next) _FREE_CLIP(c);
  if (s->stage && _UI()->windowKill) _UI()->windowKill(s->stage);
  _DISPOSE_PICTURE(&s->background);
  delete s;
  p->driver = nullptr;
}

}  // namespace

u32 _MPR_DEV_MAIN_QT(MPR_DEV* p, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN:
      // A second open keeps the existing state.
      if (!p->driver) p->driver = new QtState{};
      return 1;
    case kMPR_SEL_KILL:
      _KILL(p);
      return 1;
    case kMPR_SEL_IDLE:
      _IDLE(p);
      return 0;
    case kMPR_SEL_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(argument);
      if (!setup) return 0;
      _MPR_SET_TIMING(setup, kMPR_T_PLAY, 0, 0, 0, 1);
      _MPR_SET_TIMING(setup, kMPR_T_STILL, 0, 0, 0, 1);
      return 1;
    }
    case kMPR_SEL_DESCRIBE: {
      auto* desc = static_cast<DEVDESC*>(argument);
      if (!desc) return 0;
      desc->caps1 = 0, desc->caps2 = 0x187E7, desc->caps3 = 0;
      desc->maxPlayClips = 8, desc->maxRecordClips = 0;
      std::memset(desc->playTypes, 0, sizeof desc->playTypes);
      std::memset(desc->recordTypes, 0, sizeof desc->recordTypes);
      const u32 types[] = {FOURCC("MooV"), FOURCC("MP3f"), FOURCC("dvc!"), FOURCC("mavi"), FOURCC("m4a ")};
      // The list was zeroed above, so the entries after these five stay 0.
      std::copy(std::begin(types), std::end(types), desc->playTypes);
      QV_PSTR_FROM_C(desc->label, "QuickTime Movie Player");
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_QT(MPR_DEV* p, MPR_ACTION* a) {
  QtState* s = _S(p);
  if (!s || a->cmd > kMPR_SET_PROPS) return 0;
  MPR_OPENCLIP* c = a->openClip;
  QtClip* q = c ? _C(c) : nullptr;
  // Properties can be set before a clip is open, so this comes ahead of the check for an open
  // clip.
  if (a->cmd == kMPR_SET_PROPS) {
    _SET_PROPS(p, a, c);
    _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
    return 1;
  }
  // Open is the one command that arrives before the clip has a movie. The others end with an error
  // here, and the answer is still 1 because the command has been ended.
  if (!c || (a->cmd != kMPR_OPEN_PLAY && (!q || !q->movie))) {
    _MPR_DEV_CONTROL_END(p, kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
    return 1;
  }
  // Stop and close do not make their clip current, so stopping a clip in the background leaves the
  // status with the one being watched.
  if (a->cmd != kMPR_OPEN_PLAY && a->cmd != kMPR_CLOSE_PLAY && a->cmd != kMPR_STOP && a->cmd <= kMPR_GOTO)
    p->currentClipRef = c->clipRef;
  QT_MOVIE* m = q ? q->movie : nullptr;
  switch (a->cmd) {
    case kMPR_OPEN_PLAY: {
      const i32 error = _OPEN(p, a, c);
      if (error) {
        // _OPEN may already have made this clip current before it failed.
        if (p->currentClipRef == c->clipRef) p->currentClipRef = 0;
        _FREE_CLIP(c);
      }
      // Ending the command can have side effects that close the clip or the player, so the ref is
      // kept and both are looked up again before the clip is touched.
      const u32 ref = c->clipRef;
      _MPR_DEV_CONTROL_END(p, error, a->clipRef, nullptr, 0);
      if (!error && _MPR_DEV_EXISTS(p))
        if (MPR_OPENCLIP* o = _CLIP(p, ref); o && _C(o)) {
          QT_MOVIE_GET_PROPERTY(_C(o)->movie, 1, &o->clipOut);
          _MPR_DEV_MODIFIED_CLIP_STATUS(p, o);
        }
      return 1;
    }
    case kMPR_CLOSE_PLAY: _CLOSE(p, c); break;
    case kMPR_FFD: QT_MOVIE_DO(m, 7, nullptr); break;
    case kMPR_REW: QT_MOVIE_DO(m, 3, nullptr); break;
    case kMPR_PLAY: {
      if (s->stage && _UI()->windowShow) _UI()->windowShow(s->stage);
      // The rate is 16.16 fixed point with 100 as normal speed: 50 gives 32768, 200 gives 131072
      // and -100 gives -65536 in two's complement. A speed of 0 means none was given and plays at
      // normal speed.
      u32 rate = a->speed == 0 || a->speed == 100 ? 0x10000u : u32(i32(f64(a->speed) / 100.0 * 65536.0));
      QT_MOVIE_SET_PROPERTY(m, 4, &rate);
      QT_MOVIE_DO(m, 1, nullptr);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_SHUTTLE, 0);
      break;
    }
    case kMPR_STOP:
      QT_MOVIE_DO(m, 2, nullptr);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_SHUTTLE, 0);
      break;
    case kMPR_STILL_CMD: {
      u8 isStill = 0;
      QT_MOVIE_GET_PROPERTY(m, 14, &isStill);
      // In edit mode, Still on a movie that is already still sends action 9 instead of holding it
      // again.
      QT_MOVIE_DO(m, isStill && s->edit ? 9 : 4, nullptr);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_SHUTTLE, 0);
      break;
    }
    case kMPR_SHUTTLE: {
      f32 speed = a->speed;
      QT_MOVIE_DO(m, 11, &speed);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_SHUTTLE, speed != 0);
      break;
    }
    case kMPR_STEP: {
      // The movie is stopped before its position is read, so the step counts from a position that
      // no longer moves.
      QT_MOVIE_DO(m, 2, nullptr);
      SMPTERec at{};
      QT_MOVIE_GET_PROPERTY(m, 6, &at);
      u32 word = SMPTE_WORD(at);
      SMPTE_TIMEADD(&word, a->count);
      SMPTERec to = SMPTE_REC(word);
      QT_MOVIE_DO(m, 10, &to);
      QT_MOVIE_DO(m, 5, nullptr);
      if (s->edit) QT_MOVIE_DO(m, 9, nullptr);
      _MPR_DEV_MODIFY_STATUS(p, 0, kMPR_STATE_SHUTTLE, 0);
      break;
    }
    case kMPR_GOTO:
      // A Goto without a time code ends successfully and moves nothing.
      if (!(a->sel.flags & kCLIPSEL_TC)) break;
      if (!(a->sel.flags & kCLIPSEL_KEEP_PLAYING)) QT_MOVIE_DO(m, 2, nullptr);
      QT_MOVIE_DO(m, 10, &a->sel.tc);
      if (a->sel.flags & kCLIPSEL_KEEP_PLAYING) {
        // The movie takes a new position as a hold; it is taken now, so that the play follows it.
        QT_MOVIE_IDLE(m);
        QT_MOVIE_DO(m, 1, nullptr);
      } else {
        QT_MOVIE_DO(m, 5, nullptr);
      }
      break;
    case kMPR_SELECT:
      p->currentClipRef = s->selected = c->clipRef;
      _MPR_DEV_QT_SET_MOVIE_OUTPUT(s, c);
      break;
    case kMPR_STRING: _STRING(p, a, c); break;
    case kMPR_GET_PROPS: _GET_PROPS(a, c); break;
    // A command not handled here is not ended either; the 0 leaves that to the caller.
    default: return 0;
  }
  _MPR_DEV_CONTROL_END(p, 0, a->clipRef, nullptr, 0);
  return 1;
}
