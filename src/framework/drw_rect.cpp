// Offset, centring and letterbox arithmetic on rectangles; results are clamped to 16 bits.
#include "framework/drw_rect.h"

#include <algorithm>

namespace {

// Saturates at the 16-bit limits instead of wrapping: 32767 + 10 stays 32767.
i16 _I16(i32 v) { return i16(std::clamp<i32>(v, -32768, 32767)); }

}  // namespace

// Each edge is clamped on its own, so a rectangle pushed past the limit shrinks: left 32760 and
// right 32767 moved by 10 both end at 32767.
void DRW_OFFSETRECT(QVRECT* r, i16 dh, i16 dv) {
  if (!r) return;
  *r = {_I16(r->top + dv), _I16(r->left + dh), _I16(r->bottom + dv), _I16(r->right + dh)};
}

void DRW_CENTRE_RECT(QVRECT outer, QVRECT* inner) {
  if (!inner) return;
  // The division below rounds toward zero: 5 wide in 10 wide starts at offset 2.
  const i32 w = inner->right - inner->left, h = inner->bottom - inner->top;
  const i32 top = outer.top + ((outer.bottom - outer.top) - h) / 2;
  const i32 left = outer.left + ((outer.right - outer.left) - w) / 2;
  *inner = {_I16(top), _I16(left), _I16(top + h), _I16(left + w)};
}

void DRW_LETTERBOX_RECT(const QVRECT* source, const QVRECT* target, QVRECT* out) {
  if (!source || !target || !out) return;
  const i32 sw = source->right - source->left, sh = source->bottom - source->top;
  const i32 tw = target->right - target->left, th = target->bottom - target->top;
  if (sw <= 0 || sh <= 0) {
    *out = {0, 0, 0, 0};
    return;
  }
  // The product needs 64 bits. A 4 x 3 source in a 100 x 50 target first gets height 75, which is
  // too high, so height 50 gives width 66.
  i32 w = tw, h = i32(i64(tw) * sh / sw);
  if (h > th) {
    h = th;
    w = i32(i64(th) * sw / sh);
  }
  QVRECT fitted = {0, 0, _I16(h), _I16(w)};
  DRW_CENTRE_RECT(*target, &fitted);
  *out = fitted;
}
