// Windows and elements under test: a started view layer without a presenter, window hooks and
// element handlers that record what they hear, and answers the test sets per message.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "framework/qv_apbe.h"
#include "framework/qv_core.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "platform/os_windows.h"
#include "ui/qv_desktop.h"
#include "ui/qv_element.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind.h"
#include "ui_fixture.h"

// One call of a window's hook as heard. The pointers are not owned and may outlive what they point
// to, so after a kill they are good only for comparing.
struct HookCall {
  QVWIND* window;
  i16 message;
  u16 a, b;
  QVELEMENT* element;
  std::uintptr_t x;
};
struct ElemCall {
  QVELEMENT* element;
  i16 message;
  u16 a;
  std::uintptr_t b;
  void* state;
};

// Being inline, these are one set shared by every source file that includes the header. They
// outlive a test, so the fixture empties them.
inline std::vector<HookCall> gHookCalls;
inline std::map<i16, u32> gHookAnswers;
inline std::map<QVWIND*, std::map<i16, u32>> gHookAnswersFor;
inline std::vector<ElemCall> gElemCalls;
inline std::map<i16, u32> gElemAnswers;

inline u32 RecordingHook(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  // Recorded before the answer is looked up, so every call is counted whatever the answer. The
  // window's own answer wins, then the one for all windows, then 0.
  gHookCalls.push_back({w, message, a, b, e, x});
  auto f = gHookAnswersFor.find(w);
  // A window with answers of its own still falls back to the general ones for messages it does not
  // list.
  if (f != gHookAnswersFor.end()) {
    auto g = f->second.find(message);
    if (g != f->second.end()) return g->second;
  }
  auto it = gHookAnswers.find(message);
  return it == gHookAnswers.end() ? 0 : it->second;
}

// A user-area-like handler that records every message and answers from gElemAnswers; the hit
// test and tracking of the plain user area.
inline u32 RecordingHandler(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  gElemCalls.push_back({e, message, a, b, state});
  auto it = gElemAnswers.find(message);
  // Presence decides, not the value: an answer set to 0 also keeps the message from the plain
  // handler.
  if (it != gElemAnswers.end()) return it->second;
  return _QV_ELEMENT_DUMMY_HOOK(e, message, a, b, state);
}

class WindFixture : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    OS_SCREENS_SET(nullptr, 0);
    _QV_DESKTOP_INIT();
    _QV_VIEW_INIT();
    _QV_WIND_INIT();
    ap.inFront = 1;
    QV_CORE_GET_BEHAVIOR()->windowFlags = 0;
    QV_CORE_GET_BEHAVIOR()->inputFlags = 0;
    // Comes last, so nothing heard during set-up reaches a test's counts.
    Clear();
  }
  void TearDown() override {
    // The answers go before the windows do, so an answer left by a test cannot influence how they
    // are killed.
    gHookAnswers.clear();
    gHookAnswersFor.clear();
    gElemAnswers.clear();
    _QV_ELEMENT_TEST_KIND_HANDLER(0, nullptr);
    // Windows go first, then the views still listed, and the view layer last, the reverse of
    // set-up.
    _QV_WIND_KILL_ALL();
    while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
    _QV_VIEW_KILL();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    OS_EVENT_SET_MODIFIERS(0);
    UiFixture::TearDown();
  }
  // Forgets the calls only; answers set by the test stay in force.
  static void Clear() {
    gHookCalls.clear();
    gElemCalls.clear();
  }
  static QVWIND* New(u32 style = kQVVIEW_CLOSE, u32 classId = 0, bool show = true) {
    QVWIND* w = QV_WIND_NEW_EXT(0, style, RecordingHook, nullptr, 0, nullptr, classId);
    EXPECT_NE(w, nullptr);
    if (w && show) QV_WIND_SHOW(w);
    return w;
  }
  static QVELEMENT* Add(QVWIND* w, u16 kind, u16 index, QVRECT r = {10, 10, 30, 90}, const char* title = nullptr) {
    Str255 t{};
    if (title) {
      // The length must fit one byte, so titles may have at most 255 characters; 300 would wrap to
      // 44.
      t[0] = u8(std::strlen(title));
      std::memcpy(t + 1, title, t[0]);
    }
    return QV_ELEMENT_ADD(w, kind, index, &r, 0, title ? t : nullptr, 0);
  }
  // An element whose handler is the recording one.
  static QVELEMENT* AddRecorded(QVWIND* w, u16 index, QVRECT r = {10, 10, 30, 90}, u16 kind = kQVELEM_USER) {
    // The replacement applies to a whole kind, so it is lifted right after the add and later
    // elements get their usual handler.
    _QV_ELEMENT_TEST_KIND_HANDLER(kind, RecordingHandler);
    QVELEMENT* e = Add(w, kind, index, r);
    _QV_ELEMENT_TEST_KIND_HANDLER(0, nullptr);
    return e;
  }
  static int HookCount(QVWIND* w, i16 message) {
    int n = 0;
    for (const HookCall& c : gHookCalls) n += c.window == w && c.message == message;
    return n;
  }
  static int ElemCount(QVELEMENT* e, i16 message) {
    int n = 0;
    for (const ElemCall& c : gElemCalls) n += c.element == e && c.message == message;
    return n;
  }
  static std::vector<HookCall> Calls(i16 message) {
    std::vector<HookCall> out;
    for (const HookCall& c : gHookCalls)
      if (c.message == message) out.push_back(c);
    return out;
  }
  static std::vector<u16> Indexes(QVWIND* w) {
    std::vector<u16> out;
    for (QVELEMENT* e = w->elements; e; e = e->next) out.push_back(e->index);
    return out;
  }
};
