// The Sony 9-pin back end. Until it is built its devices cannot be made.
#include "recorders/vtr/vtr.h"

bool _VTR_RS422_SETUP(const VtrPrefs*, VtrDevice*) { return false; }
