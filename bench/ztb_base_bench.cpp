// What durability costs: one write job storing one record, run to its end through the scheduler,
// on a durable base (its files flushed to stable storage when the job ends) and on the same base
// with durability off; beside them the plain host calls for the same work (one pwrite, with and
// without fdatasync), in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/ztb_base.h"
#include "db/ztb_disk.h"
#include "db/ztb_idx.h"
#include "db/ztb_job.h"
#include "framework/ft_file.h"
#include "framework/mac.h"
#include "support/temp_home.h"

namespace {

std::string _Home() {
  static const std::string dir = [] {
    char t[] = "/tmp/tavik-bench-XXXXXX";
    std::string d = MakeTempHome(t);
    _Mac_STARTUP(d.c_str());
    return d;
  }();
  return dir;
}

u8 _INSERT(ZTBJOB* job) {
  u32 n = 0;
  if (_ZTB_DISK_SAVE_RECORD(job->table, job->records, &n, 1)) {
    for (ZTBINDEX* i = job->table->indexes; i; i = i->next) _ZTB_IDX_INSERT(i, job->records, n, 0, 0, 0, 1);
  }
  _ZTB_JOB_FINISH(job);
  return 1;
}

ZTBBASE* _Base(const char* name) {
  QVFSSPEC home{};
  FT_SPEC_FROM_HOST_PATH(_Home(), &home, 1);
  Str255 n, t, f;
  QV_PSTR_FROM_C(n, name);
  QV_PSTR_FROM_C(t, "T");
  QV_PSTR_FROM_C(f, "Name");
  ZTBBASE* base = ZTB_BASE_NEW(&home, n, FOURCC("BNCH"));
  ZTB_BASE_TABLE_CREATE_BEGIN(base, t, FOURCC("TabT"));
  ZTB_BASE_TABLE_CREATE_FIELD(base, FOURCC("TabT"), FOURCC("Name"), f, kZTB_FT_STR63, 0, 0);
  ZTB_BASE_TABLE_CREATE_END(base, FOURCC("TabT"));
  ZTB_BASE_MOUNT(base);
  return base;
}

void _RunWrites(benchmark::State& state, u8 durable) {
  ZTBBASE* base = _Base(durable ? "Durable" : "Volatile");
  ZTB_BASE_SET_DURABLE(base, durable);
  ZTBTABLE* table = _ZTB_BASE_TABLE_FIND(base, FOURCC("TabT"));
  std::vector<u8> record(table->stored.recordSize, 0);
  record[kZTB_RECHEADER_FILLED] = 1;
  u32 id = 1;
  for (auto _ : state) {
    std::memcpy(record.data(), &id, 4);
    id++;
    ZTBJOB* job = _ZTB_JOB_CREATE(base, FOURCC("TabT"), kZTB_JOB_INSERT);
    job->executor = _INSERT;
    job->records = record.data();
    job->count = 1;
    while (!ZTB_JOB_CUE_EMPTY(base)) _ZTB_JOB_IDLE_ALL(base);
  }
  state.SetItemsProcessed(state.iterations());
  ZTB_BASE_KILL(&base);
}

void BM_WriteJobDurable(benchmark::State& state) { _RunWrites(state, 1); }
BENCHMARK(BM_WriteJobDurable)->Unit(benchmark::kMicrosecond);

void BM_WriteJobNotDurable(benchmark::State& state) { _RunWrites(state, 0); }
BENCHMARK(BM_WriteJobNotDurable)->Unit(benchmark::kMicrosecond);

// The baseline: the record's bytes appended with one host call, flushed or not.
void _RunPlain(benchmark::State& state, bool flush) {
  std::string path = _Home() + (flush ? "/plain-flushed.dat" : "/plain.dat");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  std::vector<u8> record(64 + 25 + 1, 1);
  off_t at = 44;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pwrite(fd, record.data(), record.size(), at));
    at += off_t(record.size());
    if (flush) fdatasync(fd);
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}

void BM_PlainWriteFlushed(benchmark::State& state) { _RunPlain(state, true); }
BENCHMARK(BM_PlainWriteFlushed)->Unit(benchmark::kMicrosecond);

void BM_PlainWrite(benchmark::State& state) { _RunPlain(state, false); }
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
