// Host sockets, the readiness source (epoll, edge-triggered, served by the thread that waits) and
// the machine's network identity.
#include "platform/os_net.h"

#include "platform/os_event.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

namespace {

std::atomic<int> gTestSendBuffer{0};

int _ERR() { return errno ? -errno : -1; }

sockaddr_in _ADDR(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  return a;
}

int _PREPARE(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return _ERR();
  int bytes = gTestSendBuffer.load();
  if (bytes > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  return 0;
}

}  // namespace

int OS_NET_TCP_SOCKET() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return _ERR();
  _PREPARE(fd);
  return fd;
}

void OS_NET_CLOSE(int fd) {
  if (fd >= 0) ::close(fd);
}

int OS_NET_SET_NODELAY(int fd, bool on) {
  int v = on ? 1 : 0;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 0 : _ERR();
}

int OS_NET_SET_KEEPALIVE(int fd, bool on, int intervalSeconds) {
  int v = on ? 1 : 0;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) != 0) return _ERR();
  if (on && intervalSeconds > 0) {
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &intervalSeconds, sizeof intervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  }
  return 0;
}

int OS_NET_SET_REUSEADDR(int fd, bool on) {
  int v = on ? 1 : 0;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0 ? 0 : _ERR();
}

int OS_NET_BIND(int fd, std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a = _ADDR(ip, port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : _ERR();
}

int OS_NET_LISTEN(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : _ERR(); }

std::uint16_t OS_NET_LOCAL_PORT(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

int OS_NET_CONNECT(int fd, std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a = _ADDR(ip, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
  return errno == EINPROGRESS ? 1 : _ERR();
}

int OS_NET_PENDING_ERROR(int fd) {
  int err = 0;
  socklen_t n = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return _ERR();
  return err ? -err : 0;
}

int OS_NET_ACCEPT(int listenFd, std::uint32_t* peerIp, std::uint16_t* peerPort) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&a), &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return (errno == EWOULDBLOCK) ? -EAGAIN : _ERR();
  _PREPARE(fd);
  if (peerIp) *peerIp = ntohl(a.sin_addr.s_addr);
  if (peerPort) *peerPort = ntohs(a.sin_port);
  return fd;
}

int OS_NET_ACCEPT_ONTO(int listenFd, int* endpoint, std::uint32_t* peerIp) {
  int fd = OS_NET_ACCEPT(listenFd, peerIp, nullptr);
  if (fd < 0) return fd;
  if (*endpoint >= 0) ::close(*endpoint);
  *endpoint = fd;
  return 0;
}

long OS_NET_SEND(int fd, const void* data, std::size_t length) {
  ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
  if (n >= 0) return long(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  return _ERR();
}

long OS_NET_RECV(int fd, void* buffer, std::size_t length) {
  ssize_t n = ::recv(fd, buffer, length, 0);
  if (n >= 0) return long(n);
  if (errno == EWOULDBLOCK) return -EAGAIN;
  return _ERR();
}

long OS_NET_AVAILABLE(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return _ERR();
  return n;
}

int OS_NET_SHUTDOWN_SEND(int fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : _ERR(); }

void OS_NET_ABORT(int fd) {
  if (fd < 0) return;
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

std::uint32_t OS_NET_PEER_IP(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohl(a.sin_addr.s_addr);
}

void OS_NET_SET_TEST_SEND_BUFFER(int bytes) { gTestSendBuffer.store(bytes); }

// ---- readiness source ----
//
// No thread of its own: the epoll descriptor is one of the event queue's sources, so the main
// thread's wait wakes for it and the batch is delivered on that thread in the same wake-up; every
// pass of the loop and every yield to the host also takes what is ready without waiting. A batch is
// taken and delivered under one lock, which is what lets OS_NET_UNWATCH promise that no
// notification for its socket is running or follows.

namespace {

struct Ready {
  int epoll = -1;
  OS_NET_NOTIFIER notifier = nullptr;
};

std::recursive_mutex gReadyLock;  // start, stop, watch, unwatch, and each batch's taking and delivery
Ready* gReady = nullptr;
thread_local bool tDelivering = false;  // a notifier that yields does not take a batch inside a batch

void _READY_DELIVER(const epoll_event* events, int n, OS_NET_NOTIFIER notifier) {
  for (int i = 0; i < n; ++i) {
    std::uint32_t e = events[i].events, bits = 0;
    if (e & EPOLLIN) bits |= kOSNET_READABLE;
    if (e & EPOLLOUT) bits |= kOSNET_WRITABLE;
    if (e & EPOLLRDHUP) bits |= kOSNET_PEER_SHUT;
    if (e & EPOLLHUP) bits |= kOSNET_HANGUP;
    // The pending error itself is read by the handler, from the socket.
    if (e & EPOLLERR) bits |= kOSNET_ERROR;
    if (notifier) notifier(events[i].data.u64, bits, 0);
  }
}

// Takes what is ready now and delivers it; true when anything was delivered.
bool _READY_TAKE() {
  if (tDelivering) return false;
  std::lock_guard<std::recursive_mutex> hold(gReadyLock);
  Ready* r = gReady;
  if (!r) return false;
  epoll_event events[64];
  bool any = false;
  // A full batch may leave more behind: take until the kernel has none.
  for (;;) {
    int n = epoll_wait(r->epoll, events, 64, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    tDelivering = true;
    _READY_DELIVER(events, n, r->notifier);
    tDelivering = false;
    if (n < 64) break;
  }
  return any;
}

void _READY_SOURCE(void*) { _READY_TAKE(); }

}  // namespace

bool OS_NET_READY_START(OS_NET_NOTIFIER notifier) {
  std::lock_guard<std::recursive_mutex> hold(gReadyLock);
  if (gReady) {
    gReady->notifier = notifier;
    return true;
  }
  auto r = std::make_unique<Ready>();
  r->notifier = notifier;
  r->epoll = epoll_create1(EPOLL_CLOEXEC);
  if (r->epoll < 0) return false;
  if (!OS_EVENT_SOURCE_ADD(r->epoll, _READY_SOURCE, nullptr)) {
    ::close(r->epoll);
    return false;
  }
  gReady = r.release();
  return true;
}

void OS_NET_READY_STOP() {
  std::lock_guard<std::recursive_mutex> hold(gReadyLock);
  Ready* r = gReady;
  if (!r) return;
  gReady = nullptr;
  OS_EVENT_SOURCE_REMOVE(r->epoll);
  ::close(r->epoll);
  delete r;
}

bool OS_NET_WATCH(int fd, std::uint64_t context) {
  std::lock_guard<std::recursive_mutex> hold(gReadyLock);
  if (!gReady || fd < 0 || context == 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = context;
  return epoll_ctl(gReady->epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void OS_NET_UNWATCH(int fd) {
  // Under the batch lock: a batch another thread has taken is through before the socket goes.
  std::lock_guard<std::recursive_mutex> hold(gReadyLock);
  if (!gReady || fd < 0) return;
  epoll_ctl(gReady->epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void OS_NET_READY_POLL() { _READY_TAKE(); }

void OS_NET_READY_WAIT(std::uint32_t ms) {
  if (_READY_TAKE() || ms == 0 || tDelivering) return;
  int fd;
  {
    std::lock_guard<std::recursive_mutex> hold(gReadyLock);
    if (!gReady) return;
    fd = gReady->epoll;
  }
  // The wait itself is outside the lock, so that another thread may watch, unwatch or take.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, int(ms)) > 0) _READY_TAKE();
}

// ---- identity ----

namespace {

std::mutex gIdentityLock;
std::optional<OS_NET_IDENTITY> gTestIdentity;

bool _READ_HARDWARE(const char* ifname, std::uint8_t* out) {
  std::ifstream f(std::string("/sys/class/net/") + ifname + "/address");
  std::string text;
  if (!(f >> text)) return false;
  unsigned b[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) out[i] = std::uint8_t(b[i]);
  return true;
}

}  // namespace

OS_NET_IDENTITY OS_NET_GET_IDENTITY() {
  {
    std::lock_guard<std::mutex> hold(gIdentityLock);
    if (gTestIdentity) return *gTestIdentity;
  }
  OS_NET_IDENTITY id;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) id.machineName = host;
  if (passwd* pw = getpwuid(geteuid())) {
    id.userName = (pw->pw_gecos && pw->pw_gecos[0] && pw->pw_gecos[0] != ',') ? pw->pw_gecos : pw->pw_name;
    auto comma = id.userName.find(',');
    if (comma != std::string::npos) id.userName.resize(comma);
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      std::uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
      if (!ip) continue;
      if (id.addresses.size() < 20) id.addresses.push_back(ip);
      bool up = (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK);
      if (up && !id.ip) {
        id.ip = ip;
        id.hasHardware = _READ_HARDWARE(a->ifa_name, id.hardware);
      }
    }
    freeifaddrs(list);
  }
  if (!id.ip) id.ip = 0x7F000001;  // only loopback: the machine is still reachable as itself
  return id;
}

void OS_NET_SET_TEST_IDENTITY(const OS_NET_IDENTITY* identity) {
  std::lock_guard<std::mutex> hold(gIdentityLock);
  if (identity)
    gTestIdentity = *identity;
  else
    gTestIdentity.reset();
}
