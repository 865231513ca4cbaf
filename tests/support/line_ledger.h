// Bytes on a test's lines, counted where they leave and where they are taken: the pipe layer's tap
// counts what every pipe writes and reads, and a fixture that reads or writes a descriptor itself
// counts that too. A fixture on the test clock moves its clock only while nothing is on its way, so
// a slow machine never turns a reply that is still in the kernel into a peer that stopped answering.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>

class LineLedger {
 public:
  void Sent(size_t n) { sent_ += n; }
  void Took(size_t n) { took_ += n; }
  // For a pipe tap: `written` as the tap gives it.
  void Tapped(unsigned written, size_t length) { written ? Sent(length) : Took(length); }
  bool Quiet() const { return sent_ == took_; }

  // One wait of a fixture's pass on the descriptors where bytes arrive. While something is on its
  // way it waits up to 5 ms for it and answers false; on a quiet line it waits a millisecond and
  // answers true when nothing came: the fixture may then move its clock a tick.
  // Bytes that no one will ever take (a port closed or killed with them unread) would keep the
  // line busy for good: when the counts have not moved for two seconds, they are written off.
  bool Idle(std::initializer_list<int> fds) {
    pollfd p[4];
    nfds_t n = 0;
    for (int fd : fds)
      if (n < 4) p[n++] = {fd, POLLIN, 0};
    if (!Quiet()) {
      poll(p, n, 5);
      const auto now = std::chrono::steady_clock::now();
      if (sent_ != seenSent_ || took_ != seenTook_) {
        seenSent_ = sent_, seenTook_ = took_, since_ = now;
      } else if (now - since_ > std::chrono::seconds(2)) {
        took_ = sent_ = sent_ > took_ ? sent_ : took_;
      }
      return false;
    }
    return poll(p, n, 1) == 0;
  }

 private:
  size_t sent_ = 0, took_ = 0;
  size_t seenSent_ = 0, seenTook_ = 0;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};
