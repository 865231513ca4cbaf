// Framework memory. Each block carries a small header with its exact size, because the dynamic
// arrays derive their element count from the size and must never see a rounded-up one.
#include "framework/mem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "framework/qv_core_error.h"

namespace {

constexpr u32 kMagic = 0x4D454D42;  // marks a live block
constexpr u32 kDead = 0x44454144;   // marks a freed block, so a double dispose is noticed

// Sits directly in front of the bytes a caller sees. Its 16-byte size and alignment let those
// bytes keep the alignment malloc gave the whole allocation.
struct alignas(16) BlockHeader {
  // Bytes the caller asked for, without the header.
  u64 size;
  u32 magic;
  // 1 while the block is held by mlock; freeing and resizing read it to decide whether pages must
  // be unlocked.
  u32 locked;
};
static_assert(sizeof(BlockHeader) == 16);

// Steps back 16 bytes from the caller's pointer, so it is valid only for the exact address
// MEM_NEW_PTR gave out, not for one inside a block.
BlockHeader* _MEM_HEADER(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<u8*>(static_cast<const u8*>(block)) -
                                        sizeof(BlockHeader));
}

// Callers pass the address of their own pointer variable as void*; this turns it back into a
// reference, so the functions below can replace or clear that variable.
void*& _MEM_REF(void* pointerAddress) { return *static_cast<void**>(pointerAddress); }

void* _MEM_ALLOC(u32 size, bool zero) {
  void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + size) : std::malloc(sizeof(BlockHeader) + size);
  if (!raw) return nullptr;
  auto* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  h->magic = kMagic;
  h->locked = 0;
  return h + 1;
}

// Frees a block; answers the allocator's error (0 when fine).
i16 _MEM_FREE(void* block) {
  BlockHeader* h = _MEM_HEADER(block);
  if (h->magic != kMagic) return -111;  // not a block of ours, or freed already
  // Unlock before the memory returns to the allocator, or the pages would stay locked while
  // serving other allocations.
  if (h->locked) munlock(block, std::size_t(h->size));
  h->magic = kDead;
  std::free(h);
  return 0;
}

void _MEM_LOCK_ERROR(int err) {
  std::string where = "mlock error";
  switch (err) {
    case EINVAL:
      where += " \"The address given is not page aligned or the length is negative. \"";
      break;
    case EAGAIN:
      where += " \"Locking the indicated range would exceed either the system or per-process limit "
               "for locked memory. \"";
      break;
    case ENOMEM:
      where += " \"Some portion of the indicated address range is not allocated/locked. \"";
      break;
    default:
      break;
  }
  Str255 w, tag;
  QV_PSTR_FROM_C(w, where.c_str());
  QV_PSTR_FROM_C(tag, "QV_MEM");
  // The host's error numbers, mapped by meaning onto the ones the log has always shown.
  i32 code = err == EINVAL ? 22 : err == EAGAIN ? 35 : err == ENOMEM ? 12 : err;
  QV_CORE_MESSAGE(w, code, nullptr, tag, 1, 2);
}

MEMLLD*& _HEAD(void* headAddress) { return *static_cast<MEMLLD**>(headAddress); }

}  // namespace

// Kinds 0 and 16 are shorthand for 5 and 17. Another kind without the kMEM_PTR bit, such as 4,
// gets NULL, as does size 0.
void* MEM_NEW_PTR(u32 size, MEMKIND kind) {
  if (size == 0) return nullptr;
  if (kind == 0) kind = 5;
  if (kind == 16) kind = 17;
  if (!(kind & kMEM_PTR)) return nullptr;
  // A page-locked block is zero-filled as well: locking touches every page anyway.
  void* block = _MEM_ALLOC(size, (kind & (kMEM_ZERO | kMEM_HARDWIRE)) != 0);
  if (!block) return nullptr;
  // A page-locked request yields a locked block or nothing: if locking fails, the block is freed
  // again.
  if ((kind & kMEM_HARDWIRE) && !MEM_HARDWIRE_PTR(block, true)) {
    _MEM_FREE(block);
    return nullptr;
  }
  return block;
}

i16 MEM_DISPOSE_PTR(void* pointerAddress) {
  if (!pointerAddress) return 0;
  void*& p = _MEM_REF(pointerAddress);
  if (!p) return 0;
  i16 err = _MEM_FREE(p);
  // Cleared even when the free was refused, so the caller's variable never keeps the bad address.
  // NULL is accepted quietly and answers 0.
  p = nullptr;
  if (err) {
    Str255 where, text;
    QV_PSTR_FROM_C(where, "MEM_DEBUG: BAD ADRESS DISPOSED!");
    QV_PSTR_FROM_C(text, "MEM_DISPOSE_PTR");
    QV_CORE_ERROR(where, err, text);
  }
  return err;
}

