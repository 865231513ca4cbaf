// Tab strips: the tab array, layout of the five styles, drawing, presses and arrow keys.
#include "controls/n_tb.h"

#include <algorithm>
#include <cstring>

#include "controls/n_controls.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/str.h"
#include "platform/os_text.h"
#include "ui/drw.h"
#include "ui/qv_pen.h"
#include "ui/qv_fonts.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

constexpr u8 kTitleMax = 33;

bool Enabled(const QVELEMENT* e) { return e->flags & kQVELEM_ENABLED; }
void Pen(QVVIEW* v, GDI* g, i16 kind, u8 colour, i16 state) { QV_VIEW_APPEARANCE_SET_PEN_EXT(v, kind, colour, state, g); }
void Line(GDI* g, i16 h1, i16 v1, i16 h2, i16 v2) {
  DRW_MOVETO(g, h1, v1);
  DRW_LINETO(g, h2, v2);
}
NTBTAB* Tab(NTABSTRIP* t, u16 i) { return MEM_DB_AT<NTBTAB>(t->tabs, i); }

// Widths in the element's own font.
i16 Width(const QVELEMENT* e, const u8* text, std::size_t n) {
  // A font name the lookup does not know is measured as font number 0. The width is capped at
  // 32767 so that the cast to i16 cannot turn negative.
  const QVFONT* f = QV_FONTS_FIND_BY_NAME(e->fontName);
  return i16(std::min(OS_TEXT_WIDTH(f ? f->number : 0, e->face, e->fontSize, text, n), 32767));
}
i16 FontSize(const QVELEMENT* e) { return i16(e->fontSize ? e->fontSize : 12); }

void Redraw(NTABSTRIP* t);

}  // namespace

// Works in two passes: the strip's depth is set from the font size, then the tabs are placed one
// after another from its start. A selected tab gets a different rectangle, so this must run again
// after each change of state and before drawing; Select does both in that order.
void _N_TB_CALC_RECTS(NTABSTRIP* t) {
  QVELEMENT* e = t ? t->element : nullptr;
  if (!e) return;
  QVRECT& r = e->rect;
  const i16 fs = FontSize(e);
  // The edge named by the style stays put and the opposite one moves. At font size 12 a top strip
  // is 48 px deep and a folder strip 27.
  switch (t->style) {
    case kNTB_TOP: r.bottom = i16(r.top + 4 * fs); break;
    case kNTB_BOTTOM: r.top = i16(r.bottom - 4 * fs); break;
    case kNTB_LEFT: r.right = i16(r.left + 4 * fs); break;
    case kNTB_RIGHT: r.left = i16(r.right - 4 * fs); break;
    case kNTB_FOLDER: r.bottom = i16(r.top + fs + 15); break;
    default: break;
  }
  const bool across = t->style == kNTB_TOP || t->style == kNTB_BOTTOM || t->style == kNTB_FOLDER;
  i16 at = across ? r.left : r.top;
  if (t->style == kNTB_FOLDER && e->kindWord == 0) at = i16(at + 5);
  const i16 h4 = i16((r.bottom - r.top) / 4), w4 = i16((r.right - r.left) / 4);
  for (u16 i = 0; i < t->count; ++i) {
    NTBTAB* tab = Tab(t, i);
    const bool selected = tab->state == kNTB_SELECTED;
    QVRECT q{};
    if (across) {
      // Titles carry their length in byte 0, so the text starts at byte 1. Of the 13 extra pixels,
      // Title uses 7 on the left, which leaves 6 on the right.
      tab->length = u16(Width(e, tab->title + 1, tab->title[0]) + 13);
      q.left = at, q.right = i16(at + tab->length);
      switch (t->style) {
        case kNTB_TOP:
          // With size 12 and r.top 100 the strip ends at 148: a normal tab spans 99 to 124, a
          // selected one 99 to 144. The top lies 1 px outside the strip, so the clip in
          // DrawRoutine cuts off that side of the frame.
          q.top = i16(r.top - 1), q.bottom = i16(r.top + 2 * h4);
          if (selected) q.bottom = i16(r.bottom - 4);
          break;
        case kNTB_BOTTOM:
          q.top = i16(r.bottom - 2 * h4), q.bottom = i16(r.bottom + 1);
          if (selected) q.top = i16(r.top + 4);
          break;
        default:
          q.top = selected ? r.top : i16(r.bottom - fs - 8), q.bottom = r.bottom;
          break;
      }
      // A tab that does not fit whole collapses to zero width at the strip's right edge. The next
      // one then starts there and collapses too, so no later tab shows.
      if (q.right > r.right) q.left = q.right = r.right;
      at = q.right;
    } else {
      // Side tabs stack their letters, fs + 3 pixels each: four letters at size 12 give 15 * 4 +
      // 15 = 75.
      tab->length = u16((fs + 3) * tab->title[0] + 15);
      q.top = at, q.bottom = i16(at + tab->length);
      if (t->style == kNTB_LEFT) {
        q.left = i16(r.left - 1), q.right = i16(r.left + 2 * w4);
        if (selected) q.right = i16(r.right - 4);
      } else {
        q.left = i16(r.right - 2 * w4), q.right = i16(r.right + 1);
        if (selected) q.left = i16(r.left + 4);
      }
      if (q.bottom > r.bottom) q.top = q.bottom = r.bottom;
      at = q.bottom;
    }
    tab->rect = q;
  }
  // The depth may just have changed, so the drawing and focus rectangles have to follow.
  e->drawRect = r;
  e->focusRect = r;
}

