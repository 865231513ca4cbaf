// The folder-id table.
#include "platform/os_folders.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace {
std::mutex gLock;
std::map<std::string, std::uint32_t> gIds;
std::map<std::uint32_t, std::string> gPaths;
std::uint32_t gNext = 100;

std::string _NORMAL(const std::string& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  if (ec) a = p;
  std::string s = a.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

bool OS_FOLDER_ID(const std::string& directory, std::int16_t* volume, std::uint32_t* folder) {
  if (directory.empty()) return false;
  std::string n = _NORMAL(directory);
  std::lock_guard<std::mutex> g(gLock);
  std::uint32_t id;
  if (n == "/") {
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
  if (volume) *volume = kOS_VOLUME;
  if (folder) *folder = id;
  return true;
}

bool OS_FOLDER_PATH(std::int16_t volume, std::uint32_t folder, std::string* out) {
  if (volume != kOS_VOLUME) return false;
  if (folder == kOS_ROOT_FOLDER) {
    if (out) *out = "/";
    return true;
  }
  std::lock_guard<std::mutex> g(gLock);
  auto it = gPaths.find(folder);
  if (it == gPaths.end()) return false;
  if (out) *out = it->second;
  return true;
}

void OS_PATH_SPLIT(const std::string& path, std::string* parent, std::string* name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  std::string par = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string nm = slash == std::string::npos ? p : p.substr(slash + 1);
  if (parent) *parent = par;
  if (name) *name = nm;
}

bool OS_MAKE_DIRS(const std::string& directory) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  struct stat st {};
  return stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
