// Commands from a client to a sound channel, a dummy deck and a dummy disk recorder ("MAV"):
// message 7 blocks of any code, parameters and extra data, with the stopped clock moved on between
// messages. The sound layer is the tests' fake, so clips really open, fade and record. Nothing may
// read or write beyond a block, and every command must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../tests/server/sm_fake.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "platform/os_ptimer.h"
#include "recorders/vtr/vtr.h"
#include "server/devman.h"
#include "server/devman_clip.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "server/tim.h"
#include "support/blocks.h"
#include "support/devman_server.h"
#include "support/devman_seeds.h"

namespace {

QV_SERVER* gServer = nullptr;
CLS_PIPE gPipe;
FakeSound gSound;
DEVMAN_DEVICE* gDevices[3] = {};
u32 gCaptures[3] = {};

u32 _DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}

DEVMAN_DEVICE* _DEVICE(const char* name, u16 type) {
  MED_INFO info{};
  DEVMAN_DEVICE_INFO_DEFAULT(&info);
  QV_PSTR_FROM_C(info.name, name, 63);
  info.type = type;
  std::memset(info.settings, 0, sizeof info.settings);
  if (type == kMED_TYPE_SOUND) SM_CHANNEL_PREFS_INIT(reinterpret_cast<SmChannelPrefs*>(info.settings));
  else VTR_DEFAULT_PREFS(info.settings);
  DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&info);
  if (!d || !d->opened) std::abort();
  return d;
}

void _SERVE(u32 tenths) {
  OS_CLOCK_ADVANCE_US(u64(tenths) * 100000);
  _QV_CORE_YIELD_TO_CORE(0);
  DEVMAN_IDLE();
}

// Seeds: a client's session with each device - the sound channel loads, plays, sets the volume,
// fades, prepares and stores a recording; the deck plays, stops and cues; the disk recorder loads a
// clip, plays it and stops - with time let pass between the commands.
void _SEEDS() {
  FuzzBytes run;
  auto put = [&run](u8 device, u8 tenths, u16 code, const FuzzBytes& extra = {}, u32 param1 = 0, u32 param2 = 0) {
    const u32 id = gDevices[device == 3 ? 2 : device]->info.id;
    FUZZ_PUT_MESSAGE(run, u8(device | tenths << 2),
                     FUZZ_DEVMAN_CMD(code, 0, kDEVMAN_MODE_NOW, param1, param2, extra, id));
  };
  put(0, 2, kDEVMAN_CMD_CLIP_LOAD, FUZZ_DEVMAN_CLIPSTUFF(1, 31));
  put(0, 5, kDEVMAN_CMD_PLAY);
  put(0, 1, kDEVMAN_CMD_SET_VOLUME, {}, 0x80008000u);
  put(0, 9, kDEVMAN_CMD_FADE, {}, 0, 0xFFFF);
  put(0, 1, kDEVMAN_CMD_PREPARE_RECORD, FUZZ_DEVMAN_CLIPSTUFF(0, 32));
  put(0, 5, kDEVMAN_CMD_START_RECORDING);
  put(0, 1, kDEVMAN_CMD_STORE_RECORDED);
  put(1, 3, kDEVMAN_CMD_PLAY);
  put(1, 1, kDEVMAN_CMD_STOP);
  put(1, 2, kDEVMAN_CMD_SEARCH_TC);
  put(2, 4, kDEVMAN_CMD_CLIP_LOAD, FUZZ_DEVMAN_CLIPSTUFF(2, 41));
  put(2, 4, kDEVMAN_CMD_PLAY);
  put(3, 40, kDEVMAN_CMD_STOP);
  FUZZ_SEED("session", run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gServer = FUZZ_DEVMAN_SERVER(_DATA, &gPipe, 0x7FFF0004);
  OS_CLOCK_SET_MANUAL(true);
  OS_PTIMER_SET_FAKE(true);  // fades are made and stopped, never stepped by a thread
  gFakeSound = &gSound;
  SM_SET_LAYER(&kFAKE_SOUND);
  DEVMAN_ADD_CONTAINER(nullptr, 0, 600, reinterpret_cast<const u8*>("\x05" "Media"), kDEVMAN_CONT_MEDIA);
  for (u32 id = 1; id <= 4; ++id) {
    QVFSSPEC file{};
    file.name[0] = 1;
    file.name[1] = u8('0' + id);
    if (!DEVMAN_ADD_CONTAINER_ENTRY(&file, 600, id, 100 + id, 0, nullptr)) std::abort();
  }
  gDevices[0] = _DEVICE("Sound", kMED_TYPE_SOUND);
  gDevices[1] = _DEVICE("Deck", kMED_TYPE_VTR);
  gDevices[2] = _DEVICE("MAV", kMED_TYPE_VTR);
  for (int i = 0; i < 3; ++i) {
    DEV_CAP* cap = DEVMAN_DEVICE_CAPTURE(reinterpret_cast<const u8*>("\x04" "fuzz"), gDevices[i]->info.id, 2, &gPipe,
                                         nullptr, 0);
    if (!cap) std::abort();
    gCaptures[i] = cap->captureId;
    MEM_DISPOSE_PTR(&cap);
  }
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// A run of messages: a control byte (bits 0-1: the device, 0 sound, 1 deck, 2 and 3 the disk
// recorder; bits 2-7 tenths of a second to let pass afterwards), two bytes of length, the block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  FUZZ_FOR_EACH_BLOCK(
      data, length, [](u8 control) { return gCaptures[(control & 3) == 3 ? 2 : control & 3]; },
      [](u8 control, void* block, u32 size) {
        _DATA(gServer, kDEVMAN_MSG_CMD, block, size, &gPipe);
        _SERVE(control >> 2);
      });
  // Scheduled commands come due and every job ends; nothing may be left running or waiting.
  for (int i = 0; i < 4; ++i) _SERVE(3000);
  TIM_KILL();
  if (!TIM_INIT()) std::abort();
  for (DEVMAN_DEVICE* d : gDevices)
    if (d->_PENDING || d->queueCount != 0) __builtin_trap();
  // The client lets go of its clips; the disk recorder's unloads end after their jobs.
  _DATA(gServer, kDEVMAN_MSG_CLIP_SYNC, nullptr, 0, &gPipe);
  for (int i = 0; i < 4; ++i) _SERVE(30);
  return 0;
}
