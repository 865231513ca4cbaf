// The in-process window system: the stacking list, backing surfaces, our fixed frames, hit testing,
// box and grow tracking with the polled mouse, update events and the compositor.
#include "platform/os_windows.h"

#include <algorithm>
#include <cstring>

#include "platform/os_event.h"
#include "platform/os_fullscreen.h"
#include "platform/os_input.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"

namespace {

// The list owns its records: OS_WIN_NEW inserts them, OS_WIN_DISPOSE removes and deletes them.
// Being listed here is what makes a window pointer valid, which is why the public calls test
// OS_WIN_EXISTS before they dereference one.
std::vector<OS_WINDOW*> gWindows;  // front first
// Outlines in global coordinates, drawn above everything else by OS_WIN_COMPOSE; grow tracking and
// OS_WIN_OVERLAY_SET replace the whole set.
std::vector<OS_RECT> gOverlay;
OS_SURFACE* gDesktop = nullptr;
OS_RGB gDesktopColour{0x5A5A, 0x6E6E, 0x8C8C};
constexpr const char* kTITLE_FAMILY = "Chicago";
constexpr std::uint16_t kTITLE_SIZE = 12;
std::string gTitleFamily = kTITLE_FAMILY;
std::uint16_t gTitleSize = kTITLE_SIZE;

bool _EMPTY(const OS_RECT& r) { return r.bottom <= r.top || r.right <= r.left; }

// Half-open: the right and bottom edges lie outside, so a point on the border of two adjacent
// rectangles belongs to one of them, and an empty rectangle holds no point.
bool _IN(const OS_RECT& r, OS_POINT p) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

// The bounding box of both, so it also covers any gap between them. Empty inputs are skipped
// because a cleared {0, 0, 0, 0} would otherwise stretch the result to the origin.
OS_RECT _UNION(const OS_RECT& a, const OS_RECT& b) {
  if (_EMPTY(a)) return b;
  if (_EMPTY(b)) return a;
  return {std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom), std::max(a.right, b.right)};
}

OS_RECT _SECT(const OS_RECT& a, const OS_RECT& b) {
  OS_RECT r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
  return _EMPTY(r) ? OS_RECT{0, 0, 0, 0} : r;
}

// Compares addresses without dereferencing w, so a stale pointer can be looked up.
auto _FIND(const void* w) { return std::find(gWindows.begin(), gWindows.end(), static_cast<const OS_WINDOW*>(w)); }

std::int16_t _TITLE_HEIGHT(int kind) { return kind == kOS_WIN_DOCUMENT ? 22 : kind == kOS_WIN_FLOATING ? 16 : 0; }

void _UNLINK(OS_WINDOW* w) {
  auto it = _FIND(w);
  if (it != gWindows.end()) gWindows.erase(it);
}

// A window's open drawers stay directly behind it whatever the stacking does.
void _KEEP_DRAWERS(OS_WINDOW* w) {
  // The drawers are collected first because the moves below change gWindows, which would break a
  // loop running over it.
  std::vector<OS_WINDOW*> drawers;
  for (OS_WINDOW* o : gWindows)
    if (o->parent == w) drawers.push_back(o);
  // Each drawer goes directly behind w, so walking backwards keeps their order: for A, B, first B
  // and then A is inserted, giving w, A, B.
  for (auto it = drawers.rbegin(); it != drawers.rend(); ++it) {
    _UNLINK(*it);
    // w is looked up anew each time, since the erase and insert invalidate iterators; w itself
    // must be in the list.
    gWindows.insert(_FIND(w) + 1, *it);
  }
}

// Puts the drawer against the right edge of the parent's frame, level with the top of its content.
// With a document whose content ends at 300, the structure ends at 301, and a drawer 80 wide spans
// 301 to 381.
void _PLACE_DRAWER(OS_WINDOW* d) {
  if (!d->parent) return;
  const OS_RECT s = OS_WIN_STRUCTURE(d->parent);
  const std::int16_t width = std::int16_t(d->content.right - d->content.left);
  const std::int16_t height = std::int16_t(d->content.bottom - d->content.top);
  d->content = {d->parent->content.top, s.right, std::int16_t(d->parent->content.top + height),
                std::int16_t(s.right + width)};
}

// Drawers follow their parent's place but keep their own size: their surfaces belong to the views
// drawing into them and are never replaced behind their backs.
void _PLACE_DRAWERS_OF(OS_WINDOW* parent) {
  for (OS_WINDOW* w : gWindows)
    if (w->parent == parent) _PLACE_DRAWER(w);
}

