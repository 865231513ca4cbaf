// Asynchronous file objects. Each object owns a worker thread that takes its queued jobs in order;
// executed jobs wait on the object's done list until the "QV Filesystem" idle hook (or a caller
// waiting synchronously) reports them to the owner on the main thread. The object's lock guards
// the three lists, the counters and the flags the worker reads; the free list of job records is
// shared by all objects under its own lock. A worker told to stop completes what is still queued
// as aborted, so that every job is reported exactly once, whatever happens to the object.
#include "framework/qv_fs_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>

#include "framework/ft_types.h"
#include "framework/mem.h"
#include "framework/mem_obj.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/ft_file.h"
#include "framework/qv_timer.h"
#include "framework/qvd.h"
#include "platform/os_clock.h"
#include "platform/os_files.h"
#include "platform/os_folders.h"
#include "platform/os_thread.h"

namespace {

// What the object keeps of the host: the file's path (resolved on the main thread, where the
// folder table lives) and the signal a synchronous waiter sleeps on.
struct _HOST {
  std::string path;
  bool folderFound = false;
  OS_LOCK doneSignal = 0;
  bool waiting = false;  // a synchronous waiter sleeps on doneSignal; under the object's lock
};

constexpr u32 kTOOK_LONG_TICKS = 30;
constexpr u32 kFREE_KEEP_SECONDS = 10;
constexpr u32 kTRIM_SECONDS = 10;
// A synchronous waiter looks again at least this often, so a lost wake-up costs a moment, not a hang.
constexpr std::int64_t kWAIT_SLICE_US = 20000;

QVFSFILE* gFiles = nullptr;    // all objects, newest last
QVFSJOB* gFree = nullptr;      // recycled jobs
u32 gFreeCount = 0;
QVMUTEX gFreeLock = nullptr;   // the free list and the object list
QVASYNC* gTrim = nullptr;
u32 gIdleHook = 0, gExitHook = 0;
bool gReady = false;
QVFSFILE* gWalkNext = nullptr; // the idle walk's next object, kept right when objects go

_HOST* _H(QVFSFILE* f) { return static_cast<_HOST*>(f->host); }
u8* _AREA(QVFSJOB* j) { return reinterpret_cast<u8*>(j + 1); }

// The owner and the worker take the object's lock for a few list steps each, many times per
// second while lines stream out. A thread that finds it held tries again for a moment before it
// sleeps on it: sleeping, and being woken again, costs far more than the wait.
void _LOCK(QVFSFILE* f) {
  for (int tries = 0; tries < 64; ++tries) {
    if (QV_ASYNC_MUTEX_LOCK(f->lock, 1, 0)) return;
    if (tries >= 8) std::this_thread::yield();
  }
  QV_ASYNC_MUTEX_LOCK(f->lock, 0, 0);
}
void _UNLOCK(QVFSFILE* f) { QV_ASYNC_MUTEX_UNLOCK(f->lock); }

void _SECONDS_TO_QVD(u32 seconds, QVD* d) {
  u64 whole = 0;
  f64 fraction = 0;
  u64 frames = _QVD_FRAMES_PER_DAY(&whole, &fraction) ? whole * seconds / 86400
                                                       : u64(fraction * seconds / 86400.0 + 0.5);
  std::memset(d, 0, sizeof *d);
  QVD_MAKE_FROM_FRAMES(d, u32(frames));
}

// ---- the free list ----

QVFSJOB* _JOB_TAKE(u32 capacity) {
  QV_ASYNC_MUTEX_LOCK(gFreeLock, 0, 0);
  QVFSJOB* j = gFree;
  while (j && j->capacity < capacity) j = j->next;
  if (j) {
    MEM_LLD_UNLINK(j, &gFree);
    --gFreeCount;
  }
  QV_ASYNC_MUTEX_UNLOCK(gFreeLock);
  if (j) {
    u32 keep = j->capacity;
    std::memset(j, 0, sizeof *j);
    j->capacity = keep;
    return j;
  }
  if (capacity > 0xFFFFFFFFu - sizeof(QVFSJOB)) return nullptr;
  j = static_cast<QVFSJOB*>(MEM_NEW_PTR(u32(sizeof(QVFSJOB) + capacity), kMEM_PTR));
  if (!j) return nullptr;
  std::memset(j, 0, sizeof *j);
  j->capacity = capacity;
  return j;
}

void _JOB_GIVE_BACK(QVFSJOB* j) {
  j->file = nullptr;
  j->data = nullptr;
  j->expiry = TIMEOUT_MARK(0, kFREE_KEEP_SECONDS);
  QV_ASYNC_MUTEX_LOCK(gFreeLock, 0, 0);
  MEM_LLD_LINK_END(j, &gFree);
  ++gFreeCount;
  QV_ASYNC_MUTEX_UNLOCK(gFreeLock);
}

// What a job holds beyond itself: a reference of its refcon and a data block it owns.
void _JOB_RELEASE_REFCON(QVFSJOB* j) {
  if (!(j->flags & kQV_FSFILE_RELEASE_REFCON) || !j->refcon) return;
  auto* h = reinterpret_cast<MEMOBJ*>(j->refcon);
  if (MEM_OBJ_CHECK(h)) MEM_OBJ_REFCOUNT_DEC(&h);
  j->flags &= ~u32(kQV_FSFILE_RELEASE_REFCON);  // dropped once only
}

void _JOB_RELEASE_DATA(QVFSJOB* j) {
  if (j->kind != kQV_FSJOB_WRITE || !(j->flags & kQV_FSFILE_OWN_DATA) || (j->flags & kQV_FSFILE_COPY)) return;
  if (j->data && j->data != _AREA(j)) MEM_DISPOSE_PTR(&j->data);
  j->data = nullptr;
}

// ---- execution on the worker ----

void _TOOK_LONG(QVFSFILE* f, u32 flags, u32 start, const char* where) {
  u32 ticks = OS_CLOCK_TICKS() - start;
  if (ticks <= kTOOK_LONG_TICKS || (flags & kQV_FSFILE_NO_WAIT)) return;
  Str255 w, n, tag;
  QV_PSTR_FROM_C(w, where);
  std::memcpy(n, f->file.name, f->file.name[0] + 1u);
  QV_PSTR_FROM_C(tag, "QVFS");
  QV_CORE_MESSAGE(w, i32(ticks), n, tag, 0, 1);
}

void _SET_CODES(const std::string& path, u32 type, u32 creator) {
  u8 info[16] = {};
  for (int i = 0; i < 4; ++i) {
    info[i] = u8(type >> (24 - 8 * i));
    info[4 + i] = u8(creator >> (24 - 8 * i));
  }
  OS_FILE_SET_META(path, info, nullptr, nullptr);
}

i32 _DO_OPEN(QVFSFILE* f, QVFSJOB* j) {
  u32 start = OS_CLOCK_TICKS();
  _HOST* h = _H(f);
  const bool write = j->flags & kQV_FSFILE_WRITE;
  const bool resource = j->flags & kQV_FSFILE_RESOURCE;
  i32 result = 0;
  if (h->path.empty() || !h->folderFound) result = kQV_FSFILE_ERR_UNREACHABLE;
  if (!result && write) {
    struct stat st {};
    bool existed = ::stat(h->path.c_str(), &st) == 0;
    i32 err = OS_FILE_CREATE(h->path, false);
    if (err && err != kOS_ERR_EXISTS) result = kQV_FSFILE_ERR_UNREACHABLE;
    if (!result && !existed) _SET_CODES(h->path, FT_EXT2OSType(f->file.name), ap.creator);
  }
  if (!result) {
    struct stat st {};
    if (::stat(h->path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) result = kQV_FSFILE_ERR_UNREACHABLE;
  }
  int fd = -1;
  if (!result) result = OS_FILE_OPEN(h->path, resource, write, &fd);
  u64 length = 0;
  if (!result && fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) length = u64(st.st_size);
  }
  _TOOK_LONG(f, j->flags, start, "Hook took long kQV_FSFILEIO_DO_OPEN");
  if (!result && write) {
    if (j->flags & kQV_FSFILE_APPEND) {
      f->mark = length;
    } else if (fd >= 0 && OS_FILE_SET_SIZE(fd, 0) != 0) {
      result = kQV_FSFILE_ERR_UNREACHABLE;
    } else {
      length = 0;
    }
  }
  if (result && fd >= 0) OS_FILE_CLOSE(fd);
  _LOCK(f);
  f->stream = result ? -1 : fd;
  f->opened = result == 0;
  f->length = length;
  f->lengthAtOpen = length;
  _UNLOCK(f);
  if (!result && f->hook) f->hook(f, kQV_FSFILE_EV_OPENED_WORKER, nullptr, 0, 0, 0, 0, f->refcon, 0);
  return result;
}

// Reads or writes the job in one piece or, piecewise, in pieces of its piece size, summing what
// moved and stopping at the first error.
i32 _DO_TRANSFER(QVFSFILE* f, QVFSJOB* j, bool write) {
  const u32 asked = j->bytesAsked;
  u32 piece = (j->flags & kQV_FSFILE_PIECEWISE) && j->pieceSize ? j->pieceSize : asked;
  u32 total = 0;
  i32 result = 0;
  if (f->stream < 0) result = asked ? kQV_FSFILE_ERR_UNREACHABLE : 0;
  auto* data = static_cast<u8*>(j->data);
  if (!data && asked) result = kOS_ERR_PARAM;
  while (!result && total < asked) {
    u32 n = asked - total < piece ? asked - total : piece;
    u64 pos = write && j->atCurrent ? f->mark : j->position + total;
    u32 moved = 0;
    i32 err = write ? OS_FILE_PWRITE(f->stream, pos, n, data + total, &moved)
                    : OS_FILE_PREAD(f->stream, pos, n, data + total, &moved);
    if (!write && (j->flags & kQV_FSFILE_NO_CACHE)) posix_fadvise(f->stream, off_t(pos), off_t(n), POSIX_FADV_DONTNEED);
    total += moved;
    f->mark = pos + moved;
    if (write) {
      _LOCK(f);
      if (f->mark > f->length) f->length = f->mark;
      _UNLOCK(f);
    }
    if (err) result = err;
    else if (moved < n) result = write ? kOS_ERR_IO : kOS_ERR_EOF;
  }
  j->bytesDone = total;
  return result;
}

void _DO_CLOSE(QVFSFILE* f, QVFSJOB* j) {
  u32 start = OS_CLOCK_TICKS();
  _LOCK(f);
  f->finished = 1;
  f->opened = 0;
  int fd = f->stream;
  f->stream = -1;
  _UNLOCK(f);
  if (fd >= 0) {
    if (j->flags & kQV_FSFILE_FLUSH) OS_FILE_FLUSH(fd);
    OS_FILE_CLOSE(fd);
  }
  _TOOK_LONG(f, j->flags, start, "Hook took long kQV_FSFILEIO_DO_CLOSE");
}

void _EXECUTE(QVFSFILE* f, QVFSJOB* j, bool aborted) {
  j->result = 0;
  switch (j->kind) {
    case kQV_FSJOB_OPEN:
      j->result = aborted ? kQV_FSFILE_ERR_ABORTED : _DO_OPEN(f, j);
      break;
    case kQV_FSJOB_WRITE:
    case kQV_FSJOB_READ:
      if (aborted) {
        j->bytesDone = 0;
        j->result = kQV_FSFILE_ERR_ABORTED;
      } else {
        j->result = _DO_TRANSFER(f, j, j->kind == kQV_FSJOB_WRITE);
      }
      break;
    case kQV_FSJOB_CLOSE:
      _DO_CLOSE(f, j);  // a stopped worker still gives its stream back
      break;
    default:
      break;
  }
}

void _REPORT(QVFSJOB* j);

u32 _WORKER(QVASYNC*, void* arg) {
  auto* f = static_cast<QVFSFILE*>(arg);
  for (;;) {
    if (!QV_ASYNC_SEMA_WAITFOR(f->wake)) break;
    bool end = false;
    for (;;) {
      _LOCK(f);
      QVFSJOB* j = f->queued;
      if (j) MEM_LLD_UNLINK(j, &f->queued);
      bool stopping = f->stopping;
      if (!j) end = stopping || (f->finished && !f->done);
      _UNLOCK(f);
      if (!j) break;
      _EXECUTE(f, j, stopping);
      _JOB_RELEASE_REFCON(j);
      // The main thread is woken for the first job of its done list only: it reports one job per
      // idle pass and comes straight back while more wait. A synchronous waiter sleeps until
      // this worker has run out of work: woken for every job it would report that one and sleep
      // again, and pay two thread switches per line of a log.
      bool wakeMain = false;
      if (j->flags & kQV_FSFILE_ON_WORKER) {
        _REPORT(j);
      } else {
        _LOCK(f);
        wakeMain = !f->done;
        MEM_LLD_LINK_END(j, &f->done);
        _UNLOCK(f);
      }
      _LOCK(f);
      const bool waiter = _H(f)->waiting && !f->queued;
      if (waiter) _H(f)->waiting = false;
      _UNLOCK(f);
      if (wakeMain) QV_ASYNC_THREAD_TASK_WAKE_MAIN();
      if (waiter) OS_SEMA_SIGNAL(_H(f)->doneSignal);
    }
    if (end) break;
  }
  _LOCK(f);
  f->workerEnded = 1;
  _H(f)->waiting = false;
  _UNLOCK(f);
  OS_SEMA_SIGNAL(_H(f)->doneSignal);
  return 0;
}

// ---- reporting ----

void _LOG_OPEN_FAILED(QVFSFILE* f, i32 result) {
  Str255 w, n;
  QV_PSTR_FROM_C(w, "[QVFS] File Open failed");
  std::memcpy(n, f->file.name, f->file.name[0] + 1u);
  QV_CORE_ERROR(w, result, n);
}

u32 _EVENT(QVFSFILE* f, QVFSJOB* j, i32 event, void* data, u32 bytes, std::uintptr_t d) {
  if (!f->hook || (j->flags & kQV_FSFILE_NO_EVENT)) return 1;
  return f->hook(f, event, data, bytes, 0, d, j->result, f->refcon, j->refcon);
}

void _REPORT(QVFSJOB* j) {
  QVFSFILE* f = j->file;
  _LOCK(f);
  if (f->outstanding) --f->outstanding;
  _UNLOCK(f);
  switch (j->kind) {
    case kQV_FSJOB_READ:
      if (_EVENT(f, j, kQV_FSFILE_EV_READ, j->data, j->bytesDone, j->refcon) == kQV_FSFILE_KEEP_JOB) {
        _LOCK(f);
        MEM_LLD_LINK_END(j, &f->kept);
        _UNLOCK(f);
        return;
      }
      break;
    case kQV_FSJOB_WRITE:
      _EVENT(f, j, kQV_FSFILE_EV_WRITTEN, j->data, j->bytesDone, reinterpret_cast<std::uintptr_t>(&j->position));
      _JOB_RELEASE_DATA(j);
      break;
    case kQV_FSJOB_CLOSE:
      _EVENT(f, j, kQV_FSFILE_EV_CLOSED, nullptr, 0, 0);
      break;
    case kQV_FSJOB_OPEN:
      if (j->result) {
        _LOCK(f);
        f->finished = 1;
        _UNLOCK(f);
        // A quiet open (NO_EVENT) is one whose owner logs through this very log: reporting
        // the failure there would come straight back to it.
        if (!(j->flags & kQV_FSFILE_NO_EVENT)) _LOG_OPEN_FAILED(f, j->result);
        _EVENT(f, j, kQV_FSFILE_EV_OPEN_FAILED, nullptr, 0, 0);
      } else {
        if (j->flags & kQV_FSFILE_APPEND) f->position += f->lengthAtOpen;
        _EVENT(f, j, kQV_FSFILE_EV_OPENED, nullptr, 0, 0);
      }
      break;
    default:
      break;
  }
  _JOB_GIVE_BACK(j);
}

// Takes one done job of the object; NULL when none waits. *more tells whether others follow.
QVFSJOB* _TAKE_DONE(QVFSFILE* f, bool* more) {
  _LOCK(f);
  QVFSJOB* j = f->done;
  if (j) MEM_LLD_UNLINK(j, &f->done);
  if (more) *more = f->done != nullptr;
  _UNLOCK(f);
  return j;
}

void _WAIT(QVFSFILE* f) {
  for (;;) {
    QVFSJOB* j = _TAKE_DONE(f, nullptr);
    if (j) {
      _REPORT(j);
      continue;
    }
    // The waiting mark goes up under the same lock under which the worker links a done job, so
    // either this look sees the job or the worker sees the mark and signals.
    _LOCK(f);
    const u32 outstanding = f->outstanding;
    const bool doneWaits = f->done != nullptr;
    // Nothing is left to run these: their worker is gone.
    const bool ended = f->workerEnded && !f->done;
    if (outstanding && !doneWaits && !ended) _H(f)->waiting = true;
    _UNLOCK(f);
    if (!outstanding || ended) return;
    if (doneWaits) continue;
    OS_SEMA_WAIT(_H(f)->doneSignal, kWAIT_SLICE_US);
  }
}

void _FREE_LIST_OF(QVFSJOB** head) {
  while (*head) {
    QVFSJOB* j = *head;
    MEM_LLD_UNLINK(j, head);
    _JOB_RELEASE_REFCON(j);
    _JOB_RELEASE_DATA(j);
    MEM_DISPOSE_PTR(&j);
  }
}

void _DESTROY(QVFSFILE* f) {
  if (gWalkNext == f) gWalkNext = f->next;
  QV_ASYNC_MUTEX_LOCK(gFreeLock, 0, 0);
  MEM_LLD_UNLINK(f, &gFiles);
  QV_ASYNC_MUTEX_UNLOCK(gFreeLock);
  if (f->stream >= 0) OS_FILE_CLOSE(f->stream);
  _FREE_LIST_OF(&f->queued);
  _FREE_LIST_OF(&f->kept);
  _FREE_LIST_OF(&f->done);
  QV_ASYNC_SEMA_DISPOSE(&f->wake);
  QV_ASYNC_MUTEX_DISPOSE(&f->lock);
  if (_HOST* h = _H(f)) {
    OS_LOCK_DELETE(h->doneSignal);
    delete h;
  }
  MEM_DISPOSE_PTR(&f);
}

void _WORKER_COMPLETION(QVASYNC*, u32, u32, void* refcon) { _DESTROY(static_cast<QVFSFILE*>(refcon)); }

// ---- queueing ----

// The worker takes jobs until it finds its queue empty, under the object's lock; so it needs a
// wake-up only for a job that finds the queue empty.
bool _QUEUE(QVFSFILE* f, QVFSJOB* j) {
  j->file = f;
  // Read before the job is handed over: once queued the worker may finish it, change its flags
  // and give it back for reuse.
  const bool wait = !(j->flags & kQV_FSFILE_NO_WAIT);
  _LOCK(f);
  const bool wake = !f->queued;
  MEM_LLD_LINK_END(j, &f->queued);
  ++f->outstanding;
  _UNLOCK(f);
  if (wake) QV_ASYNC_SEMA_SIGNAL(f->wake);
  if (wait) _WAIT(f);
  return true;
}

bool _TRANSFER(QVFSFILE* f, u16 kind, void* buffer, u64 bytes, u64 position, u32 flags, std::uintptr_t refcon) {
  if (!f || f->closing) return false;
  _LOCK(f);
  bool finished = f->finished;
  _UNLOCK(f);
  if (finished) return false;  // a failed open: nothing would run the job
  const u32 n = u32(bytes);
  const bool own = (kind == kQV_FSJOB_READ && (flags & kQV_FSFILE_JOB_BUFFER)) ||
                   (kind == kQV_FSJOB_WRITE && (flags & kQV_FSFILE_COPY));
  QVFSJOB* j = _JOB_TAKE(own ? n : 0);
  if (!j) return false;
  const u64 pos = (flags & kQV_FSFILE_AT_POSITION) ? position : f->position;
  j->kind = kind;
  j->atCurrent = kind == kQV_FSJOB_WRITE && pos == f->position;
  j->position = pos;
  j->flags = flags | (f->openFlags & kQV_FSFILE_PIECEWISE);
  j->refcon = refcon;
  j->pieceSize = f->bufferSize;
  j->bytesAsked = n;
  j->bytesDone = n;
  j->data = own ? _AREA(j) : buffer;
  if (kind == kQV_FSJOB_WRITE && own && n) {
    if (!buffer) {
      _JOB_GIVE_BACK(j);
      return false;
    }
    std::memcpy(_AREA(j), buffer, n);
  }
  f->position += n;
  return _QUEUE(f, j);
}

void _FIRST_OPEN() {
  if (gReady) return;
  gFreeLock = QV_ASYNC_MUTEX_CREATE();
  gIdleHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_QV_FS_FILE_IDLE, nullptr, kQVHOOK_IDLE, "QV Filesystem", 1);
  QVD period;
  _SECONDS_TO_QVD(kTRIM_SECONDS, &period);
  QV_ASYNC_NEW_INTERVAL(&gTrim, 0, &period, _QV_FS_FILE_TRIM, nullptr);
  gExitHook = QV_CORE_HOOK_REGISTER_EXTENDED_C(_QV_FS_FILE_KILL, nullptr, kQVHOOK_EXIT_AFTER_UI, "QV Filesystem", 1);
  gReady = true;
}

}  // namespace

