// The disk-server drivers' setup dialogs and monitors on the window layer itself, from the
// program's resource file, with the controls installed and the box font: the VDCP client's setup
// (also the AMP client's), the VDCP emulator's setup and monitor, the AMP monitor and the
// VideoStore's setup. The dialogs run modally and are played element by element; the host chooser
// and the object URL editor are stand-ins that record their prompts; the emulator's "Add a file"
// goes through the framework's file picker.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/ft_file.h"
#include "framework/mem.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "movie_file.h"
#include "controls/n_rv.h"
#include "net/cls_adr.h"
#include "recorders/vdcp/vdcp.h"
#include "recorders/vdcp/vdcp_amp.h"
#include "recorders/vdcp/vdcp_emu.h"
#include "recorders/vsr/vsr.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/qv_fp.h"
#include "ui/qv_wind.h"

namespace {

// Pascal strings keep their length in byte 0 and the text from byte 1, so "\x04News" becomes
// "News". NULL gives an empty string, which the caller cannot tell from an empty title.
std::string S(ConstStringPtr p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// What a modal dialog does on its first turn; it then answers itself (the step hits OK or Cancel).
std::function<void(QVWIND*)> gStep;
u8 Turn(QVWIND* w, u32, void*) {
  // The turn number is ignored, so a step would run again on a second turn. Each step in this file
  // therefore ends by hitting item 1 (OK) or item 2 (Cancel).
  if (gStep) gStep(w);
  return 1;
}

// The host chooser: records the prompt and, when confirmed, names a TCP host.
std::vector<std::string> gPrompts;
bool gConfirmHost = true;
u8 ChooseHost(void* address, ConstStringPtr prompt) {
  // Recorded before the confirm check, so a cancelled chooser still leaves its prompt behind while
  // the address stays untouched.
  gPrompts.push_back(S(prompt));
  if (!gConfirmHost) return 0;
  CLS_ADR_SET_TCPIP(static_cast<CLS_ADR*>(address), 0x0A000105u, 8000);
  return 1;
}

// The object URL editor: records prompt and mode and answers the next of its texts (NULL: cancelled).
struct UrlAsk {
  std::string prompt;
  u32 mode;
};
std::vector<UrlAsk> gUrlAsks;
// Answers by position: the first call gets entry 0, the second entry 1. A null entry cancels that
// one call, and so does running past the end of the list.
std::vector<const char*> gUrlAnswers;
u8 AskUrl(char* url, ConstStringPtr title, u32 mode) {
  // Pushed before the answer is looked up, so size() - 1 is the index of the current call.
  gUrlAsks.push_back({S(title), mode});
  const char* answer = gUrlAsks.size() <= gUrlAnswers.size() ? gUrlAnswers[gUrlAsks.size() - 1] : nullptr;
  if (!answer) return 0;
  // strncpy leaves a text of 499 or more characters unterminated, hence the explicit zero after
  // it. It also pads short texts, so 500 bytes are written in each case and the caller's buffer
  // must hold that many.
  std::strncpy(url, answer, 499);
  url[499] = 0;
  return 1;
}

class DiskServerDialogsTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    // The expected time texts depend on this format: at 25 frames a second 23:59:59:24 is the last
    // frame of the day.
    SMPTE_SET_FORMAT(kSMPTE_25);
    gStep = nullptr;
    gPrompts.clear();
    gConfirmHost = true;
    gUrlAsks.clear();
    gUrlAnswers.clear();
    QV_UI_SET_SELECT_HOST(ChooseHost);
    QV_UI_SET_OBJURL(AskUrl);
    // The setup dialogs by resource id. A test that meets another dialog, such as the file picker
    // or the address question, registers its own handler.
    for (u16 id : {6016, 6019, 4630}) QV_DLG_ON_MODAL(id, Turn);
  }
  void TearDown() override {
    // Steps capture locals of the test body by reference, and those are gone by now, so the step
    // must not be run again.
    gStep = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    QV_UI_SET_SELECT_HOST(nullptr);
    ControlsFixture::TearDown();
  }
  // Sets the text through the element's value, not through key events. The text has to fit a
  // Str255.
  static void Type(QVWIND* d, u16 element, const char* text) {
    Str255 s;
    QV_PSTR_FROM_C(s, text);
    QV_ELEMENT_SETVAL_BY_TYPE(d, element, kQVVAL_PSTR, s);
  }
  static f64 Number(QVWIND* d, u16 element) { return QV_UI()->numberFieldValue(d, element); }
  static std::string Title(QVWIND* d, u16 element) {
    const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(d->elements, element);
    return e ? S(e->title) : "<none>";
  }
  // Formats with the library's own routine, so a test can compare the dialog's text with the
  // stored address without spelling out the format.
  static std::string Address(const CLS_ADR& a) {
    Str255 t;
    CLS_ADR_TO_STRING(&a, t);
    return S(t);
  }
  // The window as it looks, beside the test's other artefacts, and its layout.
  static void Look(QVWIND* window, const std::string& name) {
    // The report is empty when the layout has no problems; otherwise its text appears in the
    // failure message.
    EXPECT_EQ(LayoutReport(LayoutProblems(window)), "") << name;
    // Lets pending events be handled before the picture is taken. The limit of 20 keeps a window
    // that goes on posting events from hanging the test.
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    // The picture is only an artefact: when composing fails none is written and the test does not
    // fail for it.
    if (OS_WIN_COMPOSE_WINDOW(window->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
};

// ---- the VDCP client's setup ----

TEST_F(DiskServerDialogsTest, TheVdcpSetupShowsTheSettingsAndStoresWhatWasTypedWithinItsRanges) {
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  prefs.maxShuttle = 50;
  prefs.latencyPlaying = 12;
  prefs.latencyCued = 30;
  prefs.latencyFix = -5;
  prefs.playPort = 2;
  prefs.recordPort = 1;
  prefs.totalStorage = SMPTERec{10, 30, 0, 0};
  prefs.trace = 1;
  prefs.sendPreroll = 1;
  struct Field {
    u16 element;
    f64 shown;
    const char* typed;
  };
  // Each row holds the value shown on opening and the text typed over it. "150", "300", "-300" and
  // "999" lie above or below their limits and end at 100, 255, -100 and 255. "7" and "5" are
  // stored as typed, a play port of "0" is accepted, and "0" storage minutes come back as 1.
  static const Field kFIELDS[] = {
      {kVDCP_SETUP_MAX_SHUTTLE, 50, "150"},       {kVDCP_SETUP_LATENCY_PLAYING, 12, "300"},
      {kVDCP_SETUP_LATENCY_CUED, 30, "7"},        {kVDCP_SETUP_LATENCY_FIX, -5, "-300"},
      {kVDCP_SETUP_PLAY_PORT, 2, "0"},            {kVDCP_SETUP_RECORD_PORT, 1, "5"},
      {kVDCP_SETUP_STORAGE_HOURS, 10, "999"},     {kVDCP_SETUP_STORAGE_MINUTES, 30, "0"},
  };
  std::string title, shownAddress;
  // Starts as true, so the later check for false cannot pass unless the step really ran.
  bool legacyShown = true;
  gStep = [&](QVWIND* d) {
    title = Title(d, kVDCP_SETUP_TITLE);
    legacyShown = QV_ELEMENT_GETVIS(d, kVDCP_SETUP_LEGACY_PORT);
    for (const Field& f : kFIELDS) EXPECT_EQ(Number(d, f.element), f.shown) << "item " << f.element;
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, kVDCP_SETUP_TRACE), 1);
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, kVDCP_SETUP_STOP_AS_STILL), 0);
    EXPECT_EQ(QV_ELEMENT_GETVAL(d, kVDCP_SETUP_SEND_PREROLL), 1);
    // The picture is taken before anything is typed and so shows the stored settings.
    Look(d, "vdcp_setup");
    for (const Field& f : kFIELDS) Type(d, f.element, f.typed);
    // Trace starts at 1 and the hit clears it; the still box starts at 0 and the hit sets it. The
    // preroll box is not hit and must keep its 1.
    QV_WIND_HIT_ELEMENT(d, kVDCP_SETUP_TRACE);
    QV_WIND_HIT_ELEMENT(d, kVDCP_SETUP_STOP_AS_STILL);
    QV_WIND_HIT_ELEMENT(d, kVDCP_SETUP_CONNECTION);
    // Read before OK, because the text has to follow the chooser while the dialog is still open.
    shownAddress = Title(d, kVDCP_SETUP_ADDRESS);
    QV_WIND_HIT_ELEMENT(d, 1);
  };
  EXPECT_EQ(VDCP_EDIT_PREFS(&prefs), 1);
  EXPECT_EQ(title, "VDCP Setup:");
  EXPECT_FALSE(legacyShown) << "a play port is set";
  EXPECT_EQ(gPrompts, (std::vector<std::string>{"Select VDCP Connection:"}));
  EXPECT_EQ(shownAddress, Address(prefs.address)) << "the chosen connection is shown";
  EXPECT_EQ(prefs.address.kind, kCLS_ADR_TCPIP);
  // typed values beyond a range end at its limit
  EXPECT_EQ(prefs.maxShuttle, 100.0f);
  EXPECT_EQ(prefs.latencyPlaying, 255);
  EXPECT_EQ(prefs.latencyCued, 7);
  EXPECT_EQ(prefs.latencyFix, -100);
  EXPECT_EQ(prefs.playPort, 0);
  EXPECT_EQ(prefs.recordPort, 5);
  EXPECT_EQ(prefs.totalStorage.hours, 255);
  EXPECT_EQ(prefs.totalStorage.minutes, 1);
  EXPECT_EQ(prefs.trace, 0);
  EXPECT_EQ(prefs.stopAsStill, 1);
  EXPECT_EQ(prefs.sendPreroll, 1);
}

