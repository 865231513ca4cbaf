// The fader's windows: the settings dialog "Fader Settings:" with its one panel "Fader" (the output
// kind and the connection), and the fader window (layout 4511, tag 'FADR') with a large slider and
// fade-up and fade-down buttons. While the window lives it is the fader's owner hook and passes
// every event on. Its fade task runs on the timer thread and only leaves the level in the window's
// atomics; the window's idle sets it on the fader and moves the slider. Everything goes through the
// window services.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "routers/ctl_panel.h"
#include "routers/fader.h"

namespace {

const QVUISERVICES* _UI() {
  if (ap.flags & kAP_NO_UI) return nullptr;
  return QV_UI();
}

enum : i16 {
  kWM_HIT = 14,
  kWM_INIT = 18,
  kWM_IDLE = 22,
  kWM_BEFORE_CLICK = 29,
  kWM_VALUE = 35,
};
constexpr u16 kWINDOW = 4511;
constexpr u32 kWINDOW_TAG = FOURCC("FADR");
constexpr u32 kSLIDER_MAX = 64;
constexpr u32 kFADE_DURATION = 50;  // two seconds
enum : u16 { kE_SLIDER = 1, kE_UP = 2, kE_DOWN = 3 };

struct FaderWindow {
  QVWIND* window;
  FaderHook hook;
  void* refcon;
  FADER* fader;
  u8 dragging;
  FaderTask* task;
  std::atomic<u32> pendingLevel;
  std::atomic<u8> taskLevelPending;
  std::atomic<u8> outsideLevelPending;
};

u32 _WORD(u32 slider) {
  const u32 v = std::min(slider, kSLIDER_MAX) * 4;
  return (v << 16) | v;
}
void _SHOW(FaderWindow* f, u32 level) {
  const QVUISERVICES* ui = _UI();
  if (ui && ui->elementSetValue) ui->elementSetValue(f->window, kE_SLIDER, i32(std::min<u32>((level & 0xFFFF) / 4, kSLIDER_MAX)));
}

// On the timer's thread: only the level and the flag.
void _FADER_PANEL_TASK(FaderTask*, u32 level, void* refcon) {
  auto* f = static_cast<FaderWindow*>(refcon);
  f->pendingLevel.store(level);
  f->taskLevelPending.store(1);
}

void _FADER_PANEL_EVENT(FADER* fader, u32 code, u32 zero, u32 level, void* refcon) {
  auto* f = static_cast<FaderWindow*>(refcon);
  if (!f) return;
  if (f->hook) f->hook(fader, code, zero, level, f->refcon);
  if (code == kFADER_EVENT_LEVEL && !f->dragging) {
    f->pendingLevel.store(level);
    f->outsideLevelPending.store(1);
  }
}

// Every slider change while the user drags it goes to the fader.
void _FADER_PANEL_FADER_HOOK(FaderWindow* f, u32 value) {
  if (f->dragging) FADER_SET(f->fader, _WORD(value));
}

void _FADE(FaderWindow* f, u16 mode) {
  FADER_TASK_KILL(&f->task);
  f->task = FADER_TASK_NEW(_FADER_PANEL_TASK, mode, 0, 1.0f, f);
  if (f->task) FADER_TASK_START(f->task, kFADE_DURATION);
}

void _IDLE(FaderWindow* f) {
  if (f->taskLevelPending.exchange(0)) {
    const u32 level = f->pendingLevel.load();
    f->outsideLevelPending.store(0);
    FADER_SET(f->fader, level);
    f->outsideLevelPending.store(0);  // the fader's own report of this level
    _SHOW(f, level);
    f->dragging = 0;
  } else if (f->outsideLevelPending.exchange(0)) {
    _SHOW(f, f->pendingLevel.load());
  }
}

void _FREE(FaderWindow* f) {
  // the task may be in a step: kill waits for it before the record goes
  FADER_TASK_KILL(&f->task);
  CTL_PANEL_RELEASE(_UI(), f, f->fader);
}

u32 _FADER_PANEL_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* f = static_cast<FaderWindow*>(userData);
  const QVUISERVICES* ui = _UI();
  const CtlPanelPass standard{ui, w, message, a, b, e, x};
  if (!f || !ui) return standard();
  switch (message) {
    case kWM_INIT: {
      f->window = w;
      i16 width = 0, height = 0;
      if (ui->viewSize && ui->viewSize(w, &width, &height) && ui->elementGetPos && ui->elementSetPos) {
        QVRECT r{};
        ui->elementGetPos(w, kE_SLIDER, &r);
        r.bottom = i16(std::max<i16>(i16(height - 8), i16(r.top + 40)));
        ui->elementSetPos(w, kE_SLIDER, &r, 0);
      }
      if (ui->sliderInit) ui->sliderInit(w, kE_SLIDER, 0, kSLIDER_MAX);
      _SHOW(f, f->fader ? f->fader->level : 0);
      return 0;
    }
    case kWM_BEFORE_CLICK:
      if (b == kE_SLIDER) f->dragging = 1;
      break;
    case kWM_VALUE:
      if (b == kE_SLIDER && a == 1) _FADER_PANEL_FADER_HOOK(f, u32(x));
      break;
    case kWM_HIT:
      if (b == kE_SLIDER) {
        f->dragging = 0;
        return 1;
      }
      if (b == kE_UP || b == kE_DOWN) {
        _FADE(f, b == kE_UP ? kFADER_RISING : kFADER_FALLING);
        return 1;
      }
      break;
    case kWM_IDLE:
      _IDLE(f);
      break;
    default:
      break;
  }
  return standard.closing(f, _FREE);
}

