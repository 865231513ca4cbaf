// Drawing contexts: entering and leaving under the drawing critical section, the override, the
// drawing check, the colour and pen setters, off-screen buffers and their copies.
#include "ui/gdi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "platform/os_text.h"
#include "ui/qv_fonts.h"
#include "ui/qv_pen.h"

// Keeps the one current drawing context and the rules under which a call may draw into it.
// GDI_ENTER makes a context and its port current and GDI_LEAVE puts the former ones back from the
// caller's save record, so the pairs nest like a stack. The setters turn each request into a pen
// change on the context's own pen, after _GDI_CHECKGDI has agreed and perhaps swapped in the
// override context. Off-screen buffers are contexts that own their surface, and the picture
// patterns are made by drawing into such a buffer and copying its pixels out.
GDI* gCURGDI = nullptr;
bool gOVERIDEGDI = false;
QVCRITSECT gGDI_CRIT_SECT = nullptr;

namespace {

constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kWhite = {65535, 65535, 65535};
constexpr u16 kPALETTE_CLUT = 1000;

OS_RECT _OS(const QVRECT& r) { return {r.top, r.left, r.bottom, r.right}; }

bool _NO_UI() { return (ap.flags & kAP_NO_UI) != 0; }

// Builds a change for the context's own pen and selects it, unless the drawing check says skip.
void _OWN_PEN_CHANGE(GDI* gdi, const QVPENCHANGE& change) {
  // The check may replace gdi with the override context, so the pen changed below is that
  // context's pen, not the caller's.
  if (_GDI_CHECKGDI(&gdi)) return;
  QV_PEN_CHANGE(gdi->ownPen, &change);
  // Changing the pen alone does not reach the port; selecting it again does. A context set up
  // without a user interface has no own pen.
  if (gdi->ownPen) QV_PEN_SELECT(gdi->ownPen, gdi);
}

// A colour table resource as a framework block of entries; NULL when missing or malformed.
RGBColor* _LOAD_CLUT(i16 id) {
  void* raw = GET_RESOURCE(FOURCC("clut"), id);
  if (!raw) return nullptr;
  std::vector<OS_RGB> entries;
  const bool ok = OS_SURF_CLUT_PARSE(raw, MEM_GET_SIZE_PTR(raw), &entries);
  // Released before the result is tested, so a malformed table does not leak the resource.
  DISPOSE_RESOURCE(raw);
  if (!ok) return nullptr;
  return static_cast<RGBColor*>(MEM_COPY_MEM(entries.data(), u32(entries.size() * sizeof(RGBColor)), kMEM_PTR));
}

// The entry count is not stored anywhere; it comes from the block size. An entry is three u16, 6
// bytes, so a block of 1536 bytes holds 256 colours.
u32 _CLUT_COUNT(const RGBColor* clut) { return clut ? MEM_GET_SIZE_PTR(clut) / u32(sizeof(RGBColor)) : 0; }

struct Format {
  u16 bits, depth;
};
// Indexed by GDIFORMAT, with an unused entry 0 because formats start at 1. The second number is
// the depth code that GDI_AMPLIFY switches on.
constexpr Format kFORMATS[10] = {{0, 0}, {1, 1}, {8, 3}, {4, 2}, {8, 3}, {16, 4}, {32, 6}, {32, 6}, {8, 3}, {8, 3}};

}  // namespace

// ---- entering and state ----

void GDI_ENTER(GDI* gdi, GDISAVE* save) {
  // Entered before the early return, because GDI_LEAVE leaves the section whatever its arguments
  // are. Both calls test gOVERIDEGDI, so the override must not change between an enter and its
  // leave, or the saved state and the count go out of step.
  QV_ASYNC_CRITSECT_ENTER(gGDI_CRIT_SECT);
  if (gOVERIDEGDI || !gdi || !save) return;
  if (gdi->port) {
    save->port = OS_SURF_GET_PORT();
    save->device = OS_SURF_GET_DEVICE();
    OS_SURF_SET_PORT(gdi->port, gdi->device);
    // This is the back colour of the entered port, not of the previous one. GDI_LEAVE writes it
    // back, so a change made while drawing does not outlast the pair.
    save->back = gdi->port->back;
    gdi->pixMap = gdi->port;
  }
  ++gdi->enterCount;
  save->previous = gCURGDI;
  gCURGDI = gdi;
}

