// A Horita title generator and a TX5XX transition switcher in the running server's devices file,
// each at an emulator of ours on loopback TCP. A client shows a text on the titler at a column and
// row, chooses a transition on the switcher with the selector and switches a crosspoint on both
// sides: the generator's screen shows the text where it was asked, and the switcher gets the
// chosen transition's frames in their order and at their times.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "../routers/sct50_emulator.h"
#include "../routers/tx5xx_emulator.h"
#include "device_server.h"
#include "platform/os_net.h"
#include "routers/mtx.h"
#include "routers/mtx/mtx_drvr_tx5xx.h"
#include "routers/sct.h"

namespace {

constexpr u32 kTITLER = 4201, kSWITCHER = 4202;

// A listening loopback socket and the one connection the server makes to it.
struct Peer {
  int listener = -1, fd = -1;
  u16 port = 0;
  Peer() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 2);
    port = OS_NET_LOCAL_PORT(listener);
  }
  ~Peer() {
    if (fd >= 0) close(fd);
    close(listener);
  }
  // What came since the last call; accepts the connection first.
  std::string Take() {
    if (fd < 0) fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    std::string out;
    char buf[512];
    for (ssize_t n; fd >= 0 && (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }
};

CLS_ADR Loopback(u16 port) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_TCPIP;
  QV_PSTR_FROM_C(a.host, "127.0.0.1");
  a.port = i16(port);
  return a;
}

