// The window layer brought up in a benchmark process as the running program has it: in front,
// with a user interface, the core, pens, desktop, views and windows made.
#pragma once

#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "ui/qv_desktop.h"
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
