// The appearance, behaviour and older " Look" settings files are outside input: any bytes stored
// as one of them are read, brought into range and applied without harm.
#include <cstddef>
#include <cstdint>

#include "framework/ft_prefs.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/smpte.h"
#include "support/framework_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FUZZ_FRAMEWORK_START();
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
