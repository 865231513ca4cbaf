// The colour picker: the swatch's kind handler (layout, drawing, typed colour), its three integer
// fields and the swatch's click (clipboard copy and paste, drag, the colour dialog).
#include "controls/n_cp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "controls/n_controls.h"
#include "controls/qv_stddlg.h"
#include "framework/mem.h"
#include "framework/res.h"
#include "framework/tools.h"
#include "ui/drw.h"
#include "ui/qv_clip.h"
#include "ui/qv_drag.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"
#include "ui/qv_wind.h"

namespace {

// Runs a colour picker made of one swatch element and up to three number fields whose states lie
// inside the picker's own record. N_CP_INIT takes over the swatch and sets up the fields;
// afterwards the element hook answers the window layer's messages. A colour that is set goes
// through a typed message to Store, which updates fields and swatch, while a number typed in a
// field comes back through _N_CP_HANDLE_PROC. The active flag keeps the first path from setting
// off the second. Field elements stay frozen between the picker's own changes to them.
enum : u16 { kFULL = 0, kSWATCH = 1 };
constexpr u16 kFIELD_TEXT_WIDTH = 35;
constexpr f64 kFIELD_STEP = 100.0;

bool Enabled(const QVELEMENT* e) { return e->flags & kQVELEM_ENABLED; }
i16 RowHeight() { return i16(_N_CONTROLS_FIRST_SIZE() + 6); }

// The field element i still is the picker's own field (the window may have let it go first).
QVELEMENT* FieldElement(NCOLORPICKER* p, int i) {
  QVELEMENT* e = p->element;
  if (!p->fieldIndex[i] || !e || !e->window) return nullptr;
  QVELEMENT* f = QV_ELEMENT_FIND_BY_INDEX(e->window->elements, p->fieldIndex[i]);
  // Comparing the state pointer as well rejects a text field that something else has since put at
  // the same index.
  return f && f->kind == kQVELEM_TEXTFIELD && f->controlState == &p->fields[i] ? f : nullptr;
}

// The field's element operations are refused while it is frozen; the picker thaws it for its own.
template <typename F>
void Thawed(QVELEMENT* f, F&& change) {
  f->flags &= ~kQVELEM_FROZEN;
  change();
  f->flags |= kQVELEM_FROZEN;
}

void DrawRoutine(QVELEMENT* e, QVVIEW* v, GDI* g, u8 colour, u16 what) {
  NCOLORPICKER* p = static_cast<NCOLORPICKER*>(e->controlState);
  if (!p || p->element != e) return;
  const QVRECT r = e->rect;
  QVPENCHANGE change{};
  change.mask = kPEN_CHANGE_COLOUR;
  change.colour = RGBColor{p->colour[0], p->colour[1], p->colour[2]};
  QV_PEN_CHANGE(p->pen, &change);
  QV_PEN_SELECT(p->pen, g);
  DRW_PAINT_RECT(g, &r);
  if (!Enabled(e)) QV_VIEW_APPEARANCE_DIM_RECT_EXT(v, &r, g);
  // A change of colour alone needs no new frame or title, so kSWATCH stops here.
  if (what != kFULL) return;
  QV_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, 1, 0, 1, colour, Enabled(e) ? 1 : 0, g);
  if (!e->title[0]) return;
  QV_VIEW_APPEARANCE_SET_PEN_EXT(v, 6, colour, Enabled(e) ? 1 : 0, g);
  _N_CONTROLS_FIRST_FONT(g, 0, 0);
  _N_CONTROLS_TEXT_AT(g, r.left, i16(r.top - 4), e->title);
}

void Draw(NCOLORPICKER* p, u16 what) {
  if (p && p->element) _N_CONTROLS_DRAW(p->element, DrawRoutine, what);
}

