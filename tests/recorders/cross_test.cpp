// The 9-pin driver against our own emulator, byte for byte, over a socket pair (both ends through
// the descriptor pipe) and over a pseudo-terminal whose near end opens through the real serial
// path under a registered port name, with the emulator on the far end. One thread on the test
// clock: advance a tick, idle the controller, idle the emulator. The pipe layer's byte tap shows
// what went over the wire.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "deck_fixture.h"
#include "net/cls_pipe_cmtb.h"

namespace {

struct Tapped {
  CLS_PIPE* pipe;
  u32 tick;
  u8 written;
  Bytes bytes;
};

class CrossTest : public SerialTest, public ::testing::WithParamInterface<bool> {
 protected:
  SRS422A* d = nullptr;
  SRS422A_EMU* e = nullptr;
  Owner deckOwner, emuOwner;
  Results results;
  std::vector<Tapped> tapped;
  int sv[2] = {-1, -1};
  int waitFds[2] = {-1, -1};

  static void Tap(CLS_PIPE* pipe, u32 tick, u8 written, const u8* bytes, u16 length, void* refcon) {
    static_cast<CrossTest*>(refcon)->tapped.push_back({pipe, tick, written, Bytes(bytes, bytes + length)});
  }

  void SetUp() override {
    SerialTest::SetUp();
    const bool pty = GetParam();
    Srs422aPrefs dp;
    SRS422A_INIT_PREFS(&dp);
    Srs422aEmuPrefs ep;
    SRS422A_EMU_INIT_PREFS(&ep);
    int emuFd = -1;
    if (pty) {
      dp.address.kind = kCLS_ADR_SERIAL;
      SetP(dp.address.serialName, "ttyT0");
      emuFd = far[0];
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      emuFd = sv[1];
    }
    d = SRS422A_NEW(&dp, OwnerHook, &deckOwner);
    ASSERT_NE(d, nullptr);
    e = SRS422A_EMU_NEW(&ep, OwnerHook, &emuOwner);
    ASSERT_NE(e, nullptr);
    FD_PIPE_ATTACH(e->pipe, emuFd);
    if (pty) {
      ASSERT_TRUE(CLS_PIPE_IS_OPEN(d->pipe)) << "the port opened through the serial layer";
      waitFds[0] = static_cast<CLS_PIPE_CMTB*>(d->pipe->xport)->con->fd;
    } else {
      FD_PIPE_ATTACH(d->pipe, sv[0]);
      waitFds[0] = sv[0];
    }
    waitFds[1] = emuFd;
    CLS_PIPE_SET_TAP(Tap, this);
  }
  void TearDown() override {
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    SRS422A_KILL(&d);
    SRS422A_EMU_KILL(&e);
    gFdOf.clear();
    for (int fd : sv)
      if (fd >= 0) close(fd);
    SerialTest::TearDown();
  }

