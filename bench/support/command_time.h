// The wall-clock seconds of an outside program run as a baseline (ffmpeg); a failed run ends the
// benchmark, since its figure would mean nothing.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

inline double BENCH_COMMAND_SECONDS(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
