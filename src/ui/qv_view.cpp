// Views: creation and destruction, showing and hiding, geometry, zoom and saved placement,
// backgrounds and properties, the appearance pens and drawing helpers, and per-screen drawing.
#include "ui/qv_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core_error.h"
#include "framework/res.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_desktop.h"
#include "ui/qv_fonts.h"
#include "ui/qv_pane.h"
#include "ui/qv_pen.h"
#include "ui/qv_view_os.h"

// Head of the linked list of views. A view joins it before its window is built and leaves it just
// before its memory is freed, and QV_VIEW_IS_LIVE searches it to tell a usable pointer from a
// stale one.
QVVIEW* gVIEWLIST = nullptr;
// Nine pen kinds in three states each, at kind * 3 + state: kind 4 in state 1 is pen 13. A slot
// may be null, in which case QV_VIEW_APPEARANCE_SET_PEN_EXT falls back to a standard pen.
QVPEN* gVIEWPENS[27] = {};
GDIPIXPAT* gVIEWGRANITEPP = nullptr;
GDIPIXPAT* gVIEWWOODPP = nullptr;

namespace {

constexpr u16 kGRANITE_PICT = 2000, kWOOD_PICT = 2001;

bool _NO_UI() { return (ap.flags & kAP_NO_UI) != 0; }
bool _DRAWER(const QVVIEW* v) { return (v->style & kQVVIEW_DRAWER) != 0; }
// Width and height come from the context's bounds, not from the window, so _REFRESH_BOUNDS has to
// run after a resize before these are right.
i16 _WIDTH(const QVVIEW* v) { return i16(v->gdi.bounds.right - v->gdi.bounds.left); }
i16 _HEIGHT(const QVVIEW* v) { return i16(v->gdi.bounds.bottom - v->gdi.bounds.top); }

OS_RECT _OS(const QVRECT& r) { return {r.top, r.left, r.bottom, r.right}; }

// The edges are half open: rectangles that only touch do not meet. With a.right = 10 and b.left =
// 10 the test b.left < a.right fails.
bool _MEETS(const QVRECT& a, const QVRECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The content's global rectangle.
QVRECT _GLOBAL_CONTENT(const QVVIEW* v) {
  if (!v->window) return v->gdi.bounds;
  const OS_RECT& c = v->window->content;
  return {c.top, c.left, c.bottom, c.right};
}

// The size is read back from the window's port, so the bounds follow what the window system
// granted rather than what was asked for.
void _REFRESH_BOUNDS(QVVIEW* v) {
  if (!v->window) return;
  v->gdi.port = v->window->port;
  v->gdi.pixMap = v->window->port;
  v->gdi.bounds = {0, 0, v->window->port->height, v->window->port->width};
}

// A 16-bit or 32-bit pixel pattern as 0xAARRGGBB pixels for the window system's tile.
std::vector<std::uint32_t> _PIXPAT_ARGB(const GDIPIXPAT* p, int* width, int* height) {
  std::vector<std::uint32_t> out;
  *width = p->bounds.right - p->bounds.left;
  *height = p->bounds.bottom - p->bounds.top;
  // An empty result tells the callers that there is no usable texture; the width and height can
  // then be zero and must not be divided by.
  if (*width < 1 || *height < 1 || !p->data) return out;
  for (int y = 0; y < *height; ++y) {
    // Rows are stepped by rowBytes rather than by the width, so padding at the end of a row is
    // passed over.
    const u8* row = p->data + std::size_t(y) * p->rowBytes;
    for (int x = 0; x < *width; ++x) {
      std::uint32_t c = 0;
      if (p->bitsPerPixel == 16) {
        // The pixels are stored high byte first: five bits each of red, green and blue below an
        // ignored top bit.
        const u16 v = u16(row[x * 2] << 8 | row[x * 2 + 1]);
        const u32 r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Five bits are widened to eight by repeating the top bits below, so the full range is
        // reached: 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
        c = (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
      } else if (p->bitsPerPixel == 32) {
        // Byte 0 of a 32-bit pixel is skipped; red, green and blue follow in bytes 1 to 3.
        c = u32(row[x * 4 + 1]) << 16 | u32(row[x * 4 + 2]) << 8 | row[x * 4 + 3];
      }
      // Each pixel is made opaque. At a depth other than 16 or 32, c is still 0 and the pixel
      // comes out black.
      out.push_back(0xFF000000u | c);
    }
  }
  return out;
}

// Only styles 5 and 6 have a texture. The result is also null when the pattern was not loaded, so
// callers need a plain colour to fall back on.
const GDIPIXPAT* _TEXTURE() {
  if (ap.appearance.style == 6) return gVIEWGRANITEPP;
  if (ap.appearance.style == 5) return gVIEWWOODPP;
  return nullptr;
}

// Tiles a pixel pattern over a local rectangle of the context's port (inside its clip).
void _FILL_TEXTURE(GDI* gdi, const GDIPIXPAT* p, const QVRECT& r) {
  if (!gdi || !gdi->port) return;
  int w = 0, h = 0;
  const std::vector<std::uint32_t> argb = _PIXPAT_ARGB(p, &w, &h);
  if (argb.empty()) return;
  OS_SURFACE* s = gdi->port;
  const OS_RECT saved = s->clip;
  OS_RECT clip = _OS(r);
  // The fill must not leave the clip already set on the port, so the two are intersected, and
  // nothing is drawn if no area is left. A saved clip without area sets no limit here.
  if (saved.bottom > saved.top && saved.right > saved.left) {
    clip = {std::max(clip.top, saved.top), std::max(clip.left, saved.left), std::min(clip.bottom, saved.bottom),
            std::min(clip.right, saved.right)};
    if (clip.bottom <= clip.top || clip.right <= clip.left) return;
  }
  OS_SURF_SET_CLIP(s, &clip);
  // Tiles are laid on a grid from the port's origin, not from the rectangle, so separate fills
  // join without a seam. With h = 64 and r.top = 100 the first row starts at 64. Division rounds
  // toward zero, so a negative top needs one tile more: -10 / 64 is 0, and subtracting h starts
  // the row at -64.
  for (int y = (r.top / h) * h - (r.top < 0 ? h : 0); y < r.bottom; y += h)
    for (int x = (r.left / w) * w - (r.left < 0 ? w : 0); x < r.right; x += w)
      OS_SURF_DRAW_IMAGE(s, argb.data(), w, h, OS_RECT{i16(y), i16(x), i16(y + h), i16(x + w)});
  s->clip = saved;
}

// Counts the views other than `except` that show the picture with this id;
// _QV_VIEW_REMOVE_BACKGROUND uses it to find out whether the picture is still shared.
u16 _PICTURE_USERS(u16 pictId, const QVVIEW* except) {
  u16 n = 0;
  for (QVVIEW* v = gVIEWLIST; v; v = v->next)
    if (v != except && v->backgroundKind == kQVVIEW_BG_PICTURE && v->backgroundPictId == pictId) ++n;
  return n;
}

// Fills only the empty slots, so a change of appearance keeps the pens and just gives them new
// colours through _PENS_COLOUR.
void _PENS_MAKE() {
  for (QVPEN*& p : gVIEWPENS)
    if (!p) p = QV_PEN_CREATE();
}

void _PENS_COLOUR() {
  const QVAPPEARANCEBLOCK& a = ap.appearance;
  const RGBColor bg = a.shades[4], progress = {0xCECE, 0xCECE, 0xFFFF};
  // One row for each kind and one column for each state: 0 dimmed, 1 normal, 2 hilited. The order
  // must match the kind * 3 + state index used below and in QV_VIEW_APPEARANCE_SET_PEN_EXT.
  const RGBColor colours[9][3] = {
      {a.shades[0], a.shades[0], a.shades[0]}, {a.shades[1], a.shades[1], a.shades[1]},
      {a.shades[2], a.shades[2], a.shades[2]}, {a.shades[3], a.shades[3], a.shades[3]},
      {bg, bg, a.hilite},                      {bg, a.shades[5], a.hilite},
      {a.dimmed, a.text, a.dimmed},            {progress, progress, progress},
      {a.dimmed, a.text, a.text},
  };
  for (int kind = 0; kind < 9; ++kind)
    for (int state = 0; state < 3; ++state) {
      QVPENCHANGE c{};
      c.mask = kPEN_CHANGE_COLOUR | kPEN_CHANGE_SIZE | kPEN_CHANGE_MODE | kPEN_CHANGE_PATTERN;
      c.colour = colours[kind][state];
      c.size = 1;
      c.mode = 0;
      c.patKind = 0;
      c.second = bg;
      std::memcpy(c.pattern, kOS_PAT_SOLID, 8);
      // Kinds 6 and 8 are left solid because their state 0 already has the appearance's dimmed
      // colour; mixing it with the background would dim it twice.
      if (state == 0 && kind != 6 && kind != 8) {
        // dimmed: the pen's colour mixed half and half with the background, or for kind 4 the
        // background itself cleared in through grey
        c.mode = kind == 4 ? 2 : 3;
        c.patKind = 1;
        std::memcpy(c.pattern, kOS_PAT_GREY, 8);
      }
      QV_PEN_CHANGE(gVIEWPENS[kind * 3 + state], &c);
    }
}

bool _IS_COLOUR_MODE_BW() { return ap.appearance.style == 4; }

// Window titles are drawn in the appearance's system font (font 2) at its size, as the font list
// names it.
void _TITLE_FONT() {
  if (_NO_UI()) return;  // no fonts without a user interface
  const QVAPPEARANCEBLOCK& a = ap.appearance;
  // The name is a Pascal string, so a zero first byte means no name is set. Index 1 is font 2, as
  // the arrays count from 0.
  if (!a.fontNames[1][0]) {
    OS_WIN_SET_TITLE_FONT("Chicago", a.fontSizes[1]);
    return;
  }
  // When the font is found, its own spelling of the name is used; otherwise the appearance's name
  // is passed on unchanged.
  const QVFONT* f = QV_FONTS_FIND_BY_NAME(a.fontNames[1]);
  const u8* name = f ? f->name : a.fontNames[1];
  OS_WIN_SET_TITLE_FONT(std::string(reinterpret_cast<const char*>(name + 1), name[0]), a.fontSizes[1]);
}

}  // namespace

// Without a view or a hook the answer is 0, which the callers read as "not handled" or "not
// refused": a resize is then done by the view code and a hide goes ahead.
u32 _QV_VIEW_SEND(QVVIEW* view, u16 message, void* data) {
  return view && view->hook ? view->hook(view, message, data, view->refcon) : 0;
}

// ---- backgrounds ----

void _QV_VIEW_SETBG(QVVIEW* view) {
  if (!view || !view->window) return;
  // An appearance with a texture tiles the window content whatever background the view has; the
  // view's own background is painted over it by QV_VIEW_APPEARANCE_ERASE_RECT_EXT.
  const GDIPIXPAT* texture = _TEXTURE();
  if (texture) {
    int w = 0, h = 0;
    const std::vector<std::uint32_t> argb = _PIXPAT_ARGB(texture, &w, &h);
    if (!argb.empty()) {
      OS_WIN_SET_CONTENT_TILE(view->window, argb.data(), w, h);
      return;
    }
  }
  // Picture and buffer backgrounds have no colour of their own, so their windows get the
  // appearance's background shade underneath.
  const RGBColor c = view->backgroundKind == kQVVIEW_BG_COLOUR ? view->backgroundColour : ap.appearance.shades[4];
  OS_WIN_SET_CONTENT_COLOUR(view->window, c);
  // The port's back colour is kept equal to the content colour, so that erasing with it matches
  // the window.
  if (view->gdi.port) OS_SURF_SET_BACK(view->gdi.port, c);
}

// Frees what the present background owns and returns the view to the default kind. As the fields
// are cleared too, a second call finds nothing left to free.
void _QV_VIEW_REMOVE_BACKGROUND(QVVIEW* view) {
  switch (view->backgroundKind) {
    case kQVVIEW_BG_PICTURE:
      // Views may share a picture loaded by id, so it is disposed only when no other view shows
      // that id. Id 0 marks a picture handed over by pointer, which is not looked up and goes at
      // once.
      if (view->backgroundPictId == 0 || _PICTURE_USERS(view->backgroundPictId, view) == 0)
        DISPOSEPICTURE(view->backgroundPicture);
      break;
    case kQVVIEW_BG_BUFFER:
      if (view->backgroundBuffer) {
        // The context's contents go first, then the block that holds the context itself.
        GDI_DISPOSE(view->backgroundBuffer);
        MEM_DISPOSE_PTR(&view->backgroundBuffer);
      }
      break;
    default:
      break;
  }
  view->backgroundPicture = nullptr;
  view->backgroundPictId = 0;
  view->backgroundBuffer = nullptr;
  view->backgroundKind = kQVVIEW_BG_DEFAULT;
}

namespace {

// Property 1 takes a picture id in a, 2 a picture in b, 3 a colour in b, and 4 makes an offscreen
// buffer, with a picture id in a to draw into it. Property 5 has no case, so only the removal
// takes effect. The answer is false only when the buffer could not be made.
bool _SET_BACKGROUND(QVVIEW* view, u16 property, std::intptr_t a, void* b) {
  // The old background goes first, so a request that fails or comes without data leaves the
  // default one.
  _QV_VIEW_REMOVE_BACKGROUND(view);
  bool ok = true;
  switch (property) {
    case 1: {
      const u16 id = u16(a);
      // A picture already shown by another view under this id is shared instead of loaded again.
      // The test on id keeps 0 from matching pictures that were set by pointer, which also carry
      // id 0.
      for (QVVIEW* v = gVIEWLIST; v; v = v->next)
        if (v != view && v->backgroundKind == kQVVIEW_BG_PICTURE && v->backgroundPictId == id && id) {
          view->backgroundPicture = v->backgroundPicture;
          break;
        }
      if (!view->backgroundPicture) view->backgroundPicture = GETPICTURE(i16(id));
      if (view->backgroundPicture) {
        view->backgroundKind = kQVVIEW_BG_PICTURE;
        view->backgroundPictId = id;
      }
      break;
    }
    case 2:
      if (b) {
        view->backgroundPicture = b;
        view->backgroundKind = kQVVIEW_BG_PICTURE;
      }
      break;
    case 3:
      if (b) {
        view->backgroundColour = *static_cast<const RGBColor*>(b);
        view->backgroundKind = kQVVIEW_BG_COLOUR;
      }
      break;
    case 4: {
      auto* buffer = static_cast<GDI*>(MEM_NEW_PTR(sizeof(GDI), kMEM_CLEAR));
      // A context without a format of its own gets a 32-bit buffer.
      const u16 format = view->gdi.format ? view->gdi.format : u16(kGDI_32BIT);
      if (!buffer || !GDI_NEW(buffer, _WIDTH(view), _HEIGHT(view), i16(format), 0)) {
        MEM_DISPOSE_PTR(&buffer);
        ok = false;
        break;
      }
      view->backgroundBuffer = buffer;
      view->backgroundKind = kQVVIEW_BG_BUFFER;
      if (a) {
        // The picture is needed only while it is drawn; afterwards the buffer holds its pixels, so
        // it is disposed straight away and no id is recorded.
        void* picture = GETPICTURE(i16(a));
        GDISAVE save{};
        GDI_ENTER(buffer, &save);
        DRW_DRAW_PICTURE(buffer, buffer->bounds, picture);
        GDI_LEAVE(buffer, &save);
        DISPOSEPICTURE(picture);
      }
      break;
    }
    default:
      break;
  }
  // Runs after a failure too, because the old background is already gone and the window must stop
  // showing its colour.
  _QV_VIEW_SETBG(view);
  return ok;
}

void _SET_TITLE(QVVIEW* view, u16 encoding, ConstStringPtr text) {
  (void)encoding;  // the window system keeps the bytes; the title is drawn as given
  if (!text) return;
  STR_COPY_MAX(view->title, text, 99);  // a longer title keeps its first 96 and three dots
  if (!view->window) return;
  const u8* p = view->title + 1;
  const u8 length = view->title[0];
  // The program's hook gets the address of p, so it can put other text in the window or clear it
  // for an empty title, while view->title keeps the stored one. The length is not passed back:
  // replacement text must have at least as many bytes as the stored title.
  if (ap.hook) QV_CORE_APP_EVENT(17, 0, 0, 0, length, &p);
  OS_WIN_SET_TITLE(view->window, p ? std::string(reinterpret_cast<const char*>(p), length) : std::string());
}

}  // namespace

// Properties 7, 8 and 9 answer false even when they have been carried out, so the result tells
// success only for 1 to 6.
bool QV_VIEW_SET_PROPERTY(QVVIEW* view, u16 property, std::intptr_t a, void* b) {
  if (!view) return false;
  switch (property) {
    case 1: case 2: case 3: case 4: case 5:
      return _SET_BACKGROUND(view, property, a, b);
    case 6:
      _SET_TITLE(view, u16(a), static_cast<ConstStringPtr>(b));
      return true;
    case 7:
      // The opacity comes as a fraction through b or as a percentage in a: a = 50 gives 0.5.
      if (view->window) OS_WIN_SET_ALPHA(view->window, b ? *static_cast<const f32*>(b) : f32(a) / 100.0f);
      return false;
    case 8:
    case 9: {
      auto* parent = static_cast<QVVIEW*>(b);
      // The list is searched before the parent is read, so a pointer to a view already killed is
      // turned down without touching its memory.
      if (!QV_VIEW_IS_LIVE(parent) || parent == view) return false;
      if (_DRAWER(view)) {
        OS_WIN_DRAWER_SET_PARENT(view->window, parent->window);
        return false;
      }
      // A view that is not a drawer is set against the parent's right edge, 20 pixels in from its
      // top and bottom. A parent at h 100, v 50, 300 wide and 400 high gives a height of 360 at h
      // 400, v 70. The size is at least 1, and the position is not limited to the desktop.
      u16 ph = 0, pv = 0;
      QV_VIEW_GET_POS(parent, &ph, &pv);
      QV_VIEW_SET_SIZE(view, u16(_WIDTH(view)), u16(std::max(1, _HEIGHT(parent) - 40)), 1);
      QV_VIEW_SET_POS_EXTENDED(view, i16(i16(ph) + _WIDTH(parent)), i16(i16(pv) + 20), 0);
      return false;
    }
    default:
      return false;
  }
}

// Only the title, property 6, can be read. It is a Pascal string of at most 99 characters, so
// `out` needs room for 100 bytes.
bool QV_VIEW_GET_PROPERTY(QVVIEW* view, u16 property, void* out) {
  if (!view || property != 6 || !out) return false;
  std::memcpy(out, view->title, std::size_t(std::min<u8>(view->title[0], 99)) + 1);
  static_cast<u8*>(out)[0] = std::min<u8>(view->title[0], 99);
  return true;
}

// ---- creation and destruction ----

namespace {

// Builds the window for a view that is already in the list. False means that no window could be
// made; the caller then unlinks and frees the view.
bool _QV_VIEW_CREATE(QVVIEW* view, QVRECT rect, ConstStringPtr title) {
  // The bounds are set before anything else so that a view has a size even when the program runs
  // without windows.
  view->gdi.bounds = {0, 0, i16(rect.bottom - rect.top), i16(rect.right - rect.left)};
  // Without a user interface the view keeps a null window; the functions that need one test for
  // that and return.
  if (_NO_UI()) {
    _GDI_INIT(&view->gdi);
    return true;
  }
  int kind = kOS_WIN_DOCUMENT;
  u32 attrs = kOS_WATTR_COLLAPSE;
  // The order decides when several styles are set: plain wins over dialog and dialog over
  // floating. The drawer test further down comes last and replaces both kind and attributes, close
  // and zoom boxes included.
  if (view->style & kQVVIEW_PLAIN) {
    kind = kOS_WIN_PLAIN;
    attrs = kOS_WATTR_NO_SHADOW;
  } else if (view->style & kQVVIEW_DIALOG) {
    kind = kOS_WIN_FLOATING;
    attrs = 0;
  } else if (view->style & kQVVIEW_FLOATING) {
    kind = kOS_WIN_FLOATING;
  }
  if (view->style & kQVVIEW_CLOSE) attrs |= kOS_WATTR_CLOSE;
  if (view->style & kQVVIEW_ZOOM) attrs |= kOS_WATTR_ZOOM;
  if (_DRAWER(view)) {
    kind = kOS_WIN_DRAWER;
    attrs = kOS_WATTR_COMPOSITING | kOS_WATTR_NO_SHADOW;
  }
  view->window = OS_WIN_NEW(kind, attrs, _OS(rect));
  if (!view->window) return false;
  view->window->layer = _DRAWER(view) ? kOS_LAYER_NONE : _QV_VIEW_LAYER_OF(view->style);
  // The refcon leads from a window back to its view.
  OS_WIN_SET_REFCON(view->window, reinterpret_cast<std::uintptr_t>(view));
  // Must come before _QV_VIEW_SETBG, which also writes the back colour into the port set here.
  _REFRESH_BOUNDS(view);
  _GDI_INIT(&view->gdi);
  _QV_VIEW_SETBG(view);
  if (!(view->style & kQVVIEW_PLAIN)) {
    _SET_TITLE(view, 0, title);
    // The frame widths are kept because placing, centring and zooming all convert between the
    // content and the whole frame. A plain window keeps the zeros of its cleared block.
    OS_WIN_FRAME_WIDTHS(view->window, &view->frameLeft, &view->frameTop, &view->frameRight, &view->frameBottom);
    if (view->style & kQVVIEW_FLOATING) view->frameTop = i16(view->frameTop + 5);
  }
  // Drawers stop here: they join no layer and keep no saved places, as their position depends on
  // their parent.
  if (_DRAWER(view)) return true;
  // A document view is stepped down from the top window by its own frame: with that window's
  // content at h 40, v 60 and a frame of 1 left and 22 top, the new content goes to h 41, v 82.
  // Without a top window the frame starts at the corner of the screen rectangle.
  if (view->style & kQVVIEW_DOCUMENT) {
    QVVIEW* top = QV_VIEW_GET_TOP_WINDOW();
    u16 h = u16(ap.screenRect.left), v = u16(ap.screenRect.top);
    if (top) QV_VIEW_GET_POS(top, &h, &v);
    QV_VIEW_SET_POS_EXTENDED(view, i16(i16(h) + view->frameLeft), i16(i16(v) + view->frameTop), 1);
  } else {
    QV_VIEW_CENTRE(view);
  }
  if (title && title[0]) _SET_TITLE(view, 0, title);
  u16 h = 0, v = 0;
  QV_VIEW_GET_POS(view, &h, &v);
  // Place 0 is the one from creation and place 3 the user's. They start out equal, so zooming back
  // to either has a valid size from the beginning.
  for (int state : {0, 3}) {
    view->place.position[state] = QVPOINT{i16(v), i16(h)};
    view->place.size[state] = QVVIEWSIZE{_HEIGHT(view), _WIDTH(view)};
  }
  _QV_VIEW_LAYER_ADD(view);
  return true;
}

// A toolbar style drops all other bits but plain, and top wins over bottom. Otherwise a style that
// names no layer becomes a document: close alone turns into close and document.
u32 _NORMALISE_STYLE(u32 style) {
  if (style & kQVVIEW_TOOLBAR_TOP) return kQVVIEW_TOOLBAR_TOP | kQVVIEW_PLAIN;
  if (style & kQVVIEW_TOOLBAR_BOTTOM) return kQVVIEW_TOOLBAR_BOTTOM | kQVVIEW_PLAIN;
  const u32 layers = kQVVIEW_PALETTE | kQVVIEW_DIALOG | kQVVIEW_DOCUMENT | kQVVIEW_FRONT | kQVVIEW_BACKGROUND;
  if (!(style & layers)) style |= kQVVIEW_DOCUMENT;
  return style;
}

}  // namespace

// A hook is required. With dlogId 0 the view starts 100 by 100 pixels and untitled; otherwise the
// resource gives the rectangle and title, and a missing resource or an empty rectangle gives null.
QVVIEW* QV_VIEW_NEW(i16 dlogId, u32 style, QVVIEWHOOK hook, std::uintptr_t refcon) {
  if (!hook) return nullptr;
  QVRECT rect{100, 100, 200, 200};
  Str255 title{0};
  if (dlogId) {
    auto* dlog = static_cast<QVDLOG*>(GET_RESOURCE(FOURCC("DLOG"), dlogId));
    if (!dlog) return nullptr;
    rect = dlog->bounds;
    STR_COPY_MAX(title, dlog->title, 255);
    DISPOSE_RESOURCE(dlog);
    if (rect.bottom <= rect.top || rect.right <= rect.left) return nullptr;
  }
  // The block is cleared because the code relies on zeros: a null window, no background, frame
  // widths of 0 and zoom state 0.
  auto* view = static_cast<QVVIEW*>(MEM_NEW_PTR(sizeof(QVVIEW), kMEM_CLEAR));
  if (!view) return nullptr;
  view->dlogId = u16(dlogId);
  view->hook = hook;
  view->refcon = refcon;
  view->style = _NORMALISE_STYLE(style);
  // Linked before the window is built, so that calls made meanwhile find the view live. A failure
  // has to unlink it again before the memory goes.
  MEM_LLD_LINK_BEFORE(view, &gVIEWLIST);
  if (!_QV_VIEW_CREATE(view, rect, title)) {
    MEM_LLD_UNLINK(view, &gVIEWLIST);
    MEM_DISPOSE_PTR(&view);
    return nullptr;
  }
  QV_DESKTOP_APPLY_TO_VIEW(view);
  return view;
}

// A pointer that is not in the list is ignored, so killing a view twice does nothing the second
// time. The steps run from the outside in: panes, showing, context and background, window, layer,
// list and last the memory.
void QV_VIEW_KILL(QVVIEW* view) {
  if (!QV_VIEW_IS_LIVE(view)) return;
  // The loop below ends only when no pane refers to the view, so it depends on QV_PANE_KILL taking
  // the pane out of what _QV_PANE_FIND_VIEW searches.
  if (_QV_PANE_FIND_VIEW(view)) {
    QV_CORE_ERROR_C("[DEBUG] There is a View killed while there were still Panes with that view", -1, nullptr);
    // The page windows would otherwise keep the freed view and read it at their next idle.
    while (QVPANE* pane = _QV_PANE_FIND_VIEW(view)) QV_PANE_KILL(pane);
  }
  // Done while window and list entry still exist, since the hook is sent its hide message here.
  // The hook can refuse to hide, but the kill goes on regardless.
  QV_VIEW_HIDE(view);
  _GDI_KILL(&view->gdi);
  _QV_VIEW_REMOVE_BACKGROUND(view);
  if (view->window) OS_WIN_DISPOSE(view->window);
  view->window = nullptr;
  _QV_VIEW_LAYER_DEL(view);
  MEM_LLD_UNLINK(view, &gVIEWLIST);
  MEM_DISPOSE_PTR(&view);
  // A view whose hook refused the hide went while it still looked active.
  _QV_VIEW_LAYER_CHECK_HILITE();
}

// Only addresses are compared and the argument is never read, so it may point to freed memory. A
// new view that was given the same address counts as live.
bool QV_VIEW_IS_LIVE(const void* view) {
  if (!view) return false;
  for (QVVIEW* v = gVIEWLIST; v; v = v->next)
    if (v == view) return true;
  return false;
}

// Clears the caller's pointer when the view is gone, so a holder can test it before each use.
bool QV_VIEW_EXISTS(QVVIEW** view) {
  if (!view) return false;
  if (QV_VIEW_IS_LIVE(*view)) return true;
  *view = nullptr;
  return false;
}

// ---- showing and state ----

void QV_VIEW_SHOW(QVVIEW* view) {
  if (!view) return;
  // A view already on screen is only brought to the front; its hook gets no show messages.
  if (!_DRAWER(view) && QV_VIEW_IS_VISIBLE(view)) {
    if (!QV_VIEW_IS_FRONT(view)) _QV_VIEW_LAYER_VIEW_TO_FRONT(view);
    return;
  }
  if (_DRAWER(view) && QV_VIEW_IS_VISIBLE(view)) return;
  // The answer is ignored: a hook can prepare for being shown but cannot prevent it, unlike the
  // hide message.
  _QV_VIEW_SEND(view, kQVVIEW_MSG_WILL_SHOW, nullptr);
  // This is the view's own flag; QV_VIEW_IS_VISIBLE looks at the window's, so until OS_WIN_SHOW
  // the view still counts as not visible there.
  view->visible = 1;
  if (!_DRAWER(view)) {
    _QV_VIEW_CLEANUP_STICKIES();
    QV_VIEW_ACTIVATE(view);
  }
  if (_DRAWER(view)) {
    if (view->window) OS_WIN_DRAWER_OPEN(view->window);
    QV_VIEW_REFRESH(view);
  } else {
    if (view->window) OS_WIN_SHOW(view->window);
    // A window server activates a window as it appears; here the hilites are checked again, now
    // that the view counts among the visible ones.
    _QV_VIEW_LAYER_CHECK_HILITE();
    QV_VIEW_DRAW(view);
  }
  _QV_VIEW_SEND(view, kQVVIEW_MSG_DID_SHOW, nullptr);
}

void QV_VIEW_HIDE(QVVIEW* view) {
  if (!view || !QV_VIEW_IS_VISIBLE(view)) return;
  // The flag is already cleared while the hook runs. A nonzero answer refuses the hide, and the
  // flag is set back with nothing else changed.
  view->visible = 0;
  if (_QV_VIEW_SEND(view, kQVVIEW_MSG_WILL_HIDE, nullptr)) {
    view->visible = 1;
    return;
  }
  // A drawer has no place in the layers and no hilite to give up, so closing it is enough.
  if (_DRAWER(view)) {
    OS_WIN_DRAWER_CLOSE(view->window);
    return;
  }
  OS_WIN_HIDE(view->window);
  _QV_VIEW_SET_HILITE(view, 0);
  _QV_VIEW_LAYER_VIEW_TO_BACK(view);
  _QV_VIEW_CLEANUP_STICKIES();
}

bool QV_VIEW_IS_VISIBLE(QVVIEW* view) { return view && view->window && view->window->visible; }
bool QV_VIEW_IS_HILITED(QVVIEW* view) { return view && view->hilited; }
bool QV_VIEW_IS_ACTIVE(QVVIEW* view) { return QV_VIEW_IS_VISIBLE(view) && view->hilited; }

// Appearance style 4 is black and white and wins over a context that could show colour.
bool QV_VIEW_IS_COLOR(QVVIEW* view) {
  if (!view || _IS_COLOUR_MODE_BW()) return false;
  return (view->gdi.flags & kGDI_FLAG_COLOUR) != 0;
}

bool QV_VIEW_IS_MINIMIZED(QVVIEW* view) {
  return view && view->window && SYSTEM8UP() && (view->window->attributes & kOS_WATTR_COLLAPSE) &&
         view->window->collapsed;
}

void QV_VIEW_MINIMIZE(QVVIEW* view, u8 collapse) {
  if (!view || !view->window || !SYSTEM8UP() || !(view->window->attributes & kOS_WATTR_COLLAPSE)) return;
  view->window->collapsed = collapse != 0;
}

GDI* QV_VIEW_GET_GDI(QVVIEW* view) { return view ? &view->gdi : nullptr; }

// ---- geometry ----

void QV_VIEW_GET_SIZE(QVVIEW* view, u16* width, u16* height) {
  if (!view) return;
  if (width) *width = u16(_WIDTH(view));
  if (height) *height = u16(_HEIGHT(view));
}

// Without a window the outputs are left as they were, which is why callers start theirs at 0.
// Positions are signed but travel as u16: a left edge of -10 arrives as 65526 and becomes -10
// again when cast to i16.
void QV_VIEW_GET_POS(QVVIEW* view, u16* h, u16* v) {
  if (!view || !view->window) return;
  GDISAVE save{};
  GDI_ENTER(&view->gdi, &save);
  if (h) *h = u16(view->window->content.left);
  if (v) *v = u16(view->window->content.top);
  GDI_LEAVE(&view->gdi, &save);
}

void QV_VIEW_SET_POS_EXTENDED(QVVIEW* view, i16 h, i16 v, u8 keep) {
  if (!view || !view->window) return;
  // Keeps a part of the window within reach. On a desktop of 768 by 1024 with a top frame of 22
  // and a width of 300, v 10 becomes 22, v 800 becomes 763, h 1010 becomes 1004 and h -400 becomes
  // -290, which leaves 10 pixels showing.
  if (keep) {
    const QVRECT& d = ap.desktopRect;
    const i16 w = _WIDTH(view), t = view->frameTop;
    if (v - t < d.top) v = i16(d.top + t);
    if (v >= d.bottom - 5) v = i16(d.bottom - 5);
    if (h >= d.right - 20) h = i16(d.right - 20);
    if (h < d.left - w) h = i16(d.left - w + 10);
  }
  if (!_DRAWER(view)) OS_WIN_MOVE(view->window, h, v);
}

void QV_VIEW_SET_SIZE(QVVIEW* view, u16 width, u16 height, u8 redraw) {
  if (!view || !view->window) return;
  GDISAVE save{};
  GDI_ENTER(&view->gdi, &save);
  // Sizes are capped at 32767, since a larger u16 would turn negative as an i16.
  OS_WIN_SIZE(view->window, i16(std::min<u16>(width, 0x7FFF)), i16(std::min<u16>(height, 0x7FFF)));
  // The port is fetched again before it is used: _WIDTH, _HEIGHT and the clip below must see the
  // new size.
  _REFRESH_BOUNDS(view);
  OS_SURF_SET_PORT(view->gdi.port, nullptr);
  GDI_RESTORE_CLIP(&view->gdi);
  GDI_LEAVE(&view->gdi, &save);
  QV_DESKTOP_APPLY_TO_VIEW(view);
  if (redraw) QV_VIEW_REFRESH(view);
}

void QV_VIEW_CENTRE(QVVIEW* view) {
  if (!view || !view->window) return;
  QVRECT target = ap.screenRect;
  const QVRECT content = _GLOBAL_CONTENT(view);
  QVRECT frame{i16(content.top - view->frameTop), i16(content.left - view->frameLeft),
               i16(content.bottom + view->frameBottom), i16(content.right + view->frameRight)};
  // With several screens the first one in the list that the frame touches is used, not the one
  // holding most of it. If it touches none, the target stays ap.screenRect.
  if (HAS_CDQ()) {
    for (u16 i = 0; i < gDESKTOP.screenCount; ++i) {
      const QVSCREEN& s = gDESKTOP.screens[i];
      if (!_MEETS(frame, s.rect)) continue;
      target = s.main ? ap.screenRect : s.rect;
      break;
    }
  }
  // The whole frame is centred, title bar included, and the frame widths are then added back to
  // get the content's corner that the move expects.
  DRW_CENTRE_RECT(target, &frame);
  QV_VIEW_SET_POS_EXTENDED(view, i16(frame.left + view->frameLeft), i16(frame.top + view->frameTop), 1);
}

// Adds the content's global corner: with the content at top 50, left 100, local (10, 20) becomes
// global (60, 120). `in` and `out` may be the same point.
void QV_VIEW_LOCAL_TO_GLOBAL_POINT(QVVIEW* view, const QVPOINT* in, QVPOINT* out) {
  if (!view || !view->window || !in || !out) return;
  *out = QVPOINT{i16(in->v + view->window->content.top), i16(in->h + view->window->content.left)};
}

void QV_VIEW_GLOBAL_TO_LOCAL_POINT(QVVIEW* view, const QVPOINT* in, QVPOINT* out) {
  if (!view || !view->window || !in || !out) return;
  *out = QVPOINT{i16(in->v - view->window->content.top), i16(in->h - view->window->content.left)};
}

void QV_VIEW_RECT_TO_GLOBAL(QVVIEW* view, QVRECT* rect) {
  if (!view || !view->window || !rect) return;
  DRW_OFFSETRECT(rect, view->window->content.left, view->window->content.top);
}

void QV_VIEW_RECT_TO_LOCAL(QVVIEW* view, QVRECT* rect) {
  if (!view || !view->window || !rect) return;
  DRW_OFFSETRECT(rect, i16(-view->window->content.left), i16(-view->window->content.top));
}

bool QV_VIEW_GET_LOCAL_MOUSE(QVVIEW* view, QVPOINT* out, const QVPOINT* global) {
  if (!view || !view->window || !out) return false;
  const OS_POINT m = OS_INPUT_MOUSE();
  const QVPOINT g = global ? *global : QVPOINT{m.v, m.h};
  QV_VIEW_GLOBAL_TO_LOCAL_POINT(view, &g, out);
  const OS_RECT& c = view->window->content;
  return ap.lastMouse.v >= c.top && ap.lastMouse.v < c.bottom && ap.lastMouse.h >= c.left &&
         ap.lastMouse.h < c.right;
}

void QV_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(QVVIEW* view, QVPOINT* out) {
  if (view && out) *out = view->lastClick;
}

void QV_VIEW_GET_GLOBAL_MOUSE(QVVIEW*, QVPOINT* out) {
  if (!out) return;
  const OS_POINT m = OS_INPUT_MOUSE();
  *out = QVPOINT{m.v, m.h};
}

// ---- placement and zoom ----

void QV_VIEW_GET_PREF(QVVIEW* view, QVVIEWPLACE* place) {
  if (!view || !place) return;
  *place = view->place;
  // The copy handed out describes the present place as the user's, state 3; the view's own record
  // is not changed.
  place->zoomState = 3;
  place->hidden = QV_VIEW_IS_VISIBLE(view) ? 0 : 1;
  u16 h = 0, v = 0;
  QV_VIEW_GET_POS(view, &h, &v);
  place->position[3] = QVPOINT{i16(v), i16(h)};
  place->size[3] = QVVIEWSIZE{_HEIGHT(view), _WIDTH(view)};
}

void QV_VIEW_SET_PREF(QVVIEW* view, const QVVIEWPLACE* place) {
  if (!view || !place) return;
  view->place.position[3] = place->position[3];
  view->place.size[3] = place->size[3];
  view->place.zoomState = 3;
  view->place.hidden = place->hidden;
  // A copy is used because the hook gets its address and may adjust the size before it is applied.
  QVVIEWSIZE size = place->size[3];
  if (size.height > 0 && size.width > 0) {
    // Only a view with a zoom or grow style takes the saved size. A nonzero answer means that the
    // hook has dealt with the resize itself.
    if ((view->style & (kQVVIEW_ZOOM | kQVVIEW_GROW)) && !_QV_VIEW_SEND(view, kQVVIEW_MSG_RESIZE, &size))
      QV_VIEW_SET_SIZE(view, u16(size.width), u16(size.height), 0);
    QV_VIEW_SET_POS_EXTENDED(view, place->position[3].h, place->position[3].v, 1);
  }
  // A saved hidden state only keeps the view from being shown; one that is already visible is not
  // hidden.
  if (!place->hidden) QV_VIEW_SHOW(view);
}

namespace {

void _SAVE_USER_STATE(QVVIEW* view) {
  u16 h = 0, v = 0;
  QV_VIEW_GET_POS(view, &h, &v);
  view->place.position[3] = QVPOINT{i16(v), i16(h)};
  view->place.size[3] = QVVIEWSIZE{_HEIGHT(view), _WIDTH(view)};
}

void _ZOOM_TO(QVVIEW* view, QVPOINT position, QVVIEWSIZE size, bool ask) {
  // The window is never asked for less than one pixel, so the minimal zoom state's height of 0
  // becomes 1.
  if (size.width < 1) size.width = 1;
  if (size.height < 1) size.height = 1;
  if (!ask || !_QV_VIEW_SEND(view, kQVVIEW_MSG_RESIZE, &size))
    QV_VIEW_SET_SIZE(view, u16(size.width), u16(size.height), 1);
  // The position follows the size because its limits are worked out from the view's present width.
  QV_VIEW_SET_POS_EXTENDED(view, position.h, position.v, 1);
}

}  // namespace

// States: 0 the place from creation, 1 the full screen, 2 minimal, 3 the user's own, 4 a toggle
// that picks one of the others.
void QV_VIEW_ZOOM(QVVIEW* view, u16 state) {
  if (!view || !view->window) return;
  u16& current = view->place.zoomState;
  // Saved before the move, so that a later return to state 3 finds the window where the user left
  // it.
  if (current == 3) _SAVE_USER_STATE(view);
  if (state == 4) {
    const u32 mods = OS_EVENT_MODIFIERS();
    if (mods & kOSMOD_OPTION) state = 2;
    else if (mods & kOSMOD_COMMAND) state = 0;
    else state = current == 0 ? 1 : current == 3 ? 1 : 3;
  }
  if (state == current || state >= 5) return;
  const QVRECT& a = ap.screenRect;
  // The content's corner is moved in by the frame widths so that the frame, not the content, meets
  // the screen's edges. A screen 768 high with frames of 22 above and 1 below leaves a content
  // height of 745.
  const QVPOINT full{i16(a.top + view->frameTop), i16(a.left + view->frameLeft)};
  switch (state) {
    case 0:
    case 3:
      _ZOOM_TO(view, view->place.position[state], view->place.size[state], true);
      break;
    case 1:
      _ZOOM_TO(view, full,
               QVVIEWSIZE{i16(a.bottom - a.top - view->frameTop - view->frameBottom),
                          i16(a.right - a.left - view->frameLeft - view->frameRight)},
               true);
      break;
    // The hook is not asked about this size, so it cannot change or refuse it.
    case 2:
      // the minimal state: no content height at all, as far as the window system allows
      _ZOOM_TO(view, full, QVVIEWSIZE{0, 100}, false);
      break;
    default:
      return;
  }
  current = state;
  OS_WIN_SET_ZOOMED(view->window, state == 1);
}

// Runs its own loop until the button is released; the answer is false only when there is no window
// to drag.
bool QV_VIEW_DRAG(QVVIEW* view, const QVPOINT* start) {
  if (!view || !view->window) return false;
  OS_POINT last = start ? OS_POINT{start->v, start->h} : OS_INPUT_MOUSE();
  // Keeps the title bar below the menu bar; the other three sides are not limited during the drag.
  const i16 minTop = i16(OS_SCREENS_MENUBAR_HEIGHT() + view->frameTop);
  for (;;) {
    OS_POINT p{};
    const bool down = OS_INPUT_POLL(&p);
    // Movement is handled before the button is tested, so the last stretch up to the release still
    // counts.
    if (p.v != last.v || p.h != last.h) {
      // The event cycle below runs other code of the program, which may kill the view, so it is
      // looked up again before its window is touched.
      if (!QV_VIEW_IS_LIVE(view) || !view->window) return true;
      // The window moves by the pointer's step since the last poll: content at 100 and a pointer
      // going from 210 to 215 gives 105.
      const i16 h = i16(view->window->content.left + p.h - last.h);
      const i16 v = std::max<i16>(minTop, i16(view->window->content.top + p.v - last.v));
      OS_WIN_MOVE(view->window, h, v);
      last = p;
    }
    if (!down) break;
    _Mac_EventCycle(0);
  }
  return true;
}

void _QV_VIEW_TRACK_GROW(QVVIEW* view, QVPOINT start) {
  if (!view || !view->window) return;
  GDISAVE save{};
  GDI_ENTER(&view->gdi, &save);
  // The port's colours are kept and put back, so that tracking does not change what the view draws
  // with next.
  const RGBColor fore = view->gdi.port->fore, back = view->gdi.port->back;
  const QVRECT& d = ap.desktopRect;
  const u32 size = OS_WIN_TRACK_GROW(view->window, OS_POINT{start.v, start.h}, OS_RECT{d.top, d.left, d.bottom, d.right});
  if (view->window) {
    view->gdi.port->fore = fore;
    view->gdi.port->back = back;
  }
  GDI_LEAVE(&view->gdi, &save);
  // Zero means the size was not changed, so the zoom state stays as it is too.
  if (!size) return;
  // The height is in the high word and the width in the low one: 0x00C80140 is 200 high and 320
  // wide.
  QVVIEWSIZE s{i16(size >> 16), i16(size & 0xFFFF)};
  if (!_QV_VIEW_SEND(view, kQVVIEW_MSG_RESIZE, &s)) QV_VIEW_SET_SIZE(view, u16(s.width), u16(s.height), 1);
  // A window sized by hand counts as being in the user's state. The place is saved after the
  // resize, so it holds the size that was really reached.
  view->place.zoomState = 3;
  _SAVE_USER_STATE(view);
  OS_WIN_SET_ZOOMED(view->window, false);
}

// ---- drawing ----

namespace {

// Shared by QV_VIEW_DRAW and QV_VIEW_REFRESH, which differ only in the erase flag. A hidden view
// draws nothing.
void _DRAW_VISIBLE(QVVIEW* view, u8 erase) {
  if (!QV_VIEW_IS_VISIBLE(view)) return;
  GDISAVE save{};
  GDI_ENTER(&view->gdi, &save);
  _QV_VIEW_DRAW_VIEW(view, erase, 1);
  GDI_LEAVE(&view->gdi, &save);
}

}  // namespace

void QV_VIEW_DRAW(QVVIEW* view) { _DRAW_VISIBLE(view, 0); }
void QV_VIEW_REFRESH(QVVIEW* view) { _DRAW_VISIBLE(view, 1); }

// Draws nothing now: it marks the whole content as needing an update.
void QV_VIEW_UPDATE(QVVIEW* view) {
  if (view && view->window) OS_WIN_INVAL(view->window, nullptr);
}

void QV_VIEW_APPEARANCE_SET_PEN_EXT(QVVIEW* view, i16 kind, u8 colour, i16 state, GDI* gdi) {
  if (!gdi && view) gdi = &view->gdi;
  if (_GDI_CHECKGDI(&gdi)) return;
  if (kind < 0 || kind > 8 || state < 0 || state > 2) return;
  if (colour && gVIEWPENS[kind * 3 + state]) {
    QV_PEN_SELECT(gVIEWPENS[kind * 3 + state], gdi);
    return;
  }
  // Without colour, or when the pen is missing, standard pen 1 serves kinds 4, 5 and 7 in every
  // state and kinds 6 and 8 in state 2; the rest get standard pen 0.
  const bool white = kind == 4 || kind == 5 || kind == 7 || (state == 2 && (kind == 6 || kind == 8));
  QV_PEN_SELECT(QV_PEN_GET_STD(white ? 1 : 0), gdi);
}

// The first that applies does the erasing: the view's hook, its own background, the appearance's
// texture, then the plain background pen.
void QV_VIEW_APPEARANCE_ERASE_RECT_EXT(QVVIEW* view, const QVRECT* rect, GDI* gdi) {
  if (!view || !rect) return;
  if (!gdi) gdi = &view->gdi;
  if (view->style & kQVVIEW_HOOK_ERASES) {
    QVRECT saved{};
    const bool had = GDI_GET_CLIP_RECT(gdi, &saved);
    // The hook gets no rectangle, so the clip is what limits its painting. It is put back before
    // the answer is looked at, so the fallback below starts from the caller's clip.
    GDI_SET_CLIP_RECT(gdi, rect);
    const u32 answer = _QV_VIEW_SEND(view, kQVVIEW_MSG_ERASE, nullptr);
    if (had) GDI_SET_CLIP_RECT(gdi, &saved);
    else GDI_RESTORE_CLIP(gdi);
    if (answer) return;
  }
  switch (view->backgroundKind) {
    case kQVVIEW_BG_COLOUR:
      GDI_SET_FORE_RGB(gdi, view->backgroundColour.red, view->backgroundColour.green, view->backgroundColour.blue);
      DRW_PAINT_RECT(gdi, rect);
      return;
    case kQVVIEW_BG_PICTURE: {
      QVRECT saved{};
      const bool had = GDI_GET_CLIP_RECT(gdi, &saved);
      GDI_SET_CLIP_RECT(gdi, rect);
      // The picture is laid over the whole content and only clipped to the rectangle, so erasing a
      // part brings back the matching piece.
      DRW_DRAW_PICTURE(gdi, view->gdi.bounds, view->backgroundPicture);
      if (had) GDI_SET_CLIP_RECT(gdi, &saved);
      else GDI_RESTORE_CLIP(gdi);
      return;
    }
    case kQVVIEW_BG_BUFFER:
      // The same rectangle serves as source and target because the buffer uses the content's own
      // coordinates.
      GDI_COPYBITS_EXTENDED(view->backgroundBuffer, nullptr, gdi, *rect, *rect, 1, 0, nullptr, nullptr);
      return;
    default:
      break;
  }
  const GDIPIXPAT* texture = _TEXTURE();
  // Below 16 bits a pixel the texture is not used and the plain pen further down fills the
  // rectangle.
  if (texture && gdi->bitsPerPixel >= 16) {
    _FILL_TEXTURE(gdi, texture, *rect);
    return;
  }
  QV_VIEW_APPEARANCE_SET_PEN_EXT(view, 4, 1, 1, gdi);
  DRW_PAINT_RECT(gdi, rect);
}

void QV_VIEW_APPEARANCE_DIM_RECT_EXT(QVVIEW* view, const QVRECT* rect, GDI* gdi) {
  if (!rect) return;
  // Kind 4 in state 0 lays the background over the finished drawing through a grey pattern, so
  // call this after drawing.
  QV_VIEW_APPEARANCE_SET_PEN_EXT(view, 4, 1, 0, gdi);
  DRW_PAINT_RECT(gdi ? gdi : QV_VIEW_GET_GDI(view), rect);
}

void QV_VIEW_APPEARANCE_SHADOWRECT_EXT(QVVIEW* view, const QVRECT* rect, u16 n, u8 raised, u8 outside, u8 colour,
                                       u16 state, GDI* gdi) {
  if (!rect) return;
  if (!gdi && view) gdi = &view->gdi;
  QVRECT r = *rect;
  if (outside) DRW_INSETRECT(&r, -1, -1);
  // Without colour a single frame is drawn, whatever n asks for.
  if (!colour) {
    QV_PEN_SELECT(QV_PEN_GET_STD(0), gdi);
    DRW_FRAME_RECT(gdi, &r);
    return;
  }
  // Each pass draws one ring in the order top, right, bottom, left. The top line stops at right -
  // 2 and the left one runs between bottom - 2 and top + 1, so each corner pixel belongs to one
  // side only.
  const i16 s = i16(state);
  for (u16 i = 0; i < n; ++i) {
    QV_VIEW_APPEARANCE_SET_PEN_EXT(view, raised ? 2 : 0, 1, s, gdi);
    DRW_MOVETO(gdi, r.left, r.top);
    DRW_LINETO(gdi, i16(r.right - 2), r.top);
    QV_VIEW_APPEARANCE_SET_PEN_EXT(view, raised ? 0 : 1, 1, s, gdi);
    DRW_MOVETO(gdi, i16(r.right - 1), r.top);
    DRW_LINETO(gdi, i16(r.right - 1), i16(r.bottom - 1));
    // No move is made first: the bottom line continues from the corner where the right side ended,
    // so these two must stay in this order.
    QV_VIEW_APPEARANCE_SET_PEN_EXT(view, raised ? 0 : 2, 1, s, gdi);
    DRW_LINETO(gdi, r.left, i16(r.bottom - 1));
    QV_VIEW_APPEARANCE_SET_PEN_EXT(view, raised ? 1 : 0, 1, s, gdi);
    DRW_MOVETO(gdi, r.left, i16(r.bottom - 2));
    DRW_LINETO(gdi, r.left, i16(r.top + 1));
    // The next ring goes one pixel further out or in, in keeping with the first.
    if (outside) DRW_INSETRECT(&r, -1, -1);
    else DRW_INSETRECT(&r, 1, 1);
  }
}

void QV_VIEW_SHADOWRECT(QVVIEW* view, const QVRECT* rect, u16 n, u8 raised, u8 outside) {
  QV_VIEW_APPEARANCE_SHADOWRECT_EXT(view, rect, n, raised, outside, QV_VIEW_IS_COLOR(view) ? 1 : 0, 1,
                                    QV_VIEW_GET_GDI(view));
}

void QV_VIEW_DRAW_GROW(QVVIEW* view) {
  if (!QV_VIEW_IS_VISIBLE(view) || !(view->style & kQVVIEW_GROW)) return;
  const QVRECT& b = view->gdi.bounds;
  const u8 colour = QV_VIEW_IS_COLOR(view) ? 1 : 0;
  // The large box of the grow mark. With a content of 200 by 300 it spans 189 to 198 down and 289
  // to 298 across; the small one, inset by 1 and moved by -4, spans 186 to 193 and 286 to 293.
  QVRECT r{i16(b.bottom - 11), i16(b.right - 11), i16(b.bottom - 2), i16(b.right - 2)};
  QV_VIEW_APPEARANCE_SET_PEN_EXT(view, view->hilited ? 2 : 4, colour, 1, nullptr);
  DRW_FRAME_RECT(&view->gdi, &r);
  DRW_INSETRECT(&r, 1, 1);
  DRW_OFFSETRECT(&r, -4, -4);
  DRW_FRAME_RECT(&view->gdi, &r);
  // Both boxes are drawn again one pixel up and to the left with another pen, which gives the
  // relief. The rectangle is rebuilt because the first pass changed it.
  r = QVRECT{i16(b.bottom - 11), i16(b.right - 11), i16(b.bottom - 2), i16(b.right - 2)};
  QV_VIEW_APPEARANCE_SET_PEN_EXT(view, view->hilited ? 0 : 1, colour, 1, nullptr);
  DRW_OFFSETRECT(&r, -1, -1);
  DRW_FRAME_RECT(&view->gdi, &r);
  DRW_INSETRECT(&r, 1, 1);
  DRW_OFFSETRECT(&r, -4, -4);
  DRW_FRAME_RECT(&view->gdi, &r);
}

// ---- per-screen drawing ----

namespace {

// Null for a context that belongs to no view; the device loop then takes its coordinates as global
// already.
QVVIEW* _VIEW_OF_GDI(const GDI* gdi) {
  for (QVVIEW* v = gVIEWLIST; v; v = v->next)
    if (&v->gdi == gdi) return v;
  return nullptr;
}

}  // namespace

// Works on the current context, so the caller must have entered it. False means that a pass per
// screen is not needed or not possible, and the caller draws once instead.
bool QV_VIEW_START_DEVICE_LOOP(QVVIEWLOOP* loop) {
  if (!loop) return false;
  GDI* gdi = GDI_GET_CURRENT();
  if (!gdi || !(gdi->flags & kGDI_FLAG_COLOUR) || !HAS_CDQ() || gDESKTOP.screenCount < 2) return false;
  *loop = QVVIEWLOOP{};
  loop->gdi = gdi;
  loop->hadClip = GDI_GET_CLIP_RECT(gdi, &loop->savedClip) ? 1 : 0;
  return true;
}

// Call it again until it answers -1. Other answers: 2 the rectangle is not on this screen, 1 the
// screen has at least 4 bits a pixel, 0 it has fewer.
i16 QV_VIEW_DEVICE_LOOP(QVRECT rect, QVVIEWLOOP* loop) {
  if (!loop || !loop->gdi) return -1;
  GDI* gdi = loop->gdi;
  QVVIEW* view = _VIEW_OF_GDI(gdi);
  // Only this last call puts the clip back, so a caller that stops early keeps the clip of one
  // screen. Clearing the context makes later calls answer -1 at once.
  if (loop->screen >= gDESKTOP.screenCount) {
    if (loop->hadClip) GDI_SET_CLIP_RECT(gdi, &loop->savedClip);
    else GDI_RESTORE_CLIP(gdi);
    loop->gdi = nullptr;
    return -1;
  }
  // The counter moves on before the screen is tested, so one that is passed over is not met again.
  const QVSCREEN& s = gDESKTOP.screens[loop->screen++];
  QVRECT global = rect;
  if (view) QV_VIEW_RECT_TO_GLOBAL(view, &global);
  if (!_MEETS(global, s.rect)) return 2;
  QVRECT clip = s.rect;
  if (view) QV_VIEW_RECT_TO_LOCAL(view, &clip);
  // The screen's part is cut down to the clip the caller had, or to the context's bounds, so a
  // pass never draws outside it.
  const QVRECT limit = loop->hadClip ? loop->savedClip : gdi->bounds;
  clip = QVRECT{std::max(clip.top, limit.top), std::max(clip.left, limit.left), std::min(clip.bottom, limit.bottom),
                std::min(clip.right, limit.right)};
  GDI_SET_CLIP_RECT(gdi, &clip);
  return s.bitsPerPixel >= 4 ? 1 : 0;
}

void QV_VIEW_MULTI_MONITOR_DRAW(QVVIEW* view, QVRECT rect, QVVIEWSCREENPROC proc, void* data) {
  if (!view || !proc) return;
  if (_IS_COLOUR_MODE_BW()) {
    proc(view, 0, 1, data);
    return;
  }
  QVVIEWLOOP loop{};
  if (QV_VIEW_START_DEVICE_LOOP(&loop)) {
    // Runs on to -1 so that the clip is restored; screens the rectangle does not touch are passed
    // over.
    for (i16 r; (r = QV_VIEW_DEVICE_LOOP(rect, &loop)) != -1;) {
      if (r == 1) proc(view, 1, 8, data);
      else if (r == 0) proc(view, 0, 1, data);
    }
    return;
  }
  proc(view, (view->gdi.flags & kGDI_FLAG_COLOUR) ? 1 : 0, view->gdi.bitsPerPixel, data);
}

// ---- colours, start and exit ----

void QV_VIEW_CHANGE_COLORS() {
  if (_NO_UI()) return;
  _TITLE_FONT();
  // The pens are brought up to date before the views are redrawn, since the redraw uses them.
  _PENS_MAKE();
  _PENS_COLOUR();
  for (QVVIEW* v = gVIEWLIST; v; v = v->next) {
    // Hidden views get their new content colour here as well; the refresh after it draws only
    // visible ones.
    _QV_VIEW_SETBG(v);
    QV_VIEW_REFRESH(v);
  }
}

void _QV_VIEW_INIT() {
  _TITLE_FONT();
  // The first pen shows whether the set-up was done already, so a repeated call only sets the
  // title font again.
  if (gVIEWPENS[0]) return;
  if (!gVIEWGRANITEPP) gVIEWGRANITEPP = _GDI_PICTRES2PIXPAT(kGRANITE_PICT, kGDI_16BIT);
  if (!gVIEWWOODPP) gVIEWWOODPP = _GDI_PICTRES2PIXPAT(kWOOD_PICT, kGDI_16BIT);
  _PENS_MAKE();
  _PENS_COLOUR();
}

void _QV_VIEW_KILL() {
  // No appearance manager here to unregister from; the textures and pens go with the program.
  GDI_DISPOSE_PIXPAT(gVIEWGRANITEPP);
  GDI_DISPOSE_PIXPAT(gVIEWWOODPP);
  gVIEWGRANITEPP = gVIEWWOODPP = nullptr;
  for (QVPEN*& p : gVIEWPENS) {
    QV_PEN_DISPOSE(p);
    // Cleared so that _QV_VIEW_INIT, which tests the first slot, would build the set anew.
    p = nullptr;
  }
}
