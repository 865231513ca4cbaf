// A program that opens one media file with the movie toolkit, as the server does, and plays it:
// `movie_probe FILE [SECONDS]` opens it, prints its duration, and from SECONDS on (when given)
// reads the picture there and a second of its sound, mixed and extracted; `movie_probe --all FILE`
// reads every sample and extracts all its sound. It is the workload the benchmark measures beside
// ffprobe and ffmpeg, and the one valgrind watches (built without the sanitizers for that).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_movie.h"
#include "platform/os_movie_audio.h"

namespace {

constexpr std::uint32_t T(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint8_t(s[3]);
}

// A second of the movie's sound from 48 kHz frame from on, as the extraction gives it; the
// frames it gave.
std::uint64_t Extract(const OS_MOVIE& m, std::uint64_t from, std::uint64_t frames) {
  OS_MOVIE_AUDIO* ext = nullptr;
  if (OS_MOVIE_AUDIO_BEGIN(&m, nullptr, &ext) != 0) return 0;
  OS_MOVIE_AUDIO_SET_TIME(ext, from, 48000);
  std::vector<std::uint8_t> block(sizeof(OS_AUDIO_BUFFER_LIST) + 48000 * 4);
  std::uint64_t got = 0;
  while (got < frames) {
    auto* list = reinterpret_cast<OS_AUDIO_BUFFER_LIST*>(block.data());
    list->count = 1;
    list->buffers[0] = {2, 48000 * 4, block.data() + sizeof(OS_AUDIO_BUFFER_LIST)};
    std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(48000, frames - got)), flags = 0;
    if (OS_MOVIE_AUDIO_FILL(ext, &n, list, &flags) != 0 || n == 0) break;
    got += n;
    if (flags & kOS_MOVIE_AUDIO_COMPLETE) break;
  }
  OS_MOVIE_AUDIO_END(&ext);
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  const bool all = argc > 2 && std::strcmp(argv[1], "--all") == 0;
  const char* path = all ? argv[2] : argc > 1 ? argv[1] : nullptr;
  if (!path) {
    std::fprintf(stderr, "usage: movie_probe FILE [SECONDS] | movie_probe --all FILE\n");
    return 2;
  }
  OS_MOVIE m;
  const std::int16_t err = OS_MOVIE_OPEN(path, &m);
  if (err != 0) {
    std::fprintf(stderr, "movie_probe: %s does not open (%d)\n", path, err);
    return 1;
  }
  const std::uint64_t duration = OS_MOVIE_DURATION(&m);
  std::printf("duration=%.6f\n", m.timeScale ? double(duration) / m.timeScale : 0.0);
  const double seconds = !all && argc > 2 ? std::atof(argv[2]) : 0;
  for (std::size_t i = 0; i < m.tracks.size(); i++) {
    const OS_MOVIE_TRACK& t = m.tracks[i];
    const std::uint64_t at = std::uint64_t(seconds * t.timeScale);
    std::vector<std::uint8_t> bytes;
    if (all) {
      for (std::size_t k = 0; k < t.samples.size(); k++)
        if (OS_MOVIE_READ_SAMPLE(&m, i, k, &bytes) != 0) return 1;
    } else if (argc > 2 && t.handler == T("vide")) {
      std::size_t k = 0;
      if (!OS_MOVIE_SAMPLE_AT(&t, at, &k) || OS_MOVIE_READ_SAMPLE(&m, i, k, &bytes) != 0) return 1;
      std::printf("picture=%zu bytes\n", bytes.size());
    } else if (argc > 2 && t.handler == T("soun")) {
      std::uint32_t rate = 0;
      if (OS_MOVIE_SOUND_FORMAT(&t, nullptr, nullptr, nullptr, &rate)) {
        OS_MOVIE_MIX_TRACK mix{};
        mix.track = i, mix.volume = 256;
        std::vector<std::int16_t> out(std::size_t(rate) * 2);
        OS_MOVIE_MIX(&m, &mix, 1, 256, std::uint64_t(seconds * rate), rate, rate, out.data());
        std::printf("mixed peak=%u\n", unsigned(std::max(mix.peak[0], mix.peak[1])));
      }
    }
  }
  const std::uint64_t from = std::uint64_t(seconds * 48000);
  const std::uint64_t frames = all ? ~std::uint64_t(0) : argc > 2 ? 48000 : 0;
  if (frames) std::printf("extracted=%llu frames\n", static_cast<unsigned long long>(Extract(m, from, frames)));
  return 0;
}
