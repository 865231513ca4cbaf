// Temporary stand-in for the synchronous part of the file handle, just what the HTML writer and the
// text parser call. The definitions are weak, so the file I/O module's own ones take over wherever
// it is linked; this file goes away with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "framework/ft_io.h"
#include "framework/mem.h"
#include "platform/os_folders.h"

namespace {

// Both open calls come through here. *ref is null after every failure, and a descriptor opened
// before the failure is closed again. On success the caller holds the block until FT_R_CLOSE. The
// block is asked for cleared, so logicalPos starts at 0.
u8 _STANDIN_OPEN(const QVFSSPEC* spec, FTREF** ref, int flags) {
  if (!ref) return 0;
  *ref = nullptr;
  std::string path;
  if (!spec || !OS_FOLDER_PATH(spec->volume, spec->folder, &path)) return 0;
  path += "/" + std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  struct stat st {};
  FTREF* r = static_cast<FTREF*>(MEM_NEW_PTR(sizeof(FTREF), kMEM_CLEAR));
  if (!r || ::fstat(fd, &st) != 0) {
    ::close(fd);
    MEM_DISPOSE_PTR(&r);
    return 0;
  }
  r->fileRef = fd;
  r->volume = spec->volume;
  // FT_R_CLOSE looks at this before it cuts the file, so a handle opened for reading never changes
  // the length.
  r->writable = (flags & O_RDWR) != 0;
  r->realEof = r->logicalEof = u64(st.st_size);
  *ref = r;
  return 1;
}

}  // namespace

__attribute__((weak)) u8 FT_R_OPEN_EXTENDED(QVFSSPEC* spec, FTREF** ref, u8) {
  return _STANDIN_OPEN(spec, ref, O_RDONLY);
}

__attribute__((weak)) u8 FT_W_OPEN_EXTENDED(QVFSSPEC* spec, u32, u32, FTREF** ref, u8, u8 append) {
  // The open does not use O_TRUNC. Without append only logicalEof drops to 0, while realEof keeps
  // the old size, and the difference makes FT_R_CLOSE cut the file. Rewriting a 100-byte file with
  // 40 bytes ends in an ftruncate to 40.
  if (!_STANDIN_OPEN(spec, ref, O_RDWR | O_CREAT)) return 0;
  if (append) {
    (*ref)->logicalPos = (*ref)->logicalEof;
  } else {
    (*ref)->logicalEof = 0;
  }
  return 1;
}

__attribute__((weak)) u8 FT_R_CLOSE(FTREF** ref) {
  if (!ref || !*ref) return 0;
  bool ok = true;
  if ((*ref)->writable && (*ref)->logicalEof != (*ref)->realEof) {
    ok = ::ftruncate((*ref)->fileRef, off_t((*ref)->logicalEof)) == 0;
  }
  // close stands before the && so that the descriptor is released even when ftruncate failed.
  ok = ::close((*ref)->fileRef) == 0 && ok;
  MEM_DISPOSE_PTR(ref);
  return ok;
}

__attribute__((weak)) u8 FT_W_CLOSE_EXTENDED(FTREF** ref, u8) { return FT_R_CLOSE(ref); }

__attribute__((weak)) u64 FT_GET_EOF(FTREF* ref) { return ref ? ref->logicalEof : 0; }

__attribute__((weak)) u8 FT_SET_FPOS(FTREF* ref, u64 pos) {
  if (ref) ref->logicalPos = pos;
  return 1;
}

__attribute__((weak)) u8 FT_R_READOBJ(FTREF* ref, u32 count, void* buffer) {
  if (!ref) return 0;
  u64 at = ref->logicalPos;
  // The position moves by the full count even if the read then fails. A short read counts as
  // failure.
  ref->logicalPos += count;
  if (count == 0) return 1;
  return ::pread(ref->fileRef, buffer, count, off_t(at)) == ssize_t(count);
}

__attribute__((weak)) u8 FT_W_WRITEOBJ(FTREF* ref, u32 count, const void* data) {
  if (!ref) return 0;
  u64 at = ref->logicalPos;
  ref->logicalPos += count;
  if (ref->logicalPos > ref->logicalEof) ref->logicalEof = ref->logicalPos;
  if (count == 0) return 1;
  bool ok = ::pwrite(ref->fileRef, data, count, off_t(at)) == ssize_t(count);
  // A write past the old end moves realEof along: 120 bytes over an old 100 make both ends 120,
  // and closing needs no cut.
  if (ok && ref->logicalPos > ref->realEof) ref->realEof = ref->logicalPos;
  return ok;
}
