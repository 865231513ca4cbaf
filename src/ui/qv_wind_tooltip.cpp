// Element tooltips: the deadlines follow the mouse moves, the idle pass shows and hides, and the
// tooltip is a frameless front-layer window sized to its text.
#include "ui/qv_wind_tooltip.h"

#include <algorithm>
#include <cstring>

#include "framework/mac.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "platform/os_clock.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

// Shows a tooltip for the element under a resting mouse. Each mouse move pushes the show deadline
// on, and the idle pass acts once a deadline has passed, so a mouse left still brings the tooltip
// up. Showing copies the element's text and makes a window whose hook sizes and draws it. gShown
// guards both showing and hiding, so a repeated call does nothing.
QVWIND* gTOOLTIPWINDOW = nullptr;
QVELEMENT* gTOOLTIPLASTELEMENT = nullptr;

namespace {

constexpr u32 kNoTooltips = 64;

// The text shown, copied: the element may go while its tooltip is up.
Str63 gText{};
u32 gShowDeadline = 0;
u32 gHideDeadline = 0;
u8 gShown = 0;

u32 Now() { return OS_CLOCK_TICKS(); }
// The signed difference survives the tick counter wrapping: deadline 0xFFFFFFF0 at tick 0x10 gives
// 32, so it has passed. A deadline of 0 never passes.
bool Passed(u32 deadline) { return deadline && i32(Now() - deadline) >= 0; }

QVELEMENT* UnderMouse() {
  QVELEMENT* e = nullptr;
  QV_WIND_GET_FROM_SCREEN_LOCATION(&ap.lastMouse, nullptr, &e);
  return e;
}

GDI* TextGdi(QVWIND* w) {
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], 0, ap.appearance.fontSizes[0]);
  return g;
}

}  // namespace

void _QV_WIND_TOOLTIPS_RESET() {
  gTOOLTIPWINDOW = nullptr;
  gTOOLTIPLASTELEMENT = nullptr;
  gShowDeadline = gHideDeadline = 0;
  gShown = 0;
}

void QV_WIND_TOOLTIPS_STATE(u32* show, u32* hide, u8* shown) {
  if (show) *show = gShowDeadline;
  if (hide) *hide = gHideDeadline;
  if (shown) *shown = gShown;
}

void _QV_WIND_TOOLTIPS_MOUSE_MOVE() {
  gShowDeadline = ap.lastMouseMoveTick + kQVTOOLTIP_DELAY;
  if (!gShown) return;
  if (Passed(gHideDeadline)) {
    _QV_WIND_TOOLTIPS_HIDE();
    return;
  }
  QVELEMENT* e = UnderMouse();
  if (!e) {
    gHideDeadline = Now() + kQVTOOLTIP_LEFT;
  } else if (e != gTOOLTIPLASTELEMENT) {
    // Moving onto another element swaps the tooltips at once, without the delay.
    _QV_WIND_TOOLTIPS_HIDE();
    if (e->tooltip[0]) _QV_WIND_TOOLTIPS_SHOW();
    else gTOOLTIPLASTELEMENT = nullptr;
  }
}

void _QV_WIND_TOOLTIPS_IDLE() {
  // While the button is down or tooltips are off, the deadlines wait untouched.
  if (_Mac_MouseButtonDown(1) || (QV_CORE_GET_BEHAVIOR()->windowFlags & kNoTooltips)) return;
  if (Passed(gShowDeadline)) {
    // Cleared first, so one rest makes one attempt.
    gShowDeadline = 0;
    _QV_WIND_TOOLTIPS_SHOW();
  }
  if (Passed(gHideDeadline)) {
    _QV_WIND_TOOLTIPS_HIDE();
    gHideDeadline = 0;
  }
}

