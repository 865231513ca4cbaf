// Folder ids: the file layer names a folder by (volume, folder id); on this host a folder is a
// directory path, and ids are handed out from a process-wide table as paths are first seen.
#pragma once

#include <cstdint>
#include <string>

// The volume of every path (the whole file tree is one volume here) and its root folder id.
constexpr std::int16_t kOS_VOLUME = 1;
constexpr std::uint32_t kOS_ROOT_FOLDER = 2;

// The id of a directory path (made absolute and normalised); registers it when new.
bool OS_FOLDER_ID(const std::string& directory, std::int16_t* volume, std::uint32_t* folder);
// The directory path of an id; false when the id is unknown.
bool OS_FOLDER_PATH(std::int16_t volume, std::uint32_t folder, std::string* out);
// The parent directory and last component of a path ("/a/b" gives "/a" and "b").
void OS_PATH_SPLIT(const std::string& path, std::string* parent, std::string* name);
// Makes the directory and its missing parents.
bool OS_MAKE_DIRS(const std::string& directory);
