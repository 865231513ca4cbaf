// DV frames shown in a window: frames a second of a 720 x 576 DV movie (made by ffmpeg) playing
// into a 720 x 576 element of a window of the window layer, one frame a pass of the movie object's
// idle on a stepped clock (each frame read, decoded by the renderer off-screen and copied into the
// window's port), beside the renderer drawing the same frames off-screen alone. x_renderer is our
// time over the renderer's (1 would be no cost for the window).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/qv_app.h"
#include "framework/smpte.h"
#include "media/qt.h"
#include "media/qt_output.h"
#include "media/qv_qt_gdi.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"
#include "platform/os_sound.h"
#include "support/dv_clip.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_pen.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// The movie from its start, one frame a pass; the count of pictures drawn into the window.
double InTheWindow(QT_MOVIE* m, QVWIND* w) {
  SMPTERec zero{0, 0, 0, 0};
  QT_MOVIE_DO(m, 10, &zero);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  const auto start = std::chrono::steady_clock::now();
  QT_MOVIE_IDLE(m);
  for (int i = 1; i < kDV_CLIP_FRAMES; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
    benchmark::DoNotOptimize(w->view->window->port->pixels.data());
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  u8 still = 1;
  QT_MOVIE_DO(m, 4, &still);
  QT_MOVIE_IDLE(m);
  return took;
}

u32 Hook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

void BM_DvFramesByUpdateMovieIntoAnElement(benchmark::State& state) {
  if (!gMACOS && !_Mac_STARTUP(DV_CLIP_HOME())) std::abort();
  ap.flags &= ~kAP_NO_UI;
  _QV_PEN_INIT();
  _QV_DESKTOP_INIT();
  _QV_VIEW_INIT();
  _QV_WIND_INIT();
  QV_UI_INSTALL(QV_UI_TABLE());
  OS_CLOCK_SET_MANUAL(true);
  OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT);
  SMPTE_SET_FORMAT(kSMPTE_25);
  QT_INIT();
  const std::string clip = DV_CLIP_MAKE();
  OS_MOVIE movie;
  if (OS_MOVIE_OPEN(clip, &movie) != 0 || movie.tracks.size() != 1 || movie.tracks[0].samples.size() != kDV_CLIP_FRAMES)
    std::abort();
  QVQTGDI gdi{};
  if (!QV_QT_GDI_NEW(&gdi, 720, 576, kQVQT_GDI_32BIT, 0, 1)) std::abort();

  QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_PLAIN, Hook, nullptr, 0, nullptr, 0);
  if (!w) std::abort();
  QV_VIEW_SET_SIZE(w->view, 720, 576, 0);
  const QVRECT place{0, 0, 576, 720};
  if (!QV_ELEMENT_ADD(w, kQVELEM_USER, 1, &place, 0, nullptr, 0)) std::abort();
  QV_WIND_SHOW(w);
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(clip, &spec, 0)) std::abort();
  QT_MOVIE* m = QT_MOVIE_OPEN(&spec, 0x1800);
  if (!m || QT_MOVIE_SET_OUTPUT(m, w, 1) != 1) std::abort();
  QT_MOVIE_IDLE(m);
  QVRECT box{};
  QT_MOVIE_GET_PROPERTY(m, 15, &box);
  if (box.right - box.left != 720 || box.bottom - box.top != 576) std::abort();

  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += InTheWindow(m, w);
    theirs += DV_CLIP_RENDER_SECONDS(movie, &gdi);
  }
  const double runs = double(state.iterations());
  state.counters["window_fps"] = kDV_CLIP_FRAMES * runs / ours;
  state.counters["renderer_fps"] = kDV_CLIP_FRAMES * runs / theirs;
  state.counters["x_renderer"] = ours / theirs;
  QT_MOVIE_DISPOSE(&m);
  QV_WIND_KILL(w);
  QV_QT_GDI_DISPOSE(&gdi);
}
BENCHMARK(BM_DvFramesByUpdateMovieIntoAnElement)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
