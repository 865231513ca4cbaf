// The host selection dialog over a copy of a CLS_ADR, through the window services.
#include "net/cls_gui.h"

#include <algorithm>
#include <cstring>

#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "net/cls_adr.h"

namespace {

enum : i16 { kWM_INIT = 18, kWM_HIT = 14, kWM_VALUE = 35 };

struct SelectHost {
  CLS_ADR edited;
  u16 kindItem;
};

// Pop-up items and address kinds.
constexpr struct {
  u16 item;
  i16 kind;
} kKINDS[] = {{1, kCLS_ADR_LOOP}, {2, kCLS_ADR_TCPIP}, {3, kCLS_ADR_SERIAL}, {4, kCLS_ADR_APPLETALK}};

u16 _ITEM_OF(i16 kind) {
  for (const auto& k : kKINDS)
    if (k.kind == kind) return k.item;
  return 1;
}
i16 _KIND_OF(u16 item) {
  for (const auto& k : kKINDS)
    if (k.item == item) return k.kind;
  return kCLS_ADR_LOOP;
}

const QVUISERVICES* UI() { return QV_UI(); }

void _TEXT_FIELD(QVWIND* w, u16 element, ConstStringPtr text, u16 longest) {
  if (UI()->textFieldInit) UI()->textFieldInit(w, element, nullptr, longest);
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, element, text);
}

void _GET_TEXT(QVWIND* w, u16 element, StringPtr text, u16 longest) {
  text[0] = 0;
  if (UI()->elementGetText) UI()->elementGetText(w, element, text, longest);
  text[0] = u8(std::min<u16>(text[0], longest));
}

// Only the fields of the chosen kind can be edited.
void _ENABLE_FIELDS(QVWIND* w, const SelectHost& s) {
  if (!UI()->elementSetState) return;
  const i16 kind = _KIND_OF(s.kindItem);
  UI()->elementSetState(w, kCLS_GUI_HOST, kind == kCLS_ADR_TCPIP);
  UI()->elementSetState(w, kCLS_GUI_PORT, kind == kCLS_ADR_TCPIP);
  UI()->elementSetState(w, kCLS_GUI_SERIAL, kind == kCLS_ADR_SERIAL);
}

void _INIT(QVWIND* w, SelectHost* s, ConstStringPtr prompt) {
  CLS_ADR& a = s->edited;
  if (a.kind == kCLS_ADR_APPLETALK) a.kind = kCLS_ADR_TCPIP;
  s->kindItem = _ITEM_OF(a.kind);
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, kCLS_GUI_PROMPT, prompt);
  // AppleTalk is listed but cannot be chosen.
  static const u8* const kITEMS[] = {reinterpret_cast<const u8*>("\x04Loop"), reinterpret_cast<const u8*>("\x06TCP/IP"),
                                     reinterpret_cast<const u8*>("\x06Serial"),
                                     reinterpret_cast<const u8*>("\x09" "AppleTalk")};
  static const u8 kENABLED[] = {1, 1, 1, 0};
  if (UI()->popupSetItems) UI()->popupSetItems(w, kCLS_GUI_KIND, kCLS_GUI_KIND_MENU, kITEMS, kENABLED, 4, s->kindItem);
  _TEXT_FIELD(w, kCLS_GUI_HOST, a.host, 63);
  Str255 port;
  NUM_TO_STRING(u16(a.port), port);
  _TEXT_FIELD(w, kCLS_GUI_PORT, port, 5);
  _TEXT_FIELD(w, kCLS_GUI_SERIAL, a.serialName, 32);
  _ENABLE_FIELDS(w, *s);
}

// The port typed, when it is a number from 1 to 65534.
bool _PORT(ConstStringPtr text, u16* port) {
  if (text[0] == 0 || text[0] > 5) return false;
  u32 v = 0;
  for (u8 i = 1; i <= text[0]; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + u32(text[i] - '0');
  }
  if (v < 1 || v > 65534) return false;
  *port = u16(v);
  return true;
}

void _CONFIRM(QVWIND* w, SelectHost* s) {
  CLS_ADR& a = s->edited;
  if (UI()->elementGetValue) {
    const i32 item = UI()->elementGetValue(w, kCLS_GUI_KIND);
    if (item >= 1 && item <= 3) s->kindItem = u16(item);
  }
  a.kind = _KIND_OF(s->kindItem);
  if (a.kind == kCLS_ADR_TCPIP) {
    Str255 host, portText;
    _GET_TEXT(w, kCLS_GUI_HOST, host, 63);
    _GET_TEXT(w, kCLS_GUI_PORT, portText, 5);
    u16 port = u16(a.port);
    _PORT(portText, &port);
    const bool changed = host[0] != a.host[0] || std::memcmp(host + 1, a.host + 1, host[0]) != 0 || port != u16(a.port);
    if (changed) {
      // Another host is looked up again when it is used; a dotted one needs no lookup.
      std::memset(a.host, 0, sizeof a.host);
      std::memcpy(a.host, host, host[0] + 1u);
      a.port = i16(port);
      a.resolved = 0;
      a.ip = 0;
      a.resolvedName[0] = 0;
      a.ipText[0] = 0;
      if (CLS_IS_REAL_IP(host))
        if (const u32 ip = CLS_IPS2IP(host)) {
          CLS_ADR_SET_TCPIP(&a, ip, port);
          std::memcpy(a.host, host, host[0] + 1u);
        }
    }
  } else if (a.kind == kCLS_ADR_SERIAL) {
    Str255 name;
    _GET_TEXT(w, kCLS_GUI_SERIAL, name, 32);
    std::memset(a.serialName, 0, sizeof a.serialName);
    std::memcpy(a.serialName, name, name[0] + 1u);
  }
}

struct Run {
  SelectHost* state;
  ConstStringPtr prompt;
};

}  // namespace

u32 _CLS_GUI_SELECT_HOST_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                              void* userData) {
  auto* run = static_cast<Run*>(userData);
  if (run) switch (message) {
      case kWM_INIT:
        _INIT(w, run->state, run->prompt);
        return 0;
      case kWM_HIT:
        if (b == kCLS_GUI_OK) {
          _CONFIRM(w, run->state);
          if (UI()->dialogDone) UI()->dialogDone(w, 1);
          return 0;
        }
        break;
      case kWM_VALUE:
        if (a == 1 && b == kCLS_GUI_KIND && x >= 1 && x <= 3) {
          run->state->kindItem = u16(x);
          _ENABLE_FIELDS(w, *run->state);
          return 0;
        }
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

u8 CLS_GUI_SELECT_HOST(void* address, ConstStringPtr prompt) {
  auto* adr = static_cast<CLS_ADR*>(address);
  if (!adr || !UI()->dlgDo) return 0;
  SelectHost s{};
  s.edited = *adr;
  CLS_ADR_CLAMP(&s.edited);
  static const u8 kEMPTY[1] = {0};
  Run run{&s, prompt ? prompt : kEMPTY};
  if (UI()->dlgDo(kCLS_GUI_SELECT_HOST_DIALOG, 16, _CLS_GUI_SELECT_HOST_HOOK, &run) != 1) return 0;
  *adr = s.edited;
  return 1;
}
