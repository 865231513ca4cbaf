// Display targets of the framework's movie objects: where an object draws its picture (its own
// off-screen image, nowhere, a window or one of its elements, a platform window, a whole screen),
// the element handler that keeps movies in step with the elements showing them, the one-image
// background laid under straight-alpha video, and the frame grabs served from the idle pass.
// Windows are reached through the window services table only; headless there is none, so a
// window target shows the movie nowhere. Everything here runs on the main thread, except the
// drawing of objects whose movie calls run on their worker: that worker draws (its movie
// servicing and updates), and it does so only inside the window layer's drawing critical
// section, the one every drawing context's entry takes. What it draws into (the target in place
// and the pictures) changes only inside that section too.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "framework/drw_rect.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/qv_timer.h"
#include "framework/qv_ui_services.h"
#include "media/qv_qt.h"
#include "media/qv_qt_gdi.h"
#include "platform/os_fullscreen.h"
#include "platform/os_windows.h"

struct QVQTGRAB {
  QVQTGRAB* next;
  QVQTGRABHOOK hook;
  u32 refcon;
  QVQTGDI* target;
  QVRECT rect;
  SMPTERec position;
};

// What an object keeps for its display target.
struct QVQTVISUALSTATE {
  u32 drawKind = 0;              // where the movie draws now: 0 nowhere, else the target kind
  QVWIND* window = nullptr;      // window targets
  OS_WINDOW* port = nullptr;     // system-window and full-screen targets
  u16 screen = 0;                // the full screen it counts as a user of
  QVQTGDI offscreen{};           // the off-screen target's image
  QVQTGDI scratch{};             // the picture of the other targets before it goes to its window
  bool drawn = false;            // drawnAt is the position last drawn
  u32 drawnAt = 0;
  i32 bgTrack = -1;              // the background track (a model index), -1 none
  std::vector<u8> bgImage, bgDescription;
  bool bgWanted = false;         // a new background is to be laid at the next application
  QVQTGRAB* grabs = nullptr;     // waiting frame grabs, in order
  QVQTGRAB* grab = nullptr;      // the one in progress
  u32 grabTimeout = 0;
};

