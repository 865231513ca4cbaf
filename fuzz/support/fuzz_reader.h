// The fuzz input read a byte at a time, as the programs that play events into windows and dialogs
// take it: every byte past the end reads 0, so a short input is a run whose later choices are all
// the first one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/qv_types.h"

struct FuzzReader {
  const std::uint8_t* p;
  std::size_t n;
  u8 Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  void Fill(void* out, std::size_t size) {
    auto* o = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < size; ++i) o[i] = Byte();
  }
  // A length-prefixed text of at most `most` characters.
  void Name(StringPtr out, u8 most) {
    out[0] = u8(Byte() % (most + 1));
    for (u8 i = 1; i <= out[0]; ++i) out[i] = Byte();
  }
};
