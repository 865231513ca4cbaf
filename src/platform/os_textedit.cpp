// The styled text engine: runs, line layout, editing, the selection and caret, clicks, the
// clipboard flavours and drawing on the current port.
#include "platform/os_textedit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>

#include "platform/os_clipboard.h"
#include "platform/os_clock.h"
#include "platform/os_text.h"

namespace {

constexpr std::uint32_t kTEXT = 0x54455854;  // 'TEXT'
constexpr std::uint32_t kSTYL = 0x7374796C;  // 'styl'
// Four bytes of start, two each of height, ascent and font, one of face, one of padding, two of
// size and six of colour. OS_TE_STYLE_SCRAP writes this layout and OS_TE_READ_STYLE_SCRAP reads
// it.
constexpr std::size_t kSCRAP_ENTRY = 20;
constexpr std::uint32_t kCARET_TICKS = 30;

// The width of every byte value in one style, so laying out a line is a table lookup for each
// character.
struct Metrics {
  std::array<std::int16_t, 256> widths;
  std::int16_t height, ascent;
};

}  // namespace

// Filled by _METRICS as styles are met and kept as long as the record. Entries of a std::map stay
// in place when others are added, so _LINE_END can hold a pointer to one.
struct OS_TE_CACHE {
  std::map<std::uint64_t, Metrics> styles;
};

