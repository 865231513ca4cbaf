// The message server against peers that take without giving: connections beyond the pool and in
// bursts, peers that never configure or never finish a packet, a header cut short by a close,
// input and output past their limits, and packets that claim what they cannot hold. Each peer is
// a plain loopback socket driven byte by byte; the server runs in this process on a port of the
// system's choosing.
#include <fcntl.h>

#include <cerrno>
#include <random>

#include "framework/mem_huf.h"
#include "framework/qv_timer.h"
#include "net/cls_client.h"
#include "net/cls_pad_snd.h"
#include "net/cls_pipe_tcp.h"
#include "net/cls_server.h"
#include "pad_fixture.h"

namespace {

class FloodTest : public PadTest {
 protected:
  CLS_SERVER* server = nullptr;
  std::vector<CLS_CLIENT*> clients;
  std::vector<int> peers;

  void TearDown() override {
    for (int fd : peers) close(fd);
    if (server) CLS_SERVER_KILL(server);
    for (CLS_CLIENT* c : clients) {
      c->pipe->flags &= ~u32(kCLS_PIPE_F_OPEN | kCLS_PIPE_F_AUTO_RECONNECT);  // no flush at the end
      CLS_CLIENT_KILL(c);
    }
    PadTest::TearDown();
  }
  static u32 Drop(void*, u32, void* data, u32, CLS_PIPE*) {
    MEM_DISPOSE_PTR(&data);
    return 0;
  }
  void Start(i16 pipes) {
    CLS_SERVER_SETTINGS st{};
    st.transports = kCLS_SERVER_TCPIP;
    st.tcpPipes = pipes;
    server = CLS_SERVER_INIT(&st, Drop, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(server, nullptr);
    ASSERT_NE(server->settings.tcpPort, 0);
  }
  void Serve() {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_SERVER_IDLE(server);
    for (CLS_CLIENT* c : clients) CLS_CLIENT_IDLE(c);
  }
  template <typename F>
  bool ServeUntil(F cond, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Serve();
      OS_NET_READY_WAIT(1);
    }
    return true;
  }
  // A plain connection to the server; non-blocking when asked (its connect may still be going on).
  int Peer(bool nonBlocking = false) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (nonBlocking) fcntl(fd, F_SETFL, O_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u16(server->settings.tcpPort));
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    EXPECT_TRUE(rc == 0 || (nonBlocking && errno == EINPROGRESS));
    peers.push_back(fd);
    return fd;
  }
  static void Write(int fd, const std::vector<u8>& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // What a peer has been sent so far; -1 once the server closed or reset it.
  static long Received(int fd) {
    u8 buf[65536];
    long total = 0;
    while (true) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        total += n;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
      return total;
    }
  }
  u32 OpenPipes() const {
    u32 n = 0;
    for (CLS_PIPE* p = server->pipes; p; p = p->next) n += CLS_PIPE_IS_OPEN(p);
    return n;
  }
  CLS_PIPE* OpenPipe() const {
    for (CLS_PIPE* p = server->pipes; p; p = p->next)
      if (CLS_PIPE_IS_OPEN(p)) return p;
    return nullptr;
  }
  // A message client that has finished its handshake.
  CLS_CLIENT* Configured() {
    CLS_CLIENT* c = CLS_CLIENT_INIT(Drop, nullptr, nullptr, nullptr);
    clients.push_back(c);
    CLS_ADR a = Loopback(u16(server->settings.tcpPort));
    EXPECT_TRUE(CLS_CLIENT_OPEN(c, &a));
    EXPECT_TRUE(ServeUntil([&] { return c->pipe && (c->pipe->flags & kCLS_PIPE_F_BATCHING); }));
    return c;
  }
  int Count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  // A configuration record as a peer sends it, with the largest packet it claims.
  static std::vector<u8> Config(u32 maxPacket) {
    std::vector<u8> c(40, 0);
    c[1] = 5;
    for (int i = 0; i < 4; ++i) c[24 + i] = u8(maxPacket >> (24 - 8 * i));
    return Raw(kCLS_CONFIG_CODE, kCLS_PAD_F_CONFIG, 40, 40, 1, 1, c);
  }
};

TEST_F(FloodTest, ConnectionsBeyondThePoolAreRefusedWithOneLineASecond) {
  Start(2);
  int a = Peer(), b = Peer();
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 2; }));
  Logged();
  std::vector<int> refused;
  for (int i = 0; i < 5; ++i) refused.push_back(Peer());
  ASSERT_TRUE(ServeUntil([&] {
    for (int fd : refused)
      if (Received(fd) != -1) return false;
    return true;
  }));
  auto lines = Logged();
  ASSERT_EQ(Count(lines, "TCP connection refused, every pipe is taken"), 1);
  sockaddr_in first{};
  socklen_t n = sizeof first;
  getsockname(refused[0], reinterpret_cast<sockaddr*>(&first), &n);
  EXPECT_EQ(Count(lines, "peer 127.0.0.1:" + std::to_string(ntohs(first.sin_port))), 1);
  // Once the second is over, the others are counted in one more line.
  Advance(2);
  Serve();
  lines = Logged();
  EXPECT_EQ(Count(lines, "TCP connection refused, every pipe is taken"), 1);
  EXPECT_EQ(Count(lines, "4 more since the last line"), 1);
  EXPECT_NE(Received(a), -1);
  EXPECT_NE(Received(b), -1);
}

