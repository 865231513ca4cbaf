// Any bytes as the records of a MAV-70 file-system image: the reader must stay inside the image and
// inside each record, and every name it hands out must fit its entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recorders/vtr/vtr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The records start 0x210000 bytes into the image; the fuzzer's bytes are what follows.
  std::vector<u8> image(0x210000 + size);
  std::memcpy(image.data() + 0x210000, data, size);
  std::vector<VtrFileEntry> entries;
  if (!_VTR_RS422E_MAV_FS_PARSE(image.data(), image.size(), &entries)) abort();
  if (entries.size() > size / 144) abort();
  for (const auto& e : entries)
    if (e.name[0] > 63) abort();
  return 0;
}
