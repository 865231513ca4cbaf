// Views and their layers: creation and layers by style, placement, showing and hiding, zoom and
// saved placement, backgrounds and properties, per-screen drawing, recolouring, stacking and
// hilite, clicks and their routing, docking, floating views in the background, and the
// compositor's picture of two windows.
#include <cstring>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "framework/mac.h"
#include "framework/qv_apbe.h"
#include "framework/res.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_res.h"
#include "platform/os_screens.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "ui/cu.h"
#include "ui/drw.h"
#include "ui/qv_desktop.h"
#include "ui/qv_view.h"
#include "ui/qv_view_os.h"
#include "ui_fixture.h"

namespace {

// Drives views through their calls and checks both the state left behind and the messages that
// reach a recording hook. Hook appends to gSeen, notes the window's alpha on draws and returns the
// answer scripted in gAnswers, so a test can count messages and also steer what the view does
// next. These globals outlive a single test, so the fixture empties them on the way in and kills
// the remaining views on the way out. Clicks go straight to the event handler through Click, while
// the composed tests queue mouse events and let the event loop carry them to the same handler
// through an installed service table.
struct Seen {
  QVVIEW* view;
  u16 message;
  QVPOINT point;
};
// In order of arrival, so back() is the latest message. An entry may outlast its view: compare the
// pointer, never follow it.
std::vector<Seen> gSeen;
// Keyed by message alone, so an answer applies to every view that uses Hook. A message without an
// entry is answered 0.
std::map<u16, u32> gAnswers;
std::vector<std::pair<QVVIEW*, float>> gAlphaAtDraw;  // each view's alpha when it drew

u32 Hook(QVVIEW* view, u16 message, void* data, std::uintptr_t) {
  QVPOINT p{};
  // Only messages 1 to 4 have their data read as a point; for others the recorded point stays 0,0.
  if (data && (message == 1 || message == 2 || message == 3 || message == 4)) p = *static_cast<QVPOINT*>(data);
  gSeen.push_back({view, message, p});
  // Taken at the moment of drawing, because a drag changes the alpha and restores it before the
  // test can look.
  if (message == kQVVIEW_MSG_DRAW && view->window) gAlphaAtDraw.emplace_back(view, view->window->alpha);
  auto it = gAnswers.find(message);
  return it == gAnswers.end() ? 0 : it->second;
}

// Draws a frame and a label into the content, so the compositor has something to show.
u32 DrawingHook(QVVIEW* view, u16 message, void* data, std::uintptr_t refcon) {
  if (message == kQVVIEW_MSG_DRAW) {
    GDI* g = QV_VIEW_GET_GDI(view);
    // A copy, so the inset leaves the port's own bounds alone. Bounds of 0,0 to 120,200 give a
    // frame from 8,8 to 112,192.
    QVRECT r = g->bounds;
    DRW_INSETRECT(&r, 8, 8);
    GDI_SET_FORE_RGB(g, 0, 0, 0x8000);
    DRW_FRAME_RECT(g, &r);
    DRW_MOVETO(g, 16, 30);
    // The length byte is octal because an octal escape ends after three digits; a hex escape would
    // swallow the B, a and c of Back as further digits.
    DRW_STRING(g, reinterpret_cast<ConstStringPtr>(refcon ? "\005Front" : "\004Back"));
  }
  // Goes on to Hook, so drawn views are recorded and answered like the others.
  return Hook(view, message, data, refcon);
}

int Count(QVVIEW* view, u16 message) {
  int n = 0;
  // Each match adds 1 and each mismatch 0. Counts run from the last gSeen.clear(), not from the
  // last call.
  for (const Seen& s : gSeen) n += s.view == view && s.message == message;
  return n;
}

QVPOINT Pos(QVVIEW* v) {
  u16 h = 0, vv = 0;
  QV_VIEW_GET_POS(v, &h, &vv);
  // The position arrives as unsigned words and the casts bring the sign back: 65446 becomes -90.
  // QVPOINT takes v before h.
  return QVPOINT{i16(vv), i16(h)};
}

// Reads exactly count entries, so a table must be passed with its own counter; a count of 0 gives
// false.
bool InTable(QVVIEW** table, u16 count, QVVIEW* v) {
  for (u16 i = 0; i < count; ++i)
    if (table[i] == v) return true;
  return false;
}

class ViewTest : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    // Tests that set no screens of their own expect a desktop 1024 wide and 768 high.
    OS_SCREENS_SET(nullptr, 0);
    _QV_DESKTOP_INIT();
    _QV_VIEW_INIT();
    gSeen.clear();
    gAnswers.clear();
    gAlphaAtDraw.clear();
    // Views are hilited only while the program is in front, so the hilite tests depend on this.
    ap.inFront = 1;
    // Single tests switch on flags 2 and 256; starting from 0 keeps them out of the next test.
    QV_CORE_GET_BEHAVIOR()->windowFlags = 0;
  }
  void TearDown() override {
    // Comes first: a leftover nonzero answer, such as the hide refusal, would otherwise still be
    // given while the views are killed.
    gAnswers.clear();
    // Takes back the service table a test installed before the views go. The loop below relies on
    // each kill taking the view off gVIEWLIST, or it would not end.
    QV_UI_INSTALL(nullptr);
    while (gVIEWLIST) QV_VIEW_KILL(gVIEWLIST);
    // Shuts down the view layer as a whole, the counterpart of _QV_VIEW_INIT, and so follows the
    // kills of single views.
    _QV_VIEW_KILL();
    OS_WIN_RESET();
    OS_INPUT_RESET();
    OS_SCREENS_SET(nullptr, 0);
    // The zoom test leaves modifiers set, and the composed tests pin the box font; both are global
    // and are put back here.
    OS_EVENT_SET_MODIFIERS(0);
    OS_TEXT_PIN_BOX_FONT(false);
    UiFixture::TearDown();
  }
  // Returns the view hidden unless show is set. A failed creation is reported with EXPECT, since
  // ASSERT cannot be used in a function that returns a value, so the caller can still receive
  // null.
  static QVVIEW* New(u32 style, bool show = false) {
    QVVIEW* v = QV_VIEW_NEW(0, style, Hook, 0);
    EXPECT_NE(v, nullptr);
    if (v && show) QV_VIEW_SHOW(v);
    return v;
  }
  // A click as the shell hands it on: the part and window under the global point.
  static u32 Click(QVPOINT where) {
    // Stays null unless the lookup finds a window under the point.
    OS_WINDOW* w = nullptr;
    const i16 part = OS_WIN_FIND(OS_POINT{where.v, where.h}, &w);
    return _QV_VIEW_SYSTEM_EVENT_MAC(1, u16(part), w, where);
  }
};

