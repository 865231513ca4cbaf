// A client of the running server that speaks the wire protocol from this file alone: packets built
// and parsed here (only the device server's records come from its headers), peers that connect,
// send and read, and a wait on their sockets. Shared by the benchmarks that drive the real binary.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/devman_msg.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the wire, from the protocol alone ----

constexpr uint32_t kMagic = 0x4D774166;   // "MwAf"
constexpr uint32_t kConfig = 0x4E494C4C;  // 'NILL', flag 0x200
constexpr uint32_t kPoll = 0x504F4C4C;    // 'POLL', flags 0x20 request, 0x40 reply
constexpr uint32_t kBatch = 0x50434B53;   // 'PCKS', flag 0x1000
constexpr size_t kHeader = 44;

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<uint8_t> Packet(uint32_t code, uint32_t flags, const void* data, size_t size) {
  std::vector<uint8_t> out(kHeader + size, 0);
  Put32(&out[16], kMagic);
  Put32(&out[20], code);
  Put32(&out[24], size ? flags : flags | 1);
  Put32(&out[28], uint32_t(size));
  Put32(&out[32], uint32_t(size));
  Put32(&out[36], 1);
  Put32(&out[40], 1);
  if (size) std::memcpy(&out[kHeader], data, size);
  return out;
}

void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    at += size_t(n);
  }
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One client: its socket, what has arrived, and the answers the benchmarks wait for.
struct Peer {
  int fd = -1;
  std::vector<uint8_t> in;
  bool configured = false;
  uint32_t sequences = 0;  // message 8
  uint32_t results = 0;    // message 9
  uint32_t released = 0;   // message 6
  uint32_t captureId = 0;  // from message 4
  uint32_t deviceId = 0;
  uint32_t lastCaptures = 0;  // the capture count of the last status (message 10)
  uint32_t statuses = 0;

  void Message(uint32_t code, const uint8_t* data, uint32_t size) {
    switch (code) {
      case kDEVMAN_MSG_CMD_SEQUENCE: ++sequences; break;
      case kDEVMAN_MSG_CMD_RESULT: ++results; break;
      case kDEVMAN_MSG_RELEASE_REPLY: ++released; break;
      case kDEVMAN_MSG_LIST_REPLY: {
        MED_INFO info;
        if (DEVMAN_DECODE_MED_INFO_AT(data, size, 0, &info)) deviceId = info.id;
        break;
      }
      case kDEVMAN_MSG_CAPTURE_REPLY: {
        DEV_CAP cap;
        if (DEVMAN_DECODE_DEV_CAP(data, size, &cap)) captureId = cap.captureId;
        break;
      }
      case kDEVMAN_MSG_STATUS: {
        DEVMAN_STATUS_MSG m;
        if (DEVMAN_DECODE_STATUS(data, size, &m)) {
          lastCaptures = m.status.u.clips.captures;
          ++statuses;
        }
        break;
      }
      default: break;
    }
  }
  void Take(uint32_t code, uint32_t flags, const uint8_t* data, uint32_t size) {
    if (code == kBatch && (flags & 0x1000)) {
      for (uint32_t at = 0; at + kHeader <= size;) {
        const uint8_t* h = data + at;
        uint32_t chunk = Get32(h + 32);
        if (Get32(h + 16) != kMagic || at + kHeader + chunk > size) std::abort();
        Take(Get32(h + 20), Get32(h + 24), h + kHeader, chunk);
        at += uint32_t(kHeader) + chunk;
      }
    } else if (code == kPoll && (flags & 0x20)) {
      uint8_t stamps[16] = {};
      SendAll(fd, Packet(kPoll, 0x40, stamps, sizeof stamps));
    } else if (code == kConfig && (flags & 0x200)) {
      uint8_t c[40] = {};
      c[1] = 5;                              // version
      Put32(c + 12, 0x554E4958);             // 'UNIX'
      Put32(c + 24, 8192);                   // largest packet
      SendAll(fd, Packet(kConfig, 0x200, c, sizeof c));
      configured = true;
    } else if (!(flags & (0x200 | 0x800 | 0x20 | 0x40))) {
      Message(code, data, size);
    }
  }
  // Reads what is there and handles every whole packet.
  void Read() {
    uint8_t buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) std::abort();  // the server closed us
    if (n < 0) return;
    in.insert(in.end(), buf, buf + n);
    size_t at = 0;
    while (in.size() - at >= kHeader) {
      const uint8_t* h = in.data() + at;
      if (Get32(h + 16) != kMagic) std::abort();
      uint32_t chunk = Get32(h + 32);
      if (in.size() - at < kHeader + chunk) break;
      if (Get32(h + 36) != 1) std::abort();  // every answer here fits one packet
      Take(Get32(h + 20), Get32(h + 24), h + kHeader, chunk);
      at += kHeader + chunk;
    }
    in.erase(in.begin(), in.begin() + long(at));
  }
  void Send(uint32_t code, const void* data, size_t size) { SendAll(fd, Packet(code, 0, data, size)); }
};

// Waits on the peers' sockets until the condition holds (aborts after 20 s).
template <typename F>
void Until(std::vector<Peer*> peers, F cond) {
  auto end = Clock::now() + std::chrono::seconds(20);
  std::vector<pollfd> fds(peers.size());
  while (!cond()) {
    if (Clock::now() > end) {
      std::fprintf(stderr, "bench: the server gave no answer in 20 s\n");
      std::abort();
    }
    for (size_t i = 0; i < peers.size(); ++i) fds[i] = pollfd{peers[i]->fd, POLLIN, 0};
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (size_t i = 0; i < peers.size(); ++i)
      if (fds[i].revents) peers[i]->Read();
  }
}

}  // namespace
