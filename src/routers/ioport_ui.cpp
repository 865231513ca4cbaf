// The GPI/GPO port's windows: the port panel (layout 7065, tag 'IOPO') with one element per pin,
// inputs as lamps and outputs as buttons that toggle the pin, and the settings dialog "I/O Port
// Settings:" with its "Main", "Names" and "Invert" panels. While the panel lives it is the port's
// owner hook and passes every event on. The texts of the "serial or socket" kind (10) are edited in
// one block shared by every port, which holds the port's command file while the dialog is open.
// Everything goes through the window services.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"
#include "routers/ctl_panel.h"
#include "routers/ioport.h"

namespace {

// Gives no services when the program runs without a user interface. Callers test this pointer and
// then each service they use, because single entries of the table can be missing too.
const QVUISERVICES* _UI() {
  if (ap.flags & kAP_NO_UI) return nullptr;
  return QV_UI();
}

enum : i16 { kWM_CLOSE_BOX = 3, kWM_HIT = 14, kWM_INIT = 18, kWM_VALUE = 35 };
constexpr u16 kPANEL = 7065;
constexpr u32 kPANEL_TAG = FOURCC("IOPO");
constexpr u16 kELEM_BUTTON = 1, kELEM_RADIO = 3;
// The pitch from one pin to the next is 80 across (76 + 4) and 24 down (20 + 4), starting 6 in
// from the top left corner.
constexpr i16 kPIN_WIDTH = 76, kPIN_HEIGHT = 20, kPIN_GAP = 4, kMARGIN = 6;

// The panel's own record, handed to the window hook and to the event hook. hook and refcon are the
// next receiver of the port's events. window is set by _PANEL_OPEN; an event that finds it null is
// passed on but draws nothing.
struct IoportPanel {
  QVWIND* window;
  IoportHook hook;
  void* refcon;
  IoportDevice* port;
  u16 count;
};

// The number of pin elements the panel builds, also the upper bound for clicks and redraws.
// Unlisted kinds get 8, as many as outNames has names for.
u16 _PIN_COUNT(u16 kind) {
  switch (kind) {
    case kIOPORT_PCL731:
    case kIOPORT_PCI1751:
    case kIOPORT_TEXT: return 48;
    case kIOPORT_ANALOG: return 32;
    case kIOPORT_HWGROUP: return 16;
    default: return 8;
  }
}

// The pin an element stands for (the connector pin on kind 5) and back.
i16 _PIN_OF(const IoportDevice* p, u16 element) {
  return p->settings.kind == kIOPORT_PCI1751 ? _IOPORT_1751_PIN_MAP(i16(element)) : i16(element);
}
// Turns the pin number of an event back into an element. The result can lie outside the panel, so
// the caller checks it against count before drawing.
u16 _ELEMENT_OF(const IoportDevice* p, i16 pin) {
  return u16(p->settings.kind == kIOPORT_PCI1751 ? _IOPORT_1751_FROM_CONNECTOR(pin) : pin);
}

// Direction is kept per group of eight elements, one bit each: element 9 gives (9 - 1) / 8 = 1 and
// so reads bit 1. Elements past the last group count as inputs.
bool _IS_OUTPUT(const IoportDevice* p, u16 element) {
  const u16 group = u16((element - 1) / 8);
  return group < kIOPORT_MAX_GROUPS && ((p->settings.outputMask >> group) & 1);
}

}  // namespace

// The label of pin element n of a port of the kind.
void _IOPORT_PANEL_LABEL(const IoportSettings* s, u16 n, StringPtr out) {
  char text[48] = "";
  switch (s->kind) {
    case kIOPORT_PCI1751: std::snprintf(text, sizeof text, "%d", int(_IOPORT_1751_PIN_MAP(i16(n)))); break;
    case kIOPORT_TEXT: std::snprintf(text, sizeof text, "Out %u", unsigned(n)); break;
    case kIOPORT_PCL731:
    // The group counts from 0 and the pin from 1 across the whole port, so element 9 reads "1-9"
    // and element 48 reads "5-48".
    case kIOPORT_ANALOG: std::snprintf(text, sizeof text, "%u-%u", unsigned((n - 1) / 8), unsigned(n)); break;
    default:
      // These kinds show the names from the settings, of which there are eight. Any other n keeps
      // the empty text set above.
      if (n >= 1 && n <= 8) {
        STR_COPY_MAX(out, s->outNames[n - 1], 32);
        return;
      }
      break;
  }
  QV_PSTR_FROM_C(out, text);
}

