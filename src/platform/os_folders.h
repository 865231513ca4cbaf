// Volumes and folder ids: the file layer names a folder by (volume, folder id). On this host a
// volume is a directory tree (the root file system, the program's home, and each share mounted
// under the mount root) and a folder is a directory path; ids are handed out from a process-wide
// table as paths are first seen and stay the same for the whole run. Paths here are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The root file system's volume, the program's home volume, and the two folder ids every volume has.
constexpr std::int16_t kOS_VOLUME = 1;
constexpr std::int16_t kOS_HOME_VOLUME = 2;
constexpr std::uint32_t kOS_ROOT_FOLDER = 2;       // a volume's root folder
constexpr std::uint32_t kOS_PARENT_OF_ROOT = 1;    // stands for the parent of a root; no path

// Volume flags.
enum : std::uint32_t {
  kOS_VOL_LOCKED = 1,     // mounted read-only
  kOS_VOL_NETWORK = 2,    // a share under the mount root
};

// One entry of the volume table.
typedef struct OS_VOLUME {
  std::int16_t ref;       // small reference number, 1 and up
  std::string name;       // UTF-8 volume name ("Root", "Home", or the share's folder name)
  std::string root;       // absolute path of the volume's root folder
  std::uint32_t flags;    // kOS_VOL_LOCKED, kOS_VOL_NETWORK
} OS_VOLUME;

// ---- folder ids ----
// The id of a directory path (made absolute and normalised) on the innermost volume holding it;
// registers it when new. A volume's root answers kOS_ROOT_FOLDER.
bool OS_FOLDER_ID(const std::string& directory, std::int16_t* volume, std::uint32_t* folder);
// The directory path of an id; false when the id is unknown, is kOS_PARENT_OF_ROOT, or names a
// path outside that volume.
bool OS_FOLDER_PATH(std::int16_t volume, std::uint32_t folder, std::string* out);
// The parent directory and last component of a path ("/a/b" gives "/a" and "b").
void OS_PATH_SPLIT(const std::string& path, std::string* parent, std::string* name);
// A name inside a directory ("/" and "n" give "/n", "/a" and "n" give "/a/n").
std::string OS_PATH_JOIN(const std::string& directory, const std::string& name);
// Whether a name that came from outside may name a file or fill an object URL's file field: not
// empty, not "." or "..", and without "/", NUL, "[" or "]" (the brackets delimit URL fields).
bool OS_NAME_IS_PLAIN(const std::string& name);
// OS_PATH_JOIN for a name from outside: false (out unchanged) when the name is not plain.
bool OS_PATH_JOIN_CHECKED(const std::string& directory, const std::string& name, std::string* out);
// Makes the directory and its missing parents.
bool OS_MAKE_DIRS(const std::string& directory);
// A folder was renamed or moved: it and the folders inside it keep their ids under the new path.
void OS_FOLDER_MOVED(const std::string& from, const std::string& to);

// The user's desktop folder: $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR of the user-dirs.dirs file in
// $XDG_CONFIG_HOME (or ~/.config), else $HOME; each only when it is an existing directory. "" when
// none is.
std::string OS_DESKTOP_DIRECTORY();

// ---- volume table ----
// The program's home folder, which becomes volume kOS_HOME_VOLUME ("" removes it).
void OS_VOLUME_SET_HOME(const std::string& directory);
bool OS_VOLUME_HOME_IS_SET();
// The folder whose sub-folders are the mounted shares ("" goes back to none until set again).
void OS_VOLUME_SET_MOUNT_ROOT(const std::string& directory);
std::string OS_VOLUME_MOUNT_ROOT();
// The mounted volumes in reference order, after a fresh look at the mount root. A share keeps its
// reference while it stays mounted; one that was unmounted gets a new one when it comes back.
std::vector<OS_VOLUME> OS_VOLUME_LIST();
// One volume by reference; false when it is not mounted.
bool OS_VOLUME_GET(std::int16_t ref, OS_VOLUME* out);

// A volume of the caller's (tests: an audio CD's folder of tracks), listed after the shares with
// exactly the flags given until it is unmounted. Answers its reference.
std::int16_t OS_VOLUME_TEST_ADD(const std::string& name, const std::string& root, std::uint32_t flags);
// Unmounts a volume: only those added above can be, since this host lets the program unmount
// nothing of its own; false for any other.
bool OS_VOLUME_UNMOUNT(std::int16_t ref);

// ---- share mounting ----
// A mount request for a file-server volume: the share's name and the mount record built by the
// caller. The mounter makes the share appear as a folder under the mount root and answers 0, or a
// negative error. The default mounter has no file-server client on this host and refuses.
typedef int (*OS_VOLUME_MOUNTER)(const std::string& shareName, const void* record, std::uint32_t size);
void OS_VOLUME_SET_MOUNTER(OS_VOLUME_MOUNTER mounter);  // NULL restores the default
int OS_VOLUME_MOUNT(const std::string& shareName, const void* record, std::uint32_t size);