u32 MEM_GET_SIZE_PTR(const void* block) { return block ? u32(_MEM_HEADER(block)->size) : 0; }

// Size 0 disposes of the block and a NULL pointer gets a new zero-filled one. Growing moves the
// block, so other copies of the old address become invalid.
bool MEM_SET_SIZE_PTR(void* pointerAddress, u32 size) {
  void*& p = _MEM_REF(pointerAddress);
  if (size == 0) {
    MEM_DISPOSE_PTR(&p);
    return true;
  }
  if (!p) {
    p = MEM_NEW_PTR(size, kMEM_CLEAR);
    return p != nullptr;
  }
  BlockHeader* h = _MEM_HEADER(p);
  u32 old = u32(h->size);
  if (size == old) return true;
  if (size < old) {
    // Shrinking keeps the address: the header simply records the smaller size.
    if (h->locked) munlock(static_cast<u8*>(p) + size, old - size);
    h->size = size;
    return true;
  }
  // The old block is released only after the copy, so a failed allocation leaves it and the
  // caller's pointer untouched. The added bytes are zeroed: growing from 8 to 12 clears bytes 8 to
  // 11.
  void* n = MEM_NEW_PTR(size, kMEM_PTR);
  if (!n) return false;
  std::memcpy(n, p, old);
  std::memset(static_cast<u8*>(n) + old, 0, size - old);
  if (h->locked) MEM_HARDWIRE_PTR(n, true);
  _MEM_FREE(p);
  p = n;
  return true;
}

// Builds a new block from three pieces. With 10 old bytes, offset 4 and length 3, bytes 0-3 stay,
// the source lands at 4-6 and the remaining 6 follow from 7. A NULL source leaves the gap as the
// kind allocated it.
bool MEM_INSERT_DATA(void* pointerAddress, const void* source, u32 length, u32 offset, MEMKIND kind) {
  if (length == 0) return true;
  void*& p = _MEM_REF(pointerAddress);
  u32 old = MEM_GET_SIZE_PTR(p);
  // Sizes are u32, so the sum is checked in 64 bits before it could wrap to a small allocation.
  if (u64(old) + length > 0xFFFFFFFFu) return false;
  // An offset past the end appends.
  u32 at = offset < old ? offset : old;
  u8* n = static_cast<u8*>(MEM_NEW_PTR(old + length, kind));
  if (!n) return false;
  if (at) std::memcpy(n, p, at);
  if (source) std::memcpy(n + at, source, length);
  if (old > at) std::memcpy(n + at + length, static_cast<u8*>(p) + at, old - at);
  // Freed only now, so the source may lie inside the old block.
  MEM_DISPOSE_PTR(&p);
  p = n;
  return true;
}

void* MEM_COPY_MEM(const void* source, u32 length, MEMKIND kind) {
  if (!source || length == 0) return nullptr;
  void* n = MEM_NEW_PTR(length, kind);
  if (n) std::memcpy(n, source, length);
  return n;
}

void* MEM_COPY_PTR(const void* block, MEMKIND kind) {
  if (!block) return nullptr;
  return MEM_COPY_MEM(block, MEM_GET_SIZE_PTR(block), kind);
}

void MEM_ZEROFILL(void* address, u32 length) {
  if (address && length) std::memset(address, 0, length);
}

void MEM_BUFFERFILL(void* address, u8 value, u32 length) {
  if (address && length) std::memset(address, value, length);
}

// A NULL on either side counts as unequal, even when both are NULL or the length is 0.
bool MEM_EQUAL(const void* a, const void* b, u32 length) {
  if (!a || !b) return false;
  return length == 0 || std::memcmp(a, b, length) == 0;
}

// Bytes compare as signed: 0x80 against 0x01 gives -128 - 1 = -129, so 0x80 sorts first, the
// opposite of memcmp. The pointers are not checked for NULL.
i16 MEM_COMPARE(const void* a, const void* b, u32 length) {
  auto* x = static_cast<const i8*>(a);
  auto* y = static_cast<const i8*>(b);
  for (u32 i = 0; i < length; ++i)
    if (x[i] != y[i]) return i16(i16(x[i]) - i16(y[i]));
  return 0;
}

