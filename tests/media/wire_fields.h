// Checks of a record in its wire form: the big-endian number at each listed offset.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>

#include "framework/qv_types.h"

struct WireField {
  std::size_t offset;
  int bytes;  // 1 to 4
  u32 value;
};

inline u32 BigEndianAt(const void* record, std::size_t offset, int bytes) {
  const u8* p = static_cast<const u8*>(record) + offset;
  u32 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

inline void ExpectWire(const void* record, std::initializer_list<WireField> fields) {
  for (const WireField& w : fields)
    EXPECT_EQ(BigEndianAt(record, w.offset, w.bytes), w.value) << "offset " << w.offset;
}
