// The setup dialogs of the VDCP client (dialog 6016, also the AMP client's) and of the VDCP
// emulator (dialog 6019). Both run modally through the window services on a copy of the settings:
// the hook fills the dialog when it opens and reads it back when OK is hit, and only a confirmed
// dialog hands the copy back, so Cancel leaves the caller's record as it was (the connection chosen
// meanwhile included). Headless there is no dialog: nothing changes and the answer is 0.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "framework/qv_ui_services.h"
#include "framework/str.h"
#include "net/cls_adr.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_emu.h"

namespace {

// Moves settings between a VdcpPrefs record and the elements of a dialog, mostly by tables whose
// rows tie an element to the member it shows. The two exported edit functions hand a dialog number
// and a hook to _RUN, and the hook gets the working copy back as userData. The init message fills
// the elements from the copy, a hit on OK reads number fields and check boxes back into it, and
// what a hook does not consume goes to the standard handler. The address and the folder URLs take
// another path: their buttons write to the copy at once, so the OK step leaves them alone.
constexpr u16 kVDCP_SETUP_DIALOG = 6016;
constexpr u16 kVDCP_EMU_SETUP_DIALOG = 6019;
constexpr i16 kWM_HIT = 14, kWM_INIT = 18;
constexpr u16 kFIELD_INTEGER = 3, kFIELD_DECIMAL = 4;
constexpr u16 kVAL_F32 = 7;
constexpr u16 kOK = 1;

// The helpers below use the result without a null test, so the services must be installed before a
// hook runs; _RUN tests that before it opens a dialog.
const QVUISERVICES* _UI() { return QV_UI(); }

u32 _STD(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  return _UI()->windHandleStdEvent ? _UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}

void _TITLE(QVWIND* w, u16 element, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  if (_UI()->elementSetTitle) _UI()->elementSetTitle(w, element, t);
}

void _SHOW_ADDRESS(QVWIND* w, u16 element, const CLS_ADR* address) {
  Str255 text;
  CLS_ADR_TO_STRING(address, text);
  if (_UI()->elementSetTitle) _UI()->elementSetTitle(w, element, text);
}

// Asks for the connection; the address shown follows a confirmed choice.
void _CHOOSE_HOST(QVWIND* w, u16 shown, CLS_ADR* address) {
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, "Select VDCP Connection:");
  // The chooser works directly on the record's own address, with no scratch buffer as the folder
  // picker has.
  if (_UI()->selectHost && _UI()->selectHost(address, prompt)) _SHOW_ADDRESS(w, shown, address);
}

void _CHECK(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetValue) _UI()->elementSetValue(w, element, on ? 1 : 0);
}
// A nonzero value becomes 1. Without the elementGetValue service the box counts as off, and the
// read functions store it so.
u8 _CHECKED(QVWIND* w, u16 element) { return _UI()->elementGetValue && _UI()->elementGetValue(w, element) ? 1 : 0; }

// ---- the VDCP client ----

struct NumberField {
  u16 element;
  const char* label;
  u16 type;
  // Both limits are inclusive. _STORE repeats them as literals, so a changed range has to be
  // changed there too.
  f64 minimum, maximum;
};
// A new row also needs a case in _VALUE and in _STORE: without them the field starts from 0 and
// what is typed is dropped.
constexpr NumberField kFIELDS[] = {
    {kVDCP_SETUP_MAX_SHUTTLE, "Max Shuttle", kFIELD_DECIMAL, 1, 100},
    {kVDCP_SETUP_LATENCY_PLAYING, "Play Latency When Playing", kFIELD_INTEGER, 0, 255},
    {kVDCP_SETUP_LATENCY_CUED, "Play Latency When Cued", kFIELD_INTEGER, 0, 255},
    {kVDCP_SETUP_LATENCY_FIX, "Latency Fix", kFIELD_INTEGER, -100, 100},
    {kVDCP_SETUP_PLAY_PORT, "Play Port ID", kFIELD_INTEGER, 0, 255},
    {kVDCP_SETUP_RECORD_PORT, "Rec Port ID", kFIELD_INTEGER, 0, 255},
    {kVDCP_SETUP_STORAGE_HOURS, "Total Storage (H)", kFIELD_INTEGER, 0, 255},
    {kVDCP_SETUP_STORAGE_MINUTES, "M", kFIELD_INTEGER, 1, 59},
};

