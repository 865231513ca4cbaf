// The control page's features beyond the transport, on the window layer with the box font over a
// simulation deck: the buttons held down with control disabled (drawn pressed, nothing sent, the
// busy lamp dark), the context menus of the display, the slider, the step buttons, the extra
// features and the load button as a context click shows and answers them, the position slider, the
// record dialog with its clip name, files dropped on the load button, the compact page in a window
// of its own, the framed gradient behind both pages, the audio page's columns as its window is
// sized, and the audio meters fed by a player that reports levels.
#include "players/pane_fixture.h"

#include <fstream>

#include "framework/ft_file.h"
#include "framework/qv_async.h"
#include "controls/n_tn.h"
#include "platform/os_menu.h"
#include "ui/qv_ctxm.h"
#include "ui/qv_drag.h"
#include "ui/qv_menu.h"

namespace {

using namespace pane_test;

// While the button is held the mouse stays on it; what the window shows there is read at every
// poll after the first (the tracking draws the button pressed after each poll).
struct HeldProbe {
  QVWIND* window = nullptr;
  QVPOINT at{};
  OS_POINT global{};
  int polls = 0;
  std::vector<OS_RGB> seen;
};
HeldProbe* gHeld = nullptr;
bool HeldPump(OS_POINT* where) {
  if (!gHeld) return false;
  *where = gHeld->global;
  if (++gHeld->polls > 1) {
    OS_RGB c{};
    OS_SURF_GET_RGB(gHeld->window->view->window->port, gHeld->at.h, gHeld->at.v, &c);
    gHeld->seen.push_back(c);
  }
  return gHeld->polls < 5;
}

bool Same(const OS_RGB& a, const OS_RGB& b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }
int Light(const OS_RGB& c) { return (c.red >> 8) + (c.green >> 8) + (c.blue >> 8); }

// Dialog turns by id: the test's function for each.
std::function<void(QVWIND*, u32)> gRecordTurn, gNameTurn;
u8 RecordTurn(QVWIND* w, u32 turn, void*) {
  if (turn >= 200) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  if (gRecordTurn) gRecordTurn(w, turn);
  return 0;
}
u8 NameTurn(QVWIND* w, u32 turn, void*) {
  if (turn >= 50 || !gNameTurn) {
    QV_DLG_DONE(w, 0);
    return 1;
  }
  gNameTurn(w, turn);
  return 0;
}

class PanePageTest : public PaneFixture {
 protected:
  void SetUp() override {
    PaneFixture::SetUp();
    gRecordTurn = gNameTurn = nullptr;
    QV_DLG_ON_MODAL(4213, RecordTurn);
    QV_DLG_ON_MODAL(2009, NameTurn);
  }
  void TearDown() override {
    OS_INPUT_SET_PUMP(nullptr);
    gHeld = nullptr;
    gRecordTurn = gNameTurn = nullptr;
    PaneFixture::TearDown();
  }
  static QVPOINT Mid(QVELEMENT* e) {
    return QVPOINT{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2 - 2)};
  }
  // A context click (the second button) on an element of the page answered with an item of its
  // menu; the menu as the pane set it up just before it showed.
  QVMENU* ContextChoose(u16 element, i16 menu, i16 item) {
    OS_MENU_SCRIPT(u32(u16(menu)) << 16 | u16(item));
    const OS_POINT g = Global(Page(), Centre(element));
    // a control-click, as the context click of a one-button mouse
    OS_INPUT_RESET();
    const OS_MOUSE_SAMPLE up{g, false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    gMACOS->modifierWord = kOSMOD_CONTROL;  // the control key held
    OS_INPUT_MOUSE_DOWN(g, kOSMOD_CONTROL);
    Drain();
    gMACOS->modifierWord = 0;
    for (u16 i = 0; i < gNUM_CNTXTMENUS; ++i)
      if (gCNTXTMENUS[i].window == Page() && gCNTXTMENUS[i].index == element) return gCNTXTMENUS[i].menu;
    return nullptr;
  }
  static bool Checked(QVMENU* m, u16 item) { return m && (m->items[item - 1].flags & kQVMENUITEM_CHECKED); }
  static bool ItemOn(QVMENU* m, u16 item) { return m && QV_MENU_GET_ITEM_ENABLE(m, i16(item)); }
  // A drag of the slider's knob from its middle to each of the values' places.
  void DragSlider(const std::vector<i16>& to) {
    const QVRECT r = El(kMPR_PANE_SLIDER)->rect;
    const i16 v = i16((r.top + r.bottom) / 2), mid = i16((r.left + r.right) / 2);
    std::vector<std::pair<QVPOINT, u32>> path;
    for (i16 h : to) path.push_back({QVPOINT{v, h}, 1});
    Press(Page(), QVPOINT{v, mid}, path);
    Drain();
  }
  // The meters move toward what they are fed a little on every window idle: enough idles (each
  // feeding the levels again) for them to get there.
  static void Settle() {
    for (int i = 0; i < 300; ++i) _QV_WIND_IDLE_ALL();
    Drain();
  }
  void SetStatus(SMPTERec tc, SMPTERec in, SMPTERec out) {
    Player()->status.tc = tc;
    Player()->status.in = in;
    Player()->status.out = out;
    Player()->statusChanged = 1;
    Pass();
  }
};

TEST_F(PanePageTest, WithControlDisabledAHeldButtonIsDrawnPressedYetNothingIsSentAndTheLampStaysDark) {
  Start(0, kMPR_SETUP_CONTROL_DISABLED);
  const OS_RGB lamp = Probe(kMPR_PANE_BUSY);
  for (u16 e : {kMPR_PANE_PLAY, kMPR_PANE_STOP, kMPR_PANE_STILL, kMPR_PANE_REWIND, kMPR_PANE_FFD, kMPR_PANE_STEP_BACK,
                kMPR_PANE_STEP_FWD, kMPR_PANE_MARK_IN_EL}) {
    SCOPED_TRACE(e);
    HeldProbe held;
    held.window = Page();
    held.at = QVPOINT{i16(El(e)->rect.top + 1), i16((El(e)->rect.left + El(e)->rect.right) / 2)};
    held.global = Global(Page(), held.at);
    const OS_RGB before = ProbeAt(Page(), held.at);
    gHeld = &held;
    OS_INPUT_RESET();
    OS_INPUT_SET_PUMP(HeldPump);
    OS_INPUT_MOUSE_DOWN(held.global, 0);
    Drain();
    OS_INPUT_SET_PUMP(nullptr);
    gHeld = nullptr;
    ASSERT_GE(held.seen.size(), 2u) << "the press was tracked";
    EXPECT_FALSE(Same(held.seen.back(), before)) << "drawn pressed while held";
    EXPECT_TRUE(Same(ProbeAt(Page(), held.at), before)) << "and as before once let go";
    EXPECT_EQ(El(kMPR_PANE_BUSY)->value, 0u);
    EXPECT_TRUE(Same(Probe(kMPR_PANE_BUSY), lamp)) << "the busy lamp stays dark";
  }
  Pass();
  EXPECT_TRUE(gSent.empty());
}

TEST_F(PanePageTest, TheContextMenusSetTheDisplayModeTheStepSizeAndTheSliderMode) {
  Start(0x2);
  Player()->status.tc3 = SMPTE_REC(SMPTE_MAKE(0, 0, 30, 0));
  SetStatus(SMPTE_REC(SMPTE_MAKE(0, 0, 10, 0)), SMPTE_REC(SMPTE_MAKE(0, 0, 2, 0)), SMPTE_REC(SMPTE_MAKE(0, 1, 0, 0)));
  // the display: item 2 is never offered; 3 the remaining time, 5 the in point, 6 the out point
  struct Mode {
    i16 item;
    std::string shown;
  };
  for (const Mode& m : {Mode{3, "00003000"}, Mode{5, "00000200"}, Mode{6, "00010000"}, Mode{2, "00010000"},
                        Mode{1, "00001000"}}) {
    SCOPED_TRACE(m.item);
    QVMENU* menu = ContextChoose(kMPR_PANE_TIME, 4201, m.item);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(ItemOn(menu, 2));
    EXPECT_TRUE(ItemOn(menu, 3));
    EXPECT_EQ(Shown(), m.shown);
  }
  EXPECT_TRUE(Checked(ContextChoose(kMPR_PANE_TIME, 4201, 0), 1)) << "the mode in force is checked";
  // the step size from either step button
  struct Step {
    u16 element;
    i16 item;
    i16 sent;  // what the step button forward then backward sends afterwards
  };
  for (const Step& s : {Step{kMPR_PANE_STEP_FWD, 6, 10}, Step{kMPR_PANE_STEP_BACK, 7, 25}, Step{kMPR_PANE_STEP_FWD, 1, 1}}) {
    SCOPED_TRACE(s.item);
    ContextChoose(s.element, 4202, s.item);
    gSent.clear();
    Click(kMPR_PANE_STEP_FWD);
    Click(kMPR_PANE_STEP_BACK);
    Pass();
    ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_STEP, kMPR_STEP}));
    EXPECT_EQ(gSent[0].count, s.sent);
    EXPECT_EQ(gSent[1].count, -s.sent);
    EXPECT_TRUE(Checked(ContextChoose(s.element, 4202, 0), u16(s.item)));
  }
  // the slider: "None" sends nothing when dragged, "Shuttle" again shuttles
  QVMENU* slider = ContextChoose(kMPR_PANE_SLIDER, 4204, 3);
  EXPECT_TRUE(ItemOn(slider, 1));
  EXPECT_TRUE(ItemOn(slider, 2)) << "the deck can be positioned";
  gSent.clear();
  DragSlider({60, 120, 200});
  Pass();
  EXPECT_TRUE(gSent.empty()) << "slider mode none";
  EXPECT_TRUE(Checked(ContextChoose(kMPR_PANE_SLIDER, 4204, 1), 3));
  EXPECT_EQ(El(kMPR_PANE_SLIDER)->value, 50u) << "shuttle: back in the middle";
  DragSlider({i16(El(kMPR_PANE_SLIDER)->rect.right + 5)});
  Pass();
  ASSERT_FALSE(gSent.empty());
  EXPECT_EQ(gSent.front().cmd, kMPR_SHUTTLE);
}