void GDI_LEAVE(GDI* gdi, GDISAVE* save) {
  if (!gOVERIDEGDI && gdi && save) {
    if (gdi->port) {
      gdi->port->back = save->back;
      OS_SURF_SET_PORT(save->port, save->device);
    }
    // The count stops at 0, since one step below would wrap to the largest u32.
    if (gdi->enterCount) --gdi->enterCount;
    gCURGDI = save->previous;
  }
  QV_ASYNC_CRITSECT_LEAVE(gGDI_CRIT_SECT);
}

GDI* GDI_GET_CURRENT() { return gCURGDI; }

bool GDI_IS_OVERIDE() { return gOVERIDEGDI; }

bool GDI_SET_OVERRIDE(GDI* gdi) {
  if (!gdi) {
    gOVERIDEGDI = false;
    return true;
  }
  if (gOVERIDEGDI) return false;
  // Set before the flag, because _GDI_CHECKGDI hands out gCURGDI as soon as the flag is on.
  gCURGDI = gdi;
  gOVERIDEGDI = true;
  return true;
}

// The lock is a count: two locks need two unlocks before drawing resumes, and a surplus unlock is
// ignored.
void GDI_SET_DRAW_LOCK(GDI* gdi, bool lock) {
  if (!gdi) return;
  if (lock) ++gdi->drawLock;
  else if (gdi->drawLock) --gdi->drawLock;
}

void _GDI_INIT(GDI* gdi) {
  if (!gdi) return;
  gdi->format = 0;
  gdi->bitsPerPixel = 0;
  gdi->enterCount = 0;
  // Only adds a bit, so the record must have been zeroed before; GDI_NEW_EXT does this itself.
  gdi->flags |= kGDI_FLAG_COLOUR;
  gdi->face = 0;
  gdi->size = 12;
  gdi->fontName[0] = 0;
  gdi->ownPen = _NO_UI() ? nullptr : QV_PEN_CLONE(QV_PEN_GET_STD(0), nullptr);
  // Filled with values no pen has: the mode reads as 0xFEFE, outside 0 to 3. The first pen
  // selected therefore differs from what is remembered and gets applied.
  std::memset(&gdi->applied, 0xFE, sizeof gdi->applied);
}

void _GDI_KILL(GDI* gdi) {
  if (!gdi) return;
  QV_PEN_DISPOSE(gdi->ownPen);
  // A selected pen that is not the own pen stays selected; only the pointer to the pen just
  // disposed is dropped.
  if (gdi->pen == gdi->ownPen) gdi->pen = nullptr;
  gdi->ownPen = nullptr;
  // The messages are Pascal strings whose first byte is the length in octal: \035 is 29
  // characters. Editing the text means changing that byte too.
  if (gdi->enterCount != 0)
    QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\035GDi Enter/Leave not balanced!"), 0,
                  reinterpret_cast<ConstStringPtr>("\010GDI_KILL"));
}

bool _GDI_CHECKGDI(GDI** gdi) {
  if (gOVERIDEGDI) *gdi = gCURGDI;
  // Tested before the NULL check, so a program without a user interface skips drawing silently
  // instead of beeping.
  if (_NO_UI()) return true;
  GDI* g = *gdi;
  if (!g) {
    SYS_BEEP(1);
    return true;
  }
  // A missing GDI_ENTER is reported, and the test below then decides whether to draw. GDI_ENTER
  // does not count while the override is on, so an override context has to be entered before the
  // override starts, or its drawing calls land here.
  if (g->enterCount == 0)
    QV_CORE_ERROR(reinterpret_cast<ConstStringPtr>("\017GDI is not set!"), 0,
                  reinterpret_cast<ConstStringPtr>("\014GDI_CHECKGDI"));
  if (g != gCURGDI) {
    SYS_BEEP(1);
    return true;
  }
  return g->drawLock != 0;
}

// ---- clipping and text ----

