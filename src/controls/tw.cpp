// Text windows: a text-edit object on element 1 with scroll bars on elements 2 and 3, its window
// hook and layout, appending, saving as 'TEXT' with a 'styl' resource, the style menus, the
// modal text editor and the about box.
#include "controls/tw.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "controls/n_controls.h"
#include "controls/n_tn.h"
#include "controls/qv_print.h"
#include "controls/qv_stddlg.h"
#include "framework/ft_file.h"
#include "framework/ft_io.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/res.h"
#include "framework/str.h"
#include "platform/os_resfork.h"
#include "platform/os_textedit.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_fonts.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

// Builds and runs windows that hold one editable text with two scroll bars, either free-standing
// or modal. TW_NEW ties a TWINDREC to the window; from then on messages enter through _TW_HOOK,
// which offers them to the owner's hook before Dispatch, while changes to the text come back
// through _TW_FILTER. Rec turns a window into its record and yields null for anything else, so the
// entry points start with it. After the text or layout changes, TW_UPDATESCROLLS brings the bars
// in line with the engine. This flag is 1 only while Click tracks a bar, and ScrollWithBars does
// nothing without it.
u8 gINSCROLL = 0;

namespace {

constexpr u32 kTEXT = FOURCC("TEXT");
constexpr u32 kSTYL = FOURCC("styl");
constexpr i16 kSTYL_SAVED = 128;
constexpr i16 kSTR_FILES = 2000;   // 6 the default name, 19 the save prompt
constexpr i16 kSTR_TW = 2055;      // buttons and the size field's label
constexpr u16 kMODAL_WINDOW = 6000;
constexpr u16 kSIZE_DIALOG = 6001;
constexpr u16 kEDIT_MENU = 130;
constexpr u16 kSIZE_FIELD = 3;
constexpr u32 kABOUT_TRIM = 30000;

// What a save came to: written, cancelled by the user, or failed.
enum class Saved { kDone, kCancelled, kFailed };

// The existence test stands first because the other tests read through the pointer, which may
// belong to a window already closed. Either hook field may hold _TW_HOOK, so a window whose
// current hook has been replaced still counts as long as savedHook names it.
bool IsTextWindow(QVWIND* w) {
  return QV_WIND_EXISTS(w) && (w->flags & kTW_WINDOW_FLAG) && w->classId == kTW_CLASS && w->userData &&
         (w->hook == _TW_HOOK || w->savedHook == _TW_HOOK);
}

TWINDREC* Rec(QVWIND* w) { return IsTextWindow(w) ? static_cast<TWINDREC*>(w->userData) : nullptr; }

QVELEMENT* Element(QVWIND* w, u16 index) { return w ? QV_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr; }

bool Modified(QVWIND* w) { return (w->flags & kTW_MODIFIED) != 0; }
void SetModified(QVWIND* w, bool on) {
  if (on) w->flags |= kTW_MODIFIED;
  else w->flags &= ~kTW_MODIFIED;
}

void ViewTitle(QVWIND* w, StringPtr title) {
  title[0] = 0;
  if (w && w->view) QV_VIEW_GET_PROPERTY(w->view, 6, title);
}

void SetViewTitle(QVWIND* w, ConstStringPtr title) {
  if (w && w->view && title) QV_VIEW_SET_PROPERTY(w->view, 6, 0, const_cast<StringPtr>(title));
}

// The name a never-saved text takes: the view's title, else the default name.
void DefaultName(QVWIND* w, StringPtr name) {
  ViewTitle(w, name);
  if (!name[0]) GET_IND_STRING(name, kSTR_FILES, 6);
}

// The whole text as the engine holds it (the application's translation is for showing only).
std::string Text(const TWINDREC* r) { return r->texted && r->texted->te ? r->texted->te->text : std::string(); }

// Scrolls to the bottom, keeping the horizontal position.
void ScrollToBottom(TWINDREC* r) {
  if (!r->texted) return;
  u16 h = 0, v = 0;
  QV_TEXTED_GET_SCROLL(r->texted, &h, &v);
  const u32 bottom = r->vertical.element ? r->vertical.element->maximum : 0;
  QV_TEXTED_SET_SCROLL(r->texted, h, u16(std::min<u32>(bottom, 0xFFFF)));
}

void FocusText(QVWIND* w, TWINDREC* r, bool on) {
  QVELEMENT* text = Element(w, kTW_TEXT);
  if (text) text->kindWord = on ? 1 : 0;
  if (!r->texted) return;
  if (on) QV_TEXTED_FOCUS(r->texted);
  else QV_TEXTED_DEFOCUS(r->texted);
}

void EnableBars(QVWIND* w, u8 on) {
  QV_ELEMENT_SETSTATE(w, kTW_VBAR, on);
  QV_ELEMENT_SETSTATE(w, kTW_HBAR, on);
}

// Writes the text's bytes as a 'TEXT' file; false when the block or the file cannot be had, or
// the bytes do not all reach it.
bool WriteText(TWINDREC* r, QVFSSPEC* spec, u32 creator) {
  const std::string text = Text(r);
  const u32 length = u32(text.size());
  // An empty text still asks for one byte, so that a null block means only that memory ran out.
  // The write below is skipped for length 0, and an empty text yields an empty file and counts as
  // written.
  u8* block = static_cast<u8*>(MEM_NEW_PTR(length ? length : 1, kMEM_PTR));
  if (!block) return false;
  std::memcpy(block, text.data(), length);
  FTREF* ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(spec, creator, kTEXT, &ref, 0, 0)) {
    MEM_DISPOSE_PTR(&block);
    return false;
  }
  const bool written = length == 0 || FT_W_WRITEOBJ(ref, length, block);
  // The file is closed even when the write failed, and a failed close makes the whole save fail,
  // so Save does not clear the modified mark on either.
  const bool closed = FT_W_CLOSE_EXTENDED(&ref, 0);
  MEM_DISPOSE_PTR(&block);
  return written && closed;
}

