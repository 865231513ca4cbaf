// The appearance, behaviour and older " Look" settings files are outside input: any bytes stored
// as one of them are read, brought into range and applied without harm.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/smpte.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

// The default records and an older combined record, each behind the byte that picks its file.
void MakeSeeds() {
  QVAPPEARANCE a;
  QVBEHAVIOR b;
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_PRESET(&a, 9);
  QV_APBE_BEHA_DEFAULT(&b);
  FUZZ_SEED("appearance", FUZZ_PREFIXED({0}, &a, sizeof a));
  FUZZ_SEED("behavior", FUZZ_PREFIXED({1}, &b, sizeof b));
  std::uint8_t old[kQVAPBE_OLD_SIZE] = {};
  old[24] = 1;
  old[26] = 9;
  old[28] = 12;
  old[30] = 6;
  std::memcpy(old + 31, "Geneva", 6);
  old[162] = 86;
  FUZZ_SEED("look", FUZZ_PREFIXED({2}, old, sizeof old));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the file; the rest is its content.
  if (size == 0) return 0;
  static const char* const kNames[3] = {"Appearance", "Behavior", " Look"};  // the fuzz program has no name
  const char* name = kNames[data[0] % 3];
  FT_PREFS_WRITE_C(data + 1, size - 1, name);
  QVAPPEARANCE a;
  QVBEHAVIOR b;
  QV_APBE_APPE_DEFAULT(&a);
  QV_APBE_BEHA_DEFAULT(&b);
  QV_APBE_READ(&a, &b);
  QV_APBE_BEHA_APPLY(&b);
  QV_APBE_APPE_APPLY(&a);
  FT_PREFS_WRITE_C(nullptr, 0, name);
  FT_PREFS_WRITE_C(nullptr, 0, "Appearance");
  FT_PREFS_WRITE_C(nullptr, 0, "Behavior");
  return 0;
}
