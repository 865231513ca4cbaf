// The log settings dialog (2030) with its page (item list 2029) on the real window layer, from the
// program's resource file: clicks on the page's check boxes through the event loop, the pop-ups,
// the name typed and cleaned, the question when the name is that of an existing log file, OK and
// Cancel. Also the folder shown never carries a share's user name or password.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "controls/n_tn.h"
#include "controls/qv_stddlg.h"
#include "controls_fixture.h"
#include "framework/ft_file.h"
#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_fs_obj_objurl.h"
#include "framework/qv_log.h"
#include "platform/os_event.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "ui/layout_check.h"
#include "ui/qv_dlg.h"

namespace fs = std::filesystem;

namespace {

std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::function<void(QVWIND*, u32)> gStep;
u8 Turn(QVWIND* w, u32 turn, void*) {
  if (turn >= 60) QV_DLG_DONE(w, 0);
  else if (gStep) gStep(w, turn);
  return 0;
}

// The question's answers, in order; each asked question's text is kept.
std::vector<u16> gAnswers;
std::vector<std::string> gAsked;
u8 Question(QVWIND* w, u32, void*) {
  std::string text;
  if (QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, 5); e && e->kind == kQVELEM_TEXTFIELD) {
    Str255 t{};
    N_TN_GETTEXT(static_cast<NTEXTFIELD*>(e->controlState), t);
    text = S(t);
  }
  gAsked.push_back(text);
  const u16 button = gAnswers.empty() ? 3 : gAnswers.front();
  if (!gAnswers.empty()) gAnswers.erase(gAnswers.begin());
  QV_WIND_HIT_ELEMENT(w, i16(button));  // 1 yes, 3 no
  return 1;
}

class LogSettingsDialogTest : public ControlsFixture {
 protected:
  QVLOGSETTINGS settings{};
  std::string folder;

  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    folder = home + "/logs";
    fs::create_directories(folder);
    ASSERT_TRUE(QV_LOG_SETTINGS_INIT(&settings));
    QVFSSPEC f{};
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(folder, &f, 1));
    ASSERT_TRUE(QV_FS_OBJ_OBJURL_FROM_FSPEC(&f, settings.folder, 0));
    QV_PSTR_FROM_C(settings.name, "Main Log", 32);
    QV_DLG_ON_MODAL(kQVLOG_DIALOG, Turn);
    QV_DLG_ON_MODAL(kQVSTDDLG_ALERT, Question);
    gAnswers.clear();
    gAsked.clear();
  }
  void TearDown() override {
    gStep = nullptr;
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  // The page window inside the dialog.
  static QVWIND* Page(QVWIND* dialog) {
    for (QVWIND* x = QV_WIND_GET_LIST_HEADER(); x; x = x->next)
      if (x != dialog && x->view == dialog->view && x->ditlId == kQVLOG_PAGE) return x;
    return nullptr;
  }
  static void Click(QVWIND* w, u16 element) {
    QVRECT r{};
    ASSERT_TRUE(QV_ELEMENT_GETPOS(w, element, &r));
    const QVPOINT at{i16((r.top + r.bottom) / 2), i16(r.left + 6)};
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, at), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, at), 0);
  }
  static std::string NameField(QVWIND* page) {
    Str255 t{};
    QV_UI()->elementGetText(page, kQVLOG_PG_NAME, t, 255);
    return S(t);
  }
  static void TypeName(QVWIND* page, const std::string& name) {
    Str255 t;
    QV_PSTR_FROM_C(t, name.c_str());
    QV_UI()->elementSetTitle(page, kQVLOG_PG_NAME, t);
  }
  // The name field losing the focus, as when the user tabs away.
  static void LeaveName(QVWIND* page) {
    _QV_WIND_CALL(page, kQVWIND_MSG_FOCUS_LOST, 0, kQVLOG_PG_NAME, QV_ELEMENT_FIND_BY_INDEX(page->elements, 1), 0);
  }
  bool Edit(u32 flags = 15) {
    return QV_LOG_SETTINGS_EDIT_DIALOG(reinterpret_cast<ConstStringPtr>("\x08Main Log"), &settings, flags);
  }
};

