// The clock's user-facing side: the settings panel of the real-time clock ("RTC", a page of the
// settings dialog), the time-code reader's panel ("TC Reader", also run alone in a dialog of its
// own from the clock panel's reader buttons), and the clock's monitor window (the running time
// code, the offset to the computer clock, the health of the source). All of it goes through the
// window services and runs on the main thread; without a window layer none of it opens.
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "clock/rtc.h"
#include "clock/tc100.h"
#include "framework/pp.h"
#include "framework/qv_ui_services.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "platform/os_clock.h"

namespace {

const QVUISERVICES* _UI() { return QV_UI(); }

constexpr i16 kRTC_PANEL_ITEMS = 4671, kRTC_PANEL_ICON = 4670;
constexpr i16 kREADER_ITEMS = 4700, kREADER_ICON = 4700, kREADER_MENU = 4700;
constexpr i16 kSOURCE_MENUS[3] = {4670, 4671, 4672};
constexpr u16 kMONITOR_LAYOUT = 4670;
constexpr u32 kMONITOR_FLAGS = 0x4061;
constexpr u32 kPANEL_KIND = FOURCC("RTCl");
constexpr u32 kMONITOR_KIND = FOURCC("RTCL");

// The clock panel's elements.
enum : u16 {
  kP_MONITOR = 1,
  kP_SOURCE1 = 2,  // pop-ups of the three source selectors
  kP_MASTER = 5,   // the master clock's address
  kP_READER2 = 6,  // the reader's settings, when pop-up 3 shows the reader
  kP_READER3 = 7,  // the same for pop-up 4
  kP_CLOCK_SOURCE = 8,
  kP_PIN_DATE = 9,
  kP_JUMPS = 10,
  kP_VERBOSE = 11,
};
// The reader panel's elements.
enum : u16 { kR_KIND = 1, kR_ADDRESS = 2 };
// The monitor's elements.
enum : u16 {
  kM_TIME = 1,
  kM_RECEIVED = 2,  // lamps
  kM_ERROR = 3,
  kM_OFFSET_LAMP = 4,
  kM_OFFSET = 5,  // digit displays
  kM_DAY = 6,
  kM_IDLES = 8,
  kM_TURNAROUND = 9,
  kM_INTERVAL = 10,
};

constexpr u16 kWM_HIT = 14, kWM_INIT = 18, kWM_WILL_CLOSE = 20, kWM_IDLE = 22;

// The selector a pop-up's item stands for: the first pop-up offers the computer clock and the
// master clock, the other two the reader besides.
constexpr u16 kSOURCES[3] = {kRTC_SRC_COMPUTER, kRTC_SRC_MASTER, kRTC_SRC_READER};
u16 _ITEM_OF(u16 selector) {
  for (u16 i = 0; i < 3; ++i)
    if (kSOURCES[i] == selector) return u16(i + 1);
  return 1;
}

// What each open clock panel showed when it was set up, so that a selector the menus do not
// offer is kept unless the operator picks another item.
std::unordered_map<const QVWIND*, std::array<u16, 3>>& _SHOWN() {
  static std::unordered_map<const QVWIND*, std::array<u16, 3>> shown;
  return shown;
}

void _CHECK(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetValue) _UI()->elementSetValue(w, element, on ? 1 : 0);
}
bool _CHECKED(QVWIND* w, u16 element) { return _UI()->elementGetValue && _UI()->elementGetValue(w, element) != 0; }

void _EDIT_ADDRESS(CLS_ADR* address) {
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Setup Connection:");
  CLS_SELECT_HOST(address, prompt);
}

struct FlagBox {
  u16 element;
  u8 flag;
};
constexpr FlagBox kFLAG_BOXES[] = {{kP_MONITOR, kRTC_F_MONITOR},       {kP_CLOCK_SOURCE, kRTC_F_CLOCK_SOURCE},
                                   {kP_PIN_DATE, kRTC_F_PIN_DATE},     {kP_JUMPS, kRTC_F_JUMPS},
                                   {kP_VERBOSE, kRTC_F_VERBOSE}};

void _RTC_PANEL_SETUP(QVWIND* w, const RtcSettings& s) {
  const QVUISERVICES* ui = _UI();
  std::array<u16, 3>& shown = _SHOWN()[w];
  for (u16 i = 0; i < 3; ++i) {
    shown[i] = _ITEM_OF(s.selector[i]);
    if (i == 0 && shown[i] > 2) shown[i] = 1;
    if (ui->popupSetItems) ui->popupSetItems(w, u16(kP_SOURCE1 + i), kSOURCE_MENUS[i], nullptr, nullptr, 0, shown[i]);
  }
  for (const FlagBox& b : kFLAG_BOXES) _CHECK(w, b.element, (s.flags & b.flag) != 0);
}

