// The title generator device. Until its driver is built it has no default settings to write: the
// settings area is left as it is; the driver module replaces this body.
#include "routers/sct.h"

void SCT_DEFAULT_PREFS(SctSettings*) {}
