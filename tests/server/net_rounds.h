// Rounds of a test that plays both ends of a loopback connection: each round serves both ends
// once (`serve`), then waits up to a millisecond for the network.
#pragma once

#include <chrono>

#include "platform/os_net.h"

// Rounds until `done` holds, for at most 20 s; false when it never did.
template <typename Serve, typename Done>
bool ServeRoundsUntil(Serve serve, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    serve();
    OS_NET_READY_WAIT(1);
  }
  return true;
}

// A few rounds with nothing expected: enough for any message already written to arrive.
template <typename Serve>
void ServeRounds(Serve serve, int rounds = 50) {
  for (int i = 0; i < rounds; ++i) {
    serve();
    OS_NET_READY_WAIT(1);
  }
}
