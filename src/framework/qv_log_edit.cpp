// The log settings dialog and its page, through the window services: the page edits one
// QVLOGSETTINGS record (name, folder, rotation with its interval, deletion with its keep period),
// either inside dialog 2030 on a copy, or inside another dialog's element on the caller's record.
#include <cstring>
#include <string>

#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/ft_types.h"
#include "framework/qv_app.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_log.h"
#include "framework/qv_ui_services.h"
#include "framework/res.h"
#include "framework/str.h"

namespace {

enum : i16 { kWM_HIT = 14, kWM_FOCUS_LOST = 17, kWM_INIT = 18, kWM_DISPOSE = 19, kWM_VALUE = 35 };
enum : u32 { kEDIT_NAME = 1, kEDIT_FOLDER = 2, kEDIT_ROTATE = 4, kEDIT_DELETE = 8 };
constexpr u8 kNAME_MAX = 32;
constexpr u16 kKEEP_OTHER = 7;  // the keep pop-up's last item: any other value, 56 days

// One page's state, handed to _PAGE_HOOK as its user data. The record is borrowed and must outlive
// the page. `window` is set on kWM_INIT and cleared on kWM_DISPOSE, and the helpers below test it
// before they touch a control.
struct LogPage {
  QVLOGSETTINGS* settings;
  u32 flags;
  QVWIND* window;  // the page, while it is shown
  void* pane;
  bool filling;    // the page is being filled: its controls' values are the record's already
};

const QVUISERVICES* UI() { return QV_UI(); }

void _STRING(StringPtr out, i16 index) { GET_IND_STRING(out, kQVLOG_STRINGS, index); }

// Each pop-up needs both its edit flag and its check box: with kEDIT_ROTATE given but rotate 0,
// the interval pop-up stays disabled. This has to run again whenever rotate or deleteOld changes.
void _ENABLE(LogPage* p) {
  if (!p->window || !UI()->elementSetState) return;
  const QVLOGSETTINGS& s = *p->settings;
  QVWIND* w = p->window;
  UI()->elementSetState(w, kQVLOG_PG_NAME, (p->flags & kEDIT_NAME) != 0);
  UI()->elementSetState(w, kQVLOG_PG_FOLDER, (p->flags & kEDIT_FOLDER) != 0);
  UI()->elementSetState(w, kQVLOG_PG_ROTATE, (p->flags & kEDIT_ROTATE) != 0);
  UI()->elementSetState(w, kQVLOG_PG_INTERVAL, (p->flags & kEDIT_ROTATE) && s.rotate);
  UI()->elementSetState(w, kQVLOG_PG_DELETE, (p->flags & kEDIT_DELETE) != 0);
  UI()->elementSetState(w, kQVLOG_PG_KEEP, (p->flags & kEDIT_DELETE) && s.deleteOld);
}

void _SHOW_FOLDER(LogPage* p) {
  if (!p->window || !UI()->elementSetTitle) return;
  Str255 shown;
  QV_LOG_SHOWN_FOLDER(p->settings->folder, shown);
  UI()->elementSetTitle(p->window, kQVLOG_PG_FOLDER_SHOWN, shown);
}

void _SET_NAME_FIELD(LogPage* p, ConstStringPtr name) {
  if (p->window && UI()->elementSetTitle) UI()->elementSetTitle(p->window, kQVLOG_PG_NAME, name);
}

void _FILL(LogPage* p, QVWIND* w) {
  p->window = w;
  // While this is set, a kWM_VALUE that reaches _PAGE_HOOK leaves the record alone, so filling the
  // controls cannot write back into it.
  p->filling = true;
  const QVLOGSETTINGS& s = *p->settings;
  if (UI()->textFieldInit) UI()->textFieldInit(w, kQVLOG_PG_NAME, nullptr, kNAME_MAX);
  _SET_NAME_FIELD(p, s.name);
  if (UI()->elementSetValue) {
    UI()->elementSetValue(w, kQVLOG_PG_ROTATE, s.rotate ? 1 : 0);
    UI()->elementSetValue(w, kQVLOG_PG_DELETE, s.deleteOld ? 1 : 0);
  }
  if (UI()->popupSetItems) {
    // Menu items count from 1, like the record's indexes. Values out of range only choose what is
    // shown: interval 9 selects item 1, and keep 0 or 90 selects item 7. The record itself is not
    // changed here.
    const u16 interval = s.interval >= 1 && s.interval <= 6 ? u16(s.interval) : 1;
    const u16 keep = s.keep >= 1 && s.keep <= 6 ? u16(s.keep) : kKEEP_OTHER;
    UI()->popupSetItems(w, kQVLOG_PG_INTERVAL, kQVLOG_INTERVAL_MENU, nullptr, nullptr, 0, interval);
    UI()->popupSetItems(w, kQVLOG_PG_KEEP, kQVLOG_KEEP_MENU, nullptr, nullptr, 0, keep);
  }
  _SHOW_FOLDER(p);
  p->filling = false;
  _ENABLE(p);
}

// Whether "<name>.txt" already exists in the settings' folder.
bool _LOG_EXISTS(const QVLOGSETTINGS& s, ConstStringPtr name) {
  QVFSSPEC folder{};
  const bool found = s.folder[0] ? QV_FS_OBJ_OBJURL_TO_FSPEC(s.folder, &folder, 0, 2)
                                 : FT_GET_SYSTEM_PATH(2, &folder, ap.settingsFolder);
  // A folder that cannot be resolved counts as holding no such file, so the name is then taken
  // without a question.
  if (!found) return false;
  Str255 file;
  STR_COPY(file, name);
  STR_ADD(file, reinterpret_cast<ConstStringPtr>("\x04.txt"));
  // The folder's spec becomes the file's: for the name "main" it now names "main.txt". The long
  // name is emptied as well, so that none left from the folder lookup stays beside the new name.
  STR_COPY_MAX(folder.name, file, 255);
  folder.longName[0] = 0;
  return FT_FILE_EXISTS(&folder);
}

// The typed name, cleaned, cut before its first point and made safe for a file name. A name that
// names an existing log file is taken only when the user says so; otherwise (and for a name that
// cleans down to nothing) the old name comes back into the field.
void _APPLY_NAME(LogPage* p) {
  if (!p->window || !(p->flags & kEDIT_NAME) || !UI()->elementGetText) return;
  QVLOGSETTINGS& s = *p->settings;
  Str255 typed{};
  UI()->elementGetText(p->window, kQVLOG_PG_NAME, typed, 255);
  STR_CLEANUP_EXTENDED(typed, STR_CLEAN_TRAIL_BLANK | STR_CLEAN_TRAIL_CRLF);
  for (u8 i = 1; i <= typed[0]; ++i)
    if (typed[i] == '.') {
      typed[0] = u8(i - 1);
      break;
    }
  FT_FIX_FILENAME(typed);
  if (typed[0] > kNAME_MAX) typed[0] = kNAME_MAX;
  // The lengths are compared first, so memcmp runs only over names of equal length. The match is
  // exact, case included. An unchanged name skips the question about an existing file, which would
  // otherwise come up for the log's own file.
  const bool same = typed[0] == s.name[0] && std::memcmp(typed + 1, s.name + 1, typed[0]) == 0;
  // The field is rewritten even when the name is unchanged, because the typed text may differ from
  // its cleaned form: "main.txt" typed over "main" shows "main" again.
  if (!typed[0] || same) {
    _SET_NAME_FIELD(p, s.name);
    return;
  }
  if (_LOG_EXISTS(s, typed)) {
    Str255 question;
    _STRING(question, 4);
    // Without a question service the answer counts as no, and the old name stays.
    if (!UI()->askQuestion || !UI()->askQuestion(question)) {
      _SET_NAME_FIELD(p, s.name);
      return;
    }
  }
  STR_COPY_MAX(s.name, typed, kNAME_MAX);
  _SET_NAME_FIELD(p, s.name);
}

void _EDIT_FOLDER(LogPage* p) {
  if (!UI()->askObjectUrl) return;
  Str255 prompt;
  _STRING(prompt, 5);
  // The service works on a local copy, so a cancelled choice leaves the record's folder as it was.
  // The last byte is set to NUL before and after the call, which keeps the text terminated within
  // the field's 500 bytes.
  char url[sizeof p->settings->folder];
  std::memcpy(url, p->settings->folder, sizeof url);
  url[sizeof url - 1] = 0;
  if (!UI()->askObjectUrl(url, prompt, 2)) return;
  url[sizeof url - 1] = 0;
  std::memcpy(p->settings->folder, url, sizeof url);
  _SHOW_FOLDER(p);
}

u32 _STD(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  return UI()->windHandleStdEvent ? UI()->windHandleStdEvent(w, message, a, b, e, x) : 0;
}

// Passes messages on to the standard handler after the page's own work, except a hit on the folder
// button, which is answered here with 1. Changes go straight into the record; whether that is a
// copy or the caller's own depends on who made the page.
u32 _PAGE_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* p = static_cast<LogPage*>(userData);
  if (!p) return _STD(w, message, a, b, e, x);
  switch (message) {
    case kWM_INIT:
      _FILL(p, w);
      return _STD(w, message, a, b, e, x);
    case kWM_DISPOSE:
      p->window = nullptr;
      return _STD(w, message, a, b, e, x);
    case kWM_FOCUS_LOST:
      // The name is stored when its field loses the focus, not on each keystroke. OK in the dialog
      // and QV_LOG_SETTINGS_ELEMENT_REMOVE apply it too, for a field that still has the focus.
      if (b == kQVLOG_PG_NAME) _APPLY_NAME(p);
      return _STD(w, message, a, b, e, x);
    case kWM_HIT:
      if (b == kQVLOG_PG_FOLDER) {
        _EDIT_FOLDER(p);
        return 1;
      }
      return _STD(w, message, a, b, e, x);
    case kWM_VALUE:
      // check boxes flipped by a click and pop-up items chosen
      if (p->filling) return _STD(w, message, a, b, e, x);
      if (b == kQVLOG_PG_ROTATE || b == kQVLOG_PG_DELETE) {
        (b == kQVLOG_PG_ROTATE ? p->settings->rotate : p->settings->deleteOld) = x ? 1 : 0;
        // The flipped box decides whether its pop-up can be used, so the states are set anew.
        _ENABLE(p);
      }
      // The range is tested on the full value before it is narrowed; anything outside leaves the
      // record unchanged. For keep, item 7 is stored as 7, which stands for 56 days.
      if (b == kQVLOG_PG_INTERVAL && x >= 1 && x <= 6) p->settings->interval = u32(x);
      if (b == kQVLOG_PG_KEEP && x >= 1 && x <= kKEEP_OTHER) p->settings->keep = u32(x);
      return _STD(w, message, a, b, e, x);
    default:
      return _STD(w, message, a, b, e, x);
  }
}

