// Pipes over loopback: the round trip of a 16-byte message and bulk throughput through a listener's
// pipe pair, beside the same done with plain blocking sockets in the same run. The pipes pay for
// the readiness thread's hop and the idle polling; the plain sockets are the floor. Then the message
// layer on top: a 64-byte request and its reply between a message client and server, and one
// status message fanned out to 100 clients, each beside plain sockets doing the same. These two run
// the endpoints in one process in a tight pump, without the program's loop and its timer: the
// figures a client of the running server feels are in server_bench.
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
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "net/cls_ear.h"
#include "net/cls_client.h"
#include "net/cls_pipe.h"
#include "net/cls_server.h"
#include "platform/os_net.h"
#include "support/temp_home.h"

namespace {

// A connected pipe pair in one process, made of an ear, a server pipe on the ear's port and a
// client pipe opened to it. The pipes are polled on the thread that owns the pair, through Pump,
// Receive or CLS_PIPE_IDLE, so every wait has to keep idling.
struct PipePair {
  CLS_PIPE* pipes = nullptr;
  CLS_EAR* ears = nullptr;
  CLS_PIPE* server = nullptr;
  CLS_PIPE* client = nullptr;

  PipePair() {
    // The benchmark library may run one benchmark function several times, each with a new pair, so
    // the static string keeps the framework's startup to the first.
    static std::string home;
    if (home.empty()) {
      char tmpl[] = "/tmp/tavik-bench-XXXXXX";
      home = MakeTempHome(tmpl);
      _Mac_STARTUP(home.c_str());
    }
    // The port is needed twice below, for the server pipe and for the client's address, so pump
    // until the ear has one.
    CLS_EAR* ear = CLS_EAR_NEW(&ears, nullptr, kCLS_PIPE_TCPIP, nullptr, nullptr, nullptr, 0, 4);
    while (ear && !ear->port) Pump();
    server = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, nullptr, nullptr, 1, ear ? ear->port : 0);
    CLS_ADR a;
    // 0x7F000001 is 127.0.0.1.
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, ear ? ear->port : 0);
    client = CLS_PIPE_NEW_AND_OPEN(&pipes, nullptr, nullptr, &a);
    while (client && !CLS_PIPE_IS_OPEN(server)) Pump();
  }
  // Each loop kills the list's head until the list is empty, so it ends only because the kill,
  // given the list's address, moves the head on.
  ~PipePair() {
    while (pipes) CLS_PIPE_KILL(pipes, &pipes);
    while (ears) CLS_EAR_KILL(ears, &ears);
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    // p->next is read after p has been idled, so idling a pipe must not free it.
    for (CLS_PIPE* p = pipes; p; p = p->next) CLS_PIPE_IDLE(p);
    CLS_EARS_IDLE(ears);
  }
  // Reads exactly n bytes from p, polling the pipes as an owner's idle would.
  void Receive(CLS_PIPE* p, u8* buf, u32 n) {
    // The count may be less or more than what is still wanted. With n = 16, a count of 10 is read
    // whole, and a later count of 20 is cut to 6, which leaves the next message's bytes in the
    // pipe. Only p is idled, so the sender's write has to get through without its own idle.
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

// A connected pair of blocking TCP sockets. The destructor closes both descriptors, so a copy
// would close them twice; BM_PlainFanOut100 therefore builds its vector at full size and never
// grows it.
struct PlainPair {
  int server = -1, client = -1;
  PlainPair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    // Bound to port 0, the listener gets a free port from the kernel, and getsockname fetches it
    // for connect.
    socklen_t n = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
    client = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect and then accept, because the kernel completes the connection in the
    // listener's backlog.
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = accept(l, nullptr, nullptr);
    close(l);
    // Without TCP_NODELAY, Nagle's algorithm could hold small messages back and distort the round
    // trips.
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~PlainPair() {
    close(server);
    close(client);
  }
  // recv may return part of a message, so loop until n bytes are in. A closed connection or an
  // error ends the read early, with the rest of buf untouched.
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
    // CLS_PIPE_WRITE takes the length by address, so n is set again before each write. A pipe's
    // last write must also be done before its next one starts: the server waits here, the client
    // at the end of the pass.
    n = 16;
    while (!CLS_PIPE_IS_WRITE_DONE(pp.server)) CLS_PIPE_IDLE(pp.server);
    CLS_PIPE_WRITE(pp.server, in, &n);
    pp.Receive(pp.client, in, 16);
    while (!CLS_PIPE_IS_WRITE_DONE(pp.client)) CLS_PIPE_IDLE(pp.client);
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time, since part of the work is done on the readiness thread, which this thread's CPU time
// would miss.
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

// Must stay within 65535, as the pipe calls take their lengths as u16.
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
        // No clamp is needed: a u16 count fits the 65536-byte buffer, and only this pass's chunk
        // is under way.
        if (CLS_PIPE_READ(pp.server, in.data(), &count)) got += count;
      }
      // Both ends are idled so that a write too big to go at once can move on while the server
      // drains it.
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
  // A thread of its own reads, because a blocking send of a whole chunk could fill the socket
  // buffers and wait forever if the same thread had to empty them.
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
    // Both totals run over all passes, so a pass ends when its last byte has been received, not
    // merely sent.
    while (received.load() < sent) {
    }
  }
  stop = true;
  // The reader may be blocked in recv, where it can't see stop; the shutdown makes recv return 0.
  // The join must come before the locals it uses go away.
  shutdown(pp.client, SHUT_WR);
  reader.join();
  state.SetBytesProcessed(i64(state.iterations()) * kChunk);
}
BENCHMARK(BM_PlainBulk)->UseRealTime();

