// The font list: built from the platform's families on first use, searched by bisection.
#include "ui/qv_fonts.h"

#include <algorithm>
#include <cstring>

#include "framework/mem.h"
#include "framework/str.h"
#include "platform/os_surface.h"
#include "platform/os_text.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_ui.h"

// Holds the font families as an array sorted by name, so that a name is found by bisection. The
// lookups and the picker run _QV_FONTS_INIT first, which fills gFONTS and gFONT_COUNT once;
// _QV_FONTS_FORGET releases them and the next call fills them again. Entries are handed out as
// pointers into the array, so they are valid only until it is released.
QVFONT* gFONTS = nullptr;
u16 gFONT_COUNT = 0;

namespace {

bool gBuilt = false;

bool _LESS(const QVFONT& a, const QVFONT& b) { return STR_COMPARE(a.name, b.name) < 0; }

}  // namespace

void _QV_FONTS_INIT() {
  if (gBuilt) return;
  // Set before the work starts, so an empty or failed build is not repeated until
  // _QV_FONTS_FORGET.
  gBuilt = true;
  CU_SET(4);
  const std::vector<OS_TEXT_FAMILY> families = OS_TEXT_FAMILIES();
  // The count is a u16, so families past 65535 are dropped.
  const std::size_t n = std::min<std::size_t>(families.size(), 0xFFFF);
  gFONTS = n ? static_cast<QVFONT*>(MEM_NEW_PTR(u32(n * sizeof(QVFONT)), kMEM_CLEAR)) : nullptr;
  gFONT_COUNT = gFONTS ? u16(n) : 0;
  for (u16 i = 0; i < gFONT_COUNT; ++i) {
    Str255 name;
    QV_PSTR_FROM_C(name, families[i].name.c_str());
    STR_COPY_MAX(gFONTS[i].name, name, 63);
    gFONTS[i].number = families[i].number;
  }
  CU_RESET();
  // Sorted after the names are cut, with the same comparison the bisection uses; another order
  // would make lookups miss.
  std::sort(gFONTS, gFONTS + gFONT_COUNT, _LESS);
}

void _QV_FONTS_KILL() {}

void _QV_FONTS_FORGET() {
  MEM_DISPOSE_PTR(&gFONTS);
  gFONT_COUNT = 0;
  gBuilt = false;
}

const QVFONT* QV_FONTS_FIND_BY_NAME_INDEX(ConstStringPtr name, u16* index) {
  _QV_FONTS_INIT();
  if (!gFONT_COUNT) return nullptr;
  if (!name || name[0] == 0) return gFONTS;
  QVFONT key{};
  // Cut like the stored names, so a long name still meets its shortened entry.
  STR_COPY_MAX(key.name, name, 63);
  const QVFONT* end = gFONTS + gFONT_COUNT;
  const QVFONT* it = std::lower_bound(static_cast<const QVFONT*>(gFONTS), end, key, _LESS);
  // lower_bound stops at the first name not less than the key, which may be a different font.
  if (it == end || STR_COMPARE(it->name, key.name) != 0) {
    if (index) *index = 0;
    return gFONTS;
  }
  if (index) *index = u16(it - gFONTS);
  return it;
}

const QVFONT* QV_FONTS_FIND_BY_NAME(ConstStringPtr name) { return QV_FONTS_FIND_BY_NAME_INDEX(name, nullptr); }

i16 QV_FONTS_GET_HEIGHT(const QVFONT* entry, i16 size) {
  const OS_SURFACE* port = OS_SURF_GET_PORT();
  // The cast drops the fraction: size 11 gives 13.2, so 13.
  if (!entry || !port) return i16(size * 1.2);
  int ascent = 0, descent = 0;
  OS_TEXT_METRICS(port->textFont, port->textFace, port->textSize, &ascent, &descent, nullptr);
  return i16(std::min(ascent + descent, 32767));
}

namespace {

// A row of the font picker: the font's name in that font, at the list's face and size.
void _FONT_ROW(GDI* g, std::uintptr_t, u16 row, QVRECT, u8) {
  if (!g || row >= gFONT_COUNT) return;
  GDI_SET_TEXT_SPECS(g, gFONTS[row].name, i16(g->face), g->size);
  DRW_STRING(g, gFONTS[row].name);
}

}  // namespace

// The pick list of the standard dialogs (cancelled when the controls have not handed it over).
const QVFONT* QV_FONTS_SELECT(ConstStringPtr name) {
  const QVUIASKLIST ask = QV_UI_ASK_LIST();
  _QV_FONTS_INIT();
  if (!ask || !gFONT_COUNT) return nullptr;
  u16 row = 0;
  QV_FONTS_FIND_BY_NAME_INDEX(name, &row);
  Str255 title;
  QV_PSTR_FROM_C(title, "Font:");
  if (!ask(title, &row, gFONT_COUNT, 0, _FONT_ROW) || row >= gFONT_COUNT) return nullptr;
  return &gFONTS[row];
}
