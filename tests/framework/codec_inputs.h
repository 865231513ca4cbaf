// Inputs every block codec must carry through unchanged: the edges (empty, one byte, all byte
// values), long runs, random data and data shaped like the packets the server sends.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/qv_types.h"

// Builds a list of named byte blocks, from empty up to 70000 bytes long. Its generators start from
// fixed seeds, so repeated runs of one build see the same bytes. CODEC_INPUTS makes most blocks
// itself and takes the record-shaped one from CODEC_PACKET_LIKE.
struct CodecInput {
  std::string name;
  std::vector<u8> bytes;
};

// Status-like records: a few counters and a name, the rest of each record zero.
inline std::vector<u8> CODEC_PACKET_LIKE(std::size_t size, u32 seed = 7) {
  std::vector<u8> out;
  std::mt19937 rng(seed);
  u32 timecode = 0x10000000;
  while (out.size() < size) {
    u8 record[264] = {};
    record[0] = 'M', record[1] = 'S', record[2] = 'T', record[3] = 'A';
    record[7] = u8(rng() % 8);
    std::memcpy(record + 8, &timecode, 4);
    ++timecode;
    std::snprintf(reinterpret_cast<char*>(record + 16), 32, "Deck %u", unsigned(rng() % 12));
    record[60 + rng() % 40] = u8(rng());
    out.insert(out.end(), record, record + sizeof(record));
  }
  // Whole 264-byte records were appended, so the last is usually cut short: for 50000 bytes, 190
  // records give 50160 and 160 bytes go.
  out.resize(size);
  return out;
}

inline std::vector<CodecInput> CODEC_INPUTS() {
  std::vector<CodecInput> in;
  in.push_back({"Empty", {}});
  in.push_back({"OneByte", {0x5A}});
  in.push_back({"TwoEqual", {0, 0}});
  std::vector<u8> all(256);
  for (int i = 0; i < 256; ++i) all[i] = u8(i);
  in.push_back({"AllValuesOnce", all});
  std::vector<u8> allRuns;
  // Run lengths cycle from 5 to 11: value 0 comes five times, value 6 eleven times, value 7 five
  // times again.
  for (int i = 0; i < 256; ++i) allRuns.insert(allRuns.end(), 5 + i % 7, u8(i));
  in.push_back({"AllValuesInRuns", allRuns});
  in.push_back({"Zeros", std::vector<u8>(5000, 0)});
  in.push_back({"LongRun", std::vector<u8>(70000, 0xEE)});
  std::vector<u8> mixed;
  std::mt19937 rng(1);
  while (mixed.size() < 20000) {
    if (rng() % 2)
      mixed.insert(mixed.end(), 1 + rng() % 600, u8(rng()));
    else
      for (u32 k = 1 + rng() % 300; k; --k) mixed.push_back(u8(rng()));
  }
  in.push_back({"RunsAndLiterals", mixed});
  std::vector<u8> random(30000);
  for (auto& b : random) b = u8(rng());
  in.push_back({"Random", random});
  std::vector<u8> skewed(40000);
  // Small values dominate, and the clamp keeps a rare large one from wrapping in the byte. The
  // generator carries on from the blocks above, so reordering them changes these bytes.
  for (auto& b : skewed) b = u8(std::min<u32>(255, u32(std::exponential_distribution<>(0.3)(rng))));
  in.push_back({"Skewed", skewed});
  in.push_back({"PacketLike", CODEC_PACKET_LIKE(50000)});
  std::string text;
  while (text.size() < 8000) text += "PLAY Deck 3 at 10:00:00:00; CUE clip \"Morning News\"; ";
  in.push_back({"Text", std::vector<u8>(text.begin(), text.end())});
  return in;
}
