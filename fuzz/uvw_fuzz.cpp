// Any bytes from the deck to the UVW-1400 driver's parser in each state of its byte loop: the input
// is a run of records (a state and command choice, a length and that many bytes); each sets the
// loop to a state with a command or a poll under way and hands the bytes to the parser, then ends
// the exchange when the parser says so. Nothing may read or write out of bounds, the reply never
// passes its area, and every command taken ends exactly once (the driver's end ends the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/qv_core_error.h"
#include "platform/os_clock.h"
#include "recorders/uvw.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

int gTaken = 0, gEnded = 0;
u32 Ended(i32 result, DECK_REF) {
  if (result != 0 && result != 1) abort();
  ++gEnded;
  return 0;
}
u32 Owner(void*, u32, u32, void*, void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OS_CLOCK_SET_MANUAL(true);
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN([] {
    // An acknowledge for each byte of a search and its end; a time code; a status.
    FuzzBytes search{0x2C, 12, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x01};
    FUZZ_SEED("search", search);
    FUZZ_SEED("time", FuzzBytes{0x13, 8, '1', '0', '0', '0', '0', '0', '0', '0'});
    FUZZ_SEED("status", FuzzBytes{0x03, 5, 0x08, 0, 0x02, 0x90, 0x80});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UvwPrefs prefs;
  UVW_INIT_PREFS(&prefs);
  UvwDriver* d = UVW_NEW(&prefs, Owner, nullptr);
  if (!d) abort();
  gTaken = gEnded = 0;
  size_t at = 0;
  while (at + 2 <= size) {
    const u8 choice = data[at];
    u32 n = data[at + 1];
    at += 2;
    if (n > size - at) n = u32(size - at);
    // A new exchange: a command (or a poll) built, then put in the state the record names.
    if (d->state == 0 || (choice & 0x80)) {
      const u32 action = (choice >> 3) % 14;
      if (action) {
        SMPTERec t{1, 2, 3, 4};
        gTaken += UVW_CONTROL(d, action, f32(i32(choice) - 100), &t, Ended, 0);
      }
      if (d->state != 0 && !d->finished) {
        // The exchange under way is given up as the deck not answering.
        d->success = 0;
        _UVW_COMMAND_DONE(d);
      }
      if (d->hasPending) {
        d->current = d->pending;
        d->hasPending = 0;
        std::memset(&d->pending, 0, sizeof d->pending);
      }
      d->success = 1;
      d->finished = 0;
      d->pollCount = u16(choice % 10);
      const u8 count = u8(1 + choice % 11);
      d->bytes[0] = count;
      d->sent = u16(choice % (count + 1));
      d->replyCount = u16((choice >> 2) % 9);
      d->reply[0] = 0;
      d->state = u8(1 + choice % 4);
    }
    _UVW_PARSE(d, data + at, u16(n));
    at += n;
    if (d->state == 4) _UVW_COMMAND_DONE(d);
    if (d->state > 4) abort();
  }
  UVW_KILL(&d);
  if (d || gEnded != gTaken) abort();
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
