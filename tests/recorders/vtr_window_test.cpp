// The VTR control window and the VTR settings dialog on the window layer itself, with the
// controls installed as the program does at start and the box font: a dummy deck's window is
// driven by presses and keys through the event loop, its transports and jobs are recorded at the
// back end, the modifier keys come through the VTR object's modifier hook; the settings dialog runs
// modally from the program's resource file and is played element by element.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/mem.h"
#include "framework/pp.h"
#include "framework/smpte.h"
#include "platform/os_input.h"
#include "recorders/vtr/vtr_panel.h"
#include "recorders/vtr/vtr_prefs.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_menu.h"
#include "ui/qv_pane.h"
#include "ui/qv_wind.h"

namespace {

struct Trans {
  u16 code, direction;
  i32 speed;
  bool operator==(const Trans&) const = default;
};
std::vector<Trans> gTrans;
std::vector<u16> gJobs;
u8 (*gRealTrans)(VtrDevice*, u16, i32, u16) = nullptr;
u8 (*gRealJob)(VtrDevice*, VtrJob*) = nullptr;
u32 gMods = 0;  // bits by the modifier hook's index: 0 option, 2 control, 3 shift, 4 caps lock
const char* gFailJobs = nullptr;  // a job fails at once with this text

u8 RecordTrans(VtrDevice* v, u16 code, i32 speed, u16 direction) {
  gTrans.push_back({code, direction, speed});
  return gRealTrans ? gRealTrans(v, code, speed, direction) : 1;
}
u8 RecordJob(VtrDevice* v, VtrJob* job) {
  gJobs.push_back(job->kind);
  if (gFailJobs) {
    _VTR_FINISH_JOB_C(v, kVTR_JOB_FAILED, gFailJobs);
    return 1;
  }
  return gRealJob ? gRealJob(v, job) : 0;
}
u8 Mods(i16 which) { return which >= 0 && which < 8 && (gMods >> which) & 1; }

std::vector<i16> gSounds;

class VtrWindowTest : public ControlsFixture {
 protected:
  VtrDevice* vtr = nullptr;
  QVWIND* w = nullptr;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    SMPTE_SET_FORMAT(kSMPTE_25);
    gTrans.clear();
    gJobs.clear();
    gSounds.clear();
    gMods = 0;
    gFailJobs = nullptr;
    VTR_SET_KEY_MODIFIER_HOOK(Mods);
    VTR_SET_SOUND_PLAYER([](i16 id) { gSounds.push_back(id); });
  }
  void TearDown() override {
    if (vtr) VTR_PANEL_DETTACH(vtr);
    Drain();
    VTR_DISPOSE(&vtr);
    VTR_SET_KEY_MODIFIER_HOOK(nullptr);
    VTR_SET_SOUND_PLAYER(nullptr);
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  // A dummy deck on-line with its window shown and every transport and job recorded.
  void Open(u16 protocol = 1) {
    VtrPrefs p;
    VTR_DEFAULT_PREFS(&p);
    p.protocol = protocol;
    vtr = VTR_NEW(reinterpret_cast<ConstStringPtr>("\x0a" "New Device"), &p, 0, nullptr, nullptr);
    ASSERT_NE(vtr, nullptr);
    VTR_IDLE(vtr);
    gRealTrans = vtr->ops.trans;
    vtr->ops.trans = RecordTrans;
    gRealJob = vtr->ops.job;
    vtr->ops.job = RecordJob;
    w = static_cast<QVWIND*>(VTR_PANEL_ATTACH(vtr));
    ASSERT_NE(w, nullptr);
    QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
    QV_WIND_SHOW(w);
    Drain();
    ASSERT_NE(Page(), nullptr);
  }
  QVWIND* Page() { return QV_PANE_GET_SELECTED_WIND(w->paneSets); }
  QVRECT Rect(u16 element) {
    QVRECT r{};
    QV_ELEMENT_GETPOS(Page(), element, &r);
    return r;
  }
  QVPOINT Centre(u16 element) {
    const QVRECT r = Rect(element);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
  void Click(u16 element) { Press(w, Centre(element)); }
  // The window as it looks, beside the test's other artefacts.
  static void WriteArtefact(QVWIND* window, const std::string& name) {
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(window->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
  // A settings panel's items stay inside the dialog's panel frame.
  static std::vector<std::string> PanelProblems(QVWIND* d) {
    const QVELEMENT* f = QV_ELEMENT_FIND_BY_INDEX(d->elements, kPP_FRAME);
    return LayoutProblems(d, {{d, f ? f->rect : QVRECT{}, 1, kPP_LAST_PANEL_ITEM}});
  }
  void Idle() {
    _QV_WIND_IDLE_ALL();
    Drain();
  }
};

TEST_F(VtrWindowTest, ADummyDeckOnLineAndRemoteEnablesWhatItsCapabilitiesAllow) {
  Open();
  ASSERT_EQ(VTR_IS_ONLINE(vtr), 1);
  struct Case {
    u16 element;
    bool enabled;
  };
  // capability 0x3B: no variable shuttle (0x4), search (0x20)
  const Case cases[] = {{1, false}, {4, false}, {5, false}, {7, false}, {8, false}, {13, true}, {14, true},
                        {3, true},  {6, true},  {9, true},  {10, true}, {11, true}, {12, true}, {15, false}};
  for (const Case& c : cases) EXPECT_EQ(QV_ELEMENT_GETSTATE(Page(), c.element) != 0, c.enabled) << "element " << c.element;
  // the deck going local disables everything; back to remote, the same again
  vtr->local = 1;
  VTR_IDLE(vtr);
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(Page(), 11));
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(Page(), 13));
  vtr->local = 0;
  VTR_IDLE(vtr);
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(Page(), 11));
}

TEST_F(VtrWindowTest, TheButtonsAndKeysSendTheirTransports) {
  Open();
  struct Case {
    u16 element;
    Trans sent;
  };
  const Case clicks[] = {{3, {6, 0, 0}}, {6, {1, 0, 0}}, {9, {7, 0, 0}}, {10, {2, 0, 0}}, {11, {3, 0, 0}}, {12, {8, 1, 0}}};
  for (const Case& c : clicks) {
    gTrans.clear();
    Click(c.element);
    ASSERT_EQ(gTrans.size(), 1u) << "element " << c.element;
    EXPECT_EQ(gTrans[0], c.sent) << "element " << c.element;
  }
  struct Key {
    u8 key;
    Trans sent;
  };
  const Key keys[] = {{13, {3, 0, 0}}, {3, {3, 0, 0}}, {'0', {1, 0, 0}}, {' ', {2, 0, 0}}, {'9', {7, 0, 0}}, {'7', {6, 0, 0}}};
  QV_WIND_SETFOCUS(Page(), 0);  // digits would go into the search field
  for (const Key& k : keys) {
    gTrans.clear();
    OS_INPUT_KEY(k.key, 0, 0);
    Drain();
    ASSERT_EQ(gTrans.size(), 1u) << "key " << int(k.key);
    EXPECT_EQ(gTrans[0], k.sent) << "key " << int(k.key);
  }
  // Return plays while the search field has the focus too
  QV_WIND_SETFOCUS(Page(), kVTR_PANE_SEARCH_TC);
  gTrans.clear();
  OS_INPUT_KEY(13, 0, 0);
  Drain();
  ASSERT_EQ(gTrans.size(), 1u);
  EXPECT_EQ(gTrans[0], (Trans{3, 0, 0}));
  // the keys of disabled buttons do nothing
  gTrans.clear();
  QV_WIND_SETFOCUS(Page(), 0);
  OS_INPUT_KEY('6', 0, 0);
  Drain();
  EXPECT_TRUE(gTrans.empty());
}

// A deck that can shuttle: the slider's drag and release, and the step mode of the option key.
TEST_F(VtrWindowTest, TheShuttleSliderAndTheStepMode) {
  Open();
  // the dummy cannot shuttle: let this one say it can
  static u8 (*control)(VtrDevice*, u16, void*, void*) = nullptr;
  control = vtr->ops.control;
  vtr->ops.control = [](VtrDevice* v, u16 code, void* a, void* b) -> u8 {
    const u8 r = control(v, code, a, b);
    if (code == 19 && a) static_cast<VtrDeviceInfo*>(a)->capabilities |= 0x4;
    return r;
  };
  vtr->local = 0;
  VTR_IDLE(vtr);
  vtr->local = 1;
  VTR_IDLE(vtr);
  vtr->local = 0;
  VTR_IDLE(vtr);  // the remote event enables again with the new capabilities
  ASSERT_TRUE(QV_ELEMENT_GETSTATE(Page(), kVTR_PANE_SHUTTLE));
  const QVRECT r = Rect(kVTR_PANE_SHUTTLE);
  struct Case {
    u32 mods;
    Trans last;
    u32 resting;
  };
  const Case cases[] = {{0, {10, 1, 0}, kVTR_SHUTTLE_REST}, {1u << 4, {10, 1, 11}, 0}};
  for (const Case& c : cases) {
    gMods = c.mods;
    gTrans.clear();
    const QVPOINT left{Centre(kVTR_PANE_SHUTTLE).v, i16(r.left - 60)};
    Press(w, Centre(kVTR_PANE_SHUTTLE), {{left, 3}, {left, 3}});
    ASSERT_FALSE(gTrans.empty());
    EXPECT_NE(std::find(gTrans.begin(), gTrans.end(), Trans{10, 1, 11}), gTrans.end()) << "position 0: reverse at 11";
    EXPECT_EQ(gTrans.back(), c.last) << "caps lock " << (c.mods != 0);
    EXPECT_EQ(QV_ELEMENT_GETVAL(Page(), kVTR_PANE_SHUTTLE), c.resting);
  }
  // caps lock released: the slider rests again
  gMods = 0;
  Idle();
  EXPECT_EQ(QV_ELEMENT_GETVAL(Page(), kVTR_PANE_SHUTTLE), kVTR_SHUTTLE_REST);

  // option: 5 and 7 step, 11 plays reverse, 15 is enabled
  gMods = 1;
  Idle();
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(Page(), kVTR_PANE_FIELD));
  EXPECT_EQ(QV_ELEMENT_GETICON(Page(), kVTR_PANE_FWD4, 0)->bounds.right, 24) << "the step icon";
  gTrans.clear();
  Click(kVTR_PANE_REV4);
  Click(kVTR_PANE_FWD4);
  Click(kVTR_PANE_PLAY);
  // the back step runs; the forward one waits behind it
  EXPECT_EQ(gJobs, (std::vector<u16>{12}));
  ASSERT_NE(vtr->job_queue, nullptr);
  EXPECT_EQ(vtr->job_queue->kind, 11);
  EXPECT_EQ(QV_ELEMENT_GETVAL(Page(), kVTR_PANE_REV4), 1) << "lit while it steps";
  ASSERT_EQ(gTrans.size(), 1u);
  EXPECT_EQ(gTrans[0], (Trans{3, 1, 0}));
  Click(kVTR_PANE_FIELD);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(QV_ELEMENT_FIND_BY_INDEX(Page()->elements, 15)->title + 1), 10),
            "Even Field");
  gMods = 0;
  Idle();
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(Page(), kVTR_PANE_FIELD));
  gTrans.clear();
  Click(kVTR_PANE_FWD4);
  ASSERT_EQ(gTrans.size(), 1u);
  EXPECT_EQ(gTrans[0], (Trans{10, 0, 4}));
}

