// Any sequence of display targets asked of two framework movies on the window layer (one running
// its movie calls on its worker): every kind and screen number, elements that exist or not,
// backgrounds of every number with a picture or a damaged one, elements drawn, moved and killed
// under the movies, updates and playing on the stopped clock. A full screen lives exactly while
// an object shows on it, a movie never holds more than one background track, and once both are
// gone every screen granted has been given back.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_async.h"
#include "framework/qv_core_error.h"
#include "media/qv_qt.h"
#include "media/qv_qt_gdi.h"
#include "platform/os_clock.h"
#include "platform/os_fullscreen.h"
#include "platform/os_movie.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "support/fuzz_reader.h"
#include "support/fuzz_seeds.h"
#include "support/window_start.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

int gBegun = 0, gEnded = 0;
void* gPicture = nullptr;
void* gDamaged = nullptr;
OS_WINDOW* gSystem = nullptr;
std::vector<u8> gImage, gDescription;

bool GrantBegin(int screen, u32, OS_WINDOW** window, void** restore) {
  OS_SCREEN list[kOS_SCREENS_MAX];
  if (screen < 0 || screen >= OS_SCREENS_GET(list, kOS_SCREENS_MAX)) return false;
  OS_WINDOW* w = OS_WIN_NEW(kOS_WIN_PLAIN, 0, list[screen].rect);
  if (!w) return false;
  w->layer = kOS_LAYER_FRONT;
  *window = w;
  *restore = w;
  ++gBegun;
  return true;
}
void GrantEnd(void* restore) {
  ++gEnded;
  OS_WIN_DISPOSE(static_cast<OS_WINDOW*>(restore));
}

// The first object's owner has its elements painted, the second's paints them itself.
u32 Hook(QVQTTHING*, u32 event, u32, i32, void*, u32, u32 refcon) { return event == kQVQT_EV_ELEMENT && refcon == 0; }
u32 WindowHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  return message == 18 ? 0 : QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

bool Drive(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    _QV_ASYNC_IDLE(nullptr);
    _QV_QT_IDLE(nullptr);
    std::this_thread::yield();
  }
  return true;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Screens with an object shown full screen on them, which is what must be granted.
int Covered(QVQTTHING* const* objects) {
  bool on[10] = {};
  for (int i = 0; i < 2; ++i) {
    const QVQTTHING* o = objects[i];
    if ((o->state & kQVQT_HAS_TARGET) && o->visual.kind == kQVQT_TARGET_FULL_SCREEN)
      on[o->visual.screen >= 10 ? 0 : o->visual.screen] = true;
  }
  int n = 0;
  for (bool b : on) n += b;
  return n;
}

int BackgroundTracks(QVQTTHING* o) {
  int n = 0;
  for (const OS_MOVIE_TRACK& t : o->movie->model.tracks) n += t.layer == i16(kQVQT_BACKGROUND_LAYER);
  return n;
}

