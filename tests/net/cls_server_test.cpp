// The message server with message clients over loopback TCP: settings written back, the opening
// handshake carrying the server's coding to the client, sends to one pipe, to every pipe and to a
// pipe of another server, and the idle budget's round robin.
#include <cmath>

#include "net/cls_client.h"
#include "net/cls_pad_snd.h"
#include "net/cls_pad_stat.h"
#include "net/cls_server.h"
#include "pad_fixture.h"

namespace {

// Passed to the library as the refcon, so each callback finds its own record here: OwnerData
// appends messages to got and OwnerStatus hands status changes to rec.
struct Owner {
  std::vector<Msg> got;
  Recorder rec;
};

// The bytes are copied before the block is disposed of, because this handler owns the data it is
// given. A null data pointer is recorded as an empty message with its last field true.
u32 OwnerData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* o = static_cast<Owner*>(refcon);
  const u8* b = static_cast<const u8*>(data);
  o->got.push_back(Msg{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>(), !data});
  MEM_DISPOSE_PTR(&data);
  return 0;
}
void OwnerStatus(CLS_PIPE* pipe, i16 status, void* refcon) { RecordStatus(pipe, status, &static_cast<Owner*>(refcon)->rec); }

class ServerTest : public PadTest {
 protected:
  std::vector<CLS_SERVER*> servers;
  std::vector<CLS_CLIENT*> clients;
  Owner serverOwner;
  Owner clientOwner[3];

  // The wait's result is ignored on purpose: a client still online after the deadline is killed
  // all the same.
  void TearDown() override {
    // Servers first: a client's close then ends as its connection drops instead of waiting for a
    // poll reply that nobody serves.
    for (CLS_SERVER* s : servers) CLS_SERVER_KILL(s);
    // Serve walks this list, so the killed servers have to leave it before ServeUntil runs again.
    servers.clear();
    ServeUntil([&] {
      for (CLS_CLIENT* c : clients)
        if (CLS_CLIENT_IS_ONLINE(c)) return false;
      return true;
    });
    for (CLS_CLIENT* c : clients) CLS_CLIENT_KILL(c);
    PadTest::TearDown();
  }
  static CLS_SERVER_SETTINGS Settings(i16 pipes) {
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = pipes;
    st.tcpPort = 0;
    return st;
  }
  // The settings arrive by value, so what the server writes back into them is lost to the caller.
  // A test that checks the written values calls CLS_SERVER_INIT itself and adds the server to the
  // list.
  CLS_SERVER* Server(CLS_SERVER_SETTINGS st) {
    CLS_SERVER* s = CLS_SERVER_INIT(&st, OwnerData, nullptr, OwnerStatus, nullptr, &serverOwner);
    EXPECT_NE(s, nullptr);
    if (s) servers.push_back(s);
    return s;
  }
  // Only starts the connection; callers wait with ServeUntil for Configured before they rely on
  // the handshake. The index picks one of the three client owners, so it must be 0 to 2.
  CLS_CLIENT* Client(CLS_SERVER* s, int i) {
    CLS_CLIENT* c = CLS_CLIENT_INIT(OwnerData, nullptr, OwnerStatus, &clientOwner[i]);
    clients.push_back(c);
    CLS_ADR a = Loopback(u16(s->settings.tcpPort));
    EXPECT_TRUE(CLS_CLIENT_OPEN(c, &a));
    return c;
  }
  void Serve() {
    _QV_CORE_YIELD_TO_CORE(0);
    for (CLS_SERVER* s : servers) CLS_SERVER_IDLE(s);
    for (CLS_CLIENT* c : clients) CLS_CLIENT_IDLE(c);
  }
  // The condition is tested before the first pass, so one that already holds serves nothing. The
  // deadline runs on real time and turns a stuck exchange into a failed assertion.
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
  // Finds the nth open pipe, counting from 0. The countdown runs only for open pipes: with n = 1
  // over closed, open, open, the first open pipe lowers n to 0 and the second is returned.
  static CLS_PIPE* OpenPipe(CLS_SERVER* s, int n = 0) {
    for (CLS_PIPE* p = s->pipes; p; p = p->next)
      if (CLS_PIPE_IS_OPEN(p) && n-- == 0) return p;
    return nullptr;
  }
  static bool Configured(CLS_CLIENT* c) { return c->pipe && (c->pipe->flags & kCLS_PIPE_F_BATCHING); }
};

