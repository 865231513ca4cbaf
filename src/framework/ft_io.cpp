// File I/O on FTREF handles and tagged files. Positions and ends of file are cached on the handle
// and reach the disk only when a transfer or the close needs them. Asynchronous transfers run on
// the platform's I/O thread; their completions wait, marked pending, for the "File I/O" hook on
// the main thread, unless the caller asked for the callback in the completion context itself.
// Block copies and pattern scans are small state machines advanced from those completions.
#include "framework/ft_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "platform/os_files.h"

namespace {

FTREF* gOpen = nullptr;              // open list, newest first; main thread
std::mutex gLock;                    // the asynchronous fields of every handle
std::condition_variable gChanged;    // a transfer completed

u32 _SWAP32(u32 v) { return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v; }

void _IO_HOOK(void*) { _FT_ASYNC_CHECK(); }

// The hook is made with the first handle and stays; a core brought up again gets it anew.
void _ENSURE_HOOK() {
  if (gCORE)
    for (u16 i = 0; i < gCORE->hookCount; ++i)
      if (gCORE->hooks[i].fn == _IO_HOOK) return;
  QV_CORE_HOOK_REGISTER_EXTENDED_C(_IO_HOOK, nullptr, kQVHOOK_IDLE, "File I/O", 1);
}

FTREF* _NEW_REF(int fd, i16 volume, u64 size, u8 resource, u8 writable) {
  auto* r = static_cast<FTREF*>(MEM_NEW_PTR(sizeof(FTREF), kMEM_CLEAR));
  if (!r) return nullptr;
  r->fileRef = fd;
  r->volume = volume;
  r->resourceStream = resource;
  r->writable = writable;
  r->realEof = r->logicalEof = size;
  r->next = gOpen;
  if (gOpen) gOpen->prev = r;
  gOpen = r;
  _ENSURE_HOOK();
  return r;
}

void _UNLINK(FTREF* r) {
  if (r->prev) r->prev->next = r->next;
  else if (gOpen == r) gOpen = r->next;
  if (r->next) r->next->prev = r->prev;
  r->next = r->prev = nullptr;
}

void _WAIT_IDLE(FTREF* r) {
  std::unique_lock<std::mutex> g(gLock);
  gChanged.wait(g, [&] { return !r->inProgress; });
}

u64 _SIZE_OF(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 ? u64(st.st_size) : 0;
}

// ---- asynchronous transfers ----

void _IO_DONE(i16 err, u32 moved, void* refcon) {
  auto* r = static_cast<FTREF*>(refcon);
  FTASYNCPROC direct = nullptr;
  void* directRefcon = nullptr;
  i32 result;
  {
    std::lock_guard<std::mutex> g(gLock);
    // A transfer the system gave up (kOS_ERR_ABORTED) completes like a failed one: its owner
    // still hears of it, or a copy or scan waiting on it would wait for ever.
    r->result = result = err ? kFT_ERR_TRANSFER : 0;
    r->transferred = moved;
    if (r->callAtCompletion && r->callback) {
      direct = r->callback;
      directRefcon = r->refcon;
    } else {
      r->pending = 1;
    }
    if (!direct) {
      r->done = 1;
      r->inProgress = 0;
    }
  }
  if (direct) {
    direct(result, moved, directRefcon);
    std::lock_guard<std::mutex> g(gLock);
    r->done = 1;
    r->inProgress = 0;
  }
  gChanged.notify_all();
}

u8 _ASYNC_START(FTREF* r, u64 pos, u32 count, void* buffer, u8 write, u8 flags, FTASYNCPROC callback, void* refcon) {
  if (!r || !buffer || (write && !r->writable)) return 0;
  {
    std::lock_guard<std::mutex> g(gLock);
    if (r->inProgress) return 0;
    r->done = 0;
    r->pending = 0;
    r->result = 0;
    r->transferred = 0;
    r->callAtCompletion = flags & kFT_ASYNC_AT_COMPLETION;
    r->callback = callback;
    r->refcon = refcon;
    if (count) r->inProgress = 1;
  }
  if (pos == kFT_POS_LOGICAL) pos = r->logicalPos;
  if (!count) {
    r->logicalPos = pos;
    {
      std::lock_guard<std::mutex> g(gLock);
      r->done = 1;
    }
    if (callback) callback(0, 0, refcon);
    return 1;
  }
  if (write) {
    // Bytes written asynchronously are part of the file: the ends of file cover them, so that the
    // close does not cut them off again.
    if (pos > r->realEof && r->realEof != r->logicalEof && !OS_FILE_SET_SIZE(r->fileRef, r->logicalEof))
      r->realEof = r->logicalEof;
    u64 end = pos + count;
    if (end > r->logicalEof) r->logicalEof = end;
    if (end > r->realEof) r->realEof = end;
  }
  if (pos > ~u64(0) - count ||
      !OS_IO_SUBMIT(r->fileRef, write, pos, count, buffer, _IO_DONE, r)) {
    std::lock_guard<std::mutex> g(gLock);
    r->result = kFT_ERR_TRANSFER;
    r->done = 1;
    r->inProgress = 0;
    return 0;
  }
  return 1;
}

// Waits a little for any completion to become pending, instead of spinning.
void _WAIT_SOME() {
  std::unique_lock<std::mutex> g(gLock);
  gChanged.wait_for(g, std::chrono::milliseconds(20), [] {
    for (FTREF* r = gOpen; r; r = r->next)
      if (r->pending) return true;
    return false;
  });
}

void _DROP_PENDING(FTREF* r) {
  std::lock_guard<std::mutex> g(gLock);
  r->pending = 0;
}

// ---- block copy ----

struct _COPY {
  i32 status;  // 1 while running
  FTREF* src;
  FTREF* dst;
  FTASYNCPROC callback;
  void* refcon;
  u64 length;
  u64 copied;
  u32 chunk;
  u64 srcPos;
  u64 dstPos;
  u8 buffer[kFT_CHUNK];
};

void _COPY_READ_DONE(i32 result, u64, void* refcon);
void _COPY_WRITE_DONE(i32 result, u64, void* refcon);

void _COPY_FINISH_IF_DONE(_COPY* c) {
  if (c->status == 1 || !c->callback) return;
  c->callback(c->status, c->copied, c->refcon);
  MEM_DISPOSE_PTR(&c);
}

void _COPY_NEXT(_COPY* c) {
  if (c->copied == c->length) {
    c->status = 0;
    return;
  }
  c->chunk = u32(std::min<u64>(c->length - c->copied, kFT_CHUNK));
  if (!_ASYNC_START(c->src, c->srcPos, c->chunk, c->buffer, 0, 0, _COPY_READ_DONE, c)) c->status = kFT_ERR_TRANSFER;
}

void _COPY_READ_DONE(i32 result, u64, void* refcon) {
  auto* c = static_cast<_COPY*>(refcon);
  if (result) {
    c->status = result;
  } else if (!_ASYNC_START(c->dst, c->dstPos, c->chunk, c->buffer, 1, 0, _COPY_WRITE_DONE, c)) {
    c->status = kFT_ERR_COPY_WRITE;
  }
  _COPY_FINISH_IF_DONE(c);
}

void _COPY_WRITE_DONE(i32 result, u64, void* refcon) {
  auto* c = static_cast<_COPY*>(refcon);
  if (result) {
    c->status = result;
  } else {
    c->copied += c->chunk;
    c->srcPos += c->chunk;
    c->dstPos += c->chunk;
    _COPY_NEXT(c);
  }
  _COPY_FINISH_IF_DONE(c);
}

// ---- pattern scan ----

// The scan reads the file in large pieces and searches each in memory; consecutive pieces share
// only the pattern's length less one bytes, so that an occurrence across a boundary is found and
// nothing is read twice beyond that.
// Boyer-Moore-Horspool: a window whose last byte differs from the pattern's moves on at once, and
// a window that fails moves by the distance of its last byte's previous place in the pattern from
// the pattern's end. Horspool's skip loop over windows whose last byte is wrong is done by memchr,
// a vector at a time, instead of one table look-up per window.
struct _SEARCHER {
  const u8* pattern;
  u32 length;
  u32 shift;  // how far a failed window whose last byte matched moves on

