// The desktop record, read from the platform's screen list.
#include "ui/qv_desktop.h"

#include <algorithm>
#include <cstring>

#include "framework/qv_app.h"
#include "framework/tools.h"
#include "platform/os_screens.h"
#include "platform/os_system.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"

// Keeps one global record of the attached screens, rebuilt as a whole on each read and compared
// with the previous one to tell whether the layout changed. Init and activation both go through
// the same read, which also copies the totals into `ap`; of the two, activation alone goes on to
// push depths into the views. A view takes its depth from the stored rectangles, so the record has
// to be read before views are applied.
QVDESKTOP gDESKTOP{};

namespace {

QVRECT _QV(const OS_RECT& r) { return {r.top, r.left, r.bottom, r.right}; }

bool _EMPTY(const QVRECT& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

void _GROW(QVRECT* into, const QVRECT& r) {
  // An all-zero union means no screen was added yet. Without this case a lone screen spanning 100
  // to 900 would give a union from 0 to 900.
  if (_EMPTY(*into)) {
    *into = r;
    return;
  }
  into->top = std::min(into->top, r.top);
  into->left = std::min(into->left, r.left);
  into->bottom = std::max(into->bottom, r.bottom);
  into->right = std::max(into->right, r.right);
}

}  // namespace

// Several sizes share one result: 2 counts as one bit, like 1, 33 and 34. The depth codes do not
// rise with the bits (24 gives 7, 32 gives 6), so compare bits, not codes.
void QV_DESKTOP_DEPTH_OF(u16 pixelSize, u16* bits, u16* format, u16* depth) {
  u16 b = 0, f = 0, d = 0;
  switch (pixelSize) {
    case 1: case 2: case 33: case 34: b = 1, f = 1, d = 1; break;
    case 4: case 36: b = 4, f = 3, d = 2; break;
    case 8: b = 8, f = 4, d = 3; break;
    case 40: b = 8, f = 2, d = 3; break;  // eight-bit grey
    case 16: b = 16, f = 5, d = 4; break;
    case 24: b = 24, f = 6, d = 7; break;
    case 32: b = 32, f = 7, d = 6; break;
    default: break;
  }
  if (bits) *bits = b;
  if (format) *format = f;
  if (depth) *depth = d;
}

void _QV_DESKTOP_INIT() {
  std::memset(&gDESKTOP, 0, sizeof gDESKTOP);
  u32 answer = 0;
  gDESKTOP.displayManager = (OS_GESTALT(FOURCC("dply"), &answer) == 0 && (answer & 1)) ? 1 : 0;
  QV_DESKTOP_CHANGED();
}

bool QV_DESKTOP_CHANGED() {
  // Taken before the fields are cleared, because the return value compares against it.
  const QVDESKTOP before = gDESKTOP;
  gDESKTOP.screenCount = 0;
  gDESKTOP.desktopRect = {};
  gDESKTOP.mainAvailable = {};
  std::memset(gDESKTOP.screens, 0, sizeof gDESKTOP.screens);
  OS_SCREEN list[kOS_SCREENS_MAX];
  // Caps the count at the 16 places of `screens`.
  const int n = std::min(OS_SCREENS_GET(list, kOS_SCREENS_MAX), 16);
  for (int i = 0; i < n; ++i) {
    QVSCREEN& s = gDESKTOP.screens[gDESKTOP.screenCount];
    s.main = list[i].main ? 1 : 0;
    s.rect = _QV(list[i].rect);
    s.width = u16(s.rect.right - s.rect.left);
    s.height = u16(s.rect.bottom - s.rect.top);
    QV_DESKTOP_DEPTH_OF(list[i].pixelSize, &s.bitsPerPixel, &s.format, &s.depth);
    s.available = _QV(list[i].available);
    if (s.main) gDESKTOP.mainAvailable = s.available;
    _GROW(&gDESKTOP.desktopRect, s.rect);
    ++gDESKTOP.screenCount;
  }
  // The screen rectangle is the main screen's usable area, but width and height span the union:
  // two 1024-wide screens side by side give a width of 2048.
  ap.screenRect = gDESKTOP.mainAvailable;
  ap.desktopRect = gDESKTOP.desktopRect;
  ap.screenWidth = u16(gDESKTOP.desktopRect.right - gDESKTOP.desktopRect.left);
  ap.usableHeight = u16(gDESKTOP.desktopRect.bottom - gDESKTOP.desktopRect.top);
  return std::memcmp(&before, &gDESKTOP, sizeof gDESKTOP) != 0;
}

void _QV_DESKTOP_ACTIVATE() {
  if (QV_DESKTOP_CHANGED()) QV_DESKTOP_UPDATE();
}

void QV_DESKTOP_UPDATE() {
  for (QVVIEW* v = gVIEWLIST; v; v = v->next) QV_DESKTOP_APPLY_TO_VIEW(v);
  _QV_VIEW_CLEANUP_STICKIES();
}

bool QV_DESKTOP_APPLY_TO_VIEW(QVVIEW* view) {
  if (!view) return false;
  QVRECT global = view->gdi.bounds;
  QV_VIEW_RECT_TO_GLOBAL(view, &global);
  const QVSCREEN* shallowest = nullptr;
  for (u16 i = 0; i < gDESKTOP.screenCount; ++i) {
    const QVSCREEN& s = gDESKTOP.screens[i];
    const bool meets = global.left < s.rect.right && s.rect.left < global.right && global.top < s.rect.bottom &&
                       s.rect.top < global.bottom;
    // The strict comparison keeps the earlier screen when two have equal bits.
    if (meets && (!shallowest || s.bitsPerPixel < shallowest->bitsPerPixel)) shallowest = &s;
  }
  const u16 before = view->gdi.bitsPerPixel;
  GDI& g = view->gdi;
  if (shallowest) {
    g.bitsPerPixel = shallowest->bitsPerPixel;
    g.format = shallowest->format;
    g.depth = shallowest->depth;
    if (g.bitsPerPixel >= 8) g.flags |= kGDI_FLAG_COLOUR;
    else g.flags &= u16(~kGDI_FLAG_COLOUR);
  } else {
    g.bitsPerPixel = g.format = g.depth = 0;
  }
  return g.bitsPerPixel != before;
}

void QV_DESKTOP_GET_RECT(QVRECT* rect) {
  if (rect) *rect = gDESKTOP.desktopRect;
}

u16 QV_DESKTOP_SCREEN_COUNT() { return gDESKTOP.screenCount; }

void _QV_DESKTOP_KILL() {}
void _QV_DESKTOP_IDLE() {}
