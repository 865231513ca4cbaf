// The player layer's start and stop. Without the player layer there is nothing to start; the
// player module replaces these bodies.
#include "server/mpr.h"

void MPR_INIT(u16) {}
void MPR_KILL() {}
