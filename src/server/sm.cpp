// The sound channel's settings. Until the sound layer is built it has no defaults to write: the
// settings area is left as it is; the sound module replaces this body.
#include "server/sm.h"

void SM_CHANNEL_PREFS_INIT(void*) {}
