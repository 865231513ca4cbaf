// Elements: indexes and reuse, refusing kinds, dialog buttons, radio groups and values, frozen
// elements, click and point searches, containers, titles, focus listeners and the focus ring.
#include <cstring>

#include "framework/qv_app.h"
#include "ui/qv_element.h"
#include "wind_fixture.h"

namespace {

// Adds elements to windows, changes them through the element functions and compares the messages
// that follow: gElemCalls holds what reached a recording handler, gHookCalls what reached the
// window's hook. gElemAnswers sets what a recorded handler returns, which is how a test makes a
// kind refuse a create or a value. Clear comes before the step under test where messages from
// building the window must not be counted. Many functions find elements by index, while the list
// itself runs from newest to oldest, and the searches depend on that order.
class ElementTest : public WindFixture {};

// Indexes of the elements whose value was reported, in the order of the reports; those of other
// windows are left out.
std::vector<u16> ValueReports(QVWIND* w) {
  std::vector<u16> out;
  for (const HookCall& c : gHookCalls)
    if (c.window == w && c.message == kQVWIND_MSG_VALUE) out.push_back(c.b);
  return out;
}

TEST_F(ElementTest, FreeIndexFillsTheGapAndReuseKeepsThePlaceButDropsTheOldKind) {
  QVWIND* w = New();
  Add(w, kQVELEM_USER, 1);
  Add(w, kQVELEM_USER, 2);
  Add(w, kQVELEM_USER, 4);
  // Index 0 asks for a free one. 1, 2 and 4 are taken, so the gap at 3 is filled.
  QVELEMENT* three = Add(w, kQVELEM_LABEL, 0);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->index, 3);
  EXPECT_EQ(Indexes(w), (std::vector<u16>{3, 4, 2, 1}));  // newest first

  // element 2 becomes a recorded kind with state of its own, then index 2 is added again
  QVELEMENT* two = AddRecorded(w, 2);
  int state = 0;
  // Fields that a reused record must lose. The dispose below still has to see the old state, so it
  // is sent before they are cleared.
  two->handlerState = &state;
  two->controlState = &state;
  two->flags |= kQVELEM_FROZEN;
  two->radioGroup = 7;
  Clear();
  QVELEMENT* again = Add(w, kQVELEM_CHECKBOX, 2, {40, 40, 60, 140}, "Again");
  EXPECT_EQ(again, two);                                 // the same record
  EXPECT_EQ(Indexes(w), (std::vector<u16>{3, 4, 2, 1}));  // in the same place
  ASSERT_EQ(ElemCount(two, kQVELEM_MSG_DISPOSE), 1);     // the old kind let go of its state
  EXPECT_EQ(gElemCalls[0].state, &state);
  EXPECT_EQ(again->handlerState, nullptr);
  EXPECT_EQ(again->controlState, nullptr);
  EXPECT_EQ(again->radioGroup, 0);
  EXPECT_FALSE(again->flags & kQVELEM_FROZEN);
  EXPECT_EQ(again->kind, kQVELEM_CHECKBOX);
  EXPECT_EQ(again->rect.left, 40);
  // The focus rect starts 2 pixels outside the element: 40 - 2.
  EXPECT_EQ(again->focusRect.left, 38);
  EXPECT_EQ(std::memcmp(again->title, "\005Again", 6), 0);
}

