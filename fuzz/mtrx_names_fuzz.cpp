// Any bytes as a Rudodud names file, read for random counts: only a file of exactly the length
// the counts ask for is taken, and no name may run past its record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "routers/mtrx.h"
#include "support/framework_start.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  FUZZ_FRAMEWORK_START();  // links the framework the same way as the other programs
  const u16 layers = u16(1 + data[0] % 4), inputs = u16(1 + data[1] % 8), outputs = u16(1 + data[2] % 8);
  std::vector<MtrxNameRecord> table(size_t(layers) * (inputs + outputs + 1));
  if (_MTRX_NAMES_FROM_BYTES(data + 3, size - 3, layers, inputs, outputs, table.data())) {
    for (u16 l = 1; l <= layers; ++l)
      for (u16 i = 0; i <= inputs; ++i)
        for (u16 o = 0; o <= outputs; ++o) {
          MtrxNameRecord* r = MTRX_GET_NAME(table.data(), l, i, o, layers, inputs, outputs);
          if (r && r->name[0] > 33) __builtin_trap();
        }
  }
  return 0;
}
