// The TX5XX transition switcher driver (make 36). A crosspoint command becomes a timed sequence of
// 0xFF-led frames: the source presets at once, the transition's type and rate after its delay and
// the takes eight frames after each side's delay, all with send times in frames of the current
// time-code format, written in the order queued when their time comes. With nothing to send the
// switcher hears a keep-alive every five seconds. The operator keeps a table of named transitions
// in "<router name> Transitions"; the selector (destination 0) picks the one the next command uses.
#include "routers/mtx/mtx_drvr_tx5xx.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qv_due.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "framework/qvt.h"
#include "framework/str.h"
#include "net/c.h"
#include "routers/mtx/mtx_drvr.h"

namespace {

constexpr u32 kKEEP_ALIVE_SECONDS = 5;
constexpr u32 kTAKE_FRAMES = 8;
constexpr u32 kRX_LOGGED = 80;
constexpr i16 kMSG_CLOSE_BOX = 3;
constexpr i16 kMSG_DRAW = 10;
constexpr i16 kMSG_RESIZED = 12;
constexpr i16 kMSG_IDLE = 22;
constexpr i16 kMSG_HIT = 14;
constexpr i16 kMSG_INIT = 18;
constexpr i16 kMSG_SELECTION = 34;
constexpr u16 kTX5XX_BAR = 2;   // the list's scroll bar
constexpr u16 kTX5XX_HELP = 3;  // its help line

struct Tx5xxFrame {
  QVT due;
  std::string bytes;  // 0xFF first, at most 255 bytes
};

struct Tx5xxState {
  MtxRouter* router = nullptr;
  std::deque<Tx5xxFrame> frames;
  std::vector<Tx5xxTransition> table;
  u32 currentId = 0;  // the current transition is the first one with this id
  QVT keepAlive{};
  struct QVWIND* window = nullptr;
  u32 selected = 0;   // the row selected in the window
  QVDUE* due = nullptr;  // sends the next frame at its time rather than at the next idle
  // the window's list of columns, its titles and the cell edited in place
  void* list = nullptr;
  QVCOLUMNLIST owner{};
  Str33 titles[kTX5XX_COLUMNS]{};
  Str255 editing{};
  u32 editRow = 0;
  u16 editColumn = 0;
  i16 laidOutWidth = 0, laidOutHeight = 0;
};

// The private block the core allocates holds only this pointer: the state owns C++ containers.
struct Tx5xxPriv {
  Tx5xxState* state;
};

const char* const kCOLUMNS[kTX5XX_COLUMNS] = {"ID", "Name", "V Type", "A Type", "V Rate", "A Rate", "V Offset",
                                               "A Offset"};

Tx5xxState* _STATE(void* priv) { return priv ? static_cast<Tx5xxPriv*>(priv)->state : nullptr; }
Tx5xxState* _STATE_OF(MtxRouter* r) { return r ? _STATE(r->priv) : nullptr; }

const QVUISERVICES* _UI() { return QV_UI(); }

std::string _HEX(const u8* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += ' ';
    out += char(HEX_NIBBLE2CHAR_UPPER(u8(bytes[i] >> 4)));
    out += char(HEX_NIBBLE2CHAR_UPPER(bytes[i]));
  }
  return out;
}

// ---- the table ----

Tx5xxTransition _CUT() {
  Tx5xxTransition t{};
  QV_PSTR_FROM_C(t.name, "Cut", 63);
  t.videoType = 5;
  t.audioType = 5;
  return t;
}

// The router's name followed by " Transitions".
void _NAME_TRANSITIONS(const MtxRouter* r, Str255 name) {
  std::memcpy(name, r->settings.name, std::min<u8>(r->settings.name[0], 63) + 1u);
  name[0] = std::min<u8>(name[0], 63);
  Str255 suffix;
  QV_PSTR_FROM_C(suffix, " Transitions");
  STR_ADD(name, suffix);
}

