// Steady traffic through the pools and locks beside plain baselines in the same run: a pooled
// object taken and released against malloc/free of the same size, a block pool against
// malloc/free, and a critical section against std::recursive_mutex. Each benchmark reports the
// ratio of its time to the baseline's as x_plain (below 1 is faster than the baseline).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "framework/mem_obj.h"
#include "framework/mem_pool.h"
#include "framework/qv_async.h"

namespace {

constexpr int kBatch = 1000;

template <typename F>
double _Seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void* gSink = nullptr;

double _MallocFree(std::size_t size) {
  return _Seconds([&] {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(gSink = p);
    std::free(p);
  });
}

void BM_PooledObjectTakeRelease(benchmark::State& state) {
  MEMOBJPOOL pool;
  MEM_OBJ_POOL_CREATE(&pool);
  double ours = 0, plain = 0;
  for (auto _ : state) {
    ours += _Seconds([&] {
      MEMOBJ* o = MEM_OBJ_NEW(&pool, 256, 1);
      benchmark::DoNotOptimize(gSink = o);
      MEM_OBJ_REFCOUNT_DEC(&o);
    });
    plain += _MallocFree(256 + sizeof(MEMOBJ));
  }
  MEM_OBJ_POOL_DISPOSE(&pool);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["x_plain"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_PooledObjectTakeRelease);

void BM_BlockPoolGetFree(benchmark::State& state) {
  MEMPOOL* pool = MEM_POOL_NEW(400, 64, 0);
  double ours = 0, plain = 0;
  for (auto _ : state) {
    ours += _Seconds([&] {
      void* b = MEM_POOL_GET(pool, 0);
      benchmark::DoNotOptimize(gSink = b);
      MEM_POOL_FREE(pool, b);
    });
    plain += _MallocFree(400);
  }
  MEM_POOL_DISPOSE(&pool);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["x_plain"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_BlockPoolGetFree);

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
  QVCRITSECT cs = QV_ASYNC_CRITSECT_CREATE();
  std::recursive_mutex m;
  double ours = 0, plain = 0;
  for (auto _ : state) {
    ours += _Seconds([&] {
      QV_ASYNC_CRITSECT_ENTER(cs);
      QV_ASYNC_CRITSECT_LEAVE(cs);
    });
    plain += _Seconds([&] {
      m.lock();
      m.unlock();
    });
  }
  QV_ASYNC_CRITSECT_DISPOSE(&cs);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["x_plain"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_CriticalSectionEnterLeave);

}  // namespace
