// A pipe transport on a file descriptor (one end of a socket pair, or the far end of a
// pseudo-terminal), for tests and benchmarks that put a driver or an emulator on a raw descriptor.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "net/cls_pipe.h"

inline std::map<CLS_PIPE*, int> gFdOf;

inline bool _FD_READ(CLS_PIPE* p, void* buffer, u16* length) {
  const ssize_t n = ::read(gFdOf[p], buffer, *length);
  *length = n > 0 ? u16(n) : 0;
  return n > 0;
}
inline bool _FD_WRITE(CLS_PIPE* p, const void* buffer, u16* length) {
  const u8* b = static_cast<const u8*>(buffer);
  u16 done = 0;
  while (done < *length) {
    const ssize_t n = ::write(gFdOf[p], b + done, *length - done);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) return false;
    done = u16(done + n);
  }
  return true;
}
inline bool _FD_COUNT(CLS_PIPE* p, u16* count) {
  int n = 0;
  if (ioctl(gFdOf[p], FIONREAD, &n) != 0) n = 0;
  *count = u16(n > 0xFFFF ? 0xFFFF : n);
  return CLS_PIPE_IS_OPEN(p);
}
inline i16 _FD_DONE(CLS_PIPE*) { return 0; }

// Gives an (already open) pipe the descriptor transport.
inline void FD_PIPE_ATTACH(CLS_PIPE* p, int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  gFdOf[p] = fd;
  p->read = _FD_READ;
  p->write = _FD_WRITE;
  p->count = _FD_COUNT;
  p->writeDone = _FD_DONE;
  p->maxPacket = 2000;
}