  _SEARCHER(const u8* p, u32 n) : pattern(p), length(n), shift(n) {
    for (u32 i = 0; i + 1 < n; ++i)
      if (p[i] == p[n - 1]) shift = n - 1 - i;
  }

  // Offset of the first occurrence in the bytes, or size when there is none.
  std::size_t FIND(const u8* text, std::size_t size) const {
    if (size < length) return size;
    const u8 last = pattern[length - 1];
    const std::size_t end = size - length;  // the last window's start
    for (std::size_t i = 0; i <= end;) {
      const void* hit = std::memchr(text + i + length - 1, last, end - i + 1);
      if (!hit) return size;
      i = std::size_t(static_cast<const u8*>(hit) - text) - (length - 1);
      if (std::memcmp(text + i, pattern, length - 1) == 0) return i;
      i += shift;
    }
    return size;
  }
};

struct _SCAN {
  std::vector<u8> pattern;
  std::optional<_SEARCHER> searcher;  // made once per scan, over the pattern above
  u64 offset;     // from the start position
  u64 start;      // the logical position at the call
  u64 available;  // end of file - start
  i32 status;     // 1 while running
  u64 position;   // where it was found
  FTREF* ref;
  FTASYNCPROC callback;
  void* refcon;
  u32 chunk;
  std::unique_ptr<u8[]> buffer;  // min(available, kFT_SCAN_PIECE) bytes
  u32 bufferSize;
};

void _SCAN_READ_DONE(i32 result, u64, void* refcon);

// One whole piece buffer is kept from scan to scan (scans start and end on the main thread), so
// that a scan does not have to map and fault in a fresh megabyte each time.
std::unique_ptr<u8[]> gSpareScanBuffer;

std::unique_ptr<u8[]> _SCAN_BUFFER(u32 size) {
  if (gSpareScanBuffer) return std::move(gSpareScanBuffer);
  return std::unique_ptr<u8[]>(new (std::nothrow) u8[size]);
}

void _SCAN_FREE(_SCAN* s) {
  if (!gSpareScanBuffer && s->bufferSize == kFT_SCAN_PIECE) gSpareScanBuffer = std::move(s->buffer);
  delete s;
}

void _SCAN_FINISH_IF_DONE(_SCAN* s) {
  if (s->status == 1 || !s->callback) return;
  s->callback(s->status, s->position, s->refcon);
  _SCAN_FREE(s);
}

void _SCAN_NOT_FOUND(_SCAN* s) {
  s->status = kFT_ERR_SCAN;
  s->position = kFT_NOT_FOUND;
}

void _SCAN_STEP(_SCAN* s) {
  u64 left = s->available - s->offset;
  if (left < s->pattern.size()) return _SCAN_NOT_FOUND(s);
  s->chunk = u32(std::min<u64>(left, s->bufferSize));
  if (!_ASYNC_START(s->ref, s->start + s->offset, s->chunk, s->buffer.get(), 0, 0, _SCAN_READ_DONE, s))
    _SCAN_NOT_FOUND(s);
}

void _SCAN_READ_DONE(i32 result, u64, void* refcon) {
  auto* s = static_cast<_SCAN*>(refcon);
  if (result) {
    _SCAN_NOT_FOUND(s);
  } else {
    // Every window that fits in the chunk is compared; the next chunk starts one byte after the
    // last window, so consecutive chunks overlap by the pattern length less one.
    const u32 n = u32(s->pattern.size());
    const u32 windows = s->chunk - n + 1;
    const std::size_t hit = s->searcher->FIND(s->buffer.get(), s->chunk);
    if (hit != s->chunk) {
      s->status = 0;
      s->position = s->start + s->offset + hit;
      return _SCAN_FINISH_IF_DONE(s);
    }
    s->offset += windows;
    _SCAN_STEP(s);
  }
  _SCAN_FINISH_IF_DONE(s);
}

// The waiting forms: serve completions until the job is done; a user cancel gives up.
bool _WAIT_FOR(const i32* status, FTREF* a, FTREF* b) {
  while (*status == 1) {
    QV_CORE_YIELD_TO_OS();
    _FT_ASYNC_CHECK();
    if (*status != 1) break;
    if (QV_CORE_USER_ABORTED()) {
      FT_ASYNC_ABORT(a);
      _DROP_PENDING(a);
      if (b) {
        FT_ASYNC_ABORT(b);
        _DROP_PENDING(b);
      }
      return false;
    }
    _WAIT_SOME();
  }
  return true;
}

}  // namespace

