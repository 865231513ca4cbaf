// The media-file object: creation and opening, format dispatch, the common handling of the file
// layer's events for readers and writers, sample writes, properties, closing, and the description
// of a file and of a compression settings container.
#include "media/dff.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_core_error.h"
#include "framework/qv_fs_obj.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "media/def.h"
#include "media/dff_formats.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"

namespace {

// Takes an array of five characters, so a code that is not four characters long does not compile;
// shorter codes are padded with a space, as in "mpa ".
constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
constexpr u32 kMOOV = F("MooV");

// The file name is length-prefixed: byte 0 holds the length and the text starts at byte 1. A
// negative code is reported with 0 as the last argument, zero or a positive code with 1.
void _LOG(const char* text, i32 code, const DFF* dff) {
  std::string name(reinterpret_cast<const char*>(dff->file.name + 1), dff->file.name[0]);
  QV_CORE_MESSAGE_C(text, code, name.c_str(), "DFF", 0, code < 0 ? 0 : 1);
}

// Releases memory only: it raises no event and closes neither file nor movie. The cookie goes
// first, so that a deferred event still on its way finds no object; the object itself goes last,
// because every other step reads through it.
void _FREE(DFF* dff) {
  if (dff->cookie) QV_ASYNC_UNREGISTER_COOKIE(dff->cookie);
  if (dff->poolMade) MEM_OBJ_POOL_DISPOSE(&dff->pool);
  delete dff->dataFormats;
  delete dff->movieInfo;
  MEM_DISPOSE_PTR(&dff->index);
  MEM_DISPOSE_PTR(&dff->buffer);
  MEM_DISPOSE_PTR(&dff->pendingVideo);
  MEM_DISPOSE_PTR(&dff);
}

// poolMade records that the pool exists, so that _FREE disposes of a pool only when one was made.
void _MAKE_POOL(DFF* dff) {
  MEM_OBJ_POOL_CREATE(&dff->pool);
  dff->poolMade = 1;
}

// Raises event 5 and releases the object.
void _CLOSED(DFF* dff, i32 error) {
  // The hook runs while the object is still whole. After _FREE the pointer is dead, so whoever
  // calls this must not touch the object again.
  _DFF_CALL_HOOK(dff, kDFF_EV_CLOSED, 0, 0, 0, 0, error);
  // Blocks still in use are counted before the pool goes, and passed as a negative code: three
  // blocks left give -3, which _LOG treats like an error.
  if (dff->poolMade && dff->pool.inUse) _LOG("Close Readpool Not Freed", -i32(dff->pool.inUse), dff);
  _FREE(dff);
}

// Wider than the MPEG set in _READ_HOOK: "mp4 " counts here for samples, but DFF_OPEN_EXT finds no
// read hook for it and refuses the file.
bool _IS_MPEG(u32 format) {
  return format == F("mp4 ") || format == F("mpa ") || format == F("mpg ") || format == F("mpv ") ||
         format == F("vob ");
}

// The file hook of a format this module reads, or NULL for one it does not accept.
QVFSFILEHOOK _READ_HOOK(u32 format);

// Serves the formats that need no parsing of their own: events go straight to the common handler,
// and DFF_OPEN_EXT fills in their description beforehand.
u32 _DFF_FILE_READ_DEFAULT_CPFS_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32, std::uintptr_t d,
                                     i32 result, void* refcon, std::uintptr_t) {
  return _DFF_FILE_READ_MSG(file, event, data, bytes, d, result, static_cast<DFF*>(refcon));
}

// NULL makes DFF_OPEN_EXT fail. That covers the "no format" code of the detection as well as known
// formats that can only be written.
QVFSFILEHOOK _READ_HOOK(u32 format) {
  if (format == F("AIFF")) return _DFF_AIFF_READ_CPFS_HOOK;
  if (format == F("dvc!")) return _DFF_DV_READ_CPFS_HOOK;
  if (format == F("ldv1")) return _DFF_LDV_READ_CPFS_HOOK;
  if (format == F("mavi")) return _DFF_AVI_READ_CPFS_HOOK;
  if (format == F("mpa ") || format == F("mpg ") || format == F("mpv ") || format == F("vob "))
    return _DFF_MPEG_READ_CPFS_HOOK;
  if (format == kMOOV) return _DFF_MOV_READ_CPFS_HOOK;
  if (format == F("WAVE") || format == F("TPIC")) return _DFF_FILE_READ_DEFAULT_CPFS_HOOK;
  return nullptr;
}