namespace {

void Title(QVELEMENT* e, NTABSTRIP* t, QVVIEW* v, GDI* g, u8 colour, const NTBTAB& tab) {
  Pen(v, g, 8, colour, Enabled(e) && tab.state != kNTB_DISABLED ? 1 : 0);
  const QVRECT& q = tab.rect;
  const i16 fs = FontSize(e);
  switch (t->style) {
    // Measured from the tab's lower edge, so the title moves down with the longer selected tab.
    case kNTB_TOP: _N_CONTROLS_TEXT_AT(g, i16(q.left + 7), i16(q.bottom - 6), tab.title); return;
    case kNTB_BOTTOM: _N_CONTROLS_TEXT_AT(g, i16(q.left + 7), i16(q.top + fs + 6), tab.title); return;
    case kNTB_FOLDER: _N_CONTROLS_TEXT_AT(g, i16(q.left + 7), i16(q.top + fs + 2), tab.title); return;
    default:
      for (u8 i = 0; i < tab.title[0]; ++i) {
        // Each letter is drawn as its own one-character string. At size 12 the first sits 20 px
        // below the tab's top, the next 35.
        const u8 c[2] = {1, tab.title[i + 1]};
        _N_CONTROLS_TEXT_AT(g, t->style == kNTB_LEFT ? i16(q.right - 10) : i16(q.left + 10),
                            i16(q.top + 5 + (fs + 3) * (i + 1)), c);
      }
      return;
  }
}

// A folder tab: filled inside its outline, 2 px corners cut at the top, the selected tab open at
// the bottom.
void FolderTab(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, const NTBTAB& tab, bool last) {
  const QVRECT& q = tab.rect;
  if (q.right <= q.left) return;
  const bool selected = tab.state == kNTB_SELECTED;
  const QVRECT inside{i16(q.top + 1), i16(q.left + 1), selected ? q.bottom : i16(q.bottom - 1), i16(q.right - 1)};
  if (selected && (e->flags & kQVELEM_FOCUSED)) Pen(v, g, 4, colour, 2);
  else if (selected) Pen(v, g, 4, colour, 1);
  else Pen(v, g, 5, colour, 1);
  DRW_PAINT_RECT(g, &inside);
  if (!Enabled(e)) return;
  QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
  // The last row and column inside the rectangle; lines drawn at q.bottom or q.right would fall
  // outside it.
  const i16 b = i16(q.bottom - 1), r = i16(q.right - 1);
  Line(g, q.left, b, q.left, i16(q.top + 2));
  Line(g, q.left, i16(q.top + 2), i16(q.left + 2), q.top);
  Line(g, i16(q.left + 2), q.top, i16(r - 2), q.top);
  Line(g, i16(r - 2), q.top, r, i16(q.top + 2));
  Line(g, r, i16(q.top + 2), r, b);
  // DrawRoutine leaves the baseline out beneath the tabs, so an unselected tab draws its own piece
  // and the selected one stays joined to what lies below.
  if (!selected) Line(g, q.left, b, r, b);
  // This second line lies on the column where the next tab begins. An unselected tab with a
  // right-hand neighbour leaves it to that neighbour's left outline.
  if (selected || last) Line(g, i16(r + 1), i16(q.top + 2), i16(r + 1), b);
}

// Uses the tab rectangles as _N_TB_CALC_RECTS left them and does no layout itself.
void DrawRoutine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16) {
  NTABSTRIP* t = static_cast<NTABSTRIP*>(e->controlState);
  if (!t) return;
  const QVRECT r = e->rect;
  GDI_SET_TEXT_SPECS(g, e->fontName, i16(e->face), u16(FontSize(e)));
  if (t->style == kNTB_FOLDER) {
    // Without tabs the whole strip is erased and only the baseline is drawn.
    const i16 start = t->count ? Tab(t, 0)->rect.left : r.left;
    const i16 end = t->count ? i16(std::min<i32>(Tab(t, u16(t->count - 1))->rect.right + 5, r.right)) : r.left;
    QVRECT erase{r.top, r.left, r.bottom, t->count ? end : r.right};
    QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &erase, g);
    if (Enabled(e)) {
      QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
      const i16 y = i16(r.bottom - 1);
      // With kindWord 0 the baseline runs on both sides of the tabs; without tabs start and end
      // are both r.left, so the second line covers the full width. Otherwise kindWord is the
      // height of a shadowed box drawn below the strip.
      if (e->kindWord == 0) {
        Line(g, r.left, y, start, y);
        Line(g, end, y, i16(r.right - 1), y);
      } else {
        const QVRECT box{r.bottom, r.left, i16(r.bottom + e->kindWord), r.right};
        DRW_FRAME_RECT(g, &box);
        Line(g, box.right, i16(box.top + 1), box.right, box.bottom);
        Line(g, i16(box.left + 1), box.bottom, box.right, box.bottom);
      }
    }
  } else {
    Pen(v, g, 2, colour, 1);
    DRW_PAINT_RECT(g, &r);
    // Draws two parallel lines in different pens, the second shifted by dh and dv; for the top
    // style they lie on the strip's last two rows.
    const auto edge = [&](i16 h1, i16 v1, i16 h2, i16 v2, i16 dh, i16 dv) {
      Pen(v, g, 0, colour, 1);
      Line(g, h1, v1, h2, v2);
      Pen(v, g, 2, colour, 1);
      Line(g, i16(h1 + dh), i16(v1 + dv), i16(h2 + dh), i16(v2 + dv));
    };
    switch (t->style) {
      case kNTB_TOP: edge(r.left, i16(r.bottom - 2), i16(r.right - 1), i16(r.bottom - 2), 0, 1); break;
      case kNTB_BOTTOM: edge(r.left, r.top, i16(r.right - 1), r.top, 0, 1); break;
      case kNTB_LEFT: edge(i16(r.right - 2), r.top, i16(r.right - 2), i16(r.bottom - 1), 1, 0); break;
      default: edge(r.left, r.top, r.left, i16(r.bottom - 1), 1, 0); break;
    }
  }
  QVRECT saved{};
  const bool had = GDI_GET_CLIP_RECT(g, &saved);
  GDI_SET_CLIP_RECT(g, &r);
  // Runs from last to first so that a selected folder tab's extra right-hand line is painted over
  // the neighbour already drawn.
  for (i32 i = i32(t->count) - 1; i >= 0; --i) {
    const NTBTAB& tab = *Tab(t, u16(i));
    if (t->style == kNTB_FOLDER) {
      FolderTab(e, v, g, colour, tab, i == t->count - 1);
    } else {
      // A copy, because the widening below must not reach the stored rectangle that presses are
      // tested against.
      QVRECT q = tab.rect;
      if (q.right <= q.left || q.bottom <= q.top) continue;
      if (t->style == kNTB_TOP && colour && v->gdi.bitsPerPixel >= 16)
        DRW_GRADIENT_RECT(g, &q, &ap.appearance.face, 100, 50, 4);
      if (Enabled(e)) {
        // One pixel wider, the frame's right side falls on the next tab's left column, so
        // neighbours in a row share a single line.
        q.right = i16(q.right + 1);
        QV_PEN_SELECT(QV_PEN_GET_STD(0), g);
        DRW_FRAME_RECT(g, &q);
      }
    }
    Title(e, t, v, g, colour, tab);
  }
  if (had) GDI_SET_CLIP_RECT(g, &saved);
  else GDI_RESTORE_CLIP(g);
}

