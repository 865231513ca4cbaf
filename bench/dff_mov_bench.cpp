// A 60 s DV movie with sound read out as a DV frame stream, as FireWire play-out reads movies: the
// media-file object opens the movie through the movie layer and reads it a second (25 frames) at
// a time, each frame with the movie's sound muxed into its audio blocks, and writes the frames to
// a raw DV file. Beside it, in the same iteration, ffmpeg does the same job on the same movie
// (`ffmpeg -i clip.mov -c:v copy -c:a pcm_s16le -f dv`); x_ffmpeg is our time over its time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem_obj.h"
#include "framework/qv_async.h"
#include "framework/smpte.h"
#include "media/dff.h"
#include "media/qt.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kFRAMES = 1500;  // 60 s at 25 frames a second
constexpr u32 kREAD = 25;

std::string Home() {
  static std::string home = [] {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    std::string h = MakeTempHome(tmpl);
    _Mac_STARTUP(h.c_str());
    SMPTE_SET_FORMAT(kSMPTE_25);
    QT_INIT();
    return h;
  }();
  return home;
}

// The movie, made once by ffmpeg: PAL DV video and 48 kHz stereo sound.
bool Movie() {
  static const bool made = [] {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return false;
    const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000 -t 60 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le "
                            "-ac 2 -y '" + Home() + "/clip.mov'";
    return std::system(cmd.c_str()) == 0;
  }();
  return made;
}

struct ReadOut {
  int fd;
  u64 at;
  u32 pending;
  bool failed;
};

u32 Hook(DFF*, u32 event, std::uintptr_t a, u32 b, u32, std::uintptr_t, i32 e, std::uintptr_t, std::uintptr_t refcon) {
  auto* r = reinterpret_cast<ReadOut*>(refcon);
  if (event != kDFF_EV_READ) return 0;
  r->pending--;
  if (e || !a || ::pwrite(r->fd, reinterpret_cast<const void*>(a), b, off_t(r->at)) != ssize_t(b)) r->failed = true;
  r->at += b;
  return 0;
}

// Our read-out; false when anything failed.
bool OursOnce() {
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(Home() + "/clip.mov", &spec, 0);
  ReadOut r{::open((Home() + "/ours.dv").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), 0, 0, false};
  DFF* dff = DFF_OPEN(&spec, kDFF_SYNC, Hook, std::uintptr_t(&r));
  if (!dff || r.fd < 0) return false;
  for (u32 f = 0; f < kFRAMES && !r.failed; f += kREAD) {
    r.pending++;
    if (!DFF_READ_SAMPLES(dff, f, 0, kREAD, 0, 0, 0, 0, 0)) r.failed = true;
    while (r.pending && !r.failed) _QV_ASYNC_IDLE(nullptr);
  }
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  ::close(r.fd);
  return !r.failed && r.at == u64(kFRAMES) * 144000;
}

bool FfmpegOnce() {
  const std::string cmd = "ffmpeg -v error -i '" + Home() + "/clip.mov' -c:v copy -c:a pcm_s16le -f dv -y '" + Home() +
                          "/ffmpeg.dv'";
  return std::system(cmd.c_str()) == 0;
}

double Seconds(bool (*run)(), bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = run() && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DvMovieReadOutWithSound(benchmark::State& state) {
  if (!Movie()) {
    state.SkipWithError("ffmpeg is not installed or could not make the movie");
    return;
  }
  double ours = 0, theirs = 0;
  bool ok = true;
  for (auto _ : state) {
    ours += Seconds(OursOnce, &ok);
    state.PauseTiming();
    theirs += Seconds(FfmpegOnce, &ok);
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("a read-out failed");
  state.SetBytesProcessed(i64(state.iterations()) * i64(kFRAMES) * 144000);
  state.counters["x_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_DvMovieReadOutWithSound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
