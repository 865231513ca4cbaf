// The standard dialogs, message windows and progress windows. Every modal dialog is its dialog
// resource run by QV_DLG_DO with one hook of this file; the block it edits lives in the calling
// procedure's frame and reaches the hook as the window's user data.
#include "controls/qv_stddlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls/n_controls.h"
#include "controls/n_pu.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/qv_stdpane.h"
#include "framework/dt.h"
#include "framework/ft_file.h"
#include "framework/qv_app.h"
#include "framework/qv_async.h"
#include "framework/qv_core.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "framework/smpte.h"
#include "platform/os_color.h"
#include "platform/os_input.h"
#include "ui/drw.h"
#include "ui/qv_desktop.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_fonts.h"
#include "ui/qv_menu.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui/qv_wind.h"

namespace {

// The modal dialogs here run with kDialogStyle, except the pick list, which passes kListStyle.
// kStatusStyle goes to the message and progress windows, which are made directly and not through
// QV_DLG_DO.
constexpr u32 kDialogStyle = kQVVIEW_DIALOG;
constexpr u32 kListStyle = 0x2051;
constexpr u32 kStatusStyle = 0x2840;

#ifdef TAVIK_TEST_SEAMS
// While this is set, QV_STDDLG_ASK_CAL returns its answer and opens no window.
QVSTDDLGCALANSWER gCalAnswer = nullptr;
#endif

// ---- small helpers ----

void Copy(StringPtr to, ConstStringPtr from, u8 max = 255) {
  // Byte 0 of a string holds its length and the text starts at byte 1. A null source gives an
  // empty string, and an 80-character source with max 63 gives its first 63.
  const u8 n = from ? std::min<u8>(from[0], max) : 0;
  if (n) std::memcpy(to + 1, from + 1, n);
  to[0] = n;
}

void Append(StringPtr to, ConstStringPtr from) {
  if (!from) return;
  // Only the room left is filled, so the length byte cannot wrap: with 250 characters in place and
  // 10 to add, 5 are copied and the length becomes 255.
  const u8 n = u8(std::min<u32>(from[0], 255u - to[0]));
  std::memcpy(to + 1 + to[0], from + 1, n);
  to[0] = u8(to[0] + n);
}

void Entry(StringPtr to, i16 list, i16 index) { GET_IND_STRING(to, list, index); }

// Consulted just before a message or progress window is shown. Without a user interface the window
// is still made, counted and closed as usual, but stays unshown.
bool Headless() { return (ap.flags & kAP_NO_UI) != 0; }

// The fallback of the hooks below. A hook that has fully dealt with a message returns without
// coming here; one that only needs to act first, such as at a close, does its part and then passes
// the message on.
u32 Std(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT* e, std::uintptr_t x) {
  return QV_WIND_HANDLE_STD_EVENT(w, message, a, b, e, x);
}

// An element added over the resource item of the same number, keeping its place.
QVELEMENT* Over(QVWIND* w, u16 kind, u16 index, ConstStringPtr title) {
  return QV_ELEMENT_ADD(w, kind, index, nullptr, 0, title, 0);
}

// A read-mostly text field showing a text (kind 14 over a static item).
NTEXTFIELD* TextField(QVWIND* w, u16 index, u16 type, u16 style, u16 maximum, ConstStringPtr text,
                      ConstStringPtr label = nullptr) {
  NTEXTFIELD* f = N_TN_INIT_EXTENDED(nullptr, w, index, label, type, style, 0, nullptr, 0, 0, maximum);
  if (f && text) N_TN_SETTEXT(f, text);
  return f;
}

// The kind is checked before the cast because controlState is untyped and its real type depends on
// the element. A missing element or one of another kind gives NULL, which the callers test for.
NTEXTFIELD* FieldOf(QVWIND* w, u16 index) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  return e && e->kind == kQVELEM_TEXTFIELD ? static_cast<NTEXTFIELD*>(e->controlState) : nullptr;
}

// The main screen's rectangle (the desktop's first screen when none is marked main).
QVRECT MainScreen() {
  // The scan is bounded by 16 as well as by the desktop's own count.
  for (u16 i = 0; i < gDESKTOP.screenCount && i < 16; ++i)
    if (gDESKTOP.screens[i].main) return gDESKTOP.screens[i].rect;
  if (gDESKTOP.screenCount) return gDESKTOP.screens[0].rect;
  // With no screen known, a rectangle 640 wide and 480 high at the origin stands in, so the
  // placing code still has limits to work with.
  return QVRECT{0, 0, 480, 640};
}

// ---- alert and question ----

enum : u32 {
  // kAlertIsAlert selects the one-button form. kAlertAuto means a deadline is running: RunAlert
  // sets it and AlertIdle clears it once the deadline has passed. kAlertAutoNo matters only
  // together with kAlertAuto and makes the timeout answer No instead of OK.
  kAlertIsAlert = 1,
  kAlertAuto = 2,
  kAlertAutoNo = 4,
};

// Lives in RunAlert's frame while the dialog runs. The deadline has a meaning only while
// kAlertAuto is set.
typedef struct AlertBlock {
  ConstStringPtr text;
  u32 flags;
  QVT deadline;
  i32 shown;  // the seconds item 7 shows, -1 before the first
} AlertBlock;

enum : u16 { kAlertOk = 1, kAlertNo = 3, kAlertText = 5, kAlertHeading = 6, kAlertCountdown = 7 };

// Whole seconds left until the deadline, from the frames of the remaining time part.
i32 SecondsLeft(const QVT& now, const QVT& deadline) {
  QVD d{};
  // A deadline reached or passed gives 0, so the countdown never shows a negative number.
  if (QVT_COMPARE(&deadline, &now, &d) <= 0) return 0;
  // The rate is loaded once, so the test for zero and the division below use the same value.
  const f32 fps = gFPS.load();
  // Whole days are turned into frames too, since the time word covers only the part of the
  // difference within a day.
  const u32 frames = SMPTE_TIME2FRAMES(QVD_TIME_WORD(&d)) + u32(d.days) * SMPTE_DAY_FRAMES();
  // The division truncates: at 25 frames a second, 250 frames left show 10 and 249 already show 9.
  return fps > 0 ? i32(f32(frames) / fps) : 0;
}

void ShowSecondsLeft(QVWIND* w, AlertBlock* b, i32 seconds) {
  // Idle calls come more often than the number changes, so the label is written only for a new
  // value. The starting -1 matches no real count, which makes the first call write even a 0.
  if (seconds == b->shown) return;
  b->shown = seconds;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", seconds);
  Str255 t;
  QV_PSTR_FROM_C(t, digits);
  _QV_ELEMENT_SETTEXT(w, kAlertCountdown, t);
}

// One dialog resource serves both forms. The text and the countdown are common to them; after that
// the alert hides the No button and leaves early, while the question goes on to set both button
// captions.
void AlertInit(QVWIND* w, AlertBlock* b) {
  TextField(w, kAlertText, kNTN_LINES, 0x01, 255, b->text);
  Str255 t;
  if (b->flags & kAlertAuto) {
    // The label has to be laid over item 7 before ShowSecondsLeft writes the first number into it.
    Over(w, kQVELEM_LABEL, kAlertCountdown, nullptr);
    QVT now{};
    QVT_GET(&now);
    ShowSecondsLeft(w, b, SecondsLeft(now, b->deadline));
  }
  if (b->flags & kAlertIsAlert) {
    QV_ELEMENT_SETVIS(w, kAlertNo, 0);
    Entry(t, kQVSTDDLG_STR_BUTTONS, 6);
    Over(w, kQVELEM_GROUP, kAlertHeading, t);
    return;
  }
  Entry(t, kQVSTDDLG_STR_BUTTONS, 7);
  Over(w, kQVELEM_GROUP, kAlertHeading, t);
  Entry(t, kQVSTDDLG_STR_BUTTONS, 10);
  _QV_ELEMENT_SETTEXT(w, kAlertOk, t);
  Entry(t, kQVSTDDLG_STR_BUTTONS, 11);
  _QV_ELEMENT_SETTEXT(w, kAlertNo, t);
}

void AlertIdle(QVWIND* w, AlertBlock* b) {
  if (!(b->flags & kAlertAuto)) return;
  QVT now{};
  QVT_GET(&now);
  // The comparison is strict, so at the exact deadline the dialog still shows 0 and the answer
  // falls at a later idle.
  if (QVT_COMPARE(&now, &b->deadline, nullptr) > 0) {
    // Cleared before the button is hit, so that another idle arriving before the window is gone
    // does not hit it a second time.
    b->flags &= ~u32(kAlertAuto);
    // The timeout answers by hitting a button element, so the result takes the same way out as a
    // user's click and needs no closing code of its own.
    QV_WIND_HIT_ELEMENT(w, (b->flags & kAlertAutoNo) ? kAlertNo : kAlertOk);
    return;
  }
  ShowSecondsLeft(w, b, SecondsLeft(now, b->deadline));
}

