// Clips and the media player handler. Until the clip path and the player handler are built no
// device opens clips and no media player device opens: the clip path takes no command, there is
// nothing to synchronise or recount, and every command to a player completes with result 3; the
// clip module replaces these bodies.
#include "server/devman_clip.h"

#include "server/devman_cmd.h"

void DEVMAN_DEVICE_CLIP_SYNC(const DEVMAN_CLIP_SYNC_REC*, u32) {}
bool DEVMAN_DEVICE_CLIP_CMD(DEVMAN_DEVICE*) { return false; }
void DEV_CLIP_UPDATE_CLIPSTATUS(DEVMAN_DEVICE*) {}
u32 _DEVMAN_DEVICE_HANDLER_MPR(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) { return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0; }
u32 _DEVMAN_DEVICE_CLIP_HANDLER_MPR(DEVMAN_DEVICE*, u16, DEVMAN_CMD*, DEV_CLIP*) { return 0; }
