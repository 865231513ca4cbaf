// A 9-pin Play due at a frame edge, against the edge, on a pseudo-terminal: the deck driver polls
// its deck at the shipped rate (one driver step per idle period of 1/225 s), the Play is announced
// to it ahead (SRS422A_DUE) and handed to it by the timer of timed work at the edge, and a deck on
// a thread of its own at the far end of the line answers every frame and notes when the Play's
// last byte came. Beside it in the same run, a bare loop sleeps with clock_nanosleep to the same
// edges and writes the same three bytes to a pseudo-terminal of its own, read the same way: the
// floor of a write at a given instant on this machine. TAVIK_TIMED_EVENTS events (10,000 by
// default, each three frames ahead and one frame for the bare loop: 27 minutes); microseconds,
// with the load average.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_due.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "net/cls.h"
#include "platform/os_clock.h"
#include "platform/os_event.h"
#include "platform/os_serial.h"
#include "recorders/srs422a.h"

namespace {

constexpr i64 kFrameUs = 40000;

i64 _WALL() { return OS_CLOCK_WALL_US(); }

// A 9-pin deck: answers status and time polls and every other command with an acknowledge, and
// notes the arrival of each Play.
struct Deck {
  int fd;
  std::atomic<bool> quit{false};
  std::mutex lock;
  std::vector<i64> plays;  // wall microseconds of each Play's last byte
  std::thread thread;
  explicit Deck(int f) : fd(f), thread([this] { Run(); }) {}
  ~Deck() {
    quit = true;
    thread.join();
  }
  static void Reply(int fd, std::initializer_list<u8> b) {
    std::vector<u8> f(b);
    u8 s = 0;
    for (u8 x : f) s = u8(s + x);
    f.push_back(s);
    ssize_t n = write(fd, f.data(), f.size());
    (void)n;
  }
  void Run() {
    std::vector<u8> in;
    while (!quit) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      u8 buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) continue;
      const i64 at = _WALL();
      in.insert(in.end(), buf, buf + n);
      while (in.size() >= 3) {
        const size_t len = 3 + (in[0] & 0x0F);
        if (in.size() < len) break;
        const u8 c1 = in[0], c2 = in[1];
        in.erase(in.begin(), in.begin() + long(len));
        if (c1 == 0x61 && c2 == 0x20) {
          Reply(fd, {0x75, 0x20, 0, 0x01, 0, 0, 0});
        } else if (c1 == 0x61 && c2 == 0x0C) {
          Reply(fd, {0x74, 0x04, 0, 0, 0x10, 0});
        } else if (c1 == 0x00 && c2 == 0x11) {
          Reply(fd, {0x12, 0x11, 0x21, 0x46});
        } else {
          if (c1 == 0x20 && c2 == 0x01) {
            std::lock_guard<std::mutex> g(lock);
            plays.push_back(at);
          }
          Reply(fd, {0x10, 0x01});
        }
      }
    }
  }
  size_t Plays() {
    std::lock_guard<std::mutex> g(lock);
    return plays.size();
  }
};

// The bare loop: sleeps to each edge, writes three bytes into its own pseudo-terminal and reads
// them at the other end.
struct BareLine {
  int master = -1, slave = -1;
  BareLine() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~BareLine() {
    close(master);
    close(slave);
  }
  double At(i64 edge) {
    const timespec at{time_t(edge / 1000000), long(edge % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    static const u8 kPlay[] = {0x20, 0x01, 0x21};
    ssize_t n = write(slave, kPlay, sizeof kPlay);
    (void)n;
    u8 b[8];
    size_t got = 0;
    while (got < 3) {
      const ssize_t r = read(master, b, sizeof b);
      if (r > 0) got += size_t(r);
    }
    return double(_WALL() - edge);
  }
};

void _REPORT(benchmark::State& state, const std::string& p, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters[p + "p50_us"] = us[us.size() / 2];
  state.counters[p + "p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters[p + "worst_us"] = us.back();
}

u32 _EVENTS() {
  const char* n = std::getenv("TAVIK_TIMED_EVENTS");
  const long v = n ? std::strtol(n, nullptr, 10) : 0;
  return v > 0 ? u32(v) : 10000;
}

SRS422A* gDeck = nullptr;
void _PLAY_NOW(void*) {
  SRS422A_CONTROL(gDeck, kDECK_PLAY, 1, nullptr, nullptr, 0);
  SRS422A_IDLE(gDeck);  // the owner's step right away: the line is free
}

void BM_NinePinPlayAtTheFrameEdge(benchmark::State& state) {
  int far = -1;
  OS_SERIAL_SET_DEV_ROOT("");
  if (!OS_SERIAL_ADD_TEST_PORT("ttyT0", &far)) std::abort();
  char h[] = "/tmp/tavik-bench-deck-XXXXXX";
  const std::string home = mkdtemp(h);
  if (!_Mac_STARTUP(home.c_str()) || !CLS_INIT()) std::abort();
  Srs422aPrefs prefs;
  SRS422A_INIT_PREFS(&prefs);
  prefs.address.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(prefs.address.serialName, "ttyT0");
  gDeck = SRS422A_NEW(&prefs, nullptr, nullptr);
  if (!gDeck) std::abort();
  QVDUE* due = QV_DUE_NEW(_PLAY_NOW, nullptr);
  const u32 events = _EVENTS();
  for (auto _ : state) {
    Deck deck(far);
    BareLine bare;
    std::vector<double> late, floor;
    OSEVENT none{};
    auto step = [&] {
      OS_EVENT_RECEIVE(1.0 / 225, &none);
      SRS422A_IDLE(gDeck);
    };
    // On line and polling first.
    for (int i = 0; i < 225 && !gDeck->port->online; ++i) step();
    for (u32 i = 0; i < events; ++i) {
      QVT t;
      const i64 wall = _WALL();
      const u32 micro = QVT_RTC_GET(&t);
      const i64 edge = wall - i64(micro) + i64(t.frame) * kFrameUs + 3 * kFrameUs;
      QVT_ADD_FRAMES(&t, 3);
      const u64 instant = QV_DUE_STEADY_OF(&t);
      SRS422A_DUE(gDeck, instant);
      QV_DUE_AT(due, instant);
      const size_t before = deck.Plays();
      while (deck.Plays() == before) step();
      {
        std::lock_guard<std::mutex> g(deck.lock);
        late.push_back(double(deck.plays.back() - edge));
      }
      // The bare loop to the next edge after this one.
      floor.push_back(bare.At(edge + kFrameUs));
    }
    _REPORT(state, "driver_", late);
    _REPORT(state, "bare_", floor);
    state.counters["round_trip_us"] = gDeck->roundTripUs;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
  }
  QV_DUE_KILL(&due);
  SRS422A_KILL(&gDeck);
}
BENCHMARK(BM_NinePinPlayAtTheFrameEdge)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
