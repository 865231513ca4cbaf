// File-system objects named by QVFSSPEC: specification rules, colon paths, existence, properties
// and deletion, on the host's POSIX file system.
#include "framework/qv_fs_obj.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_apbe.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj_share.h"
#include "framework/qvd.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "platform/os_clock.h"
#include "platform/os_folders.h"

namespace {

constexpr i32 kQVFS_ERR_NOT_FOUND = -43;  // fnfErr
constexpr i32 kQVFS_ERR_BAD_NAME = -37;   // bdNamErr
constexpr const char* kQVFS_TAG = "[QVFS]";
// Seconds from 1 January 1904 to 1 January 1970.
constexpr i64 kQVFS_1904_TO_1970 = 2082844800;
// The creation date the file system gives a file still being copied in (local time, seconds since
// 1904); such a file is in use whatever its other dates say.
constexpr u32 kQVFS_MAGIC_BUSY_DATE = 0x4F3AFDB0u;

std::string _C(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

void _P(StringPtr out, const std::string& s) {
  u32 n = s.size() > 255 ? 255 : u32(s.size());
  out[0] = u8(n);
  if (n) std::memcpy(out + 1, s.data(), n);
}

void _LOG(const char* where, i32 code, const std::string& text) {
  QV_CORE_MESSAGE_C(where, code, text.c_str(), kQVFS_TAG, 0, 0);
}

// A name that can stand for one item inside a folder on this host: no '/', no NUL, not "." or "..".
bool _NAME_IS_SAFE(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

// ---- Volumes ----
// Stand-in for the file layer's volume table until it is in: the whole tree is the volume "/"
// named kQVFS_ROOT_NAME, and every folder directly inside the mount root is a mounted volume of its
// own name (as file servers appear on this host). All share the host volume reference.
constexpr const char* kQVFS_ROOT_NAME = "Root";

bool _IS_DIR(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string _MOUNT_DIR() {
  std::string r = _QV_FS_OBJ_MOUNT_ROOT();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// The root folder of the volume of that name (case ignored); false when none is mounted.
bool _VOLUME_ROOT(const std::string& name, std::string* root) {
  Str255 a, b;
  _P(a, name);
  _P(b, kQVFS_ROOT_NAME);
  if (STR_COMPARE(a, b) == 0) {
    *root = "/";
    return true;
  }
  if (!_NAME_IS_SAFE(name)) return false;
  DIR* d = opendir(_MOUNT_DIR().c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (!_NAME_IS_SAFE(n)) continue;
    _P(b, n);
    if (STR_COMPARE(a, b) == 0 && _IS_DIR(_MOUNT_DIR() + "/" + n)) {
      *root = _MOUNT_DIR() + "/" + n;
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// The volume a directory lies on: its name and root folder.
void _VOLUME_OF(const std::string& dir, std::string* name, std::string* root) {
  std::string m = _MOUNT_DIR() + "/";
  if (dir.size() > m.size() && dir.compare(0, m.size(), m) == 0) {
    std::string rest = dir.substr(m.size());
    std::string vol = rest.substr(0, rest.find('/'));
    *name = vol;
    *root = m + vol;
    return;
  }
  *name = kQVFS_ROOT_NAME;
  *root = "/";
}

// ---- Paths ----
bool _DIR_PATH(const QVFSSPEC* s, std::string* out) {
  if (!s || !s->volume || !s->folder) return false;
  return OS_FOLDER_PATH(s->volume, s->folder, out);
}

bool _SPEC_FROM_DIR(const std::string& dir, QVFSSPEC* out) {
  QV_FS_OBJ_FSPEC_INIT(out);
  i16 v;
  u32 f;
  if (!OS_FOLDER_ID(dir, &v, &f)) return false;
  out->volume = v;
  out->folder = f;
  return true;
}

std::string _JOIN(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool _STAT(const QVFSSPEC* spec, std::string* path, struct stat* st) {
  if (!_QV_FS_OBJ_MAC_FSPEC2FSREF(spec, path)) return false;
  return stat(path->c_str(), st) == 0;
}

// ---- Type and creator ----
// Stand-in for the file layer's finder information until it is in: type and creator are kept
// big-endian in an extended attribute; a file without one has the type its name implies.
constexpr const char* kQVFS_FINFO_ATTR = "user.tavik.finfo";

void _GET_CODES(const std::string& path, ConstStringPtr name, u32* type, u32* creator) {
  u8 b[8] = {};
  *type = 0;
  *creator = 0;
  if (getxattr(path.c_str(), kQVFS_FINFO_ATTR, b, sizeof b) == ssize_t(sizeof b)) {
    *type = (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3];
    *creator = (u32(b[4]) << 24) | (u32(b[5]) << 16) | (u32(b[6]) << 8) | b[7];
  }
  FT_FIX_FILETYPE(name, type);
}

bool _SET_CODES(const std::string& path, ConstStringPtr name, const u32* type, const u32* creator) {
  u32 t, c;
  _GET_CODES(path, name, &t, &c);
  if (type) t = *type;
  if (creator) c = *creator;
  u8 b[8] = {u8(t >> 24), u8(t >> 16), u8(t >> 8), u8(t), u8(c >> 24), u8(c >> 16), u8(c >> 8), u8(c)};
  return setxattr(path.c_str(), kQVFS_FINFO_ATTR, b, sizeof b, 0) == 0;
}

// ---- Dates ----
// Seconds since 1970 (UTC) to a local date-time.
void _LOCAL_QVT(i64 unixSeconds, QVT* out) {
  time_t t = time_t(unixSeconds);
  struct tm lt {};
  localtime_r(&t, &lt);
  i64 mac = unixSeconds + kQVFS_1904_TO_1970 + lt.tm_gmtoff;
  if (mac < 0) mac = 0;
  if (mac > 0xFFFFFFFFll) mac = 0xFFFFFFFFll;
  APPLE2QVT(u32(mac), out);
}

struct _TIMES {
  i64 created, modified, accessed;  // seconds since 1970
};

bool _GET_TIMES(const std::string& path, _TIMES* t) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  t->modified = sx.stx_mtime.tv_sec;
  t->accessed = sx.stx_atime.tv_sec;
  t->created = (sx.stx_mask & STATX_BTIME) ? i64(sx.stx_btime.tv_sec) : i64(sx.stx_mtime.tv_sec);
  return true;
}

bool _IS_LOCKED(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool _IS_HIDDEN(const std::string& name) { return !name.empty() && name[0] == '.'; }

// ---- In use ----
bool _IN_USE(const QVFSSPEC* spec, const std::string& path, const struct stat& st) {
  _TIMES t{};
  if (!_GET_TIMES(path, &t)) return true;
  // The busy date is a local time; compare it in universal time.
  time_t created = time_t(t.created);
  struct tm lt {};
  localtime_r(&created, &lt);
  if (t.created + kQVFS_1904_TO_1970 + lt.tm_gmtoff == i64(kQVFS_MAGIC_BUSY_DATE)) {
    _LOG("kMagicBusyCreationDate Detected", 0, _C(spec->name));
    return true;
  }
  i64 now = OS_CLOCK_WALL_US() / 1000000;
  QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  i64 settle = (b && b->settleSeconds) ? b->settleSeconds : 120;
  if (now - t.accessed <= 15 || now - t.modified <= settle) return true;
  if (_IS_LOCKED(st)) return false;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  int e = errno;
  if (e == ENODEV || e == ENXIO) return false;  // the volume went away: nothing writes it any more
  if (e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY) return true;
  _LOG("FT_FILE_IN_USE Error", -e, _C(spec->name));
  return true;
}

// ---- Delete with retries ----
struct _RETRY {
  QVFSSPEC spec;
  u32 tries;  // retries made so far
};
u32 gPendingDeletes = 0;

bool _DELETE_NOW(const QVFSSPEC* spec, bool* missing);
void _RETRY_LATER(_RETRY* r);

void _RETRY_FIRED(u32 result, void* refcon) {
  auto* r = static_cast<_RETRY*>(refcon);
  bool missing = false;
  if (result == kQVASYNC_ABORTED || _DELETE_NOW(&r->spec, &missing)) {
    MEM_DISPOSE_PTR(&r);
    --gPendingDeletes;
    return;
  }
  if (++r->tries >= kQV_FS_OBJ_DELETE_MAX_RETRIES) {
    std::string text = "[DELETE] gave up";
    if (r->spec.name[0]) text += " - \"" + _C(r->spec.name) + "\"";
    _LOG("OS FSDeleteObject Retries Exhausted", i32(r->tries), text);
    MEM_DISPOSE_PTR(&r);
    --gPendingDeletes;
    return;
  }
  _RETRY_LATER(r);
}

// Each retry waits twice as long as the one before.
void _RETRY_LATER(_RETRY* r) {
  u32 s = kQV_FS_OBJ_DELETE_FIRST_WAIT_S << r->tries;
  QVD d{};
  d.days = u16(s / 86400);
  d.hours = u8((s / 3600) % 24);
  d.minutes = u8((s / 60) % 60);
  d.seconds = u8(s % 60);
  if (!QV_ASYNC_NEW_DELAY(nullptr, 0, &d, _RETRY_FIRED, r)) {
    MEM_DISPOSE_PTR(&r);
    --gPendingDeletes;
  }
}

bool _DELETE_NOW(const QVFSSPEC* spec, bool* missing) {
  u32 kind = QV_FS_OBJ_KIND(spec);
  std::string text = "[DELETE] ";
  if (spec->name[0]) text += " - \"" + _C(spec->name) + "\"";
  if (kind != kQV_FS_OBJ_KIND_FILE && kind != kQV_FS_OBJ_KIND_FOLDER) {
    _LOG("Invalid FSpec for Directory or File", 0, text);
    return true;
  }
  std::string path;
  if (!_QV_FS_OBJ_MAC_FSPEC2FSREF(spec, &path)) {
    *missing = true;
    return true;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    *missing = true;
    return true;
  }
  bool folder = S_ISDIR(st.st_mode);
  if ((folder ? rmdir(path.c_str()) : unlink(path.c_str())) == 0) return true;
  if (errno == ENOENT) return true;
  _LOG(folder ? "OS FSDeleteObject Directory Error" : "OS FSDeleteObject File Error", -errno, text);
  return false;
}

}  // namespace

// ---- Specifications ----
void QV_FS_OBJ_FSPEC_INIT(QVFSSPEC* spec) {
  if (spec) std::memset(spec, 0, sizeof *spec);
}

bool QV_FS_OBJ_FSPEC_MAKE(u32 kind, const QVFSSPEC* folder, ConstStringPtr name, QVFSSPEC* out) {
  if (!folder || !out) return false;
  if (kind != kQV_FS_OBJ_KIND_FILE && kind != kQV_FS_OBJ_KIND_FOLDER) return false;
  QVFSSPEC s = *folder;
  s.name[0] = 0;
  if (kind == kQV_FS_OBJ_KIND_FILE) {
    if (!name) return false;
    STR_COPY(s.name, name);
  }
  *out = s;
  return true;
}

bool QV_FS_OBJ_FSPEC_EQUAL(const QVFSSPEC* a, const QVFSSPEC* b) {
  if (!a || !b) return false;
  return a->volume == b->volume && a->folder == b->folder && STR_COMPARE(a->name, b->name) == 0;
}

bool QV_FS_OBJ_EQUAL(const QVFSSPEC* a, const QVFSSPEC* b, u32 flags) {
  if (!a || !b) return false;
  if ((flags & kQV_FS_OBJ_EQUAL_NAME) && STR_COMPARE(a->name, b->name) != 0) return false;
  if ((flags & kQV_FS_OBJ_EQUAL_DIR) && (a->volume != b->volume || a->folder != b->folder)) return false;
  if ((flags & kQV_FS_OBJ_EQUAL_VOLUME) && a->volume != b->volume) return false;
  return true;
}

u32 _QV_FS_OBJ_SPEC_VALIDATE(const QVFSSPEC* s) {
  if (!s) return 0;
  u32 v = 0;
  if (s->name[0]) v |= kQV_FS_OBJ_VALID_NAME;
  if (s->volume) v |= kQV_FS_OBJ_VALID_VREF | kQV_FS_OBJ_VALID_VOLUME;
  if (s->volume && s->folder) v |= kQV_FS_OBJ_VALID_DIR | kQV_FS_OBJ_VALID_FOLDER;
  if (s->longName[0]) v |= kQV_FS_OBJ_VALID_LONGNAME;
  if (s->volume && s->folder && s->name[0]) v |= kQV_FS_OBJ_VALID_FILE;
  return v;
}

u32 QV_FS_OBJ_KIND(const QVFSSPEC* spec) {
  u32 v = _QV_FS_OBJ_SPEC_VALIDATE(spec);
  if (v & kQV_FS_OBJ_VALID_FILE) return kQV_FS_OBJ_KIND_FILE;
  if (v & kQV_FS_OBJ_VALID_FOLDER) return kQV_FS_OBJ_KIND_FOLDER;
  if (v & kQV_FS_OBJ_VALID_VOLUME) return kQV_FS_OBJ_KIND_VOLUME;
  return kQV_FS_OBJ_KIND_INVALID;
}

bool QV_FS_OBJ_GET_CHILD(const QVFSSPEC* folder, QVFSSPEC* out, ConstStringPtr name, u8 flags) {
  if (!folder || !out || !name) return false;
  std::string dir;
  std::string n = _C(name);
  if (!_NAME_IS_SAFE(n) || !_DIR_PATH(folder, &dir)) return false;
  std::string p = _JOIN(dir, n);
  if (!_IS_DIR(p)) {
    if (!(flags & kQV_FS_OBJ_CHILD_CREATE)) return false;
    if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (!_IS_DIR(p)) return false;
  }
  return _SPEC_FROM_DIR(p, out);
}

// ---- Colon paths ----
bool QV_FS_OBJ_FSPEC_TO_PATHNAME(const QVFSSPEC* spec, StringPtr out) {
  if (!out) return false;
  out[0] = 0;
  out[1] = 0;
  std::string dir;
  if (!_DIR_PATH(spec, &dir) || !_IS_DIR(dir)) return false;
  std::string vol, root;
  _VOLUME_OF(dir, &vol, &root);
  std::string path = vol + ":";
  std::string rest = dir.size() > root.size() ? dir.substr(root.size() + (root == "/" ? 0 : 1)) : "";
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    if (slash > start) path += rest.substr(start, slash - start) + ":";
    start = slash + 1;
  }
  path += _C(spec->name);
  // A path cut to fit would name another item: refuse it instead.
  if (path.size() >= 255) return false;
  _P(out, path);
  out[out[0] + 1] = 0;
  return true;
}

bool QV_FS_OBJ_FSPEC_FROM_PATHNAME(QVFSSPEC* out, ConstStringPtr path) {
  if (!out) return false;
  QV_FS_OBJ_FSPEC_INIT(out);
  if (!path || !path[0]) return false;
  std::string p = _C(path);
  std::size_t colon = p.find(':');
  std::string vol = p.substr(0, colon);
  std::string dir;
  if (vol.empty() || !_VOLUME_ROOT(vol, &dir)) return false;
  if (!_SPEC_FROM_DIR(dir, out)) return false;
  if (colon == std::string::npos) return true;  // the volume alone
  std::size_t start = colon + 1;
  while (start < p.size()) {
    std::size_t next = p.find(':', start);
    std::string comp = p.substr(start, next == std::string::npos ? std::string::npos : next - start);
    if (!_NAME_IS_SAFE(comp)) return false;
    _P(out->name, comp);
    std::string item = _JOIN(dir, comp);
    struct stat st {};
    if (lstat(item.c_str(), &st) != 0) return false;
    if (next == std::string::npos) return true;  // a file: its name stays in the specification
    if (!S_ISDIR(st.st_mode) || !_SPEC_FROM_DIR(item, out)) return false;
    dir = item;
    start = next + 1;
  }
  return true;  // ended with ':': the folder itself
}

// ---- Host ----
bool _QV_FS_OBJ_MAC_FINDVOLUME(ConstStringPtr name, i16* volume) {
  if (!name || !name[0]) return false;
  std::string root;
  if (_VOLUME_ROOT(_C(name), &root)) {
    if (volume) *volume = kOS_VOLUME;
    return true;
  }
  return _QV_FS_OBJ_SHARE_IS_MOUNTED(name);
}

bool _QV_FS_OBJ_MAC_FSPEC2FSREF(const QVFSSPEC* spec, std::string* path) {
  std::string dir;
  if (!_DIR_PATH(spec, &dir)) return false;
  std::string n = _C(spec->name);
  if (n.empty()) {
    if (path) *path = dir;
    return _IS_DIR(dir);
  }
  // Names come from object URLs and peers too: a name must stay inside its folder.
  if (!_NAME_IS_SAFE(n)) {
    _LOG("PBMakeFSRefSync Error", kQVFS_ERR_BAD_NAME, n);
    return false;
  }
  std::string p = _JOIN(dir, n);
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0 && errno != ENOENT && errno != ENOTDIR)
    _LOG("PBMakeFSRefSync Error", -errno, n);
  if (path) *path = p;
  return _IS_DIR(dir);
}

// ---- Existence and properties ----
bool QV_FS_OBJ_EXISTS(const QVFSSPEC* spec) {
  u32 kind = QV_FS_OBJ_KIND(spec);
  std::string path;
  struct stat st {};
  if (kind == kQV_FS_OBJ_KIND_FILE) return _STAT(spec, &path, &st) && !S_ISDIR(st.st_mode);
  if (kind == kQV_FS_OBJ_KIND_FOLDER) return _STAT(spec, &path, &st) && S_ISDIR(st.st_mode);
  return false;
}

bool QV_FS_OBJ_GET_PROPERTY(const QVFSSPEC* spec, u32 id, void* out) {
  if (!spec || !out) return false;
  std::string path;
  struct stat st {};
  if (!_STAT(spec, &path, &st)) return false;
  bool folder = S_ISDIR(st.st_mode);
  switch (id) {
    case kQV_FS_OBJ_PROP_DATA_SIZE: {
      u64 v = folder ? 0 : u64(st.st_size);
      std::memcpy(out, &v, 8);
      return true;
    }
    case kQV_FS_OBJ_PROP_RSRC_SIZE: {
      u64 v = 0;  // no resource streams on this host
      std::memcpy(out, &v, 8);
      return true;
    }
    case kQV_FS_OBJ_PROP_TOTAL_SIZE:
    case kQV_FS_OBJ_PROP_ITEM_COUNT: {
      u64 total = 0;
      u32 count = 0;
      if (!folder) {
        total = u64(st.st_size);
      } else {
        DIR* d = opendir(path.c_str());
        if (!d) return false;
        while (dirent* e = readdir(d)) {
          std::string n = e->d_name;
          if (n == "." || n == "..") continue;
          ++count;
          struct stat is {};
          if (_IS_HIDDEN(n) || lstat(_JOIN(path, n).c_str(), &is) != 0 || S_ISDIR(is.st_mode)) continue;
          total += u64(is.st_size);
        }
        closedir(d);
      }
      if (id == kQV_FS_OBJ_PROP_TOTAL_SIZE) {
        std::memcpy(out, &total, 8);
        return true;
      }
      if (!folder) return false;
      std::memcpy(out, &count, 4);
      return true;
    }
    case kQV_FS_OBJ_PROP_IN_USE: {
      if (folder) return false;
      *static_cast<u8*>(out) = _IN_USE(spec, path, st) ? 1 : 0;
      return true;
    }
    case kQV_FS_OBJ_PROP_CREATOR:
    case kQV_FS_OBJ_PROP_TYPE: {
      u32 type = 0xFFFFFFFFu, creator = 0xFFFFFFFFu;
      if (!folder) _GET_CODES(path, spec->name, &type, &creator);
      std::memcpy(out, id == kQV_FS_OBJ_PROP_TYPE ? &type : &creator, 4);
      return true;
    }
    case kQV_FS_OBJ_PROP_CREATED:
    case kQV_FS_OBJ_PROP_MODIFIED:
    case kQV_FS_OBJ_PROP_ACCESSED: {
      _TIMES t{};
      if (!_GET_TIMES(path, &t)) return false;
      i64 s = id == kQV_FS_OBJ_PROP_CREATED ? t.created : id == kQV_FS_OBJ_PROP_MODIFIED ? t.modified : t.accessed;
      _LOCAL_QVT(s, static_cast<QVT*>(out));
      return true;
    }
    case kQV_FS_OBJ_PROP_NAME: {
      auto* o = static_cast<u8*>(out);
      if (!folder || spec->name[0]) {
        STR_COPY(o, spec->name);
        return true;
      }
      std::string vol, root, name;
      _VOLUME_OF(path, &vol, &root);
      if (path == root)
        name = vol;
      else
        OS_PATH_SPLIT(path, nullptr, &name);
      _P(o, name);
      return true;
    }
    case kQV_FS_OBJ_PROP_EXTENSION: {
      auto* o = static_cast<u8*>(out);
      o[0] = 0;
      const u8* n = spec->name;
      u32 dot = 0;
      for (u32 i = n[0]; i >= 1; --i)
        if (n[i] == '.') {
          dot = i;
          break;
        }
      if (!dot) return false;
      u32 len = n[0] - dot;
      if (len > 5) len = 5;
      o[0] = u8(len);
      std::memcpy(o + 1, n + dot + 1, len);
      return len >= 2 && len <= 4;
    }
    default:
      return false;
  }
}

bool QV_FS_OBJ_SET_PROPERTY(const QVFSSPEC* spec, u32 id, u32* value, u32 v) {
  if (id == 1) return true;
  if (!spec) return false;
  u32 val = value ? *value : v;
  std::string path;
  struct stat st {};
  if (!_STAT(spec, &path, &st)) return false;
  switch (id) {
    case kQV_FS_OBJ_PROP_CREATOR:
      return !S_ISDIR(st.st_mode) && _SET_CODES(path, spec->name, nullptr, &val);
    case kQV_FS_OBJ_PROP_TYPE:
      return !S_ISDIR(st.st_mode) && _SET_CODES(path, spec->name, &val, nullptr);
    case kQV_FS_OBJ_PROP_LOCKED: {
      // Locked means no one may write: the write bits are the host's form of the locked flag.
      bool lock = val != 0;
      if (lock == _IS_LOCKED(st)) return true;
      mode_t m = st.st_mode & 07777;
      m = lock ? (m & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
      return chmod(path.c_str(), m) == 0;
    }
    default:
      return false;
  }
}

// ---- Deletion ----
bool QV_FS_OBJ_DELETE(const QVFSSPEC* spec, u8 flags) {
  if (!spec) return false;
  bool missing = false;
  if (_DELETE_NOW(spec, &missing)) return true;
  if (!(flags & kQV_FS_OBJ_DELETE_RETRY)) return false;
  auto* r = static_cast<_RETRY*>(MEM_NEW_PTR(sizeof(_RETRY), kMEM_CLEAR));
  if (!r) return true;
  r->spec = *spec;
  ++gPendingDeletes;
  _RETRY_LATER(r);
  return true;
}

u32 _QV_FS_OBJ_DELETE_PENDING() { return gPendingDeletes; }
