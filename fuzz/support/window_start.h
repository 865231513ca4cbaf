// The started framework with the window layer up and a user interface, for the programs that
// make windows and menus.
#pragma once

#include "framework/qv_app.h"
#include "framework_start.h"
#include "ui/qv_desktop.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

inline void FUZZ_WINDOWS_START() {
  FUZZ_FRAMEWORK_START();
  ap.flags &= ~kAP_NO_UI;
  _QV_PEN_INIT();
  _QV_DESKTOP_INIT();
  _QV_VIEW_INIT();
  _QV_WIND_INIT();
}