// Places everything from the swatch's top left corner. With a font size of 10 a row is 16 high,
// the swatch is 40 by 50, and the fields start 0, 18 and 36 below its top.
void Layout(NCOLORPICKER* p, u8 redraw) {
  QVELEMENT* e = p->element;
  const i16 row = RowHeight();
  QVRECT& s = e->rect;
  s.right = i16(s.left + 40);
  s.bottom = i16(s.top + 3 * row + 2);
  for (int i = 0; i < 3; ++i) {
    QVELEMENT* f = FieldElement(p, i);
    if (!f) continue;
    const i16 top = i16(s.top + i * (row + 2));
    const QVRECT r{top, i16(s.right + 12), i16(top + row), i16(s.right + 42)};
    // N_CP_INIT lays out before it freezes the fields, so the earlier state is put back here
    // instead of freezing in every case as Thawed does.
    const bool frozen = f->flags & kQVELEM_FROZEN;
    f->flags &= ~kQVELEM_FROZEN;
    QV_ELEMENT_SETPOS_EXTENDED(QV_ELEMENT_SELF(f), 0, &r, redraw);
    if (frozen) f->flags |= kQVELEM_FROZEN;
  }
  QVRECT outer = s;
  DRW_INSETRECT(&outer, -2, -2);
  e->focusRect = outer;
  QVRECT hit = outer;
  if (e->title[0]) {
    // Makes room for the title above the swatch: with a font size of 10 and the swatch's top at
    // 100, the outer top is 98 and this one 84. The focus rectangle leaves the title out.
    hit.top = i16(hit.top - (_N_CONTROLS_FIRST_SIZE() + 4));
    hit.right = i16(s.right + 42 + 10);
  }
  e->drawRect = hit;
}

// The fields show the colour; their own change notices do not feed back into it.
void ShowInFields(NCOLORPICKER* p) {
  const u8 active = p->active;
  // A notice sent after the first field is set would read the other two fields' old numbers back
  // into the colour. The previous value is restored at the end, not 1, because N_CP_INIT also
  // calls this while still inactive.
  p->active = 0;
  for (int i = 0; i < 3; ++i)
    if (FieldElement(p, i)) N_TN_SETVAL(&p->fields[i], p->colour[i]);
  p->active = active;
}

void Store(NCOLORPICKER* p, const u16 colour[3]) {
  std::memcpy(p->colour, colour, sizeof p->colour);
  ShowInFields(p);
  Draw(p, kSWATCH);
}

// Each of the field elements alike, thawed for the change.
template <typename F>
void EachField(NCOLORPICKER* p, F&& change) {
  for (int i = 0; i < 3; ++i)
    if (QVELEMENT* f = FieldElement(p, i)) Thawed(f, [&] { change(f); });
}

// The fields go first, since finding them needs the picker's element and their states lie in its
// record. The release comes last because it clears that element pointer and frees the record when
// the element owns it.
void Dispose(NCOLORPICKER* p, QVELEMENT* e) {
  for (int i = 0; i < 3; ++i)
    if (QVELEMENT* f = FieldElement(p, i)) {
      f->flags &= ~kQVELEM_FROZEN;
      QV_ELEMENT_UNUSE(f);
    }
  if (e->window) QV_DRAG_REMOVE_ELEMENT_FLAVOR(e->window, e->index, kQVDRAG_RGBA);
  QV_PEN_DISPOSE(p->pen);
  p->pen = nullptr;
  _N_CONTROLS_RELEASE(e, p);
}

void ReportChange(NCOLORPICKER* p) {
  if (p->element) QV_ELEMENT_DISPATCH_VALCHANGED(p->element, 1);
}

// Command-click: an 'RGBC' colour of exactly 6 bytes on the clipboard becomes the colour. The
// change is reported even when the clipboard held none.
void Paste(NCOLORPICKER* p) {
  u32 size = 0;
  void* data = QV_CLIP_GET(&size, kNCP_CLIP_RGBC);
  if (data && size == sizeof p->colour) {
    u16 colour[3];
    std::memcpy(colour, data, sizeof colour);
    N_CP_SETVAL(p, colour);
  }
  if (data) MEM_DISPOSE_PTR(&data);
  ReportChange(p);
}

// Offers the colour in two forms, as three 16-bit values and as text. The longest text,
// "R=65535,G=65535,B=65535", has 23 characters and fits the buffer; the size given leaves out the
// ending zero.
void DragColour(NCOLORPICKER* p) {
  QVELEMENT* e = p->element;
  char text[40];
  const int n = std::snprintf(text, sizeof text, "R=%u,G=%u,B=%u", unsigned(p->colour[0]), unsigned(p->colour[1]),
                              unsigned(p->colour[2]));
  u16 colour[3];
  std::memcpy(colour, p->colour, sizeof colour);
  QVDRAGFLAVOR flavours[2]{};
  flavours[0].type = kQVDRAG_RGBA;
  flavours[0].data = colour;
  flavours[0].size = sizeof colour;
  flavours[1].type = kQVDRAG_TEXT;
  flavours[1].data = text;
  flavours[1].size = u32(n > 0 ? n : 0);
  QV_DRAG(e->window, e->index, flavours, 2, nullptr, &e->rect, 0);
}