// ---- views ----

TEST_F(ViewTest, StyleChoosesLayerAndToolbarsBecomeFrameless) {
  struct Case {
    u32 style, expected;
    // The address of the global table pointer, not its value, so the loop reads table and count as
    // they stand after the view was created.
    QVVIEW*** table;
    u16* count;
  } cases[] = {
      {0, kQVVIEW_DOCUMENT, &gVIEW_DOC, &gNUM_VIEW_DOC},
      {kQVVIEW_CLOSE, kQVVIEW_CLOSE | kQVVIEW_DOCUMENT, &gVIEW_DOC, &gNUM_VIEW_DOC},
      {kQVVIEW_TOOLBAR_TOP | kQVVIEW_CLOSE, 0x300, &gVIEW_TBR, &gNUM_VIEW_TBR},
      {kQVVIEW_TOOLBAR_BOTTOM, 0x500, &gVIEW_TBR, &gNUM_VIEW_TBR},
      {kQVVIEW_PALETTE, kQVVIEW_PALETTE, &gVIEW_PAL, &gNUM_VIEW_PAL},
      {kQVVIEW_DIALOG, kQVVIEW_DIALOG, &gVIEW_DLG, &gNUM_VIEW_DLG},
      {kQVVIEW_FRONT, kQVVIEW_FRONT, &gVIEW_FRT, &gNUM_VIEW_FRT},
      {kQVVIEW_BACKGROUND, kQVVIEW_BACKGROUND, &gVIEW_BCK, &gNUM_VIEW_BCK},
  };
  for (const Case& c : cases) {
    QVVIEW* v = New(c.style);
    ASSERT_NE(v, nullptr);
    // A plain 0 gains the document bit, while a toolbar asked for with a close box comes out as
    // 0x300 without it.
    EXPECT_EQ(v->style, c.expected);
    EXPECT_TRUE(InTable(*c.table, *c.count, v)) << c.style;
    EXPECT_FALSE(QV_VIEW_IS_VISIBLE(v));
    // The refcon of the window is the way back from a window to its view.
    EXPECT_EQ(OS_WIN_GET_REFCON(v->window), reinterpret_cast<std::uintptr_t>(v));
  }
  // A view cannot exist without a hook; the creation gives null instead.
  EXPECT_EQ(QV_VIEW_NEW(0, 0, nullptr, 0), nullptr);
  EXPECT_EQ(QV_VIEW_NEW(31999, 0, Hook, 0), nullptr);  // no such window template
  QVVIEW* drawer = New(kQVVIEW_DRAWER);
  // Found through its window although no layer table lists it.
  EXPECT_EQ(_QV_VIEW_GET_VIEW(drawer->window), drawer);
  EXPECT_FALSE(InTable(gVIEW_DOC, gNUM_VIEW_DOC, drawer));  // drawers belong to no layer
  // Passes 8 to 13 and expects null each time, although all six layer tables checked above now
  // hold a view.
  for (int l = 0; l < 6; ++l) EXPECT_EQ(QV_VIEW_WALK_TOP_DOWN(u16(8 + l), 0), nullptr);
  // QV_VIEW_EXISTS takes the address of the pointer and clears it when the view is gone, so it
  // gets a variable of its own.
  QVVIEW* gone = drawer;
  QV_VIEW_KILL(drawer);
  EXPECT_FALSE(QV_VIEW_EXISTS(&gone));
  EXPECT_EQ(gone, nullptr);
}

TEST_F(ViewTest, DocumentsCascadeFromTheAvailableArea) {
  QVVIEW* first = New(0, true);
  const QVPOINT p1 = Pos(first);
  // The position is that of the content: 1 pixel of border to its left and 22 rows of title bar
  // above it.
  EXPECT_EQ(p1.h, ap.screenRect.left + 1);
  EXPECT_EQ(p1.v, ap.screenRect.top + 22);
  QVVIEW* second = New(0, true);
  const QVPOINT p2 = Pos(second);
  // The step equals the frame's left and top, so the second title bar starts where the first one's
  // content does.
  EXPECT_EQ(p2.h, p1.h + 1);
  EXPECT_EQ(p2.v, p1.v + 22);
  // Entries are indexed by zoom state. 0 and 3 are the two states in which the zoom test finds a
  // window at its original place, and the cascade fills both.
  EXPECT_EQ(second->place.position[0].v, p2.v);
  EXPECT_EQ(second->place.position[3].h, p2.h);
  // other layers are centred in the available area
  QVVIEW* palette = New(kQVVIEW_PALETTE);
  const QVPOINT pp = Pos(palette);
  // 100 pixels of content and a border on each side make 102. The frame starts at 461 and the
  // content at 462.
  EXPECT_EQ(pp.h, (1024 - 102) / 2 + 1);
}

TEST_F(ViewTest, ShowingHidingAndTheHideRefusal) {
  QVVIEW* a = New(0, true);
  EXPECT_EQ(Count(a, kQVVIEW_MSG_WILL_SHOW), 1);
  EXPECT_EQ(Count(a, kQVVIEW_MSG_DID_SHOW), 1);
  // The first draw happens within the show itself; no event loop has run here.
  EXPECT_EQ(Count(a, kQVVIEW_MSG_DRAW), 1);
  QVVIEW* b = New(0, true);
  EXPECT_TRUE(QV_VIEW_IS_FRONT(b));
  // a visible view that is not at the front is only brought forward
  gSeen.clear();
  QV_VIEW_SHOW(a);
  EXPECT_TRUE(QV_VIEW_IS_FRONT(a));
  EXPECT_EQ(Count(a, kQVVIEW_MSG_WILL_SHOW), 0);
  EXPECT_EQ(Count(a, kQVVIEW_MSG_DID_SHOW), 0);
  // message 9 answered nonzero keeps it visible
  gAnswers[kQVVIEW_MSG_WILL_HIDE] = 1;
  QV_VIEW_HIDE(a);
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(a));
  // The refusal must leave the window and the view's own flag in agreement.
  EXPECT_EQ(a->visible, 1);
  EXPECT_TRUE(QV_VIEW_IS_ACTIVE(a));
  // Without this the second hide would be refused as well.
  gAnswers.clear();
  QV_VIEW_HIDE(a);
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(a));
  EXPECT_FALSE(a->hilited);
  EXPECT_EQ(gVIEW_DOC[0], a);  // to the back of its layer
  // With the front document gone, the next visible one takes over the hilite.
  EXPECT_TRUE(b->hilited);
}

