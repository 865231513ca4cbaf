// Reference-counted blocks that any thread may hand to another, drawn from and returned to a pool
// that keeps released objects for reuse, so that steady traffic runs without allocation.
#pragma once

#include "framework/qv_async.h"
#include "framework/qv_types.h"

typedef struct MEMOBJPOOL MEMOBJPOOL;

// The header in front of an object's data area. Callers hold its address (the handle).
typedef struct MEMOBJ {
  struct MEMOBJ* next;   // links of the pool list the object is in
  struct MEMOBJ* prev;
  MEMOBJPOOL* pool;      // owning pool, or NULL
  u32 capacity;          // size of the data area
  u32 usedSize;          // bytes in use, kept by the owner; 0 when made
  u32 refcon;            // owner's value, under the object's lock; 0 when made or reused
  u32 marker;            // kMEMOBJ_MARKER; a handle with another marker is no object
  u32 flags;             // the flags given when made
  u32 refCount;          // changed atomically; see mem_obj.cpp
  QVCRITSECT lock;       // the object's own critical section, guarding the refcon
} MEMOBJ;

constexpr u32 kMEMOBJ_MARKER = 0x6A6F6368;

// Flags of MEM_OBJ_NEW.
enum : u32 {
  kMEMOBJ_KIND_MASK = 7,     // memory kind of the block; 0 means zero-filled
  kMEMOBJ_HARDWIRE = 16,     // pages locked while referenced
  kMEMOBJ_NO_REF = 32,       // made without a reference: count 0, in no list
  kMEMOBJ_POOL_ONLY = 64,    // taken from the pool only; never allocated
};

// A pool, embedded in its owner's record.
struct MEMOBJPOOL {
  MEMOBJ* freeList;      // released objects, most recently released first
  MEMOBJ* usedList;      // referenced objects, oldest first
  u32 lock;              // the pool's lock word: 0 free, 1 held (see mem_obj.cpp)
  u32 changeCounter;     // raised whenever an object enters or leaves the used list
  u32 inUse;             // objects in the used list
  u32 freeCount;         // objects in the free list
  u32 freeLimit;         // most objects kept in the free list
};

constexpr u32 kMEMOBJPOOL_FREE_LIMIT = 1000;

// The caller's record of a walk over the used objects.
typedef struct MEMOBJWALK {
  u32 stamp;             // the pool's change counter when the walk last synchronised
  MEMOBJ* current;       // the object the walk stands on
} MEMOBJWALK;

// ---- pools ----
void MEM_OBJ_POOL_CREATE(MEMOBJPOOL* pool);
// Frees the released objects and detaches the referenced ones (they are freed with their last
// reference). The record may be created again afterwards.
void MEM_OBJ_POOL_DISPOSE(MEMOBJPOOL* pool);

// The pool's two counts, read together under its lock (another thread may be taking or releasing).
void MEM_OBJ_POOL_COUNTS(MEMOBJPOOL* pool, u32* inUse, u32* freeCount);

// ---- objects ----
// A handle with one reference (none with kMEMOBJ_NO_REF), or NULL. A reused object keeps its
// earlier bytes unless the flags ask for a zero-filled block.
MEMOBJ* MEM_OBJ_NEW(MEMOBJPOOL* pool, u32 size, u32 flags);
void MEM_OBJ_REFCOUNT_INC(MEMOBJ* handle);
// Clears the caller's handle, then drops one reference.
void MEM_OBJ_REFCOUNT_DEC(MEMOBJ** handle);
bool MEM_OBJ_CHECK(const MEMOBJ* handle);
void* MEM_OBJ_GET_BASE(MEMOBJ* handle);
u32 MEM_OBJ_GET_SIZE(const MEMOBJ* handle);
u32 MEM_OBJ_GET_ACTUAL_SIZE(const MEMOBJ* handle);
void MEM_OBJ_SET_ACTUAL_SIZE(MEMOBJ* handle, u32 size);
u32 MEM_OBJ_GET_REFCON(MEMOBJ* handle);
void MEM_OBJ_SET_REFCON(MEMOBJ* handle, u32 value);
// When the refcon equals expected it becomes value and the answer is true.
bool MEM_OBJ_TEST_REFCON(MEMOBJ* handle, u32 expected, u32 value);
// Copies length bytes to the data area at offset; false when they would not fit. The used size
// stays as it was.
bool MEM_OBJ_SET_DATA(MEMOBJ* handle, const void* source, u32 length, u32 offset);

// ---- walking the used objects ----
// Data of the first used object, or NULL; *handle receives it and *more whether another follows.
void* MEM_OBJ_POOL_WALK_FIRST(MEMOBJPOOL* pool, MEMOBJWALK* walk, MEMOBJ** handle, u8* more);
// Data of the next used object, or NULL at the end or when the pool changed since the walk last
// synchronised. With release the object the walk stood on (in *handle) loses a reference, which
// does not end the walk.
void* MEM_OBJ_POOL_WALK_NEXT(MEMOBJPOOL* pool, MEMOBJWALK* walk, MEMOBJ** handle, u8 release);