constexpr CtlPanelKind<FaderWindow, FADER> kWINDOW_KIND{
    .layout = kWINDOW, .style = 0x21, .windowClass = kWINDOW_TAG, .windowHook = _FADER_PANEL_HOOK,
    .event = _FADER_PANEL_EVENT, .device = &FaderWindow::fader, .opened = nullptr, .free = _FREE};

}  // namespace

void* FADER_PANEL_ATTACH(FADER* d) { return CTL_PANEL_ATTACH(_UI(), kWINDOW_KIND, d); }

void FADER_PANEL_DETTACH(FADER* d) { CTL_PANEL_DETTACH(_UI(), kWINDOW_KIND, d); }

void* _FADER_PANEL_WINDOW_TASK(FADER* d) {
  FaderWindow* f = CTL_PANEL_OF(_UI(), kWINDOW_KIND, d, nullptr);
  return f ? f->task : nullptr;
}

// ---- the settings dialog ----

namespace {

u32 _FADER_PREFS_PANEL(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t x, void* userData) {
  auto* s = static_cast<FaderSettings*>(userData);
  const QVUISERVICES* ui = _UI();
  if (!s || !ui) return 0;
  switch (message) {
    case kPP_MSG_SETUP:
      if (ui->popupSetItems)
        ui->popupSetItems(w, 1, 4511, nullptr, nullptr, 0, s->output == kFADER_BYTE ? kFADER_BYTE : kFADER_LOCAL);
      if (ui->elementSetState) ui->elementSetState(w, 2, s->output == kFADER_BYTE);
      return 1;
    case kWM_VALUE:
      if (b == 1 && a == 1) {
        s->output = x == kFADER_BYTE ? kFADER_BYTE : kFADER_LOCAL;
        if (ui->elementSetState) ui->elementSetState(w, 2, s->output == kFADER_BYTE);
      }
      return 0;
    case kPP_MSG_HIT:
      if (a == 2) {
        Str255 prompt;
        GET_IND_STRING(prompt, 7001, 7);
        if (ui->selectHost) ui->selectHost(&s->address, prompt);
        return 1;
      }
      return 0;
    default: return 0;
  }
}

}  // namespace

bool FADER_PREFS(FaderSettings* settings) {
  const QVUISERVICES* ui = _UI();
  if (!settings || !ui || !ui->dlgDo) return false;
  Str255 title;
  QV_PSTR_FROM_C(title, "Fader Settings:");
  PPDIALOG* dialog = PP_INIT(0, 0, title);
  if (!dialog) return false;
  FaderSettings copy = *settings;
  QV_PSTR_FROM_C(title, "Fader");
  const bool confirmed =
      PP_ADD_PANEL(dialog, title, 4512, 4513, _FADER_PREFS_PANEL, &copy, FOURCC("fadr")) && PP_HANDLE_PANEL(dialog) == 1;
  PP_KILL(dialog);
  if (confirmed) *settings = copy;
  return confirmed;
}
