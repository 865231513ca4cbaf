// Running processes from /proc: every numeric entry, with the program file its "exe" link names.
#include "platform/os_proclist.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

namespace {

// Answers the process table from the lister set here or, when it is null, from a fresh scan of
// /proc. The pointer is atomic, so setting and listing need no lock.
std::atomic<OS_PROC_LISTER> gLister{nullptr};

std::vector<OS_PROC_ENTRY> _HOST_LIST() {
  std::vector<OS_PROC_ENTRY> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Passes over names such as "self" or "12a", where parsing stops before the end.
    if (!end || *end || pid <= 0 || pid > INT_MAX) continue;
    std::string link = std::string("/proc/") + e->d_name + "/exe";
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no terminator, so the length is needed; a process whose link cannot be read
    // stays listed with an empty path.
    out.push_back({int(pid), n > 0 ? std::string(target, std::size_t(n)) : std::string()});
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const OS_PROC_ENTRY& a, const OS_PROC_ENTRY& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace

std::vector<OS_PROC_ENTRY> OS_PROC_LIST() {
  OS_PROC_LISTER l = gLister.load();
  return l ? l() : _HOST_LIST();
}

void OS_PROC_SET_LISTER(OS_PROC_LISTER lister) { gLister.store(lister); }
