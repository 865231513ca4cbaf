// The movie object's costs: one idle pass over 100 open movies beside the 100 bare toolkit task
// calls (and timeline reads) such a pass cannot do without, and the movie's sound mix in frames
// per second beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "media/qt.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"
#include "support/temp_home.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
constexpr int kMovies = 100;
constexpr u32 kMixFrames = 4800;

// The static initializer runs on the first call only, so the startup and QT_INIT happen once
// however many benchmarks run. The benchmarks reach it before their first toolkit call, either
// directly or through MakeMovie.
std::string Home() {
  static std::string home = [] {
    char tmpl[] = "/tmp/tavik-qt-bench-XXXXXX";
    std::string h = MakeTempHome(tmpl);
    _Mac_STARTUP(h.c_str());
    QT_INIT();
    return h;
  }();
  return home;
}

// A 10 s movie with a picture and one stereo 48 kHz PCM track.
std::string MakeMovie() {
  const std::string path = Home() + "/bench.mov";
  OS_MOVIE m;
  OS_MOVIE_NEW(path, 600, &m);
  // 250 samples of duration 1 at 25 a second make the 10 s; the sound matches with 100 blocks of
  // 4800 frames at 48000.
  size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 720, 576, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 720, 576));
  u8 frame[8] = {};
  for (int i = 0; i < 250; ++i) OS_MOVIE_ADD_SAMPLE(&m, v, frame, sizeof frame, 1);
  size_t a = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
  // Four bytes hold one frame, two channels of 16 bits. With every byte 0x21, a sample reads
  // 0x2121 in either byte order.
  std::vector<u8> block(4 * 4800, 0x21);
  for (int i = 0; i < 100; ++i) OS_MOVIE_ADD_SAMPLE(&m, a, block.data(), u32(block.size()), 4800);
  OS_MOVIE_SAVE(&m);
  return path;
}

void BM_IdlePassOver100Movies(benchmark::State& state) {
  const std::string path = MakeMovie();
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(path, &spec, 0);
  std::vector<QT_MOVIE*> movies;
  for (int i = 0; i < kMovies; ++i) {
    QT_MOVIE* m = QT_MOVIE_OPEN(&spec, 0x800);
    if (!m) {
      state.SkipWithError("the movie did not open");
      return;
    }
    // The request and one idle come before the timed loop, so the work of a movie's first pass is
    // not measured.
    QT_MOVIE_DO(m, 1, nullptr);
    QT_MOVIE_IDLE(m);
    movies.push_back(m);
  }
  for (auto _ : state)
    for (QT_MOVIE* m : movies) benchmark::DoNotOptimize(QT_MOVIE_IDLE(m));
  // An item is one movie's idle, not a pass: 10 iterations count 1000 items, the same unit as in
  // the bare benchmark.
  state.SetItemsProcessed(state.iterations() * kMovies);
  for (QT_MOVIE* m : movies) QT_MOVIE_DISPOSE(&m);
}

void BM_Bare100ToolkitTasks(benchmark::State& state) {
  // Called for its startup alone; the path is not needed here.
  Home();
  std::vector<OS_TIMELINE> timelines(kMovies);
  for (auto& t : timelines) OS_TIMELINE_START(&t, 0, 1.0, 25, 0, 250, false);
  for (auto _ : state)
    for (auto& t : timelines) {
      QT_MOVIES_TASK(nullptr);
      bool done = false;
      benchmark::DoNotOptimize(OS_TIMELINE_TIME(&t, &done));
    }
  state.SetItemsProcessed(state.iterations() * kMovies);
}

void BM_SoundMix(benchmark::State& state) {
  const std::string path = MakeMovie();
  OS_MOVIE m;
  OS_MOVIE_OPEN(path, &m);
  OS_MOVIE_MIX_TRACK t{};
  // MakeMovie adds the picture first, so the sound is track 1, counting from 0.
  t.track = 1;
  t.volume = 256;
  std::vector<std::int16_t> out(kMixFrames * 2);
  u64 from = 0;
  for (auto _ : state) {
    OS_MOVIE_MIX(&m, &t, 1, 256, from, kMixFrames, 48000, out.data());
    // The wrap at 432000 is exactly 90 blocks, so the last one starts at 427200 and ends at
    // 432000. Each mix thus gets a full block, inside the track's 480000 frames.
    from = (from + kMixFrames) % (48000 * 9);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kMixFrames);
}

void BM_PlainCopy(benchmark::State& state) {
  std::vector<u8> in(kMixFrames * 4, 0x21), out(kMixFrames * 4);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy as a dead
    // store.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kMixFrames);
}

}  // namespace

BENCHMARK(BM_IdlePassOver100Movies);
BENCHMARK(BM_Bare100ToolkitTasks);
BENCHMARK(BM_SoundMix);
BENCHMARK(BM_PlainCopy);