// ---- tags ----

void FT_TAG_SWIXEL(FTTAG* tag) {
  if (!tag) return;
  tag->type = _SWAP32(tag->type);
  tag->size = _SWAP32(tag->size);
  tag->count = _SWAP32(tag->count);
}

u64 FT_TAG_DATA_SIZE(const FTTAG* tag) { return tag ? u64(tag->size) * u64(tag->count) : 0; }

// ---- open and close ----

u8 FT_R_OPEN_EXTENDED(QVFSSPEC* spec, FTREF** ref, u8 resourceStream) {
  if (!ref) return 0;
  *ref = nullptr;
  std::string path;
  if (!spec || !spec->name[0] || !FT_SPEC_TO_HOST_PATH(spec, &path)) return 0;
  int fd = -1;
  if (OS_FILE_OPEN(path, resourceStream, false, &fd)) return 0;
  FTREF* r = _NEW_REF(fd, spec->volume, _SIZE_OF(fd), resourceStream ? 1 : 0, 0);
  if (!r) {
    OS_FILE_CLOSE(fd);
    return 0;
  }
  *ref = r;
  return 1;
}

u8 FT_W_OPEN_EXTENDED2(QVFSSPEC* spec, u32 creator, u32 type, FTREF** ref, u8 resourceStream, u8 append,
                       u8 logErrors) {
  if (!ref) return 0;
  *ref = nullptr;
  std::string path;
  i16 err = kOS_ERR_BAD_NAME;
  int fd = -1;
  if (spec && spec->name[0] && FT_SPEC_TO_HOST_PATH(spec, &path)) {
    err = 0;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      err = OS_FILE_CREATE(path, true);
      if (!err || err == kOS_ERR_EXISTS) {
        err = 0;
        FTFINFO fi{};
        fi.type = type;
        fi.creator = creator;
        QVFSSPEC s = *spec;
        FT_SET_FINFO(&s, nullptr, nullptr, &fi);
      }
    }
    if (!err) err = OS_FILE_OPEN(path, resourceStream, true, &fd);
  }
  FTREF* r = err ? nullptr : _NEW_REF(fd, spec->volume, _SIZE_OF(fd), resourceStream ? 1 : 0, 1);
  if (!r) {
    if (fd >= 0) OS_FILE_CLOSE(fd);
    if (logErrors) QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\x13HOpen/HOpenRF Error"), err ? err : -108,
                                 spec ? spec->name : nullptr);
    return 0;
  }
  if (append) r->logicalPos = r->logicalEof;
  else r->logicalEof = 0;
  *ref = r;
  return 1;
}

