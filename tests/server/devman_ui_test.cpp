// The device server's windows on the real window layer, from the program's resource file, with the
// controls and the box font: the device chooser over a device list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "controls/n_rv.h"
#include "framework/str.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_windows.h"
#include "framework/ft_file.h"
#include "framework/ft_prefs.h"
#include "framework/mem.h"
#include "framework/qvs.h"
#include "framework/qvt.h"
#include "net/cls.h"
#include "net/qv_server.h"
#include "server/devman.h"
#include "server/devman_cl.h"
#include "server/devman_clip.h"
#include "server/devman_cmd.h"
#include "server/devman_ext.h"
#include "server/devman_msg.h"
#include "server/devman_ui.h"
#include "server/tim.h"
#include "server/tim_lock.h"
#include "server/tavik_gc.h"
#include "server/base_master_slave.h"
#include "ui/menu_fixture.h"
#include "framework/pp.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"

namespace {

// Converts a Pascal string, whose first byte is the length, so titles and cells can be compared
// with plain literals.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The script of the running test for the modal dialog that is open, called once per turn with the
// turn's number. The scripts capture locals by reference, so one must not outlive its test.
std::function<void(QVWIND*, u32)> gTurn;
// Ends a dialog by itself at turn 60, so a script that fails to close it makes the test fail
// instead of hang.
u8 Turn(QVWIND* w, u32 turn, void*) {
  if (turn >= 60) QV_DLG_DONE(w, 0);
  else if (gTurn) gTurn(w, turn);
  return 0;
}

// Fills both Pascal strings by hand: length byte first, then the text without a terminator. The
// lengths must fit one byte and the fields of the record.
MED_INFO Device(u32 id, const char* name, const char* description) {
  MED_INFO d{};
  d.id = id;
  d.name[0] = u8(std::strlen(name));
  std::memcpy(d.name + 1, name, d.name[0]);
  d.description[0] = u8(std::strlen(description));
  std::memcpy(d.description + 1, description, d.description[0]);
  return d;
}

class DevmanUiTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
  }
  void TearDown() override {
    // The script refers to locals of the test that has just ended, so it is dropped before the
    // windows are taken down.
    gTurn = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  // The release of the button is scripted before the press is sent: handling the press may track
  // the mouse until the button is up, and by then it is too late to supply the release.
  static void ClickAt(QVWIND* w, QVPOINT at) {
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{ControlsFixture::Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(ControlsFixture::Global(w, at), 0);
  }
  // The control state may be cast to a row view only when the element is of that kind. An element
  // that is absent or of another kind gives null.
  static NROWVIEW* List(QVWIND* w, u16 element) {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, element);
    return e && e->kind == kQVELEM_ROWVIEW ? static_cast<NROWVIEW*>(e->controlState) : nullptr;
  }
  // The middle of a cell, in window coordinates. The point takes the vertical value first, and the
  // rectangle call takes the column before the row.
  static QVPOINT Cell(QVWIND* w, u16 element, u32 row, u16 column) {
    const QVRECT r = N_RV_GETITEMRECT(List(w, element), 0, 0, column, row);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
  // Handles waiting events first so the picture shows the current state, but at most 20 of them,
  // so a window that keeps asking for redraws can't hold the test up.
  void Shot(QVWIND* w, const std::string& name) {
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* shot = nullptr;
    if (w && w->view && OS_WIN_COMPOSE_WINDOW(w->view->window, &shot))
      OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(shot));
    OS_SURF_DISPOSE(shot);
  }
};

// ---- the device chooser ----

TEST_F(DevmanUiTest, TheChooserListsNamesAndDescriptionsAndAnswersTheConfirmedRow) {
  const std::vector<MED_INFO> devices = {Device(11, "Deck 1", "Sony 9-pin"), Device(12, "GPI", "GPI/GPO board"),
                                         Device(13, "R2", "Dummy router")};
  // 0x0D is the length of the text: "Select Router" has 13 characters.
  const u8 title[] = "\x0D" "Select Router";
  // The script gets the turn number so it can act at the right moment, and the answer is the row
  // from 0, or -1 for no choice.
  struct Case {
    const char* what;
    std::function<void(DevmanUiTest*, QVWIND*, u32)> turn;
    i32 answer;
  };
  // Element 1 is OK, 2 is Cancel and 3 is the list. The double click is two clicks on the same
  // cell in successive turns, without OK. In the third case OK waits until turn 4, so the single
  // click is dealt with before the dialog closes.
  const Case cases[] = {
      {"OK at once takes the first row, where the selection starts",
       [](DevmanUiTest*, QVWIND* w, u32 turn) {
         if (turn == 1) QV_WIND_HIT_ELEMENT(w, 1);
       },
       0},
      {"a double click on the third row confirms it",
       [](DevmanUiTest*, QVWIND* w, u32 turn) {
         if (turn == 1 || turn == 2) ClickAt(w, Cell(w, 3, 2, 0));
       },
       2},
      {"a click on the second row, then OK",
       [](DevmanUiTest*, QVWIND* w, u32 turn) {
         if (turn == 1) ClickAt(w, Cell(w, 3, 1, 1));
         if (turn == 4) QV_WIND_HIT_ELEMENT(w, 1);
       },
       1},
      {"Cancel", [](DevmanUiTest*, QVWIND* w, u32 turn) {
         if (turn == 1) QV_WIND_HIT_ELEMENT(w, 2);
       },
       -1},
  };
  QV_DLG_ON_MODAL(6053, Turn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> cells;
    std::string shownTitle;
    // Turn 0 reads the title and the cells before the case acts, so they are collected while the
    // dialog is sure to be open.
    gTurn = [&](QVWIND* w, u32 turn) {
      if (turn == 0) {
        shownTitle = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 5)->title);
        // The row view's user pointer leads to the column list, whose cell callback supplies the
        // text of a cell. Asking it gives the texts without reading pixels.
        const QVCOLUMNLIST* owner = static_cast<const QVCOLUMNLIST*>(List(w, 3)->user);
        for (u32 row = 0; row < 3; ++row)
          for (u16 column = 0; column < 2; ++column) {
            Str255 text{};
            owner->cell(owner->user, row, column, text, nullptr);
            cells.push_back(S(text));
          }
        EXPECT_EQ(S(owner->titles[0]), "Name");
        EXPECT_EQ(S(owner->titles[1]), "Info");
        EXPECT_EQ(owner->widths[0], 100);
        EXPECT_EQ(owner->widths[1], 200);
        EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
        // One picture is enough, so just the case with answer 0 takes it.
        if (c.answer == 0) Shot(w, "device_chooser");
      }
      c.turn(this, w, turn);
    };
    EXPECT_EQ(_DEVMAN_CL_CHOOSE(devices.data(), u32(devices.size()), title), c.answer);
    EXPECT_EQ(shownTitle, "Select Router");
    EXPECT_EQ(cells, (std::vector<std::string>{"Deck 1", "Sony 9-pin", "GPI", "GPI/GPO board", "R2",
                                               "Dummy router"}));
  }
}

