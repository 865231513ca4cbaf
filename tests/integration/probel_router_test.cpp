// A Pro-Bel router (make 8) in the running server's devices file, at our SW-P-08 router emulator
// on loopback TCP, set to wait for the router's reports. A client of the message server sees the
// router's state as the router tells it: the tally dump on connection, a set shown when the
// router's connected message arrives, and a switch made at the router's own panel.
#include <netinet/in.h>
#include <sys/socket.h>

#include "../routers/swp08_emulator.h"
#include "device_server.h"
#include "platform/os_net.h"
#include "routers/mtx.h"

namespace {

constexpr u32 kROUTER = 4301;

// A listening loopback socket and the one connection the server makes to it.
struct RouterPeer {
  int listener = -1, fd = -1;
  u16 port = 0;
  RouterPeer() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 2);
    port = OS_NET_LOCAL_PORT(listener);
  }
  ~RouterPeer() {
    if (fd >= 0) close(fd);
    close(listener);
  }
  std::string Take() {
    if (fd < 0) fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    std::string out;
    char buf[512];
    for (ssize_t n; fd >= 0 && (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }
  void Send(const std::string& bytes) {
    if (fd < 0 || bytes.empty()) return;
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
};

class ProbelRouter : public DeviceServer {
 protected:
  RouterPeer peer;
  Swp08Emulator emu;

  MED_INFO Router() const {
    MED_INFO i{};
    i.id = kROUTER;
    QV_PSTR_FROM_C(i.name, "Pro-Bel", 63);
    i.type = kMED_TYPE_ROUTER;
    auto* s = reinterpret_cast<MtxSettings*>(i.settings);
    MTX_INIT_PREFS(s);
    s->make = kMTX_MAKE_PROBEL_DLE;
    s->options |= kMTX_OPT_WAIT_REPORT;
    s->levelCount = 2;
    for (int l = 0; l < 2; ++l) s->levels[l].destinations = s->levels[l].sources = 16;
    CLS_ADR_INIT(&s->address);
    s->address.kind = kCLS_ADR_TCPIP;
    QV_PSTR_FROM_C(s->address.host, "127.0.0.1");
    s->address.port = i16(peer.port);
    return i;
  }
  void Serve() {
    Pump();
    peer.Send(emu.Take(peer.Take()));
  }
  // Serves the router and the client until a status of the capture satisfies cond.
  template <typename F>
  bool StatusUntil(u32 captureId, std::size_t from, F cond) {
    return ServerProcess::WaitFor([&] {
      Serve();
      for (const DEVMAN_STATUS_MSG& s : InboxStatuses(from))
        if (s.captureId == captureId && cond(s.status)) return true;
      return false;
    });
  }
};

TEST_F(ProbelRouter, TheClientSeesTheRoutersOwnReports) {
  emu.destinations = emu.sources = 16;
  emu.Set(0, 0, 2, 6);   // destination 3, level 1: source 7
  emu.Set(0, 1, 4, 1);   // destination 5, level 2: source 2
  std::string folder;
  ASSERT_TRUE(ReplaceDefaultDevices({Router()}, &folder));
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  const u32 capture = CaptureDevice(kROUTER).captureId;
  ASSERT_NE(capture, 0u);

  // The tally dump fills the state on connection.
  ASSERT_TRUE(StatusUntil(capture, 0, [](const MED_STATUS& s) {
    return s.u.router.xpt[2][0] == 7 && s.u.router.xpt[4][1] == 2;
  })) << Log();

  // A set: the router switches and reports; the status shows the report.
  DEVMAN_CMD* c = DEVMAN_CMD_NEW(0);
  c->captureId = capture;
  c->code = kDEVMAN_CMD_SET_CROSS;
  c->param1 = 5;
  c->param2 = 9;
  c->param3 = 2;
  c->resultToken = 1;
  _DEVMAN_SWIXEL_CMD(c);
  std::size_t from = inbox.got.size();
  const std::size_t heard = emu.messages.size();
  ASSERT_TRUE(CLS_CLIENT_SEND(client, c, kDEVMAN_MSG_CMD, sizeof *c));
  MEM_DISPOSE_PTR(&c);
  ASSERT_TRUE(StatusUntil(capture, from, [](const MED_STATUS& s) { return s.u.router.xpt[4][1] == 9; }));
  ASSERT_GT(emu.messages.size(), heard);
  EXPECT_EQ(emu.messages[heard], Swp08Emulator::Crosspoint(0x02, 0, 1, 4, 8)) << "the connect as sent";
  EXPECT_EQ(emu.Source(0, 1, 4), 8);

  // A switch at the router's panel.
  from = inbox.got.size();
  peer.Send(emu.LocalSwitch(0, 0, 9, 11));
  ASSERT_TRUE(StatusUntil(capture, from, [](const MED_STATUS& s) { return s.u.router.xpt[9][0] == 12; }));
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    Serve();
    return emu.acks == emu.sentMessages;
  })) << "every message of the router is acknowledged";
  EXPECT_EQ(emu.refusedByUs, 0);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
