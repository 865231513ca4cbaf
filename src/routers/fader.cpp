// The automated fader device. Until its driver is built it has no default settings to write: the
// settings area is left as it is; the driver module replaces this body.
#include "routers/fader.h"

void FADER_DEFAULT_PREFS(FaderSettings*) {}