TEST_F(ViewTest, ZoomTogglesThroughTheStates) {
  QVVIEW* v = New(kQVVIEW_ZOOM, true);
  const QVPOINT start = Pos(v);
  struct Step {
    u32 modifiers;
    u16 state;
  } steps[] = {{0, 1}, {0, 3}, {0, 1}, {kOSMOD_OPTION, 2}, {kOSMOD_COMMAND, 0}};
  for (const Step& s : steps) {
    OS_EVENT_SET_MODIFIERS(s.modifiers);
    // 4 leaves the target state to the zoom: without modifiers it goes to 1, or from 1 back to 3;
    // option gives 2 and command 0.
    QV_VIEW_ZOOM(v, 4);
    EXPECT_EQ(v->place.zoomState, s.state);
    u16 w = 0, h = 0;
    QV_VIEW_GET_SIZE(v, &w, &h);
    const QVPOINT p = Pos(v);
    switch (s.state) {
      case 1:
        // Available width less a border on each side, 1024 - 2 = 1022. The height gives up 22 rows
        // of title bar and 1 of bottom border.
        EXPECT_EQ(w, ap.screenRect.right - ap.screenRect.left - 2);
        EXPECT_EQ(h, ap.screenRect.bottom - ap.screenRect.top - 23);
        EXPECT_EQ(p.v, ap.screenRect.top + 22);
        break;
      case 2:
        EXPECT_EQ(w, 100);
        // Collapsed to its title bar: the width stays and practically no content is left.
        EXPECT_LE(h, 1);
        break;
      default:
        // States 0 and 3 both return the window to the size and place it had before the first
        // zoom.
        EXPECT_EQ(w, 100);
        EXPECT_EQ(h, 100);
        EXPECT_EQ(p.v, start.v);
        EXPECT_EQ(p.h, start.h);
    }
  }
  EXPECT_EQ(Count(v, kQVVIEW_MSG_RESIZE), 4);  // not for the minimal state
  // a hook that takes care of the size keeps the window as it is
  gAnswers[kQVVIEW_MSG_RESIZE] = 1;
  // Command is still set from the last step.
  OS_EVENT_SET_MODIFIERS(0);
  QV_VIEW_ZOOM(v, 1);
  u16 w = 0;
  QV_VIEW_GET_SIZE(v, &w, nullptr);
  // The state moves on to 1 although the window keeps its width, because the hook answered that it
  // had dealt with the size.
  EXPECT_EQ(w, 100);
  EXPECT_EQ(v->place.zoomState, 1);
}

TEST_F(ViewTest, SavedPlacement) {
  QVVIEW* v = New(kQVVIEW_GROW);
  const QVPOINT before = Pos(v);
  QVVIEWPLACE place{};
  // Sizes are height first, width second, as the 150 and 250 further down show.
  place.size[3] = {0, 0};
  place.position[3] = {400, 500};
  QV_VIEW_SET_PREF(v, &place);  // a zero size neither resizes nor moves, but shows
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(v));
  EXPECT_EQ(Pos(v).v, before.v);
  EXPECT_EQ(Pos(v).h, before.h);
  EXPECT_EQ(Count(v, kQVVIEW_MSG_RESIZE), 0);
  place.size[3] = {150, 250};
  // The view is already visible from the first call, and the placement read back below reports it
  // as not hidden.
  place.hidden = 1;
  QV_VIEW_SET_PREF(v, &place);
  EXPECT_EQ(Pos(v).v, 400);
  EXPECT_EQ(Pos(v).h, 500);
  u16 w = 0, h = 0;
  QV_VIEW_GET_SIZE(v, &w, &h);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 150);
  QVVIEWPLACE out{};
  QV_VIEW_GET_PREF(v, &out);
  // Comes back as 3 although the placement handed in had 0; entry 3 holds the size and position
  // that were applied.
  EXPECT_EQ(out.zoomState, 3);
  EXPECT_EQ(out.hidden, 0);
  EXPECT_EQ(out.position[3].h, 500);
  EXPECT_EQ(out.size[3].width, 250);
}

TEST_F(ViewTest, KeepOnScreen) {
  QVVIEW* v = New(0);
  struct Case {
    i16 h, v, wantH, wantV;
  } cases[] = {
      {5000, 300, 1024 - 20, 300},   // pulled back to the right edge less 20
      {-500, 300, -100 + 10, 300},   // no further left than its width
      {100, 0, 100, 22},             // the title bar stays on the desktop
      {100, 900, 100, 768 - 5},
  };
  for (const Case& c : cases) {
    // The view is 100 by 100 and the last argument asks for keeping it on screen. 5000 becomes
    // 1004, leaving 20 columns in view; -500 becomes -90, leaving 10; 900 becomes 763, leaving 5
    // rows of content.
    QV_VIEW_SET_POS_EXTENDED(v, c.h, c.v, 1);
    EXPECT_EQ(Pos(v).h, c.wantH);
    EXPECT_EQ(Pos(v).v, c.wantV);
  }
  QV_VIEW_SET_POS_EXTENDED(v, 5000, 300, 0);
  // With 0 as the last argument the position is taken as given, even far off the desktop.
  EXPECT_EQ(Pos(v).h, 5000);
}

