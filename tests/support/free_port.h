// A loopback port for a server a test or benchmark starts, free when it is handed out.
//
// A port read back from a bind to port 0 comes from the kernel's ephemeral range, where the next
// outgoing connection of any process may take it before the server binds it. Ports are therefore
// drawn at random from below that range, which the kernel never hands out by itself, and checked
// with a bind; only another caller drawing the same number at the same moment can still collide.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <random>

inline int FreeLoopbackPort() {
  int low = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &low) != 1) low = 32768;
    std::fclose(f);
  }
  const int first = 10000, last = low > first + 1000 ? low - 1 : 0;
  static std::mt19937 pick(std::random_device{}() ^ unsigned(getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (last) a.sin_port = htons(u_short(std::uniform_int_distribution<int>(first, last)(pick)));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    socklen_t n = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    if (port > 0) return port;
  }
  return -1;
}
