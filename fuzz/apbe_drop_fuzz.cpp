// Appearance records dropped on the settings editor's colours page come from any drag: a drop is
// taken only when it is one whole record, then brought within the checks a stored record gets and
// applied as the editor would on OK.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/qv_apbe.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "ui/qv_apbe_edit.h"

namespace {

// The default record, two presets and a record one byte short.
void MakeSeeds() {
  QVAPPEARANCE a;
  QV_APBE_APPE_DEFAULT(&a);
  FUZZ_SEED("default", &a, sizeof a);
  QV_APBE_PRESET(&a, 7);
  FUZZ_SEED("preset7", &a, sizeof a);
  QV_APBE_PRESET(&a, 9);
  FUZZ_SEED("preset9", &a, sizeof a);
  FUZZ_SEED("short", &a, sizeof a - 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QVAPPEARANCE a;
  const bool taken = _QV_APBE_TAKE_DROP(data, std::uint32_t(size), &a);
  if (taken != (size == sizeof(QVAPPEARANCE))) std::abort();
  if (!taken) return 0;
  for (const auto& name : a.fontNames)
    if (name[0] > 63) std::abort();
  if (a.style < 1 || a.style > 6) std::abort();
  QV_APBE_APPE_APPLY(&a);
  return 0;
}
