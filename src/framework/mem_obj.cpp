// Pooled, reference-counted objects. Steady traffic (a log entry taken and released, a record
// passed to a worker) must cost no more than an allocation, so the common steps take no section:
// the reference count changes with one atomic operation, and only the first reference and the
// last one touch the pool's lists, under the pool's lock, a single word taken with one exchange.
// The lists stay short-lived work for that lock (a link, an unlink, two counters), so a thread
// that finds it held spins a little and then gives its time slice away. The object's own critical
// section guards its refcon; a section that has been disposed refuses entry, so a refcon call on
// an object freed under the caller gives up instead of going on unguarded.
#include "framework/mem_obj.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "framework/mem.h"

namespace {

u8* _MEM_OBJ_DATA(MEMOBJ* o) { return reinterpret_cast<u8*>(o) + sizeof(MEMOBJ); }

std::atomic_ref<u32> _COUNT(MEMOBJ* o) { return std::atomic_ref<u32>(o->refCount); }

// The owning pool is cleared by a disposing pool on another thread, so it is read and written as
// one atomic word.
MEMOBJPOOL* _POOL_OF(MEMOBJ* o) {
  return std::atomic_ref<MEMOBJPOOL*>(o->pool).load(std::memory_order_acquire);
}
void _SET_POOL_OF(MEMOBJ* o, MEMOBJPOOL* pool) {
  std::atomic_ref<MEMOBJPOOL*>(o->pool).store(pool, std::memory_order_release);
}

[[gnu::noinline]] void _POOL_LOCK_CONTENDED(std::atomic_ref<u32> word) {
  u32 spins = 0;
  do {
    while (word.load(std::memory_order_relaxed) != 0)
      if (++spins > 100) std::this_thread::yield();
  } while (word.exchange(1, std::memory_order_acquire) != 0);
}

inline void _POOL_LOCK(MEMOBJPOOL* pool) {
  std::atomic_ref<u32> word(pool->lock);
  if (word.exchange(1, std::memory_order_acquire) != 0) [[unlikely]]
    _POOL_LOCK_CONTENDED(word);
}

void _POOL_UNLOCK(MEMOBJPOOL* pool) { std::atomic_ref<u32>(pool->lock).store(0, std::memory_order_release); }

// The pool's two lists, in the layout of the framework's doubly linked lists (the head's prev is
// the last node, the last node's next is NULL), spelled out here so that the few steps under the
// pool's lock stay in line with it. An unlink leaves the node's own links as they were: every
// caller links the node again at once, or frees it, or clears them itself.
inline void _LIST_UNLINK(MEMOBJ* o, MEMOBJ** head) {
  MEMOBJ* next = o->next;
  MEMOBJ* prev = o->prev;
  if (o == *head)
    *head = next;
  else
    prev->next = next;
  if (next)
    next->prev = prev;
  else if (*head)
    (*head)->prev = prev;
}

inline void _LIST_PUSH_FRONT(MEMOBJ* o, MEMOBJ** head) {
  MEMOBJ* first = *head;
  o->next = first;
  if (first) {
    o->prev = first->prev;
    first->prev = o;
  } else {
    o->prev = o;
  }
  *head = o;
}

inline void _LIST_PUSH_BACK(MEMOBJ* o, MEMOBJ** head) {
  MEMOBJ* first = *head;
  o->next = nullptr;
  if (!first) {
    o->prev = o;
    *head = o;
    return;
  }
  MEMOBJ* last = first->prev;
  o->prev = last;
  last->next = o;
  first->prev = o;
}

bool _MEM_OBJ_WANTS_ZERO(u32 flags) {
  u32 kind = flags & kMEMOBJ_KIND_MASK;
  return kind == 0 || (kind & kMEM_ZERO);
}

// Frees an object that is in no list and that nobody can reach any more.
[[gnu::noinline, gnu::cold]] void _MEM_OBJ_FREE(MEMOBJ* o) {
  QV_ASYNC_CRITSECT_DISPOSE(&o->lock);
  o->marker = 0;
  MEM_DISPOSE_PTR(&o);
}

// Under the pool's lock: the first released object with room for size bytes, unlinked. Objects of
// one pool are mostly of one size, so the first one fits and the search ends at once.
MEMOBJ* _MEM_OBJ_TAKE_FREE(MEMOBJPOOL* pool, u32 size) {
  for (MEMOBJ* o = pool->freeList; o; o = o->next)
    if (o->capacity >= size) {
      _LIST_UNLINK(o, &pool->freeList);
      --pool->freeCount;
      return o;
    }
  return nullptr;
}

// Under the pool's lock: the object enters the used list.
void _MEM_OBJ_LINK_USED(MEMOBJPOOL* pool, MEMOBJ* o) {
  ++pool->changeCounter;
  ++pool->inUse;
  _LIST_PUSH_BACK(o, &pool->usedList);
}

// The rarer steps of a reuse, after the pool's lock: kept apart so that a plain reuse needs no
// stack frame.
[[gnu::noinline]] MEMOBJ* _MEM_OBJ_REUSE_FINISH(MEMOBJ* o, u32 flags) {
  // A caller that asks for a zero-filled object must not see the previous owner's bytes.
  if (_MEM_OBJ_WANTS_ZERO(flags)) {
    std::memset(_MEM_OBJ_DATA(o), 0, o->capacity);
    o->usedSize = 0;
  }
  if (!(flags & kMEMOBJ_NO_REF) && (o->flags & kMEMOBJ_HARDWIRE)) MEM_HARDWIRE_PTR(o, true);
  return o;
}

inline MEMOBJ* _MEM_OBJ_REUSE(MEMOBJPOOL* pool, u32 size, u32 flags) {
  _POOL_LOCK(pool);
  MEMOBJ* o = _MEM_OBJ_TAKE_FREE(pool, size);
  if (o) {
    o->refcon = 0;
    if (flags & kMEMOBJ_NO_REF) {
      o->next = o->prev = nullptr;  // in no list
    } else {
      _COUNT(o).store(1, std::memory_order_relaxed);
      o->flags = flags;
      _MEM_OBJ_LINK_USED(pool, o);
    }
  }
  _POOL_UNLOCK(pool);
  if (!o) return nullptr;
  if (_MEM_OBJ_WANTS_ZERO(flags) || (!(flags & kMEMOBJ_NO_REF) && (o->flags & kMEMOBJ_HARDWIRE)))
    return _MEM_OBJ_REUSE_FINISH(o, flags);
  return o;
}

// The first reference of an object without one: it enters its pool's used list. Done under the
// pool's lock, so that the link and the count change together.
void _MEM_OBJ_FIRST_REFERENCE(MEMOBJ* o) {
  MEMOBJPOOL* pool = _POOL_OF(o);
  if (pool) _POOL_LOCK(pool);
  u32 expected = 0;
  bool first = _COUNT(o).compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
  if (!first) _COUNT(o).fetch_add(1, std::memory_order_relaxed);  // another thread got there first
  if (first && pool && _POOL_OF(o) == pool) _MEM_OBJ_LINK_USED(pool, o);
  if (pool) _POOL_UNLOCK(pool);
  if (first && (o->flags & kMEMOBJ_HARDWIRE)) MEM_HARDWIRE_PTR(o, true);
}

// The last reference went: back to the front of the pool's free list (the most recently released
// object is found first, its memory the likeliest in cache), or freed past the free limit or
// without a pool. The caller held the only reference, so no other thread changes the count: it is
// stored plainly, and the pool's lock orders it for the thread that takes the object next.
// The rare steps (page unlocking, freeing) are calls at the very end or in a path of their own, so
// that the common one, a release into the free list, needs no stack frame.
void _MEM_OBJ_RETURN(MEMOBJ* o);

[[gnu::noinline]] void _MEM_OBJ_LAST_REFERENCE_HARDWIRED(MEMOBJ* o) {
  MEM_HARDWIRE_PTR(o, false);
  _MEM_OBJ_RETURN(o);
}

inline void _MEM_OBJ_LAST_REFERENCE(MEMOBJ* o) {
  if (o->flags & kMEMOBJ_HARDWIRE) [[unlikely]]
    return _MEM_OBJ_LAST_REFERENCE_HARDWIRED(o);
  _MEM_OBJ_RETURN(o);
}

// The object leaves the used list for the free list, or is freed.
inline void _MEM_OBJ_RETURN(MEMOBJ* o) {
  MEMOBJPOOL* pool = _POOL_OF(o);
  if (!pool) [[unlikely]] {
    _COUNT(o).store(0, std::memory_order_release);
    return _MEM_OBJ_FREE(o);
  }
  _POOL_LOCK(pool);
  _COUNT(o).store(0, std::memory_order_relaxed);
  bool kept = false;
  // A pool disposed meanwhile has let go of the object: it is freed.
  if (_POOL_OF(o) == pool) [[likely]] {
    ++pool->changeCounter;
    --pool->inUse;
    _LIST_UNLINK(o, &pool->usedList);
    if (pool->freeCount < pool->freeLimit) [[likely]] {
      ++pool->freeCount;
      _LIST_PUSH_FRONT(o, &pool->freeList);
      kept = true;
    }
  }
  _POOL_UNLOCK(pool);
  if (!kept) [[unlikely]]
    return _MEM_OBJ_FREE(o);
}

}  // namespace

