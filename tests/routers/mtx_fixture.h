// Routers under test: an owner that records every crosspoint message, and a router of any make on
// the first of two pseudo-terminal ports, whose far end the test plays. Time is the stopped platform
// clock, moved on by the test.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "net/serial_fixture.h"
#include "routers/mtx.h"

struct MtxChange {
  u16 source, destination, level;
};

struct MtxOwner {
  std::vector<MtxChange> changes;
};

inline u8 RecordOwner(MtxRouter*, u32 message, void* data, u16 destination, u16 level, u32, void* refcon) {
  if (message == kMTX_MSG_CROSS_CHANGED)
    static_cast<MtxOwner*>(refcon)->changes.push_back({*static_cast<u16*>(data), destination, level});
  return 0;
}

// Bytes written as numbers.
inline std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

inline std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

class MtxWireTest : public SerialTest {
 protected:
  MtxSettings settings{};
  MtxOwner owner;
  MtxRouter* router = nullptr;

  void SetUp() override {
    SerialTest::SetUp();
    MTX_INIT_PREFS(&settings);
    settings.address.kind = kCLS_ADR_SERIAL;
    SetP(settings.address.serialName, "ttyT0");
    QV_PSTR_FROM_C(settings.name, "Main");
  }
  void TearDown() override {
    MTX_DISPOSE(&router);
    SerialTest::TearDown();
  }

  // A router of the make on the port; the far end has read `opening` (exactly) afterwards.
  void Open(u32 make, const std::string& opening = "") {
    settings.make = make;
    router = MTX_NEW(nullptr, &settings, 0, RecordOwner, &owner);
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(CLS_PIPE_IS_OPEN(router->pipe));
    ExpectWire(opening);
  }
  // The far end receives exactly these bytes and nothing more.
  void ExpectWire(const std::string& bytes) {
    const std::string got = ReadWire(bytes.size());
    EXPECT_EQ(Hex(got), Hex(bytes));
    Idle(2);
    EXPECT_EQ(Hex(ReadFarNow(far[0])), "") << "nothing more on the wire";
  }
  // Idles the router until the far end has n bytes or 5 s have passed.
  std::string ReadWire(std::size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      MTX_IDLE(router);
      pollfd p = {far[0], POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[512];
      const ssize_t got = read(far[0], buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.append(buf, std::size_t(got));
    }
    return out;
  }
  // Closes the router and drops what it wrote.
  void Close() {
    MTX_DISPOSE(&router);
    ReadFarNow(far[0]);
  }
  // The far end sends the bytes; the router reads all of them.
  void Feed(const std::string& bytes) {
    WriteFar(far[0], bytes);
    ASSERT_TRUE(WaitInput(Port(0), u16(bytes.size())));
    for (int i = 0; i < 100; ++i) {
      MTX_IDLE(router);
      u16 n = 0;
      if (CLS_PIPE_COUNT(router->pipe, &n) && n == 0) break;
    }
  }
  void Idle(int n = 1) {
    for (int i = 0; i < n; ++i) MTX_IDLE(router);
  }
  static void Ticks(u32 n) { OS_CLOCK_ADVANCE_US(u64(n) * 1000000 / 60 + 1); }
  u16 Get(u16 destination, u16 level) {
    u16 s = 0xFFFF;
    EXPECT_TRUE(MTX_GET_CROSS(router, destination, &s, level));
    return s;
  }
  bool LoggedLine(const std::string& a, const std::string& b = "") { return LoggedContains(Logged(), a, b); }
};
