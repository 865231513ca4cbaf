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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gServer = FUZZ_DEVMAN_SERVER(_DATA, &gPipe, 0x7FFF0003);
  OS_CLOCK_SET_MANUAL(true);
  return 0;
}

// Two bytes of file length, the file, then events of nine bytes each: the target (device index
// and which procedure), event, source, destination, level (i16, little-endian).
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
    DEVMAN_DEVICE* d = devices[data[at] % 5];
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
  return 0;
}
