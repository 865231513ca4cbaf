// Any bytes as a media file on disk, described by the media-file object: the first byte picks the
// file's name and so the reader its extension selects (or, without one, its content). A
// description either fails and leaves the output alone, or answers a valid one of full size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "media/dff.h"
#include "platform/os_movie.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"

namespace {

std::string gDir;
const char* const kNames[] = {"clip.mov", "clip.wav", "clip.aif", "clip.dv", "clip.mpg", "clip.avi", "clip.ldv",
                              "clip", "clip.tga"};
constexpr std::size_t kNAMES = sizeof kNames / sizeof kNames[0];

// Seeds: a movie made with the toolkit's atom writer, a WAVE and an AIFF header, a LEITCH head.
void _SEEDS() {
  std::vector<std::uint8_t> m{0};
  size_t moov = OS_ATOM_BEGIN(&m, FOURCC("moov"));
  size_t mvhd = OS_ATOM_BEGIN(&m, FOURCC("mvhd"));
  OS_PUT32(&m, 0), OS_PUT32(&m, 0), OS_PUT32(&m, 0), OS_PUT32(&m, 600), OS_PUT32(&m, 6000);
  m.insert(m.end(), 80, 0);
  OS_ATOM_END(&m, mvhd);
  OS_ATOM_END(&m, moov);
  FUZZ_SEED("movie", m);
  const std::string wave = std::string("\x01RIFF\x24\0\0\0WAVEfmt ", 17) + std::string(32, '\0');
  FUZZ_SEED("wave", wave.data(), wave.size());
  const std::string aiff = std::string("\x07" "FORM\0\0\0\x2e" "AIFFCOMM", 17) + std::string(32, '\0');
  FUZZ_SEED("aiff", aiff.data(), aiff.size());
  const std::string leitch = "\x07LEITCH" + std::string(64, '\0');
  FUZZ_SEED("leitch", leitch.data(), leitch.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  char tmpl[] = "/tmp/tavik-fuzz-dff-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) std::abort();
  gDir = dir;
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string path = gDir + "/" + kNames[data[0] % kNAMES];
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) std::abort();
  DATADESCRIPTION d;
  std::memset(&d, 0xA5, sizeof d);
  if (DFF_DESCRIBE(&spec, 0, &d) && (d.size != kDFF_DESC_SIZE || d.dataFormat == 0)) __builtin_trap();
  std::remove(path.c_str());
  return 0;
}