struct LogDialog {
  LogPage page;
  Str63 title;
};

// Hosts the page in dialog 2030: the pane is made on kWM_INIT and killed on kWM_DISPOSE. OK ends
// the dialog with 1, the one result that QV_LOG_SETTINGS_EDIT_DIALOG takes as consent.
u32 _DIALOG_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x, void* userData) {
  auto* d = static_cast<LogDialog*>(userData);
  if (d) switch (message) {
      case kWM_INIT:
        if (UI()->windowSetTitle) UI()->windowSetTitle(w, d->title);
        if (UI()->paneSetNew)
          d->page.pane = UI()->paneSetNew(w, kQVLOG_DLG_PANE, u16(kQVLOG_PAGE), kQVLOG_PAGE, _PAGE_HOOK, &d->page);
        break;
      case kWM_HIT:
        if (b == kQVLOG_DLG_OK) {
          _APPLY_NAME(&d->page);  // a name still being typed counts
          if (UI()->dialogDone) UI()->dialogDone(w, 1);
          return 1;
        }
        break;
      case kWM_DISPOSE:
        if (d->page.pane && UI()->paneSetKill) UI()->paneSetKill(d->page.pane);
        d->page.pane = nullptr;
        break;
      default:
        break;
    }
  return _STD(w, message, a, b, e, x);
}

}  // namespace

