// Any bytes as a file's resource stream: the map is parsed whole or refused whole, and a map that
// parses is written again and must parse to the same resources.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/os_resfork.h"
#include "support/fuzz_seeds.h"

namespace {

// Seeds: maps written by the map's own writer - strings with names, a sound, fades.
void _SEEDS() {
  std::vector<OS_RESFORK_ENTRY> entries = {
      {0x53545220u /* 'STR ' */, 1001, 0, "Rate", {7, '2', '2', '2', '5', '4', '.', '5'}},
      {0x736E6420u /* 'snd ' */, 128, 0, "", std::vector<std::uint8_t>(300, 0x42)},
      {0x46414445u /* 'FADE' */, 128, 0, "Fades", {1, 2, 3, 4}},
      {0x46414445u, 129, 0x20, "", {}},
  };
  std::vector<std::uint8_t> bytes;
  if (OS_RESFORK_BUILD(entries, &bytes)) FUZZ_SEED("map", bytes);
  if (OS_RESFORK_BUILD({}, &bytes)) FUZZ_SEED("empty-map", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<OS_RESFORK_ENTRY> entries;
  if (!OS_RESFORK_PARSE(bytes.data(), bytes.size(), &entries)) {
    if (!entries.empty()) __builtin_trap();  // refused whole
    return 0;
  }
  std::vector<std::uint8_t> again;
  if (!OS_RESFORK_BUILD(entries, &again)) return 0;
  std::vector<OS_RESFORK_ENTRY> back;
  if (!OS_RESFORK_PARSE(again.data(), again.size(), &back) || back.size() != entries.size()) __builtin_trap();
  // The writer keeps one list per type, so a map naming a type twice comes back grouped.
  auto byType = [](const OS_RESFORK_ENTRY& a, const OS_RESFORK_ENTRY& b) { return a.type < b.type; };
  std::stable_sort(entries.begin(), entries.end(), byType);
  std::stable_sort(back.begin(), back.end(), byType);
  for (size_t i = 0; i < back.size(); i++)
    if (back[i].type != entries[i].type || back[i].id != entries[i].id || back[i].data != entries[i].data ||
        back[i].name != entries[i].name)
      __builtin_trap();
  return 0;
}