// Only the set-up and the idle are handled here. Button hits, including the one made by the
// timeout, go to the standard handling, which ends the dialog.
u32 _QV_STDDLG_ALERT_HOOK(QVWIND* w, i16 message, u16 a, u16 bb, QVELEMENT* e, std::uintptr_t x, void* data) {
  AlertBlock* b = static_cast<AlertBlock*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: AlertInit(w, b); return 0;
    case kQVWIND_MSG_IDLE: AlertIdle(w, b); return 0;
    default: return Std(w, message, a, bb, e, x);
  }
}

u8 RunAlert(ConstStringPtr text, u32 flags, i16 seconds) {
  AlertBlock b{};
  b.text = text;
  b.flags = flags;
  b.shown = -1;
  // Zero or negative seconds leave kAlertAuto off, and the dialog waits for the user. Otherwise
  // the deadline is a fixed point in time taken before the dialog opens; the remaining seconds are
  // worked out from the clock at each idle, so slow idles do not lengthen the wait.
  if (seconds > 0) {
    b.flags |= kAlertAuto;
    QVT_GET(&b.deadline);
    QVT_ADD_SECONDS(&b.deadline, u32(seconds));
  }
  return QV_DLG_DO(kQVSTDDLG_ALERT, kDialogStyle, _QV_STDDLG_ALERT_HOOK, &b);
}

// ---- text prompt ----

typedef struct StringBlock {
  // The caller's string: the hook only reads it, and QV_STDDLG_ASK_STRING writes it once the
  // dialog has answered 1.
  StringPtr text;
  ConstStringPtr prompt;
  // Starts as a copy of the caller's text and receives the field's content at OK, because the
  // field belongs to the window and the result is needed after the dialog has ended.
  Str255 edited;
} StringBlock;

enum : u16 { kStringOk = 1, kStringField = 4, kStringPrompt = 5 };

u32 _QV_STDDLG_ASK_STRING_HOOK(QVWIND* w, i16 message, u16 a, u16 bb, QVELEMENT* e, std::uintptr_t x, void* data) {
  StringBlock* b = static_cast<StringBlock*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT:
      TextField(w, kStringField, kNTN_LINES, 0x05, 255, b->text);
      Over(w, kQVELEM_GROUP, kStringPrompt, b->prompt);
      // The field joins the window's focus elements before it is given the focus.
      QV_WIND_ADD_FOCUS(w, kStringField);
      QV_WIND_SETFOCUS(w, kStringField);
      return 0;
    case kQVWIND_MSG_HIT:
      // The text must be taken before the hit is passed on, since the standard handling may end
      // the dialog. If the field could not be made, the edited copy still holds the text it began
      // with.
      if (e && e->index == kStringOk)
        if (NTEXTFIELD* f = FieldOf(w, kStringField)) N_TN_GETTEXTMAX(f, b->edited, 255);
      return Std(w, message, a, bb, e, x);
    default: return Std(w, message, a, bb, e, x);
  }
}

// ---- save before closing ----

enum : u16 { kDocYes = 1, kDocCancel = 2, kDocNo = 3, kDocText = 4, kDocHeading = 6 };

// The message is put together from entry 13, the document's name and entry 20. Append stops at 255
// characters, so a very long name shortens the closing part and does not overrun the buffer.
void DocInit(QVWIND* w, ConstStringPtr name) {
  Str255 text, part;
  Entry(text, kQVSTDDLG_STR_DOC, 13);
  Append(text, name);
  Entry(part, kQVSTDDLG_STR_DOC, 20);
  Append(text, part);
  TextField(w, kDocText, kNTN_LINES, 0x01, 255, text);
  Entry(part, kQVSTDDLG_STR_DOC, 21);
  Over(w, kQVELEM_GROUP, kDocHeading, part);
  Entry(part, kQVSTDDLG_STR_BUTTONS, 10);
  _QV_ELEMENT_SETTEXT(w, kDocYes, part);
  Entry(part, kQVSTDDLG_STR_BUTTONS, 9);
  _QV_ELEMENT_SETTEXT(w, kDocCancel, part);
  Entry(part, kQVSTDDLG_STR_BUTTONS, 11);
  _QV_ELEMENT_SETTEXT(w, kDocNo, part);
}

// Only item 2 cancels and only item 1 is the default: Return says yes, Escape cancels.
void DocButtons(QVWIND* w) {
  for (QVELEMENT* e = w->elements; e; e = e->next) {
    if (e->kind != kQVELEM_BUTTON) continue;
    // Both marks are taken off each button first, so whatever the resource had set cannot leave a
    // second default or cancel button.
    e->flags &= ~u32(kQVELEM_DEFAULT | kQVELEM_CANCEL);
    if (e->index == kDocYes) e->flags |= kQVELEM_DEFAULT;
    if (e->index == kDocCancel) e->flags |= kQVELEM_CANCEL;
  }
}

// Answers the item a letter stands for, in either case, or 0, which is no item of this dialog. The
// letters are fixed here and do not follow the captions, which come from the string lists.
u16 DocKeyItem(u16 key) {
  switch (key) {
    case 'Y': case 'y': return kDocYes;
    case 'N': case 'n': return kDocNo;
    case 'C': case 'c': return kDocCancel;
    default: return 0;
  }
}

// Unlike the other hooks this one never falls back on the standard handling: a message it does not
// know is answered with 0, and the dialog ends only through the QV_DLG_DONE calls below.
u32 _QV_STDDLG_ASK_DOC_CLOSE_HOOK(QVWIND* w, i16 message, u16 a, u16, QVELEMENT* e, std::uintptr_t, void* data) {
  switch (message) {
    case kQVWIND_MSG_INIT: DocInit(w, static_cast<ConstStringPtr>(data)); return 0;
    case kQVWIND_MSG_WILL_SHOW: DocButtons(w); return 0;
    case kQVWIND_MSG_HIT:
      if (!e) return 0;
      // The answers are not the item numbers: yes is item 1 and answers 1, but No is item 3 and
      // answers 2, while Cancel is item 2 and answers 3. Callers depend on the answers, so
      // renumbering the items must not change them.
      if (e->index == kDocYes) QV_DLG_DONE(w, 1);
      else if (e->index == kDocNo) QV_DLG_DONE(w, 2);
      else if (e->index == kDocCancel) QV_DLG_DONE(w, 3);
      return 0;
    case kQVWIND_MSG_KEY_FILTER:
      // A recognised letter becomes a button hit and the filter answers 2; other keys get 0 and go
      // on their usual way.
      if (const u16 item = DocKeyItem(a)) {
        QV_WIND_HIT_ELEMENT(w, i16(item));
        return 2;
      }
      return 0;
    case kQVWIND_MSG_KEY:
      if (const u16 item = DocKeyItem(a)) QV_WIND_HIT_ELEMENT(w, i16(item));
      return 0;
    // Closing the window counts as Cancel, so a document is never saved or dropped by it.
    case kQVWIND_MSG_CLOSE: QV_DLG_DONE(w, 3); return 1;
    default: return 0;
  }
}

// ---- pick list ----

typedef struct ListBlock {
  NROWVIEW* rv;
  // Passed to the draw procedure as it came; nothing here looks into it.
  std::uintptr_t refcon;
  QVSTDDLGROWPROC draw;
  // Counted from 0. It enters as the row to preselect and leaves as the row chosen.
  u16 row;
  u16 count;
  ConstStringPtr title;
  u8 heading;  // the title is drawn above the list
} ListBlock;

enum : u16 { kListRows = 1, kListBar = 2 };
constexpr i16 kListMinWidth = 150;

// Stands between the row view and the caller's row procedure. It lets through cells only and
// refuses rows past the count, which also makes the narrowing of the row number to 16 bits
// lossless.
u32 ListCellDraw(NROWVIEW* rv, i16 part, u32 row, u16, QVRECT cell, u8 colour) {
  if (part != kNRV_PART_CELL || !rv || !rv->window) return 0;
  // The block reaches the row view through the template's user field, set in ListInit.
  const ListBlock* b = static_cast<const ListBlock*>(rv->user);
  if (!b || !b->draw || row >= b->count) return 0;
  // while the columns are measured drawing lands in the measuring context, which the row's own
  // font settings must reach too
  GDI* g = GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : N_RV_GET_GDI(rv);
  if (g) b->draw(g, b->refcon, u16(row), cell, colour);
  return 0;
}

