// The serial connections' two dialogs, through the window services: the port set-up (3001) over
// one connection's line settings, and the connection list (3002) with its cells toggled or edited
// in place and connections added, deleted and edited.
#include <algorithm>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "net/c.h"

namespace {

// Runs two modal dialogs that edit serial connections, each through a hook that receives the
// window's messages and passes on to the standard handler what it doesn't consume. The port set-up
// fills its controls from a private copy of the connection and reads them back at OK, so Cancel
// changes nothing. The connection list works on the live connections instead: toggles, finished
// cell edits, additions and deletions take effect at once, and OK only decides which index is
// answered. List rows are positions in the linked list, not connection indexes, and are translated
// between the two on the way in and out.
enum : i16 { kWM_HIT = 14, kWM_INIT = 18, kWM_DISPOSE = 19, kWM_VALUE = 35 };
constexpr i16 kTEXTS = 3000;     // string list of the labels
constexpr i16 kYES_NO = 2004;    // items 10 and 11: yes and no

const QVUISERVICES* UI() { return QV_UI(); }

void _TEXT(StringPtr out, i16 list, i16 item) { GET_IND_STRING(out, list, item); }

// Window services are optional function pointers, so the helpers test each before calling it and
// otherwise do nothing or answer 0.
u32 _STD(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}

i32 _VALUE(QVWIND* w, u16 element) { return UI()->elementGetValue ? UI()->elementGetValue(w, element) : 0; }
void _SET_VALUE(QVWIND* w, u16 element, i32 value) {
  if (UI()->elementSetValue) UI()->elementSetValue(w, element, value);
}
void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (UI()->elementSetState) UI()->elementSetState(w, element, on ? 1 : 0);
}
void _TITLE(QVWIND* w, u16 element, ConstStringPtr text) {
  if (UI()->elementSetTitle) UI()->elementSetTitle(w, element, text);
}

// ===================== port set-up (3001) =====================

// A check box or radio button bound to one bit of one of the three flag bytes.
enum Byte : u8 { kOUT, kIN, kOPT };
// One row drives both directions: _SETUP_INIT shows the masked bit in the control and
// _SETUP_CONFIRM collects it again.
struct Bit {
  u16 element;
  Byte byte;
  u8 mask;
  u8 radioGroup;  // 0: a check box
};
// An outputLines value of 5 is 1 + 4, so it switches on elements 6 and 20. A bit without a row
// here is lost at OK, because the bytes are rebuilt from these rows alone.
constexpr Bit kBITS[] = {
    {6, kOUT, 1, 0},   {11, kOUT, 2, 1},  {20, kOUT, 4, 1},  {21, kOUT, 8, 1},  {22, kIN, 1, 0},
    {23, kIN, 2, 2},   {24, kIN, 4, 2},   {25, kIN, 8, 2},   {12, kIN, 16, 0},  {27, kIN, 32, 0},
    {19, kOPT, 1, 0},  {16, kOPT, 2, 0},  {17, kOPT, 4, 0},  {28, kOPT, 8, 0},  {29, kOPT, 16, 0},
};
// Which options-offered bit enables which handshake controls.
constexpr struct {
  // A 0 in `elements` is filler for bits that govern a single control. The default offer of 17 is
  // bits 0 and 4, which enables elements 6 and 25.
  u32 bit;
  u16 elements[2];
} kOFFERED[] = {
    {1u << 0, {6, 0}},   {1u << 1, {22, 27}}, {1u << 2, {21, 0}}, {1u << 3, {11, 20}}, {1u << 4, {25, 0}},
    {1u << 5, {23, 24}}, {1u << 6, {16, 0}},  {1u << 7, {17, 0}}, {1u << 9, {12, 0}},
};
// The pop-ups: element, menu and the code they edit (their items are the stored codes).
enum : u16 { kSpeed = 13, kDataBits = 14, kStopBits = 15, kParity = 4, kHandshake = 5 };
// The position in this table is also the index into Setup::chosen, and the loops over it run to a
// fixed 5, so a new pop-up needs all three changed together.
constexpr struct {
  u16 element;
  i16 menu;
  u8 C_SERIAL_SETTINGS::*code;
} kPOPUPS[] = {
    {kSpeed, 3001, &C_SERIAL_SETTINGS::speed},         {kDataBits, 3002, &C_SERIAL_SETTINGS::dataBits},
    {kStopBits, 3003, &C_SERIAL_SETTINGS::stopBits},   {kParity, 3004, &C_SERIAL_SETTINGS::parity},
    {kHandshake, 3005, &C_SERIAL_SETTINGS::handshake},
};
enum : u16 { kXon = 7, kXoff = 8, kCustom = 9, kPacket = 10, kPortName = 18, kLineTitle = 2, kHandshakeTitle = 26 };
constexpr u8 kCUSTOM_SPEED_CODE = 17;

