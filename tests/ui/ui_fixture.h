// The window layer's test fixture: a started framework with the user interface on but no presenter,
// the clock stopped, the pens made, beeps counted and the message log captured. Pixels are checked
// by probes and by small PNG goldens (tests/ui/goldens/), compared decoded; a mismatch writes
// actual.png and diff.png to the test's artefact folder, and UPDATE_GOLDENS=1 writes the golden anew
// for review instead of comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "framework/log_capture.h"
#include "framework/tools.h"
#include "platform/os_png.h"
#include "platform/os_surface.h"
#include "platform/os_windows.h"
#include "ui/gdi.h"
#include "ui/qv_pen.h"
#include "ui/qv_view.h"

class UiFixture : public LoggedTest {
 protected:
  u32 beepsAtStart = 0;
  // A test of the drawing check itself sets this; every other window test draws only through
  // entered contexts.
  bool drawsOutsideAContext = false;

  void SetUp() override {
    LoggedTest::SetUp();
    ap.flags &= ~kAP_NO_UI;
    _QV_PEN_INIT();
    beepsAtStart = SYS_BEEP_COUNT();
    Logged();
  }
  void TearDown() override {
    Drain();
    if (!drawsOutsideAContext) {
      for (const std::string& line : every) {
        EXPECT_EQ(line.find("GDI is not set!"), std::string::npos) << "drawn outside a drawing context: " << line;
      }
    }
    if (gOVERIDEGDI) GDI_SET_OVERRIDE(nullptr);
    gCURGDI = nullptr;
    OS_SURF_SET_PORT(nullptr, nullptr);
    OS_SURF_SET_DESKTOP(nullptr);
    _QV_PEN_KILL();
    ap.flags |= kAP_NO_UI;
    LoggedTest::TearDown();
  }

  u32 Beeps() const { return SYS_BEEP_COUNT() - beepsAtStart; }

  // A view's local point in global coordinates, and the middle of one of its frame's boxes.
  static QVPOINT Global(QVVIEW* v, i16 v0, i16 h0) {
    QVPOINT local{v0, h0}, global{};
    QV_VIEW_LOCAL_TO_GLOBAL_POINT(v, &local, &global);
    return global;
  }
  static QVPOINT BoxCentre(QVVIEW* v, i16 part) {
    const OS_RECT r = OS_WIN_PART_RECT(v->window, part);
    return QVPOINT{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)};
  }

  // Whether one logged line (since the last call) holds every one of the texts.
  bool LoggedLine(const std::vector<std::string>& texts) {
    for (const std::string& line : Logged()) {
      bool all = true;
      for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

  static OS_IMAGE Snapshot(const OS_SURFACE* s) {
    OS_IMAGE img;
    img.width = s->width;
    img.height = s->height;
    for (int y = 0; y < s->height; ++y)
      for (int x = 0; x < s->width; ++x) {
        OS_RGB c{};
        OS_SURF_GET_RGB(s, x, y, &c);
        img.argb.push_back(0xFF000000u | (u32(c.red >> 8) << 16) | (u32(c.green >> 8) << 8) | (c.blue >> 8));
      }
    return img;
  }

  static std::filesystem::path ArtefactDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* root = std::getenv("TAVIK_ARTEFACTS");
    std::filesystem::path dir = root ? std::filesystem::path(root) : std::filesystem::current_path() / "artefacts";
    dir /= std::string(info->test_suite_name()) + "." + info->name();
    std::filesystem::create_directories(dir);
    return dir;
  }

  // Compares the surface with goldens/<name>.png; up to `tolerance` of the pixels (a fraction) may
  // differ, for drawings that depend on the machine's font engine.
  void ExpectGolden(const OS_SURFACE* s, const std::string& name, double tolerance = 0) {
    const std::filesystem::path golden = std::filesystem::path(TAVIK_TESTS_DIR) / "ui" / "goldens" / (name + ".png");
    const OS_IMAGE actual = Snapshot(s);
    if (std::getenv("UPDATE_GOLDENS")) {
      std::filesystem::create_directories(golden.parent_path());
      ASSERT_TRUE(OS_PNG_WRITE(golden.string(), actual));
      return;
    }
    OS_IMAGE expected;
    bool same = OS_PNG_READ(golden.string(), &expected) && expected.width == actual.width &&
                expected.height == actual.height;
    std::size_t differ = 0;
    for (std::size_t i = 0; same && i < actual.argb.size(); ++i) differ += actual.argb[i] != expected.argb[i];
    if (same && double(differ) <= tolerance * double(actual.argb.size())) return;
    const std::filesystem::path dir = ArtefactDir();
    OS_PNG_WRITE((dir / "actual.png").string(), actual);
    if (expected.width == actual.width && expected.height == actual.height) {
      OS_IMAGE diff = actual;
      for (std::size_t i = 0; i < diff.argb.size(); ++i)
        diff.argb[i] = diff.argb[i] == expected.argb[i] ? 0xFFFFFFFFu : 0xFFFF0000u;
      OS_PNG_WRITE((dir / "diff.png").string(), diff);
    }
    ADD_FAILURE() << "pixels differ from golden " << golden << "; see " << dir;
  }
};
