// The real server binary on a free port in a folder of its own, and one message client in this
// process that records everything the server sends it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "net/cls.h"
#include "net/cls_client.h"
#include "platform/os_net.h"
#include "server/devman_msg.h"
#include "server_process.h"

namespace fs = std::filesystem;

inline std::vector<u8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

struct Inbox {
  std::vector<std::pair<u32, std::vector<u8>>> got;
  size_t Count(u32 code) const {
    size_t n = 0;
    for (auto& g : got) n += g.first == code;
    return n;
  }
};

inline u32 InboxData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  const u8* b = static_cast<const u8*>(data);
  static_cast<Inbox*>(refcon)->got.emplace_back(code, b ? std::vector<u8>(b, b + size) : std::vector<u8>());
  MEM_DISPOSE_PTR(&data);
  return 0;
}

class DeviceServer : public ::testing::Test {
 protected:
  std::string home, clientHome;
  int port = 0;
  Inbox inbox;
  CLS_CLIENT* client = nullptr;

  void SetUp() override {
    char a[] = "/tmp/tavik-int-XXXXXX", b[] = "/tmp/tavik-cli-XXXXXX";
    home = mkdtemp(a);
    clientHome = mkdtemp(b);
    port = ServerProcess::FreePort();
    ASSERT_GT(port, 0);
    // The test's own framework, on the real clock: the client's waits need time to pass.
    ASSERT_TRUE(_Mac_STARTUP(clientHome.c_str()));
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    if (client) CLS_CLIENT_KILL(client);
    if (gMACOS) _Mac_SHUTDOWN();
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(clientHome, ec);
  }
  std::string Log() const {
    std::ifstream in(home + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Connect() {
    client = CLS_CLIENT_INIT(InboxData, nullptr, nullptr, &inbox);
    CLS_ADR a;
    CLS_ADR_INIT(&a);
    a.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(a.host, "127.0.0.1");
    a.port = i16(port);
    return ServerProcess::WaitFor([&] { return CLS_CLIENT_OPEN(client, &a); });
  }
  // A request and its reply (the caller frees the block); replyCode tells which arrived.
  void* Ask(u32 code, const void* data, u32 size, u32 reply, u32* replyCode) {
    u8 timedOut = 0;
    return CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(client, code, data, size, reply, reply, &timedOut, replyCode, 20, 1);
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_CLIENT_IDLE(client);
    OS_NET_READY_WAIT(5);
  }
};