TEST_F(ElementTest, ARefusingKindLeavesNoTrace) {
  QVWIND* w = New();
  Add(w, kQVELEM_USER, 1);
  // An answer of 1 to the create refuses the element, which must then be gone from the list again.
  gElemAnswers[kQVELEM_MSG_CREATE] = 1;
  Clear();
  EXPECT_EQ(AddRecorded(w, 5), nullptr);
  EXPECT_EQ(Indexes(w), (std::vector<u16>{1}));
  ASSERT_EQ(gElemCalls.size(), 1u);  // the create; the dispose goes to the dummy it was reset to
  EXPECT_EQ(gElemCalls[0].message, kQVELEM_MSG_CREATE);
  // accepted: create, then geometry with a = 0; the resource id is gone from the link field
  gElemAnswers.clear();
  Clear();
  QVRECT r{1, 2, 3, 4};
  _QV_ELEMENT_TEST_KIND_HANDLER(kQVELEM_USER, RecordingHandler);
  QVELEMENT* e = QV_ELEMENT_ADD(w, 0, 0, &r, 321, nullptr, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(gElemCalls.size(), 2u);
  EXPECT_EQ(gElemCalls[0].message, kQVELEM_MSG_CREATE);
  EXPECT_EQ(gElemCalls[1].message, kQVELEM_MSG_GEOMETRY);
  EXPECT_EQ(e->linkedIndex, 0);
  EXPECT_EQ(e->kind, kQVELEM_USER);
}

TEST_F(ElementTest, UntitledPushButtonsOfADialogBecomeDefaultAndCancel) {
  QVWIND* dlg = New(kQVVIEW_DIALOG);
  QVWIND* doc = New();
  // The same four buttons in both windows, so that the dialog flag is the one difference.
  for (QVWIND* w : {dlg, doc})
    for (u16 i = 1; i <= 4; ++i) Add(w, kQVELEM_BUTTON, i);
  struct Case {
    u16 index;
    const char* title;
    u32 flags;
  } cases[] = {{1, "OK", kQVELEM_DEFAULT}, {2, "Cancel", kQVELEM_CANCEL}, {3, "Cancel", kQVELEM_CANCEL}, {4, "", 0}};
  for (const Case& c : cases) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(dlg->elements, c.index);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e->title + 1), e->title[0]), c.title) << c.index;
    EXPECT_EQ(e->flags & (kQVELEM_DEFAULT | kQVELEM_CANCEL), c.flags) << c.index;
    QVELEMENT* plain = QV_ELEMENT_FIND_BY_INDEX(doc->elements, c.index);
    EXPECT_EQ(plain->title[0], 0);
    EXPECT_EQ(plain->flags & (kQVELEM_DEFAULT | kQVELEM_CANCEL), 0u);
  }
  EXPECT_EQ(QV_ELEMENT_FIND_DEFAULT(dlg->elements)->index, 1);
  EXPECT_EQ(QV_ELEMENT_FIND_CANCEL(dlg->elements)->index, 3);  // the first from the front
  EXPECT_EQ(QV_ELEMENT_FIND_DEFAULT(doc->elements), nullptr);
}

TEST_F(ElementTest, RadioGroupsValuesAndFrozenElements) {
  QVWIND* w = New();
  for (u16 i = 1; i <= 3; ++i) {
    Add(w, kQVELEM_RADIO, i);
    QV_ELEMENT_SETGROUP(w, i, 9);
  }
  Add(w, kQVELEM_RADIO, 4);  // another group
  QV_ELEMENT_SETGROUP(w, 4, 8);
  // Element 4 is set first to show that its own group, 8, isn't touched by the changes in group 9.
  QV_ELEMENT_SETVAL(w, 4, 1);
  QV_ELEMENT_SETVAL(w, 1, 1);
  QV_ELEMENT_SETVAL(w, 2, 1);
  Clear();
  QV_ELEMENT_SETVAL(w, 2, 0);  // a grouped radio is never set to 0
  EXPECT_TRUE(gHookCalls.empty());
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 2), 1);
  QV_ELEMENT_SETVAL(w, 3, 1);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), 0);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 2), 0);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 4), 1);  // not a mate
  // Setting 3 clears 2. Element 1 was cleared when 2 was set, so it is already 0 and makes no
  // report.
  EXPECT_EQ(ValueReports(w), (std::vector<u16>{3, 2}));  // the set, then the mate it cleared
  for (const HookCall& c : Calls(kQVWIND_MSG_VALUE)) EXPECT_EQ(c.a, 0);
  EXPECT_EQ(Calls(kQVWIND_MSG_VALUE)[1].x, 0u);

  QVELEMENT* big = Add(w, kQVELEM_CHECKBOX, 10);
  big->value = 70000;
  // A value is read back in 16 bits: 70000 - 65536 = 4464. The full value stays in the record,
  // which is why the flip below sees it as on.
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 10), 4464);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 99), 0);

  QVELEMENT* rec = AddRecorded(w, 11);
  QV_ELEMENT_SETVAL(w, 11, 5);
  Clear();
  QV_ELEMENT_SETVAL(w, 11, 5);  // the value it has
  rec->flags |= kQVELEM_FROZEN;
  // A frozen element turns down value, state and visibility alike, without a message to its
  // handler or to the hook.
  QV_ELEMENT_SETVAL(w, 11, 6);
  QV_ELEMENT_SETSTATE(w, 11, 0);
  QV_ELEMENT_SETVIS(w, 11, 0);
  EXPECT_TRUE(gHookCalls.empty());
  EXPECT_TRUE(gElemCalls.empty());
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 11), 5);
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(w, 11));

  // a kind that refuses the value keeps the old one and nothing is reported
  rec->flags &= ~kQVELEM_FROZEN;
  gElemAnswers[kQVELEM_MSG_SET_VALUE] = 1;
  QV_ELEMENT_SETVAL(w, 11, 6);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 11), 5);
  EXPECT_TRUE(gHookCalls.empty());

  // flip: the set's report (a = 0), then the user's (a = 1)
  Clear();
  EXPECT_EQ(QV_ELEMENT_FLIP(w, 10), 0);  // 70000 is not 0
  EXPECT_EQ(QV_ELEMENT_FLIP(w, 10), 1);
  const auto reports = Calls(kQVWIND_MSG_VALUE);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[2].a, 0);
  EXPECT_EQ(reports[3].a, 1);
  EXPECT_EQ(reports[3].x, 1u);
}

