// The font list. Until the font engine comes the only face is the surface's built-in box font,
// which is not listed, so the list is empty.
#include "ui/qv_fonts.h"

// Replaced by the font engine's list of installed fonts.
const QVFONT* QV_FONTS_FIND_BY_NAME(ConstStringPtr) { return nullptr; }
