// Any bytes as a media file on disk, described by the media-file object: the first byte picks the
// file's name and so the reader its extension selects (or, without one, its content). A
// description either fails and leaves the output alone, or answers a valid one of full size.
// Movies are also read whole by the movie toolkit's model, which must stay inside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "media/dff.h"
#include "platform/os_movie.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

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
  // A movie saved by the toolkit: a video track by reference, a time-code track copied in.
  OS_MOVIE mv;
  OS_MOVIE_NEW(gDir + "/seed.mov", 25, &mv);
  size_t v = OS_MOVIE_ADD_TRACK(&mv, FOURCC("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvcp"), 720, 576));
  std::uint32_t ref = OS_MOVIE_ADD_DATAREF(&mv, v, gDir + "/Clip.dv");
  for (int f = 0; f < 3; f++) OS_MOVIE_ADD_REFERENCE(&mv, v, ref, std::uint64_t(f) * 144000, 144000, 1);
  size_t tc = OS_MOVIE_ADD_TRACK(&mv, FOURCC("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(kOS_TMCD_24H, 25, 1, 25));
  const std::uint8_t frame[4] = {0x00, 0x0D, 0xBB, 0xA0};
  OS_MOVIE_ADD_SAMPLE(&mv, tc, frame, 4, 3);
  OS_MOVIE_ADD_EDIT(&mv, v, 3, 0, 0x10000);
  if (OS_MOVIE_SAVE(&mv) == 0) {
    std::ifstream in(gDir + "/seed.mov", std::ios::binary);
    std::vector<std::uint8_t> bytes{0};
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), {});
    FUZZ_SEED("model-movie", bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  char tmpl[] = "/tmp/tavik-fuzz-dff-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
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
  if (data[0] % kNAMES == 0) {
    OS_MOVIE mv;
    if (OS_MOVIE_OPEN(path, &mv) == 0 || !mv.tracks.empty()) {
      for (size_t t = 0; t < mv.tracks.size(); t++) {
        std::uint8_t hmsf[4];
        OS_MOVIE_TIMECODE_AT(&mv, t, 0, hmsf);
        OS_MOVIE_DURATION(&mv);
      }
    }
  }
  std::remove(path.c_str());
  return 0;
}
