// Any replies, for every tag, to the VideoStore completions: the input is a run of records (a tag
// choice, a completion code, a reference byte, a length and that many bytes) handed to the base's
// reply handling, the clip-list and clip-information completions, the clock and a new clip's
// information, while two slots have macros running and the test clock moves. Nothing may read or
// write out of bounds, the lists never hold more than they have room for, names stay in their
// areas, and every macro a slot started ends exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/tools.h"
#include "platform/os_clock.h"
#include "recorders/vsr/vsr.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

const u32 kTAGS[] = {FOURCC("slts"), FOURCC("ipad"), FOURCC("disk"), FOURCC("stat"), FOURCC("msta"),
                     FOURCC("ssta"), FOURCC("cltc"), FOURCC("vsta"), FOURCC("vttc"), FOURCC("macr"),
                     FOURCC("clst"), FOURCC("cnfo"), FOURCC("date"), FOURCC("info")};
constexpr u32 kCODES[] = {kSTDP_REPLY, kSTDP_NO_REPLY, kSTDP_NACK};

int gStarted = 0, gEnded = 0;

u32 Owner(void*, u32 what, u32, u32, void* data, void*) {
  if ((what == kVSR_BOARD || what == kVSR_NO_BOARD) && static_cast<VsrBoard*>(data)->name[0] > 63) abort();
  return 0;
}
u32 Ended(i32, void* data, DECK_REF) {
  ++gEnded;
  if (data && static_cast<VsrClipInfo*>(data)->nameLength > 55) abort();
  return 0;
}

u32 ClockEnded(i32, void*, DECK_REF) {
  ++gEnded;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OS_CLOCK_SET_MANUAL(true);
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN([] {
    // A status finishing macro 01, a page of two IDs then an empty one, a clip's information.
    FuzzBytes status{3, 0, 0, 12, 0x01, 0x00, 0x01, 0x00, 0x01, 0, 0, 0x04, 0x01, 0x01, 0x01, 0x01};
    FUZZ_SEED("status", status);
    FUZZ_SEED("pages", FuzzBytes{10, 0, 0, 12, 0, 0, 1, 0x02, 0, 0, 1, 1, 0, 0, 1, 2, 10, 0, 0, 4, 0, 0, 3, 0});
    FuzzBytes info{11, 0, 0, 66, 0x60, 0, 0, 1, 1, 0, 8, 0, 0x10, 0, 0, 'N', 'a', 'm', 'e'};
    info.resize(4 + 66);
    FUZZ_SEED("info", info);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VsrPrefs prefs;
  VSR_INIT_PREFS(&prefs);
  prefs.trace = 1;
  VsrSlot* one = VSR_NEW(&prefs, Owner, nullptr);
  prefs.slot = 3;
  VsrSlot* three = VSR_NEW(&prefs, Owner, nullptr);
  if (!one || !three) abort();
  VsrBase* b = one->base;
  b->ready = 1;
  gStarted = gEnded = 0;
  one->state->boardType = kVSR_BOARD_SDI_DECODER, one->decoder = 1;
  three->state->boardType = kVSR_BOARD_SDI_ENCODER;
  one->state->chosenClip = 0x123;
  gStarted += VSR_SLOT_CONTROL(one, kDECK_PLAY, 0, 0, nullptr, Ended, 1);
  gStarted += VSR_SLOT_CONTROL(one, kDECK_STOP, 0, 0, nullptr, Ended, 2);
  VsrClipInfo rec{};
  rec.nameLength = 3;
  std::memcpy(rec.name, "REC", 3);
  gStarted += VSR_SLOT_CONTROL(three, kVSR_NEW_CLIP, 0, 0, &rec, Ended, 3);
  gStarted += VSR_SLOT_CONTROL(three, kVSR_NAME_CLIP, 0, 0, nullptr, Ended, 4);
  size_t at = 0;
  while (at + 4 <= size) {
    const u8 choice = data[at];
    const u32 tag = kTAGS[choice % std::size(kTAGS)];
    const u32 code = kCODES[data[at + 1] % 3];
    const u8 ref = data[at + 2];
    u32 n = data[at + 3];
    at += 4;
    if (n > size - at) n = u32(size - at);
    u8 bytes[256] = {};
    std::memcpy(bytes, data + at, n);
    at += n;
    StdpCommand cmd{};
    cmd.tag = tag;
    cmd.provisional = (choice & 0x40) ? 1 : 0;
    void* payload = n ? bytes : nullptr;
    switch (tag) {
      case FOURCC("clst"):
        if (b->loadRunning) _VSR_CLIPLIST_LIST_COMPLETION(b->port, code, &cmd, payload, n, 0);
        break;
      case FOURCC("cnfo"):
        if (b->infoCompletion) _VSR_CLIPLIST_INFO_COMPLETION(b->port, code, &cmd, payload, n, 0);
        break;
      case FOURCC("date"):
        cmd.ref2 = reinterpret_cast<STDP_REF>(&ClockEnded);
        ++gStarted;
        _VSR_BASE_STDP_CLOCK_COMPLETION(b->port, code, &cmd, payload, n, 9);
        if (code == kSTDP_NACK && cmd.provisional) --gStarted;
        break;
      case FOURCC("info"): _VSR_ENCODE_GETINFO_COMPLETION(b->port, code, &cmd, payload, n, reinterpret_cast<STDP_REF>(three)); break;
      default: _VSR_BASE_STDP_COMPLETION(b->port, code, &cmd, payload, n, tag == FOURCC("macr") ? ref % 50 : 0); break;
    }
    if (b->loaded && b->loadedCount * sizeof(u32) > MEM_GET_SIZE_PTR(b->loaded)) abort();
    if (b->building && b->buildingCount * sizeof(u32) > MEM_GET_SIZE_PTR(b->building)) abort();
    if (b->info && b->infoCount * sizeof(VsrClipInfo) > MEM_GET_SIZE_PTR(b->info)) abort();
    if (choice & 0x80) {
      OS_CLOCK_ADVANCE_US(500000);
      VSR_IDLE(one);
      VSR_IDLE(three);
      b->ready = 1;
      if (b->loadedCount && !b->loadRunning && !b->infoCompletion)
        gStarted += VSR_BASE_CONTROL(one, kVSR_BASE_CLIP_INFO, nullptr, Ended, 5);
    }
  }
  VSR_KILL(&one);
  VSR_KILL(&three);
  if (gVSR_BASE_DRIVERS) abort();
  if (gEnded != gStarted) abort();
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
