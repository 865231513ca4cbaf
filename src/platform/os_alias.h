// Alias records: the version-2 records by which a movie refers to the media files it uses. A
// record keeps the target's name, its parent folder's name, its POSIX path and its path relative
// to the referring file's folder, so that it still finds the target after the folder holding both
// was moved. Records can be made for files that do not exist yet (a recording's essence files).
//
// Records come from files on disk, so they are read with every length checked, and resolving one
// never opens the door to any file the server may read: a target is accepted only when its real
// path (links followed) lies inside the referring file's folder or one of the program's media
// roots. There is no search of a whole volume; every candidate refused is reported to the caller.
//
// Layout (big-endian): 150 fixed bytes (creator, record size, version 2, kind, volume name,
// volume date, file-system type, drive type, parent folder id, file name, file id, file date,
// file type and creator, levels from and to, volume attributes and file-system id, 10 reserved
// bytes), then tagged items (i16 tag, u16 length, the bytes padded to an even length) ended by
// tag -1: 0 the parent folder's name, 18 the POSIX path, 20 the path relative to the referring
// file's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kOS_ALIAS_FIXED = 150;
constexpr std::uint16_t kOS_ALIAS_VERSION = 2;
constexpr std::int16_t kOS_ALIAS_TAG_PARENT = 0;
constexpr std::int16_t kOS_ALIAS_TAG_POSIX = 18;
constexpr std::int16_t kOS_ALIAS_TAG_RELATIVE = 20;
constexpr std::int16_t kOS_ALIAS_TAG_END = -1;

// What a record says.
typedef struct OS_ALIAS_INFO {
  std::uint16_t kind;        // 0 file, 1 folder
  std::string volumeName;
  std::string fileName;
  std::string parentName;
  std::string posixPath;     // absolute, as it was when the record was made
  std::string relativePath;  // from the referring file's folder; empty without a referring file
  std::uint32_t fileType, creator;
} OS_ALIAS_INFO;

// Makes a record of target (which need not exist), relative to the referring file when one is
// given. False for an empty or relative target path, or names too long for the record.
bool OS_ALIAS_MAKE(const std::string& target, const std::string& referring, std::vector<std::uint8_t>* out);
// Reads a record; false when any length or the version is wrong.
bool OS_ALIAS_PARSE(const void* record, std::size_t size, OS_ALIAS_INFO* out);

// The folders media may be found in besides the referring file's own (the program's media roots).
void OS_ALIAS_SET_MEDIA_ROOTS(const std::vector<std::string>& roots);
std::vector<std::string> OS_ALIAS_MEDIA_ROOTS();

// Finds the target: beside the referring file (by relative path, then by name), at its POSIX
// path, then in each media root (by name, then parent folder and name); the first existing
// candidate inside an allowed folder wins. 0 with *out the target's real path; kOS_ERR_NOT_FOUND
// when there is none; kOS_ERR_PARAM for a damaged record. Candidates that exist outside every
// allowed folder are added to refused (may be NULL) and passed over.
std::int16_t OS_ALIAS_RESOLVE(const void* record, std::size_t size, const std::string& referring, std::string* out,
                              std::vector<std::string>* refused);
