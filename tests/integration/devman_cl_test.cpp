// The device client library against the real server: captures share a connection per server,
// a containers-only capture sends nothing but container commands, a waited command whose result
// comes late frees its waiter without calling anyone, and a connection that breaks is reported
// once and, reopened, captures every device again.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "device_server.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "framework/smpte.h"
#include "server/devman_cl.h"

namespace {

std::vector<std::string>* gLogLines = nullptr;

class DeviceClient : public DeviceServer {
 protected:
  std::vector<std::string> lines;
  std::vector<DEVMAN_STATUS_MSG> statuses;
  int results = 0;

  void SetUp() override {
    DeviceServer::SetUp();
    ASSERT_TRUE(DEVMAN_CL_INIT(reinterpret_cast<const u8*>("\x04test")));
    gLogLines = &lines;
    ap.hook = [](u32 event, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, void* e) -> u32 {
      if (event != 15 || !gLogLines) return 0;
      auto* line = static_cast<const u8*>(e);
      gLogLines->emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
      return 1;
    };
  }
  void TearDown() override {
    _DEVMAN_CL_KILL();
    gLogLines = nullptr;
    ap.hook = nullptr;
    DeviceServer::TearDown();
  }
  CLS_ADR Address() const {
    CLS_ADR a;
    CLS_ADR_SET_TCPIP(&a, 0x7F000001, u16(port));
    return a;
  }
  // The id of the server's first device, through the device chooser.
  u32 FirstDevice() {
    CLS_ADR a = Address();
    Str255 name{};
    u32 id = 0;
    ServerProcess::WaitFor([&] { return (id = DEVMAN_CL_SELECT_DEVICE(nullptr, nullptr, name, &a)) != 0; });
    return id;
  }
  static void OnStatus(u32, u32, DEVMAN_STATUS_MSG* status, void* refcon) {
    static_cast<DeviceClient*>(refcon)->statuses.push_back(*status);
  }
  static void OnResult(u32, u32, DEVMAN_CMD*, void* refcon) { ++static_cast<DeviceClient*>(refcon)->results; }
  DEVMAN_CL_NODE* Capture(u32 device, u16 usage = 2) {
    CLS_ADR a = Address();
    return DEVMAN_CL_CAPTURE(&a, device, 0, usage, OnStatus, this);
  }
  // One pass of the client's idle hooks (the library's among them) and the log.
  void Idle() {
    _QV_CORE_YIELD_TO_CORE(0);
    while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
    OS_NET_READY_WAIT(5);
  }
  size_t Logged(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  static size_t Connections() { return MEM_LLD_COUNT(gCLSC); }
};

TEST_F(DeviceClient, DeviceIdZeroAnswersNullAndContactsNoServer) {
  // A listener nobody else knows: a connection attempt would show on it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
  CLS_ADR adr;
  CLS_ADR_SET_TCPIP(&adr, 0x7F000001, ntohs(a.sin_port));
  const size_t before = Connections();
  EXPECT_EQ(DEVMAN_CL_CAPTURE(&adr, 0, 0, 2, OnStatus, this), nullptr);
  EXPECT_EQ(DEVMAN_CL_CAPTURE(nullptr, 0, 0, 2, OnStatus, this), nullptr);
  EXPECT_EQ(Connections(), before);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0) << "nobody connected";
  close(fd);
}

TEST_F(DeviceClient, CapturesOfOneServerShareAConnectionThatGoesWithTheLastRelease) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  const u32 device = FirstDevice();
  ASSERT_NE(device, 0u);
  const size_t before = Connections();
  DEVMAN_CL_NODE* first = Capture(device);
  DEVMAN_CL_NODE* second = Capture(device);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->connection, second->connection);
  EXPECT_NE(first->capture.captureId, second->capture.captureId);
  EXPECT_EQ(Connections(), before + 1);
  // The idle delivers each capture's status once.
  Idle();
  EXPECT_GE(statuses.size(), 2u);
  EXPECT_FALSE(first->statusPending || second->statusPending);
  DEVMAN_CL_RELEASE(first);
  EXPECT_EQ(Connections(), before + 1);
  EXPECT_TRUE(CLS_CLIENT_IS_ONLINE(second->connection));
  DEVMAN_CL_RELEASE(second);
  EXPECT_EQ(Connections(), before);
  EXPECT_EQ(DEVMAN_CL_FIRST_NODE(), nullptr);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(DeviceClient, AContainersCaptureSendsOnlyContainerCommands) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  const u32 device = FirstDevice();
  DEVMAN_CL_NODE* node = Capture(device, kDEVMAN_USAGE_CONTAINERS);
  ASSERT_NE(node, nullptr);
  for (u16 code : {kDEVMAN_CMD_STOP, kDEVMAN_CMD_PLAY, kDEVMAN_CMD_SEND_STATUS})
    EXPECT_EQ(DEVMAN_CL_CMD_QUICK_P4(node, code, 0, 0, 0, 0), 0u) << code;
  EXPECT_NE(DEVMAN_CL_CMD_QUICK_P4(node, kDEVMAN_CMD_CONTAINER, 0, 0, 0, 0), 0u);
  // A device capture of the same server commands it.
  DEVMAN_CL_NODE* full = Capture(device);
  ASSERT_NE(full, nullptr);
  DEVMAN_CMD stop;
  DEVMAN_CL_CMD_INIT(&stop, kDEVMAN_MODE_NOW);
  stop.code = kDEVMAN_CMD_STOP;
  EXPECT_NE(DEVMAN_CL_CMD_EXTENDED(full, &stop, nullptr, nullptr, 1, nullptr, 10), 0u);
  EXPECT_EQ(stop.result, kDEVMAN_RESULT_DONE) << "the waited result is copied over the command";
  DEVMAN_CL_RELEASE(node);
  DEVMAN_CL_RELEASE(full);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST_F(DeviceClient, AResultAfterTheCallerGaveUpFreesTheWaiterAndCallsNobody) {
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  DEVMAN_CL_NODE* node = Capture(FirstDevice());
  ASSERT_NE(node, nullptr);
  DEVMAN_CMD flush;
  DEVMAN_CL_CMD_INIT(&flush, kDEVMAN_MODE_DELAY);
  flush.code = kDEVMAN_CMD_FLUSH_EVENTS;
  QVT_SET_TIME_WORD(&flush.time, SMPTE_MAKE(0, 0, 3, 0));
  EXPECT_EQ(DEVMAN_CL_CMD_EXTENDED(node, &flush, OnResult, this, 1, nullptr, 1), 0u) << "gave up after 1 s";
  EXPECT_EQ(DEVMAN_CL_OUTSTANDING_COUNT(), 1u);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Idle();
    return DEVMAN_CL_OUTSTANDING_COUNT() == 0;
  }));
  EXPECT_EQ(results, 0);
  // A result the client never asked for is dropped as well.
  DEVMAN_CMD late;
  DEVMAN_CL_CMD_INIT(&late, kDEVMAN_MODE_NOW);
  late.code = kDEVMAN_CMD_STOP;
  EXPECT_NE(DEVMAN_CL_CMD_EXTENDED(node, &late, OnResult, this, 0, nullptr, 0), 0u);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Idle();
    return results == 1;
  }));
  EXPECT_EQ(node->resultOutstanding, 0);
  DEVMAN_CL_RELEASE(node);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// A command sent with a result callback is answered exactly once: by its result, by result 3 once
