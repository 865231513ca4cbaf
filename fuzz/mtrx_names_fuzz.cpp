// Any bytes as a Rudodud names file, read for random counts: only a file of exactly the length
// the counts ask for is taken, and no name may run past its record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "routers/mtrx.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/tagged_seed.h"
#include <tuple>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/qv_app.h"

namespace {
void IgnoreEvents(MtrxDevice*, u16, i16, i16, i16, i16, u32, void*) {}
}  // namespace

// Seeds: names files as a starting device writes its default names, for a few sizes, behind the
// three size bytes that ask for exactly that file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN([] {
    for (const auto& [layers, inputs, outputs] : {std::tuple<u16, u16, u16>{1, 4, 2}, {2, 8, 8}, {4, 3, 5}}) {
      MtrxSettings s;
      MTRX_DEFAULT_PREFS(&s);
      s.protocol = kMTRX_LOCAL;
      s.layers = layers;
      s.inputs = inputs;
      s.outputs = outputs;
      MtrxDevice* d = MTRX_NEW(nullptr, &s, IgnoreEvents, nullptr);
      if (!d) continue;
      QVFSSPEC spec{};
      std::string path;
      if (FT_GET_SYSTEM_PATH(2, &spec, ap.settingsFolder)) {
        _MTRX_NAMES_FILE(&d->settings, spec.name);
        if (FT_SPEC_TO_HOST_PATH(&spec, &path))
          FUZZ_SEED(("names-" + std::to_string(layers) + "x" + std::to_string(inputs) + "x" + std::to_string(outputs)).c_str(),
                    FUZZ_PREFIXED({u8(layers - 1), u8(inputs - 1), u8(outputs - 1)}, FUZZ_FILE_BYTES(path)));
      }
      MTRX_DISPOSE(&d);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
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
