// Graphics-server messages of any code, size and content through the graphics client's data hook,
// between commands the input queues and idle passes that send them. A reply may only complete the
// command in flight; nothing may read beyond a block or leak one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "server/tavik_gc.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

TavikGcPrefs gPrefs;
int gEvents = 0;

void _OWNER(TavikGcClient*, u32 event, u32, void*) {
  if (event > kTAVIK_GC_EV_DISCONNECTED) __builtin_trap();
  ++gEvents;
}

const u32 kCODES[] = {11, 12, 13, 14, 2, 0x7A746231};

FuzzBytes _WORD(u32 v) {
  const u32 be = M2I_L(v);
  const u8* p = reinterpret_cast<const u8*>(&be);
  return FuzzBytes(p, p + 4);
}

// Seeds: a load answered with its reference, a failed stop, a notice and a reply of 8 bytes.
void _SEEDS() {
  FuzzBytes run;
  FUZZ_PUT_MESSAGE(run, 0x10 | 0, _WORD(0));     // the open packet succeeds
  FUZZ_PUT_MESSAGE(run, 0x20 | 0, _WORD(0x55));  // a load, answered with server reference 0x55
  FUZZ_PUT_MESSAGE(run, 0x30 | 1, _WORD(7));     // a stop that fails
  FUZZ_PUT_MESSAGE(run, 2, _WORD(1));            // offline notice
  FUZZ_PUT_MESSAGE(run, 0x40 | 0, FuzzBytes(8, 0));
  FUZZ_SEED("session", run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  if (!CLS_INIT()) std::abort();
  TAVIK_GC_INIT_PREF(&gPrefs);  // a loop address: on line at once, nothing comes back by itself
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

// The input is a run of messages: a control byte (low nibble: the code; high nibble: a command to
// queue first, 1 to 7 with an idle pass that sends it), two bytes of length, the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  TavikGcClient* c = TAVIK_GC_NEW(&gPrefs, _OWNER, nullptr);
  if (!c) std::abort();
  size_t at = 0;
  while (at + 3 <= length) {
    const u8 control = data[at];
    const u32 code = kCODES[(control & 0x0F) % (sizeof kCODES / sizeof kCODES[0])];
    const u32 ref = 1 + (control & 3);
    switch (control >> 4) {
      case 1: break;
      case 2: TAVIK_GC_LOAD_FILE(c, ref, reinterpret_cast<const u8*>("\x04" "a.tg")); break;
      case 3: TAVIK_GC_STOP_FILE(c, ref); break;
      case 4: TAVIK_GC_NEXT_FILE(c, ref); break;
      case 5: TAVIK_GC_EJECT_FILE(c, ref); break;
      case 6: TAVIK_GC_PLAY_FILE(c, ref, nullptr); break;
      case 7: TAVIK_GC_SELECT_FILE(c, ref); break;
      default: break;
    }
    if (control >> 4) TAVIK_GC_IDLE(c);
    size_t n = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > length - at) n = length - at;
    void* block = n ? MEM_COPY_MEM(data + at, u32(n), kMEM_PTR) : nullptr;
    at += n;
    const bool inFlight = c->inFlight;
    const int before = gEvents;
    _TAVIK_GC_DATA(c, code, block, u32(n), c->connection->pipe);
    if (!inFlight && (code == 11 || code == 12) && gEvents != before) __builtin_trap();
  }
  TAVIK_GC_KILL(&c);
  return 0;
}