// A stored table whose size is not a whole number of records is discarded; an empty one becomes
// the single "Cut".
void _LOAD(Tx5xxState* st) {
  st->table.clear();
  Str255 name;
  _NAME_TRANSITIONS(st->router, name);
  void* whole = nullptr;
  FT_PREFS_READ(nullptr, 0, name, ap.settingsFolder, 2, &whole, nullptr);
  const u32 size = whole ? MEM_GET_SIZE_PTR(whole) : 0;
  if (size % sizeof(Tx5xxTransition) == 0) {
    const auto* bytes = static_cast<const u8*>(whole);
    for (u32 at = 0; at < size; at += sizeof(Tx5xxTransition)) {
      Tx5xxTransition t;
      std::memcpy(&t, bytes + at, sizeof t);
      if (t.name[0] > 63) t.name[0] = 63;
      st->table.push_back(t);
    }
  }
  MEM_DISPOSE_PTR(&whole);
  if (st->table.empty()) st->table.push_back(_CUT());
}

void _SAVE(Tx5xxState* st) {
  Str255 name;
  _NAME_TRANSITIONS(st->router, name);
  FT_PREFS_WRITE(st->table.data(), st->table.size() * sizeof(Tx5xxTransition), name, ap.settingsFolder, 2,
                 nullptr);
}

// The current transition: the first with the current id; when none has it (its row was deleted or
// its id edited away) the first row becomes current. NULL with an empty table.
Tx5xxTransition* _CURRENT(Tx5xxState* st) {
  for (Tx5xxTransition& t : st->table)
    if (t.id == st->currentId) return &t;
  if (st->table.empty()) return nullptr;
  st->currentId = st->table.front().id;
  return &st->table.front();
}

// ---- the window ----

void _WINDOW_ROWS(Tx5xxState* st) {
  const QVUISERVICES* ui = _UI();
  if (!st->window || !ui) return;
  if (st->list && ui->columnListSetCount) ui->columnListSetCount(st->list, u32(st->table.size()));
  else if (ui->rowViewSetup) ui->rowViewSetup(st->window, kTX5XX_LIST, kTX5XX_ROW_HEIGHT, u32(st->table.size()), st->router);
  if (ui->windowRedraw) ui->windowRedraw(st->window);
}

void _LIST_CELL(void* user, u32 row, u16 column, StringPtr text, u8* disabled) {
  if (disabled) *disabled = 0;
  _MTX_TX5XX_CELL_TEXT(static_cast<MtxRouter*>(user), row, column, text);
}

// The list keeps 2 pixels from the window's top and left and 20 from its bottom and right, where
// its scroll bar and the buttons stand.
void _WINDOW_LAYOUT(QVWIND* w, Tx5xxState* st) {
  const QVUISERVICES* ui = _UI();
  i16 width = 0, height = 0;
  if (!ui || !ui->viewSize || !ui->elementSetPos || !ui->viewSize(w, &width, &height)) return;
  if (st && st->laidOutWidth == width && st->laidOutHeight == height) return;
  if (st) st->laidOutWidth = width, st->laidOutHeight = height;
  width = std::max<i16>(width, 200);
  height = std::max<i16>(height, 80);
  const QVRECT list{2, 2, i16(height - 20), i16(width - 20)};
  const QVRECT bar{2, i16(width - 20), i16(height - 20), i16(width - 4)};
  const QVRECT add{i16(height - 18), 2, i16(height - 2), 62};
  const QVRECT del{i16(height - 18), 68, i16(height - 2), 128};
  ui->elementSetPos(w, kTX5XX_LIST, &list, 1);
  ui->elementSetPos(w, kTX5XX_BAR, &bar, 1);
  ui->elementSetPos(w, kTX5XX_ADD, &add, 1);
  ui->elementSetPos(w, kTX5XX_DELETE, &del, 1);
  const QVRECT help{i16(height - 18), 140, i16(height - 2), i16(width - 20)};
  ui->elementSetPos(w, kTX5XX_HELP, &help, 1);
}

void _WINDOW_INIT(QVWIND* w, MtxRouter* r) {
  Tx5xxState* st = _STATE_OF(r);
  const QVUISERVICES* ui = _UI();
  if (!st || !ui || !ui->columnListNew) return;
  static const u16 kWIDTHS[kTX5XX_COLUMNS] = {40, 140, 56, 56, 56, 56, 64, 64};
  st->owner.columns = kTX5XX_COLUMNS;
  for (u16 c = 0; c < kTX5XX_COLUMNS; ++c) {
    QV_PSTR_FROM_C(st->titles[c], kCOLUMNS[c], 33);
    st->owner.titles[c] = st->titles[c];
    st->owner.widths[c] = kWIDTHS[c];
  }
  st->owner.cell = _LIST_CELL;
  st->owner.user = r;
  _WINDOW_LAYOUT(w, st);
  st->list = ui->columnListNew(w, kTX5XX_LIST, kTX5XX_BAR, &st->owner);
  if (ui->windowSetMinSize) ui->windowSetMinSize(w, 300, 120);
}