void QV_LOG_SHOWN_FOLDER(const char* url, StringPtr out) {
  if (!out) return;
  out[0] = 0;
  if (!url) return;
  QVFSSPEC folder{};
  std::string path;
  if (QV_FS_OBJ_OBJURL_TO_FSPEC(url, &folder, 0, 2) && FT_SPEC_TO_HOST_PATH(&folder, &path) && !path.empty()) {
    STR_C2P(path.c_str(), out);
    return;
  }
  // No path: the URL itself, without the share's log-on.
  OBJURL shown{};
  std::strncpy(shown, url, kOBJURL_MAX);
  // A Pascal string of length 0, written over both the user and the password before the URL is
  // shown.
  const u8 empty[1] = {0};
  QV_FS_OBJ_OBJURL_SET_VAL(shown, kOBJURL_USER, empty);
  QV_FS_OBJ_OBJURL_SET_VAL(shown, kOBJURL_PASSWORD, empty);
  STR_C2P(shown, out);
}

bool QV_LOG_SETTINGS_EDIT_DIALOG(ConstStringPtr title, QVLOGSETTINGS* settings, u32 flags) {
  if (!settings || (ap.flags & kAP_NO_UI) || !UI()->dlgDo) return false;
  auto* d = new LogDialog{};
  // The page edits this copy, so any result but 1 leaves the caller's record untouched, even by
  // the bounds check. The copy lives on this stack frame while the page points to it, which holds
  // because the dialog has ended when dlgDo returns.
  QVLOGSETTINGS copy = *settings;
  QV_LOG_SETTINGS_CHECK(&copy);
  d->page.settings = &copy;
  d->page.flags = flags;
  if (title && title[0]) STR_COPY_MAX(d->title, title, 63);
  else {
    Str255 t;
    _STRING(t, 1);
    STR_COPY_MAX(d->title, t, 63);
  }
  const bool ok = UI()->dlgDo(u16(kQVLOG_DIALOG), 16, _DIALOG_HOOK, d) == 1;
  delete d;
  if (ok) *settings = copy;
  return ok;
}

