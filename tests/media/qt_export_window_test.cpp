// The movie exporters' settings dialogs on the window layer itself, from the program's resource
// file: driven with clicks and menu choices through the dialog's event loop, answered from
// "Dialog Answers.txt" without a display, and drawn in the real text layer's fonts for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controls/controls_fixture.h"
#include "framework/qv_apbe.h"
#include "framework/qv_core.h"
#include "media/dff.h"
#include "media/qt_export.h"
#include "media/qt_moviea.h"
#include "platform/os_input.h"
#include "platform/os_png.h"
#include "platform/os_text.h"
#include "platform/os_windows.h"
#include "ui/qv_dlg.h"
#include "ui/qv_element.h"
#include "ui/ui_fixture.h"

namespace {

// One exporter kind: its dialog, the choices it opens on without settings and what a user picks
// (the titles of the radio buttons, in the dialog's order).
struct Kind {
  u32 kind;
  const char* name;
  u16 dlog;
  std::vector<std::string> defaults, picks;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {2, "aiff", 4930, {"48 kHz", "16-bit", "Stereo"}, {"44.1 kHz", "24-bit", "Mono"}},
      {3, "wave", 4931, {"48 kHz", "16-bit", "Stereo"}, {"8 kHz", "8-bit", "Mono"}},
      {4, "dv", 4932, {"PAL (625 lines, 25 fps)", "48 kHz, 16-bit, Stereo"},
       {"NTSC (525 lines, 29.97 fps)", "32 kHz, 12-bit, 4 Channels"}},
      {5, "mpeg4", 4933, {"MPEG-4 Video", "Normal", "25", "720 x 576"}, {"H.264", "Best", "29.97", "1920 x 1080"}},
      {6, "avi", 4934, {"DV - PAL", "Normal", "25", "720 x 576"}, {"DV - NTSC", "Lossless", "60", "720 x 480"}},
      {10, "mpeg", 4935, {"MPEG-1 Video", "Normal", "25", "720 x 576"}, {"MPEG-2 Video", "Least", "23.976", "176 x 144"}},
      {11, "3gpp", 4936, {"H.263", "Normal", "15", "176 x 144"}, {"H.264", "High", "24", "320 x 240"}},
      {1, "movie", 4937, {"DV - PAL", "Normal", "25", "720 x 576", "48 kHz", "16-bit", "Stereo"},
       {"DV - NTSC", "High", "29.97", "1024 x 576", "44.1 kHz", "24-bit", "Mono"}},
  };
  return kinds;
}

// The steps of a modal dialog, one a turn; the dialog's event cycle takes a queued click before
// the next step.
std::vector<std::function<void(QVWIND*)>> gSteps;
u8 Step(QVWIND* w, u32 turn, void*) {
  if (turn >= gSteps.size()) return 1;  // left open: ends with 0
  gSteps[turn](w);
  return 0;
}

