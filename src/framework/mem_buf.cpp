// Growable byte buffers. The buffer has no lock: its owner serialises access.
#include "framework/mem_buf.h"

#include <algorithm>
#include <cstring>

#include "framework/mem.h"

namespace {

// Keeps a byte block together with its allocated size and the bytes in use, and adjusts the block
// as data is set, appended or cut out. Growing and shrinking go through one resize helper, which
// records the new size only once the block has changed, so a failed resize leaves the old size in
// place. Deletion closes the gap first and then leaves any shrinking to the data size call.
bool _MEM_BUF_RESIZE(MEMBUF* b, u32 size) {
  if (!MEM_SET_SIZE_PTR(&b->data, size)) return false;
  b->allocated = size;
  return true;
}

}  // namespace

MEMBUF* MEM_BUF_NEW(u32 initialSize, u32 step) {
  auto* b = static_cast<MEMBUF*>(MEM_NEW_PTR(sizeof(MEMBUF), kMEM_CLEAR));
  if (!b) return nullptr;
  if (initialSize) {
    b->data = MEM_NEW_PTR(initialSize, kMEM_PTR);
    if (!b->data) {
      MEM_DISPOSE_PTR(&b);
      return nullptr;
    }
  }
  b->allocated = initialSize;
  b->minimum = initialSize;
  b->step = step;
  return b;
}

void MEM_BUF_DISPOSE(MEMBUF** buffer) {
  if (!buffer || !*buffer) return;
  // The data goes first, because its pointer lives inside the buffer freed next.
  MEM_DISPOSE_PTR(&(*buffer)->data);
  MEM_DISPOSE_PTR(buffer);
}

MEMBUF* MEM_BUF_COPY(const MEMBUF* buffer) {
  if (!buffer) return nullptr;
  auto* c = static_cast<MEMBUF*>(MEM_NEW_PTR(sizeof(MEMBUF), kMEM_CLEAR));
  if (!c) return nullptr;
  c->minimum = buffer->minimum;
  c->step = buffer->step;
  if (buffer->dataSize) {
    c->data = MEM_COPY_MEM(buffer->data, buffer->dataSize, kMEM_PTR);
    if (!c->data) {
      MEM_DISPOSE_PTR(&c);
      return nullptr;
    }
    c->allocated = c->dataSize = buffer->dataSize;
  }
  return c;
}

void* MEM_BUF_GET_DATA(const MEMBUF* buffer) { return buffer ? buffer->data : nullptr; }

u32 MEM_BUF_GET_DATASIZE(const MEMBUF* buffer) { return buffer ? buffer->dataSize : 0; }

void* MEM_BUF_STEAL_DATA(MEMBUF* buffer) {
  if (!buffer) return nullptr;
  void* data = buffer->data;
  buffer->data = nullptr;
  // Minimum and step survive, so the emptied buffer can be filled again.
  buffer->allocated = buffer->dataSize = 0;
  return data;
}

bool MEM_BUF_SET_DATA(MEMBUF* buffer, void* block) {
  if (!buffer) return false;
  // Handing back the block already held must not free it; its whole size then counts as data.
  if (block != buffer->data) MEM_DISPOSE_PTR(&buffer->data);
  buffer->data = block;
  buffer->allocated = buffer->dataSize = MEM_GET_SIZE_PTR(block);
  return true;
}

void* MEM_BUF_COPY_DATA(const MEMBUF* buffer, void* destination, u32 maximum) {
  if (!buffer) return nullptr;
  u32 n = std::min(buffer->dataSize, maximum);
  if (!destination) destination = MEM_NEW_PTR(n, kMEM_PTR);
  if (destination && n) std::memcpy(destination, buffer->data, n);
  return destination;
}

bool MEM_BUF_SET_DATASIZE(MEMBUF* buffer, u32 size) {
  if (!buffer) return false;
  // Summed in 64 bits, so a large size plus step cannot wrap.
  u64 slack = u64(size) + buffer->step;
  u64 target = buffer->allocated;
  if (buffer->allocated > slack) {
    // With 1000 allocated, step 100 and minimum 256, a size of 50 gives slack 150 and a target of
    // 256.
    target = std::max(size, buffer->minimum);
  } else if (buffer->allocated < size) {
    // A step of 0 grows to the exact size.
    u64 step = buffer->step ? buffer->step : 1;
    // Size 250 with step 100 gives 349 / 100 * 100 = 300.
    target = (u64(size) + step - 1) / step * step;
    if (target > 0xFFFFFFFFu) target = size;
  }
  if (target != buffer->allocated && !_MEM_BUF_RESIZE(buffer, u32(target))) return false;
  buffer->dataSize = size;
  return true;
}

bool MEM_BUF_ADD_MEM(MEMBUF* buffer, const void* source, u32 length) {
  if (!buffer) return false;
  u64 end = u64(buffer->dataSize) + length;
  if (end > 0xFFFFFFFFu) return false;
  if (end > buffer->allocated) {
    // Grows by at least one step, without rounding: from 100 with step 64, an end of 110 gives 164
    // and an end of 300 gives 300.
    u64 grown = std::min<u64>(std::max<u64>(end, u64(buffer->allocated) + buffer->step), 0xFFFFFFFFu);
    if (!_MEM_BUF_RESIZE(buffer, u32(grown))) return false;
  }
  if (source && length) std::memcpy(static_cast<u8*>(buffer->data) + buffer->dataSize, source, length);
  buffer->dataSize = u32(end);
  return true;
}

bool MEM_BUF_DELETE(MEMBUF* buffer, u32 offset, u32 length) {
  if (!buffer) return false;
  // An offset past the data deletes nothing; it must not stretch the data over unset bytes.
  if (offset >= buffer->dataSize) return true;
  if (u64(offset) + length < buffer->dataSize) {
    u8* d = static_cast<u8*>(buffer->data);
    // Source and target may overlap, hence memmove. Deleting 3 bytes at offset 2 of 10 moves 5
    // bytes down and leaves 7.
    std::memmove(d + offset, d + offset + length, buffer->dataSize - offset - length);
    return MEM_BUF_SET_DATASIZE(buffer, buffer->dataSize - length);
  }
  return MEM_BUF_SET_DATASIZE(buffer, offset);
}