TEST_F(DevmanUiTest, WithoutAUserInterfaceTheChooserAnswersTheFirstRowAndAnEmptyListNothing) {
  const std::vector<MED_INFO> devices = {Device(11, "Deck 1", ""), Device(12, "GPI", "")};
  bool opened = false;
  QV_DLG_ON_MODAL(6053, Turn);
  // If a dialog did open, this notes it and closes it at once, so the wrong behaviour shows up as
  // a failed expectation.
  gTurn = [&](QVWIND* w, u32) {
    opened = true;
    QV_DLG_DONE(w, 0);
  };
  // The flag is global to the program, so it is taken back below. Without an interface two devices
  // give row 0, and no devices give -1.
  ap.flags |= kAP_NO_UI;
  EXPECT_EQ(_DEVMAN_CL_CHOOSE(devices.data(), 2, nullptr), 0);
  EXPECT_EQ(_DEVMAN_CL_CHOOSE(devices.data(), 0, nullptr), -1);
  ap.flags &= ~kAP_NO_UI;
  EXPECT_FALSE(opened);
  // with the interface an empty list still opens; OK with nothing selected answers nothing
  gTurn = [&](QVWIND* w, u32 turn) {
    opened = true;
    if (turn == 1) QV_WIND_HIT_ELEMENT(w, 1);
  };
  EXPECT_EQ(_DEVMAN_CL_CHOOSE(devices.data(), 0, nullptr), -1);
  EXPECT_TRUE(opened);
}

// ---- the device manager window over a running device manager ----

struct Call {
  u32 device;
  u16 code;
  u32 clipId;
  u32 entryId;
};
std::vector<Call> gCalls;
// Stands in for the real device handlers: it answers 1 to op 1, records the command of op 5 and
// finishes it on the spot, and answers 0 to anything else.
u32 Recorder(DEVMAN_DEVICE* d, u16 op, DEVMAN_CMD* c) {
  if (op == 1) return 1;
  if (op != 5 || !c) return 0;
  u32 entry = 0;
  // Extra data is read as clip data just when it is large enough for it. Otherwise the entry id
  // stays 0.
  if (c->extraSize >= sizeof(CLIPSTUFF)) entry = DEVMAN_CMD_CLIPSTUFF(c)->entryId;
  gCalls.push_back(Call{d->info.id, c->code, c->clipId, entry});
  c->result = 0;
  // Completing the command here, with result 0, keeps it from staying pending on the device and
  // holding up the next one.
  _DEVMAN_DEVICE_CMD_CALLBACK_ONE(d, c);
  return 1;
}

// The server's data callback. A block the device manager takes is its own to free; one it leaves
// is disposed of here, so it is freed once on either path.
u32 AppData(void*, u32 code, void* data, u32 size, CLS_PIPE* pipe) {
  if (DEVMAN_HANDLE_CLS_DATA(code, data, size, pipe)) return 1;
  MEM_DISPOSE_PTR(&data);
  return 0;
}

MED_INFO Info(const char* name, u32 id, u16 type) {
  MED_INFO i{};
  i.id = id;
  QV_PSTR_FROM_C(i.name, name, 63);
  i.type = type;
  return i;
}

// Runs a server, a device manager and its window, with recording handlers in place of the real
// ones. The manager's default device is removed, so the row numbers in the tests count just the
// devices they make.
class DevmanWindowTest : public DevmanUiTest {
 protected:
  QV_SERVER* server = nullptr;
  QVWIND* w = nullptr;

  void SetUp() override {
    DevmanUiTest::SetUp();
    gCalls.clear();
    // Bound before the manager starts, so the devices made from then on, the default one included,
    // meet the recorder.
    for (u16 type : {kMED_TYPE_VTR, kMED_TYPE_SOUND, kMED_TYPE_PLAYER}) DEVMAN_DEVICE_TEST_BIND(type, Recorder, nullptr);
    ASSERT_TRUE(CLS_INIT());
    ASSERT_TRUE(SERVER_INIT(&server, reinterpret_cast<const u8*>("\x08Kelvaros"), 0, AppData, nullptr, nullptr));
    DEVMAN_INIT(server, &server->dataFolder, 120, 15);
    w = DEVMAN_UI_WINDOW();
    ASSERT_NE(w, nullptr);
    while (gDEVMAN.devices) DEVMAN_DEVICE_DISPOSE(gDEVMAN.devices->info.id);
    // Both dialogs are driven by the same scripted turn, so a test needs to set nothing but its
    // script.
    QV_DLG_ON_MODAL(6051, Turn);
    QV_DLG_ON_MODAL(6058, Turn);
  }
  void TearDown() override {
    // A test may have shut the manager down itself. Otherwise it goes before the server it runs
    // on, and the handlers are unbound when no device is left to call them.
    if (gDEVMAN.server) DEVMAN_KILL();
    SERVER_KILL(server);
    DEVMAN_DEVICE_TEST_UNBIND_ALL();
    DevmanUiTest::TearDown();
  }
  // One pass of the windows and one of the manager. The tests run it after changing devices
  // directly, so that the lists catch up.
  void Idle() {
    _QV_WIND_IDLE_ALL();
    DEVMAN_IDLE();
  }
  // The texts of one row as its cell callback gives them, one for each column the list declares.
  static std::vector<std::string> Row(QVWIND* w, u16 element, u32 row) {
    std::vector<std::string> cells;
    const QVCOLUMNLIST* owner = static_cast<const QVCOLUMNLIST*>(List(w, element)->user);
    for (u16 c = 0; c < owner->columns; ++c) {
      Str255 text{};
      owner->cell(owner->user, row, c, text, nullptr);
      cells.push_back(S(text));
    }
    return cells;
  }
  static u32 Rows(QVWIND* w, u16 element) { return List(w, element)->rowCount; }
  // A local capture of the device: its id.
  static u32 Capture(u32 deviceId) {
    // The capture comes back as a block owned by the caller. Disposing of it below doesn't release
    // the capture, and a refused capture gives id 0.
    DEV_CAP* cap = DEVMAN_DEVICE_CAPTURE(reinterpret_cast<const u8*>("\x04" "test"), deviceId, 2, nullptr, nullptr, 0);
    const u32 id = cap ? cap->captureId : 0;
    MEM_DISPOSE_PTR(&cap);
    return id;
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (DEVMAN_DEVICE* d = gDEVMAN.devices; d; d = d->next) names.push_back(S(d->info.name));
    return names;
  }
  // The device names as the devices file holds them: a 12-byte tag, then the records as held.
  std::vector<std::string> SavedNames() {
    std::string folder;
    std::vector<std::string> names;
    // A folder without a path or a file that can't be opened gives an empty list, which no test
    // with devices would accept as equal.
    if (!FT_SPEC_TO_HOST_PATH(&server->dataFolder, &folder)) return names;
    std::FILE* f = std::fopen((folder + "/Devices V2").c_str(), "rb");
    if (!f) return names;
    std::vector<u8> bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(u8(c));
    std::fclose(f);
    // Stops at the last whole record: record n starts at 12 + n times the record size, and a
    // shorter tail is ignored.
    for (std::size_t at = 12; at + sizeof(MED_INFO) <= bytes.size(); at += sizeof(MED_INFO)) {
      MED_INFO info;
      std::memcpy(&info, bytes.data() + at, sizeof info);
      names.push_back(S(info.name));
    }
    return names;
  }
  static u32 RulesFileSize() {
    void* whole = nullptr;
    // With no buffer and size 0 the call hands back the whole file in a block of its own. The
    // block's size is the file's size.
    FT_PREFS_READ(nullptr, 0, reinterpret_cast<const u8*>("\x12" "Device Triggers v3"), ap.settingsFolder, 2, &whole,
                  nullptr);
    const u32 size = MEM_GET_SIZE_PTR(whole);
    MEM_DISPOSE_PTR(&whole);
    return size;
  }
};