namespace {

// Draws the state the port itself reports, not what a click asked for, so the element shows the
// pin as the port has it. Used when the panel opens and after each toggle.
void _SHOW_PIN(IoportPanel* p, u16 element) {
  const QVUISERVICES* ui = _UI();
  if (!ui || !ui->elementSetValue || element < 1 || element > p->count) return;
  ui->elementSetValue(p->window, element, IOPORT_GET_STATE(p->port, _PIN_OF(p->port, element)) ? 1 : 0);
}

void _IOPORT_PANEL_EVENT(IoportDevice* port, u16 event, i16 pin, u16 state, void* refcon) {
  auto* p = static_cast<IoportPanel*>(refcon);
  if (!p) return;
  // Passed on before anything is drawn and whatever the event is, so the next hook also gets the
  // events this panel ignores.
  if (p->hook) p->hook(port, event, pin, state, p->refcon);
  const QVUISERVICES* ui = _UI();
  if (event == kIOPORT_EVENT_PIN && p->window && ui && ui->elementSetValue) {
    // Events carry a pin number, while the window knows elements. On the PCI1751 the two differ,
    // so drawing with the pin number would light the wrong lamp.
    const u16 element = _ELEMENT_OF(port, pin);
    if (element >= 1 && element <= p->count) ui->elementSetValue(p->window, element, state ? 1 : 0);
  }
}

// Fills the window at its init message: one element per pin, with label, look and present state,
// then a view size taken from the outermost edges.
void _PANEL_OPEN(QVWIND* w, IoportPanel* p) {
  const QVUISERVICES* ui = _UI();
  p->window = w;
  IoportDevice* port = p->port;
  p->count = _PIN_COUNT(port->settings.kind);
  if (ui->windRemoveItems) ui->windRemoveItems(w, 1, 2, 0);  // the layout's place holder
  QVRECT last{};
  for (u16 n = 1; n <= p->count && ui->elementAdd; ++n) {
    // Pins run down a column of eight and then start the next column. Element 10 gets column 1 and
    // row 1, so its top is 6 + 24 = 30 and its left is 6 + 80 = 86.
    const i16 column = i16((n - 1) / 8), row = i16((n - 1) % 8);
    const QVRECT r{i16(kMARGIN + row * (kPIN_HEIGHT + kPIN_GAP)), i16(kMARGIN + column * (kPIN_WIDTH + kPIN_GAP)),
                   i16(kMARGIN + row * (kPIN_HEIGHT + kPIN_GAP) + kPIN_HEIGHT),
                   i16(kMARGIN + column * (kPIN_WIDTH + kPIN_GAP) + kPIN_WIDTH)};
    const bool output = _IS_OUTPUT(port, n);
    ui->elementAdd(w, n, output ? kELEM_BUTTON : kELEM_RADIO, &r);
    Str255 label;
    _IOPORT_PANEL_LABEL(&port->settings, n, label);
    if (ui->elementSetTitle) ui->elementSetTitle(w, n, label);
    if (!output) {
      if (ui->elementSetVariant) ui->elementSetVariant(w, n, 1);  // a lamp
      if (ui->elementSetProperty) ui->elementSetProperty(w, n, 16, 0);
    }
    _SHOW_PIN(p, n);
    last.bottom = std::max(last.bottom, r.bottom);
    last.right = std::max(last.right, r.right);
  }
  // Eight pins make one column ending at 82 across and 194 down, so the view becomes 87 by 199.
  // With 48 pins the right edge is 482 and the width 487.
  if (ui->viewSetSize) ui->viewSetSize(w, i16(last.right + 5), i16(last.bottom + 5));
}

void _PANEL_FREE(IoportPanel* p) { CTL_PANEL_RELEASE(_UI(), p, p->port); }

u32 _IOPORT_PANEL_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* p = static_cast<IoportPanel*>(userData);
  const QVUISERVICES* ui = _UI();
  // Bundles the message as it came, so that the paths which don't handle it can pass it on
  // unchanged.
  const CtlPanelPass standard{ui, w, message, a, b, e, x};
  if (!p || !ui) return standard();
  switch (message) {
    case kWM_INIT:
      _PANEL_OPEN(w, p);
      return 0;
    case kWM_CLOSE_BOX:
      if (ui->windowHide) ui->windowHide(w);  // only DETTACH closes it
      return 1;
    case kWM_HIT:
      // b is the element number. A hit outside 1 to count falls through to the standard handling.
      if (b >= 1 && b <= p->count) {
        const i16 pin = _PIN_OF(p->port, b);
        // The new level is the opposite of what the port reports now, not of what the button
        // shows, so a pin changed from elsewhere still toggles correctly.
        IOPORT_SET_OUTPUT(p->port, pin, IOPORT_GET_STATE(p->port, pin) ? 0 : 1);
        _SHOW_PIN(p, b);
        return 1;
      }
      break;
    default:
      break;
  }
  // Reached by each message not answered above. _PANEL_FREE goes along so that the record can be
  // released when the window closes.
  return standard.closing(p, _PANEL_FREE);
}

