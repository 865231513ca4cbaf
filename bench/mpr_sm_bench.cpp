// Play on a sound player: from MPR_CONTROL (Play on an open clip) to the first sample of the clip
// reaching the null sink, beside the sound layer's own SM_START to the first sample on the same
// clip; p50 and p99 in microseconds and their ratio. Both run the idle passes the application's
// loop runs (the player system's, then the sound layer's) until the sink takes the first buffer,
// then stop and rewind the clip for the next round.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/sound_files.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/smpte.h"
#include "media/sm.h"
#include "platform/os_sound.h"
#include "players/mpr.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kPLAYER = 81;
constexpr int kROUNDS = 200;

std::atomic<bool> gStarted{false};
void _STARTED() { gStarted = true; }

u64 _NOW_NS() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return u64(t.tv_sec) * 1000000000ull + u64(t.tv_nsec);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

u32 gClipRef = 0;
double gMprP50 = 0;  // of the player's run, for the ratio the baseline prints
u32 _DONE(u32, i32 error, u16 cmd, u32 clipRef, void*, u32, u32) {
  if (cmd == kMPR_OPEN_PLAY && !error) gClipRef = clipRef;
  return 0;
}

struct Setup {
  std::string home;
  QVFSSPEC file{};
  CLIPSPEC clip{};
};

const Setup& Started() {
  static Setup s = [] {
    Setup out;
    char tmpl[] = "/tmp/tavik-mpr-sm-bench-XXXXXX";
    out.home = MakeTempHome(tmpl);
    _Mac_STARTUP(out.home.c_str());
    SMPTE_SET_FORMAT(kSMPTE_25);
    SM_INIT();
    const sound_files::Bytes wave = sound_files::MakeWave({.rate = 44100, .dataBytes = 2 * 44100 * 4});
    std::ofstream(out.home + "/tone.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wave.data()), std::streamsize(wave.size()));
    FT_SPEC_FROM_HOST_PATH(out.home + "/tone.wav", &out.file, 0);
    DEVSETUP setup{};
    setup.type = kMPR_SM;
    QV_PSTR_FROM_C(setup.name, "Sound : Null");
    setup.deviceId = kPLAYER;
    FT_PREFS_WRITE(&setup, sizeof setup, kMPR_SETUP_FILE, nullptr, 10, nullptr);
    MPR_INIT_EXT(0, 0);
    out.clip.flags = kCLIPSPEC_NAME_FILE;
    QV_PSTR_FROM_C(out.clip.name, "tone.wav");
    return out;
  }();
  return s;
}

// Idle passes until the sink took the first buffer; false after 2 s without it.
bool _UNTIL_STARTED(bool players) {
  const u64 deadline = _NOW_NS() + 2000000000ull;
  while (!gStarted) {
    if (_NOW_NS() > deadline) return false;
    if (players) _MPR_IDLE(nullptr);
    _SM_IDLE(nullptr);
  }
  return true;
}

// Rounds of start (timed to the first sample at the sink) and reset; the microseconds of each.
template <typename START, typename RESET>
std::vector<double> _ROUNDS(benchmark::State& state, bool players, START start, RESET reset) {
  std::vector<double> us;
  OS_SOUND_SET_START_PROBE(_STARTED);
  for (auto _ : state) {
    for (int r = 0; r < kROUNDS; ++r) {
      gStarted = false;
      const u64 t0 = _NOW_NS();
      start();
      if (!_UNTIL_STARTED(players)) {
        state.SkipWithError("no sample reached the sink");
        break;
      }
      us.push_back(double(_NOW_NS() - t0) / 1000.0);
      reset();
      for (int i = 0; i < 4; ++i) {
        if (players) _MPR_IDLE(nullptr);
        _SM_IDLE(nullptr);
      }
    }
  }
  OS_SOUND_SET_START_PROBE(nullptr);
  state.counters["p50_us"] = Percentile(us, 0.50);
  state.counters["p99_us"] = Percentile(us, 0.99);
  state.counters["rounds"] = double(us.size());
  return us;
}

void BM_MprPlayToFirstSample(benchmark::State& state) {
  const Setup& s = Started();
  gClipRef = 0;
  MPR_CONTROL(kPLAYER, kMPR_OPEN_PLAY, 0, &s.clip, nullptr, _DONE, 0);
  for (int i = 0; i < 50 && !gClipRef; ++i) _MPR_IDLE(nullptr);
  if (!gClipRef) {
    state.SkipWithError("the clip did not open");
    return;
  }
  const f32 speed = 100;
  const CLIPSELECTION start{};
  const std::vector<double> us = _ROUNDS(
      state, true, [&] { MPR_CONTROL(kPLAYER, kMPR_PLAY, gClipRef, &speed, nullptr, nullptr, 0); },
      [&] {
        MPR_CONTROL(kPLAYER, kMPR_STOP, gClipRef, nullptr, nullptr, nullptr, 0);
        MPR_CONTROL(kPLAYER, kMPR_REW, gClipRef, &start, nullptr, nullptr, 0);
      });
  gMprP50 = Percentile(us, 0.50);
  MPR_CONTROL(kPLAYER, kMPR_CLOSE_PLAY, gClipRef, nullptr, nullptr, nullptr, 0);
  for (int i = 0; i < 4; ++i) _MPR_IDLE(nullptr);
}
BENCHMARK(BM_MprPlayToFirstSample)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmStartToFirstSampleBaseline(benchmark::State& state) {
  const Setup& s = Started();
  SM_CLIP* clip = SM_OPEN(&s.file, 2, 0, 0, nullptr, nullptr);
  if (!clip) {
    state.SkipWithError("the clip did not open");
    return;
  }
  const std::vector<double> us = _ROUNDS(state, false, [&] { SM_START(clip); }, [&] {
    SM_STOP(clip);
    SM_REW(clip);
  });
  SM_CLOSE(&clip);
  const double p50 = Percentile(us, 0.50);
  if (gMprP50 > 0 && p50 > 0) state.counters["player_over_layer_p50"] = gMprP50 / p50;
}
BENCHMARK(BM_SmStartToFirstSampleBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