TEST_F(DevmanWindowTest, TheDeviceListShowsUseByClientsAndNewCreatesAndSavesTheDevice) {
  MED_INFO a = Info("Deck 1", 101, kMED_TYPE_VTR), b = Info("Shared", 102, kMED_TYPE_VTR),
           c = Info("Gone", 103, kMED_TYPE_VTR);
  // The copy brings a terminator along, but the text counts as four characters because of the
  // length byte set next.
  std::strcpy(reinterpret_cast<char*>(a.description + 1), "Sony");
  a.description[0] = 4;
  DEVMAN_DEVICE_NEW(&a);
  DEVMAN_DEVICE* shared = DEVMAN_DEVICE_NEW(&b);
  DEVMAN_DEVICE* gone = DEVMAN_DEVICE_NEW(&c);
  const u8 user[] = "\x04" "test";
  DEV_CAP* one = DEVMAN_DEVICE_CAPTURE(user, 102, 2, nullptr, nullptr, 0);
  DEV_CAP* two = DEVMAN_DEVICE_CAPTURE(user, 102, 2, nullptr, nullptr, 0);
  ASSERT_TRUE(one && two);
  // These blocks are copies of the answers. The captures themselves stay held, as the count of 2
  // below shows.
  MEM_DISPOSE_PTR(&one);
  MEM_DISPOSE_PTR(&two);
  ASSERT_EQ(shared->captureCount, 2);
  // State 0 is neither free nor captured, and the list shows it as "Not Available".
  gone->state = 0;
  // The devices were changed behind the window's back, so the list is read after an idle pass.
  Idle();
  ASSERT_EQ(Rows(w, 1), 3u);
  const struct {
    u32 row;
    std::vector<std::string> cells;
  } kRows[] = {{0, {"Deck 1", "Unused", "Sony", "", ""}},
               {1, {"Shared", "Used by 2", "", "", ""}},
               {2, {"Gone", "Not Available", "", "", ""}}};
  for (const auto& r : kRows) EXPECT_EQ(Row(w, 1, r.row), r.cells) << r.row;
  // New, a name typed, OK: the device is made with the type chosen and saved
  std::string label;
  // Turn 0 fills the dialog in and turn 1 presses OK, so the picture and the layout check see the
  // finished entries.
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) {
      label = S(QV_ELEMENT_FIND_BY_INDEX(d->elements, 5)->title);
      EXPECT_TRUE(QV_ELEMENT_GETSTATE(d, 4)) << "a new device's type can be chosen";
      Str255 name;
      QV_PSTR_FROM_C(name, "Deck 2");
      QV_UI()->elementSetTitle(d, 3, name);
      QV_ELEMENT_SETVAL(d, 4, kMED_TYPE_SOUND);
      Shot(d, "device_dialog");
      EXPECT_EQ(LayoutReport(LayoutProblems(d)), "");
    }
    if (turn == 1) QV_WIND_HIT_ELEMENT(d, 1);
  };
  // The call returns when the modal dialog has closed, so the label and the new device can be
  // checked on the next lines.
  QV_WIND_HIT_ELEMENT(w, 4);
  EXPECT_EQ(label, "New Device:");
  ASSERT_EQ(Names(), (std::vector<std::string>{"Deck 1", "Shared", "Gone", "Deck 2"}));
  // The literal is split after the length byte because D is a hex digit and would otherwise be
  // read as part of the escape.
  DEVMAN_DEVICE* made = DEVMAN_FIND_BY_NAME(reinterpret_cast<const u8*>("\x06" "Deck 2"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->info.type, kMED_TYPE_SOUND);
  EXPECT_EQ(SavedNames(), Names()) << "\"Devices V2\" holds the new device";
  Idle();
  EXPECT_EQ(Row(w, 1, 3)[0], "Deck 2");
  EXPECT_EQ(Row(w, 1, 3)[1], "Unused");
  // edit mode: the type pop-up is disabled and the type stays
  bool typeEnabled = true;
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) {
      typeEnabled = QV_ELEMENT_GETSTATE(d, 4);
      Str255 name;
      QV_PSTR_FROM_C(name, "Deck 2b");
      QV_UI()->elementSetTitle(d, 3, name);
      // Sets another type in spite of the disabled pop-up. The edited record must still say sound.
      QV_ELEMENT_SETVAL(d, 4, kMED_TYPE_VTR);
    }
    if (turn == 1) QV_WIND_HIT_ELEMENT(d, 1);
  };
  // The dialog works on a copy, so the device in the list keeps its name and type.
  MED_INFO edited = made->info;
  EXPECT_TRUE(DEVMAN_INFO_DLG(&edited, 0));
  EXPECT_FALSE(typeEnabled);
  EXPECT_EQ(edited.type, kMED_TYPE_SOUND);
  EXPECT_EQ(S(edited.name), "Deck 2b");
  for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
  Shot(w, "device_window");
  // the timed events' header strip runs on under their bar: their columns are wider than the list
  EXPECT_EQ(LayoutReport(LayoutProblems(w, {}, {{6050, 7, 6}})), "");
}

TEST_F(DevmanWindowTest, DeleteAsksFirstAndADraggedRowReordersAndSavesTheList) {
  for (u32 i = 0; i < 3; ++i) {
    MED_INFO info = Info(("D" + std::to_string(i)).c_str(), 200 + i, kMED_TYPE_VTR);
    DEVMAN_DEVICE_NEW(&info);
  }
  Idle();
  // row 0 dragged below row 2
  QVELEMENT* list = QV_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  // Message 37 is the row drag: the row dragged, the element, the list and the row it is dropped
  // on. Row 0 onto row 2 turns D0 D1 D2 into D1 D2 D0.
  _QV_WIND_CALL(w, 37, 0, 1, list, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"D1", "D2", "D0"}));
  EXPECT_EQ(SavedNames(), Names());
  EXPECT_EQ(Row(w, 1, 2)[0], "D0");
  // delete: asked, "no" keeps, "yes" removes the selected device
  static std::vector<std::string> questions;
  static u16 answer;
  questions.clear();
  QV_DLG_ON_MODAL(2004, [](QVWIND* q, u32, void*) -> u8 {
    for (QVELEMENT* e = q->elements; e; e = e->next) {
      Str255 text{};
      // A text field is read by its value and other elements by their title. Texts of up to 20
      // characters are passed over, which leaves out short labels such as those of the buttons.
      if (e->kind == kQVELEM_TEXTFIELD && e->controlState) QV_ELEMENT_GETVAL_BY_TYPE(q, e->index, kQVVAL_PSTR, text);
      else STR_COPY(text, e->title);
      if (text[0] > 20) questions.push_back(S(text));
    }
    // Element 1 answers yes and element 3 no.
    QV_WIND_HIT_ELEMENT(q, i16(answer));
    return 1;
  });
  // Row 1 holds D2 after the drag, so that is the device at stake in both questions.
  QV_UI()->columnListSelect(List(w, 1), 1);
  answer = 3;
  QV_WIND_HIT_ELEMENT(w, 3);
  EXPECT_EQ(Names().size(), 3u) << "answered no";
  answer = 1;
  QV_WIND_HIT_ELEMENT(w, 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"D1", "D0"}));
  EXPECT_EQ(SavedNames(), Names());
  // a row dragged before the next idle pass moves what is left, never the device just deleted
  _QV_WIND_CALL(w, 37, 1, 1, list, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"D0", "D1"}));
  EXPECT_EQ(Rows(w, 1), 2u);
  ASSERT_FALSE(questions.empty());
  EXPECT_EQ(questions[0], "Do you want to delete the selected Device?");
}