class ExportDialogTest : public ControlsFixture {
 protected:
  void SetUp() override {
    ControlsFixture::SetUp();
    N_CONTROLS_INSTALL();
    Logged();
  }
  void TearDown() override {
    gSteps.clear();
    QV_DLG_ON_MODAL(0, nullptr);
    std::remove(QV_DLG_ANSWERS_PATH().c_str());
    EXPECT_EQ(_QT_EXPORT_OPEN_COUNT(), 0u) << "every exporter is closed again";
    ControlsFixture::TearDown();
  }
  static QVELEMENT* El(QVWIND* w, u16 index) { return QV_ELEMENT_FIND_BY_INDEX(w->elements, index); }
  static QVPOINT Centre(QVWIND* w, u16 index) {
    const QVRECT r = El(w, index)->rect;
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }
  // A press and release on an element, queued for the dialog's event loop.
  static void Click(QVWIND* w, u16 index) {
    OS_INPUT_SCRIPT_CLEAR();
    const OS_MOUSE_SAMPLE up{Global(w, Centre(w, index)), false, 1};
    OS_INPUT_SCRIPT(&up, 1);
    OS_INPUT_MOUSE_DOWN(Global(w, Centre(w, index)), 0);
  }
  static std::string Title(const QVELEMENT* e) { return std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]); }
  // The radio button of that title (0 when there is none).
  static u16 Radio(QVWIND* w, const std::string& title) {
    for (QVELEMENT* e = w->elements; e; e = e->next)
      if (e->kind == kQVELEM_RADIO && Title(e) == title) return e->index;
    return 0;
  }
  // The titles of the radio buttons that are on, in the dialog's order.
  static std::vector<std::string> Shown(QVWIND* w) {
    std::vector<std::pair<u16, std::string>> on;
    for (QVELEMENT* e = w->elements; e; e = e->next)
      if (e->kind == kQVELEM_RADIO && QV_ELEMENT_GETVAL(w, e->index)) on.emplace_back(e->index, Title(e));
    std::sort(on.begin(), on.end());
    std::vector<std::string> out;
    for (auto& [i, t] : on) out.push_back(t);
    return out;
  }
  // Runs the kind's dialog on the settings: the choices it opened on, and those shown after the
  // user clicked `picks` (none: nothing) and before hitting `button`.
  struct Run {
    bool result = false;
    std::vector<std::string> opened, closed;
  };
  static Run Drive(const Kind& k, std::vector<u8>* area, u16* size, u16 maxSize, const std::vector<std::string>& picks,
                   u16 button, u8 withSound = 1, u8 withVideo = 1) {
    static Run run;
    run = Run{};
    gSteps.clear();
    gSteps.push_back([](QVWIND* w) { run.opened = Shown(w); });
    for (const std::string& pick : picks)
      gSteps.push_back([pick](QVWIND* w) {
        const u16 radio = Radio(w, pick);
        EXPECT_NE(radio, 0) << pick;
        if (radio) Click(w, radio);
      });
    gSteps.push_back([button](QVWIND* w) {
      run.closed = Shown(w);
      Click(w, button);
    });
    QV_DLG_ON_MODAL(k.dlog, Step);
    run.result = QT_MOVIE_CONVERT_CONFIG(k.kind, withSound, withVideo, area->data(), size, maxSize);
    QV_DLG_ON_MODAL(k.dlog, nullptr);
    return run;
  }
  static void Answers(const std::string& text) { std::ofstream(QV_DLG_ANSWERS_PATH()) << text; }
};

TEST_F(ExportDialogTest, OkStoresWhatWasChosenAndTheStoredSettingsOpenTheDialogOnIt) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    std::vector<u8> area(4000, 0xEE);
    u16 size = 0;
    const Run chosen = Drive(k, &area, &size, 4000, k.picks, kQT_EXPORT_OK);
    ASSERT_TRUE(chosen.result);
    EXPECT_EQ(chosen.opened, k.defaults) << "no settings: the exporter's defaults";
    EXPECT_EQ(chosen.closed, k.picks) << "the clicks chose the items";
    ASSERT_GT(size, 0);
    ASSERT_LT(size, 4000);
    EXPECT_EQ(area[size], 0xEE) << "nothing written past the settings";
    // handed back: the same choices, and OK without a change stores the same bytes
    const std::vector<u8> stored(area.begin(), area.begin() + size);
    const Run again = Drive(k, &area, &size, 4000, {}, kQT_EXPORT_OK);
    ASSERT_TRUE(again.result);
    EXPECT_EQ(again.opened, k.picks);
    EXPECT_EQ(std::vector<u8>(area.begin(), area.begin() + size), stored);
    Str255 text;
    QT_EXPORT_DESCRIBE(area.data(), size, text);
    const std::string described(reinterpret_cast<const char*>(text + 1), text[0]);
    for (const std::string& pick : k.picks) {
      if (k.kind == 4) continue;  // the DV stream describes its standard shorter
      EXPECT_NE(described.find(pick), std::string::npos) << described << " lacks " << pick;
    }
    // Cancel after changing every setting back: nothing stored
    const std::vector<std::string> others = k.defaults;
    const Run cancelled = Drive(k, &area, &size, 4000, others, kQT_EXPORT_CANCEL);
    EXPECT_FALSE(cancelled.result);
    EXPECT_EQ(cancelled.closed, others);
    EXPECT_EQ(size, stored.size());
    EXPECT_EQ(std::vector<u8>(area.begin(), area.begin() + size), stored);
  }
}

