// Two ends of one plain loopback TCP connection, without delay on either side: the floor the
// benchmarks set their figures beside.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

struct LoopbackPair {
  int server = -1, client = -1;
  // A socket listening on a free loopback port; a is its address.
  static int Listener(sockaddr_in* a) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    *a = sockaddr_in{};
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof *a;
    if (bind(l, reinterpret_cast<sockaddr*>(a), sizeof *a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(a), &n) != 0)
      std::abort();
    return l;
  }
  LoopbackPair() {
    sockaddr_in a;
    int l = Listener(&a);
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    server = accept(l, nullptr, nullptr);
    close(l);
    int one = 1;
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~LoopbackPair() {
    close(server);
    close(client);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
  // Reads exactly n bytes; false when the connection ended first.
  static bool ReadAll(int fd, void* buffer, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      const ssize_t r = recv(fd, static_cast<char*>(buffer) + got, n - got, 0);
      if (r <= 0) return false;
      got += std::size_t(r);
    }
    return true;
  }
};