// its time-out has passed (the late result then calls nobody), or by result 3 when the connection
// breaks (the server forgot it).
TEST_F(DeviceClient, ACallbackCommandIsAnsweredOnceByItsResultItsTimeOutOrTheBrokenLink) {
  static std::vector<std::pair<u32, u32>>* gEnds = nullptr;  // (code, result)
  std::vector<std::pair<u32, u32>> ends;
  gEnds = &ends;
  auto onEnd = [](u32, u32, DEVMAN_CMD* r, void*) { gEnds->emplace_back(r->code, r->result); };
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  DEVMAN_CL_NODE* node = Capture(FirstDevice());
  ASSERT_NE(node, nullptr);
  // The default deck's search takes 10 s: with a 2 s time-out it ends failed first.
  DEVMAN_CMD search;
  DEVMAN_CL_CMD_INIT(&search, kDEVMAN_MODE_NOW);
  search.code = kDEVMAN_CMD_SEARCH_TC;
  search.tc1 = SMPTE_REC(SMPTE_MAKE(1, 0, 0, 0));
  ASSERT_NE(DEVMAN_CL_CMD_EXTENDED(node, &search, onEnd, nullptr, 0, nullptr, 2), 0u);
  DEVMAN_CMD play;
  DEVMAN_CL_CMD_INIT(&play, kDEVMAN_MODE_NOW);
  play.code = kDEVMAN_CMD_PLAY;
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Idle();
    return !ends.empty();
  }));
  EXPECT_EQ(ends[0], (std::pair<u32, u32>{kDEVMAN_CMD_SEARCH_TC, kDEVMAN_RESULT_FAILED})) << "overdue";
  // A Play waits behind the search on the server, so its result follows the search's late one,
  // which finds no entry.
  ASSERT_NE(DEVMAN_CL_CMD_EXTENDED(node, &play, onEnd, nullptr, 0, nullptr, 30), 0u);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Idle();
    return ends.size() >= 2;
  }));
  for (int i = 0; i < 20; ++i) Idle();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1], (std::pair<u32, u32>{kDEVMAN_CMD_PLAY, kDEVMAN_RESULT_DONE}));
  // Queued behind a search, a command loses its answer with the connection.
  ASSERT_NE(DEVMAN_CL_CMD_EXTENDED(node, &search, onEnd, nullptr, 0, nullptr, 60), 0u);
  ASSERT_NE(DEVMAN_CL_CMD_EXTENDED(node, &play, onEnd, nullptr, 0, nullptr, 60), 0u);
  EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Idle();
    return ends.size() == 4;
  }));
  EXPECT_EQ(ends[2].second, kDEVMAN_RESULT_FAILED);
  EXPECT_EQ(ends[3].second, kDEVMAN_RESULT_FAILED);
  EXPECT_EQ(DEVMAN_CL_OUTSTANDING_COUNT(), 0u);
  gEnds = nullptr;
}