TEST_F(ExportDialogTest, TheSettingsAreWhatTheStreamGraphReadsACompressionFrom) {
  const Kind& movie = Kinds().back();
  std::vector<u8> area(4000);
  u16 size = 0;
  ASSERT_TRUE(Drive(movie, &area, &size, 4000, {"DV - NTSC", "High", "29.97", "720 x 480", "44.1 kHz", "24-bit", "Mono"},
                    kQT_EXPORT_OK)
                  .result);
  DATADESCRIPTION d;
  _DFF_OPAQQTSETTINGS2DESC(&d, area.data(), size);
  EXPECT_EQ(d.codec, FOURCC("dvc "));
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 480);
  EXPECT_EQ(d.sampleRate, 44100u << 16);
  EXPECT_EQ(d.bitsPerSample, 24);
  EXPECT_EQ(d.channels, 1);
  Str255 text;
  QT_EXPORT_DESCRIBE(area.data(), size, text);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]),
            "DV - NTSC, High, 29.97 fps, 720 x 480; 44.1 kHz, 24-bit, Mono");
}

TEST_F(ExportDialogTest, NewSettingsLargerThanTheAreaAreRefusedAndTheStoredOnesKept) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    std::vector<u8> area(4000);
    u16 size = 0;
    ASSERT_TRUE(Drive(k, &area, &size, 4000, k.picks, kQT_EXPORT_OK).result);
    const std::vector<u8> before = area;
    const u16 stored = size;
    Logged();
    // the same settings fit in exactly their size; one byte less is refused
    EXPECT_TRUE(Drive(k, &area, &size, stored, {}, kQT_EXPORT_OK).result);
    EXPECT_EQ(size, stored);
    const Run refused = Drive(k, &area, &size, u16(stored - 1), {}, kQT_EXPORT_OK);
    EXPECT_FALSE(refused.result);
    EXPECT_TRUE(LoggedLine({"[QT EXPORT] Settings larger than their area"}));
    EXPECT_EQ(size, stored) << "the stored size is kept";
    EXPECT_EQ(area, before) << "the stored settings are kept";
    EXPECT_EQ(refused.opened, k.defaults) << "stored settings larger than the area are not read";
  }
}

TEST_F(ExportDialogTest, ADamagedBlobOpensTheDefaultsWithALogLine) {
  const Kind& movie = Kinds().back();
  QtExportSettings s;
  ASSERT_TRUE(QT_EXPORT_DEFAULTS(FOURCC("MooV"), FOURCC("appl"), &s));
  s.codec = FOURCC("rle "), s.rate = 32000;
  std::vector<u8> good;
  QT_EXPORT_SETTINGS_WRITE(&s, &good);
  QtExportSettings aiff;
  ASSERT_TRUE(QT_EXPORT_DEFAULTS(FOURCC("AIFF"), FOURCC("soun"), &aiff));
  std::vector<u8> other;
  QT_EXPORT_SETTINGS_WRITE(&aiff, &other);
  // where the atoms lie in `good`: container header 12, 'sean' 20, 'vers' 20 + 12
  constexpr size_t kVersion = 12 + 20 + 20;
  auto changed = [&](size_t at, u8 value) {
    std::vector<u8> b = good;
    b.at(at) = value;
    return b;
  };
  std::vector<u8> rate = good;  // 'ssrt' of 12345 Hz: a rate the dialog does not offer
  for (size_t i = 0; i + 8 <= rate.size(); ++i)
    if (std::memcmp(&rate[i], "ssrt", 4) == 0) {
      rate[i + 16 + 0] = 0x30, rate[i + 16 + 1] = 0x39;
    }
  std::vector<u8> longer = good;
  longer.push_back(0);
  const struct {
    const char* what;
    std::vector<u8> blob;
  } kCases[] = {
      {"cut short", std::vector<u8>(good.begin(), good.end() - 3)},
      {"a byte more", longer},
      {"another version", changed(kVersion + 1, 2)},
      {"another exporter's", other},
      {"a rate not offered", rate},
      {"an atom running past its parent", changed(12 + 20 + 3, 0xFF)},
      {"not a container", std::vector<u8>(64, 0x41)},
      {"four bytes", {1, 2, 3, 4}},
  };
  std::vector<u8> area(4000);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::fill(area.begin(), area.end(), 0);
    std::copy(c.blob.begin(), c.blob.end(), area.begin());
    u16 size = u16(c.blob.size());
    Logged();
    const Run run = Drive(movie, &area, &size, 4000, {}, kQT_EXPORT_CANCEL);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.opened, movie.defaults);
    EXPECT_TRUE(LoggedLine({"[QT EXPORT] Damaged settings", "QuickTime Movie"}));
    EXPECT_EQ(size, c.blob.size()) << "Cancel leaves even damaged settings alone";
  }
  // the undamaged blob opens on its own choices, without a line
  std::copy(good.begin(), good.end(), area.begin());
  u16 size = u16(good.size());
  Logged();
  const Run run = Drive(movie, &area, &size, 4000, {}, kQT_EXPORT_CANCEL);
  EXPECT_EQ(run.opened, (std::vector<std::string>{"Animation", "Normal", "25", "720 x 576", "32 kHz", "16-bit", "Stereo"}));
  EXPECT_FALSE(LoggedLine({"[QT EXPORT]"}));
}

