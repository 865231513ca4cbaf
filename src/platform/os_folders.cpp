// The volume table and the folder-id table. A path belongs to the innermost volume whose root
// holds it, the way a path under a mount point belongs to the mounted volume; ids are global
// across volumes, so an id names one path for the whole run whichever volume it is asked under.
#include "platform/os_folders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/os_files.h"

namespace {

// Keeps two sets of tables under gLock: the volumes (root, home, shares found below gMountRoot,
// added ones) and the folder ids, held in both directions by gIds and gPaths. Public calls take
// the lock and then use the _LOCKED helpers, which must not take it again because std::mutex is
// not recursive. A path is normalised, matched to a volume and then given an id; the way back
// resolves the volume first and then looks the id up. The share table is a snapshot that
// _RESCAN_LOCKED rebuilds from the disk. The desktop folder search at the end uses none of these
// tables.
struct _VOL {
  OS_VOLUME v;
  dev_t dev;  // identity of a share's folder, so that a share mounted again gets a new reference
  ino_t ino;
};

std::mutex gLock;
// Keyed by normalised path, so "/a/b/" and "/a/./b" find the same entry.
std::map<std::string, std::uint32_t> gIds;
std::map<std::uint32_t, std::string> gPaths;
// Starts above the fixed ids 1 and 2, so a new id is not mistaken for a volume's root or for the
// parent of one.
std::uint32_t gNext = 100;
std::string gHome;
std::string gMountRoot;
std::vector<_VOL> gShares;
// Shares and added volumes draw from this one counter; 1 and 2 belong to the root and home
// volumes.
std::int16_t gNextShare = 3;
OS_VOLUME_MOUNTER gMounter = nullptr;
std::vector<OS_VOLUME> gAdded;  // volumes a test put in, with the flags it gave them

// Works on the text alone: "/a/b/../c/" becomes "/a/c", and symbolic links are not resolved. The
// trailing slash has to go because _WITHIN and the id table compare whole strings.
std::string _NORMAL(const std::string& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  if (ec) a = p;
  std::string s = a.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Whether path lies in (or is) the folder root.
bool _WITHIN(const std::string& path, const std::string& root) {
  // The general test below looks for a slash right after the root's text, which fails for "/"
  // because "/a" has an "a" there.
  if (root == "/") return !path.empty() && path[0] == '/';
  // The slash test keeps a sibling out: "/mnt/ab" starts with "/mnt/a" but does not lie in it.
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::uint32_t _VOL_FLAGS(const std::string& root, std::uint32_t base) {
  struct statvfs sv {};
  // When statvfs fails the flags stay as given, so an unreachable root is not reported as locked.
  if (statvfs(root.c_str(), &sv) == 0 && (sv.f_flag & ST_RDONLY)) base |= kOS_VOL_LOCKED;
  return base;
}

// Looks at the mount root again: new folders become shares, vanished or replaced ones are dropped.
void _RESCAN_LOCKED() {
  // Built from nothing on each call, so a share that is not met again drops out; with no mount
  // root, or one that cannot be opened, the list ends empty.
  std::vector<_VOL> now;
  if (!gMountRoot.empty()) {
    if (DIR* d = opendir(gMountRoot.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Leaves out "." and ".." along with hidden folders.
        if (n.empty() || n[0] == '.') continue;
        std::string root = gMountRoot + "/" + n;
        struct stat st {};
        if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // All three must match for a share to keep its reference. A different folder under an old
        // name has another device or inode and counts as new.
        auto old = std::find_if(gShares.begin(), gShares.end(), [&](const _VOL& s) {
          return s.v.name == n && s.dev == st.st_dev && s.ino == st.st_ino;
        });
        _VOL s{};
        if (old != gShares.end()) {
          s = *old;
        } else {
          s.v.ref = gNextShare++;
          if (gNextShare <= 2) gNextShare = 3;  // after 32767 shares, wrap past the fixed volumes
          s.v.name = n;
          s.v.root = root;
          s.dev = st.st_dev;
          s.ino = st.st_ino;
        }
        // Read again for known shares too, since a mount can turn read-only while it stays in
        // place.
        s.v.flags = _VOL_FLAGS(root, kOS_VOL_NETWORK);
        now.push_back(s);
      }
      closedir(d);
    }
  }
  // readdir promises no order, and callers list volumes by reference.
  std::sort(now.begin(), now.end(), [](const _VOL& a, const _VOL& b) { return a.v.ref < b.v.ref; });
  gShares = now;
}

// Does not look at the disk for shares; a caller that needs them fresh runs _RESCAN_LOCKED first.
std::vector<OS_VOLUME> _LIST_LOCKED() {
  std::vector<OS_VOLUME> out;
  out.push_back(OS_VOLUME{kOS_VOLUME, "Root", "/", _VOL_FLAGS("/", 0)});
  if (!gHome.empty()) out.push_back(OS_VOLUME{kOS_HOME_VOLUME, "Home", gHome, _VOL_FLAGS(gHome, 0)});
  for (const _VOL& s : gShares) out.push_back(s.v);
  for (const OS_VOLUME& v : gAdded) out.push_back(v);
  return out;
}

// The root and home answers carry flags 0 and a share's flags date from the last scan;
// OS_VOLUME_GET works them out afresh.
bool _GET_LOCKED(std::int16_t ref, OS_VOLUME* out) {
  if (ref == kOS_VOLUME) {
    *out = OS_VOLUME{kOS_VOLUME, "Root", "/", 0};
    return true;
  }
  if (ref == kOS_HOME_VOLUME) {
    if (gHome.empty()) return false;
    *out = OS_VOLUME{kOS_HOME_VOLUME, "Home", gHome, 0};
    return true;
  }
  for (const OS_VOLUME& v : gAdded)
    if (v.ref == ref) {
      *out = v;
      return true;
    }
  // The first pass tries the table as it stands. A miss, or a share whose folder is gone or
  // replaced, leads to a rescan and a second try; a replaced folder has a new reference by then,
  // so the old one fails.
  for (int pass = 0; pass < 2; ++pass) {
    for (const _VOL& s : gShares)
      if (s.v.ref == ref) {
        struct stat st {};
        if (stat(s.v.root.c_str(), &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino) {
          *out = s.v;
          return true;
        }
      }
    _RESCAN_LOCKED();
  }
  return false;
}

// The innermost volume holding a normalised path.
OS_VOLUME _VOLUME_OF_LOCKED(const std::string& path) {
  // The scan reads a directory, so it is done just for paths below the mount root, where a new
  // share could change the answer.
  if (!gMountRoot.empty() && _WITHIN(path, gMountRoot) && path != gMountRoot) _RESCAN_LOCKED();
  OS_VOLUME best{kOS_VOLUME, "Root", "/", 0};
  // The longest root wins: with home at "/mnt" and a share at "/mnt/s", the path "/mnt/s/x" fits
  // roots of 1, 4 and 6 characters and goes to the share.
  for (const OS_VOLUME& v : _LIST_LOCKED())
    if (_WITHIN(path, v.root) && v.root.size() > best.root.size()) best = v;
  return best;
}

int _DEFAULT_MOUNTER(const std::string&, const void*, std::uint32_t) { return kOS_ERR_PARAM; }

}  // namespace

// The directory need not exist: its path gets an id all the same. Either output may be null.
bool OS_FOLDER_ID(const std::string& directory, std::int16_t* volume, std::uint32_t* folder) {
  if (directory.empty()) return false;
  std::string n = _NORMAL(directory);
  std::lock_guard<std::mutex> g(gLock);
  OS_VOLUME v = _VOLUME_OF_LOCKED(n);
  std::uint32_t id;
  // A root is answered by its fixed id and not entered in the tables; OS_FOLDER_PATH turns that id
  // back through the volume.
  if (n == v.root) {
    id = kOS_ROOT_FOLDER;
  } else {
    auto it = gIds.find(n);
    if (it != gIds.end()) {
      id = it->second;
    } else {
      id = gNext++;
      gIds[n] = id;
      gPaths[id] = n;
    }
  }
  if (volume) *volume = v.ref;
  if (folder) *folder = id;
  return true;
}

bool OS_FOLDER_PATH(std::int16_t volume, std::uint32_t folder, std::string* out) {
  std::lock_guard<std::mutex> g(gLock);
  OS_VOLUME v;
  if (!_GET_LOCKED(volume, &v)) return false;
  if (folder == kOS_ROOT_FOLDER) {
    if (out) *out = v.root;
    return true;
  }
  auto it = gPaths.find(folder);
  // Ids are shared by the volumes, so the path must also lie in the one asked for. Under volume 1
  // an id from a share still answers, as "/" holds every absolute path.
  if (it == gPaths.end() || !_WITHIN(it->second, v.root)) return false;
  if (out) *out = it->second;
  return true;
}

void OS_PATH_SPLIT(const std::string& path, std::string* parent, std::string* name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  // A bare "a" gives "." and "a", "/a" gives "/" and "a", and "/" gives "/" and an empty name.
  std::string par = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string nm = slash == std::string::npos ? p : p.substr(slash + 1);
  if (parent) *parent = par;
  if (name) *name = nm;
}

std::string OS_PATH_JOIN(const std::string& directory, const std::string& name) {
  // An empty directory gives the bare name, which stays relative instead of turning into "/name".
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool OS_NAME_IS_PLAIN(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A std::string can carry a NUL in its middle, where a C path call would stop and see a shorter
  // name.
  for (char c : name)
    if (c == '/' || c == '\0' || c == '[' || c == ']') return false;
  return true;
}

bool OS_PATH_JOIN_CHECKED(const std::string& directory, const std::string& name, std::string* out) {
  if (!out || !OS_NAME_IS_PLAIN(name)) return false;
  *out = OS_PATH_JOIN(directory, name);
  return true;
}

bool OS_MAKE_DIRS(const std::string& directory) {
  std::error_code ec;
  // The error is left aside because the stat below decides: a directory that was there already
  // counts as success, a plain file of that name does not.
  std::filesystem::create_directories(directory, ec);
  struct stat st {};
  return stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void OS_FOLDER_MOVED(const std::string& from, const std::string& to) {
  std::string a = _NORMAL(from), b = _NORMAL(to);
  if (a == b) return;
  std::lock_guard<std::mutex> g(gLock);
  // New entries wait here until the walk is over; put into gIds at once, they could be met again
  // by the same loop.
  std::vector<std::pair<std::string, std::uint32_t>> moved;
  for (auto it = gIds.begin(); it != gIds.end();) {
    if (_WITHIN(it->first, a)) {
      // Swaps the front of the path: moving "/a" to "/x" turns "/a/c" into "/x" plus "/c", with
      // the same id.
      moved.emplace_back(b + it->first.substr(a.size()), it->second);
      it = gIds.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, id] : moved) {
    gIds[path] = id;
    gPaths[id] = path;
  }
}

void OS_VOLUME_SET_HOME(const std::string& directory) {
  std::lock_guard<std::mutex> g(gLock);
  gHome = directory.empty() ? std::string() : _NORMAL(directory);
  if (gHome == "/") gHome.clear();  // the root is volume 1 already
}

bool OS_VOLUME_HOME_IS_SET() {
  std::lock_guard<std::mutex> g(gLock);
  return !gHome.empty();
}

void OS_VOLUME_SET_MOUNT_ROOT(const std::string& directory) {
  std::lock_guard<std::mutex> g(gLock);
  gMountRoot = directory.empty() ? std::string() : _NORMAL(directory);
  // Scans at once, so the share table follows the new mount root before the lock is let go.
  _RESCAN_LOCKED();
}

std::string OS_VOLUME_MOUNT_ROOT() {
  std::lock_guard<std::mutex> g(gLock);
  return gMountRoot;
}

std::vector<OS_VOLUME> OS_VOLUME_LIST() {
  std::lock_guard<std::mutex> g(gLock);
  _RESCAN_LOCKED();
  return _LIST_LOCKED();
}

bool OS_VOLUME_GET(std::int16_t ref, OS_VOLUME* out) {
  std::lock_guard<std::mutex> g(gLock);
  OS_VOLUME v;
  if (!_GET_LOCKED(ref, &v)) return false;
  const bool added = std::any_of(gAdded.begin(), gAdded.end(), [&](const OS_VOLUME& a) { return a.ref == ref; });
  // Keeps just the network bit and tests the lock again, so a volume that became writable loses
  // its old lock flag. Added volumes keep the flags they were given.
  if (!added) v.flags = _VOL_FLAGS(v.root, v.flags & kOS_VOL_NETWORK);
  if (out) *out = v;
  return true;
}

void OS_VOLUME_SET_MOUNTER(OS_VOLUME_MOUNTER mounter) {
  std::lock_guard<std::mutex> g(gLock);
  gMounter = mounter;
}

int OS_VOLUME_MOUNT(const std::string& shareName, const void* record, std::uint32_t size) {
  // Copied out under the lock and called without it, because a mounter that asks for
  // OS_VOLUME_MOUNT_ROOT would otherwise wait for gLock forever.
  OS_VOLUME_MOUNTER m;
  {
    std::lock_guard<std::mutex> g(gLock);
    m = gMounter ? gMounter : _DEFAULT_MOUNTER;
  }
  int r = m(shareName, record, size);
  std::lock_guard<std::mutex> g(gLock);
  // Done whatever the mounter answered, so the table matches the disk after a failure too.
  _RESCAN_LOCKED();
  return r;
}

std::int16_t OS_VOLUME_TEST_ADD(const std::string& name, const std::string& root, std::uint32_t flags) {
  std::lock_guard<std::mutex> g(gLock);
  std::int16_t ref = std::int16_t(gNextShare++);
  if (gNextShare <= 2) gNextShare = 3;
  gAdded.push_back(OS_VOLUME{ref, name, _NORMAL(root), flags});
  return ref;
}

// Folder ids below the volume stay in the tables, but asking for them under this reference now
// fails.
bool OS_VOLUME_UNMOUNT(std::int16_t ref) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = std::find_if(gAdded.begin(), gAdded.end(), [&](const OS_VOLUME& v) { return v.ref == ref; });
  if (it == gAdded.end()) return false;
  gAdded.erase(it);
  return true;
}

// ---- the desktop folder ----

namespace {

// Relative paths are refused, since their meaning would change with the working directory.
bool _IS_DIRECTORY(const std::string& path) {
  struct stat st{};
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An unset variable and an empty one look the same to the callers.
std::string _ENV(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG_DESKTOP_DIR="..." of a user-dirs.dirs file: an absolute path or one starting "$HOME/".
std::string _USER_DIRS_DESKTOP(const std::string& file, const std::string& home) {
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return {};
  std::string found;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    const std::string key = "XDG_DESKTOP_DIR=\"";
    // The length test matters for a line that ends right after the opening quote: that quote would
    // pass as the closing one, and the length given to substr would go below zero.
    if (l.compare(0, key.size(), key) != 0 || l.size() < key.size() + 1 || l.back() != '"') continue;
    std::string v = l.substr(key.size(), l.size() - key.size() - 1);
    if (v.compare(0, 6, "$HOME/") == 0) {
      if (home.empty()) continue;
      // Takes the text from the slash on: with home "/home/u", "$HOME/Desktop" becomes
      // "/home/u/Desktop".
      v = home + v.substr(5);
    } else if (v == "$HOME") {
      v = home;
    }
    // No early exit, so the last fitting line in the file wins.
    found = v;
  }
  std::fclose(f);
  return found;
}

}  // namespace

std::string OS_DESKTOP_DIRECTORY() {
  const std::string home = _ENV("HOME");
  const std::string env = _ENV("XDG_DESKTOP_DIR");
  if (_IS_DIRECTORY(env)) return env;
  std::string config = _ENV("XDG_CONFIG_HOME");
  // The default configuration folder when XDG_CONFIG_HOME is unset or empty.
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (!config.empty()) {
    const std::string d = _USER_DIRS_DESKTOP(config + "/user-dirs.dirs", home);
    if (_IS_DIRECTORY(d)) return d;
  }
  return _IS_DIRECTORY(home) ? home : std::string();
}
