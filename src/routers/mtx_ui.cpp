// The router's two windows: the modal settings dialog (layout 7031), which edits a copy of the
// settings and writes it back only when confirmed, and the status panel (layout 7030) that every
// router opens when it is created: a tree of the levels and their destinations with the source of
// each, two lamps for the driver's busy word and three fields and a button to switch a crosspoint
// by hand. While the panel is open it is the router's owner hook: it passes every message on to
// the hook it displaced and gives that hook back when it closes. Everything goes through the
// window services; without them (or without a user interface) there is no panel and the dialog
// changes nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "routers/ctl_panel.h"
#include "routers/mtx.h"

namespace {

// Gives null when the application runs without a user interface, even if a service table exists.
// The table's entries may be null one by one as well, so callers test an entry before they call
// it.
const QVUISERVICES* _UI() {
  if (ap.flags & kAP_NO_UI) return nullptr;
  return QV_UI();
}

enum : i16 {
  kWM_CLOSE_BOX = 3,
  kWM_RESIZED = 12,
  kWM_HIT = 14,
  kWM_INIT = 18,
  kWM_IDLE = 22,
  kWM_VALUE = 35,
};
constexpr u16 kFIELD_INTEGER = 3, kFIELD_HEX = 6;

void _PSTR(StringPtr out, const char* text) { QV_PSTR_FROM_C(out, text); }
// Pascal strings carry their length in the first byte, so the C text is converted first and then
// appended with the total held to 255 characters.
void _ADD(StringPtr out, const char* text) {
  Str255 t;
  QV_PSTR_FROM_C(t, text);
  STR_ADD_MAX(out, t, 255);
}

// Sets the range before the value and then puts the field in the focus chain. The service table is
// used here without a test, so call this only where a window is already up.
void _NUMBER(QVWIND* w, u16 element, const char* label, u16 type, f64 lo, f64 hi, i32 value) {
  const QVUISERVICES* ui = _UI();
  Str255 t;
  _PSTR(t, label);
  if (ui->numberFieldInit) ui->numberFieldInit(w, element, t, type, 0, lo, hi);
  if (ui->elementSetValue) ui->elementSetValue(w, element, value);
  if (ui->focusChainAdd) ui->focusChainAdd(w, element);
}
// Reads a field as a whole number held to lo..hi; the fallback is returned only when the field
// cannot be read at all. For the range 0 to 65535, 70000 gives 65535, -3 gives 0 and 2.7 gives 2.
i32 _NUMBER_VALUE(QVWIND* w, u16 element, i32 lo, i32 hi, i32 fallback) {
  const QVUISERVICES* ui = _UI();
  if (!ui || !ui->numberFieldValue) return fallback;
  const f64 v = ui->numberFieldValue(w, element);
  // Written as a negation so that a NaN, which fails every comparison, also ends as lo and never
  // reaches the integer cast.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : i32(v);
}
void _ENABLE(QVWIND* w, u16 element, bool on) {
  if (_UI()->elementSetState) _UI()->elementSetState(w, element, on ? 1 : 0);
}

// ---- the make pop-up (menu 7030) ----

struct MakeItem {
  u16 item;
  u32 make;
};
// Pairs of menu item and make number. The two number ranges overlap, so they are easily confused:
// item 17 is make 32, while make 17 is item 16. Both lookups below scan this one table, and no
// item or make may appear twice, or they would stop being inverses of each other.
constexpr MakeItem kMAKE_ITEMS[] = {
    {3, 6},   {4, 24},  {6, 7},   {7, 8},   {8, 36},  {9, 35},  {11, 13}, {13, 14}, {15, 16}, {16, 17},
    {17, 32}, {19, 18}, {21, 19}, {22, 22}, {24, 20}, {26, 23}, {28, 25}, {29, 33}, {31, 11}, {33, 27},
    {34, 28}, {35, 29}, {36, 31}, {38, 26}, {39, 30}, {41, 9},  {43, 34},
};

}  // namespace

u32 _MTX_PREFS_ITEM_TO_MAKE(u16 item) {
  for (const MakeItem& m : kMAKE_ITEMS)
    if (m.item == item) return m.make;
  // An item that is not in the table, item 1 included, selects the simulated router.
  return kMTX_MAKE_SIMULATED;
}
u16 _MTX_PREFS_MAKE_TO_ITEM(u32 make) {
  for (const MakeItem& m : kMAKE_ITEMS)
    if (m.make == make) return m.item;
  // Item 1 stands for the simulated router and for a make that has no entry in the table.
  return 1;
}

