// The colour picker: its swatch and three fields, typing and stepping a component, the typed colour,
// the swatch's clicks (the colour dialog, option-click copy, command-click paste), dragging the
// colour onto another picker, enabling, and handing the fields back when the swatch goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_cp.h"
#include "framework/mac.h"
#include "framework/qv_async.h"
#include "platform/os_clipboard.h"
#include "platform/os_color.h"
#include "ui/qv_drag.h"
#include "ui/qv_texted.h"

namespace {

// Turns plain user elements of a fixture window into pickers and checks them through the colour
// read back by type, the texts of the fields and the pixels of the swatch. Input goes through the
// event loop (keys and Press) or straight to N_CP_HANDLE (Click), with the colour dialog's answer
// scripted beforehand. Changes by the user are told from the program's by the value messages the
// window's hook recorded, so a test clears gControlCalls before the act it measures. Clipboard,
// colour dialog, drag and modifier state are shared by all tests, so SetUp and TearDown reset
// them.
enum : u16 { kSWATCH = 1, kRED = 2, kGREEN = 3, kBLUE = 4, kOTHER = 5, kOTHER_RED = 6 };
enum : u8 { kKEY_UP = 30 };
constexpr QVRECT kAT{40, 20, 60, 60};
// Starts 100 below the first picker, because N_CP_INIT makes a swatch three field rows high,
// whatever height it is given.
constexpr QVRECT kOTHER_AT{140, 20, 160, 60};

struct Dragged {
  u16 index;
  std::vector<u32> types;
  std::vector<std::string> data;
};
std::vector<Dragged> gDrags;
void RecordDrag(QVWIND*, u16 index, const QVDRAGFLAVOR* flavours, u16 count, const OS_REGION*, const QVRECT*, u16) {
  Dragged d{index, {}, {}};
  for (u16 i = 0; i < count; ++i) {
    d.types.push_back(flavours[i].type);
    // Copies the bytes by length, so the record does not depend on the caller's buffers after the
    // drag and keeps the zero bytes a colour can contain.
    d.data.emplace_back(static_cast<const char*>(flavours[i].data), flavours[i].size);
  }
  gDrags.push_back(d);
}

// Takes the array by reference so that sizeof gives all six bytes and not the size of a pointer.
// The bytes are in the machine's own order, as the clipboard and drag data are expected to be.
std::string Bytes(const u16 (&c)[3]) { return std::string(reinterpret_cast<const char*>(c), sizeof c); }

class ColourPicker : public ControlsFixture {
 protected:
  QVWIND* w = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    _QV_DRAG_INIT();
    OS_CLIP_CLEAR();
    OS_COLOR_RESET();
    gDrags.clear();
    w = Window();
  }
  void TearDown() override {
    QV_DRAG_TEST_SET_RECORDER(nullptr);
    // The windows go while the drag layer is still up, because disposing a swatch also withdraws
    // its registration as a drop target.
    _QV_WIND_KILL_ALL();
    _QV_DRAG_KILL();
    OS_CLIP_CLEAR();
    OS_COLOR_RESET();
    gMACOS->modifierWord = 0;
    gMACOS->buttons[0] = 0;
    OS_EVENT_SET_MODIFIERS(0);
    ControlsFixture::TearDown();
  }

