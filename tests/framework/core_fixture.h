// A fresh framework for each test: a temporary home folder, a stopped clock, the shell's start-up
// and, at the end, its orderly shutdown.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/mac.h"
#include "framework/qv_core.h"
#include "framework/qv_ui_services.h"
#include "platform/os_clock.h"
#include "platform/os_system.h"
#include "support/temp_home.h"
#include "test_app.h"

class CoreFixture : public ::testing::Test {
 protected:
  std::string home;

  void SetUp() override {
    char tmpl[] = "/tmp/tavik-test-XXXXXX";
    home = MakeTempHome(tmpl);
    gTestApp = TestApp();
    OS_GESTALT_RESET();
    QV_UI_INSTALL(nullptr);
    OS_CLOCK_SET_MANUAL(true);
  }

  void TearDown() override {
    if (gMACOS) _Mac_SHUTDOWN();
    QV_UI_INSTALL(nullptr);
    OS_CLOCK_SET_MANUAL(false);
    RemoveTempHome(home);
  }

  void Start() { ASSERT_TRUE(_Mac_STARTUP(home.c_str())); }

  std::string SettingsDir() const { return home + "/TAVIK Test Settings/TAVIK Test"; }
  bool SettingsFileExists(const std::string& name) const {
    return std::filesystem::exists(SettingsDir() + "/" + name);
  }
};
