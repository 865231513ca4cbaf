// Any bytes as a growing movie file through the asynchronous movie layer: the input is a u32 length
// (big-endian), the file as first written, and the file as it stands later. The first form is
// opened on a worker (flags picked by the length's top byte); the later form is then written over
// it and an append job splices what it finds into the movie; everything is disposed on workers.
// Nothing read from either file may take a splice outside what the two movies hold.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "media/qt.h"
#include "media/qt_moviea.h"
#include "platform/os_movie.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/temp_home.h"

namespace {

std::string gDir;
u32 gEvents = 0;

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

FuzzBytes Slurp(const std::string& path) {
  FuzzBytes b;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(u8(c));
    std::fclose(f);
  }
  return b;
}

bool Write(const std::string& path, const u8* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  if (size) std::fwrite(data, 1, size, f);
  return std::fclose(f) == 0;
}

void Hook(QT_MOVIE*, u32, u32, u32, u32, u32) { ++gEvents; }

// The main thread's passes until the condition holds (the workers only read the file).
template <typename C>
void Drive(C done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) _QV_ASYNC_IDLE(nullptr);
}

// Seeds: a recording saved by the toolkit after 10 frames (with sound and time code) and again
// after 25.
void MakeSeeds() {
  const std::string path = gDir + "/seed.mov";
  for (int kind = 0; kind < 2; ++kind) {
    std::remove(path.c_str());
    OS_MOVIE m;
    OS_MOVIE_NEW(path, 600, &m);
    size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 64, 48, OS_MOVIE_VIDEO_DESCRIPTION(F("dvc "), 64, 48));
    size_t a = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
    if (kind == 1) {
      size_t t = OS_MOVIE_ADD_TRACK(&m, F("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(0, 25, 1, 25));
      u8 n[4] = {0, 0, 0, 1};
      OS_MOVIE_ADD_SAMPLE(&m, t, n, 4, 25);
    }
    u8 frame[4] = {1, 2, 3, 4};
    std::vector<u8> s(4 * 16, 0x40);
    FuzzBytes first;
    for (int i = 0; i < 25; ++i) {
      OS_MOVIE_ADD_SAMPLE(&m, v, frame, 4, 1);
      OS_MOVIE_ADD_SAMPLE(&m, a, s.data(), u32(s.size()), 16);
      if (i == 9) {
        if (OS_MOVIE_SAVE(&m) != 0) return;
        first = Slurp(path);
      }
    }
    if (OS_MOVIE_SAVE(&m) != 0) return;
    FuzzBytes later = Slurp(path);
    u32 n = u32(first.size()) | (kind == 1 ? 0x10000000u : 0);
    FuzzBytes seed{u8(n >> 24), u8(n >> 16), u8(n >> 8), u8(n)};
    seed.insert(seed.end(), first.begin(), first.end());
    seed.insert(seed.end(), later.begin(), later.end());
    FUZZ_SEED(kind ? "recording-timecode" : "recording", seed);
  }
}

void Run(const uint8_t* data, size_t size) {
  if (size < 4) return;
  u32 head = u32(data[0]) << 24 | u32(data[1]) << 16 | u32(data[2]) << 8 | data[3];
  data += 4;
  size -= 4;
  size_t firstSize = std::min<size_t>(head & 0xFFFFFF, size);
  static const u32 kFlags[] = {0, kQT_OPEN_METERING, kQT_OPEN_PROXIES | kQT_OPEN_RESOLVE, kQT_OPEN_INACTIVE};
  u32 flags = kFlags[(head >> 28) & 3];
  const std::string path = gDir + "/m.mov";
  if (!Write(path, data, firstSize)) return;
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) return;
  gEvents = 0;
  QT_MOVIE* m = QT_MOVIEA_CREATE(&spec, flags, Hook, 0);
  if (!m) return;
  Drive([] { return gEvents > 0; });
  if (QT_MOVIE_MODEL(m)) {
    // The later file is written while no worker reads it.
    Drive([] { return _QT_MOVIEA_LIVE() == 1 && QV_ASYNC_MUTEX_LOCK(_QT_MODULE_MUTEX(), 1, 0); });
    QV_ASYNC_MUTEX_UNLOCK(_QT_MODULE_MUTEX());
    Write(path, data + firstSize, size - firstSize);
    QT_MOVIE_APPEND_NEW_PIECES(m);
    QT_MOVIE_APPEND_NEW_PIECES(m);
    Drive([&] { return !m->appendRunning; });
    QT_MOVIE_IDLE(m);
  }
  QT_MOVIEA_DISPOSE(&m);
  Drive([] { return _QT_MOVIEA_LIVE() == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/qt-moviea-fuzz-XXXXXX";
  gDir = MakeTempHome(tmpl);
  FUZZ_FRAMEWORK_START();
  FUZZ_SEEDS_RUN(MakeSeeds);
  QT_INIT();
  // Worker threads and the toolkit's tables are set up once, so each input leaves memory as found.
  const std::string seed = gDir + "/seed.mov";
  MakeSeeds();
  FuzzBytes bytes = Slurp(seed);
  FuzzBytes input{0, 0, 0, 0};
  input.insert(input.end(), bytes.begin(), bytes.end());
  input.insert(input.end(), bytes.begin(), bytes.end());
  Run(input.data(), input.size());
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
