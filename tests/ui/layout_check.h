// A window's layout checked as it draws, for every test that shows a window. Each visible element
// of the window and of the page windows sharing its view is drawn alone over the erased view and
// its ink (the pixels it changed) is taken. A problem is reported when
//  - an element's rectangles (its rect and the rect it draws in) leave the area its window gives it
//    (the view, or a pane's page area), so that its text or title is cut off;
//  - an element inks pixels outside its own rectangles (grown by the 3-pixel focus margin): its text
//    runs outside its item;
//  - two elements ink the same pixel, unless the pair is listed as meant.
// Drawing uses the fonts and sizes in force, so a test that wants the real text layer unpins the
// box font first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_surface.h"
#include "ui/drw.h"
#include "ui/gdi.h"
#include "ui/qv_element.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

struct LayoutMeant {
  u16 windowDitl;  // the item list (ditlId) of the window holding the first element, 0 any
  u16 first, second;
};

struct LayoutArea {
  QVWIND* window;  // the elements of this window (those numbered first to last when last is not 0)
  QVRECT area;     // must stay inside this rectangle
  u16 first = 0, last = 0;
};

// The windows drawing into the view: the window itself and its page windows.
inline std::vector<QVWIND*> LayoutWindowsOf(QVWIND* w) {
  std::vector<QVWIND*> out;
  for (QVWIND* x = QV_WIND_GET_LIST_HEADER(); x; x = x->next)
    if (x->view == w->view) out.push_back(x);
  return out;
}

inline std::string LayoutName(const QVWIND* w, const QVELEMENT* e) {
  std::ostringstream s;
  s << "item " << e->index << " of " << (w->ditlId ? "DITL " + std::to_string(w->ditlId) : std::string("window"));
  if (e->title[0]) s << " \"" << std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]) << "\"";
  return s.str();
}

inline bool LayoutInside(const QVRECT& inner, const QVRECT& outer) {
  return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom && inner.right <= outer.right;
}

inline std::string LayoutRect(const QVRECT& r) {
  std::ostringstream s;
  s << r.top << ' ' << r.left << ' ' << r.bottom << ' ' << r.right;
  return s.str();
}