void MEM_MOVE(const void* source, void* destination, u32 length) {
  if (source && destination && length) std::memmove(destination, source, length);
}

bool MEM_HARDWIRE_PTR(void* block, bool lock) {
  if (!block) return false;
  BlockHeader* h = _MEM_HEADER(block);
  int rc = lock ? mlock(block, std::size_t(h->size)) : munlock(block, std::size_t(h->size));
  if (rc != 0) {
    // errno is handed over at once, before another library call can overwrite it.
    _MEM_LOCK_ERROR(errno);
    return false;
  }
  h->locked = lock ? 1 : 0;
  return true;
}

u64 MEM_GET_FREE(bool largestBlock) {
  // The host gives no largest-block figure; the available memory stands for both.
  (void)largestBlock;
  std::ifstream in("/proc/meminfo");
  std::string key;
  u64 value = 0;
  std::string unit;
  // Reads three words at a time; a line with 2048 kB gives 2048 * 1024 = 2097152 bytes.
  while (in >> key >> value >> unit)
    if (key == "MemAvailable:") return value * 1024;
  // Reached when the key was not found. sysconf answers -1 on failure, which ends as 0 here.
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? u64(pages) * u64(page) : 0;
}

// ---- lists ----

void MEM_LLD_LINK_BEFORE(void* node, void* headAddress) {
  if (!node) return;
  auto* n = static_cast<MEMLLD*>(node);
  MEMLLD*& head = _HEAD(headAddress);
  if (!head) {
    n->next = nullptr;
    // A lone node is also the last one, so its prev points at itself.
    n->prev = n;
  } else {
    n->next = head;
    n->prev = head->prev;
    head->prev = n;
  }
  head = n;
}

void MEM_LLD_LINK_END(void* node, void* headAddress) {
  if (!node) return;
  auto* n = static_cast<MEMLLD*>(node);
  MEMLLD*& head = _HEAD(headAddress);
  if (!head) {
    n->next = nullptr;
    n->prev = n;
    head = n;
    return;
  }
  // The head's prev gives the last node directly, so appending needs no walk through the list.
  MEMLLD* last = head->prev;
  n->prev = last;
  n->next = nullptr;
  last->next = n;
  head->prev = n;
}

// Places the node in front of the existing one, or at the front of the list when that is NULL. The
// existing node must belong to this list.
void MEM_LLD_LINK_INSERT(void* node, void* headAddress, void* existing) {
  if (!node) return;
  MEMLLD*& head = _HEAD(headAddress);
  if (!existing || existing == head) {
    MEM_LLD_LINK_BEFORE(node, headAddress);
    return;
  }
  auto* n = static_cast<MEMLLD*>(node);
  auto* e = static_cast<MEMLLD*>(existing);
  n->prev = e->prev;
  n->next = e;
  e->prev->next = n;
  e->prev = n;
}

// A node whose prev is NULL counts as unlinked, and both links are cleared at the end, so a second
// call does nothing.
void MEM_LLD_UNLINK(void* node, void* headAddress) {
  if (!node || !headAddress) return;
  auto* n = static_cast<MEMLLD*>(node);
  MEMLLD*& head = _HEAD(headAddress);
  if (!head || !n->prev) return;
  if (n == head)
    head = n->next;
  else
    n->prev->next = n->next;
  // When the head leaves, its prev, the last node, passes to the new head. With A and B, removing
  // A sets B's prev to B.
  if (n->next)
    n->next->prev = n->prev;
  else if (head)
    head->prev = n->prev;  // the node was last: its predecessor is the new last node
  n->next = nullptr;
  n->prev = nullptr;
}

void MEM_LLD_DELETE(void* node, void* headAddress) {
  if (!node) return;
  MEM_LLD_UNLINK(node, headAddress);
  // Clears only the local copy; the caller's own node pointer is left dangling. The node must be a
  // block from MEM_NEW_PTR.
  MEM_DISPOSE_PTR(&node);
}

void MEM_LLD_DISPOSE(void* headAddress) {
  // Unlinking moves the head forward each time, which ends the loop with the head NULL.
  MEMLLD*& head = _HEAD(headAddress);
  while (head) MEM_LLD_DELETE(head, headAddress);
}

void* MEM_LLD_CREATE_END(void* headAddress, u32 nodeSize, MEMKIND kind) {
  // The node must hold at least both links, since linking writes them at its start.
  if (nodeSize < sizeof(MEMLLD)) return nullptr;
  void* n = MEM_NEW_PTR(nodeSize, kind);
  if (n) MEM_LLD_LINK_END(n, headAddress);
  return n;
}

