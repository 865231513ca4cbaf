// Drag and drop. Elements register the flavours they take, and outlines can be dragged over the
// program's windows; there is no drag service yet to carry data between windows: QV_DRAG starts no
// drag (the drag layer replaces it) and no registration is ever offered a drop.
#include "ui/qv_drag.h"

#include <vector>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "platform/os_clock.h"
#include "platform/os_input.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kSTART_TICKS = 60;
constexpr int kSTART_DISTANCE = 3;
constexpr u32 kNO_DRAGGING = 32;

#ifdef TAVIK_TEST_SEAMS
QVDRAGRECORDER gRECORDER = nullptr;
#endif

constexpr u32 kMOVE_TICKS = 120;
constexpr u16 kCURSOR_PICKUP = 2007;
constexpr u16 kCURSOR_AWAY = 2005;
constexpr u16 kOUTLINE_PEN = 2;  // grey, exclusive-or

struct REGISTRATION {
  QVWIND* window;
  u16 index;
  u32 flavour;
};
std::vector<REGISTRATION> gREGISTRATIONS;

int _ABS(int v) { return v < 0 ? -v : v; }

// Whether the mouse moves past the start distance while the button stays down, within the ticks.
bool _MOVES(u32 ticks) {
  const OS_POINT from = OS_INPUT_MOUSE();
  const u32 deadline = OS_CLOCK_TICKS() + ticks;
  for (;;) {
    OS_POINT p{};
    if (!OS_INPUT_POLL(&p)) return false;
    if (_ABS(p.h - from.h) > kSTART_DISTANCE || _ABS(p.v - from.v) > kSTART_DISTANCE) return true;
    if (i32(OS_CLOCK_TICKS() - deadline) >= 0) return false;
  }
}

// The outline drawn (or erased: it is exclusive-or) in a window's view.
struct OUTLINE {
  QVWIND* window = nullptr;
  GDI* gdi = nullptr;
  GDISAVE save{};
  void Enter(QVWIND* w) {
    window = w;
    gdi = w && w->view ? QV_VIEW_GET_GDI(w->view) : nullptr;
    if (!gdi) return;
    GDI_ENTER(gdi, &save);
    QV_PEN_SELECT(QV_PEN_GET_STD(kOUTLINE_PEN), gdi);
  }
  void Leave() {
    if (gdi) {
      QV_PEN_SELECT(QV_PEN_GET_STD(0), gdi);
      GDI_LEAVE(gdi, &save);
    }
    gdi = nullptr;
    window = nullptr;
  }
  void Frame(const QVRECT& r) {
    if (gdi) DRW_FRAME_RECT(gdi, &r);
  }
};

QVRECT _MOVED(QVRECT r, i16 dh, i16 dv) {
  r.left = i16(r.left + dh);
  r.right = i16(r.right + dh);
  r.top = i16(r.top + dv);
  r.bottom = i16(r.bottom + dv);
  return r;
}

}  // namespace

bool QV_DRAG_ADD_ELEMENT_FLAVOR(QVWIND* window, u16 index, u32 flavour) {
  QVELEMENT* e = QV_WIND_EXISTS(window) ? QV_ELEMENT_FIND_BY_INDEX(window->elements, index) : nullptr;
  if (!e || !e->window) {
    QV_CORE_ERROR_C("QV_DRAG_ADD_ELEMENT_FLAVOR", -1, "Element Withour an Owner!!");
    return false;
  }
  for (const REGISTRATION& r : gREGISTRATIONS)
    if (r.window == window && r.index == index && r.flavour == flavour) return true;
  try {
    gREGISTRATIONS.push_back({window, index, flavour});
  } catch (...) {
    return false;
  }
  return true;
}

void QV_DRAG_REMOVE_ELEMENT_FLAVOR(QVWIND* window, u16 index, u32 flavour) {
  std::erase_if(gREGISTRATIONS, [&](const REGISTRATION& r) {
    return r.window == window && (!index || (r.index == index && (!flavour || r.flavour == flavour)));
  });
}

