// Our own movie toolkit: the atoms of movie files and the atom containers in which compression
// settings are kept. Both come from outside (files on disk, settings sent by clients), so every
// size and count is checked against the bytes around it before anything is read: an atom that
// claims more than its parent holds, or less than its own header, ends the walk.
//
// Movie files are sequences of atoms: a 32-bit big-endian size (header included), the type, and
// for size 1 a 64-bit size after the type; size 0 runs to the end of the parent. Settings
// containers use 20-byte headers (size, type, id, a reserved half-word, the child count, a
// reserved word), optionally behind a 12-byte container header and a 'sean' root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- file atoms ----

// A caller's reader: the bytes it could read at offset.
typedef std::uint32_t (*OS_ATOM_READ_FN)(std::uint64_t offset, void* buffer, std::uint32_t count, void* refcon);

// Where atoms are read from: a memory range, an open descriptor or a caller's reader.
typedef struct OS_ATOM_SOURCE {
  const std::uint8_t* bytes;  // NULL: read from fd or through read
  std::uint64_t size;         // bytes in memory, or the file's length
  int fd;
  OS_ATOM_READ_FN read;       // used when set
  void* refcon;
} OS_ATOM_SOURCE;

// One atom as found.
typedef struct OS_ATOM {
  std::uint64_t offset;  // of its header
  std::uint64_t size;    // header included
  std::uint32_t type;
  std::uint32_t header;  // 8, or 16 with a 64-bit size
} OS_ATOM;

OS_ATOM_SOURCE OS_ATOM_MEMORY(const void* bytes, std::uint64_t size);
OS_ATOM_SOURCE OS_ATOM_READER(OS_ATOM_READ_FN read, std::uint64_t size, void* refcon);
// A source over an open file (its length read now); false when the descriptor cannot be measured.
bool OS_ATOM_FILE(int fd, OS_ATOM_SOURCE* out);
// Copies n bytes at pos; false when they are not all there.
bool OS_ATOM_READ(const OS_ATOM_SOURCE* src, std::uint64_t pos, void* out, std::uint32_t n);

// The atom whose header is at pos within a parent ending at end; false when the header is cut,
// the size is smaller than the header or reaches beyond end.
bool OS_ATOM_AT(const OS_ATOM_SOURCE* src, std::uint64_t pos, std::uint64_t end, OS_ATOM* out);
// The index-th (from 1) atom of the type among those from start to end; type 0 matches any.
bool OS_ATOM_FIND(const OS_ATOM_SOURCE* src, std::uint64_t start, std::uint64_t end, std::uint32_t type,
                  std::uint32_t index, OS_ATOM* out);
// The last atom of the type at the top of the source (the live 'moov' after incremental saves).
bool OS_ATOM_FIND_LAST(const OS_ATOM_SOURCE* src, std::uint32_t type, OS_ATOM* out);
// The child of a path of types below a parent atom, each step the first of its type
// (e.g. {'trak', 'mdia', 'mdhd'}); the parent's content starts after its header.
bool OS_ATOM_PATH(const OS_ATOM_SOURCE* src, const OS_ATOM* parent, const std::uint32_t* types, std::size_t count,
                  OS_ATOM* out);

// Writing atoms: a header whose size is patched when the atom ends.
std::size_t OS_ATOM_BEGIN(std::vector<std::uint8_t>* out, std::uint32_t type);
void OS_ATOM_END(std::vector<std::uint8_t>* out, std::size_t mark);

// Big-endian helpers shared by the toolkit's readers and writers.
std::uint16_t OS_BE16(const std::uint8_t* p);
std::uint32_t OS_BE32(const std::uint8_t* p);
std::uint64_t OS_BE64(const std::uint8_t* p);
void OS_PUT16(std::vector<std::uint8_t>* out, std::uint16_t v);
void OS_PUT32(std::vector<std::uint8_t>* out, std::uint32_t v);
void OS_PUT64(std::vector<std::uint8_t>* out, std::uint64_t v);
void OS_SET32(std::uint8_t* p, std::uint32_t v);

// ---- settings containers ----

// An atom of a settings container: where its content lies in the container's bytes.
typedef struct OS_QTATOM {
  std::uint32_t type;
  std::uint32_t id;
  std::uint16_t children;  // as declared; the walk still checks every child against the bytes
  std::uint32_t offset;    // of the content (children or data)
  std::uint32_t size;      // of the content
} OS_QTATOM;

constexpr std::uint32_t kOS_QTATOM_HEADER = 20;
constexpr std::uint32_t kOS_QTCONTAINER_HEADER = 12;

// The root of a container: everything after the container header, or the content of a single
// 'sean' atom. False when the bytes are too short to hold even a header.
bool OS_QTATOM_ROOT(const void* data, std::uint32_t size, OS_QTATOM* root);
// The index-th (from 1) child of the type (0: of any type) inside parent; false when there is
// none or when a child's size does not fit the bytes that are left.
bool OS_QTATOM_FIND_CHILD(const void* data, std::uint32_t size, const OS_QTATOM* parent, std::uint32_t type,
                          std::uint16_t index, OS_QTATOM* out);
// Copies at most max bytes of an atom's content; the count copied is answered.
std::uint32_t OS_QTATOM_COPY_DATA(const void* data, std::uint32_t size, const OS_QTATOM* atom, void* out,
                                  std::uint32_t max);

// Writing containers: the container header, then atoms; a parent is begun, its children
// appended, and ended with its child count.
void OS_QTATOM_CONTAINER(std::vector<std::uint8_t>* out);
std::size_t OS_QTATOM_BEGIN(std::vector<std::uint8_t>* out, std::uint32_t type, std::uint32_t id);
void OS_QTATOM_END(std::vector<std::uint8_t>* out, std::size_t mark, std::uint16_t children);
void OS_QTATOM_LEAF(std::vector<std::uint8_t>* out, std::uint32_t type, std::uint32_t id, const void* data,
                    std::uint32_t size);
