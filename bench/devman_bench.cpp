// Status distribution: 100 message clients, each holding a capture on one of 10 devices; every
// device's status changes and the figure is the time until the last client has its status
// message. Beside it, the floor: the same 272 bytes written to 100 plain loopback sockets and read
// back, in the same run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "platform/os_net.h"
#include "server/devman.h"
#include "net/qv_server.h"
#include "support/loopback_pair.h"
#include "support/temp_home.h"

namespace {

constexpr int kClients = 100;
constexpr int kDevices = 10;

// A block the device manager does not take is disposed of here; one it takes must not be touched
// again.
u32 _APP_DATA(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (!DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) MEM_DISPOSE_PTR(&data);
  return 0;
}
void _APP_STATUS(CLS_PIPE* pipe, i16 status, void*) { DEVMAN_HANDLE_CLS_STATUS(pipe, status); }

// The counters are written by the data callback and read by the waiting loops; statuses is not
// reset between rounds, so a round compares against its own starting count.
struct Client {
  CLS_CLIENT* client = nullptr;
  u32 statuses = 0;
  u32 captured = 0;
};

// Counts the message by its code, then disposes of the block whatever the code was. A capture
// reply of another size leaves captured at 0, and the constructor goes on waiting.
u32 _CLIENT_DATA(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* c = static_cast<Client*>(refcon);
  if (code == kDEVMAN_MSG_STATUS) ++c->statuses;
  if (code == kDEVMAN_MSG_CAPTURE_REPLY && size == sizeof(DEV_CAP)) c->captured = 1;
  MEM_DISPOSE_PTR(&data);
  return 0;
}

struct Installation {
  QV_SERVER* server = nullptr;
  // Sized once and not resized: the address of each element is handed to its connection as refcon,
  // and a reallocation would leave those pointers dangling.
  std::vector<Client> clients = std::vector<Client>(kClients);

  Installation() {
    // The framework is started once per process, while an Installation is built anew each time the
    // library calls the benchmark function.
    static bool started = false;
    if (!started) {
      char tmpl[] = "/tmp/tavik-bench-XXXXXX";
      if (!_Mac_STARTUP(MakeTempHome(tmpl)) || !CLS_INIT()) std::abort();
      started = true;
    }
    // The server's pool holds 25 pipes unless its settings say otherwise: room for every client.
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = kClients + 1;
    u8 record[320] = {};
    std::memcpy(record, &st, sizeof st);
    record[314] = record[316] = 1;  // log classes 1 and 2; the connection lines stay out
    QVFSSPEC data, tables, prefs;
    Str255 name;
    STR_COPY(name, ap.programName);
    // The names are Pascal strings, the first byte being the length: 5 counts the space and
    // "Data". A changed name needs a changed length byte.
    STR_ADD(name, reinterpret_cast<const u8*>("\x05 Data"));
    if (!FT_GET_DIR_ID(&ap.homeFolder, name, &data, 1) ||
        !FT_GET_DIR_ID(&data, reinterpret_cast<const u8*>("\x06Tables"), &tables, 1) ||
        !FT_GET_DIR_ID(&tables, reinterpret_cast<const u8*>("\x0bPreferences"), &prefs, 1) ||
        !FT_PREFS_WRITE(record, sizeof record, reinterpret_cast<const u8*>("\x0fServer Settings"), nullptr, 0, &prefs))
      std::abort();
    // Comes after the settings are written, so that the pipe count is on disk when the server
    // starts.
    SERVER_INIT(&server, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, _APP_DATA, nullptr, _APP_STATUS);
    if (!server) std::abort();
    DEVMAN_INIT(server, &server->dataFolder, 0, 0);
    while (DEVMAN_COUNT() < u32(kDevices)) DEVMAN_DEVICE_NEW(nullptr);
    CLS_ADR a;
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, SERVER_GET_PORT(server));
    for (int i = 0; i < kClients; ++i) {
      Client& c = clients[size_t(i)];
      c.client = CLS_CLIENT_INIT(_CLIENT_DATA, nullptr, nullptr, &c);
      if (!c.client || !CLS_CLIENT_OPEN(c.client, &a)) std::abort();
    }
    int n = 0;
    // Clients are dealt out in steps of ten: device 3 in the list gets clients 3, 13 and so on up
    // to 93, so with ten devices each client sends one capture request.
    for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next, ++n) {
      for (int i = n; i < kClients; i += kDevices) {
        DEVMAN_CAPTURE_REQ r{};
        r.deviceId = d->info.id;
        r.usage = 2;
        _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
        CLS_CLIENT_SEND(clients[size_t(i)].client, &r, kDEVMAN_MSG_CAPTURE, sizeof r);
      }
    }
    // The captures must all be confirmed before anything is timed, as the measurement counts on
    // every client being sent its device's status.
    for (bool done = false; !done;) {
      Pump();
      done = true;
      for (Client& c : clients) done &= c.captured != 0;
    }
  }
  // Teardown runs against the order of construction: clients first, then the device manager, and
  // the server it was given last.
  ~Installation() {
    for (Client& c : clients) {
      c.client->pipe->flags &= ~u32(kCLS_PIPE_F_OPEN);  // no flush or poll at the end of a benchmark
      CLS_CLIENT_KILL(c.client);
    }
    DEVMAN_KILL();
    SERVER_KILL(server);
  }
  // Server and clients are all stepped from here, one pass at a time. One pass need not carry a
  // message all the way, so callers repeat it until the clients' counters show what they wait for.
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    DEVMAN_IDLE();
    SERVER_IDLE(server);
    for (Client& c : clients) CLS_CLIENT_IDLE(c.client);
  }
};

void BM_DevmanStatusToLastOf100(benchmark::State& state) {
  Installation inst;
  std::vector<u32> want(kClients);
  u32 round = 0;
  for (auto _ : state) {
    // The round number is the value written into each device, so it differs from the previous
    // round's and counts as a change.
    ++round;
    // Targets are taken before the devices change. A client at 7 statuses is waited for until it
    // has 8, and the test with >= lets a client run ahead while others lag.
    for (size_t i = 0; i < inst.clients.size(); ++i) want[i] = inst.clients[i].statuses + 1;
    for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next) d->status.u.clips.state = round;
    for (bool done = false; !done;) {
      inst.Pump();
      done = true;
      for (size_t i = 0; i < inst.clients.size(); ++i) done &= inst.clients[i].statuses >= want[i];
    }
  }
  // One item is one client served: 50 rounds count as 5000.
  state.SetItemsProcessed(state.iterations() * kClients);
}
// The rate is reckoned on elapsed time, not on processor time.
BENCHMARK(BM_DevmanStatusToLastOf100)->UseRealTime();

// The floor: the status bytes to 100 plain loopback connections and read at the other ends.

void BM_PlainStatusToLastOf100(benchmark::State& state) {
  std::vector<LoopbackPair> pairs(kClients);
  // The size is taken from the message structure, so the floor follows if the structure changes.
  u8 msg[sizeof(DEVMAN_STATUS_MSG)] = {0, 0, 0, 1}, in[sizeof msg];
  for (auto _ : state) {
    // All the sends come before the first read; each message waits in its own socket's buffer, and
    // one thread can play both ends.
    for (auto& p : pairs) send(p.server, msg, sizeof msg, 0);
    for (auto& p : pairs) LoopbackPair::ReadAll(p.client, in, sizeof in);
  }
  state.SetItemsProcessed(state.iterations() * kClients);
}
BENCHMARK(BM_PlainStatusToLastOf100)->UseRealTime();

}  // namespace
