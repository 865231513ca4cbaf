// Log files. An object writes each line as a write job of its file object, so the main thread never
// waits on the disk for a line. A rotating object closes its file at the next boundary of its
// interval; the next line opens a new time-stamped file, which is recorded in the administration
// file. That file is rewritten through a temporary file and a rename, so a program killed at any
// moment leaves either the old list or the new one, and the next start can read it.
#include "framework/qv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_timer.h"
#include "framework/qvt.h"

namespace {

QVLOG* gLogs = nullptr;
u32 gNextId = 1;

constexpr u32 kTYPE_TEXT = FOURCC("TEXT");
constexpr u32 kCREATOR_TTXT = FOURCC("ttxt");
// A file that could not be opened is not tried again for every line; a second is enough for a
// folder that comes back and keeps a failing folder from being asked hundreds of times a second.
constexpr u32 kRETRY_SECONDS = 1;
constexpr u32 kNAME_CUT = 14;

void _PCOPY(StringPtr dst, ConstStringPtr src, u8 max) {
  u8 n = src[0] > max ? max : src[0];
  std::memcpy(dst + 1, src + 1, n);
  dst[0] = n;
}

void _PAPPEND(StringPtr dst, const char* text, u32 n, u8 max) {
  for (u32 i = 0; i < n && dst[0] < max; ++i) dst[++dst[0]] = u8(text[i]);
}

void _PAPPEND(StringPtr dst, ConstStringPtr text, u8 max) {
  _PAPPEND(dst, reinterpret_cast<const char*>(text + 1), text[0], max);
}

// The folder of the log files. An empty folder text (a record stored before it was ever filled)
// stands for the default, the settings folder.
bool _FOLDER(const QVLOGSETTINGS& s, QVFSSPEC* out) {
  if (s.folder[0]) return QV_FS_OBJ_OBJURL_TO_FSPEC(s.folder, out, 0, 2);
  return FT_GET_SYSTEM_PATH(2, out, ap.settingsFolder);
}

bool _IN_FOLDER(const QVFSSPEC& folder, ConstStringPtr name, QVFSSPEC* out, std::string* path) {
  *out = folder;
  _PCOPY(out->name, name, 255);
  out->longName[0] = 0;
  return FT_SPEC_TO_HOST_PATH(out, path);
}

i64 _SECONDS_OF(const QVT& t) {
  return i64(i32(t.day)) * 86400 + i64(t.hour) * 3600 + i64(t.minute) * 60 + t.second;
}

// ---- the administration file ----

void _ADMIN_NAME(const QVLOG* log, StringPtr out) {
  out[0] = 0;
  _PAPPEND(out, log->settings.adminName, 255);
  _PAPPEND(out, ".dat", 4, 255);
}

void _ADMIN_READ(QVLOG* log) {
  QVFSSPEC folder, spec;
  std::string path;
  Str255 name;
  _ADMIN_NAME(log, name);
  if (!_FOLDER(log->settings, &folder) || !_IN_FOLDER(folder, name, &spec, &path)) return;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 4) {
    const u64 length = u64(st.st_size);
    const u64 limit = 4 + u64(kQVLOG_ADMIN_READ_LIMIT) * sizeof(QVLOGADMIN);
    std::vector<u8> bytes(length < limit ? length : limit);
    u64 got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
      if (n <= 0) break;
      got += u64(n);
    }
    if (got == bytes.size()) log->adminCount = QV_LOG_ADMIN_DECODE(bytes.data(), got, length, &log->admin);
  }
  ::close(fd);
}

bool _ADMIN_WRITE(QVLOG* log) {
  QVFSSPEC folder, spec;
  std::string path;
  Str255 name;
  _ADMIN_NAME(log, name);
  if (!_FOLDER(log->settings, &folder) || !_IN_FOLDER(folder, name, &spec, &path)) return false;
  std::vector<u8> bytes(4 + u64(log->adminCount) * sizeof(QVLOGADMIN));
  std::memcpy(bytes.data(), &log->adminCount, 4);
  if (log->adminCount) std::memcpy(bytes.data() + 4, log->admin, u64(log->adminCount) * sizeof(QVLOGADMIN));
  // Written beside and renamed over the old one: never a half-written list.
  std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  u64 put = 0;
  while (put < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n <= 0) break;
    put += u64(n);
  }
  bool ok = put == bytes.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

void _ADMIN_ADD(QVLOG* log, const QVT& time, ConstStringPtr name) {
  for (u32 i = 0; i < log->adminCount; ++i)
    if (MEM_EQUAL(log->admin[i].name, name, name[0] + 1u)) return;  // reopened: listed already
  if (!MEM_DB_ADD_AT_END(&log->admin, sizeof(QVLOGADMIN), kMEM_CLEAR)) return;
  QVLOGADMIN& e = log->admin[log->adminCount++];
  e.created = time;
  _PCOPY(e.name, name, 35);
  _ADMIN_WRITE(log);
}