namespace {

constexpr u32 kCONTENT_HIDDEN = 0x800000;
constexpr u16 kGREY = 10240;
constexpr u16 kSCREENS = 10;
constexpr u32 kFULL_SCREEN_FLAGS = 0x33;
constexpr u32 kGRAB_SECONDS = 5;

struct Binding {
  QVWIND* window;
  QVELEMENT* element;
  QVQTTHING* object;
};
std::vector<Binding> gBindings;

struct FullScreen {
  u16 users;
  void* restore;
  OS_WINDOW* window;
};
FullScreen gFullScreen[kSCREENS];

// Inside the drawing critical section for the time of a scope (nothing without a window layer,
// where nothing draws into windows either).
struct Drawing {
  const QVUISERVICES* ui;
  Drawing() : ui(QV_UI()) {
    if (ui && ui->drawingEnter && ui->drawingLeave) ui->drawingEnter();
    else ui = nullptr;
  }
  ~Drawing() {
    if (ui) ui->drawingLeave();
  }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;
};

void _LOG(const char* where, i32 code = 0) {
  if (_QV_QT_LOGGING()) QV_CORE_MESSAGE_C(where, code, nullptr, "QVQT", 0, 2);
}

QVQTVISUALSTATE* _STATE(QVQTTHING* o) {
  if (!o->drawing) o->drawing = new (std::nothrow) QVQTVISUALSTATE();
  return o->drawing;
}

bool _HAS_AREA(const QVRECT& r) { return r.right > r.left && r.bottom > r.top; }
u32 _WIDTH(const QVRECT& r) { return r.right > r.left ? u32(r.right - r.left) : 0; }
u32 _HEIGHT(const QVRECT& r) { return r.bottom > r.top ? u32(r.bottom - r.top) : 0; }

// The picture's own size: the largest video track but the background, else the movie box. The
// box a target gave the movie is no measure of its proportions (the hidden target's is 1 x 1).
QVRECT _SOURCE(QVQTTHING* o) {
  QVRECT natural{};
  if (o->movie) {
    std::lock_guard<std::recursive_mutex> g(o->movie->lock);
    QVQT_MOVIE_SYNC_TRACKS(o->movie);
    const OS_MOVIE& model = o->movie->model;
    for (size_t i = 0; i < model.tracks.size(); ++i) {
      const OS_MOVIE_TRACK& t = model.tracks[i];
      if (t.handler != FOURCC("vide") || t.layer == i16(kQVQT_BACKGROUND_LAYER)) continue;
      natural.right = std::max<i16>(natural.right, i16(t.width));
      natural.bottom = std::max<i16>(natural.bottom, i16(t.height));
    }
  }
  return _HAS_AREA(natural) ? natural : o->movieBox;
}

QVRECT _FIT(QVQTTHING* o, const QVRECT& target) {
  const QVRECT source = _SOURCE(o);
  if (!_WIDTH(source)) return target;
  QVRECT box = target;
  DRW_LETTERBOX_RECT(&source, &target, &box);
  return box;
}

void _REQUEST_BOX(QVQTTHING* o, const QVRECT& box) { QV_QT_SET_PROPERTY(o, 13, &box, 0); }

void _UNBIND(QVQTTHING* o) {
  gBindings.erase(std::remove_if(gBindings.begin(), gBindings.end(), [o](const Binding& b) { return b.object == o; }),
                  gBindings.end());
}

// The movie drawn nowhere.
void _NOWHERE(QVQTTHING* o, QVQTVISUALSTATE* s) {
  if (o->movie) o->movie->active = false;
  s->drawKind = 0;
  s->window = nullptr;
  s->port = nullptr;
  s->drawn = false;
}

void _RELEASE_SCREEN(u16 n) {
  FullScreen& f = gFullScreen[n];
  if (!f.users || --f.users) return;
  OS_FULLSCREEN_END(f.restore);
  f = FullScreen{};
}

// Leaves the target in place.
void _LEAVE(QVQTTHING* o, QVQTVISUALSTATE* s) {
  _NOWHERE(o, s);
  switch (o->visual.kind) {
    case kQVQT_TARGET_WINDOW: _UNBIND(o); break;
    case kQVQT_TARGET_FULL_SCREEN: _RELEASE_SCREEN(s->screen); break;
    case kQVQT_TARGET_OFFSCREEN: QV_QT_GDI_DISPOSE(&s->offscreen); break;
    default: break;
  }
  QV_QT_GDI_DISPOSE(&s->scratch);
  o->state &= ~kQVQT_HAS_TARGET;
}

// Model track indexes above a removed one move down by one.
void _DELETE_TRACK(QVQTMOVIE* m, size_t index) {
  OS_MOVIE& model = m->model;
  model.tracks.erase(model.tracks.begin() + std::ptrdiff_t(index));
  if (index < m->tracks.size()) m->tracks.erase(m->tracks.begin() + std::ptrdiff_t(index));
  auto& copied = model.copied;
  copied.erase(std::remove_if(copied.begin(), copied.end(), [index](const OS_MOVIE::Copied& c) { return c.track == index; }),
               copied.end());
  for (auto& c : copied)
    if (c.track > index) --c.track;
}

// The object's background track, when it still is one.
bool _BG_TRACK_VALID(QVQTTHING* o, QVQTVISUALSTATE* s) {
  QVQTMOVIE* m = o->movie;
  return m && s->bgTrack >= 0 && size_t(s->bgTrack) < m->model.tracks.size() &&
         m->model.tracks[size_t(s->bgTrack)].layer == i16(kQVQT_BACKGROUND_LAYER);
}

void _DELETE_BG_TRACK(QVQTTHING* o, QVQTVISUALSTATE* s) {
  if (o->movie) {
    std::lock_guard<std::recursive_mutex> g(o->movie->lock);
    QVQT_MOVIE_SYNC_TRACKS(o->movie);
    if (_BG_TRACK_VALID(o, s)) {
      _DELETE_TRACK(o->movie, size_t(s->bgTrack));
      o->requests |= kQVQT_REQ_TRACKINFO;
    }
  }
  s->bgTrack = -1;
}

// Step 2 of an application: what the new target's background changes.
void _BACKGROUND_CHANGE(QVQTTHING* o, QVQTVISUALSTATE* s, const QVQTVISUAL& v) {
  if (v.background == o->visual.background && v.picture == o->visual.picture) return;
  if (v.background == kQVQT_BG_NONE) _DELETE_BG_TRACK(o, s);
  s->bgImage.clear();
  s->bgDescription.clear();
  s->bgWanted = !(v.background == kQVQT_BG_NONE && v.picture == o->visual.picture);
}

void _LAY_BACKGROUND(QVQTTHING* o, QVQTVISUALSTATE* s) {
  if (!s->bgWanted || !(o->state & kQVQT_STRAIGHT_ALPHA)) return;
  s->bgWanted = false;
  const QVRECT source = _SOURCE(o);
  const u32 w = _WIDTH(source), h = _HEIGHT(source);
  if (s->bgImage.empty() &&
      !_QV_QT_CREATE_BG_MEDIA(o->visual.background, o->visual.picture, i16(w), i16(h), &s->bgDescription, &s->bgImage))
    return;  // no image: the movie goes without
  _QV_QT_ADD_BG_MEDIA(o, 0, w, h, s->bgDescription, s->bgImage.data(), u32(s->bgImage.size()), 0);
}

// Kind 2, and what a target that cannot be seen becomes.
bool _HIDDEN(QVQTTHING* o, QVQTVISUALSTATE* s) {
  o->visual.kind = kQVQT_TARGET_HIDDEN;
  _NOWHERE(o, s);
  // Set at once rather than requested: a box request waits for the object to be active, and a
  // hidden object may never be, while every request left pending holds its idle work back.
  o->requestedBox = o->movieBox = QVRECT{0, 0, 1, 1};
  o->state |= kQVQT_HAS_TARGET;
  _LOG("Setting visual Context to Invisible");
  return true;
}

// Kind 3: false when the target is not visible (it is then taken as hidden).
bool _WINDOW(QVQTTHING* o, QVQTVISUALSTATE* s) {
  const QVUISERVICES* ui = QV_UI();
  QVWIND* window = o->visual.window;
  const u16 index = o->visual.element;
  QVELEMENT* element = index && ui->elementGet ? ui->elementGet(window, index) : nullptr;
  QVRECT rect{};
  bool visible;
  if (element) {
    visible = ui->elementGetPos && ui->elementGetPos(window, index, &rect) && ui->elementGetVis &&
              ui->elementGetVis(window, index);
  } else {
    visible = ui->windowContentRect && ui->windowContentRect(window, &rect) &&
              !(ui->windowFlags && (ui->windowFlags(window) & kCONTENT_HIDDEN));
  }
  if (!visible) return false;
  s->drawKind = kQVQT_TARGET_WINDOW;
  s->window = window;
  _REQUEST_BOX(o, _FIT(o, rect));
  if (element) {
    if (ui->elementSetHandler) ui->elementSetHandler(element, _QV_QT_VISUAL_CONTEXT_ELEM_HOOK);
    gBindings.push_back(Binding{window, element, o});
  }
  _LOG("Setting visual Context to Window Element");
  return true;
}

QVRECT _PORT_BOUNDS(const OS_WINDOW* w) {
  const i16 width = i16(w->content.right - w->content.left), height = i16(w->content.bottom - w->content.top);
  return QVRECT{0, 0, height, width};
}

bool _SYSTEM_WINDOW(QVQTTHING* o, QVQTVISUALSTATE* s) {
  OS_WINDOW* w = o->visual.systemWindow;
  if (!w || !OS_WIN_EXISTS(w)) return false;
  s->drawKind = kQVQT_TARGET_SYSTEM_WINDOW;
  s->port = w;
  _REQUEST_BOX(o, _FIT(o, _PORT_BOUNDS(w)));
  _LOG("Setting visual Context to WindowRef");
  return true;
}

bool _FULL_SCREEN(QVQTTHING* o, QVQTVISUALSTATE* s) {
  const u16 n = o->visual.screen >= kSCREENS ? 0 : o->visual.screen;
  _LOG("Setting visual Context to Full Screen", i32(n) + 1);
  FullScreen& f = gFullScreen[n];
  if (!f.users && !OS_FULLSCREEN_BEGIN(n, kFULL_SCREEN_FLAGS, &f.window, &f.restore)) return false;
  ++f.users;
  s->screen = n;
  s->drawKind = kQVQT_TARGET_FULL_SCREEN;
  s->port = f.window;
  _REQUEST_BOX(o, _FIT(o, _PORT_BOUNDS(f.window)));
  return true;
}

bool _OFFSCREEN(QVQTTHING* o, QVQTVISUALSTATE* s) {
  _LOG("Setting visual Context to Offscreen");
  const QVRECT source = _SOURCE(o);
  if (!QV_QT_GDI_NEW(&s->offscreen, _WIDTH(source), _HEIGHT(source), kQVQT_GDI_32BIT, 0, 1)) return false;
  s->drawKind = kQVQT_TARGET_OFFSCREEN;
  return true;
}

// The scratch picture for a box of the given size.
bool _SCRATCH(QVQTVISUALSTATE* s, const QVRECT& box) {
  const u32 w = _WIDTH(box), h = _HEIGHT(box);
  if (!w || !h) return false;
  if (s->scratch.world.kind && _WIDTH(s->scratch.bounds) == w && _HEIGHT(s->scratch.bounds) == h) return true;
  return QV_QT_GDI_NEW(&s->scratch, w, h, kQVQT_GDI_32BIT, 0, 0);
}

void _FREE_GRABS(QVQTVISUALSTATE* s) {
  while (s->grabs) {
    QVQTGRAB* g = s->grabs;
    s->grabs = g->next;
    std::free(g);
  }
  std::free(s->grab);
  s->grab = nullptr;
}

// The elements' dispose: the object's worker must be done with the movie before the movie
// leaves the element.
void _WAIT_FOR_WORKER(QVQTTHING* o) {
  while (_QV_QT_WORKER_BUSY(o)) {
    QV_CORE_MESSAGE_C("Waiting...", 0, nullptr, "QVQT", 0, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

}  // namespace

bool _QV_QT_SET_VISUAL_CONTEXT(QVQTTHING* o, const QVQTVISUAL* request) {
  if (!o || !request || !o->movie) return false;
  // A background is a kind and, for kind 5, a picture the caller holds: no number above 5 stands
  // for a picture, so such a kind is refused before anything changes.
  if (request->background > kQVQT_BG_PICTURE) return false;
  Drawing inside;
  QVQTVISUALSTATE* s = _STATE(o);
  if (!s) return false;
  const QVQTVISUAL v = *request;  // the request may be the current target itself
  if (o->state & kQVQT_HAS_TARGET) _LEAVE(o, s);
  _BACKGROUND_CHANGE(o, s, v);
  o->visual = v;
  if (o->visual.kind == kQVQT_TARGET_WINDOW && !o->visual.window) o->visual.kind = kQVQT_TARGET_HIDDEN;
  bool placed = false;
  switch (o->visual.kind) {
    case kQVQT_TARGET_OFFSCREEN: placed = _OFFSCREEN(o, s); break;
    case kQVQT_TARGET_HIDDEN: return _HIDDEN(o, s);
    case kQVQT_TARGET_WINDOW:
      if (!_WINDOW(o, s)) return _HIDDEN(o, s);
      placed = true;
      break;
    case kQVQT_TARGET_SYSTEM_WINDOW: placed = _SYSTEM_WINDOW(o, s); break;
    case kQVQT_TARGET_FULL_SCREEN: placed = _FULL_SCREEN(o, s); break;
    default: return false;
  }
  if (!placed) return false;
  _LAY_BACKGROUND(o, s);
  o->state |= kQVQT_HAS_TARGET;
  if (o->state & kQVQT_ACTIVE) o->requests |= kQVQT_REQ_UPDATE | kQVQT_REQ_ACTIVATE;
  return true;
}

void _QV_QT_VISUAL_UNBIND(QVQTTHING* o) {
  Drawing inside;
  _UNBIND(o);
  // Going: drawing tasks its worker still has queued draw nothing (the target itself is left at
  // the cleanup, which lets go of a full screen).
  if (o->drawing) _NOWHERE(o, o->drawing);
}

void _QV_QT_VISUAL_CLEANUP(QVQTTHING* o) {
  Drawing inside;
  _UNBIND(o);
  QVQTVISUALSTATE* s = o->drawing;
  if (!s) return;
  // A full screen counts its users: one that is cleaned up lets go of it as well.
  if (o->state & kQVQT_HAS_TARGET) _LEAVE(o, s);
  QV_QT_GDI_DISPOSE(&s->offscreen);
  QV_QT_GDI_DISPOSE(&s->scratch);
  _FREE_GRABS(s);
  delete s;
  o->drawing = nullptr;
}

QVQTGDI* _QV_QT_VISUAL_OFFSCREEN(QVQTTHING* o) {
  QVQTVISUALSTATE* s = o ? o->drawing : nullptr;
  return s && s->drawKind == kQVQT_TARGET_OFFSCREEN ? &s->offscreen : nullptr;
}

bool _QV_QT_VISUAL_STALE(QVQTTHING* o) {
  if (!o) return false;
  Drawing inside;
  const QVQTVISUALSTATE* s = o->drawing;
  return s && s->drawKind && o->movie && o->movie->active && (!s->drawn || s->drawnAt != o->position);
}

void _QV_QT_VISUAL_DRAW(QVQTTHING* o, u8 force) {
  if (!o) return;
  Drawing inside;
  // What is drawn into is read here, inside the section: the target in place (drawKind is 0
  // whenever there is none) rather than the object's state word, which the main thread changes.
  QVQTVISUALSTATE* s = o->drawing;
  if (!s || !s->drawKind || !o->movie || !o->movie->active) return;
  // One picture a frame: the position the idle pass reported last, whatever the movie's scale.
  if (!force && s->drawn && o->position == s->drawnAt) return;
  s->drawn = true;
  s->drawnAt = o->position;
  if (s->drawKind == kQVQT_TARGET_OFFSCREEN) {
    QV_QT_GDI_DRAW_MOVIE(&s->offscreen, o->movie, &s->offscreen.bounds);
    return;
  }
  const QVRECT box = o->movieBox;
  if (!_SCRATCH(s, box) || !QV_QT_GDI_DRAW_MOVIE(&s->scratch, o->movie, &s->scratch.bounds)) return;
  if (s->drawKind == kQVQT_TARGET_WINDOW) {
    const QVUISERVICES* ui = QV_UI();
    if (ui->viewCopyPicture && s->scratch.world.surface)
      ui->viewCopyPicture(s->window, s->scratch.world.surface, &s->scratch.bounds, &box);
    return;
  }
  if (s->port && OS_WIN_EXISTS(s->port) && s->port->port) {
    QV_QT_GDI_COPY_TO_SURFACE(&s->scratch, &s->scratch.bounds, s->port->port, &box);
    const OS_RECT local{box.top, box.left, box.bottom, box.right};
    OS_WIN_INVAL(s->port, &local);
  }
}

u32 _QV_QT_VISUAL_CONTEXT_ELEM_HOOK(QVWIND* window, QVELEMENT* element, i16 message, std::intptr_t a, std::intptr_t b) {
  if (message < 0 || message > 20) return 0;
  const QVUISERVICES* ui = QV_UI();
  QVRECT rect{};
  const bool hasRect = ui->elementRect && ui->elementRect(element, &rect);
  switch (message) {
    case 1: {
      auto it = std::find_if(gBindings.begin(), gBindings.end(), [element](const Binding& bd) { return bd.element == element; });
      if (it == gBindings.end()) return 0;
      QVQTTHING* o = it->object;
      if (o->hook && o->hook(o, kQVQT_EV_ELEMENT, 0, 0, element, 0, o->refcon)) {
        if (hasRect && ui->fillRect) ui->fillRect(window, &rect, kGREY, kGREY, kGREY);
        if (hasRect && ui->shadowRect) ui->shadowRect(window, &rect);
      } else {
        _LOG("Custom Drawn Movie Background");
      }
      QV_QT_DO(o, 5, nullptr);
      return 0;
    }
    case 3: return 1;
    case 8: {
      const i16 v = i16(a), h = i16(b);
      return hasRect && v >= rect.top && v < rect.bottom && h >= rect.left && h < rect.right;
    }
    case 11: {
      std::vector<QVQTTHING*> bound;
      for (const Binding& bd : gBindings)
        if (bd.element == element) bound.push_back(bd.object);
      for (QVQTTHING* o : bound) {
        QV_CORE_MESSAGE_C("Element Disposed Before Movie...", -1, nullptr, "QVQT", 0, 2);
        // Waited for outside the drawing section: a worker's drawing needs it to finish.
        _WAIT_FOR_WORKER(o);
        Drawing inside;
        if (o->drawing) _NOWHERE(o, o->drawing);
        else if (o->movie) o->movie->active = false;
        _UNBIND(o);
      }
      return 0;
    }
    case 20: {
      if (!hasRect) return 0;
      for (const Binding& bd : gBindings) {
        if (bd.element != element) continue;
        const QVRECT source = _SOURCE(bd.object);
        _REQUEST_BOX(bd.object, _HAS_AREA(source) ? _FIT(bd.object, rect) : rect);
      }
      const QVRECT outer{i16(rect.top - 2), i16(rect.left - 2), i16(rect.bottom + 2), i16(rect.right + 2)};
      if (ui->elementSetFrames) ui->elementSetFrames(element, &rect, &outer);
      return 0;
    }
    default: return 0;
  }
}

bool _QV_QT_CREATE_BG_MEDIA(u32 kind, const void* picture, i16 width, i16 height, std::vector<u8>* description,
                            std::vector<u8>* data) {
  description->clear();
  data->clear();
  if (width <= 0 || height <= 0) return false;
  return QV_QT_BG_IMAGE(kind, picture, u32(width), u32(height), description, data);
}

bool _QV_QT_ADD_BG_MEDIA(QVQTTHING* o, u32 duration, u32 width, u32 height, const std::vector<u8>& description,
                         const u8* data, u32 size, u8) {
  QVQTVISUALSTATE* s = o ? _STATE(o) : nullptr;
  if (!s || !o->movie || !data || !size || !width || !height) return false;
  QVQTMOVIE* m = o->movie;
  {
    std::lock_guard<std::recursive_mutex> g(m->lock);
    QVQT_MOVIE_SYNC_TRACKS(m);
    OS_MOVIE& model = m->model;
    const bool keep = _BG_TRACK_VALID(o, s);
    // Zero: as long as the movie without its background.
    u64 d = duration;
    for (size_t i = 0; !duration && i < model.tracks.size(); ++i)
      if (!keep || i != size_t(s->bgTrack)) d = std::max<u64>(d, OS_MOVIE_TRACK_DURATION(&model, &model.tracks[i]));
    // Our movie model has no memory data references: the image is one sample of the movie's own,
    // which the movie keeps as long as the track holds it.
    size_t t;
    if (keep) {
      // The track stays where it is, with new media.
      t = size_t(s->bgTrack);
      OS_MOVIE_RESET_MEDIA(&model, t, description, model.timeScale);
      model.tracks[t].width = u16(width);
      model.tracks[t].height = u16(height);
    } else {
      t = OS_MOVIE_ADD_TRACK(&model, FOURCC("vide"), model.timeScale, u16(width), u16(height), description);
      QVQT_MOVIE_SYNC_TRACKS(m);
      model.tracks[t].layer = i16(kQVQT_BACKGROUND_LAYER);
      m->tracks[t].layer = kQVQT_BACKGROUND_LAYER;
      m->tracks[t].volume = 256;
      s->bgTrack = i32(t);
    }
    // The one unit of media stretched over the whole movie.
    OS_MOVIE_ADD_STILL(&model, t, data, size, d);
    if (model.tracks[t].samples.empty()) {
      QV_CORE_MESSAGE_C("AddMediaSample in _QV_QT_ADD_BG_MEDIA", -1, nullptr, "QVQT", 0, 2);
      return false;
    }
  }
  o->requests |= kQVQT_REQ_TRACKINFO;
  return true;
}

bool QV_QT_GRAB_FRAME(QVQTTHING* o, const SMPTERec* position, QVQTGDI* target, const QVRECT* rect, QVQTGRABHOOK hook,
                      u32 refcon) {
  if (!o || !position) return false;
  Drawing inside;  // the record may be made here, and a worker reads it
  QVQTVISUALSTATE* s = _STATE(o);
  if (!s) return false;
  auto* g = static_cast<QVQTGRAB*>(std::calloc(1, sizeof(QVQTGRAB)));
  if (!g) return false;
  g->hook = hook;
  g->refcon = refcon;
  g->target = target;
  if (rect) g->rect = *rect;
  g->position = *position;
  QVQTGRAB** at = &s->grabs;
  while (*at) at = &(*at)->next;
  *at = g;
  return true;
}

void _QV_QT_SERVICE_FRAME_DRAW_TASKS(QVQTTHING* o) {
  QVQTVISUALSTATE* s = o ? o->drawing : nullptr;
  if (!s) return;
  if (!s->grab) {
    if (o->requests || !s->grabs) return;
    s->grab = s->grabs;
    s->grabs = s->grab->next;
    s->grab->next = nullptr;
    s->grabTimeout = TIMEOUT_MARK(0, kGRAB_SECONDS);
    QV_QT_DO(o, 8, &s->grab->position);
    return;
  }
  QVQTGRAB* g = s->grab;
  const bool reached = o->position == SMPTE_WORD(g->position);
  if (!reached && !TIMEOUT_IS_EXPIRED(s->grabTimeout)) return;
  _LOG("Drawing Frame", reached ? 0 : -1);
  if (reached && g->target && s->drawKind == kQVQT_TARGET_OFFSCREEN)
    QV_QT_GDI_COPYBITS(&s->offscreen, &s->offscreen.bounds, g->target, &g->rect);
  s->grab = nullptr;
  if (g->hook) g->hook(o, kQVQT_EV_FRAME_DRAWN, reached ? 0 : -1, g->refcon);
  std::free(g);
}
