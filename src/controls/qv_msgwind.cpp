// The message log's window. The log marks what changed in its ring as it processes an entry; the
// window draws it at its next idle while it is shown, so a burst of entries costs one row each and
// a repeated entry only its last row. The text window under it takes the dumps of QV_CORE_DEBUG.
#include "controls/qv_msgwind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>

#include "controls/n_rv.h"
#include "controls/qv_stddlg.h"
#include "controls/tw.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"
#include "framework/qvt.h"
#include "framework/res.h"
#include "ui/drw.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_element.h"
#include "ui/qv_ui.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u32 kStyle = 16455;
constexpr u16 kColumns = 7;
constexpr i16 kNegativeColour = 205, kPlainColour = 33;
// Headings of the data columns level, time, tag, where, text, code and repeat count.
constexpr i16 kHeadings[kColumns] = {2, 3, 8, 5, 6, 7, 4};
// Names of the levels 0 to 3.
constexpr i16 kLevels[4] = {9, 6, 10, 11};

// The standard message the services show (one at a time).
QVWIND* gMessage = nullptr;
// The record of a window being made: a window made and killed again inside TW_NEW has freed it.
QVMSGWIND* gCreating = nullptr;

const QVMESSAGE* Ring(u16* count) {
  QVCORE* c = gCORE;
  *count = c && c->messageRing ? c->ringCount : 0;
  return c && c->messageRing ? static_cast<const QVMESSAGE*>(c->messageRing) : nullptr;
}

QVMSGWIND* RecordOf(QVWIND* w) {
  TWINDREC* r = QV_WIND_EXISTS(w) ? TW_GET_RECORD(w) : nullptr;
  return r && r->ownerHook == _QV_MSGWIND_HOOK ? static_cast<QVMSGWIND*>(r->ownerUserData) : nullptr;
}

bool Shown(QVWIND* w) { return QV_WIND_EXISTS(w) && w->view && QV_VIEW_IS_VISIBLE(w->view); }

void Copy(StringPtr dst, ConstStringPtr src) { std::memcpy(dst, src, src[0] + 1u); }

void SetC(StringPtr dst, const char* text) {
  const std::size_t n = std::min<std::size_t>(std::strlen(text), 255);
  dst[0] = u8(n);
  std::memcpy(dst + 1, text, n);
}

// The text a cell shows for one entry.
void CellText(const QVMESSAGE& m, u16 column, StringPtr out) {
  out[0] = 0;
  char buf[32];
  switch (column) {
    case 0:
      if (m.level < 4) Copy(out, GETRESSTR(kQVMSGWIND_STRINGS, kLevels[m.level]));
      break;
    case 1: {
      QVT_TO_FORMAT_STRING(&m.time, "dd-mm-yyyy HH:MM:SS:FF", out);
      std::snprintf(buf, sizeof buf, ".%03u", unsigned(m.milliseconds % 1000));
      const std::size_t n = std::min<std::size_t>(std::strlen(buf), 255u - out[0]);
      std::memcpy(out + 1 + out[0], buf, n);
      out[0] = u8(out[0] + n);
      break;
    }
    case 2: Copy(out, m.tag); break;
    case 3: Copy(out, m.where); break;
    case 4: Copy(out, m.text); break;
    case 5:
      if (m.code) SetC(out, std::to_string(m.code).c_str());
      break;
    case 6:
      if (m.repeat) SetC(out, std::to_string(m.repeat).c_str());
      break;
    default: break;
  }
}

void Fore(GDI* g, i16 constant) {
  RGBColor c{};
  GDI_COLOR_2_RGB(&c, constant);
  GDI_SET_FORE_RGB(g, c.red, c.green, c.blue);
}

// The ring was emptied: the list shows no row.
void EmptyRing(QVMSGWIND* r) {
  if (gCORE) gCORE->ringCount = 0;
  if (r->list) {
    N_RV_SETMAX(r->list, 0);
    N_RV_REDRAW(r->list);
  }
}