// ---- pools ----

void MEM_OBJ_POOL_CREATE(MEMOBJPOOL* pool) {
  if (!pool) return;
  *pool = MEMOBJPOOL{};
  pool->freeLimit = kMEMOBJPOOL_FREE_LIMIT;
}

void MEM_OBJ_POOL_DISPOSE(MEMOBJPOOL* pool) {
  if (!pool) return;
  _POOL_LOCK(pool);
  for (MEMOBJ* o = pool->usedList; o; o = o->next) _SET_POOL_OF(o, nullptr);
  pool->usedList = nullptr;
  while (MEMOBJ* o = pool->freeList) {
    MEM_LLD_UNLINK(o, &pool->freeList);
    _MEM_OBJ_FREE(o);
  }
  pool->changeCounter = 0;
  pool->inUse = 0;
  pool->freeCount = 0;
  pool->freeLimit = 0;
  _POOL_UNLOCK(pool);
}

// ---- objects ----

// A new object, when the pool had none to give. Kept apart from the reuse, which is the common
// case and so stays free of this path's register saves.
[[gnu::noinline]] static MEMOBJ* _MEM_OBJ_MAKE(MEMOBJPOOL* pool, u32 size, u32 flags) {
  if (flags & kMEMOBJ_POOL_ONLY) return nullptr;
  if (u64(size) + sizeof(MEMOBJ) > 0xFFFFFFFFu) return nullptr;
  auto* o = static_cast<MEMOBJ*>(MEM_NEW_PTR(u32(sizeof(MEMOBJ) + size), flags & kMEMOBJ_KIND_MASK));
  if (!o) return nullptr;
  o->next = nullptr;
  o->prev = nullptr;
  o->pool = pool;
  o->capacity = size;
  o->usedSize = 0;
  o->refcon = 0;
  o->marker = kMEMOBJ_MARKER;
  o->flags = flags;
  o->refCount = 0;
  o->lock = QV_ASYNC_CRITSECT_CREATE();
  if (!o->lock) {
    MEM_DISPOSE_PTR(&o);
    return nullptr;
  }
  if (!(flags & kMEMOBJ_NO_REF)) MEM_OBJ_REFCOUNT_INC(o);
  return o;
}

