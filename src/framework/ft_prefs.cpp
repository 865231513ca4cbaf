// Settings records: the system and program folders by code, and the raw read and write of one
// fixed-size record per file. Records are stored exactly as they lie in memory, in host byte
// order. The program reads them at every start, so a write never changes a record in place: the
// new record goes to a temporary beside it, reaches the disk, and then takes the old one's place in
// one rename, so that a crash at any moment leaves the whole old record or the whole new one.
#include "framework/ft_prefs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"

namespace {

constexpr u32 kPREF_TYPE = FOURCC("pref");
constexpr u32 kIO_CHUNK = 1u << 30;  // one transfer moves at most this much
const char kEXTENSION[] = ".intel";
// Longest record name kept, so that the name and ".intel" fit a 255-character file name.
constexpr u8 kNAME_MAX = 255 - 6;

std::string _ENV_DIR(const char* variable, const char* underHome) {
  const char* v = std::getenv(variable);
  if (v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::string(home && *home == '/' ? home : "/tmp") + underHome;
}

// The host folders of the system folder codes. This host has no extensions, control panels or
// Apple menu; their codes get per-user folders of the same purpose (start-up items are the desktop
// session's autostart folder, menu items its applications folder).
bool _HOST_DIR(u16 code, std::string* dir) {
  switch (code) {
    case 2: *dir = _ENV_DIR("XDG_CONFIG_HOME", "/.config"); return true;
    case 3: *dir = _ENV_DIR("XDG_DATA_HOME", "/.local/share") + "/Extensions"; return true;
    case 4: *dir = _ENV_DIR("XDG_DATA_HOME", "/.local/share") + "/Control Panels"; return true;
    case 5: *dir = _ENV_DIR("XDG_CONFIG_HOME", "/.config") + "/autostart"; return true;
    case 6: *dir = _ENV_DIR("XDG_DATA_HOME", "/.local/share") + "/applications"; return true;
    case 7: *dir = _ENV_DIR("XDG_DESKTOP_DIR", "/Desktop"); return true;
    case 9: {
      const char* t = std::getenv("TMPDIR");
      *dir = t && *t == '/' ? t : "/tmp";
      return true;
    }
    default: return false;
  }
}

bool _HOST_FOLDER(u16 code, QVFSSPEC* out) {
  std::string dir;
  return _HOST_DIR(code, &dir) && OS_MAKE_DIRS(dir) && FT_SPEC_FROM_HOST_PATH(dir, out, 1);
}

// The named sub-folder of a folder, made when missing.
bool _SUB(const QVFSSPEC* folder, ConstStringPtr name, QVFSSPEC* out) {
  QVFSSPEC sub{};
  if (!FT_GET_DIR_ID(folder, name, &sub, 1)) return false;
  *out = QVFSSPEC{};
  out->volume = sub.volume;
  out->folder = sub.folder;
  return true;
}

// The home folder of `ap`, then the folder program name + suffix inside it.
bool _PROGRAM_FOLDER(const char* suffix, QVFSSPEC* out) {
  QVFSSPEC home{};
  home.volume = ap.homeFolder.volume;
  home.folder = ap.homeFolder.folder;
  if (!home.volume || !home.folder) return false;
  Str255 name;
  u8 n = ap.programName[0] > 63 ? 63 : ap.programName[0];
  std::memcpy(name + 1, ap.programName + 1, n);
  const u8 extra = u8(std::strlen(suffix));
  std::memcpy(name + 1 + n, suffix, extra);
  name[0] = u8(n + extra);
  return _SUB(&home, name, out);
}

bool _SYSTEM_FOLDER(u16 code, QVFSSPEC* out) {
  switch (code) {
    case 2: {
      if (ap.flags & kAP_PREFS_BESIDE_APP) return _PROGRAM_FOLDER(" Settings", out);
      QVFSSPEC prefs{};
      if (!_HOST_FOLDER(2, &prefs)) return false;
      if (!ap.makerFolder[0]) {
        *out = prefs;
        return true;
      }
      return _SUB(&prefs, ap.makerFolder, out);
    }
    case 3: case 4: case 5: case 6: case 7: case 9:
      return _HOST_FOLDER(code, out);
    case 10: return _PROGRAM_FOLDER(" Settings", out);
    case 11: return _PROGRAM_FOLDER(" Data", out);
    default: return false;
  }
}

// The folder of a record: the given folder (its name, when it has one, is a folder inside it) or
// the system folder of code (2 when 0), then the sub-folder.
bool _RECORD_FOLDER(u16 code, ConstStringPtr subFolder, const QVFSSPEC* given, QVFSSPEC* out) {
  if (given) {
    *out = QVFSSPEC{};
    out->volume = given->volume;
    out->folder = given->folder;
    if (given->name[0] && !_SUB(out, given->name, out)) return false;
  } else if (!_SYSTEM_FOLDER(code ? code : 2, out)) {
    return false;
  }
  if (subFolder && subFolder[0] && !_SUB(out, subFolder, out)) return false;
  return true;
}

// The file of a record: the name made file-safe followed by ".intel", or with flags bit value 1
// the name as it is.
bool _RECORD_FILE(ConstStringPtr name, u8 flags, QVFSSPEC* spec) {
  if (!name || !name[0]) return false;
  if (flags & 1) {
    std::memcpy(spec->name, name, name[0] + 1u);
    return true;
  }
  Str255 n;
  std::memcpy(n, name, name[0] + 1u);
  FT_FIX_FILENAME(n);
  if (n[0] > kNAME_MAX) n[0] = kNAME_MAX;
  std::memcpy(n + 1 + n[0], kEXTENSION, sizeof kEXTENSION - 1);
  n[0] = u8(n[0] + sizeof kEXTENSION - 1);
  std::memcpy(spec->name, n, n[0] + 1u);
  return true;
}

i16 _WRITE_ALL(int fd, const void* data, u64 size) {
  const u8* p = static_cast<const u8*>(data);
  for (u64 pos = 0; pos < size;) {
    const u32 n = size - pos > kIO_CHUNK ? kIO_CHUNK : u32(size - pos);
    u32 moved = 0;
    if (i16 e = OS_FILE_PWRITE(fd, pos, n, p + pos, &moved)) return e;
    pos += n;
  }
  return kOS_NO_ERR;
}

bool _READ_ALL(FTREF* ref, void* buffer, u64 size) {
  u8* p = static_cast<u8*>(buffer);
  while (size) {
    const u32 n = size > kIO_CHUNK ? kIO_CHUNK : u32(size);
    if (!FT_R_READOBJ(ref, n, p)) return false;
    p += n;
    size -= n;
  }
  return true;
}

void _OPEN_ERROR(const QVFSSPEC* spec, i16 err) {
  QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\x13HOpen/HOpenRF Error"), err, spec->name);
}

// The host file a record lives in. A symbolic link placed there keeps pointing at the settings it
// names: the record beyond it is the one replaced.
bool _RECORD_PATH(const QVFSSPEC* spec, std::string* path) {
  if (!FT_SPEC_TO_HOST_PATH(spec, path)) return false;
  struct stat st {};
  std::string target;
  if (lstat(path->c_str(), &st) == 0 && S_ISLNK(st.st_mode) && OS_FILE_RESOLVE_LINK(*path, &target) == 0)
    *path = target;
  return true;
}

// The finder information and creation time the new record is written with: the old record's, so
// that a rewrite changes nothing but the bytes, or type 'pref' and the program's creator.
void _RECORD_META(const OS_CATINFO* old, u8 finfo[16]) {
  if (old && old->hasFinderInfo) {
    std::memcpy(finfo, old->finderInfo, 16);
    return;
  }
  std::memset(finfo, 0, 16);
  for (int i = 0; i < 4; ++i) {
    finfo[i] = u8(kPREF_TYPE >> (24 - 8 * i));
    finfo[4 + i] = u8(ap.creator >> (24 - 8 * i));
  }
}

// Writes the whole record to the temporary beside the file (a stale one a crash left there goes
// first) and puts it in the file's place. Only the steps that make and open the temporary log, as
// the open of a file written in place did.
bool _WRITE_RECORD(const QVFSSPEC* spec, const void* data, u64 size) {
  std::string path;
  if (!_RECORD_PATH(spec, &path)) {
    _OPEN_ERROR(spec, kOS_ERR_BAD_NAME);
    return false;
  }
  OS_CATINFO old{};
  i16 e = OS_FILE_INFO(path, &old, false);
  const bool had = e == kOS_NO_ERR;
  // A locked record stays as it is; a link that leads nowhere is replaced by the record itself.
  if (had) e = old.isFolder ? kOS_ERR_NOT_FOUND : old.isLink ? kOS_NO_ERR : OS_FILE_TRY_WRITE(path);
  else if (e == kOS_ERR_NOT_FOUND) e = kOS_NO_ERR;
  const std::string temp = OS_FILE_TEMP_PATH(path);
  OS_FILE_DELETE(temp);
  u8 finfo[16];
  _RECORD_META(had ? &old : nullptr, finfo);
  int fd = -1;
  if (!e) e = OS_FILE_CREATE(temp, true);
  if (!e) e = OS_FILE_SET_META(temp, finfo, had ? &old.created : nullptr, nullptr);
  if (!e) e = OS_FILE_OPEN(temp, false, true, &fd);
  if (e) {
    OS_FILE_DELETE(temp);
    _OPEN_ERROR(spec, e);
    return false;
  }
  e = _WRITE_ALL(fd, data, size);
  if (i16 c = OS_FILE_CLOSE(fd); !e) e = c;
  if (!e) e = OS_FILE_REPLACE(temp, path);
  if (e) OS_FILE_DELETE(temp);
  return e == kOS_NO_ERR;
}

// Size 0: the record goes, and with it a temporary a crash may have left beside it.
bool _DELETE_RECORD(QVFSSPEC* spec) {
  std::string path;
  if (_RECORD_PATH(spec, &path)) OS_FILE_DELETE(OS_FILE_TEMP_PATH(path));
  return FT_DELETE(spec) != 0;
}

}  // namespace

bool FT_GET_SYSTEM_PATH(u16 code, QVFSSPEC* out, ConstStringPtr subFolder) {
  QVFSSPEC folder{};
  if (code == 0 || !_RECORD_FOLDER(code, subFolder, nullptr, &folder)) return false;
  if (out) *out = folder;
  return true;
}

bool FT_PREFS_WRITE(const void* data, u64 size, ConstStringPtr name, ConstStringPtr subFolder, i16 code,
                    QVFSSPEC* folder) {
  QVFSSPEC spec{};
  if (!_RECORD_FOLDER(u16(code), subFolder, folder, &spec) || !_RECORD_FILE(name, 0, &spec)) return false;
  if (size == 0) return _DELETE_RECORD(&spec);
  if (!data) return false;
  return _WRITE_RECORD(&spec, data, size);
}

u8 FT_PREFS_READ_EX(void* buffer, u64 size, ConstStringPtr name, ConstStringPtr subFolder, i16 code,
                    void** whole, QVFSSPEC* folder, u8 flags) {
  if (whole) *whole = nullptr;
  QVFSSPEC spec{};
  if (!_RECORD_FOLDER(u16(code), subFolder, folder, &spec) || !_RECORD_FILE(name, flags, &spec)) return 0;
  FTREF* ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, 0)) return 0;
  const u64 length = FT_GET_EOF(ref);
  u8 answer = length == size ? 1 : length < size ? 2 : 3;
  const u64 want = length < size ? length : size;
  if (buffer && want && !_READ_ALL(ref, buffer, want)) answer = 0;
  if (answer && whole && length && length <= 0xFFFFFFFFull) {
    void* block = MEM_NEW_PTR(u32(length), kMEM_PTR);
    if (block && FT_SET_FPOS(ref, 0) && _READ_ALL(ref, block, length)) {
      *whole = block;
      answer = 1;
    } else {
      MEM_DISPOSE_PTR(&block);
    }
  }
  FT_R_CLOSE(&ref);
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