void _RTC_PANEL_STORE(QVWIND* w, RtcSettings* s) {
  const QVUISERVICES* ui = _UI();
  const auto it = _SHOWN().find(w);
  for (u16 i = 0; i < 3 && ui->elementGetValue; ++i) {
    const i32 item = ui->elementGetValue(w, u16(kP_SOURCE1 + i));
    const bool changed = it == _SHOWN().end() || item != it->second[i];
    if (changed && item >= 1 && item <= (i == 0 ? 2 : 3)) s->selector[i] = kSOURCES[item - 1];
  }
  for (const FlagBox& b : kFLAG_BOXES)
    s->flags = u8(_CHECKED(w, b.element) ? s->flags | b.flag : s->flags & ~b.flag);
}

// The reader buttons edit the reader's settings when their pop-up shows the reader, and the master
// clock's address otherwise.
void _RTC_PANEL_HIT(QVWIND* w, RtcSettings* s, u16 element) {
  const QVUISERVICES* ui = _UI();
  if (element == kP_MASTER) {
    _EDIT_ADDRESS(&s->master);
    return;
  }
  if (element != kP_READER2 && element != kP_READER3) return;
  const u16 popup = element == kP_READER2 ? u16(kP_SOURCE1 + 1) : u16(kP_SOURCE1 + 2);
  const i32 item = ui->elementGetValue ? ui->elementGetValue(w, popup) : 0;
  if (item >= 1 && item <= 3 && kSOURCES[item - 1] == kRTC_SRC_READER) TC100_EDIT_PREFS(&s->reader);
  else _EDIT_ADDRESS(&s->master);
}

// ---- the monitor ----

void _LCD(QVWIND* w, u16 element, u32 value) {
  if (_UI()->elementSetTyped) _UI()->elementSetTyped(w, element, kQVUI_VAL_U32, &value);
}

// A lamp stays lit until its deadline (a tick mark) has passed.
bool _LIT(u32 deadline, u32 now) { return deadline && i32(deadline - now) > 0; }

void _MONITOR_INIT(QVWIND* w) {
  const QVUISERVICES* ui = _UI();
  for (u16 e : {kM_RECEIVED, kM_ERROR, kM_OFFSET_LAMP})
    if (ui->elementSetVariant) ui->elementSetVariant(w, e, 1);
  if (ui->elementSetColour)
    for (u16 e : {kM_RECEIVED, kM_OFFSET_LAMP}) ui->elementSetColour(w, e, 0, 0xFFFF, 0);
  if (ui->lcdInit) {
    ui->lcdInit(w, kM_TIME, 1, 8);
    for (u16 e : {kM_OFFSET, kM_IDLES, kM_TURNAROUND, kM_INTERVAL}) ui->lcdInit(w, e, 0, 8);
  }
  if (ui->numberFieldInit) {
    const Str255 none = {0};
    ui->numberFieldInit(w, kM_DAY, none, 3, 0, 0, 4294967295.0);
  }
}

void _MONITOR_IDLE(QVWIND* w, RTC* r) {
  const QVUISERVICES* ui = _UI();
  QVT now{};
  RTC_GET_TIME(r, &now);
  const u32 tick = OS_CLOCK_TICKS();
  const u32 tc = SMPTE_MAKE(now.hour, now.minute, now.second, now.frame);
  if (ui->elementSetTyped) ui->elementSetTyped(w, kM_TIME, kQVUI_VAL_TC, &tc);
  _LCD(w, kM_OFFSET, r->offset);
  if (r->dayShown != now.day) {
    r->dayShown = now.day;
    if (ui->elementSetTyped) ui->elementSetTyped(w, kM_DAY, kQVUI_VAL_U32, &r->dayShown);
  }
  // the offset's change and the source's fault are taken once and held lit for 1 s and 3 s
  if (r->offsetChanged) {
    r->offsetChanged = 0;
    r->offsetLamp = tick + 60;
  }
  if (r->error) {
    r->error = 0;
    r->errorLamp = tick + 180;
  }
  if (ui->elementSetValue) {
    ui->elementSetValue(w, kM_RECEIVED, r->timeReceived ? 1 : 0);
    ui->elementSetValue(w, kM_OFFSET_LAMP, _LIT(r->offsetLamp, tick) ? 1 : 0);
    ui->elementSetValue(w, kM_ERROR, _LIT(r->errorLamp, tick) ? 1 : 0);
  }
  _LCD(w, kM_IDLES, r->idlePerSecond);
  _LCD(w, kM_TURNAROUND, r->turnaround);
  _LCD(w, kM_INTERVAL, r->callbackInterval);
}

}  // namespace

// ---- the clock panel ----