// The screen flagged as main, else the first one, else a zeroed screen whose empty rectangle makes
// OS_WIN_COMPOSE give up. The loop is bounded by the array as well as by the count returned.
OS_SCREEN _MAIN_SCREEN() {
  OS_SCREEN list[kOS_SCREENS_MAX];
  const int n = OS_SCREENS_GET(list, kOS_SCREENS_MAX);
  for (int i = 0; i < n && i < kOS_SCREENS_MAX; ++i)
    if (list[i].main) return list[i];
  return n > 0 ? list[0] : OS_SCREEN{};
}

// Paints a local rectangle of the content in the window's colour or tile.
void _PAINT_BACKGROUND(OS_WINDOW* w, const OS_RECT& r) {
  OS_SURFACE* s = w->port;
  if (w->tile.empty()) {
    OS_SURF_FILL_RGB(s, r, w->contentColour);
    return;
  }
  // Rows are written directly, without the surface's fill call, so the rectangle is clamped to the
  // surface here. The tile is indexed from the content's origin, not from r, so that a partial
  // repaint lines up with the pixels around it.
  for (int y = std::max<int>(0, r.top); y < std::min<int>(r.bottom, s->height); ++y) {
    std::uint8_t* row = OS_SURF_ROW(s, y);
    const std::uint32_t* trow = &w->tile[std::size_t(y % w->tileHeight) * std::size_t(w->tileWidth)];
    for (int x = std::max<int>(0, r.left); x < std::min<int>(r.right, s->width); ++x) {
      const std::uint32_t p = trow[x % w->tileWidth];
      // A tile pixel is 0xAARRGGBB; its alpha is dropped and the surface's bytes are 0, red,
      // green, blue.
      row[x * 4] = 0;
      row[x * 4 + 1] = std::uint8_t(p >> 16);
      row[x * 4 + 2] = std::uint8_t(p >> 8);
      row[x * 4 + 3] = std::uint8_t(p);
    }
  }
}

}  // namespace

// ---- windows ----

OS_WINDOW* OS_WIN_NEW(int kind, std::uint32_t attributes, OS_RECT content) {
  if (_EMPTY(content) || kind < kOS_WIN_DOCUMENT || kind > kOS_WIN_DRAWER) return nullptr;
  // Allocated before the record, so a failure leaves nothing to undo.
  OS_SURFACE* port = OS_SURF_NEW(content.right - content.left, content.bottom - content.top, 32);
  if (!port) return nullptr;
  auto* w = new OS_WINDOW{};
  w->kind = kind;
  w->attributes = attributes;
  w->content = content;
  w->port = port;
  w->alpha = 1.0f;
  w->contentColour = OS_RGB{0xFFFF, 0xFFFF, 0xFFFF};
  w->update = {0, 0, 0, 0};
  w->layer = kOS_LAYER_NONE;
  gWindows.insert(gWindows.begin(), w);
  return w;
}

void OS_WIN_DISPOSE(OS_WINDOW* w) {
  // Null and pointers no longer in the list stop here, before anything is read through them.
  if (!OS_WIN_EXISTS(w)) return;
  _UNLINK(w);
  OS_FULLSCREEN_MARK(w, -1);
  // Drawers outlive their parent: they stay in the list, without a parent, and must be disposed of
  // on their own.
  for (OS_WINDOW* o : gWindows)
    if (o->parent == w) o->parent = nullptr;
  OS_SURF_DISPOSE(w->port);
  delete w;
}

bool OS_WIN_EXISTS(const void* w) { return w && _FIND(w) != gWindows.end(); }

// A copy, so the caller can walk it while windows are created or restacked; a pointer in it goes
// stale once its window is disposed of.
std::vector<OS_WINDOW*> OS_WIN_LIST() { return gWindows; }

void OS_WIN_FRAME_WIDTHS(const OS_WINDOW* w, std::int16_t* left, std::int16_t* top, std::int16_t* right,
                         std::int16_t* bottom) {
  const std::int16_t side = (w && (w->kind == kOS_WIN_DOCUMENT || w->kind == kOS_WIN_FLOATING)) ? 1 : 0;
  if (left) *left = side;
  if (top) *top = w ? _TITLE_HEIGHT(w->kind) : 0;
  if (right) *right = side;
  if (bottom) *bottom = side;
}