TEST_F(ViewTest, PropertiesAnswerAndTitlesAreCut) {
  QVVIEW* v = New(0);
  const RGBColor red{0xFFFF, 0, 0};
  const f32 half = 0.5f;
  struct Case {
    u16 property;
    // A property takes its value as the number a or through the pointer b, depending on which one
    // it is.
    std::intptr_t a;
    const void* b;
    // False does not mean nothing happened: property 7 answers false, yet the alpha is 0.5
    // afterwards.
    bool answer;
  } cases[] = {{3, 0, &red, true}, {5, 0, nullptr, true}, {4, 0, nullptr, true}, {7, 0, &half, false},
               {10, 0, nullptr, false}, {0, 0, nullptr, false}};
  for (const Case& c : cases)
    EXPECT_EQ(QV_VIEW_SET_PROPERTY(v, c.property, c.a, const_cast<void*>(c.b)), c.answer) << c.property;
  EXPECT_FLOAT_EQ(v->window->alpha, 0.5f);
  // Properties 3, 5 and 4 each set the background in turn, so the kind left is that of 4, the last
  // one.
  EXPECT_EQ(v->backgroundKind, kQVVIEW_BG_BUFFER);
  EXPECT_FALSE(QV_VIEW_SET_PROPERTY(nullptr, 3, 0, const_cast<RGBColor*>(&red)));
  // Without a pointer the number counts as a percentage: 25 gives 0.25.
  QV_VIEW_SET_PROPERTY(v, 7, 25, nullptr);
  EXPECT_FLOAT_EQ(v->window->alpha, 0.25f);
  Str255 longTitle;
  // The first byte holds the length; no terminating zero is needed.
  longTitle[0] = 120;
  std::memset(longTitle + 1, 'x', 120);
  EXPECT_TRUE(QV_VIEW_SET_PROPERTY(v, 6, 0, longTitle));
  Str255 out{};
  EXPECT_TRUE(QV_VIEW_GET_PROPERTY(v, 6, out));
  // 120 characters are cut to 99: the x's run up to index 96 and a dot stands at 97. The window's
  // own title gets the same cut.
  EXPECT_EQ(out[0], 99);
  EXPECT_EQ(out[97], '.');
  EXPECT_EQ(out[96], 'x');
  EXPECT_EQ(v->window->title.size(), 99u);
  // The alpha can be set through property 7 but not read back through it.
  EXPECT_FALSE(QV_VIEW_GET_PROPERTY(v, 7, out));
  // a colour background is what an update paints first
  QV_VIEW_SET_PROPERTY(v, 3, 0, const_cast<RGBColor*>(&red));
  EXPECT_EQ(v->window->contentColour.red, 0xFFFF);
  EXPECT_EQ(v->window->contentColour.green, 0);
}

TEST_F(ViewTest, TwoViewsShareAPictureBackground) {
  {
    // The inner block closes the stream, so the text is on disk before the resource compiler reads
    // it.
    std::ofstream out(home + "/pict.rtx");
    out << "PICT 5 { frame 0 0 8 8 }\n";
  }
  // The paths are quoted so that a space in one does not split it into two arguments.
  const std::string cmd = std::string("'") + TAVIK_RESCOMP + "' -o '" + home + "/pict.qvr' '" + home + "/pict.rtx'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  _RES_INIT();
  ASSERT_NE(OS_RES_OPEN(home + "/pict.qvr"), 0);
  QVVIEW* a = New(0);
  QVVIEW* b = New(0);
  // Property 1 takes the number of a picture resource, here the PICT 5 written above.
  ASSERT_TRUE(QV_VIEW_SET_PROPERTY(a, 1, 5, nullptr));
  ASSERT_TRUE(QV_VIEW_SET_PROPERTY(b, 1, 5, nullptr));
  ASSERT_NE(a->backgroundPicture, nullptr);
  EXPECT_EQ(a->backgroundPicture, b->backgroundPicture);
  // Taken from b, since a gives up its reference on the next line.
  void* shared = b->backgroundPicture;
  QV_VIEW_SET_PROPERTY(a, 5, 0, nullptr);  // the other still uses it: not disposed
  EXPECT_EQ(a->backgroundKind, kQVVIEW_BG_DEFAULT);
  QVRECT frame{};
  GETPICTURE_BOX(shared, &frame);           // still readable (the sanitiser would object)
  EXPECT_EQ(frame.bottom, 8);
  QV_VIEW_KILL(b);                           // the last user disposes it (or the leak check fails)
  EXPECT_FALSE(QV_VIEW_SET_PROPERTY(a, 9, 0, nullptr));
}

struct ScreenCall {
  u8 colour;
  u16 depth;
  QVRECT clip;
};

void RecordScreen(QVVIEW* view, u8 colour, u16 depth, void* data) {
  QVRECT clip{};
  // Read inside the callback, because the clip is narrowed to one screen's share only while that
  // call runs.
  GDI_GET_CLIP_RECT(QV_VIEW_GET_GDI(view), &clip);
  static_cast<std::vector<ScreenCall>*>(data)->push_back({colour, depth, clip});
}