TEST_F(DiskServerDialogsTest, ACancelledVdcpSetupLeavesTheSettingsAndTheConnectionAsTheyWere) {
  VdcpPrefs prefs;
  VDCP_AMP_INIT_PREFS(&prefs);  // the AMP client uses the same dialog
  prefs.playPort = 0;
  // The legacy port line appears only while playPort is 0. The previous test covers the other side
  // with play port 2.
  prefs.legacyPlayPort = 3;
  const VdcpPrefs before = prefs;
  std::string legacy;
  gStep = [&](QVWIND* d) {
    legacy = QV_ELEMENT_GETVIS(d, kVDCP_SETUP_LEGACY_PORT) ? Title(d, kVDCP_SETUP_LEGACY_PORT) : "<hidden>";
    Type(d, kVDCP_SETUP_LATENCY_CUED, "99");
    QV_WIND_HIT_ELEMENT(d, kVDCP_SETUP_CONNECTION);
    QV_WIND_HIT_ELEMENT(d, 2);
  };
  EXPECT_EQ(VDCP_AMP_EDIT_PREFS(&prefs), 0);
  EXPECT_EQ(legacy, "Legacy Play Port: 3") << "shown while no play port is set";
  // Comparing the bytes also covers the address, which the confirmed chooser had already changed
  // inside the dialog.
  EXPECT_EQ(std::memcmp(&prefs, &before, sizeof prefs), 0);
}

