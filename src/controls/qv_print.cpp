// Printing without a back end: the print calls answer that nothing was printed and register the
// empty "Printer Kill" exit hook once per core; the page procedures measure and draw a text or a
// row view into the page context they are handed; documents go to the desktop's printer or opener.
#include "controls/qv_print.h"

#include <algorithm>
#include <cstring>

#include "controls/n_rv.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/qv_proc.h"
#include "platform/os_event.h"
#include "ui/drw.h"
#include "ui/qv_texted.h"

namespace {

constexpr u32 kPrinterKillKind = kQVHOOK_EXIT_AFTER_UI;

// The exit hook goes with the core: a core brought up again gets it again, but never twice.
void _ENSURE_KILL_HOOK() {
  QVCORE* c = gCORE;
  if (!c) return;
  for (u16 i = 0; i < c->hookCount; ++i)
    if (c->hooks[i].fn == _QV_PRINT_KILL) return;
  QV_CORE_HOOK_REGISTER_EXTENDED_C(_QV_PRINT_KILL, nullptr, kPrinterKillKind, "Printer Kill", 1);
}

i16 _CLAMP16(i64 v) { return i16(std::clamp<i64>(v, -32000, 32000)); }

i16 _PAGE_WIDTH(const QVPRINTPAGE* page) { return page ? i16(page->pageRect.right - page->pageRect.left) : 0; }

u8 _COLOUR(const QVPRINTPAGE* page) { return page && page->gdi && (page->gdi->flags & kGDI_FLAG_COLOUR) ? 1 : 0; }

void _BLACK_LINE(GDI* g, i16 v, i16 left, i16 right) {
  GDI_SET_FORE_RGB(g, 0, 0, 0);
  DRW_MOVETO(g, left, v);
  DRW_LINETO(g, i16(right - 1), v);
}

// Every row of the row view laid out from `at`, drawn into the page context, the row view put back
// as it was.
void _DRAW_ROWVIEW(NROWVIEW* rv, QVPRINTPAGE* page, QVPOINT at, i16 width, i16 height) {
  GDI* g = page->gdi;
  NROWVIEW saved;
  std::memcpy(&saved, rv, sizeof saved);
  rv->options |= kNRV_OPT_NO_BACKGROUND;
  const QVRECT e{at.v, at.h, _CLAMP16(i32(at.v) + height), _CLAMP16(i32(at.h) + width)};
  rv->elementRect = rv->headerRect = rv->footerRect = rv->listRect = e;
  rv->listRect.top = _CLAMP16(i32(e.top) + rv->headerHeight);
  rv->listRect.bottom = _CLAMP16(i32(e.bottom) - rv->footerHeight);
  rv->headerRect.bottom = i16(rv->listRect.top - 3);
  rv->footerRect.top = i16(rv->listRect.bottom + 3);
  rv->firstRow = 0;
  rv->shownRows = rv->rowCount;

  GDISAVE save{};
  GDI_ENTER(g, &save);
  // Row-view drawing goes to its own context unless an override redirects it to the page.
  const bool overriding = GDI_SET_OVERRIDE(g);
  GDI* target = GDI_GET_CURRENT();
  const u8 colour = _COLOUR(page);
  if (rv->headerHeight) _N_RV_DRAWHEADERANDFOOTER(rv, colour);
  _BLACK_LINE(target, rv->headerRect.bottom, e.left, e.right);
  _N_RV_DRAWDATA(rv, colour);
  _BLACK_LINE(target, i16(rv->footerRect.top - 1), e.left, e.right);
  if (rv->footerHeight) _N_RV_DRAWHEADERANDFOOTER(rv, colour);
  if (overriding) GDI_SET_OVERRIDE(nullptr);
  GDI_LEAVE(g, &save);

  rv->options &= u16(~kNRV_OPT_NO_BACKGROUND);
  std::memcpy(rv, &saved, sizeof saved);
}

}  // namespace

void _QV_PRINT_KILL(void*) {}

u32 QV_PRINT(QVPRINTPAGEPROC proc, ConstStringPtr title, void* data) {
  (void)proc;
  (void)title;
  (void)data;
  _ENSURE_KILL_HOOK();
  // Without a back end there is no page loop: nothing is printed and the procedure is not called.
  return 0;
}

void QV_PRINT_SHOW_PAGESETUP() { _ENSURE_KILL_HOOK(); }

bool QV_PRINT_GET_PAGE_SIZE(u16* width) {
  _ENSURE_KILL_HOOK();
  if (!PRINTERSYS || !width) return false;
  *width = std::clamp<u16>(*width, 100, 1000);
  return true;
}

bool QV_PRINT_DOC(QVFSSPEC* file) {
  if (!file) return false;
  const u8 open = (OS_EVENT_MODIFIERS() & kOSMOD_OPTION) ? 1 : 0;
  return _QV_PROC_MAC_LAUNCH_OR_PRINT_DOC(file, open ? 0 : 1);
}

u32 QV_PRINT_TEXTED_PROC(QVPRINTPAGE* page, QVRECT* rect, u16 message, void* data) {
  auto* object = static_cast<QVTEXTED*>(data);
  if (!object || !rect) return 1;
  u16 width = 0, height = 0;
  QV_TEXTED_GET_BOX_SIZE(object, &width, &height);
  if (message == kQVPRINT_MSG_SIZE) {
    *rect = QVRECT{0, 0, _CLAMP16(height), _CLAMP16(width)};
    return 1;
  }
  if (!page || !page->gdi) return 1;
  const u32 count = QV_TEXTED_COUNT_TEXT(object);
  if (!count) return 1;
  u8* text = static_cast<u8*>(MEM_NEW_PTR(count, kMEM_PTR));
  if (!text) return 1;
  QV_TEXTED_GET_TEXT(object, text, i32(count), 0);
  const i16 line = i16(object->lineHeight);
  // One line height in from the left, as wide as the page less that line height.
  const QVRECT box{rect->top, _CLAMP16(i32(rect->left) + line), _CLAMP16(i32(rect->top) + height),
                   _CLAMP16(i32(rect->left) + _PAGE_WIDTH(page))};
  GDISAVE save{};
  GDI_ENTER(page->gdi, &save);
  GDI_SET_TEXT_SPECS(page->gdi, object->fontName, i16(object->face), object->fontSize);
  DRW_TEXTBOX(page->gdi, text, count, &box, 2);
  GDI_LEAVE(page->gdi, &save);
  MEM_DISPOSE_PTR(&text);
  return 1;
}

u32 QV_PRINT_ROWVIEW_PROC(QVPRINTPAGE* page, QVRECT* rect, u16 message, void* data) {
  auto* rv = static_cast<NROWVIEW*>(data);
  if (!rv || !rect || !page) return 1;
  const i16 width = i16(_PAGE_WIDTH(page) - 1);
  const i16 height = _CLAMP16(i64(rv->rowCount) * rv->rowHeight + rv->headerHeight + rv->footerHeight);
  if (message == kQVPRINT_MSG_SIZE) {
    *rect = QVRECT{0, 0, height, width};
    return 1;
  }
  if (page->gdi) _DRAW_ROWVIEW(rv, page, QVPOINT{rect->top, rect->left}, width, height);
  return 1;
}
