// What the player system's own files share and no one else calls.
#pragma once

#include "players/mpr.h"

// Command 35 on one record: the driver's abort, then the queue fails with -1. 0 when the driver
// cannot abort (the queue stays).
u8 _MPR_DEV_ABORT(MPR_DEV* player);
// A new clip ref: from 1 upwards, never 0 nor kMPR_FIRST_CLIP; the counter restarts with the system.
u32 _MPR_CLIPREF_NEW();
void _MPR_CLIPREF_RESET();
// Frees every entry of the handle table (the system stops).
void _MPR_HANDLE_RESET();
// Rebuilds the open-clip part of the status from the player's open clips.
void _MPR_DEV_REBUILD_CLIP_STATUS(MPR_DEV* player);
