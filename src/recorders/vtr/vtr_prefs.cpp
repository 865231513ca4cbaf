// The VTR settings dialog: four panels of the framework's settings dialog ("Main", "Timing",
// "MAV-70", "VSR-2000") over one VtrPrefs record. Each panel fills its controls when it is set up
// and writes them back when it is accepted (on OK or when another panel is chosen); the VSR slot
// clips are the exception and are written the moment their box is clicked. The dialog edits a copy:
// a cancelled dialog leaves the caller's record as it was. Everything goes through the window
// services; without a window layer the dialog answers not confirmed and nothing changes.
#include "recorders/vtr/vtr_prefs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/pp.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "net/cls_adr.h"

namespace {

// Callers test each entry of the table before they call it, so a service that is absent skips that
// one step.
const QVUISERVICES* _UI() { return QV_UI(); }

// The window layer's value type of a time code (a time-code word) and the typed-field types.
constexpr u16 kVAL_TC = 8;
constexpr u16 kFIELD_INTEGER = 3;
constexpr u16 kFIELD_DECIMAL = 4;
constexpr u16 kFIELD_TIMECODE = 5;

void _LABEL(StringPtr out, i16 item) { GET_IND_STRING(out, kVTR_PREFS_STRINGS, item); }

// Sets up the field first and gives it its value after. An integer goes in as an i32, which drops
// any fraction, so a caller with a fractional value rounds it beforehand. A decimal goes in as an
// f32 under value type 7.
void _NUMBER_FIELD(QVWIND* w, u16 element, i16 label, u16 type, f64 minimum, f64 maximum, f64 value) {
  const QVUISERVICES* ui = _UI();
  Str255 text;
  _LABEL(text, label);
  if (ui->numberFieldInit) ui->numberFieldInit(w, element, text, type, 0, minimum, maximum);
  if (ui->elementSetValue && type == kFIELD_INTEGER) ui->elementSetValue(w, element, i32(value));
  if (ui->elementSetTyped && type == kFIELD_DECIMAL) {
    const f32 v = f32(value);
    ui->elementSetTyped(w, element, 7, &v);  // f32
  }
}

// The callers pass the record's own value as the fallback, so without the service an accept works
// from what is already stored.
f64 _NUMBER(QVWIND* w, u16 element, f64 fallback) {
  const QVUISERVICES* ui = _UI();
  return ui->numberFieldValue ? ui->numberFieldValue(w, element) : fallback;
}

void _CHECK(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetValue) _UI()->elementSetValue(w, element, on ? 1 : 0);
}
bool _CHECKED(QVWIND* w, u16 element) { return _UI()->elementGetValue && _UI()->elementGetValue(w, element) != 0; }

// ---- Main ----

struct Popup {
  u16 element;
  i16 menu;
  // The pointer to member lets one table row serve both directions: _MAIN_SETUP reads the field
  // through it and _MAIN_ACCEPT writes it.
  u16 VtrPrefs::*field;
  i16 offset;  // item = value + offset
};
// A row added here is both shown and stored. The rows with offset 1 hold values that count from 0
// while their menu items count from 1: a time_sense of 3 is shown as item 4.
constexpr Popup kPOPUPS[] = {
    {kVTR_PREFS_PROTOCOL, kVTR_MENU_PROTOCOL, &VtrPrefs::protocol, 0},
    {kVTR_PREFS_TIME_TYPE, kVTR_MENU_TIME_TYPE, &VtrPrefs::time_type, 0},
    {kVTR_PREFS_TRANSMODE, kVTR_MENU_TRANSMODE, &VtrPrefs::trans_mode, 0},
    {kVTR_PREFS_TIMESENSE, kVTR_MENU_TIMESENSE, &VtrPrefs::time_sense, 1},
    {kVTR_PREFS_UBSENSE, kVTR_MENU_UBSENSE, &VtrPrefs::ub_sense, 1},
};
struct Check {
  u16 element;
  u16 VtrPrefs::*field;
};
constexpr Check kMAIN_CHECKS[] = {
    {kVTR_PREFS_DISABLED, &VtrPrefs::disabled},
    {kVTR_PREFS_LISTEN_ONLY, &VtrPrefs::listen_only},
    {kVTR_PREFS_DECK_OPTION, &VtrPrefs::deck_option},
};

