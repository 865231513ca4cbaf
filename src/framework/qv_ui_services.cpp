// The installed window-layer table.
#include "framework/qv_ui_services.h"

#include <cstring>

namespace {
const QVUISERVICES kNone{};
// Never null, so callers need to test only the entry they want; every entry of kNone is null.
const QVUISERVICES* gServices = &kNone;
}  // namespace

void QV_UI_INSTALL(const QVUISERVICES* services) { gServices = services ? services : &kNone; }
const QVUISERVICES* QV_UI() { return gServices; }

void QV_UI_TEXT_MEASURE(ConstStringPtr font, u16 size, u8 style, ConstStringPtr text, i16* width, i16* ascent,
                        i16* descent) {
  i16 w = 0, a = 0, d = 0;
  // Measured into locals, so a refused font leaves the outputs to the estimate below.
  if (gServices->textMeasure && gServices->textMeasure(font, size, style, text, &w, &a, &d)) {
    if (width) *width = w;
    if (ascent) *ascent = a;
    if (descent) *descent = d;
    return;
  }
  auto named = [&](const char* n) {
    // The length is compared first because the font name has no terminator; the match is
    // case-sensitive.
    return font && font[0] == std::strlen(n) && std::memcmp(font + 1, n, font[0]) == 0;
  };
  const bool fixed = named("Courier") || named("Monaco");
  // Widths in thousandths of an em.
  u32 perChar = fixed ? 600 : 550;
  if ((style & 1) && !fixed) perChar += 50;
  const u32 chars = text ? text[0] : 0;
  // Rounded to the nearest pixel: 10 plain characters at size 12 give 66, bold 72.
  if (width) *width = i16((u64(chars) * perChar * size + 500) / 1000);
  if (ascent) *ascent = i16((u32(size) * 8 + 5) / 10);
  if (descent) *descent = i16((u32(size) * 2 + 5) / 10);
}
