// The player layer: every playout or record device as a player with one command set.
#pragma once

#include "framework/qv_types.h"

void MPR_INIT(u16 players);  // starts the player layer with room for that many players
void MPR_KILL();
