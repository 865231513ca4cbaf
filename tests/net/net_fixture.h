// A started framework with the networking library, the pipes and listeners a test makes (killed
// at the end), a recorder of statuses, and an idle pump that waits on conditions with a deadline.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "../framework/log_capture.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "net/cls_ear.h"
#include "net/cls_pipe.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"

struct Recorder {
  std::vector<i16> statuses;     // main-thread statuses in order
  std::atomic<int> wakeups{0};   // status 15, from the notifier thread
  int Count(i16 s) const {
    int n = 0;
    for (i16 x : statuses) n += x == s;
    return n;
  }
};

inline void RecordStatus(CLS_PIPE*, i16 status, void* refcon) {
  auto* r = static_cast<Recorder*>(refcon);
  if (status == kCLS_PIPE_WAKEUP) {
    ++r->wakeups;
    return;
  }
  r->statuses.push_back(status);
}

class NetTest : public LoggedTest {
 protected:
  CLS_PIPE* pipes = nullptr;
  CLS_EAR* ears = nullptr;
  std::vector<int> rawSockets;
  static inline int gBoundEvents = 0;

  void SetUp() override {
    LoggedTest::SetUp();
    gBoundEvents = 0;
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    for (CLS_PIPE* p = pipes; p; p = p->next) p->hook = nullptr;  // recorders may be gone
    while (pipes) CLS_PIPE_KILL(pipes, &pipes);
    while (ears) CLS_EAR_KILL(ears, &ears);
    for (int fd : rawSockets) close(fd);
    OS_NET_SET_TEST_SEND_BUFFER(0);
    OS_NET_SET_TEST_IDENTITY(nullptr);
    LoggedTest::TearDown();
  }

  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    for (CLS_PIPE* p = pipes; p; p = p->next) CLS_PIPE_IDLE(p);
    CLS_EARS_IDLE(ears);
  }
  template <typename F>
  bool PumpUntil(F cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
      OS_NET_READY_WAIT(1);
    }
    return true;
  }
  void Advance(u32 seconds) { OS_CLOCK_ADVANCE_US(u64(seconds) * 1000000); }

  static CLS_PIPE* EarHook(CLS_EAR*, void*, i16 event) {
    if (event == kCLS_EAR_BOUND) ++gBoundEvents;
    return nullptr;
  }
  // A TCP listener on a port of the system's choosing, once bound.
  CLS_EAR* Listen() {
    CLS_EAR* ear = CLS_EAR_NEW(&ears, EarHook, kCLS_PIPE_TCPIP, nullptr, nullptr, this, 0, 5);
    EXPECT_NE(ear, nullptr);
    if (ear) {
      EXPECT_TRUE(PumpUntil([&] { return ear->port != 0; }));
    }
    return ear;
  }
  CLS_PIPE* ListeningPipe(CLS_EAR* ear, Recorder* r) {
    return CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, RecordStatus, r, 1, ear->port);
  }
  static CLS_ADR Loopback(u16 port) {
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(port);
    return a;
  }
  // A plain socket bound to a free loopback port; listening when asked, with a small receive buffer.
  int RawBound(bool listen, u16* port, int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (listen) ::listen(fd, 4);
    *port = OS_NET_LOCAL_PORT(fd);
    rawSockets.push_back(fd);
    return fd;
  }
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  bool WasLogged(const std::string& text) {
    for (const auto& l : Logged()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};