class TitlerSwitcher : public DeviceServer {
 protected:
  Peer horita, switcher;
  Sct50Emulator sct50;
  Tx5xxEmulator tx;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  static MED_INFO Titler(u16 port) {
    MED_INFO i{};
    i.id = kTITLER;
    QV_PSTR_FROM_C(i.name, "CG", 63);
    i.type = kMED_TYPE_TITLER;
    auto* s = reinterpret_cast<SctSettings*>(i.settings);
    SCT_DEFAULT_PREFS(s);
    s->model = kSCT_HORITA;
    s->address = Loopback(port);
    s->devId = 5;
    s->column = 1;
    s->row = 1;
    return i;
  }
  static MED_INFO Switcher(u16 port) {
    MED_INFO i{};
    i.id = kSWITCHER;
    QV_PSTR_FROM_C(i.name, "Vision", 63);
    i.type = kMED_TYPE_ROUTER;
    auto* s = reinterpret_cast<MtxSettings*>(i.settings);
    MTX_INIT_PREFS(s);
    s->make = kMTX_MAKE_TX5XX;
    s->levelCount = 2;
    s->address = Loopback(port);
    return i;
  }
  // The two devices take the default device's place; the switcher's table goes into the settings
  // folder: a cut and, as id 3, "Wipe" with a video delay of 10 frames and an audio delay of 4.
  bool WriteSetup() {
    std::string folder;
    if (!ReplaceDefaultDevices({Titler(horita.port), Switcher(switcher.port)}, &folder)) return false;
    Tx5xxTransition table[2] = {};
    QV_PSTR_FROM_C(table[0].name, "Cut", 63);
    table[0].videoType = table[0].audioType = 5;
    table[1].id = 3;
    QV_PSTR_FROM_C(table[1].name, "Wipe", 63);
    table[1].videoType = 7;
    table[1].audioType = 8;
    table[1].videoRate = 20;
    table[1].audioRate = 30;
    table[1].videoDelay = 10;
    table[1].audioDelay = 4;
    std::ofstream(folder + "/Vision Transitions.intel", std::ios::binary)
        .write(reinterpret_cast<const char*>(table), sizeof table);
    return true;
  }
  long Ms() const {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
  void PumpPeers() {
    Pump();
    sct50.Take(horita.Take());
    tx.Take(switcher.Take(), Ms());
  }
  // Sends a command through the client library and waits for its result, serving the scripted
  // peers meanwhile; answers the result code.
  u32 Run(u32 captureId, u16 code, u32 p1, u32 p2, u32 p3, const char* text = nullptr) {
    DEVMAN_CL_NODE* node = LibraryNode(captureId);
    EXPECT_NE(node, nullptr);
    if (!node) return 0xFFFFFFFF;
    DEVMAN_CMD c;
    DEVMAN_CL_CMD_INIT(&c, kDEVMAN_MODE_NOW);
    c.code = code;
    c.param1 = p1;
    c.param2 = p2;
    c.param3 = p3;
    if (text) {
      Str255 t;
      QV_PSTR_FROM_C(t, text);
      DEVMAN_TEXT_SET(c.resultText, sizeof c.resultText, t);
    }
    u32 result = 0xFFFFFFFF;
    EXPECT_NE(DEVMAN_CL_CMD_EXTENDED(node, &c, OnResult, &result, 0, nullptr, 30), 0u);
    EXPECT_TRUE(ServerProcess::WaitFor([&] {
      PumpPeers();
      return result != 0xFFFFFFFF;
    }));
    return result;
  }
  static void OnResult(u32, u32, DEVMAN_CMD* r, void* refcon) { *static_cast<u32*>(refcon) = r->result; }
};

TEST_F(TitlerSwitcher, ATextLandsAtItsPlaceAndACrosspointGoesOutAsTheChosenTransition) {
  ASSERT_TRUE(WriteSetup());
  ServerProcess server(home, port);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(Connect());
  const u32 titler = CaptureThroughLibrary(kTITLER).captureId, vision = CaptureThroughLibrary(kSWITCHER).captureId;
  ASSERT_NE(titler, 0u);
  ASSERT_NE(vision, 0u);
  // Both connections opened with their start frames.
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    PumpPeers();
    return sct50.frames.size() >= 7 && tx.frames.size() >= 2;
  }));
  EXPECT_EQ(sct50.frames[0], "\x1b" "0501");
  EXPECT_EQ(tx.frames[0].second, "\xFF\x02");

  EXPECT_EQ(Run(titler, kDEVMAN_CMD_SHOW_TEXT, 3, 2, 0, "NEWS"), kDEVMAN_RESULT_DONE);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    PumpPeers();
    return sct50.At(3, 2, 4) == "NEWS";
  }));
  EXPECT_EQ(sct50.frames[sct50.frames.size() - 2], "\x1b" "0526023");
  EXPECT_EQ(sct50.frames.back(), "\x1b" "0527NEWS");

  Run(vision, kDEVMAN_CMD_SET_CROSS, 0, 3, 0);  // the selector: transition 3 is next
  const size_t first = tx.frames.size();
  EXPECT_EQ(Run(vision, kDEVMAN_CMD_SET_CROSS, 1, 25, 0), kDEVMAN_RESULT_DONE);
  ASSERT_TRUE(ServerProcess::WaitFor([&] {
    PumpPeers();
    return tx.program[1] == 25 && tx.program[2] == 25;
  }));
  std::vector<std::string> got;
  for (size_t i = first; i < tx.frames.size(); ++i)
    if (tx.frames[i].second != "\xFF\x1E") got.push_back(tx.frames[i].second);
  const std::vector<std::string> want = {
      "\xFF\x2B\x01\x01", std::string("\xFF\x0B\x7F\x00\x19", 5), std::string("\xFF\x0C\x7F\x00\x19", 5),
      "\xFF\x04\x07\x01", "\xFF\x05\x14\x01", "\xFF\x04\x08\x02", "\xFF\x05\x1E\x02", "\xFF\x10", "\xFF\x11"};
  EXPECT_EQ(got, want);
  // The presets at once, the video take 18 frames later (at 25 or 30 frames a second).
  const long preset = tx.frames[first].first, take = tx.frames.back().first;
  EXPECT_GE(take - preset, 18 * 1000 / 30 - 40);
  CLS_CLIENT_CLOSE(client);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
