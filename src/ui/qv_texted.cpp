// Text-edit objects: the list, the one text focus, keys and edit commands, translation through the
// application hook, styles, drawing, scrolling and drags of the selection, each engine call made
// inside the object's colour bracket.
#include "ui/qv_texted.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/str.h"
#include "framework/tools.h"
#include "platform/os_input.h"
#include "platform/os_text.h"
#include "ui/qv_drag.h"
#include "ui/qv_element.h"
#include "ui/qv_fonts.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

// Keeps the text-edit objects in a doubly linked list and passes text, keys, clicks and edit
// commands on to the engine record each one wraps. Text coming in goes through Shown, where the
// application may replace it, then into the engine inside a Bracket, and QV_TEXTED_DRAW then
// repaints under a bracket of its own. Keys, menu commands and idle time find their object through
// its focused flag, which QV_TEXTED_FOCUS clears on the others before it sets a new one. The
// owner's callback runs after the bracket has closed, so it meets the drawing context as it was
// before the call.
QVTEXTED* gTEXTEDS = nullptr;

namespace {

constexpr u32 kTEXT = 0x54455854;  // 'TEXT'
constexpr u32 kSTYL = 0x7374796C;  // 'styl'
// Compared with a strict greater-than in QV_TEXTED_SET_INSERT_TEXT: a text of exactly 32000
// characters is not trimmed yet, one of 32001 is.
constexpr u32 kTRIM_ABOVE = 32000;
constexpr u16 kTIME_CODE_FIELD = 5;
constexpr u32 kEVENT_TEXT_SHOWN = 17;
constexpr u32 kEVENT_TEXT_READ = 18;

// Both stay null until the field module installs them; QV_TEXTED_EDIT then takes no field for a
// time code and lets the commands through.
QVTEXTEDFIELDTYPE gFIELD_TYPE = nullptr;
QVTEXTEDFIELDEDIT gFIELD_EDIT = nullptr;

OS_RECT _OS(const QVRECT& r) { return {r.top, r.left, r.bottom, r.right}; }
// The text starts 2 pixels inside the left edge of the visible rectangle. QV_TEXTED_GET_SCROLL
// adds the 2 back, so a view at left 10 has its destination at 12 and reports a scroll of 10 - 12
// + 2 = 0.
OS_RECT _DEST(const QVRECT& r) { return {r.top, i16(r.left + 2), r.bottom, r.right}; }

// Compares addresses without reading through t, so it can be asked about an object that may
// already have been freed.
bool _LIVE(const QVTEXTED* t) {
  for (QVTEXTED* o = gTEXTEDS; o; o = o->next)
    if (o == t) return true;
  return false;
}

// The view's context entered, the port's colours saved and the object's set; both given back and
// the context left when the bracket closes, on every path.
class Bracket {
 public:
  // When the view is gone gdi_ stays null, which makes Close and the destructor do nothing.
  explicit Bracket(QVTEXTED* t) {
    if (!QV_VIEW_EXISTS(&t->view)) return;  // a view killed under its object: no drawing, no port
    gdi_ = QV_VIEW_GET_GDI(t->view);
    GDI_ENTER(gdi_, &save_);
    // Read after the context is entered, so the colours saved and replaced are those of the port
    // that is current inside the bracket.
    port_ = OS_SURF_GET_PORT();
    if (port_) {
      fore_ = port_->fore;
      back_ = port_->back;
      OS_SURF_SET_FORE(port_, t->textColour);
      OS_SURF_SET_BACK(port_, t->backColour);
    }
  }
  // Covers early returns; after an explicit Close the cleared gdi_ keeps the context from being
  // left twice.
  ~Bracket() { Close(); }
  // A copy would restore the colours and leave the context a second time.
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

  // Undoes the constructor in reverse: the colours go back while the context is still entered,
  // then the context is left. Callers close early when what follows must run outside the bracket,
  // such as a drag or a redraw.
  void Close() {
    if (!gdi_) return;
    if (port_) {
      OS_SURF_SET_FORE(port_, fore_);
      OS_SURF_SET_BACK(port_, back_);
    }
    GDI_LEAVE(gdi_, &save_);
    gdi_ = nullptr;
    port_ = nullptr;
  }
  // Null when the view no longer exists and after Close.
  GDI* Gdi() const { return gdi_; }