TEST_F(DiskServerDialogsTest, WithoutAWindowLayerOrWithoutAUserInterfaceTheSetupsChangeNothing) {
  gStep = [](QVWIND* d) { QV_WIND_HIT_ELEMENT(d, 1); };  // would confirm, were one shown
  // The first pass removes the service table, the second puts it back and sets the no-UI flag
  // instead. In this order the table is installed again when the loop ends, ready for the
  // teardown.
  for (const bool table : {false, true}) {
    SCOPED_TRACE(table ? "--no-ui: the services are there, the user interface is not" : "no window services");
    QV_UI_INSTALL(table ? QV_UI_TABLE() : nullptr);
    if (table) ap.flags |= kAP_NO_UI;
    VdcpPrefs vdcp;
    VDCP_INIT_PREFS(&vdcp);
    const VdcpPrefs vdcpBefore = vdcp;
    VsrPrefs vsr;
    VSR_INIT_PREFS(&vsr);
    const VsrPrefs vsrBefore = vsr;
    EXPECT_EQ(VDCP_EDIT_PREFS(&vdcp), 0);
    EXPECT_EQ(VDCP_AMP_EDIT_PREFS(&vdcp), 0);
    EXPECT_EQ(VDCP_EMU_EDIT_PREFS(&vdcp), 0);
    EXPECT_FALSE(VSR_EDIT_PREFS(&vsr));
    EXPECT_EQ(std::memcmp(&vdcp, &vdcpBefore, sizeof vdcp), 0);
    EXPECT_EQ(std::memcmp(&vsr, &vsrBefore, sizeof vsr), 0);
    EXPECT_TRUE(gPrompts.empty());
    // The flag is global, so it is cleared before the next test can see it.
    ap.flags &= ~kAP_NO_UI;
  }
}

// ---- the emulator's setup ----