// The "HW Address" column: the next value of the 0, 1, 2, 4 ... 128, 0 circle, and its text.
u8 _MTX_PREFS_HW_STEP(u8 address) {
  if (address == 0) return 1;
  // This test also keeps the loop below finite: from 128 on, next would shift out of its 8 bits to
  // 0 and stay below the address for good.
  if (address >= 128) return 0;
  // Finds the first power of two above the address, so a value off the circle rejoins it: 5 passes
  // 1, 2 and 4 and gives 8.
  u8 next = 1;
  while (next <= address) next = u8(next << 1);
  return next;
}
// Shows zero as a dash and other addresses in hex, with the bit pattern added when exactly one bit
// is set: 16 becomes "10 = 0001.0000", while 5 stays "05".
void _MTX_PREFS_HW_TEXT(u8 address, StringPtr out) {
  if (address == 0) {
    _PSTR(out, "-");
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%02X", unsigned(address));
  _PSTR(out, text);
  // Clearing the lowest set bit leaves zero only for a power of two; zero itself has returned
  // above.
  if ((address & (address - 1)) == 0) {
    char bits[16];
    // Eight digits, the dot after bit 4 and the terminator take 10 of the 16 bytes.
    for (int b = 7, i = 0; b >= 0; --b) {
      bits[i++] = (address >> b) & 1 ? '1' : '0';
      if (b == 4) bits[i++] = '.';
      bits[i] = 0;
    }
    _ADD(out, " = ");
    _ADD(out, bits);
  }
}

namespace {

// ---- the settings dialog ----

enum : u16 {
  // These are the element numbers of layout 7031 and must agree with it.
  kD_OK = 1,
  kD_CANCEL = 2,
  kD_MAKE = 3,
  kD_CONNECTION = 4,
  kD_LEVELS = 5,
  kD_OPTION_SECOND = 6,
  kD_OPTION_WAIT = 7,
  kD_TABLE = 8,
  kD_GROUP = 9,
  kD_TABLE_BAR = 10,
  kD_POLL = 11,
  kD_PAUSE = 12,
  kD_SELECT_DEVICE = 13,
  kD_DEV_ID = 14,
};
constexpr u16 kDIALOG = 7031;

// The order is shared by the titles, the widths and the column numbers the list reports, so a new
// column needs an entry in both tables of _LIST_INIT and a case in the switches.
enum : u16 { kC_LEVEL, kC_NAME, kC_SOURCES, kC_DESTINATIONS, kC_FLAGS, kC_HW, kC_IN_OFFSET, kC_OUT_OFFSET, kC_COUNT };

// Everything the dialog changes lives here until it is confirmed. The list is given pointers into
// this record (its owner, the titles and the record itself), so it must neither move nor be freed
// while the dialog is open.
struct PrefsDialog {
  MtxSettings copy;
  QVWIND* window;
  void* list;
  // The row count last given to the list.
  u32 rows;
  QVCOLUMNLIST owner;
  Str33 titles[kC_COUNT];
  // The text under edit: filled before the in-place editor opens and read back when the list
  // reports the end of the edit.
  Str255 editing;
  u32 editRow;
  u16 editColumn;
};

bool _IN(u32 make, std::initializer_list<u32> makes) {
  return std::find(makes.begin(), makes.end(), make) != makes.end();
}

// Depends on the make alone, so it runs at setup and again after each change of the pop-up. A
// disabled field keeps its value and is still read when the dialog is confirmed.
void _ENABLE_FOR_MAKE(QVWIND* w, u32 make) {
  _ENABLE(w, kD_CONNECTION, make != kMTX_MAKE_SIMULATED);
  _ENABLE(w, kD_POLL, _IN(make, {17, 20}));
  _ENABLE(w, kD_PAUSE, _IN(make, {18, 19, 22, 34}));
  _ENABLE(w, kD_DEV_ID, _IN(make, {8, 9, 11, 25, 26, 30, 33}));
  _ENABLE(w, kD_SELECT_DEVICE, make == kMTX_MAKE_DEVSRV);
}

// The list's callback for the text of one cell. The text starts empty, so a row or column out of
// range draws blank. Cases that break leave their number to be converted at the end; those that
// return have written the text themselves.
void _CELL(void* user, u32 row, u16 column, StringPtr text, u8* disabled) {
  const auto* d = static_cast<const PrefsDialog*>(user);
  text[0] = 0;
  if (disabled) *disabled = 0;
  if (!d || row >= d->copy.levelCount || row >= kMTX_MAX_LEVELS) return;
  const MtxLevel& l = d->copy.levels[row];
  char number[16];
  switch (column) {
    case kC_LEVEL: std::snprintf(number, sizeof number, "%u", unsigned(row + 1)); break;
    case kC_NAME: STR_COPY_MAX(text, l.name, 33); return;
    case kC_SOURCES: std::snprintf(number, sizeof number, "%u", unsigned(l.sources)); break;
    case kC_DESTINATIONS: std::snprintf(number, sizeof number, "%u", unsigned(l.destinations)); break;
    case kC_FLAGS: _PSTR(text, (l.flags & kMTX_LEVEL_MARRY_NEXT) ? "Marry next" : "None"); return;
    case kC_HW: _MTX_PREFS_HW_TEXT(l.hwAddress, text); return;
    case kC_IN_OFFSET: std::snprintf(number, sizeof number, "%d", int(l.inputOffset)); break;
    case kC_OUT_OFFSET: std::snprintf(number, sizeof number, "%d", int(l.outputOffset)); break;
    default: return;
  }
  _PSTR(text, number);
}

// Serves as the refresh after a cell edit too, when the number of rows has not changed.
void _RECOUNT(PrefsDialog* d) {
  d->rows = d->copy.levelCount;
  if (_UI()->columnListSetCount) _UI()->columnListSetCount(d->list, d->rows);
}

void _LIST_INIT(QVWIND* w, PrefsDialog* d) {
  static const char* const kTITLES[kC_COUNT] = {"Level#",      "Name",         "Sources", "Destinations", "Flags",
                                                "HW Address", "Input Offset", "Output Offset"};
  static const u16 kWIDTHS[kC_COUNT] = {50, 110, 64, 84, 80, 130, 84, 90};
  d->owner.columns = kC_COUNT;
  for (u16 c = 0; c < kC_COUNT; ++c) {
    QV_PSTR_FROM_C(d->titles[c], kTITLES[c], 33);
    d->owner.titles[c] = d->titles[c];
    d->owner.widths[c] = kWIDTHS[c];
  }
  d->owner.cell = _CELL;
  d->owner.user = d;
  // The owner record is complete before the list is made from it. Without this service the list
  // pointer stays null from the cleared allocation.
  if (_UI()->columnListNew) d->list = _UI()->columnListNew(w, kD_TABLE, kD_TABLE_BAR, &d->owner);
  _RECOUNT(d);
}

// The in-place editors of a double-clicked cell; the flag and hardware address step at once.
void _EDIT_CELL(PrefsDialog* d, u32 row, i16 column) {
  if (row >= d->copy.levelCount) return;
  MtxLevel& l = d->copy.levels[row];
  char text[16] = "";
  // Six characters are enough for any 16-bit number, the longest being -32768.
  u16 longest = 6;
  switch (column) {
    case kC_FLAGS:
      // Flips this one bit and leaves the other flags of the level as they are.
      l.flags ^= kMTX_LEVEL_MARRY_NEXT;
      _RECOUNT(d);
      return;
    case kC_HW:
      l.hwAddress = _MTX_PREFS_HW_STEP(l.hwAddress);
      _RECOUNT(d);
      return;
    case kC_NAME:
      STR_COPY_MAX(d->editing, l.name, 33);
      longest = 33;
      break;
    case kC_SOURCES: std::snprintf(text, sizeof text, "%u", unsigned(l.sources)); break;
    case kC_DESTINATIONS: std::snprintf(text, sizeof text, "%u", unsigned(l.destinations)); break;
    case kC_IN_OFFSET: std::snprintf(text, sizeof text, "%d", int(l.inputOffset)); break;
    case kC_OUT_OFFSET: std::snprintf(text, sizeof text, "%d", int(l.outputOffset)); break;
    default: return;
  }
  // The name is already in the edit buffer; without this test the empty number text would wipe it.
  if (column != kC_NAME) _PSTR(d->editing, text);
  // Remembers which cell the editor belongs to, since _EDIT_ENDED accepts a result for that cell
  // only.
  d->editRow = row;
  d->editColumn = u16(column);
  if (_UI()->columnListEdit) _UI()->columnListEdit(d->list, row, u16(column), d->editing, longest);
}

// Reads a leading decimal number and holds it to lo..hi. For 1 to 65535, "70000" gives 65535, "0"
// gives 1 and "12ab" gives 12; text that does not start with a number gives the fallback.
long _PARSE(ConstStringPtr text, long lo, long hi, long fallback) {
  char c[256];
  // A length byte of at most 255 leaves room for the terminator in 256 bytes.
  std::memcpy(c, text + 1, text[0]);
  c[text[0]] = 0;
  char* end = nullptr;
  const long v = std::strtol(c, &end, 10);
  if (end == c) return fallback;
  return std::clamp(v, lo, hi);
}

// Drops a result for another cell, and one whose row has vanished because the number of levels was
// lowered during the edit.
void _EDIT_ENDED(PrefsDialog* d, u16 column, u32 row) {
  if (column != d->editColumn || row != d->editRow || row >= d->copy.levelCount) return;
  MtxLevel& l = d->copy.levels[row];
  switch (column) {
    case kC_NAME:
      // Clears the whole field first so that no tail of a longer old name stays behind the new
      // one; the settings are later copied as one block of bytes.
      std::memset(l.name, 0, sizeof l.name);
      STR_COPY_MAX(l.name, d->editing, 33);
      break;
    // The present value is the fallback, so an emptied cell changes nothing.
    case kC_SOURCES: l.sources = u16(_PARSE(d->editing, 1, 65535, l.sources)); break;
    case kC_DESTINATIONS: l.destinations = u16(_PARSE(d->editing, 1, 65535, l.destinations)); break;
    case kC_IN_OFFSET: l.inputOffset = i16(_PARSE(d->editing, -1000, 1000, l.inputOffset)); break;
    case kC_OUT_OFFSET: l.outputOffset = i16(_PARSE(d->editing, -1000, 1000, l.outputOffset)); break;
    default: break;
  }
  _RECOUNT(d);
}

// "Num Levels" shapes the table as soon as it changes; the records of levels it hides stay.
void _LEVELS_CHANGED(QVWIND* w, PrefsDialog* d) {
  const u16 n = u16(_NUMBER_VALUE(w, kD_LEVELS, 1, kMTX_MAX_LEVELS, d->copy.levelCount));
  // The idle message comes through here again and again, so the list is touched only when the
  // count differs.
  if (n == d->copy.levelCount && n == d->rows) return;
  d->copy.levelCount = n;
  _RECOUNT(d);
}

void _DIALOG_INIT(QVWIND* w, PrefsDialog* d) {
  const QVUISERVICES* ui = _UI();
  d->window = w;
  MtxSettings& s = d->copy;
  // Comes before the fields and the table are filled, because both take the count from here. Only
  // the copy is corrected; the caller sees it only after a confirmation.
  s.levelCount = std::clamp<u16>(s.levelCount, 1, kMTX_MAX_LEVELS);
  if (ui->popupSetItems) ui->popupSetItems(w, kD_MAKE, 7030, nullptr, nullptr, 0, _MTX_PREFS_MAKE_TO_ITEM(s.make));
  Str255 t;
  _PSTR(t, "Router Setup:");
  if (ui->elementSetTitle) ui->elementSetTitle(w, kD_GROUP, t);
  _NUMBER(w, kD_LEVELS, "Num Levels", kFIELD_INTEGER, 1, kMTX_MAX_LEVELS, s.levelCount);
  _NUMBER(w, kD_POLL, "Poll Interval (1/60 Sec)", kFIELD_INTEGER, 0, 65535, s.pollInterval);
  _NUMBER(w, kD_PAUSE, "Pause after Cmd (1/60 Sec)", kFIELD_INTEGER, 0, 65535, s.pause);
  _NUMBER(w, kD_DEV_ID, "Dev ID", kFIELD_HEX, 0, 65535, s.devId);
  if (ui->elementSetValue) {
    ui->elementSetValue(w, kD_OPTION_SECOND, (s.options & kMTX_OPT_SECOND) ? 1 : 0);
    ui->elementSetValue(w, kD_OPTION_WAIT, (s.options & kMTX_OPT_WAIT_REPORT) ? 1 : 0);
  }
  _LIST_INIT(w, d);
  _ENABLE_FOR_MAKE(w, s.make);
}

// Collects the check boxes and number fields, which are not followed while they change, apart from
// the level count. The make, the address, the remote device and the table cells are in the copy
// already.
void _DIALOG_ACCEPT(QVWIND* w, PrefsDialog* d) {
  const QVUISERVICES* ui = _UI();
  MtxSettings& s = d->copy;
  auto option = [&](u16 element, u32 bit) {
    const bool on = ui->elementGetValue && ui->elementGetValue(w, element) != 0;
    s.options = on ? (s.options | bit) : (s.options & ~bit);
  };
  option(kD_OPTION_SECOND, kMTX_OPT_SECOND);
  option(kD_OPTION_WAIT, kMTX_OPT_WAIT_REPORT);
  s.levelCount = u16(_NUMBER_VALUE(w, kD_LEVELS, 1, kMTX_MAX_LEVELS, s.levelCount));
  // both are u16 fields: a larger number would wrap
  s.pollInterval = u16(_NUMBER_VALUE(w, kD_POLL, 0, 65535, s.pollInterval));
  s.pause = u16(_NUMBER_VALUE(w, kD_PAUSE, 0, 65535, s.pause));
  s.devId = u16(_NUMBER_VALUE(w, kD_DEV_ID, 0, 65535, s.devId));
}

// "Select Device": a router device of the device server at the settings' address.
void _SELECT_DEVICE(PrefsDialog* d) {
  Str255 title;
  _PSTR(title, "Select Router Device");
  const u32 id = MTX_REMOTE_SELECT_DEVICE(&d->copy.address, title);
  // Zero means that nothing was selected, and the earlier device stays.
  if (id) d->copy.remoteDeviceId = id;
}

// Answers 1 or 0 for the messages it settles itself and hands the rest to the standard handling,
// which includes a hit on Cancel.
u32 _DIALOG_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* d = static_cast<PrefsDialog*>(userData);
  const QVUISERVICES* ui = _UI();
  auto standard = [&]() -> u32 { return ui && ui->windHandleStdEvent ? ui->windHandleStdEvent(w, message, a, b, e, x) : 0; };
  if (!d || !ui) return standard();
  // For this message a is the column, b the list's element and x the row.
  if (message == kQV_COLUMN_LIST_EDITED) {
    if (b == kD_TABLE) _EDIT_ENDED(d, a, u32(x));
    return standard();
  }
  switch (message) {
    case kWM_INIT:
      _DIALOG_INIT(w, d);
      return 0;
    case kWM_IDLE:
      // Polling at idle picks up a typed count even if no value message announces it.
      _LEVELS_CHANGED(w, d);
      break;
    case kWM_VALUE:
      if (b == kD_MAKE && a == 1) {
        // Held to 16 bits before the cast, or 0x10003 would wrap to item 3; as 65535 it matches no
        // entry and gives the simulated router.
        d->copy.make = _MTX_PREFS_ITEM_TO_MAKE(u16(std::min<std::uintptr_t>(x, 0xFFFF)));
        _ENABLE_FOR_MAKE(w, d->copy.make);
      } else if (b == kD_LEVELS) {
        _LEVELS_CHANGED(w, d);
      }
      break;
    case kWM_HIT:
      switch (b) {
        case kD_OK:
          // The fields must be read before the dialog is ended, since the caller takes over the
          // copy as soon as it returns.
          _DIALOG_ACCEPT(w, d);
          if (ui->dialogDone) ui->dialogDone(w, 1);
          return 1;
        case kD_CONNECTION: {
          Str255 prompt;
          _PSTR(prompt, "Connection setup");
          if (ui->selectHost) ui->selectHost(&d->copy.address, prompt);
          return 1;
        }
        case kD_SELECT_DEVICE:
          _SELECT_DEVICE(d);
          return 1;
        case kD_TABLE: {
          // If the click sets no column, -1 falls to the default case of _EDIT_CELL and nothing
          // opens.
          i16 column = -1;
          if (!ui->columnListClick) return 1;
          if (ui->columnListClick(d->list, &column) == kQV_COLUMN_LIST_DOUBLE && ui->columnListSelected)
            _EDIT_CELL(d, ui->columnListSelected(d->list), column);
          return 1;
        }
        default:
          break;
      }
      break;
    default:
      break;
  }
  return standard();
}

// ---- the status panel ----

enum : u16 { kP_TREE = 1, kP_LEVEL = 2, kP_DESTINATION = 3, kP_SOURCE = 4, kP_SWITCH = 5, kP_LAMP_COMMAND = 6, kP_LAMP_STATUS = 7 };
constexpr u16 kPANEL = 7030;
constexpr u32 kPANEL_CLASS = 7030;
constexpr u16 kICON_LEVEL = 7040, kICON_DESTINATION = 7041;
constexpr i16 kMIN_WIDTH = 200, kMIN_HEIGHT = 250, kTREE_TOP = 64;
constexpr u32 kKIND_LEVEL = 1, kKIND_DESTINATION = 2;

struct MtxPanel {
  MtxRouter* router;
  // Set by the router's event and consumed at idle, so several changes between two idles cost one
  // drawing.
  u8 redraw;
  QVWIND* window;
  void* tree;
  MtxOwnerHook hook;
  void* refcon;
  u32 busyShown = 0xFFFFFFFFu;  // the busy word the lamps show (none yet)
  u16 icons[2];
  u8 killing;
};

// The displaced hook runs first and its answer is the one returned, so the router behaves as it
// would without the panel; with no such hook the answer is 0. The change is only marked here and
// drawn later.
u8 _PANEL_EVENT(MtxRouter* router, u32 message, void* data, u16 destination, u16 level, u32 zero, void* refcon) {
  auto* p = static_cast<MtxPanel*>(refcon);
  if (!p) return 0;
  const u8 answer = p->hook ? p->hook(router, message, data, destination, level, zero, p->refcon) : 0;
  if (message == kMTX_MSG_CROSS_CHANGED) p->redraw = 1;
  return answer;
}

}  // namespace