// The content grown by the frame widths, in global coordinates. A document with content {100, 50,
// 300, 250} (top, left, bottom, right) has the structure {78, 49, 301, 251}.
OS_RECT OS_WIN_STRUCTURE(const OS_WINDOW* w) {
  if (!w) return {0, 0, 0, 0};
  std::int16_t l, t, r, b;
  OS_WIN_FRAME_WIDTHS(w, &l, &t, &r, &b);
  return {std::int16_t(w->content.top - t), std::int16_t(w->content.left - l), std::int16_t(w->content.bottom + b),
          std::int16_t(w->content.right + r)};
}

// ---- state ----

void OS_WIN_SHOW(OS_WINDOW* w) {
  if (!OS_WIN_EXISTS(w) || w->visible) return;
  w->visible = true;
  // As a window server does, the content appears in its background at once and is invalid.
  _PAINT_BACKGROUND(w, OS_RECT{0, 0, w->port->height, w->port->width});
  OS_WIN_INVAL(w, nullptr);
}

void OS_WIN_HIDE(OS_WINDOW* w) {
  if (OS_WIN_EXISTS(w)) w->visible = false;
}

void OS_WIN_BRING_TO_FRONT(OS_WINDOW* w) {
  if (!OS_WIN_EXISTS(w)) return;
  _UNLINK(w);
  gWindows.insert(gWindows.begin(), w);
  _KEEP_DRAWERS(w);
}

void OS_WIN_SEND_BEHIND(OS_WINDOW* w, OS_WINDOW* behind) {
  // w == behind must be refused: once w is unlinked, looking it up would give end(), and the
  // insertion would go past it.
  if (!OS_WIN_EXISTS(w) || !OS_WIN_EXISTS(behind) || w == behind) return;
  _UNLINK(w);
  gWindows.insert(_FIND(behind) + 1, w);
  _KEEP_DRAWERS(w);
}

void OS_WIN_HILITE(OS_WINDOW* w, bool on) {
  if (OS_WIN_EXISTS(w)) w->hilited = on;
}

// h and v are the new left and top of the content, not of the frame. The surface and the update
// area are local to the content and need no change.
void OS_WIN_MOVE(OS_WINDOW* w, std::int16_t h, std::int16_t v) {
  if (!OS_WIN_EXISTS(w)) return;
  const std::int16_t dh = std::int16_t(h - w->content.left), dv = std::int16_t(v - w->content.top);
  w->content = {v, h, std::int16_t(w->content.bottom + dv), std::int16_t(w->content.right + dh)};
  _PLACE_DRAWERS_OF(w);
}

// Sizes the content, keeping its top left corner and the pixels common to both sizes. The window
// gets a new surface and the old one is disposed of, so a port pointer held from before is invalid
// after a real change of size.
bool OS_WIN_SIZE(OS_WINDOW* w, std::int16_t width, std::int16_t height) {
  if (!OS_WIN_EXISTS(w) || width < 1 || height < 1) return false;
  OS_SURFACE* old = w->port;
  if (old->width == width && old->height == height) return true;
  OS_SURFACE* port = OS_SURF_NEW(width, height, 32);
  // Nothing of the window has changed yet, so on failure it keeps its old surface and size.
  if (!port) return false;
  const int rows = std::min<int>(height, old->height);
  const std::size_t bytes = std::size_t(std::min<int>(width, old->width)) * 4;
  for (int y = 0; y < rows; ++y) std::memcpy(OS_SURF_ROW(port, y), OS_SURF_ROW(old, y), bytes);
  // The drawing state moves to the new surface, so that drawing goes on with the same colours, pen
  // and font.
  port->fore = old->fore;
  port->back = old->back;
  port->penSize = old->penSize;
  port->penMode = old->penMode;
  std::memcpy(port->pattern, old->pattern, 8);
  port->pen = old->pen;
  port->textFont = old->textFont;
  port->textFace = old->textFace;
  port->textSize = old->textSize;
  w->port = port;
  const std::int16_t oldWidth = old->width, oldHeight = old->height;
  OS_SURF_DISPOSE(old);
  w->content.right = std::int16_t(w->content.left + width);
  w->content.bottom = std::int16_t(w->content.top + height);
  // Newly exposed strips are invalidated in local coordinates. Growing from 200 x 100 to 250 x 120
  // adds {0, 200, 120, 250} and {100, 0, 120, 250}; as the update area is one bounding rectangle,
  // the two together cover the whole content.
  if (width > oldWidth) {
    const OS_RECT r{0, oldWidth, height, width};
    OS_WIN_INVAL(w, &r);
  }
  if (height > oldHeight) {
    const OS_RECT r{oldHeight, 0, height, width};
    OS_WIN_INVAL(w, &r);
  }
  _PLACE_DRAWERS_OF(w);
  return true;
}

