// Settings-record write speed: the whole-record replacement (temporary, flush, rename, folder
// flush) against writing the same bytes in place on the host's calls, with and without a flush,
// in the same run. The flushed in-place write is the fair baseline: it is as durable, but a crash
// can still cut it in half.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"

namespace {

constexpr std::size_t kRecord = 1416;  // the behaviour settings, the largest framework record

std::string _Dir() {
  static const std::string dir = [] {
    char t[] = "/tmp/tavik-bench-XXXXXX";
    return std::string(mkdtemp(t));
  }();
  return dir;
}

const std::vector<u8>& _Data() {
  static const std::vector<u8> d(kRecord, 0x5A);
  return d;
}

void BM_RecordReplacedWhole(benchmark::State& state) {
  QVFSSPEC folder{};
  FT_SPEC_FROM_HOST_PATH(_Dir(), &folder, 1);
  Str255 name;
  QV_PSTR_FROM_C(name, "Behavior");
  for (auto _ : state)
    if (!FT_PREFS_WRITE(_Data().data(), kRecord, name, nullptr, 2, &folder)) state.SkipWithError("write");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordReplacedWhole)->UseRealTime();

void _InPlace(benchmark::State& state, bool flush) {
  const std::string path = _Dir() + (flush ? "/flushed.intel" : "/plain.intel");
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, _Data().data(), kRecord) != ssize_t(kRecord)) state.SkipWithError("write");
    if (flush && fsync(fd) != 0) state.SkipWithError("fsync");
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

// Baselines: truncate and write in place, flushed (as durable) and not (as the old write was).
void BM_InPlaceFlushed(benchmark::State& state) { _InPlace(state, true); }
void BM_InPlaceUnflushed(benchmark::State& state) { _InPlace(state, false); }
BENCHMARK(BM_InPlaceFlushed)->UseRealTime();
BENCHMARK(BM_InPlaceUnflushed)->UseRealTime();

}  // namespace
