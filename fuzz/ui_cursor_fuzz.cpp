// Cursor resources are outside input: any bytes stored as 'CURS' are read and shown, or refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/res.h"
#include "platform/os_cursor.h"
#include "platform/os_res.h"
#include "support/fuzz_seeds.h"
#include "support/resource_seeds.h"
#include "ui/cu.h"

namespace {

// The program's own cursors.
void MakeSeeds() {
  for (const OS_RESOURCE& r : FUZZ_PROGRAM_RESOURCES({FOURCC("CURS")}, 3))
    FUZZ_SEED(("curs-" + std::to_string(r.id)).c_str(), r.data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  _RES_INIT();
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OS_CURSOR c;
  OS_CURSOR_PARSE(data, size, &c);
  std::vector<std::uint8_t> image = OS_RES_BUILD({{FOURCC("CURS"), 900, std::vector<std::uint8_t>(data, data + size)}});
  OS_RESFILE f = OS_RES_OPEN_MEMORY(image.data(), image.size(), "fuzz");
  CU_SET(900);
  CU_RESET();
  OS_RES_CLOSE(f);
  return 0;
}