// The window near the mouse, kept inside the main screen.
void ListPlace(QVWIND* w) {
  const OS_POINT mouse = OS_INPUT_MOUSE();
  const QVRECT screen = MainScreen();
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  const QVVIEW* v = w->view;
  // Aims 20 left of the mouse and 50 above it, but no nearer to the origin than that: a mouse at
  // 100 across gives 80, and one at 10 gives 20.
  i32 left = std::max<i32>(mouse.h - 20, 20);
  i32 top = std::max<i32>(mouse.v - 50, 50);
  // The right and bottom limits come after the minimums and therefore win. On a screen ending at
  // 640, a window 200 wide with no right frame starts at 420 at the latest.
  left = std::min<i32>(left, screen.right - 20 - v->frameRight - i32(width));
  top = std::min<i32>(top, screen.bottom - 3 - v->frameBottom - i32(height));
  QV_VIEW_SET_POS_EXTENDED(w->view, i16(left), i16(top), 1);
}

// The order matters: the row view must exist and know its count before the columns are measured,
// the measured width sizes the element, the element sizes the window, and only the finished window
// can be placed.
void ListInit(QVWIND* w, ListBlock* b) {
  const u16 fontSize = _N_CONTROLS_FIRST_SIZE();
  QVRECT r{};
  QV_ELEMENT_GETPOS(w, kListRows, &r);
  const bool hasTitle = b->title && b->title[0];
  // Indexing the title by its own length reads its last character: for the five characters of
  // "Name:" that is byte 5, the colon.
  b->heading = hasTitle && b->title[b->title[0]] == ':';
  if (b->heading) {
    // Makes room for the heading. With a font size of 12 the list starts 18 lower, and ListHeading
    // puts its baseline at 15, inside that strip.
    r.top = i16(r.top + fontSize + 6);
  } else if (hasTitle) {
    // A title without a closing colon goes to the window itself, and nothing is drawn above the
    // list.
    QV_WIND_SET_PROPERTY(w, 11, 0, const_cast<StringPtr>(b->title));
  }
  NROWVIEW t{};
  t.elementIndex = kListRows;
  t.vScroll = kListBar;
  t.columnCount = 1;
  t.user = b;
  b->rv = N_RV_INIT_EXTENDED(&t, w, ListCellDraw, kNRV_INIT_COPY | kNRV_INIT_BACKGROUNDS | kNRV_INIT_HLINES);
  NROWVIEW* rv = b->rv;
  if (!rv) return;
  // No drawing yet, because neither the column width nor the element's place is settled.
  N_RV_SETMAX_NO_DRAW(rv, b->count);
  rv->columns[0].width = 0;
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  // between 3 and 20 rows, at least 150 px wide, the bar beside
  const u16 shown = u16(std::clamp<u16>(b->count, 3, 20));
  const i16 width = i16(std::max<i32>(kListMinWidth, rv->columns[0].width));
  // The part of the element above the rows. It is added to the height so that the number of rows
  // aimed at really fits: 50 entries give 20 rows, which at a row height of 16 is 320 plus this.
  const i16 header = i16(rv->listRect.top - rv->elementRect.top);
  r.bottom = i16(r.top + header + shown * rv->rowHeight);
  r.right = i16(r.left + width);
  QV_ELEMENT_SETPOS_EXTENDED(w, kListRows, &r, 0);
  // The inner rectangles and the scroll bar follow from the element's position, so they are worked
  // out again after the move. The column width and window size below read the new rectangles.
  _N_RV_CALC_RECTS(rv);
  _N_RV_SETUP_VSCROLL(rv);
  // A column narrower than the list is stretched to fill it; a wider one keeps its measured width.
  rv->columns[0].width = u16(std::max<i32>(rv->columns[0].width, rv->listRect.right - rv->listRect.left));
  QV_VIEW_SET_SIZE(w->view, u16(rv->elementRect.right + 20), u16(rv->elementRect.bottom + 3), 0);
  QV_WIND_ADD_FOCUS(w, kListRows);
  QV_WIND_SETFOCUS(w, kListRows);
  N_RV_SELECT_ITEM(rv, b->row);
  w->flags |= kQVWIND_CLOSE_OUTSIDE;
  // Last, since the placing reads the window's final size.
  ListPlace(w);
}

void ListHeading(QVWIND* w, const ListBlock* b) {
  if (!b->heading || !w->view) return;
  GDI* g = QV_VIEW_GET_GDI(w->view);
  GDISAVE save{};
  // The font and colour set for the heading are undone by the matching leave, so the drawing that
  // follows is not affected.
  GDI_ENTER(g, &save);
  _N_CONTROLS_FIRST_FONT(g, 1, 0);
  const RGBColor& c = ap.appearance.text;
  GDI_SET_FORE_RGB(g, c.red, c.green, c.blue);
  _N_CONTROLS_TEXT_AT(g, 3, i16(_N_CONTROLS_FIRST_SIZE() + 3), b->title);
  GDI_LEAVE(g, &save);
}

void ListChoose(QVWIND* w, ListBlock* b) {
  u32 row = 0;
  // With nothing selected, or a selection out of range, the preselected row stays in the block and
  // is the answer, as the dialog ends with 1 either way.
  if (b->rv && N_RV_GET_FIRST_SELECTED_X(b->rv, &row) && row < b->count) b->row = u16(row);
  QV_DLG_DONE(w, 1);
}

u32 _QV_STDDLG_ASK_LIST_ITEM_HOOK(QVWIND* w, i16 message, u16 a, u16 bb, QVELEMENT* e, std::uintptr_t x,
                                  void* data) {
  ListBlock* b = static_cast<ListBlock*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: ListInit(w, b); return 0;
    case kQVWIND_MSG_DRAW: ListHeading(w, b); return Std(w, message, a, bb, e, x);
    case kQVWIND_MSG_KEY_FILTER:
      // Escape ends with 0, which leaves the caller's row alone. Return and code 3 take the
      // selected row just as a double click does.
      if (a == 27) {
        QV_DLG_DONE(w, 0);
        return 2;
      }
      if (a == 13 || a == 3) {
        ListChoose(w, b);
        return 2;
      }
      return 0;
    case kQVWIND_MSG_HIT:
      if (e && e->index == kListRows && b->rv) {
        // The row view handles the click itself, selection included; only a double click also ends
        // the dialog.
        if (N_RV_HANDLE_EXTENDED(b->rv, nullptr, nullptr, nullptr) == kNRV_CLICK_DOUBLE) ListChoose(w, b);
        return 0;
      }
      return Std(w, message, a, bb, e, x);
    default: return Std(w, message, a, bb, e, x);
  }
}

// ---- date and time ----

typedef struct DateBlock {
  QVT value;       // the edited date-time
  // The parts the user may change. Parts outside the mask have no visible field and keep what the
  // value came in with.
  u32 mask;
  ConstStringPtr title;
} DateBlock;

enum : u16 {
  kDateYear = 3, kDateMonth = 4, kDateDay = 5, kDateSummary = 6, kDateTime = 7, kDateTitle = 11,
};
// Used to ask whether at least one date part, or one time part, is in the mask.
constexpr u32 kDateParts = kQVSTDDLG_YEAR | kQVSTDDLG_MONTH | kQVSTDDLG_DAY;
constexpr u32 kTimeParts = kQVSTDDLG_HOURS | kQVSTDDLG_MINUTES | kQVSTDDLG_SECONDS | kQVSTDDLG_FRAMES;

// The same lookup as FieldOf, for pop-up menus.
NPOPUP* PopupOf(QVWIND* w, u16 index) {
  QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  return e && e->kind == kQVELEM_POPUP ? static_cast<NPOPUP*>(e->controlState) : nullptr;
}

void DateSummary(QVWIND* w, const DateBlock* b) {
  NTEXTFIELD* f = FieldOf(w, kDateSummary);
  if (!f) return;
  Str255 t{};
  // The flags follow the mask: with month and day alone, the first is 1 and the other two 0; hours
  // and minutes alone give 0, 1, 0, so no seconds appear.
  QVT_TO_STRING(&b->value, kQVT_STYLE_ABBREV, (b->mask & kDateParts) ? 1 : 0, (b->mask & kTimeParts) ? 1 : 0,
                (b->mask & (kQVSTDDLG_SECONDS | kQVSTDDLG_FRAMES)) ? 1 : 0, t);
  N_TN_SETTEXT(f, t);
}

i32 FieldNumber(QVWIND* w, u16 index, i32 otherwise) {
  const NTEXTFIELD* f = FieldOf(w, index);
  return f ? i32(f->value) : otherwise;
}