TEST_F(PanePageTest, ThePositionSliderSpansInToOutFollowsThePlayerAndGoesWhereItIsDragged) {
  Start();
  const SMPTERec in = SMPTE_REC(SMPTE_MAKE(0, 0, 2, 0)), out = SMPTE_REC(SMPTE_MAKE(0, 0, 12, 0));
  SetStatus(SMPTE_REC(SMPTE_MAKE(0, 0, 6, 0)), in, out);
  ContextChoose(kMPR_PANE_SLIDER, 4204, 2);
  Pass();
  QVELEMENT* s = El(kMPR_PANE_SLIDER);
  EXPECT_EQ(QV_UI()->elementGetValue(Page(), kMPR_PANE_SLIDER), 100) << "4 s past the in point";
  // it follows the player's position
  SetStatus(SMPTE_REC(SMPTE_MAKE(0, 0, 10, 0)), in, out);
  EXPECT_EQ(QV_UI()->elementGetValue(Page(), kMPR_PANE_SLIDER), 200);
  // the knob in the middle (7 s), dragged to the left end and to the right end: Goto the in point
  // and the last frame before the out point
  SetStatus(SMPTE_REC(SMPTE_MAKE(0, 0, 7, 0)), in, out);
  gSent.clear();
  DragSlider({i16(s->rect.left - 10), i16(s->rect.right + 10)});
  Pass();
  ASSERT_GE(gSent.size(), 2u);
  for (const Sent& x : gSent) {
    EXPECT_EQ(x.cmd, kMPR_GOTO);
    EXPECT_EQ(x.selFlags, u32(kCLIPSEL_TC));
  }
  const auto has = [&](u32 tc) {
    return std::any_of(gSent.begin(), gSent.end(), [&](const Sent& x) { return x.tc == tc; });
  };
  EXPECT_TRUE(has(SMPTE_MAKE(0, 0, 2, 0))) << "the in point";
  EXPECT_TRUE(has(SMPTE_MAKE(0, 0, 11, 24))) << "the last frame before the out point";
  EXPECT_EQ(Tc(Player()->status.tc), "00:00:11:24") << "the deck went there";
  // without the capability the menu does not offer it and choosing it changes nothing
  Player()->desc.caps2 &= ~0x400u;
  Player()->descChanged = 1;
  ContextChoose(kMPR_PANE_SLIDER, 4204, 1);
  Pass();
  QVMENU* menu = ContextChoose(kMPR_PANE_SLIDER, 4204, 2);
  EXPECT_FALSE(ItemOn(menu, 2));
  EXPECT_TRUE(Checked(ContextChoose(kMPR_PANE_SLIDER, 4204, 0), 1)) << "still shuttling";
}