// A recorded name names one item of the log folder, nothing else.
bool _NAME_IS_PLAIN(ConstStringPtr name) {
  if (!name[0]) return false;
  if ((name[0] == 1 && name[1] == '.') || (name[0] == 2 && name[1] == '.' && name[2] == '.')) return false;
  for (u32 i = 1; i <= name[0]; ++i)
    if (name[i] == 0 || name[i] == '/' || name[i] == ':') return false;
  return true;
}

// ---- the current file ----

// The file objects' events. Only the close matters: once it is reported, a file retired at a
// boundary has written every line queued to it, and the object itself goes soon after, so the
// log must forget it. Event 6 comes on the worker thread and is left alone like the rest.
u32 _FILE_EVENT(QVFSFILE* file, i32 event, void*, u32, u32, std::uintptr_t, i32, void* refcon, std::uintptr_t) {
  if (event != kQV_FSFILE_EV_CLOSED) return 0;
  QVLOG* log = _QV_LOG_FIND(u32(reinterpret_cast<std::uintptr_t>(refcon)));
  if (log && log->retired == file) log->retired = nullptr;
  return 0;
}

// Waits until the file retired at the last boundary has written its lines and reported its close.
void _FINISH_RETIRED(QVLOG* log) {
  if (log->retired) QV_FS_FILE_FINISH_IO(log->retired);
  log->retired = nullptr;  // reported by now; a worker that ended early leaves nothing to wait for
}

bool _OPEN(QVLOG* log) {
  if (log->retryMark && !TIMEOUT_IS_EXPIRED(log->retryMark)) return false;
  log->retryMark = 0;
  QVFSSPEC folder;
  QVT now;
  QV_ASYNC_CLOCK_TIME(&now);
  now.frame = 0;
  Str255 name;
  QV_LOG_FILE_NAME(&log->settings, &now, name);
  std::string path;
  // A rotating file whose name is already there (a restart within the same second) is appended to
  // like any other: opening it anew would throw away lines already written.
  const u32 flags = kQV_FSFILE_WRITE | kQV_FSFILE_APPEND | kQV_FSFILE_NO_EVENT;
  if (!_FOLDER(log->settings, &folder) || !_IN_FOLDER(folder, name, &log->current, &path) ||
      !QV_FS_FILE_OPEN(&log->current, flags, _FILE_EVENT, reinterpret_cast<void*>(std::uintptr_t(log->id)),
                       &log->file)) {
    log->file = nullptr;
    log->retryMark = TIMEOUT_MARK(0, kRETRY_SECONDS);
    return false;
  }
  FTFINFO info{};
  info.type = kTYPE_TEXT;
  info.creator = kCREATOR_TTXT;
  FT_SET_FINFO(&log->current, nullptr, nullptr, &info);
  if (log->settings.rotate) _ADMIN_ADD(log, now, name);
  return true;
}

void _CLOSE(QVLOG* log, u32 flags) {
  if (!log->file) return;
  QVFSFILE* f = log->file;
  log->file = nullptr;
  QV_FS_FILE_CLOSE(&f, flags);
}

// ---- timers ----

void _NEW_FILE_FIRED(u32 result, void* refcon);
void _DELETE_FIRED(u32 result, void* refcon);

void _ARM_NEW_FILE(QVLOG* log) {
  QVT now, due;
  QV_ASYNC_CLOCK_TIME(&now);
  QV_LOG_NEXT_BOUNDARY(log->settings.interval, &now, &due);
  QV_ASYNC_NEW_TIMER(&log->newFileTimer, 0, &due, _NEW_FILE_FIRED,
                     reinterpret_cast<void*>(std::uintptr_t(log->id)));
}

void _ARM_DELETE(QVLOG* log, u32 seconds) {
  QVT due;
  QV_ASYNC_CLOCK_TIME(&due);
  QVT_ADD_SECONDS(&due, seconds);
  QV_ASYNC_NEW_TIMER(&log->deleteTimer, 0, &due, _DELETE_FIRED, reinterpret_cast<void*>(std::uintptr_t(log->id)));
}

void _NEW_FILE_FIRED(u32 result, void* refcon) {
  if (result == kQVASYNC_ABORTED) return;
  QVLOG* log = _QV_LOG_FIND(u32(reinterpret_cast<std::uintptr_t>(refcon)));
  if (!log) return;
  log->newFileTimer = nullptr;  // a fired timer leaves the async list
  // Lines already queued are still written: a close drops only reads. The main thread does not
  // wait for them here; the file is kept as retired until its close is reported, so that a
  // dispose can still wait for them (the file system's exit would otherwise abort what is left).
  // One boundary's file is long done when the next comes; should it not be, it is waited for.
  if (log->file) {
    _FINISH_RETIRED(log);
    log->retired = log->file;
  }
  _CLOSE(log, kQV_FSFILE_NO_WAIT);
  _ARM_NEW_FILE(log);
}