TEST_F(LogSettingsDialogTest, TheIntervalPopUpFollowsRotateAndTheKeepPopUpFollowsDelete) {
  settings.rotate = 0;
  settings.deleteOld = 1;
  settings.interval = 6;
  settings.keep = 9;  // not one of the six: 56 days
  struct Seen {
    bool intervalBefore, intervalAfter, keepBefore, keepAfter;
    u16 intervalShown, keepShown;
    std::string title;
  } seen{};
  gStep = [&](QVWIND* w, u32 turn) {
    QVWIND* page = Page(w);
    ASSERT_NE(page, nullptr);
    if (turn == 0) {
      Str255 title{};
      QV_WIND_GET_PROPERTY(w, 11, title);
      seen.title = S(title);
      seen.intervalBefore = QV_ELEMENT_GETSTATE(page, kQVLOG_PG_INTERVAL);
      seen.keepBefore = QV_ELEMENT_GETSTATE(page, kQVLOG_PG_KEEP);
      seen.intervalShown = QV_ELEMENT_GETVAL(page, kQVLOG_PG_INTERVAL);
      seen.keepShown = QV_ELEMENT_GETVAL(page, kQVLOG_PG_KEEP);
      Click(page, kQVLOG_PG_ROTATE);
    }
    if (turn == 3) Click(page, kQVLOG_PG_DELETE);
    if (turn == 6) {
      seen.intervalAfter = QV_ELEMENT_GETSTATE(page, kQVLOG_PG_INTERVAL);
      seen.keepAfter = QV_ELEMENT_GETSTATE(page, kQVLOG_PG_KEEP);
      QV_ELEMENT_SETVAL(page, kQVLOG_PG_INTERVAL, 3);
      QV_WIND_HIT_ELEMENT(w, kQVLOG_DLG_OK);
    }
  };
  ASSERT_TRUE(Edit());
  EXPECT_EQ(seen.title, "Main Log");
  EXPECT_FALSE(seen.intervalBefore) << "rotate is off";
  EXPECT_TRUE(seen.keepBefore) << "delete is on";
  EXPECT_EQ(seen.intervalShown, 6);
  EXPECT_EQ(seen.keepShown, 7) << "any other keep value shows as 56 days";
  EXPECT_TRUE(seen.intervalAfter) << "the click turned rotate on";
  EXPECT_FALSE(seen.keepAfter) << "the click turned delete off";
  EXPECT_EQ(settings.rotate, 1);
  EXPECT_EQ(settings.deleteOld, 0);
  EXPECT_EQ(settings.interval, 3u);
  EXPECT_EQ(settings.keep, 9u) << "an untouched keep value stays as stored";
}

TEST_F(LogSettingsDialogTest, ATypedNameIsCleanedAndAnExistingLogFileAsksFirst) {
  std::ofstream(folder + "/Main.txt") << "old lines\r";
  const struct {
    const char* typed;
    std::vector<u16> answers;  // to the question, if asked
    const char* field;         // what the field shows afterwards
    const char* stored;        // the name after OK
    bool asked;
  } kCases[] = {
      {"Main.Log", {3}, "Main Log", "Main Log", true},   // "Main.txt" exists: "no" restores the name
      {"Main.Log", {1}, "Main", "Main", true},           // "yes" takes it
      {"Studio.Log", {}, "Studio", "Studio", false},     // no such file: taken without asking
      {"Cam/1:a  ", {}, "Cam_1_a", "Cam_1_a", false},    // made safe for a file name
      {".hidden", {}, "Main Log", "Main Log", false},    // nothing left: the old name comes back
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    QV_PSTR_FROM_C(settings.name, "Main Log", 32);
    gAnswers = c.answers;
    gAsked.clear();
    std::string field;
    gStep = [&](QVWIND* w, u32 turn) {
      if (turn) return;
      QVWIND* page = Page(w);
      ASSERT_NE(page, nullptr);
      TypeName(page, c.typed);
      LeaveName(page);
      field = NameField(page);
      QV_WIND_HIT_ELEMENT(w, kQVLOG_DLG_OK);
    };
    ASSERT_TRUE(Edit());
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(S(settings.name), c.stored);
    EXPECT_EQ(gAsked.size(), c.asked ? 1u : 0u) << "asked once: OK does not ask again";
    if (c.asked && !gAsked.empty()) {
      EXPECT_EQ(gAsked[0], "A log file of this name is in the folder already. Write to it anyway?");
    }
  }
}

TEST_F(LogSettingsDialogTest, CancelLeavesTheSettingsAndOkWithoutChangesKeepsThem) {
  settings.rotate = 1;
  settings.interval = 2;
  const QVLOGSETTINGS before = settings;
  gStep = [&](QVWIND* w, u32 turn) {
    QVWIND* page = Page(w);
    if (turn == 0) {
      Click(page, kQVLOG_PG_ROTATE);
      TypeName(page, "Other");
      LeaveName(page);
    }
    if (turn == 3) QV_WIND_HIT_ELEMENT(w, kQVLOG_DLG_CANCEL);
  };
  EXPECT_FALSE(Edit());
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);

  // name and folder disabled by the flags: only rotation and deletion can be edited
  bool nameEnabled = true, folderEnabled = true, rotateEnabled = false;
  gStep = [&](QVWIND* w, u32) {
    QVWIND* page = Page(w);
    nameEnabled = QV_ELEMENT_GETSTATE(page, kQVLOG_PG_NAME);
    folderEnabled = QV_ELEMENT_GETSTATE(page, kQVLOG_PG_FOLDER);
    rotateEnabled = QV_ELEMENT_GETSTATE(page, kQVLOG_PG_ROTATE);
    QV_WIND_HIT_ELEMENT(w, kQVLOG_DLG_OK);
  };
  EXPECT_TRUE(Edit(4 | 8));
  EXPECT_FALSE(nameEnabled);
  EXPECT_FALSE(folderEnabled);
  EXPECT_TRUE(rotateEnabled);
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);

  // without a user interface nothing is shown
  ap.flags |= kAP_NO_UI;
  gStep = [](QVWIND* w, u32) { QV_WIND_HIT_ELEMENT(w, kQVLOG_DLG_OK); };
  EXPECT_FALSE(Edit());
  ap.flags &= ~kAP_NO_UI;
}