i32 _ITEM(QVWIND* w, u16 element) { return _UI()->elementGetValue ? _UI()->elementGetValue(w, element) : 0; }

// The 9-pin protocols show their time as time code only.
void _PROTOCOL_CHECK(QVWIND* w) {
  const QVUISERVICES* ui = _UI();
  // Reads the control and not the record, because the record gets the new protocol only when the
  // panel is accepted.
  const i32 protocol = _ITEM(w, kVTR_PREFS_PROTOCOL);
  const bool timeCodeOnly = protocol == 2 || protocol == 6;
  // Item 1 is chosen before item 2 is disabled. Otherwise a time type of 2 would stay selected and
  // be stored on accept.
  if (timeCodeOnly && ui->elementSetValue) ui->elementSetValue(w, kVTR_PREFS_TIME_TYPE, 1);
  if (ui->popupEnableItem) ui->popupEnableItem(w, kVTR_PREFS_TIME_TYPE, 2, timeCodeOnly ? 0 : 1);
}

// Element 4 names the connection the host chooser edits.
void _SHOW_ADDRESS(QVWIND* w, const VtrPrefs& p) {
  Str255 text;
  CLS_ADR_TO_STRING(&p.address, text);
  if (_UI()->elementSetTitle) _UI()->elementSetTitle(w, kVTR_PREFS_ADDRESS, text);
}

void _MAIN_SETUP(QVWIND* w, const VtrPrefs& p) {
  const QVUISERVICES* ui = _UI();
  _SHOW_ADDRESS(w, p);
  for (const Popup& u : kPOPUPS) {
    // The menu is attached first, so that the value set next has an item to select.
    if (ui->popupInit) ui->popupInit(w, u.element, u.menu, nullptr, 0);
    if (ui->elementSetValue) ui->elementSetValue(w, u.element, i32(p.*(u.field)) + u.offset);
  }
  for (const Check& c : kMAIN_CHECKS) _CHECK(w, c.element, p.*(c.field) != 0);
  // This box stands for one bit of flags and not for a field of its own, so it can't be a row of
  // kMAIN_CHECKS.
  _CHECK(w, kVTR_PREFS_LOCAL_DISABLE, p.flags & kVTR_FLAG_LOCAL_DISABLE);
  // A stored time-out above the field's limit is shown as the limit: 5000000 appears as 1000000.
  _NUMBER_FIELD(w, kVTR_PREFS_COMTIMEOUT, 1, kFIELD_INTEGER, 0, 1000000, f64(std::min<u32>(p.com_timeout, 1000000)));
  if (ui->focusChainAdd) ui->focusChainAdd(w, kVTR_PREFS_COMTIMEOUT);
  if (ui->windSetFocus) ui->windSetFocus(w, kVTR_PREFS_COMTIMEOUT);
  // Comes last because it reads the protocol item set in the loop above and may replace the time
  // type set there.
  _PROTOCOL_CHECK(w);
}

void _MAIN_ACCEPT(QVWIND* w, VtrPrefs* p) {
  for (const Popup& u : kPOPUPS) {
    const i32 value = _ITEM(w, u.element) - u.offset;
    // A value that doesn't fit the u16 field leaves the field alone. For a pop-up with offset 1,
    // item 4 stores 3, while item 0 would give -1 and is ignored.
    if (value >= 0 && value <= 65535) p->*(u.field) = u16(value);
  }
  for (const Check& c : kMAIN_CHECKS) p->*(c.field) = _CHECKED(w, c.element) ? 1 : 0;
  // Changes this bit alone, since the MAV-70 and VSR-2000 panels keep their own bits in the same
  // word.
  if (_CHECKED(w, kVTR_PREFS_LOCAL_DISABLE)) p->flags |= kVTR_FLAG_LOCAL_DISABLE;
  else p->flags &= u16(~kVTR_FLAG_LOCAL_DISABLE);
  const f64 timeout = std::round(_NUMBER(w, kVTR_PREFS_COMTIMEOUT, f64(p->com_timeout)));
  // The clamp has to come before the cast, because converting a floating value outside the u32
  // range is undefined in C++.
  p->com_timeout = u32(std::clamp(timeout, 0.0, 4294967295.0));
}

// ---- Timing ----