void Redraw(NTABSTRIP* t) {
  if (t && t->element) _N_CONTROLS_DRAW(t->element, DrawRoutine, 0);
}

// Leaves the tab states alone: callers set them first. The element's value becomes the zero-based
// index, even when that tab was just switched off.
void Select(NTABSTRIP* t, u16 i) {
  t->element->value = i;
  _N_TB_CALC_RECTS(t);
  Redraw(t);
}

// Key 28 moves to the previous tab, 29 to the next. A neighbour that is not in the normal state
// blocks the move rather than being skipped. Both keys count as handled even when nothing moves.
u32 Key(NTABSTRIP* t, u16 key) {
  if (key != 28 && key != 29) return 0;
  const i32 dir = key == 28 ? -1 : 1;
  for (u16 i = 0; i < t->count; ++i) {
    if (Tab(t, i)->state != kNTB_SELECTED) continue;
    const i32 n = i32(i) + dir;
    if (n < 0 || n >= t->count || Tab(t, u16(n))->state != kNTB_NORMAL) continue;
    Tab(t, i)->state = kNTB_NORMAL;
    Tab(t, u16(n))->state = kNTB_SELECTED;
    Select(t, u16(n));
    QV_ELEMENT_DISPATCH_VALCHANGED(t->element, 1);
    break;
  }
  return 1;
}