TEST_F(ExportDialogTest, WithoutADisplayTheAnswersFileDecides) {
  const OSType kinds[][2] = {{FOURCC("AIFF"), FOURCC("soun")}, {FOURCC("WAVE"), FOURCC("soun")},
                             {FOURCC("dvc!"), FOURCC("appl")}, {FOURCC("mpg4"), FOURCC("appl")},
                             {FOURCC("VfW "), FOURCC("appl")}, {FOURCC("MPEG"), FOURCC("appl")},
                             {FOURCC("3gpp"), FOURCC("appl")}, {FOURCC("MooV"), FOURCC("appl")}};
  for (size_t i = 0; i < Kinds().size(); ++i) {
    const Kind& k = Kinds()[i];
    SCOPED_TRACE(k.name);
    const std::string id = std::to_string(k.dlog);
    std::vector<u8> area(4000);
    u16 size = 0;
    Answers(id + " 1\n");
    ASSERT_TRUE(QT_MOVIE_CONVERT_CONFIG(k.kind, 1, 1, area.data(), &size, 4000));
    EXPECT_TRUE(LoggedLine({"[UI] dialog " + id + " answered 1: no display"}));
    QtExportSettings s;
    ASSERT_TRUE(QT_EXPORT_DEFAULTS(kinds[i][0], kinds[i][1], &s));
    std::vector<u8> defaults;
    QT_EXPORT_SETTINGS_WRITE(&s, &defaults);
    EXPECT_EQ(std::vector<u8>(area.begin(), area.begin() + size), defaults) << "confirmed as it stood";
    Answers(id + " 2\n");
    EXPECT_FALSE(QT_MOVIE_CONVERT_CONFIG(k.kind, 1, 1, area.data(), &size, 4000));
    EXPECT_EQ(size, defaults.size());
    std::remove(QV_DLG_ANSWERS_PATH().c_str());
    EXPECT_FALSE(QT_MOVIE_CONVERT_CONFIG(k.kind, 1, 1, area.data(), &size, 4000));
    EXPECT_TRUE(LoggedLine({"[UI] dialog " + id + " cancelled: no display"}));
    EXPECT_EQ(size, defaults.size());
  }
}

