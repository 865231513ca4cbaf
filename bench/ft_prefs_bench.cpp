// Settings-record write speed: the whole-record replacement of the settings store beside the same
// atomic recipe written by hand on the host's calls (a temporary beside the file, written and
// flushed, renamed over the file, the folder flushed), in the same run. The store also gives the
// temporary the record's type and creator, one attribute write more. An unflushed write in place
// is shown as the floor, the cost of the bytes alone with none of the safety.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "support/temp_home.h"

namespace {

constexpr std::size_t kRecord = 1416;  // the behaviour settings, the largest framework record

std::string _Dir() {
  static const std::string dir = [] {
    char t[] = "/tmp/tavik-bench-XXXXXX";
    return std::string(MakeTempHome(t));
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

// Baseline: the recipe by hand.
void BM_AtomicReplaceByHand(benchmark::State& state) {
  const std::string path = _Dir() + "/hand.intel", temp = path + ".new";
  for (auto _ : state) {
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, _Data().data(), kRecord) != ssize_t(kRecord)) state.SkipWithError("write");
    if (fsync(fd) != 0) state.SkipWithError("fsync");
    close(fd);
    if (rename(temp.c_str(), path.c_str()) != 0) state.SkipWithError("rename");
    int dir = open(_Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) state.SkipWithError("folder fsync");
    close(dir);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtomicReplaceByHand)->UseRealTime();

// The floor: truncate and write in place, no flush.
void BM_UnflushedWriteInPlaceFloor(benchmark::State& state) {
  const std::string path = _Dir() + "/plain.intel";
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, _Data().data(), kRecord) != ssize_t(kRecord)) state.SkipWithError("write");
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnflushedWriteInPlaceFloor)->UseRealTime();

}  // namespace
