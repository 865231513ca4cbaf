// The FireWire DV settings panels: the tape panel of the deck player (layout 4903) and the DV
// panel of the DV stream player (layout 4902), run modally through the window services on a
// working copy of the device's settings that goes back into the caller's record on OK. Both
// choose the device from the handler's list.
#include <algorithm>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "media/qt_export.h"
#include "media/qt_moviea.h"
#include "net/cls_adr.h"
#include "streams/fwdv_private.h"

// Two modal panel procedures edit one FwdvPanel, which FWDV_EDIT_PREFS fills and hands over as
// user data. The init message paints the elements from the copied record, hits change that copy or
// the panel's own any, type and kindItem values and repaint, and the OK branch folds those values
// back before writing through target. Number fields and the mirror path are not tracked while the
// panel runs; _DV_CONFIRM reads them at OK. Window service pointers are tested before use, so a
// missing one skips its step.
struct QVWIND;

namespace {

constexpr i16 kWM_HIT = 14, kWM_INIT = 18, kWM_VALUE = 35;
constexpr u16 kTAPE_LAYOUT = 4903, kDV_LAYOUT = 4902;
constexpr i16 kKIND_MENU = 4900;

// Elements of both panels.
enum : u16 { kE_OK = 1, kE_CANCEL = 2, kE_CHOOSE = 3 };
// The tape panel.
enum : u16 { kT_LABEL = 4, kT_ANY = 5, kT_SEEKS = 6 };
// The DV panel.
enum : u16 {
  kD_SWITCH = 4, kD_TYPE0 = 5, kD_TYPE1 = 6, kD_TYPE2 = 7, kD_LABEL = 8, kD_ANY = 9, kD_TRANSCODE = 10,
  kD_ORMIX = 11, kD_PLAY_BUFFER = 12, kD_COMPRESSION = 13, kD_CAPTURE_BUFFER = 14, kD_METER = 18, kD_TYPE_LABEL = 16,
  kD_PORT = 17, kD_KIND = 20, kD_MIRROR = 24, kD_COMPRESSION_SHOWN = 28,
};

// The check boxes of the DV panel and the option flags they show.
constexpr struct {
  // This pairing serves both directions: _DV_INIT paints each box from its flag and _DV_HIT flips
  // the flag of the box that was hit. A new box needs only a row here, unless it also enables
  // other elements.
  u16 element;
  u32 flag;
} kCHECKS[] = {
    {10, kFWDV_TRANSCODE},       {11, kFWDV_ORMIX},          {15, kFWDV_LOOP},
    {18, kFWDV_AUDIO_METER},     {19, kFWDV_CAPTURE_AT_OPEN}, {21, kFWDV_REFERENCE_MOVIE},
    {22, kFWDV_STILL_AUDIO},     {23, kFWDV_ACCEPT_MOVIES},  {25, kFWDV_EDITED},
};

// The recording kinds of the pop-up's items; any other item stores 0.
constexpr struct {
  // Searched by kind when the panel opens and by item at OK, so both columns must stay free of
  // duplicates.
  u16 item;
  u32 kind;
} kKINDS[] = {{3, 0xFF000002u}, {4, 0xFF000012u}, {5, 0xFF000000u}};

// Lives on the stack of FWDV_EDIT_PREFS, so nothing may keep a pointer to it once dlgDo has
// returned.
struct FwdvPanel {
  FwdvPrefs* target;
  FwdvPrefs p;     // the working copy
  // Kept apart from p.deviceId, so ticking the box and clearing it again brings back the device
  // chosen before; only OK turns it into an id of 0.
  u8 any;          // the any-device box
  u8 type;         // the radio group
  u16 kindItem;    // the pop-up's item
};

const QVUISERVICES* UI() { return QV_UI(); }

// This wrapper and the next two let the panel code run unchanged when the window layer lacks the
// service.
void _SET(QVWIND* w, u16 element, i32 value) {
  if (UI()->elementSetValue) UI()->elementSetValue(w, element, value);
}
void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (UI()->elementSetState) UI()->elementSetState(w, element, on ? 1 : 0);
}
void _TITLE(QVWIND* w, u16 element, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, element, t);
}
// What the stream compression settings hold, beside their button.
void _SHOW_COMPRESSION(QVWIND* w, const FwdvPrefs& p) {
  Str255 text, shown;
  // The size field is clamped to the array, so a record with a larger value cannot make the
  // description run past the stored settings.
  QT_EXPORT_DESCRIBE(p.compression, std::min<u16>(p.compressionSize, sizeof p.compression), text);
  QV_PSTR_FROM_C(shown, "Compression: ");
  STR_ADD_MAX(shown, text, 255);
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, kD_COMPRESSION_SHOWN, shown);
}
bool _FLAG(const FwdvPanel& d, u32 flag) { return (d.p.options & flag) != 0; }
void _SET_FLAG(FwdvPanel* d, u32 flag, bool on) { d->p.options = on ? d->p.options | flag : d->p.options & ~flag; }