void OS_WIN_SET_TITLE(OS_WINDOW* w, const std::string& title) {
  if (OS_WIN_EXISTS(w)) w->title = title;
}

void OS_WIN_SET_ALPHA(OS_WINDOW* w, float alpha) {
  if (OS_WIN_EXISTS(w)) w->alpha = alpha < 0 ? 0.0f : alpha > 1 ? 1.0f : alpha;
}

void OS_WIN_SET_REFCON(OS_WINDOW* w, std::uintptr_t refcon) {
  if (OS_WIN_EXISTS(w)) w->refcon = refcon;
}

std::uintptr_t OS_WIN_GET_REFCON(const void* w) {
  return OS_WIN_EXISTS(w) ? static_cast<const OS_WINDOW*>(w)->refcon : 0;
}

void OS_WIN_SET_CONTENT_COLOUR(OS_WINDOW* w, OS_RGB colour) {
  if (!OS_WIN_EXISTS(w)) return;
  w->contentColour = colour;
  // _PAINT_BACKGROUND prefers a tile, so the colour would have no effect while one is set.
  w->tile.clear();
}

// Copies the pixels, so the caller's array need not outlive the call. The tile hides the content
// colour until OS_WIN_SET_CONTENT_COLOUR clears it, and shows at the next background paint, since
// nothing is repainted here.
void OS_WIN_SET_CONTENT_TILE(OS_WINDOW* w, const std::uint32_t* argb, int width, int height) {
  if (!OS_WIN_EXISTS(w) || !argb || width < 1 || height < 1 || width > 1024 || height > 1024) return;
  w->tile.assign(argb, argb + std::size_t(width) * std::size_t(height));
  w->tileWidth = width;
  w->tileHeight = height;
}

void OS_WIN_SET_ZOOMED(OS_WINDOW* w, bool zoomed) {
  if (OS_WIN_EXISTS(w)) w->zoomed = zoomed;
}

// A null parent detaches the drawer. Nothing is moved or restacked until OS_WIN_DRAWER_OPEN or a
// later change to the parent.
void OS_WIN_DRAWER_SET_PARENT(OS_WINDOW* drawer, OS_WINDOW* parent) {
  if (!OS_WIN_EXISTS(drawer) || drawer == parent || (parent && !OS_WIN_EXISTS(parent))) return;
  drawer->parent = parent;
}

void OS_WIN_DRAWER_OPEN(OS_WINDOW* drawer) {
  if (!OS_WIN_EXISTS(drawer)) return;
  // Placed and stacked before it is shown, so that it first appears beside and behind its parent.
  // Without a parent it is shown where it stands.
  if (drawer->parent) {
    _PLACE_DRAWERS_OF(drawer->parent);
    OS_WIN_SEND_BEHIND(drawer, drawer->parent);
  }
  OS_WIN_SHOW(drawer);
}

void OS_WIN_DRAWER_CLOSE(OS_WINDOW* drawer) { OS_WIN_HIDE(drawer); }

// ---- updates ----

void OS_WIN_INVAL(OS_WINDOW* w, const OS_RECT* local) {
  if (!OS_WIN_EXISTS(w)) return;
  const OS_RECT all{0, 0, w->port->height, w->port->width};
  const OS_RECT r = local ? _SECT(*local, all) : all;
  if (_EMPTY(r)) return;
  w->update = _UNION(w->update, r);
  // One event stands for all areas gathered until the update begins; further calls just enlarge
  // w->update.
  if (w->updatePosted) return;
  w->updatePosted = true;
  OSEVENT e{};
  e.eventClass = kOSEV_CLASS_WINDOW;
  e.kind = 1;
  e.window = w;
  e.windowIsOurs = true;
  OS_EVENT_POST(e);
}

// The posted event is not withdrawn and updatePosted stays set. When that event is handled,
// OS_WIN_BEGIN_UPDATE finds an empty area and resets the flag; an area invalidated before then is
// served by the same event.
void OS_WIN_VALIDATE(OS_WINDOW* w) {
  if (OS_WIN_EXISTS(w)) w->update = {0, 0, 0, 0};
}

