// The in-process clipboard: a short list of typed flavours in the order they were put.
#include "platform/os_clipboard.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Keeps typed byte strings in one process-wide vector, created on first use. Lookups go through
// _FIND, a linear search by type, and OS_CLIP_PUT overwrites the entry it finds or appends a new
// one. So a type occurs at most once and keeps its place when its bytes are replaced.
struct Flavour {
  std::uint32_t type;
  std::vector<std::uint8_t> bytes;
};

std::vector<Flavour>& _STORE() {
  static std::vector<Flavour> store;
  return store;
}

Flavour* _FIND(std::uint32_t type) {
  for (Flavour& f : _STORE())
    if (f.type == type) return &f;
  return nullptr;
}

}  // namespace

void OS_CLIP_CLEAR() { _STORE().clear(); }

bool OS_CLIP_HAS(std::uint32_t type) { return _FIND(type) != nullptr; }

bool OS_CLIP_GET(std::uint32_t type, std::vector<std::uint8_t>* out) {
  const Flavour* f = _FIND(type);
  // With a null out the call only answers whether the flavour exists.
  if (!f || !out) return f != nullptr;
  try {
    *out = f->bytes;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool OS_CLIP_PUT(std::uint32_t type, const void* data, std::size_t size) {
  if (!data && size) return false;
  try {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The copy is complete before the store is touched, so a failed allocation leaves the old
    // flavour as it was.
    std::vector<std::uint8_t> bytes(p, p + size);
    if (Flavour* f = _FIND(type)) f->bytes = std::move(bytes);
    else _STORE().push_back({type, std::move(bytes)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::vector<std::uint32_t> OS_CLIP_TYPES() {
  std::vector<std::uint32_t> out;
  for (const Flavour& f : _STORE()) out.push_back(f.type);
  return out;
}
