// A TX5XX transition switcher of our own: a preset and a program source, a transition type and a
// rate per side (1 video, 2 audio); 0xFF 0x0B / 0x0C preset a side's source (one byte below 21, else
// 0x7F and the source in two 7-bit halves), 0xFF 0x04 / 0x05 set a side's type and rate, 0xFF 0x11
// takes video and 0xFF 0x10 audio (program = preset). Every frame is kept with the time it came
// (the caller's frame count). It answers 0xFF 0x5E and asks for the preset again with 0xFF 0x6B
// 0x01 0x00 when the test says so.
#pragma once

#include <string>
#include <utility>
#include <vector>

class Tx5xxEmulator {
 public:
  int preset[3] = {0, 0, 0}, program[3] = {0, 0, 0}, type[3] = {0, 0, 0}, rate[3] = {0, 0, 0};
  int keepAlives = 0;
  std::vector<std::pair<long, std::string>> frames;  // arrival time, bytes

  static std::string Ack() { return "\xFF\x5E"; }
  static std::string AskPreset() { return std::string("\xFF\x6B\x01\x00", 4); }

  void Take(const std::string& bytes, long now) {
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b == 0xFF || pending_.empty()) {
        pending_.assign(1, char(b));
      } else {
        pending_ += char(b);
      }
      if (Complete()) {
        frames.emplace_back(now, pending_);
        Apply(pending_);
        pending_.clear();
      }
    }
  }

 private:
  std::string pending_;

  static int U(const std::string& f, std::size_t i) { return static_cast<unsigned char>(f[i]); }

  bool Complete() const {
    const std::string& f = pending_;
    if (f.size() < 2 || U(f, 0) != 0xFF) return false;
    switch (U(f, 1)) {
      case 0x0B:
      case 0x0C: return f.size() >= 3 && (U(f, 2) != 0x7F ? f.size() == 3 : f.size() == 5);
      case 0x2B:
      case 0x04:
      case 0x05: return f.size() == 4;
      default: return true;
    }
  }

  void Apply(const std::string& f) {
    const int cmd = U(f, 1);
    if (cmd == 0x0B || cmd == 0x0C) {
      preset[cmd - 0x0A] = f.size() == 3 ? U(f, 2) : U(f, 3) * 128 + U(f, 4);
    } else if ((cmd == 0x04 || cmd == 0x05) && (U(f, 3) == 1 || U(f, 3) == 2)) {
      (cmd == 0x04 ? type : rate)[U(f, 3)] = U(f, 2);
    } else if (cmd == 0x11) {
      program[1] = preset[1];
    } else if (cmd == 0x10) {
      program[2] = preset[2];
    } else if (cmd == 0x1E) {
      ++keepAlives;
    }
  }
};
