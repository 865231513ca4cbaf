// CD read-out rate: the whole of a CD image of 10 tracks of 30 s (5 minutes, 22500 sectors) read
// through the drive layer's paranoia reader, beside the cd-paranoia program reading the same image
// to a raw file (the work includes its start and the file it writes). Sectors a second, and the
// multiple of real time (75 sectors a second).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_cdrom.h"
#include "support/cd_image.h"
#include "support/temp_home.h"

namespace {

struct Image {
  std::string dir;
  CdImage* image = nullptr;
  Image() {
    char tmpl[] = "/tmp/tavik-cd-bench-XXXXXX";
    dir = MakeTempHome(tmpl) ? tmpl : "/tmp";
    image = new CdImage(dir, std::vector<double>(10, 1000.0), 30);
  }
  ~Image() {
    delete image;
    RemoveTempHome(dir);
  }
};
Image& TheImage() {
  static Image image;
  return image;
}
constexpr int kSECTORS = 10 * 30 * 75;

void BM_DriveLayerReadOut(benchmark::State& state) {
  OS_CDROM_SET_IMAGES({TheImage().image->cue});
  OS_CDROM* cd = OS_CDROM_OPEN(TheImage().image->cue);
  OS_CDROM_TOC toc;
  if (!cd || !OS_CDROM_DISC(cd, &toc)) {
    state.SkipWithError("the image does not open");
    return;
  }
  std::vector<std::uint8_t> buffer(std::size_t(75) * CdImage::kSECTOR);
  for (auto _ : state) {
    for (int at = 0; at < kSECTORS; at += 75)
      if (OS_CDROM_READ(cd, at, 75, buffer.data()) != 75) state.SkipWithError("short read");
  }
  OS_CDROM_CLOSE(cd);
  state.counters["sectors/s"] = benchmark::Counter(double(kSECTORS), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x real time"] = benchmark::Counter(double(kSECTORS) / 75, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DriveLayerReadOut)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CdParanoiaReadOut(benchmark::State& state) {
  const std::string out = TheImage().dir + "/out.raw";
  const std::string command = "cd-paranoia -q -d '" + TheImage().image->cue + "' -r -- 1- '" + out + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cd-paranoia failed (make deps installs it)");
      break;
    }
  }
  state.counters["sectors/s"] = benchmark::Counter(double(kSECTORS), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x real time"] = benchmark::Counter(double(kSECTORS) / 75, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CdParanoiaReadOut)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