// Attach and detach both hand over this one description, so that they agree on the window class,
// the hooks and the field that holds the port.
constexpr CtlPanelKind<IoportPanel, IoportDevice> kPANEL_KIND{
    .layout = kPANEL, .style = 0x21, .windowClass = kPANEL_TAG, .windowHook = _IOPORT_PANEL_HOOK,
    .event = _IOPORT_PANEL_EVENT, .device = &IoportPanel::port, .opened = nullptr, .free = _PANEL_FREE};

}  // namespace

void* IOPORT_PANEL_ATTACH(IoportDevice* d) { return CTL_PANEL_ATTACH(_UI(), kPANEL_KIND, d); }

void IOPORT_PANEL_DETTACH(IoportDevice* d) { CTL_PANEL_DETTACH(_UI(), kPANEL_KIND, d); }

// ---- the settings dialog ----

namespace {

// The texts of kind 10 while the dialog is open: 48 pins x "Up" and "Down", 64 bytes each.
u8 gCommands[kIOPORT_CMD_FILE_SIZE];

// Working state of one run of the dialog, shared by its three panels as user data. Edits go into
// copy, and the caller's settings change only after a confirmed end.
struct IoportPrefs {
  IoportSettings copy;
  // The list of the "Names" panel, made at its setup and set to null again at its teardown.
  void* list;
  QVCOLUMNLIST owner;
  // owner.titles points into this storage, so the titles have to live as long as the list does.
  Str33 titles[3];
  // The text of the cell being edited, together with its row and column. It stays apart from the
  // stored text until the list reports a finished edit for that same cell.
  Str255 editing;
  u32 editRow;
  u16 editColumn;
};

void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetState) _UI()->elementSetState(w, element, on ? 1 : 0);
}
void _CHECK(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetValue) _UI()->elementSetValue(w, element, on ? 1 : 0);
}
bool _CHECKED(QVWIND* w, u16 element) { return _UI()->elementGetValue && _UI()->elementGetValue(w, element) != 0; }
void _NUMBER(QVWIND* w, u16 element, const char* label, f64 lo, f64 hi, i32 value) {
  const QVUISERVICES* ui = _UI();
  Str255 t;
  QV_PSTR_FROM_C(t, label);
  if (ui->numberFieldInit) ui->numberFieldInit(w, element, t, 3, 0, lo, hi);
  if (ui->elementSetValue) ui->elementSetValue(w, element, value);
  if (ui->focusChainAdd) ui->focusChainAdd(w, element);
}
// Reads a number field, held to lo and hi and cut to a whole number, so 7.9 gives 7. Without the
// service the caller's fallback comes back as it is, not held to the range.
i32 _VALUE(QVWIND* w, u16 element, i32 lo, i32 hi, i32 fallback) {
  if (!_UI()->numberFieldValue) return fallback;
  const f64 v = _UI()->numberFieldValue(w, element);
  // Written as a negated test so that a NaN also ends at lo instead of reaching the conversion to
  // an integer.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : i32(v);
}

// Greys out what the kind doesn't use: 16 is the board number, 2 the address button, 3 to 14 the
// direction boxes. Kind 4 has just the board, kind 5 the board and the directions, kind 6 just the
// address.
void _MAIN_ENABLE(QVWIND* w, u16 kind) {
  _ENABLE(w, 16, kind >= 3 && kind <= 5);
  _ENABLE(w, 2, kind == 2 || (kind >= 6 && kind <= 10));
  for (u16 e = 3; e <= 14; ++e) _ENABLE(w, e, kind == 3 || kind == 5);
}

