// Any byte stream as what an HW Group I/O box sends, in chunks of varying length, to the GPI/GPO
// port's input scanner, and any text slot to the escape resolver of per-pin command texts. No pin
// outside the port may be touched, whatever the invert masks and the debounce time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/framework_start.h"
#include "routers/ioport.h"
#include "support/fuzz_seeds.h"

namespace {

void Ignore(IoportDevice*, u16, i16, u16, void*) {}

}  // namespace

// Seeds: the HW Group box's input reports (set lines, inverted lines) in the framing the port
// itself writes to the box, cut in chunks, with a per-pin command text that uses every escape.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN([] {
    FuzzBytes v{1, 0, 2, 14, 'P', 'L', 'A', 'Y', '\\', 'r', '\\', 'n', '\\', 'x', '4', '1', '\\', '\\'};
    for (u8 kind : {0x34, 0x96, 0x97})
      for (u8 lines : {0x01, 0x5A, 0xFF}) v.insert(v.end(), {4, 0xFF, 0xFA, 0x2C, kind, 2, lines, 0xFF, 0xF0});
    FUZZ_SEED("reports", v);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  IoportSettings s;
  IOPORT_DEFAULT_PREFS(&s);
  s.ditherTicks = u16(data[0] % 4);
  for (int i = 0; i < 6; ++i) s.invert[i] = data[1];
  IoportDevice* port = IOPORT_NEW(nullptr, &s, Ignore, nullptr);
  if (!port) return 0;
  port->groups = u8(1 + data[2] % 6);
  u8 out[64];
  _IOPORT_UNESCAPE(data + 3, u16(size - 3 < 64 ? size - 3 : 64), out, sizeof out);
  size_t pos = 3;
  while (pos < size) {
    const size_t n = std::min<size_t>(size - pos, 1 + data[pos] % 16);
    _IOPORT_HW_SCAN(port, data + pos, u16(n));
    IOPORT_IDLE(port);
    pos += n;
  }
  for (i16 pin = 0; pin <= 49; ++pin) IOPORT_GET_STATE(port, pin);
  IOPORT_DISPOSE(&port);
  return 0;
}