struct TimeField {
  u16 element;
  i16 label, label3;  // the label item, and the one with protocol 3 (0: the same)
  SMPTERec VtrPrefs::*field;
};
// Labels, display and reading all run over this table, so a time without a row would be neither
// shown nor stored. With protocol 3 the edit-on delay takes label 16 instead of 13.
constexpr TimeField kTIMES[] = {
    {kVTR_PREFS_PLAYDEL, 4, 0, &VtrPrefs::play_delay},         {kVTR_PREFS_EONDELAY, 13, 16, &VtrPrefs::edit_on_delay},
    {kVTR_PREFS_EOFFDELAY, 14, 17, &VtrPrefs::edit_off_delay}, {kVTR_PREFS_FREEZEDELAY, 15, 0, &VtrPrefs::freeze_delay},
    {kVTR_PREFS_CUEUP, 2, 0, &VtrPrefs::cue_up},               {kVTR_PREFS_STNDBYON, 3, 0, &VtrPrefs::standby_on},
    {kVTR_PREFS_PREROLL, 5, 0, &VtrPrefs::preroll},            {kVTR_PREFS_POSTROLL, 6, 0, &VtrPrefs::postroll},
    {kVTR_PREFS_NEXTDEL, 18, 0, &VtrPrefs::next_delay},
};

void _SHOW_TIMES(QVWIND* w, const VtrPrefs& p) {
  const QVUISERVICES* ui = _UI();
  if (!ui->elementSetTyped) return;
  for (const TimeField& t : kTIMES) {
    // The service gets the address of a packed time-code word, so the record is converted into a
    // local first.
    const u32 word = SMPTE_WORD(p.*(t.field));
    ui->elementSetTyped(w, t.element, kVAL_TC, &word);
  }
}

void _TIMING_SETUP(QVWIND* w, const VtrPrefs& p) {
  const QVUISERVICES* ui = _UI();
  for (const TimeField& t : kTIMES) {
    Str255 label;
    // Goes by the protocol in the record at set-up time. With protocol 3 a row whose label3 is 0,
    // such as the freeze delay, still keeps its usual label.
    _LABEL(label, p.protocol == 3 && t.label3 ? t.label3 : t.label);
    if (ui->numberFieldInit) ui->numberFieldInit(w, t.element, label, kFIELD_TIMECODE, 0, 0, 0);
  }
  _SHOW_TIMES(w, p);
  _NUMBER_FIELD(w, kVTR_PREFS_HPHASE, 10, kFIELD_INTEGER, -127, 127, p.h_phase);
  _NUMBER_FIELD(w, kVTR_PREFS_CSPHASE, 11, kFIELD_INTEGER, 0, 360, p.sc_phase);
  // The factor is edited in hundredths, so 1.7 is shown as 170. Rounding matters because
  // _NUMBER_FIELD truncates: 1.15 held as an f32 is slightly less than 1.15 and would show as 114.
  _NUMBER_FIELD(w, kVTR_PREFS_BUMPDELAY, 12, kFIELD_INTEGER, 10, 800, std::round(f64(p.bump_factor) * 100));
  // Elements 12 and 13 are the two default buttons, so the chain goes from 11 to 14.
  if (ui->focusChainAdd)
    for (u16 e : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14}) ui->focusChainAdd(w, e);
}

void _TIMING_READ(QVWIND* w, VtrPrefs* p) {
  const QVUISERVICES* ui = _UI();
  if (ui->elementGetTyped)
    for (const TimeField& t : kTIMES) {
      // Starts from the stored time, so a read that writes nothing leaves the field as it was.
      u32 word = SMPTE_WORD(p->*(t.field));
      if (ui->numberFieldValue) ui->numberFieldValue(w, t.element);  // what is typed counts
      ui->elementGetTyped(w, t.element, kVAL_TC, &word);
      p->*(t.field) = SMPTE_REC(word);
    }
  // The limits here and in the next two reads match those given to the fields in _TIMING_SETUP;
  // change both together.
  p->h_phase = i16(std::clamp(std::round(_NUMBER(w, kVTR_PREFS_HPHASE, p->h_phase)), -127.0, 127.0));
  p->sc_phase = u16(std::clamp(std::round(_NUMBER(w, kVTR_PREFS_CSPHASE, p->sc_phase)), 0.0, 360.0));
  const f64 bump = std::clamp(std::round(_NUMBER(w, kVTR_PREFS_BUMPDELAY, f64(p->bump_factor) * 100)), 10.0, 800.0);
  // Turns hundredths back into the factor: 170 becomes 1.7.
  p->bump_factor = f32(bump / 100.0);
}