u8 FT_W_OPEN_EXTENDED(QVFSSPEC* spec, u32 creator, u32 type, FTREF** ref, u8 resourceStream, u8 append) {
  return FT_W_OPEN_EXTENDED2(spec, creator, type, ref, resourceStream, append, 1);
}

u8 FT_R_CLOSE(FTREF** ref) {
  if (!ref || !*ref) return 0;
  FTREF* r = *ref;
  _WAIT_IDLE(r);
  bool ok = true;
  if (r->writable && r->realEof != r->logicalEof) ok = OS_FILE_SET_SIZE(r->fileRef, r->logicalEof) == 0;
  if (OS_FILE_CLOSE(r->fileRef)) ok = false;
  _UNLINK(r);
  MEM_DISPOSE_PTR(ref);
  return ok ? 1 : 0;
}

u8 FT_W_CLOSE_EXTENDED(FTREF** ref, u8) { return FT_R_CLOSE(ref); }

u8 FT_W_SYNC(FTREF* ref) {
  if (!ref || !ref->writable) return 0;
  _WAIT_IDLE(ref);
  if (ref->realEof != ref->logicalEof) {
    if (OS_FILE_SET_SIZE(ref->fileRef, ref->logicalEof)) return 0;
    ref->realEof = ref->logicalEof;
  }
  return OS_FILE_DATASYNC(ref->fileRef) == 0 ? 1 : 0;
}

// ---- position and end of file ----

u64 FT_GET_EOF(FTREF* ref) { return ref ? ref->logicalEof : 0; }

u8 FT_GET_FPOS(FTREF* ref, u64* pos) {
  if (!ref) return 0;
  if (pos) *pos = ref->logicalPos;
  return 1;
}

u8 FT_GET_FPOS_OLD(FTREF* ref, u32* pos) {
  if (!ref) return 0;
  if (pos) *pos = u32(ref->logicalPos);
  return 1;
}