TEST_F(DevmanWindowTest, TimedEventsAndClipsShowTheirTextsAndTheClipMenuSendsPlayWithTheClipId) {
  MED_INFO deck = Info("Deck 1", 301, kMED_TYPE_VTR);
  DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&deck);
  ASSERT_NE(d, nullptr);
  // a command scheduled an hour from now, and an event of another owner
  QVT later{};
  QVT_GET_LAST(&later);
  // An hour ahead, so the command is still waiting when the list is read and doesn't fire during
  // the test.
  QVT_ADD_SECONDS(&later, 3600);
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(0);
  cmd->code = 3;
  // This mode holds the command back until the time set in it, which is what puts it into the list
  // of timed events.
  cmd->mode = kDEVMAN_MODE_AT;
  cmd->time = later;
  cmd->captureId = Capture(301);
  cmd->deviceId = d->info.id;
  ASSERT_TRUE(DEVMAN_DEVICE_CMD(cmd, nullptr, nullptr));
  // This event belongs to another owner and carries no command, so device and action can't be
  // known and are shown as "?".
  ASSERT_NE(TIM_INSERT(2, [](TimEvent*, u16, void*) -> u32 { return 0; }, &later, nullptr, nullptr, nullptr,
                       FOURCC("xxxx")),
            nullptr);
  DEVMAN_TM_REFRESH();
  Idle();
  ASSERT_EQ(Rows(w, 6), 2u);
  Str255 when{}, play{};
  QVT_TO_STRING(&later, kQVT_STYLE_SHORT, 1, 1, 1, when);
  const std::vector<std::string> scheduled = Row(w, 6, 0);
  EXPECT_EQ(scheduled[0], "Deck 1");
  EXPECT_NE(scheduled[1], "?");
  EXPECT_FALSE(scheduled[1].empty());
  // The expected text is formatted from the same time in the same style, so the check doesn't
  // depend on the clock.
  EXPECT_EQ(scheduled[2], S(when));
  EXPECT_EQ(Row(w, 6, 1), (std::vector<std::string>{"?", "?", S(when)})) << "an event without a command";
  // the clips: one line each with its marks
  struct Case {
    u8 purgable, unloading, recording;
    const char* info;
  };
  // Purgable and unloading each add their mark in front, and the last mark is either REC or PB. A
  // clip with both flags that isn't recording shows three marks.
  const Case kClips[] = {{0, 0, 0, "[PB]"}, {0, 0, 1, "[REC]"}, {1, 1, 0, "[PURGABLE][UNLOADING][PB]"}};
  u32 clipId = 900;
  for (const Case& c : kClips) {
    // The clips are made directly, without a load command, and get the ids 901 to 903.
    DEV_CLIP* clip = DEV_CLIP_NEW();
    ASSERT_NE(clip, nullptr);
    clip->device = d;
    clip->clipId = ++clipId;
    clip->purgable = c.purgable;
    clip->unloading = c.unloading;
    clip->recording = c.recording;
    QV_PSTR_FROM_C(clip->spec.name, ("Clip " + std::to_string(clipId)).c_str(), 63);
  }
  DEVMAN_CL_REFRESH();
  Idle();
  ASSERT_EQ(Rows(w, 15), 3u);
  for (u32 i = 0; i < 3; ++i)
    EXPECT_EQ(Row(w, 15, i), (std::vector<std::string>{"Deck 1", "Clip " + std::to_string(901 + i), kClips[i].info}));
  // context item 2 on the second clip: Play with its clip id
  QV_UI()->columnListSelect(List(w, 15), 1);
  // Forgets earlier calls, so the single call expected below is the one from the menu.
  gCalls.clear();
  // Message 62 is the choice from the context menu: the item, the element, the element's pointer
  // and the menu's id. The clip meant is the selected row, number 1, which has id 902.
  _QV_WIND_CALL(w, 62, 2, 15, QV_ELEMENT_FIND_BY_INDEX(w->elements, 15), 6051);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].code, 3);
  EXPECT_EQ(gCalls[0].clipId, 902u);
  EXPECT_EQ(gCalls[0].device, 301u);
  while (DEV_CLIP_LIST()) DEV_CLIP_REMOVE(DEV_CLIP_LIST());
  (void)play;
}

TEST_F(DevmanWindowTest, AContainerEntryDroppedLoadsOnAVtrAndOnASoundDeviceUnlessItsKindIs2) {
  MED_INFO deck = Info("Deck", 401, kMED_TYPE_VTR), sound = Info("Sound", 402, kMED_TYPE_SOUND),
           player = Info("Player", 403, kMED_TYPE_PLAYER);
  DEVMAN_DEVICE_NEW(&deck);
  DEVMAN_DEVICE_NEW(&sound);
  DEVMAN_DEVICE_NEW(&player);
  Idle();
  // The row of the target device, the kind word of the dropped entry, and whether a load is
  // expected.
  struct Case {
    u32 row, kind;
    bool loads;
  };
  // Row 0 is the VTR, row 1 the sound device, row 2 the player. Kind 2 loads on the VTR and not on
  // the sound device, which takes kind 1. The player refuses even kind 1.
  const Case kCases[] = {{0, 2, true}, {1, 1, true}, {1, 2, false}, {2, 1, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " kind " << c.kind);
    std::vector<u8> entry(600, 0);
    const u32 id = 5000 + c.row;
    std::memcpy(entry.data(), &id, 4);
    // The kind is the word at offset 528, so an entry needs at least 532 bytes to hold it. The id
    // is the first word.
    std::memcpy(entry.data() + 528, &c.kind, 4);
    // The drop goes to the selected device, so the selection decides the target and not a mouse
    // position.
    QV_UI()->columnListSelect(List(w, 1), c.row);
    gCalls.clear();
    EXPECT_EQ(DEVMAN_UI_DROP_CONTAINER_ENTRY(entry.data(), u32(entry.size())), c.loads);
    ASSERT_EQ(gCalls.size(), c.loads ? 1u : 0u);
    if (c.loads) {
      EXPECT_EQ(gCalls[0].code, 68);
      // The recorder read this id from the command's extra data, so it shows that the entry
      // travelled with the load.
      EXPECT_EQ(gCalls[0].entryId, id) << "the entry as the client would have named it";
    }
    while (DEV_CLIP_LIST()) DEV_CLIP_REMOVE(DEV_CLIP_LIST());
  }
  // a drop too short to hold the kind word loads nothing
  QV_UI()->columnListSelect(List(w, 1), 0);
  // 100 bytes end well before the kind word at 528, so the drop is refused even on the VTR, which
  // takes kind 2.
  std::vector<u8> tiny(100, 0);
  EXPECT_FALSE(DEVMAN_UI_DROP_CONTAINER_ENTRY(tiny.data(), u32(tiny.size())));
}

