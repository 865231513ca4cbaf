// Text-edit objects in windows on the software surface with the box font (6 pixels a character at
// size 12, lines 12 high): focus, keys through the window layer, edit commands and the clipboard,
// whole-text replacement and insertion, translation by the application, scrolling, drags of the
// selection, the colour bracket, pixels and the caret on the core's idle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/mac.h"
#include "framework/mem.h"
#include "framework/qv_core.h"
#include "framework/tools.h"
#include "platform/os_clipboard.h"
#include "platform/os_text.h"
#include "ui/qv_drag.h"
#include "ui/qv_fonts.h"
#include "ui/qv_texted.h"
#include "ui/qv_ui.h"
#include "wind_fixture.h"

namespace {

// The ASCII characters TEXT, and below styl, packed into a u32 with the first one in the top byte.
// The same two types name the clipboard's entries and the flavours of a drag.
constexpr u32 kTEXT = 0x54455854;
constexpr u32 kSTYL = 0x7374796C;
// Ink and paper differ in every channel from each other and from black and white, so a pixel drawn
// in a default colour cannot pass for one of them.
constexpr OS_RGB kINK{0x1111, 0x2222, 0x3333};
constexpr OS_RGB kPAPER{0xEEEE, 0xDDDD, 0xCCCC};
constexpr OS_RGB kRED{65535, 0, 0};
// A Pascal string: the first byte is the length, 3.
const u8 kBOX[] = "\003Box";

// One call of the object's callback. withKey tells a null key pointer from a key whose value is 0.
struct CallbackCall {
  QVTEXTED* object;
  u16 message;
  bool withKey;
  u16 key;
};
std::vector<CallbackCall> gCalls;
u32 gBeforeKeyAnswer = 0;
// 0xFFFF means that the key is left alone. 0 cannot serve for that, as replacing a key by 0 is
// itself a case under test.
u16 gReplaceKeyWith = 0xFFFF;

u32 Callback(QVTEXTED* t, u16 message, u16* key, std::uintptr_t) {
  // Recorded before the key may be replaced, so the log holds the key as it arrived.
  gCalls.push_back({t, message, key != nullptr, key ? *key : u16(0)});
  if (message == kQVTEXTED_MSG_KEY) {
    if (key && gReplaceKeyWith != 0xFFFF) *key = gReplaceKeyWith;
    return gBeforeKeyAnswer;
  }
  return 1;
}

// One drag as the recorder saw it. The flavours' bytes are copied, so the tests can compare them
// after the drag call has returned.
struct DragCall {
  QVWIND* window;
  u16 index, count, options;
  std::vector<u32> types;
  std::string text;
  std::vector<u8> scrap;
  std::size_t regionRects;
};
std::vector<DragCall> gDrags;

void RecordDrag(QVWIND* w, u16 index, const QVDRAGFLAVOR* f, u16 count, const OS_REGION* region, const QVRECT*,
                u16 options) {
  DragCall c{w, index, count, options, {}, {}, {}, region ? region->rects.size() : 0};
  for (u16 i = 0; i < count; ++i) {
    c.types.push_back(f[i].type);
    const u8* d = static_cast<const u8*>(f[i].data);
    // The flavour's data is taken by its size and not as a C string.
    if (f[i].type == kTEXT) c.text.assign(reinterpret_cast<const char*>(d), f[i].size);
    if (f[i].type == kSTYL) c.scrap.assign(d, d + f[i].size);
  }
  gDrags.push_back(c);
}

bool Same(OS_RGB a, OS_RGB b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Every test starts with one window, one focusable owner with index 1, and known colours for text
// and field. Objects made through Make are killed in TearDown, after which the program's list of
// them must be empty.
class TextEdTest : public WindFixture {
 protected:
  QVWIND* w = nullptr;
  QVELEMENT* owner = nullptr;
  std::vector<QVTEXTED*> made;
  OS_RGB savedText{}, savedField{};

  void SetUp() override {
    // Pinned before the base fixture sets anything up, so nothing there is measured with another
    // font. The expected positions in these tests all rest on the box font's 6 pixel characters.
    OS_TEXT_PIN_BOX_FONT(true);
    WindFixture::SetUp();
    _QV_FONTS_FORGET();
    OS_CLIP_CLEAR();
    gCalls.clear();
    gDrags.clear();
    gBeforeKeyAnswer = 0;
    gReplaceKeyWith = 0xFFFF;
    // The appearance belongs to the global ap and outlives the test, so the old colours are kept
    // here and put back in TearDown. The new ones have to be set before a test makes an object,
    // which takes its colours from them.
    savedText = ap.appearance.text;
    savedField = ap.appearance.focusedField;
    ap.appearance.text = kINK;
    ap.appearance.focusedField = kPAPER;
    QV_DRAG_TEST_SET_RECORDER(RecordDrag);
    w = New();
    owner = Focusable(w, 1);
  }
  void TearDown() override {
    // Objects go before the base fixture's TearDown. One whose window was killed during the test
    // is still in made and is freed here.
    for (QVTEXTED* t : made) QV_TEXTED_KILL(t);
    EXPECT_EQ(gTEXTEDS, nullptr);
    QV_DRAG_TEST_SET_RECORDER(nullptr);
    QV_TEXTED_SET_FIELD_TYPE_READER(nullptr);
    ap.appearance.text = savedText;
    ap.appearance.focusedField = savedField;
    OS_CLIP_CLEAR();
    WindFixture::TearDown();
    _QV_FONTS_FORGET();
    OS_TEXT_PIN_BOX_FONT(false);
  }
  static QVELEMENT* Focusable(QVWIND* win, u16 index, u16 kind = kQVELEM_USER) {
    // Top, left, bottom, right: 36 high and 80 wide, the same as the default rectangle in Make.
    QVELEMENT* e = Add(win, kind, index, {10, 10, 46, 90});
    if (e) e->flags |= kQVELEM_FOCUSABLE;
    return e;
  }
  QVTEXTED* Make(QVWIND* win, QVELEMENT* e, QVRECT r = {10, 10, 46, 90}, std::uintptr_t refcon = 0) {
    QVTEXTED* t = QV_TEXTED_NEW(win->view, e, r, kBOX, 0, 12, 0, Callback, refcon);
    // An ASSERT would not compile here, as it returns without a value and this function returns a
    // pointer.
    EXPECT_NE(t, nullptr);
    made.push_back(t);
    return t;
  }
  void Kill(QVTEXTED* t) {
    QV_TEXTED_KILL(t);
    // Taking the pointer out of made keeps TearDown from killing the same object twice. Tests that
    // kill early must use this and not QV_TEXTED_KILL.
    std::erase(made, t);
  }
  static std::string Text(QVTEXTED* t) { return t->te->text; }
  static void Set(QVTEXTED* t, const std::string& s) { QV_TEXTED_SET_TEXT(t, s.data(), u32(s.size())); }
  static OS_SURFACE* Port(QVWIND* win) { return win->view->window->port; }
  static OS_RGB Pixel(QVWIND* win, int h, int v) {
    OS_RGB c{};
    OS_SURF_GET_RGB(Port(win), h, v, &c);
    return c;
  }
  static int CbCalls(u16 message) {
    int n = 0;
    for (const CallbackCall& c : gCalls) n += c.message == message;
    return n;
  }
  // The mouse held at a local point, then moved `dv` down, then released there.
  static void ScriptMove(QVWIND* win, QVPOINT local, i16 dv) {
    OS_INPUT_RESET();
    QVPOINT g{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(win->view, &local, &g);
    // Press, move with the button down, release at the new place. With dv 0 the mouse never moves,
    // which gives a plain click; with dv 5 a press at 14 is released 5 pixels lower. The points
    // are global, hence the conversion above.
    const OS_MOUSE_SAMPLE s[] = {{{g.v, g.h}, true, 1},
                                 {{i16(g.v + dv), g.h}, true, 1},
                                 {{i16(g.v + dv), g.h}, false, 1}};
    OS_INPUT_SCRIPT(s, 3);
    OS_INPUT_POLL(nullptr);  // the press itself
  }
};

TEST_F(TextEdTest, OneFocusInTheProgramAndNoneForAnOwnerThatCannotTakeIt) {
  QVTEXTED* a = Make(w, owner);
  QVELEMENT* e2 = Focusable(w, 2);
  QVTEXTED* b = Make(w, e2);
  QVELEMENT* plain = Add(w, kQVELEM_USER, 3, {50, 10, 60, 90});
  // Its owner lacks the focusable flag. Creation still succeeds; only taking the focus fails.
  QVTEXTED* c = Make(w, plain);
  EXPECT_EQ(QV_TEXTED_FIND_BY_ELEMENT(e2), b);
  EXPECT_EQ(gTEXTEDS, c);  // the newest first
  QV_TEXTED_FOCUS(a);
  EXPECT_TRUE(a->focused);
  QV_TEXTED_FOCUS(b);
  EXPECT_FALSE(a->focused);
  EXPECT_TRUE(b->focused);
  QVWIND* holder = nullptr;
  EXPECT_EQ(QV_TEXTED_GET_THE_ONE(&holder), b);
  EXPECT_EQ(holder, w);
  // The failed attempt is not without effect: b loses the focus all the same, and afterwards
  // nobody has it.
  QV_TEXTED_FOCUS(c);
  EXPECT_FALSE(a->focused || b->focused || c->focused);
  EXPECT_EQ(QV_TEXTED_GET_THE_ONE(nullptr), nullptr);
  // the user area's cursor answer says whether its object has the focus
  QV_TEXTED_FOCUS(a);
  EXPECT_EQ(_QV_ELEMENT_DUMMY_HOOK(owner, kQVELEM_MSG_CURSOR, 0, 0, nullptr), 1u);
  // Without the focus the hook answers with the element's own kindWord.
  EXPECT_EQ(_QV_ELEMENT_DUMMY_HOOK(e2, kQVELEM_MSG_CURSOR, 0, 0, nullptr), e2->kindWord);
}

TEST_F(TextEdTest, AFreshObjectIsEmptyUnscrolledAndNeedsAFontList) {
  QVTEXTED* t = Make(w, owner);
  // Preset to 9 so that the zeros below must have been written by the call.
  u16 h = 9, v = 9;
  QV_TEXTED_GET_SCROLL(t, &h, &v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(QV_TEXTED_COUNT_TEXT(t), 0u);
  EXPECT_EQ(t->lineHeight, 13);
  // The view's left edge at 10 plus the margin of 2.
  EXPECT_EQ(t->te->dest.left, 12);
  EXPECT_TRUE(Same(t->textColour, kINK));
  EXPECT_TRUE(Same(t->backColour, kPAPER));
}

TEST_F(TextEdTest, InsertionTrimsOnlyATextLongerThan32000) {
  struct Case {
    // Length before the insertion, where to insert, how many characters vanish from the front, and
    // where the new text lands. At 32001, position 500 becomes 500 - 100 = 400, while position 40
    // lies inside the removed part and becomes 0. At exactly 32000 nothing is removed, though the
    // result is 32100 long.
    std::size_t length;
    u32 position;
    std::size_t removed;
    std::size_t at;
  } cases[] = {{32001, 500, 100, 400}, {32000, 500, 0, 500}, {32001, 40, 100, 0}};
  for (const Case& c : cases) {
    QVTEXTED* t = Make(w, owner);
    std::string text(c.length, 'a');
    // A repeating alphabet makes a wrong trim visible. After 100 characters are removed the text
    // must start with 'w', since 100 % 26 is 22.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    QV_TEXTED_SET_TEXT_NO_DRAW(t, text.data(), u32(text.size()));
    const std::string add(100, '#');
    gCalls.clear();
    QV_TEXTED_SET_INSERT_TEXT(t, add.data(), u32(add.size()), c.position);
    std::string expected = text.substr(c.removed);
    expected.insert(c.at, add);
    EXPECT_EQ(Text(t), expected) << c.length << " at " << c.position;
    // Inserting this way sends no callback and does not give the object the focus.
    EXPECT_TRUE(gCalls.empty());
    EXPECT_FALSE(t->focused);
    Kill(t);
  }
}

TEST_F(TextEdTest, WholeTextReplacementAndTheCallbacksItSends) {
  QVTEXTED* t = Make(w, owner);
  QV_TEXTED_FOCUS(t);
  Set(t, "hello");
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].message, kQVTEXTED_MSG_CHANGED);
  EXPECT_FALSE(gCalls[0].withKey);
  // Emptying the text counts as a change and is reported like any other.
  QV_TEXTED_SET_TEXT(t, "", 0);
  EXPECT_EQ(QV_TEXTED_COUNT_TEXT(t), 0u);
  EXPECT_EQ(CbCalls(kQVTEXTED_MSG_CHANGED), 2);
  // without drawing: no callback and not one pixel
  Set(t, "visible text");
  const OS_IMAGE before = Snapshot(Port(w));
  gCalls.clear();
  QV_TEXTED_SET_TEXT_NO_DRAW(t, "other words", 11);
  EXPECT_EQ(Text(t), "other words");
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(Snapshot(Port(w)).argb, before.argb);
  // Replacing the text without drawing must leave both the object's focus and the engine's active
  // state as they were.
  EXPECT_TRUE(t->focused);
  EXPECT_TRUE(t->te->active);
  // a window that is not drawable: the text changes, nothing is drawn, the callback still comes
  w->flags |= kQVWIND_NOT_DRAWABLE;
  const OS_IMAGE hidden = Snapshot(Port(w));
  Set(t, "12345678");
  EXPECT_EQ(Text(t), "12345678");
  EXPECT_EQ(Snapshot(Port(w)).argb, hidden.argb);
  EXPECT_EQ(CbCalls(kQVTEXTED_MSG_CHANGED), 1);
  // Whatever the call did to the drawing lock on the hidden window has to be balanced when it
  // returns.
  EXPECT_EQ(w->view->gdi.drawLock, 0);
  w->flags &= ~kQVWIND_NOT_DRAWABLE;
}

TEST_F(TextEdTest, KeysReachTheCallbackBeforeAndAfterTheEngine) {
  // The callback's answer before the key decides: 0 lets it through and 1 holds it back. 0x101 is
  // held back too, so the bits above the low byte do not rescue it. A key replaced by 0 is dropped
  // even though the answer was 0.
  struct Case {
    const char* what;
    u32 before;
    u16 replace;
    bool taken;
    const char* text;
    int changed;
  } cases[] = {
      {"taken", 0, 0xFFFF, true, "x", 1},
      {"held back by the callback", 1, 0xFFFF, false, "", 0},
      {"held back in the low byte", 0x101, 0xFFFF, false, "", 0},
      {"changed by the callback", 0, 'y', true, "y", 1},
      {"set to 0 by the callback", 0, 0, false, "", 0},
  };
  for (const Case& c : cases) {
    QVTEXTED* t = Make(w, owner);
    QV_TEXTED_FOCUS(t);
    gCalls.clear();
    gBeforeKeyAnswer = c.before;
    gReplaceKeyWith = c.replace;
    // Set afresh in each round, because the call gets a pointer to it and the callback may
    // overwrite it.
    u16 key = 'x';
    EXPECT_EQ(_QV_TEXTED_KEY(&key), c.taken) << c.what;
    EXPECT_EQ(Text(t), c.text) << c.what;
    EXPECT_EQ(CbCalls(kQVTEXTED_MSG_CHANGED), c.changed) << c.what;
    if (c.changed) {
      // The last message is the change report sent after the engine took the key, and unlike the
      // one from a text replacement it carries the key.
      EXPECT_TRUE(gCalls.back().withKey) << c.what;
    }
    Kill(t);
  }
  gBeforeKeyAnswer = 0;
  gReplaceKeyWith = 0xFFFF;
  u16 key = 'x';
  EXPECT_FALSE(_QV_TEXTED_KEY(&key));  // nobody focused
  // the view gone: taken, and nothing else happens
  QVWIND* other = New();
  QVTEXTED* t = Make(other, Focusable(other, 1));
  QV_TEXTED_FOCUS(t);
  // Killing the window does not free the object. It keeps the focus with a null view, so it still
  // swallows the key but changes no text and reports nothing.
  QV_WIND_KILL(other);
  gCalls.clear();
  EXPECT_TRUE(_QV_TEXTED_KEY(&key));
  EXPECT_EQ(Text(t), "");
  EXPECT_EQ(CbCalls(kQVTEXTED_MSG_CHANGED), 0);
  EXPECT_EQ(t->view, nullptr);
}

TEST_F(TextEdTest, TheWindowLayersKeyFilterNamesTheOwnerAndHandsTheKeyOn) {
  QVTEXTED* t = Make(w, owner);
  QV_TEXTED_FOCUS(t);
  Clear();
  u16 key = 'q';
  EXPECT_EQ(QV_WIND_DISPATCH_KEY_FILTER_MSG(&key), 1);
  EXPECT_EQ(Text(t), "q");
  EXPECT_EQ(ap.lastKey, 'q');
  const std::vector<HookCall> filters = Calls(kQVWIND_MSG_KEY_FILTER);
  ASSERT_EQ(filters.size(), 1u);
  // The filter message goes to the window's hook with the owner's index and element, so the hook
  // can tell which field the key is meant for.
  EXPECT_EQ(filters[0].b, owner->index);
  EXPECT_EQ(filters[0].element, owner);
  // a hook answering 2 keeps the key from the text
  gHookAnswers[kQVWIND_MSG_KEY_FILTER] = 2;
  key = 'r';
  EXPECT_EQ(QV_WIND_DISPATCH_KEY_FILTER_MSG(&key), 2);
  EXPECT_EQ(Text(t), "q");
  // the edit menu reaches the focused object first
  gHookAnswers.clear();
  Clear();
  QV_WIND_HANDLE_EDIT_MENU(kQVTEXTED_SELECT_ALL);
  EXPECT_TRUE(QV_TEXTED_GET_SELECTION(t, nullptr, nullptr));
  // The focused object took the command, so the window's hook must not see it. Once the focus is
  // gone, below, the same command number arrives at the hook as a message.
  EXPECT_TRUE(Calls(i16(kQVTEXTED_SELECT_ALL)).empty());
  QV_TEXTED_DEFOCUS(t);
  QV_WIND_HANDLE_EDIT_MENU(kQVTEXTED_SELECT_ALL);
  EXPECT_EQ(Calls(i16(kQVTEXTED_SELECT_ALL)).size(), 1u);
}

TEST_F(TextEdTest, EditCommandsAndTheClipboard) {
  QVTEXTED* t = Make(w, owner);
  QV_TEXTED_FOCUS(t);
  Set(t, "hello world");
  gCalls.clear();
  // The text goes from \"hello world\" to \" world\" by the cut, to \" worldhello\" by the paste
  // at the end (6), and to \"worldhello\" when the leading space is cleared.
  QV_TEXTED_SET_SELECTION(t, 0, 5);
  EXPECT_EQ(_QV_TEXTED_CMD(kQVTEXTED_COPY), 1);
  std::vector<u8> b;
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &b));
  EXPECT_EQ(std::string(b.begin(), b.end()), "hello");
  EXPECT_TRUE(OS_CLIP_HAS(kSTYL));
  EXPECT_EQ(CbCalls(kQVTEXTED_MSG_CHANGED), 0);
  _QV_TEXTED_CMD(kQVTEXTED_CUT);
  EXPECT_EQ(Text(t), " world");
  QV_TEXTED_SET_SELECTION(t, 6, 6);
  _QV_TEXTED_CMD(kQVTEXTED_PASTE);
  EXPECT_EQ(Text(t), " worldhello");
  QV_TEXTED_SET_SELECTION(t, 0, 1);
  _QV_TEXTED_CMD(kQVTEXTED_CLEAR);
  EXPECT_EQ(Text(t), "worldhello");
  EXPECT_EQ(CbCalls(kQVTEXTED_MSG_CHANGED), 3);  // cut, paste and clear
  // Undo followed by redo ends at the same text, and neither adds a change report to the three
  // counted before.
  _QV_TEXTED_CMD(kQVTEXTED_UNDO);
  _QV_TEXTED_CMD(kQVTEXTED_REDO);
  EXPECT_EQ(Text(t), "worldhello");
  EXPECT_EQ(CbCalls(kQVTEXTED_MSG_CHANGED), 3);
  QV_TEXTED_DEFOCUS(t);
  // With no object focused the command is not handled, and the answer is 0 instead of 1.
  EXPECT_EQ(_QV_TEXTED_CMD(kQVTEXTED_COPY), 0);
}

