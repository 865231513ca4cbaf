// Container traffic from a client of any content on a scratch container base: command 55 and the
// older 56 to 62 (any sub-code, parameters, text and extra data), entry ids (message 12), file
// registrations (message 100) and the 12 bytes that come with a file transfer, with the stopped
// clock moved on so that deferred deletes run. Nothing may read or write beyond a block, and every
// command must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "platform/os_folders.h"
#include "server/devman.h"
#include "server/devman_cmd.h"
#include "server/devman_cont.h"
#include "support/blocks.h"
#include "support/devman_server.h"

namespace {

QV_SERVER* gServer = nullptr;
CLS_PIPE gPipe;
u32 gCapture = 0;
std::string gFolder;

u32 _DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}

void _IDLE() {
  _QV_CORE_YIELD_TO_CORE(0);
  DEVMAN_IDLE();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gServer = FUZZ_DEVMAN_SERVER(_DATA, &gPipe, 0x7FFF0004);
  OS_CLOCK_SET_MANUAL(true);
  std::string data;
  if (!OS_FOLDER_PATH(gServer->dataFolder.volume, gServer->dataFolder.folder, &data)) std::abort();
  gFolder = data + "/Fuzz Media";
  std::filesystem::create_directories(gFolder);
  QVFSSPEC folder{};
  i16 volume = 0;
  u32 id = 0;
  if (!OS_FOLDER_ID(gFolder, &volume, &id)) std::abort();
  folder.volume = volume;
  folder.folder = id;
  if (!DEVMAN_ADD_CONTAINER(&folder, 0, 600, reinterpret_cast<const u8*>("\x05" "Media"), kDEVMAN_CONT_MEDIA))
    std::abort();
  DEVMAN_ADD_CONTAINER(nullptr, 0, gDEVMAN.devices->info.id, reinterpret_cast<const u8*>("\x04" "Disk"),
                       kDEVMAN_CONT_EMBEDDED);
  QVFSSPEC file{};
  std::memcpy(file.name, "\x04" "take", 5);
  if (!DEVMAN_ADD_CONTAINER_ENTRY(&file, 600, 700, 0, 0, nullptr)) std::abort();
  DEV_CAP* cap = DEVMAN_DEVICE_CAPTURE(reinterpret_cast<const u8*>("\x04" "fuzz"), gDEVMAN.devices->info.id, 2,
                                       &gPipe, nullptr, 0);
  if (!cap) std::abort();
  gCapture = cap->captureId;
  MEM_DISPOSE_PTR(&cap);
  return 0;
}

// A run of messages: a control byte (bits 0-1 what: a command, message 12, message 100, a file
// transfer; bits 2-4 the command code 55 + n; bits 5-7 seconds to let pass), two bytes of length,
// the block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  auto captureOf = [](u8 control) { return (control & 3) == 0 ? gCapture : 0u; };
  FUZZ_FOR_EACH_BLOCK(data, length, captureOf, [](u8 control, void* block, u32 n) {
    switch (control & 3) {
      case 0:
        if (block && n >= sizeof(DEVMAN_CMD)) {
          const u16 code = u16(M2I_S(u16(55 + ((control >> 2) & 7))));
          std::memcpy(static_cast<u8*>(block) + 36, &code, 2);
          std::memset(static_cast<u8*>(block) + 16, 0, 4);  // at once
        }
        _DATA(gServer, kDEVMAN_MSG_CMD, block, n, &gPipe);
        break;
      case 1: _DATA(gServer, kDEVMAN_MSG_ENTRY_ID, block, n, &gPipe); break;
      case 2: _DATA(gServer, kDEVMAN_MSG_FILE_REGISTER, block, n, &gPipe); break;
      default: {
        // The transfer's 12 bytes, then the offered file's name.
        QVFSSPEC file{};
        const u32 extra = n < 12 ? n : 12;
        if (n > 12) {
          const u32 name = n - 12 > 255 ? 255 : n - 12;
          file.name[0] = u8(name);
          std::memcpy(file.name + 1, static_cast<u8*>(block) + 12, name);
        }
        if (DEVMAN_HANDLE_CLS_FILE(nullptr, 8, &file, 11, 0, &gPipe, extra, block))
          DEVMAN_HANDLE_CLS_FILE(nullptr, 9, &file, 11, 0, &gPipe, extra, block);
        MEM_DISPOSE_PTR(&block);
        break;
      }
    }
    _IDLE();
    OS_CLOCK_ADVANCE_US(u64(control >> 5) * 1000000);
    _IDLE();
  });
  OS_CLOCK_ADVANCE_US(6000000);  // deferred deletes run
  _IDLE();
  _IDLE();
  for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next)
    if (d->_PENDING || d->queueCount) std::abort();
  return 0;
}
