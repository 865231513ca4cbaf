// Pools of equal-sized blocks: released blocks wait in a free list for reuse, and an idle hook
// trims the surplus back to a keep count once the pool has been quiet for ten seconds.
#pragma once

#include "framework/qv_async.h"
#include "framework/qv_timer.h"
#include "framework/qv_types.h"

typedef struct MEMPOOL {
  u32 blockSize;     // usable bytes of a block, at least 8
  u32 keepCount;     // free blocks kept however long the pool is quiet
  u32 freeCount;     // blocks in the free list
  void* freeList;    // head of a MEM_LLD_ list of free blocks, oldest first
  u32 hookId;        // the "Mem Pool Idle" hook
  QVMUTEX mutex;     // serialises get, free and trimming; NULL for a main-thread pool
  QVTIMER* timer;    // no trimming before it expires; each fresh allocation sets it 10 s ahead
} MEMPOOL;

// A new pool (NULL when memory is short); a block size below 8 becomes 8. With withMutex the
// pool may be used from any thread.
MEMPOOL* MEM_POOL_NEW(u32 blockSize, u32 keepCount, u8 withMutex);
// The first free block (zero-filled when zero is set), or a new one; NULL when memory is short.
void* MEM_POOL_GET(MEMPOOL* pool, u8 zero);
// Links the block at the end of the free list: blocks are reused in the order they came back.
void MEM_POOL_FREE(MEMPOOL* pool, void* block);
// Frees the free blocks, the hook and the mutex, then the pool; clears the caller's pointer.
// Blocks still handed out are not the pool's any more.
void MEM_POOL_DISPOSE(MEMPOOL** pool);

// The trimming hook: one surplus block freed per call once the pool has been quiet.
void _MEM_POOL_IDLE(void* pool);