TEST_F(PanePageTest, TheExtraFeaturesMenuOffersWhatThePlayerRecordsAndSendsIt) {
  Start();
  struct Item {
    i16 item;
    bool offered;  // the deck records (word 3 bit 1) but opens no record clips of its own (bit 4)
    u16 sent;      // 0: nothing
  };
  const Item items[] = {{1, false, 0}, {2, true, kMPR_RECORD_ON}, {3, true, kMPR_RECORD_OFF}, {4, false, 0},
                        {6, false, 0}};
  for (const Item& i : items) {
    SCOPED_TRACE(i.item);
    gSent.clear();
    QVMENU* menu = ContextChoose(kMPR_PANE_EXTRAS, 4205, i.item);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ItemOn(menu, u16(i.item)), i.offered);
    Pass();
    EXPECT_EQ(Cmds(), i.sent ? std::vector<u16>{i.sent} : std::vector<u16>{});
  }
}

TEST_F(PanePageTest, TheRecordDialogOpensANamedRecordClipOfTheDurationAndSendsTheRecordCommands) {
  StartOn(Setup(kMPR_DUMMY_DISK, "Disk", kDECK));  // records into clips of its own
  struct Case {
    std::vector<u16> buttons;   // pressed in the dialog, in turn
    const char* name;           // typed into "Enter Clipname:" (nullptr: cancelled)
    std::vector<u16> sent;
    bool closes;                // the dialog closed by itself
  };
  const Case cases[] = {
      {{1}, "Evening News", {kMPR_OPEN_RECORD}, false},
      {{1}, nullptr, {}, false},
      {{2, 3}, nullptr, {kMPR_RECORD_ON, kMPR_RECORD_OFF}, false},
      {{4}, nullptr, {kMPR_CLOSE_RECORD}, true},
      {{6}, nullptr, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons.front());
    gSent.clear();
    std::string prompt;
    bool closed = true;
    gNameTurn = [&](QVWIND* w, u32 turn) {
      if (turn) return;
      prompt = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 5)->title);
      if (!c.name) {
        QV_WIND_HIT_ELEMENT(w, 2);
        return;
      }
      Str255 t;
      QV_PSTR_FROM_C(t, c.name);
      N_TN_SETTEXT(static_cast<NTEXTFIELD*>(QV_ELEMENT_FIND_BY_INDEX(w->elements, 4)->controlState), t);
      QV_WIND_HIT_ELEMENT(w, 1);
    };
    gRecordTurn = [&](QVWIND* w, u32 turn) {
      if (turn == 0) {
        QVELEMENT* field = QV_ELEMENT_FIND_BY_INDEX(w->elements, 5);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(gFOCUSWINDOW, w) << "the duration field has the focus";
        const u32 duration = SMPTE_MAKE(0, 30, 0, 0);
        QV_UI()->elementSetTyped(w, 5, kQVUI_VAL_TC, &duration);
      }
      if (turn >= 1 && turn <= c.buttons.size()) {
        const QVRECT r = QV_ELEMENT_FIND_BY_INDEX(w->elements, c.buttons[turn - 1])->rect;
        const OS_POINT at = Global(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
        OS_INPUT_RESET();
        const OS_MOUSE_SAMPLE up{at, false, 1};
        OS_INPUT_SCRIPT(&up, 1);
        OS_INPUT_MOUSE_DOWN(at, 0);
      }
      if (turn == c.buttons.size() + 2) {
        closed = false;
        QV_DLG_DONE(w, 0);
      }
    };
    Click(kMPR_PANE_EXTRAS);
    Pass();
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(Cmds(), c.sent);
    if (c.name) {
      EXPECT_EQ(prompt, "Enter Clipname:");
      ASSERT_EQ(gSent.size(), 1u);
      EXPECT_EQ(gSent[0].specName, c.name);
      EXPECT_EQ(gSent[0].specFlags, u32(kCLIPSPEC_NAME_DEVICE));
      EXPECT_EQ(gSent[0].specEnd, SMPTE_MAKE(0, 30, 0, 0)) << "the maximum duration";
    }
  }
}

