// Drag and drop. So far no element takes drops and there is no drag service to carry data between
// windows: QV_DRAG starts no drag (the drag layer replaces it) and there is nothing to remove.
#include "ui/qv_drag.h"

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "platform/os_clock.h"
#include "platform/os_input.h"
#include "ui/qv_element.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kSTART_TICKS = 60;
constexpr u32 kMOVE_TICKS = 120;
constexpr int kSTART_DISTANCE = 3;
constexpr u32 kNO_DRAGGING = 32;

#ifdef TAVIK_TEST_SEAMS
QVDRAGRECORDER gRECORDER = nullptr;
#endif

int _ABS(int v) { return v < 0 ? -v : v; }

}  // namespace

void QV_DRAG_REMOVE_ELEMENT_FLAVOR(QVWIND*, u16, u32) {}
void QV_DRAG_REMOVE_WINDOW(QVWIND*) {}

bool _MOVED(u32 limit) {
  const OS_POINT from = OS_INPUT_MOUSE();
  const u32 deadline = OS_CLOCK_TICKS() + limit;
  for (;;) {
    OS_POINT p{};
    if (!OS_INPUT_POLL(&p)) return false;
    if (_ABS(p.h - from.h) > kSTART_DISTANCE || _ABS(p.v - from.v) > kSTART_DISTANCE) return true;
    if (i32(OS_CLOCK_TICKS() - deadline) >= 0) return false;
  }
}

bool QV_DRAG_TEST_DRAG_START() {
  const QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  if (b && (b->windowFlags & kNO_DRAGGING)) return false;  // no drag is ever under way yet
  return _MOVED(kSTART_TICKS);
}

bool QV_DRAG_TEST_MOUSE_MOVE() { return _MOVED(kMOVE_TICKS); }

// No drop reaches an element yet (the drag layer keeps the registrations); the element must exist.
bool QV_DRAG_ADD_ELEMENT_FLAVOR(QVWIND* window, u16 index, u32) {
  if (!window || !QV_ELEMENT_FIND_BY_INDEX(window->elements, index)) {
    QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\032QV_DRAG_ADD_ELEMENT_FLAVOR"), -1,
                  reinterpret_cast<ConstStringPtr>("\032Element Withour an Owner!!"));
    return false;
  }
  return true;
}

// The drag layer draws the outline on the screen; this follows the polled mouse only.
u8 QV_DRAG_RECT(QVPOINT* point, QVWIND** window, QVRECT* rect, QVDRAGRECTPROC callback, void* refcon) {
  u8 answer = 1;
  OS_POINT last = OS_INPUT_MOUSE();
  for (;;) {
    OS_POINT p{};
    const bool down = OS_INPUT_POLL(&p);
    if (rect) {
      rect->top = i16(rect->top + p.v - last.v), rect->bottom = i16(rect->bottom + p.v - last.v);
      rect->left = i16(rect->left + p.h - last.h), rect->right = i16(rect->right + p.h - last.h);
    }
    last = p;
    const QVPOINT global{p.v, p.h};
    QVVIEW* view = nullptr;
    QVWIND* over = QV_WIND_GET_FROM_SCREEN_LOCATION(&global, &view, nullptr);
    QVPOINT local = global;
    if (over && over->view) QV_VIEW_GLOBAL_TO_LOCAL_POINT(over->view, &global, &local);
    if (callback) answer = callback(over, local, refcon);
    if (!down) {
      if (point) *point = local;
      if (window) *window = over;
      return answer;
    }
  }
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
#endif
