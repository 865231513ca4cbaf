// The appearance and behaviour editor: dialog 2021 with a pane set of six pages over its element 4.
// The pages edit copies of the two records held in the editor state; a page's controls reach the
// copies only when the page stores itself (message 1000), which it does when Apply is pressed, when
// OK is pressed (through Apply) and whenever it is left for another page (38), so that no visited
// page's edits are lost.
#include "ui/qv_apbe_edit.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_log.h"
#include "framework/res.h"
#include "framework/str.h"
#include "ui/qv_fp.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_fonts.h"
#include "ui/qv_pane.h"
#include "ui/qv_ui.h"
#include "ui/qv_version.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// Runs one modal editing session over private copies of the caller's two records. QV_APBE_EDIT
// allocates the session state and hands it to the dialog hook, which builds the pages and gives
// the same state to those that edit. A page hook first offers each message to _PAGE_COMMON, which
// calls that page's init, store or load function, and then deals with its own clicks and value
// changes. The controls come from a table of functions registered beforehand; without it the pages
// work on plain elements. Only a dialog ended with result 1 copies the state back, applies it and
// stores it.
const QVAPBECONTROLS* gControls = nullptr;

void _STRING(i16 item, StringPtr out) { GET_IND_STRING(out, kQVAPBE_STRINGS, item); }

QVAPBEEDIT* _ED(void* userData) { return static_cast<QVAPBEEDIT*>(userData); }

// Sends a message straight to one page window and returns its answer, or 0 when the window no
// longer exists.
u32 _SEND(QVWIND* w, i16 message) { return QV_WIND_EXISTS(w) ? _QV_WIND_CALL(w, message, 0, 0, nullptr, 0) : 0; }

// ---- element values ----

bool _CHECKED(QVWIND* w, u16 index) { return QV_ELEMENT_GETVAL(w, index) != 0; }
void _CHECK(QVWIND* w, u16 index, bool on) { QV_ELEMENT_SETVAL(w, index, on ? 1 : 0); }

// The other bits keep their value, so flags without a box on the page survive a store.
void _SET_BIT(u32* word, u32 bit, bool on) { *word = on ? (*word | bit) : (*word & ~bit); }

// Sliders and pop-ups keep whole values; a plain element (no controls) holds its own.
u32 _GET32(QVWIND* w, u16 index) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return 0;
  // Starts from the element's own value, which is the result if the typed read delivers nothing.
  u32 v = e->value;
  QV_ELEMENT_GETVAL_BY_TYPE(w, index, kQVVAL_U32, &v);
  return v;
}

void _SET32(QVWIND* w, u16 index, u32 value) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return;
  if (e->controlState) QV_ELEMENT_SETVAL_BY_TYPE(w, index, kQVVAL_U32, &value);
  else QV_ELEMENT_SETVAL(w, index, value);
}

// Returns the fallback when the element has no number control. The store functions pass the
// current setting as the fallback, so a missing control leaves that setting alone. Values travel
// as f32, which holds whole numbers up to 65535 exactly.
f64 _GET_NUMBER(QVWIND* w, u16 index, f64 fallback) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e || !e->controlState) return fallback;
  f32 v = f32(fallback);
  QV_ELEMENT_GETVAL_BY_TYPE(w, index, kQVVAL_F32, &v);
  return v;
}

void _SET_NUMBER(QVWIND* w, u16 index, f64 value) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e || !e->controlState) return;
  f32 v = f32(value);
  QV_ELEMENT_SETVAL_BY_TYPE(w, index, kQVVAL_F32, &v);
}

// A text field's text, else the element's title.
void _GET_TEXT(QVWIND* w, u16 index, StringPtr out) {
  // Emptied first, so a missing element gives an empty string, which _FO_STORE treats as no
  // change.
  out[0] = 0;
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return;
  if (e->controlState) QV_ELEMENT_GETVAL_BY_TYPE(w, index, kQVVAL_PSTR, out);
  else STR_COPY(out, e->title);
}

void _SET_TEXT(QVWIND* w, u16 index, ConstStringPtr text) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return;
  // The typed setter takes a pointer to non-const data for every kind of value, hence the cast.
  if (e->controlState) QV_ELEMENT_SETVAL_BY_TYPE(w, index, kQVVAL_PSTR, const_cast<StringPtr>(text));
  else _QV_ELEMENT_SETTEXT(w, index, text);
}

// ---- the controls ----

void _SLIDER(QVWIND* w, u16 index, u32 page) {
  // A slider runs to 200. When it was created, its drawing area is extended 14 pixels upwards; the
  // strip in _QV_APBE_EDIT_SLIDER_LABEL uses the same 14, so the two must change together.
  if (!gControls || !gControls->slider || !gControls->slider(w, index, 200, page)) return;
  // the label strip above the slider belongs to its drawing
  if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index)) e->drawRect.top = i16(e->rect.top - 14);
}

void _POPUP(QVWIND* w, u16 index, i16 menuId) {
  if (gControls && gControls->popup) gControls->popup(w, index, menuId);
}

// Label and unit are string numbers of the editor's string list; 0 means none and passes an empty
// string.
void _NUMBER(QVWIND* w, u16 index, i16 label, i16 unit, u16 type, f64 minimum, f64 maximum) {
  if (!gControls || !gControls->number) return;
  Str255 l{}, u{};
  if (label) _STRING(label, l);
  if (unit) _STRING(unit, u);
  gControls->number(w, index, l, u, type, minimum, maximum);
}

void _TEXT(QVWIND* w, u16 index, ConstStringPtr label, u16 maxLength, u8 readOnly) {
  if (gControls && gControls->text) gControls->text(w, index, label, maxLength, readOnly);
}