TEST_F(FloodTest, ABurstOfFiveHundredIsServedOrRefusedAtOnce) {
  Start(25);
  std::vector<int> burst;
  for (int i = 0; i < 500; ++i) burst.push_back(Peer(true));
  // Every connection is either greeted (the server's poll and configuration) or reset: none is
  // left in the kernel's queue waiting for a retry of its handshake.
  int greeted = 0, reset = 0;
  ASSERT_TRUE(ServeUntil(
      [&] {
        greeted = reset = 0;
        for (int fd : burst) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, 0) <= 0) continue;
          u8 byte;
          ssize_t r = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          (r > 0 ? greeted : reset) += 1;
        }
        return greeted + reset == 500;
      },
      5));
  EXPECT_EQ(greeted, 25);
}

TEST_F(FloodTest, APeerWithoutItsConfigurationIsClosedAfterTenSecondsAndAConfiguredOneStays) {
  Start(3);
  CLS_CLIENT* good = Configured();
  int silent = Peer();
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 2; }));
  Logged();
  Advance(9);
  for (int i = 0; i < 20; ++i) Serve();
  EXPECT_NE(Received(silent), -1);
  Advance(2);
  ASSERT_TRUE(ServeUntil([&] { return Received(silent) == -1; }));
  EXPECT_EQ(Count(Logged(), "[Server] No configuration from the peer in time, connection closed"), 1);
  EXPECT_TRUE(CLS_CLIENT_IS_ONLINE(good));
  EXPECT_EQ(OpenPipes(), 1u);
}

// Three peers trickling a byte a second into a pool of three: they are gone after ten seconds and
// a real client gets in.
TEST_F(FloodTest, TricklingPeersNoLongerShutOtherClientsOut) {
  Start(3);
  std::vector<int> slow = {Peer(), Peer(), Peer()};
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 3; }));
  const std::vector<u8> header = Raw(1, 0, 100, 100, 1, 1, {});
  for (size_t second = 0; second < 11; ++second) {
    for (int fd : slow) send(fd, &header[second], 1, MSG_NOSIGNAL);
    Advance(1);
    for (int i = 0; i < 5; ++i) Serve();
  }
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 0; }));
  EXPECT_EQ(Count(Logged(), "[Server] No configuration from the peer in time, connection closed"), 3);
  // Their pipes are free once the close has had its time for the peers' release.
  Advance(4);
  for (int i = 0; i < 10; ++i) Serve();
  CLS_CLIENT* c = Configured();
  EXPECT_TRUE(CLS_CLIENT_IS_ONLINE(c));
}

TEST_F(FloodTest, AConfiguredPeerThatNeverFinishesAPacketIsClosedAfterItsKeepAlive) {
  Start(2);
  CLS_CLIENT* c = Configured();
  CLS_PIPE* p = OpenPipe();
  ASSERT_NE(p, nullptr);
  Logged();
  // Half a header straight onto the client's socket, and the client's own side stays quiet.
  const std::vector<u8> header = Raw(1, 0, 100, 100, 1, 1, {});
  int fd = static_cast<CLS_PIPE_XPORT*>(c->pipe->xport)->peer->endpoint;
  Write(fd, std::vector<u8>(header.begin(), header.begin() + 20));
  auto serveServer = [&] {
    _QV_CORE_YIELD_TO_CORE(0);
    CLS_SERVER_IDLE(server);
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!p->partialInput && std::chrono::steady_clock::now() < until) {
    serveServer();
    OS_NET_READY_WAIT(1);
  }
  ASSERT_TRUE(p->partialInput);
  Advance(59);
  for (int i = 0; i < 20; ++i) serveServer();
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(p));
  Advance(2);
  for (int i = 0; i < 20 && CLS_PIPE_IS_OPEN(p); ++i) serveServer();
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(p));
  auto lines = Logged();
  EXPECT_EQ(Count(lines, "[Server] No whole packet from the peer for its keep-alive period, connection closed"), 1);
  EXPECT_EQ(Count(lines, "peer 127.0.0.1"), 1);
}

TEST_F(FloodTest, LessThanAHeaderAndACloseFreesThePipeAtOnce) {
  Start(1);
  int fd = Peer();
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 1; }));
  const std::vector<u8> header = Raw(1, 0, 100, 100, 1, 1, {});
  Write(fd, std::vector<u8>(header.begin(), header.begin() + 10));
  shutdown(fd, SHUT_WR);
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 0; }, 5));
  // And the pipe takes the next connection.
  Peer();
  EXPECT_TRUE(ServeUntil([&] { return OpenPipes() == 1; }, 5));
}