// The style scrap of the whole text into 'styl' 128 of the file's resource stream (made when
// missing). The selection is kept. A stream that cannot be written leaves the text saved.
void WriteStyles(TWINDREC* r, const QVFSSPEC* spec) {
  if (!r->texted || !r->texted->te) return;
  u32 start = 0, end = 0;
  QV_TEXTED_GET_SELECTION(r->texted, &start, &end);
  OS_TEXTEDIT* te = r->texted->te;
  const std::vector<u8> scrap = OS_TE_STYLE_SCRAP(te, 0, i32(te->text.size()));
  std::string path;
  if (!scrap.empty() && FT_SPEC_TO_HOST_PATH(spec, &path)) {
    const i16 err = OS_RESFORK_UPDATE(path, kSTYL, kSTYL_SAVED, scrap.data(), u32(scrap.size()));
    if (err) QV_CORE_ERROR_C("[Text Window] styles", err, "The text's styles could not be saved");
  }
  QV_TEXTED_SET_SELECTION(r->texted, start, end);
}

// Asks for the place of a file named after the window; false when cancelled.
bool AskPlace(QVWIND* w, QVFSSPEC* spec) {
  if (!spec->name[0]) DefaultName(w, spec->name);
  Str255 name{};
  std::memcpy(name, spec->name, std::size_t(spec->name[0]) + 1);
  return FT_SFSAVE(spec, name) != 0;
}

// An unmodified window reports kDone without touching the disk, which is why SaveAs sets the mark
// before calling. The place comes from the caller's spec, else from the record, and the user is
// asked only when that has no name. Work is done on a copy: the record's file, the title and the
// mark change only after the text has been written, so a cancelled or failed save leaves all three
// as they were.
Saved Save(QVWIND* w, QVFSSPEC* file, u32 creator) {
  TWINDREC* r = Rec(w);
  if (!r) return Saved::kFailed;
  if (!Modified(w)) return Saved::kDone;
  QVFSSPEC spec = file ? *file : r->file;
  if (!spec.name[0] && !AskPlace(w, &spec)) return Saved::kCancelled;
  if (!WriteText(r, &spec, creator)) {
    QV_CORE_ERROR_C("[Text Window] save", -1, "The text could not be written to its file");
    return Saved::kFailed;
  }
  r->file = spec;
  WriteStyles(r, &spec);
  SetViewTitle(w, spec.name);
  SetModified(w, false);
  return Saved::kDone;
}

// Save as: the mark is set for the duration so that the save writes; the user is asked for the place.
bool SaveAs(QVWIND* w, TWINDREC* r) {
  const bool was = Modified(w);
  QVFSSPEC spec = r->file;
  bool ok = false;
  if (AskPlace(w, &spec)) {
    SetModified(w, true);
    ok = Save(w, &spec, ap.creator) == Saved::kDone;
  }
  SetModified(w, was);
  return ok;
}

void Print(TWINDREC* r) {
  if (r->texted) QV_PRINT(QV_PRINT_TEXTED_PROC, r->file.name, r->texted);
}

// The close question of a modified, editable window. A save that is cancelled or fails keeps the
// window and its text: the close is refused, and a failure is shown.
u32 Close(QVWIND* w, TWINDREC* r) {
  if ((w->flags & kTW_WINDOW_FLAG) && !r->readOnly && Modified(w)) {
    Str255 title{};
    ViewTitle(w, title);
    switch (QV_STDDLG_ASK_DOC_CLOSE(title)) {
      case 1: {
        const Saved saved = Save(w, nullptr, ap.creator);
        if (saved == Saved::kFailed) {
          static const u8 kFailed[] = "\x25The text could not be saved to disk.";
          QV_STDDLG_ALERT(kFailed, 0, 0, 0);
        }
        if (saved != Saved::kDone) return 1;
        break;
      }
      case 3: return 1;
      default: break;
    }
  }
  if (w->flags & kQVWIND_MODAL) QV_DLG_DONE(w, 0);
  else QV_WIND_KILL(w);
  return 0;
}