// Finds the controls that depend on the offered options. The elements of kBITS missing from
// kOFFERED (19, 28 and 29) are never disabled by the set-up.
bool _IS_HANDSHAKE(u16 element) {
  for (const auto& o : kOFFERED)
    for (u16 e : o.elements)
      if (e == element) return true;
  return false;
}

// Lives on the stack of C_SER_PORT_SETUP for the length of the dialog; `con` points at the working
// copy, not at the listed connection.
struct Setup {
  C_CON* con;
  bool chosen[5];  // the user chose an item of the pop-up: an untouched one keeps its code
};

u8* _BYTE(C_SERIAL_SETTINGS* s, Byte b) { return b == kOUT ? &s->outputLines : b == kIN ? &s->inputLines : &s->options; }

// A label of 0 leaves the field's text empty. The fields join the focus chain in the order of the
// calls, so reordering them in _SETUP_INIT changes that chain.
void _NUMBER(QVWIND* w, u16 element, i16 label, f64 maximum, u32 value) {
  Str255 text{};
  if (label) _TEXT(text, kTEXTS, label);
  if (UI()->numberFieldInit) UI()->numberFieldInit(w, element, text, 3, 4, 0, maximum);  // one line
  _SET_VALUE(w, element, i32(value));
  if (UI()->focusChainAdd) UI()->focusChainAdd(w, element);
}

// Limits the value before converting it, since a floating-point number outside the target's range
// has no defined conversion. With a maximum of 57600, 70000 gives 57600, -5 gives 0 and 12.7 gives
// 12. The maxima passed in also make the callers' narrowing to u8 and u16 lossless.
u32 _NUMBER_READ(QVWIND* w, u16 element, u32 maximum) {
  const f64 v = UI()->numberFieldValue ? UI()->numberFieldValue(w, element) : 0;
  return v <= 0 ? 0 : v >= f64(maximum) ? maximum : u32(v);
}

void _SETUP_INIT(QVWIND* w, Setup* s) {
  C_CON& c = *s->con;
  Str255 text;
  STR_COPY(text, c.portName);
  // The literal is itself a length-prefixed string: length 1, then the colon.
  STR_ADD(text, reinterpret_cast<ConstStringPtr>("\x01:"));
  _TITLE(w, kPortName, text);
  _TEXT(text, kTEXTS, 32);
  _TITLE(w, kLineTitle, text);
  _TEXT(text, kTEXTS, 33);
  _TITLE(w, kHandshakeTitle, text);
  constexpr struct {
    u16 element;
    i16 item;
  } kTITLES[] = {{12, 31}, {16, 24}, {17, 38}, {19, 39}};
  for (const auto& t : kTITLES) {
    _TEXT(text, kTEXTS, t.item);
    // An empty list string leaves the control with the title it already has.
    if (text[0]) _TITLE(w, t.element, text);
  }
  for (u16 i = 0; i < 5; ++i) {
    const u8 code = c.settings.*kPOPUPS[i].code;
    if (UI()->popupSetItems) UI()->popupSetItems(w, kPOPUPS[i].element, kPOPUPS[i].menu, nullptr, nullptr, 0, code);
  }
  _NUMBER(w, kXon, 17, 255, c.settings.xonChar);
  _NUMBER(w, kXoff, 18, 255, c.settings.xoffChar);
  _NUMBER(w, kCustom, 20, 57600, c.customSpeed);
  _NUMBER(w, kPacket, 19, 32000, c.packetSize);
  for (const Bit& b : kBITS) {
    if (b.radioGroup && UI()->elementSetProperty) UI()->elementSetProperty(w, b.element, 19, b.radioGroup);
    _SET_VALUE(w, b.element, (*_BYTE(&c.settings, b.byte) & b.mask) ? 1 : 0);
  }
  // All dependent controls are switched off first and then only the offered ones on; in the other
  // order this loop would undo the offer.
  for (const Bit& b : kBITS)
    if (_IS_HANDSHAKE(b.element)) _ENABLE(w, b.element, false);
  for (const auto& o : kOFFERED)
    if (c.optionsOffered & o.bit)
      for (u16 e : o.elements)
        if (e) _ENABLE(w, e, true);
  // The custom speed counts only with speed code 17; the value message in _SETUP_HOOK keeps this
  // in step when the pop-up changes.
  _ENABLE(w, kCustom, c.settings.speed == kCUSTOM_SPEED_CODE);
}

