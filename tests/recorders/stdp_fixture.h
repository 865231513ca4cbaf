// A protocol-engine port on an in-memory pipe: what the port writes is kept write by write, bytes
// fed to the link are what the peer sent, and every completion, incoming command and port event is
// recorded. Time is the test clock, moved tick by tick.
#pragma once

#include <string>
#include <vector>

#include "net/mem_link.h"
#include "net/net_fixture.h"
#include "platform/os_clock.h"
#include "recorders/stdp.h"

using Bytes = std::vector<u8>;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Moves the test clock (ticks and wall clock together) to exactly `n` ticks later.
inline void AdvanceTicks(u32 n) {
  const u64 target = (u64(OS_CLOCK_TICKS()) + n) * 1000000;
  const u64 at = (target + 59) / 60;
  OS_CLOCK_ADVANCE_US(at - OS_CLOCK_STEADY_US());
}

struct StdpDone {
  u32 code;
  u32 tag;
  Bytes data;
  bool provisional;
};

class StdpTest : public NetTest {
 protected:
  MemLink link;
  CLS_PIPE* pipe = nullptr;
  StdpPort* port = nullptr;
  std::vector<StdpDone> done;
  std::vector<u32> events;
  std::vector<std::pair<u8, Bytes>> incoming;  // (command, second + data)
  u8 incomingSecond = 0;
  bool holdAll = false;  // the event hook clears every offered command

  void TearDown() override {
    STDP_PORT_KILL(&port);
    gMemLinks.clear();
    NetTest::TearDown();
  }

  void Make(u32 protocol, bool controller, u8 unit = 0, u8 channel = 0, bool withEventHook = true) {
    pipe = CLS_PIPE_NEW(&pipes, kCLS_PIPE_DUMMY, nullptr, nullptr, 0, 0);
    ASSERT_NE(pipe, nullptr);
    MEM_LINK_ATTACH(pipe, &link);
    StdpParams p{};
    p.protocol = protocol;
    p.controller = controller;
    p.unit = unit;
    p.channel = channel;
    port = STDP_PORT_NEW(&p, pipe, withEventHook ? Event : nullptr, this, Incoming);
    ASSERT_NE(port, nullptr);
  }

  static u32 Complete(StdpPort* port, u32 code, StdpCommand* cmd, void* data, u32 length, STDP_REF) {
    auto* t = static_cast<StdpTest*>(port->owner);
    const u8* d = static_cast<const u8*>(data);
    t->done.push_back({code, cmd->tag, d ? Bytes(d, d + length) : Bytes(), cmd->provisional != 0});
    return 0;
  }
  static u32 Incoming(StdpPort*, u32, StdpCommand* rec, void* data, u32 length, void* owner) {
    auto* t = static_cast<StdpTest*>(owner);
    const u8* d = static_cast<const u8*>(data);
    Bytes b{rec->command2};
    b.insert(b.end(), d, d + length);
    t->incoming.emplace_back(rec->command, b);
    return 0;
  }
  static u32 Event(StdpPort*, u32 event, u32, void* owner, void* arg) {
    auto* t = static_cast<StdpTest*>(owner);
    t->events.push_back(event);
    if (event == kSTDP_EV_OFFER && t->holdAll) *static_cast<StdpCommand**>(arg) = nullptr;
    return 0;
  }

  void Queue(u8 command, u8 second, const Bytes& data = {}, u32 tag = FOURCC("test")) {
    ASSERT_EQ(STDP_CMD_TYPE1(port, tag, command, second, data.data(), u8(data.size()), 0, Complete, 0, 0), 1);
  }
  // Everything written since the last call, as one byte string.
  Bytes Written() {
    Bytes all;
    for (const auto& w : link.writes) all.insert(all.end(), w.begin(), w.end());
    link.writes.clear();
    return all;
  }

  static void Ticks(u32 n) { AdvanceTicks(n); }
  void Idle(int passes = 1) {
    for (int i = 0; i < passes; ++i) STDP_PORT_IDLE(port);
  }
  int CountEvents(u32 e) const {
    int n = 0;
    for (u32 x : events) n += x == e;
    return n;
  }
};
