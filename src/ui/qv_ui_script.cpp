// Scripted input: the script's lines are kept as text and taken one per frame. Input goes into the
// window system's queue exactly as a presenter would put it there, so the program's own event loop
// dispatches it; a snapshot composes the desktop as the window system holds it.
#include "ui/qv_ui_script.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_menu.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kMAX_WAIT = 100000;
constexpr std::size_t kMAX_LINE = 1024;

struct Line {
  std::size_t number;       // 1-based, in the file
  std::string text;
};

// A drag under way: pressed at `from`, one step a frame towards `to`, released the frame after
// the last step. The button is held for tracking loops in between (OS_INPUT_HOLD).
struct Drag {
  bool on = false;
  OS_POINT from{}, to{};
  u32 modifiers = 0;
  u32 steps = 1;            // moves from the press point to the release point
  u32 step = 0;             // moves made
};

struct Script {
  std::vector<Line> lines;  // the commands: no blank lines or comments
  std::size_t next = 0;
  u32 wait = 0;             // frames still to let pass
  std::string folder;       // where snapshots go
  Drag drag;
};

Script& _S() {
  static Script s;
  return s;
}

void _REPORT(std::size_t number, const std::string& what) {
  const std::string text = "line " + std::to_string(number) + ": " + what;
  QV_CORE_ERROR_C("[UI Script]", 0, text.c_str());
}

// Words separated by blanks; a word that starts with a double quote runs to the next one.
bool _SPLIT(const std::string& line, std::vector<std::string>* words, std::string* error) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        *error = "a quoted title is not closed";
        return false;
      }
      words->push_back(line.substr(i, end + 1 - i));
      i = end + 1;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    words->push_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

// A decimal number in [low, high]: optional sign, digits only.
bool _NUMBER(const std::string& word, long low, long high, long* out) {
  if (word.empty() || word.size() > 7) return false;
  std::size_t i = (word[0] == '-' || word[0] == '+') ? 1 : 0;
  if (i == word.size()) return false;
  long v = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    v = v * 10 + (word[i] - '0');
  }
  if (word[0] == '-') v = -v;
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

bool _MODIFIERS(const std::string& word, u32* out) {
  long n = 0;
  if (_NUMBER(word, 0, 0xFFFF, &n)) {
    *out = u32(n);
    return true;
  }
  static const struct {
    const char* name;
    u32 bit;
  } kNames[] = {{"shift", kOSMOD_SHIFT},     {"command", kOSMOD_COMMAND}, {"cmd", kOSMOD_COMMAND},
                {"option", kOSMOD_OPTION},   {"alt", kOSMOD_OPTION},      {"control", kOSMOD_CONTROL},
                {"ctrl", kOSMOD_CONTROL},    {"caps", kOSMOD_CAPSLOCK}};
  u32 word32 = 0;
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t end = word.find('+', start);
    if (end == std::string::npos) end = word.size();
    const std::string part = word.substr(start, end - start);
    bool known = false;
    for (const auto& k : kNames)
      if (part == k.name) {
        word32 |= k.bit;
        known = true;
      }
    if (!known) return false;
    start = end + 1;
  }
  *out = word32;
  return true;
}

void _CLICK(OS_POINT where, u32 modifiers) {
  // A press starts afresh: a release sample an earlier click left unread (a menu answered from
  // its script polls none) would end this press's tracking at the old point.
  OS_INPUT_SCRIPT_CLEAR();
  OS_INPUT_MOUSE_DOWN(where, modifiers);
  OS_INPUT_MOUSE_UP(where, modifiers);
}

