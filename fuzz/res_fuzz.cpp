// The resource file and the records read from it are outside input: the file layout, stored item
// lists and string lists must never read past their bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/mem.h"
#include "framework/res.h"
#include "platform/os_res.h"
#include "support/resource_seeds.h"

// Seeds: the program's resource file as compiled, and its string lists, item lists, dialogs and
// settings records one by one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN([] {
    FUZZ_SEED("program-resources", FUZZ_PROGRAM_RESOURCE_FILE());
    for (const OS_RESOURCE& r : FUZZ_PROGRAM_RESOURCES(
             {FOURCC("STR#"), FOURCC("DITL"), FOURCC("DLOG"), FOURCC("GSSB"), FOURCC("cicn"), FOURCC("PICT")}, 3))
      FUZZ_SEED(FUZZ_RESOURCE_NAME(r).c_str(), r.data);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<OS_RESOURCE> list;
  OS_RES_PARSE(data, size, &list);
  QVDITEM* items = MAC_READ_DITL(data, std::uint32_t(size));
  MEM_DISPOSE_PTR(&items);
  // The same bytes as a string list, an icon and a picture of an image that holds them.
  std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<std::uint8_t> image = OS_RES_BUILD({{FOURCC("STR#"), 1, bytes}, {FOURCC("cicn"), 1, bytes},
                                                  {FOURCC("PICT"), 1, bytes}, {FOURCC("DLOG"), 1, bytes},
                                                  {FOURCC("GSSB"), 1, bytes}});
  OS_RESFILE f = OS_RES_OPEN_MEMORY(image.data(), image.size(), "fuzz");
  Str255 s;
  for (i16 i = 1; i <= 300; ++i) GET_IND_STRING(s, 1, i);
  QVCICON* icon = GETCICON(1);
  DISPOSECICON(icon);
  void* pict = GETPICTURE(1);
  QVRECT frame{};
  GETPICTURE_BOX(pict, &frame);
  DISPOSEPICTURE(pict);
  DISPOSE_RESOURCE(GET_RESOURCE(FOURCC("DLOG"), 1));
  DISPOSE_RESOURCE(GET_RESOURCE(FOURCC("GSSB"), 1));
  OS_RES_CLOSE(f);
  return 0;
}