void GDI_SET_CLIP_RECT(GDI* gdi, const QVRECT* rect) {
  if (!gdi) return;
  if (!rect) return GDI_RESTORE_CLIP(gdi);
  gdi->clip = *rect;
  // An empty rectangle clips everything away (the port's all-zero clip would mean none at all).
  const OS_RECT r = _OS(*rect), away = {-1, -1, -1, -1};
  OS_SURF_SET_CLIP(gdi->port, r.bottom > r.top && r.right > r.left ? &r : &away);
}

void GDI_RESTORE_CLIP(GDI* gdi) {
  if (!gdi) return;
  gdi->clip = {0, 0, 0, 0};
  OS_SURF_SET_CLIP(gdi->port, nullptr);
}

bool GDI_GET_CLIP_RECT(GDI* gdi, QVRECT* rect) {
  // The top edge is not looked at: a clip with left, bottom and right all 0 counts as none.
  // Passing NULL for rect just asks whether a clip is set.
  if (!gdi || (gdi->clip.left == 0 && gdi->clip.bottom == 0 && gdi->clip.right == 0)) return false;
  if (rect) *rect = gdi->clip;
  return true;
}

// Changes only what differs from the context's remembered specs and passes it on to the port, if
// there is one. A NULL name keeps the font, and size 0 becomes 5. The font is looked up first, so
// a failed lookup leaves face and size alone as well.
void GDI_SET_TEXT_SPECS(GDI* gdi, ConstStringPtr name, i16 face, u16 size) {
  if (!gdi) return;
  if (name) {
    const QVFONT* font = QV_FONTS_FIND_BY_NAME(name);
    if (!font) return;  // no fonts at all: nothing changes
    if (STR_COMPARE(gdi->fontName, name) != 0) {
      // The requested name is kept, not that of the font found, so asking for the same name again
      // matches and does not touch the port.
      STR_COPY_MAX(gdi->fontName, name, 63);
      if (gdi->port) gdi->port->textFont = font->number;
    }
  }
  if (size == 0) size = 5;
  if (gdi->face != u16(face)) {
    gdi->face = u16(face);
    if (gdi->port) gdi->port->textFace = u16(face);
  }
  if (gdi->size != size) {
    gdi->size = size;
    if (gdi->port) gdi->port->textSize = size;
  }
}

i16 GDI_GET_TEXT_WIDTH(GDI* gdi, ConstStringPtr text) {
  if (!gdi || !text) return 0;
  // A port is measured with its own text settings; without one the font is looked up from the
  // remembered name. Widths are capped at 32767 to fit the i16 result.
  if (const OS_SURFACE* p = gdi->port)
    return i16(std::min(OS_TEXT_WIDTH(p->textFont, p->textFace, p->textSize, text + 1, text[0]), 32767));
  const QVFONT* font = QV_FONTS_FIND_BY_NAME(gdi->fontName);
  return i16(std::min(OS_TEXT_WIDTH(font ? font->number : 0, gdi->face, gdi->size, text + 1, text[0]), 32767));
}

// ---- colour and pen setters ----

void GDI_SET_FORE_RGB(GDI* gdi, u16 red, u16 green, u16 blue) {
  QVPENCHANGE c{};
  c.mask = kPEN_CHANGE_COLOUR;
  c.colour = {red, green, blue};
  _OWN_PEN_CHANGE(gdi, c);
}

void GDI_FORE_COLOR(GDI* gdi, i16 constant) {
  RGBColor rgb;
  GDI_COLOR_2_RGB(&rgb, constant);
  GDI_SET_FORE_RGB(gdi, rgb.red, rgb.green, rgb.blue);
}

void GDI_SET_HILITE_RGB(GDI* gdi) {
  RGBColor rgb;
  GDI_GET_HILITE_COLOR(&rgb);
  GDI_SET_FORE_RGB(gdi, rgb.red, rgb.green, rgb.blue);
}

void GDI_SET_HILITE_INV_RGB(GDI* gdi) {
  RGBColor rgb;
  GDI_GET_HILITE_INV_COLOR(&rgb);
  GDI_SET_FORE_RGB(gdi, rgb.red, rgb.green, rgb.blue);
}

void GDI_SET_PENSIZE(GDI* gdi, i16 h, i16 v) {
  QVPENCHANGE c{};
  c.mask = kPEN_CHANGE_SIZE;
  // Pens have one size for both directions, so the larger wins: (1, 3) gives 3.
  c.size = u16(std::max(h, v));
  _OWN_PEN_CHANGE(gdi, c);
}