TEST_F(DevmanWindowTest, RuleLinesAndANewRuleCancelledIsKeptAndSaved) {
  MED_INFO gpi = Info("GPI", 501, kMED_TYPE_IOPORT), r2 = Info("R2", 502, kMED_TYPE_ROUTER);
  DEVMAN_DEVICE_NEW(&gpi);
  DEVMAN_DEVICE_NEW(&r2);
  // The base of the event rules below, which are copies with a few fields changed.
  DEVTRIGGER event{};
  event.kind = kDEVTRIGGER_EVENT;
  event.sourceDevice = 501;
  event.sourcePin = 3;
  event.sourceState = 1;
  event.targetDevice = 502;
  event.param1 = 5;
  event.param2 = 7;
  // With a port as the target the two parameters mean something else: the pin, here 2, and its
  // level, here 1 for up.
  DEVTRIGGER down = event;
  down.sourceState = 0;
  down.targetDevice = 501;
  down.param1 = 2;
  down.param2 = 1;
  // With a router as the source, the pin is read as a destination and the state as the input
  // switched to. Since no device has the id 777, the line ends after the arrow.
  DEVTRIGGER routerTrigger = event;
  routerTrigger.sourceDevice = 502;
  routerTrigger.sourcePin = 4;
  routerTrigger.sourceState = 9;
  routerTrigger.targetDevice = 777;  // gone
  DEVTRIGGER tally{};
  tally.kind = kDEVTRIGGER_TALLY;
  tally.destination = 2;
  tally.rangeFirst = 3;
  tally.rangeLast = 6;
  tally.tallyPin = 8;
  // Setting an input range adds the clause about the tally inputs. Without one, as in the rule
  // above, the line leaves it out.
  DEVTRIGGER tallyInputs = tally;
  tallyInputs.inputPin = 1;
  tallyInputs.inputLast = 4;
  DEVTRIGGER shading{};
  shading.kind = kDEVTRIGGER_SHADING;
  shading.inputPin = 2;
  shading.destination = 10;
  shading.source = 11;
  // The lines are compared whole, spacing and spelling included, so a change to the wording in the
  // program has to be made here too.
  const struct {
    const DEVTRIGGER* rule;
    const char* line;
  } kLines[] = {
      {&event, "Event Rule: If Pin 3 of \"GPI\" Goes Up  -> Set Destination 5 of \"R2\" to Input 7"},
      {&down, "Event Rule: If Pin 3 of \"GPI\" Goes Down  -> Set Pin 2 of \"GPI\" Up "},
      {&routerTrigger, "Event Rule: If Destination 4 of \"R2\" Switches to Input 9 -> "},
      {&tally, "Tally Rule: If Destinaton 2 is set to the same Source as 1 of Destination 3 to 6 - Tally Output 8 is Up, "
               "else it is Down"},
      {&tallyInputs, "Tally Rule: If Destinaton 2 is set to the same Source as 1 of Destination 3 to 6 & One of Tally "
                     "Input from 1 to 4 is Up - Tally Output 8 is Up, else it is Down"},
      {&shading, "Shading Rule: If GPi Input 2 goes Up, set Destination 10 to Source 11 and Remember previous Source - "
                 "If GPi Input 2 goes Down, restore Destination 10"},
  };
  for (const auto& l : kLines) {
    Str255 text{};
    DEVMAN_UI_RULE_TEXT(l.rule, text);
    EXPECT_EQ(S(text), l.line);
  }
  // new rule, dialog cancelled: kept in the list and in the file
  const u32 before = gDEVMAN.triggerCount;
  gTurn = [](QVWIND* d, u32 turn) {
    if (turn == 1) QV_WIND_HIT_ELEMENT(d, 2);
  };
  QV_WIND_HIT_ELEMENT(w, 21);
  EXPECT_EQ(gDEVMAN.triggerCount, before + 1);
  EXPECT_EQ(Rows(w, 17), before + 1);
  // The file is nothing but the rules, 1816 bytes each and no header: starting from none, 1816
  // after the first and 3632 after the second.
  EXPECT_EQ(RulesFileSize(), (before + 1) * 1816u);
  QV_WIND_HIT_ELEMENT(w, 21);
  EXPECT_EQ(RulesFileSize(), (before + 2) * 1816u);
  // delete asks; yes removes the selected rule and saves
  QV_DLG_ON_MODAL(2004, [](QVWIND* q, u32, void*) -> u8 {
    QV_WIND_HIT_ELEMENT(q, 1);
    return 1;
  });
  QV_UI()->columnListSelect(List(w, 17), 0);
  QV_WIND_HIT_ELEMENT(w, 20);
  // Two rules were added and one deleted, so one more than at the start is left, in memory and in
  // the file.
  EXPECT_EQ(gDEVMAN.triggerCount, before + 1);
  EXPECT_EQ(RulesFileSize(), (before + 1) * 1816u);
}

TEST_F(DevmanWindowTest, LampsSimulateBoxSmallestSizeAndThePlaceWrittenAtShutDown) {
  MED_INFO deck = Info("Deck", 601, kMED_TYPE_VTR);
  DEVMAN_DEVICE* d = DEVMAN_DEVICE_NEW(&deck);
  // lamp 9 while a command runs, lamp 11 for one pass after a start
  gCOMMANDINPROGESS = 1;
  gCOMMANDSTARTED = 1;
  DEVMAN_UI_UPDATE_LEDS();
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 9), 1);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 11), 1);
  // The second pass finds the start already used up, while the command still counts as running. So
  // lamp 11 goes out and lamp 9 stays on.
  DEVMAN_UI_UPDATE_LEDS();
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 9), 1);
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 11), 0) << "one pass only";
  gCOMMANDINPROGESS = 0;
  DEVMAN_UI_UPDATE_LEDS();
  EXPECT_EQ(QV_ELEMENT_GETVAL(w, 9), 0);
  // the simulate box on: a Play completes with 0 and reaches no handler
  QV_ELEMENT_SETVAL(w, 12, 1);
  EXPECT_TRUE(DEVMAN_UI_SIMULATION());
  gCalls.clear();
  DEVMAN_CMD* cmd = DEVMAN_CMD_NEW(0);
  cmd->code = 3;
  cmd->result = 99;
  cmd->captureId = Capture(601);
  cmd->deviceId = d->info.id;
  // The command goes through the normal path, but with the simulate box on it is finished before
  // the call returns, which is why the checks follow without an idle pass.
  ASSERT_TRUE(DEVMAN_DEVICE_CMD(cmd, nullptr, nullptr));
  EXPECT_EQ(d->_PENDING, nullptr) << "completed at once";
  EXPECT_EQ(gCOMMANDINPROGESS, 0);
  EXPECT_TRUE(gCalls.empty());
  QV_ELEMENT_SETVAL(w, 12, 0);
  EXPECT_FALSE(DEVMAN_UI_SIMULATION());
  // never smaller than 340 x 250
  DEVMAN_UI_CLEANUP(w, 100, 80);
  i16 width = 0, height = 0;
  ASSERT_TRUE(QV_UI()->viewSize(w, &width, &height));
  EXPECT_EQ(width, 340);
  EXPECT_EQ(height, 250);
  Shot(w, "device_window_smallest");
  // shut-down writes the window's place
  std::string folder;
  ASSERT_TRUE(FT_SPEC_TO_HOST_PATH(&server->dataFolder, &folder));
  // Shutting the manager down here also closes its window. The tear-down finds the manager's
  // server gone and doesn't stop it a second time.
  DEVMAN_KILL();
  EXPECT_EQ(DEVMAN_UI_WINDOW(), nullptr);
  std::FILE* f = std::fopen((folder + "/Devicemanager Window.intel").c_str(), "rb");
  ASSERT_NE(f, nullptr) << folder;
  // Going to the end makes the position the file's length: 36 bytes for the window's place.
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 36);
  std::fclose(f);
}

// ---- the trigger rule dialog ----