// Only an element that has received its control takes part in the focus, so this must come after
// the call that creates the control.
void _FOCUS(QVWIND* w, u16 index) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (e && e->controlState) QV_WIND_ADD_FOCUS(w, index);
}

// ---- the page protocol ----

// What every page with copies answers: 18 shows it, 19 takes it down, 38 (the page is left with its
// edits kept) and 1000 store it, 1001 loads it. Answers true when the message was one of these.
typedef void (*PAGEPROC)(QVWIND* w, QVAPBEEDIT* ed);
bool _PAGE_COMMON(QVWIND* w, i16 message, QVAPBEEDIT* ed, PAGEPROC init, PAGEPROC store, PAGEPROC load, u32* answer) {
  *answer = 0;
  switch (message) {
    case kQVWIND_MSG_INIT:
      // Remembered so that the state knows which page is on screen. Init has to run before load:
      // it creates the controls that load then fills.
      ed->shown = w;
      init(w, ed);
      load(w, ed);
      // The caller's hook returns at once on true, so the standard handling of this message has to
      // happen here.
      QV_WIND_HANDLE_STD_EVENT(w, message, 0, 0, nullptr, 0);
      return true;
    case kQVWIND_MSG_DISPOSE:
      // Cleared only when it still names this page, so a page going away cannot wipe out the entry
      // of one shown in the meantime.
      if (ed->shown == w) ed->shown = nullptr;
      // Answering false lets the hook pass the message on to the standard handler as well.
      return false;
    case 38:
    case kQVAPBE_MSG_STORE:
      store(w, ed);
      *answer = message == kQVAPBE_MSG_STORE ? 1 : 0;
      return true;
    case kQVAPBE_MSG_LOAD:
      load(w, ed);
      *answer = 1;
      return true;
    default:
      return false;
  }
}

// ---- application page ----

enum : u16 {
  // These are element numbers in the page's item list. kAppDiag1 is the first of three boxes in a
  // row, 11 to 13, which the loops reach by adding to it.
  kAppFileOption = 1, kAppFilePicker = 2, kAppLogOption = 3, kAppLogWindow = 4, kAppLogFile = 5,
  kAppLogSettings = 6, kAppTimeCode = 7, kAppIdle = 8, kAppPasses = 9, kAppGroup = 10, kAppDiag1 = 11,
  kAppBreak = 14,
};
// The log flag of each diagnostic box, in box order: element 11 is 8, 12 is 16, 13 is 32.
constexpr u32 kAppDiagFlags[3] = {8, 16, 32};

void _APP_INIT(QVWIND* w, QVAPBEEDIT*) {
  QV_ELEMENT_SETSTATE(w, kAppLogOption, (ap.flags & 2) ? 1 : 0);
  _POPUP(w, kAppTimeCode, kQVAPBE_MENU_TIMECODE);
  _SLIDER(w, kAppIdle, 10);
  _SLIDER(w, kAppPasses, 2);
  Str255 title{};
  _STRING(20, title);
  _QV_ELEMENT_SETTEXT(w, kAppGroup, title);
  if (gControls && gControls->number) {
    Str255 label{};
    // This label is fixed text rather than an entry of the string list, so the control is made
    // directly instead of through _NUMBER.
    QV_PSTR_FROM_C(label, "TC Break Threshold");
    gControls->number(w, kAppBreak, label, nullptr, 4, 1, 2000);
  }
  _FOCUS(w, kAppBreak);
}

void _APP_STORE(QVWIND* w, QVAPBEEDIT* ed) {
  QVBEHAVIOR& b = ed->behavior;
  _SET_BIT(&b.fileFlags, 1, _CHECKED(w, kAppFileOption));
  _SET_BIT(&b.fileFlags, 2, _CHECKED(w, kAppFilePicker));
  _SET_BIT(&b.logFlags, 1, _CHECKED(w, kAppLogOption));
  _SET_BIT(&b.logFlags, 4, _CHECKED(w, kAppLogWindow));
  _SET_BIT(&b.logFlags, 2, _CHECKED(w, kAppLogFile));
  for (u16 i = 0; i < 3; ++i) _SET_BIT(&b.logFlags, kAppDiagFlags[i], _CHECKED(w, u16(kAppDiag1 + i)));
  const u32 item = _GET32(w, kAppTimeCode);
  // Menu items count from 1 and formats from 0: item 3 stores format 2. An item outside 1 to 9
  // keeps the old format.
  if (item >= 1 && item <= 9) b.timeCodeFormat = u16(item - 1);
  _QV_APBE_SLIDER_TO_IDLE(_GET32(w, kAppIdle), &b.idleSetting, &b.burstCount);
  // Two slider steps make one pass: 200 stores 100 and 7 stores 3. Loading doubles the number, so
  // an odd position comes back one lower.
  b.extraPasses = u16(std::min<u32>(_GET32(w, kAppPasses), 200) / 2);
  const f64 threshold = _GET_NUMBER(w, kAppBreak, b.tcBreakThreshold);
  // An entry outside the range is dropped and the previous threshold stays.
  if (threshold >= 1 && threshold <= 2000) b.tcBreakThreshold = f32(threshold);
}

void _APP_LOAD(QVWIND* w, QVAPBEEDIT* ed) {
  const QVBEHAVIOR& b = ed->behavior;
  _CHECK(w, kAppFileOption, b.fileFlags & 1);
  _CHECK(w, kAppFilePicker, b.fileFlags & 2);
  _CHECK(w, kAppLogOption, b.logFlags & 1);
  _CHECK(w, kAppLogWindow, b.logFlags & 4);
  _CHECK(w, kAppLogFile, b.logFlags & 2);
  for (u16 i = 0; i < 3; ++i) _CHECK(w, u16(kAppDiag1 + i), b.logFlags & kAppDiagFlags[i]);
  // The reverse of the store, with the format limited first so that a larger number shows the last
  // item, 9.
  _SET32(w, kAppTimeCode, u32(std::min<u16>(b.timeCodeFormat, 8)) + 1);
  _SET32(w, kAppIdle, _QV_APBE_IDLE_TO_SLIDER(b.idleSetting, b.burstCount));
  _SET32(w, kAppPasses, std::min<u32>(u32(b.extraPasses) * 2, 200));
  _SET_NUMBER(w, kAppBreak, b.tcBreakThreshold);
}

