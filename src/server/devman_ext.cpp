// Trigger rules. Every rule is judged with its own working values: the devices and drivers found
// for one rule are never carried to the next. Commands go out as new zeroed blocks, executed at
// once on the target (or queued behind its command in progress) without a result routine, so the
// block is freed when it completes. A switch made by a rule can set off rules of its own; that
// chain is followed only kDEVMAN_EXT_MAX_DEPTH events deep, so rules that feed each other cannot
// run the stack out.
#include "server/devman_ext.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qvt.h"
#include "routers/ioport.h"
#include "routers/mtrx.h"
#include "routers/mtx.h"
#include "server/devman_cmd.h"

namespace {

int gDepth = 0;  // trigger evaluations under way, one inside the other

struct DepthGuard {
  bool ok;
  DepthGuard() : ok(gDepth < kDEVMAN_EXT_MAX_DEPTH) { ++gDepth; }
  ~DepthGuard() { --gDepth; }
};

DEVTRIGGER* _RULE(u32 i) { return reinterpret_cast<DEVTRIGGER*>(gDEVMAN.triggers + std::size_t(i) * kDEVMAN_TRIGGER_SIZE); }

bool _IN_SLOT(const DEVTRIGGER* r) {
  QVT now;
  QVT_GET(&now);
  return QVS_QVT_IN_SLOT(&now, &r->slots) != 0;
}

u16 _TYPE(const DEVMAN_DEVICE* d) { return DEVMAN_MED_TYPE_READ(d->info.type); }

// The device with that id, but never for id 0 (which names no device in a rule).
DEVMAN_DEVICE* _FIND(u32 id) { return id ? DEVMAN_FIND_BY_ID(id) : nullptr; }

// The device's driver when it is an opened device of that type.
template <typename T>
T* _DRIVER(DEVMAN_DEVICE* d, u16 type) {
  return d && _TYPE(d) == type && d->opened ? static_cast<T*>(d->driver) : nullptr;
}

// A zeroed command of code and parameters, run at once on the target; a block that cannot be
// made skips the command.
void _EXECUTE(DEVMAN_DEVICE* target, u16 code, u32 p1, u32 p2, u32 p3) {
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(0);
  if (!cmd) return;
  cmd->code = code;
  cmd->param1 = p1;
  cmd->param2 = p2;
  cmd->param3 = p3;
  cmd->device = target->handle;
  cmd->deviceId = target->info.id;
  if (!DEVMAN_DEVICE_CMD_EXECUTE(target, cmd)) MEM_DISPOSE_PTR(&cmd);
}

// The condition of a port rule: holds unless a complete condition names a type-10 router whose
// destination does not carry the condition's source.
bool _CONDITION_HOLDS(const DEVTRIGGER* r) {
  if (!r->conditionDevice || !r->conditionDest || !r->conditionSource) return true;
  DEVMAN_DEVICE* d = _FIND(r->conditionDevice);
  if (!d || _TYPE(d) != kMED_TYPE_ROUTER) return true;
  u16 source = 0;
  if (r->conditionDest <= 0xFFFF) MTX_GET_CROSS(_DRIVER<MtxRouter>(d, kMED_TYPE_ROUTER), u16(r->conditionDest), &source, 1);
  return source == r->conditionSource;
}

void _PORT_RULE(const DEVTRIGGER* r) {
  DEVMAN_DEVICE* target = _FIND(r->targetDevice);
  if (!target) return;
  const bool holds = _CONDITION_HOLDS(r);
  switch (_TYPE(target)) {
    case kMED_TYPE_IOPORT:
      if (holds) _EXECUTE(target, kDEVMAN_CMD_IO_PORT, r->param1, r->param2, 0);
      break;
    case kMED_TYPE_ROUTER:
      if (holds) _EXECUTE(target, kDEVMAN_CMD_SET_CROSS, r->param1, r->param2, r->param3);
      break;
    case kMED_TYPE_RUDODUD:
      _EXECUTE(target, kDEVMAN_CMD_SET_CROSS, r->param1, r->param2, r->param3);
      break;
    default:
      break;
  }
}

void _ROUTER_RULE(const DEVTRIGGER* r, u16 eventSource) {
  DEVMAN_DEVICE* target = _FIND(r->targetDevice);
  if (!target) return;
  // A rule without a source of its own makes the target follow the watched destination.
  const u16 source = r->sourceState == 0 && r->param2 == 0 ? eventSource : r->param2;
  switch (_TYPE(target)) {
    case kMED_TYPE_IOPORT: _EXECUTE(target, kDEVMAN_CMD_IO_PORT, r->param1, r->param2, 0); break;
    case kMED_TYPE_ROUTER:
    case kMED_TYPE_RUDODUD: _EXECUTE(target, kDEVMAN_CMD_SET_CROSS, r->param1, source, r->param3); break;
    default: break;
  }
}

// The tally output of one rule: 0 down, 1 up; false when the rule is to be skipped.
bool _TALLY_OUTPUT(const DEVTRIGGER* r, IoportDevice* input, MtxRouter* router, u16* output) {
  u16 watched = 0;
  MTX_GET_CROSS(router, r->destination, &watched, r->level);
  u32 offset = 0;
  bool found = false;
  if (r->rangeFirst && r->rangeLast) {
    if (r->rangeLast < r->rangeFirst) {
      *output = 0;
      return true;
    }
    // Destinations are walked by their low byte.
    const u32 first = r->rangeFirst & 0xFF, last = r->rangeLast & 0xFF;
    for (u32 d = first; d <= last && !found; ++d) {
      u16 source = 0;
      if (!MTX_GET_CROSS(router, u16(d), &source, r->level) || source != watched) continue;
      found = true;
      offset = d - first;
    }
    if (!found) {
      *output = 0;
      return true;
    }
  }
  const u32 pin = u32(r->inputPin) + offset;
  if (pin >= r->inputPin && pin <= r->inputLast)
    *output = IOPORT_GET_STATE(input, i16(pin)) ? 1 : 0;
  else
    *output = found ? 1 : 0;
  return true;
}

}  // namespace