  // A picker whose swatch and fields are fresh elements of the window, its fields in the focus chain.
  NCOLORPICKER* Make(u16 swatch = kSWATCH, QVRECT at = kAT, u16 red = kRED, u16 green = kGREEN, u16 blue = kBLUE,
                     const char* title = "Colour") {
    Add(w, kQVELEM_USER, swatch, at);
    // An index of 0 stands for a component without a field, so no element is made for it.
    for (u16 f : {red, green, blue})
      if (f) {
        Add(w, kQVELEM_USER, f, {0, 0, 16, 30});
        QV_WIND_ADD_FOCUS(w, f);
      }
    Str255 t{};
    if (title) QV_PSTR_FROM_C(t, title);
    NCOLORPICKER* p = N_CP_INIT(nullptr, w, title ? t : nullptr, swatch, red, green, blue, 0);
    EXPECT_NE(p, nullptr);
    if (p) QV_ELEMENT_DRAW(p->element);  // as the window's update draws it
    // Handles the events that making the picker left pending, so that they do not mix with what
    // the test does next.
    Drain();
    return p;
  }
  static std::vector<u16> Colour(NCOLORPICKER* p) {
    // Starts from 1, 1, 1 so that a getter that writes nothing is not mistaken for black.
    u16 c[3] = {1, 1, 1};
    EXPECT_EQ(QV_ELEMENT_GETVAL_BY_TYPE(p->element->window, p->element->index, kQVVAL_COLOUR, c), 1u);
    return {c[0], c[1], c[2]};
  }
  // Reads the text the field is editing and not the picker's stored colour, so a test can tell
  // when the two disagree.
  static std::string Text(const NTEXTFIELD& f) { return f.texted->te->text; }
  // The swatch's centre pixel.
  OS_RGB Swatch(NCOLORPICKER* p) const {
    const QVRECT& r = p->element->rect;
    return Pixel(w, i16((r.left + r.right) / 2), i16((r.top + r.bottom) / 2));
  }
  // Whether the 2 x 2 pixels at the swatch's centre all show the colour (a dimming pattern
  // covers at least one of them).
  bool SwatchAll(NCOLORPICKER* p, const RGBColor& c) const {
    const QVRECT& r = p->element->rect;
    const i16 h = i16((r.left + r.right) / 2), v = i16((r.top + r.bottom) / 2);
    for (i16 dv = 0; dv < 2; ++dv)
      for (i16 dh = 0; dh < 2; ++dh)
        if (!Is(Pixel(w, i16(h + dh), i16(v + dv)), c)) return false;
    return true;
  }
  // A click on the swatch as the window's standard handling passes it on, with the modifiers; the
  // mouse then follows the held samples (local points) and comes up at the last.
  void Click(NCOLORPICKER* p, u32 modifiers = 0, const std::vector<std::pair<QVPOINT, u32>>& held = {}) {
    const QVPOINT at{i16(p->element->rect.top + 5), i16(p->element->rect.left + 5)};
    HandPress(w, at, held, modifiers, [p] { N_CP_HANDLE(p, i16(p->element->index)); });
  }
  // Notices of a user's change (message 35, a = 1) from the element.
  static size_t Changes(u16 index) {
    size_t n = 0;
    // Each comparison adds 0 or 1. Both the sender's index and a = 1 must match, so another
    // picker's notices are not counted.
    for (const ControlCall& c : gControlCalls) n += c.message == kQVWIND_MSG_VALUE && c.a == 1 && c.b == index;
    return n;
  }
};

TEST_F(ColourPicker, InitLaysOutTheSwatchAndThreeFrozenIntegerFields) {
  NCOLORPICKER* p = Make();
  QVELEMENT* e = p->element;
  EXPECT_EQ(e->kind, kQVELEM_COLOURPICKER);
  const i16 row = i16(_N_CONTROLS_FIRST_SIZE() + 6);
  EXPECT_EQ(e->rect.right - e->rect.left, 40);
  // Three rows and two units more: with a first size of 12, a row is 18, the swatch is 56 high and
  // the fields start 0, 20 and 40 below its top. A swatch whose right edge is at 60 has its fields
  // from 72 to 102.
  EXPECT_EQ(e->rect.bottom - e->rect.top, 3 * row + 2);
  EXPECT_EQ(e->title[0], 6);
  EXPECT_TRUE(QV_DRAG_TEST_IS_REGISTERED(w, kSWATCH, kQVDRAG_RGBA));
  const char* labels[3] = {"R", "G", "B"};
  for (int i = 0; i < 3; ++i) {
    QVELEMENT* f = QV_ELEMENT_FIND_BY_INDEX(w->elements, u16(kRED + i));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, kQVELEM_TEXTFIELD);
    // The field's state lies inside the picker itself, so the element must drop this pointer
    // before the picker goes.
    EXPECT_EQ(f->controlState, &p->fields[i]);
    EXPECT_TRUE(f->flags & kQVELEM_FROZEN);
    EXPECT_TRUE(f->flags & kQVELEM_VISIBLE);
    EXPECT_EQ(p->fields[i].type, kNTN_INTEGER);
    EXPECT_EQ(p->fields[i].maximum, 65535);
    EXPECT_EQ(p->fields[i].step, 100);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->title + 1), f->title[0]), labels[i]);
    EXPECT_EQ(f->rect.left, e->rect.right + 12);
    EXPECT_EQ(f->rect.right, e->rect.right + 42);
    EXPECT_EQ(f->rect.top, e->rect.top + i * (row + 2));
    EXPECT_EQ(Text(p->fields[i]), "0");
  }
  EXPECT_EQ(Colour(p), (std::vector<u16>{0, 0, 0}));
  EXPECT_TRUE(Is(Swatch(p), RGBColor{0, 0, 0}));
  // a frozen field ignores the element calls a dialog makes on all its items
  QV_ELEMENT_SETVIS(w, kRED, 0);
  EXPECT_TRUE(QV_ELEMENT_FIND_BY_INDEX(w->elements, kRED)->flags & kQVELEM_VISIBLE);
}

