// Cursor resources are outside input: any bytes stored as 'CURS' are read and shown, or refused.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/res.h"
#include "platform/os_cursor.h"
#include "platform/os_res.h"
#include "ui/cu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = _RES_INIT() || true;
  (void)once;
  OS_CURSOR c;
  OS_CURSOR_PARSE(data, size, &c);
  std::vector<std::uint8_t> image = OS_RES_BUILD({{FOURCC("CURS"), 900, std::vector<std::uint8_t>(data, data + size)}});
  OS_RESFILE f = OS_RES_OPEN_MEMORY(image.data(), image.size(), "fuzz");
  CU_SET(900);
  CU_RESET();
  OS_RES_CLOSE(f);
  return 0;
}