// One window a router: made at the first opening, reused after a reconnection.
void _WINDOW_SHOW(Tx5xxState* st) {
  const QVUISERVICES* ui = _UI();
  if (!ui) return;
  // a document window with a close box and a size box
  if (!st->window && ui->windowNewStyled)
    st->window = ui->windowNewStyled(kTX5XX_WINDOW, 0x25, _MTX_TX5XX_WINDOW_HOOK, st->router);
  else if (!st->window && ui->windowNew)
    st->window = ui->windowNew(kTX5XX_WINDOW, _MTX_TX5XX_WINDOW_HOOK, st->router);
  if (!st->window) return;
  if (ui->windowSetTitle) {
    Str255 title;
    _NAME_TRANSITIONS(st->router, title);
    ui->windowSetTitle(st->window, title);
  }
  if (ui->windowShow) ui->windowShow(st->window);
}

void _WINDOW_KILL(Tx5xxState* st) {
  const QVUISERVICES* ui = _UI();
  st->list = nullptr;  // the list goes with its window
  if (st->window && ui && ui->windowKill) ui->windowKill(st->window);
  st->window = nullptr;
}

// ---- frames ----

void _SEND_DUE(Tx5xxState* st);

void _TX5XX_DUE(void* refcon) {
  auto* st = static_cast<Tx5xxState*>(refcon);
  if (!st->router->disposing) _SEND_DUE(st);
}

// The oldest frame goes first (the later ones wait behind it), at the first microsecond of its send
// time's frame, which is when QVT_AFTER first holds.
void _ARM(Tx5xxState* st) {
  if (st->frames.empty()) {
    QV_DUE_CANCEL(st->due);
    return;
  }
  if (!st->due) st->due = QV_DUE_NEW(_TX5XX_DUE, st);
  QV_DUE_AT_TIME(st->due, &st->frames.front().due);
}

void _QUEUE(Tx5xxState* st, std::initializer_list<u8> bytes, u64 delay) {
  Tx5xxFrame f;
  QVT_GET(&f.due);
  QVT_ADD_FRAMES(&f.due, u32(std::min<u64>(delay, 0xFFFFFFFFu)));
  f.bytes.push_back(char(0xFF));
  for (u8 b : bytes) f.bytes.push_back(char(b));
  st->frames.push_back(std::move(f));
  _ARM(st);
}

// Writes every frame whose time has come, oldest first; a frame due while the link is down is
// dropped unsent. With nothing due, the keep-alive goes when its time has come.
void _SEND_DUE(Tx5xxState* st) {
  MtxRouter* r = st->router;
  QVT now;
  QVT_GET(&now);
  bool sent = false;
  while (!st->frames.empty() && QVT_AFTER(&now, &st->frames.front().due)) {
    const Tx5xxFrame f = std::move(st->frames.front());
    st->frames.pop_front();
    sent = true;
    if (!CLS_PIPE_IS_OPEN(r->pipe)) continue;
    const std::string where = "[TX5XX] TxD -" + _HEX(reinterpret_cast<const u8*>(f.bytes.data()), f.bytes.size());
    _MTX_DRVR_LOG(r, where.c_str(), 0);
    _MTX_SEND(r, f.bytes);
  }
  if (sent) _ARM(st);
  if (!sent && !QVT_AFTER(&now, &st->keepAlive)) return;
  // Nothing goes on a link that is not open: a write would idle the pipe, which may open it and
  // start the opening's frames from inside this one.
  if (!sent && !CLS_PIPE_IS_OPEN(r->pipe)) return;
  if (!sent) {
    static const u8 kKeepAlive[] = {0xFF, 0x1E};
    _MTX_TXD_BUF(r, kKeepAlive, sizeof kKeepAlive);
  }
  st->keepAlive = now;
  QVT_ADD_SECONDS(&st->keepAlive, kKEEP_ALIVE_SECONDS);
}

void _PRESET(Tx5xxState* st) { _QUEUE(st, {0x2B, 0x01, 0x01}, 0); }

// ---- messages ----