// Deferred events of objects without a file (movies): 1 once made, 5 once closed.
void _DFF_DEFERRED(std::uintptr_t cookie, std::uintptr_t event, std::uintptr_t, std::uintptr_t) {
  // The event carries a cookie instead of a pointer because the object may be freed before the
  // callback runs. The look-up then finds nothing and the event is dropped.
  auto* dff = static_cast<DFF*>(QV_ASYNC_FIND_COOKIE(QVCOOKIE(cookie)));
  if (!dff) return;
  if (event == kDFF_EV_CLOSED)
    _CLOSED(dff, dff->closeError);
  else
    _DFF_CALL_HOOK(dff, kDFF_EV_READY);
}

// Because of the direct call below, a closed event can free the object before this returns;
// callers must not use the object after deferring that event.
void _DEFER(DFF* dff, u32 event) {
  if (!QV_ASYNC_NEW_DEFERRED_CALLBACK(0, dff->cookie, event, 0, 0, _DFF_DEFERRED)) {
    // No deferred callback to be had: the event is not lost, it comes now.
    _DFF_DEFERRED(dff->cookie, event, 0, 0);
  }
}

// Raises event 1 of an object without a file: inside the call when synchronous, else deferred.
void _READY_LATER(DFF* dff) {
  if (!dff->hook) return;
  if (dff->flags & kDFF_SYNC)
    _DFF_CALL_HOOK(dff, kDFF_EV_READY);
  else
    _DEFER(dff, kDFF_EV_READY);
}

// Runs several times in the life of a recording: when the description is set, after the first
// completed write, whenever the timer runs out and at closing. Formats without a header writer
// here pass the task to the owner as an event, and the hook's answer is not looked at.
bool _DFF_WRITE_HEADER(DFF* dff) {
  if (dff->wrapper) return _DFF_WRAPPER_WRITE_HEADER(dff);
  if (dff->format == F("AIFF")) return _DFF_AIFF_WRITE_HEADER(dff);
  _DFF_CALL_HOOK(dff, kDFF_EV_HEADER_DUE);
  return true;
}

// descSet makes _BEGIN_WRITE ignore the descriptions that come with later writes; DFF_SET_PROPERTY
// can still replace the stored one. The copy comes before the header, so that the header is
// written from the new values.
void _SET_DESCRIPTION(DFF* dff, const DATADESCRIPTION* description) {
  std::memcpy(&dff->description, description, sizeof(DATADESCRIPTION));
  dff->descSet = 1;
  if (!dff->aiffHeaderWritten) _DFF_WRITE_HEADER(dff);
}

// Whether the header-rewrite timer is running and has run out.
bool _TIMER_EXPIRED(const DFF* dff) {
  // The signed difference keeps working when the tick counter wraps: with a deadline of 0x10 and a
  // clock at 0xFFFFFFF0 the difference is -32, so the timer has not run out.
  return dff->headerTimer && i32(OS_CLOCK_TICKS() - dff->headerTimer) >= 0;
}

void _START_TIMER(DFF* dff) {
  // An interval of 5 puts the deadline 300 ticks ahead. A sum that wraps to exactly 0 is moved to
  // 1, one tick late, since it would otherwise read as stopped.
  dff->headerTimer = OS_CLOCK_TICKS() + u32(dff->updateInterval) * 60u;
  if (!dff->headerTimer) dff->headerTimer = 1;  // 0 means not running
}

