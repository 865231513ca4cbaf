// Any bytes as a movie file opened by the movie object, with and without proxy tracks, then
// driven through idle passes on the stopped clock and asked every request and property: nothing
// read from the file may take a read, a mix or a track lookup outside what the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/ft_file.h"
#include "framework/qv_core_error.h"
#include "media/qt.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"
#include "platform/os_sound.h"
#include "support/framework_start.h"
#include "support/fuzz_seeds.h"
#include "support/movie_seeds.h"
#include "support/temp_home.h"

namespace {

std::string gDir;

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }

// Seeds: movies the toolkit itself saved (picture, PCM sound, time code, a proxy picture track).
void MakeSeeds() {
  const std::string path = gDir + "/seed.mov";
  const char* names[] = {"picture", "picture-sound", "picture-sound-timecode", "picture-sound-proxy"};
  for (int kind = 0; kind < 4; ++kind) {
    FUZZ_SEED_MOVIE(path, 600, 10, names[kind], [kind](OS_MOVIE& m, size_t) {
      if (kind >= 1) {
        size_t a = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
        std::vector<u8> s(4 * 480, 0x40);
        for (int i = 0; i < 4; ++i) OS_MOVIE_ADD_SAMPLE(&m, a, s.data(), u32(s.size()), 480);
      }
      if (kind == 3) {
        const u8 frame[4] = {1, 2, 3, 4};
        size_t p = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 16, 12, OS_MOVIE_VIDEO_DESCRIPTION(F("jpeg"), 16, 12));
        OS_MOVIE_ADD_SAMPLE(&m, p, frame, 4, 10);
        m.tracks[p].userData = {0, 1, 0, 1};  // the proxy of picture track 0x10001
      }
      if (kind == 2) {
        size_t t = OS_MOVIE_ADD_TRACK(&m, F("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(0, 25, 1, 25));
        u8 n[4] = {0, 0, 0, 1};
        OS_MOVIE_ADD_SAMPLE(&m, t, n, 4, 10);
      }
    });
  }
}

void Drive(QT_MOVIE* m) {
  u8 yes = 1, no = 0;
  f32 speeds[] = {100, -100, 0};
  SMPTERec at{0, 0, 0, 5};
  u32 seg[2] = {2, 8};
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  for (int i = 0; i < 6; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
  }
  for (u16 sel = 1; sel <= 12; ++sel) {
    void* value = nullptr;
    if (sel == 4) value = i32(sel) & 1 ? &yes : &no;
    if (sel == 10) value = &at;
    if (sel == 11) value = &speeds[0];
    QT_MOVIE_DO(m, sel, value);
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
  }
  QT_MOVIE_DO(m, 11, &speeds[1]);
  QT_MOVIE_SET_PROPERTY(m, 17, seg);
  i16 vol = 0x80;
  QT_MOVIE_SET_PROPERTY(m, 3, &vol);
  QT_MOVIE_SET_PROPERTY(m, 12, &yes);
  QT_MOVIE_SET_PROPERTY(m, 15, nullptr);
  QT_MOVIE_IDLE(m);
  u8 buffer[512] = {};
  for (u16 sel = 0; sel <= 20; ++sel) QT_MOVIE_GET_PROPERTY(m, sel, buffer);
  u32 ids[10] = {};
  QT_MOVIE_GET_PROPERTY(m, 19, ids);
  for (u32 id : ids) {
    QT_MOVIE_SET_TRACK_PROPERTY(m, 20, id, 0, 50);
    QT_MOVIE_SET_TRACK_PROPERTY(m, 21, id, 0, 150);
    QT_MOVIE_GET_TRACK_PROPERTY(m, 22, id, buffer);
    QT_MOVIE_GET_TRACK_PROPERTY(m, 23, id, buffer);
  }
  for (u32 id : {0x10001u, 0x20001u, 0x60001u}) _QT_MOVIE_TRACKID_2_INDEX(m, id, nullptr, nullptr);
  QT_MOVIE_DO(m, 1, nullptr);
  for (int i = 0; i < 4; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/qt-movie-fuzz-XXXXXX";
  gDir = MakeTempHome(tmpl);
  FUZZ_FRAMEWORK_START();
  OS_CLOCK_SET_MANUAL(true);
  // No output device: the mix still runs for the meters, but no device thread comes and goes
  // with each input.
  OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT);
  FUZZ_SEEDS_RUN(MakeSeeds);
  QT_INIT();
  // What the toolkit and the sound output set up once (device threads, tables) is set up here,
  // so that each input leaves memory as it found it.
  MakeSeeds();
  const std::string seed = gDir + "/seed.mov";
  QVFSSPEC spec{};
  if (FT_SPEC_FROM_HOST_PATH(seed, &spec, 0))
    for (u32 flags : {0x800u, 0x9800u})
      if (QT_MOVIE* m = QT_MOVIE_OPEN(&spec, flags | 0x1000)) {
        Drive(m);
        QT_MOVIE_DISPOSE(&m);
      }
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = gDir + "/m.mov";
  if (!FUZZ_PUT_FILE(path, data, size)) return 0;
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) return 0;
  for (u32 flags : {0x800u, 0x9800u}) {
    QT_MOVIE* m = QT_MOVIE_OPEN(&spec, flags | 0x1000);
    if (!m) continue;
    Drive(m);
    QT_MOVIE_DISPOSE(&m);
  }
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();  // what the movie logged goes out now
  return 0;
}