TEST_F(DeviceClient, ABrokenConnectionIsLoggedOnceAndReopenedWithNewCaptures) {
  std::vector<u32> before;
  {
    ServerProcess server(home, port);
    ASSERT_TRUE(server.Start());
    const u32 device = FirstDevice();
    ASSERT_NE(Capture(device), nullptr);
    ASSERT_NE(Capture(device), nullptr);
    for (DEVMAN_CL_NODE* n = DEVMAN_CL_FIRST_NODE(); n; n = n->next) before.push_back(n->capture.captureId);
    EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
  }
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Idle();
    return Logged("Connection to Device Server broken") > 0;
  })) << [&] {
    std::string all;
    for (auto& l : lines) all += l + "\n";
    return all;
  }();
  // The server comes back on the same port; another client captures first, so the numbers the
  // library held are taken by then.
  ServerProcess again(home, port);
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(Connect());
  ASSERT_EQ(CaptureDevice(0, "New Device").captureId, before[0]);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Idle();
    CLS_CLIENT_IDLE(client);
    if (!Logged("Connection to Device Server re-opened")) return false;
    size_t i = 0;
    for (DEVMAN_CL_NODE* n = DEVMAN_CL_FIRST_NODE(); n; n = n->next, ++i)
      if (n->capture.captureId == before[i]) return false;
    return true;
  })) << [&] {
    std::string all;
    for (auto& l : lines) all += l + "\n";
    for (DEVMAN_CL_NODE* n = DEVMAN_CL_FIRST_NODE(); n; n = n->next) all += std::to_string(n->capture.captureId) + " ";
    return all;
  }();
  EXPECT_EQ(Logged("Connection to Device Server broken"), 1u);
  for (DEVMAN_CL_NODE* n = DEVMAN_CL_FIRST_NODE(); n; n = n->next) EXPECT_NE(n->capture.captureId, 0u);
  _DEVMAN_CL_KILL();
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(again.Stop(SIGTERM), 0);
}

}  // namespace
