// The server's own application callbacks, outside a running server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/qv_apbe.h"
#include "framework/qv_app.h"
#include "framework/qv_ui_services.h"
#include "ui/qv_ui.h"

namespace {
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }
}  // namespace

TEST(ServerCallbacks, QuitIsAllowedBeforeTheServiceStarted) {
  ap = QVAPP{};
  EXPECT_EQ(STDKillAp(), 1);
  EXPECT_EQ(STDKillAp(), 1);  // and again: nothing is left to stop
}

TEST(ServerCallbacks, TheServerDescribesItself) {
  ap = QVAPP{};
  STDSetAppParams();
  EXPECT_EQ(S(ap.programName), "TAVIK Device Server");
  EXPECT_EQ(S(ap.resourceFile), "TAVIK Device Server.qvr");
  EXPECT_EQ(S(ap.settingsFolder), "TAVIK Device Server");
  EXPECT_EQ(ap.creator, FOURCC("KeLv"));
  EXPECT_EQ(ap.menuBarId, 128);
  // The window layer runs in the process (without a display): its table is installed.
  EXPECT_EQ(ap.flags, u32(kAP_PREFS_BESIDE_APP));
  EXPECT_EQ(QV_UI(), QV_UI_TABLE());
  QV_UI_INSTALL(nullptr);
  ASSERT_NE(ap.hook, nullptr);
  // The behaviour defaults lose the desktop window; other events leave their block alone.
  QVBEHAVIOR b;
  std::memset(&b, 0xAB, sizeof b);
  EXPECT_EQ(ap.hook(14, 0, 0, 0, 0, &b), 0u);
  EXPECT_EQ(b.windowFlags, 4u);
  QVBEHAVIOR untouched;
  std::memset(&untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(ap.hook(16, 0, 0, 0, 0, &untouched), 0u);
  QVBEHAVIOR same;
  std::memset(&same, 0xAB, sizeof same);
  EXPECT_EQ(std::memcmp(&untouched, &same, sizeof same), 0);
  STDKillAp();
}