void Setup(QVWIND* w, QVMSGWIND* r) {
  r->window = w;
  r->list = N_RV_INIT_NEW(w, kQVMSGWIND_LIST, kQVMSGWIND_LIST_BAR, 0, 0, 0, 0, 0, kColumns, 0, _QV_MSGWIND_DRAW, r);
  if (r->list) {
    // Row and header heights come from the appearance's font sizes (times 1.3).
    u16 count = 0;
    Ring(&count);
    N_RV_SETMAX_NO_DRAW(r->list, count);
    N_RV_AUTO_SIZE_COLUMNS(r->list, 0);
  }
  QV_WIND_ADD_FOCUS(w, kQVMSGWIND_LIST);
  QV_WIND_ADD_FOCUS(w, kTW_TEXT);
  QV_CTXM_REGISTER_BY_WIND(w, 0, kQVMSGWIND_CONTEXT);
}

void Idle(QVWIND* w, QVMSGWIND* r) {
  if (!r->pending || !r->list || !Shown(w)) return;
  const u8 pending = r->pending;
  r->pending = 0;
  u16 count = 0;
  Ring(&count);
  if (pending & kQVMSGWIND_ADDED) {
    N_RV_SETMAX(r->list, count);
    if (count == 1) N_RV_AUTO_SIZE_COLUMNS(r->list, 0);
  }
  if (pending & kQVMSGWIND_ALL) {
    N_RV_SETMAX(r->list, count);
    N_RV_REDRAW(r->list);
  } else if ((pending & kQVMSGWIND_LAST) && count) {
    N_RV_REDRAW_ONE(r->list, count - 1u);
  }
}

void ContextItem(QVWIND* w, QVMSGWIND* r, u16 item) {
  switch (item) {
    case 1: EmptyRing(r); break;
    case 2: TW_CLEAR(w); break;
    case 3:
      EmptyRing(r);
      TW_CLEAR(w);
      break;
    case 5:
      if (gCORE) gCORE->logPaused = 1;
      break;
    case 6:
      if (gCORE) gCORE->logPaused = 0;
      break;
    default: break;
  }
}

}  // namespace

u32 _QV_MSGWIND_HOOK(QVWIND* w, i16 message, u16 a, u16 b, QVELEMENT*, std::uintptr_t, void* userData) {
  auto* r = static_cast<QVMSGWIND*>(userData);
  if (!r) return 0;
  switch (message) {
    case kQVWIND_MSG_INIT:
      Setup(w, r);
      return 0;
    case kQVWIND_MSG_IDLE:
      Idle(w, r);
      return 0;
    case kQVWIND_MSG_CONTEXT_ITEM:
      ContextItem(w, r, a);
      return 1;
    case kQVWIND_MSG_HIT:
      if (b == kQVMSGWIND_LIST) {
        if (r->list) N_RV_HANDLE_EXTENDED(r->list, nullptr, nullptr, nullptr);
        return 1;
      }
      if (b == kQVMSGWIND_CLEAR) {
        if (QV_STDDLG_ASK_QUESTION(GETRESSTR(kQVMSGWIND_STRINGS, 1), 0, 0) == 1) EmptyRing(r);
        return 1;
      }
      return b == kQVMSGWIND_IGNORED ? 1 : 0;
    case kQVWIND_MSG_CLOSE:
      // The log keeps its window for the run: closing only hides it.
      QV_WIND_HIDE(w);
      return 1;
    case kQVWIND_MSG_DISPOSE:
      // The text window frees its own record after this; the list went with its element.
      if (r == gCreating) gCreating = nullptr;
      std::free(r);
      if (TWINDREC* t = TW_GET_RECORD(w)) {
        t->ownerHook = nullptr;
        t->ownerUserData = nullptr;
      }
      return 0;
    default:
      return 0;
  }
}

void _QV_MSGWIND_SIZE(QVWIND* w, u16* width, u16* height) {
  if (*width < 200) *width = 200;
  if (*height < 150) *height = 150;
  QVMSGWIND* r = RecordOf(w);
  TWINDREC* t = TW_GET_RECORD(w);
  if (!r || !t) return;
  const i16 W = i16(*width), H = i16(*height);
  const QVRECT list{3, 5, i16(3 + 2 * H / 3), i16(5 + W - 20)};
  QV_ELEMENT_SETPOS_EXTENDED(w, kQVMSGWIND_LIST, &list, 0);
  i16 bottom = list.bottom;
  if (r->list) {
    _N_RV_CALC_RECTS(r->list);
    bottom = r->list->elementRect.bottom;
  }
  const QVRECT clear{i16(bottom + 4), 5, i16(bottom + 22), 85};
  QV_ELEMENT_SETPOS_EXTENDED(w, kQVMSGWIND_CLEAR, &clear, 0);
  // The text area and its bars start under the clear button.
  t->topMargin = u16(bottom + 24);
}