  // One pass: idle both, and move the clock on a tick only when no byte is on its way.
  void Pass() {
    SRS422A_IDLE(d);
    SRS422A_EMU_IDLE(e);
    pollfd p[2] = {{waitFds[0], POLLIN, 0}, {waitFds[1], POLLIN, 0}};
    if (poll(p, 2, 2) == 0) AdvanceTicks(1);
  }
  template <typename F>
  bool Until(F cond, int passes = 2000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  bool Wrote(CLS_PIPE* pipe, const Bytes& b) const {
    for (const auto& t : tapped)
      if (t.pipe == pipe && t.written && t.bytes == b) return true;
    return false;
  }
};

TEST_P(CrossTest, PollCyclePlayAndStatus) {
  ASSERT_TRUE(Until([&] { return d->typeKnown && (d->status & kSRS422A_STOP) && d->time != kSMPTE_NO_TIME; }));
  EXPECT_TRUE(Wrote(d->pipe, {0x00, 0x11, 0x11}));
  EXPECT_TRUE(Wrote(e->pipe, {0x12, 0x11, 0x21, 0x46, 0x8A}));
  EXPECT_TRUE(Wrote(d->pipe, {0x61, 0x20, 0x05, 0x86}));
  EXPECT_TRUE(Wrote(d->pipe, {0x61, 0x0C, 0x03, 0x70}));
  EXPECT_EQ(d->time, 0u);

  tapped.clear();
  ASSERT_EQ(SRS422A_CONTROL(d, kDECK_PLAY, 1.0f, nullptr, ResultHook, reinterpret_cast<DECK_REF>(&results)), 1);
  ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
  EXPECT_EQ(results.got, std::vector<i32>{0});
  EXPECT_TRUE(Wrote(d->pipe, {0x20, 0x01, 0x21}));
  EXPECT_TRUE(emuOwner.Saw(kDECK_REQUEST, 0, kDECK_PLAY));
  ASSERT_TRUE(Until([&] { return d->status == kSRS422A_PLAY; }));
  EXPECT_TRUE(Wrote(e->pipe, {0x75, 0x20, 0x00, 0x81, 0x80, 0x00, 0x00, 0x96}));
  EXPECT_EQ(deckOwner.statusWord, u32(kSRS422A_PLAY));
}

INSTANTIATE_TEST_SUITE_P(Links, CrossTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Pty" : "SocketPair"); });

// The frames carry XON, XOFF and EOF bytes: the serial line must pass every byte through unchanged.
TEST_F(SerialTest, NinePinBytesCrossThePtyUnchanged) {
  CLS_PIPE* pipe = nullptr;
  C_CON* con = Port(0);
  con->settings.speed = 12, con->settings.dataBits = 4, con->settings.parity = 3, con->settings.handshake = 1;
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_ADR_SERIAL;
  SetP(a.serialName, "ttyT0");
  pipe = CLS_PIPE_NEW_AND_OPEN(&pipes, nullptr, nullptr, &a);
  ASSERT_NE(pipe, nullptr);
  const Bytes frames[] = {{0x10, 0x01, 0x11}, {0x21, 0x13, 0x00, 0x34}, {0x11, 0x12, 0x10, 0x33}, {0x04}};
  for (const Bytes& f : frames) {
    const std::string bytes(f.begin(), f.end());
    ASSERT_EQ(CLS_PIPE_WRITE_EXTENDED(pipe, bytes.data(), u16(bytes.size()), 1, 5), bytes.size());
    EXPECT_EQ(ReadFar(far[0], bytes.size()), bytes);
    WriteFar(far[0], bytes);
    std::string got;
    ASSERT_TRUE(PumpUntil([&] {
      u16 n = 0;
      if (CLS_PIPE_COUNT(pipe, &n) && n) {
        char buf[16];
        n = sizeof buf;
        if (CLS_PIPE_READ(pipe, buf, &n)) got.append(buf, n);
      }
      return got.size() >= bytes.size();
    }));
    EXPECT_EQ(got, bytes);
  }
}

}  // namespace

namespace {

// On TCP the emulator listens on its configured address (here port 0: the listener's own choice,
// read back once bound) and answers a plain socket client.
TEST_F(SerialTest, EmulatorListensOnTcpAndAnswers) {
  Srs422aEmuPrefs ep;
  SRS422A_EMU_INIT_PREFS(&ep);
  ep.address = Loopback(0);
  Owner owner;
  SRS422A_EMU* e = SRS422A_EMU_NEW(&ep, OwnerHook, &owner);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    SRS422A_EMU_IDLE(e);
    return e->pipe != nullptr;
  }));
  const u16 port = e->ears->port;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  rawSockets.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(PumpUntil([&] {
    SRS422A_EMU_IDLE(e);
    return e->pipeOpen != 0;
  }));
  const u8 ask[] = {0x00, 0x11, 0x11};
  ASSERT_EQ(send(fd, ask, sizeof ask, 0), ssize_t(sizeof ask));
  Bytes got;
  ASSERT_TRUE(PumpUntil([&] {
    SRS422A_EMU_IDLE(e);
    u8 buf[16];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.insert(got.end(), buf, buf + n);
    return got.size() >= 5;
  }));
  EXPECT_EQ(got, (Bytes{0x12, 0x11, 0x21, 0x46, 0x8A}));
  SRS422A_EMU_KILL(&e);
}

}  // namespace
