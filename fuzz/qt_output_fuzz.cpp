// Any bytes as a movie file, routed into the elements of a window (a visible one, a hidden one, a
// missing one: the whole window), into a stage and nowhere, its element drawn and resized, its
// time code shown as a caption at a place and size taken from the input, its poster drawn into an
// off-screen context, and its pictures drawn through idle passes on the stopped clock while it
// plays, with and without a VU window. Nothing read from the file may draw outside the pictures
// and windows it is given, and once the movie is gone no window of its own is left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/n_controls.h"
#include "framework/ft_file.h"
#include "framework/qv_core_error.h"
#include "media/qt.h"
#include "media/qt_output.h"
#include "media/qv_qt_gdi.h"
#include "platform/os_clock.h"
#include "platform/os_movie.h"
#include "platform/os_sound.h"
#include "support/fuzz_seeds.h"
#include "support/movie_seeds.h"
#include "support/temp_home.h"
#include "support/window_start.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"

namespace {

constexpr u32 F(const char (&s)[5]) { return FOURCC(s); }
constexpr std::size_t kCHOICES = 12;  // leading bytes that choose what is done with the movie

std::string gDir;
QVWIND* gHost = nullptr;

// Seeds: the choice bytes, then movies whose pictures decode (colour bars and a chess board as
// 'rle ' frames), with sound and a time-code track.
void MakeSeeds() {
  const std::string path = gDir + "/seed.mov";
  const u8 prefixes[3][kCHOICES] = {{1, 0, 0, 0, 0, 0, 0, 10, 0, 90, 60, 20},
                                    {0x13, 1, 0xFF, 0x40, 2, 0x80, 3, 15, 4, 200, 30, 12},
                                    {2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}};
  const char* names[] = {"bars", "bars-sound-timecode", "chess-nowhere"};
  for (int kind = 0; kind < 3; ++kind) {
    std::remove(path.c_str());
    OS_MOVIE m;
    OS_MOVIE_NEW(path, 600, &m);
    std::vector<u8> description, bars, chess;
    QV_QT_BG_IMAGE(kQVQT_BG_COLORBAR, nullptr, 64, 48, &description, &bars);
    QV_QT_BG_IMAGE(kQVQT_BG_CHESS, nullptr, 64, 48, &description, &chess);
    const size_t v = OS_MOVIE_ADD_TRACK(&m, F("vide"), 25, 64, 48, description);
    for (int i = 0; i < 8; ++i) {
      const std::vector<u8>& f = (kind == 2) == (i % 2 == 0) ? chess : bars;
      OS_MOVIE_ADD_SAMPLE(&m, v, f.data(), u32(f.size()), 1);
    }
    if (kind == 1) {
      size_t a = OS_MOVIE_ADD_TRACK(&m, F("soun"), 48000, 0, 0, OS_MOVIE_SOUND_DESCRIPTION(F("twos"), 2, 16, 48000u << 16));
      std::vector<u8> s(4 * 480, 0x40);
      for (int i = 0; i < 4; ++i) OS_MOVIE_ADD_SAMPLE(&m, a, s.data(), u32(s.size()), 480);
      size_t t = OS_MOVIE_ADD_TRACK(&m, F("tmcd"), 25, 0, 0, OS_MOVIE_TIMECODE_DESCRIPTION(0, 25, 1, 25));
      u8 n[4] = {0, 0, 0, 1};
      OS_MOVIE_ADD_SAMPLE(&m, t, n, 4, 8);
    }
    if (OS_MOVIE_SAVE(&m) != 0) continue;
    FuzzBytes seed(prefixes[kind], prefixes[kind] + kCHOICES);
    const FuzzBytes file = FUZZ_FILE_BYTES(path);
    seed.insert(seed.end(), file.begin(), file.end());
    FUZZ_SEED(names[kind], seed);
  }
}

i16 S16(const u8* p) { return i16(u16(p[0]) << 8 | p[1]); }

// A shown caption on every time-code track, at a place and size from the input.
void Caption(QT_MOVIE* m, const u8* c) {
  OS_MOVIE* model = QT_MOVIE_MODEL(m);
  if (!model) return;
  for (OS_MOVIE_TRACK& t : model->tracks) {
    if (t.handler != F("tmcd")) continue;
    auto& d = t.timeCodeDisplay;
    d.font = (c[0] & 1) ? "Courier" : "Box";
    d.bold = c[0] & 2;
    d.size = u16(c[7]) * 4;
    d.x = S16(c + 1);
    d.y = S16(c + 3);
    d.width = i16(c[9] * 3 - 100);
    d.height = i16(c[10] - 10);
    d.text[0] = d.text[1] = d.text[2] = 0xFFFF;
    d.shown = 1;
  }
}

void Passes(QT_MOVIE* m, int n) {
  for (int i = 0; i < n; ++i) {
    OS_CLOCK_ADVANCE_US(40000);
    QT_MOVIE_IDLE(m);
    _QV_WIND_IDLE_ALL();
  }
}

void Drive(QT_MOVIE* m, const u8* c) {
  if (c[0] & 0x10) Caption(m, c);
  QT_MOVIE_IDLE(m);
  QT_MOVIE_DO(m, 1, nullptr);
  const u16 index = c[0] & 3;  // 0 the whole window, 3 missing
  QV_ELEMENT_SETVIS(gHost, 2, c[1] & 1);
  QT_MOVIE_SET_OUTPUT(m, gHost, index);
  Passes(m, 3);
  if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(gHost->elements, index)) QV_ELEMENT_DRAW(e);
  // a new place for element 1, anywhere on or off the window
  QVRECT r{S16(c + 3), S16(c + 1), i16(S16(c + 3) + c[9] * 4), i16(S16(c + 1) + c[10] * 4)};
  QV_ELEMENT_SETPOS_EXTENDED(gHost, 1, &r, 1);
  Passes(m, 2);
  QVRECT box{S16(c + 5), S16(c + 6), i16(S16(c + 5) + c[11] * 8), i16(S16(c + 6) + c[8] * 8)};
  QT_MOVIE_SET_PROPERTY(m, 15, &box);
  Passes(m, 2);
  if (c[6] & 1) {
    if (QVWIND* stage = QT_MOVIE_STAGE_NEW(0, 0, 4202, 2)) {
      QT_MOVIE_STAGE_ATTACH_MOVIE(m, stage);
      QV_WIND_SHOW(stage);
      Passes(m, 3);
      QT_MOVIE_SET_OUTPUT(m, nullptr, 0);
      QV_WIND_KILL(stage);
    }
  }
  GDI poster{};
  if (GDI_NEW(&poster, i16(1 + c[11] % 96), i16(1 + c[8] % 96), 6, 0)) {
    QT_MOVIE_DO(m, 8, &poster);
    GDI_DISPOSE(&poster);
  }
  QT_MOVIE_SET_OUTPUT(m, gHost, 1);
  u8 still = 1;
  QT_MOVIE_DO(m, 4, &still);
  Passes(m, 2);
}