u32 _QV_MSGWIND_DRAW(NROWVIEW* rv, i16 part, u32 row, u16 column, QVRECT, u8) {
  GDI* g = GDI_IS_OVERIDE() ? GDI_GET_CURRENT() : N_RV_GET_GDI(rv);
  if (!g || column >= kColumns) return 0;
  Str255 text;
  if (part == kNRV_PART_HEADER) {
    DRW_STRING(g, GETRESSTR(kQVMSGWIND_STRINGS, kHeadings[column]));
    return 0;
  }
  if (part != kNRV_PART_CELL) return 0;
  u16 count = 0;
  const QVMESSAGE* ring = Ring(&count);
  if (!ring || row >= count) return 0;
  const QVMESSAGE& m = ring[row];
  CellText(m, column, text);
  if (m.code < 0) Fore(g, kNegativeColour);
  DRW_STRING(g, text);
  if (m.code < 0) Fore(g, kPlainColour);
  return 0;
}

void* QV_MSGWIND_NEW() {
  auto* r = static_cast<QVMSGWIND*>(std::calloc(1, sizeof(QVMSGWIND)));
  if (!r) return nullptr;
  gCreating = r;
  QVWIND* w = TW_NEW(u16(kQVMSGWIND_WINDOW), kStyle, _QV_MSGWIND_HOOK, _QV_MSGWIND_SIZE, r);
  if (!w) {
    if (gCreating == r) std::free(r);
    gCreating = nullptr;
    return nullptr;
  }
  gCreating = nullptr;
  if (w->view) {
    Str255 title;
    Copy(title, GETRESSTR(kQVMSGWIND_STRINGS, 12));
    QV_VIEW_SET_PROPERTY(w->view, 6, 0, title);
    // Lay the list and the text out for the window's size from the resource.
    u16 width = 0, height = 0;
    QV_VIEW_GET_SIZE(w->view, &width, &height);
    const u16 w0 = width, h0 = height;
    _TW_CLEANUP(w, &width, &height);
    if (width != w0 || height != h0) QV_VIEW_SET_SIZE(w->view, width, height, 0);
  }
  // Made hidden: the log shows it at the first error.
  return w;
}

void QV_MSGWIND_MARK(void* window, u8 change) {
  QVMSGWIND* r = RecordOf(static_cast<QVWIND*>(window));
  if (!r) return;
  switch (change) {
    case 1: r->pending |= kQVMSGWIND_ADDED; break;
    case 2: r->pending |= kQVMSGWIND_LAST; break;
    case 3: r->pending |= kQVMSGWIND_ALL; break;
    default: break;
  }
}

QVMSGWIND* QV_MSGWIND_GET(QVWIND* window) { return RecordOf(window); }

void QV_MSGWIND_MESSAGE_SHOW(ConstStringPtr text) {
  if (gMessage) QV_STDDLG_MESSAGE_HIDE(gMessage, 0);
  gMessage = text ? QV_STDDLG_MESSAGE_SHOW(text, 0) : nullptr;
}

void QV_MSGWIND_MESSAGE_HIDE(u32 minimumTicks) {
  QVWIND* w = gMessage;
  gMessage = nullptr;
  // The window counts its time in seconds of 25 frames; ticks are sixtieths.
  if (w) QV_STDDLG_MESSAGE_HIDE(w, (minimumTicks + 59) / 60);
}

void _QV_MSGWIND_INSTALL() {
  QV_UI_SET_MESSAGE_WINDOWS(QV_MSGWIND_NEW, QV_MSGWIND_MARK, QV_MSGWIND_MESSAGE_SHOW, QV_MSGWIND_MESSAGE_HIDE);
}
