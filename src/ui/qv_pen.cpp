// Pens and pen selection: a context applies to its port only the attributes of the selected pen
// that differ from what it applied last, except the mode, which goes to the port every time.
#include "ui/qv_pen.h"

#include <cstring>

#include "framework/mem.h"
#include "framework/qv_async.h"

// Pens live in one linked list, and eight slots point at standard pens in that same list. A pen
// starts from defaults or as a clone, is altered through a change mask, and takes effect when
// selected into a context. Selection compares it with the context's applied record, updates the
// record, then drives the port. The standard pens are built at init or on first request; disposing
// a pen must also empty its slot.
QVPEN* gPENS = nullptr;
QVPEN* gSTDPENS[8] = {};

namespace {

constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kWhite = {65535, 65535, 65535};
constexpr u8 kStripes[8] = {0xF8, 0xF1, 0xE3, 0xC7, 0x8F, 0x1F, 0x3E, 0x7C};
constexpr u8 kDiagonal[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

bool _SAME(const RGBColor& a, const RGBColor& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Compares addresses without reading through the pointer, so a pen that has already been deleted
// can be tested too.
bool _LISTED(const QVPEN* pen) {
  for (QVPEN* p = gPENS; p; p = p->next)
    if (p == pen) return true;
  return false;
}

QVPEN* _STD(RGBColor colour, u16 mode, u16 kind, const u8* pattern, RGBColor second) {
  QVPEN* p = QV_PEN_CREATE();
  if (!p) return nullptr;
  p->attr.colour = colour;
  p->attr.mode = mode;
  p->attr.patKind = kind;
  p->attr.second = second;
  if (pattern) std::memcpy(p->attr.pattern, pattern, 8);
  return p;
}

void _MAKE_STD_PENS() {
  if (!gGDI_CRIT_SECT) gGDI_CRIT_SECT = QV_ASYNC_CRITSECT_CREATE();
  // Slot 0 stands for the whole set: while it is filled, nothing is rebuilt.
  if (gSTDPENS[0]) return;
  RGBColor hilite, inverse;
  GDI_GET_HILITE_COLOR(&hilite);
  GDI_GET_HILITE_INV_COLOR(&inverse);
  gSTDPENS[0] = _STD(kBlack, 0, 0, nullptr, kBlack);
  gSTDPENS[1] = _STD(kWhite, 0, 0, nullptr, kBlack);
  gSTDPENS[2] = _STD(kBlack, 1, 1, nullptr, kWhite);
  gSTDPENS[3] = _STD(kBlack, 1, 2, kStripes, kWhite);
  gSTDPENS[4] = _STD(kBlack, 3, 2, kStripes, kWhite);
  gSTDPENS[5] = _STD(hilite, 2, 2, kDiagonal, kBlack);
  gSTDPENS[6] = _STD(hilite, 0, 0, nullptr, kBlack);
  gSTDPENS[7] = _STD(inverse, 0, 0, nullptr, kBlack);
}

}  // namespace

QVPEN* QV_PEN_CREATE() {
  QVPEN* p = static_cast<QVPEN*>(MEM_LLD_CREATE_BEFORE(&gPENS, sizeof(QVPEN), kMEM_CLEAR));
  // Cleared memory already means black, mode 0 and solid pattern; only the size needs a nonzero
  // start.
  if (p) p->attr.size = 1;
  return p;
}

QVPEN* QV_PEN_CLONE(const QVPEN* source, const QVPENCHANGE* change) {
  if (!source) return nullptr;
  const QVPENATTR attr = source->attr;
  QVPEN* p = QV_PEN_CREATE();
  if (!p) return nullptr;
  // Only the attributes are copied, so the clone keeps its own list links and starts unselected. A
  // null change leaves an exact copy.
  p->attr = attr;
  QV_PEN_CHANGE(p, change);
  return p;
}

void QV_PEN_CHANGE(QVPEN* pen, const QVPENCHANGE* c) {
  if (!pen || !c) return;
  QVPENATTR& a = pen->attr;
  if ((c->mask & kPEN_CHANGE_COLOUR) && !_SAME(a.colour, c->colour)) a.colour = c->colour;
  if ((c->mask & kPEN_CHANGE_SIZE) && a.size != c->size) a.size = c->size;
  if (c->mask & kPEN_CHANGE_MODE) {
    if (a.mode != c->mode) a.mode = c->mode;
    // The second colour travels with the mode bit; to change it alone, pass the current mode
    // again.
    if (!_SAME(a.second, c->second)) a.second = c->second;
  }
  if (c->mask & kPEN_CHANGE_PATTERN) {
    if (a.patKind != c->patKind) a.patKind = c->patKind;
    // Other kinds leave the old pattern bytes in place.
    if (c->patKind == 2) std::memcpy(a.pattern, c->pattern, 8);
  }
}

void QV_PEN_GET_ATTRIB(const QVPEN* pen, u8 mask, RGBColor* out) {
  if (pen && out && (mask & 1)) *out = pen->attr.colour;
}

void QV_PEN_DISPOSE(QVPEN* pen) {
  if (!pen || !_LISTED(pen)) return;
  // Standard pens can be disposed too; emptying the slot keeps QV_PEN_GET_STD from returning a
  // deleted pen.
  for (QVPEN*& s : gSTDPENS)
    if (s == pen) s = nullptr;
  MEM_LLD_DELETE(pen, &gPENS);
}

QVPEN* QV_PEN_GET_STD(u16 n) {
  if (n > 7) return nullptr;
  if (!gSTDPENS[0]) _MAKE_STD_PENS();
  return gSTDPENS[n];
}

QVPEN* QV_PEN_SELECT(QVPEN* pen, GDI* gdi) {
  // The override comes before the null check, so a null context is accepted while it is on and
  // gCURGDI is set.
  if (gOVERIDEGDI) gdi = gCURGDI;
  if (!pen) pen = QV_PEN_GET_STD(0);
  if (!gdi || !pen) return nullptr;
  const QVPENATTR& a = pen->attr;
  QVPENATTR& done = gdi->applied;
  u32 mask = 0;
  if (!_SAME(a.colour, done.colour)) mask |= 1;
  if (a.size != done.size) mask |= 2;
  // The mask must be complete before the record is overwritten below. Going from standard pen 3 to
  // 4, only the mode differs (1 to 3), so the mask is 4.
  if (a.mode != done.mode || (a.mode != 0 && !_SAME(a.second, done.second))) mask |= 4;
  if (a.patKind != done.patKind || (a.patKind == 2 && std::memcmp(a.pattern, done.pattern, 8) != 0)) mask |= 8;
  if (mask & 1) done.colour = a.colour;
  if (mask & 2) done.size = a.size;
  if (mask & 4) done.mode = a.mode, done.second = a.second;
  if (mask & 8) done.patKind = a.patKind, std::memcpy(done.pattern, a.pattern, 8);
  if (OS_SURFACE* port = gdi->port) {
    if (mask & 1) OS_SURF_SET_FORE(port, a.colour);
    if (mask & 2) OS_SURF_SET_PEN_SIZE(port, a.size);
    if (mask & 8) {
      if (a.patKind == 0) OS_SURF_SET_PATTERN(port, kOS_PAT_SOLID);
      else if (a.patKind == 1) OS_SURF_SET_PATTERN(port, kOS_PAT_GREY);
      else if (a.patKind == 2) OS_SURF_SET_PATTERN(port, a.pattern);
    }
    // Mode 2 takes the back colour from the pen's main colour, mode 3 from its second.
    switch (a.mode) {
      case 0:
      case 1: OS_SURF_SET_PEN_MODE(port, a.mode); break;
      case 2:
        OS_SURF_SET_PEN_MODE(port, 2);
        OS_SURF_SET_BACK(port, a.colour);
        break;
      case 3:
        OS_SURF_SET_PEN_MODE(port, 3);
        OS_SURF_SET_FORE(port, a.colour);
        OS_SURF_SET_BACK(port, a.second);
        break;
      default: break;
    }
  }
  QVPEN* old = gdi->pen;
  // Clearing before setting keeps the flag right when the same pen is selected again.
  if (old) old->flags &= ~kQVPEN_SELECTED;
  pen->flags |= kQVPEN_SELECTED;
  gdi->pen = pen;
  return old;
}

void _QV_PEN_INIT() { _MAKE_STD_PENS(); }

void _QV_PEN_KILL() {
  MEM_LLD_DISPOSE(&gPENS);
  // The slots pointed into the list just disposed; emptying them also lets the set be built again.
  for (QVPEN*& s : gSTDPENS) s = nullptr;
}
