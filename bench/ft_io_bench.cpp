// File I/O speed: a writer that truncates, seeks and appends in small records through a cached
// handle, against the same work done straight on the host's calls; and the pattern scan against
// reading the file whole and searching it with memmem, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "support/temp_home.h"

namespace {

std::string _Dir() {
  static const std::string dir = [] {
    char t[] = "/tmp/tavik-bench-XXXXXX";
    return std::string(MakeTempHome(t));
  }();
  return dir;
}

QVFSSPEC _Spec(const std::string& name) {
  QVFSSPEC s{};
  FT_SPEC_FROM_HOST_PATH(_Dir() + "/" + name, &s, 0);
  return s;
}

constexpr int kRecords = 256;
const char kRecord[24] = "record-of-24-bytes-----";

// Each round: cut the file to nothing, then rewrite it record by record, seeking before each.
void BM_CachedHandleRewrite(benchmark::State& state) {
  QVFSSPEC s = _Spec("cached");
  FTREF* r = nullptr;
  FT_W_OPEN_EXTENDED(&s, 0, 0, &r, 0, 0);
  for (auto _ : state) {
    FT_W_SET_EOF(r, 0);
    for (int i = 0; i < kRecords; ++i) {
      FT_SET_FPOS(r, u64(i) * sizeof kRecord);
      FT_W_WRITEOBJ(r, sizeof kRecord, kRecord);
    }
  }
  FT_W_CLOSE_EXTENDED(&r, 0);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_CachedHandleRewrite);

// Baseline: every truncation and seek goes to the host as it is asked for.
void BM_PlainHostRewrite(benchmark::State& state) {
  std::string path = _Dir() + "/plain";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  for (auto _ : state) {
    if (ftruncate(fd, 0) != 0) state.SkipWithError("ftruncate");
    for (int i = 0; i < kRecords; ++i) {
      lseek(fd, off_t(i) * off_t(sizeof kRecord), SEEK_SET);
      if (write(fd, kRecord, sizeof kRecord) != ssize_t(sizeof kRecord)) state.SkipWithError("write");
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PlainHostRewrite);

constexpr size_t kScanBytes = 4 << 20;
const char kMarker[17] = "<<MARKER-16BYTE>";

const std::string& _ScanFile() {
  static const std::string path = [] {
    std::string p = _Dir() + "/scan";
    std::string data(kScanBytes, '.');
    std::memcpy(&data[kScanBytes - 16], kMarker, 16);
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, data.data(), data.size()) != ssize_t(data.size())) p.clear();
    close(fd);
    return p;
  }();
  return path;
}

// The waiting scan: 25600-byte chunks through the I/O thread, a marker in the last bytes.
void BM_PatternScan(benchmark::State& state) {
  QVFSSPEC s{};
  FT_SPEC_FROM_HOST_PATH(_ScanFile(), &s, 0);
  FTREF* r = nullptr;
  FT_R_OPEN_EXTENDED(&s, &r, 0);
  for (auto _ : state) {
    u64 found = 0;
    if (!FT_ASYNC_PATTERN_SCAN(r, kMarker, 16, &found, nullptr, nullptr)) state.SkipWithError("not found");
    benchmark::DoNotOptimize(found);
  }
  FT_R_CLOSE(&r);
  state.SetBytesProcessed(state.iterations() * i64(kScanBytes));
}
BENCHMARK(BM_PatternScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: read the whole file into memory and search it once.
void BM_PlainReadAndMemmem(benchmark::State& state) {
  std::vector<char> buf(kScanBytes);
  for (auto _ : state) {
    int fd = open(_ScanFile().c_str(), O_RDONLY);
    size_t got = 0;
    while (got < buf.size()) {
      ssize_t n = read(fd, buf.data() + got, buf.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    close(fd);
    benchmark::DoNotOptimize(memmem(buf.data(), got, kMarker, 16));
  }
  state.SetBytesProcessed(state.iterations() * i64(kScanBytes));
}
BENCHMARK(BM_PlainReadAndMemmem)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