namespace {

bool _SAME(const OS_TE_STYLE& a, const OS_TE_STYLE& b) {
  return a.font == b.font && a.face == b.face && a.size == b.size && a.colour.red == b.colour.red &&
         a.colour.green == b.colour.green && a.colour.blue == b.colour.blue;
}

bool _IS_BREAK(std::uint8_t c) { return c == 13 || c == 10; }

const Metrics& _METRICS(const OS_TEXTEDIT* te, const OS_TE_STYLE& s) {
  // The cast to 16 bits keeps a negative font number from spreading its sign over the whole key.
  // Colour is left out because it changes no measurement.
  const std::uint64_t key = std::uint64_t(std::uint16_t(s.font)) << 32 | std::uint64_t(s.face & 3) << 16 | s.size;
  auto& styles = te->cache->styles;
  auto it = styles.find(key);
  if (it != styles.end()) return it->second;
  Metrics m{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t ch = std::uint8_t(c);
    // A tab is measured as a space. The other control characters, line breaks among them, get
    // width 0.
    if (c == 9) ch = ' ';
    m.widths[std::size_t(c)] =
        (c < 32 && c != 9) ? 0 : std::int16_t(std::min(OS_TEXT_WIDTH(s.font, s.face & 3, s.size, &ch, 1), 32767));
  }
  int a = 0, d = 0, l = 0;
  OS_TEXT_METRICS(s.font, s.face & 3, s.size, &a, &d, &l);
  m.ascent = std::int16_t(std::clamp(a, 0, 16000));
  // At least 1, so every line moves the next one down.
  m.height = std::int16_t(std::clamp(a + d + l, 1, 16000));
  return styles.emplace(key, m).first->second;
}

// The functions that add text keep its length within 0x7FFFFFFF, so this conversion loses nothing.
std::int32_t _LEN(const OS_TEXTEDIT* te) { return std::int32_t(te->text.size()); }

// The run holding offset (the last one starting at or before it).
std::size_t _RUN_AT(const OS_TEXTEDIT* te, std::int32_t offset) {
  // Finds the first run starting after the offset and steps back one. With runs at 0, 5 and 9,
  // offset 5 gives run 1 and offset 4 gives run 0.
  auto it = std::upper_bound(te->runs.begin(), te->runs.end(), offset,
                             [](std::int32_t o, const OS_TE_RUN& r) { return o < r.start; });
  return it == te->runs.begin() ? 0 : std::size_t(it - te->runs.begin() - 1);
}

// The style of the character at offset, clamped into the text.
const OS_TE_STYLE& _STYLE_OF_CHAR(const OS_TEXTEDIT* te, std::int32_t offset) {
  // Offset -1 gives the first character's style and an offset at the end the last one's. Empty
  // text falls to the one run that is kept for it.
  return te->runs[_RUN_AT(te, std::clamp(offset, 0, std::max(0, _LEN(te) - 1)))].style;
}

// What typing at the selection puts in: the pending style, else the first selected character's,
// else the character's before the caret.
OS_TE_STYLE _INSERT_STYLE(const OS_TEXTEDIT* te) {
  if (te->hasNullStyle) return te->nullStyle;
  if (te->selEnd > te->selStart) return _STYLE_OF_CHAR(te, te->selStart);
  return _STYLE_OF_CHAR(te, te->selStart - 1);
}

// Runs back in order: one per start, none empty but the only one, neighbours of different styles.
void _NORMALISE(OS_TEXTEDIT* te) {
  const std::int32_t len = _LEN(te);
  std::vector<OS_TE_RUN> out;
  out.reserve(te->runs.size());
  for (OS_TE_RUN r : te->runs) {
    if (out.empty()) {
      // The first run is kept even for empty text and pulled back to 0, so there is a style to
      // type with.
      r.start = 0;
      out.push_back(r);
      continue;
    }
    if (r.start >= len) break;
    // Of two runs with the same start the later one wins; the editing code relies on this when it
    // moves runs onto each other. With length 10, the runs 0 A, 3 B, 3 C, 7 C become 0 A, 3 C.
    if (r.start <= out.back().start) {
      r.start = out.back().start;
      out.back() = r;
    } else {
      out.push_back(r);
    }
  }
  std::vector<OS_TE_RUN> merged;
  merged.reserve(out.size());
  for (const OS_TE_RUN& r : out)
    if (merged.empty() || !_SAME(merged.back().style, r.style)) merged.push_back(r);
  te->runs = std::move(merged);
}

// ---- layout ----

// Lays out the line starting at start: its end (the next line's start), height and ascent.
std::int32_t _LINE_END(const OS_TEXTEDIT* te, std::int32_t start, std::int16_t* height, std::int16_t* ascent) {
  const std::int32_t len = _LEN(te);
  const std::int32_t width = std::max(0, te->dest.right - te->dest.left);
  std::size_t run = _RUN_AT(te, start);
  std::int16_t h = 0, a = 0;
  auto take = [&](const Metrics& m) {
    h = std::max(h, m.height);
    a = std::max(a, m.ascent);
  };
  // The empty line after a final break, or the line of an empty text. It takes its height from the
  // character before it, so the caret has a size there.
  if (start >= len) {
    take(_METRICS(te, _STYLE_OF_CHAR(te, start - 1)));
    *height = h;
    *ascent = a;
    return len;
  }
  const Metrics* m = &_METRICS(te, te->runs[run].style);
  take(*m);
  // The run is looked up again where the next one starts, not for each character.
  std::int32_t next = run + 1 < te->runs.size() ? te->runs[run + 1].start : len;
  std::int32_t w = 0, lastSpace = -1, end = len;
  const auto* text = reinterpret_cast<const std::uint8_t*>(te->text.data());
  for (std::int32_t i = start; i < len; ++i) {
    if (i >= next) {
      ++run;
      next = run + 1 < te->runs.size() ? te->runs[run + 1].start : len;
      m = &_METRICS(te, te->runs[run].style);
    }
    const std::uint8_t c = text[i];
    if (_IS_BREAK(c)) {
      // The break belongs to the line it ends, and its style counts for the height even when the
      // line holds nothing else.
      take(*m);
      end = i + 1;
      break;
    }
    const std::int32_t cw = m->widths[c];
    // A space never starts a wrap but may hang over the right edge; the character after it wraps
    // instead.
    if (c == ' ') {
      lastSpace = i;
    } else if (w + cw > width && i > start) {
      // With 10-pixel characters in a width of 30, "ab cd" runs over at c and ends after the
      // space, at 3. A word with no space before it on the line is split where it runs over. The
      // test for i > start puts at least one character on a line, so layout always moves on.
      end = lastSpace >= start ? lastSpace + 1 : i;
      break;
    }
    take(*m);
    w += cw;
  }
  *height = h;
  *ascent = a;
  return end;
}

bool _ENDS_IN_BREAK(const OS_TEXTEDIT* te) {
  return !te->text.empty() && _IS_BREAK(std::uint8_t(te->text.back()));
}

// Lays out lines from `first` on. With an edit at `at` that removed `removed` and inserted
// `inserted` bytes, the old lines (already cut to `first`) end in `old`; layout stops where a new
// line starts where an old one did after the edit, and the rest of the old lines follow, moved.
// Answers the index of the last line laid out anew.
std::size_t _LAYOUT(OS_TEXTEDIT* te, std::size_t first, const std::vector<OS_TE_LINE>* old, std::int32_t at,
                    std::int32_t removed, std::int32_t inserted) {
  const std::int32_t len = _LEN(te);
  // Read before the resize below, which drops this line along with those after it. With no lines
  // yet, layout starts at 0.
  std::int32_t start = first < te->lines.size() ? te->lines[first].start : 0;
  std::int32_t top = first < te->lines.size() ? te->lines[first].top : 0;
  te->lines.resize(first);
  std::size_t oldIndex = 0;
  const std::int32_t delta = inserted - removed;
  for (;;) {
    // At least one line must be laid out anew, and the new line must start behind the inserted
    // text, before an old one can be taken over.
    if (old && te->lines.size() > first && start >= at + inserted) {
      // an old line that began here, past the edit: the rest is unchanged
      while (oldIndex < old->size() && (*old)[oldIndex].start + delta < start) ++oldIndex;
      // After inserting 3 bytes at 4, the old line at 20 matches a new one at 23. From there on
      // text, runs and width are what they were, so the remaining lines would come out the same.
      if (oldIndex < old->size() && (*old)[oldIndex].start >= at + removed && (*old)[oldIndex].start + delta == start) {
        const std::size_t last = te->lines.size() - 1;
        // The lines above may have grown or shrunk, so the copied ones move by the same distance.
        const std::int32_t shift = top - (*old)[oldIndex].top;
        for (std::size_t i = oldIndex; i < old->size(); ++i) {
          OS_TE_LINE l = (*old)[i];
          l.start += delta;
          l.top += shift;
          te->lines.push_back(l);
        }
        return last;
      }
    }
    OS_TE_LINE line{start, top, 0, 0};
    const std::int32_t end = _LINE_END(te, start, &line.height, &line.ascent);
    te->lines.push_back(line);
    top += line.height;
    if (end >= len) {
      // Text that ends in a break gets one more, empty line for the caret. The test for start <
      // len avoids a second one when layout began on that empty line.
      if (len > 0 && start < len && _ENDS_IN_BREAK(te)) {
        OS_TE_LINE empty{len, top, 0, 0};
        _LINE_END(te, len, &empty.height, &empty.ascent);
        te->lines.push_back(empty);
      }
      return te->lines.size() - 1;
    }
    start = end;
  }
}

std::size_t _LINE_OF(const OS_TEXTEDIT* te, std::int32_t offset) {
  auto it = std::upper_bound(te->lines.begin(), te->lines.end(), offset,
                             [](std::int32_t o, const OS_TE_LINE& l) { return o < l.start; });
  return it == te->lines.begin() ? 0 : std::size_t(it - te->lines.begin() - 1);
}

// The stop includes the line's own break or trailing spaces.
std::int32_t _LINE_STOP(const OS_TEXTEDIT* te, std::size_t line) {
  return line + 1 < te->lines.size() ? te->lines[line + 1].start : _LEN(te);
}

// The x of an offset within its line, from the destination's left.
std::int32_t _X_IN_LINE(const OS_TEXTEDIT* te, std::size_t line, std::int32_t offset) {
  const auto* text = reinterpret_cast<const std::uint8_t*>(te->text.data());
  std::int32_t x = 0;
  std::int32_t i = te->lines[line].start;
  offset = std::min(offset, _LEN(te));
  // Goes from run to run, so the metrics are looked up once for each.
  while (i < offset) {
    const std::size_t run = _RUN_AT(te, i);
    const std::int32_t stop = std::min(offset, run + 1 < te->runs.size() ? te->runs[run + 1].start : _LEN(te));
    const Metrics& m = _METRICS(te, te->runs[run].style);
    for (; i < stop; ++i) x += m.widths[text[i]];
  }
  return x;
}

// ---- drawing ----

struct PortState {
  // Stays null when _BEGIN refuses to draw, and _END then does nothing.
  OS_SURFACE* port = nullptr;
  OS_RGB fore{};
  OS_RECT clip{};
  OS_POINT pen{};
  std::int16_t font = 0;
  std::uint16_t face = 0, size = 0;
};

// Drawing needs a current port and, when a check was set, its consent. Without them the record is
// still edited and just not shown.
bool _DRAWABLE(const OS_TEXTEDIT* te) {
  return OS_SURF_GET_PORT() && (!te->canDraw || te->canDraw(te->refcon));
}

// Rectangles that do not meet give one with crossed edges, which _EMPTY recognises.
OS_RECT _MEET(OS_RECT a, OS_RECT b) {
  return {std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
}
bool _EMPTY(const OS_RECT& r) { return r.bottom <= r.top || r.right <= r.left; }

OS_RECT _CLAMPED(std::int32_t top, std::int32_t left, std::int32_t bottom, std::int32_t right) {
  // Positions are worked out in 32 bits and clamped here, so text far outside the view cannot wrap
  // round to a visible coordinate.
  auto c = [](std::int32_t v) { return std::int16_t(std::clamp(v, -32767, 32767)); };
  return {c(top), c(left), c(bottom), c(right)};
}

// Clips the port to the view (and to within), inside the port's own clip; false when nothing shows.
bool _BEGIN(const OS_TEXTEDIT* te, OS_RECT within, PortState* st) {
  if (!_DRAWABLE(te)) return false;
  OS_SURFACE* p = OS_SURF_GET_PORT();
  // Saved before anything is changed, for _END to put back.
  st->port = p;
  st->fore = p->fore;
  st->clip = p->clip;
  st->pen = p->pen;
  st->font = p->textFont;
  st->face = p->textFace;
  st->size = p->textSize;
  OS_RECT r = _MEET(te->view, within);
  // Four zeros stand for a port without a clip, as in _END.
  if (p->clip.top || p->clip.left || p->clip.bottom || p->clip.right) r = _MEET(r, p->clip);
  r = _MEET(r, OS_RECT{0, 0, p->height, p->width});
  // Nothing has been changed up to here, so callers leave without calling _END.
  if (_EMPTY(r)) return false;
  OS_SURF_SET_CLIP(p, &r);
  return true;
}

void _END(const PortState& st) {
  OS_SURFACE* p = st.port;
  if (!p) return;
  if (p->fore.red != st.fore.red || p->fore.green != st.fore.green || p->fore.blue != st.fore.blue)
    OS_SURF_SET_FORE(p, st.fore);
  // A port that had no clip gets none again, rather than an empty rectangle.
  const bool none = !(st.clip.top || st.clip.left || st.clip.bottom || st.clip.right);
  OS_SURF_SET_CLIP(p, none ? nullptr : &st.clip);
  p->pen = st.pen;
  p->textFont = st.font;
  p->textFace = st.face;
  p->textSize = st.size;
}

// Where a line's highlight ends: at the view's right edge when the selection goes on past the line.
std::int32_t _HILITE_RIGHT(const OS_TEXTEDIT* te, std::size_t line, std::int32_t b) {
  // The highlight then shows that the break, or the space at the wrap, is selected too.
  if (te->selEnd >= _LINE_STOP(te, line) && line + 1 < te->lines.size()) return te->view.right;
  return te->dest.left + _X_IN_LINE(te, line, b);
}

OS_RECT _CARET_RECT(const OS_TEXTEDIT* te) {
  const std::size_t line = _LINE_OF(te, te->selEnd);
  const OS_TE_LINE& l = te->lines[line];
  // The caret is one pixel wide and as high as its line, so it varies with the styles on that
  // line.
  const std::int32_t x = te->dest.left + _X_IN_LINE(te, line, te->selEnd);
  const std::int32_t y = te->dest.top + l.top;
  return _CLAMPED(y, x, y + l.height, x + 1);
}

void _DRAW_LINE(const OS_TEXTEDIT* te, OS_SURFACE* p, std::size_t line) {
  const OS_TE_LINE& l = te->lines[line];
  const std::int32_t y = te->dest.top + l.top;
  const OS_RECT row = _CLAMPED(y, te->view.left, y + l.height, te->view.right);
  // The row is cleared first and the highlight or caret inverted last. Inverting over an old
  // picture would switch an existing highlight off.
  OS_SURF_ERASE_RECT(p, row);
  const std::int32_t stop = _LINE_STOP(te, line);
  const auto* text = reinterpret_cast<const std::uint8_t*>(te->text.data());
  std::int32_t x = te->dest.left;
  for (std::int32_t i = l.start; i < stop;) {
    const std::size_t run = _RUN_AT(te, i);
    const OS_TE_STYLE& s = te->runs[run].style;
    const std::int32_t runStop = std::min(stop, run + 1 < te->runs.size() ? te->runs[run + 1].start : _LEN(te));
    const Metrics& m = _METRICS(te, s);
    OS_SURF_SET_FORE(p, s.colour);
    p->textFont = s.font;
    p->textFace = s.face & 3;
    p->textSize = s.size;
    // Draws a stretch of printable bytes in one call, then steps over control characters, which
    // take up their width but are not drawn. Thus x comes from the same widths as the caret and
    // the line breaks, not from the port's pen.
    while (i < runStop) {
      std::int32_t j = i;
      std::int32_t w = 0;
      while (j < runStop && text[j] >= 32) w += m.widths[text[j++]];
      // Stretches wholly left or right of the port are not drawn, but their width still counts.
      if (j > i && x < p->width && x + w > 0) {
        p->pen = {std::int16_t(std::clamp(y + l.ascent, -32767, 32767)), std::int16_t(std::clamp(x, -32767, 32767))};
        OS_TEXT_DRAW(p, text + i, std::size_t(j - i));
      }
      x += w;
      for (; j < runStop && text[j] < 32; ++j) x += m.widths[text[j]];
      i = j;
    }
  }
  // An inactive record shows neither highlight nor caret.
  if (!te->active) return;
  if (te->selEnd > te->selStart) {
    // Cuts the selection down to this line; where nothing is left, no highlight is drawn.
    const std::int32_t a = std::max(te->selStart, l.start), b = std::min(te->selEnd, stop);
    if (a < b) {
      const std::int32_t xa = te->dest.left + _X_IN_LINE(te, line, a);
      const std::int32_t xb = _HILITE_RIGHT(te, line, b);
      OS_SURF_INVERT_RECT(p, _CLAMPED(y, xa, y + l.height, xb));
    }
  } else if (te->caretShown && _LINE_OF(te, te->selEnd) == line) {
    OS_SURF_INVERT_RECT(p, _CARET_RECT(te));
  }
}

// Draws lines first..last that show; with eraseBelow, also the view below the last line.
void _DRAW_LINES(const OS_TEXTEDIT* te, std::size_t first, std::size_t last, bool eraseBelow, OS_RECT within) {
  PortState st;
  if (!_BEGIN(te, within, &st)) return;
  OS_SURFACE* p = st.port;
  const OS_RECT clip = p->clip;
  for (std::size_t i = first; i <= last && i < te->lines.size(); ++i) {
    const std::int32_t y = te->dest.top + te->lines[i].top;
    // Lines are in order from top to bottom, so the first one below the clip ends the search.
    if (y >= clip.bottom) break;
    if (y + te->lines[i].height <= clip.top) continue;
    _DRAW_LINE(te, p, i);
  }
  if (eraseBelow) {
    // Clears what a longer text left behind. The clip limits this to the part being drawn.
    const std::int32_t bottom = te->dest.top + OS_TE_TOTAL_HEIGHT(te);
    if (bottom < te->view.bottom) OS_SURF_ERASE_RECT(p, _CLAMPED(bottom, te->view.left, te->view.bottom, te->view.right));
  }
  _END(st);
}

// _LAYOUT leaves at least one line even for empty text, so size() - 1 cannot wrap.
void _DRAW_ALL(const OS_TEXTEDIT* te) { _DRAW_LINES(te, 0, te->lines.size() - 1, true, te->view); }

void _DRAW_RANGE(const OS_TEXTEDIT* te, std::int32_t a, std::int32_t b) {
  _DRAW_LINES(te, _LINE_OF(te, std::min(a, b)), _LINE_OF(te, std::max(a, b)), false, te->view);
}

// Scrolls the caret into the view (auto-view); true when it moved the text.
bool _SHOW_CARET(OS_TEXTEDIT* te) {
  if (!te->autoView) return false;
  const OS_TE_LINE& l = te->lines[_LINE_OF(te, te->selEnd)];
  const std::int32_t y0 = te->dest.top + l.top, y1 = y0 + l.height;
  std::int32_t dv = 0;
  // With a view from 0 to 100 and the caret's line from 110 to 122, the text moves by -22. If the
  // line's top would then be above the view, as with a line taller than the view, the top wins.
  if (y1 > te->view.bottom) dv = te->view.bottom - y1;
  if (y0 + dv < te->view.top) dv = te->view.top - y0;
  if (!dv) return false;
  // Moves the destination alone; the callers redraw everything when this answers true.
  te->dest.top = std::int16_t(std::clamp<std::int32_t>(te->dest.top + dv, -32767, 32767));
  te->dest.bottom = std::int16_t(std::clamp<std::int32_t>(te->dest.bottom + dv, -32767, 32767));
  return true;
}

void _CARET_ON(OS_TEXTEDIT* te) {
  // Starts a new blink period, so the caret stays visible while the user types or moves it.
  te->caretShown = true;
  te->caretTick = OS_CLOCK_TICKS();
}

// ---- editing ----

// Replaces [at, at + removed) with text in the given runs (starts relative to the text) and
// lays out anew what changed; the selection becomes the caret after the new text.
void _REPLACE(OS_TEXTEDIT* te, std::int32_t at, std::int32_t removed, const std::uint8_t* text, std::int32_t length,
              const std::vector<OS_TE_RUN>& runs, bool draw) {
  const std::int32_t oldLen = _LEN(te);
  // Starts one line early, because an edit can change where the line before wraps: a shortened
  // word may now fit up there.
  const std::size_t firstLine = _LINE_OF(te, at) > 0 ? _LINE_OF(te, at) - 1 : 0;
  // Must be read before the lines change, as it decides below how much to redraw.
  const std::int32_t oldHeight = OS_TE_TOTAL_HEIGHT(te);
  // runs: cut the removed bytes, then put the new runs in
  if (removed > 0) {
    // Runs behind the removed bytes move back, and runs starting inside them collapse onto at.
    // Removing 3 to 9 from runs 0 A, 4 B, 8 C leaves 0 A, 3 B, 3 C, and _NORMALISE keeps C, the
    // style of the text that follows.
    for (OS_TE_RUN& r : te->runs) {
      if (r.start >= at + removed) r.start -= removed;
      else if (r.start > at) r.start = at;
    }
    te->text.erase(std::size_t(at), std::size_t(removed));
    _NORMALISE(te);
  }
  if (length > 0) {
    std::vector<OS_TE_RUN> out;
    out.reserve(te->runs.size() + runs.size() + 1);
    // The style in force at the insertion point, which takes over again behind the new text.
    // Putting 3 bytes of B at 4 into one run of A gives 0 A, 4 B, 7 A.
    const OS_TE_STYLE cont = te->runs[_RUN_AT(te, at)].style;
    for (const OS_TE_RUN& r : te->runs)
      if (r.start < at) out.push_back(r);
    for (const OS_TE_RUN& r : runs) out.push_back({at + r.start, r.style});
    // When the insertion is at the very end this run covers nothing, and _NORMALISE drops it.
    out.push_back({at + length, cont});
    for (const OS_TE_RUN& r : te->runs)
      if (r.start > at) out.push_back({r.start + length, r.style});
    te->text.insert(std::size_t(at), reinterpret_cast<const char*>(text), std::size_t(length));
    te->runs = std::move(out);
    _NORMALISE(te);
  }
  // lines
  std::vector<OS_TE_LINE> old;
  const bool incremental = oldLen > 0 && firstLine + 1 < te->lines.size();
  // _LAYOUT cuts the line list, so the lines it may take over are copied out first.
  if (incremental) old.assign(te->lines.begin() + std::ptrdiff_t(firstLine) + 1, te->lines.end());
  const std::size_t last = _LAYOUT(te, firstLine, incremental ? &old : nullptr, at, removed, length);
  te->selStart = te->selEnd = te->anchor = at + length;
  te->hasNullStyle = false;
  _CARET_ON(te);
  if (!draw) return;
  // Once the text has scrolled every visible line is in a new place, so redrawing the changed ones
  // is not enough.
  if (_SHOW_CARET(te)) {
    _DRAW_ALL(te);
    return;
  }
  // With the height unchanged and old lines taken over, the rest of the picture still holds and
  // only the lines laid out anew are drawn. Otherwise drawing goes on to the last line and clears
  // below it.
  const bool moved = OS_TE_TOTAL_HEIGHT(te) != oldHeight || last + 1 >= te->lines.size();
  _DRAW_LINES(te, firstLine, moved ? te->lines.size() - 1 : last, moved, te->view);
}

// Runs from outside must begin at 0, not go backwards, start inside the text and have sizes from 1
// to 1024. Equal starts pass, and _NORMALISE settles them.
bool _RUNS_VALID(const std::vector<OS_TE_RUN>& runs, std::size_t length) {
  if (runs.empty() || runs[0].start != 0) return false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].style.size < 1 || runs[i].style.size > 1024) return false;
    if (i && runs[i].start < runs[i - 1].start) return false;
    if (i && std::size_t(runs[i].start) >= length) return false;
  }
  return true;
}

