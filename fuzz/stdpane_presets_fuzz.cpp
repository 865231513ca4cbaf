// Any bytes as the time-slot editor's presets record: only whole presets are taken (a tail shorter
// than a preset is left out), a record without one gives the three built-in presets, and every
// name taken keeps at most 35 characters. The list is forgotten after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/qv_stdpane.h"
#include "framework/qvs.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

FuzzBytes ListBytes() {
  u32 count = 0;
  const QVSTDPANEPRESET* p = _QV_STDPANE_PRESETS(&count);
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return FuzzBytes(b, b + count * sizeof(QVSTDPANEPRESET));
}

void MakeSeeds() {
  _QV_STDPANE_PRESETS_PARSE(nullptr, 0);
  FuzzBytes builtIns = ListBytes();
  FUZZ_SEED("built-ins", builtIns);
  // one preset of a bounded schedule with a full-length name, and the same with a torn tail
  QVSTDPANEPRESET one{};
  one.name[0] = 35;
  std::memset(one.name + 1, 'N', 35);
  QVS_INIT(&one.schedule);
  one.schedule.start = QVT{8, 0, 0, 0, 160000};
  one.schedule.end = QVT{18, 0, 0, 0, 160100};
  one.schedule.flags = 0x21;
  const auto* b = reinterpret_cast<const uint8_t*>(&one);
  FUZZ_SEED("one", b, sizeof one);
  FuzzBytes torn(builtIns);
  torn.insert(torn.end(), b, b + sizeof one / 2);
  FUZZ_SEED("torn", torn);
  _QV_STDPANE_PRESETS_FORGET();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!_QV_STDPANE_PRESETS_PARSE(data, size)) abort();
  u32 count = 0;
  const QVSTDPANEPRESET* p = _QV_STDPANE_PRESETS(&count);
  const std::size_t whole = size / sizeof(QVSTDPANEPRESET);
  if (count != (whole ? whole : 3u)) abort();
  for (u32 i = 0; i < count; ++i) {
    if (p[i].name[0] > 35) abort();
    if (whole && std::memcmp(&p[i].schedule, data + i * sizeof(QVSTDPANEPRESET) + 36, sizeof(QVS)) != 0) abort();
  }
  _QV_STDPANE_PRESETS_FORGET();
  return 0;
}