void QV_DRAG_REMOVE_WINDOW(QVWIND* window) { QV_DRAG_REMOVE_ELEMENT_FLAVOR(window, 0, 0); }

bool QV_DRAG_TEST_DRAG_START() {
  const QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  if (b && (b->windowFlags & kNO_DRAGGING)) return false;  // no drag is ever under way yet
  return _MOVES(kSTART_TICKS);
}

bool QV_DRAG_TEST_MOUSE_MOVE() { return _MOVES(kMOVE_TICKS); }

u8 QV_DRAG_RECT(QVPOINT* point, QVWIND** window, QVRECT* rect, QVDRAGRECTPROC proc, void* refcon) {
  QVWIND* w = window ? *window : nullptr;
  if (!rect || !QV_WIND_EXISTS(w) || !w->view) return proc ? 0 : 1;
  // Everything is kept in global coordinates and shown in the window the mouse is over.
  QVPOINT start{};
  const QVPOINT local = point ? *point : w->view->lastClick;
  QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &start);
  QVRECT from = *rect;
  QV_VIEW_RECT_TO_GLOBAL(w->view, &from);
  CU_SET(kCURSOR_PICKUP);
  OUTLINE out;
  out.Enter(w);
  auto shown = [&](QVPOINT at) {
    QVRECT r = _MOVED(from, i16(at.h - start.h), i16(at.v - start.v));
    if (out.window) QV_VIEW_RECT_TO_LOCAL(out.window->view, &r);
    return r;
  };
  QVPOINT at = start;
  QVRECT drawn = shown(at);
  out.Frame(drawn);
  u8 answer = 1;
  u32 passes = 0;
  for (bool down = true; down;) {
    OS_POINT p{};
    down = OS_INPUT_POLL(&p);
    if (++passes == 2) CU_SET(kCURSOR_AWAY);
    const QVPOINT now{p.v, p.h};
    const bool moved = now.v != at.v || now.h != at.h;
    if (moved) {
      out.Frame(drawn);
      at = now;
      QVVIEW* v = nullptr;
      QVWIND* under = QV_WIND_GET_FROM_SCREEN_LOCATION(&at, &v, nullptr);
      if (under != out.window) {
        out.Leave();
        if (under) out.Enter(under);
      }
    }
    if (proc) {
      QVPOINT where = at;
      if (out.window) QV_VIEW_GLOBAL_TO_LOCAL_POINT(out.window->view, &at, &where);
      if (moved || out.window) answer = proc(out.window, where, refcon);
      if (out.window && !QV_WIND_EXISTS(out.window)) out = OUTLINE{};
    }
    if (moved) {
      drawn = shown(at);
      out.Frame(drawn);
    }
  }
  out.Frame(drawn);
  QVWIND* last = out.window;
  out.Leave();
  *rect = drawn;
  if (window) *window = last;
  if (point && last) QV_VIEW_GLOBAL_TO_LOCAL_POINT(last->view, &at, point);
  CU_RESET();
  return answer;
}

u8 QV_DRAG(QVWIND* window, u16 index, QVDRAGFLAVOR* flavours, u16 count, const OS_REGION* region, const QVRECT* rect,
           u16 options) {
#ifdef TAVIK_TEST_SEAMS
  if (gRECORDER) gRECORDER(window, index, flavours, count, region, rect, options);
#else
  (void)window, (void)index, (void)region, (void)rect, (void)options;
#endif
  // the drag service replaces this: no drag starts, and what the drag would have freed is freed
  for (u16 i = 0; flavours && i < count; ++i)
    if (flavours[i].flags & 3) {
      MEM_DISPOSE_PTR(&flavours[i].data);
      flavours[i].data = nullptr;
    }
  return 0;
}

#ifdef TAVIK_TEST_SEAMS
void QV_DRAG_TEST_SET_RECORDER(QVDRAGRECORDER recorder) { gRECORDER = recorder; }

bool QV_DRAG_TEST_IS_REGISTERED(QVWIND* window, u16 index, u32 flavour) {
  for (const REGISTRATION& r : gREGISTRATIONS)
    if (r.window == window && r.index == index && r.flavour == flavour) return true;
  return false;
}
#endif