// How a count such as 60 or 75 splits into seconds and frames is left to SMPTE_FRAMES2TIME.
SMPTERec _FRAMES(u32 frames) { return SMPTE_REC(SMPTE_FRAMES2TIME(frames)); }
SMPTERec _SECONDS(u8 seconds) { return SMPTERec{0, 0, seconds, 0}; }

}  // namespace

void _VTR_PREFS_PROTOCOL_DEFAULTS(VtrPrefs* p) {
  if (!p) return;
  // All nine times are cleared first, so a case lists only its non-zero ones. With protocol 3, for
  // example, standby, preroll and postroll end up zero.
  for (SMPTERec* t : {&p->cue_up, &p->standby_on, &p->play_delay, &p->preroll, &p->postroll, &p->edit_on_delay,
                      &p->edit_off_delay, &p->freeze_delay, &p->next_delay})
    *t = SMPTERec{};
  switch (p->protocol) {
    case 3:
      p->play_delay = p->edit_on_delay = p->edit_off_delay = p->freeze_delay = _FRAMES(2);
      p->next_delay = _FRAMES(60);
      p->cue_up = _SECONDS(3);
      break;
    case 4:
      p->play_delay = _FRAMES(4);
      p->edit_on_delay = _FRAMES(28);
      p->edit_off_delay = _FRAMES(3);
      p->freeze_delay = _FRAMES(2);
      p->next_delay = _FRAMES(75);
      p->cue_up = _SECONDS(3);
      break;
    // Serves each protocol other than 3 and 4. The next delay, preroll and postroll stay at zero
    // here.
    default:
      p->cue_up = _SECONDS(3);
      p->standby_on = _SECONDS(1);
      p->play_delay = p->edit_on_delay = p->edit_off_delay = p->freeze_delay = _FRAMES(16);
      break;
  }
}

// Unlike the protocol defaults this clears nothing beforehand: next_delay and the two phases keep
// their values, and the protocol plays no part.
void _VTR_PREFS_GENERAL_DEFAULTS(VtrPrefs* p) {
  if (!p) return;
  p->cue_up = SMPTERec{0, 15, 0, 0};
  p->standby_on = _SECONDS(10);
  p->play_delay = _FRAMES(5);
  p->preroll = _SECONDS(5);
  p->postroll = _SECONDS(2);
  p->edit_on_delay = p->edit_off_delay = _FRAMES(6);
  p->freeze_delay = _FRAMES(15);
  p->bump_factor = 1.7f;
}

namespace {

// ---- MAV-70 and VSR-2000 ----

struct FlagBox {
  u16 element;
  u16 bit;
};
// Elements 3 and 5 are missing because they are this panel's port and slot number fields.
constexpr FlagBox kMAV_FLAGS[] = {{1, kVTR_FLAG_FILE_LISTING}, {2, kVTR_FLAG_INPUT_PORT}, {4, kVTR_FLAG_OUTPUT_PORT}};
// The first three bits are the same ones the MAV-70 panel edits, so the two panels share their
// state. Element 5 is the slot field and 6 to 10 are the slot-clip boxes.
constexpr FlagBox kVSR_FLAGS[] = {
    {1, kVTR_FLAG_FILE_LISTING}, {2, kVTR_FLAG_INPUT_PORT}, {4, kVTR_FLAG_OUTPUT_PORT}, {11, kVTR_FLAG_NO_PLAY_NEXT}};

template <std::size_t N>
void _FLAGS_SHOW(QVWIND* w, const VtrPrefs& p, const FlagBox (&boxes)[N]) {
  for (const FlagBox& f : boxes) _CHECK(w, f.element, p.flags & f.bit);
}
template <std::size_t N>
void _FLAGS_READ(QVWIND* w, VtrPrefs* p, const FlagBox (&boxes)[N]) {
  for (const FlagBox& f : boxes) {
    // Bits without a box in the given table are left alone, which lets several panels write to
    // flags in turn.
    if (_CHECKED(w, f.element)) p->flags |= f.bit;
    else p->flags &= u16(~f.bit);
  }
}

constexpr u16 kVSR_FIRST_SLOT_BOX = 6;

// A slot-clip box flips: off clears the slot's clip at once; on asks for the clip number (hex) and
// stores the answer at once; a cancelled question leaves the clip and the box as they were.
void _VSR_SLOT_CLICK(QVWIND* w, VtrPrefs* p, u16 element) {
  const u16 slot = u16(element - kVSR_FIRST_SLOT_BOX);  // 0..4
  // The record decides, not the box: a clip other than 0 means the slot is in use and this click
  // clears it.
  if (p->slot_clips[slot]) {
    p->slot_clips[slot] = 0;
  } else {
    Str255 prompt, answer;
    char text[40];
    std::snprintf(text, sizeof text, "Clip Number for Slot #%u?", unsigned(slot + 1));
    QV_PSTR_FROM_C(prompt, text);
    answer[0] = 0;
    const QVUISERVICES* ui = _UI();
    // The answer is read as hexadecimal, so "1F" stores 31. An answer of 0 counts as no clip, and
    // the box stays off.
    if (ui->askText && ui->askText(answer, prompt)) p->slot_clips[slot] = HEX_STRING2LONG(answer);
  }
  // The box is set again from the record, whatever state the click itself left it in.
  _CHECK(w, element, p->slot_clips[slot] != 0);
}

}  // namespace

