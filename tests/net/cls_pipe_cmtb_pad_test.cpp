// Packets over serial lines end to end: two pseudo-terminal ports joined by a null-modem cable
// that the test plays (it copies each far end's bytes to the other and keeps what crossed), so the
// packet layer, the serial pipes and the serial connections run exactly as over a real line.
// Messages small and chunked, plain and run-length coded, both ways; the message server and client
// shaking hands over the line; and a line lost while half a message has arrived.
#include <gtest/gtest.h>

#include "framework/mem.h"
#include "net/cls_client.h"
#include "net/cls_pad.h"
#include "net/cls_pipe_cmtb.h"
#include "net/cls_server.h"
#include "serial_fixture.h"

namespace {

struct Got {
  u32 code;
  std::vector<u8> data;
  bool null;
};

u32 Collect(void* refcon, u32 code, void* data, u32 size, CLS_PIPE*) {
  auto* v = static_cast<std::vector<Got>*>(refcon);
  const u8* b = static_cast<const u8*>(data);
  v->push_back(Got{code, b ? std::vector<u8>(b, b + size) : std::vector<u8>(), data == nullptr});
  MEM_DISPOSE_PTR(&data);
  return 0;
}

u32 Get32(const std::string& s, size_t at) {
  return u32(u8(s[at])) << 24 | u32(u8(s[at + 1])) << 16 | u32(u8(s[at + 2])) << 8 | u32(u8(s[at + 3]));
}

struct WireHeader {
  u32 magic, code, flags, total, chunk, count, index;
};

// The packets of a byte stream as a peer would read them (every packet here has a header).
std::vector<WireHeader> Packets(const std::string& s) {
  std::vector<WireHeader> out;
  size_t at = 0;
  while (at + kCLS_PAD_HEADER <= s.size()) {
    WireHeader h{Get32(s, at + 16), Get32(s, at + 20), Get32(s, at + 24), Get32(s, at + 28),
                 Get32(s, at + 32), Get32(s, at + 36), Get32(s, at + 40)};
    out.push_back(h);
    if (h.magic != kCLS_PAD_MAGIC) break;
    at += kCLS_PAD_HEADER + h.chunk;
  }
  return out;
}

std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// A message-server or message-client owner: what its hooks were given.
struct Owner {
  std::vector<Got> got;
  Recorder rec;
};
u32 OwnerData(void* refcon, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  return Collect(&static_cast<Owner*>(refcon)->got, code, data, size, pipe);
}
void OwnerStatus(CLS_PIPE* pipe, i16 status, void* refcon) { RecordStatus(pipe, status, &static_cast<Owner*>(refcon)->rec); }

std::vector<u8> Runs(size_t n) {  // shrinks under run-length coding
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8((i / 9) * 37);
  return v;
}
std::vector<u8> Noise(size_t n) {  // does not
  std::vector<u8> v(n);
  u32 x = 0x9E3779B9;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    v[i] = u8(x >> 16);
  }
  return v;
}

}  // namespace

class SerialPadTest : public SerialTest {
 protected:
  // What crossed the cable each way; letThroughToB caps the bytes passed on to port 1 (the rest
  // waits in heldForB).
  std::string aToB, bToA;
  std::string heldForB;
  size_t letThroughToB = SIZE_MAX;
  Recorder ra, rb;
  std::vector<Got> gotA, gotB;

  // One turn of the cable: whatever each far end has is copied to the other one.
  void Cable() {
    char buf[4096];
    for (;;) {
      const ssize_t n = far[0] >= 0 ? read(far[0], buf, sizeof buf) : -1;
      if (n <= 0) break;
      aToB.append(buf, size_t(n));
      heldForB.append(buf, size_t(n));
    }
    const size_t sent = aToB.size() - heldForB.size();
    size_t allow = letThroughToB > sent ? letThroughToB - sent : 0;
    if (allow > heldForB.size()) allow = heldForB.size();
    if (allow && far[1] >= 0) {
      const ssize_t w = write(far[1], heldForB.data(), allow);
      if (w > 0) heldForB.erase(0, size_t(w));
    }
    for (;;) {
      const ssize_t n = far[1] >= 0 ? read(far[1], buf, sizeof buf) : -1;
      if (n <= 0) break;
      bToA.append(buf, size_t(n));
      if (far[0] >= 0) WriteFar(far[0], std::string(buf, size_t(n)));
    }
  }

  CLS_ADR Address(const char* port) {
    CLS_ADR adr;
    CLS_ADR_INIT(&adr);
    adr.kind = kCLS_ADR_SERIAL;
    adr.resolved = 1;
    SetP(adr.serialName, port);
    return adr;
  }