TEST_F(VtrWindowTest, PlayLightsItsButtonAndTheTimeIsShown) {
  Open();
  QVCICON* own = QV_ELEMENT_GETICON(Page(), kVTR_PANE_PLAY, 0);
  Click(kVTR_PANE_PLAY);
  VTR_IDLE(vtr);
  Drain();
  ASSERT_TRUE(VTR_ST(vtr, kVTR_ST_PLAY));
  QVCICON* lit = QV_ELEMENT_GETICON(Page(), kVTR_PANE_PLAY, 0);
  ASSERT_NE(lit, nullptr);
  EXPECT_NE(lit, own);
  // the lit play icon is green
  const u32 middle = lit->pixels[12 * 24 + 10];
  EXPECT_GT((middle >> 8) & 0xFF, 0xA0u);
  EXPECT_LT((middle >> 16) & 0xFF, 0x40u);
  Click(kVTR_PANE_STOP);
  VTR_IDLE(vtr);
  EXPECT_EQ(QV_ELEMENT_GETICON(Page(), kVTR_PANE_PLAY, 0), own);
  // a second attach while the page exists is refused
  EXPECT_EQ(VTR_PANEL_ATTACH(vtr), nullptr);
  EXPECT_EQ(VTR_PANE_ATTACH(vtr, w->paneSets, nullptr, 1, 0), 0);
  // the window goes with its device, and the object's hook is its own again
  VTR_PANEL_DETTACH(vtr);
  EXPECT_EQ(vtr->pane_record, nullptr);
  EXPECT_EQ(vtr->event_hook, nullptr);
  EXPECT_EQ(QV_WIND_GET_TOP_MOST_VISIBLE_BY_ID(kVTR_PANEL_CLASS, 0, 0), nullptr);
}