// The length of the object's file when it is a plain file; all ones otherwise.
u64 _PLAIN_FILE_LENGTH(const DFF* dff) {
  std::string path;
  struct stat st {};
  // lstat does not follow links, so a symbolic link is not a plain file here. Every failure
  // answers all ones, which can't be mistaken for an empty file, and the caller then deletes
  // nothing.
  if (!FT_SPEC_TO_HOST_PATH(&dff->file, &path) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return ~u64(0);
  return u64(st.st_size);
}

u32 _DFF_FILE_WRITE_HOOK(QVFSFILE* file, i32 event, void* data, u32 bytes, u32, std::uintptr_t d, i32 result,
                         void* refcon, std::uintptr_t) {
  auto* dff = static_cast<DFF*>(refcon);
  // The AIFF writer sees each event first, and a nonzero answer from it ends the handling. For
  // other formats the first good write sets dataWritten, which has to happen before
  // _DFF_WRITE_COMPLETED tests it below.
  if (dff->format == F("AIFF")) {
    if (_DFF_AIFF_WRITE_CPFS_HOOK(dff, event, data, bytes, d, result)) return 1;
  } else if (event == kQV_FSFILE_EV_WRITTEN && result == 0) {
    dff->dataWritten = 1;
  }
  switch (event) {
    case kQV_FSFILE_EV_OPENED: {
      // Writing starts at the present end of the file, so appended data follows what is already
      // there; if the length can't be read the position stays as it was.
      u64 length = 0;
      if (QV_FS_FILE_GET_PROPERTY(file, kQV_FSFILE_PROP_LENGTH, &length)) dff->writePosition = length;
      _DFF_CALL_HOOK(dff, kDFF_EV_READY);
      break;
    }
    case kQV_FSFILE_EV_OPEN_FAILED:
      // Only the file is gone; the object lives on until its owner calls DFF_CLOSE, which then
      // finds no file to close and ends the object directly.
      dff->fs = nullptr;
      _DFF_CALL_HOOK(dff, kDFF_EV_FAILED, 0, 0, 0, 0, result);
      break;
    case kQV_FSFILE_EV_OPENED_WORKER: {
      // On the worker: type and creator are best effort, a file system may refuse them.
      QVFSSPEC spec = dff->file;
      // Works on a copy with setExtension 0, so neither the file's name nor the object's own spec
      // changes from the worker.
      DEF_FILEFORMATS_CONFORM(dff->format, &spec, 0);
      break;
    }
    case kQV_FSFILE_EV_WRITTEN:
      _DFF_WRITE_COMPLETED(dff, data, bytes, d, result);
      break;
    case kQV_FSFILE_EV_CLOSED: {
      dff->fs = nullptr;
      // A recording that wrote nothing leaves no file behind; but only a file this object made
      // and left empty goes, never an earlier recording it was asked to append to.
      if (!dff->dataWritten && dff->madeFile && _PLAIN_FILE_LENGTH(dff) == 0) QV_FS_OBJ_DELETE(&dff->file, 0);
      _CLOSED(dff, result);
      break;
    }
    default:
      break;
  }
  return 1;
}

}  // namespace

// ---- shared with the readers and writers ----

u32 _DFF_CALL_HOOK(DFF* dff, u32 event, std::uintptr_t a, u32 b, u32 c, std::uintptr_t d, i32 e, std::uintptr_t f) {
  if (!dff || !dff->hook) return 1;
  return dff->hook(dff, event, a, b, c, d, e, f, dff->refcon);
}

// The owner sees the events of a good write in a fixed order: bytes counted, header after the
// first write, recording started once, and written last. A failed write only sets writeError and
// logs, but still ends in the written event, which carries the error.
void _DFF_WRITE_COMPLETED(DFF* dff, void* data, u32 bytes, std::uintptr_t d, i32 result) {
  if (result) {
    dff->writeError = 1;
    _LOG("File Write Error", result, dff);
  } else {
    dff->bytesWritten += bytes;
    _DFF_CALL_HOOK(dff, kDFF_EV_BYTES, 0, bytes, 0, d);
    if (!dff->firstWriteDone) {
      // Set before the header is written, because the header's own writes may complete through
      // here and would otherwise start the header again.
      dff->firstWriteDone = 1;
      _DFF_WRITE_HEADER(dff);
    }
    if (dff->dataWritten && !dff->recordingStarted) {
      // The interval starts with the first real data, so headers are not refreshed on time before
      // there is anything to describe.
      if (dff->updateInterval && !dff->headerTimer) _START_TIMER(dff);
      dff->recordingStarted = 1;
      _DFF_CALL_HOOK(dff, kDFF_EV_RECORDING);
    }
  }
  // The timer is looked at only when a write completes; an idle recording refreshes no header. It
  // is restarted before the header is written, so that the header's own completions do not find it
  // expired again.
  if (_TIMER_EXPIRED(dff)) {
    _START_TIMER(dff);
    _DFF_WRITE_HEADER(dff);
  }
  _DFF_CALL_HOOK(dff, kDFF_EV_WRITTEN, std::uintptr_t(data), bytes, 0, 0, result);
}

// With now set the object is freed before this returns. Otherwise the error waits in closeError,
// since the deferred call carries only the cookie and the event.
void _DFF_END(DFF* dff, i32 error, bool now) {
  if (!dff) return;
  dff->closeError = error;
  if (now)
    _CLOSED(dff, error);
  else
    _DEFER(dff, kDFF_EV_CLOSED);
}