// The point to press on a window found by its title: the centre of its close or zoom box, or of
// its title bar.
bool _TITLED_POINT(const std::string& title, const std::string& part, OS_POINT* out, std::string* error) {
  OS_WINDOW* found = nullptr;
  for (OS_WINDOW* w : OS_WIN_LIST())
    if (w->visible && w->title == title) {
      found = w;
      break;
    }
  if (!found) {
    *error = "no visible window is titled \"" + title + "\"";
    return false;
  }
  OS_RECT r{};
  if (part == "close") {
    r = OS_WIN_PART_RECT(found, kOS_PART_CLOSE);
  } else if (part == "zoom") {
    r = OS_WIN_PART_RECT(found, found->zoomed ? kOS_PART_ZOOM_IN : kOS_PART_ZOOM_OUT);
  } else if (part == "title") {
    const OS_RECT s = OS_WIN_STRUCTURE(found);
    r = OS_RECT{s.top, s.left, found->content.top, s.right};
  } else {
    *error = "a window part is close, zoom or title, not \"" + part + "\"";
    return false;
  }
  if (r.bottom <= r.top || r.right <= r.left) {
    *error = "the window \"" + title + "\" has no " + part + " part";
    return false;
  }
  *out = OS_POINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  return true;
}

// The centre of element n of the frontmost visible window with that title, in global coordinates.
// The pages of a pane set share their window's view and title: the first of them (in the window
// list) that has an element of that number is taken.
bool _ELEMENT_POINT(const std::string& title, long n, OS_POINT* out, std::string* error, QVELEMENT** found = nullptr) {
  for (OS_WINDOW* ow : OS_WIN_LIST()) {
    if (!ow->visible || ow->title != title) continue;
    bool any = false;
    for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next) {
      if (!w->view || w->view->window != ow) continue;
      any = true;
      QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(n));
      if (!e) continue;
      const QVPOINT local{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
      QVPOINT global{};
      QV_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, &local, &global);
      *out = OS_POINT{global.v, global.h};
      if (found) *found = e;
      return true;
    }
    if (any) {
      *error = "the window \"" + title + "\" has no element " + std::to_string(n);
      return false;
    }
  }
  *error = "no visible window is titled \"" + title + "\"";
  return false;
}

constexpr long kDRAG_STEP = 8;     // pixels a frame along the longer axis
constexpr long kDRAG_MAX_STEPS = 100;

// The press of a drag; its steps and the release come in the frames after it.
void _DRAG_PRESS(OS_POINT from, OS_POINT to, u32 modifiers) {
  Drag& d = _S().drag;
  const long longer = std::max(std::labs(long(to.v) - from.v), std::labs(long(to.h) - from.h));
  d = Drag{true, from, to, modifiers, u32(std::clamp((longer + kDRAG_STEP - 1) / kDRAG_STEP, 1L, kDRAG_MAX_STEPS)), 0};
  // a press starts afresh, as on a display: samples nobody took are dropped
  OS_INPUT_SCRIPT_CLEAR();
  OS_INPUT_HOLD(true);
  OS_INPUT_MOUSE_DOWN(from, modifiers);
}

// One frame of a drag: the next move with the button held, or the release after the last one.
void _DRAG_FRAME() {
  Drag& d = _S().drag;
  if (d.step < d.steps) {
    ++d.step;
    const OS_POINT p{i16(d.from.v + (long(d.to.v) - d.from.v) * long(d.step) / long(d.steps)),
                     i16(d.from.h + (long(d.to.h) - d.from.h) * long(d.step) / long(d.steps))};
    OS_INPUT_HOLD(true);
    const OS_MOUSE_SAMPLE sample{p, true, 1};
    OS_INPUT_SCRIPT(&sample, 1);
    OS_INPUT_MOUSE_MOVED(p);
    return;
  }
  // A tracking loop that fell behind goes straight to the release point.
  OS_INPUT_SCRIPT_CLEAR();
  OS_INPUT_HOLD(false);
  OS_INPUT_MOUSE_UP(d.to, d.modifiers);
  d = Drag{};
}

// A drag cut short by another script or the end: the button comes up where the drag was going
// (`release`), or, at the end, no more input is made.
void _DRAG_CANCEL(bool release) {
  if (!_S().drag.on) return;
  OS_INPUT_SCRIPT_CLEAR();
  OS_INPUT_HOLD(false);
  if (release) OS_INPUT_MOUSE_UP(_S().drag.to, _S().drag.modifiers);
  _S().drag = Drag{};
}

