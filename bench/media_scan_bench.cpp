// The MP3 frame scanner's full walk (every frame header read through a file object, the first
// frame found by its six headers in a row, the tag read) over a 20 MB file, in MB/s, beside a
// plain read of the same file in the scanner's largest piece; both from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "media/media.h"
#include "support/ratio.h"
#include "support/temp_home.h"

namespace {

constexpr unsigned kFrames = 50000;  // of 417 bytes: 20.85 MB, 21 minutes at 128 kbit/s
constexpr unsigned kPiece = 1024 * 1024;  // the scanner's largest read

const std::string& File() {
  static std::string path = [] {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    std::string home = MakeTempHome(tmpl);
    _Mac_STARTUP(home.c_str());
    std::string p = home + "/walk.mp3";
    std::vector<char> frame(417, 0x11);
    frame[0] = char(0xFF), frame[1] = char(0xFB), frame[2] = char(0x90), frame[3] = 0;
    std::ofstream out(p, std::ios::binary);
    for (unsigned i = 0; i < kFrames; ++i) out.write(frame.data(), std::streamsize(frame.size()));
    return p;
  }();
  return path;
}

u64 Size() { return u64(kFrames) * 417; }

bool _Walk() {
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(File(), &spec, 0);
  MEDIA_SCAN* s = MEDIA_SCAN_OPEN(&spec, kMEDIA_SCAN_READ_ONLY);
  u32 frames = 0;
  if (s) MEDIA_SCAN_GET_PROPERTY(s, kMEDIA_SCAN_FRAMES, &frames);
  MEDIA_SCAN_CLOSE(s);
  return frames == kFrames;
}

bool _PlainRead() {
  const int fd = ::open(File().c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> piece(kPiece);
  u64 total = 0;
  for (ssize_t n; (n = ::pread(fd, piece.data(), kPiece, off_t(total))) > 0;) total += u64(n);
  ::close(fd);
  return total == Size();
}

void BM_Mp3FullWalk(benchmark::State& state) {
  if (!_Walk()) {
    state.SkipWithError("the walk did not count every frame");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(_Walk());
  state.SetBytesProcessed(i64(state.iterations() * Size()));
  state.counters["x_baseline"] = BENCH_RATIO(_Walk, _PlainRead, 10);
}
BENCHMARK(BM_Mp3FullWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(_PlainRead());
  state.SetBytesProcessed(i64(state.iterations() * Size()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
