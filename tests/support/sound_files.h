// Sound files built in memory for the tests, fuzz seeds and benchmarks of the sound layer: AIFF
// and AIFC forms, WAVE files and 'snd ' resources, with the header fields a case wants to vary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sound_files {

using Bytes = std::vector<std::uint8_t>;

inline void Be16(Bytes* b, std::uint32_t v) { b->push_back(std::uint8_t(v >> 8)), b->push_back(std::uint8_t(v)); }
inline void Be32(Bytes* b, std::uint32_t v) { Be16(b, v >> 16), Be16(b, v & 0xFFFF); }
inline void Le16(Bytes* b, std::uint32_t v) { b->push_back(std::uint8_t(v)), b->push_back(std::uint8_t(v >> 8)); }
inline void Le32(Bytes* b, std::uint32_t v) { Le16(b, v & 0xFFFF), Le16(b, v >> 16); }
inline void Tag(Bytes* b, const char* t) {
  for (int i = 0; i < 4; ++i) b->push_back(std::uint8_t(t[i]));
}
inline void Chunk(Bytes* b, const char* id, const Bytes& body, bool le) {
  Tag(b, id);
  le ? Le32(b, std::uint32_t(body.size())) : Be32(b, std::uint32_t(body.size()));
  b->insert(b->end(), body.begin(), body.end());
}
// An 80-bit extended value of a whole number of hertz.
inline void Extended(Bytes* b, std::uint32_t hz) {
  int e = 31;
  while (e > 0 && !(hz >> e)) --e;
  Be16(b, std::uint32_t(16383 + e));
  const std::uint64_t m = std::uint64_t(hz) << (63 - e);
  Be32(b, std::uint32_t(m >> 32)), Be32(b, std::uint32_t(m));
}

struct Aiff {
  std::vector<std::pair<std::string, Bytes>> before;  // chunks before 'COMM'
  std::uint16_t channels = 2, bits = 16;
  std::uint32_t frames = 4, rate = 48000;
  const char* coding = nullptr;  // an AIFC with this coding
  Bytes samples;                 // empty: frames x bytes of a ramp
  bool noData = false;           // an 'SSND' of size 0
};

inline Bytes MakeAiff(const Aiff& a) {
  Bytes body;
  Tag(&body, a.coding ? "AIFC" : "AIFF");
  for (auto& [id, bytes] : a.before) Chunk(&body, id.c_str(), bytes, false);
  Bytes comm;
  Be16(&comm, a.channels), Be32(&comm, a.frames), Be16(&comm, a.bits), Extended(&comm, a.rate);
  if (a.coding) Tag(&comm, a.coding), comm.push_back(4), Tag(&comm, "name");
  Chunk(&body, "COMM", comm, false);
  if (a.noData) {
    Tag(&body, "SSND"), Be32(&body, 0);
  } else {
    Bytes ssnd(8, 0);
    Bytes s = a.samples;
    if (s.empty())
      for (std::uint32_t i = 0; i < a.frames * a.channels * (a.bits / 8u); ++i) s.push_back(std::uint8_t(i));
    ssnd.insert(ssnd.end(), s.begin(), s.end());
    Chunk(&body, "SSND", ssnd, false);
  }
  Bytes out;
  Chunk(&out, "FORM", body, false);
  return out;
}

struct Wave {
  std::uint16_t tag = 1, channels = 2, bits = 16;
  std::uint32_t rate = 44100, dataBytes = 4000;
  bool shortFormat = false;  // a 14-byte format chunk
  const char *between = nullptr, *first = nullptr;
};

inline Bytes MakeWave(const Wave& w) {
  Bytes body;
  Tag(&body, "WAVE");
  if (w.first) Chunk(&body, w.first, Bytes(4, 0), true);
  Bytes fmt;
  Le16(&fmt, w.tag), Le16(&fmt, w.channels), Le32(&fmt, w.rate), Le32(&fmt, w.rate * w.channels * w.bits / 8);
  Le16(&fmt, std::uint32_t(w.channels * w.bits / 8));
  if (!w.shortFormat) Le16(&fmt, w.bits);
  Chunk(&body, "fmt ", fmt, true);
  if (w.between) Chunk(&body, w.between, Bytes(4, 0), true);
  Chunk(&body, "data", Bytes(w.dataBytes, 0x11), true);
  Bytes out;
  Chunk(&out, "RIFF", body, true);
  return out;
}

// A format-1 'snd ' resource with one buffer command and a header of the encoding given.
inline Bytes MakeSnd(std::uint8_t encoding, std::uint32_t frames) {
  Bytes r;
  Be16(&r, 1), Be16(&r, 1), Be16(&r, 5), Be32(&r, 0x80);     // one modifier: sampled synthesiser
  Be16(&r, 1), Be16(&r, 0x8051), Be16(&r, 0), Be32(&r, 20);  // the header at 20
  Be32(&r, 0), Be32(&r, frames), Be32(&r, 22254u << 16), Be32(&r, 0), Be32(&r, 0);
  r.push_back(encoding), r.push_back(60);
  for (std::uint32_t i = 0; i < frames; ++i) r.push_back(std::uint8_t(0x80 + i));
  return r;
}

}  // namespace sound_files
