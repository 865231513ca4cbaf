// The window "HIFD Control" on the window layer with the controls and the box font: the tree of
// devices and controls over the action list; controls dragged from the tree onto the list's slots
// (taken only where the slot accepts their kind), a single click that only selects and a double
// click that links the control selected in the tree, an option-double-click that empties a slot
// (and deletes a link left empty), the property dialog of a control, and a window that closes.
#include <cstring>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "controls/n_tn.h"
#include "controls/n_tv.h"
#include "framework/qv_async.h"
#include "peripherals/hifd.h"
#include "peripherals/hifd_ui.h"
#include "platform/os_hid.h"
#include "platform/os_png.h"
#include "support/dialog_scripts.h"
#include "ui/qv_dlg.h"
#include "ui/qv_drag.h"

namespace {

// Reads a Pascal string: the first byte is the length and the text starts at p + 1, so there is no
// terminator to look for. p must not be null.
std::string S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Builds a Pascal string for the length of one call. The conversion hands out a pointer into the
// object itself, so a temporary P("Deck") is good until the end of the full expression and its
// pointer must not be kept past that.
struct P {
  Str255 s;
  explicit P(const char* t) { QV_PSTR_FROM_C(s, t, 255); }
  operator ConstStringPtr() const { return s; }
};

// Does nothing on purpose: the tests look at links, cell texts and control values, not at actions
// being run.
void Action(f32, HifdControl*, u16, u32) {}

constexpr u32 kCLASS = 0x68696664u;  // 'hifd'
// Action rows and tree rows once the USB device is opened.
constexpr u32 kPLAY = 0, kSHUTTLE = 1;
// Rows count from 0 over the opened tree: Keyboard 0, USB Devices 1, Jog Box 2, then its two
// controls. They hold while the keyboard's own item stays closed; opening it pushes the USB rows
// down.
constexpr u32 kROW_BUTTON = 3, kROW_X = 4;
constexpr u16 kACTION = 0, kMAIN = 1, kMODIFIER_1 = 2, kMODIFIER_2 = 3;

// Sets up one fake USB device and two actions, and drives the window by handing it hit messages
// with a scripted mouse. The cached pointers w, tv and list belong to the open window, so a test
// that closes it must not follow them afterwards.
class HifdWindowTest : public ControlsFixture {
 protected:
  QVWIND* w = nullptr;
  NTREEVIEW* tv = nullptr;
  NROWVIEW* list = nullptr;
  bool shownAtStart = false;

