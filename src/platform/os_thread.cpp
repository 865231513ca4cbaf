// Host threads and locks. Every semaphore and region lives in a slot of a table that only grows;
// a handle carries the slot's index and its generation, which deletion advances. A stale handle
// therefore finds a slot of another generation and is refused, and a thread still waiting when
// its lock is deleted wakes up and is refused, without either touching freed memory.
#include "platform/os_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

struct OS_TASK {
  std::thread thread;
};

OS_TASK* OS_TASK_CREATE(OS_TASK_PROC fn, void* arg) {
  if (!fn) return nullptr;
  auto* task = new (std::nothrow) OS_TASK;
  if (!task) return nullptr;
  try {
    task->thread = std::thread(fn, arg);
  } catch (...) {
    delete task;
    return nullptr;
  }
  return task;
}

void OS_TASK_JOIN(OS_TASK** task) {
  if (!task || !*task) return;
  if ((*task)->thread.joinable()) (*task)->thread.join();
  delete *task;
  *task = nullptr;
}

void OS_TASK_DETACH(OS_TASK** task) {
  if (!task || !*task) return;
  if ((*task)->thread.joinable()) (*task)->thread.detach();
  delete *task;
  *task = nullptr;
}

void OS_TASK_SLEEP_MS(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

enum class LockKind : std::uint8_t { kSema, kRegion };

struct Slot {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<std::uint32_t> gen{1};   // generation of the lock the slot holds (or last held)
  std::atomic<bool> live{false};
  std::atomic<LockKind> kind{LockKind::kSema};
  // Semaphore, under m.
  std::uint32_t count = 0;             // available counts
  std::uint32_t maximum = 0;           // ceiling
  // Region: taken without m when free (one exchange), so that the common case costs no more
  // than a plain mutex; m and cv serve only the threads that must wait.
  std::atomic<std::uint64_t> owner{0}; // holder's thread number, 0 = free
  std::uint32_t depth = 0;             // touched only by the holder
  std::atomic<std::uint32_t> waiters{0};
};

// A small nonzero number per thread, cheaper to compare than std::thread::id.
std::uint64_t _OS_SELF() {
  static std::atomic<std::uint64_t> next{0};
  thread_local std::uint64_t self = ++next;
  return self;
}

constexpr std::uint32_t kChunkSlots = 256;
constexpr std::uint32_t kMaxChunks = 16384;

std::atomic<Slot*> gChunks[kMaxChunks];
std::atomic<std::uint32_t> gSlotCount{0};  // slots made so far
std::mutex gTableLock;                     // guards growth and the free list
std::vector<std::uint32_t> gFreeSlots;

Slot* _OS_SLOT(OS_LOCK h) {
  std::uint32_t low = std::uint32_t(h);
  if (low == 0) return nullptr;
  std::uint32_t index = low - 1;
  if (index >= gSlotCount.load(std::memory_order_acquire)) return nullptr;
  Slot* chunk = gChunks[index / kChunkSlots].load(std::memory_order_acquire);
  return chunk ? &chunk[index % kChunkSlots] : nullptr;
}

std::uint32_t _OS_GEN(OS_LOCK h) { return std::uint32_t(h >> 32); }

bool _OS_ALIVE(const Slot* s, OS_LOCK h, LockKind kind) {
  return s->live.load(std::memory_order_acquire) && s->gen.load(std::memory_order_acquire) == _OS_GEN(h) &&
         s->kind.load(std::memory_order_relaxed) == kind;
}

// Takes a free slot (or makes one) and answers its index, or -1 when the table is full.
std::int64_t _OS_TAKE_SLOT() {
  std::lock_guard<std::mutex> g(gTableLock);
  if (!gFreeSlots.empty()) {
    std::uint32_t index = gFreeSlots.back();
    gFreeSlots.pop_back();
    return index;
  }
  std::uint32_t index = gSlotCount.load(std::memory_order_relaxed);
  if (index >= kChunkSlots * kMaxChunks) return -1;
  if (index % kChunkSlots == 0) {
    Slot* chunk = new (std::nothrow) Slot[kChunkSlots];
    if (!chunk) return -1;
    gChunks[index / kChunkSlots].store(chunk, std::memory_order_release);
  }
  gSlotCount.store(index + 1, std::memory_order_release);
  return index;
}

OS_LOCK _OS_LOCK_NEW(LockKind kind, std::uint32_t initial, std::uint32_t maximum) {
  std::int64_t index = _OS_TAKE_SLOT();
  if (index < 0) return 0;
  Slot* s = &gChunks[index / kChunkSlots].load(std::memory_order_acquire)[index % kChunkSlots];
  std::lock_guard<std::mutex> g(s->m);
  s->kind.store(kind, std::memory_order_relaxed);
  s->count = initial;
  s->maximum = maximum;
  s->depth = 0;
  s->owner.store(0);
  s->live.store(true, std::memory_order_release);
  return (OS_LOCK(s->gen.load()) << 32) | OS_LOCK(std::uint32_t(index) + 1);
}

}  // namespace

