// A DCF77 receiver on a serial line of the running server (the release binary with its shipped
// settings, the time lock set to DCF77 on a pseudo-terminal handed to it through
// TAVIK_SERIAL_DEV_ROOT): 100 frames at the receiver's pace of one every 0.5 s, locked and not
// locked in turn, so that each one is a state change the server logs ("DCF Clock locked..." and
// "DCF Clock NOT locked..."). Each change is timed from the frame's last byte written to its line
// in the server's log. Beside it in the same run, the floor: the same frame written into a
// pseudo-terminal of our own and read at the far end. p50, p99 and worst in microseconds, the
// changes never logged within 450 ms, the load average.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "integration/server_process.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "server/tim_lock.h"
#include "support/frame_edge.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// A DCF77 frame for a time and date, least significant digit first, with the receiver's status
// (bit 2: locked).
std::string _FRAME(const std::tm& t, bool locked) {
  std::string f = "\x02";
  for (int v : {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon + 1, t.tm_year % 100}) {
    f += char('0' + v % 10);
    f += char('0' + v / 10 % 10);
  }
  f += char(locked ? 0x04 : 0x00);
  f += '\x03';
  return f;
}

struct Pty {
  int master = -1, slave = -1;
  std::string name;
  Pty() {
    char n[128] = {0};
    if (openpty(&master, &slave, n, nullptr, nullptr) != 0) std::abort();
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    name = n;
  }
  ~Pty() {
    close(master);
    close(slave);
  }
};

// The server's log, read as it grows; each new line stamped when it was first seen.
struct LogTail {
  std::string path;
  std::streamoff at = 0;
  std::string partial;
  // Waits (1 ms steps, to the deadline) for a new line holding `text`; its wall microseconds or 0.
  i64 WaitFor(const std::string& text, i64 deadlineUs) {
    for (;;) {
      std::ifstream in(path, std::ios::binary);
      in.seekg(at);
      std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const i64 now = OS_CLOCK_WALL_US();
      at += std::streamoff(chunk.size());
      partial += chunk;
      for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
        const std::string line = partial.substr(0, nl);
        partial.erase(0, nl + 1);
        // "locked..." is inside "NOT locked...": the two are told apart by the word before.
        const bool notLocked = line.find("DCF Clock NOT locked...") != std::string::npos;
        const bool locked = !notLocked && line.find("DCF Clock locked...") != std::string::npos;
        if ((text == "DCF Clock NOT locked..." && notLocked) || (text == "DCF Clock locked..." && locked)) return now;
      }
      if (now > deadlineUs) return 0;
      FRAME_EDGE_SLEEP_TO(now + 1000);
    }
  }
};

void BM_DcfFramesThroughTheServer(benchmark::State& state) {
  static bool started = false;
  if (!started) {
    char c[] = "/tmp/tavik-bench-dcfc-XXXXXX";
    if (!_Mac_STARTUP(MakeTempHome(c)) || !CLS_INIT()) std::abort();
    started = true;
  }
  for (auto _ : state) {
    Pty line, floorLine;
    char r[] = "/tmp/tavik-bench-dcfd-XXXXXX", h[] = "/tmp/tavik-bench-dcfs-XXXXXX";
    const std::string devices = MakeTempHome(r), home = MakeTempHome(h);
    fs::create_symlink(line.name, devices + "/ttyUSB0");
    setenv("TAVIK_SERIAL_DEV_ROOT", devices.c_str(), 1);
    TimLockSettings p;
    TIM_LOCK_PREFS_DEFAULT(&p);
    p.source = kTIM_SOURCE_DCF77;
    p.pollSeconds = 30;
    p.address.resolved = 1;
    QV_PSTR_FROM_C(p.address.serialName, "ttyUSB0");
    // The server's settings folder (beside its home, as shipped) holds the time lock's record.
    const std::string settings = home + "/TAVIK Device Server Settings/TAVIK Device Server";
    fs::create_directories(settings);
    std::ofstream(settings + "/Time Lock.intel", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(&p), sizeof p);
    ServerProcess server(home);
    if (!server.Start()) {
      state.SkipWithError("the server did not start");
      break;
    }
    LogTail log{home + "/server.log"};
    auto frame = [](bool locked) {
      const std::time_t now = std::time(nullptr);
      std::tm t{};
      gmtime_r(&now, &t);
      return _FRAME(t, locked);
    };
    auto send = [](int fd, const std::string& f) {
      ssize_t n = write(fd, f.data(), f.size());
      (void)n;
    };
    // Locked frames at the receiver's pace until the server has opened its line and logged the lock.
    bool on = false;
    for (int i = 0; i < 40 && !on; ++i) {
      send(line.master, frame(true));
      on = log.WaitFor("DCF Clock locked...", OS_CLOCK_WALL_US() + 500000) != 0;
    }
    if (!on) {
      state.SkipWithError("the server never logged the lock");
      break;
    }
    std::vector<double> late, floor;
    u32 missed = 0;
    i64 next = OS_CLOCK_WALL_US() + 500000;
    for (int i = 0; i < 100; ++i, next += 500000) {
      FRAME_EDGE_SLEEP_TO(next);
      const bool locked = i % 2 == 1;  // the lock stands: the first frame takes it back
      const std::string f = frame(locked);
      send(line.master, f);
      const i64 written = OS_CLOCK_WALL_US();
      const i64 seen = log.WaitFor(locked ? "DCF Clock locked..." : "DCF Clock NOT locked...", written + 450000);
      if (seen)
        late.push_back(double(seen - written));
      else
        ++missed;
      // The floor: the same frame through a line of our own, read at its far end.
      const i64 t0 = OS_CLOCK_WALL_US();
      send(floorLine.slave, f);
      size_t got = 0;
      char b[64];
      while (got < f.size()) {
        pollfd pf{floorLine.master, POLLIN, 0};
        if (poll(&pf, 1, 1000) <= 0) break;
        const ssize_t n = read(floorLine.master, b, sizeof b);
        if (n > 0) got += size_t(n);
      }
      floor.push_back(double(OS_CLOCK_WALL_US() - t0));
    }
    FRAME_EDGE_REPORT(state, "logged_", late);
    FRAME_EDGE_REPORT(state, "pty_", floor);
    state.counters["missed"] = missed;
    FRAME_EDGE_LOAD(state);
    server.Stop(SIGTERM);
    RemoveTempHome(home);
    RemoveTempHome(devices);
  }
}
BENCHMARK(BM_DcfFramesThroughTheServer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
