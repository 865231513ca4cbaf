// Command blocks from a client (messages 7 and 13) of any content through the command layer, on a
// captured device that lists recording formats, with the stopped clock moved on between messages
// and player positions reported, so that timed, delayed and time-code commands fire. Nothing may
// read or write beyond a block, and every command must end: after the run nothing waits on the
// device and no block is left behind (the leak checker sees any).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/smpte.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "server/devman.h"
#include "server/devman_cmd.h"
#include "server/tim.h"
#include "net/qv_server.h"
#include "support/devman_server.h"
#include "support/devman_seeds.h"
#include "support/fuzz_seeds.h"

namespace {

QV_SERVER* gServer = nullptr;
CLS_PIPE gPipe;  // a connection the message server does not own: replies to it are refused
u32 gCapture = 0;
DEVMAN_DEVICE* gDevice = nullptr;

u32 _DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}

// Seeds: commands aimed at the capture, now, at a time, after a delay and on a time code, then
// the formats, a flush and a silent container command, with time let pass between them.
void _SEEDS() {
  const u32 device = gDevice->info.id;
  FuzzBytes run;
  FUZZ_PUT_MESSAGE(run, 2 | (1 << 2), FUZZ_DEVMAN_CMD(kDEVMAN_CMD_PLAY, 0, kDEVMAN_MODE_NOW, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 2 | (3 << 2), FUZZ_DEVMAN_CMD(kDEVMAN_CMD_STOP, 0, kDEVMAN_MODE_DELAY, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 2 | (1 << 2), FUZZ_DEVMAN_CMD(kDEVMAN_CMD_PAUSE, 0, kDEVMAN_MODE_TC, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 2 | (2 << 2), FUZZ_DEVMAN_CMD(kDEVMAN_CMD_PLAY, 0, kDEVMAN_MODE_AT, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 2, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_REC_FORMATS, 0, kDEVMAN_MODE_NOW, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 2, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_FLUSH_EVENTS, 0, kDEVMAN_MODE_NOW, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 3, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_CONTAINER, 109, kDEVMAN_MODE_NOW, 0, 0, {}, device));
  FUZZ_SEED("commands", run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gServer = FUZZ_DEVMAN_SERVER(_DATA, &gPipe, 0x7FFF0002);
  OS_CLOCK_SET_MANUAL(true);
  gServer->prefs.logSwitch2 = 1;  // the command log reads every block too
  gDevice = gDEVMAN.devices;
  MEM_DISPOSE_PTR(&gDevice->formats);  // the default device (a dummy VTR) lists its own
  gDevice->formats = static_cast<DEVMAN_REC_FORMAT*>(MEM_NEW_PTR(2 * sizeof(DEVMAN_REC_FORMAT), kMEM_CLEAR));
  gDevice->formatCount = 2;
  DEV_CAP* cap = DEVMAN_DEVICE_CAPTURE(reinterpret_cast<const u8*>("\x04" "fuzz"), gDevice->info.id, 2, &gPipe,
                                       nullptr, 0);
  if (!cap) std::abort();
  gCapture = cap->captureId;
  MEM_DISPOSE_PTR(&cap);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// A run of messages: a control byte (bit 0 the code, bit 1 aim at the capture, bits 2-7 seconds to
// let pass afterwards), two bytes of length, the block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  size_t at = 0;
  while (at + 3 <= length) {
    const u8 control = data[at];
    size_t n = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > length - at) n = length - at;
    void* block = n ? MEM_COPY_MEM(data + at, u32(n), kMEM_PTR) : nullptr;
    if (block && n >= sizeof(DEVMAN_CMD) && (control & 2)) {
      const u32 wire = M2I_L(gCapture);
      std::memcpy(static_cast<u8*>(block) + 12, &wire, 4);
    }
    at += n;
    _DATA(gServer, (control & 1) ? kDEVMAN_MSG_CMD_SILENT : kDEVMAN_MSG_CMD, block, u32(n), &gPipe);
    DEVMAN_IDLE();
    OS_CLOCK_ADVANCE_US(u64(control >> 2) * 1000000);
    if (n >= 4) {
      u32 position;
      std::memcpy(&position, data + at - 4, 4);
      gDevice->status.u.clips.position = SMPTE_REC(position);
      DEVMAN_PLAYER_TC_CHANGE(gDevice);
    }
    DEVMAN_IDLE();
  }
  // What is still scheduled is told it is removed; nothing may be left running or waiting.
  TIM_KILL();
  if (!TIM_INIT()) std::abort();
  if (gDevice->_PENDING || gDevice->queueCount != 0 || gCOMMANDINPROGESS != 0) __builtin_trap();
  return 0;
}