TEST_F(DiskServerDialogsTest, TheEmulatorSetupEditsItsFoldersAndOptionBits) {
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  std::strcpy(prefs.watchFolder, "[type=folder][path=/media/watch]");
  std::strcpy(prefs.backupFolder, "[type=folder][path=/media/backup]");
  // Boxes 12 to 16 stand for the bits 0x01, 0x02, 0x04, 0x08 and 0x10, so 0x105 opens with boxes
  // 12 and 14 ticked. Hitting 12, 13 and 16 clears 0x01 and sets 0x02 and 0x10, which gives 0x116
  // with 0x100 carried through.
  prefs.emuOptions = 0x100 | 0x04 | 0x01;  // a bit the dialog does not show stays
  gUrlAnswers = {"[type=folder][path=/media/new-watch]", nullptr, "[type=folder][path=/media/rec]"};
  struct Box {
    u16 element;
    u8 shown;
  };
  static const Box kBOXES[] = {{12, 1}, {13, 0}, {14, 1}, {15, 0}, {16, 0}};
  std::vector<std::string> folders;
  std::string title;
  gStep = [&](QVWIND* d) {
    title = Title(d, kVDCP_EMU_SETUP_TITLE);
    for (const Box& b : kBOXES) EXPECT_EQ(QV_ELEMENT_GETVAL(d, b.element), b.shown) << "box " << b.element;
    EXPECT_EQ(Title(d, kVDCP_EMU_SETUP_WATCH), "[type=folder][path=/media/watch]");
    Look(d, "vdcp_emu_setup");
    // The order of the buttons matters: it pairs them with the entries of gUrlAnswers and with the
    // prompts checked below. The second button, for the backup folder, meets the null answer.
    for (u16 button : {kVDCP_EMU_SETUP_WATCH_EDIT, kVDCP_EMU_SETUP_BACKUP_EDIT, kVDCP_EMU_SETUP_RECORD_EDIT})
      QV_WIND_HIT_ELEMENT(d, button);
    for (u16 shown : {kVDCP_EMU_SETUP_WATCH, kVDCP_EMU_SETUP_BACKUP, kVDCP_EMU_SETUP_RECORD})
      folders.push_back(Title(d, shown));
    for (u16 box : {12, 13, 16}) QV_WIND_HIT_ELEMENT(d, box);  // 0x01 off, 0x02 and 0x10 on
    QV_WIND_HIT_ELEMENT(d, kVDCP_EMU_SETUP_CONNECTION);
    QV_WIND_HIT_ELEMENT(d, 1);
  };
  ASSERT_EQ(VDCP_EMU_EDIT_PREFS(&prefs), 1);
  EXPECT_EQ(title, "VDCP Emulation Setup:");
  ASSERT_EQ(gUrlAsks.size(), 3u);
  const char* kPROMPTS[] = {"Select Watch Folder", "Select Batch Folder", "Select Recording Folder"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(gUrlAsks[i].prompt, kPROMPTS[i]);
    EXPECT_EQ(gUrlAsks[i].mode, 2u) << "a folder is browsed for";
  }
  EXPECT_EQ(folders, (std::vector<std::string>{"[type=folder][path=/media/new-watch]", "[type=folder][path=/media/backup]",
                                               "[type=folder][path=/media/rec]"}));
  EXPECT_STREQ(prefs.watchFolder, "[type=folder][path=/media/new-watch]");
  EXPECT_STREQ(prefs.backupFolder, "[type=folder][path=/media/backup]") << "the cancelled edit keeps it";
  EXPECT_STREQ(prefs.recordFolder, "[type=folder][path=/media/rec]");
  EXPECT_EQ(prefs.emuOptions, 0x100u | 0x02 | 0x04 | 0x10);
  EXPECT_EQ(gPrompts, (std::vector<std::string>{"Select VDCP Connection:"}));
  EXPECT_EQ(prefs.address.kind, kCLS_ADR_TCPIP);

  // cancelled after editing: nothing changes
  const VdcpPrefs before = prefs;
  // AskUrl picks its answer by the number of calls so far. Without this the next call would look
  // for entry 3 of a one-entry list and count as cancelled, and the test would no longer show that
  // Cancel drops an edit that was made.
  gUrlAsks.clear();
  gUrlAnswers = {"[type=folder][path=/elsewhere]"};
  gStep = [](QVWIND* d) {
    QV_WIND_HIT_ELEMENT(d, kVDCP_EMU_SETUP_WATCH_EDIT);
    QV_WIND_HIT_ELEMENT(d, 14);
    QV_WIND_HIT_ELEMENT(d, 2);
  };
  EXPECT_EQ(VDCP_EMU_EDIT_PREFS(&prefs), 0);
  EXPECT_EQ(gUrlAsks.size(), 1u);
  EXPECT_EQ(std::memcmp(&prefs, &before, sizeof prefs), 0);
}

// ---- the emulator's monitor ----

u32 QuietOwner(VdcpEmu*, u32 kind, u32 sub, u32, void* data, void*, u32) {
  // A time query is answered with "no time" and other queries with 0. Reports and requests fall
  // through without effect, so the emulator runs with no playback behind it.
  if (kind == kVDCP_EMU_QUERY && data) *static_cast<u32*>(data) = sub == kVDCP_EMU_Q_TIME ? kSMPTE_NO_TIME : 0;
  return 0;
}

// Starts an emulator per test and works on the monitor it opens. The tests change the emulator
// through its functions or directly in its fields, run Idle so that the window catches up, and
// then read the titles and cells. The window belongs to the emulator: w is only borrowed from
// e->monitor and goes with the kill.
class EmulatorMonitorTest : public DiskServerDialogsTest {
 protected:
  VdcpEmu* e = nullptr;
  QVWIND* w = nullptr;
  u32 savedFlags = 0;