void _QV_WIND_TOOLTIPS_SHOW() {
  if (gShown) return;
  QVELEMENT* e = UnderMouse();
  if (!e) return;
  if (!e->tooltip[0]) {
    gTOOLTIPLASTELEMENT = nullptr;
    return;
  }
  // The last element is kept after its tooltip times out, so the tooltip does not come up again
  // while the mouse stays on it.
  if (e == gTOOLTIPLASTELEMENT) return;
  gTOOLTIPLASTELEMENT = e;
  u16 focusIndex = 0;
  QVWIND* focus = QV_WIND_GETFOCUS(&focusIndex);
  const u8 n = std::min<u8>(e->tooltip[0], sizeof gText - 1);
  gText[0] = n;
  std::memcpy(gText + 1, e->tooltip + 1, n);
  QVWIND* w = QV_WIND_NEW_EXT(0, kQVTOOLTIP_STYLE, _QV_WIND_TOOLTIPS_HOOK, gText, 0, nullptr, 0);
  if (!w) return;
  QV_VIEW_SET_PROPERTY(w->view, 7, 80, nullptr);
  QV_WIND_SHOW(w);
  // Showing the window may move the focus, so it goes back to where it was.
  if (QV_WIND_GETFOCUS(nullptr) != focus) QV_WIND_SETFOCUS(focus, i16(focusIndex));
  gTOOLTIPWINDOW = w;
  gHideDeadline = Now() + kQVTOOLTIP_SHOWN;
  gShown = 1;
}

void _QV_WIND_TOOLTIPS_HIDE() {
  if (!gShown) return;
  QVWIND* w = gTOOLTIPWINDOW;
  // Cleared before the kill, so code run by it does not find the dying window here; gShown stays 1
  // until after, which keeps a new tooltip from starting meanwhile.
  gTOOLTIPWINDOW = nullptr;
  QV_WIND_KILL(w);
  gHideDeadline = 0;
  gShown = 0;
}

u32 _QV_WIND_TOOLTIPS_HOOK(QVWIND* w, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  const u8* text = static_cast<const u8*>(userData);
  switch (message) {
    case kQVWIND_MSG_INIT: {
      if (!text || !w->view) return 0;
      const u16 size = ap.appearance.fontSizes[0];
      GDISAVE save{};
      GDI* g = QV_VIEW_GET_GDI(w->view);
      GDI_ENTER(g, &save);
      const i16 textWidth = GDI_GET_TEXT_WIDTH(TextGdi(w), text);
      GDI_LEAVE(g, &save);
      // Leaves 5 on either side of the text, matching the start at 5 in the drawing. A font size
      // of 12 gives a height of 20 and a baseline at 15.
      const u16 width = u16(std::max(1, textWidth + 10)), height = u16(size + 8);
      QV_VIEW_SET_SIZE(w->view, width, height, 0);
      // Moved left when it would run past the desktop's width: 100 wide with the mouse at 1900 on
      // a width of 1920 starts at 1820.
      const i16 h = i16(std::min<i32>(ap.lastMouse.h, i32(ap.desktopRect.right - ap.desktopRect.left) - width));
      QV_VIEW_SET_POS_EXTENDED(w->view, h, i16(ap.lastMouse.v + 16), 0);
      return 0;
    }
    case kQVWIND_MSG_DRAW: {
      if (!text || !w->view) return 0;
      GDI* g = QV_VIEW_GET_GDI(w->view);
      GDISAVE save{};
      GDI_ENTER(g, &save);
      const QVRECT r = g->bounds;
      const OS_RGB& c = ap.appearance.tooltip;
      GDI_SET_FORE_RGB(g, c.red, c.green, c.blue);
      DRW_PAINT_RECT(g, &r);
      GDI_SET_FORE_RGB(g, 0, 0, 0);
      DRW_FRAME_RECT(g, &r);
      TextGdi(w);
      DRW_MOVETO(g, 5, i16(ap.appearance.fontSizes[0] + 3));
      DRW_STRING(g, text);
      GDI_LEAVE(g, &save);
      return 0;
    }
    case kQVWIND_MSG_CURSOR: gHideDeadline = 1; return 0;  // the mouse on the tooltip: gone at the next idle
    default: return 0;
  }
}