TEST_F(TextEdTest, PasteKeepsTheClipboardsStylesOnlyInADocumentView) {
  QVTEXTED* source = Make(w, owner);
  Set(source, "plainBIG");
  QVTEXTSTYLE big{};
  big.size = 24;
  big.face = 1;
  big.colour = kRED;
  // Characters 5 to 7, \"BIG\", get the style. The mask names which members of big are applied.
  QV_TEXTED_SET_STYLE(source, 5, 8, big, kQVTEXTED_STYLE_SIZE | kQVTEXTED_STYLE_FACE | kQVTEXTED_STYLE_COLOUR);
  QV_TEXTED_FOCUS(source);
  // Takes in two plain characters before the styled run, so the clipboard holds \"inBIG\" with the
  // new style starting at offset 2.
  QV_TEXTED_SET_SELECTION(source, 3, 8);
  QV_TEXTED_EDIT(source, kQVTEXTED_COPY);
  struct Case {
    // The window's style decides. The one with kQVVIEW_CLOSE keeps size 24, bold face 1 and red
    // from the clipboard; the dialog gets the same characters in the object's own size 12 and face
    // 0.
    u32 style;
    u16 size, face;
  } cases[] = {{kQVVIEW_CLOSE, 24, 1}, {kQVVIEW_DIALOG, 12, 0}};
  for (const Case& c : cases) {
    QVWIND* win = New(c.style);
    QVTEXTED* t = Make(win, Focusable(win, 1));
    QV_TEXTED_FOCUS(t);
    QV_TEXTED_EDIT(t, kQVTEXTED_PASTE);
    EXPECT_EQ(Text(t), "inBIG");
    QVTEXTSTYLE s{};
    // Offset 3 is the 'I' of \"BIG\", inside the styled run. Offset 0, checked further down,
    // belongs to the plain part and is size 12 in both windows.
    QV_TEXTED_GET_STYLE(t, 3, &s);
    EXPECT_EQ(s.size, c.size) << c.style;
    EXPECT_EQ(s.face, c.face) << c.style;
    EXPECT_EQ(Same(s.colour, kRED), c.size == 24) << c.style;
    QV_TEXTED_GET_STYLE(t, 0, &s);
    EXPECT_EQ(s.size, 12);
    Kill(t);
  }
}