// Cancelling the dialog changes and reports nothing, unlike Paste. The colour is stored before the
// report, so whoever receives it can already read the new value.
void AskColour(NCOLORPICKER* p) {
  RGBColor c{p->colour[0], p->colour[1], p->colour[2]};
  if (!QV_STDDLG_ASK_COLOR(&c, nullptr) || !p->element) return;
  const u16 colour[3] = {c.red, c.green, c.blue};
  N_CP_SETVAL(p, colour);
  ReportChange(p);
}

// The modifier keys are tested before the drag, so a click with one held copies or pastes even if
// the mouse then moves.
void ClickSwatch(NCOLORPICKER* p) {
  if (TEST_KEYMODIFIER(0)) {
    QV_CLIP_CLEAR();
    QV_CLIP_SET(p->colour, sizeof p->colour, kNCP_CLIP_RGBC);
  } else if (TEST_KEYMODIFIER(1)) {
    Paste(p);
  } else if (QV_DRAG_TEST_DRAG_START()) {
    DragColour(p);
  } else {
    AskColour(p);
  }
}

// The picker that holds the field's state: the fields live inside the picker's record, and each
// field's draw refcon says which of the three it is (1 to 3).
NCOLORPICKER* PickerOfField(NTEXTFIELD* f) {
  if (!f || f->drawRefcon < 1 || f->drawRefcon > 3) return nullptr;
  // Steps back to the first field, then to the start of the record: a refcon of 3 goes back two
  // fields. This holds only while the three states are one array inside NCOLORPICKER and keep
  // their refcons.
  auto* first = reinterpret_cast<unsigned char*>(f - (f->drawRefcon - 1));
  return reinterpret_cast<NCOLORPICKER*>(first - offsetof(NCOLORPICKER, fields));
}

}  // namespace

NCOLORPICKER* N_CP_INIT(NCOLORPICKER* state, QVWIND* window, ConstStringPtr title, u16 swatch, u16 red, u16 green,
                        u16 blue, u8 option) {
  if (!window || !QV_ELEMENT_FIND_BY_INDEX(window->elements, swatch)) return nullptr;
  // DrawRoutine recolours the pen at each paint, so the picker needs its own copy of the standard
  // one. Cloning before the takeover means that a failure here leaves the element as it was.
  QVPEN* pen = QV_PEN_CLONE(QV_PEN_GET_STD(0), nullptr);
  if (!pen) return nullptr;
  auto* p = static_cast<NCOLORPICKER*>(
      _N_CONTROLS_TAKE(window, swatch, state, sizeof(NCOLORPICKER), kQVELEM_COLOURPICKER, _N_CP_ELEMENT_HOOK));
  if (!p) {
    QV_PEN_DISPOSE(pen);
    return nullptr;
  }
  QVELEMENT* e = p->element;
  p->option = option;
  p->fieldIndex[0] = red;
  p->fieldIndex[1] = green;
  p->fieldIndex[2] = blue;
  std::memset(p->colour, 0, sizeof p->colour);
  p->pen = pen;
  p->active = 0;
  if (title) std::memcpy(e->title, title, std::size_t(title[0]) + 1);
  else e->title[0] = 0;
  QV_DRAG_ADD_ELEMENT_FLAVOR(window, swatch, kQVDRAG_RGBA);

  for (int i = 0; i < 3; ++i) {
    const u16 index = p->fieldIndex[i];
    // An index of 0, the swatch's own index or one without an element leaves this component
    // without a field; the picker still works with the others.
    QVELEMENT* f = index && index != swatch ? QV_ELEMENT_FIND_BY_INDEX(window->elements, index) : nullptr;
    if (!f) {
      p->fieldIndex[i] = 0;
      continue;
    }
    f->flags &= ~kQVELEM_FROZEN;
    QV_ELEMENT_SETVIS(QV_ELEMENT_SELF(f), 0, 0);
    std::memset(&p->fields[i], 0, sizeof p->fields[i]);
    // Must follow the clearing, which would wipe it; PickerOfField finds the record from this
    // number.
    p->fields[i].drawRefcon = u32(i + 1);
    NTEXTFIELD* field = N_TN_INIT_STR(&p->fields[i], window, index, kNCP_STRINGS, i16(2 + i), kNTN_INTEGER, 0,
                                      nullptr, _N_CP_HANDLE_PROC, kFIELD_TEXT_WIDTH, 0, 65535);
    if (!field) {
      p->fieldIndex[i] = 0;
      continue;
    }
    field->step = kFIELD_STEP;
  }
  ShowInFields(p);
  QV_ELEMENT_DISPATCH_MESSAGE(e, kQVELEM_MSG_GEOMETRY, 0, 0, 0);
  const u8 visible = (e->flags & kQVELEM_VISIBLE) ? 1 : 0;
  for (int i = 0; i < 3; ++i)
    if (QVELEMENT* f = FieldElement(p, i)) {
      QV_ELEMENT_SETVIS(QV_ELEMENT_SELF(f), 0, visible);
      f->flags |= kQVELEM_FROZEN;
    }
  // Only now may the fields' notices change the colour; during the setup above they were ignored.
  p->active = 1;
  return p;
}