TEST_F(PanePageTest, AFileDroppedOnLoadOpensItAndWhatIsNotAWholeFileRecordIsIgnored) {
  std::ofstream(home + "/clip.mov") << "movie";
  _QV_DRAG_INIT();
  StartOn(Setup(kMPR_DUMMY_DISK, "Disk", kDECK), 0x200);  // plays files
  QVWIND* source = Window(120, 80);
  Add(source, kQVELEM_USER, 1, {10, 10, 60, 100});
  struct Case {
    const char* what;
    u32 size;  // of the 'hfs ' entry
    bool opens;
  };
  for (const Case& c : {Case{"a whole file record", sizeof(QVDRAGFILE), true},
                        Case{"a record cut short", sizeof(QVDRAGFILE) - 100, false},
                        Case{"a few bytes", 6, false}}) {
    SCOPED_TRACE(c.what);
    gSent.clear();
    QVDRAGFILE file{};
    file.fileType = FOURCC("MooV");
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(home + "/clip.mov", &file.spec, 0));
    QVDRAGFLAVOR f{kQVDRAG_HFS, &file, c.size, 0, 0, 0, nullptr, 0};
    const QVPOINT from{35, 55};
    const QVPOINT to = Centre(kMPR_PANE_LOAD);
    OS_INPUT_RESET();
    std::vector<OS_MOUSE_SAMPLE> s{{Global(source, from), true, 1}, {Global(Page(), to), true, 1},
                                   {Global(Page(), to), false, 1}};
    OS_INPUT_SCRIPT(s.data(), s.size());
    OS_INPUT_MOUSE_MOVED(Global(source, from));
    EXPECT_EQ(QV_DRAG(source, 1, &f, 1, nullptr, nullptr, 0), 1);
    _QV_ASYNC_IDLE(nullptr);
    Pass();
    if (!c.opens) {
      EXPECT_TRUE(gSent.empty());
      continue;
    }
    ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_OPEN_PLAY}));
    EXPECT_EQ(gSent[0].specName, "clip.mov");
    EXPECT_NE(gSent[0].specPath.find("clip.mov"), std::string::npos);
  }
  // with control disabled the load button takes no drop
  MPR_PANE_SET_FLAG(Pane(), kMPR_PANE_CONTROL_DISABLED, 1);
  EXPECT_FALSE(QV_DRAG_TEST_IS_REGISTERED(Page(), kMPR_PANE_LOAD, kQVDRAG_HFS));
  MPR_PANE_SET_FLAG(Pane(), kMPR_PANE_CONTROL_DISABLED, 0);
  EXPECT_TRUE(QV_DRAG_TEST_IS_REGISTERED(Page(), kMPR_PANE_LOAD, kQVDRAG_HFS));
  _QV_DRAG_KILL();
}

