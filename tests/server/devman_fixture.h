// A started framework with the application server and the device manager on a free loopback
// port, message clients that record what the server sends them, and a service pump that waits on
// a condition with a deadline. The clock is manual, so status timing is driven by tick counts.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../framework/log_capture.h"
#include "framework/mem.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "net/cls_server.h"
#include "platform/os_clock.h"
#include "platform/os_net.h"
#include "server/devman.h"
#include "net/qv_server.h"

struct Got {
  u32 code;
  std::vector<u8> data;
};

struct Peer {
  CLS_CLIENT* client = nullptr;
  std::vector<Got> got;
  // Messages of one code, in arrival order.
  std::vector<Got> Of(u32 code) const {
    std::vector<Got> out;
    for (const Got& g : got)
      if (g.code == code) out.push_back(g);
    return out;
  }
};

inline u32 PeerData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* p = static_cast<Peer*>(refcon);
  const u8* b = static_cast<const u8*>(data);
  p->got.push_back(Got{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>()});
  MEM_DISPOSE_PTR(&data);
  return 0;
}

// The application's server callbacks, as the program wires them.
inline u32 AppData(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) return 1;
  MEM_DISPOSE_PTR(&data);
  return 0;
}
inline u32 AppFile(void* refcon, i16 event, QVFSSPEC* file, u32 code, u32 size, CLS_PIPE* pipe, u32 extraSize,
                   void* extra) {
  return DEVMAN_HANDLE_CLS_FILE(refcon, event, file, code, size, pipe, extraSize, extra);
}
inline void AppStatus(CLS_PIPE* pipe, i16 status, void*) { DEVMAN_HANDLE_CLS_STATUS(pipe, status); }

inline u32 BE(const std::vector<u8>& b, size_t at) {
  return (u32(b[at]) << 24) | (u32(b[at + 1]) << 16) | (u32(b[at + 2]) << 8) | b[at + 3];
}

class DevmanTest : public LoggedTest {
 protected:
  QV_SERVER* server = nullptr;
  std::vector<Peer*> peers;

  void SetUp() override {
    LoggedTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
    ASSERT_TRUE(SERVER_INIT(&server, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, AppData, AppFile, AppStatus));
    StartManager();
  }
  void TearDown() override {
    for (Peer* p : peers) {
      if (p->client) Close(p);
      delete p;
    }
    peers.clear();
    if (gDEVMAN.server) DEVMAN_KILL();
    SERVER_KILL(server);
    LoggedTest::TearDown();
  }
  void StartManager() { DEVMAN_INIT(server, &server->dataFolder, 120, 15); }
  std::string DataDir() const { return home + "/TAVIK Test Data"; }

  Peer* Connect() {
    auto* p = new Peer;
    peers.push_back(p);
    p->client = CLS_CLIENT_INIT(PeerData, nullptr, nullptr, p);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(SERVER_GET_PORT(server));
    EXPECT_TRUE(CLS_CLIENT_OPEN(p->client, &a));
    EXPECT_TRUE(ServeUntil([&] { return ServerPipes() >= peers.size(); }));
    return p;
  }
  size_t ServerPipes() const {
    size_t n = 0;
    for (CLS_PIPE* q = server->server->pipes; q; q = q->next) n += CLS_PIPE_IS_OPEN(q);
    return n;
  }
  // An abrupt close: an orderly one would wait on the stopped clock for the server's answer.
  void Close(Peer* p) {
    if (p->client->pipe) CLS_PIPE_CLOSE(p->client->pipe);
    CLS_CLIENT_KILL(p->client);
    p->client = nullptr;
  }

  void Serve() {
    _QV_CORE_YIELD_TO_CORE(0);
    DEVMAN_IDLE();
    SERVER_IDLE(server);
    for (Peer* p : peers)
      if (p->client) CLS_CLIENT_IDLE(p->client);
  }
  template <typename F>
  bool ServeUntil(F cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Serve();
      OS_NET_READY_WAIT(1);
    }
    return true;
  }
  // Sends a message and serves until a reply of that code arrives; answers the reply.
  Got Ask(Peer* p, u32 code, const void* data, u32 size, u32 replyCode) {
    const size_t before = p->Of(replyCode).size();
    EXPECT_TRUE(CLS_CLIENT_SEND(p->client, data, code, size));
    EXPECT_TRUE(ServeUntil([&] { return p->Of(replyCode).size() > before; }));
    auto all = p->Of(replyCode);
    return all.size() > before ? all[before] : Got{0, {}};
  }
  // Everything the server sent this peer before now has arrived: the list reply goes out behind it.
  void Settle(Peer* p) { Ask(p, kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY); }

  static DEVMAN_CAPTURE_REQ Req(u32 deviceId, u16 usage, const char* deviceName = "") {
    DEVMAN_CAPTURE_REQ r{};
    r.deviceId = deviceId;
    r.usage = usage;
    QV_PSTR_FROM_C(r.user, "tester", 63);
    QV_PSTR_FROM_C(r.deviceName, deviceName, 63);
    _DEVMAN_SWIXEL_CAPTURE_REQ(&r);
    return r;
  }
  // Captures over the wire; answers the capture id (0 when refused).
  u32 Capture(Peer* p, u32 deviceId, u16 usage = 2, const char* name = "") {
    DEVMAN_CAPTURE_REQ r = Req(deviceId, usage, name);
    Got g = Ask(p, kDEVMAN_MSG_CAPTURE, &r, sizeof r, kDEVMAN_MSG_CAPTURE_REPLY);
    if (g.data.size() != sizeof(DEV_CAP)) return 0;
    return BE(g.data, 4);
  }
  void Release(Peer* p, u32 captureId) {
    u32 w = M2I_L(captureId);
    Ask(p, kDEVMAN_MSG_RELEASE, &w, 4, kDEVMAN_MSG_RELEASE_REPLY);
  }
  static MED_INFO Info(const char* name, u32 id, u16 type = kMED_TYPE_VTR) {
    MED_INFO i{};
    i.id = id;
    QV_PSTR_FROM_C(i.name, name, 63);
    i.type = type;
    return i;
  }
  void AdvanceTicks(u32 n) { OS_CLOCK_SET_TICKS(OS_CLOCK_TICKS() + n); }
  std::vector<std::string> seen;  // every log line so far
  bool WasLogged(const std::string& text) {
    for (auto& l : Logged()) seen.push_back(l);
    for (const auto& l : seen)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};
