// File-system objects named by QVFSSPEC: file spec rules, colon paths, existence, properties
// and deletion. Everything that touches the disk goes through the file layer (ft_file): its volume
// table, its finder-information store and its Latin 1 / UTF-8 name conversion, so that a
// file spec means the same item here as everywhere else in the framework.
#include "framework/qv_fs_obj.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj_share.h"
#include "framework/qvd.h"
#include "framework/str.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"

namespace {

constexpr i32 kQVFS_ERR_BAD_NAME = -37;   // bdNamErr
constexpr i32 kQVFS_ERR_FILE_OPEN = -49;  // opWrErr: someone has it open for writing
constexpr const char* kQVFS_TAG = "[QVFS]";
// Seconds from 1 January 1904 to 1 January 1970.
constexpr i64 kQVFS_1904_TO_1970 = 2082844800;
// The creation date the file system gives a file still being copied in (local time, seconds since
// 1904); such a file is in use whatever its other dates say.
constexpr u32 kQVFS_MAGIC_BUSY_DATE = 0x4F3AFDB0u;

void _LOG(const char* where, i32 code, const std::string& text) {
  QV_CORE_MESSAGE_C(where, code, text.c_str(), kQVFS_TAG, 0, 0);
}

// The file spec's folder alone (its name cleared).
QVFSSPEC _FOLDER_OF(const QVFSSPEC* spec) {
  QVFSSPEC f = *spec;
  f.name[0] = 0;
  return f;
}

// Catalogue information of the item a file spec names (through a final alias); false when
// it cannot be reached.
bool _INFO(const QVFSSPEC* spec, std::string* path, OS_CATINFO* c) {
  return _QV_FS_OBJ_MAC_FSPEC2FSREF(spec, path) && OS_FILE_INFO(*path, c, true) == 0 && !c->dangling;
}

void _PUT_U64(void* out, u64 v) { std::memcpy(out, &v, 8); }
void _PUT_U32(void* out, u32 v) { std::memcpy(out, &v, 4); }

bool _IS_HIDDEN(const std::string& hostName) { return !hostName.empty() && hostName[0] == '.'; }

// Total size of a folder: both streams of its direct items that are not hidden; sub-folders count 0.
bool _FOLDER_SIZE(const std::string& dir, u64* total, u32* count) {
  std::vector<std::string> names;
  if (OS_DIR_LIST(dir, &names)) return false;
  *total = 0;
  *count = u32(names.size());
  for (const std::string& n : names) {
    OS_CATINFO ic{};
    if (_IS_HIDDEN(n) || OS_FILE_INFO(OS_PATH_JOIN(dir, n), &ic, false) || ic.isFolder) continue;
    *total += ic.dataSize + ic.resourceSize;
  }
  return true;
}

// ---- In use ----
bool _IN_USE(const QVFSSPEC* spec, const std::string& path, const OS_CATINFO& c) {
  // The busy date is a local time; compare it in universal time.
  time_t created = time_t(c.created);
  struct tm lt {};
  localtime_r(&created, &lt);
  if (c.created + kQVFS_1904_TO_1970 + lt.tm_gmtoff == i64(kQVFS_MAGIC_BUSY_DATE)) {
    _LOG("kMagicBusyCreationDate Detected", 0, _QV_FS_OBJ_TEXT(spec->name));
    return true;
  }
  i64 now = OS_CLOCK_WALL_US() / 1000000;
  QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  i64 settle = (b && b->fileAge) ? b->fileAge : 120;
  if (now - c.accessed <= 15 || now - c.modified <= settle) return true;
  if (c.locked) return false;
  switch (i16 e = OS_FILE_TRY_WRITE(path)) {
    case kOS_NO_ERR:
    case kOS_ERR_NO_VOLUME:  // the volume went away: nothing writes it any more
      return false;
    case kOS_ERR_PERMISSION:
    case kOS_ERR_BUSY:
    case kQVFS_ERR_FILE_OPEN:
      return true;
    default:
      _LOG("FT_FILE_IN_USE Error", e, _QV_FS_OBJ_TEXT(spec->name));
      return true;
  }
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
    if (r->spec.name[0]) text += " - \"" + _QV_FS_OBJ_TEXT(r->spec.name) + "\"";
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
  if (spec->name[0]) text += " - \"" + _QV_FS_OBJ_TEXT(spec->name) + "\"";
  if (kind != kQV_FS_OBJ_KIND_FILE && kind != kQV_FS_OBJ_KIND_FOLDER) {
    _LOG("Invalid FSpec for Directory or File", 0, text);
    return true;
  }
  std::string path;
  OS_CATINFO c{};
  // Not the item behind an alias: the alias itself goes.
  if (!_QV_FS_OBJ_MAC_FSPEC2FSREF(spec, &path) || OS_FILE_INFO(path, &c, false)) {
    *missing = true;
    return true;
  }
  // The file layer's delete takes the file's sidecars (resource stream, finder information) along.
  i16 e = c.isFolder ? OS_DIR_DELETE(path) : OS_FILE_DELETE(path);
  if (e == kOS_NO_ERR || e == kOS_ERR_NOT_FOUND) return true;
  _LOG(c.isFolder ? "OS FSDeleteObject Directory Error" : "OS FSDeleteObject File Error", e, text);
  return false;
}

}  // namespace