u16 gFieldType = 5;
// Stands in for the application's reader of a field's type. It ignores the pointer, so the tests
// can pass any state they like and set the answer through gFieldType.
u16 FieldType(const void*) { return gFieldType; }

TEST_F(TextEdTest, ATimeCodeFieldCopiesItsWholeTextAndOnlyAFieldIsAskedItsType) {
  int fieldState = 0;
  QVELEMENT* field = Focusable(w, 2, kQVELEM_TEXTFIELD);
  field->controlState = &fieldState;
  // The refcon is the same pointer as the owner's controlState, as the object of a real text field
  // has it here.
  QVTEXTED* t = Make(w, field, {10, 10, 46, 90}, reinterpret_cast<std::uintptr_t>(&fieldState));
  QV_TEXTED_SET_FIELD_TYPE_READER(FieldType);
  QV_TEXTED_FOCUS(t);
  Set(t, "01:02:03:04");
  // Selects only the '2' at offset 4. For type 5 the copy must ignore this and take all eleven
  // characters.
  QV_TEXTED_SET_SELECTION(t, 4, 5);
  QV_TEXTED_EDIT(t, kQVTEXTED_COPY);
  std::vector<u8> b;
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &b));
  EXPECT_EQ(std::string(b.begin(), b.end()), "01:02:03:04");
  // another type copies the selection
  gFieldType = 1;
  QV_TEXTED_SET_SELECTION(t, 4, 5);
  QV_TEXTED_EDIT(t, kQVTEXTED_COPY);
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &b));
  EXPECT_EQ(std::string(b.begin(), b.end()), "2");
  // Back to 5 on purpose: the reader would now answer with the type that copies everything, so a
  // copy of just \"2\" shows that the object owned by a plain user element did not ask it.
  gFieldType = 5;
  // a text window passes its window as the refcon: never read as a field
  QVTEXTED* windowText = Make(w, owner, {10, 10, 46, 90}, reinterpret_cast<std::uintptr_t>(w));
  QV_TEXTED_FOCUS(windowText);
  Set(windowText, "01:02:03:04");
  QV_TEXTED_SET_SELECTION(windowText, 4, 5);
  QV_TEXTED_EDIT(windowText, kQVTEXTED_COPY);
  ASSERT_TRUE(OS_CLIP_GET(kTEXT, &b));
  EXPECT_EQ(std::string(b.begin(), b.end()), "2");
}

