// Rudodud routers under test: a device of any protocol type on the first of two pseudo-terminal
// ports, whose far end the test plays, with an owner that records every event. Time is the stopped
// platform clock, moved on by the test.
#pragma once

#include <vector>

#include "routers/mtrx.h"
#include "routers/mtx_fixture.h"

struct MtrxEvent {
  u16 event;
  i16 a, b, c, d;
  bool operator==(const MtrxEvent&) const = default;
};

inline void RecordEvent(MtrxDevice*, u16 event, i16 a, i16 b, i16 c, i16 d, u32, void* refcon) {
  static_cast<std::vector<MtrxEvent>*>(refcon)->push_back({event, a, b, c, d});
}

class MtrxTest : public SerialTest {
 protected:
  MtrxSettings settings{};
  MtrxDevice* device = nullptr;
  std::vector<MtrxEvent> events;

  void SetUp() override {
    SerialTest::SetUp();
    MTRX_DEFAULT_PREFS(&settings);
    SetP(settings.address.serialName, "ttyT0");
  }
  void TearDown() override {
    MTRX_DISPOSE(&device);
    SerialTest::TearDown();
  }
  void Open(u16 type, const char* name = "Matrix") {
    settings.protocol = type;
    u8 n[34];
    QV_PSTR_FROM_C(n, name);
    device = MTRX_NEW(n, &settings, RecordEvent, &events);
    ASSERT_NE(device, nullptr);
  }
  static void Ticks(u32 n) { OS_CLOCK_ADVANCE_US(u64(n) * 1000000 / 60 + 1); }
  void Idle(int n = 1) {
    for (int i = 0; i < n; ++i) MTRX_IDLE(device);
  }
  // The far end has received exactly these bytes (and nothing more after a few passes).
  std::string Wire(std::size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      Idle();
      pollfd p = {far[0], POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      char buf[256];
      const ssize_t got = read(far[0], buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.append(buf, std::size_t(got));
    }
    Idle(2);
    out += ReadFarNow(far[0]);
    return Hex(out);
  }
  void Reply(const std::string& bytes) {
    WriteFar(far[0], bytes);
    ASSERT_TRUE(WaitInput(Port(0), u16(bytes.size())));
    Idle(2);
  }
  u16 Source(u16 layer, u16 output) { return device->state[(layer - 1) * device->settings.outputs + output - 1].source; }
  int QueueLength() {
    int n = 0;
    for (MtrxQueueEntry* e = device->queue; e; e = e->next) ++n;
    return n;
  }
};