  // A calling pipe on port 0 and a listening pipe on port 1; the caller's first message makes the
  // listener take the call.
  void Connect(CLS_PIPE** a, CLS_PIPE** b, u16 packetSize, u32 coding) {
    Port(0)->packetSize = packetSize;
    Port(1)->packetSize = packetSize;
    *b = CLS_PIPE_NEW(&pipes, kCLS_PIPE_SERIAL, RecordStatus, &rb, 1, 1);
    *a = CLS_PIPE_NEW(&pipes, kCLS_PIPE_SERIAL, RecordStatus, &ra, 0, 0);
    ASSERT_NE(*a, nullptr);
    ASSERT_NE(*b, nullptr);
    CLS_ADR adr = Address("ttyT0");
    ASSERT_TRUE(CLS_PIPE_OPEN(*a, &adr));
    (*a)->flags |= coding;
    ASSERT_TRUE(Send(*a, FOURCC("HELO"), {}));
    ASSERT_TRUE(Until({*a, *b}, [&] { return gotB.size() == 1; }));
    ASSERT_TRUE(CLS_PIPE_IS_OPEN(*b));
    (*b)->flags |= coding;
    EXPECT_EQ((*b)->maxPacket, packetSize);
    gotB.clear();
    aToB.clear();
  }

  static bool Send(CLS_PIPE* p, u32 code, const std::vector<u8>& data) {
    return CLS_PAD_MAKE(&p->outputQueue, p, data.empty() ? nullptr : data.data(), u32(data.size()), code,
                        u16(p->maxPacket), 0);
  }

  // Service passes over the given pipes (cable, pipe idles, packet passes) until the condition
  // holds or 20 s have gone by.
  template <typename F>
  bool Until(std::initializer_list<CLS_PIPE*> ps, F cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Cable();
      _QV_CORE_YIELD_TO_CORE(0);
      for (CLS_PIPE* p : ps) {
        CLS_PIPE_IDLE(p);
        CLS_PROCESS_PIPE_PACKETS(p, Collect, nullptr, p->refcon == &ra ? &gotA : &gotB);
      }
      pollfd fds[2] = {{far[0], POLLIN, 0}, {far[1], POLLIN, 0}};
      poll(fds, 2, 1);
    }
    return true;
  }
};

TEST_F(SerialPadTest, MessagesCrossTheLineWholeInBothDirections) {
  constexpr u16 kPacket = 300;  // 256 payload bytes a packet
  struct Case {
    const char* what;
    std::vector<u8> data;
    bool rle;
    u32 packets;   // on the wire, 0: more than one
    bool coded;    // flag 0x80 on the wire
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, 1, false},
      {"small", Noise(10), false, 1, false},
      {"exactly one packet", Noise(256), false, 1, false},
      {"one byte more", Noise(257), false, 2, false},
      {"large", Noise(5000), false, 20, false},
      {"small, too short to code", Runs(12), true, 1, false},
      {"large, coded", Runs(5000), true, 0, true},
      {"large, does not shrink", Noise(3000), true, 12, false},
  };
  CLS_PIPE *a = nullptr, *b = nullptr;
  Connect(&a, &b, kPacket, 0);
  for (u32 coding : {0u, 0x1000u}) {
    SCOPED_TRACE(coding ? "run-length" : "plain");
    for (CLS_PIPE* p : {a, b}) p->flags = (p->flags & ~u32(kCLS_PIPE_F_MSG_COMPRESS)) | coding;
    for (const Case& c : cases) {
      if (c.rle != (coding != 0)) continue;
      SCOPED_TRACE(c.what);
      for (int dir = 0; dir < 2; ++dir) {
        CLS_PIPE* from = dir ? b : a;
        std::vector<Got>& got = dir ? gotA : gotB;
        std::string& wire = dir ? bToA : aToB;
        got.clear();
        wire.clear();
        ASSERT_TRUE(Send(from, FOURCC("MSG "), c.data));
        ASSERT_TRUE(Send(from, FOURCC("NEXT"), {7}));
        ASSERT_TRUE(Until({a, b}, [&] { return got.size() == 2; }));
        EXPECT_EQ(got[0].code, FOURCC("MSG "));
        EXPECT_EQ(got[0].data, c.data);
        EXPECT_EQ(got[0].null, c.data.empty());
        EXPECT_EQ(got[1].code, FOURCC("NEXT"));
        const std::vector<WireHeader> hs = Packets(wire);
        ASSERT_FALSE(hs.empty());
        u32 n = 0;
        for (const WireHeader& h : hs) {
          ASSERT_EQ(h.magic, kCLS_PAD_MAGIC);
          if (h.code != FOURCC("MSG ")) continue;
          ++n;
          EXPECT_EQ(bool(h.flags & kCLS_PAD_F_RLE), c.coded);
          EXPECT_LE(kCLS_PAD_HEADER + h.chunk, kPacket);
          EXPECT_EQ(h.index, n);
        }
        if (c.packets) {
          EXPECT_EQ(n, c.packets);
        } else {
          EXPECT_GT(n, 1u);
        }
        if (c.coded) {
          EXPECT_LT(wire.size(), c.data.size());
        }
      }
    }
  }
  for (const Recorder* r : {&ra, &rb}) {
    EXPECT_EQ(r->Count(kCLS_PIPE_OPENED), 1);
    EXPECT_EQ(r->Count(kCLS_PIPE_CLOSED), 0);
  }
}

