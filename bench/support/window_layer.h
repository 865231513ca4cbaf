// The window layer brought up in a benchmark process as the running program has it: in front,
// with a user interface, the core, pens, desktop, views and windows made.
#pragma once

#include <cstdlib>

#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

inline void BENCH_WINDOW_LAYER_UP() {
  ap.running = 1;
  ap.inFront = 1;
  ap.flags &= ~kAP_NO_UI;
  _QV_CORE_CREATE();
  _QV_PEN_INIT();
  _QV_DESKTOP_INIT();
  _QV_VIEW_INIT();
  _QV_WIND_INIT();
}

// A shown 420 x 420 window for the row-view benchmarks: element 1 a user area for the list
// (10, 10, 400, 390) and element 2 a slider beside it for the list's vertical bar. The list's
// element goes to *list when asked. Aborts when the window cannot be made.
inline QVWIND* BENCH_ROW_VIEW_WINDOW(QVWINDHOOK hook, QVELEMENT** list = nullptr) {
  QVWIND* window = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, hook, nullptr, 0, nullptr, 0);
  if (!window) std::abort();
  QV_VIEW_SET_SIZE(window->view, 420, 420, 0);
  QV_WIND_SHOW(window);
  const QVRECT listRect{10, 10, 400, 390}, bar{10, 392, 400, 408};
  QVELEMENT* e = QV_ELEMENT_ADD(window, kQVELEM_USER, 1, &listRect, 0, nullptr, 0);
  QV_ELEMENT_ADD(window, kQVELEM_SLIDER, 2, &bar, 0, nullptr, 0);
  if (list) *list = e;
  return window;
}
