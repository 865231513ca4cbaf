// The sound channel device handler (type 2): a sound player and recorder, with its clip handler.
#pragma once

#include "server/devman.h"

u32 _DEVMAN_DEVICE_HANDLER_SM(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_CLIP_HANDLER_SM(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd, DEV_CLIP* clip);
