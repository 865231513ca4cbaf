// A 100-frame DV clip (PAL 720 x 576, ffmpeg's test pattern) in the benchmark's own temporary home,
// and the frame renderer's pass over every frame of it off-screen: the figure the movie benchmarks
// put their own paths beside.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "media/qv_qt_gdi.h"
#include "platform/os_movie.h"
#include "support/temp_home.h"

constexpr int kDV_CLIP_FRAMES = 100;

inline const char* DV_CLIP_HOME() {
  static char tmpl[] = "/tmp/tavik-bench-XXXXXX";
  static const char* home = MakeTempHome(tmpl);
  return home;
}

inline std::string DV_CLIP_MAKE() {
  const std::string clip = std::string(DV_CLIP_HOME()) + "/clip.mov";
  const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                          std::to_string(kDV_CLIP_FRAMES) + " -c:v dvvideo -pix_fmt yuv420p -y '" + clip + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return clip;
}

// Seconds the renderer takes to draw every frame of the movie's one track off-screen.
inline double DV_CLIP_RENDER_SECONDS(const OS_MOVIE& movie, QVQTGDI* gdi) {
  const OS_MOVIE_TRACK& t = movie.tracks[0];
  const auto start = std::chrono::steady_clock::now();
  u64 media = 0;
  for (const OS_MOVIE_SAMPLE& s : t.samples) {
    const i64 at = i64(media * movie.timeScale / t.timeScale);
    if (!QV_QT_GDI_DRAW_MODEL(gdi, &movie, at, nullptr, nullptr, 0)) std::abort();
    benchmark::DoNotOptimize(gdi->world.surface->pixels.data());
    media += s.duration;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