TEST_F(VtrWindowTest, TheWindowsPagesAreLaidOut) {
  Open();
  EXPECT_EQ(LayoutReport(LayoutProblems(w)), "") << "Control";
  WriteArtefact(w, "control");
  QV_PANE_SELECT(w->paneSets, 2, 1);
  Drain();
  EXPECT_EQ(LayoutReport(LayoutProblems(w)), "") << "Status";
  WriteArtefact(w, "status");
  // the status page's lamps follow the deck
  Click(kVTR_PANE_PLAY);  // no control page now: nothing happens
  VTR_TRANSPORT(vtr, 3, 0, 0);
  VTR_IDLE(vtr);
  EXPECT_EQ(QV_ELEMENT_GETVAL(Page(), 13), 1) << "the play lamp";
  EXPECT_EQ(QV_ELEMENT_GETVAL(Page(), 8), 0) << "the stop lamp";
}

// The ballistics page on a pane set of its own over the dummy deck.
TEST_F(VtrWindowTest, AFailedBallisticsCueAlertsItsTextAndEnablesStartAgain) {
  Open();
  VTR_PANEL_DETTACH(vtr);
  QVWIND* host = Window(460, 300);
  const QVRECT area{0, 0, 300, 460};
  ASSERT_NE(QV_ELEMENT_ADD(host, kQVELEM_USER, 1, &area, 0, nullptr, 0), nullptr);
  QVPANE* pane = QV_PANE_NEW(host, 1, nullptr, kQVPANE_ELEMENT_RECT | kQVPANE_NO_TABS);
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(QV_PANE_ADD(pane, nullptr, 3, kVTR_PAGE_BALLISTICS, 0, _VTR_PANE3_HOOK, vtr));
  ASSERT_TRUE(QV_PANE_SELECT(pane, 3, 0));
  QVWIND* page = QV_PANE_GET_SELECTED_WIND(pane);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(LayoutReport(LayoutProblems(host)), "");
  WriteArtefact(host, "ballistics");
  // the alert is the controls' standard one; here it only keeps the text it was asked to show
  static std::string alerted;
  alerted.clear();
  QV_UI_SET_STD_DIALOGS([](ConstStringPtr text) { alerted.assign(reinterpret_cast<const char*>(text + 1), text[0]); },
                        nullptr, nullptr);
  gFailJobs = "Cue Failed";
  QV_WIND_HIT_ELEMENT(page, kVTR_BAL_START);
  Drain();
  EXPECT_EQ(gJobs, (std::vector<u16>{39}));
  EXPECT_EQ(alerted, "Cue Failed");
  N_CONTROLS_INSTALL();
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(page, kVTR_BAL_START));
  EXPECT_EQ(gSounds, (std::vector<i16>{kVTR_SOUND_FAILED}));
  // both cues and the timed start succeed: the start button comes back after the last
  gFailJobs = nullptr;
  gJobs.clear();
  gSounds.clear();
  static u8 (*real)(VtrDevice*, VtrJob*) = nullptr;
  real = vtr->ops.job;
  vtr->ops.job = [](VtrDevice* v, VtrJob* job) -> u8 {
    gJobs.push_back(job->kind);
    _VTR_FINISH_JOB_C(v, kVTR_JOB_OK, "OK");
    return 1;
  };
  QV_WIND_HIT_ELEMENT(page, kVTR_BAL_START);
  for (int i = 0; i < 5; ++i) VTR_IDLE(vtr);
  EXPECT_EQ(gJobs, (std::vector<u16>{39, 39, 17}));
  EXPECT_EQ(gSounds, (std::vector<i16>{kVTR_SOUND_DONE, kVTR_SOUND_DONE, kVTR_SOUND_DONE}));
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(page, kVTR_BAL_START));
  vtr->ops.job = real;
  QV_PANE_KILL(pane);
  EXPECT_EQ(vtr->pane_record, nullptr);
}

