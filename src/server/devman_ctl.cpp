// The control-device handlers. Until the control-device drivers and their handlers are built no
// such device opens, and every command to one completes with result 3; the router, GPI, fader and
// titler handler module replaces these bodies.
#include "server/devman_ctl.h"

#include "server/devman_cmd.h"

u32 _DEVMAN_DEVICE_HANDLER_RUDODUD(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) { return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0; }
u32 _DEVMAN_DEVICE_HANDLER_MTX(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) { return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0; }
u32 _DEVMAN_DEVICE_HANDLER_IOPORT(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) { return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0; }
u32 _DEVMAN_DEVICE_HANDLER_FADER(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) { return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0; }
u32 _DEVMAN_DEVICE_HANDLER_TITLER(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) { return op == 5 ? DEVMAN_DEVICE_NOT_OPENED(d, c) : 0; }
