// Reading the runs of messages that several fuzz programs take as input (the writer of such a run
// is FUZZ_PUT_MESSAGE in fuzz_seeds.h): a control byte, two bytes of length, the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/mem.h"

// Reads the next message from `at` on: its control byte and a copy of its bytes in a block the
// caller frees (none for none), the length cut to what the input holds. False at the end.
inline bool FUZZ_NEXT_MESSAGE(const uint8_t* data, size_t length, size_t* at, uint8_t* control, void** block,
                              size_t* size) {
  if (*at + 3 > length) return false;
  *control = data[*at];
  size_t n = size_t(data[*at + 1]) << 8 | data[*at + 2];
  *at += 3;
  if (n > length - *at) n = length - *at;
  *block = n ? MEM_COPY_MEM(data + *at, uint32_t(n), kMEM_PTR) : nullptr;
  if (n && !*block) return false;
  *at += n;
  *size = n;
  return true;
}
