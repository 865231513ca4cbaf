// The prompter on the window layer with the box font: its own window 2000 sized to the page and
// shown once a script draws, an element of another window as output (its width giving the scale),
// the lines' colours as a viewer sees them, a click toggling the run, and the settings dialog.
#include <string>

#include "controls/controls_fixture.h"
#include "framework/smpte.h"
#include "framework/str.h"
#include "peripherals/prompt.h"
#include "platform/os_png.h"
#include "ui/qv_dlg.h"

namespace {

// Checks the prompter through real windows: what it draws is read back from the composed window,
// and clicks and dialog entries go in the way a user's would. The fixture holds one prompter, and
// Hook counts its callbacks in loaded, which Load watches to know when a layout is finished. Run
// then moves the clock and serves prompter and windows together. Own finds the prompter's window
// by its class, so a null result shows that the output has moved elsewhere or the prompter is
// gone.
constexpr u32 kCLASS = 0x50524F4Du;  // 'PROM'

void Hook(PROMPT*, u32, u32, void* refcon) { ++*static_cast<int*>(refcon); }

class PromptWindowTest : public ControlsFixture {
 protected:
  PromptSettings prefs{};
  PROMPT* p = nullptr;
  int loaded = 0;
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    OS_CLOCK_SET_MANUAL(true);
    SMPTE_SET_FORMAT(kSMPTE_25);
    PROMPT_INIT_PREF(&prefs);
  }
  void TearDown() override {
    PROMPT_KILL(&p);
    // Removes the dialog handler, whose refcon points at a local variable of the test that set it.
    QV_DLG_ON_MODAL(0, nullptr);
    EXPECT_EQ(Own(), nullptr) << "the prompter closes its window";
    ControlsFixture::TearDown();
  }
  void Make(const char* name = "Studio Prompter") {
    Str255 n;
    QV_PSTR_FROM_C(n, name, 255);
    p = PROMPT_NEW(n, &prefs, Hook, &loaded);
    ASSERT_NE(p, nullptr);
  }
  static QVWIND* Own() {
    for (QVWIND* w = gWINDLIST; w; w = w->next)
      if (w->classId == kCLASS) return w;
    return nullptr;
  }
  void Load(const std::string& text) {
    const int before = loaded;
    ASSERT_EQ(PROMPT_FILE_LOAD_FROM_BUF(p, 3, text.data(), u32(text.size())), 1);
    // Any callback ends the wait, whatever its event; the limit makes a layout that never reports
    // fail rather than hang.
    for (int i = 0; i < 10000 && loaded == before; i++) PROMPT_IDLE(p);
    ASSERT_EQ(loaded, before + 1);
  }
  void Run(int ms) {
    // The prompter idles before the windows do, and Drain comes last, so a page drawn in a pass
    // can reach the window within that same pass.
    for (int t = 0; t < ms; t += 20) {
      OS_CLOCK_ADVANCE_US(20000);
      PROMPT_IDLE(p);
      _QV_WIND_IDLE_ALL();
      Drain();
    }
  }
  static std::string Rgb(OS_RGB c) {
    return std::to_string(c.red >> 8) + "/" + std::to_string(c.green >> 8) + "/" + std::to_string(c.blue >> 8);
  }
  // Writes a picture for a person to look at. It checks nothing, and a window that cannot be
  // composed just gives no file.
  void Shot(QVWIND* w, const char* name) {
    OS_SURFACE* into = nullptr;
    if (OS_WIN_COMPOSE_WINDOW(w->view->window, &into)) OS_PNG_WRITE((ArtefactDir() / name).string(), Snapshot(into));
    OS_SURF_DISPOSE(into);
  }
  const char* kSCRIPT = "[9F]White on red\n[02]Half green\n\n[0A]Full green\n";
};

TEST_F(PromptWindowTest, TheOwnWindowShowsThePageOnceAScriptDraws) {
  Make();
  QVWIND* w = Own();
  ASSERT_NE(w, nullptr);
  u16 width = 0, height = 0;
  QV_VIEW_GET_SIZE(w->view, &width, &height);
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 576);
  EXPECT_EQ(PROMPT_SCALE(p), 1);
  EXPECT_FALSE(w->view->visible) << "hidden until something is drawn";
  Load(kSCRIPT);
  Run(100);
  ASSERT_TRUE(w->view->visible);
  struct Case {
    int line;
    const char* text;
    const char* background;
  } cases[] = {{0, "255/255/255", "255/0/0"}, {1, "0/127/0", "0/0/0"}, {2, "0/255/0", "0/0/0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Rgb(Pixel(w, 50, i16(96 * c.line + 60))), c.text);
    EXPECT_EQ(Rgb(Pixel(w, 670, i16(96 * c.line + 60))), c.background);
  }
  EXPECT_EQ(Rgb(Pixel(w, 50, 96 * 3 + 60)), "0/0/0") << "the empty line made no entry";
  Shot(w, "prompter.png");
}

