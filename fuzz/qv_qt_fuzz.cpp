// Any bytes as a movie file read by a framework movie object on its worker, its time code scanned,
// its tracks described and its transport driven: nothing read from the file may take a lookup, a
// time-code read or a level reading outside what the file holds.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "framework/smpte.h"
#include "media/qv_qt.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/movie_seeds.h"
#include "support/temp_home.h"

namespace {

std::string gDir;
u32 gEvents[16];

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// Seeds: movies our movie writer saved, with time code that breaks once, without time code, and
// with a stereo sound track.
void MakeSeeds() {
  const std::string path = gDir + "/seed.mov";
  const char* names[] = {"timecode-break", "picture", "picture-sound-labels"};
  for (int kind = 0; kind < 3; ++kind) {
    FUZZ_SEED_MOVIE(path, 25, 20, names[kind], [kind](OS_MOVIE& m, size_t) {
      if (kind == 0) {
        size_t t = OS_MOVIE_ADD_TRACK(&m, F("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(0, 25, 1, 25));
        const u8 a[4] = {0, 0x0D, 0xBB, 0xA0}, b[4] = {0, 0x0F, 0x1B, 0x30};
        OS_MOVIE_ADD_SAMPLE(&m, t, a, 4, 10);
        OS_MOVIE_ADD_SAMPLE(&m, t, b, 4, 10);
      }
      if (kind == 2) {
        size_t s = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
        std::vector<u8> pcm(4 * 480, 0x30);
        OS_MOVIE_ADD_SAMPLE(&m, s, pcm.data(), u32(pcm.size()), 480);
        OS_MOVIE_SET_CHANNEL_LAYOUT(&m.tracks[s], {1, 2});
      }
    });
  }
}

u32 Hook(QVQTTHING*, u32 event, u32, i32, void*, u32, u32) {
  if (event < 16) ++gEvents[event];
  return 0;
}

bool Drive(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    _QV_ASYNC_IDLE(nullptr);
    _QV_QT_IDLE(nullptr);
    std::this_thread::yield();
  }
  return true;
}

void Run(const std::string& path) {
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) return;
  for (u32& e : gEvents) e = 0;
  QVQTTHING* o = QV_QT_CREATE(0, &spec, Hook, 0);
  if (!o) return;
  QV_QT_READ(o, 0, 0);
  Drive([] { return gEvents[kQVQT_EV_READY] >= 2; });
  QVQTVISUAL hidden{};
  hidden.kind = 2;
  QV_QT_SET_PROPERTY(o, 5, &hidden, 0);
  // Long movies are scanned frame by frame; the fuzzer keeps to short ones.
  SMPTERec duration{};
  QV_QT_GET_PROPERTY(o, 11, &duration);
  if (SMPTE_TIME2FRAMES_WF(SMPTE_WORD(duration), kSMPTE_25) <= 5000) {
    u32 options = 1;
    QV_QT_DO(o, 10, &options);
    Drive([] { return gEvents[kQVQT_EV_SCANNED] >= 1; });
  }
  QV_QT_SET_PROPERTY(o, 14, nullptr, 0x1 | (0x2u << 16));
  QV_QT_DO(o, 1, nullptr);
  for (int i = 0; i < 4; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    _QV_QT_IDLE(nullptr);
  }
  SMPTERec far = SMPTE_REC(SMPTE_MAKE(1, 0, 0, 0));
  QV_QT_DO(o, 8, &far);
  QVQTLEVELS levels;
  QV_QT_GET_PROPERTY(o, 18, &levels);
  u8 name[256];
  for (u32 id : {0x10001u, 0x20001u, 0x20002u, 0x60001u, 0x50001u}) {
    QV_QT_TRACK_GET_PROPERTY(o, id, 6, name);
    QV_QT_TRACK_GET_PROPERTY(o, id, 9, &levels);
    QV_QT_TRACK_SET_PROPERTY(o, id, 2, nullptr, 1, 0);
  }
  for (int i = 0; i < 4; ++i) _QV_QT_IDLE(nullptr);
  QV_QT_DISPOSE(&o, 0);
  Drive([] { return QV_QT_COUNT() == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/qv-qt-fuzz-XXXXXX";
  gDir = MakeTempHome(tmpl);
  FUZZ_FRAMEWORK_START();
  OS_CLOCK_SET_MANUAL(true);
  FUZZ_SEEDS_RUN(MakeSeeds);
  // The idle hook and what a first object sets up once are made here.
  MakeSeeds();
  Run(gDir + "/seed.mov");
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = gDir + "/m.mov";
  if (!FUZZ_PUT_FILE(path, data, size)) return 0;
  Run(path);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