// ---- the settings dialog ----

class VtrPrefsWindowTest : public VtrWindowTest {
 protected:
  static void Select(QVWIND* d, u16 row) { _QV_WIND_CALL(d, kPP_MSG_SELECTION, kPP_LIST, row, nullptr, 0); }
  static VtrPrefs* Edited(QVWIND* d) {
    auto* dialog = static_cast<PPDIALOG*>(d->userData);
    return static_cast<VtrPrefs*>(MEM_DB_AT<PPPANEL>(dialog->panels, 0)->userData);
  }
  static u32 Tc(QVWIND* d, u16 element) {
    u32 word = 0xDEADBEEF;
    QV_ELEMENT_GETVAL_BY_TYPE(d, element, kQVVAL_TC, &word);
    return word;
  }
  static void Type(QVWIND* d, u16 element, const char* text) {
    Str255 s;
    QV_PSTR_FROM_C(s, text);
    QV_ELEMENT_SETVAL_BY_TYPE(d, element, kQVVAL_PSTR, s);
  }
  VtrPrefs prefs{};
  void SetUp() override {
    VtrWindowTest::SetUp();
    VTR_DEFAULT_PREFS(&prefs);
  }
};

TEST_F(VtrPrefsWindowTest, TheNinePinProtocolShowsTimeCodeOnly) {
  prefs.protocol = 1;
  prefs.time_type = 2;
  QV_DLG_ON_MODAL(kPP_WINDOW, [](QVWIND* d, u32, void*) -> u8 {
    QVELEMENT* timeType = QV_ELEMENT_FIND_BY_INDEX(d->elements, kVTR_PREFS_TIME_TYPE);
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, kVTR_PREFS_TIME_TYPE), 2);
    EXPECT_TRUE(timeType && timeType->menu && QV_MENU_GET_ITEM_ENABLE(timeType->menu, 2));
    EXPECT_EQ(LayoutReport(PanelProblems(d)), "") << "Main";
    WriteArtefact(d, "main");
    // the user picks the 9-pin protocol
    QV_ELEMENT_SETVAL(d, kVTR_PREFS_PROTOCOL, 2);
    QV_ELEMENT_DISPATCH_VALCHANGED(QV_ELEMENT_FIND_BY_INDEX(d->elements, kVTR_PREFS_PROTOCOL), 1);
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, kVTR_PREFS_TIME_TYPE), 1);
    EXPECT_FALSE(timeType && timeType->menu && QV_MENU_GET_ITEM_ENABLE(timeType->menu, 2));
    QV_WIND_HIT_ELEMENT(d, kPP_OK);
    return 1;
  });
  ASSERT_TRUE(VTR_PREFS(&prefs));
  EXPECT_EQ(prefs.protocol, 2);
  EXPECT_EQ(prefs.time_type, 1);
}