u8 FT_SET_FPOS(FTREF* ref, u64 pos) {
  if (ref) ref->logicalPos = pos;
  return 1;
}

u8 FT_W_SET_EOF(FTREF* ref, u64 eof) {
  if (!ref) return 0;
  ref->logicalEof = eof;
  if (ref->logicalPos > eof) ref->logicalPos = eof;
  return 1;
}

// ---- synchronous transfers ----

u8 FT_R_READOBJ(FTREF* ref, u32 count, void* buffer) {
  if (!ref) return 0;
  const u64 pos = ref->logicalPos;
  if (pos > ~u64(0) - count) return 0;
  ref->logicalPos += count;
  ref->realPos = ref->logicalPos;
  if (!count) return 1;
  if (!buffer) return 0;
  // The handle's end of file bounds what can be read: old contents past it count as gone.
  u64 avail = ref->logicalEof > pos ? ref->logicalEof - pos : 0;
  u32 want = u32(std::min<u64>(count, avail)), got = 0;
  if (want < count) {
    if (want) OS_FILE_PREAD(ref->fileRef, pos, want, buffer, &got);
    return 0;
  }
  return OS_FILE_PREAD(ref->fileRef, pos, count, buffer, &got) == 0 && got == count ? 1 : 0;
}

u8 FT_W_WRITEOBJ(FTREF* ref, u32 count, const void* data) {
  if (!ref || !ref->writable) return 0;
  if (ref->logicalPos > ~u64(0) - count) return 0;
  if (ref->logicalPos > ref->realEof) {
    if (OS_FILE_SET_SIZE(ref->fileRef, ref->logicalEof)) return 0;
    ref->realEof = ref->logicalEof;
  }
  const u64 pos = ref->logicalPos;
  ref->logicalPos += count;
  ref->realPos = ref->logicalPos;
  if (ref->logicalPos > ref->logicalEof) ref->logicalEof = ref->logicalPos;
  if (ref->realPos > ref->realEof) ref->realEof = ref->realPos;
  if (!count) return 1;
  if (!data) return 0;
  u32 put = 0;
  return OS_FILE_PWRITE(ref->fileRef, pos, count, data, &put) == 0 && put == count ? 1 : 0;
}

u8 FT_R_READTAG(FTREF* ref, FTTAG* tag) {
  if (!tag) return 0;
  u8 raw[12];
  u8 ok = FT_R_READOBJ(ref, sizeof raw, raw);
  if (!ok) {
    *tag = FTTAG{};
    return 0;
  }
  std::memcpy(tag, raw, sizeof raw);
  FT_TAG_SWIXEL(tag);
  return 1;
}

u8 FT_W_WRITETAG(FTREF* ref, const FTTAG* tag) {
  if (!tag) return 0;
  FTTAG t = *tag;
  FT_TAG_SWIXEL(&t);
  return FT_W_WRITEOBJ(ref, sizeof t, &t);
}

u8 FT_W_WRITE(FTREF* ref, u32 type, u32 size, u32 count, const void* data) {
  FTTAG t{type, size, count};
  // Every write must succeed: a record whose tag failed is no record, whatever its data did.
  u8 ok = FT_W_WRITETAG(ref, &t);
  if (!data) return ok;
  const u8* p = static_cast<const u8*>(data);
  for (u64 left = FT_TAG_DATA_SIZE(&t); left;) {
    u32 n = u32(std::min<u64>(left, 1u << 30));
    if (!FT_W_WRITEOBJ(ref, n, p)) ok = 0;
    p += n;
    left -= n;
  }
  return ok;
}

// ---- tagged-file reading ----

u8 FT_R_READ_RECORD(FTREF* ref, FTTAG* tag, void** data, u32 limit) {
  if (data) *data = nullptr;
  if (!ref || !tag || !data || !FT_R_READTAG(ref, tag)) return 0;
  const u64 bytes = FT_TAG_DATA_SIZE(tag);
  const u64 left = ref->logicalEof > ref->logicalPos ? ref->logicalEof - ref->logicalPos : 0;
  if (bytes > left || bytes > limit) return 0;
  if (!bytes) return 1;
  void* block = MEM_NEW_PTR(u32(bytes), kMEM_PTR);
  if (!block) return 0;
  if (!FT_R_READOBJ(ref, u32(bytes), block)) {
    MEM_DISPOSE_PTR(&block);
    return 0;
  }
  *data = block;
  return 1;
}