f64 _VALUE(const VdcpPrefs& p, u16 element) {
  switch (element) {
    case kVDCP_SETUP_MAX_SHUTTLE: return p.maxShuttle;
    case kVDCP_SETUP_LATENCY_PLAYING: return p.latencyPlaying;
    case kVDCP_SETUP_LATENCY_CUED: return p.latencyCued;
    case kVDCP_SETUP_LATENCY_FIX: return p.latencyFix;
    case kVDCP_SETUP_PLAY_PORT: return p.playPort;
    case kVDCP_SETUP_RECORD_PORT: return p.recordPort;
    case kVDCP_SETUP_STORAGE_HOURS: return p.totalStorage.hours;
    case kVDCP_SETUP_STORAGE_MINUTES: return p.totalStorage.minutes;
    default: return 0;
  }
}

void _STORE(VdcpPrefs* p, u16 element, f64 v) {
  // Limits before rounding, so the narrowing casts below get a value that fits their type. The
  // negated test also catches NaN, which compares false with everything and so becomes lo. For 0
  // to 255, 300 gives 255, -4 gives 0 and 12.5 gives 13.
  const auto whole = [v](f64 lo, f64 hi) { return !(v >= lo) ? lo : v > hi ? hi : std::round(v); };
  switch (element) {
    // The one setting that keeps its fraction: 12.5 stays 12.5, where whole would make it 13.
    case kVDCP_SETUP_MAX_SHUTTLE: p->maxShuttle = f32(!(v >= 1.0) ? 1.0 : v > 100.0 ? 100.0 : v); break;
    case kVDCP_SETUP_LATENCY_PLAYING: p->latencyPlaying = u16(whole(0, 255)); break;
    case kVDCP_SETUP_LATENCY_CUED: p->latencyCued = u16(whole(0, 255)); break;
    case kVDCP_SETUP_LATENCY_FIX: p->latencyFix = i16(whole(-100, 100)); break;
    case kVDCP_SETUP_PLAY_PORT: p->playPort = u8(whole(0, 255)); break;
    case kVDCP_SETUP_RECORD_PORT: p->recordPort = u8(whole(0, 255)); break;
    case kVDCP_SETUP_STORAGE_HOURS: p->totalStorage.hours = u8(whole(0, 255)); break;
    case kVDCP_SETUP_STORAGE_MINUTES: p->totalStorage.minutes = u8(whole(1, 59)); break;
    default: break;
  }
}

struct CheckField {
  u16 element;
  // A pointer to member, so one loop can both show and store the flags.
  u8 VdcpPrefs::*field;
};
constexpr CheckField kCHECKS[] = {
    {kVDCP_SETUP_TRACE, &VdcpPrefs::trace},
    {kVDCP_SETUP_STOP_AS_STILL, &VdcpPrefs::stopAsStill},
    {kVDCP_SETUP_SEND_PREROLL, &VdcpPrefs::sendPreroll},
};