// A million one-byte chunks announced: what waits for reassembly stays under the limit, and the
// server drops it as after a bad header, with a line.
TEST_F(FloodTest, InputWaitingForReassemblyStopsAtItsLimit) {
  Start(1);
  int fd = Peer();
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 1; }));
  CLS_PIPE* p = OpenPipe();
  ASSERT_EQ(p->inputLimit, kCLS_SERVER_SLACK + kCLS_SERVER_MAX_MESSAGE);
  Logged();
  std::vector<u8> burst;
  u32 highest = 0;
  for (u32 index = 1; index <= 30000; ++index) {
    std::vector<u8> one = Raw(FOURCC("flod"), 0, 1000000, 1, 1000000, index, {u8(index)});
    burst.insert(burst.end(), one.begin(), one.end());
    if (burst.size() > 60000 || index == 30000) {
      Write(fd, burst);
      burst.clear();
      for (int i = 0; i < 50; ++i) {
        Serve();
        highest = std::max(highest, p->inputBytes);
      }
    }
  }
  ASSERT_TRUE(ServeUntil([&] { return Received(fd) >= 0 && p->lastCount == 0; }));
  EXPECT_LE(highest, p->inputLimit);
  auto lines = Logged();
  EXPECT_GE(Count(lines, "PAD Input error, too much input waiting"), 1);
  EXPECT_GE(Count(lines, "peer 127.0.0.1"), 1);
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(p));
}

TEST_F(FloodTest, OutputAPeerDoesNotReadIsCappedAndThePeerClosed) {
  OS_NET_SET_TEST_SEND_BUFFER(4096);
  Start(1);
  int fd = Peer();
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 1; }));
  CLS_PIPE* p = OpenPipe();
  Logged();
  std::vector<u8> block(8000, 7);
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    refused = !CLS_SERVER_SEND(server, p, block.data(), FOURCC("big "), u32(block.size()));
    EXPECT_LE(p->outputBytes, p->outputLimit);
    Serve();
  }
  EXPECT_TRUE(refused);
  ASSERT_TRUE(ServeUntil([&] { return !CLS_PIPE_IS_OPEN(p); }, 5));
  EXPECT_EQ(Count(Logged(), "[Server] Output the peer does not read passed its limit, connection closed"), 1);
}

// Claims no pipe can hold: each is refused with a line that names the peer, and the pipe goes on.
TEST_F(FloodTest, PacketsThatClaimTooMuchAreRefusedWithALineNamingThePeer) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    const char* line;
  };
  // A Huffman stream cut after its header: its first entry is missing.
  std::vector<u8> text(500, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = u8('a' + i % 7);
  void* coded = nullptr;
  u32 codedSize = 0;
  ASSERT_EQ(MEM_HUF_ENCODE(text.data(), u32(text.size()), &coded, &codedSize), kMEM_CODEC_DONE);
  std::vector<u8> cut(static_cast<u8*>(coded), static_cast<u8*>(coded) + 10);
  MEM_DISPOSE_PTR(&coded);
  const Case cases[] = {
      {"a count of 0xFFFFFFFF", Raw(FOURCC("cnt "), 0, 100, 100, 0xFFFFFFFF, 1, std::vector<u8>(100, 1)),
       "PAD Input error (Missed data)"},
      {"a message larger than the server takes", Raw(FOURCC("huge"), 0, 0x7FFFFFFF, 100, 1u << 24, 1, std::vector<u8>(100, 1)),
       "PAD Input error (Missed data)"},
      {"Huffman data that does not decode", Raw(FOURCC("huf "), kCLS_PAD_F_HUFFMAN, 10, 10, 1, 1, cut),
       "PAD Input error, message does not decode"},
      {"a configuration claiming 4 GB packets", Config(0xFFFFFFFF), "PAD Input error, configuration refused"},
  };
  Start(1);
  int fd = Peer();
  ASSERT_TRUE(ServeUntil([&] { return OpenPipes() == 1; }));
  CLS_PIPE* p = OpenPipe();
  for (const Case& c : cases) {
    Logged();
    Write(fd, c.bytes);
    ASSERT_TRUE(ServeUntil([&] {
      for (const auto& l : lines)
        if (l.find(c.line) != std::string::npos) return true;
      Drain();
      return false;
    }, 5)) << c.what;
    auto got = Logged();
    bool named = false;
    for (const auto& l : got) named |= l.find(c.line) != std::string::npos && l.find("peer 127.0.0.1") != std::string::npos;
    EXPECT_TRUE(named) << c.what;
    EXPECT_TRUE(CLS_PIPE_IS_OPEN(p)) << c.what;
    EXPECT_EQ(p->maxPacket, 8192u) << c.what;
  }
}

}  // namespace
