// A small Philips router of our own: a matrix of 999 destinations on 9 levels that answers "ZA" to
// "ZA", reports its whole state ("ZR" lines) to "ZW999", takes sets "ZS" with "ZY" followed by a
// report of the new crosspoint, and refuses anything else with "ZN". It speaks through Take(): the
// bytes the router wrote in, the bytes it answers out.
#pragma once

#include <array>
#include <cstdio>
#include <string>

class PhilipsEmulator {
 public:
  // Sources are 0-based, 999 = off, as on the wire.
  std::array<std::array<int, 10>, 1000> matrix{};
  int sets = 0;

  PhilipsEmulator() {
    for (auto& d : matrix) d.fill(999);
  }

  std::string Take(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
      if (c == '\n' || c == ' ') continue;
      if (c != '\r') {
        line_ += c;
        continue;
      }
      out += Line(line_);
      line_.clear();
    }
    return out;
  }

 private:
  std::string line_;

  static std::string Report(int dest, int source, int level) {
    char b[32];
    std::snprintf(b, sizeof b, "ZR%03d%03d%d\r", dest, source, level);
    return b;
  }

  std::string Line(const std::string& l) {
    if (l == "ZA") return "ZA\r";
    if (l == "ZW999") {
      std::string out;
      for (int d = 0; d < 1000; ++d)
        for (int lv = 1; lv < 10; ++lv)
          if (matrix[d][lv] != 999) out += Report(d, matrix[d][lv], lv);
      return out;
    }
    if (l.size() >= 8 && l.compare(0, 2, "ZS") == 0) {
      const int dest = std::stoi(l.substr(2, 3));
      const int source = std::stoi(l.substr(5, 3));
      std::string out = "ZY\r";
      if (l.size() == 8) {
        for (int lv = 1; lv < 10; ++lv) matrix[dest][lv] = source;
        out += Report(dest, source, 1).substr(0, 8) + "123456789\r";
      } else {
        for (std::size_t i = 8; i < l.size(); ++i) {
          const int lv = l[i] - '0';
          if (lv >= 1 && lv <= 9) matrix[dest][lv] = source;
        }
        out += "ZR" + l.substr(2) + "\r";
      }
      ++sets;
      return out;
    }
    return "ZN\r";
  }
};