// A number field with its label, range and unit.
void _NUMBER(QVWIND* w, u16 element, const char* label, f64 lo, f64 hi, u32 value) {
  Str255 t;
  QV_PSTR_FROM_C(t, label);
  if (UI()->numberFieldInit) UI()->numberFieldInit(w, element, t, 3, 0, lo, hi);
  _SET(w, element, i32(value));
}
// Forces the typed number into lo to hi and cuts off the fraction. With 1 to 500, 0.4 gives 1,
// 24.9 gives 24 and 700 gives 500. Without the service the stored value stays.
u32 _NUMBER_VALUE(QVWIND* w, u16 element, u32 lo, u32 hi, u32 fallback) {
  if (!UI()->numberFieldValue) return fallback;
  const f64 v = UI()->numberFieldValue(w, element);
  // The negated test also catches a NaN, which would otherwise reach the conversion to u32, where
  // its result is undefined.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : u32(v);
}

// Kind 0xFF000012 shows as item 4 and _ITEM_KIND turns it back into the same kind. An unlisted
// kind shows as item 1.
u16 _KIND_ITEM(u32 kind) {
  for (const auto& k : kKINDS)
    if (k.kind == kind) return k.item;
  return 1;
}
u32 _ITEM_KIND(u16 item) {
  for (const auto& k : kKINDS)
    if (k.item == item) return k.kind;
  return 0;
}

}  // namespace

// Builds one row of the choice list as the name, a dash and the id in hex, so that devices of the
// same name can be told apart. The index counts from 0 here, while the answer of askListItem
// counts from 1.
void _FWDV_DEVICE_PREFS_PICK(const void* list, u16 index, StringPtr text) {
  const auto* rows = static_cast<const FwdvDeviceEntry*>(list);
  text[0] = 0;
  if (!rows || index >= MEM_DB_OBJCOUNT(rows, sizeof(FwdvDeviceEntry))) return;
  const FwdvDeviceEntry& e = rows[index];
  STR_COPY_MAX(text, e.name, 63);
  Str255 s, hex;
  QV_PSTR_FROM_C(s, " - ");
  STR_ADD_MAX(text, s, 255);
  HEX_LONGLONG2STRING(e.id, hex);
  STR_ADD_MAX(text, hex, 255);
}

namespace {

// Element 3 of both panels: the device from the handler's list.
void _CHOOSE_DEVICE(QVWIND* w, FwdvPanel* d, u16 anyBox) {
  FwdvDeviceEntry* list = FWDV_DEVICE_LIST();
  const u32 rows = list ? MEM_DB_OBJCOUNT(list, sizeof(FwdvDeviceEntry)) : 0;
  if (rows && UI()->askListItem) {
    Str255 title;
    QV_PSTR_FROM_C(title, "Select a FireWire DV Device");
    const u16 chosen = UI()->askListItem(title, u16(std::min<u32>(rows, 0xFFFF)), 1, _FWDV_DEVICE_PREFS_PICK, list);
    // An answer of 2 takes list[1]; 0 means no choice. The id is copied out before the list is
    // disposed of below.
    if (chosen >= 1 && chosen <= rows) d->p.deviceId = list[chosen - 1].id;
  }
  FWDV_DEVICE_LIST_DISPOSE(&list);
  if (d->p.deviceId == 0) {
    d->any = 1;
    _SET(w, anyBox, 1);
  }
}

// ---- the tape panel ----

void _TAPE_INIT(QVWIND* w, FwdvPanel* d) {
  _TITLE(w, kT_LABEL, "VTR Settings:");
  d->any = d->p.deviceId == 0;
  _SET(w, kT_ANY, d->any);
  _ENABLE(w, kE_CHOOSE, d->p.deviceId != 0);
  _SET(w, kT_SEEKS, _FLAG(*d, kFWDV_DECK_SEEKS));
}

}  // namespace