std::string _QV_FS_OBJ_TEXT(ConstStringPtr p) {
  return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string();
}

void _QV_FS_OBJ_PSTR(StringPtr out, const std::string& text) {
  if (!out) return;
  u32 n = text.size() > 255 ? 255 : u32(text.size());
  out[0] = u8(n);
  if (n) std::memcpy(out + 1, text.data(), n);
}

// ---- File specs ----
void QV_FS_OBJ_FSPEC_INIT(QVFSSPEC* spec) {
  if (spec) std::memset(spec, 0, sizeof *spec);
}

bool QV_FS_OBJ_FSPEC_MAKE(u32 kind, const QVFSSPEC* folder, ConstStringPtr name, QVFSSPEC* out) {
  if (!folder || !out) return false;
  if (kind != kQV_FS_OBJ_KIND_FILE && kind != kQV_FS_OBJ_KIND_FOLDER) return false;
  QVFSSPEC s = _FOLDER_OF(folder);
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
  QVFSSPEC child{};
  if (!FT_GET_DIR_ID(folder, name, &child, (flags & kQV_FS_OBJ_CHILD_CREATE) ? 1 : 0)) return false;
  *out = child;
  return true;
}

// ---- Colon paths ----
bool QV_FS_OBJ_FSPEC_TO_PATHNAME(const QVFSSPEC* spec, StringPtr out) {
  if (!out) return false;
  out[0] = 0;
  out[1] = 0;
  if (!spec) return false;
  QVFSSPEC folder = _FOLDER_OF(spec);
  if (!FT_DIR_EXISTS(&folder) || FT_FSSpec2PATHNAME(spec, out) != kOS_NO_ERR) {
    out[0] = 0;
    return false;
  }
  out[out[0] + 1] = 0;
  return true;
}

bool QV_FS_OBJ_FSPEC_FROM_PATHNAME(QVFSSPEC* out, ConstStringPtr path) {
  if (!out) return false;
  QV_FS_OBJ_FSPEC_INIT(out);
  // Always absolute: the text before the first ':' (or the whole text) names the volume.
  if (!path || !path[0] || path[1] == ':') return false;
  Str255 p;
  STR_COPY(p, path);
  bool hasColon = false;
  for (u32 i = 1; i <= p[0]; ++i) {
    if (p[i] != ':') continue;
    hasColon = true;
    // Every component names an item: only the closing ':' of a folder may stand alone.
    if (i < p[0] && p[i + 1] == ':') return false;
  }
  if (!hasColon) {
    if (p[0] == 255) return false;
    p[++p[0]] = ':';  // the volume alone: its root folder
  }
  QVFSSPEC s{};
  if (!FT_PATHNAME2FSSpec(p, &s, 0)) return false;
  if (s.name[0]) {
    std::string item;
    OS_CATINFO c{};
    if (!_QV_FS_OBJ_MAC_FSPEC2FSREF(&s, &item) || OS_FILE_INFO(item, &c, false)) return false;
  }
  *out = s;
  return true;
}

// ---- Host ----
bool _QV_FS_OBJ_MAC_FINDVOLUME(ConstStringPtr name, i16* volume) {
  if (!name || !name[0]) return false;
  i16 v = 0;
  if (FT_FIND_VOL(name, &v)) {
    if (volume) *volume = v;
    return true;
  }
  return _QV_FS_OBJ_SHARE_IS_MOUNTED(name);
}

bool _QV_FS_OBJ_MAC_FSPEC2FSREF(const QVFSSPEC* spec, std::string* path) {
  if (!spec) return false;
  QVFSSPEC folder = _FOLDER_OF(spec);
  std::string dir;
  if (!FT_DIR_EXISTS(&folder) || !FT_SPEC_TO_HOST_PATH(&folder, &dir)) return false;
  if (!spec->name[0]) {
    if (path) *path = dir;
    return true;
  }
  // Names come from object URLs and peers too: one that cannot stand for an item inside its
  // folder ("..", a NUL) is refused rather than followed.
  std::string host;
  if (!FT_NAME_TO_HOST(spec->name, &host)) {
    _LOG("PBMakeFSRefSync Error", kQVFS_ERR_BAD_NAME, _QV_FS_OBJ_TEXT(spec->name));
    return false;
  }
  std::string p = OS_PATH_JOIN(dir, host);
  OS_CATINFO c{};
  i16 e = OS_FILE_INFO(p, &c, false);
  if (e != kOS_NO_ERR && e != kOS_ERR_NOT_FOUND && e != kOS_ERR_NO_FOLDER)
    _LOG("PBMakeFSRefSync Error", e, _QV_FS_OBJ_TEXT(spec->name));
  if (path) *path = p;
  return true;
}

