// Client messages of any code, size and content through the device manager's data callback, as a
// connection would deliver them, with a status pass after each and the connection's close at the
// end. Nothing may read or write beyond a block, leak one, or leave a capture behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mac.h"
#include "framework/mem.h"
#include "net/cls.h"
#include "server/devman.h"
#include "net/qv_server.h"
#include "support/devman_server.h"
#include "support/devman_seeds.h"
#include "support/fuzz_seeds.h"

namespace {

QV_SERVER* gServer = nullptr;
CLS_PIPE gPipe;  // a connection the message server does not own: replies to it are refused

u32 _DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}

const u32 kCODES[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 100, 0xFFFFFFFEu, 36};

// Seeds: what a client says in a session - list, capture "New Device" by name, a command, the
// time, a clip list, release - each built from the host record and its swap.
void _SEEDS() {
  const u32 device = gDEVMAN.devices ? gDEVMAN.devices->info.id : 0;
  DEVMAN_CAPTURE_REQ req{};
  req.usage = 2;
  DEVMAN_TEXT_SET(req.user, sizeof req.user, reinterpret_cast<const u8*>("\x06" "client"));
  DEVMAN_TEXT_SET(req.deviceName, sizeof req.deviceName, reinterpret_cast<const u8*>("\x0A" "New Device"));
  _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
  FuzzBytes run;
  FUZZ_PUT_MESSAGE(run, 0, {});                                      // 1: list
  FUZZ_PUT_MESSAGE(run, 2, FUZZ_RECORD_BYTES(req));                  // 3: capture
  FUZZ_PUT_MESSAGE(run, 6, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_SEND_STATUS, 0, kDEVMAN_MODE_NOW, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 16, {});                                     // -2: the time
  FUZZ_PUT_MESSAGE(run, 13, FUZZ_DEVMAN_CLIP_SYNC({1, 2}, device));  // 14: clip list
  FUZZ_PUT_MESSAGE(run, 4, {0, 0, 0, 1});                            // 5: release capture 1
  FUZZ_SEED("session", run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gServer = FUZZ_DEVMAN_SERVER(_DATA, &gPipe, 0x7FFF0001);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// The input is a run of messages: one byte choosing the code, two bytes of length, the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  size_t at = 0;
  while (at + 3 <= length) {
    const u32 code = kCODES[data[at] % (sizeof kCODES / sizeof kCODES[0])];
    size_t n = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > length - at) n = length - at;
    void* block = n ? MEM_COPY_MEM(data + at, u32(n), kMEM_PTR) : nullptr;
    at += n;
    _DATA(gServer, code, block, u32(n), &gPipe);
    DEVMAN_IDLE();
  }
  DEVMAN_HANDLE_CLS_STATUS(&gPipe, kCLS_PIPE_CLOSED);
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next)
    if (d->captureCount != 0) __builtin_trap();
  return 0;
}