// The high byte goes first whatever the machine's byte order: 0x1234 is stored as 12 34.
void _PUT_BE16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
std::uint16_t _BE16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// Accepts the ends in either order and beyond the text. The anchor is left to the callers, because
// a drag needs it to stay where it is.
void _SET_SELECT(OS_TEXTEDIT* te, std::int32_t start, std::int32_t end, bool draw) {
  const std::int32_t len = _LEN(te);
  start = std::clamp(start, 0, len);
  end = std::clamp(end, 0, len);
  if (start > end) std::swap(start, end);
  const std::int32_t oldStart = te->selStart, oldEnd = te->selEnd;
  te->selStart = start;
  te->selEnd = end;
  // A style chosen for typing holds at one caret position and is dropped when the selection really
  // changes.
  if (start != oldStart || end != oldEnd) te->hasNullStyle = false;
  _CARET_ON(te);
  if (!draw) return;
  if (_SHOW_CARET(te)) {
    _DRAW_ALL(te);
    return;
  }
  if (!te->active) return;
  // The old range is redrawn to take its highlight or caret away, the new one to show it. A line
  // in both is cleared each time, so drawing it twice does no harm.
  _DRAW_RANGE(te, oldStart, oldEnd);
  _DRAW_RANGE(te, start, end);
}

}  // namespace

