// How late the null sink reports a buffer played: 200 buffers of 5 ms (220 frames at 44100 Hz),
// each started from the last one's completion, the lateness being the completion's time less the
// buffer's start plus its length; the same on an ALSA `file` PCM over `null` (the channel's
// writer feeding the device as it plays); beside clock_nanosleep(TIMER_ABSTIME) to the same due
// times.
#include <benchmark/benchmark.h>
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/os_alsa.h"
#include "platform/os_sound.h"
#include "support/alsa_config.h"
#include "support/latency.h"

namespace {

constexpr int kBuffers = 200;
constexpr std::uint32_t kFrames = 220;
constexpr std::uint32_t kHz = 44100;
constexpr double kLengthUs = 1e6 * kFrames / kHz;

std::uint64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::uint64_t(t.tv_sec) * 1000000u + std::uint64_t(t.tv_nsec) / 1000u;
}

struct Chain {
  OS_SOUND_CHANNEL* channel = nullptr;
  OS_SOUND_BUFFER buffer{};
  std::vector<double>* late = nullptr;
  std::uint64_t started = 0;
  int left = 0;
  std::mutex m;
  std::condition_variable done;

  static void Done(OS_SOUND_CHANNEL* c, void* refcon) {
    auto* chain = static_cast<Chain*>(refcon);
    const std::uint64_t now = NowUs();
    chain->late->push_back(double(now) - (double(chain->started) + kLengthUs));
    std::lock_guard<std::mutex> lock(chain->m);
    if (--chain->left > 0) {
      chain->started = NowUs();
      OS_SOUND_PLAY(c, &chain->buffer);
    } else {
      chain->done.notify_all();
    }
  }
};

void ChainLateness(benchmark::State& state, const std::string& device) {
  std::vector<std::int16_t> silence(kFrames * 2, 0);
  std::vector<double> late;
  Chain chain;
  chain.channel = OS_SOUND_CHANNEL_NEW(device);
  if (!chain.channel) {
    state.SkipWithError("no such device");
    return;
  }
  chain.buffer = OS_SOUND_BUFFER{silence.data(), kFrames, 2, 16, kHz << 16, kOS_SOUND_SOWT, Chain::Done, &chain};
  chain.late = &late;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(chain.m);
    chain.left = kBuffers;
    chain.started = NowUs();
    OS_SOUND_PLAY(chain.channel, &chain.buffer);
    chain.done.wait(lock, [&] { return chain.left == 0; });
  }
  OS_SOUND_CHANNEL_DISPOSE(&chain.channel);
  BENCH_REPORT_LATENCY(state, late);
}

void BM_NullSinkLateness(benchmark::State& state) { ChainLateness(state, ""); }
BENCHMARK(BM_NullSinkLateness)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AlsaFileNullLateness(benchmark::State& state) {
  static TestAlsaConfig* config = new TestAlsaConfig();  // kept for the run: ALSA reads it once
  OS_SOUND_RESET_DEVICES();
  OS_ALSA_SCAN();
  ChainLateness(state, "tfile");
  OS_SOUND_RESET_DEVICES();
  config->Clear();
}
BENCHMARK(BM_AlsaFileNullLateness)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainNanosleepLateness(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    for (int i = 0; i < kBuffers; ++i) {
      const std::uint64_t start = NowUs();
      const std::uint64_t due = start + std::uint64_t(kLengthUs);
      timespec ts{time_t(due / 1000000u), long(due % 1000000u) * 1000};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      late.push_back(double(NowUs()) - (double(start) + kLengthUs));
    }
  }
  BENCH_REPORT_LATENCY(state, late);
}
BENCHMARK(BM_PlainNanosleepLateness)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