 private:
  GDI* gdi_ = nullptr;
  GDISAVE save_{};
  OS_SURFACE* port_ = nullptr;
  OS_RGB fore_{}, back_{};
};

// The engine draws only where the window layer would: the context current, unlocked, with a UI.
bool _CAN_DRAW(void* refcon) {
  // The refcon is the object handed over with OS_TE_SET_DRAW_CHECK in QV_TEXTED_NEW. A non-zero
  // answer from _GDI_CHECKGDI means no drawing, here as in QV_TEXTED_DRAW.
  const QVTEXTED* t = static_cast<const QVTEXTED*>(refcon);
  GDI* g = t->view ? QV_VIEW_GET_GDI(t->view) : nullptr;
  return g && (g->enterCount || gOVERIDEGDI) && !_GDI_CHECKGDI(&g);
}

// An object without an owner, or whose owner has no window, counts as drawable.
bool _OWNER_DRAWABLE(const QVTEXTED* t) {
  return !t->owner || !t->owner->window || QV_WIND_IS_DRAWABLE(t->owner->window);
}

// Drops the callback's answer; _QV_TEXTED_KEY calls the callback directly because there the answer
// decides who takes the key.
void _CALL(QVTEXTED* t, u16 message, u16* key) {
  if (t->callback) t->callback(t, message, key, t->refcon);
}

// What the application shows in place of a text (event 17); `owned` when the hook allocated it.
struct Shown {
  void* text;
  u32 length;
  bool owned;
  // Starts with the caller's own pointer and length. The hook receives the addresses of both and
  // may put another text in their place; a non-zero answer marks that text as its allocation, to
  // be freed by the destructor.
  Shown(const void* from, u32 n) : text(const_cast<void*>(from)), length(n), owned(false) {
    if (ap.hook)
      owned = QV_CORE_APP_EVENT(kEVENT_TEXT_SHOWN, 0, reinterpret_cast<std::intptr_t>(&length), 0,
                                std::intptr_t(length), &text) != 0;
    // Keeps length and pointer in step: a null text has length 0, so _REPLACE_ALL empties the
    // object instead of reading from null.
    if (!text) length = 0;
  }
  ~Shown() {
    // Frees the hook's block alone; a text that came from the caller stays the caller's.
    if (owned && text) MEM_DISPOSE_PTR(&text);
  }
  // Two copies would both free the hook's block.
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;
  const std::uint8_t* Bytes() const { return static_cast<const std::uint8_t*>(text); }
};

// A length of 0 empties the text through the selection, as the engine's own delete does.
void _REPLACE_ALL(QVTEXTED* t, const Shown& s) {
  if (s.length == 0) {
    OS_TE_SET_SELECT(t->te, 0, i32(t->te->text.size()));
    OS_TE_DELETE(t->te);
  } else {
    OS_TE_SET_TEXT(t->te, s.Bytes(), s.length);
  }
}

// Reads the mouse for the engine's click tracking, in the view's coordinates.
bool _TRACK_MOUSE(void* refcon, OS_POINT* local) {
  // Called back by the engine during OS_TE_CLICK; the answer says whether the button is still
  // down, and the point is converted from screen to view coordinates.
  QVTEXTED* t = static_cast<QVTEXTED*>(refcon);
  OS_POINT global{};
  const bool down = OS_INPUT_POLL(&global);
  const QVPOINT g{global.v, global.h};
  QVPOINT l{};
  QV_VIEW_GLOBAL_TO_LOCAL_POINT(t->view, &g, &l);
  *local = {l.v, l.h};
  return down;
}

i32 _LEN(const QVTEXTED* t) { return i32(t->te->text.size()); }

// A drag of the selection from the owner element; false when no region could be made of it.
bool _DRAG_SELECTION(QVTEXTED* t, Bracket& bracket) {
  // The caller must have checked that the owner and its window exist and that the selection is not
  // empty.
  OS_REGION region;
  if (!OS_TE_HILITE_REGION(t->te, &region)) return false;
  const OS_TEXTEDIT* te = t->te;
  // The flavours point into these two vectors, which live until QV_DRAG has returned; a change to
  // the engine's text during the drag does not move the bytes.
  std::vector<u8> text(te->text.begin() + te->selStart, te->text.begin() + te->selEnd);
  std::vector<u8> scrap = OS_TE_STYLE_SCRAP(te, te->selStart, te->selEnd);
  QVDRAGFLAVOR flavours[2]{};
  flavours[0] = {kTEXT, text.data(), u32(text.size()), 0, 0, 0, nullptr, 0};
  u16 count = 1;
  // The style flavour is offered only when there is a scrap, so count is 1 or 2.
  if (!scrap.empty()) flavours[count++] = {kSTYL, scrap.data(), u32(scrap.size()), 0, 0, 0, nullptr, 0};
  // The drag starts with the port's own colours back and the context left; the caller's bracket
  // then has nothing more to undo.
  bracket.Close();
  const u16 options = t->owner->kind == kQVELEM_TEXTFIELD ? 0 : kQVDRAG_ON_SOURCE;
  QV_DRAG(t->owner->window, t->owner->index, flavours, count, &region, nullptr, options);
  return true;
}

}  // namespace