// ---- records ----

OS_TEXTEDIT* OS_TE_NEW(OS_RECT dest, OS_RECT view, OS_TE_STYLE style) {
  OS_TEXTEDIT* te = new (std::nothrow) OS_TEXTEDIT{};
  if (!te) return nullptr;
  te->cache = new (std::nothrow) OS_TE_CACHE{};
  if (!te->cache) {
    delete te;
    return nullptr;
  }
  // A size of 0 would give text no usable height, so it is replaced by 12.
  if (style.size == 0) style.size = 12;
  te->dest = dest;
  te->view = view;
  // Layout reads the first run, so it must be there before OS_TE_CAL_TEXT, which in turn makes the
  // first line. Later code counts on at least one of each.
  te->runs.push_back({0, style});
  te->caretTicks = kCARET_TICKS;
  te->autoView = false;
  OS_TE_CAL_TEXT(te);
  return te;
}

void OS_TE_DISPOSE(OS_TEXTEDIT* te) {
  if (!te) return;
  delete te->cache;
  delete te;
}

void OS_TE_SET_DRAW_CHECK(OS_TEXTEDIT* te, OS_TE_CAN_DRAW check, void* refcon) {
  if (!te) return;
  te->canDraw = check;
  te->refcon = refcon;
}

void OS_TE_ACTIVATE(OS_TEXTEDIT* te) {
  if (!te || te->active) return;
  // Set before drawing, because _DRAW_LINE looks at it to decide whether the selection shows.
  te->active = true;
  _CARET_ON(te);
  _DRAW_RANGE(te, te->selStart, te->selEnd);
}

