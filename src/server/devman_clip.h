// Clips: media files opened on clip devices, and the clients' list of clips still in use.
#pragma once

#include "server/devman_msg.h"

// Closes the open clips that no client lists any more (message 14); records in host order.
void DEVMAN_DEVICE_CLIP_SYNC(const DEVMAN_CLIP_SYNC_REC* records, u32 count);