void Run(const uint8_t* data, size_t size) {
  FuzzReader in{data, size};
  gBegun = gEnded = 0;
  QVWIND* w = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, WindowHook, nullptr, 0, nullptr, 0);
  if (!w) return;
  QV_VIEW_SET_SIZE(w->view, 320, 240, 0);
  QV_WIND_SHOW(w);
  for (u16 i = 1; i <= 3; ++i) {
    const QVRECT r{i16(10 * i), i16(20 * i), i16(10 * i + 100), i16(20 * i + 120)};
    QV_ELEMENT_ADD(w, kQVELEM_USER, i, &r, 0, nullptr, 0);
  }
  QVQTTHING* objects[2] = {QV_QT_CREATE(0, nullptr, Hook, 0), QV_QT_CREATE(kQVQT_CREATE_ON_WORKER, nullptr, Hook, 1)};
  if (!objects[0] || !objects[1]) {
    for (QVQTTHING*& o : objects) QV_QT_DISPOSE(&o, 0);
    Drive([] { return QV_QT_COUNT() == 0; });
    QV_WIND_KILL(w);
    return;
  }
  for (QVQTTHING* o : objects) {
    const size_t t = OS_MOVIE_ADD_TRACK(&o->movie->model, FOURCC("vide"), o->movie->model.timeScale, 64, 48, gDescription);
    for (int f = 0; f < 10; ++f) OS_MOVIE_ADD_SAMPLE(&o->movie->model, t, gImage.data(), u32(gImage.size()), 1);
    QVQT_MOVIE_SYNC_TRACKS(o->movie);
    QV_QT_SET_PROPERTY(o, 2, nullptr, 1);
  }
  for (int step = 0; step < 48 && in.n; ++step) {
    const u8 op = in.Byte();
    QVQTTHING* o = objects[op & 1];
    switch ((op >> 1) % 8) {
      case 0:
      case 1: {
        QVQTVISUAL v{};
        v.kind = in.Byte() % 8;
        v.screen = in.Byte() % 16;
        v.window = (in.Byte() & 3) ? w : nullptr;
        v.element = in.Byte() % 6;
        v.background = in.Byte() % 8;
        const u8 p = in.Byte() % 3;
        v.picture = p == 1 ? gPicture : p == 2 ? gDamaged : nullptr;
        v.systemWindow = (in.Byte() & 1) ? gSystem : nullptr;
        QV_QT_SET_PROPERTY(o, 5, &v, 0);
        break;
      }
      case 2:
        o->movie->tracks[0].graphicsMode = (in.Byte() & 1) ? 256 : 0;
        _QV_QT_TRACK_UPDATE_TRACK_INFOS(o);
        break;
      case 3: QV_QT_DO(o, 5, nullptr); break;
      case 4: {
        QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(1 + in.Byte() % 3));
        if (e) QV_ELEMENT_DRAW(e);
        break;
      }
      case 5: {
        const u16 index = u16(1 + in.Byte() % 3);
        const QVRECT r{i16(in.Byte()), i16(in.Byte()), i16(in.Byte() + 1), i16(in.Byte() + 1)};
        QV_ELEMENT_SETPOS_EXTENDED(w, index, &r, 1);
        break;
      }
      case 6:
        if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(1 + in.Byte() % 3))) QV_ELEMENT_KILL(w, e);
        break;
      default:
        if (in.Byte() & 1) QV_QT_DO(o, 1, nullptr);
        OS_CLOCK_ADVANCE_US(40000);
        break;
    }
    for (int i = 0; i < 6; ++i) {
      _QV_ASYNC_IDLE(nullptr);
      _QV_QT_IDLE(nullptr);
    }
    Drive([&] { return !_QV_QT_WORKER_BUSY(objects[0]) && !_QV_QT_WORKER_BUSY(objects[1]); });
    Check(gBegun - gEnded == Covered(objects));
    for (QVQTTHING* x : objects) Check(BackgroundTracks(x) <= 1);
  }
  for (QVQTTHING*& o : objects) QV_QT_DISPOSE(&o, 0);
  Check(Drive([] { return QV_QT_COUNT() == 0; }));
  Check(gBegun == gEnded);
  QV_WIND_KILL(w);
}

void MakeSeeds() {
  // a window element with colour bars under straight alpha, then another element, then full screen
  FUZZ_SEED("element-bars", FuzzBytes{4, 1, 2, 0, 0, 1, 4, 0, 0, 0, 3, 0, 1, 2, 0, 2, 4, 0, 0, 6, 14});
  // both objects on screen 0, one on 12, one on screen 1 (pending), then hidden
  FUZZ_SEED("full-screens", FuzzBytes{0, 5, 0, 0, 0, 0, 0, 0, 1, 5, 12, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0,
                                      1, 2, 0, 0, 0, 0, 0, 0});
  // a picture background, a damaged one, and a kind above 5 with the picture
  FUZZ_SEED("pictures", FuzzBytes{4, 1, 3, 0, 1, 1, 5, 1, 0, 0, 3, 0, 1, 1, 5, 2, 0, 0, 3, 0, 1, 1, 6, 1, 0});
  // the worker's movie playing in an element that is moved, drawn and killed
  FUZZ_SEED("worker-element", FuzzBytes{1, 3, 0, 1, 2, 0, 0, 0, 15, 1, 11, 1, 0, 0, 0, 0, 9, 2, 13, 2});
  // a system window and off-screen
  FUZZ_SEED("system-offscreen", FuzzBytes{0, 4, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 15, 1});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_SEEDS_RUN(MakeSeeds);
  FUZZ_WINDOWS_START();
  OS_CLOCK_SET_MANUAL(true);
  QV_UI_INSTALL(QV_UI_TABLE());
  const OS_SCREEN screens[2] = {{OS_RECT{0, 0, 480, 640}, OS_RECT{22, 0, 480, 640}, 32, 1},
                                {OS_RECT{0, 640, 480, 1280}, OS_RECT{0, 640, 480, 1280}, 32, 0}};
  OS_SCREENS_SET(screens, 2);
  OS_FULLSCREEN_SET_PRESENTER(GrantBegin, GrantEnd);
  gSystem = OS_WIN_NEW(kOS_WIN_PLAIN, 0, OS_RECT{0, 0, 120, 160});
  // a 3 x 2 picture, and the same cut short
  std::vector<u8> pict = {0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 'T', 'P', 'I', 'X', 0, 3, 0, 2};
  for (int i = 0; i < 6; ++i)
    for (int s = 24; s >= 0; s -= 8) pict.push_back(u8((i == 4 ? 0xFFFF0000u : 0xFF00FF00u) >> s));
  gPicture = MEM_COPY_MEM(pict.data(), u32(pict.size()), kMEM_PTR);
  gDamaged = MEM_COPY_MEM(pict.data(), u32(pict.size() - 3), kMEM_PTR);
  QV_QT_BG_IMAGE(kQVQT_BG_WHITE, nullptr, 64, 48, &gDescription, &gImage);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size);
  while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  return 0;
}
