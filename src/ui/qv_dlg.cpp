// Modal dialogs: running one, ending one, and answering those nobody can see.
#include "ui/qv_dlg.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "framework/ft_prefs.h"
#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "platform/os_present.h"
#include "framework/tools.h"
#include "platform/os_folders.h"
#include "platform/os_text.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

// Runs a dialog in a nested event loop that lasts while the window carries the modal flag.
// QV_DLG_HANDLE sets the flag and QV_DLG_DONE clears it, for instance from a hook called inside
// the loop; the result passes through one global, so a later dialog overwrites it. After a turn of
// events a registered procedure is asked first; otherwise a presenter, an attached display or a
// running script makes the loop wait, and failing these the answers list picks an element to hit.
u16 gDLGRESULT = 0;

namespace {

constexpr u32 kDialogLayer = 0x10;
// A Pascal string: the first byte is the length, 0x12 for the 18 characters that follow.
const u8 kAnswersFile[] = "\x12" "Dialog Answers.txt";

// Answered the same way on every machine: a returning master asks whether to become the slave
// (the standard question dialog, whose item 1 is yes).
const QVDLGANSWER kBuiltIn[] = {
    {2004, 1, true, "Slave is Running as Master, Switch to Slave Mode?"},
};

u8 gPresenter = 0;
u8 (*gScriptRunning)() = nullptr;
struct Modal {
  QVDLGMODALPROC proc;
  void* refcon;
};
std::map<u16, Modal> gModal;

void Log(const std::string& line) { QV_CORE_MESSAGE_C(line.c_str(), 0, nullptr, nullptr, 0, 1); }

bool Space(u8 c) { return c == ' ' || c == '\t' || c == '\r'; }

// A decimal number of at most five digits up to 65535.
bool Number(const u8*& p, const u8* end, u16* out) {
  // 65535 passes and 65536 fails; leading zeros count as digits, so 000001 fails as well.
  u32 v = 0;
  int digits = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + u32(*p++ - '0');
    if (++digits > 5 || v > 0xFFFF) return false;
  }
  if (!digits) return false;
  *out = u16(v);
  return true;
}