// ---- message client and server ----

struct MessageNet {
  CLS_SERVER* server = nullptr;
  std::vector<CLS_CLIENT*> clients;
  std::vector<u32> received;  // messages each client got

  // The handler owns data and disposes of it, but only after the send, since the reply is made of
  // the same bytes.
  static u32 Echo(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
    auto* net = static_cast<MessageNet*>(refcon);
    CLS_SERVER_SEND(net->server, pipe, data, code, size);
    MEM_DISPOSE_PTR(&data);
    return 0;
  }
  static u32 Count(void* refcon, u32, void* data, u32, CLS_PIPE*) {
    ++*static_cast<u32*>(refcon);
    MEM_DISPOSE_PTR(&data);
    return 0;
  }
  explicit MessageNet(int n) {
    PipePair warm;  // starts the framework once
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = i16(n);
    server = CLS_SERVER_INIT(&st, Echo, nullptr, nullptr, nullptr, this);
    // Sized before any client is made: each client keeps the address of its own slot as its
    // refcon, so the vector must not be resized afterwards.
    received.assign(size_t(n), 0);
    CLS_ADR a;
    // The settings passed in leave the port at 0, so the real one is read back from the server.
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, server ? u16(server->settings.tcpPort) : 0);
    for (int i = 0; i < n; ++i) {
      CLS_CLIENT* c = CLS_CLIENT_INIT(Count, nullptr, nullptr, &received[size_t(i)]);
      if (c && CLS_CLIENT_OPEN(c, &a)) clients.push_back(c);
    }
    // Wait for every handshake, so that the figures are of messages only.
    for (bool done = false; !done;) {
      Pump();
      done = true;
      for (CLS_CLIENT* c : clients) done &= c->pipe && (c->pipe->flags & kCLS_PIPE_F_BATCHING) != 0;
    }
  }
  ~MessageNet() {
    for (CLS_CLIENT* c : clients) {
      c->pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);  // no flush or poll at the end of a benchmark
      CLS_CLIENT_KILL(c);
    }
    CLS_SERVER_KILL(server);
  }
  // One turn for both ends on the calling thread. Messages move only while this is called, so each
  // wait for one loops on it.
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_SERVER_IDLE(server);
    for (CLS_CLIENT* c : clients) CLS_CLIENT_IDLE(c);
  }
};

void BM_MessageRoundTrip64OnePipeTightPump(benchmark::State& state) {
  MessageNet net(1);
  u8 msg[64] = {1, 2, 3};
  // Counts on from what has already arrived. One request is in flight at a time: from 0, the first
  // send makes want 1, and the next waits until the echo has been counted.
  u32 want = net.received[0];
  for (auto _ : state) {
    CLS_CLIENT_SEND(net.clients[0], msg, FOURCC("ping"), sizeof msg);
    ++want;
    while (net.received[0] < want) net.Pump();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageRoundTrip64OnePipeTightPump)->UseRealTime();

void BM_PlainRoundTrip64(benchmark::State& state) {
  PlainPair pp;
  u8 msg[64] = {1, 2, 3}, in[64];
  for (auto _ : state) {
    send(pp.client, msg, 64, 0);
    PlainPair::ReadAll(pp.server, in, 64);
    send(pp.server, in, 64, 0);
    PlainPair::ReadAll(pp.client, in, 64);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainRoundTrip64)->UseRealTime();

constexpr int kFanOut = 100;

void BM_BroadcastFanOut100TightPumpNoLoopTimer(benchmark::State& state) {
  MessageNet net(kFanOut);
  u8 status[64] = {9};
  u32 round = 0;
  for (auto _ : state) {
    CLS_SERVER_BROADCAST(net.server, status, FOURCC("stat"), sizeof status);
    ++round;
    for (bool done = false; !done;) {
      net.Pump();
      done = true;
      // The slowest client ends the pass: in round 3, all 100 counts must have reached 3.
      for (u32 r : net.received) done &= r >= round;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFanOut);
  state.counters["clients"] = double(net.clients.size());
}
BENCHMARK(BM_BroadcastFanOut100TightPumpNoLoopTimer)->UseRealTime();

void BM_PlainFanOut100(benchmark::State& state) {
  std::vector<PlainPair> pairs(kFanOut);
  u8 status[64] = {9}, in[64];
  for (auto _ : state) {
    // All the sends come before the reads; 64 bytes fit in a socket's buffer, so one thread can do
    // both without blocking.
    for (auto& p : pairs) send(p.server, status, 64, 0);
    for (auto& p : pairs) PlainPair::ReadAll(p.client, in, 64);
  }
  state.SetItemsProcessed(state.iterations() * kFanOut);
}
BENCHMARK(BM_PlainFanOut100)->UseRealTime();

}  // namespace
