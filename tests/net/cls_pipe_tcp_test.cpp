// TCP pipes and listeners over loopback: accepting, statuses, whole transfers, refusal when every
// listening pipe is busy, closes by either side, reconnection on the test clock, failed connects,
// a port taken by another process, and partial writes.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <numeric>

#include "net/cls_pipe_tcp.h"
#include "net_fixture.h"

namespace {

std::vector<u8> Pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8(i * 131 + seed);
  return v;
}

class TcpPipeTest : public NetTest {
 protected:
  CLS_EAR* ear = nullptr;
  Recorder server1, server2, client;
  CLS_PIPE* s1 = nullptr;
  CLS_PIPE* s2 = nullptr;

  void Serve() {
    ear = Listen();
    ASSERT_NE(ear, nullptr);
    s1 = ListeningPipe(ear, &server1);
    s2 = ListeningPipe(ear, &server2);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
  }
  CLS_PIPE* Connect(Recorder* r, u32 extraFlags = 0) {
    CLS_ADR a = Loopback(ear->port);
    CLS_PIPE* p = CLS_PIPE_NEW_AND_OPEN(&pipes, RecordStatus, r, &a);
    if (p) p->flags |= extraFlags;
    return p;
  }
  // Reads what the pipe has until `want` bytes came, pumping meanwhile.
  std::vector<u8> ReadAll(CLS_PIPE* p, size_t want) {
    std::vector<u8> got;
    PumpUntil([&] {
      u16 n = 0;
      if (CLS_PIPE_COUNT(p, &n) && n) {
        std::vector<u8> buf(n);
        if (CLS_PIPE_READ(p, buf.data(), &n)) got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      return got.size() >= want;
    });
    return got;
  }
};

TEST_F(TcpPipeTest, ListenerAcceptsAClientAndBytesArriveWhole) {
  Serve();
  EXPECT_EQ(gBoundEvents, 1);
  CLS_PIPE* c = Connect(&client);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(client.statuses, std::vector<i16>{kCLS_PIPE_OPENED});
  ASSERT_TRUE(PumpUntil([&] { return server1.Count(kCLS_PIPE_OPENED) + server2.Count(kCLS_PIPE_OPENED) == 1; }));
  CLS_PIPE* s = server1.Count(kCLS_PIPE_OPENED) ? s1 : s2;
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(s));

  u32 peer = 0;
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(s, 8, &peer));
  EXPECT_EQ(peer, 0x7F000001u);
  Str255 text;
  ASSERT_TRUE(CLS_PIPE_GET_PROPERTY(c, 7, text));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]),
            "127.0.0.1:" + std::to_string(ear->port) + " (TCP/IP)");

  auto data = Pattern(20000, 7);
  ASSERT_TRUE(CLS_PIPE_WRITE_SYNC(c, data.data(), u16(data.size())));
  EXPECT_TRUE(CLS_PIPE_IS_WRITE_DONE(c));
  EXPECT_EQ(client.Count(kCLS_PIPE_WRITE_COMPLETE), 1);
  Recorder& sr = s == s1 ? server1 : server2;
  ASSERT_TRUE(PumpUntil([&] { return sr.Count(kCLS_PIPE_INPUT) >= 1; }));
  EXPECT_EQ(ReadAll(s, data.size()), data);

  auto back = Pattern(300, 9);
  ASSERT_TRUE(CLS_PIPE_WRITE_SYNC(s, back.data(), u16(back.size())));
  EXPECT_EQ(ReadAll(c, back.size()), back);
}

