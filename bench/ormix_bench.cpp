// The ORMIX encoder fanning its packets out to 10 loopback clients: one pair a round (7680 bytes
// of 48 kHz stereo audio, a 40000-byte compressed video frame) pushed on its inputs, paired into a
// packet and sent by its message server to every client, until each client holds the packet.
// Beside it, plain blocking sockets send the same packet bytes to 10 connections and read them
// back. Both run in one process with a tight pump, without the program's loop and its timer; the
// encoder's figure includes the router's delivery, the packet build and the packet layer's
// framing. x_plain is our time over the baseline's (below 1 is faster).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "media/def.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_pipe.h"
#include "streams/gvr_router.h"
#include "streams/gvr_socket.h"
#include "streams/mst.h"
#include "streams/mst_ormix.h"
#include "support/free_port.h"
#include "support/loopback_pair.h"
#include "support/ratio.h"
#include "support/temp_home.h"

namespace {

constexpr int kClients = 10;
constexpr u32 kAudio = 7680, kVideo = 40000;
constexpr u32 kPacket = kORMIX_HEADER + kAudio + kVideo;

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

u32 _QUIET(u32, GvrSocketDescription*, u32, void*, u32*, MEMOBJ*, std::uintptr_t, const QVT*, u32) { return 1; }

GVR_SOCKET* _SOURCE(const char* name, u32 format) {
  GvrSocketDescription d{};
  QV_PSTR_FROM_C(d.name, name);
  d.dataFormat = format;
  d.ownerCode = F("BNCH");
  return GVR_SOCKET_REGISTER(kGVR_BUILT_IN_ROUTER, kGVR_OUTPUT, 2, &d, 0, _QUIET, 0);
}

// The encoder carries its inputs' descriptions as they are; only their record size matters here.
DATADESCRIPTION _DESCRIBED(u32 format) {
  DATADESCRIPTION d{};
  d.size = kDFF_DESC_SIZE;
  d.dataFormat = format;
  return d;
}

// One encoder with its own server on a loopback port and kClients message clients of it.
struct Fan {
  GVR_SOCKET* mic = nullptr;
  GVR_SOCKET* cam = nullptr;
  std::vector<CLS_CLIENT*> clients;
  std::string audio = std::string(kAudio, 'a'), video = std::string(kVideo, 'v');
  u32 rounds = 0;
  u32 tally = 0, tallyWhole = 0;  // packets received by all clients, and those with their video

  static u32 Count(void* refcon, u32, void* data, u32 size, CLS_PIPE*) {
    auto* f = static_cast<Fan*>(refcon);
    ++f->tally;
    if (size == kPacket) ++f->tallyWhole;
    MEM_DISPOSE_PTR(&data);
    return 1;
  }