void OS_TE_DEACTIVATE(OS_TEXTEDIT* te) {
  if (!te || !te->active) return;
  // Redrawing with active already false is what removes the highlight or caret.
  te->active = false;
  _DRAW_RANGE(te, te->selStart, te->selEnd);
}

void OS_TE_AUTO_VIEW(OS_TEXTEDIT* te, bool on) {
  if (te) te->autoView = on;
}

// ---- text ----

void OS_TE_SET_TEXT(OS_TEXTEDIT* te, const std::uint8_t* text, std::size_t length) {
  if (!te) return;
  if (!text) length = 0;
  length = std::min<std::size_t>(length, 0x7FFFFFFF);
  // The whole new text takes the style of the old first run. It is copied because assign replaces
  // the runs it comes from.
  const OS_TE_STYLE first = te->runs[0].style;
  if (text) te->text.assign(reinterpret_cast<const char*>(text), length);
  else te->text.clear();
  te->runs.assign(1, {0, first});
  // The caret goes behind the text. Nothing is drawn here, so the caller has to update the view.
  te->selStart = te->selEnd = te->anchor = std::int32_t(length);
  te->hasNullStyle = false;
  OS_TE_CAL_TEXT(te);
}

void OS_TE_INSERT(OS_TEXTEDIT* te, const std::uint8_t* text, std::size_t length) {
  if (!te || !text || !length || length > std::size_t(0x7FFFFFFF - _LEN(te))) return;
  // Kept because _REPLACE turns the selection into a caret. Afterwards both ends are moved by the
  // inserted length: inserting 3 bytes before a selection of 5 to 9 leaves 8 to 12, the same
  // characters.
  const std::int32_t start = te->selStart, end = te->selEnd;
  // Without a pending style the text takes after the character before the selection, not the first
  // selected one as typing does.
  const OS_TE_STYLE style = te->hasNullStyle ? te->nullStyle : _STYLE_OF_CHAR(te, start - 1);
  _REPLACE(te, start, 0, text, std::int32_t(length), {{0, style}}, true);
  te->selStart = start + std::int32_t(length);
  te->selEnd = te->anchor = end + std::int32_t(length);
}

void OS_TE_DELETE(OS_TEXTEDIT* te) {
  if (!te || te->selEnd <= te->selStart) return;
  _REPLACE(te, te->selStart, te->selEnd - te->selStart, nullptr, 0, {}, true);
}

bool OS_TE_INSERT_STYLED(OS_TEXTEDIT* te, const std::uint8_t* text, std::size_t length,
                         const std::vector<OS_TE_RUN>& runs) {
  if (!te || !text || !length || length > std::size_t(0x7FFFFFFF - _LEN(te)) || !_RUNS_VALID(runs, length))
    return false;
  // Goes in at the selection's start and removes nothing; the selection becomes a caret behind the
  // new text.
  _REPLACE(te, te->selStart, 0, text, std::int32_t(length), runs, true);
  return true;
}

// ---- selection, keys, clicks ----

void OS_TE_SET_SELECT(OS_TEXTEDIT* te, std::int32_t start, std::int32_t end) {
  if (!te) return;
  _SET_SELECT(te, start, end, true);
  te->anchor = te->selStart;
}

