// Trigger rules: GPI inputs and router switches that drive other devices without a client. Event
// rules send a crosspoint switch or a GPO change when a GPI pin or a router destination changes,
// tally rules drive a GPO output from a router and a bank of tally inputs, shading rules switch a
// destination while a GPI input is up and switch it back when it goes down. Each rule acts only
// inside its weekly time slots. The rules are the device manager's array read from
// "Device Triggers v3" at start (gDEVMAN.triggers), evaluated on the events that the port and
// router handlers report.
#pragma once

#include <cstddef>

#include "framework/qvs.h"
#include "server/devman.h"

// One rule, 1816 bytes, stored as held in memory. Which fields a kind uses:
//   event rule (1): source device, pin/state or destination/source/level, target and its
//                   parameters, and the condition on a router (port sources only);
//   tally rule (2): router, watched destination, compared range, level, the tally-input port
//                   with its first and last pin, the tally-output port with its pin;
//   shading rule (3): router, destination, source to switch to, level, remembered source, the
//                   GPI port and its pin.
typedef struct DEVTRIGGER {
  u16 kind;              //    0: kDEVTRIGGER_
  u16 zero2;             //    2
  u32 sourceDevice;      //    4: event: the port or router watched; tally, shading: the router
  u16 zero8;             //    8
  u16 sourcePin;         //   10: event: the pin (port) or the destination (router)
  u16 sourceState;       //   12: event: 1 up or 0 down (port), or the source (router, 0 = any)
  u16 sourceLevel;       //   14: event: the level (router)
  u32 targetDevice;      //   16: event: the target; tally: the tally-input port; shading: the port
  u16 zero20;            //   20
  u16 param1;            //   22: event: pin or destination of the target
  u16 param2;            //   24: event: state or source of the target
  u16 param3;            //   26: event: level of the target
  u16 destination;       //   28: tally: the watched destination; shading: the one to switch
  u16 source;            //   30: shading: the source to switch to
  u16 rangeFirst;        //   32: tally: first destination of the compared range
  u16 rangeLast;         //   34: tally: last destination of the compared range
  u16 level;             //   36: tally, shading
  u16 remembered;        //   38: shading: the source from before the switch (0 = none)
  u16 tallyPin;          //   40: tally: the output pin
  u16 inputPin;          //   42: tally: the first tally input pin; shading: the GPI input pin
  u16 inputLast;         //   44: tally: the last tally input pin
  u16 zero46;            //   46
  u32 outputDevice;      //   48: tally: the port with the tally output
  QVS slots;             //   52: the weekly time slots
  u8 reserved1416[388];  // 1416
  u32 conditionDevice;   // 1804: event: a router (0 = no condition)
  u32 conditionDest;     // 1808
  u32 conditionSource;   // 1812
} DEVTRIGGER;
static_assert(sizeof(DEVTRIGGER) == 1816);
static_assert(sizeof(DEVTRIGGER) == kDEVMAN_TRIGGER_SIZE);
static_assert(offsetof(DEVTRIGGER, targetDevice) == 16 && offsetof(DEVTRIGGER, param1) == 22);
static_assert(offsetof(DEVTRIGGER, destination) == 28 && offsetof(DEVTRIGGER, remembered) == 38);
static_assert(offsetof(DEVTRIGGER, tallyPin) == 40 && offsetof(DEVTRIGGER, outputDevice) == 48);
static_assert(offsetof(DEVTRIGGER, slots) == 52 && offsetof(DEVTRIGGER, conditionDevice) == 1804);

enum : u16 { kDEVTRIGGER_EVENT = 1, kDEVTRIGGER_TALLY = 2, kDEVTRIGGER_SHADING = 3 };

// Rules that set each other off are followed this many events deep; deeper events run no rules.
constexpr int kDEVMAN_EXT_MAX_DEPTH = 8;

// A GPI input of a port device changed (from the port handler).
void _DEVMAN_EXT_IOP_EVENT(u32 zero, i16 pin, i16 state, DEVMAN_DEVICE* port);
// A router device reported an event (from both router handlers, whatever the event).
void _DEVMAN_EXT_RUDODUD_EVENT(u32 event, u16 source, i16 destination, u32 zero, i16 level, u32 zero2,
                               DEVMAN_DEVICE* router);
void DEVMAN_CHECK_TALLY_RULES(DEVMAN_DEVICE* device);
void DEVMAN_CHECK_SHADER_RULES(DEVMAN_DEVICE* port, i16 pin);