OS_RECT OS_WIN_BEGIN_UPDATE(OS_WINDOW* w) {
  if (!OS_WIN_EXISTS(w)) return {0, 0, 0, 0};
  // Reset before the test for an empty area: after OS_WIN_VALIDATE the flag would otherwise stay
  // set and later invalidations would post no event.
  w->updatePosted = false;
  const OS_RECT r = w->update;
  if (_EMPTY(r)) return {0, 0, 0, 0};
  // The background goes in first, then drawing is clipped to the same area until OS_WIN_END_UPDATE
  // lifts the clip.
  _PAINT_BACKGROUND(w, r);
  OS_SURF_SET_CLIP(w->port, &r);
  return r;
}

void OS_WIN_END_UPDATE(OS_WINDOW* w) {
  if (!OS_WIN_EXISTS(w)) return;
  w->update = {0, 0, 0, 0};
  w->updatePosted = false;
  OS_SURF_SET_CLIP(w->port, nullptr);
}

// ---- hit testing and tracking ----

OS_RECT OS_WIN_PART_RECT(const OS_WINDOW* w, std::int16_t part) {
  // The boxes are in global coordinates. For the structure {78, 49, 301, 251} of a document, the
  // close box is {83, 57, 95, 69} and the zoom box {83, 231, 95, 243}. A box the window lacks is
  // empty, so hit tests miss it and _DRAW_FRAME skips it.
  if (!w || (w->kind != kOS_WIN_DOCUMENT && w->kind != kOS_WIN_FLOATING)) return {0, 0, 0, 0};
  const OS_RECT s = OS_WIN_STRUCTURE(w);
  const std::int16_t inset = w->kind == kOS_WIN_DOCUMENT ? 5 : 3, box = w->kind == kOS_WIN_DOCUMENT ? 12 : 10;
  const std::int16_t side = w->kind == kOS_WIN_DOCUMENT ? 8 : 4;
  const std::int16_t top = std::int16_t(s.top + inset), bottom = std::int16_t(s.top + inset + box);
  if (part == kOS_PART_CLOSE && (w->attributes & kOS_WATTR_CLOSE))
    return {top, std::int16_t(s.left + side), bottom, std::int16_t(s.left + side + box)};
  if ((part == kOS_PART_ZOOM_IN || part == kOS_PART_ZOOM_OUT) && (w->attributes & kOS_WATTR_ZOOM))
    return {top, std::int16_t(s.right - side - box), bottom, std::int16_t(s.right - side)};
  return {0, 0, 0, 0};
}

// Tests run from the specific to the general: what is in the structure but in neither the content
// nor a box counts as title, the side and bottom borders included.
std::int16_t OS_WIN_FIND_IN(const OS_WINDOW* w, OS_POINT where) {
  if (!OS_WIN_EXISTS(w) || !_IN(OS_WIN_STRUCTURE(w), where)) return kOS_PART_DESKTOP;
  if (_IN(w->content, where)) return kOS_PART_CONTENT;
  if (_IN(OS_WIN_PART_RECT(w, kOS_PART_CLOSE), where)) return kOS_PART_CLOSE;
  // Both zoom parts share one rectangle; the window's zoomed state decides which is reported.
  if (_IN(OS_WIN_PART_RECT(w, kOS_PART_ZOOM_IN), where)) return w->zoomed ? kOS_PART_ZOOM_IN : kOS_PART_ZOOM_OUT;
  return kOS_PART_TITLE;
}

std::int16_t OS_WIN_FIND(OS_POINT where, OS_WINDOW** window) {
  if (window) *window = nullptr;
  const OS_SCREEN main = _MAIN_SCREEN();
  // The menu bar is tested before the windows, as it is composed above them; *window stays null
  // for it.
  if (_IN(main.rect, where) && where.v < main.rect.top + OS_SCREENS_MENUBAR_HEIGHT()) return kOS_PART_MENUBAR;
  // The list runs front to back, so the first visible hit is the topmost window.
  for (OS_WINDOW* w : gWindows) {
    if (!w->visible || !_IN(OS_WIN_STRUCTURE(w), where)) continue;
    if (window) *window = w;
    return OS_WIN_FIND_IN(w, where);
  }
  return kOS_PART_DESKTOP;
}

// Blocks until the button comes up; the point of the last poll decides, so leaving the box and
// coming back still counts. The window is looked up again afterwards in case it was disposed of
// meanwhile.
bool OS_WIN_TRACK_BOX(OS_WINDOW* w, OS_POINT start, std::int16_t part) {
  if (!OS_WIN_EXISTS(w)) return false;
  OS_POINT p = start;
  while (OS_INPUT_POLL(&p)) {
  }
  return OS_WIN_EXISTS(w) && _IN(OS_WIN_PART_RECT(w, part), p);
}

