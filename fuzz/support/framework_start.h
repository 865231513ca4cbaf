// One started framework per fuzz program, with its home in a fresh temporary folder.
#pragma once

#include <cstdlib>
#include <string>

#include "framework/mac.h"

inline void FUZZ_FRAMEWORK_START() {
  static bool started = false;
  if (started) return;
  static std::string home;
  char tmpl[] = "/tmp/tavik-fuzz-XXXXXX";
  home = mkdtemp(tmpl);
  _Mac_STARTUP(home.c_str());
  started = true;
}