TEST_F(PanePageTest, TheLoadButtonsMenuListsTheOpenClipsAndChoosingOneSelectsIt) {
  StartOn(Setup(kMPR_DUMMY_DISK, "Disk", kDECK));
  for (const char* name : {"Opener", "Weather", "Sport"}) {
    CLIPSPEC c{};
    c.flags = kCLIPSPEC_NAME_DEVICE;
    QV_PSTR_FROM_C(c.name, name, 63);
    ASSERT_TRUE(Send(kDECK, kMPR_OPEN_PLAY, &c));
    Pass();
  }
  Pass();
  DEVSTATUS st = Status(kDECK);
  ASSERT_EQ(st.playClips, 3u);
  QVMENU* menu = ContextChoose(kMPR_PANE_LOAD, 4200, 2);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(QV_MENU_COUNT_ITEMS(menu), 3);
  std::vector<std::string> names;
  for (u16 i = 0; i < 3; ++i) names.push_back(S(menu->items[i].text));
  EXPECT_EQ(names, (std::vector<std::string>{"Opener", "Weather", "Sport"}));
  EXPECT_TRUE(Checked(menu, 1)) << "the first open clip was selected by itself";
  // the chosen clip is the one the pane's commands name
  gSent.clear();
  Click(kMPR_PANE_PLAY);
  Pass();
  ASSERT_EQ(Cmds(), (std::vector<u16>{kMPR_PLAY}));
  EXPECT_EQ(gSent[0].clipRef, st.play[1].clipRef);
  EXPECT_TRUE(Checked(ContextChoose(kMPR_PANE_LOAD, 4200, 0), 2));
}

// ---- the compact page and the backgrounds ----

class CompactPaneTest : public PanePageTest {
 protected:
  MPR_PANE* compact = nullptr;
  void TearDown() override {
    MPR_PANE_KILL(&compact);
    PanePageTest::TearDown();
  }
  QVELEMENT* CEl(u16 index) const { return QV_ELEMENT_FIND_BY_INDEX(MPR_PANE_PAGE(compact)->elements, index); }
  static bool Visible(const QVELEMENT* e) { return e && (e->flags & kQVELEM_VISIBLE); }
  void CClick(u16 index) {
    const QVRECT r = CEl(index)->rect;
    Press(MPR_PANE_PAGE(compact), QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
    Drain();
  }
};

TEST_F(CompactPaneTest, TheCompactPageShowsGotoInAndOutInPlaceOfLoadEjectAndTheRecordButtons) {
  Start();
  compact = MPR_PANE_NEW(nullptr, 0, kMPR_PANE_COMPACT, reinterpret_cast<ConstStringPtr>("\x07" "Compact"), 0);
  ASSERT_NE(compact, nullptr);
  QVWIND* own = MPR_PANE_OWN_WINDOW(compact);
  ASSERT_NE(own, nullptr);
  MPR_PANE_ATTACH(compact, &Player()->desc, _MPR_MONITOR_CONTROL, nullptr);
  MPR_PANE_UPDATE_STATUS(compact, &Player()->status, 1);
  Drain();
  struct Shown {
    u16 element;
    bool visible;
  };
  for (const Shown& s : {Shown{kMPR_PANE_LOAD, false}, Shown{kMPR_PANE_EJECT, false}, Shown{kMPR_PANE_SERVER, false},
                         Shown{kMPR_PANE_EXTRAS, false}, Shown{kMPR_PANE_TITLE, false},
                         Shown{kMPR_PANE_GOTO_IN_EL, true}, Shown{kMPR_PANE_GOTO_OUT_EL, true},
                         Shown{kMPR_PANE_PLAY, true}, Shown{kMPR_PANE_MARK_IN_EL, true}})
    EXPECT_EQ(Visible(CEl(s.element)), s.visible) << "element " << s.element;
  Str255 title{};
  ASSERT_TRUE(QV_VIEW_GET_PROPERTY(own->view, 6, title));
  EXPECT_EQ(S(title), "Control") << "no title of its own (compact implies none)";
  Screenshot(own, "compact_pane");
  listener = QV_WIND_NEW_EXT(0, kQVVIEW_CLOSE, EventHook, nullptr, 0, nullptr, 0);
  // Goto In and Out broadcast their codes; Play plays, and while playing it stills
  struct Press {
    u16 element;
    u32 code;       // broadcast after 4200 (0: none)
    u16 sent;       // command sent (0: none)
  };
  for (const Press& p : {Press{kMPR_PANE_GOTO_IN_EL, kMPR_PANE_GOTO_IN, 0}, Press{kMPR_PANE_GOTO_OUT_EL, kMPR_PANE_GOTO_OUT, 0},
                         Press{kMPR_PANE_PLAY, 0, kMPR_PLAY}, Press{kMPR_PANE_PLAY, 0, kMPR_STILL_CMD}}) {
    SCOPED_TRACE(p.element);
    gEvents.clear();
    gSent.clear();
    CClick(p.element);
    Pass();
    ASSERT_GE(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].code, u32(kMPR_PANE_USED));
    if (p.code) {
      ASSERT_EQ(gEvents.size(), 2u);
      EXPECT_EQ(gEvents[1].code, p.code);
      EXPECT_EQ(gEvents[1].deviceId, kDECK);
    }
    EXPECT_EQ(Cmds(), p.sent ? std::vector<u16>{p.sent} : std::vector<u16>{});
  }
}