// Each group owns two boxes that exclude each other: 3 + 2g for input and 4 + 2g for output. Group
// 2 uses elements 7 and 8.
void _SHOW_DIRECTIONS(QVWIND* w, u32 mask) {
  for (u16 g = 0; g < kIOPORT_MAX_GROUPS; ++g) {
    const bool output = (mask >> g) & 1;
    _CHECK(w, u16(3 + 2 * g), !output);
    _CHECK(w, u16(4 + 2 * g), output);
  }
}

// Takes the fields and direction boxes over into the copy. It runs when the panel is hidden as
// well as on accept, so values typed before changing panels are kept.
void _MAIN_STORE(QVWIND* w, IoportPrefs* d) {
  IoportSettings& s = d->copy;
  s.ditherTicks = u16(_VALUE(w, 15, 0, 100, s.ditherTicks));
  const i32 board = _VALUE(w, 16, 1, 8, s.board + 1);
  // The field counts boards from 1, the settings from 0. The fallback isn't held to the range, so
  // a stored board of -1 arrives here as 0 and must not go below 0.
  s.board = i16(board > 0 ? board - 1 : 0);
  if (s.kind == kIOPORT_TEXT) {
    // The lowest six bits cover six groups of eight, so all 48 pins of this kind are outputs
    // whatever the boxes show.
    s.outputMask = 63;
  } else {
    u32 mask = 0;
    for (u16 g = 0; g < kIOPORT_MAX_GROUPS; ++g)
      if (_CHECKED(w, u16(4 + 2 * g))) mask |= 1u << g;
    s.outputMask = mask;
  }
}

u32 _IOPORT_PREFS_PANEL(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t x, void* userData) {
  auto* d = static_cast<IoportPrefs*>(userData);
  const QVUISERVICES* ui = _UI();
  if (!d || !ui) return 0;
  IoportSettings& s = d->copy;
  switch (message) {
    case kPP_MSG_SETUP:
      // A kind of 0 has no menu item, so the first item is shown for it.
      if (ui->popupSetItems) ui->popupSetItems(w, 1, 7065, nullptr, nullptr, 0, std::max<u16>(s.kind, 1));
      _NUMBER(w, 15, "Dither Delay (Ticks)", 0, 100, s.ditherTicks);
      _NUMBER(w, 16, "Board#", 1, 8, s.board + 1);
      _SHOW_DIRECTIONS(w, s.outputMask);
      _MAIN_ENABLE(w, std::max<u16>(s.kind, 1));
      return 1;
    case kWM_VALUE:
      if (b == 1 && a == 1) {
        // The menu items match the kind numbers from 1 up. The clamp keeps an unexpected value
        // from becoming a kind that doesn't exist.
        s.kind = u16(std::clamp<std::uintptr_t>(x, 1, kIOPORT_TEXT));
        _MAIN_ENABLE(w, s.kind);
      }
      return 0;
    case kPP_MSG_HIT:
      if (a == 2) {
        Str255 prompt;
        GET_IND_STRING(prompt, 7001, 7);
        // The address goes straight into the copy, so a cancelled dialog leaves the caller's
        // address alone.
        if (ui->selectHost) ui->selectHost(&s.address, prompt);
        return 1;
      }
      if (a >= 3 && a <= 14) {
        // Finds the input box of the clicked pair: for 8, (8 - 3) % 2 = 1 gives 7, and 7 itself
        // stays 7. The two checks then set one box and clear the other.
        const u16 first = u16(a - (a - 3) % 2);
        _CHECK(w, first, a == first);
        _CHECK(w, u16(first + 1), a != first);
        return 1;
      }
      return 0;
    case kPP_MSG_HIDDEN:
    case kPP_MSG_ACCEPT:
      _MAIN_STORE(w, d);
      return 1;
    default: return 0;
  }
}

// ---- "Names" ----

bool _TEXT_KIND(const IoportPrefs* d) { return d->copy.kind == kIOPORT_TEXT; }
u32 _NAME_ROWS(const IoportPrefs* d) { return _TEXT_KIND(d) ? kIOPORT_MAX_PINS : 8; }
// A pin takes 128 bytes, "Up" in the first half and "Down" in the second. Row 2, column 2 starts
// at 2 * 128 + 64 = 320. The caller has checked the row.
u8* _PIN_TEXT(u32 row, u16 column) { return gCommands + row * 128 + (column == 2 ? 64 : 0); }