void Click(QVWIND* w, TWINDREC* r, u16 index, std::uintptr_t x) {
  if (index == kTW_VBAR || index == kTW_HBAR) {
    // The bar procedures scroll the text only while this is set. Values that TW_UPDATESCROLLS puts
    // into the bars at other times therefore do not come back as scroll requests.
    gINSCROLL = 1;
    N_SL_HANDLE(index == kTW_VBAR ? &r->vertical : &r->horizontal);
    gINSCROLL = 0;
    return;
  }
  if (index == kTW_TEXT) {
    if (!r->texted) return;
    FocusText(w, r, true);
    // x carries the address of the click point, or 0 when there is none, in which case the text
    // takes the focus but no click is passed on.
    if (x) QV_TEXTED_CLICK(r->texted, *reinterpret_cast<const QVPOINT*>(x));
    TW_UPDATESCROLLS(w);
    return;
  }
  // Index 0 is rejected because a button that was never added leaves its slot in the cleared
  // record at 0, and a hit on no element would otherwise match it.
  if (!(w->flags & kQVWIND_MODAL) || !index) return;
  if (index == r->doneButton) {
    // Result 1 is what makes the modal editor copy the text back to its caller; Close ends the
    // dialog with 0, which drops the edits.
    QV_DLG_DONE(w, 1);
  } else if (index == r->saveButton) {
    SaveAs(w, r);
  } else if (index == r->printButton) {
    Str255 title{};
    ViewTitle(w, title);
    if (r->texted) QV_PRINT(QV_PRINT_TEXTED_PROC, title, r->texted);
  }
}

u32 Dispatch(QVWIND* w, TWINDREC* r, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x) {
  switch (message) {
    case kQVWIND_MSG_CLOSE: return Close(w, r);
    case kQVWIND_MSG_ZOOM: return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, element, x);
    case kQVWIND_MSG_ACTIVATE:
      EnableBars(w, 1);
      FocusText(w, r, true);
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, element, x);
    case kQVWIND_MSG_DEACTIVATE:
      EnableBars(w, 0);
      FocusText(w, r, false);
      return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, element, x);
    case kQVWIND_MSG_DRAW:
      if (QVELEMENT* text = Element(w, kTW_TEXT)) QV_VIEW_SHADOWRECT(w->view, &text->rect, 1, 0, 1);
      if (r->texted) QV_TEXTED_DRAW(r->texted);
      return 0;
    case kQVWIND_MSG_HIT: Click(w, r, b, x); return 0;
    case kQVWIND_MSG_FOCUS_GOT:
    case kQVWIND_MSG_FOCUS_LOST:
      if (b == kTW_TEXT) FocusText(w, r, message == kQVWIND_MSG_FOCUS_GOT);
      return 0;
    // Last use of the record. Clearing userData makes Rec answer null for this window from here
    // on, so a late callback finds no record instead of freed memory.
    case kQVWIND_MSG_DISPOSE: {
      MEM_DISPOSE_PTR(&r);
      w->userData = nullptr;
      return 0;
    }
    // The text goes before the record does: the record lives on until the dispose message with
    // texted null, which is why the other functions test texted as well as the record. The drag
    // flavours removed here are the two that TW_NEW added, and the message window is forgotten so
    // that no further strings are sent to this one.
    case kQVWIND_MSG_WILL_CLOSE:
      QV_TEXTED_KILL(r->texted);
      r->texted = nullptr;
      QV_ELEMENT_UNUSE(Element(w, kTW_VBAR));
      QV_ELEMENT_UNUSE(Element(w, kTW_HBAR));
      QV_DRAG_REMOVE_ELEMENT_FLAVOR(w, kTW_TEXT, kTEXT);
      QV_DRAG_REMOVE_ELEMENT_FLAVOR(w, kTW_TEXT, kSTYL);
      if (ap.messageWindow == w) ap.messageWindow = nullptr;
      return 0;
    case kQVDRAG_MSG_DROP:
      TW_UPDATESCROLLS(w);
      if (!r->readOnly) SetModified(w, true);
      return 0;
    case kQVWIND_MSG_SELECT_ALL:
      if (!r->texted) return 0;
      if (!r->texted->focused) FocusText(w, r, true);
      QV_TEXTED_SET_SELECTION(r->texted, 0, QV_TEXTED_COUNT_TEXT(r->texted));
      return 0;
    case 64: TW_SAVE(w, nullptr, ap.creator); return 0;
    case 65: SaveAs(w, r); return 0;
    case 66: Print(r); return 0;
    case 67: QV_PRINT_SHOW_PAGESETUP(); return 0;
    case 69:
      if (b == 1) SaveAs(w, r);
      return 0;
    default: return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, element, x);
  }
}

// The front window's record, when it is a text window.
QVWIND* Front(TWINDREC** r) {
  QVWIND* w = QV_WIND_GET_TOP_WINDOW();
  *r = Rec(w);
  return *r ? w : nullptr;
}

// The mode names the one attribute to be taken from the style, so callers fill in just that field
// and leave the others zero. Line heights and widths may change with it, hence the refresh of the
// bars.
void ApplyStyle(u16 mode, const QVTEXTSTYLE& style) {
  TWINDREC* r = nullptr;
  QVWIND* w = Front(&r);
  if (!w || !r->texted) return;
  u32 start = 0, end = 0;
  QV_TEXTED_GET_SELECTION(r->texted, &start, &end);
  QV_TEXTED_SET_STYLE(r->texted, start, end, style, mode);
  TW_UPDATESCROLLS(w);
}

