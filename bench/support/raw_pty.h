// A pseudo-terminal pair in raw mode for the benchmarks that set a bare write on a line beside a
// driver's: bytes written to one end arrive unchanged at the other.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

struct RawPty {
  int master = -1, slave = -1;
  RawPty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~RawPty() {
    close(master);
    close(slave);
  }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;
};