void _VDCP_SETUP_INIT(QVWIND* w, const VdcpPrefs& p) {
  const QVUISERVICES* ui = _UI();
  _TITLE(w, kVDCP_SETUP_TITLE, "VDCP Setup:");
  _SHOW_ADDRESS(w, kVDCP_SETUP_ADDRESS, &p.address);
  for (const NumberField& f : kFIELDS) {
    Str255 label;
    QV_PSTR_FROM_C(label, f.label);
    if (ui->numberFieldInit) ui->numberFieldInit(w, f.element, label, f.type, 0, f.minimum, f.maximum);
    // a stored value out of the range (or no number at all) shows as the nearest limit
    f64 v = _VALUE(p, f.element);
    // A latencyFix of -150 shows as -100, and OK then stores -100 even if the field was not
    // touched, because the read goes through all rows.
    v = !(v >= f.minimum) ? f.minimum : v > f.maximum ? f.maximum : v;
    if (f.type == kFIELD_DECIMAL) {
      const f32 value = f32(v);
      if (ui->elementSetTyped) ui->elementSetTyped(w, f.element, kVAL_F32, &value);
    } else if (ui->elementSetValue) {
      // Integer rows have whole members and whole limits, so the cast loses nothing.
      ui->elementSetValue(w, f.element, i32(v));
    }
    // Fields join the focus chain in table order; moving a row in kFIELDS moves it here as well.
    if (ui->focusChainAdd) ui->focusChainAdd(w, f.element);
  }
  for (const CheckField& c : kCHECKS) _CHECK(w, c.element, p.*(c.field) != 0);
  // The play port of older settings is shown while no play port is set.
  std::string legacy = "Legacy Play Port: ";
  legacy += std::to_string(p.legacyPlayPort);
  _TITLE(w, kVDCP_SETUP_LEGACY_PORT, legacy.c_str());
  // Decided once, at init: typing another play port while the dialog is open does not show or hide
  // this line.
  if (ui->elementSetVis) ui->elementSetVis(w, kVDCP_SETUP_LEGACY_PORT, p.playPort == 0 ? 1 : 0);
  if (ui->windSetFocus) ui->windSetFocus(w, kVDCP_SETUP_MAX_SHUTTLE);
}

void _VDCP_SETUP_READ(QVWIND* w, VdcpPrefs* p) {
  const QVUISERVICES* ui = _UI();
  // Without the service the numbers in the copy stay as they were.
  if (ui->numberFieldValue)
    for (const NumberField& f : kFIELDS) _STORE(p, f.element, ui->numberFieldValue(w, f.element));
  for (const CheckField& c : kCHECKS) p->*(c.field) = _CHECKED(w, c.element);
}

// ---- the emulator ----

struct FolderField {
  u16 shown, button;
  // The array size is part of the type, so a folder member of another length will not compile in
  // this table.
  char (VdcpPrefs::*url)[500];
  const char* prompt;
};
constexpr FolderField kFOLDERS[] = {
    {kVDCP_EMU_SETUP_WATCH, kVDCP_EMU_SETUP_WATCH_EDIT, &VdcpPrefs::watchFolder, "Select Watch Folder"},
    {kVDCP_EMU_SETUP_BACKUP, kVDCP_EMU_SETUP_BACKUP_EDIT, &VdcpPrefs::backupFolder, "Select Batch Folder"},
    {kVDCP_EMU_SETUP_RECORD, kVDCP_EMU_SETUP_RECORD_EDIT, &VdcpPrefs::recordFolder, "Select Recording Folder"},
};
// Bit i belongs to the box kVDCP_EMU_SETUP_OPTION_1 + i: index 3 is 0x08 and element 15.
constexpr u32 kOPTION_BITS[kVDCP_EMU_SETUP_OPTIONS] = {0x01, 0x02, 0x04, 0x08, 0x10};

// Only the shown text is cut to a Str255; the record keeps the whole URL.
void _SHOW_URL(QVWIND* w, u16 element, const char* url) {
  Str255 t;
  QV_PSTR_FROM_C(t, url);  // a longer text is cut where the field ends anyway
  if (_UI()->elementSetTitle) _UI()->elementSetTitle(w, element, t);
}

// Takes a mutable record because it writes a terminator into the folder URLs.
void _EMU_SETUP_INIT(QVWIND* w, VdcpPrefs* p) {
  _TITLE(w, kVDCP_EMU_SETUP_TITLE, "VDCP Emulation Setup:");
  _SHOW_ADDRESS(w, kVDCP_EMU_SETUP_ADDRESS, &p->address);
  for (const FolderField& f : kFOLDERS) {
    char* url = p->*(f.url);
    url[sizeof VdcpPrefs::watchFolder - 1] = 0;  // stored settings are not trusted to end
    _SHOW_URL(w, f.shown, url);
  }
  for (u16 i = 0; i < kVDCP_EMU_SETUP_OPTIONS; ++i)
    _CHECK(w, u16(kVDCP_EMU_SETUP_OPTION_1 + i), (p->emuOptions & kOPTION_BITS[i]) != 0);
}