// Level items carry the level index; destination items (level index << 16) | destination index.
u32 _MTX_PANEL_TREE_HOOK(void* tree, u16 message, void* item, void* data, void* userData) {
  auto* p = static_cast<MtxPanel*>(userData);
  if (message == kQV_TREE_MSG_20) return 2;
  const QVUISERVICES* ui = _UI();
  if (!p || !item || !data || !ui || !ui->treeGetItemProperty) return 1;
  u32 kind = 0;
  std::uintptr_t user = 0;
  ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_KIND, &kind);
  ui->treeGetItemProperty(tree, item, kQV_TREE_ITEM_USER, &user);
  if (message == kQV_TREE_MSG_ICON) {
    *static_cast<u16*>(data) = p->icons[kind == kKIND_LEVEL ? 0 : 1];
    return 0;
  }
  if (message != kQV_TREE_MSG_ROW) return 1;
  auto* row = static_cast<QVTREEROW*>(data);
  row->cellCount = 1;
  StringPtr text = row->cells[0];
  MtxRouter* r = p->router;
  // The parts are unpacked as _FILL_TREE packed them: 0x20005 is destination index 5 on level
  // index 2. A level item holds its index directly.
  const u16 levelIndex = kind == kKIND_LEVEL ? u16(user) : u16(user >> 16);
  // The tree is filled once, but the settings are read at each drawing, so an item whose level no
  // longer exists is drawn blank.
  if (levelIndex >= r->settings.levelCount || levelIndex >= kMTX_MAX_LEVELS) {
    text[0] = 0;
    return 0;
  }
  char buffer[64];
  if (kind == kKIND_LEVEL) {
    const MtxLevel& l = r->settings.levels[levelIndex];
    std::snprintf(buffer, sizeof buffer, " Level %u", unsigned(l.id));
    _PSTR(text, buffer);
    if (l.name[0]) {
      _ADD(text, " \"");
      STR_ADD_MAX(text, l.name, 255);
      _ADD(text, "\"");
    }
    return 0;
  }
  // The cell is looked up anew for each row, which is why a plain redraw shows a new crosspoint
  // without rebuilding the tree.
  const MtxStateCell* cell = _MTX_STATE_GET(r, u16(user & 0xFFFF), levelIndex);
  if (!cell) {
    text[0] = 0;
    return 0;
  }
  std::snprintf(buffer, sizeof buffer, " Output %03u = ", unsigned(cell->output));
  _PSTR(text, buffer);
  // Source 0 reads as "Off": output 7 on source 12 shows " Output 007 = 012", on source 0 " Output
  // 007 = Off".
  if (cell->source) {
    std::snprintf(buffer, sizeof buffer, "%03u", unsigned(cell->source));
    _ADD(text, buffer);
  } else {
    _ADD(text, "Off");
  }
  if (cell->flags & kMTX_CELL_CHANGED) {
    _ADD(text, " - Last updated @ ");
    Str255 when;
    QVT_TO_STRING(&cell->changed, kQVT_STYLE_SHORT, 1, 1, 1, when);
    STR_ADD_MAX(text, when, 255);
  }
  return 0;
}

