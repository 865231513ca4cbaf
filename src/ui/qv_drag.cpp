// Drag and drop. So far no element takes drops and there is no drag service to carry data between
// windows: QV_DRAG starts no drag (the drag layer replaces it) and there is nothing to remove.
#include "ui/qv_drag.h"

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "platform/os_clock.h"
#include "platform/os_input.h"

namespace {

constexpr u32 kSTART_TICKS = 60;
constexpr int kSTART_DISTANCE = 3;
constexpr u32 kNO_DRAGGING = 32;

#ifdef TAVIK_TEST_SEAMS
QVDRAGRECORDER gRECORDER = nullptr;
#endif

int _ABS(int v) { return v < 0 ? -v : v; }

}  // namespace

void QV_DRAG_REMOVE_ELEMENT_FLAVOR(QVWIND*, u16, u32) {}
void QV_DRAG_REMOVE_WINDOW(QVWIND*) {}

bool QV_DRAG_TEST_DRAG_START() {
  const QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  if (b && (b->windowFlags & kNO_DRAGGING)) return false;  // no drag is ever under way yet
  const OS_POINT from = OS_INPUT_MOUSE();
  const u32 deadline = OS_CLOCK_TICKS() + kSTART_TICKS;
  for (;;) {
    OS_POINT p{};
    if (!OS_INPUT_POLL(&p)) return false;
    if (_ABS(p.h - from.h) > kSTART_DISTANCE || _ABS(p.v - from.v) > kSTART_DISTANCE) return true;
    if (i32(OS_CLOCK_TICKS() - deadline) >= 0) return false;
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