MEMOBJ* MEM_OBJ_NEW(MEMOBJPOOL* pool, u32 size, u32 flags) {
  if (pool)
    if (MEMOBJ* o = _MEM_OBJ_REUSE(pool, size, flags)) return o;
  return _MEM_OBJ_MAKE(pool, size, flags);
}

void MEM_OBJ_REFCOUNT_INC(MEMOBJ* handle) {
  if (!MEM_OBJ_CHECK(handle)) return;
  u32 count = _COUNT(handle).load(std::memory_order_relaxed);
  while (count > 0)
    if (_COUNT(handle).compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return;
  _MEM_OBJ_FIRST_REFERENCE(handle);
}

void MEM_OBJ_REFCOUNT_DEC(MEMOBJ** handle) {
  if (!handle) return;
  MEMOBJ* o = *handle;
  *handle = nullptr;
  if (!MEM_OBJ_CHECK(o)) return;
  // A count of 0 stays 0: a release without a reference does nothing. A count of 1 is the
  // caller's own reference, which no other thread may touch, so the last release needs no atomic
  // step of its own: the pool's lock, taken anyway, orders it.
  u32 count = _COUNT(o).load(std::memory_order_acquire);
  while (count > 1)
    if (_COUNT(o).compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return;
  if (count == 1) _MEM_OBJ_LAST_REFERENCE(o);
}

bool MEM_OBJ_CHECK(const MEMOBJ* handle) { return handle && handle->marker == kMEMOBJ_MARKER; }

void* MEM_OBJ_GET_BASE(MEMOBJ* handle) { return MEM_OBJ_CHECK(handle) ? _MEM_OBJ_DATA(handle) : nullptr; }

u32 MEM_OBJ_GET_SIZE(const MEMOBJ* handle) { return MEM_OBJ_CHECK(handle) ? handle->capacity : 0; }

u32 MEM_OBJ_GET_ACTUAL_SIZE(const MEMOBJ* handle) { return MEM_OBJ_CHECK(handle) ? handle->usedSize : 0; }

void MEM_OBJ_SET_ACTUAL_SIZE(MEMOBJ* handle, u32 size) {
  if (MEM_OBJ_CHECK(handle)) handle->usedSize = size;
}

u32 MEM_OBJ_GET_REFCON(MEMOBJ* handle) {
  if (!MEM_OBJ_CHECK(handle) || !QV_ASYNC_CRITSECT_ENTER(handle->lock)) return 0;
  u32 value = handle->refcon;
  QV_ASYNC_CRITSECT_LEAVE(handle->lock);
  return value;
}

void MEM_OBJ_SET_REFCON(MEMOBJ* handle, u32 value) {
  if (!MEM_OBJ_CHECK(handle) || !QV_ASYNC_CRITSECT_ENTER(handle->lock)) return;
  handle->refcon = value;
  QV_ASYNC_CRITSECT_LEAVE(handle->lock);
}

bool MEM_OBJ_TEST_REFCON(MEMOBJ* handle, u32 expected, u32 value) {
  if (!MEM_OBJ_CHECK(handle) || !QV_ASYNC_CRITSECT_ENTER(handle->lock)) return false;
  bool match = handle->refcon == expected;
  if (match) handle->refcon = value;
  QV_ASYNC_CRITSECT_LEAVE(handle->lock);
  return match;
}

bool MEM_OBJ_SET_DATA(MEMOBJ* handle, const void* source, u32 length, u32 offset) {
  if (!MEM_OBJ_CHECK(handle) || !source || length == 0) return false;
  if (u64(offset) + length > handle->capacity) return false;
  std::memcpy(_MEM_OBJ_DATA(handle) + offset, source, length);
  return true;
}

// ---- walking ----

void* MEM_OBJ_POOL_WALK_FIRST(MEMOBJPOOL* pool, MEMOBJWALK* walk, MEMOBJ** handle, u8* more) {
  if (!pool || !walk) return nullptr;
  _POOL_LOCK(pool);
  MEMOBJ* first = pool->usedList;
  walk->stamp = pool->changeCounter;
  walk->current = first;
  if (handle) *handle = first;
  if (more) *more = first && first->next ? 1 : 0;
  _POOL_UNLOCK(pool);
  return first ? _MEM_OBJ_DATA(first) : nullptr;
}

void* MEM_OBJ_POOL_WALK_NEXT(MEMOBJPOOL* pool, MEMOBJWALK* walk, MEMOBJ** handle, u8 release) {
  if (!pool || !walk) return nullptr;
  MEMOBJ* remembered = release && handle ? *handle : nullptr;
  _POOL_LOCK(pool);
  MEMOBJ* next = nullptr;
  // A pool that changed since the walk synchronised may have freed the object it stands on.
  if (walk->stamp == pool->changeCounter && walk->current) next = walk->current->next;
  walk->current = next;
  if (handle) *handle = next;
  _POOL_UNLOCK(pool);
  if (remembered) {
    // The release changes the pool; the walk takes that change as its own and goes on.
    MEM_OBJ_REFCOUNT_DEC(&remembered);
    _POOL_LOCK(pool);
    walk->stamp = pool->changeCounter;
    _POOL_UNLOCK(pool);
  }
  return next ? _MEM_OBJ_DATA(next) : nullptr;
}

void MEM_OBJ_POOL_COUNTS(MEMOBJPOOL* pool, u32* inUse, u32* freeCount) {
  u32 used = 0, free = 0;
  if (pool) {
    _POOL_LOCK(pool);
    used = pool->inUse;
    free = pool->freeCount;
    _POOL_UNLOCK(pool);
  }
  if (inUse) *inUse = used;
  if (freeCount) *freeCount = free;
}
