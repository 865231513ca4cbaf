// Server messages of any size and content through the device client's data hook: statuses,
// command results (with the tokens of a command the client really has outstanding, or any),
// archive notices and the replies that arrive late. Nothing may read beyond a block, leak one,
// or call a result callback twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "server/devman_cl.h"
#include "support/devman_seeds.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

CLS_CLIENT* gConnection = nullptr;
DEVMAN_CL_NODE* gNode = nullptr;
DEVMAN_CMD gOutstanding;  // the command whose result the client awaits (its tokens)
int gCalls = 0;

const u32 kCODES[] = {2, 4, 9, 10, 16, 17, 18, 6, 8};

void _RESULT(u32, u32, DEVMAN_CMD*, void*) { ++gCalls; }
void _STATUS(u32, u32, DEVMAN_STATUS_MSG* msg, void*) {
  if (msg->status.clipName[0] > sizeof msg->status.clipName - 1) __builtin_trap();
}

// A container command with a result callback: it goes out as message 13 and leaves one entry.
void _ARM() {
  if (DEVMAN_CL_OUTSTANDING_COUNT()) return;
  DEVMAN_CL_CMD_INIT(&gOutstanding, kDEVMAN_MODE_NOW);
  gOutstanding.code = kDEVMAN_CMD_CONTAINER;
  if (!DEVMAN_CL_CMD_EXTENDED(gNode, &gOutstanding, _RESULT, nullptr, 0, nullptr, 0)) std::abort();
}

FuzzBytes _STATUS_BYTES() {
  DEVMAN_STATUS_MSG m{};
  m.deviceId = gNode->capture.deviceId;
  m.captureId = gNode->capture.captureId;
  m.status.type = kMED_TYPE_VTR;
  DEVMAN_TEXT_SET(m.status.clipName, sizeof m.status.clipName, reinterpret_cast<const u8*>("\x04" "clip"));
  _DEVMAN_SWIXEL_STATUS(&m);
  return FUZZ_RECORD_BYTES(m);
}

// Seeds: a status push for the capture, the awaited result (tokens filled in by the harness), an
// archive notice and a result nobody asked for.
void _SEEDS() {
  FuzzBytes run;
  FUZZ_PUT_MESSAGE(run, 3, _STATUS_BYTES());
  FUZZ_PUT_MESSAGE(run, 0x80 | 2, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_CONTAINER, 0, kDEVMAN_MODE_NOW, 0, 0, {}, 1, 1));
  FUZZ_PUT_MESSAGE(run, 4, {0, 0, 0, 9});
  FUZZ_PUT_MESSAGE(run, 2, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_STOP, 0, kDEVMAN_MODE_NOW, 0, 0, {}, 1, 1));
  FUZZ_SEED("session", run);
  FuzzBytes extra;
  FUZZ_PUT_MESSAGE(extra, 0x80 | 2, FUZZ_DEVMAN_CMD(kDEVMAN_CMD_CONTAINER, 0, kDEVMAN_MODE_NOW, 0, 0, {1, 2, 3, 4}, 1, 1));
  FUZZ_SEED("result-with-extra", extra);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  if (!CLS_INIT() || !DEVMAN_CL_INIT(reinterpret_cast<const u8*>("\x04" "fuzz"))) std::abort();
  // A loop connection: always on line, nothing ever comes back on its own.
  CLS_ADR loop;
  CLS_ADR_INIT(&loop);
  gConnection = CLS_CLIENT_INIT(_DEVMAN_CL_DATA, _DEVMAN_CL_FILE, _DEVMAN_CL_STATUS, DEVMAN_CL_GET_LIST());
  if (!gConnection || !CLS_CLIENT_OPEN(gConnection, &loop)) std::abort();
  gConnection->pipe->maxPacket = 8192;  // a loop pipe takes what is written and delivers nothing
  DEV_CAP cap{};
  cap.deviceId = 1;
  cap.captureId = 1;
  cap.usage = 2;
  gNode = _DEVMAN_CL_NODE_ADD(gConnection, &loop, &cap, _STATUS, nullptr);
  if (!gNode) std::abort();
  _DEVMAN_CL_IDLE();
  _ARM();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// The input is a run of messages: a control byte (its low bits choose the code; bit 7 writes the
// outstanding command's tokens into a result), two bytes of length, the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  size_t at = 0;
  while (at + 3 <= length) {
    const u8 control = data[at];
    const u32 code = kCODES[(control & 0x7F) % (sizeof kCODES / sizeof kCODES[0])];
    size_t n = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > length - at) n = length - at;
    void* block = n ? MEM_COPY_MEM(data + at, u32(n), kMEM_PTR) : nullptr;
    at += n;
    if (block && (control & 0x80) && n >= sizeof(DEVMAN_CMD)) {
      const u32 result = M2I_L(gOutstanding.resultToken), refcon = M2I_L(gOutstanding.refcon);
      std::memcpy(static_cast<u8*>(block) + offsetof(DEVMAN_CMD, resultToken), &result, 4);
      std::memcpy(static_cast<u8*>(block) + offsetof(DEVMAN_CMD, refcon), &refcon, 4);
    }
    const int before = gCalls;
    const u32 waiting = DEVMAN_CL_OUTSTANDING_COUNT();
    _DEVMAN_CL_DATA(DEVMAN_CL_GET_LIST(), code, block, u32(n), gConnection->pipe);
    if (gCalls > before + 1 || (gCalls > before && waiting == DEVMAN_CL_OUTSTANDING_COUNT())) __builtin_trap();
  }
  _ARM();
  return 0;
}
