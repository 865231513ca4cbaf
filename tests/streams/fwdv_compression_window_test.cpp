// The DV panel's compression button on the window layer itself: it opens the movie exporter's
// settings dialog on the device's stream compression settings, and the panel shows what they hold
// beside the button, when it opens and after a choice; OK of the panel keeps them in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "media/dff.h"
#include "media/qt_export.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "streams/fwdv.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"

namespace {

constexpr u16 kPANEL = 4902, kCOMPRESSION = 13, kSHOWN = 28, kMOVIE_DIALOG = 4937;

std::string Title(QVWIND* w, u16 index) {
  const QVELEMENT* e = QV_ELEMENT_FIND_BY_INDEX(w->elements, index);
  return e ? std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]) : "<none>";
}

class DvCompressionTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();  // as the program does at start: the numbers are typed fields
  }
  void TearDown() override {
    QV_DLG_ON_MODAL(0, nullptr);
    ControlsFixture::TearDown();
  }
  static void Click(QVWIND* w, u16 index) {
    const QVRECT r = QV_ELEMENT_FIND_BY_INDEX(w->elements, index)->rect;
    const OS_POINT at = Global(w, QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)});
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{at, false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(at, 0);
  }
  static u16 Radio(QVWIND* w, const std::string& title) {
    for (QVELEMENT* e = w->elements; e; e = e->next)
      if (e->kind == kQVELEM_RADIO && Title(w, e->index) == title) return e->index;
    return 0;
  }
  struct Seen {
    std::string opened, afterChoice;
    bool enabled = false;
    std::vector<std::string> picks;
    u16 exportButton = kQT_EXPORT_OK;
    u16 panelButton = 1;
    int exportRuns = 0;
  };
  // The panel: what it shows, a click on the compression button, what it shows then, its button.
  static u8 Panel(QVWIND* w, u32 turn, void* refcon) {
    auto* s = static_cast<Seen*>(refcon);
    if (turn == 0) {
      s->opened = Title(w, kSHOWN);
      s->enabled = QV_ELEMENT_GETSTATE(w, kCOMPRESSION);
      Click(w, kCOMPRESSION);
      return 0;
    }
    s->afterChoice = Title(w, kSHOWN);
    QV_WIND_HIT_ELEMENT(w, i16(s->panelButton));
    return 1;
  }
  // The exporter's dialog: the picks, one a turn, then its button.
  static u8 Export(QVWIND* w, u32 turn, void* refcon) {
    auto* s = static_cast<Seen*>(refcon);
    if (turn == 0) ++s->exportRuns;
    if (turn < s->picks.size()) {
      const u16 radio = Radio(w, s->picks[turn]);
      EXPECT_NE(radio, 0) << s->picks[turn];
      if (radio) Click(w, radio);
      return 0;
    }
    Click(w, s->exportButton);
    return turn > s->picks.size() + 3;
  }
  static FwdvPrefs Prefs() {
    FwdvPrefs p;
    FWDV_INIT_PREFS(&p);
    p.options |= kFWDV_TRANSCODE | kFWDV_ORMIX;  // the button is enabled with both
    return p;
  }
};

TEST_F(DvCompressionTest, TheButtonStoresAndShowsWhatWasChosen) {
  FwdvPrefs p = Prefs();
  Seen s;
  s.picks = {"DV - NTSC", "High", "44.1 kHz", "Mono"};
  QV_DLG_ON_MODAL(kPANEL, Panel, &s);
  QV_DLG_ON_MODAL(kMOVIE_DIALOG, Export, &s);
  ASSERT_EQ(FWDV_EDIT_PREFS(&p, 0), 1);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.exportRuns, 1);
  EXPECT_EQ(s.opened, "Compression: Default");
  const std::string chosen = "Compression: DV - NTSC, High, 25 fps, 720 x 576; 44.1 kHz, 16-bit, Mono";
  EXPECT_EQ(s.afterChoice, chosen);
  ASSERT_GT(p.compressionSize, 0);
  DATADESCRIPTION d;
  _DFF_OPAQQTSETTINGS2DESC(&d, p.compression, p.compressionSize);
  EXPECT_EQ(d.codec, FOURCC("dvc "));
  EXPECT_EQ(d.channels, 1);
  EXPECT_EQ(d.sampleRate, 44100u << 16);
  // the panel opened again shows the stored choice; the exporter's dialog opens on it
  Seen again;
  again.exportButton = kQT_EXPORT_CANCEL;
  static std::vector<std::string> on;
  QV_DLG_ON_MODAL(kPANEL, Panel, &again);
  QV_DLG_ON_MODAL(
      kMOVIE_DIALOG,
      [](QVWIND* w, u32 turn, void* refcon) -> u8 {
        if (turn == 0) {
          on.clear();
          for (QVELEMENT* e = w->elements; e; e = e->next)
            if (e->kind == kQVELEM_RADIO && QV_ELEMENT_GETVAL(w, e->index)) on.push_back(Title(w, e->index));
          std::reverse(on.begin(), on.end());  // the list holds the last element first
        }
        return Export(w, turn, refcon);
      },
      &again);
  const FwdvPrefs before = p;
  ASSERT_EQ(FWDV_EDIT_PREFS(&p, 0), 1);
  EXPECT_EQ(again.opened, chosen);
  EXPECT_EQ(again.afterChoice, chosen) << "Cancel in the exporter's dialog changes nothing";
  EXPECT_EQ(on, (std::vector<std::string>{"DV - NTSC", "High", "25", "720 x 576", "44.1 kHz", "16-bit", "Mono"}));
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

