// Pipes over loopback: the round trip of a 16-byte message and bulk throughput through a listener's
// pipe pair, beside the same done with plain blocking sockets in the same run. The pipes pay for
// the readiness thread's hop and the idle polling; the plain sockets are the floor.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "net/cls_ear.h"
#include "net/cls_pipe.h"
#include "platform/os_net.h"

namespace {

struct PipePair {
  CLS_PIPE* pipes = nullptr;
  CLS_EAR* ears = nullptr;
  CLS_PIPE* server = nullptr;
  CLS_PIPE* client = nullptr;

  PipePair() {
    static std::string home;
    if (home.empty()) {
      char tmpl[] = "/tmp/tavik-bench-XXXXXX";
      home = mkdtemp(tmpl);
      _Mac_STARTUP(home.c_str());
    }
    CLS_EAR* ear = CLS_EAR_NEW(&ears, nullptr, kCLS_PIPE_TCPIP, nullptr, nullptr, nullptr, 0, 4);
    while (ear && !ear->port) Pump();
    server = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, nullptr, nullptr, 1, ear ? ear->port : 0);
    CLS_ADR a;
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, ear ? ear->port : 0);
    client = CLS_PIPE_NEW_AND_OPEN(&pipes, nullptr, nullptr, &a);
    while (client && !CLS_PIPE_IS_OPEN(server)) Pump();
  }
  ~PipePair() {
    while (pipes) CLS_PIPE_KILL(pipes, &pipes);
    while (ears) CLS_EAR_KILL(ears, &ears);
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    for (CLS_PIPE* p = pipes; p; p = p->next) CLS_PIPE_IDLE(p);
    CLS_EARS_IDLE(ears);
  }
  // Reads exactly n bytes from p, polling the pipes as an owner's idle would.
  void Receive(CLS_PIPE* p, u8* buf, u32 n) {
    u32 got = 0;
    while (got < n) {
      u16 count = 0;
      if (CLS_PIPE_COUNT(p, &count) && count) {
        u16 take = u16(std::min<u32>(count, n - got));
        if (CLS_PIPE_READ(p, buf + got, &take)) got += take;
      } else {
        CLS_PIPE_IDLE(p);
      }
    }
  }
};

struct PlainPair {
  int server = -1, client = -1;
  PlainPair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    socklen_t n = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
    client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = accept(l, nullptr, nullptr);
    close(l);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~PlainPair() {
    close(server);
    close(client);
  }
  static void ReadAll(int fd, u8* buf, size_t n) {
    for (size_t got = 0; got < n;) {
      ssize_t r = recv(fd, buf + got, n - got, 0);
      if (r <= 0) return;
      got += size_t(r);
    }
  }
};

void BM_PipeRoundTrip16(benchmark::State& state) {
  PipePair pp;
  u8 msg[16] = {1, 2, 3}, in[16];
  for (auto _ : state) {
    u16 n = 16;
    CLS_PIPE_WRITE(pp.client, msg, &n);
    pp.Receive(pp.server, in, 16);
    n = 16;
    while (!CLS_PIPE_IS_WRITE_DONE(pp.server)) CLS_PIPE_IDLE(pp.server);
    CLS_PIPE_WRITE(pp.server, in, &n);
    pp.Receive(pp.client, in, 16);
    while (!CLS_PIPE_IS_WRITE_DONE(pp.client)) CLS_PIPE_IDLE(pp.client);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipeRoundTrip16)->UseRealTime();

void BM_PlainRoundTrip16(benchmark::State& state) {
  PlainPair pp;
  u8 msg[16] = {1, 2, 3}, in[16];
  for (auto _ : state) {
    send(pp.client, msg, 16, 0);
    PlainPair::ReadAll(pp.server, in, 16);
    send(pp.server, in, 16, 0);
    PlainPair::ReadAll(pp.client, in, 16);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainRoundTrip16)->UseRealTime();

constexpr u32 kChunk = 60000;

void BM_PipeBulk(benchmark::State& state) {
  PipePair pp;
  std::vector<u8> out(kChunk, 0x5A), in(65536);
  for (auto _ : state) {
    u16 n = u16(kChunk);
    CLS_PIPE_WRITE(pp.client, out.data(), &n);
    u32 got = 0;
    while (got < kChunk) {
      u16 count = 0;
      if (CLS_PIPE_COUNT(pp.server, &count) && count) {
        if (CLS_PIPE_READ(pp.server, in.data(), &count)) got += count;
      }
      CLS_PIPE_IDLE(pp.client);
      CLS_PIPE_IDLE(pp.server);
    }
    while (!CLS_PIPE_IS_WRITE_DONE(pp.client)) CLS_PIPE_IDLE(pp.client);
  }
  state.SetBytesProcessed(i64(state.iterations()) * kChunk);
}
BENCHMARK(BM_PipeBulk)->UseRealTime();

void BM_PlainBulk(benchmark::State& state) {
  PlainPair pp;
  std::vector<u8> out(kChunk, 0x5A);
  std::atomic<u64> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<u8> in(65536);
    while (!stop.load()) {
      ssize_t r = recv(pp.server, in.data(), in.size(), 0);
      if (r <= 0) break;
      received += u64(r);
    }
  });
  u64 sent = 0;
  for (auto _ : state) {
    for (size_t off = 0; off < kChunk;) off += size_t(send(pp.client, out.data() + off, kChunk - off, 0));
    sent += kChunk;
    while (received.load() < sent) {
    }
  }
  stop = true;
  shutdown(pp.client, SHUT_WR);
  reader.join();
  state.SetBytesProcessed(i64(state.iterations()) * kChunk);
}
BENCHMARK(BM_PlainBulk)->UseRealTime();

}  // namespace