void _OPENED(Tx5xxState* st) {
  _WINDOW_SHOW(st);
  _LOAD(st);
  st->currentId = st->table.front().id;
  st->selected = 0;
  _WINDOW_ROWS(st);
  _QUEUE(st, {0x02}, 0);
  _PRESET(st);
  _SEND_DUE(st);
}

u8 _SET(Tx5xxState* st, u16 source, u16 level) {
  if (level > 2 || source >= 128 * 128) return kMTX_DRV_NEVER;
  // With an empty table the command can never go: the core drops it with a log line instead of
  // holding every later command behind it.
  const Tx5xxTransition* t = _CURRENT(st);
  if (!t) return kMTX_DRV_NEVER;
  _PRESET(st);
  for (u8 side = 1; side <= 2; ++side) {
    if (level != 0 && level != side) continue;
    if (source < 21)
      _QUEUE(st, {u8(side + 10), u8(source)}, 0);
    else
      _QUEUE(st, {u8(side + 10), 0x7F, u8(source / 128), u8(source % 128)}, 0);
  }
  const u64 v = t->videoDelay, a = t->audioDelay;
  const u64 delay = level == 1 ? v : level == 2 ? a : std::min(v, a);
  if (level != 2) {
    _QUEUE(st, {0x04, u8(t->videoType), 0x01}, delay);
    _QUEUE(st, {0x05, u8(t->videoRate), 0x01}, delay);
  }
  if (level != 1) {
    _QUEUE(st, {0x04, u8(t->audioType), 0x02}, delay);
    _QUEUE(st, {0x05, u8(t->audioRate), 0x02}, delay);
  }
  if (level == 0 && a < v) {
    _QUEUE(st, {0x10}, a + kTAKE_FRAMES);
    _QUEUE(st, {0x11}, v + kTAKE_FRAMES);
  } else {
    if (level != 2) _QUEUE(st, {0x11}, v + kTAKE_FRAMES);
    if (level != 1) _QUEUE(st, {0x10}, a + kTAKE_FRAMES);
  }
  _SEND_DUE(st);
  return 1;
}

void _SELECT(Tx5xxState* st, u16 value) {
  std::string text;
  const Tx5xxTransition* found = nullptr;
  for (const Tx5xxTransition& t : st->table)
    if (t.id == value) {
      found = &t;
      break;
    }
  if (found) {
    st->currentId = value;
    text = "ID " + std::to_string(value) + " = " +
           std::string(reinterpret_cast<const char*>(found->name + 1), std::min<u8>(found->name[0], 63));
  } else {
    text = "Unknown ID " + std::to_string(value);
  }
  _MTX_DRVR_LOG(st->router, "[TX5XX] Next Transition", 0, &text);
}

// One frame from the switcher: its acknowledgement 0xFF 0x5E is taken silently, anything else is
// logged (at most 80 bytes), and 0xFF 0x6B 0x01 0x00 asks for the preset again.
void _RECEIVED_FRAME(Tx5xxState* st, const u8* bytes, u32 count) {
  if (count == 2 && bytes[0] == 0xFF && bytes[1] == 0x5E) return;
  const std::string where = "[TX5XX] RxD -" + _HEX(bytes, std::min(count, kRX_LOGGED));
  _MTX_DRVR_LOG(st->router, where.c_str(), 0);
  if (count == 4 && bytes[0] == 0xFF && bytes[1] == 0x6B && bytes[2] == 0x01 && bytes[3] == 0x00) {
    _PRESET(st);
    _SEND_DUE(st);
  }
}

// Bytes read together may hold several frames: each 0xFF begins a new one.
void _RECEIVED(Tx5xxState* st, const u8* bytes, u32 count) {
  if (!bytes) return;
  u32 start = 0;
  for (u32 i = 1; i <= count; ++i) {
    if (i < count && bytes[i] != 0xFF) continue;
    _RECEIVED_FRAME(st, bytes + start, i - start);
    start = i;
  }
}

// The line: 9600 baud, 8N1, no handshake, packets of 50 bytes.
void _LINE(MtxSettings* settings) {
  _MTX_DRVR_SERIAL_LINE(settings, 1, false);
  if (settings->address.kind != kCLS_ADR_SERIAL) return;
  Str32 name;
  const u8 n = std::min<u8>(settings->address.serialName[0], 32);
  std::memcpy(name + 1, settings->address.serialName + 1, n);
  name[0] = n;
  const i32 index = C_INDEX_FROM_NAME(name);
  if (C_CON* con = index >= 0 ? C_CON_FROM_INDEX(u16(index)) : nullptr) {
    con->settings.speed = 9;  // 9600
    con->packetSize = 50;
  }
}