// The three push buttons above the text: 20 pixels high, from the text's top - 25 to top - 5.
void AddButtons(QVWIND* w, TWINDREC* r, i16 width, const i16 offsets[3], i16 firstString) {
  u16* slots[3] = {&r->doneButton, &r->printButton, &r->saveButton};
  for (u16 i = 0; i < 3; ++i) {
    const i16 left = i16(r->textRect.left + offsets[i]);
    const QVRECT rect{i16(r->textRect.top - 25), left, i16(r->textRect.top - 5), i16(left + width)};
    Str255 title{};
    GET_IND_STRING(title, kSTR_TW, i16(firstString + i));
    const u16 index = _QV_ELEMENT_FIND_FREE(w);
    if (QV_ELEMENT_ADD(w, kQVELEM_BUTTON, index, &rect, 0, title, 0)) *slots[i] = index;
  }
}

// Runs the layout once with the view's size.
void Layout(QVWIND* w) {
  if (!w->view) return;
  u16 width = 0, height = 0;
  // _TW_CLEANUP corrects the two sizes in place, and the view is then set to the corrected values,
  // so a view below the minimum grows to fit the elements.
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  if (_TW_CLEANUP(w, &width, &height)) QV_VIEW_SET_SIZE(w->view, width, height, 0);
}

// A modal text window from window 6000 with view style 23; NULL when none can be made.
QVWIND* NewModal(u8 withButtons, u16 topMargin) {
  QVWIND* w = TW_NEW(kMODAL_WINDOW, 23, nullptr, nullptr, nullptr);
  TWINDREC* r = Rec(w);
  if (!r) return nullptr;
  if (withButtons) r->topMargin = topMargin;
  return w;
}

void SinkAdapter(TWINDREC* window, ConstStringPtr text) {
  // the framework hands on what it keeps as the message window: the text window itself
  TW_ADD_STRING(reinterpret_cast<QVWIND*>(window), text);
}

u8 FrameworkMenu(u16 menu, u16 item) {
  switch (menu) {
    case 200: TW_STYLEMENU(item); return 1;
    case 201: TW_SIZEMENU(item); return 1;
    case 6002: TW_FONTMENU(i16(item)); return 1;
    default: return 0;
  }
}

void ShowAbout() {
  Str255 title{};
  GET_IND_STRING(title, 2050, 1);
  TW_SHOW_HANDY_ABOUT(0, 2000, title);
}

}  // namespace

// ---- creation and contents ----

QVWIND* TW_NEW(u16 windowResource, u32 viewStyle, QVWINDHOOK ownerHook, TWSIZEHOOK ownerSizeHook, void* ownerUserData) {
  auto* r = static_cast<TWINDREC*>(MEM_NEW_PTR(sizeof(TWINDREC), kMEM_CLEAR));
  if (!r) return nullptr;
  r->ownerUserData = ownerUserData;
  r->ownerHook = ownerHook;
  r->ownerSizeHook = ownerSizeHook;
  r->pageWidth = 1000;
  r->topMargin = 1;
  QVWIND* w = QV_WIND_NEW_EXT(windowResource, viewStyle, _TW_HOOK, r, 0, nullptr, kTW_CLASS);
  if (!w) {
    // No window has taken over the record at this point, so it is freed here. On the later failure
    // it is not, because the window then owns it and frees it on its dispose message.
    MEM_DISPOSE_PTR(&r);
    return nullptr;
  }
  static const u8 kEmpty[1] = {0};
  N_SL_INIT(&r->vertical, w, kEmpty, kTW_VBAR, kNSL_VSCROLL, 0, 0, _TW_VT_PROC);
  N_SL_INIT(&r->horizontal, w, kEmpty, kTW_HBAR, kNSL_HSCROLL, 0, 0, _TW_HT_PROC);
  QV_WIND_SET_PROPERTY(w, 4, 0, reinterpret_cast<void*>(_TW_CLEANUP));
  QVELEMENT* text = Element(w, kTW_TEXT);
  const QVAPPEARANCE* look = QV_CORE_GET_APPEARANCE();
  if (text && look)
    r->texted = QV_TEXTED_NEW(w->view, text, r->textRect, look->fontNames[2], 0, look->fontSizes[2], 5, _TW_FILTER,
                              reinterpret_cast<std::uintptr_t>(w));
  if (!r->texted) {
    // no text area, or no font to show it in: a text window without its text is no window
    QV_WIND_KILL(w);
    return nullptr;
  }
  QV_DRAG_ADD_ELEMENT_FLAVOR(w, kTW_TEXT, kTEXT);
  QV_DRAG_ADD_ELEMENT_FLAVOR(w, kTW_TEXT, kSTYL);
  TW_UPDATESCROLLS(w);
  text->focusDrawer = _TW_HILITE_HOOK;
  if (QVELEMENT* bar = Element(w, kTW_VBAR)) bar->linkedIndex = kTW_TEXT;
  if (QVELEMENT* bar = Element(w, kTW_HBAR)) bar->linkedIndex = kTW_TEXT;
  return w;
}

TWINDREC* TW_GET_RECORD(QVWIND* window) { return Rec(window); }