void* MEM_LLD_CREATE_BEFORE(void* headAddress, u32 nodeSize, MEMKIND kind) {
  if (nodeSize < sizeof(MEMLLD)) return nullptr;
  void* n = MEM_NEW_PTR(nodeSize, kind);
  if (n) MEM_LLD_LINK_BEFORE(n, headAddress);
  return n;
}

// Counts from 0, so n = 0 answers the first node. Past the end it answers NULL, also on a ring
// whose last next leads back to the start.
void* MEM_LLD_GET_Nth(void* first, u32 n) {
  auto* start = static_cast<MEMLLD*>(first);
  MEMLLD* p = start;
  for (u32 i = 0; p && i < n; ++i) {
    p = p->next;
    if (p == start) return nullptr;
  }
  return p;
}

u32 MEM_LLD_COUNT(const void* first) {
  auto* start = static_cast<const MEMLLD*>(first);
  u32 count = 0;
  for (const MEMLLD* p = start; p; p = p->next) {
    ++count;
    if (p->next == start) break;
  }
  return count;
}

// ---- arrays ----

bool MEM_DB_ADD_AT_END(void* arrayAddress, u32 elementSize, MEMKIND kind) {
  if (elementSize == 0) return false;
  void*& p = _MEM_REF(arrayAddress);
  if (!p) {
    p = MEM_NEW_PTR(elementSize, kind);
    return p != nullptr;
  }
  u32 old = MEM_GET_SIZE_PTR(p);
  if (u64(old) + elementSize > 0xFFFFFFFFu) return false;
  // The zero bit is dropped because the old elements overwrite most of the block anyway; only the
  // new element is cleared below. Under plain kMEM_PTR that element stays uninitialised.
  u8* n = static_cast<u8*>(MEM_NEW_PTR(old + elementSize, kind == 0 ? kMEM_PTR : (kind & ~kMEM_ZERO)));
  if (!n) return false;
  std::memcpy(n, p, old);
  if (kind == 0 || (kind & kMEM_ZERO)) std::memset(n + old, 0, elementSize);
  MEM_DISPOSE_PTR(&p);
  p = n;
  return true;
}

// Opens a gap for one element, filled as the kind allocates it. With three 4-byte elements and
// index 1, 4 bytes stay and 8 move from offset 4 to 8. A larger index than the count appends.
bool MEM_DB_ADD_INSERT(void* arrayAddress, u32 index, u32 elementSize, MEMKIND kind) {
  if (elementSize == 0) return false;
  void*& p = _MEM_REF(arrayAddress);
  u32 old = MEM_GET_SIZE_PTR(p);
  u32 count = old / elementSize;
  if (index > count) index = count;
  if (u64(old) + elementSize > 0xFFFFFFFFu) return false;
  u8* n = static_cast<u8*>(MEM_NEW_PTR(old + elementSize, kind));
  if (!n) return false;
  u32 at = index * elementSize;
  if (at) std::memcpy(n, p, at);
  if (old > at) std::memcpy(n + at + elementSize, static_cast<u8*>(p) + at, old - at);
  MEM_DISPOSE_PTR(&p);
  p = n;
  return true;
}

// Answers 1 when elements remain after a removal. 0 means either nothing was removed or the last
// element went and the array is now NULL.
u8 MEM_DB_DELETE_BY_INDEX(void* arrayAddress, u32 elementSize, u32 index) {
  if (elementSize == 0) return 0;
  void*& p = _MEM_REF(arrayAddress);
  if (!p) return 0;
  u32 size = MEM_GET_SIZE_PTR(p);
  u32 count = size / elementSize;
  // An index out of range changes nothing, also on a one-element array.
  if (index >= count) return 0;
  if (count == 1) {
    MEM_DISPOSE_PTR(&p);
    return 0;
  }
  u8* b = static_cast<u8*>(p);
  u32 at = index * elementSize;
  // The ranges overlap, hence memmove. Removing index 1 of three 4-byte elements moves 4 bytes
  // from offset 8 to 4, and the size drops to 8.
  std::memmove(b + at, b + at + elementSize, size - at - elementSize);
  return MEM_SET_SIZE_PTR(&p, size - elementSize) ? 1 : 0;
}

// The count comes from the block's size alone, so the element size must match the one used to
// build the array.
u32 MEM_DB_OBJCOUNT(const void* array, u32 elementSize) {
  if (!array || elementSize == 0) return 0;
  return MEM_GET_SIZE_PTR(array) / elementSize;
}
