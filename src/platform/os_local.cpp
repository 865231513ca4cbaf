// Unix-domain sequenced-packet sockets for same-machine delivery.
#include "platform/os_local.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Fills a for bind or connect, or returns false when the path cannot be stored whole. The length
// test is strict, so the zeroes from memset leave a terminating NUL after the copied bytes. An
// embedded NUL is refused because the name would end there.
bool _ADDRESS(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a->sun_path || path.find('\0') != std::string::npos) return false;
  std::memcpy(a->sun_path, path.data(), path.size());
  return true;
}

int _SOCKET() {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd < 0 ? -errno : fd;
}

}  // namespace

std::size_t OS_LOCAL_PATH_MAX() { return sizeof(sockaddr_un{}.sun_path) - 1; }

int OS_LOCAL_LISTEN(const std::string& path) {
  sockaddr_un a;
  // An empty path or one holding a NUL gets this same error.
  if (!_ADDRESS(path, &a)) return -ENAMETOOLONG;
  int fd = _SOCKET();
  if (fd < 0) return fd;
  ::unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    // errno is kept before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

int OS_LOCAL_ACCEPT(int listenFd, std::int32_t* peerPid) {
  // Cleared first, so every failing return leaves 0 here.
  if (peerPid) *peerPid = 0;
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  ucred cred{};
  socklen_t n = sizeof cred;
  // A connection whose peer cannot be identified is closed, not handed out.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0) {
    const int err = errno;
    ::close(fd);
    return -err;
  }
  if (peerPid) *peerPid = cred.pid;
  return fd;
}

int OS_LOCAL_CONNECT(const std::string& path) {
  sockaddr_un a;
  if (!_ADDRESS(path, &a)) return -ENAMETOOLONG;
  int fd = _SOCKET();
  if (fd < 0) return fd;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int err = errno == EWOULDBLOCK ? EAGAIN : errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

int OS_LOCAL_SEND(int fd, const void* data, std::size_t length) {
  ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  // A sequenced-packet send takes the whole message or none, so no partial count needs handling.
  if (n >= 0) return 1;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return 0;
  return -errno;
}

long OS_LOCAL_RECV(int fd, void* buffer, std::size_t length) {
  // MSG_TRUNC makes recv report the message's real length: 300 bytes into a 256-byte buffer return
  // 300, which the test below catches.
  ssize_t n = recv(fd, buffer, length, MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  if (std::size_t(n) > length) return -EMSGSIZE;
  return n;
}

void OS_LOCAL_CLOSE(int fd) {
  if (fd >= 0) ::close(fd);
}