void N_CP_SETVAL(NCOLORPICKER* p, const u16 colour[3]) {
  if (p && p->element && colour) _N_CONTROLS_SET_TYPED(p->element, kQVVAL_COLOUR, colour);
}

void N_CP_HANDLE(NCOLORPICKER* p, i16 index) {
  // Zero has to be refused here, because fieldIndex holds 0 for a missing field and would match
  // it.
  if (!p || !p->element || index <= 0) return;
  for (int i = 0; i < 3; ++i)
    if (p->fieldIndex[i] == u16(index)) {
      if (FieldElement(p, i)) N_TN_HANDLE(&p->fields[i]);
      return;
    }
  if (u16(index) == p->element->index) ClickSwatch(p);
}

NCOLORPICKER* _N_CP_OF(QVELEMENT* e) {
  return e && e->kind == kQVELEM_COLOURPICKER && e->controlState && e->handler == _N_CP_ELEMENT_HOOK
             ? static_cast<NCOLORPICKER*>(e->controlState)
             : nullptr;
}

void _N_CP_HANDLE_PROC(NTEXTFIELD* f) {
  NCOLORPICKER* p = PickerOfField(f);
  if (!p || !p->active || !p->element) return;
  for (int i = 0; i < 3; ++i)
    if (FieldElement(p, i)) {
      const f64 v = p->fields[i].value;
      // Limits the number before converting it: -3 gives 0, 70000 gives 65535 and 12.7 gives 12. A
      // component without a field keeps its stored value.
      p->colour[i] = v <= 0 ? 0 : v >= 65535 ? 65535 : u16(v);
    }
  Draw(p, kSWATCH);
}

u32 _N_CP_ELEMENT_HOOK(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  NCOLORPICKER* p = static_cast<NCOLORPICKER*>(state);
  if (!p || !p->element) return message == kQVELEM_MSG_TRACK ? 1 : 0;
  switch (message) {
    case kQVELEM_MSG_DRAW: Draw(p, kFULL); return 0;
    case kQVELEM_MSG_TITLE:
      // The title decides how far the drawing rectangle reaches, so the layout is renewed before
      // drawing.
      Layout(p, 0);
      Draw(p, kFULL);
      return 0;
    case kQVELEM_MSG_TRACK: return 1;
    // Only the swatch itself counts as hit, although the drawing rectangle may also cover the
    // title and the fields.
    case kQVELEM_MSG_HIT: return b && DRW_PTINRECT(*reinterpret_cast<const QVPOINT*>(b), &e->rect) ? 1 : 0;
    case kQVELEM_MSG_DISPOSE: Dispose(p, e); return 0;
    case kQVELEM_MSG_ENABLE:
      EachField(p, [&](QVELEMENT* f) { QV_ELEMENT_SETSTATE(QV_ELEMENT_SELF(f), 0, u8(a)); });
      return 0;
    case kQVELEM_MSG_VISIBILITY:
      EachField(p, [&](QVELEMENT* f) { QV_ELEMENT_SETVIS(QV_ELEMENT_SELF(f), 0, u8(a)); });
      return 0;
    case kQVELEM_MSG_SET_VALUE: {
      if (a != kQVVAL_COLOUR || !b) return 0;
      u16 colour[3];
      std::memcpy(colour, reinterpret_cast<const void*>(b), sizeof colour);
      Store(p, colour);
      return 1;
    }
    case kQVELEM_MSG_GET_VALUE:
      if (a != kQVVAL_COLOUR || !b) return 0;
      std::memcpy(reinterpret_cast<void*>(b), p->colour, sizeof p->colour);
      return 1;
    case kQVELEM_MSG_GEOMETRY: Layout(p, u8(a)); return 0;
    default: return 0;
  }
}
