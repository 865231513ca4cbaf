// Resource store: open resource files, the current file, and lookups down the chain. This file
// stands alone (no other platform module), because the resource compiler is built from it too.
#include "platform/os_res.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace {

// Keeps parsed resource files in memory and answers lookups by type and id. Opening runs the bytes
// through OS_RES_PARSE, then _ADD turns the accepted list into a map and makes the file current;
// nothing is stored when a check fails. The public calls that touch the shared list, the current
// reference or the counter take gLock, while the helpers expect it to be held already, since the
// mutex is not recursive. Parsing, building and the folder search use none of this state and take
// no lock.
struct ResFile {
  OS_RESFILE ref;
  std::string path;
  std::map<std::pair<std::uint32_t, std::int16_t>, std::vector<std::uint8_t>> resources;
};

// Files in open order; a lookup walks from the current one towards the first.
std::mutex gLock;
std::vector<ResFile> gFiles;
OS_RESFILE gCurrent = 0;
OS_RESFILE gNextRef = 1;

std::uint32_t _BE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t _BE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
void _PUT32(std::vector<std::uint8_t>* v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(std::uint8_t(x >> s));
}
void _PUT16(std::vector<std::uint8_t>* v, std::uint16_t x) {
  v->push_back(std::uint8_t(x >> 8));
  v->push_back(std::uint8_t(x));
}

// Index into gFiles of a reference, or -1.
int _INDEX_OF(OS_RESFILE ref) {
  for (std::size_t i = 0; i < gFiles.size(); ++i)
    if (gFiles[i].ref == ref) return int(i);
  return -1;
}

OS_RESFILE _ADD(const std::string& path, const std::vector<OS_RESOURCE>& list) {
  // References run from 1 to 32766 and are not reused, not even after OS_RES_CLOSE_ALL, so a stale
  // one cannot name a newer file.
  if (gNextRef == INT16_MAX) return 0;
  ResFile f;
  f.ref = gNextRef++;
  f.path = path;
  // emplace leaves a key that is already there alone, which is what makes the first entry of a
  // pair win.
  for (const OS_RESOURCE& r : list) f.resources.emplace(std::make_pair(r.type, r.id), r.data);
  gFiles.push_back(std::move(f));
  gCurrent = gFiles.back().ref;
  return gCurrent;
}

bool _FIND(const ResFile& f, std::uint32_t type, std::int16_t id, std::vector<std::uint8_t>* out) {
  auto it = f.resources.find(std::make_pair(type, id));
  if (it == f.resources.end()) return false;
  if (out) *out = it->second;
  return true;
}

}  // namespace

