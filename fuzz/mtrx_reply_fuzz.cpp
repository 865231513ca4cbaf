// Any byte stream as a NUVRA Vantor router's replies, in chunks of varying length, to the Rudodud
// device's reply parser, with a command queued for a random output so that reports are held back
// too. Nothing may read past the receive buffer or touch a crosspoint the device does not have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/framework_start.h"
#include "routers/mtrx.h"
#include "support/fuzz_seeds.h"

namespace {

void Ignore(MtrxDevice*, u16, i16, i16, i16, i16, u32, void*) {}

}  // namespace

// Seeds: a NUVRA Vantor router's replies - acknowledges, a crosspoint report, a negative
// acknowledge - in small chunks, for a status request and a command.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN([] {
    const FuzzBytes replies{2, 0x02, 0x04, 0x06, 3, 0x02, 0x01, 0x05, 0x04, 0x00, 1, 0x02, 0x04, 0x06,
                            3, 0x02, 0x05, 0x07, 0x00};
    FUZZ_SEED("status", FUZZ_PREFIXED({7, 7, 3}, replies));
    FUZZ_SEED("command", FUZZ_PREFIXED({15, 3, 2}, replies));
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  MtrxSettings s;
  MTRX_DEFAULT_PREFS(&s);
  s.protocol = kMTRX_LOCAL;
  s.inputs = u16(1 + data[0] % 40);
  s.outputs = u16(1 + data[1] % 40);
  MtrxDevice* d = MTRX_NEW(nullptr, &s, Ignore, nullptr);
  if (!d) return 0;
  MTRX_SET_CROSS(d, i16(1 + data[2] % 40), 1, 1);
  d->settings.protocol = kMTRX_NUVRA;  // the parser alone: no pipe behind it
  MtrxQueueEntry r{};
  r.kind = data[2] & 1 ? kMTRX_Q_STATUS : kMTRX_Q_CROSS;
  size_t pos = 3;
  while (pos < size) {
    const size_t n = std::min<size_t>(size - pos, 1 + data[pos] % 8);
    const size_t room = sizeof r.rx - r.rxCount;
    const size_t take = n < room ? n : room;
    std::memcpy(r.rx + r.rxCount, data + pos, take);
    r.rxCount = u8(r.rxCount + take);
    if (_MTRX_Q_JUDGE(d, &r) || r.rxCount == sizeof r.rx) r.rxCount = 0;
    pos += n;
  }
  d->settings.protocol = kMTRX_LOCAL;
  MTRX_DISPOSE(&d);
  return 0;
}