void _NAMES_CELL(void* user, u32 row, u16 column, StringPtr text, u8* disabled) {
  const auto* d = static_cast<const IoportPrefs*>(user);
  // The text is emptied first, so a row beyond the present kind's count draws blank.
  text[0] = 0;
  if (disabled) *disabled = 0;
  if (!d || row >= _NAME_ROWS(d)) return;
  if (column == 0) {
    char n[8];
    std::snprintf(n, sizeof n, "%u", unsigned(row + 1));
    QV_PSTR_FROM_C(text, n);
  } else if (_TEXT_KIND(d)) {
    STR_COPY_MAX(text, _PIN_TEXT(row, column), 63);
  } else {
    STR_COPY_MAX(text, d->copy.outNames[row], 32);
  }
}

u32 _IOPORT_PREFS_PANEL_NAMES(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t x, void* userData) {
  auto* d = static_cast<IoportPrefs*>(userData);
  const QVUISERVICES* ui = _UI();
  if (!d || !ui) return 0;
  if (message == kQV_COLUMN_LIST_EDITED) {
    // An edit is stored when b is 1 and the cell is the one the click remembered. The row is
    // tested once more against the present kind, which may have just 8 rows.
    if (b == 1 && a == d->editColumn && u32(x) == d->editRow && d->editRow < _NAME_ROWS(d)) {
      if (_TEXT_KIND(d)) {
        u8* t = _PIN_TEXT(d->editRow, d->editColumn);
        // Clears the whole slot first, so that no tail of a longer old text stays in the block
        // that is written to the command file.
        std::memset(t, 0, 64);
        STR_COPY_MAX(t, d->editing, 63);
      } else {
        std::memset(d->copy.outNames[d->editRow], 0, 33);
        STR_COPY_MAX(d->copy.outNames[d->editRow], d->editing, 32);
      }
    }
    if (ui->columnListSetCount) ui->columnListSetCount(d->list, _NAME_ROWS(d));
    return 0;
  }
  switch (message) {
    case kPP_MSG_SETUP: {
      static const char* const kTEXT[3] = {"Pin", "Up", "Down"};
      static const char* const kNAME[2] = {"Pin", "Name"};
      const bool text = _TEXT_KIND(d);
      d->owner.columns = text ? 3 : 2;
      for (u16 c = 0; c < d->owner.columns; ++c) {
        QV_PSTR_FROM_C(d->titles[c], text ? kTEXT[c] : kNAME[c], 33);
        d->owner.titles[c] = d->titles[c];
        d->owner.widths[c] = c == 0 ? 40 : (text ? 180 : 300);
      }
      d->owner.cell = _NAMES_CELL;
      d->owner.user = d;
      if (ui->columnListNew) d->list = ui->columnListNew(w, 1, 2, &d->owner);
      if (ui->columnListSetCount) ui->columnListSetCount(d->list, _NAME_ROWS(d));
      return 1;
    }
    case kPP_MSG_HIT: {
      if (a != 1 || !ui->columnListClick || !ui->columnListSelected || !ui->columnListEdit) return 0;
      i16 column = -1;
      ui->columnListClick(d->list, &column);
      const u32 row = ui->columnListSelected(d->list);
      // Column 0 holds the pin number and can't be edited. The click still counts as handled.
      if (row >= _NAME_ROWS(d) || column < 1 || column >= d->owner.columns) return 1;
      // The limits leave room for the length byte: 63 characters in a 64-byte slot, 32 in a
      // 33-byte name.
      const u16 longest = _TEXT_KIND(d) ? 63 : 32;
      STR_COPY_MAX(d->editing, _TEXT_KIND(d) ? _PIN_TEXT(row, u16(column)) : d->copy.outNames[row], u8(longest));
      d->editRow = row;
      d->editColumn = u16(column);
      ui->columnListEdit(d->list, row, u16(column), d->editing, longest);
      return 1;
    }
    case kPP_MSG_TEARDOWN:
      d->list = nullptr;
      return 1;
    default: return 0;
  }
}

// ---- "Invert" ----

