// The remote player: a player of another machine's player server. Until it is built it answers as
// an absent driver (never opened) and sends nothing; the remote-player module replaces these bodies.
#include "players/mpr.h"

u32 _MPR_DEV_MAIN_REMOTE(MPR_DEV*, i16, void*) { return 0; }
u8 _MPR_DEV_CONTROL_REMOTE(MPR_DEV*, MPR_ACTION*) { return 0; }
u8 _MPR_DEV_CONTROL_REMOTE_IMMED(MPR_DEV*, u16, u32, const void*, const MPR_WHEN*, MPR_COMPLETION, u32) {
  return 0;
}