void TW_CLEAR(QVWIND* window) {
  TWINDREC* r = Rec(window);
  if (!r || !r->texted) return;
  QV_TEXTED_SET_TEXT(r->texted, "", 0);
  // Cleared after the text is replaced, because _TW_FILTER sets the mark when it gets a change
  // message. The record's file is kept, so a later save still goes there.
  SetModified(window, false);
  TW_UPDATESCROLLS(window);
  ScrollToBottom(r);
}

void TW_ADD_BUF(QVWIND* window, const void* text, u32 length) {
  TWINDREC* r = Rec(window);
  if (!r || !r->texted || (!text && length)) return;
  QV_TEXTED_SET_INSERT_TEXT(r->texted, text, length, QV_TEXTED_COUNT_TEXT(r->texted));
  // The first refresh gives the vertical bar the maximum of the longer text, which ScrollToBottom
  // reads; the second shows the new scroll position in the bars.
  TW_UPDATESCROLLS(window);
  ScrollToBottom(r);
  TW_UPDATESCROLLS(window);
}

void TW_ADD_STRING(QVWIND* window, ConstStringPtr text) {
  TWINDREC* r = Rec(window);
  if (!r || !r->texted || !text) return;
  // Byte 0 is the length and the characters start at byte 1, so one call appends at most 255
  // bytes.
  QV_TEXTED_SET_INSERT_TEXT(r->texted, text + 1, text[0], QV_TEXTED_COUNT_TEXT(r->texted));
  TW_UPDATESCROLLS(window);
  ScrollToBottom(r);
}

// The answer tells whether anything is selected, not whether the call worked: a bare insertion
// point still fills start and end but returns false. Without a text window or text, the outputs
// are left untouched.
bool TW_GET_SELECTION(QVWIND* window, u32* start, u32* end) {
  TWINDREC* r = Rec(window);
  if (!r || !r->texted) return false;
  u32 s = 0, e = 0;
  QV_TEXTED_GET_SELECTION(r->texted, &s, &e);
  if (start) *start = s;
  if (end) *end = e;
  return s != e;
}

void TW_UPDATESCROLLS(QVWIND* window) {
  TWINDREC* r = Rec(window);
  if (!r || !r->texted) return;
  u16 hMax = 0, vMax = 0, h = 0, v = 0;
  QV_TEXTED_GET_SCROLL_MAX(r->texted, &hMax, &vMax);
  QV_TEXTED_GET_SCROLL(r->texted, &h, &v);
  if (r->vertical.element) r->vertical.element->value = v;
  if (r->horizontal.element) r->horizontal.element->value = h;
  const i16 height = i16(r->textRect.bottom - r->textRect.top);
  const i16 width = i16(r->textRect.right - r->textRect.left);
  if (r->vertical.element) N_SL_SETPAGESIZE(&r->vertical, u32(std::max<i16>(height, 0)));
  // The width test also keeps the division away from zero, since the text rectangle is empty until
  // a layout has been made.
  if (r->horizontal.element && width > 0) N_SL_SETPAGESIZE(&r->horizontal, u32(r->pageWidth / width));
  if (r->vertical.element) N_SL_SETMAX(&r->vertical, vMax);
  if (r->horizontal.element) N_SL_SETMAX(&r->horizontal, hMax);
  // With nothing to scroll sideways, the engine is set from the values the bars hold after the new
  // maxima were applied, so text and bars agree.
  if (hMax == 0 && r->vertical.element && r->horizontal.element)
    QV_TEXTED_SET_SCROLL(r->texted, u16(r->horizontal.element->value), u16(r->vertical.element->value));
}

// ---- saving ----

bool TW_SAVE(QVWIND* window, QVFSSPEC* file, u32 creator) {
  if (!Rec(window)) return false;
  return Save(window, file, creator) == Saved::kDone;
}

// ---- menus ----

void TW_FILEMENU(u16 item) {
  TWINDREC* r = nullptr;
  QVWIND* w = Front(&r);
  if (!w) return;
  switch (item) {
    case 1: TW_CLEAR(w); break;
    case 3: QV_WIND_HIT_CLOSEBOX(w); break;
    case 4: TW_SAVE(w, nullptr, ap.creator); break;
    case 5: SaveAs(w, r); break;
    case 6: QV_PRINT_SHOW_PAGESETUP(); break;
    case 7: Print(r); break;
    default: break;
  }
}

// The font is named by the menu item's own text, so the items must read exactly as the fonts are
// called. An empty item changes nothing.
void TW_FONTMENU(i16 item) {
  QVMENU* menu = QV_MENU_GET_REF(6002);
  if (!menu || item < 1) return;
  QVTEXTSTYLE style{};
  QV_MENU_GET_ITEM_TEXT(menu, item, style.fontName);
  if (!style.fontName[0]) return;
  ApplyStyle(kQVTEXTED_STYLE_FONT, style);
}

void TW_STYLEMENU(u16 item) {
  static constexpr u16 kFaces[] = {0, 1, 2, 4, 8, 16, 32, 64};
  QVTEXTSTYLE style{};
  // Each item after the first stands for a single bit: item 1 gives 0, item 2 gives 1, item 8
  // gives 64. An item outside 1 to 8 also gives 0.
  style.face = item >= 1 && item <= 8 ? kFaces[item - 1] : 0;
  ApplyStyle(kQVTEXTED_STYLE_FACE, style);
}