// OK: every control back into the connection; the flag bytes are rebuilt from zero.
void _SETUP_CONFIRM(QVWIND* w, Setup* s) {
  C_CON& c = *s->con;
  for (u16 i = 0; i < 5; ++i) {
    const i32 item = _VALUE(w, kPOPUPS[i].element);
    // A stored code the menu can't show would otherwise be replaced by whatever the pop-up
    // displays, so only an item the user picked is taken. The range test keeps the item within a
    // u8 and refuses 0, which stands for no item.
    if (s->chosen[i] && item >= 1 && item <= 255) c.settings.*kPOPUPS[i].code = u8(item);
  }
  c.settings.xonChar = u8(_NUMBER_READ(w, kXon, 255));
  c.settings.xoffChar = u8(_NUMBER_READ(w, kXoff, 255));
  c.customSpeed = u16(_NUMBER_READ(w, kCustom, 57600));
  c.packetSize = u16(_NUMBER_READ(w, kPacket, 32000));
  // Indexed by Byte. Elements 6 and 21 switched on give 1 + 8 = 9 in outputLines. Disabled
  // controls are read as well, so a flag that isn't offered keeps the value it was loaded with.
  u8 bytes[3] = {0, 0, 0};
  for (const Bit& b : kBITS)
    if (_VALUE(w, b.element)) bytes[b.byte] |= b.mask;
  c.settings.outputLines = bytes[kOUT];
  c.settings.inputLines = bytes[kIN];
  c.settings.options = bytes[kOPT];
}

// OK is consumed here after the controls are read, which has to come before dialogDone ends the
// dialog. Every other message, Cancel's hit included, goes on to the standard handler.
u32 _SETUP_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* s = static_cast<Setup*>(userData);
  if (s) switch (message) {
      case kWM_INIT:
        _SETUP_INIT(w, s);
        break;
      case kWM_VALUE:
        if (b == kSpeed) _ENABLE(w, kCustom, x == kCUSTOM_SPEED_CODE);
        for (u16 i = 0; i < 5; ++i)
          if (a == 1 && b == kPOPUPS[i].element) s->chosen[i] = true;  // a user's choice (set-up reports 0)
        break;
      case kWM_HIT:
        if (b == 1) {
          _SETUP_CONFIRM(w, s);
          if (UI()->dialogDone) UI()->dialogDone(w, 1);
          return 1;
        }
        break;
      default:
        break;
    }
  return _STD(w, message, a, b, e, x);
}

// ===================== connection list (3002) =====================

enum : u16 { kListOk = 1, kList = 4, kListBar = 5, kAdd = 6, kHelp = 7, kDelete = 8, kEdit = 10 };
enum : u16 { kColPort = 0, kColModem = 1, kColInit = 2, kColPrefix = 3, kColDial = 4 };

// `owner` holds pointers to `titles` and back to this record, so it must stay at one address and
// outlive the list control; C_ASK_CONTYPE keeps it on the heap until the dialog has ended.
struct ConList {
  C_SYS* sys;
  QVCOLUMNLIST owner;
  Str255 titles[5];
  void* list;
  QVWIND* window;
  Str255 editing;  // the text of the cell being edited in place
  u16 editRow;
  u16 editColumn;
  u32 chosen;      // the row selected when OK was pressed
};

// Looks the row up afresh on every call, so no connection pointer is held across an add or delete.
// A row at or past the count gives NULL, which callers treat as nothing to do.
C_CON* _ROW(const ConList* l, u32 row) {
  return l->sys && row < l->sys->count ? static_cast<C_CON*>(MEM_LLD_GET_Nth(l->sys->list, row)) : nullptr;
}