TEST_F(ColourPicker, InitWithoutWindowOrSwatchChangesNothingAndSkipsAMissingField) {
  Add(w, kQVELEM_USER, kRED, {0, 0, 16, 30});
  EXPECT_EQ(N_CP_INIT(nullptr, nullptr, nullptr, kSWATCH, kRED, kGREEN, kBLUE, 0), nullptr);
  EXPECT_EQ(N_CP_INIT(nullptr, w, nullptr, kSWATCH, kRED, kGREEN, kBLUE, 0), nullptr);
  // The call without a swatch named a field that does exist; it must still be a plain user
  // element, so a refused init may not convert fields first.
  EXPECT_EQ(QV_ELEMENT_FIND_BY_INDEX(w->elements, kRED)->kind, kQVELEM_USER);
  // Make adds its own element under this index, so the earlier one has to go.
  QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kRED));

  NCOLORPICKER* p = Make(kSWATCH, kAT, kRED, 0, kBLUE, nullptr);
  EXPECT_EQ(p->fieldIndex[1], 0);
  const u16 colour[3] = {10, 20, 30};
  N_CP_SETVAL(p, colour);
  // Green keeps its 20 although no field shows it: the colour is held apart from the fields.
  EXPECT_EQ(Colour(p), (std::vector<u16>{10, 20, 30}));
  EXPECT_EQ(Text(p->fields[0]), "10");
  EXPECT_EQ(Text(p->fields[2]), "30");
}

TEST_F(ColourPicker, TypingAComponentShowsItAtOnceAndTheArrowStepsBy100) {
  NCOLORPICKER* p = Make();
  QV_WIND_SETFOCUS(w, kRED);
  // Lets the change of focus settle before the keys arrive, since they go to the field that has
  // the focus.
  Drain();
  for (char c : std::string("65535")) OS_INPUT_KEY(u8(c), 0, 0);
  Drain();
  EXPECT_EQ(Colour(p), (std::vector<u16>{65535, 0, 0}));
  EXPECT_TRUE(Is(Swatch(p), RGBColor{65535, 0, 0}));

  QV_WIND_SETFOCUS(w, kGREEN);
  Drain();
  OS_INPUT_KEY(kKEY_UP, 0, 0);
  Drain();
  // The arrow adds the field's step to its value, 0 to 100 and then 200, while red keeps its
  // 65535.
  EXPECT_EQ(Text(p->fields[1]), "100");
  EXPECT_EQ(Colour(p), (std::vector<u16>{65535, 100, 0}));
  OS_INPUT_KEY(kKEY_UP, 0, 0);
  Drain();
  EXPECT_EQ(Colour(p)[1], 200);
}

TEST_F(ColourPicker, TheProgramsColourFillsTheFieldsWithoutNotices) {
  NCOLORPICKER* p = Make();
  gControlCalls.clear();
  const u16 colour[3] = {255, 128, 0};
  N_CP_SETVAL(p, colour);
  EXPECT_EQ(Colour(p), (std::vector<u16>{255, 128, 0}));
  EXPECT_EQ(Text(p->fields[0]), "255");
  EXPECT_EQ(Text(p->fields[1]), "128");
  EXPECT_EQ(Text(p->fields[2]), "0");
  EXPECT_TRUE(Is(Swatch(p), RGBColor{255, 128, 0}));
  // A colour set by the program is not reported as the user's, so a hook that sets the colour does
  // not hear its own change.
  EXPECT_EQ(Changes(kSWATCH), 0u);
  // only the colour's own type is taken
  u32 plain = 7;
  EXPECT_EQ(QV_ELEMENT_SETVAL_BY_TYPE(w, kSWATCH, kQVVAL_U32, &plain), 0u);
  EXPECT_EQ(Colour(p), (std::vector<u16>{255, 128, 0}));
}