// A click on a menu's title in the menu bar, answered with an item given by number or by its text.
bool _MENU(const std::vector<std::string>& w, std::string* error) {
  long id = 0, item = 0;
  if (w.size() != 3 || !_NUMBER(w[1], -32768, 32767, &id)) {
    *error = "menu takes a menu id and an item number or \"TEXT\"";
    return false;
  }
  // The menus are set up as the click on the title will set them up (the window menu lists the
  // windows there is now), so an item is found by the text it will show.
  _QV_CORE_DISPATCH_MENU_SETUP();
  OS_MENU* menu = OS_MENU_FIND(i16(id));
  OS_POINT title{};
  if (!menu || !OS_MENUBAR_TITLE_POINT(i16(id), &title)) {
    *error = "the menu bar has no menu " + std::to_string(id);
    return false;
  }
  if (w[2].front() == '"') {
    const std::string text = w[2].substr(1, w[2].size() - 2);
    for (std::size_t i = 0; i < menu->items.size() && !item; ++i)
      if (menu->items[i].text == text) item = long(i + 1);
  } else if (!_NUMBER(w[2], 1, long(menu->items.size()), &item)) {
    item = 0;
  }
  if (!item) {
    *error = "menu " + std::to_string(id) + " has no item " + w[2];
    return false;
  }
  OS_MENU_SCRIPT(u32(u16(id)) << 16 | u32(item));
  _CLICK(title, 0);
  return true;
}

// Runs one line; false with the reason when it cannot be carried out.
bool _RUN(const std::string& line, std::string* error) {
  std::vector<std::string> w;
  if (!_SPLIT(line, &w, error)) return false;
  if (w.empty()) return true;
  const std::string& verb = w[0];
  u32 modifiers = 0;
  long a = 0, b = 0;
  if (verb == "wait") {
    if (w.size() != 2 || !_NUMBER(w[1], 0, kMAX_WAIT, &a)) {
      *error = "wait takes a frame count from 0 to 100000";
      return false;
    }
    _S().wait = u32(a);
    return true;
  }
  if (verb == "click") {
    if (w.size() >= 2 && w[1].front() == '"') {
      OS_POINT p{};
      if (w.size() != 3) {
        *error = "click \"TITLE\" takes one part: close, zoom, title or an element number";
        return false;
      }
      const std::string title = w[1].substr(1, w[1].size() - 2);
      if (_NUMBER(w[2], 1, 65535, &a)) {
        if (!_ELEMENT_POINT(title, a, &p, error)) return false;
      } else if (!_TITLED_POINT(title, w[2], &p, error)) {
        return false;
      }
      _CLICK(p, 0);
      return true;
    }
    if (w.size() < 3 || w.size() > 4 || !_NUMBER(w[1], -32768, 32767, &a) || !_NUMBER(w[2], -32768, 32767, &b) ||
        (w.size() == 4 && !_MODIFIERS(w[3], &modifiers))) {
      *error = "click takes V H [MODS] or \"TITLE\" close|zoom|title";
      return false;
    }
    _CLICK(OS_POINT{i16(a), i16(b)}, modifiers);
    return true;
  }
  if (verb == "pick") {
    // A press on a pop-up whose menu answers with the item, as the user picks it there.
    OS_POINT p{};
    QVELEMENT* e = nullptr;
    if (w.size() != 4 || w[1].front() != '"' || !_NUMBER(w[2], 1, 65535, &a) || !_NUMBER(w[3], 1, 32767, &b)) {
      *error = "pick takes \"TITLE\" N ITEM";
      return false;
    }
    if (!_ELEMENT_POINT(w[1].substr(1, w[1].size() - 2), a, &p, error, &e)) return false;
    if (!e->menu) {
      *error = "element " + std::to_string(a) + " has no menu";
      return false;
    }
    OS_MENU_SCRIPT(u32(u16(QV_MENU_GET_ID(e->menu))) << 16 | u32(b));
    _CLICK(p, 0);
    return true;
  }
  if (verb == "drag") {
    long v2 = 0, h2 = 0;
    if (w.size() < 5 || w.size() > 6 || !_NUMBER(w[1], -32768, 32767, &a) || !_NUMBER(w[2], -32768, 32767, &b) ||
        !_NUMBER(w[3], -32768, 32767, &v2) || !_NUMBER(w[4], -32768, 32767, &h2) ||
        (w.size() == 6 && !_MODIFIERS(w[5], &modifiers))) {
      *error = "drag takes V H V2 H2 [MODS]";
      return false;
    }
    _DRAG_PRESS(OS_POINT{i16(a), i16(b)}, OS_POINT{i16(v2), i16(h2)}, modifiers);
    return true;
  }
  if (verb == "key") {
    if (w.size() < 2 || w.size() > 3 || !_NUMBER(w[1], 0, 255, &a) ||
        (w.size() == 3 && !_MODIFIERS(w[2], &modifiers))) {
      *error = "key takes a character code from 0 to 255 and [MODS]";
      return false;
    }
    OS_INPUT_KEY(u8(a), 0, modifiers, 1);
    OS_INPUT_KEY(u8(a), 0, modifiers, 3);
    return true;
  }
  if (verb == "menu") return _MENU(w, error);
  if (verb == "snap") {
    if (w.size() != 2) {
      *error = "snap takes one name";
      return false;
    }
    if (!QV_UI_SCRIPT_SNAP(_S().folder, w[1])) {
      *error = "the snapshot \"" + w[1] + "\" could not be written";
      return false;
    }
    return true;
  }
  *error = "unknown command \"" + verb + "\"";
  return false;
}