// Returns the new content size as height << 16 | width, or 0 when it did not change; the caller
// does the resizing. From 200 x 100, a drag by (50, 20) gives 120 << 16 | 250, if the limits allow
// it. limits holds sizes, not a place: left to right is the range of widths, top to bottom that of
// heights, and std::clamp needs each minimum to be no greater than its maximum.
std::uint32_t OS_WIN_TRACK_GROW(OS_WINDOW* w, OS_POINT start, OS_RECT limits) {
  if (!OS_WIN_EXISTS(w)) return 0;
  const int width0 = w->content.right - w->content.left, height0 = w->content.bottom - w->content.top;
  int width = width0, height = height0;
  OS_POINT p = start;
  bool down = true;
  while (down) {
    down = OS_INPUT_POLL(&p);
    width = std::clamp<int>(width0 + p.h - start.h, std::max<int>(1, limits.left), std::max<int>(1, limits.right));
    height = std::clamp<int>(height0 + p.v - start.v, std::max<int>(1, limits.top), std::max<int>(1, limits.bottom));
    if (!OS_WIN_EXISTS(w)) return 0;
    OS_RECT frame = OS_WIN_STRUCTURE(w);
    frame.right = std::int16_t(frame.right + width - width0);
    frame.bottom = std::int16_t(frame.bottom + height - height0);
    // Just the outline follows the mouse; it becomes visible when the desktop is composed.
    gOverlay.assign(1, frame);
  }
  gOverlay.clear();
  if (width == width0 && height == height0) return 0;
  return std::uint32_t(height) << 16 | std::uint32_t(width);
}

// ---- compositor ----

