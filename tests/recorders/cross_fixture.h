// A driver against our own emulator of its peer, byte for byte, over a socket pair (both ends
// through the descriptor pipe) or, with the test's parameter true, over a pseudo-terminal whose
// near end opens through the real serial path under a registered port name, the emulator on the far
// end. One thread on the test clock: a pass idles both sides and moves the clock a tick only when
// no byte is on its way. The pipe layer's byte tap shows what crossed the line.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "deck_fixture.h"
#include "net/cls_pipe_cmtb.h"
#include "support/line_ledger.h"

struct Tapped {
  CLS_PIPE* pipe;
  u32 tick;
  u8 written;
  Bytes bytes;
};

class CrossFixture : public SerialTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<Tapped> tapped;
  LineLedger line;
  int sv[2] = {-1, -1};
  int emuFd = -1;
  int waitFds[2] = {-1, -1};

  static void Tap(CLS_PIPE* pipe, u32 tick, u8 written, const u8* bytes, u16 length, void* refcon) {
    auto* t = static_cast<CrossFixture*>(refcon);
    t->line.Tapped(written, length);
    t->tapped.push_back({pipe, tick, written, Bytes(bytes, bytes + length)});
  }

  // Before the driver opens: on a pseudo-terminal the driver's address names its near end;
  // otherwise a socket pair is made, its ends attached once both sides have their pipes.
  void Link(CLS_ADR* driverAddress) {
    if (GetParam()) {
      driverAddress->kind = kCLS_ADR_SERIAL;
      SetP(driverAddress->serialName, "ttyT0");
      emuFd = far[0];
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      emuFd = sv[1];
    }
  }
  // Once both sides are made: each pipe on its end of the link, and the tap on.
  void Attach(CLS_PIPE* driver, CLS_PIPE* emulator) {
    FD_PIPE_ATTACH(emulator, emuFd);
    if (GetParam()) {
      ASSERT_TRUE(CLS_PIPE_IS_OPEN(driver)) << "the port opened through the serial layer";
      waitFds[0] = static_cast<CLS_PIPE_CMTB*>(driver->xport)->con->fd;
    } else {
      FD_PIPE_ATTACH(driver, sv[0]);
      waitFds[0] = sv[0];
    }
    waitFds[1] = emuFd;
    CLS_PIPE_SET_TAP(Tap, this);
  }
  // Ends the driver and the emulator.
  virtual void Kill() = 0;
  // Idles both sides once.
  virtual void Step() = 0;

  void TearDown() override {
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    Kill();
    gFdOf.clear();
    for (int fd : sv)
      if (fd >= 0) close(fd);
    SerialTest::TearDown();
  }
  void Pass() {
    Step();
    if (line.Idle({waitFds[0], waitFds[1]})) AdvanceTicks(1);
  }
  template <typename F>
  bool Until(F cond, int passes) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  // Whether the pipe wrote exactly these bytes in one write.
  bool Wrote(CLS_PIPE* pipe, const Bytes& b) const {
    for (const auto& t : tapped)
      if (t.pipe == pipe && t.written && t.bytes == b) return true;
    return false;
  }
};

inline std::string LinkName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pty" : "SocketPair"; }