TEST_F(ViewTest, DrawingOncePerScreen) {
  QVVIEW* one = New(0, true);
  EXPECT_EQ(one->gdi.bitsPerPixel, 32);
  std::vector<ScreenCall> calls;
  QV_VIEW_MULTI_MONITOR_DRAW(one, one->gdi.bounds, RecordScreen, &calls);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].colour, 1);
  EXPECT_EQ(calls[0].depth, 32);
  // Killed before the screens change, so that the second half works with a view made on the new
  // desktop.
  QV_VIEW_KILL(one);

  // Rectangles run top, left, bottom, right. The second screen joins the first at 1024 and is 8
  // bits deep instead of 32.
  const OS_SCREEN screens[2] = {{{0, 0, 768, 1024}, {22, 0, 768, 1024}, 32, 1},
                                {{0, 1024, 768, 2048}, {0, 1024, 768, 2048}, 8, 0}};
  OS_SCREENS_SET(screens, 2);
  ASSERT_TRUE(QV_DESKTOP_CHANGED());
  QVVIEW* v = New(0, true);
  // The content covers 990 to 1090 and so straddles the seam at 1024.
  QV_VIEW_SET_POS_EXTENDED(v, 990, 300, 0);
  EXPECT_TRUE(QV_DESKTOP_APPLY_TO_VIEW(v));
  EXPECT_EQ(v->gdi.bitsPerPixel, 8);  // the shallower of the two
  calls.clear();
  GDISAVE save{};
  // The port is entered first so that the clip can be examined after the drawing but before the
  // port is left.
  GDI_ENTER(&v->gdi, &save);
  QV_VIEW_MULTI_MONITOR_DRAW(v, v->gdi.bounds, RecordScreen, &calls);
  QVRECT after{};
  EXPECT_FALSE(GDI_GET_CLIP_RECT(&v->gdi, &after));  // the clip is given back
  GDI_LEAVE(&v->gdi, &save);
  ASSERT_EQ(calls.size(), 2u);
  // 1024 - 990 = 34 columns lie on the first screen; the second call gets the rest, 34 to 100, in
  // the view's own coordinates.
  EXPECT_EQ(calls[0].clip.right, 34);
  EXPECT_EQ(calls[1].clip.left, 34);
  EXPECT_EQ(calls[1].clip.right, 100);
  for (const ScreenCall& c : calls) {
    EXPECT_EQ(c.colour, 1);
    // Both calls report the view's depth, so the 32-bit screen is drawn at 8 too.
    EXPECT_EQ(c.depth, 8);
  }
  // wholly on the second screen: the loop skips the first
  QV_VIEW_SET_POS_EXTENDED(v, 1200, 300, 0);
  calls.clear();
  GDI_ENTER(&v->gdi, &save);
  QV_VIEW_MULTI_MONITOR_DRAW(v, v->gdi.bounds, RecordScreen, &calls);
  GDI_LEAVE(&v->gdi, &save);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ViewTest, RecolouringSetsTheAppearancePens) {
  ap.appearance.shades[4] = RGBColor{0x1111, 0x2222, 0x3333};
  ap.appearance.shades[0] = RGBColor{0x4444, 0x4444, 0x4444};
  QVVIEW* v = New(0, true);
  QV_VIEW_CHANGE_COLORS();
  // Pens come three to a shade: shade times 3 plus the variant, so 12 is the dimmed and 13 the
  // plain pen of shade 4.
  const QVPENATTR& dim = gVIEWPENS[4 * 3 + 0]->attr;
  EXPECT_EQ(dim.colour.green, 0x2222);
  EXPECT_EQ(dim.mode, 2);
  EXPECT_EQ(dim.patKind, 1);
  const QVPENATTR& plain = gVIEWPENS[4 * 3 + 1]->attr;
  EXPECT_EQ(plain.colour.blue, 0x3333);
  EXPECT_EQ(plain.mode, 0);
  EXPECT_EQ(plain.patKind, 0);
  const QVPENATTR& dark = gVIEWPENS[0]->attr;
  EXPECT_EQ(dark.colour.red, 0x4444);
  EXPECT_EQ(dark.mode, 3);
  // The darkest shade's pen carries shade 4 as its second colour.
  EXPECT_EQ(dark.second.red, 0x1111);
  EXPECT_EQ(gVIEWPENS[6 * 3 + 0]->attr.mode, 0);  // text pens are never dimmed by mode
  EXPECT_EQ(v->window->contentColour.red, 0x1111);  // views take the new background
  // the default erase paints with the background pen
  GDISAVE save{};
  GDI_ENTER(&v->gdi, &save);
  QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &v->gdi.bounds, nullptr);
  GDI_LEAVE(&v->gdi, &save);
  OS_RGB c{};
  OS_SURF_GET_RGB(v->window->port, 50, 50, &c);
  // Channels are 16 bits wide; only the high byte is compared, so 0x1111 is checked as 0x11.
  EXPECT_EQ(c.red >> 8, 0x11);
  EXPECT_EQ(c.blue >> 8, 0x33);
}

TEST_F(ViewTest, ColourModesFiveAndSixPaintTextures) {
  ASSERT_NE(gVIEWGRANITEPP, nullptr);
  ASSERT_NE(gVIEWWOODPP, nullptr);
  QVVIEW* v = New(0, true);
  struct Case {
    u16 style;
    const GDIPIXPAT* texture;
  } cases[] = {{6, gVIEWGRANITEPP}, {5, gVIEWWOODPP}, {1, nullptr}};
  // Style 1 comes last to prove that a tile set by the earlier styles is removed again.
  for (const Case& c : cases) {
    ap.appearance.style = c.style;
    QV_VIEW_CHANGE_COLORS();
    EXPECT_EQ(v->window->tile.empty(), c.texture == nullptr) << c.style;
    if (!c.texture) continue;
    // an update paints the tile, and so does the default erase on a deep screen
    const std::uint32_t first = v->window->tile[0];
    // Blackened first, so a texture left over from an earlier update cannot pass for the erase.
    OS_SURF_FILL_RGB(v->window->port, {0, 0, 100, 100}, OS_RGB{0, 0, 0});
    GDISAVE save{};
    GDI_ENTER(&v->gdi, &save);
    QV_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &v->gdi.bounds, nullptr);
    GDI_LEAVE(&v->gdi, &save);
    OS_RGB px{};
    OS_SURF_GET_RGB(v->window->port, 0, 0, &px);
    // Tile pixels hold red in bits 16 to 23 and blue in the lowest byte. Pixel 0,0 of the port
    // must match the tile's first entry.
    EXPECT_EQ(px.red >> 8, (first >> 16) & 0xFF) << c.style;
    EXPECT_EQ(px.blue >> 8, first & 0xFF) << c.style;
  }
  ap.appearance.style = 1;
}

// ---- layers ----

TEST_F(ViewTest, ActivatingTheBackDocumentPutsItBehindTheBackmostPalette) {
  QVVIEW* a = New(0, true);
  QVVIEW* b = New(0, true);
  QVVIEW* p = New(kQVVIEW_PALETTE, true);
  EXPECT_TRUE(b->hilited);
  EXPECT_FALSE(a->hilited);
  gSeen.clear();
  QV_VIEW_ACTIVATE(a);
  ASSERT_EQ(gNUM_VIEW_DOC, 2);
  // Layer tables run from back to front, so the last entry is the front document.
  EXPECT_EQ(gVIEW_DOC[1], a);
  // The window list runs the other way, front to back: the palette stays on top and only the two
  // documents change places.
  EXPECT_EQ(OS_WIN_LIST(), (std::vector<OS_WINDOW*>{p->window, a->window, b->window}));
  EXPECT_TRUE(a->hilited);
  EXPECT_FALSE(b->hilited);
  EXPECT_TRUE(p->hilited);
  EXPECT_EQ(Count(a, kQVVIEW_MSG_HILITE), 1);
  EXPECT_EQ(Count(b, kQVVIEW_MSG_UNHILITE), 1);
  EXPECT_TRUE(a->window->hilited);
  EXPECT_FALSE(b->window->hilited);
}