TEST_F(CompactPaneTest, BothPagesStandOnAFramedGradientInEveryWindow) {
  Start();
  compact = MPR_PANE_NEW(nullptr, 0, kMPR_PANE_COMPACT, reinterpret_cast<ConstStringPtr>("\x07" "Compact"), 0);
  MPR_PANE* audio = static_cast<MPR_PANE*>(gMPRSYS->audioPane);
  ASSERT_TRUE(compact && audio);
  QV_WIND_SHOW(MPR_PANE_OWN_WINDOW(audio));
  Pass();
  struct Where {
    const char* what;
    QVWIND* window;   // the page's window
    QVRECT area;      // the page's area in its view
  };
  QVRECT embedded = QV_ELEMENT_FIND_BY_INDEX(status->elements, 2)->rect;
  QVRECT ownArea{};
  QV_ELEMENT_GETPOS(MPR_PANE_OWN_WINDOW(compact), 1, &ownArea);
  QVRECT audioArea{};
  QV_ELEMENT_GETPOS(MPR_PANE_OWN_WINDOW(audio), 1, &audioArea);
  const Where places[] = {{"the status window's controller", Page(), embedded},
                          {"a compact pane of its own", MPR_PANE_PAGE(compact), ownArea},
                          {"the audio pane", MPR_PANE_PAGE(audio), audioArea}};
  for (const Where& w : places) {
    SCOPED_TRACE(w.what);
    const QVRECT a = w.area;
    // a column beside the elements: the right edge's last pixels (the pages leave 4 pixels free)
    const i16 h = i16(a.right - 2);
    const OS_RGB frame = ProbeAt(w.window, QVPOINT{i16((a.top + a.bottom) / 2), i16(a.right - 1)});
    const OS_RGB top = ProbeAt(w.window, QVPOINT{i16(a.top + 2), h});
    const OS_RGB bottom = ProbeAt(w.window, QVPOINT{i16(a.bottom - 3), h});
    EXPECT_GT(Light(top), Light(bottom) + 30) << "lighter at the top";
    EXPECT_LT(Light(frame), Light(bottom)) << "a darker frame";
    const OS_RGB& face = ap.appearance.face;
    EXPECT_NEAR(top.red >> 8, face.red >> 8, 4) << "the face colour at the top";
  }
  Screenshot(status, "status_gradient");
  Screenshot(MPR_PANE_OWN_WINDOW(audio), "audio_gradient");
}

