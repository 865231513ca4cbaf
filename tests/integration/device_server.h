// The real server binary on a free port in a folder of its own, and one message client in this
// process that records everything the server sends it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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
  // Captures a device by id or, with id 0, by name; the capture's record (captureId 0: refused).
  DEV_CAP CaptureDevice(u32 deviceId, const char* name = "") {
    DEVMAN_CAPTURE_REQ req{};
    req.deviceId = deviceId;
    req.usage = 2;
    QV_PSTR_FROM_C(req.user, "integration", 63);
    QV_PSTR_FROM_C(req.deviceName, name, 63);
    _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
    u32 code = 0;
    void* reply = Ask(kDEVMAN_MSG_CAPTURE, &req, sizeof req, kDEVMAN_MSG_CAPTURE_REPLY, &code);
    DEV_CAP cap{};
    if (!reply || !DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap)) cap = DEV_CAP{};
    MEM_DISPOSE_PTR(&reply);
    return cap;
  }
  std::string DevicesFile() const { return home + "/TAVIK Device Server Data/Devices V2"; }
  // A first start writes the default device list; answers its bytes and where the one default
  // device's record begins in them (empty when something went wrong).
  std::vector<u8> DefaultDevices(size_t* record) {
    {
      ServerProcess first(home, port);
      if (!first.Start()) return {};
      if (!ServerProcess::WaitFor([&] { return Log().find("Saving Devices") != std::string::npos; })) return {};
      if (first.Stop(SIGTERM) != 0) return {};
    }
    std::vector<u8> bytes = ReadFile(DevicesFile());
    const char name[] = "\x0aNew Device";
    auto at = std::search(bytes.begin(), bytes.end(), name, name + 11);
    if (at == bytes.end() || at - bytes.begin() < 4) return {};
    *record = size_t(at - bytes.begin()) - 4;
    if (*record + sizeof(MED_INFO) > bytes.size()) return {};
    return bytes;
  }
  void Pump() {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_CLIENT_IDLE(client);
    OS_NET_READY_WAIT(5);
  }
};