void _APP_LOG_SETTINGS(QVAPBEEDIT* ed) {
  QVLOGSETTINGS settings{};
  // The log settings sit in the behaviour record as a block of bytes, so they are copied into a
  // typed record for the dialog and copied back only if it is confirmed. They go straight into the
  // editor's copy without waiting for a page store, but are still lost when the editor itself is
  // cancelled.
  std::memcpy(&settings, ed->behavior.mainLog, sizeof settings);
  Str255 title{};
  QV_PSTR_FROM_C(title, "Main Log");
  if (QV_LOG_SETTINGS_EDIT_DIALOG(title, &settings, 15)) std::memcpy(ed->behavior.mainLog, &settings, sizeof settings);
}

// ---- behaviour page ----

enum : u16 {
  // Element numbers again, with runs addressed from their first member: six window boxes from 1,
  // three input boxes from 10 and two control boxes from 13.
  kBeWindow1 = 1, kBeArrange = 7, kBeMenuMode = 8, kBeOption = 9, kBeInput1 = 10, kBeControl1 = 13,
  kBeFileAge = 15, kBeBuffer = 16, kBeEditorOption = 17, kBeClickThrough = 18, kBeBeamSync = 19,
};

void _BE_INIT(QVWIND* w, QVAPBEEDIT*) {
  QV_ELEMENT_SETGROUP(w, 3, 2);
  QV_ELEMENT_SETGROUP(w, kBeArrange, 2);
  _POPUP(w, kBeMenuMode, kQVAPBE_MENU_WINDOW_MODE);
  _NUMBER(w, kBeFileAge, 47, 49, 3, 0, 65535);
  _NUMBER(w, kBeBuffer, 48, 50, 3, 0, 65535);
  _POPUP(w, kBeBeamSync, kQVAPBE_MENU_BEAM_SYNC);
  // The focus calls come last because _FOCUS skips an element that has no control yet.
  _FOCUS(w, kBeFileAge);
  _FOCUS(w, kBeBuffer);
}

void _BE_STORE(QVWIND* w, QVAPBEEDIT* ed) {
  QVBEHAVIOR& b = ed->behavior;
  // Boxes 1 to 6 take bits 2 to 64 (2u << 0 up to 2u << 5). Bit 1 belongs to the arrange box, and
  // 128 and 256 to the two boxes further down, so the groups do not overlap.
  for (u16 i = 0; i < 6; ++i) _SET_BIT(&b.windowFlags, 2u << i, _CHECKED(w, u16(kBeWindow1 + i)));
  _SET_BIT(&b.windowFlags, 1, _CHECKED(w, kBeArrange));
  const u32 mode = _GET32(w, kBeMenuMode);
  // This menu is stored as its item number, 1 to 4, without the shift by one used for the time
  // code format.
  if (mode >= 1 && mode <= 4) b.windowMenuMode = u16(mode);
  _SET_BIT(&b.optionFlags, 1, _CHECKED(w, kBeOption));
  for (u16 i = 0; i < 3; ++i) _SET_BIT(&b.inputFlags, 1u << i, _CHECKED(w, u16(kBeInput1 + i)));
  for (u16 i = 0; i < 2; ++i) _SET_BIT(&b.controlFlags, 1u << i, _CHECKED(w, u16(kBeControl1 + i)));
  // Clamped while still floating point, since converting a value outside the u16 range would be
  // undefined.
  b.fileAge = u16(std::clamp<f64>(_GET_NUMBER(w, kBeFileAge, b.fileAge), 0, 65535));
  b.fileBufferKB = u16(std::clamp<f64>(_GET_NUMBER(w, kBeBuffer, b.fileBufferKB), 0, 65535));
  _SET_BIT(&b.windowFlags, 128, _CHECKED(w, kBeEditorOption));
  // checked: the activating click only activates
  _SET_BIT(&b.windowFlags, 256, !_CHECKED(w, kBeClickThrough));
  const u32 beam = _GET32(w, kBeBeamSync);
  // Item 1 stores 0 and item 2 stores 1; any other answer keeps the old setting.
  if (beam >= 1 && beam <= 2) b.beamSync = beam - 1;
}

void _BE_LOAD(QVWIND* w, QVAPBEEDIT* ed) {
  const QVBEHAVIOR& b = ed->behavior;
  for (u16 i = 0; i < 6; ++i) _CHECK(w, u16(kBeWindow1 + i), b.windowFlags & (2u << i));
  _CHECK(w, kBeArrange, b.windowFlags & 1);
  // A stored mode outside the menu is shown as the nearest item: 0 as 1, 9 as 4.
  _SET32(w, kBeMenuMode, std::clamp<u16>(b.windowMenuMode, 1, 4));
  _CHECK(w, kBeOption, b.optionFlags & 1);
  for (u16 i = 0; i < 3; ++i) _CHECK(w, u16(kBeInput1 + i), b.inputFlags & (1u << i));
  for (u16 i = 0; i < 2; ++i) _CHECK(w, u16(kBeControl1 + i), b.controlFlags & (1u << i));
  _SET_NUMBER(w, kBeFileAge, b.fileAge);
  _SET_NUMBER(w, kBeBuffer, b.fileBufferKB);
  _CHECK(w, kBeEditorOption, b.windowFlags & 128);
  _CHECK(w, kBeClickThrough, !(b.windowFlags & 256));
  _SET32(w, kBeBeamSync, b.beamSync ? 2 : 1);
}