TEST_F(ViewTest, HiliteRules) {
  QVVIEW* doc = New(0, true);
  QVVIEW* pal = New(kQVVIEW_PALETTE, true);
  QVVIEW* bar = New(kQVVIEW_TOOLBAR_TOP, true);
  QVVIEW* front = New(kQVVIEW_FRONT, true);
  QVVIEW* back = New(kQVVIEW_BACKGROUND, true);
  for (QVVIEW* v : {doc, pal, bar, front, back}) EXPECT_TRUE(v->hilited);
  QVVIEW* dlg = New(kQVVIEW_DIALOG, true);
  EXPECT_TRUE(dlg->hilited);
  // A dialog takes the hilite from documents, palettes and toolbars, while the front and
  // background layers keep theirs.
  EXPECT_FALSE(doc->hilited);
  EXPECT_FALSE(pal->hilited);
  EXPECT_FALSE(bar->hilited);
  EXPECT_TRUE(front->hilited);
  EXPECT_TRUE(back->hilited);
  // Layers are numbered from the front: 0 is the front layer, 1 the dialogs and 5 the background.
  EXPECT_EQ(QV_VIEW_WALK_TOP_DOWN(0, 1), front);
  EXPECT_EQ(QV_VIEW_WALK_TOP_DOWN(1, 1), dlg);
  EXPECT_EQ(QV_VIEW_WALK_TOP_DOWN(5, 1), back);
  EXPECT_EQ(QV_VIEW_GET_TOP_BACKMOST(), back);
  // in the background nothing is hilited
  ap.inFront = 0;
  // The flag is changed before the call, here and on the way back.
  _QV_VIEW_SUSRES(0);
  for (QVVIEW* v : {doc, pal, bar, front, back, dlg}) EXPECT_FALSE(v->hilited);
  ap.inFront = 1;
  _QV_VIEW_SUSRES(1);
  QV_VIEW_HIDE(dlg);
  for (QVVIEW* v : {doc, pal, bar, front, back}) EXPECT_TRUE(v->hilited);
}

TEST_F(ViewTest, ClicksOnAnInactiveDocument) {
  QVVIEW* a = New(kQVVIEW_CLOSE, true);
  QVVIEW* b = New(0, true);
  // In the cascade b would cover most of a; moved away, it leaves the clicked points to a.
  QV_VIEW_SET_POS_EXTENDED(b, 400, 300, 0);
  ap.clickCount = 1;
  EXPECT_EQ(Click(Global(a, 50, 50)), 0u);  // content: activates only
  EXPECT_TRUE(QV_VIEW_IS_FRONT(a));
  EXPECT_EQ(Count(a, kQVVIEW_MSG_CLICK), 0);
  // The activating click is used up, so it cannot become the first half of a double click.
  EXPECT_EQ(ap.clickCount, 0);
  EXPECT_TRUE(a->hilited);
  QV_VIEW_ACTIVATE(b);
  gAnswers[kQVVIEW_MSG_TITLE_CLICK] = 1;  // handled: no drag
  // 10 rows above the content, inside the 22-row title bar.
  Click(Global(a, -10, 50));              // title bar: activates and tells the owner
  EXPECT_TRUE(QV_VIEW_IS_FRONT(a));
  EXPECT_EQ(Count(a, kQVVIEW_MSG_TITLE_CLICK), 1);
  QV_VIEW_ACTIVATE(b);
  QV_CORE_GET_BEHAVIOR()->windowFlags = 256;  // an activating click also acts
  Click(Global(a, 40, 30));
  ASSERT_EQ(Count(a, kQVVIEW_MSG_CLICK), 1);
  // The hook gets the point in the view's own coordinates, and the click is the last message sent.
  EXPECT_EQ(gSeen.back().point.v, 40);
  EXPECT_EQ(gSeen.back().point.h, 30);
  // the front view's close box, released inside
  const QVPOINT box = BoxCentre(a, kOS_PART_CLOSE);
  // One sample with the button already up, still on the box, ends the tracking as a release
  // inside.
  const OS_MOUSE_SAMPLE release[] = {{{box.v, box.h}, false, 1}};
  OS_INPUT_SCRIPT(release, 1);
  EXPECT_EQ(Click(box), 1u);
  EXPECT_EQ(Count(a, kQVVIEW_MSG_CLOSE), 1);
}

TEST_F(ViewTest, DrawersAndAttachedViewsSitBesideTheirParent) {
  QVVIEW* parent = New(0, true);
  QV_VIEW_SET_SIZE(parent, 200, 150, 0);
  QVVIEW* drawer = New(kQVVIEW_DRAWER);
  // Property 8 ties the drawer to its parent; like property 9 below it answers false even when it
  // takes effect.
  EXPECT_FALSE(QV_VIEW_SET_PROPERTY(drawer, 8, 0, parent));
  QV_VIEW_SHOW(drawer);
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(drawer));
  EXPECT_EQ(Count(drawer, kQVVIEW_MSG_DID_SHOW), 1);
  const QVPOINT pp = Pos(parent), dp = Pos(drawer);
  // Right of the parent's 200 columns, plus 1 for the border between them.
  EXPECT_EQ(dp.h, pp.h + 200 + 1);
  EXPECT_EQ(dp.v, pp.v);
  // never the front of a layer, yet its clicks act
  Click(Global(drawer, 10, 10));
  EXPECT_EQ(Count(drawer, kQVVIEW_MSG_CLICK), 1);
  QV_VIEW_HIDE(drawer);
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(drawer));
  EXPECT_TRUE(QV_VIEW_IS_ACTIVE(parent));
  // any other view is placed beside the parent instead
  QVVIEW* side = New(kQVVIEW_PALETTE);
  EXPECT_FALSE(QV_VIEW_SET_PROPERTY(side, 9, 0, parent));
  u16 w = 0, h = 0;
  QV_VIEW_GET_SIZE(side, &w, &h);
  EXPECT_EQ(w, 100);
  // 20 rows are left free above and below, so the height is 150 - 40 = 110 and the top lies 20
  // rows down. The width stays 100.
  EXPECT_EQ(h, 150 - 40);
  EXPECT_EQ(Pos(side).h, pp.h + 200);
  EXPECT_EQ(Pos(side).v, pp.v + 20);
}