TEST_F(ServerTest, KeepAliveZeroBecomesSixtyInTheCallersSettings) {
  CLS_SERVER_SETTINGS st = Settings(2);
  CLS_SERVER* s = CLS_SERVER_INIT(&st, OwnerData, nullptr, nullptr, nullptr, &serverOwner);
  ASSERT_NE(s, nullptr);
  servers.push_back(s);
  EXPECT_EQ(st.keepAlive, 60);
  EXPECT_EQ(s->settings.keepAlive, 60);
  EXPECT_GT(st.ipText[0], 0);
  EXPECT_EQ(MEM_LLD_COUNT(s->pipes), 2u);
  EXPECT_NE(s->settings.tcpPort, 0);
}

TEST_F(ServerTest, ARunLengthServerMakesItsClientsCompressToo) {
  CLS_SERVER_SETTINGS st = Settings(2);
  st.msgCompression = 1;
  CLS_SERVER* s = Server(st);
  CLS_CLIENT* c = Client(s, 0);
  // Both ends are awaited, since the flags of the server's pipe are checked below as well as the
  // client's.
  ASSERT_TRUE(ServeUntil([&] { return Configured(c) && OpenPipe(s) && (OpenPipe(s)->flags & kCLS_PIPE_F_BATCHING); }));
  // Bits 12 and 13 of the flags hold the coding; the 1 expected here is the msgCompression value
  // the server was given.
  EXPECT_EQ((c->pipe->flags >> 12) & 3, 1u);
  CLS_PIPE* sp = OpenPipe(s);
  EXPECT_EQ((sp->flags >> 12) & 3, 1u);
  EXPECT_EQ(sp->keepAlive, 60u);
  EXPECT_EQ(c->pipe->keepAlive, 60u);
  EXPECT_GE(clientOwner[0].rec.Count(kCLS_PIPE_PEER_CONFIG), 1);
  std::vector<u8> zeros(1000, 0);
  ASSERT_TRUE(CLS_CLIENT_SEND(c, zeros.data(), FOURCC("big "), 1000));
  ASSERT_TRUE(ServeUntil([&] { return !serverOwner.got.empty(); }));
  EXPECT_EQ(serverOwner.got[0].data, zeros);
  // The message came out as 1000 bytes, yet this count stays below 1000, which shows that the
  // client really sent it compressed.
  EXPECT_GT(sp->stats[kCLS_STAT_CODED_IN_BEFORE], 0u);
  EXPECT_LT(sp->stats[kCLS_STAT_CODED_IN_BEFORE], 1000u);
}

TEST_F(ServerTest, SendsReachOnePipeOfTheServerOrEveryOpenOne) {
  CLS_SERVER* s = Server(Settings(3));
  CLS_SERVER* other = Server(Settings(1));
  EXPECT_FALSE(CLS_SERVER_SEND_EXTENDED(s, nullptr, "x", FOURCC("all "), 1, 0, 0, nullptr));  // none open
  CLS_CLIENT* c1 = Client(s, 0);
  CLS_CLIENT* c2 = Client(s, 1);
  // OpenPipe with 1 asks for a second open pipe, so the sends to all below have two receivers.
  ASSERT_TRUE(ServeUntil([&] { return Configured(c1) && Configured(c2) && OpenPipe(s, 1); }));
  CLS_PIPE* p = OpenPipe(s);
  // The pipe belongs to s, so a send through the other server must fail. The order checks below
  // would also show the message if it had slipped through.
  EXPECT_FALSE(CLS_SERVER_SEND(other, p, "x", FOURCC("one "), 1));
  EXPECT_TRUE(CLS_SERVER_SEND_EXTENDED(s, nullptr, "x", FOURCC("all "), 1, 0, 0, nullptr));
  EXPECT_TRUE(CLS_SERVER_BROADCAST(s, "y", FOURCC("bcst"), 1));
  ASSERT_TRUE(ServeUntil([&] { return clientOwner[0].got.size() >= 2 && clientOwner[1].got.size() >= 2; }));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(clientOwner[i].got[0].code, FOURCC("all "));
    EXPECT_EQ(clientOwner[i].got[1].code, FOURCC("bcst"));
  }
}