void OS_TE_KEY(OS_TEXTEDIT* te, std::uint16_t key) {
  if (!te) return;
  const std::int32_t len = _LEN(te);
  const bool range = te->selEnd > te->selStart;
  // Callers may pass -1 or one past the end, since _SET_SELECT clamps the value.
  auto caret = [&](std::int32_t to) {
    _SET_SELECT(te, to, to, true);
    te->anchor = te->selStart;
  };
  switch (key) {
    case 8:
      // A selection is deleted as a whole. Without one, key 8 takes the character before the caret
      // and key 6 the one after it; at the text's ends nothing happens.
      if (range) _REPLACE(te, te->selStart, te->selEnd - te->selStart, nullptr, 0, {}, true);
      else if (te->selStart > 0) _REPLACE(te, te->selStart - 1, 1, nullptr, 0, {}, true);
      return;
    case 6:
      if (range) _REPLACE(te, te->selStart, te->selEnd - te->selStart, nullptr, 0, {}, true);
      else if (te->selEnd < len) _REPLACE(te, te->selEnd, 1, nullptr, 0, {}, true);
      return;
    // Keys 28 and 29 first collapse a selection to its start or end, and move by one character
    // when there is none.
    case 28: return caret(range ? te->selStart : te->selStart - 1);
    case 29: return caret(range ? te->selEnd : te->selEnd + 1);
    case 30:
    case 31: {
      const std::size_t line = _LINE_OF(te, te->selEnd);
      // Going up from the first line leads to the start of the text, and going down from the last
      // line to its end.
      if (key == 30 && line == 0) return caret(0);
      if (key == 31 && line + 1 >= te->lines.size()) return caret(len);
      const std::size_t to = key == 30 ? line - 1 : line + 1;
      // Aims at the caret's x on the neighbouring line. No column is remembered, so passing
      // through a short line can shift the caret to the left for good.
      const OS_POINT p{std::int16_t(te->dest.top + te->lines[to].top),
                       std::int16_t(te->dest.left + _X_IN_LINE(te, line, te->selEnd))};
      return caret(OS_TE_OFFSET_AT(te, p));
    }
    default: break;
  }
  // Tab and return are the only control characters accepted as text; 127 and codes above a byte
  // are ignored.
  if (key > 255 || (key < 32 && key != 9 && key != 13) || key == 127 || len >= 0x7FFFFFFF) return;
  const std::uint8_t c = std::uint8_t(key);
  _REPLACE(te, te->selStart, te->selEnd - te->selStart, &c, 1, {{0, _INSERT_STYLE(te)}}, true);
}

std::int32_t OS_TE_OFFSET_AT(const OS_TEXTEDIT* te, OS_POINT where) {
  if (!te) return 0;
  const std::int32_t y = where.v - te->dest.top;
  // A point above the text counts as the first line and one below it as the last.
  std::size_t line = 0;
  while (line + 1 < te->lines.size() && y >= te->lines[line + 1].top) ++line;
  const std::int32_t start = te->lines[line].start;
  std::int32_t stop = _LINE_STOP(te, line);
  const auto* text = reinterpret_cast<const std::uint8_t*>(te->text.data());
  // Leaves out the break or space that ends the line. Its far side is already the next line's
  // start, so a click right of the text would otherwise put the caret one line down.
  if (stop > start && line + 1 < te->lines.size() && (_IS_BREAK(text[stop - 1]) || text[stop - 1] == ' ')) --stop;
  std::int32_t x = te->dest.left;
  for (std::int32_t i = start; i < stop; ++i) {
    const std::int32_t w = _METRICS(te, te->runs[_RUN_AT(te, i)].style).widths[text[i]];
    // The left half of a character gives the offset before it, the right half the one after. A
    // width of 7 splits at 4.
    if (where.h < x + (w + 1) / 2) return i;
    x += w;
  }
  return stop;
}

OS_POINT OS_TE_POINT_AT(const OS_TEXTEDIT* te, std::int32_t offset) {
  if (!te) return {0, 0};
  offset = std::clamp(offset, 0, _LEN(te));
  const std::size_t line = _LINE_OF(te, offset);
  return {std::int16_t(std::clamp(te->dest.top + te->lines[line].top, -32767, 32767)),
          std::int16_t(std::clamp(te->dest.left + _X_IN_LINE(te, line, offset), -32767, 32767))};
}

void OS_TE_CLICK(OS_TEXTEDIT* te, OS_POINT where, bool extend, OS_TE_MOUSE mouse, void* refcon) {
  if (!te) return;
  std::int32_t at = OS_TE_OFFSET_AT(te, where);
  if (extend) {
    // The anchor can be left outside the selection by other edits; it must be one of its points
    // before the selection is extended.
    if (te->anchor < te->selStart || te->anchor > te->selEnd) te->anchor = te->selStart;
    // The end away from the click stays put: from a selection of 5 to 9, a click at 2 gives 2 to 9
    // and a click at 12 gives 5 to 12. A click inside keeps the anchor it has.
    if (at < te->selStart) te->anchor = te->selEnd;
    else if (at > te->selEnd) te->anchor = te->selStart;
  } else {
    te->anchor = at;
  }
  const std::int32_t anchor = te->anchor;
  _SET_SELECT(te, anchor, at, true);
  if (!mouse) return;
  OS_POINT p{};
  bool down = true;
  // The callback gives the position and whether the button is still down. The position of the last
  // call, which answers false, counts too.
  while (down) {
    down = mouse(refcon, &p);
    const std::int32_t now = OS_TE_OFFSET_AT(te, p);
    // Redraws when the offset changes, not on every movement. The fixed anchor lets the drag cross
    // to its other side.
    if (now != at) {
      at = now;
      _SET_SELECT(te, anchor, at, true);
    }
  }
  te->anchor = anchor;
}

bool OS_TE_HILITE_REGION(const OS_TEXTEDIT* te, OS_REGION* out) {
  if (!te || !out || te->selEnd <= te->selStart) return false;
  out->rects.clear();
  const std::size_t first = _LINE_OF(te, te->selStart), last = _LINE_OF(te, te->selEnd);
  for (std::size_t i = first; i <= last && i < te->lines.size(); ++i) {
    const std::int32_t stop = _LINE_STOP(te, i);
    const std::int32_t a = std::max(te->selStart, te->lines[i].start), b = std::min(te->selEnd, stop);
    // Happens on the last line when the selection ends exactly where that line starts.
    if (a >= b) continue;
    const std::int32_t y = te->dest.top + te->lines[i].top;
    const std::int32_t xa = te->dest.left + _X_IN_LINE(te, i, a);
    const std::int32_t xb = _HILITE_RIGHT(te, i, b);
    // Parts outside the view are cut away. If nothing is left on any line the answer is false,
    // although there is a selection.
    const OS_RECT r = _MEET(_CLAMPED(y, xa, y + te->lines[i].height, xb), te->view);
    if (!_EMPTY(r)) out->rects.push_back(r);
  }
  if (out->rects.empty()) return false;
  out->bounds = out->rects[0];
  for (const OS_RECT& r : out->rects) {
    out->bounds.top = std::min(out->bounds.top, r.top);
    out->bounds.left = std::min(out->bounds.left, r.left);
    out->bounds.bottom = std::max(out->bounds.bottom, r.bottom);
    out->bounds.right = std::max(out->bounds.right, r.right);
  }
  return true;
}

