// Clip commands and clip lists from a client: message 7 blocks of any content with any extra data
// and message 14 lists, to a media player device over a simulation disk server whose container
// holds a few entries, with the stopped clock moved on between messages. Nothing may read or
// write beyond a block or a list, no clip may outlive its load, and every command must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "players/mpr.h"
#include "server/devman.h"
#include "server/devman_clip.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "server/tim.h"
#include "support/blocks.h"
#include "support/devman_server.h"
#include "support/devman_seeds.h"
#include "support/fuzz_seeds.h"

namespace {

QV_SERVER* gServer = nullptr;
CLS_PIPE gPipe;
u32 gCapture = 0;
DEVMAN_DEVICE* gDevice = nullptr;
constexpr u32 kPLAYER = 3001;

u32 _DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}

// Seeds: a client loads two entries (one hot), plays, cues and unloads a clip, lists what it still
// uses, and prepares a recording, with time let pass between them.
void _SEEDS() {
  const u32 device = gDevice->info.id;
  FuzzBytes run;
  FUZZ_PUT_MESSAGE(run, 2 << 1, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_CLIP_LOAD, 0, kDEVMAN_MODE_NOW, 0, 0,
                                               FUZZ_DEVMAN_CLIPSTUFF(1, 11), device));
  FUZZ_PUT_MESSAGE(run, 2 << 1, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_CLIP_LOAD, 0, kDEVMAN_MODE_NOW, 0, 0,
                                               FUZZ_DEVMAN_CLIPSTUFF(2, 12, kCLIPSTUFF_HOT), device));
  FUZZ_PUT_MESSAGE(run, 5 << 1, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_PLAY, 0, kDEVMAN_MODE_NOW, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 1 << 1, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_CLIP_CUE, 0, kDEVMAN_MODE_NOW, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 1, FUZZ_DEVMAN_CLIP_SYNC({2}, kPLAYER));
  FUZZ_PUT_MESSAGE(run, 1 << 1, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_CLIP_UNLOAD, 0, kDEVMAN_MODE_NOW, 0, 0, {}, device));
  FUZZ_PUT_MESSAGE(run, 1 << 1, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_PREPARE_RECORD, 0, kDEVMAN_MODE_NOW, 0, 0,
                                               FUZZ_DEVMAN_CLIPSTUFF(0, 21), device));
  FUZZ_SEED("clips", run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gServer = FUZZ_DEVMAN_SERVER(_DATA, &gPipe, 0x7FFF0003);
  OS_CLOCK_SET_MANUAL(true);
  DEVSETUP setup{};
  setup.type = kMPR_DUMMY_DISK;
  std::memcpy(setup.name, "\x04" "Disk", 5);
  setup.deviceId = kPLAYER;
  MPR_DEV* player = _MPR_DEV_CREATE_ONE(&setup, 1, 0, 0);
  if (!player || !_MPR_DEV_OPEN(player)) std::abort();
  DEVMAN_ADD_CONTAINER(nullptr, 0, 600, reinterpret_cast<const u8*>("\x05" "Media"), kDEVMAN_CONT_MEDIA);
  for (u32 id = 1; id <= 4; ++id) {
    QVFSSPEC file{};
    file.name[0] = 1;
    file.name[1] = u8('0' + id);
    if (!DEVMAN_ADD_CONTAINER_ENTRY(&file, 600, id, 0, 0, nullptr)) std::abort();
  }
  MED_INFO info{};
  DEVMAN_DEVICE_INFO_DEFAULT(&info);
  info.type = kMED_TYPE_PLAYER;
  std::memset(info.settings, 0, sizeof info.settings);
  std::memcpy(info.settings, &kPLAYER, sizeof kPLAYER);
  gDevice = DEVMAN_DEVICE_NEW(&info);
  if (!gDevice || !(gDevice->info.capabilities & kMED_CAP_CLIP_PATH)) std::abort();
  DEV_CAP* cap = DEVMAN_DEVICE_CAPTURE(reinterpret_cast<const u8*>("\x04" "fuzz"), gDevice->info.id, 2, &gPipe,
                                       nullptr, 0);
  if (!cap) std::abort();
  gCapture = cap->captureId;
  MEM_DISPOSE_PTR(&cap);
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// A run of messages: a control byte (bit 0: message 14, else message 7; bits 1-7 tenths of a
// second to let pass afterwards), two bytes of length, the data. Blocks are aimed at the capture.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  FUZZ_FOR_EACH_BLOCK(
      data, length, [](u8 control) { return control & 1 ? 0u : gCapture; },
      [](u8 control, void* block, u32 size) {
        _DATA(gServer, control & 1 ? kDEVMAN_MSG_CLIP_SYNC : kDEVMAN_MSG_CMD, block, size, &gPipe);
        OS_CLOCK_ADVANCE_US(u64(control >> 1) * 100000);
        _MPR_IDLE(nullptr);
        DEVMAN_IDLE();
      });
  // The client lets go of every clip; scheduled commands come due; nothing may be left running
  // or waiting, and no clip may stay open.
  _DATA(gServer, kDEVMAN_MSG_CLIP_SYNC, nullptr, 0, &gPipe);
  for (int i = 0; i < 4; ++i) {
    OS_CLOCK_ADVANCE_US(u64(300) * 1000000);
    _MPR_IDLE(nullptr);
    DEVMAN_IDLE();
  }
  TIM_KILL();
  if (!TIM_INIT()) std::abort();
  if (gDevice->_PENDING || gDevice->queueCount != 0) __builtin_trap();
  _DATA(gServer, kDEVMAN_MSG_CLIP_SYNC, nullptr, 0, &gPipe);
  _MPR_IDLE(nullptr);
  DEVMAN_IDLE();
  for (DEV_CLIP* c = DEV_CLIP_LIST(); c; c = c->next)
    if (!c->recording && !c->unloading) __builtin_trap();
  return 0;
}
