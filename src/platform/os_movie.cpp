// Our own movie toolkit: atoms of movie files and settings containers, read with every size
// checked against the bytes around it, and written for the toolkit's own saves and for tests.
#include "platform/os_movie.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// ---- big-endian helpers ----

std::uint16_t OS_BE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t OS_BE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t OS_BE64(const std::uint8_t* p) { return (std::uint64_t(OS_BE32(p)) << 32) | OS_BE32(p + 4); }
void OS_PUT16(std::vector<std::uint8_t>* out, std::uint16_t v) {
  out->push_back(std::uint8_t(v >> 8));
  out->push_back(std::uint8_t(v));
}
void OS_PUT32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  OS_PUT16(out, std::uint16_t(v >> 16));
  OS_PUT16(out, std::uint16_t(v));
}
void OS_PUT64(std::vector<std::uint8_t>* out, std::uint64_t v) {
  OS_PUT32(out, std::uint32_t(v >> 32));
  OS_PUT32(out, std::uint32_t(v));
}
void OS_SET32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// ---- file atoms ----

OS_ATOM_SOURCE OS_ATOM_MEMORY(const void* bytes, std::uint64_t size) {
  return OS_ATOM_SOURCE{static_cast<const std::uint8_t*>(bytes), size, -1, nullptr, nullptr};
}

OS_ATOM_SOURCE OS_ATOM_READER(OS_ATOM_READ_FN read, std::uint64_t size, void* refcon) {
  return OS_ATOM_SOURCE{nullptr, size, -1, read, refcon};
}

bool OS_ATOM_FILE(int fd, OS_ATOM_SOURCE* out) {
  struct stat st;
  if (!out || fd < 0 || fstat(fd, &st) != 0) return false;
  *out = OS_ATOM_SOURCE{nullptr, std::uint64_t(st.st_size), fd, nullptr, nullptr};
  return true;
}

bool OS_ATOM_READ(const OS_ATOM_SOURCE* src, std::uint64_t pos, void* out, std::uint32_t n) {
  if (!src || pos > src->size || n > src->size - pos) return false;
  if (src->bytes) {
    if (n) std::memcpy(out, src->bytes + pos, n);
    return true;
  }
  auto* p = static_cast<std::uint8_t*>(out);
  while (n) {
    ssize_t got = src->read ? ssize_t(src->read(pos, p, n, src->refcon)) : pread(src->fd, p, n, off_t(pos));
    if (got > ssize_t(n)) return false;
    if (got <= 0) return false;
    p += got;
    pos += std::uint64_t(got);
    n -= std::uint32_t(got);
  }
  return true;
}

bool OS_ATOM_AT(const OS_ATOM_SOURCE* src, std::uint64_t pos, std::uint64_t end, OS_ATOM* out) {
  if (!src || end > src->size || pos > end || end - pos < 8) return false;
  std::uint8_t h[16];
  if (!OS_ATOM_READ(src, pos, h, 8)) return false;
  OS_ATOM a{pos, OS_BE32(h), OS_BE32(h + 4), 8};
  if (a.size == 1) {
    if (end - pos < 16 || !OS_ATOM_READ(src, pos + 8, h + 8, 8)) return false;
    a.size = OS_BE64(h + 8);
    a.header = 16;
  } else if (a.size == 0) {
    a.size = end - pos;  // runs to the end of its parent
  }
  if (a.size < a.header || a.size > end - pos) return false;
  if (out) *out = a;
  return true;
}

bool OS_ATOM_FIND(const OS_ATOM_SOURCE* src, std::uint64_t start, std::uint64_t end, std::uint32_t type,
                  std::uint32_t index, OS_ATOM* out) {
  OS_ATOM a;
  std::uint32_t seen = 0;
  for (std::uint64_t pos = start; OS_ATOM_AT(src, pos, end, &a); pos += a.size) {
    if ((type == 0 || a.type == type) && ++seen == index) {
      if (out) *out = a;
      return true;
    }
  }
  return false;
}

bool OS_ATOM_FIND_LAST(const OS_ATOM_SOURCE* src, std::uint32_t type, OS_ATOM* out) {
  if (!src) return false;
  OS_ATOM a;
  bool found = false;
  for (std::uint64_t pos = 0; OS_ATOM_AT(src, pos, src->size, &a); pos += a.size) {
    if (a.type == type) {
      if (out) *out = a;
      found = true;
    }
  }
  return found;
}

bool OS_ATOM_PATH(const OS_ATOM_SOURCE* src, const OS_ATOM* parent, const std::uint32_t* types, std::size_t count,
                  OS_ATOM* out) {
  if (!parent) return false;
  OS_ATOM at = *parent;
  for (std::size_t i = 0; i < count; i++) {
    if (!OS_ATOM_FIND(src, at.offset + at.header, at.offset + at.size, types[i], 1, &at)) return false;
  }
  if (out) *out = at;
  return true;
}