TEST_F(CompactPaneTest, TheAudioPagesColumnsShareTheWindowsWidthAsItIsSized) {
  Start(0x8000, 0, 0x600);
  MPR_PANE* audio = static_cast<MPR_PANE*>(gMPRSYS->audioPane);
  ASSERT_NE(audio, nullptr);
  QVWIND* own = MPR_PANE_OWN_WINDOW(audio);
  QV_WIND_SHOW(own);
  Pass();
  QVWIND* page = MPR_PANE_PAGE(audio);
  const auto rect = [&](u16 e) { return QV_ELEMENT_FIND_BY_INDEX(page->elements, e)->rect; };
  for (u16 width : {u16(500), u16(252), u16(700)}) {
    SCOPED_TRACE(width);
    QV_VIEW_SET_SIZE(own->view, width, 134, 1);
    Pass();
    _QV_WIND_IDLE_ALL();
    Drain();
    QVRECT area{};
    ASSERT_TRUE(QV_ELEMENT_GETPOS(own, 1, &area));
    EXPECT_EQ(area.right - area.left, width) << "the page follows its window";
    // ten columns: the eight channel meters, then the two mixdown meters
    std::vector<QVRECT> meters;
    for (u16 c = 0; c < 8; ++c) meters.push_back(rect(u16(kMPR_PANE_METER1 + c)));
    meters.push_back(rect(kMPR_PANE_MIX_LEFT));
    meters.push_back(rect(kMPR_PANE_MIX_RIGHT));
    const i16 step = i16(meters[1].left - meters[0].left);
    EXPECT_EQ(step, (width - 8) / 10);
    for (std::size_t k = 1; k < meters.size(); ++k) {
      EXPECT_EQ(meters[k].left - meters[k - 1].left, step) << "column " << k;
      EXPECT_EQ(meters[k].right - meters[k].left, meters[0].right - meters[0].left) << "column " << k;
    }
    EXPECT_LE(meters[9].right, width - 4) << "inside the page";
    EXPECT_GE(meters[9].right, width - 4 - step) << "across the whole page";
    // the mixdown boxes stand under their channel's meter
    for (u16 c = 0; c < 8; ++c) {
      EXPECT_EQ(rect(u16(kMPR_PANE_LEFT1 + c)).left, meters[c].left) << c;
      EXPECT_EQ(rect(u16(kMPR_PANE_RIGHT1 + c)).left, meters[c].left) << c;
    }
    EXPECT_EQ(rect(32).left, meters[8].left) << "\"Left\" under the mixdown meters";
    EXPECT_EQ(rect(kMPR_PANE_MUTE).top, 4) << "rows stay where they were";
  }
  Screenshot(own, "audio_700");
}

// ---- the audio meters from a player that reports levels ----

// The levels a player reports, as the test sets them; entries for channels the pane does not
// show and a count past the record's room among them.
MPR_VULEVELS gReported{};
MPR_MAINPROC gRealMain = nullptr;
u32 ReportingMain(MPR_DEV* p, i16 selector, void* argument) {
  if (selector == kMPR_SEL_VU && argument) {
    *static_cast<MPR_VULEVELS*>(argument) = gReported;
    return 1;
  }
  return gRealMain ? gRealMain(p, selector, argument) : 0;
}

TEST_F(CompactPaneTest, TheMetersShowChannelsOneToEightAndTheMixdownsOnlyFromTheFixedRecord) {
  Start(0x8000, 0, 0x600);
  MPR_PANE* audio = static_cast<MPR_PANE*>(gMPRSYS->audioPane);
  ASSERT_NE(audio, nullptr);
  QV_WIND_SHOW(MPR_PANE_OWN_WINDOW(audio));
  gRealMain = Player()->main;
  Player()->main = ReportingMain;
  std::memcpy(reinterpret_cast<u8*>(&Player()->status) + 42, "\x32\x00", 2);  // volume 50
  Player()->statusChanged = 1;
  Pass();
  QVWIND* page = MPR_PANE_PAGE(audio);
  const auto value = [&](u16 e) { return QV_UI()->elementGetValue(page, e); };
  const i32 volume = value(kMPR_PANE_VOLUME);
  ASSERT_EQ(volume, 50);
  struct Entry {
    u16 channel;
    f32 level;
  };
  gReported = MPR_VULEVELS{};
  gReported.dataFormat = 1;  // VU steps
  gReported.count = 0xFFFF;  // more than the record holds: its sixteen entries are read
  const Entry entries[] = {{3, 77},    {0, 200},   {9, 201},  {99, 202}, {102, 203}, {100, 120},
                           {101, NAN}, {8, 300},   {1, 10},   {4, 1e30f}, {2, -5},   {5, 40},
                           {6, 60},    {7, 70},    {13, 99},  {200, 9}};
  for (u16 i = 0; i < kMPR_VU_ENTRIES; ++i) {
    gReported.entry[i].channel = entries[i].channel;
    gReported.entry[i].level = entries[i].level;
  }
  Pass();
  Settle();
  struct Meter {
    u16 element;
    i32 shown;
  };
  for (const Meter& m : {Meter{kMPR_PANE_METER1, 10}, Meter{u16(kMPR_PANE_METER1 + 1), 0}, Meter{u16(kMPR_PANE_METER1 + 2), 77},
                         Meter{u16(kMPR_PANE_METER1 + 3), 255}, Meter{u16(kMPR_PANE_METER1 + 4), 40},
                         Meter{u16(kMPR_PANE_METER1 + 7), 255}, Meter{kMPR_PANE_MIX_LEFT, 120},
                         Meter{kMPR_PANE_MIX_RIGHT, 0}})
    EXPECT_EQ(value(m.element), m.shown) << "element " << m.element;
  // channels 0, 9, 13, 99, 102, 200 are no meter's: the volume slider and the boxes keep theirs
  EXPECT_EQ(value(kMPR_PANE_VOLUME), volume);
  for (u16 b = kMPR_PANE_LEFT1; b < kMPR_PANE_RIGHT1 + 8; ++b) EXPECT_EQ(value(b), 0) << "box " << b;
  EXPECT_TRUE(gSent.empty());
  Player()->main = gRealMain;
}

}  // namespace

