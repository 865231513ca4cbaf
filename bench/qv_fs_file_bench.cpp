// The cost of a log line through a file object: 1000 asynchronous 80-byte writes that copy their
// data (recycled job records, a worker thread, reporting on the main thread) beside 1000 plain
// pwrite calls on the same kind of file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/ft_file.h"
#include "framework/mac.h"
#include "framework/qv_fs_file.h"
#include "support/temp_home.h"

namespace {

constexpr int kLines = 1000;
// 80 characters, as a typical message-log line.
const char kLine[] = "17122026 11:33:26:12.007 - Clips [-43] - file missing in MPR                   \r";
static_assert(sizeof kLine == 81);

std::string Home() {
  static std::string home = [] {
    char tmpl[] = "/tmp/tavik-bench-XXXXXX";
    std::string h = MakeTempHome(tmpl);
    _Mac_STARTUP(h.c_str());
    return h;
  }();
  return home;
}

void BM_FileObjectLines1000(benchmark::State& state) {
  QVFSSPEC spec{};
  FT_SPEC_FROM_HOST_PATH(Home() + "/object.txt", &spec, 0);
  QVFSFILE* f = nullptr;
  if (!QV_FS_FILE_OPEN(&spec, kQV_FSFILE_WRITE, nullptr, nullptr, &f)) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) QV_FS_FILE_WRITE(f, kLine, 80, 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_COPY, 0);
    QV_FS_FILE_FINISH_IO(f);
    QV_FS_FILE_SET_PROPERTY(f, kQV_FSFILE_PROP_LENGTH, nullptr, 0);
    QV_FS_FILE_SET_PROPERTY(f, kQV_FSFILE_PROP_POSITION, nullptr, 0);
  }
  QV_FS_FILE_CLOSE(&f, 0);
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_FileObjectLines1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainPwriteLines1000(benchmark::State& state) {
  int fd = ::open((Home() + "/plain.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  for (auto _ : state) {
    off_t pos = 0;
    for (int i = 0; i < kLines; ++i) pos += ::pwrite(fd, kLine, 80, pos);
    if (::ftruncate(fd, 0) != 0) state.SkipWithError("truncate failed");
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PlainPwriteLines1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