u32 _DFF_FILE_READ_MSG(QVFSFILE*, i32 event, void* data, u32 bytes, std::uintptr_t d, i32 error, DFF* dff) {
  if (!dff) return 1;
  switch (event) {
    case kQV_FSFILE_EV_OPENED:
      // The file opened, but the format's reader did not accept its content. Clearing dataFormat
      // makes DFF_DESCRIBE answer false; the owner gets -1 whatever the error was, and the file
      // stays open until DFF_CLOSE.
      if (error) {
        dff->description.dataFormat = 0;
        _LOG("Incorrect File Format", -1, dff);
        _DFF_CALL_HOOK(dff, kDFF_EV_FAILED, 0, 0, 0, 0, -1);
      } else {
        _DFF_CALL_HOOK(dff, kDFF_EV_READY);
      }
      break;
    case kQV_FSFILE_EV_OPEN_FAILED:
      dff->fs = nullptr;
      _DFF_CALL_HOOK(dff, kDFF_EV_FAILED, 0, 0, 0, 0, error);
      break;
    case kQV_FSFILE_EV_READ: {
      // d is the job's refcon: the pooled block the data was read into.
      auto* block = reinterpret_cast<MEMOBJ*>(d);
      if (error) _LOG("File Read Error", error, dff);
      _DFF_CALL_HOOK(dff, kDFF_EV_READ, std::uintptr_t(data), bytes, 0, 0, error, std::uintptr_t(block));
      // The job's reference is dropped as soon as the hook returns, so a hook that wants to keep
      // the data must take a reference of its own during the call.
      if (block) MEM_OBJ_REFCOUNT_DEC(&block);
      break;
    }
    case kQV_FSFILE_EV_CLOSED:
      dff->fs = nullptr;
      _CLOSED(dff, error);
      break;
    default:
      break;
  }
  return 1;
}

// The list is made on the first entry and stays NULL for a file without any, so readers of it must
// test for that. Each entry holds its own copy of the description, or zeros when none is given;
// _FREE deletes the list.
void _DFF_ADD_DATAFORMAT(DFF* dff, u32 dataFormat, u32 value1, u32 value2, u8 flag,
                         const DATADESCRIPTION* description) {
  if (!dff) return;
  if (!dff->dataFormats) dff->dataFormats = new std::vector<DFF_DATAFORMAT>();
  DFF_DATAFORMAT e{};
  e.dataFormat = dataFormat;
  e.value1 = value1;
  e.value2 = value2;
  e.flag = flag;
  if (description) std::memcpy(&e.description, description, sizeof e.description);
  dff->dataFormats->push_back(e);
}

// Queues data at the write position. Data in a pooled block is written from where it lies, held by
// an extra reference; other data is copied, so the caller may reuse its memory at once.
bool _DFF_QUEUE_WRITE(DFF* dff, const void* data, u64 bytes, MEMOBJ* block) {
  if (!dff->fs || !data) return false;
  const u64 at = dff->writePosition;
  dff->dataEnd = std::max(dff->dataEnd, at + bytes);
  bool queued;
  if (block) {
    MEM_OBJ_REFCOUNT_INC(block);
    // The file layer drops the reference when the job is done. A job that was never queued has
    // nobody to do so, hence the release below.
    queued = QV_FS_FILE_WRITE(dff->fs, data, bytes, at,
                              kQV_FSFILE_AT_POSITION | kQV_FSFILE_NO_WAIT | kQV_FSFILE_RELEASE_REFCON,
                              std::uintptr_t(block));
    if (!queued) MEM_OBJ_REFCOUNT_DEC(&block);
  } else {
    queued = QV_FS_FILE_WRITE(dff->fs, data, bytes, at, kQV_FSFILE_AT_POSITION | kQV_FSFILE_COPY | kQV_FSFILE_NO_WAIT,
                              0);
  }
  // Moves on when the job is queued, not when it is written, so that the next call lands behind
  // this one: 200 bytes at 1000 make the next position 1200. A refused write leaves the position
  // alone.
  if (queued) dff->writePosition = at + bytes;
  return queued;
}

// ---- creating and opening ----

DFF* DFF_NEW_EXT(const QVFSSPEC* file, u32 format, u32 flags, DFFHOOK hook, std::uintptr_t refcon, u64 maxDuration) {
  // Cleared memory matters: _FREE and the flags tested everywhere rely on untouched pointers being
  // NULL and untouched flags being 0.
  auto* dff = static_cast<DFF*>(MEM_NEW_PTR(sizeof(DFF), kMEM_CLEAR));
  if (!dff) return nullptr;
  if (file) dff->file = *file;
  dff->format = format;
  dff->hook = hook;
  dff->refcon = refcon;
  dff->flags = flags;
  dff->channelMask = ~u32(0);
  dff->cookie = QV_ASYNC_REGISTER_COOKIE(dff);
  dff->maxDuration = maxDuration;
  const i16 tc = SMPTE_GET_FORMAT();
  dff->tcFormat = tc == 3 ? 8u : u32(tc);
  dff->forWriting = format != 0;
  _DFF_CALL_HOOK(dff, kDFF_EV_CREATED);
  // Format 0 means reading: the bare object goes back to DFF_OPEN_EXT, which finds the format and
  // opens the file.
  if (!format) return dff;
  if (_DFF_WRAPPER_NEW(&dff)) return dff;
  if (format == kMOOV) {
    // The movie is made when its description is set.
    _READY_LATER(dff);
    return dff;
  }
  // Asked before the open, which may create the file. Only an existing file opened for appending
  // counts as not made here, and the close handler never deletes that one.
  const bool existed = QV_FS_OBJ_EXISTS(&dff->file);
  dff->madeFile = !existed || !(flags & kDFF_APPEND);
  u32 mode = kQV_FSFILE_WRITE;
  if (flags & kDFF_APPEND) mode |= kQV_FSFILE_APPEND;
  if (!(flags & kDFF_SYNC)) mode |= kQV_FSFILE_NO_WAIT;
  if (!QV_FS_FILE_OPEN(&dff->file, mode, _DFF_FILE_WRITE_HOOK, dff, &dff->fs)) {
    DFF_CLOSE(&dff, 0);
    return nullptr;
  }
  return dff;
}