// ---- lifetime and lookup ----

QVTEXTED* QV_TEXTED_NEW(QVVIEW* view, QVELEMENT* owner, QVRECT viewRect, ConstStringPtr fontName, u16 face, u16 size,
                        u32 memoryKind, QVTEXTEDPROC callback, std::uintptr_t refcon) {
  // Looked up before anything is allocated, so a failure here has nothing to clean up.
  const QVFONT* font = QV_FONTS_FIND_BY_NAME(fontName);
  if (!font) return nullptr;
  // Both ways ask for zeroed memory. The list links, the focused flag and te rely on it, since
  // they are not set before the object is linked.
  QVTEXTED* t = static_cast<QVTEXTED*>(MEM_NEW_PTR(sizeof(QVTEXTED), memoryKind ? memoryKind | kMEM_ZERO : kMEM_CLEAR));
  if (!t) return nullptr;
  if (fontName) STR_COPY_MAX(t->fontName, fontName, 63);
  t->fontSize = size;
  t->face = face;
  t->viewRect = viewRect;
  t->view = view;
  t->owner = owner;
  t->textColour = ap.appearance.text;
  t->backColour = ap.appearance.focusedField;
  t->refcon = refcon;
  t->callback = callback;
  // Comes after the view and both colours are stored, because the bracket reads them from the
  // object.
  Bracket bracket(t);
  if (GDI* g = bracket.Gdi()) GDI_SET_TEXT_SPECS(g, fontName, i16(face), size);
  const OS_SURFACE* port = OS_SURF_GET_PORT();
  // A size of 0 becomes 12 for the engine, while t->fontSize keeps the 0 that was passed.
  const OS_TE_STYLE style{font->number, face, size ? size : u16(12), port ? port->fore : t->textColour};
  t->te = OS_TE_NEW(_DEST(viewRect), _OS(viewRect), style);
  // The object is not in the list yet, so freeing its block is enough.
  if (!t->te) {
    bracket.Close();
    MEM_DISPOSE_PTR(&t);
    return nullptr;
  }
  OS_TE_SET_DRAW_CHECK(t->te, _CAN_DRAW, t);
  OS_TE_AUTO_VIEW(t->te, true);
  int ascent = 0, descent = 0;
  OS_TEXT_METRICS(style.font, face & 3, style.size, &ascent, &descent, nullptr);
  // At least 1, whatever the metrics say. An ascent of 12 and a descent of 3 give 16.
  t->lineHeight = u16(std::clamp(ascent + descent + 1, 1, 65535));
  // Pushed at the head; the zeroed prev is already right for a first entry.
  t->next = gTEXTEDS;
  if (gTEXTEDS) gTEXTEDS->prev = t;
  gTEXTEDS = t;
  return t;
}