u8 _OPEN(MtxRouter* r, MtxSettings* settings) {
  r->capability = kMTX_CAP_ALL_LEVELS;
  r->openFlags = kMTX_OPEN_PIPE | kMTX_OPEN_BYTES | kMTX_OPEN_QUEUE | kMTX_OPEN_SHARED;
  r->privateSize = sizeof(Tx5xxPriv);
  _LINE(settings);
  return 1;
}

// The state is made when the core first talks to the driver after the open.
Tx5xxState* _MAKE_STATE(MtxRouter* r, void* priv) {
  auto* p = static_cast<Tx5xxPriv*>(priv);
  if (!p) return nullptr;
  if (!p->state) {
    p->state = new (std::nothrow) Tx5xxState;
    if (p->state) p->state->router = r;
  }
  return p->state;
}

}  // namespace

const char* _MTX_TX5XX_COLUMN(u16 column) { return column < kTX5XX_COLUMNS ? kCOLUMNS[column] : nullptr; }

MTX_DRIVER_PROC(_MTX_DRVR_TX5XX) {
  (void)a, (void)b, (void)c;
  if (message == kMTX_DRV_OPEN) return _OPEN(router, settings);
  if (message == kMTX_DRV_DISPOSE) {
    if (Tx5xxState* st = _STATE(priv)) {
      _WINDOW_KILL(st);
      QV_DUE_KILL(&st->due);
      delete st;
      static_cast<Tx5xxPriv*>(priv)->state = nullptr;
    }
    return 1;
  }
  // Closing the pipe at disposal still reports to the driver: no state is made again then.
  Tx5xxState* st = router->disposing ? nullptr : _MAKE_STATE(router, priv);
  if (!st) return 0;
  switch (message) {
    case kMTX_DRV_OPENED: _OPENED(st); return 1;
    case kMTX_DRV_REOPENED:
      // Also told of a break; the table and the opening frames come again once the link is back.
      if (CLS_PIPE_IS_OPEN(router->pipe)) _OPENED(st);
      return 1;
    case kMTX_DRV_IDLE: _SEND_DUE(st); return 1;
    case kMTX_DRV_SET: return _SET(st, a, c);
    case kMTX_DRV_SELECT: _SELECT(st, a); return 0;
    case kMTX_DRV_WAITING: return 1;
    case kMTX_DRV_BYTES: _RECEIVED(st, static_cast<const u8*>(p), q); return 1;
    default: return 0;
  }
}

// ---- the row view ----

const Tx5xxTransition* _MTX_TX5XX_TABLE(MtxRouter* router, u32* count) {
  Tx5xxState* st = _STATE_OF(router);
  if (count) *count = st ? u32(st->table.size()) : 0;
  return st && !st->table.empty() ? st->table.data() : nullptr;
}

i32 _MTX_TX5XX_CURRENT(MtxRouter* router) {
  Tx5xxState* st = _STATE_OF(router);
  const Tx5xxTransition* t = st ? _CURRENT(st) : nullptr;
  return t ? i32(t - st->table.data()) : -1;
}

namespace {
u32* _NUMBER(Tx5xxTransition& t, u16 column) {
  switch (column) {
    case 0: return &t.id;
    case 2: return &t.videoType;
    case 3: return &t.audioType;
    case 4: return &t.videoRate;
    case 5: return &t.audioRate;
    case 6: return &t.videoDelay;
    case 7: return &t.audioDelay;
    default: return nullptr;
  }
}
}  // namespace

void _MTX_TX5XX_CELL_TEXT(MtxRouter* router, u32 row, u16 column, StringPtr text) {
  if (!text) return;
  text[0] = 0;
  Tx5xxState* st = _STATE_OF(router);
  if (!st || row >= st->table.size()) return;
  Tx5xxTransition& t = st->table[row];
  if (column == 1) {
    std::memcpy(text, t.name, std::min<u8>(t.name[0], 63) + 1u);
    text[0] = std::min<u8>(t.name[0], 63);
  } else if (u32* n = _NUMBER(t, column)) {
    QV_PSTR_FROM_C(text, std::to_string(*n).c_str());
  }
}