TEST_F(PromptWindowTest, AClickOnTheWindowStartsAndStopsTheRun) {
  Make();
  // The 200 line ends add nothing. The script has 3 + 8 = 11 lines, a length of 960 units or eight
  // seconds at normal speed, so the run cannot reach its end during the test.
  Load(kSCRIPT + std::string(200, '\n') + "[0F]" + std::string("More\n") + "Line\nLine\nLine\nLine\nLine\nLine\nLine\n");
  Run(100);
  QVWIND* w = Own();
  ASSERT_NE(w, nullptr);
  u32 state = 0;
  PROMPT_GET_STATUS(p, nullptr, nullptr, &state);
  ASSERT_EQ(state, kPROMPT_STILL);
  Press(w, QVPOINT{200, 300});
  PROMPT_GET_STATUS(p, nullptr, nullptr, &state);
  EXPECT_EQ(state, kPROMPT_PLAYING);
  Run(500);
  // Half a second at 120 units a second.
  EXPECT_EQ(PROMPT_POSITION(p, nullptr), 60u);
  Press(w, QVPOINT{200, 300});
  PROMPT_GET_STATUS(p, nullptr, nullptr, &state);
  EXPECT_EQ(state, kPROMPT_STILL);
}

TEST_F(PromptWindowTest, AnElementOutputScalesThePageToItsWidth) {
  Make();
  QVWIND* host = Window(420, 320);
  // The rectangle is top, left, bottom, right: 360 wide and 288 high. The page width of 720 over
  // 360 gives the scale of 2.
  Add(host, kQVELEM_USER, 1, QVRECT{10, 20, 298, 380});
  ASSERT_EQ(PROMPT_SET_OUTPUT(p, host, 1), 1);
  EXPECT_EQ(Own(), nullptr) << "the own window closes";
  EXPECT_EQ(PROMPT_SCALE(p), 2);
  ASSERT_NE(PROMPT_PAGE(p), nullptr);
  EXPECT_EQ(PROMPT_PAGE(p)->width, 360);
  EXPECT_EQ(PROMPT_PAGE(p)->height, 288);
  Load(kSCRIPT);
  Run(100);
  QV_WIND_REFRESH(host);
  Drain();
  // page line height 48, margin 20, text size 40: glyphs 20 wide from x 20, 30 high above y 40
  EXPECT_EQ(Rgb(Pixel(host, 20 + 25, 10 + 30)), "255/255/255");
  EXPECT_EQ(Rgb(Pixel(host, 20 + 330, 10 + 30)), "255/0/0");
  EXPECT_EQ(Rgb(Pixel(host, 20 + 25, 10 + 48 + 30)), "0/127/0");
  Shot(host, "element.png");
  // back to the own window
  ASSERT_EQ(PROMPT_SET_OUTPUT(p, nullptr, 0), 1);
  EXPECT_NE(Own(), nullptr);
  EXPECT_EQ(PROMPT_SCALE(p), 1);
}

TEST_F(PromptWindowTest, KeepHiddenKeepsTheOwnWindowHidden) {
  // Has to be set before Make, which passes the settings to PROMPT_NEW.
  prefs.keepHidden = 1;
  Make();
  Load(kSCRIPT);
  Run(100);
  ASSERT_NE(Own(), nullptr);
  EXPECT_FALSE(Own()->view->visible);
}

// Plays the user while the dialog is open: it checks two starting values, fills in the fields,
// then presses element 1 to confirm or 2 to cancel, as the refcon's flag says.
u8 EditPrefs(QVWIND* w, u32, void* refcon) {
  const bool ok = *static_cast<bool*>(refcon);
  const QVUISERVICES* ui = QV_UI();
  EXPECT_EQ(ui->numberFieldValue(w, 4), 720);
  EXPECT_EQ(ui->numberFieldValue(w, 8), 80);
  ui->elementSetValue(w, 4, 640);
  ui->elementSetValue(w, 5, 5000);  // above the range: 1536
  ui->elementSetValue(w, 6, 12);
  ui->elementSetValue(w, 8, 100);
  Str255 font;
  QV_PSTR_FROM_C(font, "Times", 255);
  ui->elementSetTitle(w, 7, font);
  QV_WIND_HIT_ELEMENT(w, ok ? 1 : 2);
  return 1;
}

TEST_F(PromptWindowTest, TheSettingsDialogStoresOnOkOnly) {
  // Both rounds type the same entries. Cancelling answers 0 and leaves the defaults, while
  // confirming answers 1 and stores them, with the height of 5000 held to 1536.
  struct Case {
    bool ok;
    u8 answer;
    u16 width, height, margin, size;
    const char* font;
  } cases[] = {{false, 0, 720, 576, 40, 80, "Arial"}, {true, 1, 640, 1536, 12, 100, "Times"}};
  for (Case c : cases) {
    SCOPED_TRACE(c.ok);
    PromptSettings s{};
    PROMPT_INIT_PREF(&s);
    // The handler must be in place before PROMPT_EDIT_PREF, since the dialog opens and closes
    // inside that call.
    QV_DLG_ON_MODAL(1999, EditPrefs, &c.ok);
    EXPECT_EQ(PROMPT_EDIT_PREF(&s), c.answer);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.margin, c.margin);
    EXPECT_EQ(s.textSize, c.size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.font + 1), s.font[0]), c.font);
  }
}

}  // namespace
