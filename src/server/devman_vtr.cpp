// The VTR device handler. Until the VTR object and its handler are built no VTR device opens: every
// command completes with result 3 and no clip operation succeeds; the VTR handler module replaces
// these bodies.
#include "server/devman_vtr.h"

#include "server/devman_cmd.h"

u32 _DEVMAN_DEVICE_HANDLER_VTR(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) { return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0; }
u32 _DEVMAN_DEVICE_CLIP_HANDLER_VTR(DEVMAN_DEVICE*, u16, DEVMAN_CMD*, DEV_CLIP*) { return 0; }
