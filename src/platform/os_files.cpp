// Host files: catalogue information, finder information and creation dates kept beside the file,
// the resource sidecar, catalogue changes that carry the sidecars along, and the I/O thread.
//
// Finder information and a stored creation date live in one 32-byte record, in the extended
// attribute "user.tavik.finfo" or, where the file system takes no user attributes, in the sidecar
// "._NAME.info"; the resource stream is the sidecar "._NAME.rsrc". A file replaced whole is first
// written to the temporary "._NAME.new" beside it. Listings leave sidecars and temporaries out.
#include "platform/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/os_folders.h"

#ifdef TAVIK_TEST_SEAMS
// Test builds count the operations that change files, so that a test can end the process
// just before any one of them, as a crash would.
static OS_FILE_MUTATE_PROC gMutateProc = nullptr;
// The procedure runs on whichever thread performs the operation, so for queued writes that is the
// I/O worker.
void OS_FILE_SET_MUTATE_PROC(OS_FILE_MUTATE_PROC proc) { gMutateProc = proc; }
#define _OS_FILE_MUTATING() \
  do {                      \
    if (gMutateProc) gMutateProc(); \
  } while (0)
static OS_FILE_TRACE_PROC gTraceProc = nullptr;
void OS_FILE_SET_TRACE_PROC(OS_FILE_TRACE_PROC proc) { gTraceProc = proc; }
// The letter names the operation: c created, d deleted, w about to write or resize, s file sync, S
// folder sync, r renamed. A rename is reported as two calls, the old path and then the new one.
static void _OS_FILE_TRACE(char op, const std::string& path) {
  if (gTraceProc) gTraceProc(op, path);
}
// Asks /proc which path the descriptor stands for, since the caller has no name at hand. readlink
// adds no terminator, so the string is built from the returned length; when the link cannot be
// read the path is reported empty.
static void _OS_FILE_TRACE_FD(char op, int fd) {
  if (!gTraceProc || fd < 0) return;
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  gTraceProc(op, n > 0 ? std::string(target, size_t(n)) : std::string());
}
#else
// The arguments vanish in this build, so a call must not pass an expression whose side effects are
// needed.
#define _OS_FILE_TRACE(op, path) \
  do {                           \
  } while (0)
#define _OS_FILE_TRACE_FD(op, fd) \
  do {                            \
  } while (0)
#define _OS_FILE_MUTATING() \
  do {                      \
  } while (0)
#endif

namespace {

constexpr const char* kXATTR = "user.tavik.finfo";
constexpr const char* kTEMP_EXT = ".new";
constexpr std::size_t kNAME_MAX = 255;  // bytes in one file name

OS_FILE_REPLACE_PROC gReplaceProc = nullptr;
// When set, the record is read from and written to the sidecar even where the file system takes
// attributes.
bool gNoAttributes = false;
constexpr std::size_t kMETA_SIZE = 32;
// Each bit says that its part of the record was stored. A creation date of 0 is a valid time, so
// the value alone could not tell.
enum : std::uint32_t { kMETA_HAS_FINFO = 1, kMETA_HAS_CREATED = 2 };

// The stored record: finder information (16), created (i64 BE), flags (u32 BE), reserved (4).
struct _META {
  std::uint8_t finfo[16];
  // Seconds on the same scale as the times statx gives; signed, so that dates before 1970 survive.
  std::int64_t created;
  std::uint32_t flags;
};

// Works on the name alone: "dir/a.txt" with ".rsrc" gives "dir/._a.txt.rsrc". For a link this is
// the sidecar beside the link, not beside its target.
std::string _SIDECAR(const std::string& path, const char* ext) {
  std::string dir, name;
  OS_PATH_SPLIT(path, &dir, &name);
  return OS_PATH_JOIN(dir, "._" + name + ext);
}

// Fills from the last byte backwards: 0x0102 in 4 bytes becomes 00 00 01 02. Bits above the given
// width are dropped.
void _PUT_BE(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = std::uint8_t(v);
}
std::uint64_t _GET_BE(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Any length other than 32 is refused whole, and *m then keeps what it held.
bool _DECODE_META(const std::uint8_t* b, std::size_t n, _META* m) {
  if (n != kMETA_SIZE) return false;
  std::memcpy(m->finfo, b, 16);
  m->created = std::int64_t(_GET_BE(b + 16, 8));
  m->flags = std::uint32_t(_GET_BE(b + 24, 4));
  return true;
}

void _ENCODE_META(const _META& m, std::uint8_t* b) {
  // Clears the buffer first so that the reserved bytes 28 to 31 go out as zero.
  std::memset(b, 0, kMETA_SIZE);
  std::memcpy(b, m.finfo, 16);
  _PUT_BE(b + 16, std::uint64_t(m.created), 8);
  _PUT_BE(b + 24, m.flags, 4);
}

bool _READ_ALL(const std::string& path, std::uint8_t* buf, std::size_t max, std::size_t* got) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buf, max);
  close(fd);
  if (n < 0) return false;
  *got = std::size_t(n);
  return true;
}

