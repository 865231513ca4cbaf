// Any bytes as a movie file to the walk behind DFF_DESCRIBE: every atom size must be checked
// against its container and the file, so no read leaves the file and the walk always ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/dff.h"
#include "support/fuzz_seeds.h"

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

void Be(FuzzBytes& b, u64 v, int bytes) {
  for (int s = (bytes - 1) * 8; s >= 0; s -= 8) b.push_back(u8(v >> s));
}

FuzzBytes Atom(const char* type, const FuzzBytes& body) {
  FuzzBytes a;
  Be(a, 8 + body.size(), 4);
  a.insert(a.end(), type, type + 4);
  a.insert(a.end(), body.begin(), body.end());
  return a;
}

// Seeds: a movie whose header follows its media data, in both header versions.
void MakeSeeds() {
  for (u8 version = 0; version < 2; ++version) {
    FuzzBytes mvhd{version, 0, 0, 0};
    const int wide = version ? 8 : 4;
    Be(mvhd, 0, wide), Be(mvhd, 0, wide), Be(mvhd, 600, 4), Be(mvhd, 6000, wide);
    mvhd.resize(mvhd.size() + 80, 0);
    FuzzBytes file = Atom("ftyp", FuzzBytes(8, 'q'));
    const FuzzBytes mdat = Atom("mdat", FuzzBytes(16, 0));
    const FuzzBytes moov = Atom("moov", Atom("mvhd", mvhd));
    file.insert(file.end(), mdat.begin(), mdat.end());
    file.insert(file.end(), moov.begin(), moov.end());
    FUZZ_SEED(version ? "movie-v1" : "movie-v0", file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(MakeSeeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  File f{data, size};
  DATADESCRIPTION d;
  if (_DFF_MOVIE_DESCRIBE(Read, size, &f, &d) && d.dataFormat != FOURCC("movi")) abort();
  return 0;
}
