// Recording PAL DV through the wrapper of "DV Wrapped + dual Mono" (0xFF000002): each frame goes
// to the DV file, its two audio channels are split into two AIFF files, and the reference movie
// is saved every second of recording (header interval 1 s on the stepped clock) and at the end.
// Beside it, in the same iteration, the same frames are written raw as 'dvc!' through the same
// media-file object. Neither syncs the essence data: both leave it to the system's cache, as a
// recording does; the movie's saves are the wrapper's own extra work, synced as every movie save is.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/qv_async.h"
#include "framework/qv_fs_file.h"
#include "media/dff.h"
#include "media/dv_std.h"
#include "media/qv_qt.h"
#include "platform/os_clock.h"
#include "support/temp_home.h"

namespace {

constexpr int kFRAMES = 250;  // ten seconds

std::string Home() {
  static std::string home = [] {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    std::string h = MakeTempHome(tmpl);
    _Mac_STARTUP(h.c_str());
    OS_CLOCK_SET_MANUAL(true);
    return h;
  }();
  return home;
}

// PAL frames with 48 kHz stereo audio in their audio blocks.
const std::vector<std::vector<u8>>& Frames() {
  static std::vector<std::vector<u8>> frames = [] {
    std::vector<std::vector<u8>> out;
    for (int n = 0; n < 25; ++n) {
      std::vector<u8> f(kDV_FRAME_625, 0);
      f[0] = 0x1F, f[1] = 0x07, f[3] = 0xBF, f[4] = 0x68, f[5] = 0x78, f[6] = 0x78;
      for (size_t i = 1000; i < f.size(); i += 997) f[i] = u8(n * 31 + i);
      std::vector<u16> s(3840);
      for (size_t i = 0; i < s.size(); i++) s[i] = u16(n * 1000 + i);
      DV_STD_MUX_AUDIO_SAMPLES(f.data(), u32(f.size()), s.data(), 48000u << 16, 2, 16, false, 1920);
      out.push_back(std::move(f));
    }
    return out;
  }();
  return frames;
}

struct Take {
  bool ready = false, failed = false, closed = false;
};

u32 Hook(DFF*, u32 event, std::uintptr_t, u32, u32, std::uintptr_t, i32, std::uintptr_t, std::uintptr_t refcon) {
  auto* t = reinterpret_cast<Take*>(refcon);
  if (event == kDFF_EV_READY) t->ready = true;
  if (event == kDFF_EV_FAILED) t->failed = true;
  if (event == kDFF_EV_CLOSED) t->closed = true;
  return 0;
}

void Pass() {
  _QV_FS_FILE_IDLE(nullptr);
  _QV_ASYNC_IDLE(nullptr);
  _QV_QT_IDLE(nullptr);
}

bool Wait(const bool& flag, const bool& failed) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!flag && !failed) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Pass();
    std::this_thread::yield();
  }
  return flag;
}

// One recording of kFRAMES frames into a new object of the format, driven as a recorder drives
// it: a frame, the clock a frame on, an idle pass.
bool Record(const std::string& name, u32 format) {
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(Home() + "/" + name, &spec, 0);
  Take take;
  DFF* dff = DFF_NEW(&spec, format, 0, Hook, std::uintptr_t(&take));
  if (!dff) return false;
  const u16 interval = 1;  // the header (for the wrapper: the movie) is due every second
  DFF_SET_PROPERTY(dff, FOURCC("upds"), &interval);
  if (!Wait(take.ready, take.failed)) {
    DFF_CLOSE(&dff, 0);
    Wait(take.closed, take.failed);
    return false;
  }
  const auto& frames = Frames();
  bool ok = true;
  for (int i = 0; i < kFRAMES; ++i) {
    const auto& f = frames[size_t(i) % frames.size()];
    ok = DFF_WRITE_VIDEO_SAMPLES(dff, 0, 0, 1, 0, f.data(), u32(f.size()), 0, nullptr, nullptr) && ok;
    OS_CLOCK_ADVANCE_US(40000);
    Pass();
  }
  DFF_CLOSE(&dff, 0);
  bool never = false;
  return Wait(take.closed, never) && ok;
}

double Seconds(const std::string& name, u32 format, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = Record(name, format) && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WrappedDvDualMono(benchmark::State& state) {
  double ours = 0, raw = 0;
  bool ok = true;
  for (auto _ : state) {
    ours += Seconds("Clip.mov", 0xFF000002u, &ok);
    state.PauseTiming();
    raw += Seconds("Raw.dv", FOURCC("dvc!"), &ok);
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("a recording failed");
  state.SetItemsProcessed(i64(state.iterations()) * kFRAMES);
  state.counters["raw_fps"] = raw > 0 ? double(state.iterations()) * kFRAMES / raw : 0;
  state.counters["x_raw"] = raw > 0 ? ours / raw : 0;
}
BENCHMARK(BM_WrappedDvDualMono)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