namespace {

// Adds the levels and their destinations, then builds the array once at the end. The tree must
// exist already, which _PANEL_INIT sees to.
void _FILL_TREE(MtxPanel* p) {
  const QVUISERVICES* ui = _UI();
  if (!p->tree || !ui->treeAddItem) return;
  MtxRouter* r = p->router;
  for (u16 l = 0; l < r->settings.levelCount && l < kMTX_MAX_LEVELS; ++l) {
    void* level = ui->treeAddItem(p->tree, nullptr, l, 0, kKIND_LEVEL);
    // A null parent makes a top-level item, so the destinations of a level that could not be added
    // are left out instead of landing beside the levels.
    if (!level) continue;
    u8 open = 1;
    if (ui->treeSetItemProperty) ui->treeSetItemProperty(p->tree, level, 1, &open, 0);
    // A level may claim more destinations than the router keeps state for; those beyond the
    // state's width get no item.
    const u16 count = std::min(r->settings.levels[l].destinations, r->stateWidth);
    for (u16 d = 0; d < count; ++d) ui->treeAddItem(p->tree, level, (std::uintptr_t(l) << 16) | d, 0, kKIND_DESTINATION);
  }
  if (ui->treeBuildArray) ui->treeBuildArray(p->tree);
}

void _LAYOUT(QVWIND* w) {
  const QVUISERVICES* ui = _UI();
  i16 width = 0, height = 0;
  if (!ui->viewSize || !ui->elementSetPos || !ui->viewSize(w, &width, &height)) return;
  // The order is top, left, bottom, right. The minimum sizes hold here too: a view 300 wide and
  // 200 high gives a tree from 64 down to 250 and 300 wide.
  const QVRECT tree{kTREE_TOP, 0, std::max<i16>(height, kMIN_HEIGHT), std::max<i16>(width, kMIN_WIDTH)};
  ui->elementSetPos(w, kP_TREE, &tree, 1);
}

// Compares the whole busy word with the one last shown, so an idle without a change touches no
// element; force skips that test for the first display.
void _LAMPS(MtxPanel* p, bool force) {
  const QVUISERVICES* ui = _UI();
  const u32 busy = p->router->busy;
  if (!force && busy == p->busyShown) return;
  p->busyShown = busy;
  if (!ui->elementSetValue) return;
  ui->elementSetValue(p->window, kP_LAMP_COMMAND, (busy & kMTX_BUSY_COMMAND) ? 1 : 0);
  ui->elementSetValue(p->window, kP_LAMP_STATUS, (busy & kMTX_BUSY_STATUS) ? 1 : 0);
}

void _PANEL_INIT(QVWIND* w, MtxPanel* p) {
  const QVUISERVICES* ui = _UI();
  p->window = w;
  Str255 t;
  _PSTR(t, "Router Status");
  // The panel record goes along as the tree hook's user data, so the tree must be gone before the
  // record is freed.
  if (ui->treeNew) p->tree = ui->treeNew(w, kP_TREE, t, 16, 16, _MTX_PANEL_TREE_HOOK, 0, p);
  if (p->tree && ui->treeAddIcon) {
    ui->treeAddIcon(p->tree, kICON_LEVEL, 16, 16, &p->icons[0]);
    ui->treeAddIcon(p->tree, kICON_DESTINATION, 16, 16, &p->icons[1]);
  }
  if (ui->windowSetMinSize) ui->windowSetMinSize(w, kMIN_WIDTH, kMIN_HEIGHT);
  _LAYOUT(w);
  for (u16 lamp : {kP_LAMP_COMMAND, kP_LAMP_STATUS}) {
    if (ui->elementSetVariant) ui->elementSetVariant(w, lamp, 1);
    if (ui->elementSetProperty) ui->elementSetProperty(w, lamp, 16, 0);  // not clickable
  }
}

// Gives the router its owner's hook back and frees the record.
void _PANEL_GONE(MtxPanel* p) {
  // The order matters: the tree still refers to the record, and the release at the end frees it,
  // so nothing may use p after that.
  const QVUISERVICES* ui = _UI();
  if (p->tree && ui && ui->treeKill) ui->treeKill(p->tree);
  p->tree = nullptr;
  // Clears the router's pointer only if it still names this window.
  if (MtxRouter* r = p->router; r && r->panel == p->window) r->panel = nullptr;
  CTL_PANEL_RELEASE(ui, p, p->router);
}

u32 _PANEL_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* p = static_cast<MtxPanel*>(userData);
  const QVUISERVICES* ui = _UI();
  const CtlPanelPass standard{ui, w, message, a, b, e, x};
  if (!p || !ui) return standard();
  switch (message) {
    case kWM_INIT:
      _PANEL_INIT(w, p);
      return 0;
    case kWM_CLOSE_BOX:
      // closed by hand: the router runs on with its owner's hook
      if (ui->windowClose) ui->windowClose(w);
      return 1;
    case kWM_RESIZED:
      _LAYOUT(w);
      break;
    case kWM_IDLE:
      if (p->redraw) {
        // Cleared before drawing, so that a change reported meanwhile is kept for the next idle.
        p->redraw = 0;
        if (p->tree && ui->treeDraw) ui->treeDraw(p->tree);
      }
      _LAMPS(p, false);
      break;
    case kWM_HIT:
      if (b == kP_SWITCH) {
        MtxRouter* r = p->router;
        // The limits are taken from the router at each press and not from the time the fields were
        // set up.
        const u16 level = u16(_NUMBER_VALUE(w, kP_LEVEL, 0, r->settings.levelCount, 1));
        // With a state width of 0 the upper limit would lie below the lower one, and an entry of 1
        // would come back as 0.
        const u16 destination = u16(_NUMBER_VALUE(w, kP_DESTINATION, 1, std::max<u16>(r->stateWidth, 1), 1));
        const u16 source = u16(_NUMBER_VALUE(w, kP_SOURCE, 0, 65535, 1));
        // The tree is not touched here; it follows when the router reports the changed crosspoint
        // to _PANEL_EVENT.
        MTX_SET_CROSS(r, destination, source, level, 0);
        return 1;
      }
      break;
    default:
      break;
  }
  return standard.closing(p, _PANEL_GONE);
}