// An object no longer in the list is ignored, so a second kill with the same pointer does nothing.
void QV_TEXTED_KILL(QVTEXTED* t) {
  if (!t || !_LIVE(t)) return;
  if (t->prev) t->prev->next = t->next;
  else gTEXTEDS = t->next;
  if (t->next) t->next->prev = t->prev;
  OS_TE_DISPOSE(t->te);
  // Works on this function's copy of the pointer; the caller's own still holds the old address.
  MEM_DISPOSE_PTR(&t);
}

void _QV_TEXTED_KILL_ALL() {
  while (gTEXTEDS) QV_TEXTED_KILL(gTEXTEDS);
}

QVTEXTED* QV_TEXTED_FIND_BY_ELEMENT(const QVELEMENT* element) {
  // Objects may have no owner, and a null element would match the first of those.
  if (!element) return nullptr;
  for (QVTEXTED* t = gTEXTEDS; t; t = t->next)
    if (t->owner == element) return t;
  return nullptr;
}

// The window variable is left as it was when nothing has the focus or the focused object has no
// owner, so the caller sets it beforehand.
QVTEXTED* QV_TEXTED_GET_THE_ONE(QVWIND** window) {
  for (QVTEXTED* t = gTEXTEDS; t; t = t->next)
    if (t->focused) {
      if (window && t->owner) *window = t->owner->window;
      return t;
    }
  return nullptr;
}

// ---- text ----

u32 QV_TEXTED_COUNT_TEXT(QVTEXTED* t) { return t ? u32(t->te->text.size()) : 0; }

void QV_TEXTED_GET_TEXT(QVTEXTED* t, void* dest, i32 count, i32 offset) {
  if (!t || !dest || count <= 0 || offset < 0 || offset >= _LEN(t)) return;
  // With 10 characters of text, an offset of 7 and a count of 8, 3 bytes are copied. No terminator
  // is added, and a request that starts at or past the end leaves dest untouched.
  const i32 n = std::min(count, _LEN(t) - offset);
  std::memcpy(dest, t->te->text.data() + offset, std::size_t(n));
  QV_CORE_APP_EVENT(kEVENT_TEXT_READ, 0, 0, 0, n, dest);
}

void QV_TEXTED_SET_TEXT(QVTEXTED* t, const void* text, u32 length) {
  if (!t) return;
  {
    // Made before the bracket, so the application's hook runs outside the object's drawing
    // context.
    const Shown shown(text, length);
    Bracket bracket(t);
    const bool drawable = _OWNER_DRAWABLE(t);
    // The engine would draw as it replaces the text; the lock holds that back while the owner's
    // window cannot be drawn in.
    if (!drawable) GDI_SET_DRAW_LOCK(bracket.Gdi(), true);
    _REPLACE_ALL(t, shown);
    if (!drawable) GDI_SET_DRAW_LOCK(bracket.Gdi(), false);
    // QV_TEXTED_DRAW opens its own bracket, so this one is closed first.
    bracket.Close();
    if (drawable) QV_TEXTED_DRAW(t);
  }
  // Sent last, with the replacement text freed and the object not used again, so the callback may
  // kill it.
  _CALL(t, kQVTEXTED_MSG_CHANGED, nullptr);
}

// Unlike QV_TEXTED_SET_TEXT it sends no changed message.
void QV_TEXTED_SET_TEXT_NO_DRAW(QVTEXTED* t, const void* text, u32 length) {
  if (!t) return;
  const Shown shown(text, length);
  Bracket bracket(t);
  // clipped away first, so that not even the caret going off shows
  QVRECT away = t->viewRect;
  away.top = i16(away.top - 1000);
  away.left = i16(away.left - 1000);
  away.bottom = i16(away.bottom - 1000);
  away.right = i16(away.right - 1000);
  GDI_SET_CLIP_RECT(bracket.Gdi(), &away);
  const bool focused = t->focused;
  // Switches the engine's active state alone; t->focused stays set, and the record is active again
  // after the replacement.
  if (focused) OS_TE_DEACTIVATE(t->te);
  _REPLACE_ALL(t, shown);
  if (focused) OS_TE_ACTIVATE(t->te);
  GDI_RESTORE_CLIP(bracket.Gdi());
}

