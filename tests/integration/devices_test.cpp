// The server binary end to end: started on a free port in a folder of its own, a message client
// lists the devices, captures the first-start device, receives its status, releases it, and the
// server quits in order on SIGTERM with its devices file written.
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

namespace {

std::vector<u8> ReadFile(const std::string& path) {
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

u32 InboxData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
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

TEST_F(DeviceServer, ListsCapturesReportsStatusReleasesAndQuitsWithItsDevicesFileWritten) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerProcess::WaitFor([&] { return Log().find("Saving Devices") != std::string::npos; }));
  EXPECT_NE(Log().find("New Device created: New Device"), std::string::npos);
  ASSERT_TRUE(Connect());

  u32 code = 0;
  void* list = Ask(kDEVMAN_MSG_LIST, nullptr, 0, kDEVMAN_MSG_LIST_REPLY, &code);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(MEM_GET_SIZE_PTR(list), sizeof(MED_INFO));
  MED_INFO info;
  ASSERT_TRUE(DEVMAN_DECODE_MED_INFO(list, MEM_GET_SIZE_PTR(list), &info));
  MEM_DISPOSE_PTR(&list);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name + 1), info.name[0]), "New Device");

  DEVMAN_CAPTURE_REQ req{};
  req.deviceId = info.id;
  req.usage = 2;
  QV_PSTR_FROM_C(req.user, "integration", 63);
  _DEVMAN_SWIXEL_CAPTURE_REQ(&req);
  void* reply = Ask(kDEVMAN_MSG_CAPTURE, &req, sizeof req, kDEVMAN_MSG_CAPTURE_REPLY, &code);
  ASSERT_NE(reply, nullptr);
  DEV_CAP cap;
  ASSERT_TRUE(DEVMAN_DECODE_DEV_CAP(reply, MEM_GET_SIZE_PTR(reply), &cap));
  EXPECT_EQ(MEM_GET_SIZE_PTR(reply), 2652u);
  MEM_DISPOSE_PTR(&reply);
  EXPECT_EQ(cap.captureId, 1u);
  EXPECT_EQ(cap.deviceId, info.id);

  // The capture changes the device's capture count, and nothing at all changing still brings a
  // status every 120 ticks (2 s): two arrive.
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Pump();
    return inbox.Count(kDEVMAN_MSG_STATUS) >= 2;
  }));
  DEVMAN_STATUS_MSG status;
  for (auto& g : inbox.got) {
    if (g.first != kDEVMAN_MSG_STATUS) continue;
    ASSERT_TRUE(DEVMAN_DECODE_STATUS(g.second.data(), u32(g.second.size()), &status));
    EXPECT_EQ(status.captureId, 1u);
    EXPECT_EQ(status.deviceId, info.id);
    EXPECT_EQ(status.status.u.clips.captures, 1u);
  }

  u32 id = M2I_L(cap.captureId);
  void* released = Ask(kDEVMAN_MSG_RELEASE, &id, 4, kDEVMAN_MSG_RELEASE_REPLY, &code);
  EXPECT_EQ(code, kDEVMAN_MSG_RELEASE_REPLY);
  MEM_DISPOSE_PTR(&released);
  CLS_CLIENT_CLOSE(client);

  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const std::string data = home + "/TAVIK Device Server Data/";
  std::vector<u8> file = ReadFile(data + "Devices V2");
  ASSERT_EQ(file.size(), 12 + sizeof(MED_INFO));
  const std::vector<u8> head = {0x44, 0x45, 0x56, 0x53, 0x00, 0x00, 0x09, 0x48, 0, 0, 0, 1};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
  EXPECT_EQ(ReadFile(data + "Devices.bak"), file);
  EXPECT_NE(Log().find("Reading Devices"), std::string::npos);
}

}  // namespace