TEST_F(ExportDialogTest, KindsWithoutAnExporterAnswerFalseAndShortcutsComeBack) {
  QVBEHAVIOR* b = QV_CORE_GET_BEHAVIOR();
  ASSERT_NE(b, nullptr);
  b->inputFlags &= ~u32(kQVBEHA_INPUT_KEYBOARD_OFF);
  std::vector<u8> area(100, 7);
  u16 size = 5;
  for (u32 kind : {7u, 8u, 9u, 13u}) {  // third-party exporters and the hinted movie: none here
    EXPECT_FALSE(QT_MOVIE_CONVERT_CONFIG(kind, 1, 1, area.data(), &size, 100)) << kind;
    EXPECT_EQ(size, 5);
  }
  EXPECT_EQ(b->inputFlags & kQVBEHA_INPUT_KEYBOARD_OFF, 0u);
  // while a dialog runs the shortcuts are off; an earlier switch stays as it was
  static u32 during;
  QV_DLG_ON_MODAL(4930, [](QVWIND* w, u32, void*) -> u8 {
    during = QV_CORE_GET_BEHAVIOR()->inputFlags;
    QV_WIND_HIT_ELEMENT(w, kQT_EXPORT_CANCEL);
    return 1;
  });
  size = 0;
  EXPECT_FALSE(QT_MOVIE_CONVERT_CONFIG(2, 1, 0, area.data(), &size, 100));
  EXPECT_TRUE(during & kQVBEHA_INPUT_KEYBOARD_OFF);
  EXPECT_EQ(b->inputFlags & kQVBEHA_INPUT_KEYBOARD_OFF, 0u);
  b->inputFlags |= kQVBEHA_INPUT_KEYBOARD_OFF;
  EXPECT_FALSE(QT_MOVIE_CONVERT_CONFIG(2, 1, 0, area.data(), &size, 100));
  EXPECT_TRUE(b->inputFlags & kQVBEHA_INPUT_KEYBOARD_OFF);
  b->inputFlags &= ~u32(kQVBEHA_INPUT_KEYBOARD_OFF);
}

TEST_F(ExportDialogTest, TheMovieDialogOffersOnlyWhatTheCallerHas) {
  static bool soundOn, videoOn;
  QV_DLG_ON_MODAL(4937, [](QVWIND* w, u32, void*) -> u8 {
    videoOn = QV_ELEMENT_GETSTATE(w, Radio(w, "H.264") ? Radio(w, "H.264") : Radio(w, "DV - NTSC"));
    soundOn = QV_ELEMENT_GETSTATE(w, Radio(w, "Mono"));
    QV_WIND_HIT_ELEMENT(w, kQT_EXPORT_CANCEL);
    return 1;
  });
  std::vector<u8> area(4000);
  u16 size = 0;
  QT_MOVIE_CONVERT_CONFIG(1, 0, 1, area.data(), &size, 4000);
  EXPECT_TRUE(videoOn);
  EXPECT_FALSE(soundOn);
  QT_MOVIE_CONVERT_CONFIG(1, 1, 0, area.data(), &size, 4000);
  EXPECT_FALSE(videoOn);
  EXPECT_TRUE(soundOn);
  QV_DLG_ON_MODAL(4937, nullptr);
  // without sound, a click on a sound choice does nothing, and the stored sound is kept
  const Kind& movie = Kinds().back();
  const Run run = Drive(movie, &area, &size, 4000, {"DV - NTSC", "Mono"}, kQT_EXPORT_OK, 0, 1);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.closed, (std::vector<std::string>{"DV - NTSC", "Normal", "25", "720 x 576", "48 kHz", "16-bit", "Stereo"}));
}

// Each dialog in DejaVu at the appearance's sizes, as a person sees it, beside a kept golden
// (UPDATE_GOLDENS=1 writes them anew for review).
TEST_F(ExportDialogTest, EveryDialogAsItIsDrawn) {
  OS_TEXT_PIN_BOX_FONT(false);
  _QV_FONTS_FORGET();
  if (OS_TEXT_FAMILY_NUMBER("Geneva") <= 0) GTEST_SKIP() << "DejaVu Sans is not installed";
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    static OS_SURFACE* shot;
    shot = nullptr;
    QV_DLG_ON_MODAL(k.dlog, [](QVWIND* w, u32 turn, void*) -> u8 {
      if (turn < 2) return 0;  // drawn first
      OS_WIN_COMPOSE_WINDOW(w->view->window, &shot);
      QV_WIND_HIT_ELEMENT(w, kQT_EXPORT_CANCEL);
      return 1;
    });
    std::vector<u8> area(4000);
    u16 size = 0;
    QT_MOVIE_CONVERT_CONFIG(k.kind, 1, 1, area.data(), &size, 4000);
    ASSERT_NE(shot, nullptr);
    OS_PNG_WRITE((ArtefactDir() / (std::string(k.name) + ".png")).string(), Snapshot(shot));
    ExpectGolden(shot, std::string("export_") + k.name, 0.02);
    OS_SURF_DISPOSE(shot);
  }
  OS_TEXT_PIN_BOX_FONT(true);
  _QV_FONTS_FORGET();
}

}  // namespace
