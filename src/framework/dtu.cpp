// Start of the date and time services: the host's date conventions and the first reading of the
// clock, made once by the core start-up.
#include "framework/dtu.h"

#include "framework/dt.h"
#include "framework/qvt.h"

u8 _DTU_INIT() {
  _DT_INIT_CONVENTIONS();
  QVT_GET(nullptr);
  return 1;
}