u32 _VTR_PREFS_PANEL(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* p = static_cast<VtrPrefs*>(userData);
  if (!p) return 0;
  switch (message) {
    case kPP_MSG_SETUP: _MAIN_SETUP(window, *p); return 1;
    case kVTR_PREFS_MSG_VALUE:  // a control's value changed: b is the element
      // The protocol is the one control on this panel whose value restricts another.
      if (b == kVTR_PREFS_PROTOCOL) _PROTOCOL_CHECK(window);
      return 0;
    case kPP_MSG_HIT:
      // the pop-ups run their menus in the standard handling
      if (a != kVTR_PREFS_HOST) return 0;
      {
        Str255 prompt;
        _LABEL(prompt, 7);
        // The chooser works directly on the record's address, without waiting for the accept.
        // Under VTR_PREFS that record is the copy, so cancelling the dialog still drops the
        // choice.
        if (CLS_SELECT_HOST(&p->address, prompt)) _SHOW_ADDRESS(window, *p);
      }
      return 1;
    case kPP_MSG_ACCEPT: _MAIN_ACCEPT(window, p); return 1;
    default: return 0;
  }
}

u32 _VTR_PREFS_PANEL_MORE(QVWIND* window, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* p = static_cast<VtrPrefs*>(userData);
  if (!p) return 0;
  switch (message) {
    case kPP_MSG_SETUP: _TIMING_SETUP(window, *p); return 1;
    case kPP_MSG_HIT:
      if (a != kVTR_PREFS_PROTOCOL_DEFAULTS && a != kVTR_PREFS_GENERAL_DEFAULTS) return 0;
      // what is typed in the other fields is kept
      _TIMING_READ(window, p);
      if (a == kVTR_PREFS_PROTOCOL_DEFAULTS) _VTR_PREFS_PROTOCOL_DEFAULTS(p);
      else _VTR_PREFS_GENERAL_DEFAULTS(p);
      _SHOW_TIMES(window, *p);
      // Only the general defaults change the bump factor, so only they refresh its field; 1.7 is
      // shown as 170. Neither button touches the phases.
      if (a == kVTR_PREFS_GENERAL_DEFAULTS && _UI()->elementSetValue)
        _UI()->elementSetValue(window, kVTR_PREFS_BUMPDELAY, i32(std::lround(f64(p->bump_factor) * 100)));
      return 1;
    case kPP_MSG_ACCEPT: _TIMING_READ(window, p); return 1;
    default: return 0;
  }
}

