// The VTR object's settings. Until the VTR object is built its settings are all zeros; the VTR
// module replaces this body.
#include "server/vtr.h"

void VTR_DEFAULT_PREFS(void*) {}
