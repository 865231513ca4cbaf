// Seed inputs for the fuzz programs. Started with TAVIK_FUZZ_SEEDS naming a folder, a fuzz program
// writes a few well-formed inputs there, made with the project's own encoders and writers, and
// ends; `make corpus` does that for every program into fuzz/corpus/<program>/, which `make fuzz`
// hands each program as its first inputs. A program calls FUZZ_SEEDS_RUN from its
// LLVMFuzzerInitialize, once whatever it needs for its encoders is set up.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

using FuzzBytes = std::vector<uint8_t>;

// Writes one seed as "<name>" in the seed folder; a seed that cannot be written ends the program
// with an error, so that `make corpus` never leaves a target half seeded without saying so.
inline void FUZZ_SEED(const char* name, const void* data, size_t size) {
  const char* folder = std::getenv("TAVIK_FUZZ_SEEDS");
  if (!folder) return;
  const std::string path = std::string(folder) + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
    _exit(1);
  }
}
inline void FUZZ_SEED(const char* name, const FuzzBytes& bytes) { FUZZ_SEED(name, bytes.data(), bytes.size()); }

// Puts an input into a file for a program that reads files; false when it cannot be written.
inline bool FUZZ_PUT_FILE(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

// The bytes of a file a writer made, empty when it cannot be read.
inline FuzzBytes FUZZ_FILE_BYTES(const std::string& path) {
  FuzzBytes b;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(uint8_t(c));
    std::fclose(f);
  }
  return b;
}

// The seed with leading choice bytes, for programs whose first bytes pick a mode.
inline FuzzBytes FUZZ_PREFIXED(std::initializer_list<uint8_t> prefix, const void* data, size_t size) {
  FuzzBytes out(prefix);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
  return out;
}
inline FuzzBytes FUZZ_PREFIXED(std::initializer_list<uint8_t> prefix, const FuzzBytes& bytes) {
  return FUZZ_PREFIXED(prefix, bytes.data(), bytes.size());
}

// One message of a run, as several programs read their input: the control byte, two bytes of length, the bytes.
inline void FUZZ_PUT_MESSAGE(FuzzBytes& run, uint8_t control, const FuzzBytes& bytes) {
  run.push_back(control);
  run.push_back(uint8_t(bytes.size() >> 8));
  run.push_back(uint8_t(bytes.size()));
  run.insert(run.end(), bytes.begin(), bytes.end());
}

// When seeds are asked for, runs `make` and ends the program without fuzzing.
template <typename F>
inline void FUZZ_SEEDS_RUN(F make) {
  if (!std::getenv("TAVIK_FUZZ_SEEDS")) return;
  make();
  std::fflush(nullptr);
  _exit(0);
}