// Reads the attribute and falls back to the sidecar when that fails. `follow` steers the attribute
// read alone; the sidecar is found from the name as given.
bool _GET_META(const std::string& path, bool follow, _META* m) {
  // One byte more than a record, so that a longer sidecar reads as 33 bytes and is refused, not
  // accepted as a cut-off 32.
  std::uint8_t b[kMETA_SIZE + 1];
  ssize_t n = -1;
  if (!gNoAttributes)
    n = follow ? getxattr(path.c_str(), kXATTR, b, sizeof b) : lgetxattr(path.c_str(), kXATTR, b, sizeof b);
  // An attribute that exists settles the matter: if its size is wrong the answer is false, and the
  // sidecar is not consulted.
  if (n >= 0) return _DECODE_META(b, std::size_t(n), m);
  std::size_t got = 0;
  return _READ_ALL(_SIDECAR(path, ".info"), b, sizeof b, &got) && _DECODE_META(b, got, m);
}

std::int16_t _PUT_META(const std::string& path, const _META& m) {
  std::uint8_t b[kMETA_SIZE];
  _ENCODE_META(m, b);
  if (gNoAttributes) {
    // Takes the same way as a file system that refuses attributes, so the test below lets the
    // sidecar be written.
    errno = ENOTSUP;
  } else if (setxattr(path.c_str(), kXATTR, b, sizeof b, 0) == 0) {
    unlink(_SIDECAR(path, ".info").c_str());  // an old fallback must not shadow the attribute
    return kOS_NO_ERR;
  }
  // These two errors mean that attributes cannot be kept here. Others, such as a full disk, go
  // back to the caller without trying the sidecar.
  if (errno != ENOTSUP && errno != EPERM) return OS_FILE_ERR(errno);
  std::string side = _SIDECAR(path, ".info");
  // The record is written under another name and renamed into place, so a reader finds either the
  // old record or the whole new one.
  std::string tmp = side + kTEMP_EXT;  // "._NAME.info.new": a temporary, out of listings
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return OS_FILE_ERR(errno);
  bool ok = write(fd, b, sizeof b) == ssize_t(sizeof b);
  close(fd);
  if (!ok || rename(tmp.c_str(), side.c_str()) != 0) {
    unlink(tmp.c_str());
    return kOS_ERR_IO;
  }
  return kOS_NO_ERR;
}