bool OS_RES_PARSE(const void* data, std::size_t size, std::vector<OS_RESOURCE>* out) {
  if (out) out->clear();
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  if (!p || size < kOS_RES_HEADER_SIZE || size > kOS_RES_MAX_FILE) return false;
  if (_BE32(p) != kOS_RES_MAGIC || _BE16(p + 4) != kOS_RES_VERSION) return false;
  const std::uint64_t count = _BE32(p + 8);
  // Dividing bounds the count before memory is reserved for it: an image of 44 bytes has room for
  // (44 - 12) / 16 = 2 entries at most.
  if (count > (size - kOS_RES_HEADER_SIZE) / kOS_RES_ENTRY_SIZE) return false;
  std::vector<OS_RESOURCE> list;
  list.reserve(std::size_t(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = p + kOS_RES_HEADER_SIZE + i * kOS_RES_ENTRY_SIZE;
    const std::uint64_t offset = _BE32(e + 8), length = _BE32(e + 12);
    // The first test keeps the subtraction from wrapping. In an image of 100 bytes, offset 90 with
    // length 10 passes and with length 11 fails.
    if (offset > size || length > size - offset) return false;
    OS_RESOURCE r;
    r.type = _BE32(e);
    r.id = std::int16_t(_BE16(e + 4));
    r.data.assign(p + offset, p + offset + length);
    list.push_back(std::move(r));
  }
  if (out) *out = std::move(list);
  return true;
}

std::vector<std::uint8_t> OS_RES_BUILD(const std::vector<OS_RESOURCE>& resources) {
  std::vector<std::uint8_t> image;
  _PUT32(&image, kOS_RES_MAGIC);
  _PUT16(&image, kOS_RES_VERSION);
  _PUT16(&image, 0);
  _PUT32(&image, std::uint32_t(resources.size()));
  // Offsets count from the start of the image, so the data below must follow in entry order. Two
  // resources of 3 and 5 bytes begin at 12 + 2 * 16 = 44 and at 47.
  std::uint64_t offset = kOS_RES_HEADER_SIZE + resources.size() * kOS_RES_ENTRY_SIZE;
  for (const OS_RESOURCE& r : resources) {
    _PUT32(&image, r.type);
    _PUT16(&image, std::uint16_t(r.id));
    _PUT16(&image, 0);
    _PUT32(&image, std::uint32_t(offset));
    _PUT32(&image, std::uint32_t(r.data.size()));
    offset += r.data.size();
  }
  for (const OS_RESOURCE& r : resources) image.insert(image.end(), r.data.begin(), r.data.end());
  return image;
}

OS_RESFILE OS_RES_OPEN(const std::string& path) {
  std::lock_guard<std::mutex> hold(gLock);
  for (const ResFile& f : gFiles) {
    // Paths are compared as text, and a file already open is not read again even if it has changed
    // on disk.
    if (f.path == path) {
      gCurrent = f.ref;
      return f.ref;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::vector<std::uint8_t> bytes;
  char chunk[65536];
  // A short last read reports failure, yet its bytes count: 70000 bytes arrive as 65536 and then
  // 4464, and the read after that yields none and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (bytes.size() > kOS_RES_MAX_FILE) return 0;
  }
  std::vector<OS_RESOURCE> list;
  if (!OS_RES_PARSE(bytes.data(), bytes.size(), &list)) return 0;
  return _ADD(path, list);
}

OS_RESFILE OS_RES_OPEN_MEMORY(const void* data, std::size_t size, const std::string& name) {
  std::lock_guard<std::mutex> hold(gLock);
  std::vector<OS_RESOURCE> list;
  if (!OS_RES_PARSE(data, size, &list)) return 0;
  return _ADD(name, list);
}

void OS_RES_CLOSE(OS_RESFILE file) {
  std::lock_guard<std::mutex> hold(gLock);
  int i = _INDEX_OF(file);
  if (i < 0) return;
  gFiles.erase(gFiles.begin() + i);
  // After the erase, i - 1 is still the file opened before. Closing the first file makes the next
  // oldest current, or 0 when none is left.
  if (gCurrent == file) gCurrent = i > 0 ? gFiles[std::size_t(i - 1)].ref : (gFiles.empty() ? 0 : gFiles[0].ref);
}

void OS_RES_CLOSE_ALL() {
  std::lock_guard<std::mutex> hold(gLock);
  gFiles.clear();
  gCurrent = 0;
}

bool OS_RES_USE(OS_RESFILE file) {
  std::lock_guard<std::mutex> hold(gLock);
  if (_INDEX_OF(file) < 0) return false;
  gCurrent = file;
  return true;
}

OS_RESFILE OS_RES_CURRENT() {
  std::lock_guard<std::mutex> hold(gLock);
  return gCurrent;
}

std::string OS_RES_PATH(OS_RESFILE file) {
  std::lock_guard<std::mutex> hold(gLock);
  int i = _INDEX_OF(file);
  return i < 0 ? std::string() : gFiles[std::size_t(i)].path;
}

bool OS_RES_GET(std::uint32_t type, std::int16_t id, std::vector<std::uint8_t>* out) {
  std::lock_guard<std::mutex> hold(gLock);
  // With no current file the index is -1 and the loop does not run. Files opened after the current
  // one are not searched.
  for (int i = _INDEX_OF(gCurrent); i >= 0; --i)
    if (_FIND(gFiles[std::size_t(i)], type, id, out)) return true;
  return false;
}

bool OS_RES_GET_IN(OS_RESFILE file, std::uint32_t type, std::int16_t id, std::vector<std::uint8_t>* out) {
  std::lock_guard<std::mutex> hold(gLock);
  int i = _INDEX_OF(file);
  return i >= 0 && _FIND(gFiles[std::size_t(i)], type, id, out);
}

std::vector<std::string> OS_RES_SEARCH_DIRS() {
  std::vector<std::string> dirs;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, std::size_t(n));
    std::size_t slash = path.rfind('/');
    // A program in the root folder has its slash at 0, where substr would give an empty string.
    if (slash != std::string::npos) dirs.push_back(slash ? path.substr(0, slash) : "/");
  }
#ifdef TAVIK_RES_BUILD_DIR
  dirs.push_back(TAVIK_RES_BUILD_DIR);
#endif
#ifdef TAVIK_RES_INSTALL_DIR
  dirs.push_back(TAVIK_RES_INSTALL_DIR);
#endif
  return dirs;
}