// Inserts without a changed message. The engine record is active during the edit even when the
// object lacks the focus, and is put back afterwards.
void QV_TEXTED_SET_INSERT_TEXT(QVTEXTED* t, const void* text, u32 length, u32 position) {
  if (!t) return;
  {
    const Shown shown(text, length);
    Bracket bracket(t);
    if (!t->focused) OS_TE_ACTIVATE(t->te);
    // Off while the start of the text is selected and cut, so the trimming does not scroll there;
    // on again for the insertion.
    OS_TE_AUTO_VIEW(t->te, false);
    const u32 now = u32(t->te->text.size());
    if (now > kTRIM_ABOVE && shown.length) {
      const u32 cut = std::min(shown.length, now);
      OS_TE_SET_SELECT(t->te, 0, i32(cut));
      OS_TE_DELETE(t->te);
      // The position moves with the text that was cut. With 33000 characters and 500 new ones for
      // position 33000, 500 go from the start and the insertion happens at 32500; a position
      // inside the cut becomes 0.
      position = position > cut ? position - cut : 0;
    }
    OS_TE_AUTO_VIEW(t->te, true);
    // A position past the end appends.
    const i32 at = i32(std::min<u32>(position, u32(t->te->text.size())));
    OS_TE_SET_SELECT(t->te, at, at);
    OS_TE_INSERT(t->te, shown.Bytes(), shown.length);
    if (!t->focused) OS_TE_DEACTIVATE(t->te);
  }
  QV_TEXTED_DRAW(t);
}

bool QV_TEXTED_INSERT_STYLED(QVTEXTED* t, const void* text, u32 length, const void* scrap, u32 scrapSize,
                             u32 trimAbove, u8 ownFont) {
  if (!t || (!text && length) || !scrap) return false;
  std::vector<OS_TE_RUN> runs;
  // Read before the text is touched, so a scrap that does not fit leaves the object as it was. The
  // text itself goes in as given, without the hook call that Shown makes.
  if (!OS_TE_READ_STYLE_SCRAP(static_cast<const u8*>(scrap), scrapSize, length, &runs)) return false;
  if (ownFont) {
    const QVFONT* font = QV_FONTS_FIND_BY_NAME(t->fontName);
    for (OS_TE_RUN& run : runs) {
      // When the font list finds nothing, the run keeps the font number from the scrap.
      if (font) run.style.font = font->number;
      run.style.colour = OS_RGB{t->textColour.red, t->textColour.green, t->textColour.blue};
    }
  }
  {
    Bracket bracket(t);
    const u32 now = u32(t->te->text.size());
    // With trimAbove 1000, a text of 1200 and 300 new characters, the first 300 go and the result
    // is 1200 long again.
    if (now > trimAbove && length) {
      OS_TE_SET_SELECT(t->te, 0, i32(std::min(length, now)));
      OS_TE_DELETE(t->te);
    }
    const i32 end = i32(t->te->text.size());
    OS_TE_SET_SELECT(t->te, end, end);
    if (!OS_TE_INSERT_STYLED(t->te, static_cast<const u8*>(text), length, runs)) return false;
  }
  QV_TEXTED_DRAW(t);
  return true;
}