// The transport reads ahead into a buffer of its own: counts and reads must still add up to the
// stream, byte for byte, whatever the pieces, and bytes left in the buffer must stay readable
// after the sender has gone.
TEST_F(TcpPipeTest, ReadAheadKeepsEveryByteInOrderWhateverThePiecesAndAfterThePeersRelease) {
  Serve();
  int raw = socket(AF_INET, SOCK_STREAM, 0);
  rawSockets.push_back(raw);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ear->port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(s1) || CLS_PIPE_IS_OPEN(s2); }));
  CLS_PIPE* s = CLS_PIPE_IS_OPEN(s1) ? s1 : s2;
  Recorder& sr = s == s1 ? server1 : server2;
  const auto data = Pattern(30 + 20000, 3);
  std::vector<u8> got;
  auto read = [&](u16 n) {
    std::vector<u8> buf(n);
    if (CLS_PIPE_READ(s, buf.data(), &n)) got.insert(got.end(), buf.begin(), buf.begin() + n);
    return n;
  };

  // 30 bytes: counted whole, read as 10, then the 20 left are counted again without new input.
  ASSERT_EQ(send(raw, data.data(), 30, 0), 30);
  u16 count = 0;
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_COUNT(s, &count) && count == 30; }));
  EXPECT_EQ(read(10), 10);
  ASSERT_TRUE(CLS_PIPE_COUNT(s, &count));
  EXPECT_EQ(count, 20);
  EXPECT_EQ(read(5), 5);
  Pump();
  ASSERT_TRUE(CLS_PIPE_COUNT(s, &count));
  EXPECT_EQ(count, 15);

  // More than the buffer holds, then a read asking past what is held: the held bytes come
  // first, then the socket's, in order.
  ASSERT_EQ(send(raw, data.data() + 30, 20000, 0), 20000);
  ASSERT_TRUE(PumpUntil([&] { return sr.Count(kCLS_PIPE_INPUT) >= 1; }));
  EXPECT_GE(read(4000), 15);
  ASSERT_TRUE(PumpUntil([&] {
    if (CLS_PIPE_COUNT(s, &count) && count) read(u16(count > 7 ? count - 7 : count));  // leaves some held
    return got.size() >= data.size();
  }));
  EXPECT_EQ(got, data);
  ASSERT_TRUE(CLS_PIPE_COUNT(s, &count));
  EXPECT_EQ(count, 0);

  // Bytes the peer sent just before its release are read before the close is reported.
  const auto last = Pattern(100, 11);
  ASSERT_EQ(send(raw, last.data(), last.size(), 0), ssize_t(last.size()));
  ASSERT_EQ(shutdown(raw, SHUT_WR), 0);
  got.clear();
  ASSERT_TRUE(PumpUntil([&] {
    if (CLS_PIPE_COUNT(s, &count) && count) read(count > 40 ? 40 : count);
    return got.size() >= last.size();
  }));
  EXPECT_EQ(got, last);
  ASSERT_TRUE(PumpUntil([&] { return !CLS_PIPE_IS_OPEN(s); }));
}

TEST_F(TcpPipeTest, AConnectionBeyondTheListeningPipesIsRefusedAtOnce) {
  Serve();
  CLS_PIPE* c1 = Connect(&client);
  Recorder other;
  CLS_PIPE* c2 = Connect(&other);
  ASSERT_TRUE(c1 && c2);
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(s1) && CLS_PIPE_IS_OPEN(s2); }));

  int raw = socket(AF_INET, SOCK_STREAM, 0);
  rawSockets.push_back(raw);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ear->port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // the kernel's backlog
  ASSERT_TRUE(PumpUntil([&] { return Readable(raw); }));
  char b;
  EXPECT_LE(recv(raw, &b, 1, 0), 0);  // reset or end: refused, not queued
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(s1) && CLS_PIPE_IS_OPEN(s2) && CLS_PIPE_IS_OPEN(c1) && CLS_PIPE_IS_OPEN(c2));
}

TEST_F(TcpPipeTest, AnOwnersCloseReportsClosedAtOnceAndNeverReconnects) {
  Serve();
  CLS_PIPE* c = Connect(&client, kCLS_PIPE_F_AUTO_RECONNECT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(CLS_PIPE_CLOSE(c));
  EXPECT_EQ(client.statuses, (std::vector<i16>{kCLS_PIPE_OPENED, kCLS_PIPE_CLOSED}));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(c));
  EXPECT_TRUE(c->flags & kCLS_PIPE_F_AUTO_RECONNECT);  // kept for a later break
  ASSERT_TRUE(PumpUntil([&] { return server1.Count(kCLS_PIPE_CLOSED) + server2.Count(kCLS_PIPE_CLOSED) == 1; }));
  Advance(30);
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(client.statuses.size(), 2u);
}

TEST_F(TcpPipeTest, APeerDropBreaksAnAutoReconnectPipeWhichReopensTenSecondsLater) {
  Serve();
  CLS_PIPE* c = Connect(&client, kCLS_PIPE_F_AUTO_RECONNECT);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(s1) || CLS_PIPE_IS_OPEN(s2); }));
  CLS_PIPE* s = CLS_PIPE_IS_OPEN(s1) ? s1 : s2;
  ASSERT_TRUE(CLS_PIPE_CLOSE(s));
  ASSERT_TRUE(PumpUntil([&] { return client.Count(kCLS_PIPE_BROKEN) == 1; }));
  EXPECT_EQ(client.Count(kCLS_PIPE_CLOSED), 0);
  EXPECT_TRUE(c->flags & kCLS_PIPE_F_BROKEN);

  Advance(9);
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(client.Count(kCLS_PIPE_REOPENED), 0);  // not before ten seconds
  Advance(1);
  ASSERT_TRUE(PumpUntil([&] { return client.Count(kCLS_PIPE_REOPENED) == 1; }));
  EXPECT_EQ(client.statuses, (std::vector<i16>{kCLS_PIPE_OPENED, kCLS_PIPE_BROKEN, kCLS_PIPE_REOPENED}));
  EXPECT_FALSE(c->flags & kCLS_PIPE_F_BROKEN);
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(s1) || CLS_PIPE_IS_OPEN(s2); }));
}

