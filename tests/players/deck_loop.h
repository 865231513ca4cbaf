// A whole deck loop in one process on the test clock: a deck or disk-server player whose lower
// driver talks over a socket pair to our own emulator, which an emulator record ties to a
// simulation player. One pass runs every idle hook, then moves the clock on a tick when no byte is
// on its way. The pipe layer's byte tap shows what crossed the line.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "mpr_fixture.h"
#include "net/cls.h"
#include "recorders/fd_pipe.h"

using Bytes = std::vector<u8>;

class DeckLoopTest : public PlayerTest {
 protected:
  struct Tapped {
    CLS_PIPE* pipe;
    u8 written;
    Bytes bytes;
  };
  std::vector<Tapped> tapped;
  int sv[2] = {-1, -1};

  static void Tap(CLS_PIPE* pipe, u32, u8 written, const u8* bytes, u16 length, void* refcon) {
    static_cast<DeckLoopTest*>(refcon)->tapped.push_back({pipe, written, Bytes(bytes, bytes + length)});
  }

  void SetUp() override {
    PlayerTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
  }
  void TearDown() override {
    CLS_PIPE_SET_TAP(nullptr, nullptr);
    MPR_KILL();
    gFdOf.clear();
    for (int fd : sv)
      if (fd >= 0) close(fd);
    PlayerTest::TearDown();
  }

  // Puts the two pipes on the ends of one socket pair.
  void Connect(CLS_PIPE* player, CLS_PIPE* emulator) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    FD_PIPE_ATTACH(player, sv[0]);
    FD_PIPE_ATTACH(emulator, sv[1]);
    CLS_PIPE_SET_TAP(Tap, this);
  }

  static void Ticks(u32 n) {
    const u64 target = (u64(OS_CLOCK_TICKS()) + n) * 1000000;
    const u64 at = (target + 59) / 60;
    OS_CLOCK_ADVANCE_US(at - OS_CLOCK_STEADY_US());
  }

  void Pass() {
    _QV_CORE_YIELD_TO_CORE(0);
    pollfd p[2] = {{sv[0], POLLIN, 0}, {sv[1], POLLIN, 0}};
    if (sv[0] < 0 || poll(p, 2, 1) == 0) Ticks(1);
  }
  bool Until(const std::function<bool()>& cond, int passes = 3000) {
    for (int i = 0; i < passes && !cond(); ++i) Pass();
    return cond();
  }
  // Waits for the completion of cmd after index from; its index, or -1.
  long WaitDone(u16 cmd, std::size_t from = 0, int passes = 3000) {
    long at = -1;
    Until(
        [&] {
          for (std::size_t i = from; i < done.size(); ++i)
            if (done[i].cmd == cmd) return (at = long(i)) >= 0;
          return false;
        },
        passes);
    return at;
  }
  bool Wrote(CLS_PIPE* pipe, const Bytes& b) const {
    for (const auto& t : tapped)
      if (t.pipe == pipe && t.written && t.bytes == b) return true;
    return false;
  }
  // Whether any write of the pipe holds this text.
  bool WroteText(CLS_PIPE* pipe, const std::string& text) const {
    for (const auto& t : tapped)
      if (t.pipe == pipe && t.written &&
          std::search(t.bytes.begin(), t.bytes.end(), text.begin(), text.end()) != t.bytes.end())
        return true;
    return false;
  }

  void WriteEmulatorSetups(const std::vector<DEVSETUP>& emus) const { WriteSetups("MPR Emulator Setup", emus); }
  static MPR_DEV* Player(u32 id) { return _MPR_DEV_FIND(nullptr, id, 0); }
  static MPR_DEV* Emulator(u32 id) { return _MPR_DEV_FIND_EMU(nullptr, id, 0); }
};
