// Window records (so far a seam).
#include "ui/qv_wind.h"

// Replaced by the window records, which read the flags the window was made with.
u32 QV_WIND_GET_FLAGS(const QVWIND*) { return 0; }