void Dispose(NTABSTRIP* t, QVELEMENT* e) {
  if (t) {
    // The array is reached only through the state, so it goes before the state is released.
    MEM_DISPOSE_PTR(&t->tabs);
    t->count = 0;
  }
  _N_CONTROLS_RELEASE(e, t);
}

}  // namespace

NTABSTRIP* N_TB_INIT(NTABSTRIP* state, QVWIND* window, u16 index, u16 style, u16 mode) {
  auto* t = static_cast<NTABSTRIP*>(_N_CONTROLS_TAKE(window, index, state, sizeof(NTABSTRIP), kQVELEM_TABS, _N_TB_ELEMENT_HOOK));
  if (!t) return nullptr;
  t->style = style;
  t->mode = mode;
  t->count = 0;
  t->tabs = nullptr;
  // Comes last because the hook answers it with a layout, which reads the style and walks the
  // tabs.
  QV_ELEMENT_DISPATCH_MESSAGE(t->element, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
  return t;
}

// Neither lays out nor draws: the new tab's rectangle stays zeroed until the next layout. The
// count grows only after the array has, so a failed allocation leaves the strip as it was.
u8 N_TB_ADD_TAB(NTABSTRIP* t, ConstStringPtr title, u32 id) {
  if (!t || !MEM_DB_ADD_AT_END(&t->tabs, sizeof(NTBTAB), kMEM_CLEAR)) return 0;
  NTBTAB* tab = Tab(t, t->count++);
  static const u8 kNone[1] = {0};
  STR_COPY_MAX(tab->title, title ? title : kNone, kTitleMax);
  tab->state = kNTB_NORMAL;
  tab->id = id;
  return 1;
}

u16 N_TB_GET_TAB_STATE(NTABSTRIP* t, u32 id) {
  if (!t) return 0;
  for (u16 i = 0; i < t->count; ++i)
    if (Tab(t, i)->id == id) return Tab(t, i)->state;
  return 0;
}

// Changes every tab with this id and no other, in mode 0 too. To move a selection, reset the old
// tab first and select the new one second, so that the element's value ends on the new index.
void N_TB_SET_TAB_STATE(NTABSTRIP* t, u32 id, u16 state) {
  if (!t || !t->element) return;
  i32 last = -1;
  for (u16 i = 0; i < t->count; ++i)
    if (Tab(t, i)->id == id) {
      Tab(t, i)->state = state;
      last = i;
    }
  if (last >= 0) Select(t, u16(last));
}

// Answers the low 16 bits of the pressed tab's id as a signed number, so id 40000 comes back as
// -25536. 0 means nothing changed, which an id of 0 cannot be told apart from. Unlike Key, it
// sends no value-changed message; the caller acts on the answer.
i16 N_TB_HANDLE(NTABSTRIP* t) {
  QVELEMENT* e = t ? t->element : nullptr;
  if (!e || !e->window || !e->window->view) return 0;
  _N_TB_CALC_RECTS(t);
  const QVPOINT p = e->window->view->lastClick;
  for (u16 i = 0; i < t->count; ++i) {
    NTBTAB* tab = Tab(t, i);
    if (!DRW_PTINRECT(p, &tab->rect)) continue;
    if (tab->state == kNTB_DISABLED) return 0;
    // Mode 0 keeps one choice and ignores a press on the selected tab; mode 1 toggles each tab by
    // itself; other modes ignore presses.
    if (t->mode == 0) {
      if (tab->state == kNTB_SELECTED) return 0;
      for (u16 j = 0; j < t->count; ++j)
        if (Tab(t, j)->state == kNTB_SELECTED) Tab(t, j)->state = kNTB_NORMAL;
      tab->state = kNTB_SELECTED;
    } else if (t->mode == 1) {
      tab->state = tab->state == kNTB_SELECTED ? kNTB_NORMAL : kNTB_SELECTED;
    } else {
      return 0;
    }
    const u32 id = tab->id;
    Select(t, i);
    return i16(u16(id));
  }
  return 0;
}

u32 _N_TB_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  NTABSTRIP* t = static_cast<NTABSTRIP*>(state);
  if (!t || !t->element) return message == kQVELEM_MSG_TRACK ? 1 : 0;
  switch (message) {
    case kQVELEM_MSG_DRAW: Redraw(t); return 0;
    // The whole strip is redrawn because focus shows as a different fill in the selected folder
    // tab.
    case kQVELEM_MSG_FOCUS_RING: Redraw(t); return 1;
    case kQVELEM_MSG_KEY: return Key(t, a);
    case kQVELEM_MSG_TRACK: return 1;
    // b carries a pointer to the point. The test covers the whole strip, gaps included;
    // N_TB_HANDLE finds the tab.
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->rect) ? 1 : 0;
    case kQVELEM_MSG_DISPOSE: Dispose(t, e); return 0;
    case kQVELEM_MSG_GEOMETRY: _N_TB_CALC_RECTS(t); return 0;
    default: return 0;
  }
}