void TW_SIZEMENU(u16 item) {
  static constexpr u16 kSizes[] = {9, 10, 12, 14, 18, 24, 36, 48, 96};
  TWINDREC* r = nullptr;
  QVWIND* w = Front(&r);
  if (!w || !r->texted) return;
  u32 start = 0, end = 0;
  QV_TEXTED_GET_SELECTION(r->texted, &start, &end);
  QVTEXTSTYLE style{};
  // The size at the start of the selection is the base for items 10, 12 and 13. The offset
  // parameter is a signed 16-bit number, so a start beyond 32767 is held there rather than turning
  // negative.
  QV_TEXTED_GET_STYLE(r->texted, i16(std::min<u32>(start, 0x7FFF)), &style);
  if (item >= 1 && item <= 9) {
    style.size = kSizes[item - 1];
  } else if (item == 10) {
    u16 size = style.size;
    if (!QV_DLG_DO(kSIZE_DIALOG, 16, _TW_HOOK_SIZE, &size)) return;
    style.size = size;
  } else if (item == 12) {
    // Steps stay within 3 and 1024, the range the size dialog accepts as well: 12 becomes 11,
    // while 3 stays 3. The whole selection gets the one resulting size, even if it held several.
    style.size = u16(std::max<i32>(style.size - 1, 3));
  } else if (item == 13) {
    style.size = u16(std::min<i32>(style.size + 1, 1024));
  }
  QV_TEXTED_SET_STYLE(r->texted, start, end, style, kQVTEXTED_STYLE_SIZE);
  TW_UPDATESCROLLS(w);
}

void _TW_ADJUST_MENUS() {
  TWINDREC* r = nullptr;
  QVWIND* w = Front(&r);
  QVMENU* menu = QV_MENU_GET_REF(kEDIT_MENU);
  if (!w || !menu) return;
  const u8 selected = TW_GET_SELECTION(w, nullptr, nullptr) ? 1 : 0;
  QV_MENU_SET_ITEM_ENABLE(menu, 1, 0);
  QV_MENU_SET_ITEM_ENABLE(menu, 5, 1);
  QV_MENU_SET_ITEM_ENABLE(menu, 8, 1);
  for (u16 item : {3, 4, 6}) QV_MENU_SET_ITEM_ENABLE(menu, item, selected);
}

// ---- modal text windows ----

u8 TW_DO_MODALTEXTEDIT_EXTENDED(u8** block, u32* length, u32* selectionStart, u32* selectionEnd, u8 readOnly,
                                u8 withButtons, u8 blockMayGrow, ConstStringPtr title) {
  if (!block || !length) return 0;
  QVWIND* w = NewModal(withButtons, 23);
  TWINDREC* r = Rec(w);
  if (!r) return 0;
  // Layout comes after NewModal has set the margin and before AddButtons, which needs the text
  // rectangle it works out.
  Layout(w);
  r->readOnly = readOnly;
  if (withButtons) {
    static constexpr i16 kOffsets[3] = {-3, 77, 157};
    AddButtons(w, r, 75, kOffsets, 1);
  }
  if (title && title[0]) QV_WIND_SET_PROPERTY(w, 11, 0, const_cast<StringPtr>(title));
  if (*block && *length) TW_ADD_BUF(w, *block, *length);
  const bool selection = selectionStart && selectionEnd;
  if (selection) QV_TEXTED_SET_SELECTION(r->texted, *selectionStart, *selectionEnd);
  QV_DLG_HANDLE(w);
  const i16 result = QV_DLG_GETRESULT();
  // The record is fetched again because the window may have gone while the dialog ran; Rec then
  // gives null and nothing is copied.
  r = Rec(w);
  if (result && r && r->texted) {
    if (selection) QV_TEXTED_GET_SELECTION(r->texted, selectionStart, selectionEnd);
    if (!readOnly) {
      const std::string text = Text(r);
      const u32 textLength = u32(text.size());
      bool grown = false;
      if (blockMayGrow && *block && MEM_SET_SIZE_PTR(block, textLength)) {
        *length = textLength;
        grown = true;
      }
      // Without growth the caller's old length is the limit. For a block of 100 bytes, a text of
      // 150 is cut to 100, and one of 40 sets the length to 40. The block is passed by address
      // when resized and read again for the copy, as it may have moved.
      if (!grown) *length = std::min(*length, textLength);
      if (*block && *length) std::memcpy(*block, text.data(), *length);
    }
  }
  QV_WIND_KILL(w);
  return u8(result & 0xFF);
}