bool _MTX_TX5XX_CELL_EDIT(MtxRouter* router, u32 row, u16 column, ConstStringPtr text) {
  Tx5xxState* st = _STATE_OF(router);
  if (!st || !text || row >= st->table.size() || column >= kTX5XX_COLUMNS) return false;
  Tx5xxTransition& t = st->table[row];
  if (column == 1) {
    t.name[0] = std::min<u8>(text[0], 63);
    std::memcpy(t.name + 1, text + 1, t.name[0]);
  } else {
    if (text[0] == 0 || text[0] > 3) return false;
    u32 value = 0;
    for (u8 i = 1; i <= text[0]; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + u32(text[i] - '0');
    }
    if (value > kTX5XX_MAX_VALUE) return false;
    // The current transition follows its own row when its id is edited.
    if (column == 0 && _CURRENT(st) == &t) st->currentId = value;
    *_NUMBER(t, column) = value;
  }
  _WINDOW_ROWS(st);
  _SAVE(st);
  return true;
}

u32 _MTX_TX5XX_WINDOW_HOOK(struct QVWIND* w, i16 message, u16 a, u16 b, struct QVELEMENT* e, std::uintptr_t x,
                           void* userData) {
  Tx5xxState* st = _STATE_OF(static_cast<MtxRouter*>(userData));
  const QVUISERVICES* ui = _UI();
  auto standard = [&]() -> u32 { return ui && ui->windHandleStdEvent && w ? ui->windHandleStdEvent(w, message, a, b, e, x) : 0; };
  if (!st) return standard();
  switch (message) {
    case kMSG_INIT:
      _WINDOW_INIT(w, static_cast<MtxRouter*>(userData));
      return 0;
    case kMSG_RESIZED:
    case kMSG_DRAW:
    case kMSG_IDLE:
      // the size the user gave, seen at once or at the window's next pass
      _WINDOW_LAYOUT(w, st);
      return standard();
    case kMSG_CLOSE_BOX:
      // the window lives as long as the table: its close box hides it
      if (ui && ui->windowHide && w) ui->windowHide(w);
      return 1;
    case kQV_COLUMN_LIST_EDITED:
      // the end of an in-place edit: a the column, x the row
      if (b == kTX5XX_LIST && a == st->editColumn && u32(x) == st->editRow)
        _MTX_TX5XX_CELL_EDIT(st->router, st->editRow, st->editColumn, st->editing);
      return standard();
    default:
      break;
  }
  if (message == kMSG_SELECTION && a == kTX5XX_LIST) {
    st->selected = b;
    return 1;
  }
  if (message != kMSG_HIT) return standard();
  // the window layer names the element in b; a recording layer may name it in a
  const u16 element = a ? a : b;
  if (element == kTX5XX_LIST && st->list && ui && ui->columnListClick && ui->columnListSelected) {
    i16 column = -1;
    const i32 click = ui->columnListClick(st->list, &column);
    const u32 row = ui->columnListSelected(st->list);
    if (row != kQV_COLUMN_LIST_NO_ROW) st->selected = row;
    if (click == kQV_COLUMN_LIST_DOUBLE && row < st->table.size() && column >= 0 && column < kTX5XX_COLUMNS &&
        ui->columnListEdit) {
      _MTX_TX5XX_CELL_TEXT(st->router, row, u16(column), st->editing);
      st->editRow = row;
      st->editColumn = u16(column);
      ui->columnListEdit(st->list, row, u16(column), st->editing, column == 1 ? 63 : 3);
    }
    return 1;
  }
  if (element == kTX5XX_ADD) {
    // The current transition is held by id: a new row at the end never changes which it is.
    st->table.push_back(Tx5xxTransition{});
    _WINDOW_ROWS(st);
    return 1;
  }
  if (element == kTX5XX_DELETE) {
    if (st->list && ui && ui->columnListSelected) {
      const u32 row = ui->columnListSelected(st->list);
      if (row != kQV_COLUMN_LIST_NO_ROW) st->selected = row;
    }
    if (st->selected >= st->table.size()) return 1;
    const Tx5xxTransition* current = _CURRENT(st);
    const bool wasCurrent = current == &st->table[st->selected];
    st->table.erase(st->table.begin() + st->selected);
    if (wasCurrent && !st->table.empty()) st->currentId = st->table.front().id;
    if (st->selected >= st->table.size() && st->selected) --st->selected;
    _WINDOW_ROWS(st);
    _SAVE(st);
    return 1;
  }
  return standard();
}