void _DELETE_FIRED(u32 result, void* refcon) {
  if (result == kQVASYNC_ABORTED) return;
  QVLOG* log = _QV_LOG_FIND(u32(reinterpret_cast<std::uintptr_t>(refcon)));
  if (!log) return;
  log->deleteTimer = nullptr;
  _QV_LOG_DELETE_OLD(log);
  _ARM_DELETE(log, kQVLOG_DELETE_EVERY_S);
}

void _ABORT(QVASYNC** timer) {
  QVASYNC* t = *timer;
  *timer = nullptr;
  if (t && _QV_ASYNC_IS_LISTED(t)) QV_ASYNC_ABORT(t, 0);
}

}  // namespace

// ---- settings ----

bool QV_LOG_SETTINGS_INIT(QVLOGSETTINGS* s) {
  if (!s) return false;
  std::memset(s, 0, sizeof *s);
  QV_PSTR_FROM_C(s->name, "log file", 32);
  QV_PSTR_FROM_C(s->adminName, "log file", 32);
  s->interval = 1;
  s->keep = 1;
  QVFSSPEC folder;
  if (!FT_GET_SYSTEM_PATH(2, &folder, ap.settingsFolder)) return false;
  return QV_FS_OBJ_OBJURL_FROM_FSPEC(&folder, s->folder, 0);
}

void QV_LOG_SETTINGS_CHECK(QVLOGSETTINGS* s) {
  if (!s) return;
  if (s->name[0] > 32) s->name[0] = 32;
  if (s->adminName[0] > 32) s->adminName[0] = 32;
  s->folder[sizeof s->folder - 1] = 0;
  s->rotate = s->rotate ? 1 : 0;
  s->deleteOld = s->deleteOld ? 1 : 0;
  // The interval pop-up offers only these six.
  if (s->interval < 1 || s->interval > 6) s->interval = 1;
  if (!s->name[0]) QV_PSTR_FROM_C(s->name, "log file", 32);
}

// ---- pieces ----

void QV_LOG_FILE_NAME(const QVLOGSETTINGS* s, const QVT* time, StringPtr out) {
  out[0] = 0;
  if (!s->rotate) {
    _PAPPEND(out, s->name, 255);
    _PAPPEND(out, ".txt", 4, 255);
    return;
  }
  Str255 cut, stamp;
  _PCOPY(cut, s->name, kNAME_CUT);
  _PAPPEND(out, cut, 255);
  _PAPPEND(out, "_", 1, 255);
  QVT_TO_FORMAT_STRING(time, "mmdd", stamp);
  _PAPPEND(out, stamp, 255);
  _PAPPEND(out, "_", 1, 255);
  QVT_TO_FORMAT_STRING(time, "HHMMSS", stamp);
  _PAPPEND(out, stamp, 255);
  _PAPPEND(out, ".txt", 4, 255);
}

void QV_LOG_NEXT_BOUNDARY(u32 interval, const QVT* now, QVT* due) {
  static const u32 kHours[6] = {1, 2, 4, 6, 12, 24};
  const u32 n = kHours[(interval >= 1 && interval <= 6 ? interval : 1) - 1];
  u32 next = (u32(now->hour) / n + 1) * n;
  *due = *now;
  due->minute = due->second = due->frame = 0;
  if (next >= 24) {
    due->hour = 0;
    due->day = now->day + 1;
  } else {
    due->hour = u8(next);
  }
}

u32 QV_LOG_KEEP_DAYS(u32 keep) {
  static const u32 kDays[6] = {1, 2, 5, 7, 14, 28};
  return keep >= 1 && keep <= 6 ? kDays[keep - 1] : 56;
}

