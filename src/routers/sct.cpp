// The title generator device. Each device keeps a queue of frames that go out one asynchronous
// write at a time: the Horita SCT-50 gets ESC-framed commands (only the newest frame per command
// waits, and a position and its text wait and are replaced as one pair), Scala gets each text bare,
// and the dummy titler only tells its owner. The module's idle hook "Title Gen" runs every device's
// writer; its exit hook disposes what is left at quit.
#include "routers/sct.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/qv_core_error.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "net/cls_pipe.h"
#include "routers/ctl_hook.h"

namespace {

typedef struct SctCommand {
  SctCommand* next;
  SctCommand* prev;
  u8 code;       // the Horita command; 1 for a Scala text
  Str255 frame;  // the bytes to write
} SctCommand;

// The panel of a device while it is open.
typedef struct SctPanel {
  u32 windowClass;      // 'sct5'
  SctDevice* titler;
  struct QVWIND* window;
  SctHook displacedHook;
  void* displacedRefcon;
  u8 killing;           // the module is closing the window itself
} SctPanel;

}  // namespace

struct SctDevice {
  SctDevice* next;
  SctDevice* prev;
  SctSettings settings;
  CLS_PIPE* pipe;       // owned; none for the dummy titler
  SctHook hook;
  void* refcon;
  u8 writing;           // a write is in flight
  SctCommand* queue;    // waiting to be written, oldest first
  SctCommand* spare;    // records for reuse
  SctCommand* current;  // being written
  SctPanel* panel;
};