TEST_F(TextEdTest, ScrollingLimitsAndRoundTrips) {
  QVTEXTED* t = Make(w, owner);  // 80 wide, 36 high: the destination 78 wide
  u16 h = 0, v = 0;
  QV_TEXTED_GET_SCROLL_MAX(t, &h, &v);
  // The view's 80 less the destination's 78. Vertically an empty text leaves nothing to scroll.
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v, 0);
  Set(t, "1\r2\r3\r4\r5");
  QV_TEXTED_GET_SCROLL_MAX(t, &h, &v);
  // Five lines of 12 make 60, and 36 of them fit in the view.
  EXPECT_EQ(v, 60 - 36);
  u16 width = 0, height = 0;
  QV_TEXTED_GET_BOX_SIZE(t, &width, &height);
  EXPECT_EQ(width, 78);
  EXPECT_EQ(height, 60);
  // Exactly one line, so the '2' moves to where the '1' was.
  QV_TEXTED_SET_SCROLL(t, 0, 12);
  QV_TEXTED_GET_SCROLL(t, &h, &v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v, 12);
  // the second line now shows at the view's top
  EXPECT_TRUE(Same(Pixel(w, 12, 12), kINK));
  QV_TEXTED_SET_SCROLL(t, 0, 0);
  QV_TEXTED_GET_SCROLL(t, &h, &v);
  EXPECT_EQ(v, 0);
  // a new rectangle rewraps and scrolls back to the top left
  QV_TEXTED_SET_SCROLL(t, 0, 24);
  const QVRECT narrow{10, 10, 70, 30};
  QV_TEXTED_SET_VIEW_RECT(t, &narrow);
  QV_TEXTED_GET_SCROLL(t, &h, &v);
  // The scroll of 24 set just before is gone. The destination again starts 2 to the right of the
  // view's left edge, 10 + 2 = 12, and ends at its right edge, 30.
  EXPECT_EQ(v, 0);
  EXPECT_EQ(t->te->dest.left, 12);
  EXPECT_EQ(t->te->dest.right, 30);
}