// Titles are code-page bytes; the listing is UTF-8.
std::string _QUOTED(const u8* p, std::size_t n) {
  std::string q(1, '"');
  return (q += OS_TEXT_TO_UTF8(p, n)) += '"';
}

const char* _LAYER_NAME(QVVIEW* view) {
  const struct {
    QVVIEW*** table;
    u16* count;
    const char* name;
  } kLayers[] = {{&gVIEW_BCK, &gNUM_VIEW_BCK, "background"}, {&gVIEW_DOC, &gNUM_VIEW_DOC, "document"},
                 {&gVIEW_PAL, &gNUM_VIEW_PAL, "palette"},    {&gVIEW_TBR, &gNUM_VIEW_TBR, "toolbar"},
                 {&gVIEW_DLG, &gNUM_VIEW_DLG, "dialog"},     {&gVIEW_FRT, &gNUM_VIEW_FRT, "front"}};
  for (const auto& l : kLayers)
    for (u16 i = 0; *l.table && i < *l.count; ++i)
      if ((*l.table)[i] == view) return l.name;
  return "none";
}

bool _PLAIN_NAME(const std::string& name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

}  // namespace

bool QV_UI_SCRIPT_START(const char* path) {
  if (!path) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    QV_CORE_ERROR_C("[UI Script]", 0, (std::string("cannot read ") + path).c_str());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::string folder = path;
  const std::size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash ? slash : 1);
  QV_UI_SCRIPT_START_TEXT(s.data(), s.size(), folder);
  return true;
}

void QV_UI_SCRIPT_START_TEXT(const char* text, std::size_t size, const std::string& folder) {
  _DRAG_CANCEL(true);
  Script& s = _S();
  s = Script{};
  s.folder = folder;
  std::string line;
  std::size_t number = 1;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\n') {
      const std::size_t first = line.find_first_not_of(" \t\r");
      if (first != std::string::npos && line[first] != '#') s.lines.push_back(Line{number, line});
      line.clear();
      ++number;
    } else if (line.size() < kMAX_LINE) {
      line.push_back(text[i]);
    }
  }
}

void QV_UI_SCRIPT_IDLE() {
  Script& s = _S();
  if (s.drag.on) {
    _DRAG_FRAME();
    return;
  }
  if (s.wait) {
    --s.wait;
    return;
  }
  if (s.next >= s.lines.size()) return;
  const Line line = s.lines[s.next++];
  std::string error;
  if (!_RUN(line.text, &error)) _REPORT(line.number, error);
}

bool QV_UI_SCRIPT_RUNNING() { return _S().drag.on || _S().wait || _S().next < _S().lines.size(); }

void QV_UI_SCRIPT_KILL() {
  _DRAG_CANCEL(false);
  _S() = Script{};
}

