// DV frames drawn off-screen: frames a second of a 720 x 576 DV movie (made by ffmpeg) drawn frame
// by frame into a 32-bit off-screen context by the movie toolkit's renderer (each frame's sample
// read from the file, decoded, converted and scaled bilinear, in one thread), beside the ffmpeg
// program decoding the same movie into 32-bit pixels (bgra) in one thread with the same scaler.
// x_ffmpeg is our time over ffmpeg's (below 1 is faster); ffmpeg's time includes its start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "framework/mac.h"
#include "media/qv_qt_gdi.h"
#include "platform/os_movie.h"
#include "support/command_time.h"
#include "support/dv_clip.h"

namespace {

double ThroughFfmpeg(const std::string& clip) {
  const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + clip +
                          "' -sws_flags bilinear -f rawvideo -pix_fmt bgra -threads 1 -y /dev/null";
  return BENCH_COMMAND_SECONDS(cmd);
}

void BM_DvFramesOffScreen(benchmark::State& state) {
  if (!gMACOS && !_Mac_STARTUP(DV_CLIP_HOME())) std::abort();
  const std::string clip = DV_CLIP_MAKE();
  OS_MOVIE movie;
  if (OS_MOVIE_OPEN(clip, &movie) != 0 || movie.tracks.size() != 1 || movie.tracks[0].samples.size() != kDV_CLIP_FRAMES)
    std::abort();
  QVQTGDI gdi{};
  if (!QV_QT_GDI_NEW(&gdi, 720, 576, kQVQT_GDI_32BIT, 0, 1)) std::abort();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += DV_CLIP_RENDER_SECONDS(movie, &gdi);
    theirs += ThroughFfmpeg(clip);
  }
  const double runs = double(state.iterations());
  state.counters["render_fps"] = kDV_CLIP_FRAMES * runs / ours;
  state.counters["ffmpeg_fps"] = kDV_CLIP_FRAMES * runs / theirs;
  state.counters["x_ffmpeg"] = ours / theirs;
  QV_QT_GDI_DISPOSE(&gdi);
}
BENCHMARK(BM_DvFramesOffScreen)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
