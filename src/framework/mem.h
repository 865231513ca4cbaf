// Framework memory: pointer blocks that know their exact size, byte-range helpers, page locking,
// intrusive doubly linked lists and dynamic arrays held in one block.
#pragma once

#include "framework/qv_types.h"

// Allocation kinds (a bit set).
enum : u32 {
  kMEM_PTR = 1,         // a pointer block; every kind that makes a block carries it
  kMEM_ZERO = 4,        // zero-filled
  kMEM_HARDWIRE = 16,   // pages locked in physical memory
  kMEM_CLEAR = 5,       // the usual zero-filled block (kind 0 stands for it)
};
typedef u32 MEMKIND;

// Blocks.
void* MEM_NEW_PTR(u32 size, MEMKIND kind);
i16 MEM_DISPOSE_PTR(void* pointerAddress);          // takes the address of any pointer variable
u32 MEM_GET_SIZE_PTR(const void* block);
bool MEM_SET_SIZE_PTR(void* pointerAddress, u32 size);
bool MEM_INSERT_DATA(void* pointerAddress, const void* source, u32 length, u32 offset, MEMKIND kind);
void* MEM_COPY_MEM(const void* source, u32 length, MEMKIND kind);
void* MEM_COPY_PTR(const void* block, MEMKIND kind);

// Byte ranges.
void MEM_ZEROFILL(void* address, u32 length);
void MEM_BUFFERFILL(void* address, u8 value, u32 length);
bool MEM_EQUAL(const void* a, const void* b, u32 length);
i16 MEM_COMPARE(const void* a, const void* b, u32 length);
void MEM_MOVE(const void* source, void* destination, u32 length);  // overlapping ranges allowed

// Page locking and free memory.
bool MEM_HARDWIRE_PTR(void* block, bool lock);
u64 MEM_GET_FREE(bool largestBlock);

// Lists: a node begins with next and prev; the head points at the first node.
typedef struct MEMLLD {
  struct MEMLLD* next;
  struct MEMLLD* prev;  // the first node's prev points at the last node
} MEMLLD;

void MEM_LLD_LINK_BEFORE(void* node, void* headAddress);
void MEM_LLD_LINK_END(void* node, void* headAddress);
void MEM_LLD_LINK_INSERT(void* node, void* headAddress, void* existing);
void MEM_LLD_UNLINK(void* node, void* headAddress);
void MEM_LLD_DELETE(void* node, void* headAddress);
void MEM_LLD_DISPOSE(void* headAddress);
void* MEM_LLD_CREATE_END(void* headAddress, u32 nodeSize, MEMKIND kind);
void* MEM_LLD_CREATE_BEFORE(void* headAddress, u32 nodeSize, MEMKIND kind);
void* MEM_LLD_GET_Nth(void* first, u32 n);
u32 MEM_LLD_COUNT(const void* first);

// Dynamic arrays: one block of count x element size bytes, NULL when empty.
bool MEM_DB_ADD_AT_END(void* arrayAddress, u32 elementSize, MEMKIND kind);
bool MEM_DB_ADD_INSERT(void* arrayAddress, u32 index, u32 elementSize, MEMKIND kind);
u8 MEM_DB_DELETE_BY_INDEX(void* arrayAddress, u32 elementSize, u32 index);
u32 MEM_DB_OBJCOUNT(const void* array, u32 elementSize);

// Typed access to element i of an array block.
template <typename T>
inline T* MEM_DB_AT(void* array, u32 index) {
  return reinterpret_cast<T*>(static_cast<u8*>(array) + std::size_t(index) * sizeof(T));
}