u8* gShown = nullptr;
// The fixture's own hook, kept so that events other than 17 and 18 still reach it and can be put
// back at the end.
QVAPPHOOK gLogHook = nullptr;
// Event 17 passes a pointer to the length in b and a pointer to the text pointer in e; the hook
// swaps in its own block and answers 1. Event 18 passes a buffer in e with its length in d, which
// is changed in place.
u32 TranslatingHook(u32 event, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d, void* e) {
  if (event == 17) {
    auto* length = reinterpret_cast<u32*>(b);
    auto* text = static_cast<void**>(e);
    // Has to come from MEM_NEW_PTR, as ownership passes to the caller, which frees it.
    gShown = static_cast<u8*>(MEM_NEW_PTR(3, kMEM_PTR));
    std::memcpy(gShown, "XYZ", 3);
    *text = gShown;
    *length = 3;
    return 1;
  }
  if (event == 18) {
    char* p = static_cast<char*>(e);
    for (std::intptr_t i = 0; i < d; ++i) p[i] = char(p[i] == 'Y' ? 'y' : p[i]);
    return 0;
  }
  return gLogHook ? gLogHook(event, a, b, c, d, e) : 0;
}

TEST_F(TextEdTest, TheApplicationTranslatesWhatIsShownAndWhatIsRead) {
  QVTEXTED* t = Make(w, owner);
  gLogHook = ap.hook;
  ap.hook = TranslatingHook;
  Set(t, "original");
  EXPECT_EQ(Text(t), "XYZ");  // the hook's block is freed after use (the leak check sees it)
  QV_TEXTED_SET_TEXT_NO_DRAW(t, "again", 5);
  // The inserted text is translated as well: \"more\" turns into \"XYZ\", which goes in at offset
  // 3, after the first one.
  QV_TEXTED_SET_INSERT_TEXT(t, "more", 4, 3);
  EXPECT_EQ(Text(t), "XYZXYZ");
  char out[8] = {};
  QV_TEXTED_GET_TEXT(t, out, 3, 0);
  EXPECT_STREQ(out, "XyZ");
  // only what the text has is copied
  std::memset(out, '.', sizeof out);
  // Eight characters are asked for from offset 4, but the text has 6, so only two are written. The
  // dots after them show that the rest of the buffer is not touched, not even by a terminating
  // zero.
  QV_TEXTED_GET_TEXT(t, out, 8, 4);
  EXPECT_EQ(std::string(out, 8), "yZ......");
  // The hook is global and must be back before the base fixture's TearDown.
  ap.hook = gLogHook;
}

