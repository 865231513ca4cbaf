// The run of client messages the device-manager fuzz programs read from one input: a control byte,
// two bytes of length (big-endian, cut to what is left), then that many bytes. Each message goes
// to fn(control, block, size) as a fresh pointer block (NULL when empty); a block that holds a whole
// command header gets the capture id captureOf(control) names (none for 0) at its offset 12, in
// wire order, so that it reaches a device as a client's command would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/mem.h"
#include "framework/tools.h"
#include "server/devman_msg.h"

template <typename Capture, typename Fn>
void FUZZ_FOR_EACH_BLOCK(const uint8_t* data, size_t length, Capture captureOf, Fn fn) {
  size_t at = 0;
  while (at + 3 <= length) {
    const u8 control = data[at];
    size_t n = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > length - at) n = length - at;
    void* block = n ? MEM_COPY_MEM(data + at, u32(n), kMEM_PTR) : nullptr;
    at += n;
    const u32 capture = captureOf(control);
    if (block && capture && n >= sizeof(DEVMAN_CMD)) {
      const u32 wire = M2I_L(capture);
      std::memcpy(static_cast<u8*>(block) + 12, &wire, 4);
    }
    fn(control, block, u32(n));
  }
}