TEST_F(SerialPadTest, ALostLineClosesThePipeWithoutHalfAMessage) {
  CLS_PIPE *a = nullptr, *b = nullptr;
  Connect(&a, &b, 300, 0);
  rb.statuses.clear();
  // Four packets; the cable lets through two whole ones and part of the third.
  letThroughToB = aToB.size() + 2 * 300 + 100;
  ASSERT_TRUE(Send(a, FOURCC("BIG "), Noise(1000)));
  ASSERT_TRUE(Until({a, b}, [&] { return b->packetIn && MEM_LLD_COUNT(b->inputList) == 2; }));
  EXPECT_TRUE(gotB.empty());
  ASSERT_TRUE(OS_SERIAL_DROP_TEST_PEER(far[1]));
  far[1] = -1;
  // The first idle after the line went sees it gone and closes with status 4.
  ASSERT_TRUE(Until({b}, [&] { return !CLS_PIPE_IS_OPEN(b); }));
  EXPECT_EQ(rb.statuses, std::vector<i16>{kCLS_PIPE_CLOSED});
  EXPECT_TRUE(gotB.empty()) << "nothing is delivered half";
  EXPECT_EQ(b->inputList, nullptr);
  EXPECT_EQ(b->packetIn, nullptr);
  EXPECT_EQ(b->maxPacket, 0u);
}

// The message server takes a serial caller and both ends exchange their configuration over the
// line: the client learns the server's coding, and messages then flow coded both ways.
TEST_F(SerialPadTest, ServerAndClientShakeHandsOverTheLine) {
  CLS_SERVER_SETTINGS st{};
  st.transports = kCLS_SERVER_SERIAL;
  st.serialPipes = 1;
  st.serialPorts[0] = 1;
  st.msgCompression = 1;
  Owner server, client;
  std::vector<Got>& serverGot = server.got;
  std::vector<Got>& clientGot = client.got;
  CLS_SERVER* s = CLS_SERVER_INIT(&st, OwnerData, nullptr, OwnerStatus, nullptr, &server);
  ASSERT_NE(s, nullptr);
  CLS_CLIENT* c = CLS_CLIENT_INIT(OwnerData, nullptr, OwnerStatus, &client);
  ASSERT_NE(c, nullptr);
  CLS_ADR adr = Address("ttyT0");
  ASSERT_TRUE(CLS_CLIENT_OPEN(c, &adr));
  auto serve = [&](auto cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Cable();
      _QV_CORE_YIELD_TO_CORE(0);
      CLS_SERVER_IDLE(s);
      CLS_CLIENT_IDLE(c);
      pollfd fds[2] = {{far[0], POLLIN, 0}, {far[1], POLLIN, 0}};
      poll(fds, 2, 1);
    }
    return true;
  };
  // A plain line has no ring: the server takes the call when the client's first bytes arrive.
  ASSERT_TRUE(CLS_CLIENT_SEND(c, "hello", FOURCC("HELO"), 5));
  ASSERT_TRUE(serve([&] { return !serverGot.empty(); }));
  EXPECT_EQ(serverGot[0].code, FOURCC("HELO"));
  EXPECT_EQ(serverGot[0].data, Bytes("hello"));
  ASSERT_TRUE(serve([&] { return (c->pipe->flags & kCLS_PIPE_F_MSG_COMPRESS) == 0x1000; }))
      << "the server's configuration reached the client";
  CLS_PIPE* sp = s->pipes;
  ASSERT_NE(sp, nullptr);
  ASSERT_TRUE(serve([&] { return sp->peerPlatform != 0; })) << "and the client's reached the server";
  EXPECT_TRUE(c->pipe->flags & kCLS_PIPE_F_BATCHING);

  aToB.clear();
  bToA.clear();
  const std::vector<u8> big = Runs(6000);
  ASSERT_TRUE(CLS_CLIENT_SEND(c, big.data(), FOURCC("UP  "), u32(big.size())));
  ASSERT_TRUE(CLS_SERVER_SEND(s, sp, big.data(), FOURCC("DOWN"), u32(big.size())));
  ASSERT_TRUE(serve([&] { return serverGot.size() == 2 && !clientGot.empty(); }));
  EXPECT_EQ(serverGot[1].code, FOURCC("UP  "));
  EXPECT_EQ(serverGot[1].data, big);
  const Got* down = nullptr;
  for (const Got& g : clientGot)
    if (g.code == FOURCC("DOWN")) down = &g;
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->data, big);
  EXPECT_LT(aToB.size(), big.size()) << "coded on the way up";
  EXPECT_LT(bToA.size(), big.size()) << "and on the way down";

  EXPECT_EQ(client.rec.Count(kCLS_PIPE_PEER_CONFIG), 1);
  // A pty line does not carry the hang-up to the other port, so the client's own flushing close
  // (which waits for the server's poll reply) has nobody to serve it here: end its pipe first.
  CLS_PIPE_CLOSE(c->pipe);
  CLS_CLIENT_KILL(c);
  CLS_SERVER_KILL(s);
}