TEST_F(TextEdTest, ADragOfTheSelectionOffersTextAndStyles) {
  struct Case {
    u16 kind;
    u16 options;
  } cases[] = {{kQVELEM_USER, 1}, {kQVELEM_TEXTFIELD, 0}};
  // The fixture's owner already has index 1.
  u16 index = 2;
  for (const Case& c : cases) {
    QVTEXTED* t = Make(w, Focusable(w, index++, c.kind));
    Set(t, "drag me");
    QV_TEXTED_FOCUS(t);
    QV_TEXTED_SET_SELECTION(t, 0, 4);
    gDrags.clear();
    // The script must be ready before the click, which reads the mouse while it runs. The press at
    // h 14 lies on the first character, inside the selection, and so can start a drag instead of
    // placing the caret.
    ScriptMove(w, {14, 14}, 5);
    EXPECT_EQ(QV_TEXTED_CLICK(t, {14, 14}), 0u);
    ASSERT_EQ(gDrags.size(), 1u);
    const DragCall& d = gDrags[0];
    EXPECT_EQ(d.window, w);
    EXPECT_EQ(d.index, t->owner->index);
    EXPECT_EQ(d.types, (std::vector<u32>{kTEXT, kSTYL}));
    EXPECT_EQ(d.text, "drag");
    // The drag offers the very bytes the engine makes for the same range, so a drop carries the
    // same styles as a copy.
    EXPECT_EQ(d.scrap, OS_TE_STYLE_SCRAP(t->te, 0, 4));
    EXPECT_EQ(d.options, c.options);
    EXPECT_EQ(d.regionRects, 1u);
    EXPECT_EQ(Text(t), "drag me");  // no drop: the text stays
    Kill(t);
  }
}

