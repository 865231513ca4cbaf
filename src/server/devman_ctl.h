// The control-device handlers: the Rudodud router (type 4), the current router (10), the GPI/GPO
// port (6), the fader (5) and the title generator (7), thin adapters between the device server
// and the control-device drivers.
#pragma once

#include "server/devman.h"

u32 _DEVMAN_DEVICE_HANDLER_RUDODUD(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_HANDLER_MTX(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_HANDLER_IOPORT(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_HANDLER_FADER(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_HANDLER_TITLER(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
