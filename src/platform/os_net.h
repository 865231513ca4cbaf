// Host sockets for the TCP transport: non-blocking IPv4 TCP endpoints, a readiness source whose
// events are handed to one notifier on the thread that waits for them (the main thread's event
// wait, its loop passes and its yields to the host: no thread of its own stands in between), and
// the machine's network identity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Error results are negative: -errno of the failing call.

// ---- endpoints ----
// A new non-blocking, close-on-exec TCP socket; negative on failure.
int OS_NET_TCP_SOCKET();
void OS_NET_CLOSE(int fd);
int OS_NET_SET_NODELAY(int fd, bool on);
// TCP keep-alive with the idle time before the first probe and between probes.
int OS_NET_SET_KEEPALIVE(int fd, bool on, int intervalSeconds);
int OS_NET_SET_REUSEADDR(int fd, bool on);
// Binds to ip (0: any address) and port (0: any port).
int OS_NET_BIND(int fd, std::uint32_t ip, std::uint16_t port);
int OS_NET_LISTEN(int fd, int backlog);
// The bound local port, 0 when unknown.
std::uint16_t OS_NET_LOCAL_PORT(int fd);
// Starts a connection: 0 connected at once, 1 under way (the readiness source reports it writable
// when it has ended), negative when refused at once.
int OS_NET_CONNECT(int fd, std::uint32_t ip, std::uint16_t port);
// The pending error of a socket (0 none), cleared by reading it; the result of a connect.
int OS_NET_PENDING_ERROR(int fd);
// Takes one waiting connection: the new socket (non-blocking), or -EAGAIN when none waits.
int OS_NET_ACCEPT(int listenFd, std::uint32_t* peerIp, std::uint16_t* peerPort);
// Takes one waiting connection onto an existing endpoint: the accepted socket replaces *endpoint
// (whose old socket is closed). 0, -EAGAIN or another error.
int OS_NET_ACCEPT_ONTO(int listenFd, int* endpoint, std::uint32_t* peerIp);
// Bytes taken (possibly fewer than asked), 0 when the send buffer is full, negative on error.
// Never raises SIGPIPE.
long OS_NET_SEND(int fd, const void* data, std::size_t length);
// Bytes read, 0 at the end of the stream, -EAGAIN when nothing waits, other negatives on error.
long OS_NET_RECV(int fd, void* buffer, std::size_t length);
// Bytes waiting to be read, negative on error.
long OS_NET_AVAILABLE(int fd);
// Orderly release of the sending direction.
int OS_NET_SHUTDOWN_SEND(int fd);
// Abortive release: the peer sees a reset; the socket is closed.
void OS_NET_ABORT(int fd);
// The peer's IPv4 address, 0 when not connected.
std::uint32_t OS_NET_PEER_IP(int fd);
// Test control: send buffer size given to sockets made from now on (0: the system's).
void OS_NET_SET_TEST_SEND_BUFFER(int bytes);

// ---- readiness source ----
// Events the notifier receives (a bit set; several may arrive at once).
enum : std::uint32_t {
  kOSNET_READABLE = 1,  // data or a connection request arrived
  kOSNET_WRITABLE = 2,  // buffer space came back, or a connect ended
  kOSNET_PEER_SHUT = 4, // the peer released its sending direction
  kOSNET_HANGUP = 8,    // both directions are down
  kOSNET_ERROR = 16,    // an error is pending (OS_NET_PENDING_ERROR reads it)
};
// Called with the context given to OS_NET_WATCH, on the thread that takes the batch: the one whose
// event wait woke for it (OS_EVENT_RECEIVE), or that polls (OS_EVENT_POLL_SOURCES, which each loop
// pass and each yield to the host call; OS_NET_READY_POLL; OS_NET_READY_WAIT). Batches are taken
// one at a time; a notifier that yields takes none inside its own.
typedef void (*OS_NET_NOTIFIER)(std::uint64_t context, std::uint32_t events, int reserved);

// Starts the readiness source (once) with its notifier and makes it one of the event queue's
// sources; false when the host refuses.
bool OS_NET_READY_START(OS_NET_NOTIFIER notifier);
// Stops the source; no notifier call is running or follows when this returns.
void OS_NET_READY_STOP();
// Watches a socket; each new condition is reported once (edge-triggered).
bool OS_NET_WATCH(int fd, std::uint64_t context);
// Stops watching; when it returns no notification for that socket is running or follows.
// Not to be called from the notifier.
void OS_NET_UNWATCH(int fd);
// Delivers what is ready now, without waiting.
void OS_NET_READY_POLL();
// Delivers what is ready; when nothing was, waits at most `ms` milliseconds for a socket to become
// ready and delivers that (for synchronous waits).
void OS_NET_READY_WAIT(std::uint32_t ms);

// ---- identity ----
typedef struct OS_NET_IDENTITY {
  std::string machineName;          // the computer's name (host name), UTF-8
  std::string userName;             // the current user's name, UTF-8, empty when none
  std::uint32_t ip = 0;             // own IPv4 address: the first interface up that is not loopback,
                                    // 127.0.0.1 when only loopback exists
  std::uint8_t hardware[6] = {};    // that interface's hardware address
  bool hasHardware = false;         // false when only loopback exists
  std::vector<std::uint32_t> addresses;  // every non-zero local IPv4 address, at most 20
} OS_NET_IDENTITY;

OS_NET_IDENTITY OS_NET_GET_IDENTITY();
// Test control: answers this identity from now on (NULL: the host's again).
void OS_NET_SET_TEST_IDENTITY(const OS_NET_IDENTITY* identity);