TEST_F(VtrPrefsWindowTest, TheTimeOutIsStoredInTicksWithinItsRange) {
  struct Case {
    const char* typed;
    u32 stored;
  };
  static const Case kCases[] = {{"1000000", 1000000}, {"2000000", 1000000}, {"12", 12}, {"0", 0}};
  for (const Case& c : kCases) {
    static const Case* current;
    current = &c;
    QV_DLG_ON_MODAL(kPP_WINDOW, [](QVWIND* d, u32, void*) -> u8 {
      Type(d, kVTR_PREFS_COMTIMEOUT, current->typed);
      QV_WIND_HIT_ELEMENT(d, kPP_OK);
      return 1;
    });
    prefs.com_timeout = 5;
    ASSERT_TRUE(VTR_PREFS(&prefs));
    EXPECT_EQ(prefs.com_timeout, c.stored) << c.typed;
  }
}

TEST_F(VtrPrefsWindowTest, TheProtocolDefaultsOfTheExtendedNinePinLeaveStandbyAndTheRollsAtZero) {
  prefs.protocol = 3;
  prefs.standby_on = SMPTERec{0, 0, 9, 0};
  prefs.preroll = SMPTERec{0, 0, 5, 0};
  prefs.postroll = SMPTERec{0, 0, 2, 0};
  QV_DLG_ON_MODAL(kPP_WINDOW, [](QVWIND* d, u32, void*) -> u8 {
    Select(d, 1);
    EXPECT_EQ(LayoutReport(PanelProblems(d)), "") << "Timing";
    WriteArtefact(d, "timing");
    EXPECT_EQ(Tc(d, kVTR_PREFS_PREROLL), SMPTE_MAKE(0, 0, 5, 0));
    QV_WIND_HIT_ELEMENT(d, kVTR_PREFS_PROTOCOL_DEFAULTS);
    for (u16 e : {kVTR_PREFS_STNDBYON, kVTR_PREFS_PREROLL, kVTR_PREFS_POSTROLL}) EXPECT_EQ(Tc(d, e), 0u) << e;
    EXPECT_EQ(Tc(d, kVTR_PREFS_CUEUP), SMPTE_MAKE(0, 0, 3, 0));
    EXPECT_EQ(Tc(d, kVTR_PREFS_NEXTDEL), SMPTE_MAKE(0, 0, 2, 10));  // 60 frames at 25
    QV_WIND_HIT_ELEMENT(d, kPP_OK);
    return 1;
  });
  ASSERT_TRUE(VTR_PREFS(&prefs));
  EXPECT_EQ(SMPTE_WORD(prefs.standby_on), 0u);
  EXPECT_EQ(SMPTE_WORD(prefs.preroll), 0u);
  EXPECT_EQ(SMPTE_WORD(prefs.postroll), 0u);
  EXPECT_EQ(SMPTE_WORD(prefs.play_delay), SMPTE_MAKE(0, 0, 0, 2));
  EXPECT_EQ(SMPTE_WORD(prefs.cue_up), SMPTE_MAKE(0, 0, 3, 0));
}