// Translates the caller's mode numbers into those of a pen: 1 and 4 become xor, 2 copy, 3 inverse
// copy. Any other number changes nothing.
void GDI_SET_PENMODE(GDI* gdi, u16 mode) {
  u16 m;
  switch (mode) {
    case 1:
    case 4: m = 1; break;
    case 2: m = 0; break;
    case 3: m = 3; break;
    default: return;
  }
  GDI* g = gdi;
  // The override is resolved here as well, because the second colour must come from the same
  // context that _OWN_PEN_CHANGE will change. A mode change carries the second colour with it, and
  // leaving it at zero would turn it black.
  if (gOVERIDEGDI) g = gCURGDI;
  QVPENCHANGE c{};
  c.mask = kPEN_CHANGE_MODE;
  c.mode = m;
  if (g && g->ownPen) c.second = g->ownPen->attr.second;  // the second colour stays
  _OWN_PEN_CHANGE(gdi, c);
}

// Patterns 1, 3 and 4 all become the 50 % grey and 2 becomes solid; other numbers change nothing.
void GDI_SET_PENPAT(GDI* gdi, u16 pattern) {
  u16 kind;
  switch (pattern) {
    case 1:
    case 3:
    case 4: kind = 1; break;
    case 2: kind = 0; break;
    default: return;
  }
  QVPENCHANGE c{};
  c.mask = kPEN_CHANGE_PATTERN;
  c.patKind = kind;
  _OWN_PEN_CHANGE(gdi, c);
}

void GDI_GET_FORE(GDI* gdi, RGBColor* colour) {
  // Reads the selected pen of the context passed in, without the drawing check, so an override is
  // not followed. With no pen selected the caller's colour stays as it was.
  if (gdi && gdi->pen && colour) *colour = gdi->pen->attr.colour;
}

// ---- colour helpers ----

void GDI_COLOR_2_RGB(RGBColor* colour, i16 constant) {
  if (!colour) return;
  switch (constant) {
    case 30: *colour = kWhite; break;
    case 69: *colour = {65535, 65535, 0}; break;
    case 137: *colour = {65535, 0, 65535}; break;
    case 205: *colour = {65535, 0, 0}; break;
    case 273: *colour = {0, 65535, 65535}; break;
    case 341: *colour = {0, 65535, 0}; break;
    case 409: *colour = {0, 0, 65535}; break;
    // Constants not listed give black, so the caller gets a defined colour for every value.
    default: *colour = kBlack; break;
  }
}

void GDI_GET_HILITE_COLOR(RGBColor* colour) {
  if (colour) *colour = ap.appearance.hilite;
}

void GDI_GET_HILITE_INV_COLOR(RGBColor* colour) {
  GDI_GET_HILITE_COLOR(colour);
  GDI_RGB_INVERT(colour);
}

void GDI_RGB_INVERT(RGBColor* colour) {
  if (!colour) return;
  // Inverting a 16-bit component gives 65535 minus its value: 0 becomes 65535 and 0x4000 becomes
  // 0xBFFF.
  colour->red = u16(~colour->red);
  colour->green = u16(~colour->green);
  colour->blue = u16(~colour->blue);
}

void _GDI_GET_SYS_HILITE_COLOR(RGBColor* colour) {
  if (colour) *colour = OS_SURF_SYS_HILITE_COLOR();
}

void GDI_FADE_RGB(const RGBColor* from, RGBColor* to, i16 percent) { OS_SURF_FADE_RGB(from, to, percent); }

i16 GDI_RGB_LIGHTNESS(const RGBColor* colour) { return i16(OS_SURF_RGB_LIGHTNESS(colour)); }

// ---- off-screen buffers ----

bool GDI_NEW(GDI* gdi, i16 width, i16 height, i16 format, i16 clutId) {
  // Negative arguments need no test here: -1 turns into 65535 and GDI_NEW_EXT refuses it as too
  // large.
  return GDI_NEW_EXT(gdi, u16(width), u16(height), u16(format), clutId, 0);
}