  // The order matters: the fake device and both actions exist before HIFD_INIT, so the window
  // found in the manager already has something to show. The pointers are then fetched step by
  // step, with an assertion before each is followed.
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    _QV_DRAG_INIT();
    OS_HID_FAKE_INSTALL(true);
    // In the HID standard usage page 9 is the buttons, and page 1 with usage 48 (0x30) is the X
    // axis. That is where the names "Button 1" and "X" in the expected cell texts come from.
    OS_HID_FAKE_ADD("Jog Box", {{9, 1, 1, 0, 1}, {1, 48, 2, 0, 255}});
    // One action of each kind, so that every rule about which control fits which slot can be tried
    // on a row of its own.
    ASSERT_EQ(HIFD_ADD_NEEDS(P("Deck"), P("Play"), 1, kHIFD_BUTTON, Action, 0), 1);
    ASSERT_EQ(HIFD_ADD_NEEDS(P("Deck"), P("Shuttle"), 2, kHIFD_VALUE, Action, 0), 1);
    ASSERT_EQ(HIFD_INIT(0xFF), 1);
    HifdManager* m = HIFD_MANAGER();
    w = m->window;
    ASSERT_NE(w, nullptr);
    // Must be read before the window is shown below, or the first test could not tell that it was
    // made hidden.
    shownAtStart = w->view->visible;
    // brought up as the window menu does, on the tests' smaller screen
    QV_WIND_SHOW_PREFERED(w);
    QV_VIEW_SET_POS_EXTENDED(w->view, 30, 40, 1);
    tv = static_cast<NTREEVIEW*>(m->tree);
    ASSERT_NE(tv, nullptr);
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
    ASSERT_NE(e, nullptr);
    list = static_cast<NROWVIEW*>(e->controlState);
    ASSERT_NE(list, nullptr);
    // the USB group and its device opened: Keyboard, USB Devices, Jog Box, Button 1, X
    u8 open = 1;
    // The USB device is expected second in the manager's list, and Control() relies on the same
    // place. The kind is checked so that another order stops the setup here.
    HifdDevice* box = m->devices->next;
    ASSERT_TRUE(box && box->kind == kHIFD_USB);
    // Both levels have to be opened: with the group or the device closed, the two control rows
    // would not be among the shown rows and the row constants would point elsewhere.
    N_TV_SET_ITEM_PROPERTY(tv, static_cast<NTVITEM*>(m->usbGroup), kNTV_ITEM_OPEN, &open, 1);
    N_TV_SET_ITEM_PROPERTY(tv, static_cast<NTVITEM*>(box->treeItem), kNTV_ITEM_OPEN, &open, 1);
    Settle();
  }
  // The modal hook goes first, because it still holds a pointer to a script on the finished test's
  // stack. The window is closed while the manager still exists, and the null check covers the test
  // that has already closed it.
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    if (HIFD_MANAGER() && HIFD_MANAGER()->window) QV_UI()->windowClose(HIFD_MANAGER()->window);
    HIFD_TEST_RESET();
    OS_HID_FAKE_INSTALL(false);
    _QV_DRAG_KILL();
    OS_EVENT_SET_MODIFIERS(0);
    ControlsFixture::TearDown();
  }
  // Runs the idle work three times over, since what one pass queues or invalidates may not be
  // carried out until the next. Checks on cells or rows after a change depend on it.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      _QV_ASYNC_IDLE(nullptr);
      _QV_WIND_IDLE_ALL();
      Drain();
    }
  }
  // Asks for the text the list would show, which lets the tests check a slot without reading
  // pixels. The buffer starts zeroed, so a call that writes nothing gives an empty string.
  static std::string Cell(u32 row, u16 column) {
    Str255 t{};
    _HIFD_UI_CELL_TEXT(row, column, t);
    return S(t);
  }
  // Maps a tree row to the control behind it. Any row other than kROW_BUTTON gives the second
  // control, so pass just the two row constants.
  static HifdControl* Control(u32 treeRow) {
    const HifdManager* m = HIFD_MANAGER();
    HifdControl* c = m->devices->next->controls;
    return treeRow == kROW_BUTTON ? c : c->next;
  }
  // Takes index 0 each time, so no index needs adjusting as links go. The loop ends because each
  // deletion lowers linkCount.
  static void Unlink() {
    while (HIFD_MANAGER()->linkCount) HIFD_LINK_DELETE(&HIFD_MANAGER()->links[0]);
  }
  // Turns a tree row into a point, allowing for scrolling. With firstRow 70 and rows 16 high, row
  // 77 lies at top + 7 * 16 + 5, which is 117 below the top. The row must be scrolled into view
  // first.
  QVPOINT TreePoint(u32 row) const {
    const QVRECT& l = tv->rv.listRect;
    return QVPOINT{i16(l.top + i16(row - tv->rv.firstRow) * tv->rv.rowHeight + 5), i16(l.left + 60)};
  }
  // Adds up the widths of the columns to the left, then goes 10 in from the cell's edge and to the
  // middle of the row. For kMODIFIER_1 (2) that is the widths of columns 0 and 1.
  QVPOINT CellPoint(u32 row, u16 column) const {
    const QVRECT& l = list->listRect;
    i16 left = l.left;
    for (u16 c = 0; c < column; ++c) left = i16(left + list->columns[c].width);
    return QVPOINT{i16(l.top + i16(row - list->firstRow) * list->rowHeight + list->rowHeight / 2), i16(left + 10)};
  }
  // A click on the action list as the window layer hands it on: once or twice, with modifiers.
  void Hit(QVPOINT p, bool twice, u32 modifiers = 0) {
    OS_INPUT_RESET();
    // A sample with the button up, so that code tracking the mouse inside the hit sees a release
    // and returns instead of waiting.
    OS_MOUSE_SAMPLE up{Global(w, p), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_MOVED(Global(w, p));
    // The hit message names the element but carries no point, so the place of the click is left in
    // the view beforehand.
    w->view->lastClick = p;
    gMACOS->modifierWord = modifiers;
    gMACOS->buttons[0] = 1;
    ap.clickCount = 1;
    _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, 1, QV_ELEMENT_FIND_BY_INDEX(w->elements, 1), 0);
    // A double click arrives as two hits, with click counts 1 and 2, as a real one would. The
    // release is scripted again because the first hit may have used it up.
    if (twice) {
      OS_INPUT_SCRIPT(&up, 1);
      ap.clickCount = 2;
      _QV_WIND_CALL(w, kQVWIND_MSG_HIT, 0, 1, QV_ELEMENT_FIND_BY_INDEX(w->elements, 1), 0);
    }
    // The button and modifiers are let go before Settle, or the idle passes would run as if they
    // were still held.
    gMACOS->buttons[0] = 0;
    gMACOS->modifierWord = 0;
    Settle();
  }
  // A click on a row of the tree, as the window layer hands it to the tree's page.
  void TreeClick(u32 row, bool twice = false) {
    // Unlike Hit, this sends a single message even when twice is set, with click count 2. A test
    // that wants the first click of the pair makes it with a call of its own.
    const QVPOINT p = TreePoint(row);
    OS_INPUT_RESET();
    OS_MOUSE_SAMPLE up{Global(w, p), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_MOVED(Global(w, p));
    // The tree sits in a page window of its own: the click point and the message go to that
    // window, while the screen position is still worked out through w.
    tv->pageWindow->view->lastClick = p;
    gMACOS->buttons[0] = 1;
    ap.clickCount = twice ? 2 : 1;
    _QV_WIND_CALL(tv->pageWindow, kQVWIND_MSG_HIT, 0, 1, QV_ELEMENT_FIND_BY_INDEX(tv->pageWindow->elements, 1), 0);
    gMACOS->buttons[0] = 0;
    Settle();
  }
  // A control's row pressed in the tree, dragged over to a cell of the action list and let go.
  void Drag(u32 treeRow, u32 row, u16 column) {
    const QVPOINT from = TreePoint(treeRow), to = CellPoint(row, column);
    OS_INPUT_RESET();
    // The first sample moves 30 to the right with the button down, which gets the drag going. The
    // target comes twice with the button down, so the list can see the control over the cell
    // before the last sample lets go there.
    std::vector<OS_MOUSE_SAMPLE> s = {{Global(w, {from.v, i16(from.h + 30)}), true, 2},
                                      {Global(w, to), true, 1},
                                      {Global(w, to), true, 1},
                                      {Global(w, to), false, 1}};
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_MOVED(Global(w, from));
    tv->pageWindow->view->lastClick = from;
    gMACOS->buttons[0] = 1;
    ap.clickCount = 1;
    _QV_WIND_CALL(tv->pageWindow, kQVWIND_MSG_HIT, 0, 1, QV_ELEMENT_FIND_BY_INDEX(tv->pageWindow->elements, 1), 0);
    gMACOS->buttons[0] = 0;
    Settle();
  }
  // Writes a picture for people to look at and checks nothing; if the window cannot be composed,
  // no file is written.
  void Shot(const char* name) {
    Settle();
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into)) OS_PNG_WRITE((ArtefactDir() / name).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
};

