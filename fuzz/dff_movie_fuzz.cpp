// Any bytes as a movie file to the walk behind DFF_DESCRIBE: every atom size must be checked
// against its container and the file, so no read leaves the file and the walk always ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/dff.h"

namespace {

struct File {
  const uint8_t* data;
  size_t size;
};

u32 Read(u64 offset, void* buffer, u32 count, void* refcon) {
  const File* f = static_cast<const File*>(refcon);
  if (offset > f->size) abort();  // the walk asked past the end it was told
  const u32 n = u32(std::min<u64>(count, f->size - offset));
  std::memcpy(buffer, f->data + offset, n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  File f{data, size};
  DATADESCRIPTION d;
  if (_DFF_MOVIE_DESCRIBE(Read, size, &f, &d) && d.dataFormat != FOURCC("movi")) abort();
  return 0;
}