// Builds an off-screen context with its own surface, pen and optional colour table. A zero size
// returns without touching the record; after any other failure the record is all zero, which
// GDI_DISPOSE accepts. The record is wiped at the start, so a live buffer has to be disposed
// first.
bool GDI_NEW_EXT(GDI* gdi, u16 width, u16 height, u16 format, i16 clutId, u8 flags) {
  if (!gdi || width == 0 || height == 0) return false;
  std::memset(gdi, 0, sizeof *gdi);
  if (format < 1 || format > 9 || width > 32767 || height > 32767) return false;
  gdi->bounds = {0, 0, i16(height), i16(width)};
  _GDI_INIT(gdi);
  RGBColor* clut = clutId ? _LOAD_CLUT(clutId) : nullptr;
  // An explicit table comes first; the palette formats fall back to the framework table when none
  // was asked for or it failed to load.
  if (!clut && (format == kGDI_8BIT_PALETTE || format == kGDI_8BIT_PALETTE2)) clut = _LOAD_CLUT(kPALETTE_CLUT);
  if (!clut && format == kGDI_8BIT_ASK_TWICE && clutId) clut = _LOAD_CLUT(clutId);
  const Format f = kFORMATS[format];
  OS_SURFACE* world = OS_SURF_NEW(width, height, f.bits, clut, _CLUT_COUNT(clut));
  // The context keeps the row length in a u16, and 0xFFFC is the largest multiple of 4 that fits.
  if (!world || world->rowBytes > 0xFFFC) {
    OS_SURF_DISPOSE(world);
    _GDI_KILL(gdi);
    MEM_DISPOSE_PTR(&clut);
    std::memset(gdi, 0, sizeof *gdi);
    return false;
  }
  gdi->world = world;
  gdi->clut = clut;
  // Port, device and pixMap are further pointers to the same surface. Only world owns it, and
  // GDI_DISPOSE frees it once through that one.
  gdi->port = world;
  gdi->device = world;
  gdi->pixMap = world;
  if (format == kGDI_32BIT_ALPHA) world->components = 4;
  if (format == kGDI_32BIT) world->components = 3;
  gdi->base = world->pixels.data();
  gdi->bitsPerPixel = f.bits;
  gdi->format = format;
  gdi->depth = f.depth;
  gdi->flags |= kGDI_FLAG_OFFSCREEN;
  // _GDI_INIT has set the colour flag already, so one-bit buffers must clear it.
  if (f.bits == 1) gdi->flags &= u16(~kGDI_FLAG_COLOUR);
  else gdi->flags |= kGDI_FLAG_COLOUR;
  gdi->rowBytes = u16(world->rowBytes);
  if (!(flags & kGDI_NEW_NO_CLEAR)) GDI_CLEAR(gdi);
  return true;
}

void GDI_DISPOSE(GDI* gdi) {
  // Window contexts are refused here because they do not own their surface. World is NULL after
  // the first call, which makes a second one harmless.
  if (!gdi || !(gdi->flags & kGDI_FLAG_OFFSCREEN) || !gdi->world) return;
  _GDI_KILL(gdi);
  if (gCURGDI == gdi) gCURGDI = nullptr;
  OS_SURF_DISPOSE(gdi->world);
  MEM_DISPOSE_PTR(&gdi->clut);
  gdi->world = nullptr;
  gdi->port = gdi->device = gdi->pixMap = nullptr;
  gdi->base = nullptr;
}

void GDI_CLEAR(GDI* gdi) {
  if (!gdi) return;
  GDISAVE save{};
  GDI_ENTER(gdi, &save);
  // Fills the context's own surface directly, without _GDI_CHECKGDI, so neither a draw lock nor an
  // override stops or redirects the clearing.
  OS_SURF_FILL_RGB(gdi->port, _OS(gdi->bounds), kBlack);
  GDI_LEAVE(gdi, &save);
}

u8* GDI_GET_BASE(GDI* gdi) {
  if (!gdi || !(gdi->flags & kGDI_FLAG_OFFSCREEN)) return nullptr;
  return gdi->base;
}

u16 GDI_GET_ROWBYTES(GDI* gdi) {
  if (!gdi || !(gdi->flags & kGDI_FLAG_OFFSCREEN) || !gdi->world) return 0;
  gdi->rowBytes = u16(gdi->world->rowBytes);
  return gdi->rowBytes;
}