TEST_F(ViewTest, WithADialogUpOtherViewsOnlyMove) {
  QVVIEW* doc = New(kQVVIEW_CLOSE, true);
  QVVIEW* dlg = New(kQVVIEW_DIALOG, true);
  // Moved off the document so that the grab point hits the document itself.
  QV_VIEW_SET_POS_EXTENDED(dlg, 600, 500, 0);
  const QVPOINT before = Pos(doc);
  const QVPOINT grab = Global(doc, 20, 20);
  // Two moves with the button down, then the release. The casts are needed because the sums are
  // int and braces allow no narrowing.
  const OS_MOUSE_SAMPLE script[] = {{{i16(grab.v + 10), i16(grab.h + 5)}, true, 1},
                                    {{i16(grab.v + 30), i16(grab.h + 40)}, true, 1},
                                    {{i16(grab.v + 30), i16(grab.h + 40)}, false, 1}};
  OS_INPUT_SCRIPT(script, 3);
  QVUISERVICES table{};
  QV_VIEW_OS_SERVICES(&table);
  QV_UI_INSTALL(&table);
  QV_VIEW_UPDATE(doc);  // an update waits, so the drag's loop turn draws the view
  EXPECT_EQ(Click(grab), 0u);
  // The view moves by the full distance between grab and release, 30 down and 40 right, although
  // the press was in its content.
  EXPECT_EQ(Pos(doc).v, before.v + 30);
  EXPECT_EQ(Pos(doc).h, before.h + 40);
  EXPECT_EQ(Count(doc, kQVVIEW_MSG_CLICK), 0);
  std::vector<float> docAlphas;
  for (const auto& [view, alpha] : gAlphaAtDraw)
    if (view == doc) docAlphas.push_back(alpha);
  ASSERT_FALSE(docAlphas.empty());
  EXPECT_FLOAT_EQ(docAlphas.back(), 0.75f);  // translucent while it moves
  // The translucency lasts only as long as the drag.
  EXPECT_FLOAT_EQ(doc->window->alpha, 1.0f);
  EXPECT_EQ(CU_GET(), 0);
  EXPECT_FALSE(QV_VIEW_IS_FRONT(doc) && doc->hilited);
  EXPECT_EQ(Beeps(), 0u);
  EXPECT_EQ(Click(BoxCentre(doc, kOS_PART_CLOSE)), 0u);
  // A refused close box beeps and sends no message, whereas the drag above made no sound.
  EXPECT_EQ(Beeps(), 1u);
  EXPECT_EQ(Count(doc, kQVVIEW_MSG_CLOSE), 0);
}

TEST_F(ViewTest, DoubleClickDistance) {
  QVVIEW* v = New(0, true);
  struct Case {
    i16 v, h;
    i16 countAfter;
  } cases[] = {{10, 10, 1}, {15, 15, 2}, {23, 15, 1}, {23, 23, 1}, {20, 20, 2}};
  for (const Case& c : cases) {
    // Every click is offered as a second one; the view resets it to 1 when it lies too far from
    // the click before. 15,15 is 5 away from 10,10 and stays 2, 23,15 is 8 away and becomes 1, and
    // 20,20 is 3 from 23,23 and stays 2.
    ap.clickCount = 2;  // as the shell counts a second click within the double-click time
    Click(Global(v, c.v, c.h));
    EXPECT_EQ(ap.clickCount, c.countAfter) << c.v << "," << c.h;
  }
  QVPOINT last{};
  QV_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(v, &last);
  EXPECT_EQ(last.v, 20);
}

TEST_F(ViewTest, BackgroundViewsStackInTableOrderBelowTheDocuments) {
  QVVIEW* k1 = New(kQVVIEW_BACKGROUND, true);
  QVVIEW* k2 = New(kQVVIEW_BACKGROUND, true);
  QVVIEW* k3 = New(kQVVIEW_BACKGROUND, true);
  QVVIEW* d1 = New(0, true);
  QVVIEW* d2 = New(0, true);
  QVVIEW* f = New(kQVVIEW_FRONT, true);
  QV_VIEW_ACTIVATE(k1);  // to the front of its own layer only
  // Puts the windows into the order the layer tables give.
  _QV_VIEW_LAYER_CHECK_Z_ORDER();
  EXPECT_EQ(OS_WIN_LIST(),
            (std::vector<OS_WINDOW*>{f->window, d2->window, d1->window, k1->window, k3->window, k2->window}));
}

TEST_F(ViewTest, TopToolbarsDockAndLowerTheAvailableArea) {
  // Kept because docking changes screenRect itself.
  const i16 top = ap.screenRect.top;
  QVVIEW* older = New(kQVVIEW_TOOLBAR_TOP);
  QV_VIEW_SET_SIZE(older, 100, 20, 0);
  QV_VIEW_SHOW(older);
  QVVIEW* newer = New(kQVVIEW_TOOLBAR_TOP);
  QV_VIEW_SET_SIZE(newer, 100, 30, 0);
  QV_VIEW_SHOW(newer);
  // Bars of 20 and 30 rows stack up to 50. The one shown last takes the top, and the older one
  // moves 30 rows down.
  EXPECT_EQ(ap.screenRect.top, top + 50);
  EXPECT_EQ(Pos(newer).v, top);
  EXPECT_EQ(Pos(older).v, top + 30);
  EXPECT_EQ(Pos(older).h, 0);
  u16 w = 0;
  QV_VIEW_GET_SIZE(older, &w, nullptr);
  // A docked bar is stretched from its 100 pixels to the full width of the screen.
  EXPECT_EQ(w, 1024);
  EXPECT_GE(Count(older, kQVVIEW_MSG_RESIZE), 1);
  // documents open below them
  QVVIEW* doc = New(0);
  EXPECT_EQ(Pos(doc).v, top + 50 + 22);
  QV_VIEW_HIDE(newer);
  // The 30 rows of the hidden bar are given back, and the older bar moves up.
  EXPECT_EQ(ap.screenRect.top, top + 20);
  EXPECT_EQ(Pos(older).v, top);
}

