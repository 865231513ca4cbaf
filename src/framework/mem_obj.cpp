// Pooled, reference-counted objects. Lock order: an object's section first, then its pool's;
// creation and the walks take only the pool's. A section that has been disposed refuses entry,
// so an operation on an object freed under the caller gives up instead of going on unguarded.
#include "framework/mem_obj.h"

#include <cstring>

#include "framework/mem.h"

namespace {

u8* _MEM_OBJ_DATA(MEMOBJ* o) { return reinterpret_cast<u8*>(o) + sizeof(MEMOBJ); }

bool _MEM_OBJ_WANTS_ZERO(u32 flags) {
  u32 kind = flags & kMEMOBJ_KIND_MASK;
  return kind == 0 || (kind & kMEM_ZERO);
}

// Frees an object that is in no list and that nobody can reach any more.
void _MEM_OBJ_FREE(MEMOBJ* o) {
  QV_ASYNC_CRITSECT_DISPOSE(&o->lock);
  o->marker = 0;
  MEM_DISPOSE_PTR(&o);
}

// Under the pool's lock: the first released object with room for size bytes, unlinked.
MEMOBJ* _MEM_OBJ_TAKE_FREE(MEMOBJPOOL* pool, u32 size) {
  for (MEMOBJ* o = pool->freeList; o; o = o->next)
    if (o->capacity >= size) {
      MEM_LLD_UNLINK(o, &pool->freeList);
      --pool->freeCount;
      return o;
    }
  return nullptr;
}

// Under the pool's lock: the object enters the used list.
void _MEM_OBJ_LINK_USED(MEMOBJPOOL* pool, MEMOBJ* o) {
  ++pool->changeCounter;
  ++pool->inUse;
  MEM_LLD_LINK_END(o, &pool->usedList);
}

MEMOBJ* _MEM_OBJ_REUSE(MEMOBJPOOL* pool, u32 size, u32 flags) {
  if (!QV_ASYNC_CRITSECT_ENTER(pool->lock)) return nullptr;
  MEMOBJ* o = _MEM_OBJ_TAKE_FREE(pool, size);
  if (o) {
    o->refcon = 0;
    if (!(flags & kMEMOBJ_NO_REF)) {
      o->refCount = 1;
      o->flags = flags;
      _MEM_OBJ_LINK_USED(pool, o);
    }
  }
  QV_ASYNC_CRITSECT_LEAVE(pool->lock);
  if (!o) return nullptr;
  // A caller that asks for a zero-filled object must not see the previous owner's bytes.
  if (_MEM_OBJ_WANTS_ZERO(flags)) {
    std::memset(_MEM_OBJ_DATA(o), 0, o->capacity);
    o->usedSize = 0;
  }
  if (!(flags & kMEMOBJ_NO_REF) && (o->flags & kMEMOBJ_HARDWIRE)) MEM_HARDWIRE_PTR(o, true);
  return o;
}

}  // namespace

// ---- pools ----

void MEM_OBJ_POOL_CREATE(MEMOBJPOOL* pool) {
  if (!pool) return;
  *pool = MEMOBJPOOL{};
  pool->freeLimit = kMEMOBJPOOL_FREE_LIMIT;
  pool->lock = QV_ASYNC_CRITSECT_CREATE();
}

void MEM_OBJ_POOL_DISPOSE(MEMOBJPOOL* pool) {
  if (!pool) return;
  if (!QV_ASYNC_CRITSECT_ENTER(pool->lock)) return;
  for (MEMOBJ* o = pool->usedList; o; o = o->next) o->pool = nullptr;
  pool->usedList = nullptr;
  while (MEMOBJ* o = pool->freeList) {
    MEM_LLD_UNLINK(o, &pool->freeList);
    _MEM_OBJ_FREE(o);
  }
  QVCRITSECT lock = pool->lock;
  *pool = MEMOBJPOOL{};
  QV_ASYNC_CRITSECT_LEAVE(lock);
  QV_ASYNC_CRITSECT_DISPOSE(&lock);
}

// ---- objects ----

