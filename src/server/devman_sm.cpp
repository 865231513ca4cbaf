// The sound channel handler. Until the sound layer and its handler are built no sound channel
// opens: every command completes with result 3 and no clip operation succeeds; the sound handler
// module replaces these bodies.
#include "server/devman_sm.h"

#include "server/devman_cmd.h"

u32 _DEVMAN_DEVICE_HANDLER_SM(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) { return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0; }
u32 _DEVMAN_DEVICE_CLIP_HANDLER_SM(DEVMAN_DEVICE*, u16, DEVMAN_CMD*, DEV_CLIP*) { return 0; }