TEST_F(ElementTest, ClickSearchPrefersElementsOverUserAreasAndTheOlderUserArea) {
  QVWIND* w = New();
  QVELEMENT* olderUser = Add(w, kQVELEM_USER, 1, {0, 0, 100, 100});
  QVELEMENT* newerUser = Add(w, kQVELEM_USER, 2, {0, 0, 100, 100});
  EXPECT_EQ(QV_ELEMENT_FIND_BY_CLICK(w->elements, QVPOINT{50, 50}), olderUser);
  QVELEMENT* button = Add(w, kQVELEM_BUTTON, 3, {40, 40, 60, 60});
  // This area is newer than the button and covers it, yet the button gets the click; user areas
  // count when nothing else is hit, and then the oldest goes first.
  Add(w, kQVELEM_USER, 4, {0, 0, 100, 100});
  EXPECT_EQ(QV_ELEMENT_FIND_BY_CLICK(w->elements, QVPOINT{50, 50}), button);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_CLICK(w->elements, QVPOINT{10, 10}), olderUser);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_CLICK(w->elements, QVPOINT{200, 200}), nullptr);
  // not clickable: skipped by the click search, still found by the point search (from the back)
  u8 no = 0;
  QV_ELEMENT_SET_PROPERTY(w, 3, kQVELEMPROP_CLICKABLE, &no);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_CLICK(w->elements, QVPOINT{50, 50}), olderUser);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_POINT(w->elements, QVPOINT{50, 50}), olderUser);
  // With the oldest area hidden, both searches move on to the next oldest, 2, and not to the
  // newest, 4.
  QV_ELEMENT_SETVIS(w, 1, 0);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_POINT(w->elements, QVPOINT{50, 50}), newerUser);
  EXPECT_EQ(QV_ELEMENT_FIND_BY_CLICK(w->elements, QVPOINT{50, 50}), newerUser);
}

// For a filter message b points at the message on its way to a contained element. Answering 1
// keeps it from the element and result becomes the sender's answer; answering 0 lets it go on,
// with any change made to the message number.
u32 FilteringContainer(QVELEMENT* e, i16 message, u16 a, std::uintptr_t b, void* state) {
  gElemCalls.push_back({e, message, a, b, state});
  if (message != kQVELEM_MSG_FILTER) return 0;
  auto* fwd = reinterpret_cast<QVELEMFORWARD*>(b);
  if (fwd->message == kQVELEM_MSG_KEY) {
    fwd->result = 0xBEEF;
    return 1;  // kept
  }
  if (fwd->message == kQVELEM_MSG_CURSOR) fwd->message = kQVELEM_MSG_HIT;  // rewritten
  return 0;
}

