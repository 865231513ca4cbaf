// The FireWire AV/C deck player. Until its driver is built it answers as an absent driver: every selector answers
// 0 and no command is taken, so such a player is listed and stored but never opened.
#include "players/mpr.h"

u32 _MPR_DEV_MAIN_FWAVC(MPR_DEV*, i16, void*) { return 0; }
u8 _MPR_DEV_CONTROL_FWAVC(MPR_DEV*, MPR_ACTION*) { return 0; }