DFF* DFF_NEW(const QVFSSPEC* file, u32 format, u32 flags, DFFHOOK hook, std::uintptr_t refcon) {
  return DFF_NEW_EXT(file, format, flags, hook, refcon, 0);
}

// Detects the format, picks its read hook and then takes one of two ways: movies go through
// _DFF_MOV_OPEN and get their ready event from here, everything else is opened in the file layer,
// whose events drive the object.
DFF* DFF_OPEN_EXT(const QVFSSPEC* file, u32 flags, DFFHOOK hook, std::uintptr_t refcon, u32 channelMask) {
  if (!file) return nullptr;
  DFF* dff = DFF_NEW(file, 0, flags, hook, refcon);
  if (!dff) return nullptr;
  dff->channelMask = channelMask;
  dff->format = DEF_FILEFORMATS_DETECT(file, nullptr);
  QVFSFILEHOOK readHook = _READ_HOOK(dff->format);
  // Failures here free the object without a closed event; the caller learns of them from the NULL
  // alone.
  if (!readHook) {
    _FREE(dff);
    return nullptr;
  }
  _DFF_CALL_HOOK(dff, kDFF_EV_CREATED);
  // With either of the two flags a movie file skips this branch and is read through the file layer
  // like the other formats.
  if (dff->format == kMOOV && !(flags & (kDFF_OWN_MOVIE | kDFF_OWN_MOVIE_INFO))) {
    if (!_DFF_MOV_OPEN(dff)) {
      _FREE(dff);
      return nullptr;
    }
    _MAKE_POOL(dff);
    _READY_LATER(dff);
    return dff;
  }
  if (dff->format == F("WAVE") || dff->format == F("TPIC")) {
    dff->description.size = kDFF_DESC_SIZE;
    dff->description.dataFormat = dff->format;
    dff->description.sampleCount = 1;
  }
  _MAKE_POOL(dff);
  const u32 mode = (flags & kDFF_SYNC) ? 0u : kQV_FSFILE_NO_WAIT;
  if (!QV_FS_FILE_OPEN(file, mode, readHook, dff, &dff->fs)) {
    _FREE(dff);
    return nullptr;
  }
  return dff;
}

DFF* DFF_OPEN(const QVFSSPEC* file, u32 flags, DFFHOOK hook, std::uintptr_t refcon) {
  return DFF_OPEN_EXT(file, flags, hook, refcon, ~u32(0));
}

// Works without a hook: the synchronous open lets the reader fill in the description before
// DFF_OPEN returns. When the open fails the output is untouched; when the content is not accepted
// it is overwritten although the answer is false.
bool DFF_DESCRIBE(const QVFSSPEC* file, u32 flags, DATADESCRIPTION* out) {
  if (!file || !out) return false;
  DFF* dff = DFF_OPEN(file, flags | kDFF_SYNC | kDFF_OWN_MOVIE, nullptr, 0);
  if (!dff) return false;
  std::memcpy(out, &dff->description, sizeof *out);
  DFF_CLOSE(&dff, kDFF_CLOSE_NOW);
  return out->dataFormat != 0;
}

// ---- closing ----