// ---- clipboard ----

void OS_TE_COPY(OS_TEXTEDIT* te) {
  if (!te || te->selEnd <= te->selStart) return;
  // Clears first, so no flavour of an earlier copy stays next to the new text.
  OS_CLIP_CLEAR();
  OS_CLIP_PUT(kTEXT, te->text.data() + te->selStart, std::size_t(te->selEnd - te->selStart));
  // Starts in the scrap are relative to the copied text, so both flavours must cover the same
  // range.
  const std::vector<std::uint8_t> scrap = OS_TE_STYLE_SCRAP(te, te->selStart, te->selEnd);
  OS_CLIP_PUT(kSTYL, scrap.data(), scrap.size());
}

void OS_TE_CUT(OS_TEXTEDIT* te) {
  if (!te || te->selEnd <= te->selStart) return;
  // The copy must come first, as deleting removes both the text and the styles it reads.
  OS_TE_COPY(te);
  OS_TE_DELETE(te);
}

namespace {

void _PASTE(OS_TEXTEDIT* te, bool styled) {
  std::vector<std::uint8_t> text;
  // Without text on the clipboard, or with too much of it, the selection is left as it is.
  if (!OS_CLIP_GET(kTEXT, &text) || text.size() > std::size_t(0x7FFFFFFF - _LEN(te))) return;
  std::vector<OS_TE_RUN> runs;
  std::vector<std::uint8_t> scrap;
  // Plain pasting, a missing scrap and a scrap that does not fit the text all end in one run of
  // the typing style, so unusable styles do not lose the text.
  if (!styled || !OS_CLIP_GET(kSTYL, &scrap) ||
      !OS_TE_READ_STYLE_SCRAP(scrap.data(), scrap.size(), text.size(), &runs))
    runs.assign(1, {0, _INSERT_STYLE(te)});
  _REPLACE(te, te->selStart, te->selEnd - te->selStart, text.data(), std::int32_t(text.size()), runs, true);
}

}  // namespace

void OS_TE_PASTE(OS_TEXTEDIT* te) {
  if (te) _PASTE(te, false);
}

void OS_TE_STYLE_PASTE(OS_TEXTEDIT* te) {
  if (te) _PASTE(te, true);
}

// ---- styles ----

void OS_TE_SET_STYLE(OS_TEXTEDIT* te, std::int32_t start, std::int32_t end, std::uint16_t mode, const OS_TE_STYLE* style,
                     bool redraw) {
  if (!te || !style) return;
  auto apply = [&](OS_TE_STYLE& s) {
    if (mode & kOS_TE_FONT) s.font = style->font;
    if (mode & kOS_TE_FACE) s.face = style->face;
    // A size outside 1 to 1024 is ignored while the other chosen fields still apply.
    if ((mode & kOS_TE_SIZE) && style->size >= 1 && style->size <= 1024) s.size = style->size;
    if (mode & kOS_TE_COLOUR) s.colour = style->colour;
  };
  const std::int32_t a = std::clamp(std::min(start, end), 0, _LEN(te)), b = std::clamp(std::max(start, end), 0, _LEN(te));
  // An empty range has no characters to restyle. In empty text it changes the base style, at the
  // caret it sets the style for the next typing, and elsewhere it does nothing.
  if (a == b) {
    if (te->text.empty()) {
      apply(te->runs[0].style);
      te->hasNullStyle = false;
      OS_TE_CAL_TEXT(te);
      if (redraw) _DRAW_ALL(te);
    } else if (a == te->selStart && a == te->selEnd) {
      te->nullStyle = _INSERT_STYLE(te);
      apply(te->nullStyle);
      te->hasNullStyle = true;
    }
    return;
  }
  // split the runs at a and b, then restyle those inside
  std::vector<OS_TE_RUN> out;
  out.reserve(te->runs.size() + 2);
  // Read before the runs are rebuilt: atA is what gets restyled from a on, and atB is what must
  // come back at b.
  const OS_TE_STYLE atA = te->runs[_RUN_AT(te, a)].style, atB = te->runs[_RUN_AT(te, b)].style;
  for (const OS_TE_RUN& r : te->runs)
    if (r.start < a) out.push_back(r);
  out.push_back({a, atA});
  for (const OS_TE_RUN& r : te->runs)
    if (r.start > a && r.start < b) out.push_back(r);
  // Restyling 3 to 6 in one run of A makes runs at 0, 3 and 6, of which the middle one changes.
  // When b is the end of the text, _NORMALISE drops this last run.
  out.push_back({b, atB});
  for (const OS_TE_RUN& r : te->runs)
    if (r.start > b) out.push_back(r);
  for (OS_TE_RUN& r : out)
    if (r.start >= a && r.start < b) apply(r.style);
  te->runs = std::move(out);
  _NORMALISE(te);
  // New fonts or sizes can move any line break, so everything is laid out again, whether or not it
  // is redrawn.
  OS_TE_CAL_TEXT(te);
  if (redraw) _DRAW_ALL(te);
}

void OS_TE_GET_STYLE(const OS_TEXTEDIT* te, std::int32_t offset, OS_TE_STYLE* style, std::int16_t* lineHeight,
                     std::int16_t* ascent) {
  if (!te) return;
  // Past either end this gives the nearest character's style, so the outputs are filled for any
  // offset.
  const OS_TE_STYLE& s = _STYLE_OF_CHAR(te, offset);
  if (style) *style = s;
  const Metrics& m = _METRICS(te, s);
  if (lineHeight) *lineHeight = m.height;
  if (ascent) *ascent = m.ascent;
}

void OS_TE_STYLE_METRICS(const OS_TE_STYLE* style, std::int16_t* lineHeight, std::int16_t* ascent) {
  if (!style) return;
  int a = 0, d = 0, l = 0;
  OS_TEXT_METRICS(style->font, style->face & 3, style->size, &a, &d, &l);
  // The same limits as in _METRICS, so the answer agrees with real lines, but it needs no record.
  if (lineHeight) *lineHeight = std::int16_t(std::clamp(a + d + l, 1, 16000));
  if (ascent) *ascent = std::int16_t(std::clamp(a, 0, 16000));
}

