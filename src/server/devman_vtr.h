// The VTR device handler (type 1): tape decks and disk recorders driven through the VTR object,
// with its clip handler for the disk recorders' clips.
#pragma once

#include "server/devman.h"

u32 _DEVMAN_DEVICE_HANDLER_VTR(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_CLIP_HANDLER_VTR(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd, DEV_CLIP* clip);