u8* GDI_GET_BASE_OF_SCANLINE(GDI* gdi, u16 row) {
  // A negative height counts as 0, so every row is then refused.
  if (!gdi || !gdi->base || row >= u16(std::max<i16>(gdi->bounds.bottom, 0))) return nullptr;
  return gdi->base + std::size_t(row) * gdi->rowBytes;
}

// Scales the colour bytes of the pixels in place: 100 leaves them, lower values darken, and above
// 200 nothing happens.
void GDI_AMPLIFY(GDI* gdi, QVRECT rect, i16 percent) {
  if (!gdi || percent > 200) return;
  // The byte positions of a pixel that change, by depth code.
  int stride = 0, first = 0, count = 0;
  switch (gdi->depth) {
    case 3: stride = 1, first = 0, count = 1; break;
    // Four bytes per pixel with byte 0 left alone, so only the three colour components are scaled.
    case 6: stride = 4, first = 1, count = 3; break;
    case 7:
    case 8: stride = 3, first = 0, count = 3; break;
    case 9: stride = 4, first = 0, count = 3; break;
    default: return;
  }
  // Only the buffer's own pixels are touched, whatever the rectangle says.
  const int top = std::max<int>(rect.top, 0), bottom = std::min<int>(rect.bottom, gdi->bounds.bottom);
  const int left = std::max<int>(rect.left, 0);
  const int right = std::min<int>(rect.right, std::min<int>(gdi->bounds.right, gdi->rowBytes / stride));
  for (int y = top; y < bottom; ++y) {
    u8* row = GDI_GET_BASE_OF_SCANLINE(gdi, u16(y));
    if (!row) break;
    for (int x = left; x < right; ++x)
      for (int k = 0; k < count; ++k) {
        u8& b = row[x * stride + first + k];
        // Computed in 32 bits and clamped before the cast: 200 at 150 percent gives 300, stored as
        // 255, where a plain cast would wrap to 44.
        b = u8(std::clamp<i32>(i32(b) * percent / 100, 0, 255));
      }
  }
}

void GDI_COPYBITS_EXTENDED(GDI* source, GDI* mask, GDI* destination, QVRECT sourceRect, QVRECT destRect, u8 dither,
                           u16 mode, const RGBColor* fore, const RGBColor* back) {
  (void)dither;  // the surface never dithers
  const OS_SURFACE* src = nullptr;
  // The flag is stripped after choosing the screen, so 0x82 is an inverse copy from the screen.
  // The source context is not used then and may be NULL.
  if (mode & 0x80) {
    src = OS_SURF_DESKTOP();
    mode &= u16(~0x80);
  } else {
    if (!source) return;
    src = source->port;
  }
  if (!destination || !src || !destination->port) return;
  if (mode == 1 && (!fore || !back)) return;
  OS_SURFACE* dst = destination->port;
  const RGBColor savedFore = dst->fore, savedBack = dst->back;
  bool inverse = false;
  if (mode == 0 || mode == 2) {
    // Plain and inverse copies run with black on white whatever colours the port holds; the port's
    // own colours are put back at the end.
    dst->fore = kBlack;
    dst->back = kWhite;
    inverse = mode == 2;
  } else if (mode == 1) {
    dst->fore = *fore;
    dst->back = *back;
  }
  if (mask) {
    // A masked copy needs a source rectangle starting at (0, 0), as the same rectangle addresses
    // the mask; otherwise nothing is copied.
    if (sourceRect.top == 0 && sourceRect.left == 0 && mask->port) {
      GDISAVE save{};
      GDI_ENTER(mask, &save);
      // The mask is inverted in place for the copy and inverted back afterwards, so it ends
      // unchanged but must be writable and not in use elsewhere meanwhile.
      OS_SURF_INVERT_RECT(mask->port, _OS(sourceRect));
      GDI_LEAVE(mask, &save);
      OS_SURF_COPYBITS(src, dst, _OS(sourceRect), _OS(destRect), inverse, mask->port, _OS(sourceRect));
      GDI_ENTER(mask, &save);
      OS_SURF_INVERT_RECT(mask->port, _OS(sourceRect));
      GDI_LEAVE(mask, &save);
    }
  } else {
    OS_SURF_COPYBITS(src, dst, _OS(sourceRect), _OS(destRect), inverse);
  }
  dst->fore = savedFore;
  dst->back = savedBack;
}