// Once the window is made: the router knows its panel, and the tree, the fields and the lamps are
// filled before the panel shows.
void _PANEL_OPENED(MtxPanel* p) {
  MtxRouter* router = p->router;
  QVWIND* w = p->window;
  router->panel = w;
  _FILL_TREE(p);
  _NUMBER(w, kP_LEVEL, "Level", kFIELD_INTEGER, 0, router->settings.levelCount, 1);
  _NUMBER(w, kP_DESTINATION, "Destination", kFIELD_INTEGER, 1, std::max<u16>(router->stateWidth, 1), 1);
  _NUMBER(w, kP_SOURCE, "Source", kFIELD_INTEGER, 0, 65535, 1);
  // Forced, because the lamps have shown nothing yet.
  _LAMPS(p, true);
}

// the document style with a close box and a size box
constexpr CtlPanelKind<MtxPanel, MtxRouter> kPANEL_KIND{
    .layout = kPANEL, .style = 0x25, .windowClass = kPANEL_CLASS, .windowHook = _PANEL_HOOK,
    .event = _PANEL_EVENT, .device = &MtxPanel::router, .opened = _PANEL_OPENED, .free = _PANEL_GONE};

// Only the pointer is kept, so the caller's record must live as long as it is set here.
const MtxRemoteSelect* gSelect = nullptr;

}  // namespace