bool DFF_CLOSE(DFF** p, u32 flags) {
  if (!p || !*p) return false;
  DFF* dff = *p;
  if (dff->forWriting) {
    if (dff->wrapper) return _DFF_WRAPPER_CLOSE(p, flags);
    if (!(flags & kDFF_CLOSE_DROP)) {
      // Outstanding writes finish first, so that their completions have updated the object before
      // the last header is made; the second wait lets the header's own writes land before the file
      // closes.
      if (dff->fs) QV_FS_FILE_FINISH_IO(dff->fs);
      _DFF_WRITE_HEADER(dff);
      if (dff->fs) QV_FS_FILE_FINISH_IO(dff->fs);
    }
    // Data whose completion did not announce the recording is announced now, so that the owner
    // hears of it before the closed event.
    if (dff->dataWritten && !dff->recordingStarted) {
      dff->recordingStarted = 1;
      _DFF_CALL_HOOK(dff, kDFF_EV_RECORDING);
    }
  }
  *p = nullptr;
  if (dff->movie) {
    _DFF_MOV_DISPOSE(dff);
    // The pool goes at once, even when the closed event is deferred; clearing poolMade keeps _FREE
    // from disposing of it again.
    if (dff->poolMade) {
      MEM_OBJ_POOL_DISPOSE(&dff->pool);
      dff->poolMade = 0;
    }
    if (dff->hook && !(flags & kDFF_CLOSE_NOW))
      _DEFER(dff, kDFF_EV_CLOSED);
    else
      _CLOSED(dff, dff->closeError);
    return true;
  }
  if (dff->fs) {
    // The close gets a local copy of the pointer, because the object may already be freed when the
    // call returns.
    QVFSFILE* fs = dff->fs;
    u32 mode = (flags & kDFF_CLOSE_NOW) ? 0u : kQV_FSFILE_NO_WAIT;
    if (flags & kDFF_CLOSE_DROP) mode |= kQV_FSFILE_DROP_ALL;
    // The object ends when the file layer reports the file closed.
    QV_FS_FILE_CLOSE(&fs, mode);
    return true;
  }
  _CLOSED(dff, 0);
  return true;
}

// ---- properties and control ----

bool DFF_GET_PROPERTY(DFF* dff, u32 code, void* out) {
  if (!dff || !out) return false;
  if (code == F("DESC")) {
    std::memcpy(out, &dff->description, sizeof(DATADESCRIPTION));
    return true;
  }
  if (code == F("prtc")) {
    std::memcpy(out, dff->presetTC, sizeof dff->presetTC);
    return true;
  }
  return false;
}

// The code decides how many bytes are read from value: a whole description for DESC, 4 for Amsk
// and prer, 2 for upds and tims, 8 for maxd.
bool DFF_SET_PROPERTY(DFF* dff, u32 code, const void* value) {
  if (!dff || !value) return false;
  if (code == F("DESC")) {
    _SET_DESCRIPTION(dff, static_cast<const DATADESCRIPTION*>(value));
    // The movie is made from the description, so this has to follow the store above.
    if (dff->forWriting && dff->format == kMOOV) _DFF_MOV_CREATE(dff);
    return true;
  }
  if (code == F("prtc")) {
    std::memcpy(dff->presetTC, value, sizeof dff->presetTC);
    if (dff->wrapper) _DFF_WRAPPER_RESET_TCPRESET(dff);
    return true;
  }
  if (code == F("Amsk")) {
    std::memcpy(&dff->channelMask, value, 4);
    return true;
  }
  if (code == F("prer")) {
    std::memcpy(&dff->preRecord, value, 4);
    return true;
  }
  if (code == F("upds")) {
    std::memcpy(&dff->updateInterval, value, 2);
    return true;
  }
  if (code == F("maxd")) {
    std::memcpy(&dff->maxDuration, value, 8);
    return false;
  }
  if (code == F("tims")) {
    u16 v;
    std::memcpy(&v, value, 2);
    dff->tcFormat = v;
    return false;
  }
  return false;
}

bool DFF_CONTROL(DFF* dff, u32 op, u32, u32, u32) {
  if (!dff) return false;
  if (dff->wrapper) return _DFF_WRAPPER_CONTROL(dff, op);
  // Only the position of the next queued write changes. After writing up to 1200, op 2 goes back
  // to the start of the data and op 1 returns to 1200, because dataEnd keeps the highest end
  // reached.
  if (op == 1) dff->writePosition = dff->dataEnd;
  if (op == 2) dff->writePosition = dff->dataStart;
  return true;
}

// ---- samples ----