TEST_F(TextEdTest, AClickWithoutADragPlacesTheCaretAndShiftExtends) {
  QVTEXTED* t = Make(w, owner);
  Set(t, "hello world");
  EXPECT_EQ(QV_TEXTED_CLICK(t, {14, 40}), 0u);  // not focused: nothing
  EXPECT_FALSE(QV_TEXTED_GET_SELECTION(t, nullptr, nullptr));
  QV_TEXTED_FOCUS(t);
  ScriptMove(w, {14, 20}, 0);
  // 20 less the destination's left 12 is 8, and 8 / 6 is nearest to boundary 1. The shifted click
  // below is at 44 - 12 = 32, nearest to boundary 5, and extends from 1.
  QV_TEXTED_CLICK(t, {14, 20});  // x 8 into the text: after 'h'
  u32 s = 0, e = 0;
  QV_TEXTED_GET_SELECTION(t, &s, &e);
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(e, 1u);
  EXPECT_TRUE(gDrags.empty());
  gMACOS->modifierWord = kOSMOD_SHIFT;
  ScriptMove(w, {14, 44}, 0);
  QV_TEXTED_CLICK(t, {14, 44});
  QV_TEXTED_GET_SELECTION(t, &s, &e);
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(e, 5u);
  // gMACOS is shared, so a shift left down would turn later clicks into extensions.
  gMACOS->modifierWord = 0;
}

