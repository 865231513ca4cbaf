// Host sockets between processes of one machine: Unix-domain sequenced-packet sockets, so every
// send is one whole message at the other end, and the kernel tells a receiver which process is on
// the other side of a connection. Everything is non-blocking. Errors are negative: -errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Largest path a socket can be bound to (the host's limit, without the terminating NUL).
std::size_t OS_LOCAL_PATH_MAX();
// A listening socket at path (an old socket file there is removed first); the socket or negative.
int OS_LOCAL_LISTEN(const std::string& path);
// Takes one waiting connection: the new socket, -EAGAIN when none waits. *peerPid is the process
// on the other side as the kernel knows it.
int OS_LOCAL_ACCEPT(int listenFd, std::int32_t* peerPid);
// Connects to the listening socket at path: the socket or negative (-ENOENT, -ECONNREFUSED when
// nobody listens there, -EAGAIN when its queue is full).
int OS_LOCAL_CONNECT(const std::string& path);
// Sends one message whole: 1 sent, 0 no room now (try again later), negative on error (the peer
// is gone). Never raises SIGPIPE.
int OS_LOCAL_SEND(int fd, const void* data, std::size_t length);
// Receives one message into the buffer: its length, -EAGAIN when none waits, 0 when the peer has
// closed, -EMSGSIZE when it was longer than the buffer (it is dropped), other negatives on error.
long OS_LOCAL_RECV(int fd, void* buffer, std::size_t length);
void OS_LOCAL_CLOSE(int fd);
