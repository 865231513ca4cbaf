// Any bytes as the records of a MAV-70 file-system image: the reader must stay inside the image and
// inside each record, and every name it hands out must fit its entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recorders/vtr/vtr.h"
#include <cstring>

#include "recorders/vtr/vtr_rs422.h"
#include "support/fuzz_seeds.h"

// Seeds: file-system records as a MAV-70 keeps them - used records in either byte order with a
// name and the out point in the 9-pin time-code bytes, and an unused one between them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    FuzzBytes v;
    const char* names[] = {"Clip 0", "", "News 19h take 2"};
    for (int i = 0; i < 3; ++i) {
      u8 r[144]{};
      if (i == 0) r[3] = 1;
      if (i == 2) r[0] = 1;
      std::memcpy(r + 4, names[i], std::strlen(names[i]));
      _VTR_RS422_TC2BUF(SMPTERec{0, u8(i), 30, 12}, r + 76);
      v.insert(v.end(), r, r + sizeof r);
    }
    FUZZ_SEED("records", v);
  });
  return 0;
}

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
