// Trigger rules files ("Device Triggers v3") of any size and content, read by the device manager
// at its start, then driver events of any event code, source, destination and level sent to the
// router and port handlers' event procedures, with their rules evaluated over routers of both
// kinds and GPI/GPO ports with small device ids. Nothing may crash, nothing may be written outside
// a block (the address checker sees it), and an event may change its device's status but never its
// description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "platform/os_clock.h"
#include "routers/ioport.h"
#include "routers/mtrx.h"
#include "routers/mtx.h"
#include "server/devman.h"
#include "server/devman_cmd.h"
#include "server/devman_ctl.h"
#include "server/devman_ext.h"
#include "support/devman_server.h"
#include "support/fuzz_seeds.h"

namespace {

QV_SERVER* gServer = nullptr;
CLS_PIPE gPipe;
const u8 kFILE[] = "\x12" "Device Triggers v3";

u32 _DATA(void*, u32, void* data, u32, CLS_PIPE*) {
  MEM_DISPOSE_PTR(&data);
  return 0;
}

DEVMAN_DEVICE* _MAKE(u32 id, u16 type) {
  MED_INFO i{};
  i.id = id;
  i.type = type;
  i.name[0] = 1;
  i.name[1] = u8('A' + id);
  DEVMAN_DEVICE_INIT_PREFS(&i);
  if (type == kMED_TYPE_RUDODUD) reinterpret_cast<MtrxSettings*>(i.settings)->layers = 4;
  if (type == kMED_TYPE_IOPORT) {
    auto* s = reinterpret_cast<IoportSettings*>(i.settings);
    s->kind = kIOPORT_PCL731;
    s->outputMask = 0x3C;
  }
  return DEVMAN_DEVICE_NEW(&i);
}

DEVTRIGGER _RULE(u16 kind, u32 source, u32 target) {
  DEVTRIGGER r{};
  r.kind = kind;
  QVS_INIT(&r.slots);
  r.sourceDevice = source;
  r.targetDevice = target;
  return r;
}

void _EVENT(FuzzBytes& run, u8 target, i16 event, i16 source, i16 destination, i16 level) {
  run.push_back(target);
  for (i16 v : {event, source, destination, level}) {
    run.push_back(u8(u16(v)));
    run.push_back(u8(u16(v) >> 8));
  }
}

// A port rule to a router with a condition, a router rule that follows, a tally and a shading
// rule, then events that set them off.
void _SEEDS() {
  DEVTRIGGER port = _RULE(kDEVTRIGGER_EVENT, 5, 2);
  port.sourcePin = 1;
  port.sourceState = 1;
  port.param1 = 3;
  port.param2 = 4;
  port.param3 = 1;
  port.conditionDevice = 3;
  port.conditionDest = 2;
  port.conditionSource = 6;
  DEVTRIGGER follow = _RULE(kDEVTRIGGER_EVENT, 2, 4);
  follow.sourcePin = 3;
  follow.sourceLevel = 1;
  follow.param1 = 5;
  follow.param3 = 1;
  DEVTRIGGER tally = _RULE(kDEVTRIGGER_TALLY, 2, 5);
  tally.outputDevice = 6;
  tally.destination = 3;
  tally.rangeFirst = 1;
  tally.rangeLast = 4;
  tally.level = 1;
  tally.tallyPin = 20;
  tally.inputPin = 1;
  tally.inputLast = 4;
  DEVTRIGGER shading = _RULE(kDEVTRIGGER_SHADING, 3, 5);
  shading.inputPin = 2;
  shading.destination = 5;
  shading.source = 7;
  shading.level = 1;
  const DEVTRIGGER rules[] = {port, follow, tally, shading};
  FuzzBytes run{u8(sizeof rules), u8(sizeof rules >> 8)};
  const u8* p = reinterpret_cast<const u8*>(rules);
  run.insert(run.end(), p, p + sizeof rules);
  _EVENT(run, 3, kIOPORT_EVENT_PIN, 1, 1, 0);     // port 5, pin 1 up
  _EVENT(run, 0x80, 3, 9, 3, 1);                  // router 2, destination 3 takes 9 on level 1
  _EVENT(run, 0x82, kMTRX_EVENT_CROSS, 4, 70, 1);  // the Rudodud router, past the status
  _EVENT(run, 3, kIOPORT_EVENT_PIN, 1, 2, 0);     // pin 2 up, then down
  _EVENT(run, 3, kIOPORT_EVENT_PIN, 0, 2, 0);
  FUZZ_SEED("rules-and-events", run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gServer = FUZZ_DEVMAN_SERVER(_DATA, &gPipe, 0x7FFF0003);
  OS_CLOCK_SET_MANUAL(true);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// Two bytes of file length, the file, then events of nine bytes each: the target (its low seven
// bits pick the device, routers 2 and 3, the Rudodud router 4, ports 5 and 6; bit 7 makes a
// router's event a crosspoint change), event, source, destination, level (i16, little-endian).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  if (length < 2) return 0;
  size_t fileSize = size_t(data[0]) | size_t(data[1]) << 8;
  if (fileSize > length - 2) fileSize = length - 2;
  if (!FT_PREFS_WRITE(data + 2, fileSize, kFILE, ap.settingsFolder, 2, nullptr)) std::abort();
  DEVMAN_KILL();
  DEVMAN_INIT(gServer, &gServer->dataFolder, 0, 0);
  DEVMAN_DEVICE* devices[] = {_MAKE(2, kMED_TYPE_ROUTER), _MAKE(3, kMED_TYPE_ROUTER), _MAKE(4, kMED_TYPE_RUDODUD),
                              _MAKE(5, kMED_TYPE_IOPORT), _MAKE(6, kMED_TYPE_IOPORT)};
  for (DEVMAN_DEVICE* d : devices)
    if (!d || !d->opened) std::abort();

  auto i16at = [&](size_t at) { return i16(u16(data[at]) | u16(data[at + 1]) << 8); };
  for (size_t at = 2 + fileSize; at + 9 <= length; at += 9) {
    DEVMAN_DEVICE* d = devices[(data[at] & 0x7F) % 5];
    const i16 event = i16at(at + 1), source = i16at(at + 3), destination = i16at(at + 5), level = i16at(at + 7);
    MED_INFO before = d->info;
    switch (DEVMAN_MED_TYPE_READ(d->info.type)) {
      case kMED_TYPE_ROUTER: {
        const u16 s = u16(source);
        _DEVMAN_DEVICE_MTX_EVNT(static_cast<MtxRouter*>(d->driver), (data[at] & 0x80) ? 3 : event, &s, destination,
                                u16(level), 0, d);
        break;
      }
      case kMED_TYPE_RUDODUD:
        _DEVMAN_DEVICE_RUDODUD_EVNT(static_cast<MtrxDevice*>(d->driver), (data[at] & 0x80) ? 1009 : event, source,
                                    destination, 0, level, 0, d);
        break;
      default:
        _DEVMAN_DEVICE_IOPORT_EVNT(static_cast<IoportDevice*>(d->driver), event, destination, source, d);
        break;
    }
    if (std::memcmp(&before, &d->info, sizeof before) != 0) std::abort();
    DEVMAN_IDLE();
  }
  // The manager is left as the input found it: only its own devices.
  for (DEVMAN_DEVICE* d : devices) DEVMAN_DEVICE_DISPOSE(d->info.id);
  return 0;
}