TEST_F(ElementTest, AContainerKeepsOrRewritesItsElementsMessages) {
  QVWIND* w = New();
  QVELEMENT* child = AddRecorded(w, 1);
  QVELEMENT* box = Add(w, kQVELEM_USER, 2);
  box->handler = FilteringContainer;
  QV_ELEMENT_SET_PROPERTY(w, 1, kQVELEMPROP_CONTAINER, box);
  Clear();
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(child, kQVELEM_MSG_KEY, 65, 0, 0), 0xBEEFu);
  EXPECT_EQ(ElemCount(child, kQVELEM_MSG_KEY), 0);
  EXPECT_EQ(ElemCount(box, kQVELEM_MSG_FILTER), 1);
  gElemAnswers[kQVELEM_MSG_HIT] = 77;
  // The cursor message arrives at the child as a hit, so the child's answer for a hit, 77, comes
  // back.
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(child, kQVELEM_MSG_CURSOR, 0, 0, 0), 77u);
  EXPECT_EQ(ElemCount(child, kQVELEM_MSG_HIT), 1);
  EXPECT_EQ(QV_ELEMENT_DISPATCH_MESSAGE(nullptr, 1, 0, 0, 0), 0u);
}

TEST_F(ElementTest, SameTitleDrawsNothingAndACaseChangeRedraws) {
  QVWIND* w = New();
  QVELEMENT* e = AddRecorded(w, 1);
  _QV_ELEMENT_SETTEXT(w, 1, reinterpret_cast<ConstStringPtr>("\004Play"));
  Clear();
  _QV_ELEMENT_SETTEXT(w, 1, reinterpret_cast<ConstStringPtr>("\004Play"));
  EXPECT_TRUE(gElemCalls.empty());
  // The comparison minds upper and lower case, so a change of case alone counts as a new title.
  _QV_ELEMENT_SETTEXT(w, 1, reinterpret_cast<ConstStringPtr>("\004PLAY"));
  EXPECT_EQ(ElemCount(e, kQVELEM_MSG_TITLE), 1);
  EXPECT_EQ(ElemCount(e, kQVELEM_MSG_DRAW), 1);
  EXPECT_EQ(std::memcmp(e->title, "\004PLAY", 5), 0);
}

TEST_F(ElementTest, AFocusListenerHearsEveryFocusChangeAndItsHookNothing) {
  QVWIND* a = New();
  QVWIND* b = New();
  QVELEMENT* listener = AddRecorded(a, 1);
  listener->flags |= kQVELEM_FOCUS_LISTENER;
  Add(a, kQVELEM_USER, 2);
  QV_WIND_ADD_FOCUS(a, 2);
  Add(b, kQVELEM_USER, 1);
  QV_WIND_ADD_FOCUS(b, 1);
  Clear();
  QV_WIND_SETFOCUS(a, 2);
  QV_WIND_SETFOCUS(b, 1);
  QV_WIND_SETFOCUS(a, 2);
  // Three changes, one of them in the other window, give three messages. They come as FOCUS_OFF
  // even when an element gains the focus.
  EXPECT_EQ(ElemCount(listener, kQVELEM_MSG_FOCUS_OFF), 3);
  EXPECT_EQ(ElemCount(listener, kQVELEM_MSG_FOCUS_ON), 0);
  for (const HookCall& c : gHookCalls) EXPECT_NE(c.element, listener) << c.message;
  // the others are reported as they gain and lose it
  EXPECT_EQ(HookCount(a, kQVWIND_MSG_FOCUS_GOT), 2);
  EXPECT_EQ(HookCount(a, kQVWIND_MSG_FOCUS_LOST), 1);
  EXPECT_EQ(HookCount(b, kQVWIND_MSG_FOCUS_GOT), 1);
  EXPECT_EQ(gFOCUSWINDOW, a);
  EXPECT_EQ(gFOCUSINDEX, 2);
}

