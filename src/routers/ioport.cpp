// The GPI/GPO port device. Until its driver is built it has no default settings to write: the
// settings area is left as it is; the driver module replaces this body.
#include "routers/ioport.h"

void IOPORT_DEFAULT_PREFS(IoportSettings*) {}