// The device chooser's answers, one per question: a row (from 0) or -1 for Escape.
std::vector<int> gPicks;
// Answers a chooser that opens inside another dialog, taking the next pick from the list. With no
// picks left it presses Escape, so an unexpected chooser closes instead of waiting.
u8 PickTurn(QVWIND* q, u32 turn, void*) {
  if (turn != 0) return 0;
  const int pick = gPicks.empty() ? -1 : gPicks.front();
  // The pick is used up at once, so a second chooser in the same test gets the next one.
  if (!gPicks.empty()) gPicks.erase(gPicks.begin());
  if (pick < 0) {
    OS_INPUT_KEY(27, 0x35, 0);
  } else {
    QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(q->elements, 1);
    // Selects the row directly and then confirms with Return, so the answer doesn't depend on
    // where the rows are drawn.
    if (e && e->controlState) N_RV_SELECT_ITEM(static_cast<NROWVIEW*>(e->controlState), u32(pick));
    OS_INPUT_KEY(13, 0x24, 0);
  }
  return 0;
}

class TriggerDialogTest : public DevmanWindowTest {
 protected:
  void SetUp() override {
    DevmanWindowTest::SetUp();
    gPicks.clear();
    // The trigger dialog runs under the script in gTurn, and the chooser it opens runs under this
    // hook, so both can be open at the same time.
    QV_DLG_ON_MODAL(2013, PickTurn);
    // rows of the chooser: 0 GPI (port), 1 R2 (router), 2 Deck
    MED_INFO gpi = Info("GPI", 701, kMED_TYPE_IOPORT), r2 = Info("R2", 702, kMED_TYPE_ROUTER),
             deck = Info("Deck", 703, kMED_TYPE_VTR);
    DEVMAN_DEVICE_NEW(&gpi);
    DEVMAN_DEVICE_NEW(&r2);
    DEVMAN_DEVICE_NEW(&deck);
  }
  static bool On(QVWIND* d, u16 e) { return QV_ELEMENT_GETSTATE(d, e) != 0; }
  static void Number(QVWIND* d, u16 e, i32 v) { QV_UI()->elementSetValue(d, e, v); }
  // Setting the value alone doesn't report a change. The dispatch does what a user's choice would,
  // so the dialog enables the fields of the new kind.
  static void Choose(QVWIND* d, u16 element, u16 item) {
    QV_ELEMENT_SETVAL(d, element, item);
    QV_ELEMENT_DISPATCH_VALCHANGED(QV_ELEMENT_FIND_BY_INDEX(d->elements, element), 1);
  }
};

