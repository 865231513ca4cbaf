// The smallest QuickTime movie the media layer describes: a movie atom holding a movie header of
// the given seconds at time scale 600.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> Movie(std::uint32_t seconds) {
  std::vector<std::uint8_t> out;
  const auto be32 = [&out](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
  };
  std::vector<std::uint8_t> body(100, 0);
  body[14] = 0x02, body[15] = 0x58;  // time scale 600
  const std::uint32_t duration = seconds * 600;
  body[16] = std::uint8_t(duration >> 24), body[17] = std::uint8_t(duration >> 16);
  body[18] = std::uint8_t(duration >> 8), body[19] = std::uint8_t(duration);
  be32(8 + 8 + 100);
  out.insert(out.end(), {'m', 'o', 'o', 'v'});
  be32(8 + 100);
  out.insert(out.end(), {'m', 'v', 'h', 'd'});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