void TW_SHOW_HANDY_ABOUT(i16 pictureId, i16 textId, ConstStringPtr title) {
  u8* text = static_cast<u8*>(GET_RESOURCE(kTEXT, textId));
  if (!text) return;
  const u32 textLength = MEM_GET_SIZE_PTR(text);
  QVWIND* w = NewModal(1, 25);
  TWINDREC* r = Rec(w);
  if (!r) {
    DISPOSE_RESOURCE(text);
    return;
  }
  r->readOnly = 1;
  void* picture = pictureId ? GETPICTURE(pictureId) : nullptr;
  QVRECT frame{};
  if (picture) {
    GETPICTURE_BOX(picture, &frame);
    const i16 width = i16(frame.right - frame.left), height = i16(frame.bottom - frame.top);
    u16 viewWidth = 0, viewHeight = 0;
    QV_VIEW_GET_SIZE(w->view, &viewWidth, &viewHeight);
    QV_VIEW_SET_SIZE(w->view, u16(std::max<i32>(300, width + 4)), viewHeight, 0);
    // Makes room for picture and buttons above the text. A picture 100 high gives a margin of 126,
    // so the text starts at 130 and the buttons span 105 to 125, below a picture drawn from 2 to
    // 102. The view is at least 300 wide, or the picture's width plus 4.
    if (height > 25) r->topMargin = u16(height + 26);
  }
  Layout(w);
  if (title) SetViewTitle(w, title);
  QV_VIEW_CENTRE(w->view);
  if (picture) {
    const QVRECT at{i16(frame.top + 2), i16(frame.left + 2), i16(frame.bottom + 2), i16(frame.right + 2)};
    QV_ELEMENT_ADD(w, kQVELEM_PICTURE, _QV_ELEMENT_FIND_FREE(w), &at, u16(pictureId), nullptr, 0);
    // The element was given the picture's number, not this loaded copy, which served only for
    // measuring.
    DISPOSEPICTURE(picture);
  }
  static constexpr i16 kOffsets[3] = {-3, 37, 77};
  AddButtons(w, r, 35, kOffsets, 7);
  if (QVELEMENT* done = Element(w, r->doneButton)) done->flags |= kQVELEM_CANCEL;
  u8* styles = static_cast<u8*>(GET_RESOURCE(kSTYL, textId));
  // Without a style resource, or when the styled insertion fails, the text is added plain. That
  // path ends scrolled to the bottom, so the scroll is set back to the top before the dialog runs.
  if (!styles || !QV_TEXTED_INSERT_STYLED(r->texted, text, textLength, styles, MEM_GET_SIZE_PTR(styles), kABOUT_TRIM, 1))
    TW_ADD_BUF(w, text, textLength);
  else
    TW_UPDATESCROLLS(w);
  if (styles) DISPOSE_RESOURCE(styles);
  DISPOSE_RESOURCE(text);
  QV_TEXTED_SET_SCROLL(r->texted, 0, 0);
  TW_UPDATESCROLLS(w);
  QV_DLG_HANDLE(w);
  QV_WIND_KILL(w);
}

// ---- the window's procedures ----

u32 _TW_HOOK(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  auto* r = static_cast<TWINDREC*>(userData);
  if (message == kQVWIND_MSG_INIT) {
    window->classId = kTW_CLASS;
    window->flags |= kTW_WINDOW_FLAG;
  }
  if (!r) return 0;
  if (r->ownerHook) {
    if (const u32 answer = r->ownerHook(window, message, a, b, element, x, r->ownerUserData)) return answer;
    if (!QV_WIND_EXISTS(window)) return 0;
  }
  if (message < 3 || message > 69) return 0;
  return Dispatch(window, r, message, a, b, element, x);
}

// Corrects the proposed size in place, then sets the elements from it. For 300 by 200 with margin
// 1, the text element spans 3 to 181 down and 3 to 281 across, and textRect lies 2 pixels inside
// it, at 5 to 179 and 5 to 279. The owner's size hook runs after the limits, so its values are
// final.
u8 _TW_CLEANUP(QVWIND* window, u16* width, u16* height) {
  TWINDREC* r = Rec(window);
  if (!r || !width || !height) return 0;
  u16 page = *width;
  if (QV_PRINT_GET_PAGE_SIZE(&page)) {
    r->pageWidth = page;
    *width = std::min(*width, page);
  } else {
    r->pageWidth = *width;
  }
  // the page limit first, so that a window narrower than the minimum is still enlarged to it
  *width = u16(std::min<u32>(*width, u32(r->pageWidth) + 26));
  *width = std::max<u16>(*width, 100);
  *height = std::max<u16>(*height, u16(r->topMargin + 60));
  if (r->ownerSizeHook) r->ownerSizeHook(window, width, height);
  const i16 W = i16(*width), H = i16(*height), m = i16(r->topMargin);
  const QVRECT vbar{i16(m + 1), i16(W - 17), i16(H - 18), i16(W - 2)};
  const QVRECT hbar{i16(H - 17), 2, i16(H - 2), i16(W - 18)};
  const QVRECT text{i16(m + 2), 3, i16(H - 19), i16(W - 19)};
  QV_ELEMENT_SETPOS_EXTENDED(window, kTW_VBAR, &vbar, 0);
  QV_ELEMENT_SETPOS_EXTENDED(window, kTW_HBAR, &hbar, 0);
  QV_ELEMENT_SETPOS_EXTENDED(window, kTW_TEXT, &text, 0);
  if (QVELEMENT* e = Element(window, kTW_TEXT)) {
    e->flags |= kQVELEM_FOCUSABLE;
    e->focusRect = QVRECT{i16(text.top - 3), i16(text.left - 3), i16(text.bottom + 2), i16(text.right + 2)};
  }
  r->textRect = QVRECT{i16(text.top + 2), i16(text.left + 2), i16(text.bottom - 2), i16(text.right - 2)};
  if (r->texted) QV_TEXTED_SET_VIEW_RECT(r->texted, &r->textRect);
  TW_UPDATESCROLLS(window);
  return 1;
}