// ---- fonts page ----

constexpr f64 kFontMaxima[5] = {12, 20, 36, 36, 48};
// String numbers of the labels, in the order of the record's five fonts.
constexpr i16 kFontLabels[5] = {23, 24, 44, 45, 46};

void _FO_INIT(QVWIND* w, QVAPBEEDIT*) {
  for (u16 i = 0; i < 5; ++i) {
    // Font i has its size in element 1 + i and its name in element 6 + i, so the third font uses
    // elements 3 and 8. Sizes start at 7 and end at the maximum for that font.
    _NUMBER(w, u16(1 + i), 19, 0, 3, 7, kFontMaxima[i]);
    Str255 label{};
    _STRING(kFontLabels[i], label);
    _TEXT(w, u16(6 + i), label, 63, 0);
  }
  for (u16 i = 1; i <= 5; ++i) _FOCUS(w, i);
}

void _FO_STORE(QVWIND* w, QVAPBEEDIT* ed) {
  QVAPPEARANCE& a = ed->appearance;
  for (u16 i = 0; i < 5; ++i) {
    const f64 size = _GET_NUMBER(w, u16(1 + i), a.fontSizes[i]);
    // The range is checked again before storing, and a size outside it keeps the old one. The cast
    // drops a fraction: 9.5 is stored as 9.
    if (size >= 7 && size <= kFontMaxima[i]) a.fontSizes[i] = u16(size);
    Str255 name{};
    _GET_TEXT(w, u16(6 + i), name);
    // An empty name is ignored, so clearing the field cannot leave a font without a name.
    if (name[0] >= 1) STR_COPY_MAX(a.fontNames[i], name, 63);
  }
}

void _FO_LOAD(QVWIND* w, QVAPBEEDIT* ed) {
  const QVAPPEARANCE& a = ed->appearance;
  for (u16 i = 0; i < 5; ++i) {
    _SET_NUMBER(w, u16(1 + i), a.fontSizes[i]);
    Str255 name{};
    STR_COPY_MAX(name, a.fontNames[i], 63);
    _SET_TEXT(w, u16(6 + i), name);
  }
}

// ---- colours page ----

struct Picker {
  u16 index;        // the picker; its three number fields follow in `fields`
  u16 fields[3];
  i16 label;
  std::size_t offset;  // of the colour in the appearance record
};
// Ties each picker to its number fields, its label string and the place of its colour in the
// record, so that init, store and load are one loop each. A further colour needs a row here and
// the matching elements on the page.
constexpr Picker kPickers[7] = {
    {35, {2, 3, 4}, 14, offsetof(QVAPPEARANCE, faceColour)},
    {5, {6, 7, 8}, 15, offsetof(QVAPPEARANCE, textColour)},
    {9, {10, 11, 12}, 16, offsetof(QVAPPEARANCE, dimmedColour)},
    {13, {14, 15, 16}, 25, offsetof(QVAPPEARANCE, hiliteColour)},
    {17, {18, 19, 20}, 26, offsetof(QVAPPEARANCE, fieldColour)},
    {21, {22, 23, 24}, 27, offsetof(QVAPPEARANCE, tooltipColour)},
    {26, {27, 28, 29}, 28, offsetof(QVAPPEARANCE, backColour)},
};
enum : u16 {
  // kCoHilite, kCoBack and kCoFace repeat picker numbers from the table above and have to stay
  // equal to them, because the enabling rules address the pickers by these names.
  kCoSample = 1, kCoHilite = 13, kCoStyle = 25, kCoBack = 26, kCoSystemHilite = 30, kCoFace = 35, kCoManaged = 36,
};
constexpr u16 kCoFlagBoxes[4] = {31, 32, 33, 34};
// Runs parallel to the box list: box 31 is bit 16, 32 is 2, 33 is 8 and 34 is 4. Bits 1 and 32
// have boxes of their own, so all six stay distinct.
constexpr u32 kCoFlagBits[4] = {16, 2, 8, 4};

OS_RGB* _COLOUR(QVAPPEARANCE* a, const Picker& p) {
  // The offset is in bytes, so the record is addressed as bytes before the result is taken as a
  // colour.
  return reinterpret_cast<OS_RGB*>(reinterpret_cast<u8*>(a) + p.offset);
}

// Counts as available only with all three functions present; otherwise the page leaves every
// colour in the record as it is.
bool _HAS_PICKERS() { return gControls && gControls->picker && gControls->pickerGet && gControls->pickerSet; }

// Picker 35 (face) only when the style is not 2, picker 26 (colour F) only when it is.
void _CO_STYLE_RULE(QVWIND* w, u32 style) {
  QV_ELEMENT_SETSTATE(w, kCoFace, style != 2 ? 1 : 0);
  QV_ELEMENT_SETSTATE(w, kCoBack, style == 2 ? 1 : 0);
}

void _CO_INIT(QVWIND* w, QVAPBEEDIT*) {
  if (_HAS_PICKERS()) {
    for (const Picker& p : kPickers) {
      Str255 label{};
      _STRING(p.label, label);
      gControls->picker(w, p.index, label, p.fields);
      for (u16 f : p.fields) _FOCUS(w, f);
    }
  }
  _POPUP(w, kCoStyle, kQVAPBE_MENU_STYLE);
  // The menu and the drag flavour registered here are removed again when the page hook receives
  // its dispose message, so a new registration needs a counterpart there.
  QV_CTXM_REGISTER_BY_WIND(w, kCoSample, kQVAPBE_MENU_PRESETS);
  QV_DRAG_ADD_ELEMENT_FLAVOR(w, kCoSample, kQVAPBE_FLAVOUR);
}