bool DFF_READ_SAMPLES(DFF* dff, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 kind, u32 dataType) {
  if (!dff) return false;
  const u32 params[6] = {a1, a2, a3, a4, a5, a6};
  std::memcpy(dff->readParams, params, sizeof params);
  // Kind and data type stick: 0 keeps the value of an earlier call.
  if (kind) dff->sampleKind = kind;
  if (dataType) dff->dataType = dataType;
  // 64-bit values arrive as low and high halves: a1 = 5 and a2 = 1 give 0x100000005.
  const u64 first = u64(a1) | (u64(a2) << 32);
  const u64 count = u64(a3) | (u64(a4) << 32);
  const u32 f = dff->format;
  if (f == F("dvc!")) return _DFF_DV_READ_SAMPLES(dff, first, count);
  if (f == F("ldv1")) return _DFF_LDV_READ_SAMPLES(dff, first, count);
  if (f == F("mavi")) return _DFF_AVI_READ_SAMPLES(dff, a1, dff->sampleKind, dff->dataType);
  if (_IS_MPEG(f)) return _DFF_MPG_READ_SAMPLES(dff, first, count);
  if (f == kMOOV) return _DFF_MOV_READ_SAMPLES(dff, first, count);
  return false;
}

namespace {

// Steps common to every write: the block's own data, the first description, the end reached.
const void* _BEGIN_WRITE(DFF* dff, const void* data, MEMOBJ* block, const DATADESCRIPTION* description) {
  // Runs before the wrapper and format dispatch, since setting the first description can write the
  // header, which has to come ahead of the samples.
  if (!data && block) data = MEM_OBJ_GET_BASE(block);
  if (description && !dff->descSet) _SET_DESCRIPTION(dff, description);
  return data;
}

}  // namespace

bool DFF_WRITE_AUDIO_SAMPLES(DFF* dff, const void* data, u32 bytes, u32 sampleFrames, MEMOBJ* block,
                             u32 channelMask, const DATADESCRIPTION* description) {
  if (!dff) return false;
  // Skipping counts as success: mask 4 against a file that keeps 3 has no common bit, so nothing
  // is written and the description is not taken either. Mask 0 is never filtered.
  if (channelMask && !(channelMask & dff->channelMask)) return true;  // channels not kept in this file
  data = _BEGIN_WRITE(dff, data, block, description);
  if (dff->wrapper)
    return _DFF_WRAPPER_WRITE_AUDIO_SAMPLES(dff, data, bytes, sampleFrames, block, channelMask, description);
  if (sampleFrames)
    dff->audioFramesWritten = sampleFrames;
  else
    dff->audioFramesWritten += dff->description.samplesPerFrame;
  return _DFF_QUEUE_WRITE(dff, data, bytes, block);
}

// value3 and value5 reach only a wrapper; otherwise the data is queued at the write position like
// any other.
bool DFF_WRITE_TC_SAMPLES(DFF* dff, const void* data, u32 bytes, u32 value3, MEMOBJ* block, u32 value5,
                          const DATADESCRIPTION* description) {
  if (!dff) return false;
  data = _BEGIN_WRITE(dff, data, block, description);
  if (dff->wrapper) return _DFF_WRAPPER_WRITE_TC_SAMPLES(dff, data, bytes, value3, block, value5, description);
  return _DFF_QUEUE_WRITE(dff, data, bytes, block);
}

bool DFF_WRITE_VIDEO_SAMPLES2(DFF* dff, u32 a1, u32 a2, u32 countLo, u32 countHi, const void* data, u64 bytes,
                              MEMOBJ* block, const DATADESCRIPTION* description, i16 extra) {
  if (!dff) return false;
  data = _BEGIN_WRITE(dff, data, block, description);
  // The wrapper and movie writers take the length in halves, the others take it whole: 0x100000010
  // becomes low 0x10 and high 1.
  const u32 lo = u32(bytes), hi = u32(bytes >> 32);
  if (dff->wrapper)
    return _DFF_WRAPPER_WRITE_VIDEO_SAMPLES(dff, a1, a2, countLo, countHi, data, lo, hi, block, description,
                                            u16(extra));
  const u64 count = u64(countLo) | (u64(countHi) << 32);
  const u32 f = dff->format;
  if (f == F("dvc!") || f == F("DATA") || f == F("2yuv") || f == 0xFF000002u || f == 0xFF000022u ||
      f == 0xFF001022u)
    return _DFF_RAW_WRITE_SAMPLES(dff, count, data, bytes, block);
  if (_IS_MPEG(f)) return _DFF_MPG_WRITE_SAMPLES(dff, count, data, bytes, block);
  if (f == kMOOV) return _DFF_MOV_ADD_SAMPLES(dff, a1, a2, countLo, countHi, data, lo, hi, block);
  if (f == F("mavi")) return _DFF_AVI_WRITE_SAMPLES(dff, data, bytes, block);
  return false;
}

bool DFF_WRITE_VIDEO_SAMPLES(DFF* dff, u32 a1, u32 a2, u32 countLo, u32 countHi, const void* data, u32 bytesLo,
                             u32 bytesHi, MEMOBJ* block, const DATADESCRIPTION* description) {
  return DFF_WRITE_VIDEO_SAMPLES2(dff, a1, a2, countLo, countHi, data, u64(bytesLo) | (u64(bytesHi) << 32), block,
                                  description, 0);
}

