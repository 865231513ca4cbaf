// The still-store placeholder: a player that accepts only commands on an open clip, which it can
// never get (the core keeps its play clips and allows none), so in practice every command fails.
#include "framework/str.h"
#include "players/mpr.h"

u32 _MPR_DEV_MAIN_STILL(MPR_DEV*, i16 selector, void* argument) {
  switch (selector) {
    case kMPR_SEL_OPEN: case kMPR_SEL_KILL:
      return 1;
    case kMPR_SEL_DESCRIBE: {
      auto* d = static_cast<DEVDESC*>(argument);
      if (!d) return 0;
      d->caps2 = 0x63;
      d->caps3 = 0;
      d->maxPlayClips = d->maxRecordClips = 0;
      QV_PSTR_FROM_C(d->label, "MAV-70");
      return 1;
    }
    default:
      return 0;
  }
}

u8 _MPR_DEV_CONTROL_STILL(MPR_DEV* p, MPR_ACTION* a) {
  _MPR_DEV_CONTROL_END(p, a->openClip ? 0 : kMPR_ERR_NOT_OPEN, a->clipRef, nullptr, 0);
  return 1;
}
