// The 9-pin deck emulator in a process of its own, for tests and benchmarks that drive a controller
// in real time against a deck they do not pump themselves. It serves the descriptor it inherits as
// 3 (the far end of a pseudo-terminal), says "ready" on its standard output once it listens, and
// ends when its standard input closes (the parent went away) or it is killed.
//   srs422a_emu_peer HOME [own-tape]
// HOME is a folder for the framework's settings; with own-tape the emulated tape runs on its own
// clock, so play moves the time code and stop holds it.
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "framework/mac.h"
#include "framework/qv_core.h"
#include "net/cls.h"
#include "platform/os_serial.h"
#include "recorders/fd_pipe.h"
#include "recorders/srs422a_emu.h"

namespace {

// No player is attached: the emulator's questions get the answers of an idle one.
u32 StubOwner(void*, u32 what, u32 which, u32, void* data, void*) {
  if (what == kDECK_QUERY && which == kSRS422A_EMU_Q_MODE && data) *static_cast<u16*>(data) = 0;
  if (what == kDECK_QUERY && which == kSRS422A_EMU_Q_TIME && data) *static_cast<SMPTERec*>(data) = SMPTERec{};
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int line = 3;
  OS_SERIAL_SET_DEV_ROOT("");  // the host's own ports are none of its business
  if (!_Mac_STARTUP(argv[1]) || !CLS_INIT()) return 3;
  Srs422aEmuPrefs prefs;
  SRS422A_EMU_INIT_PREFS(&prefs);
  SRS422A_EMU* emu = SRS422A_EMU_NEW(&prefs, StubOwner, nullptr);
  if (!emu) return 4;
  FD_PIPE_ATTACH(emu->pipe, line);
  if (argc > 2 && std::strcmp(argv[2], "own-tape") == 0) SRS422A_EMU_SET_MODE(emu, kSRS422A_EMU_OWN_TAPE);
  if (write(1, "ready\n", 6) != 6) return 5;
  for (;;) {
    pollfd p[2] = {{line, POLLIN, 0}, {0, POLLIN, 0}};
    poll(p, 2, 1);
    if (p[1].revents) {
      char c;
      if (read(0, &c, 1) <= 0) break;
    }
    _QV_CORE_YIELD_TO_CORE(0);
    SRS422A_EMU_IDLE(emu);
  }
  SRS422A_EMU_KILL(&emu);
  _Mac_SHUTDOWN();
  return 0;
}