// ---- compression settings ----

namespace {

// Copies a child's content of exactly n bytes (short content leaves the rest zero); false when
// the child is missing.
bool _CHILD(const void* s, u32 size, const OS_QTATOM* parent, u32 type, void* out, u32 n) {
  // When the child is missing, out is left untouched, so callers may read it only after a true
  // answer.
  OS_QTATOM a;
  if (!OS_QTATOM_FIND_CHILD(s, size, parent, type, 1, &a)) return false;
  std::memset(out, 0, n);
  OS_QTATOM_COPY_DATA(s, size, &a, out, n);
  return true;
}

// Every depth not listed, 24 as well as the 0 left by a short atom, gets the last pair.
void _PIXEL_FROM_DEPTH(DATADESCRIPTION* d, u16 depth) {
  switch (depth) {
    case 8: d->pixelKind = 4, d->pixelFormat = 3; break;
    case 16: d->pixelKind = 5, d->pixelFormat = 4; break;
    case 32: d->pixelKind = 7, d->pixelFormat = 6; break;
    default: d->pixelKind = 6, d->pixelFormat = 7; break;
  }
}

}  // namespace

void _DFF_OPAQQTSETTINGS2DESC(DATADESCRIPTION* d, const void* settings, unsigned short size) {
  if (!d) return;
  std::memset(d, 0, sizeof *d);
  d->size = kDFF_DESC_SIZE;
  if (!settings || !size) return;
  // The settings are kept whole or not at all: a container larger than the field leaves
  // settingsLength 0 but is still parsed below.
  if (size <= sizeof d->settings) {
    d->settingsLength = size;
    std::memcpy(d->settings, settings, size);
  }
  // The container is parsed where it lies: every atom is checked against the bytes given.
  OS_QTATOM root, vide, soun, sptl;
  if (!OS_QTATOM_ROOT(settings, size, &root)) return;
  if (OS_QTATOM_FIND_CHILD(settings, size, &root, F("vide"), 1, &vide)) {
    if (OS_QTATOM_FIND_CHILD(settings, size, &vide, F("sptl"), 1, &sptl)) {
      // The codec lies in bytes 0 to 3 and the depth in bytes 8 and 9, both big-endian. The zeroed
      // buffer makes a short atom read as codec 0 or depth 0.
      u8 sp[14] = {};
      OS_QTATOM_COPY_DATA(settings, size, &sptl, sp, sizeof sp);
      d->codec = OS_BE32(sp);
      _PIXEL_FROM_DEPTH(d, OS_BE16(sp + 8));
      // Time mode 0 matches no row, so only the codec decides. A row found replaces the pixel
      // values just derived from the depth.
      const DEF_VIDEO_STD* std = DEF_DATAFORMATS_VIDEOSTD_INFO(0, d->codec);
      if (d->codec && std) {
        d->pixelKind = i16(std->pixelKind);
        d->pixelFormat = std->pixelFormat;
      } else if (d->codec == F("mx5p") || d->codec == F("mx4p") || d->codec == F("mx3p") ||
                 d->codec == F("jpeg") || d->codec == F("dvh6")) {
        d->pixelKind = 10;
        d->pixelFormat = 14;
      }
    }
    u8 v[4];
    // Width and height are 16.16 fixed point and lose their fraction: 0x07800000 gives 1920.
    if (_CHILD(settings, size, &vide, F("wdth"), v, 4)) d->width = i16(OS_BE32(v) >> 16);
    if (_CHILD(settings, size, &vide, F("hegt"), v, 4)) d->height = i16(OS_BE32(v) >> 16);
    // Set for every video part, even one without an sptl atom; a container with sound only leaves
    // dataFormat 0.
    d->dataFormat = F("cvid");
    d->subformat = F("qtvi");
  }
  if (OS_QTATOM_FIND_CHILD(settings, size, &root, F("soun"), 1, &soun)) {
    u8 v[4];
    if (_CHILD(settings, size, &soun, F("ssct"), v, 4)) d->audioEncoding = OS_BE32(v);
    if (_CHILD(settings, size, &soun, F("ssss"), v, 2)) d->bitsPerSample = i16(OS_BE16(v));
    if (_CHILD(settings, size, &soun, F("sscc"), v, 2)) d->channels = i16(OS_BE16(v));
    // The rate keeps all 32 bits as stored, without the shift that width and height get.
    if (_CHILD(settings, size, &soun, F("ssrt"), v, 4)) d->sampleRate = OS_BE32(v);
  }
}
