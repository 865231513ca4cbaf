// The about window. Until the about window module is built (it replaces this body), the about
// command shows the framework's about text in its place, and the splash at start shows nothing.
#include "server/tavik_about.h"

#include "framework/qv_ui_services.h"

void TAVIK_ABOUT(u16, void*, u16 mode) {
  if (mode == 0 && QV_UI()->showAboutText) QV_UI()->showAboutText();
}