void QV_TEXTED_SET_STYLE(QVTEXTED* t, u32 start, u32 end, QVTEXTSTYLE style, u16 mode) {
  if (!t) return;
  OS_TE_STYLE s{};
  u16 engineMode = 0;
  if (mode & kQVTEXTED_STYLE_FONT) {
    const QVFONT* font = QV_FONTS_FIND_BY_NAME(style.fontName);
    // An unknown font drops just the font bit; size, face and colour still apply.
    if (font) {
      s.font = font->number;
      engineMode |= kOS_TE_FONT;
    }
  }
  if (mode & kQVTEXTED_STYLE_SIZE) engineMode |= kOS_TE_SIZE;
  if (mode & kQVTEXTED_STYLE_FACE) engineMode |= kOS_TE_FACE;
  if (mode & kQVTEXTED_STYLE_COLOUR) engineMode |= kOS_TE_COLOUR;
  s.size = style.size;
  s.face = style.face;
  s.colour = style.colour;
  Bracket bracket(t);
  // The destination's top carries the vertical scroll position, so it is put back after the call
  // and restyling does not scroll the text.
  const i16 top = t->te->dest.top, bottom = t->te->dest.bottom;
  const GDI* g = bracket.Gdi();
  const bool redraw = !(mode & kQVTEXTED_STYLE_NO_DRAW) && !(g && g->drawLock);
  // Capped so that an end of 0xFFFFFFFF stays a large positive offset instead of turning into -1.
  const i32 a = i32(std::min<u32>(start, 0x7FFFFFFF)), b = i32(std::min<u32>(end, 0x7FFFFFFF));
  OS_TE_SET_STYLE(t->te, a, b, engineMode, &s, redraw);
  t->te->dest.top = top;
  t->te->dest.bottom = bottom;
}

void QV_TEXTED_GET_STYLE(QVTEXTED* t, i16 offset, QVTEXTSTYLE* style) {
  if (!t || !style) return;
  OS_TE_STYLE s{};
  OS_TE_GET_STYLE(t->te, offset, &s, nullptr, nullptr);
  style->size = s.size;
  style->face = s.face;
  style->colour = s.colour;
}

void QV_TEXTED_SET_ALIGNMENT(QVTEXTED*, i16) {}

// ---- selection, focus, editing ----

bool QV_TEXTED_GET_SELECTION(QVTEXTED* t, u32* start, u32* end) {
  // Both offsets are filled even for a bare caret; the answer is true only when at least one
  // character is selected.
  if (!t) return false;
  if (start) *start = u32(t->te->selStart);
  if (end) *end = u32(t->te->selEnd);
  return t->te->selEnd > t->te->selStart;
}

void QV_TEXTED_SET_SELECTION(QVTEXTED* t, u32 start, u32 end) {
  if (!t) return;
  {
    Bracket bracket(t);
    OS_TE_SET_SELECT(t->te, i32(std::min<u32>(start, 0x7FFFFFFF)), i32(std::min<u32>(end, 0x7FFFFFFF)));
  }
  QV_TEXTED_DRAW(t);
}

void QV_TEXTED_FOCUS(QVTEXTED* t) {
  if (!t) return;
  // The others lose the focus before the object itself is examined. If its owner is not focusable,
  // no object has the focus afterwards.
  for (QVTEXTED* o = gTEXTEDS; o; o = o->next)
    if (o != t && o->focused) QV_TEXTED_DEFOCUS(o);
  if (t->focused || (t->owner && !(t->owner->flags & kQVELEM_FOCUSABLE))) return;
  Bracket bracket(t);
  OS_TE_ACTIVATE(t->te);
  t->focused = 1;
}

void QV_TEXTED_DEFOCUS(QVTEXTED* t) {
  if (!t) return;
  Bracket bracket(t);
  OS_TE_DEACTIVATE(t->te);
  t->focused = 0;
}

u32 QV_TEXTED_CLICK(QVTEXTED* t, QVPOINT where) {
  // A click does not give the focus; the caller focuses the object first.
  if (!t || !t->focused || !t->view) return 0;
  Bracket bracket(t);
  // A press on an existing selection may begin a drag. Once it does, the click is used up, even
  // when no region could be made for the drag.
  if (t->te->selEnd > t->te->selStart && t->owner && t->owner->window && QV_DRAG_TEST_DRAG_START()) {
    _DRAG_SELECTION(t, bracket);
    return 0;
  }
  OS_TE_CLICK(t->te, {where.v, where.h}, TEST_KEYMODIFIER(3) != 0, _TRACK_MOUSE, t);
  return 0;
}