TEST_F(TcpPipeTest, ConnectingWhereNobodyListensFails) {
  u16 port = 0;
  RawBound(false, &port);  // bound, not listening: the port stays ours and refuses
  CLS_ADR a = Loopback(port);
  EXPECT_EQ(CLS_PIPE_NEW_AND_OPEN(&pipes, RecordStatus, &client, &a), nullptr);
  EXPECT_EQ(pipes, nullptr);

  Recorder r;
  CLS_PIPE* p = CLS_PIPE_NEW(&pipes, kCLS_PIPE_TCPIP, RecordStatus, &r, 0, 0);
  ASSERT_TRUE(CLS_PIPE_OPEN_ASYNC(p, &a));
  ASSERT_TRUE(PumpUntil([&] { return r.Count(kCLS_PIPE_CONNECT_FAILED) == 1; }));
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(p));
  EXPECT_FALSE(p->flags & kCLS_PIPE_F_OPENING);
  EXPECT_LT(static_cast<CLS_PIPE_XPORT*>(p->xport)->openState, 0);
}

TEST_F(TcpPipeTest, APortTakenElsewhereIsRetriedTwelveTimesThenLogged) {
  u16 port = 0;
  RawBound(true, &port);
  CLS_EAR* e = CLS_EAR_NEW(&ears, EarHook, kCLS_PIPE_TCPIP, nullptr, nullptr, this, i16(port), 5);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->listener, nullptr);
  const char* text = "TCP/IP Port is in use by another process";
  for (int retry = 1; retry <= 12; ++retry) {
    Pump();
    EXPECT_EQ(e->listener->bindRetries, u32(retry));
    EXPECT_FALSE(WasLogged(text)) << retry;
    Advance(4);
    Pump();
    EXPECT_EQ(e->listener->bindRetries, u32(retry));  // 5 s apart, not sooner
    Advance(1);
  }
  Pump();
  EXPECT_TRUE(WasLogged(text));
  Advance(60);
  Pump();
  EXPECT_EQ(e->listener->bindRetries, 12u);
  EXPECT_EQ(e->port, 0);
  EXPECT_EQ(gBoundEvents, 0);
}

class PartialWriteTest : public TcpPipeTest {
 protected:
  int server = -1;
  CLS_PIPE* c = nullptr;
  std::vector<u8> data = Pattern(60000, 3);

  void SetUp() override {
    TcpPipeTest::SetUp();
    u16 port = 0;
    int listener = RawBound(true, &port, 4096);
    OS_NET_SET_TEST_SEND_BUFFER(4096);
    CLS_ADR a = Loopback(port);
    c = CLS_PIPE_NEW_AND_OPEN(&pipes, RecordStatus, &client, &a);
    ASSERT_NE(c, nullptr);
    server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    rawSockets.push_back(server);
  }
  // Reads from the plain peer until `want` bytes or its end, pumping the pipes meanwhile.
  std::vector<u8> Drain(size_t want) {
    std::vector<u8> got;
    PumpUntil([&] {
      u8 buf[8192];
      while (Readable(server)) {
        ssize_t n = recv(server, buf, sizeof buf, 0);
        if (n <= 0) return true;
        got.insert(got.end(), buf, buf + n);
      }
      return got.size() >= want;
    });
    return got;
  }
};

TEST_F(PartialWriteTest, APartialWriteAnswersThePartTakenAndCompletesWhenEveryByteHasGone) {
  std::vector<u8> caller = data;
  u16 n = u16(caller.size());
  ASSERT_TRUE(CLS_PIPE_WRITE(c, caller.data(), &n));
  ASSERT_GT(n, 0);
  ASSERT_LT(n, 60000);  // the peer reads nothing yet
  // The caller's buffer is free once the call returns: the rest goes from the pipe's own copy.
  std::fill(caller.begin(), caller.end(), 0xEE);
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(client.Count(kCLS_PIPE_WRITE_COMPLETE), 0);
  EXPECT_FALSE(CLS_PIPE_IS_WRITE_DONE(c));
  u16 more = 10;
  EXPECT_FALSE(CLS_PIPE_WRITE(c, caller.data(), &more));  // one write at a time

  EXPECT_EQ(Drain(data.size()), data);
  ASSERT_TRUE(PumpUntil([&] { return client.Count(kCLS_PIPE_WRITE_COMPLETE) == 1; }));
  EXPECT_TRUE(CLS_PIPE_IS_WRITE_DONE(c));
}

TEST_F(PartialWriteTest, NothingOfAWriteIsSentAfterTheOwnerCloses) {
  u16 n = u16(data.size());
  ASSERT_TRUE(CLS_PIPE_WRITE(c, data.data(), &n));
  ASSERT_LT(n, 60000);
  ASSERT_TRUE(CLS_PIPE_CLOSE(c));
  EXPECT_EQ(client.statuses.back(), kCLS_PIPE_CLOSED);
  auto got = Drain(data.size());
  EXPECT_EQ(got.size(), size_t(n));  // the part taken, then the end of the stream
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  EXPECT_EQ(client.Count(kCLS_PIPE_WRITE_COMPLETE), 0);
}

}  // namespace
