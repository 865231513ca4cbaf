// Resource store: the program's resource file and any others opened later, kept as a chain. A
// lookup starts at the current file and goes on through the files opened before it, as the
// framework's resource calls expect. The file is outside input: every length and offset in it is
// checked before use, and a file that fails any check is refused whole.
//
// File layout (all fields big-endian):
//   header, 12 bytes: u32 magic 'TQVR', u16 version (1), u16 reserved (0), u32 entry count
//   entries, 16 bytes each: u32 type, i16 id, u16 reserved, u32 data offset, u32 data length
//   data: the resources' bytes, each in the big-endian layout of its type
// The first entry of a (type, id) pair wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reference of an open resource file; 0 = none.
typedef std::int16_t OS_RESFILE;

constexpr std::uint32_t kOS_RES_MAGIC = 0x54515652u;  // 'TQVR'
constexpr std::uint16_t kOS_RES_VERSION = 1;
constexpr std::size_t kOS_RES_HEADER_SIZE = 12;
constexpr std::size_t kOS_RES_ENTRY_SIZE = 16;
constexpr std::size_t kOS_RES_MAX_FILE = 64u << 20;  // larger files are refused

// One resource as the store hands it out: a copy of its bytes.
typedef struct OS_RESOURCE {
  std::uint32_t type;
  std::int16_t id;
  std::vector<std::uint8_t> data;
} OS_RESOURCE;

// ---- files ----
// Opens a resource file read-only and makes it current; a file open already answers its reference
// and becomes current. 0 when it is missing, unreadable or malformed.
OS_RESFILE OS_RES_OPEN(const std::string& path);
// The same over bytes in memory (a copy is kept); name labels it for OS_RES_PATH.
OS_RESFILE OS_RES_OPEN_MEMORY(const void* data, std::size_t size, const std::string& name);
// Closes the file; when it was current, the file opened before it becomes current.
void OS_RES_CLOSE(OS_RESFILE file);
// Closes every file (tests start again from nothing).
void OS_RES_CLOSE_ALL();
// Makes an open file current; false (and no change) for an unknown reference.
bool OS_RES_USE(OS_RESFILE file);
OS_RESFILE OS_RES_CURRENT();
// Path or name of an open file ("" when unknown).
std::string OS_RES_PATH(OS_RESFILE file);

// ---- lookups ----
// Copies the resource's bytes into out; false when no file of the chain has it.
bool OS_RES_GET(std::uint32_t type, std::int16_t id, std::vector<std::uint8_t>* out);
// The same in one file only (not the chain).
bool OS_RES_GET_IN(OS_RESFILE file, std::uint32_t type, std::int16_t id, std::vector<std::uint8_t>* out);

// ---- where the program's resource file is looked for ----
// In this order: the folder of the running executable, the build folder, the installed data
// folder (both fixed when the program is built). Folders without a path compiled in are left out.
std::vector<std::string> OS_RES_SEARCH_DIRS();

// ---- format ----
// Checks a whole file image and lists its resources; false for any fault of the layout.
bool OS_RES_PARSE(const void* data, std::size_t size, std::vector<OS_RESOURCE>* out);
// Writes the image of a set of resources (the compiler of the resource texts uses it).
std::vector<std::uint8_t> OS_RES_BUILD(const std::vector<OS_RESOURCE>& resources);