// The day field's range follows the month shown; a day past the month's end comes back into it.
void DateClampDay(QVWIND* w, const DateBlock* b) {
  DTDATE d{};
  d.gdn = i32(b->value.day);
  DT_GDN_TO_DATE(&d);
  // Year and month are read from the controls because the stored value has not been rebuilt yet at
  // this point. A part outside the mask comes from the stored date.
  const i32 year = (b->mask & kQVSTDDLG_YEAR) ? FieldNumber(w, kDateYear, d.year) : d.year;
  NPOPUP* month = PopupOf(w, kDateMonth);
  const i32 m = month && (b->mask & kQVSTDDLG_MONTH) ? N_PU_GETVAL(month) : d.month;
  const u8 length = DT_MONTHLEN(m, year);
  NTEXTFIELD* day = FieldOf(w, kDateDay);
  // A length of 0 means there is no such month, and the day field is left as it is.
  if (!day || !length) return;
  // With 31 in the field and the month changed to April, the maximum becomes 30 and the day is
  // lowered to 30.
  N_TN_SETMAX(day, length);
  if (day->value > length) N_TN_SETVAL(day, length);
}

// The masked parts from the fields, the others as they were.
void DateRebuild(QVWIND* w, DateBlock* b) {
  DTDATE d{};
  d.gdn = i32(b->value.day);
  DT_GDN_TO_DATE(&d);
  if (b->mask & kDateParts) {
    if (b->mask & kQVSTDDLG_YEAR) d.year = u16(FieldNumber(w, kDateYear, d.year));
    NPOPUP* month = PopupOf(w, kDateMonth);
    if ((b->mask & kQVSTDDLG_MONTH) && month) d.month = u16(N_PU_GETVAL(month));
    if (b->mask & kQVSTDDLG_DAY) d.day = u16(FieldNumber(w, kDateDay, d.day));
    // Needed besides DateClampDay because the day may be outside the mask and come from the stored
    // date: 31 March with the month changed to February 2024 becomes 29 February.
    const u8 length = DT_MONTHLEN(d.month, d.year);
    if (length && d.day > length) d.day = length;
    DT_DATE_TO_GDN(&d);
    // A date that does not convert to a day number leaves the previous day in place.
    if (d.valid && d.gdn >= 0) b->value.day = u32(d.gdn);
  }
  const NTEXTFIELD* time = FieldOf(w, kDateTime);
  // A time field without a time changes nothing, so the stored time survives.
  if ((b->mask & kTimeParts) && time && time->timeCode != kSMPTE_NO_TIME) {
    const SMPTERec t = SMPTE_REC(time->timeCode);
    // One field shows the whole time, but only the masked parts are taken from it: with hours
    // alone in the mask, minutes typed there are dropped.
    if (b->mask & kQVSTDDLG_HOURS) b->value.hour = t.hours;
    if (b->mask & kQVSTDDLG_MINUTES) b->value.minute = t.minutes;
    if (b->mask & kQVSTDDLG_SECONDS) b->value.second = t.seconds;
    if (b->mask & kQVSTDDLG_FRAMES) b->value.frame = t.frames;
  }
  DateSummary(w, b);
}

void DateFill(QVWIND* w, DateBlock* b) {
  DTDATE d{};
  d.gdn = i32(b->value.day);
  DT_GDN_TO_DATE(&d);
  if (NTEXTFIELD* f = FieldOf(w, kDateTime)) N_TN_SETVALSMPTE(f, QVT_TIME_WORD(&b->value));
  if (NTEXTFIELD* f = FieldOf(w, kDateYear)) N_TN_SETVAL(f, d.year);
  if (NPOPUP* p = PopupOf(w, kDateMonth)) N_PU_SETVAL(p, d.month);
  if (NTEXTFIELD* f = FieldOf(w, kDateDay)) {
    // The maximum is set before the day, so the range already fits the month when the value
    // arrives.
    N_TN_SETMAX(f, DT_MONTHLEN(d.month, d.year));
    N_TN_SETVAL(f, d.day);
  }
  DateSummary(w, b);
}

void DateInit(QVWIND* w, DateBlock* b) {
  Over(w, kQVELEM_GROUP, kDateTitle, b->title);
  TextField(w, kDateSummary, kNTN_LINES, kNTN_STYLE_LABEL_ABOVE, 63, nullptr);
  if (NPOPUP* p = N_PU_INIT(nullptr, kQVSTDDLG_MONTHS_MENU, w, kDateMonth, 1)) {
    if (p->menu) {
      // The resource's items are replaced by the twelve month names in order. That makes the item
      // number equal to the month number, which DateFill and DateRebuild rely on when they pass
      // one for the other.
      QV_MENU_DEL_ITEMS(p->menu);
      for (i32 m = 1; m <= 12; ++m) {
        Str255 name{};
        DT_GETMONTHNAME(m, name, 0);
        QV_MENU_APPEND_ITEM(p->menu, name, 0, 0);
      }
      // The pop-up is told of the change after the last name is in.
      N_PU_MENU_CHANGED(p, 0);
    }
  }
  N_TN_INIT_STR(nullptr, w, kDateDay, kQVSTDDLG_STR_FIELDS, 18, kNTN_INTEGER, kNTN_STYLE_LABEL_ABOVE, nullptr,
                nullptr, 0, 1, 31);
  // The upper limit is the largest 32-bit value, so the range does not restrict the time word.
  N_TN_INIT_STR(nullptr, w, kDateTime, kQVSTDDLG_STR_FIELDS, 19, kNTN_TIMECODE, kNTN_STYLE_LABEL_ABOVE, nullptr,
                nullptr, 0, 0, 4294967295.0);
  N_TN_INIT_STR(nullptr, w, kDateYear, kQVSTDDLG_STR_FIELDS, 20, kNTN_INTEGER, kNTN_STYLE_LABEL_ABOVE, nullptr,
                nullptr, 0, 1582, 20212);
  for (u16 i : {kDateYear, kDateDay, kDateTime}) QV_WIND_ADD_FOCUS(w, i);
  // All the controls are made and the unwanted ones hidden. The code that reads them tests the
  // mask, so a hidden control never changes the value.
  if (!(b->mask & kQVSTDDLG_YEAR)) QV_ELEMENT_SETVIS(w, kDateYear, 0);
  if (!(b->mask & kQVSTDDLG_MONTH)) QV_ELEMENT_SETVIS(w, kDateMonth, 0);
  if (!(b->mask & kQVSTDDLG_DAY)) QV_ELEMENT_SETVIS(w, kDateDay, 0);
  // The four time parts share one field, which goes only when none of them is asked for.
  if (!(b->mask & kTimeParts)) QV_ELEMENT_SETVIS(w, kDateTime, 0);
  // Filled at the end, when the fields and the month names are in place.
  DateFill(w, b);
}

// A text typed but not yet taken (the focus still in its field) counts before OK.
void DateCommit(QVWIND* w) {
  for (u16 i : {kDateYear, kDateDay, kDateTime})
    if (NTEXTFIELD* f = FieldOf(w, i)) _N_TN_TEXTTOVAL(f);
}

u32 _QV_STDDLG_ASK_DATE_HOOK(QVWIND* w, i16 message, u16 a, u16 bb, QVELEMENT* e, std::uintptr_t x, void* data) {
  DateBlock* b = static_cast<DateBlock*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: DateInit(w, b); return 0;
    case kQVWIND_MSG_VALUE:
      // The summary is only an output that DateRebuild writes, so a change in it must not start
      // another rebuild.
      if (!a || bb == kDateSummary) return 0;
      // The day is brought into the new month first, so the rebuild reads a day field that already
      // fits.
      if (bb == kDateYear || bb == kDateMonth) DateClampDay(w, b);
      DateRebuild(w, b);
      return 0;
    case kQVWIND_MSG_HIT:
      if (e && e->index == kDateSummary) return 0;
      // Comes before the standard handling, which may end the dialog and take the fields with it.
      if (e && e->index == 1) DateCommit(w);
      return Std(w, message, a, bb, e, x);
    default: return Std(w, message, a, bb, e, x);
  }
}

// ---- calendar, duration and time slots: the editor panes in item 3 ----

enum : u16 { kPaneOk = 1, kPaneCancel = 2, kPaneItem = 3 };

// One host for the three: the pane's operations on the value, and when the value is read back
// (at OK, or whenever the window goes).
typedef struct PaneKind {
  // The value is untyped, so the type behind it must fit the kind: a QVT for the calendar, a QVD
  // for the duration and a QVS for the time slots. RunPane's callers keep the two together.
  QVSTDPANEEDIT* (*create)(QVWIND* host, i16 element, u32 options, ConstStringPtr title);
  void (*remove)(QVSTDPANEEDIT** editor);
  void (*get)(QVSTDPANEEDIT* editor, void* value);
  void (*set)(QVSTDPANEEDIT* editor, const void* value);
  u8 readOnClose;  // the duration: read back however the dialog closes; the others at OK
} PaneKind;