u32 _RTC_EDIT_PREFS(QVWIND* window, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* s = static_cast<RtcSettings*>(userData);
  if (!s) return 0;
  switch (message) {
    case kPP_MSG_SETUP: _RTC_PANEL_SETUP(window, *s); return 1;
    case kPP_MSG_ACCEPT: _RTC_PANEL_STORE(window, s); return 1;
    case kPP_MSG_HIT:
      if (a != kP_MASTER && a != kP_READER2 && a != kP_READER3) return 0;
      _RTC_PANEL_HIT(window, s, a);
      return 1;
    case kPP_MSG_TEARDOWN: _SHOWN().erase(window); return 1;
    default: return 0;
  }
}

void RTC_APPEND_PREFS(PPDIALOG* dialog, RtcSettings* settings) {
  if (!dialog || !settings) return;
  Str255 title;
  QV_PSTR_FROM_C(title, "RTC");
  PP_ADD_PANEL(dialog, title, kRTC_PANEL_ITEMS, kRTC_PANEL_ICON, _RTC_EDIT_PREFS, settings, kPANEL_KIND);
}

// ---- the reader panel ----

u32 _TC100_EDIT_PREFS(QVWIND* window, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* s = static_cast<Tc100Settings*>(userData);
  const QVUISERVICES* ui = _UI();
  if (!s) return 0;
  switch (message) {
    case kPP_MSG_SETUP:
      if (ui->popupSetItems)
        ui->popupSetItems(window, kR_KIND, kREADER_MENU, nullptr, nullptr, 0, u16(std::clamp<u16>(s->kind, 1, 7)));
      return 1;
    case kPP_MSG_ACCEPT:
      if (ui->elementGetValue) {
        const i32 item = ui->elementGetValue(window, kR_KIND);
        if (item >= 1 && item <= 7 && (item != std::clamp<u16>(s->kind, 1, 7))) s->kind = u16(item);
      }
      return 1;
    case kPP_MSG_HIT:
      if (a != kR_ADDRESS) return 0;
      _EDIT_ADDRESS(&s->address);
      return 1;
    default: return 0;
  }
}

void TC100_APPEND_PREFS(PPDIALOG* dialog, Tc100Settings* settings) {
  if (!dialog || !settings) return;
  Str255 title;
  QV_PSTR_FROM_C(title, "TC Reader");
  PP_ADD_PANEL(dialog, title, kREADER_ITEMS, kREADER_ICON, _TC100_EDIT_PREFS, settings, kPANEL_KIND);
}

bool TC100_EDIT_PREFS(Tc100Settings* settings) {
  if (!settings || !_UI()->dlgDo) return false;
  Str255 title;
  QV_PSTR_FROM_C(title, "TC Reader Settings:");
  PPDIALOG* dialog = PP_INIT(0, 0, title);
  if (!dialog) return false;
  Tc100Settings copy = *settings;  // a cancelled dialog changes nothing
  TC100_APPEND_PREFS(dialog, &copy);
  const bool confirmed = PP_HANDLE_PANEL(dialog) == 1;
  PP_KILL(dialog);
  if (confirmed) *settings = copy;
  return confirmed;
}

// ---- the monitor window ----

u32 _RTC_MONITOR(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* r = static_cast<RTC*>(userData);
  const QVUISERVICES* ui = _UI();
  switch (message) {
    case kWM_INIT:
      _MONITOR_INIT(window);
      return 0;  // 0 takes the window
    case kWM_IDLE:
      if (r) _MONITOR_IDLE(window, r);
      return 0;
    case kWM_HIT:
      if (b == kM_ERROR && r) {
        r->error = 0;
        r->errorLamp = 0;
        if (ui->elementSetValue) ui->elementSetValue(window, kM_ERROR, 0);
        return 0;
      }
      if (b == kM_RECEIVED || b == 7) return 0;
      break;
    case kWM_WILL_CLOSE:
      if (r) r->monitor = nullptr;
      return 0;
    default:
      break;
  }
  return ui->windHandleStdEvent ? ui->windHandleStdEvent(window, message, a, b, element, x) : 0;
}

void _RTC_MONITOR_OPEN(RTC* r) {
  const QVUISERVICES* ui = _UI();
  if (!r || !(r->settings.flags & kRTC_F_MONITOR) || !ui->windowNewExt) return;
  r->monitor = ui->windowNewExt(i16(kMONITOR_LAYOUT), kMONITOR_FLAGS, _RTC_MONITOR, r, kMONITOR_KIND);
  if (!r->monitor) return;
  Str255 title;
  QV_PSTR_FROM_C(title, "Real-Time-Clock");
  if (ui->windowSetTitle) ui->windowSetTitle(r->monitor, title);
  if (ui->windowShowPrefered) ui->windowShowPrefered(r->monitor);
}

void _RTC_MONITOR_CLOSE(RTC* r) {
  if (!r || !r->monitor) return;
  QVWIND* w = r->monitor;
  r->monitor = nullptr;
  if (_UI()->windowClose) _UI()->windowClose(w);
}
