// The sound layer. Until it is built no sound layer starts and the outputs are the ones a test
// set; the sound module replaces these bodies.
#include "media/sm.h"

#include <string>
#include <vector>

namespace {
std::vector<std::string> gOUTPUTS;
}

u8 SM_INIT() { return 0; }

u16 SM_OUTPUT_COUNT() { return u16(gOUTPUTS.size()); }

bool SM_OUTPUT_NAME(u16 item, StringPtr name) {
  if (!name || item < 1 || item > gOUTPUTS.size()) return false;
  QV_PSTR_FROM_C(name, gOUTPUTS[item - 1].c_str());
  return true;
}

void SM_SET_OUTPUTS(const char* const* names, u16 count) {
  gOUTPUTS.clear();
  for (u16 i = 0; names && i < count; ++i) gOUTPUTS.emplace_back(names[i] ? names[i] : "");
}

bool SM_INFO(const QVFSSPEC* file, AUDIO_INFO* out) {
  (void)file;
  (void)out;
  // The sound-file readers replace this: no sound file can be read yet.
  return false;
}