// Lives in RunPane's frame. The editor is made at the window's set-up and removed when it is about
// to close, so it is valid only between the two.
typedef struct PaneBlock {
  const PaneKind* kind;
  void* value;                // the block's copy of the caller's value
  u32 options;
  ConstStringPtr paneTitle;   // the duration's title, drawn by its pane
  ConstStringPtr windowTitle; // the time slots' window title (NULL: the window keeps its own)
  QVSTDPANEEDIT* editor;
} PaneBlock;

// Create and remove already have the table's form and are entered directly. The get and set
// lambdas only add the cast to the real type; having no captures, they turn into plain function
// pointers.
const PaneKind kCalendarPane = {
    QV_STDPANE_EDIT_CAL_CREATE, QV_STDPANE_EDIT_CAL_REMOVE,
    [](QVSTDPANEEDIT* e, void* v) { QV_STDPANE_EDIT_CAL_GET(e, 0, static_cast<QVT*>(v)); },
    [](QVSTDPANEEDIT* e, const void* v) { QV_STDPANE_EDIT_CAL_SET(e, 0, static_cast<const QVT*>(v)); }, 0};
const PaneKind kDurationPane = {
    QV_STDPANE_EDIT_QVD_CREATE, QV_STDPANE_EDIT_QVD_REMOVE,
    [](QVSTDPANEEDIT* e, void* v) { QV_STDPANE_EDIT_QVD_GET(e, 0, static_cast<QVD*>(v)); },
    [](QVSTDPANEEDIT* e, const void* v) { QV_STDPANE_EDIT_QVD_SET(e, 0, static_cast<const QVD*>(v)); }, 1};
const PaneKind kSlotPane = {
    QV_STDPANE_EDIT_QVTSLOT_CREATE, QV_STDPANE_EDIT_QVTSLOT_REMOVE,
    [](QVSTDPANEEDIT* e, void* v) { QV_STDPANE_EDIT_QVTSLOT_GET(e, 0, static_cast<QVS*>(v)); },
    [](QVSTDPANEEDIT* e, const void* v) { QV_STDPANE_EDIT_QVTSLOT_SET(e, 0, static_cast<const QVS*>(v)); }, 0};

u32 _QV_STDDLG_PANE_HOOK(QVWIND* w, i16 message, u16 a, u16 bb, QVELEMENT* e, std::uintptr_t x, void* data) {
  PaneBlock* b = static_cast<PaneBlock*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT:
      if (b->windowTitle) QV_WIND_SET_PROPERTY(w, 11, 0, const_cast<StringPtr>(b->windowTitle));
      b->editor = b->kind->create(w, kPaneItem, b->options, b->paneTitle);
      // The pane exists now and takes its starting value from the block's copy.
      b->kind->set(b->editor, b->value);
      return 0;
    case kQVWIND_MSG_WILL_CLOSE:
      // The duration must be read before the pane is removed. This happens whichever way the
      // window goes, Cancel included.
      if (b->kind->readOnClose) b->kind->get(b->editor, b->value);
      b->kind->remove(&b->editor);
      return Std(w, message, a, bb, e, x);
    case kQVWIND_MSG_HIT:
      if (e && e->index == kPaneOk) {
        // The calendar and the slots are read here only, so with Cancel the copy keeps its
        // starting value.
        if (!b->kind->readOnClose) b->kind->get(b->editor, b->value);
        QV_DLG_DONE(w, 1);
        return 0;
      }
      if (e && e->index == kPaneCancel) {
        QV_DLG_DONE(w, 0);
        return 0;
      }
      return Std(w, message, a, bb, e, x);
    default: return Std(w, message, a, bb, e, x);
  }
}

u8 RunPane(i16 dialog, const PaneKind* kind, void* value, u32 options, ConstStringPtr paneTitle,
           ConstStringPtr windowTitle) {
  PaneBlock b{kind, value, options, paneTitle, windowTitle, nullptr};
  // Any answer other than 1 is reported as 0, however the dialog came to end.
  return QV_DLG_DO(u16(dialog), kDialogStyle, _QV_STDDLG_PANE_HOOK, &b) == 1 ? 1 : 0;
}

// ---- object URL ----

typedef struct UrlBlock {
  // The URL being edited, as a C string with the real password in it; masked forms are made in
  // separate buffers.
  OBJURL url;
  Str63 title;
  u32 browseMode;
} UrlBlock;

enum : u16 { kUrlOk = 1, kUrlCancel = 2, kUrlBrowse = 3, kUrlFile = 4, kUrlPassword = 13, kUrlWhole = 15 };

// A field, the property it shows, its longest text and the entry of its title in list 2017.
struct UrlField {
  u16 item;
  u32 property;
  u16 maximum;
  i16 title;
};
// This table drives making, filling and writing back the single-property fields. A new one takes a
// row here and a place in kUrlFocus; the field for the whole URL is handled apart.
constexpr UrlField kUrlFields[] = {
    {4, kOBJURL_FILE, 63, 23},         {5, kOBJURL_PATH, 255, 24},      {6, kOBJURL_LOCAL_PATH, 255, 25},
    {7, kOBJURL_VOLUME, 63, 26},       {8, kOBJURL_DRIVE, 1, 27},       {9, kOBJURL_AFP_VOLUME, 63, 28},
    {10, kOBJURL_SMB_SHARE, 63, 29},   {11, kOBJURL_HOST, 63, 30},      {12, kOBJURL_USER, 63, 31},
    {13, kOBJURL_PASSWORD, 63, 32},    {18, kOBJURL_WORKGROUP, 255, 34}, {19, kOBJURL_NFS_EXPORT, 255, 37},
};
// The order in which the elements take the focus, which differs from their numbering.
constexpr u16 kUrlFocus[] = {1, 2, 3, 4, 6, 7, 8, 5, 9, 19, 10, 11, 12, 13, 18, 15};

// NULL for items that show no single property, such as the whole URL in item 15.
const UrlField* UrlFieldOf(u16 item) {
  for (const UrlField& f : kUrlFields)
    if (f.item == item) return &f;
  return nullptr;
}

// The whole URL shows with the password's value masked, never in the clear.
void UrlShowWhole(QVWIND* w, const UrlBlock* b) {
  OBJURL masked{};
  QV_FS_OBJ_OBJURL_MASKED(b->url, masked);
  Str255 t;
  QV_PSTR_FROM_C(t, masked);
  if (NTEXTFIELD* f = FieldOf(w, kUrlWhole)) N_TN_SETTEXT(f, t);
}

void UrlFill(QVWIND* w, const UrlBlock* b) {
  for (const UrlField& f : kUrlFields) {
    NTEXTFIELD* field = FieldOf(w, f.item);
    if (!field) continue;
    Str255 value{};
    QV_FS_OBJ_OBJURL_GET_VAL(b->url, f.property, 0, value);
    // Lowering the length byte is enough to cut the text: a host of 100 characters shows its first
    // 63.
    if (value[0] > f.maximum) value[0] = u8(f.maximum);
    N_TN_SETTEXT(field, value);
  }
  UrlShowWhole(w, b);
}

void UrlInit(QVWIND* w, UrlBlock* b) {
  QV_WIND_SET_PROPERTY(w, 11, 0, b->title);
  for (const UrlField& f : kUrlFields)
    N_TN_INIT_STR(nullptr, w, f.item, kQVSTDDLG_STR_FIELDS, f.title,
                  f.item == kUrlPassword ? kNTN_PASSWORD : kNTN_TEXT, kNTN_STYLE_LABEL_ABOVE, nullptr, nullptr, 0, 0,
                  f.maximum);
  N_TN_INIT_STR(nullptr, w, kUrlWhole, kQVSTDDLG_STR_FIELDS, 33, kNTN_TEXT, kNTN_STYLE_LABEL_ABOVE, nullptr, nullptr, 0,
                0, kOBJURL_MAX);
  Str255 t;
  Over(w, kQVELEM_GROUP, 14, nullptr);
  Entry(t, kQVSTDDLG_STR_FIELDS, 35);
  Over(w, kQVELEM_GROUP, 16, t);
  Entry(t, kQVSTDDLG_STR_FIELDS, 36);
  Over(w, kQVELEM_GROUP, 17, t);
  // The file name can be edited only in the browse mode that allows it; in the others its field is
  // shown but disabled.
  if (b->browseMode != kQVSTDDLG_BROWSE_FILE_EDITABLE) QV_ELEMENT_SETSTATE(w, kUrlFile, 0);
  for (u16 i : kUrlFocus) QV_WIND_ADD_FOCUS(w, i);
  // Filling looks the fields up by number, so it has to wait until they have all been made.
  UrlFill(w, b);
}

