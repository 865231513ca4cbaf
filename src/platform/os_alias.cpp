// Alias records: made from paths, read with every length checked, and resolved only inside the
// referring file's folder and the program's media roots.
#include "platform/os_alias.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/os_files.h"
#include "platform/os_movie.h"

namespace fs = std::filesystem;

namespace {

// Turns a path into a byte record that describes the target in several ways, and turns such a
// record back into a real path. The maker writes its fixed fields at the offsets the parser reads,
// so a change of width must be made in both. Resolving parses the record, lists allowed folders
// and candidate paths in order of preference, and takes the first candidate that exists, has the
// recorded kind and lies in an allowed folder. The media roots are the state kept between calls;
// they are handed out as a copy, so disk work runs without this lock.
std::mutex gRootsLock;
std::vector<std::string> gRoots;

// The width counts the length byte: "abc" in a field of 28 gives the count 3, three bytes and 24
// zeros. Longer text is cut to width - 1 bytes.
void _PSTR(std::vector<std::uint8_t>* out, const std::string& s, std::size_t width) {
  const std::size_t n = std::min(s.size(), width - 1);
  out->push_back(std::uint8_t(n));
  out->insert(out->end(), s.begin(), s.begin() + n);
  out->insert(out->end(), width - 1 - n, 0);
}

// The stored count is capped at the field, so a damaged count of 200 in a 28-byte field reads 27
// bytes and stays inside it.
std::string _GET_PSTR(const std::uint8_t* p, std::size_t width) {
  const std::size_t n = std::min<std::size_t>(p[0], width - 1);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// The length leaves out the pad byte: "abc" is stored with length 3 but takes 4 + 3 + 1 = 8 bytes.
// Text too long for the 16-bit length also makes the record larger than OS_ALIAS_MAKE accepts.
void _TAG(std::vector<std::uint8_t>* out, std::int16_t tag, const std::string& s) {
  OS_PUT16(out, std::uint16_t(tag));
  OS_PUT16(out, std::uint16_t(s.size()));
  out->insert(out->end(), s.begin(), s.end());
  if (s.size() & 1) out->push_back(0);
}

// The real path of an existing item, or empty.
std::string _REAL(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  return ec ? std::string() : r.string();
}

bool _INSIDE(const std::string& real, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    // _REAL gives an empty string for a folder it cannot find. Such an entry would match as a
    // prefix of any path, and back() needs a character.
    if (f.empty()) continue;
    // A prefix must end at a folder boundary: "/media/a" holds "/media/a/x" but not "/media/ab/x".
    if (real == f || (real.size() > f.size() && real.compare(0, f.size(), f) == 0 &&
                      (f.back() == '/' || real[f.size()] == '/')))
      return true;
  }
  return false;
}

}  // namespace

bool OS_ALIAS_MAKE(const std::string& target, const std::string& referring, std::vector<std::uint8_t>* out) {
  if (!out || target.empty() || target[0] != '/') return false;
  // Normalising works on the text alone, so a target that does not exist yet can be recorded.
  const fs::path t = fs::path(target).lexically_normal();
  const std::string name = t.filename().string();
  const std::string parent = t.parent_path().filename().string();
  // A target ending in a slash has no file name and stops here. 63 bytes is what the 64-byte name
  // field holds after its count.
  if (name.empty() || name.size() > 63 || target.size() > 0xFFF0) return false;
  std::string relative;
  std::uint16_t up = 0, down = 0;
  if (!referring.empty()) {
    // For target /m/a/x.mov and referring file /m/p/r.mov this gives ../a/x.mov, so up is 1 and
    // down is 2; the record stores up + 1, here 2.
    relative = t.lexically_relative(fs::path(referring).lexically_normal().parent_path()).string();
    for (const auto& part : fs::path(relative)) (part == ".." ? up : down)++;
  }
  OS_CATINFO info{};
  const bool exists = OS_FILE_INFO(target, &info, true) == 0;
  std::vector<std::uint8_t> r;
  OS_PUT32(&r, 0);  // creator of the record: none
  OS_PUT16(&r, 0);  // record size, set below
  OS_PUT16(&r, kOS_ALIAS_VERSION);
  // A target that does not exist is recorded as a file, and OS_ALIAS_RESOLVE will then pass over a
  // folder of that name.
  OS_PUT16(&r, exists && info.isFolder ? 1 : 0);
  _PSTR(&r, "", 28);  // one volume: the host's
  OS_PUT32(&r, 0);
  OS_PUT16(&r, 0x482B);  // 'H+'
  OS_PUT16(&r, 0);
  OS_PUT32(&r, 0);
  _PSTR(&r, name, 64);
  OS_PUT32(&r, 0);
  OS_PUT32(&r, 0);
  OS_PUT32(&r, exists && info.hasFinderInfo ? OS_BE32(info.finderInfo) : 0);
  OS_PUT32(&r, exists && info.hasFinderInfo ? OS_BE32(info.finderInfo + 4) : 0);
  OS_PUT16(&r, std::uint16_t(up + 1));
  OS_PUT16(&r, down);
  OS_PUT32(&r, 0);
  OS_PUT16(&r, 0);
  // These bytes bring the fixed part to 150, where OS_ALIAS_PARSE starts reading tags.
  r.insert(r.end(), 10, 0);
  _TAG(&r, kOS_ALIAS_TAG_PARENT, parent);
  _TAG(&r, kOS_ALIAS_TAG_POSIX, t.string());
  if (!relative.empty()) _TAG(&r, kOS_ALIAS_TAG_RELATIVE, relative);
  OS_PUT16(&r, std::uint16_t(kOS_ALIAS_TAG_END));
  OS_PUT16(&r, 0);
  if (r.size() > 0xFFFF) return false;
  // The size is known only now. It goes big-endian after the four creator bytes: 300 is stored as
  // 01 2C.
  r[4] = std::uint8_t(r.size() >> 8);
  r[5] = std::uint8_t(r.size());
  *out = std::move(r);
  return true;
}

