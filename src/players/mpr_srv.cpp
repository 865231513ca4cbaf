// The player network server: listeners on the player port and the subscribers of each player.
// Until it is built no listener starts and no player has subscribers; the server module replaces
// these bodies.
#include "players/mpr.h"

u8 _MPR_SRV_INIT(MPRSYS*, CLS_SERVER_SETTINGS*) { return 0; }
void _MPR_SRV_KILL(MPRSYS*) {}
void _MPR_SRV_IDLE(MPRSYS*) {}
void _MPR_SRV_DEV_STATUS_CHANGED(MPRSYS*, DEVSTATUS*) {}
void _MPR_SRV_DEV_DESC_CHANGED(MPRSYS*, DEVDESC*) {}