TEST_F(LogSettingsDialogTest, TheFolderShownNeverCarriesAShareLogOn) {
  Str255 shown;
  QV_LOG_SHOWN_FOLDER(settings.folder, shown);
  EXPECT_EQ(S(shown), folder) << "a local folder shows as its path";
  // a share that is not mounted has no path: the URL shows without user name and password
  const char* share = "[h=files.studio][s=Logs][u=bob][w=s3cret;x][p=Server:Main]";
  QV_LOG_SHOWN_FOLDER(share, shown);
  const std::string text = S(shown);
  EXPECT_EQ(text.find("bob"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("files.studio"), std::string::npos) << text;

  std::strcpy(settings.folder, share);
  std::string onPage;
  gStep = [&](QVWIND* w, u32) {
    QVWIND* page = Page(w);
    onPage = S(QV_ELEMENT_FIND_BY_INDEX(page->elements, kQVLOG_PG_FOLDER_SHOWN)->title);
    QV_WIND_HIT_ELEMENT(w, kQVLOG_DLG_CANCEL);
  };
  Edit();
  EXPECT_EQ(onPage, text);
}

TEST_F(LogSettingsDialogTest, ThePageInAnotherDialogEditsTheCallersRecordUntilItIsRemoved) {
  QVWIND* w = Window(440, 220);
  const QVRECT r{10, 10, 200, 410};
  QV_ELEMENT_ADD(w, kQVELEM_USER, 1, &r, 0, nullptr, 0);
  settings.rotate = 0;
  void* page = nullptr;
  ASSERT_TRUE(QV_LOG_SETTINGS_ELEMENT_ADD(w, 1, &settings, 15, &page));
  ASSERT_NE(page, nullptr);
  QVWIND* shown = Page(w);
  ASSERT_NE(shown, nullptr);
  Drain();
  EXPECT_EQ(LayoutReport(LayoutProblems(w, {{shown, r}})), "");
  Click(shown, kQVLOG_PG_ROTATE);
  Drain();
  EXPECT_EQ(settings.rotate, 1);
  TypeName(shown, "Deck.Log");
  QV_LOG_SETTINGS_ELEMENT_REMOVE(&page);
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(S(settings.name), "Deck") << "a name still being typed is taken at the removal";
  EXPECT_EQ(Page(w), nullptr);
  void* none = nullptr;
  EXPECT_FALSE(QV_LOG_SETTINGS_ELEMENT_ADD(w, 1, &settings, 15, nullptr));
  EXPECT_FALSE(QV_LOG_SETTINGS_ELEMENT_ADD(nullptr, 1, &settings, 15, &none));
  QV_WIND_KILL(w);
}

}  // namespace

namespace {

// The dialog in the real text layer's fonts, as a person sees it: nothing runs outside its item
// or over another, and the picture is kept beside the test's artefacts.
class LogSettingsDialogLookTest : public LogSettingsDialogTest {
 protected:
  void SetUp() override {
    LogSettingsDialogTest::SetUp();
    OS_TEXT_PIN_BOX_FONT(false);
    _QV_FONTS_FORGET();
    QVAPPEARANCE a{};
    QV_APBE_APPE_DEFAULT(&a);
    QV_APBE_APPE_APPLY(&a);
    QV_VIEW_CHANGE_COLORS();
  }
};

TEST_F(LogSettingsDialogLookTest, TheFilledDialogFitsItsTexts) {
  if (OS_TEXT_FAMILY_NUMBER("Geneva") <= 0) GTEST_SKIP() << "DejaVu Sans is not installed";
  settings.rotate = 1;
  settings.deleteOld = 1;
  settings.interval = 6;
  settings.keep = 4;
  std::string report = "not shown";
  gStep = [&](QVWIND* w, u32 turn) {
    if (turn < 2) return;
    QVWIND* page = Page(w);
    QVRECT area{};
    QV_ELEMENT_GETPOS(w, kQVLOG_DLG_PANE, &area);
    report = LayoutReport(LayoutProblems(w, {{page, area}}));
    for (int i = 0; i < 20 && OS_EVENT_PENDING(); ++i) _Mac_EventCycle(0);
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into))
      OS_PNG_WRITE((ArtefactDir() / "log_settings_2030.png").string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
    QV_WIND_HIT_ELEMENT(w, kQVLOG_DLG_CANCEL);
  };
  Edit();
  EXPECT_EQ(report, "");
}

}  // namespace
