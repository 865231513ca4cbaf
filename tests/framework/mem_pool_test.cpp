// Block pools: block size, first-in first-out reuse, zeroing, the idle trim and threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "framework/mem.h"
#include "framework/mem_pool.h"
#include "framework/qv_core.h"
#include "framework/qv_timer.h"
#include "platform/os_clock.h"

namespace {

// Runs the pools on a manual clock, so that ten quiet seconds pass without waiting, and destroys
// the core after each test so that no hooks carry over.
class MemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OS_CLOCK_SET_MANUAL(true);
    QV_TIMERS_IDLE();  // as every hook yield does: marks are made from the cached tick
  }
  void TearDown() override {
    _QV_CORE_DESTROY();
    OS_CLOCK_SET_MANUAL(false);
  }
  static void Advance(u32 seconds) {
    OS_CLOCK_ADVANCE_US(u64(seconds) * 1000000);
    // Moving the clock is not enough: the cached tick has to be refreshed before the pool can see
    // the new time.
    QV_TIMERS_IDLE();
  }
  static const QVHOOK* Hook(u32 id) {
    // Without a core the loop does not run and the answer is NULL, as for an unknown id.
    for (u32 i = 0; gCORE && i < gCORE->hookCount; ++i)
      if (gCORE->hooks[i].id == id) return &gCORE->hooks[i];
    return nullptr;
  }
};

TEST_F(MemPoolTest, SmallBlocksAreEightBytesAndComeBackFirstInFirstOut) {
  MEMPOOL* pool = MEM_POOL_NEW(4, 0, 0);
  ASSERT_NE(pool, nullptr);
  // The 4 bytes asked for are raised to 8.
  EXPECT_EQ(pool->blockSize, 8u);
  void* a = MEM_POOL_GET(pool, 0);
  void* b = MEM_POOL_GET(pool, 0);
  ASSERT_TRUE(a && b);
  // Both blocks are filled with non-zero bytes, so that the zero check on b below proves the
  // clearing asked for by the 1.
  std::memset(a, 0x11, 8);
  std::memset(b, 0x22, 8);
  MEM_POOL_FREE(pool, a);
  MEM_POOL_FREE(pool, b);
  EXPECT_EQ(pool->freeCount, 2u);
  EXPECT_EQ(MEM_POOL_GET(pool, 0), a);
  void* again = MEM_POOL_GET(pool, 1);
  EXPECT_EQ(again, b);
  const u8 zero[8] = {};
  EXPECT_EQ(std::memcmp(again, zero, 8), 0);
  MEM_POOL_FREE(pool, a);
  MEM_POOL_FREE(pool, b);
  MEM_POOL_DISPOSE(&pool);
  EXPECT_EQ(pool, nullptr);
}

TEST_F(MemPoolTest, IdleTrimsOneSurplusBlockAtATimeAfterTenQuietSeconds) {
  // Keeps one free block; three are released, so two are surplus.
  MEMPOOL* pool = MEM_POOL_NEW(32, 1, 0);
  void* blocks[3];
  for (auto& b : blocks) b = MEM_POOL_GET(pool, 0);
  for (auto& b : blocks) MEM_POOL_FREE(pool, b);
  _MEM_POOL_IDLE(pool);
  EXPECT_EQ(pool->freeCount, 3u);  // not quiet yet
  Advance(9);
  _MEM_POOL_IDLE(pool);
  EXPECT_EQ(pool->freeCount, 3u);
  // 9 + 1 seconds reach the limit of ten. From here each idle call frees one block from the front
  // of the list, so the block released last is the one that stays.
  Advance(1);
  _MEM_POOL_IDLE(pool);
  EXPECT_EQ(pool->freeCount, 2u);
  _MEM_POOL_IDLE(pool);
  _MEM_POOL_IDLE(pool);
  EXPECT_EQ(pool->freeCount, 1u);  // the keep count stays
  EXPECT_EQ(pool->freeList, blocks[2]);
  // A fresh allocation restarts the quiet time.
  void* x = MEM_POOL_GET(pool, 0);
  // x got the one block left, so y has to be newly allocated, and that allocation starts the ten
  // seconds again.
  void* y = MEM_POOL_GET(pool, 0);
  MEM_POOL_FREE(pool, x);
  MEM_POOL_FREE(pool, y);
  _MEM_POOL_IDLE(pool);
  EXPECT_EQ(pool->freeCount, 2u);
  MEM_POOL_DISPOSE(&pool);
}

TEST_F(MemPoolTest, TheMemPoolIdleHookRunsEveryThousandthPass) {
  MEMPOOL* pool = MEM_POOL_NEW(16, 0, 0);
  const QVHOOK* h = Hook(pool->hookId);
  ASSERT_NE(h, nullptr);
  // The name is stored with its length in the first byte and the characters behind it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->name + 1), h->name[0]), "Mem Pool Idle");
  EXPECT_EQ(h->kind, u32(kQVHOOK_IDLE));
  void* a = MEM_POOL_GET(pool, 0);
  void* b = MEM_POOL_GET(pool, 0);
  MEM_POOL_FREE(pool, a);
  MEM_POOL_FREE(pool, b);
  // Makes a trim due at once, so that what holds it back below is the count of passes alone.
  Advance(10);
  for (int i = 0; i < 999; ++i) QV_CORE_HOOK_CALL(kQVHOOK_IDLE);
  EXPECT_EQ(pool->freeCount, 2u);
  QV_CORE_HOOK_CALL(kQVHOOK_IDLE);
  EXPECT_EQ(pool->freeCount, 1u);
  // Disposing clears pool, so the id is saved first to show that the hook went with it.
  u32 id = pool->hookId;
  MEM_POOL_DISPOSE(&pool);
  EXPECT_EQ(Hook(id), nullptr);
}

TEST_F(MemPoolTest, PoolWithMutexServesSeveralThreads) {
  MEMPOOL* pool = MEM_POOL_NEW(24, 4, 1);
  ASSERT_NE(pool->mutex, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([pool] {
      for (int i = 0; i < 2000; ++i) {
        void* a = MEM_POOL_GET(pool, 1);
        void* b = MEM_POOL_GET(pool, 0);
        MEM_POOL_FREE(pool, b);
        MEM_POOL_FREE(pool, a);
      }
    });
  for (auto& th : threads) th.join();
  // After thousands of mixed gets and frees the counter must still match the nodes really linked.
  EXPECT_EQ(pool->freeCount, MEM_LLD_COUNT(pool->freeList));
  // The handle is copied because pool is NULL after the dispose.
  QVMUTEX mutex = pool->mutex;
  MEM_POOL_DISPOSE(&pool);
  EXPECT_EQ(QV_ASYNC_MUTEX_LOCK(mutex, 1, 0), 0);  // gone, not left locked
}

}  // namespace
