// Reading the server's "windows" listing (the UI script's window dump) in integration tests.
#pragma once

#include <regex>
#include <sstream>
#include <string>

struct ListedWindow {
  bool found = false;
  int top = 0, left = 0, bottom = 0, right = 0, visible = 0;
};

// The last line of the listing for the window made from DLOG `dlog`.
inline ListedWindow FindListedWindow(const std::string& listing, int dlog) {
  static const std::regex kLine(
      R"re(window class=\S+ dlog=(\d+) title="[^"]*" layer=(\S+) rect=(-?\d+) (-?\d+) (-?\d+) (-?\d+) visible=(\d) hilited=\d)re");
  ListedWindow w;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine) || std::stoi(m[1]) != dlog) continue;
    w.found = true;
    w.top = std::stoi(m[3]);
    w.left = std::stoi(m[4]);
    w.bottom = std::stoi(m[5]);
    w.right = std::stoi(m[6]);
    w.visible = std::stoi(m[7]);
  }
  return w;
}