void _DEVMAN_EXT_IOP_EVENT(u32, i16 pin, i16 state, DEVMAN_DEVICE* port) {
  if (!port) return;
  DepthGuard guard;
  if (!guard.ok) return;
  const u32 portId = port->info.id;
  const u16 up = state ? 1 : 0;
  for (u32 i = 0; i < gDEVMAN.triggerCount; ++i) {
    const DEVTRIGGER* r = _RULE(i);
    if (r->kind != kDEVTRIGGER_EVENT || r->sourceDevice != portId) continue;
    if (r->sourcePin != u16(pin) || r->sourceState != up || !_IN_SLOT(r)) continue;
    _PORT_RULE(r);
  }
  if (!DEVMAN_EXIST(port)) return;
  DEVMAN_CHECK_TALLY_RULES(port);
  DEVMAN_CHECK_SHADER_RULES(port, pin);
}

void _DEVMAN_EXT_RUDODUD_EVENT(u32 event, u16 source, i16 destination, u32, i16 level, u32, DEVMAN_DEVICE* router) {
  if (!router) return;
  // Only a switch is a router event for the rules: the older matrix's on-line and time-out
  // reports carry destination 0 and source 0, which would read as a switch of its first output.
  const u32 switched = _TYPE(router) == kMED_TYPE_RUDODUD ? u32(kMTRX_EVENT_CROSS) : u32(kMTX_MSG_CROSS_CHANGED);
  DepthGuard guard;
  if (!guard.ok) return;
  const u32 routerId = router->info.id;
  for (u32 i = 0; i < gDEVMAN.triggerCount && event == switched; ++i) {
    const DEVTRIGGER* r = _RULE(i);
    if (r->kind != kDEVTRIGGER_EVENT || r->sourceDevice != routerId) continue;
    if (r->sourcePin != u16(destination) || (r->sourceState != 0 && r->sourceState != source)) continue;
    if (r->sourceLevel != u16(level) || !_IN_SLOT(r)) continue;
    _ROUTER_RULE(r, source);
  }
  if (DEVMAN_EXIST(router)) DEVMAN_CHECK_TALLY_RULES(router);
}

void DEVMAN_CHECK_TALLY_RULES(DEVMAN_DEVICE* device) {
  if (!device) return;
  const u32 id = device->info.id;
  for (u32 i = 0; i < gDEVMAN.triggerCount; ++i) {
    const DEVTRIGGER* r = _RULE(i);
    if (r->kind != kDEVTRIGGER_TALLY || (r->sourceDevice != id && r->targetDevice != id) || !_IN_SLOT(r)) continue;
    IoportDevice* input = _DRIVER<IoportDevice>(_FIND(r->targetDevice), kMED_TYPE_IOPORT);
    IoportDevice* output = _DRIVER<IoportDevice>(_FIND(r->outputDevice), kMED_TYPE_IOPORT);
    MtxRouter* router = _DRIVER<MtxRouter>(_FIND(r->sourceDevice), kMED_TYPE_ROUTER);
    if (!input || !output || !router) continue;
    u16 state = 0;
    if (_TALLY_OUTPUT(r, input, router, &state)) IOPORT_SET_OUTPUT(output, i16(r->tallyPin), state);
  }
}

void DEVMAN_CHECK_SHADER_RULES(DEVMAN_DEVICE* port, i16 pin) {
  if (!port) return;
  const u32 id = port->info.id;
  for (u32 i = 0; i < gDEVMAN.triggerCount; ++i) {
    DEVTRIGGER* r = _RULE(i);
    if (r->kind != kDEVTRIGGER_SHADING || r->inputPin != u16(pin) || r->targetDevice != id || !_IN_SLOT(r)) continue;
    MtxRouter* router = _DRIVER<MtxRouter>(_FIND(r->sourceDevice), kMED_TYPE_ROUTER);
    IoportDevice* gpi = _DRIVER<IoportDevice>(port, kMED_TYPE_IOPORT);
    if (!router || !gpi) continue;
    const bool up = IOPORT_GET_STATE(gpi, pin) != 0;
    if (!up && r->remembered) {
      const u16 back = r->remembered;
      r->remembered = 0;
      MTX_SET_CROSS(router, r->destination, back, r->level, 0);
    } else if (up && !r->remembered) {
      u16 current = 0;
      MTX_GET_CROSS(router, r->destination, &current, r->level);
      r->remembered = current;
      MTX_SET_CROSS(router, r->destination, r->source, r->level, 0);
    }
  }
}