namespace {

// The lines are one pixel thick and lie inside r.
void _FRAME(OS_SURFACE* s, OS_RECT r, OS_RGB c) {
  OS_SURF_FILL_RGB(s, {r.top, r.left, std::int16_t(r.top + 1), r.right}, c);
  OS_SURF_FILL_RGB(s, {std::int16_t(r.bottom - 1), r.left, r.bottom, r.right}, c);
  OS_SURF_FILL_RGB(s, {r.top, r.left, r.bottom, std::int16_t(r.left + 1)}, c);
  OS_SURF_FILL_RGB(s, {r.top, std::int16_t(r.right - 1), r.bottom, r.right}, c);
}

OS_RECT _OFFSET(OS_RECT r, int dh, int dv) {
  return {std::int16_t(r.top + dv), std::int16_t(r.left + dh), std::int16_t(r.bottom + dv), std::int16_t(r.right + dh)};
}

// dh and dv shift global coordinates to those of s. The bar is filled first because the border and
// the line below it are drawn over its edges.
void _DRAW_FRAME(OS_SURFACE* s, const OS_WINDOW* w, int dh, int dv) {
  if (w->kind != kOS_WIN_DOCUMENT && w->kind != kOS_WIN_FLOATING) return;
  const OS_RECT st = _OFFSET(OS_WIN_STRUCTURE(w), dh, dv);
  const OS_RGB line = w->hilited ? OS_RGB{0, 0, 0} : OS_RGB{0x8080, 0x8080, 0x8080};
  const OS_RGB fill = w->hilited ? OS_RGB{0xC8C8, 0xC8C8, 0xD8D8} : OS_RGB{0xECEC, 0xECEC, 0xECEC};
  const OS_RECT bar{st.top, st.left, std::int16_t(w->content.top + dv), st.right};
  OS_SURF_FILL_RGB(s, bar, fill);
  _FRAME(s, st, line);
  OS_SURF_FILL_RGB(s, {std::int16_t(bar.bottom - 1), bar.left, bar.bottom, bar.right}, line);
  std::int16_t textLeft = std::int16_t(bar.left + 4), textRight = std::int16_t(bar.right - 4);
  for (std::int16_t part : {kOS_PART_CLOSE, kOS_PART_ZOOM_IN}) {
    const OS_RECT box = OS_WIN_PART_RECT(w, part);
    if (_EMPTY(box)) continue;
    // The title's room shrinks even when the boxes are not drawn, so that the title keeps its
    // place when the window's highlight changes.
    if (part == kOS_PART_CLOSE) textLeft = std::int16_t(box.right + dh + 4);
    else textRight = std::int16_t(box.left + dh - 4);
    if (!w->hilited) continue;
    const OS_RECT b = _OFFSET(box, dh, dv);
    OS_SURF_FILL_RGB(s, b, OS_RGB{0xFFFF, 0xFFFF, 0xFFFF});
    _FRAME(s, b, line);
  }
  if (w->title.empty() || textRight <= textLeft) return;
  const OS_TITLE_TEXT t = OS_WIN_TITLE_TEXT(w->title, textRight - textLeft);
  // Centred on the whole bar, then moved right to clear the close box; the right limit is applied
  // last and wins. In a bar from 0 to 200, a title 60 wide starts at 70, and one 170 wide starts
  // at 24 instead of 15 when there is a close box.
  const int left = std::min<int>(std::max<int>(textLeft, (bar.left + bar.right - t.width) / 2), textRight - t.width);
  // Centres ascent plus descent above the bar's bottom line: with height 22, ascent 12 and descent
  // 3 the baseline is (21 + 9) / 2 = 15 below the top.
  const int base = bar.top + (bar.bottom - bar.top - 1 + t.ascent - t.descent) / 2;
  // Needed for very narrow bars, where even the shortened title can be wider than its room.
  const OS_RECT clip{bar.top, textLeft, std::int16_t(bar.bottom - 1), textRight};
  OS_SURF_SET_CLIP(s, &clip);
  OS_SURF_SET_FORE(s, line);
  s->textFont = t.font;
  s->textFace = 0;
  s->textSize = t.size;
  OS_SURF_MOVE_TO(s, std::int16_t(left), std::int16_t(base));
  OS_TEXT_DRAW(s, reinterpret_cast<const std::uint8_t*>(t.text.data()), t.text.size());
  OS_SURF_SET_CLIP(s, nullptr);
}

void _BLEND_CONTENT(OS_SURFACE* s, const OS_WINDOW* w, int dh, int dv, float alpha) {
  const OS_RECT dst = _SECT(_OFFSET(w->content, dh, dv), OS_RECT{0, 0, s->height, s->width});
  if (_EMPTY(dst) || alpha <= 0) return;
  // Where the window hangs over the surface's left or top edge, these skip the hidden columns and
  // rows of its port.
  const int sx = dst.left - (w->content.left + dh), sy0 = dst.top - (w->content.top + dv);
  const int n = dst.right - dst.left;
  // Alpha scaled to 0 to 256, so that full opacity is exactly 256 and becomes a plain copy. At 0.5
  // the weight is 128, and 200 over 100 gives (200 * 128 + 100 * 128) >> 8 = 150.
  const unsigned a = unsigned(alpha * 256.0f + 0.5f);
  for (int y = dst.top; y < dst.bottom; ++y) {
    const std::uint8_t* from = OS_SURF_ROW(w->port, sy0 + y - dst.top) + sx * 4;
    std::uint8_t* to = OS_SURF_ROW(s, y) + dst.left * 4;
    if (a >= 256) {
      std::memcpy(to, from, std::size_t(n) * 4);
      continue;
    }
    for (int i = 0; i < n * 4; ++i) to[i] = std::uint8_t((from[i] * a + to[i] * (256 - a)) >> 8);
  }
}

}  // namespace

// Repaints the whole main screen and returns a surface that stays owned here: callers must not
// dispose of it, and a change of screen size replaces it.
OS_SURFACE* OS_WIN_COMPOSE() {
  const OS_SCREEN main = _MAIN_SCREEN();
  const int width = main.rect.right - main.rect.left, height = main.rect.bottom - main.rect.top;
  if (width < 1 || height < 1) return nullptr;
  if (!gDesktop || gDesktop->width != width || gDesktop->height != height) {
    OS_SURF_DISPOSE(gDesktop);
    gDesktop = OS_SURF_NEW(width, height, 32);
    // Registered before the null check, so that after a failed allocation the old, disposed
    // surface is no longer the registered desktop.
    OS_SURF_SET_DESKTOP(gDesktop);
    if (!gDesktop) return nullptr;
  }
  OS_SURFACE* s = gDesktop;
  // Moves the main screen's top left corner to 0, 0 of the surface.
  const int dh = -main.rect.left, dv = -main.rect.top;
  OS_SURF_SET_CLIP(s, nullptr);
  OS_SURF_FILL_RGB(s, {0, 0, s->height, s->width}, gDesktopColour);
  // Back to front, so that nearer windows cover or blend over those behind. Alpha affects the
  // content alone; the frame is drawn opaque.
  for (auto it = gWindows.rbegin(); it != gWindows.rend(); ++it) {
    const OS_WINDOW* w = *it;
    if (!w->visible) continue;
    _DRAW_FRAME(s, w, dh, dv);
    _BLEND_CONTENT(s, w, dh, dv, w->alpha);
  }
  const std::int16_t bar = OS_SCREENS_MENUBAR_HEIGHT();
  OS_SURF_FILL_RGB(s, {0, 0, std::int16_t(bar - 1), s->width}, OS_RGB{0xFFFF, 0xFFFF, 0xFFFF});
  OS_SURF_FILL_RGB(s, {std::int16_t(bar - 1), 0, bar, s->width}, OS_RGB{0, 0, 0});
  for (const OS_RECT& r : gOverlay) _FRAME(s, _OFFSET(r, dh, dv), OS_RGB{0, 0, 0});
  OS_SURF_SET_DESKTOP(s);
  return s;
}

