// The stream fabric's push queue: 4 KB blocks queued on one source and delivered by the idle pass
// to 1, 4 and 16 destinations, pushed from the main thread or from a worker, beside the same work
// through a locked std::deque of shared_ptr blocks. x_plain is our time over the baseline's
// (below 1 is faster); allocs counts the queue records and blocks made once warm (0: the steady
// state allocates nothing).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/mem.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"

namespace {

constexpr int kBatch = 100;  // one idle pass delivers at most this many
constexpr u32 kBlock = 4096;

u32 _COUNT_HOOK(u32 message, GvrSocketDescription*, u32, void* data, u32* size, MEMOBJ*, std::uintptr_t refcon,
                const QVT*, u32) {
  if (message == kGVR_MSG_DATA) {
    auto* n = reinterpret_cast<u64*>(refcon);
    *n += *size + static_cast<const u8*>(data)[0];
  }
  return 1;
}

// A worker that runs one batch of pushes each time it is asked.
class Pusher {
 public:
  template <typename F>
  explicit Pusher(F batch) : thread_([this, batch] {
      for (int seen = 0;;) {
        int want;
        while ((want = go_.load(std::memory_order_acquire)) == seen) std::this_thread::yield();
        if (want < 0) return;
        seen = want;
        batch();
        done_.store(seen, std::memory_order_release);
      }
    }) {}
  ~Pusher() {
    go_.store(-1, std::memory_order_release);
    thread_.join();
  }
  void Run() {
    const int n = go_.load() + 1;
    go_.store(n, std::memory_order_release);
    while (done_.load(std::memory_order_acquire) != n) std::this_thread::yield();
  }

 private:
  std::atomic<int> go_{0}, done_{0};
  std::thread thread_;
};

u32 _POOLED(const MEMOBJPOOL& p) { return p.freeCount + p.inUse; }

double _Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The baseline: the same blocks through a locked deque of shared pointers, delivered to the same
// number of destination calls.
struct Plain {
  std::mutex lock;
  std::deque<std::shared_ptr<std::vector<u8>>> queue;
  void (*volatile deliver)(u64*, const u8*, u32) = [](u64* n, const u8* d, u32 s) { *n += s + d[0]; };
  void Push(const std::shared_ptr<std::vector<u8>>& b) {
    std::lock_guard<std::mutex> hold(lock);
    queue.push_back(b);
  }
  void Drain(std::vector<u64>& counters) {
    for (;;) {
      std::shared_ptr<std::vector<u8>> b;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (queue.empty()) return;
        b = std::move(queue.front());
        queue.pop_front();
      }
      for (u64& n : counters) deliver(&n, b->data(), u32(b->size()));
    }
  }
};

void BM_QueuedBlocks(benchmark::State& state) {
  const int destinations = int(state.range(0));
  const bool fromWorker = state.range(1) != 0;
  GvrSocketDescription d{};
  d.dataFormat = FOURCC("radi");
  std::vector<u64> counters(destinations), plainCounters(destinations);
  GVR_SOCKET* src = GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 2, &d, 0, nullptr, 0);
  std::vector<GVR_SOCKET*> dsts;
  for (int i = 0; i < destinations; ++i) {
    dsts.push_back(GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_INPUT, 0, &d, 0, _COUNT_HOOK,
                                       std::uintptr_t(&counters[i])));
    GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, src, dsts.back());
  }
  MEMOBJ* block = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), kBlock, kMEM_PTR);
  auto plainBlock = std::make_shared<std::vector<u8>>(kBlock, u8(1));
  Plain plain;
  auto ours = [&] {
    for (int i = 0; i < kBatch; ++i) GVR_SOCKET_PUSH_DATA(src, nullptr, kBlock, kGVR_PUSH_STD, block);
  };
  auto theirs = [&] {
    for (int i = 0; i < kBatch; ++i) plain.Push(plainBlock);
  };
  std::unique_ptr<Pusher> oursWorker, plainWorker;
  if (fromWorker) {
    oursWorker = std::make_unique<Pusher>(ours);
    plainWorker = std::make_unique<Pusher>(theirs);
  }
  auto runOurs = [&] {
    if (fromWorker)
      oursWorker->Run();
    else
      ours();
    _GVR_IDLE(nullptr);
  };
  auto runPlain = [&] {
    if (fromWorker)
      plainWorker->Run();
    else
      theirs();
    plain.Drain(plainCounters);
  };
  runOurs();  // warm: the pools hold what the steady state needs
  GvrBase* base = _GVR_BASE(false);
  const u32 pooled = _POOLED(base->records) + _POOLED(base->blocks);
  double oursTime = 0, plainTime = 0;
  for (auto _ : state) {
    oursTime += _Seconds(runOurs);
    plainTime += _Seconds(runPlain);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["x_plain"] = plainTime > 0 ? oursTime / plainTime : 0;
  state.counters["allocs"] = double(_POOLED(base->records) + _POOLED(base->blocks) - pooled);
  state.counters["blocks_per_s"] = oursTime > 0 ? double(state.iterations()) * kBatch / oursTime : 0;
  benchmark::DoNotOptimize(counters.data());
  benchmark::DoNotOptimize(plainCounters.data());
  oursWorker.reset();
  plainWorker.reset();
  MEM_OBJ_REFCOUNT_DEC(&block);
  _GVR_KILL();
}
BENCHMARK(BM_QueuedBlocks)
    ->ArgsProduct({{1, 4, 16}, {0, 1}})
    ->ArgNames({"destinations", "worker"});

}  // namespace
