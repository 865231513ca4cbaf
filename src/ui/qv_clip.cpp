// The framework's clipboard on the platform's one store of typed flavours.
#include "ui/qv_clip.h"

#include <cstring>
#include <vector>

#include "framework/mem.h"
#include "platform/os_clipboard.h"

void QV_CLIP_CLEAR() { OS_CLIP_CLEAR(); }

bool QV_CLIP_HAS_FLAVOR(u32 type) { return OS_CLIP_HAS(type); }

void* QV_CLIP_GET(u32* size, u32 type) {
  std::vector<u8> bytes;
  if (!OS_CLIP_GET(type, &bytes)) return nullptr;
  // an empty flavour still gives a block, so the caller can tell it from a missing one
  void* block = MEM_NEW_PTR(u32(bytes.size()), kMEM_CLEAR);
  if (!block) return nullptr;
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  if (size) *size = u32(bytes.size());
  return block;
}

bool QV_CLIP_SET(const void* data, u32 size, u32 type) {
  // a picture comes as a block of its own size, whatever the caller says
  if (type == 0x50494354 && data) size = MEM_GET_SIZE_PTR(data);
  if (!data && size) return false;
  return OS_CLIP_PUT(type, data, size);
}