// A field the user changed writes its property (an empty value removes it).
void UrlFieldChanged(QVWIND* w, UrlBlock* b, u16 item) {
  const UrlField* f = UrlFieldOf(item);
  NTEXTFIELD* field = f ? FieldOf(w, item) : nullptr;
  if (!field) return;
  Str255 value{};
  N_TN_GETTEXTMAX(field, value, i16(f->maximum));
  QV_FS_OBJ_OBJURL_SET_VAL(b->url, f->property, value);
  UrlShowWhole(w, b);
}

void UrlBrowse(QVWIND* w, UrlBlock* b) {
  QVFSSPEC spec{};
  const bool folder = b->browseMode == kQVSTDDLG_BROWSE_FOLDER;
  u8 chosen = 0;
  if (folder) {
    chosen = FT_GET_DIRECTORY(&spec);
  } else {
    Str255 prompt;
    Entry(prompt, kQVSTDDLG_STR_FIELDS, 22);
    const u32 anyType = FOURCC("    ");
    chosen = FT_SFOPEN(&spec, prompt, &anyType, 1);
  }
  // Leaving the chooser without a choice keeps the URL as it was.
  if (!chosen) return;
  // Built in a buffer of its own, so a failing conversion does not spoil the URL being edited.
  OBJURL url{};
  if (!QV_FS_OBJ_OBJURL_FROM_FSPEC(&spec, url, folder ? kOBJURL_STYLE_WIN : kOBJURL_STYLE_MAC)) return;
  std::memcpy(b->url, url, sizeof url);
  // The new URL replaces all properties at once, so every field is filled again.
  UrlFill(w, b);
}

// The whole text as typed; a password still shown masked stands for the one the URL had.
void UrlReadWhole(QVWIND* w, UrlBlock* b) {
  NTEXTFIELD* field = FieldOf(w, kUrlWhole);
  if (!field) return;
  Str255 text{};
  N_TN_GETTEXTMAX(field, text, 255);
  OBJURL typed{};
  // The text field gives a length byte first, and the URL starts after it.
  std::memcpy(typed, text + 1, std::min<u32>(text[0], kOBJURL_MAX));
  OBJURL masked{};
  // The mask is made again from the stored URL, to see whether the password in the typed text is
  // still the masked one.
  QV_FS_OBJ_OBJURL_MASKED(b->url, masked);
  Str255 shownPassword{}, maskedPassword{}, realPassword{};
  QV_FS_OBJ_OBJURL_GET_VAL(typed, kOBJURL_PASSWORD, 0, shownPassword);
  QV_FS_OBJ_OBJURL_GET_VAL(masked, kOBJURL_PASSWORD, 0, maskedPassword);
  QV_FS_OBJ_OBJURL_GET_VAL(b->url, kOBJURL_PASSWORD, 0, realPassword);
  // The length byte is compared along with the characters: for a mask of 6 characters, 7 bytes
  // must match. A longer password that merely begins like the mask therefore counts as newly
  // typed.
  if (shownPassword[0] && realPassword[0] && std::memcmp(shownPassword, maskedPassword, maskedPassword[0] + 1u) == 0)
    QV_FS_OBJ_OBJURL_SET_VAL(typed, kOBJURL_PASSWORD, realPassword);
  std::memcpy(b->url, typed, sizeof typed);
}

u32 _QV_STDDLG_ASK_OBJURL_HOOK(QVWIND* w, i16 message, u16 a, u16 bb, QVELEMENT* e, std::uintptr_t x, void* data) {
  UrlBlock* b = static_cast<UrlBlock*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: UrlInit(w, b); return 0;
    case kQVWIND_MSG_VALUE:
      // The whole-URL field is left out here; its text is read in one go at OK.
      if (a && bb != kUrlWhole) UrlFieldChanged(w, b, bb);
      return 0;
    case kQVWIND_MSG_HIT:
      if (!e) return 0;
      if (e->index == kUrlBrowse) {
        UrlBrowse(w, b);
        return 0;
      }
      if (e->index == kUrlOk) {
        QV_DLG_DONE(w, 1);
        UrlReadWhole(w, b);
        return 0;
      }
      if (e->index == kUrlCancel) {
        QV_DLG_DONE(w, 0);
        return 0;
      }
      return Std(w, message, a, bb, e, x);
    default: return Std(w, message, a, bb, e, x);
  }
}

// ---- message windows ----

typedef struct MessageWindow {
  // The record is allocated by QV_STDDLG_MESSAGE_SHOW and hung on the window as its user data; the
  // hook deletes it when the window is about to close.
  ConstStringPtr text;   // during the window's creation only
  QVASYNC* timer;        // the self-close timer, while pending
  QVT shown;             // when it was shown (windows without the timer)
} MessageWindow;

enum : u16 { kMessageText = 2, kProgressBar = 1, kProgressBox = 2 };

i16 gMessageNext = 0;    // the next message window's top, 0: start again
// Message windows now open: raised once one has been placed, lowered by the hook as it closes. At
// 0 the next window starts again from the first place.
u16 gMessageCount = 0;
// Progress windows now open; it also sets how far a new one is shifted from its usual place.
u16 gProgressCount = 0;
QVWIND* gProgress = nullptr;  // the process-wide progress window

u32 _QV_STDDLG_MESSAGE_HOOK(QVWIND* w, i16 message, u16 a, u16 bb, QVELEMENT* e, std::uintptr_t x, void* data) {
  MessageWindow* m = static_cast<MessageWindow*>(data);
  switch (message) {
    case kQVWIND_MSG_INIT: {
      if (Over(w, kQVELEM_LABEL, kMessageText, m->text))
        QV_ELEMENT_SET_PROPERTY_BY_VAL(w, kMessageText, kQVELEMPROP_FRAME_STYLE, 1);
      QVRECT r{};
      // The window is fitted to its label with a margin of 10: a label ending at 300 across gives
      // a width of 310.
      if (QV_ELEMENT_GETPOS(w, kMessageText, &r)) QV_VIEW_SET_SIZE(w->view, u16(r.right + 10), u16(r.bottom + 10), 0);
      return 0;
    }
    case kQVWIND_MSG_WILL_CLOSE:
      // however the window goes: its timer and record go with it
      if (m) {
        // From here on MessageOf finds no record for this window, so nothing reaches the one about
        // to be deleted.
        w->userData = nullptr;
        if (QVASYNC* timer = m->timer) {
          // Taken out of the record before the abort. MessageTimerFired returns at once for an
          // aborted timer, so cancelling does not close the window a second time.
          m->timer = nullptr;
          QV_ASYNC_ABORT(timer, kQVASYNC_ABORTED);
        }
        delete m;
        if (gMessageCount) --gMessageCount;
      }
      return Std(w, message, a, bb, e, x);
    default: return Std(w, message, a, bb, e, x);
  }
}

// Centred on the main screen at the next place down; the place after it follows.
void MessagePlace(QVWIND* w) {
  const QVRECT screen = MainScreen();
  // The first window goes a sixth of the way down: at 80 on a screen 480 high that starts at 0.
  if (gMessageCount == 0 || gMessageNext == 0)
    gMessageNext = i16(screen.top + (screen.bottom - screen.top) / 6);
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  const i16 left = i16(screen.left + (screen.right - screen.left - i32(width)) / 2);
  // The inner maximum keeps the upper bound from falling below the lower one when the window is
  // taller than the screen; such a window starts at the screen's top.
  const i16 top = i16(std::clamp<i32>(gMessageNext, screen.top, std::max<i32>(screen.top, screen.bottom - height)));
  QV_VIEW_SET_POS_EXTENDED(w->view, left, top, 1);
  QVRECT r{};
  QV_ELEMENT_GETPOS(w, kMessageText, &r);
  // Moves on by the label's bottom, the frame and a gap of 10: from 80, with a label ending at 40
  // and frames of 20 and 5, the next top is 155.
  gMessageNext = i16(gMessageNext + r.bottom + w->view->frameTop + w->view->frameBottom + 10);
  // Within 100 of the screen's bottom the stack starts over; on a screen ending at 480 that is
  // past 380.
  if (gMessageNext > screen.bottom - 100) gMessageNext = 0;
}

MessageWindow* MessageOf(QVWIND* w) {
  // Existence is checked first, because the pointer may belong to a window that has gone and must
  // not be read before that. Comparing the hook then rules out windows of other kinds.
  return QV_WIND_EXISTS(w) && w->hook == _QV_STDDLG_MESSAGE_HOOK ? static_cast<MessageWindow*>(w->userData) : nullptr;
}

void MessageClose(QVWIND* w) {
  if (MessageOf(w)) QV_WIND_KILL(w);
}

