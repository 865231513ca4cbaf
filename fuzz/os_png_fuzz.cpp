// PNG files are outside input: any bytes decode or are refused, never read past their end.
#include <cstddef>
#include <cstdint>

#include "platform/os_png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OS_IMAGE img;
  if (OS_PNG_DECODE(data, size, &img) && img.argb.size() != std::size_t(img.width) * std::size_t(img.height))
    __builtin_trap();
  return 0;
}