MEMOBJ* MEM_OBJ_NEW(MEMOBJPOOL* pool, u32 size, u32 flags) {
  if (pool)
    if (MEMOBJ* o = _MEM_OBJ_REUSE(pool, size, flags)) return o;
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

void MEM_OBJ_REFCOUNT_INC(MEMOBJ* handle) {
  if (!MEM_OBJ_CHECK(handle) || !QV_ASYNC_CRITSECT_ENTER(handle->lock)) return;
  if (handle->refCount == 0) {
    MEMOBJPOOL* pool = handle->pool;
    if (pool && QV_ASYNC_CRITSECT_ENTER(pool->lock)) {
      _MEM_OBJ_LINK_USED(pool, handle);
      QV_ASYNC_CRITSECT_LEAVE(pool->lock);
    }
    if (handle->flags & kMEMOBJ_HARDWIRE) MEM_HARDWIRE_PTR(handle, true);
  }
  ++handle->refCount;
  QV_ASYNC_CRITSECT_LEAVE(handle->lock);
}

void MEM_OBJ_REFCOUNT_DEC(MEMOBJ** handle) {
  if (!handle) return;
  MEMOBJ* o = *handle;
  *handle = nullptr;
  if (!MEM_OBJ_CHECK(o) || !QV_ASYNC_CRITSECT_ENTER(o->lock)) return;
  if (o->refCount == 0 || --o->refCount > 0) {
    QV_ASYNC_CRITSECT_LEAVE(o->lock);
    return;
  }
  if (o->flags & kMEMOBJ_HARDWIRE) MEM_HARDWIRE_PTR(o, false);
  bool free = true;
  MEMOBJPOOL* pool = o->pool;
  if (pool && QV_ASYNC_CRITSECT_ENTER(pool->lock)) {
    ++pool->changeCounter;
    --pool->inUse;
    MEM_LLD_UNLINK(o, &pool->usedList);
    if (pool->freeCount < pool->freeLimit) {
      // The most recently released object is found first: its memory is the likeliest in cache.
      ++pool->freeCount;
      MEM_LLD_LINK_BEFORE(o, &pool->freeList);
      free = false;
    }
    QV_ASYNC_CRITSECT_LEAVE(pool->lock);
  }
  QV_ASYNC_CRITSECT_LEAVE(o->lock);
  if (free) _MEM_OBJ_FREE(o);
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
  if (!pool || !walk || !QV_ASYNC_CRITSECT_ENTER(pool->lock)) return nullptr;
  MEMOBJ* first = pool->usedList;
  walk->stamp = pool->changeCounter;
  walk->current = first;
  if (handle) *handle = first;
  if (more) *more = first && first->next ? 1 : 0;
  QV_ASYNC_CRITSECT_LEAVE(pool->lock);
  return first ? _MEM_OBJ_DATA(first) : nullptr;
}

void* MEM_OBJ_POOL_WALK_NEXT(MEMOBJPOOL* pool, MEMOBJWALK* walk, MEMOBJ** handle, u8 release) {
  if (!pool || !walk) return nullptr;
  MEMOBJ* remembered = release && handle ? *handle : nullptr;
  if (!QV_ASYNC_CRITSECT_ENTER(pool->lock)) return nullptr;
  MEMOBJ* next = nullptr;
  // A pool that changed since the walk synchronised may have freed the object it stands on.
  if (walk->stamp == pool->changeCounter && walk->current) next = walk->current->next;
  walk->current = next;
  if (handle) *handle = next;
  QV_ASYNC_CRITSECT_LEAVE(pool->lock);
  if (remembered) {
    // The release changes the pool; the walk takes that change as its own and goes on.
    MEM_OBJ_REFCOUNT_DEC(&remembered);
    if (QV_ASYNC_CRITSECT_ENTER(pool->lock)) {
      walk->stamp = pool->changeCounter;
      QV_ASYNC_CRITSECT_LEAVE(pool->lock);
    }
  }
  return next ? _MEM_OBJ_DATA(next) : nullptr;
}