void MessageTimerFired(u32 result, void* refcon) {
  // An aborted timer means the window is already closing, and its record may not be touched.
  if (result == kQVASYNC_ABORTED) return;
  QVWIND* w = static_cast<QVWIND*>(refcon);
  MessageWindow* m = MessageOf(w);
  if (!m) return;
  // This timer has already fired, so it is forgotten before the close; otherwise the hook would
  // try to abort it.
  m->timer = nullptr;
  MessageClose(w);
}

// One unit is 25 frames: 2 gives 50.
u32 FramesOf(u32 n) { return n * 25; }

// ---- progress windows ----

u32 _QV_STDDLG_PROGRESS_HOOK(QVWIND* w, i16 message, u16 a, u16 bb, QVELEMENT* e, std::uintptr_t x, void* data) {
  if (message == kQVWIND_MSG_INIT) {
    // The data is the title, which is there only while the window is being made; PROG_SETUP clears
    // the user data afterwards.
    Over(w, kQVELEM_GROUP, kProgressBox, static_cast<ConstStringPtr>(data));
    Over(w, kQVELEM_PROGRESS, kProgressBar, nullptr);
    // Must agree with the scale of 0 to 255 that _PROG_BAR_VALUE works out.
    u32 maximum = 255;
    QV_ELEMENT_SETVAL_BY_TYPE(w, kProgressBar, kQVVAL_MAX, &maximum);
    return 0;
  }
  if (message == kQVWIND_MSG_WILL_CLOSE) {  // heard once, however the window goes
    // Keeps the process-wide pointer from outliving its window; a later PROGRESS_SETUP can then
    // make a new one.
    if (w == gProgress) gProgress = nullptr;
    if (gProgressCount) --gProgressCount;
  }
  return Std(w, message, a, bb, e, x);
}

bool IsProgress(QVWIND* w) { return QV_WIND_EXISTS(w) && w->hook == _QV_STDDLG_PROGRESS_HOOK; }

// ---- the window layer's entries ----

struct TextRows {
  // Joins the services' row procedure and its list, so that both travel through the pick list's
  // single refcon.
  QVLISTROWPROC row;
  const void* list;
};

void TextRowDraw(GDI* g, std::uintptr_t refcon, u16 row, QVRECT, u8) {
  const TextRows* t = reinterpret_cast<const TextRows*>(refcon);
  if (!t || !t->row) return;
  // Starts empty, so a row procedure that writes nothing draws an empty row.
  Str255 text{};
  t->row(t->list, row, text);
  DRW_STRING(g, text);
}

// The services' list dialog: rows and the answer count from 1, 0 for none.
u16 AskListItemService(ConstStringPtr title, u16 count, u16 preselected, QVLISTROWPROC row, const void* list) {
  // May live in this frame because the dialog is modal and the rows are drawn only while it runs.
  TextRows rows{row, list};
  // The pick list counts from 0: a preselected 3 becomes row 2, and row 2 chosen is answered as 3.
  // A preselected 0 starts at the first row.
  u16 chosen = preselected ? u16(preselected - 1) : 0;
  if (!QV_STDDLG_ASK_LIST_ITEM(title, &chosen, count, reinterpret_cast<std::uintptr_t>(&rows), TextRowDraw)) return 0;
  return u16(chosen + 1);
}

void AlertService(ConstStringPtr text) { QV_STDDLG_ALERT(text, 0, 0, 0); }

}  // namespace

// ===================== modal dialogs =====================

u8 QV_STDDLG_ALERT(ConstStringPtr text, u16 listId, u32 index, i16 seconds) {
  Str255 shown;
  // The text wins over the list entry, and the list entry over the bare number.
  if (text) {
    Copy(shown, text);
  } else if (listId) {
    Entry(shown, i16(listId), i16(index));
  } else {
    char digits[16];
    // With neither a text nor a list, the index itself is the message: 42 shows "42".
    std::snprintf(digits, sizeof digits, "%u", index);
    QV_PSTR_FROM_C(shown, digits);
  }
  return RunAlert(shown, kAlertIsAlert, seconds);
}

u8 QV_STDDLG_ASK_QUESTION(ConstStringPtr text, i16 seconds, u8 answerNo) {
  Str255 shown;
  Copy(shown, text);
  // The preference for No has an effect only with a positive number of seconds, since without a
  // deadline nothing answers for the user.
  return RunAlert(shown, answerNo ? u32(kAlertAutoNo) : 0u, seconds);
}

u8 QV_STDDLG_ASK_STRING(StringPtr text, ConstStringPtr prompt) {
  if (!text) return 0;
  StringBlock b{};
  b.text = text;
  b.prompt = prompt;
  Copy(b.edited, text);
  const u8 answer = QV_DLG_DO(kQVSTDDLG_STRING, kDialogStyle, _QV_STDDLG_ASK_STRING_HOOK, &b);
  // With any other answer the caller's text is left untouched, whatever was typed.
  if (answer == 1) Copy(text, b.edited);
  return answer;
}

u8 QV_STDDLG_ASK_DOC_CLOSE(ConstStringPtr documentName) {
  Str255 name;
  Copy(name, documentName);
  // The hook needs nothing but the name, so the name itself is its data and no block is used.
  return QV_DLG_DO(kQVSTDDLG_DOC_CLOSE, kDialogStyle, _QV_STDDLG_ASK_DOC_CLOSE_HOOK, name);
}

u8 QV_STDDLG_ASK_CAL(QVT* dateTime, u32, void*) {
  if (!dateTime) return 0;
#ifdef TAVIK_TEST_SEAMS
  if (gCalAnswer) return gCalAnswer(dateTime);
#endif
  // The pane works on a copy, which reaches the caller only after OK.
  QVT value = *dateTime;
  if (!RunPane(kQVSTDDLG_CALENDAR, &kCalendarPane, &value, 0, nullptr, nullptr)) return 0;
  *dateTime = value;
  return 1;
}

u8 QV_STDDLG_ASK_COLOR(RGBColor* colour, ConstStringPtr prompt) {
  if (!colour) return 0;
  Str255 text;
  if (prompt) Copy(text, prompt);
  else Entry(text, kQVSTDDLG_STR_COLOR, 1);
  RGBColor chosen = *colour;
  const bool picked = OS_GET_COLOR(100, 100, text, *colour, &chosen);
  // Runs whether or not a colour was picked, and so before the early return.
  _QV_VIEW_LAYER_CHECK_Z_ORDER();
  if (!picked) return 0;
  *colour = chosen;
  return 1;
}

u8 QV_STDDLG_ASK_DATE(QVT* dateTime, u32 mask, ConstStringPtr title) {
  if (!dateTime) return 0;
  DateBlock b{};
  b.value = *dateTime;
  b.mask = mask;
  b.title = title;
  // A day of 0 or of all ones, with no time either, counts as no date; the dialog then starts from
  // the current time. The caller sees that time only if the dialog ends with OK.
  const bool empty = (b.value.day == 0 || b.value.day == 0xFFFFFFFFu) && QVT_TIME_WORD(&b.value) == 0;
  if (empty) QV_ASYNC_CLOCK_TIME(&b.value);
  if (QV_DLG_DO(kQVSTDDLG_DATE, kDialogStyle, _QV_STDDLG_ASK_DATE_HOOK, &b) != 1) return 0;
  *dateTime = b.value;
  return 1;
}

u8 QV_STDDLG_ASK_DURATION(QVD* duration, u32 options, ConstStringPtr title) {
  if (!duration) return 0;
  QVD value = *duration;
  // The answer tells OK from the other ways out, but the duration is written back in both cases,
  // so a caller who wants Cancel to undo must keep the old value.
  const u8 answer = RunPane(kQVSTDDLG_DURATION, &kDurationPane, &value, options, title, nullptr);
  *duration = value;  // whichever button closed it
  return answer;
}

u8 QV_STDDLG_ASK_SLOT(QVS* schedule, u32, ConstStringPtr title) {
  if (!schedule) return 0;
  // The pane edits this copy; it is assigned to the caller's schedule only at OK and freed either
  // way.
  QVS* value = new QVS(*schedule);
  Str255 t;
  if (title && title[0]) Copy(t, title);
  else Entry(t, kQVSTDDLG_STR_FIELDS, 14);
  const u8 answer = RunPane(kQVSTDDLG_SLOT, &kSlotPane, value, 0, nullptr, t);
  if (answer) *schedule = *value;
  delete value;
  return answer;
}

