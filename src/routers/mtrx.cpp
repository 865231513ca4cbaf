// The Rudodud router device. Until its driver is built it has no default settings to write: the
// settings area is left as it is; the driver module replaces this body.
#include "routers/mtrx.h"

void MTRX_DEFAULT_PREFS(MtrxSettings*) {}