static QV_UI_SCRIPT_CELLS_PROC gCells = nullptr;
static QV_UI_SCRIPT_CELL_PROC gCell = nullptr;

static void _DESCRIBE_ROWS(std::ostringstream& out, QVELEMENT* e) {
  u32 rows = 0;
  u16 columns = 0;
  if (!gCells || !gCell || !gCells(e, &rows, &columns)) return;
  for (u32 row = 0; row < rows && row < kQV_UI_SCRIPT_MAX_ROWS; ++row) {
    out << "    row " << row;
    for (u16 c = 0; c < columns; ++c) {
      Str255 text{};
      gCell(e, row, c, text);
      out << ' ' << _QUOTED(text + 1, text[0]);
    }
    out << '\n';
  }
}

std::string QV_UI_SCRIPT_DESCRIBE() {
  std::ostringstream out;
  for (QVWIND* w = QV_WIND_GET_LIST_HEADER(); w; w = w->next) {
    QVVIEW* v = w->view;
    char cls[16];
    std::snprintf(cls, sizeof cls, "0x%08X", unsigned(w->classId));
    out << "window class=" << cls << " dlog=" << (v ? v->dlogId : 0);
    out << " title=" << (v ? _QUOTED(v->title + 1, v->title[0]) : std::string("\"\""));
    out << " layer=" << (v ? _LAYER_NAME(v) : "none");
    const OS_RECT r = v && v->window ? v->window->content : OS_RECT{};
    out << " rect=" << r.top << ' ' << r.left << ' ' << r.bottom << ' ' << r.right;
    out << " visible=" << (v && v->visible ? 1 : 0) << " hilited=" << (v && v->hilited ? 1 : 0) << '\n';
    std::vector<QVELEMENT*> elements;
    for (QVELEMENT* e = w->elements; e; e = e->next) elements.push_back(e);
    std::sort(elements.begin(), elements.end(), [](QVELEMENT* x, QVELEMENT* y) { return x->index < y->index; });
    for (QVELEMENT* e : elements) {
      out << "  element index=" << e->index << " kind=" << e->kind << " value=" << e->value
          << " title=" << _QUOTED(e->title + 1, e->title[0]) << " rect=" << e->rect.top << ' ' << e->rect.left
          << ' ' << e->rect.bottom << ' ' << e->rect.right << '\n';
      _DESCRIBE_ROWS(out, e);
    }
  }
  return out.str();
}

void QV_UI_SCRIPT_SET_CELLS(QV_UI_SCRIPT_CELLS_PROC cells, QV_UI_SCRIPT_CELL_PROC cell) {
  gCells = cells;
  gCell = cell;
}

bool QV_UI_SCRIPT_SNAP(const std::string& folder, const std::string& name) {
  if (!_PLAIN_NAME(name)) return false;
  const OS_SURFACE* s = OS_WIN_COMPOSE();
  if (!s) return false;
  OS_IMAGE image;
  image.width = s->width;
  image.height = s->height;
  image.argb.reserve(std::size_t(s->width) * std::size_t(s->height));
  for (int y = 0; y < s->height; ++y)
    for (int x = 0; x < s->width; ++x) {
      OS_RGB c{};
      OS_SURF_GET_RGB(s, x, y, &c);
      image.argb.push_back(0xFF000000u | (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | u32(c.blue >> 8));
    }
  // Each file appears whole under its name, the picture first, so that a reader waiting for the
  // listing finds both complete.
  const std::string base = folder + "/" + name;
  if (!OS_PNG_WRITE(base + ".png.part", image) || std::rename((base + ".png.part").c_str(), (base + ".png").c_str())) {
    std::remove((base + ".png.part").c_str());
    return false;
  }
  {
    std::ofstream txt(base + ".txt.part", std::ios::binary | std::ios::trunc);
    txt << QV_UI_SCRIPT_DESCRIBE();
    txt.close();
    if (!txt) {
      std::remove((base + ".txt.part").c_str());
      return false;
    }
  }
  return std::rename((base + ".txt.part").c_str(), (base + ".txt").c_str()) == 0;
}