namespace {

#ifdef TAVIK_TEST_SEAMS
const SctFake* gFake = nullptr;
#define SCT_FAKE(fn, ...) \
  if (gFake && gFake->fn) return gFake->fn(__VA_ARGS__)
// A fake titler has no panel of this module's.
#define SCT_FAKED() (gFake != nullptr)
#else
#define SCT_FAKE(fn, ...)
#define SCT_FAKED() false
#endif

SctDevice* gDevices = nullptr;

constexpr u16 kCMD_POSITION = 26;
constexpr u16 kCMD_TEXT = 27;
constexpr u8 kESC = 27;


void _LIB_IDLE(void*) {
  for (SctDevice* d = gDevices; d;) {
    SctDevice* next = d->next;
    SCT_IDLE(d);
    d = next;
  }
}

void _LIB_KILL(void*) {
  while (gDevices) {
    SctDevice* d = gDevices;
    SCT_DISPOSE(&d);
  }
}

void _PIPE_STATUS(CLS_PIPE*, i16, void*) {}

void _SPARE(SctDevice* d, SctCommand* c) {
  if (c) MEM_LLD_LINK_BEFORE(c, &d->spare);
}

SctCommand* _RECORD(SctDevice* d) {
  if (SctCommand* c = d->spare) {
    MEM_LLD_UNLINK(c, &d->spare);
    return c;
  }
  return static_cast<SctCommand*>(MEM_NEW_PTR(sizeof(SctCommand), kMEM_CLEAR));
}

SctCommand* _WAITING(SctDevice* d, u8 code) {
  for (SctCommand* c = d->queue; c; c = c->next)
    if (c->code == code) return c;
  return nullptr;
}

void _SET_FRAME(SctCommand* c, u8 code, const std::string& frame) {
  c->code = code;
  c->frame[0] = u8(std::min<std::size_t>(frame.size(), 255));
  std::memcpy(c->frame + 1, frame.data(), c->frame[0]);
}

bool _APPEND(SctDevice* d, u8 code, const std::string& frame) {
  SctCommand* c = _RECORD(d);
  if (!c) return false;
  _SET_FRAME(c, code, frame);
  MEM_LLD_LINK_END(c, &d->queue);
  return true;
}

std::string _TWO_DIGITS(u32 n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? std::string(1, '0').append(s) : s;
}

std::string _HORITA_HEAD(const SctDevice* d, u16 code) {
  std::string head(1, char(kESC));
  return (head += _TWO_DIGITS(d->settings.devId)) += _TWO_DIGITS(code);
}

// One Horita command: a waiting frame of the same code is replaced, otherwise a new one waits.
void _HORITA_QUEUE(SctDevice* d, u16 code, const std::string& data) {
  const std::string frame = _HORITA_HEAD(d, code) + data;
  if (SctCommand* c = _WAITING(d, u8(code)))
    _SET_FRAME(c, u8(code), frame);
  else
    _APPEND(d, u8(code), frame);
  SCT_IDLE(d);
}

// A position and its text go as one pair, so that a text never lands at another text's position.
// A pair still waiting for the same position is dropped (its text would be overwritten anyway)
// and the new pair goes to the end: whatever else waits, the last text written at a position is
// the last one asked for there, and the queue holds at most one pair per position.
void _HORITA_PAIR(SctDevice* d, const std::string& position, const std::string& text) {
  const std::string pf = _HORITA_HEAD(d, kCMD_POSITION) + position;
  const std::string tf = _HORITA_HEAD(d, kCMD_TEXT) + text;
  for (SctCommand* p = d->queue; p;) {
    SctCommand* t = p->next;
    const bool samePosition = p->code == kCMD_POSITION && p->frame[0] == pf.size() &&
                              std::memcmp(p->frame + 1, pf.data(), pf.size()) == 0;
    if (!samePosition || !t || t->code != kCMD_TEXT) {
      p = t;
      continue;
    }
    SctCommand* after = t->next;
    MEM_LLD_UNLINK(p, &d->queue);
    MEM_LLD_UNLINK(t, &d->queue);
    _SPARE(d, p);
    _SPARE(d, t);
    p = after;
  }
  _APPEND(d, kCMD_POSITION, pf);
  _APPEND(d, kCMD_TEXT, tf);
  SCT_IDLE(d);
}

// The text as the generator may take it: control bytes and DEL would start commands of their own,
// so they are dropped, and the text is cut so that its frame fits 255 bytes.
std::string _HORITA_TEXT(SctDevice* d, ConstStringPtr text) {
  std::string out;
  for (u32 i = 1; text && i <= text[0]; ++i)
    if (text[i] >= 32 && text[i] != 127) out += char(text[i]);
  const std::size_t room = 255 - _HORITA_HEAD(d, kCMD_TEXT).size();
  if (out.size() > room) {
    out.resize(room);
    Str255 where;
    QV_PSTR_FROM_C(where, "[SCT] Text cut");
    QV_CORE_ERROR(where, 0, d->settings.name);
  }
  return out;
}

void _TELL(SctDevice* d, ConstStringPtr text) {
  static const u8 kEmpty[1] = {0};
  if (d->hook) d->hook(d, kSCT_EVENT_TEXT, text ? text : kEmpty, d->refcon);
}

void _FREE_LIST(SctCommand** list) {
  while (*list) {
    SctCommand* c = *list;
    MEM_LLD_UNLINK(c, list);
    MEM_DISPOSE_PTR(&c);
  }
}

// ---- the panel ----

const QVUISERVICES* _UI() { return QV_UI(); }

constexpr u16 kPANEL_WINDOW = 3250;
constexpr i16 kMSG_CLOSE = 20;

void _PANEL_EVENT(SctDevice* titler, i16 event, ConstStringPtr text, void* refcon) {
  auto* p = static_cast<SctPanel*>(refcon);
  if (!p) return;
  if (p->displacedHook) p->displacedHook(titler, event, text, p->displacedRefcon);
  const QVUISERVICES* ui = _UI();
  if (event == kSCT_EVENT_TEXT && p->window && ui && ui->elementSetTitle &&
      (!ui->windowVisible || ui->windowVisible(p->window)))
    ui->elementSetTitle(p->window, 1, text);
}

void _PANEL_CLOSE(SctPanel* p) {
  SctDevice* d = p->titler;
  if (d) {
    d->hook = p->displacedHook;
    d->refcon = p->displacedRefcon;
    d->panel = nullptr;
  }
  MEM_DISPOSE_PTR(&p);
}

u32 _PANEL_HOOK(struct QVWIND*, i16 message, u16, u16, struct QVELEMENT*, std::uintptr_t, void* userData) {
  auto* p = static_cast<SctPanel*>(userData);
  if (!p || message != kMSG_CLOSE) return 0;
  if (!p->killing) _PANEL_CLOSE(p);
  return 1;
}

// ---- the settings dialog ----

constexpr i16 kPREFS_PANEL = 3251;
constexpr i16 kPREFS_ICON = 3250;

typedef struct SctPrefsDialog {
  SctSettings copy;
} SctPrefsDialog;

// The numeric elements and their ranges.
struct SctField {
  u16 element;
  u16 SctSettings::*field;
  u16 low, high;
  const char* label;
};
const SctField kFIELDS[] = {
    {3, &SctSettings::devId, 0, 100, "DevID"},
    {4, &SctSettings::column, 1, kSCT_COLUMNS, "Hor Pos"},
    {5, &SctSettings::row, 1, kSCT_ROWS, "Ver Pos"},
    {6, &SctSettings::commandDelay, 0, 400, "Cmd Delay"},
};
constexpr u16 kPREFS_MODEL = 1, kPREFS_CONNECTION = 2, kPREFS_ADDRESS = 8;
constexpr i16 kMSG_VALUE = 35;

void _SHOW_ADDRESS(QVWIND* w, const SctSettings& s) {
  const QVUISERVICES* ui = _UI();
  if (!ui || !ui->elementSetTitle) return;
  Str255 t;
  if (s.model == kSCT_DUMMY) QV_PSTR_FROM_C(t, "-");
  else CLS_ADR_TO_STRING(&s.address, t);
  ui->elementSetTitle(w, kPREFS_ADDRESS, t);
}

u32 _PREFS_HOOK(struct QVWIND* window, i16 message, u16 a, u16 b, struct QVELEMENT*, std::uintptr_t x, void* userData) {
  auto* dlg = static_cast<SctPrefsDialog*>(userData);
  const QVUISERVICES* ui = _UI();
  if (!dlg || !ui) return 0;
  SctSettings& s = dlg->copy;
  switch (message) {
    case kPP_MSG_SETUP: {
      const u16 model = std::clamp<u16>(s.model, kSCT_DUMMY, kSCT_SCALA);
      if (ui->popupSetItems) ui->popupSetItems(window, kPREFS_MODEL, 3250, nullptr, nullptr, 0, model);
      else if (ui->elementSetValue) ui->elementSetValue(window, kPREFS_MODEL, model);
      for (const SctField& f : kFIELDS) {
        Str255 label;
        QV_PSTR_FROM_C(label, f.label);
        if (ui->numberFieldInit) ui->numberFieldInit(window, f.element, label, 3, 0, f.low, f.high);
        if (ui->elementSetValue) ui->elementSetValue(window, f.element, std::clamp<u16>(s.*(f.field), f.low, f.high));
        if (ui->focusChainAdd) ui->focusChainAdd(window, f.element);
      }
      if (ui->elementSetState) ui->elementSetState(window, kPREFS_CONNECTION, model != kSCT_DUMMY);
      _SHOW_ADDRESS(window, s);
      return 1;
    }
    case kMSG_VALUE:
      // the model pop-up: an item's number is the model
      if (b == kPREFS_MODEL && a == 1) {
        s.model = u16(std::clamp<std::uintptr_t>(x, kSCT_DUMMY, kSCT_SCALA));
        if (ui->elementSetState) ui->elementSetState(window, kPREFS_CONNECTION, s.model != kSCT_DUMMY);
        _SHOW_ADDRESS(window, s);
      }
      return 0;
    case kPP_MSG_HIT:
      if (a != kPREFS_CONNECTION) return 0;
      {
        Str255 prompt;
        GET_IND_STRING(prompt, 7001, 7);
        if (ui->selectHost) ui->selectHost(&s.address, prompt);
        _SHOW_ADDRESS(window, s);
      }
      return 1;
    case kPP_MSG_ACCEPT:
      // what is typed counts, held to each field's range
      for (const SctField& f : kFIELDS) {
        if (!ui->numberFieldValue) break;
        const f64 v = ui->numberFieldValue(window, f.element);
        s.*(f.field) = !(v >= f.low) ? f.low : v > f.high ? f.high : u16(v);
      }
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// ---- the device ----

void SCT_DEFAULT_PREFS(SctSettings* settings) {
  if (!settings) return;
  settings->model = kSCT_DUMMY;
  CLS_ADR_INIT(&settings->address);
  settings->address.kind = kCLS_ADR_SERIAL;
}

SctDevice* SCT_NEW(ConstStringPtr name, SctSettings* settings, SctHook hook, void* refcon) {
  SCT_FAKE(makeNew, name, settings, hook, refcon);
  if (!settings) return nullptr;
  if (name) {
    const u8 n = std::min<u8>(name[0], 33);
    std::memmove(settings->name + 1, name + 1, n);
    settings->name[0] = n;
  }
  if (settings->name[0] > 33) settings->name[0] = 33;
  if (settings->model == 0) settings->model = kSCT_DUMMY;
  CTL_HOOK_ONCE(_LIB_KILL, kQVHOOK_EXIT_AFTER_UI, "Title Gen");
  CTL_HOOK_ONCE(_LIB_IDLE, kQVHOOK_IDLE, "Title Gen");
  auto* d = static_cast<SctDevice*>(MEM_NEW_PTR(sizeof(SctDevice), kMEM_CLEAR));
  if (!d) return nullptr;
  d->hook = hook;
  d->refcon = refcon;
  d->settings = *settings;
  CLS_ADR_CLAMP(&d->settings.address);
  const u16 model = d->settings.model;
  if (model == kSCT_HORITA || model == kSCT_SCALA) {
    CLS_ADR* a = &d->settings.address;
    if (!CLS_PIPE_NEW(&d->pipe, a->kind, _PIPE_STATUS, d, 0, 0) || !CLS_PIPE_OPEN(d->pipe, a)) {
      if (d->pipe) CLS_PIPE_KILL(d->pipe, &d->pipe);
      MEM_DISPOSE_PTR(&d);
      return nullptr;
    }
    if (model == kSCT_SCALA) d->pipe->flags |= kCLS_PIPE_F_AUTO_RECONNECT;
  }
  MEM_LLD_LINK_BEFORE(d, &gDevices);
  if (model == kSCT_HORITA) {
    for (u16 code : {1, 9, 20, 22, 25}) _HORITA_QUEUE(d, code, "");
    _HORITA_QUEUE(d, 45, "1");
    _HORITA_QUEUE(d, 47, "2");
  }
  return d;
}

u16 SCT_DISPOSE(SctDevice** titler) {
  SCT_FAKE(dispose, titler);
  if (!titler || !*titler) return 0;
  SctDevice* d = *titler;
  SCT_PANEL_DETTACH(d);
  if (d->pipe) CLS_PIPE_KILL(d->pipe, &d->pipe);
  MEM_LLD_UNLINK(d, &gDevices);
  _FREE_LIST(&d->queue);
  _FREE_LIST(&d->spare);
  MEM_DISPOSE_PTR(&d->current);
  MEM_DISPOSE_PTR(&d);
  *titler = nullptr;
  return 1;
}

i16 SCT_IDLE(SctDevice* d) {
  SCT_FAKE(idle, d);
  if (!d || !d->pipe) return 0;
  CLS_PIPE_IDLE(d->pipe);
  if (d->writing && CLS_PIPE_IS_WRITE_DONE(d->pipe)) {
    d->writing = 0;
    _SPARE(d, d->current);
    d->current = nullptr;
  }
  if (d->writing || !d->queue) return 0;
  SctCommand* c = d->queue;
  MEM_LLD_UNLINK(c, &d->queue);
  u16 length = c->frame[0];
  if (length && CLS_PIPE_WRITE(d->pipe, c->frame + 1, &length)) {
    d->current = c;
    d->writing = 1;
  } else {
    _SPARE(d, c);  // the pipe did not take it: the frame is dropped
  }
  return 0;
}

u16 SCT_GET_INFO(SctDevice* d, SctInfo* info) {
  SCT_FAKE(getInfo, d, info);
  if (!d || !info) return 0;
  static const char* const kModels[] = {"Dummy Titler", "Horita SCT-50", "Scala Driver"};
  const u16 model = d->settings.model;
  QV_PSTR_FROM_C(info->description, kModels[model >= kSCT_DUMMY && model <= kSCT_SCALA ? model - 1 : 0], 63);
  if (d->pipe) {
    Str255 t;
    CLS_ADR_TO_STRING(&d->settings.address, t);
    info->connection[0] = std::min<u8>(t[0], 63);
    std::memcpy(info->connection + 1, t + 1, info->connection[0]);
  } else {
    QV_PSTR_FROM_C(info->connection, "-", 63);
  }
  info->capability = 128;
  info->commandDelay = SMPTE_FRAMES2TIME(d->settings.commandDelay);
  return 1;
}

bool SCT_SET_TEXT(SctDevice* d, ConstStringPtr text, u16 column, u16 row) {
  SCT_FAKE(setText, d, text, column, row);
  if (!d) return false;
  if (column == 0) column = d->settings.column;
  if (row == 0) row = d->settings.row;
  if (d->pipe && d->settings.model == kSCT_SCALA) {
    const std::string bare = text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : "";
    if (!bare.empty() && _APPEND(d, 1, bare)) SCT_IDLE(d);
  } else if (d->pipe && d->settings.model == kSCT_HORITA) {
    if (column < 1 || column > kSCT_COLUMNS || row < 1 || row > kSCT_ROWS) return false;
    std::string position = std::to_string((row - 1) * kSCT_COLUMNS + column);
    position.insert(0, 3 - position.size(), '0');
    _HORITA_PAIR(d, position, _HORITA_TEXT(d, text));
  }
  _TELL(d, text);
  return true;
}

bool SCT_PREFS(SctSettings* settings) {
  SCT_FAKE(prefs, settings);
  if (!settings) return false;
  Str255 title;
  QV_PSTR_FROM_C(title, "SCT Settings:");
  PPDIALOG* dialog = PP_INIT(0, 0, title);
  if (!dialog) return false;
  SctPrefsDialog dlg{*settings};
  QV_PSTR_FROM_C(title, "Main");
  bool confirmed = PP_ADD_PANEL(dialog, title, kPREFS_PANEL, kPREFS_ICON, _PREFS_HOOK, &dlg, FOURCC("sct5")) &&
                   PP_HANDLE_PANEL(dialog) == 1;
  PP_KILL(dialog);
  if (confirmed) *settings = dlg.copy;
  return confirmed;
}

void* SCT_PANEL_ATTACH(SctDevice* d) {
  if (SCT_FAKED()) return nullptr;
  const QVUISERVICES* ui = _UI();
  if (!d || d->panel || !ui || !ui->windowNew) return d ? (d->panel ? d->panel->window : nullptr) : nullptr;
  auto* p = static_cast<SctPanel*>(MEM_NEW_PTR(sizeof(SctPanel), kMEM_CLEAR));
  if (!p) return nullptr;
  p->windowClass = FOURCC("sct5");
  p->titler = d;
  p->window = ui->windowNew(kPANEL_WINDOW, _PANEL_HOOK, p);
  if (!p->window) {
    MEM_DISPOSE_PTR(&p);
    return nullptr;
  }
  if (ui->windowSetTitle) ui->windowSetTitle(p->window, d->settings.name);
  p->displacedHook = d->hook;
  p->displacedRefcon = d->refcon;
  d->hook = _PANEL_EVENT;
  d->refcon = p;
  d->panel = p;
  if (ui->windowShow) ui->windowShow(p->window);
  return p->window;
}

void SCT_PANEL_DETTACH(SctDevice* d) {
  if (SCT_FAKED() || !d || !d->panel) return;
  SctPanel* p = d->panel;
  p->killing = 1;
  const QVUISERVICES* ui = _UI();
  if (p->window && ui && ui->windowKill) ui->windowKill(p->window);
  _PANEL_CLOSE(p);
}

#ifdef TAVIK_TEST_SEAMS
void SCT_TEST_FAKE(const SctFake* fake) { gFake = fake; }
#endif
