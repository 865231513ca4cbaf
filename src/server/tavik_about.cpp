// The about window. Headless until the window system is built: nothing is shown; the about
// window module replaces this body.
#include "server/tavik_about.h"

void TAVIK_ABOUT(u16, void*, u16) {}