TEST_F(TriggerDialogTest, ANewRuleOpensAsAnEventRuleAndAPortTriggerEnablesItsPinFields) {
  DEVTRIGGER rule{};
  QVS_INIT(&rule.slots);
  // Collected while the dialog is open and checked after it has closed.
  struct Seen {
    i32 kind = 0;
    std::vector<bool> atOpen, afterPort, afterRouter;
  } seen;
  // The order of the probes is the order of the columns in the expected tables below, so a change
  // here has to be made there as well.
  const std::vector<u16> kProbe = {4, 5, 8, 9, 7, 6, 16, 12, 15, 13, 14, 17, 40, 20, 22, 31};
  auto states = [&](QVWIND* d) {
    std::vector<bool> v;
    for (u16 e : kProbe) v.push_back(On(d, e));
    return v;
  };
  gPicks = {0, 1};  // the trigger: the port; the action: the router
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) {
      seen.kind = QV_ELEMENT_GETVAL(d, 19);
      seen.atOpen = states(d);
      Shot(d, "trigger_dialog");
      // Pressing the device field opens the chooser and returns once it has been answered, so the
      // states read next already follow from the port.
      QV_WIND_HIT_ELEMENT(d, 4);
      seen.afterPort = states(d);
      QV_WIND_HIT_ELEMENT(d, 12);
      seen.afterRouter = states(d);
      Number(d, 5, 3);
      // Element 8 is the choice for "up", which ends up as source state 1.
      QV_WIND_HIT_ELEMENT(d, 8);
      Number(d, 13, 5);
      Number(d, 14, 7);
      Number(d, 17, 1);
      Shot(d, "trigger_dialog_event");
      EXPECT_EQ(LayoutReport(LayoutProblems(d)), "");
      QV_WIND_HIT_ELEMENT(d, 1);
    }
  };
  ASSERT_TRUE(DEVMAN_TRIGGER_DLG(&rule));
  EXPECT_EQ(seen.kind, 1) << "kind 0 opens as an event rule";
  //                                    4  5  8  9  7  6  16 12 15 13 14 17 40 20 22 31
  EXPECT_EQ(seen.atOpen, (std::vector<bool>{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(seen.afterPort, (std::vector<bool>{1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(seen.afterRouter, (std::vector<bool>{1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(rule.kind, 1);
  EXPECT_EQ(rule.sourceDevice, 701u);
  EXPECT_EQ(rule.sourcePin, 3);
  EXPECT_EQ(rule.sourceState, 1);
  EXPECT_EQ(rule.targetDevice, 702u);
  EXPECT_EQ(rule.param1, 5);
  EXPECT_EQ(rule.param2, 7);
  Str255 line{};
  // The stored rule is turned into its line as well, which shows that the numbers went into the
  // fields the list reads.
  DEVMAN_UI_RULE_TEXT(&rule, line);
  EXPECT_EQ(S(line), "Event Rule: If Pin 3 of \"GPI\" Goes Up  -> Set Destination 5 of \"R2\" to Input 7");
}

TEST_F(TriggerDialogTest, CancelLeavesTheRuleAsItWasAndACancelledConditionChoiceClearsIt) {
  DEVTRIGGER rule{};
  rule.kind = kDEVTRIGGER_EVENT;
  rule.sourceDevice = 701;
  rule.conditionDevice = 702;
  QVS_INIT(&rule.slots);
  // A copy of the whole record, compared byte by byte after Cancel, so a change to a field the
  // test doesn't name would show too.
  const DEVTRIGGER before = rule;
  // a device chosen, then Cancel: the live rule is untouched
  gPicks = {2};
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) {
      QV_WIND_HIT_ELEMENT(d, 4);
      QV_WIND_HIT_ELEMENT(d, 2);
    }
  };
  EXPECT_FALSE(DEVMAN_TRIGGER_DLG(&rule));
  EXPECT_EQ(std::memcmp(&rule, &before, sizeof rule), 0);
  // the condition chooser cancelled: field 40 empties and OK stores no condition
  std::string shown = "x";
  // Escape in the chooser means "no device" here, not "leave it as it is": the condition 702
  // becomes 0, while the source device keeps its id.
  gPicks = {-1};
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) {
      EXPECT_EQ(S(QV_ELEMENT_FIND_BY_INDEX(d->elements, 40)->title), "R2");
      QV_WIND_HIT_ELEMENT(d, 40);
      shown = S(QV_ELEMENT_FIND_BY_INDEX(d->elements, 40)->title);
      QV_WIND_HIT_ELEMENT(d, 1);
    }
  };
  EXPECT_TRUE(DEVMAN_TRIGGER_DLG(&rule));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(rule.conditionDevice, 0u);
  EXPECT_EQ(rule.sourceDevice, 701u);
}

TEST_F(TriggerDialogTest, OkStoresTheTallyFieldsAtTheirOffsetsAndAShadingRuleForgetsItsSource) {
  DEVTRIGGER rule{};
  QVS_INIT(&rule.slots);
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) {
      // Switching to kind 2 enables the tally fields, shown by 20, and disables those of the event
      // and shading kinds, shown by 5 and 32.
      Choose(d, 19, 2);
      EXPECT_TRUE(On(d, 20));
      EXPECT_FALSE(On(d, 5));
      EXPECT_FALSE(On(d, 32));
      // Each field gets a number of its own, from 100 to 106, so two fields stored in each other's
      // place would be noticed.
      const u16 kFields[] = {20, 21, 24, 23, 25, 27, 28};
      for (u16 i = 0; i < 7; ++i) Number(d, kFields[i], 100 + i);
      QV_WIND_HIT_ELEMENT(d, 1);
    }
  };
  ASSERT_TRUE(DEVMAN_TRIGGER_DLG(&rule));
  const auto* raw = reinterpret_cast<const u8*>(&rule);
  // In the order of the fields above: the third one, field 24, gets 102 and must be found at
  // offset 34. Reading by offset pins the layout of the saved rule, whatever the members are
  // called.
  const u32 kOffsets[] = {28, 36, 34, 32, 44, 40, 42};
  for (u16 i = 0; i < 7; ++i) {
    u16 v;
    std::memcpy(&v, raw + kOffsets[i], 2);
    EXPECT_EQ(v, 100 + i) << "offset " << kOffsets[i];
  }
  EXPECT_EQ(rule.kind, 2);
  // shading: the numbers stored, the remembered source cleared
  DEVTRIGGER shading{};
  shading.kind = kDEVTRIGGER_SHADING;
  // A remembered source belongs to the rule as it was before the edit, so OK has to reset it to 0.
  shading.remembered = 9;
  gTurn = [&](QVWIND* d, u32 turn) {
    if (turn == 0) {
      EXPECT_TRUE(On(d, 32));
      EXPECT_FALSE(On(d, 20));
      Number(d, 36, 4);
      Number(d, 32, 6);
      Number(d, 34, 2);
      Number(d, 37, 8);
      QV_WIND_HIT_ELEMENT(d, 1);
    }
  };
  ASSERT_TRUE(DEVMAN_TRIGGER_DLG(&shading));
  EXPECT_EQ(shading.destination, 4);
  EXPECT_EQ(shading.source, 6);
  EXPECT_EQ(shading.level, 2);
  EXPECT_EQ(shading.inputPin, 8);
  EXPECT_EQ(shading.remembered, 0);
}

// ---- the "Time Lock" settings panel ----

TEST_F(DevmanUiTest, TheTimeLockPanelStoresTheSourceItsPopUpShowsInItsRecord) {
  TIM_LOCK_PREFS_LOAD();
  static std::vector<std::string> prompts;
  prompts.clear();
  // Stands in for the dialog that asks for a host: it notes the prompt, fills in a loopback
  // address and answers that one was chosen.
  QV_UI_SET_SELECT_HOST([](void* address, ConstStringPtr prompt) -> u8 {
    prompts.emplace_back(reinterpret_cast<const char*>(prompt + 1), prompt[0]);
    CLS_ADR_SET_TCPIP(static_cast<CLS_ADR*>(address), 0x7F000001u, 8026);
    return 1;
  });
  // The source to pick, the offset to type, and whether the panel is left with OK or Cancel.
  struct Case {
    u16 item;  // of pop-up 4571: the source
    i32 offset;
    bool confirm;
  };
  const Case kCases[] = {{4, -25, true}, {2, 12, true}, {7, 5, false}};
  // The source saved last. The cancelled case comes third, so the file must still hold 2 from the
  // case before it and not 7.
  u16 stored = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.item);
    // A copy of the settings in use. Even after OK they must be the same, because the panel writes
    // just the file.
    const TimLockSettings before = *TIM_LOCK_PREFS();
    std::vector<u16> shownSource;
    QV_DLG_ON_MODAL(kPP_WINDOW, Turn);
    gTurn = [&](QVWIND* w, u32 turn) {
      if (turn != 0) return;
      shownSource.push_back(u16(QV_ELEMENT_GETVAL(w, 3)));
      QV_ELEMENT_SETVAL(w, 3, c.item);
      QV_UI()->elementSetValue(w, 2, c.offset);
      QV_WIND_HIT_ELEMENT(w, 4);
      if (c.item == 4) {
        Shot(w, "time_lock_panel");
        EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
      }
      QV_WIND_HIT_ELEMENT(w, c.confirm ? kPP_OK : kPP_CANCEL);
    };
    PPDIALOG* dialog = PP_INIT(0, 0, reinterpret_cast<const u8*>("\x09" "Settings:"));
    ASSERT_NE(dialog, nullptr);
    TIM_APPEND_PREFS(dialog);
    EXPECT_EQ(PP_HANDLE_PANEL(dialog), c.confirm ? 1 : 0);
    PP_KILL(dialog);
    TimLockSettings file{};
    const u8 read = FT_PREFS_READ(&file, sizeof file, reinterpret_cast<const u8*>("\x09" "Time Lock"),
                                  ap.settingsFolder, 2, nullptr, nullptr);
    // Reading the file back separately checks what was saved and not what the panel still holds in
    // memory.
    if (c.confirm) {
      ASSERT_EQ(read, 1) << "exactly the 476 bytes";
      EXPECT_EQ(file.source, c.item);
      EXPECT_EQ(file.offset, c.offset);
      EXPECT_EQ(file.address.kind, kCLS_ADR_TCPIP) << "the connection chosen";
      stored = file.source;
    } else {
      EXPECT_EQ(file.source, stored) << "cancelled: the file as it was";
    }
    EXPECT_EQ(std::memcmp(TIM_LOCK_PREFS(), &before, sizeof before), 0) << "the running settings wait for a start";
  }
  EXPECT_EQ(prompts, (std::vector<std::string>(3, "Setup Connection:")));
  QV_UI_SET_SELECT_HOST(nullptr);
}

// ---- master/slave pairing: the monitor window and the settings panel ----

class PairingUiTest : public DevmanUiTest {
 protected:
  void* context = nullptr;
  // The settings are written to the file before the pairing starts, because that is where the
  // start picks them up. The address is one where no partner answers, so the tests can set the
  // state themselves.
  void Start(bool enabled, u32 role) {
    BASE_MS_PREFS p;
    BASE_MASTER_SLAVE_PREFS_DEFAULTS(&p);
    p.enabled = enabled ? 1 : 0;
    p.role = role;
    CLS_ADR_SET_TCPIP(&p.address, 0x7F000001u, 9);  // nobody answers there
    ASSERT_TRUE(FT_PREFS_WRITE(&p, sizeof p, reinterpret_cast<const u8*>("\x0f" "Synchronization"), ap.settingsFolder,
                               2, nullptr));
    context = BASE_MASTER_SLAVE_INIT(nullptr);
    ASSERT_NE(context, nullptr);
  }
  // The modifier keys are reset here too, since a test that stops early may leave the option key
  // down. The pairing ends before the windows it uses.
  void TearDown() override {
    MenuShell::Modifiers(0);
    if (context) BASE_MASTER_SLAVE_KILL(context);
    DevmanUiTest::TearDown();
  }
};

