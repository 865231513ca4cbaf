// Recording throughput of the media-file object: 256 audio writes of 64 KB from pooled blocks
// (queued on the file's worker, reported on the main thread, closed with the final header pass)
// beside 256 plain pwrite calls of the same bytes to the same kind of file. Neither syncs: both
// leave the data to the system's cache, as a recording does until it closes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/mem_obj.h"
#include "media/dff.h"
#include "support/temp_home.h"

namespace {

constexpr u32 kBlock = 64 * 1024;
constexpr int kWrites = 256;

std::string Home() {
  static std::string home = [] {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    std::string h = MakeTempHome(tmpl);
    _Mac_STARTUP(h.c_str());
    return h;
  }();
  return home;
}

void BM_DffAudioWrites64K(benchmark::State& state) {
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(Home() + "/take.data", &spec, 0);
  MEMOBJPOOL pool;
  MEM_OBJ_POOL_CREATE(&pool);
  MEMOBJ* block = MEM_OBJ_NEW(&pool, kBlock, 0);
  std::memset(MEM_OBJ_GET_BASE(block), 0x5A, kBlock);
  for (auto _ : state) {
    DFF* dff = DFF_NEW(&spec, FOURCC("DATA"), kDFF_SYNC, nullptr, 0);
    if (!dff) {
      state.SkipWithError("create failed");
      break;
    }
    for (int i = 0; i < kWrites; ++i)
      if (!DFF_WRITE_AUDIO_SAMPLES(dff, nullptr, kBlock, 0, block, 0, nullptr)) state.SkipWithError("write refused");
    DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  }
  MEM_OBJ_REFCOUNT_DEC(&block);
  MEM_OBJ_POOL_DISPOSE(&pool);
  state.SetBytesProcessed(state.iterations() * int64_t(kBlock) * kWrites);
}
BENCHMARK(BM_DffAudioWrites64K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainPwrite64K(benchmark::State& state) {
  const std::string path = Home() + "/plain.data";
  std::vector<char> data(kBlock, 0x5A);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    off_t pos = 0;
    for (int i = 0; i < kWrites; ++i) pos += ::pwrite(fd, data.data(), kBlock, pos);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kBlock) * kWrites);
}
BENCHMARK(BM_PlainPwrite64K)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