  Fan() {
    static std::string home;
    if (home.empty()) {
      char tmpl[] = "/tmp/tavik-bench-XXXXXX";
      home = MakeTempHome(tmpl);
      _Mac_STARTUP(home.c_str());
    }
    if (!CLS_INIT() || !MST_INIT()) std::abort();
    MstNodeDescriptor e{};
    if (!MST_TRANSCODER_FIND_BY_KIND(kMST_ORMIX_ENCODER, 0, 0, &e)) std::abort();
    u16 port = u16(FreeLoopbackPort());
    MST_TRANSCODER_SET_PROPERTY(e.id, F("IPPO"), std::uintptr_t(&port));
    mic = _SOURCE("mic", F("radi"));
    cam = _SOURCE("cam", F("cvid"));
    if (!GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, mic, e.sockets[0].socket) ||
        !GVR_ROUTER_SET_CROSS_BY_SOCKETS(kGVR_BUILT_IN_ROUTER, cam, e.sockets[1].socket))
      std::abort();
    const DATADESCRIPTION a = _DESCRIBED(F("radi")), v = _DESCRIBED(F("cvid"));
    GVR_SOCKET_DESCRIBE_DATA(mic, &a, 0);
    GVR_SOCKET_DESCRIBE_DATA(cam, &v, 0);
    CLS_ADR address;
    CLS_ADR_SET_TCPIP(&address, 0x7F000001, port);
    for (int i = 0; i < kClients; ++i) {
      CLS_CLIENT* c = CLS_CLIENT_INIT(Count, nullptr, nullptr, this);
      if (!c || !CLS_CLIENT_OPEN_ASYNC(c, &address)) std::abort();
      clients.push_back(c);
    }
    // Every handshake done, and the packets that carry the descriptions out of the way.
    for (bool done = false; !done;) {
      Pump();
      done = true;
      for (CLS_CLIENT* c : clients) done &= c->pipe && (c->pipe->flags & kCLS_PIPE_F_BATCHING) != 0;
    }
    for (int i = 0; i < 4; ++i) Round();
  }
  ~Fan() {
    for (CLS_CLIENT* c : clients) {
      if (c->pipe) c->pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);  // no flush or poll at the end
      CLS_CLIENT_KILL(c);
    }
    _MST_KILL();
    _GVR_KILL();
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    _GVR_IDLE(nullptr);
    _MST_IDLE_TASKS(nullptr);
    for (CLS_CLIENT* c : clients) CLS_CLIENT_IDLE(c);
  }
  // One pair in; the pair before it leaves as a packet that every client receives.
  void Round() {
    GVR_SOCKET_PUSH_DATA(mic, audio.data(), kAudio, kGVR_PUSH_STD, nullptr);
    GVR_SOCKET_PUSH_DATA(cam, video.data(), kVideo, kGVR_PUSH_STD, nullptr);
    const u32 want = rounds * kClients;
    ++rounds;
    while (tally < want) Pump();
  }
};

void BM_OrmixPacketsTo10LoopbackClients(benchmark::State& state) {
  Fan fan;
  const u32 wholeBefore = fan.tallyWhole, before = fan.tally;
  for (auto _ : state) fan.Round();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * i64(kPacket) * kClients);
  state.counters["clients"] = kClients;
  state.counters["whole_share"] =
      fan.tally > before ? double(fan.tallyWhole - wholeBefore) / double(fan.tally - before) : 0;
}
BENCHMARK(BM_OrmixPacketsTo10LoopbackClients)->UseRealTime();

struct PlainFan {
  std::vector<LoopbackPair> pairs = std::vector<LoopbackPair>(kClients);
  std::string packet = std::string(kPacket, 'p');
  std::string in = std::string(kPacket, 0);
  static void WriteAll(int fd, const char* p, size_t n) {
    while (n) {
      const ssize_t k = send(fd, p, n, 0);
      if (k <= 0) std::abort();
      p += k, n -= size_t(k);
    }
  }
  static void ReadAll(int fd, char* p, size_t n) {
    while (n) {
      const ssize_t k = recv(fd, p, n, 0);
      if (k <= 0) std::abort();
      p += k, n -= size_t(k);
    }
  }
  void Round() {
    for (auto& p : pairs) WriteAll(p.server, packet.data(), packet.size());
    for (auto& p : pairs) ReadAll(p.client, in.data(), in.size());
  }
};

void BM_PlainSendsOfTheSameBytesTo10(benchmark::State& state) {
  PlainFan plain;
  for (auto _ : state) plain.Round();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * i64(kPacket) * kClients);
}
BENCHMARK(BM_PlainSendsOfTheSameBytesTo10)->UseRealTime();

// Both back to back in the same run, so that they see the same load.
void BM_OrmixOverPlainRatio(benchmark::State& state) {
  Fan fan;
  PlainFan plain;
  double ratio = 0;
  for (auto _ : state) ratio = BENCH_RATIO([&] { fan.Round(); }, [&] { plain.Round(); }, 200);
  state.counters["x_plain"] = ratio;
}
BENCHMARK(BM_OrmixOverPlainRatio)->UseRealTime()->Iterations(3);

}  // namespace