void MTX_SET_REMOTE_SELECT(const MtxRemoteSelect* select) { gSelect = select; }

// Answers 0 without a selector or an address, and also when the selector's own setup refuses; that
// setup runs before each selection.
u32 MTX_REMOTE_SELECT_DEVICE(CLS_ADR* address, ConstStringPtr title) {
  if (!gSelect || !gSelect->select || !address) return 0;
  if (gSelect->init) {
    Str255 name;
    _PSTR(name, "MTX");
    if (!gSelect->init(name)) return 0;
  }
  return gSelect->select(address, title);
}

bool MTX_EDIT_PREFS(MtxSettings* settings) {
  const QVUISERVICES* ui = _UI();
  if (!settings || !ui || !ui->dlgDo) return false;
  // Cleared memory, so the list pointer and the remembered edit cell start at zero.
  auto* d = static_cast<PrefsDialog*>(MEM_NEW_PTR(sizeof(PrefsDialog), kMEM_CLEAR));
  if (!d) return false;
  d->copy = *settings;
  // Only 1, the value the OK button passes to dialogDone, counts as confirmed; after any other
  // result the caller's settings are untouched.
  const bool confirmed = ui->dlgDo(kDIALOG, 16, _DIALOG_HOOK, d) == 1;
  if (confirmed) std::memcpy(settings, &d->copy, sizeof(MtxSettings));
  MEM_DISPOSE_PTR(&d);
  return confirmed;
}

void* MTX_PANEL_ATTACH(MtxRouter* router) { return CTL_PANEL_ATTACH(_UI(), kPANEL_KIND, router); }

// Null when the router has no panel open, or when its panel has no tree.
void* _MTX_PANEL_TREE(MtxRouter* router) {
  MtxPanel* p = CTL_PANEL_OF(_UI(), kPANEL_KIND, router, nullptr);
  return p ? p->tree : nullptr;
}

void MTX_PANEL_DETTACH(MtxRouter* router) {
  if (!router) return;
  CTL_PANEL_DETTACH(_UI(), kPANEL_KIND, router);  // its hook gives the router back
  router->panel = nullptr;
}