TEST_F(ElementTest, TheFocusRingIsTheFocusRectInTheHilitePen) {
  QVWIND* w = New();
  QVELEMENT* e = Add(w, kQVELEM_USER, 1, {20, 20, 40, 80});
  QV_WIND_ADD_FOCUS(w, 1);
  GDI* g = QV_VIEW_GET_GDI(w->view);
  // Finds the expected colour by setting the same pen the ring uses and reading it back. GDI_ENTER
  // and GDI_LEAVE bracket this so the view's drawing state is as before.
  auto penColour = [&](i16 state) {
    GDISAVE save{};
    GDI_ENTER(g, &save);
    QV_VIEW_APPEARANCE_SET_PEN_EXT(w->view, 4, QV_VIEW_IS_COLOR(w->view) ? 1 : 0, state, g);
    RGBColor c{};
    GDI_GET_FORE(g, &c);
    GDI_LEAVE(g, &save);
    return c;
  };
  auto probe = [&]() {
    OS_RGB c{};
    OS_SURF_GET_RGB(w->view->window->port, e->focusRect.left, (e->focusRect.top + e->focusRect.bottom) / 2, &c);
    return c;
  };
  const RGBColor focused = penColour(2), unfocused = penColour(1);
  // If both states had the same colour, the checks below would pass without a redraw.
  ASSERT_FALSE(focused.red == unfocused.red && focused.green == unfocused.green && focused.blue == unfocused.blue);
  QV_WIND_SETFOCUS(w, 1);
  OS_RGB c = probe();
  // Colours have 16 bits a part here, and the surface may keep fewer, so the high bytes are
  // compared.
  EXPECT_EQ(c.red >> 8, focused.red >> 8);
  EXPECT_EQ(c.green >> 8, focused.green >> 8);
  EXPECT_EQ(c.blue >> 8, focused.blue >> 8);
  QV_WIND_SETFOCUS(w, 0);
  c = probe();
  EXPECT_EQ(c.red >> 8, unfocused.red >> 8);
  EXPECT_EQ(c.green >> 8, unfocused.green >> 8);
  EXPECT_EQ(c.blue >> 8, unfocused.blue >> 8);
}

TEST_F(ElementTest, PropertiesAndBars) {
  QVWIND* w = New();
  QVELEMENT* label = Add(w, kQVELEM_LABEL, 1);
  EXPECT_TRUE(QV_ELEMENT_SETVARIANT(w, 1, 1));
  EXPECT_TRUE(label->flags & 0x100);
  QV_ELEMENT_SETVARIANT(w, 1, 2);
  EXPECT_FALSE(label->flags & 0x100);
  // Bits 8 and 9 of the flags hold the style: of 0x103 the low two bits, 3, land there.
  EXPECT_TRUE(QV_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, kQVELEMPROP_FRAME_STYLE, 0x103));
  EXPECT_EQ((label->flags >> 8) & 3, 3u);
  EXPECT_FALSE(QV_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, 20, 1));  // a title is no 16-bit value
  EXPECT_FALSE(QV_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, 10, 1));
  u8 long64[70]{};
  long64[0] = 69;
  std::memset(long64 + 1, 'x', 69);
  QV_ELEMENT_SET_PROPERTY(w, 1, kQVELEMPROP_TOOLTIP, long64);
  // The tooltip is cut from 69 characters to 63, which with the length byte makes 64.
  EXPECT_EQ(label->tooltip[0], 63);
  u16 variant = 0;
  EXPECT_TRUE(QV_ELEMENT_GET_PROPERTY(w, 1, kQVELEMPROP_VARIANT, &variant));
  EXPECT_EQ(variant, 2);

  QVELEMENT* bar = AddRecorded(w, 2);
  // Both numbers lie outside what a 32-bit unsigned value can hold. The maximum is sent first and
  // the value after it, so a handler has the new range before the value comes.
  QV_ELEMENT_SETBAR(w, 2, -5.0f, 1e12f);
  ASSERT_EQ(ElemCount(bar, kQVELEM_MSG_SET_VALUE), 2);
  std::vector<ElemCall> sets;
  for (const ElemCall& c : gElemCalls)
    if (c.element == bar && c.message == kQVELEM_MSG_SET_VALUE) sets.push_back(c);
  EXPECT_EQ(sets[0].a, kQVVAL_MAX);
  EXPECT_EQ(sets[1].a, kQVVAL_U32);
}

}  // namespace