void QV_TEXTED_EDIT(QVTEXTED* t, u16 command) {
  if (!t) return;
  // Non-null only when the owner is a text field whose control state is also this object's refcon,
  // which shows that the object belongs to that typed field.
  const QVELEMENT* owner = t->owner;
  const void* field = owner && owner->kind == kQVELEM_TEXTFIELD && owner->controlState &&
                              owner->controlState == reinterpret_cast<void*>(t->refcon)
                          ? owner->controlState
                          : nullptr;
  // A refusal ends the command before the selection or the text changes.
  if (field && gFIELD_EDIT && !gFIELD_EDIT(field, command)) return;
  // a time-code field copies and pastes its whole HH:MM:SS:FF
  if (field && gFIELD_TYPE && gFIELD_TYPE(field) == kTIME_CODE_FIELD) {
    Bracket bracket(t);
    // The pattern has 11 characters, so an end of 12 covers it whole.
    OS_TE_SET_SELECT(t->te, 0, 12);
  }
  {
    Bracket bracket(t);
    switch (command) {
      case kQVTEXTED_COPY: OS_TE_COPY(t->te); break;
      case kQVTEXTED_PASTE:
        // Styles are pasted in document views alone; elsewhere the text arrives plain.
        if (t->view && (t->view->style & kQVVIEW_DOCUMENT)) OS_TE_STYLE_PASTE(t->te);
        else OS_TE_PASTE(t->te);
        break;
      case kQVTEXTED_CUT: OS_TE_CUT(t->te); break;
      case kQVTEXTED_SELECT_ALL: OS_TE_SET_SELECT(t->te, 0, _LEN(t)); break;
      case kQVTEXTED_CLEAR: OS_TE_DELETE(t->te); break;
      default: return;  // undo and redo do nothing
    }
  }
  // Copy and select all leave the text unchanged and send no message.
  if (command == kQVTEXTED_PASTE || command == kQVTEXTED_CUT || command == kQVTEXTED_CLEAR)
    _CALL(t, kQVTEXTED_MSG_CHANGED, nullptr);
}

bool _QV_TEXTED_KEY(u16* key) {
  QVTEXTED* t = QV_TEXTED_GET_THE_ONE(nullptr);
  if (!t) return false;
  // Only the low byte counts. A 1 there refuses the key, and false lets the caller offer it
  // elsewhere.
  if (t->callback && u8(t->callback(t, kQVTEXTED_MSG_KEY, key, t->refcon)) == 1) return false;
  // Tested again after the callback, which may have set the key to 0 to swallow it.
  if (!key || *key == 0) return false;
  if (!_LIVE(t)) return true;  // the callback took the object away with the key
  if (!QV_VIEW_EXISTS(&t->view)) return true;
  {
    Bracket bracket(t);
    OS_TE_KEY(t->te, *key);
  }
  // Runs after the bracket has closed, and the object is not used afterwards, so the callback may
  // kill it here too.
  _CALL(t, kQVTEXTED_MSG_CHANGED, key);
  return true;
}

// Answers 1 whenever some object has the focus, also when the field refused the command or nothing
// changed.
i16 _QV_TEXTED_CMD(i16 command) {
  QVTEXTED* t = QV_TEXTED_GET_THE_ONE(nullptr);
  if (!t) return 0;
  QV_TEXTED_EDIT(t, u16(command));
  return 1;
}

void _QV_TEXTED_IDLE() {
  QVTEXTED* t = QV_TEXTED_GET_THE_ONE(nullptr);
  if (!t || !QV_VIEW_IS_LIVE(t->view)) return;
  Bracket bracket(t);
  OS_TE_IDLE(t->te);
}

void QV_TEXTED_SET_FIELD_TYPE_READER(QVTEXTEDFIELDTYPE reader) { gFIELD_TYPE = reader; }
void QV_TEXTED_SET_FIELD_EDIT_CHECK(QVTEXTEDFIELDEDIT check) { gFIELD_EDIT = check; }

