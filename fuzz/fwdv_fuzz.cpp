// Any bytes as the FireWire handler's device list and as a deck's AV/C answers. The first byte
// splits the input: a device list container that the open walks, then answers of 0 to 100 bytes
// (a length byte each) that the status task and our own search read frame after frame. Nothing may
// read out of bounds, and whatever opened is closed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_async.h"
#include "framework/smpte.h"
#include "platform/os_clock.h"
#include "platform/os_firewire.h"
#include "platform/os_movie.h"
#include "streams/fwdv.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

constexpr std::uint64_t kDECK = 0x0800460102030405ull;

struct Answers {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0, at = 0;
};
Answers gAnswers;

// The next scripted answer; an empty script leaves the deck to answer.
bool Respond(const std::uint8_t*, std::uint32_t, std::uint8_t* response, std::uint32_t* length, void*) {
  Answers& a = gAnswers;
  if (a.at >= a.size) return false;
  const std::uint32_t n = std::min<std::uint32_t>(a.data[a.at] % (kOS_FW_AVC_RESPONSE + 1),
                                                  std::uint32_t(a.size - a.at - 1));
  std::memcpy(response, a.data + a.at + 1, n);
  *length = n;
  a.at += 1 + n;
  return true;
}

u32 Owner(FWDV_DEVICE*, u32 kind, u32 sub, void* data, u32, std::uintptr_t) {
  if (kind == kFWDV_REPORT && (sub == kFWDV_REPORT_TIME || sub == kFWDV_REPORT_STATUS) && !data) abort();
  return 0;
}
void Done(i32 result, std::uintptr_t) {
  if (result != 0 && result != -1) abort();
}

void Start() {
  FUZZ_FRAMEWORK_START();
  SMPTE_SET_FORMAT(kSMPTE_25);
  OS_CLOCK_SET_MANUAL(true);
  OS_FW_BUS_CREATE();
  OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "DV Deck", false, false, ""});
  OS_FW_DECK_SET_RESPONDER(kDECK, Respond, nullptr);
}

void Answer(std::vector<std::uint8_t>* out, std::initializer_list<std::uint8_t> bytes) {
  out->push_back(std::uint8_t(bytes.size()));
  out->insert(out->end(), bytes);
}

}  // namespace

// Seeds: the handler's own device list followed by a deck's answers as the bus writes them (a
// playing transport with its time code, then pause and a time code further on).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  FUZZ_SEEDS_RUN([] {
    OS_FW_HANDLER* h = nullptr;
    std::vector<std::uint8_t> list;
    if (OS_FW_OPEN(&h) != 0 || OS_FW_GET_DEVICE_LIST(h, &list) != 0) abort();
    OS_FW_CLOSE(&h);
    std::vector<std::uint8_t> input;
    input.push_back(std::uint8_t(list.size() % 256));
    input.push_back(std::uint8_t(list.size() / 256));
    input.insert(input.end(), list.begin(), list.end());
    for (int i = 0; i < 4; ++i) {
      Answer(&input, {0x0C, 0x20, 0xC3, 0x75});
      Answer(&input, {0x0C, 0x20, 0x51, 0x71, std::uint8_t(i), 0x00, 0x00, 0x00});
      Answer(&input, {0x09, 0x20, 0xC3, 0x75});
    }
    Answer(&input, {0x0C, 0x20, 0xC3, 0x7D});
    Answer(&input, {0x0C, 0x20, 0x51, 0x71, 0x10, 0x59, 0x00, 0x00});
    FUZZ_SEED("playing", input.data(), input.size());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t listSize = std::min<std::size_t>(size - 2, data[0] | (std::size_t(data[1]) << 8));
  FwdvPrefs prefs;
  FWDV_INIT_PREFS(&prefs);
  prefs.deviceType = kFWDV_TYPE_AVC;
  OS_FW_DECK_LOAD_TAPE(kDECK, 0);  // every input starts from the same tape
  // The list through the open.
  OS_FW_SET_LIST_OVERRIDE(data + 2, std::uint32_t(listSize));
  FWDV_DEVICE* d = FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Owner, 0, nullptr, &prefs);
  FWDV_DEVICE_CLOSE(&d);
  OS_FW_SET_LIST_OVERRIDE(nullptr, 0);
  // The answers through the status task and a search.
  d = FWDV_DEVICE_OPEN(0, 0, kFWDV_TAPE_CONTROL, Owner, 0, nullptr, &prefs);
  if (!d) abort();
  gAnswers = Answers{data + 2 + listSize, size - 2 - listSize, 0};
  const SMPTERec target{0, 0, 10, 0};
  for (int frame = 0; frame < 64 && gAnswers.at < gAnswers.size; ++frame) {
    OS_CLOCK_ADVANCE_US(40000);
    _FWDV_DEVICE_VTR_TASKS(0, d);
    if (frame == 1) FWDV_DEVICE_VTR_CONTROL(d, kFWDV_GOTO, 0, &target, Done, 0);
  }
  gAnswers = Answers{};
  FWDV_DEVICE_CLOSE(&d);
  OS_FW_DECK_TAKE_LOG(kDECK);
  _QV_ASYNC_IDLE(nullptr);  // the closed devices' tasks go
  return 0;
}