namespace {
std::atomic<std::size_t> gPictureLimit{kGDI_PICTURE_LIMIT_DEFAULT};
}  // namespace

void GDI_SET_PICTURE_LIMIT(std::size_t bytes) { gPictureLimit = bytes ? bytes : kGDI_PICTURE_LIMIT_DEFAULT; }

GDIPIXPAT* _GDI_PICT2PIXPAT(const void* picture, i16 format) {
  if (!picture) return nullptr;
  const u32 size = MEM_GET_SIZE_PTR(picture);
  OS_RECT frame;
  // Parsed once for the frame alone, so that the size can be checked before a buffer is allocated.
  if (!OS_SURF_PICT_PARSE(picture, size, &frame, nullptr, nullptr, nullptr)) return nullptr;
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  if (w <= 0 || h <= 0) return nullptr;
  // The picture is drawn into a buffer of its frame's size: a damaged frame must not ask for
  // hundreds of megabytes.
  const std::size_t bits = format >= 1 && format <= 9 ? kFORMATS[format].bits : 32;
  // Rows are rounded up to 4 bytes: 10 pixels at 1 bit take 4 bytes. A 4096 by 4096 picture at 32
  // bits needs 67108864 bytes, exactly the default limit, and still passes.
  const std::size_t need = (std::size_t(w) * bits + 31) / 32 * 4 * std::size_t(h);
  if (need > gPictureLimit.load()) {
    const std::string bytes = std::to_string(need) + " bytes";
    QV_CORE_ERROR_C("[GDI] Picture too large", -1, bytes.c_str());
    return nullptr;
  }
  GDI tmp{};
  if (!GDI_NEW(&tmp, i16(w), i16(h), format, 0)) return nullptr;
  GDISAVE save{};
  GDI_ENTER(&tmp, &save);
  OS_SURF_DRAW_PICTURE(tmp.port, picture, size, _OS(tmp.bounds));
  GDI_LEAVE(&tmp, &save);
  GDIPIXPAT* pat = static_cast<GDIPIXPAT*>(MEM_NEW_PTR(sizeof(GDIPIXPAT), kMEM_CLEAR));
  const std::size_t bytes = std::size_t(tmp.rowBytes) * std::size_t(h);
  if (pat) {
    pat->bounds = tmp.bounds;
    pat->rowBytes = tmp.rowBytes;
    pat->bitsPerPixel = tmp.bitsPerPixel;
    pat->format = tmp.format;
    pat->depth = tmp.depth;
    // The pixels are copied, so the pattern does not depend on the temporary buffer disposed
    // below.
    pat->data = static_cast<u8*>(MEM_COPY_MEM(tmp.base, u32(bytes), kMEM_PTR));
    if (tmp.bitsPerPixel <= 8 && !tmp.world->clut.empty())
      pat->clut = static_cast<RGBColor*>(
          MEM_COPY_MEM(tmp.world->clut.data(), u32(tmp.world->clut.size() * sizeof(RGBColor)), kMEM_PTR));
    // A pattern without pixels is given up and NULL returned; a missing colour table is tolerated.
    if (!pat->data) GDI_DISPOSE_PIXPAT(pat), pat = nullptr;
  }
  GDI_DISPOSE(&tmp);
  return pat;
}

GDIPIXPAT* _GDI_PICTRES2PIXPAT(i16 pictId, i16 format) {
  void* picture = GETPICTURE(pictId);
  if (!picture) return nullptr;
  GDIPIXPAT* pat = _GDI_PICT2PIXPAT(picture, format);
  DISPOSEPICTURE(picture);
  return pat;
}

void GDI_DISPOSE_PIXPAT(GDIPIXPAT* pattern) {
  if (!pattern) return;
  // The two blocks go before the record that points to them. Only the local pointer is cleared at
  // the end, so the caller must drop its own.
  MEM_DISPOSE_PTR(&pattern->data);
  MEM_DISPOSE_PTR(&pattern->clut);
  MEM_DISPOSE_PTR(&pattern);
}