u8 FT_R_SKIP_DATA(FTREF* ref, const FTTAG* tag) {
  if (!ref || !tag) return 0;
  const u64 bytes = FT_TAG_DATA_SIZE(tag);
  const u64 left = ref->logicalEof > ref->logicalPos ? ref->logicalEof - ref->logicalPos : 0;
  if (bytes > left) return 0;
  ref->logicalPos += bytes;
  return 1;
}

// ---- asynchronous transfers ----

u8 FT_ASYNC_READOBJ(FTREF* ref, u64 pos, u32 count, void* buffer, u8 flags, FTASYNCPROC callback, void* refcon) {
  return _ASYNC_START(ref, pos, count, buffer, 0, flags, callback, refcon);
}

u8 FT_ASYNC_WRITEOBJ(FTREF* ref, u64 pos, u32 count, const void* buffer, u8 flags, FTASYNCPROC callback,
                     void* refcon) {
  return _ASYNC_START(ref, pos, count, const_cast<void*>(buffer), 1, flags, callback, refcon);
}

u8 FT_ASYNC_ABORT(FTREF* ref) {
  if (ref) _WAIT_IDLE(ref);
  return 1;
}

u8 FT_ASYNC_COPY_BLOCK(FTREF* src, FTREF* dst, u64 length, FTASYNCPROC callback, void* refcon) {
  if (!src || !dst || !length || !dst->writable) return 0;
  auto* c = static_cast<_COPY*>(MEM_NEW_PTR(sizeof(_COPY), kMEM_CLEAR));
  if (!c) return 0;
  c->status = 1;
  c->src = src;
  c->dst = dst;
  c->callback = callback;
  c->refcon = refcon;
  c->length = length;
  c->srcPos = src->logicalPos;
  c->dstPos = dst->logicalPos;
  _COPY_NEXT(c);
  if (callback) {
    _COPY_FINISH_IF_DONE(c);
    return 1;
  }
  bool waited = _WAIT_FOR(&c->status, src, dst);
  u8 ok = waited && c->status == 0;
  MEM_DISPOSE_PTR(&c);
  return ok;
}

u8 FT_ASYNC_PATTERN_SCAN(FTREF* ref, const void* pattern, u32 length, u64* found, FTASYNCPROC callback,
                         void* refcon) {
  if (found) *found = 0;
  if (!ref || !pattern || length == 0 || length > kFT_CHUNK) return 0;
  if (ref->logicalEof < ref->logicalPos || ref->logicalEof - ref->logicalPos < length) return 0;
  auto* s = new (std::nothrow) _SCAN{};
  if (!s) return 0;
  const u8* p = static_cast<const u8*>(pattern);
  s->pattern.assign(p, p + length);
  s->searcher.emplace(s->pattern.data(), length);
  s->available = ref->logicalEof - ref->logicalPos;
  s->bufferSize = gSpareScanBuffer ? kFT_SCAN_PIECE : u32(std::min<u64>(s->available, kFT_SCAN_PIECE));
  s->buffer = _SCAN_BUFFER(s->bufferSize);
  if (!s->buffer) {
    delete s;
    return 0;
  }
  s->start = ref->logicalPos;
  s->status = 1;
  s->position = kFT_NOT_FOUND;
  s->ref = ref;
  s->callback = callback;
  s->refcon = refcon;
  _SCAN_STEP(s);
  if (callback) {
    _SCAN_FINISH_IF_DONE(s);
    return 1;
  }
  bool waited = _WAIT_FOR(&s->status, ref, nullptr);
  u8 ok = waited && s->status == 0;
  if (ok && found) *found = s->position;
  _SCAN_FREE(s);
  return ok;
}

// ---- module ----

void _FT_ASYNC_CHECK() {
  FTASYNCPROC fn = nullptr;
  i32 result = 0;
  u64 count = 0;
  void* refcon = nullptr;
  {
    std::lock_guard<std::mutex> g(gLock);
    for (FTREF* r = gOpen; r; r = r->next)
      if (r->pending) {
        r->pending = 0;
        fn = r->callback;
        result = r->result;
        count = r->transferred;
        refcon = r->refcon;
        break;
      }
  }
  if (fn) fn(result, count, refcon);
}

FTREF* _FT_OPEN_LIST() { return gOpen; }