u32 _TW_FILTER(QVTEXTED*, u16 message, u16*, std::uintptr_t refcon) {
  QVWIND* w = reinterpret_cast<QVWIND*>(refcon);
  TWINDREC* r = Rec(w);
  if (!r) return 0;
  // Keys are answered with 1 in a read-only window and 0 otherwise. Changes made by the program
  // still refresh the bars there but never set the mark, so closing such a window asks nothing.
  if (message == kQVTEXTED_MSG_KEY) return r->readOnly ? 1 : 0;
  if (message == kQVTEXTED_MSG_CHANGED) {
    TW_UPDATESCROLLS(w);
    if (!r->readOnly) SetModified(w, true);
  }
  return 0;
}

namespace {
void ScrollWithBars(NSLIDER* slider) {
  if (!gINSCROLL || !slider || !slider->element) return;
  TWINDREC* r = Rec(slider->element->window);
  // The engine takes both positions in one call, so both bars must exist even though only one
  // moved.
  if (!r || !r->texted || !r->vertical.element || !r->horizontal.element) return;
  QV_TEXTED_SET_SCROLL(r->texted, u16(r->horizontal.element->value), u16(r->vertical.element->value));
}
}  // namespace

void _TW_VT_PROC(NSLIDER* slider) { ScrollWithBars(slider); }
void _TW_HT_PROC(NSLIDER* slider) { ScrollWithBars(slider); }

void _TW_HILITE_HOOK(QVELEMENT* element, u8 focused) {
  if (!element) return;
  TWINDREC* r = Rec(element->window);
  QVWIND* w = element->window;
  if (!r || !w->view || !r->texted) return;
  GDI* g = QV_VIEW_GET_GDI(w->view);
  if (!g) return;
  GDISAVE save{};
  GDI_ENTER(g, &save);
  const OS_RGB hilite = ap.appearance.hilite;
  const RGBColor back = r->texted->backColour;
  // Losing the focus draws the same frame in the text's background colour, which wipes the
  // highlight without redrawing the text. The frame runs 2 pixels outside textRect, matching the
  // text element's own rectangle.
  if (focused && (element->flags & kQVELEM_FOCUS_LISTENER)) GDI_SET_FORE_RGB(g, hilite.red, hilite.green, hilite.blue);
  else GDI_SET_FORE_RGB(g, back.red, back.green, back.blue);
  GDI_SET_PENSIZE(g, 2, 2);
  const QVRECT frame{i16(r->textRect.top - 2), i16(r->textRect.left - 2), i16(r->textRect.bottom + 2),
                     i16(r->textRect.right + 2)};
  DRW_FRAME_RECT(g, &frame);
  GDI_SET_PENSIZE(g, 1, 1);
  GDI_LEAVE(g, &save);
}

u32 _TW_HOOK_SIZE(QVWIND* window, i16 message, u16 a, u16 b, QVELEMENT* element, std::uintptr_t x, void* userData) {
  u16* size = static_cast<u16*>(userData);
  switch (message) {
    case kQVWIND_MSG_INIT: {
      Str255 label{};
      GET_IND_STRING(label, kSTR_TW, 10);
      NTEXTFIELD* field = N_TN_INIT(nullptr, window, kSIZE_FIELD, label, kNTN_INTEGER, 0x02, nullptr, nullptr, 0, 3, 1024);
      if (field && size) N_TN_SETVAL(field, *size);
      QV_WIND_ADD_FOCUS(window, kSIZE_FIELD);
      return 0;
    }
    case kQVWIND_MSG_HIT:
      if (b == 1) {
        QVELEMENT* e = Element(window, kSIZE_FIELD);
        if (e && e->kind == kQVELEM_TEXTFIELD && e->controlState && size) {
          auto* field = static_cast<NTEXTFIELD*>(e->controlState);
          // The typed characters are turned into a value first, then held within 3 to 1024: 2
          // gives 3 and 2000 gives 1024. The caller's size is written only on this button, so
          // leaving the dialog another way keeps the old one.
          _N_TN_TEXTTOVAL(field);
          *size = u16(std::clamp<f64>(field->value, 3, 1024));
        }
        QV_DLG_DONE(window, 1);
        return 1;
      }
      if (b == kSIZE_FIELD) {
        QVELEMENT* e = Element(window, kSIZE_FIELD);
        if (e && e->controlState) N_TN_HANDLE(static_cast<NTEXTFIELD*>(e->controlState));
        return 1;
      }
      break;
    default: break;
  }
  return QV_WIND_HANDLE_STD_EVENT(window, message, a, b, element, x);
}

// Connects the text sink and the menu handlers to the framework. Later calls return at once, so it
// may be called from several places.
void TW_INSTALL() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  STR_SET_TEXT_SINK(SinkAdapter);
  QV_UI_SET_TEXT_WINDOWS(ShowAbout, FrameworkMenu, _TW_ADJUST_MENUS);
}