// Problems of the window's layout as drawn now; `areas` narrows where the elements of a page window
// must stay (by default every element stays inside the view).
inline std::vector<std::string> LayoutProblems(QVWIND* w, const std::vector<LayoutArea>& areas = {},
                                               const std::vector<LayoutMeant>& meant = {}) {
  std::vector<std::string> problems;
  QVVIEW* view = w ? w->view : nullptr;
  if (!view || !view->window) return {"no window to check"};
  OS_SURFACE* port = view->window->port;
  const QVRECT bounds = view->gdi.bounds;
  struct Drawn {
    QVWIND* window;
    QVELEMENT* element;
    QVRECT allowed;                     // its rectangles grown by the focus margin
    std::vector<std::uint32_t> pixels;  // y * width + x, ascending
    std::vector<std::uint32_t> colours; // what each pixel became
  };
  std::vector<Drawn> drawn;
  auto snapshot = [&] {
    std::vector<std::uint32_t> s(std::size_t(port->width) * std::size_t(port->height));
    for (int y = 0; y < port->height; ++y) {
      const std::uint8_t* row = OS_SURF_ROW(port, y);
      for (int x = 0; x < port->width; ++x)
        s[std::size_t(y) * std::size_t(port->width) + std::size_t(x)] =
            std::uint32_t(row[x * 4 + 1]) << 16 | std::uint32_t(row[x * 4 + 2]) << 8 | row[x * 4 + 3];
    }
    return s;
  };
  for (QVWIND* x : LayoutWindowsOf(w)) {
    for (QVELEMENT* e = x->elements; e; e = e->next) {
      if (!(e->flags & kQVELEM_VISIBLE)) continue;
      QVRECT area = bounds;
      for (const LayoutArea& a : areas)
        if (a.window == x && (!a.last || (e->index >= a.first && e->index <= a.last))) area = a.area;
      const QVRECT own = e->rect;
      QVRECT draws = e->drawRect;
      if (draws.bottom <= draws.top || draws.right <= draws.left) draws = own;
      if (!LayoutInside(own, area) || !LayoutInside(draws, area))
        problems.push_back(LayoutName(x, e) + " at " + LayoutRect(draws) + " runs outside its area " + LayoutRect(area));
      GDISAVE save{};
      GDI_ENTER(&view->gdi, &save);
      QV_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &bounds, nullptr);
      GDI_LEAVE(&view->gdi, &save);
      const std::vector<std::uint32_t> before = snapshot();
      QV_ELEMENT_DRAW(e);
      const std::vector<std::uint32_t> after = snapshot();
      Drawn d{x, e, {}, {}, {}};
      DRW_UNIONRECT(&own, &draws, &d.allowed);
      DRW_INSETRECT(&d.allowed, -3, -3);
      for (std::size_t i = 0; i < after.size(); ++i)
        if (before[i] != after[i]) {
          d.pixels.push_back(std::uint32_t(i));
          d.colours.push_back(after[i]);
        }
      drawn.push_back(std::move(d));
    }
  }
  auto inside = [&](const QVRECT& r, std::uint32_t i) {
    const int y = int(i / std::uint32_t(port->width)), h = int(i % std::uint32_t(port->width));
    return y >= r.top && y < r.bottom && h >= r.left && h < r.right;
  };
  // A control that redraws a part of another one (a field its swatch) inks that one's pixels in
  // that one's own colours, inside that one's rectangles: those pixels are the other's.
  for (Drawn& d : drawn) {
    std::vector<std::uint32_t> pixels, colours;
    for (std::size_t k = 0; k < d.pixels.size(); ++k) {
      bool others = false;
      for (const Drawn& o : drawn) {
        if (&o == &d || !inside(o.allowed, d.pixels[k])) continue;
        auto it = std::lower_bound(o.pixels.begin(), o.pixels.end(), d.pixels[k]);
        if (it != o.pixels.end() && *it == d.pixels[k] && o.colours[std::size_t(it - o.pixels.begin())] == d.colours[k] &&
            !inside(d.allowed, d.pixels[k])) {
          others = true;
          break;
        }
      }
      if (others) continue;
      pixels.push_back(d.pixels[k]);
      colours.push_back(d.colours[k]);
    }
    d.pixels.swap(pixels);
    d.colours.swap(colours);
  }
  for (const Drawn& d : drawn) {
    int outside = 0;
    QVRECT stray{32767, 32767, -32768, -32768};
    for (std::uint32_t i : d.pixels) {
      if (inside(d.allowed, i)) continue;
      ++outside;
      const int y = int(i / std::uint32_t(port->width)), h = int(i % std::uint32_t(port->width));
      stray = {i16(std::min<int>(stray.top, y)), i16(std::min<int>(stray.left, h)), i16(std::max<int>(stray.bottom, y + 1)),
               i16(std::max<int>(stray.right, h + 1))};
    }
    if (outside)
      problems.push_back(LayoutName(d.window, d.element) + " draws " + std::to_string(outside) +
                         " pixels outside its item, in " + LayoutRect(stray));
  }
  auto isMeant = [&](const Drawn& a, const Drawn& b) {
    for (const LayoutMeant& m : meant) {
      const bool ab = a.element->index == m.first && b.element->index == m.second;
      const bool ba = a.element->index == m.second && b.element->index == m.first;
      if ((ab && (!m.windowDitl || a.window->ditlId == m.windowDitl)) ||
          (ba && (!m.windowDitl || b.window->ditlId == m.windowDitl)))
        return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < drawn.size(); ++i)
    for (std::size_t j = i + 1; j < drawn.size(); ++j) {
      std::vector<std::uint32_t> both;
      std::set_intersection(drawn[i].pixels.begin(), drawn[i].pixels.end(), drawn[j].pixels.begin(),
                            drawn[j].pixels.end(), std::back_inserter(both));
      if (both.empty() || isMeant(drawn[i], drawn[j])) continue;
      const int y = int(both[0] / std::uint32_t(port->width)), h = int(both[0] % std::uint32_t(port->width));
      problems.push_back(LayoutName(drawn[i].window, drawn[i].element) + " and " +
                         LayoutName(drawn[j].window, drawn[j].element) + " overlap in " + std::to_string(both.size()) +
                         " pixels, the first at " + std::to_string(y) + ' ' + std::to_string(h));
    }
  // the window as it was
  QV_VIEW_UPDATE(view);
  return problems;
}

inline std::string LayoutReport(const std::vector<std::string>& problems) {
  std::string s;
  for (const std::string& p : problems) s += "  " + p + "\n";
  return s;
}