// ---- Existence and properties ----
bool QV_FS_OBJ_EXISTS(const QVFSSPEC* spec) {
  u32 kind = QV_FS_OBJ_KIND(spec);
  if (kind == kQV_FS_OBJ_KIND_FILE) {
    QVFSSPEC s = *spec;  // the file layer turns a folder's file spec into the folder itself
    return FT_FILE_EXISTS(&s);
  }
  if (kind == kQV_FS_OBJ_KIND_FOLDER) return FT_DIR_EXISTS(spec);
  return false;
}

bool QV_FS_OBJ_GET_PROPERTY(const QVFSSPEC* spec, u32 id, void* out) {
  if (!spec || !out) return false;
  std::string path;
  OS_CATINFO c{};
  if (!_INFO(spec, &path, &c)) return false;
  const bool folder = c.isFolder;
  switch (id) {
    case kQV_FS_OBJ_PROP_DATA_SIZE:
      _PUT_U64(out, folder ? 0 : c.dataSize);
      return true;
    case kQV_FS_OBJ_PROP_RSRC_SIZE:
      _PUT_U64(out, folder ? 0 : c.resourceSize);
      return true;
    case kQV_FS_OBJ_PROP_TOTAL_SIZE:
    case kQV_FS_OBJ_PROP_ITEM_COUNT: {
      u64 total = c.dataSize + c.resourceSize;
      u32 count = 0;
      if (folder && !_FOLDER_SIZE(path, &total, &count)) return false;
      if (id == kQV_FS_OBJ_PROP_TOTAL_SIZE) {
        _PUT_U64(out, total);
        return true;
      }
      if (!folder) return false;
      _PUT_U32(out, count);
      return true;
    }
    case kQV_FS_OBJ_PROP_IN_USE:
      if (folder) return false;
      *static_cast<u8*>(out) = _IN_USE(spec, path, c) ? 1 : 0;
      return true;
    case kQV_FS_OBJ_PROP_CREATOR:
    case kQV_FS_OBJ_PROP_TYPE: {
      FTFINFO fi{};
      fi.type = fi.creator = kFT_TYPE_FOLDER;
      QVFSSPEC s = *spec;
      // A file's codes as stored, its type fixed from its name when missing or generic.
      if (!folder && !FT_GET_FINFO(&s, nullptr, nullptr, &fi, nullptr, nullptr)) return false;
      _PUT_U32(out, id == kQV_FS_OBJ_PROP_TYPE ? fi.type : fi.creator);
      return true;
    }
    case kQV_FS_OBJ_PROP_CREATED:
      FT_QVT_FROM_HOST(c.created, static_cast<QVT*>(out));
      return true;
    case kQV_FS_OBJ_PROP_MODIFIED:
      FT_QVT_FROM_HOST(c.modified, static_cast<QVT*>(out));
      return true;
    case kQV_FS_OBJ_PROP_ACCESSED:
      FT_QVT_FROM_HOST(c.accessed, static_cast<QVT*>(out));
      return true;
    case kQV_FS_OBJ_PROP_NAME: {
      auto* o = static_cast<u8*>(out);
      if (!folder || spec->name[0] || FT_DIRNAME_FROM_DIRID(spec, o) != kOS_NO_ERR) STR_COPY(o, spec->name);
      return true;
    }
    case kQV_FS_OBJ_PROP_EXTENSION: {
      // The file layer's extension, of which a property holds at most five characters.
      auto* o = static_cast<u8*>(out);
      bool usual = FT_GET_FILENAME_EXTENSION(spec->name, o);
      if (o[0] > 5) o[0] = 5;
      return usual;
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
  OS_CATINFO c{};
  if (!_INFO(spec, &path, &c)) return false;
  QVFSSPEC s = *spec;
  switch (id) {
    case kQV_FS_OBJ_PROP_CREATOR:
      return !c.isFolder && FT_SET_TYPE_CREATOR(&s, nullptr, &val);
    case kQV_FS_OBJ_PROP_TYPE:
      return !c.isFolder && FT_SET_TYPE_CREATOR(&s, &val, nullptr);
    case kQV_FS_OBJ_PROP_LOCKED:
      // Locked means no one may write: the write bits are the host's form of the locked flag.
      return OS_FILE_SET_LOCKED(path, val != 0) == kOS_NO_ERR;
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
