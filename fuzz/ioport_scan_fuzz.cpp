// Any byte stream as what an HW Group I/O box sends, in chunks of varying length, to the GPI/GPO
// port's input scanner, and any text slot to the escape resolver of per-pin command texts. No pin
// outside the port may be touched, whatever the invert masks and the debounce time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/framework_start.h"
#include "routers/ioport.h"

namespace {

void Ignore(IoportDevice*, u16, i16, u16, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FUZZ_FRAMEWORK_START();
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
