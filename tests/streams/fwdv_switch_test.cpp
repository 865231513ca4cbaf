// A DV device behind an auto switch: its control pipe on a pseudo-terminal port, the line set up
// before the pipe opens and the direction message written twice, 30 ticks apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/qv_timer.h"
#include "net/c.h"
#include "net/cls_adr.h"
#include "net/cls_pipe.h"
#include "platform/os_clock.h"
#include "platform/os_firewire.h"
#include "platform/os_serial.h"
#include "streams/fwdv.h"

namespace {

constexpr u64 kDECK = 0x0800460102030405ull;

struct Write {
  u32 tick;
  std::vector<u8> bytes;
};
std::vector<Write>* gWrites = nullptr;

// Sees traffic in both directions and keeps only what was written. The bytes are copied, so the
// record doesn't depend on the pipe's buffer after the call.
void Tap(CLS_PIPE*, u32 tick, u8 written, const u8* bytes, u16 length, void*) {
  if (written && gWrites) gWrites->push_back({tick, std::vector<u8>(bytes, bytes + length)});
}

class FwdvSwitchTest : public LoggedTest {
 protected:
  // The test's end of the pseudo-terminal: what the device sends is read here, and what is written
  // here reaches the device as if the switch had spoken.
  int far = -1;
  FWDV_DEVICE* dev = nullptr;
  std::vector<Write> writes;

  void SetUp() override {
    OS_SERIAL_SET_DEV_ROOT("");
    ASSERT_TRUE(OS_SERIAL_ADD_TEST_PORT("ttyFW", &far));
    LoggedTest::SetUp();
    OS_FW_BUS_CREATE();
    ASSERT_TRUE(OS_FW_DECK_ADD(OS_FW_DECK_DESC{kDECK, "Switched Deck", false, true, ""}));
    gWrites = &writes;
    CLS_PIPE_SET_TAP(Tap, nullptr);
  }
  void TearDown() override {
    // The tap comes off before the record is dropped and before the device closes, so nothing sent
    // while closing is recorded. The test port is removed only after the device has let go of it.
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    gWrites = nullptr;
    FWDV_DEVICE_CLOSE(&dev);
    OS_FW_BUS_DESTROY();
    LoggedTest::TearDown();
    OS_SERIAL_CLEAR_TEST_PORTS();
    OS_SERIAL_SET_DEV_ROOT("/dev");
  }
  static FwdvPrefs SwitchPrefs(const char* port) {
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    p.deviceType = kFWDV_TYPE_SWITCH;
    CLS_ADR_INIT(&p.pipe);
    p.pipe.kind = kCLS_ADR_SERIAL;
    QV_PSTR_FROM_C(p.pipe.serialName, port, 32);
    return p;
  }
  // Reads until read() returns 0 or an error, so the descriptor must not block, or the loop would
  // hang once the data is drained.
  std::vector<u8> ReadFar() const {
    std::vector<u8> out;
    u8 buf[64];
    for (ssize_t n; (n = read(far, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    return out;
  }
};

TEST_F(FwdvSwitchTest, LineIsSetUpAndTheDirectionGoesOutTwice) {
  const FwdvPrefs p = SwitchPrefs("ttyFW");
  dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, nullptr, 0, nullptr, &p);
  ASSERT_NE(dev, nullptr);
  const i32 index = C_INDEX_FROM_NAME(p.pipe.serialName);
  ASSERT_GE(index, 0);
  const C_CON* con = C_CON_FROM_INDEX(u16(index));
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(con->settings.speed, 13);
  EXPECT_EQ(con->settings.dataBits, 4);
  EXPECT_EQ(con->settings.parity, 1);
  EXPECT_EQ(con->settings.handshake, 1);

  // Whatever the switch said before is flushed; play-out's message goes out twice.
  const u8 noise[] = {0x55, 0x66};
  // Leaves two unread bytes waiting on the device's side of the line, so that the switch call has
  // something to flush.
  ASSERT_EQ(write(far, noise, sizeof noise), ssize_t(sizeof noise));
  ASSERT_TRUE(_FWDV_DEVICE_AUTO_SWITCH(dev, 0));
  // Only the last two bytes differ between the directions: the fourth is 0 for play-out and 1 for
  // capture, and the last, the sum of the four before it, goes from 0xB0 to 0xB1.
  const std::vector<u8> msg = {0xAA, 0x05, 0x01, 0x00, 0xB0};
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].bytes, msg);
  EXPECT_EQ(writes[1].bytes, msg);
  EXPECT_EQ(writes[1].tick - writes[0].tick, 30u);
  std::vector<u8> twice = msg;
  twice.insert(twice.end(), msg.begin(), msg.end());
  // Exactly ten bytes must arrive, the five-byte message twice and nothing else.
  EXPECT_EQ(ReadFar(), twice);

  // Capture's message.
  writes.clear();
  ASSERT_TRUE(_FWDV_DEVICE_AUTO_SWITCH(dev, 1));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].bytes, (std::vector<u8>{0xAA, 0x05, 0x01, 0x01, 0xB1}));
}

TEST_F(FwdvSwitchTest, StartingDvIoSwitchesTheDirection) {
  FwdvPrefs p = SwitchPrefs("ttyFW");
  p.options = 0;
  dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, nullptr, 0, nullptr, &p);
  ASSERT_NE(dev, nullptr);
  const struct {
    u32 mode;
    std::vector<u8> message;
  } kCases[] = {{kFWDV_IO_PLAYOUT, {0xAA, 0x05, 0x01, 0x00, 0xB0}}, {kFWDV_IO_CAPTURE, {0xAA, 0x05, 0x01, 0x01, 0xB1}}};
  for (const auto& c : kCases) {
    writes.clear();
    // Capture is started straight after play-out with no stop between them, so changing direction
    // must send the new message by itself.
    ASSERT_EQ(FWDV_DEVICE_DV_IO_START(dev, c.mode), 1);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, c.message);
    EXPECT_EQ(writes[1].bytes, c.message);
    EXPECT_EQ(writes[1].tick - writes[0].tick, 30u);
  }
  FWDV_DEVICE_DV_IO_STOP(dev);
}

// This port was never added, so the control pipe can't open. That costs the device its switching,
// which answers false, but not its opening; a null device is answered the same way.
TEST_F(FwdvSwitchTest, WithoutAPortTheDeviceStillOpens) {
  const FwdvPrefs p = SwitchPrefs("ttyNone");
  dev = FWDV_DEVICE_OPEN(0, 0, kFWDV_DV_IO, nullptr, 0, nullptr, &p);
  ASSERT_NE(dev, nullptr);
  EXPECT_FALSE(_FWDV_DEVICE_AUTO_SWITCH(dev, 0));
  EXPECT_FALSE(_FWDV_DEVICE_AUTO_SWITCH(nullptr, 0));
}

}  // namespace