bool OS_ALIAS_PARSE(const void* record, std::size_t size, OS_ALIAS_INFO* out) {
  auto* p = static_cast<const std::uint8_t*>(record);
  if (!p || !out || size < kOS_ALIAS_FIXED) return false;
  const std::size_t recordSize = OS_BE16(p + 4);
  if (recordSize < kOS_ALIAS_FIXED || recordSize > size || OS_BE16(p + 6) != kOS_ALIAS_VERSION) return false;
  // Fields are gathered in a local, so a record refused halfway leaves *out as it was.
  OS_ALIAS_INFO a{};
  a.kind = OS_BE16(p + 8);
  a.volumeName = _GET_PSTR(p + 10, 28);
  a.fileName = _GET_PSTR(p + 50, 64);
  a.fileType = OS_BE32(p + 122);
  a.creator = OS_BE32(p + 126);
  std::size_t at = kOS_ALIAS_FIXED;
  // at stays within recordSize, which keeps recordSize - at from wrapping. Unknown tags are
  // skipped, and a repeated tag replaces the earlier value.
  for (;;) {
    if (recordSize - at < 4) return false;  // the end tag is missing
    const std::int16_t tag = std::int16_t(OS_BE16(p + at));
    const std::size_t len = OS_BE16(p + at + 2);
    at += 4;
    if (tag == kOS_ALIAS_TAG_END) break;
    if (len > recordSize - at) return false;
    const std::string value(reinterpret_cast<const char*>(p + at), len);
    if (tag == kOS_ALIAS_TAG_PARENT) a.parentName = value;
    if (tag == kOS_ALIAS_TAG_POSIX) a.posixPath = value;
    if (tag == kOS_ALIAS_TAG_RELATIVE) a.relativePath = value;
    at += len + (len & 1);
    // An odd-length item with no room left for its pad byte puts at one past the end.
    if (at > recordSize) return false;
  }
  // A NUL inside a name or path would end it early at the system: such a record is damaged.
  for (const std::string* t : {&a.volumeName, &a.fileName, &a.parentName, &a.posixPath, &a.relativePath})
    if (t->find('\0') != std::string::npos) return false;
  *out = std::move(a);
  return true;
}

void OS_ALIAS_SET_MEDIA_ROOTS(const std::vector<std::string>& roots) {
  std::lock_guard<std::mutex> lock(gRootsLock);
  gRoots = roots;
}

std::vector<std::string> OS_ALIAS_MEDIA_ROOTS() {
  std::lock_guard<std::mutex> lock(gRootsLock);
  return gRoots;
}

std::int16_t OS_ALIAS_RESOLVE(const void* record, std::size_t size, const std::string& referring, std::string* out,
                              std::vector<std::string>* refused) {
  OS_ALIAS_INFO a;
  if (!OS_ALIAS_PARSE(record, size, &a)) return kOS_ERR_PARAM;
  // A name is one item of a folder, never a path of its own.
  const bool plainName = !a.fileName.empty() && a.fileName.find('/') == std::string::npos && a.fileName != "." &&
                         a.fileName != "..";
  const bool plainParent = a.parentName.find('/') == std::string::npos && a.parentName != "." && a.parentName != "..";
  std::vector<std::string> allowed;
  std::vector<fs::path> candidates;
  fs::path here;
  if (!referring.empty()) {
    here = fs::path(referring).parent_path();
    allowed.push_back(_REAL(here));
    // The path may climb with ".." or even be absolute; the later test on the real path decides
    // whether it counts.
    if (!a.relativePath.empty()) candidates.push_back(here / a.relativePath);
    if (plainName) candidates.push_back(here / a.fileName);
  }
  if (!a.posixPath.empty() && a.posixPath[0] == '/') candidates.push_back(a.posixPath);
  for (const std::string& root : OS_ALIAS_MEDIA_ROOTS()) {
    const std::string real = _REAL(root);
    if (real.empty()) continue;
    allowed.push_back(real);
    if (!plainName) continue;
    candidates.push_back(fs::path(real) / a.fileName);
    if (!a.parentName.empty() && plainParent) candidates.push_back(fs::path(real) / a.parentName / a.fileName);
  }
  // The allowed list is complete by now, so the POSIX path may be accepted through a media root as
  // well as the referring folder.
  for (const fs::path& c : candidates) {
    const std::string real = _REAL(c);
    if (real.empty()) continue;
    std::error_code ec;
    const bool isFolder = fs::is_directory(real, ec);
    // Kinds other than 1 count as files. A mismatch is passed over without being reported as
    // refused.
    if (isFolder != (a.kind == 1)) continue;
    if (!_INSIDE(real, allowed)) {
      if (refused) refused->push_back(real);
      continue;
    }
    if (out) *out = real;
    return 0;
  }
  return kOS_ERR_NOT_FOUND;
}
