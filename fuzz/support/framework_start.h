// One started framework per fuzz program, with its home in a fresh temporary folder.
#pragma once

#include <cstdlib>
#include <string>

#include "framework/mac.h"
#include "platform/os_event.h"
#include "support/temp_home.h"

inline void FUZZ_FRAMEWORK_START() {
  static bool started = false;
  if (started) return;
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = MakeTempHome(tmpl);
  _Mac_STARTUP(home.c_str());
  started = true;
}

// The shell's loop turns without waiting for its timer: each turn takes what is queued and returns.
inline void FUZZ_LOOP_WITHOUT_WAITS() {
  OS_TIMER_REMOVE();
  if (gMACOS) {
    gMACOS->timerInstalled = 0;
    gMACOS->idleInterval = 0;
  }
}