// The page's controls into a record (the copy, or the record a drag carries).
void _CO_STORE_INTO(QVWIND* w, QVAPPEARANCE* a) {
  if (_HAS_PICKERS())
    for (const Picker& p : kPickers) {
      OS_RGB c{};
      // A picker that gives no colour leaves the record's colour unchanged.
      if (gControls->pickerGet(w, p.index, &c)) *_COLOUR(a, p) = c;
    }
  const u32 style = _GET32(w, kCoStyle);
  if (style >= 1 && style <= 6) a->style = u16(style);
  _SET_BIT(&a->flags, 1, _CHECKED(w, kCoSystemHilite));
  for (u16 i = 0; i < 4; ++i) _SET_BIT(&a->flags, kCoFlagBits[i], _CHECKED(w, kCoFlagBoxes[i]));
  _SET_BIT(&a->flags, 32, _CHECKED(w, kCoManaged));
}

// The page's controls from a record, which stays as it is.
void _CO_LOAD_FROM(QVWIND* w, const QVAPPEARANCE* a) {
  if (_HAS_PICKERS())
    for (const Picker& p : kPickers) gControls->pickerSet(w, p.index, _COLOUR(const_cast<QVAPPEARANCE*>(a), p));
  _SET32(w, kCoStyle, std::clamp<u16>(a->style, 1, 6));
  _CHECK(w, kCoSystemHilite, a->flags & 1);
  for (u16 i = 0; i < 4; ++i) _CHECK(w, kCoFlagBoxes[i], a->flags & kCoFlagBits[i]);
  _CHECK(w, kCoManaged, a->flags & 32);
  // The enabled states follow the loaded record, not the last one shown, since a preset or a drop
  // can change the style and flags at once.
  _CO_STYLE_RULE(w, a->style);
  // The highlight picker is of use only while the system highlight is off.
  QV_ELEMENT_SETSTATE(w, kCoHilite, (a->flags & 1) ? 0 : 1);
  QV_ELEMENT_SETSTATE(w, 32, 0);
  QV_ELEMENT_SETSTATE(w, 33, 0);
  QV_ELEMENT_SETSTATE(w, kCoManaged, 1);
}

void _CO_STORE(QVWIND* w, QVAPBEEDIT* ed) { _CO_STORE_INTO(w, &ed->appearance); }
void _CO_LOAD(QVWIND* w, QVAPBEEDIT* ed) { _CO_LOAD_FROM(w, &ed->appearance); }

// A press on the sample area: a drag carries the page as one whole record, else the presets menu.
void _CO_SAMPLE_PRESS(QVWIND* w, QVAPBEEDIT* ed) {
  if (!QV_DRAG_TEST_DRAG_START()) {
    QV_CTXM_DO(w, kCoSample);
    return;
  }
  // The drag has to carry what the page shows, but starting one must not commit those edits. The
  // copy is therefore saved, overwritten from the controls for the length of the drag, and put
  // back afterwards.
  const QVAPPEARANCE before = ed->appearance;
  _CO_STORE(w, ed);
  QVDRAGFLAVOR flavour{};
  flavour.type = kQVAPBE_FLAVOUR;
  // Points into the editor state rather than at a copy, so the record may be restored only after
  // QV_DRAG has returned.
  flavour.data = &ed->appearance;
  flavour.size = sizeof(QVAPPEARANCE);
  QVRECT rect{};
  QV_ELEMENT_GETPOS(w, kCoSample, &rect);
  QV_DRAG(w, kCoSample, &flavour, 1, nullptr, &rect, 0);
  ed->appearance = before;
}

void _CO_DROP(QVWIND* w, u16 count, std::uintptr_t x) {
  QVDRAGFLAVOR* list = reinterpret_cast<QVDRAGFLAVOR*>(x);
  // The message passes the flavour list as an integer and its length as u16; the length is limited
  // to 32767 to fit the search's i16 argument.
  const QVDRAGFLAVOR* f = QV_DRAG_FIND_FLAVOR(list, i16(std::min<u16>(count, 0x7FFF)), kQVAPBE_FLAVOUR);
  QVAPPEARANCE dropped{};
  // The dropped record goes into the controls only. It reaches the editor's copy when the page is
  // stored, like edits made by hand.
  if (f && _QV_APBE_TAKE_DROP(f->data, f->size, &dropped)) _CO_LOAD_FROM(w, &dropped);
}

// ---- the dialog ----

void _DIALOG_INIT(QVWIND* w, QVAPBEEDIT* ed) {
  Str255 title{};
  _STRING(18, title);
  QV_WIND_SET_PROPERTY(w, 11, 0, title);
  ed->pane = QV_PANE_NEW(w, kQVAPBE_PANES, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_FOLDER_TABS);
  // The dialog then stays without pages; the other functions test ed->pane before using it.
  if (!ed->pane) return;
  struct PageDef {
    u32 id;
    i16 title;
    u16 ditl;
    QVWINDHOOK hook;
    bool withData;
  };
  // Title is a string number and ditl the item list of the page. The version page gets no state
  // because its hook edits nothing.
  const PageDef pages[6] = {
      {kQVAPBE_PAGE_APPLICATION, 17, u16(kQVAPBE_DITL_APPLICATION), _QV_APBE_EDIT_APP_HOOK, true},
      {kQVAPBE_PAGE_BEHAVIOUR, 13, u16(kQVAPBE_DITL_BEHAVIOUR), _QV_APBE_EDIT_BE_HOOK, true},
      {kQVAPBE_PAGE_FONTS, 30, u16(kQVAPBE_DITL_FONTS), _QV_APBE_EDIT_FO_HOOK, true},
      {kQVAPBE_PAGE_COLOURS, 12, u16(kQVAPBE_DITL_COLOURS), _QV_APBE_EDIT_CO_HOOK, true},
      {kQVAPBE_PAGE_HOTLIST, 37, u16(kQVAPBE_DITL_HOTLIST), _QV_FP_HOTLIST_PANEL, true},
      {kQVAPBE_PAGE_VERSION, 51, u16(kQVAPBE_DITL_VERSION), _QV_APBE_VERSION_PANE, false},
  };
  for (const PageDef& p : pages) {
    Str255 name{};
    _STRING(p.title, name);
    QV_PANE_ADD(ed->pane, name, p.id, p.ditl, 0, p.hook, p.withData ? ed : nullptr);
  }
  // The hot list tab is enabled only while the file picker option, bit 2 of fileFlags, is on.
  // _DIALOG_APPLY repeats this after each store.
  QV_PANE_SET_TAB_STATE(ed->pane, kQVAPBE_PAGE_HOTLIST, (ed->behavior.fileFlags & 2) ? 1 : 0);
}

