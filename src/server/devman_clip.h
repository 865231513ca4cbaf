// Clips: media files opened on clip devices, the clip path every command of such a device takes,
// the clients' list of clips still in use, and the media player device handler (type 9).
#pragma once

#include "server/devman.h"
#include "server/devman_msg.h"

// Closes the open clips that no client lists any more (message 14); records in host order.
void DEVMAN_DEVICE_CLIP_SYNC(const DEVMAN_CLIP_SYNC_REC* records, u32 count);
// The clip path for the device's command in progress: true when it took the command.
bool DEVMAN_DEVICE_CLIP_CMD(DEVMAN_DEVICE* device);
// Recounts the device's open clips into its status.
void DEV_CLIP_UPDATE_CLIPSTATUS(DEVMAN_DEVICE* device);

u32 _DEVMAN_DEVICE_HANDLER_MPR(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_CLIP_HANDLER_MPR(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd, DEV_CLIP* clip);
