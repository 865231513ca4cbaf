// The standard kinds' handlers. So far they hit-test by the element's rectangle and a click always
// selects; drawing, pressed looks and icons come with the full handlers.
#include "ui/qvgui.h"

#include "ui/drw.h"

namespace {
u32 Plain(QVELEMENT* e, i16 message, std::uintptr_t b) {
  switch (message) {
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->rect);
    case kQVELEM_MSG_TRACK: return 1;
    default: return 0;
  }
}
}  // namespace

u32 QVGUI_BUT_NORMAL(QVELEMENT* e, i16 m, u16, std::uintptr_t b, void*) { return Plain(e, m, b); }
u32 QVGUI_BUT_CHECK(QVELEMENT* e, i16 m, u16, std::uintptr_t b, void*) { return Plain(e, m, b); }
u32 QVGUI_BUT_RADIO(QVELEMENT* e, i16 m, u16, std::uintptr_t b, void*) { return Plain(e, m, b); }
u32 QVGUI_BUT_ICON(QVELEMENT* e, i16 m, u16, std::uintptr_t b, void*) { return Plain(e, m, b); }
u32 QVGUI_BUT_NUVRA(QVELEMENT* e, i16 m, u16, std::uintptr_t b, void*) { return Plain(e, m, b); }
u32 QVGUI_ITM_PICTURE(QVELEMENT* e, i16 m, u16, std::uintptr_t b, void*) { return Plain(e, m, b); }
u32 QVGUI_ITM_GROUP(QVELEMENT* e, i16 m, u16, std::uintptr_t b, void*) { return Plain(e, m, b); }