std::vector<std::uint8_t> OS_TE_STYLE_SCRAP(const OS_TEXTEDIT* te, std::int32_t start, std::int32_t end) {
  std::vector<std::uint8_t> out;
  if (!te) return out;
  start = std::clamp(start, 0, _LEN(te));
  end = std::clamp(end, start, _LEN(te));
  const std::size_t first = _RUN_AT(te, start);
  // An empty range still yields one entry, the style at its start.
  std::size_t last = end > start ? _RUN_AT(te, end - 1) : first;
  // The count is stored in 16 bits, so at most 65535 runs are written and later ones are dropped.
  last = std::min<std::size_t>(last, first + 0xFFFE);
  _PUT_BE16(out, std::uint16_t(last - first + 1));
  for (std::size_t i = first; i <= last; ++i) {
    const OS_TE_RUN& r = te->runs[i];
    // A run that began before the range starts at 0 in the scrap: with a run at 2 and a range from
    // 5, max(2, 5) - 5 = 0.
    const std::int32_t rel = std::max(r.start, start) - start;
    const Metrics& m = _METRICS(te, r.style);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(std::uint32_t(rel) >> shift));
    _PUT_BE16(out, std::uint16_t(m.height));
    _PUT_BE16(out, std::uint16_t(m.ascent));
    _PUT_BE16(out, std::uint16_t(r.style.font));
    out.push_back(std::uint8_t(r.style.face));
    // Padding that puts the size at byte 12 of the entry, where the reader expects it.
    out.push_back(0);
    _PUT_BE16(out, r.style.size);
    _PUT_BE16(out, r.style.colour.red);
    _PUT_BE16(out, r.style.colour.green);
    _PUT_BE16(out, r.style.colour.blue);
  }
  return out;
}

bool OS_TE_READ_STYLE_SCRAP(const std::uint8_t* bytes, std::size_t size, std::size_t textLength,
                            std::vector<OS_TE_RUN>* runs) {
  if (!bytes || size < 2 || !runs) return false;
  const std::size_t count = _BE16(bytes);
  // Compared by division, so a large count cannot overflow, and before the reserve, so memory is
  // not taken for entries that are not there. Extra bytes at the end are accepted.
  if (count == 0 || (size - 2) / kSCRAP_ENTRY < count) return false;
  std::vector<OS_TE_RUN> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes + 2 + i * kSCRAP_ENTRY;
    const std::int32_t start = std::int32_t(std::uint32_t(e[0]) << 24 | std::uint32_t(e[1]) << 16 |
                                            std::uint32_t(e[2]) << 8 | e[3]);
    OS_TE_STYLE s{};
    // Bytes 4 to 7, the height and ascent, are skipped, as both are worked out again from the
    // style.
    s.font = std::int16_t(_BE16(e + 8));
    s.face = e[10];
    s.size = _BE16(e + 12);
    s.colour = {_BE16(e + 14), _BE16(e + 16), _BE16(e + 18)};
    if (start < 0 || (i == 0 && start != 0) || (i > 0 && std::size_t(start) >= textLength)) return false;
    out.push_back({start, s});
  }
  // The caller's runs are replaced after all checks have passed, so a refused scrap leaves them as
  // they were.
  if (!_RUNS_VALID(out, textLength)) return false;
  *runs = std::move(out);
  return true;
}

// ---- geometry and drawing ----

void OS_TE_CAL_TEXT(OS_TEXTEDIT* te) {
  if (!te) return;
  // An empty list makes _LAYOUT begin at the top of the text with nothing to take over.
  te->lines.clear();
  _LAYOUT(te, 0, nullptr, 0, 0, 0);
  // The text may have become shorter; a selection past its end would reach outside it.
  te->selStart = std::min(te->selStart, _LEN(te));
  te->selEnd = std::min(te->selEnd, _LEN(te));
}

void OS_TE_SET_RECTS(OS_TEXTEDIT* te, OS_RECT dest, OS_RECT view) {
  if (!te) return;
  // Neither lays out nor draws. A new width reaches the line breaks with the next layout, so
  // OS_TE_CAL_TEXT should follow.
  te->dest = dest;
  te->view = view;
}

std::int32_t OS_TE_HEIGHT(const OS_TEXTEDIT* te, std::int32_t from, std::int32_t to) {
  if (!te || te->lines.empty()) return 0;
  const std::int32_t n = std::int32_t(te->lines.size());
  from = std::clamp(from, 0, n - 1);
  to = std::clamp(to, 0, n - 1);
  if (to < from) return 0;
  return te->lines[std::size_t(to)].top + te->lines[std::size_t(to)].height - te->lines[std::size_t(from)].top;
}

std::int32_t OS_TE_TOTAL_HEIGHT(const OS_TEXTEDIT* te) {
  return te ? OS_TE_HEIGHT(te, 0, std::int32_t(te->lines.size()) - 1) : 0;
}

void OS_TE_SCROLL(OS_TEXTEDIT* te, std::int16_t dh, std::int16_t dv) {
  if (!te || (!dh && !dv)) return;
  // Positive distances move the text right and down. Line positions are relative to the
  // destination, so no new layout is needed.
  auto move = [](std::int16_t& v, std::int16_t d) { v = std::int16_t(std::clamp<std::int32_t>(v + d, -32767, 32767)); };
  move(te->dest.left, dh);
  move(te->dest.right, dh);
  move(te->dest.top, dv);
  move(te->dest.bottom, dv);
  _DRAW_ALL(te);
}

void OS_TE_UPDATE(OS_TEXTEDIT* te, OS_RECT rect) {
  if (!te) return;
  // Draws the lines that meet the rectangle and leaves the area below the text alone.
  _DRAW_LINES(te, 0, te->lines.size() - 1, false, rect);
}

void OS_TE_IDLE(OS_TEXTEDIT* te) {
  if (!te || !te->active || te->selEnd != te->selStart) return;
  const std::uint32_t now = OS_CLOCK_TICKS();
  // The difference is taken unsigned and read as signed, so blinking goes on correctly when the
  // tick counter wraps round to 0.
  if (std::int32_t(now - te->caretTick) < std::int32_t(te->caretTicks)) return;
  te->caretTick = now;
  // Switched even when drawing is not possible, so the next full draw shows the state that is due.
  te->caretShown = !te->caretShown;
  PortState st;
  const OS_RECT caret = _CARET_RECT(te);
  if (!_BEGIN(te, caret, &st)) return;
  // Inverting the same pixels again takes the caret away, so one inversion serves for both showing
  // and hiding.
  OS_SURF_INVERT_RECT(st.port, caret);
  _END(st);
}