// Does not follow links, so a link whose target is gone still counts as existing and its name as
// taken.
bool _EXISTS(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// fsync of a file or folder by path; a file's inode carries its attributes along.
std::int16_t _FLUSH_PATH(const std::string& path, bool folder) {
  _OS_FILE_TRACE(folder ? 'S' : 's', path);
  // fsync needs no write access, so a locked file can be flushed too. A link in the file's place
  // makes the open fail, as does anything but a folder when one is expected.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW));
  if (fd < 0) return OS_FILE_ERR(errno);
  std::int16_t e = fsync(fd) == 0 ? kOS_NO_ERR : OS_FILE_ERR(errno);
  close(fd);
  return e;
}

// Start of the last whole UTF-8 character at or before n, so that a cut name stays readable.
std::size_t _UTF8_CUT(const std::string& s, std::size_t n) {
  // Steps back while the byte at the cut is a continuation byte (10xxxxxx). For 61 C3 A9 and n =
  // 2, byte 2 is A9, so the cut moves to 1 and the two-byte character is dropped whole.
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// ---- the I/O thread ----

struct _JOB {
  // The descriptor is not duplicated: it has to stay open until `done` has been called.
  int fd;
  bool write;
  std::uint64_t pos;
  std::uint32_t count;
  // Just the pointer is queued; the memory must stay valid, and for a write unchanged, until
  // `done` is called.
  void* buffer;
  OS_IO_DONE done;
  void* refcon;
};

// Made once and never freed: the worker may still wait on it while the process exits.
struct _IOQ {
  // Guards all the other members. It is released while a job runs and while completion procedures
  // are called.
  std::mutex lock;
  std::condition_variable wake;   // the worker: a job was queued or the hold was lifted
  std::condition_variable idle;   // drainers: the queue ran empty
  std::deque<_JOB> jobs;
  // Keeps the worker from taking another job; one already running goes on to its end.
  bool held = false;
  // True from the moment a job leaves the queue until its `done` has returned. An empty queue
  // alone therefore does not mean that the work is finished.
  bool running = false;
  bool started = false;
  bool stop = false;   // the worker ends once the queue is empty
  std::thread worker;
};

_IOQ* _Q() {
  static _IOQ* q = new _IOQ;
  return q;
}

// Carries out one job on the worker thread and reports to its completion procedure, error or not.
void _RUN(const _JOB& j) {
  std::uint32_t moved = 0;
  std::int16_t err = j.write ? OS_FILE_PWRITE(j.fd, j.pos, j.count, j.buffer, &moved)
                             : OS_FILE_PREAD(j.fd, j.pos, j.count, j.buffer, &moved);
  // A short transfer without an error means the end of the file: 4096 bytes asked with 1000 left
  // gives kOS_ERR_EOF and moved = 1000, and those 1000 bytes are in the buffer.
  if (!err && moved < j.count) err = kOS_ERR_EOF;
  j.done(err, moved, j.refcon);
}

void _WORKER() {
  _IOQ* q = _Q();
  std::unique_lock<std::mutex> g(q->lock);
  for (;;) {
    q->wake.wait(g, [&] { return q->stop || (!q->held && !q->jobs.empty()); });
    // A stop lets the jobs still queued run first, unless the queue is held; in that case the
    // worker leaves at once.
    if (q->stop && (q->held || q->jobs.empty())) return;
    _JOB j = q->jobs.front();
    q->jobs.pop_front();
    q->running = true;
    // Unlocked so that submitters are not blocked by the disk and `done` may queue another job.
    // `done` must not wait for the queue to drain, though: `running` stays true until it returns.
    g.unlock();
    _RUN(j);
    g.lock();
    q->running = false;
    if (q->jobs.empty()) q->idle.notify_all();
  }
}

}  // namespace

// Several host errors share one answer, so callers cannot tell them apart: a read-only volume has
// its own code, but EACCES and EPERM both become a permission error.
std::int16_t OS_FILE_ERR(int err) {
  switch (err) {
    case 0: return kOS_NO_ERR;
    case ENOENT: return kOS_ERR_NOT_FOUND;
    case ENOTDIR: return kOS_ERR_NO_FOLDER;
    case EEXIST: case ENOTEMPTY: return kOS_ERR_EXISTS;
    case EACCES: case EPERM: return kOS_ERR_PERMISSION;
    case EROFS: return kOS_ERR_LOCKED_VOLUME;
    case ENOSPC: case EDQUOT: return kOS_ERR_DISK_FULL;
    case EMFILE: case ENFILE: return kOS_ERR_TOO_MANY_FILES;
    case EBUSY: case ETXTBSY: return kOS_ERR_BUSY;
    case ENAMETOOLONG: case EINVAL: case EISDIR: return kOS_ERR_BAD_NAME;
    case ENODEV: case ENXIO: return kOS_ERR_NO_VOLUME;  // the device under a path went away
    case EXDEV: return kOS_ERR_PARAM;
    default: return kOS_ERR_IO;
  }
}

// lstat first tells whether the name is a link, then statx reads the file it leads to, or the link
// itself when `follow` is false. *out is written at the very end, so an error leaves it alone.
std::int16_t OS_FILE_INFO(const std::string& path, OS_CATINFO* out, bool follow) {
  OS_CATINFO c{};
  struct stat ls {};
  if (lstat(path.c_str(), &ls) != 0) return OS_FILE_ERR(errno);
  c.isLink = S_ISLNK(ls.st_mode);
  bool viaLink = c.isLink && follow;
  struct statx sx {};
  int flags = viaLink ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    if (!viaLink) return OS_FILE_ERR(errno);
    // The link could not be followed. Clearing viaLink below also makes the record be read from
    // the link and not through it.
    c.dangling = true;  // report the link itself
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
      return OS_FILE_ERR(errno);
    viaLink = false;
  }
  c.isFolder = S_ISDIR(sx.stx_mode);
  c.dataSize = c.isFolder ? 0 : sx.stx_size;
  c.modified = sx.stx_mtime.tv_sec;
  c.accessed = sx.stx_atime.tv_sec;
  // Locked means that the owner's write bit is off, the same rule OS_FILE_SET_LOCKED uses; the
  // caller's actual rights are not asked.
  c.locked = (sx.stx_mode & S_IWUSR) == 0;
  // Not every file system records a birth time; the modification time stands in for it. A stored
  // creation date replaces either one further down.
  c.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  if (!c.isFolder) {
    struct stat rs {};
    if (stat(_SIDECAR(path, ".rsrc").c_str(), &rs) == 0 && S_ISREG(rs.st_mode)) c.resourceSize = std::uint64_t(rs.st_size);
  }
  _META m{};
  if (_GET_META(path, viaLink, &m)) {
    if (m.flags & kMETA_HAS_FINFO) {
      c.hasFinderInfo = true;
      std::memcpy(c.finderInfo, m.finfo, 16);
    }
    if (m.flags & kMETA_HAS_CREATED) c.created = m.created;
  }
  if (out) *out = c;
  return kOS_NO_ERR;
}

