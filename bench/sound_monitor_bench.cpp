// The "Sound Monitor"'s cost: a frame's idle pass of the sound layer with 18 clips playing (each on
// its own null output, looping a second of sound read from disk in blocks), the monitor open with
// all 18 panes filled, then the window layer's idle (the monitor's loads, every pane's name, lamp,
// meters and position bar); beside the same pass as under --no-ui, where there is no monitor and
// no window idle. x_baseline is our time over the baseline's, sampled back to back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/sound_files.h"
#include "controls/n_controls.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/mac.h"
#include "framework/smpte.h"
#include "media/sm.h"
#include "media/sm_clip.h"
#include "media/sm_moni.h"
#include "platform/os_files.h"
#include "platform/os_sound.h"
#include "support/ratio.h"
#include "support/temp_home.h"
#include "support/window_layer.h"
#include "ui/qv_ui.h"
#include "ui/qv_wind.h"

namespace {

constexpr int kCLIPS = 18;

struct Monitor {
  std::vector<SM_CLIP*> clips;
};

Monitor& _M() {
  static Monitor m = [] {
    Monitor x;
    char t[] = "/tmp/tavik-smmoni-XXXXXX";
    const std::string dir = MakeTempHome(t);
    _Mac_STARTUP(dir.c_str());
    BENCH_WINDOW_LAYER_UP();
    N_CONTROLS_INSTALL();
    QV_UI_INSTALL(QV_UI_TABLE());
    SMPTE_SET_FORMAT(kSMPTE_25);
    if (SM_INIT() != 1) std::abort();
    _SM_MONI_OPEN();
    if (!sm_internal::gSM->monitor) std::abort();
    QV_WIND_SHOW(static_cast<QVWIND*>(sm_internal::gSM->monitor));
    for (int i = 0; i < kCLIPS; ++i) {
      const std::string output = "Null " + std::to_string(i);
      if (!OS_SOUND_ADD_DEVICE(output, kOS_SOUND_NULL)) std::abort();
      sound_files::Aiff a;
      a.rate = 44100;
      a.frames = 44100;
      a.samples.resize(size_t(a.frames) * 4);
      for (size_t s = 0; s < a.samples.size(); ++s) a.samples[s] = u8(s * 7 + size_t(i));
      const sound_files::Bytes b = sound_files::MakeAiff(a);
      const std::string path = dir + "/Clip " + std::to_string(i) + ".aif";
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
      QVFSSPEC spec{};
      if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) std::abort();
      SM_CLIP* c = SM_OPEN(&spec, 2, i16(i + 2), 0, nullptr, nullptr);
      if (!c) std::abort();
      SM_SET_SELECTION_AF(c, 0, 44100, 0, 0, 30000, 1);  // loops for hours
      SM_START(c);
      x.clips.push_back(c);
    }
    for (SM_CLIP* s : sm_internal::gSM->monitorSlots)
      if (!s) std::abort();
    return x;
  }();
  return m;
}

void _SoundIdle() {
  OS_IO_DRAIN();
  _FT_ASYNC_CHECK();
  _SM_IDLE(nullptr);
}
void _WithMonitor() {
  _SoundIdle();
  _QV_WIND_IDLE_ALL();
  benchmark::ClobberMemory();
}
void _NoUi() {
  _SoundIdle();
  benchmark::ClobberMemory();
}

void BM_SoundIdle18ClipsNoUi(benchmark::State& state) {
  _M();
  for (auto _ : state) _NoUi();
}
void BM_SoundIdle18ClipsWithMonitor(benchmark::State& state) {
  _M();
  for (auto _ : state) _WithMonitor();
  state.counters["x_baseline"] = BENCH_RATIO(_WithMonitor, _NoUi, 600);
}

BENCHMARK(BM_SoundIdle18ClipsNoUi);
BENCHMARK(BM_SoundIdle18ClipsWithMonitor);

}  // namespace