// ---- geometry and scrolling ----

void QV_TEXTED_SET_VIEW_RECT(QVTEXTED* t, const QVRECT* rect) {
  if (!t || !rect) return;
  t->viewRect = *rect;
  {
    Bracket bracket(t);
    // The destination is set from the new rectangle, so an earlier scroll offset is not carried
    // over; the lines are then laid out again for the new width.
    OS_TE_SET_RECTS(t->te, _DEST(*rect), _OS(*rect));
    OS_TE_CAL_TEXT(t->te);
  }
  QV_TEXTED_DRAW(t);
}

void QV_TEXTED_DRAW(QVTEXTED* t) {
  if (!t || !t->view || !QV_VIEW_IS_LIVE(t->view)) return;
  if (t->view->gdi.drawLock || !_OWNER_DRAWABLE(t) || !QV_VIEW_IS_VISIBLE(t->view)) return;
  Bracket bracket(t);
  GDI* g = bracket.Gdi();
  if (!_GDI_CHECKGDI(&g)) {
    // the text's own bottom as it shows now, scrolled or not
    OS_RECT below = _OS(t->viewRect);
    // Erasing starts where the text ends. In a view from 10 to 110 scrolled by 20, a text 60 high
    // ends at -10 + 60 = 50, so 50 to 110 is cleared. An empty text clears the whole rectangle.
    if (!t->te->text.empty())
      below.top = i16(std::clamp<i32>(t->te->dest.top + OS_TE_TOTAL_HEIGHT(t->te), below.top, below.bottom));
    if (below.bottom > below.top) OS_SURF_ERASE_RECT(OS_SURF_GET_PORT(), below);
  }
  OS_TE_UPDATE(t->te, _OS(t->viewRect));
}

void QV_TEXTED_GET_SCROLL_MAX(QVTEXTED* t, u16* horizontal, u16* vertical) {
  if (!t) return;
  const i32 destWidth = t->te->dest.right - t->te->dest.left;
  const i32 viewWidth = t->viewRect.right - t->viewRect.left;
  const i32 viewHeight = t->viewRect.bottom - t->viewRect.top;
  // A text 300 high in a view of 100 can scroll by 200; one that fits gives a negative difference,
  // which the clamp turns into 0.
  const i32 h = destWidth + 4 - viewWidth, v = OS_TE_TOTAL_HEIGHT(t->te) - viewHeight;
  if (horizontal) *horizontal = u16(std::clamp(h, 0, 65535));
  if (vertical) *vertical = u16(std::clamp(v, 0, 65535));
}

void QV_TEXTED_GET_SCROLL(QVTEXTED* t, u16* horizontal, u16* vertical) {
  if (!t) return;
  if (horizontal) *horizontal = u16(t->viewRect.left - t->te->dest.left + 2);
  // With the view's top at 10 and the destination moved up to -30, the scroll is 40.
  if (vertical) *vertical = u16(t->viewRect.top - t->te->dest.top);
}

void QV_TEXTED_SET_SCROLL(QVTEXTED* t, u16 horizontal, u16 vertical) {
  if (!t) return;
  u16 h = 0, v = 0;
  QV_TEXTED_GET_SCROLL(t, &h, &v);
  Bracket bracket(t);
  // The engine takes a movement, not a position: going from 40 to 100 passes -60, which moves the
  // text up.
  OS_TE_SCROLL(t->te, i16(h - horizontal), i16(v - vertical));
  OS_TE_UPDATE(t->te, _OS(t->viewRect));
}

// Measures the text, not the visible rectangle: the width of the destination and the height of the
// lines together.
void QV_TEXTED_GET_BOX_SIZE(QVTEXTED* t, u16* width, u16* height) {
  if (!t) return;
  if (width) *width = u16(std::max(0, t->te->dest.right - t->te->dest.left));
  if (height) *height = u16(std::clamp<i32>(OS_TE_TOTAL_HEIGHT(t->te), 0, 65535));
}
