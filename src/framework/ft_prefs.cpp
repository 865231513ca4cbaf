// Settings records: the system and program folders by code, and the raw read and write of one
// fixed-size record per file. Records are stored exactly as they lie in memory.
#include "framework/ft_prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "platform/os_folders.h"

namespace {

std::string _P2S(ConstStringPtr s) { return s ? std::string(reinterpret_cast<const char*>(s + 1), s[0]) : std::string(); }

// A name that cannot leave its folder: path separators and control characters become '-'.
std::string _SAFE_NAME(const std::string& name) {
  std::string out;
  for (char c : name) out += (c == '/' || c == ':' || u8(c) < 32) ? '-' : c;
  if (out == "." || out == "..") out = "-";
  return out;
}

std::string _HOME_PATH() {
  std::string p;
  if (OS_FOLDER_PATH(ap.homeFolder.volume, ap.homeFolder.folder, &p)) return p;
  return ".";
}

bool _SYSTEM_DIR(u16 code, std::string* dir) {
  std::string program = _SAFE_NAME(_P2S(ap.programName));
  switch (code) {
    case 2:
      if (ap.flags & kAP_PREFS_BESIDE_APP) return _SYSTEM_DIR(10, dir);
      {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        std::string base = xdg && *xdg ? xdg : std::string(home && *home ? home : "/tmp") + "/.config";
        *dir = base + "/" + _SAFE_NAME(_P2S(ap.makerFolder));
      }
      return true;
    case 7: {
      const char* home = std::getenv("HOME");
      *dir = std::string(home && *home ? home : "/tmp") + "/Desktop";
      return true;
    }
    case 9: {
      const char* t = std::getenv("TMPDIR");
      *dir = t && *t ? t : "/tmp";
      return true;
    }
    case 10:
      *dir = _HOME_PATH() + "/" + program + " Settings";
      return true;
    case 11:
      *dir = _HOME_PATH() + "/" + program + " Data";
      return true;
    default:
      return false;
  }
}

bool _FOLDER_OF(u16 code, ConstStringPtr subFolder, QVFSSPEC* given, std::string* dir) {
  if (given) {
    if (!OS_FOLDER_PATH(given->volume, given->folder, dir)) return false;
    if (given->name[0]) *dir += "/" + _SAFE_NAME(_P2S(given->name));
  } else if (!_SYSTEM_DIR(code ? code : 2, dir)) {
    return false;
  }
  if (subFolder && subFolder[0]) *dir += "/" + _SAFE_NAME(_P2S(subFolder));
  return OS_MAKE_DIRS(*dir);
}

std::string _FILE_NAME(ConstStringPtr name, u8 flags) {
  std::string n = _SAFE_NAME(_P2S(name));
  return (flags & 1) ? n : n + ".intel";
}

}  // namespace

bool FT_GET_SYSTEM_PATH(u16 code, QVFSSPEC* out, ConstStringPtr subFolder) {
  std::string dir;
  if (!_FOLDER_OF(code, subFolder, nullptr, &dir)) return false;
  if (out) {
    *out = QVFSSPEC{};
    i16 volume = 0;
    u32 id = 0;
    OS_FOLDER_ID(dir, &volume, &id);
    out->volume = volume;
    out->folder = id;
  }
  return true;
}

bool FT_PREFS_WRITE(const void* data, u64 size, ConstStringPtr name, ConstStringPtr subFolder, i16 code,
                    QVFSSPEC* folder) {
  std::string dir;
  if (!name || !name[0] || !_FOLDER_OF(u16(code), subFolder, folder, &dir)) return false;
  std::string path = dir + "/" + _FILE_NAME(name, 0);
  if (size == 0) return unlink(path.c_str()) == 0 || errno == ENOENT;
  if (!data) return false;
  // Write beside the old file and rename over it, so a crash never leaves half a record.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const u8* p = static_cast<const u8*>(data);
  u64 left = size;
  while (left) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= u64(n);
  }
  bool ok = fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

u8 FT_PREFS_READ_EX(void* buffer, u64 size, ConstStringPtr name, ConstStringPtr subFolder, i16 code,
                    void** whole, QVFSSPEC* folder, u8 flags) {
  if (whole) *whole = nullptr;
  std::string dir;
  if (!name || !name[0] || !_FOLDER_OF(u16(code), subFolder, folder, &dir)) return 0;
  std::string path = dir + "/" + _FILE_NAME(name, flags);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return 0;
  }
  u64 length = u64(st.st_size);
  u8 answer = length == size ? 1 : length < size ? 2 : 3;
  u64 want = length < size ? length : size;
  if (buffer && want) {
    if (pread(fd, buffer, want, 0) != ssize_t(want)) {
      close(fd);
      return 0;
    }
  }
  if (whole && length && length <= 0xFFFFFFFFu) {
    void* b = MEM_NEW_PTR(u32(length), kMEM_PTR);
    if (b && pread(fd, b, length, 0) == ssize_t(length)) {
      *whole = b;
      answer = 1;
    } else {
      MEM_DISPOSE_PTR(&b);
    }
  }
  close(fd);
  return answer;
}

u8 FT_PREFS_READ(void* buffer, u64 size, ConstStringPtr name, ConstStringPtr subFolder, i16 code, void** whole,
                 QVFSSPEC* folder) {
  return FT_PREFS_READ_EX(buffer, size, name, subFolder, code, whole, folder, 0);
}

void* FT_READ_PREFS_VAR(ConstStringPtr name, u32 ignored, ConstStringPtr subFolder) {
  (void)ignored;
  void* whole = nullptr;
  FT_PREFS_READ_EX(nullptr, 0, name, subFolder, 2, &whole, nullptr, 0);
  return whole;
}

bool FT_PREFS_WRITE_C(const void* data, u64 size, const char* name) {
  Str255 n;
  QV_PSTR_FROM_C(n, name);
  return FT_PREFS_WRITE(data, size, n, ap.settingsFolder, 2, nullptr);
}

u8 FT_PREFS_READ_C(void* buffer, u64 size, const char* name) {
  Str255 n;
  QV_PSTR_FROM_C(n, name);
  return FT_PREFS_READ_EX(buffer, size, n, ap.settingsFolder, 2, nullptr, nullptr, 0);
}