// A server on one local address takes connections there and nowhere else on its port.
TEST_F(ServerTest, AServerOnOneAddressTakesNoConnectionOnAnother) {
  constexpr u32 kSecondLoopback = 0x7F000002;
  CLS_SERVER_SETTINGS st = Settings(2);
  CLS_SERVER* s = CLS_SERVER_INIT_ON(&st, kSecondLoopback, OwnerData, nullptr, OwnerStatus, nullptr, &serverOwner);
  ASSERT_NE(s, nullptr);
  servers.push_back(s);
  const u16 port = u16(s->settings.tcpPort);
  ASSERT_NE(port, 0);
  // Returns 0 or the errno of a blocking connect. Success only means the kernel completed the
  // connection, so the test then waits until the server has an open pipe for it.
  auto dial = [&](u32 ip) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    rawSockets.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  };
  EXPECT_EQ(dial(INADDR_LOOPBACK), ECONNREFUSED);
  EXPECT_EQ(dial(kSecondLoopback), 0);
  EXPECT_TRUE(ServeUntil([&] { return OpenPipe(s) != nullptr; }));
}

TEST_F(ServerTest, IdlePipesAreVisitedWithinTheBudgetAndTakenInTurn) {
  CLS_SERVER* s = Server(Settings(25));
  ASSERT_EQ(s->idleBudget, 5);
  // No pipe may look as if it had input waiting, so that the position of start depends on the
  // budget alone.
  for (CLS_PIPE* p = s->pipes; p; p = p->next) p->lastCount = 0;
  CLS_SERVER_IDLE(s);
  EXPECT_EQ(s->start, MEM_LLD_GET_Nth(s->pipes, 4));
  CLS_SERVER_IDLE(s);
  // From 4 to 8: the second pass moves start on by four places under a budget of 5.
  EXPECT_EQ(s->start, MEM_LLD_GET_Nth(s->pipes, 8));
}

// Whatever the pool and the round robin's position, input that arrives is served in the next
// pass: the notifier's status marks the pipe.
TEST_F(ServerTest, InputIsServedInTheNextPassWhateverTheRoundRobinsTurn) {
  CLS_SERVER* s = Server(Settings(110));
  CLS_CLIENT* c = Client(s, 0);
  ASSERT_TRUE(ServeUntil([&] { return Configured(c) && OpenPipe(s); }));
  CLS_PIPE* p = OpenPipe(s);
  // Nothing is queued or half sent on either side and the clock sync has been seen, so no leftover
  // handshake traffic can mark the pipe in place of the ping.
  auto quiet = [&] {
    return !p->outputQueue && !p->packetOut && !p->inputList && !c->pipe->outputQueue && !c->pipe->packetOut &&
           clientOwner[0].rec.Count(kCLS_PIPE_CLOCK_SYNC) > 0;
  };
  ASSERT_TRUE(ServeUntil(quiet));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(ServeUntil([&] { return quiet() && p->lastCount == 0; }));
    // Clears an earlier mark, so the one awaited below has to come from this round's ping.
    CLS_PIPE_TAKE_WORK_MARK(p);
    s->start = p->next ? p->next : s->pipes;  // its turn is a whole round away
    serverOwner.got.clear();
    ASSERT_TRUE(CLS_CLIENT_SEND(c, "ping", FOURCC("TEST"), 4));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only the client is idled here. A server pass would consume the ping before the mark could be
    // checked.
    while ((c->pipe->outputQueue || c->pipe->packetOut) && std::chrono::steady_clock::now() < until) {
      CLS_CLIENT_IDLE(c);
      OS_NET_READY_WAIT(1);
    }
    // Only the notifier thread runs meanwhile.
    while (!CLS_PIPE_HAS_WORK_MARK(p) && std::chrono::steady_clock::now() < until) OS_NET_READY_WAIT(1);
    ASSERT_TRUE(CLS_PIPE_HAS_WORK_MARK(p));
    // Exactly one pass: with 110 pipes and start just past this one, the round robin alone would
    // not get back to it in time.
    CLS_SERVER_IDLE(s);
    ASSERT_EQ(serverOwner.got.size(), 1u) << "round " << round;
    EXPECT_EQ(serverOwner.got[0].code, u32(FOURCC("TEST")));
  }
}

}  // namespace