bool QV_LOG_SETTINGS_ELEMENT_ADD(void* window, i16 element, QVLOGSETTINGS* settings, u32 flags, void** page) {
  if (!page) return false;
  *page = nullptr;
  if (!window || !settings || element <= 0 || (ap.flags & kAP_NO_UI) || !UI()->paneSetNew) return false;
  // Here the caller's own record is brought within bounds, since the page edits it directly and
  // there is no copy to drop.
  QV_LOG_SETTINGS_CHECK(settings);
  // On the heap because the hook goes on using it after this function returns.
  // QV_LOG_SETTINGS_ELEMENT_REMOVE frees it through the handle.
  auto* p = new LogPage{settings, flags, nullptr, nullptr, false};
  p->pane = UI()->paneSetNew(static_cast<QVWIND*>(window), u16(element), u16(kQVLOG_PAGE), kQVLOG_PAGE, _PAGE_HOOK, p);
  if (!p->pane) {
    delete p;
    return false;
  }
  *page = p;
  return true;
}

void QV_LOG_SETTINGS_ELEMENT_REMOVE(void** page) {
  if (!page) return;
  auto* p = static_cast<LogPage*>(*page);
  *page = nullptr;
  if (!p) return;
  // The order matters: the name is read from the field while the pane still exists, then the pane
  // goes, and the state its hook uses is freed last. The settings record must still be alive here,
  // as the name may be written to it.
  _APPLY_NAME(p);
  if (p->pane && UI()->paneSetKill) UI()->paneSetKill(p->pane);
  delete p;
}
