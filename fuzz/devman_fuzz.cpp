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

namespace {

QV_SERVER* gServer = nullptr;
CLS_PIPE gPipe;  // a connection the message server does not own: replies to it are refused

u32 _DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}

const u32 kCODES[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 100, 0xFFFFFFFEu, 36};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gServer = FUZZ_DEVMAN_SERVER(_DATA, &gPipe, 0x7FFF0001);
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
