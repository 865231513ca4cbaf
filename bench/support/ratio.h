// Our time over a baseline's: each run n times back to back, so that both see the same load on a
// shared machine.
#pragma once

#include <chrono>

template <class Ours, class Base>
double BENCH_RATIO(Ours ours, Base base, int n) {
  auto time = [n](auto fn) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  return time(ours) / time(base);
}