// Called by the list control for a cell's text. The text is emptied first, so a missing row or
// unknown column shows blank.
void _CELL(void* user, u32 row, u16 column, StringPtr text, u8* disabled) {
  const auto* l = static_cast<const ConList*>(user);
  text[0] = 0;
  const C_CON* c = _ROW(l, row);
  if (!c) return;
  switch (column) {
    case kColPort: STR_COPY_MAX(text, c->portName, 33); break;
    case kColModem: _TEXT(text, kYES_NO, c->modem ? 10 : 11); break;
    case kColInit: STR_COPY_MAX(text, c->modemInit, 63); break;
    case kColPrefix: STR_COPY_MAX(text, c->dialPrefix, 15); break;
    case kColDial: _TEXT(text, kTEXTS, c->dialMode == 1 ? 26 : 25); break;
    default: break;
  }
  // The initialisation, prefix and dial mode columns mean something only with a modem, so they are
  // marked disabled without one.
  if (disabled) *disabled = column >= kColInit && !c->modem;
}

// Also called after a cell's value changes with the count unchanged; it is the only notice the
// list gets of either kind of change.
void _RECOUNT(ConList* l) {
  if (UI()->columnListSetCount) UI()->columnListSetCount(l->list, l->sys ? l->sys->count : 0);
}

u32 _SELECTED(const ConList* l) {
  return UI()->columnListSelected ? UI()->columnListSelected(l->list) : kQV_COLUMN_LIST_NO_ROW;
}

// Titles, widths and the cell callback must be in `owner` before columnListNew receives it.
void _LIST_INIT(QVWIND* w, ConList* l, u16 index) {
  l->window = w;
  constexpr i16 kHEADERS[5] = {23, 28, 21, 22, 29};
  constexpr u16 kWIDTHS[5] = {110, 60, 150, 90, 70};
  l->owner.columns = 5;
  for (u16 c = 0; c < 5; ++c) {
    _TEXT(l->titles[c], kTEXTS, kHEADERS[c]);
    l->owner.titles[c] = l->titles[c];
    l->owner.widths[c] = kWIDTHS[c];
  }
  l->owner.cell = _CELL;
  l->owner.user = l;
  Str255 text;
  _TEXT(text, kTEXTS, 30);
  _TITLE(w, kHelp, text);
  if (UI()->columnListNew) l->list = UI()->columnListNew(w, kList, kListBar, &l->owner);
  _RECOUNT(l);
  u32 row = 0;
  // Walks the list to turn the index into a row, because the two drift apart once an earlier
  // connection is deleted. An index that isn't found selects nothing.
  for (const C_CON* c = l->sys ? l->sys->list : nullptr; c; c = c->next, ++row)
    if (c->index == index) {
      if (UI()->columnListSelect) UI()->columnListSelect(l->list, row);
      break;
    }
  if (UI()->windSetFocus) UI()->windSetFocus(w, kList);
}

// The edit works on l->editing, so the connection keeps its old text until _EDIT_ENDED. The column
// must be kColInit or kColPrefix: anything but the first is treated as the prefix, with its 15
// characters.
void _EDIT_CELL(ConList* l, u32 row, u16 column) {
  C_CON* c = _ROW(l, row);
  if (!c || !UI()->columnListEdit) return;
  const u16 longest = column == kColInit ? 63 : 15;
  STR_COPY_MAX(l->editing, column == kColInit ? c->modemInit : c->dialPrefix, u8(longest));
  l->editRow = u16(row);
  l->editColumn = column;
  UI()->columnListEdit(l->list, row, column, l->editing, longest);
}

// A double click on a cell acts on its connection.
void _DOUBLE_CLICK(ConList* l, u32 row, i16 column) {
  C_CON* c = _ROW(l, row);
  if (!c) return;
  switch (column) {
    case kColPort:
      if (c->kind == kC_KIND_SERIAL) C_SER_PORT_SETUP(c);
      break;
    case kColModem: c->modem = c->modem ? 0 : 1; break;
    case kColDial: c->dialMode = c->dialMode == 1 ? 2 : 1; break;
    case kColInit:
    // Returns without a recount because nothing has changed yet; _EDIT_ENDED does it when the text
    // is stored.
    case kColPrefix: _EDIT_CELL(l, row, u16(column)); return;
    default: return;
  }
  _RECOUNT(l);
}