void _EMU_EDIT_FOLDER(QVWIND* w, VdcpPrefs* p, const FolderField& f) {
  if (!_UI()->askObjectUrl) return;
  char* url = p->*(f.url);
  char edited[sizeof VdcpPrefs::watchFolder];
  // The picker edits this buffer, so a refused choice leaves the record's URL untouched.
  std::memcpy(edited, url, sizeof edited);
  edited[sizeof edited - 1] = 0;
  Str255 prompt;
  QV_PSTR_FROM_C(prompt, f.prompt);
  if (!_UI()->askObjectUrl(edited, prompt, 2)) return;
  // Terminated again, since the picker has written to the buffer since the first time.
  edited[sizeof edited - 1] = 0;
  std::memcpy(url, edited, sizeof edited);
  _SHOW_URL(w, f.shown, url);
}

void _EMU_SETUP_READ(QVWIND* w, VdcpPrefs* p) {
  for (u16 i = 0; i < kVDCP_EMU_SETUP_OPTIONS; ++i) {
    // Bits without a box survive: 0x25 with only the fourth box checked becomes 0x28, where 0x20
    // is kept, 0x01 and 0x04 go and 0x08 comes in.
    if (_CHECKED(w, u16(kVDCP_EMU_SETUP_OPTION_1 + i))) p->emuOptions |= kOPTION_BITS[i];
    else p->emuOptions &= ~kOPTION_BITS[i];
  }
}

// Runs a setup dialog on a copy and hands it back when confirmed.
u8 _RUN(u16 dialog, QVWINDHOOK hook, VdcpPrefs* prefs) {
  const QVUISERVICES* ui = QV_UI();
  if (!prefs || !ui || !ui->dlgDo) return 0;
  // Lives on this stack frame while the hook uses it, which works only because dlgDo returns after
  // the dialog has ended.
  VdcpPrefs edited = *prefs;
  if (ui->dlgDo(dialog, 16, hook, &edited) != kOK) return 0;
  *prefs = edited;
  return 1;
}

}  // namespace

u32 _VDCP_EDIT_PREFS_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                          void* userData) {
  auto* p = static_cast<VdcpPrefs*>(userData);
  if (p && message == kWM_INIT) {
    _VDCP_SETUP_INIT(window, *p);
    return 0;
  }
  if (p && message == kWM_HIT) {
    // On a hit, b is the element's number. Returning 1 here keeps the hit from the standard
    // handler.
    if (b == kVDCP_SETUP_CONNECTION) {
      _CHOOSE_HOST(window, kVDCP_SETUP_ADDRESS, &p->address);
      return 1;
    }
    // OK is not consumed: the fields are read first, then the same hit goes on to the standard
    // handler.
    if (b == kOK) _VDCP_SETUP_READ(window, p);
  }
  return _STD(window, message, a, b, element, x);
}

u32 _VDCP_EMU_EDIT_PREFS_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x,
                              void* userData) {
  auto* p = static_cast<VdcpPrefs*>(userData);
  if (p && message == kWM_INIT) {
    _EMU_SETUP_INIT(window, p);
    return 0;
  }
  if (p && message == kWM_HIT) {
    if (b == kVDCP_EMU_SETUP_CONNECTION) {
      _CHOOSE_HOST(window, kVDCP_EMU_SETUP_ADDRESS, &p->address);
      return 1;
    }
    for (const FolderField& f : kFOLDERS)
      if (b == f.button) {
        _EMU_EDIT_FOLDER(window, p, f);
        return 1;
      }
    if (b == kOK) _EMU_SETUP_READ(window, p);
  }
  return _STD(window, message, a, b, element, x);
}

u8 VDCP_EDIT_PREFS(VdcpPrefs* prefs) { return _RUN(kVDCP_SETUP_DIALOG, _VDCP_EDIT_PREFS_HOOK, prefs); }

u8 VDCP_EMU_EDIT_PREFS(VdcpPrefs* prefs) { return _RUN(kVDCP_EMU_SETUP_DIALOG, _VDCP_EMU_EDIT_PREFS_HOOK, prefs); }