void _DIALOG_APPLY(QVAPBEEDIT* ed) {
  // Only the selected page needs storing, as the others stored themselves when they were left.
  // This fills the editor's copies; the caller's records do not change until the dialog ends.
  if (ed->pane) _SEND(QV_PANE_GET_SELECTED_WIND(ed->pane), kQVAPBE_MSG_STORE);
  // Has to follow the store, because the option may just have been changed on the page.
  if (ed->pane) QV_PANE_SET_TAB_STATE(ed->pane, kQVAPBE_PAGE_HOTLIST, (ed->behavior.fileFlags & 2) ? 1 : 0);
}

// Only the shown page takes the defaults; the copies stay as they were until it is stored.
void _DIALOG_DEFAULTS(QVAPBEEDIT* ed) {
  const QVAPPEARANCE appearance = ed->appearance;
  const QVBEHAVIOR behavior = ed->behavior;
  // A page loads from the editor state, so the defaults are placed there just for the load message
  // and the saved copies are put back straight after it.
  QV_APBE_APPE_DEFAULT(&ed->appearance);
  QV_APBE_BEHA_DEFAULT(&ed->behavior);
  if (ed->pane) _SEND(QV_PANE_GET_SELECTED_WIND(ed->pane), kQVAPBE_MSG_LOAD);
  ed->appearance = appearance;
  ed->behavior = behavior;
}

// The pane set erases its area when it takes its first page and when it goes, outside any drawing
// of ours: both run with the dialog's context entered.
template <typename F>
void _IN_VIEW(QVWIND* w, F&& f) {
  if (!w->view) {
    f();
    return;
  }
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  f();
  GDI_LEAVE(g, &save);
}

// Appends a number and its unit, as in 70%. The unit is a C string and is converted first because
// STR_ADD works on Pascal strings.
void _APPEND_NUMBER(StringPtr text, u32 value, const char* unit) {
  Str255 number{};
  NUM_TO_STRING(value, number);
  STR_ADD(text, number);
  Str255 u{};
  QV_PSTR_FROM_C(u, unit);
  STR_ADD(text, u);
}

}  // namespace

// Keeps the pointer, not a copy, so the table must stay valid while the editor is used. It has to
// be set before the dialog opens, as the pages create their controls when they are first shown.
void QV_APBE_EDIT_SET_CONTROLS(const QVAPBECONTROLS* controls) { gControls = controls; }

// ---- the sliders ----

u32 _QV_APBE_IDLE_TO_SLIDER(u16 idleSetting, u32 burstCount) {
  // One slider covers two settings. Setting 0 is the top, 200, whatever the burst count; a burst
  // count of 40 gives 140; without bursts a setting of 30 gives 70, held within 1 to 99.
  if (idleSetting == 0) return 200;
  if (burstCount) return std::min<u32>(burstCount, 100) + 100;
  return u32(std::clamp<i32>(100 - i32(idleSetting), 1, 99));
}

void _QV_APBE_SLIDER_TO_IDLE(u32 value, u16* idleSetting, u32* burstCount) {
  // Position 0 is treated as 1, which gives the longest setting, 99. Further up, 70 gives setting
  // 30 without bursts and 140 gives setting 1 with 40 bursts. Position 100 yields setting 1 and no
  // bursts, the same pair as 99, so it loads back as 99.
  value = std::clamp<u32>(value, 1, 200);
  if (value == 200) {
    *idleSetting = 0;
    *burstCount = 100;
  } else if (value >= 100) {
    *idleSetting = 1;
    *burstCount = value - 100;
  } else {
    *idleSetting = u16(100 - value);
    *burstCount = 0;
  }
}

void _QV_APBE_EDIT_APP_SLS_HOOK(u32 value, StringPtr text) {
  _STRING(39, text);
  Str255 tail{};
  // The two ends are worded from the string list, while positions between them show half their
  // value: 140 reads 70%.
  if (value == 200) _STRING(40, tail);
  else if (value == 0) _STRING(41, tail);
  if (value == 200 || value == 0) STR_ADD(text, tail);
  else _APPEND_NUMBER(text, value / 2, "%");
}

void _QV_APBE_EDIT_APP_SLB_HOOK(u32 value, StringPtr text) {
  // Limited to 199 so that the rounding below ends at 100: positions 1 and 2 read 1x, 3 reads 2x,
  // and both 199 and 200 read 100x.
  value = std::min<u32>(value, 199);
  _STRING(42, text);
  if (value == 0) {
    Str255 tail{};
    _STRING(43, tail);
    STR_ADD(text, tail);
  } else {
    _APPEND_NUMBER(text, (value + 1) / 2, "x");
  }
}