TEST_F(PairingUiTest, TheMonitorLightsByStateAndEnablesItsButtonsByRoleStateAndOptionKey) {
  Start(true, kBASE_MS_ROLE_SLAVE);
  QVWIND* w = gMS->monitor;
  ASSERT_NE(w, nullptr);
  // A state and the option key, followed by the lamps and buttons expected from them.
  struct Case {
    u32 state;
    bool option;
    bool lamp1, lamp2, button3, button4;
  };
  // Lamp 1 stands for the master state and lamp 2 for tracking. A slave in the master state has
  // button 3 enabled. While tracking it needs the option key for either button, and while starting
  // it has no lamp and no button.
  const Case kSlave[] = {
      {kBASE_MS_MASTER, false, 1, 0, 1, 0},
      {kBASE_MS_TRACKING, false, 0, 1, 0, 0},
      {kBASE_MS_TRACKING, true, 0, 1, 1, 1},
      {kBASE_MS_STARTING, false, 0, 0, 0, 0},
  };
  for (const Case& c : kSlave) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << (c.option ? " with option" : ""));
    // The state is forced and then picked up by an idle pass, which is when the window sets its
    // lamps and buttons.
    gMS->state = c.state;
    MenuShell::Modifiers(c.option ? u32(kOSMOD_OPTION) : 0u);
    _QV_WIND_IDLE_ALL();
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 1), c.lamp1);
    EXPECT_EQ(QV_ELEMENT_GETVAL(w, 2), c.lamp2);
    EXPECT_EQ(QV_ELEMENT_GETSTATE(w, 3) != 0, c.button3);
    EXPECT_EQ(QV_ELEMENT_GETSTATE(w, 4) != 0, c.button4);
  }
  MenuShell::Modifiers(0);
  gMS->state = kBASE_MS_MASTER;
  _QV_WIND_IDLE_ALL();
  Shot(w, "pairing_monitor");
  EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
  // a master: button 4 in 'MSS3', button 3 only with the option key
  gMS->prefs.role = kBASE_MS_ROLE_MASTER;
  gMS->state = kBASE_MS_TRACKING;
  _QV_WIND_IDLE_ALL();
  EXPECT_FALSE(QV_ELEMENT_GETSTATE(w, 3));
  EXPECT_TRUE(QV_ELEMENT_GETSTATE(w, 4));
}

TEST_F(PairingUiTest, ThePanelsRoleAndAddressFollowTheBoxAndAreSaved) {
  // Started switched off, so the panel has to open with the role and partner disabled.
  Start(false, kBASE_MS_ROLE_MASTER);
  static std::vector<std::string> prompts;
  prompts.clear();
  QV_UI_SET_SELECT_HOST([](void* address, ConstStringPtr prompt) -> u8 {
    prompts.emplace_back(reinterpret_cast<const char*>(prompt + 1), prompt[0]);
    CLS_ADR_SET_TCPIP(static_cast<CLS_ADR*>(address), 0x0A000002u, 8026);
    return 1;
  });
  std::vector<bool> before, after;
  std::string label;
  QV_DLG_ON_MODAL(kPP_WINDOW, Turn);
  // Everything happens in turn 0. The box enables the other elements right away, so the role and
  // the partner can be set in the same turn.
  gTurn = [&](QVWIND* w, u32 turn) {
    if (turn != 0) return;
    label = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 4)->title);
    // Elements 2 and 3 are the two roles and 5 is the partner. They are read before and after the
    // box is hit.
    for (u16 e : {2, 3, 5}) before.push_back(QV_ELEMENT_GETSTATE(w, e) != 0);
    QV_WIND_HIT_ELEMENT(w, 1);  // synchronisation on
    for (u16 e : {2, 3, 5}) after.push_back(QV_ELEMENT_GETSTATE(w, e) != 0);
    QV_WIND_HIT_ELEMENT(w, 3);  // slave
    QV_WIND_HIT_ELEMENT(w, 5);  // the partner
    Shot(w, "pairing_panel");
    EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
    QV_WIND_HIT_ELEMENT(w, kPP_OK);
  };
  PPDIALOG* dialog = PP_INIT(0, 0, reinterpret_cast<const u8*>("\x09" "Settings:"));
  ASSERT_NE(dialog, nullptr);
  BASE_MASTER_SLAVE_PREFS_ADD(dialog);
  EXPECT_EQ(PP_HANDLE_PANEL(dialog), 1);
  PP_KILL(dialog);
  EXPECT_EQ(label, "Default behaviour");
  EXPECT_EQ(before, (std::vector<bool>{false, false, false})) << "off: role and partner disabled";
  EXPECT_EQ(after, (std::vector<bool>{true, true, true}));
  // Unlike the time lock panel, OK here changes the settings in use as well, without a new start.
  EXPECT_EQ(gMS->prefs.enabled, 1);
  EXPECT_EQ(gMS->prefs.role, u32(kBASE_MS_ROLE_SLAVE));
  EXPECT_EQ(gMS->prefs.address.kind, kCLS_ADR_TCPIP);
  EXPECT_EQ(prompts, (std::vector<std::string>{"Synchronize with..."}));
  QV_UI_SET_SELECT_HOST(nullptr);
}

// ---- the graphics-server client's settings dialog ----

TEST_F(DevmanUiTest, TheGraphicsServerDialogEditsTheNameAndTheAddressOnACopy) {
  // Answers just the prompt of this dialog. For another text it reports no choice, and the address
  // expected below would not appear.
  QV_UI_SET_SELECT_HOST([](void* address, ConstStringPtr prompt) -> u8 {
    if (S(prompt) != "Select a Graphics Server:") return 0;
    CLS_ADR_SET_TCPIP(static_cast<CLS_ADR*>(address), 0x0A000003u, 9000);
    return 1;
  });
  QV_DLG_ON_MODAL(4711, Turn);
  // Cancel comes first and OK second, each on freshly initialised settings, so nothing carries
  // over from one run to the other.
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "OK" : "Cancel");
    TavikGcPrefs prefs;
    ASSERT_EQ(TAVIK_GC_INIT_PREF(&prefs), 1);
    // Kept to show that Cancel leaves the address alone, although the script has chosen a new one
    // by then.
    const u16 kindBefore = prefs.address.kind;
    std::string label, shown;
    gTurn = [&](QVWIND* w, u32 turn) {
      if (turn != 0) return;
      label = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 3)->title);
      Str255 name;
      QV_PSTR_FROM_C(name, "Studio A");
      QV_UI()->elementSetTitle(w, 4, name);
      QV_WIND_HIT_ELEMENT(w, 5);
      // The field shows the chosen address while the dialog is still open, so it appears in the
      // cancelled run too.
      shown = S(QV_ELEMENT_FIND_BY_INDEX(w->elements, 5)->title);
      if (confirm) {
        Shot(w, "graphics_server_dialog");
        EXPECT_EQ(LayoutReport(LayoutProblems(w)), "");
      }
      QV_WIND_HIT_ELEMENT(w, confirm ? 1 : 2);
    };
    EXPECT_EQ(TAVIK_GC_EDIT_PREF(&prefs), confirm ? 1 : 0);
    EXPECT_EQ(label, "Graphics server connection");
    EXPECT_NE(shown.find("10.0.0.3"), std::string::npos) << shown;
    // After Cancel the record still has its default name, so the edits were made on a copy that OK
    // alone writes back.
    EXPECT_EQ(S(prefs.name), confirm ? "Studio A" : "TAVIK Device Server");
    EXPECT_EQ(prefs.address.kind, confirm ? u16(kCLS_ADR_TCPIP) : kindBefore);
  }
  QV_UI_SET_SELECT_HOST(nullptr);
}

}  // namespace