TEST_F(DvCompressionTest, CancellingThePanelKeepsTheStoredCompression) {
  FwdvPrefs p = Prefs();
  Seen s;
  s.picks = {"Animation"};
  s.panelButton = 2;
  QV_DLG_ON_MODAL(kPANEL, Panel, &s);
  QV_DLG_ON_MODAL(kMOVIE_DIALOG, Export, &s);
  const FwdvPrefs before = p;
  EXPECT_EQ(FWDV_EDIT_PREFS(&p, 0), 0);
  EXPECT_EQ(s.afterChoice.rfind("Compression: Animation,", 0), 0u) << s.afterChoice;
  EXPECT_EQ(p.compressionSize, before.compressionSize) << "the record changes only on OK";
  EXPECT_EQ(std::memcmp(p.compression, before.compression, sizeof p.compression), 0);
}

TEST_F(DvCompressionTest, DamagedStoredSettingsAreShownAsSuch) {
  FwdvPrefs p = Prefs();
  p.compressionSize = 40;
  std::memset(p.compression, 0x5A, 40);
  Seen s;
  s.exportButton = kQT_EXPORT_CANCEL;
  QV_DLG_ON_MODAL(kPANEL, Panel, &s);
  QV_DLG_ON_MODAL(kMOVIE_DIALOG, Export, &s);
  Logged();
  FWDV_EDIT_PREFS(&p, 0);
  EXPECT_EQ(s.opened, "Compression: Damaged settings");
  EXPECT_TRUE(LoggedLine({"[QT EXPORT] Damaged settings", "QuickTime Movie"}));
}

// The panel with a chosen compression, in DejaVu, beside a kept golden (UPDATE_GOLDENS=1 writes it).
TEST_F(DvCompressionTest, ThePanelAsItIsDrawn) {
  OS_TEXT_PIN_BOX_FONT(false);
  _QV_FONTS_FORGET();
  if (OS_TEXT_FAMILY_NUMBER("Geneva") <= 0) GTEST_SKIP() << "DejaVu Sans is not installed";
  FwdvPrefs p = Prefs();
  QtExportSettings movie;
  ASSERT_TRUE(QT_EXPORT_DEFAULTS(FOURCC("MooV"), FOURCC("appl"), &movie));
  movie.codec = FOURCC("dv5p");
  std::vector<u8> blob;
  QT_EXPORT_SETTINGS_WRITE(&movie, &blob);
  std::memcpy(p.compression, blob.data(), blob.size());
  p.compressionSize = u16(blob.size());
  static OS_SURFACE* shot;
  shot = nullptr;
  QV_DLG_ON_MODAL(kPANEL, [](QVWIND* w, u32 turn, void*) -> u8 {
    if (turn < 2) return 0;
    OS_WIN_COMPOSE_WINDOW(w->view->window, &shot);
    QV_WIND_HIT_ELEMENT(w, 2);
    return 1;
  });
  FWDV_EDIT_PREFS(&p, 0);
  ASSERT_NE(shot, nullptr);
  OS_PNG_WRITE((ArtefactDir() / "dv_panel.png").string(), Snapshot(shot));
  ExpectGolden(shot, "dv_panel_compression", 0.02);
  OS_SURF_DISPOSE(shot);
}

}  // namespace