TEST_F(ColourPicker, APlainClickAsksTheColourDialogAndACancelKeepsTheColour) {
  NCOLORPICKER* p = Make();
  const u16 start[3] = {1000, 2000, 3000};
  N_CP_SETVAL(p, start);
  gControlCalls.clear();
  // The answer has to be scripted before the press, because the dialog is asked while Press drains
  // the events. The count of questions runs on through the test, hence 1 here and 2 after the
  // second press.
  OS_COLOR_SCRIPT_CANCEL();
  Press(w, {i16(kAT.top + 5), i16(kAT.left + 5)});  // through the window's standard handling
  EXPECT_EQ(OS_COLOR_ASKED(), 1u);
  EXPECT_EQ(Colour(p), (std::vector<u16>{1000, 2000, 3000}));
  EXPECT_EQ(Changes(kSWATCH), 0u);

  OS_COLOR_SCRIPT(OS_RGB{0, 65535, 0});
  Press(w, {i16(kAT.top + 5), i16(kAT.left + 5)});
  EXPECT_EQ(OS_COLOR_ASKED(), 2u);
  EXPECT_EQ(Colour(p), (std::vector<u16>{0, 65535, 0}));
  EXPECT_EQ(Text(p->fields[1]), "65535");
  EXPECT_EQ(Changes(kSWATCH), 1u);
}

TEST_F(ColourPicker, OptionClickCopiesAndCommandClickOnAnotherPickerPastes) {
  NCOLORPICKER* a = Make();
  NCOLORPICKER* b = Make(kOTHER, kOTHER_AT, kOTHER_RED, 0, 0);
  const u16 red[3] = {65535, 0, 0};
  N_CP_SETVAL(a, red);
  // Old text lies on the clipboard beforehand; were the colour only added to it, two types would
  // be found below.
  OS_CLIP_PUT(kQVDRAG_TEXT, "old", 3);
  Click(a, kOSMOD_OPTION);
  EXPECT_EQ(OS_CLIP_TYPES(), std::vector<u32>{kNCP_CLIP_RGBC});  // cleared first
  std::vector<u8> clip;
  ASSERT_TRUE(OS_CLIP_GET(kNCP_CLIP_RGBC, &clip));
  EXPECT_EQ(std::string(clip.begin(), clip.end()), Bytes(red));
  EXPECT_EQ(OS_COLOR_ASKED(), 0u);

  gControlCalls.clear();
  Click(b, kOSMOD_COMMAND);
  EXPECT_EQ(Colour(b), (std::vector<u16>{65535, 0, 0}));
  EXPECT_EQ(Text(b->fields[0]), "65535");
  EXPECT_EQ(Changes(kOTHER), 1u);
  EXPECT_EQ(Changes(kSWATCH), 0u);
  EXPECT_TRUE(Is(Swatch(b), RGBColor{65535, 0, 0}));

  // an item of another size is ignored, though the change is still reported
  OS_CLIP_CLEAR();
  // Four bytes, where a colour takes six.
  const u8 shortItem[4] = {1, 2, 3, 4};
  OS_CLIP_PUT(kNCP_CLIP_RGBC, shortItem, sizeof shortItem);
  gControlCalls.clear();
  Click(a, kOSMOD_COMMAND);
  EXPECT_EQ(Colour(a), (std::vector<u16>{65535, 0, 0}));
  EXPECT_EQ(Changes(kSWATCH), 1u);
  EXPECT_EQ(OS_COLOR_ASKED(), 0u);
}