u32 _IOPORT_PREFS_PANEL_INVERT(QVWIND* w, i16 message, u16 a, u16, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* d = static_cast<IoportPrefs*>(userData);
  const QVUISERVICES* ui = _UI();
  if (!d || !ui) return 0;
  IoportSettings& s = d->copy;
  switch (message) {
    case kPP_MSG_SETUP:
      for (u16 n = 1; n <= kIOPORT_MAX_PINS; ++n) {
        char text[16];
        if (s.kind == kIOPORT_PCI1751) std::snprintf(text, sizeof text, "%d", int(_IOPORT_1751_PIN_MAP(i16(n))));
        else std::snprintf(text, sizeof text, "%u-%u", unsigned((n - 1) / 8), unsigned(n));
        Str255 label;
        QV_PSTR_FROM_C(label, text);
        if (ui->elementSetTitle) ui->elementSetTitle(w, n, label);
        // One bit per pin, eight to a byte: element 10 reads bit 1 of invert[1].
        _CHECK(w, n, (s.invert[(n - 1) / 8] >> ((n - 1) % 8)) & 1);
      }
      return 1;
    case kPP_MSG_HIT:
      if (a >= 1 && a <= kIOPORT_MAX_PINS) {
        // Flips the bit in the copy and then sets the box from the stored bit, so the two can't
        // drift apart.
        s.invert[(a - 1) / 8] ^= u8(1u << ((a - 1) % 8));
        _CHECK(w, a, (s.invert[(a - 1) / 8] >> ((a - 1) % 8)) & 1);
        return 1;
      }
      return 0;
    default: return 0;
  }
}

}  // namespace

// The block keeps its contents after the dialog has closed, until the next IOPORT_PREFS clears it.
const u8* _IOPORT_PREFS_COMMANDS() { return gCommands; }

// Runs the dialog on a copy of the settings. True means confirmed, with the settings replaced; on
// Cancel or any failure the caller's record is untouched.
bool IOPORT_PREFS(IoportSettings* settings) {
  const QVUISERVICES* ui = _UI();
  if (!settings || !ui || !ui->dlgDo) return false;
  // The port's own command file, or an empty block: another port's texts never carry over.
  std::memset(gCommands, 0, sizeof gCommands);
  // The port's name is also the name of its command file, so a port without a name neither reads
  // nor writes one.
  const bool named = settings->name[0] != 0;
  if (named) FT_PREFS_READ(gCommands, sizeof gCommands, settings->name, ap.settingsFolder, 2, nullptr, nullptr);
  Str255 title;
  QV_PSTR_FROM_C(title, "I/O Port Settings:");
  PPDIALOG* dialog = PP_INIT(0, 0, title);
  if (!dialog) return false;
  auto* d = static_cast<IoportPrefs*>(MEM_NEW_PTR(sizeof(IoportPrefs), kMEM_CLEAR));
  if (!d) {
    PP_KILL(dialog);
    return false;
  }
  d->copy = *settings;
  if (d->copy.kind == 0) d->copy.kind = kIOPORT_DUMMY;
  struct Panel {
    const char* title;
    i16 items;
    QVWINDHOOK hook;
    u32 kind;
  };
  const Panel kPANELS[] = {{"Main", 7066, _IOPORT_PREFS_PANEL, FOURCC("iopo")},
                           {"Names", 7067, _IOPORT_PREFS_PANEL_NAMES, FOURCC("name")},
                           {"Invert", 7068, _IOPORT_PREFS_PANEL_INVERT, FOURCC("inv ")}};
  bool ok = true;
  for (const Panel& p : kPANELS) {
    QV_PSTR_FROM_C(title, p.title);
    // After one panel has failed the remaining ones are not added and the dialog is not run.
    ok = ok && PP_ADD_PANEL(dialog, title, p.items, 7069, p.hook, d, p.kind);
  }
  const bool confirmed = ok && PP_HANDLE_PANEL(dialog) == 1;
  // The dialog goes before the record: its panels hold d as user data, and the teardown of "Names"
  // writes to it.
  PP_KILL(dialog);
  // The texts go back to the command file, also after Cancel, but only for a port that sends them.
  const u16 kind = confirmed ? d->copy.kind : settings->kind;
  if (named && kind == kIOPORT_TEXT) FT_PREFS_WRITE(gCommands, sizeof gCommands, settings->name, ap.settingsFolder, 2, nullptr);
  if (confirmed) *settings = d->copy;
  MEM_DISPOSE_PTR(&d);
  return confirmed;
}
