// A small audio CD image of a test's own: a CUE sheet and its BIN file of raw little-endian
// sectors, each track a second (75 sectors; or as many seconds as given) of a tone at -12 dBFS, the left side the tone and the
// right its negation. Track 1 440 Hz, track 2 1 kHz, track 3 2 kHz unless given.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct CdImage {
  std::string cue, bin;
  std::vector<std::vector<std::uint8_t>> tracks;  // each track's bytes as on the disc

  static constexpr int kSECTOR = 2352;

  CdImage(const std::string& dir, std::vector<double> tones = {440, 1000, 2000}, int seconds = 1)
      : cue(dir + "/disc.cue"), bin(dir + "/disc.bin") {
    const int kSECTORS = 75 * seconds;
    std::ofstream b(bin, std::ios::binary);
    std::string sheet = "FILE \"disc.bin\" BINARY\n";
    for (std::size_t t = 0; t < tones.size(); ++t) {
      std::vector<std::uint8_t> bytes;
      for (int i = 0; i < kSECTORS * 588; ++i) {
        const std::int16_t v = std::int16_t(std::lround(8192.0 * std::sin(2 * M_PI * tones[t] * i / 44100.0)));
        for (std::int16_t s : {v, std::int16_t(-v)}) bytes.insert(bytes.end(), {std::uint8_t(s), std::uint8_t(std::uint16_t(s) >> 8)});
      }
      b.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      tracks.push_back(std::move(bytes));
      char line[80];
      const int at = int(t) * kSECTORS;
      std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n", int(t + 1), at / 75 / 60,
                    at / 75 % 60, at % 75);
      sheet += line;
    }
    std::ofstream(cue) << sheet;
  }
};
