// Collects the message-log lines that the code under test produces. The log hands entries on only
// while a core is running, so tests that look at the log run on a started core (CoreFixture).
#pragma once

#include <string>
#include <vector>

#include "core_fixture.h"
#include "framework/qv_app.h"
#include "framework/qv_core.h"
#include "framework/qv_core_error.h"

class LoggedTest : public CoreFixture {
 protected:
  static inline std::vector<std::string>* gLines = nullptr;
  static inline std::vector<std::string>* gEvery = nullptr;
  std::vector<std::string> lines;
  std::vector<std::string> every;  // every line of the test, whether Logged() took it or not
  QVAPPHOOK savedHook = nullptr;

  void SetUp() override {
    CoreFixture::SetUp();
    Start();
    Drain();
    gLines = &lines;
    gEvery = &every;
    savedHook = ap.hook;
    // The application hook sees every line first (event 15) and may swallow it.
    ap.hook = [](u32 event, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, void* e) -> u32 {
      if (event != 15 || !gLines) return 0;
      auto* line = static_cast<const u8*>(e);
      gLines->emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
      if (gEvery) gEvery->push_back(gLines->back());
      return 1;
    };
  }
  void TearDown() override {
    ap.hook = savedHook;
    gLines = nullptr;
    gEvery = nullptr;
    CoreFixture::TearDown();
  }
  static void Drain() {
    while (_QV_CORE_ERROR_WAITING()) _QV_CORE_ERROR_IDLE();
  }
  // The lines logged since the last call.
  std::vector<std::string> Logged() {
    Drain();
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
};