  void SetUp() override {
    DiskServerDialogsTest::SetUp();
    // The picker test changes this global setting, so the old value is put back in TearDown.
    savedFlags = gCORE->behavior.fileFlags;
    VdcpPrefs prefs;
    VDCP_INIT_PREFS(&prefs);
    e = VDCP_EMU_NEW(&prefs, QuietOwner, nullptr);
    ASSERT_NE(e, nullptr);
    w = static_cast<QVWIND*>(e->monitor);
    ASSERT_NE(w, nullptr) << "the emulator opens its monitor";
    QV_VIEW_SET_POS_EXTENDED(w->view, 40, 30, 1);
    Drain();
  }
  void TearDown() override {
    // Runs for the emulator that e holds at the end. A test that kills its emulator early has to
    // put a new one in e, as the last monitor test does.
    VDCP_EMU_KILL(&e);
    gCORE->behavior.fileFlags = savedFlags;
    gDEFAULT_DIR = QVFSSPEC{};
    DiskServerDialogsTest::TearDown();
  }
  void Idle() {
    _QV_WIND_IDLE_ALL();
    Drain();
  }
  // Adds an id without a file, which is why the last two columns of such a row stay empty. The in
  // point comes last here and in the call, after the duration.
  void Add(const char* id, u32 duration, u32 in = 0) {
    Str63 n;
    QV_PSTR_FROM_C(n, id);
    VDCP_EMU_ADD_FILE(e, nullptr, 0, n, SMPTE_REC(duration), SMPTE_REC(in));
  }
  std::string Head() { return S(e->listColumns.titles[0]); }
  // Asks the list's cell callback for the texts instead of reading pixels. The buffer is zeroed
  // for each cell, so a cell the callback leaves alone reads as empty and not as its neighbour's
  // text.
  std::vector<std::string> Row(u32 row) {
    std::vector<std::string> out;
    for (u16 c = 0; c < e->listColumns.columns; ++c) {
      Str255 t{};
      u8 disabled = 0;
      e->listColumns.cell(e->listColumns.user, row, c, t, &disabled);
      out.push_back(S(t));
    }
    return out;
  }
  void Click(u16 element) {
    QVRECT r{};
    // A failed assertion here returns only from Click; the test itself goes on without the press.
    ASSERT_TRUE(QV_ELEMENT_GETPOS(w, element, &r));
    // The vertical coordinate comes first in a QVPOINT.
    Press(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
  }
  std::vector<std::string> Ids(const VdcpIdList& l) {
    std::vector<std::string> out;
    for (u16 i = 0; i < l.count; ++i) out.push_back(S(MEM_DB_AT<VdcpClip>(l.items, i)->id));
    return out;
  }
};

TEST_F(EmulatorMonitorTest, TheListHeadCountsTheIdsAndTheRowsShowThem) {
  EXPECT_TRUE(QV_VIEW_IS_VISIBLE(w->view)) << "shown when the emulator starts";
  EXPECT_EQ(Head(), "Clip ID (0)");
  Add("Opener", SMPTE_MAKE(0, 0, 30, 0));
  Add("News", SMPTE_MAKE(0, 1, 0, 0), SMPTE_MAKE(0, 0, 2, 0));
  // The byte in front is the Pascal length. The escape ends there only because "O" and "N" are not
  // hex digits; a name starting with A to F would need its literal split after the length.
  STR_COPY(e->current.name, reinterpret_cast<ConstStringPtr>("\x06Opener"));
  STR_COPY(e->next.name, reinterpret_cast<ConstStringPtr>("\x04News"));
  e->inControl = 1;
  Idle();
  EXPECT_EQ(Head(), "Clip ID (2)");
  // The columns are id, in point, duration, file name and file location. An in point of zero is
  // shown as an empty cell, not as 00:00:00:00.
  EXPECT_EQ(Row(0), (std::vector<std::string>{"Opener", "", "00:00:30:00", "", ""}));
  EXPECT_EQ(Row(1), (std::vector<std::string>{"News", "00:00:02:00", "00:01:00:00", "", ""}));
  EXPECT_EQ(Title(w, kVDCP_EMU_MON_CURRENT), "Opener");
  EXPECT_EQ(Title(w, kVDCP_EMU_MON_NEXT), "News");
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, kVDCP_EMU_MON_CONTROL), 1);
  Look(w, "vdcp_emu_monitor");
  // the automation lets go: the indicator follows without a change of the lists
  e->inControl = 0;
  Idle();
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, kVDCP_EMU_MON_CONTROL), 0);
}

