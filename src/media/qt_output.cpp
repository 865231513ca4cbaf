// Movie output routing: a movie's box, activity and binding to the window element that shows it,
// the element handler that keeps bound movies in step with their element, stage windows, the
// movie window and a movie's VU window. Windows are reached only through the window services
// table. A movie's picture is drawn here, off-screen by the frame renderer and copied into the
// port the movie draws into, letterboxed into its box: by the toolkit's task when the movie moved
// on to another frame, and whenever its element is drawn.
#include "media/qt_output.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/drw_rect.h"
#include "framework/qv_ui_services.h"
#include "media/qv_qt_gdi.h"

// What a movie last drew, so that the toolkit's task draws a frame once.
struct QT_PICTURE {
  QVQTGDI scratch{};   // the picture at the box's size
  bool drawn = false;
  i64 drawnAt = 0;     // model time
  QVRECT drawnBox{};
  void* drawnPort = nullptr;
};

namespace {

// One entry per movie that shows in a window element. Several movies may share an element, so
// lookups by element have to go on after the first hit.
struct Binding {
  QVWIND* window;
  QVELEMENT* element;
  QT_MOVIE* movie;
};

// Filled by QT_MOVIE_SET_OUTPUT and emptied by _UNBIND. A movie routed to a whole window has no
// entry here.
std::vector<Binding> gBindings;
QVWIND* gMovieWindow = nullptr;

constexpr u32 kSTAGE_CLASS = 0x71747374u;  // 'qtst'
constexpr u32 kSTYLE_PALETTE = 73;
constexpr u32 kCONTENT_HIDDEN = 0x800000;
constexpr u16 kGREY = 10240;

const QVUISERVICES* _UI() { return QV_UI(); }

// Writes a length byte followed by the characters, without a terminator: "VU" becomes 2, 'V', 'U'.
// Text beyond 255 bytes is cut, and out must have room for the length plus one.
void _PSTR(u8* out, const char* s) {
  size_t n = std::min<size_t>(std::strlen(s), 255);
  out[0] = u8(n);
  std::memcpy(out + 1, s, n);
}

bool _HAS_AREA(const QVRECT& r) { return r.right > r.left && r.bottom > r.top; }

void _UNBIND(QT_MOVIE* m) {
  gBindings.erase(std::remove_if(gBindings.begin(), gBindings.end(), [m](const Binding& b) { return b.movie == m; }),
                  gBindings.end());
}

QVRECT _FIT(QT_MOVIE* m, const QVRECT& target) {
  QVRECT box = target;
  // Without a natural width there are no proportions to keep, and the movie gets the whole target.
  if (m->naturalBox.right - m->naturalBox.left > 0) DRW_LETTERBOX_RECT(&m->naturalBox, &target, &box);
  return box;
}

bool _SAME(const QVRECT& a, const QVRECT& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Whether the movie's target shows: a window that is still there with its element or content
// visible; a port the owner set without a window (full screen) always shows.
bool _SHOWN(QT_MOVIE* m) {
  if (!m->outputWindow) return true;
  const QVUISERVICES* ui = _UI();
  if (ui->windowExists && !ui->windowExists(m->outputWindow)) return false;
  if (m->outputElement) return ui->elementGetVis && ui->elementGetVis(m->outputWindow, m->outputIndex);
  return !(ui->windowFlags && (ui->windowFlags(m->outputWindow) & kCONTENT_HIDDEN));
}

// The picture where the movie stands into its port at its box; unless forced only when the frame,
// the box or the port changed since the last drawing.
void _DRAW(QT_MOVIE* m, bool force) {
  const QVUISERVICES* ui = _UI();
  if (!m || !m->movie || !m->port || !ui->portCopyPicture || !QT_MOVIE_IS_ACTIVE(m)) return;
  const QVRECT box = m->current.box;
  if (!_HAS_AREA(box) || !_SHOWN(m)) return;
  const i64 at = QT_MOVIE_PICTURE_TIME(m);
  QT_PICTURE* p = m->picture;
  if (p && !force && p->drawn && p->drawnAt == at && p->drawnPort == m->port && _SAME(p->drawnBox, box)) return;
  // Made at the first drawing and owned by the movie until _QT_OUTPUT_FORGET releases it.
  if (!p) p = m->picture = new QT_PICTURE;
  const u32 w = u32(box.right - box.left), h = u32(box.bottom - box.top);
  // The off-screen picture is kept between frames and made anew only when the box changes size.
  // Moving the box alone reuses it.
  if (u32(p->scratch.bounds.right) != w || u32(p->scratch.bounds.bottom) != h || !p->scratch.world.surface) {
    if (!QV_QT_GDI_NEW(&p->scratch, w, h, kQVQT_GDI_32BIT, 0, 0)) return;
  }
  // A failed drawing leaves the remembered frame, box and port as they were, so the next task call
  // does not take this frame for drawn and tries again.
  if (!QT_MOVIE_DRAW_PICTURE(m, &p->scratch, &p->scratch.bounds, at)) return;
  ui->portCopyPicture(m->port, p->scratch.world.surface, &p->scratch.bounds, &box);
  p->drawn = true;
  p->drawnAt = at;
  p->drawnBox = box;
  p->drawnPort = m->port;
}

}  // namespace

void _QT_OUTPUT_TASK(QT_MOVIE* m) { _DRAW(m, false); }

void _QT_OUTPUT_UPDATE(QT_MOVIE* m) { _DRAW(m, true); }

void _QT_OUTPUT_POSTER(QT_MOVIE* m, void* port) {
  const QVUISERVICES* ui = _UI();
  if (!m || !m->movie || !port || !ui->portCopyPicture) return;
  // The natural box is read right after this call, which has to bring the movie's info up to date
  // first.
  _QT_MOVIE_GET_INFO(m);
  const QVRECT box = m->naturalBox;
  if (!_HAS_AREA(box)) return;
  // The poster gets a picture of its own, so the movie's record of what it last drew in its port
  // stays valid.
  QVQTGDI poster{};
  if (QV_QT_GDI_NEW(&poster, u32(box.right - box.left), u32(box.bottom - box.top), kQVQT_GDI_32BIT, 0, 0) &&
      QT_MOVIE_DRAW_PICTURE(m, &poster, &poster.bounds, 0))
    ui->portCopyPicture(port, poster.world.surface, &poster.bounds, &box);
  QV_QT_GDI_DISPOSE(&poster);
}

void _QT_OUTPUT_FORGET(QT_MOVIE* m) {
  if (!m || !m->picture) return;
  QV_QT_GDI_DISPOSE(&m->picture->scratch);
  delete m->picture;
  m->picture = nullptr;
}

u32 _QT_MOVIE_ELEMENT_HOOK(QVWIND* window, QVELEMENT* element, i16 message, std::intptr_t a, std::intptr_t b) {
  if (message < 0 || message > 20) return 0;
  const QVUISERVICES* ui = _UI();
  QVRECT rect{};
  // Messages 1, 8 and 20 depend on the element's rectangle. Without one, nothing is filled, no
  // point hits and no box is moved.
  bool hasRect = ui->elementRect && ui->elementRect(element, &rect);
  switch (message) {
    case 1:
      if (hasRect && ui->fillRect) {
        // The test is whether the list holds a binding at all, not whether this element has one.
        if (!gBindings.empty())
          ui->fillRect(window, &rect, kGREY, kGREY, kGREY);
        else
          ui->fillRect(window, &rect, 0xFFFF, 0xFFFF, 33);  // standard colour 33
      }
      if (hasRect && ui->shadowRect) ui->shadowRect(window, &rect);
      {
        std::vector<QT_MOVIE*> bound;
        for (const Binding& bd : gBindings)
          if (bd.element == element) bound.push_back(bd.movie);
        for (QT_MOVIE* m : bound) _QT_OUTPUT_UPDATE(m);
      }
      return 0;
    case 3:
      return 1;
    // Hit test with a as the vertical and b as the horizontal coordinate. The bottom and right
    // edges lie outside: with top 10 and bottom 20, 10 hits and 20 does not.
    case 8: {
      i16 v = i16(a), h = i16(b);
      return hasRect && v >= rect.top && v < rect.bottom && h >= rect.left && h < rect.right;
    }
    case 11: {
      // Collected first because QT_MOVIE_SET_OUTPUT removes the movie's entry from gBindings,
      // which would invalidate a loop running over that list.
      std::vector<QT_MOVIE*> bound;
      for (const Binding& bd : gBindings)
        if (bd.element == element) bound.push_back(bd.movie);
      for (QT_MOVIE* m : bound) QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
      return 0;
    }
    case 20: {
      if (!hasRect) return 0;
      // This loop runs over gBindings itself, so setting the box property must not add or remove
      // bindings.
      for (const Binding& bd : gBindings) {
        if (bd.element != element) continue;
        QVRECT box = _HAS_AREA(bd.movie->naturalBox) ? _FIT(bd.movie, rect) : rect;
        QT_MOVIE_SET_PROPERTY(bd.movie, 15, &box);
      }
      // The outer frame lies two units outside the element's rectangle on each side.
      QVRECT outer{i16(rect.top - 2), i16(rect.left - 2), i16(rect.bottom + 2), i16(rect.right + 2)};
      if (ui->elementSetFrames) ui->elementSetFrames(element, &rect, &outer);
      return 0;
    }
    default:
      return 0;
  }
}

u32 _QT_MOVIE_WINDOW_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void*) {
  const QVUISERVICES* ui = _UI();
  if (message == 3) {
    if (ui->windowKill) ui->windowKill(window);
    // Forgetting the pointer makes QT_MOVIE_WINDOW answer NULL afterwards and keeps
    // _QT_OUTPUT_KILL from killing the same window twice.
    if (window == gMovieWindow) gMovieWindow = nullptr;
    return 1;
  }
  if (message == 19) return 0;
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

u32 _QT_MOVIE_STAGE_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  // Undoes what QT_MOVIE_STAGE_NEW set up: the port setup and the element index it allocated as
  // the window's user data.
  if (message == 19) {
    QT_CLEANUP_PORT();
    delete static_cast<u16*>(userData);
    return 0;
  }
  const QVUISERVICES* ui = _UI();
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

u32 _QT_MOVIE_WINDOW_VUHOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  const QVUISERVICES* ui = _UI();
  if (message == 22) {
    auto* m = static_cast<QT_MOVIE*>(userData);
    // Track i drives elements 2i+1 (left) and 2i+2 (right), the numbering _QT_OUTPUT_VU_OPEN gave
    // them: track 0 has 1 and 2, track 1 has 3 and 4. A track without a handler or a meter reading
    // shows zero, so its bars do not freeze at an old level.
    for (u16 i = 0; m && i < m->trackCount; ++i) {
      u8 l = 0, r = 0;
      if (!m->tracks[i].hasHandler || !QT_MOVIE_SOUND_METER(m, m->tracks[i].track, &l, &r)) l = r = 0;
      if (ui->elementSetValueByType) {
        ui->elementSetValueByType(window, u16(2 * i + 1), 6, l);
        ui->elementSetValueByType(window, u16(2 * i + 2), 6, r);
      }
    }
    return 1;
  }
  if (message == 19) return 0;
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

u8 QT_MOVIE_SET_OUTPUT(QT_MOVIE* m, QVWIND* window, u16 index) {
  if (!m) return 0;
  // The stored index is 0 when the element was not found, so asking again for a missing element
  // goes through the whole routing once more.
  if (window && window == m->outputWindow && index == m->outputIndex) return 1;
  const QVUISERVICES* ui = _UI();
  // Inactive first: _DRAW refuses an inactive movie, so nothing is drawn while the box, the port
  // and the binding belong to different targets.
  QT_MOVIE_SET_ACTIVE(m, 0);
  if (m->outputElement) {
    _UNBIND(m);
    m->outputElement = nullptr;
    m->outputIndex = 0;
  }
  QVRECT target{};
  bool visible = false;
  QVELEMENT* element = nullptr;
  if (window) {
    if (index && ui->elementGet) element = ui->elementGet(window, index);
    if (element) {
      visible = ui->elementGetPos && ui->elementGetPos(window, index, &target) && ui->elementGetVis &&
                ui->elementGetVis(window, index);
    } else {
      // A missing element falls back to the whole window, and index 0 is what gets remembered
      // below.
      index = 0;
      visible = ui->windowContentRect && ui->windowContentRect(window, &target) &&
                !(ui->windowFlags && (ui->windowFlags(window) & kCONTENT_HIDDEN));
      // The content rectangle is the window's place on the screen; the movie draws in the port's
      // own coordinates, which start at the content's top left.
      target = QVRECT{0, 0, i16(target.bottom - target.top), i16(target.right - target.left)};
    }
  }
  // The box for a movie that is routed nowhere or whose target is hidden at this moment.
  QVRECT box{0, 0, 1, 1};
  if (visible) {
    if (ui->fillRect) ui->fillRect(window, &target, kGREY, kGREY, kGREY);
    // _FIT needs the natural box, so the movie's info is fetched before it.
    _QT_MOVIE_GET_INFO(m);
    box = _FIT(m, target);
  }
  QT_MOVIE_SET_PROPERTY(m, 15, &box);
  if (window) {
    // The port is asked for only when the window changes; moving between elements of one window
    // keeps it. Routing nowhere clears both, so a later return to the window fetches the port
    // again.
    if (window != m->outputWindow) m->port = ui->windowPort ? ui->windowPort(window) : nullptr;
    if (element) {
      if (ui->elementSetHandler) ui->elementSetHandler(element, _QT_MOVIE_ELEMENT_HOOK);
      m->outputElement = element;
      gBindings.push_back(Binding{window, element, m});
    }
    QT_MOVIE_SET_ACTIVE(m, 1);
  } else {
    m->port = nullptr;
  }
  m->outputWindow = window;
  m->outputIndex = index;
  return 1;
}

QVWIND* QT_MOVIE_STAGE_NEW(u32, u32 style, u16 resource, u16 index) {
  if (!QT_INSTALLED()) return nullptr;
  const QVUISERVICES* ui = _UI();
  if (!ui->windowNewStyled) return nullptr;
  // The index belongs to the window from here on and is freed by the stage hook at message 19. If
  // no window comes into being, it is freed right below.
  auto* user = new u16(index);
  QVWIND* w = ui->windowNewStyled(resource, style ? style : kSTYLE_PALETTE, _QT_MOVIE_STAGE_HOOK, user);
  if (!w) {
    delete user;
    return nullptr;
  }
  QT_SETUP_PORT();
  // The class is the mark by which QT_MOVIE_STAGE_ATTACH_MOVIE recognises a stage. Without it,
  // attaching is refused.
  if (ui->windowSetClass) ui->windowSetClass(w, kSTAGE_CLASS);
  return w;
}

bool QT_MOVIE_STAGE_ATTACH_MOVIE(QT_MOVIE* m, QVWIND* stage) {
  const QVUISERVICES* ui = _UI();
  if (!stage || !ui->windowClass || ui->windowClass(stage) != kSTAGE_CLASS || !ui->windowUserData) return false;
  // The user data may be read as an index only after the class check, since other windows keep
  // something else there: the VU window keeps a movie.
  const u16* index = static_cast<const u16*>(ui->windowUserData(stage));
  QT_MOVIE_SET_OUTPUT(m, stage, index ? *index : 0);
  return true;
}

QVWIND* QT_MOVIE_WINDOW() { return gMovieWindow; }

void _QT_OUTPUT_INIT() {
  const QVUISERVICES* ui = _UI();
  if (!gMovieWindow && ui->windowNewStyled)
    gMovieWindow = ui->windowNewStyled(2300, kSTYLE_PALETTE, _QT_MOVIE_WINDOW_HOOK, nullptr);
}

void _QT_OUTPUT_KILL() {
  const QVUISERVICES* ui = _UI();
  if (gMovieWindow && ui->windowKill) ui->windowKill(gMovieWindow);
  gMovieWindow = nullptr;
}

void _QT_OUTPUT_VU_OPEN(QT_MOVIE* m) {
  const QVUISERVICES* ui = _UI();
  if (!ui->windowNewStyled) return;
  // The hook reads the movie through this pointer whenever the meters refresh, so the window has
  // to be gone, by _QT_OUTPUT_VU_KILL, before the movie is freed.
  QVWIND* w = ui->windowNewStyled(2302, kSTYLE_PALETTE, _QT_MOVIE_WINDOW_VUHOOK, m);
  if (!w) return;
  m->vuWindow = w;
  i16 width = 0, h = 0;
  if (ui->viewSize) ui->viewSize(w, &width, &h);
  for (u16 id = 1; id <= 2 * m->trackCount; ++id) {
    // Bars are 6 wide at a pitch of 10, starting at 2: element 3, the left bar of the second
    // track, spans 22 to 28. Two bars make up the 20 per track that the view is sized to below.
    i16 dx = i16(10 * (id - 1));
    QVRECT r{2, i16(2 + dx), i16(h - 2), i16(8 + dx)};
    if (ui->elementAdd) ui->elementAdd(w, id, 5, &r);
    if (ui->meterSetup) ui->meterSetup(w, id, 0, 0, 162, 230, 255);
  }
  if (ui->viewSetSize) ui->viewSetSize(w, i16(m->trackCount * 20), h);
  u8 text[8];
  _PSTR(text, "VU");
  if (ui->viewSetTitle) ui->viewSetTitle(w, text);
  _PSTR(text, "-");
  if (ui->windowSetMenuName) ui->windowSetMenuName(w, text);
  if (ui->windowShow) ui->windowShow(w);
}

void _QT_OUTPUT_VU_KILL(QT_MOVIE* m) {
  if (!m || !m->vuWindow) return;
  const QVUISERVICES* ui = _UI();
  if (ui->windowKill) ui->windowKill(m->vuWindow);
  m->vuWindow = nullptr;
}

void _QT_OUTPUT_MESSAGE_SHOW(const char* text) {
  const QVUISERVICES* ui = _UI();
  // Holds the longest text _PSTR can write, 255 characters and the length byte.
  u8 p[256];
  _PSTR(p, text);
  if (ui->messageShow) ui->messageShow(p);
}

void _QT_OUTPUT_MESSAGE_HIDE(u32 minimumTicks) {
  const QVUISERVICES* ui = _UI();
  if (ui->messageHide) ui->messageHide(minimumTicks);
}