TEST_F(ColourPicker, DraggingTheSwatchCarriesTheColourAndItsTextAndADropSetsAnotherPicker) {
  QV_DRAG_TEST_SET_RECORDER(RecordDrag);
  NCOLORPICKER* a = Make();
  NCOLORPICKER* b = Make(kOTHER, kOTHER_AT, kOTHER_RED, 0, 0);
  const u16 orange[3] = {255, 128, 0};
  N_CP_SETVAL(a, orange);
  const QVPOINT over{i16(kOTHER_AT.top + 8), i16(kOTHER_AT.left + 8)};
  // The press lands at h = 25 and the first sample moves it to 35, still on the swatch, which
  // makes it a drag and not a click; the dialog is therefore never asked. The later samples lie
  // over the other picker, where the button comes up and the colour is dropped.
  Click(a, 0, {{{i16(kAT.top + 5), i16(kAT.left + 15)}, 2}, {over, 1}, {over, 1}});
  ASSERT_EQ(gDrags.size(), 1u);
  EXPECT_EQ(gDrags[0].index, kSWATCH);
  EXPECT_EQ(gDrags[0].types, (std::vector<u32>{kQVDRAG_RGBA, kQVDRAG_TEXT}));
  EXPECT_EQ(gDrags[0].data[0], Bytes(orange));
  EXPECT_EQ(gDrags[0].data[1], "R=255,G=128,B=0");
  EXPECT_EQ(OS_COLOR_ASKED(), 0u);
  EXPECT_EQ(Colour(b), (std::vector<u16>{255, 128, 0}));
  EXPECT_EQ(Text(b->fields[0]), "255");
  _QV_ASYNC_IDLE(nullptr);
}

TEST_F(ColourPicker, DisablingDimsTheSwatchAndDisablesTheFields) {
  NCOLORPICKER* p = Make();
  const u16 red[3] = {65535, 0, 0};
  N_CP_SETVAL(p, red);
  // Shows that the swatch is one solid colour beforehand, so the mismatch below can only come from
  // the dimming.
  ASSERT_TRUE(SwatchAll(p, RGBColor{65535, 0, 0}));
  QV_ELEMENT_SETSTATE(w, kSWATCH, 0);
  Drain();
  EXPECT_FALSE(SwatchAll(p, RGBColor{65535, 0, 0}));
  for (u16 f : {kRED, kGREEN, kBLUE}) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, f);
    EXPECT_FALSE(e->flags & kQVELEM_ENABLED);
    // The fields lose their enabled flag but stay frozen: they follow the swatch and go on
    // ignoring calls made on them directly.
    EXPECT_TRUE(e->flags & kQVELEM_FROZEN);
  }
  QV_ELEMENT_SETSTATE(w, kSWATCH, 1);
  Drain();
  EXPECT_TRUE(SwatchAll(p, RGBColor{65535, 0, 0}));
  EXPECT_TRUE(QV_ELEMENT_FIND_BY_INDEX(w->elements, kBLUE)->flags & kQVELEM_ENABLED);
  // visibility follows the swatch the same way
  QV_ELEMENT_SETVIS(w, kSWATCH, 0);
  EXPECT_FALSE(QV_ELEMENT_FIND_BY_INDEX(w->elements, kGREEN)->flags & kQVELEM_VISIBLE);
}

TEST_F(ColourPicker, DisposingTheSwatchHandsTheFieldsBack) {
  NCOLORPICKER* p = Make();
  ASSERT_NE(p, nullptr);
  QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kSWATCH));
  EXPECT_FALSE(QV_DRAG_TEST_IS_REGISTERED(w, kSWATCH, kQVDRAG_RGBA));
  for (u16 f : {kRED, kGREEN, kBLUE}) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, f);
    // The field elements belong to the window and outlive the swatch. They become plain user
    // elements without state, because that state was part of the picker.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, kQVELEM_USER);
    EXPECT_EQ(e->controlState, nullptr);
    EXPECT_FALSE(e->flags & kQVELEM_FROZEN);
  }
  // a field the window let go of first is skipped
  NCOLORPICKER* q = Make(kOTHER, kOTHER_AT, kOTHER_RED, 0, 0);
  QV_ELEMENT_KILL(w, QV_ELEMENT_FIND_BY_INDEX(w->elements, kOTHER_RED));
  // The picker still holds the index of the field just killed, so its disposal has to cope with a
  // lookup that finds no element. There is no expectation here; the test passes by getting through
  // the call.
  QV_ELEMENT_KILL(w, q->element);
}

}  // namespace