u8 QV_STDDLG_ASK_OBJURL(char* url, ConstStringPtr title, u32 browseMode) {
  if (!url) return 0;
  UrlBlock* b = new UrlBlock{};
  // The new block is zero-filled, so a URL shorter than the maximum is followed by a null without
  // one being copied.
  std::memcpy(b->url, url, std::min<std::size_t>(std::strlen(url), kOBJURL_MAX));
  Str255 t;
  if (title && title[0]) Copy(t, title);
  else Entry(t, kQVSTDDLG_STR_FIELDS, 21);
  if (t[0] > 63) {
    // A title of 70 characters is cut to 60 and gets three dots, which makes 63, just what the
    // block's title holds.
    t[0] = 60;
    Append(t, reinterpret_cast<const u8*>("\003..."));
  }
  Copy(b->title, t, 63);
  b->browseMode = browseMode;
  const u8 answer = QV_DLG_DO(kQVSTDDLG_OBJURL, kDialogStyle, _QV_STDDLG_ASK_OBJURL_HOOK, b);
  // The whole buffer is copied and not just the text, so the caller's array must have the full
  // size of an OBJURL.
  if (answer == 1) std::memcpy(url, b->url, sizeof b->url);
  delete b;
  return answer == 1 ? 1 : 0;
}

u8 QV_STDDLG_ASK_LIST_ITEM(ConstStringPtr title, u16* row, u16 count, std::uintptr_t refcon, QVSTDDLGROWPROC draw) {
  // An empty list answers 0 without opening a window.
  if (!row || count == 0) return 0;
  ListBlock b{};
  b.refcon = refcon;
  b.draw = draw;
  // A preselected row past the end falls back to the first.
  b.row = *row < count ? *row : 0;
  b.count = count;
  b.title = title;
  const u8 answer = QV_DLG_DO(kQVSTDDLG_LIST, kListStyle, _QV_STDDLG_ASK_LIST_ITEM_HOOK, &b);
  if (answer != 1) return 0;
  *row = b.row;
  return 1;
}

// ===================== message windows =====================

QVWIND* QV_STDDLG_MESSAGE_SHOW(ConstStringPtr text, u32 n) {
  Str255 shown;
  Copy(shown, text);
  MessageWindow* m = new MessageWindow{};
  m->text = shown;
  QVWIND* w = QV_WIND_NEW_EXT(kQVSTDDLG_MESSAGE, kStatusStyle, _QV_STDDLG_MESSAGE_HOOK, m, 0, nullptr, 0);
  // The text sits in this frame, so the record must not keep pointing at it once the window has
  // been made.
  m->text = nullptr;
  if (!w) {
    delete m;
    return nullptr;
  }
  MessagePlace(w);
  ++gMessageCount;
  if (n > 0) {
    QVD delay{};
    QVD_MAKE_FROM_FRAMES(&delay, FramesOf(n));
    // A message that could not close itself would stay up, so when the timer cannot be started the
    // window is closed at once. That also deletes the record, which must not be used after it.
    if (!QV_ASYNC_NEW_DELAY(&m->timer, 0, &delay, MessageTimerFired, w)) {
      m->timer = nullptr;
      MessageClose(w);
      return nullptr;
    }
  }
  QVT_GET(&m->shown);
  if (!Headless()) QV_WIND_SHOW(w);
  // A window with a timer is not handed out, as it goes by itself. For n above 0, NULL is
  // therefore the normal result and says nothing about failure.
  return n > 0 ? nullptr : w;
}

void QV_STDDLG_MESSAGE_HIDE(QVWIND* window, u32 n) {
  MessageWindow* m = MessageOf(window);
  if (!m) return;
  // A window with a pending timer closes at once, and the minimum time is ignored.
  if (m->timer) {
    MessageClose(window);  // the timer is cancelled as the window goes
    return;
  }
  if (n > 0) {
    // The minimum counts from when the window was shown and not from this call, so a message that
    // has been up long enough closes without waiting. The end is worked out before the loop
    // because the record may vanish during it.
    QVT until = m->shown;
    QVT_ADD_FRAMES(&until, FramesOf(n));
    for (;;) {
      QVT now{};
      QVT_GET(&now);
      // Yielding lets other events run, and these may close the window or end the program; both
      // stop the wait. MessageClose then checks the window again.
      if (QVT_AFTER(&now, &until) || !MessageOf(window) || !ap.running) break;
      QV_CORE_YIELD_TO_OS();
    }
  }
  MessageClose(window);
}

// ===================== progress windows =====================

QVWIND* PROG_SETUP(ConstStringPtr title) {
  Str255 t;
  Copy(t, title);
  QVWIND* w = QV_WIND_NEW_EXT(kQVSTDDLG_MESSAGE, kStatusStyle, _QV_STDDLG_PROGRESS_HOOK, t, 0, nullptr, 0);
  if (!w) return nullptr;
  w->userData = nullptr;  // the title lived for the creation only
  if (gProgressCount && w->view) {
    u16 h = 0, v = 0;
    QV_VIEW_GET_POS(w->view, &h, &v);
    // Windows open at the same time are staggered: the second is moved by 20 both ways, the third
    // by 40.
    const i16 shift = i16(20 * gProgressCount);
    QV_VIEW_SET_POS_EXTENDED(w->view, i16(i16(h) + shift), i16(i16(v) + shift), 1);
  }
  ++gProgressCount;
  if (!Headless()) QV_WIND_SHOW(w);
  return w;
}

void PROG_SETUP_BOX_TITLE(QVWIND* window, ConstStringPtr text) {
  if (!IsProgress(window) || !text) return;
  QV_ELEMENT_SET_PROPERTY(window, kProgressBox, kQVELEMPROP_TITLE, const_cast<StringPtr>(text));
}

void PROG_SETUP_WIND_TITLE(QVWIND* window, ConstStringPtr title) {
  if (!IsProgress(window) || !title || !window->view) return;
  QV_VIEW_SET_PROPERTY(window->view, 6, 0, const_cast<StringPtr>(title));
}

u32 _PROG_BAR_VALUE(f32 maximum, f32 value) {
  // No range: full for something done, empty otherwise (value / 0 has no meaning).
  if (!(maximum > 0)) return value > 0 ? 255u : 0u;
  // With a maximum of 200, a value of 50 gives 63.75, which is cut to 63. A value above the
  // maximum is not held at 255: 200 of 100 gives 510.
  const f64 v = f64(value) * 255.0 / f64(maximum);
  // Written as a negation so that a value that is not a number also gives 0.
  if (!(v > 0)) return 0;
  // Converting a float too large for 32 bits is undefined in C++, so it is capped before the cast.
  if (v >= 4294967296.0) return 0xFFFFFFFFu;
  return u32(v);
}

void PROG_DRAW(QVWIND* window, f32 maximum, f32 value) {
  if (!IsProgress(window)) return;
  u32 v = _PROG_BAR_VALUE(maximum, value);
  QV_ELEMENT_SETVAL_BY_TYPE(window, kProgressBar, kQVVAL_U32, &v);
}

void PROG_EXIT(QVWIND* window) {
  if (IsProgress(window)) QV_WIND_KILL(window);
}

void PROGRESS_SETUP(ConstStringPtr title) {
  // While the shared window is open, another set-up does nothing and the new title is not used.
  if (IsProgress(gProgress)) return;
  gProgress = PROG_SETUP(title);
}

void PROGRESS_DRAW(f32 maximum, f32 value) { PROG_DRAW(IsProgress(gProgress) ? gProgress : nullptr, maximum, value); }

void PROGRESS_EXIT() {
  QVWIND* w = gProgress;
  // Forgotten before the window is killed, so the shared pointer is already empty while the close
  // is being handled.
  gProgress = nullptr;
  PROG_EXIT(w);
}

// ===================== installation =====================

void _QV_STDDLG_INSTALL() {
  // The window layer reaches these dialogs only through the procedures handed over here. The
  // lambdas that follow fill in the arguments its simpler signatures lack, such as no time limit
  // for a question.
  QV_UI_SET_STD_DIALOGS(AlertService, AskListItemService, QV_STDDLG_ASK_LIST_ITEM);
  QV_UI_SET_TIMED_ALERT([](ConstStringPtr text, i16 seconds) { QV_STDDLG_ALERT(text, 0, 0, seconds); });
  QV_UI_SET_QUESTIONS([](ConstStringPtr text) -> u8 { return QV_STDDLG_ASK_QUESTION(text, 0, 0); },
                      [](QVT* dateTime, ConstStringPtr prompt) -> u8 {
                        // With all mask bits set, the date dialog offers each date and time part.
                        return QV_STDDLG_ASK_DATE(dateTime, 0xFFFFFFFFu, prompt);
                      });
  QV_UI_SET_OBJURL(QV_STDDLG_ASK_OBJURL);
}

#ifdef TAVIK_TEST_SEAMS
// Passing NULL brings the real dialog back.
void QV_STDDLG_TEST_SET_CAL(QVSTDDLGCALANSWER answer) { gCalAnswer = answer; }
#endif
