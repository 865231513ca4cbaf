// The classic resource map kept in a file's resource stream (os_files' resource sidecar): typed,
// numbered and optionally named resources, as media files carry their metadata and fades in them.
// The stream is outside input: every offset, length and count of its map is checked before use,
// and a map that fails any check is refused whole, for reading and for changes alike, so that a
// damaged stream is never rewritten on top of what could still be rescued.
//
// Layout (big-endian): a 16-byte header (data offset, map offset, data length, map length); the
// data, each resource a u32 length and its bytes; the map: a copy of the header, 6 reserved bytes,
// attributes, the offsets of the type list and the name list from the map's start; the type
// list (count - 1, then per type its code, count - 1 and the offset of its reference list from
// the type list); references of 12 bytes (id, name offset or -1, attributes and a 24-bit data
// offset, 4 reserved bytes); the names as length-prefixed strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Errors besides the file layer's own.
constexpr std::int16_t kOS_ERR_RES_NOT_FOUND = -192;
constexpr std::int16_t kOS_ERR_RES_BAD_MAP = -199;
constexpr std::int16_t kOS_ERR_RES_ADD_FAILED = -194;

constexpr std::size_t kOS_RESFORK_MAX = 16u << 20;  // the data offsets are 24 bits

// One resource of a map.
typedef struct OS_RESFORK_ENTRY {
  std::uint32_t type;
  std::int16_t id;
  std::uint8_t attributes;
  std::string name;               // empty: no name
  std::vector<std::uint8_t> data;
} OS_RESFORK_ENTRY;

// ---- the map as bytes ----
// Reads a whole stream; an empty stream is an empty map. False (and nothing in out) for any
// inconsistency.
bool OS_RESFORK_PARSE(const void* bytes, std::size_t size, std::vector<OS_RESFORK_ENTRY>* out);
// Writes a stream holding the entries, types in order of first appearance. False when the result
// would not fit the format (too much data, a name over 255 bytes, more than 32768 of a type).
bool OS_RESFORK_BUILD(const std::vector<OS_RESFORK_ENTRY>& entries, std::vector<std::uint8_t>* out);

// ---- a file's resource stream ----
// The number of resources of the type.
std::int16_t OS_RESFORK_COUNT(const std::string& path, std::uint32_t type, std::uint16_t* count);
// Reads up to max bytes of a resource from offset (partial reads); *size receives the resource's
// whole length and *got the bytes copied. name may be NULL.
std::int16_t OS_RESFORK_GET(const std::string& path, std::uint32_t type, std::int16_t id, std::uint32_t offset,
                            void* out, std::uint32_t max, std::uint32_t* got, std::uint32_t* size,
                            std::string* name);
// The same by index among the resources of the type, from 1; *id receives its id.
std::int16_t OS_RESFORK_GET_IND(const std::string& path, std::uint32_t type, std::uint16_t index,
                                std::int16_t* id, void* out, std::uint32_t max, std::uint32_t* got,
                                std::uint32_t* size, std::string* name);
// Adds a resource with a name (may be empty); an existing one of the same type and id is an error.
std::int16_t OS_RESFORK_ADD(const std::string& path, std::uint32_t type, std::int16_t id, const std::string& name,
                            const void* data, std::uint32_t size);
// Replaces a resource's bytes (adding it when missing), keeping its name and attributes.
std::int16_t OS_RESFORK_UPDATE(const std::string& path, std::uint32_t type, std::int16_t id, const void* data,
                               std::uint32_t size);
std::int16_t OS_RESFORK_REMOVE(const std::string& path, std::uint32_t type, std::int16_t id);
// The whole map of a file's stream, and a whole map written in its place: a set of changes made
// between the two reaches the stream in one write.
std::int16_t OS_RESFORK_LOAD(const std::string& path, std::vector<OS_RESFORK_ENTRY>* entries);
std::int16_t OS_RESFORK_STORE(const std::string& path, const std::vector<OS_RESFORK_ENTRY>& entries);