TEST_F(TextEdTest, ThePortsColoursAreAsBeforeAfterEveryCall) {
  QVTEXTED* t = Make(w, owner);
  OS_SURFACE* port = Port(w);
  const OS_RGB fore{1, 2, 3}, back{4, 5, 6};
  // The port's colours are set once to values nothing else here uses and never set again, so a
  // call that fails to restore them shows up at the first check after it.
  auto check = [&](const char* what) {
    EXPECT_TRUE(Same(port->fore, fore)) << what;
    EXPECT_TRUE(Same(port->back, back)) << what;
  };
  OS_SURF_SET_FORE(port, fore);
  OS_SURF_SET_BACK(port, back);
  QV_TEXTED_FOCUS(t);
  check("focus");
  Set(t, "1\r2\r3\r4\r5\r6\r7");
  check("set text");
  // Six lines of two characters and five returns make the 17.
  QV_TEXTED_SET_TEXT_NO_DRAW(t, "ab\rcd\ref\rgh\rij\rkl", 17);
  check("set text without drawing");
  QV_TEXTED_SET_INSERT_TEXT(t, "zz", 2, 1);
  check("insert");
  u16 key = 'k';
  _QV_TEXTED_KEY(&key);
  check("key");
  QV_TEXTED_SET_STYLE(t, 0, 3, QVTEXTSTYLE{{}, 14, 1, kRED}, 15);
  check("style");
  QV_TEXTED_SET_SCROLL(t, 0, 24);
  check("scroll");
  QV_TEXTED_DRAW(t);
  check("draw");
  for (u16 command = 53; command <= 59; ++command) QV_TEXTED_EDIT(t, command);
  check("edit commands");
  _QV_TEXTED_IDLE();
  check("idle");
  // a click whose drag region cannot be made: the selection lies above the view
  QV_TEXTED_SET_SELECTION(t, 0, 1);
  QV_TEXTED_SET_SCROLL(t, 0, 48);
  ScriptMove(w, {30, 30}, 6);
  QV_TEXTED_CLICK(t, {30, 30});
  EXPECT_TRUE(gDrags.empty());
  check("click without a region");
  const QVRECT r{10, 10, 40, 60};
  QV_TEXTED_SET_VIEW_RECT(t, &r);
  check("view rect");
  QV_TEXTED_DEFOCUS(t);
  check("defocus");
}

TEST_F(TextEdTest, DrawsInItsColoursAndErasesBelowTheText) {
  QVTEXTED* t = Make(w, owner);
  // Red ground under the whole view, so paper found later proves that the object erased there.
  OS_SURF_FILL_RGB(Port(w), {10, 10, 46, 90}, kRED);
  Set(t, "ab");
  // the first glyph at x 12 (the destination's left), the view's top line
  EXPECT_TRUE(Same(Pixel(w, 13, 12), kINK));
  EXPECT_TRUE(Same(Pixel(w, 17, 12), kPAPER));  // the column between glyphs
  EXPECT_TRUE(Same(Pixel(w, 11, 12), kPAPER));  // the 2-pixel margin
  EXPECT_TRUE(Same(Pixel(w, 50, 30), kPAPER));  // below the text, erased
  EXPECT_TRUE(Same(Pixel(w, 95, 30), kRED) || !Same(Pixel(w, 95, 30), kPAPER));  // outside: untouched
  QV_TEXTED_SET_STYLE(t, 1, 2, QVTEXTSTYLE{{}, 12, 0, kRED}, kQVTEXTED_STYLE_COLOUR);
  // The 'b' starts at 12 + 6 = 18, so column 19 lies in it and shows the new colour without a
  // separate draw call.
  EXPECT_TRUE(Same(Pixel(w, 19, 12), kRED));
  // with the drawing lock up nothing changes
  GDI_SET_DRAW_LOCK(&w->view->gdi, true);
  const OS_IMAGE before = Snapshot(Port(w));
  // The style call and the explicit draw must both respect the lock. It is taken off again at the
  // end.
  QV_TEXTED_SET_STYLE(t, 0, 2, QVTEXTSTYLE{{}, 12, 0, kINK}, kQVTEXTED_STYLE_COLOUR);
  QV_TEXTED_DRAW(t);
  EXPECT_EQ(Snapshot(Port(w)).argb, before.argb);
  GDI_SET_DRAW_LOCK(&w->view->gdi, false);
}

TEST_F(TextEdTest, TheCaretBlinksAtMostOncePerFrameAndNeverWithoutAUserInterface) {
  QV_UI_INSTALL(QV_UI_TABLE());
  const u8 running = ap.running;
  // The old value is restored below, as ap is shared between tests.
  ap.running = 1;
  QVTEXTED* t = Make(w, owner);
  QV_TEXTED_FOCUS(t);
  t->te->caretTicks = 0;  // blink on every chance it gets
  // Counts how often the caret flips over a number of idle passes. The clock is advanced only
  // between the calls, so all five passes fall at the same moment and just the first may blink,
  // even though caretTicks is 0.
  auto blinks = [&](int passes) {
    int n = 0;
    for (int i = 0; i < passes; ++i) {
      const bool shown = t->te->caretShown;
      QV_CORE_HOOK_CALL(kQVHOOK_FRONT);
      n += t->te->caretShown != shown;
    }
    return n;
  };
  OS_CLOCK_ADVANCE_US(1000000);
  EXPECT_EQ(blinks(5), 1);
  OS_CLOCK_ADVANCE_US(1000000);
  EXPECT_EQ(blinks(5), 1);
  // With this flag set the clock still advances, but the front hook must leave the caret alone.
  ap.flags |= kAP_NO_UI;
  OS_CLOCK_ADVANCE_US(1000000);
  EXPECT_EQ(blinks(5), 0);
  ap.flags &= ~kAP_NO_UI;
  ap.running = running;
  QV_UI_INSTALL(nullptr);
}

}  // namespace