// ---- the network stream player reports its decoder's levels ----

#include "net/cls.h"
#include "net/cls_adr.h"
#include "players/mpr_streams.h"
#include "streams/gvr_router.h"
#include "streams/mst.h"

namespace {

class StreamAudioPaneTest : public PanePageTest {
 protected:
  void SetUp() override {
    PanePageTest::SetUp();
    ASSERT_TRUE(CLS_INIT());
    ASSERT_TRUE(MST_INIT());
  }
  void TearDown() override {
    MPR_KILL();
    _MST_KILL();
    _GVR_KILL();
    PanePageTest::TearDown();
  }
};

TEST_F(StreamAudioPaneTest, TheDecodersAndTheMonitorsLevelsLightTheMeters) {
  DEVSETUP s = Setup(kMPR_ORMIXP, "Network Stream", 24);
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  CLS_ADR_SET_TCPIP(&a, 0x7F000001, 9);
  std::memcpy(s.driver, &a, sizeof a);
  StartOn(s);
  MPR_PANE* audio = static_cast<MPR_PANE*>(gMPRSYS->audioPane);
  ASSERT_NE(audio, nullptr);
  QVWIND* own = MPR_PANE_OWN_WINDOW(audio);
  QV_WIND_SHOW(own);
  Pass();
  QVWIND* page = MPR_PANE_PAGE(audio);
  const auto meter = [&](u16 e) { return QV_UI()->elementGetValue(page, e); };
  // how bright channel 6's meter is down its middle, from the bottom to half its height
  const QVRECT m6 = QV_ELEMENT_FIND_BY_INDEX(page->elements, kMPR_PANE_METER1 + 5)->rect;
  const auto lit = [&] {
    int sum = 0;
    for (i16 y = i16((m6.top + m6.bottom) / 2); y < m6.bottom - 1; ++y)
      sum += Light(ProbeAt(page, QVPOINT{y, i16((m6.left + m6.right) / 2)}));
    return sum;
  };
  const int unlit = lit();
  // the decoder's report: channel levels 1..8 as VU steps, a byte a channel
  _MPR_DEV_ORMIXP_CONTROL_HOOK(0, 0x40302010u, 0xF0E0D0C0u, reinterpret_cast<std::uintptr_t>(Player()));
  // the sample player's output level: left and right amplitudes
  u32 level = (90u << 16) | 30u;  // hundredths
  u32 size = 4;
  _MPR_DEV_ORMIXP_LEVEL_SOCKET(kGVR_MSG_DATA, nullptr, 0, &level, &size, nullptr,
                               reinterpret_cast<std::uintptr_t>(Player()->driver), nullptr, 0);
  Pass();
  Settle();
  const i32 expected[8] = {0x10, 0x20, 0x30, 0x40, 0xC0, 0xD0, 0xE0, 0xF0};
  for (u16 c = 0; c < 8; ++c) EXPECT_EQ(meter(u16(kMPR_PANE_METER1 + c)), expected[c]) << "channel " << c + 1;
  EXPECT_GT(meter(kMPR_PANE_MIX_RIGHT), meter(kMPR_PANE_MIX_LEFT)) << "the louder right mixdown";
  EXPECT_GT(meter(kMPR_PANE_MIX_LEFT), 0);
  EXPECT_GT(lit(), unlit + 500) << "channel 6 is lit";
  Screenshot(own, "stream_levels");
  // a hidden window reads no levels
  QV_WIND_HIDE(own);
  _MPR_DEV_ORMIXP_CONTROL_HOOK(0, 0, 0, reinterpret_cast<std::uintptr_t>(Player()));
  Pass();
  Settle();
  EXPECT_EQ(meter(kMPR_PANE_METER1), 0x10);
}

}  // namespace