TEST_F(EmulatorMonitorTest, RemoveTakesTheSelectedIdAndAnnouncesItDeleted) {
  Add("A", SMPTE_MAKE(0, 0, 10, 0));
  Add("B", SMPTE_MAKE(0, 0, 20, 0));
  Add("C", SMPTE_MAKE(0, 0, 30, 0));
  Idle();
  // Rows count from 0, so this selects "B".
  QV_UI()->columnListSelect(e->list, 1);
  Click(kVDCP_EMU_MON_REMOVE);
  EXPECT_EQ(Ids(e->ids), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(Ids(e->deletedPending), (std::vector<std::string>{"B"}));
  EXPECT_EQ(Head(), "Clip ID (2)");
  EXPECT_TRUE(LoggedLine({"[VDCP EMU] File Removed", "B"}));
  EXPECT_NE(e->publishDeadline, 0u) << "published once the lists are quiet";
}

TEST_F(EmulatorMonitorTest, AddAFileAsksThePickerForAMovieAndAnnouncesIt) {
  const std::string folder = home + "/clips";
  std::filesystem::create_directories(folder);
  {
    const std::vector<u8> m = Movie(4);
    std::ofstream(folder + "/Promo.mov", std::ios::binary).write(reinterpret_cast<const char*>(m.data()), m.size());
    std::ofstream(folder + "/notes.txt") << "not a movie";
  }
  // The picker starts in the default folder, so this is how it comes to list the two files made
  // above.
  ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(folder, &gDEFAULT_DIR, 1));
  gCORE->behavior.fileFlags = 2;  // the framework's picker
  // The handler is a lambda without captures and can reach only statics. These survive from one
  // run to the next, so the test sets them before use.
  static std::string prompt;
  static std::vector<std::string> listed;
  static bool confirm;
  prompt.clear();
  listed.clear();
  QV_DLG_ON_MODAL(kQVFP_DLOG, [](QVWIND* p, u32 turn, void*) -> u8 {
    // The handler does its work on the first turn only.
    if (turn) return 1;
    auto* s = static_cast<QVFPSTATE*>(p->userData);
    prompt = S(s->prompt);
    listed.clear();
    for (u16 i = 0; i < s->count; ++i) listed.push_back(S(s->specs[i].name));
    for (u16 i = 0; i < s->count; ++i)
      if (S(s->specs[i].name) == "Promo.mov") {
        // Selects the row in the list control and then calls the picker's hook by hand for item 5,
        // the list, before OK or Cancel is hit.
        N_RV_SELECT_ITEM(static_cast<NROWVIEW*>(QV_ELEMENT_FIND_BY_INDEX(p->elements, 5)->controlState), i);
        _QV_FP_WIND_HOOK(p, 34, 0, 5, nullptr, 0, p->userData);
      }
    QV_WIND_HIT_ELEMENT(p, confirm ? 1 : 2);
    return 1;
  });
  confirm = false;
  Click(kVDCP_EMU_MON_ADD);
  EXPECT_EQ(e->ids.count, 0) << "a cancelled picker adds nothing";
  confirm = true;
  Click(kVDCP_EMU_MON_ADD);
  EXPECT_EQ(prompt, "Add a file");
  EXPECT_EQ(listed, (std::vector<std::string>{"Promo.mov"})) << "only movies are offered";
  // The id is the file name without its extension.
  EXPECT_EQ(Ids(e->ids), (std::vector<std::string>{"Promo"}));
  EXPECT_EQ(Ids(e->addedPending), (std::vector<std::string>{"Promo"})) << "announced";
  Idle();
  EXPECT_EQ(Head(), "Clip ID (1)");
  const std::vector<std::string> row = Row(0);
  EXPECT_EQ(row[2], "00:00:04:00") << "the movie's duration";
  EXPECT_EQ(row[3], "Promo.mov");
  // Only the name is looked for, because the folder depends on where the test's home lies.
  EXPECT_NE(row[4].find("Promo.mov"), std::string::npos) << row[4];
}

TEST_F(EmulatorMonitorTest, TheMonitorGoesWithTheEmulatorAndAClosedOneIsForgotten) {
  VDCP_EMU_KILL(&e);
  EXPECT_FALSE(QV_WIND_EXISTS(w)) << "killed with the emulator";
  // a monitor the user closed is not touched again at the kill
  VdcpPrefs prefs;
  VDCP_INIT_PREFS(&prefs);
  e = VDCP_EMU_NEW(&prefs, QuietOwner, nullptr);
  ASSERT_NE(e, nullptr);
  w = static_cast<QVWIND*>(e->monitor);
  QV_UI()->windowClose(w);
  EXPECT_EQ(e->monitor, nullptr);
  EXPECT_EQ(e->list, nullptr);
  // Adding and idling must get by without a window. The kill in TearDown then covers an emulator
  // whose monitor is already gone.
  Add("A", SMPTE_MAKE(0, 0, 10, 0));
  Idle();
}