void OS_WIN_SET_DESKTOP_COLOUR(OS_RGB colour) { gDesktopColour = colour; }

void OS_WIN_SET_TITLE_FONT(const std::string& family, std::uint16_t size) {
  gTitleFamily = family;
  gTitleSize = size ? size : kTITLE_SIZE;
}

OS_TITLE_TEXT OS_WIN_TITLE_TEXT(const std::string& title, int room) {
  OS_TITLE_TEXT t;
  const std::int16_t number = OS_TEXT_FAMILY_NUMBER(gTitleFamily.c_str());
  // An unknown family falls back to font 0.
  t.font = number < 0 ? 0 : number;
  t.size = gTitleSize;
  int leading = 0;
  OS_TEXT_METRICS(t.font, 0, t.size, &t.ascent, &t.descent, &leading);
  auto width = [&](const std::string& text) {
    return OS_TEXT_WIDTH(t.font, 0, t.size, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  t.text = title;
  t.width = width(title);
  if (t.width <= room) return t;
  // Too long for the bar: as many characters as fit before an ellipsis (0x85 in the code page).
  std::size_t n = title.size();
  while (n > 0 && width(title.substr(0, n) + '\x85') > room) --n;
  // If nothing fits, n is 0 and the ellipsis stands alone, even when it is wider than room.
  t.text = title.substr(0, n) + '\x85';
  t.width = width(t.text);
  return t;
}

// The caller owns *into, which may start as null. It is reused while size and depth match and
// replaced otherwise, so the pointer can change; after a failed allocation it is null. Visibility
// is not checked, so a hidden window is drawn too.
bool OS_WIN_COMPOSE_WINDOW(const OS_WINDOW* w, OS_SURFACE** into) {
  if (!into || !OS_WIN_EXISTS(w)) return false;
  const OS_RECT st = OS_WIN_STRUCTURE(w);
  const int width = st.right - st.left, height = st.bottom - st.top;
  if (!*into || (*into)->width != width || (*into)->height != height || (*into)->bitsPerPixel != 32) {
    OS_SURF_DISPOSE(*into);
    *into = OS_SURF_NEW(width, height, 32);
    if (!*into) return false;
  }
  OS_SURFACE* s = *into;
  OS_SURF_SET_CLIP(s, nullptr);
  _DRAW_FRAME(s, w, -st.left, -st.top);
  // Alone the window is drawn opaque: the host applies its alpha to the whole window.
  _BLEND_CONTENT(s, w, -st.left, -st.top, 1.0f);
  return true;
}

std::vector<OS_RECT> OS_WIN_OVERLAY() { return gOverlay; }

void OS_WIN_OVERLAY_SET(const std::vector<OS_RECT>& outlines) { gOverlay = outlines; }

void OS_WIN_RESET() {
  while (!gWindows.empty()) OS_WIN_DISPOSE(gWindows.front());
  gOverlay.clear();
  // Unregistered before it is disposed of, and only if it is ours: a desktop surface set by
  // someone else stays registered.
  if (OS_SURF_DESKTOP() == gDesktop) OS_SURF_SET_DESKTOP(nullptr);
  OS_SURF_DISPOSE(gDesktop);
  gDesktop = nullptr;
  gDesktopColour = OS_RGB{0x5A5A, 0x6E6E, 0x8C8C};
  gTitleFamily = kTITLE_FAMILY;
  gTitleSize = kTITLE_SIZE;
}