// UTF-8 sequences become code-page characters; bytes of no sequence stay as they are.
std::string ToCodePage(const u8* p, const u8* end) {
  std::string out;
  while (p < end) {
    const u8 c = *p;
    // Counts the continuation bytes a lead byte announces, such as 1 for C3 and 2 for E2.
    int n = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (c < 0x80 || n == 0 || end - p <= n) {
      out.push_back(char(c));
      ++p;
      continue;
    }
    // The mask strips the length bits of the lead byte. For C3 A9 (all in hex), C3 & 1F is 3, and
    // 3 << 6 | 29 gives E9.
    u32 cp = c & (0x3F >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      if ((p[k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    const int mapped = ok ? OS_TEXT_FROM_UNICODE(cp) : -1;
    if (mapped < 0) {
      // Passes just the lead byte through; the bytes after it are looked at afresh, so a broken
      // sequence loses nothing.
      out.push_back(char(c));
      ++p;
      continue;
    }
    out.push_back(char(mapped));
    p += n + 1;
  }
  return out;
}

bool ParseLine(const u8* p, const u8* end, QVDLGANSWER* a) {
  while (p < end && Space(*p)) ++p;
  // The id needs a blank after it: `2004` alone is refused, `2004 0` is a cancel.
  if (!Number(p, end, &a->dlogId) || p == end || !Space(*p)) return false;
  while (p < end && Space(*p)) ++p;
  if (!Number(p, end, &a->element)) return false;
  while (p < end && Space(*p)) ++p;
  a->hasText = false;
  a->text.clear();
  if (p == end) return true;
  if (*p != '"') return false;
  const u8* start = ++p;
  while (p < end && *p != '"') ++p;
  if (p == end) return false;
  const std::string text = ToCodePage(start, p);
  // Measured after conversion, since titles and field texts are Pascal strings of at most 255
  // bytes and a longer text could not match.
  if (text.size() > 255) return false;
  a->hasText = true;
  a->text = text;
  for (++p; p < end; ++p)
    if (!Space(*p)) return false;
  return true;
}

// The dialog's first static text (labels and text fields, lowest index first): a label's title, a
// text field's text (the standard alerts show their message in one).
bool ElementText(QVELEMENT* e, std::string* out) {
  if (e->kind == kQVELEM_TEXTFIELD && e->controlState) {
    Str255 text{};
    QV_ELEMENT_GETVAL_BY_TYPE(e->window, e->index, kQVVAL_PSTR, text);
    if (text[0]) {
      out->assign(reinterpret_cast<const char*>(text + 1), text[0]);
      return true;
    }
  }
  if (!e->title[0]) return false;
  out->assign(reinterpret_cast<const char*>(e->title + 1), e->title[0]);
  return true;
}

bool FirstText(QVWIND* w, std::string* out) {
  QVELEMENT* best = nullptr;
  std::string text;
  for (QVELEMENT* e = w->elements; e; e = e->next) {
    if (e->kind != kQVELEM_LABEL && e->kind != kQVELEM_TEXTFIELD) continue;
    std::string t;
    // The element list need not be in index order, so the whole list is walked; an element with no
    // text does not count as first.
    if ((!best || e->index < best->index) && ElementText(e, &t)) {
      best = e;
      text = t;
    }
  }
  if (!best) return false;
  *out = text;
  return true;
}

std::vector<QVDLGANSWER> ReadAnswers() {
  std::vector<QVDLGANSWER> answers;
  void* whole = nullptr;
  FT_PREFS_READ_EX(nullptr, 0, kAnswersFile, ap.settingsFolder, 2, &whole, nullptr, 1);
  if (whole) {
    std::vector<u32> bad;
    QV_DLG_PARSE_ANSWERS(static_cast<const u8*>(whole), MEM_GET_SIZE_PTR(whole), &answers, &bad);
    for (u32 line : bad) Log("[UI] Dialog Answers.txt line " + std::to_string(line) + " skipped: not an answer");
    MEM_DISPOSE_PTR(&whole);
  }
  // The built-in entries go last because Find takes the first match, so a line in the file with
  // the same id and text wins. A line for 2004 without a text does not replace the built-in one
  // when its question is shown.
  answers.insert(answers.end(), std::begin(kBuiltIn), std::end(kBuiltIn));
  return answers;
}

// An entry whose text matches the dialog's first static text wins over one without a text.
const QVDLGANSWER* Find(const std::vector<QVDLGANSWER>& answers, QVWIND* w, u16 id) {
  std::string first;
  const bool hasFirst = FirstText(w, &first);
  const QVDLGANSWER* plain = nullptr;
  for (const QVDLGANSWER& a : answers) {
    if (a.dlogId != id) continue;
    if (a.hasText) {
      if (hasFirst && a.text == first) return &a;
    } else if (!plain) {
      plain = &a;
    }
  }
  return plain;
}

u16 DialogId(const QVWIND* w) { return w->view ? w->view->dlogId : 0; }

void Answer(QVWIND* w) {
  const u16 id = DialogId(w);
  // Read again for every dialog, so a changed file counts from the next one on.
  const std::vector<QVDLGANSWER> answers = ReadAnswers();
  const QVDLGANSWER* a = Find(answers, w, id);
  // An element number the dialog does not have falls through to cancelling.
  const QVELEMENT* hit = a && a->element ? QV_ELEMENT_FIND_BY_INDEX(w->elements, a->element) : nullptr;
  if (hit) {
    Log("[UI] dialog " + std::to_string(id) + " answered " + std::to_string(a->element) + ": no display");
    QV_WIND_HIT_ELEMENT(w, i16(a->element));
  } else {
    Log("[UI] dialog " + std::to_string(id) + " cancelled: no display");
    if (QVELEMENT* c = QV_ELEMENT_FIND_CANCEL(w->elements)) QV_WIND_HIT_ELEMENT(w, i16(c->index));
    else QV_DLG_DONE(w, 0);
  }
}

// Existence is tested first, as a hook may have killed the window and its flags could not be read
// then.
bool StillModal(const QVWIND* w) { return QV_WIND_EXISTS(w) && (w->flags & kQVWIND_MODAL); }

}  // namespace

// ---- dialogs ----

u8 QV_DLG_DO(u16 dlogId, u32 viewStyle, QVWINDHOOK hook, void* userData) {
  if (ap.flags & kAP_NO_UI) {
    Log("[UI] dialog " + std::to_string(dlogId) + " cancelled: no display");
    return 0;
  }
  QVWIND* w = QV_WIND_NEW_EXT(dlogId, viewStyle | kDialogLayer, hook, userData, 0, nullptr, 0);
  if (!w) return 0;
  u16 focusIndex = 0;
  QVWIND* focus = QV_WIND_GETFOCUS(&focusIndex);
  QV_DLG_HANDLE(w);
  QV_WIND_KILL(w);
  // The dialog's hook may have killed the window that had the focus.
  if (focus && QV_WIND_EXISTS(focus)) QV_WIND_SETFOCUS(focus, i16(focusIndex));
  // Just the low byte is returned; QV_DLG_GETRESULT gives all 16 bits.
  return u8(gDLGRESULT & 0xFF);
}

void QV_DLG_HANDLE(QVWIND* w) {
  if ((ap.flags & kAP_NO_UI) || !QV_WIND_EXISTS(w)) return;
  // a loop left without an answer (the program quitting) gives 0, not the last dialog's result
  gDLGRESULT = 0;
  w->flags |= kQVWIND_MODAL;
  QV_WIND_SHOW(w);
  ap.clickCount = 0;
  FLUSH_EVENTS();
  QV_MENU_SET_MENUBAR_ENABLE(0, 0);
  const u16 id = DialogId(w);
  bool answered = false;
  for (u32 turn = 0; StillModal(w) && ap.running; ++turn) {
    _Mac_EventCycle(1);
    if (!StillModal(w) || answered) continue;
    auto it = gModal.find(id);
    if (it != gModal.end()) {
      // A copy, because the procedure may call QV_DLG_ON_MODAL and so remove its own entry from
      // the map.
      const Modal m = it->second;
      if (!m.proc(w, turn, m.refcon)) continue;
    } else if (gPresenter || OS_PRESENT_ATTACHED() || (gScriptRunning && gScriptRunning())) {
      continue;
    } else {
      Answer(w);
    }
    answered = true;
    if (StillModal(w)) QV_DLG_DONE(w, 0);
  }
  // Comes before the existence test, so the menu bar is enabled again even when the window was
  // killed in the loop.
  QV_MENU_SET_MENUBAR_ENABLE(1, 0);
  FLUSH_EVENTS();
  if (!QV_WIND_EXISTS(w)) return;
  // the program stopped with the dialog still up: no answer
  if (w->flags & kQVWIND_MODAL) {
    w->flags &= ~kQVWIND_MODAL;
    gDLGRESULT = 0;
  }
  QV_WIND_HIDE(w);
  STDForceUpdate();
}

void QV_DLG_DONE(QVWIND* w, u16 result) {
  if (!QV_WIND_EXISTS(w)) return;
  gDLGRESULT = result;
  // Clearing the flag is what ends the loop at its next check; hiding the window is left to
  // QV_DLG_HANDLE.
  w->flags &= ~kQVWIND_MODAL;
  gCLOSEALL = TEST_KEYMODIFIER(0) ? 1 : 0;
}

i16 QV_DLG_GETRESULT() { return i16(gDLGRESULT); }
u8 QV_DLG_DRAG() { return 0; }

// ---- answers ----

void QV_DLG_PARSE_ANSWERS(const u8* data, std::size_t size, std::vector<QVDLGANSWER>* answers, std::vector<u32>* bad) {
  if (!data) return;
  const u8* end = data + size;
  u32 number = 0;
  for (const u8* line = data; line < end;) {
    // A line ends at the line feed; a carriage return before it counts as a blank, so both line
    // endings read alike.
    const u8* stop = static_cast<const u8*>(std::memchr(line, '\n', size_t(end - line)));
    if (!stop) stop = end;
    // Blank and comment lines count too, so the numbers fit the file.
    ++number;
    const u8* p = line;
    while (p < stop && Space(*p)) ++p;
    if (p < stop && *p != '#') {
      QVDLGANSWER a;
      if (ParseLine(p, stop, &a)) {
        if (answers) answers->push_back(std::move(a));
      } else if (bad) {
        bad->push_back(number);
      }
    }
    line = stop + 1;
  }
}

std::string QV_DLG_ANSWERS_PATH() {
  QVFSSPEC folder{};
  std::string dir;
  if (!FT_GET_SYSTEM_PATH(2, &folder, ap.settingsFolder) || !OS_FOLDER_PATH(folder.volume, folder.folder, &dir))
    return std::string();
  return dir + "/" + std::string(reinterpret_cast<const char*>(kAnswersFile + 1), kAnswersFile[0]);
}

void QV_DLG_SET_PRESENTER(u8 present) { gPresenter = present ? 1 : 0; }
void QV_DLG_SET_SCRIPT_RUNNING(u8 (*running)()) { gScriptRunning = running; }

void QV_DLG_ON_MODAL(u16 dlogId, QVDLGMODALPROC proc, void* refcon) {
  if (dlogId == 0) {
    gModal.clear();
    return;
  }
  if (proc) gModal[dlogId] = Modal{proc, refcon};
  else gModal.erase(dlogId);
}

u16 _QV_DLG_DO_SERVICE(u16 dlogId, u32 viewStyle, QVWINDHOOK hook, void* userData) {
  return QV_DLG_DO(dlogId, viewStyle, hook, userData);
}

void _QV_DLG_DONE_SERVICE(void* window, u16 result) { QV_DLG_DONE(static_cast<QVWIND*>(window), result); }
