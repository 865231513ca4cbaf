// What the frame-edge benchmarks share: the event count (TAVIK_TIMED_EVENTS, 10,000 by default),
// the frame edges of the program's clock, a bare loop on a thread of its own that sleeps with
// clock_nanosleep(TIMER_ABSTIME) to the same edges in the same run, and the counters (p50, p99,
// worst in microseconds, the events that never came, the load average).
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/qvt.h"
#include "platform/os_clock.h"

constexpr std::int64_t kFRAME_EDGE_US = 40000;  // 25 frames a second

inline std::uint32_t FRAME_EDGE_EVENTS() {
  const char* n = std::getenv("TAVIK_TIMED_EVENTS");
  const long v = n ? std::strtol(n, nullptr, 10) : 0;
  return v > 0 ? std::uint32_t(v) : 10000;
}

// The wall-clock microsecond at which the program's clock reaches the frame `ahead` frames after
// the current one; `t` gets that frame's date-time. The program's clock is the wall clock plus its
// offset, and the edge is the same instant on both.
inline std::int64_t FRAME_EDGE_AHEAD(std::uint32_t ahead, QVT* t) {
  const std::int64_t wall = OS_CLOCK_WALL_US();
  const std::uint32_t micro = QVT_RTC_GET(t);
  const std::int64_t edge = wall - std::int64_t(micro) + std::int64_t(t->frame) * kFRAME_EDGE_US +
                            std::int64_t(ahead) * kFRAME_EDGE_US;
  QVT_ADD_FRAMES(t, ahead);
  return edge;
}

inline void FRAME_EDGE_REPORT(benchmark::State& state, const std::string& p, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters[p + "p50_us"] = us[us.size() / 2];
  state.counters[p + "p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters[p + "worst_us"] = us.back();
  state.counters[p + "events"] = double(us.size());
}

inline void FRAME_EDGE_LOAD(benchmark::State& state) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) state.counters["load1"] = load[0];
}

inline void FRAME_EDGE_SLEEP_TO(std::int64_t wallUs) {
  const timespec at{time_t(wallUs / 1000000), long(wallUs % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// The baseline beside the program's own wait: told each edge as it is armed, it sleeps to it on its
// own thread and notes how late it woke.
class BareEdges {
 public:
  BareEdges() : thread_([this] { Run(); }) {}
  ~BareEdges() {
    {
      std::lock_guard<std::mutex> g(lock_);
      quit_ = true;
    }
    thread_.join();
  }
  void Add(std::int64_t wallUs) {
    std::lock_guard<std::mutex> g(lock_);
    edges_.push_back(wallUs);
  }
  std::vector<double> Lateness() {
    std::lock_guard<std::mutex> g(lock_);
    return late_;
  }

 private:
  void Run() {
    for (size_t next = 0;;) {
      std::int64_t edge = 0;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (quit_ && next >= edges_.size()) return;
        if (next < edges_.size()) edge = edges_[next++];
      }
      if (!edge) {
        // Nothing armed yet: look again in a millisecond.
        FRAME_EDGE_SLEEP_TO(OS_CLOCK_WALL_US() + 1000);
        continue;
      }
      FRAME_EDGE_SLEEP_TO(edge);
      const double late = double(OS_CLOCK_WALL_US() - edge);
      std::lock_guard<std::mutex> g(lock_);
      late_.push_back(late);
    }
  }
  std::mutex lock_;
  bool quit_ = false;
  std::vector<std::int64_t> edges_;
  std::vector<double> late_;
  std::thread thread_;
};