u32 _VTR_PREFS_PANEL_MAV(QVWIND* window, i16 message, u16, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* p = static_cast<VtrPrefs*>(userData);
  if (!p) return 0;
  switch (message) {
    case kPP_MSG_SETUP:
      _FLAGS_SHOW(window, *p, kMAV_FLAGS);
      _NUMBER_FIELD(window, 3, 19, kFIELD_INTEGER, 0, 127, std::min<u16>(p->port_id, 127));
      // This is the same slot number that the VSR-2000 panel edits.
      _NUMBER_FIELD(window, 5, 20, kFIELD_INTEGER, 0, 5, std::min<u32>(p->slot, 5));
      if (_UI()->focusChainAdd)
        for (u16 e : {3, 5}) _UI()->focusChainAdd(window, e);
      return 1;
    case kPP_MSG_ACCEPT:
      _FLAGS_READ(window, p, kMAV_FLAGS);
      p->port_id = u16(std::clamp(std::round(_NUMBER(window, 3, p->port_id)), 0.0, 127.0));
      p->slot = u32(std::clamp(std::round(_NUMBER(window, 5, p->slot)), 0.0, 5.0));
      return 1;
    default: return 0;
  }
}

u32 _VTR_PREFS_PANEL_VSR(QVWIND* window, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* p = static_cast<VtrPrefs*>(userData);
  if (!p) return 0;
  switch (message) {
    case kPP_MSG_SETUP:
      _FLAGS_SHOW(window, *p, kVSR_FLAGS);
      for (u16 i = 0; i < 5; ++i) _CHECK(window, u16(kVSR_FIRST_SLOT_BOX + i), p->slot_clips[i] != 0);
      _NUMBER_FIELD(window, 5, 20, kFIELD_INTEGER, 0, 5, std::min<u32>(p->slot, 5));
      if (_UI()->focusChainAdd) _UI()->focusChainAdd(window, 5);
      if (_UI()->windSetFocus) _UI()->windSetFocus(window, 5);
      return 1;
    case kPP_MSG_HIT:
      // Lets through elements 6 to 10 only, which keeps the slot index in _VSR_SLOT_CLICK within 0
      // to 4.
      if (a < kVSR_FIRST_SLOT_BOX || a >= kVSR_FIRST_SLOT_BOX + 5) return 0;
      _VSR_SLOT_CLICK(window, p, a);
      return 1;
    case kPP_MSG_ACCEPT:
      // The slot clips are missing here because each click has already stored them.
      _FLAGS_READ(window, p, kVSR_FLAGS);
      p->slot = u32(std::clamp(std::round(_NUMBER(window, 5, p->slot)), 0.0, 5.0));
      return 1;
    default: return 0;
  }
}

u8 VTR_PREFS_APPEND(PPDIALOG* dialog, ConstStringPtr, VtrPrefs* prefs) {
  if (!dialog || !prefs) return 0;
  struct Panel {
    const char* title;
    i16 icon, items;
    QVWINDHOOK hook;
  };
  static const Panel kPANELS[] = {
      {"Main", 7007, kVTR_PREFS_MAIN_ITEMS, _VTR_PREFS_PANEL},
      {"Timing", 7008, kVTR_PREFS_TIMING_ITEMS, _VTR_PREFS_PANEL_MORE},
      {"MAV-70", 7009, kVTR_PREFS_MAV_ITEMS, _VTR_PREFS_PANEL_MAV},
      {"VSR-2000", 7010, kVTR_PREFS_VSR_ITEMS, _VTR_PREFS_PANEL_VSR},
  };
  u8 all = 1;
  for (const Panel& panel : kPANELS) {
    Str255 title;
    QV_PSTR_FROM_C(title, panel.title);
    // A panel that fails doesn't stop the loop, but it clears the result. Each hook gets the same
    // record as its user data, so the record must outlive the dialog.
    all &= PP_ADD_PANEL(dialog, title, panel.items, panel.icon, panel.hook, prefs, FOURCC("VTRP"));
  }
  return all;
}

bool VTR_PREFS(VtrPrefs* prefs) {
  if (!prefs) return false;
  Str255 title;
  _LABEL(title, 9);
  PPDIALOG* dialog = PP_INIT(0, 0, title);
  if (!dialog) return false;
  VtrPrefs copy = *prefs;
  // The dialog runs only if all four panels were added. The copy lives on this stack frame, and
  // the hooks hold its address until PP_KILL.
  const bool confirmed = VTR_PREFS_APPEND(dialog, title, &copy) && PP_HANDLE_PANEL(dialog) == 1;
  PP_KILL(dialog);
  if (confirmed) *prefs = copy;
  return confirmed;
}