// A null argument leaves that property as it is. Links are followed, and anything but a regular
// file answers kOS_ERR_NOT_FOUND.
std::int16_t OS_FILE_SET_META(const std::string& path, const std::uint8_t* finderInfo16, const std::int64_t* created,
                              const std::int64_t* modified) {
  _OS_FILE_MUTATING();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return OS_FILE_ERR(errno);
  if (!S_ISREG(st.st_mode)) return kOS_ERR_NOT_FOUND;
  if (finderInfo16 || created) {
    _META m{};
    // The record is written whole, so the old one is read first: setting just the date keeps the
    // stored finder information. An unreadable record counts as empty.
    if (!_GET_META(path, true, &m)) m = _META{};
    if (finderInfo16) {
      std::memcpy(m.finfo, finderInfo16, 16);
      m.flags |= kMETA_HAS_FINFO;
    }
    if (created) {
      m.created = *created;
      m.flags |= kMETA_HAS_CREATED;
    }
    if (std::int16_t e = _PUT_META(path, m)) return e;
  }
  if (modified) {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time untouched.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = time_t(*modified);
    ts[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return OS_FILE_ERR(errno);
  }
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_SET_LOCKED(const std::string& path, bool locked) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return OS_FILE_ERR(errno);
  // Already as asked: no chmod, which could fail for a file that belongs to someone else.
  if (locked == ((st.st_mode & S_IWUSR) == 0)) return kOS_NO_ERR;
  mode_t m = st.st_mode & 07777;
  // Locking takes write permission from everyone, unlocking gives it back to the owner alone: 0664
  // becomes 0444 and then 0644.
  m = locked ? (m & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
  return chmod(path.c_str(), m) == 0 ? kOS_NO_ERR : OS_FILE_ERR(errno);
}

// Success with *fd = -1 is a valid answer: a resource stream that does not exist, opened for
// reading. Reading from -1 gives end of file, and closing or flushing it succeeds.
std::int16_t OS_FILE_OPEN(const std::string& path, bool resource, bool write, int* fd) {
  if (write && !resource && !_EXISTS(path)) _OS_FILE_MUTATING();
  *fd = -1;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // A file that is not there is accepted just when its data stream is opened for writing, which
    // creates it. A resource stream needs its data file to exist first.
    if (!(write && !resource && errno == ENOENT)) return OS_FILE_ERR(errno);
  } else if (!S_ISREG(st.st_mode)) {
    return kOS_ERR_NOT_FOUND;  // folders have no streams
  }
  std::string target = resource ? _SIDECAR(path, ".rsrc") : path;
  int f = open(target.c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0666);
  if (f < 0) {
    if (resource && !write && errno == ENOENT) return kOS_NO_ERR;  // an empty resource stream
    return OS_FILE_ERR(errno);
  }
  struct stat fs {};
  // Checks the object really opened, which for a resource stream is the sidecar and not the file
  // examined above.
  if (fstat(f, &fs) != 0 || !S_ISREG(fs.st_mode)) {
    close(f);
    return kOS_ERR_NOT_FOUND;
  }
  *fd = f;
  // st is still all zero when stat found nothing; an existing regular file has type bits in its
  // mode. So this reports a file that the open has just created.
  if (write && !resource && st.st_mode == 0) _OS_FILE_TRACE('c', path);
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_TRY_WRITE(const std::string& path) {
  // Non-blocking, so that a FIFO or device left in a watched folder cannot hold the caller.
  int f = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f < 0) return OS_FILE_ERR(errno);
  close(f);
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_CLOSE(int fd) {
  if (fd < 0) return kOS_NO_ERR;
  return close(fd) == 0 ? kOS_NO_ERR : OS_FILE_ERR(errno);
}

// Loops because pread may return less than was asked. End of file is not an error here: the caller
// sees it as *moved below count, and after an error *moved still tells how much arrived.
std::int16_t OS_FILE_PREAD(int fd, std::uint64_t pos, std::uint32_t count, void* buffer, std::uint32_t* moved) {
  *moved = 0;
  if (count == 0) return kOS_NO_ERR;
  if (fd < 0) return kOS_ERR_EOF;
  // Written as a subtraction because pos + count could wrap around. The end of the transfer has to
  // fit a signed 64-bit offset.
  if (pos > std::uint64_t(LLONG_MAX) - count) return kOS_ERR_PARAM;
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (*moved < count) {
    ssize_t n = pread(fd, p + *moved, count - *moved, off_t(pos + *moved));
    if (n < 0) {
      if (errno == EINTR) continue;
      return OS_FILE_ERR(errno);
    }
    if (n == 0) break;
    *moved += std::uint32_t(n);
  }
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_PWRITE(int fd, std::uint64_t pos, std::uint32_t count, const void* data, std::uint32_t* moved) {
  _OS_FILE_MUTATING();
  _OS_FILE_TRACE_FD('w', fd);
  *moved = 0;
  if (count == 0) return kOS_NO_ERR;
  if (fd < 0) return kOS_ERR_PARAM;
  if (pos > std::uint64_t(LLONG_MAX) - count) return kOS_ERR_PARAM;
  auto* p = static_cast<const std::uint8_t*>(data);
  while (*moved < count) {
    ssize_t n = pwrite(fd, p + *moved, count - *moved, off_t(pos + *moved));
    if (n < 0) {
      if (errno == EINTR) continue;
      return OS_FILE_ERR(errno);
    }
    // No progress and no error would otherwise loop for ever.
    if (n == 0) return kOS_ERR_DISK_FULL;
    *moved += std::uint32_t(n);
  }
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_SET_SIZE(int fd, std::uint64_t size) {
  _OS_FILE_MUTATING();
  _OS_FILE_TRACE_FD('w', fd);
  // -1 stands for an empty resource stream, so setting its size to 0 is already done; any other
  // size has nowhere to go.
  if (fd < 0) return size ? kOS_ERR_PARAM : kOS_NO_ERR;
  if (size > std::uint64_t(LLONG_MAX)) return kOS_ERR_PARAM;
  return ftruncate(fd, off_t(size)) == 0 ? kOS_NO_ERR : OS_FILE_ERR(errno);
}

std::int16_t OS_FILE_FLUSH(int fd) {
  if (fd < 0) return kOS_NO_ERR;
  _OS_FILE_TRACE_FD('s', fd);
  return fsync(fd) == 0 ? kOS_NO_ERR : OS_FILE_ERR(errno);
}

// Leaves out metadata that is not needed to read the data back, such as the times; a changed file
// size is still written.
std::int16_t OS_FILE_DATASYNC(int fd) {
  if (fd < 0) return kOS_NO_ERR;
  _OS_FILE_TRACE_FD('s', fd);
  return fdatasync(fd) == 0 ? kOS_NO_ERR : OS_FILE_ERR(errno);
}

// Without `exclusive` an existing file is accepted and its contents are kept, as nothing is
// truncated.
std::int16_t OS_FILE_CREATE(const std::string& path, bool exclusive) {
  _OS_FILE_MUTATING();
  int f = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0666);
  if (f < 0) return OS_FILE_ERR(errno);
  close(f);
  _OS_FILE_TRACE('c', path);
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_DELETE(const std::string& path) {
  _OS_FILE_MUTATING();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return OS_FILE_ERR(errno);
  // Folders go through OS_DIR_DELETE; a link to a folder is not one here, since lstat looked at
  // the link.
  if (S_ISDIR(st.st_mode)) return kOS_ERR_NOT_FOUND;
  if (unlink(path.c_str()) != 0) return OS_FILE_ERR(errno);
  _OS_FILE_TRACE('d', path);
  // The sidecars go after the file itself, so a failed delete leaves them in place. Their results
  // are ignored because many files have none.
  unlink(_SIDECAR(path, ".rsrc").c_str());
  unlink(_SIDECAR(path, ".info").c_str());
  return kOS_NO_ERR;
}

std::int16_t OS_DIR_DELETE(const std::string& path) {
  _OS_FILE_MUTATING();
  // rmdir takes empty folders alone; one with contents, hidden sidecars included, answers
  // kOS_ERR_EXISTS.
  if (rmdir(path.c_str()) != 0) return OS_FILE_ERR(errno);
  _OS_FILE_TRACE('d', path);
  return kOS_NO_ERR;
}

std::int16_t OS_DIR_CREATE(const std::string& path) {
  _OS_FILE_MUTATING();
  if (mkdir(path.c_str(), 0777) != 0) return OS_FILE_ERR(errno);
  _OS_FILE_TRACE('c', path);
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_RENAME(const std::string& from, const std::string& to) {
  _OS_FILE_MUTATING();
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return OS_FILE_ERR(errno);
  if (from == to) return kOS_NO_ERR;
  // rename would silently replace an existing file, so the name is checked beforehand.
  if (_EXISTS(to)) return kOS_ERR_EXISTS;
  if (rename(from.c_str(), to.c_str()) != 0) return OS_FILE_ERR(errno);
  _OS_FILE_TRACE('r', from);
  _OS_FILE_TRACE('r', to);
  if (S_ISDIR(st.st_mode)) {
    // Sidecars of files inside the folder travel with it, so none are moved here.
    OS_FOLDER_MOVED(from, to);
  } else {
    for (const char* ext : {".rsrc", ".info"}) {
      std::string a = _SIDECAR(from, ext), b = _SIDECAR(to, ext);
      if (_EXISTS(a)) rename(a.c_str(), b.c_str());
      else unlink(b.c_str());  // a stale sidecar must not attach itself to the moved file
    }
  }
  return kOS_NO_ERR;
}

// Ordering matters only where the file system keeps finder information in sidecars: those are
// renamed before the data file, so the one moment at which a crash can part them leaves the old
// data under the new type and creator (the same ones for every caller that rewrites a record),
// never new data without any.
std::int16_t OS_FILE_REPLACE(const std::string& from, const std::string& to) {
  _OS_FILE_MUTATING();
  struct stat fs {}, ts {};
  if (lstat(from.c_str(), &fs) != 0) return OS_FILE_ERR(errno);
  if (!S_ISREG(fs.st_mode) || from == to) return kOS_ERR_PARAM;
  // errno is read on the next line and has to come from this call, so nothing may be put between
  // them.
  bool had = lstat(to.c_str(), &ts) == 0;
  if (!had && errno != ENOENT) return OS_FILE_ERR(errno);
  if (had && S_ISDIR(ts.st_mode)) return kOS_ERR_EXISTS;
  // The new file takes over the permissions of the one it replaces, so a locked 0444 file is still
  // locked afterwards. This is done before the flush, which then covers the mode too.
  if (had && S_ISREG(ts.st_mode) && (fs.st_mode & 07777) != (ts.st_mode & 07777) &&
      chmod(from.c_str(), ts.st_mode & 07777) != 0)
    return OS_FILE_ERR(errno);
  const std::string info = _SIDECAR(from, ".info"), rsrc = _SIDECAR(from, ".rsrc");
  const bool hasInfo = _EXISTS(info), hasRsrc = _EXISTS(rsrc);
  // The contents reach the disk before any name changes; otherwise a crash could leave the final
  // name on data that was not yet written.
  if (std::int16_t e = _FLUSH_PATH(from, false)) return e;
  if (hasInfo)
    if (std::int16_t e = _FLUSH_PATH(info, false)) return e;
  if (hasRsrc)
    if (std::int16_t e = _FLUSH_PATH(rsrc, false)) return e;
  if (gReplaceProc) gReplaceProc(from, to);
  if (hasInfo && rename(info.c_str(), _SIDECAR(to, ".info").c_str()) != 0) return OS_FILE_ERR(errno);
  // When the new file brings no resource sidecar, the one already beside the target stays.
  if (hasRsrc && rename(rsrc.c_str(), _SIDECAR(to, ".rsrc").c_str()) != 0) return OS_FILE_ERR(errno);
  if (rename(from.c_str(), to.c_str()) != 0) return OS_FILE_ERR(errno);
  _OS_FILE_TRACE('r', from);
  _OS_FILE_TRACE('r', to);
  // The old file's information sidecar would otherwise speak for a file whose own went with it.
  if (!hasInfo) unlink(_SIDECAR(to, ".info").c_str());
  std::string dir;
  OS_PATH_SPLIT(to, &dir, nullptr);
  // The renames last through a crash once the folder itself is flushed. An error here comes after
  // the replacement has already taken place.
  return _FLUSH_PATH(dir.empty() ? std::string(".") : dir, true);
}

std::int16_t OS_FILE_SYNC_FOLDER(const std::string& path) { return _FLUSH_PATH(path, true); }

std::string OS_FILE_TEMP_PATH(const std::string& path) {
  std::string dir, name;
  OS_PATH_SPLIT(path, &dir, &name);
  // 255 less 2 for "._" and 4 for ".new" leaves 249 bytes of the original name, so the temporary's
  // name fits the limit even for the longest file name.
  const std::size_t room = kNAME_MAX - 2 - std::strlen(kTEMP_EXT);
  name.resize(_UTF8_CUT(name, room));
  return OS_PATH_JOIN(dir, "._" + name + kTEMP_EXT);
}

bool OS_FILE_IS_SIDECAR(const std::string& name) {
  auto ends = [&](const char* e) {
    std::size_t n = std::strlen(e);
    // At least one byte must stand between "._" and the extension: "._a.rsrc" (8 bytes, more than
    // 5 + 2) is a sidecar, "._.rsrc" (7) is an ordinary name.
    return name.size() > n + 2 && name.compare(name.size() - n, n, e) == 0;
  };
  return name.size() > 2 && name[0] == '.' && name[1] == '_' && (ends(".rsrc") || ends(".info") || ends(kTEMP_EXT));
}

std::int16_t OS_DIR_LIST(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* d = opendir(path.c_str());
  if (!d) return OS_FILE_ERR(errno);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || OS_FILE_IS_SIDECAR(n)) continue;
    names->push_back(n);
  }
  closedir(d);
  // readdir gives no particular order; sorting by bytes makes the listing repeatable.
  std::sort(names->begin(), names->end());
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_RESOLVE_LINK(const std::string& path, std::string* target) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return OS_FILE_ERR(errno);
  *target = r;
  // realpath allocated the string because it was given no buffer, so it is freed here after the
  // copy.
  std::free(r);
  return kOS_NO_ERR;
}

std::int16_t OS_FILE_SPACE(const std::string& path, std::uint64_t* free, std::uint64_t* total, std::uint64_t* files,
                           bool* readOnly) {
  struct statvfs sv {};
  if (statvfs(path.c_str(), &sv) != 0) return OS_FILE_ERR(errno);
  // f_bavail leaves out the blocks reserved for the superuser, so this is what an ordinary program
  // can use. Both block counts are in units of f_frsize.
  if (free) *free = std::uint64_t(sv.f_bavail) * sv.f_frsize;
  if (total) *total = std::uint64_t(sv.f_blocks) * sv.f_frsize;
  // Both counts are unsigned; the comparison keeps an inconsistent pair from wrapping to a huge
  // number.
  if (files) *files = sv.f_files >= sv.f_ffree ? std::uint64_t(sv.f_files - sv.f_ffree) : 0;
  if (readOnly) *readOnly = (sv.f_flag & ST_RDONLY) != 0;
  return kOS_NO_ERR;
}

// The first job starts the worker. After false nothing was queued and `done` will not be called;
// after true it is called once, on the worker or from OS_IO_ABORT_QUEUED.
bool OS_IO_SUBMIT(int fd, bool write, std::uint64_t pos, std::uint32_t count, void* buffer, OS_IO_DONE done,
                  void* refcon) {
  if (!done) return false;
  _IOQ* q = _Q();
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->started) {
    try {
      q->worker = std::thread(_WORKER);
    } catch (...) {
      return false;
    }
    q->started = true;
  }
  q->jobs.push_back(_JOB{fd, write, pos, count, buffer, done, refcon});
  q->wake.notify_one();
  return true;
}

void OS_IO_HOLD(bool hold) {
  _IOQ* q = _Q();
  std::lock_guard<std::mutex> g(q->lock);
  q->held = hold;
  q->wake.notify_all();
}

void OS_FILE_SET_REPLACE_PROC(OS_FILE_REPLACE_PROC proc) { gReplaceProc = proc; }

void OS_FILE_SET_NO_ATTRIBUTES(bool none) { gNoAttributes = none; }

// Drops the jobs that have not begun; one already running completes normally. The aborted jobs'
// procedures run on the calling thread.
void OS_IO_ABORT_QUEUED() {
  _IOQ* q = _Q();
  std::deque<_JOB> gone;
  {
    std::lock_guard<std::mutex> g(q->lock);
    gone.swap(q->jobs);
    // If a job is running, the worker itself reports the empty queue when that job ends.
    if (!q->running) q->idle.notify_all();
  }
  // Called without the lock, so that a procedure may submit new work.
  for (const _JOB& j : gone) j.done(kOS_ERR_ABORTED, 0, j.refcon);
}

// Waits for the running job's completion procedure as well as for the queue. A held queue is not
// waited for, since its jobs would not move.
void OS_IO_DRAIN() {
  _IOQ* q = _Q();
  std::unique_lock<std::mutex> g(q->lock);
  q->idle.wait(g, [&] { return q->held || (q->jobs.empty() && !q->running); });
}

// Finishes the queued work, ends the worker and joins it. On false the worker and its waiting jobs
// are left as they were.
bool OS_IO_STOP() {
  _IOQ* q = _Q();
  std::thread worker;
  {
    std::unique_lock<std::mutex> g(q->lock);
    if (!q->started) return true;
    q->idle.wait(g, [&] { return q->held || (q->jobs.empty() && !q->running); });
    if (!q->jobs.empty()) return false;  // held with work waiting
    q->stop = true;
    q->wake.notify_all();
    // The thread is taken out under the lock but joined without it, because the worker needs the
    // lock to see the stop and leave.
    worker.swap(q->worker);
  }
  if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> g(q->lock);
  // Reset so that a later OS_IO_SUBMIT starts a new worker that does not end at once.
  q->stop = false;
  q->started = false;
  return true;
}
