// Any bytes as a movie walked by our own movie reader with its movie information and data
// references resolved: every entry of a data-reference atom is checked against what is left of
// the atom, aliases are parsed with every length checked and resolve only beside the movie, and
// the description is either refused and left alone or valid and whole. Beside the movie lie two
// media files, so that aliases in the input can find something.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "media/dff.h"
#include "platform/os_movie.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "../tests/support/long_media.h"
#include "support/temp_home.h"

namespace {

std::string gDir;
QVFSSPEC gMovie;

struct Input {
  const uint8_t* data;
  size_t size;
};

u32 _READ(u64 offset, void* buffer, u32 count, void* refcon) {
  const auto* in = static_cast<const Input*>(refcon);
  if (offset >= in->size) return 0;
  const size_t n = std::min<size_t>(count, in->size - size_t(offset));
  std::memcpy(buffer, in->data + offset, n);
  return u32(n);
}

// Seeds: movies saved by the toolkit whose tracks refer to the files beside them by alias, with
// sound, time code and a track that refers to two files.
void _SEEDS() {
  OS_MOVIE mv;
  OS_MOVIE_NEW(gDir + "/seed.mov", 25, &mv);
  const size_t v = OS_MOVIE_ADD_TRACK(&mv, FOURCC("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(FOURCC("dvcp"), 720, 576));
  const u32 ref = OS_MOVIE_ADD_DATAREF(&mv, v, gDir + "/Clip.dv");
  for (int f = 0; f < 3; f++) OS_MOVIE_ADD_REFERENCE(&mv, v, ref, u64(f) * 144000, 144000, 1);
  const size_t s = OS_MOVIE_ADD_TRACK(&mv, FOURCC("soun"), 48000, 0, 0,
                                      OS_MOVIE_SOUND_DESCRIPTION(FOURCC("twos"), 2, 16, 48000u << 16));
  const u32 a = OS_MOVIE_ADD_DATAREF(&mv, s, gDir + "/Clip1.aif");
  OS_MOVIE_ADD_DATAREF(&mv, s, gDir + "/Clip.dv");
  OS_MOVIE_ADD_REFERENCE(&mv, s, a, 0, 5760, 1440);
  const size_t tc = OS_MOVIE_ADD_TRACK(&mv, FOURCC("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(kOS_TMCD_24H, 25, 1, 25));
  const std::uint8_t frame[4] = {0x00, 0x0D, 0xBB, 0xA0};
  OS_MOVIE_ADD_SAMPLE(&mv, tc, frame, 4, 3);
  OS_MOVIE_ADD_EDIT(&mv, v, 3, 0, 0x10000);
  if (OS_MOVIE_SAVE(&mv) != 0) std::abort();
  std::ifstream in(gDir + "/seed.mov", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  FUZZ_SEED("references", bytes);
  // Long tables: two hours of DV beside sound of a sample per frame, only the file's head up to
  // the end of its 'moov' (the media data is sparse and not read).
  const std::string path = gDir + "/long.mov";
  if (!LONG_QUICKTIME_MOVIE(path, 7200)) std::abort();
  std::vector<std::uint8_t> head(1u << 20);
  std::ifstream lin(path, std::ios::binary);
  lin.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(std::size_t(lin.gcount()));
  const OS_ATOM_SOURCE src = OS_ATOM_MEMORY(head.data(), head.size());
  OS_ATOM at;
  std::uint64_t end = 0;
  for (std::uint64_t pos = 0; OS_ATOM_AT(&src, pos, head.size(), &at) && at.type != FOURCC("free"); pos += at.size)
    end = at.offset + at.size;
  head.resize(std::size_t(end));
  FUZZ_SEED("two-hours-one-byte-samples", head);
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_FRAMEWORK_START();
  char tmpl[] = "/tmp/tavik-fuzz-mov-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir) std::abort();
  char* real = realpath(dir, nullptr);
  if (!real) std::abort();
  gDir = real;
  std::free(real);
  for (const char* f : {"/Clip.dv", "/Clip1.aif"}) std::ofstream(gDir + f) << "media";
  if (!FT_SPEC_FROM_HOST_PATH(gDir + "/movie.mov", &gMovie, 0)) std::abort();
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  DATADESCRIPTION d;
  std::memset(&d, 0xA5, sizeof d);
  DFF_MOV_INFO info;
  const bool ok = _DFF_MOV_PARSE(_READ, size, &in, &gMovie, &d, &info, true);
  if (ok && (d.size != kDFF_DESC_SIZE || d.dataFormat != FOURCC("movi"))) __builtin_trap();
  if (!ok && d.size != i16(0xA5A5)) __builtin_trap();
  // Whatever an alias names, only files beside the movie are found.
  for (const QVFSSPEC& f : info.files) {
    std::string path;
    if (!FT_SPEC_TO_HOST_PATH(&f, &path) || path.rfind(gDir + "/", 0) != 0) __builtin_trap();
  }
  return 0;
}