// ---- objects ----

bool QV_FS_FILE_OPEN(const QVFSSPEC* file, u32 flags, QVFSFILEHOOK hook, void* refcon, QVFSFILE** out) {
  if (out) *out = nullptr;
  if (!file || !out) return false;
  _FIRST_OPEN();
  if (!gFreeLock) return false;
  auto* f = static_cast<QVFSFILE*>(MEM_NEW_PTR(sizeof(QVFSFILE), kMEM_CLEAR));
  if (!f) return false;
  f->file = *file;
  f->openFlags = flags;
  f->hook = hook;
  f->refcon = refcon;
  f->stream = -1;
  QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  f->bufferSize = u16(b ? u32(b->fileBufferKB) * 1024u : 0u);  // kept in 16 bits, as the setting is
  if (f->bufferSize) f->openFlags |= kQV_FSFILE_PIECEWISE;
  auto* h = new (std::nothrow) _HOST;
  f->host = h;
  if (h) {
    if (f->file.name[0] && FT_SPEC_TO_HOST_PATH(&f->file, &h->path)) {
      std::string parent, leaf;
      OS_PATH_SPLIT(h->path, &parent, &leaf);
      struct stat st {};
      h->folderFound = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    h->doneSignal = OS_SEMA_NEW(0, 1);
  }
  f->lock = h ? QV_ASYNC_MUTEX_CREATE() : nullptr;
  f->wake = f->lock ? QV_ASYNC_SEMA_CREATE(0, 1000) : nullptr;
  QV_ASYNC_MUTEX_LOCK(gFreeLock, 0, 0);
  MEM_LLD_LINK_END(f, &gFiles);
  QV_ASYNC_MUTEX_UNLOCK(gFreeLock);
  if (!f->wake || !h || !h->doneSignal ||
      !QV_ASYNC_NEW_THREAD(&f->worker, kQVASYNC_START_PAUSED, _WORKER, f, _WORKER_COMPLETION, f)) {
    _DESTROY(f);
    return false;
  }
  QV_ASYNC_THREAD_START(f->worker);
  QVFSJOB* j = _JOB_TAKE(0);
  if (!j) {
    f->finished = 1;
    QV_ASYNC_SEMA_SIGNAL(f->wake);
    return false;
  }
  j->kind = kQV_FSJOB_OPEN;
  j->flags = flags;
  *out = f;
  _QUEUE(f, j);
  if (flags & kQV_FSFILE_NO_WAIT) return true;
  if (f->opened) return true;
  QVFSFILE* failed = f;
  QV_FS_FILE_CLOSE(&failed, kQV_FSFILE_NO_EVENT | kQV_FSFILE_NO_WAIT);
  *out = nullptr;
  return false;
}

bool QV_FS_FILE_CLOSE(QVFSFILE** file, u32 flags) {
  if (!file || !*file) return false;
  QVFSFILE* f = *file;
  if (f->closing) return false;
  f->closing = 1;
  bool refersToCaller = false;
  QVFSJOB* dropped = nullptr;
  _LOCK(f);
  for (QVFSJOB *j = f->queued, *next; j; j = next) {
    next = j->next;
    if (j->kind == kQV_FSJOB_READ || (flags & kQV_FSFILE_DROP_ALL)) {
      if (j->flags & kQV_FSFILE_DROP_RELEASES_REFCON) j->flags |= kQV_FSFILE_RELEASE_REFCON;
      MEM_LLD_UNLINK(j, &f->queued);
      MEM_LLD_LINK_END(j, &dropped);
      if (f->outstanding) --f->outstanding;
    } else if (j->kind == kQV_FSJOB_WRITE && !(j->flags & kQV_FSFILE_COPY)) {
      refersToCaller = true;
    }
  }
  _UNLOCK(f);
  // Dropped jobs are never reported, so what they hold goes with them now.
  while (dropped) {
    QVFSJOB* j = dropped;
    MEM_LLD_UNLINK(j, &dropped);
    _JOB_RELEASE_REFCON(j);
    _JOB_RELEASE_DATA(j);
    _JOB_GIVE_BACK(j);
  }
  if ((flags & kQV_FSFILE_NO_WAIT) && (flags & kQV_FSFILE_NO_EVENT) && refersToCaller) {
    QV_CORE_ERROR_C("[QVFS] Request to Close File Async invalid due to referenced memory", -1, nullptr);
    flags &= ~u32(kQV_FSFILE_NO_WAIT);
  }
  QVFSJOB* j = _JOB_TAKE(0);
  if (!j) return false;
  j->kind = kQV_FSJOB_CLOSE;
  j->flags = flags;
  if (!(flags & kQV_FSFILE_NO_WAIT)) *file = nullptr;
  return _QUEUE(f, j);
}

// ---- transfers ----

bool QV_FS_FILE_READ(QVFSFILE* file, void* buffer, u64 bytes, u64 position, u32 flags, std::uintptr_t jobRefcon) {
  return _TRANSFER(file, kQV_FSJOB_READ, buffer, bytes, position, flags, jobRefcon);
}

bool QV_FS_FILE_WRITE(QVFSFILE* file, const void* buffer, u64 bytes, u64 position, u32 flags,
                      std::uintptr_t jobRefcon) {
  return _TRANSFER(file, kQV_FSJOB_WRITE, const_cast<void*>(buffer), bytes, position, flags, jobRefcon);
}

bool QV_FS_FILE_FINISH_IO(QVFSFILE* file) {
  if (!file) return false;
  _WAIT(file);
  return true;
}

// ---- properties ----

bool QV_FS_FILE_GET_PROPERTY(QVFSFILE* file, u32 id, void* out) {
  if (!file || !out) return false;
  switch (id) {
    case kQV_FSFILE_PROP_LENGTH: {
      _LOCK(file);
      u64 n = file->length;
      _UNLOCK(file);
      std::memcpy(out, &n, sizeof n);
      return true;
    }
    case kQV_FSFILE_PROP_POSITION:
      std::memcpy(out, &file->position, sizeof file->position);
      return true;
    case kQV_FSFILE_PROP_SPEC:
      std::memcpy(out, &file->file, sizeof file->file);
      return true;
    default:
      return false;
  }
}

bool QV_FS_FILE_SET_PROPERTY(QVFSFILE* file, u32 id, const u64* value, u64 v) {
  if (!file || (id != kQV_FSFILE_PROP_LENGTH && id != kQV_FSFILE_PROP_POSITION)) return false;
  const u64 to = value ? *value : v;
  // The stream is the worker's: touch it only once everything queued before has run.
  _WAIT(file);
  _LOCK(file);
  int fd = file->stream;
  bool ok = fd >= 0;
  if (ok && id == kQV_FSFILE_PROP_LENGTH) {
    ok = OS_FILE_SET_SIZE(fd, to) == 0;
    if (ok) file->length = to;
  } else if (ok) {
    file->mark = to;
    file->position = to;
  }
  _UNLOCK(file);
  return ok;
}

// ---- module ----

void _QV_FS_FILE_IDLE(void*) {
  for (QVFSFILE* f = gFiles; f; f = gWalkNext) {
    gWalkNext = f->next;
    bool more = false;
    if (QVFSJOB* j = _TAKE_DONE(f, &more)) {
      _REPORT(j);  // may end with f gone only through the async pass, never here
      if (more) QV_CORE_YIELD_NO_SLEEP();
    }
    _LOCK(f);
    bool wake = f->finished && !f->queued && !f->done && !f->workerEnded;
    _UNLOCK(f);
    if (wake) QV_ASYNC_SEMA_SIGNAL(f->wake);
  }
  gWalkNext = nullptr;
}

void _QV_FS_FILE_TRIM(u32 result, void*) {
  if (result == kQVASYNC_ABORTED || !gFreeLock) return;
  QV_ASYNC_MUTEX_LOCK(gFreeLock, 0, 0);
  for (QVFSJOB *j = gFree, *next; j; j = next) {
    next = j->next;
    if (TIMEOUT_IS_EXPIRED(j->expiry)) {
      MEM_LLD_UNLINK(j, &gFree);
      --gFreeCount;
      MEM_DISPOSE_PTR(&j);
    }
  }
  QV_ASYNC_MUTEX_UNLOCK(gFreeLock);
}

void _QV_FS_FILE_KILL(void*) {
  if (!gReady) return;
  // The async pass is gone by now: each object left is stopped here, what it still had queued
  // completes as aborted and is reported, and the object goes with its worker.
  while (gFiles) {
    QVFSFILE* f = gFiles;
    _LOCK(f);
    f->stopping = 1;
    if (!f->closing) f->closing = 1;
    _UNLOCK(f);
    if (!f->finished) {
      QVFSJOB* j = _JOB_TAKE(0);
      if (j) {
        j->kind = kQV_FSJOB_CLOSE;
        j->flags = kQV_FSFILE_NO_WAIT;
        j->file = f;
        _LOCK(f);
        MEM_LLD_LINK_END(j, &f->queued);
        ++f->outstanding;
        _UNLOCK(f);
      }
    }
    QV_ASYNC_SEMA_SIGNAL(f->wake);
    _WAIT(f);
    QVASYNC* worker = f->worker;
    if (worker && _QV_ASYNC_IS_LISTED(worker)) {
      QV_ASYNC_SEMA_SIGNAL(f->wake);
      QV_ASYNC_THREAD_JOIN(worker, nullptr, nullptr);  // runs the completion: f is gone
    } else {
      _DESTROY(f);
    }
  }
  if (gTrim && _QV_ASYNC_IS_LISTED(gTrim)) QV_ASYNC_ABORT(gTrim, 0);
  gTrim = nullptr;
  QV_ASYNC_MUTEX_LOCK(gFreeLock, 0, 0);
  while (gFree) {
    QVFSJOB* j = gFree;
    MEM_LLD_UNLINK(j, &gFree);
    MEM_DISPOSE_PTR(&j);
  }
  gFreeCount = 0;
  QV_ASYNC_MUTEX_UNLOCK(gFreeLock);
  QV_ASYNC_MUTEX_DISPOSE(&gFreeLock);
  if (gIdleHook) QV_CORE_HOOK_UNREGISTER(gIdleHook);
  gIdleHook = 0;
  gExitHook = 0;
  gReady = false;
}

u32 _QV_FS_FILE_COUNT() { return MEM_LLD_COUNT(gFiles); }

u32 _QV_FS_FILE_FREE_JOBS() {
  if (!gFreeLock) return 0;
  QV_ASYNC_MUTEX_LOCK(gFreeLock, 0, 0);
  u32 n = gFreeCount;
  QV_ASYNC_MUTEX_UNLOCK(gFreeLock);
  return n;
}
