// Seam of the serial connection layer: the serial ports and their settings come with that layer.
// Until then there is no port, and every call answers as a machine without one.
#include "net/c.h"

// Replaced by the serial layer's start (port list, saved settings, port menu).
bool C_INIT() { return false; }

// Replaced by the lookup over the connection list. An absent layer finds nothing: -1, never 0,
// which would name the first port.
i32 C_INDEX_FROM_NAME(ConstStringPtr) {
  if (!C_INIT()) return -1;
  return -1;
}

C_CON* C_CON_FROM_INDEX(u16) { return nullptr; }

void C_NAME_FROM_INDEX(u16, StringPtr name) {
  if (name) name[0] = 0;
}