TEST_F(HifdWindowTest, TheWindowShowsTheDevicesOverTheActions) {
  EXPECT_EQ(S(w->view->title), "HIFD Control");
  EXPECT_EQ(w->classId, kCLASS);
  EXPECT_FALSE(shownAtStart) << "made hidden: the window menu brings it up";
  EXPECT_TRUE(w->view->visible);
  // An assertion rather than an expectation, because the loop below indexes five shown rows.
  ASSERT_EQ(tv->shownCount, 5u);
  const u32 kinds[] = {0x6B657962u, 0x75736267u, 0x75736264u, 0x636E7472u, 0x636E7472u};  // keyb usbg usbd cntr
  for (u32 r = 0; r < 5; ++r) EXPECT_EQ(tv->shown[r].item->kind, kinds[r]) << r;
  EXPECT_EQ(list->rowCount, 2u);
  EXPECT_EQ(Cell(kPLAY, kACTION), "Deck - Play");
  EXPECT_EQ(Cell(kSHUTTLE, kACTION), "Deck - Shuttle");
  for (u16 c = 1; c <= 4; ++c) EXPECT_EQ(Cell(kPLAY, c), "-");
  // the tree over the upper half, the list below it
  QVRECT tree{}, actions{};
  ASSERT_TRUE(QV_UI()->elementGetPos(w, 4, &tree));
  ASSERT_TRUE(QV_UI()->elementGetPos(w, 1, &actions));
  EXPECT_LT(tree.bottom, actions.top);
  // an action registered later is listed on the window's next idle
  ASSERT_EQ(HIFD_ADD_NEEDS(P("Deck"), P("Stop"), 3, kHIFD_BUTTON, Action, 0), 1);
  Settle();
  EXPECT_EQ(list->rowCount, 3u);
  // A second argument of 1 makes the link if there is none, while 0 just looks it up. The id is
  // written straight into the link, past the window, which is why the list is redrawn by hand
  // before the picture.
  HIFD_LINK_OF(HIFD_ACTION_ID(P("Deck"), P("Play"), 1), 1)->mainId = Control(kROW_BUTTON)->id;
  HIFD_CONTROL_SET_RAW(Control(kROW_X), 200);
  _HIFD_IDLE();
  N_RV_REDRAW(list);
  Shot("hifd_window.png");
}