std::size_t OS_ATOM_BEGIN(std::vector<std::uint8_t>* out, std::uint32_t type) {
  std::size_t mark = out->size();
  OS_PUT32(out, 0);
  OS_PUT32(out, type);
  return mark;
}

void OS_ATOM_END(std::vector<std::uint8_t>* out, std::size_t mark) {
  OS_SET32(out->data() + mark, std::uint32_t(out->size() - mark));
}

// ---- settings containers ----

namespace {

// The child whose header is at pos inside [.., end): its header is whole and its size fits.
bool _QTATOM_AT(const std::uint8_t* p, std::uint32_t pos, std::uint32_t end, OS_QTATOM* out,
                std::uint32_t* whole) {
  if (pos > end || end - pos < kOS_QTATOM_HEADER) return false;
  std::uint32_t size = OS_BE32(p + pos);
  if (size < kOS_QTATOM_HEADER || size > end - pos) return false;
  *out = OS_QTATOM{OS_BE32(p + pos + 4), OS_BE32(p + pos + 8), OS_BE16(p + pos + 14), pos + kOS_QTATOM_HEADER,
                   size - kOS_QTATOM_HEADER};
  *whole = size;
  return true;
}

}  // namespace

bool OS_QTATOM_ROOT(const void* data, std::uint32_t size, OS_QTATOM* root) {
  auto* p = static_cast<const std::uint8_t*>(data);
  if (!p || !root) return false;
  std::uint32_t start = 0;
  // A container header begins with zeros, which no atom's size can be.
  if (size >= kOS_QTCONTAINER_HEADER && OS_BE32(p) == 0) start = kOS_QTCONTAINER_HEADER;
  if (size - start < kOS_QTATOM_HEADER) return false;
  OS_QTATOM top;
  std::uint32_t whole;
  if (_QTATOM_AT(p, start, size, &top, &whole) && top.type == 0x7365616Eu /* 'sean' */ && start + whole == size) {
    *root = top;
    return true;
  }
  *root = OS_QTATOM{0, 0, 0, start, size - start};
  return true;
}

bool OS_QTATOM_FIND_CHILD(const void* data, std::uint32_t size, const OS_QTATOM* parent, std::uint32_t type,
                          std::uint16_t index, OS_QTATOM* out) {
  auto* p = static_cast<const std::uint8_t*>(data);
  if (!p || !parent || index == 0 || parent->offset > size || parent->size > size - parent->offset) return false;
  std::uint32_t end = parent->offset + parent->size;
  std::uint16_t seen = 0;
  OS_QTATOM a;
  std::uint32_t whole;
  for (std::uint32_t pos = parent->offset; _QTATOM_AT(p, pos, end, &a, &whole); pos += whole) {
    if ((type == 0 || a.type == type) && ++seen == index) {
      if (out) *out = a;
      return true;
    }
  }
  return false;
}

std::uint32_t OS_QTATOM_COPY_DATA(const void* data, std::uint32_t size, const OS_QTATOM* atom, void* out,
                                  std::uint32_t max) {
  if (!data || !atom || !out || atom->offset > size || atom->size > size - atom->offset) return 0;
  std::uint32_t n = atom->size < max ? atom->size : max;
  std::memcpy(out, static_cast<const std::uint8_t*>(data) + atom->offset, n);
  return n;
}

void OS_QTATOM_CONTAINER(std::vector<std::uint8_t>* out) { out->insert(out->end(), kOS_QTCONTAINER_HEADER, 0); }

std::size_t OS_QTATOM_BEGIN(std::vector<std::uint8_t>* out, std::uint32_t type, std::uint32_t id) {
  std::size_t mark = out->size();
  OS_PUT32(out, 0);
  OS_PUT32(out, type);
  OS_PUT32(out, id);
  OS_PUT16(out, 0);
  OS_PUT16(out, 0);
  OS_PUT32(out, 0);
  return mark;
}

void OS_QTATOM_END(std::vector<std::uint8_t>* out, std::size_t mark, std::uint16_t children) {
  std::uint8_t* h = out->data() + mark;
  OS_SET32(h, std::uint32_t(out->size() - mark));
  h[14] = std::uint8_t(children >> 8);
  h[15] = std::uint8_t(children);
}

void OS_QTATOM_LEAF(std::vector<std::uint8_t>* out, std::uint32_t type, std::uint32_t id, const void* data,
                    std::uint32_t size) {
  std::size_t mark = OS_QTATOM_BEGIN(out, type, id);
  auto* p = static_cast<const std::uint8_t*>(data);
  if (size) out->insert(out->end(), p, p + size);
  OS_QTATOM_END(out, mark, 0);
}