u32 QV_LOG_ADMIN_DECODE(const u8* bytes, u64 available, u64 fileLength, QVLOGADMIN** out) {
  *out = nullptr;
  if (!bytes || available < 4 || fileLength < available) return 0;
  u32 stored;
  std::memcpy(&stored, bytes, 4);
  u64 count = stored;
  bool swap = false;
  if (stored > kQVLOG_ADMIN_MAX_COUNT) {
    if (fileLength < 5 || (fileLength - 4) % sizeof(QVLOGADMIN)) return 0;
    count = (fileLength - 4) / sizeof(QVLOGADMIN);
    swap = count != stored;
  }
  // Never more than the bytes hold, and never more than the read limit.
  const u64 present = (available - 4) / sizeof(QVLOGADMIN);
  if (count > present) count = present;
  if (count > kQVLOG_ADMIN_READ_LIMIT) count = kQVLOG_ADMIN_READ_LIMIT;
  if (!count) return 0;
  auto* list = static_cast<QVLOGADMIN*>(MEM_NEW_PTR(u32(count * sizeof(QVLOGADMIN)), kMEM_PTR));
  if (!list) return 0;
  std::memcpy(list, bytes + 4, count * sizeof(QVLOGADMIN));
  for (u64 i = 0; i < count; ++i) {
    if (swap) QVT_SWIXEL(&list[i].created);
    if (list[i].name[0] > 35) list[i].name[0] = 35;
  }
  *out = list;
  return u32(count);
}

QVLOG* _QV_LOG_FIND(u32 id) {
  if (!id) return nullptr;
  for (QVLOG* l = gLogs; l; l = l->next)
    if (l->id == id) return l;
  return nullptr;
}

void _QV_LOG_DELETE_OLD(QVLOG* log) {
  if (!log || !log->adminCount) return;
  QVFSSPEC folder;
  if (!_FOLDER(log->settings, &folder)) return;
  QVT now;
  QV_ASYNC_CLOCK_TIME(&now);
  const i64 keep = QV_LOG_KEEP_DAYS(log->settings.keep);
  bool removed = false;
  for (u32 i = 0; i < log->adminCount;) {
    const QVLOGADMIN& e = log->admin[i];
    const i64 age = _SECONDS_OF(now) - _SECONDS_OF(e.created);
    bool drop = false;
    if (age >= 0 && age / 86400 >= keep) {
      QVFSSPEC spec;
      std::string path;
      if (!_NAME_IS_PLAIN(e.name)) {
        drop = true;  // names nothing in the folder: nothing to delete
      } else if (log->file && MEM_EQUAL(log->current.name, e.name, e.name[0] + 1u)) {
        drop = false;  // still being written: it goes once it is closed
      } else if (_IN_FOLDER(folder, e.name, &spec, &path)) {
        struct stat st {};
        drop = ::lstat(path.c_str(), &st) != 0 || ::unlink(path.c_str()) == 0;
      }
    }
    if (drop) {
      MEM_DB_DELETE_BY_INDEX(&log->admin, sizeof(QVLOGADMIN), i);
      --log->adminCount;
      removed = true;
    } else {
      ++i;
    }
  }
  if (removed) _ADMIN_WRITE(log);
}

// ---- objects ----

u32 QV_LOG_NEW(const QVLOGSETTINGS* settings, u32 a, u32 b, u32 c) {
  if (!settings) return 0;
  auto* log = static_cast<QVLOG*>(MEM_NEW_PTR(sizeof(QVLOG), kMEM_CLEAR));
  if (!log) return 0;
  log->id = gNextId++;
  if (!gNextId) gNextId = 1;
  log->a = a;
  log->b = b;
  log->c = c;
  log->settings = *settings;
  QV_LOG_SETTINGS_CHECK(&log->settings);
  if (!log->settings.adminName[0]) _PCOPY(log->settings.adminName, log->settings.name, 32);
  MEM_LLD_LINK_END(log, &gLogs);
  _ADMIN_READ(log);
  if (log->settings.deleteOld) _ARM_DELETE(log, kQVLOG_DELETE_FIRST_S);
  if (log->settings.rotate) _ARM_NEW_FILE(log);
  return log->id;
}

bool QV_LOG_WRITE_STRING(u32 id, ConstStringPtr line) {
  QVLOG* log = _QV_LOG_FIND(id);
  if (!log || !line) return false;
  if (!log->file && !_OPEN(log)) return false;
  return QV_FS_FILE_WRITE(log->file, line + 1, line[0], 0, kQV_FSFILE_NO_WAIT | kQV_FSFILE_COPY, 0);
}

void QV_LOG_DISPOSE(u32 id, u8 dropPending) {
  QVLOG* log = _QV_LOG_FIND(id);
  if (!log) return;
  _ABORT(&log->newFileTimer);
  _ABORT(&log->deleteTimer);
  // Lines given before the last boundary are as much this object's as the current file's; with
  // dropPending the retired file is left to finish on its own.
  if (dropPending != 1) _FINISH_RETIRED(log);
  log->retired = nullptr;
  // Synchronous: at quit nothing would report an asynchronous close any more.
  _CLOSE(log, dropPending == 1 ? u32(kQV_FSFILE_DROP_ALL) : 0u);
  MEM_DISPOSE_PTR(&log->admin);
  MEM_LLD_UNLINK(log, &gLogs);
  MEM_DISPOSE_PTR(&log);
}