void _QV_APBE_EDIT_SLIDER_LABEL(QVELEMENT* e) {
  if (!e || !QV_WIND_EXISTS(e->window) || !e->window->view) return;
  // Only the two labelled sliders of the application page are drawn; any other element returns
  // here.
  if (e->index != kAppIdle && e->index != kAppPasses) return;
  QVWIND* w = e->window;
  QVVIEW* view = w->view;
  Str255 text{};
  const u32 value = _GET32(w, e->index);
  if (e->index == kAppIdle) _QV_APBE_EDIT_APP_SLS_HOOK(value, text);
  else _QV_APBE_EDIT_APP_SLB_HOOK(value, text);
  GDI* g = QV_VIEW_GET_GDI(view);
  GDISAVE save{};
  GDI_ENTER(g, &save);
  // The strip is 12 pixels high, ending 2 above the slider, and lies inside the area that _SLIDER
  // added to the element's drawing rectangle.
  const QVRECT strip{i16(e->rect.top - 14), e->rect.left, i16(e->rect.top - 2), e->rect.right};
  // Erased first, because a new label shorter than the last would leave the old ending visible.
  QV_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &strip, g);
  GDI_SET_TEXT_SPECS(g, ap.appearance.fontNames[0], 0, ap.appearance.fontSizes[0]);
  QV_VIEW_APPEARANCE_SET_PEN_EXT(view, 8, 1, (e->flags & kQVELEM_ENABLED) ? 1 : 0, g);
  // The text is drawn from the pen position, so the move has to come directly before DRW_STRING.
  DRW_MOVETO(g, i16(e->rect.left + 2), i16(e->rect.top - 5));
  DRW_STRING(g, text);
  GDI_LEAVE(g, &save);
}

// ---- dropped records ----

bool _QV_APBE_TAKE_DROP(const void* data, u32 size, QVAPPEARANCE* out) {
  // Dragged data counts as a record only when its size matches exactly. On refusal the caller's
  // record is not touched.
  if (!data || !out || size != sizeof(QVAPPEARANCE)) return false;
  std::memcpy(out, data, sizeof *out);
  // The bytes may come from anywhere, so the values are put through the sanitiser before a control
  // sees them.
  _QV_APBE_SANITISE(out, nullptr);
  return true;
}

// ---- the hooks ----

u32 _QV_APBE_EDIT_APP_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  QVAPBEEDIT* ed = _ED(userData);
  u32 answer = 0;
  if (ed && _PAGE_COMMON(w, message, ed, _APP_INIT, _APP_STORE, _APP_LOAD, &answer)) return answer;
  // Marks that an option needing a restart was changed; QV_APBE_EDIT then shows a notice once the
  // dialog has been accepted.
  if (ed && message == kQVWIND_MSG_VALUE && a == 1 && (b == kAppLogOption || b == kAppTimeCode)) ed->restart = 1;
  // The element is taken from the pointer when there is one and from b otherwise; the other hooks
  // find it the same way.
  if (ed && message == kQVWIND_MSG_HIT && (e ? e->index : b) == kAppLogSettings) {
    _APP_LOG_SETTINGS(ed);
    return 1;
  }
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

u32 _QV_APBE_EDIT_BE_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  QVAPBEEDIT* ed = _ED(userData);
  u32 answer = 0;
  if (ed && _PAGE_COMMON(w, message, ed, _BE_INIT, _BE_STORE, _BE_LOAD, &answer)) return answer;
  // Of this page's options only element 4 and the beam sync menu raise the restart notice.
  if (ed && message == kQVWIND_MSG_VALUE && a == 1 && (b == 4 || b == kBeBeamSync)) ed->restart = 1;
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

u32 _QV_APBE_EDIT_FO_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  QVAPBEEDIT* ed = _ED(userData);
  u32 answer = 0;
  if (ed && _PAGE_COMMON(w, message, ed, _FO_INIT, _FO_STORE, _FO_LOAD, &answer)) return answer;
  if (message == kQVWIND_MSG_VALUE) return 0;
  const u16 index = e ? e->index : b;
  // A click on one of the name fields, 6 to 10, opens the font selection with the current name.
  // Choosing nothing leaves the field and the restart mark alone.
  if (ed && message == kQVWIND_MSG_HIT && index >= 6 && index <= 10) {
    Str255 name{};
    _GET_TEXT(w, index, name);
    if (const QVFONT* font = QV_FONTS_SELECT(name)) {
      // Only the field changes here; the name enters the record when the page is stored.
      _SET_TEXT(w, index, font->name);
      ed->restart = 1;
    }
    return 1;
  }
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

u32 _QV_APBE_EDIT_CO_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  QVAPBEEDIT* ed = _ED(userData);
  u32 answer = 0;
  // Runs ahead of the common part and does not return, so that the shown page is still cleared and
  // the standard handler still sees the message.
  if (ed && message == kQVWIND_MSG_DISPOSE) {
    QV_CTXM_UNREGISTER_BY_WIND(w, kCoSample);
    QV_DRAG_REMOVE_ELEMENT_FLAVOR(w, kCoSample, 0);
  }
  if (ed && _PAGE_COMMON(w, message, ed, _CO_INIT, _CO_STORE, _CO_LOAD, &answer)) return answer;
  if (!ed) return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
  const u16 index = e ? e->index : b;
  switch (message) {
    case kQVWIND_MSG_VALUE:
      // Applied to every value message of the style menu, whatever a holds; the code after the
      // next test runs only when a is 1.
      if (b == kCoStyle) _CO_STYLE_RULE(w, _GET32(w, kCoStyle));
      if (a != 1) break;
      if (b == kCoSystemHilite) {
        ed->restart = 1;
        QV_ELEMENT_SETSTATE(w, kCoHilite, _CHECKED(w, kCoSystemHilite) ? 0 : 1);
      }
      if (b == 32 || b == 33) ed->restart = 1;
      break;
    case kQVWIND_MSG_HIT:
      if (index == kCoSample) {
        _CO_SAMPLE_PRESS(w, ed);
        return 1;
      }
      break;
    case kQVWIND_MSG_CONTEXT_ITEM:
      if (b == kCoSample && a >= 1 && a <= 9) {
        // The preset is worked out on a local record and loaded into the controls, so the editor's
        // copy stays unchanged until the page is stored.
        QVAPPEARANCE preset = ed->appearance;
        QV_APBE_PRESET(&preset, a);
        _CO_LOAD_FROM(w, &preset);
        return 1;
      }
      break;
    case kQVDRAG_MSG_DROP:
      if (b == kCoSample) {
        // For this message a carries the number of flavours and x their list.
        _CO_DROP(w, a, x);
        return 1;
      }
      break;
    default:
      break;
  }
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