OS_LOCK OS_SEMA_NEW(std::uint32_t initial, std::uint32_t maximum) {
  if (maximum == 0 || initial > maximum) return 0;
  return _OS_LOCK_NEW(LockKind::kSema, initial, maximum);
}

bool OS_SEMA_WAIT(OS_LOCK sema, std::int64_t timeoutUs) {
  Slot* s = _OS_SLOT(sema);
  if (!s) return false;
  std::unique_lock<std::mutex> lk(s->m);
  if (!_OS_ALIVE(s, sema, LockKind::kSema)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs > 0 ? timeoutUs : 0);
  while (s->count == 0) {
    if (timeoutUs == 0) return false;
    if (timeoutUs < 0)
      s->cv.wait(lk);
    else if (s->cv.wait_until(lk, deadline) == std::cv_status::timeout && s->count == 0)
      return false;
    if (!_OS_ALIVE(s, sema, LockKind::kSema)) return false;
  }
  --s->count;
  return true;
}

bool OS_SEMA_SIGNAL(OS_LOCK sema) {
  Slot* s = _OS_SLOT(sema);
  if (!s) return false;
  std::lock_guard<std::mutex> g(s->m);
  if (!_OS_ALIVE(s, sema, LockKind::kSema) || s->count >= s->maximum) return false;
  ++s->count;
  s->cv.notify_one();
  return true;
}

OS_LOCK OS_REGION_NEW() { return _OS_LOCK_NEW(LockKind::kRegion, 0, 0); }

namespace {

// Gives the region up and wakes one waiter when there is one. The store and the load are
// sequentially consistent, pairing with the waiter's increment and exchange: either the waiter's
// exchange sees the region free or this load sees the waiter.
void _OS_REGION_RELEASE(Slot* s, std::uint64_t self, bool holdingM) {
  // Only this thread's hold is given up: a region deleted and made anew is not touched.
  if (!s->owner.compare_exchange_strong(self, 0)) return;
  if (s->waiters.load() > 0) {
    // Passing through m makes sure a waiter between its test and its wait is now waiting.
    if (!holdingM) std::lock_guard<std::mutex> g(s->m);
    s->cv.notify_one();
  }
}

// Takes a free region; a region that was deleted and made anew meanwhile is given back.
bool _OS_REGION_TAKE(Slot* s, OS_LOCK region, std::uint64_t self, bool holdingM) {
  std::uint64_t free = 0;
  if (!s->owner.compare_exchange_strong(free, self)) return false;
  if (!_OS_ALIVE(s, region, LockKind::kRegion)) {
    _OS_REGION_RELEASE(s, self, holdingM);
    return false;
  }
  s->depth = 1;
  return true;
}

}  // namespace

bool OS_REGION_ENTER(OS_LOCK region) {
  Slot* s = _OS_SLOT(region);
  if (!s || !_OS_ALIVE(s, region, LockKind::kRegion)) return false;
  const std::uint64_t self = _OS_SELF();
  if (s->owner.load(std::memory_order_relaxed) == self) {
    ++s->depth;
    return true;
  }
  if (_OS_REGION_TAKE(s, region, self, false)) return true;
  std::unique_lock<std::mutex> lk(s->m);
  ++s->waiters;
  bool taken = false;
  while (_OS_ALIVE(s, region, LockKind::kRegion) && !(taken = _OS_REGION_TAKE(s, region, self, true)))
    s->cv.wait(lk);
  --s->waiters;
  return taken;
}

bool OS_REGION_LEAVE(OS_LOCK region) {
  Slot* s = _OS_SLOT(region);
  if (!s || !_OS_ALIVE(s, region, LockKind::kRegion)) return false;
  const std::uint64_t self = _OS_SELF();
  if (s->owner.load(std::memory_order_relaxed) != self || s->depth == 0) return false;
  if (--s->depth == 0) _OS_REGION_RELEASE(s, self, false);
  return true;
}

void OS_LOCK_DELETE(OS_LOCK lock) {
  Slot* s = _OS_SLOT(lock);
  if (!s) return;
  {
    std::lock_guard<std::mutex> g(s->m);
    if (!s->live.load() || s->gen.load() != _OS_GEN(lock)) return;
    s->live.store(false);
    std::uint32_t next = s->gen.load() + 1;
    s->gen.store(next ? next : 1);  // generation 0 would let a forged handle of 0 << 32 match
    s->count = 0;
    s->cv.notify_all();
  }
  std::lock_guard<std::mutex> g(gTableLock);
  gFreeSlots.push_back(std::uint32_t(lock) - 1);
}

bool OS_LOCK_IS_LIVE(OS_LOCK lock) {
  Slot* s = _OS_SLOT(lock);
  if (!s) return false;
  return s->live.load() && s->gen.load() == _OS_GEN(lock);
}
