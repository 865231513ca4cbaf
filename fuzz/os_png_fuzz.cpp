// PNG files are outside input: any bytes decode or are refused, never read past their end.
#include <cstddef>
#include <cstdint>

#include "platform/os_png.h"
#include "support/fuzz_seeds.h"

// Seeds: small images as the program's own encoder writes them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    for (int size : {1, 7, 32}) {
      OS_IMAGE img;
      img.width = size;
      img.height = size + 1;
      for (int i = 0; i < img.width * img.height; ++i) img.argb.push_back(0xFF000000u | std::uint32_t(i * 2654435761u));
      std::vector<std::uint8_t> png;
      if (OS_PNG_ENCODE(img, &png)) FUZZ_SEED(("image-" + std::to_string(size)).c_str(), png);
    }
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OS_IMAGE img;
  if (OS_PNG_DECODE(data, size, &img) && img.argb.size() != std::size_t(img.width) * std::size_t(img.height))
    __builtin_trap();
  return 0;
}
