// The router's connection over TCP: the log lines of its phases, the 10-second retry of a lost or
// refused connection, and the turn to the next address after a failed attempt.
#include <arpa/inet.h>
#include <sys/socket.h>

#include "framework/qvt.h"
#include "routers/mtx_fixture.h"

namespace {

// Plays the far end of a router's TCP connection on the loopback interface. SetUp listens before a
// router exists and puts the port into the settings; each test then creates the router, after
// changing the address if it needs another. Nothing moves by itself: Step gives the network and
// the router one pass, StepUntil repeats it up to a limit, and Advance moves the clock on for the
// retry delay. TearDown disposes of the router before the base class takes the network down.
class MtxPipeTest : public NetTest {
 protected:
  MtxSettings settings{};
  MtxOwner owner;
  MtxRouter* router = nullptr;
  int listener = -1;
  u16 port = 0;

  void SetUp() override {
    NetTest::SetUp();
    MTX_INIT_PREFS(&settings);
    settings.make = kMTX_MAKE_PHILIPS;
    QV_PSTR_FROM_C(settings.name, "Main");
    listener = RawBound(true, &port);
    settings.address = Loopback(port);
  }
  void TearDown() override {
    MTX_DISPOSE(&router);
    NetTest::TearDown();
  }
  void Step() {
    Pump();
    MTX_IDLE(router);
    OS_NET_READY_WAIT(1);
  }
  template <typename F>
  bool StepUntil(F cond, int limit = 2000) {
    // The condition is asked before each pass and once more for the result, so it must give the
    // same answer when asked again.
    for (int i = 0; i < limit && !cond(); ++i) Step();
    return cond();
  }
  // The next connection to the listener, or -1 when none comes within a few passes.
  int Accept(int passes = 2000) {
    int fd = -1;
    StepUntil(
        [&] {
          if (Readable(listener)) fd = accept(listener, nullptr, nullptr);
          return fd >= 0;
        },
        passes);
    if (fd >= 0) rawSockets.push_back(fd);
    return fd;
  }
  bool LoggedLine(const std::string& a, const std::string& b) {
    // Both texts must occur in the same line; their order does not matter.
    for (const std::string& l : Logged())
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
  }
  static std::string ReadSome(int fd) {
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    // Waits in real time, not on the test's clock. A timeout, an end of stream and a read error
    // are not told apart.
    if (poll(&p, 1, 5000) <= 0) return "";
    const ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, std::size_t(n)) : "";
  }
};

TEST_F(MtxPipeTest, PhasesAreLoggedAndALostConnectionComesBackTenSecondsLater) {
  router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  ASSERT_NE(router, nullptr);
  int peer = Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(StepUntil([&] { return CLS_PIPE_IS_OPEN(router->pipe); }));
  EXPECT_EQ(ReadSome(peer), "ZA\r");
  EXPECT_TRUE(LoggedLine("- Connection Opened - Main in MTX MAIN", ""));

  close(peer);
  ASSERT_TRUE(StepUntil([&] { return !CLS_PIPE_IS_OPEN(router->pipe); }));
  EXPECT_TRUE(LoggedLine("- Connection Suspended [-1] - Main in MTX MAIN", ""));

  Advance(9);
  // Few passes here, since no connection is expected and the full limit would be used up.
  EXPECT_LT(Accept(50), 0) << "no attempt before 10 s";
  Advance(1);
  peer = Accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(StepUntil([&] { return CLS_PIPE_IS_OPEN(router->pipe); }));
  EXPECT_EQ(ReadSome(peer), "ZA\r");
  EXPECT_TRUE(LoggedLine("- Connection Resumed [-1] - Main in MTX MAIN", ""));
}

TEST_F(MtxPipeTest, FailedAttemptTurnsToTheNextAddressTenSecondsLater) {
  u16 closedPort = 0;
  // Holding the bound socket keeps the port from being taken by another listener.
  const int unused = RawBound(false, &closedPort);  // bound, not listening: connections are refused
  (void)unused;
  settings.address = Loopback(closedPort);
  router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  ASSERT_NE(router, nullptr);
  // The refusal has come back when the retry time is set.
  ASSERT_TRUE(StepUntil([&] { return router->pipe->reconnectTime.day != 0; }));

  // The pipe's copy now holds four addresses, the first of them empty.
  CLS_ADR* a = &router->pipe->address;
  const u32 loop = INADDR_LOOPBACK;  // the record holds addresses as numbers, most significant first
  const u32 other = 0x7F000002;
  a->ip = 0;
  a->moreIp[0] = loop;
  a->moreIp[1] = other;
  a->moreIp[2] = 0;
  // The listener's port replaces the refused one, so the next attempt can succeed. The cast keeps
  // the sixteen bits: 50000 becomes -15536.
  a->port = i16(port);
  // Reports a further failure by hand. The addresses move up one place, from 0, loop, other, 0 to
  // loop, other, 0, 0.
  _MTX_PIPE_STATUS(router->pipe, kCLS_PIPE_CONNECT_FAILED, router);
  EXPECT_EQ(a->ip, loop);
  EXPECT_EQ(a->moreIp[0], other);
  EXPECT_EQ(a->moreIp[1], 0u);
  EXPECT_EQ(a->moreIp[2], 0u);

  Advance(9);
  EXPECT_LT(Accept(50), 0);
  Advance(1);
  EXPECT_GE(Accept(), 0) << "the next attempt goes to the loopback address";
}

TEST_F(MtxPipeTest, RefusedConnectionIsTriedAgain) {
  u16 closedPort = 0;
  // The same socket starts listening further down, after the first refusal, so the retry finds the
  // port open.
  const int later = RawBound(false, &closedPort);
  settings.address = Loopback(closedPort);
  router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  ASSERT_NE(router, nullptr);
  ASSERT_TRUE(StepUntil([&] { return router->pipe->reconnectTime.day != 0; }));
  ::listen(later, 4);
  Advance(10);
  int fd = -1;
  StepUntil([&] {
    if (Readable(later)) fd = accept(later, nullptr, nullptr);
    return fd >= 0;
  });
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST_F(MtxPipeTest, AddressWithoutIpv4IsLeftAsItIs) {
  router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
  ASSERT_NE(router, nullptr);
  CLS_ADR before = router->pipe->address;
  before.ip = 0;
  router->pipe->address = before;
  QVT now;
  // Taken before the call; as the clock stands still, the retry time can be compared exactly.
  QVT_GET(&now);
  _MTX_PIPE_STATUS(router->pipe, kCLS_PIPE_CONNECT_FAILED, router);
  EXPECT_EQ(std::memcmp(&router->pipe->address, &before, sizeof before), 0);
  QVT_ADD_SECONDS(&now, 10);
  EXPECT_EQ(std::memcmp(&router->pipe->reconnectTime, &now, sizeof now), 0);
}

}  // namespace