TEST_F(ViewTest, FloatingViewsHideInTheBackgroundWhenAsked) {
  QV_CORE_GET_BEHAVIOR()->windowFlags = 2;
  QVVIEW* shown = New(kQVVIEW_PALETTE, true);
  // Never shown, so the return to the front must not reveal it.
  QVVIEW* hidden = New(kQVVIEW_PALETTE);
  QVVIEW* bar = New(kQVVIEW_TOOLBAR_BOTTOM, true);
  QVVIEW* doc = New(0, true);
  ap.inFront = 0;
  _QV_VIEW_SUSRES(0);
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(shown));
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(bar));
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(doc));
  EXPECT_FALSE(doc->hilited);
  ap.inFront = 1;
  _QV_VIEW_SUSRES(1);
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(shown));
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(bar));
  EXPECT_FALSE(QV_VIEW_IS_VISIBLE(hidden));
  // The mark set when suspending is used up by the return; left standing, it would make a later
  // return show a view hidden on purpose.
  EXPECT_EQ(shown->hiddenBySuspend, 0);
  EXPECT_TRUE(doc->hilited);
  // without the option the palettes stay
  QV_CORE_GET_BEHAVIOR()->windowFlags = 0;
  _QV_VIEW_SUSRES(0);
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(shown));
}

// ---- the whole path: window system, shell, views ----

class ComposedViewTest : public ViewTest {
 protected:
  QVVIEW* back = nullptr;
  QVVIEW* front = nullptr;
  // Static because the capture-less lambda in SetUp has no access to the fixture object.
  static inline std::vector<u32> answers;
  // A member, so it lives as long as the test that has it installed.
  QVUISERVICES table{};

  void SetUp() override {
    ViewTest::SetUp();
    OS_TEXT_PIN_BOX_FONT(true);
    const OS_SCREEN screen{{0, 0, 300, 420}, {22, 0, 300, 420}, 32, 1};
    OS_SCREENS_SET(&screen, 1);
    // Makes the desktop take up the new screen before any view is placed.
    QV_DESKTOP_CHANGED();
    ap.appearance.shades[4] = RGBColor{0xEEEE, 0xEEEE, 0xEEEE};
    QV_VIEW_CHANGE_COLORS();
    back = QV_VIEW_NEW(0, kQVVIEW_CLOSE | kQVVIEW_ZOOM, DrawingHook, 0);
    front = QV_VIEW_NEW(0, kQVVIEW_CLOSE | kQVVIEW_ZOOM | kQVVIEW_GROW, DrawingHook, 1);
    ASSERT_TRUE(back && front);
    QV_VIEW_SET_PROPERTY(back, 6, 0, const_cast<u8*>(reinterpret_cast<const u8*>("\004Back")));
    QV_VIEW_SET_PROPERTY(front, 6, 0, const_cast<u8*>(reinterpret_cast<const u8*>("\005Front")));
    QV_VIEW_SET_SIZE(back, 200, 120, 0);
    QV_VIEW_SET_SIZE(front, 220, 140, 0);
    QV_VIEW_SET_POS_EXTENDED(back, 20, 60, 1);
    // The front content covers 150 to 370 across and 120 to 260 down, the back one 20 to 220 and
    // 60 to 180, so they overlap by 70 by 60 pixels.
    QV_VIEW_SET_POS_EXTENDED(front, 150, 120, 1);
    QV_VIEW_SHOW(back);
    QV_VIEW_SHOW(front);
    answers.clear();
    // Fills the whole table first; the replacement of viewSystemEvent must follow, or it would be
    // overwritten.
    QV_VIEW_OS_SERVICES(&table);
    table.viewSystemEvent = [](i16 part, void* window, QVPOINT where, u16) {
      // Keeps what the handler returned, so a test can tell a completed click from an abandoned
      // one.
      answers.push_back(_QV_VIEW_SYSTEM_EVENT_MAC(1, u16(part), window, where));
    };
    QV_UI_INSTALL(&table);
  }
  // Turns the loop until the queue is empty (each turn takes one event).
  static void Drain() {
    // The limit of 50 turns ends the test when events keep arriving; the check after it then
    // reports the remainder.
    for (int i = 0; i < 50 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    EXPECT_EQ(OS_EVENT_PENDING(), 0u);
  }
};

TEST_F(ComposedViewTest, TwoOverlappingDocumentsMatchTheGolden) {
  Drain();  // the updates the showing asked for
  EXPECT_TRUE(front->hilited);
  EXPECT_FALSE(back->hilited);
  OS_SURFACE* s = OS_WIN_COMPOSE();
  ASSERT_NE(s, nullptr);
  ExpectGolden(s, "two_documents");
}

TEST_F(ComposedViewTest, CloseBoxThroughTheEventLoop) {
  Drain();
  const QVPOINT box = BoxCentre(front, kOS_PART_CLOSE);
  OS_INPUT_MOUSE_DOWN(OS_POINT{box.v, box.h}, 0);
  OS_INPUT_MOUSE_UP(OS_POINT{box.v, box.h}, 0);
  Drain();
  EXPECT_EQ(Count(front, kQVVIEW_MSG_CLOSE), 1);
  // Exactly one answer shows that the press reached the handler once and that the release was used
  // up by the tracking.
  EXPECT_EQ(answers, (std::vector<u32>{1}));
  // pressed on the box, released outside: nothing
  answers.clear();
  OS_INPUT_MOUSE_DOWN(OS_POINT{box.v, box.h}, 0);
  OS_INPUT_MOUSE_UP(OS_POINT{i16(box.v + 60), i16(box.h + 60)}, 0);
  Drain();
  // Still 1, because gSeen was not cleared after the first click.
  EXPECT_EQ(Count(front, kQVVIEW_MSG_CLOSE), 1);
  EXPECT_EQ(answers, (std::vector<u32>{0}));
  // an update for a window that is gone is ignored
  OS_WINDOW* w = back->window;
  QV_VIEW_UPDATE(back);
  QV_VIEW_KILL(back);
  EXPECT_EQ(_QV_VIEW_GET_VIEW(w), nullptr);
  Drain();
}

}  // namespace
