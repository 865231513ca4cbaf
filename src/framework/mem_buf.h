// Growable byte buffers with a minimum size and a growth step, so that data that is built up
// piece by piece (result sets, messages) does not reallocate on every append.
#pragma once

#include "framework/qv_types.h"

typedef struct MEMBUF {
  void* data;      // framework block, or NULL
  u32 allocated;   // size of the data block
  u32 dataSize;    // bytes in use
  u32 minimum;     // the block never shrinks below this (the initial size)
  u32 step;        // growth step
} MEMBUF;

// ---- buffers ----
// A buffer with an initial block of initialSize bytes (none for 0), or NULL when memory is short.
MEMBUF* MEM_BUF_NEW(u32 initialSize, u32 step);
// Frees the data and the buffer and clears the caller's pointer.
void MEM_BUF_DISPOSE(MEMBUF** buffer);
// A new buffer whose block holds exactly the data (none when empty); NULL when memory is short.
MEMBUF* MEM_BUF_COPY(const MEMBUF* buffer);

// ---- data ----
void* MEM_BUF_GET_DATA(const MEMBUF* buffer);
u32 MEM_BUF_GET_DATASIZE(const MEMBUF* buffer);
// Hands the data block to the caller; the buffer is left empty.
void* MEM_BUF_STEAL_DATA(MEMBUF* buffer);
// Frees the old block and takes over the given framework block (may be NULL) with all its bytes.
bool MEM_BUF_SET_DATA(MEMBUF* buffer, void* block);
// Copies the smaller of the data size and maximum into destination, or into a new block when
// destination is NULL; answers the destination, or NULL when no block could be had.
void* MEM_BUF_COPY_DATA(const MEMBUF* buffer, void* destination, u32 maximum);

// ---- size ----
// Grows to size rounded up to the step, shrinks (not below the minimum) when more than a step
// would be left over, else only the data size changes. False for NULL or no memory.
bool MEM_BUF_SET_DATASIZE(MEMBUF* buffer, u32 size);
// Appends length bytes (room of undefined contents for a NULL source).
bool MEM_BUF_ADD_MEM(MEMBUF* buffer, const void* source, u32 length);
// Removes the range; a range that reaches the end cuts the data at offset.
bool MEM_BUF_DELETE(MEMBUF* buffer, u32 offset, u32 length);
