// The extended 9-pin back end for disk recorders. Until it is built its devices cannot be made.
#include "recorders/vtr/vtr.h"

bool _VTR_RS422E_SETUP(const VtrPrefs*, VtrDevice*) { return false; }