// ---- the AMP monitor ----

TEST_F(DiskServerDialogsTest, TheAmpMonitorShowsTheStorageThePortAndTheOpenClipsWhenChanged) {
  VdcpDriver d{};
  // The hook gets the driver on this stack frame as its user data, so the window has to be closed
  // before the test returns.
  QVWIND* w = QV_UI()->windowNew(6020, _VDCP_AMP_MONITOR_HOOK, &d);
  ASSERT_NE(w, nullptr);
  d.monitor = w;
  QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
  QV_WIND_SHOW(w);
  Drain();
  struct Case {
    u32 remaining;
    u8 port;
    u16 clips;
    const char* time;
    const char* portText;
    const char* clipsText;
  };
  static const Case kCASES[] = {
      {SMPTE_MAKE(1, 2, 3, 4), 3, 2, "01:02:03:04", "3", "2"},
      {SMPTE_MAKE(0, 0, 0, 0), 0, 0, "00:00:00:00", "0", "0"},
      {SMPTE_MAKE(23, 59, 59, 24), 255, 300, "23:59:59:24", "255", "255"},  // the count is cut at 255
  };
  std::vector<VdcpOpenClip*> made;
  for (const Case& c : kCASES) {
    // Grows or shrinks the open-clip list to the wanted count. The cases go from 2 to 0 to 300 and
    // so use both loops.
    while (MEM_LLD_COUNT(d.clips) < c.clips) {
      auto* o = static_cast<VdcpOpenClip*>(MEM_NEW_PTR(sizeof(VdcpOpenClip), kMEM_CLEAR));
      MEM_LLD_LINK_BEFORE(o, &d.clips);
    }
    while (MEM_LLD_COUNT(d.clips) > c.clips) MEM_LLD_DELETE(d.clips, &d.clips);
    d.storageRemaining = c.remaining;
    d.selectedPort = c.port;
    // The monitor refreshes its texts only when this is set, and its idle pass clears it again.
    d.changed = 1;
    _QV_WIND_IDLE_ALL();
    EXPECT_EQ(d.changed, 0);
    EXPECT_EQ(Title(w, 1), c.time);
    EXPECT_EQ(Title(w, 2), c.portText);
    EXPECT_EQ(Title(w, 3), c.clipsText);
  }
  // unchanged: the texts stay
  d.selectedPort = 7;
  _QV_WIND_IDLE_ALL();
  EXPECT_EQ(Title(w, 2), "255");
  Look(w, "amp_monitor");
  MEM_LLD_DISPOSE(&d.clips);
  QV_UI()->windowClose(w);
}

// ---- the VideoStore's setup ----

TEST_F(DiskServerDialogsTest, TheVideoStoreSetupKeepsTheSlotWithinOneToSixAndTheTraceBox) {
  struct Case {
    const char* typed;
    u16 stored;
  };
  static const Case kCASES[] = {{"4", 4}, {"9", 6}, {"0", 1}, {"6", 6}};
  for (const Case& c : kCASES) {
    SCOPED_TRACE(c.typed);
    VsrPrefs prefs;
    VSR_INIT_PREFS(&prefs);
    prefs.slot = 2;
    static const Case* current;
    // Points into the static table, so it stays valid for the step to read.
    current = &c;
    static f64 shown;
    static std::string title;
    // Emptied for each case, since the check below expects exactly one prompt.
    gPrompts.clear();
    gStep = [](QVWIND* d) {
      shown = Number(d, kVSR_SETUP_SLOT);
      title = Title(d, kVSR_SETUP_TITLE);
      if (current->stored == 4) Look(d, "vsr_setup");
      Type(d, kVSR_SETUP_SLOT, current->typed);
      QV_WIND_HIT_ELEMENT(d, kVSR_SETUP_TRACE);
      QV_WIND_HIT_ELEMENT(d, kVSR_SETUP_CONNECTION);
      QV_WIND_HIT_ELEMENT(d, 1);
    };
    ASSERT_TRUE(VSR_EDIT_PREFS(&prefs));
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(title, "VSR Setup:");
    EXPECT_EQ(prefs.slot, c.stored);
    EXPECT_EQ(prefs.trace, 1);
    EXPECT_EQ(gPrompts, (std::vector<std::string>{"Select VSR Connection:"}));
    EXPECT_EQ(prefs.address.kind, kCLS_ADR_TCPIP);
  }
  // cancelled: nothing changes
  VsrPrefs prefs;
  VSR_INIT_PREFS(&prefs);
  const VsrPrefs before = prefs;
  gStep = [](QVWIND* d) {
    Type(d, kVSR_SETUP_SLOT, "5");
    QV_WIND_HIT_ELEMENT(d, kVSR_SETUP_CONNECTION);
    QV_WIND_HIT_ELEMENT(d, 2);
  };
  EXPECT_FALSE(VSR_EDIT_PREFS(&prefs));
  EXPECT_EQ(std::memcmp(&prefs, &before, sizeof prefs), 0);
}

}  // namespace

