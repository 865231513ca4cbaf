// Movie files from any bytes drawn by the frame renderer: the file is read into the movie model
// and the picture at a few times (its start, the middle and the end of its first video track) is
// drawn into a small 32-bit, '2vuy' or 'v210' picture (the first byte picks which), so that every
// sample description and sample the file claims goes through the image decoders. Samples larger
// than a megabyte are left out to keep the runs short.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/qv_qt_gdi.h"
#include "platform/os_movie.h"
#include "platform/os_movie_render.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

std::string gDir;

constexpr std::uint32_t T(const char (&s)[5]) { return FOURCC(s); }

// A saved movie of the toolkit's writer: a background image ('rle ') at the back, a 'raw ' picture
// track and, with dv, a DV frame, as bytes of its file.
FuzzBytes _MOVIE(bool dv) {
  const std::string path = gDir + "/seed.mov";
  OS_MOVIE m;
  OS_MOVIE_NEW(path, 25, &m);
  std::vector<std::uint8_t> desc, data;
  if (!QV_QT_BG_IMAGE(kQVQT_BG_COLORBAR, nullptr, 48, 16, &desc, &data)) std::abort();
  const std::size_t bg = OS_MOVIE_ADD_TRACK(&m, T("vide"), 25, 48, 16, desc);
  m.tracks[bg].layer = 31660;
  OS_MOVIE_ADD_SAMPLE(&m, bg, data.data(), std::uint32_t(data.size()), 1);
  OS_MOVIE_ADD_EDIT(&m, bg, 4, 0, 0x4000);
  std::vector<std::uint8_t> raw = OS_MOVIE_VIDEO_DESCRIPTION(T("raw "), 8, 4);
  raw[82] = 0, raw[83] = 24;
  const std::size_t v = OS_MOVIE_ADD_TRACK(&m, T("vide"), 25, 8, 4, raw);
  std::vector<std::uint8_t> frame(8 * 4 * 3, 0x40);
  for (int i = 0; i < 4; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame.data(), std::uint32_t(frame.size()), 1);
  if (dv) {
    OS_IMGPICT pict;
    OS_IMGSETTINGS s{};
    s.codecType = T("dvcp");
    OS_IMGCOMPRESSOR* c = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
    if (!OS_IMGPICT_NEW(&pict, 720, 576, kOS_PICT_32BIT, nullptr, 0, false) ||
        OS_IMGCOMPRESSOR_BEGIN(&s, 720, 576, &c) != kOS_IMG_OK || OS_IMGCOMPRESSOR_FRAME(c, &pict, &bytes, &size) != kOS_IMG_OK)
      std::abort();
    std::vector<std::uint8_t> d;
    OS_IMGCOMPRESSOR_DESCRIPTION(c, &d);
    const std::size_t t = OS_MOVIE_ADD_TRACK(&m, T("vide"), 25, 720, 576, d);
    OS_MOVIE_ADD_SAMPLE(&m, t, bytes, size, 4);
    OS_IMGCOMPRESSOR_END(&c);
    OS_IMGPICT_DISPOSE(&pict);
  }
  if (OS_MOVIE_SAVE(&m) != 0) std::abort();
  return FUZZ_FILE_BYTES(path);
}

void _SEEDS() {
  FuzzBytes a = _MOVIE(false), b = _MOVIE(true);
  FUZZ_SEED("rle-raw-32bit", FUZZ_PREFIXED({0}, a.data(), a.size()));
  FUZZ_SEED("rle-raw-2vuy", FUZZ_PREFIXED({1}, a.data(), a.size()));
  FUZZ_SEED("dv-v210", FUZZ_PREFIXED({2}, b.data(), b.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/tavik-fuzz-render-XXXXXX";
  const char* dir = MakeTempHome(tmpl);
  if (!dir) std::abort();
  gDir = dir;
  FUZZ_SEEDS_RUN(_SEEDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = gDir + "/input.mov";
  if (!FUZZ_PUT_FILE(path, data + 1, size - 1)) return 0;
  OS_MOVIE m;
  const std::int16_t err = OS_MOVIE_OPEN(path, &m);
  if (err != 0 && err != kOS_ERR_MOVIE_UNRESOLVED) return 0;
  // The tables may claim billions of samples at little cost; the sizes are what they hold.
  for (const OS_MOVIE_TRACK& t : m.tracks) {
    if (t.samples.uniform() && t.samples.uniform_size() > (1u << 20)) return 0;
    for (const std::uint32_t size : t.samples.sizes())
      if (size > (1u << 20)) return 0;
  }
  const std::uint16_t kinds[3] = {kOS_PICT_32BIT, kOS_PICT_2VUY, kOS_PICT_V210};
  OS_IMGPICT pict;
  if (!OS_IMGPICT_NEW(&pict, 50, 20, kinds[data[0] % 3], nullptr, 0, false)) std::abort();
  OS_MOVIE_RENDERER* r = nullptr;
  if (OS_MOVIE_RENDERER_BEGIN(&pict, OS_RECT{0, 0, 20, 50}, &r) != kOS_IMG_OK) std::abort();
  const std::int64_t end = std::int64_t(std::min<std::uint64_t>(OS_MOVIE_DURATION(&m), 1u << 30));
  for (std::int64_t at : {std::int64_t(0), end / 2, end > 0 ? end - 1 : 0}) OS_MOVIE_RENDER(r, &m, at, nullptr, 0);
  OS_MOVIE_RENDERER_END(&r);
  OS_IMGPICT_DISPOSE(&pict);
  return 0;
}