TEST_F(VtrPrefsWindowTest, ASlotClipBoxWritesTheRecordAtOnce) {
  prefs.slot_clips[1] = 0x12;
  QV_DLG_ON_MODAL(kPP_WINDOW, [](QVWIND* d, u32, void*) -> u8 {
    Select(d, 3);
    EXPECT_EQ(LayoutReport(PanelProblems(d)), "") << "VSR-2000";
    WriteArtefact(d, "vsr");
    VtrPrefs* edited = Edited(d);
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, 7), 1);
    QV_WIND_HIT_ELEMENT(d, 7);  // slot 2 off
    EXPECT_EQ(edited->slot_clips[1], 0u);
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, 7), 0);
    // slot 1 on: answered 1A2B in hexadecimal
    QV_DLG_ON_MODAL(2009, [](QVWIND* q, u32, void*) -> u8 {
      Type(q, 4, "1A2B");
      QV_WIND_HIT_ELEMENT(q, 1);
      return 1;
    });
    QV_WIND_HIT_ELEMENT(d, 6);
    EXPECT_EQ(edited->slot_clips[0], 0x1A2Bu);
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, 6), 1);
    // slot 3 on, the question cancelled: nothing changes
    QV_DLG_ON_MODAL(2009, [](QVWIND* q, u32, void*) -> u8 {
      QV_WIND_HIT_ELEMENT(q, 2);
      return 1;
    });
    QV_WIND_HIT_ELEMENT(d, 8);
    EXPECT_EQ(edited->slot_clips[2], 0u);
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, 8), 0);
    QV_WIND_HIT_ELEMENT(d, kPP_CANCEL);
    return 1;
  });
  EXPECT_FALSE(VTR_PREFS(&prefs));
  EXPECT_EQ(prefs.slot_clips[1], 0x12u) << "a cancelled dialog leaves the record as it was";
}

}  // namespace
