// Pools of equal-sized blocks. Blocks handed out are not tracked; a block never returned is lost
// to the pool.
#include "framework/mem_pool.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_core.h"

namespace {

constexpr u32 kQuietSeconds = 10;   // no trimming until the pool has gone this long without allocating
constexpr u16 kTrimDivider = 1000;  // the hook runs on every 1000th idle pass

// A free block holds its list links, two pointers, which on this host take more than the 8 bytes
// a pool promises at the least; blocks are made large enough for them.
u32 _MEM_POOL_BLOCK_BYTES(const MEMPOOL* pool) {
  return pool->blockSize < sizeof(MEMLLD) ? u32(sizeof(MEMLLD)) : pool->blockSize;
}

void _MEM_POOL_LOCK(MEMPOOL* pool) {
  if (pool->mutex) QV_ASYNC_MUTEX_LOCK(pool->mutex, 0, 0);
}
void _MEM_POOL_UNLOCK(MEMPOOL* pool) {
  if (pool->mutex) QV_ASYNC_MUTEX_UNLOCK(pool->mutex);
}

}  // namespace

MEMPOOL* MEM_POOL_NEW(u32 blockSize, u32 keepCount, u8 withMutex) {
  auto* pool = static_cast<MEMPOOL*>(MEM_NEW_PTR(sizeof(MEMPOOL), kMEM_CLEAR));
  if (!pool) return nullptr;
  pool->blockSize = blockSize < 8 ? 8 : blockSize;
  pool->keepCount = keepCount;
  if (withMutex) {
    pool->mutex = QV_ASYNC_MUTEX_CREATE();
    if (!pool->mutex) {
      MEM_DISPOSE_PTR(&pool);
      return nullptr;
    }
  }
  pool->timer = QV_TIMER_NEW();
  if (!pool->timer) {
    QV_ASYNC_MUTEX_DISPOSE(&pool->mutex);
    MEM_DISPOSE_PTR(&pool);
    return nullptr;
  }
  pool->hookId = QV_CORE_HOOK_REGISTER_EXTENDED_C(_MEM_POOL_IDLE, pool, kQVHOOK_IDLE, "Mem Pool Idle",
                                                  kTrimDivider);
  return pool;
}

void* MEM_POOL_GET(MEMPOOL* pool, u8 zero) {
  if (!pool) return nullptr;
  _MEM_POOL_LOCK(pool);
  void* block = pool->freeList;
  if (block) {
    MEM_LLD_UNLINK(block, &pool->freeList);
    --pool->freeCount;
  } else {
    QV_TIMER_MARK(&pool->timer->deadline, 0, kQuietSeconds);
  }
  _MEM_POOL_UNLOCK(pool);
  if (!block) return MEM_NEW_PTR(_MEM_POOL_BLOCK_BYTES(pool), zero ? kMEM_CLEAR : kMEM_PTR);
  if (zero) std::memset(block, 0, _MEM_POOL_BLOCK_BYTES(pool));
  return block;
}

void MEM_POOL_FREE(MEMPOOL* pool, void* block) {
  if (!pool || !block) return;
  _MEM_POOL_LOCK(pool);
  MEM_LLD_LINK_END(block, &pool->freeList);
  ++pool->freeCount;
  _MEM_POOL_UNLOCK(pool);
}

void MEM_POOL_DISPOSE(MEMPOOL** pool) {
  if (!pool || !*pool) return;
  MEMPOOL* p = *pool;
  // Taking the mutex first makes sure no other thread is still inside the pool.
  _MEM_POOL_LOCK(p);
  MEM_LLD_DISPOSE(&p->freeList);
  p->freeCount = 0;
  _MEM_POOL_UNLOCK(p);
  if (p->hookId) QV_CORE_HOOK_UNREGISTER(p->hookId);
  QV_ASYNC_MUTEX_DISPOSE(&p->mutex);
  QV_TIMER_KILL(&p->timer);
  MEM_DISPOSE_PTR(pool);
}

void _MEM_POOL_IDLE(void* refcon) {
  auto* pool = static_cast<MEMPOOL*>(refcon);
  if (!pool) return;
  _MEM_POOL_LOCK(pool);
  if (pool->freeCount > pool->keepCount && pool->freeList && QV_TIMER_EXPIRED(&pool->timer->deadline)) {
    MEM_LLD_DELETE(pool->freeList, &pool->freeList);
    --pool->freeCount;
  }
  _MEM_POOL_UNLOCK(pool);
}