// The end of an in-place edit: the text goes into the connection it was started on.
void _EDIT_ENDED(ConList* l, u16 column, u32 row) {
  // Ignores an end that doesn't match the edit last started. Both remembered values begin at
  // 0xFFFF, so nothing matches before the first edit.
  if (column != l->editColumn || row != l->editRow) return;
  C_CON* c = _ROW(l, row);
  if (!c) return;
  if (column == kColInit) {
    // Clearing the whole field first leaves no tail of a longer old text behind a shorter new one.
    std::memset(c->modemInit, 0, sizeof c->modemInit);
    STR_COPY_MAX(c->modemInit, l->editing, 63);
  } else if (column == kColPrefix) {
    std::memset(c->dialPrefix, 0, sizeof c->dialPrefix);
    STR_COPY_MAX(c->dialPrefix, l->editing, 15);
  }
  _RECOUNT(l);
}

u32 _LIST_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* l = static_cast<ConList*>(userData);
  if (!l) return _STD(w, message, a, b, e, x);
  // For this message `a` is the column and `x` the row, unlike a hit, where `b` names the control.
  if (message == kQV_COLUMN_LIST_EDITED) {
    if (b == kList) _EDIT_ENDED(l, a, u32(x));
    return _STD(w, message, a, b, e, x);
  }
  switch (message) {
    case kWM_DISPOSE:
      l->window = nullptr;
      break;
    case kWM_HIT:
      switch (b) {
        case kList: {
          // Stays -1 if the click reports no column, which _DOUBLE_CLICK ignores.
          i16 column = -1;
          if (!UI()->columnListClick) return 1;
          const i32 click = UI()->columnListClick(l->list, &column);
          if (click == kQV_COLUMN_LIST_DOUBLE) _DOUBLE_CLICK(l, _SELECTED(l), column);
          return 1;
        }
        case kAdd:
          if (C_PREF_ADD_PORT(l->sys)) _RECOUNT(l);
          return 1;
        case kDelete: {
          const u32 row = _SELECTED(l);
          // The limit keeps the row from turning negative in the i16 the call takes.
          if (row <= 0x7FFF && C_PREF_DEL_PORT(l->sys, i16(row))) _RECOUNT(l);
          return 1;
        }
        case kEdit: {
          const u32 row = _SELECTED(l);
          if (row <= 0x7FFF && C_PREF_EDIT_PORT(l->sys, i16(row))) _RECOUNT(l);
          return 1;
        }
        case kListOk:
          l->chosen = _SELECTED(l);  // the list goes with the window
          if (UI()->dialogDone) UI()->dialogDone(w, 1);
          return 1;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return _STD(w, message, a, b, e, x);
}

}  // namespace

bool C_SER_PORT_SETUP(C_CON* con) {
  if (!con || (ap.flags & kAP_NO_UI) || !UI()->dlgDo) return false;
  Setup s{con, {}};
  C_CON edited = *con;  // the dialog works on a copy: Cancel leaves the connection as it was
  s.con = &edited;
  if (UI()->dlgDo(kC_DLG_SETUP, 16, _SETUP_HOOK, &s) != 1) return false;
  // Only the edited parts are copied back. Assigning the whole record would overwrite list links,
  // state and waiting count with values from before the dialog.
  con->settings = edited.settings;
  con->customSpeed = edited.customSpeed;
  con->packetSize = edited.packetSize;
  return true;
}

// Answers the given index unchanged when the layer or user interface is unavailable, on Cancel, or
// when no row was selected at OK.
u16 C_ASK_CONTYPE(u16 index) {
  if (!C_INIT() || (ap.flags & kAP_NO_UI) || !UI()->dlgDo) return index;
  auto* l = new ConList{};
  l->sys = C_SYSTEM;
  l->editRow = 0xFFFF;
  l->editColumn = 0xFFFF;
  l->chosen = kQV_COLUMN_LIST_NO_ROW;
  // Carries the starting index to the init message; a hook without captures has only userData to
  // reach its state.
  struct Run {
    ConList* list;
    u16 index;
  } run{l, index};
  const QVWINDHOOK hook = [](QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x,
                             void* userData) -> u32 {
    auto* r = static_cast<Run*>(userData);
    if (message == kWM_INIT) {
      _LIST_INIT(w, r->list, r->index);
      return _STD(w, message, a, b, e, x);
    }
    return _LIST_HOOK(w, message, a, b, e, x, r->list);
  };
  u16 answer = index;
  if (UI()->dlgDo(kC_DLG_LIST, 16, hook, &run) == 1)
    if (const C_CON* c = _ROW(l, l->chosen)) answer = c->index;
  delete l;
  return answer;
}