// Messages handled here return 0. The rest, a hit on Cancel among them, go to the standard
// handler, and target stays unwritten.
u32 _FWDV_DEVICE_VTR_PREFS(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                           void* userData) {
  auto* d = static_cast<FwdvPanel*>(userData);
  if (d) switch (message) {
      case kWM_INIT:
        _TAPE_INIT(w, d);
        return 0;
      case kWM_HIT:
        if (b == kT_ANY) {
          d->any = !d->any;
          _SET(w, kT_ANY, d->any);
          _ENABLE(w, kE_CHOOSE, !d->any);
          return 0;
        }
        if (b == kT_SEEKS) {
          _SET_FLAG(d, kFWDV_DECK_SEEKS, !_FLAG(*d, kFWDV_DECK_SEEKS));
          _SET(w, kT_SEEKS, _FLAG(*d, kFWDV_DECK_SEEKS));
          return 0;
        }
        if (b == kE_CHOOSE) {
          _CHOOSE_DEVICE(w, d, kT_ANY);
          return 0;
        }
        if (b == kE_OK) {
          if (d->any) d->p.deviceId = 0;
          *d->target = d->p;
          // The 1 is the result that FWDV_EDIT_PREFS takes as confirmed.
          if (UI()->dialogDone) UI()->dialogDone(w, 1);
          return 0;
        }
        break;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

namespace {

// ---- the DV panel ----

void _FWDV_DEVICE_PREFS_BUTS(QVWIND* w, const FwdvPanel& d) {
  const bool transcode = _FLAG(d, kFWDV_TRANSCODE), ormix = _FLAG(d, kFWDV_ORMIX);
  _ENABLE(w, kE_CHOOSE, !d.any);
  _ENABLE(w, kD_SWITCH, d.type == kFWDV_TYPE_SWITCH);
  _ENABLE(w, kD_ORMIX, transcode);
  _ENABLE(w, kD_METER, transcode);
  _ENABLE(w, kD_COMPRESSION, transcode && ormix);
  _ENABLE(w, kD_PORT, transcode && ormix);
}

void _SHOW_TYPE(QVWIND* w, const FwdvPanel& d) {
  _SET(w, kD_TYPE0, d.type == 0);
  _SET(w, kD_TYPE1, d.type == 1);
  _SET(w, kD_TYPE2, d.type == 2);
}

void _DV_INIT(QVWIND* w, FwdvPanel* d) {
  _TITLE(w, kD_LABEL, "DV Settings:");
  _TITLE(w, kD_TYPE_LABEL, "Device Type:");
  FwdvPrefs& p = d->p;
  _NUMBER(w, kD_PORT, "Streaming TCP/IP Port", 0, 65535, p.streamPort);
  _NUMBER(w, kD_PLAY_BUFFER, "Playback Buffer Size", 1, 500, p.playBuffer);
  _NUMBER(w, kD_CAPTURE_BUFFER, "Capture Buffer Size", 125, 10000, p.captureBuffer);
  Str255 t;
  QV_PSTR_FROM_C(t, "Mirror Storage Path");
  if (UI()->textFieldInit) UI()->textFieldInit(w, kD_MIRROR, t, 63);
  Str255 mirror{};
  STR_COPY_MAX(mirror, p.mirrorPath, 63);
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, kD_MIRROR, mirror);
  d->kindItem = _KIND_ITEM(p.recordKind);
  if (UI()->popupSetItems) UI()->popupSetItems(w, kD_KIND, kKIND_MENU, nullptr, nullptr, 0, d->kindItem);
  // A stored type above kFWDV_TYPE_SWITCH is treated as kFWDV_TYPE_STREAM, and OK then stores that
  // type.
  d->type = p.deviceType <= kFWDV_TYPE_SWITCH ? p.deviceType : u8(kFWDV_TYPE_STREAM);
  _SHOW_TYPE(w, *d);
  d->any = p.deviceId == 0;
  _SET(w, kD_ANY, d->any);
  for (const auto& c : kCHECKS) _SET(w, c.element, _FLAG(*d, c.flag));
  _SHOW_COMPRESSION(w, p);
  // Must come last, because it reads any and type, which are set just above.
  _FWDV_DEVICE_PREFS_BUTS(w, *d);
}

void _DV_CONFIRM(QVWIND* w, FwdvPanel* d) {
  FwdvPrefs& p = d->p;
  p.recordKind = _ITEM_KIND(d->kindItem);
  p.streamPort = u16(_NUMBER_VALUE(w, kD_PORT, 0, 65535, p.streamPort));
  p.playBuffer = _NUMBER_VALUE(w, kD_PLAY_BUFFER, 1, 500, p.playBuffer);
  p.captureBuffer = _NUMBER_VALUE(w, kD_CAPTURE_BUFFER, 125, 10000, p.captureBuffer);
  if (UI()->elementGetText) {
    Str255 text{};
    UI()->elementGetText(w, kD_MIRROR, text, 63);
    // The length byte is limited before it is used as a copy size. The path is cleared first so
    // that no tail of a longer old one remains, and the added 1 covers the length byte itself: a
    // path of three characters copies four bytes.
    text[0] = std::min<u8>(text[0], 63);
    std::memset(p.mirrorPath, 0, sizeof p.mirrorPath);
    std::memcpy(p.mirrorPath, text, text[0] + 1u);
  }
  if (d->any) p.deviceId = 0;
  p.deviceType = d->type;
  *d->target = p;
}

// A hit on a check box, a radio or a button.
void _DV_HIT(QVWIND* w, FwdvPanel* d, u16 element) {
  for (const auto& c : kCHECKS)
    if (c.element == element) {
      _SET_FLAG(d, c.flag, !_FLAG(*d, c.flag));
      _SET(w, element, _FLAG(*d, c.flag));
    }
  switch (element) {
    case kD_TYPE0: case kD_TYPE1: case kD_TYPE2:
      // Elements 5, 6 and 7 become types 0, 1 and 2, which relies on the three radios being
      // numbered in a row.
      d->type = u8(element - kD_TYPE0);
      _SHOW_TYPE(w, *d);
      break;
    case kD_ANY:
      d->any = !d->any;
      _SET(w, kD_ANY, d->any);
      break;
    case kE_CHOOSE:
      _CHOOSE_DEVICE(w, d, kD_ANY);
      break;
    case kD_SWITCH: {
      Str255 prompt;
      QV_PSTR_FROM_C(prompt, "Set Auto Switch");
      CLS_SELECT_HOST(&d->p.pipe, prompt);
      break;
    }
    case kD_COMPRESSION: {
      // Carries the current size in and the new one out. The record takes it only when the call
      // succeeds, again limited to the array.
      u16 size = std::min<u16>(d->p.compressionSize, sizeof d->p.compression);
      if (QT_MOVIE_CONVERT_CONFIG(1, 1, 1, d->p.compression, &size, sizeof d->p.compression))
        d->p.compressionSize = std::min<u16>(size, sizeof d->p.compression);
      _SHOW_COMPRESSION(w, d->p);
      break;
    }
    default:
      break;
  }
  _FWDV_DEVICE_PREFS_BUTS(w, *d);
}

}  // namespace

u32 _FWDV_DEVICE_PREFS(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* d = static_cast<FwdvPanel*>(userData);
  if (d) switch (message) {
      case kWM_INIT:
        _DV_INIT(w, d);
        return 0;
      case kWM_HIT:
        if (b == kE_OK) {
          _DV_CONFIRM(w, d);
          if (UI()->dialogDone) UI()->dialogDone(w, 1);
          return 0;
        }
        // Leaves the switch for the standard handler, past _DV_HIT and its refresh.
        if (b == kE_CANCEL) break;
        _DV_HIT(w, d, b);
        return 0;
      case kWM_VALUE:
        // The user's pop-up item (a = 1); numbers and the text are read at OK.
        if (a == 1 && b == kD_KIND) d->kindItem = u16(std::min<std::uintptr_t>(x, 0xFFFF));
        _FWDV_DEVICE_PREFS_BUTS(w, *d);
        return 0;
      default:
        break;
    }
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, element, x) : 0;
}

// Returns 1 only when the panel ended with OK. A null record, a missing dialog service and a
// cancelled panel all give 0.
u8 FWDV_EDIT_PREFS(FwdvPrefs* prefs, u8 tape) {
  const QVUISERVICES* ui = QV_UI();
  if (!prefs || !ui->dlgDo) return 0;
  if (!tape) {
    // Sizes the record never had are given their defaults, kept even when the panel is cancelled.
    if (prefs->playBuffer == 0) prefs->playBuffer = 25;
    if (prefs->captureBuffer == 0) prefs->captureBuffer = 125;
  }
  FwdvPanel d{};
  d.target = prefs;
  // Copied after the defaults above were set, so the panel shows them too.
  d.p = *prefs;
  const u16 result = tape ? ui->dlgDo(kTAPE_LAYOUT, 16, _FWDV_DEVICE_VTR_PREFS, &d)
                          : ui->dlgDo(kDV_LAYOUT, 16, _FWDV_DEVICE_PREFS, &d);
  return result == 1;
}

void FWDV_DEVICE_APPEND_PREFS() {}