u32 Hook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

u32 WindowCount() {
  u32 n = 0;
  for (QVWIND* w = gWINDLIST; w; w = w->next) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/qt-output-fuzz-XXXXXX";
  gDir = MakeTempHome(tmpl);
  FUZZ_WINDOWS_START();
  N_CONTROLS_INSTALL();
  QV_UI_INSTALL(QV_UI_TABLE());
  OS_CLOCK_SET_MANUAL(true);
  OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT);
  FUZZ_SEEDS_RUN(MakeSeeds);
  QT_INIT();
  gHost = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, Hook, nullptr, 0, nullptr, 0);
  QV_VIEW_SET_SIZE(gHost->view, 320, 240, 0);
  const QVRECT one{10, 10, 130, 170}, two{140, 180, 230, 310};
  QV_ELEMENT_ADD(gHost, kQVELEM_USER, 1, &one, 0, nullptr, 0);
  QV_ELEMENT_ADD(gHost, kQVELEM_USER, 2, &two, 0, nullptr, 0);
  QV_WIND_SHOW(gHost);
  // What drawing and the toolkit set up once (fonts, glyphs, decoders' tables) is set up here, so
  // that each input leaves memory as it found it.
  MakeSeeds();
  const u8 warm[kCHOICES] = {0x11, 1, 0, 0x40, 0, 0x40, 1, 15, 4, 200, 30, 12};
  QVFSSPEC spec{};
  if (FT_SPEC_FROM_HOST_PATH(gDir + "/seed.mov", &spec, 0))
    for (u32 flags : {0x1800u, 0x3800u})
      if (QT_MOVIE* m = QT_MOVIE_OPEN(&spec, flags)) {
        Drive(m, warm);
        QT_MOVIE_DISPOSE(&m);
      }
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kCHOICES) return 0;
  const std::string path = gDir + "/m.mov";
  if (!FUZZ_PUT_FILE(path, data + kCHOICES, size - kCHOICES)) return 0;
  QVFSSPEC spec{};
  if (!FT_SPEC_FROM_HOST_PATH(path, &spec, 0)) return 0;
  const u32 windows = WindowCount();
  QT_MOVIE* m = QT_MOVIE_OPEN(&spec, (data[0] & 0x20) ? 0x3800u : 0x1800u);
  if (m) {
    Drive(m, data);
    QT_MOVIE_DISPOSE(&m);
  }
  if (WindowCount() != windows) __builtin_trap();  // a VU window or stage outlived its movie
  // the host's elements go back to where they were
  const QVRECT one{10, 10, 130, 170};
  QV_ELEMENT_SETPOS_EXTENDED(gHost, 1, &one, 0);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
