// The MAV-70 placeholder: the same player as the still-store placeholder under its own type.
#include "players/mpr.h"

u32 _MPR_DEV_MAIN_MAV(MPR_DEV* player, i16 selector, void* argument) { return _MPR_DEV_MAIN_STILL(player, selector, argument); }
u8 _MPR_DEV_CONTROL_MAV(MPR_DEV* player, MPR_ACTION* action) { return _MPR_DEV_CONTROL_STILL(player, action); }