TEST_F(HifdWindowTest, ADroppedControlIsTakenOnlyWhereItsKindFits) {
  struct Case {
    const char* what;
    u32 treeRow, row;
    u16 column;
    bool taken;
  } cases[] = {
      {"a button on the main control of a value action", kROW_BUTTON, kSHUTTLE, kMAIN, false},
      {"a button on modifier 2 of a value action", kROW_BUTTON, kSHUTTLE, kMODIFIER_2, true},
      {"a value control on the main control of a value action", kROW_X, kSHUTTLE, kMAIN, true},
      {"a value control as a modifier", kROW_X, kPLAY, kMODIFIER_1, false},
      {"a button on the main control of a button action", kROW_BUTTON, kPLAY, kMAIN, true},
      {"anything on the action's name", kROW_BUTTON, kPLAY, kACTION, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without links, so the count afterwards is exactly 1 or 0 and a drop from an
    // earlier case cannot pass for this one.
    Unlink();
    Drag(c.treeRow, c.row, c.column);
    // A filled slot reads as the device, a dot and the control, such as "Jog Box.Button 1"; an
    // empty one reads "-".
    const std::string want = c.taken ? "Jog Box." + S(Control(c.treeRow)->name) : "-";
    // The name column has no slot, so for a drop there the main control beside it is checked, to
    // show that the drop did not land in the neighbouring cell.
    EXPECT_EQ(Cell(c.row, c.column == kACTION ? kMAIN : c.column), want);
    EXPECT_EQ(HIFD_MANAGER()->linkCount, c.taken ? 1u : 0u) << "a refused drop makes no link";
    EXPECT_EQ(Cell(c.row, kACTION), c.row == kPLAY ? "Deck - Play" : "Deck - Shuttle");
  }
}

TEST_F(HifdWindowTest, ASingleClickOnlySelectsADoubleClickLinksTheSelectedControl) {
  TreeClick(kROW_BUTTON);
  Hit(CellPoint(kPLAY, kMAIN), false);
  EXPECT_EQ(Cell(kPLAY, kMAIN), "-") << "a single click only selects";
  EXPECT_EQ(HIFD_MANAGER()->linkCount, 0u);
  EXPECT_TRUE(N_RV_GET_SELECTED(list, kPLAY));
  // Links the button chosen by the TreeClick above: the tree keeps its selection while the list is
  // being clicked.
  Hit(CellPoint(kPLAY, kMAIN), true);
  EXPECT_EQ(Cell(kPLAY, kMAIN), "Jog Box.Button 1");
  EXPECT_EQ(HIFD_MANAGER()->savePending, 1) << "the link is saved on the next pass";
  // the name column takes nothing, and a value control is no modifier
  Hit(CellPoint(kPLAY, kACTION), true);
  EXPECT_EQ(Cell(kPLAY, kACTION), "Deck - Play");
  TreeClick(kROW_X);
  Hit(CellPoint(kPLAY, kMODIFIER_1), true);
  EXPECT_EQ(Cell(kPLAY, kMODIFIER_1), "-");
  Hit(CellPoint(kSHUTTLE, kMAIN), true);
  EXPECT_EQ(Cell(kSHUTTLE, kMAIN), "Jog Box.X");
  // One link for each action: the refused double clicks in between added none.
  EXPECT_EQ(HIFD_MANAGER()->linkCount, 2u);
}

TEST_F(HifdWindowTest, AnOptionDoubleClickEmptiesASlotAndDeletesALinkLeftEmpty) {
  const u32 play = HIFD_ACTION_ID(P("Deck"), P("Play"), 1);
  HifdLink* l = HIFD_LINK_OF(play, 1);
  l->mainId = Control(kROW_BUTTON)->id;
  // modifierId[1] is the column kMODIFIER_2, so the index is the column less 2. The same control
  // sits in both slots on purpose: emptying by control instead of by slot would clear the main
  // control too.
  l->modifierId[1] = Control(kROW_BUTTON)->id;
  Hit(CellPoint(kPLAY, kMODIFIER_2), true, kOSMOD_OPTION);
  EXPECT_EQ(Cell(kPLAY, kMODIFIER_2), "-");
  EXPECT_EQ(Cell(kPLAY, kMAIN), "Jog Box.Button 1") << "the other slot stays";
  // Looked up with 0, since a 1 would make the link again and hide that it had been deleted.
  ASSERT_NE(HIFD_LINK_OF(play, 0), nullptr);
  Hit(CellPoint(kPLAY, kMAIN), true, kOSMOD_OPTION);
  EXPECT_EQ(HIFD_LINK_OF(play, 0), nullptr) << "the link's only slot emptied: the link goes";
  EXPECT_EQ(HIFD_MANAGER()->linkCount, 0u);
  for (u16 c = 1; c <= 4; ++c) EXPECT_EQ(Cell(kPLAY, c), "-");
  Shot("hifd_unlinked.png");
}

struct PropertyScript {
  bool ok = true;
  std::string maximum;       // typed into Real Maximum (empty: left)
  std::vector<u16> toggled;  // check boxes clicked
  // seen
  int runs = 0;
  i32 shownMaximum = 0;
  std::vector<i32> shownChecks;
  OS_SURFACE* shot = nullptr;
};

// Called when the dialog opens. It records the values shown before touching anything, then types,
// toggles and presses OK (element 1) or cancel (element 2), so the shown fields tell what the
// dialog opened with.
u8 AnswerProperty(QVWIND* w, u32, void* refcon) {
  auto* s = static_cast<PropertyScript*>(refcon);
  ++s->runs;
  s->shownMaximum = i32(QV_UI()->numberFieldValue(w, 4));
  // The order fixes the places in shownChecks: index 0 is element 6, the centring, and index 3 is
  // element 10, the socket.
  for (u16 e : {6, 7, 8, 10, 11}) s->shownChecks.push_back(QV_ELEMENT_GETVAL(w, e));
  if (!s->shot) dialog_scripts::Shoot(w, &s->shot);
  if (!s->maximum.empty()) {
    auto* f = static_cast<NTEXTFIELD*>(QV_ELEMENT_FIND_BY_INDEX(w->elements, 4)->controlState);
    Str255 t;
    QV_PSTR_FROM_C(t, s->maximum.c_str());
    if (f) N_TN_SETTEXT(f, t);
  }
  // Flips each box from its present state, so listing a box that opens checked clears it.
  for (u16 e : s->toggled) QV_ELEMENT_SETVAL(w, e, QV_ELEMENT_GETVAL(w, e) ? 0 : 1);
  QV_WIND_HIT_ELEMENT(w, s->ok ? 1 : 2);
  return 1;
}

TEST_F(HifdWindowTest, ADoubleClickOnAControlEditsItsProperties) {
  HifdControl* x = Control(kROW_X);
  PropertyScript cancel;
  cancel.ok = false;
  cancel.toggled = {6};
  // The hook keeps a pointer to this local script, so each later part of the test installs its own
  // before opening the dialog again.
  QV_DLG_ON_MODAL(2801, AnswerProperty, &cancel);
  TreeClick(kROW_X);
  TreeClick(kROW_X, true);
  EXPECT_EQ(cancel.runs, 1);
  EXPECT_EQ(HIFD_PROPERTY_OF(x->id, 0), nullptr) << "a cancelled edit stores nothing";
  if (cancel.shot) OS_PNG_WRITE((ArtefactDir() / "hifd_properties.png").string(), Snapshot(cancel.shot));
  OS_SURF_DISPOSE(cancel.shot);

  PropertyScript ok;
  ok.maximum = "200";
  ok.toggled = {6, 10};
  QV_DLG_ON_MODAL(2801, AnswerProperty, &ok);
  TreeClick(kROW_X, true);
  OS_SURF_DISPOSE(ok.shot);
  ASSERT_EQ(ok.runs, 1);
  const HifdProperty* p = HIFD_PROPERTY_OF(x->id, 0);
  ASSERT_NE(p, nullptr);
  // Compares the whole word, so any further flag, kHIFD_DEFAULTS included, would fail here as
  // well.
  EXPECT_EQ(p->flags, u32(kHIFD_CENTER | kHIFD_SOCKET));
  EXPECT_EQ(p->realMax, 200);
  EXPECT_EQ(p->realMin, 0);
  EXPECT_NE(x->socket, nullptr) << "the socket is published at once";
  EXPECT_EQ(x->property.flags, u32(kHIFD_CENTER | kHIFD_SOCKET));

  // opened again it shows what was stored
  PropertyScript again;
  // Cancelled, so that this look at the dialog does not store anything itself.
  again.ok = false;
  QV_DLG_ON_MODAL(2801, AnswerProperty, &again);
  TreeClick(kROW_X, true);
  OS_SURF_DISPOSE(again.shot);
  EXPECT_EQ(again.shownMaximum, 200);
  EXPECT_EQ(again.shownChecks, (std::vector<i32>{1, 0, 0, 1, 0}));
}

TEST_F(HifdWindowTest, TheShuttlesDefaultsSurviveACancelledEdit) {
  HifdControl* shuttle = HIFD_MANAGER()->keyboard->shuttle;
  ASSERT_NE(shuttle, nullptr);
  PropertyScript cancel;
  cancel.ok = false;
  QV_DLG_ON_MODAL(2801, AnswerProperty, &cancel);
  // the keyboard opened; the shuttle is its 77th control
  u8 open = 1;
  N_TV_SET_ITEM_PROPERTY(tv, static_cast<NTVITEM*>(HIFD_MANAGER()->keyboard->treeItem), kNTV_ITEM_OPEN, &open, 1);
  Settle();
  // Row 77 would lie below the visible part of the list. The keyboard itself is row 0, so its 77th
  // control is row 77, and from 70 on it is the eighth row shown.
  N_RV_SET_LIST_START(&tv->rv, 70);
  Settle();
  TreeClick(77);
  TreeClick(77, true);
  OS_SURF_DISPOSE(cancel.shot);
  ASSERT_EQ(cancel.runs, 1);
  EXPECT_EQ(cancel.shownChecks[0], 1) << "the dialog shows the built-in centring";
  EXPECT_EQ(HIFD_PROPERTY_OF(shuttle->id, 0), nullptr);
  HIFD_MARK(1, 0);
  _HIFD_IDLE();
  // The built-in centring must still be in force after an idle pass, with kHIFD_DEFAULTS showing
  // that the flags do not come from a stored property.
  EXPECT_EQ(shuttle->property.flags, u32(kHIFD_CENTER | kHIFD_DEFAULTS));
}

TEST_F(HifdWindowTest, AClosedWindowIsForgotten) {
  HifdManager* m = HIFD_MANAGER();
  QV_UI()->windowClose(w);
  Settle();
  EXPECT_EQ(m->window, nullptr);
  EXPECT_EQ(m->tree, nullptr);
  // Every device and control is visited, because a treeItem left behind would point into the tree
  // that went with the window.
  for (HifdDevice* d = m->devices; d; d = d->next) {
    EXPECT_EQ(d->treeItem, nullptr);
    for (HifdControl* c = d->controls; c; c = c->next) EXPECT_EQ(c->treeItem, nullptr);
  }
  bool listed = false;
  // Searches by class instead of comparing with w, which must not be relied on after the close.
  for (QVWIND* x = gWINDLIST; x; x = x->next) listed |= x->classId == kCLASS;
  EXPECT_FALSE(listed);
  // the manager goes on without it
  ASSERT_EQ(HIFD_ADD_NEEDS(P("Deck"), P("Eject"), 9, kHIFD_BUTTON, Action, 0), 1);
  HIFD_CONTROL_SET_RAW(Control(kROW_BUTTON), 1);
  _HIFD_IDLE();
  Settle();
  EXPECT_FLOAT_EQ(Control(kROW_BUTTON)->value, 1.0f);
}

}  // namespace