// ---- the VideoStore's monitor ----

namespace {

TEST_F(DiskServerDialogsTest, TheVideoStoreMonitorShowsTheUnitAndAClickOnTheAddressSetsIt) {
  VsrPrefs prefs;
  VSR_INIT_PREFS(&prefs);
  VsrSlot* slot = VSR_NEW(&prefs, [](void*, u32, u32, u32, void*, void*) -> u32 { return 0; }, nullptr);
  ASSERT_NE(slot, nullptr);
  VsrBase* b = slot->base;
  auto* w = static_cast<QVWIND*>(b->monitor);
  ASSERT_NE(w, nullptr) << "the base opens its monitor";
  QV_VIEW_SET_POS_EXTENDED(w->view, 40, 60, 1);
  Drain();
  // The fields are written straight into the base instead of arriving from a unit. The version
  // shows its high byte before its low byte, so 0x0203 reads "2.3".
  b->version = 0x0203;
  b->ip = 0x0A010203;
  b->totalMb = 200;
  b->usedMb = 50;
  b->clipCount = 12;
  b->ready = 1;
  b->status = 0x2000 | 0x100;
  // Items 10 to 15 show slots 0 to 5: index 1 appears in item 11 and index 5 in item 15, while the
  // untouched slot 0 reads "empty" in item 10.
  b->slots[1].boardType = kVSR_BOARD_SDI_DECODER;
  b->slots[5].boardType = kVSR_BOARD_VTR;
  // Marks the fields set above as changed, so that the idle pass takes them over into the window.
  b->displayDirty = 1;
  _QV_WIND_IDLE_ALL();
  Drain();
  struct Text {
    u16 element;
    const char* text;
  };
  static const Text kTEXTS[] = {{1, "2.3"},          {16, "10.1.2.3"},       {17, "200 Mb"},    {18, "50 Mb"},
                                {19, "12 Clips"},     {10, "empty"},          {11, "SDI Decoder"}, {15, "VTR Controller"}};
  for (const Text& t : kTEXTS) EXPECT_EQ(Title(w, t.element), t.text) << "item " << t.element;
  struct Lamp {
    u16 element;
    u16 lit;
  };
  static const Lamp kLAMPS[] = {{2, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 1}, {21, 0}};
  for (const Lamp& l : kLAMPS) EXPECT_EQ(QV_ELEMENT_GETVAL(w, l.element), l.lit) << "lamp " << l.element;
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 20), 25) << "a quarter of the disk used";
  Look(w, "vsr_monitor");
  // a click on the address: the address is answered, gateway and mask cancelled
  static int asked;
  asked = 0;
  QV_DLG_ON_MODAL(2009, [](QVWIND* q, u32, void*) -> u8 {
    // The count rises on each call, so only the first question sees 0 and is answered. The next
    // two are cancelled, which leaves the count at 3.
    if (asked++ == 0) {
      Str255 text;
      QV_PSTR_FROM_C(text, "10.9.8.7");
      QV_ELEMENT_SETVAL_BY_TYPE(q, 4, kQVVAL_PSTR, text);
      QV_WIND_HIT_ELEMENT(q, 1);
    } else {
      QV_WIND_HIT_ELEMENT(q, 2);
    }
    return 1;
  });
  QVRECT r{};
  ASSERT_TRUE(QV_ELEMENT_GETPOS(w, 16, &r));
  Press(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
  EXPECT_EQ(asked, 3) << "address, gateway and mask";
  int sent = 0;
  for (const VsrMacro& m : b->macros)
    if (m.inUse && m.command == 0x4C) {
      // Counted because the data check below would be skipped unnoticed if no such command were
      // queued. Exactly one is expected: the cancelled gateway and mask must send nothing.
      ++sent;
      EXPECT_EQ(std::vector<u8>(m.data, m.data + m.length), (std::vector<u8>{1, 10, 9, 8, 7}));
    }
  EXPECT_EQ(sent, 1);
  VSR_KILL(&slot);
  EXPECT_FALSE(QV_WIND_EXISTS(w)) << "the last slot's end closes the monitor";
}

}  // namespace
