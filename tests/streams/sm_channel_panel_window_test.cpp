// A sound channel's "Settings:" dialog on the window layer itself, from the program's resource
// file, with the controls and the box font: the "Channel" panel's output pop-up lists the outputs
// with the channel's chosen, the item the user picks (by the arrow keys of the focused pop-up)
// becomes the stored output on OK and nothing changes on Cancel; without an output its one item is
// disabled; its button opens the audio digitizer set-up on the channel's own capture settings; the
// "Sound System" panel beside it edits the sound layer's settings. How both panels look.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/pp.h"
#include "framework/qv_core.h"
#include "framework/smpte.h"
#include "media/sm.h"
#include "media/sm_prefs.h"
#include "media/sm_rec.h"
#include "platform/os_menu.h"
#include "platform/os_png.h"
#include "platform/os_sound.h"
#include "streams/acap.h"
#include "ui/qv_dlg.h"

namespace {

std::string Text(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The dialogs' scripts, a step a turn once the events of the step before are taken.
struct Script {
  std::vector<std::function<void(QVWIND*)>> steps;
  size_t next = 0;
};
Script gSettings, gDigitizer;
u8 RunScript(QVWIND* w, u32 turn, void* refcon) {
  Script* s = static_cast<Script*>(refcon);
  if (OS_EVENT_PENDING() && turn < 1000) return 0;
  if (s->next < s->steps.size()) s->steps[s->next++](w);
  else if (QV_WIND_EXISTS(w)) QV_DLG_DONE(w, 2);  // a script that forgot to end it
  return 0;
}

bool CaptureConfig(AcapSettings* s) { return ACAP_CONFIG(s); }

class SmChannelPanelWindowTest : public ControlsFixture {
 protected:
  SM_REC_STREAMS streams{};
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    SMPTE_SET_FORMAT(kSMPTE_25);
    ASSERT_EQ(SM_INIT(), 1);
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
    streams.captureConfig = CaptureConfig;
    SM_REC_SET_STREAMS(&streams);
    gSettings = {};
    gDigitizer = {};
    QV_DLG_ON_MODAL(kPP_WINDOW, RunScript, &gSettings);
    QV_DLG_ON_MODAL(3041, RunScript, &gDigitizer);
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    SM_REC_SET_STREAMS(nullptr);
    OS_SOUND_RESET_DEVICES();
    SM_SETTINGS_DEFAULTS(SM_SETTINGS());
    ControlsFixture::TearDown();
  }
  static QVELEMENT* El(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  static std::vector<std::string> Items(QVWIND* w) {
    std::vector<std::string> out;
    QVELEMENT* e = El(w, kSM_PREFS_OUTPUT);
    if (!e || !e->menu) return out;
    for (i16 i = 1; i <= QV_MENU_COUNT_ITEMS(e->menu); ++i) {
      Str255 t{};
      QV_MENU_GET_ITEM_TEXT(e->menu, i, t);
      out.push_back(Text(t));
    }
    return out;
  }
  // A click at the middle of an element, pressed and released there (the dialog's loop takes it).
  static void Click(QVWIND* w, u16 index) {
    QVELEMENT* e = El(w, index);
    ASSERT_NE(e, nullptr) << index;
    ClickAt(w, QVPOINT{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)});
  }
  static void ClickAt(QVWIND* w, QVPOINT local) {
    const OS_POINT at = Global(w, local);
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{at, false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(at, 0);
  }
  // A pop-up pressed, its menu answered with the item.
  static void Pick(QVWIND* w, u16 index, u16 item) {
    OS_MENU_SCRIPT(u32(u16(QV_MENU_GET_ID(El(w, index)->menu))) << 16 | item);
    Click(w, index);
  }
  static void Snap(QVWIND* w, const std::string& name) {
    OS_PNG_WRITE((ArtefactDir() / (name + ".png")).string(), Snapshot(w->view->window->port));
  }
};

TEST_F(SmChannelPanelWindowTest, TheOutputPopUpChoosesTheStoredOutputOnOkAndCancelChangesNoByte) {
  ASSERT_TRUE(OS_SOUND_ADD_DEVICE("Second Null", kOS_SOUND_NULL));  // two null outputs
  struct Case {
    const char* name;
    u16 stored;
    u16 pick;  // the item the user picks from the pop-up's menu, 0 none
    u16 end;   // the button that ends the dialog
    u16 shown, after;
  } cases[] = {
      {"index 1 shows item 2, item 3 and OK store 2", 1, 3, kPP_OK, 2, 2},
      {"the default output, item 1", 2, 1, kPP_OK, 3, 0},
      {"nothing picked keeps the output", 2, 0, kPP_OK, 3, 2},
      {"item 3 and Cancel change no byte", 1, 3, kPP_CANCEL, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmChannelPrefs p;
    SM_CHANNEL_PREFS_INIT(&p);
    p.output = c.stored;
    const SmChannelPrefs before = p;
    std::vector<std::string> items;
    i32 shown = -1, picked = -1;
    bool enabled = false;
    gSettings = {};
    gSettings.steps = {
        [&](QVWIND* w) {
          items = Items(w);
          shown = QV_ELEMENT_GETVAL(w, kSM_PREFS_OUTPUT);
          enabled = QV_ELEMENT_GETSTATE(w, kSM_PREFS_OUTPUT);
          if (c.pick) Pick(w, kSM_PREFS_OUTPUT, c.pick);
        },
        [&](QVWIND* w) {
          picked = QV_ELEMENT_GETVAL(w, kSM_PREFS_OUTPUT);
          QV_WIND_HIT_ELEMENT(w, i16(c.end));
        },
    };
    EXPECT_EQ(SM_CHANNEL_PREFS(&p), c.end == kPP_OK);
    EXPECT_EQ(items, (std::vector<std::string>{"System Default Output", kOS_SOUND_DEFAULT, "Second Null"}));
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(picked, c.pick ? c.pick : c.shown);
    EXPECT_EQ(p.output, c.after);
    if (c.end == kPP_CANCEL) {
      EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "no byte changed";
    }
  }
}

TEST_F(SmChannelPanelWindowTest, WithoutAnOutputThePopUpHasOneDisabledItemAndOkKeepsTheOutput) {
  ASSERT_TRUE(OS_SOUND_REMOVE_DEVICE(kOS_SOUND_DEFAULT));
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  p.output = 2;
  std::vector<std::string> items;
  bool enabled = true;
  i32 shown = -1;
  gSettings.steps = {
      [&](QVWIND* w) {
        items = Items(w);
        shown = QV_ELEMENT_GETVAL(w, kSM_PREFS_OUTPUT);
        enabled = QV_ELEMENT_GETSTATE(w, kSM_PREFS_OUTPUT);
        OS_MENU_SCRIPT(1);  // a press on the disabled pop-up asks nothing
        Click(w, kSM_PREFS_OUTPUT);
      },
      [&](QVWIND* w) {
        Snap(w, "no_output");
        QV_WIND_HIT_ELEMENT(w, kPP_OK);
      },
  };
  EXPECT_TRUE(SM_CHANNEL_PREFS(&p));
  EXPECT_EQ(OS_MENU_SCRIPT_LEFT(), 1u) << "the disabled pop-up shows no menu";
  EXPECT_EQ(items, (std::vector<std::string>{"System Default Output"}));
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(p.output, 2) << "kept, not moved to the default output";
}

TEST_F(SmChannelPanelWindowTest, TheDigitizerButtonOpensTheSetUpOnTheChannelsCaptureSettings) {
  for (const u16 end : {kPP_OK, kPP_CANCEL}) {
    SCOPED_TRACE(end == kPP_OK ? "OK" : "Cancel");
    SmChannelPrefs p;
    SM_CHANNEL_PREFS_INIT(&p);
    QV_PSTR_FROM_C(p.capture.digitizer, "Test Tone", 63);
    p.capture.digitizerKind = 2;
    const SmChannelPrefs before = p;
    std::string digitizer;
    i32 stereo = -1;
    gDigitizer = {};
    gDigitizer.steps = {
        [&](QVWIND* w) {
          QVELEMENT* pop = El(w, 3);
          if (pop && pop->menu) {
            Str255 t{};
            QV_MENU_GET_ITEM_TEXT(pop->menu, i16(pop->value), t);
            digitizer = Text(t);
          }
          stereo = QV_ELEMENT_GETVAL(w, 9);
          QV_WIND_HIT_ELEMENT(w, 10);  // mono
          Pick(w, 3, 2);               // the digitizer pop-up's "File Input"
        },
        [&](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, 1); },
    };
    gSettings = {};
    gSettings.steps = {
        [&](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, kSM_PREFS_CAPTURE_SETUP); },
        [&](QVWIND* w) { QV_WIND_HIT_ELEMENT(w, i16(end)); },
    };
    EXPECT_EQ(SM_CHANNEL_PREFS(&p), end == kPP_OK);
    EXPECT_EQ(gDigitizer.next, 2u) << "the set-up dialog ran";
    EXPECT_EQ(digitizer, "Test Tone") << "on the channel's own settings";
    EXPECT_EQ(stereo, 1);
    if (end == kPP_OK) {
      EXPECT_EQ(p.capture.channels, 1);
      EXPECT_EQ(Text(p.capture.digitizer), "File Input") << "picked from the pop-up's menu";
      EXPECT_EQ(p.output, before.output);
    } else {
      EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "a cancelled dialog keeps the capture settings too";
    }
  }
}

TEST_F(SmChannelPanelWindowTest, TheSoundSystemPanelShowsAndStoresTheLayersSettings) {
  SmSettings* s = SM_SETTINGS();
  s->buffers = 4;
  s->monitor = 0;
  SmChannelPrefs p;
  SM_CHANNEL_PREFS_INIT(&p);
  gSettings.steps = {
      [&](QVWIND* w) {
        Snap(w, "channel");
        // the panel list's second row chosen
        _QV_WIND_CALL(w, kPP_MSG_SELECTION, kPP_LIST, 1, El(w, kPP_LIST), 0);
      },
      [&](QVWIND* w) {
        EXPECT_EQ(QV_UI()->numberFieldValue(w, kSM_PREFS_BUFFERS), 4);
        EXPECT_EQ(QV_ELEMENT_GETVAL(w, kSM_PREFS_MONITOR), 0);
        Click(w, kSM_PREFS_MONITOR);
      },
      [&](QVWIND* w) {
        Snap(w, "sound_system");
        QV_WIND_HIT_ELEMENT(w, kPP_OK);
      },
  };
  EXPECT_TRUE(SM_CHANNEL_PREFS(&p));
  EXPECT_EQ(s->monitor, 1);
  EXPECT_EQ(s->buffers, 4);
}

}  // namespace
