// The control-device handlers: the Rudodud router (type 4), the current router (10), the GPI/GPO
// port (6), the fader (5) and the title generator (7), thin adapters between the device server
// and the control-device drivers, and the drivers' event procedures, which turn what the drivers
// report into the device status and into trigger rule events.
#pragma once

#include "server/devman.h"

typedef struct MtrxDevice MtrxDevice;
typedef struct MtxRouter MtxRouter;
typedef struct IoportDevice IoportDevice;
typedef struct FADER FADER;
typedef struct FaderTask FaderTask;
typedef struct SctDevice SctDevice;

u32 _DEVMAN_DEVICE_HANDLER_RUDODUD(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_HANDLER_MTX(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_HANDLER_IOPORT(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_HANDLER_FADER(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);
u32 _DEVMAN_DEVICE_HANDLER_TITLER(DEVMAN_DEVICE* device, u16 operation, DEVMAN_CMD* cmd);

// Driver events (each answers 1). Destinations come as the driver reports them: 0-based from the
// Rudodud router, 1-based from the current router. Only 0 <= index < 64 and 0 <= level < 3 reach
// the status's byte pairs; every event goes on to the router trigger rules.
u32 _DEVMAN_DEVICE_RUDODUD_EVNT(MtrxDevice* driver, i16 event, i16 source, i16 destination, i16 previous, i16 level,
                                u32 zero, DEVMAN_DEVICE* device);
u32 _DEVMAN_DEVICE_MTX_EVNT(MtxRouter* driver, i32 event, const u16* source, i16 destination, u16 level, u32 zero,
                            DEVMAN_DEVICE* device);
// A pin changed: its status bit follows, then the port's trigger rules run.
u32 _DEVMAN_DEVICE_IOPORT_EVNT(IoportDevice* driver, i16 event, i16 pin, i16 state, DEVMAN_DEVICE* device);
// The fader's and the titler's events are not used.
u32 _DEVMAN_DEVICE_FADER_EVNT(FADER* driver, u32 code, u32 zero, u32 level, DEVMAN_DEVICE* device);
u32 _DEVMAN_DEVICE_TITLER_EVNT(SctDevice* driver, i16 event, ConstStringPtr text, DEVMAN_DEVICE* device);
// One step of a fade, on the fade task's timer thread: leaves the level for the device's next idle.
void _DEVMAN_DEVICE_HANDLER_FADER_TASK(FaderTask* task, u32 level, DEVMAN_DEVICE* device);

// Gives the router drivers the device client, for routers of another device server (on), or takes
// it away (off). The device manager calls it at start and at its end.
void DEVMAN_CTL_REMOTE_ROUTERS(bool on);