u32 _QV_APBE_VERSION_PANE(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void*) {
  if (message == kQVWIND_MSG_INIT) {
    const QVAPBEVERSION* v = QV_APBE_VERSION();
    // The order must match strings 52 to 56, which label the same five elements. The fields are
    // created read-only.
    const char* values[5] = {v->stamp, v->branch, v->revision, v->user, v->host};
    for (u16 i = 0; i < 5; ++i) {
      Str255 label{}, text{};
      _STRING(i16(52 + i), label);
      QV_PSTR_FROM_C(text, values[i]);
      _TEXT(w, u16(1 + i), label, 255, 1);
      _SET_TEXT(w, u16(1 + i), text);
    }
  }
  QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
  return 0;
}

u32 _QV_APBE_EDIT_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  QVAPBEEDIT* ed = _ED(userData);
  if (!ed) return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
  switch (message) {
    case kQVWIND_MSG_INIT:
      _DIALOG_INIT(w, ed);
      break;
    case kQVWIND_MSG_DID_SHOW:
      // The first page is chosen once the dialog is on screen, and only if none is selected, so a
      // repeated message does not throw the user back to it.
      if (ed->pane && !QV_PANE_GET_SELECTED(ed->pane))
        _IN_VIEW(w, [ed] { QV_PANE_SELECT(ed->pane, kQVAPBE_PAGE_APPLICATION, 1); });
      break;
    case kQVWIND_MSG_HIT: {
      const u16 index = e ? e->index : b;
      if (index == kQVAPBE_APPLY) {
        _DIALOG_APPLY(ed);
        // Apply and Defaults end here, without the standard handling, and the dialog stays open.
        return 1;
      }
      if (index == kQVAPBE_DEFAULTS) {
        _DIALOG_DEFAULTS(ed);
        return 1;
      }
      // OK stores the shown page first and then goes on to the standard handler.
      if (index == kQVAPBE_OK) _DIALOG_APPLY(ed);
      break;
    }
    case kQVWIND_MSG_WILL_CLOSE:
      if (ed->pane) _IN_VIEW(w, [ed] { QV_PANE_KILL(ed->pane); });
      // Cleared so that the fallback in QV_APBE_EDIT does not kill the same pane set again.
      ed->pane = nullptr;
      break;
    default:
      break;
  }
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

// ---- the editor ----

u8 QV_APBE_EDIT(QVAPPEARANCE* appearance, QVBEHAVIOR* behavior) {
  if (!appearance || !behavior) return 0;
  // Zeroed memory matters: the pane pointer, the shown page and the restart mark are all tested
  // before anything has to set them.
  auto* ed = static_cast<QVAPBEEDIT*>(std::calloc(1, sizeof(QVAPBEEDIT)));
  if (!ed) return 0;
  ed->appearance = *appearance;
  ed->behavior = *behavior;
  const u8 result = QV_DLG_DO(u16(kQVAPBE_DIALOG), 16, _QV_APBE_EDIT_HOOK, ed);
  // Covers a dialog that ended without the close message; normally the hook has cleared the
  // pointer by now.
  if (ed->pane) QV_PANE_KILL(ed->pane);
  // Any result but 1 discards the copies, and the caller's records are left exactly as they were
  // passed in.
  if (result != 1) {
    std::free(ed);
    return 0;
  }
  if (ed->restart) {
    Str255 text{};
    _STRING(33, text);
    // The alert is an optional entry of the interface table; without it the restart notice is
    // skipped.
    if (const auto alert = QV_UI_TABLE()->alert) alert(text);
  }
  *appearance = ed->appearance;
  *behavior = ed->behavior;
  std::free(ed);
  // The caller's records already hold the new values here. The log settings are applied first,
  // then behaviour and appearance, and the store comes last.
  QV_APBE_BEHA_APPLY_LOG(behavior);
  QV_APBE_BEHA_APPLY(behavior);
  QV_APBE_APPE_APPLY(appearance);
  QV_APBE_STORE(appearance, behavior);
  return 1;
}

// The getters' pointers go in directly, so on acceptance the core's own records are overwritten in
// place.
u8 _QV_APBE_EDIT_SERVICE() { return QV_APBE_EDIT(QV_CORE_GET_APPEARANCE(), QV_CORE_GET_BEHAVIOR()); }

// ---- the build ----

const QVAPBEVERSION* QV_APBE_VERSION() {
  // Built once from the build's text macros; the returned pointer stays valid and must not be
  // freed.
  static const QVAPBEVERSION version = {TAVIK_BUILD_STAMP, TAVIK_BUILD_BRANCH, TAVIK_BUILD_REVISION, TAVIK_BUILD_USER,
                                        TAVIK_BUILD_HOST};
  return &version;
}
